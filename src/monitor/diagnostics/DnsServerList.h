#pragma once
// The DNS server list of the settings ("host", "host:port" or
// "[address]:port" entries separated by ";") and the test that asks the
// servers of such a list, in order, for the MX records of a domain.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace kestrova::monitor {

struct DnsServerEntry {
    std::string host; // a name, an IPv4 or an IPv6 address (no brackets)
    uint16_t port = 53;
};

// One entry, trimmed: "host" (port 53), "host:port", "[address]:port" or
// "[address]"; a bare IPv6 address (more than one ":") is an address on
// port 53. A port that is not a number from 1 to 65535 leaves 53.
DnsServerEntry ParseDnsServerEntry(std::string_view entry);

// The non-empty entries of a list, in order.
std::vector<DnsServerEntry> ParseDnsServerList(std::string_view list);

// What asking one server gave.
struct DnsServerTry {
    DnsServerEntry server;
    bool answered = false;
    int rcode = 0;
    int answerCount = 0;
    std::vector<std::string> exchanges; // "preference exchange"
    std::string failure;                // when it did not answer
};

struct DnsServersResult {
    bool ok = false;
    std::vector<DnsServerTry> tries;
};

// Asks each server of `list` in turn for the MX records of `domain`: a
// server that does not answer passes the question to the next one; the
// first answer decides (success with response code 0 and at least one
// answer record, failure otherwise, later servers untried). Fails when the
// list runs out or is empty.
DnsServersResult TestDnsServers(std::string_view list, std::string_view domain,
                                std::chrono::milliseconds timeout,
                                const std::atomic<bool>* cancel = nullptr);

// The query time-out of the settings record's value: 5 s when it is 0.
std::chrono::milliseconds DnsTimeoutFromSettings(int storedSeconds);

} // namespace kestrova::monitor
