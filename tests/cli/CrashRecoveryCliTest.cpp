// kestrova-admin killed at every traced system call of a multi-file
// operation, then any command: the installation is as before the operation
// or as after a clean run of it, file for file. And the same operations on a
// full disk: they fail and leave every file as it was.
//
// The expected states come from snapshots of the tree, not from the code
// under test: one before the operation and one after a clean run of it on a
// copy of the same installation.

#include "RemoteTestSupport.h"
#include "TestSupport.h"
#include "dblib/Odbc.h"
#include "store/accounts/AccountFields.h"

#include <algorithm>
#include <chrono>
#include <atomic>
#include <cstring>
#include <functional>
#include <cerrno>
#include <fcntl.h>
#include <filesystem>
#include <gtest/gtest.h>
#include <map>
#include <optional>
#include <set>
#include <spawn.h>
#include <sstream>
#include <sys/mount.h>
#include <sys/statvfs.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

extern char** environ;

namespace kestrova {
namespace {

using test::ReadAll;
using test::RunAdmin;
using test::RunResult;
using test::ScratchDir;
namespace fs = std::filesystem;

constexpr const char* kStrace = "/usr/bin/strace";
// A traced program's leak check cannot run under ptrace: in a sanitizer build
// it is left out for the traced runs, the other checks stay.
constexpr const char* kNoLeakCheck = "ASAN_OPTIONS=detect_leaks=0:abort_on_error=1";
// The calls that change the file system; a kill before any of them stops the
// operation between two of its steps.
constexpr const char* kTraced = "rename,renameat,renameat2,link,linkat,unlink,unlinkat,mkdir,"
                                "mkdirat,rmdir,ftruncate,fallocate";

using Tree = std::map<std::string, std::string>;

// Every file and directory below config/ with its bytes; the change journal
// (a history of attempts, not the configuration) and the lock file aside.
Tree Snapshot(const std::string& install) {
    Tree files;
    const fs::path root = fs::path(install) / "config";
    if (!fs::exists(root))
        return files;
    for (auto it = fs::recursive_directory_iterator(root); it != fs::recursive_directory_iterator();
         ++it) {
        const std::string relative = fs::relative(it->path(), root).string();
        if (relative == "history" || relative == ".kestrova.lock") {
            if (it->is_directory())
                it.disable_recursion_pending();
            continue;
        }
        files[relative] = it->is_directory() ? "<dir>" : ReadAll(it->path().string());
    }
    return files;
}

std::string Differences(const Tree& got, const Tree& want) {
    std::ostringstream out;
    for (const auto& [name, bytes] : got) {
        const auto found = want.find(name);
        if (found == want.end())
            out << " +" << name;
        else if (found->second != bytes)
            out << " ~" << name;
    }
    for (const auto& [name, bytes] : want) {
        if (!got.count(name))
            out << " -" << name;
    }
    return out.str();
}

int Spawn(const std::vector<std::string>& args, const std::string& outPath) {
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                     0644);
    posix_spawn_file_actions_addopen(&actions, 2, outPath.c_str(), O_WRONLY | O_APPEND, 0644);
    std::vector<std::string> copy = args;
    std::vector<char*> argv;
    for (auto& a : copy)
        argv.push_back(a.data());
    argv.push_back(nullptr);
    pid_t pid = 0;
    int status = -1;
    if (posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ) == 0)
        ::waitpid(pid, &status, 0);
    posix_spawn_file_actions_destroy(&actions);
    return status;
}

// Starts `args` without waiting for it; -1 when it could not start.
pid_t SpawnAsync(const std::vector<std::string>& args, const std::string& outPath) {
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                     0644);
    posix_spawn_file_actions_addopen(&actions, 2, outPath.c_str(), O_WRONLY | O_APPEND, 0644);
    std::vector<std::string> copy = args;
    std::vector<char*> argv;
    for (auto& a : copy)
        argv.push_back(a.data());
    argv.push_back(nullptr);
    pid_t pid = -1;
    if (posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ) != 0)
        pid = -1;
    posix_spawn_file_actions_destroy(&actions);
    return pid;
}

// One traced call of a clean run: its name and its number among the calls
// of that name (strace counts injections per call).
struct Call {
    std::string name;
    int nth = 0;
};

// The calls of an strace log written with -f and -o, in order.
std::vector<Call> ParseCalls(const std::string& log) {
    std::vector<Call> calls;
    std::map<std::string, int> seen;
    std::istringstream lines(ReadAll(log));
    std::string line;
    while (std::getline(lines, line)) {
        // "[pid N] name(" or "N name(" with -f and -o.
        std::size_t start = line.find_first_not_of("0123456789 ");
        if (line.starts_with("[pid"))
            start = line.find(']') + 2;
        const std::size_t paren = line.find('(', start);
        if (start == std::string::npos || paren == std::string::npos)
            continue;
        const std::string name = line.substr(start, paren - start);
        if (name.find_first_of(" <") != std::string::npos)
            continue; // a resumed or unfinished line
        calls.push_back({name, ++seen[name]});
    }
    return calls;
}

// Waits until every thread of `pid` is traced (strace attached with -f).
bool WaitTraced(pid_t pid) {
    for (int round = 0; round < 500; ++round) {
        bool all = true;
        bool any = false;
        std::error_code ec;
        for (const auto& task :
             fs::directory_iterator("/proc/" + std::to_string(pid) + "/task", ec)) {
            any = true;
            const std::string status = ReadAll(task.path().string() + "/status");
            const std::size_t at = status.find("TracerPid:");
            if (at == std::string::npos || std::atoi(status.c_str() + at + 10) == 0)
                all = false;
        }
        if (any && all)
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
}

// How a sweep runs: the calls it kills at, what each run needs first (a
// fresh copy of a file outside the installation), and whether the operation
// may leave config/ as it was (its change lies elsewhere; the check tells
// the outcomes apart then).
struct Sweep {
    std::string traced = kTraced;
    std::function<void()> prepare;
    bool treeMayStay = false;
    // How `history list` starts the operation's entry after its time and
    // actor ("domain added:") and the entry that undoes it when a kill left
    // it half done ("unfinished domain add undone:"): when set, the history
    // is checked against the state each kill left.
    std::string entry;
    std::string undone;
};

// The lines of `history list`, newest first.
std::vector<std::string> Lines(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) {
        if (!line.empty())
            lines.push_back(line);
    }
    return lines;
}

class CrashRecovery : public ::testing::Test {
protected:
    ScratchDir scratch;
    std::string pristine = scratch.Path() + "pristine";

    void SetUp() override {
        if (::access(kStrace, X_OK) != 0)
            GTEST_SKIP() << "strace is not installed";
        const RunResult created = RunAdmin(scratch, {"demo", "create", pristine});
        ASSERT_EQ(created.exitCode, 0) << created.err;
        // Accounts in the second domain, so a rename or delete that loses
        // them shows.
        ASSERT_EQ(Admin(pristine, {"account", "add", "example.org", "user", "Alias=kept",
                                   "Username=kept", "Password=pw1"})
                      .exitCode,
                  0);
    }

    RunResult Admin(const std::string& install, std::vector<std::string> args) {
        args.insert(args.begin(), {"--install", install});
        return RunAdmin(scratch, args);
    }

    std::string Fresh(const std::string& name) {
        const std::string copy = scratch.Path() + name;
        fs::remove_all(copy);
        fs::copy(pristine, copy, fs::copy_options::recursive);
        return copy;
    }

    // The traced calls of a clean run of `args` on a fresh copy.
    std::vector<Call> TraceCalls(const std::vector<std::string>& args, std::string& install,
                                 const Sweep& sweep = {}) {
        install = Fresh("traced");
        if (sweep.prepare)
            sweep.prepare();
        const std::string log = scratch.Path() + "trace.log";
        std::vector<std::string> command = {"/usr/bin/env", kNoLeakCheck, kStrace, "-f", "-qq",
                                            "-o", log, "-e",
                                            "trace=" + sweep.traced, KESTROVA_ADMIN_EXE,
                                            "--install", install};
        command.insert(command.end(), args.begin(), args.end());
        const int status = Spawn(command, scratch.Path() + "traced.out");
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0)
            << ReadAll(scratch.Path() + "traced.out");
        return ParseCalls(log);
    }

    // Kill points: every call when there are few, else every k-th with the
    // first and last few always in.
    static std::vector<std::size_t> KillPoints(std::size_t count, std::size_t most) {
        std::vector<std::size_t> points;
        const std::size_t step = count <= most ? 1 : (count + most - 1) / most;
        for (std::size_t i = 0; i < count; ++i) {
            if (i < 4 || i + 4 >= count || i % step == 0)
                points.push_back(i);
        }
        return points;
    }

    // Runs `args` killed at each kill point, then a reader and a writer that
    // changes nothing, and checks each tree against the two states.
    void KillEverywhere(const std::vector<std::string>& args, std::size_t most,
                        const std::function<void(const std::string&, bool)>& check = {},
                        const Sweep& sweep = {}) {
        const Tree before = Snapshot(pristine);
        std::string traced;
        const std::vector<Call> calls = TraceCalls(args, traced, sweep);
        const Tree after = Snapshot(traced);
        if (!sweep.treeMayStay) {
            ASSERT_NE(before, after) << "the operation changed nothing";
        }
        ASSERT_GT(calls.size(), 2u);
        int old = 0;
        int fresh = 0;
        for (const std::size_t point : KillPoints(calls.size(), most)) {
            const Call& call = calls[point];
            SCOPED_TRACE("killed at " + call.name + " #" + std::to_string(call.nth) + " (" +
                         std::to_string(point + 1) + " of " + std::to_string(calls.size()) + ")");
            const std::string install = Fresh("killed");
            if (sweep.prepare)
                sweep.prepare();
            std::vector<std::string> command = {
                "/usr/bin/env", kNoLeakCheck,
                kStrace, "-f", "-qq", "-o", "/dev/null", "-e", "trace=" + call.name,
                "-e", "inject=" + call.name + ":signal=KILL:when=" + std::to_string(call.nth),
                KESTROVA_ADMIN_EXE, "--install", install};
            command.insert(command.end(), args.begin(), args.end());
            const int status = Spawn(command, scratch.Path() + "killed.out");
            // strace reports the tracee's death by its signal.
            EXPECT_FALSE(WIFEXITED(status) && WEXITSTATUS(status) == 0)
                << "not killed: " << ReadAll(scratch.Path() + "killed.out");
            // A reader first: it finishes or undoes what the kill left.
            const RunResult list = Admin(install, {"domain", "list"});
            ASSERT_EQ(list.exitCode, 0) << list.err;
            // Then a writer that changes nothing: it also clears leftovers.
            const RunResult writer = Admin(install, {"domain", "primary", "kestrova-demo.test"});
            ASSERT_EQ(writer.exitCode, 0) << writer.err;
            const Tree now = Snapshot(install);
            const bool isOld = now == before;
            const bool isNew = now == after;
            EXPECT_TRUE(isOld || isNew) << "against before:" << Differences(now, before)
                                        << "\nagainst after:" << Differences(now, after);
            old += isOld;
            fresh += isNew;
            if (!sweep.entry.empty() && (isOld || isNew)) {
                // The history says what the files hold: the operation's entry
                // is the newest change once the change stands; while the old
                // state stands, an entry of it is followed by its undo.
                const RunResult history = Admin(install, {"history", "list"});
                ASSERT_EQ(history.exitCode, 0) << history.err;
                const std::vector<std::string> lines = Lines(history.out);
                const auto named = std::find_if(lines.begin(), lines.end(), [&](const auto& line) {
                    return line.find("  " + sweep.entry) != std::string::npos;
                });
                if (isNew) {
                    EXPECT_TRUE(named == lines.begin()) << history.out;
                } else if (named != lines.end()) {
                    EXPECT_TRUE(named != lines.begin() &&
                                std::prev(named)->find("  " + sweep.undone) !=
                                    std::string::npos)
                        << history.out;
                }
            }
            if (check && (isOld || isNew))
                check(install, isNew);
        }
        // Both outcomes were reached: the kill points span the operation.
        EXPECT_GT(old, 0);
        EXPECT_GT(fresh, 0);
    }
};

// A domain operation's sweep with the history checked: `entry` is the
// summary of its entry, `operation` what the undo of a half-done one names.
Sweep DomainSweep(const std::string& entry, const std::string& operation) {
    Sweep sweep;
    sweep.entry = entry + ":";
    sweep.undone = "unfinished " + operation + " undone:";
    return sweep;
}

TEST_F(CrashRecovery, DomainAddKilledAnywhereLeavesTheOldOrTheNewInstallation) {
    KillEverywhere({"domain", "add", "fresh.test", "Description=Fresh"}, 24,
                   [&](const std::string& install, bool added) {
                       const RunResult show = Admin(install, {"domain", "show", "fresh.test"});
                       EXPECT_EQ(show.exitCode, added ? 0 : 2) << show.err;
                       // Never in the table without the settings it was given.
                       if (added) {
                           EXPECT_NE(show.out.find("Description\tFresh\n"), std::string::npos);
                       }
                   },
                   DomainSweep("domain added", "domain add"));
}

TEST_F(CrashRecovery, DomainRenameKilledAnywhereKeepsTheAccounts) {
    KillEverywhere({"domain", "rename", "example.org", "renamed.test"}, 24,
                   [&](const std::string& install, bool renamed) {
                       const RunResult found = Admin(
                           install, {"account", "show",
                                     renamed ? "kept@renamed.test" : "kept@example.org"});
                       EXPECT_EQ(found.exitCode, 0) << found.err;
                   },
                   DomainSweep("domain renamed", "domain rename"));
}

TEST_F(CrashRecovery, DomainDeleteKilledAnywhereNeverBringsOldAccountsBack) {
    KillEverywhere({"domain", "delete", "example.org"}, 24,
                   [&](const std::string& install, bool deleted) {
                       if (!deleted)
                           return;
                       // A new domain of the same name starts without accounts.
                       ASSERT_EQ(Admin(install, {"domain", "add", "example.org"}).exitCode, 0);
                       EXPECT_NE(Admin(install, {"account", "show", "kept@example.org"}).exitCode,
                                 0);
                   },
                   DomainSweep("domain deleted", "domain delete"));
}

// --- a restore and a revert --------------------------------------------------

// The id of the newest entry of the change history ("ID  time  who ...").
std::string NewestEntry(const RunResult& list) {
    return list.out.substr(0, list.out.find_first_not_of("0123456789"));
}

TEST_F(CrashRecovery, BackupRestoreKilledAnywhereLeavesTheOldOrTheNewInstallation) {
    // A backup, then changes in several files (the settings, the domain
    // table and a new domain, an account file): the restore puts many files
    // back.
    const std::string archive = scratch.Path() + "before.mcb";
    RunResult r = Admin(pristine, {"backup", "create", archive});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    ASSERT_EQ(Admin(pristine, {"settings", "set", "SMTPPortEdit=2600"}).exitCode, 0);
    ASSERT_EQ(Admin(pristine, {"domain", "add", "late.test", "Description=Late"}).exitCode, 0);
    ASSERT_EQ(Admin(pristine, {"account", "add", "example.org", "user", "Alias=later",
                               "Username=later", "Password=pw2"})
                  .exitCode,
              0);
    KillEverywhere({"backup", "restore", archive, "--yes"}, 24,
                   [&](const std::string& install, bool restored) {
                       // The account made after the backup is gone exactly when
                       // the restore happened.
                       EXPECT_EQ(Admin(install, {"account", "show", "later@example.org"}).exitCode,
                                 restored ? 2 : 0);
                       // No staging tree is left beside the configuration.
                       for (const auto& entry : fs::directory_iterator(install)) {
                           EXPECT_FALSE(entry.path().filename().string().starts_with(".config."))
                               << entry.path();
                       }
                       // The history reads, and names the restore once it happened.
                       const RunResult list = Admin(install, {"history", "list", "--limit", "3"});
                       ASSERT_EQ(list.exitCode, 0) << list.err;
                       if (restored) {
                           EXPECT_NE(list.out.find("backup restored"), std::string::npos)
                               << list.out;
                       }
                   });
}

TEST_F(CrashRecovery, RevertOfADomainDeleteKilledAnywhereIsWholeOrAbsent) {
    // A domain deleted with its files: the revert writes the settings, the
    // table, and makes the directory with three files again.
    ASSERT_EQ(Admin(pristine, {"domain", "delete", "example.org"}).exitCode, 0);
    const RunResult listed = Admin(pristine, {"history", "list", "--limit", "1"});
    ASSERT_EQ(listed.exitCode, 0) << listed.err;
    ASSERT_NE(listed.out.find("domain deleted"), std::string::npos) << listed.out;
    const std::string id = NewestEntry(listed);
    KillEverywhere({"history", "revert", id}, 24, [&](const std::string& install, bool reverted) {
        const RunResult account = Admin(install, {"account", "show", "kept@example.org"});
        EXPECT_EQ(account.exitCode, reverted ? 0 : 2) << account.err;
        // The journal reads whole, and holds the revert exactly when it is made.
        const RunResult list = Admin(install, {"history", "list"});
        ASSERT_EQ(list.exitCode, 0) << list.err;
        const bool journalled = list.out.find("revert of " + id + ":") != std::string::npos;
        const bool undone = list.out.find("unfinished") != std::string::npos;
        EXPECT_TRUE(reverted ? journalled : !journalled || undone) << list.out;
        const RunResult shown = Admin(install, {"history", "show", NewestEntry(list)});
        EXPECT_EQ(shown.exitCode, 0) << shown.err;
        // A killed revert leaves nothing in the way of its repeat (the undo
        // of the killed run, an entry of its own, is no later change).
        if (!reverted) {
            const RunResult again = Admin(install, {"history", "revert", id});
            EXPECT_EQ(again.exitCode, 0) << again.err;
            EXPECT_EQ(Admin(install, {"account", "show", "kept@example.org"}).exitCode, 0);
        }
    });
}

TEST_F(CrashRecovery, AMultiFileCommandTheHistoryCannotRecordChangesNothing) {
    // Every write to the journal's segment fails as on a full disk (strace
    // injects the error for that file alone): the command fails and puts
    // every file back, the journal included, and nothing stands in the way
    // of running it again.
    const std::string archive = scratch.Path() + "before.mcb";
    ASSERT_EQ(Admin(pristine, {"backup", "create", archive}).exitCode, 0);
    ASSERT_EQ(Admin(pristine, {"settings", "set", "SMTPPortEdit=2600"}).exitCode, 0);
    ASSERT_EQ(Admin(pristine, {"domain", "add", "spare.test", "Description=Spare"}).exitCode, 0);
    ASSERT_EQ(Admin(pristine, {"domain", "delete", "example.org"}).exitCode, 0);
    const std::string deleted = NewestEntry(Admin(pristine, {"history", "list", "--limit", "1"}));
    ASSERT_FALSE(deleted.empty());
    const Tree before = Snapshot(pristine);
    const std::vector<std::vector<std::string>> commands = {
        {"backup", "restore", archive, "--yes"},
        {"history", "revert", deleted},
        {"domain", "add", "fresh.test", "Description=Fresh"},
        {"domain", "rename", "spare.test", "renamed.test"},
        {"domain", "delete", "spare.test"},
        {"account", "set", "kestrova-demo.test", "--where", "Alias=*", "NameComment=Moved"},
    };
    for (const auto& args : commands) {
        SCOPED_TRACE(args[0] + " " + args[1]);
        const std::string install = Fresh("unrecorded");
        std::string segment;
        for (const auto& entry : fs::directory_iterator(install + "/config/history")) {
            if (entry.path().extension() == ".seg" && entry.path().string() > segment)
                segment = entry.path().string();
        }
        ASSERT_FALSE(segment.empty());
        const std::string journal = ReadAll(segment);
        std::vector<std::string> command = {
            "/usr/bin/env", kNoLeakCheck, kStrace, "-f", "-qq", "-o", "/dev/null", "-P", segment,
            "-e", "trace=write,pwrite64,pwritev,fallocate",
            "-e", "inject=write,pwrite64,pwritev,fallocate:error=ENOSPC", KESTROVA_ADMIN_EXE,
            "--install", install};
        command.insert(command.end(), args.begin(), args.end());
        const std::string out = scratch.Path() + "unrecorded.out";
        const int status = Spawn(command, out);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 1) << ReadAll(out);
        EXPECT_NE(ReadAll(out).find("nothing was changed"), std::string::npos) << ReadAll(out);
        const Tree now = Snapshot(install);
        EXPECT_TRUE(now == before) << Differences(now, before);
        EXPECT_EQ(ReadAll(segment), journal) << "the journal keeps a cut or unbacked entry";
        const RunResult again = Admin(install, args);
        EXPECT_EQ(again.exitCode, 0) << again.err;
        EXPECT_FALSE(Snapshot(install) == before);
    }
}

TEST_F(CrashRecovery, ARenameNeverShowsReadersAnEmptyDomain) {
    // A reader without the lock, as the mail server reads: whichever name
    // the table gives, that domain's users.cfg holds the account.
    const std::string install = Fresh("watched");
    std::atomic<bool> done{false};
    std::atomic<int> empty{0};
    std::atomic<int> looks{0};
    std::thread reader([&] {
        while (!done) {
            const std::string table = ReadAll(install + "/config/domains.cfg");
            for (const char* name : {"example.org", "renamed.test", "again.test"}) {
                if (table.find(name) == std::string::npos)
                    continue;
                ++looks;
                // Empty while the table named the domain both before and
                // after the look: what a reader of that moment would see.
                if (ReadAll(install + "/config/" + name + "/users.cfg").empty() &&
                    ReadAll(install + "/config/domains.cfg").find(name) != std::string::npos)
                    ++empty;
            }
        }
    });
    std::string from = "example.org";
    for (int round = 0; round < 6; ++round) {
        const std::string to = round % 2 ? "again.test" : "renamed.test";
        const RunResult renamed = Admin(install, {"domain", "rename", from, to});
        EXPECT_EQ(renamed.exitCode, 0) << renamed.err;
        from = to;
    }
    done = true;
    reader.join();
    EXPECT_GT(looks, 0);
    EXPECT_EQ(empty, 0) << "readers saw the domain without its accounts";
}

TEST_F(CrashRecovery, ConversionToFilesKilledAnywhereIsAllOrNothing) {
    // The accounts in an SQLite database that holds more than the files: the
    // conversion then changes every domain's users.cfg. The database is only
    // read by the conversion, so one file serves every run.
    const std::string db = scratch.Path() + "accounts.db";
    ASSERT_EQ(Admin(pristine, {"settings", "set", "ConnectionEdit=DRIVER=SQLite3;Database=" + db})
                  .exitCode,
              0);
    RunResult r = Admin(pristine, {"store", "create-tables", "--yes"});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    r = Admin(pristine, {"store", "convert", "--to", "database", "--yes"});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    ASSERT_EQ(Admin(pristine, {"settings", "set", "account-storage-type=2"}).exitCode, 0);
    for (const char* domain : {"kestrova-demo.test", "example.org"}) {
        r = Admin(pristine, {"account", "add", domain, "user", "Alias=indb", "Username=indb",
                             "Password=pw3"});
        ASSERT_EQ(r.exitCode, 0) << r.err;
    }
    KillEverywhere({"store", "convert", "--to", "files", "--yes"}, 24,
                   [&](const std::string& install, bool converted) {
                       // Both domains' files hold the new account, or neither does.
                       std::size_t withIt = 0;
                       for (const char* domain : {"kestrova-demo.test", "example.org"}) {
                           const std::string users = std::string("/config/") + domain + "/users.cfg";
                           withIt += fs::file_size(install + users) ==
                                     fs::file_size(pristine + users) + AccountRecordSize;
                       }
                       EXPECT_EQ(withIt, converted ? 2u : 0u);
                   },
                   [] {
                       Sweep sweep;
                       sweep.entry = "accounts converted: conversion to files";
                       sweep.undone = "unfinished conversion to files undone:";
                       return sweep;
                   }());
}

// The rows of an account database's domain and account tables, counted by
// SQL through ODBC; nullopt when the database does not answer.
std::optional<std::pair<int64_t, int64_t>> DatabaseRows(const std::string& connection) {
    accountdb::OdbcConnection db;
    if (!db.Connect(connection))
        return std::nullopt;
    std::pair<int64_t, int64_t> rows;
    for (auto [table, count] : {std::pair{"kestrova_domains", &rows.first},
                                std::pair{"kestrova_accounts", &rows.second}}) {
        accountdb::OdbcStatement count_rows(db);
        if (!count_rows.Execute(std::string("SELECT COUNT(*) FROM ") + table) ||
            !count_rows.Fetch())
            return std::nullopt;
        *count = count_rows.GetInt(1).value_or(-1);
    }
    return rows;
}

TEST_F(CrashRecovery, ConversionToTheDatabaseKilledAnywhereLeavesItEmptyOrWhole) {
    // An SQLite database with empty tables; every run starts from a copy of
    // it (a killed run leaves its rollback journal beside the file, which
    // goes too). The conversion reads the files and fills the database; the
    // files and the settings stay as they are, so the outcome is told by
    // the database.
    const std::string db = scratch.Path() + "into.db";
    const std::string empty = scratch.Path() + "empty.db";
    const std::string connection = "DRIVER=SQLite3;Database=" + db;
    ASSERT_EQ(Admin(pristine, {"settings", "set", "ConnectionEdit=" + connection}).exitCode, 0);
    RunResult r = Admin(pristine, {"store", "create-tables", "--yes"});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    fs::copy_file(db, empty);
    const auto emptyRows = DatabaseRows(connection);
    ASSERT_EQ(emptyRows, (std::pair<int64_t, int64_t>{0, 0}));
    // What the files hold: a directory with a users.cfg per domain, a record
    // per account.
    std::pair<int64_t, int64_t> whole{0, 0};
    for (const auto& entry : fs::directory_iterator(pristine + "/config")) {
        const fs::path users = entry.path() / "users.cfg";
        if (entry.is_directory() && fs::exists(users)) {
            ++whole.first;
            whole.second += static_cast<int64_t>(fs::file_size(users) / AccountRecordSize);
        }
    }
    ASSERT_GT(whole.second, 0);
    Sweep sweep;
    sweep.traced = std::string(kTraced) + ",write,pwrite64,fsync,fdatasync";
    sweep.treeMayStay = true;
    sweep.prepare = [&] {
        for (const char* suffix : {"", "-journal", "-wal", "-shm"})
            fs::remove(db + suffix);
        fs::copy_file(empty, db);
    };
    int emptied = 0;
    int filled = 0;
    KillEverywhere(
        {"store", "convert", "--to", "database", "--yes"}, 24,
        [&](const std::string& install, bool) {
            const auto rows = DatabaseRows(connection);
            ASSERT_TRUE(rows.has_value());
            // Nothing of a killed run, or all of it.
            EXPECT_TRUE(*rows == emptyRows || *rows == whole)
                << rows->first << " domains and " << rows->second << " accounts";
            if (*rows == whole) {
                ++filled;
                return;
            }
            ++emptied;
            // The storage type still says files, and the conversion runs again.
            const RunResult again =
                Admin(install, {"store", "convert", "--to", "database", "--yes"});
            EXPECT_EQ(again.exitCode, 0) << again.err;
            EXPECT_EQ(DatabaseRows(connection), std::optional(whole));
        },
        sweep);
    EXPECT_GT(emptied, 0);
    EXPECT_GT(filled, 0);
}

// --- a remote domain add -----------------------------------------------------

// The Control service killed at every traced call it makes while it adds a
// domain for a remote kestrova-admin: the served installation then holds the
// domain whole (its settings given) or not at all. The service is traced
// from after its start (strace attaches to the running process), so only
// the calls of the log-in and the add count.
TEST_F(CrashRecovery, RemoteDomainAddKilledAnywhereIsWholeOrAbsent) {
    const std::string password =
        scratch.Write("admin-password", std::string(test::kDemoAdminPassword) + "\n");
    const std::vector<std::string> add = {"domain", "add", "fresh.test", "Description=Fresh"};
    const auto remote = [&](int port, const std::string& user, const std::string& file,
                            const std::vector<std::string>& args) {
        std::vector<std::string> all = {"--remote", "127.0.0.1:" + std::to_string(port), "--user",
                                        user, "--password-file", file};
        all.insert(all.end(), args.begin(), args.end());
        return RunAdmin(scratch, all);
    };
    // Runs the add against a service traced from now on; `inject` names
    // the call to kill it at (empty: a clean run). Returns the served copy.
    const auto run = [&](const std::string& name, const std::string& call, int nth,
                         std::vector<Call>* calls) {
        const std::string install = Fresh(name);
        test::ControldProcess daemon;
        EXPECT_TRUE(daemon.Start(install, {"--failed-login-delay", "0"}));
        const std::string log = scratch.Path() + "service-trace.log";
        std::vector<std::string> command = {kStrace, "-f", "-qq", "-o", log, "-p",
                                            std::to_string(daemon.Pid()), "-e"};
        if (call.empty()) {
            command.push_back(std::string("trace=") + kTraced);
        } else {
            command.insert(command.end(), {"trace=" + call, "-e",
                                           "inject=" + call + ":signal=KILL:when=" +
                                               std::to_string(nth)});
        }
        const pid_t tracer = SpawnAsync(command, scratch.Path() + "strace.out");
        EXPECT_GT(tracer, 0);
        EXPECT_TRUE(WaitTraced(daemon.Pid()));
        const RunResult added = remote(daemon.Port(), test::kDemoAdmin, password, add);
        if (call.empty()) {
            EXPECT_EQ(added.exitCode, 0) << added.err;
        }
        // A clean run: the service ends by itself; a killed one is gone.
        daemon.Stop();
        int status = 0;
        ::waitpid(tracer, &status, 0);
        if (calls)
            *calls = ParseCalls(log);
        return install;
    };
    const Tree before = Snapshot(pristine);
    std::vector<Call> calls;
    const Tree after = Snapshot(run("served-clean", "", 0, &calls));
    ASSERT_NE(before, after);
    ASSERT_GT(calls.size(), 2u);
    int old = 0;
    int fresh = 0;
    for (const std::size_t point : KillPoints(calls.size(), 16)) {
        const Call& call = calls[point];
        SCOPED_TRACE("service killed at " + call.name + " #" + std::to_string(call.nth));
        const std::string install = run("served-killed", call.name, call.nth, nullptr);
        const RunResult list = Admin(install, {"domain", "list"});
        ASSERT_EQ(list.exitCode, 0) << list.err;
        const RunResult writer = Admin(install, {"domain", "primary", "kestrova-demo.test"});
        ASSERT_EQ(writer.exitCode, 0) << writer.err;
        const Tree now = Snapshot(install);
        const bool isOld = now == before;
        const bool isNew = now == after;
        EXPECT_TRUE(isOld || isNew) << "against before:" << Differences(now, before)
                                    << "\nagainst after:" << Differences(now, after);
        old += isOld;
        fresh += isNew;
        const RunResult show = Admin(install, {"domain", "show", "fresh.test"});
        if (isNew) {
            EXPECT_NE(show.out.find("Description\tFresh\n"), std::string::npos) << show.err;
        }
    }
    EXPECT_GT(old, 0);
    EXPECT_GT(fresh, 0);

    // An account that is no administrator adds nothing.
    const std::string install = Fresh("served-user");
    test::ControldProcess daemon;
    ASSERT_TRUE(daemon.Start(install, {"--failed-login-delay", "0"}));
    const std::string userPassword = scratch.Write("user-password", "pw1\n");
    const RunResult refused = remote(daemon.Port(), "kept@example.org", userPassword,
                                     {"domain", "add", "other.test"});
    EXPECT_NE(refused.exitCode, 0);
    daemon.Stop();
    EXPECT_EQ(Snapshot(install), before);
}

// --- what reaches the disk --------------------------------------------------

// A file replaced by a temporary file and a rename lasts through a power cut
// only when its bytes were flushed and, after the rename, its directory too;
// under an intent both must be done before the intent goes. Read from the
// flushes a traced run makes, by the paths strace gives their descriptors.
TEST_F(CrashRecovery, EveryReplacedFileAndItsDirectoryAreFlushedBeforeTheCommandEnds) {
    const std::vector<std::vector<std::string>> commands = {
        {"settings", "set", "SMTPPortEdit=2525"},
        {"domain", "add", "fresh.test", "Description=Fresh"},
        {"domain", "rename", "example.org", "renamed.test"},
    };
    for (const auto& args : commands) {
        SCOPED_TRACE(args[0] + " " + args[1]);
        const std::string install = Fresh("flushed");
        const std::string log = scratch.Path() + "flush.log";
        std::vector<std::string> command = {
            "/usr/bin/env", kNoLeakCheck, kStrace, "-f", "-qq", "-y", "-o", log, "-e",
            "trace=rename,renameat,renameat2,fsync,fdatasync,unlink,unlinkat",
            KESTROVA_ADMIN_EXE, "--install", install};
        command.insert(command.end(), args.begin(), args.end());
        const int status = Spawn(command, scratch.Path() + "flush.out");
        ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0)
            << ReadAll(scratch.Path() + "flush.out");
        // The calls in order: name, the first quoted string (a rename's
        // source), the second (its target), the descriptor's path (fsync).
        struct Traced {
            std::string name, first, second, fdPath;
        };
        std::vector<Traced> calls;
        std::istringstream lines(ReadAll(log));
        std::string line;
        while (std::getline(lines, line)) {
            std::size_t start = line.find_first_not_of("0123456789 ");
            const std::size_t paren = line.find('(', start);
            if (start == std::string::npos || paren == std::string::npos ||
                line.find(" = 0") == std::string::npos)
                continue;
            Traced call{line.substr(start, paren - start), "", "", ""};
            std::vector<std::string> quoted;
            for (std::size_t at = line.find('"', paren); at != std::string::npos && quoted.size() < 2;
                 at = line.find('"', at)) {
                const std::size_t close = line.find('"', at + 1);
                quoted.push_back(line.substr(at + 1, close - at - 1));
                at = close + 1;
            }
            if (!quoted.empty())
                call.first = quoted[0];
            if (quoted.size() > 1)
                call.second = quoted[1];
            if (const std::size_t lt = line.find('<', paren); lt != std::string::npos)
                call.fdPath = line.substr(lt + 1, line.find('>', lt) - lt - 1);
            calls.push_back(call);
        }
        int replaced = 0;
        for (std::size_t i = 0; i < calls.size(); ++i) {
            const Traced& rename = calls[i];
            if (!rename.name.starts_with("rename") || rename.second.empty() ||
                rename.first.size() != rename.second.size() + 10 ||
                rename.first.compare(0, rename.second.size() + 4, rename.second + ".tmp") != 0 ||
                rename.second.find("/config/") == std::string::npos)
                continue;
            ++replaced;
            const std::string target = rename.second;
            const std::string dir = fs::path(target).parent_path().string();
            // The end it must be flushed by: the intent's removal after the
            // rename when there is one, else the end of the command.
            std::size_t end = calls.size();
            for (std::size_t j = i + 1; j < calls.size(); ++j) {
                if (calls[j].name.starts_with("unlink") &&
                    (calls[j].first == ".kestrova.intent" ||
                     calls[j].first.ends_with("/.kestrova.intent"))) {
                    end = j;
                    break;
                }
            }
            bool bytes = false;
            bool entry = false;
            for (std::size_t j = 0; j < end; ++j) {
                const Traced& c = calls[j];
                if (c.name != "fsync" && c.name != "fdatasync")
                    continue;
                bytes = bytes || c.fdPath == rename.first || (j > i && c.fdPath == target);
                entry = entry || (j > i && c.name == "fsync" && c.fdPath == dir);
            }
            EXPECT_TRUE(bytes) << target << ": its bytes were not flushed";
            EXPECT_TRUE(entry) << target << ": its directory was not flushed after the rename";
        }
        EXPECT_GT(replaced, 0) << "no replacement seen in the trace:\n" << ReadAll(log);
    }
}

// --- a full disk -------------------------------------------------------------

class FullDisk : public ::testing::Test {
protected:
    ScratchDir scratch;
    std::string mount = scratch.Path() + "small";
    bool mounted = false;

    void SetUp() override {
        if (::geteuid() != 0)
            GTEST_SKIP() << "mounting a small tmpfs needs root";
        fs::create_directories(mount);
        if (::mount("tmpfs", mount.c_str(), "tmpfs", 0, "size=2m") != 0)
            GTEST_SKIP() << "cannot mount a tmpfs: " << std::strerror(errno);
        mounted = true;
    }
    void TearDown() override {
        if (mounted)
            ::umount2(mount.c_str(), MNT_DETACH);
    }
    RunResult Admin(const std::string& install, std::vector<std::string> args) {
        args.insert(args.begin(), {"--install", install});
        return RunAdmin(scratch, args);
    }
    // Fills the file system up to `free` bytes (whole pages).
    void LeaveFree(std::size_t free) {
        const std::string filler = mount + "/filler";
        fs::remove(filler);
        struct statvfs st {};
        ASSERT_EQ(::statvfs(mount.c_str(), &st), 0);
        const std::size_t available = st.f_bavail * st.f_frsize;
        if (available <= free)
            return;
        const int fd = ::open(filler.c_str(), O_WRONLY | O_CREAT, 0600);
        ASSERT_GE(fd, 0);
        EXPECT_EQ(::posix_fallocate(fd, 0, static_cast<off_t>(available - free)), 0);
        ::close(fd);
    }
};

TEST_F(FullDisk, MultiFileCommandsFailWithoutChangingAFile) {
    // The installation in the small file system; the journal is switched off
    // only in the sense that its entries are not compared.
    const std::string install = mount + "/inst";
    const RunResult created = RunAdmin(scratch, {"demo", "create", install});
    ASSERT_EQ(created.exitCode, 0) << created.err;
    // A backup of the installation as created, off the small disk: the
    // restore at the end takes back every row before it.
    const std::string archive = scratch.Path() + "created.mcb";
    ASSERT_EQ(Admin(install, {"backup", "create", archive}).exitCode, 0);
    struct Case {
        // "@newest" stands for the newest entry of the change history
        // when the row starts.
        std::vector<std::string> args;
        // A command that tells whether the change was made, and its exit
        // code once it was.
        std::vector<std::string> check;
        int checkExit = 0;
    };
    const std::vector<Case> cases = {
        {{"domain", "add", "full.test", "Description=Full"}, {"domain", "show", "full.test"}},
        {{"account", "add", "example.org", "user", "Alias=late", "Username=late",
          "Password=pw2"},
         {"account", "show", "late@example.org"}},
        {{"domain", "rename", "example.org", "renamed.test"},
         {"account", "show", "late@renamed.test"}},
        {{"domain", "delete", "renamed.test"}, {"domain", "show", "renamed.test"}, 2},
        // The delete's entry: the table, the settings and the domain's files.
        {{"history", "revert", "@newest"}, {"account", "show", "late@renamed.test"}},
        {{"backup", "restore", archive, "--yes"}, {"account", "show", "late@example.org"}, 2},
    };
    for (Case c : cases) {
        SCOPED_TRACE(c.args[0] + " " + c.args[1]);
        for (std::string& arg : c.args) {
            if (arg != "@newest")
                continue;
            const RunResult list = Admin(install, {"history", "list", "--limit", "1"});
            ASSERT_EQ(list.exitCode, 0) << list.err;
            arg = list.out.substr(0, list.out.find_first_not_of("0123456789"));
        }
        bool succeeded = false;
        int failures = 0;
        // From no space at all upwards, a page at a time, until it fits.
        for (std::size_t free = 0; free <= 64 * 4096 && !succeeded; free += 4096) {
            LeaveFree(free);
            const Tree before = Snapshot(install);
            const RunResult run = Admin(install, c.args);
            if (run.exitCode == 0) {
                succeeded = true;
                break;
            }
            ++failures;
            EXPECT_EQ(run.exitCode, 1) << run.err;
            EXPECT_FALSE(run.err.empty());
            fs::remove(mount + "/filler"); // room for the check's own reading
            const Tree after = Snapshot(install);
            EXPECT_TRUE(after == before)
                << "with " << free << " bytes free:" << Differences(after, before) << "\n"
                << run.err;
        }
        fs::remove(mount + "/filler");
        EXPECT_TRUE(succeeded) << "never succeeded";
        EXPECT_GT(failures, 0) << "the disk was never full enough to fail";
        const RunResult shown = Admin(install, c.check);
        EXPECT_EQ(shown.exitCode, c.checkExit) << shown.err;
    }
    // No record was left cut at the end of users.cfg.
    EXPECT_EQ(fs::file_size(install + "/config/example.org/users.cfg") % AccountRecordSize, 0u);
}

} // namespace
} // namespace kestrova
