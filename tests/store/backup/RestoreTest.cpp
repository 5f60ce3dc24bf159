// Restoring a backup into a live installation: the archive is laid over a
// staging copy of the configuration and swapped in whole, so a restore that
// fails changes nothing, and no entry is ever written through a symbolic link.

#include "TestSupport.h"
#include "store/backup/Backup.h"
#include "store/install/InstallPaths.h"
#include "support/DirectoryLock.h"
#include "support/FileSystem.h"

#include <filesystem>
#include <gtest/gtest.h>
#include <map>
#include <sys/stat.h>

namespace kestrova {
namespace {

namespace fs = std::filesystem;
using test::ReadAll;
using test::RunAdmin;
using test::RunResult;
using test::ScratchDir;

// Every entry below a directory: files with their bytes, links with their
// targets, directories as "<dir>".
using Tree = std::map<std::string, std::string>;

Tree ReadTree(const std::string& dir) {
    Tree tree;
    for (const auto& item : fs::recursive_directory_iterator(dir)) {
        const std::string name = fs::relative(item.path(), dir).string();
        if (item.is_symlink())
            tree[name] = "-> " + fs::read_symlink(item.path()).string();
        else if (item.is_directory())
            tree[name] = "<dir>";
        else if (name != ".kestrova.lock") // made by the first writer, never restored
            tree[name] = ReadAll(item.path().string());
    }
    return tree;
}

// The names whose contents differ between two trees (short failure output).
std::string Differences(const Tree& a, const Tree& b) {
    std::string out;
    for (const auto& [name, bytes] : a) {
        const auto other = b.find(name);
        if (other == b.end())
            out += "-" + name + " ";
        else if (other->second != bytes)
            out += "~" + name + " ";
    }
    for (const auto& [name, bytes] : b) {
        if (!a.count(name))
            out += "+" + name + " ";
    }
    return out;
}

std::string Int32(int32_t value) {
    std::string out;
    for (int shift = 0; shift < 32; shift += 8)
        out.push_back(static_cast<char>((static_cast<uint32_t>(value) >> shift) & 0xFF));
    return out;
}

std::string Archive(const std::vector<std::pair<std::string, std::string>>& entries) {
    std::string out = "ILDS" + Int32(5) + std::string(1, '\0') + Int32(2);
    for (const auto& [name, data] : entries)
        out += std::string(1, static_cast<char>(name.size())) + name +
               Int32(static_cast<int32_t>(data.size())) + data;
    return out;
}

// Names beside the configuration directory other than the directory itself:
// a staging tree left behind would show here.
std::vector<std::string> Beside(const std::string& install) {
    std::vector<std::string> names;
    for (const auto& item : fs::directory_iterator(install)) {
        const std::string name = item.path().filename().string();
        if (name.find("restore") != std::string::npos)
            names.push_back(name);
    }
    return names;
}

class RestoreCli : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_EQ(RunAdmin(scratch, {"demo", "create", install}).exitCode, 0); }
    RunResult Admin(std::vector<std::string> args) {
        args.insert(args.begin(), {"--install", install});
        return RunAdmin(scratch, args);
    }
    RunResult Restore(const std::vector<std::pair<std::string, std::string>>& entries) {
        const std::string file = scratch.Write("in.mcb", Archive(entries));
        return Admin({"backup", "restore", file, "--yes"});
    }

    ScratchDir scratch;
    const std::string install = scratch.Path() + "demo/";
    const std::string config = install + "config/";
};

TEST_F(RestoreCli, AnEntryThatCannotBeWrittenLeavesTheConfigurationAsItWas) {
    const Tree before = ReadTree(config);
    ASSERT_TRUE(before.count("settings.cfg"));
    const std::vector<std::vector<std::pair<std::string, std::string>>> failing = {
        // A file, then a directory of the same name.
        {{"settings.cfg", "new settings"}, {"newdom", "a file"}, {"newdom\\users.cfg", "x"}},
        // A file over an existing directory.
        {{"settings.cfg", "new settings"}, {"kestrova-demo.test", "not a directory"}},
    };
    for (const auto& entries : failing) {
        const RunResult result = Restore(entries);
        EXPECT_EQ(result.exitCode, 1) << result.out;
        EXPECT_NE(result.err.find("Restore failure."), std::string::npos) << result.err;
        EXPECT_NE(result.err.find("nothing was changed"), std::string::npos) << result.err;
        EXPECT_EQ(Differences(before, ReadTree(config)), "");
        EXPECT_EQ(Beside(install), std::vector<std::string>{});
    }
}

TEST_F(RestoreCli, NoEntryIsWrittenThroughASymbolicLink) {
    const std::string outside = scratch.Path() + "somewhere/";
    ASSERT_TRUE(ForceDirectories(outside));
    fs::create_directory_symlink(outside, config + "link_out");
    scratch.Write("somewhere/file.txt", "outside");
    // A link that stays inside the configuration is not followed either: the
    // entry would land in another directory than it names.
    fs::create_directory_symlink("kestrova-demo.test", config + "link_in");
    const std::string domainFiles = ReadAll(config + "kestrova-demo.test/users.cfg");
    const Tree before = ReadTree(config);
    for (const char* name : {"link_out\\evil.txt", "link_out\\deeper\\evil.txt",
                             "link_in\\users.cfg", "link_in\\new\\evil.txt"}) {
        SCOPED_TRACE(name);
        const RunResult result = Restore({{"settings.cfg", "new settings"}, {name, "evil"}});
        EXPECT_EQ(result.exitCode, 1);
        EXPECT_NE(result.err.find("symbolic link"), std::string::npos) << result.err;
        EXPECT_EQ(Differences(before, ReadTree(config)), "");
        EXPECT_EQ(ReadTree(outside), (Tree{{"file.txt", "outside"}}));
        EXPECT_EQ(ReadAll(config + "kestrova-demo.test/users.cfg"), domainFiles);
        EXPECT_EQ(Beside(install), std::vector<std::string>{});
    }
}

TEST_F(RestoreCli, TheArchiveIsLaidOverTheConfigurationAndSwappedInWhole) {
    // Files the archive does not hold survive; the domain list goes unless the
    // archive brings one; a link in the configuration stays a link.
    scratch.Write("demo/config/kept.txt", "kept");
    scratch.Write("demo/config/kestrova-demo.test/extra.dat", "extra");
    fs::create_symlink("kept.txt", config + "alias.txt");
    // A second name for the old settings file: the restore must make a new
    // file, never rewrite the old inode in place.
    fs::create_hard_link(config + "settings.cfg", scratch.Path() + "old-settings");
    const std::string oldSettings = ReadAll(config + "settings.cfg");
    // What a killed restore left beside the configuration goes with the next.
    scratch.Write("demo/.config.restore.AbCdEf/settings.cfg", "stale");
    {
        DirectoryLock lock; // a backup made while the lock is held leaves it out
        ASSERT_TRUE(DirectoryLock::Acquire(config, lock));
        ASSERT_EQ(Admin({"backup", "create", scratch.Path() + "full.mcb"}).exitCode, 0);
    }
    std::vector<BackupEntry> made;
    ASSERT_TRUE(ReadBackupArchive(ReadAll(scratch.Path() + "full.mcb"), made));
    for (const BackupEntry& entry : made)
        EXPECT_NE(entry.name, ".kestrova.lock");
    ASSERT_TRUE(FileExists(config + ".kestrova.lock"));
    struct stat lockBefore {};
    ASSERT_EQ(::stat((config + ".kestrova.lock").c_str(), &lockBefore), 0);

    const RunResult result = Restore({{"settings.cfg", oldSettings + "tail"},
                                      {"newdom\\users.cfg", "accounts"},
                                      {".kestrova.lock", "never written"},
                                      {"..webmail\\config\\web.cfg", "web"}});
    ASSERT_EQ(result.exitCode, 0) << result.err;
    EXPECT_EQ(ReadAll(config + "settings.cfg"), oldSettings + "tail");
    EXPECT_EQ(ReadAll(scratch.Path() + "old-settings"), oldSettings);
    EXPECT_EQ(ReadAll(config + "newdom/users.cfg"), "accounts");
    EXPECT_EQ(ReadAll(config + "..webmail/config/web.cfg"), "web");
    EXPECT_EQ(ReadAll(config + "kept.txt"), "kept");
    EXPECT_EQ(ReadAll(config + "kestrova-demo.test/extra.dat"), "extra");
    EXPECT_TRUE(fs::is_symlink(config + "alias.txt"));
    EXPECT_FALSE(FileExists(config + "domains.cfg"));
    // The lock file is the same file as before (its lock carried over).
    struct stat lockAfter {};
    ASSERT_EQ(::stat((config + ".kestrova.lock").c_str(), &lockAfter), 0);
    EXPECT_EQ(lockAfter.st_ino, lockBefore.st_ino);
    EXPECT_EQ(ReadAll(config + ".kestrova.lock"), "");
    EXPECT_EQ(Beside(install), std::vector<std::string>{});
    // The installation still works on the restored tree.
    EXPECT_EQ(Admin({"domain", "list"}).exitCode, 0);
}

} // namespace
} // namespace kestrova
