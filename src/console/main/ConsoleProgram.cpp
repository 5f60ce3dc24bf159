/*
 * Starts the console. The command line is parsed, the installation directory is chosen, and the
 * style is applied once. Then either every section is rendered to PNG files without interaction,
 * or the single-instance claim is taken and the main window runs. The window runs in a loop that
 * rebuilds it when File > Open Installation names another directory. PrepareConsolePlatform must
 * run before the QApplication exists, and RunConsole after it. One ConsoleStartup, the registry
 * and the pending `next` directory are shared across the loop's iterations.
 */
#include "console/main/ConsoleProgram.h"

#include "console/accounts/AccountsSection.h"
#include "console/fleet/TServersForm.h"
#include "console/widgets/ConsoleAccessibility.h"
#include "console/services/ConsoleActions.h"
#include "console/widgets/ConsoleIcons.h"
#include "console/widgets/ConsoleRegistry.h"
#include "console/widgets/ConsoleStyle.h"
#include "console/widgets/ConsoleText.h"
#include "console/widgets/ConsoleTheme.h"
#include "console/widgets/MessageBoxNotifier.h"
#include "console/widgets/SectionPanel.h"
#include "console/main/SingleInstance.h"
#include "console/main/TConfigForm.h"
#include "console/main/TOpenInstallationForm.h"
#include "console/main/TSplashForm.h"
#include "consolecore/ConsoleSections.h"
#include "consolecore/RecentInstallations.h"

#include <QAction>
#include <QApplication>
#include <QDir>
#include <QFileInfo>
#include <QPixmap>
#include <QThread>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>

#ifndef KESTROVA_VERSION
#define KESTROVA_VERSION "0.0.0"
#endif

namespace kestrova {

namespace {

// A fixed window size, so every screenshot has the same dimensions whatever the screen.
constexpr QSize ScreenshotSize(1280, 800);

void PrintError(const QString& text) {
    std::fprintf(stderr, "kestrova-console: %s\n", text.toLocal8Bit().constData());
}

// Either variable being non-empty counts as a display; PrepareConsolePlatform uses this check.
bool HaveDisplay() {
    return !qEnvironmentVariableIsEmpty("DISPLAY") ||
           !qEnvironmentVariableIsEmpty("WAYLAND_DISPLAY");
}

// The recent installations as the key holds them.
std::vector<std::string> RecentList(const ConsoleRegistry& registry) {
    return ParseRecentInstallations(
        registry.ReadString(QString::fromLatin1(RecentInstallationsValue)).toStdString());
}

// The installation's program directory: the command line, then the
// installer's "InstallDir" value, then this program's directory when it
// holds an installation, then the most recent installation still there.
// Empty when none of them names one: the console asks then, and never
// takes a directory without settings for an empty installation.
QString ProgramDirectory(const ConsoleOptions& options, const ConsoleRegistry& registry) {
    // The command line wins and is made absolute against the current directory. The registry value
    // is read only when the command line names no directory.
    if (!options.installDir.isEmpty())
        return QFileInfo(options.installDir).absoluteFilePath();
    if (const QString installDir = registry.ReadString(QStringLiteral("InstallDir"));
        !installDir.isEmpty())
        return QFileInfo(installDir).absoluteFilePath();
    const QString own = QCoreApplication::applicationDirPath();
    // This program's own directory is taken only when HoldsInstallation accepts it; otherwise the
    // recent list decides.
    if (HoldsInstallation(own.toStdString()))
        return own;
    return QString::fromStdString(MostRecentInstallation(RecentList(registry)));
}

// The installation now opened goes to the top of the recent list.
void RememberInstallation(ConsoleRegistry& registry, const QString& programDir) {
    // cleanPath gives the stored entry one spelling. For example, startup.programDir "/opt/k/"
    // becomes "/opt/k". The result of WriteString is discarded, so a failed write goes unreported.
    const auto list = WithRecentInstallation(RecentList(registry), QDir::cleanPath(programDir).toStdString());
    (void)registry.WriteString(QString::fromLatin1(RecentInstallationsValue),
                               QString::fromStdString(StoredRecentInstallations(list)));
}

// Each collected notice goes to stderr as "<caption>: <text>".
void ReportNotices(const ScriptedNotifier& notifier) {
    for (const auto& notice : notifier.Notices()) {
        PrintError(FromLatin1(NoticeCaption(notice.kind)) + QStringLiteral(": ") +
                   FromLatin1(notice.text));
    }
}

// Builds the window non-interactively, with the splash off and preferences not saved. Returns 1
// when the window ended during construction or a screenshot failed, and 0 after all images are
// written.
int RunScreenshots(const ConsoleOptions& options, ConsoleRegistry& registry,
                   const QString& programDir) {
    // Nobody answers questions here: they get their dismiss answer and are
    // printed; the key is read but never written.
    ScriptedNotifier notifier;
    ConsoleStartup startup;
    // The directory is cleaned and then given a trailing "/". startup.programDir is built the same
    // way at every assignment in this file.
    startup.programDir = QDir::cleanPath(programDir).toStdString() + "/";
    startup.registry = &registry;
    startup.notifier = &notifier;
    startup.splashSuppressed = true;
    startup.savePreferences = false;
    startup.interactive = false;
    TConfigForm window(startup);
    // Notices are printed before the ended check, so the reason a window ended still reaches
    // stderr.
    ReportNotices(notifier);
    if (window.ProgramEnded()) {
        PrintError(QStringLiteral("the settings of this installation require the console login; "
                                  "no screenshots were taken"));
        return 1;
    }
    if (const Status status = WriteSectionScreenshots(window, options.screenshotDir);
        !status.ok()) {
        PrintError(FromHostPath(status.message()));
        return 1;
    }
    std::printf("kestrova-console: screenshots of the %d sections are in %s\n", SectionCount,
                QDir(options.screenshotDir).absolutePath().toLocal8Bit().constData());
    return 0;
}

} // namespace

namespace {

// The longest failed-login delay the command line takes, as the Control service's.
constexpr int MaxFailedLoginDelayMs = 60000;

} // namespace

// Walks the arguments in order, and the first error returns immediately with options.error set;
// later arguments are not read. The `value` lambda recognises both "--name VALUE" and
// "--name=VALUE". It returns true whenever the argument is that option, even when it has just set
// an error, so the caller must check error first.
ConsoleOptions ParseConsoleOptions(const QStringList& arguments) {
    ConsoleOptions options;
    for (qsizetype i = 0; i < arguments.size(); ++i) {
        const QString& arg = arguments.at(i);
        const auto value = [&](const QString& name, QString& target) {
            if (arg == name) {
                // A missing or empty following argument is an error. Any other following argument
                // is taken as the value, even one starting with "--": "--install --help" sets
                // installDir to "--help".
                if (i + 1 >= arguments.size() || arguments.at(i + 1).isEmpty()) {
                    options.error = name + QStringLiteral(" needs a value");
                    return true;
                }
                target = arguments.at(++i);
                return true;
            }
            if (arg.startsWith(name + QLatin1Char('='))) {
                // For "--install=/opt/k", mid skips the name and the '=', giving "/opt/k".
                target = arg.mid(name.size() + 1);
                if (target.isEmpty())
                    options.error = name + QStringLiteral(" needs a value");
                return true;
            }
            return false;
        };
        if (value(QStringLiteral("--install"), options.installDir) ||
            value(QStringLiteral("--settings"), options.settingsFile) ||
            value(QStringLiteral("--screenshot"), options.screenshotDir) ||
            value(QStringLiteral("--color-scheme"), options.colorScheme)) {
            if (!options.error.isEmpty())
                return options;
            // The scheme is rechecked after each of these four options, so an invalid
            // --color-scheme is reported as soon as it is read.
            if (!options.colorScheme.isEmpty() && !ParseColorScheme(options.colorScheme)) {
                options.error = QStringLiteral("--color-scheme takes system, light or dark");
                return options;
            }
            continue;
        }
        QString delay;
        if (value(QStringLiteral("--failed-login-delay"), delay)) {
            if (!options.error.isEmpty())
                return options;
            bool ok = false;
            const int ms = delay.toInt(&ok);
            // "--failed-login-delay 5000" stores 5000. "abc", "-1" and "70000" are all refused
            // with the range message.
            if (!ok || ms < 0 || ms > MaxFailedLoginDelayMs) {
                options.error = QStringLiteral("--failed-login-delay takes 0 to %1 milliseconds")
                                    .arg(MaxFailedLoginDelayMs);
                return options;
            }
            options.failedLoginDelayMs = ms;
            continue;
        }
        if (arg == QStringLiteral("--help") || arg == QStringLiteral("-h")) {
            options.help = true;
            continue;
        }
        if (arg == QStringLiteral("--version")) {
            options.version = true;
            continue;
        }
        // Only unknown double-dash options are errors. Single-dash and slash arguments fall
        // through and count as anyArgument.
        if (arg.startsWith(QStringLiteral("--"))) {
            options.error = QStringLiteral("unknown option ") + arg;
            return options;
        }
        // The suite's own arguments start with "/"; any argument suppresses the splash.
        options.anyArgument = true;
        // The suite's switch is matched case-insensitively, so "/FORCECONNECT" also sets
        // forceConnect.
        if (arg.toLower() == QStringLiteral("/forceconnect"))
            options.forceConnect = true;
    }
    // The environment variable is read only when --settings was absent, and the setting may still
    // end up empty.
    if (options.settingsFile.isEmpty())
        options.settingsFile = qEnvironmentVariable(ConsoleSettingsEnvironment);
    return options;
}

QString ConsoleUsage() {
    return QStringLiteral(
        "usage: kestrova-console [--install DIR] [--settings FILE] [--screenshot OUTDIR] "
        "[/forceconnect]\n"
        "\n"
        "The administration console of Kestrova MailServer.\n"
        "\n"
        "  --install DIR        program directory of the installation (default: the\n"
        "                       installer's InstallDir, this program's directory when it\n"
        "                       holds an installation, else the one opened last; with\n"
        "                       none of them the console asks)\n"
        "  --settings FILE      the console's own settings file (default: the user's;\n"
        "                       also KESTROVA_CONSOLE_SETTINGS)\n"
        "  --screenshot OUTDIR  render every section to OUTDIR/<index>-<name>.png and exit\n"
        "  --color-scheme system|light|dark\n"
        "                       the colours of this run (default: the Options menu's choice)\n"
        "  --failed-login-delay MS\n"
        "                       how long a refused console login waits (default 3000)\n"
        "  /forceconnect        open the connect dialog at start\n");
}

bool SplashSuppressed(const ConsoleOptions& options, const ConsoleRegistry& registry) {
    // Short-circuits, so the registry is never consulted once any suite argument was given.
    if (options.anyArgument)
        return true;
    return registry.ReadBool(QStringLiteral("Splash"));
}

// Returns nullopt when the start may go on and 1 when it must exit. With a display or an explicit
// QT_QPA_PLATFORM, nothing is changed.
std::optional<int> PrepareConsolePlatform(int argc, char** argv) {
    if (HaveDisplay() || !qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        return std::nullopt;
    bool screenshot = false;
    for (int i = 1; i < argc; ++i) {
        // An explicit "-platform" argument is left for the toolkit to handle.
        if (std::strcmp(argv[i], "-platform") == 0)
            return std::nullopt;
        // This is a prefix match, so both "--screenshot DIR" and "--screenshot=DIR" select the
        // offscreen platform.
        if (std::strncmp(argv[i], "--screenshot", 12) == 0)
            screenshot = true;
        if (std::strcmp(argv[i], "--help") == 0 || std::strcmp(argv[i], "-h") == 0 ||
            std::strcmp(argv[i], "--version") == 0)
            screenshot = true; // prints only; any platform will do
    }
    if (screenshot) {
        // Set in the environment before the QApplication is created, since the toolkit picks its
        // platform when that object is made.
        qputenv("QT_QPA_PLATFORM", "offscreen");
        return std::nullopt;
    }
    std::fprintf(stderr,
                 "kestrova-console: no display (neither DISPLAY nor WAYLAND_DISPLAY is set);\n"
                 "use --screenshot OUTDIR to render the sections to image files instead\n");
    return 1;
}

namespace {

void NameConsoleApplication() {
    QApplication::setApplicationName(QStringLiteral("kestrova-console"));
    QApplication::setApplicationVersion(QStringLiteral(KESTROVA_VERSION));
    QApplication::setOrganizationName(QStringLiteral("Brenmoral"));
}

} // namespace

void SetUpConsoleApplication(QApplication& app, bool dark) {
    NameConsoleApplication();
    ApplyConsoleStyle(app, dark);
    InstallConsoleAccessibility();
    QApplication::setWindowIcon(ConsoleIcon(QStringLiteral("kestrova")));
}

// Creates the directory and shows the window off screen at ScreenshotSize. It grabs each section
// of ConsoleSectionTable into "<index>-<fileName>.png" and returns a Failure at the first
// directory or write error. Files written before a failure remain.
Status WriteSectionScreenshots(TConfigForm& window, const QString& directory) {
    if (!QDir().mkpath(directory))
        return Status::Failure("cannot create the directory " + directory.toStdString());
    // WA_DontShowOnScreen lets show() lay out and paint the window without it appearing on the
    // display.
    window.setAttribute(Qt::WA_DontShowOnScreen);
    // Clearing any maximized or minimized state lets the resize take effect.
    window.setWindowState(Qt::WindowNoState);
    window.resize(ScreenshotSize);
    window.show();
    // Events are processed before each grab so layout and painting are finished when the image is
    // taken.
    QApplication::processEvents();
    for (const ConsoleSection& section : ConsoleSectionTable()) {
        window.ShowSection(section.index);
        // The Accounts section shows its primary domain unfolded.
        if (section.index == 0)
            window.Accounts().ExpandFirstDomain();
        QApplication::processEvents();
        // The Servers section shows its first look, not the wait for it
        // (each server has its own deadline, so this ends).
        if (auto* servers = window.Section(section.index)->findChild<TServersForm*>()) {
            // Polls in 50 ms event slices with a 10 ms sleep until the servers form stops
            // refreshing. Each server's own deadline ends the wait.
            while (servers->Refreshing()) {
                QApplication::processEvents(QEventLoop::AllEvents, 50);
                QThread::msleep(10);
            }
            QApplication::processEvents();
        }
        const QString file = QDir(directory).filePath(
            QStringLiteral("%1-%2.png").arg(section.index).arg(FromLatin1(section.fileName)));
        if (!window.grab().save(file, "PNG"))
            return Status::Failure("cannot write " + file.toStdString());
    }
    // Once more with the first account of that domain in its editor.
    window.ShowSection(0);
    // The extra account image is written only when the domain has an account to select; otherwise
    // the run still returns Ok.
    if (window.Accounts().SelectFirstAccount()) {
        QApplication::processEvents();
        const QString file = QDir(directory).filePath(QStringLiteral("0-accounts-account.png"));
        if (!window.grab().save(file, "PNG"))
            return Status::Failure("cannot write " + file.toStdString());
    }
    return Status::Ok();
}

// Exit codes: 2 for command-line and directory errors. 0 for --help, --version, a second instance,
// or a window that ended while being made. 1 when no installation was chosen. Otherwise, the code
// of the last event loop.
int RunConsole(QApplication& app, const QStringList& arguments) {
    NameConsoleApplication();
    const ConsoleOptions options = ParseConsoleOptions(arguments);
    if (!options.error.isEmpty()) {
        PrintError(options.error);
        // On a command-line error, the usage text follows the error on stderr.
        std::fputs(ConsoleUsage().toLocal8Bit().constData(), stderr);
        return 2;
    }
    if (options.help) {
        std::fputs(ConsoleUsage().toLocal8Bit().constData(), stdout);
        return 0;
    }
    if (options.version) {
        std::printf("kestrova-console %s\n", KESTROVA_VERSION);
        return 0;
    }
    ConsoleRegistry registry(options.settingsFile);
    QString programDir = ProgramDirectory(options, registry);
    // A screenshot run cannot ask for a directory, so without one it stops here.
    if (programDir.isEmpty() && !options.screenshotDir.isEmpty()) {
        PrintError(QStringLiteral("no installation to show: give --install DIR"));
        return 2;
    }
    // Only a directory that is known at this point is checked; one chosen in the dialog below is
    // used as it comes back.
    if (!programDir.isEmpty() && !QFileInfo(programDir).isDir()) {
        PrintError(programDir + QStringLiteral(" is not a directory"));
        return 2;
    }
    // The colour scheme: the command line's for this run, else the stored
    // choice. The style, palette and style sheet are set once, in those
    // colours, before the first widget (the splash, a dialog or the window).
    RememberSystemPalette();
    SetUpConsoleApplication(app, ColorSchemeIsDark(options.colorScheme.isEmpty()
                                                      ? ReadColorScheme(registry)
                                                      : ParseColorScheme(options.colorScheme).value()));
    if (!options.screenshotDir.isEmpty())
        return RunScreenshots(options, registry, programDir);

    // The instance name is derived from the registry's file name.
    SingleInstance instance(SingleInstance::NameFor(registry.FileName()));
    if (!instance.Claim())
        return 0; // the running console has been brought to the front

    // Nothing names an installation: the administrator says which.
    if (programDir.isEmpty()) {
        TOpenInstallationForm ask(
            RecentList(registry),
            QApplication::translate(
                "kestrova::ConsoleProgram",
                "No installation was named (--install DIR) and none was opened before. Choose "
                "the program directory of the installation to administer: the directory that "
                "holds config/settings.cfg."));
        // A cancelled dialog or an empty choice ends the program with code 1.
        if (ask.exec() != QDialog::Accepted || ask.Chosen().isEmpty()) {
            PrintError(QStringLiteral("no installation was chosen"));
            return 1;
        }
        programDir = ask.Chosen();
    }

    const bool splashSuppressed = SplashSuppressed(options, registry);
    TSplashForm splash;
    // The splash object exists even when suppressed, because startup.splash points to it either
    // way.
    if (!splashSuppressed)
        splash.ShowNow();

    MessageBoxNotifier notifier;
    ConsoleStartup startup;
    startup.programDir = QDir::cleanPath(programDir).toStdString() + "/";
    startup.registry = &registry;
    startup.notifier = &notifier;
    startup.splashSuppressed = splashSuppressed;
    startup.forceConnect = options.forceConnect;
    // The default of -1 leaves the installation's own delay in place.
    if (options.failedLoginDelayMs >= 0)
        startup.failedLoginDelay = std::chrono::milliseconds(options.failedLoginDelayMs);
    startup.splash = &splash;
    startup.endProgram = [](int exitCode) {
        QCoreApplication::exit(exitCode);
    };
    // Another start may knock while the window is still being made (the
    // console login is open then): the dialog in front comes forward.
    std::unique_ptr<TConfigForm> window;
    // The lambda captures `window` by reference, so it sees the current window of the loop. Before
    // any window exists, the active modal dialog, such as the console login, is brought forward
    // instead.
    QObject::connect(&instance, &SingleInstance::ActivationRequested, &instance, [&window] {
        if (window) {
            window->BringToFront();
        } else if (QWidget* modal = QApplication::activeModalWidget()) {
            modal->showNormal();
            modal->raise();
            modal->activateWindow();
        }
    });
    // File > Open Installation: this window closes (keeping its
    // preferences) and one on the chosen installation opens.
    QString next;
    // The directory is stored and the exit is queued, so this callback returns first and the
    // running QApplication::exec ends afterwards with code 0.
    startup.openInstallation = [&next](const QString& dir) {
        next = dir;
        QMetaObject::invokeMethod(qApp, [] { QCoreApplication::exit(0); }, Qt::QueuedConnection);
    };
    // Each pass builds a window from startup. A window that ended during construction returns 0. A
    // loop exit without a pending `next` returns the loop's code.
    while (true) {
        window = std::make_unique<TConfigForm>(startup);
        if (window->ProgramEnded())
            return 0;
        // The installation is added to the recent list only after its window did not end.
        RememberInstallation(registry, QString::fromStdString(startup.programDir));
        // The window's own maximized state, set during construction, decides how it is shown.
        if (window->isMaximized())
            window->showMaximized();
        else
            window->show();
        const int code = QApplication::exec();
        if (next.isEmpty())
            return code;
        // The old window is destroyed before the next one is built. Later windows get no splash.
        window.reset();
        startup.programDir = QDir::cleanPath(next).toStdString() + "/";
        startup.splash = nullptr;
        next.clear();
    }
}

} // namespace kestrova
