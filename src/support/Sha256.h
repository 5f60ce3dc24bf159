#pragma once
// SHA-256 (FIPS 180-4) of a byte string, for the versions of files: small
// enough that the store needs no cryptographic library for it.

#include <array>
#include <cstddef>
#include <cstdint>
#include <string_view>

namespace kestrova {

using Sha256Digest = std::array<uint8_t, 32>;

class Sha256 {
public:
    Sha256();
    void Update(std::string_view bytes);
    // The digest of everything given; the object is spent afterwards.
    [[nodiscard]] Sha256Digest Finish();

    [[nodiscard]] static Sha256Digest Of(std::string_view bytes);

private:
    void Block(const uint8_t* block);

    std::array<uint32_t, 8> state_;
    std::array<uint8_t, 64> pending_{};
    std::size_t pendingSize_ = 0;
    uint64_t totalBytes_ = 0;
};

} // namespace kestrova
