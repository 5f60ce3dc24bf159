// kestrova-admin monitor and stats export as separate processes, locally on
// a demo installation with service peers and through kestrova-controld: the
// same sessions, figures and export either way.

#include "PeerInstallation.h"
#include "RemoteTestSupport.h"
#include "monitor/stats/SessionRecord.h"

#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>

namespace kestrova::test {
namespace {

using namespace kestrova::monitor;

// Each test gets a fresh demo installation with the SMTP and POP3 peers running and
// kestrova-controld serving it.
class StatsCli : public testing::Test {
protected:
    void SetUp() override {
        dir_ = MakeDemoInstallation(scratch_, "served");
        ASSERT_FALSE(dir_.empty());
        peers_ = std::make_unique<PeerInstallation>(dir_);
        ASSERT_TRUE(peers_->Start(0));
        ASSERT_TRUE(peers_->Start(1));
        passwordFile_ = scratch_.Write("password.txt", std::string(kDemoAdminPassword) + "\n");
        ASSERT_TRUE(daemon_.Start(dir_, {"--failed-login-delay", "0"}));
    }
    void TearDown() override {
        // The daemon is stopped before the peers are destroyed.
        daemon_.Stop();
        peers_.reset();
    }
    RunResult Admin(std::vector<std::string> args, bool remote) {
        if (remote)
            args.insert(args.begin(), {"--remote", "127.0.0.1:" + std::to_string(daemon_.Port()),
                                       "--user", kDemoAdmin, "--password-file", passwordFile_});
        else
            args.insert(args.begin(), {"--install", dir_});
        return RunAdmin(scratch_, args);
    }
    // Put writes size bytes into a file below the installation's mail directory, creating its
    // folders first.
    void Put(const std::string& relative, std::size_t size) {
        const std::string path = dir_ + "mail/" + relative;
        std::filesystem::create_directories(std::filesystem::path(path).parent_path());
        std::ofstream(path, std::ios::binary) << std::string(size, 'm');
    }

    ScratchDir scratch_;
    std::string dir_;
    std::unique_ptr<PeerInstallation> peers_;
    std::string passwordFile_;
    ControldProcess daemon_;
};

// All 3000 + 1000 + 500 = 4500 bytes count as used space, and 4500 / 1024 = 4.394 is cut to
// "4.39kB". The queue's .tmp file gives 500 / 1024 = 0.488, "0.48kB". The domain's 4000 bytes give
// "3.90kB", and john's 3000 bytes give "2.92kB". The JSON reports the same 4500 in plain bytes.
TEST_F(StatsCli, SummarySessionsKillAndExportLocallyAndRemotely) {
    Put("kestrova-demo.test/john/1.imap", 3000);
    Put("kestrova-demo.test/mary/2.imap", 1000);
    Put("forward/3.tmp", 500);
    std::string lastSummary;
    for (bool remote : {false, true}) {
        const RunResult summary =
            Admin({"monitor", "summary", "kestrova-demo.test", "john@kestrova-demo.test"}, remote);
        ASSERT_EQ(summary.exitCode, 0) << summary.err;
        // Free space moves with every write; the rest is the same either way.
        std::string figures;
        std::istringstream in(summary.out);
        for (std::string line; std::getline(in, line);)
            if (!line.starts_with("Free Space:"))
                figures += line + "\n";
        EXPECT_EQ(figures, "Number Of Domains: 2\n"
                           "Number Of Users: 5\n"
                           "Total Number Of Messages: 3\n"
                           "Used Space: 4.39kB\n"
                           "Outgoing Queue  Messages: 1\n"
                           "Outgoing Queue Size: 0.48kB\n"
                           "Domain Users: 3\n"
                           "Domain Messages: 2\n"
                           "Domain Used Space: 3.90kB\n"
                           "Account Messages: 1\n"
                           "Account Used Space: 2.92kB\n")
            << (remote ? "remote" : "local");
        const RunResult json = Admin({"monitor", "summary", "--json"}, remote);
        ASSERT_EQ(json.exitCode, 0) << json.err;
        EXPECT_NE(json.out.find("\"used_bytes\": 4500"), std::string::npos) << json.out;

        const RunResult sessions = Admin({"monitor", "sessions", "--json"}, remote);
        ASSERT_EQ(sessions.exitCode, 0) << sessions.err;
        // The peers' two sessions each: SMTP 00000001, 00000002; POP3 00000101 (POP3),
        // 00000102 (IMAP).
        EXPECT_NE(sessions.out.find("\"id\": \"00000102\""), std::string::npos) << sessions.out;
        EXPECT_NE(sessions.out.find("\"protocol\": \"IMAP\""), std::string::npos);

        // kill takes the protocol name and the identifier in hex. Since IMAP goes to peer 1, the
        // POP3 peer receives the words 4096, 1441, 258 and 0, where 258 is 0x102.
        const RunResult kill = Admin({"monitor", "kill", "imap", "00000102"}, remote);
        ASSERT_EQ(kill.exitCode, 0) << kill.err;
        ASSERT_TRUE(WaitUntil([&] { return !peers_->Messages(1).empty(); }));
        EXPECT_EQ(peers_->Messages(1), "4096 1441 258 0\n");
        // The message file is deleted so that the remote pass waits for a message of its own.
        std::filesystem::remove(peers_->RunDir() + "/" + ServicePipeName(1) + ".messages");

        // Each mode writes its own export file, and both are compared byte for byte after the
        // loop.
        const std::string file = scratch_.Path() + (remote ? "remote.csv" : "local.csv");
        const RunResult exported =
            Admin({"stats", "export", "2026/01/01", "2026/12/31", "--output", file}, remote);
        ASSERT_EQ(exported.exitCode, 0) << exported.err;
        EXPECT_TRUE(ReadAll(file).starts_with("[Domain],[Alias],"));
        EXPECT_NE(ReadAll(file).find("\r\n*,*,0,0,0,0,0,0,,,\r\n"), std::string::npos);
        lastSummary = summary.out;
    }
    EXPECT_EQ(ReadAll(scratch_.Path() + "local.csv"), ReadAll(scratch_.Path() + "remote.csv"));

    // Bad input: a clear line and exit 2, nothing written.
    for (const auto& args : std::vector<std::vector<std::string>>{
             {"monitor", "kill", "ftp", "1"},
             {"monitor", "kill", "smtp", "xyz"},
             {"stats", "export", "2026/02/30", "2026/03/01"},
             {"monitor", "session-log", "smtp", "1", "--ip", "10.0.0.1"}}) {
        // Bad arguments are tried locally only: an unknown protocol, an identifier that is not
        // hex, 30 February, and a session log with --ip but no --start. Each exits with 2 and a
        // message on standard error.
        const RunResult bad = Admin(args, false);
        EXPECT_EQ(bad.exitCode, 2) << args[1];
        EXPECT_FALSE(bad.err.empty());
    }
}

// The identifier "2A" matches the log's [0000002A], and the log is the one for the --start day.
// Lines stored with CR LF are printed with LF. An identifier absent from the log exits with 1,
// unlike the 2 given for bad arguments.
TEST_F(StatsCli, ASessionLogNamedByItsAddressAndStart) {
    std::ofstream(dir_ + "logs/s20260314.log", std::ios::binary)
        << "192.0.2.9 [0000002A] SMTP in 2026/03/14 at 10:00:07 Connected\r\n"
           "192.0.2.9 [0000002A] SMTP in 2026/03/14 at 10:00:08 Disconnected\r\n";
    for (bool remote : {false, true}) {
        const RunResult log =
            Admin({"monitor", "session-log", "smtp", "2A", "--ip", "192.0.2.9", "--start",
                   "2026/03/14 10:00:07"},
                  remote);
        ASSERT_EQ(log.exitCode, 0) << log.err;
        EXPECT_EQ(log.out, "192.0.2.9 [0000002A] SMTP in 2026/03/14 at 10:00:07 Connected\n"
                           "192.0.2.9 [0000002A] SMTP in 2026/03/14 at 10:00:08 Disconnected\n");
        const RunResult missing =
            Admin({"monitor", "session-log", "smtp", "2B", "--ip", "192.0.2.9", "--start",
                   "2026/03/14 10:00:07"},
                  remote);
        EXPECT_EQ(missing.exitCode, 1);
    }
}

} // namespace
} // namespace kestrova::test
