/*
 * Builds the History dialog: a filter row above a splitter holding the list and the change view,
 * then a status line and the Revert and Close buttons. RefreshClick resets the HistoryListModel
 * with the filter read from the controls. Inserted rows and failed pages update the status line,
 * and a new current row shows that change in full, read again from the source by its id. Filters
 * are loaded from and saved to the console's preferences. After a revert, the installation is
 * reloaded and the list read again.
 */
#include "console/history/THistoryForm.h"

#include "console/history/HistoryListModel.h"
#include "console/services/ConsoleServices.h"
#include "console/widgets/Latin1Fields.h"
#include "store/history/JournalShow.h"
#include "support/Notifier.h"

#include <QCheckBox>
#include <QDateTimeEdit>
#include <QDialogButtonBox>
#include <QFontDatabase>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QSplitter>
#include <QTableView>
#include <QVBoxLayout>

namespace kestrova {

namespace {

// Preference keys for the three filters. Since is stored as seconds since the epoch, or as an
// empty value when unticked.
const QString kSinceKey = QStringLiteral("HistorySince");
const QString kWhoKey = QStringLiteral("HistoryWho");
const QString kObjectKey = QStringLiteral("HistoryObject");

} // namespace

THistoryForm::THistoryForm(HistoryFormContext context, QWidget* parent)
    : QDialog(parent), context_(std::move(context)) {
    setObjectName(QStringLiteral("THistoryForm"));
    setWindowTitle(tr("History"));
    setSizeGripEnabled(true);

    auto* filters = new QHBoxLayout;
    sinceCheck_ = new QCheckBox(tr("&Since"), this);
    sinceCheck_->setObjectName(QStringLiteral("SinceCheck"));
    sinceEdit_ = new QDateTimeEdit(this);
    sinceEdit_->setObjectName(QStringLiteral("SinceEdit"));
    // Working in UTC makes toSecsSinceEpoch read the shown time as UTC, matching the list's "Time
    // (UTC)" column.
    sinceEdit_->setTimeSpec(Qt::UTC);
    sinceEdit_->setDisplayFormat(QStringLiteral("yyyy-MM-dd HH:mm"));
    sinceEdit_->setCalendarPopup(true);
    sinceEdit_->setToolTip(tr("Only changes at or after this time (UTC)"));
    whoEdit_ = new QLineEdit(this);
    whoEdit_->setObjectName(QStringLiteral("WhoEdit"));
    whoEdit_->setPlaceholderText(tr("anyone"));
    whoEdit_->setToolTip(tr("Only changes made by this administrator or user"));
    objectEdit_ = new QLineEdit(this);
    objectEdit_->setObjectName(QStringLiteral("ObjectEdit"));
    objectEdit_->setPlaceholderText(tr("any object, or e.g. account alice@*"));
    objectEdit_->setToolTip(tr("Only changes of objects whose kind and name, or name, match this "
                               "pattern (* and ? as in file names)"));
    auto* refresh = new QPushButton(tr("&Refresh"), this);
    refresh->setObjectName(QStringLiteral("RefreshButton"));
    filters->addWidget(sinceCheck_);
    filters->addWidget(sinceEdit_);
    auto* whoLabel = new QLabel(tr("&Who:"), this);
    whoLabel->setBuddy(whoEdit_);
    filters->addWidget(whoLabel);
    filters->addWidget(whoEdit_, 1);
    auto* objectLabel = new QLabel(tr("&Object:"), this);
    objectLabel->setBuddy(objectEdit_);
    filters->addWidget(objectLabel);
    filters->addWidget(objectEdit_, 2);
    filters->addWidget(refresh);

    model_ = new HistoryListModel(this);
    list_ = new QTableView(this);
    list_->setObjectName(QStringLiteral("HistoryList"));
    list_->setModel(model_);
    list_->setSelectionBehavior(QAbstractItemView::SelectRows);
    list_->setSelectionMode(QAbstractItemView::SingleSelection);
    list_->setEditTriggers(QAbstractItemView::NoEditTriggers);
    list_->setAlternatingRowColors(true);
    list_->setWordWrap(false);
    list_->verticalHeader()->setVisible(false);
    list_->setTextElideMode(Qt::ElideRight);
    // The short columns take what their texts need; Objects takes the rest
    // of the width, and what it cannot show is in its tip.
    list_->horizontalHeader()->setStretchLastSection(true);
    list_->horizontalHeader()->setSectionResizeMode(QHeaderView::ResizeToContents);
    list_->horizontalHeader()->setSectionResizeMode(HistoryListModel::ObjectsColumn,
                                                    QHeaderView::Stretch);

    changeView_ = new QPlainTextEdit(this);
    changeView_->setObjectName(QStringLiteral("ChangeView"));
    changeView_->setReadOnly(true);
    changeView_->setLineWrapMode(QPlainTextEdit::NoWrap);
    changeView_->setFont(QFontDatabase::systemFont(QFontDatabase::FixedFont));
    changeView_->setPlaceholderText(tr("Select a change to see what it changed."));

    auto* splitter = new QSplitter(Qt::Vertical, this);
    splitter->addWidget(list_);
    splitter->addWidget(changeView_);
    splitter->setStretchFactor(0, 3);
    splitter->setStretchFactor(1, 2);

    statusLabel_ = new QLabel(this);
    statusLabel_->setObjectName(QStringLiteral("StatusLabel"));
    statusLabel_->setWordWrap(true);

    auto* buttons = new QDialogButtonBox(this);
    revertButton_ = buttons->addButton(tr("Re&vert"), QDialogButtonBox::ActionRole);
    revertButton_->setObjectName(QStringLiteral("RevertButton"));
    revertButton_->setToolTip(tr("Puts back what the selected change changed, as a new change"));
    revertButton_->setEnabled(false);
    QPushButton* close = buttons->addButton(QDialogButtonBox::Close);
    close->setObjectName(QStringLiteral("CloseButton"));

    auto* layout = new QVBoxLayout(this);
    layout->addLayout(filters);
    layout->addWidget(splitter, 1);
    layout->addWidget(statusLabel_);
    layout->addWidget(buttons);
    resize(900, 560);

    connect(refresh, &QPushButton::clicked, this, &THistoryForm::RefreshClick);
    connect(whoEdit_, &QLineEdit::returnPressed, this, &THistoryForm::RefreshClick);
    connect(objectEdit_, &QLineEdit::returnPressed, this, &THistoryForm::RefreshClick);
    // The date editor is enabled only while Since is ticked.
    connect(sinceCheck_, &QCheckBox::toggled, sinceEdit_, &QWidget::setEnabled);
    connect(revertButton_, &QPushButton::clicked, this, &THistoryForm::RevertClick);
    connect(close, &QPushButton::clicked, this, &QDialog::reject);
    // The change view and the Revert button follow the current row, not the selection.
    // RefreshClick also calls ShowSelected itself after a reset.
    connect(list_->selectionModel(), &QItemSelectionModel::currentRowChanged, this,
            &THistoryForm::ShowSelected);
    // The status line follows every page appended by scrolling and every failed page, not only a
    // refresh.
    connect(model_, &QAbstractItemModel::rowsInserted, this, &THistoryForm::UpdateStatus);
    connect(model_, &HistoryListModel::PageFailed, this, &THistoryForm::UpdateStatus);

    // Filters are loaded before the first refresh, so the first list already uses the kept
    // filters.
    LoadFilters();
    RefreshClick();
}

void THistoryForm::LoadFilters() {
    ConsoleServices& services = context_.services;
    bool ok = false;
    // A missing or non-numeric preference leaves ok false. Since then starts unticked, at seven
    // days before the current UTC time.
    const qint64 since = services.ReadPreference(kSinceKey).toLongLong(&ok);
    sinceCheck_->setChecked(ok);
    sinceEdit_->setDateTime(ok ? QDateTime::fromSecsSinceEpoch(since, Qt::UTC)
                               : QDateTime::currentDateTimeUtc().addDays(-7));
    // Set here as well as through the toggled connection, because setChecked(false) on an unticked
    // box emits nothing.
    sinceEdit_->setEnabled(ok);
    whoEdit_->setText(services.ReadPreference(kWhoKey));
    objectEdit_->setText(services.ReadPreference(kObjectKey));
}

void THistoryForm::SaveFilters() {
    ConsoleServices& services = context_.services;
    // An unticked Since is saved as an empty value, which LoadFilters reads back as unticked.
    services.WritePreference(kSinceKey,
                             sinceCheck_->isChecked()
                                 ? QString::number(sinceEdit_->dateTime().toSecsSinceEpoch())
                                 : QString());
    services.WritePreference(kWhoKey, whoEdit_->text().trimmed());
    services.WritePreference(kObjectKey, objectEdit_->text().trimmed());
}

std::optional<JournalFilter> THistoryForm::Filter() {
    JournalFilter filter;
    if (sinceCheck_->isChecked())
        filter.since = sinceEdit_->dateTime().toSecsSinceEpoch();
    // The journal's names are Latin-1: a character it cannot hold is
    // refused, named, and its field marked.
    if (!CheckLatin1Fields({whoEdit_, objectEdit_}, &context_.services.Messages()))
        return std::nullopt;
    filter.who = Latin1Text(whoEdit_->text().trimmed());
    filter.objectPattern = Latin1Text(objectEdit_->text().trimmed());
    return filter;
}

void THistoryForm::RefreshClick() {
    // A refused filter returns before SaveFilters and Reset, so the list and the saved filters
    // stay as they were.
    const auto filter = Filter();
    if (!filter)
        return;
    SaveFilters();
    // The current entry's id is taken before Reset empties the model. A value of 0 means no row
    // was current.
    const uint64_t selected =
        list_->currentIndex().isValid() ? model_->Item(list_->currentIndex().row()).id : 0;
    // Reset loads only the first page, so the search below covers at most PageSize rows. An older
    // selected entry is not selected again.
    model_->Reset(context_.source, *filter);
    // The change that was selected stays selected when it is still listed.
    for (int row = 0; selected != 0 && row < model_->rowCount(); ++row)
        if (model_->Item(row).id == selected) {
            SelectRow(row);
            break;
        }
    // Called whether or not a row was selected again, so the change view and the Revert button
    // match the new current index.
    ShowSelected();
    UpdateStatus();
}

void THistoryForm::SelectRow(int row) {
    list_->setCurrentIndex(model_->index(row, 0));
}

QString THistoryForm::ChangeText() const {
    return changeView_->toPlainText();
}

QString THistoryForm::StatusText() const {
    return statusLabel_->text();
}

void THistoryForm::UpdateStatus() {
    // A page error takes precedence over the count, even when earlier pages are still listed.
    if (!model_->LastError().isEmpty()) {
        statusLabel_->setText(tr("The history could not be read: %1").arg(model_->LastError()));
        return;
    }
    const int rows = model_->rowCount();
    // canFetchMore tells whether the source gave a cursor for another page. For example, 200 rows
    // with a cursor read "scroll down for older ones", while 150 rows without one read "150
    // changes.".
    if (rows == 0)
        statusLabel_->setText(tr("No change matches the filters."));
    else if (model_->canFetchMore({}))
        statusLabel_->setText(tr("%1 changes shown; scroll down for older ones.").arg(rows));
    else
        statusLabel_->setText(tr("%1 changes.").arg(rows));
}

void THistoryForm::ShowSelected() {
    const QModelIndex current = list_->currentIndex();
    revertButton_->setEnabled(current.isValid());
    if (!current.isValid()) {
        changeView_->clear();
        return;
    }
    const uint64_t id = model_->Item(current.row()).id;
    // Read again from the source by id at every row change. There are three outcomes: a read
    // error, an entry the source no longer holds, or the entry itself.
    const auto shown = context_.source().Show(id);
    if (!shown) {
        changeView_->setPlainText(tr("Change %1 could not be read: %2")
                                      .arg(id)
                                      .arg(QString::fromLatin1(shown.message())));
        return;
    }
    // An empty optional inside a successful answer means the source no longer has that id.
    if (!shown->has_value()) {
        changeView_->setPlainText(
            tr("Change %1 is no longer in the history (it was dropped by the retention "
               "settings).")
                .arg(id));
        return;
    }
    const HistoryItem& item = **shown;
    QString text =
        tr("Change %1 at %2 UTC by %3")
            .arg(item.id)
            .arg(QString::fromLatin1(JournalTimeText(item.time)), QString::fromLatin1(item.who));
    if (!item.address.empty())
        text += tr(" from %1").arg(QString::fromLatin1(item.address));
    if (!item.program.empty())
        text += QStringLiteral(" (") + QString::fromLatin1(item.program) + QStringLiteral(")");
    text += QStringLiteral(": ") + QString::fromLatin1(item.summary) + QStringLiteral("\n");
    // Each object's lines follow a blank line. They are decoded as UTF-8, while the other journal
    // fields are read as Latin-1.
    for (const HistoryObjectLine& object : item.objects) {
        text += QStringLiteral("\n");
        for (const std::string& line : object.lines)
            text += QString::fromUtf8(line) + QStringLiteral("\n");
    }
    changeView_->setPlainText(text);
}

void THistoryForm::RevertClick() {
    const QModelIndex current = list_->currentIndex();
    if (!current.isValid())
        return;
    Notifier& notifier = context_.services.Messages();
    const uint64_t id = model_->Item(current.row()).id;
    const std::string number = std::to_string(id);
    if (notifier.Ask(NoticeKind::Question,
                     "Revert change " + number +
                         "? What it changed is put back as it was before, as a new change.",
                     AnswerSet::YesNo, Answer::No) != Answer::Yes)
        return;
    // The first call passes false. When the answer is not done, its later changes are shown, and
    // only a Yes repeats the call with true.
    auto answer = context_.source().Revert(id, false);
    if (answer && !answer->done) {
        if (notifier.Ask(NoticeKind::Warning,
                         LaterChangeText(id, answer->later) +
                             " Revert anyway? The later changes of these objects are lost.",
                         AnswerSet::YesNo, Answer::No) != Answer::Yes)
            return;
        answer = context_.source().Revert(id, true);
    }
    // A failure from either call is reported and the list is read again, so the window shows the
    // history as it stands after the attempt.
    if (!answer) {
        notifier.Message(NoticeKind::Error, answer.message());
        RefreshClick();
        return;
    }
    // An entryId of 0 means the revert needed no new entry. Otherwise it names the change that did
    // the revert.
    std::string text = answer->entryId == 0
                           ? "Change " + number + " is reverted; nothing needed to change."
                           : "Change " + number + " is reverted by change " +
                                 std::to_string(answer->entryId) + ".";
    for (const std::string& note : answer->notes)
        text += "\n" + note;
    // The installation is reloaded and the list refreshed before the message, so the information
    // appears over views that already show the reverted state.
    context_.services.ReloadInstallation();
    RefreshClick();
    notifier.Message(NoticeKind::Information, text);
}

} // namespace kestrova
