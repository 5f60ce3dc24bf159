/*
 * Builds the refusal text naming a character the Latin-1 file cannot hold.
 */
#include "consolecore/Latin1Refusal.h"

#include <cstdio>

namespace kestrova {

std::string Latin1Refusal(std::string_view field, uint32_t codePoint, std::size_t position) {
    char number[16];
    // %04X pads to at least four hex digits: 0x3A9 prints U+03A9, 0x1F600 prints U+1F600.
    std::snprintf(number, sizeof number, "U+%04X", static_cast<unsigned>(codePoint));
    return std::string(field) + ": the character " + number + " (position " +
           std::to_string(position) + ") cannot be stored. The file holds Latin-1 characters only.";
}

} // namespace kestrova
