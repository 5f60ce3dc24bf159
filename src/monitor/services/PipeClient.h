#pragma once
// One connection to a service's local channel. On this platform a channel is
// a Unix domain stream socket named after the service's pipe name in the
// installation's run directory; the request and answer bytes are those of
// the services' pipes.
//
// Opening never throws: a connection that could not be opened fails every
// later read and write. Every read and write has a deadline, so a service
// that stalls, dribbles or never answers costs the caller at most that long
// and then counts as not answering.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>

namespace kestrova::monitor {

// The request codes of the channels (their own numbering, apart from the
// command codes of the remote link).
namespace PipeRequest {
constexpr int32_t PostMessage = 4096;
constexpr int32_t Counters = 4098;
constexpr int32_t SendMessage = 4099;
constexpr int32_t Sessions = 4101;
} // namespace PipeRequest

// The largest answer of a message or counter request that is read.
constexpr std::size_t kPipeAnswerLimit = 2048;
// A session list announcing more bytes than this is refused as a lie.
constexpr uint32_t kSessionListCeiling = 16u * 1024 * 1024;
// The size of one record of a session list.
constexpr std::size_t kSessionRecordSize = 351;

// How long one answer may take by default: long enough for a busy service,
// short enough that a hung one does not freeze the console.
constexpr std::chrono::milliseconds kDefaultChannelDeadline{2000};

// Where the channels of an installation are, and how long one answer may take.
struct ChannelPlace {
    explicit ChannelPlace(std::string runDirectory,
                          std::chrono::milliseconds answerDeadline = kDefaultChannelDeadline)
        : runDir(std::move(runDirectory)), deadline(answerDeadline) {}
    std::string runDir; // host path
    std::chrono::milliseconds deadline;
    // The host path of a channel's socket.
    std::string SocketPath(std::string_view pipeName) const;
};

class TPipeClient {
public:
    TPipeClient(const ChannelPlace& place, std::string_view pipeName);
    ~TPipeClient();
    TPipeClient(const TPipeClient&) = delete;
    TPipeClient& operator=(const TPipeClient&) = delete;

    bool Connected() const { return fd_ >= 0; }
    // Writes every byte; false when the connection is dead, broke, or the
    // service did not take the bytes within the deadline.
    bool Write(const void* buffer, std::size_t count, std::size_t& written);
    // An empty text counts as written.
    bool WriteText(std::string_view text);
    // Reads an answer: until `expected` bytes arrived, the service closed
    // the connection, or the deadline passed, keeping at most `maximum`
    // bytes (what else the service sends is left unread: the connection of
    // a message or counter request ends with it). True when at least one
    // byte arrived; a service that sends nothing in time, or closes without
    // a byte, fails the read.
    bool ReadText(std::string& text, std::size_t expected, std::size_t maximum);
    // A length-prefixed block: the i32 length N, then N bytes. A length below
    // 1 gives an empty text; a length above `ceiling`, a block that ends
    // early or does not arrive in time fails, and the text is then empty.
    bool ReadCountedText(std::string& text, uint32_t ceiling = kSessionListCeiling);

private:
    // Waits for the socket to become readable or writable until the
    // deadline; false when it did not.
    bool WaitFor(short events, std::chrono::steady_clock::time_point until);
    bool ReadExactly(char* buffer, std::size_t count, std::chrono::steady_clock::time_point until);
    void Kill();

    int fd_ = -1;
    std::chrono::milliseconds deadline_;
};

} // namespace kestrova::monitor
