/*
 * Checks the Sha256 hasher against fixed published digests and against libcrypto's EVP_Digest on
 * random data. The first test compares the one-shot Sha256::Of result as lowercase hex. The second
 * also feeds the same bytes through Update in random pieces and then Finish, so the incremental
 * path must match at every length from 0 to 300.
 */
#include "support/Sha256.h"

#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <random>
#include <string>

namespace kestrova {
namespace {

// Writes each byte high nibble first in lowercase, matching the published strings; byte 0xBA gives
// "b" then "a".
std::string Hex(const Sha256Digest& digest) {
    static const char* const digits = "0123456789abcdef";
    std::string out;
    for (uint8_t byte : digest) {
        out += digits[byte >> 4];
        out += digits[byte & 15];
    }
    return out;
}

// The examples of FIPS 180-4 (and its one million 'a').
TEST(Sha256Test, GivesThePublishedDigests) {
    struct Case {
        std::string input;
        const char* digest;
    };
    const Case cases[] = {
        {"", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
        {"abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
        {"abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq",
         "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1"},
        {"abcdefghbcdefghicdefghijdefghijkefghijklfghijklmghijklmnhijklmnoijklmnopjklmnopqklmnopqrl"
         "mnopqrsmnopqrstnopqrstu",
         "cf5b16a778af8380036ce59e7b0492370b249b11e8f07a51afac45037afee9d1"},
        {std::string(1000000, 'a'),
         "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0"},
    };
    for (const Case& c : cases) {
        // Only the first 20 characters are traced, so the million-byte case does not flood a
        // failure message.
        SCOPED_TRACE(c.input.substr(0, 20));
        EXPECT_EQ(Hex(Sha256::Of(c.input)), c.digest);
    }
}

// Every length around the block and padding edges, fed whole and in random
// pieces, gives what an independent implementation gives.
TEST(Sha256Test, AgreesWithLibcryptoAtEveryLengthAndSplit) {
    // A fixed seed keeps the bytes and split sizes the same on every run, so a failure reproduces.
    std::mt19937 random(38);
    for (std::size_t length = 0; length <= 300; ++length) {
        std::string bytes(length, '\0');
        for (char& b : bytes)
            b = static_cast<char>(random());
        Sha256Digest expected{};
        unsigned int size = 0;
        ASSERT_EQ(
            EVP_Digest(bytes.data(), bytes.size(), expected.data(), &size, EVP_sha256(), nullptr),
            1);
        SCOPED_TRACE(length);
        EXPECT_EQ(Sha256::Of(bytes), expected);
        Sha256 pieces;
        for (std::size_t at = 0; at < length;) {
            // Pieces run from 0 to 69 bytes, so empty updates and pieces that cross a 64-byte
            // block edge both occur; the min keeps the last piece inside the remaining bytes.
            const std::size_t take = std::min<std::size_t>(random() % 70, length - at);
            pieces.Update(std::string_view(bytes).substr(at, take));
            at += take;
        }
        EXPECT_EQ(pieces.Finish(), expected);
    }
}

} // namespace
} // namespace kestrova
