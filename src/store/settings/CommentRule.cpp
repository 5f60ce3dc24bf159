#include "store/settings/CommentRule.h"

namespace kestrova {

namespace {

// Every control byte counts as blank, along with the space, so tabs and a stray CR are trimmed
// too.
bool IsTrimmed(char c) { return static_cast<unsigned char>(c) <= ' '; }

std::string Trimmed(std::string_view s) {
    std::size_t b = 0;
    std::size_t e = s.size();
    while (b < e && IsTrimmed(s[b]))
        ++b;
    while (e > b && IsTrimmed(s[e - 1]))
        --e;
    return std::string(s.substr(b, e - b));
}

// Cuts the line at the first single `marker`; a doubled marker loses one copy
// and the search goes on after the copy that stays.
void CutAtMarker(std::string& line, std::string_view marker) {
    std::size_t from = 0;
    while (true) {
        const std::size_t at = line.find(marker, from);
        if (at == std::string::npos)
            return;
        const std::size_t after = at + marker.size();
        // A marker at the very end of the line counts as single. For example, "a ## b # c" loses
        // one "#" of the pair, the search goes on past the kept copy, and the line is cut at the
        // next "#", giving "a # b".
        if (after >= line.size() || line[after] != marker.front()) {
            line = Trimmed(std::string_view(line).substr(0, at));
            return;
        }
        line.erase(at, marker.size());
        from = at + 1;
    }
}

} // namespace

std::string ApplyCommentRule(std::string_view text) {
    std::string line(text);
    CutAtMarker(line, "#");
    CutAtMarker(line, "//");
    const std::size_t open = line.find("/*");
    if (open != std::string::npos) {
        const std::size_t close = line.find("*/", open + 2);
        if (close != std::string::npos) {
            line.erase(open, close + 2 - open);
            line = Trimmed(line);
        }
    }
    return Trimmed(line);
}

std::vector<std::string> SplitTextLines(std::string_view text) {
    std::vector<std::string> lines;
    std::size_t start = 0;
    // Empty text gives no lines, and a final LF adds no empty line: "a\r\n\nb\n" gives "a", "" and
    // "b".
    while (start < text.size()) {
        std::size_t end = text.find('\n', start);
        const bool last = end == std::string_view::npos;
        if (last)
            end = text.size();
        std::string_view line = text.substr(start, end - start);
        if (!line.empty() && line.back() == '\r')
            line.remove_suffix(1);
        lines.emplace_back(line);
        start = end + 1;
    }
    return lines;
}

} // namespace kestrova
