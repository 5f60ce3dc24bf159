/*
 * Builds a modal dialog that asks for an administrator's name and password, with the name field
 * prefilled from `lastName`. Only the Login button runs a check: LoginButtonClick converts both
 * fields to Latin-1 and asks the authenticator. On success the name is kept for LoggedInName and
 * the dialog accepts. On failure an error goes out through the notifier and the dialog stays open
 * for another try.
 */
#include "console/main/TConfigLoginForm.h"

#include "console/widgets/ConsoleIcons.h"
#include "console/widgets/ConsoleText.h"
#include "support/Notifier.h"

#include <QDialogButtonBox>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

namespace kestrova {

// The authenticator is moved into the dialog, but the notifier is held by reference, so it must
// outlive the dialog.
TConfigLoginForm::TConfigLoginForm(const QString& caption, const std::string& lastName,
                                   Authenticator authenticator, Notifier& notifier, QWidget* parent)
    : QDialog(parent), authenticator_(std::move(authenticator)), notifier_(notifier) {
    setObjectName(QStringLiteral("ConfigLoginForm"));
    setWindowTitle(caption);
    setModal(true);

    auto* icon = new QLabel(this);
    icon->setPixmap(ConsolePixmap(QStringLiteral("security"), 40, devicePixelRatioF()));
    auto* intro = new QLabel(tr("The console settings are protected. Log in with an "
                                "administrator's account of this installation."),
                             this);
    intro->setWordWrap(true);

    nameEdit_ = new QLineEdit(FromLatin1(lastName), this);
    nameEdit_->setObjectName(QStringLiteral("LoginEdit"));
    passwordEdit_ = new QLineEdit(this);
    passwordEdit_->setObjectName(QStringLiteral("PasswordEdit"));
    passwordEdit_->setEchoMode(QLineEdit::Password);

    auto* form = new QFormLayout;
    form->setLabelAlignment(Qt::AlignRight | Qt::AlignVCenter);
    auto* nameLabel = new QLabel(tr("&Administrator:"), this);
    // The buddy makes the "&A" mnemonic move focus into the name field; the password label below
    // does the same for its field.
    nameLabel->setBuddy(nameEdit_);
    auto* passwordLabel = new QLabel(tr("&Password:"), this);
    passwordLabel->setBuddy(passwordEdit_);
    form->addRow(nameLabel, nameEdit_);
    form->addRow(passwordLabel, passwordEdit_);

    auto* buttons = new QDialogButtonBox(this);
    loginButton_ = buttons->addButton(tr("&Login"), QDialogButtonBox::AcceptRole);
    loginButton_->setObjectName(QStringLiteral("LoginButton"));
    // As the default button, Login is pressed by Enter in either field.
    loginButton_->setDefault(true);
    QPushButton* cancel = buttons->addButton(tr("&Cancel"), QDialogButtonBox::RejectRole);
    cancel->setObjectName(QStringLiteral("CancelButton"));
    // Login is wired to LoginButtonClick and not to the box's accepted signal, so the dialog
    // closes only when the check passes; AcceptRole only places the button.
    connect(loginButton_, &QPushButton::clicked, this, &TConfigLoginForm::LoginButtonClick);
    connect(cancel, &QPushButton::clicked, this, &QDialog::reject);

    auto* top = new QHBoxLayout;
    top->setSpacing(12);
    top->addWidget(icon, 0, Qt::AlignTop);
    top->addWidget(intro, 1);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(18, 16, 18, 12);
    layout->setSpacing(14);
    layout->addLayout(top);
    layout->addLayout(form);
    layout->addWidget(buttons);
    setMinimumWidth(380);

    // When a name was remembered, typing can start at the password.
    if (nameEdit_->text().isEmpty())
        nameEdit_->setFocus();
    else
        passwordEdit_->setFocus();
}

void TConfigLoginForm::LoginButtonClick() {
    // Both conversions happen before the check; an empty optional makes the condition below false
    // without calling the authenticator.
    const std::optional<std::string> name = ToLatin1(nameEdit_->text());
    const std::optional<std::string> password = ToLatin1(passwordEdit_->text());
    // A name or password Latin-1 cannot hold matches no account.
    if (name && password && authenticator_ && authenticator_(*name, *password)) {
        // The name is stored before accept so a caller reading LoggedInName after exec returns
        // finds it set.
        loggedIn_ = *name;
        accept();
        return;
    }
    notifier_.Message(NoticeKind::Error, LoginText::Invalid);
    // Only the password is cleared after a failure; the name stays for the next try.
    passwordEdit_->clear();
    passwordEdit_->setFocus();
}

} // namespace kestrova
