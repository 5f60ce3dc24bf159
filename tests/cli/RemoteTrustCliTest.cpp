// kestrova-admin against servers it should not simply believe: a server with
// a pinned certificate is reached over TLS even without --tls; a certificate
// outside its dates is refused unless the administrator says otherwise;
// control characters from account fields come out escaped; a server that
// trickles its reply cannot hold the client past its time-out.

#include "RemoteTestSupport.h"
#include "TestSupport.h"
#include "TlsTestSupport.h"

#include <algorithm>
#include <arpa/inet.h>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>

namespace kestrova {
namespace {

using test::RunAdmin;
using test::RunResult;
using test::ScratchDir;

// KESTROVA_TLS_PINS for the commands the test runs, then as it was.
class PinsVariable {
public:
    explicit PinsVariable(const std::string& path) {
        if (const char* old = std::getenv("KESTROVA_TLS_PINS"))
            old_ = old;
        setenv("KESTROVA_TLS_PINS", path.c_str(), 1);
    }
    ~PinsVariable() {
        if (old_)
            setenv("KESTROVA_TLS_PINS", old_->c_str(), 1);
        else
            unsetenv("KESTROVA_TLS_PINS");
    }

private:
    std::optional<std::string> old_;
};

class RemoteTrustCli : public ::testing::Test {
protected:
    void SetUp() override {
        served_ = test::MakeDemoInstallation(scratch_, "served");
        ASSERT_FALSE(served_.empty());
        passwordFile_ =
            scratch_.Write("password.txt", std::string(test::kDemoAdminPassword) + "\n");
    }
    std::vector<std::string> As(int port) const {
        return {"--remote",        "127.0.0.1:" + std::to_string(port), "--user", test::kDemoAdmin,
                "--password-file", passwordFile_};
    }
    RunResult Remote(int port, std::vector<std::string> options, std::vector<std::string> command) {
        std::vector<std::string> all = As(port);
        all.insert(all.end(), options.begin(), options.end());
        all.insert(all.end(), command.begin(), command.end());
        return RunAdmin(scratch_, all);
    }
    std::string Pin(int port, const std::string& fingerprint) {
        return scratch_.Write("tls-pins",
                              "127.0.0.1:" + std::to_string(port) + " " + fingerprint + "\n");
    }

    ScratchDir scratch_;
    std::string served_;
    std::string passwordFile_;
};

TEST_F(RemoteTrustCli, APinnedServerIsReachedOverTlsWithoutAskingAndNeverInPlainByAccident) {
    const test::TlsFiles certificate = test::MakeTlsCertificate(scratch_, "server");
    ASSERT_FALSE(certificate.fingerprint.empty());
    test::ControldProcess secure;
    ASSERT_TRUE(secure.Start(served_, test::TlsOptions(certificate)));
    PinsVariable pins(Pin(secure.Port(), certificate.fingerprint));

    const RunResult overTls = Remote(secure.Port(), {}, {"domain", "list"});
    EXPECT_EQ(overTls.exitCode, 0) << overTls.err;
    EXPECT_NE(overTls.out.find("kestrova-demo.test"), std::string::npos);
    EXPECT_EQ(overTls.err, "");
    secure.Stop();

    // Someone else's plain service on the pinned port is not spoken to in
    // plain: the client expects the TLS handshake there.
    const std::size_t logBefore = test::ReadAll(served_ + "logs/controld.log").size();
    test::ControldProcess plain;
    ASSERT_TRUE(plain.Start(served_, {"--failed-login-delay", "0"}));
    PinsVariable plainPins(Pin(plain.Port(), certificate.fingerprint));
    const RunResult refused = Remote(plain.Port(), {}, {"domain", "list"});
    EXPECT_EQ(refused.exitCode, 1);
    EXPECT_EQ(refused.out, "");
    const std::string log = test::ReadAll(served_ + "logs/controld.log").substr(logBefore);
    EXPECT_EQ(log.find(std::string("log-in ") + test::kDemoAdmin), std::string::npos)
        << "the password went out in plain:\n"
        << log;

    // Unless the administrator says so, with a warning.
    const RunResult overridden = Remote(plain.Port(), {"--no-tls"}, {"domain", "list"});
    EXPECT_EQ(overridden.exitCode, 0) << overridden.err;
    EXPECT_NE(overridden.err.find("warning: 127.0.0.1:" + std::to_string(plain.Port()) +
                                  " has a pinned TLS certificate"),
              std::string::npos)
        << overridden.err;
}

TEST_F(RemoteTrustCli, ACertificateOutsideItsDatesIsRefusedUnlessAccepted) {
    struct Case {
        const char* name;
        long from;
        long until;
        const char* problem;
    };
    const Case cases[] = {
        {"expired", -2 * 86400, -86400, "it expired on "},
        {"not-yet-valid", 86400, 2 * 86400, "it is not valid before "},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const test::TlsFiles certificate = test::MakeTlsCertificate(scratch_, c.name, c.from, c.until);
        ASSERT_FALSE(certificate.fingerprint.empty());
        test::ControldProcess daemon;
        ASSERT_TRUE(daemon.Start(served_, test::TlsOptions(certificate)));
        const std::string pins = scratch_.Path() + std::string(c.name) + "-pins";

        // Refused before anything is pinned, whatever --tls-accept-new says.
        const RunResult refused =
            Remote(daemon.Port(), {"--tls", "--tls-pins", pins, "--tls-accept-new"},
                   {"domain", "list"});
        EXPECT_EQ(refused.exitCode, 1);
        EXPECT_NE(refused.err.find(c.problem), std::string::npos) << refused.err;
        EXPECT_NE(refused.err.find("--tls-accept-expired"), std::string::npos) << refused.err;
        EXPECT_EQ(test::ReadAll(pins), "");

        // Accepted when the administrator says so; the pin notice shows the
        // dates.
        const RunResult accepted =
            Remote(daemon.Port(),
                   {"--tls", "--tls-pins", pins, "--tls-accept-new", "--tls-accept-expired"},
                   {"domain", "list"});
        EXPECT_EQ(accepted.exitCode, 0) << accepted.err;
        EXPECT_NE(accepted.err.find("outside its dates"), std::string::npos) << accepted.err;
        EXPECT_NE(accepted.err.find("pinned the TLS certificate"), std::string::npos);
        EXPECT_NE(accepted.err.find("valid from "), std::string::npos) << accepted.err;
        EXPECT_NE(test::ReadAll(pins).find(certificate.fingerprint), std::string::npos);

        // Pinned now, still refused without the flag.
        const RunResult pinnedButExpired =
            Remote(daemon.Port(), {"--tls", "--tls-pins", pins}, {"domain", "list"});
        EXPECT_EQ(pinnedButExpired.exitCode, 1);
        EXPECT_NE(pinnedButExpired.err.find(c.problem), std::string::npos) << pinnedButExpired.err;
    }
    // A certificate within its dates shows them when it is pinned.
    const test::TlsFiles good = test::MakeTlsCertificate(scratch_, "good");
    test::ControldProcess daemon;
    ASSERT_TRUE(daemon.Start(served_, test::TlsOptions(good)));
    const RunResult pinned =
        Remote(daemon.Port(), {"--tls", "--tls-pins", scratch_.Path() + "good-pins", "--tls-accept-new"},
               {"domain", "list"});
    EXPECT_EQ(pinned.exitCode, 0) << pinned.err;
    EXPECT_NE(pinned.err.find("valid from "), std::string::npos) << pinned.err;
    EXPECT_NE(pinned.err.find(" UTC until "), std::string::npos) << pinned.err;
}

TEST_F(RemoteTrustCli, ControlCharactersOfAccountFieldsArePrintedEscaped) {
    // A user record whose comment holds a terminal's title sequence and a
    // colour, a C1 control (CSI, U+009B) as UTF-8 and a lone carriage return.
    const std::string hostile = "Ann\x1b]0;owned\x07 \x1b[31mred\xc2\x9b" "2J\rX";
    const RunResult added = RunAdmin(
        scratch_, {"--install", served_, "account", "add", "kestrova-demo.test", "user",
                   "Alias=ann", "Password=pw", "NameComment=" + hostile});
    ASSERT_EQ(added.exitCode, 0) << added.err;
    test::ControldProcess daemon;
    ASSERT_TRUE(daemon.Start(served_, {"--failed-login-delay", "0"}));

    const std::string shown = "Ann\\x1b]0;owned\\x07 \\x1b[31mred\\x9b2J\\x0dX";
    const std::vector<std::vector<std::string>> commands = {
        {"account", "show", "ann@kestrova-demo.test"},
        {"account", "list", "kestrova-demo.test"},
    };
    for (const auto& command : commands) {
        for (const bool remote : {false, true}) {
            SCOPED_TRACE(command[1] + (remote ? " remote" : " local"));
            std::vector<std::string> args = {"--install", served_};
            if (remote)
                args = As(daemon.Port());
            args.insert(args.end(), command.begin(), command.end());
            const RunResult got = RunAdmin(scratch_, args);
            EXPECT_EQ(got.exitCode, 0) << got.err;
            EXPECT_EQ(got.out.find('\x1b'), std::string::npos);
            EXPECT_EQ(got.out.find('\x07'), std::string::npos);
            EXPECT_EQ(got.out.find("\xc2\x9b"), std::string::npos);
            EXPECT_EQ(got.out.find('\r'), std::string::npos);
            if (command[1] == "show") {
                EXPECT_NE(got.out.find(shown), std::string::npos) << got.out;
            }
        }
    }
    // JSON escapes within its strings, and so stays JSON.
    const RunResult json = RunAdmin(
        scratch_, {"--install", served_, "account", "show", "ann@kestrova-demo.test", "--json"});
    EXPECT_EQ(json.exitCode, 0) << json.err;
    EXPECT_NE(json.out.find("Ann\\u001b]0;owned\\u0007 \\u001b[31mred\\u009b2J\\rX"),
              std::string::npos)
        << json.out;
    // The CSV export is data to read back: the bytes as they are.
    const RunResult csv =
        RunAdmin(scratch_, {"--install", served_, "account", "export", "kestrova-demo.test"});
    EXPECT_EQ(csv.exitCode, 0) << csv.err;
    EXPECT_NE(csv.out.find(hostile), std::string::npos);
}

TEST_F(RemoteTrustCli, AServerThatTricklesItsReplyIsLeftAtTheTimeOut) {
    // Takes the connection and answers with a byte every half second, for
    // 20 s at most (a client without a total time-out waits all of it).
    const int listener = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(bind(listener, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
    ASSERT_EQ(listen(listener, 4), 0);
    socklen_t length = sizeof a;
    getsockname(listener, reinterpret_cast<sockaddr*>(&a), &length);
    std::atomic<bool> done{false};
    std::thread trickle([listener, &done] {
        const int fd = accept(listener, nullptr, nullptr);
        if (fd < 0)
            return;
        // The request first (a reply before it would be no reply), then a
        // frame header announcing 776 bytes, then bytes of it.
        char request[64];
        if (recv(fd, request, sizeof request, 0) <= 0) {
            close(fd);
            return;
        }
        const unsigned char header[4] = {0x08, 0x03, 0x00, 0x00};
        for (int i = 0; i < 40 && !done; ++i) {
            const unsigned char byte = i < 4 ? header[i] : 0x55;
            if (send(fd, &byte, 1, MSG_NOSIGNAL) != 1)
                break;
            std::this_thread::sleep_for(std::chrono::milliseconds(500));
        }
        close(fd);
    });
    const auto begin = std::chrono::steady_clock::now();
    const RunResult got =
        Remote(ntohs(a.sin_port), {"--timeout", "2"}, {"domain", "list"});
    const auto took = std::chrono::steady_clock::now() - begin;
    done = true;
    trickle.join();
    close(listener);
    EXPECT_EQ(got.exitCode, 1);
    EXPECT_NE(got.err.find("did not finish its reply within 2 s"), std::string::npos) << got.err;
    // Two seconds and the program's start, far from the 20 s of trickle.
    EXPECT_LT(took, std::chrono::seconds(10));
}

} // namespace
} // namespace kestrova
