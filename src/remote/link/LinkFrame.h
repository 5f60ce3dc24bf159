#pragma once
// The frame of the remote link and its codec, shared by the client and the
// Control service. A message is one frame: a 32-bit little-endian length that
// counts itself, then the payload enciphered with the link cipher (no
// padding). When the two ends agreed on compression, the payload is deflated
// (a zlib-format stream) before enciphering and inflated after.
//
// Everything that reads a frame trusts nothing in it: a length word outside
// (4, kMaxFrameLength] and a payload that inflates beyond kMaxPayloadLength
// are refused instead of being allocated.

#include "remote/crypto/Cipher.h"

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace kestrova::remote {

// The largest frame either end accepts (length word included).
constexpr uint32_t kMaxFrameLength = 32u * 1024u * 1024u;
// The largest payload an inflate may produce.
constexpr std::size_t kMaxPayloadLength = 32u * 1024u * 1024u;
constexpr std::size_t kFrameHeaderSize = 4;

// A zlib-format stream of the payload: the reply writer's for a small buffer
// of zero-padded fields, the whole-buffer deflate's otherwise; nothing when
// the deflate fails.
std::optional<std::string> DeflatePayload(std::string_view plain);
// Inflates a zlib-format payload; nothing when the data is not a complete zlib
// stream or would inflate beyond `limit` bytes (the inflate stops there).
std::optional<std::string> InflatePayload(std::string_view packed,
                                          std::size_t limit = kMaxPayloadLength);

// Builds the frame of one message: optionally deflated (a payload whose
// deflate fails goes out as it is), enciphered from the cipher's initial
// vector; the chain is reset afterwards.
std::string SealFrame(TCipher& cipher, std::string_view plain, bool compress);
// The plain payload of a complete frame; nothing when the frame is malformed
// or does not inflate within `limit`. The chain is reset afterwards.
std::optional<std::string> OpenFrame(TCipher& cipher, std::string_view frame, bool compressed,
                                     std::size_t limit = kMaxPayloadLength);

// The length word of a frame whose first 4 bytes are `header`.
uint32_t FrameLength(std::string_view header);
bool FrameLengthAcceptable(uint32_t length, uint32_t ceiling = kMaxFrameLength);

// --- blocking socket I/O with budgets -----------------------------------------

// The byte stream a link runs on: the TCP connection itself, or a TLS
// session over it. The socket is waited on with poll; Receive and Send never
// block.
class LinkStream {
public:
    static constexpr long kWouldBlock = -2;
    virtual ~LinkStream() = default;
    virtual int Fd() const = 0;
    // Bytes read (> 0), 0 at the end of the stream, -1 on an error, or
    // kWouldBlock: wait for WaitEvents() and call again.
    virtual long Receive(char* data, std::size_t size) = 0;
    // Bytes written (> 0), -1 on an error, or kWouldBlock.
    virtual long Send(const char* data, std::size_t size) = 0;
    // Bytes already read from the socket and not yet handed out.
    virtual bool Buffered() const { return false; }
    // What the last kWouldBlock waits for (POLLIN or POLLOUT).
    virtual short WaitEvents(short wanted) const { return wanted; }
};

// The plain TCP connection; the descriptor stays the caller's.
class PlainStream final : public LinkStream {
public:
    explicit PlainStream(int fd) : fd_(fd) {}
    int Fd() const override { return fd_; }
    long Receive(char* data, std::size_t size) override;
    long Send(const char* data, std::size_t size) override;

private:
    int fd_;
};

enum class FrameRead {
    Complete,
    Closed,    // the peer closed or the connection broke
    TimedOut,  // nothing arrived within the poll budget
    Cancelled, // the stop condition became true
    TooLarge,  // the length word is above the ceiling
    Malformed, // the length word cannot be a frame (4 or less)
};

using LinkClock = std::chrono::steady_clock;

struct FrameReadOptions {
    // Milliseconds each piece of the frame may take to start arriving.
    int32_t pollBudgetMs = 300000;
    // Bytes read at a time.
    std::size_t pieceSize = 255;
    uint32_t ceiling = kMaxFrameLength;
    // When set, the whole frame must be in by then, however the pieces
    // trickle in (TimedOut otherwise).
    std::optional<LinkClock::time_point> deadline;
    // Checked about every 20 ms while waiting; true ends the read as
    // Cancelled. Without it a wait sleeps in the kernel until data arrives.
    std::function<bool()> stop;
    // Told the bytes received so far and the frame's length once known.
    std::function<void(std::size_t done, std::size_t total)> progress;
};

// Reads exactly one frame (never a byte of the next) into `frame`. Memory
// grows with the bytes that arrived, not with the length word.
FrameRead ReadFrame(LinkStream& stream, std::string& frame, const FrameReadOptions& options);
FrameRead ReadFrame(int fd, std::string& frame, const FrameReadOptions& options);

enum class FrameWrite {
    Complete,
    Broken,    // the connection broke
    TimedOut,  // the peer took no bytes for a piece budget, or missed the deadline
    Cancelled, // the stop condition became true
};

struct FrameWriteOptions {
    // Milliseconds the peer may take to make room for the next piece.
    int32_t pieceBudgetMs = 300000;
    // When set, the last byte must be taken by then.
    std::optional<LinkClock::time_point> deadline;
    std::function<bool()> stop;
    std::function<void(std::size_t done, std::size_t total)> progress;
};

FrameWrite WriteFrameBytes(LinkStream& stream, std::string_view bytes,
                           const FrameWriteOptions& options);
FrameWrite WriteFrameBytes(int fd, std::string_view bytes, const FrameWriteOptions& options);
// Writes all bytes; false when the connection broke, `stop` became true, or a
// piece could not be written within `timeoutMs`.
bool WriteAll(int fd, std::string_view bytes, int32_t timeoutMs,
              const std::function<bool()>& stop = {});

} // namespace kestrova::remote
