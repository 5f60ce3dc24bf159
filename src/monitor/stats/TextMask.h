#pragma once
// The store's text masks: "*" stands for any run of characters, "?" for one
// character, and letters compare without regard to case. The user statistics'
// domain filter and the message trace's address search use the same reading.

#include <string_view>

namespace kestrova::monitor {

[[nodiscard]] bool MatchesMask(std::string_view mask, std::string_view text);

} // namespace kestrova::monitor
