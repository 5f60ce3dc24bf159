// kestrova-controld as a client meets it: the log-in gate, refused frames,
// several clients at once, and its session log.

#include "RemoteTestSupport.h"
#include "TestSupport.h"
#include "remote/LinkCipher.h"
#include "remote/RemoteStore.h"
#include "store/Installation.h"

#include <arpa/inet.h>
#include <atomic>
#include <gtest/gtest.h>
#include <iostream>
#include <netinet/in.h>
#include <optional>
#include <sys/socket.h>
#include <thread>

namespace kestrova::test {
namespace {

using namespace kestrova::remote;

// A plain TCP connection to the daemon; -1 when it fails.
int ConnectRaw(int port) {
    const int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<uint16_t>(port));
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
        close(fd);
        return -1;
    }
    return fd;
}

// The log-in on a bare socket (no TCommUnit, so no lock of this process is
// held meanwhile): the reply's status, or nothing when no reply came.
std::optional<int32_t> RawLogIn(int fd, const std::string& user, const std::string& password) {
    auto cipher = CreateLinkCipher();
    LinkBuffer request = LinkBuffer::Request(LinkCommand::LogIn);
    request.SetText(4, user);
    request.SetText(260, password);
    std::string frame;
    if (!WriteAll(fd, SealFrame(*cipher, request.View(), false), 5000) ||
        ReadFrame(fd, frame, {}) != FrameRead::Complete)
        return std::nullopt;
    const auto reply = OpenFrame(*cipher, frame, false);
    if (!reply)
        return std::nullopt;
    return LinkBuffer(*reply).I32(0);
}

class Controld : public testing::Test {
protected:
    void SetUp() override {
        dir_ = MakeDemoInstallation(scratch_, "served");
        ASSERT_FALSE(dir_.empty());
        ASSERT_TRUE(daemon_.Start(dir_));
    }

    ScratchDir scratch_;
    std::string dir_;
    ControldProcess daemon_;
};

TEST_F(Controld, AnswersNothingButTheLogInBeforeALogIn) {
    TCommUnit link;
    ASSERT_TRUE(link.OpenLink("127.0.0.1", daemon_.Port()));
    link.NegotiateCompression(); // allowed before the log-in
    EXPECT_TRUE(link.CompressionOn());
    const auto reply = link.Exchange(LinkBuffer::Request(LinkCommand::ReadSettings));
    EXPECT_FALSE(reply);
    EXPECT_FALSE(link.LinkIsUp());
}

TEST_F(Controld, RefusesAWrongPasswordAndANonAdministrator) {
    for (const auto& [user, password] :
         {std::pair{kDemoAdmin, "wrong"}, std::pair{"john@kestrova-demo.test", "demo-john"}}) {
        TCommUnit link;
        EXPECT_FALSE(ConnectAndLogIn(link, daemon_.Port(), false, user, password)) << user;
        EXPECT_FALSE(link.LinkIsUp());
    }
    TCommUnit link;
    std::string identification;
    ASSERT_TRUE(link.OpenLink("127.0.0.1", daemon_.Port()));
    ASSERT_TRUE(LogInToServer(link, kDemoAdmin, kDemoAdminPassword, &identification));
    EXPECT_FALSE(identification.empty());
}

TEST_F(Controld, ClosesTheConnectionOnAFrameAboveTheCeiling) {
    const int fd = ConnectRaw(daemon_.Port());
    ASSERT_GE(fd, 0);
    const uint32_t huge = kMaxFrameLength + 1;
    const char word[4] = {static_cast<char>(huge), static_cast<char>(huge >> 8),
                          static_cast<char>(huge >> 16), static_cast<char>(huge >> 24)};
    ASSERT_EQ(send(fd, word, 4, MSG_NOSIGNAL), 4);
    char byte = 0;
    EXPECT_EQ(recv(fd, &byte, 1, 0), 0); // closed without a reply
    close(fd);
}

TEST_F(Controld, ServesSeveralClientsAndAFailedLogInDelaysOnlyItsOwnConnection) {
    TCommUnit first;
    TCommUnit second;
    ASSERT_TRUE(ConnectAndLogIn(first, daemon_.Port(), true));
    ASSERT_TRUE(ConnectAndLogIn(second, daemon_.Port(), false));

    // A refused log-in waits seconds before its answer ... (on a bare
    // socket: a TCommUnit would hold this process's lock 0 meanwhile)
    std::atomic<bool> refusedAnswered{false};
    std::thread refused([&] {
        const int fd = ConnectRaw(daemon_.Port());
        const auto status = RawLogIn(fd, kDemoAdmin, "wrong");
        refusedAnswered = status && *status != 0;
        close(fd);
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(100));

    // ... while the others go on, each in its own compression state, with
    // a listing open on one while the other writes.
    Installation clientA(scratch_.Path() + "a/");
    Installation clientB(scratch_.Path() + "b/");
    RemoteStore a(clientA, first);
    RemoteStore b(clientB, second);
    ASSERT_TRUE(a.LoadSettingsRecord());
    ASSERT_TRUE(b.LoadSettingsRecord());
    AccountListing listing;
    ASSERT_TRUE(a.OpenAccounts("kestrova-demo.test", listing));
    ASSERT_TRUE(listing.Next());
    const std::string firstAlias = listing.Record().Alias();
    auto found = b.FindAccount("john@kestrova-demo.test");
    ASSERT_TRUE(found && found->has_value());
    TAccountRecord copy = (*found)->record;
    copy.SetAlias("written-meanwhile");
    auto saved = b.SaveAccount(0, copy, -1);
    ASSERT_TRUE(saved);
    int listed = 1;
    while (listing.Next())
        ++listed;
    EXPECT_FALSE(listing.Failed());
    EXPECT_GE(listed, 2);
    EXPECT_FALSE(refusedAnswered.load());
    refused.join();
    EXPECT_TRUE(refusedAnswered.load()); // answered, with a non-zero status
    EXPECT_TRUE(first.LinkIsUp());
    EXPECT_TRUE(second.LinkIsUp());

    // Commands of subsystems this service does not carry answer a non-zero
    // status and keep the session.
    for (LinkCommand command :
         {LinkCommand::ServiceStates, LinkCommand::TrafficCounters,
          LinkCommand::ExportUserStatistics, LinkCommand::ServiceMessage,
          LinkCommand::AntivirusInfo, LinkCommand::ServerSummary, LinkCommand::SpamDatabaseInfo}) {
        const auto reply = first.Exchange(LinkBuffer::Request(command));
        ASSERT_TRUE(reply);
        EXPECT_NE(reply->I32(0), 0) << static_cast<int>(command);
    }
    EXPECT_TRUE(first.LinkIsUp());

    const std::string log = ReadAll(dir_ + "logs/controld.log");
    EXPECT_NE(log.find("log-in admin@kestrova-demo.test accepted"), std::string::npos);
    EXPECT_NE(log.find("log-in admin@kestrova-demo.test refused"), std::string::npos);
    EXPECT_NE(log.find("command 4102"), std::string::npos);
    EXPECT_NE(log.find("127.0.0.1"), std::string::npos);
    if (HasFailure())
        std::cerr << log;
}

TEST(ControldIdle, ClosesAConnectionIdleForLongerThanTheSessionTimeOut) {
    ScratchDir scratch;
    const std::string dir = MakeDemoInstallation(scratch, "served");
    ASSERT_FALSE(dir.empty());
    ASSERT_EQ(RunAdmin(scratch, {"--install", dir, "settings", "set", "SessTimeOut=1"}).exitCode,
              0);
    ControldProcess daemon;
    ASSERT_TRUE(daemon.Start(dir));
    const int fd = ConnectRaw(daemon.Port());
    ASSERT_GE(fd, 0);
    timeval patience{30, 0}; // the test fails rather than hangs
    setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &patience, sizeof patience);
    ASSERT_EQ(RawLogIn(fd, kDemoAdmin, kDemoAdminPassword), std::optional<int32_t>(0));
    // Idle past the time-out: the service closes the connection.
    char byte = 0;
    EXPECT_EQ(recv(fd, &byte, 1, 0), 0);
    close(fd);
    EXPECT_NE(ReadAll(dir + "logs/controld.log").find("idle"), std::string::npos);
}

} // namespace
} // namespace kestrova::test
