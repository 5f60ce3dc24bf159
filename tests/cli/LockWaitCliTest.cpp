// Writers that wait for the installation's lock: one that starts waiting
// while a restore runs (the restore exchanges the configuration directory
// under it) and an unrelated one after it both finish; a wait that outlasts
// its limit ends with a message that names the holder.

#include "TestSupport.h"
#include "store/backup/Backup.h"
#include "store/install/Installation.h"
#include "store/install/InstallationLock.h"
#include "support/DirectoryLock.h"

#include <chrono>
#include <csignal>
#include <fcntl.h>
#include <fstream>
#include <gtest/gtest.h>
#include <spawn.h>
#include <sstream>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>

extern char** environ;

namespace kestrova {
namespace {

using test::ReadAll;
using test::RunAdmin;
using test::RunResult;
using test::ScratchDir;

// Runs kestrova-admin without waiting, with `waitSeconds` as its lock wait
// limit; stdout and stderr go to files named after `tag`.
pid_t SpawnAdmin(const ScratchDir& scratch, const std::string& tag,
                 std::vector<std::string> args, const std::string& waitSeconds) {
    args.insert(args.begin(), KESTROVA_ADMIN_EXE);
    std::vector<char*> argv;
    for (auto& a : args)
        argv.push_back(a.data());
    argv.push_back(nullptr);
    std::vector<std::string> env;
    for (char** e = environ; *e; ++e) {
        if (!std::string_view(*e).starts_with("KESTROVA_LOCK_WAIT_SECONDS="))
            env.emplace_back(*e);
    }
    env.push_back("KESTROVA_LOCK_WAIT_SECONDS=" + waitSeconds);
    std::vector<char*> envp;
    for (auto& e : env)
        envp.push_back(e.data());
    envp.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, (scratch.Path() + tag + ".out").c_str(),
                                     O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawn_file_actions_addopen(&actions, 2, (scratch.Path() + tag + ".err").c_str(),
                                     O_WRONLY | O_CREAT | O_TRUNC, 0600);
    pid_t pid = -1;
    if (posix_spawn(&pid, KESTROVA_ADMIN_EXE, &actions, nullptr, argv.data(), envp.data()) != 0)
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

// The exit code of `pid`, or -1 when it has not ended within `limit` (it is
// killed then).
int ExitWithin(pid_t pid, std::chrono::milliseconds limit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    int status = 0;
    while (std::chrono::steady_clock::now() < deadline) {
        if (::waitpid(pid, &status, WNOHANG) == pid)
            return WIFEXITED(status) ? WEXITSTATUS(status) : -2;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    ::kill(pid, SIGKILL);
    ::waitpid(pid, &status, 0);
    return -1;
}

class LockWaitCli : public ::testing::Test {
protected:
    ScratchDir scratch;
    std::string install = scratch.Path() + "demo/";

    void SetUp() override {
        const RunResult created = RunAdmin(scratch, {"demo", "create", install});
        ASSERT_EQ(created.exitCode, 0) << created.err;
    }
    RunResult Admin(std::vector<std::string> args) {
        args.insert(args.begin(), {"--install", install});
        return RunAdmin(scratch, args);
    }
};

// The test holds the lock, starts `account add`, lets it wait, restores a
// backup (which exchanges config/ for its restored copy) and lets go. The
// add then locks the installation and nests its own locks; afterwards an
// unrelated `settings set` runs. Both end well within their limit.
TEST_F(LockWaitCli, AWriterThatWaitedThroughARestoreAndTheNextWriterFinish) {
    const std::string archive = scratch.Path() + "before.kbk";
    const RunResult backup = Admin({"backup", "create", archive});
    ASSERT_EQ(backup.exitCode, 0) << backup.err;
    Installation inst(install);
    pid_t adder = -1;
    {
        DirectoryLock lock;
        ASSERT_TRUE(LockInstallation(inst.Paths(), lock).ok());
        struct stat configBefore {};
        ASSERT_EQ(::stat((install + "config").c_str(), &configBefore), 0);
        adder = SpawnAdmin(scratch, "add",
                           {"--install", install, "account", "add", "kestrova-demo.test", "user",
                            "Alias=late", "Username=late", "Password=pw-late"},
                           "20");
        ASSERT_GT(adder, 0);
        while (!WaitsForLock(adder)) {
            int status = 0;
            if (::waitpid(adder, &status, WNOHANG) == adder)
                FAIL() << "the add ended without waiting: " << ReadAll(scratch.Path() + "add.err");
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        const std::string bytes = ReadAll(archive);
        ASSERT_TRUE(RestoreBackup(inst.Paths(), inst.Writes(), bytes, nullptr, "before.kbk").ok());
        struct stat configAfter {};
        ASSERT_EQ(::stat((install + "config").c_str(), &configAfter), 0);
        ASSERT_NE(configAfter.st_ino, configBefore.st_ino) << "the restore exchanged nothing";
    }
    EXPECT_EQ(ExitWithin(adder, std::chrono::seconds(25)), 0)
        << ReadAll(scratch.Path() + "add.err");
    const pid_t setter = SpawnAdmin(
        scratch, "set", {"--install", install, "settings", "set", "SMTPPortEdit=2526"}, "20");
    ASSERT_GT(setter, 0);
    EXPECT_EQ(ExitWithin(setter, std::chrono::seconds(25)), 0)
        << ReadAll(scratch.Path() + "set.err");
    const RunResult shown = Admin({"account", "show", "late@kestrova-demo.test"});
    EXPECT_EQ(shown.exitCode, 0) << shown.err;
    const RunResult port = Admin({"settings", "get", "SMTPPortEdit"});
    EXPECT_EQ(port.out, "2526\n");
}

// A writer that cannot get the lock within its limit fails with a message
// that names the holder and changes nothing.
TEST_F(LockWaitCli, AWriterGivesUpAtItsLimitAndNamesTheHolder) {
    Installation inst(install);
    const std::string settingsBefore = ReadAll(install + "config/settings.cfg");
    DirectoryLock lock;
    ASSERT_TRUE(LockInstallation(inst.Paths(), lock).ok());
    const auto started = std::chrono::steady_clock::now();
    const pid_t setter = SpawnAdmin(
        scratch, "set", {"--install", install, "settings", "set", "SMTPPortEdit=2527"}, "0.5");
    ASSERT_GT(setter, 0);
    EXPECT_EQ(ExitWithin(setter, std::chrono::seconds(20)), 1);
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(10));
    const std::string err = ReadAll(scratch.Path() + "set.err");
    EXPECT_NE(err.find("the installation is locked by kestrova_core_tests (pid " +
                       std::to_string(::getpid()) + ") since "),
              std::string::npos)
        << err;
    EXPECT_EQ(ReadAll(install + "config/settings.cfg"), settingsBefore);
}

} // namespace
} // namespace kestrova
