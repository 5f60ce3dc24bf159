/*
 * Writes one row as a CSV line and parses a whole CSV text back into rows. CsvLine quotes only the
 * fields that need it. ParseCsv is a single pass driven by a quoted flag: it ends rows at LF and
 * drops CR outside quotes.
 */
#include "cli/Csv.h"

namespace kestrova::cli {

std::string CsvLine(const CsvRow& row) {
    std::string line;
    for (std::size_t i = 0; i < row.size(); ++i) {
        if (i)
            line.push_back(',');
        const std::string& field = row[i];
        // A field with no comma, quote, CR or LF goes out unchanged; otherwise it is quoted with
        // its quotes doubled, so a"b becomes "a""b".
        if (field.find_first_of(",\"\r\n") == std::string::npos) {
            line += field;
            continue;
        }
        line.push_back('"');
        for (const char c : field) {
            if (c == '"')
                line.push_back('"');
            line.push_back(c);
        }
        line.push_back('"');
    }
    line += "\r\n";
    return line;
}

std::optional<std::vector<CsvRow>> ParseCsv(std::string_view text) {
    std::vector<CsvRow> rows;
    CsvRow row;
    std::string field;
    bool quoted = false;
    bool rowHasContent = false;
    // A row is dropped only when it saw no comma, no quote and no character, so a blank line or a
    // final LF adds nothing; a line holding just "" still gives one empty field.
    auto endRow = [&] {
        if (rowHasContent || !field.empty() || !row.empty()) {
            row.push_back(std::move(field));
            rows.push_back(std::move(row));
        }
        row.clear();
        field.clear();
        rowHasContent = false;
    };
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (quoted) {
            if (c != '"') {
                field.push_back(c);
            } else if (i + 1 < text.size() && text[i + 1] == '"') {
                field.push_back('"');
                ++i;
            } else {
                quoted = false;
            }
            continue;
        }
        switch (c) {
        case '"':
            quoted = true;
            rowHasContent = true;
            break;
        case ',':
            row.push_back(std::move(field));
            field.clear();
            rowHasContent = true;
            break;
        // Because CR is ignored outside quotes, CR LF and LF end rows alike; a CR inside quotes
        // stays in the field.
        case '\r':
            break;
        case '\n':
            endRow();
            break;
        default:
            field.push_back(c);
        }
    }
    if (quoted)
        return std::nullopt;
    endRow();
    return rows;
}

} // namespace kestrova::cli
