/*
 * Builds the Server Diagnostics window's input and shows it. PrepareServerDiagnostics reuses the
 * form already under the window or creates one. It then loads the diagnostics settings, samples
 * the running state of three services, and collects the diagnostics input and then the self-test
 * input built from it. Finally it installs a callback that writes the self-test verdict file.
 * ShowServerDiagnostics prepares the form and then runs it modally.
 */
#include "console/diagnostics/DiagnosticsLauncher.h"

#include "console/diagnostics/TDiagnosticsForm.h"
#include "monitor/diagnostics/DiagnosticsSource.h"
#include "monitor/diagnostics/SelfTestVerdict.h"
#include "store/files/ConfigFileAccess.h"
#include "store/install/Installation.h"
#include "monitor/services/ServiceMonitor.h"

#include <QWidget>
#include <ctime>

namespace kestrova {

TDiagnosticsForm& PrepareServerDiagnostics(QWidget& window, Installation& installation,
                                           StoreAccess& store, ConfigFileAccess& files,
                                           const monitor::ServiceMonitor& services,
                                           const std::string& remoteHost) {
    auto* form = window.findChild<TDiagnosticsForm*>(QStringLiteral("TDiagnosticsForm"));
    if (!form)
        form = new TDiagnosticsForm(&window);
    monitor::DiagnosticsSettings targets;
    // A diagnostics.cfg that cannot be read leaves the defaults: the tests
    // then say what they could not reach.
    (void)monitor::LoadDiagnosticsSettings(files, installation, targets);
    // Services 0 to 2 are sampled once here, and the tests see this snapshot rather than later
    // changes.
    const std::array<bool, 3> running = {services.Running(0), services.Running(1),
                                         services.Running(2)};
    auto input =
        monitor::CollectDiagnosticsInput(installation, store, running, remoteHost, targets);
    auto selfTest = monitor::CollectSelfTestInput(installation, input);
    form->Prepare(std::move(input), std::move(selfTest));
    // Kept through the same files as every editor's (the writer locally,
    // the link's checked write remotely).
    const std::string verdictFile =
        installation.Paths().ProgramDir + std::string(monitor::kSelfTestVerdictFileName);
    // The callback holds files by reference and the path by value, so the ConfigFileAccess must
    // outlive the form. The summary is stamped with the time std::time returns when the report is
    // kept.
    form->KeepVerdictWith([&files, verdictFile](const monitor::SelfTestReport& report) {
        return files.WriteWholeFile(
            verdictFile, monitor::FormatSelfTestVerdict(monitor::SummariseSelfTest(
                             report, static_cast<int64_t>(std::time(nullptr)))));
    });
    return *form;
}

void ShowServerDiagnostics(QWidget& window, Installation& installation, StoreAccess& store,
                           ConfigFileAccess& files, const monitor::ServiceMonitor& services,
                           const std::string& remoteHost) {
    TDiagnosticsForm& form =
        PrepareServerDiagnostics(window, installation, store, files, services, remoteHost);
    form.exec();
}

} // namespace kestrova
