/*
 * Edits the string test of a condition. The function list is filled from the content operator
 * table. Fill maps the stored operator code to a list row and a NOT flag, and Store maps them back
 * to a code. The string and the case and XML option bits pass between the condition and the
 * widgets unchanged.
 */
#include "console/filters/TContentHeader.h"

#include "console/widgets/ConsoleText.h"
#include "console/widgets/Latin1Fields.h"
#include "policy/content/ContentFilterTables.h"

#include <QCheckBox>
#include <QComboBox>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>

namespace kestrova {

using policy::TContentCondition;

TContentHeader::TContentHeader(QWidget* parent)
    : TContentDialog(QStringLiteral("ContentHeader"), tr("String Condition"), parent) {
    function_ = new QComboBox(this);
    function_->setObjectName(QStringLiteral("FunctionCombo"));
    // Rows are added in table order, so a row index equals an operator's position in
    // ContentOperators(); Fill and Store both rely on that.
    for (const policy::ContentOperator& op : policy::ContentOperators())
        function_->addItem(FromLatin1(op.name));
    not_ = new QCheckBox(tr("NOT"), this);
    not_->setObjectName(QStringLiteral("NotCheck"));
    string_ = new QLineEdit(this);
    string_->setObjectName(QStringLiteral("StringEdit"));
    string_->setMaxLength(255);
    string_->setMinimumWidth(340);
    case_ = new QCheckBox(tr("Case Sensitive"), this);
    case_->setObjectName(QStringLiteral("CaseCheck"));
    xml_ = new QCheckBox(tr("Parse XML"), this);
    xml_->setObjectName(QStringLiteral("ParseXmlCheck"));
    auto* functionRow = new QHBoxLayout;
    functionRow->addWidget(function_, 1);
    functionRow->addWidget(not_);
    auto* functionLabel = new QLabel(tr("&Function:"), this);
    functionLabel->setBuddy(function_);
    Form()->addRow(functionLabel, functionRow);
    auto* stringLabel = new QLabel(tr("&String:"), this);
    stringLabel->setBuddy(string_);
    Form()->addRow(stringLabel, string_);
    Form()->addRow(QString(), case_);
    Form()->addRow(QString(), xml_);
    SetFirstField(string_);
}

void TContentHeader::Fill(const TContentCondition& condition) {
    const auto choice = policy::OperatorOf(condition.ContainType());
    // A code the table does not know shows as the first operator without NOT, and the code itself
    // is kept in unknownCode_.
    unknownCode_ = choice ? -1 : condition.ContainType();
    function_->setCurrentIndex(choice ? choice->position : 0);
    not_->setChecked(choice && choice->negated);
    string_->setText(FromLatin1(condition.Contain()));
    case_->setChecked((condition.Options() & TContentCondition::CaseSensitiveBit) != 0);
    xml_->setChecked((condition.Options() & TContentCondition::ParseXmlBit) != 0);
    // "Parse XML" is offered for the message body and the whole message.
    xml_->setVisible(condition.HeaderType() == 6 || condition.HeaderType() == 13);
}

void TContentHeader::Store(TContentCondition& condition) const {
    // currentIndex() is -1 when nothing is selected; max clamps that to the first operator instead
    // of indexing before the table.
    const auto& op = policy::ContentOperators()[static_cast<std::size_t>(
        std::max(0, function_->currentIndex()))];
    // Each operator carries two codes, so the NOT box chooses negatedCode over plainCode rather
    // than being stored as a separate bit.
    condition.SetContainType(not_->isChecked() ? op.negatedCode : op.plainCode);
    condition.SetContain(Latin1Text(string_->text()));
    // Only the two bits this dialog shows are cleared and set again; every other option bit of the
    // condition survives the edit.
    uint8_t options = condition.Options() &
                      ~(TContentCondition::CaseSensitiveBit | TContentCondition::ParseXmlBit);
    if (case_->isChecked())
        options |= TContentCondition::CaseSensitiveBit;
    if (xml_->isChecked())
        options |= TContentCondition::ParseXmlBit;
    condition.SetOptions(options);
}

} // namespace kestrova
