#pragma once
// The program entry of kestrova-console: the command line, the splash
// decision, the single-instance rule, the main window, and the screenshot run
// that renders every section to a PNG file.

#include "support/Status.h"

#include <QString>
#include <QStringList>
#include <optional>

class QApplication;

namespace kestrova {

class ConsoleRegistry;
class TConfigForm;

struct ConsoleOptions {
    QString installDir;    // --install DIR
    QString settingsFile;  // --settings FILE (or the environment)
    QString screenshotDir; // --screenshot OUTDIR
    QString colorScheme;   // --color-scheme system|light|dark (else the stored choice)
    bool forceConnect = false;
    int failedLoginDelayMs = -1; // --failed-login-delay MS; -1: the installation's
    // Any argument but the options above, which only stand in for the
    // registry and the installer's directory: such an argument suppresses the
    // splash window.
    bool anyArgument = false;
    bool help = false;
    bool version = false;
    QString error; // not empty: the command line was wrong
};

// Reads the arguments (without the program name).
ConsoleOptions ParseConsoleOptions(const QStringList& arguments);

QString ConsoleUsage();

// The splash decision: suppressed by an argument (the key is then not read),
// otherwise by the "Splash" value of the key.
bool SplashSuppressed(const ConsoleOptions& options, const ConsoleRegistry& registry);

// Before the application object exists: a screenshot run on a machine without
// a display renders offscreen; a normal start there ends with a message and
// exit code 1 (returned), instead of the toolkit's abort.
std::optional<int> PrepareConsolePlatform(int argc, char** argv);

// Names, style, palette (light or dark) and icon of the application.
void SetUpConsoleApplication(QApplication& app, bool dark = false);

// Renders every section of the window to `directory`/<index>-<name>.png.
Status WriteSectionScreenshots(TConfigForm& window, const QString& directory);

// Runs the console with its arguments (without the program name); returns
// the exit code.
int RunConsole(QApplication& app, const QStringList& arguments);

} // namespace kestrova
