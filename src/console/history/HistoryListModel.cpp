/*
 * Holds the history entries read so far in one growing vector and serves them to a table view.
 * Reset empties it and reads the first page. The view then calls canFetchMore and fetchMore as it
 * reaches the end, and each call appends the next page using the cursor the previous page
 * returned. A failed page keeps its message in lastError_ and emits PageFailed.
 */
#include "console/history/HistoryListModel.h"

#include "store/history/JournalShow.h"

namespace kestrova {

// The reset brackets only the clearing, so views see an empty model first and the first page then
// arrives as inserted rows from LoadPage.
void HistoryListModel::Reset(std::function<HistorySource&()> source, JournalFilter filter) {
    beginResetModel();
    source_ = std::move(source);
    filter_ = std::move(filter);
    items_.clear();
    nextBefore_ = 0;
    started_ = false;
    lastError_.clear();
    endResetModel();
    LoadPage();
}

void HistoryListModel::LoadPage() {
    if (!source_)
        return;
    // The cursor is 0 for the first page after Reset. Later pages pass the cursor the previous
    // page returned, so the source continues where that page ended.
    const uint64_t before = nextBefore_;
    auto page = source_().List(filter_, before, PageSize);
    // Set before the result is checked, so once any page has been asked for, canFetchMore depends
    // on nextBefore_ alone.
    started_ = true;
    if (!page) {
        // No more pages until the next Reset: a failing page is not asked
        // for again at every scroll.
        nextBefore_ = 0;
        lastError_ = QString::fromLatin1(page.message());
        emit PageFailed(lastError_);
        return;
    }
    lastError_.clear();
    // A nextBefore of 0 from the source leaves no further page, and canFetchMore then answers
    // false.
    nextBefore_ = page.value().nextBefore;
    std::vector<HistoryItem>& items = page.value().items;
    if (items.empty())
        return;
    const int first = static_cast<int>(items_.size());
    // Rows are appended after those held: with 200 rows held and a page of 200, rows 200 to 399
    // are announced.
    beginInsertRows({}, first, first + static_cast<int>(items.size()) - 1);
    for (HistoryItem& item : items)
        items_.push_back(std::move(item));
    endInsertRows();
}

int HistoryListModel::rowCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : static_cast<int>(items_.size());
}

int HistoryListModel::columnCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : ColumnCount;
}

QVariant HistoryListModel::data(const QModelIndex& index, int role) const {
    // Only the display and tooltip roles carry text. Any other role, or a row beyond those held,
    // yields an empty QVariant.
    if (!index.isValid() || index.row() >= rowCount() ||
        (role != Qt::DisplayRole && role != Qt::ToolTipRole))
        return {};
    const HistoryItem& item = Item(index.row());
    switch (index.column()) {
    case IdColumn:
        return QString::number(item.id);
    case TimeColumn:
        return QString::fromLatin1(JournalTimeText(item.time));
    case WhoColumn:
        return QString::fromLatin1(item.who);
    case ProgramColumn:
        return QString::fromLatin1(item.program);
    case AddressColumn:
        return QString::fromLatin1(item.address);
    case ChangeColumn:
        return QString::fromLatin1(item.summary);
    case ObjectsColumn: {
        QStringList objects;
        for (const HistoryObjectLine& object : item.objects)
            objects << QString::fromLatin1(object.Label()) + QStringLiteral(" ") +
                           QString::fromLatin1(object.change);
        // An item may carry fewer object lines than objectCount. For example, 3 lines of 5 objects
        // end with "and 2 more".
        if (item.objectCount > item.objects.size())
            objects << tr("and %1 more").arg(item.objectCount - item.objects.size());
        // The cell is cut at the column's edge; its tip lists one object a
        // line, so a long change is read whole without widening the window.
        return objects.join(role == Qt::ToolTipRole ? QStringLiteral("\n") : QStringLiteral(", "));
    }
    default:
        return {};
    }
}

QVariant HistoryListModel::headerData(int section, Qt::Orientation orientation, int role) const {
    if (orientation != Qt::Horizontal || role != Qt::DisplayRole)
        return {};
    switch (section) {
    case IdColumn:
        return tr("ID");
    case TimeColumn:
        return tr("Time (UTC)");
    case WhoColumn:
        return tr("Who");
    case ProgramColumn:
        return tr("Program");
    case AddressColumn:
        return tr("Address");
    case ChangeColumn:
        return tr("Change");
    case ObjectsColumn:
        return tr("Objects");
    default:
        return {};
    }
}

bool HistoryListModel::canFetchMore(const QModelIndex& parent) const {
    return !parent.isValid() && started_ && nextBefore_ != 0;
}

void HistoryListModel::fetchMore(const QModelIndex& parent) {
    if (canFetchMore(parent))
        LoadPage();
}

} // namespace kestrova
