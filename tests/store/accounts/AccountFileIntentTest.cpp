// A mailing list's record and its member list saved as one change: a process
// killed between the two writes (or after both, before the change is whole)
// leaves the old pair once the next program of ours has run, and one killed
// after the change is whole leaves the new pair.

#include "store/accounts/AccountFileIntent.h"

#include "TestSupport.h"
#include "store/accounts/AccountOperations.h"
#include "store/files/ConfigFileAccess.h"
#include "store/history/JournalActor.h"
#include "store/install/Installation.h"
#include "store/install/InstallationLock.h"
#include "store/install/LocalStore.h"
#include "support/FileSystem.h"

#include <csignal>
#include <gtest/gtest.h>
#include <string>
#include <sys/wait.h>
#include <unistd.h>

namespace kestrova {
namespace {

using test::ReadAll;
using test::RunAdmin;
using test::ScratchDir;

constexpr const char* kDomain = "kestrova-demo.test";
constexpr const char* kListFile = "kestrova-demo.test\\staff.txt";

class AccountFileIntentTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_EQ(RunAdmin(scratch, {"demo", "create", install}).exitCode, 0);
        // The demo's list gets a member file of its own, written as the old pair.
        Installation inst(install);
        LocalStore store(inst);
        ASSERT_TRUE(store.LoadSettingsRecord());
        ASSERT_TRUE(store.RefreshDomainTable());
        const auto found = store.FindAccount(std::string("staff@") + kDomain);
        ASSERT_TRUE(found.ok() && found->has_value());
        TAccountRecord list = (*found)->record;
        ListMembers members = list.MailingList().MembersOf();
        members.listFile = kListFile;
        list.MailingList().SetMembersOf(members);
        const auto position = store.FindAccountPosition(0, list.Alias());
        ASSERT_TRUE(position.ok() && position->has_value());
        at = **position;
        ASSERT_TRUE(store.SaveAccount(0, list, at).ok());
        ASSERT_TRUE(WriteFileReplacing(membersPath, "ann@a.test\r\n"));
        oldRecord = list;
        newRecord = list;
        newRecord.MailingList().SetOwner("chief@kestrova-demo.test");
        oldUsers = ReadAll(usersPath);
        oldMembers = ReadAll(membersPath);
    }

    enum class Step { AfterRecord, AfterMembers, AfterCommit };

    // The console's save, in a process of its own that dies at `step`.
    void SaveAndDie(Step step) {
        const pid_t child = fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            Installation inst(install);
            LocalStore store(inst);
            LocalConfigFiles files(LocalWriteContext({}));
            if (!store.LoadSettingsRecord() || !store.RefreshDomainTable())
                _exit(3);
            AccountFileIntent together(inst, kDomain, membersPath);
            if (!together.Begin())
                _exit(4);
            if (!store.SaveAccount(0, newRecord, at))
                _exit(5);
            if (step == Step::AfterRecord)
                raise(SIGKILL);
            if (!files.WriteWholeFile(membersPath, "ann@a.test\r\nbob@a.test\r\n"))
                _exit(6);
            if (step == Step::AfterMembers)
                raise(SIGKILL);
            if (!together.Commit())
                _exit(7);
            raise(SIGKILL);
        }
        int status = 0;
        ASSERT_EQ(waitpid(child, &status, 0), child);
        ASSERT_TRUE(WIFSIGNALED(status)) << "exit " << WEXITSTATUS(status);
    }

    ScratchDir scratch;
    std::string install = scratch.Path() + "demo/";
    std::string usersPath = install + "config/kestrova-demo.test/users.cfg";
    std::string membersPath = install + "config/kestrova-demo.test/staff.txt";
    int32_t at = -1;
    TAccountRecord oldRecord, newRecord;
    std::string oldUsers, oldMembers;
};

TEST_F(AccountFileIntentTest, AKillBeforeTheChangeIsWholeLeavesTheOldPair) {
    for (const Step step : {Step::AfterRecord, Step::AfterMembers}) {
        SCOPED_TRACE(step == Step::AfterRecord ? "after the record" : "after the members");
        SaveAndDie(step);
        // Any command of ours finishes or undoes what the killed save left.
        const auto shown = RunAdmin(
            scratch, {"--install", install, "account", "show", std::string("staff@") + kDomain});
        ASSERT_EQ(shown.exitCode, 0) << shown.err;
        EXPECT_NE(shown.out.find("Owner\tadmin@kestrova-demo.test\n"), std::string::npos);
        EXPECT_EQ(ReadAll(usersPath), oldUsers);
        EXPECT_EQ(ReadAll(membersPath), oldMembers);
    }
}

TEST_F(AccountFileIntentTest, AKillAfterTheChangeIsWholeLeavesTheNewPair) {
    SaveAndDie(Step::AfterCommit);
    const auto shown = RunAdmin(
        scratch, {"--install", install, "account", "show", std::string("staff@") + kDomain});
    ASSERT_EQ(shown.exitCode, 0) << shown.err;
    EXPECT_NE(shown.out.find("Owner\tchief@kestrova-demo.test\n"), std::string::npos);
    EXPECT_NE(ReadAll(usersPath), oldUsers);
    EXPECT_EQ(ReadAll(membersPath), "ann@a.test\r\nbob@a.test\r\n");
}

} // namespace
} // namespace kestrova
