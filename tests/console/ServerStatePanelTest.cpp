// The Server Monitor's Server-State panel with service peers as real
// processes: locally on their channels, and in remote mode through
// kestrova-controld. Set KESTROVA_MONITOR_SCREENSHOTS to a directory to keep
// a picture of each.

#include "ConsoleFixture.h"
#include "PeerInstallation.h"
#include "RemoteTestSupport.h"
#include "console/services/ConsoleActions.h"
#include "console/monitor/LocalServiceReader.h"

#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>
#include <QTimer>
#include <QToolButton>
#include <cstdlib>
#include <vector>

namespace kestrova {
namespace {

constexpr int kServerMonitor = 1;
constexpr int kSmtp = 0, kPop3 = 1, kIm = 3;

class ServerStatePanelTest : public test::ConsoleFixture {
protected:
    template <typename T = QLabel> T* Control(TConfigForm& window, const char* name) {
        // Inside the panel: a settings page has buttons of the same names.
        QWidget* panel = window.findChild<QWidget*>(QStringLiteral("ServerStatePanel"));
        T* control = panel ? panel->findChild<T*>(QString::fromLatin1(name)) : nullptr;
        EXPECT_NE(control, nullptr) << name;
        return control;
    }
    QString Text(TConfigForm& window, const char* name) { return Control(window, name)->text(); }
    int Picture(TConfigForm& window, const char* name) {
        return Control(window, name)->property("picture").toInt();
    }
    static void KeepPicture(TConfigForm& window, const char* file) {
        if (const char* dir = std::getenv("KESTROVA_MONITOR_SCREENSHOTS"))
            window.grab().save(QString::fromLocal8Bit(dir) + QLatin1Char('/') +
                               QString::fromLatin1(file));
    }
};

TEST_F(ServerStatePanelTest, ShowsAndSwitchesLocalServicesAndTellsThemToReload) {
    test::PeerInstallation peers(ProgramDir());
    for (int index : {kSmtp, kPop3, kIm})
        ASSERT_TRUE(peers.Start(index));
    WriteSettings();
    auto window = Start();
    window->setAttribute(Qt::WA_DontShowOnScreen); // the full size on a small screen
    window->resize(1280, 800);
    window->show();
    window->ShowSection(kServerMonitor);
    // The local services are read off the window's thread.
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
            return Text(*window, "IMStatePanel") == QStringLiteral("Running") &&
                   !Text(*window, "SMTPInOut").isEmpty();
        },
        10000));

    const struct {
        const char* prefix;
        bool running;
        const char* protocols;
    } rows[] = {{"SMTP", true, "SMTP"},
                {"POP3", true, "POP3,IMAP"},
                {"IM", true, "Instant Messaging Server"},
                {"Control", false, ""}};
    for (const auto& row : rows) {
        const std::string p = row.prefix;
        EXPECT_EQ(Text(*window, (p + "StatePanel").c_str()),
                  row.running ? QStringLiteral("Running") : QStringLiteral("Not Running"));
        EXPECT_EQ(Text(*window, (p + "ProtocolPanel").c_str()), QString::fromLatin1(row.protocols));
        EXPECT_EQ(Picture(*window, (p + "OnLed").c_str()), row.running ? 16 : 18);
        EXPECT_EQ(Picture(*window, (p + "OffLed").c_str()), row.running ? 18 : 17);
    }
    // The figures say what they count and in which unit.
    for (const char* name : {"SMTPConnections", "POP3Connections", "ControlConnections", "IMCount"})
        EXPECT_NE(Control(*window, name)->toolTip().indexOf(u"2{3} means 2 now, at most 3"), -1)
            << name;
    for (const char* name : {"SMTPInOut", "POP3InOut", "ControlInOut", "IMVolume"})
        EXPECT_NE(Control(*window, name)->toolTip().indexOf(u"kB = 1024 bytes"), -1) << name;
    EXPECT_TRUE(Control<QToolButton>(*window, "SMTPStartButton")->isChecked());
    EXPECT_TRUE(Control<QToolButton>(*window, "ControlStopButton")->isChecked());
    EXPECT_TRUE(Control<QPushButton>(*window, "OpenLogDir")->isEnabled());
    EXPECT_TRUE(Control<QToolButton>(*window, "ControlStartButton")->isEnabled());
    // The antivirus lamp follows the integrated engine as the command line
    // finds it on this machine.
    test::ScratchDir status;
    const test::RunResult engine =
        test::RunAdmin(status, {"--install", ProgramDir(), "antivirus", "status"});
    ASSERT_EQ(engine.exitCode, 0) << engine.err;
    const bool engineOn = engine.out.find("engine\tnot available") == std::string::npos &&
                          engine.out.find("integrated\ton") != std::string::npos;
    EXPECT_EQ(Text(*window, "AVStatePanel"),
              engineOn ? QStringLiteral("Running") : QStringLiteral("Not Running"))
        << engine.out;
    // Entering the section polled the counters; the timer moves them on.
    const QString first = Text(*window, "SMTPInOut");
    EXPECT_FALSE(first.isEmpty());
    EXPECT_TRUE(QTest::qWaitFor([&] { return Text(*window, "SMTPInOut") != first; }, 10000));
    EXPECT_FALSE(Text(*window, "POP3Connections").isEmpty());
    EXPECT_TRUE(Text(*window, "ControlConnections").isEmpty()); // not running
    KeepPicture(*window, "server-monitor-local.png");

    // A hung service costs each poll its deadline and no more: the window
    // goes on ticking, SMTP's counters empty, POP3's still there, SMTP's
    // last known state shown as not answering until it answers again.
    peers.SetMode(kSmtp, "hang");
    EXPECT_TRUE(QTest::qWaitFor([&] { return Text(*window, "SMTPInOut").isEmpty(); }, 10000));
    EXPECT_FALSE(Text(*window, "POP3InOut").isEmpty());
    EXPECT_EQ(Text(*window, "SMTPStatePanel"), QStringLiteral("Running (not answering)"));
    EXPECT_EQ(Text(*window, "POP3StatePanel"), QStringLiteral("Running"));
    peers.SetMode(kSmtp, "");
    EXPECT_TRUE(QTest::qWaitFor(
        [&] { return Text(*window, "SMTPStatePanel") == QStringLiteral("Running"); }, 10000));

    // "Start" on a running service does nothing; "Stop" stops it.
    Control<QToolButton>(*window, "SMTPStartButton")->click();
    Control<QToolButton>(*window, "IMStopButton")->click();
    EXPECT_TRUE(QTest::qWaitFor(
        [&] { return Text(*window, "IMStatePanel") == QStringLiteral("Not Running"); }, 10000));
    EXPECT_TRUE(Control<QToolButton>(*window, "IMStopButton")->isChecked());
    EXPECT_EQ(peers.Messages(kIm), "4096 16 0 0\n");
    EXPECT_EQ(peers.Messages(kSmtp), "");
    // "Start" without a program file to start says why in the window; the
    // next click that works takes the message away.
    QLabel* why = Control(*window, "ServiceControlMessage");
    EXPECT_TRUE(why->isHidden());
    Control<QToolButton>(*window, "ControlStartButton")->click();
    EXPECT_TRUE(why->isVisibleTo(window.get()));
    EXPECT_TRUE(why->text().startsWith(QStringLiteral("No program file "))) << why->text().toStdString();
    EXPECT_TRUE(why->text().contains(QString::fromStdString(ProgramDir()))) << why->text().toStdString();
    EXPECT_EQ(Text(*window, "ControlStatePanel"), QStringLiteral("Not Running"));
    Control<QToolButton>(*window, "SMTPStartButton")->click();
    EXPECT_TRUE(why->isHidden());

    // Apply tells the running services to reload.
    window->ConfigChange();
    window->OKButtonClick();
    // (each peer records the message on a thread of its own)
    for (int index : {kSmtp, kPop3})
        EXPECT_TRUE(
            QTest::qWaitFor([&] { return peers.Messages(index) == "4096 1280 0 0\n"; }, 10000))
            << index;
}

TEST_F(ServerStatePanelTest, HungServicesNeverHoldTheWindow) {
    test::PeerInstallation peers(ProgramDir());
    for (int index : {kSmtp, kPop3, kIm})
        ASSERT_TRUE(peers.Start(index));
    WriteSettings();
    auto window = Start();
    window->setAttribute(Qt::WA_DontShowOnScreen);
    window->resize(1280, 800);
    window->show();
    auto* reader = window->findChild<LocalServiceReader*>();
    ASSERT_NE(reader, nullptr);
    window->ShowSection(kServerMonitor);
    ASSERT_TRUE(QTest::qWaitFor(
        [&] { return Text(*window, "POP3StatePanel") == QStringLiteral("Running"); }, 10000));

    // The window's own timer counts how often its event loop ran while a
    // reading was under way: a read on the window's thread lets it run never.
    int ticksWhileReading = 0;
    QTimer beat;
    beat.setInterval(5);
    QObject::connect(&beat, &QTimer::timeout, &beat, [&] {
        if (reader->Reading())
            ++ticksWhileReading;
    });
    beat.start();

    // None, one, then two services hung; each switch back to the Server
    // Monitor finds a reading under way instead of making it then and there.
    const std::vector<std::vector<int>> hung = {{}, {kSmtp}, {kSmtp, kPop3}};
    for (const std::vector<int>& services : hung) {
        const int ticksBefore = ticksWhileReading;
        for (int index : services)
            peers.SetMode(index, "hang");
        window->ShowSection(2);
        window->ShowSection(kServerMonitor);
        EXPECT_TRUE(reader->Reading()) << services.size();
        for (int index : services) {
            const char* panel = index == kSmtp ? "SMTPStatePanel" : "POP3StatePanel";
            EXPECT_TRUE(QTest::qWaitFor(
                [&] { return Text(*window, panel) == QStringLiteral("Running (not answering)"); },
                10000))
                << panel << " " << services.size();
        }
        EXPECT_EQ(Text(*window, "IMStatePanel"), QStringLiteral("Running"));
        // A hung service's reading lasts at least its deadline; the event
        // loop went on meanwhile.
        if (!services.empty()) {
            EXPECT_GE(ticksWhileReading - ticksBefore, 2) << services.size();
        }
    }

    for (int index : {kSmtp, kPop3})
        peers.SetMode(index, "");
    EXPECT_TRUE(QTest::qWaitFor(
        [&] {
            return Text(*window, "SMTPStatePanel") == QStringLiteral("Running") &&
                   Text(*window, "POP3StatePanel") == QStringLiteral("Running");
        },
        10000));
}

TEST_F(ServerStatePanelTest, RemoteModeShowsTheServedServicesAndKeepsControlRunning) {
    test::ScratchDir scratch;
    const std::string served = test::MakeDemoInstallation(scratch, "served");
    ASSERT_FALSE(served.empty());
    test::PeerInstallation peers(served);
    ASSERT_TRUE(peers.Start(kSmtp));
    ASSERT_TRUE(peers.Start(kPop3));
    ASSERT_TRUE(peers.Install("im"));
    test::ControldProcess daemon;
    ASSERT_TRUE(daemon.Start(served, {"--failed-login-delay", "0"}));
    WriteSettings();
    auto window = Start();
    window->setAttribute(Qt::WA_DontShowOnScreen); // the full size on a small screen
    window->resize(1280, 800);
    window->show();
    const int port = daemon.Port();
    test::ConnectAsDemoAdministrator(*window, port);
    ASSERT_TRUE(window->RemoteMode());
    window->ShowSection(kServerMonitor);

    EXPECT_EQ(Text(*window, "SMTPStatePanel"), QStringLiteral("Running"));
    EXPECT_EQ(Text(*window, "IMStatePanel"), QStringLiteral("Not Running"));
    EXPECT_EQ(Text(*window, "ControlStatePanel"), QStringLiteral("Running"));
    EXPECT_EQ(Text(*window, "ControlProtocolPanel"), QStringLiteral("HTTP,Control"));
    EXPECT_FALSE(Control<QToolButton>(*window, "ControlStartButton")->isEnabled());
    EXPECT_FALSE(Control<QToolButton>(*window, "ControlStopButton")->isEnabled());
    EXPECT_FALSE(Control<QPushButton>(*window, "OpenLogDir")->isEnabled());
    EXPECT_FALSE(Control<QPushButton>(*window, "OpenIMArchiveButton")->isEnabled());
    EXPECT_FALSE(Text(*window, "ControlConnections").isEmpty()); // the Control service's own

    // Start through the link: the served installation's program is launched.
    Control<QToolButton>(*window, "IMStartButton")->click();
    EXPECT_EQ(Text(*window, "IMStatePanel"), QStringLiteral("Running"));
    EXPECT_TRUE(QTest::qWaitFor([&] { return peers.Control().IsServiceRunning(kIm); }, 10000));
    EXPECT_TRUE(QTest::qWaitFor([&] { return !Text(*window, "IMCount").isEmpty(); }, 10000));
    KeepPicture(*window, "server-monitor-remote.png");

    // Disconnected: the local installation, where nothing runs.
    window->Actions().Get(Command::Disconnect)->trigger();
    ASSERT_FALSE(window->RemoteMode());
    EXPECT_EQ(Text(*window, "ControlStatePanel"), QStringLiteral("Not Running"));
    EXPECT_EQ(Text(*window, "SMTPStatePanel"), QStringLiteral("Not Running"));
    EXPECT_TRUE(Text(*window, "ControlConnections").isEmpty());
    EXPECT_TRUE(Control<QToolButton>(*window, "ControlStartButton")->isEnabled());
    EXPECT_TRUE(Control<QPushButton>(*window, "OpenLogDir")->isEnabled());
}

} // namespace
} // namespace kestrova
