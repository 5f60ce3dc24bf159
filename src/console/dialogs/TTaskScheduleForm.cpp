/*
 * Edits the scheduled-task list held as ScheduleListText: the tree shows each row's program and
 * parameters, and the fields below edit one row at a time. A ListEditorProtocol drives Add, Edit,
 * Delete and the enabling through the hooks set in the constructor, calling ShowRow, StartAdding,
 * Commit and the text's Remove. While a row is edited, its schedule and message are kept aside in
 * workingSchedule_ and message_ and changed through the Schedule and Message dialogs. They are
 * written back into the text only when Commit formats the row. SetDialogRunner and SetRunNow
 * replace how those dialogs run and what Run Now does.
 */
#include "console/dialogs/TTaskScheduleForm.h"

#include "console/dialogs/ListEditorProtocol.h"
#include "console/dialogs/TScheduleForm.h"
#include "console/widgets/ConsoleText.h"
#include "console/widgets/GroupGrid.h"
#include "console/widgets/Latin1Fields.h"
#include "console/widgets/Widgets.h"
#include "support/Notifier.h"

#include <QCheckBox>
#include <QDialogButtonBox>
#include <QFileDialog>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QTreeWidget>
#include <QVBoxLayout>

namespace kestrova {

namespace {

QPushButton* NamedButton(const QString& caption, const char* name, QWidget* parent) {
    auto* button = new QPushButton(caption, parent);
    button->setObjectName(QString::fromLatin1(name));
    return button;
}

QLineEdit* NamedEdit(const char* name, QWidget* parent) {
    auto* edit = new QLineEdit(parent);
    edit->setObjectName(QString::fromLatin1(name));
    edit->setValidator(Latin1Validator(edit));
    return edit;
}

// The body's lines joined by CR LF, as the server sends them.
std::string MemoText(const QString& text) {
    std::string out;
    // Each line feed gets a carriage return before it, so a memo of "a\nb" becomes "a\r\nb"; other
    // characters pass through as Latin1Text gives them.
    for (const char c : Latin1Text(text)) {
        if (c == '\n')
            out += '\r';
        out += c;
    }
    return out;
}

} // namespace

TTaskScheduleForm::TTaskScheduleForm(Notifier& notifier, TScheduleForm& schedule, QWidget* parent)
    : QDialog(parent), notifier_(notifier), schedule_(schedule) {
    setObjectName(QStringLiteral("TTaskScheduleForm"));
    setWindowTitle(tr("Task Schedule"));
    // By default a dialog counts as confirmed only when exec returns Accepted.
    run_ = [](QDialog& dialog) {
        return dialog.exec() == QDialog::Accepted;
    };

    auto* layout = new QVBoxLayout(this);
    layout->addWidget(new QLabel(tr("Task List:"), this));
    list_ = new QTreeWidget(this);
    list_->setObjectName(QStringLiteral("TaskList"));
    list_->setHeaderLabels({tr("Application"), tr("Parameters")});
    list_->setRootIsDecorated(false);
    list_->header()->setSectionResizeMode(QHeaderView::Stretch);
    list_->setMinimumSize(520, 160);
    layout->addWidget(list_);

    auto* form = new QFormLayout;
    app_ = NamedEdit("AppEdit", this);
    browse_ = NamedButton(QStringLiteral("..."), "BrowseFile", this);
    browse_->setFixedWidth(40);
    auto* appLine = new QHBoxLayout;
    appLine->addWidget(app_, 1);
    appLine->addWidget(browse_);
    form->addRow(tr("Application:"), appLine);
    params_ = NamedEdit("ParamEdit", this);
    form->addRow(tr("Parameters:"), params_);
    layout->addLayout(form);

    auto* options = new QHBoxLayout;
    scheduleButton_ = NamedButton(tr("&Schedule..."), "ScheduleButton", this);
    sendEmail_ = new QCheckBox(tr("Send Email Message"), this);
    sendEmail_->setObjectName(QStringLiteral("SendEmail"));
    messageButton_ = NamedButton(tr("Message..."), "MessageButton", this);
    options->addWidget(scheduleButton_);
    options->addWidget(sendEmail_);
    options->addWidget(messageButton_);
    options->addStretch(1);
    layout->addLayout(options);

    auto* line = new QHBoxLayout;
    add_ = NamedButton(tr("&Add"), "AddButton", this);
    edit_ = NamedButton(tr("&Edit"), "EditButton", this);
    delete_ = NamedButton(tr("&Delete"), "DeleteButton", this);
    runNow_ = NamedButton(tr("&Run Now"), "CheckNow", this);
    // Running a task at once is a message to the Control service; until the
    // window is given the way to send it the button is unavailable.
    runNow_->setStatusTip(UnavailableHint(tr("Runs the selected task now")));
    runNow_->setToolTip(runNow_->statusTip());
    for (QPushButton* b : {add_, edit_, delete_, runNow_})
        line->addWidget(b);
    line->addStretch(1);
    layout->addLayout(line);
    auto* buttons = new QDialogButtonBox(this);
    buttons->addButton(tr("&OK"), QDialogButtonBox::AcceptRole)->setDefault(true);
    buttons->addButton(tr("&Cancel"), QDialogButtonBox::RejectRole);
    layout->addWidget(buttons);

    connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    connect(runNow_, &QPushButton::clicked, this, [this] {
        // The click does nothing while a new row is being added, when no row is current
        // (SelectedRow gives -1), or before SetRunNow has given a step.
        const int row = SelectedRow();
        if (protocol_->mode() != ListEditorProtocol::Mode::Adding && row >= 0 && runNowStep_)
            runNowStep_(row);
    });
    connect(scheduleButton_, &QPushButton::clicked, this, &TTaskScheduleForm::ScheduleButtonClick);
    connect(messageButton_, &QPushButton::clicked, this, &TTaskScheduleForm::MessageButtonClick);
    connect(browse_, &QPushButton::clicked, this, [this] {
        const QString file =
            QFileDialog::getOpenFileName(this, QString(), app_->text(), tr("All files (*)"));
        if (!file.isEmpty())
            app_->setText(file);
    });
    ListEditorProtocol::Hooks hooks;
    hooks.rowCount = [this] {
        return text_.RowCount();
    };
    hooks.fillRows = [this] {
        for (const std::string& row : text_.Rows()) {
            // Only the program and parameters of each parsed row are shown. Rows are added in the
            // text's order, so tree row n is text row n, the index Commit, Remove and Run Now work
            // with.
            const TaskLine task = TaskLine::Parse(row);
            list_->addTopLevelItem(
                new QTreeWidgetItem({FromLatin1(task.program), FromLatin1(task.parameters)}));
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
    hooks.adjust = [this](const ListEditorProtocol::Enabling& e) {
        // Message... is usable only when the protocol enables the row's fields and Send Email
        // Message is ticked. Run Now is forced off while no step is set, whatever the protocol
        // decided for it.
        messageButton_->setEnabled(e.properties && sendEmail_->isChecked());
        // "&Run Now" follows "&Edit" once the window can send the message.
        if (!runNowStep_)
            runNow_->setEnabled(false);
    };
    protocol_ = new ListEditorProtocol(notifier_,
                                       {list_,
                                        add_,
                                        edit_,
                                        delete_,
                                        {app_, browse_, params_, scheduleButton_, sendEmail_},
                                        {runNow_},
                                        {},
                                        app_},
                                       std::move(hooks), this);
    // The box also drives Message... through the adjust hook, so its clicks re-run the enabling.
    connect(sendEmail_, &QCheckBox::clicked, protocol_, &ListEditorProtocol::UpdateEnabling);
}

void TTaskScheduleForm::SetText(const ScheduleListText& text) {
    // The window edits its own copy, which the caller reads back through Text(); the protocol is
    // then reset on the new rows.
    text_ = text;
    protocol_->Reset(0);
    list_->setFocus();
}

int TTaskScheduleForm::SelectedRow() const {
    // An invalid current index gives -1, the no-selection value the Run Now handler checks.
    return list_->currentIndex().row();
}

void TTaskScheduleForm::ShowRow(int row) {
    const auto rows = text_.Rows();
    // A row outside the text, such as -1 with nothing selected, shows an empty TaskLine and so
    // clears the fields, the schedule and the message.
    const TaskLine task = row >= 0 && row < static_cast<int>(rows.size())
                              ? TaskLine::Parse(rows[static_cast<std::size_t>(row)])
                              : TaskLine();
    app_->setText(FromLatin1(task.program));
    params_->setText(FromLatin1(task.parameters));
    workingSchedule_ = task.schedule;
    sendEmail_->setChecked(task.sendMessage);
    message_ = task.message;
}

std::optional<int> TTaskScheduleForm::Commit(bool adding, int row) {
    // Fields are checked for characters Latin-1 cannot hold before anything is built; on failure
    // nullopt keeps the protocol editing.
    if (!CheckLatin1Fields({app_, params_}, &notifier_))
        return std::nullopt;
    TaskLine task;
    // Program and parameters are stored trimmed, so leading or trailing spaces typed in either
    // field never reach the list.
    task.program = Latin1Text(app_->text().trimmed());
    task.parameters = Latin1Text(params_->text().trimmed());
    task.schedule = workingSchedule_;
    task.sendMessage = sendEmail_->isChecked();
    task.message = message_;
    if (const Status checked = task.Check(); !checked) {
        // Still editing: what was typed stays to be corrected.
        notifier_.Message(NoticeKind::Error, checked.message());
        return std::nullopt;
    }
    // Editing replaces the row in place and keeps it selected. Adding appends, so with three rows
    // the new one is row 3.
    if (!adding) {
        (void)text_.Replace(row, task.Format());
        return row;
    }
    text_.Append(task.Format());
    return text_.RowCount() - 1;
}

void TTaskScheduleForm::StartAdding() {
    app_->clear();
    params_->clear();
    message_.clear();
    sendEmail_->setChecked(false);
    // A new task starts from a default-constructed schedule block, not from the block of the row
    // shown before.
    workingSchedule_ = TScheduleBlock();
}

void TTaskScheduleForm::AddClick() {
    protocol_->AddClick();
}

void TTaskScheduleForm::EditClick() {
    protocol_->EditClick();
}

void TTaskScheduleForm::DeleteClick() {
    protocol_->DeleteClick();
}

void TTaskScheduleForm::ScheduleButtonClick() {
    // This works only while a row is being added or edited. The block goes to the shared schedule
    // dialog with dialUpUsed false, so Force Dial Connection cannot be changed here.
    if (!protocol_->Editing())
        return;
    schedule_.SetBlock(workingSchedule_, false);
    // A cancelled dialog leaves workingSchedule_ as it was, and a confirmed one replaces it. The
    // row itself changes only at Commit.
    if (run_ && run_(schedule_))
        workingSchedule_ = schedule_.Block();
}

QDialog& TTaskScheduleForm::MessageForm() {
    // The dialog is built once and kept as a child of this window. Later calls return the same
    // dialog, whose fields MessageButtonClick finds by the object names given here.
    if (messageForm_)
        return *messageForm_;
    // Sender, recipient, subject, and the text or the name of a message file.
    messageForm_ = new QDialog(this);
    messageForm_->setObjectName(QStringLiteral("TaskMessageForm"));
    messageForm_->setWindowTitle(tr("Message"));
    auto* layout = new QFormLayout(messageForm_);
    for (const char* name : {"FromEdit", "ToEdit", "SubjectEdit"}) {
        auto* edit = NamedEdit(name, messageForm_);
        layout->addRow(name == std::string_view("FromEdit") ? tr("From:")
                       : name == std::string_view("ToEdit") ? tr("To:")
                                                            : tr("Subject:"),
                       edit);
    }
    auto* fileRadio = new QRadioButton(tr("Message File:"), messageForm_);
    fileRadio->setObjectName(QStringLiteral("FileRadio"));
    layout->addRow(fileRadio, NamedEdit("FileEdit", messageForm_));
    auto* textRadio = new QRadioButton(tr("Text:"), messageForm_);
    textRadio->setObjectName(QStringLiteral("TextRadio"));
    auto* memo = new QPlainTextEdit(messageForm_);
    memo->setObjectName(QStringLiteral("TextMemo"));
    layout->addRow(textRadio, memo);
    auto* buttons =
        new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, messageForm_);
    // OK keeps the message open while a field holds what the file cannot.
    connect(buttons, &QDialogButtonBox::accepted, messageForm_, [this, memo] {
        if (CheckLatin1Fields({messageForm_->findChild<QLineEdit*>(QStringLiteral("FromEdit")),
                               messageForm_->findChild<QLineEdit*>(QStringLiteral("ToEdit")),
                               messageForm_->findChild<QLineEdit*>(QStringLiteral("SubjectEdit")),
                               messageForm_->findChild<QLineEdit*>(QStringLiteral("FileEdit")),
                               memo},
                              &notifier_))
            messageForm_->accept();
    });
    connect(buttons, &QDialogButtonBox::rejected, messageForm_, &QDialog::reject);
    layout->addRow(buttons);
    return *messageForm_;
}

void TTaskScheduleForm::MessageButtonClick() {
    QDialog& form = MessageForm();
    const auto edit = [&form](const char* name) {
        return form.findChild<QLineEdit*>(QString::fromLatin1(name));
    };
    auto* memo = form.findChild<QPlainTextEdit*>(QStringLiteral("TextMemo"));
    auto* fileRadio = form.findChild<QRadioButton*>(QStringLiteral("FileRadio"));
    auto* textRadio = form.findChild<QRadioButton*>(QStringLiteral("TextRadio"));
    // The controls are refilled from message_ on every opening, so what was typed in a cancelled
    // opening does not come back.
    const TaskMessage m = TaskMessage::FromDescription(message_);
    edit("FromEdit")->setText(FromLatin1(m.sender));
    edit("ToEdit")->setText(FromLatin1(m.recipient));
    edit("SubjectEdit")->setText(FromLatin1(m.subject));
    (m.bodyIsFile ? fileRadio : textRadio)->setChecked(true);
    edit("FileEdit")->setText(m.bodyIsFile ? FromLatin1(m.body) : QString());
    // Trailing white space of the text is not shown.
    QString body = m.bodyIsFile ? QString() : FromLatin1(m.body);
    while (!body.isEmpty() && body.back().isSpace())
        body.chop(1);
    memo->setPlainText(body);
    // A missing runner, or one that reports no confirmation, leaves message_ untouched.
    if (!run_ || !run_(form))
        return;
    // The fields are checked again here because confirmation comes from the runner's answer, which
    // need not pass through the OK handler's own check.
    if (!CheckLatin1Fields(
            {edit("FromEdit"), edit("ToEdit"), edit("SubjectEdit"), edit("FileEdit"), memo},
            &notifier_))
        return;
    TaskMessage edited;
    edited.sender = Latin1Text(edit("FromEdit")->text());
    edited.recipient = Latin1Text(edit("ToEdit")->text());
    edited.subject = Latin1Text(edit("SubjectEdit")->text());
    edited.bodyIsFile = fileRadio->isChecked();
    // Only the body of the chosen kind is kept: the file name from FileEdit, or the memo text with
    // CR LF line ends.
    edited.body =
        edited.bodyIsFile ? Latin1Text(edit("FileEdit")->text()) : MemoText(memo->toPlainText());
    // Like the schedule, the new description reaches the list only when the row is committed.
    message_ = edited.Description();
}

void TTaskScheduleForm::done(int result) {
    // OK first stores a pending add or edit; if CommitPending reports failure the window stays
    // open with the edit kept. Cancel closes without storing.
    if (result == QDialog::Accepted && !protocol_->CommitPending())
        return;
    QDialog::done(result);
}

void TTaskScheduleForm::SetRunNow(std::function<void(int)> runNow) {
    runNowStep_ = std::move(runNow);
    // With a step set, the plain tip replaces the unavailable hint, and the enabling is recomputed
    // so Run Now can follow Edit.
    runNow_->setStatusTip(tr("Runs the selected task now"));
    runNow_->setToolTip(runNow_->statusTip());
    protocol_->UpdateEnabling();
}

} // namespace kestrova
