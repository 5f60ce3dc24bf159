#pragma once
// "Password Policy": the password generator of the account editor and the
// policy it follows. "&Generate" makes a password of the length and digit
// count shown, "&Use Password" hands it to the editor (the dialog stays
// open), "&OK" keeps the policy for the caller to store, "&Cancel" changes
// nothing.

#include "store/accounts/PasswordGenerator.h"

#include <QDialog>

class QCheckBox;
class QLineEdit;
class QSpinBox;

namespace kestrova {

class TPasswordForm final : public QDialog {
    Q_OBJECT

public:
    explicit TPasswordForm(QWidget* parent = nullptr);

    // Shows the policy (the length clamped as the generator takes it) and
    // generates a first password.
    void SetPolicy(const PasswordPolicy& policy);
    // The policy as the controls hold it.
    PasswordPolicy Policy() const;
    QString Password() const;
    void GenerateButtonClick();

signals:
    // "&Use Password" with the generated text.
    void UsePassword(const QString& password);

private:
    QCheckBox* useBox_ = nullptr;
    QSpinBox* lengthEdit_ = nullptr;
    QSpinBox* digitEdit_ = nullptr;
    QLineEdit* passwordEdit_ = nullptr;
};

} // namespace kestrova
