/*
 * Maps three RFC822 violation check boxes to three bits of a condition's options byte, reading
 * them in Fill and merging them back in Options.
 */
#include "console/filters/TRFC822ViolationForm.h"

#include "policy/content/ContentCondition.h"

#include <QCheckBox>
#include <QVBoxLayout>

namespace kestrova {

using policy::TContentCondition;

TRFC822ViolationForm::TRFC822ViolationForm(QWidget* parent)
    : TContentDialog(QStringLiteral("RFC822ViolationForm"), tr("RFC822 Message Violation"),
                     parent) {
    bareLf_ = new QCheckBox(tr("Bare LFs"), this);
    bareLf_->setObjectName(QStringLiteral("BareLFCheck"));
    eof_ = new QCheckBox(tr("EOF Inside Of The Message"), this);
    eof_->setObjectName(QStringLiteral("EOFCheck"));
    dotLine_ = new QCheckBox(tr("CRLF.CRLF Inside Of The Message"), this);
    dotLine_->setObjectName(QStringLiteral("CRLFDotCheck"));
    // Inserted at row 0 in reverse, so Bare LFs ends up first.
    Body()->insertWidget(0, dotLine_);
    Body()->insertWidget(0, eof_);
    Body()->insertWidget(0, bareLf_);
    SetFirstField(bareLf_);
}

void TRFC822ViolationForm::Fill(uint8_t options) {
    bareLf_->setChecked(options & TContentCondition::BareLfBit);
    eof_->setChecked(options & TContentCondition::EofBit);
    dotLine_->setChecked(options & TContentCondition::DotLineBit);
}

uint8_t TRFC822ViolationForm::Options(uint8_t previous) const {
    // Only the three violation bits are cleared and rebuilt, e.g. with only Bare LFs checked,
    // every bit of previous outside the three is kept, and BareLfBit is the only violation bit
    // set.
    uint8_t options = previous & ~(TContentCondition::BareLfBit | TContentCondition::EofBit |
                                   TContentCondition::DotLineBit);
    if (bareLf_->isChecked())
        options |= TContentCondition::BareLfBit;
    if (eof_->isChecked())
        options |= TContentCondition::EofBit;
    if (dotLine_->isChecked())
        options |= TContentCondition::DotLineBit;
    return options;
}

} // namespace kestrova
