/*
 * Wraps a link stream so that one inner receive fills a 64 KiB buffer, which later receives drain
 * before reading again; FrameReady inspects the buffered bytes without consuming them.
 */
#include "remote/link/ReadAheadStream.h"

#include <algorithm>
#include <cstring>

namespace kestrova::remote {

ReadAheadStream::ReadAheadStream(std::unique_ptr<LinkStream> inner)
    : inner_(std::move(inner)), buffer_(64u * 1024u) {}

long ReadAheadStream::Receive(char* data, std::size_t size) {
    if (size == 0)
        return 0;
    // Only an empty buffer triggers an inner receive, so one call never joins leftover bytes with
    // new ones and may return fewer than asked.
    if (start_ == end_) {
        const long got = inner_->Receive(buffer_.data(), buffer_.size());
        if (got <= 0)
            return got; // the end, an error or kWouldBlock, as the stream said
        start_ = 0;
        end_ = static_cast<std::size_t>(got);
    }
    const std::size_t n = std::min(size, end_ - start_);
    std::memcpy(data, buffer_.data() + start_, n);
    start_ += n;
    return static_cast<long>(n);
}

bool ReadAheadStream::FrameReady() const {
    const std::size_t held = end_ - start_;
    if (held < kFrameHeaderSize)
        return false;
    const uint32_t length =
        FrameLength(std::string_view(buffer_.data() + start_, kFrameHeaderSize));
    return length > kFrameHeaderSize && length <= held;
}

} // namespace kestrova::remote
