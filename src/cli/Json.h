#pragma once
// Just enough JSON for the tool's --json output.

#include <string>
#include <string_view>

namespace kestrova::cli {

// A JSON string literal (with its quotes) of UTF-8 text.
std::string JsonString(std::string_view utf8);

} // namespace kestrova::cli
