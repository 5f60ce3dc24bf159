#pragma once
// The zlib streams of the link's payloads and of backup archive entries: one
// deflate at the default level, and an inflate that stops at a ceiling the
// caller chooses, so that a small stream cannot grow into gigabytes in memory.

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace kestrova {

// One zlib-format stream of the whole input at the default level; nothing
// when zlib fails or the input is too large for one call.
std::optional<std::string> DeflateStream(std::string_view plain);

// Inflates one complete zlib-format stream that must end exactly at the end
// of `packed`. Nothing when the data is not such a stream (damaged, cut short,
// followed by other bytes) or when it would inflate beyond `ceiling` bytes:
// the inflate stops there, before the excess is kept.
std::optional<std::string> InflateStream(std::string_view packed, std::size_t ceiling);

} // namespace kestrova
