/*
 * Parses the settings' DNS server list into host and port entries and runs the MX test over them.
 * ParseDnsServerList splits on ";" and keeps only the entries whose host is not empty.
 * TestDnsServers tries those entries in order, each with a fresh TDnsQuery that shares the
 * caller's time-out and cancel flag, and it stops at the first server that answers.
 */
#include "monitor/diagnostics/DnsServerList.h"

#include "monitor/diagnostics/DnsQuery.h"
#include "support/Strings.h"

#include <algorithm>

namespace kestrova::monitor {

namespace {

// Text that does not parse, or a number outside 1..65535, gives 53: "5353" gives 5353, while "0"
// and "70000" give 53.
uint16_t PortOr53(std::string_view text) {
    const auto port = ParseInt(text);
    if (!port || *port < 1 || *port > 65535)
        return 53;
    return static_cast<uint16_t>(*port);
}

} // namespace

DnsServerEntry ParseDnsServerEntry(std::string_view text) {
    const std::string entry = Trim(text);
    DnsServerEntry result;
    // The host is what lies between '[' and the first ']'. Only a following ":port" is read, so
    // "[::1]:5353" gives ::1 on 5353 and "[::1]x" gives ::1 on 53. Without a ']' the colon rules
    // below apply.
    if (!entry.empty() && entry.front() == '[') {
        const auto close = entry.find(']');
        if (close != std::string::npos) {
            result.host = Trim(entry.substr(1, close - 1));
            const std::string rest = Trim(entry.substr(close + 1));
            if (!rest.empty() && rest.front() == ':')
                result.port = PortOr53(rest.substr(1));
            return result;
        }
    }
    const auto colon = entry.find(':');
    // Only exactly one colon splits host and port; no colon or two or more keep the whole text as
    // the host, so "::1" is an address on 53.
    if (colon == std::string::npos || entry.find(':', colon + 1) != std::string::npos) {
        result.host = entry; // a name, an IPv4 address, or a bare IPv6 address
        return result;
    }
    result.host = Trim(entry.substr(0, colon));
    result.port = PortOr53(entry.substr(colon + 1));
    return result;
}

std::vector<DnsServerEntry> ParseDnsServerList(std::string_view list) {
    std::vector<DnsServerEntry> entries;
    for (const auto& item : SplitList(list, ';'))
        if (auto entry = ParseDnsServerEntry(item); !entry.host.empty())
            entries.push_back(std::move(entry));
    return entries;
}

DnsServersResult TestDnsServers(std::string_view list, std::string_view domain,
                                std::chrono::milliseconds timeout,
                                const std::atomic<bool>* cancel) {
    DnsServersResult result;
    for (const auto& server : ParseDnsServerList(list)) {
        // Checked before each server; a cancel leaves ok false with only the tries made so far.
        if (cancel && cancel->load())
            break;
        TDnsQuery query;
        query.SetTimeout(timeout);
        query.SetCancel(cancel);
        query.SetServerName(server.host);
        query.SetPort(server.port);
        DnsServerTry attempt;
        attempt.server = server;
        // No answer, a time-out or a malformed answer records the reason and passes the question
        // to the next server.
        if (!query.QueryMX(domain)) {
            attempt.failure = query.FailureText();
            result.tries.push_back(std::move(attempt));
            continue;
        }
        attempt.answered = true;
        attempt.rcode = query.ResponseCode();
        attempt.answerCount = query.AnswerCount();
        for (const auto& mx : query.Answer().mx)
            attempt.exchanges.push_back(std::to_string(mx.preference) + " " + mx.exchange);
        // The first answer decides even when it is a failure, e.g. a name error (rcode 3) returns
        // ok false without trying later servers.
        result.ok = attempt.rcode == 0 && attempt.answerCount > 0;
        result.tries.push_back(std::move(attempt));
        return result;
    }
    return result;
}

std::chrono::milliseconds DnsTimeoutFromSettings(int storedSeconds) {
    // 0 or a negative value gives 5 s, a larger one is capped at 3599 s, and e.g. 10 stays 10 s.
    const int seconds = storedSeconds <= 0 ? 5 : std::min(storedSeconds, kDnsTimeoutCeilingSeconds);
    return std::chrono::seconds(seconds);
}

} // namespace kestrova::monitor
