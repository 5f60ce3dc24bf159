// Loading and saving the settings record, against plain reads and writes of
// the same 20344 bytes in the same run.

#include "store/install/Installation.h"
#include "store/settings/SettingsFile.h"
#include "support/FileSystem.h"

#include <benchmark/benchmark.h>
#include <cstdlib>
#include <filesystem>
#include <fstream>

namespace {

using namespace kestrova;

// Gives each benchmark its own installation in a temporary directory, with a settings file already
// saved, so the timed loops only load or save. The directory path ends in a slash because the
// benchmarks append relative paths to it.
struct BenchInstallation {
    std::string dir;
    BenchInstallation() {
        std::string pattern = (std::filesystem::temp_directory_path() / "kestrova-bench-XXXXXX").string();
        // When mkdtemp fails, /tmp/ itself is used as the installation directory.
        dir = ::mkdtemp(pattern.data()) ? pattern + "/" : "/tmp/";
        Installation inst(dir);
        // Without a saved file the load and read benchmarks would measure a missing file, so the
        // run stops here.
        if (!SaveSettingsFile(inst))
            std::abort();
    }
    ~BenchInstallation() {
        std::error_code ec;
        std::filesystem::remove_all(dir, ec);
    }
};

void BM_LoadSettingsFile(benchmark::State& state) {
    BenchInstallation bench;
    Installation inst(bench.dir);
    for (auto _ : state) {
        benchmark::DoNotOptimize(LoadSettingsFile(inst, true));
    }
    // Byte counts are iterations times ServerSettingsSize, so Google Benchmark reports throughput
    // comparable with the baseline's.
    state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(ServerSettingsSize));
}
BENCHMARK(BM_LoadSettingsFile);

void BM_BaselineReadFile(benchmark::State& state) {
    BenchInstallation bench;
    // Reads the file the save left in config/ directly, with the same byte count as the record.
    const std::string file = bench.dir + "config/settings.cfg";
    for (auto _ : state) {
        benchmark::DoNotOptimize(ReadFileBytes(file, ServerSettingsSize));
    }
    state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(ServerSettingsSize));
}
BENCHMARK(BM_BaselineReadFile);

void BM_SaveSettingsFile(benchmark::State& state) {
    BenchInstallation bench;
    Installation inst(bench.dir);
    for (auto _ : state) {
        benchmark::DoNotOptimize(SaveSettingsFile(inst));
    }
    state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(ServerSettingsSize));
}
BENCHMARK(BM_SaveSettingsFile);

// The same bytes written with a plain truncate-and-write, without the
// temporary file, the flush to disk and the rename that make a save safe.
void BM_BaselineTruncateAndWrite(benchmark::State& state) {
    BenchInstallation bench;
    const std::string file = bench.dir + "config/plain.cfg";
    // A buffer of the record's size filled with one repeated byte; only its length matters for the
    // timing.
    const std::string bytes(ServerSettingsSize, '\x5a');
    for (auto _ : state) {
        // The stream is opened with truncation and closed at the end of each iteration, so the
        // open, write and close are all timed.
        std::ofstream out(file, std::ios::binary | std::ios::trunc);
        out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    }
    state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(ServerSettingsSize));
}
BENCHMARK(BM_BaselineTruncateAndWrite);

} // namespace

BENCHMARK_MAIN();
