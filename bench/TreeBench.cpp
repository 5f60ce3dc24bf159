// The Accounts tree over a domain of 100 000 accounts: the time from
// unfolding the domain (what selecting it in the tree and opening it does) to
// its first page of 1000 accounts shown, against listing the same page with
// `kestrova-admin account list --count 1000` in the same run.
//
// The ratio to read: BM_TreeFirstPage / BM_BaselineAdminListFirstPage (the
// tree's cost, with its nodes, the account editor opening on the first
// account and the painting, over the command-line listing with its process
// start). Both list one page, never the whole domain, so the ratio stays the
// same whatever the size of the domain; keep it below 4.

#include "console/accounts/AccountsSection.h"
#include "console/accounts/UserPanelBox.h"
#include "console/widgets/ConsoleRegistry.h"
#include "console/main/TConfigForm.h"
#include "store/accounts/AccountFile.h"
#include "store/install/Installation.h"
#include "store/settings/SettingsFile.h"
#include "support/Notifier.h"

#include <QApplication>
#include <QProcess>
#include <QTreeWidgetItem>
#include <benchmark/benchmark.h>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

using namespace kestrova;

constexpr int32_t kAccounts = 100000;
constexpr int kPage = 1000;
constexpr const char* kDomain = "bench.example";

// One installation for the whole run, its domain holding kAccounts users.
class BenchInstallation {
public:
    static BenchInstallation& Get() {
        static BenchInstallation installation;
        return installation;
    }
    ~BenchInstallation() {
        std::error_code ec;
        std::filesystem::remove_all(dir_, ec);
    }
    const std::string& ProgramDir() const { return dir_; }

private:
    BenchInstallation() {
        std::string pattern =
            (std::filesystem::temp_directory_path() / "kestrova-tree-bench-XXXXXX").string();
        if (!::mkdtemp(pattern.data()))
            std::abort();
        dir_ = pattern + "/";
        std::filesystem::create_directories(dir_ + "config/" + kDomain);
        std::vector<TAccountRecord> records(static_cast<std::size_t>(kAccounts));
        for (int32_t i = 0; i < kAccounts; ++i) {
            TAccountRecord& record = records[static_cast<std::size_t>(i)];
            const std::string alias = "user" + std::to_string(i);
            record.SetKind(AccountKindCode::User);
            record.SetAlias(alias);
            record.SetNameComment("User " + std::to_string(i), "");
            record.User().SetUsername(alias);
            record.User().SetMailboxPath(std::string(kDomain) + "\\" + alias + "\\");
        }
        if (!ReplaceAccountFile(dir_ + "config/" + kDomain + "/users.cfg", records))
            std::abort();
        Installation installation(dir_);
        LoadSettingsBytes(installation, ScrambledSettingsBytes(installation));
        installation.Settings().SetHostName("mail.bench.example");
        if (!installation.Domains().AppendDomain(kDomain) || !SaveSettingsFile(installation))
            std::abort();
    }

    std::string dir_;
};

void BM_TreeFirstPage(benchmark::State& state) {
    BenchInstallation& bench = BenchInstallation::Get();
    ConsoleRegistry registry(QString::fromStdString(bench.ProgramDir() + "console.ini"));
    ScriptedNotifier notifier;
    ConsoleStartup startup;
    startup.programDir = bench.ProgramDir();
    startup.registry = &registry;
    startup.notifier = &notifier;
    startup.splashSuppressed = true;
    startup.savePreferences = false;
    startup.interactive = false;
    TConfigForm window(startup);
    window.setAttribute(Qt::WA_DontShowOnScreen);
    window.resize(1280, 800);
    window.show();
    window.ShowSection(0);
    QApplication::processEvents();
    AccountsSection& accounts = window.Accounts();
    for (auto _ : state) {
        state.PauseTiming();
        accounts.RebuildTree(); // the domain is not listed yet
        QApplication::processEvents();
        QTreeWidgetItem* domain = accounts.Tree()->topLevelItem(0);
        state.ResumeTiming();
        domain->setExpanded(true);
        QTreeWidgetItem* users = UserPanelBox::CategoryNode(domain, Category::Users);
        users->setExpanded(true);
        accounts.SelectNode(users->child(0));
        QApplication::processEvents(); // painted
        if (users->childCount() != kPage) {
            state.SkipWithError("the first page is not complete");
            return;
        }
    }
    state.SetItemsProcessed(state.iterations() * kPage);
}
BENCHMARK(BM_TreeFirstPage)->Unit(benchmark::kMillisecond);

void BM_BaselineAdminListFirstPage(benchmark::State& state) {
    BenchInstallation& bench = BenchInstallation::Get();
    const QStringList args = {
        QStringLiteral("--install"),  QString::fromStdString(bench.ProgramDir()),
        QStringLiteral("account"),    QStringLiteral("list"),
        QString::fromLatin1(kDomain), QStringLiteral("--count"),
        QString::number(kPage)};
    for (auto _ : state) {
        QProcess admin;
        admin.start(QString::fromUtf8(KESTROVA_ADMIN_EXE), args);
        if (!admin.waitForFinished(60000) || admin.exitCode() != 0) {
            state.SkipWithError("kestrova-admin account list failed");
            return;
        }
        const QByteArray out = admin.readAllStandardOutput();
        if (out.count('\n') != kPage) {
            state.SkipWithError("kestrova-admin listed another number of accounts");
            return;
        }
        benchmark::DoNotOptimize(out.data());
    }
    state.SetItemsProcessed(state.iterations() * kPage);
}
BENCHMARK(BM_BaselineAdminListFirstPage)->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char** argv) {
    // The windows render offscreen unless a platform was chosen.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
