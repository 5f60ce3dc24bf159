#include "controld/ControlChannel.h"

#include "monitor/services/ServiceTable.h"
#include "support/ByteRecord.h"
#include "support/FileSystem.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <thread>
#include <unistd.h>

namespace kestrova::controld {

namespace {

// A client may wait this long between requests; a client that has sent
// nothing yet gets much less: the programs that use this channel ask at once,
// and whoever connects and stays silent would otherwise hold one of the few
// connections for the whole idle time. Either way a request must be complete
// by its deadline, however its bytes trickle in.
constexpr int kIdleSeconds = 30;
constexpr int kFirstRequestMs = 2000;
constexpr int kMaxOpen = 32;

using Clock = std::chrono::steady_clock;

// Reads `count` bytes by `deadline`; false when the client closed, failed
// or was too slow.
bool ReadAll(int fd, void* buffer, std::size_t count, Clock::time_point deadline) {
    auto* bytes = static_cast<char*>(buffer);
    std::size_t done = 0;
    while (done < count) {
        const auto left =
            std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now()).count();
        if (left <= 0)
            return false;
        pollfd p{fd, POLLIN, 0};
        const int ready = ::poll(&p, 1, static_cast<int>(std::min<long long>(left, 1000)));
        if (ready < 0 && errno != EINTR)
            return false;
        if (ready <= 0)
            continue;
        const ssize_t rc = recv(fd, bytes + done, count - done, MSG_DONTWAIT);
        if (rc < 0 && (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK))
            continue;
        if (rc <= 0)
            return false;
        done += static_cast<std::size_t>(rc);
    }
    return true;
}

bool SendAll(int fd, const void* buffer, std::size_t count) {
    const auto* bytes = static_cast<const char*>(buffer);
    std::size_t done = 0;
    while (done < count) {
        const ssize_t rc = send(fd, bytes + done, count - done, MSG_NOSIGNAL);
        if (rc < 0 && errno == EINTR)
            continue;
        if (rc <= 0)
            return false;
        done += static_cast<std::size_t>(rc);
    }
    return true;
}

} // namespace

ControlChannel::~ControlChannel() {
    if (listener_ >= 0)
        close(listener_);
}

bool ControlChannel::Listen(std::string& error) {
    const monitor::ChannelPlace& place = services_.Control().Channels().Place();
    (void)ForceDirectories(place.runDir);
    path_ = place.SocketPath(
        monitor::ServicePipeName(static_cast<int>(monitor::ServiceIndex::Control)));
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    if (path_.size() >= sizeof address.sun_path) {
        error = "the channel's path is too long: " + path_;
        return false;
    }
    // The lock before the look at the socket: whoever holds it is the only
    // one that may take a socket over.
    const ChannelLock::Outcome locked = lock_.Take(path_ + ".lock", error);
    if (locked != ChannelLock::Outcome::Held) {
        heldElsewhere_ = locked == ChannelLock::Outcome::Busy;
        return false;
    }
    if (services_.Control().IsServiceRunning(static_cast<int>(monitor::ServiceIndex::Control))) {
        error = "another Control service answers on " + path_;
        return false;
    }
    struct stat info {};
    if (lstat(path_.c_str(), &info) == 0) {
        if (!S_ISSOCK(info.st_mode)) {
            error = path_ + " exists and is not a socket";
            return false;
        }
        unlink(path_.c_str());
    }
    std::memcpy(address.sun_path, path_.data(), path_.size());
    listener_ = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    const mode_t old = umask(0177);
    const bool bound = listener_ >= 0 &&
                       bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
    umask(old);
    if (!bound || listen(listener_, 64) != 0) {
        error = "cannot listen on " + path_ + ": " + std::strerror(errno);
        return false;
    }
    return true;
}

void ControlChannel::Start() {
    acceptor_.Add(listener_);
    acceptor_.Start([this](const Acceptor::Accepted& accepted) {
        if (open_.load() >= kMaxOpen) {
            close(accepted.fd);
            return;
        }
        ++open_;
        const int fd = accepted.fd;
        std::thread([this, fd] { Serve(fd); }).detach();
    });
}

void ControlChannel::Remove() {
    if (!path_.empty())
        unlink(path_.c_str());
}

void ControlChannel::Serve(int fd) {
    timeval idle{kIdleSeconds, 0};
    setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &idle, sizeof idle);
    for (bool first = true;; first = false) {
        const Clock::time_point by =
            Clock::now() + (first ? std::chrono::milliseconds(kFirstRequestMs)
                                  : std::chrono::milliseconds(kIdleSeconds * 1000));
        uint8_t head[4];
        if (!ReadAll(fd, head, 4, by))
            break;
        const int32_t code = ReadI32(head);
        if (code == monitor::PipeRequest::Counters) {
            uint8_t selector = 0;
            if (!ReadAll(fd, &selector, 1, by))
                break;
            const monitor::TServiceCounters record = services_.OwnCounters().Record();
            if (!SendAll(fd, record.Data(), record.Size))
                break;
        } else if (code == monitor::PipeRequest::PostMessage ||
                   code == monitor::PipeRequest::SendMessage) {
            uint8_t body[12];
            if (!ReadAll(fd, body, 12, by))
                break;
            const int32_t result =
                services_.HandleMessage(ReadI32(body), ReadI32(body + 4), ReadI32(body + 8));
            if (code == monitor::PipeRequest::SendMessage) {
                uint8_t answer[4];
                WriteI32(answer, result);
                if (!SendAll(fd, answer, 4))
                    break;
            }
        } else {
            break; // the session list and anything else are not this service's
        }
    }
    close(fd);
    --open_;
}

} // namespace kestrova::controld
