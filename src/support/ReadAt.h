#pragma once
// Reading and writing a whole range of an open file: every short read or
// write is continued and every interrupted call retried, here and nowhere
// else.

#include <cstddef>
#include <cstdint>
#include <string>

namespace kestrova {

// Reads [at, at + length) of `fd` into `out` (resized to `length`). False
// when a read fails or the file no longer holds the whole range.
[[nodiscard]] bool ReadAt(int fd, uint64_t at, std::size_t length, std::string& out);
// The same into `length` bytes at `out`.
[[nodiscard]] bool ReadAt(int fd, uint64_t at, void* out, std::size_t length);
// Reads up to `length` bytes at `at`, fewer only where the file ends: the
// count read, or -1 when a read fails (errno says why).
[[nodiscard]] int64_t ReadUpToAt(int fd, uint64_t at, void* out, std::size_t length);
// The same from the file's position (a pipe or a file read in order).
[[nodiscard]] int64_t ReadUpTo(int fd, void* out, std::size_t length);

// Writes all `length` bytes at `at`. False when a write fails (errno says
// why; EIO for a write that took nothing).
[[nodiscard]] bool WriteAt(int fd, uint64_t at, const void* data, std::size_t length);
// The same at the file's position.
[[nodiscard]] bool WriteAll(int fd, const void* data, std::size_t length);

} // namespace kestrova
