#pragma once
// "User Statistics": the per-account traffic of a date range exported as
// comma-separated text, to a file or into a read-only view. The export is the
// monitor core's (locally) or the Control service's (remotely).

#include "monitor/stats/MonitorSource.h"

#include <QDialog>
#include <functional>

class QLineEdit;

namespace kestrova {

struct StatFormContext {
    std::function<monitor::MonitorSource&()> source;
    // Asks for a file to save to; empty when cancelled.
    std::function<QString(const QString& caption)> saveFileName;
    // Shows a text read-only, with a caption.
    std::function<void(const QString& caption, const QString& text)> viewText;
    // Today as a date-time value; the system's when unset.
    std::function<double()> now;
};

class TStatForm final : public QDialog {
    Q_OBJECT
public:
    explicit TStatForm(StatFormContext context, QWidget* parent = nullptr);

    // The dates back to their defaults: the first of this month and today.
    void ResetDates();
    // Exports into the file (host path); false with the reason shown.
    bool SaveTo(const QString& hostFile);
    void ViewLogFile();
    QString LastError() const { return lastError_; }

private:
    StoreResult<std::string> Export();

    StatFormContext context_;
    QLineEdit* from_;
    QLineEdit* to_;
    QLineEdit* filter_;
    QString lastError_;
};

} // namespace kestrova
