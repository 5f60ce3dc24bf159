// A reply frame of the remote link from a hostile or broken peer: the frame
// codec must refuse what does not decode, never inflate beyond its limit, and
// the reply buffer's readers must stay inside the bytes that arrived.
//
// Input: 1 byte of flags (bit 0: the payload is compressed, bit 1: the bytes
// are the plain payload rather than the cipher text), then the bytes.

#include "remote/crypto/LinkCipher.h"
#include "remote/link/CommandTable.h"
#include "remote/link/LinkFrame.h"

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

namespace {

using namespace kestrova::remote;

void Check(bool condition) {
    if (!condition)
        std::abort();
}

constexpr std::size_t kLimit = 1u << 20;

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
    if (size < 1)
        return 0;
    const uint8_t flags = data[0];
    const std::string_view bytes(reinterpret_cast<const char*>(data + 1), size - 1);
    static auto cipher = CreateLinkCipher();

    std::string frame;
    if (flags & 2) {
        frame = SealFrame(*cipher, bytes, false);
    } else {
        const auto length = static_cast<uint32_t>(bytes.size() + 4);
        for (int i = 0; i < 4; ++i)
            frame += static_cast<char>(length >> (8 * i));
        frame += bytes;
    }
    const auto plain = OpenFrame(*cipher, frame, (flags & 1) != 0, kLimit);
    Check(cipher->Feedback().size() == cipher->InitialVector().size());
    if (!plain)
        return 0;
    Check(plain->size() <= std::max(kLimit, bytes.size()));
    const LinkBuffer reply(*plain);
    for (std::size_t offset = 0; offset < reply.Size() + 8 && offset < 4096; ++offset) {
        (void)reply.I32(offset);
        Check(reply.Text(offset).size() <= kTextCapacity);
        Check(reply.Text(offset, kVersionCapacity).size() <= kVersionCapacity);
        Check(reply.Bytes(offset, 64).size() <= 64);
    }
    return 0;
}
