// The link cipher and its hash: published vectors for the block function and
// SHA-1, and the chain checked against values worked out here from the block
// function alone.

#include "remote/crypto/Cast256.h"
#include "remote/crypto/Hash.h"
#include "remote/crypto/LinkCipher.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <fstream>
#include <gtest/gtest.h>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace kestrova::remote {
namespace {

using Bytes = std::vector<std::uint8_t>;
using Block = std::array<std::uint8_t, 16>;

// Reads the text two characters at a time, so an odd last character is dropped: "0aF" gives the
// single byte 0x0a. A character that is not a hex digit records a test failure and counts as 0, so
// the parse still returns a vector of the usual length.
Bytes FromHex(std::string_view hex) {
    Bytes out;
    auto nibble = [](char c) {
        if (c >= '0' && c <= '9')
            return c - '0';
        if (c >= 'a' && c <= 'f')
            return c - 'a' + 10;
        if (c >= 'A' && c <= 'F')
            return c - 'A' + 10;
        ADD_FAILURE() << "not a hex digit: " << c;
        return 0;
    };
    for (std::size_t i = 0; i + 1 < hex.size(); i += 2)
        out.push_back(static_cast<std::uint8_t>(nibble(hex[i]) * 16 + nibble(hex[i + 1])));
    return out;
}

Bytes ToBytes(std::string_view s) {
    return Bytes(s.begin(), s.end());
}

std::string ToText(const Bytes& b) {
    return std::string(b.begin(), b.end());
}

// Copies exactly the first 16 bytes, so callers pass at least a block's worth.
Block ToBlock(const Bytes& b) {
    Block out{};
    std::copy_n(b.begin(), out.size(), out.begin());
    return out;
}

// The same 16-byte copy as above, from any contiguous run of bytes such as the vector and feedback
// the cipher hands out.
Block ToBlock(std::span<const std::uint8_t> s) {
    Block out{};
    std::copy_n(s.begin(), out.size(), out.begin());
    return out;
}

// Bytewise exclusive or of two blocks; the chain's feedback rule is built from it.
Block Xor(const Block& x, const Block& y) {
    Block out{};
    for (std::size_t i = 0; i < out.size(); ++i)
        out[i] = x[i] ^ y[i];
    return out;
}

// The block arrives by value, so the cipher enciphers a copy in place and the caller's block stays
// as it was.
Block Encipher(const TCipher& cipher, Block b) {
    cipher.EncipherBlock(b.data());
    return b;
}

// A test message: distinct, non-repeating bytes.
Bytes Message(std::size_t length, std::uint8_t seed = 1) {
    // Byte i is seed + 37*i + i/8 cut to eight bits; with seed 1, byte 0 is 1, byte 1 is 38 and
    // byte 8 is (1 + 296 + 1) mod 256 = 42.
    Bytes out(length);
    for (std::size_t i = 0; i < length; ++i)
        out[i] = static_cast<std::uint8_t>(seed + 37 * i + (i >> 3));
    return out;
}

// Update, then Finish, then the digest is read; its length comes from DigestSize rather than a
// fixed 20.
Bytes Sha1(std::string_view text) {
    THash_SHA1 hash;
    hash.Update(text);
    hash.Finish();
    return Bytes(hash.Digest(), hash.Digest() + hash.DigestSize());
}

// Forty hex digits, a 20-byte key, below the 32-byte maximum the class reports.
const Bytes kTestKey = FromHex("0123456789abcdef112233445566778899aabbcc");

// A cipher keyed with kTestKey and the default vector.
class CipherChain : public ::testing::Test {
protected:
    // The vector is saved after keying, so each test can check the feedback against it and build
    // expected output from the same starting point.
    void SetUp() override {
        cipher_.Init(kTestKey.data(), static_cast<int>(kTestKey.size()));
        iv_ = ToBlock(cipher_.InitialVector());
    }

    TCipher_Cast256 cipher_;
    Block iv_{};
};

// --- The block function -----------------------------------------------------

struct BlockVector {
    Bytes key;
    Bytes plain;
    Bytes cipher;
};

// Enciphers and then deciphers the same buffer, so the second check passes only if DecipherBlock
// undoes EncipherBlock under this key; failures report the key length in bits.
void CheckBlockVector(const BlockVector& v) {
    TCipher_Cast256 cipher;
    cipher.Init(v.key.data(), static_cast<int>(v.key.size()));
    Block b = ToBlock(v.plain);
    cipher.EncipherBlock(b.data());
    EXPECT_EQ(Bytes(b.begin(), b.end()), v.cipher) << "key bits " << v.key.size() * 8;
    cipher.DecipherBlock(b.data());
    EXPECT_EQ(Bytes(b.begin(), b.end()), v.plain) << "key bits " << v.key.size() * 8;
}

// Keys of 16, 24 and 32 bytes, each enciphering an all-zero block, one case per key size.
TEST(Cast256Block, PublishedVectorsForEachKeySize) {
    const BlockVector vectors[] = {
        {FromHex("2342bb9efa38542c0af75647f29f615d"), Bytes(16, 0),
         FromHex("c842a08972b43d20836c91d1b7530f6b")},
        {FromHex("2342bb9efa38542cbed0ac83940ac298bac77a7717942863"), Bytes(16, 0),
         FromHex("1b386c0210dcadcbdd0e41aa08a7a7e8")},
        {FromHex("2342bb9efa38542cbed0ac83940ac2988d7c47ce264908461cc1b5137ae6b604"), Bytes(16, 0),
         FromHex("4f6a2038286897b9c9870136553317fa")},
    };
    for (const auto& v : vectors)
        CheckBlockVector(v);
}

TEST(Cast256Block, KnownAnswerFileOfTheReferenceLibrary) {
    // The directory comes from a build-time macro; when the file is absent the test is skipped
    // rather than failed.
    const std::string path = std::string(KESTROVA_CRYPTOPP_TESTDATA) + "/cast256v.dat";
    std::ifstream in(path);
    if (!in)
        GTEST_SKIP() << path << " is not installed";
    // Groups of three hex lines (key, plaintext, ciphertext) apart by blank lines.
    std::vector<Bytes> group;
    int checked = 0;
    // Each blank line closes a group; an empty group, as from consecutive blank lines, is ignored,
    // and any group other than three lines fails.
    auto flush = [&] {
        if (group.empty())
            return;
        ASSERT_EQ(group.size(), 3U) << "malformed group in " << path;
        CheckBlockVector({group[0], group[1], group[2]});
        ++checked;
        group.clear();
    };
    for (std::string line; std::getline(in, line);) {
        // Trailing carriage returns and spaces are stripped, so files with CRLF endings still
        // parse and a line of spaces counts as a separator.
        while (!line.empty() && (line.back() == '\r' || line.back() == ' '))
            line.pop_back();
        if (line.empty())
            flush();
        else
            group.push_back(FromHex(line));
    }
    // The last group need not be followed by a blank line.
    flush();
    // A file with no groups at all would otherwise pass without checking anything.
    EXPECT_GT(checked, 0) << "no vectors in " << path;
}

TEST(Cast256Block, SizesOfTheClass) {
    TCipher_Cast256 cipher;
    EXPECT_EQ(cipher.BlockSize(), 16);
    EXPECT_EQ(cipher.MaxKeySize(), 32);
    EXPECT_EQ(cipher.ScheduleSize(), 384);
    EXPECT_EQ(cipher.Mode(), TCipherMode::CTS);
    EXPECT_STREQ(cipher.ClassName(), "TCipher_Cast256");
}

// --- The chain --------------------------------------------------------------

TEST_F(CipherChain, EmptyMessageLeavesTheChainAlone) {
    // Empty input produces empty output and leaves the feedback at the vector in both directions;
    // null pointers are accepted when the length is zero.
    EXPECT_EQ(cipher_.EncipherText(""), "");
    EXPECT_EQ(ToBlock(cipher_.Feedback()), iv_);
    EXPECT_EQ(cipher_.DecipherText(""), "");
    EXPECT_EQ(ToBlock(cipher_.Feedback()), iv_);
    cipher_.EncipherBytes(nullptr, nullptr, 0);
    EXPECT_EQ(ToBlock(cipher_.Feedback()), iv_);
}

// Expected output and final feedback for a message, built step by step from
// the block function: whole blocks C = E(P ^ F), F = C ^ F; a tail of r bytes
// takes T = E(F), out = P ^ T[0..r), F = T ^ F.
struct ChainResult {
    Bytes cipherText;
    Block feedback;
};

// Builds the expected chain from EncipherBlock alone, following the rule above. For 17 bytes, one
// pass of the loop handles bytes 0 to 15 and leaves feedback F1 = C0 ^ IV; the tail then outputs
// byte 16 ^ E(F1)[0] and leaves E(F1) ^ F1.
ChainResult ExpectedChain(const TCipher& cipher, const Block& iv, const Bytes& plain) {
    ChainResult r{{}, iv};
    std::size_t pos = 0;
    // pos grows in steps of 16 only while at least 16 bytes remain, so the unsigned subtraction
    // never wraps.
    for (; plain.size() - pos >= 16; pos += 16) {
        Block p{};
        std::copy_n(plain.begin() + static_cast<std::ptrdiff_t>(pos), 16, p.begin());
        const Block c = Encipher(cipher, Xor(p, r.feedback));
        r.cipherText.insert(r.cipherText.end(), c.begin(), c.end());
        r.feedback = Xor(c, r.feedback);
    }
    if (pos < plain.size()) {
        const Block t = Encipher(cipher, r.feedback);
        for (std::size_t i = 0; pos + i < plain.size(); ++i)
            r.cipherText.push_back(plain[pos + i] ^ t[i]);
        r.feedback = Xor(t, r.feedback);
    }
    return r;
}

TEST_F(CipherChain, FifteenBytesAreOnlyTheTail) {
    // Fifteen bytes are less than one block, so only the tail path runs, using the keystream
    // E(IV).
    const Bytes plain = Message(15);
    const Block t = Encipher(cipher_, iv_);
    Bytes expected(15);
    for (std::size_t i = 0; i < 15; ++i)
        expected[i] = plain[i] ^ t[i];
    EXPECT_EQ(ToBytes(cipher_.EncipherText(ToText(plain))), expected);
    EXPECT_EQ(ToBlock(cipher_.Feedback()), Xor(t, iv_));

    // Back at the vector, deciphering uses the same keystream; the tail is a plain xor, so the
    // same bytes undo it and the feedback ends where enciphering left it.
    cipher_.ResetChain();
    EXPECT_EQ(ToBytes(cipher_.DecipherText(ToText(expected))), plain);
    EXPECT_EQ(ToBlock(cipher_.Feedback()), Xor(t, iv_));
}

TEST_F(CipherChain, SixteenBytesAreOneBlockWithXorFeedback) {
    const Bytes plain = Message(16);
    const Block c = Encipher(cipher_, Xor(ToBlock(plain), iv_));
    EXPECT_EQ(ToBytes(cipher_.EncipherText(ToText(plain))), Bytes(c.begin(), c.end()));
    // The new feedback is C ^ IV, not C.
    EXPECT_EQ(ToBlock(cipher_.Feedback()), Xor(c, iv_));

    cipher_.ResetChain();
    // Deciphering ends at the same feedback as enciphering, C ^ IV, because that value depends
    // only on the cipher text and the previous feedback.
    EXPECT_EQ(ToBytes(cipher_.DecipherText(std::string(c.begin(), c.end()))), plain);
    EXPECT_EQ(ToBlock(cipher_.Feedback()), Xor(c, iv_));
}

TEST_F(CipherChain, BlocksFollowedByATail) {
    // 17 is one block plus one byte and 33 is two blocks plus one.
    for (const std::size_t length : {17U, 33U}) {
        SCOPED_TRACE(length);
        const Bytes plain = Message(length, 7);
        const ChainResult expected = ExpectedChain(cipher_, iv_, plain);

        // Each direction starts again from the vector, as ExpectedChain does.
        cipher_.ResetChain();
        EXPECT_EQ(ToBytes(cipher_.EncipherText(ToText(plain))), expected.cipherText);
        EXPECT_EQ(ToBlock(cipher_.Feedback()), expected.feedback);

        cipher_.ResetChain();
        EXPECT_EQ(ToBytes(cipher_.DecipherText(ToText(expected.cipherText))), plain);
        EXPECT_EQ(ToBlock(cipher_.Feedback()), expected.feedback);
    }
}

TEST_F(CipherChain, SeventeenBytesSpelledOut) {
    // The same case as above without the helper, so a fault shared by the
    // helper and the chain cannot hide.
    const Bytes plain = Message(17, 3);
    // The path of ExpectedChain by hand: C0 = E(P0 ^ IV), F1 = C0 ^ IV, T = E(F1), then one tail
    // byte and feedback T ^ F1.
    const Block c0 = Encipher(cipher_, Xor(ToBlock(plain), iv_));
    const Block f1 = Xor(c0, iv_);
    const Block t = Encipher(cipher_, f1);
    Bytes expected(c0.begin(), c0.end());
    expected.push_back(plain[16] ^ t[0]);
    EXPECT_EQ(ToBytes(cipher_.EncipherText(ToText(plain))), expected);
    EXPECT_EQ(ToBlock(cipher_.Feedback()), Xor(t, f1));
}

TEST_F(CipherChain, RoundTripForEveryLengthUpToFiveBlocks) {
    // Lengths 0 to 80 cover every tail of 0 to 15 bytes after 0 to 5 whole blocks; the seed
    // changes with the length.
    for (std::size_t length = 0; length <= 80; ++length) {
        SCOPED_TRACE(length);
        const std::string plain = ToText(Message(length, static_cast<std::uint8_t>(length)));
        cipher_.ResetChain();
        const std::string enciphered = cipher_.EncipherText(plain);
        ASSERT_EQ(enciphered.size(), plain.size());
        // Empty cipher text equals empty plain text, so the inequality is checked only for
        // non-empty messages.
        if (length > 0) {
            EXPECT_NE(enciphered, plain);
        }
        EXPECT_EQ(ToBytes(enciphered), ExpectedChain(cipher_, iv_, ToBytes(plain)).cipherText);
        cipher_.ResetChain();
        EXPECT_EQ(cipher_.DecipherText(enciphered), plain);
    }
}

TEST_F(CipherChain, LongMessagesAcrossBufferBoundaries) {
    // Deciphering works on runs of blocks several at a time; lengths around
    // those runs, and a message of the link's usual size.
    for (const std::size_t length : {47U, 48U, 49U, 767U, 768U, 769U, 784U, 1553U, 20368U}) {
        SCOPED_TRACE(length);
        const Bytes plain = Message(length, 13);
        const ChainResult expected = ExpectedChain(cipher_, iv_, plain);
        cipher_.ResetChain();
        ASSERT_EQ(ToBytes(cipher_.EncipherText(ToText(plain))), expected.cipherText);

        Bytes buffer = expected.cipherText;
        cipher_.ResetChain();
        // Deciphers in place into the same buffer, then checks both the text and the final
        // feedback.
        cipher_.DecipherBytes(buffer.data(), buffer.data(), buffer.size());
        EXPECT_EQ(buffer, plain);
        EXPECT_EQ(ToBlock(cipher_.Feedback()), expected.feedback);
    }
}

TEST(Cast256Block, SeveralBlocksAtOnceEqualOneByOne) {
    TCipher_Cast256 cipher;
    cipher.Init(kTestKey.data(), static_cast<int>(kTestKey.size()));
    // Counts 0 to 7 blocks; count 0 passes empty buffers and must leave them empty.
    for (std::size_t count = 0; count <= 7; ++count) {
        SCOPED_TRACE(count);
        const Bytes in = Message(16 * count, static_cast<std::uint8_t>(count));
        Bytes together(in.size());
        cipher.DecipherBlocks(in.data(), together.data(), count);
        Bytes oneByOne = in;
        // The same input deciphered one block at a time with DecipherBlock is the reference for
        // DecipherBlocks.
        for (std::size_t j = 0; j < count; ++j)
            cipher.DecipherBlock(oneByOne.data() + 16 * j);
        EXPECT_EQ(together, oneByOne);
    }
}

TEST_F(CipherChain, InPlaceMatchesSeparateBuffers) {
    // Fifty bytes are three blocks and a 2-byte tail, so the in-place path is checked on both
    // block and tail bytes.
    const Bytes plain = Message(50, 9);
    Bytes separate(plain.size());
    // No reset is needed here: SetUp left the chain at the vector.
    cipher_.EncipherBytes(plain.data(), separate.data(), plain.size());

    Bytes inPlace = plain;
    cipher_.ResetChain();
    cipher_.EncipherBytes(inPlace.data(), inPlace.data(), inPlace.size());
    EXPECT_EQ(inPlace, separate);

    cipher_.ResetChain();
    cipher_.DecipherBytes(inPlace.data(), inPlace.data(), inPlace.size());
    EXPECT_EQ(inPlace, plain);
}

TEST_F(CipherChain, ChainCarriesOverBetweenCallsWithoutReset) {
    // Split on a block boundary, two calls give what one call gives.
    const Bytes plain = Message(33, 5);
    // Thirty-three bytes split at 16: the feedback left by the first call is the one the second
    // block needs.
    const std::string whole = cipher_.EncipherText(ToText(plain));
    cipher_.ResetChain();
    std::string parts = cipher_.EncipherText(ToText(Bytes(plain.begin(), plain.begin() + 16)));
    parts += cipher_.EncipherText(ToText(Bytes(plain.begin() + 16, plain.end())));
    EXPECT_EQ(parts, whole);
}

TEST_F(CipherChain, ResetChainRepeatsTheCipherText) {
    // 5, 16 and 40 bytes cover tail only, one block, and blocks plus a tail.
    for (const std::size_t length : {5U, 16U, 40U}) {
        SCOPED_TRACE(length);
        const std::string plain = ToText(Message(length));
        cipher_.ResetChain();
        const std::string first = cipher_.EncipherText(plain);
        cipher_.ResetChain();
        EXPECT_EQ(cipher_.EncipherText(plain), first);
        // A second call without a reset starts from the moved feedback, so the same plain text
        // yields different cipher text.
        EXPECT_NE(cipher_.EncipherText(plain), first) << "the chain must move on without a reset";
        cipher_.ResetChain();
        EXPECT_EQ(ToBlock(cipher_.Feedback()), iv_);
    }
}

// --- Keying -----------------------------------------------------------------

TEST(CipherKey, UnkeyedCipherRefusesToWork) {
    TCipher_Cast256 cipher;
    EXPECT_FALSE(cipher.Initialized());
    const std::string expectedMessage =
        "TCipher_Cast256 is not initialized call Init() or InitKey() before.";
    std::uint8_t buffer[16] = {};
    // A call that does not throw records a failure; each refusal must carry code 3 and exactly the
    // expected message.
    auto expectRefusal = [&](auto&& call) {
        try {
            call();
            ADD_FAILURE() << "no exception";
        } catch (const ECipherException& e) {
            EXPECT_EQ(e.ErrorCode(), 3);
            EXPECT_EQ(std::string(e.what()), expectedMessage);
        }
    };
    expectRefusal([&] { cipher.EncipherBytes(buffer, buffer, sizeof buffer); });
    expectRefusal([&] { cipher.DecipherBytes(buffer, buffer, sizeof buffer); });
    // Even empty text is refused, so the keying check comes before any work on the input.
    expectRefusal([&] { (void)cipher.EncipherText(""); });
    expectRefusal([&] { (void)cipher.DecipherText("abc"); });

    // Keyed, then cleared: unkeyed again.
    cipher.InitKey("phrase");
    EXPECT_NO_THROW((void)cipher.EncipherText("abc"));
    // ClearState undoes the keying, and the refusals come back.
    cipher.ClearState();
    expectRefusal([&] { (void)cipher.EncipherText("abc"); });
}

TEST(CipherKey, ClearStateResetsFlagsAndBuffers) {
    TCipher_Cast256 cipher;
    const Block allFF = ToBlock(Bytes(16, 0xFF));
    // An unkeyed cipher has no flags set, and both its vector and its feedback are sixteen 0xFF
    // bytes.
    EXPECT_EQ(cipher.Flags(), 0U);
    EXPECT_EQ(ToBlock(cipher.InitialVector()), allFF);
    EXPECT_EQ(ToBlock(cipher.Feedback()), allFF);

    cipher.InitKey("phrase");
    // After keying by phrase, bits 0 and 9 are set; ClearState clears them all.
    EXPECT_EQ(cipher.Flags(), (1U << 0) | (1U << 9));
    cipher.ClearState();
    EXPECT_EQ(cipher.Flags(), 0U);
    EXPECT_EQ(ToBlock(cipher.InitialVector()), allFF);
    EXPECT_EQ(ToBlock(cipher.Feedback()), allFF);
    // The schedule is all zero again: the block function is that of the zero
    // schedule, which no real key produces.
    TCipher_Cast256 fresh;
    Block probe{};
    // A cleared cipher and a fresh one encipher a zero block to the same value.
    EXPECT_EQ(Encipher(cipher, probe), Encipher(fresh, probe));
}

TEST(CipherKey, InitKeyIsInitWithTheHashOfThePhrase) {
    const std::string phrase = "correct horse battery staple";
    TCipher_Cast256 byPhrase;
    // Keying by phrase sets both the pass-phrase and initialized flags, while keying with raw
    // bytes sets only initialized.
    byPhrase.InitKey(phrase);
    EXPECT_TRUE(byPhrase.StateFlag(TCipher::kFlagPassPhrase));
    EXPECT_TRUE(byPhrase.StateFlag(TCipher::kFlagInitialized));

    const Bytes key = Sha1(phrase); // 20 bytes, all below the maximum of 32
    TCipher_Cast256 byKey;
    byKey.Init(key.data(), static_cast<int>(key.size()));
    EXPECT_FALSE(byKey.StateFlag(TCipher::kFlagPassPhrase));
    EXPECT_TRUE(byKey.StateFlag(TCipher::kFlagInitialized));

    // Same key: same vector, same chain position, same cipher text.
    EXPECT_EQ(ToBlock(byPhrase.InitialVector()), ToBlock(byKey.InitialVector()));
    EXPECT_EQ(ToBlock(byPhrase.Feedback()), ToBlock(byPhrase.InitialVector()));
    const std::string plain = ToText(Message(45));
    // Both ciphers are at their vectors here, so equal cipher text shows the two keys and chains
    // match.
    EXPECT_EQ(byPhrase.EncipherText(plain), byKey.EncipherText(plain));

    // The vector is the encryption of sixteen 0xFF bytes under the key.
    EXPECT_EQ(ToBlock(byKey.InitialVector()), Encipher(byKey, ToBlock(Bytes(16, 0xFF))));

    // The digest in the hash object does not keep the key: it was enciphered
    // in place from the start of the chain.
    byKey.ResetChain();
    const std::string scrambled = byKey.EncipherText(ToText(key));
    const THash& hash = byPhrase.Hash();
    EXPECT_EQ(std::string(hash.Digest(), hash.Digest() + hash.DigestSize()), scrambled);
}

TEST(CipherKey, GivenVectorIsUsedAsIs) {
    const Bytes iv = Message(16, 42);
    TCipher_Cast256 cipher;
    // A 16-byte vector given at keying replaces the one derived from the key, and the feedback
    // starts there.
    cipher.InitKey("phrase", iv.data());
    EXPECT_EQ(ToBlock(cipher.InitialVector()), ToBlock(iv));
    EXPECT_EQ(ToBlock(cipher.Feedback()), ToBlock(iv));
    TCipher_Cast256 byKey;
    // The same holds for Init with bytes; 20 is kTestKey's length.
    byKey.Init(kTestKey.data(), 20, iv.data());
    EXPECT_EQ(ToBlock(byKey.InitialVector()), ToBlock(iv));
}

TEST(CipherKey, KeyLengthIsCutOrCountedAsZeroNeverRefused) {
    const Bytes longKey = Message(40, 11);
    const Block probe = ToBlock(Message(16, 99));
    // Each call keys a fresh cipher, so no chain or schedule carries over between calls.
    auto encipherWith = [&](const void* key, int length) {
        TCipher_Cast256 cipher;
        cipher.Init(key, length);
        EXPECT_TRUE(cipher.Initialized());
        return Encipher(cipher, probe);
    };

    // Longer than 32 bytes: only the first 32 count.
    EXPECT_EQ(encipherWith(longKey.data(), 40), encipherWith(longKey.data(), 32));
    // The 32nd byte still counts: 32 and 31 bytes give different block functions.
    EXPECT_NE(encipherWith(longKey.data(), 32), encipherWith(longKey.data(), 31));

    // Shorter keys are padded with zero bytes to 256 bits.
    Bytes padded(longKey.begin(), longKey.begin() + 20);
    padded.resize(32, 0);
    // Twenty key bytes act as those bytes followed by twelve zero bytes.
    EXPECT_EQ(encipherWith(longKey.data(), 20), encipherWith(padded.data(), 32));

    // Negative counts as 0, which is the all-zero key.
    const Bytes zeros(32, 0);
    // Negative, zero and null-with-zero lengths still leave the cipher initialized, each acting as
    // 32 zero bytes.
    EXPECT_EQ(encipherWith(longKey.data(), -5), encipherWith(zeros.data(), 32));
    EXPECT_EQ(encipherWith(longKey.data(), 0), encipherWith(zeros.data(), 32));
    EXPECT_EQ(encipherWith(nullptr, 0), encipherWith(zeros.data(), 32));
}

TEST(CipherKey, ReInitStartsFromScratch) {
    // One cipher keyed only with "second", one keyed with "first", used, then rekeyed with
    // "second".
    TCipher_Cast256 once;
    once.InitKey("second");
    TCipher_Cast256 twice;
    twice.InitKey("first");
    (void)twice.EncipherText("moves the chain");
    twice.InitKey("second");
    // Rekeying puts the feedback at the new key's vector, and output then matches the cipher keyed
    // once.
    EXPECT_EQ(ToBlock(twice.Feedback()), ToBlock(once.InitialVector()));
    EXPECT_EQ(twice.EncipherText("hello, world"), once.EncipherText("hello, world"));
}

TEST(CipherKey, LinkCipherIsKeyedFromTheBuiltInPhrase) {
    EXPECT_EQ(kLinkPassPhrase.size(), 59U);
    const auto link = CreateLinkCipher();
    ASSERT_TRUE(link);
    // The link cipher carries the same two flag bits as any InitKey.
    EXPECT_EQ(link->Flags(), (1U << 0) | (1U << 9));

    // Its key is the SHA-1 digest of the built-in phrase, used as a 20-byte raw key.
    const Bytes key = Sha1(kLinkPassPhrase);
    TCipher_Cast256 byKey;
    byKey.Init(key.data(), 20);
    EXPECT_EQ(ToBlock(link->InitialVector()), ToBlock(byKey.InitialVector()));
    EXPECT_EQ(ToBlock(link->Feedback()), ToBlock(link->InitialVector()));

    const std::string message = "a command and its reply both travel this way";
    const std::string wire = link->EncipherText(message);
    // The reset puts the link back at its vector; byKey has not been used yet, so both encipher
    // from the vector.
    link->ResetChain();
    EXPECT_EQ(wire, byKey.EncipherText(message));
    // After the reset for the comparison, the link's chain has moved again; this call deciphers
    // from there.
    EXPECT_EQ(link->DecipherText(wire), message);
}

// --- SHA-1 ------------------------------------------------------------------

TEST(Sha1, PublishedVectors) {
    struct Case {
        std::string_view input;
        std::string_view digest;
    };
    const Case cases[] = {
        {"abc", "a9993e364706816aba3e25717850c26c9cd0d89d"},
        {"", "da39a3ee5e6b4b0d3255bfef95601890afd80709"},
        {"abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq",
         "84983e441c3bd26ebaae4aa1f95129e5e54670f1"},
    };
    // SCOPED_TRACE names the input on failure; the expected digests are parsed with FromHex.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.input);
        EXPECT_EQ(Sha1(c.input), FromHex(c.digest));
    }
}

TEST(Sha1, PiecesAndReuse) {
    THash_SHA1 hash;
    EXPECT_EQ(hash.DigestSize(), 20);
    const std::string input = "abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq";
    // Fed in uneven pieces, twice in a row: Finish leaves it ready for the next.
    for (int round = 0; round < 2; ++round) {
        // The 56-byte input splits into eight 7-byte pieces; the last substr also ends exactly at
        // the end.
        for (std::size_t pos = 0; pos < input.size(); pos += 7)
            hash.Update(std::string_view(input).substr(pos, 7));
        hash.Finish();
        // Round 1 gives the same digest as round 0, so Finish leaves the object ready for new
        // input.
        EXPECT_EQ(Bytes(hash.Digest(), hash.Digest() + 20), Sha1(input)) << "round " << round;
    }
    // Reset drops what was fed so far.
    hash.Update("garbage");
    // Reset discards the bytes fed so far, and the digest that follows is that of "abc" alone.
    hash.Reset();
    hash.Update("abc");
    hash.Finish();
    EXPECT_EQ(Bytes(hash.Digest(), hash.Digest() + 20), Sha1("abc"));
}

} // namespace
} // namespace kestrova::remote
