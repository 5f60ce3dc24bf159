/*
 * Edits the header edits of one action, held as a single text in text_. The list is always rebuilt
 * from that text: ListEditorProtocol drives browsing, adding, editing and deleting through the
 * hooks. The hooks parse text_ with ContentHeaderEdits and write it back through Append, Replace
 * and Remove. RowCount and ShowRow reparse the text on each call, so the list, the edit field and
 * text_ cannot drift apart. accept commits a pending edit before closing.
 */
#include "console/filters/TContentEditHeader.h"

#include "console/dialogs/ListEditorProtocol.h"
#include "console/widgets/ConsoleText.h"
#include "console/widgets/Latin1Fields.h"
#include "policy/content/ContentHeaderEdits.h"
#include "support/Notifier.h"

#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QTreeWidget>
#include <QVBoxLayout>

namespace kestrova {

using policy::ContentHeaderEdits;

TContentEditHeader::TContentEditHeader(Notifier& notifier, QWidget* parent)
    : TContentDialog(QStringLiteral("ContentEditHeader"), tr("Headers"), parent),
      notifier_(notifier) {
    list_ = new QTreeWidget(this);
    list_->setObjectName(QStringLiteral("HeaderList"));
    list_->setHeaderLabels({tr("Action"), tr("Header")});
    list_->setRootIsDecorated(false);
    list_->header()->setStretchLastSection(true);
    auto* listLabel = new QLabel(tr("Header Action &List:"), this);
    listLabel->setBuddy(list_);
    edit_ = new QLineEdit(this);
    edit_->setObjectName(QStringLiteral("HeaderEdit"));
    // Header lines longer than 255 characters are cut by the field itself.
    edit_->setMaxLength(255);
    auto* editLabel = new QLabel(tr("&Header:"), this);
    editLabel->setBuddy(edit_);
    addChange_ = new QRadioButton(tr("Add/Change"), this);
    addChange_->setObjectName(QStringLiteral("AddChangeRadio"));
    remove_ = new QRadioButton(tr("Remove"), this);
    remove_->setObjectName(QStringLiteral("RemoveRadio"));
    add_ = new QPushButton(tr("&Add"), this);
    add_->setObjectName(QStringLiteral("AddButton"));
    editButton_ = new QPushButton(tr("&Edit"), this);
    editButton_->setObjectName(QStringLiteral("EditButton"));
    delete_ = new QPushButton(tr("&Delete"), this);
    delete_->setObjectName(QStringLiteral("DeleteButton"));
    // Without autoDefault, Enter does not press the button that has the focus. It goes to OK,
    // whose accept first commits the pending edit.
    for (QPushButton* b : {add_, editButton_, delete_})
        b->setAutoDefault(false);
    auto* radios = new QHBoxLayout;
    radios->addWidget(addChange_);
    radios->addWidget(remove_);
    radios->addStretch();
    auto* buttons = new QHBoxLayout;
    buttons->addWidget(add_);
    buttons->addWidget(editButton_);
    buttons->addWidget(delete_);
    buttons->addStretch();
    // The at++ indices keep top-to-bottom order while everything is inserted ahead of the form and
    // buttons.
    int at = 0;
    Body()->insertWidget(at++, listLabel);
    Body()->insertWidget(at++, list_);
    Body()->insertWidget(at++, editLabel);
    Body()->insertWidget(at++, edit_);
    Body()->insertLayout(at++, radios);
    Body()->insertLayout(at, buttons);
    ListEditorProtocol::Hooks hooks;
    hooks.rowCount = [this] {
        return RowCount();
    };
    hooks.fillRows = [this] {
        // Each parsed row becomes one tree item: its action ("Remove" or "Add/Change") and its
        // header shown from Latin-1.
        for (const policy::HeaderEdit& row : ContentHeaderEdits::Rows(text_))
            new QTreeWidgetItem(
                list_, {row.remove ? tr("Remove") : tr("Add/Change"), FromLatin1(row.header)});
    };
    hooks.showRow = [this](int row) {
        ShowRow(row);
    };
    hooks.startAdding = [this] {
        addChange_->setChecked(true);
        edit_->clear();
    };
    // Commit answers the row to select after the change, or nothing when the header cannot be
    // stored.
    hooks.commit = [this](bool adding, int row) {
        return Commit(adding, row);
    };
    hooks.remove = [this](int row) {
        text_ = ContentHeaderEdits::Remove(text_, static_cast<std::size_t>(row));
    };
    ListEditorProtocol::Controls controls{
        list_, add_, editButton_, delete_, {edit_, addChange_, remove_}, {}, {}, edit_};
    // The delete question is asked with Yes as its default answer.
    controls.deleteDefault = Answer::Yes;
    protocol_ = new ListEditorProtocol(notifier_, std::move(controls), std::move(hooks), this);
    addChange_->setChecked(true);
    resize(480, 360);
}

void TContentEditHeader::SetText(const std::string& text) {
    // Later list operations all parse the text as Shown returned it, not the text as passed in.
    text_ = ContentHeaderEdits::Shown(text);
    // Reset(0) starts the protocol over the new text at row 0.
    protocol_->Reset(0);
}

int TContentEditHeader::RowCount() const {
    return static_cast<int>(ContentHeaderEdits::Rows(text_).size());
}

void TContentEditHeader::ShowRow(int row) {
    const auto rows = ContentHeaderEdits::Rows(text_);
    // A row outside the list, such as -1 when nothing is selected, clears the edit field and
    // leaves the radio buttons as they were.
    if (row < 0 || static_cast<std::size_t>(row) >= rows.size()) {
        edit_->clear();
        return;
    }
    (rows[static_cast<std::size_t>(row)].remove ? remove_ : addChange_)->setChecked(true);
    edit_->setText(FromLatin1(rows[static_cast<std::size_t>(row)].header));
}

std::optional<int> TContentEditHeader::Commit(bool adding, int row) {
    // The Latin-1 check runs before anything is written, so a refused header leaves text_
    // unchanged.
    if (!CheckLatin1Fields({edit_}, &notifier_))
        return std::nullopt;
    const policy::HeaderEdit edit{remove_->isChecked(), Latin1Text(edit_->text())};
    if (adding) {
        // An empty edit adds nothing (the text is rewritten all the same).
        text_ = ContentHeaderEdits::Append(text_, edit);
        // With 3 rows, adding "X-Tag: 1" makes 4 rows and selects row 3, the new last row. Adding
        // a blank line keeps the row that was selected.
        return edit_->text().trimmed().isEmpty() ? row : RowCount() - 1;
    }
    // With no row selected (-1), the replacement goes to row 0.
    text_ = ContentHeaderEdits::Replace(text_, static_cast<std::size_t>(std::max(row, 0)), edit);
    return row;
}

void TContentEditHeader::accept() {
    // OK while editing commits the pending line first; a line that cannot
    // be stored keeps the window open.
    if (!protocol_->CommitPending())
        return;
    TContentDialog::accept();
}

} // namespace kestrova
