// The link's own deflate and inflate against zlib's inflate.
//
// The reply writer: whatever the bytes, its stream inflates through zlib to
// exactly those bytes and is never longer than zlib's compressBound; with a
// limit, a stream it gives keeps to the limit and inflates the same.
//
// The quick inflate of fixed-code streams: on the input taken as a stream and
// on the writer's stream with one byte changed, a payload it gives must be
// the one zlib gives (it may give nothing where zlib reads the stream, never
// something where zlib refuses it or reads other bytes). The link's whole
// inflate reads every stream zlib reads within the limit, to the same bytes.
//
// Input: 1 byte choosing the changed byte and the limit, then the bytes.

#include "remote/link/LinkFrame.h"
#include "remote/link/ReplyDeflate.h"
#include "remote/link/ReplyInflate.h"
#include "support/Compression.h"

#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <zlib.h>

namespace {

using namespace kestrova;

void Check(bool condition) {
    if (!condition)
        std::abort();
}

// One stream through both inflaters with the same limit.
void CompareInflates(const std::string& packed, std::size_t limit) {
    const auto reference = InflateStream(packed, limit);
    const auto quick = remote::InflateFixedCodes(packed, limit);
    if (quick) {
        Check(reference.has_value());
        Check(*quick == *reference);
    }
    const auto link = remote::InflatePayload(packed, limit);
    if (reference) {
        Check(link.has_value());
        Check(*link == *reference);
    }
    if (link)
        Check(link->size() <= limit);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
    if (size == 0)
        return 0;
    const uint8_t choice = data[0];
    const std::string_view plain(reinterpret_cast<const char*>(data + 1), size - 1);

    const std::string packed = remote::DeflateReply(plain);
    Check(packed.size() <= ::compressBound(static_cast<uLong>(plain.size())));
    Check(packed.size() <= remote::DeflateReplyBound(plain.size()));
    const auto back = InflateStream(packed, plain.size());
    Check(back && *back == plain);

    const std::size_t limit = plain.size() / 8 + (choice & 0x3F);
    if (const auto within = remote::DeflateReplyWithin(plain, limit)) {
        Check(within->size() <= limit);
        const auto again = InflateStream(*within, plain.size());
        Check(again && *again == plain);
    }

    // The limits either side of the payload's size.
    CompareInflates(packed, plain.size());
    if (!plain.empty())
        CompareInflates(packed, plain.size() - 1);
    CompareInflates(std::string(plain), 1u << 16);
    if (!packed.empty()) {
        std::string changed = packed;
        const std::size_t at = (choice * 131u + plain.size()) % changed.size();
        changed[at] = static_cast<char>(changed[at] ^ (1u << (choice % 8)));
        CompareInflates(changed, plain.size());
    }
    return 0;
}
