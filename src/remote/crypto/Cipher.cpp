#include "remote/crypto/Cipher.h"

#include <algorithm>
#include <cstring>
#include <openssl/crypto.h>
#include <stdexcept>

namespace kestrova::remote {

namespace {

std::unique_ptr<THash> MakeSHA1() {
    return std::make_unique<THash_SHA1>();
}

// Key material must not linger in freed memory; a plain fill before the
// release may be dropped by the optimiser.
template <typename T> void Scrub(std::vector<T>& buffer) {
    if (!buffer.empty())
        OPENSSL_cleanse(buffer.data(), buffer.size() * sizeof(T));
}

TCipherSizes CheckedSizes(const TCipherSizes& sizes) {
    if (sizes.blockSize <= 0 || sizes.blockSize > TCipher::kMaxBlockSize || sizes.maxKeySize < 0 ||
        sizes.scheduleSize < 0)
        throw std::invalid_argument("cipher class reports impossible sizes");
    return sizes;
}

// dst := a ^ b over n bytes, eight at a time. Each lane is read whole before
// it is written, so dst may be a or b.
inline void XorBytes(std::uint8_t* dst, const std::uint8_t* a, const std::uint8_t* b,
                     std::size_t n) {
    std::size_t i = 0;
    for (; i + 8 <= n; i += 8) {
        std::uint64_t x;
        std::uint64_t y;
        std::memcpy(&x, a + i, 8);
        std::memcpy(&y, b + i, 8);
        x ^= y;
        std::memcpy(dst + i, &x, 8);
    }
    for (; i < n; ++i)
        dst[i] = a[i] ^ b[i];
}

// One deciphered block: out := plain ^ feedback, feedback ^= cipher, where
// `cipher` may be the same memory as `out`.
inline void DecipherStep(std::uint8_t* out, const std::uint8_t* cipher, const std::uint8_t* plain,
                         std::uint8_t* feedback, std::size_t n) {
    std::size_t i = 0;
    for (; i + 8 <= n; i += 8) {
        std::uint64_t c;
        std::uint64_t p;
        std::uint64_t f;
        std::memcpy(&c, cipher + i, 8);
        std::memcpy(&p, plain + i, 8);
        std::memcpy(&f, feedback + i, 8);
        p ^= f;
        f ^= c;
        std::memcpy(out + i, &p, 8);
        std::memcpy(feedback + i, &f, 8);
    }
    for (; i < n; ++i) {
        const std::uint8_t c = cipher[i];
        out[i] = plain[i] ^ feedback[i];
        feedback[i] ^= c;
    }
}

} // namespace

TCipher::TCipher(const TCipherSizes& sizes)
    : sizes_(CheckedSizes(sizes)), hashClass_(&MakeSHA1),
      scratch_(static_cast<std::size_t>(sizes.blockSize)),
      iv_(static_cast<std::size_t>(sizes.blockSize)),
      feedback_(static_cast<std::size_t>(sizes.blockSize)),
      schedule_((static_cast<std::size_t>(sizes.scheduleSize) + 3) / 4) {
    TCipher::ClearState();
}

TCipher::~TCipher() {
    Scrub(scratch_);
    Scrub(iv_);
    Scrub(feedback_);
    Scrub(schedule_);
}

void TCipher::SetStateFlag(int index, bool on) {
    const std::uint32_t bit = std::uint32_t{1} << index;
    flags_ = on ? (flags_ | bit) : (flags_ & ~bit);
}

THash& TCipher::Hash() {
    if (!hash_)
        hash_ = (hashClass_ ? hashClass_ : &MakeSHA1)();
    return *hash_;
}

void TCipher::InitKey(std::string_view passPhrase, const void* iv) {
    THash& hash = Hash();
    hash.Reset();
    hash.Update(passPhrase);
    hash.Finish();
    Init(hash.Digest(), std::min(hash.DigestSize(), MaxKeySize()), iv);
    // The digest is the key: scramble it where it sits, then start the chain
    // afresh.
    EncipherBytes(hash.Digest(), hash.Digest(), static_cast<std::size_t>(hash.DigestSize()));
    ResetChain();
    SetStateFlag(kFlagPassPhrase, true);
}

void TCipher::Init(const void* key, int keyLength, const void* iv) {
    SetStateFlag(kFlagInitialized, false);
    ClearState();
    keyLength = std::clamp(keyLength, 0, MaxKeySize());
    if (!key)
        keyLength = 0;
    ExpandKey(static_cast<const std::uint8_t*>(key), keyLength);
    if (iv)
        std::memcpy(iv_.data(), iv, iv_.size());
    else
        EncipherBlock(iv_.data()); // all 0xFF after ClearState
    feedback_ = iv_;
    SetStateFlag(kFlagInitialized, true);
}

void TCipher::CheckInitialized() const {
    if (!Initialized())
        throw ECipherException(ECipherException::kNotInitialized,
                               std::string(ClassName()) +
                                   " is not initialized call Init() or InitKey() before.");
}

void TCipher::EncipherBytes(const void* source, void* dest, std::size_t length) {
    CheckInitialized();
    const auto* in = static_cast<const std::uint8_t*>(source);
    auto* out = static_cast<std::uint8_t*>(dest);
    const std::size_t blockSize = scratch_.size();
    std::uint8_t* const feedback = feedback_.data();

    // Whole blocks are worked on where they land in `out`.
    for (; length >= blockSize; length -= blockSize, in += blockSize, out += blockSize) {
        XorBytes(out, in, feedback, blockSize);
        EncipherBlock(out);
        XorBytes(feedback, feedback, out, blockSize);
    }
    if (length > 0)
        Tail(in, out, length);
    std::fill(scratch_.begin(), scratch_.end(), std::uint8_t{0});
}

void TCipher::Tail(const std::uint8_t* in, std::uint8_t* out, std::size_t length) {
    // The forward function in both directions: T := E(F), out := in ^ T,
    // F := T ^ F.
    std::uint8_t* const scratch = scratch_.data();
    std::uint8_t* const feedback = feedback_.data();
    std::memcpy(scratch, feedback, scratch_.size());
    EncipherBlock(scratch);
    XorBytes(out, in, scratch, length);
    XorBytes(feedback, feedback, scratch, scratch_.size());
}

void TCipher::DecipherBytes(const void* source, void* dest, std::size_t length) {
    CheckInitialized();
    const auto* in = static_cast<const std::uint8_t*>(source);
    auto* out = static_cast<std::uint8_t*>(dest);
    const std::size_t blockSize = scratch_.size();
    std::uint8_t* const feedback = feedback_.data();

    // Whole blocks go through a buffer of several blocks at a time; the chain
    // is applied afterwards, reading each cipher block before its place in
    // `out` is written.
    std::uint8_t plain[kDecipherChunk];
    const std::size_t chunkBlocks = sizeof plain / blockSize;
    bool usedPlain = false;
    while (length >= blockSize) {
        const std::size_t count = std::min(length / blockSize, chunkBlocks);
        DecipherBlocks(in, plain, count);
        usedPlain = true;
        for (std::size_t j = 0; j < count; ++j)
            DecipherStep(out + j * blockSize, in + j * blockSize, plain + j * blockSize, feedback,
                         blockSize);
        in += count * blockSize;
        out += count * blockSize;
        length -= count * blockSize;
    }
    if (usedPlain)
        OPENSSL_cleanse(plain, sizeof plain);
    if (length > 0)
        Tail(in, out, length);
    std::fill(scratch_.begin(), scratch_.end(), std::uint8_t{0});
}

void TCipher::DecipherBlocks(const std::uint8_t* in, std::uint8_t* out, std::size_t count) const {
    const std::size_t blockSize = scratch_.size();
    for (std::size_t j = 0; j < count; ++j, in += blockSize, out += blockSize) {
        std::memcpy(out, in, blockSize);
        DecipherBlock(out);
    }
}

std::string TCipher::EncipherText(std::string_view text) {
    std::string result(text.size(), '\0');
    EncipherBytes(text.data(), result.data(), text.size());
    return result;
}

std::string TCipher::DecipherText(std::string_view text) {
    std::string result(text.size(), '\0');
    DecipherBytes(text.data(), result.data(), text.size());
    return result;
}

void TCipher::ResetChain() {
    feedback_ = iv_;
}

void TCipher::ClearState() {
    SetStateFlag(kFlagPassPhrase, false);
    SetStateFlag(kFlagInitialized, false);
    std::fill(iv_.begin(), iv_.end(), std::uint8_t{0xFF});
    std::fill(feedback_.begin(), feedback_.end(), std::uint8_t{0xFF});
    std::fill(scratch_.begin(), scratch_.end(), std::uint8_t{0});
    std::fill(schedule_.begin(), schedule_.end(), std::uint32_t{0});
}

} // namespace kestrova::remote
