/*
 * Connects to the Control service within one budget that is counted from the start and shared by
 * both stages. A host that does not parse as a dotted IPv4 address is looked up on a detached
 * thread, which shares a Lookup with the caller through a shared_ptr. The caller waits for it in
 * short steps that check Cancel and run the keep-alive. The TCP connect is non-blocking and is
 * waited on in the same steps. Its result is read from SO_ERROR, and the socket is made blocking
 * again before it is handed over. Every failure after the socket exists closes it before
 * returning.
 */
#include "remote/link/LinkConnect.h"

#include <arpa/inet.h>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <fcntl.h>
#include <memory>
#include <mutex>
#include <netdb.h>
#include <poll.h>
#include <sys/socket.h>
#include <system_error>
#include <thread>
#include <unistd.h>

namespace kestrova::remote {

namespace {

using Clock = std::chrono::steady_clock;

// What the lookup thread and the waiting caller share; the thread keeps it
// alive after a caller that gave up has gone.
struct Lookup {
    // Guards `finished` and `address`; the lookup thread writes both under it and notifies `done`
    // once.
    std::mutex mutex;
    std::condition_variable done;
    bool finished = false;
    std::optional<in_addr> address;
};

// Whole seconds read better: 30000 gives "30 s", 2500 gives "2500 ms".
std::string Seconds(int32_t ms) {
    return ms % 1000 == 0 ? std::to_string(ms / 1000) + " s" : std::to_string(ms) + " ms";
}

// Waits in short steps until `ready` says so, the deadline passes or the
// caller cancels; runs the keep-alive between the steps. `step` waits at
// most the milliseconds it is given and returns true when ready.
enum class Wait { Ready, TimedOut, Cancelled };
template <class Step>
Wait WaitInSteps(Clock::time_point deadline, const ConnectOptions& options, Step step) {
    for (;;) {
        if (options.cancelled && options.cancelled())
            return Wait::Cancelled;
        // Rounding up makes 0.4 ms left into a 1 ms step instead of timing out early.
        const auto left =
            std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now()).count();
        if (left <= 0)
            return Wait::TimedOut;
        // Each step waits at most kConnectStepMs; with 3 ms left it waits 3.
        if (step(static_cast<int>(std::min<long long>(left, kConnectStepMs))))
            return Wait::Ready;
        if (options.keepAlive)
            options.keepAlive();
    }
}

ConnectResult Fail(ConnectOutcome outcome, std::string failure) {
    ConnectResult result;
    result.outcome = outcome;
    result.failure = std::move(failure);
    return result;
}

} // namespace

std::optional<in_addr> LookUpHost(const std::string& host) {
    addrinfo hints{};
    hints.ai_family = AF_INET;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* found = nullptr;
    // A failed lookup or an empty list comes back as nothing, which the caller reports as
    // UnknownHost.
    if (getaddrinfo(host.c_str(), nullptr, &hints, &found) != 0 || !found)
        return std::nullopt;
    // Only the first address counts; with AF_INET hints each ai_addr is a sockaddr_in.
    const in_addr address = reinterpret_cast<const sockaddr_in*>(found->ai_addr)->sin_addr;
    freeaddrinfo(found);
    return address;
}

ConnectResult ConnectToHost(std::string_view host, int port, const ConnectOptions& options) {
    const std::string text(host);
    const auto deadline = Clock::now() + std::chrono::milliseconds(options.budgetMs);
    if (text.empty() || port <= 0 || port > 65535)
        return Fail(ConnectOutcome::Failed, "no host or port to connect to");

    in_addr address{};
    // A dotted address needs no lookup and skips the thread.
    if (inet_pton(AF_INET, text.c_str(), &address) != 1) {
        auto lookup = std::make_shared<Lookup>();
        try {
            // The thread holds copies of the name, the resolver and the shared state, so it may
            // outlive a caller that gave up.
            std::thread([lookup, text, resolve = options.resolve] {
                std::optional<in_addr> found;
                try {
                    // A resolver that throws counts as a name with no address.
                    found = resolve ? resolve(text) : LookUpHost(text);
                } catch (...) {
                    found.reset();
                }
                std::lock_guard guard(lookup->mutex);
                lookup->address = found;
                lookup->finished = true;
                lookup->done.notify_all();
            }).detach();
        } catch (const std::system_error&) {
            // std::thread's constructor throws system_error when no thread can be started.
            return Fail(ConnectOutcome::Failed, "cannot look up " + text + ": no thread for it");
        }
        const Wait waited = WaitInSteps(deadline, options, [&lookup](int ms) {
            std::unique_lock guard(lookup->mutex);
            // The predicate also covers a notify sent before this wait began.
            return lookup->done.wait_for(guard, std::chrono::milliseconds(ms),
                                         [&lookup] { return lookup->finished; });
        });
        if (waited == Wait::Cancelled)
            return Fail(ConnectOutcome::Cancelled, "cancelled while looking up " + text);
        if (waited == Wait::TimedOut)
            return Fail(ConnectOutcome::TimedOut,
                        "looking up " + text + " took longer than " + Seconds(options.budgetMs));
        // The thread wrote the address under the mutex, so it is read under it too.
        std::lock_guard guard(lookup->mutex);
        if (!lookup->address)
            return Fail(ConnectOutcome::UnknownHost, "cannot find the host " + text);
        address = *lookup->address;
    }

    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd < 0)
        return Fail(ConnectOutcome::Failed, std::strerror(errno));
    sockaddr_in target{};
    target.sin_family = AF_INET;
    target.sin_port = htons(static_cast<uint16_t>(port));
    target.sin_addr = address;
    int error = 0;
    // A non-blocking connect normally fails with EINPROGRESS; one that succeeds at once leaves
    // `error` at 0.
    if (::connect(fd, reinterpret_cast<const sockaddr*>(&target), sizeof target) != 0) {
        if (errno != EINPROGRESS) {
            error = errno;
        } else {
            const Wait waited = WaitInSteps(deadline, options, [fd](int ms) {
                pollfd p{fd, POLLOUT, 0};
                // POLLOUT comes both when the connect succeeds and when it fails; the outcome is
                // in SO_ERROR.
                return ::poll(&p, 1, ms) > 0;
            });
            if (waited != Wait::Ready) {
                ::close(fd);
                if (waited == Wait::Cancelled)
                    return Fail(ConnectOutcome::Cancelled, "cancelled while connecting to " + text +
                                                               ":" + std::to_string(port));
                return Fail(ConnectOutcome::TimedOut, "no answer from " + text + ":" +
                                                          std::to_string(port) + " within " +
                                                          Seconds(options.budgetMs));
            }
            socklen_t length = sizeof error;
            if (::getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &length) != 0)
                error = errno;
        }
    }
    // The link's streams expect a blocking socket, as a plain connect leaves it.
    const int flags = ::fcntl(fd, F_GETFL);
    // The flags change only for a connected socket; a failing fcntl leaves its errno as the
    // failure.
    if (error == 0 && (flags < 0 || ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) != 0))
        error = errno;
    if (error != 0) {
        ::close(fd);
        return Fail(ConnectOutcome::Failed, std::strerror(error));
    }
    ConnectResult result;
    result.outcome = ConnectOutcome::Connected;
    result.fd = fd;
    return result;
}

} // namespace kestrova::remote
