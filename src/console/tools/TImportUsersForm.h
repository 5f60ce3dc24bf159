#pragma once
// "Import Windows NT Users": lists this machine's users ("&Load"), lets the
// administrator pick some ("&Add ->", "<- &Remove", "Select &All") and imports
// them into a domain ("&Import") through the account editor's checks. Only
// this machine's users can be listed; their passwords cannot be read here, so
// "&NT Password" is off and says why.

#include "platform/LocalUsers.h"

#include <QDialog>
#include <cstdint>
#include <functional>
#include <vector>

class QCheckBox;
class QLineEdit;
class QPushButton;
class QTreeWidget;

namespace kestrova {

class Installation;
class Notifier;
class StoreAccess;

class TImportUsersForm final : public QDialog {
    Q_OBJECT

public:
    using UserSource = std::function<std::vector<platform::LocalUser>()>;

    TImportUsersForm(Installation& installation, StoreAccess& store, Notifier& notifier,
                     bool remote, int32_t domainIndex, QWidget* parent = nullptr);

    // Where "&Load" takes this machine's users from (the system's database
    // unless a test says otherwise).
    void SetUserSource(UserSource source) { source_ = std::move(source); }

    void LoadButtonClick();
    void AddButtonClick();
    void RemoveButtonClick();
    void SelectAllButtonClick();
    // Imports the users of "Import Users:" and closes the dialog.
    void ImportButtonClick();
    // What the last import made.
    const std::vector<std::string>& Created() const { return created_; }

private:
    void UpdateButtons();

    Installation& installation_;
    StoreAccess& store_;
    Notifier& notifier_;
    bool remote_;
    int32_t domainIndex_;
    UserSource source_;
    std::vector<platform::LocalUser> loaded_;
    std::vector<std::string> created_;
    bool haveLoaded_ = false;
    QLineEdit* serverEdit_ = nullptr;
    QTreeWidget* available_ = nullptr;
    QTreeWidget* chosen_ = nullptr;
    QCheckBox* ntPassword_ = nullptr;
    QPushButton* importButton_ = nullptr;
};

} // namespace kestrova
