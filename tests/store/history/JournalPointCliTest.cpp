// kestrova-admin diff @ID as separate processes: the state rebuilt from the
// change history right after an entry is exactly the installation as it was
// then, the live installation is never touched, and the temporary copy never
// stays behind, also when the point cannot be rebuilt.

#include "RemoteTestSupport.h"
#include "TestSupport.h"
#include "store/accounts/AccountFields.h"
#include "store/history/ChangeJournal.h"
#include "store/history/StoreJournal.h"

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <map>
#include <random>
#include <thread>

namespace kestrova::test {
namespace {

namespace fs = std::filesystem;

// Every file below `dir` (the journal and the lock too), with its bytes;
// links by their target.
std::map<std::string, std::string> Files(const std::string& dir) {
    std::map<std::string, std::string> files;
    for (auto it = fs::recursive_directory_iterator(dir); it != fs::recursive_directory_iterator();
         ++it) {
        const std::string relative = fs::relative(it->path(), dir).generic_string();
        if (it->is_symlink())
            files[relative] = "link to " + fs::read_symlink(it->path()).string();
        else if (it->is_regular_file())
            files[relative] = ReadAll(it->path().string());
    }
    return files;
}

uint64_t LastId(const std::string& configDir) {
    const auto last = ChangeJournal(configDir).LastId();
    return last ? *last : 0;
}

class JournalPointCli : public testing::Test {
protected:
    void SetUp() override {
        install_ = MakeDemoInstallation(scratch_, "install");
        ASSERT_FALSE(install_.empty());
        config_ = install_ + "config/";
        // The copies go here, where the test sees whether one is left.
        temp_ = scratch_.Path() + "tmp/";
        fs::create_directories(temp_);
        if (const char* old = std::getenv("TMPDIR"))
            oldTemp_ = old;
        ::setenv("TMPDIR", temp_.c_str(), 1);
    }
    void TearDown() override {
        if (oldTemp_)
            ::setenv("TMPDIR", oldTemp_->c_str(), 1);
        else
            ::unsetenv("TMPDIR");
    }
    RunResult Admin(std::vector<std::string> args) {
        args.insert(args.begin(), {"--install", install_});
        return RunAdmin(scratch_, args);
    }
    // A copy of the whole installation as it is now.
    std::string Copy(const std::string& name) {
        const std::string to = scratch_.Path() + name + "/";
        fs::copy(install_, to, fs::copy_options::recursive | fs::copy_options::copy_symlinks);
        return to;
    }
    bool TempEmpty() const {
        bool empty = true;
        for (const auto& left : fs::directory_iterator(temp_)) {
            ADD_FAILURE() << "left behind: " << left.path();
            empty = false;
        }
        return empty;
    }

    ScratchDir scratch_;
    // For a second process's outputs (made before TMPDIR points into scratch_).
    ScratchDir writerScratch_;
    std::string install_;
    std::string config_;
    std::string temp_;
    std::optional<std::string> oldTemp_;
};

TEST_F(JournalPointCli, EachPointIsTheInstallationAsItWasRightAfterThatEntry) {
    const uint64_t start = LastId(config_);
    ASSERT_GT(start, 0u); // the demo's own entries
    struct Point {
        uint64_t id;
        std::string copy;
    };
    std::vector<Point> points = {{start, Copy("at-start")}};
    const std::vector<std::vector<std::string>> changes = {
        {"settings", "set", "SMTPPortEdit=2525"},
        {"account", "set", "mary@kestrova-demo.test", "MailboxLimit=102400"},
        {"account", "add", "kestrova-demo.test", "user", "Alias=newbie", "Password=n3w"},
        // mary is in the middle of her domain: the accounts after her move.
        {"account", "delete", "mary@kestrova-demo.test"},
        {"rules", "add", "--item", "sender", "spammer.example"},
        {"rules", "add", "--item", "sender", "junk.example"},
        {"domain", "bind", "example.org", "192.0.2.77"},
        {"domain", "add", "new.example"},
        {"account", "add", "new.example", "user", "Alias=first", "Password=f1rst"},
        {"account", "set", "john@kestrova-demo.test", "MailboxLimit=7"},
    };
    for (const auto& change : changes) {
        const RunResult made = Admin(change);
        ASSERT_EQ(made.exitCode, 0) << change[0] << " " << change[1] << ": " << made.err;
        points.push_back({LastId(config_), Copy("after-" + std::to_string(points.size()))});
        ASSERT_GT(points.back().id, points[points.size() - 2].id);
    }
    // A link in the configuration is no part of any state, and the copy
    // never follows it.
    const std::string secret = scratch_.Path() + "secret.txt";
    std::ofstream(secret) << "not configuration\n";
    fs::create_symlink(secret, config_ + "linked.txt");

    const auto live = Files(install_);
    for (const Point& point : points) {
        const std::string at = "@" + std::to_string(point.id);
        SCOPED_TRACE(at);
        // The point is the copy taken right after its entry.
        const RunResult same = Admin({"diff", at, point.copy});
        EXPECT_EQ(same.exitCode, 0) << same.out << same.err;
        EXPECT_EQ(same.out, "");
        // What changed since the point is what changed since the copy.
        const RunResult since = Admin({"diff", at, install_});
        const RunResult expected = RunAdmin(scratch_, {"diff", point.copy, install_});
        EXPECT_EQ(since.exitCode, point.id == points.back().id ? 0 : 1) << since.err;
        EXPECT_EQ(since.exitCode, expected.exitCode);
        EXPECT_EQ(since.out, expected.out);
        EXPECT_EQ(since.out.find("not configuration"), std::string::npos);
        EXPECT_TRUE(TempEmpty());
    }
    // The middle of the domain really moved: the point before the delete
    // has mary back in her place, the one after has not.
    const RunResult deleted =
        Admin({"diff", "@" + std::to_string(points[3].id), "@" + std::to_string(points[4].id)});
    EXPECT_EQ(deleted.exitCode, 1);
    EXPECT_EQ(deleted.out, "account mary@kestrova-demo.test: removed\n");
    // Before the demo's first entry there was nothing.
    const RunResult empty = Admin({"diff", "@0", install_});
    EXPECT_EQ(empty.exitCode, 1) << empty.err;
    EXPECT_NE(empty.out.find("account john@kestrova-demo.test: added\n"), std::string::npos);
    EXPECT_EQ(Files(install_), live);
    EXPECT_TRUE(TempEmpty());
}

TEST_F(JournalPointCli, APointThatCannotBeRebuiltIsRefusedNamingWhy) {
    const uint64_t last = LastId(config_);
    const auto live = Files(install_);
    struct Case {
        std::string argument;
        std::string message;
    };
    const Case cases[] = {
        {"@x", "\"@x\" names no entry of the change history"},
        {"@-1", "\"@-1\" names no entry of the change history"},
        {"@1e3", "\"@1e3\" names no entry of the change history"},
        {"@99999999999999999999999", "names no entry of the change history"},
        {"@" + std::to_string(last + 1), "there is no entry " + std::to_string(last + 1) +
                                             " in the change history: the last is entry " +
                                             std::to_string(last)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.argument);
        const RunResult refused = Admin({"diff", c.argument, install_});
        EXPECT_EQ(refused.exitCode, 2);
        EXPECT_NE(refused.err.find(c.message), std::string::npos) << refused.err;
        EXPECT_EQ(refused.out, "");
    }

    // A conversion, then an entry with bytes the history cannot inflate:
    // a point before either names the newest one that stands in the way.
    const uint64_t conversionId = JournalEvent(LocalWriteContext("kestrova-admin"), config_,
                                               "storage converted", JournalKind::Conversion, "");
    ASSERT_EQ(conversionId, last + 1);
    const RunResult beforeConversion = Admin({"diff", "@" + std::to_string(last), install_});
    EXPECT_EQ(beforeConversion.exitCode, 2);
    EXPECT_NE(beforeConversion.err.find("the state before entry " + std::to_string(conversionId) +
                                        " (storage converted) cannot be rebuilt"),
              std::string::npos)
        << beforeConversion.err;

    JournalEntry damaged;
    damaged.summary = "file written";
    JournalObject object;
    object.kind = std::string(JournalKind::File);
    object.file = "bogus.txt";
    object.SetPacked("not deflate", 10, "not deflate", 10);
    damaged.objects.push_back(object);
    const auto damagedId = ChangeJournal(config_).Append(damaged);
    ASSERT_TRUE(damagedId);
    for (const uint64_t id : {last, conversionId}) {
        const RunResult refused = Admin({"diff", "@" + std::to_string(id), install_});
        EXPECT_EQ(refused.exitCode, 2);
        EXPECT_NE(refused.err.find("entry " + std::to_string(*damagedId) +
                                   " (file written) cannot be rebuilt from the change history: "
                                   "the history's bytes of file bogus.txt are damaged"),
                  std::string::npos)
            << refused.err;
    }
    // The point after both is the live state.
    const RunResult now = Admin({"diff", "@" + std::to_string(*damagedId), install_});
    EXPECT_EQ(now.exitCode, 0) << now.err;
    // Only the journal grew.
    auto files = Files(install_);
    auto before = live;
    std::erase_if(files, [](const auto& f) { return f.first.starts_with("config/history/"); });
    std::erase_if(before, [](const auto& f) { return f.first.starts_with("config/history/"); });
    EXPECT_EQ(files, before);
    EXPECT_TRUE(TempEmpty());
}

TEST_F(JournalPointCli, ADamagedEntryAfterThePointIsNamed) {
    const uint64_t start = LastId(config_);
    ASSERT_EQ(Admin({"settings", "set", "SMTPPortEdit=2525"}).exitCode, 0);
    const uint64_t middle = LastId(config_) + 1;
    ASSERT_EQ(Admin({"domain", "set", "example.org", "DiskQuota=1024"}).exitCode, 0);
    ASSERT_EQ(Admin({"settings", "set", "SMTPPortEdit=2526"}).exitCode, 0);
    // One byte of the middle entry's frame flipped: its check fails.
    const std::string segment = config_ + "history/00000000000000000001.seg";
    std::string bytes = ReadAll(segment);
    const std::size_t at = bytes.rfind("domain-settings");
    ASSERT_NE(at, std::string::npos);
    bytes[at] ^= 0x20;
    std::ofstream(segment, std::ios::binary | std::ios::trunc) << bytes;
    const auto live = Files(install_);

    const RunResult refused = Admin({"diff", "@" + std::to_string(start), install_});
    EXPECT_EQ(refused.exitCode, 2);
    EXPECT_NE(refused.err.find("entry " + std::to_string(middle) +
                               " of the change history cannot be read"),
              std::string::npos)
        << refused.err;
    EXPECT_EQ(Files(install_), live);
    EXPECT_TRUE(TempEmpty());
}

// An account saved over in place is undone only over the bytes that entry
// left: a record changed since by a writer that keeps no history (the mail
// server writes users.cfg too) is not silently turned back into a state that
// never was; the point is refused naming the entry. A change behind the
// history's back to a record no later entry touched stands in nobody's way.
TEST_F(JournalPointCli, ARecordChangedBehindTheHistorysBackIsNotUndoneBlindly) {
    const uint64_t before = LastId(config_);
    const std::string beforeCopy = Copy("before-set");
    ASSERT_EQ(Admin({"account", "set", "mary@kestrova-demo.test", "MailboxLimit=102400"}).exitCode,
              0);
    const uint64_t set = LastId(config_);
    const auto found = ChangeJournal(config_).Find(set);
    ASSERT_TRUE(found && *found && (*found)->objects.size() == 1);
    const JournalObject& mary = (*found)->objects.front();
    ASSERT_GE(mary.offset, 0);
    ASSERT_EQ(mary.offset % static_cast<int64_t>(AccountRecordSize), 0);
    const std::string users = config_ + mary.file;
    ASSERT_EQ(mary.file, "kestrova-demo.test/users.cfg");

    // Another record of the same file changed behind the history's back: the
    // point is still rebuilt, with that change as it is now.
    std::string bytes = ReadAll(users);
    ASSERT_GE(bytes.size(), 2 * AccountRecordSize);
    const std::size_t other = mary.offset == 0 ? AccountRecordSize : 0;
    bytes[other + 5] ^= 0x01; // the first character of its display name
    std::ofstream(users, std::ios::binary | std::ios::trunc) << bytes;
    const RunResult rebuilt = Admin({"diff", "@" + std::to_string(before), beforeCopy});
    EXPECT_EQ(rebuilt.exitCode, 1) << rebuilt.err; // the other record differs from the copy
    EXPECT_EQ(rebuilt.out.find("mary"), std::string::npos) << rebuilt.out;

    // Mary's own record changed behind the history's back: undoing the entry
    // would put her old bytes over that change.
    bytes[static_cast<std::size_t>(mary.offset) + 5] ^= 0x01;
    std::ofstream(users, std::ios::binary | std::ios::trunc) << bytes;
    const auto live = Files(install_);
    const RunResult refused = Admin({"diff", "@" + std::to_string(before), install_});
    EXPECT_EQ(refused.exitCode, 2);
    EXPECT_NE(refused.err.find("the state before entry " + std::to_string(set)), std::string::npos)
        << refused.err;
    EXPECT_NE(refused.err.find("was changed since by a writer the history does not follow"),
              std::string::npos)
        << refused.err;
    EXPECT_EQ(refused.out, "");
    // The point after the entry needs no undo of it.
    EXPECT_EQ(Admin({"diff", "@" + std::to_string(set), install_}).exitCode, 0);
    EXPECT_EQ(Files(install_), live);
    EXPECT_TRUE(TempEmpty());
}

TEST_F(JournalPointCli, APointOlderThanTheRetentionKeptIsRefused) {
    const uint64_t demo = LastId(config_);
    // An entry larger than a segment ends the first segment; with a size
    // limit of 1 MiB the next change drops it.
    std::string noise(ChangeJournal::SegmentLimit + 1024, '\0');
    std::mt19937 random(7);
    for (char& c : noise)
        c = static_cast<char>(random());
    ASSERT_EQ(Admin({"settings", "set", "SMTPPortEdit=2525"}).exitCode, 0);
    const uint64_t kept = LastId(config_);
    ChangeJournal journal(config_);
    ASSERT_TRUE(journal.SaveRetention({0, int64_t(1) << 20}));
    JournalEntry big;
    big.summary = "file written";
    big.objects.push_back(WholeFileObject(JournalKind::File, "", "noise.bin", std::nullopt, noise));
    ASSERT_TRUE(journal.Append(big));
    ASSERT_EQ(Admin({"settings", "set", "SMTPPortEdit=2526"}).exitCode, 0);
    const uint64_t last = LastId(config_);
    uint64_t oldest = 0;
    ASSERT_TRUE(journal.Read({}, JournalOrder::OldestFirst, [&](const JournalEntry& entry) {
        oldest = entry.id;
        return false;
    }));
    ASSERT_EQ(oldest, last) << "the retention did not drop the older segments";

    for (const uint64_t id : {uint64_t(0), demo, kept}) {
        const RunResult refused = Admin({"diff", "@" + std::to_string(id), install_});
        EXPECT_EQ(refused.exitCode, 2);
        EXPECT_NE(refused.err.find("the change history no longer reaches back to entry " +
                                   std::to_string(id) + ": its oldest entry is " +
                                   std::to_string(oldest)),
                  std::string::npos)
            << refused.err;
    }
    // The point right before the oldest entry kept can still be rebuilt.
    const RunResult rebuilt = Admin({"diff", "@" + std::to_string(oldest - 1), install_});
    EXPECT_EQ(rebuilt.exitCode, 1) << rebuilt.err;
    EXPECT_EQ(rebuilt.out, "settings: SMTPPortEdit 2525 \u2192 2526\n");
    EXPECT_TRUE(TempEmpty());
}

TEST_F(JournalPointCli, ACopyLeftByAKilledProcessGoesWithTheNextPoint) {
    // A pid that names no process (as a killed process's does).
    pid_t dead = 0;
    for (pid_t candidate = 4000000; candidate > 3000000 && !dead; --candidate)
        if (::kill(candidate, 0) != 0 && errno == ESRCH)
            dead = candidate;
    ASSERT_NE(dead, 0);
    const std::string orphan = temp_ + "kestrova-point-" + std::to_string(dead) + "-AbCdEf";
    const std::string alive = temp_ + "kestrova-point-" + std::to_string(::getpid()) + "-AbCdEf";
    const std::string other = temp_ + "kestrova-pointless";
    for (const std::string& dir : {orphan, alive, other}) {
        fs::create_directories(dir + "/config");
        std::ofstream(dir + "/config/settings.cfg") << "left\n";
    }
    // A link in a copy's name is never entered.
    fs::create_directories(scratch_.Path() + "kept");
    std::ofstream(scratch_.Path() + "kept/file") << "kept\n";
    const std::string linked = temp_ + "kestrova-point-" + std::to_string(dead) + "-Linked";
    fs::create_directory_symlink(scratch_.Path() + "kept", linked);

    const RunResult point = Admin({"diff", "@" + std::to_string(LastId(config_)), install_});
    EXPECT_EQ(point.exitCode, 0) << point.err;
    EXPECT_FALSE(fs::exists(orphan));
    EXPECT_TRUE(fs::exists(alive + "/config/settings.cfg"));
    EXPECT_TRUE(fs::exists(other + "/config/settings.cfg"));
    EXPECT_TRUE(fs::is_symlink(linked));
    EXPECT_EQ(ReadAll(scratch_.Path() + "kept/file"), "kept\n");
    for (const std::string& dir : {alive, other, linked})
        fs::remove_all(dir);
    EXPECT_TRUE(TempEmpty());
}

TEST_F(JournalPointCli, APointIsTheSameWhileOtherProcessesWriteTheInstallation) {
    const uint64_t start = LastId(config_);
    const std::string atStart = Copy("at-start");
    // Another administrator saves accounts and settings all the while: the
    // copy and the entries after the point are taken together, so none of
    // those changes lands in one and not the other.
    int failedWrites = 0;
    std::thread writer([&] {
        for (int i = 1; i <= 12; ++i) {
            const std::vector<std::string> change =
                i % 2 ? std::vector<std::string>{"account", "set", "john@kestrova-demo.test",
                                                 "MailboxLimit=" + std::to_string(i)}
                      : std::vector<std::string>{"settings", "set",
                                                 "SMTPPortEdit=" + std::to_string(2500 + i)};
            std::vector<std::string> args = {"--install", install_};
            args.insert(args.end(), change.begin(), change.end());
            if (RunAdmin(writerScratch_, args).exitCode != 0)
                ++failedWrites;
        }
    });
    for (int i = 0; i < 6; ++i) {
        const RunResult same = Admin({"diff", "@" + std::to_string(start), atStart});
        EXPECT_EQ(same.exitCode, 0) << same.out << same.err;
        EXPECT_EQ(same.out, "");
    }
    writer.join();
    EXPECT_EQ(failedWrites, 0);
    EXPECT_EQ(LastId(config_), start + 12);
    EXPECT_TRUE(TempEmpty());
}

} // namespace
} // namespace kestrova::test
