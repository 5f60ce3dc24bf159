// `kestrova-admin account import` of 10 000 rows against saving the same
// 10 000 records one by one through the store in this process. The ratio to
// read is BM_CliImport / BM_BaselineSaveAccounts: what the tool adds (a
// process, CSV parsing, the checks of every row) to the bare appends.
//
// BM_CliImportNextToLargeDomain imports the same rows into an installation
// that also holds a domain of 100 000 users, whose mailbox names are those of
// the rows with other passwords, so every row's mailbox/password check finds
// candidates and must compare them. Its ratio to BM_CliImport is what that
// domain costs the import.

#include "store/accounts/AccountOperations.h"
#include "store/domains/DomainOperations.h"
#include "store/install/Installation.h"
#include "store/settings/SettingsFile.h"

#include <benchmark/benchmark.h>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <spawn.h>
#include <string>
#include <sys/wait.h>
#include <vector>

// The process environment, handed to each spawned tool so that it runs with the same variables as
// the benchmark.
extern char** environ;

namespace {

using namespace kestrova;

constexpr int kRows = 10000;
constexpr int kLargeDomainUsers = 100000;

// Runs the admin executable with the given arguments and waits for it; when the child exits
// normally its exit code is returned, and -1 when it ended another way.
int Run(std::vector<std::string> args) {
    args.insert(args.begin(), KESTROVA_ADMIN_EXE);
    std::vector<char*> argv;
    for (auto& a : args)
        argv.push_back(a.data());
    // posix_spawn needs a null-terminated argv; the pointers point into args, which stays alive
    // until the call returns.
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // The child's standard output goes to /dev/null, so the tool's messages don't mix with the
    // benchmark report.
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", 0, 0);
    pid_t pid = 0;
    int status = -1;
    if (posix_spawn(&pid, KESTROVA_ADMIN_EXE, &actions, nullptr, argv.data(), environ) == 0)
        ::waitpid(pid, &status, 0);
    posix_spawn_file_actions_destroy(&actions);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// A unique temporary directory for one benchmark, removed with everything in it when the benchmark
// returns; dir ends in "/" so that names can be appended directly.
struct Scratch {
    std::string dir;
    Scratch() {
        std::string pattern =
            (std::filesystem::temp_directory_path() / "kestrova-import-bench-XXXXXX").string();
        // mkdtemp rewrites the XXXXXX in place, so it needs the string's own buffer; any failure
        // aborts the run.
        if (!::mkdtemp(pattern.data()))
            std::abort();
        dir = pattern + "/";
    }
    ~Scratch() {
        std::error_code ec;
        // The error_code overload keeps a failed removal from throwing out of the destructor.
        std::filesystem::remove_all(dir, ec);
    }
};

// A fresh installation with an empty domain "import.test".
std::string FreshInstallation(const Scratch& scratch, int n) {
    // n keeps the installations of one Scratch apart, for example install0 and install1; a nonzero
    // exit from either tool run aborts.
    const std::string install = scratch.dir + "install" + std::to_string(n);
    if (Run({"demo", "create", install}) != 0 ||
        Run({"--install", install, "domain", "add", "import.test", "AdminForward=a@import.test"}) !=
            0)
        std::abort();
    return install;
}

std::string WriteRows(const Scratch& scratch) {
    const std::string csv = scratch.dir + "rows.csv";
    std::ofstream out(csv, std::ios::binary);
    // Rows end in CRLF; row 7, for example, reads "user,user7,pw7,User number 7".
    out << "Kind,Alias,Password,NameComment\r\n";
    for (int i = 0; i < kRows; ++i)
        out << "user,user" << i << ",pw" << i << ",User number " << i << "\r\n";
    return csv;
}

void BM_CliImport(benchmark::State& state) {
    Scratch scratch;
    const std::string csv = WriteRows(scratch);
    int n = 0;
    for (auto _ : state) {
        // Building the installation is left out of the timing, so each measured import starts from
        // an empty domain.
        state.PauseTiming();
        const std::string install = FreshInstallation(scratch, n++);
        state.ResumeTiming();
        if (Run({"--install", install, "account", "import", "import.test", csv}) != 0)
            std::abort();
    }
    // Each iteration imports kRows rows, so 3 iterations report 30 000 items.
    state.SetItemsProcessed(state.iterations() * kRows);
}
// Real time is needed because the work happens in a child process, whose CPU time this process
// does not count.
BENCHMARK(BM_CliImport)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();

void BM_CliImportNextToLargeDomain(benchmark::State& state) {
    Scratch scratch;
    const std::string csv = WriteRows(scratch);
    // This setup runs once, before the timed loop; the large domain stays in place across all
    // iterations.
    const std::string install = FreshInstallation(scratch, 0);
    if (Run({"--install", install, "domain", "add", "large.test", "AdminForward=a@large.test"}) !=
        0)
        std::abort();
    {
        Installation installation(install);
        if (!LoadSettingsFile(installation, true))
            std::abort();
        const auto index = installation.Domains().IndexOf("large.test");
        if (!index)
            std::abort();
        // Record i has alias "large"+i, username "user"+i (the same name as CSV row i) and
        // password "other"+i instead of "pw"+i; the records are built in memory and appended in a
        // single call.
        std::vector<TAccountRecord> records(kLargeDomainUsers);
        for (int i = 0; i < kLargeDomainUsers; ++i) {
            TAccountRecord& record = records[static_cast<std::size_t>(i)];
            record.SetKindOf(AccountKind::User);
            record.SetAlias("large" + std::to_string(i));
            record.User().SetUsername("user" + std::to_string(i));
            record.User().SetPassword("other" + std::to_string(i));
        }
        if (!AppendAccounts(installation, *index, records))
            std::abort();
    }
    const std::string target = install + "/config/import.test/users.cfg";
    for (auto _ : state) {
        state.PauseTiming();
        // The same empty domain for every run.
        std::error_code ec;
        // Deleting import.test's users.cfg resets that domain between runs; the error_code form
        // tolerates the file being absent.
        std::filesystem::remove(target, ec);
        state.ResumeTiming();
        if (Run({"--install", install, "account", "import", "import.test", csv}) != 0)
            std::abort();
    }
    state.SetItemsProcessed(state.iterations() * kRows);
}
BENCHMARK(BM_CliImportNextToLargeDomain)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(3)
    ->UseRealTime();

void BM_BaselineSaveAccounts(benchmark::State& state) {
    Scratch scratch;
    int n = 0;
    for (auto _ : state) {
        // Creating the installation and loading its settings are not timed; only the kRows saves
        // are measured.
        state.PauseTiming();
        const std::string install = FreshInstallation(scratch, n++);
        Installation installation(install);
        if (!LoadSettingsFile(installation, true))
            std::abort();
        const auto index = installation.Domains().IndexOf("import.test");
        if (!index)
            std::abort();
        state.ResumeTiming();
        // The records match the CSV rows' aliases, usernames and passwords, so both benchmarks
        // store the same accounts; each save is a separate SaveAccount call, and the first failure
        // aborts.
        for (int i = 0; i < kRows; ++i) {
            TAccountRecord record;
            record.SetKindOf(AccountKind::User);
            record.SetAlias("user" + std::to_string(i));
            record.User().SetUsername("user" + std::to_string(i));
            record.User().SetPassword("pw" + std::to_string(i));
            if (!SaveAccount(installation, *index, record, -1))
                std::abort();
        }
    }
    state.SetItemsProcessed(state.iterations() * kRows);
}
BENCHMARK(BM_BaselineSaveAccounts)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();

} // namespace

BENCHMARK_MAIN();
