// kestrova-controld as a client meets it: the log-in gate, refused frames,
// several clients at once, and its session log.

#include "RemoteTestSupport.h"
#include "TestSupport.h"
#include "TlsTestSupport.h"
#include "remote/client/RemoteStore.h"
#include "remote/crypto/LinkCipher.h"
#include "store/install/Installation.h"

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

// Every case runs on the plain link and inside TLS.
class Controld : public testing::TestWithParam<bool> {
protected:
    void SetUp() override {
        dir_ = MakeDemoInstallation(scratch_, "served");
        ASSERT_FALSE(dir_.empty());
        if (Tls()) {
            certificate_ = MakeTlsCertificate(scratch_, "server");
            ASSERT_FALSE(certificate_.fingerprint.empty());
            options_ = TlsOptions(certificate_);
        }
        // Refused log-ins are answered at once unless a case restarts the
        // daemon with a delay.
        std::vector<std::string> options = options_;
        options.insert(options.end(), {"--failed-login-delay", "0"});
        ASSERT_TRUE(daemon_.Start(dir_, options));
    }
    // Restarts the daemon with a delay after a refused log-in: long beside
    // the other clients' work, shorter than the default (whose real wait is
    // checked where the sleeper lives).
    bool RestartWithAFailedLoginDelay() {
        daemon_.Stop();
        std::vector<std::string> options = options_;
        options.insert(options.end(), {"--failed-login-delay", "1500"});
        return daemon_.Start(dir_, options);
    }
    bool Tls() const { return GetParam(); }
    // Prepares a link for this daemon (TLS trusting its certificate).
    TCommUnit& Secure(TCommUnit& link) const {
        if (Tls())
            TrustOnly(link, certificate_.fingerprint);
        return link;
    }

    ScratchDir scratch_;
    std::string dir_;
    TlsFiles certificate_;
    std::vector<std::string> options_;
    ControldProcess daemon_;
};

INSTANTIATE_TEST_SUITE_P(Link, Controld, testing::Bool(),
                         [](const testing::TestParamInfo<bool>& param) {
                             return std::string(param.param ? "Tls" : "Plain");
                         });

TEST_P(Controld, AnswersNothingButTheLogInBeforeALogIn) {
    TCommUnit link;
    ASSERT_TRUE(Secure(link).OpenLink("127.0.0.1", daemon_.Port()));
    link.NegotiateCompression(); // allowed before the log-in
    EXPECT_TRUE(link.CompressionOn());
    const auto reply = link.Exchange(LinkBuffer::Request(LinkCommand::ReadSettings));
    EXPECT_FALSE(reply);
    EXPECT_FALSE(link.LinkIsUp());
}

TEST_P(Controld, RefusesAWrongPasswordAndANonAdministrator) {
    for (const auto& [user, password] :
         {std::pair{kDemoAdmin, "wrong"}, std::pair{"john@kestrova-demo.test", "demo-john"}}) {
        TCommUnit link;
        EXPECT_FALSE(ConnectAndLogIn(Secure(link), daemon_.Port(), false, user, password)) << user;
        EXPECT_FALSE(link.LinkIsUp());
    }
    TCommUnit link;
    std::string identification;
    ASSERT_TRUE(Secure(link).OpenLink("127.0.0.1", daemon_.Port()));
    ASSERT_TRUE(LogInToServer(link, kDemoAdmin, kDemoAdminPassword, &identification));
    EXPECT_FALSE(identification.empty());
}

TEST_P(Controld, ClosesTheConnectionOnAFrameAboveTheCeiling) {
    RawLink raw;
    ASSERT_TRUE(raw.Open(daemon_.Port(), Tls()));
    const uint32_t huge = kMaxFrameLength + 1;
    const char word[4] = {static_cast<char>(huge), static_cast<char>(huge >> 8),
                          static_cast<char>(huge >> 16), static_cast<char>(huge >> 24)};
    ASSERT_TRUE(raw.Send(std::string_view(word, 4)));
    std::string frame;
    EXPECT_EQ(raw.Read(frame), FrameRead::Closed); // closed without a reply
}

TEST_P(Controld, ServesSeveralClientsAndAFailedLogInDelaysOnlyItsOwnConnection) {
    ASSERT_TRUE(RestartWithAFailedLoginDelay());
    TCommUnit first;
    TCommUnit second;
    ASSERT_TRUE(ConnectAndLogIn(Secure(first), daemon_.Port(), true));
    ASSERT_TRUE(ConnectAndLogIn(Secure(second), daemon_.Port(), false));

    // A refused log-in waits seconds before its answer ... (on a bare
    // socket: a TCommUnit would hold this process's lock 0 meanwhile)
    std::atomic<bool> refusedAnswered{false};
    std::thread refused([&] {
        RawLink raw;
        const auto status =
            raw.Open(daemon_.Port(), Tls()) ? raw.LogIn(kDemoAdmin, "wrong") : std::nullopt;
        refusedAnswered = status && *status != 0;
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
    // status and keep the session (the service commands are answered: a
    // message for a service that is not running fails the same way).
    for (LinkCommand command : {LinkCommand::ServiceMessage}) {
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
    RawLink raw;
    ASSERT_TRUE(raw.Open(daemon.Port(), false));
    ASSERT_EQ(raw.LogIn(kDemoAdmin, kDemoAdminPassword), std::optional<int32_t>(0));
    // Idle past the time-out: the service closes the connection.
    std::string frame;
    EXPECT_EQ(raw.Read(frame, 30000), FrameRead::Closed);
    EXPECT_NE(ReadAll(dir + "logs/controld.log").find("idle"), std::string::npos);
}

} // namespace
} // namespace kestrova::test
