#pragma once
// "Schedule": the items of one schedule block as lines ("Once At 06:00 [Sun,
// Mon]"), with Add, Edit, Delete and "Force Dial Connection". The dialog
// edits a working copy; the caller takes Block() after OK and stores it.

#include "console/dialogs/TScheduleTaskForm.h"
#include "policy/schedule/ScheduleBlock.h"

#include <QDialog>
#include <functional>

class QCheckBox;
class QListWidget;
class QPushButton;

namespace kestrova {

class Notifier;

class TScheduleForm final : public QDialog {
    Q_OBJECT
public:
    explicit TScheduleForm(Notifier& notifier, QWidget* parent = nullptr);

    // Starts from the caller's block. "Force Dial Connection" can be changed
    // only when `dialUpUsed` (the server dials) and the caller does not lock
    // it; a locked box shows the block's byte.
    void SetBlock(const TScheduleBlock& block, bool dialUpUsed, bool locked = false);
    // The working block: the caller's block with the edits.
    const TScheduleBlock& Block() const { return block_; }

    void AddClick();
    void EditClick();
    void DeleteClick();

    // How the item dialog is shown; true when it was confirmed. Tests fill
    // its controls here instead of waiting for a person.
    void SetItemDialogRunner(std::function<bool(TScheduleTaskForm&)> runner) {
        runItem_ = std::move(runner);
    }
    TScheduleTaskForm& ItemForm() { return *itemForm_; }

private:
    void Fill(int select);
    void UpdateButtons();
    // Shows the item dialog on `item`; the item it confirmed, or nothing
    // (cancelled, or a time that is not one, which is reported).
    std::optional<TScheduleItem> RunItemDialog(const TScheduleItem& item);

    Notifier& notifier_;
    TScheduleBlock block_;
    TScheduleTaskForm* itemForm_ = nullptr;
    QListWidget* list_ = nullptr;
    QPushButton* add_ = nullptr;
    QPushButton* edit_ = nullptr;
    QPushButton* delete_ = nullptr;
    QCheckBox* forceDial_ = nullptr;
    std::function<bool(TScheduleTaskForm&)> runItem_;
};

} // namespace kestrova
