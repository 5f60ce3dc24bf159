// kestrova-admin service as a real process: locally on the channels of a
// test installation, and through kestrova-controld with the same peers
// behind it.

#include "PeerInstallation.h"
#include "RemoteTestSupport.h"

#include <gtest/gtest.h>
#include <sstream>

namespace kestrova::test {
namespace {

constexpr int kSmtp = 0, kPop3 = 1, kIm = 3;

class ServiceCli : public testing::Test {
protected:
    void SetUp() override {
        dir_ = MakeDemoInstallation(scratch_, "served");
        ASSERT_FALSE(dir_.empty());
        peers_ = std::make_unique<PeerInstallation>(dir_);
        ASSERT_TRUE(peers_->Start(kSmtp));
        ASSERT_TRUE(peers_->Start(kPop3));
        ASSERT_TRUE(peers_->Install("im"));
        passwordFile_ = scratch_.Write("password.txt", std::string(kDemoAdminPassword) + "\n");
    }
    void TearDown() override {
        daemon_.Stop();
        peers_.reset();
    }
    RunResult Local(std::vector<std::string> args) {
        args.insert(args.begin(), {"--install", dir_, "service"});
        return RunAdmin(scratch_, args);
    }
    RunResult Remote(std::vector<std::string> args) {
        args.insert(args.begin(),
                    {"--remote", "127.0.0.1:" + std::to_string(daemon_.Port()), "--user",
                     kDemoAdmin, "--password-file", passwordFile_, "service"});
        return RunAdmin(scratch_, args);
    }
    // The status table without its running-time column.
    static std::string States(const std::string& table) {
        std::istringstream in(table);
        std::string line;
        std::string states;
        while (std::getline(in, line))
            states += line.substr(0, 48) + "\n";
        return states;
    }

    ScratchDir scratch_;
    std::string dir_;
    std::unique_ptr<PeerInstallation> peers_;
    ControldProcess daemon_;
    std::string passwordFile_;
};

TEST_F(ServiceCli, StatusLocallyAndRemotelyAgree) {
    ASSERT_TRUE(daemon_.Start(dir_, {"--failed-login-delay", "0"}));
    const RunResult local = Local({"status"});
    const RunResult remote = Remote({"status"});
    ASSERT_EQ(local.exitCode, 0) << local.err;
    ASSERT_EQ(remote.exitCode, 0) << remote.err;
    EXPECT_EQ(States(local.out), States(remote.out));
    EXPECT_NE(local.out.find("smtp     Running      SMTP"), std::string::npos) << local.out;
    EXPECT_NE(local.out.find("pop3     Running      POP3,IMAP"), std::string::npos);
    EXPECT_NE(local.out.find("control  Running      HTTP,Control"), std::string::npos);
    EXPECT_NE(local.out.find("im       Not Running"), std::string::npos);

    const RunResult json = Remote({"status", "--json"});
    ASSERT_EQ(json.exitCode, 0) << json.err;
    EXPECT_NE(json.out.find("{\"service\":\"im\",\"name\":\"KestrovaIM\",\"running\":false"),
              std::string::npos)
        << json.out;
    EXPECT_NE(json.out.find("{\"record\":\"imap\",\"server_transferred_bytes_total\":"),
              std::string::npos);

    // Start and stop through the link; reload and a message are relayed.
    EXPECT_EQ(Remote({"start", "im"}).exitCode, 0);
    EXPECT_TRUE(peers_->Control().IsServiceRunning(kIm));
    EXPECT_EQ(Remote({"reload", "all"}).exitCode, 0);
    EXPECT_TRUE(WaitUntil([&] { return peers_->Messages(kIm) == "4096 1280 0 0\n"; }));
    EXPECT_EQ(Remote({"message", "pop3", "1280", "1", "2"}).exitCode, 0);
    EXPECT_TRUE(
        WaitUntil([&] { return peers_->Messages(kPop3) == "4096 1280 0 0\n4096 1280 1 2\n"; }));
    EXPECT_EQ(Remote({"stop", "im"}).exitCode, 0);
    EXPECT_FALSE(peers_->Control().IsServiceRunning(kIm));
    const RunResult control = Remote({"stop", "control"});
    EXPECT_EQ(control.exitCode, 1);
    EXPECT_NE(control.err.find("cannot be started or stopped through its own link"),
              std::string::npos);
}

TEST_F(ServiceCli, LocalControlAndItsFailures) {
    EXPECT_EQ(Local({"start", "im"}).exitCode, 0);
    EXPECT_TRUE(peers_->Control().IsServiceRunning(kIm));
    const RunResult again = Local({"start", "im"});
    EXPECT_EQ(again.exitCode, 0);
    EXPECT_EQ(again.out, "KestrovaIM is running\n");
    const RunResult answer = Local({"message", "im", "1296", "--answer"});
    EXPECT_EQ(answer.exitCode, 0);
    EXPECT_EQ(answer.out, "1\n");
    EXPECT_EQ(Local({"stop", "im"}).exitCode, 0);
    EXPECT_FALSE(peers_->Control().IsServiceRunning(kIm));

    const struct {
        std::vector<std::string> args;
        int exitCode;
        const char* says;
    } failures[] = {
        {{"start", "control"}, 1, "No program file control.exe"},
        {{"reload", "control"}, 1, "KestrovaControl is not running"},
        {{"message", "im", "1280"}, 1, "KestrovaIM is not running"},
        {{"start", "imap"}, 2, "no service named \"imap\""},
        {{"message", "smtp", "twelve"}, 2, "is not a 32-bit number"},
        {{"message", "smtp", "1", "2"}, 2, "FIRST and SECOND"},
        {{"frobnicate"}, 2, "unknown service command"},
    };
    for (const auto& f : failures) {
        const RunResult result = Local(f.args);
        EXPECT_EQ(result.exitCode, f.exitCode) << f.args.front();
        EXPECT_NE(result.err.find(f.says), std::string::npos) << result.err;
        EXPECT_EQ(std::count(result.err.begin(), result.err.end(), '\n'), 1) << result.err;
    }

    // A service that answers slowly, in small pieces, is waited for.
    peers_->SetMode(kSmtp, "dribble");
    const RunResult slow = Local({"status", "--json"});
    EXPECT_EQ(slow.exitCode, 0);
    EXPECT_NE(slow.out.find("\"service\":\"smtp\",\"name\":\"KestrovaSMTP\",\"running\":true,"
                            "\"protocols\":\"SMTP\",\"running_time\":\"0:"),
              std::string::npos)
        << slow.out;
    EXPECT_EQ(slow.out.find("{\"record\":\"smtp\",\"server_transferred_bytes_total\":0,"),
              std::string::npos)
        << slow.out;

    // A hung service: the status still comes, with the service running
    // (its channel accepts) and its counters empty.
    peers_->SetMode(kSmtp, "hang");
    const RunResult status = Local({"status"});
    EXPECT_EQ(status.exitCode, 0);
    EXPECT_NE(status.out.find("smtp     Running"), std::string::npos) << status.out;
    const RunResult metrics = Local({"metrics"});
    EXPECT_EQ(metrics.exitCode, 0);
    EXPECT_NE(metrics.out.find("kestrova_connections_total{service=\"smtp\"} 0\n"),
              std::string::npos)
        << metrics.out;
    EXPECT_NE(metrics.out.find("kestrova_service_up{service=\"control\"} 0\n"), std::string::npos);
}

// The act-now commands of the schedules reach their services, locally and
// through the Control service: a task run, a watchdog check, ETRN proceed.
TEST_F(ServiceCli, ActNowCommandsReachTheirServices) {
    constexpr int kControlPeer = 2;
    const auto admin = [&](std::vector<std::string> args, bool remote) {
        if (remote)
            args.insert(args.begin(), {"--remote", "127.0.0.1:" + std::to_string(daemon_.Port()),
                                       "--user", kDemoAdmin, "--password-file", passwordFile_});
        else
            args.insert(args.begin(), {"--install", dir_});
        return RunAdmin(scratch_, args);
    };
    ASSERT_EQ(admin({"tasks", "add", "Application=/bin/true"}, false).exitCode, 0);
    ASSERT_EQ(admin({"tasks", "add", "Application=/bin/false"}, false).exitCode, 0);

    // The Control service is not running: the message cannot be delivered.
    const RunResult stopped = admin({"watchdog", "check"}, false);
    EXPECT_EQ(stopped.exitCode, 1);
    EXPECT_NE(stopped.err.find("is not running"), std::string::npos) << stopped.err;

    ASSERT_TRUE(peers_->Start(kControlPeer));
    // A task run asks for the answer: the peer's 7 says neither "started"
    // nor "refused", so the task did not start.
    const RunResult run = admin({"tasks", "run", "2"}, false);
    EXPECT_EQ(run.exitCode, 1);
    EXPECT_NE(run.err.find("task 2 did not start"), std::string::npos) << run.err;
    EXPECT_EQ(admin({"watchdog", "check"}, false).exitCode, 0);
    EXPECT_EQ(admin({"etrn", "proceed"}, false).exitCode, 0);
    EXPECT_TRUE(WaitUntil([&] {
        return SortedLines(peers_->Messages(kControlPeer)) == "4096 1280 4 0\n4099 1280 5 1\n";
    })) << peers_->Messages(kControlPeer);
    EXPECT_TRUE(WaitUntil([&] { return peers_->Messages(kSmtp) == "4096 1280 1 0\n"; }))
        << peers_->Messages(kSmtp);

    // A task that is not there is a usage error and sends nothing.
    const RunResult missing = admin({"tasks", "run", "3"}, false);
    EXPECT_EQ(missing.exitCode, 2);
    EXPECT_NE(missing.err.find("there are 2"), std::string::npos) << missing.err;

    // Through the link the Control service relays them (the daemon is the
    // Control service there, so the peer playing it steps aside).
    ASSERT_TRUE(peers_->Stop(kControlPeer));
    ASSERT_TRUE(daemon_.Start(dir_, {"--failed-login-delay", "0", "--task-allow",
                                     scratch_.Path() + "no-such.allow"}));
    EXPECT_EQ(admin({"etrn", "proceed"}, true).exitCode, 0);
    EXPECT_TRUE(WaitUntil([&] {
        return peers_->Messages(kSmtp) == "4096 1280 1 0\n4096 1280 1 0\n";
    })) << peers_->Messages(kSmtp);
    // The daemon has no task allow-list: the task is refused, and the
    // refusal comes back through the link.
    const RunResult refused = admin({"tasks", "run", "1"}, true);
    EXPECT_EQ(refused.exitCode, 1);
    EXPECT_NE(refused.err.find("refused to run task 1"), std::string::npos) << refused.err;
}

} // namespace
} // namespace kestrova::test
