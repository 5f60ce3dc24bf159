#pragma once
// The quick path of the link's inflate: a zlib stream whose blocks all use the
// fixed codes (what the reply writer sends, ReplyDeflate.h) is decoded here
// without building any table, and the few hundred bytes of a request or a
// reply come out in a fraction of a general inflater's time (most of which
// goes into setting up per stream, not into the bytes).
//
// It takes nothing on trust and decides nothing alone: it gives the payload
// only when the whole input is one complete, valid stream (header, blocks,
// Adler-32, nothing after it) that fits within `limit` bytes. Every other
// input — another block type, a damaged or cut-short stream, one larger than
// the limit — gives nothing, and the caller hands it to the general inflater,
// which reads it or refuses it.

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace kestrova::remote {

std::optional<std::string> InflateFixedCodes(std::string_view packed, std::size_t limit);

} // namespace kestrova::remote
