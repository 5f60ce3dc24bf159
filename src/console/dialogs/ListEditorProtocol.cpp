/*
 * Implements the shared list-window protocol on top of policy::ListEditState, which holds the mode
 * and decides what each press does and which controls are enabled. Button clicks, the Delete key,
 * row clicks and double clicks arrive here. They consult Current(), the enabling for the present
 * mode and row count, and call the window's hooks to show, store, remove or swap rows. Each change
 * to the rows ends in Fill, which clears the list, has fillRows rebuild it, reselects a clamped
 * row, shows it and reapplies the enabling.
 */
#include "console/dialogs/ListEditorProtocol.h"

#include <QKeyEvent>
#include <QLineEdit>
#include <QPushButton>
#include <QTreeWidget>
#include <algorithm>

namespace kestrova {

ListEditorProtocol::ListEditorProtocol(Notifier& notifier, Controls controls, Hooks hooks,
                                       QObject* parent)
    : QObject(parent), notifier_(notifier), controls_(std::move(controls)),
      hooks_(std::move(hooks)) {
    QTreeWidget* list = controls_.list;
    connect(controls_.add, &QPushButton::clicked, this, &ListEditorProtocol::AddClick);
    connect(controls_.edit, &QPushButton::clicked, this, &ListEditorProtocol::EditClick);
    if (controls_.remove)
        connect(controls_.remove, &QPushButton::clicked, this, &ListEditorProtocol::DeleteClick);
    // Selecting a row (by mouse or keys) shows it while browsing.
    connect(list, &QTreeWidget::currentItemChanged, this, [this] {
        // While adding or changing, moving the current item must not overwrite the item controls
        // that hold the pending edit.
        if (!state_.Editing())
            hooks_.showRow(SelectedRow());
    });
    // A click on a row while editing abandons the pending edit.
    connect(list, &QTreeWidget::itemClicked, this, [this] {
        // Switching to browsing without a commit drops the pending values, because showRow reloads
        // the clicked row.
        state_.Browse();
        hooks_.showRow(SelectedRow());
        UpdateEnabling();
    });
    // The filter is installed only when asked for; otherwise the Delete key reaches the list
    // unchanged.
    if (controls_.deleteKey)
        list->installEventFilter(this);
    connect(list, &QTreeWidget::itemDoubleClicked, this, [this] {
        if (state_.Editing())
            return;
        if (hooks_.doubleClick)
            hooks_.doubleClick();
        else if (Current().edit)
            EditClick();
    });
}

bool ListEditorProtocol::eventFilter(QObject* watched, QEvent* event) {
    // Only a bare Delete is taken, so Shift+Delete and the like pass through. Returning true
    // consumes the key event.
    if (watched == controls_.list && event->type() == QEvent::KeyPress &&
        static_cast<QKeyEvent*>(event)->key() == Qt::Key_Delete &&
        static_cast<QKeyEvent*>(event)->modifiers() == Qt::NoModifier) {
        DeleteClick();
        return true;
    }
    return QObject::eventFilter(watched, event);
}

int ListEditorProtocol::SelectedRow() const {
    // This is -1 when the list has no current item.
    return controls_.list->currentIndex().row();
}

bool ListEditorProtocol::Locked() const {
    return hooks_.locked && hooks_.locked();
}

ListEditorProtocol::Enabling ListEditorProtocol::Current() const {
    // A negative count from the hook is treated as zero before the cast to size_t, where it would
    // wrap to a huge value.
    return state_.Buttons(static_cast<std::size_t>(std::max(hooks_.rowCount(), 0)), Locked());
}

void ListEditorProtocol::Reset(int select) {
    state_.Browse();
    Fill(select);
}

void ListEditorProtocol::Fill(int select) {
    controls_.list->clear();
    hooks_.fillRows();
    const int count = hooks_.rowCount();
    // The row is clamped into range: with 3 rows, a select of 7 becomes 2 and -1 becomes 0. An
    // empty list selects nothing and shows row -1.
    const int row = count > 0 ? std::clamp(select, 0, count - 1) : -1;
    if (row >= 0)
        controls_.list->setCurrentItem(controls_.list->topLevelItem(row));
    hooks_.showRow(row);
    UpdateEnabling();
}

void ListEditorProtocol::UpdateEnabling() {
    const Enabling e = Current();
    controls_.add->setEnabled(e.add);
    controls_.edit->setEnabled(e.edit);
    if (controls_.remove)
        controls_.remove->setEnabled(e.remove);
    for (QWidget* w : controls_.itemControls)
        w->setEnabled(e.properties);
    for (QWidget* w : controls_.followEdit)
        w->setEnabled(e.edit);
    for (QWidget* w : controls_.browseOnly)
        w->setEnabled(e.others);
    if (hooks_.adjust)
        hooks_.adjust(e);
}

void ListEditorProtocol::StartEditFocus(bool select) {
    if (!controls_.firstEdit)
        return;
    controls_.firstEdit->setFocus();
    if (select)
        controls_.firstEdit->selectAll();
}

void ListEditorProtocol::AddClick() {
    // A second press while adding commits. A refused commit leaves the window adding, and the
    // result is dropped because the hook has already said why.
    if (state_.mode() == Mode::Adding) {
        (void)CommitPending();
        return;
    }
    // Only what an enabled button could do: nothing while changing or while
    // the list is held as stored.
    if (!Current().add)
        return;
    if (hooks_.canStartAdding && !hooks_.canStartAdding())
        return;
    // The state has the final say; any press result other than Start leaves everything as it was.
    if (state_.PressAdd() != policy::ListEditState::Press::Start)
        return;
    if (hooks_.startAdding)
        hooks_.startAdding();
    else
        hooks_.showRow(-1);
    UpdateEnabling();
    StartEditFocus(false);
}

void ListEditorProtocol::EditClick() {
    if (state_.mode() == Mode::Changing) {
        (void)CommitPending();
        return;
    }
    if (!Current().edit)
        return;
    // Passes whether a row is selected, since a change needs one.
    if (state_.PressEdit(SelectedRow() >= 0) != policy::ListEditState::Press::Start)
        return;
    UpdateEnabling();
    StartEditFocus(true);
}

bool ListEditorProtocol::CommitPending() {
    if (!state_.Editing())
        return true;
    const bool adding = state_.mode() == Mode::Adding;
    // While adding, the hook gets the row selected before the add, because starting an add does
    // not change the list's selection.
    const std::optional<int> select = hooks_.commit(adding, SelectedRow());
    if (!select)
        return false;
    // Browse is set before Fill, so the enabling that Fill applies is the browsing one.
    state_.Browse();
    Fill(*select);
    return true;
}

void ListEditorProtocol::Abandon() {
    state_.Browse();
    // Refills with the same row selected, which shows the stored row again and discards the item
    // controls' edits.
    Fill(SelectedRow());
}

void ListEditorProtocol::DeleteClick() {
    const int row = SelectedRow();
    // The Delete key reaches here without the button's enabled check, so the same conditions are
    // tested here.
    if (!hooks_.remove || !Current().remove || row < 0 || row >= hooks_.rowCount())
        return;
    if (notifier_.Ask(NoticeKind::Question, "Are you sure to remove this item?", AnswerSet::YesNo,
                      controls_.deleteDefault) != Answer::Yes)
        return;
    hooks_.remove(row);
    // Fill clamps the row, so removing the last row selects the new last one; for example,
    // removing row 4 of 5 selects row 3.
    Fill(row);
}

void ListEditorProtocol::MoveClick(int delta) {
    const int row = SelectedRow();
    const int other = row + delta;
    // Both rows must be in range: a delta of -1 on row 0, or +1 on the last row, does nothing.
    // After the swap, the moved row stays selected at its new index.
    if (!hooks_.swap || !Current().others || row < 0 || other < 0 || other >= hooks_.rowCount())
        return;
    hooks_.swap(row, other);
    Fill(other);
}

} // namespace kestrova
