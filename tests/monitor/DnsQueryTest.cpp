// The DNS client against a real dnsmasq on loopback, and the decoding of
// crafted answers from a small responder: large answers, compression, loops,
// truncation and answers to other queries.

#include "monitor/diagnostics/DnsQuery.h"

#include "DiagPeers.h"
#include "monitor/diagnostics/DnsMessage.h"
#include "monitor/diagnostics/DnsServerList.h"
#include "monitor/diagnostics/NetAddress.h"

#include <gtest/gtest.h>

namespace kestrova::monitor {
namespace {

using test::CraftedResponder;
using test::Dnsmasq;

// dnsmasq options serving two MX records for one domain, an address, a TXT record and a PTR
// record, enough for every query kind below.
const std::vector<std::string> kRecords = {
    "--mx-host=example.test,mail.example.test,10",
    "--mx-host=example.test,backup.example.test,20",
    "--host-record=mail.example.test,127.0.0.1",
    "--txt-record=example.test,v=spf1 mx -all",
    "--ptr-record=1.0.0.127.in-addr.arpa,mail.example.test",
};

// Each query goes to loopback on the given port; crafted cases pass a shorter timeout.
TDnsQuery QueryFor(uint16_t port, std::chrono::milliseconds timeout = std::chrono::seconds(5)) {
    TDnsQuery q;
    q.SetServerAddress("127.0.0.1");
    q.SetPort(port);
    q.SetTimeout(timeout);
    return q;
}

TEST(DnsQueryTest, AsksDnsmasqForEachKindOfRecord) {
    Dnsmasq dns(kRecords);
    ASSERT_TRUE(dns.Ready());
    auto q = QueryFor(dns.Port());

    // FailureText explains why the query failed when it returns false.
    ASSERT_TRUE(q.QueryMX("example.test")) << q.FailureText();
    EXPECT_EQ(q.ResponseCode(), 0);
    ASSERT_EQ(q.AnswerCount(), 2);
    std::vector<std::string> mx;
    for (const auto& m : q.Answer().mx)
        mx.push_back(std::to_string(m.preference) + " " + m.exchange);
    // Sorted before comparison so the test does not depend on the order the server lists the
    // records in.
    std::sort(mx.begin(), mx.end());
    EXPECT_EQ(mx, (std::vector<std::string>{"10 mail.example.test", "20 backup.example.test"}));
    EXPECT_EQ(q.Answer().questionName, "example.test");
    EXPECT_EQ(q.Answer().questionType, DnsType::MX);

    ASSERT_TRUE(q.QueryA("mail.example.test"));
    ASSERT_EQ(q.Answer().addresses.size(), 1u);
    EXPECT_EQ(q.Answer().addresses[0], (std::array<uint8_t, 4>{127, 0, 0, 1}));
    // dataIndex links the answer record to its entry in the decoded addresses.
    EXPECT_EQ(q.Answer().answers[0].dataIndex, 0);

    // QueryPTR takes the address and asks for its reverse name, as the question name shows.
    ASSERT_TRUE(q.QueryPTR("127.0.0.1"));
    EXPECT_EQ(q.Answer().questionName, "1.0.0.127.in-addr.arpa");
    ASSERT_EQ(q.Answer().names.size(), 1u);
    EXPECT_EQ(q.Answer().names[0], "mail.example.test");

    ASSERT_TRUE(q.QueryTXT("example.test"));
    ASSERT_EQ(q.Answer().names.size(), 1u);
    // TXT strings are decoded into the same names list as PTR targets.
    EXPECT_EQ(q.Answer().names[0], "v=spf1 mx -all");

    // A name that does not exist is an answer too, with response code 3.
    ASSERT_TRUE(q.QueryMX("nothing.example.test"));
    EXPECT_EQ(q.ResponseCode(), DnsNameError);
    EXPECT_EQ(q.AnswerCount(), 0);
    // Only requires that after several queries the identifier has moved past 1.
    EXPECT_GT(q.LastIdentifier(), 1);
}

TEST(DnsQueryTest, ServerListsTryTheNextServerOnlyWhenOneIsSilent) {
    Dnsmasq dns(kRecords);
    ASSERT_TRUE(dns.Ready());
    // A responder that swallows every query: a server that does not answer.
    CraftedResponder silent([](const std::string&) { return std::vector<std::string>{}; });
    const std::string quiet = "127.0.0.1:" + std::to_string(silent.Port());
    // Long enough for a busy machine: only the silent server costs all of it.
    const auto timeout = std::chrono::milliseconds(1500);

    // Entries are separated by ";" with optional spaces; the silent one comes first so the list
    // must fall through to dnsmasq.
    auto r = TestDnsServers(quiet + "; " + dns.Entry(), "example.test", timeout);
    EXPECT_TRUE(r.ok);
    ASSERT_EQ(r.tries.size(), 2u);
    EXPECT_FALSE(r.tries[0].answered);
    EXPECT_TRUE(r.tries[1].answered);
    EXPECT_GE(silent.Queries(), 1);

    // A name error from the first server ends the list as failed.
    Dnsmasq other({"--mx-host=nothing.example.test,mail.example.test,10"});
    ASSERT_TRUE(other.Ready());
    // dnsmasq answers this name with a name error; that counts as an answer, so the second server,
    // which does know the name, is never tried.
    r = TestDnsServers(dns.Entry() + ";" + other.Entry(), "nothing.example.test", timeout);
    EXPECT_FALSE(r.ok);
    ASSERT_EQ(r.tries.size(), 1u);
    EXPECT_EQ(r.tries[0].rcode, DnsNameError);
    // ... while the other server alone would have succeeded.
    EXPECT_TRUE(TestDnsServers(other.Entry(), "nothing.example.test", timeout).ok);

    // Only silent servers, or none at all.
    EXPECT_FALSE(TestDnsServers(quiet, "example.test", timeout).ok);
    EXPECT_FALSE(TestDnsServers("", "example.test", timeout).ok);
    // Separators and spaces alone give no servers, which fails like an empty list.
    EXPECT_FALSE(TestDnsServers(" ; ;", "example.test", timeout).ok);
    // A name that is the server ("localhost" resolves) and a bracketed one.
    EXPECT_TRUE(
        TestDnsServers("localhost:" + std::to_string(dns.Port()), "example.test", timeout).ok);
    EXPECT_TRUE(
        TestDnsServers("[127.0.0.1]:" + std::to_string(dns.Port()), "example.test", timeout).ok);
}

TEST(DnsQueryTest, ServerEntryForms) {
    struct Case {
        const char* text;
        const char* host;
        uint16_t port;
    } cases[] = {
        {"10.0.0.1", "10.0.0.1", 53},
        {" ns.example.test:5353 ", "ns.example.test", 5353},
        {"[10.0.0.1]:53", "10.0.0.1", 53},
        {"[::1]:5300", "::1", 5300},
        {"mx1", "mx1", 53},
        {"server1:x", "server1", 53},
        {"1.2.3.4:70000", "1.2.3.4", 53},
        {"2001:db8::1", "2001:db8::1", 53},
        {"[fe80::1]", "fe80::1", 53},
    };
    for (const auto& c : cases) {
        const auto e = ParseDnsServerEntry(c.text);
        EXPECT_EQ(e.host, c.host) << c.text;
        EXPECT_EQ(e.port, c.port) << c.text;
    }
    EXPECT_EQ(ParseDnsServerList("1.2.3.4; 5.6.7.8").size(), 2u);
    // Addresses of every form, and names that end in a digit.
    EXPECT_EQ(ResolveHost("::1", 53)->family(), AF_INET6);
    EXPECT_EQ(ResolveHost("[::1]", 53)->family(), AF_INET6);
    EXPECT_EQ(ResolveHost("10.0.0.1", 53)->Text(), "10.0.0.1");
    EXPECT_EQ(ResolveHost("localhost", 53)->Text(), "127.0.0.1");
    EXPECT_FALSE(ResolveHost("", 53));
    EXPECT_FALSE(ResolveHost("no-such-host1.invalid", 53));
}

// --- crafted answers ---------------------------------------------------------

std::string U16(uint16_t v) {
    // Two bytes, high byte first, as DNS writes 16-bit fields.
    return {char(v >> 8), char(v & 0xFF)};
}

// The answer to `query`: its identifier and question echoed (unless
// `question` is false), flags of a response, `count` answer records `body`.
std::string Answer(const std::string& query, uint16_t count, const std::string& body,
                   bool question = true, uint16_t flags = 0x8180) {
    // The header: the query's identifier, the flags, a question count of 1 or 0, the answer count,
    // and zero authority and additional counts. The question is copied from offset 12 of the
    // query, so the query must hold nothing after its question.
    std::string a =
        query.substr(0, 2) + U16(flags) + U16(question ? 1 : 0) + U16(count) + U16(0) + U16(0);
    if (question)
        a += query.substr(12);
    return a + body;
}

// An MX record owned by the question name (pointer to offset 12).
std::string MxRecord(uint16_t preference, const std::string& exchangeWire) {
    // The record data is the preference followed by the exchange name as given in wire form.
    const std::string data = U16(preference) + exchangeWire;
    // The owner is the pointer 0xC00C to offset 12, where the question name starts, the type is MX
    // and the class is 1.
    return "\xC0\x0C" + U16(DnsType::MX) + U16(1) + std::string("\0\0\x0E\x10", 4) +
           U16(static_cast<uint16_t>(data.size())) + data;
}

TEST(DnsQueryTest, CraftedAnswersDecodeOrFailSafely) {
    const auto timeout = std::chrono::milliseconds(1500);
    struct Case {
        const char* what;
        CraftedResponder::Reply reply;
        bool ok;
        std::function<void(const TDnsQuery&)> check;
    };
    // Each case gives the responder's datagrams for the query, whether QueryMX should succeed, and
    // an optional check of the decoded answer.
    const std::vector<Case> cases = {
        {"60 MX records keep 51 and mark the rest",
         [](const std::string& q) {
             std::string body;
             for (int i = 0; i < 60; ++i)
                 body += MxRecord(static_cast<uint16_t>(i), "\x02mx\xC0\x0C");
             return std::vector<std::string>{Answer(q, 60, body)};
         },
         true,
         [](const TDnsQuery& q) {
             ASSERT_EQ(q.Answer().answers.size(), 60u);
             EXPECT_EQ(q.Answer().mx.size(), kDnsMxDataLimit);
             // All 60 records are kept as answers, but only the first kDnsMxDataLimit get MX data;
             // later ones carry dataIndex -1.
             EXPECT_EQ(q.Answer().answers[50].dataIndex, 50);
             EXPECT_EQ(q.Answer().answers[51].dataIndex, -1);
             EXPECT_EQ(q.Answer().answers[59].dataIndex, -1);
             EXPECT_EQ(q.Answer().mx[50].exchange, "mx.example.test");
         }},
        {"an exchange that points into the question decodes to the full name",
         [](const std::string& q) {
             // "mail" + pointer to "example.test" inside the question
             return std::vector<std::string>{Answer(q, 1, MxRecord(5, "\x04mail\xC0\x0C"))};
         },
         true,
         [](const TDnsQuery& q) {
             ASSERT_EQ(q.Answer().mx.size(), 1u);
             EXPECT_EQ(q.Answer().mx[0].exchange, "mail.example.test");
             EXPECT_EQ(q.Answer().mx[0].preference, 5);
         }},
        {"a pointer loop fails",
         [](const std::string& q) {
             // The exchange's pointer points at the record's own owner,
             // whose labels run back into the same pointer.
             const std::string prefix = Answer(q, 1, "");
             // The offset of the exchange name: header and question, then 12 bytes of owner
             // pointer, type, class, TTL and length, then 2 bytes of preference. Label "x"
             // followed by a pointer back to its own start repeats forever unless the decoder
             // detects it.
             const auto at = static_cast<uint16_t>(prefix.size() + 12 + 2);
             const std::string loop =
                 std::string("\x01x") + char(0xC0 | (at >> 8)) + char(at & 0xFF);
             return std::vector<std::string>{Answer(q, 1, MxRecord(1, loop))};
         },
         false, nullptr},
        {"a pointer to itself fails",
         [](const std::string& q) {
             const std::string prefix = Answer(q, 1, "");
             // Same offset, but the pointer itself sits there, so it points at itself.
             const auto at = static_cast<uint16_t>(prefix.size() + 12 + 2);
             return std::vector<std::string>{
                 Answer(q, 1, MxRecord(1, std::string{char(0xC0 | (at >> 8)), char(at & 0xFF)}))};
         },
         false, nullptr},
        {"a pointer past the datagram fails",
         [](const std::string& q) {
             // A compression pointer whose offset lies past the end of this short datagram.
             return std::vector<std::string>{Answer(q, 1, MxRecord(1, "\xC3\xFF"))};
         },
         false, nullptr},
        {"a truncated answer fails",
         [](const std::string& q) {
             std::string a =
                 Answer(q, 2, MxRecord(1, "\x02mx\xC0\x0C") + MxRecord(2, "\x02mx\xC0\x0C"));
             // Cutting the last 5 bytes leaves the second record incomplete.
             a.resize(a.size() - 5);
             return std::vector<std::string>{a};
         },
         false, nullptr},
        {"a record count larger than the datagram fails",
         [](const std::string& q) {
             // The header claims 9 answers but only one record follows.
             return std::vector<std::string>{Answer(q, 9, MxRecord(1, "\x02mx\xC0\x0C"))};
         },
         false, nullptr},
        {"a wrong identifier is ignored; the right answer after it counts",
         [](const std::string& q) {
             std::string wrong = Answer(q, 1, MxRecord(1, "\x04evil\xC0\x0C"));
             // Changing the second identifier byte means the reply no longer matches the query, so
             // it must be skipped while waiting continues.
             wrong[1] = static_cast<char>(wrong[1] ^ 0x55);
             return std::vector<std::string>{wrong, Answer(q, 1, MxRecord(7, "\x04good\xC0\x0C"))};
         },
         true,
         [](const TDnsQuery& q) {
             ASSERT_EQ(q.Answer().mx.size(), 1u);
             EXPECT_EQ(q.Answer().mx[0].exchange, "good.example.test");
         }},
        {"an answer to another question is ignored",
         [](const std::string& q) {
             std::string other = q;
             // Offset 12 is the first label's length byte, so 13 is its first character; the
             // echoed question no longer matches the one asked.
             other[13] = 'X'; // "example" -> "Xxample"
             return std::vector<std::string>{Answer(other, 1, MxRecord(1, "\x04evil\xC0\x0C"))};
         },
         false, nullptr},
        {"a datagram without the response bit is ignored",
         [](const std::string& q) {
             // These flags leave the response bit clear, so the datagram looks like a query and is
             // not taken as an answer.
             return std::vector<std::string>{
                 Answer(q, 1, MxRecord(1, "\x02mx\xC0\x0C"), true, 0x0100)};
         },
         false, nullptr},
        {"one datagram is one answer: a second one is not appended",
         [](const std::string& q) {
             // The second datagram holds only a bare record and must not be parsed as a
             // continuation of the first.
             return std::vector<std::string>{Answer(q, 1, MxRecord(1, "\x02mx\xC0\x0C")),
                                             MxRecord(2, "\x02mx\xC0\x0C")};
         },
         true,
         [](const TDnsQuery& q) {
             EXPECT_EQ(q.Answer().answers.size(), 1u);
         }},
        {"a name error without question or answers is an answer",
         [](const std::string& q) {
             // The low four flag bits carry response code 3; with no question echoed the datagram
             // is still accepted as the answer.
             return std::vector<std::string>{Answer(q, 0, "", false, 0x8183)};
         },
         true,
         [](const TDnsQuery& q) {
             EXPECT_EQ(q.ResponseCode(), DnsNameError);
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // A fresh responder per case, so replies of one case cannot reach another.
        CraftedResponder responder(c.reply);
        auto q = QueryFor(responder.Port(), timeout);
        EXPECT_EQ(q.QueryMX("example.test"), c.ok) << q.FailureText();
        if (c.ok && c.check)
            c.check(q);
    }
}

TEST(DnsQueryTest, QueryBytesAndNames) {
    std::string d;
    ASSERT_TRUE(BuildDnsQuery(0x1234, "mail.example.test.", DnsType::MX, d));
    // The expected wire bytes of the whole query, 35 long: the 12-byte header, the name as
    // length-prefixed labels with a closing zero byte, then type and class.
    EXPECT_EQ(d, std::string("\x12\x34\x01\x00\x00\x01\x00\x00\x00\x00\x00\x00"
                             "\x04mail\x07"
                             "example\x04test\x00\x00\x0F\x00\x01",
                             35));
    // An empty label, an empty name and a 64-character label, one past the 63 that DNS allows, are
    // all refused.
    EXPECT_FALSE(BuildDnsQuery(1, "a..b", DnsType::A, d));
    EXPECT_FALSE(BuildDnsQuery(1, "", DnsType::A, d));
    EXPECT_FALSE(BuildDnsQuery(1, std::string(64, 'a') + ".test", DnsType::A, d));
    EXPECT_EQ(ReverseLookupName("10.1.2.3"), "3.2.1.10.in-addr.arpa");
    // Text that is not an IPv4 address is returned unchanged.
    EXPECT_EQ(ReverseLookupName("mx1"), "mx1");
    // The stop of Cancel: a silent server ends as soon as it is set.
    CraftedResponder silent([](const std::string&) { return std::vector<std::string>{}; });
    std::atomic<bool> cancel{true};
    // The hour-long timeout means that only the preset cancel flag can make this query end
    // promptly.
    auto q = QueryFor(silent.Port(), std::chrono::seconds(3600));
    q.SetCancel(&cancel);
    EXPECT_FALSE(q.QueryMX("example.test"));
    EXPECT_EQ(q.FailureText(), "the query was cancelled");
}

} // namespace
} // namespace kestrova::monitor
