#pragma once
// What the main window offers every section, form and button set: the
// installation it administers (locally, or through the Control service while
// a remote session is open), the person at the console (messages, questions,
// remembered preferences), the settings' lifecycle and the running services.
// The window implements it once and hands the one reference to each part it
// builds; a test hands a fixture of its own.

#include "store/install/Installation.h"

#include <QString>
#include <string>
#include <string_view>

class QWidget;

namespace kestrova {

class ConsoleActions;
class Notifier;
class StoreAccess;
class TConsolePreferences;
class ConfigFileAccess;
namespace remote {
class TCommUnit;
} // namespace remote
namespace monitor {
enum class RunTaskResult;
}

class ConsoleServices {
public:
    virtual ~ConsoleServices() = default;

    // --- what is administered ---
    // The installation: its settings record, paths and domain table (in
    // remote mode what was read through the link).
    virtual Installation& CurrentInstallation() = 0;
    // Domains and accounts, in either mode.
    virtual StoreAccess& Store() = 0;
    // Whole configuration files, in either mode.
    virtual ConfigFileAccess& Files() = 0;
    virtual bool RemoteMode() const = 0;
    // The link of the open remote session; nullptr while the console works locally.
    virtual remote::TCommUnit* Link() = 0;
    // The remote installation's host in remote mode, else empty.
    virtual std::string RemoteHost() = 0;

    // --- the person at the console ---
    // Messages and questions.
    virtual Notifier& Messages() = 0;
    // The console's preferences block (search and delete memories, editor
    // sizes); may be null: nothing is remembered.
    virtual TConsolePreferences* Memories() = 0;
    // Named values of the console's own settings (window filters and the like).
    virtual QString ReadPreference(const QString& name) = 0;
    virtual void WritePreference(const QString& name, const QString& value) = 0;
    // The window that owns what a section opens (editors, dialogs); may be null.
    virtual QWidget* DialogOwner() = 0;
    // The console's commands (menus and tool bar); may be null.
    virtual ConsoleActions* Commands() = 0;

    // --- what changes ---
    // A setting kept in the settings record changed: Apply stores it.
    virtual void SettingsChanged() = 0;
    // Stores the settings record as Apply does, Apply enabled first.
    virtual void ApplySettings() = 0;
    // Tells every running service to read its configuration again.
    virtual void SignalServicesReload() = 0;
    // Reads the installation again and shows what it holds (after a revert
    // or a restore done outside the sections).
    virtual void ReloadInstallation() = 0;

    // --- the running services ---
    // Sends a control message to a service (index as in the service table:
    // SMTP 0, POP3 1, Control 2, instant messaging 3), locally or through the
    // Control service; true when the service took it.
    virtual bool SendToService(int service, int message, int first, int second) = 0;
    // Asks for the task at a row of the task schedule to run now.
    virtual monitor::RunTaskResult RunTask(int row) = 0;
    // An integrated antivirus engine is there (the server's, remotely).
    virtual bool AntivirusAvailable() = 0;
    // Reads the services' states again and shows them.
    virtual void RefreshServiceStates() = 0;
    // Opens a directory below the logs directory ("" for itself) with the desktop.
    virtual void OpenLogDirectory(std::string_view below) = 0;

    const InstallPaths& Paths() { return CurrentInstallation().Paths(); }
    TServerSettings& Settings() { return CurrentInstallation().Settings(); }
};

} // namespace kestrova
