// The Message Trace window over day logs written here: the sessions of an
// address listed with their facts and the selected one's lines, the same
// locally and through a real kestrova-controld; Cancel stopping a local
// search between days and a remote one on the service; Tools > Message
// Trace... and "Trace this address" of the account tree on the main window.
// Set KESTROVA_DIALOG_SHOTS to a directory to keep a picture of the window.

#include "ConsoleFixture.h"
#include "FixtureServices.h"
#include "RemoteTestSupport.h"
#include "TestSupport.h"
#include "console/accounts/AccountsSection.h"
#include "console/accounts/UserPanelBox.h"
#include "console/main/TConfigForm.h"
#include "console/services/ConsoleActions.h"
#include "console/trace/TTraceForm.h"
#include "remote/link/CommUnit.h"
#include "store/install/Installation.h"
#include "store/settings/SettingsFile.h"

#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QElapsedTimer>
#include <QLineEdit>
#include <QMenu>
#include <QPointer>
#include <QPushButton>
#include <QTest>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>

namespace kestrova {
namespace {

// Lines of one session as the services write them, a second apart.
std::string Lines(const std::string& ip, const std::string& id, const std::string& protocol,
                  const std::string& date, int hour, int minute,
                  std::initializer_list<std::string> texts) {
    // Lines gives each text its own line, one second after the one before; hour 9 and minute 0
    // give "09:00:00", "09:00:01" and so on.
    std::string out;
    int second = 0;
    for (const std::string& text : texts) {
        char clock[40];
        std::snprintf(clock, sizeof clock, "%02d:%02d:%02d", hour, minute, second++);
        // Each line has the form "<ip> [<id>] <protocol> in <date> at <hh:mm:ss> <text>" and ends
        // with "\r\n".
        out +=
            ip + " [" + id + "] " + protocol + " in " + date + " at " + clock + " " + text + "\r\n";
    }
    return out;
}

// ann's mail on two days: a message from bob accepted for ann (zed refused),
// one refused at RCPT, and ann picking her mail up over POP3 the day after.
const std::string kAccepted =
    Lines("192.0.2.10", "00000010", "SMTP", "2026/03/14", 9, 0,
          {"Connected", "220 ready", "MAIL FROM:<bob@sender.test> SIZE=900",
           "RCPT TO:<ann@kestrova-demo.test>", "RCPT TO:<zed@kestrova-demo.test>", "DATA", "250 ok",
           "250 ok", "550 5.1.1 No such user", "354 go", "250 2.0.0 queued", "QUIT", "221 bye",
           "Disconnected"});
// A session refused at RCPT with 554; it has no DATA, so no size.
const std::string kRefused =
    Lines("198.51.100.7", "00000011", "SMTP", "2026/03/14", 10, 0,
          {"Connected", "220 ready", "MAIL FROM:<spam@spam.test>", "250 ok",
           "RCPT TO:<ann@kestrova-demo.test>", "554 5.7.1 Blocked", "QUIT", "Disconnected"});
// A session for someone other than ann. A search by ann's address does not match it, but the
// 192.0.2.* IP pattern does.
const std::string kOther = Lines("192.0.2.99", "00000012", "SMTP", "2026/03/14", 11, 0,
                                 {"Connected", "220 ready", "MAIL FROM:<x@sender.test>", "250 ok",
                                  "RCPT TO:<carl@example.org>", "250 ok", "QUIT", "Disconnected"});
// Written to the next day's log, so it comes first when the sessions are listed newest first.
const std::string kPickUp =
    Lines("192.0.2.20", "00000060", "POP3", "2026/03/15", 8, 0,
          {"Connected", "+OK ready", "USER ann@kestrova-demo.test", "+OK", "PASS x", "+OK",
           "RETR 1", "+OK", "QUIT", "+OK", "Disconnected"});

// Writes the SMTP sessions into the s-prefixed day log and the POP3 one into the p-prefixed log.
void WriteLogs(const std::string& installDir) {
    std::filesystem::create_directories(installDir + "logs");
    // Binary mode keeps the "\r\n" as written. The temporary stream is flushed and closed at the
    // end of the statement.
    std::ofstream(installDir + "logs/s20260314.log", std::ios::binary)
        << kAccepted << kRefused << kOther;
    std::ofstream(installDir + "logs/p20260315.log", std::ios::binary) << kPickUp;
}

// The lines of a fixture session as the window shows them.
QString Shown(const std::string& lines) {
    // Matches how the window shows a session's lines: Latin-1 text with "\r\n" replaced by "\n".
    QString text = QString::fromLatin1(lines);
    text.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
    return text;
}

// Polls every 5 ms through qWait so queued events and posted results are handled. done() is
// checked once more at the end, so a condition met just at the timeout still counts.
bool WaitFor(const std::function<bool()>& done, int ms = 20000) {
    QElapsedTimer timer;
    timer.start();
    while (!done() && timer.elapsed() < ms)
        QTest::qWait(5);
    return done();
}

// A missing child is reported as a non-fatal failure with its object name, and null is returned.
template <class T> T* Find(QWidget& parent, const char* name) {
    T* found = parent.findChild<T*>(QString::fromLatin1(name));
    EXPECT_NE(found, nullptr) << name;
    return found;
}

// Each test gets a fresh demo installation in a scratch directory, with its settings loaded and
// fixture services built on it; only some tests start the daemon.
class TraceFormTest : public ::testing::Test {
protected:
    void SetUp() override {
        dir_ = test::MakeDemoInstallation(scratch_, "demo");
        ASSERT_FALSE(dir_.empty());
        installation_ = std::make_unique<Installation>(dir_);
        // The settings must load before the file access and the services are built on the
        // installation.
        ASSERT_TRUE(LoadSettingsFile(*installation_));
        files_ = std::make_unique<LocalConfigFiles>(*installation_);
        services_ = std::make_unique<test::FixtureServices>(*installation_, *files_, notifier_);
    }
    // The services in the console's mode: remote with a link, else local.
    TraceFormContext Context(remote::TCommUnit* link) {
        // The link is set on the one shared services object; a null link makes the window search
        // locally.
        services_->link = link;
        return {*services_};
    }
    // Starts kestrova-controld on the installation with no delay after a failed login, then
    // connects link_ and logs in. It returns false if either step fails.
    bool StartDaemon() {
        if (!daemon_.Start(dir_, {"--failed-login-delay", "0"}))
            return false;
        return test::ConnectAndLogIn(link_, daemon_.Port());
    }

    test::ScratchDir scratch_;
    std::string dir_;
    std::unique_ptr<Installation> installation_;
    ScriptedNotifier notifier_;
    std::unique_ptr<LocalConfigFiles> files_;
    std::unique_ptr<test::FixtureServices> services_;
    test::ControldProcess daemon_;
    remote::TCommUnit link_;
};

TEST_F(TraceFormTest, AnAddressesSessionsAndTheirLinesLocallyAndThroughTheControlService) {
    // The logs are written before the daemon starts, and both passes read the same files.
    WriteLogs(dir_);
    ASSERT_TRUE(StartDaemon());
    struct Row {
        const char* time;
        const char* service;
        const char* ip;
        const char* from;
        const char* to;
        const char* size;
        const char* outcome;
        const char* reply;
        const std::string* lines;
    };
    // Newest first.
    const Row expected[] = {
        {"2026/03/15 08:00:00", "POP3", "192.0.2.20", "", "ann@kestrova-demo.test", "", "accepted",
         "+OK", &kPickUp},
        {"2026/03/14 10:00:00", "SMTP", "198.51.100.7", "spam@spam.test", "ann@kestrova-demo.test",
         "", "refused", "554 5.7.1 Blocked", &kRefused},
        {"2026/03/14 09:00:00", "SMTP", "192.0.2.10", "bob@sender.test",
         "ann@kestrova-demo.test, zed@kestrova-demo.test", "900", "accepted", "250 2.0.0 queued",
         &kAccepted},
    };
    // The same expectations are checked locally first, then through the Control service over
    // link_.
    for (bool remote : {false, true}) {
        SCOPED_TRACE(remote ? "through the Control service" : "locally");
        TTraceForm form(Context(remote ? &link_ : nullptr));
        // TraceAddress fills ToEdit and starts the search, which runs until Searching turns false.
        form.TraceAddress(QStringLiteral("ann@kestrova-demo.test"));
        ASSERT_TRUE(WaitFor([&] { return !form.Searching(); }));
        EXPECT_EQ(Find<QLineEdit>(form, "ToEdit")->text(),
                  QStringLiteral("ann@kestrova-demo.test"));
        // The status text is printed on failure, so a wrong count shows what the window reported.
        ASSERT_EQ(form.RowCount(), 3) << form.StatusText().toStdString();
        EXPECT_EQ(form.StatusText(), QStringLiteral("3 session(s) found."));
        for (int row = 0; row < 3; ++row) {
            const Row& e = expected[row];
            SCOPED_TRACE(e.time);
            // The cells are in column order; the size and sender are empty for the POP3 pickup.
            const char* cells[] = {e.time, e.service, e.ip,      e.from,
                                   e.to,   e.size,    e.outcome, e.reply};
            for (int column = 0; column < TTraceForm::ColumnCount; ++column)
                EXPECT_EQ(form.Cell(row, column).toStdString(), cells[column]) << column;
            // Selecting a row shows that session's lines, in the form that Shown gives.
            form.SelectRow(row);
            EXPECT_EQ(form.SessionText(), Shown(*e.lines));
        }
        // The outcome and the sender narrow it; a domain matches its addresses.
        Find<QLineEdit>(form, "FromEdit")->setText(QStringLiteral("*.test"));
        Find<QLineEdit>(form, "ToEdit")->setText(QStringLiteral("kestrova-demo.test"));
        Find<QComboBox>(form, "OutcomeCombo")->setCurrentText(QStringLiteral("refused"));
        form.SearchClick();
        ASSERT_TRUE(WaitFor([&] { return !form.Searching(); }));
        ASSERT_EQ(form.RowCount(), 1);
        EXPECT_EQ(form.Cell(0, TTraceForm::IpColumn), QStringLiteral("198.51.100.7"));
        // A client IP pattern.
        Find<QLineEdit>(form, "FromEdit")->clear();
        Find<QLineEdit>(form, "ToEdit")->clear();
        // Index 0 takes the outcome filter back to its first entry, so only the IP pattern filters
        // the next search.
        Find<QComboBox>(form, "OutcomeCombo")->setCurrentIndex(0);
        // 192.0.2.* matches .20 on the 15th, .99 at 11:00 and .10 at 09:00 on the 14th, so .99 is
        // row 1 in newest-first order.
        Find<QLineEdit>(form, "IpEdit")->setText(QStringLiteral("192.0.2.*"));
        form.SearchClick();
        ASSERT_TRUE(WaitFor([&] { return !form.Searching(); }));
        ASSERT_EQ(form.RowCount(), 3);
        EXPECT_EQ(form.Cell(1, TTraceForm::IpColumn), QStringLiteral("192.0.2.99"));
        // The picture is taken only in the remote pass, after a search for ann with row 2
        // selected.
        if (remote) {
            form.resize(1000, 560);
            Find<QLineEdit>(form, "IpEdit")->clear();
            Find<QLineEdit>(form, "ToEdit")->setText(QStringLiteral("ann@kestrova-demo.test"));
            form.SearchClick();
            ASSERT_TRUE(WaitFor([&] { return !form.Searching(); }));
            form.SelectRow(2);
            const QPixmap shot = form.grab();
            EXPECT_FALSE(shot.isNull());
            // With KESTROVA_DIALOG_SHOTS unset the picture is only checked, not saved.
            const QString dir = qEnvironmentVariable("KESTROVA_DIALOG_SHOTS");
            if (!dir.isEmpty()) {
                ASSERT_TRUE(QDir().mkpath(dir));
                EXPECT_TRUE(shot.save(dir + QStringLiteral("/message-trace.png")));
            }
        }
    }
}

TEST_F(TraceFormTest, CancelStopsTheSearchLocallyAndOnTheService) {
    // A session for ann on each of 200 days.
    std::filesystem::create_directories(dir_ + "logs");
    // 200 days from 2025/06/01 run to 2025/12/17, the newest row once the whole search runs.
    constexpr int kDays = 200;
    for (int i = 0; i < kDays; ++i) {
        const QDate date = QDate(2025, 6, 1).addDays(i);
        // The compact date names the log file, and the slashed one goes into the lines.
        const std::string stamp = date.toString(QStringLiteral("yyyyMMdd")).toStdString();
        const std::string logged = date.toString(QStringLiteral("yyyy/MM/dd")).toStdString();
        std::ofstream(dir_ + "logs/s" + stamp + ".log", std::ios::binary)
            << Lines("192.0.2.10", "00000010", "SMTP", logged, 9, 0,
                     {"Connected", "MAIL FROM:<bob@sender.test>", "250 ok",
                      "RCPT TO:<ann@kestrova-demo.test>", "250 ok", "QUIT", "Disconnected"});
    }
    {
        TTraceForm form(Context(nullptr));
        Find<QLineEdit>(form, "ToEdit")->setText(QStringLiteral("ann@kestrova-demo.test"));
        // A local SearchClick returns while the search thread is still running.
        form.SearchClick();
        EXPECT_TRUE(form.Searching());
        EXPECT_TRUE(Find<QPushButton>(form, "CancelButton")->isEnabled());
        // CancelClick ends Searching at once; rows the thread posted before it stopped may still
        // arrive.
        form.CancelClick();
        EXPECT_FALSE(form.Searching());
        QTest::qWait(50); // what the search thread posted before it stopped
        // The status begins "Search cancelled: " and fewer than all days are listed.
        EXPECT_LT(form.RowCount(), kDays);
        EXPECT_TRUE(form.StatusText().startsWith(QStringLiteral("Search cancelled: ")))
            << form.StatusText().toStdString();
        // Uncancelled, every day is listed, newest first.
        form.SearchClick();
        ASSERT_TRUE(WaitFor([&] { return !form.Searching(); }));
        ASSERT_EQ(form.RowCount(), kDays);
        EXPECT_EQ(form.Cell(0, TTraceForm::TimeColumn), QStringLiteral("2025/12/17 09:00:00"));
        EXPECT_EQ(form.Cell(kDays - 1, TTraceForm::TimeColumn),
                  QStringLiteral("2025/06/01 09:00:00"));
    }
    // Closing the window during a search stops it (the window waits for no
    // more than the day log being read).
    {
        // A heap window that deletes itself on close, closed while its search is running; it must
        // be gone within 5 s.
        auto* form = new TTraceForm(Context(nullptr));
        form->setAttribute(Qt::WA_DeleteOnClose);
        form->show();
        form->TraceAddress(QStringLiteral("ann@kestrova-demo.test"));
        QPointer<TTraceForm> alive(form);
        form->close();
        ASSERT_TRUE(WaitFor([&] { return alive.isNull(); }, 5000));
    }

    ASSERT_TRUE(StartDaemon());
    TraceFormContext context = Context(&link_);
    // With a page size of 10 the service returns the results ten sessions at a time.
    context.pageSize = 10;
    TTraceForm form(context);
    Find<QLineEdit>(form, "ToEdit")->setText(QStringLiteral("ann@kestrova-demo.test"));
    // Through the link, SearchClick returns with the first page of 10 already listed.
    form.SearchClick();
    // The first page is in; Cancel before the next is asked for.
    EXPECT_EQ(form.RowCount(), 10);
    // A positive handle names the search still open on the service; the raw request below reuses
    // it.
    const int32_t handle = form.RemoteHandle();
    EXPECT_GT(handle, 0);
    form.CancelClick();
    ASSERT_TRUE(WaitFor([&] { return !form.Searching(); }));
    EXPECT_EQ(form.RowCount(), 10);
    // The service has dropped the rest: a next page of that search is refused.
    remote::LinkBuffer next = remote::LinkBuffer::Request(remote::LinkCommand::TraceNextPage);
    next.SetI32(remote::layout::TraceNextPage::Handle, handle);
    next.SetI32(remote::layout::TraceNextPage::PageSize, 10);
    const auto reply = link_.Exchange(next, 1 << 20);
    ASSERT_TRUE(reply);
    // A non-zero first value of the reply is the refusal, so the service no longer holds that
    // search.
    EXPECT_NE(reply->I32(0), 0);
    // Left alone, the pages come one after the other until all are listed.
    form.SearchClick();
    ASSERT_TRUE(WaitFor([&] { return !form.Searching(); }));
    EXPECT_EQ(form.RowCount(), kDays);
    EXPECT_EQ(form.StatusText(), QStringLiteral("%1 session(s) found.").arg(kDays));
}

// Today's date as the services name their logs and write their lines.
std::pair<std::string, std::string> Today() {
    // localtime_r gives the local date; each 16-byte buffer holds an 8 or 10 character date and
    // its terminator.
    const std::time_t now = std::time(nullptr);
    std::tm local{};
    localtime_r(&now, &local);
    char day[16], date[16];
    std::strftime(day, sizeof day, "%Y%m%d", &local);
    std::strftime(date, sizeof date, "%Y/%m/%d", &local);
    return {day, date};
}

// Follow ticked after a search: a session appended to today's log is listed
// once its end line is there, one the search listed open is listed whole
// when it ends, one for someone else never; unticked, no round runs, and
// ticked again it brings what ended meanwhile. The same through a real
// kestrova-controld, whose search is asked again each round.
TEST_F(TraceFormTest, FollowListsTheSessionsThatEndUntilUnticked) {
    // The daemon is started once and serves the remote pass; the local pass ignores it.
    ASSERT_TRUE(StartDaemon());
    const auto [day, date] = Today();
    std::filesystem::create_directories(dir_ + "logs");
    const std::string log = dir_ + "logs/s" + day + ".log";
    for (bool remote : {false, true}) {
        SCOPED_TRACE(remote ? "through the Control service" : "locally");
        // Each pass starts from an empty today's log.
        std::filesystem::remove(log);
        // Each append opens the log in append mode and closes it again, so the text is on disk
        // when the window next reads it.
        auto append = [&log](const std::string& text) {
            std::ofstream(log, std::ios::binary | std::ios::app) << text;
        };
        append(Lines("192.0.2.40", "00000070", "SMTP", date, 1, 0,
                     {"Connected", "MAIL FROM:<old@sender.test>", "250 ok",
                      "RCPT TO:<ann@kestrova-demo.test>", "250 ok", "Disconnected"}));
        // Still open: no Disconnected line, so the first search lists it as "dropped (open)" in
        // row 0, the newer of the two.
        append(Lines("192.0.2.42", "00000072", "SMTP", date, 1, 30,
                     {"Connected", "MAIL FROM:<open@sender.test>", "250 ok",
                      "RCPT TO:<ann@kestrova-demo.test>", "250 ok"}));

        TraceFormContext context = Context(remote ? &link_ : nullptr);
        // Rounds run every 20 ms, locally and through the link alike.
        context.followInterval = 20;
        context.remoteFollowInterval = 20;
        TTraceForm form(context);
        auto* follow = Find<QCheckBox>(form, "FollowCheck");
        ASSERT_TRUE(follow->isEnabled());
        form.TraceAddress(QStringLiteral("ann@kestrova-demo.test"));
        ASSERT_TRUE(WaitFor([&] { return !form.Searching(); }));
        ASSERT_EQ(form.RowCount(), 2);
        EXPECT_EQ(form.Cell(0, TTraceForm::OutcomeColumn), QStringLiteral("dropped (open)"));
        follow->setChecked(true);
        EXPECT_TRUE(form.StatusText().contains(QStringLiteral("Following the logs")));
        // Waits until the round counter has grown by the given amount from its value now.
        auto rounds = [&form](uint64_t more) {
            const uint64_t until = form.FollowRounds() + more;
            return WaitFor([&] { return form.FollowRounds() >= until; });
        };
        ASSERT_TRUE(rounds(1));
        // The follow took over from the search: nothing listed twice.
        EXPECT_EQ(form.RowCount(), 2);

        // The .41 session has no end line yet, and .99 is for carl, so the next two rounds list
        // neither.
        append(Lines("192.0.2.41", "00000071", "SMTP", date, 2, 0,
                     {"Connected", "MAIL FROM:<new@sender.test>", "250 ok",
                      "RCPT TO:<ann@kestrova-demo.test>", "250 ok"}));
        append(Lines("192.0.2.99", "00000073", "SMTP", date, 2, 10,
                     {"Connected", "MAIL FROM:<x@sender.test>", "250 ok",
                      "RCPT TO:<carl@example.org>", "250 ok", "Disconnected"}));
        ASSERT_TRUE(rounds(2));
        EXPECT_EQ(form.RowCount(), 2);
        // The end line for .41 completes it, so it is listed in row 0 with the time of its first
        // line, 02:00:00.
        append("192.0.2.41 [00000071] SMTP in " + date + " at 02:00:09 Disconnected\r\n");
        ASSERT_TRUE(WaitFor([&] { return form.RowCount() == 3; }));
        // Column 0 is left empty here because it holds today's date; it is checked on its own
        // below.
        const char* first[] = {
            "",        "SMTP", "192.0.2.41", "new@sender.test", "ann@kestrova-demo.test", "",
            "dropped", ""};
        for (int column = 1; column < TTraceForm::ColumnCount; ++column)
            EXPECT_EQ(form.Cell(0, column).toStdString(), first[column]) << column;
        EXPECT_EQ(form.Cell(0, TTraceForm::TimeColumn).toStdString(), date + " 02:00:00");

        // The session listed open ends: its row is replaced, not added.
        append(Lines("192.0.2.42", "00000072", "SMTP", date, 2, 30,
                     {"DATA", "354 go", "250 2.0.0 queued", "Disconnected"}));
        ASSERT_TRUE(WaitFor(
            [&] { return form.Cell(1, TTraceForm::OutcomeColumn) == QStringLiteral("accepted"); }));
        EXPECT_EQ(form.RowCount(), 3);
        EXPECT_EQ(form.Cell(1, TTraceForm::IpColumn), QStringLiteral("192.0.2.42"));
        EXPECT_EQ(form.Cell(1, TTraceForm::ReplyColumn), QStringLiteral("250 2.0.0 queued"));
        form.SelectRow(1);
        EXPECT_TRUE(form.SessionText().endsWith(QStringLiteral("Disconnected\n")));
        for (int row = 0; row < form.RowCount(); ++row)
            EXPECT_NE(form.Cell(row, TTraceForm::IpColumn), QStringLiteral("192.0.2.99"));

        // Unticked: no round begins.
        follow->setChecked(false);
        ASSERT_TRUE(WaitFor([&] { return !form.FollowPolling(); }));
        EXPECT_FALSE(form.StatusText().contains(QStringLiteral("Following the logs")));
        const uint64_t stopped = form.FollowRounds();
        append(Lines("192.0.2.43", "00000074", "SMTP", date, 3, 0,
                     {"Connected", "MAIL FROM:<later@sender.test>", "250 ok",
                      "RCPT TO:<ann@kestrova-demo.test>", "250 ok", "Disconnected"}));
        // 200 ms is ten 20 ms intervals, long enough for several rounds if any were still running.
        QTest::qWait(200); // ten intervals
        EXPECT_EQ(form.FollowRounds(), stopped);
        EXPECT_EQ(form.RowCount(), 3);
        // Ticked again, it goes on where it stopped.
        follow->setChecked(true);
        ASSERT_TRUE(WaitFor([&] { return form.RowCount() == 4; }));
        EXPECT_EQ(form.Cell(0, TTraceForm::IpColumn), QStringLiteral("192.0.2.43"));
    }
}

// Following with nothing searched: the sessions that end from then on
// (through a Control service: the search first, then what ends). The
// window closed while a round reads a large log: the round stops between
// blocks and the window goes.
TEST_F(TraceFormTest, FollowWithoutASearchAndClosingDuringARound) {
    const auto [day, date] = Today();
    std::filesystem::create_directories(dir_ + "logs");
    const std::string log = dir_ + "logs/s" + day + ".log";
    {
        // About 24 MB of one long session's lines.
        std::string line = "192.0.2.7 [000000AA] SMTP in " + date + " at 00:00:01 250 ok\r\n";
        // 4096 lines of 60 bytes, written 100 times, make 409,600 lines or 24,576,000 bytes.
        std::string block;
        for (int i = 0; i < 4096; ++i)
            block += line;
        std::ofstream out(log, std::ios::binary);
        // The session starts but never ends, so following lists nothing from it however much is
        // read.
        out << Lines("192.0.2.7", "000000AA", "SMTP", date, 0, 0,
                     {"Connected", "MAIL FROM:<bulk@sender.test>"});
        for (int i = 0; i < 100; ++i)
            out << block;
    }
    {
        TraceFormContext context = Context(nullptr);
        context.followInterval = 20;
        // Follow ticked with nothing searched, then the window closed during the first round over
        // the large log; it must be freed within 10 s.
        auto* form = new TTraceForm(context);
        form->setAttribute(Qt::WA_DeleteOnClose);
        form->show();
        Find<QCheckBox>(*form, "FollowCheck")->setChecked(true);
        EXPECT_TRUE(form->FollowPolling());
        QPointer<TTraceForm> alive(form);
        form->close();
        ASSERT_TRUE(WaitFor([&] { return alive.isNull(); }, 10000));
    }
    TraceFormContext context = Context(nullptr);
    context.followInterval = 20;
    // A list limit of 1 keeps only the newest session.
    context.shownLimit = 1;
    TTraceForm form(context);
    Find<QLineEdit>(form, "ToEdit")->setText(QStringLiteral("kestrova-demo.test"));
    Find<QCheckBox>(form, "FollowCheck")->setChecked(true);
    // The first round finds no ended session for the domain, so nothing is listed.
    ASSERT_TRUE(WaitFor([&] { return form.FollowRounds() >= 1; }));
    EXPECT_EQ(form.RowCount(), 0);
    std::ofstream(log, std::ios::binary | std::ios::app)
        << Lines("192.0.2.8", "000000AB", "SMTP", date, 4, 0,
                 {"Connected", "MAIL FROM:<b@sender.test>", "250 ok",
                  "RCPT TO:<ann@kestrova-demo.test>", "250 ok", "Disconnected"});
    ASSERT_TRUE(WaitFor([&] { return form.RowCount() == 1; }));
    EXPECT_EQ(form.Cell(0, TTraceForm::IpColumn), QStringLiteral("192.0.2.8"));
    // Beyond the list's limit the newest are kept, and the window says so.
    std::ofstream(log, std::ios::binary | std::ios::app)
        << Lines("192.0.2.9", "000000AC", "SMTP", date, 5, 0,
                 {"Connected", "MAIL FROM:<c@sender.test>", "250 ok",
                  "RCPT TO:<bea@kestrova-demo.test>", "250 ok", "Disconnected"});
    ASSERT_TRUE(
        WaitFor([&] { return form.Cell(0, TTraceForm::IpColumn) == QStringLiteral("192.0.2.9"); }));
    EXPECT_EQ(form.RowCount(), 1);
    EXPECT_TRUE(form.StatusText().startsWith(QStringLiteral("The newest 1 session(s) are shown")))
        << form.StatusText().toStdString();

    // Through the Control service, Follow ticked with nothing searched
    // searches the fields first, and the rounds take over from there.
    ASSERT_TRUE(StartDaemon());
    TraceFormContext remoteContext = Context(&link_);
    remoteContext.remoteFollowInterval = 20;
    // Remote, ticking Follow first searches the fields, which lists the .8 and .9 sessions, then
    // rounds begin.
    TTraceForm remote(remoteContext);
    Find<QLineEdit>(remote, "ToEdit")->setText(QStringLiteral("kestrova-demo.test"));
    Find<QCheckBox>(remote, "FollowCheck")->setChecked(true);
    ASSERT_TRUE(WaitFor([&] { return !remote.Searching() && remote.FollowRounds() >= 1; }));
    EXPECT_EQ(remote.RowCount(), 2);
    // The ended .10 session for cy is added in row 0 by a later round.
    std::ofstream(log, std::ios::binary | std::ios::app)
        << Lines("192.0.2.10", "000000AD", "SMTP", date, 6, 0,
                 {"Connected", "MAIL FROM:<d@sender.test>", "250 ok",
                  "RCPT TO:<cy@kestrova-demo.test>", "250 ok", "Disconnected"});
    ASSERT_TRUE(WaitFor([&] { return remote.RowCount() == 3; }));
    EXPECT_EQ(remote.Cell(0, TTraceForm::IpColumn), QStringLiteral("192.0.2.10"));
}

// Uses the console fixture so the main window can be started with its menus.
class TraceMenuTest : public test::ConsoleFixture {};

TEST_F(TraceMenuTest, ToolsMessageTraceAndTraceThisAddressOfTheAccountTree) {
    test::ScratchDir scratch;
    // Makes the demo installation in the program directory that the main window opens.
    ASSERT_EQ(test::RunAdmin(scratch, {"demo", "create", ProgramDir()}).exitCode, 0);
    WriteLogs(ProgramDir());
    // Adds a session for admin to the same day log, so only one session matches admin's address.
    std::ofstream(ProgramDir() + "logs/s20260314.log", std::ios::app | std::ios::binary)
        << Lines("192.0.2.30", "00000013", "SMTP", "2026/03/14", 12, 0,
                 {"Connected", "MAIL FROM:<x@sender.test>", "250 ok",
                  "RCPT TO:<admin@kestrova-demo.test>", "250 ok", "QUIT", "Disconnected"});
    auto window = Start();
    QMenu* tools = window->findChild<QMenu*>(QStringLiteral("ToolsMenu"));
    ASSERT_NE(tools, nullptr);
    auto* open = window->findChild<QAction*>(QStringLiteral("MessageTraceAction"));
    ASSERT_NE(open, nullptr);
    EXPECT_TRUE(tools->actions().contains(open));
    EXPECT_EQ(open->text(), QStringLiteral("Message &Trace..."));
    // Triggering the action opens an empty window as a child of the main window; no search runs.
    open->trigger();
    auto* form = window->findChild<TTraceForm*>();
    ASSERT_NE(form, nullptr);
    EXPECT_EQ(form->RowCount(), 0);
    // The close is followed by handling the events and deferred deletes, so the window is gone
    // before the next lookup.
    form->close();
    QApplication::processEvents();
    QApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_EQ(window->findChild<TTraceForm*>(), nullptr);

    // The account tree's context menu is the Accounts menu.
    window->ShowSection(0);
    AccountsSection& accounts = window->Accounts();
    UserPanelBox& tree = *accounts.Tree();
    QTreeWidgetItem* demo = tree.topLevelItem(0);
    ASSERT_NE(demo, nullptr);
    demo->setExpanded(true);
    // Loads the domain's nodes so its Users category and its accounts exist.
    accounts.LoadDomainNode(demo);
    QTreeWidgetItem* users = UserPanelBox::CategoryNode(demo, Category::Users);
    ASSERT_NE(users, nullptr);
    QTreeWidgetItem* admin = nullptr;
    // The admin account is the first user whose text starts with "admin".
    for (int i = 0; i < users->childCount(); ++i)
        if (users->child(i)->text(0).startsWith(QStringLiteral("admin")))
            admin = users->child(i);
    ASSERT_NE(admin, nullptr);
    // The selected account node gives the address that "Trace this address" uses.
    accounts.SelectNode(admin);
    QMenu* accountsMenu = window->findChild<QMenu*>(QStringLiteral("AccountsMenu"));
    ASSERT_NE(accountsMenu, nullptr);
    auto* trace = window->findChild<QAction*>(QStringLiteral("TraceAddressAction"));
    ASSERT_NE(trace, nullptr);
    EXPECT_TRUE(accountsMenu->actions().contains(trace));
    EXPECT_EQ(trace->text(), QStringLiteral("Trace this address"));
    // The action opens the trace window with admin's address in ToEdit and starts the search at
    // once.
    trace->trigger();
    form = window->findChild<TTraceForm*>();
    ASSERT_NE(form, nullptr);
    EXPECT_EQ(Find<QLineEdit>(*form, "ToEdit")->text(), QStringLiteral("admin@kestrova-demo.test"));
    ASSERT_TRUE(WaitFor([&] { return !form->Searching(); }));
    ASSERT_EQ(form->RowCount(), 1) << form->StatusText().toStdString();
    EXPECT_EQ(form->Cell(0, TTraceForm::IpColumn), QStringLiteral("192.0.2.30"));
}

} // namespace
} // namespace kestrova
