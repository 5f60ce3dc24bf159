// The Control service's session log with real daemons: two services append
// to one file while clients work against both, the file is rotated (renamed
// away) and its directory moved away between rounds, and every line comes out
// whole in the file the path named when it was written.

#include "RemoteTestSupport.h"
#include "TestSupport.h"
#include "remote/crypto/LinkCipher.h"
#include "remote/link/LinkFrame.h"

#include <cstdlib>
#include <filesystem>
#include <gtest/gtest.h>
#include <iostream>
#include <regex>
#include <sstream>
#include <thread>
#include <unistd.h>

namespace kestrova::test {
namespace {

using namespace kestrova::remote;

// A log-in and one settings read; true when both were answered with status 0.
bool Session(int port) {
    RawLink raw;
    if (!raw.Open(port, false) || raw.LogIn(kDemoAdmin, kDemoAdminPassword) != 0)
        return false;
    auto cipher = CreateLinkCipher();
    std::string frame;
    if (!raw.Send(
            SealFrame(*cipher, LinkBuffer::Request(LinkCommand::ReadSettings).View(), false)) ||
        raw.Read(frame) != FrameRead::Complete)
        return false;
    const auto reply = OpenFrame(*cipher, frame, false);
    return reply && LinkBuffer(*reply).I32(0) == 0;
}

// Four clients at once, each going through `perClient` sessions alternately
// on the two daemons. Returns the sessions that went through.
int Round(int portA, int portB, int perClient) {
    std::atomic<int> done{0};
    std::vector<std::thread> clients;
    for (int c = 0; c < 4; ++c)
        clients.emplace_back([&, c] {
            for (int i = 0; i < perClient; ++i)
                done += Session((c + i) % 2 == 0 ? portA : portB) ? 1 : 0;
        });
    for (std::thread& t : clients)
        t.join();
    return done.load();
}

std::size_t Count(const std::string& text, const std::string& what) {
    std::size_t n = 0;
    for (auto at = text.find(what); at != std::string::npos; at = text.find(what, at + 1))
        ++n;
    return n;
}

// Every line has the stamp, the peer and a text: no line was split or
// joined with another.
void ExpectWholeLines(const std::string& log, const std::string& name) {
    static const std::regex line(R"(\d{4}-\d\d-\d\d \d\d:\d\d:\d\d 127\.0\.0\.1:\d+ [ -~]+)");
    std::istringstream in(log);
    std::string text;
    int number = 0;
    while (std::getline(in, text)) {
        ++number;
        EXPECT_TRUE(std::regex_match(text, line)) << name << " line " << number << ": " << text;
    }
    EXPECT_TRUE(log.empty() || log.back() == '\n') << name;
}

// The file the daemon holds open, from /proc (empty when none is).
bool HoldsOpen(pid_t pid, const std::string& path) {
    std::error_code ec;
    const auto wanted = std::filesystem::canonical(path, ec);
    for (const auto& entry :
         std::filesystem::directory_iterator("/proc/" + std::to_string(pid) + "/fd", ec)) {
        std::error_code readEc;
        if (std::filesystem::read_symlink(entry.path(), readEc) == wanted)
            return true;
    }
    return false;
}

TEST(SessionLog, TwoServicesShareTheFileThroughRotationAndAMovedDirectory) {
    ScratchDir scratch;
    const std::string dir = MakeDemoInstallation(scratch, "served");
    ASSERT_FALSE(dir.empty());
    ControldProcess a, b;
    ASSERT_TRUE(a.Start(dir, {"--failed-login-delay", "0"}));
    // One Control service owns an installation's channel: the second one
    // keeps its channel in a run directory of its own and shares the log.
    ASSERT_EQ(::setenv("KESTROVA_RUN_DIR", scratch.File("second-run").c_str(), 1), 0);
    const bool secondStarted = b.Start(dir, {"--failed-login-delay", "0"});
    ::unsetenv("KESTROVA_RUN_DIR");
    ASSERT_TRUE(secondStarted);
    const std::string logs = dir + "logs/";
    const std::string log = logs + "controld.log";
    constexpr int kPerClient = 3;
    constexpr std::size_t kSessions = 4 * kPerClient;

    ASSERT_EQ(Round(a.Port(), b.Port(), kPerClient), static_cast<int>(kSessions));
    // The file stays open between lines.
    EXPECT_TRUE(HoldsOpen(a.Pid(), log));
    EXPECT_TRUE(HoldsOpen(b.Pid(), log));

    // A rotation renames the file away; the next lines start a new one.
    ASSERT_EQ(::rename(log.c_str(), (log + ".1").c_str()), 0);
    ASSERT_EQ(Round(a.Port(), b.Port(), kPerClient), static_cast<int>(kSessions));
    // The whole directory goes; the next lines make it again.
    ASSERT_EQ(::rename(logs.substr(0, logs.size() - 1).c_str(), (dir + "logs.old").c_str()), 0);
    ASSERT_EQ(Round(a.Port(), b.Port(), kPerClient), static_cast<int>(kSessions));
    EXPECT_TRUE(HoldsOpen(a.Pid(), log));
    a.Stop();
    b.Stop();

    // Each round's log-ins and commands are in the file of its round, whole.
    for (const std::string& file :
         {dir + "logs.old/controld.log.1", dir + "logs.old/controld.log", log}) {
        const std::string text = ReadAll(file);
        EXPECT_EQ(Count(text, " log-in admin@kestrova-demo.test accepted\n"), kSessions) << file;
        EXPECT_EQ(Count(text, " command 4097 "), kSessions) << file;
        ExpectWholeLines(text, file);
        if (HasFailure())
            std::cerr << file << ":\n" << text;
    }
}

// A FIFO planted where the log goes does not stall the service: the session
// is answered and nothing is logged there.
TEST(SessionLog, AFifoInPlaceOfTheFileDoesNotStallTheService) {
    ScratchDir scratch;
    const std::string dir = MakeDemoInstallation(scratch, "served");
    ASSERT_FALSE(dir.empty());
    std::filesystem::create_directories(dir + "logs");
    std::filesystem::remove(dir + "logs/controld.log");
    ASSERT_EQ(::mkfifo((dir + "logs/controld.log").c_str(), 0600), 0);
    ControldProcess daemon;
    ASSERT_TRUE(daemon.Start(dir, {"--failed-login-delay", "0"}));
    EXPECT_TRUE(Session(daemon.Port()));
}

} // namespace
} // namespace kestrova::test
