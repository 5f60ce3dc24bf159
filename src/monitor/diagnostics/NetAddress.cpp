/*
 * Turns host text into a socket address and supplies the waiting and connecting helpers that the
 * DNS and SMTP diagnostics use. ResolveHost tries IPv4 and IPv6 literals before a name lookup.
 * ConnectTcp resolves the host, starts a non-blocking connect and waits for it with WaitReady;
 * TestTcpConnect only checks that ConnectTcp gives a socket and closes it. WaitReady polls in
 * slices, so both a deadline and a cancel flag can end a wait.
 */
#include "monitor/diagnostics/NetAddress.h"

#include <algorithm>
#include <arpa/inet.h>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <poll.h>
#include <unistd.h>

namespace kestrova::monitor {

// An address of any other family gives an empty string, because the buffer starts zeroed.
std::string NetAddress::Text() const {
    char text[INET6_ADDRSTRLEN] = {};
    if (family() == AF_INET)
        inet_ntop(AF_INET, &reinterpret_cast<const sockaddr_in*>(&storage)->sin_addr, text,
                  sizeof text);
    else if (family() == AF_INET6)
        inet_ntop(AF_INET6, &reinterpret_cast<const sockaddr_in6*>(&storage)->sin6_addr, text,
                  sizeof text);
    return text;
}

std::optional<NetAddress> ResolveHost(std::string_view hostText, uint16_t port) {
    std::string host(hostText);
    // Brackets are stripped only when both are present, so "[::1]" becomes "::1" while "[::1"
    // stays as it is and fails as a literal.
    if (host.size() >= 2 && host.front() == '[' && host.back() == ']')
        host = host.substr(1, host.size() - 2);
    // An embedded NUL would cut c_str() short, so such text is refused instead of resolving only
    // its prefix.
    if (host.empty() || host.find('\0') != std::string::npos)
        return std::nullopt;
    NetAddress address;
    sockaddr_in v4{};
    if (inet_pton(AF_INET, host.c_str(), &v4.sin_addr) == 1) {
        v4.sin_family = AF_INET;
        v4.sin_port = htons(port);
        std::memcpy(&address.storage, &v4, sizeof v4);
        address.length = sizeof v4;
        return address;
    }
    sockaddr_in6 v6{};
    if (inet_pton(AF_INET6, host.c_str(), &v6.sin6_addr) == 1) {
        v6.sin6_family = AF_INET6;
        v6.sin6_port = htons(port);
        std::memcpy(&address.storage, &v6, sizeof v6);
        address.length = sizeof v6;
        return address;
    }
    // Asking for one socket type keeps each address from coming back once per type; the port is
    // set afterwards, not through the lookup.
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* found = nullptr;
    if (getaddrinfo(host.c_str(), nullptr, &hints, &found) != 0 || !found)
        return std::nullopt;
    // The first IPv4 result is taken; the IPv6 search runs only when there is none.
    const addrinfo* pick = nullptr;
    for (const addrinfo* a = found; a; a = a->ai_next)
        if (a->ai_family == AF_INET) {
            pick = a;
            break;
        }
    if (!pick)
        for (const addrinfo* a = found; a; a = a->ai_next)
            if (a->ai_family == AF_INET6) {
                pick = a;
                break;
            }
    std::optional<NetAddress> result;
    // The result is copied only when it fits the storage; freeaddrinfo runs on both paths, so the
    // list is released either way.
    if (pick && pick->ai_addrlen <= sizeof address.storage) {
        std::memcpy(&address.storage, pick->ai_addr, pick->ai_addrlen);
        address.length = pick->ai_addrlen;
        if (pick->ai_family == AF_INET)
            reinterpret_cast<sockaddr_in*>(&address.storage)->sin_port = htons(port);
        else
            reinterpret_cast<sockaddr_in6*>(&address.storage)->sin6_port = htons(port);
        result = address;
    }
    freeaddrinfo(found);
    return result;
}

bool WaitReady(int fd, short events, std::chrono::steady_clock::time_point until,
               const std::atomic<bool>* cancel) {
    using namespace std::chrono;
    while (true) {
        if (cancel && cancel->load())
            return false;
        const auto now = steady_clock::now();
        if (now >= until)
            return false;
        // Adds 1 ms so that a fraction of a millisecond left still polls, e.g. 0.4 ms left gives 0
        // + 1 = 1 ms. Each slice is capped at 200 ms so a cancel is seen between slices.
        const auto left = duration_cast<milliseconds>(until - now).count() + 1;
        pollfd p{fd, events, 0};
        const int r = poll(&p, 1, static_cast<int>(std::min<long long>(left, 200)));
        // poll also counts an error or hang-up on the descriptor as ready; the caller's following
        // send, recv or SO_ERROR read shows it.
        if (r > 0)
            return true;
        // An interrupted poll or a slice that ran out loops to recheck the cancel flag and the
        // deadline.
        if (r < 0 && errno != EINTR)
            return false;
    }
}

int ConnectTcp(std::string_view host, uint16_t port, std::chrono::milliseconds deadline,
               const std::atomic<bool>* cancel) {
    const auto until = std::chrono::steady_clock::now() + deadline;
    const auto address = ResolveHost(host, port);
    if (!address)
        return -1;
    const int fd = socket(address->family(), SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return -1;
    // A connect that completes at once returns the socket without waiting.
    if (connect(fd, address->get(), address->length) == 0)
        return fd;
    if (errno != EINPROGRESS || !WaitReady(fd, POLLOUT, until, cancel)) {
        close(fd);
        return -1;
    }
    int error = 0;
    socklen_t size = sizeof error;
    // Writability only says the connect finished; SO_ERROR tells whether it succeeded, e.g. a
    // refused connection closes the socket and gives -1.
    if (getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &size) != 0 || error != 0) {
        close(fd);
        return -1;
    }
    return fd;
}

bool TestTcpConnect(std::string_view host, uint16_t port, std::chrono::milliseconds deadline,
                    const std::atomic<bool>* cancel) {
    const int fd = ConnectTcp(host, port, deadline, cancel);
    if (fd < 0)
        return false;
    close(fd);
    return true;
}

} // namespace kestrova::monitor
