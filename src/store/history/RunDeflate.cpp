#include "store/history/RunDeflate.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cstdint>
#include <cstring>

namespace kestrova {

namespace {

// A deflate code of `length` bits, already reversed: the stream sends a
// code's first bit first, and the bit writer fills bytes from their lowest
// bit.
struct Code {
    uint16_t bits = 0;
    uint8_t length = 0;
};

constexpr Code Reversed(uint32_t code, int length) {
    uint32_t reversed = 0;
    for (int i = 0; i < length; ++i)
        reversed |= ((code >> i) & 1u) << (length - 1 - i);
    return {static_cast<uint16_t>(reversed), static_cast<uint8_t>(length)};
}

// The fixed literal/length codes: 0-143 in 8 bits from 0x30, 144-255 in 9
// bits from 0x190, 256-279 in 7 bits from 0, 280-287 in 8 bits from 0xC0.
constexpr std::array<Code, 288> FixedCodes() {
    std::array<Code, 288> codes{};
    for (uint32_t symbol = 0; symbol < 288; ++symbol) {
        if (symbol < 144)
            codes[symbol] = Reversed(0x30 + symbol, 8);
        else if (symbol < 256)
            codes[symbol] = Reversed(0x190 + symbol - 144, 9);
        else if (symbol < 280)
            codes[symbol] = Reversed(symbol - 256, 7);
        else
            codes[symbol] = Reversed(0xC0 + symbol - 280, 8);
    }
    return codes;
}

constexpr std::array<Code, 288> kFixed = FixedCodes();

// Lengths 3 to 258: the base of each length code 257-285 and its extra bits.
constexpr uint16_t kLengthBase[29] = {3,  4,  5,  6,   7,   8,   9,   10,  11, 13,
                                      15, 17, 19, 23,  27,  31,  35,  43,  51, 59,
                                      67, 83, 99, 115, 131, 163, 195, 227, 258};
constexpr uint8_t kLengthExtra[29] = {0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 2, 2, 2,
                                      2, 3, 3, 3, 3, 4, 4, 4, 4, 5, 5, 5, 5, 0};
constexpr std::size_t kLongestMatch = 258;

// Writes codes into a buffer sized beforehand for the worst case (every byte
// a 9-bit literal), eight bytes at a time: no check of room per code.
class BitWriter {
public:
    explicit BitWriter(unsigned char* out) : out_(out) {}
    void Put(uint32_t value, int count) {
        bits_ |= uint64_t(value) << count_;
        count_ += count;
        if (count_ >= 32) {
            // The low four bytes are whole: stored as they stand (little-endian).
            const auto word = static_cast<uint32_t>(bits_);
            unsigned char bytes[4] = {
                static_cast<unsigned char>(word), static_cast<unsigned char>(word >> 8),
                static_cast<unsigned char>(word >> 16), static_cast<unsigned char>(word >> 24)};
            std::memcpy(out_, bytes, 4);
            out_ += 4;
            bits_ >>= 32;
            count_ -= 32;
        }
    }
    void Put(const Code& code) { Put(code.bits, code.length); }
    // Writes what is left, the last byte padded with zero bits; returns the
    // end of the written bytes.
    unsigned char* Finish() {
        while (count_ > 0) {
            *out_++ = static_cast<unsigned char>(bits_ & 0xFF);
            bits_ >>= 8;
            count_ -= 8;
        }
        count_ = 0;
        return out_;
    }

private:
    unsigned char* out_;
    uint64_t bits_ = 0;
    int count_ = 0;
};

// A copy of the previous byte `length` times (3 to 258).
void PutRun(BitWriter& writer, std::size_t length) {
    int code = 28;
    while (kLengthBase[code] > length)
        --code;
    writer.Put(kFixed[257 + code]);
    if (kLengthExtra[code] != 0)
        writer.Put(static_cast<uint32_t>(length - kLengthBase[code]), kLengthExtra[code]);
    writer.Put(0, 5); // distance code 0: distance 1, no extra bits
}

// How many bytes from `at` (at most `limit`) repeat `byte`: eight at a time,
// the first differing byte of a word found from its lowest set bit.
std::size_t RunLength(const unsigned char* bytes, std::size_t at, std::size_t limit,
                      unsigned char byte) {
    const uint64_t pattern = uint64_t(byte) * 0x0101010101010101ull;
    std::size_t run = 0;
    while (run + 8 <= limit) {
        uint64_t word = 0;
        std::memcpy(&word, bytes + at + run, 8);
        if constexpr (std::endian::native == std::endian::big)
            word = __builtin_bswap64(word);
        const uint64_t differ = word ^ pattern;
        if (differ != 0)
            return run + static_cast<std::size_t>(std::countr_zero(differ) / 8);
        run += 8;
    }
    while (run < limit && bytes[at + run] == byte)
        ++run;
    return run;
}

} // namespace

std::string DeflateRuns(std::string_view plain) {
    const auto* bytes = reinterpret_cast<const unsigned char*>(plain.data());
    const std::size_t size = plain.size();
    // The worst case: two bytes of header, every byte a 9-bit literal, the
    // block's 3 bits and end code, the Adler-32 check, and the 4 bytes the
    // writer may store past the last whole word.
    // The stream is written into a scratch buffer of this thread and copied
    // out at its exact size: a string sized for the worst case would keep
    // that capacity (about 9/8 of the input) for as long as the caller keeps
    // the stream, and the journal keeps thousands of them in a bulk change.
    thread_local std::string scratch;
    const std::size_t bound = 2 + (size * 9 + 3 + 7 + 7) / 8 + 4 + 8;
    if (scratch.size() < bound)
        scratch.resize(bound);
    auto* begin = reinterpret_cast<unsigned char*>(scratch.data());
    // The zlib header: deflate with a 32 kB window, the fastest level, and
    // the check bits that make the pair a multiple of 31.
    begin[0] = 0x78;
    begin[1] = 0x01;
    BitWriter writer(begin + 2);
    writer.Put(1, 1); // the last block
    writer.Put(1, 2); // with the fixed codes
    // The Adler-32 check of the plain bytes, kept along: a run of L bytes c
    // adds L*c to the first sum and L*a + c*L*(L+1)/2 to the second. The sums
    // are reduced at each run and every kReduceEvery literals, which keeps
    // them far below 2^64 (the second grows by less than 2^40 per literal
    // between reductions).
    constexpr uint64_t kModulus = 65521;
    constexpr std::size_t kReduceEvery = 4096;
    uint64_t sumA = 1;
    uint64_t sumB = 0;
    std::size_t literals = 0;
    std::size_t at = 0;
    while (at < size) {
        const unsigned char byte = bytes[at];
        if (at > 0 && bytes[at - 1] == byte) {
            const std::size_t run = RunLength(bytes, at, std::min(kLongestMatch, size - at), byte);
            if (run >= 3) {
                PutRun(writer, run);
                sumA %= kModulus;
                sumB = (sumB + run * sumA + byte * (run * (run + 1) / 2)) % kModulus;
                sumA = (sumA + run * byte) % kModulus;
                literals = 0;
                at += run;
                continue;
            }
        }
        writer.Put(kFixed[byte]);
        sumA += byte;
        sumB += sumA;
        if (++literals == kReduceEvery) {
            sumA %= kModulus;
            sumB %= kModulus;
            literals = 0;
        }
        ++at;
    }
    sumA %= kModulus;
    sumB %= kModulus;
    writer.Put(kFixed[256]); // the end of the block
    unsigned char* end = writer.Finish();
    const uint32_t check = static_cast<uint32_t>((sumB << 16) | sumA);
    for (int shift = 24; shift >= 0; shift -= 8)
        *end++ = static_cast<unsigned char>((check >> shift) & 0xFF);
    return std::string(reinterpret_cast<const char*>(begin), static_cast<std::size_t>(end - begin));
}

} // namespace kestrova
