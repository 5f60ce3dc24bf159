#pragma once
// The account editor on the right of the Accounts tree: the title line
// (UserNamePanel), the Save button (SaveUserButton) and the page control of
// the account's editor kind. It loads a record into its controls, tracks
// edits, checks the input and stores the account through the store access
// layer; the tree learns about a stored account through AccountSaved or
// RemoteAccountSaved and updates its node.

#include "console/widgets/Widgets.h"
#include "consolecore/AccountNodes.h"
#include "support/Status.h"

#include <QPointer>
#include <QWidget>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

class QDialog;
class QLabel;
class QProgressDialog;
class QObject;
class QPushButton;
class QTabWidget;

namespace kestrova {

struct AccountCheckOutcome;
class Installation;
class MemberListPane;
class Notifier;
class PolicyButtons;
class RecordBinder;
class StoreAccess;
class TConsolePreferences;
class TEditForm;
class TScheduleForm;
class TCatalogForm;
class ConfigFileAccess;

// What the editor works with; every pointer is required and outlives the panel.
struct AccountEditorContext {
    Installation* installation = nullptr; // the settings record and the directories
    StoreAccess* store = nullptr;         // local or remote store
    ConfigFileAccess* files = nullptr;
    Notifier* notifier = nullptr;
    bool remoteMode = false;
    // Reports a failed store operation (the window's file or remote error).
    std::function<void()> reportFailure;
    // Where the text editor windows keep their size memories (may be null).
    TConsolePreferences* preferences = nullptr;
    // Stores the settings record (the password policy of the generator).
    std::function<void()> applySettings;
    // The policy windows ("Spam Filter...", "IMAP Rules...", "Shared
    // Folders..."); null leaves those buttons unavailable.
    PolicyButtons* policies = nullptr;
};

class UserPanel final : public QWidget {
    Q_OBJECT
public:
    explicit UserPanel(QWidget* parent = nullptr);
    ~UserPanel() override;

    void SetContext(AccountEditorContext context);

    // Opens the editor on domain.Accounts[listIndex] (the domain's spare for
    // a new account) with the page control of `editorKind` (EditorKind::).
    // With `pasteRecord` the editor starts from that record (clipboard or
    // import) and is dirty with Save enabled.
    void LoadAccountEditor(TDomain& domain, int32_t listIndex, int editorKind, bool listServerMode,
                           bool newAccount, const TAccountRecord* pasteRecord = nullptr);
    // Remote accounts of the domain `domainIndex`; `account` is null for a new
    // one, which is appended to `remoteAccounts` when it is saved.
    void LoadRemoteAccountEditor(int32_t domainIndex,
                                 std::vector<std::unique_ptr<TRemoteAccount>>& remoteAccounts,
                                 TRemoteAccount* account,
                                 const TRemoteAccountRecord* pasteRecord = nullptr);

    void RecordToControls(const TAccountRecord& record, int editorKind, bool listServerMode);
    void ControlsToRecord(TAccountRecord& record) const;
    void RemoteRecordToControls(const TRemoteAccountRecord& record);
    void ControlsToRemoteRecord(TRemoteAccountRecord& record) const;
    // The change handler of the editor's controls (sender may be null).
    void UserChange(QObject* sender);

    // Runs the checks in their order and stores the account; true when it was
    // stored and the editor is clean again.
    bool SaveUserButtonClick();

    bool Dirty() const { return dirty_; }
    int CurrentEditorKind() const { return editorKind_; }
    bool ListServerMode() const { return listServerMode_; }
    bool NewAccount() const { return newAccount_; }
    QPushButton* SaveButton() const { return saveButton_; }

    // The page control of the editor kind shown (UserPageControl, ...).
    QTabWidget* PageControl() const;
    // Builds the page controls of every editor kind now (each is otherwise
    // built when an account of its kind is first shown).
    void BuildAllPages();
    // The control of that object name inside the panel, or null.
    QWidget* Control(const QString& name) const;
    // Buttons whose tool comes with a later version: disabled, with a hint.
    bool Unavailable(const QWidget* control) const { return unavailable_.Contains(control); }
    // The text of UserNamePanel.
    QString Title() const;

    // The ":" view buttons of the editor, by their tag: opens the file in the
    // text editor (global list files too).
    void ListFileViewClick(int tag);
    // The "..." buttons of the mailing list and list server files (tags 1 to 8:
    // list, join, header, footer, help, list server list, allow, leave).
    void ListFileButtonClick(int tag);
    void ApplicationButtonClick();
    // "Domains..." of a Domain Administrator: domain.dat in the mailbox directory.
    void DomainIndexButtonClick();
    // The "Member List" tab of a mailing list: reads the list file named by
    // ListFileEdit when the tab is shown (again after the name changed).
    // Its edits are written to that file by the next Save, after the record.
    void LoadMembers();
    MemberListPane* Members() const { return members_; }
    // "Filters..." of a static route or a notification: its conditions file
    // in the filter window; a new file makes the editor dirty and is named
    // by the account when it is saved.
    void ConditionsButtonClick();
    // The account's spam filter, IMAP rules and the shared folders.
    void UserAntiSpamButtonClick();
    void IMAPSettingButtonClick();
    void SharedFoldersButtonClick();
    // "Schedule..." of a remote account: the record's schedule block in the
    // schedule window; OK with a change makes the editor dirty.
    void ScheduleButtonClick();
    // The account editor's tools (console/tools/UserPanelTools.cpp): the
    // password generator, the comment, the expiry date spinner, the message
    // variables of executables, and the mailbox conversion when a stored
    // User's account type moves between POP3 and IMAP.
    void GenPassButtonClick();
    void CommentButtonClick();
    void ValidTillDateClick(int days);
    void AppendParameterVariable(int index);
    void AccountTypeChange();
    // Seam for the tools' dialogs: runs the dialog, true when confirmed.
    void SetDialogRunner(std::function<bool(QDialog&)> runner) {
        dialogRunner_ = std::move(runner);
    }
    // Seam for the conversion's progress window, called at every message.
    void SetConversionProgress(std::function<void(QProgressDialog&, int, int)> watcher) {
        conversionProgress_ = std::move(watcher);
    }
    // The comment the comment dialog set and the save has not stored yet.
    const std::optional<std::string>& PendingComment() const { return comment_; }

    // Seam for the schedule window: true when it was confirmed.
    void SetScheduleRunner(std::function<bool(TScheduleForm&)> runner) {
        scheduleRunner_ = std::move(runner);
    }
    // "Catalogs..." of a catalog account: its catalog document in the
    // catalog window, written at OK; a new file makes the editor dirty and is
    // named by the account when it is saved.
    void CatalogButtonClick();
    // Seam for the catalog window: true when it was confirmed.
    void SetCatalogRunner(std::function<bool(TCatalogForm&)> runner) {
        catalogRunner_ = std::move(runner);
    }
    // An unsaved edit kept when the store it was meant for went away (the
    // remote link broke): the editor's values, tied to no account.
    struct HeldEdit {
        int editorKind = EditorKind::User;
        bool listServerMode = false;
        QString title;
        TAccountRecord record;
        TRemoteAccountRecord remoteRecord;
    };
    // The values of the editor while it holds an unsaved edit.
    std::optional<HeldEdit> TakeUnsavedEdit() const;
    // Shows a held edit marked as not saved (`why` above the pages): Save
    // stays off; the next account opened replaces it.
    void ShowHeldEdit(const HeldEdit& edit, const QString& why);
    bool ShowsHeldEdit() const { return held_; }
    // The last text editor window the panel opened (null once it is closed).
    TEditForm* LastEditor() const;
    // Seam for the file dialog of the "..." buttons: returns the chosen path,
    // or an empty text when nothing was chosen.
    void SetFileChooser(std::function<QString()> chooser) { fileChooser_ = std::move(chooser); }

    // True while a load or a save of the editor runs; it may wait for the
    // remote link, which keeps the window's events going. A selection change
    // meanwhile waits for it (the editor, its node and its position are one).
    bool Busy() const { return busyDepth_ > 0; }

signals:
    void DirtyChanged(bool dirty);
    // The load or save that made the editor busy has ended.
    void BecameIdle();
    // A write was refused because another program changed or removed the
    // account at its position; the message has been shown.
    void StaleWriteRefused();
    // A stored account: the tree adds its node (wasNew) or gives it the new
    // label and image.
    void AccountSaved(kestrova::TDomain* domain, kestrova::TUser* user, bool wasNew);
    void RemoteAccountSaved(kestrova::TRemoteAccount* account, bool wasNew);

private:
    struct Pages;
    void SetDirty(bool dirty);
    // The page control of `page` (EditorPage), built and connected the first
    // time it is asked for.
    QTabWidget* BuildPage(int page);
    void PlaceInFocusChain(QWidget& pages);
    // Connects the controls below `root` (the head, then each page as it is built).
    void ConnectChanges(const QWidget& root);
    void ConnectTools(const QWidget& root);
    bool RunToolDialog(QDialog& dialog);
    void ShowPage(int editorKind, bool listServerMode);
    void ApplyEnabling();
    void Enable(std::string_view name, bool enabled);
    void UpdateTitle();
    std::string DomainName() const;
    std::string FirstAliasShown() const;
    TUser* CurrentUser() const;
    void OpenFile(const std::string& fileName, const std::string& example, bool localOnly = false);
    std::string MailboxDirectoryShown() const;
    bool EnsureAdministeredDomains();
    bool SaveRemoteAccount();
    // The member list's edits applied to the list file `listFile` as it is
    // now (again, when another writer changed it between read and write).
    Status WriteMembers(const std::string& listFile);
    bool MembersFromListFile() const;
    // Names the conditions file a "Filters..." press created in `record`.
    void ApplyConditionsFile(TAccountRecord& record) const;
    void Fail();
    // A failed write: a stale position says so once and asks for the reload;
    // anything else is the store's failure.
    void WriteFailed(const Status& status);
    void RefuseSave(const AccountCheckOutcome& outcome, const TAccountRecord& record);

    class BusyScope {
    public:
        explicit BusyScope(UserPanel& panel) : panel_(panel) { ++panel_.busyDepth_; }
        ~BusyScope() {
            if (--panel_.busyDepth_ == 0)
                emit panel_.BecameIdle();
        }
        BusyScope(const BusyScope&) = delete;
        BusyScope& operator=(const BusyScope&) = delete;

    private:
        UserPanel& panel_;
    };
    int busyDepth_ = 0;

    AccountEditorContext context_;
    std::unique_ptr<Pages> pages_;
    // The account record's and the remote account record's controls.
    std::unique_ptr<RecordBinder> accountBinder_;
    std::unique_ptr<RecordBinder> remoteBinder_;
    QPushButton* saveButton_ = nullptr;
    QLabel* namePanel_ = nullptr;
    UnavailableControls unavailable_;
    int editorKind_ = EditorKind::User;
    bool listServerMode_ = false;
    bool newAccount_ = false;
    // A new User's mailbox, path and name follow its alias while each still
    // holds what the alias gave it: this is the alias they were made from.
    std::string aliasFollowed_;
    bool dirty_ = false;
    bool loading_ = false;

    // The account being edited.
    TDomain* domain_ = nullptr;
    int32_t listIndex_ = -1;
    std::vector<std::unique_ptr<TRemoteAccount>>* remoteAccounts_ = nullptr;
    TRemoteAccount* remoteAccount_ = nullptr;
    TRemoteAccountRecord remoteRecord_;
    int32_t remoteDomainIndex_ = 0;
    // The ODBC connection of a mailing list's members, which no control shows.
    std::string listODBCConnection_;
    // The account as loaded.
    std::string oldAlias_;
    std::string oldUsername_;
    std::string oldPassword_;
    bool wasIMAP_ = false;

    std::function<QString()> fileChooser_;
    std::function<bool(TScheduleForm&)> scheduleRunner_;
    std::function<bool(TCatalogForm&)> catalogRunner_;
    QPointer<TEditForm> lastEditor_;
    MemberListPane* members_ = nullptr;
    void ClearHeldEdit();
    bool held_ = false;
    QLabel* heldLabel_ = nullptr;
    // The conditions file a "Filters..." press created (or the catalog file
    // of a "Catalogs..." press), until the save.
    std::optional<std::string> conditionsFile_;
    std::optional<std::string> comment_;
    std::function<bool(QDialog&)> dialogRunner_;
    std::function<void(QProgressDialog&, int, int)> conversionProgress_;
    // The delivery mailbox the IMAP rules window set, until the save.
    std::optional<std::string> imapDelivery_;
    void ConnectPolicyButtons();
};

} // namespace kestrova
