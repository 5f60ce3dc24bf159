#include "remote/link/ReplyDeflate.h"

#include "remote/link/FixedCodes.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cstdint>
#include <cstring>
#include <libdeflate.h>
#include <vector>

namespace kestrova::remote {

namespace {

using fixed_codes::kLengthBase;
using fixed_codes::kLengthExtra;
using fixed_codes::Reversed;

// A code with its extra bits after it, as one value of `length` bits.
struct Code {
    uint32_t bits = 0;
    uint32_t length = 0;
};

// The fixed literal/length codes: 0-143 in 8 bits from 0x30, 144-255 in 9
// bits from 0x190, 256-279 in 7 bits from 0, 280-287 in 8 bits from 0xC0.
constexpr Code FixedCode(uint32_t symbol) {
    if (symbol < 144)
        return {Reversed(0x30 + symbol, 8), 8};
    if (symbol < 256)
        return {Reversed(0x190 + symbol - 144, 9), 9};
    if (symbol < 280)
        return {Reversed(symbol - 256, 7), 7};
    return {Reversed(0xC0 + symbol - 280, 8), 8};
}

constexpr std::array<Code, 256> LiteralCodes() {
    std::array<Code, 256> codes{};
    for (uint32_t symbol = 0; symbol < 256; ++symbol)
        codes[symbol] = FixedCode(symbol);
    return codes;
}

constexpr std::size_t kShortestMatch = 3;
constexpr std::size_t kLongestMatch = 258;
constexpr std::size_t kWindow = 32768;

// Lengths 3 to 258: the length symbol (257-285) and its extra bits, as one
// code.
constexpr std::array<Code, kLongestMatch + 1> LengthCodes() {
    std::array<Code, kLongestMatch + 1> codes{};
    for (uint32_t length = kShortestMatch; length <= kLongestMatch; ++length) {
        uint32_t index = 28;
        while (kLengthBase[index] > length)
            --index;
        const Code symbol = FixedCode(257 + index);
        codes[length] = {symbol.bits | ((length - kLengthBase[index]) << symbol.length),
                         symbol.length + kLengthExtra[index]};
    }
    return codes;
}

constexpr std::array<Code, 256> kLiterals = LiteralCodes();
constexpr std::array<Code, kLongestMatch + 1> kLengths = LengthCodes();
constexpr Code kEndOfBlock = FixedCode(256);

// Distances 1 to 32768: symbols 0-29 in fixed 5-bit codes. Symbol 2n or 2n+1
// (n >= 1) covers the distances whose value minus one has its highest bit at
// n, and the bit below it chooses between the two; n - 1 extra bits follow.
inline Code DistanceCode(uint32_t distance) {
    const uint32_t x = distance - 1;
    if (x < 4)
        return {Reversed(x, 5), 5};
    const uint32_t high = static_cast<uint32_t>(std::bit_width(x)) - 1; // 2..14
    const uint32_t symbol = 2 * high + ((x >> (high - 1)) & 1u);
    const uint32_t extraBits = high - 1;
    const uint32_t extra = x & ((1u << extraBits) - 1u);
    return {Reversed(symbol, 5) | (extra << 5), 5 + extraBits};
}

// The hash table of recent 4-byte positions: 2^10 entries of 4 bytes, cleared
// per payload (4 KiB, a few dozen nanoseconds).
constexpr int kHashBits = 10;

inline uint32_t Load32(const unsigned char* p) {
    uint32_t v;
    std::memcpy(&v, p, sizeof v);
    return v;
}

inline uint64_t Load64(const unsigned char* p) {
    uint64_t v;
    std::memcpy(&v, p, sizeof v);
    return v;
}

inline uint32_t Hash(uint32_t fourBytes) {
    return (fourBytes * 0x9E3779B1u) >> (32 - kHashBits);
}

// How many bytes from `a` on equal those from `b` on, at most `most`.
inline std::size_t Common(const unsigned char* a, const unsigned char* b, std::size_t most) {
    std::size_t n = 0;
    while (n + 8 <= most) {
        const uint64_t diff = Load64(a + n) ^ Load64(b + n);
        if (diff != 0) {
            if constexpr (std::endian::native == std::endian::little)
                return n + static_cast<std::size_t>(std::countr_zero(diff)) / 8;
            else
                return n + static_cast<std::size_t>(std::countl_zero(diff)) / 8;
        }
        n += 8;
    }
    while (n < most && a[n] == b[n])
        ++n;
    return n;
}

// Bits into bytes, lowest bit first, 8 bytes stored at a time: the buffer
// holds 8 bytes more than the most the caller lets it fill.
class BitSink {
public:
    BitSink(unsigned char* at, const unsigned char* end) : at_(at), end_(end) {}
    // `length` at most 31.
    void Put(Code code) {
        bits_ |= uint64_t(code.bits) << count_;
        count_ += code.length;
        if (count_ >= 32)
            Drain();
    }
    // False once the bytes passed the end (what was written there is slack).
    bool Fits() const { return at_ <= end_; }
    // The last partial byte; the position after it.
    unsigned char* Finish() {
        Drain();
        if (count_ > 0 && at_ <= end_)
            *at_++ = static_cast<unsigned char>(bits_);
        bits_ = 0;
        count_ = 0;
        return at_;
    }

private:
    void Drain() {
        if (at_ > end_) {
            // Past the limit: the caller gives up; nothing more is written.
            bits_ = 0;
            count_ = 0;
            return;
        }
        uint64_t little = bits_;
        if constexpr (std::endian::native == std::endian::big)
            little = __builtin_bswap64(little);
        std::memcpy(at_, &little, sizeof little);
        const uint32_t bytes = count_ >> 3;
        at_ += bytes;
        bits_ = bytes == 8 ? 0 : bits_ >> (8 * bytes);
        count_ &= 7;
    }

    unsigned char* at_;
    const unsigned char* end_;
    uint64_t bits_ = 0;
    uint32_t count_ = 0;
};

constexpr unsigned char kZlibHeader[2] = {0x78, 0x01};
constexpr std::size_t kStoredBlockMost = 65535;
// Beyond this the positions would not fit the hash table's entries.
constexpr std::size_t kFixedMost = std::size_t{1} << 31;

void PutCheck(unsigned char* at, std::string_view plain) {
    const uint32_t check = libdeflate_adler32(1, plain.data(), plain.size());
    at[0] = static_cast<unsigned char>(check >> 24);
    at[1] = static_cast<unsigned char>(check >> 16);
    at[2] = static_cast<unsigned char>(check >> 8);
    at[3] = static_cast<unsigned char>(check);
}

// The fixed-code stream into `out` when it takes at most `limit` bytes: its
// length, or 0. `out` holds limit + 8 bytes.
std::size_t WriteFixed(std::string_view plain, unsigned char* out, std::size_t limit) {
    constexpr std::size_t kFrame = sizeof kZlibHeader + 4; // header and check
    if (plain.size() >= kFixedMost || limit < kFrame + 1)
        return 0;
    std::memcpy(out, kZlibHeader, sizeof kZlibHeader);
    BitSink sink(out + sizeof kZlibHeader, out + (limit - 4));
    sink.Put({3, 3}); // the last block, with the fixed codes

    thread_local std::vector<uint32_t> recent;
    recent.assign(std::size_t{1} << kHashBits, 0); // entries are positions + 1
    const auto* in = reinterpret_cast<const unsigned char*>(plain.data());
    const std::size_t size = plain.size();
    std::size_t at = 0;
    while (at < size) {
        const std::size_t most = std::min(kLongestMatch, size - at);
        // A run of the byte before: a copy from distance 1.
        if (at > 0 && in[at] == in[at - 1] && most >= kShortestMatch) {
            const std::size_t run = Common(in + at, in + at - 1, most);
            if (run >= kShortestMatch) {
                sink.Put(kLengths[run]);
                sink.Put({0, 5}); // distance 1: symbol 0, no extra bits
                at += run;
                if (!sink.Fits())
                    return 0;
                continue;
            }
        }
        // Text seen before: the last position with the same four bytes.
        if (most >= 4) {
            const uint32_t four = Load32(in + at);
            uint32_t& slot = recent[Hash(four)];
            const std::size_t seen = slot;
            slot = static_cast<uint32_t>(at + 1);
            if (seen != 0 && at - (seen - 1) <= kWindow && Load32(in + seen - 1) == four) {
                const std::size_t from = seen - 1;
                const std::size_t length = 4 + Common(in + at + 4, in + from + 4, most - 4);
                const Code lengthCode = kLengths[length];
                const Code distance = DistanceCode(static_cast<uint32_t>(at - from));
                sink.Put({lengthCode.bits | (distance.bits << lengthCode.length),
                          lengthCode.length + distance.length});
                at += length;
                if (!sink.Fits())
                    return 0;
                continue;
            }
        }
        sink.Put(kLiterals[in[at]]);
        ++at;
        if (!sink.Fits())
            return 0;
    }
    sink.Put(kEndOfBlock);
    unsigned char* end = sink.Finish();
    if (!sink.Fits() || static_cast<std::size_t>(end - out) + 4 > limit)
        return 0;
    PutCheck(end, plain);
    return static_cast<std::size_t>(end - out) + 4;
}

std::string Stored(std::string_view plain) {
    std::string out;
    out.reserve(DeflateReplyBound(plain.size()));
    out.append(reinterpret_cast<const char*>(kZlibHeader), sizeof kZlibHeader);
    std::size_t at = 0;
    do {
        const std::size_t length = std::min(kStoredBlockMost, plain.size() - at);
        const bool last = at + length == plain.size();
        const auto len = static_cast<uint16_t>(length);
        const auto nlen = static_cast<uint16_t>(~len);
        const char head[5] = {static_cast<char>(last ? 1 : 0), static_cast<char>(len & 0xFF),
                              static_cast<char>(len >> 8), static_cast<char>(nlen & 0xFF),
                              static_cast<char>(nlen >> 8)};
        out.append(head, sizeof head);
        out.append(plain.substr(at, length));
        at += length;
    } while (at < plain.size());
    unsigned char check[4];
    PutCheck(check, plain);
    out.append(reinterpret_cast<const char*>(check), sizeof check);
    return out;
}

// The fixed-code attempt. A payload of up to 64 KiB is written into a buffer
// kept per thread, so that a reply allocates only its result; a larger one
// gets a buffer of its own, which is not kept.
std::optional<std::string> FixedWithin(std::string_view plain, std::size_t limit) {
    constexpr std::size_t kScratch = 64u * 1024u;
    limit = std::min(limit, DeflateReplyBound(plain.size()));
    if (limit + 8 <= kScratch) {
        thread_local std::vector<unsigned char> scratch;
        if (scratch.empty())
            scratch.resize(kScratch);
        const std::size_t written = WriteFixed(plain, scratch.data(), limit);
        if (written == 0)
            return std::nullopt;
        return std::string(reinterpret_cast<const char*>(scratch.data()), written);
    }
    std::string out(limit + 8, '\0');
    const std::size_t written =
        WriteFixed(plain, reinterpret_cast<unsigned char*>(out.data()), limit);
    if (written == 0)
        return std::nullopt;
    out.resize(written);
    return out;
}

} // namespace

std::size_t DeflateReplyBound(std::size_t size) {
    const std::size_t blocks = size == 0 ? 1 : (size + kStoredBlockMost - 1) / kStoredBlockMost;
    return sizeof kZlibHeader + 5 * blocks + size + 4;
}

std::string DeflateReply(std::string_view plain) {
    // The fixed-code form only when it is shorter than the stored one.
    if (auto packed = FixedWithin(plain, DeflateReplyBound(plain.size()) - 1))
        return std::move(*packed);
    return Stored(plain);
}

std::optional<std::string> DeflateReplyWithin(std::string_view plain, std::size_t limit) {
    return FixedWithin(plain, limit);
}

} // namespace kestrova::remote
