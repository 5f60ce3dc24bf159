#pragma once
// "IMAP Rules": an account's rules.dat (tests that move a delivered message
// into a folder) and, beside them, the account's default delivery mailbox
// with "Direct Mailbox SMTP Delivery". The rules file is written at OK; the
// caller takes Delivery() into the account record.

#include "policy/schedule/ScheduleListText.h"

#include <QDialog>
#include <optional>
#include <string>
#include <vector>

class QCheckBox;
class QComboBox;
class QLineEdit;
class QPushButton;
class QTreeWidget;

namespace kestrova {

class ListEditorProtocol;
class MessageTestControls;
class Notifier;
class ConfigFileAccess;

class TIMAPSettingForm final : public QDialog {
    Q_OBJECT
public:
    TIMAPSettingForm(ConfigFileAccess& files, Notifier& notifier, QWidget* parent = nullptr);

    // `account` is the caption's "Full Name <alias@domain>"; `folders` the
    // folder list after "Inbox"; `delivery` the stored delivery value.
    bool Open(const std::string& rulesPath, const std::string& account,
              const std::vector<std::string>& folders, const std::string& delivery);
    const std::string& Text() const { return text_.Text(); }
    std::string Delivery() const;

    void AddClick();
    void EditClick();
    void DeleteClick();
    void done(int result) override;

private:
    void ShowRow(int row);
    std::optional<int> Commit(bool adding, int row);

    ConfigFileAccess& files_;
    Notifier& notifier_;
    std::string path_;
    ScheduleListText text_;
    ListEditorProtocol* protocol_ = nullptr;
    QTreeWidget* list_ = nullptr;
    MessageTestControls* test_ = nullptr;
    QComboBox* folder_ = nullptr;
    QPushButton* add_ = nullptr;
    QPushButton* edit_ = nullptr;
    QPushButton* delete_ = nullptr;
    QLineEdit* mailbox_ = nullptr;
    QCheckBox* direct_ = nullptr;
};

} // namespace kestrova
