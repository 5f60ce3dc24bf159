#pragma once
// The parts of deflate's fixed-code blocks that the link's own reply writer
// (ReplyDeflate) and its quick reader (ReplyInflate) both need: the bit
// order of a code and the base and extra bits of the length and distance
// symbols.

#include <cstdint>

namespace kestrova::remote::fixed_codes {

// A stream sends each Huffman code from its first bit on, and bits fill
// bytes from their lowest bit, so a code is kept with its bits reversed.
constexpr uint32_t Reversed(uint32_t code, int length) {
    uint32_t reversed = 0;
    for (int i = 0; i < length; ++i)
        reversed |= ((code >> i) & 1u) << (length - 1 - i);
    return reversed;
}

// Length symbols 257-285: the shortest length of each and its extra bits.
// 258 has a symbol of its own (285) although 284 with 5 extra bits could
// reach it.
inline constexpr uint16_t kLengthBase[29] = {3,  4,  5,  6,   7,   8,   9,   10,  11, 13,
                                             15, 17, 19, 23,  27,  31,  35,  43,  51, 59,
                                             67, 83, 99, 115, 131, 163, 195, 227, 258};
inline constexpr uint8_t kLengthExtra[29] = {0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 2, 2, 2,
                                             2, 3, 3, 3, 3, 4, 4, 4, 4, 5, 5, 5, 5, 0};

// Distance symbols 0-29: the shortest distance of each and its extra bits.
inline constexpr uint16_t kDistanceBase[30] = {
    1,   2,   3,   4,   5,   7,    9,    13,   17,   25,   33,   49,   65,    97,    129,
    193, 257, 385, 513, 769, 1025, 1537, 2049, 3073, 4097, 6145, 8193, 12289, 16385, 24577};
inline constexpr uint8_t kDistanceExtra[30] = {0, 0, 0, 0, 1, 1, 2, 2,  3,  3,  4,  4,  5,  5,  6,
                                               6, 7, 7, 8, 8, 9, 9, 10, 10, 11, 11, 12, 12, 13, 13};

} // namespace kestrova::remote::fixed_codes
