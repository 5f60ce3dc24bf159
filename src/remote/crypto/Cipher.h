#pragma once
// The block cipher frame of the remote link. `TCipher` keeps the chaining
// state, derives a key from a pass phrase and enciphers byte strings of any
// length without padding; each block cipher is a subclass that supplies only
// its sizes, its block functions and its key schedule.
//
// The chain is the one both ends of the link speak. With B the block size, F
// the feedback and E/D the block functions:
//   whole blocks   C := E(P xor F), F := C xor F      (deciphering: P := D(C) xor F)
//   a tail of r<B  T := E(F), out := in xor T[0..r), F := T xor F  (both directions)
// Note the feedback is C xor F, not C alone. Callers reset the chain to the
// initial vector after every message.

#include "remote/crypto/Hash.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace kestrova::remote {

// Raised by the cipher classes; carries a numeric code besides the message.
class ECipherException : public std::runtime_error {
public:
    // Enciphering or deciphering before a key was set up.
    static constexpr int kNotInitialized = 3;

    ECipherException(int errorCode, const std::string& message)
        : std::runtime_error(message), errorCode_(errorCode) {}

    [[nodiscard]] int ErrorCode() const noexcept { return errorCode_; }

private:
    int errorCode_;
};

// What a cipher class reports about itself, all in bytes.
struct TCipherSizes {
    int blockSize;
    int maxKeySize;
    int scheduleSize;
};

// The chaining modes. Only the first exists and nothing selects another.
enum class TCipherMode : std::uint8_t { CTS = 0 };

class TCipher {
public:
    // Bit numbers of the state flags.
    static constexpr int kFlagPassPhrase = 0; // the key was derived from a pass phrase
    static constexpr int kFlagInitialized = 9;

    // The largest block a cipher class may have.
    static constexpr int kMaxBlockSize = 64;

    // How the cipher makes its hash object when it first needs one.
    using THashClass = std::unique_ptr<THash> (*)();

    virtual ~TCipher();
    TCipher(const TCipher&) = delete;
    TCipher& operator=(const TCipher&) = delete;

    // The class name, as error messages show it.
    [[nodiscard]] virtual const char* ClassName() const = 0;

    [[nodiscard]] int BlockSize() const { return sizes_.blockSize; }
    [[nodiscard]] int MaxKeySize() const { return sizes_.maxKeySize; }
    [[nodiscard]] int ScheduleSize() const { return sizes_.scheduleSize; }
    [[nodiscard]] TCipherMode Mode() const { return mode_; }

    virtual void SetStateFlag(int index, bool on);
    [[nodiscard]] bool StateFlag(int index) const { return (flags_ >> index) & 1U; }
    [[nodiscard]] std::uint32_t Flags() const { return flags_; }
    [[nodiscard]] bool Initialized() const { return StateFlag(kFlagInitialized); }

    // Key setup from a pass phrase: the key is the hash of the phrase's bytes,
    // cut to the maximum key size. `iv` is none (nullptr) or BlockSize() bytes.
    void InitKey(std::string_view passPhrase, const void* iv = nullptr);
    // Key setup from raw bytes. A negative length counts as 0 and a key longer
    // than MaxKeySize() is cut; no length is an error. Without `iv` the initial
    // vector is the encryption of one block of 0xFF bytes under the new key.
    void Init(const void* key, int keyLength, const void* iv = nullptr);

    // Chain over `length` bytes (0 allowed). `source` and `dest` are the same
    // buffer or do not overlap. Throw ECipherException when not keyed.
    void EncipherBytes(const void* source, void* dest, std::size_t length);
    void DecipherBytes(const void* source, void* dest, std::size_t length);
    [[nodiscard]] std::string EncipherText(std::string_view text);
    [[nodiscard]] std::string DecipherText(std::string_view text);

    // Feedback := initial vector.
    virtual void ResetChain();
    // Back to unkeyed: flags 0 and 9 off, vector and feedback all 0xFF, scratch
    // block and key schedule all zero.
    virtual void ClearState();

    // One block of BlockSize() bytes, in place, with the current key.
    virtual void EncipherBlock(std::uint8_t* block) const = 0;
    virtual void DecipherBlock(std::uint8_t* block) const = 0;
    // `count` blocks, each deciphered on its own (no chaining), from `in` to
    // `out`, which do not overlap. Deciphering, unlike enciphering, needs no
    // block's result for the next, so a cipher may override this to work on
    // several blocks at once.
    virtual void DecipherBlocks(const std::uint8_t* in, std::uint8_t* out, std::size_t count) const;

    [[nodiscard]] std::span<const std::uint8_t> InitialVector() const { return iv_; }
    [[nodiscard]] std::span<const std::uint8_t> Feedback() const { return feedback_; }

    // THash_SHA1 unless set otherwise; takes effect for a hash not yet made.
    void SetHashClass(THashClass hashClass) { hashClass_ = hashClass; }
    // The hash object, made on first use.
    [[nodiscard]] THash& Hash();

protected:
    explicit TCipher(const TCipherSizes& sizes);

    // Expands `keyLength` bytes (0..MaxKeySize()) into the key schedule.
    virtual void ExpandKey(const std::uint8_t* key, int keyLength) = 0;

    // The key schedule as ScheduleSize()/4 words.
    [[nodiscard]] std::uint32_t* Schedule() { return schedule_.data(); }
    [[nodiscard]] const std::uint32_t* Schedule() const { return schedule_.data(); }

private:
    // Bytes of whole blocks deciphered at a time: 48 blocks of 16, which the
    // three lanes of CAST-256 divide evenly.
    static constexpr std::size_t kDecipherChunk = 768;
    static_assert(kDecipherChunk % kMaxBlockSize == 0);

    void CheckInitialized() const;
    // The last r < BlockSize() bytes of a string, either direction.
    void Tail(const std::uint8_t* in, std::uint8_t* out, std::size_t length);

    TCipherSizes sizes_;
    TCipherMode mode_ = TCipherMode::CTS;
    std::uint32_t flags_ = 0;
    THashClass hashClass_;
    std::unique_ptr<THash> hash_;
    std::vector<std::uint8_t> scratch_;
    std::vector<std::uint8_t> iv_;
    std::vector<std::uint8_t> feedback_;
    std::vector<std::uint32_t> schedule_;
};

} // namespace kestrova::remote
