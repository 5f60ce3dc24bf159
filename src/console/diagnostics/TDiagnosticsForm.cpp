/*
 * Runs the server diagnostics and the deliverability self-test on a worker thread and streams
 * their output into two read-only rich-text tabs. Prepare stores the inputs and arms a start on
 * show. RunDiagnostics joins any earlier worker, bumps a generation counter and starts a thread
 * that posts each line, each check and finally both reports back to the GUI thread as queued calls
 * on the application object. A posted step runs only if the window still exists and its generation
 * still matches, so output from a replaced run is dropped. A shared atomic flag carries
 * cancellation from Cancel, closing and the destructor to the running tests.
 */
#include "console/diagnostics/TDiagnosticsForm.h"

#include "support/Strings.h"

#include <QApplication>
#include <QCloseEvent>
#include <QEventLoop>
#include <QHBoxLayout>
#include <QPointer>
#include <QPushButton>
#include <QTabWidget>
#include <QTextEdit>
#include <QTimer>
#include <QVBoxLayout>

namespace kestrova {

namespace {

// Converts a Latin-1 std::string to QString and escapes HTML, so text from a self-test check is
// shown literally instead of being read as markup.
QString Escaped(const std::string& latin1) {
    return QString::fromLatin1(latin1.data(), static_cast<qsizetype>(latin1.size()))
        .toHtmlEscaped();
}

} // namespace

TDiagnosticsForm::TDiagnosticsForm(QWidget* parent) : QDialog(parent) {
    setObjectName(QStringLiteral("TDiagnosticsForm"));
    setWindowTitle(tr("Server Diagnostics"));
    setModal(true);
    resize(720, 520);
    tabs_ = new QTabWidget(this);
    tabs_->setObjectName(QStringLiteral("DiagnosticsTabs"));
    log_ = new QTextEdit(tabs_);
    log_->setObjectName(QStringLiteral("RichEdit"));
    log_->setReadOnly(true);
    selfLog_ = new QTextEdit(tabs_);
    selfLog_->setObjectName(QStringLiteral("SelfTestEdit"));
    selfLog_->setReadOnly(true);
    tabs_->addTab(log_, tr("Diagnostics"));
    tabs_->addTab(selfLog_, tr("Deliverability Self-Test"));

    runButton_ = new QPushButton(tr("&Run Again"), this);
    runButton_->setObjectName(QStringLiteral("RunButton"));
    cancelButton_ = new QPushButton(tr("Cancel"), this);
    cancelButton_->setObjectName(QStringLiteral("CancelButton"));
    closeButton_ = new QPushButton(tr("&Close"), this);
    closeButton_->setObjectName(QStringLiteral("CloseButton"));
    auto* buttons = new QHBoxLayout;
    buttons->addWidget(runButton_);
    buttons->addStretch(1);
    buttons->addWidget(cancelButton_);
    buttons->addWidget(closeButton_);
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(tabs_, 1);
    layout->addLayout(buttons);
    connect(runButton_, &QPushButton::clicked, this, [this] { RunDiagnostics(); });
    connect(cancelButton_, &QPushButton::clicked, this, [this] { Cancel(); });
    connect(closeButton_, &QPushButton::clicked, this, [this] { reject(); });
    // Both buttons start disabled: Run needs Prepare first, and Cancel only means something during
    // a run.
    runButton_->setEnabled(false);
    cancelButton_->setEnabled(false);
}

TDiagnosticsForm::~TDiagnosticsForm() {
    // The flag is set before joining, so destruction waits only until the tests notice the stop
    // rather than for a full run.
    if (cancel_)
        cancel_->store(true);
    Join();
}

void TDiagnosticsForm::Prepare(monitor::DiagnosticsInput input, monitor::SelfTestInput selfTest) {
    input_ = std::move(input);
    selfTest_ = std::move(selfTest);
    prepared_ = true;
    startOnShow_ = true;
    // Run Again stays off while a run is in progress; RunEnded enables it again from prepared_.
    runButton_->setEnabled(!running_);
}

void TDiagnosticsForm::showEvent(QShowEvent* event) {
    QDialog::showEvent(event);
    if (startOnShow_) {
        startOnShow_ = false;
        // After the window is painted, as the administrator expects to see
        // it before the first line.
        QTimer::singleShot(0, this, [this] { RunDiagnostics(); });
    }
}

void TDiagnosticsForm::RunDiagnostics() {
    if (!prepared_)
        return;
    if (running_) {
        // Only a run that was told to stop (the window was closed during
        // it) gives way; its last lines are dropped.
        if (!cancel_ || !cancel_->load())
            return;
        Join();
    }
    // Reaps a finished worker that is still joinable, because assigning to a joinable std::thread
    // below would call std::terminate.
    Join();
    // Bumping the generation makes the queued steps of an older run fail their check. For example,
    // a cancelled run of generation 3 may still have lines queued; they arrive after generation_
    // became 4 and are ignored.
    const int generation = ++generation_;
    startOnShow_ = false;
    log_->clear();
    selfLog_->clear();
    report_ = {};
    selfReport_ = {};
    running_ = true;
    runButton_->setEnabled(false);
    cancelButton_->setEnabled(true);
    // Each run gets a fresh flag, and the worker holds its own shared_ptr copy, so the flag
    // outlives the replacement of cancel_ by the next run.
    cancel_ = std::make_shared<std::atomic<bool>>(false);
    // The QPointer becomes null when the form is destroyed, so queued steps that outlive the
    // window skip it instead of touching a deleted object.
    QPointer<TDiagnosticsForm> self(this);
    // The inputs are captured by value, so the thread never reads input_ or selfTest_, which
    // Prepare may replace during the run.
    worker_ = std::thread([self, generation, cancel = cancel_, input = input_,
                           selfTest = selfTest_] {
        const auto post = [&](auto step) {
            // The call is queued on qApp, so the lambda runs on the GUI thread; the check inside
            // then decides whether this form is still the target.
            QMetaObject::invokeMethod(
                qApp,
                [self, generation, step] {
                    if (self && self->generation_ == generation)
                        step(*self);
                },
                Qt::QueuedConnection);
        };
        const auto report = monitor::RunDiagnostics(
            input,
            [&](const monitor::DiagnosticsLine& line) {
                // The text is converted on the worker and captured by value, so the queued step
                // does not depend on the callback's line after the callback returns.
                const QString text =
                    QString::fromLatin1(line.text.data(), static_cast<qsizetype>(line.text.size()));
                const bool error = line.error;
                post([text, error](TDiagnosticsForm& form) { form.AddLine(text, error); });
            },
            cancel.get());
        monitor::SelfTestReport selfReport;
        // The self-test is skipped once a stop was requested during the diagnostics; selfReport
        // then stays default-constructed.
        if (!cancel->load())
            selfReport = monitor::RunSelfTest(
                selfTest,
                [&](const monitor::SelfTestCheck& check) {
                    post([check](TDiagnosticsForm& form) { form.AddCheck(check); });
                },
                cancel.get());
        // The self-test is marked cancelled whenever the flag was set, including when it was
        // skipped entirely. RunEnded therefore shows "Cancelled." and keeps no verdict from a
        // partial run.
        selfReport.cancelled = selfReport.cancelled || cancel->load();
        // This is posted last, after every line and check of the run.
        post([report, selfReport](TDiagnosticsForm& form) { form.RunEnded(report, selfReport); });
    });
}

void TDiagnosticsForm::AddLine(const QString& text, bool error) {
    QString html = text.toHtmlEscaped();
    // Only the CRLF pair becomes a line break; a bare newline is left as it is.
    html.replace(QStringLiteral("\r\n"), QStringLiteral("<br>"));
    // An empty line is replaced by a non-breaking space, so the span has content and the blank row
    // stays visible.
    if (html.isEmpty())
        html = QStringLiteral("&nbsp;");
    // Always marked up, so the log never reads a line as plain text.
    log_->append(
        (error ? QStringLiteral("<span style=\"color:#d00000\">") : QStringLiteral("<span>")) +
        html + QStringLiteral("</span>"));
}

void TDiagnosticsForm::AddCheck(const monitor::SelfTestCheck& check) {
    static const char* const colours[] = {"#107010", "#b06000", "#d00000"};
    static const char* const tags[] = {"PASS", "WARN", "FAIL"};
    // The verdict's integer value indexes both tables: 0 gives PASS, 1 gives WARN and 2 gives
    // FAIL, each with the colour at the same position.
    const int v = static_cast<int>(check.verdict);
    selfLog_->append(QStringLiteral("<b style=\"color:%1\">[%2]</b> <b>%3 %4</b>: found %5; "
                                    "expected %6; <i>%7.</i>")
                         .arg(QString::fromLatin1(colours[v]), QString::fromLatin1(tags[v]),
                              Escaped(check.name).toUpper(), Escaped(check.subject),
                              Escaped(check.found), Escaped(check.expected), Escaped(check.why)));
}

void TDiagnosticsForm::RunEnded(const monitor::DiagnosticsReport& report,
                                const monitor::SelfTestReport& self) {
    // The worker posts this call as its last step, so the join only waits for the thread to
    // return.
    Join();
    report_ = report;
    selfReport_ = self;
    running_ = false;
    // A cancelled run's verdict is never handed to keepVerdict_. Only a completed self-test is
    // kept, and a failure of the keeper is appended to the log in red.
    if (report.cancelled || self.cancelled)
        AddLine(tr("Cancelled."), false);
    else if (keepVerdict_)
        if (const Status kept = keepVerdict_(self); !kept)
            AddLine(tr("The self-test's verdict was not kept: %1")
                        .arg(QString::fromStdString(Latin1ToUtf8(kept.message()))),
                    true);
    runButton_->setEnabled(prepared_);
    cancelButton_->setEnabled(false);
    // Finished is the signal that WaitFinished's nested event loop waits for.
    emit Finished();
}

void TDiagnosticsForm::Cancel() {
    if (cancel_)
        cancel_->store(true);
}

void TDiagnosticsForm::WaitFinished() {
    // Returns at once when idle. Otherwise it spins a local event loop, so the queued steps
    // including RunEnded are processed until Finished quits it.
    if (!running_)
        return;
    QEventLoop loop;
    connect(this, &TDiagnosticsForm::Finished, &loop, &QEventLoop::quit);
    loop.exec();
}

void TDiagnosticsForm::Join() {
    if (worker_.joinable())
        worker_.join();
}

void TDiagnosticsForm::closeEvent(QCloseEvent* event) {
    // Closing only requests a stop and does not wait; the worker is joined by the next run or by
    // the destructor.
    Cancel();
    QDialog::closeEvent(event);
}

void TDiagnosticsForm::reject() {
    // Closing stops the run; its last lines arrive while the window is gone.
    Cancel();
    QDialog::reject();
}

} // namespace kestrova
