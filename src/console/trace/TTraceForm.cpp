/*
 * Searches mail-session trace logs and lists the matching sessions newest first, showing the lines
 * of the selected one below the list. Without a service link, a worker thread reads the logs day
 * by day and posts each day's result back to the GUI thread. With a link, pages are fetched in
 * turn from the Control service through RemoteTraceRun. sessions_ and the rows of list_ are kept
 * in step, index for index. Follow mode adds sessions as they end, either by polling a
 * TraceFollower on a thread or by repeating the search remotely on a timer. Generation counters
 * discard queued results from stopped searches or rounds, and exchanging_ defers clicks made while
 * a remote call is in progress.
 */
#include "console/trace/TTraceForm.h"

#include "console/services/ConsoleServices.h"
#include "console/widgets/ConsoleText.h"
#include "monitor/trace/TraceFollower.h"
#include "monitor/trace/TraceLogsDirectory.h"
#include "monitor/trace/TraceRemote.h"
#include "store/install/Installation.h"

#include <QCheckBox>
#include <QCloseEvent>
#include <QComboBox>
#include <QDateTimeEdit>
#include <QFontDatabase>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPointer>
#include <QPushButton>
#include <QSignalBlocker>
#include <QSplitter>
#include <QTimer>
#include <QTreeWidget>
#include <QVBoxLayout>
#include <algorithm>

namespace kestrova {

using monitor::TraceKey;
using monitor::TraceOutcome;
using monitor::TraceQuery;
using monitor::TraceResult;
using monitor::TraceSession;

// Cancel flag shared by the GUI and one search thread. The thread holds its own shared_ptr copy,
// so the flag outlives shared_.reset() on the GUI side.
struct TTraceForm::Shared {
    std::atomic<bool> cancel{false};
};

namespace {

// Seconds since 1970/01/01 of a date and time as the logs write them (the
// logs carry no zone: the edit's fields are taken as they read).
int64_t LoggedSeconds(const QDateTime& at) {
    // The Julian day number of 1970/01/01. As a worked case, Julian day 2440589 at 00:00:10 gives
    // (2440589 - 2440588) * 86400 + 10 = 86410.
    constexpr qint64 kJulianDayOf1970 = 2440588;
    return (at.date().toJulianDay() - kJulianDayOf1970) * 86400 +
           at.time().msecsSinceStartOfDay() / 1000;
}

// Returns empty when no reply was seen. A zero code shows the text alone; otherwise the code comes
// first, so code 250 with text "OK" gives "250 OK" and code 550 with empty text gives "550".
QString ReplyText(const monitor::TraceReply& reply) {
    if (!reply.Seen())
        return {};
    if (reply.code == 0)
        return FromLatin1(reply.text);
    return QString::number(reply.code) +
           (reply.text.empty() ? QString() : QStringLiteral(" ") + FromLatin1(reply.text));
}

// An eight-character day is split as four, two and two characters joined by slashes; a day of any
// other length is shown unchanged before the start clock.
QString TimeText(const TraceSession& s) {
    QString day = FromLatin1(s.day);
    if (day.size() == 8)
        day = day.left(4) + u'/' + day.mid(4, 2) + u'/' + day.mid(6, 2);
    return day + u' ' + FromLatin1(s.startClock);
}

// Keeps the first-seen order and skips empty and repeated parts, so {"a", "", "b", "a"} gives "a,
// b".
QString Joined(const std::vector<std::string>& parts) {
    QStringList list;
    for (const auto& p : parts)
        if (!p.empty() && !list.contains(FromLatin1(p)))
            list << FromLatin1(p);
    return list.join(QStringLiteral(", "));
}

// Builds one text per column. The service falls back on the family when no protocol is logged ('s'
// gives SMTP, any other family POP3/IMAP). To gathers the recipients of every message plus the
// log-in name. Size is the sum of all message sizes and stays blank when it is zero. "(open)"
// takes precedence over "(cut)".
QStringList RowTexts(const TraceSession& s) {
    QStringList cells(TTraceForm::ColumnCount);
    cells[TTraceForm::TimeColumn] = TimeText(s);
    cells[TTraceForm::ServiceColumn] =
        s.protocol.empty()
            ? QString(s.family == 's' ? QStringLiteral("SMTP") : QStringLiteral("POP3/IMAP"))
            : FromLatin1(s.protocol);
    cells[TTraceForm::IpColumn] = FromLatin1(s.ip);
    std::vector<std::string> senders, recipients;
    uint64_t size = 0;
    for (const auto& m : s.messages) {
        senders.push_back(m.sender);
        for (const auto& r : m.recipients)
            recipients.push_back(r.address);
        size += m.size;
    }
    if (!s.login.empty())
        recipients.push_back(s.login);
    cells[TTraceForm::FromColumn] = Joined(senders);
    cells[TTraceForm::ToColumn] = Joined(recipients);
    cells[TTraceForm::SizeColumn] = size ? QString::number(size) : QString();
    QString outcome = FromLatin1(std::string(monitor::OutcomeName(s.outcome)));
    if (s.open)
        outcome += QObject::tr(" (open)");
    else if (s.cut)
        outcome += QObject::tr(" (cut)");
    cells[TTraceForm::OutcomeColumn] = outcome;
    cells[TTraceForm::ReplyColumn] = ReplyText(s.finalReply);
    return cells;
}

// Ordering used with upper_bound: later start comes first, then lower family, then higher
// identifier. Equal sessions therefore land after the ones already listed.
bool Newer(const TraceSession& a, const TraceSession& b) {
    if (a.start != b.start)
        return a.start > b.start;
    if (a.family != b.family)
        return a.family < b.family;
    return a.identifier > b.identifier;
}

// Identity of a session across searches, days and follow rounds: only family, identifier, day and
// start clock are compared. A session listed while open therefore matches its ended form.
bool SameKey(const TraceSession& a, const TraceSession& b) {
    return a.family == b.family && a.identifier == b.identifier && a.day == b.day &&
           a.startClock == b.startClock;
}

} // namespace

// Enter in any of the line edits searches only while the Search button is enabled, which it is not
// while a search runs.
TTraceForm::TTraceForm(TraceFormContext context, QWidget* parent)
    : QDialog(parent), context_(std::move(context)) {
    setObjectName(QStringLiteral("TraceForm"));
    setWindowTitle(tr("Message Trace"));
    setSizeGripEnabled(true);
    auto* layout = new QVBoxLayout(this);

    auto* fields = new QGridLayout;
    auto edit = [this](const char* name, const QString& hint) {
        auto* e = new QLineEdit(this);
        e->setObjectName(QString::fromLatin1(name));
        e->setPlaceholderText(hint);
        e->setClearButtonEnabled(true);
        connect(e, &QLineEdit::returnPressed, this, [this] {
            if (searchButton_->isEnabled())
                SearchClick();
        });
        return e;
    };
    fromEdit_ = edit("FromEdit", tr("address or domain, * and ? allowed"));
    toEdit_ = edit("ToEdit", tr("address, domain or log-in name"));
    ipEdit_ = edit("IpEdit", tr("192.168.*.*, 10.0.0.0/8 or an address"));
    textEdit_ = edit("TextEdit", tr("any text of the session"));
    // Each date edit starts disabled and follows its check box; Query reads a bound only when the
    // box is checked.
    auto dateEdit = [this](const char* check, const char* name, const QString& label,
                           QCheckBox*& box, QDateTimeEdit*& dt) {
        box = new QCheckBox(label, this);
        box->setObjectName(QString::fromLatin1(check));
        dt = new QDateTimeEdit(QDateTime::currentDateTime(), this);
        dt->setObjectName(QString::fromLatin1(name));
        dt->setDisplayFormat(QStringLiteral("yyyy/MM/dd HH:mm:ss"));
        dt->setCalendarPopup(true);
        dt->setEnabled(false);
        connect(box, &QCheckBox::toggled, dt, &QWidget::setEnabled);
    };
    dateEdit("SinceCheck", "SinceEdit", tr("&Since:"), sinceCheck_, sinceEdit_);
    dateEdit("UntilCheck", "UntilEdit", tr("&Until:"), untilCheck_, untilEdit_);
    // The default range runs from midnight seven days back to the last second of today.
    sinceEdit_->setDateTime(QDateTime(QDate::currentDate().addDays(-7), QTime(0, 0)));
    untilEdit_->setDateTime(QDateTime(QDate::currentDate(), QTime(23, 59, 59)));
    outcomeCombo_ = new QComboBox(this);
    outcomeCombo_->setObjectName(QStringLiteral("OutcomeCombo"));
    outcomeCombo_->addItem(tr("(any)"));
    // Index 0 means no outcome filter. Query passes the other texts to ParseOutcome, so they must
    // be names it accepts.
    for (const char* name : {"accepted", "refused", "dropped", "none"})
        outcomeCombo_->addItem(QString::fromLatin1(name));
    auto label = [this](const QString& text, QWidget* buddy) {
        auto* l = new QLabel(text, this);
        l->setBuddy(buddy);
        return l;
    };
    fields->addWidget(label(tr("&From:"), fromEdit_), 0, 0);
    fields->addWidget(fromEdit_, 0, 1);
    fields->addWidget(label(tr("&To:"), toEdit_), 0, 2);
    fields->addWidget(toEdit_, 0, 3);
    fields->addWidget(label(tr("Client &IP:"), ipEdit_), 1, 0);
    fields->addWidget(ipEdit_, 1, 1);
    fields->addWidget(label(tr("Te&xt:"), textEdit_), 1, 2);
    fields->addWidget(textEdit_, 1, 3);
    fields->addWidget(sinceCheck_, 2, 0);
    fields->addWidget(sinceEdit_, 2, 1);
    fields->addWidget(untilCheck_, 2, 2);
    fields->addWidget(untilEdit_, 2, 3);
    fields->addWidget(label(tr("&Outcome:"), outcomeCombo_), 3, 0);
    fields->addWidget(outcomeCombo_, 3, 1);
    fields->setColumnStretch(1, 1);
    fields->setColumnStretch(3, 1);
    auto* buttons = new QHBoxLayout;
    searchButton_ = new QPushButton(tr("&Search"), this);
    searchButton_->setObjectName(QStringLiteral("SearchButton"));
    searchButton_->setDefault(true);
    cancelButton_ = new QPushButton(tr("&Cancel"), this);
    cancelButton_->setObjectName(QStringLiteral("CancelButton"));
    cancelButton_->setEnabled(false);
    connect(searchButton_, &QPushButton::clicked, this, [this] { SearchClick(); });
    connect(cancelButton_, &QPushButton::clicked, this, [this] { CancelClick(); });
    followCheck_ = new QCheckBox(tr("Fo&llow"), this);
    followCheck_->setObjectName(QStringLiteral("FollowCheck"));
    followCheck_->setToolTip(
        context_.services.Link()
            ? tr("Add the sessions that match the search at the top of the list as they end: "
                 "the Control service searches the newest of its logs again every few seconds.")
            : tr("Add the sessions that match the search at the top of the list as the "
                 "services log their ends."));
    connect(followCheck_, &QCheckBox::toggled, this, [this](bool on) { FollowToggled(on); });
    // followInterval is only a starting value; FollowToggled sets the interval for the local or
    // remote mode each time following starts.
    followTimer_ = new QTimer(this);
    followTimer_->setInterval(context_.followInterval);
    connect(followTimer_, &QTimer::timeout, this, [this] { FollowTick(); });
    buttons->addWidget(followCheck_);
    buttons->addStretch();
    buttons->addWidget(searchButton_);
    buttons->addWidget(cancelButton_);
    fields->addLayout(buttons, 3, 2, 1, 2);
    layout->addLayout(fields);

    auto* splitter = new QSplitter(Qt::Vertical, this);
    list_ = new QTreeWidget(splitter);
    list_->setObjectName(QStringLiteral("ResultList"));
    list_->setRootIsDecorated(false);
    list_->setUniformRowHeights(true);
    list_->setSelectionMode(QAbstractItemView::SingleSelection);
    list_->setHeaderLabels({tr("Time"), tr("Service"), tr("IP"), tr("From"), tr("To"), tr("Size"),
                            tr("Outcome"), tr("Reply")});
    list_->header()->setStretchLastSection(true);
    // The Reply column is left out because the header stretches the last section.
    const std::pair<Column, int> widths[] = {
        {TimeColumn, 152}, {ServiceColumn, 60}, {IpColumn, 105},    {FromColumn, 150},
        {ToColumn, 210},   {SizeColumn, 50},    {OutcomeColumn, 80}};
    for (const auto& [column, width] : widths)
        list_->header()->resizeSection(column, width);
    connect(list_, &QTreeWidget::itemSelectionChanged, this, [this] { ShowSelected(); });
    sessionView_ = new QPlainTextEdit(splitter);
    sessionView_->setObjectName(QStringLiteral("SessionText"));
    sessionView_->setReadOnly(true);
    sessionView_->setLineWrapMode(QPlainTextEdit::NoWrap);
    sessionView_->setFont(QFontDatabase::systemFont(QFontDatabase::FixedFont));
    splitter->setStretchFactor(0, 3);
    splitter->setStretchFactor(1, 2);
    layout->addWidget(splitter, 1);
    statusLabel_ = new QLabel(this);
    statusLabel_->setObjectName(QStringLiteral("StatusLabel"));
    statusLabel_->setWordWrap(true);
    layout->addWidget(statusLabel_);
    resize(980, 640);
    UpdateStatus();
}

// Joins the follow thread first and then the search thread, so neither can post back to a form
// that is gone.
TTraceForm::~TTraceForm() {
    StopFollowRound();
    StopSearch();
}

// Unchecking Follow goes through FollowToggled and stops the timer. CancelClick then stops any
// running search before the dialog closes.
void TTraceForm::closeEvent(QCloseEvent* event) {
    followCheck_->setChecked(false);
    CancelClick();
    QDialog::closeEvent(event);
}

// Reads the fields into a query; on failure it sets problem_ and returns nullopt. From, To and IP
// are trimmed, but the text is not, so its spaces are searched as typed.
std::optional<TraceQuery> TTraceForm::Query() {
    TraceQuery q;
    q.from = fromEdit_->text().trimmed().toStdString();
    q.to = toEdit_->text().trimmed().toStdString();
    q.ip = ipEdit_->text().trimmed().toStdString();
    // The logs are 8-bit text: what cannot be written in Latin-1 is never in them.
    const QString text = textEdit_->text();
    for (const QChar c : text)
        if (c.unicode() > 0xff) {
            problem_ = tr("The text holds \"%1\", which the logs cannot hold.").arg(c);
            return std::nullopt;
        }
    q.text = text.toLatin1().toStdString();
    if (sinceCheck_->isChecked())
        q.since = LoggedSeconds(sinceEdit_->dateTime());
    if (untilCheck_->isChecked())
        q.until = LoggedSeconds(untilEdit_->dateTime());
    // Equal bounds are allowed; only Since later than Until is refused.
    if (q.since && q.until && *q.since > *q.until) {
        problem_ = tr("\"Since\" is later than \"Until\".");
        return std::nullopt;
    }
    // If ParseOutcome rejects the text, the query carries no outcome filter.
    if (outcomeCombo_->currentIndex() > 0) {
        TraceOutcome outcome{};
        if (monitor::ParseOutcome(outcomeCombo_->currentText().toStdString(), outcome))
            q.outcome = outcome;
    }
    return q;
}

// Raises the cancel flag before joining so the thread stops early. While a remote page is being
// exchanged, the run is neither cancelled nor dropped, because the page loop still uses it.
void TTraceForm::StopSearch() {
    if (shared_)
        shared_->cancel = true;
    if (thread_.joinable())
        thread_.join();
    shared_.reset();
    if (remoteRun_ && !exchanging_) {
        // What the service still holds of the search is dropped there.
        [[maybe_unused]] const Status dropped = remoteRun_->Cancel();
    }
    if (!exchanging_)
        remoteRun_.reset();
}

// Clears the text fields and the outcome filter, but leaves the date bounds and Follow as they
// are, then searches for the one address as a client IP or as a To value.
void TTraceForm::TraceAddress(const QString& address, bool asIp) {
    for (QLineEdit* e : {fromEdit_, toEdit_, ipEdit_, textEdit_})
        e->clear();
    outcomeCombo_->setCurrentIndex(0);
    (asIp ? ipEdit_ : toEdit_)->setText(address);
    SearchClick();
}

// During a remote exchange this only flags a restart; NextRemotePage or RemoteFollowRound runs the
// search once the reply is in.
void TTraceForm::SearchClick() {
    if (exchanging_) {
        // A page is on its way: the search starts again once it is in.
        cancelled_ = true;
        restart_ = true;
        return;
    }
    // The old search and follow round are stopped before anything is cleared, and generation_ is
    // raised so results they already queued are ignored.
    StopSearch();
    StopFollowRound();
    // The follower belongs to the previous query; Finish prepares the new one.
    follower_.reset();
    followerReady_ = false;
    followQuery_.reset();
    ++generation_;
    list_->clear();
    sessions_.clear();
    notes_.clear();
    sessionView_->clear();
    cancelled_ = limited_ = false;
    problem_.clear();
    const auto query = Query();
    if (!query) {
        UpdateStatus();
        return;
    }
    // remoteLink_ records which link this search used, so that ShowSelected fetches lines the same
    // way even if the link changes later.
    remote::TCommUnit* link = context_.services.Link();
    remoteLink_ = link;
    followQuery_ = *query;
    if (!link) {
        auto logs = monitor::TraceLogsDirectory(context_.services.CurrentInstallation());
        // When the logs directory cannot be found, the search ends before the searching state or
        // the buttons change.
        if (!logs) {
            problem_ = FromLatin1(logs.status().message());
            UpdateStatus();
            return;
        }
        logsDirectory_ = *logs;
        // What today's logs hold before the search reads them: a follow
        // takes over from there.
        follower_ = std::make_shared<monitor::TraceFollower>(logsDirectory_, *query);
        follower_->MarkBeforeSearch();
    }
    searching_ = true;
    searchButton_->setEnabled(false);
    cancelButton_->setEnabled(true);
    UpdateStatus();

    if (!link) {
        shared_ = std::make_shared<Shared>();
        // Copied into the thread so each posted result can be checked against the search that is
        // current when it arrives.
        const uint64_t generation = generation_;
        thread_ =
            std::thread([this, shared = shared_, logs = logsDirectory_, q = *query, generation] {
                const TraceResult total =
                    monitor::SearchTraceByDay(logs, q, &shared->cancel, [&](TraceResult&& day) {
                        auto found = std::make_shared<TraceResult>(std::move(day));
                        QMetaObject::invokeMethod(
                            this,
                            [this, found, generation] {
                                if (generation != generation_)
                                    return;
                                AddNotes(found->notes);
                                AddSessions(std::move(found->sessions));
                            },
                            Qt::QueuedConnection);
                    });
                // total carries the notes for the whole search; its sessions were already posted
                // day by day.
                auto notes = std::make_shared<std::vector<std::string>>(total.notes);
                QMetaObject::invokeMethod(
                    this,
                    [this, notes, generation] {
                        if (generation != generation_)
                            return;
                        AddNotes(*notes);
                        // Posting this call is the thread's last step, so the join only waits for
                        // the thread to return.
                        if (thread_.joinable())
                            thread_.join();
                        shared_.reset();
                        Finish();
                    },
                    Qt::QueuedConnection);
            });
        return;
    }

    // The page loop keeps its own copy of the run, so the run stays alive even if remoteRun_ is
    // reset while a call is in progress.
    remoteRun_ = std::make_shared<monitor::RemoteTraceRun>(*link);
    const auto run = remoteRun_;
    // Start may end with the form destroyed. In that case only the local copy of the run is left
    // to cancel, and no member may be touched.
    QPointer<TTraceForm> self(this);
    exchanging_ = true;
    auto first = run->Start(*query, context_.pageSize);
    if (!self) {
        [[maybe_unused]] const Status dropped = run->Cancel();
        return;
    }
    exchanging_ = false;
    if (!first) {
        Finish(FromLatin1(first.status().message()));
        return;
    }
    AddNotes(first->notes);
    AddSessions(std::move(first->sessions));
    // The next page once the window has drawn this one.
    QTimer::singleShot(0, this, [this] { NextRemotePage(); });
}

// Fetches one page per pass and schedules the next pass. It stops on cancel, on reaching the limit
// or when the run has no more; it then cancels the service side, finishes, and starts a search
// that was deferred during the exchange.
void TTraceForm::NextRemotePage() {
    if (!remoteRun_ || !searching_)
        return;
    if (cancelled_ || limited_ || !remoteRun_->More()) {
        const bool restart = restart_;
        restart_ = false;
        [[maybe_unused]] const Status dropped = remoteRun_->Cancel();
        Finish();
        if (restart)
            SearchClick();
        return;
    }
    const auto run = remoteRun_;
    QPointer<TTraceForm> self(this);
    exchanging_ = true;
    auto page = run->Next(context_.pageSize);
    if (!self) {
        [[maybe_unused]] const Status dropped = run->Cancel();
        return;
    }
    exchanging_ = false;
    if (!page) {
        Finish(FromLatin1(page.status().message()));
        return;
    }
    AddSessions(std::move(page->sessions));
    // A selection made during the exchange is shown now.
    if (pendingShow_) {
        pendingShow_ = false;
        ShowSelected();
    }
    // The next page once the window has drawn this one.
    QTimer::singleShot(0, this, [this] { NextRemotePage(); });
}

// A local search is joined and finished here. A remote search only gets its flag set:
// NextRemotePage sees cancelled_ on its next pass and finishes.
void TTraceForm::CancelClick() {
    if (!searching_)
        return;
    cancelled_ = true;
    if (shared_)
        shared_->cancel = true;
    if (exchanging_ || remoteRun_)
        return; // the page loop drops the rest when the page on its way is in
    if (thread_.joinable())
        thread_.join();
    shared_.reset();
    Finish();
}

// The first time a search ends with a follower, the follower is given the sessions already listed,
// so follow rounds do not add them again.
void TTraceForm::Finish(const QString& problem) {
    if (!problem.isEmpty())
        problem_ = problem;
    searching_ = false;
    searchButton_->setEnabled(true);
    cancelButton_->setEnabled(false);
    if (follower_ && !followerReady_) {
        follower_->NoteShown(sessions_);
        followerReady_ = true;
    }
    UpdateStatus();
}

// Turning Follow off lets a round already on its way finish and add what it read.
void TTraceForm::FollowToggled(bool on) {
    if (!on) {
        // A round on its way still brings what it read; no other begins.
        followTimer_->stop();
        UpdateStatus();
        return;
    }
    if (context_.services.Link()) {
        // On the remote path SearchClick runs the first page at once. followQuery_ stays empty
        // only when Query failed, and then the box is unchecked with its signals blocked so this
        // method is not entered again.
        if (!followQuery_) {
            // Nothing searched here yet: the search of the fields as they
            // are first, which the rounds then take over from.
            SearchClick();
            if (!followQuery_) {
                const QSignalBlocker blocker(followCheck_);
                followCheck_->setChecked(false);
                UpdateStatus();
                return;
            }
        }
        followTimer_->setInterval(context_.remoteFollowInterval);
        followTimer_->start();
        UpdateStatus();
        FollowTick();
        return;
    }
    followTimer_->setInterval(context_.followInterval);
    // With no follower, the current fields make a new one. Nothing is searched: only sessions that
    // end from now on and are not already listed are added.
    if (!follower_) {
        // Nothing searched here yet: the sessions that end from now on
        // and match the fields as they are.
        problem_.clear();
        const auto query = Query();
        // The empty StoreResult only gives the conditional a type; it is never read, because a
        // missing query is checked first.
        auto logs = query ? monitor::TraceLogsDirectory(context_.services.CurrentInstallation())
                          : StoreResult<std::string>(std::string());
        if (query && !logs)
            problem_ = FromLatin1(logs.status().message());
        if (!query || !logs) {
            const QSignalBlocker blocker(followCheck_);
            followCheck_->setChecked(false);
            UpdateStatus();
            return;
        }
        logsDirectory_ = *logs;
        follower_ = std::make_shared<monitor::TraceFollower>(logsDirectory_, *query);
        follower_->MarkBeforeSearch();
        follower_->NoteShown(sessions_);
        followerReady_ = true;
    }
    followTimer_->start();
    UpdateStatus();
    FollowTick();
}

// Ticks that arrive while a round, a search or an exchange is running are skipped, and the timer
// tries again on its next tick.
void TTraceForm::FollowTick() {
    if (!followCheck_->isChecked() || polling_ || searching_ || exchanging_)
        return;
    if (context_.services.Link()) {
        RemoteFollowRound();
        return;
    }
    // The follower is not ready until the search it was made for has finished.
    if (!follower_ || !followerReady_)
        return;
    polling_ = true;
    // Each round gets a fresh cancel flag and the current follow generation, so StopFollowRound
    // can stop the round and discard its result.
    followCancel_ = std::make_shared<std::atomic<bool>>(false);
    const uint64_t generation = followGeneration_;
    followThread_ = std::thread([this, follower = follower_, cancel = followCancel_, generation] {
        // Polls on the worker thread; the result is handed to the GUI thread in a shared_ptr.
        auto round = std::make_shared<monitor::TraceFollower::Round>(follower->Poll(cancel.get()));
        QMetaObject::invokeMethod(
            this,
            [this, round, generation] {
                if (generation != followGeneration_)
                    return;
                if (followThread_.joinable())
                    followThread_.join();
                followCancel_.reset();
                polling_ = false;
                ++followRounds_;
                AddNotes(round->notes);
                AddFollowed(std::move(round->sessions));
            },
            Qt::QueuedConnection);
    });
}

// The service keeps no place in its logs for a window: the search is asked
// again for the sessions that ended since the newest end listed (less a
// minute, for lines written a little late; what is listed already is not
// added twice), and never for more than the last 26 hours of this
// machine's clock (the widest difference of two zones) so each round reads
// a day or two of logs.
void TTraceForm::RemoteFollowRound() {
    remote::TCommUnit* link = context_.services.Link();
    if (!link || !followQuery_)
        return;
    TraceQuery query = *followQuery_;
    // Worked case: if the newest ended session ended at E and E - 60 is later than now minus 93600
    // seconds, the round asks from E - 60. A Since set in the fields wins whenever it is later
    // still.
    int64_t since = LoggedSeconds(QDateTime::currentDateTime()) - 26 * 3600;
    for (const auto& s : sessions_)
        if (!s.open)
            since = std::max(since, s.end - 60);
    query.since = std::max(since, query.since.value_or(since));
    // Rounds ask only for the sessions; ShowSelected fetches the lines of the one selected.
    query.withLines = false;
    polling_ = true;
    exchanging_ = true;
    QPointer<TTraceForm> self(this);
    auto found = monitor::RemoteTraceSearch(*link, query, context_.shownLimit, context_.pageSize);
    if (!self)
        return;
    exchanging_ = false;
    polling_ = false;
    ++followRounds_;
    // A failure ends following: unchecking the box goes through FollowToggled, which stops the
    // timer.
    if (!found) {
        problem_ = FromLatin1(found.status().message());
        followCheck_->setChecked(false);
    } else {
        AddNotes(found->notes);
        std::vector<TraceSession> ended;
        // Open sessions are left out so they are added once a later round finds them ended.
        for (auto& s : found->sessions)
            if (!s.open)
                ended.push_back(std::move(s));
        AddFollowed(std::move(ended));
    }
    if (restart_) {
        restart_ = false;
        SearchClick();
    } else if (pendingShow_) {
        pendingShow_ = false;
        ShowSelected();
    }
}

// Raising the generation makes a round that already queued its result drop it when it arrives.
void TTraceForm::StopFollowRound() {
    if (followCancel_)
        *followCancel_ = true;
    if (followThread_.joinable())
        followThread_.join();
    followCancel_.reset();
    polling_ = false;
    ++followGeneration_; // what the round read is dropped with its follower
}

// Unlike AddSessions, this also inserts when the list is at its limit, then trims the oldest rows
// from the end so the shownLimit newest remain.
void TTraceForm::AddFollowed(std::vector<TraceSession> sessions) {
    if (sessions.empty())
        return;
    for (auto& s : sessions) {
        const auto same = std::find_if(sessions_.begin(), sessions_.end(),
                                       [&](const TraceSession& o) { return SameKey(o, s); });
        if (same != sessions_.end()) {
            if (!same->open)
                continue;
            // Listed still open by the search; now it has ended.
            QTreeWidgetItem* item = list_->topLevelItem(static_cast<int>(same - sessions_.begin()));
            const QStringList cells = RowTexts(s);
            for (int column = 0; column < ColumnCount; ++column)
                item->setText(column, cells[column]);
            *same = std::move(s);
            if (item->isSelected())
                ShowSelected();
            continue;
        }
        // Before the move, upper_bound with Newer finds the row that keeps newest-first order.
        const auto at = std::upper_bound(sessions_.begin(), sessions_.end(), s, Newer);
        const int row = static_cast<int>(at - sessions_.begin());
        sessions_.insert(at, std::move(s));
        list_->insertTopLevelItem(row, new QTreeWidgetItem(RowTexts(sessions_[row])));
        // The newest are kept.
        while (sessions_.size() > context_.shownLimit) {
            delete list_->takeTopLevelItem(static_cast<int>(sessions_.size()) - 1);
            sessions_.pop_back();
            limited_ = true;
        }
    }
    UpdateStatus();
}

// Notes are kept once each, in the order they first arrive.
void TTraceForm::AddNotes(const std::vector<std::string>& notes) {
    for (const auto& note : notes)
        if (std::find(notes_.begin(), notes_.end(), note) == notes_.end())
            notes_.push_back(note);
    UpdateStatus();
}

// Once the limit is reached, later sessions are dropped. limited_ is set when the count reaches
// shownLimit, which also stops a local thread; the remote page loop checks limited_ on its next
// pass.
void TTraceForm::AddSessions(std::vector<TraceSession> sessions) {
    for (auto& s : sessions) {
        if (limited_)
            break;
        // A session continued from the day before can come with both days.
        if (std::any_of(sessions_.begin(), sessions_.end(),
                        [&](const TraceSession& o) { return SameKey(o, s); }))
            continue;
        const auto at = std::upper_bound(sessions_.begin(), sessions_.end(), s, Newer);
        const int row = static_cast<int>(at - sessions_.begin());
        // The row texts are built before s is moved into sessions_.
        auto* item = new QTreeWidgetItem(RowTexts(s));
        sessions_.insert(at, std::move(s));
        list_->insertTopLevelItem(row, item);
        if (sessions_.size() >= context_.shownLimit) {
            limited_ = true;
            if (shared_)
                shared_->cancel = true;
        }
    }
    UpdateStatus();
}

// Reads the lines afresh on each selection, found by the session's key, either from the service or
// from the logs.
void TTraceForm::ShowSelected() {
    const QList<QTreeWidgetItem*> selected = list_->selectedItems();
    if (selected.isEmpty()) {
        sessionView_->clear();
        return;
    }
    const int row = list_->indexOfTopLevelItem(selected.front());
    if (row < 0 || static_cast<std::size_t>(row) >= sessions_.size())
        return;
    // While a remote call is in progress no second exchange starts; the page loop or follow round
    // shows the selection when it finishes.
    if (exchanging_) {
        pendingShow_ = true; // asked for once the page on its way is in
        return;
    }
    const TraceKey key = TraceKey::Of(sessions_[static_cast<std::size_t>(row)]);
    std::optional<TraceSession> session;
    QString note;
    if (remoteLink_) {
        QPointer<TTraceForm> self(this);
        exchanging_ = true;
        bool cut = false;
        auto found = monitor::RemoteTraceSession(*remoteLink_, key, &cut);
        if (!self)
            return;
        exchanging_ = false;
        if (!found) {
            sessionView_->setPlainText(FromLatin1(found.status().message()));
            return;
        }
        session = std::move(*found);
        if (cut)
            note = tr("(The session has more lines than one reply carries; the first are shown.)");
    } else {
        std::vector<std::string> notes;
        // The notes of a single read are not shown.
        session = monitor::ReadTraceSession(logsDirectory_, key, &notes);
    }
    if (!session) {
        sessionView_->setPlainText(tr("The session is no longer in the logs."));
        return;
    }
    QString text;
    for (const auto& line : session->lines)
        text += FromLatin1(line) + u'\n';
    if (!note.isEmpty())
        text += note + u'\n';
    sessionView_->setPlainText(text);
}

// A problem replaces the count text. Otherwise the first match in this order is used: searching,
// limited, cancelled, nothing searched yet (generation_ 0), no match, count. The follow line and
// every note are appended in all cases.
void TTraceForm::UpdateStatus() {
    QString text;
    if (!problem_.isEmpty()) {
        text = problem_;
    } else {
        const auto n = static_cast<qlonglong>(sessions_.size());
        if (searching_)
            text =
                n == 0 ? tr("Searching...") : tr("Searching... %n session(s) found so far.", "", n);
        else if (limited_)
            text =
                tr("The newest %n session(s) are shown; narrow the search to see others.", "", n);
        else if (cancelled_)
            text = tr("Search cancelled: %n session(s) found.", "", n);
        else if (generation_ == 0)
            text = tr("Fill in what you know of the message and press Search.");
        else if (n == 0)
            text = tr("No session matches the search.");
        else
            text = tr("%n session(s) found.", "", n);
    }
    if (followCheck_->isChecked())
        text += u'\n' + tr("Following the logs: sessions that match are added as they end.");
    for (const auto& note : notes_)
        text += u'\n' + tr("Note: %1").arg(FromLatin1(note));
    statusLabel_->setText(text);
}

// RowCount, Cell, SelectRow, SessionText and StatusText work on the widgets themselves, so they
// return exactly what the list, view and label show.
int TTraceForm::RowCount() const {
    return list_->topLevelItemCount();
}

QString TTraceForm::Cell(int row, int column) const {
    const QTreeWidgetItem* item = list_->topLevelItem(row);
    return item ? item->text(column) : QString();
}

void TTraceForm::SelectRow(int row) {
    if (QTreeWidgetItem* item = list_->topLevelItem(row))
        list_->setCurrentItem(item);
}

QString TTraceForm::SessionText() const {
    return sessionView_->toPlainText();
}

QString TTraceForm::StatusText() const {
    return statusLabel_->text();
}

// Returns 0 when no remote run is held. A run stays held after its search finishes, until the next
// search stops it or the form is destroyed.
int32_t TTraceForm::RemoteHandle() const {
    return remoteRun_ ? remoteRun_->Handle() : 0;
}

} // namespace kestrova
