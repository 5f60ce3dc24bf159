#pragma once
// The hash that turns the link's pass phrase into the cipher key. `THash` is
// the incremental interface the cipher classes use; `THash_SHA1` is the one
// the link needs.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string_view>

namespace kestrova::remote {

class THash {
public:
    THash() = default;
    virtual ~THash() = default;
    THash(const THash&) = delete;
    THash& operator=(const THash&) = delete;

    // Starts a new message.
    virtual void Reset() = 0;
    virtual void Update(const void* data, std::size_t length) = 0;
    void Update(std::string_view bytes) { Update(bytes.data(), bytes.size()); }
    // Ends the message and fills the digest; the hash is then ready for the
    // next message as after `Reset`.
    virtual void Finish() = 0;
    // The digest of the last finished message, `DigestSize()` bytes. Writable:
    // the cipher scrambles it in place once it has taken the key from it.
    virtual std::uint8_t* Digest() = 0;
    virtual const std::uint8_t* Digest() const = 0;
    [[nodiscard]] virtual int DigestSize() const = 0;
};

// SHA-1 over libcrypto's message digest interface.
class THash_SHA1 final : public THash {
public:
    static constexpr int kDigestSize = 20;

    THash_SHA1();
    ~THash_SHA1() override;

    void Reset() override;
    using THash::Update;
    void Update(const void* data, std::size_t length) override;
    void Finish() override;
    std::uint8_t* Digest() override { return digest_; }
    const std::uint8_t* Digest() const override { return digest_; }
    [[nodiscard]] int DigestSize() const override { return kDigestSize; }

private:
    struct Context;
    std::unique_ptr<Context> context_;
    std::uint8_t digest_[kDigestSize] = {};
};

} // namespace kestrova::remote
