// The Server Monitor window and the User Statistics dialog on a demo
// installation with service peers as real processes: counters and the
// connections graph under a settable clock, sessions from the peers, the
// filtered history, the volume figures counted on a worker thread, and the
// same figures through kestrova-controld. Set KESTROVA_DIALOG_SHOTS to a
// directory to keep a picture of each page.

#include "ConsoleFixture.h"
#include "FixtureServices.h"
#include "PeerInstallation.h"
#include "RemoteTestSupport.h"
#include "TestSupport.h"
#include "console/accounts/AccountsSection.h"
#include "console/accounts/UserPanelBox.h"
#include "console/services/ConsoleActions.h"
#include "console/monitor/ConnectionChart.h"
#include "console/monitor/TSessionFilterForm.h"
#include "console/monitor/TStatForm.h"
#include "console/monitor/TStatisticsForm.h"
#include "console/trace/TTraceForm.h"
#include "console/trace/TraceMenu.h"
#include "console/widgets/FieldFault.h"
#include "consolecore/ConsolePreferences.h"
#include "monitor/services/ServiceTable.h"
#include "monitor/stats/ConnectionGraph.h"
#include "monitor/stats/UserStatistics.h"
#include "remote/link/CommUnit.h"
#include "store/install/Installation.h"
#include "store/files/ConfigFileAccess.h"
#include "store/install/LocalStore.h"
#include "store/trash/TrashOperations.h"

#include <QApplication>
#include <QCategoryAxis>
#include <QChart>
#include <QComboBox>
#include <QDir>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QProcess>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QTabWidget>
#include <QTest>
#include <QTimer>
#include <QTreeWidget>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>

namespace kestrova {
namespace {

using namespace kestrova::monitor;

// Grabs the widget into a pixmap and always expects a non-null picture, so every call also checks
// that the widget can be rendered. The PNG named after name is written only when
// KESTROVA_DIALOG_SHOTS holds a directory, which mkpath creates first. An ASSERT failure here
// returns from this helper only, not from the calling test.
void Screenshot(QWidget& window, const QString& name) {
    const QPixmap shot = window.grab();
    EXPECT_FALSE(shot.isNull()) << name.toStdString();
    const QString dir = qEnvironmentVariable("KESTROVA_DIALOG_SHOTS");
    if (!dir.isEmpty()) {
        ASSERT_TRUE(QDir().mkpath(dir));
        EXPECT_TRUE(shot.save(dir + QStringLiteral("/") + name + QStringLiteral(".png")));
    }
}

// Looks the child up by object name through the whole subtree below parent. A missing child is a
// non-fatal failure that names the object and yields nullptr, so where the test must stop, the
// caller adds its own ASSERT_NE, as for the chart.
template <class T> T* Find(QWidget& parent, const char* name) {
    T* found = parent.findChild<T*>(QString::fromLatin1(name));
    EXPECT_NE(found, nullptr) << name;
    return found;
}

// Builds one session record as a service peer reports it. An end time of 0 keeps the session
// active, so it lands in a Sessions list, while a non-zero end sends it to the history, as the
// assertions below show. Times are in days, like MakeDateTime. The received and sent lines are the
// same for every record; result defaults to 1 and server to true.
TSessionRecord Record(uint32_t id, uint8_t protocol, double start, double end, uint32_t bytes,
                      const char* ip, const char* value, uint8_t result = 1, bool server = true) {
    TSessionRecord s;
    s.SetU8(SessionOffset::Result, result);
    s.SetStartTime(start);
    s.SetEndTime(end);
    // Protocol 0 gets identity 1, any other protocol 2.
    s.SetI32(SessionOffset::Identity, protocol == 0 ? 1 : 2);
    s.SetIdentifier(id);
    s.SetU8(SessionOffset::Server, server ? 1 : 0);
    s.SetU8(SessionOffset::Protocol, protocol);
    s.SetByteCount(bytes);
    s.SetText(SessionOffset::Ip, SessionOffset::IpCapacity, ip);
    s.SetText(SessionOffset::Received, SessionOffset::ReceivedCapacity,
              "RCPT TO:<ann@example.test>");
    s.SetText(SessionOffset::Sent, SessionOffset::SentCapacity, "250 OK");
    s.SetText(SessionOffset::Value, SessionOffset::ValueCapacity, value);
    return s;
}

class StatisticsFormTest : public ::testing::Test {
protected:
    // Runs before each test of this fixture: a fresh demo installation in the scratch directory,
    // then the peers for services 0 and 1 as processes before anything reads their run directory.
    // The clock starts at 2026/03/14 09:00:00, and each of the four counter records starts one day
    // earlier; the uptime shown later counts from there.
    void SetUp() override {
        dir_ = test::MakeDemoInstallation(scratch_, "install");
        ASSERT_FALSE(dir_.empty());
        peers_ = std::make_unique<test::PeerInstallation>(dir_);
        ASSERT_TRUE(peers_->Start(0));
        ASSERT_TRUE(peers_->Start(1));
        installation_ = std::make_unique<Installation>(dir_);
        // Only the status of loading the settings record is checked; a failure ends the setup.
        ASSERT_TRUE(LocalStore(*installation_).LoadSettingsRecord().ok());
        // The host mail directory is kept in mail_ for Put, which writes the files the volume
        // counts walk.
        auto mail = MailDirectoryOnHost(*installation_);
        ASSERT_TRUE(mail.ok());
        mail_ = *mail;
        now_ = MakeDateTime({2026, 3, 14, 9, 0, 0});
        for (std::size_t r = 0; r < 4; ++r)
            counters_[r].SetStartTime(now_ - 1.0);
    }
    // Each callback captures this and reads the fixture only when called, so later changes to
    // now_, counters_ or remote_ reach a form already built. link yields the fixture's link only
    // while remote_ is true and nullptr otherwise. viewText stores caption and text so the test
    // can read what a View command produced.
    StatisticsFormContext Context() {
        StatisticsFormContext context;
        context.installation = installation_.get();
        context.preferences = &preferences_;
        context.link = [this] {
            return remote_ ? &link_ : nullptr;
        };
        context.runDirectory = peers_->RunDir();
        context.counters = [this]() -> const CounterRecords& {
            return counters_;
        };
        context.now = [this] {
            return now_;
        };
        context.viewText = [this](const QString& caption, const QString& text) {
            viewedCaption_ = caption;
            viewed_ = text;
        };
        return context;
    }
    // Publishes one service's session records in the peers' run directory, under the service's
    // pipe name with a ".sessions" suffix. The temporary stream is closed at the end of its
    // statement, so all bytes are written before the rename puts the file under its final name,
    // replacing any earlier list.
    void SetSessions(int service, const std::string& bytes) {
        const std::string file = peers_->RunDir() + "/" + ServicePipeName(service) + ".sessions";
        std::ofstream(file + ".new", std::ios::binary) << bytes;
        std::filesystem::rename(file + ".new", file);
    }
    // Writes size bytes of 'm' at mail_ followed by relative as given, creating any missing
    // folders; a second call on the same path overwrites the file.
    void Put(const std::string& relative, std::size_t size) {
        std::filesystem::create_directories(std::filesystem::path(mail_ + relative).parent_path());
        std::ofstream(mail_ + relative, std::ios::binary) << std::string(size, 'm');
    }
    // Polls up to 2000 times at 5 ms, about ten seconds. qWait runs the event loop between checks
    // rather than blocking it.
    void WaitForCount(TStatisticsForm& form) {
        for (int i = 0; i < 2000 && form.Counting(); ++i)
            QTest::qWait(5);
        ASSERT_FALSE(form.Counting());
    }
    // Collects one column's text from the top-level rows in display order; child rows are not
    // read.
    QStringList Column(QTreeWidget* list, int column) {
        QStringList texts;
        for (int i = 0; i < list->topLevelItemCount(); ++i)
            texts << list->topLevelItem(i)->text(column);
        return texts;
    }

    // Declared first, the scratch directory outlives every member declared after it, since members
    // are destroyed in reverse order.
    test::ScratchDir scratch_;
    std::string dir_;
    std::string mail_;
    std::unique_ptr<test::PeerInstallation> peers_;
    std::unique_ptr<Installation> installation_;
    TConsolePreferences preferences_;
    // The four counter records the form reads through context.counters on each refresh.
    CounterRecords counters_;
    // The settable clock, in days, behind context.now.
    double now_ = 0;
    // Selects, through Context's link callback, whether the form gets link_ or nullptr.
    bool remote_ = false;
    remote::TCommUnit link_;
    QString viewedCaption_, viewed_;
};

TEST_F(StatisticsFormTest, TheFourPagesWithLiveFigures) {
    TStatisticsForm form(Context());
    form.resize(1400, 860);
    // Lets the form be shown, laid out and grabbed without a window appearing; the fixed size
    // gives every picture the same geometry.
    form.setAttribute(Qt::WA_DontShowOnScreen);
    form.show();
    auto* pages = Find<QTabWidget>(form, "PageControl");

    // Protocol Statistics: an hour of connections on four services.
    namespace O = CounterOffset;
    // Each minute sampled at its start and 40 s in, as the timer does.
    for (int minute = 0; minute <= 60; ++minute) {
        // Each sample moves the clock and sets the total connections of all four services before
        // one refresh. That gives 122 samples from 09:00:00 to 10:00:40, with minute 60 read as
        // 10:00.
        for (int second : {0, 40}) {
            now_ = MakeDateTime({2026, 3, 14, 9, minute, second});
            for (int s = 0; s < 4; ++s) {
                // At second 0 each total is minute*30. At second 40 it adds (minute%9+1)*(4-s), so
                // service 0 gains the most. For minute 10, second 40 and service 1: 300 + 2*3 =
                // 306.
                const int total = minute * 30 + (second ? (minute % 9 + 1) * (4 - s) : 0);
                counters_[static_cast<std::size_t>(s)].SetI32(O::ConnectionsTotal, total);
            }
            form.RefreshMonitor(true);
        }
    }
    counters_[0].SetI32(O::MessagesReceived, 120);
    form.RefreshMonitor(true);
    auto* smtpCounters = Find<QWidget>(form, "SMTPCounters");
    QStringList texts;
    for (QLabel* label : smtpCounters->findChildren<QLabel*>())
        texts << label->text();
    // The last refresh ran at 10:00:40, and the counters started at 2026/03/13 09:00:00. That is
    // 25 h 0 min 40 s, or 1.0421 days, shown with two decimals as 1.04 Days.
    EXPECT_TRUE(texts.contains(QStringLiteral("25:00:40 (1.04 Days)")))
        << texts.join(u'|').toStdString();
    pages->setCurrentIndex(0);
    Screenshot(form, QStringLiteral("TStatisticsForm-protocol"));
    // The graph's time axis names every few minutes from the first, 09:00.
    auto* chart = Find<ConnectionChart>(form, "ConnectionsChart");
    ASSERT_NE(chart, nullptr);
    // The slot axis is the chart's first horizontal axis; any other axis type makes the cast yield
    // null and stops the test.
    auto* slotAxis = qobject_cast<QCategoryAxis*>(chart->chart()->axes(Qt::Horizontal).value(0));
    ASSERT_NE(slotAxis, nullptr);
    const QStringList slotLabels = slotAxis->categoriesLabels();
    ASSERT_GE(slotLabels.size(), 3) << slotLabels.join(u'|').toStdString();
    EXPECT_EQ(slotLabels.front(), QStringLiteral("09:00"));
    // The samples end at 10:00:40, so the last named slot lies in the 09 hour or is 10:00 itself,
    // depending on the label step.
    EXPECT_TRUE(slotLabels.back().startsWith(QStringLiteral("09:")) ||
                slotLabels.back() == QStringLiteral("10:00"))
        << slotLabels.back().toStdString();
    // A new graph type is written to the preferences at once. Index 0 is restored so the graph
    // stays as before for the later pages.
    Find<QComboBox>(form, "GraphType")->setCurrentIndex(1);
    EXPECT_EQ(preferences_.MonitorGraphType(), 1);
    Find<QComboBox>(form, "GraphType")->setCurrentIndex(0);

    // Active Sessions from the peers; a finished one goes to the history.
    const double start = MakeDateTime({2026, 3, 14, 9, 58, 10});
    // Two active SMTP sessions, the second with server false, plus one with result 2 that ended at
    // 09:58:10. The active ones start at 09:58:10, 2 min 30 s before the clock's 10:00:40.
    const TSessionRecord smtp[] = {
        Record(0x1A, 0, start, 0, 48213, "192.0.2.14", "ann@kestrova-demo.test"),
        Record(0x1B, 0, start, 0, 1200, "198.51.100.7", "bob@example.org", 1, false),
        Record(0x10, 0, start - 0.01, start, 30000, "10.0.0.5", "carol@kestrova-demo.test", 2)};
    // On the POP3 peer only 0x2A, with protocol 2, is active; the two protocol 1 sessions have
    // ended, so only 0x2A can reach the POP3 list.
    const TSessionRecord pop3[] = {
        Record(0x2A, 2, start, 0, 9000, "192.0.2.15", "john@kestrova-demo.test"),
        Record(0x20, 1, start - 0.02, start - 0.01, 4000, "10.0.0.9", "mary@kestrova-demo.test", 0),
        Record(0x21, 1, start - 0.03, start - 0.02, 90000, "192.0.2.200", "info@example.org")};
    // A sessions file is the records' bytes back to back, as View returns them.
    std::string smtpBytes, pop3Bytes;
    for (const TSessionRecord& r : smtp)
        smtpBytes += r.View();
    for (const TSessionRecord& r : pop3)
        pop3Bytes += r.View();
    SetSessions(0, smtpBytes);
    SetSessions(1, pop3Bytes);
    form.RefreshMonitor(true);
    auto* smtpList = Find<QTreeWidget>(form, "SMTPList");
    auto* pop3List = Find<QTreeWidget>(form, "POP3List");
    // The finished 0x10 is left out of the active SMTP list; column 1 holds the identifier as
    // eight hex digits.
    EXPECT_EQ(Column(smtpList, 1),
              (QStringList{QStringLiteral("0000001A"), QStringLiteral("0000001B")}));
    EXPECT_EQ(Column(pop3List, 2), (QStringList{QStringLiteral("192.0.2.15")}));
    // Duration of 0x1A: 10:00:40 minus 09:58:10 is 0:02:30.
    EXPECT_EQ(smtpList->topLevelItem(0)->text(3), QStringLiteral("0:02:30"));
    pages->setCurrentIndex(1);
    Screenshot(form, QStringLiteral("TStatisticsForm-sessions"));

    // "&Kill Session" sends 1441 with the identifier to the session's service.
    pop3List->setFocus();
    // With the POP3 list focused and its only row current, the kill goes to service 1's peer. The
    // message carries 42, the decimal value of identifier 0x2A.
    pop3List->setCurrentItem(pop3List->topLevelItem(0));
    Find<QPushButton>(form, "KillButton")->click();
    ASSERT_TRUE(test::WaitUntil([&] { return !peers_->Messages(1).empty(); }));
    EXPECT_EQ(peers_->Messages(1), "4096 1441 42 0\n");

    // Session History: three finished sessions, newest first; the filter
    // keeps those above 10 kB.
    auto* history = Find<QTreeWidget>(form, "HistoryList");
    // The finished sessions of both peers are expected in the order 0x21, 0x20, 0x10; column 2
    // holds the identifier in this list.
    EXPECT_EQ(Column(history, 2),
              (QStringList{QStringLiteral("00000021"), QStringLiteral("00000020"),
                           QStringLiteral("00000010")}));
    form.RefreshMonitor(true); // reported again: no second entry
    EXPECT_EQ(history->topLevelItemCount(), 3);
    // A second scratch directory holds the saved history file.
    test::ScratchDir shots;
    {
        // The filter dialog, answered by a timer once it is open.
        QTimer::singleShot(0, [&] {
            // Runs from the zero-delay timer inside the nested event loop of the dialog that the
            // click below opens, so the dialog is the active modal widget. An ASSERT failure here
            // leaves only the lambda.
            auto* dialog = qobject_cast<TSessionFilterForm*>(QApplication::activeModalWidget());
            ASSERT_NE(dialog, nullptr);
            // An amount of 10 drops 0x20, with 4000 bytes, and keeps 0x21 with 90000 and 0x10 with
            // 30000, as the next check expects.
            Find<QLineEdit>(*dialog, "AmountEdit")->setText(QStringLiteral("10"));
            Screenshot(*dialog, QStringLiteral("TSessionFilterForm"));
            dialog->accept();
        });
        Find<QPushButton>(form, "FilterButton")->click();
    }
    EXPECT_EQ(Column(history, 2),
              (QStringList{QStringLiteral("00000021"), QStringLiteral("00000010")}));
    // The accepted amount is kept in the preferences as typed.
    EXPECT_EQ(preferences_.HistoryFilterAmount(), "10");
    pages->setCurrentIndex(2);
    // Row 1 of the filtered list is 0x10, the session the View button opens below.
    history->setCurrentItem(history->topLevelItem(1));
    Screenshot(form, QStringLiteral("TStatisticsForm-history"));
    const std::string saved = shots.Path() + "history.txt";
    // Each line holds protocol, identifier, client, start, duration, size and value, each followed
    // by ';', and ends in CRLF. Sizes are bytes/1024 cut to two decimals: 90000 gives 87.890625,
    // shown as 87.89, and 30000 gives 29.296875, shown as 29.29 rather than 29.30. 09:58:10 minus
    // 0.01 day (14 min 24 s) gives 0x10's start, 09:43:46.
    ASSERT_TRUE(form.SaveHistory(QString::fromStdString(saved)));
    EXPECT_EQ(test::ReadAll(saved),
              "POP3;00000021;192.0.2.200;2026/03/14 09:14:58;0:14:19;87.89kB;info@example.org;\r\n"
              "SMTP;00000010;10.0.0.5;2026/03/14 09:43:46;0:14:19;29.29kB;carol@kestrova-demo."
              "test;\r\n");

    // View Session: the lines of the selected session from its day log.
    const TSessionRecord carol = form.Sessions().History().Entries().front();
    // The log is written where SessionLogPath places 0x10's day log, so the View button reads
    // these two lines.
    auto path = SessionLogPath(*installation_, SessionKey::Of(carol));
    ASSERT_TRUE(path.ok());
    std::filesystem::create_directories(std::filesystem::path(*path).parent_path());
    std::ofstream(*path, std::ios::binary)
        << "10.0.0.5 [00000010] SMTP in 2026/03/14 at 09:43:46 Connected\r\n"
           "10.0.0.5 [00000010] SMTP in 2026/03/14 at 09:44:00 Disconnected\r\n";
    // The view callback receives a caption made of protocol, client, bracketed identifier and
    // start, and the text ends with the session's last log line.
    Find<QPushButton>(form, "ViewHistoryButton")->click();
    EXPECT_EQ(viewedCaption_, QStringLiteral("SMTP: 10.0.0.5 [00000010] 2026/03/14 09:43:46"));
    EXPECT_TRUE(viewed_.endsWith(QStringLiteral("Disconnected\r\n")));

    // Volume Statistics: counted on a worker thread, then shown.
    Put("kestrova-demo.test/john/1.imap", 3 * 1024 * 1024);
    Put("kestrova-demo.test/mary/2.imap", 1024 * 1024);
    Put("example.org/info/3.imap", 2 * 1024 * 1024);
    Put("forward/q.tmp", 4096);
    pages->setCurrentIndex(3);
    // Argument 0 counts the whole server, 1 the domain in DomainEdit and 2 the user in UserEdit;
    // each count is checked in the box or pie that follows it.
    form.ShowVolumeStatistics(0);
    WaitForCount(form);
    auto* serverBox = Find<QWidget>(form, "ServerVolume");
    QStringList figures;
    for (QLabel* label : serverBox->findChildren<QLabel*>())
        figures << label->text();
    // 3 + 1 + 2 MB shows as 6.00MB; the 4096-byte file would add only 0.0039 MB, which the two
    // decimals do not show.
    EXPECT_TRUE(figures.contains(QStringLiteral("6.00MB"))) << figures.join(u'|').toStdString();
    Find<QComboBox>(form, "DomainEdit")->setEditText(QStringLiteral("kestrova-demo.test"));
    form.ShowVolumeStatistics(1);
    WaitForCount(form);
    // The domain's 4 MB of about 6 MB is 66.7 %, shown as a share of 67, so the share is rounded,
    // not cut.
    EXPECT_EQ(Find<QWidget>(form, "DomainVolumePie")->property("share").toInt(), 67);
    Find<QComboBox>(form, "UserEdit")->setEditText(QStringLiteral("john@kestrova-demo.test"));
    form.ShowVolumeStatistics(2);
    WaitForCount(form);
    // john's 3 MB of the domain's 4 MB gives a share of 75.
    EXPECT_EQ(Find<QWidget>(form, "UserVolumePie")->property("share").toInt(), 75);
    // The counted domain is remembered in the preferences, each name followed by ';'.
    EXPECT_EQ(preferences_.MonitorDomainHistory(), "kestrova-demo.test;");
    Screenshot(form, QStringLiteral("TStatisticsForm-volume"));
}

TEST_F(StatisticsFormTest, ACancelledCountShowsNoFigures) {
    // 400 files of 10 bytes each; the text 400 in the server box is looked for below as the sign
    // of a count that finished.
    for (int i = 0; i < 400; ++i)
        Put("example.org/info/" + std::to_string(i) + ".imap", 10);
    StatisticsFormContext context = Context();
    // The walk waits until the cancel was pressed, so the count cannot end
    // first on a fast disk.
    context.countStarting = [](SummaryProgress& progress) {
        [[maybe_unused]] const bool cancelled =
            test::WaitUntil([&] { return progress.cancel.load(); });
    };
    TStatisticsForm form(std::move(context));
    form.ShowVolumeStatistics(0);
    // The hook is still holding the count, so the form reports it running.
    ASSERT_TRUE(form.Counting());
    // Counting is expected to be false as soon as CancelCounting returns, with no wait in between.
    form.CancelCounting();
    EXPECT_FALSE(form.Counting());
    auto* serverBox = Find<QWidget>(form, "ServerVolume");
    for (QLabel* label : serverBox->findChildren<QLabel*>())
        EXPECT_NE(label->text(), QStringLiteral("400")) << label->text().toStdString();
    EXPECT_EQ(Find<QLabel>(form, "CountState")->text(), QString::fromLatin1(kSummaryCancelled));
}

TEST_F(StatisticsFormTest, RemotelyTheFiguresAndTheExportComeFromTheControlService) {
    // 2048 bytes for john, the only mail file this test writes, shown as 2.00kB after the remote
    // count.
    Put("kestrova-demo.test/john/1.imap", 2048);
    test::ControldProcess daemon;
    // Runs the control service on the same installation with no delay after a failed login, then
    // logs link_ in on its port.
    ASSERT_TRUE(daemon.Start(dir_, {"--failed-login-delay", "0"}));
    ASSERT_TRUE(test::ConnectAndLogIn(link_, daemon.Port()));
    // Set before the form is built, so the form's first call of context.link already returns
    // link_.
    remote_ = true;
    TStatisticsForm form(Context());
    Find<QComboBox>(form, "UserEdit")->setEditText(QStringLiteral("john@kestrova-demo.test"));
    form.ShowVolumeStatistics(2);
    // Counting is false at once because the figures came back from the control service, with no
    // worker thread left running.
    EXPECT_FALSE(form.Counting()); // the server counted
    auto* userBox = Find<QWidget>(form, "UserVolume");
    QStringList figures;
    for (QLabel* label : userBox->findChildren<QLabel*>())
        figures << label->text();
    EXPECT_TRUE(figures.contains(QStringLiteral("2.00kB"))) << figures.join(u'|').toStdString();
    EXPECT_EQ(Find<QWidget>(form, "UserVolumePie")->property("share").toInt(), 100);

    StatFormContext context;
    // The dialog reads through the form's own source, here the remote one, so its export comes
    // over the link.
    context.source = [&form]() -> MonitorSource& {
        return form.Source();
    };
    // The dialog's clock is fixed at 2026/03/14 12:00, and the dialog proposes the first of that
    // month up to that day, with the filter "*".
    context.now = [] {
        return MakeDateTime({2026, 3, 14, 12, 0, 0});
    };
    TStatForm dialog(std::move(context));
    EXPECT_EQ(Find<QLineEdit>(dialog, "FromEdit")->text(), QStringLiteral("2026/03/01"));
    EXPECT_EQ(Find<QLineEdit>(dialog, "ToEdit")->text(), QStringLiteral("2026/03/14"));
    EXPECT_EQ(Find<QLineEdit>(dialog, "FilterEdit")->text(), QStringLiteral("*"));
    const std::string file = scratch_.Path() + "stats.csv";
    ASSERT_TRUE(dialog.SaveTo(QString::fromStdString(file)));
    // The local export for the same range and filter must match the saved file byte for byte.
    auto local = ExportUserStatistics(*installation_, "2026/03/01", "2026/03/14", "*");
    ASSERT_TRUE(local.ok());
    EXPECT_EQ(test::ReadAll(file), *local);
    Screenshot(dialog, QStringLiteral("TStatForm"));
}

// "&Statistics..." of the Accounts menu on the main window: the Server
// Monitor section with the figures of the selected domain or account.
class AccountStatisticsTest : public test::ConsoleFixture {};

// Builds a demo installation with the admin tool in the program directory, allowing 30 s.
// admin@kestrova-demo.test then gets one mail file of 3072 bytes, so the counts have something to
// find.
TEST_F(AccountStatisticsTest, StatisticsOfTheSelectedDomainAndAccount) {
    QProcess admin;
    admin.start(
        QString::fromUtf8(KESTROVA_ADMIN_EXE),
        {QStringLiteral("demo"), QStringLiteral("create"), QString::fromStdString(ProgramDir())});
    ASSERT_TRUE(admin.waitForFinished(30000));
    ASSERT_EQ(admin.exitCode(), 0);
    std::filesystem::create_directories(ProgramDir() + "mail/kestrova-demo.test/admin");
    std::ofstream(ProgramDir() + "mail/kestrova-demo.test/admin/1.imap") << std::string(3072, 'm');
    auto window = Start();
    window->ShowSection(0);
    AccountsSection& accounts = window->Accounts();
    UserPanelBox& tree = *accounts.Tree();
    // The domain is the first top-level node of the accounts tree; it is expanded before its Users
    // category is used below.
    QTreeWidgetItem* demo = tree.topLevelItem(0);
    ASSERT_NE(demo, nullptr);
    demo->setExpanded(true);
    QAction* statistics = window->Actions().Get(Command::Statistics);
    TStatisticsForm* form = nullptr;
    // Dereferences form, so it is called only after form has been found; it polls for about ten
    // seconds while events run.
    const auto wait = [&] {
        for (int i = 0; i < 2000 && form->Counting(); ++i)
            QTest::qWait(5);
    };

    accounts.SelectNode(demo);
    ASSERT_TRUE(statistics->isEnabled());
    // With the domain selected, the command switches to section 1 and counts that domain, which
    // holds all of the server volume counted, a share of 100.
    statistics->trigger();
    // The Server Monitor is built when the command first shows it.
    form = window->findChild<TStatisticsForm*>();
    ASSERT_NE(form, nullptr);
    wait();
    EXPECT_EQ(window->SectionIndex(), 1);
    EXPECT_EQ(Find<QComboBox>(*form, "DomainEdit")->currentText(),
              QStringLiteral("kestrova-demo.test"));
    EXPECT_EQ(Find<QWidget>(*form, "DomainVolumePie")->property("share").toInt(), 100);

    window->ShowSection(0);
    // The first account under the domain's Users category is admin, whose statistics the same
    // command shows next.
    QTreeWidgetItem* users = UserPanelBox::CategoryNode(demo, Category::Users);
    ASSERT_NE(users, nullptr);
    ASSERT_GT(users->childCount(), 0);
    accounts.SelectNode(users->child(0));
    ASSERT_TRUE(statistics->isEnabled());
    statistics->trigger();
    wait();
    EXPECT_EQ(Find<QComboBox>(*form, "UserEdit")->currentText(),
              QStringLiteral("admin@kestrova-demo.test"));
    EXPECT_EQ(Find<QWidget>(*form, "UserVolumePie")->property("share").toInt(), 100);

    // A name the installation cannot hold (the euro sign is no Latin-1
    // character) is refused with the field marked: not counted as "?", not
    // remembered among the names.
    auto* user = Find<QComboBox>(*form, "UserEdit");
    QStringList remembered;
    for (int i = 0; i < user->count(); ++i)
        remembered << user->itemText(i);
    // The euro sign has no Latin-1 code, so the name cannot be stored. The combo's items are
    // recorded before and compared after, joined by '|' so any difference prints readably.
    user->setEditText(QStringLiteral("\u20ACuro@kestrova-demo.test"));
    Find<QPushButton>(*form, "UserUpdate")->click();
    wait();
    // The refused field carries kFieldFaultProperty, and the pie keeps the share of 100 from
    // admin's count.
    EXPECT_TRUE(user->property(kFieldFaultProperty).toBool());
    QStringList after;
    for (int i = 0; i < user->count(); ++i)
        after << user->itemText(i);
    EXPECT_EQ(after.join(QLatin1Char('|')).toStdString(),
              remembered.join(QLatin1Char('|')).toStdString());
    EXPECT_EQ(Find<QWidget>(*form, "UserVolumePie")->property("share").toInt(), 100);
}

// At 1024x700 the Server Monitor scrolls in one place: no page of its
// statistics scrolls up and down inside the section, and no page is cut.
TEST_F(AccountStatisticsTest, TheMonitorScrollsInOnePlaceOnASmallScreen) {
    // Settings are written before the main window starts, and showing section 1 builds the Server
    // Monitor under it.
    WriteSettings();
    auto window = Start();
    window->setAttribute(Qt::WA_DontShowOnScreen);
    window->resize(1024, 700);
    window->show();
    window->ShowSection(1);
    QApplication::processEvents();
    auto* form = window->findChild<TStatisticsForm*>();
    ASSERT_NE(form, nullptr);
    auto* pages = form->findChild<QTabWidget*>(QStringLiteral("PageControl"));
    ASSERT_NE(pages, nullptr);
    // Each page is made current and laid out before its scroll areas are checked; a visible area
    // with a vertical bar or any vertical scroll range fails.
    for (int page = 0; page < pages->count(); ++page) {
        pages->setCurrentIndex(page);
        QApplication::processEvents();
        for (QScrollArea* area : form->findChildren<QScrollArea*>()) {
            if (!area->isVisible())
                continue;
            EXPECT_FALSE(area->verticalScrollBar()->isVisible())
                << area->objectName().toStdString();
            EXPECT_EQ(area->verticalScrollBar()->maximum(), 0)
                << area->objectName().toStdString();
        }
    }
    // The graph is whole on its page.
    pages->setCurrentIndex(0);
    QApplication::processEvents();
    auto* chart = form->findChild<ConnectionChart*>(QStringLiteral("ConnectionsChart"));
    ASSERT_NE(chart, nullptr);
    // A height not below the chart's minimum means the page did not squeeze the graph.
    EXPECT_GE(chart->height(), chart->minimumHeight());
    // Of the areas around it, one at most can scroll it up and down.
    int vertical = 0;
    // Walks from the chart up to the top window, counting scroll areas whose vertical bar is not
    // always off; exactly one is expected.
    for (QWidget* w = chart->parentWidget(); w; w = w->parentWidget())
        if (auto* area = qobject_cast<QScrollArea*>(w);
            area && area->verticalScrollBarPolicy() != Qt::ScrollBarAlwaysOff)
            ++vertical;
    EXPECT_EQ(vertical, 1);
}

// The slot axis of the connections graph names slots by the table's own
// labels, at an even step from slot 0 up to the slot the graph has reached,
// on each scale, before and after the table scrolls. The day scale runs
// across the end of a year.
TEST(ConnectionChartTest, TheSlotAxisShowsTheTimesOfTheSlots) {
    // 21:37 is not on an hour or day boundary: the hour and day scales name slot 0 by the
    // truncated time, 30 21:00 and 12/30.
    const double start = MakeDateTime({2026, 12, 30, 21, 37, 0});
    struct Case {
        GraphScale scale;
        double slotLength; // in days
        int elapsed;       // slots since the start
        const char* first; // the label of slot 0
        // Picture name for Screenshot, or nullptr for none.
        const char* shot;
    } cases[] = {
        {GraphScale::Minute, 1.0 / 1440, 70, "21:37", nullptr},
        {GraphScale::Minute, 1.0 / 1440, 130, "21:48", "ConnectionChart-minute"},
        {GraphScale::Hour, 1.0 / 24, 50, "30 21:00", nullptr},
        {GraphScale::Hour, 1.0 / 24, 100, "31 02:00", "ConnectionChart-hour"},
        {GraphScale::Day, 1.0, 40, "12/30", nullptr},
        {GraphScale::Day, 1.0, 130, "01/06", "ConnectionChart-day"},
    };
    for (const Case& c : cases) {
        const std::string name =
            std::string(GraphScaleName(c.scale)) + " +" + std::to_string(c.elapsed);
        GraphTable table(c.scale, start);
        GraphSample sample{};
        // The last four slots each see a few connections.
        for (int k = 0; k <= 3; ++k) {
            // Series s gets k*(s+1)*3 connections in step k, with the flag true; k = 0 gives
            // zeros.
            for (std::size_t s = 0; s < sample.size(); ++s)
                sample[s] = {true, static_cast<uint16_t>(k * (s + 1) * 3)};
            // Steps at slots elapsed-3 through elapsed, so the current slot is elapsed slots after
            // the start. Once that passes what the table holds, slot 0 moves later: 130 minutes
            // put it at 21:48, against 21:37 for 70.
            table.Step(start + (c.elapsed - 3 + k) * c.slotLength, sample);
        }
        ConnectionChart chart;
        chart.resize(1000, 320);
        chart.setAttribute(Qt::WA_DontShowOnScreen);
        chart.show();
        // All four series are drawn.
        chart.Draw(table, {true, true, true, true});
        QApplication::processEvents();

        auto* axis = qobject_cast<QCategoryAxis*>(chart.chart()->axes(Qt::Horizontal).value(0));
        ASSERT_NE(axis, nullptr) << name;
        const QStringList labels = axis->categoriesLabels();
        ASSERT_GE(labels.size(), 3) << name;
        EXPECT_EQ(labels.front().toStdString(), c.first) << name;
        // Label 0 sits at slot 0, so label 1's end value is the step between labels. Each label i
        // must sit at i*step and carry the table's own label for that slot.
        const int step = static_cast<int>(axis->endValue(labels[1]));
        ASSERT_GT(step, 0) << name;
        for (int i = 0; i < labels.size(); ++i) {
            const double at = axis->endValue(labels[i]);
            EXPECT_EQ(at, static_cast<double>(i * step)) << name << " " << labels[i].toStdString();
            EXPECT_EQ(labels[i].toStdString(), table.Label(static_cast<int>(at)))
                << name << " at slot " << at;
        }
        // The last label must be the highest multiple of step not past the current slot: with a
        // step of 10 and current slot 119 it is 110.
        const int last = static_cast<int>(axis->endValue(labels.back()));
        EXPECT_LE(last, table.CurrentIndex()) << name << ": a slot not reached yet has a label";
        EXPECT_GT(last + step, table.CurrentIndex())
            << name << ": the last reached slots have none";
        if (c.shot)
            Screenshot(chart, QString::fromLatin1(c.shot));
    }
}

// "Trace this address" under the session lists: the Message Trace window of
// the window that holds the monitor, searching for the selected client.
TEST_F(StatisticsFormTest, TraceThisAddressSearchesForTheSelectedClient) {
    // The form is a child of window, the same window the TraceMenu is built for, and the Message
    // Trace window is then looked for under window.
    QWidget window;
    QMenu tools;
    LocalConfigFiles files(*installation_);
    ScriptedNotifier notifier;
    test::FixtureServices services(*installation_, files, notifier);
    new TraceMenu(services, {}, tools, nullptr, window);
    auto* form = new TStatisticsForm(Context(), &window);
    const double start = MakeDateTime({2026, 3, 14, 9, 58, 10});
    SetSessions(0, std::string(Record(0x1A, 0, start, 0, 48213, "192.0.2.14", "ann@kestrova-demo.test")
                                   .View()));
    form->RefreshMonitor(true);
    auto* smtpList = Find<QTreeWidget>(*form, "SMTPList");
    ASSERT_EQ(smtpList->topLevelItemCount(), 1);
    smtpList->setCurrentItem(smtpList->topLevelItem(0));
    QPushButton* trace =
        Find<QWidget>(*form, "SessionsPage")->findChild<QPushButton*>(QStringLiteral("TraceAddressButton"));
    ASSERT_NE(trace, nullptr);
    EXPECT_EQ(trace->text(), QStringLiteral("Trace this address"));
    trace->click();
    // The click creates the Message Trace window under window, with the client's IP filled in and
    // the recipient empty.
    auto* traceForm = window.findChild<TTraceForm*>();
    ASSERT_NE(traceForm, nullptr);
    EXPECT_EQ(Find<QLineEdit>(*traceForm, "IpEdit")->text(), QStringLiteral("192.0.2.14"));
    EXPECT_TRUE(Find<QLineEdit>(*traceForm, "ToEdit")->text().isEmpty());
    // Up to 4000 waits of 5 ms, about twenty seconds.
    for (int i = 0; i < 4000 && traceForm->Searching(); ++i)
        QTest::qWait(5); // the search's results come through the event loop
    EXPECT_FALSE(traceForm->Searching());
}

// A graph that began a few slots ago spans the chart's width: its axis ends
// at the slot reached (and half a label), not at the table's last slot.
TEST(ConnectionChartTest, AYoungGraphUsesTheWholeWidth) {
    const double start = MakeDateTime({2026, 12, 13, 9, 0, 0});
    for (const int reached : {3, 12, 60}) {
        GraphTable table(GraphScale::Minute, start);
        GraphSample sample{};
        // One step per minute, k/1440 of a day, from slot 0 through reached, so the current index
        // equals reached.
        for (int k = 0; k <= reached; ++k) {
            for (std::size_t s = 0; s < sample.size(); ++s)
                sample[s] = {true, static_cast<uint16_t>(k * (s + 1))};
            table.Step(start + k / 1440.0, sample);
        }
        ASSERT_EQ(table.CurrentIndex(), reached);
        ConnectionChart chart;
        chart.resize(1000, 320);
        chart.setAttribute(Qt::WA_DontShowOnScreen);
        chart.show();
        chart.Draw(table, {true, true, true, true});
        QApplication::processEvents();
        auto* axis = qobject_cast<QCategoryAxis*>(chart.chart()->axes(Qt::Horizontal).value(0));
        ASSERT_NE(axis, nullptr);
        // At least ten slots wide; beyond that, up to the reached slot and
        // the room of half a label.
        const double end = std::max(reached, 9);
        EXPECT_GE(axis->max(), end) << reached;
        EXPECT_LT(axis->max(), end + 0.1 * (end + 1) + 1) << reached;
        // A negative minimum leaves room to the left of slot 0.
        EXPECT_LT(axis->min(), 0.0) << reached;
    }
}

} // namespace
} // namespace kestrova
