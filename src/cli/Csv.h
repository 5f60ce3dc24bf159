#pragma once
// Comma-separated values as administrators' spreadsheets read and write them:
// fields separated by ",", a field holding ",", a double quote or a line break
// enclosed in double quotes with its quotes doubled, rows ended by CR LF (LF
// accepted on input).

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kestrova::cli {

using CsvRow = std::vector<std::string>;

std::string CsvLine(const CsvRow& row);

// All rows of a text; nothing when a quoted field is never closed. A final
// line break does not make an empty row; blank lines are skipped.
std::optional<std::vector<CsvRow>> ParseCsv(std::string_view text);

} // namespace kestrova::cli
