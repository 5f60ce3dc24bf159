#pragma once
// The client's way to the Control service: the host's name looked up and a
// TCP connection made, within a budget and open to Cancel at every moment.
//
// A blocking connect to a host that drops SYNs waits for the kernel's
// retries, about two minutes, and a blocking name lookup cannot be stopped
// at all. Here the lookup runs on a helper thread of its own: when the
// caller gives up (Cancel, or the budget spent) the thread is left to finish
// by itself and its answer is dropped; it holds no descriptor, only the
// address it may find. The connect is non-blocking and waited on in steps
// of a few milliseconds; between the steps the caller's keep-alive runs (the
// console keeps its window alive there, and its Cancel button sets the flag
// that is asked next).

#include <cstdint>
#include <functional>
#include <netinet/in.h>
#include <optional>
#include <string>
#include <string_view>

namespace kestrova::remote {

// The longest a connect may take, name lookup included: 30 s, or the
// installation's link time-out when that is shorter.
inline constexpr int32_t kConnectBudgetMs = 30000;
inline int32_t ConnectBudgetMs(int32_t linkTimeoutMs) {
    return linkTimeoutMs > 0 && linkTimeoutMs < kConnectBudgetMs ? linkTimeoutMs : kConnectBudgetMs;
}

// How often the wait looks at the Cancel flag and runs the keep-alive.
inline constexpr int kConnectStepMs = 5;

// A name lookup: the host's first IPv4 address, or nothing when it has none.
using HostResolver = std::function<std::optional<in_addr>(const std::string& host)>;
// The system's lookup (getaddrinfo, IPv4).
std::optional<in_addr> LookUpHost(const std::string& host);

struct ConnectOptions {
    int32_t budgetMs = kConnectBudgetMs;
    // Asked every few milliseconds; true ends the attempt.
    std::function<bool()> cancelled;
    // Runs every few milliseconds while the attempt waits.
    std::function<void()> keepAlive;
    // The lookup of a host that is not a dotted IPv4 address; LookUpHost
    // when empty.
    HostResolver resolve;
};

enum class ConnectOutcome {
    Connected,
    UnknownHost, // the name has no IPv4 address
    Failed,      // refused, unreachable, or no socket
    TimedOut,    // the budget was spent (looking up or connecting)
    Cancelled,
};

struct ConnectResult {
    ConnectOutcome outcome = ConnectOutcome::Failed;
    // When connected: a blocking, close-on-exec TCP socket, the caller's to
    // close. -1 otherwise (nothing is left open).
    int fd = -1;
    // What went wrong, for the administrator.
    std::string failure;
};

// Connects to `host` (a dotted IPv4 address, or a name looked up first) on
// `port`.
[[nodiscard]] ConnectResult ConnectToHost(std::string_view host, int port,
                                          const ConnectOptions& options);

} // namespace kestrova::remote
