// The account database's password protection against OpenSSL's ChaCha20 and
// the published test vector.

#include "dblib/PasswordCipher.h"

#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <random>
#include <vector>

namespace kestrova::accountdb {
namespace {

// OpenSSL's ChaCha20 takes a 16-byte IV: the 32-bit block counter (little
// endian) followed by the 96-bit nonce.
std::vector<uint8_t> OpenSslChaCha20(const PasswordKey& key, const uint8_t* nonce,
                                     std::vector<uint8_t> data) {
    // The counter word is 1 in little-endian order, so the reference keystream starts at block 1;
    // the comparisons below pass only if ChaCha20Xor starts at that block too.
    uint8_t iv[16] = {1, 0, 0, 0};
    // The 12 nonce bytes fill bytes 4 to 15, after the counter.
    std::copy(nonce, nonce + PasswordNonceSize, iv + 4);
    EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
    int len = 0;
    std::vector<uint8_t> out(data.size());
    // EXPECT rather than ASSERT, since gtest's fatal assertions return from the function, which
    // compiles only in functions returning void.
    EXPECT_EQ(EVP_EncryptInit_ex(ctx, EVP_chacha20(), nullptr, key.data(), iv), 1);
    // A stream cipher's output is as long as its input, so out, sized to data, takes all of it.
    EXPECT_EQ(EVP_EncryptUpdate(ctx, out.data(), &len, data.data(), static_cast<int>(data.size())),
              1);
    EVP_CIPHER_CTX_free(ctx);
    return out;
}

TEST(PasswordCipher, PublishedVectorFirstBytes) {
    // RFC 8439, 2.4.2: key 00..1f, nonce 000000000000004a00000000, counter 1.
    PasswordKey key;
    for (std::size_t i = 0; i < key.size(); ++i)
        key[i] = static_cast<uint8_t>(i);
    const uint8_t nonce[PasswordNonceSize] = {0, 0, 0, 0, 0, 0, 0, 0x4a, 0, 0, 0, 0};
    const std::string text = "Ladies and Gentlemen of the class of '99: If I could offer you only "
                             "one tip for the future, sunscreen would be it.";
    std::vector<uint8_t> data(text.begin(), text.end());
    // In place: the data is XORed with the keystream, so the same call would turn the result back.
    ChaCha20Xor(key, nonce, data.data(), data.size());
    const uint8_t expected[16] = {0x6e, 0x2e, 0x35, 0x9a, 0x25, 0x68, 0xf9, 0x80,
                                  0x41, 0xba, 0x07, 0x28, 0xdd, 0x0d, 0x69, 0x81};
    EXPECT_TRUE(std::equal(expected, expected + 16, data.begin()));
    // The text is longer than one 64-byte block, so agreement with OpenSSL also covers the step to
    // the next counter value.
    EXPECT_EQ(data, OpenSslChaCha20(key, nonce, std::vector<uint8_t>(text.begin(), text.end())));
}

TEST(PasswordCipher, AgreesWithOpenSslForEveryLengthAndSealsRoundTrip) {
    std::mt19937 random(7);
    PasswordKey key;
    for (auto& b : key)
        b = static_cast<uint8_t>(random());
    uint8_t nonce[PasswordNonceSize];
    for (auto& b : nonce)
        b = static_cast<uint8_t>(random());
    // Sizes 0 to 200 take in the empty input and every partial and whole block up to and past 192
    // bytes.
    for (std::size_t size = 0; size <= 200; ++size) {
        std::vector<uint8_t> data(size);
        for (auto& b : data)
            b = static_cast<uint8_t>(random());
        std::vector<uint8_t> ours = data;
        ChaCha20Xor(key, nonce, ours.data(), ours.size());
        ASSERT_EQ(ours, OpenSslChaCha20(key, nonce, data)) << "length " << size;
    }
    const std::string sealed = SealBytes(key, "s3cret");
    EXPECT_EQ(sealed.find("s3cret"), std::string::npos);
    EXPECT_EQ(OpenBytes(key, sealed), "s3cret");
    // Sealing the same text a second time must give different bytes.
    EXPECT_NE(SealBytes(key, "s3cret"), sealed) << "a fresh nonce for every record";
}

} // namespace
} // namespace kestrova::accountdb
