/*
 * Edits a schedule block: a list of scheduled items plus a Force Dial flag. Items are added or
 * changed through a task window run by runItem_. Every change goes to block_ at once and the list
 * is rebuilt with Fill, which also keeps the Edit and Delete buttons in step. SetBlock must come
 * first; Block() then returns the edited block.
 */
#include "console/dialogs/TScheduleForm.h"

#include "console/widgets/ConsoleText.h"
#include "support/Notifier.h"

#include <QCheckBox>
#include <QDialogButtonBox>
#include <QHBoxLayout>
#include <QListWidget>
#include <QPushButton>
#include <QVBoxLayout>

namespace kestrova {

namespace {

// Confirmation text for DeleteClick, passed to the notifier as it stands.
constexpr std::string_view RemoveItemQuestion = "Are you sure to remove this item?";

QPushButton* NamedButton(const QString& caption, const char* name, QWidget* parent) {
    auto* button = new QPushButton(caption, parent);
    button->setObjectName(QString::fromLatin1(name));
    return button;
}

} // namespace

TScheduleForm::TScheduleForm(Notifier& notifier, QWidget* parent)
    : QDialog(parent), notifier_(notifier) {
    setObjectName(QStringLiteral("TScheduleForm"));
    setWindowTitle(tr("Schedule"));
    itemForm_ = new TScheduleTaskForm(this);
    // Default runner shows the task window modally; a substitute can be set in its place.
    runItem_ = [](TScheduleTaskForm& form) {
        return form.exec() == QDialog::Accepted;
    };

    auto* layout = new QVBoxLayout(this);
    auto* body = new QHBoxLayout;
    list_ = new QListWidget(this);
    list_->setObjectName(QStringLiteral("SchedList"));
    list_->setMinimumWidth(420);
    body->addWidget(list_, 1);
    auto* side = new QVBoxLayout;
    add_ = NamedButton(tr("&Add..."), "AddButton", this);
    edit_ = NamedButton(tr("&Edit..."), "EditButton", this);
    delete_ = NamedButton(tr("&Delete"), "DeleteButton", this);
    side->addWidget(add_);
    side->addWidget(edit_);
    side->addWidget(delete_);
    side->addStretch(1);
    body->addLayout(side);
    layout->addLayout(body);
    forceDial_ = new QCheckBox(tr("&Force Dial Connection"), this);
    forceDial_->setObjectName(QStringLiteral("ForceDial"));
    layout->addWidget(forceDial_);
    auto* buttons = new QDialogButtonBox(this);
    QPushButton* ok = buttons->addButton(tr("&OK"), QDialogButtonBox::AcceptRole);
    ok->setObjectName(QStringLiteral("OKButton"));
    buttons->addButton(tr("&Cancel"), QDialogButtonBox::RejectRole)
        ->setObjectName(QStringLiteral("CancelButton"));
    layout->addWidget(buttons);

    connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    connect(add_, &QPushButton::clicked, this, &TScheduleForm::AddClick);
    connect(edit_, &QPushButton::clicked, this, &TScheduleForm::EditClick);
    connect(delete_, &QPushButton::clicked, this, &TScheduleForm::DeleteClick);
    connect(list_, &QListWidget::itemDoubleClicked, this, &TScheduleForm::EditClick);
    connect(forceDial_, &QCheckBox::clicked, this,
            [this](bool checked) { block_.SetForceDial(checked); });
}

// `locked` forces Force Dial on and, like a missing dial-up, keeps the box disabled.
void TScheduleForm::SetBlock(const TScheduleBlock& block, bool dialUpUsed, bool locked) {
    block_ = block;
    if (locked)
        block_.SetForceDial(true);
    forceDial_->setChecked(block_.ForceDial());
    forceDial_->setEnabled(!locked && dialUpUsed);
    Fill(0);
    list_->setFocus();
}

// The selection is clamped into the list. After deleting the last of 3 rows, row 2 becomes row 1.
// An empty list selects nothing.
void TScheduleForm::Fill(int select) {
    list_->clear();
    for (int i = 0; i < block_.ItemCount(); ++i)
        list_->addItem(FromLatin1(ScheduleItemText(block_.Item(i))));
    if (list_->count() > 0)
        list_->setCurrentRow(std::clamp(select, 0, list_->count() - 1));
    UpdateButtons();
}

void TScheduleForm::UpdateButtons() {
    edit_->setEnabled(block_.ItemCount() > 0);
    delete_->setEnabled(block_.ItemCount() > 0);
}

// An empty optional means cancelled or unreadable input, and the caller leaves block_ as it is.
std::optional<TScheduleItem> TScheduleForm::RunItemDialog(const TScheduleItem& item) {
    itemForm_->SetItem(item);
    if (!runItem_ || !runItem_(*itemForm_))
        return std::nullopt;
    auto read = itemForm_->ReadItem();
    if (!read) {
        // The item is neither added nor changed; the list stays as it was.
        notifier_.Message(NoticeKind::Error, read.message());
        return std::nullopt;
    }
    return *read;
}

// A full block is refused before the task window opens. An add that block_ refuses changes
// nothing. A successful add selects the new last row.
void TScheduleForm::AddClick() {
    if (block_.ItemCount() >= ScheduleMaxItems) {
        notifier_.Message(NoticeKind::Error, ScheduleFullMessage);
        return;
    }
    const auto item = RunItemDialog(TScheduleItem::NewItem());
    if (!item || !block_.Add(*item))
        return;
    Fill(block_.ItemCount() - 1);
}

// A double-click on a row also arrives here; no valid current row means nothing to edit.
void TScheduleForm::EditClick() {
    const int row = list_->currentRow();
    if (row < 0 || row >= block_.ItemCount())
        return;
    const auto item = RunItemDialog(block_.Item(row));
    if (!item)
        return;
    block_.SetItem(row, *item);
    Fill(row);
}

// Only a Yes answer removes the item; No is the default answer.
void TScheduleForm::DeleteClick() {
    const int row = list_->currentRow();
    if (row < 0 || row >= block_.ItemCount())
        return;
    if (notifier_.Ask(NoticeKind::Question, RemoveItemQuestion, AnswerSet::YesNo, Answer::No) !=
        Answer::Yes)
        return;
    (void)block_.Remove(row);
    Fill(row);
}

} // namespace kestrova
