// `diff` of two installations whose domain holds KESTROVA_BENCH_ACCOUNTS
// accounts each (100 000 unless the variable says otherwise), against reading
// both in the same run:
//
//   BM_BaselineReadBoth        both installations' accounts streamed through
//                              the store's reader (AccountFileReader), and
//                              their settings and domain files read
//   BM_DiffSame                DiffStates of two copies with the same bytes
//   BM_DiffChanged             DiffStates when the second installation holds
//                              the accounts in reverse order, 1% of them with a
//                              changed field, 100 removed and 100 added: every
//                              account is matched by address
//
// The ratio to read is each BM_Diff over BM_BaselineReadBoth (target: at most
// 2). `changes` says how many change lines the comparison found.

#include "store/accounts/AccountFile.h"
#include "store/accounts/AccountRecord.h"
#include "store/domains/DomainTable.h"
#include "store/history/StateDiff.h"
#include "store/settings/ServerSettings.h"
#include "support/FileSystem.h"

#include <benchmark/benchmark.h>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace {

using namespace kestrova;
namespace fs = std::filesystem;

constexpr const char* kDomain = "bench.example";

int32_t AccountCount() {
    const char* value = std::getenv("KESTROVA_BENCH_ACCOUNTS");
    const int parsed = value ? std::atoi(value) : 0;
    return parsed > 0 ? parsed : 100000;
}

TAccountRecord Account(int32_t i, int32_t limit) {
    TAccountRecord record;
    record.SetKind(AccountKindCode::User);
    record.SetAlias("user" + std::to_string(i));
    record.User().SetUsername("user" + std::to_string(i));
    record.User().SetPassword("secret" + std::to_string(i));
    record.User().SetMailboxLimit(limit);
    return record;
}

void WriteFile(const std::string& path, const std::string& bytes) {
    fs::create_directories(fs::path(path).parent_path());
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

std::string Scrambled(TAccountRecord record) {
    ScrambleRecord(record.Data(), AccountRecordSize, 0);
    return std::string(reinterpret_cast<const char*>(record.Data()), AccountRecordSize);
}

// A configuration directory: settings.cfg, domains.cfg with one domain, and
// the domain's users.cfg. `changed`: reversed order, 1% changed, the first
// 100 removed and 100 new ones added.
void MakeConfig(const std::string& dir, bool changed) {
    const int32_t n = AccountCount();
    TServerSettings settings;
    settings.SetValue(SettingsNumber::DomainCount, 1);
    settings.SetValue(SettingsNumber::DomainTableFormat, 1);
    std::string settingsBytes(reinterpret_cast<const char*>(settings.Data()), ServerSettingsSize);
    ScrambleRecord(reinterpret_cast<uint8_t*>(settingsBytes.data()), ServerSettingsSize, 0);
    WriteFile(dir + "settings.cfg", settingsBytes);
    TDomainRecord entry;
    entry.SetName(kDomain);
    WriteFile(dir + "domains.cfg",
              std::string(reinterpret_cast<const char*>(entry.Data()), DomainRecordSize));
    std::string users;
    users.reserve(static_cast<std::size_t>(n + 100) * AccountRecordSize);
    if (!changed) {
        for (int32_t i = 0; i < n; ++i)
            users += Scrambled(Account(i, 51200));
    } else {
        for (int32_t i = n - 1; i >= 100; --i)
            users += Scrambled(Account(i, i % 100 == 0 ? 102400 : 51200));
        for (int32_t i = n; i < n + 100; ++i)
            users += Scrambled(Account(i, 51200));
    }
    WriteFile(dir + kDomain + "/users.cfg", users);
}

struct Installations {
    std::string root;
    Installations() {
        std::string pattern = (fs::temp_directory_path() / "kestrova-diff-bench-XXXXXX").string();
        if (!::mkdtemp(pattern.data()))
            std::abort();
        root = pattern + "/";
        MakeConfig(root + "a/", false);
        MakeConfig(root + "same/", false);
        MakeConfig(root + "changed/", true);
    }
    ~Installations() {
        std::error_code ec;
        fs::remove_all(root, ec);
    }
};

Installations& Shared() {
    static Installations installations;
    return installations;
}

void BM_BaselineReadBoth(benchmark::State& state) {
    const Installations& inst = Shared();
    int64_t records = 0;
    for (auto _ : state) {
        for (const char* which : {"a/", "changed/"}) {
            const std::string dir = inst.root + which;
            benchmark::DoNotOptimize(ReadFileBytes(dir + "settings.cfg", ServerSettingsSize));
            benchmark::DoNotOptimize(ReadFileBytes(dir + "domains.cfg", 1 << 20));
            AccountFileReader reader;
            if (!reader.Open(dir + kDomain + "/users.cfg"))
                state.SkipWithError("cannot open users.cfg");
            TAccountRecord record;
            while (reader.Next(record)) {
                benchmark::DoNotOptimize(record.Data());
                ++records;
            }
        }
    }
    state.counters["records"] =
        static_cast<double>(records) / static_cast<double>(state.iterations());
}

void DiffAgainst(benchmark::State& state, const char* other) {
    const Installations& inst = Shared();
    std::size_t changes = 0;
    for (auto _ : state) {
        ConfigState a;
        ConfigState b;
        if (!ConfigState::FromConfigDirectory(inst.root + "a/", a) ||
            !ConfigState::FromConfigDirectory(inst.root + other, b))
            state.SkipWithError("cannot read the installations");
        StateDiffResult result;
        if (!DiffStates(a, b, "a", "b", result))
            state.SkipWithError("the comparison failed");
        changes = result.changes.size();
    }
    state.counters["changes"] = static_cast<double>(changes);
}

void BM_DiffSame(benchmark::State& state) {
    DiffAgainst(state, "same/");
}
void BM_DiffChanged(benchmark::State& state) {
    DiffAgainst(state, "changed/");
}

BENCHMARK(BM_BaselineReadBoth)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_DiffSame)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_DiffChanged)->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
