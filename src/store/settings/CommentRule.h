#pragma once
// The comment rule of the suite's configuration text lines: "#" and "//" run to
// the end of the line unless doubled ("##" stands for a literal "#"), and one
// block from "/*" to "*/" is removed.

#include <string>
#include <string_view>
#include <vector>

namespace kestrova {

// Returns the line with its comments removed, trimmed.
std::string ApplyCommentRule(std::string_view line);

// Splits a text file's bytes into lines at LF, dropping a CR before it.
std::vector<std::string> SplitTextLines(std::string_view text);

} // namespace kestrova
