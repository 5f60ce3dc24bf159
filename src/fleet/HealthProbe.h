#pragma once
// The overview of many servers: every server of a list asked at once, each
// over its own link on its own thread with its own deadline, so a dead or
// stalling server costs its own row and never the others' time.
//
// What one look at a server gathers: whether it was reached (and why not),
// the four services' states and running times (4115, 4116), the SMTP
// service's message counters, the outgoing queue, the mail disk, the
// Control service's failed log-ins and its certificate's expiry (4155), the
// self-test's last verdict (its file, read with 4117 in the same round trip)
// and the newest entry of its change history (4140).

#include "fleet/ServerList.h"
#include "fleet/ServerSession.h"
#include "monitor/diagnostics/SelfTestVerdict.h"

#include <array>
#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace kestrova::fleet {

// SMTP, POP3, Control, instant messaging: the service table's order.
inline constexpr int kServiceCount = 4;

struct MessageCounts {
    uint64_t sent = 0;
    uint64_t received = 0;
    uint64_t failed = 0;
    double since = 0; // the SMTP service's start (date-time value); the counts run from it
};

struct HealthReport {
    ServerEntry entry;
    Reach reach = Reach::NoAnswer;
    std::string why; // when not reached
    std::chrono::milliseconds took{0};
    std::array<bool, kServiceCount> running{};
    std::array<double, kServiceCount> started{}; // date-time values; 0: not running
    MessageCounts messages;                      // as the server counts them now
    std::optional<MessageCounts> sinceLastLook;  // the difference to the last look
    std::optional<int64_t> queueMessages;
    std::optional<int64_t> queueBytes;
    std::optional<int64_t> diskFree;
    std::optional<int64_t> diskSize;
    std::optional<uint64_t> loginFailures;
    std::optional<int64_t> certificateExpiry; // Unix seconds
    bool healthKnown = false;                 // the server answered 4155
    // The self-test's last verdict; nothing when it never ran (or its file
    // could not be read: selfTestRead is false then).
    std::optional<monitor::SelfTestVerdictRecord> selfTest;
    bool selfTestRead = false;
    std::optional<int64_t> lastChangeTime;    // Unix seconds
    std::string lastChangeBy;
    std::string lastChangeWhat;

    // "ok" (reached, every service running), "degraded" (reached, a service
    // down, or the certificate expires within 14 days), or the reach's name.
    std::string State(int64_t now) const;
};

struct ProbeOptions {
    std::string programDir = ".";
    int timeoutMs = 5000; // per server, for every step
    std::function<std::string(const ServerEntry&)> password;
};

// Looks at every server at once; the reports keep the entries' order.
std::vector<HealthReport> ProbeServers(const std::vector<ServerEntry>& servers,
                                       const ProbeOptions& options);
// One server, on the calling thread.
HealthReport ProbeServer(const ServerEntry& server, const ProbeOptions& options);

// The counters of the last look at each server, kept beside the server list
// ("<list>.seen", 0600), so "since the last look" spans runs of the tool.
class LastLook {
public:
    explicit LastLook(std::string path) : path_(std::move(path)) {}
    // Fills each reached report's sinceLastLook from the file and, when
    // `record`, records the reports' counts in it (a look nobody sees, such
    // as the console's while its overview is hidden, leaves the last look
    // where the administrator left it). A server whose SMTP service
    // restarted since counts from its start.
    [[nodiscard]] Status Apply(std::vector<HealthReport>& reports, bool record = true) const;

private:
    std::string path_;
};

} // namespace kestrova::fleet
