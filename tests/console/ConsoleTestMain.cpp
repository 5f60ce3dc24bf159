// The console tests run on the offscreen platform unless told otherwise, so
// they need no display and never show a window to anyone.

#include "console/main/ConsoleProgram.h"

#include <QApplication>
#include <gtest/gtest.h>

int main(int argc, char** argv) {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    // The console's own settings are never the user's in a test.
    qputenv("KESTROVA_CONSOLE_SETTINGS", "/nonexistent/kestrova-console-tests.ini");
    // Nor is the server list the Servers section looks at.
    qputenv("KESTROVA_SERVERS", "/nonexistent/kestrova-console-tests-servers");
    ::testing::InitGoogleTest(&argc, argv);
    QApplication app(argc, argv);
    kestrova::SetUpConsoleApplication(app);
    return RUN_ALL_TESTS();
}
