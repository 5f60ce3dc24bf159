#pragma once
// "Shared Folders": the server's sharedimap.dat, one shared IMAP folder per
// line; "&Edit Access Control List..." opens the rights of the selected one.
// The list is written at OK, locally or through the Control service.

#include "policy/schedule/ScheduleListText.h"

#include <QDialog>
#include <functional>
#include <optional>
#include <string>

class QLineEdit;
class QPushButton;
class QTreeWidget;

namespace kestrova {

class ListEditorProtocol;
class Notifier;
class ConfigFileAccess;

class TSharedFoldersForm final : public QDialog {
    Q_OBJECT
public:
    TSharedFoldersForm(ConfigFileAccess& files, Notifier& notifier, QWidget* parent = nullptr);

    bool Open(const std::string& path);
    const std::string& Text() const { return text_.Text(); }
    // Opens the access list of (owner, shared name).
    void SetEditAccess(std::function<void(const std::string&, const std::string&)> open) {
        editAccess_ = std::move(open);
    }

    void AddClick();
    void EditClick();
    void DeleteClick();
    void EditAccessClick();
    void done(int result) override;

private:
    void ShowRow(int row);
    std::optional<int> Commit(bool adding, int row);

    ConfigFileAccess& files_;
    Notifier& notifier_;
    std::string path_;
    ScheduleListText text_;
    ListEditorProtocol* protocol_ = nullptr;
    std::function<void(const std::string&, const std::string&)> editAccess_;
    QTreeWidget* list_ = nullptr;
    QLineEdit* name_ = nullptr;
    QLineEdit* domain_ = nullptr;
    QLineEdit* imap_ = nullptr;
    QLineEdit* folder_ = nullptr;
    QPushButton* add_ = nullptr;
    QPushButton* edit_ = nullptr;
    QPushButton* delete_ = nullptr;
    QPushButton* access_ = nullptr;
};

} // namespace kestrova
