#pragma once
// TDiagnosticsForm: the "Server Diagnostics" window. The five tests write
// their lines into the log as they come, red for errors; the second tab
// shows the outside-in self-test that follows them. The tests run on a
// worker thread, so the window stays responsive; Cancel stops them at the
// next wait.

#include "monitor/diagnostics/SelfTest.h"
#include "monitor/diagnostics/ServerDiagnostics.h"
#include "support/Status.h"

#include <QDialog>
#include <atomic>
#include <functional>
#include <memory>
#include <thread>

class QPushButton;
class QTabWidget;
class QTextEdit;

namespace kestrova {

class TDiagnosticsForm : public QDialog {
    Q_OBJECT
public:
    explicit TDiagnosticsForm(QWidget* parent = nullptr);
    ~TDiagnosticsForm() override;

    // Sets what the next run tests; the run starts once the window is shown
    // (or at once with RunDiagnostics).
    void Prepare(monitor::DiagnosticsInput input, monitor::SelfTestInput selfTest);
    // Where a finished self-test's verdict is kept (the installation's file
    // the overview of many servers reads); a failure is shown in the log.
    void KeepVerdictWith(std::function<Status(const monitor::SelfTestReport&)> keep) {
        keepVerdict_ = std::move(keep);
    }
    // Clears both logs and starts the tests on the worker thread.
    void RunDiagnostics();
    bool Running() const { return running_; }
    // Tells the tests to stop; the lines so far stay.
    void Cancel();
    // Waits (processing events) until the run ended.
    void WaitFinished();

    const monitor::DiagnosticsReport& Report() const { return report_; }
    const monitor::SelfTestReport& SelfTestReport() const { return selfReport_; }

signals:
    void Finished();

protected:
    void showEvent(QShowEvent* event) override;
    void closeEvent(QCloseEvent* event) override;
    void reject() override;

private:
    void AddLine(const QString& text, bool error);
    void AddCheck(const monitor::SelfTestCheck& check);
    void RunEnded(const monitor::DiagnosticsReport& report, const monitor::SelfTestReport& self);
    void Join();

    QTabWidget* tabs_ = nullptr;
    QTextEdit* log_ = nullptr;
    QTextEdit* selfLog_ = nullptr;
    QPushButton* cancelButton_ = nullptr;
    QPushButton* closeButton_ = nullptr;
    QPushButton* runButton_ = nullptr;
    monitor::DiagnosticsInput input_;
    monitor::SelfTestInput selfTest_;
    bool prepared_ = false;
    bool startOnShow_ = false;
    bool running_ = false;
    int generation_ = 0; // of the current run: lines of an older one are dropped
    std::shared_ptr<std::atomic<bool>> cancel_;
    std::thread worker_;
    monitor::DiagnosticsReport report_;
    monitor::SelfTestReport selfReport_;
    std::function<Status(const monitor::SelfTestReport&)> keepVerdict_;
};

} // namespace kestrova
