// A session follows its account: once the administrator's account is
// deleted, loses Administrator or gets another password (here by a local
// kestrova-admin while the session is open), the session's next command is
// not answered, the client learns why and the service logs it.

#include "RemoteTestSupport.h"
#include "TestSupport.h"
#include "remote/link/RightsWithdrawn.h"

#include <gtest/gtest.h>
#include <thread>

namespace kestrova::test {
namespace {

using remote::LinkBuffer;
using remote::LinkCommand;

class RevokedSession : public testing::Test {
protected:
    void SetUp() override {
        dir_ = MakeDemoInstallation(scratch_, "served");
        ASSERT_FALSE(dir_.empty());
        ASSERT_TRUE(daemon_.Start(dir_, {"--failed-login-delay", "0"}));
    }
    RunResult Admin(std::vector<std::string> args) {
        args.insert(args.begin(), {"--install", dir_});
        return RunAdmin(scratch_, args);
    }
    static bool Answered(remote::TCommUnit& link) {
        return link.Exchange(LinkBuffer::Request(LinkCommand::ReadSettings)).has_value();
    }

    ScratchDir scratch_;
    std::string dir_;
    ControldProcess daemon_;
};

TEST_F(RevokedSession, EndsOnTheNextCommandWithTheReason) {
    struct Case {
        const char* alias;
        std::vector<std::string> revoke; // after the address
        const char* logged;
        bool settled; // the users.cfg seen unchanged for a while before the revocation
    };
    const Case cases[] = {
        {"boss0", {"set", "Administrator=0"}, "no administrator any more", true},
        {"boss1", {"set", "Password=changed"}, "password or aliases changed", false},
        {"boss2", {"delete"}, "the account was deleted", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.alias);
        const std::string address = std::string(c.alias) + "@kestrova-demo.test";
        ASSERT_EQ(Admin({"account", "add", "kestrova-demo.test", "user",
                         std::string("Alias=") + c.alias, "Password=pw-" + std::string(c.alias),
                         "Administrator=1"})
                      .exitCode,
                  0);
        remote::TCommUnit link;
        ASSERT_TRUE(ConnectAndLogIn(link, daemon_.Port(), true, address, "pw-" + std::string(c.alias)));
        ASSERT_TRUE(Answered(link));
        // Another account's change leaves the session alone.
        ASSERT_EQ(Admin({"account", "set", "john@kestrova-demo.test", "NameComment=changed"}).exitCode,
                  0);
        ASSERT_TRUE(Answered(link));
        if (c.settled) {
            // Long enough for the service to trust the file's times and
            // skip the look-up until the file changes.
            std::this_thread::sleep_for(std::chrono::milliseconds(1100));
            ASSERT_TRUE(Answered(link));
        }
        std::vector<std::string> revoke = {"account", c.revoke.front(), address};
        revoke.insert(revoke.end(), c.revoke.begin() + 1, c.revoke.end());
        ASSERT_EQ(Admin(revoke).exitCode, 0);

        EXPECT_FALSE(Answered(link));
        EXPECT_TRUE(link.RightsWithdrawn());
        EXPECT_EQ(link.LastFailure(), std::string(remote::kRightsWithdrawnText));
        EXPECT_FALSE(link.LinkIsUp());
        // The end of the session is logged once its last reply went out.
        std::string log;
        for (int wait = 0; wait < 200; ++wait) {
            log = ReadAll(dir_ + "logs/controld.log");
            if (log.find(address + " closed: ") != std::string::npos)
                break;
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        EXPECT_NE(log.find(address + " command 4097 refused: administrator rights withdrawn (the "
                                     "account" ),
                  std::string::npos)
            << log;
        EXPECT_NE(log.find(c.logged), std::string::npos) << log;
        EXPECT_NE(log.find(address + " closed: administrator rights withdrawn"), std::string::npos)
            << log;
    }
    // The demo administrator's own session was never touched.
    remote::TCommUnit admin;
    ASSERT_TRUE(ConnectAndLogIn(admin, daemon_.Port()));
    EXPECT_TRUE(Answered(admin));
}

TEST_F(RevokedSession, AnAccountDeletedRightAfterTheLogInCannotGoOnOrComeBack) {
    // The account goes while the file's times are still fresh from the
    // log-in: the service looks the account up instead of trusting them.
    ASSERT_EQ(Admin({"account", "add", "kestrova-demo.test", "user", "Alias=boss", "Password=pw",
                     "Administrator=1"})
                  .exitCode,
              0);
    remote::TCommUnit link;
    ASSERT_TRUE(ConnectAndLogIn(link, daemon_.Port(), true, "boss@kestrova-demo.test", "pw"));
    ASSERT_EQ(Admin({"account", "delete", "boss@kestrova-demo.test"}).exitCode, 0);
    EXPECT_FALSE(Answered(link));
    EXPECT_TRUE(link.RightsWithdrawn());
    // A fresh log-in of the deleted account is refused as any other.
    remote::TCommUnit again;
    EXPECT_FALSE(ConnectAndLogIn(again, daemon_.Port(), true, "boss@kestrova-demo.test", "pw"));
    EXPECT_FALSE(again.RightsWithdrawn());
}

} // namespace
} // namespace kestrova::test
