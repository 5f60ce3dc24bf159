/*
 * Builds the Services grid, with one row per service holding two lamps, a state text, a protocol
 * text and an exclusive Start/Stop pair of tool buttons. It also builds a Statistics grid of
 * twelve figures and an Antivirus box with two directory buttons. ShowStates, ShowAntivirusState,
 * ShowRunningTime and ShowTrafficCounters copy the monitor's current state and texts into these
 * widgets; lamps are redrawn only when their picture changes. A Start or Stop click maps its tag
 * to a service, asks the monitor to act, shows any failure text below the rows, then calls the
 * refresh callback.
 */
#include "console/monitor/ServerStatePanel.h"

#include <QButtonGroup>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <iterator>
#include <QPainter>
#include <QPushButton>
#include <QRadialGradient>
#include <QToolButton>
#include <QVBoxLayout>

namespace kestrova {

namespace {

using monitor::ServiceIndex;

// Lamp picture ids; LampPicture draws any other value as the dark grey lamp.
constexpr int kLitGreen = 16, kLitRed = 17, kDark = 18;

// The rows in the panel's order, with their control names and button tags.
struct RowNames {
    // The service index into rows_ and into the monitor. The order of kRows is only the grid
    // order, so Control (index 2) is shown below Instant Messaging (index 3).
    int index;
    const char* caption;
    const char* prefix;
    const char* start;
    const char* stop;
    // The Start button's tag, and the Stop button gets startTag + 1. Tags run 0 to 7, and tag / 2
    // is the row's position in kRows.
    int startTag;
};
constexpr RowNames kRows[] = {
    {0, "SMTP", "SMTP", "SMTPStartButton", "SMTPStopButton", 0},
    {1, "POP3 / IMAP", "POP3", "POP3StartButton", "Pop3StopButton", 2},
    {3, "Instant Messaging", "IM", "IMStartButton", "IMStopButton", 4},
    {2, "Control", "Control", "ControlStartButton", "ControlStopButton", 6},
};

// The Statistics panel: caption and control name, in the order of
// StatisticsTexts.
constexpr std::pair<const char*, const char*> kStatistics[] = {
    {"Running Time:", "RunningTime"},
    {"Messages Received:", "MsgsReceived"},
    {"Messages Sent:", "MsgsSent"},
    {"Messages Failed:", "MsgsFailed"},
    {"SMTP Connections:", "SMTPConnections"},
    {"POP3/IMAP Connections:", "POP3Connections"},
    {"Control Connections:", "ControlConnections"},
    {"IM Connections:", "IMCount"},
    {"SMTP In/Out:", "SMTPInOut"},
    {"POP3/IMAP In/Out:", "POP3InOut"},
    {"Control In/Out:", "ControlInOut"},
    {"IM Volume:", "IMVolume"},
};

// What each figure of the Statistics panel shows, in the order above.
constexpr const char* kStatisticTips[] = {
    "How long the SMTP service has run: hours:minutes:seconds, from a day on in days",
    "Messages the SMTP service received since it started",
    "Messages the SMTP service sent since it started",
    "Messages the SMTP service could not deliver since it started",
    "SMTP connections (incoming and outgoing) open now; in braces the most that were open at "
    "once since the service started: 2{3} means 2 now, at most 3",
    "POP3 connections / IMAP connections open now; in braces the most open at once since the "
    "service started: 2{3} means 2 now, at most 3",
    "Connections of the Control service (remote administration) open now; in braces the most "
    "open at once: 2{3} means 2 now, at most 3",
    "Instant Messaging connections open now; in braces the most open at once: 2{3} means 2 "
    "now, at most 3",
    "Bytes the SMTP service received and sent since it started, together: kB = 1024 bytes, "
    "MB = 1024 kB",
    "Bytes of POP3 / of IMAP, received and sent, since the services started: kB = 1024 bytes, "
    "MB = 1024 kB",
    "Bytes of the Control service, received and sent: kB = 1024 bytes, MB = 1024 kB",
    "Bytes of Instant Messaging, received and sent: kB = 1024 bytes, MB = 1024 kB",
};
// Keeps one tip per figure, so kStatisticTips[i] can be read for every i of kStatistics.
static_assert(std::size(kStatisticTips) == std::size(kStatistics));

// A sunken, framed label that shows one value; every state, protocol and statistic text uses it.
QLabel* Panel(QWidget* parent, const QString& name) {
    auto* label = new QLabel(parent);
    label->setObjectName(name);
    label->setFrameShape(QFrame::StyledPanel);
    label->setFrameShadow(QFrame::Sunken);
    label->setMinimumWidth(80);
    return label;
}

QLabel* Lamp(QWidget* parent, const QString& name) {
    auto* lamp = new QLabel(parent);
    lamp->setObjectName(name);
    lamp->setFixedSize(18, 18);
    return lamp;
}

} // namespace

// Draws a 16 x 16 logical lamp at the given ratio: at 1.5 the pixmap is 24 x 24 device pixels,
// while painting stays in 16 x 16 coordinates.
QPixmap LampPicture(int picture, qreal devicePixelRatio) {
    const int size = 16;
    QPixmap pixmap(static_cast<int>(size * devicePixelRatio),
                   static_cast<int>(size * devicePixelRatio));
    pixmap.setDevicePixelRatio(devicePixelRatio);
    pixmap.fill(Qt::transparent);
    QPainter painter(&pixmap);
    painter.setRenderHint(QPainter::Antialiasing);
    QColor light;
    QColor deep;
    switch (picture) {
    case kLitGreen:
        light = QColor(170, 255, 170);
        deep = QColor(20, 150, 40);
        break;
    case kLitRed:
        light = QColor(255, 170, 160);
        deep = QColor(190, 30, 20);
        break;
    default:
        light = QColor(150, 150, 150);
        deep = QColor(70, 70, 70);
        break;
    }
    // The gradient centre sits up and to the left, at (6.08, 5.6), with radius 9.6, so the light
    // colour reads as a highlight and the deep colour fills the rim.
    QRadialGradient gradient(QPointF(size * 0.38, size * 0.35), size * 0.6);
    gradient.setColorAt(0, light);
    gradient.setColorAt(1, deep);
    painter.setPen(QPen(QColor(40, 40, 40), 1));
    painter.setBrush(gradient);
    // The circle is inset 1.5 pixels, so the 1-pixel outline (half of it outside the path) spans 1
    // to 15 and stays inside the 16-pixel square.
    painter.drawEllipse(QRectF(1.5, 1.5, size - 3, size - 3));
    return pixmap;
}

ServerStatePanel::ServerStatePanel(monitor::ServiceMonitor& monitor, QWidget* parent)
    : QWidget(parent), monitor_(monitor) {
    setObjectName(QStringLiteral("ServerStatePanel"));
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);

    auto* services = new QGroupBox(tr("Services"), this);
    services->setObjectName(QStringLiteral("ServerState"));
    auto* grid = new QGridLayout(services);
    for (const RowNames& names : kRows) {
        // rows_ is filled by service index, while r, the pointer difference from kRows, is the
        // grid row.
        Row& row = rows_[static_cast<std::size_t>(names.index)];
        const int r = static_cast<int>(&names - kRows);
        const QString prefix = QString::fromLatin1(names.prefix);
        row.onLed = Lamp(services, prefix + QStringLiteral("OnLed"));
        row.offLed = Lamp(services, prefix + QStringLiteral("OffLed"));
        auto* caption = new QLabel(QString::fromLatin1(names.caption), services);
        row.state = Panel(services, prefix + QStringLiteral("StatePanel"));
        row.protocols = Panel(services, prefix + QStringLiteral("ProtocolPanel"));
        row.protocols->setMinimumWidth(150);
        auto* group = new QButtonGroup(services);
        // Only one of a row's two buttons can be checked, so the pair shows which state the
        // service is in.
        group->setExclusive(true);
        row.start = new QToolButton(services);
        row.stop = new QToolButton(services);
        for (auto [button, name, text, tag] :
             {std::tuple{row.start, names.start, tr("Start"), names.startTag},
              std::tuple{row.stop, names.stop, tr("Stop"), names.startTag + 1}}) {
            button->setObjectName(QString::fromLatin1(name));
            button->setText(text);
            button->setCheckable(true);
            button->setProperty("tag", tag);
            button->setMinimumWidth(56);
            group->addButton(button);
            // Every button of every row goes to the same handler, which tells them apart by tag
            // alone.
            connect(button, &QToolButton::clicked, this,
                    [this, tag = tag] { SMTPStopButtonClick(tag); });
        }
        grid->addWidget(row.onLed, r, 0);
        grid->addWidget(row.offLed, r, 1);
        grid->addWidget(caption, r, 2);
        grid->addWidget(row.state, r, 3);
        grid->addWidget(row.protocols, r, 4);
        grid->addWidget(row.start, r, 5);
        grid->addWidget(row.stop, r, 6);
    }
    // The protocol column takes the spare width.
    grid->setColumnStretch(4, 1);
    controlMessage_ = new QLabel(services);
    controlMessage_->setObjectName(QStringLiteral("ServiceControlMessage"));
    controlMessage_->setWordWrap(true);
    // Plain text, so a failure message is never read as rich text.
    controlMessage_->setTextFormat(Qt::PlainText);
    controlMessage_->setTextInteractionFlags(Qt::TextSelectableByMouse);
    controlMessage_->setForegroundRole(QPalette::BrightText);
    controlMessage_->setAccessibleName(tr("Why the service did not start or stop"));
    controlMessage_->setVisible(false);
    // The message spans all seven columns on the grid row after the last service row.
    grid->addWidget(controlMessage_, static_cast<int>(std::size(kRows)), 0, 1, 7);
    layout->addWidget(services);

    auto* lower = new QHBoxLayout;
    auto* statistics = new QGroupBox(tr("Statistics"), this);
    statistics->setObjectName(QStringLiteral("Statistics"));
    auto* figures = new QGridLayout(statistics);
    for (std::size_t i = 0; i < statistics_.size(); ++i) {
        // The figures fill two columns of six from top to bottom: i = 7 gives row 1, with its
        // caption in column 2 and its value in column 3.
        const int r = static_cast<int>(i % 6);
        const int c = static_cast<int>(i / 6) * 2;
        auto* caption = new QLabel(tr(kStatistics[i].first), statistics);
        caption->setToolTip(tr(kStatisticTips[i]));
        figures->addWidget(caption, r, c);
        statistics_[i] = Panel(statistics, QString::fromLatin1(kStatistics[i].second));
        statistics_[i]->setToolTip(tr(kStatisticTips[i]));
        figures->addWidget(statistics_[i], r, c + 1);
    }
    lower->addWidget(statistics, 1);

    auto* side = new QVBoxLayout;
    auto* antivirus = new QGroupBox(tr("Antivirus"), this);
    antivirus->setObjectName(QStringLiteral("AntivirusPanel"));
    auto* avRow = new QHBoxLayout(antivirus);
    avOn_ = Lamp(antivirus, QStringLiteral("AVOnLed"));
    avOff_ = Lamp(antivirus, QStringLiteral("AVOffLed"));
    avState_ = Panel(antivirus, QStringLiteral("AVStatePanel"));
    avRow->addWidget(avOn_);
    avRow->addWidget(avOff_);
    avRow->addWidget(avState_, 1);
    side->addWidget(antivirus);
    openLogDir_ = new QPushButton(tr("Open &Log Directory..."), this);
    openLogDir_->setObjectName(QStringLiteral("OpenLogDir"));
    openArchiveButton_ = new QPushButton(tr("Open Message Archive Director&y..."), this);
    openArchiveButton_->setObjectName(QStringLiteral("OpenIMArchiveButton"));
    // Both callbacks may be unset; a click then does nothing.
    connect(openLogDir_, &QPushButton::clicked, this, [this] {
        if (openLogs_)
            openLogs_();
    });
    connect(openArchiveButton_, &QPushButton::clicked, this, [this] {
        if (openArchive_)
            openArchive_();
    });
    side->addWidget(openLogDir_);
    side->addWidget(openArchiveButton_);
    side->addStretch(1);
    lower->addLayout(side);
    layout->addLayout(lower);

    // Fills every widget from the monitor before the panel is first shown.
    ShowStates();
    ShowTrafficCounters();
}

// shown holds the id this lamp last got. The id is also stored as the "picture" property, so the
// lamp's state can be read without inspecting its pixmap.
void ServerStatePanel::SetLamp(QLabel* lamp, int& shown, int picture) {
    if (shown == picture)
        return; // a lamp that already shows the picture is not redrawn
    shown = picture;
    // Drawn at the ratio the panel has at this call.
    lamp->setPixmap(LampPicture(picture, devicePixelRatioF()));
    lamp->setProperty("picture", picture);
}

void ServerStatePanel::ShowServiceState(int index, bool running) {
    Row& row = rows_[static_cast<std::size_t>(index)];
    // Running lights the on lamp green and darkens the off lamp; not running does the reverse with
    // red.
    SetLamp(row.onLed, row.onPicture, running ? kLitGreen : kDark);
    SetLamp(row.offLed, row.offPicture, running ? kDark : kLitRed);
    // A service whose answer is overdue keeps its last known state.
    const QString state = running ? tr("Running") : tr("Not Running");
    // For example "Running (not answering)" when the monitor has marked the service overdue.
    row.state->setText(monitor_.Answering(index) ? state : tr("%1 (not answering)").arg(state));
    row.protocols->setText(QString::fromLatin1(monitor_.ProtocolText(index)));
    (running ? row.start : row.stop)->setChecked(true);
}

void ServerStatePanel::ShowStates() {
    // In remote mode the log and archive directories cannot be opened, and the Control service's
    // own row cannot be started or stopped.
    const bool local = !monitor_.RemoteMode();
    openLogDir_->setEnabled(local);
    openArchiveButton_->setEnabled(local);
    const Row& control = rows_[static_cast<std::size_t>(ServiceIndex::Control)];
    control.start->setEnabled(local);
    control.stop->setEnabled(local);
    // Goes by service index, so rows_ needs an entry for every index below kServiceCount.
    for (int index = 0; index < monitor::kServiceCount; ++index)
        ShowServiceState(index, monitor_.Running(index));
    ShowAntivirusState();
}

void ServerStatePanel::ShowAntivirusState() {
    const bool running = monitor_.AntivirusRunning();
    SetLamp(avOn_, avOnPicture_, running ? kLitGreen : kDark);
    SetLamp(avOff_, avOffPicture_, running ? kDark : kLitRed);
    avState_->setText(running ? tr("Running") : tr("Not Running"));
}

void ServerStatePanel::ShowRunningTime() {
    // Figure 0 is Running Time in kStatistics' order; only it is updated here, without the other
    // figures.
    statistics_[0]->setText(QString::fromLatin1(monitor_.Texts().RunningTime));
}

void ServerStatePanel::ShowTrafficCounters() {
    const monitor::StatisticsTexts t = monitor_.Texts();
    // This order must match kStatistics, since texts[i] goes to the panel captioned
    // kStatistics[i].
    const std::string* texts[] = {&t.RunningTime,        &t.MsgsReceived,    &t.MsgsSent,
                                  &t.MsgsFailed,         &t.SMTPConnections, &t.POP3Connections,
                                  &t.ControlConnections, &t.IMCount,         &t.SMTPInOut,
                                  &t.POP3InOut,          &t.ControlInOut,    &t.IMVolume};
    for (std::size_t i = 0; i < statistics_.size(); ++i)
        statistics_[i]->setText(QString::fromLatin1(*texts[i]));
}

void ServerStatePanel::SMTPStopButtonClick(int tag) {
    // Maps a row's position in kRows (tag / 2) back to its service index, mirroring kRows' index
    // column: tag 5 gives position 2, service 3 (Instant Messaging), and being odd it is a stop.
    static constexpr int kServiceOfPair[] = {0, 1, 3, 2};
    // Tags outside 0 to 7 are ignored, which keeps tag / 2 inside the table.
    if (tag < 0 || tag > 7)
        return;
    const int index = kServiceOfPair[tag / 2];
    const bool start = tag % 2 == 0;
    // Carried out only when the state shown differs; every click refreshes.
    monitor_.StartStopService(index, start);
    // A start or stop that could not be done says why here, not only to
    // the program's standard error.
    const std::string& failure = monitor_.LastControlFailure();
    // An empty failure hides the message line, so a successful click clears an earlier error.
    controlMessage_->setText(QString::fromLocal8Bit(failure.data(), static_cast<qsizetype>(failure.size())));
    controlMessage_->setVisible(!failure.empty());
    // Asks the owner to read the states again, so the panel shows what the service did.
    if (refresh_)
        refresh_();
}

} // namespace kestrova
