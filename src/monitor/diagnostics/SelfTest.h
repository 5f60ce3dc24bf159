#pragma once
// The outside-in self-test: whether the world can deliver mail to this
// server. For every local domain its MX records and whether each exchange
// resolves, SPF and DMARC records present and plausible; for the server's
// address its reverse name and whether that name leads back (forward-
// confirmed reverse DNS), whether the SMTP port offers STARTTLS and the
// certificate it shows, and whether the address is on a DNS block list.
// Each check is one line: what it found, what was expected and why it
// matters.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <ctime>
#include <functional>
#include <string>
#include <vector>

namespace kestrova::monitor {

enum class SelfTestVerdict { Pass, Warning, Failure };

struct SelfTestCheck {
    std::string name;    // mx, mx-host, fcrdns, spf, dmarc, starttls, dnsbl
    std::string subject; // the domain, host, address or list checked
    SelfTestVerdict verdict = SelfTestVerdict::Pass;
    std::string found;
    std::string expected;
    std::string why;
    // "[PASS] MX example.test: found ...; expected ...; ..."
    std::string Line() const;
};

struct SelfTestInput {
    std::vector<std::string> domains; // the primary domain first
    std::string dnsServers;
    std::chrono::milliseconds dnsTimeout{std::chrono::seconds(5)};
    std::string serverAddress; // a name or an address
    uint16_t smtpPort = 25;
    std::string blockLists; // ";"-separated zones
    std::chrono::milliseconds replyTimeout{std::chrono::seconds(20)};
    std::time_t now = 0; // 0: the current time
};

struct SelfTestReport {
    std::vector<SelfTestCheck> checks;
    bool cancelled = false;
    // No check failed (warnings allowed).
    bool Passed() const;
};

using SelfTestSink = std::function<void(const SelfTestCheck&)>;

// A certificate that expires within this many days is a warning.
constexpr int kCertificateWarningDays = 21;

SelfTestReport RunSelfTest(const SelfTestInput& input, const SelfTestSink& sink,
                           const std::atomic<bool>* cancel = nullptr);

const char* VerdictText(SelfTestVerdict verdict); // "pass", "warning", "failure"

} // namespace kestrova::monitor
