/*
 * Encodes bytes as Base64 with the standard alphabet and "=" padding. Decoding is lenient:
 * characters outside the alphabet are skipped, the first "=" ends the input, and an optional byte
 * limit cuts the output short.
 */
#include "policy/schedule/TaskBase64.h"

#include <cstdint>

namespace kestrova {

namespace {

constexpr char Alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

int Value(char c) {
    if (c >= 'A' && c <= 'Z')
        return c - 'A';
    if (c >= 'a' && c <= 'z')
        return c - 'a' + 26;
    if (c >= '0' && c <= '9')
        return c - '0' + 52;
    if (c == '+')
        return 62;
    if (c == '/')
        return 63;
    return -1;
}

} // namespace

std::string TaskBase64Encode(std::string_view bytes) {
    std::string out;
    // Every started group of three bytes becomes four characters; 4 bytes reserve 8.
    out.reserve((bytes.size() + 2) / 3 * 4);
    std::size_t i = 0;
    for (; i + 3 <= bytes.size(); i += 3) {
        const uint32_t v = (static_cast<uint8_t>(bytes[i]) << 16) |
                           (static_cast<uint8_t>(bytes[i + 1]) << 8) |
                           static_cast<uint8_t>(bytes[i + 2]);
        out += Alphabet[(v >> 18) & 63];
        out += Alphabet[(v >> 12) & 63];
        out += Alphabet[(v >> 6) & 63];
        out += Alphabet[v & 63];
    }
    // One leftover byte gives two characters and "==", and two give three characters and "="; for
    // example, "M" encodes as "TQ==".
    const std::size_t rest = bytes.size() - i;
    if (rest > 0) {
        uint32_t v = static_cast<uint8_t>(bytes[i]) << 16;
        if (rest == 2)
            v |= static_cast<uint8_t>(bytes[i + 1]) << 8;
        out += Alphabet[(v >> 18) & 63];
        out += Alphabet[(v >> 12) & 63];
        out += rest == 2 ? Alphabet[(v >> 6) & 63] : '=';
        out += '=';
    }
    return out;
}

std::string TaskBase64Decode(std::string_view text, std::size_t maxBytes) {
    std::string out;
    uint32_t buffer = 0;
    int bits = 0;
    for (const char c : text) {
        // The limit is checked before each character, so output stops once maxBytes bytes are out.
        // Bits that never fill a whole byte are dropped.
        if (out.size() >= maxBytes || c == '=')
            break;
        const int v = Value(c);
        if (v < 0)
            continue;
        buffer = (buffer << 6) | static_cast<uint32_t>(v);
        bits += 6;
        // Each character adds 6 bits, and a byte is taken once at least 8 are held, namely the top
        // 8 of the held count. The buffer keeps shifting, but only its low bits are ever read.
        if (bits >= 8) {
            bits -= 8;
            out += static_cast<char>((buffer >> bits) & 0xFF);
        }
    }
    return out;
}

} // namespace kestrova
