/*
 * Builds the Sender/Recipient condition form from seven radio buttons and converts between those
 * buttons and a condition's bit mask. Sender/recipient and local/remote each get their own button
 * group on a row of their own, and the three account choices share a group box. Fill sets the
 * buttons from bits, and Bits rebuilds the bits from them. The account choices are enabled only
 * while Local is checked, which is kept by the toggled connection and by Fill.
 */
#include "console/filters/TSenderRecipientForm.h"

#include "policy/content/ContentCondition.h"

#include <QButtonGroup>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QRadioButton>
#include <QVBoxLayout>

namespace kestrova {

using policy::TContentCondition;

TSenderRecipientForm::TSenderRecipientForm(QWidget* parent)
    : TContentDialog(QStringLiteral("SenderRecipientForm"), tr("Sender/Recipient"), parent) {
    // Each button gets an object name so that Radio can find it later with findChild.
    const auto radio = [this](const QString& text, const char* name) {
        auto* button = new QRadioButton(text, this);
        button->setObjectName(QLatin1String(name));
        return button;
    };
    sender_ = radio(tr("&Sender"), "SenderRadio");
    recipient_ = radio(tr("&Recipient"), "RecipientRadio");
    local_ = radio(tr("&Local"), "LocalRadio");
    remote_ = radio(tr("&Remote"), "RemoteRadio");
    ignore_ = radio(tr("&Ignore"), "IgnoreRadio");
    exists_ = radio(tr("Account &Exists"), "AccountExistsRadio");
    notExists_ = radio(tr("Account Does &Not Exist"), "AccountNotExistsRadio");
    // row counts the layouts inserted at the top of the body, so the account box goes right below
    // the two button rows.
    int row = 0;
    // Each pair gets its own QButtonGroup, so choosing Recipient unchecks only Sender and leaves
    // the Local/Remote choice alone.
    for (const auto& pair : {std::pair{sender_, recipient_}, std::pair{local_, remote_}}) {
        auto* group = new QButtonGroup(this);
        group->addButton(pair.first);
        group->addButton(pair.second);
        auto* line = new QHBoxLayout;
        line->addWidget(pair.first);
        line->addWidget(pair.second);
        Body()->insertLayout(row++, line);
    }
    auto* account = new QGroupBox(this);
    account->setObjectName(QStringLiteral("AccountGroup"));
    auto* accountLayout = new QVBoxLayout(account);
    for (QRadioButton* b : {ignore_, exists_, notExists_})
        accountLayout->addWidget(b);
    Body()->insertWidget(row, account);
    // Only local_ is watched, because checking remote_ unchecks local_ in their group, so every
    // local/remote switch toggles it.
    connect(local_, &QRadioButton::toggled, this, [this] { UpdateAccountChoices(); });
    // Fill(0) starts the form as Sender, Local and Ignore, with the account choices enabled.
    Fill(0);
}

// Looks the button up by the object name the constructor gave it, for example "LocalRadio". It
// returns null for any other name.
QRadioButton* TSenderRecipientForm::Radio(const char* name) const {
    return findChild<QRadioButton*>(QLatin1String(name));
}

void TSenderRecipientForm::UpdateAccountChoices() {
    for (QRadioButton* b : {ignore_, exists_, notExists_})
        b->setEnabled(local_->isChecked());
}

void TSenderRecipientForm::Fill(int32_t bits) {
    ((bits & TContentCondition::RecipientBit) ? recipient_ : sender_)->setChecked(true);
    ((bits & TContentCondition::RemoteBit) ? remote_ : local_)->setChecked(true);
    // AccountExistsBit counts only when AccountTestBit is set. For example, RecipientBit and
    // AccountTestBit without AccountExistsBit select Recipient, Local and Account Does Not Exist.
    QRadioButton* account = !(bits & TContentCondition::AccountTestBit)    ? ignore_
                            : (bits & TContentCondition::AccountExistsBit) ? exists_
                                                                           : notExists_;
    account->setChecked(true);
    // Called directly because setChecked emits toggled only when local_ actually changes state.
    UpdateAccountChoices();
    SetFirstField(recipient_->isChecked() ? recipient_ : sender_);
}

// Inverse of Fill. Exists sets both account bits, and Does Not Exist sets only AccountTestBit. The
// account bits are written even while Remote is chosen and the account buttons are disabled.
int32_t TSenderRecipientForm::Bits() const {
    int32_t bits = 0;
    if (recipient_->isChecked())
        bits |= TContentCondition::RecipientBit;
    if (remote_->isChecked())
        bits |= TContentCondition::RemoteBit;
    if (!ignore_->isChecked())
        bits |= TContentCondition::AccountTestBit;
    if (exists_->isChecked())
        bits |= TContentCondition::AccountExistsBit;
    return bits;
}

} // namespace kestrova
