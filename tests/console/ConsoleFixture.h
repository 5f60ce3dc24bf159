#pragma once
// A fresh installation directory and a fresh console key for every test, a
// scripted notifier, and helpers to start the main window and to answer the
// modal dialogs it opens.

#include "console/widgets/ConsoleRegistry.h"
#include "console/main/TConfigForm.h"
#include "store/settings/ServerSettings.h"
#include "support/Notifier.h"

#include <QTemporaryDir>
#include <QTimer>
#include <functional>
#include <gtest/gtest.h>
#include <memory>
#include <string>
#include <vector>

namespace kestrova::test {

class ConsoleFixture : public ::testing::Test {
protected:
    void SetUp() override;

    // Host path with a trailing "/".
    const std::string& ProgramDir() const { return programDir_; }
    std::string ConfigFile(const std::string& name) const { return programDir_ + "config/" + name; }
    QString RegistryFile() const { return registryFile_; }
    ConsoleRegistry& Registry() { return *registry_; }
    // A scratch path below the test's directory.
    QString Scratch(const QString& name) const { return dir_.filePath(name); }

    // Writes settings.cfg: the built-in defaults as a console leaves them
    // after a load, changed by `change`.
    void WriteSettings(const std::function<void(TServerSettings&)>& change = {});
    // Another program loads settings.cfg, changes it and writes it back.
    void RewriteSettingsOutside(const std::function<void(TServerSettings&)>& change);
    // settings.cfg as it is on disk ("" when missing).
    std::string SettingsFileBytes() const;
    // The record settings.cfg holds now.
    TServerSettings SettingsOnDisk() const;

    struct StartOptions {
        bool splashSuppressed = false;
        TConfigLoginForm::Authenticator authenticator;
        std::optional<std::chrono::milliseconds> failedLoginDelay;
    };
    std::unique_ptr<TConfigForm> Start(StartOptions options);
    std::unique_ptr<TConfigForm> Start() { return Start(StartOptions{}); }

    ScriptedNotifier notifier;
    // The exit codes the windows asked the program to end with.
    std::vector<int> programEnds;

private:
    QTemporaryDir dir_;
    std::string programDir_;
    QString registryFile_;
    std::unique_ptr<ConsoleRegistry> registry_;
};

// While it lives, calls `step` on the active modal widget every 20 ms (from the
// event loop of whatever dialog is open), until `step` returns true.
class ModalDriver {
public:
    explicit ModalDriver(std::function<bool(QWidget* modal)> step);
    ~ModalDriver();
    ModalDriver(const ModalDriver&) = delete;
    ModalDriver& operator=(const ModalDriver&) = delete;

    bool Done() const { return done_; }

private:
    std::function<bool(QWidget*)> step_;
    std::unique_ptr<QTimer> timer_;
    bool done_ = false;
};

// Connects `window` through its connect dialog to the Control service on
// 127.0.0.1:`port` as the demo installation's administrator.
void ConnectAsDemoAdministrator(TConfigForm& window, int port);

} // namespace kestrova::test
