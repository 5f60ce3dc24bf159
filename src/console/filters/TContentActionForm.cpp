/*
 * Shows the three message actions as radio buttons and moves the choice to and from a filter
 * record. Fill picks the button from the record's flags. Store sets the checked button's flag and
 * clears the other two.
 */
#include "console/filters/TContentActionForm.h"

#include <QRadioButton>
#include <QVBoxLayout>

namespace kestrova {

TContentActionForm::TContentActionForm(QWidget* parent)
    : TContentDialog(QStringLiteral("ContentActionForm"), tr("Message Action"), parent) {
    reject_ = new QRadioButton(tr("&Reject message"), this);
    reject_->setObjectName(QStringLiteral("RejectRadio"));
    accept_ = new QRadioButton(tr("&Accept message  (reset previous message rejection)"), this);
    accept_->setObjectName(QStringLiteral("AcceptRadio"));
    delete_ = new QRadioButton(tr("&Delete message"), this);
    delete_->setObjectName(QStringLiteral("DeleteRadio"));
    // Each insert goes to the top of the body, so inserting in reverse order leaves reject, accept
    // and delete, in that order, above the form and buttons.
    Body()->insertWidget(0, delete_);
    Body()->insertWidget(0, accept_);
    Body()->insertWidget(0, reject_);
    reject_->setChecked(true);
}

void TContentActionForm::Fill(const policy::TContentFilterRecord& record) {
    // Reject wins over the others when a record has several flags set, and a record with none
    // shows reject.
    QRadioButton* chosen = record.Reject()          ? reject_
                           : record.Accept()        ? accept_
                           : record.DeleteMessage() ? delete_
                                                    : reject_;
    chosen->setChecked(true);
    SetFirstField(chosen);
}

void TContentActionForm::Store(policy::TContentFilterRecord& record) const {
    record.SetReject(reject_->isChecked());
    record.SetAccept(accept_->isChecked());
    record.SetDeleteMessage(delete_->isChecked());
}

} // namespace kestrova
