#pragma once
// CAST-256 (RFC 2612), the block cipher of the remote link: 128-bit blocks,
// keys up to 256 bits, 48 rounds. Blocks are four big-endian 32-bit words, so
// the output matches the published test vectors.

#include "remote/crypto/Cipher.h"

#include <cstddef>
#include <cstdint>

namespace kestrova::remote {

class TCipher_Cast256 final : public TCipher {
public:
    static constexpr int kBlockSize = 16;
    static constexpr int kMaxKeySize = 32;
    // 12 quad-rounds x 4 rounds x (32-bit masking key + 32-bit rotation key).
    static constexpr int kScheduleSize = 384;

    [[nodiscard]] static constexpr TCipherSizes CipherSizes() {
        return {kBlockSize, kMaxKeySize, kScheduleSize};
    }

    TCipher_Cast256() : TCipher(CipherSizes()) {}

    [[nodiscard]] const char* ClassName() const override { return "TCipher_Cast256"; }

    void EncipherBlock(std::uint8_t* block) const override;
    void DecipherBlock(std::uint8_t* block) const override;
    // Three blocks side by side: one block's rounds are a chain of dependent
    // table look-ups, and several chains keep the processor busy.
    void DecipherBlocks(const std::uint8_t* in, std::uint8_t* out,
                        std::size_t count) const override;

protected:
    void ExpandKey(const std::uint8_t* key, int keyLength) override;
};

} // namespace kestrova::remote
