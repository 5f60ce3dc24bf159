#include "support/Compression.h"

#include <climits>
#include <zlib.h>

namespace kestrova {

std::optional<std::string> DeflateStream(std::string_view plain) {
    if (plain.size() > UINT_MAX)
        return std::nullopt;
    uLongf size = compressBound(static_cast<uLong>(plain.size()));
    std::string out(size, '\0');
    if (compress2(reinterpret_cast<Bytef*>(out.data()), &size,
                  reinterpret_cast<const Bytef*>(plain.data()), static_cast<uLong>(plain.size()),
                  Z_DEFAULT_COMPRESSION) != Z_OK)
        return std::nullopt;
    out.resize(size);
    return out;
}

std::optional<std::string> InflateStream(std::string_view packed, std::size_t ceiling) {
    // avail_in is 32 bits wide: a longer input would be read only in part.
    if (packed.size() > UINT_MAX)
        return std::nullopt;
    z_stream stream{};
    if (inflateInit(&stream) != Z_OK)
        return std::nullopt;
    stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(packed.data()));
    stream.avail_in = static_cast<uInt>(packed.size());
    std::string out;
    char piece[65536];
    int result = Z_OK;
    while (result == Z_OK) {
        stream.next_out = reinterpret_cast<Bytef*>(piece);
        stream.avail_out = sizeof piece;
        result = inflate(&stream, Z_NO_FLUSH);
        if (result != Z_OK && result != Z_STREAM_END)
            break;
        const std::size_t produced = sizeof piece - stream.avail_out;
        if (produced > ceiling - out.size()) {
            result = Z_MEM_ERROR; // beyond the ceiling: stop before keeping it
            break;
        }
        out.append(piece, produced);
        if (result == Z_OK && produced == 0 && stream.avail_in == 0) {
            result = Z_BUF_ERROR; // the stream stops short of its end
            break;
        }
    }
    // Bytes after the end of the stream make the input malformed too.
    const bool whole = result == Z_STREAM_END && stream.avail_in == 0;
    inflateEnd(&stream);
    if (!whole)
        return std::nullopt;
    return out;
}

} // namespace kestrova
