#pragma once
// "Antispam Filter": the lines of a filter.dat (the server's, a domain's or
// an account's), tests with an action each and the lines that set the
// default action of the tests below them. The window edits the text in
// memory and writes the file at OK, locally or through the Control service.

#include "policy/schedule/ScheduleListText.h"

#include <QDialog>
#include <array>
#include <functional>
#include <optional>
#include <string>

class QRadioButton;
class QPushButton;
class QTreeWidget;

namespace kestrova {

class ListEditorProtocol;
class MessageTestControls;
class Notifier;
class ConfigFileAccess;

class TAntiSpamForm final : public QDialog {
    Q_OBJECT
public:
    TAntiSpamForm(ConfigFileAccess& files, Notifier& notifier, QWidget* parent = nullptr);

    // Reads the file (missing: an empty list); false when it cannot be read.
    bool Open(const std::string& path);
    const std::string& Text() const { return text_.Text(); }
    // "&Edit File...": edits the text in the text editor window; true when it
    // changed there.
    void SetEditFile(std::function<bool(std::string& text)> edit) { editFile_ = std::move(edit); }

    void AddClick();
    void EditClick();
    void DeleteClick();
    void MoveClick(int delta);
    void done(int result) override;

private:
    void ShowRow(int row);
    void StartAdding();
    std::optional<int> Commit(bool adding, int row);

    ConfigFileAccess& files_;
    Notifier& notifier_;
    std::string path_;
    ScheduleListText text_;
    ListEditorProtocol* protocol_ = nullptr;
    bool insertBefore_ = false;
    std::function<bool(std::string&)> editFile_;
    QTreeWidget* list_ = nullptr;
    QRadioButton* filterRadio_ = nullptr;
    QRadioButton* defaultRadio_ = nullptr;
    MessageTestControls* test_ = nullptr;
    std::array<QRadioButton*, 4> actions_{};
    QPushButton* add_ = nullptr;
    QPushButton* edit_ = nullptr;
    QPushButton* delete_ = nullptr;
    QPushButton* up_ = nullptr;
    QPushButton* down_ = nullptr;
    QPushButton* editFileButton_ = nullptr;
};

} // namespace kestrova
