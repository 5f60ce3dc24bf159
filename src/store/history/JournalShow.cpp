#include "store/history/JournalShow.h"

#include "store/settings/ServerSettings.h"
#include "support/Strings.h"

#include <algorithm>
#include <cstdio>
#include <ctime>

namespace kestrova {

namespace {

std::string Hex(std::string_view bytes) {
    std::string text;
    char part[4];
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        std::snprintf(part, sizeof part, "%s%02X", i ? " " : "",
                      static_cast<unsigned>(static_cast<unsigned char>(bytes[i])));
        text += part;
    }
    return text;
}

bool Scrambled(const JournalObject& object) {
    // settings.cfg and domain.cfg are scrambled as a whole from their start.
    return (object.kind == JournalKind::Settings || object.kind == JournalKind::DomainSettings) &&
           (object.file.ends_with("settings.cfg") || object.file.ends_with("domain.cfg"));
}

void Plain(std::string& bytes) {
    ScrambleRecord(reinterpret_cast<uint8_t*>(bytes.data()), bytes.size(), 0);
}

bool IsText(std::string_view bytes) {
    return bytes.find('\0') == std::string_view::npos;
}

// The byte ranges that differ, with both values.
std::vector<std::string> ByteRanges(const std::string& label, const std::string& before,
                                    const std::string& after) {
    std::vector<std::string> lines;
    const std::size_t end = std::max(before.size(), after.size());
    std::size_t i = 0;
    constexpr std::size_t kShownRanges = 40;
    while (i < end && lines.size() < kShownRanges) {
        const auto at = [](const std::string& s, std::size_t k) {
            return k < s.size() ? static_cast<int>(static_cast<unsigned char>(s[k])) : -1;
        };
        if (at(before, i) == at(after, i)) {
            ++i;
            continue;
        }
        std::size_t j = i;
        while (j < end && at(before, j) != at(after, j) && j - i < 32)
            ++j;
        const auto slice = [&](const std::string& s) {
            return i < s.size() ? s.substr(i, std::min(j, s.size()) - i) : std::string();
        };
        lines.push_back(label + ": bytes " + std::to_string(i) + "-" + std::to_string(j - 1) + " " +
                        Hex(slice(before)) + " → " + Hex(slice(after)));
        i = j;
    }
    if (i < end && lines.size() >= kShownRanges)
        lines.push_back(label + ": more bytes differ");
    return lines;
}

// A line diff of two texts: the lines of the first that the second does not
// have in that place, and the other way round (the common head and tail are
// left out).
std::vector<std::string> TextDiff(const std::string& label, const std::string& before,
                                  const std::string& after) {
    const auto split = [](const std::string& text) {
        std::vector<std::string> lines;
        std::size_t start = 0;
        while (start < text.size()) {
            std::size_t end = text.find('\n', start);
            end = end == std::string::npos ? text.size() : end + 1;
            std::string line = text.substr(start, end - start);
            while (!line.empty() && (line.back() == '\n' || line.back() == '\r'))
                line.pop_back();
            lines.push_back(line);
            start = end;
        }
        return lines;
    };
    const auto a = split(before);
    const auto b = split(after);
    std::size_t head = 0;
    while (head < a.size() && head < b.size() && a[head] == b[head])
        ++head;
    std::size_t tail = 0;
    while (tail < a.size() - head && tail < b.size() - head &&
           a[a.size() - 1 - tail] == b[b.size() - 1 - tail])
        ++tail;
    std::vector<std::string> lines{"--- " + label + " (before)", "+++ " + label + " (after)"};
    lines.push_back("@@ -" + std::to_string(head + 1) + "," +
                    std::to_string(a.size() - head - tail) + " +" + std::to_string(head + 1) + "," +
                    std::to_string(b.size() - head - tail) + " @@");
    for (std::size_t i = head; i < a.size() - tail; ++i)
        lines.push_back("-" + Latin1ToUtf8(a[i]));
    for (std::size_t i = head; i < b.size() - tail; ++i)
        lines.push_back("+" + Latin1ToUtf8(b[i]));
    return lines;
}

} // namespace

std::string_view ObjectChangeName(const JournalObject& object) {
    if (!object.existedBefore)
        return "added";
    if (!object.existsAfter)
        return "deleted";
    return "changed";
}

std::string JournalTimeText(int64_t time) {
    const std::time_t t = static_cast<std::time_t>(time);
    std::tm utc{};
    gmtime_r(&t, &utc);
    char text[32];
    std::strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S", &utc);
    return text;
}

std::vector<std::string> DescribeObjectChange(const JournalObject& object) {
    const std::string label = Latin1ToUtf8(object.Label());
    auto before = object.Before();
    auto after = object.After();
    if (!before || !after)
        return {label + ": the journal's bytes are damaged"};
    if (object.kind == JournalKind::Restore)
        return {"restore of " + Latin1ToUtf8(object.name)};
    if (object.kind == JournalKind::Conversion)
        return {"accounts converted " + object.name};
    if (object.kind == JournalKind::Domain && object.file.empty())
        return {"domain " + Latin1ToUtf8(*before) + ": renamed to " + Latin1ToUtf8(*after)};
    if (!object.existedBefore && !object.existsAfter)
        return {label + ": unchanged"};
    if (!object.existedBefore && object.offset >= 0)
        return {label + ": added"};
    if (!object.existsAfter && object.offset >= 0)
        return {label + ": deleted"};
    const std::string shown = object.file.empty() || object.kind == JournalKind::File
                                  ? label
                                  : label + " (" + Latin1ToUtf8(object.file) + ")";
    if (Scrambled(object)) {
        Plain(*before);
        Plain(*after);
    }
    if (object.offset < 0 && !Scrambled(object) && IsText(*before) && IsText(*after))
        return TextDiff(shown, *before, *after);
    if (!object.existedBefore)
        return {shown + ": created"};
    if (!object.existsAfter)
        return {shown + ": deleted"};
    return ByteRanges(label, *before, *after);
}

} // namespace kestrova
