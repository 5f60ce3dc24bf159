/*
 * Runs five numbered server diagnostics in order (the DNS servers, the primary domain, internet
 * connectivity, the local services and an SMTP message transfer) and reports their progress as
 * text lines. Each test goes through Test, which sends its heading line, runs the body, then sends
 * the success or failure line and a blank line to the sink and stores the test in the report. The
 * shared cancel flag is read before and after each body, and the report counts as passed only when
 * all five tests were recorded and passed. Two helpers pick the server address and the first
 * administrator address from settings text.
 */
#include "monitor/diagnostics/ServerDiagnostics.h"

#include "monitor/diagnostics/DnsServerList.h"
#include "monitor/diagnostics/NetAddress.h"
#include "monitor/diagnostics/TestMessage.h"
#include "store/settings/ServerSettings.h"
#include "support/Strings.h"

namespace kestrova::monitor {

namespace {

class Run {
public:
    Run(const DiagnosticsInput& input, const DiagnosticsSink& sink, const std::atomic<bool>* cancel)
        : in_(input), sink_(sink), cancel_(cancel) {}

    DiagnosticsReport Go() {
        Test(1, "dns", "Testing DNS Server '" + in_.dnsServers + "'...", [&] {
            return Outcome(
                TestDnsServers(in_.dnsServers, in_.targets.testDomain, in_.dnsTimeout, cancel_).ok,
                "DNS Test Successful.",
                "DNS Test Error.\r\nEither the Internet connection is down or the DNS "
                "server is misconfigured.");
        });
        Test(2, "primary-domain",
             "Testing Primary Domain '" + in_.primaryDomain + "' for MX Record...", [&] {
                 return Outcome(
                     TestDnsServers(in_.dnsServers, in_.primaryDomain, in_.dnsTimeout, cancel_).ok,
                     "Primary Domain Test Successful.",
                     "Primary Domain Test Error.\r\nEither the Internet connection is down or the "
                     "Primary Domain does not have a proper MX record.");
             });
        Test(3, "connectivity", "Testing Internet Connectivity...", [&] {
            return Outcome(TestTcpConnect(in_.targets.testHost, in_.targets.testPort,
                                          in_.connectTimeout, cancel_),
                           "Internet Connectivity Test Successful.",
                           "Internet Connectivity Test Error.\r\nEither the Internet connection is "
                           "down or the destination host is unreachable.");
        });
        Test(4, "services", "Testing Internet Services...", [&] {
            static const char* const names[] = {"SMTP", "POP3", "Control"};
            const uint16_t ports[] = {in_.smtpPort, in_.pop3Port, in_.controlPort};
            std::string failing;
            for (int i = 0; i < 3; ++i) {
                // A service the panel shows stopped fails whatever answers on
                // its port; one shown running must also accept a connection.
                const bool passes = in_.running[i] && TestTcpConnect(in_.serverAddress, ports[i],
                                                                     in_.connectTimeout, cancel_);
                // Each failing service name goes on its own line, so SMTP and Control failing
                // append "\r\nSMTP\r\nControl" to the failure text.
                if (!passes)
                    failing += std::string("\r\n") + names[i];
            }
            return Outcome(failing.empty(), "Internet Services Test Successful.",
                           "Internet Services Test Failed.\r\nThe following services are not "
                           "running: " +
                               failing);
        });
        Test(5, "smtp", "Testing SMTP Message Transfer...", [&] {
            std::string reason;
            bool ok = false;
            // A blank administrator address fails the test without any connection.
            if (in_.adminAddress.empty()) {
                reason = "The primary domain administrator email address is blank.";
            } else {
                TestMessageRequest request;
                request.recipient = in_.adminAddress;
                request.sender = in_.adminAddress;
                request.server = in_.serverAddress;
                request.port = in_.smtpPort;
                request.testName = "SMTP Message Transfer";
                request.replyTimeout = in_.smtpReplyTimeout;
                // The whole dialogue may take twice one reply's time-out: 20 s per reply gives 40
                // s overall.
                request.deadline = in_.smtpReplyTimeout * 2;
                request.cancel = cancel_;
                const auto result = SendTestMessage(request);
                ok = result.ok;
                reason = result.reason;
            }
            return Outcome(ok, "SMTP Message Transfer Test Successful.",
                           "SMTP Message Transfer Test Failed.\r\n" + reason);
        });
        // Fewer than five recorded tests, as after a cancel, can never count as passed. The
        // closing success line goes only to the sink, not into any test.
        report_.allPassed = !Cancelled() && report_.tests.size() == 5;
        for (const auto& test : report_.tests)
            report_.allPassed = report_.allPassed && test.passed;
        if (report_.allPassed)
            Line(nullptr, {"Server Diagnostics Successful.", false});
        report_.cancelled = Cancelled();
        return report_;
    }

private:
    struct Result {
        bool passed;
        DiagnosticsLine line;
    };
    // Success lines carry false and failure lines true in the line's flag.
    static Result Outcome(bool passed, std::string success, std::string failure) {
        return passed ? Result{true, {std::move(success), false}}
                      : Result{false, {std::move(failure), true}};
    }

    bool Cancelled() const { return cancel_ && cancel_->load(); }

    // With a null test the line goes only to the sink, as the blank separator and the closing
    // success line do.
    void Line(DiagnosticsTest* test, DiagnosticsLine line) {
        if (test)
            test->lines.push_back(line);
        if (sink_)
            sink_(line);
    }

    // An already-cancelled run skips the test entirely. The heading line reaches the sink before
    // the body runs, so a cancel during the body leaves a heading with no result there and no test
    // in the report.
    template <class Body> void Test(int number, const char* name, std::string first, Body body) {
        if (Cancelled())
            return;
        DiagnosticsTest test;
        test.number = number;
        test.name = name;
        Line(&test, {std::move(first), false});
        Result result = body();
        if (Cancelled())
            return; // a test cut short by Cancel says nothing about the server
        test.passed = result.passed;
        Line(&test, std::move(result.line));
        Line(nullptr, {"", false});
        report_.tests.push_back(std::move(test));
    }

    const DiagnosticsInput& in_;
    const DiagnosticsSink& sink_;
    const std::atomic<bool>* cancel_;
    DiagnosticsReport report_;
};

} // namespace

DiagnosticsReport RunDiagnostics(const DiagnosticsInput& input, const DiagnosticsSink& sink,
                                 const std::atomic<bool>* cancel) {
    return Run(input, sink, cancel).Go();
}

std::string DiagnosticsServerAddress(const TServerSettings& settings,
                                     const std::string& remoteHost) {
    // A non-blank first ";"-separated entry of BindIP, trimmed, wins when UseBindIP is on; after
    // it comes the remote host, then "localhost".
    if (settings.IsOn(SettingsFlagField{SettingsOffset::UseBindIP})) {
        const std::string first =
            Trim(GetField(settings.TextOf(*FindSettingsField("BindIP")), 0, ';'));
        if (!first.empty())
            return first;
    }
    if (!remoteHost.empty())
        return remoteHost;
    return "localhost";
}

std::string FirstAdminAddress(const std::string& field) {
    // The first ";"-separated entry with surrounding space trimmed, so "A ; B" gives "A".
    return Trim(GetField(field, 0, ';'));
}

} // namespace kestrova::monitor
