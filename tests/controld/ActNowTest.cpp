// What the Control service does at once: a task of taskschedule.dat started
// detached with its parameters, and the watchdog's check of every watched
// server over real sockets (a server that answers, one that refuses, one
// that answers something else, one that stalls), with the reports going to
// a real SMTP sink. The last test asks a running kestrova-controld through
// its channel, as the console and kestrova-admin do.

#include "controld/ActNow.h"

#include "../monitor/DiagPeers.h"
#include "RemoteTestSupport.h"
#include "TestSupport.h"
#include "controld/SessionLog.h"
#include "policy/schedule/RemoteServerWatchdog.h"
#include "policy/schedule/TaskSchedule.h"
#include "remote/client/ConfigFileAccess.h"
#include "store/install/Installation.h"
#include "store/install/LocalStore.h"
#include "store/settings/ServerSettings.h"
#include "store/settings/SettingsFields.h"
#include "support/FileSystem.h"

#include <arpa/inet.h>
#include <filesystem>
#include <gtest/gtest.h>
#include <mutex>
#include <netinet/in.h>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>

namespace kestrova::controld {
namespace {

namespace fs = std::filesystem;

TEST(ActNowText, CommandLinesAndWatchedHosts) {
    const std::pair<const char*, std::vector<std::string>> lines[] = {
        {"", {}},
        {"  -a   b\t", {"-a", "b"}},
        {R"(-f "C:\Program Files\x.txt" /q)", {"-f", R"(C:\Program Files\x.txt)", "/q"}},
        {R"("" x)", {"", "x"}},
        {R"(say "a ""quoted"" word")", {"say", R"(a "quoted" word)"}},
        {"$(reboot);|`id`", {"$(reboot);|`id`"}}, // no shell reads them
    };
    for (const auto& [text, words] : lines)
        EXPECT_EQ(SplitCommandLine(text), words) << text;
    const std::pair<const char*, const char*> hosts[] = {
        {"mail.example.test", "mail.example.test"},
        {" 192.0.2.1 ", "192.0.2.1"},
        {"http://www.example.test/status?x=1", "www.example.test"},
        {"https://user:pw@www.example.test:8443/", "www.example.test"},
        {"http://[2001:db8::1]:8080/", "2001:db8::1"},
        {"::1", "::1"},
        {"www.example.test/health", "www.example.test"},
    };
    for (const auto& [server, host] : hosts)
        EXPECT_EQ(WatchedHost(server), host) << server;
}

class ActNowTest : public ::testing::Test {
protected:
    void SetUp() override {
        dir_ = test::MakeDemoInstallation(scratch_, "demo");
        ASSERT_FALSE(dir_.empty());
        installation_ = std::make_unique<Installation>(dir_);
        LocalStore store(*installation_);
        ASSERT_TRUE(store.LoadSettingsRecord());
        log_ = std::make_unique<SessionLog>(scratch_.Path() + "controld.log");
        actNow_ = std::make_unique<ActNow>(*installation_, *log_);
    }
    void TearDown() override {
        if (actNow_)
            actNow_->WaitForCheck();
    }
    std::string Log() const { return test::ReadAll(scratch_.Path() + "controld.log"); }
    void WriteConfig(const std::string& name, const std::string& text) const {
        ASSERT_TRUE(WriteFileReplacing(installation_->Paths().ConfigFile(name), text));
    }
    // Waits for a file a started program writes (its last step is a rename,
    // so a file that is there is whole).
    std::string WaitForFile(const std::string& path) const {
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (!fs::exists(path) && std::chrono::steady_clock::now() < until)
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        return test::ReadAll(path);
    }

    test::ScratchDir scratch_;
    std::string dir_;
    std::unique_ptr<Installation> installation_;
    std::unique_ptr<SessionLog> log_;
    std::unique_ptr<ActNow> actNow_;
};

// A script that writes its arguments, its session and its standard input
// into `out`.
std::string RecorderScript(const test::ScratchDir& scratch, const std::string& out) {
    const std::string script = scratch.Write(
        "recorder.sh", "#!/bin/sh\n"
                       "{ for a in \"$@\"; do printf '[%s]' \"$a\"; done; echo;\n"
                       "  cut -d' ' -f6 /proc/$$/stat; readlink /proc/$$/fd/0; pwd; } > '" +
                           out +
                           ".tmp'\n"
                           "mv '" +
                           out + ".tmp' '" + out + "'\n");
    fs::permissions(script, fs::perms(0755));
    return script;
}

TEST_F(ActNowTest, RunsTheTaskOfTheRowDetachedWithItsParameters) {
    test::SmtpSink sink(scratch_);
    ASSERT_TRUE(sink.Ready());
    installation_->Settings().SetValue(SettingsNumber::SMTPPortEdit, sink.Port());
    const std::string out = scratch_.Path() + "ran.txt";
    const std::string script = RecorderScript(scratch_, out);
    TaskLine task;
    task.program = script;
    task.parameters = "one \"two three\" $HOME;id";
    task.sendMessage = true;
    task.message = TaskMessage{"jobs@example.test", "ops@example.test", "nightly job", false,
                               "The nightly job started."}
                       .Description();
    // A blank line between the rows does not shift them.
    WriteConfig("taskschedule.dat", "/bin/false|,,0,\r\n\r\n" + task.Format() + "\r\n");
    const auto pid = actNow_->RunTask(1);
    ASSERT_TRUE(pid.has_value()) << Log();
    const std::string text = WaitForFile(out);
    const std::string session = std::to_string(*pid); // the task leads a session of its own
    EXPECT_EQ(text, "[one][two three][$HOME;id]\n" + session + "\n/dev/null\n" +
                        fs::path(script).parent_path().string() + "\n");
    EXPECT_NE(getsid(0), *pid);
    actNow_->WaitForCheck(); // the message's dialogue has ended
    const std::string log = Log();
    EXPECT_NE(log.find("task 1 started: " + script), std::string::npos) << log;
    EXPECT_NE(log.find("task 1: message sent to ops@example.test"), std::string::npos) << log;
    const auto messages = sink.Messages();
    ASSERT_EQ(messages.size(), 1u);
    EXPECT_NE(messages[0].find("Subject: nightly job\r\n"), std::string::npos) << messages[0];
    EXPECT_NE(messages[0].find("The nightly job started."), std::string::npos);
}

TEST_F(ActNowTest, ATaskThatCannotRunIsLoggedAndStartsNothing) {
    WriteConfig("taskschedule.dat", "/nonexistent/program|x,,0,\r\n|,,0,\r\n");
    EXPECT_FALSE(actNow_->RunTask(0));
    EXPECT_FALSE(actNow_->RunTask(1));
    EXPECT_FALSE(actNow_->RunTask(2));
    EXPECT_FALSE(actNow_->RunTask(-1));
    const std::string log = Log();
    EXPECT_NE(log.find("task 0 did not start: /nonexistent/program"), std::string::npos) << log;
    EXPECT_NE(log.find("task 1 names no program"), std::string::npos) << log;
    EXPECT_NE(log.find("there is no task 2 (the list has 2)"), std::string::npos) << log;
}

// A TCP peer on 127.0.0.1: answers each connection by what `answer` makes
// of the first line it reads, or never answers (stall).
class WatchedPeer {
public:
    explicit WatchedPeer(std::function<std::string(const std::string&)> answer, bool stall = false)
        : answer_(std::move(answer)), stall_(stall) {
        fd_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a);
        listen(fd_, 8);
        socklen_t size = sizeof a;
        getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &size);
        port_ = ntohs(a.sin_port);
        thread_ = std::thread([this] { Serve(); });
    }
    ~WatchedPeer() {
        shutdown(fd_, SHUT_RDWR);
        thread_.join();
        close(fd_);
    }
    uint16_t Port() const { return port_; }
    std::vector<std::string> Received() {
        std::lock_guard lock(mutex_);
        return received_;
    }

private:
    void Serve() {
        for (;;) {
            const int c = accept(fd_, nullptr, nullptr);
            if (c < 0)
                return;
            std::string line;
            char ch = 0;
            timeval t{2, 0};
            setsockopt(c, SOL_SOCKET, SO_RCVTIMEO, &t, sizeof t);
            if (!stall_) {
                while (recv(c, &ch, 1, 0) == 1) {
                    line += ch;
                    if (ch == '\n')
                        break;
                }
                const std::string reply = answer_(line);
                send(c, reply.data(), reply.size(), MSG_NOSIGNAL);
            } else {
                while (recv(c, &ch, 1, 0) == 1) {
                }
            }
            {
                std::lock_guard lock(mutex_);
                received_.push_back(line);
            }
            close(c);
        }
    }

    std::function<std::string(const std::string&)> answer_;
    bool stall_;
    int fd_ = -1;
    uint16_t port_ = 0;
    std::thread thread_;
    std::mutex mutex_;
    std::vector<std::string> received_;
};

TEST_F(ActNowTest, TheCheckProbesEveryServerAndReportsOnce) {
    test::SmtpSink sink(scratch_);
    ASSERT_TRUE(sink.Ready());
    installation_->Settings().SetValue(SettingsNumber::SMTPPortEdit, sink.Port());
    actNow_->SetTimeout(std::chrono::milliseconds(800));

    WatchedPeer good([](const std::string& line) {
        return line == "PING\r\n" ? "+OK pong, all fine\r\n" : "-ERR\r\n";
    });
    WatchedPeer wrong([](const std::string&) { return "500 something else\r\n"; });
    WatchedPeer stalled(nullptr, true);
    const uint16_t refused = test::FreePort(SOCK_STREAM);

    TRemoteServerBlock block;
    block.SetActive(true);
    block.SetDownTime(0);
    block.SetReportEmail("ops@example.test");
    block.SetNotifyAgain(true);
    const auto line = [](const std::string& server, uint16_t port, const std::string& rest) {
        return server + ":" + std::to_string(port) + "," + rest + "\r\n";
    };
    ScheduleListText list(
        line("127.0.0.1", good.Port(), ",,PING,^\\+OK .*fine") +
        line("http%3A//127.0.0.1/status", good.Port(), ",,PING,pong, all") + // the URL form
        line("127.0.0.1", refused, ",,,") +
        line("127.0.0.1", wrong.Port(), "60,boss@example.test,HELO x,^250") + // 60 minutes
        line("127.0.0.1", stalled.Port(), ",,,.") + line("nothing", 0, ",,,"));
    remote::LocalConfigFiles files;
    ASSERT_TRUE(WriteRemoteServerWatchdog(files, installation_->Paths(), block, list));

    auto results = actNow_->CheckWatchdog();
    ASSERT_EQ(results.size(), 5u) << Log(); // the line without a port is skipped
    EXPECT_TRUE(results[0].up) << results[0].reason;
    EXPECT_TRUE(results[1].up) << results[1].reason;
    EXPECT_FALSE(results[2].up);
    EXPECT_TRUE(results[2].reported); // no down time: reported at once
    EXPECT_FALSE(results[3].up);
    EXPECT_EQ(results[3].reason, "the answer does not match ^250");
    EXPECT_FALSE(results[3].reported); // down for less than its 60 minutes
    EXPECT_FALSE(results[4].up);
    EXPECT_EQ(results[4].reason, "no answer");
    EXPECT_TRUE(results[4].reported);
    EXPECT_EQ(good.Received(), (std::vector<std::string>{"PING\r\n", "PING\r\n"}));
    auto messages = sink.Messages();
    ASSERT_EQ(messages.size(), 2u);
    const std::string refusedKey = "127.0.0.1:" + std::to_string(refused);
    EXPECT_NE(messages[0].find("Subject: Remote server " + refusedKey + " is unreachable\r\n"),
              std::string::npos)
        << messages[0];
    EXPECT_NE(messages[0].find("To: ops@example.test\r\n"), std::string::npos);

    // Checked again: nothing is reported twice; the refusing server now
    // answers and is reported back online.
    int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(refused);
    int one = 1;
    setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    ASSERT_EQ(bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
    listen(fd, 4);
    results = actNow_->CheckWatchdog();
    close(fd);
    ASSERT_EQ(results.size(), 5u);
    EXPECT_TRUE(results[2].up);
    EXPECT_TRUE(results[2].backOnline);
    EXPECT_FALSE(results[3].reported);
    EXPECT_FALSE(results[4].reported);
    messages = sink.Messages();
    ASSERT_EQ(messages.size(), 3u);
    EXPECT_NE(messages[2].find("Subject: Remote server " + refusedKey + " is back online\r\n"),
              std::string::npos)
        << messages[2];

    // An inactive watchdog checks nothing.
    block.SetActive(false);
    ASSERT_TRUE(WriteRemoteServerWatchdog(files, installation_->Paths(), block, list));
    EXPECT_TRUE(actNow_->CheckWatchdog().empty());
    EXPECT_NE(Log().find("the watchdog is not active"), std::string::npos);
}

// kestrova-admin asks the running service through its channel, as the
// console's "&Run Now" and "&Check Now" do.
TEST(ActNowService, TheServiceActsOnItsChannel) {
    test::ScratchDir scratch;
    const std::string dir = test::MakeDemoInstallation(scratch, "demo");
    ASSERT_FALSE(dir.empty());
    const std::string out = scratch.Path() + "ran.txt";
    const std::string script = RecorderScript(scratch, out);
    Installation installation(dir);
    ASSERT_TRUE(WriteFileReplacing(installation.Paths().ConfigFile("taskschedule.dat"),
                                   script + "|via-channel,,0,\r\n"));
    test::ControldProcess daemon;
    ASSERT_TRUE(daemon.Start(dir));
    const test::RunResult run = test::RunAdmin(scratch, {"--install", dir, "tasks", "run", "0"});
    EXPECT_EQ(run.exitCode, 0) << run.err;
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (!fs::exists(out) && std::chrono::steady_clock::now() < until)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_EQ(test::ReadAll(out).substr(0, 14), "[via-channel]\n");

    // The demo's watchdog is not active: the service says so in its log.
    const test::RunResult check = test::RunAdmin(scratch, {"--install", dir, "watchdog", "check"});
    EXPECT_EQ(check.exitCode, 0) << check.err;
    std::string log;
    while (log.find("watchdog") == std::string::npos &&
           std::chrono::steady_clock::now() < until + std::chrono::seconds(20)) {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        for (const auto& entry : fs::recursive_directory_iterator(dir))
            if (entry.path().filename() == "controld.log")
                log = test::ReadAll(entry.path().string());
    }
    EXPECT_NE(log.find("task 0 started: " + script), std::string::npos) << log;
    EXPECT_NE(log.find("the watchdog is not active; nothing is checked"), std::string::npos) << log;
}

} // namespace
} // namespace kestrova::controld
