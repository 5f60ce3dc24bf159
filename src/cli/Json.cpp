#include "cli/Json.h"

#include <cstdio>

namespace kestrova::cli {

namespace {

void AppendEscaped(std::string& out, unsigned int codePoint) {
    char buffer[8];
    std::snprintf(buffer, sizeof buffer, "\\u%04x", codePoint);
    out += buffer;
}

// The length of the valid UTF-8 sequence at `at`, or 0.
std::size_t SequenceLength(std::string_view text, std::size_t at) {
    const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
    const unsigned char lead = byte(at);
    const std::size_t length = lead >= 0xC2 && lead <= 0xDF   ? 2
                               : lead >= 0xE0 && lead <= 0xEF ? 3
                               : lead >= 0xF0 && lead <= 0xF4 ? 4
                                                              : 0;
    if (length == 0 || at + length > text.size())
        return 0;
    for (std::size_t i = 1; i < length; ++i) {
        if (byte(at + i) < 0x80 || byte(at + i) > 0xBF)
            return 0;
    }
    return length;
}

} // namespace

std::string JsonString(std::string_view utf8) {
    std::string out = "\"";
    for (std::size_t at = 0; at < utf8.size(); ++at) {
        const char c = utf8[at];
        const auto u = static_cast<unsigned char>(c);
        if (u >= 0x80) {
            // Valid characters as they are, except the C1 controls; a byte
            // that is no part of valid UTF-8 is read as Latin-1. Either way
            // nothing a terminal would obey stays raw.
            const std::size_t length = SequenceLength(utf8, at);
            if (length == 0) {
                AppendEscaped(out, u);
            } else if (u == 0xC2 && static_cast<unsigned char>(utf8[at + 1]) <= 0x9F) {
                AppendEscaped(out, static_cast<unsigned char>(utf8[at + 1]));
                ++at;
            } else {
                out.append(utf8.substr(at, length));
                at += length - 1;
            }
            continue;
        }
        switch (c) {
        case '"':
            out += "\\\"";
            break;
        case '\\':
            out += "\\\\";
            break;
        case '\n':
            out += "\\n";
            break;
        case '\r':
            out += "\\r";
            break;
        case '\t':
            out += "\\t";
            break;
        default:
            if (u < 0x20 || u == 0x7F) {
                AppendEscaped(out, u);
            } else {
                out.push_back(c);
            }
        }
    }
    out.push_back('"');
    return out;
}

} // namespace kestrova::cli
