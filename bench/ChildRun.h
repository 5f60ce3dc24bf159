#pragma once
// Running a program of the product or a baseline from a bench: its standard
// output into a pipe the bench drains (as a shell pipeline would), its CPU
// time (user and system, from wait4) and wall time measured.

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

} // namespace kestrova::bench
