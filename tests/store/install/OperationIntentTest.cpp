// The intent of a multi-file operation: an undo puts every kept file back and
// takes made directories away; a damaged or hostile intent changes nothing
// and stops writers; leftovers of killed writes are swept by the next lock
// and never packed into a backup.

#include "TestSupport.h"
#include "store/backup/Backup.h"
#include "store/install/Installation.h"
#include "store/install/InstallationLock.h"
#include "store/install/OperationIntent.h"

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <gtest/gtest.h>
#include <set>

namespace kestrova {
namespace {

using test::ReadAll;
using test::ScratchDir;
namespace fs = std::filesystem;

// Each test gets a fresh scratch directory with an Installation rooted at it. SetUp creates
// config/, where the intent and undo copies live. Config("") gives that directory with a trailing
// slash.
class OperationIntentTest : public ::testing::Test {
protected:
    ScratchDir dir;
    Installation inst{dir.Path()};
    std::string Config(const std::string& name) const { return dir.Path() + "config/" + name; }
    void SetUp() override { fs::create_directories(dir.Path() + "config"); }

    // An intent as a killed process (or someone else) left it: the text and
    // its FNV-1a checksum, computed here.
    void PlantIntent(const std::string& body) {
        // The checksum covers the header lines and the body but not the final end line. It is
        // written as 16 lowercase hex digits, so a planted intent passes the checksum and only its
        // contents decide.
        std::string text = "kestrova-intent 1\nphase undo\nwhat test\n" + body;
        uint64_t hash = 14695981039346656037ull;
        for (const char c : text) {
            hash ^= static_cast<uint8_t>(c);
            hash *= 1099511628211ull;
        }
        char sum[24];
        std::snprintf(sum, sizeof sum, "%016llx", static_cast<unsigned long long>(hash));
        dir.Write("config/.kestrova.intent", text + "end " + sum + "\n");
    }
};

TEST_F(OperationIntentTest, RollbackPutsKeptFilesBackAndRemovesMadeDirectories) {
    dir.Write("config/domains.cfg", "old table");
    OperationIntent intent(Config(""), "test change");
    // Keeps marks files the undo must restore. A kept file that is absent at Begin is deleted by
    // the undo. Makes marks a directory the undo removes.
    intent.Keeps("domains.cfg");
    intent.Keeps("settings.cfg"); // absent: the undo removes what the change created
    intent.Makes("new.example");
    ASSERT_TRUE(intent.Begin().ok());
    EXPECT_TRUE(fs::exists(Config(".kestrova.intent")));
    // The change, as a writer makes it: a replacement by rename.
    dir.Write("config/domains.cfg.tmp1", "new table");
    // The rename replaces the directory entry rather than rewriting the file, so the undo can only
    // recover "old table" from what Begin kept.
    fs::rename(Config("domains.cfg.tmp1"), Config("domains.cfg"));
    dir.Write("config/settings.cfg", "created");
    dir.Write("config/new.example/domain.cfg", "settings");
    intent.Rollback();
    EXPECT_EQ(ReadAll(Config("domains.cfg")), "old table");
    EXPECT_FALSE(fs::exists(Config("settings.cfg")));
    EXPECT_FALSE(fs::exists(Config("new.example")));
    std::set<std::string> left;
    for (const auto& e : fs::directory_iterator(Config("")))
        left.insert(e.path().filename().string());
    // The journal of the undo, and the installation's lock its append takes.
    left.erase("history");
    left.erase(".kestrova.lock");
    // Apart from the undo's own files, only the restored table is left. No undo copy or temporary
    // file survives.
    EXPECT_EQ(left, (std::set<std::string>{"domains.cfg"}));
}

TEST_F(OperationIntentTest, ACommittedChangeStaysAndItsCleanUpRuns) {
    dir.Write("config/domains.cfg", "old table");
    dir.Write("config/old.example/users.cfg", "accounts");
    dir.Write("config/old.example/other", "not ours");
    OperationIntent intent(Config(""), "test change");
    intent.Keeps("domains.cfg");
    // After commit the dropped file goes. The removed directory stays because it still holds a
    // file the intent never named.
    intent.DropsAfterCommit("old.example/users.cfg");
    intent.RemovesAfterCommit("old.example");
    ASSERT_TRUE(intent.Begin().ok());
    dir.Write("config/domains.cfg.tmp1", "new table");
    fs::rename(Config("domains.cfg.tmp1"), Config("domains.cfg"));
    ASSERT_TRUE(intent.Commit().ok());
    EXPECT_EQ(ReadAll(Config("domains.cfg")), "new table");
    EXPECT_FALSE(fs::exists(Config("old.example/users.cfg")));
    // A directory that holds more than the operation knew stays.
    EXPECT_EQ(ReadAll(Config("old.example/other")), "not ours");
    EXPECT_FALSE(fs::exists(Config(".kestrova.intent")));
    // Commit also deletes every undo copy Begin made.
    for (const auto& e : fs::directory_iterator(Config("")))
        EXPECT_FALSE(e.path().filename().string().starts_with(".kestrova.undo."));
}

TEST_F(OperationIntentTest, AnIntentLeftBehindIsUndoneByTheNextLock) {
    dir.Write("config/domains.cfg", "half-done table");
    dir.Write("config/.kestrova.undo.77.0", "old table");
    dir.Write("config/new.example/domain.cfg", "settings");
    // The keep line pairs a file with its saved copy, separated by a tab. LockInstallation replays
    // the undo before it grants the lock, and then removes both the intent and the copy.
    PlantIntent("keep domains.cfg\t.kestrova.undo.77.0\nmade new.example\n");
    DirectoryLock lock;
    ASSERT_TRUE(LockInstallation(inst.Paths(), lock).ok());
    EXPECT_EQ(ReadAll(Config("domains.cfg")), "old table");
    EXPECT_FALSE(fs::exists(Config("new.example")));
    EXPECT_FALSE(fs::exists(Config(".kestrova.intent")));
    EXPECT_FALSE(fs::exists(Config(".kestrova.undo.77.0")));
}

TEST_F(OperationIntentTest, DamagedOrHostileIntentsChangeNothingAndStopWriters) {
    // Outside the configuration directory: what a hostile intent would name.
    dir.Write("victim/file", "precious");
    dir.Write("config/domains.cfg", "table");
    // Each body reaches outside config/, through .. or an absolute path. The lock must be refused
    // with a message naming the intent file, and nothing may be touched.
    const std::vector<std::string> bodies = {
        "made ../victim\n",
        "keep ../victim/file\t\n",
        "keep domains.cfg\t../victim/file\n",
        "made /tmp\n",
        "rmdir a/../../victim\n",
    };
    for (const std::string& body : bodies) {
        SCOPED_TRACE(body);
        // A refused lock leaves the intent in place, and the next iteration's plant overwrites it.
        PlantIntent(body);
        DirectoryLock lock;
        const Status locked = LockInstallation(inst.Paths(), lock);
        EXPECT_FALSE(locked.ok());
        EXPECT_NE(locked.message().find(".kestrova.intent"), std::string::npos)
            << locked.message();
        EXPECT_FALSE(lock.held());
        EXPECT_EQ(ReadAll(dir.Path() + "victim/file"), "precious");
        EXPECT_EQ(ReadAll(Config("domains.cfg")), "table");
    }
    // Not an intent at all (a cut file).
    dir.Write("config/.kestrova.intent", "kestrova-intent 1\nphase undo\nmade x");
    DirectoryLock lock;
    EXPECT_FALSE(LockInstallation(inst.Paths(), lock).ok());
    fs::remove(Config(".kestrova.intent"));
    EXPECT_TRUE(LockInstallation(inst.Paths(), lock).ok());
}

TEST_F(OperationIntentTest, LeftoversOfKilledWritesAreSweptAndNeverBackedUp) {
    // Swept names are temporary files after .tmp and .kestrova.undo copies. The kept list holds
    // near misses: notes.tmpfile, a.example/x.tmp next to the swept users.cfg.tmp, .notes.tmp1-2,
    // .notes.tmp-1-2-3 and .x.tmp1-2-3a.
    const std::vector<std::string> leftovers = {
        "config/domains.cfg.tmpAb12Cd",       "config/a.example/users.cfg.tmp",
        "config/a.example/domain.cfg.tmpZZ9900", "config/.kestrova.undo.12.3",
        "config/.settings.cfg.tmp6742-0-664476", "config/a.example/.bind.dat.tmp12-3-9",
    };
    const std::vector<std::string> kept = {
        "config/a.example/users.cfg", "config/notes.tmpfile", "config/a.example/x.tmp",
        "config/settings.cfg", "config/.notes.tmp1-2", "config/.notes.tmp-1-2-3",
        "config/a.example/.x.tmp1-2-3a",
    };
    for (const auto& name : leftovers)
        dir.Write(name, "left");
    for (const auto& name : kept)
        dir.Write(name, "kept");
    // A restore's staging tree beside the configuration directory.
    dir.Write(".config.restore.Q1w2E3/settings.cfg", "staged");

    const std::string archive = dir.Path() + "backup.bak";
    // The backup runs before any lock sweeps, so the leftovers are still on disk. CreateBackup
    // itself must skip them.
    ASSERT_TRUE(CreateBackup(inst.Paths(), archive).ok());
    std::vector<BackupEntry> entries;
    ASSERT_TRUE(ReadBackupArchive(ReadAll(archive), entries).ok());
    std::set<std::string> names;
    for (const auto& e : entries)
        names.insert(e.name);
    for (const auto& name : leftovers) {
        std::string entry = name.substr(std::string("config/").size());
        std::replace(entry.begin(), entry.end(), '/', '\\');
        EXPECT_FALSE(names.count(entry)) << name << " was packed";
    }
    EXPECT_TRUE(names.count("a.example\\users.cfg"));

    DirectoryLock lock;
    // Taking the lock sweeps the leftovers, including the restore's staging tree beside config/,
    // and keeps every near miss.
    ASSERT_TRUE(LockInstallation(inst.Paths(), lock).ok());
    for (const auto& name : leftovers)
        EXPECT_FALSE(fs::exists(dir.Path() + name)) << name;
    for (const auto& name : kept)
        EXPECT_EQ(ReadAll(dir.Path() + name), "kept") << name;
    EXPECT_FALSE(fs::exists(dir.Path() + ".config.restore.Q1w2E3"));
}

} // namespace
} // namespace kestrova
