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
#include <string>
#include <vector>

namespace {

using kestrova::bench::ChildRun;
using kestrova::bench::Median;
using kestrova::bench::PairedRuns;
using kestrova::bench::RunChild;
using kestrova::bench::TempDemo;

const TempDemo& Demo() {
    static const TempDemo demo(KESTROVA_ADMIN_EXE, "start-bench");
    return demo;
}

std::vector<std::string> AdminArgs() {
    return {KESTROVA_ADMIN_EXE, "--install", Demo().Install(), "settings", "get", "SMTPPortEdit"};
}
std::vector<std::string> BaselineArgs() {
    return {KESTROVA_SETTINGS_GET_BASELINE_EXE, Demo().Install() + "/config/settings.cfg"};
}

void BM_SettingsGetVsC(benchmark::State& state) {
    if (!Demo().Ready()) {
        state.SkipWithError("kestrova-admin demo create failed");
        return;
    }
    const ChildRun admin = RunChild(AdminArgs(), true);
    const ChildRun baseline = RunChild(BaselineArgs(), true);
    if (!admin.ok || !baseline.ok || admin.output != baseline.output) {
        state.SkipWithError("kestrova-admin and the C program print different values");
        return;
    }
    PairedRuns runs;
    std::vector<double> versionCpu;
    for (auto _ : state) {
        const ChildRun a = RunChild(AdminArgs(), false);
        const ChildRun b = RunChild(BaselineArgs(), false);
        const ChildRun v = RunChild({KESTROVA_ADMIN_EXE, "--version"}, false);
        if (!a.ok || !b.ok || !v.ok) {
            state.SkipWithError("a run failed");
            return;
        }
        runs.Add(a, b);
        versionCpu.push_back(v.cpuSeconds);
        state.SetIterationTime(a.wallSeconds);
    }
    runs.Report(state, "admin", "c");
    state.counters["admin_version_cpu_ms"] = Median(versionCpu) * 1e3;
}
BENCHMARK(BM_SettingsGetVsC)->UseManualTime()->Iterations(101)->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
