/*
 * Chooses between the spam mark and the genuine mark of a filter record with two radio buttons:
 * Fill selects the record's current mark, and Store writes both marks from the one choice.
 */
#include "console/filters/TContentSpamGenuineForm.h"

#include <QLabel>
#include <QRadioButton>
#include <QVBoxLayout>

namespace kestrova {

TContentSpamGenuineForm::TContentSpamGenuineForm(QWidget* parent)
    : TContentDialog(QStringLiteral("ContentSpamGenuineForm"), tr("Spam/Genuine"), parent) {
    spam_ = new QRadioButton(tr("Mark as &Spam"), this);
    spam_->setObjectName(QStringLiteral("SpamRadio"));
    genuine_ = new QRadioButton(tr("Mark as &Genuine"), this);
    genuine_->setObjectName(QStringLiteral("GenuineRadio"));
    // Inserting at row 0 in reverse order leaves the label, Spam and Genuine, in that order, above
    // whatever Body() already holds.
    Body()->insertWidget(0, genuine_);
    Body()->insertWidget(0, spam_);
    Body()->insertWidget(0, new QLabel(tr("Action:"), this));
    spam_->setChecked(true);
}

void TContentSpamGenuineForm::Fill(const policy::TContentFilterRecord& record) {
    QRadioButton* chosen = record.MarkSpam() ? spam_ : genuine_;
    chosen->setChecked(true);
    SetFirstField(chosen);
}

void TContentSpamGenuineForm::Store(policy::TContentFilterRecord& record) const {
    record.SetMarkSpam(spam_->isChecked());
    record.SetMarkGenuine(!spam_->isChecked());
}

} // namespace kestrova
