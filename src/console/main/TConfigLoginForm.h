#pragma once
// The console login: an administrator's name and password, checked through
// the account store before the console shows the configuration. A failed
// check keeps the dialog open; Cancel or Esc ends it without success.

#include <QDialog>
#include <functional>
#include <string>

class QLineEdit;
class QPushButton;

namespace kestrova {

class Notifier;

namespace LoginText {
constexpr std::string_view Invalid = "Invalid username or password";
} // namespace LoginText

class TConfigLoginForm final : public QDialog {
    Q_OBJECT
public:
    // Checks a Latin-1 name and password as an administrator's; true when accepted.
    using Authenticator = std::function<bool(const std::string& name, const std::string& password)>;

    // `authenticator` empty: no account store to ask, every login is refused.
    TConfigLoginForm(const QString& caption, const std::string& lastName,
                     Authenticator authenticator, Notifier& notifier, QWidget* parent = nullptr);

    // The name that logged in (Latin-1); empty before a success.
    const std::string& LoggedInName() const { return loggedIn_; }

private:
    void LoginButtonClick();

    Authenticator authenticator_;
    Notifier& notifier_;
    QLineEdit* nameEdit_ = nullptr;
    QLineEdit* passwordEdit_ = nullptr;
    QPushButton* loginButton_ = nullptr;
    std::string loggedIn_;
};

} // namespace kestrova
