// The A–Z order of a domain of 100 000 accounts: building it (one read of the
// alias fields and a sort) against the bare read of the same fields in the
// same run, a page of a kept order, and the memory a kept order takes.
//
// The ratios to read: BM_BuildAliasOrder / BM_BaselineAliasFieldScan (what
// the sort and the copies add to the read the listing does anyway), and
// BM_PageOfKeptOrder against either (a page turn once the order is kept).
// BM_BuildAliasOrder reports heap_bytes_per_account: the order's memory.

#include "store/accounts/AccountFields.h"
#include "store/accounts/AccountFile.h"
#include "store/accounts/AliasOrderIndex.h"

#include <benchmark/benchmark.h>
#include <cstdlib>
#include <filesystem>
#include <malloc.h>
#include <random>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

using namespace kestrova;

constexpr int32_t kAccounts = 100000;

// users.cfg of kAccounts users whose aliases come in no particular order.
class BenchFile {
public:
    static BenchFile& Get() {
        static BenchFile file;
        return file;
    }
    ~BenchFile() {
        std::error_code ec;
        std::filesystem::remove_all(dir_, ec);
    }
    const std::string& Path() const { return path_; }

private:
    BenchFile() {
        std::string pattern =
            (std::filesystem::temp_directory_path() / "kestrova-alias-order-bench-XXXXXX").string();
        if (!::mkdtemp(pattern.data()))
            std::abort();
        dir_ = pattern;
        path_ = dir_ + "/users.cfg";
        std::mt19937 random(7);
        std::vector<TAccountRecord> records(static_cast<std::size_t>(kAccounts));
        for (int32_t i = 0; i < kAccounts; ++i) {
            TAccountRecord& record = records[static_cast<std::size_t>(i)];
            record.SetKind(AccountKindCode::User);
            const std::string alias = "user" + std::to_string(random() % 1000000) + "." +
                                      std::to_string(i);
            record.SetAlias(alias);
            record.User().SetUsername(alias);
            record.User().SetPassword("password");
        }
        if (!ReplaceAccountFile(path_, records).ok())
            std::abort();
    }
    std::string dir_;
    std::string path_;
};

// The read the order is built from, and nothing else: every alias field.
void BM_BaselineAliasFieldScan(benchmark::State& state) {
    const std::string& path = BenchFile::Get().Path();
    namespace C = AccountFieldDef::Common;
    const RecordFileReader::ByteRange aliasField[] = {{C::Alias.offset, C::Alias.capacity + 1}};
    TAccountRecord record;
    for (auto _ : state) {
        AccountFileReader reader;
        if (!reader.Open(path)) {
            state.SkipWithError("cannot open users.cfg");
            return;
        }
        int64_t records = 0;
        while (reader.ReadNextFields(record.Bytes(), aliasField)) {
            std::string alias = record.Alias();
            benchmark::DoNotOptimize(alias);
            ++records;
        }
        if (records != kAccounts)
            state.SkipWithError("short read");
    }
    state.SetItemsProcessed(state.iterations() * kAccounts);
}
BENCHMARK(BM_BaselineAliasFieldScan)->Unit(benchmark::kMillisecond);

void BM_BuildAliasOrder(benchmark::State& state) {
    const std::string& path = BenchFile::Get().Path();
    SetAliasOrderQuietNs(0);
    double heapBytes = 0;
    for (auto _ : state) {
        ForgetAliasOrder(path);
        const std::size_t before = ::mallinfo2().uordblks;
        const auto page = AliasOrderSlice(path, 0, 1000);
        if (!page || page->total != kAccounts) {
            state.SkipWithError("no order");
            return;
        }
        // The kept order, without the page handed out.
        const std::size_t pageBytes =
            page->entries.capacity() * sizeof(AliasOrderEntry) + page->entries.size() * 32;
        heapBytes = static_cast<double>(::mallinfo2().uordblks - before) -
                    static_cast<double>(pageBytes);
    }
    state.counters["heap_bytes_per_account"] = heapBytes / kAccounts;
    state.SetItemsProcessed(state.iterations() * kAccounts);
}
BENCHMARK(BM_BuildAliasOrder)->Unit(benchmark::kMillisecond);

void BM_PageOfKeptOrder(benchmark::State& state) {
    const std::string& path = BenchFile::Get().Path();
    SetAliasOrderQuietNs(0);
    if (!AliasOrderSlice(path, 0, 1)) {
        state.SkipWithError("no order");
        return;
    }
    int32_t first = 0;
    for (auto _ : state) {
        auto page = AliasOrderSlice(path, first, 1000);
        benchmark::DoNotOptimize(page);
        first = (first + 1000) % kAccounts;
    }
}
BENCHMARK(BM_PageOfKeptOrder)->Unit(benchmark::kMicrosecond);

} // namespace

BENCHMARK_MAIN();
