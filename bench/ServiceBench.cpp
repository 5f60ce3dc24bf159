// One counter poll of four running services (the service peer as SMTP,
// POP3/IMAP, Control and instant messaging; five requests, as POP3 is asked
// for IMAP too) against four bare connect-write-read round trips on the same
// sockets. The poll's price over the bare socket work is its deadlines,
// its records and its bookkeeping.

#include "monitor/services/ServicePoll.h"

#include <benchmark/benchmark.h>
#include <chrono>
#include <csignal>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <sys/socket.h>
#include <sys/un.h>
#include <thread>
#include <unistd.h>

namespace {

using namespace kestrova::monitor;

// Starts the service peer under each service's name in a fresh directory below /tmp and stops it
// again, so both benchmarks poll live processes. Construction throws when a service cannot be
// started or does not report running within its wait.
class Peers {
public:
    // Each copy of the peer executable gets one of the four file names; ServiceControl is then
    // given the directory and the channel place of its run directory, and each index is started in
    // turn.
    Peers() {
        char pattern[] = "/tmp/kestrova-service-bench-XXXXXX";
        if (!mkdtemp(pattern))
            throw std::runtime_error("mkdtemp failed");
        dir_ = pattern;
        for (const char* name : {"smtp", "pop3", "control", "im"})
            std::filesystem::copy_file(KESTROVA_SERVICE_PEER_EXE, dir_ + "/" + name);
        control_ = std::make_unique<ServiceControl>(dir_, ChannelPlace(RunDirectoryFor(dir_)));
        for (int index = 0; index < kServiceCount; ++index) {
            if (!control_->ControlLocalService(index, true))
                throw std::runtime_error("the service peer does not start");
            // Polls every 5 ms, for at most 20 s per service, until that service reports running.
            const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
            while (!control_->IsServiceRunning(index)) {
                if (std::chrono::steady_clock::now() > until)
                    throw std::runtime_error("the service peer does not answer");
                std::this_thread::sleep_for(std::chrono::milliseconds(5));
            }
        }
    }
    // Stops each service, ignoring failures, and waits 100 ms before deleting the directory; the
    // error code keeps a failed removal from throwing out of the destructor.
    ~Peers() {
        for (int index = 0; index < kServiceCount; ++index)
            [[maybe_unused]] const auto stopped = control_->ControlLocalService(index, false);
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        std::error_code ec;
        std::filesystem::remove_all(dir_, ec);
    }
    const ServiceControl& Control() const { return *control_; }

private:
    std::string dir_;
    std::unique_ptr<ServiceControl> control_;
};

// A function-local static: the services start on the first benchmark that asks for them, are
// shared by both benchmarks and stop when the program exits.
Peers& SharedPeers() {
    static Peers peers;
    return peers;
}

void BM_CounterPoll(benchmark::State& state) {
    const ServiceControl& control = SharedPeers().Control();
    // All four services are marked running, so the poll asks each one; records are reused across
    // iterations and checked once, after the loop.
    const ServiceStates running{true, true, true, true};
    CounterRecords records;
    for (auto _ : state) {
        PollLocalCounters(control, running, records);
        benchmark::DoNotOptimize(records);
    }
    // Only the first and the fourth record are checked for counters.
    if (!records[0].HasData() || !records[3].HasData())
        state.SkipWithError("the poll got no counters");
}

void BM_BareRoundTrips(benchmark::State& state) {
    const ServiceControl& control = SharedPeers().Control();
    // One request, built for index 0, is sent to every service's socket.
    const std::string request = CountersRequest(0);
    char answer[2048];
    std::size_t total = 0;
    for (auto _ : state) {
        for (int index = 0; index < kServiceCount; ++index) {
            const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
            sockaddr_un address{};
            address.sun_family = AF_UNIX;
            const std::string path = control.Channels().Place().SocketPath(ServicePipeName(index));
            std::memcpy(address.sun_path, path.data(), path.size());
            // A round trip counts only when the connect succeeds and the write sends exactly 5
            // bytes.
            if (connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
                write(fd, request.data(), request.size()) == 5) {
                std::size_t got = 0;
                // Reads until at least 120 bytes have arrived, the peer closes or a read fails;
                // answers beyond the 2048-byte buffer are not read.
                while (got < 120) {
                    const ssize_t rc = read(fd, answer + got, sizeof answer - got);
                    if (rc <= 0)
                        break;
                    got += static_cast<std::size_t>(rc);
                }
                total += got;
            }
            // A socket is opened and closed for every service in every iteration, as the poll's
            // own connections are.
            close(fd);
        }
    }
    benchmark::DoNotOptimize(total);
}

BENCHMARK(BM_BareRoundTrips)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_CounterPoll)->Unit(benchmark::kMicrosecond);

} // namespace

int main(int argc, char** argv) {
    // With SIGPIPE ignored, writing to a peer that has closed its end fails with an error instead
    // of ending the benchmark process.
    std::signal(SIGPIPE, SIG_IGN);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
