/*
 * Keeps a list file as one text and edits it by row. Each edit splits the text into raw lines,
 * maps the row (counting only non-blank lines) to a line index with LineOfRow, changes the line
 * vector and writes it back. Rewrite trims every line, while Insert and Append leave the other
 * lines as they are. Rows() gives the trimmed non-blank lines that row numbers refer to.
 */
#include "policy/schedule/ScheduleListText.h"

#include "support/Strings.h"

namespace kestrova {

// Ending non-empty text with CR LF lets a later Append start on a new line.
ScheduleListText::ScheduleListText(std::string_view fileText) : text_(Trim(fileText)) {
    if (!text_.empty())
        text_ += "\r\n";
}

std::vector<std::string> ScheduleListText::Lines() const {
    // CR LF, LF and CR each end a line.
    std::vector<std::string> lines;
    std::string line;
    // A final line without an ending is still returned. An empty final piece is not, so text
    // ending in CR LF gives no extra empty line.
    for (std::size_t i = 0; i < text_.size(); ++i) {
        const char c = text_[i];
        if (c == '\r' || c == '\n') {
            lines.push_back(line);
            line.clear();
            // CR followed by LF is one break, so "a\r\nb" is two lines while "a\r\rb" has a blank
            // line between them.
            if (c == '\r' && i + 1 < text_.size() && text_[i + 1] == '\n')
                ++i;
            continue;
        }
        line += c;
    }
    if (!line.empty())
        lines.push_back(line);
    return lines;
}

std::vector<std::string> ScheduleListText::Rows() const {
    std::vector<std::string> rows;
    for (const std::string& line : Lines()) {
        std::string trimmed = Trim(line);
        if (!trimmed.empty())
            rows.push_back(std::move(trimmed));
    }
    return rows;
}

// For example, the lines "x", "", "y" give row 1 at index 2. Returns -1 for a negative row or for
// a row past the last non-blank line.
int ScheduleListText::LineOfRow(const std::vector<std::string>& lines, int row) const {
    int seen = 0;
    for (std::size_t i = 0; i < lines.size(); ++i) {
        if (Trim(lines[i]).empty())
            continue;
        if (seen++ == row)
            return static_cast<int>(i);
    }
    return -1;
}

// Blank lines stay as empty lines, so the rows keep their numbers.
void ScheduleListText::Rewrite(const std::vector<std::string>& lines) {
    text_.clear();
    for (const std::string& line : lines)
        text_ += Trim(line) + "\r\n";
}

void ScheduleListText::Append(std::string_view line) {
    // The line is added untrimmed. A line break inside it would make it count as more than one
    // row.
    text_ += std::string(line) + "\r\n";
}

bool ScheduleListText::Replace(int row, std::string_view line) {
    std::vector<std::string> lines = Lines();
    const int at = LineOfRow(lines, row);
    if (at < 0)
        return false;
    lines[static_cast<std::size_t>(at)] = std::string(line);
    Rewrite(lines);
    return true;
}

bool ScheduleListText::Remove(int row) {
    std::vector<std::string> lines = Lines();
    const int at = LineOfRow(lines, row);
    if (at < 0)
        return false;
    lines.erase(lines.begin() + at);
    Rewrite(lines);
    return true;
}

bool ScheduleListText::Insert(int row, std::string_view line) {
    std::vector<std::string> lines = Lines();
    const int at = LineOfRow(lines, row);
    if (at < 0)
        return false;
    std::string text;
    for (std::size_t i = 0; i < lines.size(); ++i) {
        // Because `at` indexes an existing non-blank line, the new line lands directly before it
        // and after any blank lines above it. Row RowCount() returns false, so adding at the end
        // needs Append.
        if (static_cast<int>(i) == at)
            text += std::string(line) + "\r\n";
        text += lines[i] + "\r\n";
    }
    text_ = std::move(text);
    return true;
}

bool ScheduleListText::Swap(int row, int other) {
    std::vector<std::string> lines = Lines();
    const int a = LineOfRow(lines, row);
    const int b = LineOfRow(lines, other);
    if (a < 0 || b < 0)
        return false;
    // Swapping a row with itself still rewrites the text and returns true.
    std::swap(lines[static_cast<std::size_t>(a)], lines[static_cast<std::size_t>(b)]);
    Rewrite(lines);
    return true;
}

bool HoldsLineBreak(std::string_view text) {
    return text.find_first_of("\r\n") != std::string_view::npos;
}

} // namespace kestrova
