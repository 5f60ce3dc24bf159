/*
 * Byte-string helpers that treat each byte >= 0x80 as a Latin-1 character: trimming, case mapping,
 * fields and ";"-lists, hexadecimal and decimal numbers, percent coding, temporary file names and
 * Latin-1/UTF-8 conversion. LowerCase and SameText both go through LowerByte, so they agree on
 * which Latin-1 letters match; ContainsAny lower-cases through LowerCase. GetFieldCollapsed feeds
 * CollapseSpaces into GetField, ContainsAny splits through SplitList, and MakeTempFileName builds
 * its counter digits with HexText and PadLeft.
 */
#include "support/Strings.h"

#include "support/FileSystem.h"

#include <algorithm>
#include <charconv>
#include <ctime>
#include <mutex>

namespace kestrova {

namespace {

constexpr char HexDigits[] = "0123456789ABCDEF";

bool IsBlank(char c) {
    // Tabs, line ends and other control bytes count as blanks like the space; viewed unsigned,
    // bytes >= 0x80 lie above ' ', so Latin-1 letters are never trimmed.
    return static_cast<unsigned char>(c) <= ' ';
}

char LowerByte(char c) {
    const auto u = static_cast<unsigned char>(c);
    // Latin-1 capitals sit 0x20 below their small forms, as 0xC9 → 0xE9; 0xD7 is skipped because
    // it and 0xF7 are signs, not letters.
    if ((u >= 'A' && u <= 'Z') || (u >= 0xC0 && u <= 0xDE && u != 0xD7))
        return static_cast<char>(u + 0x20);
    return c;
}

char UpperByte(char c) {
    const auto u = static_cast<unsigned char>(c);
    if ((u >= 'a' && u <= 'z') || (u >= 0xE0 && u <= 0xFE && u != 0xF7))
        return static_cast<char>(u - 0x20);
    return c;
}

// The value of a hexadecimal digit of either case, -1 for any other byte.
int HexDigitValue(char c) {
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    return -1;
}

std::string CollapseSpaces(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (const char c : text) {
        // Only the space byte is collapsed; runs of tabs stay as they are.
        if (c == ' ' && !out.empty() && out.back() == ' ')
            continue;
        out.push_back(c);
    }
    return out;
}

} // namespace

std::string TrimLeft(std::string_view text) {
    std::size_t from = 0;
    while (from < text.size() && IsBlank(text[from]))
        ++from;
    return std::string(text.substr(from));
}

std::string TrimRight(std::string_view text) {
    std::size_t to = text.size();
    while (to > 0 && IsBlank(text[to - 1]))
        --to;
    return std::string(text.substr(0, to));
}

std::string Trim(std::string_view text) {
    std::size_t from = 0;
    std::size_t to = text.size();
    while (from < to && IsBlank(text[from]))
        ++from;
    // `to > from` stops the second loop at the first, so a text of nothing but blanks gives ""
    // without the ends crossing.
    while (to > from && IsBlank(text[to - 1]))
        --to;
    return std::string(text.substr(from, to - from));
}

std::string LowerCase(std::string_view text) {
    std::string out(text);
    for (char& c : out)
        c = LowerByte(c);
    return out;
}

std::string UpperCase(std::string_view text) {
    std::string out(text);
    for (char& c : out)
        c = UpperByte(c);
    return out;
}

bool SameText(std::string_view a, std::string_view b) {
    if (a.size() != b.size())
        return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        if (LowerByte(a[i]) != LowerByte(b[i]))
            return false;
    }
    return true;
}

std::string GetField(std::string_view text, int index, char separator, bool keepSpaces, bool rest) {
    if (index < 0)
        return {};
    // The appended separator ends the last field, so every field is followed
    // by one.
    std::string work = keepSpaces ? std::string(text) : Trim(text);
    work.push_back(separator);
    std::size_t start = 0;
    for (int i = 0;; ++i) {
        // Since a separator was appended, npos here only means `index` lies past the last field:
        // field 2 of "a,b" gives "".
        const std::size_t end = work.find(separator, start);
        if (end == std::string::npos)
            return {};
        if (i == index) {
            std::string field = work.substr(start, end - start);
            if (!keepSpaces)
                field = Trim(field);
            if (rest) {
                field.push_back(separator);
                // Example "a=b=c", index 1: work is "a=b=c=", field "b"; adding "=" and "c=" makes
                // "b=c=", and pop_back leaves "b=c".
                field.append(work, end + 1);
                // Drops the separator appended above, never one of the text.
                field.pop_back();
            }
            return field;
        }
        start = end + 1;
    }
}

std::string GetFieldCollapsed(std::string_view text, int index, char separator, bool keepSpaces,
                              bool rest) {
    return GetField(CollapseSpaces(text), index, separator, keepSpaces, rest);
}

bool ContainsAny(std::string_view list, std::string_view text, bool caseSensitive) {
    const std::string items = caseSensitive ? std::string(list) : LowerCase(list);
    const std::string haystack = caseSensitive ? std::string(text) : LowerCase(text);
    // Without ";" the whole list, untrimmed, is one substring, so an empty list is found in every
    // text.
    if (items.find(';') == std::string::npos)
        return haystack.find(items) != std::string::npos;
    // An empty item would match every text; a list such as "spam;" means
    // "spam" and nothing else, so empty items are skipped.
    const std::vector<std::string> parts = SplitList(items, ';');
    for (const std::string& item : parts) {
        if (haystack.find(item) != std::string::npos)
            return true;
    }
    // Reached only when no item matched: true only when every item was empty, as for ";" or " ; ".
    return parts.empty();
}

std::vector<std::string> SplitList(std::string_view text, char separator) {
    std::vector<std::string> out;
    std::size_t start = 0;
    // `<=` lets the loop visit the item after the last separator; blank items drop out after
    // trimming.
    while (start <= text.size()) {
        std::size_t end = text.find(separator, start);
        if (end == std::string_view::npos)
            end = text.size();
        std::string item = Trim(text.substr(start, end - start));
        if (!item.empty())
            out.push_back(std::move(item));
        start = end + 1;
    }
    return out;
}

std::string HexText(uint32_t value, bool oddLengthAllowed) {
    std::string out;
    // The do/while writes one digit even for 0, giving "0", padded below to "00".
    do {
        out.insert(out.begin(), HexDigits[value & 0xF]);
        value >>= 4;
    } while (value != 0);
    if (!oddLengthAllowed && out.size() % 2 != 0)
        out.insert(out.begin(), '0');
    return out;
}

int32_t HexValue(std::string_view text) {
    uint32_t value = 0;
    for (const char c : text) {
        const int digit = HexDigitValue(c);
        if (digit < 0)
            break;
        // The shift drops the top bits of numbers longer than eight digits, so "123456789" keeps
        // 0x23456789; the cast then turns 0xFFFFFFFF into -1.
        value = (value << 4) | static_cast<uint32_t>(digit);
    }
    return static_cast<int32_t>(value);
}

std::optional<int32_t> ParseInt(std::string_view text) {
    const std::string trimmed = Trim(text);
    const char* first = trimmed.data();
    const char* last = trimmed.data() + trimmed.size();
    // std::from_chars accepts "-" but not "+", so a leading "+" is stepped over here; "+-5" is
    // refused, and "+" alone leaves an empty range that the check below refuses.
    if (first != last && *first == '+') {
        ++first;
        if (first != last && *first == '-')
            return std::nullopt;
    }
    int32_t value = 0;
    const auto [end, error] = std::from_chars(first, last, value);
    // from_chars reports result_out_of_range for values outside int32_t, and end != last refuses
    // trailing text such as "12x".
    if (error != std::errc() || end != last || first == last)
        return std::nullopt;
    return value;
}

int32_t ParseIntOr(std::string_view text, int32_t fallback) {
    return ParseInt(text).value_or(fallback);
}

std::string PadLeft(std::string_view text, int width, char fill) {
    if (width <= 0)
        return {};
    const auto size = static_cast<std::size_t>(width);
    // Longer texts keep their left part: PadLeft("12345", 3, '0') gives "123".
    if (text.size() >= size)
        return std::string(text.substr(0, size));
    return std::string(size - text.size(), fill) + std::string(text);
}

std::string PercentEncode(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (const char c : text) {
        const auto u = static_cast<unsigned char>(c);
        const bool keep = (u >= '0' && u <= '9') || (u >= 'A' && u <= 'Z') ||
                          (u >= 'a' && u <= 'z') || u == '-' || u == '.' || u == '/' || u == '_';
        if (keep) {
            out.push_back(c);
        } else {
            out.push_back('%');
            out.push_back(HexDigits[u >> 4]);
            out.push_back(HexDigits[u & 0xF]);
        }
    }
    return out;
}

std::string PercentDecode(std::string_view text, bool keepPlusSigns) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (c == '+' && !keepPlusSigns) {
            out.push_back(' ');
            continue;
        }
        // `i + 2 < size` makes sure both digit bytes exist; "%4" at the end is copied as it is.
        if (c == '%' && i + 2 < text.size()) {
            const int high = HexDigitValue(text[i + 1]);
            const int low = HexDigitValue(text[i + 2]);
            if (high >= 0 && low >= 0) {
                const auto byte = static_cast<char>((high << 4) | low);
                // The system's texts never hold a byte 0: it stands for "%".
                out.push_back(byte == '\0' ? '%' : byte);
                // Skipping the two digits means the decoded byte is never read again, which is why
                // "%2541" gives "%41".
                i += 2;
                continue;
            }
        }
        out.push_back(c == '\0' ? '%' : c);
    }
    return out;
}

std::string MakeTempFileName(std::string_view extension, std::string_view directory,
                             std::string_view prefix) {
    if (directory.empty())
        return {};
    // The counter of this process's names, with its own lock.
    static std::mutex counterMutex;
    // uint16_t wraps to 0 after 0xFFFF; taking the copy under the lock keeps two threads from
    // getting the same number.
    static uint16_t counter = 0;
    uint16_t number = 0;
    {
        const std::lock_guard<std::mutex> guard(counterMutex);
        counter = static_cast<uint16_t>(counter + 1);
        number = counter;
    }

    // A directory that cannot be created shows up as a failed write of the
    // file, where the caller reports it with the name.
    (void)ForceDirectories(directory);

    const std::time_t now = std::time(nullptr);
    std::tm local{};
    // localtime_r fills `local` rather than a shared buffer; when it fails no name is made.
    if (!localtime_r(&now, &local))
        return {};
    char stamp[32];
    // strftime returns 0 when the stamp does not fit; fourteen digits and the terminator fit in 32
    // bytes.
    if (std::strftime(stamp, sizeof stamp, "%Y%m%d%H%M%S", &local) == 0)
        return {};

    std::string name(directory);
    name += prefix;
    name += stamp;
    // HexText gives two or four digits (5 → "05"); PadLeft brings them to four, "0005".
    name += PadLeft(HexText(number), 4, '0');
    name += extension;
    return name;
}

std::string Latin1ToUtf8(std::string_view latin1) {
    // Most texts are plain ASCII, which is the same in both.
    if (std::all_of(latin1.begin(), latin1.end(),
                    [](char c) { return static_cast<unsigned char>(c) < 0x80; }))
        return std::string(latin1);
    std::string out;
    out.reserve(latin1.size());
    for (const char c : latin1) {
        const auto u = static_cast<unsigned char>(c);
        if (u < 0x80) {
            out.push_back(c);
        } else {
            // Example 0xE9: 0xC0 | 0x03 gives 0xC3 and 0x80 | 0x29 gives 0xA9, the two bytes C3
            // A9.
            out.push_back(static_cast<char>(0xC0 | (u >> 6)));
            out.push_back(static_cast<char>(0x80 | (u & 0x3F)));
        }
    }
    return out;
}

std::optional<std::string> Utf8ToLatin1(std::string_view utf8) {
    std::string out;
    out.reserve(utf8.size());
    for (std::size_t i = 0; i < utf8.size(); ++i) {
        const auto u = static_cast<unsigned char>(utf8[i]);
        if (u < 0x80) {
            out.push_back(utf8[i]);
            continue;
        }
        // Only U+0080 to U+00FF fit: the lead bytes C2 and C3, each with one
        // continuation byte. Any other lead byte is a longer character, an
        // overlong form or not UTF-8 at all.
        if ((u != 0xC2 && u != 0xC3) || i + 1 >= utf8.size())
            return std::nullopt;
        const auto next = static_cast<unsigned char>(utf8[i + 1]);
        if ((next & 0xC0) != 0x80)
            return std::nullopt;
        // The reverse of Latin1ToUtf8: C3 A9 gives (0x03 << 6) | 0x29 = 0xE9.
        out.push_back(static_cast<char>(((u & 0x03) << 6) | (next & 0x3F)));
        ++i;
    }
    return out;
}

} // namespace kestrova
