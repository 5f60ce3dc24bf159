/*
 * The Servers window lists one health row per server in the list file. The rows are refreshed on a
 * timer or on demand by probing in a background thread. Refresh reads the list and passwords on
 * the window's thread. It then hands the probe to worker_, which posts the reports back to Show
 * through the application's event queue, and refreshing_ blocks a second look in the meantime.
 * alive_ is shared with the worker, so reports that arrive after the window is destroyed are
 * dropped. Preview builds rollout_ from the typed command, and Apply carries it out and refreshes.
 * Compare opens a side-by-side window for exactly two selected rows.
 */
#include "console/fleet/TServersForm.h"

#include "console/fleet/RolloutView.h"
#include "console/fleet/TServersCompareForm.h"
#include "fleet/ChangeKinds.h"

#include "monitor/services/ServiceCounters.h"
#include "support/Strings.h"

#include <QApplication>
#include <QDateTime>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPointer>
#include <QProcess>
#include <QPushButton>
#include <QTableWidget>
#include <QTimer>
#include <QVBoxLayout>
#include <algorithm>
#include <ctime>

namespace kestrova {

namespace {

enum Column {
    NameColumn,
    AddressColumn,
    StateColumn,
    ServicesColumn,
    MessagesColumn,
    QueueColumn,
    LoginsColumn,
    DiskColumn,
    CertificateColumn,
    SelfTestColumn,
    ChangeColumn,
    ColumnCount
};

QString Text(const std::string& utf8) {
    return QString::fromStdString(utf8);
}

// Formats a Unix time in seconds as local time, to the minute.
QString When(int64_t seconds) {
    return QDateTime::fromSecsSinceEpoch(seconds).toString(QStringLiteral("yyyy-MM-dd hh:mm"));
}

// A cell that sorts by `key` rather than by its text.
class Cell : public QTableWidgetItem {
public:
    // key is what the column sorts by. Two Cells compare by key alone, and a comparison with any
    // other item falls back to the text.
    Cell(const QString& text, double key) : QTableWidgetItem(text), key_(key) {}
    bool operator<(const QTableWidgetItem& other) const override {
        if (const auto* cell = dynamic_cast<const Cell*>(&other))
            return key_ < cell->key_;
        return QTableWidgetItem::operator<(other);
    }

private:
    double key_;
};

// Why a server was left out of a look: nobody could be asked for its password.
constexpr const char* kNoPassword = "not looked at: no password given yet";

// Green for "ok", amber for "degraded", and red for every other state string.
QColor StateColour(const std::string& state) {
    if (state == "ok")
        return QColor(0xd7, 0xf0, 0xd2);
    if (state == "degraded")
        return QColor(0xff, 0xec, 0xb3);
    return QColor(0xf8, 0xc8, 0xc4);
}

} // namespace

// alive_ starts true, and only the destructor sets it to false.
TServersForm::TServersForm(Options options, QWidget* parent, Qt::WindowFlags flags)
    : QWidget(parent, flags), options_(std::move(options)),
      alive_(std::make_shared<std::atomic<bool>>(true)) {
    setObjectName(QStringLiteral("ServersForm"));
    setWindowTitle(tr("Servers"));
    auto* layout = new QVBoxLayout(this);
    auto* top = new QHBoxLayout;
    status_ = new QLabel(this);
    status_->setObjectName(QStringLiteral("ServersStatus"));
    refresh_ = new QPushButton(tr("&Refresh"), this);
    refresh_->setObjectName(QStringLiteral("RefreshButton"));
    top->addWidget(status_, 1);
    top->addWidget(refresh_);
    layout->addLayout(top);

    grid_ = new QTableWidget(0, ColumnCount, this);
    grid_->setObjectName(QStringLiteral("ServersGrid"));
    grid_->setHorizontalHeaderLabels({tr("Server"), tr("Address"), tr("State"), tr("Services"),
                                      tr("Messages since last look"), tr("Queue"),
                                      tr("Failed log-ins"), tr("Free disk"), tr("Certificate"),
                                      tr("Self-test"), tr("Last change")});
    grid_->setSelectionBehavior(QAbstractItemView::SelectRows);
    grid_->setEditTriggers(QAbstractItemView::NoEditTriggers);
    grid_->setSortingEnabled(true);
    grid_->verticalHeader()->hide();
    grid_->horizontalHeader()->setStretchLastSection(true);
    layout->addWidget(grid_, 3);

    auto* change = new QHBoxLayout;
    auto* changeLabel = new QLabel(tr("Change to carry to the chosen servers:"), this);
    change->addWidget(changeLabel);
    assignment_ = new QLineEdit(this);
    assignment_->setObjectName(QStringLiteral("AssignmentEdit"));
    changeLabel->setBuddy(assignment_);
    assignment_->setAccessibleName(tr("Change to carry to the chosen servers"));
    assignment_->setPlaceholderText(
        QStringLiteral("SMTPPortEdit=25 | list add relay.dat 10.0.0.1 | account set "
                       "ann@example.com \"NameComment=Ann Lee\" | domain add example.net"));
    assignment_->setToolTip(
        tr("settings set FIELD=VALUE... (or just FIELD=VALUE...)\n"
           "list add|remove FILE LINE\n"
           "filter import FILE.xml\n"
           "account add DOMAIN KIND Alias=... [FIELD=VALUE...]\n"
           "account set ADDRESS FIELD=VALUE...\n"
           "account delete ADDRESS\n"
           "domain add NAME [FIELD=VALUE...]\n"
           "Words with spaces go in double quotes."));
    preview_ = new QPushButton(tr("&Preview"), this);
    preview_->setObjectName(QStringLiteral("PreviewButton"));
    // Not Alt+A: that letter opens the Accounts menu of the main window.
    apply_ = new QPushButton(tr("Appl&y"), this);
    apply_->setObjectName(QStringLiteral("ApplyButton"));
    apply_->setEnabled(false);
    change->addWidget(assignment_, 1);
    change->addWidget(preview_);
    change->addWidget(apply_);
    compare_ = new QPushButton(tr("&Side by side"), this);
    compare_->setObjectName(QStringLiteral("CompareButton"));
    compare_->setToolTip(tr("Two chosen servers' configurations side by side"));
    change->addWidget(compare_);
    layout->addLayout(change);
    result_ = new QPlainTextEdit(this);
    result_->setObjectName(QStringLiteral("ChangeResult"));
    result_->setReadOnly(true);
    result_->setAccessibleName(tr("What the change would do or did"));
    layout->addWidget(result_, 1);

    connect(refresh_, &QPushButton::clicked, this, &TServersForm::Refresh);
    connect(preview_, &QPushButton::clicked, this, &TServersForm::Preview);
    connect(apply_, &QPushButton::clicked, this, &TServersForm::Apply);
    connect(compare_, &QPushButton::clicked, this, [this] { Compare(); });
    // Editing the command makes the last preview stale, so Apply waits for a new one.
    connect(assignment_, &QLineEdit::textChanged, this, [this] { apply_->setEnabled(false); });
    timer_ = new QTimer(this);
    connect(timer_, &QTimer::timeout, this, &TServersForm::Refresh);
    // Comes after timer_ is created, because SetRefreshSeconds uses it.
    SetRefreshSeconds(options_.refreshSeconds);
    // When the form is embedded as a child, its parent's layout sizes it instead.
    if (isWindow())
        resize(1100, 480);
}

// Zero or a negative number turns automatic refresh off. For example, 30 restarts the timer at
// 30000 ms.
void TServersForm::SetRefreshSeconds(int seconds) {
    options_.refreshSeconds = seconds;
    timer_->stop();
    if (seconds > 0)
        timer_->start(seconds * 1000);
}

// alive_ is cleared before the join, so a worker that finishes now skips posting, and a call
// already queued finds the flag false. The join waits for a probe still running.
TServersForm::~TServersForm() {
    alive_->store(false);
    if (worker_.joinable())
        worker_.join();
}

// Refresh is ignored while a look is running; only Show clears refreshing_.
void TServersForm::Refresh() {
    if (refreshing_)
        return;
    std::vector<fleet::ServerEntry> entries;
    const fleet::ServerList list(options_.listPath);
    // A list that fails to load leaves the grid, refreshing_ and the worker as they were.
    if (const Status loaded = list.Load(entries); !loaded) {
        status_->setText(Text(loaded.message()));
        return;
    }
    // The previous worker must be joined before worker_ is reassigned, because assigning to a
    // joinable std::thread terminates the program.
    if (worker_.joinable())
        worker_.join();
    refreshing_ = true;
    refresh_->setEnabled(false);
    status_->setText(tr("Looking at %n server(s)...", nullptr, static_cast<int>(entries.size())));
    fleet::ProbeOptions probe;
    probe.programDir = options_.programDir;
    probe.timeoutMs = options_.deadlineMs;
    // Passwords are asked for here, on the window's thread, before the look.
    // A server without one is left out of the look: a log-in without its
    // password would only fail, and count as a failed log-in there.
    std::map<std::string, std::string> passwords;
    std::vector<fleet::ServerEntry> probed;
    std::vector<bool> leftOut;
    for (const fleet::ServerEntry& entry : entries) {
        // With no password callback, every server is probed with an empty password. A callback
        // that returns nullopt leaves that server out.
        std::optional<std::string> password =
            options_.password ? options_.password(entry) : std::optional<std::string>("");
        leftOut.push_back(!password.has_value());
        if (password) {
            passwords[entry.name] = std::move(*password);
            probed.push_back(entry);
        }
    }
    // The map is copied into the callback, so the worker never reads the window's state to get
    // passwords.
    probe.password = [passwords](const fleet::ServerEntry& entry) {
        const auto it = passwords.find(entry.name);
        return it == passwords.end() ? std::string() : it->second;
    };
    // The last-look record is kept in a file whose name is the list path followed by ".seen".
    const std::string seen = list.Path() + ".seen";
    // A look nobody sees (the section hidden behind another) shows what
    // came since the administrator's last look but does not move it.
    const bool seenByAdministrator = isVisible();
    QPointer<TServersForm> self(this);
    auto alive = alive_;
    // Everything is captured by value, and the window only as a QPointer plus the shared flag.
    // This matters because the thread runs on after Refresh returns.
    worker_ = std::thread([entries, probed, leftOut, probe, seen, seenByAdministrator, self, alive] {
        std::vector<fleet::HealthReport> looked = fleet::ProbeServers(probed, probe);
        (void)fleet::LastLook(seen).Apply(looked, seenByAdministrator);
        // Back in the list's order, the servers left out in their places.
        std::vector<fleet::HealthReport> reports;
        std::size_t next = 0;
        // probed holds the entries in list order without the left-out ones, and their reports are
        // consumed in that same order. For example, with A, B and C where B is left out, A and C
        // are probed, and reports become A's, a placeholder for B, then C's. If looked comes back
        // short, the missing reports also become placeholders.
        for (std::size_t i = 0; i < entries.size(); ++i) {
            if (!leftOut[i] && next < looked.size()) {
                reports.push_back(std::move(looked[next++]));
                continue;
            }
            fleet::HealthReport report;
            report.entry = entries[i];
            // Show recognises a left-out server by exactly this pair: LogInRefused together with
            // kNoPassword.
            report.reach = fleet::Reach::LogInRefused;
            report.why = kNoPassword;
            reports.push_back(std::move(report));
        }
        if (!alive->load())
            return;
        // The call is posted to qApp, so nothing of the window is touched on the worker. The
        // lambda runs on the main thread and checks both the flag and the QPointer again before
        // calling Show.
        QMetaObject::invokeMethod(
            qApp,
            [self, alive, reports = std::move(reports)]() mutable {
                if (alive->load() && self)
                    self->Show(std::move(reports));
            },
            Qt::QueuedConnection);
    });
}

// Refreshes when no look has finished yet, when the last look left a server out for want of a
// password, or when that look is older than seconds. For example, with seconds at 60, a look that
// is 61000 ms old triggers one.
void TServersForm::RefreshIfStale(int seconds) {
    if (refreshing_)
        return;
    if (!looked_ || leftOut_ || lastLook_.elapsed() > static_cast<qint64>(seconds) * 1000)
        Refresh();
}

// Runs on the window's thread. It ends the look that Refresh started and replaces reports_, which
// ChosenServers and Compare read.
void TServersForm::Show(std::vector<fleet::HealthReport> reports) {
    refreshing_ = false;
    refresh_->setEnabled(true);
    reports_ = std::move(reports);
    looked_ = true;
    lastLook_.start();
    leftOut_ = std::any_of(reports_.begin(), reports_.end(), [](const fleet::HealthReport& r) {
        return r.reach == fleet::Reach::LogInRefused && r.why == kNoPassword;
    });
    const int64_t now = std::time(nullptr);
    const double dateNow = monitor::DateTimeNow();
    // Sorting stays off while rows are filled, because with it on, setItem can move a row mid-fill
    // and later cells would land in the wrong row.
    grid_->setSortingEnabled(false);
    grid_->setRowCount(static_cast<int>(reports_.size()));
    int ok = 0;
    for (int row = 0; row < static_cast<int>(reports_.size()); ++row) {
        const fleet::HealthReport& report = reports_[static_cast<std::size_t>(row)];
        const std::string state = report.State(now);
        ok += state == "ok" ? 1 : 0;
        const bool reached = report.reach == fleet::Reach::Reached;
        QString services;
        static const char* const kNames[] = {"SMTP", "POP3", "Control", "IM"};
        // Builds text such as "SMTP <running time>, POP3 stopped", one entry per service.
        for (int s = 0; s < fleet::kServiceCount; ++s) {
            const auto i = static_cast<std::size_t>(s);
            if (!services.isEmpty())
                services += QStringLiteral(", ");
            services +=
                QString::fromLatin1(kNames[s]) + QLatin1Char(' ') +
                (report.running[i] ? Text(monitor::RunningTimeText(report.started[i], dateNow))
                                   : tr("stopped"));
        }
        // Uses the counts since the last look when the report has them, and the plain message
        // counts otherwise.
        const fleet::MessageCounts since =
            report.sinceLastLook ? *report.sinceLastLook : report.messages;
        const auto number = [](const auto& value) {
            return value ? QString::number(*value) : QStringLiteral("-");
        };
        // An unreached server keeps only its name, address, state with reason, disk, certificate
        // and last change. A left-out server's state cell shows only the reason.
        const QString cells[ColumnCount] = {
            Text(report.entry.name),
            Text(report.entry.Address()),
            report.why == kNoPassword
                ? Text(report.why)
                : Text(state) + (reached ? QString() : QStringLiteral(": ") + Text(report.why)),
            reached ? services : QString(),
            reached ? tr("%1 sent, %2 received, %3 failed")
                          .arg(since.sent)
                          .arg(since.received)
                          .arg(since.failed)
                    : QString(),
            reached ? number(report.queueMessages) : QString(),
            reached ? number(report.loginFailures) : QString(),
            report.diskFree
                ? QString::number(static_cast<double>(*report.diskFree) / (1024.0 * 1024 * 1024),
                                  'f', 1) +
                      QStringLiteral(" GB")
                : QString(),
            report.certificateExpiry ? tr("expires %1").arg(When(*report.certificateExpiry))
                                     : QString(),
            !reached          ? QString()
            : report.selfTest ? tr("%1 on %2")
                                    .arg(Text(monitor::SelfTestVerdictSummary(*report.selfTest)),
                                         When(report.selfTest->time))
            : report.selfTestRead ? tr("never run")
                                  : tr("unknown"),
            report.lastChangeTime
                ? tr("%1 by %2").arg(When(*report.lastChangeTime), Text(report.lastChangeBy))
                : QString(),
        };
        // Name, address and services use plain items that sort by text, so their keys here go
        // unused. The state key sorts by reach, with ok ahead of not ok: reach r gives 2r, or 2r+1
        // when not ok. A missing queue or disk gets -1, so it sorts below zero.
        const double keys[ColumnCount] = {
            static_cast<double>(row),
            static_cast<double>(row),
            static_cast<double>(report.reach) * 2 + (state == "ok" ? 0 : 1),
            0,
            static_cast<double>(since.failed),
            static_cast<double>(report.queueMessages.value_or(-1)),
            static_cast<double>(report.loginFailures.value_or(0)),
            static_cast<double>(report.diskFree.value_or(-1)),
            static_cast<double>(report.certificateExpiry.value_or(0)),
            report.selfTest ? static_cast<double>(report.selfTest->verdict) : -1.0,
            static_cast<double>(report.lastChangeTime.value_or(0)),
        };
        for (int column = 0; column < ColumnCount; ++column) {
            QTableWidgetItem* item =
                column == NameColumn || column == AddressColumn || column == ServicesColumn
                    ? new QTableWidgetItem(cells[column])
                    : new Cell(cells[column], keys[column]);
            // Every cell gets its row's state colour, with black text. UserRole carries the server
            // name, so a selected row can be traced to its entry however the grid is sorted.
            item->setBackground(StateColour(state));
            item->setForeground(QColor(Qt::black));
            item->setData(Qt::UserRole, Text(report.entry.name));
            grid_->setItem(row, column, item);
        }
    }
    grid_->setSortingEnabled(true);
    grid_->resizeColumnsToContents();
    status_->setText(tr("%1 of %2 servers ok; looked at %3")
                         .arg(ok)
                         .arg(reports_.size())
                         .arg(QDateTime::currentDateTime().toString(QStringLiteral("hh:mm:ss"))));
    emit Refreshed();
}

// With no row selected it returns every server. Otherwise it returns the selected ones, in the
// order of reports_ rather than the order on screen.
std::vector<fleet::ServerEntry> TServersForm::ChosenServers() const {
    std::vector<fleet::ServerEntry> chosen;
    QSet<QString> names;
    for (const QModelIndex& index : grid_->selectionModel()->selectedRows())
        names.insert(index.data(Qt::UserRole).toString());
    for (const fleet::HealthReport& report : reports_)
        if (names.isEmpty() || names.contains(Text(report.entry.name)))
            chosen.push_back(report.entry);
    return chosen;
}

// Returns an empty string when there is no callback or when the callback returns nullopt.
std::string TServersForm::PasswordOf(const fleet::ServerEntry& entry) const {
    if (!options_.password)
        return {};
    return options_.password(entry).value_or(std::string());
}

// splitCommand splits on spaces and treats a double-quoted run as one word, so a quoted
// "NameComment=Ann Lee" stays whole.
void TServersForm::Preview() {
    apply_->setEnabled(false);
    std::vector<std::string> words;
    for (const QString& word : QProcess::splitCommand(assignment_->text()))
        words.push_back(word.toStdString());
    fleet::ChangeMaker make;
    // A parse failure shows its message and keeps the old rollout_, with Apply off.
    if (const Status parsed = fleet::ParseChange(words, make); !parsed) {
        result_->setPlainText(Text(parsed.message()));
        return;
    }
    const std::vector<fleet::ServerEntry> chosen = ChosenServers();
    // Passwords are gathered on the window's thread, and the worker reads only this map.
    std::map<std::string, std::string> passwords;
    for (const fleet::ServerEntry& entry : chosen)
        passwords[entry.name] = PasswordOf(entry);
    rollout_ =
        std::make_unique<fleet::Rollout>(std::move(make), options_.programDir, options_.deadlineMs);
    RunAside(*this, [this, &chosen, &passwords] {
        rollout_->Preview(chosen, [&passwords](const fleet::ServerEntry& entry) {
            return passwords[entry.name];
        });
    });
    bool any = false;
    QString text = PlansText(rollout_->Plans(), true, &any);
    text += Text(rollout_->Summary()) + tr("; nothing was changed yet");
    result_->setPlainText(text);
    // Apply is enabled only when at least one chosen server would change.
    apply_->setEnabled(any);
}

// Lists each plan without its change lines, then the summary, and adds a hint when some servers
// did not take the change. Dropping the rollout means the next Apply needs a new preview, and
// Refresh then shows the servers' new state.
void TServersForm::Apply() {
    if (!rollout_)
        return;
    apply_->setEnabled(false);
    RunAside(*this, [this] { rollout_->Apply(); });
    QString text = PlansText(rollout_->Plans(), false);
    const std::vector<fleet::ServerEntry> notTaken = rollout_->NotTaken();
    text += Text(rollout_->Summary());
    if (!notTaken.empty())
        text += tr(" - Preview again to retry those");
    result_->setPlainText(text);
    rollout_.reset();
    Refresh();
}

// Returns the new window, or null with a hint unless exactly two rows are selected. The window is
// a child of this one and is deleted when closed. Its password callback reaches back into this
// window through PasswordOf.
TServersCompareForm* TServersForm::Compare() {
    QSet<QString> names;
    for (const QModelIndex& index : grid_->selectionModel()->selectedRows())
        names.insert(index.data(Qt::UserRole).toString());
    // The first is the one the server list names first, however the grid is sorted.
    std::vector<fleet::ServerEntry> pair;
    for (const fleet::HealthReport& report : reports_)
        if (names.contains(Text(report.entry.name)))
            pair.push_back(report.entry);
    if (pair.size() != 2) {
        result_->setPlainText(tr("Choose two servers to see them side by side."));
        return nullptr;
    }
    TServersCompareForm::Options options;
    options.a = pair[0];
    options.b = pair[1];
    options.programDir = options_.programDir;
    options.deadlineMs = options_.deadlineMs;
    options.password = [this](const fleet::ServerEntry& entry) {
        return PasswordOf(entry);
    };
    auto* form = new TServersCompareForm(std::move(options), this);
    form->setAttribute(Qt::WA_DeleteOnClose);
    form->show();
    form->Compare();
    return form;
}

} // namespace kestrova
