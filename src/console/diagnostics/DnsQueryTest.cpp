/*
 * Runs the DNS server test behind a wait cursor and reports through the notifier: success as one
 * information message, failure as an error listing each server tried.
 */
#include "console/diagnostics/DnsQueryTest.h"

#include "monitor/diagnostics/DnsServerList.h"
#include "support/Notifier.h"

#include <QApplication>
#include <QCursor>

namespace kestrova {

bool TestDNSButtonClick(Notifier& notifier, const std::string& servers,
                        std::chrono::milliseconds timeout, const std::string& domain) {
    QApplication::setOverrideCursor(QCursor(Qt::WaitCursor));
    monitor::DnsServersResult result;
    // Any exception from the test counts as a failure, and the cursor is restored in both cases
    // before anything is reported.
    try {
        result = monitor::TestDnsServers(servers, domain, timeout);
    } catch (...) {
        result.ok = false;
    }
    QApplication::restoreOverrideCursor();
    if (result.ok) {
        notifier.Message(NoticeKind::Information, "DNS query test successful.");
        return true;
    }
    // Below the fixed text: each server asked, and what it gave, so the
    // administrator knows which entry to change.
    std::string asked;
    for (const monitor::DnsServerTry& t : result.tries) {
        // A host containing a colon is bracketed as IPv6, so ::1 on port 53 prints as [::1]:53.
        const bool v6 = t.server.host.find(':') != std::string::npos;
        asked += "\n" + (v6 ? "[" + t.server.host + "]" : t.server.host) + ":" +
                 std::to_string(t.server.port) + ": ";
        if (!t.answered)
            asked += t.failure.empty() ? std::string("no answer") : t.failure;
        else if (t.rcode != 0)
            asked += "answered with response code " + std::to_string(t.rcode);
        else
            asked += "answered without an MX record for " + domain;
    }
    // With no tries at all, the note that no server is set replaces the empty list.
    if (result.tries.empty())
        asked = "\nNo DNS server is set.";
    notifier.Message(NoticeKind::Error,
                     "DNS query test failed. You should change the DNS server and test again "
                     "until the test is successful.\n" +
                         asked);
    return false;
}

} // namespace kestrova
