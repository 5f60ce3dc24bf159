/*
 * Edits the remote-server watchdog. It has one block of defaults, a schedule reached through a
 * shared schedule window, and a line-based list of watched servers. A ListEditorProtocol drives
 * the list through hooks. The form supplies row counts, row filling, showing and committing the
 * item edits, removal, and when the list is locked. SetFiles must come first, because those hooks
 * read block_ and text_. done commits any pending item edit before storing the defaults into
 * block_. The Check Now button stays disabled until SetCheckNow supplies a step.
 */
#include "console/dialogs/TRemoteServerForm.h"

#include "console/dialogs/ListEditorProtocol.h"
#include "console/dialogs/TScheduleForm.h"
#include "console/widgets/ConsoleText.h"
#include "console/widgets/GroupGrid.h"
#include "console/widgets/Latin1Fields.h"
#include "console/widgets/PortValidator.h"
#include "console/widgets/Widgets.h"
#include "support/Notifier.h"
#include "support/Strings.h"

#include <QCheckBox>
#include <QDialogButtonBox>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTreeWidget>
#include <QVBoxLayout>

namespace kestrova {

namespace {

// Creates a push button and gives it the Qt object name used to identify it.
QPushButton* NamedButton(const QString& caption, const char* name, QWidget* parent) {
    auto* button = new QPushButton(caption, parent);
    button->setObjectName(QString::fromLatin1(name));
    return button;
}

// With `digits`, the field accepts only digits, up to 9 characters; otherwise it takes Latin-1
// text of any length.
QLineEdit* NamedEdit(const char* name, QWidget* parent, bool digits = false) {
    auto* edit = new QLineEdit(parent);
    edit->setObjectName(QString::fromLatin1(name));
    edit->setValidator(digits ? DigitsValidator(edit) : Latin1Validator(edit));
    if (digits)
        edit->setMaxLength(9);
    return edit;
}

// Blanks around a value are not part of it (the list's lines are trimmed).
std::string Latin1(const QString& text) {
    return Latin1Text(text.trimmed());
}

} // namespace

// The schedule window is held by reference, not owned, and is reused for every Schedule click. The
// default runner shows a dialog modally; SetDialogRunner replaces it.
TRemoteServerForm::TRemoteServerForm(Notifier& notifier, TScheduleForm& schedule, QWidget* parent)
    : QDialog(parent), notifier_(notifier), schedule_(schedule) {
    setObjectName(QStringLiteral("TRemoteServerForm"));
    setWindowTitle(tr("Remote Server Watchdog"));
    run_ = [](QDialog& dialog) {
        return dialog.exec() == QDialog::Accepted;
    };
    auto* layout = new QVBoxLayout(this);

    active_ = new QCheckBox(tr("&Active"), this);
    active_->setObjectName(QStringLiteral("Active"));
    layout->addWidget(active_);
    auto* defaults = new QFormLayout;
    downEdit_ = NamedEdit("DownEdit", this, true);
    reportEmail_ = NamedEdit("ReportEmail", this);
    // The report address is capped at the capacity its storage allows.
    reportEmail_->setMaxLength(static_cast<int>(RemoteServerReportCapacity));
    defaults->addRow(tr("[Default] Server is down if unreachable for more than (Min):"), downEdit_);
    defaults->addRow(tr("[Default] Report to email address:"), reportEmail_);
    layout->addLayout(defaults);
    auto* options = new QHBoxLayout;
    notifyAgain_ = new QCheckBox(tr("Notify when server is back online"), this);
    notifyAgain_->setObjectName(QStringLiteral("NotifyAgain"));
    scheduleButton_ = NamedButton(tr("&Schedule..."), "ScheduleButton", this);
    checkNow_ = NamedButton(tr("&Check Now"), "CheckNow", this);
    // Checking at once is a message to the Control service; until the window
    // is given the way to send it the button is unavailable.
    checkNow_->setStatusTip(UnavailableHint(tr("Checks every watched server now")));
    checkNow_->setToolTip(checkNow_->statusTip());
    options->addWidget(notifyAgain_);
    options->addStretch(1);
    options->addWidget(scheduleButton_);
    options->addWidget(checkNow_);
    layout->addLayout(options);

    layout->addWidget(new QLabel(tr("Remote Server List:"), this));
    list_ = new QTreeWidget(this);
    list_->setObjectName(QStringLiteral("ServerList"));
    list_->setHeaderLabels({tr("Server"), tr("Port"), tr("Unreachable"), tr("Report To")});
    list_->setRootIsDecorated(false);
    list_->header()->setSectionResizeMode(QHeaderView::Stretch);
    list_->setMinimumSize(560, 150);
    layout->addWidget(list_);

    auto* item = new QFormLayout;
    host_ = NamedEdit("HostEdit", this);
    port_ = NamedEdit("PortEdit", this, true);
    // Replaces the digits validator that NamedEdit installed, so the port field uses only the port
    // check, with at most 5 characters.
    port_->setValidator(new PortValidator(port_)); // 0 to 65535, refused as typed
    port_->setMaxLength(5);
    downItem_ = NamedEdit("DownItem", this, true);
    reportItem_ = NamedEdit("ReportItem", this);
    send_ = NamedEdit("SendEdit", this);
    regEx_ = NamedEdit("RegExEdit", this);
    item->addRow(tr("Server / URL:"), host_);
    item->addRow(tr("Port:"), port_);
    item->addRow(tr("Down if unreachable for more than (Min):"), downItem_);
    item->addRow(tr("Report to email address:"), reportItem_);
    item->addRow(tr("Send String:"), send_);
    item->addRow(tr("Result Reg Ex:"), regEx_);
    layout->addLayout(item);

    auto* line = new QHBoxLayout;
    add_ = NamedButton(tr("&Add"), "AddButton", this);
    edit_ = NamedButton(tr("&Edit"), "EditButton", this);
    delete_ = NamedButton(tr("&Delete"), "DeleteButton", this);
    for (QPushButton* b : {add_, edit_, delete_})
        line->addWidget(b);
    line->addStretch(1);
    layout->addLayout(line);
    auto* buttons = new QDialogButtonBox(this);
    buttons->addButton(tr("&OK"), QDialogButtonBox::AcceptRole)->setDefault(true);
    buttons->addButton(tr("&Cancel"), QDialogButtonBox::RejectRole);
    layout->addWidget(buttons);

    connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    connect(checkNow_, &QPushButton::clicked, this, [this] {
        if (checkNowStep_)
            checkNowStep_();
    });
    connect(scheduleButton_, &QPushButton::clicked, this, &TRemoteServerForm::ScheduleButtonClick);
    ListEditorProtocol::Hooks hooks;
    hooks.rowCount = [this] {
        return text_.RowCount();
    };
    // Each row is parsed as it is drawn. The down-time and report columns are formatted with the
    // defaults currently typed above, not the stored ones.
    hooks.fillRows = [this] {
        const std::string downDefault = Latin1(downEdit_->text());
        const std::string reportDefault = Latin1(reportEmail_->text());
        for (const std::string& row : text_.Rows()) {
            const WatchedServer w = WatchedServer::Parse(row);
            list_->addTopLevelItem(new QTreeWidgetItem(
                {FromLatin1(w.server), FromLatin1(w.port), FromLatin1(w.ShownDownTime(downDefault)),
                 FromLatin1(w.ShownReportTo(reportDefault))}));
        }
    };
    hooks.showRow = [this](int row) {
        ShowRow(row);
    };
    // Commit's empty optional passes straight through as failure to the protocol.
    hooks.commit = [this](bool adding, int row) {
        return Commit(adding, row);
    };
    hooks.remove = [this](int row) {
        (void)text_.Remove(row);
    };
    // While the watchdog is off its list stays as stored.
    hooks.locked = [this] {
        return !active_->isChecked();
    };
    // Beyond the protocol's own enabling, the default fields and the Schedule button follow
    // Active. Check Now also needs a step from SetCheckNow.
    hooks.adjust = [this](const ListEditorProtocol::Enabling&) {
        const bool active = active_->isChecked();
        for (QWidget* w : std::initializer_list<QWidget*>{reportEmail_, downEdit_, notifyAgain_,
                                                          scheduleButton_})
            w->setEnabled(active);
        checkNow_->setEnabled(active && checkNowStep_);
    };
    protocol_ = new ListEditorProtocol(notifier_,
                                       {list_,
                                        add_,
                                        edit_,
                                        delete_,
                                        {host_, port_, downItem_, reportItem_, send_, regEx_},
                                        {},
                                        {},
                                        host_},
                                       std::move(hooks), this);
    // Clicking Active or Notify re-runs enabling, so `locked` and `adjust` take effect
    // immediately.
    connect(active_, &QCheckBox::clicked, protocol_, &ListEditorProtocol::UpdateEnabling);
    connect(notifyAgain_, &QCheckBox::clicked, protocol_, &ListEditorProtocol::UpdateEnabling);
}

// Copies both inputs, then sets the default edits before Reset. The list is filled from text_ and
// those edits.
void TRemoteServerForm::SetFiles(const TRemoteServerBlock& block, const ScheduleListText& text) {
    block_ = block;
    text_ = text;
    active_->setChecked(block_.Active());
    reportEmail_->setText(FromLatin1(block_.ReportEmail()));
    downEdit_->setText(QString::number(block_.DownTime()));
    notifyAgain_->setChecked(block_.NotifyAgain());
    protocol_->Reset(0);
    active_->setFocus();
}

// Any row outside the list, such as -1 for no selection, clears the item fields. The port is
// preset to 80 for a new entry.
void TRemoteServerForm::ShowRow(int row) {
    const auto rows = text_.Rows();
    if (row < 0 || row >= static_cast<int>(rows.size())) {
        port_->setText(QStringLiteral("80"));
        for (QLineEdit* e : {host_, downItem_, reportItem_, send_, regEx_})
            e->clear();
        return;
    }
    const WatchedServer w = WatchedServer::Parse(rows[static_cast<std::size_t>(row)]);
    host_->setText(FromLatin1(w.server));
    port_->setText(FromLatin1(w.port));
    downItem_->setText(FromLatin1(w.downTime));
    reportItem_->setText(FromLatin1(w.reportTo));
    send_->setText(FromLatin1(w.sendString));
    regEx_->setText(FromLatin1(w.resultRegEx));
}

// Returns the row to select on success, or an empty optional when a field or the entry check
// fails.
std::optional<int> TRemoteServerForm::Commit(bool adding, int row) {
    if (!CheckLatin1Fields({host_, port_, downItem_, reportItem_, send_, regEx_}, &notifier_))
        return std::nullopt;
    WatchedServer w;
    w.server = Latin1(host_->text());
    w.port = Latin1(port_->text());
    w.downTime = Latin1(downItem_->text());
    w.reportTo = Latin1(reportItem_->text());
    w.sendString = Latin1(send_->text());
    w.resultRegEx = Latin1(regEx_->text());
    // Without a server and a port nothing is added.
    if (adding && (w.server.empty() || w.port.empty()))
        return row;
    if (const Status checked = w.Check(); !checked) {
        notifier_.Message(NoticeKind::Error, checked.message());
        return std::nullopt;
    }
    // Editing replaces the line in place and keeps its row. Adding appends, so with 3 rows the new
    // entry is row 3 and that row is selected.
    if (!adding) {
        (void)text_.Replace(row, w.Format());
        return row;
    }
    text_.Append(w.Format());
    return text_.RowCount() - 1;
}

void TRemoteServerForm::AddClick() {
    protocol_->AddClick();
}

void TRemoteServerForm::EditClick() {
    protocol_->EditClick();
}

void TRemoteServerForm::DeleteClick() {
    protocol_->DeleteClick();
}

// The schedule window receives the block's schedule with dialUpUsed false, so its Force Dial box
// is disabled. The schedule is copied back only when the run reports confirmation.
void TRemoteServerForm::ScheduleButtonClick() {
    schedule_.SetBlock(block_.Schedule(), false);
    if (run_ && run_(schedule_))
        block_.SetSchedule(schedule_.Block());
}

// On OK, a failed pending commit or Latin-1 check keeps the window open and stores nothing. The
// down time falls back to 0 when its text does not parse.
void TRemoteServerForm::done(int result) {
    if (result == QDialog::Accepted) {
        if (!protocol_->CommitPending())
            return;
        if (!CheckLatin1Fields({reportEmail_, downEdit_}, &notifier_))
            return;
        block_.SetActive(active_->isChecked());
        block_.SetReportEmail(Latin1(reportEmail_->text()));
        block_.SetDownTime(ParseIntOr(Latin1(downEdit_->text()), 0));
        block_.SetNotifyAgain(notifyAgain_->isChecked());
    }
    QDialog::done(result);
}

// Drops the unavailable hint and re-runs enabling, so the button turns on at once if the watchdog
// is active.
void TRemoteServerForm::SetCheckNow(std::function<void()> checkNow) {
    checkNowStep_ = std::move(checkNow);
    checkNow_->setStatusTip(tr("Checks every watched server now"));
    checkNow_->setToolTip(checkNow_->statusTip());
    protocol_->UpdateEnabling();
}

} // namespace kestrova
