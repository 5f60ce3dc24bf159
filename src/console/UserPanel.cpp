// Placeholder bodies so the tree can be built against the editor's interface
// while the editor itself is being written; replaced by the real editor.
#include "console/UserPanel.h"

#include <QPushButton>
#include <QVBoxLayout>

namespace kestrova {

// Pages has no members here; pages_ still holds one instance from construction on.
struct UserPanel::Pages {};

UserPanel::UserPanel(QWidget* parent) : QWidget(parent), pages_(std::make_unique<Pages>()) {
    setObjectName(QStringLiteral("UserPanel"));
    auto* layout = new QVBoxLayout(this);
    saveButton_ = new QPushButton(tr("&Save"), this);
    saveButton_->setObjectName(QStringLiteral("SaveUserButton"));
    // Save starts disabled and only SetDirty changes its state, so it is enabled exactly while the
    // editor is dirty.
    saveButton_->setEnabled(false);
    layout->addWidget(saveButton_);
    layout->addStretch();
}

// Defaulted here, where Pages is a complete type, so the unique_ptr member can destroy it.
UserPanel::~UserPanel() = default;

void UserPanel::SetContext(AccountEditorContext context) { context_ = std::move(context); }

void UserPanel::LoadAccountEditor(TDomain&, int32_t, int editorKind, bool listServerMode,
                                  bool newAccount, const TAccountRecord*) {
    editorKind_ = editorKind;
    listServerMode_ = listServerMode;
    newAccount_ = newAccount;
    // Loading always leaves the editor clean; DirtyChanged(false) is emitted only if it was dirty
    // before.
    SetDirty(false);
}

void UserPanel::LoadRemoteAccountEditor(int32_t, std::vector<std::unique_ptr<TRemoteAccount>>&,
                                        TRemoteAccount* account, const TRemoteAccountRecord*) {
    editorKind_ = EditorKind::RemoteAccount;
    // A null account means a new remote account.
    newAccount_ = account == nullptr;
    SetDirty(false);
}

void UserPanel::RecordToControls(const TAccountRecord&, int editorKind, bool listServerMode) {
    editorKind_ = editorKind;
    listServerMode_ = listServerMode;
}
void UserPanel::ControlsToRecord(TAccountRecord&) const {}
void UserPanel::RemoteRecordToControls(const TRemoteAccountRecord&) {}
void UserPanel::ControlsToRemoteRecord(TRemoteAccountRecord&) const {}
// Any control change, whatever the sender, marks the editor dirty.
void UserPanel::UserChange(QObject*) { SetDirty(true); }
bool UserPanel::SaveUserButtonClick() { return false; }

void UserPanel::SetDirty(bool dirty) {
    // Unchanged state returns early, so two edits in a row emit DirtyChanged(true) once, not
    // twice.
    if (dirty_ == dirty)
        return;
    dirty_ = dirty;
    saveButton_->setEnabled(dirty);
    emit DirtyChanged(dirty);
}

} // namespace kestrova
