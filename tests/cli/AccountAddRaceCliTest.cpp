// Two administrators adding the same address through one Control service at
// once: exactly one account is stored, and every other add is refused with
// the message a local add gives for an address in use.
//
// A relay between the clients and the service holds every client's frames in
// step, so each client's alias check is answered before any client's append
// reaches the service: the moment where a check made on its own lets every
// add through.

#include "AccountBuilders.h"
#include "FrameProxy.h"
#include "RemoteTestSupport.h"
#include "TestSupport.h"
#include "remote/client/AccountAdd.h"
#include "remote/client/RemoteStore.h"
#include "store/accounts/AccountSaveChecks.h"
#include "store/install/Installation.h"

#include <gtest/gtest.h>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace kestrova {
namespace {

using test::RunAdmin;
using test::RunResult;
using test::ScratchDir;

constexpr const char* kDomain = "kestrova-demo.test";
constexpr const char* kTakenMessage =
    "Please, check the alias for duplicity in the current domain.";

class AccountAddRaceCli : public ::testing::Test {
protected:
    void SetUp() override {
        served_ = test::MakeDemoInstallation(scratch_, "served");
        ASSERT_FALSE(served_.empty());
        ASSERT_TRUE(daemon_.Start(served_, {"--failed-login-delay", "0"}));
        passwordFile_ =
            scratch_.Write("password.txt", std::string(test::kDemoAdminPassword) + "\n");
    }

    std::vector<std::string> RemoteAdd(int port, const std::string& alias,
                                       const std::string& password) const {
        return {"--remote",        "127.0.0.1:" + std::to_string(port),
                "--user",          test::kDemoAdmin,
                "--password-file", passwordFile_,
                "account",         "add",
                kDomain,           "user",
                "Alias=" + alias,  "Password=" + password};
    }

    // The accounts of the domain whose alias list is exactly `alias`, as the
    // local files hold them.
    int AccountsAnswering(const std::string& alias) {
        const RunResult listed =
            RunAdmin(scratch_, {"--install", served_, "account", "list", kDomain});
        EXPECT_EQ(listed.exitCode, 0) << listed.err;
        std::istringstream lines(listed.out);
        int found = 0;
        // POSITION, KIND, ALIAS, ... separated by tabs.
        for (std::string line; std::getline(lines, line);) {
            std::istringstream fields(line);
            std::string position, kind, aliases;
            std::getline(fields, position, '\t');
            std::getline(fields, kind, '\t');
            std::getline(fields, aliases, '\t');
            found += aliases == alias;
        }
        return found;
    }

    ScratchDir scratch_;
    std::string served_;
    std::string passwordFile_;
    test::ControldProcess daemon_;
};

TEST_F(AccountAddRaceCli, ConcurrentRemoteAddsOfOneAddressStoreOne) {
    constexpr int kAdmins = 5;
    test::FrameProxy relay(daemon_.Port());
    ASSERT_TRUE(relay.Start());
    relay.InStep(kAdmins, std::chrono::seconds(10));
    std::vector<std::unique_ptr<ScratchDir>> places;
    std::vector<RunResult> results(kAdmins);
    std::vector<std::thread> admins;
    for (int i = 0; i < kAdmins; ++i)
        places.push_back(std::make_unique<ScratchDir>());
    for (int i = 0; i < kAdmins; ++i) {
        admins.emplace_back([&, i] {
            results[i] =
                RunAdmin(*places[i], RemoteAdd(relay.Port(), "racer", "pw" + std::to_string(i)));
        });
    }
    for (std::thread& t : admins)
        t.join();
    relay.Stop();
    EXPECT_FALSE(relay.LostStep()) << "the admins did not run in step";

    int added = 0;
    for (int i = 0; i < kAdmins; ++i) {
        SCOPED_TRACE("admin " + std::to_string(i) + ": " + results[i].err);
        if (results[i].exitCode == 0) {
            ++added;
            continue;
        }
        // Refused as a local add of a taken address is: a usage error.
        EXPECT_EQ(results[i].exitCode, 2);
        EXPECT_NE(results[i].err.find(kTakenMessage), std::string::npos);
        EXPECT_NE(results[i].err.find("already answers to \"racer\""), std::string::npos);
    }
    EXPECT_EQ(added, 1);
    EXPECT_EQ(AccountsAnswering("racer"), 1);
}

// The console's save of a new account (its checks, then the add) through its
// store interface, with another administrator's add of the same address made
// after the checks and before the append.
TEST_F(AccountAddRaceCli, ConsoleAddAfterItsCheckLosesToAnotherAdd) {
    test::FrameProxy relay(daemon_.Port());
    ASSERT_TRUE(relay.Start());
    remote::TCommUnit link;
    ASSERT_TRUE(test::ConnectAndLogIn(link, relay.Port()));
    ScratchDir side;
    Installation console(side.Path());
    remote::RemoteStore store(console, link);
    ASSERT_TRUE(store.LoadSettingsRecord());
    const auto domainIndex = console.Domains().IndexOf(kDomain);
    ASSERT_TRUE(domainIndex.has_value());

    const TAccountRecord record = test::User("late", "late", "pw-console");
    AccountSaveRequest request;
    request.record = &record;
    request.confirmation = "pw-console";
    request.newAccount = true;
    request.domainIndex = *domainIndex;
    request.domainName = kDomain;
    ASSERT_TRUE(CheckAccountSave(request, console.Settings(), store).Passed());

    // The next frame the console sends is its append: the other administrator
    // adds the address first, straight to the service.
    const int append = relay.ClientFrames(0);
    RunResult other;
    relay.SetHook([&](int, int index) {
        if (index == append)
            other = RunAdmin(scratch_, RemoteAdd(daemon_.Port(), "late", "pw-other"));
    });
    const auto added = remote::AddAccountWhileAliasFree(store, console, *domainIndex, record);
    ASSERT_TRUE(added.ok()) << added.message();
    EXPECT_EQ(other.exitCode, 0) << other.err;
    EXPECT_FALSE(added->has_value()) << "stored at " << added->value_or(-1);
    EXPECT_EQ(AccountsAnswering("late"), 1);

    // A free address still goes through the same way.
    const auto free = remote::AddAccountWhileAliasFree(store, console, *domainIndex,
                                                       test::User("early", "early", "pw"));
    ASSERT_TRUE(free.ok()) << free.message();
    EXPECT_TRUE(free->has_value());
    EXPECT_EQ(AccountsAnswering("early"), 1);
    (void)link.CloseLink();
    relay.Stop();
}

} // namespace
} // namespace kestrova
