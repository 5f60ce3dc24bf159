#include "support/Compression.h"

#include <climits>
#include <zlib.h>

namespace kestrova {

namespace {

// One deflate and one inflate state per thread, reset between streams. A
// fresh state costs about a quarter of a megabyte of memory to set up and
// give back, which is more than the work on a link's payload of a few
// kilobytes; a reset state gives the same bytes as a fresh one.
struct DeflateState {
    z_stream stream{};
    bool ready = false;
    DeflateState() { ready = deflateInit(&stream, Z_DEFAULT_COMPRESSION) == Z_OK; }
    ~DeflateState() {
        if (ready)
            deflateEnd(&stream);
    }
    DeflateState(const DeflateState&) = delete;
    DeflateState& operator=(const DeflateState&) = delete;
};

struct InflateState {
    z_stream stream{};
    bool ready = false;
    InflateState() { ready = inflateInit(&stream) == Z_OK; }
    ~InflateState() {
        if (ready)
            inflateEnd(&stream);
    }
    InflateState(const InflateState&) = delete;
    InflateState& operator=(const InflateState&) = delete;
};

} // namespace

std::optional<std::string> DeflateStream(std::string_view plain) {
    if (plain.size() > UINT_MAX)
        return std::nullopt;
    thread_local DeflateState state;
    if (!state.ready || deflateReset(&state.stream) != Z_OK)
        return std::nullopt;
    z_stream& stream = state.stream;
    std::string out(deflateBound(&stream, static_cast<uLong>(plain.size())), '\0');
    stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(plain.data()));
    stream.avail_in = static_cast<uInt>(plain.size());
    stream.next_out = reinterpret_cast<Bytef*>(out.data());
    stream.avail_out = static_cast<uInt>(out.size());
    if (deflate(&stream, Z_FINISH) != Z_STREAM_END)
        return std::nullopt;
    out.resize(out.size() - stream.avail_out);
    return out;
}

std::optional<std::string> InflateStream(std::string_view packed, std::size_t ceiling) {
    // avail_in is 32 bits wide: a longer input would be read only in part.
    if (packed.size() > UINT_MAX)
        return std::nullopt;
    thread_local InflateState state;
    if (!state.ready || inflateReset(&state.stream) != Z_OK)
        return std::nullopt;
    z_stream& stream = state.stream;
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
    if (!whole)
        return std::nullopt;
    return out;
}

} // namespace kestrova
