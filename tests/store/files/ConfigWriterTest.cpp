// The one configuration writer: each change it makes is one journal entry
// naming the actor it was given (not the thread's or the process's), a
// refused check changes and journals nothing, a file outside the
// configuration directory is written but not journalled, and a writer
// waits for the installation's lock as every store operation does.

#include "store/files/ConfigWriter.h"

#include "TestSupport.h"
#include "store/history/ChangeJournal.h"
#include "store/install/InstallPaths.h"
#include "store/install/InstallationLock.h"
#include "support/DirectoryLock.h"

#include <atomic>
#include <chrono>
#include <filesystem>
#include <gtest/gtest.h>
#include <optional>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace kestrova {
namespace {

using test::ReadAll;
using test::ScratchDir;
namespace fs = std::filesystem;

struct Seen {
    std::string who, program, address, summary;
};

std::vector<Seen> Entries(const std::string& configDir) {
    std::vector<Seen> seen;
    ChangeJournal journal(configDir);
    EXPECT_TRUE(journal.Read({}, JournalOrder::OldestFirst, [&](const JournalEntry& entry) {
        seen.push_back({entry.who, entry.program, entry.address, entry.summary});
        return true;
    }));
    return seen;
}

class ConfigWriterTest : public ::testing::Test {
protected:
    ScratchDir dir;
    std::string config = dir.Path() + "config/";
    void SetUp() override { fs::create_directories(config); }
};

TEST_F(ConfigWriterTest, EachChangeIsOneEntryUnderTheActorGiven) {
    ConfigWriter writer(config, WriteContext{{"ann@example.test", "kestrova-controld", "192.0.2.7"}});
    struct Step {
        const char* what;
        bool remove;
        const char* bytes;
    };
    const Step steps[] = {
        {"create", false, "one\r\n"},
        {"replace", false, "two\r\n"},
        {"same bytes again", false, "two\r\n"},
        {"remove", true, ""},
        {"remove what is gone", true, ""},
    };
    std::size_t expected = 0;
    std::string present;
    bool exists = false;
    for (const Step& step : steps) {
        SCOPED_TRACE(step.what);
        const bool changes = step.remove ? exists : (!exists || present != step.bytes);
        const Status done = step.remove ? writer.Remove(config + "lists/block.txt")
                                        : writer.Replace(config + "lists/block.txt", step.bytes);
        ASSERT_TRUE(done) << done.message();
        exists = !step.remove;
        present = step.bytes;
        EXPECT_EQ(fs::exists(config + "lists/block.txt"), exists);
        if (exists) {
            EXPECT_EQ(ReadAll(config + "lists/block.txt"), step.bytes);
        }
        expected += changes ? 1 : 0;
        const auto seen = Entries(config);
        ASSERT_EQ(seen.size(), expected);
        if (changes) {
            EXPECT_EQ(seen.back().who, "ann@example.test");
            EXPECT_EQ(seen.back().program, "kestrova-controld");
            EXPECT_EQ(seen.back().address, "192.0.2.7");
        }
    }
}

TEST_F(ConfigWriterTest, ARefusedCheckChangesAndJournalsNothing) {
    dir.Write("config/filters.xml", "theirs");
    ConfigWriter writer(config, WriteContext{{"bob", "kestrova-admin", ""}});
    ConfigWriter::Change change;
    change.path = config + "filters.xml";
    std::optional<std::string> seenPresent;
    change.check = [&](std::optional<std::string_view> present) {
        seenPresent = present ? std::optional<std::string>(std::string(*present)) : std::nullopt;
        return present && *present == "mine as read";
    };
    EXPECT_EQ(writer.Replace(change, "mine"), ConfigWriter::Outcome::Changed);
    EXPECT_EQ(seenPresent, std::optional<std::string>("theirs"));
    EXPECT_EQ(ReadAll(config + "filters.xml"), "theirs");
    EXPECT_EQ(writer.Remove(change), ConfigWriter::Outcome::Changed);
    EXPECT_TRUE(fs::exists(config + "filters.xml"));
    EXPECT_TRUE(Entries(config).empty());
    // A check that passes: written and journalled once.
    change.check = [](std::optional<std::string_view> present) {
        return present && *present == "theirs";
    };
    EXPECT_EQ(writer.Replace(change, "mine"), ConfigWriter::Outcome::Done);
    EXPECT_EQ(ReadAll(config + "filters.xml"), "mine");
    EXPECT_EQ(Entries(config).size(), 1u);
}

// A write of the bytes the file already holds leaves the file itself alone
// (same inode: not replaced), through the plain form and a checked change.
TEST_F(ConfigWriterTest, TheBytesTheFileHoldsAreNotWrittenAgain) {
    ConfigWriter writer(config, WriteContext{{"bob", "kestrova-admin", ""}});
    const std::string file = config + "proxy.cfg";
    ASSERT_TRUE(writer.Replace(file, "Active=1\r\n"));
    const auto inode = [&] {
        struct stat st {};
        EXPECT_EQ(::stat(file.c_str(), &st), 0);
        return st.st_ino;
    };
    const auto first = inode();
    ASSERT_TRUE(writer.Replace(file, "Active=1\r\n"));
    EXPECT_EQ(inode(), first);
    ConfigWriter::Change change;
    change.path = file;
    change.check = [](std::optional<std::string_view> present) {
        return present.has_value();
    };
    EXPECT_EQ(writer.Replace(change, "Active=1\r\n"), ConfigWriter::Outcome::Done);
    EXPECT_EQ(inode(), first);
    EXPECT_EQ(Entries(config).size(), 1u);
    // Other bytes are written, and an empty file is created where none is.
    ASSERT_TRUE(writer.Replace(file, "Active=0\r\n"));
    EXPECT_NE(inode(), first);
    ASSERT_TRUE(writer.Replace(config + "empty.dat", ""));
    EXPECT_TRUE(fs::exists(config + "empty.dat"));
}

TEST_F(ConfigWriterTest, AFileOutsideTheConfigurationIsWrittenButNotJournalled) {
    fs::create_directories(dir.Path() + "mail");
    ConfigWriter writer(config, WriteContext{{"bob", "kestrova-admin", ""}});
    ASSERT_TRUE(writer.Replace(dir.Path() + "mail/notice.txt", "hello"));
    EXPECT_EQ(ReadAll(dir.Path() + "mail/notice.txt"), "hello");
    EXPECT_TRUE(Entries(config).empty());
}

TEST_F(ConfigWriterTest, AWriterWaitsForTheInstallationLock) {
    // Another process's writer holds the lock: a child takes it and keeps it
    // for a moment; the write lands only after the child let go.
    InstallPaths paths;
    paths.ConfigDir = config;
    int ready[2];
    ASSERT_EQ(::pipe(ready), 0);
    const pid_t child = ::fork();
    if (child == 0) {
        DirectoryLock lock;
        if (!LockInstallation(paths, lock))
            ::_exit(1);
        (void)!::write(ready[1], "x", 1);
        std::this_thread::sleep_for(std::chrono::milliseconds(400));
        ::_exit(0);
    }
    char byte = 0;
    ASSERT_EQ(::read(ready[0], &byte, 1), 1);
    const auto start = std::chrono::steady_clock::now();
    ConfigWriter writer(paths, WriteContext{{"bob", "kestrova-admin", ""}});
    ASSERT_TRUE(writer.Replace(config + "held.txt", "after"));
    const auto waited = std::chrono::steady_clock::now() - start;
    int status = 0;
    ::waitpid(child, &status, 0);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    EXPECT_GE(waited, std::chrono::milliseconds(250));
    EXPECT_EQ(ReadAll(config + "held.txt"), "after");
    ::close(ready[0]);
    ::close(ready[1]);
}

} // namespace
} // namespace kestrova
