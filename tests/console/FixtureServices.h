#pragma once
// The console's services over what a test holds: an installation, its files
// and store (local ones, or those of a real remote session), a notifier that
// records. What a part asks of the window is counted, so a test checks that a
// button told the services to reload or stored the settings.

#include "console/services/ConsoleServices.h"
#include "monitor/services/ServiceMonitor.h"
#include "store/files/ConfigFileAccess.h"
#include "support/Notifier.h"

#include <QString>
#include <array>
#include <map>
#include <stdexcept>
#include <vector>

namespace kestrova::test {

class FixtureServices final : public ConsoleServices {
public:
    FixtureServices(Installation& installation, ConfigFileAccess& files, Notifier& notifier)
        : installation_(installation), files_(files), notifier_(notifier) {}

    // --- what a test sets ---
    StoreAccess* store = nullptr;      // none: a part asking for the store fails the test
    remote::TCommUnit* link = nullptr; // a remote session's link: remote mode
    std::string remoteHost;
    TConsolePreferences* memories = nullptr;
    QWidget* owner = nullptr;
    bool antivirus = false;
    monitor::RunTaskResult runTaskAnswer = monitor::RunTaskResult::NoAnswer;

    // --- what the parts asked ---
    int reloads = 0; // SignalServicesReload
    int applied = 0; // ApplySettings
    int changed = 0; // SettingsChanged
    int reread = 0;  // ReloadInstallation
    int stateRefreshes = 0;
    std::vector<std::array<int, 4>> serviceMessages;
    std::vector<int> tasksRun;
    std::vector<std::string> logDirectories;
    std::map<QString, QString> preferences;

    Installation& CurrentInstallation() override { return installation_; }
    StoreAccess& Store() override {
        if (!store)
            throw std::logic_error("the test gave these services no store");
        return *store;
    }
    ConfigFileAccess& Files() override { return files_; }
    bool RemoteMode() const override { return link != nullptr; }
    remote::TCommUnit* Link() override { return link; }
    std::string RemoteHost() override { return remoteHost; }
    Notifier& Messages() override { return notifier_; }
    TConsolePreferences* Memories() override { return memories; }
    QString ReadPreference(const QString& name) override {
        const auto found = preferences.find(name);
        return found == preferences.end() ? QString() : found->second;
    }
    void WritePreference(const QString& name, const QString& value) override {
        preferences[name] = value;
    }
    QWidget* DialogOwner() override { return owner; }
    ConsoleActions* Commands() override { return nullptr; }
    void SettingsChanged() override { ++changed; }
    void ApplySettings() override { ++applied; }
    void SignalServicesReload() override { ++reloads; }
    void ReloadInstallation() override { ++reread; }
    bool SendToService(int service, int message, int first, int second) override {
        serviceMessages.push_back({service, message, first, second});
        return false;
    }
    monitor::RunTaskResult RunTask(int row) override {
        tasksRun.push_back(row);
        return runTaskAnswer;
    }
    bool AntivirusAvailable() override { return antivirus; }
    void RefreshServiceStates() override { ++stateRefreshes; }
    void OpenLogDirectory(std::string_view below) override { logDirectories.emplace_back(below); }

private:
    Installation& installation_;
    ConfigFileAccess& files_;
    Notifier& notifier_;
};

} // namespace kestrova::test
