/*
 * Builds the password policy dialog: a use box, length and digit spin boxes, and a read-only
 * generated password. SetPolicy loads a policy and generates a first password. GenerateButtonClick
 * makes a new one from the current spin values. Policy reads the controls back. Use Password emits
 * the text shown without closing the dialog. OK and Cancel only accept or reject, leaving storage
 * to the caller.
 */
#include "console/tools/TPasswordForm.h"

#include <QCheckBox>
#include <QDialogButtonBox>
#include <QFontDatabase>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSpinBox>
#include <QVBoxLayout>

namespace kestrova {

TPasswordForm::TPasswordForm(QWidget* parent) : QDialog(parent) {
    setObjectName(QStringLiteral("PasswordForm"));
    setWindowTitle(tr("Password Policy"));
    setAccessibleName(windowTitle());

    useBox_ = new QCheckBox(tr("Use Password Policy"), this);
    useBox_->setObjectName(QStringLiteral("UsePolicyBox"));
    useBox_->setStatusTip(tr("New and changed passwords must have the length and digits below"));
    useBox_->setToolTip(useBox_->statusTip());
    lengthEdit_ = new QSpinBox(this);
    lengthEdit_->setObjectName(QStringLiteral("LengthEdit"));
    // Both spin boxes take 0 to 255, and the length also passes through GeneratedPasswordLength
    // before it is used.
    lengthEdit_->setRange(0, 255);
    lengthEdit_->setAccessibleName(tr("Length"));
    digitEdit_ = new QSpinBox(this);
    digitEdit_->setObjectName(QStringLiteral("DigitEdit"));
    digitEdit_->setRange(0, 255);
    digitEdit_->setAccessibleName(tr("Digit Count"));
    passwordEdit_ = new QLineEdit(this);
    passwordEdit_->setObjectName(QStringLiteral("PasswordEdit"));
    // The password can only come from Generate. It is shown in the system's fixed-width font.
    passwordEdit_->setReadOnly(true);
    passwordEdit_->setAccessibleName(tr("Password"));
    passwordEdit_->setFont(QFontDatabase::systemFont(QFontDatabase::FixedFont));
    passwordEdit_->setMinimumWidth(300);

    auto* generate = new QPushButton(tr("&Generate"), this);
    generate->setObjectName(QStringLiteral("GenerateButton"));
    generate->setStatusTip(tr("Makes a new password from the system's random source"));
    generate->setToolTip(generate->statusTip());
    auto* use = new QPushButton(tr("&Use Password"), this);
    use->setObjectName(QStringLiteral("UsePasswordButton"));
    use->setStatusTip(tr("Puts the password into the password and confirmation fields"));
    use->setToolTip(use->statusTip());
    connect(generate, &QPushButton::clicked, this, [this] { GenerateButtonClick(); });
    // Emits the text currently shown, and the dialog stays open.
    connect(use, &QPushButton::clicked, this, [this] { emit UsePassword(Password()); });

    auto* form = new QFormLayout;
    // Adds a labelled row whose mnemonic moves focus to its field.
    const auto row = [&](const QString& text, QWidget* field) {
        auto* label = new QLabel(text, this);
        label->setBuddy(field);
        form->addRow(label, field);
    };
    row(tr("&Length:"), lengthEdit_);
    row(tr("Digit Count:"), digitEdit_);
    auto* passwordLine = new QHBoxLayout;
    passwordLine->addWidget(passwordEdit_, 1);
    passwordLine->addWidget(generate);
    auto* passwordLabel = new QLabel(tr("&Password:"), this);
    passwordLabel->setBuddy(passwordEdit_);
    // The password row holds a layout rather than a widget, so its label is built here rather than
    // through row.
    form->addRow(passwordLabel, passwordLine);

    auto* buttons = new QDialogButtonBox(this);
    // The existing Use Password button joins the box in the action role, beside OK and Cancel.
    buttons->addButton(use, QDialogButtonBox::ActionRole);
    QPushButton* ok = buttons->addButton(tr("&OK"), QDialogButtonBox::AcceptRole);
    ok->setObjectName(QStringLiteral("OKButton"));
    // OK is the default button, so Enter accepts the dialog.
    ok->setDefault(true);
    QPushButton* cancel = buttons->addButton(tr("&Cancel"), QDialogButtonBox::RejectRole);
    cancel->setObjectName(QStringLiteral("CancelButton"));
    connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);

    auto* layout = new QVBoxLayout(this);
    layout->addWidget(useBox_);
    layout->addLayout(form);
    layout->addWidget(buttons);
}

void TPasswordForm::SetPolicy(const PasswordPolicy& policy) {
    useBox_->setChecked(policy.active);
    // The length goes through GeneratedPasswordLength, while the digits are clamped here to the
    // spin range.
    lengthEdit_->setValue(GeneratedPasswordLength(policy.length));
    digitEdit_->setValue(std::clamp(policy.digits, 0, 255));
    // The dialog therefore opens with a password already generated from the loaded policy.
    GenerateButtonClick();
}

PasswordPolicy TPasswordForm::Policy() const {
    return PasswordPolicy{useBox_->isChecked(), lengthEdit_->value(), digitEdit_->value()};
}

QString TPasswordForm::Password() const {
    return passwordEdit_->text();
}

void TPasswordForm::GenerateButtonClick() {
    const int length = GeneratedPasswordLength(lengthEdit_->value());
    // Writing the adjusted length back makes the spin box show the length actually used. setValue
    // still keeps it within 0 to 255.
    lengthEdit_->setValue(length);
    passwordEdit_->setText(
        QString::fromLatin1(GeneratePassword(length, digitEdit_->value()).c_str()));
}

} // namespace kestrova
