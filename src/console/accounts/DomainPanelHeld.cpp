#include "console/accounts/DomainPanel.h"

#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

// A domain edit the editor keeps in view after the store it was meant for
// went away (the remote link broke): the values stay readable, marked as not
// saved, with nothing to save them to.

namespace kestrova {

std::optional<DomainPanel::HeldEdit> DomainPanel::TakeUnsavedEdit() const {
    if (!dirty_ || held_)
        return std::nullopt;
    HeldEdit edit;
    edit.record = record_;
    ControlsToRecord(edit.record);
    edit.name = domainNameEdit_->text();
    edit.newDomain = newDomain_;
    return edit;
}

void DomainPanel::ShowHeldEdit(const HeldEdit& edit, const QString& why) {
    loading_ = true;
    newDomain_ = edit.newDomain;
    record_ = edit.record;
    domainNameEdit_->setText(edit.name);
    RecordToControls(record_);
    oldBindings_.clear();
    newBindings_.clear();
    UpdateBindingsLabel();
    loading_ = false;
    UpdateEnabling();
    UpdateTitle();
    // Not a pending edit: there is no domain to store it in, so neither Save
    // nor the "You have made some changes" question may offer to.
    SetDirty(false);
    saveButton_->setEnabled(false);
    held_ = true;
    if (!heldLabel_) {
        heldLabel_ = new QLabel(this);
        heldLabel_->setObjectName(QStringLiteral("NotSavedLabel"));
        heldLabel_->setWordWrap(true);
        heldLabel_->setTextFormat(Qt::PlainText);
        heldLabel_->setStyleSheet(QStringLiteral(
            "color: #8a1c1c; background: #fdecea; border: 1px solid #e6b8b3; padding: 4px;"));
        if (auto* box = qobject_cast<QVBoxLayout*>(layout()))
            box->insertWidget(1, heldLabel_);
    }
    heldLabel_->setText(why);
    heldLabel_->setAccessibleName(why);
    heldLabel_->show();
}

void DomainPanel::ClearHeldEdit() {
    held_ = false;
    if (heldLabel_)
        heldLabel_->hide();
}

} // namespace kestrova
