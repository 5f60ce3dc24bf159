#include "support/DirectoryLock.h"

#include "TestSupport.h"

#include <chrono>
#include <fstream>
#include <gtest/gtest.h>
#include <sys/wait.h>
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
