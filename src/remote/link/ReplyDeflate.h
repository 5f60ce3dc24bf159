#pragma once
// A deflate writer for the link's small payloads, most of all the service's
// replies: fixed-size buffers of records whose fields are padded with zeros
// (a NextAccount reply is 2864 bytes of which a few dozen are text).
//
// The stream is standard zlib (any inflater reads it): one block with the
// fixed codes, a run of one byte is a match at distance 1 (up to 258 bytes a
// match), text seen shortly before is a match found through a small table of
// recent 4-byte positions, anything else is a literal. There are no tables to
// build per call, which is what costs a general deflater most of its time on
// a payload this small. Payloads that would not shrink go out as stored
// blocks, so the stream is never longer than DeflateReplyBound.

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace kestrova::remote {

// The longest stream DeflateReply makes of `size` bytes: the stored form
// (zlib header, 5 bytes per 65535-byte block, Adler-32), which is within
// zlib's own compressBound.
std::size_t DeflateReplyBound(std::size_t size);

// The zlib stream of `plain`: the fixed-code block when it is shorter than
// the stored form, otherwise the stored form.
std::string DeflateReply(std::string_view plain);

// The fixed-code stream of `plain` when it takes at most `limit` bytes;
// nothing otherwise. The writer stops as soon as it passes the limit, so a
// caller can try it on a payload that may not suit it for little cost.
std::optional<std::string> DeflateReplyWithin(std::string_view plain, std::size_t limit);

} // namespace kestrova::remote
