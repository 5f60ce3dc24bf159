/*
 * Accepts connections on several listening sockets from one loop. Add makes each listener
 * non-blocking and returns its index, Run polls them all and passes each accepted socket with its
 * listener index and peer address to the handler, and Start runs that loop on a detached thread.
 * When accept fails for lack of resources, or for a reason that is not transient, the loop sleeps
 * for a back-off that doubles up to a limit. note_ reports the first such failure and later the
 * recovery.
 */
#include "controld/Acceptor.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <thread>
#include <unistd.h>

namespace kestrova::controld {

namespace {

// Exhaustion leaves the connection pending, so poll would report it again at once; the caller
// backs off instead of spinning.
bool OutOfResources(int error) {
    return error == EMFILE || error == ENFILE || error == ENOBUFS || error == ENOMEM;
}

// The connection went away, or another thread took it, between poll and
// accept; or the call was interrupted: nothing is wrong with the listener.
bool Transient(int error) {
    return error == EINTR || error == EAGAIN || error == EWOULDBLOCK || error == ECONNABORTED ||
           error == EPROTO || error == EPERM;
}

} // namespace

std::size_t Acceptor::Add(int listener) {
    const int flags = ::fcntl(listener, F_GETFL);
    // Non-blocking, so an accept whose connection vanished after poll returns EAGAIN instead of
    // stalling every listener. Run copies listeners_ once, so Add must come before it.
    if (flags >= 0)
        (void)::fcntl(listener, F_SETFL, flags | O_NONBLOCK);
    listeners_.push_back(listener);
    return listeners_.size() - 1;
}

void Acceptor::Run(const Handler& handler) {
    if (listeners_.empty())
        return;
    std::vector<pollfd> waiting;
    for (const int listener : listeners_)
        waiting.push_back(pollfd{listener, POLLIN, 0});
    std::chrono::milliseconds backOff{0};
    for (;;) {
        if (backOff.count() > 0)
            std::this_thread::sleep_for(backOff);
        // A timeout of -1 waits indefinitely; any error other than EINTR ends the loop.
        if (::poll(waiting.data(), waiting.size(), -1) < 0) {
            if (errno == EINTR)
                continue;
            return;
        }
        bool exhausted = false;
        for (std::size_t i = 0; i < waiting.size(); ++i) {
            if (waiting[i].revents & POLLNVAL) {
                // Closed under the loop: poll ignores it from now on.
                waiting[i].fd = -1;
                continue;
            }
            if (!(waiting[i].revents & (POLLIN | POLLERR | POLLHUP)))
                continue;
            Accepted accepted;
            accepted.listener = i;
            // accept4 writes the real address length back, so it is reset before every call.
            accepted.peerLength = sizeof accepted.peer;
            accepted.fd = ::accept4(waiting[i].fd, reinterpret_cast<sockaddr*>(&accepted.peer),
                                    &accepted.peerLength, SOCK_CLOEXEC | flags_);
            if (accepted.fd < 0) {
                const int error = errno;
                if (OutOfResources(error)) {
                    exhausted = true;
                    if (backOff.count() == 0 && note_)
                        note_(std::string("cannot accept connections: ") + std::strerror(error) +
                              "; waiting for descriptors");
                } else if (!Transient(error)) {
                    // A listener that fails otherwise (closed, not
                    // listening) is no reason to spin either.
                    exhausted = true;
                }
                continue;
            }
            // An empty note tells that accepting works again after a back-off.
            if (backOff.count() > 0 && note_)
                note_({});
            backOff = std::chrono::milliseconds(0);
            handler(accepted);
        }
        if (std::all_of(waiting.begin(), waiting.end(),
                        [](const pollfd& entry) { return entry.fd < 0; }))
            return;
        if (exhausted)
            backOff = backOff.count() == 0 ? kFirstBackOff : std::min(backOff * 2, kLongestBackOff);
    }
}

void Acceptor::Start(Handler handler) {
    // The thread is detached and uses this, so the Acceptor must outlive the loop, which ends only
    // when poll fails or every listener is closed.
    std::thread([this, handler = std::move(handler)] { Run(handler); }).detach();
}

} // namespace kestrova::controld
