#include "console/diagnostics/DnsQueryTest.h"

#include "monitor/diagnostics/DnsServerList.h"
#include "support/Notifier.h"

#include <QApplication>
#include <QCursor>

namespace kestrova {

bool TestDNSButtonClick(Notifier& notifier, const std::string& servers,
                        std::chrono::milliseconds timeout, const std::string& domain) {
    QApplication::setOverrideCursor(QCursor(Qt::WaitCursor));
    bool ok = false;
    try {
        ok = monitor::TestDnsServers(servers, domain, timeout).ok;
    } catch (...) {
        ok = false;
    }
    QApplication::restoreOverrideCursor();
    if (ok)
        notifier.Message(NoticeKind::Information, "DNS query test successful.");
    else
        notifier.Message(NoticeKind::Error,
                         "DNS query test failed. You should change the DNS server and test again "
                         "until the test is successful.");
    return ok;
}

} // namespace kestrova
