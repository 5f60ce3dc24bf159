/*
 * Reads and writes tags.dat. Parsing breaks the bytes into comment-stripped lines and takes five
 * of them by position; formatting writes the same five back, each ended by CR LF.
 */
#include "store/settings/HeaderFooterTags.h"

#include "store/settings/CommentRule.h"

#include <vector>

namespace kestrova {

namespace {

std::vector<std::string> TagLines(std::string_view bytes) {
    std::vector<std::string> lines;
    std::string line;
    for (const char c : bytes) {
        // A CR before the LF is not removed here; ApplyCommentRule trims it off as a blank byte.
        if (c == '\n' || static_cast<uint8_t>(c) == 0xFF) {
            lines.push_back(ApplyCommentRule(line));
            line.clear();
        } else {
            line.push_back(c);
        }
    }
    // Text after the last terminator still forms a line. A final terminator adds no empty line.
    if (!line.empty())
        lines.push_back(ApplyCommentRule(line));
    return lines;
}

// The leading decimal number of a line; 0 when it has none.
int LeadingNumber(std::string_view line) {
    int value = 0;
    for (const char c : line) {
        if (c < '0' || c > '9')
            break;
        // Each step keeps 16 bits, so "70000" reads as 4464. A leading non-digit gives 0.
        value = (value * 10 + (c - '0')) & 0xFFFF;
    }
    return value;
}

} // namespace

HeaderFooterTags ParseHeaderFooterTags(std::optional<std::string_view> bytes) {
    HeaderFooterTags tags;
    if (!bytes) {
        tags.flags = MissingTagsFlags;
        return tags;
    }
    const std::vector<std::string> lines = TagLines(*bytes);
    // Lines beyond the end read as empty, so an empty file gives empty texts and flags 0.
    const auto line = [&lines](std::size_t i) {
        return i < lines.size() ? lines[i] : std::string();
    };
    tags.header = line(0);
    tags.footer = line(1);
    tags.line3 = line(2).substr(0, KeptTagLineCapacity);
    tags.line4 = line(3).substr(0, KeptTagLineCapacity);
    tags.flags = LeadingNumber(line(4));
    return tags;
}

std::string FormatHeaderFooterTags(const HeaderFooterTags& tags) {
    std::string text;
    for (const std::string* part : {&tags.header, &tags.footer, &tags.line3, &tags.line4}) {
        text += *part;
        text += "\r\n";
    }
    // The flags are written in decimal, the form LeadingNumber reads back.
    text += std::to_string(tags.flags);
    text += "\r\n";
    return text;
}

} // namespace kestrova
