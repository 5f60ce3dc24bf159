// The monitor's commands of the link: their request and reply bytes, and
// kestrova-controld answering them with service peers behind it — sessions
// that appear, finish and enter the history once, a kill that reaches the
// right service, a session's log and the summary and export the same
// remotely as locally.

#include "PeerInstallation.h"
#include "RemoteTestSupport.h"
#include "monitor/stats/MonitorSource.h"
#include "monitor/stats/SessionMonitor.h"
#include "monitor/stats/UserStatistics.h"
#include "remote/client/RemoteMonitor.h"
#include "remote/server/MonitorServer.h"
#include "store/install/Installation.h"
#include "store/install/LocalStore.h"
#include "store/trash/TrashOperations.h"

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>

namespace kestrova::test {
namespace {

using namespace kestrova::monitor;
using remote::LinkBuffer;
using remote::RemoteMonitor;

// Checks that the monitor commands have the same layout on the link and answer the same through
// kestrova-controld as they do when read directly from the installation. Hex turns bytes into two
// lowercase digits each, high half first, so a whole buffer can be compared as text. The first two
// tests work without processes: one checks the fixed request layouts and the other drives a
// MonitorServer over a FixedHost. The StatsLink fixture starts two service peers, the daemon and a
// logged-in link, then runs each scenario through a LocalMonitorSource and a RemoteMonitorSource
// and compares the two.
std::string Hex(std::string_view bytes) {
    static const char* digits = "0123456789abcdef";
    std::string text;
    for (unsigned char c : bytes) {
        text += digits[c >> 4];
        text += digits[c & 15];
    }
    return text;
}

TEST(StatsLinkLayout, RequestsOfTheMonitorCommands) {
    const LinkBuffer sessions = RemoteMonitor::SessionsRequest();
    // A sessions request is 260 bytes, a 4-byte head plus one 256-byte name field, and every byte
    // from offset 7 on is zero.
    ASSERT_EQ(sessions.Size(), 260u);
    EXPECT_EQ(Hex(sessions.View().substr(0, 8)), "1510000002102100");
    EXPECT_EQ(sessions.View().substr(7), std::string(253, '\0'));

    std::array<uint8_t, 144> key{};
    for (std::size_t i = 0; i < key.size(); ++i)
        key[i] = static_cast<uint8_t>(i);
    const LinkBuffer extract = RemoteMonitor::SessionExtractRequest(key);
    ASSERT_EQ(extract.Size(), 260u);
    EXPECT_EQ(Hex(extract.View().substr(0, 9)), "151000009210220001");
    // The key is copied from offset 7, so key byte 143 sits at 150 and the byte just past the key
    // stays zero.
    EXPECT_EQ(static_cast<uint8_t>(extract.View()[7 + 143]), 143);
    EXPECT_EQ(static_cast<uint8_t>(extract.View()[7 + 144]), 0);

    const LinkBuffer summary = RemoteMonitor::ServerSummaryRequest("d.test", "a@d.test");
    // A summary request is 344 bytes: the 4-byte head, the domain text at 4, the account text at
    // 132 and an 84-byte slot from 260 that the reply fills.
    ASSERT_EQ(summary.Size(), 344u);
    EXPECT_EQ(Hex(summary.View().substr(0, 11)), "2a1000000664"
                                                 "2e74657374");
    EXPECT_EQ(summary.View().substr(132, 9), "\x08"
                                             "a@d.test");
    // Texts are cut to their 127 characters.
    const LinkBuffer longer = RemoteMonitor::ServerSummaryRequest(std::string(200, 'x'), "");
    // Byte 4 is the domain's length prefix, so 200 characters are stored as 127. An empty account
    // leaves its prefix at 132 zero.
    EXPECT_EQ(static_cast<uint8_t>(longer.View()[4]), 127);
    EXPECT_EQ(longer.View()[132], '\0');

    const LinkBuffer exportRequest = RemoteMonitor::ExportRequest("2026/03/01", "2026/03/31", "*");
    // An export request is 772 bytes, 4 plus three 256-byte fields holding from, to and filter at
    // 4, 260 and 516, each led by its length.
    ASSERT_EQ(exportRequest.Size(), 772u);
    EXPECT_EQ(Hex(exportRequest.View().substr(0, 5)), "191000000a");
    EXPECT_EQ(exportRequest.View().substr(260, 11), "\x0a"
                                                    "2026/03/31");
    EXPECT_EQ(exportRequest.View().substr(516, 2), "\x01*");
}

// A host that answers with fixed bytes and records what it was asked.
class FixedHost : public remote::MonitorHost {
public:
    std::string OpenSessions() override { return "SESSIONS"; }
    std::string SessionExtract(std::string_view key) override {
        lastKey = std::string(key);
        return "LINES";
    }
    // A domain of "fail" gives no record, which the server must turn into a refusal. The record
    // has marker bytes at its first and last places so the test can see where the reply puts them.
    std::optional<std::string> ServerSummary(std::string_view domain,
                                             std::string_view account) override {
        asked = std::string(domain) + "|" + std::string(account);
        if (domain == "fail")
            return std::nullopt;
        std::string record(84, '\0');
        record[0] = 3;
        record[83] = 9;
        return record;
    }
    std::optional<std::string> UserStatistics(std::string_view from, std::string_view to,
                                              std::string_view filter) override {
        asked = std::string(from) + "|" + std::string(to) + "|" + std::string(filter);
        return std::string("TEXT");
    }
    std::string lastKey;
    std::string asked;
};

TEST(StatsLinkLayout, RepliesOfTheServerAndNamesThatReachNothing) {
    // No host has been set yet, so the server answers with status 1 in its first four bytes.
    remote::MonitorServer server;
    // Without a host every monitor command is refused.
    LinkBuffer refused = server.Answer(RemoteMonitor::ServerSummaryRequest("", ""));
    EXPECT_EQ(refused.I32(0), 1);

    FixedHost host;
    server.SetHost(&host);
    const LinkBuffer summary = server.Answer(RemoteMonitor::ServerSummaryRequest("d", "a@d"));
    // The reply keeps the request's 344-byte size and copies the host's 84-byte record from offset
    // 260: record[0] lands at 260 and record[83] at 343.
    ASSERT_EQ(summary.Size(), 344u);
    EXPECT_EQ(summary.I32(0), 0);
    EXPECT_EQ(summary.U8(260), 3);
    EXPECT_EQ(summary.U8(343), 9);
    EXPECT_EQ(host.asked, "d|a@d");
    EXPECT_EQ(server.Answer(RemoteMonitor::ServerSummaryRequest("fail", "")).I32(0), 1);

    const LinkBuffer text = server.Answer(RemoteMonitor::ExportRequest("f", "t", "*"));
    // A successful export reply is a zero 4-byte status followed straight by the host's text, with
    // no length field.
    EXPECT_EQ(Hex(text.View()), "00000000" + Hex("TEXT"));
    EXPECT_EQ(host.asked, "f|t|*");

    ASSERT_TRUE(remote::MonitorServer::Handles(RemoteMonitor::SessionsRequest()));
    EXPECT_EQ(server.Answer(RemoteMonitor::SessionsRequest()).View(),
              std::string(4, '\0') + "SESSIONS");
    std::array<uint8_t, 144> key{};
    key[0] = 0xAB;
    key[143] = 0xCD;
    EXPECT_EQ(server.Answer(RemoteMonitor::SessionExtractRequest(key)).View(),
              std::string(4, '\0') + "LINES");
    // The host gets all 144 key bytes unchanged. In hex that is 288 digits: "ab", 142 zero bytes
    // as 284 zeros, then "cd".
    EXPECT_EQ(Hex(host.lastKey), "ab" + std::string(284, '0') + "cd");

    // Other names with the lead byte: refused, never a file.
    for (const std::string& name : {std::string("\x10", 1), std::string("\x10\x23", 2),
                                    std::string("\x10\x21x", 3), std::string("\x10\x22short")}) {
        // Each of these names starts with the monitor's lead byte but matches no complete command.
        // The server still claims it, so it is never read as a file, and it answers with only a
        // 4-byte status of 1.
        LinkBuffer request = LinkBuffer::Request(remote::LinkCommand::ReadFile);
        request.SetText(4, name, 253);
        ASSERT_TRUE(remote::MonitorServer::Handles(request)) << Hex(name);
        const LinkBuffer reply = server.Answer(request);
        EXPECT_EQ(reply.I32(0), 1);
        EXPECT_EQ(reply.Size(), 4u);
    }
    LinkBuffer file = LinkBuffer::Request(remote::LinkCommand::ReadFile);
    file.SetText(4, "1settings.cfg", 253);
    // A name without the lead byte is not a monitor command, so MonitorServer leaves it to
    // ordinary file reading.
    EXPECT_FALSE(remote::MonitorServer::Handles(file));
}

// Builds one session record for the service lists. The byte count is 4096 times the identifier, so
// session 1 shows as 4.00kB in its history line. An end time of 0 marks a session that is still
// open.
TSessionRecord Record(uint32_t id, uint8_t protocol, double start, double end, int32_t identity,
                      std::string_view ip = "127.0.0.1") {
    TSessionRecord s;
    s.SetU8(SessionOffset::Result, 1);
    s.SetStartTime(start);
    s.SetEndTime(end);
    s.SetI32(SessionOffset::Identity, identity);
    s.SetIdentifier(id);
    s.SetU8(SessionOffset::Server, 1);
    s.SetU8(SessionOffset::Protocol, protocol);
    s.SetByteCount(4096 * id);
    s.SetText(SessionOffset::Ip, SessionOffset::IpCapacity, ip);
    s.SetText(SessionOffset::Value, SessionOffset::ValueCapacity, "user@example.test");
    return s;
}

// Concatenates the raw record bytes in order, the same form a service writes into its sessions
// file.
std::string Bytes(std::initializer_list<TSessionRecord> records) {
    std::string bytes;
    for (const TSessionRecord& r : records)
        bytes += r.View();
    return bytes;
}

class StatsLink : public testing::Test {
protected:
    // The installation must exist and both peers (services 0 and 1) must run before the daemon
    // starts. The daemon's failed-login delay is set to 0 so ConnectAndLogIn does not wait. Both
    // sources are built last, over the same installation and the same logged-in link.
    void SetUp() override {
        dir_ = MakeDemoInstallation(scratch_, "served");
        ASSERT_FALSE(dir_.empty());
        peers_ = std::make_unique<PeerInstallation>(dir_);
        ASSERT_TRUE(peers_->Start(0));
        ASSERT_TRUE(peers_->Start(1));
        installation_ = std::make_unique<Installation>(dir_);
        ASSERT_TRUE(LocalStore(*installation_).LoadSettingsRecord().ok());
        ASSERT_TRUE(daemon_.Start(dir_, {"--failed-login-delay", "0"}));
        ASSERT_TRUE(ConnectAndLogIn(link_, daemon_.Port()));
        local_ = std::make_unique<LocalMonitorSource>(*installation_, peers_->Place());
        remote_ = std::make_unique<RemoteMonitorSource>(link_);
    }
    void TearDown() override {
        // The daemon stops before the peers go, so it never outlives the services it talks to.
        daemon_.Stop();
        peers_.reset();
    }
    // Writes to a ".new" file and then renames it over the service's sessions file, so a reader
    // sees either the old list or the whole new one.
    void SetSessions(int service, const std::string& bytes) {
        const std::string file = peers_->RunDir() + "/" + ServicePipeName(service) + ".sessions";
        std::ofstream(file + ".new", std::ios::binary) << bytes;
        std::filesystem::rename(file + ".new", file);
    }

    ScratchDir scratch_;
    std::string dir_;
    std::unique_ptr<PeerInstallation> peers_;
    std::unique_ptr<Installation> installation_;
    ControldProcess daemon_;
    remote::TCommUnit link_;
    std::unique_ptr<LocalMonitorSource> local_;
    std::unique_ptr<RemoteMonitorSource> remote_;
};

TEST_F(StatsLink, SessionsAppearFinishAndEnterTheHistoryOnceLocallyAndRemotely) {
    const double start = MakeDateTime({2026, 3, 14, 10, 0, 0});
    const double end = MakeDateTime({2026, 3, 14, 10, 1, 0});
    // The same steps run once per source, each with a fresh SessionMonitor, and every step
    // rewrites the session files, so neither pass depends on the other.
    for (MonitorSource* source :
         {static_cast<MonitorSource*>(local_.get()), static_cast<MonitorSource*>(remote_.get())}) {
        SetSessions(0, Bytes({Record(1, 0, start, 0, 5)}));
        // POP3's list ends in half a record: the whole records still count.
        SetSessions(1, Bytes({Record(2, 1, start, 0, 6), Record(3, 2, start, 0, 6)}) +
                           std::string(100, '\x7F'));
        // The argument 2 is the Max History limit tested near the end.
        SessionMonitor monitor(2);
        auto first = source->Sessions();
        ASSERT_TRUE(first.ok()) << first.status().message();
        ASSERT_EQ(first->records.size(), 3u);
        // Apply returns the sessions that finished since the last refresh, and nothing has
        // finished yet. The 100 trailing bytes are dropped, leaving 3 records.
        EXPECT_TRUE(monitor.Apply(first->records).empty());
        ASSERT_EQ(monitor.OpenSmtp().size(), 1u);
        ASSERT_EQ(monitor.OpenPop3().size(), 2u);
        // The POP3 service's list also holds the IMAP session (protocol 2), which sorts second.
        EXPECT_EQ(monitor.OpenPop3()[1].Protocol(), 2);

        // SMTP's session ends; the service keeps reporting it finished.
        SetSessions(0, Bytes({Record(1, 0, start, end, 5)}));
        for (int refresh = 0; refresh < 2; ++refresh) {
            auto next = source->Sessions();
            ASSERT_TRUE(next.ok());
            // The finished session is reported only on the first refresh. The second refresh sees
            // the same end time and adds nothing, so the history keeps one entry.
            EXPECT_EQ(monitor.Apply(next->records).size(), refresh == 0 ? 1u : 0u);
        }
        EXPECT_TRUE(monitor.OpenSmtp().empty());
        ASSERT_EQ(monitor.History().Entries().size(), 1u);
        EXPECT_EQ(
            HistoryLine(monitor.History().Entries()[0]),
            "SMTP;00000001;127.0.0.1;2026/03/14 10:00:00;0:00:55;4.00kB;user@example.test;\r\n");

        // With Max History 2, the third finished session drops the oldest.
        SetSessions(1, Bytes({Record(2, 1, start, end, 6), Record(3, 2, start, end, 6)}));
        auto last = source->Sessions();
        ASSERT_TRUE(last.ok());
        // Sessions 2 and 3 finish together. With room for 2, session 1 leaves the history, and the
        // unfiltered view lists the newest first: 3, then 2.
        EXPECT_EQ(monitor.Apply(last->records).size(), 2u);
        const auto shown = monitor.FilteredHistory({});
        ASSERT_EQ(shown.size(), 2u);
        EXPECT_EQ(shown[0].Identifier(), 3u);
        EXPECT_EQ(shown[1].Identifier(), 2u);
    }
}

TEST_F(StatsLink, AKillReachesTheServiceOfTheSessionWithItsIdentifier) {
    ASSERT_TRUE(local_->KillSession(0, 0x11));
    ASSERT_TRUE(local_->KillSession(2, 0x22)); // IMAP belongs to the POP3 service
    ASSERT_TRUE(remote_->KillSession(1, 0x33));
    // Posted messages reach the services in no fixed order.
    ASSERT_TRUE(WaitUntil([&] {
        const std::string m = peers_->Messages(1);
        return !peers_->Messages(0).empty() && std::count(m.begin(), m.end(), '\n') >= 2;
    }));
    // Each message carries the identifier as its third number in decimal: 0x11 gives 17, 0x22
    // gives 34 and 0x33 gives 51. Protocol 0 goes to service 0, and protocols 1 and 2 go to
    // service 1.
    EXPECT_EQ(peers_->Messages(0), "4096 1441 17 0\n");
    EXPECT_EQ(SortedLines(peers_->Messages(1)), "4096 1441 34 0\n4096 1441 51 0\n");
    // Once service 0 has stopped, a kill for it fails both locally and through the daemon.
    ASSERT_TRUE(peers_->Stop(0));
    EXPECT_FALSE(local_->KillSession(0, 1));
    EXPECT_FALSE(remote_->KillSession(0, 1));
}

TEST_F(StatsLink, ASessionLogAndTheFiguresAreTheSameRemotelyAsLocally) {
    const double start = MakeDateTime({2026, 3, 14, 10, 0, 7});
    const TSessionRecord session = Record(0x2A, 1, start, 0, 6, "192.0.2.9");
    // The log file's place comes from the session's key. The file is written there by hand so both
    // sources read the same bytes.
    auto path = SessionLogPath(*installation_, SessionKey::Of(session));
    ASSERT_TRUE(path.ok());
    ASSERT_TRUE(path->ends_with("p20260314.log"));
    std::filesystem::create_directories(std::filesystem::path(*path).parent_path());
    std::ofstream(*path, std::ios::binary)
        << "192.0.2.9 [0000002A] POP3 in 2026/03/14 at 10:00:07 Connected\r\n"
           "192.0.2.9 [0000002A] POP3 in 2026/03/14 at 10:00:08 Disconnected\r\n";
    auto local = local_->SessionLog(session);
    auto remote = remote_->SessionLog(session);
    ASSERT_TRUE(local.ok());
    ASSERT_TRUE(remote.ok()) << remote.status().message();
    EXPECT_EQ(*local, "192.0.2.9 [0000002A] POP3 in 2026/03/14 at 10:00:07 Connected\r\n"
                      "192.0.2.9 [0000002A] POP3 in 2026/03/14 at 10:00:08 Disconnected\r\n");
    EXPECT_EQ(*remote, *local);
    // Another identifier with no lines in the log gives an empty success, not an error.
    auto missing = remote_->SessionLog(Record(0x2B, 1, start, 0, 6));
    ASSERT_TRUE(missing.ok());
    EXPECT_EQ(*missing, "");

    auto mail = MailDirectoryOnHost(*installation_);
    ASSERT_TRUE(mail.ok());
    std::filesystem::create_directories(*mail + "kestrova-demo.test/john");
    std::filesystem::create_directories(*mail + "forward");
    std::ofstream(*mail + "kestrova-demo.test/john/1.imap") << std::string(700, 'x');
    std::ofstream(*mail + "forward/1.tmp") << std::string(30, 'x');
    std::ofstream(*mail + "kestrova-demo.test/john/userstat.dat", std::ios::binary)
        << std::string(32, '\0');
    // Runs once for the whole server (empty domain and account) and once for one account.
    for (const auto& [domain, account] :
         {std::pair{"", ""}, std::pair{"kestrova-demo.test", "john@kestrova-demo.test"}}) {
        auto here = local_->Summary(domain, account);
        auto there = remote_->Summary(domain, account);
        ASSERT_TRUE(here.ok());
        ASSERT_TRUE(there.ok()) << there.status().message();
        // Free space moves with every write on the disk; the rest is exact.
        TServerSummary a = *here, b = *there;
        a.SetI64(SummaryOffset::FreeBytes, 0);
        b.SetI64(SummaryOffset::FreeBytes, 0);
        EXPECT_EQ(Hex(a.View()), Hex(b.View()));
        // Used bytes are 700 plus 30 from the two message files. The 32-byte userstat.dat is not
        // counted.
        EXPECT_EQ(b.I64(SummaryOffset::UsedBytes), 730);
        EXPECT_GT(there->I64(SummaryOffset::FreeBytes), 0);
    }
    auto here = local_->UserStatistics("2026/01/01", "2026/12/31", "*");
    auto there = remote_->UserStatistics("2026/01/01", "2026/12/31", "*");
    ASSERT_TRUE(here.ok());
    ASSERT_TRUE(there.ok());
    EXPECT_EQ(*there, *here);
    EXPECT_TRUE(there->starts_with(kUserStatisticsHeader));
    // A day past the month's end in the from text makes the remote export fail instead of
    // returning empty text.
    EXPECT_FALSE(remote_->UserStatistics("2026/01/32", "2026/12/31", "*").ok());
}

} // namespace
} // namespace kestrova::test
