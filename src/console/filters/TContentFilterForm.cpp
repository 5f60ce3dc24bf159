/*
 * Shows a store's content filter list and edits it through the item window, the export/import
 * chooser and a test bench. The window keeps the loaded records in records_ and rebuilds the list
 * from the store with Reload after every change. A store call that changes one entry gets the
 * record as it was loaded, so the store can compare it with what it holds. Any failure is shown
 * through Failed, which reloads so the window matches the store again. chooseFile defaults here to
 * the Qt file dialogs; every window is shown through runDialog.
 */
#include "console/filters/TContentFilterForm.h"

#include "console/filters/TContentExportImportForm.h"
#include "console/filters/TContentFilterItemForm.h"
#include "console/widgets/ConsoleText.h"
#include "console/widgets/Latin1Fields.h"
#include "policy/content/ContentFilterXml.h"
#include "policy/content/ContentTestBench.h"
#include "store/install/InstallationLock.h"
#include "support/FileSystem.h"
#include "support/Notifier.h"
#include "support/Strings.h"
#include "support/Xml.h"

#include <QApplication>
#include <QDialogButtonBox>
#include <QFileDialog>
#include <QFontDatabase>
#include <QFormLayout>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QVBoxLayout>

namespace kestrova {

using namespace kestrova::policy;

namespace {

// The hourglass while a list operation runs, also when it fails.
class BusyCursor {
public:
    // Override cursors stack in Qt; each instance pushes one and its destructor pops it on every
    // return path, including the returns through Failed.
    BusyCursor() { QApplication::setOverrideCursor(Qt::WaitCursor); }
    ~BusyCursor() { QApplication::restoreOverrideCursor(); }
    BusyCursor(const BusyCursor&) = delete;
    BusyCursor& operator=(const BusyCursor&) = delete;
};

} // namespace

TContentFilterForm::TContentFilterForm(ContentFilterStore& store, Notifier& notifier,
                                       QWidget* parent)
    : QDialog(parent), store_(store), notifier_(notifier) {
    setObjectName(QStringLiteral("ContentFilterForm"));
    setWindowTitle(tr("Content Filter"));
    list_ = new QListWidget(this);
    list_->setObjectName(QStringLiteral("FilterList"));
    auto* buttons = new QVBoxLayout;
    // Buttons are found later by object name through Button, and with autoDefault off none takes
    // Enter from the list.
    const auto button = [this, buttons](const char* name, const QString& text) {
        auto* b = new QPushButton(text, this);
        b->setObjectName(QLatin1String(name));
        b->setAutoDefault(false);
        buttons->addWidget(b);
        return b;
    };
    QPushButton* add = button("AddButton", tr("&Add..."));
    QPushButton* edit = button("EditButton", tr("&Edit..."));
    QPushButton* remove = button("DeleteButton", tr("&Delete"));
    QPushButton* up = button("UpButton", tr("Move &Up"));
    QPushButton* down = button("DownButton", tr("Move Do&wn"));
    buttons->addSpacing(8);
    QPushButton* exportButton = button("ExportButton", tr("&Export..."));
    QPushButton* importButton = button("ImportButton", tr("&Import..."));
    QPushButton* test = button("TestButton", tr("&Test..."));
    test->setToolTip(tr("Runs the active filters against a message file"));
    buttons->addStretch();
    QPushButton* close = button("CloseButton", tr("&Close"));
    auto* layout = new QHBoxLayout(this);
    layout->addWidget(list_, 1);
    layout->addLayout(buttons);
    resize(520, 380);

    // One item window is made here and reused for every add and edit; Open refills it each time.
    itemForm_ = new TContentFilterItemForm(store_, notifier_, this);
    chooseFile = [this](bool save, const QString& filter, const QString& name) {
        return save ? QFileDialog::getSaveFileName(this, QString(), name, filter)
                    : QFileDialog::getOpenFileName(this, QString(), name, filter);
    };

    // Holding Ctrl while clicking Add inserts the new filter before the selected one instead of
    // appending it.
    connect(add, &QPushButton::clicked, this,
            [this] { AddButtonClick(QGuiApplication::keyboardModifiers() & Qt::ControlModifier); });
    connect(edit, &QPushButton::clicked, this, &TContentFilterForm::EditButtonClick);
    // A double click edits only when Edit is enabled, that is when the list is not empty.
    connect(list_, &QListWidget::itemDoubleClicked, this, [this] {
        if (Button("EditButton")->isEnabled())
            EditButtonClick();
    });
    connect(remove, &QPushButton::clicked, this, &TContentFilterForm::DeleteButtonClick);
    connect(up, &QPushButton::clicked, this, [this] { MoveClick(-1); });
    connect(down, &QPushButton::clicked, this, [this] { MoveClick(1); });
    connect(exportButton, &QPushButton::clicked, this, &TContentFilterForm::ExportButtonClick);
    connect(importButton, &QPushButton::clicked, this, &TContentFilterForm::ImportButtonClick);
    connect(test, &QPushButton::clicked, this, &TContentFilterForm::TestButtonClick);
    connect(close, &QPushButton::clicked, this, &QDialog::accept);
    connect(list_, &QListWidget::currentRowChanged, this, &TContentFilterForm::UpdateButtons);
    // itemChanged also fires when items are created, which Reload mutes with loading_; otherwise
    // it fires for check box toggles.
    connect(list_, &QListWidget::itemChanged, this, &TContentFilterForm::ItemChanged);
    Reload(0);
}

QPushButton* TContentFilterForm::Button(const char* name) const {
    // Returns null for a name not set in the constructor; callers use only those names.
    return findChild<QPushButton*>(QLatin1String(name));
}

void TContentFilterForm::Reload(int position) {
    auto list = store_.LoadList();
    // A failed load leaves records_ and the list empty; its message comes last, after the window
    // shows the empty list.
    records_ = list ? std::move(*list) : std::vector<TContentFilterRecord>();
    // setCheckState on new items emits itemChanged; loading_ keeps ItemChanged from writing those
    // states back to the store.
    loading_ = true;
    list_->clear();
    for (const TContentFilterRecord& record : records_) {
        auto* item = new QListWidgetItem(FromLatin1(record.Title()), list_);
        item->setFlags(item->flags() | Qt::ItemIsUserCheckable);
        item->setCheckState(record.Active() ? Qt::Checked : Qt::Unchecked);
    }
    loading_ = false;
    if (!records_.empty())
        list_->setCurrentRow(std::clamp(position, 0, static_cast<int>(records_.size()) - 1));
    UpdateButtons();
    if (!list)
        notifier_.Message(NoticeKind::Error, list.message());
}

void TContentFilterForm::keyPressEvent(QKeyEvent* event) {
    // Delete acts only while the Delete button is enabled; every other key, Escape included, goes
    // to QDialog.
    if (event->key() == Qt::Key_Delete && Button("DeleteButton")->isEnabled()) {
        DeleteButtonClick();
        return;
    }
    QDialog::keyPressEvent(event);
}

void TContentFilterForm::UpdateButtons() {
    const bool any = !records_.empty();
    const int row = list_->currentRow();
    Button("EditButton")->setEnabled(any);
    Button("DeleteButton")->setEnabled(any);
    Button("ExportButton")->setEnabled(any);
    // With 3 rows, row 0 disables Move Up and row 2 disables Move Down. With no current row (-1),
    // both are disabled while Edit stays enabled.
    Button("UpButton")->setEnabled(any && row > 0);
    Button("DownButton")->setEnabled(any && row >= 0 && row + 1 < list_->count());
}

void TContentFilterForm::Failed(const Status& status) {
    notifier_.Message(NoticeKind::Error, status.message());
    // The reload replaces records_ and the list with what the store now holds, at the same row.
    Reload(list_->currentRow());
}

void TContentFilterForm::ItemChanged(QListWidgetItem* item) {
    if (loading_)
        return;
    const int row = list_->row(item);
    if (row < 0 || static_cast<std::size_t>(row) >= records_.size())
        return;
    // The record is copied before the change, so the store compares against the state as loaded.
    const TContentFilterRecord expected = records_[static_cast<std::size_t>(row)];
    const bool active = item->checkState() == Qt::Checked;
    if (const Status done = store_.SetActive(row, active, &expected); !done)
        return Failed(done);
    // On success only the local copy changes; there is no reload, so the selection stays.
    records_[static_cast<std::size_t>(row)].SetActive(active);
}

void TContentFilterForm::AddButtonClick(bool insert) {
    // The selection is read before the item window opens; that window is modal, so the list cannot
    // change meanwhile.
    const int selected = list_->currentRow();
    if (!itemForm_->Open(TContentFilterRecord::NewFilter()) ||
        runDialog(*itemForm_) != QDialog::Accepted)
        return;
    BusyCursor busy;
    const auto count = static_cast<int32_t>(records_.size());
    // Ctrl without a selection appends like a plain Add.
    const bool before = insert && selected >= 0;
    const Status done = before ? store_.Insert(selected, itemForm_->Record())
                               : store_.WriteEntry(count, itemForm_->Record());
    if (!done)
        return Failed(done);
    // Appending to 3 filters writes entry 3; Reload(3) clamps to row 2, and the next line selects
    // the last row all the same.
    Reload(before ? selected : count);
    if (!before)
        list_->setCurrentRow(list_->count() - 1);
}

void TContentFilterForm::EditButtonClick() {
    const int row = list_->currentRow();
    if (row < 0 || static_cast<std::size_t>(row) >= records_.size())
        return;
    const TContentFilterRecord loaded = records_[static_cast<std::size_t>(row)];
    if (!itemForm_->Open(loaded) || runDialog(*itemForm_) != QDialog::Accepted)
        return;
    BusyCursor busy;
    // The loaded record goes along so the store can refuse an entry that changed since the list
    // was read.
    if (const Status done = store_.WriteEntry(row, itemForm_->Record(), &loaded); !done)
        return Failed(done);
    Reload(row);
}

void TContentFilterForm::DeleteButtonClick() {
    const int row = list_->currentRow();
    if (row < 0 || static_cast<std::size_t>(row) >= records_.size())
        return;
    if (notifier_.Ask(NoticeKind::Question, "Are you sure to remove this item?", AnswerSet::YesNo,
                      safeConfirm ? Answer::No : Answer::Yes) != Answer::Yes)
        return;
    BusyCursor busy;
    const TContentFilterRecord loaded = records_[static_cast<std::size_t>(row)];
    if (const Status done = store_.Delete(row, &loaded); !done)
        return Failed(done);
    // Notes the store gathered while deleting are shown as warnings after the delete succeeds.
    for (const std::string& note : store_.Notes())
        notifier_.Message(NoticeKind::Warning, note);
    // The next filter moves into the deleted row; deleting the last one selects the new last row
    // through the clamp in Reload.
    Reload(row);
}

void TContentFilterForm::MoveClick(int direction) {
    const int row = list_->currentRow();
    if (row < 0 || static_cast<std::size_t>(row) >= records_.size())
        return;
    const TContentFilterRecord loaded = records_[static_cast<std::size_t>(row)];
    if (const Status done = store_.Move(row, direction, &loaded); !done)
        return Failed(done);
    // The selection follows the moved filter: moving row 2 up reloads at row 1.
    Reload(row + direction);
}

void TContentFilterForm::ExportButtonClick() {
    TContentExportImportForm selection(this);
    std::vector<std::pair<std::string, bool>> items;
    for (const TContentFilterRecord& record : records_)
        items.emplace_back(record.Title(), record.Active());
    selection.Fill(TContentExportImportForm::Mode::Export, items, false);
    QString file;
    // Cancelling the file dialog shows the chooser again; only cancelling the chooser ends the
    // export.
    while (file.isEmpty()) {
        if (runDialog(selection) != QDialog::Accepted)
            return;
        file = chooseFile(true, tr("XML files (*.xml)"), QLatin1String(DefaultExportFileName));
    }
    BusyCursor busy;
    std::vector<int32_t> positions;
    for (const int position : selection.Checked())
        positions.push_back(position);
    // The chosen entries are read from the store by position, not copied from records_.
    auto filters = CollectFilters(store_, positions);
    if (!filters)
        return Failed(filters.status());
    auto document = WriteFilterDocument(*filters);
    if (!document)
        return Failed(document.status());
    if (!WriteFileReplacing(file.toStdString(), *document))
        return Failed(Status::Failure("cannot write " + file.toStdString()));
    notifier_.Message(NoticeKind::Information, "Content Filter export successful.");
}

void TContentFilterForm::ImportButtonClick() {
    const QString file =
        chooseFile(false, tr("XML files (*.xml)"), QLatin1String(DefaultExportFileName));
    if (file.isEmpty())
        return;
    const auto bytes = ReadFileBytes(file.toStdString(), XmlMaxFileBytes);
    // An unreadable file or a document that yields no filters gives an empty chooser, and OK then
    // imports nothing.
    const std::vector<ExchangedFilter> filters =
        bytes ? ReadFilterDocument(*bytes) : std::vector<ExchangedFilter>();
    TContentExportImportForm selection(this);
    std::vector<std::pair<std::string, bool>> items;
    for (const ExchangedFilter& filter : filters)
        items.emplace_back(filter.record.Title(), filter.record.Active());
    // Items start checked as their Active flag says; the true here only ticks the Select All box.
    selection.Fill(TContentExportImportForm::Mode::Import, items, true);
    if (runDialog(selection) != QDialog::Accepted)
        return;
    std::vector<ExchangedFilter> chosen;
    for (const int position : selection.Checked())
        chosen.push_back(filters[static_cast<std::size_t>(position)]);
    const int selected = list_->currentRow();
    BusyCursor busy;
    if (const Status done = ImportFilters(store_, chosen); !done)
        return Failed(done);
    // With no selection (-1), the reload selects the first row.
    Reload(std::max(selected, 0));
    notifier_.Message(NoticeKind::Information, "Content Filter import successful.");
}

void TContentFilterForm::TestButtonClick() {
    const QString file = chooseFile(false, tr("Messages (*.eml *.msg *.txt);;All files (*)"), {});
    if (file.isEmpty())
        return;
    // Message files above 64 << 20 bytes (67,108,864, that is 64 MiB) are not read.
    const auto bytes = ReadFileBytes(file.toStdString(), 64u << 20);
    if (!bytes) {
        notifier_.Message(NoticeKind::Error, "cannot read " + file.toStdString());
        return;
    }
    const ContentTestMessage message = ContentTestMessage::Parse(*bytes);
    ContentTestBench bench(store_, testDirectory);
    // The first run uses an empty envelope, so the report is there when the window opens.
    auto outcome = bench.Run(message, {});
    if (!outcome)
        return Failed(outcome.status());
    QDialog result(this);
    result.setObjectName(QStringLiteral("ContentTestForm"));
    result.setWindowTitle(tr("Content Filter Test"));
    // Where the message came from and goes to, as the server would know it:
    // empty, the sender and recipients come from the headers, and the
    // remote address and host name conditions stay undecided.
    auto* envelope = new QFormLayout;
    const auto field = [&](const char* name, const QString& label, const QString& hint) {
        auto* edit = new QLineEdit(&result);
        edit->setObjectName(QString::fromLatin1(name));
        edit->setPlaceholderText(hint);
        auto* caption = new QLabel(label, &result);
        caption->setBuddy(edit);
        envelope->addRow(caption, edit);
        return edit;
    };
    QLineEdit* sender = field("SenderEdit", tr("&Sender:"), tr("from the From header"));
    QLineEdit* recipients =
        field("RecipientsEdit", tr("&Recipients:"), tr("from To and Cc; separate with \";\""));
    QLineEdit* remoteIp = field("RemoteIPEdit", tr("Remote &IP:"), tr("not given"));
    QLineEdit* remoteHost = field("RemoteHostEdit", tr("Remote &Host:"), tr("not given"));
    auto* run = new QPushButton(tr("&Test"), &result);
    run->setObjectName(QStringLiteral("RunTestButton"));
    auto* text = new QPlainTextEdit(&result);
    text->setObjectName(QStringLiteral("TestResultEdit"));
    text->setReadOnly(true);
    text->setLineWrapMode(QPlainTextEdit::WidgetWidth);
    text->setFont(QFontDatabase::systemFont(QFontDatabase::FixedFont));
    text->setPlainText(FromLatin1(BenchReport(*outcome)));
    // The lambda captures bench, message and text by reference; they live until runDialog below
    // returns, which outlives every click.
    connect(run, &QPushButton::clicked, &result, [&, sender, recipients, remoteIp, remoteHost] {
        if (!CheckLatin1Fields({sender, recipients, remoteIp, remoteHost}, &notifier_))
            return;
        ContentTestEnvelope given;
        given.sender = Trim(Latin1Text(sender->text()));
        for (const std::string& one : SplitList(Latin1Text(recipients->text()), ';'))
            if (!Trim(one).empty())
                given.recipients.push_back(Trim(one));
        given.remoteIp = Trim(Latin1Text(remoteIp->text()));
        given.remoteHost = Trim(Latin1Text(remoteHost->text()));
        auto again = bench.Run(message, given);
        if (!again)
            return Failed(again.status());
        text->setPlainText(FromLatin1(BenchReport(*again)));
    });
    // Close rejects the window; Test sits in the same button box as an action button that does not
    // close it.
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Close, &result);
    buttons->addButton(run, QDialogButtonBox::ActionRole);
    connect(buttons, &QDialogButtonBox::rejected, &result, &QDialog::reject);
    auto* layout = new QVBoxLayout(&result);
    layout->addLayout(envelope);
    layout->addWidget(text);
    layout->addWidget(buttons);
    result.resize(760, 560);
    runDialog(result);
}

} // namespace kestrova
