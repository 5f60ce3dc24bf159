#pragma once
// Running a program of the product or a baseline from a bench: its standard
// output into a pipe the bench drains (as a shell pipeline would), its CPU
// time (user and system, from wait4) and wall time measured.

#include <benchmark/benchmark.h>
#include <string>
#include <vector>

namespace kestrova::bench {

struct ChildRun {
    bool ok = false; // started and exited 0
    double cpuSeconds = 0;
    double wallSeconds = 0;
    std::string output; // kept only when asked for
};

ChildRun RunChild(const std::vector<std::string>& args, bool keepOutput);

// The middle value (the upper middle of an even count); 0 for none.
double Median(std::vector<double> values);

// The alternated runs of a program and of its baseline. Report puts the
// medians of their CPU (user and system) and wall times into the counters
// NAME_cpu_ms, BASE_cpu_ms, NAME_wall_ms and BASE_wall_ms, with cpu_ratio and
// wall_ratio of the program over its baseline.
struct PairedRuns {
    std::vector<double> cpu, wall, baseCpu, baseWall;

    void Add(const ChildRun& run, const ChildRun& base);
    void Report(benchmark::State& state, const std::string& name, const std::string& base) const;
};

// A demo installation (`kestrova-admin demo create`) in a fresh temporary
// directory, removed with everything in it at the end.
class TempDemo {
public:
    TempDemo(const std::string& adminExe, const std::string& tag);
    ~TempDemo();
    TempDemo(const TempDemo&) = delete;
    TempDemo& operator=(const TempDemo&) = delete;

    bool Ready() const { return ready_; }
    const std::string& Root() const { return root_; }
    std::string Install() const { return root_ + "/demo"; }

private:
    std::string root_;
    bool ready_ = false;
};

} // namespace kestrova::bench
