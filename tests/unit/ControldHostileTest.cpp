// kestrova-controld against strangers on the network: connections that never
// log in, dribble bytes or announce huge frames must not keep the
// administrator out or grow the daemon; password guessing is braked per
// address and per account; a client that stops reading a reply is dropped
// while the others are served.

#include "RemoteTestSupport.h"
#include "TestSupport.h"
#include "remote/LinkCipher.h"
#include "remote/LinkFrame.h"
#include "remote/RemoteFiles.h"
#include "remote/RemoteStore.h"
#include "store/Installation.h"

#include <arpa/inet.h>
#include <atomic>
#include <chrono>
#include <fstream>
#include <gtest/gtest.h>
#include <iostream>
#include <netinet/in.h>
#include <optional>
#include <sys/socket.h>
#include <thread>
#include <vector>

namespace kestrova::test {
namespace {

using namespace kestrova::remote;

// A TCP connection to the daemon from the loopback address `from` (any of
// 127.0.0.0/8), so one test can play several machines; -1 when it fails.
int ConnectFrom(int port, const char* from, int receiveBuffer = 0) {
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (receiveBuffer > 0)
        setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &receiveBuffer, sizeof receiveBuffer);
    sockaddr_in local{};
    local.sin_family = AF_INET;
    inet_pton(AF_INET, from, &local.sin_addr);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<uint16_t>(port));
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (bind(fd, reinterpret_cast<sockaddr*>(&local), sizeof local) != 0 ||
        connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
        close(fd);
        return -1;
    }
    // The test fails rather than hangs on a daemon that never answers.
    timeval patience{20, 0};
    setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &patience, sizeof patience);
    return fd;
}

// The log-in on a bare socket: the reply's status, or nothing when the
// connection ended without a reply.
std::optional<int32_t> LogInOn(int fd, const std::string& user, const std::string& password) {
    auto cipher = CreateLinkCipher();
    LinkBuffer request = LinkBuffer::Request(LinkCommand::LogIn);
    request.SetText(4, user);
    request.SetText(260, password);
    std::string frame;
    FrameReadOptions options;
    options.pollBudgetMs = 20000;
    if (!WriteAll(fd, SealFrame(*cipher, request.View(), false), 5000) ||
        ReadFrame(fd, frame, options) != FrameRead::Complete)
        return std::nullopt;
    const auto reply = OpenFrame(*cipher, frame, false);
    if (!reply)
        return std::nullopt;
    return LinkBuffer(*reply).I32(0);
}

std::optional<int32_t> LogInFrom(int port, const char* from, const std::string& password) {
    const int fd = ConnectFrom(port, from);
    if (fd < 0)
        return std::nullopt;
    const auto status = LogInOn(fd, kDemoAdmin, password);
    close(fd);
    return status;
}

// True when the daemon closed the connection (no reply byte comes).
bool ClosedByDaemon(int fd) {
    char buffer[4096];
    for (;;) {
        const ssize_t got = recv(fd, buffer, sizeof buffer, 0);
        if (got == 0 || (got < 0 && errno == ECONNRESET))
            return true;
        if (got < 0)
            return false; // the patience ran out
    }
}

std::string LengthWord(uint32_t v) {
    std::string s(4, '\0');
    for (int i = 0; i < 4; ++i)
        s[static_cast<std::size_t>(i)] = static_cast<char>(v >> (8 * i));
    return s;
}

// Resident memory of a process in KiB, from /proc.
long ResidentKiB(pid_t pid) {
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.rfind("VmRSS:", 0) == 0)
            return std::stol(line.substr(6));
    }
    return -1;
}

class ControldHostile : public testing::Test {
protected:
    bool Start(const std::vector<std::string>& options) {
        dir_ = MakeDemoInstallation(scratch_, "served");
        return !dir_.empty() && daemon_.Start(dir_, options);
    }
    std::string Log() const { return ReadAll(dir_ + "logs/controld.log"); }

    ScratchDir scratch_;
    std::string dir_;
    ControldProcess daemon_;
};

TEST_F(ControldHostile, SilentAndDribblingStrangersDoNotKeepTheAdministratorOut) {
    ASSERT_TRUE(Start({}));
    // 64 silent strangers on the administrator's own address and 64 that
    // dribble a log-in frame a byte at a time from another one: twice the
    // daemon's default pools.
    std::vector<int> strangers;
    for (int i = 0; i < 64; ++i) {
        strangers.push_back(ConnectFrom(daemon_.Port(), "127.0.0.1"));
        strangers.push_back(ConnectFrom(daemon_.Port(), "127.0.0.2"));
    }
    std::atomic<bool> done{false};
    std::thread dribble([&] {
        const std::string header = LengthWord(776);
        for (std::size_t byte = 0; !done; byte = (byte + 1) % header.size()) {
            for (std::size_t i = 1; i < strangers.size() && !done; i += 2)
                (void)send(strangers[i], &header[byte], 1, MSG_NOSIGNAL);
            std::this_thread::sleep_for(std::chrono::milliseconds(200));
        }
    });
    for (int attempt = 0; attempt < 3; ++attempt) {
        TCommUnit link;
        link.SetPollBudgetMs(5000); // a lock-out would exceed this; a log-in takes milliseconds
        EXPECT_TRUE(ConnectAndLogIn(link, daemon_.Port())) << "attempt " << attempt;
        Installation client(scratch_.Path() + "client/");
        RemoteStore store(client, link);
        EXPECT_TRUE(store.LoadSettingsRecord());
    }
    done = true;
    dribble.join();
    for (int fd : strangers)
        close(fd);
    EXPECT_NE(Log().find("dropped a connection that had not logged in"), std::string::npos);
}

TEST_F(ControldHostile, ADribbleCannotStretchTheLogInTimeOut) {
    ASSERT_TRUE(Start({"--login-timeout", "1"}));
    const int fd = ConnectFrom(daemon_.Port(), "127.0.0.3");
    ASSERT_GE(fd, 0);
    std::atomic<bool> closed{false};
    std::thread dribble([&] {
        const std::string header = LengthWord(776);
        // A byte every 200 ms would keep an idle time-out from ever firing.
        for (std::size_t byte = 0; !closed; ++byte) {
            if (send(fd, &header[byte % 4], 1, MSG_NOSIGNAL) < 0)
                break;
            std::this_thread::sleep_for(std::chrono::milliseconds(200));
        }
    });
    EXPECT_TRUE(ClosedByDaemon(fd));
    closed = true;
    dribble.join();
    close(fd);
    EXPECT_NE(Log().find("no log-in within the log-in time-out"), std::string::npos);
}

TEST_F(ControldHostile, HugeFramesBeforeTheLogInAreRefusedWithoutAllocating) {
    ASSERT_TRUE(Start({}));
    const long before = ResidentKiB(daemon_.Pid());
    ASSERT_GT(before, 0);
    // 32 connections announce 32 MiB frames and send a little of each; a
    // daemon that allocated what they announce would grow by 1 GiB.
    std::vector<int> fds;
    for (int i = 0; i < 32; ++i) {
        const int fd = ConnectFrom(daemon_.Port(), i % 2 ? "127.0.0.4" : "127.0.0.5");
        ASSERT_GE(fd, 0);
        const std::string start = LengthWord(kMaxFrameLength) + std::string(60000, 'x');
        (void)send(fd, start.data(), start.size(), MSG_NOSIGNAL);
        fds.push_back(fd);
    }
    for (int fd : fds) {
        EXPECT_TRUE(ClosedByDaemon(fd));
        close(fd);
    }
    EXPECT_LT(ResidentKiB(daemon_.Pid()) - before, 32 * 1024) << "KiB grown";
    // A log-in request is still welcome.
    EXPECT_EQ(LogInFrom(daemon_.Port(), "127.0.0.6", kDemoAdminPassword),
              std::optional<int32_t>(0));
    EXPECT_NE(Log().find("a frame above the log-in's size"), std::string::npos);
}

TEST_F(ControldHostile, FailedLogInsCloseTheAccountToFailedAddressesOnlyAndBlockTheAddress) {
    ASSERT_TRUE(Start({"--max-failures-per-address", "2", "--max-failures-per-account", "3",
                       "--block-time", "120"}));
    const int port = daemon_.Port();
    // Three addresses guess once each, at the same time: the account is now
    // under attack. A fourth guesses twice for a name that does not exist.
    std::vector<std::thread> guesses;
    for (const char* from : {"127.0.0.10", "127.0.0.11", "127.0.0.12"})
        guesses.emplace_back([port, from] {
            EXPECT_EQ(LogInFrom(port, from, "wrong"), std::optional<int32_t>(1)) << from;
        });
    guesses.emplace_back([port] {
        for (int i = 0; i < 2; ++i) {
            const int fd = ConnectFrom(port, "127.0.0.13");
            EXPECT_EQ(LogInOn(fd, "nobody@kestrova-demo.test", "wrong"), std::optional<int32_t>(1));
            close(fd);
        }
    });
    for (auto& guess : guesses)
        guess.join();

    // The right password from an address that failed is refused for a
    // while; from an address that never failed it is accepted at once.
    EXPECT_EQ(LogInFrom(port, "127.0.0.10", kDemoAdminPassword), std::optional<int32_t>(1));
    EXPECT_EQ(LogInFrom(port, "127.0.0.13", kDemoAdminPassword), std::optional<int32_t>(1));
    EXPECT_EQ(LogInFrom(port, "127.0.0.14", kDemoAdminPassword), std::optional<int32_t>(0));
    const std::string log = Log();
    EXPECT_NE(log.find("127.0.0.10 log-in admin@kestrova-demo.test refused for a while: too many "
                       "failed log-ins to this account"),
              std::string::npos);
    EXPECT_NE(log.find("127.0.0.13 log-in admin@kestrova-demo.test refused for a while: too many "
                       "failed log-ins from this address"),
              std::string::npos);
    if (HasFailure())
        std::cerr << log;
}

TEST_F(ControldHostile, ParallelGuessesFromOneAddressTakeTurns) {
    ASSERT_TRUE(Start({"--login-timeout", "5"}));
    // Each refusal costs its attempt seconds and attempts from one address
    // run one after another, so of eight parallel guesses only the first
    // few are answered before their connections' log-in time-out.
    std::atomic<int> answered{0};
    std::vector<std::thread> guessers;
    for (int i = 0; i < 8; ++i)
        guessers.emplace_back([&] {
            if (LogInFrom(daemon_.Port(), "127.0.0.20", "wrong"))
                ++answered;
        });
    for (auto& guesser : guessers)
        guesser.join();
    EXPECT_GE(answered.load(), 1);
    EXPECT_LE(answered.load(), 3);
}

TEST_F(ControldHostile, AClientThatStopsReadingIsDroppedWhileOthersAreServed) {
    ASSERT_TRUE(Start({"--write-timeout", "1"}));
    // An 8 MiB file of the configuration directory that does not deflate.
    std::string big(8u << 20, '\0');
    uint32_t state = 12345;
    for (char& c : big) {
        state = state * 1103515245u + 12345u;
        c = static_cast<char>(state >> 24);
    }
    scratch_.Write("served/config/big.bin", big);
    // A small receive window and no reading: the reply stops in its tracks.
    const int stalled = ConnectFrom(daemon_.Port(), "127.0.0.30", 4096);
    ASSERT_GE(stalled, 0);
    ASSERT_EQ(LogInOn(stalled, kDemoAdmin, kDemoAdminPassword), std::optional<int32_t>(0));
    auto cipher = CreateLinkCipher();
    LinkBuffer request = LinkBuffer::Request(LinkCommand::ReadFile);
    request.SetText(4, "1big.bin", kRemotePathCapacity);
    ASSERT_TRUE(WriteAll(stalled, SealFrame(*cipher, request.View(), false), 5000));

    // Meanwhile another administrator works.
    TCommUnit link;
    link.SetPollBudgetMs(10000);
    ASSERT_TRUE(ConnectAndLogIn(link, daemon_.Port()));
    Installation client(scratch_.Path() + "client/");
    RemoteStore store(client, link);
    EXPECT_TRUE(store.LoadSettingsRecord());

    // The daemon gives up on the stalled reply (the log says so while this
    // client still reads nothing) and closes the connection.
    const auto patience = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    bool logged = false;
    while (!logged && std::chrono::steady_clock::now() < patience) {
        const std::string log = Log();
        logged = log.find("closed: the client did not take the reply in time") !=
                 std::string::npos;
        if (!logged)
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    EXPECT_TRUE(logged) << Log();
    EXPECT_TRUE(ClosedByDaemon(stalled));
    close(stalled);
    EXPECT_TRUE(store.LoadSettingsRecord());
}

} // namespace
} // namespace kestrova::test
