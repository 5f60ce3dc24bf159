// Three settings writers at once: two kestrova-admin processes through the
// Control service (each its own session) and one on the local files, each
// changing its own field again and again. A remote save carries only the
// fields it changed, so none of them undoes another's change.

#include "RemoteTestSupport.h"
#include "TestSupport.h"

#include <gtest/gtest.h>
#include <string>
#include <thread>
#include <vector>

namespace kestrova {
namespace {

using test::RunAdmin;
using test::RunResult;
using test::ScratchDir;

TEST(SettingsRaceCli, ThreeWritersOfDifferentFieldsLoseNoChange) {
    ScratchDir scratch;
    const std::string served = test::MakeDemoInstallation(scratch, "served");
    ASSERT_FALSE(served.empty());
    test::ControldProcess daemon;
    ASSERT_TRUE(daemon.Start(served, {"--failed-login-delay", "0"}));
    const std::string password =
        scratch.Write("password.txt", std::string(test::kDemoAdminPassword) + "\n");
    const std::vector<std::string> remote = {
        "--remote", "127.0.0.1:" + std::to_string(daemon.Port()), "--user", test::kDemoAdmin,
        "--password-file", password};
    const std::vector<std::string> local = {"--install", served};

    constexpr int kRounds = 15;
    struct Writer {
        std::vector<std::string> how;
        std::string field;
        int base;
        std::string failure;
    };
    Writer writers[] = {
        {remote, "SMTPPortEdit", 2000, {}},
        {remote, "POP3PortEdit", 3000, {}},
        {local, "IMAP4PortEdit", 4000, {}},
    };
    std::vector<std::thread> threads;
    for (Writer& writer : writers) {
        threads.emplace_back([&writer] {
            // Each thread its own scratch files for the process's output.
            ScratchDir own;
            for (int i = 0; i < kRounds; ++i) {
                std::vector<std::string> args = writer.how;
                args.insert(args.end(), {"settings", "set",
                                         writer.field + "=" + std::to_string(writer.base + i)});
                const RunResult set = RunAdmin(own, args);
                if (set.exitCode != 0) {
                    writer.failure = writer.field + " round " + std::to_string(i) + ": " + set.err;
                    return;
                }
            }
        });
    }
    for (std::thread& thread : threads)
        thread.join();
    for (const Writer& writer : writers)
        EXPECT_EQ(writer.failure, "");
    const RunResult got =
        RunAdmin(scratch, {"--install", served, "settings", "get", "SMTPPortEdit", "POP3PortEdit",
                           "IMAP4PortEdit"});
    ASSERT_EQ(got.exitCode, 0) << got.err;
    EXPECT_EQ(got.out, std::to_string(2000 + kRounds - 1) + "\n" +
                           std::to_string(3000 + kRounds - 1) + "\n" +
                           std::to_string(4000 + kRounds - 1) + "\n");
}

} // namespace
} // namespace kestrova
