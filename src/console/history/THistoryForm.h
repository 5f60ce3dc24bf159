#pragma once
// "History": who changed what in the installation and when, newest first,
// with filters (since, who, object pattern) kept in the console's settings, a
// before/after view of the selected change, and "Revert", which puts back
// what the change changed as a new change. The history is the installation's
// own (locally) or the Control service's (remotely): the window reads it
// through a HistorySource and holds no rule of its own.

#include "store/history/HistorySource.h"

#include <QDialog>
#include <functional>

class QCheckBox;
class QDateTimeEdit;
class QLabel;
class QLineEdit;
class QPlainTextEdit;
class QPushButton;
class QTableView;

namespace kestrova {

class ConsoleServices;
class HistoryListModel;

// The console's services (messages; the console's settings values the
// filters are kept in; after a revert the console reloads what it shows) and
// the history this window reads, which follows the console's mode.
struct HistoryFormContext {
    ConsoleServices& services;
    std::function<HistorySource&()> source;
};

class THistoryForm final : public QDialog {
    Q_OBJECT
public:
    explicit THistoryForm(HistoryFormContext context, QWidget* parent = nullptr);

    // Reads the list again from the newest entry with the filters as they
    // are shown, and keeps the filters.
    void RefreshClick();
    // Asks, reverts the selected change, and when a later change of the same
    // object blocks it, shows why and offers to revert anyway.
    void RevertClick();

    // The filter the controls give; nothing (with the reason shown) when one
    // of them holds what the history cannot match.
    std::optional<JournalFilter> Filter();
    HistoryListModel& Model() { return *model_; }
    QTableView& List() { return *list_; }
    void SelectRow(int row);
    // The before/after view's text.
    QString ChangeText() const;
    // The line under the list: how many entries are shown, or why none are.
    QString StatusText() const;

private:
    void ShowSelected();
    void UpdateStatus();
    void LoadFilters();
    void SaveFilters();

    HistoryFormContext context_;
    QCheckBox* sinceCheck_;
    QDateTimeEdit* sinceEdit_;
    QLineEdit* whoEdit_;
    QLineEdit* objectEdit_;
    HistoryListModel* model_;
    QTableView* list_;
    QPlainTextEdit* changeView_;
    QLabel* statusLabel_;
    QPushButton* revertButton_;
};

} // namespace kestrova
