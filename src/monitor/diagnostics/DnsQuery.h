#pragma once
// TDnsQuery: a small DNS stub client that asks one server one question over
// UDP and keeps the decoded answer.
//
// A query sends the question once and waits on the socket's readiness until
// an answer to it arrives or the time-out passes. Only a datagram from the
// server whose identifier and question are those of the query counts (an
// answer to another query, a stray or forged datagram is ignored and the
// wait goes on); one datagram is one answer. The time-out bounds the whole
// query, sending included.

#include "monitor/diagnostics/DnsMessage.h"

#include <atomic>
#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>

namespace kestrova::monitor {

// The default time-out of a query, and the ceiling callers are kept under.
constexpr int kDnsDefaultTimeoutSeconds = 20;
constexpr int kDnsTimeoutCeilingSeconds = 3599;
// The largest datagram read; an answer is read whole, never cut.
constexpr std::size_t kDnsReceiveLimit = 65535;

class TDnsQuery {
public:
    TDnsQuery() = default;

    // Seconds, kept to 0..3599; 0 still waits one short moment (20 ms).
    void SetTimeout(int seconds);
    // Finer grain for callers that need it (tests, the self-test).
    void SetTimeout(std::chrono::milliseconds timeout) { timeout_ = timeout; }
    std::chrono::milliseconds Timeout() const { return timeout_; }

    void SetPort(uint16_t port) { port_ = port; }
    uint16_t Port() const { return port_; }
    // A non-empty server name is resolved and wins over the address text.
    void SetServerName(std::string name) { serverName_ = std::move(name); }
    void SetServerAddress(std::string address) { serverAddress_ = std::move(address); }
    // Set while waiting ends the query as failed (the console's Cancel).
    void SetCancel(const std::atomic<bool>* cancel) { cancel_ = cancel; }

    // One query per type; true when an answer to it arrived and decoded
    // (whatever its response code). The answer is then in Answer().
    bool QueryMX(std::string_view name) { return Query(name, DnsType::MX); }
    bool QueryA(std::string_view name) { return Query(name, DnsType::A); }
    // `address` a.b.c.d is asked as d.c.b.a.in-addr.arpa.
    bool QueryPTR(std::string_view address) {
        return Query(ReverseLookupName(address), DnsType::PTR);
    }
    bool QueryCNAME(std::string_view name) { return Query(name, DnsType::CNAME); }
    bool QueryNS(std::string_view name) { return Query(name, DnsType::NS); }
    bool QueryMD(std::string_view name) { return Query(name, DnsType::MD); }
    bool QueryMF(std::string_view name) { return Query(name, DnsType::MF); }
    bool QuerySOA(std::string_view name) { return Query(name, DnsType::SOA); }
    bool QueryHINFO(std::string_view name) { return Query(name, DnsType::HINFO); }
    bool QueryTXT(std::string_view name) { return Query(name, DnsType::TXT); }
    bool Query(std::string_view name, uint16_t type);

    const DnsAnswer& Answer() const { return answer_; }
    int ResponseCode() const { return answer_.header.rcode; }
    int AnswerCount() const { return answer_.header.ancount; }
    uint16_t LastIdentifier() const { return identifier_; }
    // Why the last query failed, in words (empty after success).
    const std::string& FailureText() const { return failure_; }

private:
    bool Fail(std::string text);

    std::chrono::milliseconds timeout_{std::chrono::seconds(kDnsDefaultTimeoutSeconds)};
    uint16_t port_ = 53;
    std::string serverName_;
    std::string serverAddress_;
    const std::atomic<bool>* cancel_ = nullptr;
    uint16_t identifier_ = 0;
    DnsAnswer answer_;
    std::string failure_;
};

} // namespace kestrova::monitor
