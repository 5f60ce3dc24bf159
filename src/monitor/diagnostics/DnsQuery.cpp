/*
 * Runs one query of the stub client. Each call clears the last answer and failure text, takes a
 * fresh non-zero identifier, builds the question and resolves the server. It then sends the
 * datagram on a connected, non-blocking UDP socket and reads datagrams until one decodes as a
 * response to this identifier and question. The wait also ends when the deadline fixed at the
 * start passes or the cancel flag is set. Sending and receiving share that one deadline, and each
 * false return goes through Fail, so FailureText gives the reason for the last failure.
 */
#include "monitor/diagnostics/DnsQuery.h"

#include "monitor/diagnostics/NetAddress.h"

#include <algorithm>
#include <cerrno>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>
#include <vector>

namespace kestrova::monitor {

namespace {

// Closes the descriptor on every return path of Query; copying is deleted so it is closed only
// once, and a negative descriptor from a failed socket() is left alone.
class SocketGuard {
public:
    explicit SocketGuard(int fd) : fd_(fd) {}
    ~SocketGuard() {
        if (fd_ >= 0)
            close(fd_);
    }
    SocketGuard(const SocketGuard&) = delete;
    SocketGuard& operator=(const SocketGuard&) = delete;
    int get() const { return fd_; }

private:
    int fd_;
};

} // namespace

// Clamps to 0..kDnsTimeoutCeilingSeconds, e.g. -5 becomes 0 and 5000 becomes 3599 s; 0 becomes 20
// ms so the wait still polls once.
void TDnsQuery::SetTimeout(int seconds) {
    seconds = std::clamp(seconds, 0, kDnsTimeoutCeilingSeconds);
    timeout_ = seconds == 0 ? std::chrono::milliseconds(20) : std::chrono::seconds(seconds);
}

// Records the reason and returns false so every failure path can be written as `return Fail(...)`.
bool TDnsQuery::Fail(std::string text) {
    failure_ = std::move(text);
    return false;
}

bool TDnsQuery::Query(std::string_view name, uint16_t type) {
    using namespace std::chrono;
    // Taken before resolving the server, so the time a lookup takes counts against the same
    // time-out as the send and the wait.
    const auto until = steady_clock::now() + timeout_;
    answer_ = DnsAnswer{};
    failure_.clear();
    // The identifier wraps from 65535 to 0, and 0 is skipped, so the next value used is 1.
    ++identifier_;
    if (identifier_ == 0)
        identifier_ = 1;
    std::string request;
    if (auto built = BuildDnsQuery(identifier_, name, type, request); !built)
        return Fail(built.message());

    // A non-empty server name wins over the address text; when both are empty ResolveHost finds
    // nothing and the failure says no server was given.
    const std::string& host = serverName_.empty() ? serverAddress_ : serverName_;
    const auto address = ResolveHost(host, port_);
    if (!address)
        return Fail(host.empty() ? "no DNS server given"
                                 : "the DNS server \"" + host + "\" could not be found");
    const SocketGuard socket(
        ::socket(address->family(), SOCK_DGRAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0));
    if (socket.get() < 0)
        return Fail("no socket could be made for the query");
    // A connected UDP socket takes datagrams from that server only.
    if (connect(socket.get(), address->get(), address->length) != 0)
        return Fail("the DNS server \"" + host + "\" cannot be reached");

    // The socket is non-blocking: on EAGAIN, EWOULDBLOCK or EINTR it waits for writability under
    // the query's deadline and retries, and any other error ends the query.
    while (send(socket.get(), request.data(), request.size(), MSG_NOSIGNAL) < 0) {
        if ((errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR) ||
            !WaitReady(socket.get(), POLLOUT, until, cancel_))
            return Fail("the query could not be sent to \"" + host + "\"");
    }

    // 65535 bytes covers the largest UDP payload, so recv never cuts a datagram.
    std::vector<uint8_t> datagram(kDnsReceiveLimit);
    while (true) {
        if (!WaitReady(socket.get(), POLLIN, until, cancel_))
            return Fail(cancel_ && cancel_->load()
                            ? "the query was cancelled"
                            : "no answer from \"" + host + "\" within the time-out");
        const ssize_t got = recv(socket.get(), datagram.data(), datagram.size(), 0);
        if (got < 0) {
            if (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)
                continue;
            // An ICMP "port unreachable" shows here as ECONNREFUSED: nobody
            // answers at that address.
            return Fail("no DNS server answers at \"" + host + "\"");
        }
        const std::span<const uint8_t> bytes(datagram.data(), static_cast<std::size_t>(got));
        DnsHeader header;
        // A datagram too short for a header, a query rather than a response, or one with another
        // identifier is dropped, and the wait goes on with the time that is left.
        if (!DecodeDnsHeader(bytes, header) || !header.response || header.id != identifier_)
            continue; // not an answer to this query
        DnsAnswer decoded;
        if (auto ok = DecodeDnsAnswer(bytes, decoded); !ok) {
            // A malformed answer carrying our identifier is still an answer:
            // the server (or whoever forged it) answered badly.
            answer_ = DnsAnswer{};
            return Fail("the answer of \"" + host + "\" is malformed: " + ok.message());
        }
        // A server echoes the question; an answer to another question is
        // not ours, whatever its identifier.
        if (decoded.header.qdcount != 0 &&
            (!SameDnsName(decoded.questionName, name) || decoded.questionType != type ||
             decoded.questionClass != DnsClassIN))
            continue;
        // answer_ is replaced only here. An answer that echoes no question (qdcount 0) is accepted
        // without the question check. On every failure answer_ stays the empty value set at the
        // top.
        answer_ = std::move(decoded);
        return true;
    }
}

} // namespace kestrova::monitor
