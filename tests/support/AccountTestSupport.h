#pragma once
// Account records as another program writes them: bytes put at literal
// offsets, little-endian, and scrambled with the suite's key table from key
// position 0 for every record. Nothing here uses the code under test.

#include <cstdint>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kestrova::test {

inline constexpr uint8_t kScrambleKey[16] = {0x3C, 0x91, 0x5E, 0x0A, 0xD7, 0x42, 0xB8, 0x16,
                                             0x6F, 0xE3, 0x29, 0x84, 0x0D, 0x7B, 0xC5, 0x52};

class RawRecord {
public:
    explicit RawRecord(std::size_t size, uint8_t fill = 0) : bytes_(size, fill) {}

    // Fills every byte with a repeatable pseudo-random pattern.
    RawRecord& Noise(uint32_t seed) {
        for (auto& b : bytes_) {
            seed = seed * 1103515245u + 12345u;
            b = static_cast<uint8_t>(seed >> 16);
        }
        return *this;
    }
    RawRecord& U8(std::size_t off, uint8_t v) {
        bytes_.at(off) = v;
        return *this;
    }
    RawRecord& U16(std::size_t off, uint16_t v) {
        U8(off, static_cast<uint8_t>(v));
        return U8(off + 1, static_cast<uint8_t>(v >> 8));
    }
    RawRecord& I32(std::size_t off, int32_t v) {
        const auto u = static_cast<uint32_t>(v);
        for (int i = 0; i < 4; ++i)
            U8(off + i, static_cast<uint8_t>(u >> (8 * i)));
        return *this;
    }
    RawRecord& F64(std::size_t off, double v) {
        uint64_t u = 0;
        std::memcpy(&u, &v, 8);
        for (int i = 0; i < 8; ++i)
            U8(off + i, static_cast<uint8_t>(u >> (8 * i)));
        return *this;
    }
    // A short string: length byte, then the characters.
    RawRecord& Str(std::size_t off, std::string_view text) {
        U8(off, static_cast<uint8_t>(text.size()));
        for (std::size_t i = 0; i < text.size(); ++i)
            U8(off + 1 + i, static_cast<uint8_t>(text[i]));
        return *this;
    }
    RawRecord& Bytes(std::size_t off, std::initializer_list<uint8_t> values) {
        for (uint8_t v : values)
            U8(off++, v);
        return *this;
    }

    const std::vector<uint8_t>& Plain() const { return bytes_; }
    std::string Scrambled() const {
        std::string out(bytes_.size(), '\0');
        for (std::size_t i = 0; i < bytes_.size(); ++i)
            out[i] = static_cast<char>(bytes_[i] ^ kScrambleKey[i % 16]);
        return out;
    }

private:
    std::vector<uint8_t> bytes_;
};

// The first offset at which two buffers differ, or nothing.
template <class A, class B> std::optional<std::size_t> FirstDifference(const A& a, const B& b) {
    const std::size_t n = std::min(std::size(a), std::size(b));
    for (std::size_t i = 0; i < n; ++i) {
        if (static_cast<uint8_t>(a[i]) != static_cast<uint8_t>(b[i]))
            return i;
    }
    if (std::size(a) != std::size(b))
        return n;
    return std::nullopt;
}

} // namespace kestrova::test
