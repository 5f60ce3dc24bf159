#pragma once
// The browse/edit protocol of the console's list windows, written once. A
// window owns one ListEditorProtocol, hands it its list, its "&Add", "&Edit"
// and "&Delete" buttons and its item controls, and fills in the hooks that
// know its rows (how many, how a row is shown, how the edits are stored).
// The protocol then carries the rest: the state (browsing, adding,
// changing), the first and the second press of "&Add" and "&Edit", the
// question before "&Delete", moving a row up or down, which controls are
// enabled in each state, which row is selected after each change, a click
// on a row abandoning a pending edit, and the double click.

#include "policy/rules/ListEditState.h"
#include "support/Notifier.h"

#include <QObject>
#include <functional>
#include <optional>
#include <vector>

class QLineEdit;
class QPushButton;
class QTreeWidget;
class QWidget;

namespace kestrova {

class ListEditorProtocol final : public QObject {
    Q_OBJECT
public:
    using Mode = policy::ListEditState::Mode;
    using Enabling = policy::ListEditState::Enabling;

    struct Controls {
        QTreeWidget* list = nullptr;
        QPushButton* add = nullptr;
        QPushButton* edit = nullptr;
        QPushButton* remove = nullptr;
        // Enabled only while an item is added or changed.
        std::vector<QWidget*> itemControls;
        // Enabled with "&Edit" (browsing with a row, and while changing).
        std::vector<QWidget*> followEdit;
        // Enabled only while browsing a list with a row (up, down, and the
        // like).
        std::vector<QWidget*> browseOnly;
        // Focused when an edit starts; its text selected when a change does.
        QLineEdit* firstEdit = nullptr;
        // The button the question before "&Delete" leaves as the default.
        Answer deleteDefault = Answer::No;
        // The Delete key on the list presses "&Delete".
        bool deleteKey = false;
    };

    struct Hooks {
        // Required: the number of rows the list stands for.
        std::function<int()> rowCount;
        // Required: adds one item per row to the list (already cleared).
        std::function<void()> fillRows;
        // Required: shows a row in the item controls (-1: no row).
        std::function<void(int row)> showRow;
        // The first press of "&Add": false refuses to start (after saying
        // why). Default: true.
        std::function<bool()> canStartAdding;
        // Fills the item controls of a new item (default: showRow(-1)).
        std::function<void()> startAdding;
        // The second press (or OK): stores the edits of the row being
        // changed (`adding` false) or of a new one. Returns the row to select
        // afterwards, or nothing to stay editing (the edits were refused and
        // the window said why). Required.
        std::function<std::optional<int>(bool adding, int row)> commit;
        // Removes a row after the question was answered Yes. Required for
        // "&Delete".
        std::function<void(int row)> remove;
        // Swaps two rows; without it there is no moving.
        std::function<void(int row, int other)> swap;
        // The window holds its list as stored for now: nothing of the
        // protocol is enabled (a data package, an inactive watchdog).
        std::function<bool()> locked;
        // The window's own enabling on top of the protocol's.
        std::function<void(const Enabling&)> adjust;
        // A double click on a row while browsing (default: "&Edit" when it is
        // enabled).
        std::function<void()> doubleClick;
    };

    ListEditorProtocol(Notifier& notifier, Controls controls, Hooks hooks,
                       QObject* parent = nullptr);

    Mode mode() const { return state_.mode(); }
    bool Editing() const { return state_.Editing(); }
    int SelectedRow() const;

    // Starts browsing the rows anew and selects `select`.
    void Reset(int select = 0);
    // Rebuilds the list from the rows, selects `select` (clamped to the
    // rows) and shows it.
    void Fill(int select);
    // Applies the enabling of the current state (after a control that the
    // hooks read changed).
    void UpdateEnabling();

    void AddClick();
    void EditClick();
    void DeleteClick();
    void MoveClick(int delta);
    // Commits a pending add or change; true when there was none or it was
    // stored, false when it was refused and the window is still editing.
    [[nodiscard]] bool CommitPending();
    // Drops a pending edit and shows the selected row again.
    void Abandon();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    bool Locked() const;
    Enabling Current() const;
    void StartEditFocus(bool select);

    Notifier& notifier_;
    Controls controls_;
    Hooks hooks_;
    policy::ListEditState state_;
};

} // namespace kestrova
