// `kestrova-admin account set DOMAIN --where ...` over a domain of 20 000
// users, against the same tool changing one account at a time and against
// the least a rewrite of that users.cfg costs. The figures to read are the
// accounts per second (items_per_second) of
//
//   BM_CliBulkSet        every user of the domain changed in one run;
//   BM_CliSetOneByOne    `account set ADDRESS` of single accounts near the
//                        end of the same domain, one process each (the way a
//                        script did a bulk edit before);
//
// (with cpu_accounts_per_s, the same per CPU second of the tool's processes),
// and the time of BM_CliBulkSet over BM_BaselineRewrite (the file read whole,
// a byte changed in every record, written beside it, flushed and renamed
// over, in this process): what the checks, the journal and the process add
// to the bare rewrite.

#include "store/accounts/AccountOperations.h"
#include "store/install/Installation.h"
#include "store/settings/SettingsFile.h"

#include <benchmark/benchmark.h>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <spawn.h>
#include <string>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

extern char** environ;

namespace {

using namespace kestrova;

constexpr int kUsers = 20000;

// The CPU time (user and system) the children of this process have used.
double ChildrenCpuSeconds() {
    struct rusage usage {};
    ::getrusage(RUSAGE_CHILDREN, &usage);
    return double(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
           double(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

int Run(std::vector<std::string> args) {
    args.insert(args.begin(), KESTROVA_ADMIN_EXE);
    std::vector<char*> argv;
    for (auto& a : args)
        argv.push_back(a.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    pid_t pid = 0;
    int status = -1;
    if (posix_spawn(&pid, KESTROVA_ADMIN_EXE, &actions, nullptr, argv.data(), environ) == 0)
        ::waitpid(pid, &status, 0);
    posix_spawn_file_actions_destroy(&actions);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// A demo installation with the domain bulk.test of kUsers users, made once.
struct Domain {
    std::string dir;
    std::string install;
    Domain() {
        std::string pattern =
            (std::filesystem::temp_directory_path() / "kestrova-bulk-bench-XXXXXX").string();
        if (!::mkdtemp(pattern.data()))
            std::abort();
        dir = pattern + "/";
        install = dir + "install";
        if (Run({"demo", "create", install}) != 0 ||
            Run({"--install", install, "domain", "add", "bulk.test", "AdminForward=a@bulk.test"}) !=
                0)
            std::abort();
        Installation installation(install);
        if (!LoadSettingsFile(installation, true))
            std::abort();
        const auto index = installation.Domains().IndexOf("bulk.test");
        if (!index)
            std::abort();
        std::vector<TAccountRecord> records(kUsers);
        for (int i = 0; i < kUsers; ++i) {
            TAccountRecord& record = records[static_cast<std::size_t>(i)];
            record.SetKindOf(AccountKind::User);
            record.SetAlias("user" + std::to_string(i));
            record.User().SetUsername("user" + std::to_string(i));
            record.User().SetPassword("pw" + std::to_string(i));
        }
        if (!AppendAccounts(installation, *index, records))
            std::abort();
    }
    ~Domain() {
        std::error_code ec;
        std::filesystem::remove_all(dir, ec);
    }
    std::string Users() const { return install + "/config/bulk.test/users.cfg"; }
};

Domain& TheDomain() {
    static Domain domain;
    return domain;
}

void BM_CliBulkSet(benchmark::State& state) {
    Domain& domain = TheDomain();
    int round = 0;
    const double cpuBefore = ChildrenCpuSeconds();
    for (auto _ : state) {
        // Another value each round, so every account changes every time.
        if (Run({"--install", domain.install, "account", "set", "bulk.test", "--where",
                 "Kind=user", "MailboxLimit=" + std::to_string(1000 + round++)}) != 0)
            std::abort();
    }
    state.SetItemsProcessed(state.iterations() * kUsers);
    // The tool's own CPU time (the timed figure is wall time, which a loaded
    // machine stretches): accounts per CPU second of the child processes.
    const double cpu = ChildrenCpuSeconds() - cpuBefore;
    if (cpu > 0)
        state.counters["cpu_accounts_per_s"] = double(state.iterations()) * kUsers / cpu;
}
BENCHMARK(BM_CliBulkSet)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();

void BM_CliSetOneByOne(benchmark::State& state) {
    Domain& domain = TheDomain();
    constexpr int kAccounts = 20;
    int round = 0;
    for (auto _ : state) {
        for (int i = 0; i < kAccounts; ++i) {
            if (Run({"--install", domain.install, "account", "set",
                     "user" + std::to_string(kUsers - 1 - i) + "@bulk.test",
                     "MailboxLimit=" + std::to_string(5000 + round)}) != 0)
                std::abort();
        }
        ++round;
    }
    state.SetItemsProcessed(state.iterations() * kAccounts);
}
BENCHMARK(BM_CliSetOneByOne)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();

void BM_BaselineRewrite(benchmark::State& state) {
    Domain& domain = TheDomain();
    const std::string path = domain.Users();
    const std::string temp = path + ".bench";
    std::vector<char> bytes;
    for (auto _ : state) {
        std::FILE* in = std::fopen(path.c_str(), "rb");
        if (!in)
            std::abort();
        bytes.resize(static_cast<std::size_t>(std::filesystem::file_size(path)));
        if (std::fread(bytes.data(), 1, bytes.size(), in) != bytes.size())
            std::abort();
        std::fclose(in);
        for (std::size_t r = 0; r + 2848 <= bytes.size(); r += 2848)
            bytes[r + 100] = static_cast<char>(bytes[r + 100] ^ 1);
        const int out = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        if (out < 0 || ::write(out, bytes.data(), bytes.size()) != static_cast<ssize_t>(bytes.size()) ||
            ::fsync(out) != 0 || ::close(out) != 0 || ::rename(temp.c_str(), path.c_str()) != 0)
            std::abort();
        const int parent = ::open(std::filesystem::path(path).parent_path().c_str(), O_RDONLY);
        (void)::fsync(parent);
        ::close(parent);
        // Back to the records the tool wrote (not timed).
        state.PauseTiming();
        for (std::size_t r = 0; r + 2848 <= bytes.size(); r += 2848)
            bytes[r + 100] = static_cast<char>(bytes[r + 100] ^ 1);
        std::ofstream(path, std::ios::binary | std::ios::trunc)
            .write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
        state.ResumeTiming();
    }
    state.SetItemsProcessed(state.iterations() * kUsers);
}
BENCHMARK(BM_BaselineRewrite)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();

} // namespace

BENCHMARK_MAIN();
