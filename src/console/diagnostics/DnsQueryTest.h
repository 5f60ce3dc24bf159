#pragma once
// The "DNS Query Test" button next to the DNS server field: asks the servers
// being edited for the MX records of the diagnostics test domain and says
// whether that worked.

#include <chrono>
#include <string>

namespace kestrova {

class Notifier;

// Shows the hourglass while the servers are asked, then "DNS query test
// successful." or the failure message; true on success.
bool TestDNSButtonClick(Notifier& notifier, const std::string& servers,
                        std::chrono::milliseconds timeout, const std::string& domain);

} // namespace kestrova
