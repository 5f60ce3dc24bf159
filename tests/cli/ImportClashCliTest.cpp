// kestrova-admin account import refuses a row whose mailbox name and password
// another account already has (in another domain its logins meet, in the
// domain itself, or in an earlier row of the same file) and a row whose alias
// is taken, with the row's number; the files stay as they were. A writer in
// another process that gets in while the import waits for the installation's
// lock cannot make it store a clash.

#include "AccountBuilders.h"
#include "TestSupport.h"
#include "store/accounts/AccountOperations.h"
#include "store/install/Installation.h"
#include "store/install/InstallationLock.h"
#include "store/settings/SettingsFile.h"
#include "support/DirectoryLock.h"

#include <fcntl.h>
#include <fstream>
#include <gtest/gtest.h>
#include <map>
#include <signal.h>
#include <spawn.h>
#include <sstream>
#include <sys/wait.h>

extern char** environ;

namespace kestrova {
namespace {

using test::ReadAll;
using test::RunAdmin;
using test::RunResult;
using test::ScratchDir;

const std::string kClash = "Please, check the mailbox/password for duplicity. (another account "
                           "has the mailbox name \"";

class ImportClashCli : public ::testing::Test {
protected:
    ScratchDir scratch;
    std::string install = scratch.Path() + "demo/";

    void SetUp() override {
        const RunResult created = RunAdmin(scratch, {"demo", "create", install});
        ASSERT_EQ(created.exitCode, 0) << created.err;
        // A third domain without addresses of its own, met by the demo domain.
        const RunResult third =
            Admin({"domain", "add", "third.test", "AdminForward=admin@third.test"});
        ASSERT_EQ(third.exitCode, 0) << third.err;
        const RunResult carol = Admin({"account", "add", "third.test", "user", "Alias=carol",
                                       "Username=carol", "Password=demo-carol"});
        ASSERT_EQ(carol.exitCode, 0) << carol.err;
    }
    RunResult Admin(std::vector<std::string> args) {
        args.insert(args.begin(), {"--install", install});
        return RunAdmin(scratch, args);
    }
    std::string UsersFile(const std::string& domain) const {
        return install + "config/" + domain + "/users.cfg";
    }
    std::string Files() const {
        return ReadAll(UsersFile("kestrova-demo.test")) + ReadAll(UsersFile("example.org")) +
               ReadAll(UsersFile("third.test"));
    }
};

TEST_F(ImportClashCli, RowsThatClashAndRowsThatDoNot) {
    struct Case {
        const char* domain;
        const char* rows; // after the header Kind,Alias,Username,Password
        int exitCode;
        std::string message; // stderr after "kestrova-admin: ", or stdout
    } cases[] = {
        {"kestrova-demo.test", "user,zz1,carol,demo-carol\r\n", 2,
         "row 2: " + kClash + "carol\" with the same password)"},
        {"kestrova-demo.test", "user,zz1,CaRoL,demo-carol\r\n", 2,
         "row 2: " + kClash + "CaRoL\" with the same password)"},
        {"kestrova-demo.test", "user,zz1,carol,Demo-carol\r\n", 0,
         "imported 1 accounts into kestrova-demo.test"},
        // The demo domain's own john, under another alias.
        {"kestrova-demo.test", "user,zz1,john,demo-john\r\n", 2,
         "row 2: " + kClash + "john\" with the same password)"},
        // example.org has addresses of its own and shares none with the others.
        {"example.org", "user,zz1,john,demo-john\r\nuser,zz2,carol,demo-carol\r\n", 0,
         "imported 2 accounts into example.org"},
        {"example.org", "user,zz1,info,demo-info\r\n", 2,
         "row 2: " + kClash + "info\" with the same password)"},
        {"kestrova-demo.test", "user,zz1,kim,pw\r\nuser,zz2,KIM,pw\r\n", 2,
         "row 3: another row has the mailbox name \"KIM\" with the same password"},
        {"kestrova-demo.test", "user,zz1,kim,pw\r\nuser,zz2,kim,pw2\r\nmailing-list,zz3,,\r\n", 0,
         "imported 3 accounts into kestrova-demo.test"},
        {"kestrova-demo.test", "user,john.smith,x,pw\r\n", 2,
         "row 2: an account of kestrova-demo.test already answers to \"john.smith\""},
        {"kestrova-demo.test", "user,zz1,a,pw\r\nuser,x;ZZ1,b,pw\r\n", 2,
         "row 3: an account of kestrova-demo.test already answers to \"ZZ1\""},
        {"kestrova-demo.test",
         "user,zz1,u1,pw\r\nuser,zz2,u2,pw\r\nuser,zz3,u3,pw\r\nuser,zz4,u4,pw\r\n"
         "user,zz5,carol,demo-carol\r\n",
         2, "row 6: " + kClash + "carol\" with the same password)"},
    };
    const std::string before = Files();
    const std::map<std::string, std::string> saved = {
        {"kestrova-demo.test", ReadAll(UsersFile("kestrova-demo.test"))},
        {"example.org", ReadAll(UsersFile("example.org"))}};
    for (const Case& c : cases) {
        const std::string file =
            scratch.Write("rows.csv", std::string("Kind,Alias,Username,Password\r\n") + c.rows);
        const RunResult r = Admin({"account", "import", c.domain, file});
        EXPECT_EQ(r.exitCode, c.exitCode) << c.rows << r.err;
        if (c.exitCode == 0) {
            EXPECT_EQ(r.out, c.message + "\n");
            // Back to the installation the next case expects.
            std::ofstream(UsersFile(c.domain), std::ios::binary | std::ios::trunc)
                << saved.at(c.domain);
        } else {
            // The row's reason, then the count of refused rows.
            EXPECT_EQ(r.err.rfind("kestrova-admin: " + c.message + "\n", 0), 0u) << r.err;
            EXPECT_NE(r.err.find(" rows are refused; nothing was imported\n"), std::string::npos)
                << r.err;
            EXPECT_TRUE(Files() == before) << c.rows << ": a refused import changed a file";
        }
    }
}

// Runs kestrova-admin without waiting; stdout and stderr go to files.
pid_t SpawnAdmin(const ScratchDir& scratch, std::vector<std::string> args) {
    args.insert(args.begin(), KESTROVA_ADMIN_EXE);
    std::vector<char*> argv;
    for (auto& a : args)
        argv.push_back(a.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, (scratch.Path() + "spawned.out").c_str(),
                                     O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawn_file_actions_addopen(&actions, 2, (scratch.Path() + "spawned.err").c_str(),
                                     O_WRONLY | O_CREAT | O_TRUNC, 0600);
    pid_t pid = -1;
    if (posix_spawn(&pid, KESTROVA_ADMIN_EXE, &actions, nullptr, argv.data(), environ) != 0)
        pid = -1;
    posix_spawn_file_actions_destroy(&actions);
    return pid;
}

// Whether the process waits for a flock (a "->" line of /proc/locks).
bool WaitsForLock(pid_t pid) {
    std::ifstream locks("/proc/locks");
    std::string line;
    while (std::getline(locks, line)) {
        std::istringstream fields(line);
        std::string number, arrow, kind, advisory, mode, owner;
        fields >> number >> arrow >> kind >> advisory >> mode >> owner;
        if (arrow == "->" && kind == "FLOCK" && owner == std::to_string(pid))
            return true;
    }
    return false;
}

// The test holds the installation's lock while the import starts, so the
// import waits for it before it reads any users.cfg. While it waits, an
// account with the mailbox name and password of the import's row is stored
// in another domain. Once the lock is free, the import must see it.
TEST_F(ImportClashCli, AnAccountStoredWhileTheImportWaitsIsSeen) {
    const std::string file =
        scratch.Write("rows.csv", "Kind,Alias,Username,Password\r\nuser,zz1,u1,pw\r\n"
                                  "user,zed,zed,pw-zed\r\n");
    Installation inst(install);
    ASSERT_TRUE(LoadSettingsFile(inst, true));
    std::string spelled = "third.test";
    const int32_t third = inst.Domains().FindDomainIndex(spelled, true);
    ASSERT_GE(third, 0);
    const std::string demoBefore = ReadAll(UsersFile("kestrova-demo.test"));

    pid_t pid = -1;
    {
        DirectoryLock lock;
        ASSERT_TRUE(LockInstallation(inst.Paths(), lock).ok());
        pid = SpawnAdmin(scratch,
                         {"--install", install, "account", "import", "kestrova-demo.test", file});
        ASSERT_GT(pid, 0);
        int status = 0;
        while (!WaitsForLock(pid)) {
            if (::waitpid(pid, &status, WNOHANG) == pid)
                FAIL() << "the import ended without waiting for the lock: "
                       << ReadAll(scratch.Path() + "spawned.err");
        }
        auto saved = SaveAccount(inst, third, test::User("zed", "ZED", "pw-zed"), -1);
        ASSERT_TRUE(saved.ok()) << saved.message();
    }
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 2);
    EXPECT_EQ(ReadAll(scratch.Path() + "spawned.err"),
              "kestrova-admin: row 3: " + kClash + "zed\" with the same password)\n"
                  "kestrova-admin: 1 of 2 rows are refused; nothing was imported\n");
    EXPECT_TRUE(ReadAll(UsersFile("kestrova-demo.test")) == demoBefore);
}

} // namespace
} // namespace kestrova
