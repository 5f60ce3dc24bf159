#pragma once
// "Task Schedule": the programs the server starts on a schedule, each with
// its parameters, schedule and an optional message sent when it runs. The
// window holds the list file's text; the caller writes Text() after OK.

#include "policy/schedule/ScheduleListText.h"
#include "policy/schedule/TaskSchedule.h"

#include <QDialog>
#include <functional>
#include <optional>

class QCheckBox;
class QLineEdit;
class QPushButton;
class QTreeWidget;

namespace kestrova {

class ListEditorProtocol;
class Notifier;
class TScheduleForm;

class TTaskScheduleForm final : public QDialog {
    Q_OBJECT
public:
    TTaskScheduleForm(Notifier& notifier, TScheduleForm& schedule, QWidget* parent = nullptr);

    void SetText(const ScheduleListText& text);
    const ScheduleListText& Text() const { return text_; }

    void AddClick();
    void EditClick();
    void DeleteClick();
    void ScheduleButtonClick();
    void MessageButtonClick();
    void done(int result) override;

    // Seams: how the schedule and message dialogs run (true: confirmed).
    void SetDialogRunner(std::function<bool(QDialog&)> runner) { run_ = std::move(runner); }
    // "&Run Now" asks the server to run the task of that row (0-based) at
    // once; without it the button stays unavailable.
    void SetRunNow(std::function<void(int)> runNow);
    // The message dialog "Message..." opens (built on first use).
    QDialog& MessageForm();

private:
    void ShowRow(int row);
    void StartAdding();
    int SelectedRow() const;
    // Stores a pending add or change: the row to select, or nothing (and
    // still editing) when a field holds a character the list format cannot
    // keep.
    std::optional<int> Commit(bool adding, int row);

    Notifier& notifier_;
    TScheduleForm& schedule_;
    ScheduleListText text_;
    ListEditorProtocol* protocol_ = nullptr;
    TScheduleBlock workingSchedule_;
    std::string message_;
    QTreeWidget* list_ = nullptr;
    QLineEdit* app_ = nullptr;
    QPushButton* browse_ = nullptr;
    QLineEdit* params_ = nullptr;
    QPushButton* scheduleButton_ = nullptr;
    QCheckBox* sendEmail_ = nullptr;
    QPushButton* messageButton_ = nullptr;
    QPushButton* add_ = nullptr;
    QPushButton* edit_ = nullptr;
    QPushButton* delete_ = nullptr;
    QPushButton* runNow_ = nullptr;
    QDialog* messageForm_ = nullptr;
    std::function<bool(QDialog&)> run_;
    std::function<void(int)> runNowStep_;
};

} // namespace kestrova
