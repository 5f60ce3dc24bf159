// Several writers on one installation at once: many kestrova-admin processes
// started together, and a kestrova-controld serving the same installation to
// a remote kestrova-admin while a local one writes. Every write that reported
// success is on disk afterwards, every delete removed exactly its account,
// and nothing else changed.

#include "RemoteTestSupport.h"
#include "TestSupport.h"
#include "store/accounts/AccountRecord.h"
#include "store/domains/DomainTable.h"
#include "store/settings/ServerSettings.h"

#include <algorithm>
#include <cstring>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <map>
#include <set>
#include <spawn.h>
#include <sys/wait.h>

// Declared so posix_spawn can hand each child this test process's own environment.
extern char** environ;

namespace kestrova {
namespace {

using test::ReadAll;
using test::RunAdmin;
using test::RunResult;
using test::ScratchDir;

// The demo installation's domain: users.cfg sits in a directory of this name, and the domain test
// expects it as the first entry of domains.cfg.
constexpr const char* kDomain = "kestrova-demo.test";

// kestrova-admin processes that all run at the same time; each one's output
// goes to its own files.
class AdminBatch {
public:
    // Only a reference is kept, so the ScratchDir must outlive the batch; every output file is
    // created inside it.
    explicit AdminBatch(const ScratchDir& scratch) : scratch_(scratch) {}

    // Starts one process now; returns its number in the batch.
    std::size_t Start(const std::vector<std::string>& args) {
        // The number is the index into pids_ and files_, so Wait's result vector can be indexed
        // directly by the value Start returns.
        const std::size_t n = pids_.size();
        const std::string out = scratch_.Path() + "batch-" + std::to_string(n) + ".out";
        const std::string err = scratch_.Path() + "batch-" + std::to_string(n) + ".err";
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        // The child reads nothing from the test's terminal; stdin is /dev/null.
        posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
        // Truncating means a number reused by a later batch starts with empty files instead of the
        // previous run's output.
        posix_spawn_file_actions_addopen(&actions, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                         0644);
        posix_spawn_file_actions_addopen(&actions, 2, err.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                         0644);
        // argv points into the strings of all, which live until this function returns and so
        // outlast the posix_spawn call.
        std::vector<std::string> all{KESTROVA_ADMIN_EXE};
        all.insert(all.end(), args.begin(), args.end());
        std::vector<char*> argv;
        for (std::string& a : all)
            argv.push_back(a.data());
        argv.push_back(nullptr);
        pid_t pid = -1;
        // A pid of -1 marks a process that never started; Wait skips waiting for it and leaves
        // that RunResult's exit code at its default.
        if (posix_spawn(&pid, KESTROVA_ADMIN_EXE, &actions, nullptr, argv.data(), environ) != 0)
            pid = -1;
        // The file actions are destroyed whether or not the spawn succeeded.
        posix_spawn_file_actions_destroy(&actions);
        pids_.push_back(pid);
        files_.emplace_back(out, err);
        return n;
    }

    // Waits for every process; the results in the order they were started.
    std::vector<RunResult> Wait() {
        std::vector<RunResult> results;
        for (std::size_t i = 0; i < pids_.size(); ++i) {
            RunResult result;
            if (pids_[i] > 0) {
                int status = 0;
                // The wait is retried only when a signal interrupts it.
                while (::waitpid(pids_[i], &status, 0) < 0 && errno == EINTR) {
                }
                // A child killed by a signal reports 128 plus its number, so signal 9 gives 137.
                result.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
            }
            result.out = ReadAll(files_[i].first);
            result.err = ReadAll(files_[i].second);
            results.push_back(result);
        }
        // Emptying both vectors lets the batch be reused: numbering restarts at 0 and the old
        // output files are overwritten.
        pids_.clear();
        files_.clear();
        return results;
    }

private:
    const ScratchDir& scratch_;
    std::vector<pid_t> pids_;
    std::vector<std::pair<std::string, std::string>> files_;
};

// The records of a users.cfg, unscrambled, by first alias.
std::map<std::string, TAccountRecord> ReadUsers(const std::string& path) {
    const std::string bytes = ReadAll(path);
    std::map<std::string, TAccountRecord> records;
    // The loop stops when fewer than a whole record remains. With records of S bytes and a file of
    // 2S+5 bytes, two records are read and the 5 extra bytes are reported below.
    for (std::size_t off = 0; off + AccountRecordSize <= bytes.size(); off += AccountRecordSize) {
        TAccountRecord record;
        std::memcpy(record.Data(), bytes.data() + off, AccountRecordSize);
        ScrambleRecord(record.Data(), AccountRecordSize, 0);
        const auto [it, added] = records.emplace(record.FirstAlias(), record);
        EXPECT_TRUE(added) << "two accounts answer to " << record.FirstAlias();
    }
    // This check is non-fatal, so the records that were whole are still returned.
    EXPECT_EQ(bytes.size() % AccountRecordSize, 0u) << "a torn record in " << path;
    return records;
}

// The names of domains.cfg, and the count the settings record holds.
std::vector<std::string> ReadDomains(const std::string& configDir, int32_t& storedCount) {
    const std::string bytes = ReadAll(configDir + "domains.cfg");
    std::vector<std::string> names;
    for (std::size_t off = 0; off + DomainRecordSize <= bytes.size(); off += DomainRecordSize) {
        TDomainRecord entry;
        std::memcpy(entry.Data(), bytes.data() + off, DomainRecordSize);
        names.push_back(entry.Name());
    }
    TServerSettings settings;
    const std::string scrambled = ReadAll(configDir + "settings.cfg");
    // At most one settings record is copied. A shorter file leaves the rest of the record as
    // TServerSettings was constructed.
    const std::size_t n = std::min(scrambled.size(), ServerSettingsSize);
    std::memcpy(settings.Data(), scrambled.data(), n);
    ScrambleRecord(settings.Data(), n, 0);
    storedCount = settings.I32(SettingsOffset::DomainCount);
    return names;
}

class ConcurrentWriters : public ::testing::Test {
protected:
    // Every test starts from a fresh demo installation in its own scratch directory. An empty path
    // means creating it failed.
    void SetUp() override {
        install_ = test::MakeDemoInstallation(scratch_, "demo");
        ASSERT_FALSE(install_.empty());
    }

    // Prefixing --install makes each command work on this test's installation directly on disk,
    // unlike the --remote commands of the service test.
    std::vector<std::string> Local(std::vector<std::string> args) const {
        args.insert(args.begin(), {"--install", install_});
        return args;
    }
    std::string ConfigDir() const { return install_ + "config/"; }
    std::string UsersFile() const { return ConfigDir() + kDomain + "/users.cfg"; }

    // Adds accounts "<prefix>0" ... in one import, before the race starts.
    void Seed(const std::string& prefix, int count) {
        std::string csv = "Kind,Alias,Password\r\n";
        for (int i = 0; i < count; ++i)
            csv += "user," + prefix + std::to_string(i) + ",pw" + std::to_string(i) + "\r\n";
        const std::string file = scratch_.Write(prefix + ".csv", csv);
        const RunResult imported = RunAdmin(scratch_, Local({"account", "import", kDomain, file}));
        ASSERT_EQ(imported.exitCode, 0) << imported.err;
    }

    ScratchDir scratch_;
    std::string install_;
};

TEST_F(ConcurrentWriters, AddsAndDeletesInSeparateProcessesLoseNothing) {
    ASSERT_NO_FATAL_FAILURE(Seed("old", 60));
    const auto before = ReadUsers(UsersFile());

    AdminBatch batch(scratch_);
    std::vector<std::pair<std::string, std::size_t>> adds;
    std::vector<std::pair<std::string, std::size_t>> deletes;
    // 120 adds run alongside 60 deletes. Each even i deletes old(i/2), so old0 to old59, every
    // seeded account, is named. All 180 processes are started before any of them is waited on.
    for (int i = 0; i < 120; ++i) {
        const std::string alias = "new" + std::to_string(i);
        adds.emplace_back(alias, batch.Start(Local({"account", "add", kDomain, "user",
                                                    "Alias=" + alias, "Password=x"})));
        if (i % 2 == 0) {
            const std::string old = "old" + std::to_string(i / 2);
            deletes.emplace_back(
                old, batch.Start(Local({"account", "delete", old + "@" + std::string(kDomain)})));
        }
    }
    // users.cfg is read only after every process has exited.
    const auto results = batch.Wait();

    const auto after = ReadUsers(UsersFile());
    for (const auto& [alias, n] : adds) {
        EXPECT_EQ(results[n].exitCode, 0) << alias << ": " << results[n].err;
        EXPECT_TRUE(after.count(alias)) << alias << " was added and is gone";
    }
    for (const auto& [alias, n] : deletes) {
        EXPECT_EQ(results[n].exitCode, 0) << alias << ": " << results[n].err;
        EXPECT_FALSE(after.count(alias)) << alias << " was deleted and is back";
    }
    // Every account that no command named is there, byte for byte.
    std::set<std::string> named;
    for (const auto& entry : deletes)
        named.insert(entry.first);
    // Every seeded account was deleted, so untouched ends up counting only the demo's own
    // accounts.
    std::size_t untouched = 0;
    for (const auto& [alias, record] : before) {
        if (named.count(alias))
            continue;
        ++untouched;
        ASSERT_TRUE(after.count(alias)) << alias;
        EXPECT_TRUE(after.at(alias).Bytes() == record.Bytes()) << alias << " changed";
    }
    // The total catches any extra record, such as a duplicate or a deleted account written back,
    // that the checks by name could miss.
    EXPECT_EQ(after.size(), untouched + adds.size());
}

TEST_F(ConcurrentWriters, SetByAddressNeverOverwritesAnotherAccount) {
    ASSERT_NO_FATAL_FAILURE(Seed("gone", 30));
    ASSERT_NO_FATAL_FAILURE(Seed("target", 1));
    ASSERT_NO_FATAL_FAILURE(Seed("keep", 30));
    const auto before = ReadUsers(UsersFile());

    // The accounts before the target disappear while it is changed again and
    // again: every set must still land on the target and nowhere else.
    AdminBatch batch(scratch_);
    std::vector<std::size_t> sets;
    // Each round starts a delete and a set together, 60 processes in all, so record positions
    // shift under the sets while they run.
    for (int i = 0; i < 30; ++i) {
        (void)batch.Start(Local({"account", "delete", "gone" + std::to_string(i) + "@" + kDomain}));
        sets.push_back(batch.Start(Local({"account", "set", std::string("target0@") + kDomain,
                                          "Password=round" + std::to_string(i)})));
    }
    const auto results = batch.Wait();
    for (const RunResult& result : results)
        EXPECT_EQ(result.exitCode, 0) << result.err;

    const auto after = ReadUsers(UsersFile());
    ASSERT_TRUE(after.count("target0"));
    // This is a starts-with test. Which round's password is last depends on scheduling, so only
    // the prefix is fixed.
    EXPECT_EQ(after.at("target0").User().Password().rfind("round", 0), 0u);
    for (int i = 0; i < 30; ++i) {
        const std::string keep = "keep" + std::to_string(i);
        ASSERT_TRUE(after.count(keep)) << keep;
        EXPECT_TRUE(after.at(keep).Bytes() == before.at(keep).Bytes()) << keep << " changed";
        EXPECT_FALSE(after.count("gone" + std::to_string(i)));
    }
    // The demo's own accounts and the target and keepers: nothing else.
    EXPECT_EQ(after.size(), before.size() - 30);
}

TEST_F(ConcurrentWriters, DomainAddsAndSettingsChangesKeepEveryDomain) {
    AdminBatch batch(scratch_);
    std::vector<std::pair<std::string, std::size_t>> adds;
    std::vector<std::size_t> settings;
    // 60 domain adds (a0.example, b0.example, a1.example, ...) are interleaved with 10 settings
    // sets at i = 0, 3, ..., 27, with ports 2500 to 2527.
    for (int i = 0; i < 30; ++i) {
        for (const char* loop : {"a", "b"}) {
            const std::string name = std::string(loop) + std::to_string(i) + ".example";
            adds.emplace_back(name, batch.Start(Local({"domain", "add", name})));
        }
        if (i % 3 == 0)
            settings.push_back(batch.Start(
                Local({"settings", "set", "SMTPPortEdit=" + std::to_string(2500 + i)})));
    }
    const auto results = batch.Wait();

    int32_t storedCount = -1;
    const auto names = ReadDomains(ConfigDir(), storedCount);
    // The domain count kept in settings.cfg must equal the records in domains.cfg. A settings
    // write that put back a stale count would fail here.
    EXPECT_EQ(storedCount, static_cast<int32_t>(names.size()))
        << "settings.cfg and domains.cfg disagree";
    // The demo installation's own two domains come first, then every added one.
    EXPECT_EQ(names.size(), 2 + adds.size());
    for (const auto& [name, n] : adds) {
        EXPECT_EQ(results[n].exitCode, 0) << name << ": " << results[n].err;
        EXPECT_NE(std::find(names.begin(), names.end(), name), names.end()) << name << " lost";
    }
    for (const std::size_t n : settings)
        EXPECT_EQ(results[n].exitCode, 0) << results[n].err;
    // The demo's domains keep their places.
    ASSERT_GE(names.size(), 2u);
    EXPECT_EQ(names[0], kDomain);
    // A settings change made while domains were added is kept too.
    const RunResult port = RunAdmin(scratch_, Local({"settings", "get", "SMTPPortEdit"}));
    // Any of the ports set, from 2500 to 2527, starts with "25". The check does not depend on
    // which set ran last.
    EXPECT_EQ(port.out.rfind("25", 0), 0u) << port.out;
}

TEST_F(ConcurrentWriters, LocalAddsWhileARemoteAdministratorDeletes) {
    ASSERT_NO_FATAL_FAILURE(Seed("old", 30));
    const auto before = ReadUsers(UsersFile());
    // All 30 remote deletes come from one address at once: the service's
    // limit on waiting connections per address (meant for strangers) must not
    // push any of them out before it has logged in.
    test::ControldProcess daemon;
    // 64 waiting connections per address leaves room for all 30 remote deletes at once.
    ASSERT_TRUE(daemon.Start(install_, {"--max-waiting-per-address", "64"}));
    // The password file holds the demo administrator's password followed by a newline.
    const std::string passwordFile =
        scratch_.Write("password.txt", std::string(test::kDemoAdminPassword) + "\n");
    const std::vector<std::string> remote = {
        "--remote",        "127.0.0.1:" + std::to_string(daemon.Port()),
        "--user",          test::kDemoAdmin,
        "--password-file", passwordFile};

    AdminBatch batch(scratch_);
    std::vector<std::pair<std::string, std::size_t>> adds;
    std::vector<std::pair<std::string, std::size_t>> deletes;
    // Each round starts one remote delete through the service and two local adds (local0 to
    // local59), so 90 processes run at once.
    for (int i = 0; i < 30; ++i) {
        std::vector<std::string> del = remote;
        const std::string old = "old" + std::to_string(i);
        del.insert(del.end(), {"account", "delete", old + "@" + kDomain});
        deletes.emplace_back(old, batch.Start(del));
        for (int j = 0; j < 2; ++j) {
            const std::string alias = "local" + std::to_string(2 * i + j);
            adds.emplace_back(alias, batch.Start(Local({"account", "add", kDomain, "user",
                                                        "Alias=" + alias, "Password=x"})));
        }
    }
    const auto results = batch.Wait();

    const auto after = ReadUsers(UsersFile());
    for (const auto& [alias, n] : adds) {
        EXPECT_EQ(results[n].exitCode, 0) << alias << ": " << results[n].err;
        EXPECT_TRUE(after.count(alias)) << alias << " was added and is gone";
    }
    for (const auto& [alias, n] : deletes) {
        EXPECT_EQ(results[n].exitCode, 0) << alias << ": " << results[n].err;
        EXPECT_FALSE(after.count(alias)) << alias << " was deleted and is back";
    }
    // Every account that is not a seeded "old" one belongs to the demo. Each must be identical,
    // byte for byte.
    for (const auto& [alias, record] : before) {
        if (alias.rfind("old", 0) == 0)
            continue;
        ASSERT_TRUE(after.count(alias)) << alias;
        EXPECT_TRUE(after.at(alias).Bytes() == record.Bytes()) << alias << " changed";
    }
    // 30 seeded accounts are removed and 60 local ones added on top of the starting set.
    EXPECT_EQ(after.size(), before.size() - deletes.size() + adds.size());
}

} // namespace
} // namespace kestrova
