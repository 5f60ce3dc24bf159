#pragma once
// The main window of the console: the left bar of sections, the title panel,
// the sections, the Apply and Restore Defaults buttons, menus, tool bar and
// the status bar with its hints. It holds the installation it administers,
// drives the settings lifecycle (SettingsSession) and keeps the console's
// preferences block from start to exit.

#include "console/main/TConfigLoginForm.h"
#include "console/services/ConsoleServices.h"
#include "consolecore/ConsoleBranding.h"
#include "consolecore/ConsolePreferences.h"
#include "consolecore/SettingsSession.h"
#include "store/files/ConfigFileAccess.h"
#include "store/install/Installation.h"
#include "store/install/LocalStore.h"

#include <QMainWindow>
#include <QPixmap>
#include <QPointer>
#include <array>
#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>

class QLabel;
class QPushButton;
class QStackedWidget;
class QTimer;

namespace kestrova {

class AccountsSection;
class ColorSchemeMenu;
class ConsoleActions;
class ConsoleRegistry;
class HelpViewer;
class LeftBar;
class Notifier;
class ScheduleButtons;
class SettingsDialogButtons;
class PolicyButtons;
class SectionPanel;
class SettingsPages;
class TAboutForm;
class TitlePanel;
enum class Command : int;
namespace remote {
class RemoteSession;
}
namespace monitor {
class ServiceMonitor;
}
class ServerStatePanel;
class LocalServiceReader;
class TStatisticsForm;
class TServersForm;
namespace fleet {
struct ServerEntry;
}

// What the program entry hands the window.
struct ConsoleStartup {
    std::string programDir;              // host path of the installation's program directory
    ConsoleRegistry* registry = nullptr; // the console's key (required)
    Notifier* notifier = nullptr;        // messages and questions (required)
    bool splashSuppressed = false;       // by an argument or by the "Splash" value
    bool forceConnect = false;           // "/forceconnect" on the command line
    bool savePreferences = true;         // false: leave the key as it is (screenshots)
    bool interactive = true;             // false: no dialog may wait for a person (screenshots)
    // Checks a console login through the account store; none: every login is refused.
    TConfigLoginForm::Authenticator authenticator;
    QWidget* splash = nullptr; // closed by the first timer tick when visible
    // Ends the running program with an exit code (the program entry ends its
    // event loop); used when a console login fails after start-up.
    std::function<void(int exitCode)> endProgram;
    // How long a refused console login waits before it is reported; none:
    // the installation's own delay.
    std::optional<std::chrono::milliseconds> failedLoginDelay;
    // File > Open Installation chose another program directory (a host
    // path): the program entry closes this window and opens that one. None:
    // the command says it cannot switch here.
    std::function<void(const QString& programDir)> openInstallation;
};

// The window is the console's services for every part it builds: each is
// handed the window as its ConsoleServices.
class TConfigForm final : public QMainWindow,
                          private SettingsSessionWindow,
                          private ConsoleServices {
    Q_OBJECT
public:
    // The base caption, the application title.
    static constexpr std::string_view ApplicationTitle = "Kestrova MailServer Administration";
    static constexpr std::string_view DefaultStatusText = "Press F1 For Context Sensitive Help";

    explicit TConfigForm(ConsoleStartup startup, QWidget* parent = nullptr);
    ~TConfigForm() override;

    // True when the console login failed or was cancelled: the program ends
    // with exit code 0 without asking anything.
    bool ProgramEnded() const { return session_.ProgramEnded(); }

    SettingsSession& Session() { return session_; }
    // The store the console administers: the local installation, or the one
    // behind the Control service while a remote session is open. Everything
    // that reads or writes domains and accounts goes through it.
    StoreAccess& Store() override;
    // Whole configuration files of that installation, in either mode.
    ConfigFileAccess& Files() override;
    bool RemoteMode() const override { return session_.RemoteMode(); }
    // The link state the status bar shows ("Remote installation: ..." or
    // "Local installation: ...").
    QString ModeText() const;
    Installation& CurrentInstallation() override { return installation_; }
    const TConsolePreferences& Preferences() const { return preferences_; }
    ConsoleActions& Actions() { return *actions_; }
    // Options > "Colour Scheme".
    ColorSchemeMenu& ColorSchemes() { return *colorSchemeMenu_; }
    // The six settings sections' controls (each section built when first
    // shown or when a control of it is asked for).
    SettingsPages& Pages() { return *pages_; }
    const ConsoleBranding& Branding() const { return branding_; }
    // The schedule, ETRN/ATRN and automatic backup buttons of the pages.
    ScheduleButtons& Schedules() { return *scheduleButtons_; }
    // The settings dialogs of the pages and the certificate creator.
    SettingsDialogButtons& SettingsDialogs() { return *settingsDialogs_; }
    // The buttons and commands of the policy windows.
    PolicyButtons& Policies() { return *policyButtons_; }
    // The Accounts section: the tree of domains and accounts and their editors.
    AccountsSection& Accounts() { return *accountsSection_; }
    const WindowPlacement& Placement() const { return placement_; }
    // Host path of the help file.
    const std::string& HelpFile() const { return helpFile_; }

    // The section shown, 0 to 8.
    int SectionIndex() const;
    SectionPanel* Section(int index) const;
    QString TitleText() const;
    QString StatusText() const;
    bool ApplyEnabled() const override;

    // Switches the visible section (the left bar, the Sections menu and keys).
    void ShowSection(int index);
    // Ctrl+Tab (+1) and Ctrl+Shift+Tab (-1).
    void CtrlTabExecute(int step);
    void ExpandAllPanelsClick();
    // Apply, "Save Config", Ctrl+S, F2.
    void OKButtonClick();
    // The "Save Config" command, Ctrl+S and F2: the open editor, then the settings.
    void SaveCommandClick();
    // "Reload Config", F5.
    void RefreshItemClick();
    // Any bound control or menu item changed: the settings are dirty.
    void ConfigChange();
    // Opens the web link of a tag (contact labels, logo, Help menu items).
    void WWWLabelClick(int tag);
    // The status bar hint for a control's hint text.
    void ShowHint(const QString& hint);
    // Another start of the console asked this one to come to the front.
    void BringToFront();

    // --- seams ---
    // Opens an address with the desktop (web links, tutorial, help file);
    // an empty one restores the window's own.
    void SetUrlOpener(std::function<void(const QString& url)> opener);
    // What the default opener asks first: the desktop's launcher, false when
    // there is none (the console's own help viewer shows it then).
    void SetDesktopOpener(std::function<bool(const QString& url)> opener);
    // The help viewer once something was shown in it; null before.
    HelpViewer* Help() const { return helpViewer_; }
    // The settings pages' "Restore Defaults" for a section; enables the button.
    void SetRestoreDefaultsHandler(std::function<void(int section)> handler);

protected:
    void closeEvent(QCloseEvent* event) override;
    void showEvent(QShowEvent* event) override;
    bool event(QEvent* event) override;

private:
    // --- SettingsSessionWindow ---
    void SettingsToControls() override;
    void ControlsToSettings() override;
    void SetApplyEnabled(bool enabled) override;
    void BeforeReload() override;
    bool ConsoleLogin() override;
    void AfterReload() override;
    void SettingsLoaded() override;
    void SettingsApplied() override;
    void SavePendingEdits() override;
    void SignalServicesReload() override;
    void RemoteSessionEnded() override;
    bool RemoteLinkDown() const override;
    void FieldRefused(std::string_view control, const std::string& status) override;
    std::optional<EmptyControl> FirstEmptyRequiredControl() const override;
    void ResetServerMonitor() override;

    // --- ConsoleServices (the rest of it; Store, Files, RemoteMode,
    // CurrentInstallation and SignalServicesReload are above) ---
    remote::TCommUnit* Link() override;
    std::string RemoteHost() override;
    Notifier& Messages() override { return notifier_; }
    TConsolePreferences* Memories() override { return &preferences_; }
    QString ReadPreference(const QString& name) override;
    void WritePreference(const QString& name, const QString& value) override;
    QWidget* DialogOwner() override { return this; }
    ConsoleActions* Commands() override { return actions_; }
    void SettingsChanged() override { ConfigChange(); }
    void ApplySettings() override;
    void ReloadInstallation() override { RefreshItemClick(); }
    bool SendToService(int service, int message, int first, int second) override;
    monitor::RunTaskResult RunTask(int row) override;
    bool AntivirusAvailable() override;
    void RefreshServiceStates() override { RefreshServiceStatus(true); }
    void OpenLogDirectory(std::string_view below) override { OpenDirectory(below); }

    // --- start and exit ---
    void BuildWindow();
    void BuildScheduleButtons();
    void BuildSettingsDialogs();
    void BuildDirectoryButtons();
    void BuildSettingsListButtons(); // TConfigFormLists.cpp
    PolicyButtons* MakePolicyButtons();
    void BuildAccountsSection();
    void BuildServerMonitor();
    // The Server Monitor section's panels: built when the section is first
    // shown, or at the first timer tick (its graph samples from then on).
    void BuildServerMonitorPanel();
    // The Servers section's overview: built when the section is first shown.
    void BuildServersSection();
    // The overview's question for a server's password (or what it knows).
    std::optional<std::string> ServerPassword(const fleet::ServerEntry& entry);
    // A settings section was built after the window: its controls are named
    // for screen readers and take their place in the focus chain.
    void SettingsSectionBuilt(int index);
    void PlaceInFocusChain(QWidget& section);
    void ShowAccountsCaption();
    void ConnectCommands();
    void LoadPreferences();
    void ApplyPlacement(const WindowPlacement& placement);
    void SavePreferences();
    void LoadBranding();
    void ApplyBranding();
    void FormShow();
    void TimerTimer();
    void EndProgram();

    // --- commands ---
    void OpenItemClick();
    void ConnectButtonClick();
    void DisconnectButtonClick();
    void RequireAuthenticationToAccessTheSettingsClick();
    void SafeConfirmExecute();
    void HelpButtonClick();
    // File > Open Installation...: the recent installations or another
    // directory; pending edits are asked about first.
    void OpenInstallationClick();
    void QuickTutorialClick();
    // Help: "&Readme..." and "Release &Notes...".
    void ReadmeItemClick();
    void WhatsnewItemClick();
    void OpenProgramText(const char* fileName);
    void AboutItemClick();
    // Tools: "&Backup Configuration..." and "&Restore Configuration...".
    void ManualBackupClick();
    void RestoreItemClick();
    void RestoreDefaultsClick();
    void UpdateRestoreDefaults();
    void UpdateConnectionCommands();
    void UpdateModeLabel();
    // An exchange left the link closed: back to local mode (queued, so the
    // code that ran the exchange finishes first).
    void LinkLost();
    // Closes the link and returns to the local installation.
    void EndRemote();

    // --- work of the parts built later, named here so their place is plain ---
    void SendServiceMessage(int service, int message, int first, int second);
    void RefreshServiceStatus(bool full);
    void PollTrafficCounters(bool now);
    // Opens a file of this machine (a host path) in a text editor window.
    void OpenTextEditor(const std::string& hostPath);
    // Opens a directory below the logs directory ("" for itself) with the desktop.
    void OpenDirectory(std::string_view below);

    ConsoleStartup startup_;
    Notifier& notifier_;
    ConsoleRegistry& registry_;
    Installation installation_;
    LocalStore localStore_;
    LocalConfigFiles localFiles_{installation_};
    // The open remote session, and the last one that ended: code that still
    // held its store when the link broke finds it alive (and closed) until
    // the next connect.
    std::unique_ptr<remote::RemoteSession> remote_;
    std::unique_ptr<remote::RemoteSession> retiredRemote_;
    SettingsSession session_;
    TConsolePreferences preferences_;
    WindowPlacement placement_;
    ConsoleBranding branding_;
    std::string helpFile_;
    QString baseCaption_;
    QString defaultStatusText_;
    int32_t treeWidth_ = 0;
    bool treeBuilt_ = false;
    bool formCreateComplete_ = false; // FormCreate reached the point where exit saves preferences
    bool shown_ = false;
    bool ending_ = false;

    ConsoleActions* actions_ = nullptr;
    ScheduleButtons* scheduleButtons_ = nullptr;
    SettingsDialogButtons* settingsDialogs_ = nullptr;
    PolicyButtons* policyButtons_ = nullptr;
    LeftBar* leftBar_ = nullptr;
    TitlePanel* titlePanel_ = nullptr;
    QStackedWidget* stack_ = nullptr;
    std::array<SectionPanel*, SectionCount> sections_{};
    QPushButton* okButton_ = nullptr;
    QPushButton* restoreDefaultsButton_ = nullptr;
    QLabel* unsavedLabel_ = nullptr;
    QLabel* statusHint_ = nullptr;
    QLabel* modeLabel_ = nullptr;
    QTimer* timer_ = nullptr;
    QPointer<QWidget> focusBeforeReload_;
    ColorSchemeMenu* colorSchemeMenu_ = nullptr;
    // Below this width the section bar folds to its icons.
    static constexpr int NarrowWindowWidth = 1200;
    bool leftBarAutoFolded_ = false;
    TAboutForm* aboutForm_ = nullptr;
    SettingsPages* pages_ = nullptr;
    AccountsSection* accountsSection_ = nullptr;
    // The Server Monitor's Server-State panel and the services it shows.
    std::unique_ptr<monitor::ServiceMonitor> serviceMonitor_;
    ServerStatePanel* serverState_ = nullptr;
    // Local mode: the services are read off the window's thread.
    LocalServiceReader* localServices_ = nullptr;
    QPointer<TStatisticsForm> statistics_;
    // The Servers section and the passwords it was given (this window's
    // life long) or was refused (until the section is entered again).
    TServersForm* servers_ = nullptr;
    std::map<std::string, std::string> serverPasswords_;
    std::set<std::string> serverPasswordsDeclined_;

    std::function<void(const QString&)> urlOpener_;
    std::function<bool(const QString&)> desktopOpener_;
    HelpViewer* helpViewer_ = nullptr;
    // The default opener: the desktop's launcher, else the help viewer.
    void OpenUrl(const QString& url);
    void ShowInHelpViewer(const QString& url);
    std::function<void(int)> restoreDefaults_;
};

} // namespace kestrova
