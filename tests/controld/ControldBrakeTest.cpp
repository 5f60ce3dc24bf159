// kestrova-controld's brake on password guessing as an attacker meets it,
// and its admission and accept loops under pressure: names padded or spelled
// differently count as the account the log-in reads; only an address's own
// failures at an account refuse it, with a refusal of its own that the CLI
// shows; an honest log-in across a wide-area round trip gets through a storm
// of new connections; running out of descriptors makes no listener spin.

#include "DelayProxy.h"
#include "RemoteTestSupport.h"
#include "TestSupport.h"
#include "TlsTestSupport.h"
#include "monitor/services/ServiceChannels.h"
#include "monitor/services/ServiceControl.h"
#include "monitor/services/ServiceTable.h"
#include "remote/link/CommandTable.h"

#include <algorithm>
#include <arpa/inet.h>
#include <atomic>
#include <chrono>
#include <deque>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <iostream>
#include <netinet/in.h>
#include <optional>
#include <sstream>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace kestrova::test {
namespace {

using namespace kestrova::remote;
using Clock = std::chrono::steady_clock;

constexpr const char* kDomain = "kestrova-demo.test";

std::optional<LinkBuffer> LogInReplyFrom(int port, bool tls, const char* from,
                                         const std::string& user, const std::string& password) {
    RawLink raw;
    if (!raw.Open(port, tls, from))
        return std::nullopt;
    return raw.LogInReply(user, password);
}

std::optional<int32_t> StatusFrom(int port, bool tls, const char* from, const std::string& user,
                                  const std::string& password) {
    const auto reply = LogInReplyFrom(port, tls, from, user, password);
    if (!reply)
        return std::nullopt;
    return reply->I32(0);
}

class ControldBrake : public testing::TestWithParam<bool> {
protected:
    bool Start(std::vector<std::string> options) {
        dir_ = MakeDemoInstallation(scratch_, "served");
        if (Tls()) {
            certificate_ = MakeTlsCertificate(scratch_, "server");
            const auto tls = TlsOptions(certificate_);
            options.insert(options.end(), tls.begin(), tls.end());
        }
        return !dir_.empty() && daemon_.Start(dir_, options);
    }
    bool Tls() const { return GetParam(); }
    TCommUnit& Secure(TCommUnit& link) const {
        if (Tls())
            TrustOnly(link, certificate_.fingerprint);
        return link;
    }
    std::string Log() const { return ReadAll(dir_ + "logs/controld.log"); }
    // kestrova-admin logged in as the administrator, from 127.0.0.1.
    RunResult Cli(const std::string& password) {
        const std::string file = scratch_.Write("password.txt", password + "\n");
        std::vector<std::string> args = {"--remote",
                                         "127.0.0.1:" + std::to_string(daemon_.Port()),
                                         "--user",
                                         kDemoAdmin,
                                         "--password-file",
                                         file};
        if (Tls()) {
            const std::string pins =
                scratch_.Write("tls-pins", "127.0.0.1:" + std::to_string(daemon_.Port()) + " " +
                                               certificate_.fingerprint + "\n");
            args.insert(args.end(), {"--tls", "--tls-pins", pins});
        }
        args.insert(args.end(), {"domain", "list"});
        return RunAdmin(scratch_, args);
    }

    ScratchDir scratch_;
    std::string dir_;
    TlsFiles certificate_;
    ControldProcess daemon_;
};

INSTANTIATE_TEST_SUITE_P(Link, ControldBrake, testing::Bool(),
                         [](const testing::TestParamInfo<bool>& param) {
                             return std::string(param.param ? "Tls" : "Plain");
                         });

TEST_P(ControldBrake, PaddedAndRecasedNamesCountAsTheAccountTheLogInReads) {
    ASSERT_TRUE(Start({"--max-failures-per-address", "3", "--max-failures-per-account", "3",
                       "--block-time", "120", "--failed-login-delay", "0"}));
    const int port = daemon_.Port();
    const std::string admin = kDemoAdmin;
    // Three spellings the log-in reads as the administrator's name.
    const std::vector<std::string> spellings = {"   " + admin + "  ",
                                                "ADMIN@" + std::string(kDomain),
                                                "admin@KESTROVA-demo.test "};
    for (const std::string& name : spellings)
        EXPECT_EQ(StatusFrom(port, Tls(), "127.0.0.70", name, "wrong"), std::optional<int32_t>(1))
            << "[" << name << "]";

    // The address used up its guesses at this account: even the right
    // password is turned away, with the brake's own status and how long.
    const auto braked = LogInReplyFrom(port, Tls(), "127.0.0.70", admin, kDemoAdminPassword);
    ASSERT_TRUE(braked);
    EXPECT_EQ(braked->I32(0), layout::LogIn::BrakedStatus);
    ASSERT_GE(braked->Size(), layout::LogIn::BrakedSize);
    EXPECT_GE(braked->I32(layout::LogIn::RetryAfter), 1);
    EXPECT_LE(braked->I32(layout::LogIn::RetryAfter), 120);

    // The account itself has had three failures: attempts from other
    // addresses now take turns, one per 250 ms, however the name is padded.
    const auto started = Clock::now();
    std::vector<std::thread> guesses;
    for (int i = 0; i < 5; ++i)
        guesses.emplace_back([&, i] {
            const std::string from = "127.0.0." + std::to_string(71 + i);
            const std::string name = std::string(static_cast<std::size_t>(i), ' ') + admin +
                                     std::string(static_cast<std::size_t>(4 - i), ' ');
            EXPECT_EQ(StatusFrom(port, Tls(), from.c_str(), name, "wrong"),
                      std::optional<int32_t>(1))
                << from;
        });
    for (auto& guess : guesses)
        guess.join();
    EXPECT_GE(Clock::now() - started, std::chrono::milliseconds(4 * 250));
    EXPECT_NE(Log().find("took its turn: too many failed log-ins to this account"),
              std::string::npos);

    // One of those addresses failed once, at an account under attack: the
    // right password is still the right password.
    EXPECT_EQ(StatusFrom(port, Tls(), "127.0.0.71", "  " + admin, kDemoAdminPassword),
              std::optional<int32_t>(0));
    if (HasFailure())
        std::cerr << Log();
}

TEST_P(ControldBrake, OnlyAnAddresssOwnFailuresAtTheAccountRefuseItAndTheCliSaysSo) {
    ASSERT_TRUE(Start({"--max-failures-per-address", "3", "--max-failures-per-account", "100",
                       "--block-time", "120", "--failed-login-delay", "0"}));
    const int port = daemon_.Port();
    const std::string nobody = "nobody@" + std::string(kDomain);
    // The CLI's own address (a shared one: a NAT, a tunnel, a local user)
    // guesses at another account until that pair is braked.
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ(StatusFrom(port, Tls(), "127.0.0.1", nobody, "wrong"), std::optional<int32_t>(1));
    EXPECT_EQ(StatusFrom(port, Tls(), "127.0.0.1", nobody, "wrong"),
              std::optional<int32_t>(layout::LogIn::BrakedStatus));
    // The administrator from the same address is not refused for it.
    const RunResult admitted = Cli(kDemoAdminPassword);
    EXPECT_EQ(admitted.exitCode, 0) << admitted.err;

    // Failures before a success from the address are forgiven by it.
    for (int round = 0; round < 2; ++round) {
        for (int i = 0; i < 2; ++i)
            EXPECT_EQ(StatusFrom(port, Tls(), "127.0.0.80", kDemoAdmin, "wrong"),
                      std::optional<int32_t>(1));
        EXPECT_EQ(StatusFrom(port, Tls(), "127.0.0.80", kDemoAdmin, kDemoAdminPassword),
                  std::optional<int32_t>(0))
            << "round " << round;
    }

    // Its own failures at the account do brake it, and the CLI says why
    // instead of calling the right password wrong.
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ(StatusFrom(port, Tls(), "127.0.0.1", kDemoAdmin, "wrong"),
                  std::optional<int32_t>(1));
    const RunResult braked = Cli(kDemoAdminPassword);
    EXPECT_EQ(braked.exitCode, 1);
    EXPECT_EQ(braked.out, "");
    EXPECT_NE(braked.err.find("too many failed log-ins from this address; try again in "),
              std::string::npos)
        << braked.err;
    EXPECT_EQ(std::count(braked.err.begin(), braked.err.end(), '\n'), 1) << braked.err;
    // Another address is not concerned.
    EXPECT_EQ(StatusFrom(port, Tls(), "127.0.0.81", kDemoAdmin, kDemoAdminPassword),
              std::optional<int32_t>(0));
    if (HasFailure())
        std::cerr << Log();
}

// Connects without waiting from 127.1.x.y (a different address each time)
// at `perSecond`, keeping the newest `held` connections open, until `stop`.
class Churn {
public:
    Churn(int port, int perSecond, std::size_t held) : port_(port), perSecond_(perSecond), held_(held) {}
    ~Churn() { Stop(); }
    void Start() {
        thread_ = std::thread([this] { Run(); });
    }
    void Stop() {
        stop_ = true;
        if (thread_.joinable())
            thread_.join();
        for (const int fd : open_)
            close(fd);
        open_.clear();
    }
    long Made() const { return made_.load(); }

private:
    void Run() {
        const auto begin = Clock::now();
        long n = 0;
        while (!stop_) {
            // Paced in steps of 5 ms, catching up when a step ran late.
            const long due = static_cast<long>(
                std::chrono::duration<double>(Clock::now() - begin).count() * perSecond_);
            for (; n < due && !stop_; ++n) {
                const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
                if (fd < 0)
                    break;
                sockaddr_in local{};
                local.sin_family = AF_INET;
                local.sin_addr.s_addr = htonl((127u << 24) | (1u << 16) | static_cast<uint32_t>(1 + n % 60000));
                sockaddr_in to{};
                to.sin_family = AF_INET;
                to.sin_port = htons(static_cast<uint16_t>(port_));
                to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
                if (bind(fd, reinterpret_cast<sockaddr*>(&local), sizeof local) != 0 ||
                    (connect(fd, reinterpret_cast<sockaddr*>(&to), sizeof to) != 0 &&
                     errno != EINPROGRESS)) {
                    close(fd);
                    continue;
                }
                ++made_;
                open_.push_back(fd);
                if (open_.size() > held_) {
                    close(open_.front());
                    open_.pop_front();
                }
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
    }

    int port_;
    int perSecond_;
    std::size_t held_;
    std::atomic<bool> stop_{false};
    std::atomic<long> made_{0};
    std::deque<int> open_;
    std::thread thread_;
};

TEST_P(ControldBrake, AnHonestLogInAcrossTwentyMillisecondsGetsThroughAThousandNewConnectionsASecond) {
    ASSERT_TRUE(Start({}));
    bench::DelayProxy wideArea;
    ASSERT_TRUE(wideArea.Start(daemon_.Port(), std::chrono::milliseconds(10))) << wideArea.Error();
    Churn churn(daemon_.Port(), 1000, 400);
    churn.Start();
    // Let the storm fill the waiting pool (256) and overflow it first.
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    const auto stormBegan = Clock::now();
    std::vector<double> seconds;
    for (int attempt = 0; attempt < 3; ++attempt) {
        TCommUnit link;
        // A log-in pushed out by the storm fails; how long one takes is the
        // figure printed below (and is no assertion: a loaded machine slows
        // the storm and the log-in alike).
        link.SetPollBudgetMs(5000);
        const auto begin = Clock::now();
        const bool loggedIn = ConnectAndLogIn(Secure(link), wideArea.Port());
        const std::chrono::duration<double> took = Clock::now() - begin;
        seconds.push_back(took.count());
        EXPECT_TRUE(loggedIn) << "attempt " << attempt << ": " << link.OpenFailure() << " / "
                              << link.LastFailure();
        link.CloseLink();
    }
    const double stormSeconds = std::chrono::duration<double>(Clock::now() - stormBegan).count();
    const long made = churn.Made();
    churn.Stop();
    wideArea.Stop();
    // The storm was one: hundreds of connections a second were made.
    EXPECT_GE(static_cast<double>(made), 0.3 * 1000 * (stormSeconds + 0.5)) << made;
    std::cout << "log-ins through " << wideArea.RoundTrip().count() / 1000 << " ms RTT under "
              << made << " new connections in " << stormSeconds + 0.5 << " s:";
    for (const double s : seconds)
        std::cout << " " << static_cast<int>(s * 1000) << " ms";
    std::cout << "\n";
    EXPECT_NE(Log().find("dropped a connection that had not logged in"), std::string::npos);
}

// The CPU time a process has used, in seconds, from /proc.
double CpuSeconds(pid_t pid) {
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
    // The fields after the command's name in parentheses (which may hold
    // blanks): utime and stime are the 12th and 13th of them.
    const auto close = text.rfind(')');
    if (close == std::string::npos)
        return -1;
    std::istringstream fields(text.substr(close + 2));
    std::string field;
    double ticks = 0;
    for (int i = 1; i <= 13 && fields >> field; ++i) {
        if (i == 12 || i == 13)
            ticks += std::stod(field);
    }
    return ticks / static_cast<double>(sysconf(_SC_CLK_TCK));
}

int OpenDescriptors(pid_t pid) {
    int count = 0;
    std::error_code ec;
    for (auto it = std::filesystem::directory_iterator("/proc/" + std::to_string(pid) + "/fd", ec);
         !ec && it != std::filesystem::directory_iterator(); it.increment(ec))
        ++count;
    return count;
}

int ConnectTcp(int port) {
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(static_cast<uint16_t>(port));
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (connect(fd, reinterpret_cast<sockaddr*>(&to), sizeof to) != 0) {
        close(fd);
        return -1;
    }
    return fd;
}

int ConnectUnix(const std::string& path) {
    const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un to{};
    to.sun_family = AF_UNIX;
    std::snprintf(to.sun_path, sizeof to.sun_path, "%s", path.c_str());
    if (connect(fd, reinterpret_cast<sockaddr*>(&to), sizeof to) != 0) {
        close(fd);
        return -1;
    }
    return fd;
}

// The status line of a metrics scrape, or empty.
std::string Scrape(int port) {
    const int fd = ConnectTcp(port);
    if (fd < 0)
        return {};
    const std::string request = "GET /metrics HTTP/1.0\r\n\r\n";
    (void)!write(fd, request.data(), request.size());
    timeval patience{5, 0};
    setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &patience, sizeof patience);
    std::string answer;
    char buffer[4096];
    for (ssize_t got; (got = read(fd, buffer, sizeof buffer)) > 0;)
        answer.append(buffer, static_cast<std::size_t>(got));
    close(fd);
    return answer.substr(0, answer.find("\r\n"));
}

// Whether a metrics scrape was answered with 200.
bool Scraped(int port) {
    const std::string status = Scrape(port);
    return status.rfind("HTTP/1.", 0) == 0 && status.find(" 200 ") != std::string::npos;
}

TEST(ControldDescriptors, RunningOutOfDescriptorsSpinsNoListenerAndTheServiceRecovers) {
    ScratchDir scratch;
    const std::string dir = MakeDemoInstallation(scratch, "served");
    ASSERT_FALSE(dir.empty());
    // The service under a small descriptor limit.
    const std::string wrapper = scratch.Write(
        "limited.sh", std::string("#!/bin/sh\nulimit -n 48 || exit 1\nexec ") + KESTROVA_CONTROLD_EXE +
                          " \"$@\"\n");
    ASSERT_EQ(chmod(wrapper.c_str(), 0700), 0);
    ControldProcess daemon;
    ASSERT_TRUE(daemon.Start(dir,
                             {"--metrics", "127.0.0.1:0", "--max-waiting", "1000",
                              "--max-waiting-per-address", "1000", "--login-timeout", "60",
                              "--failed-login-delay", "0"},
                             1, wrapper));
    const std::string metricsLine = daemon.Lines().back();
    ASSERT_EQ(metricsLine.rfind("metrics on ", 0), 0u) << metricsLine;
    const int metricsPort = std::stoi(metricsLine.substr(metricsLine.rfind(':') + 1));
    ASSERT_TRUE(Scraped(metricsPort)) << Scrape(metricsPort);
    {
        // A session before the shortage (the log is open from then on).
        TCommUnit link;
        ASSERT_TRUE(ConnectAndLogIn(link, daemon.Port()));
    }
    const monitor::ChannelPlace place(monitor::RunDirectoryFor(dir));
    const std::string channel = place.SocketPath(
        monitor::ServicePipeName(static_cast<int>(monitor::ServiceIndex::Control)));

    // Silent connections until the service holds every descriptor it may.
    std::vector<int> held;
    const auto patience = Clock::now() + std::chrono::seconds(20);
    while (OpenDescriptors(daemon.Pid()) < 48 && Clock::now() < patience) {
        const int fd = ConnectTcp(daemon.Port());
        if (fd >= 0)
            held.push_back(fd);
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    ASSERT_GE(OpenDescriptors(daemon.Pid()), 48);
    // More waiting on each of the three listeners, none of which can take
    // them now (a few on the link, in case a descriptor was only passing).
    for (const int fd : {ConnectTcp(daemon.Port()), ConnectTcp(daemon.Port()),
                         ConnectTcp(daemon.Port()), ConnectTcp(metricsPort), ConnectUnix(channel)}) {
        ASSERT_GE(fd, 0);
        held.push_back(fd);
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    const double before = CpuSeconds(daemon.Pid());
    std::this_thread::sleep_for(std::chrono::milliseconds(1500));
    const double spent = CpuSeconds(daemon.Pid()) - before;
    // A loop that tried again at once would use most of a core here.
    EXPECT_LT(spent, 0.2) << "CPU seconds in 1.5 s without descriptors";

    for (const int fd : held)
        close(fd);
    // Descriptors free again: every listener answers.
    TCommUnit link;
    link.SetPollBudgetMs(10000);
    EXPECT_TRUE(ConnectAndLogIn(link, daemon.Port()));
    EXPECT_TRUE(Scraped(metricsPort));
    const std::string log = ReadAll(dir + "logs/controld.log");
    EXPECT_NE(log.find("cannot accept connections: Too many open files"), std::string::npos) << log;
    EXPECT_NE(log.find("accepting connections again"), std::string::npos) << log;
}

} // namespace
} // namespace kestrova::test
