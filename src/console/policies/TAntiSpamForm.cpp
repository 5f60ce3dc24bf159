/*
 * Builds the antispam filter dialog. It keeps the filter file as line-based text in text_, and a
 * ListEditorProtocol drives the tree, the Add/Edit/Delete/move buttons and the Properties panel
 * through hooks that read and change that text. Open loads the text and resets the protocol.
 * fillRows parses the rows into filter entries for the tree, showRow copies one entry into the
 * radios and test controls, and commit turns those controls back into a line that is inserted,
 * appended or replaced. Nothing reaches the file before OK, where done commits any pending edit
 * and writes the whole text back.
 */
#include "console/policies/TAntiSpamForm.h"

#include "console/dialogs/ListEditorProtocol.h"
#include "console/widgets/ConsoleText.h"
#include "console/policies/MessageTestControls.h"
#include "console/policies/PolicyDialogParts.h"
#include "consolecore/FileFailure.h"
#include "policy/rules/AntispamFilterList.h"
#include "store/files/ConfigFileAccess.h"
#include "support/Notifier.h"

#include <QApplication>
#include <QButtonGroup>
#include <QFormLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QRadioButton>
#include <QStyle>
#include <QTreeWidget>
#include <QVBoxLayout>

namespace kestrova {

using namespace kestrova::policy;

namespace {

// Turns the icon code from DescribeFilterEntry into a standard icon of the widget's style. Any
// code other than reject, accept or delete gets an empty icon, so that row shows no picture in the
// first column.
QIcon ActionIcon(const QWidget* w, int icon) {
    switch (icon) {
    case ActionReject:
        return w->style()->standardIcon(QStyle::SP_DialogCancelButton);
    case ActionAccept:
        return w->style()->standardIcon(QStyle::SP_DialogApplyButton);
    case ActionDelete:
        return w->style()->standardIcon(QStyle::SP_TrashIcon);
    default:
        return {};
    }
}

// One message serves both a failed read in Open and a failed write in done.
constexpr const char* kFileError = "File I/O operation error. Please, check all the settings and "
                                   "ensure you have the rights to read and write.";

} // namespace

TAntiSpamForm::TAntiSpamForm(ConfigFileAccess& files, Notifier& notifier, QWidget* parent)
    : QDialog(parent), files_(files), notifier_(notifier) {
    setObjectName(QStringLiteral("TAntiSpamForm"));
    setWindowTitle(tr("Antispam Filter"));
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(new QLabel(tr("Filters:"), this));
    list_ = new QTreeWidget(this);
    list_->setObjectName(QStringLiteral("FilterList"));
    // The first column has a blank header and holds only the action icon, so it is sized to its
    // contents while the others are sized by width.
    list_->setHeaderLabels({QStringLiteral(" "), tr("Function"), tr("String")});
    list_->setRootIsDecorated(false);
    list_->header()->setSectionResizeMode(0, QHeaderView::ResizeToContents);
    list_->setColumnWidth(1, 230);
    list_->setMinimumSize(560, 200);
    layout->addWidget(list_, 1);

    auto* group = new QGroupBox(tr("Properties"), this);
    auto* groupLayout = new QVBoxLayout(group);
    auto* kind = new QHBoxLayout;
    filterRadio_ = new QRadioButton(tr("Filter"), group);
    filterRadio_->setObjectName(QStringLiteral("FilterRadio"));
    defaultRadio_ = new QRadioButton(tr("Default Action For Items Below"), group);
    defaultRadio_->setObjectName(QStringLiteral("DefaultRadio"));
    filterRadio_->setChecked(true);
    // Two questions, two groups: what the row is, and which action it takes.
    // In one group, choosing an action would clear "Default Action For Items
    // Below" and the row's own action would never show.
    auto* kindGroup = new QButtonGroup(this);
    kindGroup->addButton(filterRadio_);
    kindGroup->addButton(defaultRadio_);
    kind->addWidget(filterRadio_);
    kind->addWidget(defaultRadio_);
    kind->addStretch(1);
    groupLayout->addLayout(kind);
    auto* form = new QFormLayout;
    // The test controls put their fields into the Properties form. Their string edit later becomes
    // the protocol's focus field, and their enabled state follows the Filter radio through
    // hooks.adjust.
    test_ = new MessageTestControls(group, form, kTestSubjectCount, true);
    auto* actionLine = new QHBoxLayout;
    auto* actionGroup = new QButtonGroup(this);
    // The loop below indexes this array and actions_ (four entries each) with i up to
    // kSpamActionCount, so that count must stay within four.
    const char* names[] = {"RejectRadio", "AcceptRadio", "DeleteRadio", "SpamRadio"};
    for (int i = 0; i < kSpamActionCount; ++i) {
        actions_[static_cast<std::size_t>(i)] =
            new QRadioButton(FromLatin1(SpamActionName(i)), group);
        actions_[static_cast<std::size_t>(i)]->setObjectName(QString::fromLatin1(names[i]));
        // The button id in actionGroup equals the action number, the same index used for actions_,
        // SpamActionName and entry.action.
        actionGroup->addButton(actions_[static_cast<std::size_t>(i)], i);
        actionLine->addWidget(actions_[static_cast<std::size_t>(i)]);
    }
    // Action 0 is the starting choice, and ShowRow falls back to it when no row is current.
    actions_[0]->setChecked(true);
    actionLine->addStretch(1);
    form->addRow(tr("Action:"), actionLine);
    groupLayout->addLayout(form);
    layout->addWidget(group);

    auto* line = new QHBoxLayout;
    add_ = PolicyButton(tr("&Add"), "AddButton", this);
    edit_ = PolicyButton(tr("&Edit"), "EditButton", this);
    delete_ = PolicyButton(tr("&Delete"), "DeleteButton", this);
    // The arrow buttons show only a glyph, so they get accessible names for screen readers.
    up_ = PolicyButton(QStringLiteral("\u2191"), "UpButton", this);
    up_->setAccessibleName(tr("Move up"));
    down_ = PolicyButton(QStringLiteral("\u2193"), "DownButton", this);
    down_->setAccessibleName(tr("Move down"));
    editFileButton_ = PolicyButton(tr("&Edit File..."), "EditFileButton", this);
    for (QPushButton* b : {add_, edit_, delete_, up_, down_, editFileButton_})
        line->addWidget(b);
    line->addStretch(1);
    layout->addLayout(line);
    layout->addWidget(PolicyOkCancel(this));

    // Both arrows go through MoveClick to the protocol, which swaps rows through hooks.swap: -1
    // moves the current row up one place and 1 moves it down.
    connect(up_, &QPushButton::clicked, this, [this] { MoveClick(-1); });
    connect(down_, &QPushButton::clicked, this, [this] { MoveClick(1); });
    // The outside editor gets a copy of the whole text. Only when it returns true is the copy
    // parsed again and the list refilled with row 0 current. On false, text_ and the list stay as
    // they were.
    connect(editFileButton_, &QPushButton::clicked, this, [this] {
        std::string text = text_.Text();
        if (editFile_ && editFile_(text)) {
            text_ = ScheduleListText(text);
            protocol_->Fill(0);
        }
    });
    // Every hook works on text_ rather than on the tree, so the tree is only a view that fillRows
    // rebuilds from the text.
    ListEditorProtocol::Hooks hooks;
    hooks.rowCount = [this] {
        return text_.RowCount();
    };
    hooks.fillRows = [this] {
        // The rows are parsed in one pass, and each entry adds one top-level item in the same
        // order.
        for (const FilterEntry& entry : ReadFilterEntries(text_.Rows())) {
            const FilterRowText row = DescribeFilterEntry(entry);
            auto* item =
                new QTreeWidgetItem({QString(), FromLatin1(row.function), FromLatin1(row.string)});
            item->setIcon(0, ActionIcon(this, row.icon));
            // The icon column has no text, so the action's name is given as its tooltip.
            item->setToolTip(0, FromLatin1(SpamActionName(entry.action)));
            list_->addTopLevelItem(item);
        }
    };
    hooks.showRow = [this](int row) {
        ShowRow(row);
    };
    hooks.startAdding = [this] {
        StartAdding();
    };
    hooks.commit = [this](bool adding, int row) {
        return Commit(adding, row);
    };
    hooks.remove = [this](int row) {
        (void)text_.Remove(row);
    };
    hooks.swap = [this](int row, int other) {
        (void)text_.Swap(row, other);
    };
    // Edit File is off while a row is being edited and when SetEditFile gave no editor. The test
    // fields are on only when the properties are on and Filter is chosen, because a default-action
    // line has no test.
    hooks.adjust = [this](const ListEditorProtocol::Enabling& e) {
        editFileButton_->setEnabled(!protocol_->Editing() && editFile_ != nullptr);
        test_->SetEnabled(e.properties && filterRadio_->isChecked());
    };
    // The kind radios and every action radio form the property widgets, which the protocol enables
    // and disables together.
    std::vector<QWidget*> properties{filterRadio_, defaultRadio_};
    properties.insert(properties.end(), actions_.begin(), actions_.end());
    ListEditorProtocol::Controls controls{
        list_, add_, edit_, delete_, std::move(properties), {}, {up_, down_}, test_->StringEdit()};
    controls.deleteKey = true; // the Delete key removes a row too
    protocol_ = new ListEditorProtocol(notifier_, std::move(controls), std::move(hooks), this);
    // Toggling Filter/Default reruns the enabling at once, so adjust can switch the test fields on
    // or off.
    connect(filterRadio_, &QRadioButton::toggled, protocol_, &ListEditorProtocol::UpdateEnabling);
}

bool TAntiSpamForm::Open(const std::string& path) {
    // path_ is set before the read, so done writes to this path even after a failed Open.
    path_ = path;
    const auto read = files_.ReadWholeFile(path);
    if (!read) {
        notifier_.Message(NoticeKind::Error, kFileError);
        return false;
    }
    text_ = ScheduleListText(*read);
    // Reset(0) rebuilds the list from the new text and makes the first row current.
    protocol_->Reset(0);
    list_->setFocus();
    return true;
}

// Any row outside the parsed rows, such as -1 for an empty list, resets the panel to a blank
// filter with action 0.
void TAntiSpamForm::ShowRow(int row) {
    const auto rows = text_.Rows();
    if (row < 0 || row >= static_cast<int>(rows.size())) {
        filterRadio_->setChecked(true);
        test_->Show({});
        actions_[0]->setChecked(true);
        return;
    }
    // The entry is taken from the same full parse that fillRows uses for the tree.
    const FilterEntry entry = ReadFilterEntries(rows)[static_cast<std::size_t>(row)];
    // The action is set before the kind is looked at, so a default-action line also shows its
    // action.
    actions_[static_cast<std::size_t>(entry.action)]->setChecked(true);
    switch (entry.kind) {
    case FilterEntry::Kind::DefaultAction:
        defaultRadio_->setChecked(true);
        test_->Show({});
        break;
    case FilterEntry::Kind::Standard:
        filterRadio_->setChecked(true);
        test_->ShowStandard(entry.text);
        break;
    case FilterEntry::Kind::Function:
        filterRadio_->setChecked(true);
        test_->Show(entry.test);
        break;
    }
}

// at is the index where the written line ends up, returned so the protocol can select it. With 5
// rows: a Ctrl-add at row 2 gives 2, a plain add gives 5 (an append), and editing row 3 gives 3.
std::optional<int> TAntiSpamForm::Commit(bool adding, int row) {
    const auto rows = text_.Rows();
    const std::size_t at =
        adding ? (insertBefore_ && row >= 0 ? static_cast<std::size_t>(row) : rows.size())
               : static_cast<std::size_t>(std::max(row, 0));
    FilterEntry entry;
    int action = 0;
    // The last checked button wins. actionGroup is exclusive, so at most one is checked, and if
    // none is, action 0 is used.
    for (int i = 0; i < kSpamActionCount; ++i)
        if (actions_[static_cast<std::size_t>(i)]->isChecked())
            action = i;
    entry.action = action;
    // The Default radio decides first. For a filter, the test controls then choose between a
    // standard text test and a function test.
    if (defaultRadio_->isChecked()) {
        entry.kind = FilterEntry::Kind::DefaultAction;
    } else if (test_->StandardChosen()) {
        entry.kind = FilterEntry::Kind::Standard;
        entry.text = test_->Text();
    } else {
        entry.kind = FilterEntry::Kind::Function;
        entry.test = test_->Test();
    }
    std::string line;
    // The line is written with the default action in force at index at, taken from the rows. On
    // failure the message is shown, nothing is returned and text_ is left unchanged.
    if (const Status s = WriteFilterLine(entry, DefaultActionAt(rows, at), line); !s) {
        notifier_.Message(NoticeKind::Error, s.message());
        return std::nullopt;
    }
    // Inserting before row puts the new line at index row, which matches at as computed above.
    if (adding) {
        if (insertBefore_ && row >= 0)
            text_.Insert(row, line);
        else
            text_.Append(line);
    } else {
        (void)text_.Replace(row, line);
    }
    return static_cast<int>(at);
}

void TAntiSpamForm::StartAdding() {
    // Holding Ctrl when the add starts means insert before the current row rather than append.
    // Commit reads this flag when the add is saved.
    insertBefore_ = (QApplication::keyboardModifiers() & Qt::ControlModifier) != 0;
    filterRadio_->setChecked(true);
    test_->Show({});
    // A plain add appends, so the default action in force at the end of the list is preselected.
    actions_[static_cast<std::size_t>(DefaultActionAt(text_.Rows(), text_.Rows().size()))]
        ->setChecked(true);
}

// The public click methods forward to the protocol, so callers outside can take the same paths as
// the buttons.
void TAntiSpamForm::AddClick() {
    protocol_->AddClick();
}

void TAntiSpamForm::EditClick() {
    protocol_->EditClick();
}

void TAntiSpamForm::DeleteClick() {
    protocol_->DeleteClick();
}

void TAntiSpamForm::MoveClick(int delta) {
    protocol_->MoveClick(delta);
}

void TAntiSpamForm::done(int result) {
    if (result == QDialog::Accepted) {
        // A pending edit that cannot be committed keeps the dialog open with nothing written.
        if (!protocol_->CommitPending())
            return;
        if (const Status written = files_.WriteWholeFile(path_, text_.Text()); !written) {
            // The edits stay in the window so that nothing is lost.
            ReportWriteFailure(notifier_, files_, kFileError);
            return;
        }
    }
    // Cancel and other results close without writing, and reach this line with text_ still
    // unsaved.
    QDialog::done(result);
}

} // namespace kestrova
