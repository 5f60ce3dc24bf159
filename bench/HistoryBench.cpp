// What the change journal costs the writes administrators run most, and how
// fast its history is read.
//
// The ratios to read:
//   BM_AccountSet/journal:1   / BM_AccountSet/journal:0    (target at most 1.2)
//   BM_AccountSetOneShot/journal:1 / BM_AccountSetOneShot/journal:0
//     (the same save as the first of a new process, as one kestrova-admin
//     account set makes it: the journal has no open segment yet; target
//     at most 1.2)
//   BM_SettingsSet/journal:1  / BM_SettingsSet/journal:0   (target at most 1.2)
//   BM_HistoryList/entries:100000 / BM_ReadSegments/entries:100000
//     (the listing, every entry decoded and filtered, against reading the
//     journal's files)
//   BM_HistoryPage/depth:90000 / BM_HistoryPage/depth:0
//     (a page deep in the history against the first page: about 1)

#include "store/accounts/AccountFile.h"
#include "store/accounts/AccountOperations.h"
#include "store/history/ChangeJournal.h"
#include "store/history/JournalActor.h"
#include "store/history/JournalShow.h"
#include "store/install/Installation.h"
#include "store/install/InstallationLock.h"
#include "store/settings/ServerSettings.h"
#include "store/settings/SettingsFile.h"
#include "support/FileSystem.h"

#include <benchmark/benchmark.h>
#include <chrono>
#include <cstdlib>
#include <sys/wait.h>
#include <unistd.h>
#include <filesystem>
#include <string>
#include <vector>

namespace {

using namespace kestrova;

constexpr int32_t kAccounts = 1000;

std::string TemporaryDirectory() {
    std::string pattern =
        (std::filesystem::temp_directory_path() / "kestrova-history-bench-XXXXXX").string();
    if (!::mkdtemp(pattern.data()))
        std::abort();
    return pattern + "/";
}

TAccountRecord User(const std::string& alias) {
    TAccountRecord record;
    record.SetKind(AccountKindCode::User);
    record.SetAlias(alias);
    record.User().SetUsername(alias);
    record.User().SetPassword("secret");
    return record;
}

// A fresh installation with one domain of kAccounts users.
class BenchInstallation {
public:
    BenchInstallation() : dir_(TemporaryDirectory()) {
        Installation inst(dir_);
        if (!inst.Domains().AppendDomain("d0.example") || !SaveSettingsFile(inst))
            std::abort();
        std::vector<TAccountRecord> records(static_cast<std::size_t>(kAccounts));
        for (int32_t i = 0; i < kAccounts; ++i)
            records[static_cast<std::size_t>(i)] = User("user" + std::to_string(i));
        std::filesystem::create_directories(dir_ + "config/d0.example");
        if (!ReplaceAccountFile(dir_ + "config/d0.example/users.cfg", records))
            std::abort();
    }
    ~BenchInstallation() {
        std::error_code ec;
        std::filesystem::remove_all(dir_, ec);
    }
    const std::string& Dir() const { return dir_; }

private:
    std::string dir_;
};

void BM_AccountSet(benchmark::State& state) {
    BenchInstallation bench;
    Installation inst(bench.Dir());
    // As kestrova-admin makes its command's context; the journal on or off.
    WriteContext writes = LocalWriteContext("kestrova-admin");
    writes.journal = state.range(0) != 0;
    inst.SetWrites(writes);
    if (!LoadSettingsFile(inst, true))
        std::abort();
    constexpr int32_t position = kAccounts / 2;
    TAccountRecord records[2] = {User("user500"), User("user500")};
    records[1].User().SetPassword("changed");
    const uint32_t fingerprints[2] = {RecordFingerprint(records[0].Bytes()),
                                      RecordFingerprint(records[1].Bytes())};
    int next = 1;
    for (auto _ : state) {
        if (!SaveAccount(inst, 0, records[next], position, fingerprints[1 - next]).ok())
            std::abort();
        next = 1 - next;
    }
}
BENCHMARK(BM_AccountSet)->ArgName("journal")->Arg(0)->Arg(1);

void BM_AccountSetOneShot(benchmark::State& state) {
    BenchInstallation bench;
    Installation inst(bench.Dir());
    // As kestrova-admin makes its command's context; the journal on or off.
    WriteContext writes = LocalWriteContext("kestrova-admin");
    writes.journal = state.range(0) != 0;
    inst.SetWrites(writes);
    if (!LoadSettingsFile(inst, true))
        std::abort();
    constexpr int32_t position = kAccounts / 2;
    TAccountRecord records[2] = {User("user500"), User("user500")};
    records[1].User().SetPassword("changed");
    const uint32_t fingerprints[2] = {RecordFingerprint(records[0].Bytes()),
                                      RecordFingerprint(records[1].Bytes())};
    int next = 1;
    for (auto _ : state) {
        // A child is a new process to the journal (its open segment belongs
        // to another process id); it times its one save and reports it.
        int report[2];
        if (::pipe(report) != 0)
            std::abort();
        const pid_t child = ::fork();
        if (child == 0) {
            const auto start = std::chrono::steady_clock::now();
            const bool ok =
                SaveAccount(inst, 0, records[next], position, fingerprints[1 - next]).ok();
            const double seconds =
                std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
            const double sent = ok ? seconds : -1.0;
            (void)!::write(report[1], &sent, sizeof sent);
            ::_exit(0);
        }
        ::close(report[1]);
        double seconds = -1.0;
        (void)!::read(report[0], &seconds, sizeof seconds);
        ::close(report[0]);
        int status = 0;
        ::waitpid(child, &status, 0);
        if (seconds < 0) {
            state.SkipWithError("the save failed");
            break;
        }
        state.SetIterationTime(seconds);
        next = 1 - next;
    }
}
BENCHMARK(BM_AccountSetOneShot)->ArgName("journal")->Arg(0)->Arg(1)->UseManualTime();

void BM_SettingsSet(benchmark::State& state) {
    BenchInstallation bench;
    Installation inst(bench.Dir());
    // As kestrova-admin makes its command's context; the journal on or off.
    WriteContext writes = LocalWriteContext("kestrova-admin");
    writes.journal = state.range(0) != 0;
    inst.SetWrites(writes);
    uint16_t value = 1;
    for (auto _ : state) {
        // kestrova-admin settings set: read again under the lock, change the
        // field, save.
        DirectoryLock lock;
        if (!LockInstallation(inst.Paths(), lock) || !LoadSettingsFile(inst, true))
            std::abort();
        inst.Settings().SetU16(SettingsOffset::SessTimeOut, value);
        if (!SaveSettingsFile(inst))
            std::abort();
        value = static_cast<uint16_t>(value % 600 + 1);
    }
}
BENCHMARK(BM_SettingsSet)->ArgName("journal")->Arg(0)->Arg(1);

// A journal of `count` account changes (made without a flush per entry, so
// that the set-up takes seconds).
class BenchJournal {
public:
    explicit BenchJournal(int64_t count) : dir_(TemporaryDirectory()), journal_(dir_) {
        if (!journal_.SaveRetention({0, 0}))
            std::abort();
        TAccountRecord before = User("user1");
        TAccountRecord after = User("user1");
        for (int64_t i = 0; i < count; ++i) {
            after.User().SetPassword("p" + std::to_string(i));
            JournalEntry entry;
            entry.who = i % 7 == 0 ? "alice" : "bob";
            entry.program = "kestrova-admin";
            entry.summary = "account saved";
            JournalObject object;
            object.kind = JournalKind::Account;
            object.name = "user" + std::to_string(i % 1000) + "@d0.example";
            object.file = "d0.example/users.cfg";
            object.offset = (i % 1000) * int64_t(AccountRecordSize);
            if (!object.SetBefore(
                    std::string(reinterpret_cast<const char*>(before.Data()), AccountRecordSize)) ||
                !object.SetAfter(
                    std::string(reinterpret_cast<const char*>(after.Data()), AccountRecordSize)))
                std::abort();
            entry.objects.push_back(std::move(object));
            if (!journal_.Append(std::move(entry), false))
                std::abort();
        }
    }
    ~BenchJournal() {
        std::error_code ec;
        std::filesystem::remove_all(dir_, ec);
    }
    const ChangeJournal& Journal() const { return journal_; }

private:
    std::string dir_;
    ChangeJournal journal_;
};

void BM_HistoryList(benchmark::State& state) {
    const BenchJournal bench(state.range(0));
    JournalFilter filter;
    filter.who = "alice";
    for (auto _ : state) {
        // What history list does: newest first, filtered, one line each.
        int64_t shown = 0;
        std::string line;
        if (!bench.Journal().Read(
                filter, JournalOrder::NewestFirst, [&](const JournalEntry& entry) {
                    line = std::to_string(entry.id) + "  " + JournalTimeText(entry.time) + "  " +
                           entry.who + "  " + entry.summary + ": " + entry.objects[0].Label();
                    ++shown;
                    return true;
                }))
            std::abort();
        benchmark::DoNotOptimize(shown);
        benchmark::DoNotOptimize(line);
    }
}
BENCHMARK(BM_HistoryList)->ArgName("entries")->Arg(100000)->Unit(benchmark::kMillisecond);

// One page of 50 entries, as the History window and the remote listing ask
// for them, at the top of a 100 000 entry history and 90 000 entries deep.
void BM_HistoryPage(benchmark::State& state) {
    const BenchJournal bench(100000);
    const auto last = bench.Journal().LastId();
    if (!last)
        std::abort();
    JournalFilter filter;
    if (state.range(0) != 0)
        filter.beforeId = *last + 1 - static_cast<uint64_t>(state.range(0));
    for (auto _ : state) {
        std::size_t shown = 0;
        if (!bench.Journal().Read(filter, JournalOrder::NewestFirst, [&](const JournalEntry&) {
                return ++shown < 51; // one past the page says whether another follows
            }))
            std::abort();
        benchmark::DoNotOptimize(shown);
    }
}
BENCHMARK(BM_HistoryPage)->ArgName("depth")->Arg(0)->Arg(90000)->Unit(benchmark::kMillisecond);

void BM_ReadSegments(benchmark::State& state) {
    const BenchJournal bench(state.range(0));
    for (auto _ : state) {
        std::size_t bytes = 0;
        for (const auto& item : std::filesystem::directory_iterator(bench.Journal().Directory())) {
            if (item.path().extension() != ".seg")
                continue;
            const auto data = ReadFileBytes(item.path().string(), std::size_t(1) << 30);
            bytes += data ? data->size() : 0;
        }
        benchmark::DoNotOptimize(bytes);
    }
}
BENCHMARK(BM_ReadSegments)->ArgName("entries")->Arg(100000)->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
