/*
 * Shows the server monitor in four tabs: protocol counters with a connection graph, active
 * sessions, session history, and volume figures. The data comes from a MonitorSource, which is
 * remote when the context yields a link and local on the installation otherwise; a change of link
 * drops the source, sessions and history. RefreshMonitor is the periodic step: it feeds the graph
 * from the service counters, reads sessions into the SessionMonitor and refreshes counter texts.
 * Local session reads run through OffThreadRunner. A local volume count runs on its own thread,
 * polled every 100 ms and cancellable, one at a time.
 */
#include "console/monitor/TStatisticsForm.h"

#include "console/widgets/Latin1Fields.h"
#include "console/monitor/ConnectionChart.h"
#include "console/monitor/OffThreadRunner.h"
#include "console/monitor/TSessionFilterForm.h"
#include "console/monitor/VolumePie.h"
#include "console/trace/TraceMenu.h"
#include "consolecore/ConsolePreferences.h"
#include "monitor/services/ServiceCounters.h"
#include "monitor/stats/ProtocolStatistics.h"
#include "store/install/Installation.h"
#include "store/settings/SettingsFields.h"
#include "support/FileSystem.h"
#include "support/Strings.h"

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDialog>
#include <QDialogButtonBox>
#include <QFileDialog>
#include <QFormLayout>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QSpinBox>
#include <QTabWidget>
#include <QTimer>
#include <QTreeWidget>
#include <QVBoxLayout>
#include <algorithm>
#include <atomic>

namespace kestrova {

namespace {

// A page inside a scroll area of its own that scrolls across only: the pages
// are as wide as their counters and pies want, and the section must still fit
// a small screen without pushing the Server-State panel above it off to the
// right. Up and down only the section scrolls (the area asks for the page's
// height), so the graph never sits inside two scrolling areas.
class PageScroll final : public QScrollArea {
public:
    // The width stays the area's own, so the page may be wider and scroll across. The height is
    // the page's minimum plus the horizontal bar and both frame edges: a 300 px page, a 12 px bar
    // and no frame ask for 312 px.
    QSize minimumSizeHint() const override {
        const QSize own = QScrollArea::minimumSizeHint();
        if (!widget())
            return own;
        return {own.width(), widget()->minimumSizeHint().height() +
                                 horizontalScrollBar()->sizeHint().height() + 2 * frameWidth()};
    }
};

// With the vertical bar always off and the height hint above, up-and-down scrolling is left to the
// enclosing section. widgetResizable lets the page grow to the area's width when there is room.
QWidget* Scrollable(QWidget* page) {
    auto* area = new PageScroll;
    area->setObjectName(page->objectName() + QStringLiteral("Scroll"));
    area->setFrameShape(QFrame::NoFrame);
    area->setWidgetResizable(true);
    area->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    area->setWidget(page);
    return area;
}

// Reads the bytes as Latin-1, one character per byte. It is used for every text the monitor core
// returns to this form.
QString L1(const std::string& text) {
    return QString::fromLatin1(text.data(), static_cast<qsizetype>(text.size()));
}

QTreeWidget* List(QWidget* parent, const char* name, const QStringList& columns) {
    auto* list = new QTreeWidget(parent);
    list->setObjectName(QString::fromLatin1(name));
    list->setColumnCount(static_cast<int>(columns.size()));
    list->setHeaderLabels(columns);
    list->setRootIsDecorated(false);
    list->setUniformRowHeights(true);
    list->setAlternatingRowColors(true);
    list->setSelectionMode(QAbstractItemView::SingleSelection);
    list->header()->setSectionResizeMode(QHeaderView::Interactive);
    // Column 0 holds only the direction mark, so it starts narrow. The other columns are fitted to
    // their contents after each fill.
    list->setColumnWidth(0, 24);
    return list;
}

QPushButton* Button(QWidget* parent, const char* name, const QString& text) {
    auto* button = new QPushButton(text, parent);
    button->setObjectName(QString::fromLatin1(name));
    return button;
}

// The icon text of a session: the direction, and for the history its result.
QString DirectionMark(const monitor::TSessionRecord& s) {
    // Server sessions show a down arrow, all others an up arrow.
    return s.IsServer() ? QStringLiteral("\u2193") : QStringLiteral("\u2191");
}

// Result 1 is green, 0 is orange, and any other value is red. The colour goes on the mark column
// of history rows.
QColor ResultColour(uint8_t result) {
    return result == 1   ? QColor(0x27, 0xAE, 0x60)
           : result == 0 ? QColor(0xE6, 0x7E, 0x22)
                         : QColor(0xC0, 0x39, 0x2B);
}

// Indexed by counter record 0 to 4 on the protocol page. The first four also caption the
// graph-series check boxes.
constexpr const char* kServiceCaptions[] = {"SMTP", "POP3", "IMAP", "Control", "Instant Messaging"};
// How many names the Domain and Account boxes keep and store.
constexpr int kMaxRememberedNames = 8;

// "a;b;" ↔ the entries.
QStringList HistoryEntries(const std::string& stored) {
    QStringList entries;
    for (const std::string& item : SplitList(stored))
        entries << L1(item);
    return entries;
}

// Entries are joined as "a;b;" and stop at the first one that would take the total past 127 bytes,
// so later entries are dropped whole, never cut. With 120 bytes stored, a 10-byte entry plus its
// ';' would make 131 and ends the list.
std::string StoredHistory(const QStringList& entries) {
    std::string stored;
    for (const QString& entry : entries) {
        const std::string item = Latin1Text(entry) + ";";
        if (stored.size() + item.size() > 127)
            break;
        stored += item;
    }
    return stored;
}

} // namespace

// The state of one local volume count. The worker writes progress and result, and sets done last.
// The GUI thread reads progress on each tick and the result only once done is true. The result
// starts as a failure, so an unfinished count never reads as a summary.
struct TStatisticsForm::Count {
    int which = 0;
    monitor::SummaryProgress progress;
    std::atomic<bool> done{false};
    StoreResult<monitor::TServerSummary> result = Status::Failure("not counted");
};

TStatisticsForm::TStatisticsForm(StatisticsFormContext context, QWidget* parent)
    : QWidget(parent), context_(std::move(context)), graph_(Now()) {
    setObjectName(QStringLiteral("TStatisticsForm"));
    setWindowTitle(tr("Server Monitor"));
    if (context_.preferences) {
        filter_ = FilterFromPreferences(*context_.preferences);
        // A stored maximum of zero or less falls back to kDefaultMaxHistory. Without preferences,
        // the history keeps SessionMonitor's own default.
        const int32_t max = context_.preferences->MonitorMaxHistory();
        sessions_.History().SetMaxHistory(
            static_cast<std::size_t>(max > 0 ? max : monitor::kDefaultMaxHistory));
    }
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    pages_ = new QTabWidget(this);
    pages_->setObjectName(QStringLiteral("PageControl"));
    pages_->addTab(Scrollable(BuildProtocolPage()), tr("Protocol Statistics"));
    pages_->addTab(Scrollable(BuildSessionsPage()), tr("Active Sessions"));
    pages_->addTab(Scrollable(BuildHistoryPage()), tr("Session History"));
    pages_->addTab(Scrollable(BuildVolumePage()), tr("Volume Statistics"));
    // As tall as the tallest page wants (each page area asks for its page's
    // height); the section scrolls beyond that.
    layout->addWidget(pages_);
    sessionReader_ = new OffThreadRunner(this);
    countTimer_ = new QTimer(this);
    // Polls a running volume count. It is started only when a local count begins and stopped in
    // FinishCount.
    countTimer_->setInterval(100);
    connect(countTimer_, &QTimer::timeout, this, &TStatisticsForm::FinishCount);
    // Comes last because it reads the session lists and the Kill and View buttons that
    // BuildSessionsPage made.
    UpdateSessionButtons();
}

TStatisticsForm::~TStatisticsForm() {
    CancelCounting();
}

double TStatisticsForm::Now() const {
    return context_.now ? context_.now() : monitor::DateTimeNow();
}

// The source is rebuilt when none exists or when the link differs from the one it was made for. A
// link gives a remote source over it; no link gives a local source on the installation, using a
// ChannelPlace of the run directory with 500 ms. The shared_ptr lets an off-thread read keep an
// old source alive after a switch.
monitor::MonitorSource& TStatisticsForm::Source() {
    remote::TCommUnit* link = context_.link ? context_.link() : nullptr;
    if (!source_ || link != sourceLink_) {
        sourceLink_ = link;
        if (link)
            source_ = std::make_shared<monitor::RemoteMonitorSource>(*link);
        else
            source_ = std::make_shared<monitor::LocalMonitorSource>(
                *context_.installation,
                monitor::ChannelPlace(context_.runDirectory, std::chrono::milliseconds(500)));
    }
    return *source_;
}

// ---------------------------------------------------------------------------
// Protocol Statistics

QWidget* TStatisticsForm::BuildProtocolPage() {
    auto* page = new QWidget;
    page->setObjectName(QStringLiteral("ProtocolPage"));
    auto* layout = new QVBoxLayout(page);
    auto* counters = new QGridLayout;
    // Five records are laid out two per row: record r goes to row r/2, column r%2. Record 4,
    // Instant Messaging, therefore sits alone at row 2, column 0.
    for (int record = 0; record < 5; ++record) {
        auto* box = new QGroupBox(tr(kServiceCaptions[record]), page);
        box->setObjectName(QString::fromLatin1(kServiceCaptions[record]).remove(QLatin1Char(' ')) +
                           QStringLiteral("Counters"));
        auto* form = new QFormLayout(box);
        // Called with empty counters and time 0 only to learn each record's line labels.
        // ShowCounterTexts later fills the values in the same order.
        const auto lines = monitor::ProtocolCounterLines({}, record, 0);
        for (const auto& line : lines) {
            auto* caption = new QLabel(L1(line.label), box);
            auto* value = new QLabel(box);
            value->setTextInteractionFlags(Qt::TextSelectableByMouse);
            form->addRow(caption, value);
            counterLabels_[static_cast<std::size_t>(record)].emplace_back(caption, value);
        }
        counters->addWidget(box, record / 2, record % 2);
    }
    layout->addLayout(counters);

    auto* controls = new QHBoxLayout;
    controls->addWidget(new QLabel(tr("Graph:"), page));
    graphType_ = new QComboBox(page);
    graphType_->setObjectName(QStringLiteral("GraphType"));
    graphType_->setAccessibleName(tr("Graph"));
    graphType_->addItems({tr("Minute"), tr("Hour"), tr("Day")});
    if (context_.preferences)
        graphType_->setCurrentIndex(std::clamp(context_.preferences->MonitorGraphType(), 0, 2));
    controls->addWidget(graphType_);
    constexpr const char* kBoxes[] = {"SMTPB", "POPB", "IMAPB", "ControlB"};
    // Boxes 0 to 2 keep their state in the per-protocol switch preference, and box 3 in the
    // Control preference. Each toggle stores its state and redraws.
    for (std::size_t s = 0; s < series_.size(); ++s) {
        series_[s] = new QCheckBox(tr(kServiceCaptions[s]), page);
        series_[s]->setObjectName(QString::fromLatin1(kBoxes[s]));
        bool checked = true;
        if (context_.preferences)
            checked = s < 3 ? context_.preferences->MonitorSwitchChecked(static_cast<int>(s))
                            : context_.preferences->MonitorControlChecked();
        series_[s]->setChecked(checked);
        controls->addWidget(series_[s]);
        connect(series_[s], &QCheckBox::toggled, this, [this, s](bool on) {
            if (context_.preferences) {
                if (s < 3)
                    context_.preferences->SetMonitorSwitchChecked(static_cast<int>(s), on);
                else
                    context_.preferences->SetMonitorControlChecked(on);
            }
            RedrawGraph();
        });
    }
    controls->addStretch();
    layout->addLayout(controls);
    connect(graphType_, &QComboBox::currentIndexChanged, this, [this](int index) {
        if (context_.preferences)
            context_.preferences->SetMonitorGraphType(index);
        RedrawGraph();
    });
    chart_ = new ConnectionChart(page);
    layout->addWidget(chart_, 1);
    // Draws once at build time; graph_, the series boxes and graphType_ all exist by now.
    RedrawGraph();
    return page;
}

void TStatisticsForm::RedrawGraph() {
    // chart_ and graphType_ stay null until BuildProtocolPage has run, so an earlier call draws
    // nothing.
    if (!chart_ || !graphType_)
        return;
    std::array<bool, monitor::kGraphSeriesCount> shown{};
    for (std::size_t s = 0; s < shown.size(); ++s)
        shown[s] = series_[s] && series_[s]->isChecked();
    chart_->Draw(graph_.Table(static_cast<monitor::GraphScale>(graphType_->currentIndex())), shown);
}

void TStatisticsForm::ShowCounterTexts() {
    if (!context_.counters)
        return;
    // Labels and freshly computed lines are paired by position. If the counts differ, only the
    // shorter run is updated.
    const monitor::CounterRecords& records = context_.counters();
    const double now = Now();
    for (int record = 0; record < 5; ++record) {
        const auto lines =
            monitor::ProtocolCounterLines(records[static_cast<std::size_t>(record)], record, now);
        auto& labels = counterLabels_[static_cast<std::size_t>(record)];
        for (std::size_t i = 0; i < lines.size() && i < labels.size(); ++i)
            labels[i].second->setText(L1(lines[i].value));
    }
}

// ---------------------------------------------------------------------------
// Active Sessions

QWidget* TStatisticsForm::BuildSessionsPage() {
    auto* page = new QWidget;
    page->setObjectName(QStringLiteral("SessionsPage"));
    auto* layout = new QVBoxLayout(page);
    const QStringList columns = {QStringLiteral(" "),
                                 tr("ID"),
                                 tr("IP"),
                                 tr("Time"),
                                 tr("Amount"),
                                 tr("Value"),
                                 QStringLiteral("<<<"),
                                 QStringLiteral(">>>")};
    layout->addWidget(new QLabel(tr("SMTP Sessions:"), page));
    smtpList_ = List(page, "SMTPList", columns);
    layout->addWidget(smtpList_, 1);
    layout->addWidget(new QLabel(tr("POP3/IMAP Sessions:"), page));
    pop3List_ = List(page, "POP3List", columns);
    layout->addWidget(pop3List_, 1);
    // Both lists share the same wiring. The event filter turns Delete into a kill. A selection
    // change makes that list the one Kill, View and Trace use when neither list has focus.
    for (QTreeWidget* list : {smtpList_, pop3List_}) {
        list->installEventFilter(this);
        connect(list, &QTreeWidget::itemDoubleClicked, this, [this] { ViewSession(); });
        connect(list, &QTreeWidget::itemSelectionChanged, this, [this, list] {
            lastActiveList_ = list;
            UpdateSessionButtons();
        });
    }
    auto* row = new QHBoxLayout;
    killButton_ = Button(page, "KillButton", tr("&Kill Session"));
    viewButton_ = Button(page, "ViewSessionButton", tr("&View Session..."));
    connect(killButton_, &QPushButton::clicked, this, [this] { KillCurrentSession(); });
    connect(viewButton_, &QPushButton::clicked, this, [this] { ViewSession(); });
    row->addWidget(killButton_);
    row->addWidget(viewButton_);
    row->addWidget(TraceAddressButton(page));
    row->addStretch();
    row->addWidget(new QLabel(tr("Session Monitor:"), page));
    monitorSessions_ = new QComboBox(page);
    monitorSessions_->setObjectName(QStringLiteral("MonitorSessions"));
    monitorSessions_->setAccessibleName(tr("Session Monitor"));
    monitorSessions_->addItems({tr("Disabled"), tr("Live"), tr("Permanent")});
    // The default is Live. It becomes Disabled when the preferences turn session monitoring off,
    // and Permanent overrides both when the installation's SessionMonitoring setting is on.
    int choice = 1;
    if (context_.preferences && !context_.preferences->MonitorSessions())
        choice = 0;
    if (context_.installation &&
        context_.installation->Settings().Bool(SettingsOffset::SessionMonitoring))
        choice = 2;
    monitorSessions_->setCurrentIndex(choice);
    connect(monitorSessions_, &QComboBox::currentIndexChanged, this,
            &TStatisticsForm::SessionMonitorChanged);
    row->addWidget(monitorSessions_);
    layout->addLayout(row);
    return page;
}

// Index 0 is Disabled, 1 Live and 2 Permanent. The preference keeps only on or off. Every change
// calls setPermanentMonitoring, with true only for Permanent.
void TStatisticsForm::SessionMonitorChanged(int index) {
    if (context_.preferences)
        context_.preferences->SetMonitorSessions(index != 0);
    if (context_.setPermanentMonitoring)
        context_.setPermanentMonitoring(index == 2);
}

void TStatisticsForm::FillActiveList(QTreeWidget* list,
                                     const std::vector<monitor::TSessionRecord>& sessions) {
    const double now = Now();
    // Rows are reused in order; surplus rows go.
    while (list->topLevelItemCount() > static_cast<int>(sessions.size()))
        delete list->takeTopLevelItem(list->topLevelItemCount() - 1);
    // With 5 rows and 3 sessions, rows 4 and 3 are deleted and rows 0 to 2 get new texts. With 2
    // rows and 3 sessions, one row is added.
    for (std::size_t i = 0; i < sessions.size(); ++i) {
        QTreeWidgetItem* item = list->topLevelItem(static_cast<int>(i));
        if (!item)
            item = new QTreeWidgetItem(list);
        item->setText(0, DirectionMark(sessions[i]));
        const auto texts = monitor::ActiveRowTexts(sessions[i], now);
        for (std::size_t c = 0; c < texts.size(); ++c)
            item->setText(static_cast<int>(c + 1), L1(texts[c]));
    }
    for (int c = 1; c < list->columnCount(); ++c)
        list->resizeColumnToContents(c);
}

void TStatisticsForm::RefreshSessions(bool now) {
    monitor::MonitorSource& source = Source();
    // A live tick on a local source reads off-thread. A remote source, or a forced refresh, reads
    // on the GUI thread and waits for the answer.
    if (!sourceLink_ && !now) {
        // The local services' channels: a hung service must not hold the
        // window. One read at a time; a tick during it reads nothing.
        std::shared_ptr<monitor::MonitorSource> held = source_;
        // held keeps this source alive for the worker even if source_ is reset meanwhile.
        sessionReader_->Run([this, held] {
            auto reported = held->Sessions();
            return OffThreadRunner::Delivery([this, held, reported = std::move(reported)] {
                // Dropped when the source changed meanwhile (a remote
                // session began), or without an answer.
                if (held == source_ && reported)
                    ShowSessions(*reported);
            });
        });
        return;
    }
    auto reported = source.Sessions();
    if (!reported)
        return; // a missing answer leaves the lists as they were
    ShowSessions(*reported);
}

void TStatisticsForm::ShowSessions(const monitor::SessionList& reported) {
    // The history list is rebuilt only when Apply reports entries, so a tick with no finished
    // session leaves the history rows and selection alone.
    const auto entered = sessions_.Apply(reported.records);
    FillActiveList(smtpList_, sessions_.OpenSmtp());
    FillActiveList(pop3List_, sessions_.OpenPop3());
    if (!entered.empty())
        RebuildHistoryList();
    UpdateSessionButtons();
}

// The focused list wins. Otherwise it is the list last selected in or hit with Delete, and the
// SMTP list when neither has happened.
QTreeWidget* TStatisticsForm::FocusedActiveList() const {
    if (pop3List_->hasFocus())
        return pop3List_;
    if (smtpList_->hasFocus())
        return smtpList_;
    return lastActiveList_ ? lastActiveList_ : smtpList_;
}

void TStatisticsForm::UpdateSessionButtons() {
    const bool rows = FocusedActiveList()->topLevelItemCount() > 0;
    killButton_->setEnabled(rows);
    viewButton_->setEnabled(rows);
}

// On the history page (index 2), rows map to FilteredHistory(filter_) by position, the order
// RebuildHistoryList fills them in. On the other pages, the active list is used, taking its first
// row when none is current. A row beyond the data gives nothing.
std::optional<monitor::TSessionRecord> TStatisticsForm::SelectedSession() const {
    if (pages_->currentIndex() == 2) {
        QTreeWidgetItem* item = historyList_->currentItem();
        if (!item)
            return std::nullopt;
        const auto shown = sessions_.FilteredHistory(filter_);
        const int row = historyList_->indexOfTopLevelItem(item);
        if (row < 0 || row >= static_cast<int>(shown.size()))
            return std::nullopt;
        return shown[static_cast<std::size_t>(row)];
    }
    QTreeWidget* list = FocusedActiveList();
    QTreeWidgetItem* item = list->currentItem();
    if (!item)
        item = list->topLevelItem(0);
    if (!item)
        return std::nullopt;
    const auto& open = list == smtpList_ ? sessions_.OpenSmtp() : sessions_.OpenPop3();
    const int row = list->indexOfTopLevelItem(item);
    if (row < 0 || row >= static_cast<int>(open.size()))
        return std::nullopt;
    return open[static_cast<std::size_t>(row)];
}

void TStatisticsForm::KillCurrentSession() {
    QTreeWidget* list = FocusedActiveList();
    if (list->topLevelItemCount() == 0)
        return;
    // Switching to the Active Sessions page for the call makes SelectedSession read the active
    // list even when the history page is showing. The page is restored right after.
    const int saved = pages_->currentIndex();
    pages_->setCurrentIndex(1);
    const auto session = SelectedSession();
    pages_->setCurrentIndex(saved);
    if (session) {
        // A service that does not take it shows at the next refresh.
        [[maybe_unused]] const Status sent =
            Source().KillSession(session->Protocol(), session->Identifier());
    }
}

// "Trace this address": the selected session's client in the Message Trace.
QPushButton* TStatisticsForm::TraceAddressButton(QWidget* page) {
    auto* button = Button(page, "TraceAddressButton", tr("Trace this address"));
    connect(button, &QPushButton::clicked, this, [this] {
        // Only a session with a non-empty IP starts a trace, in the form's top-level window.
        if (const auto session = SelectedSession(); session && !session->Ip().empty())
            TraceAddressFrom(*window(), L1(session->Ip()), true);
    });
    return button;
}

void TStatisticsForm::ViewSession() {
    const auto session = SelectedSession();
    if (!session)
        return;
    auto text = Source().SessionLog(*session);
    // An empty log is treated like one that could not be read.
    if (!text || text->empty())
        return; // a log that cannot be had shows nothing
    // The caption reads "protocol: IP [identifier] start time", built from the session's own
    // fields.
    const QString caption =
        QStringLiteral("%1: %2 [%3] %4")
            .arg(QString::fromLatin1(monitor::ProtocolName(session->Protocol()).c_str()))
            .arg(L1(session->Ip()))
            .arg(L1(monitor::IdentifierText(session->Identifier())))
            .arg(L1(monitor::DateTimeText(session->StartTime())));
    if (context_.viewText) {
        context_.viewText(caption, L1(*text));
        return;
    }
    auto* dialog = new QDialog(this);
    dialog->setObjectName(QStringLiteral("SessionView"));
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    dialog->setWindowTitle(caption);
    auto* layout = new QVBoxLayout(dialog);
    auto* editor = new QPlainTextEdit(L1(*text), dialog);
    editor->setObjectName(QStringLiteral("SessionText"));
    editor->setReadOnly(true);
    editor->setLineWrapMode(QPlainTextEdit::NoWrap);
    layout->addWidget(editor);
    dialog->resize(760, 420);
    dialog->show();
}

bool TStatisticsForm::eventFilter(QObject* watched, QEvent* event) {
    if ((watched == smtpList_ || watched == pop3List_) && event->type() == QEvent::KeyPress &&
        static_cast<QKeyEvent*>(event)->key() == Qt::Key_Delete) {
        lastActiveList_ = static_cast<QTreeWidget*>(watched);
        KillCurrentSession();
        return true;
    }
    if (watched == historyList_ && event->type() == QEvent::FocusIn)
        UpdateSessionButtons();
    return QWidget::eventFilter(watched, event);
}

// ---------------------------------------------------------------------------
// Session History

QWidget* TStatisticsForm::BuildHistoryPage() {
    auto* page = new QWidget;
    page->setObjectName(QStringLiteral("HistoryPage"));
    auto* layout = new QVBoxLayout(page);
    historyList_ = List(page, "HistoryList",
                        {QStringLiteral(" "), tr("Protocol"), tr("ID"), tr("IP"), tr("Time"),
                         tr("Duration"), tr("Amount"), tr("Value")});
    connect(historyList_, &QTreeWidget::itemDoubleClicked, this, [this] { ViewSession(); });
    layout->addWidget(historyList_, 1);
    auto* row = new QHBoxLayout;
    auto* filter = Button(page, "FilterButton", tr("&Filter..."));
    auto* view = Button(page, "ViewHistoryButton", tr("&View Session..."));
    auto* save = Button(page, "SaveHistoryButton", tr("&Save To File..."));
    auto* clear = Button(page, "ClearHistoryButton", tr("&Clear"));
    connect(filter, &QPushButton::clicked, this, [this] { EditFilter(); });
    connect(view, &QPushButton::clicked, this, [this] { ViewSession(); });
    connect(save, &QPushButton::clicked, this, [this] {
        const QString file = context_.saveFileName
                                 ? context_.saveFileName(tr("Save History"))
                                 : QFileDialog::getSaveFileName(this, tr("Save History"));
        if (!file.isEmpty())
            SaveHistory(file);
    });
    connect(clear, &QPushButton::clicked, this, [this] { ClearHistory(); });
    for (QPushButton* button : {filter, view, save, clear})
        row->addWidget(button);
    row->addWidget(TraceAddressButton(page));
    row->addStretch();
    historyCount_ = new QLabel(page);
    historyCount_->setObjectName(QStringLiteral("HistoryCount"));
    row->addWidget(historyCount_);
    row->addWidget(new QLabel(tr("Max History:"), page));
    maxHistory_ = new QSpinBox(page);
    maxHistory_->setObjectName(QStringLiteral("MaxHistory"));
    maxHistory_->setAccessibleName(tr("Max History"));
    // The range is 1 to 100000. Each change sets the history's limit, stores it in the preferences
    // and rebuilds the list.
    maxHistory_->setRange(1, 100000);
    maxHistory_->setValue(static_cast<int>(sessions_.History().MaxHistory()));
    connect(maxHistory_, &QSpinBox::valueChanged, this, [this](int value) {
        sessions_.History().SetMaxHistory(static_cast<std::size_t>(value));
        if (context_.preferences)
            context_.preferences->SetMonitorMaxHistory(value);
        RebuildHistoryList();
    });
    row->addWidget(maxHistory_);
    layout->addLayout(row);
    // The first fill also sets the History Count label.
    RebuildHistoryList();
    return page;
}

// The list is rebuilt whole from the filtered history, so its rows line up one-to-one with
// FilteredHistory(filter_). SelectedSession depends on that.
void TStatisticsForm::RebuildHistoryList() {
    historyList_->clear();
    for (const monitor::TSessionRecord& s : sessions_.FilteredHistory(filter_)) {
        auto* item = new QTreeWidgetItem(historyList_);
        item->setText(0, DirectionMark(s));
        item->setForeground(0, ResultColour(s.Result()));
        const auto texts = monitor::HistoryRowTexts(s);
        for (std::size_t c = 0; c < texts.size(); ++c)
            item->setText(static_cast<int>(c + 1), L1(texts[c]));
    }
    for (int c = 1; c < historyList_->columnCount(); ++c)
        historyList_->resizeColumnToContents(c);
    // The count shown is the filtered rows, not every kept session.
    historyCount_->setText(tr("History Count: %1").arg(historyList_->topLevelItemCount()));
}

void TStatisticsForm::EditFilter() {
    TSessionFilterForm dialog(this);
    dialog.SetFilter(filter_);
    if (dialog.exec() != QDialog::Accepted)
        return;
    // The filter is applied and stored only when the dialog ends with OK.
    filter_ = dialog.Filter();
    if (context_.preferences)
        FilterToPreferences(filter_, *context_.preferences);
    RebuildHistoryList();
}

// Writes only the sessions the filter shows, one HistoryLine each. It returns whether the write
// succeeded.
bool TStatisticsForm::SaveHistory(const QString& hostFile) {
    std::string text;
    for (const monitor::TSessionRecord& s : sessions_.FilteredHistory(filter_))
        text += monitor::HistoryLine(s);
    return WriteFileReplacing(hostFile.toStdString(), text);
}

void TStatisticsForm::ClearHistory() {
    // Only the kept history is cleared; open sessions remain.
    sessions_.History().Clear();
    RebuildHistoryList();
}

// ---------------------------------------------------------------------------
// Volume Statistics

QWidget* TStatisticsForm::BuildVolumePage() {
    auto* page = new QWidget;
    page->setObjectName(QStringLiteral("VolumePage"));
    auto* layout = new QVBoxLayout(page);
    // Each group has its own rows: the server 7, the domain 3 and the account 2. figures_[which]
    // keeps the value labels in this order, and ShowSummary fills them by index.
    const QStringList captions[3] = {
        {tr("Number Of Domains:"), tr("Number Of Users:"), tr("Total Number Of Messages:"),
         tr("Used Space:"), tr("Free Space:"), tr("Outgoing Queue  Messages:"),
         tr("Outgoing Queue Size:")},
        {tr("Number Of Users:"), tr("Number Of Messages:"), tr("Used Space:")},
        {tr("Number Of Messages:"), tr("Used Space:")}};
    const char* groupNames[3] = {"ServerVolume", "DomainVolume", "UserVolume"};
    const QString groupTitles[3] = {tr("Server"), tr("Domain"), tr("Account")};
    const char* updateNames[3] = {"GlobalUpdate", "DomainUpdate", "UserUpdate"};
    for (int which = 0; which < 3; ++which) {
        auto* box = new QGroupBox(groupTitles[which], page);
        box->setObjectName(QString::fromLatin1(groupNames[which]));
        auto* row = new QHBoxLayout(box);
        auto* form = new QFormLayout;
        if (which > 0) {
            auto* edit = new QComboBox(box);
            edit->setEditable(true);
            edit->setObjectName(which == 1 ? QStringLiteral("DomainEdit")
                                           : QStringLiteral("UserEdit"));
            edit->setMinimumWidth(200);
            edit->setAccessibleName(which == 1 ? tr("Domain") : tr("Account"));
            if (context_.preferences)
                edit->addItems(HistoryEntries(which == 1
                                                  ? context_.preferences->MonitorDomainHistory()
                                                  : context_.preferences->MonitorAccountHistory()));
            // No entry is preselected, so the box opens empty.
            edit->setCurrentIndex(-1);
            (which == 1 ? domainEdit_ : userEdit_) = edit;
            form->addRow(which == 1 ? tr("Domain:") : tr("Account:"), edit);
            // Return counts the typed name and moves it to the top of the remembered names.
            // Picking from the list passes fromList, so the order stays as it is.
            connect(edit->lineEdit(), &QLineEdit::returnPressed, this,
                    [this, which] { ShowVolumeStatistics(which); });
            connect(edit, &QComboBox::activated, this,
                    [this, which] { ShowVolumeStatistics(which, true); });
        }
        for (const QString& caption : captions[which]) {
            auto* value = new QLabel(box);
            value->setTextInteractionFlags(Qt::TextSelectableByMouse);
            form->addRow(caption, value);
            figures_[static_cast<std::size_t>(which)].push_back(value);
        }
        auto* update = Button(box, updateNames[which], tr("&Refresh"));
        updateButtons_[static_cast<std::size_t>(which)] = update;
        connect(update, &QPushButton::clicked, this,
                [this, which] { ShowVolumeStatistics(which); });
        form->addRow(QString(), update);
        row->addLayout(form, 1);
        // The server's pie sets Used against Free; the domain's and account's set Used against
        // Rest.
        pies_[static_cast<std::size_t>(which)] =
            new VolumePie(tr("Used"), which == 0 ? tr("Free") : tr("Rest"), box);
        pies_[static_cast<std::size_t>(which)]->setObjectName(
            QString::fromLatin1(groupNames[which]) + QStringLiteral("Pie"));
        row->addWidget(pies_[static_cast<std::size_t>(which)]);
        layout->addWidget(box);
    }
    auto* note = new QLabel(tr("The server's pie shows the used space as a share of used plus "
                               "free space; the domain's and the account's show their share of "
                               "the mail directory and of the domain."),
                            page);
    note->setObjectName(QStringLiteral("VolumeNote"));
    note->setWordWrap(true);
    layout->addWidget(note);
    auto* state = new QHBoxLayout;
    countState_ = new QLabel(page);
    countState_->setObjectName(QStringLiteral("CountState"));
    cancelCount_ = Button(page, "CancelCount", tr("Cancel"));
    cancelCount_->setVisible(false);
    connect(cancelCount_, &QPushButton::clicked, this, [this] { CancelCounting(); });
    state->addWidget(countState_, 1);
    state->addWidget(cancelCount_);
    layout->addLayout(state);
    layout->addStretch();
    return page;
}

void TStatisticsForm::ShowVolumeStatistics(int which, bool fromList, bool quiet) {
    // Refused while a count runs (worker_ set) and for any group outside 0..2.
    if (which < 0 || which > 2 || worker_)
        return;
    std::string domain, account;
    if (which > 0) {
        QComboBox* edit = which == 1 ? domainEdit_ : userEdit_;
        const QString text = edit->currentText().trimmed();
        // An empty box does nothing.
        if (text.isEmpty())
            return;
        // A name the installation cannot hold is no domain or account of it:
        // refused by name rather than counted as another one.
        if (!CheckLatin1Fields({edit}))
            return;
        if (!fromList) {
            // The name moves to the top of the remembered entries.
            QStringList entries;
            for (int i = 0; i < edit->count(); ++i)
                entries << edit->itemText(i);
            entries.removeAll(text);
            entries.prepend(text);
            // With eight remembered names and a new ninth, the new name is prepended and the last
            // one dropped. A name already present moves to the front instead of appearing twice.
            while (entries.size() > kMaxRememberedNames)
                entries.removeLast();
            edit->clear();
            edit->addItems(entries);
            edit->setCurrentIndex(0);
            if (context_.preferences) {
                if (which == 1)
                    context_.preferences->SetMonitorDomainHistory(StoredHistory(entries));
                else
                    context_.preferences->SetMonitorAccountHistory(StoredHistory(entries));
            }
        }
        if (which == 1) {
            domain = Latin1Text(text);
        } else {
            account = Latin1Text(text);
            const std::size_t at = account.find('@');
            if (at != std::string::npos)
                domain = account.substr(at + 1);
        }
    }
    // quiet stops after the name checks and the remembered list: nothing is counted or shown.
    if (quiet)
        return;
    // Remotely, the source is asked synchronously under a wait cursor. Its error text goes to the
    // state line, and the figures stay as they were.
    remote::TCommUnit* link = context_.link ? context_.link() : nullptr;
    if (link) {
        QApplication::setOverrideCursor(Qt::WaitCursor);
        auto summary = Source().Summary(domain, account);
        QApplication::restoreOverrideCursor();
        if (summary)
            ShowSummary(which, *summary);
        else
            countState_->setText(L1(summary.status().message()));
        return;
    }
    // Locally: the store is read here, the mail directory walked on a
    // worker, so the window stays alive and the count can be cancelled.
    auto plan = monitor::PlanServerSummary(*context_.installation, domain, account);
    if (!plan) {
        countState_->setText(L1(plan.status().message()));
        return;
    }
    // count_ owns the shared state, and the worker gets a raw pointer. The pointer stays valid
    // because FinishCount releases the count only after joining the worker.
    count_ = std::make_unique<Count>();
    count_->which = which;
    Count* count = count_.get();
    // The plan is copied into the lambda, so the worker needs nothing from the form.
    // countStarting, when set, runs on the worker with the progress before counting starts.
    worker_ = std::make_unique<std::thread>([count, walk = *plan, hold = context_.countStarting] {
        if (hold)
            hold(count->progress);
        count->result = monitor::CountServerSummary(walk, &count->progress);
        count->done.store(true);
    });
    for (QLabel* label : figures_[static_cast<std::size_t>(which)])
        label->setText(tr("counting..."));
    // All three Refresh buttons are disabled while counting, matching the refusal at the top.
    for (QPushButton* button : updateButtons_)
        button->setEnabled(false);
    countState_->setText(tr("Counting the mail directory..."));
    cancelCount_->setVisible(true);
    countTimer_->start();
}

// Switches to the Volume Statistics page. A domain alone fills the Domain box; an account fills
// the Account box. Each is then counted as if Return had been pressed there.
void TStatisticsForm::ShowVolumeFor(const std::string& domain, const std::string& account) {
    pages_->setCurrentIndex(3);
    if (account.empty()) {
        domainEdit_->setEditText(L1(domain));
        ShowVolumeStatistics(1);
    } else {
        userEdit_->setEditText(L1(account));
        ShowVolumeStatistics(2);
    }
}

// While the worker runs, each tick only shows the entries so far. Once done, it stops the timer,
// joins and releases the worker, re-enables Refresh, and shows the figures or the error.
void TStatisticsForm::FinishCount() {
    if (!count_)
        return;
    if (!count_->done.load()) {
        countState_->setText(tr("Counting the mail directory: %1 entries so far...")
                                 .arg(static_cast<qulonglong>(count_->progress.entries.load())));
        return;
    }
    countTimer_->stop();
    if (worker_->joinable())
        worker_->join();
    worker_.reset();
    // Moving count_ out leaves it null, so later ticks return at once.
    std::unique_ptr<Count> count = std::move(count_);
    cancelCount_->setVisible(false);
    for (QPushButton* button : updateButtons_)
        button->setEnabled(true);
    if (count->result) {
        countState_->setText(
            tr("Counted %1 entries.").arg(static_cast<qulonglong>(count->progress.entries.load())));
        ShowSummary(count->which, *count->result);
    } else {
        // Nothing half-counted is shown as a figure.
        for (QLabel* label : figures_[static_cast<std::size_t>(count->which)])
            label->setText(QString());
        countState_->setText(L1(count->result.status().message()));
    }
}

// Sets the cancel flag, waits for the worker, then finishes through FinishCount with whatever
// result the count returned. The destructor and ResetMonitor call this so that no worker outlives
// the form or its source.
void TStatisticsForm::CancelCounting() {
    if (!worker_)
        return;
    count_->progress.cancel.store(true);
    worker_->join();
    FinishCount();
}

void TStatisticsForm::ShowSummary(int which, const monitor::TServerSummary& s) {
    namespace O = monitor::SummaryOffset;
    // Negative byte counts show as 0.
    auto size = [](int64_t bytes) {
        return L1(monitor::SizeText(static_cast<uint64_t>(std::max<int64_t>(0, bytes))));
    };
    auto& labels = figures_[static_cast<std::size_t>(which)];
    if (which == 0) {
        const QString values[] = {
            QString::number(s.I32(O::Domains)),  QString::number(s.I32(O::Users)),
            QString::number(s.I32(O::Messages)), size(s.I64(O::UsedBytes)),
            size(s.I64(O::FreeBytes)),           QString::number(s.I32(O::QueueMessages)),
            size(s.I64(O::QueueBytes))};
        for (std::size_t i = 0; i < labels.size(); ++i)
            labels[i]->setText(values[i]);
        // The server's pie uses used bytes against used plus free: 30 used and 10 free pass (30,
        // 40).
        pies_[0]->SetShare(
            monitor::PieShare(s.I64(O::UsedBytes), s.I64(O::UsedBytes) + s.I64(O::FreeBytes)));
    } else if (which == 1) {
        labels[0]->setText(QString::number(s.I32(O::DomainUsers)));
        labels[1]->setText(QString::number(s.I32(O::DomainMessages)));
        labels[2]->setText(size(s.I64(O::DomainBytes)));
        // The domain's and the account's shares are taken against the DomainWhole and AccountWhole
        // figures of the summary.
        pies_[1]->SetShare(monitor::PieShare(s.I64(O::DomainBytes), s.I64(O::DomainWhole)));
    } else {
        labels[0]->setText(QString::number(s.I32(O::AccountMessages)));
        labels[1]->setText(size(s.I64(O::AccountBytes)));
        pies_[2]->SetShare(monitor::PieShare(s.I64(O::AccountBytes), s.I64(O::AccountWhole)));
    }
}

// ---------------------------------------------------------------------------

void TStatisticsForm::RefreshMonitor(bool force) {
    // Another installation (a remote session began or ended): its sessions
    // and history start over.
    if (source_ && (context_.link ? context_.link() : nullptr) != sourceLink_)
        ResetMonitor();
    // Any std::exception from the counters, the graph or the source ends this tick without
    // changing what is shown.
    try {
        if (context_.counters) {
            const double now = Now();
            const auto sample = monitor::SampleOf(context_.counters());
            // The graph steps on every tick even while hidden, so it has no gap when shown.
            // Redrawing and the counter texts wait until the form is visible or the refresh is
            // forced.
            graph_.Step(now, sample);
            if (isVisible() || force)
                RedrawGraph();
        }
        // Disabled (index 0) reads no sessions at all.
        if (monitorSessions_->currentIndex() != 0)
            RefreshSessions(force);
        if (isVisible() || force)
            ShowCounterTexts();
    } catch (const std::exception&) {
        // A refresh that failed leaves what is shown; the next tick tries again.
    }
}

void TStatisticsForm::ResetMonitor() {
    // The count is cancelled first, so no count of the old installation finishes into the new one.
    // The SessionMonitor is replaced, keeping only its history limit.
    CancelCounting();
    source_.reset();
    sessions_ = monitor::SessionMonitor(sessions_.History().MaxHistory());
    FillActiveList(smtpList_, {});
    FillActiveList(pop3List_, {});
    RebuildHistoryList();
    UpdateSessionButtons();
}

} // namespace kestrova
