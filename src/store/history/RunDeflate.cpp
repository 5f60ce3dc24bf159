#include "store/history/RunDeflate.h"

#include <array>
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

class BitWriter {
public:
    explicit BitWriter(std::string& out) : out_(out) {}
    void Put(uint32_t value, int count) {
        bits_ |= uint64_t(value) << count_;
        count_ += count;
        while (count_ >= 8) {
            out_.push_back(static_cast<char>(bits_ & 0xFF));
            bits_ >>= 8;
            count_ -= 8;
        }
    }
    void Put(const Code& code) { Put(code.bits, code.length); }
    void Finish() {
        if (count_ > 0)
            out_.push_back(static_cast<char>(bits_ & 0xFF));
        bits_ = 0;
        count_ = 0;
    }

private:
    std::string& out_;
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

} // namespace

std::string DeflateRuns(std::string_view plain) {
    std::string out;
    out.reserve(plain.size() / 4 + 16);
    // The zlib header: deflate with a 32 kB window, the fastest level, and
    // the check bits that make the pair a multiple of 31.
    out.push_back(static_cast<char>(0x78));
    out.push_back(static_cast<char>(0x01));
    BitWriter writer(out);
    writer.Put(1, 1); // the last block
    writer.Put(1, 2); // with the fixed codes
    const auto* bytes = reinterpret_cast<const unsigned char*>(plain.data());
    const std::size_t size = plain.size();
    // The Adler-32 check of the plain bytes, kept along: a run of L bytes c
    // adds L*c to the first sum and L*a + c*L*(L+1)/2 to the second.
    constexpr uint64_t kModulus = 65521;
    uint64_t sumA = 1;
    uint64_t sumB = 0;
    std::size_t at = 0;
    while (at < size) {
        const unsigned char byte = bytes[at];
        if (at > 0 && bytes[at - 1] == byte) {
            // Eight bytes at a time while they all repeat the byte.
            const uint64_t pattern = uint64_t(byte) * 0x0101010101010101ull;
            std::size_t run = 0;
            while (run + 8 <= kLongestMatch && at + run + 8 <= size) {
                uint64_t word = 0;
                std::memcpy(&word, bytes + at + run, 8);
                if (word != pattern)
                    break;
                run += 8;
            }
            while (run < kLongestMatch && at + run < size && bytes[at + run] == byte)
                ++run;
            if (run >= 3) {
                PutRun(writer, run);
                sumB = (sumB + run * sumA + byte * (run * (run + 1) / 2)) % kModulus;
                sumA = (sumA + run * byte) % kModulus;
                at += run;
                continue;
            }
        }
        writer.Put(kFixed[byte]);
        sumA = (sumA + byte) % kModulus;
        sumB = (sumB + sumA) % kModulus;
        ++at;
    }
    writer.Put(kFixed[256]); // the end of the block
    writer.Finish();
    const uint32_t check = static_cast<uint32_t>((sumB << 16) | sumA);
    for (int shift = 24; shift >= 0; shift -= 8)
        out.push_back(static_cast<char>((check >> shift) & 0xFF));
    return out;
}

} // namespace kestrova
