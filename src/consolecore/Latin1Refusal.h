#pragma once
// What the console says when a field holds a character the file it is stored
// in cannot hold: the files keep 8-bit Latin-1 text, and a character beyond it
// is refused by name rather than stored as "?" or dropped with the field.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace kestrova {

// `field`: the field's name as the window shows it; `codePoint`: the
// character's Unicode number, which names it in a text that is itself
// Latin-1; `position` counts characters from 1.
std::string Latin1Refusal(std::string_view field, uint32_t codePoint, std::size_t position);

} // namespace kestrova
