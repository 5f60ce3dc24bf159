#pragma once
// The one accept loop of the Control service's listeners (the link, its
// local channel, the metrics endpoint).
//
// It sleeps in poll until a listener has a connection, takes it with
// accept4 (close-on-exec, and non-blocking when asked) and hands it over.
// When the process or the system is out of descriptors (or of buffers),
// accept fails while the listener stays readable: a loop that simply tried
// again would spin a core until something closed. Here the loop instead
// backs off, 10 ms doubling up to 500 ms, leaving the connections queued in
// the kernel until descriptors are free again, and starts at once after the
// next accept that succeeds. A connection that went away before it was
// taken (ECONNABORTED, EAGAIN) is skipped.

#include <chrono>
#include <cstddef>
#include <functional>
#include <netinet/in.h>
#include <string>
#include <sys/socket.h>
#include <vector>

namespace kestrova::controld {

class Acceptor {
public:
    struct Accepted {
        int fd = -1;
        std::size_t listener = 0; // the index Add returned
        sockaddr_storage peer{};
        socklen_t peerLength = 0;
    };
    // Takes an accepted connection; its descriptor is the handler's.
    using Handler = std::function<void(const Accepted&)>;
    // Told once when descriptors run out (with the error's text) and once
    // when accepting works again (empty text).
    using Note = std::function<void(const std::string& text)>;

    static constexpr std::chrono::milliseconds kFirstBackOff{10};
    static constexpr std::chrono::milliseconds kLongestBackOff{500};

    // `acceptFlags`: what accept4 sets on each connection besides
    // SOCK_CLOEXEC (SOCK_NONBLOCK, or 0).
    explicit Acceptor(int acceptFlags = 0) : flags_(acceptFlags) {}

    // A listening socket to accept on (made non-blocking here, so a
    // connection that vanished between poll and accept cannot stall the
    // loop); returns its index.
    std::size_t Add(int listener);
    void SetNote(Note note) { note_ = std::move(note); }

    // Accepts on every listener until poll fails for good; returns only
    // then (or at once without listeners).
    void Run(const Handler& handler);
    // Run on a detached thread of its own, for a listener that lives as
    // long as the process.
    void Start(Handler handler);

private:
    int flags_;
    std::vector<int> listeners_;
    Note note_;
};

} // namespace kestrova::controld
