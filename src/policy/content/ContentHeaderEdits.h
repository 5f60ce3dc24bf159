#pragma once
// The text of a header edit action: one edit per line, the first character
// "0" (add or change the header) or "1" (remove it), the rest the header as
// typed. Row n of the editor stands for the n-th non-blank line; committing
// an edit rewrites the text with every line trimmed and ended by CR LF.

#include <string>
#include <string_view>
#include <vector>

namespace kestrova::policy {

struct HeaderEdit {
    bool remove = false; // "1"
    std::string header;
    bool operator==(const HeaderEdit&) const = default;
};

class ContentHeaderEdits {
public:
    // The text as the editor shows it: CR LF appended when it is not empty
    // and does not end in LF.
    static std::string Shown(std::string_view text);
    // The non-blank lines as edits.
    static std::vector<HeaderEdit> Rows(std::string_view text);
    // The text of the rows, each line trimmed and ended by CR LF.
    static std::string Text(const std::vector<HeaderEdit>& rows);
    // Adds a row; an empty header adds nothing.
    static std::string Append(std::string_view text, const HeaderEdit& edit);
    // Replaces row `index` (nothing for an index outside the rows).
    static std::string Replace(std::string_view text, std::size_t index, const HeaderEdit& edit);
    static std::string Remove(std::string_view text, std::size_t index);
};

} // namespace kestrova::policy
