#pragma once
// The line list of the task list and the watchdog's server list, held as one
// text. Row n is the n-th non-blank line, so blank lines in a file do not
// shift the rows; every change rewrites the text with each line trimmed and
// ended by CR LF.

#include <string>
#include <string_view>
#include <vector>

namespace kestrova {

class ScheduleListText {
public:
    ScheduleListText() = default;
    // The text as read from the file: trimmed of surrounding white space and,
    // when not empty, ended by one CR LF.
    explicit ScheduleListText(std::string_view fileText);

    const std::string& Text() const { return text_; }
    // The non-blank lines, trimmed.
    std::vector<std::string> Rows() const;
    int RowCount() const { return static_cast<int>(Rows().size()); }

    void Append(std::string_view line);
    // False for a row that does not exist.
    bool Replace(int row, std::string_view line);
    bool Remove(int row);
    // Inserts the line before row `row` (ended by CR LF, the other lines as
    // they are); false for a row that does not exist.
    bool Insert(int row, std::string_view line);
    // Exchanges two rows and rewrites the text; false when either is missing.
    bool Swap(int row, int other);

private:
    std::vector<std::string> Lines() const;
    void Rewrite(const std::vector<std::string>& lines);
    int LineOfRow(const std::vector<std::string>& lines, int row) const;

    std::string text_;
};

// True when the text holds a line break (CR or LF): such a field would split
// its line in two.
bool HoldsLineBreak(std::string_view text);

} // namespace kestrova
