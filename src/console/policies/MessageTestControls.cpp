/*
 * Builds the message-test rows inside a form layout the caller supplies, and converts between
 * those widgets and a policy::MessageTest. Show and ShowStandard load values into the widgets, and
 * Test and Text read them back. A change of item, of enabled state or of the loaded test runs
 * UpdateEnabling. UpdateEnabling greys out the function, NOT and option boxes while the trailing
 * Standard item is chosen, and shows the XML box only for the item at kBodyItem. Edited fires when
 * the user picks another item or types in the string.
 */
#include "console/policies/MessageTestControls.h"

#include "console/widgets/ConsoleText.h"
#include "console/widgets/Widgets.h"

#include <QCheckBox>
#include <QComboBox>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QLineEdit>

namespace kestrova {

namespace {
// Combo index of the only item for which XML parsing applies; Test() drops parseXml for every
// other index.
constexpr int kBodyItem = 6;
}

MessageTestControls::MessageTestControls(QWidget* parent, QFormLayout* form, std::size_t items,
                                         bool standard)
    : QObject(parent), standard_(standard) {
    item_ = new QComboBox(parent);
    item_->setObjectName(QStringLiteral("ItemCombo"));
    // Adds at most kTestSubjectCount subjects, even when items is larger, so a combo index is the
    // subject index that Show and Test exchange.
    for (std::size_t i = 0; i < items && i < policy::kTestSubjectCount; ++i)
        item_->addItem(FromLatin1(policy::TestSubjects()[i].name));
    // Standard is appended last, which is why StandardChosen and ShowStandard use count() - 1.
    if (standard)
        item_->addItem(tr("Standard"));
    function_ = new QComboBox(parent);
    function_->setObjectName(QStringLiteral("FunctionCombo"));
    for (const policy::TestOperator& op : policy::TestOperators())
        function_->addItem(FromLatin1(op.entry));
    not_ = new QCheckBox(tr("NOT"), parent);
    not_->setObjectName(QStringLiteral("NotBox"));
    string_ = new QLineEdit(parent);
    string_->setObjectName(QStringLiteral("StringEdit"));
    string_->setValidator(Latin1Validator(string_));
    case_ = new QCheckBox(tr("Case Sensitive"), parent);
    case_->setObjectName(QStringLiteral("CaseBox"));
    xml_ = new QCheckBox(tr("Parse XML"), parent);
    xml_->setObjectName(QStringLiteral("XMLBox"));
    auto* functionLine = new QHBoxLayout;
    functionLine->addWidget(function_, 1);
    functionLine->addWidget(not_);
    auto* options = new QHBoxLayout;
    options->addWidget(case_);
    options->addWidget(xml_);
    options->addStretch(1);
    form->addRow(tr("Item:"), item_);
    form->addRow(tr("Function:"), functionLine);
    form->addRow(tr("String:"), string_);
    form->addRow(QString(), options);
    // An item change can switch the Standard state and the XML box, so enabling is recomputed
    // before listeners are told of the edit.
    connect(item_, &QComboBox::currentIndexChanged, this, [this] {
        UpdateEnabling();
        emit Edited();
    });
    // textEdited fires only for user typing, so the setText calls in Show and ShowStandard do not
    // emit Edited.
    connect(string_, &QLineEdit::textEdited, this, &MessageTestControls::Edited);
    // enabled_ starts false, so every control stays disabled until SetEnabled(true).
    UpdateEnabling();
}

void MessageTestControls::Show(const policy::MessageTest& test) {
    item_->setCurrentIndex(static_cast<int>(test.subject));
    function_->setCurrentIndex(static_cast<int>(test.function));
    not_->setChecked(test.negated);
    case_->setChecked(test.caseSensitive);
    xml_->setChecked(test.parseXml);
    string_->setText(FromLatin1(test.text));
    UpdateEnabling();
}

void MessageTestControls::ShowStandard(const std::string& text) {
    // Selects the last item, then resets the function to its first entry and clears all three
    // boxes.
    item_->setCurrentIndex(item_->count() - 1);
    function_->setCurrentIndex(0);
    not_->setChecked(false);
    case_->setChecked(false);
    xml_->setChecked(false);
    string_->setText(FromLatin1(text));
    UpdateEnabling();
}

bool MessageTestControls::StandardChosen() const {
    // Without the Standard entry the last item is an ordinary subject, so standard_ is checked as
    // well.
    return standard_ && item_->currentIndex() == item_->count() - 1;
}

std::string MessageTestControls::Text() const {
    // Text that cannot be converted to Latin-1 yields an empty string.
    return ToLatin1(string_->text()).value_or(std::string());
}

policy::MessageTest MessageTestControls::Test() const {
    policy::MessageTest test;
    // A Standard choice is stored as subject 0; std::max turns an empty combo's -1 into 0.
    test.subject =
        StandardChosen() ? 0 : static_cast<std::size_t>(std::max(0, item_->currentIndex()));
    test.function = static_cast<std::size_t>(std::max(0, function_->currentIndex()));
    test.negated = not_->isChecked();
    test.caseSensitive = case_->isChecked();
    // A box left checked from an earlier item is ignored unless the item at kBodyItem is current.
    test.parseXml = xml_->isChecked() && item_->currentIndex() == kBodyItem;
    test.text = Text();
    return test;
}

void MessageTestControls::SetEnabled(bool enabled) {
    enabled_ = enabled;
    UpdateEnabling();
}

void MessageTestControls::UpdateEnabling() {
    const bool standard = StandardChosen();
    // The item and string follow enabled_ alone; the other four also need a non-Standard item.
    item_->setEnabled(enabled_);
    string_->setEnabled(enabled_);
    for (QWidget* w : {static_cast<QWidget*>(function_), static_cast<QWidget*>(not_),
                       static_cast<QWidget*>(case_), static_cast<QWidget*>(xml_)})
        w->setEnabled(enabled_ && !standard);
    // Visibility depends only on the item, so the XML box can be visible while disabled.
    xml_->setVisible(item_->currentIndex() == kBodyItem);
}

} // namespace kestrova
