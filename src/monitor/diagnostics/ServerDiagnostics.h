#pragma once
// The five server diagnostics tests, in order, each run whatever the ones
// before it gave: the DNS servers, the primary domain's MX record, internet
// connectivity, the services, an SMTP message transfer. Each line is handed
// to the sink as soon as it is known, so a window or a terminal shows the
// run as it goes; the lines and their texts are the log the console shows.

#include "monitor/diagnostics/DiagnosticsSettings.h"

#include <array>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace kestrova {
class TServerSettings;
} // namespace kestrova

namespace kestrova::monitor {

struct DiagnosticsLine {
    std::string text; // may hold "\r\n" between its lines
    bool error = false;
};

struct DiagnosticsInput {
    std::string dnsServers; // the saved list of the settings
    std::chrono::milliseconds dnsTimeout{std::chrono::seconds(5)};
    std::string primaryDomain;
    std::string adminAddress; // the primary domain's, first address, trimmed
    std::string serverAddress;
    uint16_t smtpPort = 25;
    uint16_t pop3Port = 110;
    uint16_t controlPort = 32000;
    // SMTP, POP3 and Control as the service panel shows them.
    std::array<bool, 3> running{};
    DiagnosticsSettings targets;
    std::chrono::milliseconds connectTimeout{std::chrono::seconds(20)};
    std::chrono::milliseconds smtpReplyTimeout{std::chrono::seconds(60)};
};

struct DiagnosticsTest {
    int number = 0;
    std::string name; // dns, primary-domain, connectivity, services, smtp
    bool passed = false;
    std::vector<DiagnosticsLine> lines;
};

struct DiagnosticsReport {
    std::vector<DiagnosticsTest> tests;
    bool allPassed = false;
    bool cancelled = false;
};

using DiagnosticsSink = std::function<void(const DiagnosticsLine&)>;

// Runs the five tests. An empty line follows every test; "Server Diagnostics
// Successful." ends a run where all five passed. A cancel stops between
// (and inside) tests; the report then holds the tests that ran.
DiagnosticsReport RunDiagnostics(const DiagnosticsInput& input, const DiagnosticsSink& sink,
                                 const std::atomic<bool>* cancel = nullptr);

// The address tests 4 and 5 connect to: the first "Bind to IP" address when
// the services are bound to one, else the remote installation's host, else
// "localhost".
std::string DiagnosticsServerAddress(const TServerSettings& settings,
                                     const std::string& remoteHost);

// The first address of an administrator e-mail field, trimmed.
std::string FirstAdminAddress(const std::string& field);

} // namespace kestrova::monitor
