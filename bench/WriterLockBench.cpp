// What the installation's writer lock costs the three writes administrators
// run most: adding an account, changing one at its position (with the check
// that the position still holds the record loaded), and changing a setting
// (read again under the lock, the domain table merged with the one on disk).
// Each is measured against the same file work without the lock, the check and
// the merge, in the same run.
//
// The ratios to read (target at most 1.1):
//   BM_AccountAdd/locked:1      / BM_AccountAdd/locked:0
//   BM_AccountSet/locked:1      / BM_AccountSet/locked:0
//   BM_SettingsSet/locked:1     / BM_SettingsSet/locked:0

#include "store/accounts/AccountFile.h"
#include "store/accounts/AccountOperations.h"
#include "store/domains/DomainOperations.h"
#include "store/history/ChangeJournal.h"
#include "store/install/Installation.h"
#include "store/install/InstallationLock.h"
#include "store/settings/ServerSettings.h"
#include "store/settings/SettingsFile.h"
#include "support/FileSystem.h"

#include <benchmark/benchmark.h>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

namespace {

using namespace kestrova;

constexpr int32_t kDomains = 100;
constexpr int32_t kAccounts = 1000;

// A fresh installation with kDomains domains; the first holds kAccounts users.
class BenchInstallation {
public:
    BenchInstallation() {
        std::string pattern =
            (std::filesystem::temp_directory_path() / "kestrova-lock-bench-XXXXXX").string();
        if (!::mkdtemp(pattern.data()))
            std::abort();
        dir_ = pattern + "/";
        Installation inst(dir_);
        for (int32_t d = 0; d < kDomains; ++d) {
            if (!inst.Domains().AppendDomain("d" + std::to_string(d) + ".example"))
                std::abort();
        }
        if (!SaveSettingsFile(inst))
            std::abort();
        std::vector<TAccountRecord> records(static_cast<std::size_t>(kAccounts));
        for (int32_t i = 0; i < kAccounts; ++i)
            records[static_cast<std::size_t>(i)] = User("user" + std::to_string(i));
        std::filesystem::create_directories(dir_ + "config/d0.example");
        if (!ReplaceAccountFile(UsersFile(), records))
            std::abort();
    }
    ~BenchInstallation() {
        std::error_code ec;
        std::filesystem::remove_all(dir_, ec);
    }
    const std::string& Dir() const { return dir_; }
    std::string UsersFile() const { return dir_ + "config/d0.example/users.cfg"; }

    static TAccountRecord User(const std::string& alias) {
        TAccountRecord record;
        record.SetKind(AccountKindCode::User);
        record.SetAlias(alias);
        record.User().SetUsername(alias);
        record.User().SetPassword("secret");
        return record;
    }

private:
    std::string dir_;
};

void BM_AccountAdd(benchmark::State& state) {
    const bool locked = state.range(0) != 0;
    BenchInstallation bench;
    Installation inst(bench.Dir());
    // The lock alone is measured here; the change journal has its own
    // measurement (HistoryBench.cpp).
    WriteContext writes = LocalWriteContext("kestrova-admin");
    writes.journal = false;
    inst.SetWrites(writes);
    if (!LoadSettingsFile(inst, true))
        std::abort();
    const TAccountRecord record = BenchInstallation::User("added");
    const std::string domainDir = bench.Dir() + "config/d0.example/";
    for (auto _ : state) {
        if (locked) {
            benchmark::DoNotOptimize(SaveAccount(inst, 0, record, -1).ok());
        } else {
            // The same file work: the directory, the file's shape, the append.
            benchmark::DoNotOptimize(ForceDirectories(domainDir));
            benchmark::DoNotOptimize(InspectRecordFile(bench.UsersFile(), AccountRecordSize));
            benchmark::DoNotOptimize(WriteAccountRecord(bench.UsersFile(), record, -1).ok());
            inst.AccountCache().ForgetDomain("d0.example");
        }
    }
}
BENCHMARK(BM_AccountAdd)->ArgName("locked")->Arg(0)->Arg(1);

void BM_AccountSet(benchmark::State& state) {
    const bool locked = state.range(0) != 0;
    BenchInstallation bench;
    Installation inst(bench.Dir());
    // The lock alone is measured here; the change journal has its own
    // measurement (HistoryBench.cpp).
    WriteContext writes = LocalWriteContext("kestrova-admin");
    writes.journal = false;
    inst.SetWrites(writes);
    if (!LoadSettingsFile(inst, true))
        std::abort();
    constexpr int32_t position = kAccounts / 2;
    TAccountRecord records[2] = {BenchInstallation::User("user500"),
                                 BenchInstallation::User("user500")};
    records[1].User().SetPassword("changed");
    const uint32_t fingerprints[2] = {RecordFingerprint(records[0].Bytes()),
                                      RecordFingerprint(records[1].Bytes())};
    const std::string domainDir = bench.Dir() + "config/d0.example/";
    int next = 1;
    for (auto _ : state) {
        // Each write replaces the record the previous one wrote, as an
        // administrator's editor does.
        if (locked) {
            if (!SaveAccount(inst, 0, records[next], position, fingerprints[1 - next]).ok())
                std::abort();
        } else {
            benchmark::DoNotOptimize(ForceDirectories(domainDir));
            benchmark::DoNotOptimize(InspectRecordFile(bench.UsersFile(), AccountRecordSize));
            if (!WriteAccountRecord(bench.UsersFile(), records[next], position).ok())
                std::abort();
            inst.AccountCache().ForgetDomain("d0.example");
        }
        next = 1 - next;
    }
}
BENCHMARK(BM_AccountSet)->ArgName("locked")->Arg(0)->Arg(1);

void BM_SettingsSet(benchmark::State& state) {
    const bool locked = state.range(0) != 0;
    BenchInstallation bench;
    Installation inst(bench.Dir());
    // The lock alone is measured here; the change journal has its own
    // measurement (HistoryBench.cpp).
    WriteContext writes = LocalWriteContext("kestrova-admin");
    writes.journal = false;
    inst.SetWrites(writes);
    const std::string configDir = bench.Dir() + "config/";
    uint16_t value = 1;
    for (auto _ : state) {
        if (locked) {
            // kestrova-admin settings set: read again under the lock, change
            // the field, save (the table merged with the one on disk).
            DirectoryLock lock;
            if (!LockInstallation(inst.Paths(), lock))
                std::abort();
            if (!LoadSettingsFile(inst, true))
                std::abort();
            inst.Settings().SetU16(SettingsOffset::SessTimeOut, value);
            if (!SaveSettingsFile(inst))
                std::abort();
        } else {
            // The same reads and writes without the lock and the merge.
            if (!LoadSettingsFile(inst, true))
                std::abort();
            inst.Settings().SetU16(SettingsOffset::SessTimeOut, value);
            if (!WriteFileReplacing(configDir + "domains.cfg", inst.Domains().Bytes()) ||
                !WriteFileReplacing(configDir + "settings.cfg", ScrambledSettingsBytes(inst)))
                std::abort();
        }
        value = static_cast<uint16_t>(value % 600 + 1);
    }
}
BENCHMARK(BM_SettingsSet)->ArgName("locked")->Arg(0)->Arg(1);

} // namespace

BENCHMARK_MAIN();
