#pragma once
// Where a diagnostics test connects to: a host text made into a socket
// address, and a TCP connection attempt with a deadline.
//
// A host that is a valid IPv4 literal is that address; an IPv6 literal
// (with or without brackets) is that address; anything else is looked up
// as a name (IPv4 answers first), so names such as "mx1" or "server1" work.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <sys/socket.h>

namespace kestrova::monitor {

struct NetAddress {
    sockaddr_storage storage{};
    socklen_t length = 0;
    int family() const { return storage.ss_family; }
    const sockaddr* get() const { return reinterpret_cast<const sockaddr*>(&storage); }
    // The address as text, without the port.
    std::string Text() const;
};

// Nothing for an empty host or a name that does not resolve.
std::optional<NetAddress> ResolveHost(std::string_view host, uint16_t port);

// Connects a TCP socket to `host`:`port` and closes it at once. False for an
// empty host, a name that does not resolve, a refused connection or no
// connection before `deadline`, or when `cancel` is set while waiting.
bool TestTcpConnect(std::string_view host, uint16_t port,
                    std::chrono::milliseconds deadline = std::chrono::seconds(20),
                    const std::atomic<bool>* cancel = nullptr);

// A connected, non-blocking TCP socket, or -1 (same rules as above).
int ConnectTcp(std::string_view host, uint16_t port, std::chrono::milliseconds deadline,
               const std::atomic<bool>* cancel);

// Waits until `fd` is ready for `events` (poll flags), `until` passes or
// `cancel` is set; true when it is ready. The wait is sliced so that a
// cancel is seen within a fifth of a second.
bool WaitReady(int fd, short events, std::chrono::steady_clock::time_point until,
               const std::atomic<bool>* cancel);

} // namespace kestrova::monitor
