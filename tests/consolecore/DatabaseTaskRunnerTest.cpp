// The account database buttons' work on a thread of its own: the questions
// come to the caller's thread, the installation's writer lock is free while
// a question is open and held while the task works, and the caller keeps
// its window alive meanwhile. A real SQLite database through the account
// database library.

#include "consolecore/DatabaseTaskRunner.h"

#include "TestSupport.h"
#include "store/database/AccountDatabaseLibrary.h"
#include "store/install/Installation.h"
#include "support/DirectoryLock.h"
#include "support/PathForm.h"

#include <fcntl.h>
#include <filesystem>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <thread>
#include <unistd.h>

namespace kestrova {
namespace {

class DatabaseTaskRunnerTest : public ::testing::Test {
protected:
    void SetUp() override {
        AccountDatabaseLibrary::Instance().SetLibraryPath(KESTROVA_ACCOUNTDB_LIBRARY_FILE);
        std::filesystem::create_directories(ToHostPath(inst.Paths().ConfigDir));
        ASSERT_TRUE(inst.Domains().AppendDomain("a.example"));
    }
    void TearDown() override {
        AccountDatabaseLibrary::Instance().Unload();
        AccountDatabaseLibrary::Instance().SetLibraryPath({});
    }
    // Whether another writer could take the installation's lock now.
    bool LockFree() const {
        const std::string file =
            ToHostPath(inst.Paths().ConfigDir) + std::string(DirectoryLockFileName);
        const int fd = ::open(file.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
        if (fd < 0)
            return false;
        const bool free = ::flock(fd, LOCK_EX | LOCK_NB) == 0;
        ::close(fd);
        return free;
    }

    test::ScratchDir dir;
    Installation inst{dir.Path()};
    std::string connection = "DRIVER=SQLite3;Database=" + dir.Path() + "accounts.db";
};

TEST_F(DatabaseTaskRunnerTest, QuestionsOnTheCallersThreadWithTheLockFree) {
    const auto caller = std::this_thread::get_id();
    std::vector<std::string> questions;
    std::vector<bool> freeWhileAsked;
    int keptAlive = 0;
    bool heldAtTheEnd = false;
    DatabaseTaskCallbacks callbacks;
    callbacks.ask = [&](std::string_view question) {
        EXPECT_EQ(std::this_thread::get_id(), caller);
        questions.emplace_back(question);
        freeWhileAsked.push_back(LockFree());
        return questions.size() == 1; // Yes to "Are you sure?", No to converting now
    };
    callbacks.keepAlive = [&] {
        EXPECT_EQ(std::this_thread::get_id(), caller);
        ++keptAlive;
    };
    callbacks.finishedUnderLock = [&](const DatabaseTaskResult& result) {
        EXPECT_EQ(std::this_thread::get_id(), caller);
        EXPECT_TRUE(result.ok);
        heldAtTheEnd = !LockFree();
    };
    const DatabaseTaskResult created =
        RunDatabaseTaskOffThread(inst, DatabaseTask::CreateTables, connection, callbacks);
    EXPECT_TRUE(created.ok) << created.message << " " << created.detail;
    EXPECT_EQ(questions, (std::vector<std::string>{std::string(AreYouSureQuestion),
                                                   std::string(ConvertNowQuestion)}));
    EXPECT_EQ(freeWhileAsked, (std::vector<bool>{true, true}));
    EXPECT_FALSE(heldAtTheEnd); // after the No to converting, nothing was left to do
    EXPECT_GT(keptAlive, 0);
    EXPECT_TRUE(LockFree());

    // Yes to the one question: the work runs under the lock, and the caller's
    // note at the end is made while it is still held.
    callbacks.ask = [&](std::string_view) {
        EXPECT_TRUE(LockFree());
        return true;
    };
    callbacks.finishedUnderLock = [&](const DatabaseTaskResult& result) {
        EXPECT_TRUE(result.ok) << result.message;
        heldAtTheEnd = !LockFree();
    };
    const DatabaseTaskResult indexed =
        RunDatabaseTaskOffThread(inst, DatabaseTask::CreateIndexes, connection, callbacks);
    EXPECT_TRUE(indexed.ok) << indexed.message;
    EXPECT_TRUE(heldAtTheEnd);
    EXPECT_TRUE(LockFree());

    // No: nothing is done and the lock is never taken.
    callbacks.ask = [](std::string_view) {
        return false;
    };
    callbacks.finishedUnderLock = [&](const DatabaseTaskResult&) {
        heldAtTheEnd = !LockFree();
    };
    const DatabaseTaskResult refused =
        RunDatabaseTaskOffThread(inst, DatabaseTask::DropTables, connection, callbacks);
    EXPECT_FALSE(refused.ok);
    EXPECT_TRUE(refused.cancelled);
    EXPECT_FALSE(heldAtTheEnd);
}

TEST_F(DatabaseTaskRunnerTest, ALockThatCannotBeTakenEndsTheTaskWithItsReason) {
    DatabaseTaskCallbacks callbacks;
    callbacks.ask = [&](std::string_view) {
        // The configuration directory goes away while the question is open.
        std::filesystem::remove_all(ToHostPath(inst.Paths().ConfigDir));
        return true;
    };
    const DatabaseTaskResult result =
        RunDatabaseTaskOffThread(inst, DatabaseTask::CreateTables, connection, callbacks);
    EXPECT_FALSE(result.ok);
    EXPECT_FALSE(result.cancelled);
    EXPECT_FALSE(result.message.empty());
}

} // namespace
} // namespace kestrova
