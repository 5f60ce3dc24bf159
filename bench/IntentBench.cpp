// What the intent of a multi-file operation costs.
//
// Domain add: BM_DomainAdd (the transaction: intent written and flushed, the
// old table kept by hard links, the intent removed) against
// BM_BaselineDomainAddSteps (the same steps in the same order without the
// intent: the entry, domain.cfg, the table), each on an installation of its
// own that grows by one domain per iteration. The ratio to read is
// BM_DomainAdd / BM_BaselineDomainAddSteps; the target is at most 1.1.
//
// Account add writes no intent; what it pays is the look for one when it
// takes the writer lock. BM_AccountAdd is a whole append through the store;
// BM_IntentLook is that look alone (with the lock held, as the store does
// it). The ratio to read is BM_AccountAdd / (BM_AccountAdd - BM_IntentLook);
// the target is at most 1.1.

#include "store/accounts/AccountOperations.h"
#include "store/domains/DomainOperations.h"
#include "store/install/Installation.h"
#include "store/install/InstallationLock.h"
#include "store/install/OperationIntent.h"
#include "store/settings/SettingsFile.h"

#include <benchmark/benchmark.h>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>

namespace {

using namespace kestrova;

// A scratch installation with one domain, removed at the end.
class BenchInstall {
public:
    BenchInstall() {
        std::string pattern =
            (std::filesystem::temp_directory_path() / "kestrova-intent-bench-XXXXXX").string();
        if (!::mkdtemp(pattern.data()))
            std::abort();
        dir_ = pattern + "/";
        std::filesystem::create_directories(dir_ + "config");
        inst_ = std::make_unique<Installation>(dir_);
        if (!inst_->Domains().AppendDomain("bench.example") || !SaveSettingsFile(*inst_))
            std::abort();
    }
    ~BenchInstall() {
        inst_.reset();
        std::error_code ec;
        std::filesystem::remove_all(dir_, ec);
    }
    Installation& Inst() { return *inst_; }

private:
    std::string dir_;
    std::unique_ptr<Installation> inst_;
};

std::string NameOf(int64_t i) {
    return "d" + std::to_string(i) + ".example";
}

void BM_DomainAdd(benchmark::State& state) {
    BenchInstall install;
    const TDomainConfig record = DefaultDomainConfig();
    int64_t i = 0;
    for (auto _ : state) {
        if (!AddDomain(install.Inst(), NameOf(i++), record, ""))
            state.SkipWithError("the domain add failed");
    }
}
BENCHMARK(BM_DomainAdd)->Iterations(300)->Unit(benchmark::kMicrosecond);

void BM_BaselineDomainAddSteps(benchmark::State& state) {
    BenchInstall install;
    Installation& inst = install.Inst();
    const TDomainConfig record = DefaultDomainConfig();
    int64_t i = 0;
    for (auto _ : state) {
        DirectoryLock lock;
        if (!LockInstallation(inst.Paths(), lock, true))
            state.SkipWithError("no lock");
        const std::string name = NameOf(i++);
        if (!inst.Domains().AppendDomain(name))
            state.SkipWithError("the table is full");
        const int32_t at = inst.Domains().Count() - 1;
        if (!WriteDomainConfig(inst, record, at) || !SaveDomainTableFile(inst))
            state.SkipWithError("the steps failed");
    }
}
BENCHMARK(BM_BaselineDomainAddSteps)->Iterations(300)->Unit(benchmark::kMicrosecond);

TAccountRecord BenchAccount(int64_t i) {
    TAccountRecord record;
    record.SetKind(AccountKindCode::User);
    record.SetAlias("user" + std::to_string(i));
    record.User().SetUsername("user" + std::to_string(i));
    record.User().SetPassword("password");
    return record;
}

void BM_AccountAdd(benchmark::State& state) {
    BenchInstall install;
    int64_t i = 0;
    for (auto _ : state) {
        if (!SaveAccount(install.Inst(), 0, BenchAccount(i++), -1).ok())
            state.SkipWithError("the account add failed");
    }
}
BENCHMARK(BM_AccountAdd)->Iterations(2000)->Unit(benchmark::kMicrosecond);

void BM_IntentLook(benchmark::State& state) {
    BenchInstall install;
    DirectoryLock lock;
    if (!LockInstallation(install.Inst().Paths(), lock, true))
        state.SkipWithError("no lock");
    for (auto _ : state) {
        if (!RecoverInstallation(install.Inst().Paths()))
            state.SkipWithError("the look failed");
    }
}
BENCHMARK(BM_IntentLook)->Unit(benchmark::kMicrosecond);

} // namespace

BENCHMARK_MAIN();
