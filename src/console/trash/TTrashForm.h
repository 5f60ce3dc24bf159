#pragma once
// "Trash": the mailboxes and domain directories that deletes moved to the
// trash below the mail directory, each with the day of its delete, where it
// was and what it holds; "Restore" puts the selected one back (its account
// or domain must be there again), "Purge" removes it for good after a
// question. The trash is the installation's own (locally) or the Control
// service's (remotely): the window reads it through a TrashSource and holds
// no rule of its own.

#include "store/trash/TrashSource.h"

#include <QDialog>
#include <functional>
#include <vector>

class QLabel;
class QPushButton;
class QTableWidget;

namespace kestrova {

class ConsoleServices;

// The console's services (messages; after a restore the console reloads what
// it shows) and the trash this window reads, which follows the console's mode.
struct TrashFormContext {
    ConsoleServices& services;
    std::function<TrashSource&()> source;
};

class TTrashForm final : public QDialog {
    Q_OBJECT
public:
    enum Column { ItemColumn, DayColumn, SizeColumn, FilesColumn, IdColumn, ColumnCount };

    explicit TTrashForm(TrashFormContext context, QWidget* parent = nullptr);

    void RefreshClick();
    // Puts the selected item back and says so, or says why not.
    void RestoreClick();
    // Asks, naming the item and its size, then removes it for good.
    void PurgeClick();

    QTableWidget& List() { return *list_; }
    const std::vector<TrashListing>& Items() const { return items_; }
    // Selects the row of the item with this ID; false when it is not listed.
    bool SelectItem(const QString& id);
    QString StatusText() const;

private:
    void UpdateButtons();
    const TrashListing* Selected() const;

    TrashFormContext context_;
    std::vector<TrashListing> items_;
    QTableWidget* list_;
    QLabel* statusLabel_;
    QPushButton* restoreButton_;
    QPushButton* purgeButton_;
};

} // namespace kestrova
