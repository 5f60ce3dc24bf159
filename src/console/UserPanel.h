#pragma once
// The account editor on the right of the Accounts tree: the title line
// (UserNamePanel), the Save button (SaveUserButton) and the page control of
// the account's editor kind. It loads a record into its controls, tracks
// edits, checks the input and stores the account through the store access
// layer; the tree learns about a stored account through AccountSaved or
// RemoteAccountSaved and updates its node.

#include "console/AccountNodes.h"

#include <QWidget>
#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

class QObject;
class QPushButton;

namespace kestrova {

class Installation;
class Notifier;
class StoreAccess;
namespace remote {
class ConfigFileAccess;
}

// What the editor works with; every pointer is required and outlives the panel.
struct AccountEditorContext {
    Installation* installation = nullptr; // the settings record and the directories
    StoreAccess* store = nullptr;         // local or remote store
    remote::ConfigFileAccess* files = nullptr;
    Notifier* notifier = nullptr;
    bool remoteMode = false;
    // Reports a failed store operation (the window's file or remote error).
    std::function<void()> reportFailure;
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

signals:
    void DirtyChanged(bool dirty);
    // A stored account: the tree adds its node (wasNew) or gives it the new
    // label and image.
    void AccountSaved(kestrova::TDomain* domain, kestrova::TUser* user, bool wasNew);
    void RemoteAccountSaved(kestrova::TRemoteAccount* account, bool wasNew);

private:
    struct Pages;
    void SetDirty(bool dirty);

    AccountEditorContext context_;
    std::unique_ptr<Pages> pages_;
    QPushButton* saveButton_ = nullptr;
    int editorKind_ = EditorKind::User;
    bool listServerMode_ = false;
    bool newAccount_ = false;
    bool dirty_ = false;
};

} // namespace kestrova
