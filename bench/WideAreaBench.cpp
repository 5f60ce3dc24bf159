// Remote administration across a wide-area link: a kestrova-controld on a
// demo installation, reached through a DelayProxy that holds every chunk for
// a one-way delay (10 ms each way unless KESTROVA_WIDE_AREA_RTT_MS says
// otherwise). Each case reports round_trips, its elapsed time over the round
// trip time, which is what a user on a slow link waits for:
//
//   BM_CliAccountList       kestrova-admin --remote ... account list DOM
//                           --count 1000 on a domain of 1000 accounts
//   BM_CliAccountShowLast   kestrova-admin --remote ... account show of the
//                           last account of a domain of 5000
//   BM_CliAccountShowFirst  the same for its first account
//   BM_CliAccountShowLastOverFirst  both alternately; last_over_first is
//                           the last's time over the first's
//   BM_CliDomainList        kestrova-admin --remote ... domain list with 20
//                           domains
//   BM_ConsoleFirstPage     the console's first page of the 1000-account
//                           domain: the same listing calls of the remote store
//                           the Accounts tree makes (open with the tree's
//                           options and page, read up to the page size,
//                           close), on a
//                           logged-in link, without a window
//
// and on loopback without delay (run it pinned to one core, `taskset -c 0`):
//
//   BM_LoopbackRawPingPong  a bare TCP round trip of a NextAccount exchange's
//                           sizes (2868 bytes each way) with an echo thread
//   BM_LoopbackListPerRecord one record of a 1000-account listing through the
//                           remote store; over_raw is its time per record
//                           over the ping-pong's, measured in the same run
//   BM_ListingReplyDeflate  the link's deflate of the listing's replies
//                           against the whole-buffer deflate it used before
//                           (time and bytes over the earlier's)
//   BM_ServiceCompressionShare the service's processor time per listing
//                           record and the share of it in the link's deflate
//                           and inflate (compression_share)
//
// The output of every kestrova-admin run is checked (the right number of
// lines, the account's address), so a failing command is an error rather
// than a fast figure. KESTROVA_WIDE_AREA_SMOKE=1 shrinks the run for CI:
// 2 ms round trips and domains of 100 and 500 accounts.

#include "DelayProxy.h"
#include "RemoteTestSupport.h"
#include "remote/client/RemoteStore.h"
#include "remote/link/LinkFrame.h"
#include "store/accounts/AccountFile.h"
#include "store/database/AccountCursor.h"
#include "store/install/Installation.h"
#include "support/FileSystem.h"
#include "support/PathForm.h"

#include <benchmark/benchmark.h>
#include <chrono>
#include <csignal>
#include <ctime>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <libdeflate.h>
#include <sstream>
#include <memory>
#include <spawn.h>
#include <string>
#include <sys/wait.h>
#include <thread>
#include <vector>

namespace {

using namespace kestrova;
using Clock = std::chrono::steady_clock;

constexpr const char* kPageDomain = "wide-page.test";
constexpr const char* kShowDomain = "wide-show.test";
constexpr int kDomainCount = 20;
constexpr std::size_t kExchangeFrameBytes = 4 + 2864;

bool Smoke() {
    const char* value = std::getenv("KESTROVA_WIDE_AREA_SMOKE");
    return value && *value && std::string(value) != "0";
}

std::chrono::microseconds OneWayDelay() {
    const char* value = std::getenv("KESTROVA_WIDE_AREA_RTT_MS");
    double rttMs = value ? std::atof(value) : 0;
    if (rttMs <= 0)
        rttMs = Smoke() ? 2 : 20;
    return std::chrono::microseconds(static_cast<int64_t>(rttMs * 500));
}

int32_t PageAccounts() {
    return Smoke() ? 100 : 1000;
}
int32_t ShowAccounts() {
    return Smoke() ? 500 : 5000;
}

double SecondsSince(Clock::time_point start) {
    return std::chrono::duration<double>(Clock::now() - start).count();
}

TAccountRecord WideAccount(std::string_view domain, int32_t i) {
    TAccountRecord record;
    record.SetKindOf(AccountKind::User);
    const std::string alias = "user" + std::to_string(i);
    record.SetAlias(alias + ";" + alias + ".alias");
    record.SetNameComment("User " + std::to_string(i), "wide-area benchmark account");
    record.User().SetUsername(alias);
    record.User().SetPassword("password-" + std::to_string(i));
    record.User().SetMailboxPath(std::string(domain) + "\\" + alias + "\\");
    return record;
}

struct Output {
    int exitCode = -1;
    std::string out;
};

// Runs a program with stdout captured and stderr passed through.
Output Run(const std::vector<std::string>& args) {
    int pipeFds[2];
    if (::pipe(pipeFds) != 0)
        return {};
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, pipeFds[1], 1);
    posix_spawn_file_actions_addclose(&actions, pipeFds[0]);
    std::vector<std::string> copy = args;
    std::vector<char*> argv;
    for (std::string& arg : copy)
        argv.push_back(arg.data());
    argv.push_back(nullptr);
    pid_t pid = -1;
    const int rc = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    ::close(pipeFds[1]);
    Output result;
    if (rc == 0) {
        char buffer[65536];
        ssize_t got;
        while ((got = ::read(pipeFds[0], buffer, sizeof buffer)) > 0)
            result.out.append(buffer, static_cast<std::size_t>(got));
        int status = 0;
        while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
        }
        result.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }
    ::close(pipeFds[0]);
    return result;
}

std::size_t LineCount(const std::string& text) {
    std::size_t lines = 0;
    for (const char c : text)
        lines += c == '\n';
    return lines;
}

// The demo installation with 18 more domains (20 in all), two of them with
// 1000 and 5000 accounts, served by a kestrova-controld behind a DelayProxy.
class WideServer {
public:
    static WideServer& Get() {
        static WideServer server;
        return server;
    }
    ~WideServer() {
        proxy_.Stop();
        daemon_.Stop();
        std::error_code ec;
        std::filesystem::remove_all(dir_, ec);
    }
    bool Ready() const { return ready_; }
    int DirectPort() const { return daemon_.Port(); }
    pid_t DaemonPid() const { return daemon_.Pid(); }
    int DelayedPort() const { return proxy_.Port(); }
    double RoundTripSeconds() const {
        return std::chrono::duration<double>(proxy_.RoundTrip()).count();
    }
    std::string ClientDir() const { return dir_ + "client/"; }

    // kestrova-admin --remote through the proxy, as the demo administrator.
    std::vector<std::string> Admin(const std::vector<std::string>& command) const {
        std::vector<std::string> args = {
            KESTROVA_ADMIN_EXE, "--remote",       "127.0.0.1:" + std::to_string(DelayedPort()),
            "--user",           test::kDemoAdmin, "--password-file",
            passwordFile_};
        args.insert(args.end(), command.begin(), command.end());
        return args;
    }

private:
    WideServer() {
        std::string pattern =
            (std::filesystem::temp_directory_path() / "kestrova-wide-area-XXXXXX").string();
        if (!::mkdtemp(pattern.data()))
            return;
        dir_ = pattern + "/";
        const std::string server = dir_ + "server/";
        passwordFile_ = dir_ + "password";
        std::ofstream(passwordFile_) << test::kDemoAdminPassword << "\n";
        if (Run({KESTROVA_ADMIN_EXE, "demo", "create", server}).exitCode != 0 ||
            !AddDomains(server) || !daemon_.Start(server) ||
            !proxy_.Start(daemon_.Port(), OneWayDelay()))
            return;
        ready_ = true;
    }

    static bool AddDomains(const std::string& server) {
        int have = static_cast<int>(
            LineCount(Run({KESTROVA_ADMIN_EXE, "--install", server, "domain", "list"}).out));
        std::vector<std::string> names = {kPageDomain, kShowDomain};
        for (int i = 0; have + static_cast<int>(names.size()) < kDomainCount; ++i)
            names.push_back("wide-" + std::to_string(i) + ".test");
        for (const std::string& name : names)
            if (Run({KESTROVA_ADMIN_EXE, "--install", server, "domain", "add", name}).exitCode != 0)
                return false;
        Installation inst(server);
        const auto fill = [&](const char* domain, int32_t count) {
            std::vector<TAccountRecord> records;
            for (int32_t i = 0; i < count; ++i)
                records.push_back(WideAccount(domain, i));
            const std::string dir = inst.Paths().ConfigDir + domain;
            return ForceDirectories(dir) &&
                   ReplaceAccountFile(ToHostPath(dir) + "/users.cfg", records).ok();
        };
        return fill(kPageDomain, PageAccounts()) && fill(kShowDomain, ShowAccounts());
    }

    bool ready_ = false;
    std::string dir_;
    std::string passwordFile_;
    test::ControldProcess daemon_;
    bench::DelayProxy proxy_;
};

void ReportRoundTrips(benchmark::State& state, double seconds) {
    const double perIteration =
        state.iterations() > 0 ? seconds / static_cast<double>(state.iterations()) : 0;
    state.counters["round_trips"] = perIteration / WideServer::Get().RoundTripSeconds();
    state.counters["rtt_ms"] = WideServer::Get().RoundTripSeconds() * 1000;
}

// One kestrova-admin run per iteration, its output checked by `valid`.
template <typename Valid>
void RunCli(benchmark::State& state, const std::vector<std::string>& command, Valid valid) {
    WideServer& server = WideServer::Get();
    if (!server.Ready()) {
        state.SkipWithError("the installation or kestrova-controld did not come up");
        return;
    }
    double seconds = 0;
    for (auto _ : state) {
        const auto start = Clock::now();
        const Output output = Run(server.Admin(command));
        seconds += SecondsSince(start);
        if (output.exitCode != 0 || !valid(output.out)) {
            state.SkipWithError(("kestrova-admin failed: exit " + std::to_string(output.exitCode) +
                                 ", " + std::to_string(LineCount(output.out)) + " lines")
                                    .c_str());
            return;
        }
    }
    ReportRoundTrips(state, seconds);
}

void BM_CliAccountList(benchmark::State& state) {
    const std::size_t count = static_cast<std::size_t>(PageAccounts());
    RunCli(state, {"account", "list", kPageDomain, "--count", std::to_string(count)},
           [count](const std::string& out) { return LineCount(out) == count; });
}
BENCHMARK(BM_CliAccountList)->Iterations(1)->UseRealTime()->Unit(benchmark::kMillisecond);

void BM_CliAccountShowLast(benchmark::State& state) {
    const std::string alias = "user" + std::to_string(ShowAccounts() - 1);
    RunCli(state, {"account", "show", alias + "@" + kShowDomain},
           [alias](const std::string& out) { return out.find(alias + ".alias") != out.npos; });
}
BENCHMARK(BM_CliAccountShowLast)->Iterations(1)->UseRealTime()->Unit(benchmark::kMillisecond);

// The first account of the same domain: with the server's address index the
// last costs what the first does.
void BM_CliAccountShowFirst(benchmark::State& state) {
    const std::string alias = "user0";
    RunCli(state, {"account", "show", alias + "@" + kShowDomain},
           [alias](const std::string& out) { return out.find(alias + ".alias") != out.npos; });
}
BENCHMARK(BM_CliAccountShowFirst)->Iterations(1)->UseRealTime()->Unit(benchmark::kMillisecond);

// The last against the first, alternately in each iteration: "last_over_first"
// is the ratio of their total times (target: at most 1; the service finds an
// account by address through its index of the domain's users.cfg and says
// where it lies, so neither side walks the domain).
void BM_CliAccountShowLastOverFirst(benchmark::State& state) {
    WideServer& server = WideServer::Get();
    if (!server.Ready()) {
        state.SkipWithError("the installation or kestrova-controld did not come up");
        return;
    }
    double seconds[2] = {0, 0};
    for (auto _ : state) {
        for (int side = 0; side < 2; ++side) {
            const std::string alias =
                "user" + std::to_string(side == 0 ? ShowAccounts() - 1 : 0);
            const auto start = Clock::now();
            const Output output =
                Run(server.Admin({"account", "show", alias + "@" + kShowDomain}));
            seconds[side] += SecondsSince(start);
            if (output.exitCode != 0 || output.out.find(alias + ".alias") == std::string::npos) {
                state.SkipWithError("kestrova-admin account show failed");
                return;
            }
        }
    }
    state.counters["last_over_first"] = seconds[1] > 0 ? seconds[0] / seconds[1] : 0;
    ReportRoundTrips(state, seconds[0]);
}
BENCHMARK(BM_CliAccountShowLastOverFirst)
    ->Iterations(5)
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);

void BM_CliDomainList(benchmark::State& state) {
    RunCli(state, {"domain", "list"}, [](const std::string& out) {
        return LineCount(out) == static_cast<std::size_t>(kDomainCount);
    });
}
BENCHMARK(BM_CliDomainList)->Iterations(1)->UseRealTime()->Unit(benchmark::kMillisecond);

// A logged-in link to the daemon, through the proxy or straight.
struct Client {
    Installation local{WideServer::Get().ClientDir()};
    remote::TCommUnit link;
    std::unique_ptr<remote::RemoteStore> store;

    bool Connect(int port) {
        if (!test::ConnectAndLogIn(link, port))
            return false;
        store = std::make_unique<remote::RemoteStore>(local, link);
        return true;
    }
};

// The Accounts tree's first page: the listing opened with the tree's options
// and read up to the page size.
int32_t ReadFirstPage(remote::RemoteStore& store, int32_t pageSize) {
    AccountListingOptions options;
    options.skip = 0;
    options.option = 1;
    options.limit = pageSize;
    AccountListing listing;
    if (!store.OpenAccounts(kPageDomain, listing, options))
        return -1;
    int32_t shown = 0;
    while (shown < pageSize && listing.Next())
        ++shown;
    const bool failed = listing.Failed();
    listing.Close();
    return failed ? -1 : shown;
}

void BM_ConsoleFirstPage(benchmark::State& state) {
    WideServer& server = WideServer::Get();
    Client client;
    if (!server.Ready() || !client.Connect(server.DelayedPort())) {
        state.SkipWithError("cannot log in through the proxy");
        return;
    }
    double seconds = 0;
    for (auto _ : state) {
        const auto start = Clock::now();
        const int32_t shown = ReadFirstPage(*client.store, PageAccounts());
        seconds += SecondsSince(start);
        if (shown != PageAccounts()) {
            state.SkipWithError("the page came back short");
            return;
        }
    }
    ReportRoundTrips(state, seconds);
}
BENCHMARK(BM_ConsoleFirstPage)->Iterations(1)->UseRealTime()->Unit(benchmark::kMillisecond);

// --- loopback -------------------------------------------------------------------

double g_rawSecondsPerExchange = 0;

bool ReadExactly(int fd, char* data, std::size_t size) {
    while (size > 0) {
        const ssize_t got = ::recv(fd, data, size, 0);
        if (got <= 0)
            return false;
        data += got;
        size -= static_cast<std::size_t>(got);
    }
    return true;
}

bool WriteExactly(int fd, const char* data, std::size_t size) {
    while (size > 0) {
        const ssize_t sent = ::send(fd, data, size, MSG_NOSIGNAL);
        if (sent <= 0)
            return false;
        data += sent;
        size -= static_cast<std::size_t>(sent);
    }
    return true;
}

void BM_LoopbackRawPingPong(benchmark::State& state) {
    // An echo peer for one connection, on a thread of this process.
    const int listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in local{};
    local.sin_family = AF_INET;
    local.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof local;
    if (listener < 0 || ::bind(listener, reinterpret_cast<sockaddr*>(&local), sizeof local) != 0 ||
        ::listen(listener, 1) != 0 ||
        ::getsockname(listener, reinterpret_cast<sockaddr*>(&local), &length) != 0) {
        state.SkipWithError("cannot listen on loopback");
        return;
    }
    std::thread echo([listener] {
        const int fd = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd < 0)
            return;
        std::vector<char> message(kExchangeFrameBytes);
        while (ReadExactly(fd, message.data(), message.size()) &&
               WriteExactly(fd, message.data(), message.size())) {
        }
        ::close(fd);
    });
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    const bool connected =
        fd >= 0 && ::connect(fd, reinterpret_cast<sockaddr*>(&local), sizeof local) == 0;
    std::vector<char> out(kExchangeFrameBytes, 'x');
    std::vector<char> in(kExchangeFrameBytes);
    const auto start = Clock::now();
    for (auto _ : state) {
        if (!connected || !WriteExactly(fd, out.data(), out.size()) ||
            !ReadExactly(fd, in.data(), in.size())) {
            state.SkipWithError("the echo connection broke");
            break;
        }
    }
    const double seconds = SecondsSince(start);
    if (fd >= 0) {
        ::shutdown(fd, SHUT_RDWR);
        ::close(fd);
    }
    ::shutdown(listener, SHUT_RDWR);
    echo.join();
    ::close(listener);
    if (state.iterations() > 0)
        g_rawSecondsPerExchange = seconds / static_cast<double>(state.iterations());
    state.counters["us_per_exchange"] = g_rawSecondsPerExchange * 1e6;
}
BENCHMARK(BM_LoopbackRawPingPong)->UseRealTime()->Unit(benchmark::kMicrosecond);

// Whole pages of the 1000-account domain straight to the daemon; the time is
// given per record.
void BM_LoopbackListPerRecord(benchmark::State& state) {
    WideServer& server = WideServer::Get();
    Client client;
    if (!server.Ready() || !client.Connect(server.DirectPort())) {
        state.SkipWithError("cannot log in to kestrova-controld");
        return;
    }
    int64_t records = 0;
    const auto start = Clock::now();
    for (auto _ : state) {
        const int32_t shown = ReadFirstPage(*client.store, PageAccounts());
        if (shown != PageAccounts()) {
            state.SkipWithError("the page came back short");
            return;
        }
        records += shown;
    }
    const double seconds = SecondsSince(start);
    const double perRecord = records > 0 ? seconds / static_cast<double>(records) : 0;
    state.counters["us_per_record"] = perRecord * 1e6;
    if (g_rawSecondsPerExchange > 0)
        state.counters["over_raw"] = perRecord / g_rawSecondsPerExchange;
}
BENCHMARK(BM_LoopbackListPerRecord)->UseRealTime()->Unit(benchmark::kMillisecond);

// The replies of a listing as the service sends them: the NextAccount
// replies of the demo's own domain and of the first page of the page domain,
// read once over a logged-in link (as they were before the deflate and after
// the inflate). The requests of the listing are the empty NextAccount request.
const std::vector<std::string>& ListingReplies() {
    static const std::vector<std::string> replies = [] {
        std::vector<std::string> out;
        WideServer& server = WideServer::Get();
        Client client;
        if (!server.Ready() || !client.Connect(server.DirectPort()))
            return out;
        for (const char* domain : {"kestrova-demo.test", kPageDomain}) {
            remote::LinkBuffer open =
                remote::LinkBuffer::Request(remote::LinkCommand::OpenAccounts);
            open.SetText(remote::layout::OpenAccounts::Domain, domain, AccountCursorDomainCapacity);
            if (!client.link.Exchange(open))
                return std::vector<std::string>();
            for (int32_t i = 0; i < PageAccounts(); ++i) {
                const auto reply = client.link.Exchange(
                    remote::LinkBuffer::Request(remote::LinkCommand::NextAccount));
                if (!reply)
                    return std::vector<std::string>();
                if (reply->U8(remote::layout::NextAccount::End) != 0)
                    break;
                out.emplace_back(reply->View());
            }
            if (!client.link.Exchange(
                    remote::LinkBuffer::Request(remote::LinkCommand::CloseAccounts)))
                return std::vector<std::string>();
        }
        return out;
    }();
    return replies;
}

// This thread's processor time.
double ThreadCpuSeconds() {
    timespec now{};
    ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) * 1e-9;
}

// The link's deflate of the listing's replies, per reply: what the link uses
// (writer:1) against the whole-buffer deflate at level 5 it used before
// (writer:0), in the same run. bytes_per_reply is the stream's mean size;
// the writer's case reports bytes_over_before and time_over_before (both
// timed in processor time; targets: bytes at most 1.1, and the service's
// share in compression below).
double g_beforeSecondsPerReply = 0;
double g_beforeBytesPerReply = 0;

void BM_ListingReplyDeflate(benchmark::State& state) {
    const bool writer = state.range(0) != 0;
    const std::vector<std::string>& replies = ListingReplies();
    if (replies.empty()) {
        state.SkipWithError("no replies of the listing were captured");
        return;
    }
    libdeflate_compressor* before = libdeflate_alloc_compressor(5);
    std::string out(libdeflate_zlib_compress_bound(before, 1u << 16), '\0');
    std::size_t bytes = 0;
    std::size_t packed = 0;
    const double start = ThreadCpuSeconds();
    for (auto _ : state) {
        for (const std::string& plain : replies) {
            std::size_t size = 0;
            if (writer) {
                const auto stream = remote::DeflatePayload(plain);
                size = stream ? stream->size() : 0;
            } else {
                size = libdeflate_zlib_compress(before, plain.data(), plain.size(), out.data(),
                                                out.size());
            }
            if (size == 0) {
                state.SkipWithError("the deflate failed");
                libdeflate_free_compressor(before);
                return;
            }
            bytes += size;
            ++packed;
        }
    }
    const double seconds = ThreadCpuSeconds() - start;
    libdeflate_free_compressor(before);
    const double perReply = seconds / static_cast<double>(packed);
    const double bytesPerReply = static_cast<double>(bytes) / static_cast<double>(packed);
    state.counters["us_per_reply"] = perReply * 1e6;
    state.counters["bytes_per_reply"] = bytesPerReply;
    state.counters["replies"] = static_cast<double>(replies.size());
    if (!writer) {
        g_beforeSecondsPerReply = perReply;
        g_beforeBytesPerReply = bytesPerReply;
    } else if (g_beforeSecondsPerReply > 0) {
        state.counters["time_over_before"] = perReply / g_beforeSecondsPerReply;
        state.counters["bytes_over_before"] = bytesPerReply / g_beforeBytesPerReply;
    }
}
BENCHMARK(BM_ListingReplyDeflate)
    ->ArgName("writer")
    ->Arg(0)
    ->Arg(1)
    ->UseRealTime()
    ->Unit(benchmark::kMicrosecond);

// The service's processor time per record of the listing of
// BM_LoopbackListPerRecord (from /proc of the service, user and system
// time), and the share of it that the link's compression takes: the deflate
// of a reply (the listing's replies, as in BM_ListingReplyDeflate) and the
// inflate of a request (the listing's NextAccount request), timed here in
// processor time, over the service's time per record (target: at most 0.2).
// The service's time is counted in clock ticks: the share is reported once
// at least 20 ticks were counted (not in the short smoke run).
double ServiceCpuSeconds(pid_t pid, long* ticks) {
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string line;
    std::getline(stat, line);
    const auto close = line.rfind(')');
    if (close == std::string::npos)
        return -1;
    std::istringstream fields(line.substr(close + 2));
    std::string field;
    // After the name: state is field 3; utime and stime are fields 14 and 15.
    long long utime = -1, stime = -1;
    for (int i = 3; i <= 15 && fields >> field; ++i) {
        if (i == 14)
            utime = std::stoll(field);
        if (i == 15)
            stime = std::stoll(field);
    }
    if (utime < 0 || stime < 0)
        return -1;
    *ticks = static_cast<long>(utime + stime);
    return static_cast<double>(utime + stime) / static_cast<double>(::sysconf(_SC_CLK_TCK));
}

// Processor seconds per call of `work`, over at least 20 ms.
template <typename Work> double CpuSecondsPerCall(Work work) {
    int64_t calls = 0;
    const double start = ThreadCpuSeconds();
    double spent = 0;
    while (spent < 0.02) {
        for (int i = 0; i < 100; ++i)
            if (!work())
                return -1;
        calls += 100;
        spent = ThreadCpuSeconds() - start;
    }
    return spent / static_cast<double>(calls);
}

void BM_ServiceCompressionShare(benchmark::State& state) {
    WideServer& server = WideServer::Get();
    Client client;
    const std::vector<std::string>& replies = ListingReplies();
    if (!server.Ready() || !client.Connect(server.DirectPort()) || replies.empty()) {
        state.SkipWithError("cannot log in to kestrova-controld");
        return;
    }
    long ticksBefore = 0;
    long ticksAfter = 0;
    const double cpuBefore = ServiceCpuSeconds(server.DaemonPid(), &ticksBefore);
    int64_t records = 0;
    for (auto _ : state) {
        const int32_t shown = ReadFirstPage(*client.store, PageAccounts());
        if (shown != PageAccounts()) {
            state.SkipWithError("the page came back short");
            return;
        }
        records += shown;
    }
    const double cpuAfter = ServiceCpuSeconds(server.DaemonPid(), &ticksAfter);
    std::size_t next = 0;
    const double deflate = CpuSecondsPerCall([&] {
        const auto packed = remote::DeflatePayload(replies[next++ % replies.size()]);
        return packed.has_value();
    });
    const remote::LinkBuffer request =
        remote::LinkBuffer::Request(remote::LinkCommand::NextAccount);
    const auto packedRequest = remote::DeflatePayload(request.View());
    const double inflate = CpuSecondsPerCall([&] {
        const auto plain = packedRequest ? remote::InflatePayload(*packedRequest) : std::nullopt;
        return plain && plain->size() == request.Size();
    });
    if (cpuBefore < 0 || cpuAfter < 0 || records == 0 || deflate < 0 || inflate < 0) {
        state.SkipWithError("the service's processor time or the compression could not be timed");
        return;
    }
    state.counters["deflate_us"] = deflate * 1e6;
    state.counters["inflate_us"] = inflate * 1e6;
    state.counters["service_ticks"] = static_cast<double>(ticksAfter - ticksBefore);
    if (ticksAfter - ticksBefore >= 20) {
        const double perRecord = (cpuAfter - cpuBefore) / static_cast<double>(records);
        state.counters["service_us_per_record"] = perRecord * 1e6;
        state.counters["compression_share"] = (deflate + inflate) / perRecord;
    }
}
BENCHMARK(BM_ServiceCompressionShare)
    ->MinTime(Smoke() ? 0.01 : 2)
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char** argv) {
    std::signal(SIGPIPE, SIG_IGN);
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
