#pragma once
// "Filter": one content filter, edited by ticking conditions and actions in
// two check lists and by clicking the links of its description, each of
// which opens the dialog of the value behind it. In conditions-only mode
// (the account editor's condition lists) it edits a bare list of conditions.

#include "policy/content/ContentDescription.h"
#include "policy/content/ContentFilterStore.h"

#include <QDialog>
#include <functional>

class QLineEdit;
class QListWidget;
class QListWidgetItem;
class QPushButton;
class QTextBrowser;
class QWidget;

namespace kestrova {

class Notifier;

class TContentFilterItemForm final : public QDialog {
    Q_OBJECT
public:
    TContentFilterItemForm(policy::ContentFilterStore& store, Notifier& notifier,
                           QWidget* parent = nullptr);

    // Opens the filter (its files are read; a conditions file name is given
    // when it has none). False, with the reason shown, when they cannot be.
    bool Open(const policy::TContentFilterRecord& record);
    // Opens a bare conditions file (a name below the configuration directory).
    bool OpenConditionsOnly(const std::string& conditionsFile);
    // The record after OK (file names filled in).
    const policy::TContentFilterRecord& Record() const { return record_; }
    const std::vector<policy::TContentCondition>& Conditions() const { return data_.conditions; }

    // Runs a value dialog; tests replace it to fill the dialog and answer.
    std::function<int(QDialog&)> runDialog = [](QDialog& dialog) {
        return dialog.exec();
    };

    // Clicks link `span` of description line `line`, as the mouse would.
    void ClickLink(int line, int span);
    // Puts the caret on a description line.
    void SetCaretLine(int line);

    QListWidget* ConditionList() const { return conditionList_; }
    QListWidget* ActionList() const { return actionList_; }
    QTextBrowser* Description() const { return description_; }
    QLineEdit* TitleEdit() const { return titleEdit_; }
    const policy::ContentDescription& Rendered() const { return rendered_; }

    void accept() override;
    // Cancel also gives back a conditions file name that opening made.
    void reject() override;

private:
    bool Load();
    void Render();
    void ConditionItemChanged(QListWidgetItem* item);
    void ConditionItemDoubleClicked(QListWidgetItem* item);
    void ActionItemChanged(QListWidgetItem* item);
    void AddCondition(int row);
    void LinkActivated(const QUrl& url);
    void EditCondition(std::size_t index, int span);
    void EditAction(int row);
    void UpdateDescriptionButtons();
    int CaretLine() const;
    // The condition the caret is on, or -1.
    int CaretCondition() const;
    void MoveCondition(int direction);
    void DeleteCondition();
    void Bracket(bool opening);
    void ToggleNot();

    policy::ContentFilterStore& store_;
    Notifier& notifier_;
    policy::TContentFilterRecord record_;
    policy::ContentFilterData data_;
    policy::ContentDescription rendered_;
    bool conditionsOnly_ = false;
    std::string conditionsName_; // conditions-only mode
    std::string generatedName_;  // made when the filter was opened
    bool defaultAnd_ = true;
    bool updating_ = false;

    QListWidget* conditionList_ = nullptr;
    QListWidget* actionList_ = nullptr;
    QTextBrowser* description_ = nullptr;
    QLineEdit* titleEdit_ = nullptr;
    QWidget* actionPanel_ = nullptr;
    QWidget* titlePanel_ = nullptr;
    QPushButton* upButton_ = nullptr;
    QPushButton* downButton_ = nullptr;
    QPushButton* deleteButton_ = nullptr;
    QPushButton* openBracketButton_ = nullptr;
    QPushButton* closeBracketButton_ = nullptr;
    QPushButton* notButton_ = nullptr;
};

} // namespace kestrova
