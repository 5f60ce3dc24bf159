#pragma once
// "History Filter": which finished sessions the Session History list shows.
// The dialog only copies a filter into its controls and back; the test of a
// session is the monitor core's.

#include "monitor/stats/HistoryFilter.h"

#include <QDialog>

class QCheckBox;
class QLineEdit;

namespace kestrova {

class TConsolePreferences;

class TSessionFilterForm final : public QDialog {
    Q_OBJECT
public:
    explicit TSessionFilterForm(QWidget* parent = nullptr);

    void SetFilter(const monitor::HistoryFilter& filter);
    monitor::HistoryFilter Filter() const;
    // OK closes only when every text can be kept (the preferences hold Latin-1).
    void done(int result) override;

private:
    QCheckBox* success_;
    QCheckBox* warning_;
    QCheckBox* failure_;
    QCheckBox* smtp_;
    QCheckBox* pop3_;
    QCheckBox* imap_;
    QCheckBox* server_;
    QCheckBox* client_;
    QLineEdit* ip_;
    QLineEdit* value_;
    QLineEdit* length_;
    QLineEdit* amount_;
};

// The filter as the console preferences keep it, and back.
monitor::HistoryFilter FilterFromPreferences(const TConsolePreferences& preferences);
void FilterToPreferences(const monitor::HistoryFilter& filter, TConsolePreferences& preferences);

} // namespace kestrova
