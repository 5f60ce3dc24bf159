// kestrova-admin account set DOMAIN --where ... and account update FILE.csv:
// the result of a bulk change is byte for byte what `account set ADDRESS` of
// each account one at a time makes of a copy of the installation; a refused
// account or row changes nothing; the history gets one entry per changed
// account; a writer that gets in while the bulk change waits for the lock is
// not overwritten.

#include "TestSupport.h"
#include "store/history/ChangeJournal.h"
#include "store/install/Installation.h"
#include "store/install/InstallationLock.h"
#include "store/accounts/AccountOperations.h"
#include "store/settings/SettingsFile.h"
#include "support/DirectoryLock.h"

#include <fcntl.h>
#include <filesystem>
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

namespace fs = std::filesystem;
using test::ReadAll;
using test::RunAdmin;
using test::RunResult;
using test::ScratchDir;

constexpr int kUsers = 40;

class BulkChangeCli : public ::testing::Test {
protected:
    ScratchDir scratch;
    std::string install = scratch.Path() + "a";
    std::string copy = scratch.Path() + "b";

    void SetUp() override {
        ASSERT_EQ(RunAdmin(scratch, {"demo", "create", install}).exitCode, 0);
        const RunResult added =
            Admin(install, {"domain", "add", "bulk.test", "AdminForward=a@bulk.test"});
        ASSERT_EQ(added.exitCode, 0) << added.err;
        // user0..user39 (every fifth one named "Night shift"), one list.
        std::string csv = "Kind,Alias,Password,NameComment\r\n";
        for (int i = 0; i < kUsers; ++i)
            csv += "user,user" + std::to_string(i) + ";u" + std::to_string(i) + ",pw" +
                   std::to_string(i) + "," + (i % 5 == 0 ? "Night shift" : "Day shift") + "\r\n";
        csv += "mailing-list,list1,,Everybody\r\n";
        const RunResult imported =
            Admin(install, {"account", "import", "bulk.test", scratch.Write("users.csv", csv)});
        ASSERT_EQ(imported.exitCode, 0) << imported.err;
        const RunResult zed = Admin(install, {"account", "add", "example.org", "user", "Alias=zed",
                                              "--no-password"});
        ASSERT_EQ(zed.exitCode, 0) << zed.err;
        fs::copy(install, copy, fs::copy_options::recursive);
    }
    RunResult Admin(const std::string& where, std::vector<std::string> args) {
        args.insert(args.begin(), {"--install", where});
        return RunAdmin(scratch, args);
    }
    static std::string Users(const std::string& where, const std::string& domain = "bulk.test") {
        return ReadAll(where + "/config/" + domain + "/users.cfg");
    }
    // Every file of the configuration directory but the history and the lock.
    static std::map<std::string, std::string> Config(const std::string& where) {
        std::map<std::string, std::string> files;
        const std::string root = where + "/config";
        for (auto it = fs::recursive_directory_iterator(root);
             it != fs::recursive_directory_iterator(); ++it) {
            const std::string name = fs::relative(it->path(), root).generic_string();
            if (name.starts_with("history") || name == ".kestrova.lock" || !it->is_regular_file())
                continue;
            files[name] = ReadAll(it->path().string());
        }
        return files;
    }
    // The journal's entries after `after`: summary and object names.
    static std::vector<std::pair<std::string, std::string>> Journal(const std::string& where,
                                                                    uint64_t after = 0) {
        std::vector<std::pair<std::string, std::string>> entries;
        ChangeJournal journal(where + "/config");
        JournalFilter filter;
        filter.afterId = after;
        EXPECT_TRUE(journal
                        .Read(filter, JournalOrder::OldestFirst,
                              [&](const JournalEntry& entry) {
                                  std::string names;
                                  for (const JournalObject& object : entry.objects)
                                      names += (names.empty() ? "" : " ") + object.name;
                                  entries.emplace_back(entry.summary, names);
                                  return true;
                              })
                        .ok());
        return entries;
    }
    static uint64_t LastId(const std::string& where) {
        auto last = ChangeJournal(where + "/config").LastId();
        return last ? *last : 0;
    }
};

// The independent oracle: the same fields set on each expected account, one
// `account set` after another, on the copy.
TEST_F(BulkChangeCli, MatchesNoneSomeAllAsSingleSetsWould) {
    struct Case {
        std::vector<std::string> where; // the --where terms
        std::vector<std::string> set;
        std::vector<int> users; // the users it must change (-1: list1)
    } cases[] = {
        {{"NameComment=nobody*"}, {"MailboxLimit=1"}, {}},
        // Exact value; letter case ignored.
        {{"NameComment=night SHIFT"}, {"LimitMailbox=1", "MailboxLimit=2048"},
         {0, 5, 10, 15, 20, 25, 30, 35}},
        // A pattern against any address of the alias list; ANDed with Kind.
        {{"Alias=u1?", "Kind=user"}, {"State=1"}, {10, 11, 12, 13, 14, 15, 16, 17, 18, 19}},
        {{"Alias=user3", "NameComment=Day*"}, {"State=2"}, {3}},
        // A field of every kind changes the list too.
        {{"Alias=*"}, {"NameComment=Moved"}, {-1, 0,  1,  2,  3,  4,  5,  6,  7,  8,  9,  10, 11, 12,
                                              13, 14, 15, 16, 17, 18, 19, 20, 21, 22, 23, 24, 25, 26,
                                              27, 28, 29, 30, 31, 32, 33, 34, 35, 36, 37, 38, 39}},
    };
    for (const Case& c : cases) {
        std::vector<std::string> args{"account", "set", "bulk.test"};
        for (const std::string& w : c.where)
            args.insert(args.end(), {"--where", w});
        args.insert(args.end(), c.set.begin(), c.set.end());
        const uint64_t journalBefore = LastId(install);
        const RunResult bulk = Admin(install, args);
        ASSERT_EQ(bulk.exitCode, 0) << c.where[0] << ": " << bulk.err;
        EXPECT_NE(bulk.out.find("changed " + std::to_string(c.users.size()) + " of 41 accounts"),
                  std::string::npos)
            << bulk.out;
        std::vector<std::string> changed;
        for (const int user : c.users) {
            const std::string address =
                (user < 0 ? std::string("list1") : "user" + std::to_string(user)) + "@bulk.test";
            changed.push_back(address);
            std::vector<std::string> single{"account", "set", address};
            single.insert(single.end(), c.set.begin(), c.set.end());
            const RunResult one = Admin(copy, single);
            ASSERT_EQ(one.exitCode, 0) << address << ": " << one.err;
        }
        EXPECT_TRUE(Config(install) == Config(copy)) << c.where[0] << ": not what single sets make";
        // One history entry per changed account, nothing else.
        const auto entries = Journal(install, journalBefore);
        ASSERT_EQ(entries.size(), changed.size()) << c.where[0];
        std::vector<std::string> named;
        for (const auto& [summary, names] : entries) {
            EXPECT_EQ(summary, "account saved");
            named.push_back(names);
        }
        std::sort(named.begin(), named.end());
        std::sort(changed.begin(), changed.end());
        EXPECT_EQ(named, changed);
    }
    // The same change again finds nothing to do, writes nothing, journals nothing.
    const uint64_t last = LastId(install);
    const RunResult again =
        Admin(install, {"account", "set", "bulk.test", "--where", "Alias=*", "NameComment=Moved"});
    EXPECT_EQ(again.exitCode, 0) << again.err;
    EXPECT_NE(again.out.find("changed 0 of 41 accounts of bulk.test (41 matched)"),
              std::string::npos)
        << again.out;
    EXPECT_EQ(LastId(install), last);

    // One entry of the change (the list's, the last record) is reverted on
    // its own: that account only.
    const std::string beforeRevert = Users(install);
    RunResult revert = Admin(install, {"history", "revert", std::to_string(last)});
    ASSERT_EQ(revert.exitCode, 0) << revert.err;
    const RunResult shown = Admin(install, {"account", "show", "list1@bulk.test"});
    EXPECT_NE(shown.out.find("NameComment\tEverybody\n"), std::string::npos) << shown.out;
    const std::string after = Users(install);
    ASSERT_EQ(after.size(), beforeRevert.size());
    std::size_t differing = 0;
    for (std::size_t r = 0; r < after.size() / 2848; ++r)
        differing += after.compare(r * 2848, 2848, beforeRevert, r * 2848, 2848) != 0;
    EXPECT_EQ(differing, 1u);
}

// The entries of a bulk change are written together, over as many segments of
// the journal as they fill; each one is still an entry of its own.
TEST_F(BulkChangeCli, EveryEntryIsRevertibleAloneAcrossSegments) {
    ChangeJournal journal(install + "/config");
    ASSERT_TRUE(journal.SaveRetention({0, 64 * 1024})); // segments of 8 KiB
    const uint64_t before = LastId(install);
    const RunResult bulk = Admin(
        install, {"account", "set", "bulk.test", "--where", "Kind=user", "NameComment=Moved"});
    ASSERT_EQ(bulk.exitCode, 0) << bulk.err;
    EXPECT_EQ(LastId(install), before + kUsers);
    const auto entries = Journal(install, before);
    ASSERT_EQ(entries.size(), static_cast<std::size_t>(kUsers));
    for (int i = 0; i < kUsers; ++i)
        EXPECT_EQ(entries[static_cast<std::size_t>(i)],
                  std::make_pair(std::string("account saved"),
                                 "user" + std::to_string(i) + "@bulk.test"));
    // The change's entries lie in more than one segment: the segment named
    // after an id past the first entry of the change starts inside it.
    bool split = false;
    for (const auto& item : fs::directory_iterator(journal.Directory())) {
        const std::string name = item.path().filename().string();
        if (name.ends_with(".seg")) {
            const uint64_t first = std::stoull(name.substr(0, name.size() - 4));
            split = split || (first > before + 1 && first <= before + kUsers);
        }
    }
    EXPECT_TRUE(split) << "the change's entries all fit one segment; the test needs more";

    // The first entry of the change, in an earlier segment than the last,
    // takes back its account only.
    const std::string moved = Users(install);
    const RunResult revert = Admin(install, {"history", "revert", std::to_string(before + 1)});
    ASSERT_EQ(revert.exitCode, 0) << revert.err;
    const RunResult shown = Admin(install, {"account", "show", "user0@bulk.test"});
    EXPECT_NE(shown.out.find("NameComment\tNight shift\n"), std::string::npos) << shown.out;
    const std::string after = Users(install);
    ASSERT_EQ(after.size(), moved.size());
    std::size_t differing = 0;
    for (std::size_t r = 0; r < after.size() / 2848; ++r)
        differing += after.compare(r * 2848, 2848, moved, r * 2848, 2848) != 0;
    EXPECT_EQ(differing, 1u);
}

TEST_F(BulkChangeCli, RefusalsChangeNothing) {
    struct Case {
        std::vector<std::string> args;
        std::string message; // the start of stderr after "kestrova-admin: "
    } cases[] = {
        // The list has no MailboxLimit: the whole change is refused.
        {{"--where", "Alias=*", "MailboxLimit=5"},
         "list1@bulk.test is a mailing-list, which has no field MailboxLimit"},
        {{"--where", "Alias=user1", "MailboxLimit=abc"}, "user1@bulk.test: "},
        {{"--where", "Alias=*", "Alias=all"}, "Alias is not changed in bulk"},
        {{"--where", "Alias=*", "Username=x"}, "Username is not changed in bulk"},
        {{"--where", "Alias=*", "MailboxPath=x\\"}, "MailboxPath is not changed in bulk"},
        {{"--where", "Alias=*", "Password=secret"}, "Password is not changed in bulk"},
        {{"--where", "Alias=*", "Kind=0"}, "Kind is not changed in bulk"},
        {{"--where", "Colour=red", "State=1"}, "--where: no account has a field named \"Colour\""},
        {{"--where", "Alias=*", "Colour=red"}, "no account has a field named \"Colour\""},
        {{"--where", "Alias=*"}, "account set --where needs DOMAIN and at least one"},
    };
    const auto before = Config(install);
    const uint64_t last = LastId(install);
    for (const Case& c : cases) {
        std::vector<std::string> args{"account", "set", "bulk.test"};
        args.insert(args.end(), c.args.begin(), c.args.end());
        const RunResult r = Admin(install, args);
        EXPECT_EQ(r.exitCode, 2) << c.message << r.err;
        EXPECT_EQ(r.err.rfind("kestrova-admin: " + c.message, 0), 0u) << r.err;
    }
    EXPECT_TRUE(Config(install) == before);
    EXPECT_EQ(LastId(install), last);

    // --dry-run says what would change and writes nothing.
    const RunResult dry = Admin(install, {"account", "set", "bulk.test", "--where", "Alias=user7",
                                          "MailboxLimit=300", "--dry-run"});
    EXPECT_EQ(dry.exitCode, 0) << dry.err;
    EXPECT_EQ(dry.out, "user7@bulk.test\tMailboxLimit 0 -> 300\n"
                       "would change 1 of 41 accounts of bulk.test (1 matched); --dry-run: "
                       "nothing was written\n");
    EXPECT_TRUE(Config(install) == before);
    EXPECT_EQ(LastId(install), last);
}

TEST_F(BulkChangeCli, UpdateFromCsvReportsEveryBadRowOrAppliesAll) {
    const auto before = Config(install);
    const uint64_t last = LastId(install);
    const std::string bad = scratch.Write(
        "bad.csv", "Address,MailboxLimit,NameComment\r\n"
                   "user1@bulk.test,100,One\r\n"                 // good
                   "user2@bulk.test,100\r\n"                     // row 3: field count
                   "nobody@bulk.test,100,x\r\n"                  // row 4: no such account
                   "user3@nowhere.test,100,x\r\n"                // row 5: no such domain
                   "U1@BULK.TEST,5,x\r\n"                        // row 6: user1 again
                   "user4@bulk.test,lots,x\r\n"                  // row 7: bad value
                   "list1@bulk.test,100,x\r\n"                   // row 8: field of another kind
                   "user*@bulk.test,1,x\r\n"                     // row 9: not one account
                   "user5@bulk.test,,Five\r\n");                 // good
    const RunResult refused = Admin(install, {"account", "update", bad});
    EXPECT_EQ(refused.exitCode, 2);
    for (const std::string row :
         {"row 3: has 2 fields, the header 3", "row 4: no account of bulk.test answers to",
          "row 5: no domain named \"nowhere.test\"", "row 6: names the account of row 2 again",
          "row 7: user4@bulk.test: ", "row 8: list1@bulk.test is a mailing-list, which has no field MailboxLimit",
          "row 9: \"user*@bulk.test\" is not the address of one account"})
        EXPECT_NE(refused.err.find("kestrova-admin: " + row), std::string::npos)
            << row << "\n" << refused.err;
    EXPECT_NE(refused.err.find("7 of 9 rows are refused; nothing was changed"), std::string::npos)
        << refused.err;
    EXPECT_TRUE(Config(install) == before);
    EXPECT_EQ(LastId(install), last);

    // Refused fields are named in the header.
    const RunResult header =
        Admin(install, {"account", "update",
                        scratch.Write("h.csv", "Address,Password\r\nuser1@bulk.test,x\r\n")});
    EXPECT_EQ(header.exitCode, 2);
    EXPECT_NE(header.err.find("Password is not changed in bulk"), std::string::npos) << header.err;

    // Good rows: every account of the file, in two domains, in one go; an
    // empty cell keeps its field.
    const std::string good = scratch.Write("good.csv", "NameComment,Address,State\r\n"
                                                       "One,u1@bulk.test,1\r\n"
                                                       ",user22@BULK.test,2\r\n"
                                                       "Zed,zed@example.org,\r\n");
    const RunResult applied = Admin(install, {"account", "update", good});
    ASSERT_EQ(applied.exitCode, 0) << applied.err;
    EXPECT_EQ(applied.out, "changed 3 of 3 accounts named\n");
    for (const std::vector<std::string>& single :
         {std::vector<std::string>{"user1@bulk.test", "NameComment=One", "State=1"},
          std::vector<std::string>{"user22@bulk.test", "State=2"},
          std::vector<std::string>{"zed@example.org", "NameComment=Zed"}}) {
        std::vector<std::string> args{"account", "set"};
        args.insert(args.end(), single.begin(), single.end());
        ASSERT_EQ(Admin(copy, args).exitCode, 0) << single[0];
    }
    EXPECT_TRUE(Config(install) == Config(copy));
    EXPECT_EQ(Journal(install, last).size(), 3u);
}

// In the database storage the change is one transaction of the library.
TEST_F(BulkChangeCli, InTheDatabaseStorage) {
    const std::string db = scratch.Path() + "accounts.db";
    ASSERT_EQ(Admin(install, {"settings", "set", "ConnectionEdit=DRIVER=SQLite3;Database=" + db})
                  .exitCode,
              0);
    RunResult r = Admin(install, {"store", "create-tables", "--yes"});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    r = Admin(install, {"store", "convert", "--to", "database", "--yes"});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    ASSERT_EQ(Admin(install, {"settings", "set", "account-storage-type=2"}).exitCode, 0);
    const uint64_t last = LastId(install);
    r = Admin(install, {"account", "set", "bulk.test", "--where", "NameComment=Night*",
                        "MailboxLimit=4321"});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(r.out, "changed 8 of 41 accounts of bulk.test (8 matched)\n");
    for (int i = 0; i < kUsers; ++i) {
        const RunResult shown =
            Admin(install, {"account", "show", "user" + std::to_string(i) + "@bulk.test"});
        EXPECT_NE(shown.out.find(i % 5 == 0 ? "MailboxLimit\t4321\n" : "MailboxLimit\t0\n"),
                  std::string::npos)
            << i << shown.out;
        if (i > 6)
            break; // enough to tell the matched from the others
    }
    const auto entries = Journal(install, last);
    EXPECT_EQ(entries.size(), 8u);
    // A refused row keeps the database as it was.
    const std::string csv = scratch.Write("db.csv", "Address,MailboxLimit\r\nuser1@bulk.test,5\r\n"
                                                    "user2@bulk.test,many\r\n");
    r = Admin(install, {"account", "update", csv});
    EXPECT_EQ(r.exitCode, 2);
    EXPECT_NE(Admin(install, {"account", "show", "user1@bulk.test"}).out.find("MailboxLimit\t0\n"),
              std::string::npos);
}

// Runs kestrova-admin without waiting.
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

// A change stored while the bulk change waits for the installation's lock
// survives the rewrite: the bulk change reads the domain under the lock.
TEST_F(BulkChangeCli, AWriterThatGetsInFirstIsKept) {
    Installation inst(install);
    ASSERT_TRUE(LoadSettingsFile(inst, true));
    const auto index = inst.Domains().IndexOf("bulk.test");
    ASSERT_TRUE(index);
    pid_t pid = -1;
    {
        DirectoryLock lock;
        ASSERT_TRUE(LockInstallation(inst.Paths(), lock).ok());
        pid = SpawnAdmin(scratch, {"--install", install, "account", "set", "bulk.test", "--where",
                                   "Kind=user", "MailboxLimit=777"});
        ASSERT_GT(pid, 0);
        int status = 0;
        while (!WaitsForLock(pid)) {
            if (::waitpid(pid, &status, WNOHANG) == pid)
                FAIL() << "the change ended without waiting for the lock: "
                       << ReadAll(scratch.Path() + "spawned.err");
        }
        auto found = FindAccount(inst, "user6@bulk.test", false);
        ASSERT_TRUE(found.ok() && found.value());
        auto position = FindAccountPosition(inst, *index, "user6");
        ASSERT_TRUE(position.ok() && position.value());
        TAccountRecord record = found.value()->record;
        record.SetNameComment("Changed meanwhile");
        ASSERT_TRUE(SaveAccount(inst, *index, record, *position.value()).ok());
    }
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0) << ReadAll(scratch.Path() + "spawned.err");
    const RunResult shown = Admin(install, {"account", "show", "user6@bulk.test"});
    EXPECT_NE(shown.out.find("NameComment\tChanged meanwhile\n"), std::string::npos) << shown.out;
    EXPECT_NE(shown.out.find("MailboxLimit\t777\n"), std::string::npos) << shown.out;

    // And a writer racing it from another process: both changes stay.
    const pid_t bulk = SpawnAdmin(scratch, {"--install", install, "account", "set", "bulk.test",
                                            "--where", "Kind=user", "MailboxLimit=888"});
    ScratchDir other;
    for (int i = 0; i < 5; ++i) {
        const RunResult one =
            RunAdmin(other, {"--install", install, "account", "set", "user" + std::to_string(i) +
                                                                          "@bulk.test",
                             "NameComment=Racer " + std::to_string(i)});
        EXPECT_EQ(one.exitCode, 0) << one.err;
    }
    ASSERT_EQ(::waitpid(bulk, &status, 0), bulk);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0)
        << ReadAll(scratch.Path() + "spawned.err");
    for (int i = 0; i < 5; ++i) {
        const RunResult s =
            Admin(install, {"account", "show", "user" + std::to_string(i) + "@bulk.test"});
        EXPECT_NE(s.out.find("NameComment\tRacer " + std::to_string(i) + "\n"), std::string::npos);
        EXPECT_NE(s.out.find("MailboxLimit\t888\n"), std::string::npos);
    }
}

} // namespace
} // namespace kestrova
