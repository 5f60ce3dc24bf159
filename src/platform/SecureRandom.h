#pragma once
// The operating system's cryptographic random source (getrandom). Nothing here
// is ever seeded by the program: passwords and keys made from it cannot be
// predicted from the time or the process.

#include <cstddef>
#include <cstdint>

namespace kestrova::platform {

// Fills `size` bytes; false when the system source fails (never a weaker fallback).
[[nodiscard]] bool SecureRandomBytes(void* buffer, std::size_t size);

// A uniformly drawn number in [0, bound) (bound ≥ 1), without modulo bias.
// Aborts the process when the system source fails: a caller that needs
// secrets has no safe way on without it.
uint32_t SecureRandomBelow(uint32_t bound);

} // namespace kestrova::platform
