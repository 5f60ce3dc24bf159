// `kestrova-admin account list DOMAIN` of a domain of 100 000 accounts on
// files (285 MB) against the smallest C program that prints the same bytes
// from the same users.cfg (AccountListBaseline.c), run alternately in one
// run. Before timing, both outputs are compared byte for byte.
//
// The figures to read: the counters of BM_AdminListVsCLoop, cpu_ratio (the
// CPU time, user and system, of the listing over the C loop's, medians of
// the alternated runs; target at most 2) and wall_ratio. Each program writes
// into a pipe that the bench drains, as a shell pipeline would.
//
// KESTROVA_BENCH_ACCOUNTS sets another number of accounts; KESTROVA_BENCH_KEEP
// a directory where the installation is made and left.

#include "ChildRun.h"
#include "store/accounts/AccountFile.h"
#include "store/install/Installation.h"
#include "store/settings/SettingsFile.h"

#include <benchmark/benchmark.h>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

namespace {

using namespace kestrova;
using bench::ChildRun;
using bench::PairedRuns;
using bench::RunChild;

constexpr const char* kDomain = "bench.example";

int32_t AccountCount() {
    if (const char* n = std::getenv("KESTROVA_BENCH_ACCOUNTS"); n && std::atoi(n) > 0)
        return std::atoi(n);
    return 100000;
}

// One installation for the whole run. Every tenth account is of another kind,
// and some names carry Latin-1 letters, so the listing's kind names and text
// conversion are exercised.
class BenchInstallation {
public:
    static BenchInstallation& Get() {
        static BenchInstallation installation;
        return installation;
    }
    ~BenchInstallation() {
        if (keep_)
            return;
        std::error_code ec;
        std::filesystem::remove_all(dir_, ec);
    }
    const std::string& ProgramDir() const { return dir_; }
    const std::string& UsersFile() const { return users_; }

private:
    BenchInstallation() {
        // KESTROVA_BENCH_KEEP=DIR makes the installation there and leaves it,
        // for profiling the two programs by hand afterwards.
        if (const char* keep = std::getenv("KESTROVA_BENCH_KEEP"); keep && *keep) {
            keep_ = true;
            dir_ = std::string(keep) + "/";
        } else {
            std::string pattern =
                (std::filesystem::temp_directory_path() / "kestrova-list-bench-XXXXXX").string();
            if (!::mkdtemp(pattern.data()))
                std::abort();
            dir_ = pattern + "/";
        }
        std::filesystem::create_directories(dir_ + "config/" + kDomain);
        users_ = dir_ + "config/" + kDomain + "/users.cfg";
        const int32_t accounts = AccountCount();
        std::vector<TAccountRecord> records(static_cast<std::size_t>(accounts));
        for (int32_t i = 0; i < accounts; ++i) {
            TAccountRecord& record = records[static_cast<std::size_t>(i)];
            const std::string alias = "user" + std::to_string(i);
            record.SetKind(static_cast<uint8_t>(i % 10 == 9 ? (i / 10) % 6 : 0));
            if (i % 20 == 19)
                record.MailingList().SetListServerFlag(1);
            record.SetAlias(alias + ";" + alias + ".alias");
            record.SetNameComment((i % 7 == 0 ? "J\xF6rg " : "User ") + std::to_string(i),
                                  "a comment");
            record.User().SetUsername(alias);
            record.User().SetPassword("password-" + std::to_string(i));
            record.User().SetMailboxPath(std::string(kDomain) + "\\" + alias + "\\");
        }
        if (!ReplaceAccountFile(users_, records))
            std::abort();
        Installation installation(dir_);
        LoadSettingsBytes(installation, ScrambledSettingsBytes(installation));
        installation.Settings().SetHostName("mail.bench.example");
        if (!installation.Domains().AppendDomain(kDomain) || !SaveSettingsFile(installation))
            std::abort();
    }

    std::string dir_;
    std::string users_;
    bool keep_ = false;
};

std::vector<std::string> AdminArgs() {
    return {KESTROVA_ADMIN_EXE, "--install", BenchInstallation::Get().ProgramDir(),
            "account",          "list",      kDomain};
}
std::vector<std::string> BaselineArgs() {
    return {KESTROVA_LIST_BASELINE_EXE, BenchInstallation::Get().UsersFile()};
}

void BM_AdminListVsCLoop(benchmark::State& state) {
    const ChildRun admin = RunChild(AdminArgs(), true);
    const ChildRun baseline = RunChild(BaselineArgs(), true);
    if (!admin.ok || !baseline.ok) {
        state.SkipWithError("a listing failed");
        return;
    }
    if (admin.output != baseline.output) {
        state.SkipWithError("the C loop and kestrova-admin print different bytes");
        return;
    }
    PairedRuns runs;
    for (auto _ : state) {
        const ChildRun a = RunChild(AdminArgs(), false);
        const ChildRun b = RunChild(BaselineArgs(), false);
        if (!a.ok || !b.ok) {
            state.SkipWithError("a listing failed");
            return;
        }
        runs.Add(a, b);
        state.SetIterationTime(a.wallSeconds);
    }
    runs.Report(state, "admin", "c_loop");
    state.counters["output_MB"] = static_cast<double>(admin.output.size()) / 1e6;
}
BENCHMARK(BM_AdminListVsCLoop)->UseManualTime()->Iterations(9)->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
