// kestrova-console: the administration console.

#include "console/main/ConsoleProgram.h"

#include <QApplication>

// PrepareConsolePlatform can end the run before a QApplication exists, and its exit code is
// returned unchanged.
int main(int argc, char** argv) {
    if (const auto exitCode = kestrova::PrepareConsolePlatform(argc, argv))
        return *exitCode;
    QApplication app(argc, argv);
    QStringList arguments = QCoreApplication::arguments();
    // Drops the program path so RunConsole sees only the user's arguments.
    arguments.removeFirst();
    return kestrova::RunConsole(app, arguments);
}
