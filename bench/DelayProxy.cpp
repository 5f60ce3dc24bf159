/*
 * Accepts connections on a loopback port and relays each to a target loopback port, holding every
 * chunk it reads for a fixed one-way delay before writing it on. Start binds the listener and runs
 * Accept on its own thread. Accept pairs each client with a fresh connection to the target and
 * wraps both in a Pair. A Pair runs one Direction per way, and each Direction has a reader and a
 * writer thread that share a mutex-guarded queue. Stop ends accepting first, then destroys the
 * pairs, whose destructors shut the sockets and join the threads.
 */
#include "DelayProxy.h"

#include <arpa/inet.h>
#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

namespace kestrova::bench {

namespace {

using Clock = std::chrono::steady_clock;

// Big enough that a 20 KiB frame crosses in one or two chunks, as it would
// on a real network where the delay is per packet, not per byte.
constexpr std::size_t kChunkSize = 64 * 1024;

// Turns off Nagle coalescing so small chunks leave at once and add no latency beyond the
// configured delay; the setsockopt result is ignored.
void NoDelay(int fd) {
    const int on = 1;
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
}

// Loops over partial sends; MSG_NOSIGNAL turns a closed peer into an error return instead of
// SIGPIPE, and both an error and a zero send give false.
bool SendAll(int fd, const char* data, std::size_t size) {
    while (size > 0) {
        const ssize_t sent = ::send(fd, data, size, MSG_NOSIGNAL);
        if (sent < 0 && errno == EINTR)
            continue;
        if (sent <= 0)
            return false;
        data += sent;
        size -= static_cast<std::size_t>(sent);
    }
    return true;
}

// Returns the connected descriptor, or -1 after closing the socket when connect fails.
int ConnectLoopback(int port) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return -1;
    sockaddr_in target{};
    target.sin_family = AF_INET;
    target.sin_port = htons(static_cast<uint16_t>(port));
    target.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(fd, reinterpret_cast<const sockaddr*>(&target), sizeof target) != 0) {
        ::close(fd);
        return -1;
    }
    NoDelay(fd);
    return fd;
}

// One direction of a connection: a reader that stamps each chunk with the
// time it may leave, and a writer that sends the chunks in order once due.
class Direction {
public:
    // reader_ and writer_ are declared last, so the mutex, queue and flag the threads use already
    // exist when they start.
    Direction(int from, int to, std::chrono::microseconds delay)
        : from_(from), to_(to), delay_(delay) {
        reader_ = std::thread([this] { Read(); });
        writer_ = std::thread([this] { Write(); });
    }
    ~Direction() { Join(); }

    // Wakes only the writer; a reader blocked in recv returns only once its socket is shut down.
    void Stop() {
        std::lock_guard guard(mutex_);
        stopping_ = true;
        ready_.notify_all();
    }
    void Join() {
        if (reader_.joinable())
            reader_.join();
        if (writer_.joinable())
            writer_.join();
    }

private:
    struct Chunk {
        Clock::time_point due;
        std::string bytes; // empty: the sender closed its side
    };

    // Each recv result becomes one chunk due at now plus the delay: with 10 ms, bytes read at t
    // leave at t + 10 ms. End of stream or an error queues an empty chunk, and the reader exits.
    void Read() {
        std::string buffer(kChunkSize, '\0');
        for (;;) {
            const ssize_t got = ::recv(from_, buffer.data(), buffer.size(), 0);
            if (got < 0 && errno == EINTR)
                continue;
            std::lock_guard guard(mutex_);
            queue_.push_back(
                {Clock::now() + delay_,
                 got > 0 ? buffer.substr(0, static_cast<std::size_t>(got)) : std::string()});
            ready_.notify_all();
            if (got <= 0)
                return;
        }
    }

    void Write() {
        std::unique_lock lock(mutex_);
        for (;;) {
            ready_.wait(lock, [this] { return stopping_ || !queue_.empty(); });
            if (stopping_)
                return;
            const Clock::time_point due = queue_.front().due;
            // Returns true only if stopped during the wait. Due times rise in queue order because
            // the delay is fixed, so waiting on the front is enough.
            if (ready_.wait_until(lock, due, [this] { return stopping_; }))
                return;
            Chunk chunk = std::move(queue_.front());
            queue_.pop_front();
            // Unlocked while sending so the reader can keep queuing.
            lock.unlock();
            if (chunk.bytes.empty()) {
                // The end travels with the same delay as the bytes before it.
                ::shutdown(to_, SHUT_WR);
                return;
            }
            if (!SendAll(to_, chunk.bytes.data(), chunk.bytes.size())) {
                // The receiver is gone: the sender learns it as it would
                // from a broken network path.
                ::shutdown(from_, SHUT_RDWR);
                return;
            }
            lock.lock();
        }
    }

    int from_;
    int to_;
    std::chrono::microseconds delay_;
    std::mutex mutex_;
    std::condition_variable ready_;
    std::deque<Chunk> queue_;
    bool stopping_ = false;
    std::thread reader_;
    std::thread writer_;
};

} // namespace

class DelayProxy::Pair {
public:
    Pair(int client, int server, std::chrono::microseconds delay)
        : client_(client), server_(server), up_(client, server, delay),
          down_(server, client, delay) {}
    // Shutdown before Join unblocks both readers, and Stop wakes writers still waiting on a due
    // time. The descriptors close only after all four threads have joined.
    ~Pair() {
        ::shutdown(client_, SHUT_RDWR);
        ::shutdown(server_, SHUT_RDWR);
        up_.Stop();
        down_.Stop();
        up_.Join();
        down_.Join();
        ::close(client_);
        ::close(server_);
    }

private:
    int client_;
    int server_;
    Direction up_;
    Direction down_;
};

DelayProxy::DelayProxy() = default;

DelayProxy::~DelayProxy() {
    Stop();
}

// Stop first makes a second Start a restart. Port 0 lets the system choose, and getsockname reads
// the chosen port back.
bool DelayProxy::Start(int targetPort, std::chrono::microseconds oneWayDelay) {
    Stop();
    targetPort_ = targetPort;
    delay_ = oneWayDelay;
    stopping_ = false;
    listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in local{};
    local.sin_family = AF_INET;
    local.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof local;
    if (listener_ < 0 ||
        ::bind(listener_, reinterpret_cast<const sockaddr*>(&local), sizeof local) != 0 ||
        ::listen(listener_, 16) != 0 ||
        ::getsockname(listener_, reinterpret_cast<sockaddr*>(&local), &length) != 0) {
        error_ = std::string("cannot listen on loopback: ") + std::strerror(errno);
        if (listener_ >= 0)
            ::close(listener_);
        listener_ = -1;
        return false;
    }
    port_ = ntohs(local.sin_port);
    acceptor_ = std::thread([this] { Accept(); });
    return true;
}

void DelayProxy::Accept() {
    for (;;) {
        // The listener shutdown in Stop makes accept4 fail, which ends this loop.
        const int client = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
        if (client < 0) {
            if (errno == EINTR || errno == ECONNABORTED)
                continue;
            return;
        }
        if (stopping_) {
            ::close(client);
            return;
        }
        NoDelay(client);
        const int server = ConnectLoopback(targetPort_);
        // An unreachable target drops only this client; accepting goes on.
        if (server < 0) {
            ::close(client);
            continue;
        }
        // Counts only connections that were paired with the target.
        ++connections_;
        std::lock_guard guard(mutex_);
        pairs_.push_back(std::make_unique<Pair>(client, server, delay_));
    }
}

// A listener of -1 means not running, so repeated calls and the destructor's call do nothing. The
// acceptor is joined before the pairs are cleared, so no Pair can be added afterwards.
void DelayProxy::Stop() {
    if (listener_ < 0)
        return;
    stopping_ = true;
    ::shutdown(listener_, SHUT_RDWR);
    if (acceptor_.joinable())
        acceptor_.join();
    ::close(listener_);
    listener_ = -1;
    std::lock_guard guard(mutex_);
    pairs_.clear();
}

} // namespace kestrova::bench
