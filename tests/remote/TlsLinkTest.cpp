// The TLS link between kestrova-admin and kestrova-controld: the first
// connect shows the certificate's fingerprint and pins it only when told to,
// a changed certificate is refused with both fingerprints and the pin file
// named, and the plain link keeps working next to TLS.

#include "RemoteTestSupport.h"
#include "TestSupport.h"
#include "TlsTestSupport.h"
#include "remote/link/TlsPins.h"

#include <gtest/gtest.h>

namespace kestrova::test {
namespace {

class TlsLink : public testing::Test {
protected:
    void SetUp() override {
        served_ = MakeDemoInstallation(scratch_, "served");
        ASSERT_FALSE(served_.empty());
        first_ = MakeTlsCertificate(scratch_, "first");
        second_ = MakeTlsCertificate(scratch_, "second");
        ASSERT_FALSE(first_.fingerprint.empty());
        ASSERT_NE(first_.fingerprint, second_.fingerprint);
        passwordFile_ = scratch_.Write("password.txt", std::string(kDemoAdminPassword) + "\n");
        pins_ = scratch_.Path() + "pins/tls-pins";
    }

    RunResult Admin(int port, std::vector<std::string> options) {
        std::vector<std::string> args = {"--remote",        "127.0.0.1:" + std::to_string(port),
                                         "--user",          kDemoAdmin,
                                         "--password-file", passwordFile_};
        args.insert(args.end(), options.begin(), options.end());
        args.insert(args.end(), {"domain", "list"});
        return RunAdmin(scratch_, args);
    }

    ScratchDir scratch_;
    std::string served_;
    TlsFiles first_;
    TlsFiles second_;
    std::string passwordFile_;
    std::string pins_;
};

TEST_F(TlsLink, PinsOnFirstUseRefusesAChangedCertificateAndKeepsThePlainLink) {
    ControldProcess daemon;
    std::vector<std::string> options = TlsOptions(first_);
    options.insert(options.end(), {"--plain-listen", "127.0.0.1:0"});
    ASSERT_TRUE(daemon.Start(served_, options, 2));
    const int tlsPort = daemon.Port();
    const std::string plainLine = daemon.Lines()[1];
    const int plainPort = std::stoi(plainLine.substr(plainLine.rfind(':') + 1));
    EXPECT_EQ(daemon.Lines()[2], "TLS certificate " + first_.fingerprint);

    // The plain link answers what the TLS link answers.
    const RunResult plain = Admin(plainPort, {});
    ASSERT_EQ(plain.exitCode, 0) << plain.err;

    // Not pinned yet: refused, with the fingerprint shown and nothing pinned.
    const RunResult unknown = Admin(tlsPort, {"--tls", "--tls-pins", pins_});
    EXPECT_EQ(unknown.exitCode, 1);
    EXPECT_EQ(unknown.out, "");
    EXPECT_NE(unknown.err.find(first_.fingerprint), std::string::npos) << unknown.err;
    EXPECT_NE(unknown.err.find("--tls-accept-new"), std::string::npos) << unknown.err;
    EXPECT_EQ(ReadAll(pins_), "");

    // Accepted once: pinned; then pinned without asking.
    const RunResult accepted = Admin(tlsPort, {"--tls", "--tls-accept-new", "--tls-pins", pins_});
    EXPECT_EQ(accepted.exitCode, 0) << accepted.err;
    EXPECT_EQ(accepted.out, plain.out);
    const std::string server = "127.0.0.1:" + std::to_string(tlsPort);
    EXPECT_EQ(ReadAll(pins_), server + " " + first_.fingerprint + "\n");
    const RunResult again = Admin(tlsPort, {"--tls", "--tls-pins", pins_});
    EXPECT_EQ(again.exitCode, 0) << again.err;
    EXPECT_EQ(again.out, plain.out);

    // A plain client at the TLS port and a TLS client at the plain port fail
    // cleanly.
    const RunResult plainAtTls = Admin(tlsPort, {});
    EXPECT_EQ(plainAtTls.exitCode, 1);
    EXPECT_EQ(plainAtTls.err.find("refused the log-in"), std::string::npos) << plainAtTls.err;
    const RunResult tlsAtPlain = Admin(plainPort, {"--tls", "--tls-pins", pins_});
    EXPECT_EQ(tlsAtPlain.exitCode, 1);
    EXPECT_NE(tlsAtPlain.err.find("TLS handshake"), std::string::npos) << tlsAtPlain.err;

    // The same address and port with another certificate: refused, even
    // with --tls-accept-new, and the pin stays.
    daemon.Stop();
    ControldProcess impostor;
    std::vector<std::string> other = TlsOptions(second_);
    other.insert(other.end(), {"--listen", server});
    ASSERT_TRUE(impostor.Start(served_, other));
    ASSERT_EQ(impostor.Port(), tlsPort);
    const RunResult changed = Admin(tlsPort, {"--tls", "--tls-accept-new", "--tls-pins", pins_});
    EXPECT_EQ(changed.exitCode, 1);
    EXPECT_EQ(changed.out, "");
    for (const std::string& named :
         {first_.fingerprint, second_.fingerprint, pins_, std::string("WARNING")})
        EXPECT_NE(changed.err.find(named), std::string::npos) << named << "\n" << changed.err;
    EXPECT_EQ(ReadAll(pins_), server + " " + first_.fingerprint + "\n");
}

TEST_F(TlsLink, ThePinFileIsSharedAndTakesNoSecondFingerprintForAServer) {
    setenv("KESTROVA_TLS_PINS", pins_.c_str(), 1);
    const remote::TlsPins pins;
    unsetenv("KESTROVA_TLS_PINS");
    EXPECT_EQ(pins.Path(), pins_);
    const std::string server = remote::TlsPins::ServerKey("Mail.Example.NET", 32000);
    EXPECT_EQ(server, "mail.example.net:32000");
    EXPECT_EQ(pins.Lookup(server, first_.fingerprint).check, remote::TlsPins::Check::Unknown);
    ASSERT_TRUE(pins.Pin(server, first_.fingerprint));
    EXPECT_EQ(pins.Lookup(server, first_.fingerprint).check, remote::TlsPins::Check::Pinned);
    const auto changed = pins.Lookup(server, second_.fingerprint);
    EXPECT_EQ(changed.check, remote::TlsPins::Check::Changed);
    EXPECT_EQ(changed.pinned, first_.fingerprint);
    // Another process pinned meanwhile: the second pin is refused.
    EXPECT_FALSE(pins.Pin(server, second_.fingerprint));
    EXPECT_TRUE(pins.Pin(server, first_.fingerprint)); // the same one again is fine
    EXPECT_EQ(pins.Lookup("mail.example.net:32001", first_.fingerprint).check,
              remote::TlsPins::Check::Unknown);
}

} // namespace
} // namespace kestrova::test
