/*
 * Spawns a program with its standard output on a pipe, drains that pipe, then reaps the child with
 * wait4 to get its CPU time and the wall time since just before the spawn. PairedRuns stores each
 * program run beside its baseline run and publishes the medians of both, and their ratios, as
 * benchmark counters. TempDemo makes a fresh directory with mkdtemp, runs the admin program to
 * create a demo in its "demo" subdirectory, and deletes the whole directory on destruction.
 */
#include "ChildRun.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace kestrova::bench {

// args[0] must be a path, since posix_spawn does not search PATH; any failure before wait4
// succeeds leaves ok false and both times zero.
ChildRun RunChild(const std::vector<std::string>& args, bool keepOutput) {
    ChildRun result;
    int fds[2];
    // Close-on-exec keeps both pipe ends out of the child; only the dup2 copy on descriptor 1
    // survives exec.
    if (::pipe2(fds, O_CLOEXEC) != 0)
        return result;
    // The pointers borrow args' storage, which must outlive the spawn.
    std::vector<char*> argv;
    for (const std::string& a : args)
        argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, fds[1], 1);
    // Taken before the spawn so wall time includes process creation.
    const auto start = std::chrono::steady_clock::now();
    pid_t pid = -1;
    const int rc = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    ::close(fds[1]);
    if (rc != 0) {
        ::close(fds[0]);
        return result;
    }
    // The pipe is drained even when output is not kept, so the child never stalls on a full pipe.
    std::vector<char> buffer(std::size_t{1} << 16);
    while (true) {
        const ssize_t n = ::read(fds[0], buffer.data(), buffer.size());
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        if (keepOutput)
            result.output.append(buffer.data(), static_cast<std::size_t>(n));
    }
    ::close(fds[0]);
    int status = 0;
    struct rusage usage {};
    if (::wait4(pid, &status, 0, &usage) != pid)
        return result;
    result.wallSeconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    // Microseconds are summed before dividing, so carries work: 1 s 600000 µs user plus 0 s 500000
    // µs system gives 1 + 1.1 = 2.1 s.
    result.cpuSeconds = static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
                        static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
    // A child killed by a signal is not ok.
    result.ok = WIFEXITED(status) && WEXITSTATUS(status) == 0;
    return result;
}

double Median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    // Sorting the copy: {3,1,2,4} becomes {1,2,3,4}, index 2, giving 3.
    return values.empty() ? 0 : values[values.size() / 2];
}

// The four vectors grow together, so index i pairs run i with baseline run i.
void PairedRuns::Add(const ChildRun& run, const ChildRun& base) {
    cpu.push_back(run.cpuSeconds);
    wall.push_back(run.wallSeconds);
    baseCpu.push_back(base.cpuSeconds);
    baseWall.push_back(base.wallSeconds);
}

void PairedRuns::Report(benchmark::State& state, const std::string& name,
                        const std::string& base) const {
    const double c = Median(cpu), bc = Median(baseCpu);
    const double w = Median(wall), bw = Median(baseWall);
    state.counters[name + "_cpu_ms"] = c * 1e3;
    state.counters[base + "_cpu_ms"] = bc * 1e3;
    state.counters["cpu_ratio"] = bc > 0 ? c / bc : 0;
    state.counters[name + "_wall_ms"] = w * 1e3;
    state.counters[base + "_wall_ms"] = bw * 1e3;
    state.counters["wall_ratio"] = bw > 0 ? w / bw : 0;
}

// If mkdtemp fails, root_ stays empty, ready_ stays false and the destructor removes nothing.
TempDemo::TempDemo(const std::string& adminExe, const std::string& tag) {
    std::string pattern =
        (std::filesystem::temp_directory_path() / ("kestrova-" + tag + "-XXXXXX")).string();
    if (!::mkdtemp(pattern.data()))
        return;
    root_ = pattern;
    // Install() needs root_ set first.
    ready_ = RunChild({adminExe, "demo", "create", Install()}, false).ok;
}

TempDemo::~TempDemo() {
    if (root_.empty())
        return;
    std::error_code ec;
    // The error_code overload keeps the destructor from throwing; errors are ignored.
    std::filesystem::remove_all(root_, ec);
}

} // namespace kestrova::bench
