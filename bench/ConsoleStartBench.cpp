// The console's start: kestrova-console on a demo installation, from the
// process's start to the first paint of the Accounts section
// (ConsoleStartProbe.cpp: the product's main with a probe that ends it
// there), against the smallest Qt Widgets program that shows one window
// (MinimalQtWindow.cpp), run alternately, both on the offscreen platform.
//
// The figures to read: cpu_ratio of BM_ConsoleStartVsMinimalQt (CPU time,
// user and system, medians of the alternated runs; target at most 3) and
// wall_ratio.

#include "ChildRun.h"

#include <benchmark/benchmark.h>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

using kestrova::bench::ChildRun;
using kestrova::bench::PairedRuns;
using kestrova::bench::RunChild;
using kestrova::bench::TempDemo;

const TempDemo& Demo() {
    static const TempDemo demo(KESTROVA_ADMIN_EXE, "console-start");
    return demo;
}

std::vector<std::string> ConsoleArgs() {
    return {KESTROVA_CONSOLE_START_PROBE_EXE, "--install", Demo().Install(), "--settings",
            Demo().Root() + "/console.ini"};
}

void BM_ConsoleStartVsMinimalQt(benchmark::State& state) {
    ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
    if (!Demo().Ready()) {
        state.SkipWithError("kestrova-admin demo create failed");
        return;
    }
    PairedRuns runs;
    for (auto _ : state) {
        const ChildRun console = RunChild(ConsoleArgs(), false);
        const ChildRun minimal = RunChild({KESTROVA_MINIMAL_QT_WINDOW_EXE}, false);
        if (!console.ok || !minimal.ok) {
            state.SkipWithError("a program did not reach its first paint");
            return;
        }
        runs.Add(console, minimal);
        state.SetIterationTime(console.wallSeconds);
    }
    runs.Report(state, "console", "minimal");
}
BENCHMARK(BM_ConsoleStartVsMinimalQt)
    ->UseManualTime()
    ->Iterations(9)
    ->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
