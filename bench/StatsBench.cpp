// The Server Monitor's local work at scale: the volume count over a mail
// directory of 200 000 files against a bare recursive walk that stats every
// one of them (the least any count must do), and one refresh's parsing of
// 10 000 session records with the history bookkeeping.

#include "monitor/stats/ServerSummary.h"
#include "monitor/stats/SessionMonitor.h"
#include "monitor/stats/SessionRecord.h"

#include <benchmark/benchmark.h>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

namespace {

using namespace kestrova::monitor;

// 20 domains × 50 accounts × 200 files gives 200 000 files of 512 bytes, 102 400 000 bytes in all.
constexpr int kDomains = 20, kAccounts = 50, kFiles = 200; // 200 000 files

class MailDirectory {
public:
    // Lays out domainN.test/userM directories below a fresh /tmp directory, each with 200 numbered
    // files, and throws when the directory or any file cannot be written.
    MailDirectory() {
        char pattern[] = "/tmp/kestrova-stats-bench-XXXXXX";
        if (!mkdtemp(pattern))
            throw std::runtime_error("mkdtemp failed");
        dir_ = pattern;
        const std::string body(512, 'm');
        for (int d = 0; d < kDomains; ++d) {
            for (int a = 0; a < kAccounts; ++a) {
                const std::string box =
                    dir_ + "/domain" + std::to_string(d) + ".test/user" + std::to_string(a);
                std::filesystem::create_directories(box);
                for (int f = 0; f < kFiles; ++f) {
                    // Most files are messages; every fourth is an index file.
                    const std::string name =
                        box + "/" + std::to_string(f) + (f % 4 == 3 ? ".dat" : ".imap");
                    const int fd = open(name.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
                    if (fd < 0 || write(fd, body.data(), body.size()) < 0)
                        throw std::runtime_error("cannot write the mail directory");
                    close(fd);
                }
            }
        }
    }
    ~MailDirectory() {
        std::error_code ec;
        std::filesystem::remove_all(dir_, ec);
    }
    const std::string& Path() const { return dir_; }

private:
    std::string dir_;
};

// Built once, on first use, and removed at exit; building the 200 000 files stays outside every
// timed loop.
const MailDirectory& Shared() {
    static MailDirectory directory;
    return directory;
}

// Opens every directory and stats every entry, nothing else.
int64_t BareWalk(int fd) {
    // fdopendir takes over the descriptor; closedir at the end closes it, so callers pass a
    // descriptor they do not close themselves.
    DIR* dir = fdopendir(fd);
    if (!dir)
        return 0;
    int64_t bytes = 0;
    while (const dirent* entry = readdir(dir)) {
        if (std::strcmp(entry->d_name, ".") == 0 || std::strcmp(entry->d_name, "..") == 0)
            continue;
        struct stat info {};
        // AT_SYMLINK_NOFOLLOW stats a link itself, and O_NOFOLLOW on the child open refuses links,
        // so the walk never leaves the tree through a symlink; entries that fail to stat are
        // skipped.
        if (fstatat(dirfd(dir), entry->d_name, &info, AT_SYMLINK_NOFOLLOW) != 0)
            continue;
        if (S_ISDIR(info.st_mode)) {
            const int child =
                openat(dirfd(dir), entry->d_name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW);
            if (child >= 0)
                bytes += BareWalk(child);
        } else {
            // Only non-directories add their st_size; on the shared tree the walk returns 102 400
            // 000.
            bytes += info.st_size;
        }
    }
    closedir(dir);
    return bytes;
}

void BM_BareStatWalk(benchmark::State& state) {
    const std::string& path = Shared().Path();
    // A new descriptor is opened for each iteration because BareWalk closes the one it is given.
    for (auto _ : state)
        benchmark::DoNotOptimize(BareWalk(open(path.c_str(), O_RDONLY | O_DIRECTORY)));
}

void BM_LocalSummary(benchmark::State& state) {
    SummaryPlan plan;
    plan.mailDir = Shared().Path();
    // Names one of the generated domains, domain3.test, which holds 50 accounts of 200 files.
    plan.domain = "domain3.test";
    for (auto _ : state) {
        // A fresh progress object each iteration, so no count starts from another's state.
        SummaryProgress progress;
        auto summary = CountServerSummary(plan, &progress);
        if (!summary.ok()) {
            state.SkipWithError("the count failed");
            break;
        }
        benchmark::DoNotOptimize(summary->I64(SummaryOffset::UsedBytes));
    }
}

void BM_ParseSessions10k(benchmark::State& state) {
    std::string bytes;
    // Ten thousand records, each the same but for its identifier: every third (i % 3 == 0) has an
    // end time, and the protocol byte cycles 0, 1, 2.
    for (uint32_t i = 0; i < 10000; ++i) {
        TSessionRecord s;
        s.SetStartTime(46000.5);
        s.SetEndTime(i % 3 == 0 ? 46000.6 : 0);
        s.SetIdentifier(i);
        s.SetU8(SessionOffset::Protocol, static_cast<uint8_t>(i % 3));
        s.SetText(SessionOffset::Ip, SessionOffset::IpCapacity, "192.0.2.10");
        bytes += s.View();
    }
    // One monitor serves all iterations, so from the second Apply on it is given identifiers it
    // has already seen.
    SessionMonitor monitor;
    for (auto _ : state) {
        const SessionList list = ParseSessionList(bytes);
        benchmark::DoNotOptimize(monitor.Apply(list.records));
    }
}

} // namespace

// The walk and the count run in milliseconds over 200 000 files; the parse of 10 000 records is
// reported in microseconds.
BENCHMARK(BM_BareStatWalk)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_LocalSummary)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ParseSessions10k)->Unit(benchmark::kMicrosecond);
BENCHMARK_MAIN();
