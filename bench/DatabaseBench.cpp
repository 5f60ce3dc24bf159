// The database storage mode at scale: a domain of KESTROVA_BENCH_ACCOUNTS
// accounts (100 000 unless the variable says otherwise; 1000000 for the large
// run) listed, found by address and logged on, in the files, in SQLite and in
// PostgreSQL (when a server can be started here), and the conversion of the
// files into each database. Each database benchmark reports its time over the
// files' time for the same benchmark in the same run as the counter
// "vs_files". KESTROVA_BENCH_ACCOUNTDB_LIBRARY names another build of the
// account database library (an earlier one, to compare).

#include "PostgresServer.h"
#include "store/accounts/AccountOperations.h"
#include "store/database/AccountDatabaseLibrary.h"
#include "store/database/DatabaseConversion.h"
#include "store/domains/DomainOperations.h"
#include "store/install/Installation.h"
#include "store/settings/SettingsFile.h"
#include "support/FileSystem.h"

#include <benchmark/benchmark.h>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <memory>

namespace {

using namespace kestrova;
namespace F = SettingsOffset;

constexpr const char* kDomain = "bench.example";

int32_t AccountCount() {
    const char* value = std::getenv("KESTROVA_BENCH_ACCOUNTS");
    const int parsed = value ? std::atoi(value) : 0;
    return parsed > 0 ? parsed : 100000;
}

std::string Alias(int32_t i) {
    return "user" + std::to_string(i);
}

std::string LibraryFile() {
    const char* other = std::getenv("KESTROVA_BENCH_ACCOUNTDB_LIBRARY");
    return other && *other ? other : KESTROVA_ACCOUNTDB_LIBRARY_FILE;
}

// The files' time of each benchmark, per iteration, for the databases' ratios.
std::map<std::string, double>& FilesSeconds() {
    static std::map<std::string, double> seconds;
    return seconds;
}

// Times the loop of `state` and reports the ratio to the files' time of the
// same benchmark (backend 0 runs first).
class VersusFiles {
public:
    VersusFiles(benchmark::State& state, std::string name)
        : state_(state), name_(std::move(name)), start_(std::chrono::steady_clock::now()) {}
    ~VersusFiles() {
        if (state_.iterations() == 0)
            return;
        const double each =
            std::chrono::duration<double>(std::chrono::steady_clock::now() - start_).count() /
            static_cast<double>(state_.iterations());
        if (state_.range(0) == 0) {
            FilesSeconds()[name_] = each;
            return;
        }
        const auto files = FilesSeconds().find(name_);
        if (files != FilesSeconds().end() && files->second > 0)
            state_.counters["vs_files"] = each / files->second;
    }
    VersusFiles(const VersusFiles&) = delete;
    VersusFiles& operator=(const VersusFiles&) = delete;

private:
    benchmark::State& state_;
    std::string name_;
    std::chrono::steady_clock::time_point start_;
};

enum class Backend { Files, SQLite, PostgreSQL };

// One installation per back end for the whole run; the database ones are
// filled by converting the files, which is timed once.
class BenchStore {
public:
    static BenchStore* Get(Backend backend) {
        static std::map<Backend, std::unique_ptr<BenchStore>> stores;
        auto& store = stores[backend];
        if (!store)
            store.reset(new BenchStore(backend));
        return store->ready_ ? store.get() : nullptr;
    }
    ~BenchStore() {
        std::error_code ec;
        std::filesystem::remove_all(dir_, ec);
    }

    Installation& Inst() { return *installation_; }
    double ConversionSeconds() const { return conversionSeconds_; }
    const std::string& Why() const { return why_; }

private:
    explicit BenchStore(Backend backend) {
        AccountDatabaseLibrary::Instance().SetLibraryPath(LibraryFile());
        std::string pattern =
            (std::filesystem::temp_directory_path() / "kestrova-db-bench-XXXXXX").string();
        if (!::mkdtemp(pattern.data()))
            std::abort();
        dir_ = pattern + "/";
        installation_ = std::make_unique<Installation>(dir_);
        Installation& inst = *installation_;
        if (!inst.Domains().AppendDomain(kDomain) || !SaveSettingsFile(inst))
            std::abort();
        WriteAccounts();
        if (backend == Backend::Files) {
            ready_ = true;
            return;
        }
        std::string connection = "DRIVER=SQLite3;Database=" + dir_ + "accounts.db";
        if (backend == Backend::PostgreSQL) {
            const auto pg = test::PostgresServer::Instance().NewDatabase(why_);
            if (!pg)
                return;
            connection = *pg;
        }
        inst.Settings().SetText(F::ConnectionEdit, 255, connection);
        const auto yes = [](std::string_view q) {
            return q == AreYouSureQuestion;
        };
        for (DatabaseTask task : {DatabaseTask::CreateTables, DatabaseTask::CreateIndexes})
            if (!RunDatabaseTask(inst, task, connection, yes).ok)
                std::abort();
        const auto start = std::chrono::steady_clock::now();
        if (!RunDatabaseTask(inst, DatabaseTask::ConvertToDatabase, connection, yes).ok)
            std::abort();
        conversionSeconds_ =
            std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        inst.Settings().SetU8(F::AccountStorageType, 2);
        LoadDatabaseLibrary(inst);
        ready_ = AccountDatabaseLibrary::Instance().IsLoaded();
    }

    // users.cfg of the domain, written whole as the store writes records.
    void WriteAccounts() {
        const int32_t count = AccountCount();
        std::string bytes;
        bytes.reserve(static_cast<std::size_t>(count) * AccountRecordSize);
        for (int32_t i = 0; i < count; ++i) {
            TAccountRecord record;
            record.SetKindOf(AccountKind::User);
            record.SetAlias(Alias(i));
            record.User().SetUsername(Alias(i));
            record.User().SetPassword("pw" + std::to_string(i));
            ScrambleRecord(record.Data(), AccountRecordSize, 0);
            bytes.append(reinterpret_cast<const char*>(record.Data()), AccountRecordSize);
        }
        if (!ForceDirectories(dir_ + "config/" + kDomain) ||
            !WriteFileReplacing(dir_ + "config/" + kDomain + "/users.cfg", bytes))
            std::abort();
    }

    std::string dir_;
    std::unique_ptr<Installation> installation_;
    double conversionSeconds_ = 0;
    std::string why_;
    bool ready_ = false;
};

BenchStore* StoreOrSkip(benchmark::State& state) {
    BenchStore* store = BenchStore::Get(static_cast<Backend>(state.range(0)));
    if (!store)
        state.SkipWithError("this back end cannot run here");
    return store;
}

void BM_ListDomain(benchmark::State& state) {
    BenchStore* store = StoreOrSkip(state);
    if (!store)
        return;
    VersusFiles versus(state, "ListDomain");
    for (auto _ : state) {
        AccountListing listing;
        if (!OpenAccounts(store->Inst(), kDomain, listing))
            std::abort();
        int32_t n = 0;
        while (listing.Next())
            ++n;
        benchmark::DoNotOptimize(n);
    }
    state.SetItemsProcessed(state.iterations() * AccountCount());
}

void BM_FindLastAccount(benchmark::State& state) {
    BenchStore* store = StoreOrSkip(state);
    if (!store)
        return;
    VersusFiles versus(state, "FindLastAccount");
    const std::string address = Alias(AccountCount() - 1) + "@" + kDomain;
    for (auto _ : state) {
        const auto found = FindAccount(store->Inst(), address, false);
        if (!found || !found.value())
            std::abort();
    }
}

void BM_AuthenticateLastAccount(benchmark::State& state) {
    BenchStore* store = StoreOrSkip(state);
    if (!store)
        return;
    VersusFiles versus(state, "AuthenticateLastAccount");
    AuthenticationContext login;
    login.login = Alias(AccountCount() - 1) + "@" + kDomain;
    login.password = "pw" + std::to_string(AccountCount() - 1);
    login.delayOnFailure = false;
    for (auto _ : state) {
        if (!AuthenticateAccount(store->Inst(), login))
            std::abort();
    }
}

// The conversion happens once, when the store is made; its time is reported
// as a counter of this benchmark.
void BM_ConvertToDatabase(benchmark::State& state) {
    BenchStore* store = StoreOrSkip(state);
    if (!store)
        return;
    for (auto _ : state)
        benchmark::DoNotOptimize(store->ConversionSeconds());
    state.counters["conversion_s"] = store->ConversionSeconds();
    state.counters["accounts"] = AccountCount();
}

const auto kNames = [](benchmark::internal::Benchmark* b) {
    b->ArgNames({"backend"});
};

BENCHMARK(BM_ListDomain)->Apply(kNames)->Arg(0)->Arg(1)->Arg(2)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_FindLastAccount)->Apply(kNames)->Arg(0)->Arg(1)->Arg(2)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_AuthenticateLastAccount)
    ->Apply(kNames)
    ->Arg(0)
    ->Arg(1)
    ->Arg(2)
    ->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_ConvertToDatabase)->Apply(kNames)->Arg(1)->Arg(2)->Iterations(1);

} // namespace

BENCHMARK_MAIN();
