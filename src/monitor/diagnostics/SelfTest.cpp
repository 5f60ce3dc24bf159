/*
 * Runs the outside-in self-test as a chain of DNS and network checks, each producing one
 * SelfTestCheck with a verdict, what was found, what was expected and why it matters. RunSelfTest
 * builds a Checker that walks every configured domain (MX and each exchange's address, SPF,
 * DMARC). It then resolves the server's IPv4 address once and reuses it for the reverse-DNS check
 * and every block-list check, with the STARTTLS probe between them. All DNS questions go through
 * Ask, which tries the configured servers in order. Each finished check passes through Add, which
 * streams it to the sink and appends it to the report unless the shared cancel flag is set by
 * then.
 */
#include "monitor/diagnostics/SelfTest.h"

#include "monitor/diagnostics/DnsQuery.h"
#include "monitor/diagnostics/DnsServerList.h"
#include "monitor/diagnostics/NetAddress.h"
#include "monitor/diagnostics/RecordChecks.h"
#include "monitor/diagnostics/StartTlsProbe.h"
#include "support/Strings.h"

#include <arpa/inet.h>
#include <optional>

namespace kestrova::monitor {

namespace {

// Puts the joint only between items, so {"a", "b"} gives "a, b", one item gives itself and none
// gives an empty string.
std::string Joined(const std::vector<std::string>& items, const char* joint = ", ") {
    std::string text;
    for (const auto& item : items)
        text += (text.empty() ? "" : joint) + item;
    return text;
}

// Dotted-decimal text of a four-byte address, first byte first; this is the form used for A
// answers, for block-list codes and for the comparison in CheckFcrdns.
std::string AddressText(const std::array<uint8_t, 4>& a) {
    return std::to_string(a[0]) + "." + std::to_string(a[1]) + "." + std::to_string(a[2]) + "." +
           std::to_string(a[3]);
}

SelfTestCheck Start(std::string name, std::string subject) {
    SelfTestCheck check;
    check.name = std::move(name);
    check.subject = std::move(subject);
    return check;
}

// Holds the input and sink by reference and the cancel flag by pointer, so it must not outlive the
// RunSelfTest call that made it; report_ collects the checks as Add accepts them.
class Checker {
public:
    Checker(const SelfTestInput& in, const SelfTestSink& sink, const std::atomic<bool>* cancel)
        : in_(in), sink_(sink), cancel_(cancel) {}

    // Cancel is checked between domains, before each server check and between block lists, so a
    // cancelled run stops at the next such boundary; report_.cancelled records whether the flag
    // was set at the end.
    SelfTestReport Run() {
        for (const auto& domain : in_.domains) {
            if (Cancelled())
                break;
            CheckMx(domain);
            CheckSpf(domain);
            CheckDmarc(domain);
        }
        // Resolved once even when no domain was checked; an empty result makes the reverse-DNS
        // check fail and every block-list check warn.
        const std::string address = ServerIPv4();
        if (!Cancelled())
            CheckFcrdns(address);
        if (!Cancelled())
            CheckStartTls();
        for (const auto& list : SplitList(in_.blockLists, ';')) {
            if (Cancelled())
                break;
            CheckBlockList(address, list);
        }
        report_.cancelled = Cancelled();
        return report_;
    }

private:
    // A null flag means the run can never be cancelled.
    bool Cancelled() const { return cancel_ && cancel_->load(); }

    // The first server of the list that answers; nothing when none does.
    std::optional<DnsAnswer> Ask(const std::string& name, uint16_t type) {
        // The server list is parsed afresh for each question. A server whose query fails is
        // skipped and the next one is asked, and a cancel stops the search after the current
        // server. The answer's rcode is not looked at here, so callers judge name errors
        // themselves.
        for (const auto& server : ParseDnsServerList(in_.dnsServers)) {
            TDnsQuery q;
            q.SetTimeout(in_.dnsTimeout);
            q.SetCancel(cancel_);
            q.SetServerName(server.host);
            q.SetPort(server.port);
            if (q.Query(name, type))
                return q.Answer();
            if (Cancelled())
                break;
        }
        return std::nullopt;
    }

    // Only the A answer's addresses are taken; no answer and an answer without addresses both give
    // an empty list.
    std::vector<std::string> Addresses(const std::string& name) {
        std::vector<std::string> found;
        if (const auto a = Ask(name, DnsType::A))
            for (const auto& address : a->addresses)
                found.push_back(AddressText(address));
        return found;
    }

    // Keeps only TXT answers that carry a data index, reads each text from the answer's names at
    // that index, and keeps those the kind predicate (IsSpfRecord, IsDmarcRecord) accepts, in
    // answer order.
    std::vector<std::string> Texts(const std::string& name, bool (*kind)(std::string_view)) {
        std::vector<std::string> texts;
        if (const auto a = Ask(name, DnsType::TXT))
            for (std::size_t i = 0; i < a->answers.size(); ++i)
                if (a->answers[i].type == DnsType::TXT && a->answers[i].dataIndex >= 0) {
                    const auto& text = a->names[static_cast<std::size_t>(a->answers[i].dataIndex)];
                    if (kind(text))
                        texts.push_back(text);
                }
        return texts;
    }

    // A check finished after a cancel is neither sent to the sink nor kept in the report;
    // otherwise the sink sees each check before it is stored.
    void Add(SelfTestCheck check) {
        if (Cancelled())
            return;
        if (sink_)
            sink_(check);
        report_.checks.push_back(std::move(check));
    }

    void CheckMx(const std::string& domain) {
        auto c = Start("mx", domain);
        c.expected = "at least one MX record";
        c.why = "other servers deliver mail for the domain to the hosts its MX records name";
        // The verdict starts as Pass; no answer, a name-error rcode or an empty MX list turns it
        // into Failure. Exchanges are gathered from whatever answer came, and each gets its own
        // mx-host check after the mx check itself, stopping early on cancel.
        const auto answer = Ask(domain, DnsType::MX);
        std::vector<std::string> exchanges;
        if (!answer) {
            c.verdict = SelfTestVerdict::Failure;
            c.found = "no DNS server answered";
        } else {
            for (const auto& mx : answer->mx)
                exchanges.push_back(mx.exchange);
            std::vector<std::string> shown;
            for (const auto& mx : answer->mx)
                shown.push_back(std::to_string(mx.preference) + " " + mx.exchange);
            // Name error is tested before emptiness, so a domain that does not exist is reported
            // as such rather than as "no MX record".
            if (answer->header.rcode == DnsNameError) {
                c.verdict = SelfTestVerdict::Failure;
                c.found = "the domain does not exist in DNS";
            } else if (shown.empty()) {
                c.verdict = SelfTestVerdict::Failure;
                c.found = "no MX record";
            } else {
                c.found = Joined(shown);
            }
        }
        Add(std::move(c));
        for (const auto& exchange : exchanges) {
            if (Cancelled())
                return;
            auto h = Start("mx-host", exchange);
            h.expected = "an address for the exchange";
            h.why = "an MX host without an address cannot be reached, so mail waits and bounces";
            const auto found = Addresses(exchange);
            h.found = found.empty() ? "no address" : Joined(found);
            h.verdict = found.empty() ? SelfTestVerdict::Failure : SelfTestVerdict::Pass;
            Add(std::move(h));
        }
    }

    void CheckSpf(const std::string& domain) {
        auto c = Start("spf", domain);
        c.expected = "one plausible \"v=spf1\" TXT record";
        c.why = "receivers check SPF to tell this server's mail from forged mail";
        // Texts returns only records that IsSpfRecord accepts. None is only a warning, while two
        // or more fail. A single record fails when SpfProblem returns any text, and otherwise
        // keeps the default Pass.
        const auto records = Texts(domain, IsSpfRecord);
        if (records.empty()) {
            c.verdict = SelfTestVerdict::Warning;
            c.found = "no SPF record";
        } else if (records.size() > 1) {
            c.verdict = SelfTestVerdict::Failure;
            c.found = std::to_string(records.size()) + " SPF records (receivers then ignore all)";
        } else if (const auto problem = SpfProblem(records[0]); !problem.empty()) {
            c.verdict = SelfTestVerdict::Failure;
            c.found = "\"" + records[0] + "\": " + problem;
        } else {
            c.found = "\"" + records[0] + "\"";
        }
        Add(std::move(c));
    }

    void CheckDmarc(const std::string& domain) {
        auto c = Start("dmarc", "_dmarc." + domain);
        c.expected = "one plausible \"v=DMARC1\" TXT record with a policy";
        c.why = "DMARC tells receivers what to do with mail that fails SPF or DKIM";
        // Same scheme as CheckSpf, asked at "_dmarc." + domain, so "example.test" is looked up as
        // "_dmarc.example.test".
        const auto records = Texts("_dmarc." + domain, IsDmarcRecord);
        if (records.empty()) {
            c.verdict = SelfTestVerdict::Warning;
            c.found = "no DMARC record";
        } else if (records.size() > 1) {
            c.verdict = SelfTestVerdict::Failure;
            c.found = std::to_string(records.size()) + " DMARC records (receivers then ignore all)";
        } else if (const auto problem = DmarcProblem(records[0]); !problem.empty()) {
            c.verdict = SelfTestVerdict::Failure;
            c.found = "\"" + records[0] + "\": " + problem;
        } else {
            c.found = "\"" + records[0] + "\"";
        }
        Add(std::move(c));
    }

    // The server's IPv4 address: the literal, or the name asked of the
    // configured DNS servers (then of this machine's resolver).
    std::string ServerIPv4() {
        // Order: a literal IPv4 string is returned as given. Otherwise the first A address from
        // the configured DNS servers is used. Failing that, this machine's resolver is asked, and
        // its answer counts only if it is IPv4. Otherwise the result is an empty string.
        in_addr parsed{};
        if (inet_pton(AF_INET, in_.serverAddress.c_str(), &parsed) == 1)
            return in_.serverAddress;
        if (const auto found = Addresses(in_.serverAddress); !found.empty())
            return found.front();
        if (const auto resolved = ResolveHost(in_.serverAddress, 0);
            resolved && resolved->family() == AF_INET)
            return resolved->Text();
        return {};
    }

    void CheckFcrdns(const std::string& address) {
        // The subject falls back to the configured name when no address was found.
        auto c = Start("fcrdns", address.empty() ? in_.serverAddress : address);
        c.expected = "a PTR name whose address is the server's again";
        c.why = "many receivers refuse or mark mail from an address without forward-confirmed "
                "reverse DNS";
        if (address.empty()) {
            c.verdict = SelfTestVerdict::Failure;
            c.found = "no IPv4 address for \"" + in_.serverAddress + "\"";
            Add(std::move(c));
            return;
        }
        std::vector<std::string> names;
        // PTR names are read the same way as the TXT texts in Texts.
        if (const auto a = Ask(ReverseLookupName(address), DnsType::PTR))
            for (std::size_t i = 0; i < a->answers.size(); ++i)
                if (a->answers[i].type == DnsType::PTR && a->answers[i].dataIndex >= 0)
                    names.push_back(a->names[static_cast<std::size_t>(a->answers[i].dataIndex)]);
        if (names.empty()) {
            c.verdict = SelfTestVerdict::Failure;
            c.found = "no PTR record";
            Add(std::move(c));
            return;
        }
        std::vector<std::string> shown;
        bool confirmed = false;
        // Confirmed when any address of any PTR name equals the server's address as text. Every
        // name is still looked up, so the found text shows each "name -> addresses" pair.
        for (const auto& name : names) {
            const auto back = Addresses(name);
            for (const auto& b : back)
                confirmed = confirmed || b == address;
            shown.push_back(name + " -> " + (back.empty() ? "no address" : Joined(back, " ")));
        }
        c.found = Joined(shown);
        c.verdict = confirmed ? SelfTestVerdict::Pass : SelfTestVerdict::Failure;
        Add(std::move(c));
    }

    void CheckStartTls() {
        auto c = Start("starttls", in_.serverAddress + ":" + std::to_string(in_.smtpPort));
        c.expected = "STARTTLS offered and a certificate valid for more than " +
                     std::to_string(kCertificateWarningDays) + " days";
        c.why = "without TLS mail to this server crosses the network readable by anyone on the way";
        const auto r = ProbeStartTls(in_.serverAddress, in_.smtpPort, in_.replyTimeout, cancel_);
        // A missing handshake is only a warning when the server was reached but did not offer
        // STARTTLS; no connection, or a failed handshake after the offer, is a failure.
        if (!r.handshake) {
            c.verdict =
                r.connected && !r.offered ? SelfTestVerdict::Warning : SelfTestVerdict::Failure;
            c.found = r.failure;
            Add(std::move(c));
            return;
        }
        // in_.now, when non-zero, replaces the clock. days is truncated toward zero: 1,814,399
        // seconds left, just under 21 days, gives 20, which is below kCertificateWarningDays and
        // so a warning.
        const std::time_t now = in_.now ? in_.now : std::time(nullptr);
        const long long days = (static_cast<long long>(r.notAfter) - now) / 86400;
        char expiry[32] = "unknown";
        std::tm tm{};
        // expiry stays "unknown" when notAfter is 0 or gmtime_r fails.
        if (r.notAfter && gmtime_r(&r.notAfter, &tm))
            std::strftime(expiry, sizeof expiry, "%Y-%m-%d %H:%M UTC", &tm);
        c.found = "subject " + r.subject + ", issuer " + r.issuer + ", expires " + expiry;
        // A notAfter of 0 counts as expired, like any time not after now; a certificate with
        // kCertificateWarningDays or more days left keeps the default Pass.
        if (r.notAfter == 0 || r.notAfter <= now) {
            c.verdict = SelfTestVerdict::Failure;
            c.found += " (expired)";
        } else if (days < kCertificateWarningDays) {
            c.verdict = SelfTestVerdict::Warning;
            c.found += " (in " + std::to_string(days) + " days)";
        }
        Add(std::move(c));
    }

    void CheckBlockList(const std::string& address, const std::string& list) {
        auto c = Start("dnsbl", list);
        c.expected = "the address not listed";
        c.why = "receivers that consult this list refuse mail from listed addresses";
        // Without an address the list cannot be asked, which is a warning, not a failure.
        if (address.empty()) {
            c.verdict = SelfTestVerdict::Warning;
            c.found = "no IPv4 address to look up";
            Add(std::move(c));
            return;
        }
        const std::string name = ReverseLookupName(address);
        // Drops as many trailing characters as ".in-addr.arpa" has and appends the list zone, so
        // "d.c.b.a.in-addr.arpa" with list "bl.test" gives "d.c.b.a.bl.test".
        const std::string query =
            name.substr(0, name.size() - std::string(".in-addr.arpa").size()) + "." + list;
        const auto a = Ask(query, DnsType::A);
        // No answer at all is a warning, since nothing is known. Any A address means the server is
        // listed, and the first one is shown as the list's code.
        if (!a) {
            c.verdict = SelfTestVerdict::Warning;
            c.found = "the list could not be asked";
        } else if (!a->addresses.empty()) {
            c.verdict = SelfTestVerdict::Failure;
            c.found = address + " is listed (" + AddressText(a->addresses.front()) + ")";
        } else {
            c.found = address + " is not listed";
        }
        Add(std::move(c));
    }

    const SelfTestInput& in_;
    const SelfTestSink& sink_;
    const std::atomic<bool>* cancel_;
    SelfTestReport report_;
};

} // namespace

// The Checker is a temporary, so the references it holds to input and sink only need to last this
// call.
SelfTestReport RunSelfTest(const SelfTestInput& input, const SelfTestSink& sink,
                           const std::atomic<bool>* cancel) {
    return Checker(input, sink, cancel).Run();
}

const char* VerdictText(SelfTestVerdict verdict) {
    switch (verdict) {
    case SelfTestVerdict::Pass:
        return "pass";
    case SelfTestVerdict::Warning:
        return "warning";
    case SelfTestVerdict::Failure:
        return "failure";
    }
    // Reached only for a value outside the three enumerators.
    return "failure";
}

std::string SelfTestCheck::Line() const {
    // tags is indexed by the enum's value, so its order must follow Pass, Warning, Failure. A
    // warning SPF check reads "[WARN] SPF example.test: found no SPF record; expected one
    // plausible "v=spf1" TXT record; receivers check ...".
    static const char* const tags[] = {"[PASS]", "[WARN]", "[FAIL]"};
    std::string label = UpperCase(name);
    return std::string(tags[static_cast<int>(verdict)]) + " " + label + " " + subject + ": found " +
           found + "; expected " + expected + "; " + why + ".";
}

// Warnings do not fail a report, but a cancelled one never passes; an empty, uncancelled report
// passes.
bool SelfTestReport::Passed() const {
    for (const auto& c : checks)
        if (c.verdict == SelfTestVerdict::Failure)
            return false;
    return !cancelled;
}

} // namespace kestrova::monitor
