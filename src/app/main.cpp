// kestrova-console: the administration console.

#include "console/main/ConsoleProgram.h"
#include "store/history/JournalActor.h"

#include <QApplication>

int main(int argc, char** argv) {
    if (const auto exitCode = kestrova::PrepareConsolePlatform(argc, argv))
        return *exitCode;
    QApplication app(argc, argv);
    // Until an administrator logs in, changes are the local user's.
    kestrova::SetProcessJournalActor({kestrova::LocalUserName(), "kestrova-console", {}});
    QStringList arguments = QCoreApplication::arguments();
    arguments.removeFirst();
    return kestrova::RunConsole(app, arguments);
}
