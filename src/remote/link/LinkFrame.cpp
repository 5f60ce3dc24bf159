#include "remote/link/LinkFrame.h"

#include "remote/link/ReplyDeflate.h"
#include "remote/link/ReplyInflate.h"
#include "support/Compression.h"

#include <algorithm>
#include <cerrno>
#include <libdeflate.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>
#include <vector>

namespace kestrova::remote {

namespace {

// The level of the whole-buffer deflate for the payloads the reply writer
// leaves to it, chosen by measuring a listing's reply (kestrova_link_bench,
// BM_PayloadDeflate): levels 1 to 6 cost about the same and less than zlib's
// default level, and from 5 on the reply is 4% smaller than zlib's (113 bytes
// against 118); 7 and above cost more for no fewer bytes. Any inflater of
// zlib streams reads the result (the peer's inflate is plain zlib).
constexpr int kLinkDeflateLevel = 5;

// The payloads the reply writer (ReplyDeflate.h) takes: a buffer of a
// command of up to 4 KiB (every record and its reply; the settings are five
// times larger) that it packs to an eighth or less, which is a payload of
// zero-padded fields. There it costs a tenth of the whole-buffer deflate's
// time for 6% more bytes (kestrova_wide_area_bench, BM_ListingReplyDeflate).
// On text, it sends 20-60% more bytes than the whole-buffer deflate, and it
// gives up as soon as it passes the eighth, so such a payload costs it little.
constexpr std::size_t kReplyWriterMost = 4096;
constexpr std::size_t kReplyWriterShare = 8;
constexpr std::size_t kReplyWriterSlack = 64;

// One compressor per thread, made once: a reply's payload is compressed whole,
// so a library made for whole buffers does the work of zlib's stream at the
// same level in less than half the time, and the state is never set up again.
struct PayloadCompressor {
    libdeflate_compressor* compressor = libdeflate_alloc_compressor(kLinkDeflateLevel);
    PayloadCompressor() = default;
    ~PayloadCompressor() {
        if (compressor)
            libdeflate_free_compressor(compressor);
    }
    PayloadCompressor(const PayloadCompressor&) = delete;
    PayloadCompressor& operator=(const PayloadCompressor&) = delete;
};

// One decompressor per thread, made once, for the streams the quick inflate
// of fixed-code blocks (ReplyInflate.h) leaves: a payload that inflates to at
// most 64 KiB (the settings, another peer's replies) is inflated whole into a
// buffer kept by the thread, in a fraction of the time of zlib's stream; a
// larger one (files of the file commands) goes through zlib's stream, which
// grows the result with what the stream really holds, up to the caller's
// ceiling. Both read any standard zlib stream.
struct PayloadDecompressor {
    static constexpr std::size_t kWholeMost = 64u * 1024u;
    libdeflate_decompressor* decompressor = libdeflate_alloc_decompressor();
    std::vector<char> scratch;
    PayloadDecompressor() = default;
    ~PayloadDecompressor() {
        if (decompressor)
            libdeflate_free_decompressor(decompressor);
    }
    PayloadDecompressor(const PayloadDecompressor&) = delete;
    PayloadDecompressor& operator=(const PayloadDecompressor&) = delete;
    std::vector<char>& Scratch() {
        if (scratch.empty())
            scratch.resize(kWholeMost);
        return scratch;
    }
};

} // namespace

std::optional<std::string> DeflatePayload(std::string_view plain) {
    if (plain.size() <= kReplyWriterMost) {
        const std::size_t budget = plain.size() / kReplyWriterShare + kReplyWriterSlack;
        if (auto packed = DeflateReplyWithin(plain, budget))
            return packed;
    }
    thread_local PayloadCompressor state;
    if (!state.compressor)
        return DeflateStream(plain);
    std::string out(libdeflate_zlib_compress_bound(state.compressor, plain.size()), '\0');
    const std::size_t packed = libdeflate_zlib_compress(state.compressor, plain.data(),
                                                        plain.size(), out.data(), out.size());
    if (packed == 0)
        return std::nullopt;
    out.resize(packed);
    return out;
}

std::optional<std::string> InflatePayload(std::string_view packed, std::size_t limit) {
    // The reply writer's streams (and any other of fixed-code blocks only).
    if (auto plain = InflateFixedCodes(packed, limit))
        return plain;
    thread_local PayloadDecompressor state;
    if (state.decompressor) {
        std::vector<char>& scratch = state.Scratch();
        const std::size_t room = std::min(limit, scratch.size());
        std::size_t used = 0;
        std::size_t produced = 0;
        const libdeflate_result result =
            libdeflate_zlib_decompress_ex(state.decompressor, packed.data(), packed.size(),
                                          scratch.data(), room, &used, &produced);
        if (result == LIBDEFLATE_SUCCESS) {
            // Bytes after the end of the stream make the payload malformed.
            if (used != packed.size())
                return std::nullopt;
            return std::string(scratch.data(), produced);
        }
        // Damaged or cut short, or beyond the caller's ceiling.
        if (result != LIBDEFLATE_INSUFFICIENT_SPACE || room == limit)
            return std::nullopt;
    }
    return InflateStream(packed, limit);
}

std::string SealFrame(TCipher& cipher, std::string_view plain, bool compress) {
    std::string payload(plain);
    if (compress) {
        if (auto packed = DeflatePayload(plain))
            payload = std::move(*packed);
    }
    std::string cipherText = cipher.EncipherText(payload);
    cipher.ResetChain();
    const auto length = static_cast<uint32_t>(cipherText.size() + kFrameHeaderSize);
    std::string frame(kFrameHeaderSize, '\0');
    for (std::size_t i = 0; i < kFrameHeaderSize; ++i)
        frame[i] = static_cast<char>((length >> (8 * i)) & 0xFF);
    frame += cipherText;
    return frame;
}

uint32_t FrameLength(std::string_view header) {
    uint32_t v = 0;
    for (int i = 3; i >= 0; --i)
        v = (v << 8) | static_cast<uint8_t>(header[static_cast<std::size_t>(i)]);
    return v;
}

bool FrameLengthAcceptable(uint32_t length, uint32_t ceiling) {
    return length > kFrameHeaderSize && length <= ceiling;
}

std::optional<std::string> OpenFrame(TCipher& cipher, std::string_view frame, bool compressed,
                                     std::size_t limit) {
    if (frame.size() <= kFrameHeaderSize || FrameLength(frame) != frame.size())
        return std::nullopt;
    std::string plain = cipher.DecipherText(frame.substr(kFrameHeaderSize));
    cipher.ResetChain();
    if (!compressed)
        return plain;
    return InflatePayload(plain, limit);
}

namespace {

// Waits for `events` up to `budgetMs` and never past `deadline`: 1 ready, 0
// timed out, -1 stopped, -2 error or hang-up without data. The wait sleeps
// in the kernel; with a stop condition it wakes every 20 ms to check it.
int WaitFor(int fd, short events, int32_t budgetMs, const std::function<bool()>& stop,
            const std::optional<LinkClock::time_point>& deadline) {
    constexpr int kStopCheckMs = 20;
    auto end = LinkClock::now() + std::chrono::milliseconds(budgetMs > 0 ? budgetMs : 1);
    if (deadline && *deadline < end)
        end = *deadline;
    for (;;) {
        if (stop && stop())
            return -1;
        const auto left =
            std::chrono::ceil<std::chrono::milliseconds>(end - LinkClock::now()).count();
        if (left <= 0)
            return 0;
        int wait = left > 3600000 ? 3600000 : static_cast<int>(left);
        if (stop && wait > kStopCheckMs)
            wait = kStopCheckMs;
        pollfd p{fd, events, 0};
        const int n = poll(&p, 1, wait);
        if (n < 0 && errno != EINTR)
            return -2;
        if (n > 0) {
            if (p.revents & events)
                return 1;
            return -2; // POLLERR, POLLHUP or POLLNVAL without data
        }
    }
}

} // namespace

long PlainStream::Receive(char* data, std::size_t size) {
    for (;;) {
        const ssize_t got = ::recv(fd_, data, size, MSG_DONTWAIT);
        if (got >= 0)
            return got;
        if (errno == EINTR)
            continue;
        return errno == EAGAIN || errno == EWOULDBLOCK ? kWouldBlock : -1;
    }
}

long PlainStream::Send(const char* data, std::size_t size) {
    for (;;) {
        const ssize_t sent = ::send(fd_, data, size, MSG_NOSIGNAL | MSG_DONTWAIT);
        if (sent >= 0)
            return sent;
        if (errno == EINTR)
            continue;
        return errno == EAGAIN || errno == EWOULDBLOCK ? kWouldBlock : -1;
    }
}

FrameRead ReadFrame(int fd, std::string& frame, const FrameReadOptions& options) {
    PlainStream stream(fd);
    return ReadFrame(stream, frame, options);
}

FrameWrite WriteFrameBytes(int fd, std::string_view bytes, const FrameWriteOptions& options) {
    PlainStream stream(fd);
    return WriteFrameBytes(stream, bytes, options);
}

FrameRead ReadFrame(LinkStream& stream, std::string& frame, const FrameReadOptions& options) {
    frame.clear();
    uint32_t wanted = kFrameHeaderSize;
    char piece[4096];
    const std::size_t pieceSize = std::min(options.pieceSize, sizeof piece);
    short events = POLLIN;
    while (frame.size() < wanted) {
        if (!stream.Buffered()) {
            const int ready =
                WaitFor(stream.Fd(), events, options.pollBudgetMs, options.stop, options.deadline);
            if (ready == -1)
                return FrameRead::Cancelled;
            if (ready == 0)
                return FrameRead::TimedOut;
            if (ready < 0)
                return FrameRead::Closed;
        }
        const std::size_t n = std::min(pieceSize, wanted - frame.size());
        const long got = stream.Receive(piece, n);
        if (got == LinkStream::kWouldBlock) {
            events = stream.WaitEvents(POLLIN);
            continue;
        }
        events = POLLIN;
        if (got <= 0)
            return FrameRead::Closed;
        frame.append(piece, static_cast<std::size_t>(got));
        if (wanted == kFrameHeaderSize && frame.size() == kFrameHeaderSize) {
            const uint32_t length = FrameLength(frame);
            if (length <= kFrameHeaderSize)
                return FrameRead::Malformed;
            if (length > options.ceiling)
                return FrameRead::TooLarge;
            wanted = length;
            // A length word is only a claim: reserve a little, grow with the
            // bytes that really come.
            frame.reserve(std::min<std::size_t>(length, 64u * 1024u));
        }
        if (options.progress && wanted > kFrameHeaderSize)
            options.progress(frame.size(), wanted);
    }
    return FrameRead::Complete;
}

FrameWrite WriteFrameBytes(LinkStream& stream, std::string_view bytes,
                           const FrameWriteOptions& options) {
    const std::size_t total = bytes.size();
    short events = POLLOUT;
    while (!bytes.empty()) {
        const int ready =
            WaitFor(stream.Fd(), events, options.pieceBudgetMs, options.stop, options.deadline);
        if (ready == -1)
            return FrameWrite::Cancelled;
        if (ready == 0)
            return FrameWrite::TimedOut;
        if (ready < 0)
            return FrameWrite::Broken;
        // At most 256 KiB at a time, so progress moves and a deadline is
        // checked while a large frame goes out.
        const std::size_t n = std::min<std::size_t>(bytes.size(), 256u * 1024u);
        const long sent = stream.Send(bytes.data(), n);
        if (sent == LinkStream::kWouldBlock) {
            events = stream.WaitEvents(POLLOUT);
            continue;
        }
        events = POLLOUT;
        if (sent <= 0)
            return FrameWrite::Broken;
        bytes.remove_prefix(static_cast<std::size_t>(sent));
        if (options.progress)
            options.progress(total - bytes.size(), total);
    }
    return FrameWrite::Complete;
}

bool WriteAll(int fd, std::string_view bytes, int32_t timeoutMs,
              const std::function<bool()>& stop) {
    FrameWriteOptions options;
    options.pieceBudgetMs = timeoutMs;
    options.stop = stop;
    return WriteFrameBytes(fd, bytes, options) == FrameWrite::Complete;
}

} // namespace kestrova::remote
