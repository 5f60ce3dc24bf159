// The start of kestrova-admin for the smallest command a script runs,
// `settings get SMTPPortEdit` on a demo installation, against a C program
// that maps settings.cfg and prints the same field (SettingsGetBaseline.c),
// run alternately. Before timing, both outputs are compared.
//
// The figures to read: cpu_ratio of BM_SettingsGetVsC (the CPU time, user
// and system, of kestrova-admin over the C program's, medians of the
// alternated runs; target at most 2) and wall_ratio. `--version` is timed as
// well (admin_version_cpu_ms): the start with no work at all.

#include "ChildRun.h"

#include <benchmark/benchmark.h>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

namespace {

using kestrova::bench::ChildRun;
using kestrova::bench::Median;
using kestrova::bench::RunChild;

class DemoInstallation {
public:
    static DemoInstallation& Get() {
        static DemoInstallation installation;
        return installation;
    }
    ~DemoInstallation() {
        std::error_code ec;
        std::filesystem::remove_all(dir_, ec);
    }
    const std::string& Dir() const { return dir_; }
    bool Ready() const { return ready_; }

private:
    DemoInstallation() {
        std::string pattern =
            (std::filesystem::temp_directory_path() / "kestrova-start-bench-XXXXXX").string();
        if (!::mkdtemp(pattern.data()))
            std::abort();
        dir_ = pattern;
        ready_ = RunChild({KESTROVA_ADMIN_EXE, "demo", "create", dir_ + "/demo"}, false).ok;
        dir_ += "/demo";
    }
    std::string dir_;
    bool ready_ = false;
};

std::vector<std::string> AdminArgs() {
    return {KESTROVA_ADMIN_EXE, "--install", DemoInstallation::Get().Dir(),
            "settings",         "get",       "SMTPPortEdit"};
}
std::vector<std::string> BaselineArgs() {
    return {KESTROVA_SETTINGS_GET_BASELINE_EXE,
            DemoInstallation::Get().Dir() + "/config/settings.cfg"};
}

void BM_SettingsGetVsC(benchmark::State& state) {
    if (!DemoInstallation::Get().Ready()) {
        state.SkipWithError("kestrova-admin demo create failed");
        return;
    }
    const ChildRun admin = RunChild(AdminArgs(), true);
    const ChildRun baseline = RunChild(BaselineArgs(), true);
    if (!admin.ok || !baseline.ok || admin.output != baseline.output) {
        state.SkipWithError("kestrova-admin and the C program print different values");
        return;
    }
    std::vector<double> adminCpu, baseCpu, adminWall, baseWall, versionCpu;
    for (auto _ : state) {
        const ChildRun a = RunChild(AdminArgs(), false);
        const ChildRun b = RunChild(BaselineArgs(), false);
        const ChildRun v = RunChild({KESTROVA_ADMIN_EXE, "--version"}, false);
        if (!a.ok || !b.ok || !v.ok) {
            state.SkipWithError("a run failed");
            return;
        }
        adminCpu.push_back(a.cpuSeconds);
        baseCpu.push_back(b.cpuSeconds);
        adminWall.push_back(a.wallSeconds);
        baseWall.push_back(b.wallSeconds);
        versionCpu.push_back(v.cpuSeconds);
        state.SetIterationTime(a.wallSeconds);
    }
    const double ac = Median(adminCpu), bc = Median(baseCpu);
    const double aw = Median(adminWall), bw = Median(baseWall);
    state.counters["admin_cpu_ms"] = ac * 1e3;
    state.counters["c_cpu_ms"] = bc * 1e3;
    state.counters["cpu_ratio"] = bc > 0 ? ac / bc : 0;
    state.counters["admin_wall_ms"] = aw * 1e3;
    state.counters["c_wall_ms"] = bw * 1e3;
    state.counters["wall_ratio"] = bw > 0 ? aw / bw : 0;
    state.counters["admin_version_cpu_ms"] = Median(versionCpu) * 1e3;
}
BENCHMARK(BM_SettingsGetVsC)->UseManualTime()->Iterations(101)->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
