#pragma once
// "Access Control List": who may do what in one shared folder, as the owner's
// acl.dat keeps it. The window works on a copy of the file and writes it back
// at OK; Cancel discards every change.

#include "policy/imap/FolderAcl.h"

#include <QDialog>
#include <array>
#include <string>

class QCheckBox;
class QComboBox;
class QPushButton;
class QTreeWidget;

namespace kestrova {

class Notifier;
class ConfigFileAccess;

class TAccessControlListForm final : public QDialog {
    Q_OBJECT
public:
    TAccessControlListForm(ConfigFileAccess& files, Notifier& notifier, QWidget* parent = nullptr);

    // `aclPath`: the owner's acl.dat; `primaryDomain` completes users.
    bool Open(const std::string& aclPath, const std::string& name,
              const std::string& primaryDomain);
    const std::string& Text() const { return text_; }

    void AddClick();
    void ReplaceClick();
    void DeleteClick();
    void done(int result) override;

private:
    void Fill(int select);
    void ShowRow(int row);
    void UpdateButtons(bool typed);
    std::string Rights() const;
    // Refuses a user that the line cannot hold (a message names the character).
    bool Acceptable(const std::string& user);

    ConfigFileAccess& files_;
    Notifier& notifier_;
    std::string path_;
    std::string name_;
    std::string primary_;
    std::string text_;
    std::vector<policy::AclRow> rows_;
    bool showing_ = false;
    QTreeWidget* list_ = nullptr;
    QComboBox* account_ = nullptr;
    std::array<QCheckBox*, policy::kAclRightCount> rights_{};
    QPushButton* add_ = nullptr;
    QPushButton* replace_ = nullptr;
    QPushButton* delete_ = nullptr;
};

} // namespace kestrova
