/*
 * Changes the text of a header edit action by taking it apart into rows with Rows, changing the
 * row vector and building the text again with Text. Because of this, every change also tidies the
 * whole text: blank lines are dropped, each line is trimmed and each line ends in CR LF.
 */
#include "policy/content/ContentHeaderEdits.h"

namespace kestrova::policy {

namespace {

// Only space, tab, CR and LF are trimmed, at both ends; a text made only of these gives an empty
// string.
std::string Trim(std::string_view text) {
    const std::size_t start = text.find_first_not_of(" \t\r\n");
    if (start == std::string_view::npos)
        return {};
    const std::size_t end = text.find_last_not_of(" \t\r\n");
    return std::string(text.substr(start, end - start + 1));
}

} // namespace

std::string ContentHeaderEdits::Shown(std::string_view text) {
    std::string shown(text);
    if (!shown.empty() && shown.back() != '\n')
        shown += "\r\n";
    return shown;
}

std::vector<HeaderEdit> ContentHeaderEdits::Rows(std::string_view text) {
    std::vector<HeaderEdit> rows;
    std::size_t at = 0;
    while (at < text.size()) {
        std::size_t end = text.find('\n', at);
        if (end == std::string_view::npos)
            end = text.size();
        // Trimming also strips the CR of a CR LF line. Whitespace-only lines are skipped, so row
        // indexes count non-blank lines only.
        const std::string line = Trim(text.substr(at, end - at));
        if (!line.empty())
            rows.push_back({line.front() == '1', Trim(std::string_view(line).substr(1))});
        at = end + 1;
    }
    return rows;
}

std::string ContentHeaderEdits::Text(const std::vector<HeaderEdit>& rows) {
    std::string text;
    for (const HeaderEdit& row : rows)
        text += (row.remove ? "1" : "0") + Trim(row.header) + "\r\n";
    return text;
}

std::string ContentHeaderEdits::Append(std::string_view text, const HeaderEdit& edit) {
    std::vector<HeaderEdit> rows = Rows(text);
    // The text is still rebuilt here, so an append that is refused still tidies the existing
    // lines.
    if (Trim(edit.header).empty())
        return Text(rows);
    rows.push_back(edit);
    return Text(rows);
}

std::string ContentHeaderEdits::Replace(std::string_view text, std::size_t index,
                                        const HeaderEdit& edit) {
    std::vector<HeaderEdit> rows = Rows(text);
    if (index < rows.size())
        rows[index] = edit;
    return Text(rows);
}

std::string ContentHeaderEdits::Remove(std::string_view text, std::size_t index) {
    std::vector<HeaderEdit> rows = Rows(text);
    if (index < rows.size())
        rows.erase(rows.begin() + static_cast<std::ptrdiff_t>(index));
    return Text(rows);
}

} // namespace kestrova::policy
