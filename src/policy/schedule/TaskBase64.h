#pragma once
// Base64 of the task list: the standard alphabet, "=" padding, no line breaks.

#include <cstddef>
#include <string>
#include <string_view>

namespace kestrova {

std::string TaskBase64Encode(std::string_view bytes);
// Decodes up to `maxBytes` bytes; decoding stops at the first "=" and skips
// characters outside the alphabet (white space, damage), so any text gives a
// result no longer than `maxBytes`.
std::string TaskBase64Decode(std::string_view text, std::size_t maxBytes = std::string::npos);

} // namespace kestrova
