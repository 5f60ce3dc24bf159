// The five diagnostics tests and the self-test: in-process against real
// peers (each test failing once), and kestrova-admin diag on a fixture
// network.

#include "DiagFixture.h"
#include "monitor/diagnostics/RecordChecks.h"
#include "monitor/diagnostics/SelfTest.h"
#include "monitor/diagnostics/SelfTestVerdict.h"
#include "monitor/diagnostics/ServerDiagnostics.h"

#include <cstdlib>
#include <ctime>
#include <sstream>
#include <gtest/gtest.h>

namespace kestrova::monitor {
namespace {

using test::Dnsmasq;
using test::ScratchDir;
using test::SmtpSink;
using test::TcpListener;

// Flattens the reported lines into one string, "E:" for error lines and "I:" otherwise, so a whole
// run can be compared at once.
std::string Log(const std::vector<DiagnosticsLine>& lines) {
    std::string text;
    for (const auto& l : lines)
        text += (l.error ? "E:" : "I:") + l.text + "\n";
    return text;
}

TEST(DiagnosticsTest, EachTestFailsOnceAndTheOthersStillRun) {
    ScratchDir scratch;
    // The DNS server answers MX for the primary domain and the public test domain, plus an address
    // for the primary domain's mail host.
    Dnsmasq dns({"--mx-host=primary.test,mail.primary.test,10",
                 "--mx-host=public.test,mx.public.test,5",
                 "--host-record=mail.primary.test,127.0.0.1"});
    SmtpSink sink(scratch);
    // These listeners only accept connections; the services test needs nothing more from them.
    TcpListener pop3, control;
    ASSERT_TRUE(dns.Ready());
    ASSERT_TRUE(sink.Ready());

    DiagnosticsInput base;
    base.dnsServers = dns.Entry();
    base.dnsTimeout = std::chrono::seconds(3);
    base.primaryDomain = "primary.test";
    base.adminAddress = "postmaster@primary.test";
    base.serverAddress = "127.0.0.1";
    base.smtpPort = sink.Port();
    base.pop3Port = pop3.Port();
    base.controlPort = control.Port();
    // One flag per service; index 0 is SMTP, as the services failure below shows.
    base.running = {true, true, true};
    base.targets.testDomain = "public.test";
    base.targets.testHost = "localhost";
    // The connectivity test connects to the sink's port on localhost.
    base.targets.testPort = sink.Port();
    base.connectTimeout = std::chrono::seconds(5);
    base.smtpReplyTimeout = std::chrono::seconds(20);

    std::vector<DiagnosticsLine> seen;
    // The callback receives each line as it is produced, in the order of the expected log below.
    auto report = RunDiagnostics(base, [&](const DiagnosticsLine& l) { seen.push_back(l); });
    EXPECT_TRUE(report.allPassed);
    EXPECT_EQ(
        Log(seen),
        "I:Testing DNS Server '" + dns.Entry() +
            "'...\nI:DNS Test Successful.\nI:\n"
            "I:Testing Primary Domain 'primary.test' for MX Record...\n"
            "I:Primary Domain Test Successful.\nI:\n"
            "I:Testing Internet Connectivity...\nI:Internet Connectivity Test Successful.\nI:\n"
            "I:Testing Internet Services...\nI:Internet Services Test Successful.\nI:\n"
            "I:Testing SMTP Message Transfer...\nI:SMTP Message Transfer Test Successful.\nI:\n"
            "I:Server Diagnostics Successful.\n");
    // Only the SMTP Message Transfer test sends a message.
    EXPECT_EQ(sink.Messages().size(), 1u);

    const uint16_t closed = test::FreePort(SOCK_STREAM);
    struct Case {
        int failing;
        std::function<void(DiagnosticsInput&)> change;
        std::string failure;
    };
    // Each case breaks one input so that exactly the numbered test fails.
    const std::vector<Case> cases = {
        {1, [](DiagnosticsInput& in) { in.targets.testDomain = "nothing.public.test"; },
         "DNS Test Error.\r\nEither the Internet connection is down or the DNS server is "
         "misconfigured."},
        {2, [](DiagnosticsInput& in) { in.primaryDomain = "nomx.primary.test"; },
         "Primary Domain Test Error.\r\nEither the Internet connection is down or the Primary "
         "Domain "
         "does not have a proper MX record."},
        {3, [&](DiagnosticsInput& in) { in.targets.testPort = closed; },
         "Internet Connectivity Test Error.\r\nEither the Internet connection is down or the "
         "destination host is unreachable."},
        // SMTP shown stopped fails even though the sink answers on its port;
        // Control answers nowhere.
        {4,
         [&](DiagnosticsInput& in) {
             // Marking SMTP as stopped fails the check even though its port answers, and the
             // closed Control port fails too, so both are listed.
             in.running[0] = false;
             in.controlPort = closed;
         },
         "Internet Services Test Failed.\r\nThe following services are not running: "
         "\r\nSMTP\r\nControl"},
        {5, [](DiagnosticsInput& in) { in.adminAddress.clear(); },
         "SMTP Message Transfer Test Failed.\r\nThe primary domain administrator email address is "
         "blank."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.failing);
        // Each case starts from a copy of the passing input, so the changes never accumulate.
        DiagnosticsInput in = base;
        c.change(in);
        report = RunDiagnostics(in, nullptr);
        EXPECT_FALSE(report.allPassed);
        // A failing test does not stop the rest: all five are still reported.
        ASSERT_EQ(report.tests.size(), 5u);
        for (const auto& t : report.tests)
            EXPECT_EQ(t.passed, t.number != c.failing) << t.number;
        const auto& lines = report.tests[static_cast<std::size_t>(c.failing - 1)].lines;
        // The failing test has its heading line and one error line, and the error line carries the
        // full failure text.
        ASSERT_EQ(lines.size(), 2u);
        EXPECT_TRUE(lines[1].error);
        EXPECT_EQ(lines[1].text, c.failure);
    }

    // Cancel before the start runs nothing and claims nothing.
    std::atomic<bool> cancel{true};
    // The flag is already set, so the run stops before the first test.
    report = RunDiagnostics(base, nullptr, &cancel);
    EXPECT_TRUE(report.cancelled);
    EXPECT_TRUE(report.tests.empty());
    EXPECT_FALSE(report.allPassed);
}

TEST(DiagnosticsTest, SpfAndDmarcPlausibility) {
    struct {
        const char* text;
        bool spf;
        bool ok;
    } cases[] = {
        {"v=spf1 mx -all", true, true},
        {"v=spf1 ip4:192.0.2.0/24 ip6:2001:db8::/32 include:_spf.example.test ~all", true, true},
        {"v=spf1 a redirect=_spf.example.test", true, true},
        {"v=spf1 mx", true, false}, // says nothing about other senders
        {"v=spf1 ip4:192.0.2.300 -all", true, false},
        {"v=spf1 mx -all:x", true, false},
        {"v=spf1 mx include: -all", true, false},
        {"v=spf1 mxx -all", true, false},
        {"v=DMARC1; p=reject", false, true},
        {"v=DMARC1; p=none; rua=mailto:d@example.test; pct=50", false, true},
        {"v=DMARC1; rua=mailto:d@example.test", false, false}, // no policy
        {"v=DMARC1; p=block", false, false},
        {"v=DMARC1; pct=200; p=none", false, false},
        {"v=DMARC1; p", false, false},
    };
    for (const auto& c : cases) {
        const std::string problem = c.spf ? SpfProblem(c.text) : DmarcProblem(c.text);
        // An empty problem text means the record is acceptable; otherwise the text explains why
        // not and is printed on failure.
        EXPECT_EQ(problem.empty(), c.ok) << c.text << ": " << problem;
    }
    // The version tag must match exactly: "v=spf10" and "v=DMARC10" are not records of that kind.
    EXPECT_FALSE(IsSpfRecord("v=spf10 -all"));
    EXPECT_FALSE(IsDmarcRecord("v=DMARC10; p=none"));
}

TEST(DiagnosticsTest, AdminDiagOnAFixtureNetwork) {
    ScratchDir scratch;
    test::DiagFixtureNetwork net(scratch);
    ASSERT_TRUE(net.Ready());

    // The five tests line by line, then the self-test.
    auto run = net.Admin({"diag", "diagnostics", "--extended"});
    // The five tests pass, but the self-test finds the server's address on a block list, which
    // makes the exit code 1.
    EXPECT_EQ(run.exitCode, 1) << run.err; // a block list lists the address
    EXPECT_NE(run.out.find("Testing Primary Domain 'kestrova-demo.test' for MX Record...\n"
                           "Primary Domain Test Successful.\n"),
              std::string::npos)
        << run.out;
    EXPECT_NE(run.out.find("\nServer Diagnostics Successful.\n"), std::string::npos) << run.out;
    EXPECT_NE(run.out.find("[PASS] FCRDNS 127.0.0.1: found mail.kestrova-demo.test -> 127.0.0.1;"),
              std::string::npos)
        << run.out;
    // The verdict is kept in the installation for the overview of many
    // servers: the worst check's, then 11 checks, 1 failure, 3 warnings.
    const auto kept = [&net] {
        // The file holds a Unix time, a space, then the verdict line; the time is checked to be
        // within two minutes of now and then removed.
        std::string line = test::ReadAll(net.Dir() + "selftest-verdict.txt");
        const std::size_t space = line.find(' ');
        // Without a space the time is taken as 0, which fails the two-minute check.
        const int64_t when = space == std::string::npos ? 0 : std::stoll(line.substr(0, space));
        EXPECT_LE(std::abs(when - static_cast<int64_t>(std::time(nullptr))), 120) << line;
        return space == std::string::npos ? line : line.substr(space + 1);
    };
    // As many checks, failures and warnings as the run printed.
    const auto counted = [](const std::string& out) {
        int checks = 0, failures = 0, warnings = 0;
        std::istringstream lines(out);
        for (std::string line; std::getline(lines, line);) {
            // A boolean adds 0 or 1, so each line starting with one of the three tags counts as
            // one check.
            checks += line.starts_with("[PASS] ") || line.starts_with("[WARN") ||
                      line.starts_with("[FAIL");
            failures += line.starts_with("[FAIL");
            warnings += line.starts_with("[WARN");
        }
        // Produces the same "checks failures warnings" tail, with CRLF, that the kept file ends
        // in.
        return std::to_string(checks) + " " + std::to_string(failures) + " " +
               std::to_string(warnings) + "\r\n";
    };
    EXPECT_EQ(kept(), "failure " + counted(run.out));
    // A run that printed no checks would make the comparison above hold trivially.
    EXPECT_NE(counted(run.out), "0 0 0\r\n");

    run = net.Admin({"diag", "diagnostics", "--extended", "--json"});
    EXPECT_EQ(run.exitCode, 1);
    const std::string& json = run.out;
    // "passed" stays true while the exit code is 1, so the exit code alone carries the block-list
    // failure.
    EXPECT_EQ(json.rfind("{\"passed\":true,\"tests\":[", 0), 0u) << json;
    const std::vector<std::pair<std::string, std::string>> verdicts = {
        {"\"check\":\"mx\",\"subject\":\"kestrova-demo.test\"", "pass"},
        {"\"check\":\"mx-host\",\"subject\":\"mail.kestrova-demo.test\"", "pass"},
        {"\"check\":\"spf\",\"subject\":\"kestrova-demo.test\"", "pass"},
        {"\"check\":\"dmarc\",\"subject\":\"_dmarc.kestrova-demo.test\"", "pass"},
        {"\"check\":\"mx\",\"subject\":\"example.org\"", "pass"},
        {"\"check\":\"spf\",\"subject\":\"example.org\"", "warning"},
        {"\"check\":\"dmarc\",\"subject\":\"_dmarc.example.org\"", "warning"},
        {"\"check\":\"fcrdns\",\"subject\":\"127.0.0.1\"", "pass"},
        {"\"check\":\"starttls\",\"subject\":\"127.0.0.1:" + std::to_string(net.Sink().Port()) +
             "\"",
         "warning"}, // the certificate expires in 10 days
        {"\"check\":\"dnsbl\",\"subject\":\"clean.test\"", "pass"},
        {"\"check\":\"dnsbl\",\"subject\":\"bl.test\"", "failure"},
    };
    for (const auto& [check, verdict] : verdicts) {
        const auto at = json.find(check);
        ASSERT_NE(at, std::string::npos) << check << "\n" << json;
        // "\"verdict\":" is 10 characters, so +11 also skips the value's opening quote; comparing
        // verdict plus a closing quote keeps "pass" from matching a longer word.
        EXPECT_EQ(
            json.compare(json.find("\"verdict\":", at) + 11, verdict.size() + 1, verdict + "\""), 0)
            << check << "\n"
            << json.substr(at, 300);
    }
    // The STARTTLS check reports the certificate's subject, issuer and expiry in its text.
    EXPECT_NE(json.find("subject /CN=mail.kestrova-demo.test/O=Kestrova Test, issuer "
                        "/CN=mail.kestrova-demo.test/O=Kestrova Test, expires "),
              std::string::npos)
        << json;

    // With the listed address gone from the lists, the run passes.
    ASSERT_EQ(net.Admin({"diag", "targets", "BlockLists=clean.test"}).exitCode, 0);
    run = net.Admin({"diag", "diagnostics", "--extended", "--json"});
    EXPECT_EQ(run.exitCode, 0) << run.out;
    // The same from the --json document's verdicts.
    const auto occurrences = [&run](const std::string& text) {
        int count = 0;
        // Searching again from at + 1 counts every occurrence of the text.
        for (auto at = run.out.find(text); at != std::string::npos; at = run.out.find(text, at + 1))
            ++count;
        return count;
    };
    const int pass = occurrences("\"verdict\":\"pass\"");
    const int warning = occurrences("\"verdict\":\"warning\"");
    EXPECT_EQ(occurrences("\"verdict\":\"failure\""), 0);
    ASSERT_GT(warning, 0);
    // With no failures the kept line is the warning verdict, pass plus warning checks in all, 0
    // failures and the warning count.
    EXPECT_EQ(kept(), "warning " + std::to_string(pass + warning) + " 0 " +
                          std::to_string(warning) + "\r\n");

    // diag dns with the settings' list and with one given.
    run = net.Admin({"diag", "dns", "--domain", "example.org"});
    EXPECT_EQ(run.exitCode, 0) << run.out << run.err;
    // The answer is printed as preference then exchange.
    EXPECT_NE(run.out.find("5 mx1.example.org"), std::string::npos);
    run = net.Admin(
        {"diag", "dns", net.Dns().Entry(), "--domain", "nothing.kestrova-demo.test", "--json"});
    EXPECT_EQ(run.exitCode, 1);
    // 3 is the DNS name error code for a name that does not exist, and it makes the command exit
    // with 1.
    EXPECT_NE(run.out.find("\"rcode\":3"), std::string::npos) << run.out;

    // The EICAR message reaches the sink, addressed as asked.
    const auto before = net.Sink().Messages().size();
    run = net.Admin({"diag", "send-test", "av@kestrova-demo.test", "--eicar", "--server",
                     "127.0.0.1:" + std::to_string(net.Sink().Port())});
    EXPECT_EQ(run.exitCode, 0) << run.err;
    EXPECT_EQ(run.out,
              "EICAR Virus Test message was successfully sent to 'av@kestrova-demo.test'.\n");
    const auto messages = net.Sink().Messages();
    ASSERT_EQ(messages.size(), before + 1);
    EXPECT_NE(messages.back().find("name=\"eicar.com\""), std::string::npos);

    // Through a Control service: the remote installation's settings and
    // diagnostics.cfg decide, the tests run from here.
    test::ControldProcess daemon;
    // The zero login delay keeps the remote logins in this test from waiting.
    ASSERT_TRUE(daemon.Start(net.Dir(), {"--failed-login-delay", "0"}));
    const std::string password =
        scratch.Write("password.txt", std::string(test::kDemoAdminPassword) + "\n");
    // Prepends the connection and login options so each call runs against the daemon, which serves
    // the fixture installation's settings.
    const auto remote = [&](std::vector<std::string> args) {
        args.insert(args.begin(), {"--remote", "127.0.0.1:" + std::to_string(daemon.Port()),
                                   "--user", test::kDemoAdmin, "--password-file", password});
        return test::RunAdmin(scratch, args);
    };
    run = remote({"diag", "targets"});
    EXPECT_EQ(run.exitCode, 0) << run.err;
    EXPECT_NE(run.out.find("TestDomain=kestrova-demo.test"), std::string::npos) << run.out;
    run = remote({"diag", "dns", "--domain", "example.org"});
    EXPECT_EQ(run.exitCode, 0) << run.out << run.err;
    run = remote({"diag", "diagnostics", "--json"});
    EXPECT_EQ(run.exitCode, 0) << run.out << run.err;
    // The remote run passes and its JSON starts with passed true.
    EXPECT_EQ(run.out.rfind("{\"passed\":true,", 0), 0u) << run.out;
    daemon.Stop();

    // Usage errors.
    EXPECT_EQ(net.Admin({"diag", "send-test"}).exitCode, 2);
    EXPECT_EQ(net.Admin({"diag", "targets", "TestPort=0"}).exitCode, 2);
    EXPECT_EQ(net.Admin({"diag", "bogus"}).exitCode, 2);
}

// The verdict file as the overview reads it from a server: its own lines, and
// nothing for whatever else a file of that name may hold.
TEST(DiagnosticsTest, TheKeptVerdictReadsBackAndAnythingElseIsNoVerdict) {
    SelfTestReport report;
    // Four checks: one failure and two warnings, so the worst verdict is failure.
    for (const SelfTestVerdict verdict : {SelfTestVerdict::Pass, SelfTestVerdict::Warning,
                                          SelfTestVerdict::Failure, SelfTestVerdict::Warning})
        report.checks.push_back({"mx", "example.test", verdict, "", "", ""});
    const SelfTestVerdictRecord record = SummariseSelfTest(report, 1765700000);
    // The format is the time, the worst verdict, then checks, failures and warnings, ending in
    // CRLF.
    EXPECT_EQ(FormatSelfTestVerdict(record), "1765700000 failure 4 1 2\r\n");
    EXPECT_EQ(SelfTestVerdictSummary(record), "failure: 1 of 4 checks failed, 2 warnings");
    // Parsing the formatted text gives back an equal record.
    EXPECT_EQ(ParseSelfTestVerdict(FormatSelfTestVerdict(record)), record);
    report.checks.resize(1);
    // With only the passing check left, the summary names no failures or warnings.
    EXPECT_EQ(SelfTestVerdictSummary(SummariseSelfTest(report, 1)), "pass: 1 checks");
    // Rejected: empty text, a bare CRLF, a missing field, an unknown verdict, pass with failures
    // counted, a zero time, an extra field, a negative time and a negative count.
    for (const char* other : {"", "\r\n", "1765700000 failure 4 1\r\n", "1765700000 bad 4 1 2\r\n",
                              "1765700000 pass 4 3 2\r\n", "0 pass 1 0 0\r\n",
                              "1765700000 pass 4 0 0 extra\r\n", "-5 pass 1 0 0",
                              "1765700000 pass -1 0 0"})
        EXPECT_FALSE(ParseSelfTestVerdict(other)) << other;
}

} // namespace
} // namespace kestrova::monitor
