// The configuration backup of an installation whose domain holds
// KESTROVA_BENCH_ACCOUNTS accounts (100 000 unless the variable says
// otherwise), against the bare I/O of the same files in the same run:
//
//   BM_BaselineReadAndConcatenate/flush:0  every file the backup packs read
//                                          and written one after another into
//                                          one file, nothing else done
//   BM_BaselineReadAndConcatenate/flush:1  the same, flushed to disk at the
//                                          end as the backup's archive is
//   BM_CreateBackup                        CreateBackup: the same files, each
//                                          a zlib stream, into an archive
//                                          written through a temporary file
//
// The ratio to read is BM_CreateBackup over each baseline; input_mb and
// archive_mb say how much was packed into how much.

#include "store/accounts/AccountFile.h"
#include "store/backup/Backup.h"
#include "store/domains/DomainConfig.h"
#include "store/domains/DomainOperations.h"
#include "store/install/Installation.h"
#include "store/settings/SettingsFile.h"
#include "support/FileSystem.h"
#include "support/PathForm.h"

#include <benchmark/benchmark.h>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

using namespace kestrova;
namespace fs = std::filesystem;

constexpr const char* kDomain = "bench.example";

int32_t AccountCount() {
    const char* value = std::getenv("KESTROVA_BENCH_ACCOUNTS");
    const int parsed = value ? std::atoi(value) : 0;
    return parsed > 0 ? parsed : 100000;
}

std::string Alias(int32_t i) {
    return "user" + std::to_string(i);
}

// One installation for the whole run: the settings, a domain with its
// settings and AccountCount() accounts, a second small domain, and the web
// mail configuration and antispam files the backup takes along.
class BenchInstallation {
public:
    static BenchInstallation& Get() {
        static BenchInstallation installation;
        return installation;
    }
    ~BenchInstallation() {
        std::error_code ec;
        fs::remove_all(dir_, ec);
    }

    const InstallPaths& Paths() const { return installation_->Paths(); }
    const std::string& OutputDir() const { return out_; }
    // Host paths of every file the backup packs, in the order it packs them.
    const std::vector<std::string>& Files() const { return files_; }
    int64_t InputBytes() const { return inputBytes_; }

private:
    BenchInstallation() {
        std::string pattern = (fs::temp_directory_path() / "kestrova-backup-bench-XXXXXX").string();
        if (!::mkdtemp(pattern.data()))
            std::abort();
        dir_ = pattern + "/";
        out_ = dir_ + "out/";
        fs::create_directories(out_);
        installation_ = std::make_unique<Installation>(dir_ + "inst/");
        Installation& inst = *installation_;
        LoadSettingsBytes(inst, ScrambledSettingsBytes(inst));
        if (!ForceDirectories(inst.Paths().ConfigDir) || !inst.Domains().AppendDomain(kDomain) ||
            !inst.Domains().AppendDomain("small.example"))
            std::abort();
        for (int32_t domain = 0; domain < 2; ++domain) {
            TDomainConfig config = NewDomainConfig(inst);
            config.SetDescription("benchmark domain " + std::to_string(domain));
            if (!WriteDomainConfig(inst, config, domain))
                std::abort();
        }
        WriteAccounts(kDomain, AccountCount());
        WriteAccounts("small.example", 10);
        if (!SaveSettingsFile(inst))
            std::abort();
        const std::string root = dir_ + "inst/";
        const std::string text = "# a policy file of the services\r\n" + std::string(4000, 'x');
        for (const std::string& file :
             {root + "webmail/config/webmail.cfg", root + "webmail/config/skins/default.cfg",
              root + "Spam/spam.dat", root + "Spam/bayes.dat"}) {
            fs::create_directories(fs::path(file).parent_path());
            if (!WriteFileReplacing(file, text))
                std::abort();
        }
        for (const std::string& base :
             {ToHostPath(inst.Paths().ConfigDir), root + "webmail/config/"})
            for (const auto& entry : fs::recursive_directory_iterator(base))
                if (entry.is_regular_file())
                    files_.push_back(entry.path().string());
        for (const auto& entry : fs::directory_iterator(root + "Spam/"))
            if (entry.is_regular_file())
                files_.push_back(entry.path().string());
        for (const std::string& file : files_)
            inputBytes_ += static_cast<int64_t>(fs::file_size(file));
    }

    void WriteAccounts(const std::string& domain, int32_t count) {
        std::vector<TAccountRecord> records(static_cast<std::size_t>(count));
        for (int32_t i = 0; i < count; ++i) {
            TAccountRecord& record = records[static_cast<std::size_t>(i)];
            record.SetKindOf(AccountKind::User);
            record.SetAlias(Alias(i) + ";" + Alias(i) + ".alias");
            record.SetNameComment("User " + std::to_string(i), "benchmark account");
            record.User().SetUsername(Alias(i));
            record.User().SetPassword("password-" + std::to_string(i));
            record.User().SetMailboxPath(domain + "\\" + Alias(i) + "\\");
        }
        const std::string directory = installation_->Paths().ConfigDir + domain;
        if (!ForceDirectories(directory) ||
            !ReplaceAccountFile(ToHostPath(directory) + "/users.cfg", records))
            std::abort();
    }

    std::string dir_;
    std::string out_;
    std::unique_ptr<Installation> installation_;
    std::vector<std::string> files_;
    int64_t inputBytes_ = 0;
};

void ReportSizes(benchmark::State& state, int64_t outputBytes) {
    const BenchInstallation& bench = BenchInstallation::Get();
    state.SetBytesProcessed(state.iterations() * bench.InputBytes());
    state.counters["input_mb"] = static_cast<double>(bench.InputBytes()) / (1024.0 * 1024.0);
    state.counters["archive_mb"] = static_cast<double>(outputBytes) / (1024.0 * 1024.0);
    state.counters["accounts"] = AccountCount();
}

void BM_BaselineReadAndConcatenate(benchmark::State& state) {
    const BenchInstallation& bench = BenchInstallation::Get();
    const std::string target = bench.OutputDir() + "concatenated.bin";
    const bool flush = state.range(0) != 0;
    int64_t written = 0;
    for (auto _ : state) {
        const int out = ::open(target.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
        if (out < 0) {
            state.SkipWithError("cannot create the output file");
            return;
        }
        written = 0;
        bool ok = true;
        for (const std::string& file : bench.Files()) {
            const auto bytes = ReadFileBytes(file, kMaxBackupEntryBytes);
            ok = ok && bytes &&
                 ::write(out, bytes->data(), bytes->size()) == static_cast<ssize_t>(bytes->size());
            written += bytes ? static_cast<int64_t>(bytes->size()) : 0;
        }
        if (flush)
            ok = ok && ::fsync(out) == 0;
        ok = ::close(out) == 0 && ok;
        if (!ok) {
            state.SkipWithError("the copy failed");
            return;
        }
    }
    ReportSizes(state, written);
}
BENCHMARK(BM_BaselineReadAndConcatenate)
    ->ArgName("flush")
    ->Arg(0)
    ->Arg(1)
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);

void BM_CreateBackup(benchmark::State& state) {
    const BenchInstallation& bench = BenchInstallation::Get();
    const std::string target = bench.OutputDir() + "backup.mcb";
    for (auto _ : state) {
        if (const Status made = CreateBackup(bench.Paths(), target); !made) {
            state.SkipWithError(made.message().c_str());
            return;
        }
    }
    // The archive must hold every file the baseline copied.
    std::vector<BackupEntry> entries;
    const auto archive = ReadFileBytes(target, kMaxBackupTotalBytes);
    if (!archive || !ReadBackupArchive(*archive, entries) ||
        entries.size() != bench.Files().size()) {
        state.SkipWithError("the archive does not hold every file");
        return;
    }
    ReportSizes(state, static_cast<int64_t>(archive->size()));
}
BENCHMARK(BM_CreateBackup)->UseRealTime()->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
