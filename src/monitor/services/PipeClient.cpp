/*
 * Implements the deadline-bound channel connection. A non-blocking Unix socket is opened once in
 * the constructor, and each later write or read runs its own deadline from its start, waiting in
 * poll whenever the socket would block. A descriptor of -1 marks a connection that never opened or
 * was killed, and all I/O on it fails at once. Kill is used when a counted block goes wrong,
 * because the position in the stream is then lost.
 */
#include "monitor/services/PipeClient.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

namespace kestrova::monitor {

namespace {

using Clock = std::chrono::steady_clock;

// Connects without waiting: a service whose backlog is full is as good as
// one that does not answer.
int ConnectTo(const std::string& runDir, std::string_view pipeName) {
    // The socket is non-blocking from the start, so connect returns at once instead of waiting on
    // a full backlog. Every later send and recv can then be bounded by poll.
    const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd < 0)
        return -1;
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::string path = runDir;
    if (!path.empty() && path.back() != '/')
        path += '/';
    path += pipeName;
    int dirFd = -1;
    // sun_path must keep a terminating zero after the copied name, hence the >= test; the
    // zero-filled address supplies that zero.
    if (path.size() >= sizeof address.sun_path) {
        // A deep run directory: name the socket through a descriptor of the
        // directory, whose path is short.
        dirFd = open(runDir.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
        if (dirFd < 0) {
            close(fd);
            return -1;
        }
        // A descriptor path such as /proc/self/fd/5/name resolves through the open directory. The
        // directory only needs to stay open until connect has run.
        path = "/proc/self/fd/" + std::to_string(dirFd) + "/" + std::string(pipeName);
        if (path.size() >= sizeof address.sun_path) {
            close(dirFd);
            close(fd);
            return -1;
        }
    }
    std::memcpy(address.sun_path, path.data(), path.size());
    const int rc = connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address);
    if (dirFd >= 0)
        close(dirFd);
    if (rc != 0) {
        close(fd);
        return -1;
    }
    return fd;
}

} // namespace

std::string ChannelPlace::SocketPath(std::string_view pipeName) const {
    std::string path = runDir;
    if (!path.empty() && path.back() != '/')
        path += '/';
    return path + std::string(pipeName);
}

TPipeClient::TPipeClient(const ChannelPlace& place, std::string_view pipeName)
    : fd_(ConnectTo(place.runDir, pipeName)), deadline_(place.deadline) {}

TPipeClient::~TPipeClient() {
    Kill();
}

void TPipeClient::Kill() {
    if (fd_ >= 0)
        close(fd_);
    fd_ = -1;
}

bool TPipeClient::WaitFor(short events, Clock::time_point until) {
    for (;;) {
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(until - Clock::now());
        if (left.count() < 0)
            return false;
        pollfd entry{fd_, events, 0};
        // One millisecond is added because the remainder is truncated to whole milliseconds. With
        // 0.4 ms left, poll still waits 1 ms instead of spinning with a zero timeout.
        const int rc = poll(&entry, 1, static_cast<int>(left.count()) + 1);
        // A ready count also covers error and hang-up events; the caller's next send or recv then
        // reports the failure.
        if (rc > 0)
            return true;
        if (rc == 0)
            return false;
        if (errno != EINTR)
            return false;
    }
}

bool TPipeClient::Write(const void* buffer, std::size_t count, std::size_t& written) {
    written = 0;
    if (fd_ < 0)
        return false;
    // The deadline covers the whole write, not each chunk, so a service that takes one byte at a
    // time still costs at most the deadline.
    const auto until = Clock::now() + deadline_;
    const char* bytes = static_cast<const char*>(buffer);
    while (written < count) {
        // MSG_NOSIGNAL turns a peer that closed into an EPIPE error instead of a SIGPIPE that
        // would end the process.
        const ssize_t rc = send(fd_, bytes + written, count - written, MSG_NOSIGNAL);
        if (rc > 0) {
            written += static_cast<std::size_t>(rc);
            continue;
        }
        if (rc < 0 && errno == EINTR)
            continue;
        if (rc < 0 && (errno == EAGAIN || errno == EWOULDBLOCK) && WaitFor(POLLOUT, until))
            continue;
        return false;
    }
    return true;
}

bool TPipeClient::WriteText(std::string_view text) {
    std::size_t written = 0;
    return text.empty() || Write(text.data(), text.size(), written);
}

bool TPipeClient::ReadText(std::string& text, std::size_t expected, std::size_t maximum) {
    text.clear();
    if (fd_ < 0)
        return false;
    if (expected > maximum)
        expected = maximum;
    const auto until = Clock::now() + deadline_;
    // The stack buffer holds one answer limit. Each recv is also capped by the room left below the
    // maximum, so the text never exceeds it.
    char piece[kPipeAnswerLimit];
    while (text.size() < expected) {
        const std::size_t room = std::min(sizeof piece, maximum - text.size());
        const ssize_t rc = recv(fd_, piece, room, 0);
        if (rc > 0) {
            text.append(piece, static_cast<std::size_t>(rc));
            continue;
        }
        if (rc == 0)
            break; // the service closed after its answer
        if (errno == EINTR)
            continue;
        if ((errno == EAGAIN || errno == EWOULDBLOCK) && WaitFor(POLLIN, until))
            continue;
        break; // broken, or the deadline passed
    }
    // The rest of an oversized answer that is already here, up to the
    // maximum; one read only, so a service that keeps sending cannot keep
    // the caller here. The connection ends with the request, and with it
    // whatever else the service sent.
    if (text.size() >= expected && text.size() < maximum) {
        const ssize_t rc =
            recv(fd_, piece, std::min(sizeof piece, maximum - text.size()), MSG_DONTWAIT);
        if (rc > 0)
            text.append(piece, static_cast<std::size_t>(rc));
    }
    return !text.empty();
}

bool TPipeClient::ReadExactly(char* buffer, std::size_t count, Clock::time_point until) {
    std::size_t done = 0;
    while (done < count) {
        const ssize_t rc = recv(fd_, buffer + done, count - done, 0);
        if (rc > 0) {
            done += static_cast<std::size_t>(rc);
            continue;
        }
        if (rc == 0)
            return false;
        if (errno == EINTR)
            continue;
        if ((errno == EAGAIN || errno == EWOULDBLOCK) && WaitFor(POLLIN, until))
            continue;
        return false;
    }
    return true;
}

bool TPipeClient::ReadCountedText(std::string& text, uint32_t ceiling) {
    text.clear();
    if (fd_ < 0)
        return false;
    const auto until = Clock::now() + deadline_;
    unsigned char prefix[4];
    if (!ReadExactly(reinterpret_cast<char*>(prefix), 4, until)) {
        Kill(); // out of step with the service: no later answer could be read
        return false;
    }
    // The length prefix is assembled little-endian: bytes 5F 01 00 00 give 351, one session
    // record.
    const auto length = static_cast<int32_t>(
        static_cast<uint32_t>(prefix[0]) | (static_cast<uint32_t>(prefix[1]) << 8) |
        (static_cast<uint32_t>(prefix[2]) << 16) | (static_cast<uint32_t>(prefix[3]) << 24));
    // A zero or negative length, e.g. bytes FF FF FF FF giving -1, is an empty list. Nothing more
    // is read, and the connection stays open for the next request.
    if (length < 1)
        return true;
    // Refusing without reading leaves the announced bytes in the stream, so the connection is
    // killed rather than reused.
    if (static_cast<uint32_t>(length) > ceiling) {
        Kill();
        return false;
    }
    text.resize(static_cast<std::size_t>(length));
    if (!ReadExactly(text.data(), text.size(), until)) {
        text.clear();
        Kill();
        return false;
    }
    return true;
}

} // namespace kestrova::monitor
