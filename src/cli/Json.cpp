/*
 * Turns text, field names, ini values and times into JSON fragments for --json output. JsonString
 * quotes text and escapes every control character, reading bytes that are not valid UTF-8 as
 * Latin-1. JsonKey rewrites a name into snake_case, and JsonNumberOrString lets a value through
 * bare only when a reader gets it back exactly. JsonTime prints a UTC timestamp. The functions
 * keep no state, and any of them can be called alone.
 */
#include "cli/Json.h"

#include <cctype>
#include <cstdio>
#include <ctime>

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
    // The lead byte fixes the length: C0, C1, F5 to FF and the continuation bytes 80 to BF give 0,
    // as does a sequence cut off by the end of the text.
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
                // Skips the continuation bytes; the loop's own increment moves past the lead byte.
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

std::string JsonKey(std::string_view name) {
    const auto upper = [&](std::size_t i) {
        return i < name.size() && std::isupper(static_cast<unsigned char>(name[i])) != 0;
    };
    const auto lowerOrDigit = [&](std::size_t i) {
        return i < name.size() && (std::islower(static_cast<unsigned char>(name[i])) != 0 ||
                                   std::isdigit(static_cast<unsigned char>(name[i])) != 0);
    };
    std::string key;
    for (std::size_t i = 0; i < name.size(); ++i) {
        const char c = name[i];
        // A run of separators gives one underscore, and separators at the start give none because
        // the key is still empty.
        if (c == '-' || c == '_' || c == ' ' || c == '.') {
            if (!key.empty() && key.back() != '_')
                key.push_back('_');
            continue;
        }
        // A word starts at a capital after a small letter or digit, and at
        // the last capital of a run that a small letter follows ("SMTPPort").
        if (upper(i) && !key.empty() && key.back() != '_' &&
            (lowerOrDigit(i - 1) || (upper(i - 1) && i + 1 < name.size() &&
                                     std::islower(static_cast<unsigned char>(name[i + 1])) != 0)))
            key.push_back('_');
        // Trace of "SMTPPortEdit": the second P follows capital T and precedes small o, so
        // "smtp_p" forms, and the E after small t adds "_e", giving smtp_port_edit.
        key.push_back(static_cast<char>(std::tolower(static_cast<unsigned char>(c))));
    }
    // Drops the underscore that trailing separators leave, so "name-" gives "name".
    while (!key.empty() && key.back() == '_')
        key.pop_back();
    return key;
}

std::string JsonNumberOrString(std::string_view utf8) {
    // A leading minus is skipped, so only the digits after it are checked and counted.
    std::size_t digits = utf8.starts_with('-') ? 1 : 0;
    const std::size_t first = digits;
    for (; digits < utf8.size(); ++digits) {
        if (std::isdigit(static_cast<unsigned char>(utf8[digits])) == 0)
            return JsonString(utf8);
    }
    const std::size_t count = utf8.size() - first;
    // "007" and numbers past what a reader's double holds exactly stay text.
    if (count == 0 || count > 15 || (count > 1 && utf8[first] == '0') ||
        (count == 1 && first == 1 && utf8[1] == '0'))
        return JsonString(utf8);
    // Fifteen digits stay below 2^53, so every value let through is exact in a double. Examples:
    // "42" and "-17" go out bare, while "-0", "007", "" and "-" go out as strings.
    return std::string(utf8);
}

std::string JsonTime(int64_t unixSeconds) {
    const std::time_t time = static_cast<std::time_t>(unixSeconds);
    std::tm parts{};
    // A time that gmtime_r cannot break down gives the JSON literal null, without quotes.
    if (gmtime_r(&time, &parts) == nullptr)
        return "null";
    char text[40];
    // The quotes are part of the format, so the result is already a JSON string.
    std::strftime(text, sizeof text, "\"%Y-%m-%dT%H:%M:%SZ\"", &parts);
    return text;
}

} // namespace kestrova::cli
