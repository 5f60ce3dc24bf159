#include "support/DirectoryLock.h"

#include "TestSupport.h"

#include <chrono>
#include <csignal>
#include <ctime>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <linux/fs.h>
#include <thread>
#include <unistd.h>

namespace kestrova {
namespace {

using test::ReadAll;
using test::ScratchDir;

void Append(const std::string& file, const char* text) {
    std::ofstream(file, std::ios::app) << text;
}

// A child process takes the lock, tells the parent, waits a while and then
// writes "C"; the parent, which asks for the lock while the child holds it,
// writes "P" once it has it. Returns what the two wrote, in order: without a
// lock that holds across processes "P" comes first.
std::string OrderWhileAChildHoldsTheLock(const ScratchDir& dir) {
    const std::string order = dir.File("order");
    int held[2];
    if (pipe(held) != 0)
        return "pipe failed";
    const pid_t child = fork();
    if (child < 0)
        return "fork failed";
    if (child == 0) {
        DirectoryLock lock;
        if (!DirectoryLock::Acquire(dir.Path(), lock))
            _exit(2);
        (void)!write(held[1], "x", 1);
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        Append(order, "C");
        _exit(0);
    }
    char byte = 0;
    if (read(held[0], &byte, 1) == 1) {
        DirectoryLock lock;
        if (DirectoryLock::Acquire(dir.Path(), lock))
            Append(order, "P");
    }
    int status = 0;
    waitpid(child, &status, 0);
    close(held[0]);
    close(held[1]);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0)
        return "the child could not take the lock";
    return ReadAll(order);
}

TEST(DirectoryLock, HoldsAcrossProcesses) {
    ScratchDir dir;
    EXPECT_EQ(OrderWhileAChildHoldsTheLock(dir), "CP");
}

// The lock file stays open between uses; when it is deleted meanwhile, the
// next use locks the new file that the other programs lock, not the old one.
TEST(DirectoryLock, ADeletedLockFileIsOpenedAgain) {
    ScratchDir dir;
    {
        DirectoryLock lock;
        ASSERT_TRUE(DirectoryLock::Acquire(dir.Path(), lock));
    }
    ASSERT_EQ(::unlink((dir.Path() + std::string(DirectoryLockFileName)).c_str()), 0);
    EXPECT_EQ(OrderWhileAChildHoldsTheLock(dir), "CP");
}

// Nesting in one thread does not deadlock, and two spellings of one directory
// are one lock; another thread waits for the outermost release.
TEST(DirectoryLock, NestsInOneThreadAndExcludesOthers) {
    ScratchDir dir;
    const std::string order = dir.File("order");
    DirectoryLock outer;
    ASSERT_TRUE(DirectoryLock::Acquire(dir.Path(), outer));
    std::thread other([&] {
        DirectoryLock lock;
        ASSERT_TRUE(DirectoryLock::Acquire(dir.Path() + "./", lock));
        Append(order, "T");
    });
    {
        DirectoryLock inner;
        ASSERT_TRUE(DirectoryLock::Acquire(dir.Path() + "./", inner));
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        Append(order, "1");
    }
    Append(order, "2");
    outer.Release();
    other.join();
    EXPECT_EQ(ReadAll(order), "12T");
}

TEST(DirectoryLock, RefusesMissingDirectoryAndLinkedLockFile) {
    ScratchDir dir;
    DirectoryLock lock;
    EXPECT_FALSE(DirectoryLock::Acquire(dir.Path() + "missing/", lock));
    ASSERT_EQ(symlink("/etc/passwd", (dir.Path() + std::string(DirectoryLockFileName)).c_str()), 0);
    EXPECT_FALSE(DirectoryLock::Acquire(dir.Path(), lock));
    EXPECT_FALSE(lock.held());
}

} // namespace
} // namespace kestrova

namespace kestrova {
namespace {

// Exchanges `dir` for a copy of itself whose lock file is the same inode, as
// a restore does: the directory gets a new inode under the same name.
bool ExchangeForACopy(const std::string& parent, const std::string& leaf) {
    const std::string copy = parent + ".copy";
    const std::string live = parent + leaf;
    if (::mkdir(copy.c_str(), 0700) != 0)
        return false;
    if (::link((live + "/" + std::string(DirectoryLockFileName)).c_str(),
               (copy + "/" + std::string(DirectoryLockFileName)).c_str()) != 0)
        return false;
    if (::syscall(SYS_renameat2, AT_FDCWD, copy.c_str(), AT_FDCWD, live.c_str(),
                  RENAME_EXCHANGE) != 0)
        return false;
    return std::filesystem::remove_all(copy) > 0;
}

// A thread that waited for the lock while its directory was exchanged takes
// it after the exchange and nests: it must not lock the lock file a second
// time and wait for itself. Run in a child so a deadlock is seen, not hung on.
TEST(DirectoryLock, ANestedLockAfterTheDirectoryWasExchangedDoesNotWaitForItself) {
    ScratchDir scratch;
    const std::string dir = scratch.Path() + "config";
    ASSERT_EQ(::mkdir(dir.c_str(), 0700), 0);
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        DirectoryLock::SetWaitLimit(std::chrono::seconds(5));
        DirectoryLock holder;
        if (!DirectoryLock::Acquire(dir, holder))
            _exit(2);
        int code = 0;
        std::thread writer([&] {
            DirectoryLock outer;
            if (!DirectoryLock::Acquire(dir, outer)) {
                code = 3;
                return;
            }
            DirectoryLock inner;
            if (!DirectoryLock::Acquire(dir + "/", inner))
                code = 4;
        });
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        if (!ExchangeForACopy(scratch.Path(), "config"))
            _exit(5);
        holder.Release();
        writer.join();
        _exit(code);
    }
    int status = 0;
    pid_t done = 0;
    for (int i = 0; i < 200 && done == 0; ++i) {
        done = ::waitpid(child, &status, WNOHANG);
        if (done == 0)
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    if (done == 0) {
        ::kill(child, SIGKILL);
        ::waitpid(child, &status, 0);
        FAIL() << "the writer waited for a lock it held itself";
    }
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
}

// A wait ends at its limit and names the holder from the record it keeps in
// the lock file while it holds the lock; the record is gone after release.
TEST(DirectoryLock, AWaitEndsAtItsLimitAndNamesTheHolder) {
    ScratchDir dir;
    int held[2];
    int done[2];
    ASSERT_EQ(pipe(held), 0);
    ASSERT_EQ(pipe(done), 0);
    const auto before = std::chrono::system_clock::to_time_t(std::chrono::system_clock::now());
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        DirectoryLock lock;
        if (!DirectoryLock::Acquire(dir.Path(), lock))
            _exit(2);
        (void)!write(held[1], "x", 1);
        char byte = 0;
        (void)!read(done[0], &byte, 1);
        lock.Release();
        _exit(0);
    }
    char byte = 0;
    ASSERT_EQ(read(held[0], &byte, 1), 1);
    DirectoryLock::SetWaitLimit(std::chrono::milliseconds(300));
    const auto started = std::chrono::steady_clock::now();
    DirectoryLock lock;
    const Status refused = DirectoryLock::Acquire(dir.Path(), lock);
    const auto waited = std::chrono::steady_clock::now() - started;
    DirectoryLock::SetWaitLimit(std::chrono::milliseconds(0));
    (void)!write(done[1], "x", 1);
    int status = 0;
    waitpid(child, &status, 0);
    for (int fd : {held[0], held[1], done[0], done[1]})
        close(fd);
    EXPECT_FALSE(refused.ok());
    EXPECT_FALSE(lock.held());
    EXPECT_GE(waited, std::chrono::milliseconds(300));
    EXPECT_LT(waited, std::chrono::seconds(5));
    // The holder's clock time, worded as the message words it (either second
    // around the fork).
    std::string expected[2];
    for (int i = 0; i < 2; ++i) {
        const time_t when = before + i;
        std::tm local {};
        localtime_r(&when, &local);
        char clock[16];
        std::strftime(clock, sizeof clock, "%H:%M:%S", &local);
        expected[i] = "the installation is locked by kestrova_core_tests (pid " +
                      std::to_string(child) + ") since " + clock +
                      "; gave up after 1 second, nothing was changed";
    }
    EXPECT_TRUE(refused.message() == expected[0] || refused.message() == expected[1])
        << refused.message();
    EXPECT_EQ(ReadAll(dir.Path() + std::string(DirectoryLockFileName)), "");
    ASSERT_TRUE(DirectoryLock::Acquire(dir.Path(), lock));
}

// A record that is not one of ours is never repeated.
TEST(DirectoryLock, AHolderRecordThatIsNotOursIsNotRepeated) {
    ScratchDir dir;
    const std::string file = dir.Path() + std::string(DirectoryLockFileName);
    for (const char* text : {"", "garbage\n", "a\x1b[2Jb 12 1700000000\n", "prog -1 5\n",
                             "prog 12 1700000000"}) {
        std::ofstream(file, std::ios::trunc) << text;
        EXPECT_EQ(DirectoryLock::DescribeHolder(dir.Path()), "another program") << text;
    }
    std::ofstream(file, std::ios::trunc) << "kestrova-controld 4242 1700000000\n";
    EXPECT_TRUE(DirectoryLock::DescribeHolder(dir.Path()).starts_with(
        "kestrova-controld (pid 4242) since "));
}

} // namespace
} // namespace kestrova
