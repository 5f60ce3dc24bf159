// The message trace on generated day logs: a search by recipient over 30
// days of SMTP and POP3 logs against `grep -F` of the same address over the
// same files, both timed in the same iteration; the counter "ratio" is the
// search's time over grep's (target: at most 1.5), with the page cache warm
// (arg 0) and with the logs dropped from it before each side (arg 1).
// grep writes the lines it finds to a file, as an administrator's grep
// would print them: with its output on /dev/null, GNU grep stops reading a
// file at its first match, and the baseline would read a fraction of the
// logs. BM_TraceWithIndex times the same search with the logs' index
// (target: at most 0.2 s; "of_target" is the time over that).
//
// KESTROVA_TRACE_BENCH_MB sets the size of the 30 days of logs (default
// 1024); the CI smoke run uses a few megabytes.

#include "monitor/trace/TraceIndex.h"
#include "monitor/trace/TraceSearch.h"

#include <benchmark/benchmark.h>
#include <chrono>
#include <csignal>
#include <ctime>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <random>
#include <optional>
#include <poll.h>
#include <spawn.h>
#include <stdexcept>
#include <string>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

extern char** environ;

namespace {

using namespace kestrova::monitor;

constexpr int kDays = 30;
constexpr const char* kNeedle = "needle.person@example.test";

// Writes realistic dialogues: most sessions deliver one message with one to
// three recipients (some pipelined, some refused), some are refused at
// MAIL or RCPT, and the POP3 log has log-ins with retrievals. About one
// session in 4000 is addressed to the needle.
class LogGenerator {
public:
    explicit LogGenerator(uint64_t bytes) : target_(bytes) {
        char pattern[] = "/tmp/kestrova-trace-bench-XXXXXX";
        if (!mkdtemp(pattern))
            throw std::runtime_error("mkdtemp failed");
        dir_ = pattern;
        for (int day = 0; day < kDays; ++day) {
            char date[16], stamp[16];
            std::snprintf(date, sizeof date, "2026/04/%02d", day + 1);
            std::snprintf(stamp, sizeof stamp, "202604%02d", day + 1);
            WriteDay(dir_ + "/s" + stamp + ".log", date, true, target_ * 85 / 100 / kDays);
            WriteDay(dir_ + "/p" + stamp + ".log", date, false, target_ * 15 / 100 / kDays);
        }
    }
    ~LogGenerator() {
        std::error_code ec;
        std::filesystem::remove_all(dir_, ec);
    }
    const std::string& Dir() const { return dir_; }
    std::vector<std::string> Files() const {
        std::vector<std::string> files;
        for (const auto& entry : std::filesystem::directory_iterator(dir_))
            if (entry.is_regular_file() && entry.path().extension() == ".log")
                files.push_back(entry.path().string());
        return files;
    }

private:
    std::string Address() {
        static const char* domains[] = {"example.test", "example.org", "mail.example.net",
                                        "corp.example", "shop.example"};
        return "user" + std::to_string(random_() % 5000) + "@" + domains[random_() % 5];
    }
    std::string Ip() {
        return "198.51." + std::to_string(random_() % 256) + "." + std::to_string(random_() % 256);
    }

    void WriteDay(const std::string& path, const std::string& date, bool smtp, uint64_t bytes) {
        std::string text;
        text.reserve(bytes + 4096);
        uint32_t id = 1;
        int seconds = 0;
        const std::string protocol = smtp ? "SMTP" : "POP3";
        text += "SYSTEM [00000000] " + protocol + " - " + date + " at 00:00:00 Service started\r\n";
        while (text.size() < bytes) {
            seconds = std::min(seconds + static_cast<int>(random_() % 3), 86399);
            char head[96];
            std::snprintf(head, sizeof head, " [%08X] %s in %s at %02d:%02d:%02d ", id++,
                          protocol.c_str(), date.c_str(), seconds / 3600, seconds / 60 % 60,
                          seconds % 60);
            const std::string prefix = Ip() + head;
            auto line = [&](const std::string& t) { text += prefix + t + "\r\n"; };
            line("Connected");
            if (smtp) {
                line("220 mail.example.test ESMTP ready");
                line("EHLO client" + std::to_string(random_() % 900) + ".example.org");
                line("250-mail.example.test Hello");
                line("250 PIPELINING");
                line("MAIL FROM:<" + Address() + "> SIZE=" + std::to_string(random_() % 90000));
                const int rcpts = 1 + static_cast<int>(random_() % 3);
                std::vector<bool> refused;
                for (int r = 0; r < rcpts; ++r) {
                    const bool needle = random_() % 4000 == 0;
                    line("RCPT TO:<" + (needle ? std::string(kNeedle) : Address()) + ">");
                    refused.push_back(random_() % 10 == 0);
                }
                line("DATA");
                line("250 2.1.0 Sender OK");
                for (bool r : refused)
                    line(r ? "550 5.1.1 Mailbox unavailable" : "250 2.1.5 Recipient OK");
                line("354 Start mail input; end with <CRLF>.<CRLF>");
                line("250 2.6.0 Queued as " + std::to_string(random_()));
                line("QUIT");
                line("221 2.0.0 Bye");
            } else {
                line("+OK POP3 ready");
                line("USER " + Address());
                line("+OK");
                line("PASS ********");
                line("+OK 3 messages");
                line("RETR 1");
                line("+OK 2048 octets");
                line("QUIT");
                line("+OK Bye");
            }
            line("Disconnected");
        }
        FILE* f = std::fopen(path.c_str(), "wb");
        if (!f || std::fwrite(text.data(), 1, text.size(), f) != text.size())
            throw std::runtime_error("cannot write " + path);
        std::fclose(f);
    }

    uint64_t target_;
    std::string dir_;
    std::mt19937_64 random_{42};
};

LogGenerator& Logs() {
    const char* mb = std::getenv("KESTROVA_TRACE_BENCH_MB");
    static LogGenerator logs(uint64_t(mb ? std::max(1, std::atoi(mb)) : 1024) << 20);
    return logs;
}

void DropCache(const std::vector<std::string>& files) {
    for (const auto& file : files) {
        const int fd = open(file.c_str(), O_RDONLY | O_CLOEXEC);
        if (fd >= 0) {
            fdatasync(fd);
            posix_fadvise(fd, 0, 0, POSIX_FADV_DONTNEED);
            close(fd);
        }
    }
}

// Processor time (user and system) of this process's threads, or of its
// waited-for children.
double CpuSeconds(int who) {
    rusage usage{};
    getrusage(who, &usage);
    const auto seconds = [](const timeval& t) {
        return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_usec) / 1e6;
    };
    return seconds(usage.ru_utime) + seconds(usage.ru_stime);
}

double GrepSeconds(const std::vector<std::string>& files) {
    std::vector<std::string> args = {"grep", "-F", "--", kNeedle};
    args.insert(args.end(), files.begin(), files.end());
    std::vector<char*> argv;
    for (auto& a : args)
        argv.push_back(a.data());
    argv.push_back(nullptr);
    char output[] = "/tmp/kestrova-trace-bench-grep-XXXXXX";
    const int out = mkstemp(output);
    if (out < 0)
        throw std::runtime_error("mkstemp failed");
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, out, 1);
    const auto start = std::chrono::steady_clock::now();
    pid_t pid = 0;
    if (posix_spawnp(&pid, "grep", &actions, nullptr, argv.data(), environ) != 0)
        throw std::runtime_error("cannot run grep");
    close(out);
    unlink(output);
    int status = 0;
    waitpid(pid, &status, 0);
    posix_spawn_file_actions_destroy(&actions);
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

double TraceSeconds(std::size_t& found) {
    TraceQuery query;
    query.to = kNeedle;
    const auto start = std::chrono::steady_clock::now();
    const TraceResult result = SearchTrace(Logs().Dir(), query);
    found = result.sessions.size();
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

void BM_TraceByRecipientAgainstGrep(benchmark::State& state) {
    const bool cold = state.range(0) == 1;
    const auto files = Logs().Files();
    double grep = 0, trace = 0, grepCpu = 0, traceCpu = 0;
    std::size_t found = 0;
    for (auto _ : state) {
        if (cold)
            DropCache(files);
        const double childrenBefore = CpuSeconds(RUSAGE_CHILDREN);
        grep += GrepSeconds(files);
        grepCpu += CpuSeconds(RUSAGE_CHILDREN) - childrenBefore;
        if (cold)
            DropCache(files);
        const double selfBefore = CpuSeconds(RUSAGE_SELF);
        trace += TraceSeconds(found);
        traceCpu += CpuSeconds(RUSAGE_SELF) - selfBefore;
    }
    state.counters["ratio"] = grep > 0 ? trace / grep : 0;
    // On a busy machine wall time depends on what else runs; the processor
    // time both sides spent is the steadier comparison.
    state.counters["cpu_ratio"] = grepCpu > 0 ? traceCpu / grepCpu : 0;
    state.counters["grep_ms"] = 1000 * grep / static_cast<double>(state.iterations());
    state.counters["trace_ms"] = 1000 * trace / static_cast<double>(state.iterations());
    state.counters["sessions"] = static_cast<double>(found);
}
BENCHMARK(BM_TraceByRecipientAgainstGrep)
    ->ArgName("cold")
    ->Arg(0)
    ->Arg(1)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

// The same search once the logs have their index (made before the timing;
// removed after it, so the other benchmarks search without it).
void BM_TraceWithIndex(benchmark::State& state) {
    const bool cold = state.range(0) == 1;
    const auto files = Logs().Files();
    SetTraceIndexQuietNs(INT64_MIN / 2); // the logs were generated just now
    const TraceIndexReport report = UpdateTraceIndex(Logs().Dir());
    SetTraceIndexQuietNs(2'000'000'000);
    if (report.built + report.current != files.size()) {
        state.SkipWithError("the logs could not all be indexed");
        return;
    }
    std::vector<std::string> indexes;
    for (const auto& entry :
         std::filesystem::directory_iterator(Logs().Dir() + "/" + kTraceIndexDirectory))
        indexes.push_back(entry.path().string());
    double trace = 0, grep = 0;
    std::size_t found = 0;
    uint64_t indexed = 0;
    for (auto _ : state) {
        if (cold) {
            DropCache(files);
            DropCache(indexes);
        }
        grep += GrepSeconds(files);
        if (cold) {
            DropCache(files);
            DropCache(indexes);
        }
        TraceQuery query;
        query.to = kNeedle;
        const auto start = std::chrono::steady_clock::now();
        const TraceResult result = SearchTrace(Logs().Dir(), query);
        trace += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        found = result.sessions.size();
        indexed = result.filesIndexed;
    }
    std::filesystem::remove_all(Logs().Dir() + "/" + kTraceIndexDirectory);
    const double n = static_cast<double>(state.iterations());
    state.counters["trace_ms"] = 1000 * trace / n;
    state.counters["of_target"] = trace / n / 0.2;
    state.counters["ratio"] = grep > 0 ? trace / grep : 0;
    state.counters["sessions"] = static_cast<double>(found);
    state.counters["days_indexed"] = static_cast<double>(indexed);
}
BENCHMARK(BM_TraceWithIndex)
    ->ArgName("cold")
    ->Arg(0)
    ->Arg(1)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

// `kestrova-admin trace --follow` on an installation whose SMTP day log grows:
// each iteration appends one whole session and times until the follower
// prints it (target: within 1 s of its end line; the counter "of_target" is
// the slowest time over that second).
class Follower {
public:
    Follower() {
        char pattern[] = "/tmp/kestrova-follow-bench-XXXXXX";
        if (!mkdtemp(pattern))
            throw std::runtime_error("mkdtemp failed");
        dir_ = std::string(pattern) + "/";
        if (Run({KESTROVA_ADMIN_EXE, "demo", "create", dir_}) != 0)
            throw std::runtime_error("kestrova-admin demo create failed");
        std::filesystem::create_directories(dir_ + "logs");
        const std::time_t now = std::time(nullptr);
        std::tm local{};
        localtime_r(&now, &local);
        char stamp[16], date[16];
        std::strftime(stamp, sizeof stamp, "%Y%m%d", &local);
        std::strftime(date, sizeof date, "%Y/%m/%d", &local);
        date_ = date;
        log_ = dir_ + "logs/s" + stamp + ".log";
        Append(1); // the log exists before the follower looks at it
        int out[2];
        if (pipe(out) != 0)
            throw std::runtime_error("pipe failed");
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, out[1], 1);
        posix_spawn_file_actions_addclose(&actions, out[0]);
        std::vector<std::string> args = {KESTROVA_ADMIN_EXE, "--install", dir_, "trace",
                                         "--follow"};
        std::vector<char*> argv;
        for (auto& a : args)
            argv.push_back(a.data());
        argv.push_back(nullptr);
        if (posix_spawn(&pid_, KESTROVA_ADMIN_EXE, &actions, nullptr, argv.data(), environ) != 0)
            throw std::runtime_error("cannot run kestrova-admin");
        posix_spawn_file_actions_destroy(&actions);
        close(out[1]);
        out_ = out[0];
        // In its loop once a session written now is printed: the follower
        // starts at the end the log has when it looks, which may be after
        // the first sessions written here.
        for (uint32_t id = 2; !Latency(id, 2.0); ++id)
            if (id > 30) {
                kill(pid_, SIGTERM);
                int status = 0;
                waitpid(pid_, &status, 0);
                throw std::runtime_error("the follower printed nothing");
            }
    }
    ~Follower() {
        kill(pid_, SIGTERM);
        int status = 0;
        waitpid(pid_, &status, 0);
        close(out_);
        std::error_code ec;
        std::filesystem::remove_all(dir_, ec);
    }
    // Seconds from the end line of session `id` to its line on the output;
    // nothing when it did not come within `patience` seconds.
    std::optional<double> Latency(uint32_t id, double patience = 30) {
        char tag[16];
        std::snprintf(tag, sizeof tag, "[%08X]", id);
        const auto start = std::chrono::steady_clock::now();
        const auto since = [&] {
            return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        };
        Append(id);
        while (output_.find(tag) == std::string::npos) {
            pollfd ready{out_, POLLIN, 0};
            const double left = patience - since();
            if (left <= 0 || poll(&ready, 1, static_cast<int>(left * 1000) + 1) == 0)
                return std::nullopt;
            char buffer[4096];
            const ssize_t n = read(out_, buffer, sizeof buffer);
            if (n <= 0)
                throw std::runtime_error("the follower ended");
            output_.append(buffer, static_cast<std::size_t>(n));
        }
        return since();
    }

private:
    static int Run(std::vector<std::string> args) {
        std::vector<char*> argv;
        for (auto& a : args)
            argv.push_back(a.data());
        argv.push_back(nullptr);
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
        pid_t pid = 0;
        const int rc = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ);
        posix_spawn_file_actions_destroy(&actions);
        int status = 0;
        if (rc != 0 || waitpid(pid, &status, 0) != pid)
            return -1;
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }
    void Append(uint32_t id) {
        std::string text;
        char head[96];
        for (const char* line : {"Connected", "MAIL FROM:<a@example.org>", "250 ok",
                                 "RCPT TO:<b@example.test>", "250 ok", "QUIT", "Disconnected"}) {
            std::snprintf(head, sizeof head, "192.0.2.1 [%08X] SMTP in %s at 12:00:00 ", id,
                          date_.c_str());
            text += head + std::string(line) + "\r\n";
        }
        FILE* f = std::fopen(log_.c_str(), "ab");
        if (!f || std::fwrite(text.data(), 1, text.size(), f) != text.size())
            throw std::runtime_error("cannot append to " + log_);
        std::fclose(f);
    }

    std::string dir_, log_, date_, output_;
    pid_t pid_ = 0;
    int out_ = -1;
};

void BM_FollowShowsANewSession(benchmark::State& state) {
    Follower follower;
    uint32_t id = 16;
    double total = 0, slowest = 0;
    for (auto _ : state) {
        const auto latency = follower.Latency(id++);
        if (!latency) {
            state.SkipWithError("the follower did not print a session within 30 s");
            break;
        }
        const double seconds = *latency;
        total += seconds;
        slowest = std::max(slowest, seconds);
    }
    state.counters["latency_ms"] = 1000 * total / static_cast<double>(state.iterations());
    state.counters["slowest_ms"] = 1000 * slowest;
    state.counters["of_target"] = slowest / 1.0;
}
BENCHMARK(BM_FollowShowsANewSession)->Iterations(10)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace

BENCHMARK_MAIN();
