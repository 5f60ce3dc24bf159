#pragma once
// Fixed-layout records: exact-size byte buffers read and written little-endian
// at documented offsets. Bytes no accessor touches are carried through as they
// were loaded, because the server programs read the same files.

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <stdexcept>
#include <string>
#include <string_view>

namespace kestrova {

inline uint16_t ReadU16(const uint8_t* p) {
    return static_cast<uint16_t>(p[0] | (p[1] << 8));
}
inline void WriteU16(uint8_t* p, uint16_t v) {
    p[0] = static_cast<uint8_t>(v);
    p[1] = static_cast<uint8_t>(v >> 8);
}
inline uint32_t ReadU32(const uint8_t* p) {
    return static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) |
           (static_cast<uint32_t>(p[2]) << 16) | (static_cast<uint32_t>(p[3]) << 24);
}
inline void WriteU32(uint8_t* p, uint32_t v) {
    p[0] = static_cast<uint8_t>(v);
    p[1] = static_cast<uint8_t>(v >> 8);
    p[2] = static_cast<uint8_t>(v >> 16);
    p[3] = static_cast<uint8_t>(v >> 24);
}
inline int32_t ReadI32(const uint8_t* p) { return static_cast<int32_t>(ReadU32(p)); }
inline void WriteI32(uint8_t* p, int32_t v) { WriteU32(p, static_cast<uint32_t>(v)); }

// A short string is a length byte followed by `capacity` bytes. A length byte
// larger than the capacity (a damaged file) is read as the full capacity.
inline std::string ReadShortString(const uint8_t* p, std::size_t capacity) {
    std::size_t len = p[0];
    if (len > capacity)
        len = capacity;
    return std::string(reinterpret_cast<const char*>(p + 1), len);
}
// Writes the text cut to the capacity; bytes after the text's end are left as
// they were.
inline void WriteShortString(uint8_t* p, std::size_t capacity, std::string_view text) {
    std::size_t len = text.size() < capacity ? text.size() : capacity;
    if (len > 255)
        len = 255;
    p[0] = static_cast<uint8_t>(len);
    if (len)
        std::memcpy(p + 1, text.data(), len);
}

template <std::size_t N> class ByteRecord {
public:
    static constexpr std::size_t Size = N;

    ByteRecord() { bytes_.fill(0); }

    std::array<uint8_t, N>& Bytes() { return bytes_; }
    const std::array<uint8_t, N>& Bytes() const { return bytes_; }
    uint8_t* Data() { return bytes_.data(); }
    const uint8_t* Data() const { return bytes_.data(); }

    uint8_t U8(std::size_t off) const { return bytes_.at(off); }
    void SetU8(std::size_t off, uint8_t v) { bytes_.at(off) = v; }
    bool Bool(std::size_t off) const { return U8(off) != 0; }
    void SetBool(std::size_t off, bool v) { SetU8(off, v ? 1 : 0); }
    uint16_t U16(std::size_t off) const { return ReadU16(At(off, 2)); }
    void SetU16(std::size_t off, uint16_t v) { WriteU16(At(off, 2), v); }
    int32_t I32(std::size_t off) const { return ReadI32(At(off, 4)); }
    void SetI32(std::size_t off, int32_t v) { WriteI32(At(off, 4), v); }
    std::string Text(std::size_t off, std::size_t capacity) const {
        return ReadShortString(At(off, capacity + 1), capacity);
    }
    void SetText(std::size_t off, std::size_t capacity, std::string_view text) {
        WriteShortString(At(off, capacity + 1), capacity, text);
    }

    friend bool operator==(const ByteRecord& a, const ByteRecord& b) {
        return a.bytes_ == b.bytes_;
    }

private:
    uint8_t* At(std::size_t off, std::size_t len) {
        CheckRange(off, len);
        return bytes_.data() + off;
    }
    const uint8_t* At(std::size_t off, std::size_t len) const {
        CheckRange(off, len);
        return bytes_.data() + off;
    }
    static void CheckRange(std::size_t off, std::size_t len) {
        if (off > N || len > N - off)
            throw std::out_of_range("record field outside the record");
    }

    std::array<uint8_t, N> bytes_;
};

} // namespace kestrova
