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
        std::filesystem::remove_all(root_, ec);
    }
    std::string Install() const { return root_ + "/demo"; }
    std::string ConsoleSettings() const { return root_ + "/console.ini"; }
    bool Ready() const { return ready_; }

private:
    DemoInstallation() {
        std::string pattern =
            (std::filesystem::temp_directory_path() / "kestrova-console-start-XXXXXX").string();
        if (!::mkdtemp(pattern.data()))
            std::abort();
        root_ = pattern;
        ready_ = RunChild({KESTROVA_ADMIN_EXE, "demo", "create", Install()}, false).ok;
    }
    std::string root_;
    bool ready_ = false;
};

std::vector<std::string> ConsoleArgs() {
    const DemoInstallation& demo = DemoInstallation::Get();
    return {KESTROVA_CONSOLE_START_PROBE_EXE, "--install", demo.Install(), "--settings",
            demo.ConsoleSettings()};
}

void BM_ConsoleStartVsMinimalQt(benchmark::State& state) {
    ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
    if (!DemoInstallation::Get().Ready()) {
        state.SkipWithError("kestrova-admin demo create failed");
        return;
    }
    std::vector<double> consoleCpu, minimalCpu, consoleWall, minimalWall;
    for (auto _ : state) {
        const ChildRun console = RunChild(ConsoleArgs(), false);
        const ChildRun minimal = RunChild({KESTROVA_MINIMAL_QT_WINDOW_EXE}, false);
        if (!console.ok || !minimal.ok) {
            state.SkipWithError("a program did not reach its first paint");
            return;
        }
        consoleCpu.push_back(console.cpuSeconds);
        minimalCpu.push_back(minimal.cpuSeconds);
        consoleWall.push_back(console.wallSeconds);
        minimalWall.push_back(minimal.wallSeconds);
        state.SetIterationTime(console.wallSeconds);
    }
    const double cc = Median(consoleCpu), mc = Median(minimalCpu);
    const double cw = Median(consoleWall), mw = Median(minimalWall);
    state.counters["console_cpu_ms"] = cc * 1e3;
    state.counters["minimal_cpu_ms"] = mc * 1e3;
    state.counters["cpu_ratio"] = mc > 0 ? cc / mc : 0;
    state.counters["console_wall_ms"] = cw * 1e3;
    state.counters["minimal_wall_ms"] = mw * 1e3;
    state.counters["wall_ratio"] = mw > 0 ? cw / mw : 0;
}
BENCHMARK(BM_ConsoleStartVsMinimalQt)
    ->UseManualTime()
    ->Iterations(9)
    ->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
