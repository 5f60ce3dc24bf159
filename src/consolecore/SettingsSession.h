#pragma once
// The life of the settings record inside the console: load, apply, reload,
// the check for changes made by someone else before a save, and the questions
// about unsaved changes when closing or reloading. The rules and their order
// live here; the window supplies the steps that touch its controls through
// SettingsSessionWindow, so tests can drive the whole lifecycle without one.

#include "support/Status.h"

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kestrova {

class Installation;
class Notifier;
class StoreAccess;

namespace SessionText {
constexpr std::string_view FileError =
    "File I/O operation error. Please, check all the settings and "
    "ensure you have the rights to read and write.";
constexpr std::string_view RemoteError =
    "Remote operation error. Please, make sure you have the latest version.";
constexpr std::string_view HostNameWarning =
    "Please, check the mail server host name. It must be filled with proper characters.";
constexpr std::string_view FileChanged =
    "The main config file has been changed. You should reload the config file before any "
    "further saving. Do you want to reload now?";
// The detail of FileChanged: what its answers do to the changes not applied yet.
constexpr std::string_view FileChangedDropsEdits =
    "Yes reloads the configuration and your changes that are not applied yet are lost. No "
    "applies your changes over the outside change. Cancel keeps your changes unapplied.";
constexpr std::string_view FileChangedNoEdits =
    "Yes reloads the configuration. No saves over the outside change.";
constexpr std::string_view PendingEdits = "You have made some changes. Do you want to save them?";
constexpr std::string_view SaveChanges = "Save changes in the configuration?";
constexpr std::string_view Disconnected = "User has been disconnected from the server";
} // namespace SessionText

// Identity of settings.cfg at the last load or save. A change by another
// program is seen whenever the file was replaced or rewritten since: device,
// inode, size and both time stamps to the nanosecond take part, so a rewrite
// within the same second (which a date-and-time stamp with two-second steps
// would miss) is still noticed.
struct SettingsFileStamp {
    bool known = false; // false: never read, missing, or remote mode
    uint64_t device = 0;
    uint64_t inode = 0;
    int64_t size = 0;
    int64_t modifiedNs = 0;
    int64_t changedNs = 0;

    friend bool operator==(const SettingsFileStamp&, const SettingsFileStamp&) = default;
};

// The stamp of a file; unknown when it is missing.
SettingsFileStamp StampOfFile(std::string_view path);

// The two store operations the session needs. A back end of the store access
// layer provides them through StoreAccessSettings.
class SettingsRecordStore {
public:
    virtual ~SettingsRecordStore() = default;
    virtual Status LoadSettingsRecord() = 0;
    virtual Status StoreSettingsRecord() = 0;
};

// The settings operations of a store access back end.
class StoreAccessSettings final : public SettingsRecordStore {
public:
    explicit StoreAccessSettings(StoreAccess& store) : store_(store) {}
    Status LoadSettingsRecord() override;
    Status StoreSettingsRecord() override;

private:
    StoreAccess& store_;
};

// The window's part of the lifecycle.
// What the status line says when the host name stops a save: the character
// that is not allowed and its position, or that the name must be filled.
std::string HostNameRefusal(std::string_view hostName);

class SettingsSessionWindow {
public:
    virtual ~SettingsSessionWindow() = default;

    // Record into the controls that show it, and back.
    virtual void SettingsToControls() = 0;
    virtual void ControlsToSettings() = 0;
    // The Apply button: enabled while the controls hold edits not yet stored.
    virtual bool ApplyEnabled() const = 0;
    virtual void SetApplyEnabled(bool enabled) = 0;
    // A reload starts: focus, cached domain, the Accounts caption.
    virtual void BeforeReload() = 0;
    // The console login dialog; true when the administrator logged in.
    virtual bool ConsoleLogin() = 0;
    // The controls were filled: service states, the tree, the commands.
    virtual void AfterReload() = 0;
    // After every load attempt: antivirus state, the global schedule.
    virtual void SettingsLoaded() = 0;
    // After a successful apply: service states, antivirus, directory configuration.
    virtual void SettingsApplied() = 0;
    // Runs the save of the open domain or account editor.
    virtual void SavePendingEdits() = 0;
    // Tells the four services to reload their configuration.
    virtual void SignalServicesReload() = 0;
    // The remote session ended: caption, title and the Connect/Disconnect commands.
    virtual void RemoteSessionEnded() = 0;
    // True while remote mode lasts but its link has broken: the disconnection
    // that follows is then the only thing the administrator is told.
    virtual bool RemoteLinkDown() const { return false; }
    // A save was refused for the value of the settings control `control`:
    // the window brings it into view, focuses and marks it, and shows
    // `status` (which field, which character) in its status line.
    virtual void FieldRefused(std::string_view control, const std::string& status) {
        (void)control;
        (void)status;
    }
    // A control whose empty text would store 0 where 0 is no value (a
    // port): its name and what the status line says; nothing when every
    // such control holds a value. Apply is refused then.
    struct EmptyControl {
        std::string control;
        std::string status;
    };
    virtual std::optional<EmptyControl> FirstEmptyRequiredControl() const { return std::nullopt; }
    // After the reload that follows the end of a remote session.
    virtual void ResetServerMonitor() = 0;
};

enum class ApplyOutcome {
    Stored,    // the record was written
    NotStored, // the outside-change check stopped the save; nothing was tried
    Failed,    // host name refused or the write failed; LastOperationFailed is set
};

class SettingsSession {
public:
    SettingsSession(Installation& installation, StoreAccess& localStore, Notifier& notifier,
                    SettingsSessionWindow& window);

    bool RemoteMode() const { return remote_ != nullptr; }
    bool Connected() const { return connected_; }
    bool LastOperationFailed() const { return lastOperationFailed_; }
    const SettingsFileStamp& SettingsStamp() const { return stamp_; }
    bool PendingEdits() const { return pendingEdits_; }
    void SetPendingEdits(bool pending) { pendingEdits_ = pending; }
    bool ConsoleLoginDone() const { return consoleLoginDone_; }
    // Set when the console login failed: the program ends.
    bool ProgramEnded() const { return programEnded_; }

    // Remote mode through the Control service's store, set by the connect
    // dialog; the store stays owned by the caller until EndRemoteSession.
    void BeginRemoteSession(StoreAccess& remoteStore);
    void BeginRemoteSession(SettingsRecordStore& remoteSettings);

    // Reloads the record, asks for the console login when the settings demand
    // it, fills the controls and leaves Apply disabled. Exceptions inside are
    // swallowed: the window stays usable with what was loaded so far.
    void ReloadAll();
    // Loads the record (locally settings.cfg) and takes the file's stamp.
    void LoadSettings();
    // Validates and stores the record, then signals the services. With
    // `force` set Apply is enabled first.
    ApplyOutcome ApplySettings(bool force);
    // False when the caller must not go on saving.
    [[nodiscard]] bool CheckSettingsFileChanged();
    // Whether settings.cfg holds other settings than this console last
    // loaded or stored (the domain table's count and form aside: the table
    // is merged on every save). Compares the bytes, not only the stamp.
    bool SettingsFileChangedOutside() const;
    // This console wrote settings.cfg itself outside a save (a conversion of
    // the accounts): its stamp and bytes are taken as the console's own.
    void TakeSettingsFile() { RememberSettingsFile(); }
    // Offers to save unsaved domain or account edits; false: cancelled.
    [[nodiscard]] bool ConfirmPendingEdits();
    // The close query: true when the window may close.
    [[nodiscard]] bool CloseQuery();
    // Reload: the close query's questions, then ReloadAll.
    void RefreshItemClick();
    void ReportFileError();
    // Checks the status word of a remote reply.
    void ReportRemoteError(int32_t status);
    // Back from remote to local mode (only in remote mode).
    void EndRemoteSession();

    // Whether the console login dialog must be shown now.
    bool ConsoleLoginRequired() const;

    // Where the DNS servers of this machine come from (the resolver
    // configuration unless replaced).
    void SetDnsServerSource(std::function<std::vector<std::string>()> source) {
        dnsServers_ = std::move(source);
    }
    // The database back end's last error text, shown instead of the file error
    // when accounts live in the database.
    void SetDatabaseErrorText(std::function<std::string()> text) {
        databaseError_ = std::move(text);
    }

private:
    enum class OutsideChange { None, Overwrite, Stop };
    // Asks about a change by another program (never while holding the
    // installation's lock): None when there is none, Overwrite when the
    // administrator chose to save anyway, Stop otherwise (a reload may have
    // run).
    OutsideChange AskAboutOutsideChange();
    // Under the installation's lock, after "No": takes into the record what
    // another program changed in settings.cfg in the fields this console did
    // not change. False when there was nothing to merge.
    bool MergeOutsideChange();
    // Takes the stamp and the bytes of settings.cfg as they are now.
    void RememberSettingsFile();
    std::string SettingsFilePath() const;

    Installation& installation_;
    StoreAccessSettings localStore_;
    std::optional<StoreAccessSettings> remoteAccess_;
    SettingsRecordStore* remote_ = nullptr;
    Notifier& notifier_;
    SettingsSessionWindow& window_;
    std::function<std::vector<std::string>()> dnsServers_;
    std::function<std::string()> databaseError_;
    SettingsFileStamp stamp_;
    std::string fileBytes_; // settings.cfg as last loaded or stored (with stamp_)
    bool connected_ = false;
    bool lastOperationFailed_ = false;
    bool pendingEdits_ = false;
    bool consoleLoginDone_ = false;
    bool programEnded_ = false;
};

} // namespace kestrova
