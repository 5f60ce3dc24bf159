// Many servers at once, against real kestrova-controld processes on loopback:
// plain ones, one behind a delay proxy, one stopped, one over TLS (pinned
// right, and pinned to another certificate), and a peer that accepts and
// never answers. The overview, a settings change carried to five servers, the
// change history each changed server keeps, and two servers compared, through
// the library and through kestrova-admin.

#include "DelayProxy.h"
#include "RemoteTestSupport.h"
#include "TlsTestSupport.h"
#include "fleet/ChangeKinds.h"
#include "fleet/FleetDiff.h"
#include "fleet/HealthProbe.h"
#include "fleet/SettingsRollout.h"
#include "policy/content/ContentFilterXml.h"
#include "remote/client/RemoteConfigFiles.h"
#include "store/files/ConfigFileAccess.h"
#include "remote/client/HistoryClient.h"
#include "remote/client/RemoteFiles.h"
#include "store/domains/DomainConfig.h"
#include "store/accounts/AccountFieldText.h"
#include "store/install/InstallationLock.h"
#include "store/settings/SettingsText.h"

#include <algorithm>
#include <arpa/inet.h>
#include <chrono>
#include <ctime>
#include <filesystem>
#include <functional>
#include <fstream>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <set>
#include <sstream>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

namespace kestrova::fleet {
namespace {

using Clock = std::chrono::steady_clock;
using test::kDemoAdmin;
using test::kDemoAdminPassword;

// A listener whose connections the kernel completes and nobody ever reads:
// a server that hangs.
class SilentPeer {
public:
    // Port 0 in the zeroed address lets the kernel choose a free port, which getsockname reads
    // back; if any step fails, port_ stays 0, which Servers treats as a failed start. Connections
    // up to the backlog of 16 complete in the kernel without accept, so a client connects and then
    // waits for an answer that never comes.
    SilentPeer() {
        fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof address;
        if (::bind(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
            ::listen(fd_, 16) == 0 &&
            ::getsockname(fd_, reinterpret_cast<sockaddr*>(&address), &length) == 0)
            port_ = ntohs(address.sin_port);
    }
    ~SilentPeer() { ::close(fd_); }
    int Port() const { return port_; }

private:
    int fd_ = -1;
    int port_ = 0;
};

// The servers every test here uses, started once.
struct Servers {
    test::ScratchDir scratch;
    // Paths in this order, so installs[1] is p1's and installs[4] belongs to the server that is
    // started and then stopped.
    std::vector<std::string> installs; // p0, p1, p2, tls, stopped
    test::ControldProcess p0, p1, p2, tls;
    int stoppedPort = 0;
    test::TlsFiles certificate, other;
    bench::DelayProxy slow;
    SilentPeer silent;
    bool up = false;

    // An installation that cannot be made returns early with up still false, which SetUp turns
    // into a failure of each test.
    Servers() {
        for (const char* name : {"p0", "p1", "p2", "tls", "stopped"}) {
            installs.push_back(test::MakeDemoInstallation(scratch, name));
            if (installs.back().empty())
                return;
        }
        certificate = test::MakeTlsCertificate(scratch, "served");
        other = test::MakeTlsCertificate(scratch, "other");
        // gone runs only long enough to hold a port that a real Control service answered on.
        test::ControldProcess gone;
        // The && chain stops at the first failure, leaving later servers unstarted. Only p2, the
        // server the wrong-password entry targets, gets --failed-login-delay 0. The proxy fronts
        // p0 with a 50 ms delay, and the overview test counts each round trip through it as at
        // least 100 ms.
        up = p0.Start(installs[0]) && p1.Start(installs[1]) && p2.Start(installs[2], {"--failed-login-delay", "0"}) &&
             tls.Start(installs[3], test::TlsOptions(certificate)) && gone.Start(installs[4]) &&
             !certificate.fingerprint.empty() && !other.fingerprint.empty() &&
             slow.Start(p0.Port(), std::chrono::milliseconds(50)) && silent.Port() > 0;
        // A port where a Control service was and is no more.
        stoppedPort = gone.Port();
        gone.Stop();
    }

    // Every entry is on loopback and logs in as the demo administrator; pin defaults to empty for
    // the servers without TLS.
    ServerEntry Entry(const std::string& name, int port, const std::string& pin = {}) const {
        return {name, "127.0.0.1", port, kDemoAdmin, pin, {}};
    }
};

class Fleet : public ::testing::Test {
protected:
    // Made once for the whole suite, so state that one test leaves on a server, such as changed
    // settings or a refused log-in, is seen by the tests after it.
    static void SetUpTestSuite() { servers_ = new Servers; }
    static void TearDownTestSuite() {
        delete servers_;
        servers_ = nullptr;
    }
    // Asserting here fails each test with the reason, rather than letting it use servers that
    // never started.
    void SetUp() override { ASSERT_TRUE(servers_->up) << "the test servers did not start"; }

    // Every server is given the same demo password, and programDir points the probes at the shared
    // scratch directory.
    static ProbeOptions Options(int timeoutMs) {
        ProbeOptions options;
        options.programDir = servers_->scratch.Path();
        options.timeoutMs = timeoutMs;
        options.password = [](const ServerEntry&) { return std::string(kDemoAdminPassword); };
        return options;
    }

    // The value of a settings field as a fresh session reads it.
    static std::string FieldOn(const ServerEntry& entry, const char* name) {
        // A failure to open or to load gives "(unread)", so a comparison shows a readable
        // mismatch; the field name must exist, because FindSettingsField's result is dereferenced.
        ServerSession session(entry, servers_->scratch.Path());
        if (session.Open(kDemoAdminPassword, 5000) != Reach::Reached ||
            !session.Store().LoadSettingsRecord().ok())
            return "(unread)";
        return SettingsValueText(session.Copy().Settings(), *FindSettingsField(name));
    }

    static Servers* servers_;
};
Servers* Fleet::servers_ = nullptr;

TEST_F(Fleet, TheOverviewGivesEachServerItsStateAndADeadServerCostsOnlyItsOwnDeadline) {
    const Servers& s = *servers_;
    // Two messages in p1's outgoing queue.
    const std::string forward = s.installs[1] + "mail/forward/";
    std::filesystem::create_directories(forward);
    std::ofstream(forward + "q1.tmp") << "abc";
    std::ofstream(forward + "q2.imap") << "defgh";
    // p1 kept the verdict of a self-test; the TLS server never ran one.
    std::ofstream(s.installs[1] + "selftest-verdict.txt") << "1765700000 warning 10 0 3\r\n";

    // The order matters: expected[] and the indices used below (1 slow, 3 pinned, 4 repinned, 5
    // hung) follow it. repinned reaches the same TLS server pinned to the other certificate, and
    // the last entry logs in to p2 under another user name and must be refused.
    const std::vector<ServerEntry> entries = {
        s.Entry("plain", s.p1.Port()),
        s.Entry("slow", s.slow.Port()),
        s.Entry("stopped", s.stoppedPort),
        s.Entry("pinned", s.tls.Port(), s.certificate.fingerprint),
        s.Entry("repinned", s.tls.Port(), s.other.fingerprint),
        s.Entry("hung", s.silent.Port()),
        {"wrong-password", "127.0.0.1", s.p2.Port(), "nobody@kestrova-demo.test", "", ""},
    };
    constexpr int kDeadlineMs = 1500;
    const auto began = Clock::now();
    const std::vector<HealthReport> reports = ProbeServers(entries, Options(kDeadlineMs));
    const auto took = Clock::now() - began;

    ASSERT_EQ(reports.size(), entries.size());
    const Reach expected[] = {Reach::Reached,   Reach::Reached,   Reach::Unreachable,
                              Reach::Reached,   Reach::Untrusted, Reach::NoAnswer,
                              Reach::LogInRefused};
    for (std::size_t i = 0; i < reports.size(); ++i) {
        EXPECT_EQ(reports[i].entry, entries[i]);
        EXPECT_EQ(reports[i].reach, expected[i])
            << entries[i].name << ": " << ReachName(reports[i].reach) << " " << reports[i].why;
        // A report carries a reason exactly when its server was not reached.
        EXPECT_EQ(reports[i].reach == Reach::Reached, reports[i].why.empty()) << entries[i].name;
    }
    // The hung server held its own row for its deadline, not the others.
    EXPECT_LT(took, std::chrono::milliseconds(kDeadlineMs + 1500));
    // The hung row waits out its own deadline, less 100 ms of slack, while the rows for p1 and the
    // pinned server finish inside it.
    EXPECT_GE(reports[5].took, std::chrono::milliseconds(kDeadlineMs - 100));
    for (std::size_t i : {0u, 3u})
        EXPECT_LT(reports[i].took, std::chrono::milliseconds(kDeadlineMs)) << entries[i].name;
    // The slow one paid its round trips (100 ms each), nothing more.
    EXPECT_GE(reports[1].took, std::chrono::milliseconds(4 * 100));

    // reports[0] is the plain entry, p1, where the queue and verdict files were written.
    const HealthReport& plain = reports[0];
    const int64_t now = std::time(nullptr);
    // The demo runs no mail services: only the Control service is up.
    EXPECT_EQ(plain.running, (std::array<bool, kServiceCount>{false, false, true, false}));
    // Index 2 is the Control service, the only one running, so its start time is expected to be
    // set.
    EXPECT_NE(plain.started[2], 0.0);
    // With only Control running, the expected state is "degraded".
    EXPECT_EQ(plain.State(now), "degraded");
    EXPECT_TRUE(plain.healthKnown);
    EXPECT_EQ(plain.queueMessages, 2);
    EXPECT_EQ(plain.queueBytes, 8);
    ASSERT_TRUE(plain.diskFree && plain.diskSize);
    EXPECT_LE(*plain.diskFree, *plain.diskSize);
    // p1 has refused no log-in; the refused one in this test was on p2.
    EXPECT_EQ(plain.loginFailures, 0u);
    EXPECT_FALSE(plain.certificateExpiry);
    ASSERT_TRUE(plain.selfTest);
    EXPECT_EQ(*plain.selfTest,
              (monitor::SelfTestVerdictRecord{1765700000, monitor::SelfTestVerdict::Warning, 10, 0, 3}));
    // The TLS server's verdict file was read and held no verdict, which the report keeps apart
    // from a verdict that could not be read.
    EXPECT_TRUE(reports[3].selfTestRead);
    EXPECT_FALSE(reports[3].selfTest);
    ASSERT_TRUE(plain.lastChangeTime);
    EXPECT_FALSE(plain.lastChangeWhat.empty());
    // The TLS server names its certificate's expiry (a day ahead).
    ASSERT_TRUE(reports[3].certificateExpiry);
    // A tolerance of 120 s covers the time between making the certificate and this check.
    EXPECT_NEAR(static_cast<double>(*reports[3].certificateExpiry - now), 86400.0, 120.0);
    // The Untrusted reason names the fingerprint the entry pinned.
    EXPECT_NE(reports[4].why.find(s.other.fingerprint), std::string::npos) << reports[4].why;
    EXPECT_EQ(reports[2].State(now), "unreachable");

    // The refused log-in counts on the server that refused it.
    const std::vector<HealthReport> again = ProbeServers({s.Entry("p2", s.p2.Port())}, Options(5000));
    // p2 is probed again as the demo administrator; its count of 1 is the wrong-password row
    // above, so p2 must have had no earlier failed log-in.
    ASSERT_EQ(again[0].reach, Reach::Reached) << again[0].why;
    EXPECT_EQ(again[0].loginFailures, 1u);
}

TEST_F(Fleet, AChangeToFiveServersChangesExactlyThoseThatCanTakeItAndEachJournalsIt) {
    const Servers& s = *servers_;
    // The entries' order fixes the order of the plans and outcomes checked below; index 3 is the
    // TLS server.
    const std::vector<ServerEntry> entries = {
        s.Entry("p0", s.p0.Port()),
        s.Entry("stopped", s.stoppedPort),
        s.Entry("p1", s.p1.Port()),
        s.Entry("tls", s.tls.Port(), s.certificate.fingerprint),
        s.Entry("p2", s.p2.Port()),
    };
    // Each reachable server starts at 25; the stopped one is skipped, since FieldOn could only
    // give "(unread)".
    for (const ServerEntry& entry : entries) {
        if (entry.name != "stopped") {
            ASSERT_EQ(FieldOn(entry, "SMTPPortEdit"), "25") << entry.name;
        }
    }

    std::vector<SettingsAssignment> assignments;
    ASSERT_TRUE(ParseSettingsAssignments({"SMTPPortEdit=2525", "POP3PortEdit=1110"}, assignments)
                    .ok());
    SettingsRollout rollout(assignments, s.scratch.Path(), 3000);
    // Preview logs in to every entry and records what it would change, without writing.
    rollout.Preview(entries, [](const ServerEntry&) { return std::string(kDemoAdminPassword); });
    const std::vector<ServerPlan>& plans = rollout.Plans();
    // One plan per entry, the stopped one included.
    ASSERT_EQ(plans.size(), 5u);
    for (const ServerPlan& plan : plans) {
        if (plan.entry.name == "stopped") {
            EXPECT_EQ(plan.outcome, Outcome::Unreachable);
            continue;
        }
        ASSERT_EQ(plan.outcome, Outcome::WouldChange) << plan.entry.name << " " << plan.why;
        std::vector<std::string> lines;
        for (const FieldChange& change : plan.changes)
            lines.push_back(FormatChange(change));
        // The plan lists POP3PortEdit first, although the assignments name SMTPPortEdit first.
        EXPECT_EQ(lines, (std::vector<std::string>{"settings: POP3PortEdit 110 \u2192 1110",
                                                   "settings: SMTPPortEdit 25 \u2192 2525"}))
            << plan.entry.name;
    }
    // Nothing was written by the preview.
    EXPECT_EQ(FieldOn(entries[0], "SMTPPortEdit"), "25");

    // Meanwhile another administrator sets the TLS server's SMTP port.
    test::ScratchDir scratch;
    // One line per pinned server: host:port, a space, then the fingerprint.
    const std::string pins = scratch.Write("pins", "127.0.0.1:" + std::to_string(s.tls.Port()) +
                                                       " " + s.certificate.fingerprint + "\n");
    // The password reaches kestrova-admin through the environment and is unset straight after, so
    // it does not outlive this call.
    setenv("KESTROVA_PASSWORD", kDemoAdminPassword, 1);
    const test::RunResult other = test::RunAdmin(
        scratch, {"--remote", "127.0.0.1:" + std::to_string(s.tls.Port()), "--user", kDemoAdmin,
                  "--tls-pins", pins, "settings", "set", "SMTPPortEdit=26"});
    unsetenv("KESTROVA_PASSWORD");
    ASSERT_EQ(other.exitCode, 0) << other.err;

    // The TLS server now holds 26 where the preview saw 25, so Apply refuses it and leaves its
    // state alone; the other outcomes follow the entries' order. Apply fills in the plans Preview
    // made, so plans, a reference taken earlier, shows the results.
    rollout.Apply();
    const Outcome outcomes[] = {Outcome::Changed, Outcome::Unreachable, Outcome::Changed,
                                Outcome::Refused, Outcome::Changed};
    for (std::size_t i = 0; i < plans.size(); ++i)
        EXPECT_EQ(plans[i].outcome, outcomes[i]) << plans[i].entry.name << " " << plans[i].why;
    EXPECT_EQ(rollout.Summary(), "3 changed, 1 unreachable, 1 refused");

    // The refusing server kept its state: the other administrator's port,
    // and none of this change's fields.
    EXPECT_EQ(FieldOn(entries[3], "SMTPPortEdit"), "26");
    EXPECT_EQ(FieldOn(entries[3], "POP3PortEdit"), "110");
    for (std::size_t i : {0u, 2u, 4u}) {
        EXPECT_EQ(FieldOn(entries[i], "SMTPPortEdit"), "2525") << entries[i].name;
        EXPECT_EQ(FieldOn(entries[i], "POP3PortEdit"), "1110") << entries[i].name;
        // Its change history names the change and the administrator.
        ServerSession session(entries[i], s.scratch.Path());
        ASSERT_EQ(session.Open(kDemoAdminPassword, 5000), Reach::Reached);
        remote::HistoryClient history(session.Link());
        const auto page = history.List({}, 0, 1);
        ASSERT_TRUE(page.ok() && !page.value().items.empty()) << entries[i].name;
        // The first item of the page is taken as the newest entry, the one this rollout wrote.
        const HistoryItem& newest = page.value().items.front();
        EXPECT_EQ(newest.who, kDemoAdmin);
        const auto shown = history.Show(newest.id);
        ASSERT_TRUE(shown.ok() && shown.value()) << entries[i].name;
        std::string lines;
        for (const HistoryObjectLine& object : shown.value()->objects)
            for (const std::string& line : object.lines)
                lines += line + "\n";
        // The arrow is U+2192, as FormatChange writes it in the preview.
        EXPECT_NE(lines.find("SMTPPortEdit 25 \u2192 2525"), std::string::npos) << lines;
        EXPECT_NE(lines.find("POP3PortEdit 110 \u2192 1110"), std::string::npos) << lines;
    }
    // The overview shows who made the last change.
    const std::vector<HealthReport> reports = ProbeServers({entries[0]}, Options(5000));
    EXPECT_EQ(reports[0].lastChangeBy, kDemoAdmin);

    // The same change again: every reachable server holds it already but
    // the one that refused.
    SettingsRollout again(assignments, s.scratch.Path(), 3000);
    // p0, p1 and p2 hold both values already; the TLS server still has 26 and 110, so it would
    // change, and the stopped one stays unreachable.
    again.Preview(entries, [](const ServerEntry&) { return std::string(kDemoAdminPassword); });
    EXPECT_EQ(again.Summary(), "1 would change, 3 already so, 1 unreachable");
}

// A fresh session on a server, logged in with its settings and domains read:
// how the tests look at a server and play "another administrator", by
// other commands than the change under test.
std::unique_ptr<ServerSession> Opened(const ServerEntry& entry, const std::string& programDir) {
    // Null when the session cannot be opened or its settings cannot be read, so callers ASSERT on
    // the pointer.
    auto session = std::make_unique<ServerSession>(entry, programDir);
    if (session->Open(kDemoAdminPassword, 5000) != Reach::Reached ||
        !session->Store().LoadSettingsRecord().ok())
        return nullptr;
    return session;
}

std::string RemoteFile(ServerSession& session, const std::string& name) {
    // RemoteFiles wraps the session's link, and RemoteConfigFiles reads through it a file under
    // the server's config directory; a read that yields no bytes gives "(unread)".
    remote::RemoteFiles link(session.Copy(), session.Link());
    remote::RemoteConfigFiles files(link);
    const auto bytes = files.ReadWholeFile(session.Copy().Paths().ConfigDir + name);
    return bytes ? *bytes : "(unread)";
}

void PutRemoteFile(ServerSession& session, const std::string& name, const std::string& bytes) {
    remote::RemoteFiles link(session.Copy(), session.Link());
    // An ASSERT in a void helper returns from the helper only; the calling test goes on, with the
    // failure recorded.
    ASSERT_TRUE(link.PutRemoteData(session.Copy().Paths().ConfigDir + name, bytes).ok());
}

std::string NameCommentOf(ServerSession& session, const std::string& address) {
    // Three outcomes: "(unread)" when the lookup fails, "(none)" when it finds no account, and
    // otherwise the account's name comment.
    const auto found = session.Store().FindAccount(address, false);
    if (!found)
        return "(unread)";
    return found.value() ? found.value()->record.NameComment() : "(none)";
}

// Stores the account's record with one field changed, as another console would.
void ChangeAccount(ServerSession& session, const std::string& address, const char* field,
                   const std::string& value) {
    const auto found = session.Store().FindAccount(address, false);
    ASSERT_TRUE(found && found.value()) << address;
    // A copy: found keeps the record as it was read, and its fingerprint is what goes to
    // SaveAccount after the copy is changed.
    TAccountRecord record = found.value()->record;
    // The domain's index and the account's position in it, found by alias, say where SaveAccount
    // writes the changed copy.
    const auto index = session.Copy().Domains().IndexOf(found.value()->domain);
    ASSERT_TRUE(index);
    const auto position = session.Store().FindAccountPosition(*index, record.Alias());
    ASSERT_TRUE(position && position.value());
    ASSERT_TRUE(SetAccountFieldFromText(record, *FindAccountField(record.KindOf(), field), value)
                    .ok());
    ASSERT_TRUE(session.Store()
                    .SaveAccount(*index, record, *position.value(),
                                 RecordFingerprint(found.value()->record.Bytes()))
                    .ok());
}

std::string DomainDescription(ServerSession& session, const std::string& name) {
    // The domain table is refreshed before the lookup; a failed refresh or read gives "(unread)",
    // and an unknown domain gives "(none)".
    if (!session.Store().RefreshDomainTable().ok())
        return "(unread)";
    const auto index = session.Copy().Domains().IndexOf(name);
    if (!index)
        return "(none)";
    TDomainConfig config = DefaultDomainConfig();
    if (!session.Store().ReadDomainConfig(*index, config).ok())
        return "(unread)";
    return DomainConfigValueText(config, *FindDomainConfigField("Description"));
}

std::string FilterTitles(ServerSession& session) {
    // Each title is followed by ";", so a single filter titled "Fleet filter" reads "Fleet
    // filter;" and no filters reads as empty.
    std::string titles;
    for (const policy::TContentFilterRecord& record :
         policy::ContentFilterStore::ParseList(RemoteFile(session, "content.dat")))
        titles += record.Title() + ";";
    return titles;
}

// One active, rejecting filter with one header condition; an empty string comes back if the
// document cannot be written.
std::string FilterDocument(const std::string& title) {
    policy::ExchangedFilter filter;
    filter.record.SetActive(true);
    filter.record.SetTitle(title);
    filter.record.SetReject(true);
    policy::TContentCondition condition;
    condition.SetHeaderType(2);
    condition.SetContain("casino");
    filter.conditions = {condition};
    const auto document = policy::WriteFilterDocument({filter});
    return document ? *document : std::string();
}

// Each kind of change carried to the same five servers: p0, a stopped one,
// p1, the TLS server (which another administrator changes between the
// preview and the change) and p2. Exactly the three others change, the
// changed one refuses and keeps the other administrator's state, and the
// change history of a changed server names the change and the administrator.
TEST_F(Fleet, EveryKindOfChangeGoesToTheServersThatCanTakeItAndAChangedServerRefuses) {
    const Servers& s = *servers_;
    const std::vector<ServerEntry> entries = {
        s.Entry("p0", s.p0.Port()),
        s.Entry("stopped", s.stoppedPort),
        s.Entry("p1", s.p1.Port()),
        s.Entry("tls", s.tls.Port(), s.certificate.fingerprint),
        s.Entry("p2", s.p2.Port()),
    };
    const std::size_t kTls = 3;
    // A list file with Latin-1 text and a last line without its line end.
    const std::string relay = "10.0.0.1\r\n# caf\xe9\r\nlast";
    for (std::size_t i : {0u, 1u, 2u, 3u})
        std::ofstream(s.installs[i] + "config/relay.dat", std::ios::binary) << relay;

    using Session = ServerSession;
    // make builds the change, meanwhile plays the other administrator on the TLS server between
    // Preview and Apply, and state reads what the change should alter, to be compared with after.
    struct Case {
        const char* name;
        std::function<Status(ChangeMaker&)> make;
        std::vector<std::string> preview; // what p0 is shown
        std::function<void(Session&)> meanwhile;
        std::function<std::string(Session&)> state;
        std::string after;    // on each changed server
        std::string journal;  // a word of the newest entry's objects on a changed server
    };
    const std::string john = "john@kestrova-demo.test";
    const std::string fleetUser = "fleet@kestrova-demo.test";
    // The cases run in order on shared servers and build on each other: "list remove" sees the
    // line "list add" appended, after "last" was given its CRLF, and "account delete" removes the
    // account that "account add" created, on the TLS server too, where the other administrator
    // made it.
    const std::vector<Case> cases = {
        {"list add",
         [](ChangeMaker& m) { return MakeListLineChange("relay.dat", LineEdit::Add, "192.0.2.7", m); },
         {"relay.dat line \"192.0.2.7\": added"},
         [relay](Session& x) { PutRemoteFile(x, "relay.dat", relay + "\r\n198.51.100.1\r\n"); },
         [](Session& x) { return RemoteFile(x, "relay.dat"); },
         "10.0.0.1\r\n# caf\xe9\r\nlast\r\n192.0.2.7\r\n", "relay.dat"},
        {"list remove",
         [](ChangeMaker& m) { return MakeListLineChange("RELAY.DAT", LineEdit::Remove, "10.0.0.1", m); },
         {"relay.dat line \"10.0.0.1\": removed"},
         [](Session& x) { PutRemoteFile(x, "relay.dat", RemoteFile(x, "relay.dat") + "x\r\n"); },
         [](Session& x) { return RemoteFile(x, "relay.dat"); },
         "# caf\xe9\r\nlast\r\n192.0.2.7\r\n", "relay.dat"},
        {"account add",
         [](ChangeMaker& m) {
             return MakeAccountAdd("kestrova-demo.test", AccountKind::User,
                                   {"Alias=fleet", "Password=fleet-Pass-9", "NameComment=Fleet user"}, m);
         },
         {"account fleet@kestrova-demo.test: added"},
         [](Session& x) {
             // The other administrator creates an account with the same alias on the TLS server,
             // with its own name comment, so Apply there is refused and "Other administrator"
             // remains.
             TAccountRecord record;
             record.SetKindOf(AccountKind::User);
             record.SetAlias("fleet");
             record.SetNameComment("Other administrator");
             record.User().SetUsername("fleet");
             record.User().SetPassword("other-Pass-9");
             record.User().SetMailboxPath("kestrova-demo.test\\fleet\\");
             ASSERT_TRUE(x.Store().SaveAccount(0, record, -1).ok());
         },
         [fleetUser](Session& x) { return NameCommentOf(x, fleetUser); }, "Fleet user", "fleet"},
        {"account set",
         [john](ChangeMaker& m) { return MakeAccountSet(john, {"NameComment=John Smith;Fleet"}, m); },
         {"account john@kestrova-demo.test: NameComment \"John Smith;Sales\" \u2192 \"John Smith;Fleet\""},
         [john](Session& x) { ChangeAccount(x, john, "MailboxLimit", "777"); },
         [john](Session& x) { return NameCommentOf(x, john); }, "John Smith;Fleet", "john"},
        {"account delete",
         [fleetUser](ChangeMaker& m) { return MakeAccountDelete(fleetUser, m); },
         {"account fleet@kestrova-demo.test: removed"},
         [fleetUser](Session& x) { ChangeAccount(x, fleetUser, "NameComment", "Kept"); },
         [fleetUser](Session& x) { return NameCommentOf(x, fleetUser); }, "(none)", "fleet"},
        {"domain add",
         [](ChangeMaker& m) { return MakeDomainAdd("fleet.example", {"Description=Fleet"}, m); },
         {"domain fleet.example: added", "domain fleet.example: Description \"\" \u2192 \"Fleet\""},
         [](Session& x) {
             // The TLS server gains fleet.example with the description "Other" first, so the
             // rollout's add of the same domain there is refused.
             TDomainConfig config = DefaultDomainConfig();
             ASSERT_TRUE(SetDomainConfigValueFromText(config, *FindDomainConfigField("Description"),
                                                      "Other")
                             .ok());
             ASSERT_TRUE(x.Store().AddDomain("fleet.example", config, {}).ok());
         },
         [](Session& x) { return DomainDescription(x, "fleet.example"); }, "Fleet",
         "fleet.example"},
        {"filter import",
         [](ChangeMaker& m) { return MakeFilterChange(FilterDocument("Fleet filter"), m); },
         {"content filter \"Fleet filter\": added"},
         [](Session& x) {
             // A different filter is imported on the TLS server, so its filter list no longer
             // matches what the preview saw.
             remote::RemoteFiles link(x.Copy(), x.Link());
             remote::RemoteConfigFiles files(link);
             policy::ContentFilterStore store(files, x.Copy().Paths().ConfigDir);
             ASSERT_TRUE(policy::ImportFilters(
                             store, policy::ReadFilterDocument(FilterDocument("Other filter")))
                             .ok());
         },
         [](Session& x) { return FilterTitles(x); }, "Fleet filter;", "content"},
    };
    const auto password = [](const ServerEntry&) { return std::string(kDemoAdminPassword); };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A fresh ChangeMaker per case; the same maker is used again by the second rollout at the
        // end of the case.
        ChangeMaker make;
        ASSERT_TRUE(c.make(make).ok());
        Rollout rollout(make, s.scratch.Path(), 3000);
        rollout.Preview(entries, password);
        const std::vector<ServerPlan>& plans = rollout.Plans();
        ASSERT_EQ(plans.size(), entries.size());
        std::vector<std::string> before(entries.size());
        for (std::size_t i = 0; i < plans.size(); ++i) {
            // Entry 1 is the stopped server, which is expected to be Unreachable.
            if (i == 1) {
                EXPECT_EQ(plans[i].outcome, Outcome::Unreachable);
                continue;
            }
            ASSERT_EQ(plans[i].outcome, Outcome::WouldChange) << entries[i].name << " " << plans[i].why;
            std::vector<std::string> lines;
            for (const FieldChange& change : plans[i].changes)
                lines.push_back(FormatChange(change));
            // Every reachable server is shown the same preview lines.
            EXPECT_EQ(lines, c.preview) << entries[i].name;
            auto look = Opened(entries[i], s.scratch.Path());
            ASSERT_TRUE(look);
            // Only the TLS server's before value is read later, and it is replaced once meanwhile
            // has run.
            before[i] = c.state(*look);
        }
        {
            // The other administrator acts between Preview and Apply, so Apply finds the TLS
            // server no longer as it was previewed.
            auto other = Opened(entries[kTls], s.scratch.Path());
            ASSERT_TRUE(other);
            c.meanwhile(*other);
            before[kTls] = c.state(*other);
        }
        // The preview wrote nothing.
        {
            auto look = Opened(entries[0], s.scratch.Path());
            ASSERT_TRUE(look);
            EXPECT_NE(c.state(*look), c.after);
        }
        // Apply fills in the outcomes of the plans Preview made, which the reference plans shows.
        rollout.Apply();
        const Outcome outcomes[] = {Outcome::Changed, Outcome::Unreachable, Outcome::Changed,
                                    Outcome::Refused, Outcome::Changed};
        for (std::size_t i = 0; i < plans.size(); ++i)
            EXPECT_EQ(plans[i].outcome, outcomes[i]) << entries[i].name << " " << plans[i].why;
        EXPECT_EQ(rollout.Summary(), "3 changed, 1 unreachable, 1 refused");
        // NotTaken gives the stopped server and the refusing one, in entry order.
        EXPECT_EQ(rollout.NotTaken(), (std::vector<ServerEntry>{entries[1], entries[kTls]}));
        for (std::size_t i : {0u, 2u, 3u, 4u}) {
            auto look = Opened(entries[i], s.scratch.Path());
            ASSERT_TRUE(look);
            // The refusing server must keep exactly the state it had after the other
            // administrator's change.
            EXPECT_EQ(c.state(*look), i == kTls ? before[kTls] : c.after) << entries[i].name;
            if (i == kTls)
                continue;
            remote::HistoryClient history(look->Link());
            // The change's entries (a domain's are two: its table and its
            // settings) name it and the administrator.
            const auto page = history.List({}, 0, 2);
            // The newest two entries are listed; labels gathers those by the demo administrator
            // whose time is at most 5 below the newest's, so both of a domain's entries count.
            ASSERT_TRUE(page.ok() && !page.value().items.empty()) << entries[i].name;
            const HistoryItem& newest = page.value().items.front();
            EXPECT_EQ(newest.who, kDemoAdmin) << entries[i].name;
            std::string labels;
            for (const HistoryItem& item : page.value().items)
                if (item.who == kDemoAdmin && item.time >= newest.time - 5) {
                    labels += item.summary + "\n";
                    for (const HistoryObjectLine& object : item.objects)
                        labels += object.Label() + " " + object.file + "\n";
                }
            EXPECT_NE(labels.find(c.journal), std::string::npos) << entries[i].name << ": " << labels;
        }
        // Once more: the changed servers hold it already.
        Rollout again(make, s.scratch.Path(), 3000);
        // A second rollout of the same maker on p0 and p1 finds nothing left to do.
        again.Preview({entries[0], entries[2]}, password);
        EXPECT_EQ(again.Summary(), "2 already so");
    }
}

// kestrova-admin servers ... and diff --server, as a script runs them.
TEST_F(Fleet, TheCommandLineKeepsTheListShowsTheOverviewAppliesWithAPreviewAndCompares) {
    const Servers& s = *servers_;
    test::ScratchDir scratch;
    // A fresh servers list, named through KESTROVA_SERVERS, so this test's entries start from
    // nothing.
    const std::string list = scratch.Path() + "config/servers";
    setenv("KESTROVA_SERVERS", list.c_str(), 1);
    setenv("KESTROVA_PASSWORD", kDemoAdminPassword, 1);
    const auto admin = [&scratch](std::vector<std::string> args) {
        return test::RunAdmin(scratch, args);
    };
    const auto port = [](int p) { return "127.0.0.1:" + std::to_string(p); };
    // "one" and "gone" share the group eu, which the apply below targets; "two" has no group.
    EXPECT_EQ(admin({"servers", "add", "one", port(s.p1.Port()), "--user", kDemoAdmin, "--group",
                     "eu"})
                  .exitCode,
              0);
    EXPECT_EQ(admin({"servers", "add", "two", port(s.p2.Port()), "--user", kDemoAdmin}).exitCode,
              0);
    EXPECT_EQ(admin({"servers", "add", "gone", port(s.stoppedPort), "--user", kDemoAdmin,
                     "--group", "eu"})
                  .exitCode,
              0);
    // --tls-accept-new takes the certificate the server presents, reports its fingerprint on
    // stderr and stores it as the pin shown further down.
    const test::RunResult tlsAdd = admin({"servers", "add", "secure", port(s.tls.Port()), "--user",
                                          kDemoAdmin, "--tls-accept-new"});
    EXPECT_EQ(tlsAdd.exitCode, 0) << tlsAdd.err;
    EXPECT_NE(tlsAdd.err.find(s.certificate.fingerprint), std::string::npos) << tlsAdd.err;
    // A name that differs from "one" only in case is a duplicate, refused with exit 1; the bad
    // address below exits 2.
    const test::RunResult twice =
        admin({"servers", "add", "ONE", port(s.p1.Port()), "--user", kDemoAdmin});
    EXPECT_EQ(twice.exitCode, 1);
    EXPECT_EQ(admin({"servers", "add", "bad", "127.0.0.1:0", "--user", "x"}).exitCode, 2);
    struct stat info {};
    ASSERT_EQ(::stat(list.c_str(), &info), 0);
    // The list is readable by its owner only and holds no password.
    EXPECT_EQ(info.st_mode & 0777, 0600u);
    EXPECT_EQ(test::ReadAll(list).find(kDemoAdminPassword), std::string::npos);

    // show --json prints one object; the stored pin is the fingerprint the add accepted, and group
    // is empty.
    const test::RunResult shown = admin({"servers", "show", "secure", "--json"});
    EXPECT_EQ(shown.out, "{\"name\":\"secure\",\"host\":\"127.0.0.1\",\"port\":" +
                             std::to_string(s.tls.Port()) + ",\"user\":\"" + kDemoAdmin +
                             "\",\"pin\":\"" + s.certificate.fingerprint + "\",\"group\":\"\"}\n");

    const test::RunResult status = admin({"servers", "status", "--json", "--deadline", "3"});
    EXPECT_EQ(status.exitCode, 1) << status.err; // not every server is ok
    // The JSON rows are matched by their opening fields: name, address and state, in that order.
    for (const auto& [name, state] : std::vector<std::pair<std::string, std::string>>{
             {"one", "degraded"}, {"two", "degraded"}, {"gone", "unreachable"},
             {"secure", "degraded"}})
        EXPECT_NE(status.out.find("{\"name\":\"" + name + "\",\"address\":\"" +
                                  (name == "one"      ? port(s.p1.Port())
                                   : name == "two"    ? port(s.p2.Port())
                                   : name == "gone"   ? port(s.stoppedPort)
                                                      : port(s.tls.Port())) +
                                  "\",\"state\":\"" + state + "\""),
                  std::string::npos)
            << name << "\n"
            << status.out;

    // At least one row, that of a server with no verdict file, shows "never run".
    EXPECT_NE(status.out.find("\"self_test\":\"never run\""), std::string::npos) << status.out;

    // --server NAME wherever --remote goes, with the list's pin.
    const test::RunResult viaList = admin({"--server", "secure", "settings", "get", "POP3PortEdit"});
    EXPECT_EQ(viaList.exitCode, 0) << viaList.err;
    const std::string before = viaList.out;

    // Taken before the apply, as the baseline for the lines the comparison gains.
    const test::RunResult diffBefore = admin({"diff", "--server", "one", "--server", "two"});
    // Without --yes this only previews: group eu is one and gone, one would change, gone is
    // unreachable, and the exit code is 0.
    const test::RunResult preview =
        admin({"servers", "apply", "--group", "eu", "settings", "set", "IMAP4PortEdit=1143"});
    EXPECT_EQ(preview.exitCode, 0) << preview.err;
    EXPECT_NE(preview.out.find("one: would change\n  settings: IMAP4PortEdit 143 \u2192 1143\n"),
              std::string::npos)
        << preview.out;
    EXPECT_NE(preview.out.find("1 would change, 1 unreachable; nothing was changed"),
              std::string::npos)
        << preview.out;
    // The preview left one at 143.
    EXPECT_EQ(admin({"--server", "one", "settings", "get", "IMAP4PortEdit"}).out, "143\n");

    const test::RunResult applied = admin(
        {"servers", "apply", "--group", "eu", "settings", "set", "IMAP4PortEdit=1143", "--yes"});
    // With --yes, one changes, and the unreachable gone makes the exit code 1.
    EXPECT_EQ(applied.exitCode, 1) << applied.err; // "gone" did not take it
    EXPECT_NE(applied.out.find("1 changed, 1 unreachable - run again to retry\n"),
              std::string::npos)
        << applied.out;
    EXPECT_EQ(admin({"--server", "one", "settings", "get", "IMAP4PortEdit"}).out, "1143\n");
    // two is not in group eu, so it keeps 143.
    EXPECT_EQ(admin({"--server", "two", "settings", "get", "IMAP4PortEdit"}).out, "143\n");

    // The comparison gained exactly that field.
    const test::RunResult diffAfter = admin({"diff", "--server", "one", "--server", "two"});
    EXPECT_EQ(diffAfter.exitCode, 1) << diffAfter.err;
    const auto lines = [](const std::string& text) {
        std::multiset<std::string> set;
        std::istringstream in(text);
        for (std::string line; std::getline(in, line);)
            set.insert(line);
        return set;
    };
    // The after lines, less one copy of each before line, leave only what the apply added.
    std::multiset<std::string> gained = lines(diffAfter.out);
    for (const std::string& line : lines(diffBefore.out))
        gained.erase(gained.find(line));
    // The line reads from the first server's value to the second's: one has 1143, two has 143.
    EXPECT_EQ(gained, (std::multiset<std::string>{"settings: IMAP4PortEdit 1143 \u2192 143"}))
        << diffBefore.out << "---\n"
        << diffAfter.out;

    EXPECT_EQ(admin({"servers", "remove", "gone"}).exitCode, 0);
    EXPECT_EQ(admin({"servers", "list"}).out.find("gone"), std::string::npos);
    // A second remove of the same name exits 1.
    EXPECT_EQ(admin({"servers", "remove", "gone"}).exitCode, 1);
    unsetenv("KESTROVA_SERVERS");
    unsetenv("KESTROVA_PASSWORD");
}

// servers apply with the other kinds, as a script runs it: a preview per
// server, --yes to change, the servers to retry named.
TEST_F(Fleet, TheCommandLineAppliesAListLineAndAnAccountToManyWithAPreview) {
    const Servers& s = *servers_;
    test::ScratchDir scratch;
    const std::string list = scratch.Path() + "config/servers";
    setenv("KESTROVA_SERVERS", list.c_str(), 1);
    setenv("KESTROVA_PASSWORD", kDemoAdminPassword, 1);
    const auto admin = [&scratch](std::vector<std::string> args) {
        return test::RunAdmin(scratch, args);
    };
    const auto port = [](int p) { return "127.0.0.1:" + std::to_string(p); };
    // This list holds only one and gone; two is added later for the comparisons.
    ASSERT_EQ(admin({"servers", "add", "one", port(s.p1.Port()), "--user", kDemoAdmin}).exitCode, 0);
    ASSERT_EQ(admin({"servers", "add", "gone", port(s.stoppedPort), "--user", kDemoAdmin}).exitCode,
              0);
    // p1's bypass list is removed, so the add has to create it and the preview can be seen to
    // leave it absent.
    const std::string bypass = s.installs[1] + "config/gabypass.dat";
    std::filesystem::remove(bypass);

    // Without --yes, this previews each server and writes nothing.
    const test::RunResult preview = admin({"servers", "apply", "--server", "one", "--server",
                                           "gone", "list", "add", "gabypass.dat", "203.0.113.5"});
    EXPECT_EQ(preview.exitCode, 0) << preview.err;
    EXPECT_NE(preview.out.find("one: would change\n  gabypass.dat line \"203.0.113.5\": added\n"),
              std::string::npos)
        << preview.out;
    // An unreachable server's line gives its reason after " - ".
    EXPECT_NE(preview.out.find("gone: unreachable - "), std::string::npos) << preview.out;
    EXPECT_FALSE(std::filesystem::exists(bypass));

    const test::RunResult applied =
        admin({"servers", "apply", "--server", "one", "--server", "gone", "list", "add",
               "gabypass.dat", "203.0.113.5", "--yes"});
    EXPECT_EQ(applied.exitCode, 1) << applied.err;
    // The retry line names the server to retry as a --server option.
    EXPECT_NE(applied.out.find("1 changed, 1 unreachable - run again to retry\n"
                               "to retry: --server gone\n"),
              std::string::npos)
        << applied.out;
    // The created list holds just the added line, ended with CRLF.
    EXPECT_EQ(test::ReadAll(bypass), "203.0.113.5\r\n");

    // Only one is targeted, and the account delete is applied there with --yes in one step.
    const test::RunResult removed = admin({"servers", "apply", "--server", "one", "account",
                                           "delete", "mary@kestrova-demo.test", "--yes"});
    EXPECT_EQ(removed.exitCode, 0) << removed.err;
    EXPECT_NE(removed.out.find("account mary@kestrova-demo.test: removed"), std::string::npos)
        << removed.out;
    EXPECT_EQ(admin({"--server", "one", "account", "show", "mary@kestrova-demo.test"}).exitCode, 2);

    // Two servers' lists and filters compared: a file only one has, a file
    // both hold differently (a unified diff), a filter only one has.
    ASSERT_EQ(admin({"servers", "add", "two", port(s.p2.Port()), "--user", kDemoAdmin}).exitCode, 0);
    // Now p2 has no gabypass.dat and only p2 has mxbypass.dat: going from one to two, the first is
    // removed and the second added.
    std::filesystem::remove(s.installs[2] + "config/gabypass.dat");
    std::filesystem::remove(s.installs[1] + "config/mxbypass.dat");
    std::ofstream(s.installs[2] + "config/mxbypass.dat", std::ios::binary) << "mx.example\r\n";
    const test::RunResult lists =
        admin({"diff", "--server", "one", "--server", "two", "--what", "lists"});
    EXPECT_EQ(lists.exitCode, 1) << lists.err;
    EXPECT_EQ(lists.out, "gabypass.dat: removed\nmxbypass.dat: added\n");
    // Once two also has gabypass.dat, holding another line, that file is reported as a unified
    // diff instead.
    ASSERT_EQ(admin({"servers", "apply", "--server", "two", "list", "add", "gabypass.dat",
                     "198.51.100.1", "--yes"})
                  .exitCode,
              0);
    const test::RunResult unified =
        admin({"diff", "--server", "one", "--server", "two", "--what", "lists"});
    EXPECT_EQ(unified.out, "mxbypass.dat: added\n"
                           "--- one/gabypass.dat\n+++ two/gabypass.dat\n@@ -1 +1 @@\n"
                           "-203.0.113.5\r\n+198.51.100.1\r\n");
    // Taken before the import, so the filter comparison can be checked to gain exactly one line.
    const test::RunResult sameFilters =
        admin({"diff", "--server", "one", "--server", "two", "--what", "filters"});
    const std::string document = scratch.Write("only.xml", FilterDocument("Only on one"));
    // The filter is imported on one only.
    ASSERT_EQ(admin({"servers", "apply", "--server", "one", "filter", "import", document, "--yes"})
                  .exitCode,
              0);
    const test::RunResult filters =
        admin({"diff", "--server", "one", "--server", "two", "--what", "filters"});
    EXPECT_EQ(filters.exitCode, 1);
    EXPECT_EQ(filters.out, sameFilters.out + "content filter \"Only on one\": removed\n");

    // Mistakes are found before any server is asked.
    for (const std::vector<std::string>& wrong : std::vector<std::vector<std::string>>{
             {"list", "add", "nosuch.dat", "x"},
             {"list", "add", "gabypass.dat", ""},
             {"account", "add", "kestrova-demo.test", "robot", "Alias=x"},
             {"account", "set", "john@kestrova-demo.test", "NoSuchField=1"},
             {"domain", "add", "bad name!"},
             {"filter", "import", scratch.Write("empty.xml", "<nothing/>")}}) {
        // Each mistake is tried on one, a reachable server, so a refusal can only come from
        // checking the arguments: a list name not known, an empty line, the kind "robot", a field
        // not known, a domain name with a space and "!", and a document holding no filter. Each
        // must exit 2 with nothing on stdout.
        std::vector<std::string> args = {"servers", "apply", "--server", "one"};
        args.insert(args.end(), wrong.begin(), wrong.end());
        const test::RunResult refused = admin(args);
        EXPECT_EQ(refused.exitCode, 2) << wrong[0] << " " << wrong[1] << ": " << refused.err;
        EXPECT_EQ(refused.out, "") << wrong[0] << " " << wrong[1];
    }
    unsetenv("KESTROVA_SERVERS");
    unsetenv("KESTROVA_PASSWORD");
}

} // namespace
} // namespace kestrova::fleet

namespace kestrova::fleet {
namespace {

// "Since the last look": each look counts from the counters the last
// recorded look saw, and a look that is not recorded (the console's while
// its overview is hidden) shows the same figures but leaves that baseline.
TEST(LastLookTest, CountsFromTheLastRecordedLookAndAnUnrecordedLookMovesNothing) {
    test::ScratchDir scratch;
    const std::string path = scratch.Path() + "servers.seen";
    // Each call builds a one-server report from the given counters and since value, applies the
    // file at path to it, and returns the counts since the last look.
    const auto look = [&](uint64_t sent, uint64_t received, double since, bool record) {
        HealthReport report;
        report.entry.name = "alpha";
        report.reach = Reach::Reached;
        report.messages = {sent, received, 1, since};
        std::vector<HealthReport> reports{report};
        // Apply must succeed; record decides whether the file is rewritten.
        EXPECT_TRUE(LastLook(path).Apply(reports, record));
        return *reports[0].sinceLastLook;
    };
    // With no earlier recorded look, the 10 sent are counted whole.
    EXPECT_EQ(look(10, 4, 1.5, true).sent, 10u); // the first look counts from the start
    const std::string baseline = test::ReadAll(path);
    // Unrecorded: 25 - 10 = 15 sent and 9 - 4 = 5 received, against the recorded baseline, and the
    // file stays as it was.
    MessageCounts hidden = look(25, 9, 1.5, false);
    EXPECT_EQ(hidden.sent, 15u);
    EXPECT_EQ(hidden.received, 5u);
    EXPECT_EQ(test::ReadAll(path), baseline);
    // Still counted from 10: 30 - 10 = 20.
    hidden = look(30, 9, 1.5, false);
    EXPECT_EQ(hidden.sent, 20u) << "an unrecorded look moved the baseline";
    // Recorded: 31 - 10 = 21, and 31 becomes the baseline.
    EXPECT_EQ(look(31, 10, 1.5, true).sent, 21u);
    // Counted from 31: 33 - 31 = 2. The look after this one changes since from 1.5 to 2.5, so its
    // 3 is counted whole rather than against 33.
    EXPECT_EQ(look(33, 10, 1.5, true).sent, 2u);
    // A service restarted since: its counters run from its new start.
    EXPECT_EQ(look(3, 1, 2.5, true).sent, 3u);
}

} // namespace
} // namespace kestrova::fleet
