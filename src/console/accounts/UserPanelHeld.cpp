#include "console/accounts/UserPanel.h"

#include <QFrame>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

// An edit the editor keeps in view after the store it was meant for went
// away (the remote link broke): the values stay readable, marked as not
// saved, with nothing to save them to.

namespace kestrova {

std::optional<UserPanel::HeldEdit> UserPanel::TakeUnsavedEdit() const {
    if (!dirty_)
        return std::nullopt;
    HeldEdit edit;
    edit.editorKind = editorKind_;
    edit.listServerMode = listServerMode_;
    edit.title = namePanel_->text();
    if (editorKind_ == EditorKind::RemoteAccount) {
        edit.remoteRecord = remoteRecord_;
        ControlsToRemoteRecord(edit.remoteRecord);
    } else {
        if (const TUser* user = CurrentUser())
            edit.record = user->Record;
        ControlsToRecord(edit.record);
        ApplyConditionsFile(edit.record);
        if (comment_)
            edit.record.SetNameComment(edit.record.DisplayName(), *comment_);
    }
    return edit;
}

void UserPanel::ShowHeldEdit(const HeldEdit& edit, const QString& why) {
    conditionsFile_.reset();
    comment_.reset();
    imapDelivery_.reset();
    domain_ = nullptr;
    listIndex_ = -1;
    remoteAccounts_ = nullptr;
    remoteAccount_ = nullptr;
    newAccount_ = false;
    loading_ = true;
    if (edit.editorKind == EditorKind::RemoteAccount) {
        remoteRecord_ = edit.remoteRecord;
        RemoteRecordToControls(remoteRecord_);
    } else {
        RecordToControls(edit.record, edit.editorKind, edit.listServerMode);
    }
    loading_ = false;
    ApplyEnabling();
    // Not a pending edit: there is no account to store it in, so neither Save
    // nor the "You have made some changes" question may offer to.
    SetDirty(false);
    held_ = true;
    namePanel_->setText(edit.title);
    if (!heldLabel_) {
        heldLabel_ = new QLabel(this);
        heldLabel_->setObjectName(QStringLiteral("NotSavedLabel"));
        heldLabel_->setWordWrap(true);
        heldLabel_->setTextFormat(Qt::PlainText);
        heldLabel_->setStyleSheet(QStringLiteral(
            "color: #8a1c1c; background: #fdecea; border: 1px solid #e6b8b3; padding: 4px;"));
        if (auto* head = findChild<QFrame*>(QStringLiteral("UserPanelHead"));
            head && qobject_cast<QVBoxLayout*>(head->layout()))
            static_cast<QVBoxLayout*>(head->layout())->insertWidget(1, heldLabel_);
    }
    heldLabel_->setText(why);
    heldLabel_->setAccessibleName(why);
    heldLabel_->show();
}

void UserPanel::ClearHeldEdit() {
    held_ = false;
    if (heldLabel_)
        heldLabel_->hide();
}

} // namespace kestrova
