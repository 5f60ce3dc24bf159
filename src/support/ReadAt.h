#pragma once
// Reading a known range of an open file whole.

#include <cstddef>
#include <cstdint>
#include <string>

namespace kestrova {

// Reads [at, at + length) of `fd` into `out` (resized to `length`), retrying
// short reads and interrupted calls. False when a read fails or the file no
// longer holds the whole range.
[[nodiscard]] bool ReadAt(int fd, uint64_t at, std::size_t length, std::string& out);

} // namespace kestrova
