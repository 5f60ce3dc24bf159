/*
 * Edits the size test of a condition in whole kilobytes, while the condition holds bytes: Fill
 * divides by 1024, and Store multiplies by 1024 and refuses text that is not an integer.
 */
#include "console/filters/TContentSize.h"

#include "console/widgets/ConsoleText.h"

#include <QComboBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QRegularExpressionValidator>
#include <QVBoxLayout>

namespace kestrova {

TContentSize::TContentSize(QWidget* parent)
    : TContentDialog(QStringLiteral("ContentSize"), tr("Message Size"), parent) {
    combo_ = new QComboBox(this);
    combo_->setObjectName(QStringLiteral("SizeCombo"));
    combo_->addItems({tr("Smaller"), tr("Larger")});
    edit_ = new QLineEdit(this);
    edit_->setObjectName(QStringLiteral("SizeEdit"));
    edit_->setValidator(
        new QRegularExpressionValidator(QRegularExpression(QStringLiteral("[0-9]{0,7}")), edit_));
    auto* label = new QLabel(tr("&Message Size:"), this);
    label->setBuddy(combo_);
    auto* row = new QHBoxLayout;
    row->addWidget(label);
    row->addWidget(combo_);
    row->addWidget(new QLabel(tr("Than"), this));
    row->addWidget(edit_);
    row->addWidget(new QLabel(tr("KB"), this));
    Body()->insertLayout(0, row);
    SetFirstField(combo_);
}

void TContentSize::Fill(const policy::TContentCondition& condition) {
    combo_->setCurrentIndex(condition.MessageSizeSmaller() ? 0 : 1);
    // Integer division rounds down, e.g. 1500 bytes shows as 1 KB and is stored back as 1024.
    edit_->setText(QString::number(static_cast<uint32_t>(condition.MessageSize()) / 1024u));
}

std::optional<std::string> TContentSize::Store(policy::TContentCondition& condition) const {
    bool ok = false;
    const uint32_t kb = edit_->text().toUInt(&ok);
    if (!ok)
        return "'" + edit_->text().toStdString() + "' is not a valid integer value";
    condition.SetMessageSizeSmaller(combo_->currentIndex() == 0);
    // Example: 20 entered is stored as 20480 bytes; combo index 0 is Smaller, so the direction is
    // kept as a flag beside the size.
    condition.SetMessageSize(static_cast<int32_t>(kb * 1024u));
    return std::nullopt;
}

} // namespace kestrova
