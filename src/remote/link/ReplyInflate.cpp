#include "remote/link/ReplyInflate.h"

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

using fixed_codes::kDistanceBase;
using fixed_codes::kDistanceExtra;
using fixed_codes::kLengthBase;
using fixed_codes::kLengthExtra;
using fixed_codes::Reversed;

// The fixed literal/length codes are 7 to 9 bits long. The stream sends a
// code's first bit first, so the next 9 bits of the input, lowest first,
// index the symbol directly: each code of n bits fills the 2^(9-n) entries
// that share its n low bits.
struct Entry {
    uint16_t symbol = 0;
    uint8_t length = 0;
};

constexpr std::array<Entry, 512> FixedTable() {
    std::array<Entry, 512> table{};
    for (uint32_t symbol = 0; symbol < 288; ++symbol) {
        uint32_t code = 0;
        int length = 0;
        if (symbol < 144) {
            code = 0x30 + symbol;
            length = 8;
        } else if (symbol < 256) {
            code = 0x190 + symbol - 144;
            length = 9;
        } else if (symbol < 280) {
            code = symbol - 256;
            length = 7;
        } else {
            code = 0xC0 + symbol - 280;
            length = 8;
        }
        const uint32_t low = Reversed(code, length);
        for (uint32_t high = 0; high < (1u << (9 - length)); ++high)
            table[low | (high << length)] = {static_cast<uint16_t>(symbol),
                                             static_cast<uint8_t>(length)};
    }
    return table;
}

constexpr std::array<Entry, 512> kFixed = FixedTable();

constexpr std::array<uint8_t, 32> DistanceSymbols() {
    std::array<uint8_t, 32> symbols{};
    for (uint32_t bits = 0; bits < 32; ++bits)
        symbols[bits] = static_cast<uint8_t>(Reversed(bits, 5));
    return symbols;
}

constexpr std::array<uint8_t, 32> kDistanceSymbols = DistanceSymbols();

// The input's bits, lowest first, through a 64-bit buffer. With 8 bytes
// left it loads them at once and counts the whole bytes that fit; the bits of
// the others may stay above the count, and a later fill puts the same bits in
// the same places. Near the end it fills a byte at a time.
class BitSource {
public:
    BitSource(const unsigned char* at, const unsigned char* end) : at_(at), end_(end) {}
    void Refill() {
        if (end_ - at_ >= 8) {
            uint64_t word = 0;
            std::memcpy(&word, at_, sizeof word);
            if constexpr (std::endian::native == std::endian::big)
                word = __builtin_bswap64(word);
            bits_ |= word << count_;
            const uint32_t bytes = (63 - count_) / 8;
            at_ += bytes;
            count_ += 8 * bytes;
            return;
        }
        while (count_ <= 56 && at_ < end_) {
            bits_ |= uint64_t(*at_++) << count_;
            count_ += 8;
        }
    }
    uint32_t Count() const { return count_; }
    uint32_t Peek(uint32_t n) const { return static_cast<uint32_t>(bits_ & ((1ull << n) - 1)); }
    void Drop(uint32_t n) {
        bits_ >>= n;
        count_ -= n;
    }
    // False when fewer than `n` bits are left.
    bool Take(uint32_t n, uint32_t& value) {
        if (count_ < n)
            return false;
        value = Peek(n);
        Drop(n);
        return true;
    }
    // The first byte after the bits taken, the rest of a partial byte left
    // unread (the padding after the last block).
    const unsigned char* ByteEnd() const { return at_ - count_ / 8; }

private:
    const unsigned char* at_;
    const unsigned char* end_;
    uint64_t bits_ = 0;
    uint32_t count_ = 0;
};

constexpr std::size_t kScratchSize = 64u * 1024u;

// The blocks into `out` (room for `room` bytes): the bytes written, or
// nothing when a block is not of the fixed codes or the data is not valid.
std::optional<std::size_t> Blocks(BitSource& source, unsigned char* out, std::size_t room) {
    std::size_t at = 0;
    for (;;) {
        source.Refill();
        uint32_t head = 0;
        if (!source.Take(3, head) || (head >> 1) != 1)
            return std::nullopt; // cut short, or not the fixed codes
        const bool last = (head & 1u) != 0;
        for (;;) {
            if (source.Count() < 32)
                source.Refill();
            const Entry entry = kFixed[source.Peek(9)];
            if (entry.length > source.Count())
                return std::nullopt;
            source.Drop(entry.length);
            if (entry.symbol < 256) {
                if (at == room)
                    return std::nullopt;
                out[at++] = static_cast<unsigned char>(entry.symbol);
                continue;
            }
            if (entry.symbol == 256)
                break;
            const uint32_t index = entry.symbol - 257u;
            if (index >= 29)
                return std::nullopt; // 286 and 287 have no meaning
            uint32_t extra = 0;
            uint32_t distanceBits = 0;
            if (!source.Take(kLengthExtra[index], extra) || !source.Take(5, distanceBits))
                return std::nullopt;
            const std::size_t length = kLengthBase[index] + extra;
            const uint32_t symbol = kDistanceSymbols[distanceBits];
            if (symbol >= 30 || !source.Take(kDistanceExtra[symbol], extra))
                return std::nullopt; // 30 and 31 have no meaning
            const std::size_t distance = kDistanceBase[symbol] + extra;
            if (distance > at || length > room - at)
                return std::nullopt;
            unsigned char* to = out + at;
            const unsigned char* from = to - distance;
            if (distance == 1)
                std::memset(to, *from, length);
            else if (distance >= length)
                std::memcpy(to, from, length);
            else
                for (std::size_t i = 0; i < length; ++i)
                    to[i] = from[i];
            at += length;
        }
        if (last)
            return at;
    }
}

} // namespace

std::optional<std::string> InflateFixedCodes(std::string_view packed, std::size_t limit) {
    const auto* in = reinterpret_cast<const unsigned char*>(packed.data());
    const std::size_t size = packed.size();
    // The zlib header: deflate with a window of at most 32 KiB, the check
    // bits, and no preset dictionary; then at least a block and the check.
    if (size < 2 + 1 + 4)
        return std::nullopt;
    const uint32_t method = in[0];
    const uint32_t flags = in[1];
    if ((method & 0x0F) != 8 || (method >> 4) > 7 || ((method << 8) | flags) % 31 != 0 ||
        (flags & 0x20) != 0)
        return std::nullopt;

    thread_local std::vector<unsigned char> scratch;
    if (scratch.empty())
        scratch.resize(kScratchSize);
    BitSource source(in + 2, in + size - 4);
    const auto produced = Blocks(source, scratch.data(), std::min(limit, scratch.size()));
    // The check follows the last block's byte and ends the input.
    if (!produced || source.ByteEnd() != in + size - 4)
        return std::nullopt;
    const unsigned char* check = in + size - 4;
    const uint32_t stated = (uint32_t(check[0]) << 24) | (uint32_t(check[1]) << 16) |
                            (uint32_t(check[2]) << 8) | uint32_t(check[3]);
    if (libdeflate_adler32(1, scratch.data(), *produced) != stated)
        return std::nullopt;
    return std::string(reinterpret_cast<const char*>(scratch.data()), *produced);
}

} // namespace kestrova::remote
