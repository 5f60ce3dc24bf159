#pragma once
// "Headers": the header edits of the Edit message header action, one row
// per edit. The window browses or edits: the first press of "&Add" or
// "&Edit" starts an edit, the second commits it.

#include "console/filters/TContentDialog.h"

#include <string>

class QLineEdit;
class QPushButton;
class QRadioButton;
class QTreeWidget;

namespace kestrova {

class Notifier;

class TContentEditHeader final : public TContentDialog {
    Q_OBJECT
public:
    explicit TContentEditHeader(Notifier& notifier, QWidget* parent = nullptr);

    void SetText(const std::string& text);
    const std::string& Text() const { return text_; }

    QTreeWidget* HeaderList() const { return list_; }
    QLineEdit* HeaderEdit() const { return edit_; }
    QRadioButton* AddChangeRadio() const { return addChange_; }
    QRadioButton* RemoveRadio() const { return remove_; }
    QPushButton* AddButton() const { return add_; }
    QPushButton* EditButton() const { return editButton_; }
    QPushButton* DeleteButton() const { return delete_; }

    void accept() override;

private:
    enum class Mode { Browsing, Adding, Editing };
    void Rebuild(int select);
    void ShowRow(int row);
    void SetMode(Mode mode);
    void AddClick();
    void EditClick();
    void DeleteClick();
    void Commit();

    Notifier& notifier_;
    std::string text_;
    Mode mode_ = Mode::Browsing;
    QTreeWidget* list_ = nullptr;
    QLineEdit* edit_ = nullptr;
    QRadioButton* addChange_ = nullptr;
    QRadioButton* remove_ = nullptr;
    QPushButton* add_ = nullptr;
    QPushButton* editButton_ = nullptr;
    QPushButton* delete_ = nullptr;
};

} // namespace kestrova
