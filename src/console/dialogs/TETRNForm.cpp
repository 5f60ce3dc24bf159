/*
 * Edits the list of ETRN/ATRN entries, each a hostname, its parameters and an ATRN flag. The form
 * holds its own vector of entries. A ListEditorProtocol drives the list, the edit fields and the
 * Add, Edit and Delete buttons through hooks that read and change that vector. The Schedule button
 * only forwards to a callback set on the form. Accepting the dialog stores any pending add or
 * change before it closes, so the caller reads the entries afterwards.
 */
#include "console/dialogs/TETRNForm.h"

#include "console/dialogs/ListEditorProtocol.h"
#include "console/widgets/ConsoleText.h"
#include "console/widgets/GroupGrid.h"
#include "console/widgets/Widgets.h"
#include "policy/schedule/ScheduleBlock.h"
#include "support/Notifier.h"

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

QPushButton* NamedButton(const QString& caption, const char* name, QWidget* parent) {
    auto* button = new QPushButton(caption, parent);
    button->setObjectName(QString::fromLatin1(name));
    return button;
}

} // namespace

TETRNForm::TETRNForm(Notifier& notifier, QWidget* parent) : QDialog(parent), notifier_(notifier) {
    setObjectName(QStringLiteral("TETRNForm"));
    setWindowTitle(tr("ETRN/ATRN"));
    auto* layout = new QVBoxLayout(this);
    auto* listLabel = new QLabel(tr("&ETRN/ATRN List:"), this);
    layout->addWidget(listLabel);
    list_ = new QTreeWidget(this);
    list_->setObjectName(QStringLiteral("ETRNList"));
    list_->setHeaderLabels({tr("Hostname"), tr("Parameters"), tr("ATRN")});
    list_->setRootIsDecorated(false);
    // Only the hostname and parameters columns stretch; the ATRN column keeps its own width.
    list_->header()->setStretchLastSection(false);
    list_->header()->setSectionResizeMode(0, QHeaderView::Stretch);
    list_->header()->setSectionResizeMode(1, QHeaderView::Stretch);
    list_->setMinimumSize(480, 180);
    listLabel->setBuddy(list_);
    layout->addWidget(list_);

    auto* form = new QFormLayout;
    host_ = new QLineEdit(this);
    host_->setObjectName(QStringLiteral("HostnameEdit"));
    host_->setMaxLength(static_cast<int>(EtrnHostCapacity));
    host_->setValidator(Latin1Validator(host_));
    params_ = new QLineEdit(this);
    params_->setObjectName(QStringLiteral("ParamEdit"));
    params_->setMaxLength(63); // 62 of them are kept
    params_->setValidator(Latin1Validator(params_));
    atrn_ = new QCheckBox(tr("&ATRN"), this);
    atrn_->setObjectName(QStringLiteral("ATRNBox"));
    form->addRow(tr("&Hostname:"), host_);
    form->addRow(tr("&Parameters:"), params_);
    form->addRow(QString(), atrn_);
    layout->addLayout(form);

    auto* line = new QHBoxLayout;
    add_ = NamedButton(tr("&Add"), "AddButton", this);
    edit_ = NamedButton(tr("&Edit"), "EditButton", this);
    delete_ = NamedButton(tr("&Delete"), "DeleteButton", this);
    schedule_ = NamedButton(tr("&Schedule..."), "ScheduleButton", this);
    for (QPushButton* b : {add_, edit_, delete_, schedule_})
        line->addWidget(b);
    line->addStretch(1);
    layout->addLayout(line);
    auto* buttons = new QDialogButtonBox(this);
    QPushButton* ok = buttons->addButton(tr("&OK"), QDialogButtonBox::AcceptRole);
    ok->setObjectName(QStringLiteral("OKButton"));
    buttons->addButton(tr("&Cancel"), QDialogButtonBox::RejectRole)
        ->setObjectName(QStringLiteral("CancelButton"));
    layout->addWidget(buttons);

    connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    // Without a schedule callback the button does nothing.
    connect(schedule_, &QPushButton::clicked, this, [this] {
        if (scheduleClick_)
            scheduleClick_();
    });
    ListEditorProtocol::Hooks hooks;
    hooks.rowCount = [this] {
        return static_cast<int>(entries_.size());
    };
    hooks.fillRows = [this] {
        // The ATRN flag is shown as Y or N.
        for (const TETRNEntry& e : entries_)
            list_->addTopLevelItem(
                new QTreeWidgetItem({FromLatin1(e.Hostname()), FromLatin1(e.Parameters()),
                                     e.ATRN() ? QStringLiteral("Y") : QStringLiteral("N")}));
    };
    hooks.showRow = [this](int row) {
        ShowEntry(row);
    };
    // The list holds at most 16 entries.
    hooks.canStartAdding = [this] {
        // At EtrnMaxEntries entries the add is refused with an error, and editing does not start.
        if (entries_.size() < static_cast<std::size_t>(EtrnMaxEntries))
            return true;
        notifier_.Message(NoticeKind::Error, ScheduleFullMessage);
        return false;
    };
    hooks.commit = [this](bool adding, int row) {
        return Commit(adding, row);
    };
    hooks.remove = [this](int row) {
        // The row comes from the protocol. Erasing shifts the vector, so each later row moves up
        // by one.
        entries_.erase(entries_.begin() + row);
    };
    protocol_ = new ListEditorProtocol(
        notifier_, {list_, add_, edit_, delete_, {host_, params_, atrn_}, {}, {schedule_}, host_},
        std::move(hooks), this);
}

void TETRNForm::SetEntries(const std::vector<TETRNEntry>& entries) {
    entries_ = entries;
    // A list longer than EtrnMaxEntries is dropped whole rather than trimmed, so the form opens
    // with no entries.
    if (entries_.size() > static_cast<std::size_t>(EtrnMaxEntries))
        entries_.clear();
    // The protocol is reset to row 0 after the vector is replaced, since its rows come from the
    // hooks.
    protocol_->Reset(0);
    list_->setFocus();
}

void TETRNForm::ShowEntry(int row) {
    // Out-of-range rows, such as -1 with an empty list, clear all three fields.
    if (row < 0 || row >= static_cast<int>(entries_.size())) {
        host_->clear();
        params_->clear();
        atrn_->setChecked(false);
        return;
    }
    const TETRNEntry& e = entries_[static_cast<std::size_t>(row)];
    host_->setText(FromLatin1(e.Hostname()));
    params_->setText(FromLatin1(e.Parameters()));
    atrn_->setChecked(e.ATRN());
}

TETRNEntry TETRNForm::FromEdits() const {
    TETRNEntry e;
    // Text that ToLatin1 cannot convert becomes an empty value.
    e.SetHostname(ToLatin1(host_->text()).value_or(std::string()));
    e.SetParameters(ToLatin1(params_->text()).value_or(std::string()));
    e.SetATRN(atrn_->isChecked());
    return e;
}

int TETRNForm::Commit(bool adding, int row) {
    // Both hostname and parameters must be non-empty to add; the ATRN box alone never adds an
    // entry.
    if (adding) {
        // An empty field adds nothing; the last row is selected all the same.
        if (!host_->text().isEmpty() && !params_->text().isEmpty())
            entries_.push_back(FromEdits());
        // With three entries, a filled add gives four and returns 3. An empty field leaves three
        // and returns 2, and on an empty list it returns -1.
        return static_cast<int>(entries_.size()) - 1;
    }
    // An edit of a row outside the vector changes nothing and returns that row as given.
    if (row >= 0 && row < static_cast<int>(entries_.size()))
        entries_[static_cast<std::size_t>(row)] = FromEdits();
    return row;
}

void TETRNForm::AddClick() {
    protocol_->AddClick();
}

void TETRNForm::EditClick() {
    protocol_->EditClick();
}

void TETRNForm::DeleteClick() {
    protocol_->DeleteClick();
}

void TETRNForm::done(int result) {
    // The commit's result is ignored: the dialog closes on OK whatever CommitPending returns.
    if (result == QDialog::Accepted)
        (void)protocol_->CommitPending();
    QDialog::done(result);
}

} // namespace kestrova
