// kestrova-controld against strangers on the network: connections that never
// log in, dribble bytes or announce huge frames must not keep the
// administrator out or grow the daemon; password guessing is braked per
// address and per account; a client that stops reading a reply is dropped
// while the others are served.

#include "RemoteTestSupport.h"
#include "TestSupport.h"
#include "TlsTestSupport.h"
#include "remote/client/RemoteFiles.h"
#include "remote/client/RemoteStore.h"
#include "remote/crypto/LinkCipher.h"
#include "remote/link/LinkFrame.h"
#include "store/install/Installation.h"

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

// A log-in from the loopback address `from`: the reply's status, or nothing
// when the connection ended without a reply.
std::optional<int32_t> LogInFrom(int port, bool tls, const char* from, const std::string& password,
                                 const std::string& user = kDemoAdmin) {
    RawLink raw;
    if (!raw.Open(port, tls, from))
        return std::nullopt;
    return raw.LogIn(user, password);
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

// Every case runs against the plain link and inside TLS (where a stranger
// may also stall the handshake).
class ControldHostile : public testing::TestWithParam<bool> {
protected:
    bool Start(std::vector<std::string> options) {
        dir_ = MakeDemoInstallation(scratch_, "served");
        if (Tls()) {
            certificate_ = MakeTlsCertificate(scratch_, "server");
            const auto tls = TlsOptions(certificate_);
            options.insert(options.end(), tls.begin(), tls.end());
        }
        return !dir_.empty() && daemon_.Start(dir_, options);
    }
    bool Tls() const { return GetParam(); }
    TCommUnit& Secure(TCommUnit& link) const {
        if (Tls())
            TrustOnly(link, certificate_.fingerprint);
        return link;
    }
    std::string Log() const { return ReadAll(dir_ + "logs/controld.log"); }
    // Waits (up to a patience no healthy run comes near) for a line.
    bool WaitForLog(const std::string& text) const {
        const auto patience = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (Log().find(text) == std::string::npos) {
            if (std::chrono::steady_clock::now() > patience)
                return false;
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        return true;
    }

    ScratchDir scratch_;
    std::string dir_;
    TlsFiles certificate_;
    ControldProcess daemon_;
};

INSTANTIATE_TEST_SUITE_P(Link, ControldHostile, testing::Bool(),
                         [](const testing::TestParamInfo<bool>& param) {
                             return std::string(param.param ? "Tls" : "Plain");
                         });

TEST_P(ControldHostile, SilentAndDribblingStrangersDoNotKeepTheAdministratorOut) {
    ASSERT_TRUE(Start({}));
    // 64 silent strangers on the administrator's own address and 64 that
    // dribble a log-in frame a byte at a time from another one: twice the
    // daemon's default pools. (A stranger pushed out while it opens is
    // simply gone.)
    std::vector<std::unique_ptr<RawLink>> silent;
    std::vector<std::unique_ptr<RawLink>> dribblers;
    for (int i = 0; i < 64; ++i) {
        silent.push_back(std::make_unique<RawLink>());
        (void)silent.back()->Open(daemon_.Port(), false, "127.0.0.1");
        dribblers.push_back(std::make_unique<RawLink>());
        (void)dribblers.back()->Open(daemon_.Port(), Tls(), "127.0.0.2");
    }
    std::atomic<bool> done{false};
    std::thread dribble([&] {
        const std::string header = LengthWord(776);
        for (std::size_t byte = 0; !done; byte = (byte + 1) % header.size()) {
            for (auto& stranger : dribblers) {
                if (done)
                    break;
                if (stranger->IsOpen() && !stranger->Send(header.substr(byte, 1)))
                    stranger->Close();
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(200));
        }
    });
    for (int attempt = 0; attempt < 3; ++attempt) {
        TCommUnit link;
        link.SetPollBudgetMs(5000); // a lock-out would exceed this; a log-in takes milliseconds
        EXPECT_TRUE(ConnectAndLogIn(Secure(link), daemon_.Port())) << "attempt " << attempt;
        Installation client(scratch_.Path() + "client/");
        RemoteStore store(client, link);
        EXPECT_TRUE(store.LoadSettingsRecord());
    }
    done = true;
    dribble.join();
    EXPECT_NE(Log().find("dropped a connection that had not logged in"), std::string::npos);
}

TEST_P(ControldHostile, ADribbleCannotStretchTheLogInTimeOut) {
    ASSERT_TRUE(Start({"--login-timeout", "1"}));
    RawLink raw;
    ASSERT_TRUE(raw.Open(daemon_.Port(), Tls(), "127.0.0.3"));
    std::atomic<bool> closed{false};
    std::thread dribble([&] {
        const std::string header = LengthWord(776);
        // A byte every 200 ms would keep an idle time-out from ever firing.
        for (std::size_t byte = 0; !closed; ++byte) {
            if (!raw.Send(header.substr(byte % 4, 1)))
                break;
            std::this_thread::sleep_for(std::chrono::milliseconds(200));
        }
    });
    // The daemon ends the connection at the log-in time-out.
    EXPECT_TRUE(WaitForLog("no log-in within the log-in time-out"));
    closed = true;
    dribble.join();
    EXPECT_NE(Log().find("no log-in within the log-in time-out"), std::string::npos);
}

TEST_P(ControldHostile, HugeFramesBeforeTheLogInAreRefusedWithoutAllocating) {
    ASSERT_TRUE(Start({}));
    const long before = ResidentKiB(daemon_.Pid());
    ASSERT_GT(before, 0);
    // 32 connections announce 32 MiB frames and go on sending 3 MiB of
    // each: a daemon that took them in would hold about 100 MiB for
    // strangers (and reserve 1 GiB for what they announced).
    std::vector<std::unique_ptr<RawLink>> links;
    for (int i = 0; i < 32; ++i) {
        links.push_back(std::make_unique<RawLink>());
        ASSERT_TRUE(links.back()->Open(daemon_.Port(), Tls(), i % 2 ? "127.0.0.4" : "127.0.0.5"));
        (void)links.back()->Send(LengthWord(kMaxFrameLength) + std::string(3u << 20, 'x'));
    }
    // Measured while the connections are still open on this side.
    const long grown = ResidentKiB(daemon_.Pid()) - before;
    EXPECT_LT(grown, 48 * 1024) << "KiB grown";
    for (std::size_t i = 0; i < links.size(); ++i) {
        if (!links[i]->ClosedByPeer(5000)) {
            ADD_FAILURE() << "connection " << i << " is still open";
            break;
        }
    }
    // A log-in request is still welcome.
    EXPECT_EQ(LogInFrom(daemon_.Port(), Tls(), "127.0.0.6", kDemoAdminPassword),
              std::optional<int32_t>(0));
    EXPECT_NE(Log().find("a frame above the log-in's size"), std::string::npos);
}

TEST_P(ControldHostile, FailedLogInsOfOtherAddressesOrAccountsNeverRefuseTheRightPassword) {
    // What is counted here does not depend on the wait after a refusal.
    ASSERT_TRUE(Start({"--max-failures-per-address", "2", "--max-failures-per-account", "3",
                       "--block-time", "120", "--failed-login-delay", "0"}));
    const int port = daemon_.Port();
    const bool tls = Tls();
    // Three addresses guess once each, at the same time: the account is now
    // under attack. A fourth guesses twice for a name that does not exist.
    std::vector<std::thread> guesses;
    for (const char* from : {"127.0.0.10", "127.0.0.11", "127.0.0.12"})
        guesses.emplace_back([port, tls, from] {
            EXPECT_EQ(LogInFrom(port, tls, from, "wrong"), std::optional<int32_t>(1)) << from;
        });
    guesses.emplace_back([port, tls] {
        for (int i = 0; i < 2; ++i)
            EXPECT_EQ(LogInFrom(port, tls, "127.0.0.13", "wrong", "nobody@kestrova-demo.test"),
                      std::optional<int32_t>(1));
    });
    for (auto& guess : guesses)
        guess.join();

    // The address that failed twice at the other account is braked there ...
    EXPECT_EQ(LogInFrom(port, tls, "127.0.0.13", "wrong", "nobody@kestrova-demo.test"),
              std::optional<int32_t>(remote::layout::LogIn::BrakedStatus));
    // ... but the right password is accepted from it, from an address that
    // failed once at the account under attack (after its turn), and from one
    // that never failed.
    EXPECT_EQ(LogInFrom(port, tls, "127.0.0.10", kDemoAdminPassword), std::optional<int32_t>(0));
    EXPECT_EQ(LogInFrom(port, tls, "127.0.0.13", kDemoAdminPassword), std::optional<int32_t>(0));
    EXPECT_EQ(LogInFrom(port, tls, "127.0.0.14", kDemoAdminPassword), std::optional<int32_t>(0));
    const std::string log = Log();
    EXPECT_NE(log.find("127.0.0.10 log-in to admin@kestrova-demo.test took its turn: too many "
                       "failed log-ins to this account"),
              std::string::npos);
    EXPECT_NE(log.find("127.0.0.13 log-in nobody@kestrova-demo.test refused for a while: too many "
                       "failed log-ins from this address"),
              std::string::npos);
    if (HasFailure())
        std::cerr << log;
}

TEST_P(ControldHostile, ParallelGuessesFromOneAddressTakeTurns) {
    // The wait after a refusal is shortened to 400 ms (the real one is
    // checked where the sleeper lives); what matters is its ratio to the
    // log-in time-out.
    ASSERT_TRUE(Start({"--login-timeout", "1", "--failed-login-delay", "400"}));
    // Each refusal costs its attempt the wait and attempts from one address
    // run one after another, so of eight parallel guesses only the first
    // few are answered before their connections' log-in time-out.
    std::atomic<int> answered{0};
    std::vector<std::thread> guessers;
    for (int i = 0; i < 8; ++i)
        guessers.emplace_back([&] {
            if (LogInFrom(daemon_.Port(), Tls(), "127.0.0.20", "wrong"))
                ++answered;
        });
    for (auto& guesser : guessers)
        guesser.join();
    EXPECT_GE(answered.load(), 1);
    EXPECT_LE(answered.load(), 3);
}

TEST_P(ControldHostile, AClientThatStopsReadingIsDroppedWhileOthersAreServed) {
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
    RawLink stalled;
    ASSERT_TRUE(stalled.Open(daemon_.Port(), Tls(), "127.0.0.30", 4096));
    ASSERT_EQ(stalled.LogIn(kDemoAdmin, kDemoAdminPassword), std::optional<int32_t>(0));
    auto cipher = CreateLinkCipher();
    LinkBuffer request = LinkBuffer::Request(LinkCommand::ReadFile);
    request.SetText(4, "1big.bin", kRemotePathCapacity);
    ASSERT_TRUE(stalled.Send(SealFrame(*cipher, request.View(), false)));

    // Meanwhile another administrator works.
    TCommUnit link;
    link.SetPollBudgetMs(10000);
    ASSERT_TRUE(ConnectAndLogIn(Secure(link), daemon_.Port()));
    Installation client(scratch_.Path() + "client/");
    RemoteStore store(client, link);
    EXPECT_TRUE(store.LoadSettingsRecord());

    // The daemon gives up on the stalled reply (the log says so while this
    // client still reads nothing) and closes the connection.
    EXPECT_TRUE(WaitForLog("closed: the client did not take the reply in time")) << Log();
    EXPECT_TRUE(stalled.ClosedByPeer());
    EXPECT_TRUE(store.LoadSettingsRecord());
}

TEST_P(ControldHostile, LoggedInSessionsHaveTheirOwnPool) {
    ASSERT_TRUE(Start({"--max-sessions", "1"}));
    TCommUnit first;
    ASSERT_TRUE(ConnectAndLogIn(Secure(first), daemon_.Port()));
    // The pool is full: even the right password is turned away ...
    EXPECT_EQ(LogInFrom(daemon_.Port(), Tls(), "127.0.0.40", kDemoAdminPassword),
              std::optional<int32_t>(1));
    EXPECT_TRUE(WaitForLog("refused: too many sessions"));
    // ... and a place is free again once the first session ends.
    first.CloseLink();
    bool loggedIn = false;
    const auto patience = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (!loggedIn && std::chrono::steady_clock::now() < patience) {
        loggedIn = LogInFrom(daemon_.Port(), Tls(), "127.0.0.40", kDemoAdminPassword) ==
                   std::optional<int32_t>(0);
    }
    EXPECT_TRUE(loggedIn);
    if (HasFailure())
        std::cerr << Log();
}

} // namespace
} // namespace kestrova::test
