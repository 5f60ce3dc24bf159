#pragma once
// "Headers": the header edits of the Edit message header action, one row
// per edit. The window browses or edits: the first press of "&Add" or
// "&Edit" starts an edit, the second commits it.

#include "console/filters/TContentDialog.h"

#include <optional>
#include <string>

class QLineEdit;
class QPushButton;
class QRadioButton;
class QTreeWidget;

namespace kestrova {

class ListEditorProtocol;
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
    int RowCount() const;
    void ShowRow(int row);
    // Nothing (the field marked and named) when the header cannot be stored.
    std::optional<int> Commit(bool adding, int row);

    Notifier& notifier_;
    std::string text_;
    ListEditorProtocol* protocol_ = nullptr;
    QTreeWidget* list_ = nullptr;
    QLineEdit* edit_ = nullptr;
    QRadioButton* addChange_ = nullptr;
    QRadioButton* remove_ = nullptr;
    QPushButton* add_ = nullptr;
    QPushButton* editButton_ = nullptr;
    QPushButton* delete_ = nullptr;
};

} // namespace kestrova
