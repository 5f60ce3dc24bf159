/*
 * Shows the trash as a read-only table and acts on the selected row through the source the context
 * gives, reading the trash again after each restore or purge. RefreshClick is the only place that
 * fills items_ and the table, and it fills both in the same order, so a row number is an index
 * into items_; Selected relies on that. After each rebuild the item selected before is selected
 * again by its ID, and UpdateButtons enables Restore and Purge only while a row is selected.
 */
#include "console/trash/TTrashForm.h"

#include "console/services/ConsoleServices.h"
#include "support/Notifier.h"

#include <QDialogButtonBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLocale>
#include <QPushButton>
#include <QTableWidget>
#include <QVBoxLayout>

namespace kestrova {

namespace {

// Rounded to one decimal in units of 1024, e.g. 1536 bytes shows as 1.5 KB, with the decimal mark
// of the system locale.
QString SizeText(uint64_t bytes) {
    return QLocale::system().formattedDataSize(static_cast<qint64>(bytes), 1,
                                               QLocale::DataSizeTraditionalFormat);
}

// The exact count with the locale's digit grouping; it is the size cell's tooltip, behind the
// rounded text.
QString ExactSize(uint64_t bytes) {
    return QObject::tr("%1 bytes").arg(QLocale::system().toString(static_cast<qulonglong>(bytes)));
}

// Selectable but never editable; the tip defaults to the text, so a cut-off cell can still be read
// in full.
QTableWidgetItem* Cell(const QString& text, const QString& tip = {}) {
    auto* item = new QTableWidgetItem(text);
    item->setFlags(Qt::ItemIsSelectable | Qt::ItemIsEnabled);
    item->setToolTip(tip.isEmpty() ? text : tip);
    return item;
}

} // namespace

TTrashForm::TTrashForm(TrashFormContext context, QWidget* parent)
    : QDialog(parent), context_(std::move(context)) {
    setObjectName(QStringLiteral("TTrashForm"));
    setWindowTitle(tr("Trash"));
    setSizeGripEnabled(true);

    auto* intro = new QLabel(
        tr("Mailboxes and domain directories that deletes moved to the trash below the mail "
           "directory. Restore puts one back where it was once its account or domain exists "
           "again; Purge removes it for good."),
        this);
    intro->setWordWrap(true);

    list_ = new QTableWidget(0, ColumnCount, this);
    list_->setObjectName(QStringLiteral("TrashList"));
    list_->setHorizontalHeaderLabels(
        {tr("Was"), tr("Deleted on"), tr("Size"), tr("Files"), tr("Trash ID")});
    // Header items exist only after setHorizontalHeaderLabels, so the tips must be set after it.
    list_->horizontalHeaderItem(DayColumn)
        ->setToolTip(tr("The local date of the delete; the trash keeps an item for the days "
                        "the trash settings give, counted from this date"));
    list_->horizontalHeaderItem(SizeColumn)
        ->setToolTip(tr("The bytes of the files the item holds (1 KB = 1024 bytes)"));
    list_->setSelectionBehavior(QAbstractItemView::SelectRows);
    list_->setSelectionMode(QAbstractItemView::SingleSelection);
    list_->setEditTriggers(QAbstractItemView::NoEditTriggers);
    list_->setAlternatingRowColors(true);
    list_->setWordWrap(false);
    list_->verticalHeader()->setVisible(false);
    list_->horizontalHeader()->setSectionResizeMode(QHeaderView::ResizeToContents);
    list_->horizontalHeader()->setSectionResizeMode(ItemColumn, QHeaderView::Stretch);

    statusLabel_ = new QLabel(this);
    statusLabel_->setObjectName(QStringLiteral("StatusLabel"));
    statusLabel_->setWordWrap(true);

    auto* buttons = new QDialogButtonBox(this);
    restoreButton_ = buttons->addButton(tr("&Restore"), QDialogButtonBox::ActionRole);
    restoreButton_->setObjectName(QStringLiteral("RestoreButton"));
    restoreButton_->setToolTip(tr("Puts the selected item back where it was"));
    purgeButton_ = buttons->addButton(tr("&Purge..."), QDialogButtonBox::ActionRole);
    purgeButton_->setObjectName(QStringLiteral("PurgeButton"));
    purgeButton_->setToolTip(tr("Removes the selected item and its mail for good"));
    QPushButton* refresh = buttons->addButton(tr("Re&fresh"), QDialogButtonBox::ActionRole);
    refresh->setObjectName(QStringLiteral("RefreshButton"));
    QPushButton* close = buttons->addButton(QDialogButtonBox::Close);
    close->setObjectName(QStringLiteral("CloseButton"));

    auto* layout = new QVBoxLayout(this);
    layout->addWidget(intro);
    layout->addWidget(list_, 1);
    layout->addWidget(statusLabel_);
    layout->addWidget(buttons);
    resize(820, 460);

    connect(refresh, &QPushButton::clicked, this, &TTrashForm::RefreshClick);
    connect(restoreButton_, &QPushButton::clicked, this, &TTrashForm::RestoreClick);
    connect(purgeButton_, &QPushButton::clicked, this, &TTrashForm::PurgeClick);
    connect(close, &QPushButton::clicked, this, &QDialog::reject);
    connect(list_, &QTableWidget::itemSelectionChanged, this, &TTrashForm::UpdateButtons);

    // The constructor reads the trash once; later reads come from Refresh, Restore and Purge.
    RefreshClick();
}

void TTrashForm::RefreshClick() {
    const TrashListing* selected = Selected();
    // The ID is copied before the clear below, because Selected points into items_.
    const QString keep = selected ? QString::fromLatin1(selected->id) : QString();
    // Cleared before the read, so a failed read leaves an empty list with the reason in the status
    // line.
    list_->setRowCount(0);
    items_.clear();
    auto items = context_.source().List();
    if (!items) {
        statusLabel_->setText(
            tr("The trash could not be read: %1").arg(QString::fromLatin1(items.message())));
        UpdateButtons();
        return;
    }
    items_ = std::move(*items);
    uint64_t total = 0;
    // The row count is set first so every setItem below lands in an existing row.
    list_->setRowCount(static_cast<int>(items_.size()));
    for (std::size_t i = 0; i < items_.size(); ++i) {
        const TrashListing& item = items_[i];
        const int row = static_cast<int>(i);
        list_->setItem(row, ItemColumn, Cell(QString::fromLatin1(item.original)));
        list_->setItem(row, DayColumn, Cell(QString::fromLatin1(item.day)));
        list_->setItem(row, SizeColumn, Cell(SizeText(item.bytes), ExactSize(item.bytes)));
        // Aligned only after setItem, because item() returns the cell just placed.
        list_->item(row, SizeColumn)->setTextAlignment(Qt::AlignRight | Qt::AlignVCenter);
        list_->setItem(row, FilesColumn, Cell(QString::number(item.files)));
        list_->item(row, FilesColumn)->setTextAlignment(Qt::AlignRight | Qt::AlignVCenter);
        list_->setItem(row, IdColumn, Cell(QString::fromLatin1(item.id)));
        total += item.bytes;
    }
    if (items_.empty())
        statusLabel_->setText(tr("The trash is empty."));
    else
        statusLabel_->setText(tr("%n item(s), %1 in all.", nullptr, static_cast<int>(items_.size()))
                                  .arg(SizeText(total)));
    // When the kept ID is gone (restored or purged), nothing is selected, and UpdateButtons then
    // disables both buttons.
    if (!keep.isEmpty())
        (void)SelectItem(keep);
    UpdateButtons();
}

bool TTrashForm::SelectItem(const QString& id) {
    for (std::size_t i = 0; i < items_.size(); ++i)
        if (QString::fromLatin1(items_[i].id) == id) {
            list_->selectRow(static_cast<int>(i));
            return true;
        }
    return false;
}

QString TTrashForm::StatusText() const {
    return statusLabel_->text();
}

const TrashListing* TTrashForm::Selected() const {
    // With whole-row single selection, every selected cell lies in one row, so the first cell
    // gives that row.
    const QList<QTableWidgetItem*> chosen = list_->selectedItems();
    if (chosen.isEmpty())
        return nullptr;
    const int row = chosen.front()->row();
    // Guards against a row that items_ does not hold, such as while the table and vector are out
    // of step.
    if (row < 0 || static_cast<std::size_t>(row) >= items_.size())
        return nullptr;
    return &items_[static_cast<std::size_t>(row)];
}

void TTrashForm::UpdateButtons() {
    const bool chosen = Selected() != nullptr;
    restoreButton_->setEnabled(chosen);
    purgeButton_->setEnabled(chosen);
}

void TTrashForm::RestoreClick() {
    const TrashListing* item = Selected();
    if (!item)
        return;
    // Copied because item points into items_, which the RefreshClick calls below clear before the
    // message uses original.
    const std::string id = item->id;
    const std::string original = item->original;
    const Status restored = context_.source().Restore(id);
    // Refreshed even on failure, since the trash may still have changed underneath.
    if (!restored) {
        context_.services.Messages().Message(NoticeKind::Error, restored.message());
        RefreshClick();
        return;
    }
    // The installation is reloaded first so the console shows the restored account or domain
    // again.
    context_.services.ReloadInstallation();
    RefreshClick();
    context_.services.Messages().Message(NoticeKind::Information,
                                         original + " is back in the mail directory.");
}

void TTrashForm::PurgeClick() {
    const TrashListing* item = Selected();
    if (!item)
        return;
    const std::string id = item->id;
    // Built from the item before Ask; e.g. files 1 gives "in 1 file" and files 3 gives "in 3
    // files".
    const std::string question =
        "Purge " + item->original + " (deleted on " + item->day + ", " +
        SizeText(item->bytes).toStdString() + " in " + std::to_string(item->files) +
        (item->files == 1 ? " file" : " files") +
        ")? Its mail is removed for good and cannot be restored.";
    // No is the default answer, and any answer but Yes leaves the item alone.
    if (context_.services.Messages().Ask(NoticeKind::Warning, question, AnswerSet::YesNo,
                                         Answer::No) != Answer::Yes)
        return;
    const Status purged = context_.source().Purge(id);
    if (!purged)
        context_.services.Messages().Message(NoticeKind::Error, purged.message());
    // Refreshed whether or not the purge succeeded.
    RefreshClick();
}

} // namespace kestrova
