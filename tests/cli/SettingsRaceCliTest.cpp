// Three settings writers: two sessions of the Control service and one
// kestrova-admin process on the local files, each changing its own field
// again and again. Each session reads the record, the local process changes
// its field, and only then do the sessions save theirs: a save through the
// link carries only the fields it changed, so none of them undoes another's
// change. Two sessions that change the same field after the same read: the
// second is refused as stale and changes nothing.

#include "RemoteTestSupport.h"
#include "TestSupport.h"
#include "remote/client/RemoteStore.h"
#include "store/install/Installation.h"
#include "store/settings/SettingsFields.h"

#include <gtest/gtest.h>
#include <string>

namespace kestrova {
namespace {

using test::RunAdmin;
using test::RunResult;
using test::ScratchDir;

TEST(SettingsRaceCli, TwoSessionsAndALocalWriterLoseNoChange) {
    ScratchDir scratch;
    const std::string served = test::MakeDemoInstallation(scratch, "served");
    ASSERT_FALSE(served.empty());
    test::ControldProcess daemon;
    ASSERT_TRUE(daemon.Start(served, {"--failed-login-delay", "0"}));
    remote::TCommUnit linkA, linkB;
    ASSERT_TRUE(test::ConnectAndLogIn(linkA, daemon.Port()));
    ASSERT_TRUE(test::ConnectAndLogIn(linkB, daemon.Port()));
    ScratchDir sideA, sideB;
    Installation a(sideA.Path()), b(sideB.Path());
    remote::RemoteStore storeA(a, linkA), storeB(b, linkB);
    const auto get = [&] {
        return RunAdmin(scratch, {"--install", served, "settings", "get", "SMTPPortEdit",
                                  "POP3PortEdit", "IMAP4PortEdit"})
            .out;
    };

    for (int round = 0; round < 8; ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        ASSERT_TRUE(storeA.LoadSettingsRecord());
        ASSERT_TRUE(storeB.LoadSettingsRecord());
        const RunResult local = RunAdmin(scratch, {"--install", served, "settings", "set",
                                                   "IMAP4PortEdit=" + std::to_string(4000 + round)});
        ASSERT_EQ(local.exitCode, 0) << local.err;
        // The sessions save in turn, the order changing from round to round.
        const auto saveA = [&] {
            a.Settings().SetValue(SettingsNumber::SMTPPortEdit,
                                  static_cast<uint16_t>(2000 + round));
            const Status saved = storeA.StoreSettingsRecord();
            EXPECT_TRUE(saved.ok()) << saved.message();
        };
        const auto saveB = [&] {
            b.Settings().SetValue(SettingsNumber::POP3PortEdit,
                                  static_cast<uint16_t>(3000 + round));
            const Status saved = storeB.StoreSettingsRecord();
            EXPECT_TRUE(saved.ok()) << saved.message();
        };
        if (round % 2 == 0) {
            saveA();
            saveB();
        } else {
            saveB();
            saveA();
        }
        EXPECT_EQ(get(), std::to_string(2000 + round) + "\n" + std::to_string(3000 + round) +
                             "\n" + std::to_string(4000 + round) + "\n");
        // What a session holds after its save is the record as stored.
        EXPECT_EQ(a.Settings().Value(SettingsNumber::IMAP4PortEdit), 4000 + round);
    }

    // The same field from both sessions after one read: the first is stored,
    // the second refused.
    ASSERT_TRUE(storeA.LoadSettingsRecord());
    ASSERT_TRUE(storeB.LoadSettingsRecord());
    a.Settings().SetValue(SettingsNumber::SMTPPortEdit, 2525);
    ASSERT_TRUE(storeA.StoreSettingsRecord());
    b.Settings().SetValue(SettingsNumber::SMTPPortEdit, 2626);
    const Status refused = storeB.StoreSettingsRecord();
    EXPECT_EQ(refused.message(), std::string(remote::kStaleSettingsMessage));
    EXPECT_EQ(get(), "2525\n3007\n4007\n");
    (void)linkA.CloseLink();
    (void)linkB.CloseLink();
}

} // namespace
} // namespace kestrova
