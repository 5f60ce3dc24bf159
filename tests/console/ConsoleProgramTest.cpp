// The program entry: command line, splash decision, one instance per user and
// desktop, the screenshot run of the real executable, and the exit code of a
// start whose console login is cancelled.

#include "console/main/ConsoleProgram.h"

#include "ConsoleFixture.h"
#include "console/services/ConsoleActions.h"
#include "console/main/SingleInstance.h"
#include "console/main/TConfigForm.h"
#include "console/main/TOpenInstallationForm.h"
#include "consolecore/RecentInstallations.h"
#include "store/install/Installation.h"
#include "store/settings/SettingsFile.h"
#include "support/PathForm.h"
#include "consolecore/ConsoleSections.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QLocalSocket>
#include <QMessageBox>
#include <QProcess>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>
#include <QTimer>

namespace kestrova {
namespace {

namespace F = SettingsOffset;

// Turns a brace list of UTF-8 literals into the QStringList that ParseConsoleOptions and
// RunConsole take, so each case can spell its command line inline; an empty brace list gives an
// empty list, which parses as a start with no arguments.
QStringList Args(std::initializer_list<const char*> args) {
    QStringList list;
    for (const char* a : args)
        list << QString::fromUtf8(a);
    return list;
}

// Double-dash options take their value either as the next word or after "=", and fill their own
// fields without setting anyArgument. Any other word sets anyArgument, whether it is a slash
// switch or a bare word, and only "/ForceConnect" also sets forceConnect.
TEST(ConsoleOptionsTest, CommandLine) {
    ConsoleOptions o = ParseConsoleOptions(
        Args({"--install", "/srv/mail", "--settings=/tmp/c.ini", "--screenshot", "/tmp/out"}));
    EXPECT_TRUE(o.error.isEmpty());
    EXPECT_EQ(o.installDir, QStringLiteral("/srv/mail"));
    EXPECT_EQ(o.settingsFile, QStringLiteral("/tmp/c.ini"));
    EXPECT_EQ(o.screenshotDir, QStringLiteral("/tmp/out"));
    EXPECT_FALSE(o.anyArgument); // stand-ins for the registry do not count
    EXPECT_FALSE(o.forceConnect);

    // "/ForceConnect" counts both as an argument and as the connect request. The bare word
    // "anything" on the next parse counts as an argument only.
    o = ParseConsoleOptions(Args({"/ForceConnect"}));
    EXPECT_TRUE(o.anyArgument);
    EXPECT_TRUE(o.forceConnect);
    o = ParseConsoleOptions(Args({"anything"}));
    EXPECT_TRUE(o.anyArgument);
    EXPECT_FALSE(o.forceConnect);

    // With no "--failed-login-delay" the field stays -1. A given value is taken as milliseconds,
    // and even "=0" is an option rather than an argument.
    EXPECT_EQ(ParseConsoleOptions(Args({})).failedLoginDelayMs, -1);
    EXPECT_EQ(ParseConsoleOptions(Args({"--failed-login-delay", "250"})).failedLoginDelayMs, 250);
    EXPECT_FALSE(ParseConsoleOptions(Args({"--failed-login-delay=0"})).anyArgument);
    // Each of these command lines must leave a non-empty error: an option with no value after it,
    // an empty "=" value, an unknown double-dash option, and delays of -1, 60001 or "3s". A valid
    // delay therefore lies between 0 and 60000 and is a bare whole number. The joined command line
    // is streamed into the failure message so the failing case can be read off.
    for (const auto& bad :
         {Args({"--install"}), Args({"--settings="}), Args({"--frobnicate"}),
          Args({"--failed-login-delay"}), Args({"--failed-login-delay", "-1"}),
          Args({"--failed-login-delay", "60001"}), Args({"--failed-login-delay", "3s"})})
        EXPECT_FALSE(ParseConsoleOptions(bad).error.isEmpty()) << bad.join(u' ').toStdString();
    EXPECT_TRUE(ParseConsoleOptions(Args({"--help"})).help);
}

// Gives every test below the fixture's settings file, scratch directory, program directory and the
// Start/WriteSettings helpers.
class ConsoleProgramTest : public test::ConsoleFixture {};

// With no "Splash" value the plain start shows the splash and the argument start does not. With
// Splash=true even the plain start is suppressed, and Splash=false does not bring the splash back
// for an argument start, so an argument wins whatever the value says.
TEST_F(ConsoleProgramTest, AnArgumentSuppressesTheSplashWithoutReadingTheKey) {
    const ConsoleOptions plain = ParseConsoleOptions(Args({"--install", "/x"}));
    const ConsoleOptions argument = ParseConsoleOptions(Args({"/noservice"}));
    // No "Splash" value: the splash shows unless there is an argument.
    EXPECT_FALSE(SplashSuppressed(plain, Registry()));
    EXPECT_TRUE(SplashSuppressed(argument, Registry()));
    ASSERT_TRUE(Registry().WriteBool(QStringLiteral("Splash"), true));
    EXPECT_TRUE(SplashSuppressed(plain, Registry()));
    ASSERT_TRUE(Registry().WriteBool(QStringLiteral("Splash"), false));
    EXPECT_TRUE(SplashSuppressed(argument, Registry()));
}

TEST_F(ConsoleProgramTest, OneInstancePerUserAndDesktop) {
    // The instance name is derived from the settings file path, so consoles using different
    // settings files get different names and do not block each other.
    const QString name = SingleInstance::NameFor(RegistryFile());
    EXPECT_NE(name, SingleInstance::NameFor(Scratch(QStringLiteral("other.ini"))));
    // Held in a unique_ptr so it can be destroyed part-way through, which releases the name for
    // the third claim.
    auto first = std::make_unique<SingleInstance>(name);
    ASSERT_TRUE(first->Claim());
    // The spy is attached before the second Claim runs, so an activation request sent during that
    // call is still counted.
    QSignalSpy raised(first.get(), &SingleInstance::ActivationRequested);
    SingleInstance second(name);
    EXPECT_FALSE(second.Claim());
    // wait() only returns true for a signal that arrives after it starts. The count check also
    // accepts one already delivered while the second Claim ran, and the next line insists on at
    // least one either way.
    EXPECT_TRUE(raised.wait(3000) || raised.count() > 0);
    EXPECT_GE(raised.count(), 1);

    // Once the first is gone, the next start is the instance.
    first.reset();
    SingleInstance third(name);
    EXPECT_TRUE(third.Claim());
}

// Starts the real executable twice on the same installation and settings file. The second start
// must find the first, end normally with code 0 and leave the first running.
TEST_F(ConsoleProgramTest, SecondStartOfTheProgramEndsWithZero) {
    WriteSettings();
    // The children get no X11 or Wayland display and the offscreen platform, so they run the same
    // on a machine without a desktop.
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.remove(QStringLiteral("DISPLAY"));
    env.remove(QStringLiteral("WAYLAND_DISPLAY"));
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    const QStringList args = {QStringLiteral("--install"), QString::fromStdString(ProgramDir()),
                              QStringLiteral("--settings"), RegistryFile()};
    QProcess first;
    first.setProcessEnvironment(env);
    first.start(QString::fromUtf8(KESTROVA_CONSOLE_EXE), args);
    ASSERT_TRUE(first.waitForStarted());
    // The first one is up once its socket answers (named as it names it).
    const QByteArray display = qgetenv("DISPLAY");
    const QByteArray wayland = qgetenv("WAYLAND_DISPLAY");
    qunsetenv("DISPLAY");
    qunsetenv("WAYLAND_DISPLAY");
    const QString name = SingleInstance::NameFor(RegistryFile());
    if (!display.isEmpty())
        qputenv("DISPLAY", display);
    if (!wayland.isEmpty())
        qputenv("WAYLAND_DISPLAY", wayland);
    // Polls for up to 15 s with a fresh socket and a 100 ms connect each time. Once a connect
    // succeeds the first console is listening, so the next start really is a second one.
    EXPECT_TRUE(QTest::qWaitFor(
        [&] {
            QLocalSocket probe;
            probe.connectToServer(name);
            return probe.waitForConnected(100);
        },
        15000));

    QProcess second;
    second.setProcessEnvironment(env);
    second.start(QString::fromUtf8(KESTROVA_CONSOLE_EXE), args);
    EXPECT_TRUE(second.waitForFinished(15000));
    EXPECT_EQ(second.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(second.exitCode(), 0);
    // The first console must still be running after the second exits. It does not end on its own,
    // so it is killed and reaped to keep it from outliving the test.
    EXPECT_EQ(first.state(), QProcess::Running);
    first.kill();
    first.waitForFinished();
}

// An empty file is left at the temp-directory path for the instance name, as a crashed console
// would leave it. Claim must still succeed over it, and must then hold the name so that a later
// claim fails.
TEST_F(ConsoleProgramTest, SocketLeftBehindByACrashedConsoleIsTakenOver) {
    const QString name = SingleInstance::NameFor(RegistryFile());
    QFile stale(QDir::temp().filePath(name));
    ASSERT_TRUE(stale.open(QIODevice::WriteOnly));
    stale.close();
    SingleInstance instance(name);
    EXPECT_TRUE(instance.Claim());
    SingleInstance later(name);
    EXPECT_FALSE(later.Claim());
}

// The screenshot run gets no display and no platform variable, and finds its settings file through
// KESTROVA_CONSOLE_SETTINGS instead of --settings. It must exit 0, print the absolute output
// directory and write one picture per section. It must also never create that settings file.
TEST_F(ConsoleProgramTest, ScreenshotRunWritesEverySectionAndLeavesTheKeyAlone) {
    WriteSettings();
    const QString out = Scratch(QStringLiteral("shots"));
    QProcess console;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.remove(QStringLiteral("DISPLAY"));
    env.remove(QStringLiteral("WAYLAND_DISPLAY"));
    // Unlike the second-start test, the platform variable is removed here too, so the child does
    // not inherit the offscreen setting the test main puts in place.
    env.remove(QStringLiteral("QT_QPA_PLATFORM"));
    env.insert(QStringLiteral("KESTROVA_CONSOLE_SETTINGS"), RegistryFile());
    console.setProcessEnvironment(env);
    console.start(QString::fromUtf8(KESTROVA_CONSOLE_EXE),
                  {QStringLiteral("--install"), QString::fromStdString(ProgramDir()),
                   QStringLiteral("--screenshot"), out});
    ASSERT_TRUE(console.waitForFinished(60000));
    EXPECT_EQ(console.exitStatus(), QProcess::NormalExit);
    // The child's stderr is attached to a wrong exit code so the reason shows in the test log.
    EXPECT_EQ(console.exitCode(), 0) << console.readAllStandardError().toStdString();
    EXPECT_TRUE(console.readAllStandardOutput().contains(QDir(out).absolutePath().toUtf8()));
    for (const ConsoleSection& s : ConsoleSectionTable()) {
        // Each picture is named "<index>-<fileName>.png", so a section with index 3 and fileName
        // "queue" is expected at "<out>/3-queue.png". fileName is read by data and size as
        // Latin-1, so it need not end in a terminator.
        const QString file = QDir(out).filePath(
            QStringLiteral("%1-%2.png")
                .arg(s.index)
                .arg(QString::fromLatin1(s.fileName.data(),
                                         static_cast<qsizetype>(s.fileName.size()))));
        QImage image(file);
        ASSERT_FALSE(image.isNull()) << file.toStdString();
        // Every section picture must be at least 1000x600.
        EXPECT_GE(image.width(), 1000);
        EXPECT_GE(image.height(), 600);
    }
    EXPECT_FALSE(QFile::exists(RegistryFile()));
}

// A normal start with no display and no --screenshot must end with code 1 and name the
// --screenshot option on stderr.
TEST_F(ConsoleProgramTest, NormalStartWithoutADisplayExplainsItself) {
    QProcess console;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.remove(QStringLiteral("DISPLAY"));
    env.remove(QStringLiteral("WAYLAND_DISPLAY"));
    env.remove(QStringLiteral("QT_QPA_PLATFORM"));
    env.insert(QStringLiteral("KESTROVA_CONSOLE_SETTINGS"), RegistryFile());
    console.setProcessEnvironment(env);
    console.start(QString::fromUtf8(KESTROVA_CONSOLE_EXE),
                  {QStringLiteral("--install"), QString::fromStdString(ProgramDir())});
    ASSERT_TRUE(console.waitForFinished(60000));
    EXPECT_EQ(console.exitCode(), 1);
    EXPECT_TRUE(console.readAllStandardError().contains("--screenshot"));

    // A directory that is not there is refused before anything is created.
    console.start(QString::fromUtf8(KESTROVA_CONSOLE_EXE),
                  {QStringLiteral("--install"), Scratch(QStringLiteral("missing")),
                   QStringLiteral("--screenshot"), Scratch(QStringLiteral("shots"))});
    ASSERT_TRUE(console.waitForFinished(60000));
    EXPECT_EQ(console.exitCode(), 2);
    EXPECT_FALSE(QDir(Scratch(QStringLiteral("missing"))).exists());
}

// Runs RunConsole in this process with a login required. The driver types a wrong password and
// answers the error box with OK, then presses Cancel on the login dialog that comes back. The
// program must then return 0.
TEST_F(ConsoleProgramTest, CancelledLoginEndsTheProgramWithZero) {
    // Requiring authentication for the settings makes the start show the login dialog before any
    // window.
    WriteSettings(
        [](TServerSettings& s) { s.SetBool(F::RequireAuthenticationToAccessTheSettings, true); });
    // step is 0 before the login attempt, 1 once Login is clicked and 2 once the error box has
    // been answered.
    int step = 0;
    // A click that opens a message box runs its event loop; clicks are queued
    // so that the driver's own timer is free to answer that box.
    const auto click = [](QAbstractButton* button) {
        // The button is the timer's context object, so the queued click is dropped if the button
        // is destroyed before the timer fires.
        QTimer::singleShot(0, button, [button] { button->click(); });
    };
    // The real program entry with its message boxes: a failed login shows the
    // error box, the dialog stays, and Cancel ends the program.
    test::ModalDriver driver([&](QWidget* modal) {
        // The error box is checked before the login-dialog test below, since it is also a modal
        // without a LoginEdit. Its text and title must match exactly.
        if (auto* box = qobject_cast<QMessageBox*>(modal)) {
            EXPECT_EQ(box->text(), QStringLiteral("Invalid username or password"));
            EXPECT_EQ(box->windowTitle(), QStringLiteral("Error"));
            click(box->button(QMessageBox::Ok));
            step = 2;
            // Returning false keeps the driver watching for further modals; only the Cancel at
            // step 2 returns true and ends it.
            return false;
        }
        // Modals other than the login dialog are passed over.
        if (!modal->findChild<QLineEdit*>(QStringLiteral("LoginEdit")))
            return false;
        // Only the password is typed, as "x", so the login fails whatever the login field holds.
        if (step == 0) {
            modal->findChild<QLineEdit*>(QStringLiteral("PasswordEdit"))
                ->setText(QStringLiteral("x"));
            click(modal->findChild<QPushButton*>(QStringLiteral("LoginButton")));
            step = 1;
            return false;
        }
        if (step == 2) {
            click(modal->findChild<QPushButton*>(QStringLiteral("CancelButton")));
            return true;
        }
        // At step 1 the login dialog may be seen again before the error box appears, and it is
        // left alone then.
        return false;
    });
    // A delay of 0 keeps the failed login from pausing the test. "/nosplash" is an argument, and
    // an argument alone suppresses the splash, as the splash test shows.
    const int code =
        RunConsole(*qApp, {QStringLiteral("--install"), QString::fromStdString(ProgramDir()),
                           QStringLiteral("--settings"), RegistryFile(),
                           QStringLiteral("--failed-login-delay"), QStringLiteral("0"),
                           QStringLiteral("/nosplash")});
    EXPECT_EQ(code, 0);
    // Done() shows that Cancel was pressed, and step 2 shows the error box came first.
    EXPECT_TRUE(driver.Done());
    EXPECT_EQ(step, 2);
}

// The question of a start without an installation and File > Open
// Installation: the recent installations (one gone: listed, not offered),
// an empty directory refused in the dialog, an installation accepted.
TEST_F(ConsoleProgramTest, TheOpenInstallationDialogOffersRecentOnesAndRefusesEmptyDirectories) {
    WriteSettings();
    // cleanPath drops the trailing slash ProgramDir carries, so the path compares equal to the
    // dialog's text and to Chosen().
    const QString first = QDir::cleanPath(QString::fromStdString(ProgramDir()));
    const QString gone = Scratch(QStringLiteral("gone"));
    const QString empty = Scratch(QStringLiteral("empty"));
    ASSERT_TRUE(QDir().mkpath(empty));
    // The test binary's own directory must hold no installation, so it cannot be the directory the
    // dialog offers.
    ASSERT_FALSE(HoldsInstallation(QCoreApplication::applicationDirPath().toStdString()));
    // The recent list is given in order: first a directory that does not exist, then the real
    // installation.
    TOpenInstallationForm ask({gone.toStdString(), first.toStdString()},
                              QStringLiteral("No installation was named."));
    ASSERT_EQ(ask.RecentList()->count(), 2);
    // The missing installation is listed but disabled, and the existing one is enabled.
    EXPECT_FALSE(ask.RecentList()->item(0)->flags() & Qt::ItemIsEnabled);
    EXPECT_TRUE(ask.RecentList()->item(1)->flags() & Qt::ItemIsEnabled);
    // The first installation still there is offered.
    EXPECT_EQ(ask.DirectoryEdit()->text(), first);
    ask.show();
    // An empty directory is refused inside the dialog: the status label explains it, the dialog
    // stays open and nothing is chosen.
    ask.DirectoryEdit()->setText(empty);
    ask.OpenButton()->click();
    EXPECT_TRUE(ask.StatusLabel()->text().contains(QStringLiteral("holds no installation")))
        << ask.StatusLabel()->text().toStdString();
    EXPECT_TRUE(ask.isVisible());
    EXPECT_TRUE(ask.Chosen().isEmpty());
    // The real installation is accepted, and Chosen returns the cleaned path unchanged.
    ask.DirectoryEdit()->setText(first);
    ask.OpenButton()->click();
    EXPECT_EQ(ask.result(), QDialog::Accepted);
    EXPECT_EQ(ask.Chosen(), first);
    if (const QString dir = qEnvironmentVariable("KESTROVA_DIALOG_SHOTS"); !dir.isEmpty()) {
        EXPECT_TRUE(QDir().mkpath(dir));
        // Accepting hid the dialog, so it is shown again before the grab.
        ask.show();
        EXPECT_TRUE(ask.grab().save(dir + QStringLiteral("/TOpenInstallationForm.png")));
    }
}

// File > Open Installation in the running program: the window on the first
// installation closes, one on the chosen installation opens, and the recent
// list names the new one first.
TEST_F(ConsoleProgramTest, OpenInstallationSwitchesTheWindowToTheChosenOne) {
    // The two installations differ in host name, so each recorded window shows which settings it
    // loaded.
    WriteSettings([](TServerSettings& s) { s.SetHostName("first.test"); });
    const QString first = QDir::cleanPath(QString::fromStdString(ProgramDir()));
    const QString second = Scratch(QStringLiteral("second"));
    ASSERT_TRUE(QDir().mkpath(second + QStringLiteral("/config")));
    {
        // Scoped so the second Installation is saved and destroyed before the program opens it.
        // Its settings start from ScrambledSettingsBytes and only the host name is changed.
        Installation other(second.toStdString() + "/");
        LoadSettingsBytes(other, ScrambledSettingsBytes(other));
        other.Settings().SetHostName("second.test");
        ASSERT_TRUE(SaveSettingsFile(other));
    }
    // The windows the program showed, by the installation each administered.
    QStringList shown;
    // Ensures Open Installation is triggered once, even though the first window stays visible for
    // several ticks.
    bool asked = false;
    // RunConsole blocks in its own event loop, so this 20 ms timer drives the running program from
    // inside that loop.
    QTimer driver;
    driver.setInterval(20);
    QObject::connect(&driver, &QTimer::timeout, [&] {
        // While the open dialog is modal, the second directory is typed and a click is queued, so
        // the dialog's handling runs after this slot returns. The return skips the window scan
        // while the dialog is up.
        if (auto* ask = qobject_cast<TOpenInstallationForm*>(QApplication::activeModalWidget())) {
            ask->DirectoryEdit()->setText(second);
            QMetaObject::invokeMethod(ask->OpenButton(), &QPushButton::click, Qt::QueuedConnection);
            return;
        }
        // Only visible TConfigForm windows count. A directory is recorded with its host name only
        // when it differs from the last entry, so repeated ticks on one window add nothing.
        for (QWidget* top : QApplication::topLevelWidgets()) {
            auto* window = qobject_cast<TConfigForm*>(top);
            if (!window || !window->isVisible())
                continue;
            const QString dir = QDir::cleanPath(QString::fromStdString(
                ToHostPath(window->CurrentInstallation().Paths().ProgramDir)));
            if (shown.isEmpty() || shown.back() != dir)
                shown << dir + QStringLiteral(" ") +
                             QString::fromStdString(window->CurrentInstallation().Settings().HostName());
            // The command is queued rather than called, so its modal dialog opens outside this
            // timer slot.
            if (dir == first && !asked) {
                asked = true;
                QMetaObject::invokeMethod(
                    window->Actions().Get(Command::OpenInstallation), &QAction::trigger,
                    Qt::QueuedConnection);
            } else if (dir == second) {
                // As the window's File > Exit ends the program.
                QMetaObject::invokeMethod(
                    qApp, [] { QCoreApplication::exit(0); }, Qt::QueuedConnection);
            }
        }
    });
    driver.start();
    // A switch that never comes ends the program rather than the test run.
    QTimer limit;
    limit.setSingleShot(true);
    QObject::connect(&limit, &QTimer::timeout, [] { QCoreApplication::exit(99); });
    limit.start(20000);
    const int code =
        RunConsole(*qApp, {QStringLiteral("--install"), first, QStringLiteral("--settings"),
                           RegistryFile(), QStringLiteral("/nosplash")});
    // The driver is stopped so it cannot fire into later tests that share the application.
    driver.stop();
    EXPECT_EQ(code, 0);
    EXPECT_TRUE(asked);
    // Non-adjacent repeats are dropped as well; for example first, second, first becomes first,
    // second.
    shown.removeDuplicates();
    EXPECT_EQ(shown, (QStringList{first + QStringLiteral(" first.test"),
                                  second + QStringLiteral(" second.test")}));
    // The recent list is read back from the settings file after the run and must name the second
    // installation first and the first installation next.
    const ConsoleRegistry registry(RegistryFile());
    const std::vector<std::string> recent = ParseRecentInstallations(
        registry.ReadString(QString::fromLatin1(RecentInstallationsValue)).toStdString());
    ASSERT_EQ(recent.size(), 2u);
    EXPECT_EQ(QDir::cleanPath(QString::fromStdString(recent[0])), second);
    EXPECT_EQ(QDir::cleanPath(QString::fromStdString(recent[1])), first);
}

} // namespace
} // namespace kestrova
