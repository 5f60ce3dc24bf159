// The account store over a domain of 100 000 accounts: listing every account
// through the cursor against reading and unscrambling the raw users.cfg in the
// same run, and finding the last account by address with and without the
// account cache.
//
// The ratios to read: BM_ListThroughCursor / BM_BaselineRawReadAndUnscramble
// (the listing's overhead over the bare bytes; the target is at most 3), and
// BM_FindLastAccount/cache:0 / BM_FindLastAccount/cache:1.

#include "store/accounts/AccountFile.h"
#include "store/accounts/AccountOperations.h"
#include "store/install/Installation.h"
#include "store/settings/ServerSettings.h"
#include "support/FileSystem.h"

#include <benchmark/benchmark.h>
#include <chrono>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <string>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

using namespace kestrova;

constexpr int32_t kAccounts = 100000;
constexpr const char* kDomain = "bench.example";

std::string AliasOf(int32_t i) {
    return "user" + std::to_string(i);
}

// One installation for the whole run: its domain's users.cfg holds kAccounts
// User records written the way the store writes them.
class BenchStore {
public:
    static BenchStore& Get() {
        static BenchStore store;
        return store;
    }
    ~BenchStore() {
        std::error_code ec;
        std::filesystem::remove_all(dir_, ec);
    }
    const std::string& ProgramDir() const { return dir_; }
    const std::string& UsersFile() const { return users_; }

private:
    BenchStore() {
        std::string pattern =
            (std::filesystem::temp_directory_path() / "kestrova-account-bench-XXXXXX").string();
        if (!::mkdtemp(pattern.data()))
            std::abort();
        dir_ = pattern + "/";
        std::filesystem::create_directories(dir_ + "config/" + kDomain);
        users_ = dir_ + "config/" + kDomain + "/users.cfg";
        std::vector<TAccountRecord> records(static_cast<std::size_t>(kAccounts));
        for (int32_t i = 0; i < kAccounts; ++i) {
            TAccountRecord& record = records[static_cast<std::size_t>(i)];
            record.SetKind(AccountKindCode::User);
            record.SetAlias(AliasOf(i) + ";" + AliasOf(i) + ".alias");
            record.SetNameComment("User " + std::to_string(i), "benchmark account");
            record.User().SetUsername(AliasOf(i));
            record.User().SetPassword("password-" + std::to_string(i));
            record.User().SetMailboxPath(std::string(kDomain) + "\\" + AliasOf(i) + "\\");
        }
        if (!ReplaceAccountFile(users_, records))
            std::abort();
    }

    std::string dir_;
    std::string users_;
};

// An installation that serves the bench domain, with the account cache sized
// as a Professional Memory File System of 64 MB would have it.
struct BenchInstallation {
    Installation inst{BenchStore::Get().ProgramDir()};
    BenchInstallation() {
        if (!inst.Domains().AppendDomain(kDomain))
            std::abort();
        inst.Settings().SetU8(SettingsOffset::AccountStorageType, 0);
        inst.Settings().SetI32(SettingsOffset::MemoryModeCache, 64);
        inst.Hooks().sizeAccountCache(inst);
    }
};

// The bare bytes: users.cfg read in large blocks and every record unscrambled,
// with nothing else done with them.
void BM_BaselineRawReadAndUnscramble(benchmark::State& state) {
    const std::string path = BenchStore::Get().UsersFile();
    constexpr std::size_t kBlockRecords = 256;
    std::vector<uint8_t> block(kBlockRecords * AccountRecordSize);
    for (auto _ : state) {
        const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
        if (fd < 0) {
            state.SkipWithError("cannot open users.cfg");
            return;
        }
        int64_t records = 0;
        while (true) {
            const ssize_t got = ::read(fd, block.data(), block.size());
            if (got <= 0)
                break;
            const std::size_t whole = static_cast<std::size_t>(got) / AccountRecordSize;
            for (std::size_t r = 0; r < whole; ++r) {
                uint8_t* record = block.data() + r * AccountRecordSize;
                ScrambleRecord(record, AccountRecordSize, 0);
                benchmark::DoNotOptimize(record[260]);
            }
            records += static_cast<int64_t>(whole);
        }
        ::close(fd);
        if (records != kAccounts)
            state.SkipWithError("short read");
    }
    state.SetItemsProcessed(state.iterations() * kAccounts);
    state.SetBytesProcessed(state.iterations() * kAccounts *
                            static_cast<int64_t>(AccountRecordSize));
}
BENCHMARK(BM_BaselineRawReadAndUnscramble)->Unit(benchmark::kMillisecond);

void BM_ListThroughCursor(benchmark::State& state) {
    BenchInstallation bench;
    for (auto _ : state) {
        AccountListing listing;
        if (!OpenAccounts(bench.inst, kDomain, listing)) {
            state.SkipWithError("cannot open the listing");
            return;
        }
        int64_t records = 0;
        while (listing.Next()) {
            benchmark::DoNotOptimize(listing.Cursor().Data()[260]);
            ++records;
        }
        if (records != kAccounts)
            state.SkipWithError("short listing");
    }
    state.SetItemsProcessed(state.iterations() * kAccounts);
    state.SetBytesProcessed(state.iterations() * kAccounts *
                            static_cast<int64_t>(AccountRecordSize));
}
BENCHMARK(BM_ListThroughCursor)->Unit(benchmark::kMillisecond);

// The last account by one of its aliases: without the cache through the
// address index (made once from the file, then one record read to check the
// hit), with it one cache entry (validated by the file's stamp).
void BM_FindLastAccount(benchmark::State& state) {
    BenchInstallation bench;
    const bool useCache = state.range(0) != 0;
    const std::string address = AliasOf(kAccounts - 1) + ".alias@" + kDomain;
    // The address index of a file written in the last two seconds is not
    // kept (a write within the same clock tick could go unseen): start with
    // a file as old as a server's usually is, and its index made.
    struct stat info {};
    if (::stat(BenchStore::Get().UsersFile().c_str(), &info) == 0) {
        const auto written =
            std::chrono::system_clock::time_point(std::chrono::seconds(info.st_ctim.tv_sec) +
                                                  std::chrono::nanoseconds(info.st_ctim.tv_nsec));
        std::this_thread::sleep_until(written + std::chrono::milliseconds(2100));
    }
    (void)FindAccount(bench.inst, address, false);
    for (auto _ : state) {
        auto found = FindAccount(bench.inst, address, useCache);
        if (!found || !found->has_value()) {
            state.SkipWithError("the last account was not found");
            return;
        }
        benchmark::DoNotOptimize((*found)->record.Data()[0]);
    }
}
BENCHMARK(BM_FindLastAccount)->ArgName("cache")->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);

} // namespace

BENCHMARK_MAIN();
