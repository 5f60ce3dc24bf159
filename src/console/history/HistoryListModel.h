#pragma once
// The History window's list: the entries of the change history newest first,
// fetched a page at a time as the view scrolls to its end, so a long history
// never loads in one go.

#include "store/history/HistorySource.h"

#include <QAbstractTableModel>
#include <functional>
#include <vector>

namespace kestrova {

class HistoryListModel final : public QAbstractTableModel {
    Q_OBJECT
public:
    enum Column {
        IdColumn,
        TimeColumn,
        WhoColumn,
        ProgramColumn,
        AddressColumn,
        ChangeColumn,
        ObjectsColumn,
        ColumnCount
    };
    static constexpr std::size_t PageSize = 200;

    explicit HistoryListModel(QObject* parent = nullptr) : QAbstractTableModel(parent) {}

    // Starts over with the first page of the entries that pass the filter.
    void Reset(std::function<HistorySource&()> source, JournalFilter filter);

    int rowCount(const QModelIndex& parent = {}) const override;
    int columnCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
    QVariant headerData(int section, Qt::Orientation orientation,
                        int role = Qt::DisplayRole) const override;
    bool canFetchMore(const QModelIndex& parent) const override;
    void fetchMore(const QModelIndex& parent) override;

    const HistoryItem& Item(int row) const { return items_.at(static_cast<std::size_t>(row)); }
    // Why the last page could not be read; empty when it was.
    const QString& LastError() const { return lastError_; }

signals:
    void PageFailed(const QString& message);

private:
    void LoadPage();

    std::function<HistorySource&()> source_;
    JournalFilter filter_;
    std::vector<HistoryItem> items_;
    uint64_t nextBefore_ = 0;
    bool started_ = false;
    QString lastError_;
};

} // namespace kestrova
