// kestrova-controld under load on loopback: 50 clients, each repeating a
// whole short session (connect, log in, read the settings, read the domain
// table, close) as fast as it can for a few seconds.
//
//   BM_SessionsUnderLoad/hostile:0   the 50 clients alone: the baseline
//   BM_SessionsUnderLoad/hostile:1   the same with 64 connections held open
//                                    by strangers that never log in (from
//                                    another address), as an attacker would
//
// Every client comes from an address of its own (127.0.1.x), the strangers
// from 127.0.0.2; the daemon runs with its default limits.
//
// Each reports sessions_per_s (log-ins per second), p50_ms and p99_ms of one
// session, and errors (sessions that failed; a healthy run has none). The
// hostile run also reports p99_over_baseline, its p99 over the baseline's
// measured earlier in the same run. Targets: p99 at most 100 ms on loopback,
// and p99_over_baseline at most 1.2.
//
// KESTROVA_BENCH_SECONDS sets the length of each run (5 unless set).

#include "RemoteTestSupport.h"
#include "remote/crypto/LinkCipher.h"
#include "remote/link/LinkFrame.h"

#include <algorithm>
#include <atomic>
#include <benchmark/benchmark.h>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

using namespace kestrova;
using remote::LinkBuffer;
using remote::LinkCommand;

constexpr int kClients = 50;
constexpr int kStrangers = 64;
constexpr const char* kAdmin = "admin@kestrova-demo.test";
constexpr const char* kPassword = "demo-admin";

double RunSeconds() {
    const char* value = std::getenv("KESTROVA_BENCH_SECONDS");
    const double parsed = value ? std::atof(value) : 0;
    return parsed > 0 ? parsed : 5;
}

// One served demo installation and its daemon for the whole program.
class Service {
public:
    static Service& Get() {
        static Service service;
        return service;
    }
    bool Up() const { return up_; }
    int Port() const { return daemon_.Port(); }

private:
    Service() {
        std::signal(SIGPIPE, SIG_IGN);
        char pattern[] = "/tmp/kestrova-controld-bench-XXXXXX";
        if (!mkdtemp(pattern))
            return;
        dir_ = std::string(pattern) + "/served/";
        const std::string command =
            std::string(KESTROVA_ADMIN_EXE) + " demo create " + dir_ + " >/dev/null";
        if (std::system(command.c_str()) != 0)
            return;
        // The service's default limits.
        up_ = daemon_.Start(dir_);
    }
    ~Service() {
        daemon_.Stop();
        std::error_code ec;
        std::filesystem::remove_all(std::filesystem::path(dir_).parent_path(), ec);
    }

    std::string dir_;
    test::ControldProcess daemon_;
    bool up_ = false;
};

bool Exchange(test::RawLink& link, remote::TCipher& cipher, const LinkBuffer& request) {
    std::string frame;
    if (!link.Send(remote::SealFrame(cipher, request.View(), false)) ||
        link.Read(frame, 10000) != remote::FrameRead::Complete)
        return false;
    const auto reply = remote::OpenFrame(cipher, frame, false);
    return reply && reply->size() >= 4 && LinkBuffer(*reply).I32(0) == 0;
}

// One whole session from the loopback address `from`; false when any step
// failed.
bool Session(int port, const char* from) {
    test::RawLink link;
    if (!link.Open(port, false, from))
        return false;
    auto cipher = remote::CreateLinkCipher();
    LinkBuffer logIn = LinkBuffer::Request(LinkCommand::LogIn);
    logIn.SetText(4, kAdmin);
    logIn.SetText(260, kPassword);
    return Exchange(link, *cipher, logIn) &&
           Exchange(link, *cipher, LinkBuffer::Request(LinkCommand::ReadSettings)) &&
           Exchange(link, *cipher, LinkBuffer::Request(LinkCommand::ReadDomainTable));
}

double baselineP99 = 0;

void BM_SessionsUnderLoad(benchmark::State& state) {
    Service& service = Service::Get();
    if (!service.Up()) {
        state.SkipWithError("kestrova-controld did not start");
        return;
    }
    const bool hostile = state.range(0) != 0;
    std::vector<std::unique_ptr<test::RawLink>> strangers;
    if (hostile) {
        for (int i = 0; i < kStrangers; ++i) {
            strangers.push_back(std::make_unique<test::RawLink>());
            (void)strangers.back()->Open(service.Port(), false, "127.0.0.2");
        }
    }
    std::vector<double> latencies;
    int64_t errors = 0;
    double seconds = 0;
    for (auto _ : state) {
        std::atomic<bool> stop{false};
        std::vector<std::vector<double>> perClient(kClients);
        std::atomic<int64_t> failed{0};
        std::vector<std::thread> clients;
        const auto start = std::chrono::steady_clock::now();
        for (int c = 0; c < kClients; ++c)
            clients.emplace_back([&, c] {
                // Each client is a machine of its own.
                const std::string from = "127.0.1." + std::to_string(c + 1);
                while (!stop) {
                    const auto begun = std::chrono::steady_clock::now();
                    const bool ok = Session(service.Port(), from.c_str());
                    const double ms = std::chrono::duration<double, std::milli>(
                                          std::chrono::steady_clock::now() - begun)
                                          .count();
                    if (ok)
                        perClient[static_cast<std::size_t>(c)].push_back(ms);
                    else
                        ++failed;
                }
            });
        std::this_thread::sleep_for(std::chrono::duration<double>(RunSeconds()));
        stop = true;
        for (auto& client : clients)
            client.join();
        seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        for (auto& some : perClient)
            latencies.insert(latencies.end(), some.begin(), some.end());
        errors += failed.load();
    }
    if (latencies.empty()) {
        state.SkipWithError("no session succeeded");
        return;
    }
    std::sort(latencies.begin(), latencies.end());
    const auto at = [&](double q) {
        return latencies[std::min(
            latencies.size() - 1,
            static_cast<std::size_t>(q * static_cast<double>(latencies.size())))];
    };
    state.counters["sessions_per_s"] = static_cast<double>(latencies.size()) / seconds;
    state.counters["p50_ms"] = at(0.50);
    state.counters["p99_ms"] = at(0.99);
    state.counters["errors"] = static_cast<double>(errors);
    if (!hostile)
        baselineP99 = at(0.99);
    else if (baselineP99 > 0)
        state.counters["p99_over_baseline"] = at(0.99) / baselineP99;
}
BENCHMARK(BM_SessionsUnderLoad)
    ->ArgName("hostile")
    ->Arg(0)
    ->Arg(1)
    ->Iterations(1)
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
