/*
 * Fill the dialog with an AND/OR choice as two radio buttons, with AND as the default. And reads
 * only the AND button, so any state with it unchecked counts as OR.
 */
#include "console/filters/TContentBool.h"

#include <QRadioButton>
#include <QVBoxLayout>

namespace kestrova {

TContentBool::TContentBool(QWidget* parent)
    : TContentDialog(QStringLiteral("ContentBool"), tr("And/Or"), parent) {
    and_ = new QRadioButton(tr("&AND (All conditions must be true)"), this);
    and_->setObjectName(QStringLiteral("AndRadio"));
    or_ = new QRadioButton(tr("&OR (Some conditions must be true)"), this);
    or_->setObjectName(QStringLiteral("OrRadio"));
    // Both inserts go to position 0, so AND ends up above OR.
    Body()->insertWidget(0, or_);
    Body()->insertWidget(0, and_);
    and_->setChecked(true);
}

void TContentBool::SetAnd(bool andJoin) {
    (andJoin ? and_ : or_)->setChecked(true);
    SetFirstField(andJoin ? and_ : or_);
}

bool TContentBool::And() const {
    return and_->isChecked();
}

} // namespace kestrova
