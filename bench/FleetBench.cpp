// The overview of many servers across a wide-area link: N kestrova-controld
// processes on loopback, each on its own demo installation and each behind
// its own DelayProxy (50 ms round trips unless KESTROVA_FLEET_RTT_MS says
// otherwise; KESTROVA_FLEET_SERVERS servers, 50 by default). Each case
// reports, from the same run:
//
//   BM_OverviewOneServer   one look at one server (connect, log-in, the
//                          states, counters and figures, the newest history
//                          entry); round_trips is its time over the RTT
//   BM_OverviewAllServers  one look at all N at once; over_one is its time
//                          over the one-server look measured in the same
//                          iteration, wall_ms its time
//
// The target: all N in at most 1.5 s of wall time and at most twice the time
// of one. Every report is checked (each server reached), so a failing look is
// an error rather than a fast figure. KESTROVA_FLEET_SMOKE=1 shrinks the run
// for CI: 5 servers at 2 ms round trips.

#include "DelayProxy.h"
#include "RemoteTestSupport.h"
#include "fleet/HealthProbe.h"

#include <benchmark/benchmark.h>
#include <chrono>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <memory>
#include <spawn.h>
#include <string>
#include <sys/wait.h>
#include <vector>

namespace {

using namespace kestrova;
using Clock = std::chrono::steady_clock;

bool Smoke() {
    const char* value = std::getenv("KESTROVA_FLEET_SMOKE");
    return value && *value && std::string(value) != "0";
}

int ServerCount() {
    const char* value = std::getenv("KESTROVA_FLEET_SERVERS");
    const int count = value ? std::atoi(value) : 0;
    return count > 0 ? count : (Smoke() ? 5 : 50);
}

std::chrono::microseconds OneWayDelay() {
    const char* value = std::getenv("KESTROVA_FLEET_RTT_MS");
    double rttMs = value ? std::atof(value) : 0;
    if (rttMs <= 0)
        rttMs = Smoke() ? 2 : 50;
    return std::chrono::microseconds(static_cast<int64_t>(rttMs * 500));
}

bool RunQuietly(const std::vector<std::string>& args) {
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    std::vector<std::string> copy = args;
    std::vector<char*> argv;
    for (std::string& arg : copy)
        argv.push_back(arg.data());
    argv.push_back(nullptr);
    pid_t pid = -1;
    const int rc = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    int status = 0;
    while (rc == 0 && ::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    return rc == 0 && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

class Fleet {
public:
    static Fleet& Get() {
        static Fleet fleet;
        return fleet;
    }
    ~Fleet() {
        proxies_.clear();
        daemons_.clear();
        std::error_code ec;
        std::filesystem::remove_all(dir_, ec);
    }
    bool Ready() const { return ready_; }
    const std::vector<fleet::ServerEntry>& Entries() const { return entries_; }
    double RoundTripSeconds() const { return 2e-6 * static_cast<double>(OneWayDelay().count()); }
    fleet::ProbeOptions Options() const {
        fleet::ProbeOptions options;
        options.programDir = dir_;
        options.timeoutMs = 10000;
        options.password = [](const fleet::ServerEntry&) {
            return std::string(test::kDemoAdminPassword);
        };
        return options;
    }

private:
    Fleet() {
        std::string pattern =
            (std::filesystem::temp_directory_path() / "kestrova-fleet-XXXXXX").string();
        if (!::mkdtemp(pattern.data()))
            return;
        dir_ = pattern + "/";
        for (int i = 0; i < ServerCount(); ++i) {
            const std::string server = dir_ + "s" + std::to_string(i) + "/";
            if (!RunQuietly({KESTROVA_ADMIN_EXE, "demo", "create", server}))
                return;
            daemons_.push_back(std::make_unique<test::ControldProcess>());
            proxies_.push_back(std::make_unique<bench::DelayProxy>());
            if (!daemons_.back()->Start(server) ||
                !proxies_.back()->Start(daemons_.back()->Port(), OneWayDelay()))
                return;
            entries_.push_back({"s" + std::to_string(i), "127.0.0.1", proxies_.back()->Port(),
                                test::kDemoAdmin, "", ""});
        }
        ready_ = true;
    }

    bool ready_ = false;
    std::string dir_;
    std::vector<std::unique_ptr<test::ControldProcess>> daemons_;
    std::vector<std::unique_ptr<bench::DelayProxy>> proxies_;
    std::vector<fleet::ServerEntry> entries_;
};

// Seconds of one look at `servers`; negative when a server was not reached.
double Look(const std::vector<fleet::ServerEntry>& servers) {
    const auto start = Clock::now();
    const std::vector<fleet::HealthReport> reports =
        fleet::ProbeServers(servers, Fleet::Get().Options());
    const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    for (const fleet::HealthReport& report : reports)
        if (report.reach != fleet::Reach::Reached || !report.healthKnown)
            return -1;
    return seconds;
}

void BM_OverviewOneServer(benchmark::State& state) {
    Fleet& fleet = Fleet::Get();
    if (!fleet.Ready()) {
        state.SkipWithError("the installations or kestrova-controld did not come up");
        return;
    }
    double total = 0;
    for (auto _ : state) {
        const double seconds = Look({fleet.Entries().front()});
        if (seconds < 0) {
            state.SkipWithError("the server was not reached");
            return;
        }
        total += seconds;
    }
    state.counters["round_trips"] =
        total / static_cast<double>(state.iterations()) / fleet.RoundTripSeconds();
    state.counters["rtt_ms"] = fleet.RoundTripSeconds() * 1000;
}
BENCHMARK(BM_OverviewOneServer)->Iterations(3)->UseRealTime()->Unit(benchmark::kMillisecond);

void BM_OverviewAllServers(benchmark::State& state) {
    Fleet& fleet = Fleet::Get();
    if (!fleet.Ready()) {
        state.SkipWithError("the installations or kestrova-controld did not come up");
        return;
    }
    double all = 0;
    double one = 0;
    for (auto _ : state) {
        state.PauseTiming();
        const double single = Look({fleet.Entries().front()});
        state.ResumeTiming();
        const double seconds = Look(fleet.Entries());
        if (seconds < 0 || single < 0) {
            state.SkipWithError("a server was not reached");
            return;
        }
        all += seconds;
        one += single;
    }
    state.counters["servers"] = static_cast<double>(fleet.Entries().size());
    state.counters["wall_ms"] = all / static_cast<double>(state.iterations()) * 1000;
    state.counters["over_one"] = all / one;
    state.counters["rtt_ms"] = fleet.RoundTripSeconds() * 1000;
}
BENCHMARK(BM_OverviewAllServers)->Iterations(3)->UseRealTime()->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
