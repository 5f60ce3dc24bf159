/*
 * Gives each test a temporary directory holding an "install/" program directory and a
 * "console.ini" registry file beside it, writes and reads that installation's settings.cfg through
 * Installation, and starts the main window wired to the fixture's notifier and exit-code list.
 * ModalDriver polls from a timer for the active modal widget, so a test can answer a dialog whose
 * nested event loop would otherwise block the test's next line. ConnectAsDemoAdministrator creates
 * such a driver before triggering Connect, the command that opens the connect dialog.
 */
#include "ConsoleFixture.h"

#include "RemoteTestSupport.h"
#include "console/services/ConsoleActions.h"
#include "store/install/Installation.h"
#include "store/settings/SettingsFile.h"
#include "support/FileSystem.h"
#include "console/settings/SettingsPages.h"

#include <QAction>
#include <QApplication>
#include <QComboBox>
#include <QLineEdit>
#include <QPushButton>
#include <QDir>
#include <QTimer>

namespace kestrova::test {

// The program directory ends in "/" because callers append paths such as "config/settings.cfg"
// directly.
void ConsoleFixture::SetUp() {
    ASSERT_TRUE(dir_.isValid());
    ASSERT_TRUE(QDir(dir_.path()).mkpath(QStringLiteral("install")));
    programDir_ = dir_.filePath(QStringLiteral("install")).toStdString() + "/";
    registryFile_ = dir_.filePath(QStringLiteral("console.ini"));
    registry_ = std::make_unique<ConsoleRegistry>(registryFile_);
}

void ConsoleFixture::WriteSettings(const std::function<void(TServerSettings&)>& change) {
    Installation installation(programDir_);
    // The record starts from the built-in defaults and not from the file on disk, so any earlier
    // settings.cfg is replaced; `change` may be empty.
    LoadSettingsBytes(installation, ScrambledSettingsBytes(installation));
    if (change)
        change(installation.Settings());
    ASSERT_TRUE(SaveSettingsFile(installation));
}

void ConsoleFixture::RewriteSettingsOutside(const std::function<void(TServerSettings&)>& change) {
    Installation installation(programDir_);
    // The file must already exist and load; `change` is called without a check, so it must not be
    // empty.
    ASSERT_TRUE(LoadSettingsFile(installation, true));
    change(installation.Settings());
    ASSERT_TRUE(SaveSettingsFile(installation));
}

std::string ConsoleFixture::SettingsFileBytes() const {
    // At most 1 << 20 bytes (1 MiB) are read; a missing or unreadable file gives "".
    return ReadFileBytes(ConfigFile("settings.cfg"), 1 << 20).value_or(std::string());
}

TServerSettings ConsoleFixture::SettingsOnDisk() const {
    Installation installation(programDir_);
    // EXPECT rather than ASSERT because the function returns a value; on a failed load the record
    // is returned as loaded.
    EXPECT_TRUE(LoadSettingsFile(installation, true));
    return installation.Settings();
}

std::unique_ptr<TConfigForm> ConsoleFixture::Start(StartOptions options) {
    ConsoleStartup startup;
    startup.programDir = programDir_;
    startup.registry = registry_.get();
    startup.notifier = &notifier;
    startup.splashSuppressed = options.splashSuppressed;
    startup.authenticator = std::move(options.authenticator);
    startup.failedLoginDelay = options.failedLoginDelay;
    // A window's request to end the program is recorded, so a test can check the exit code while
    // the process goes on.
    startup.endProgram = [this](int exitCode) {
        programEnds.push_back(exitCode);
    };
    auto window = std::make_unique<TConfigForm>(std::move(startup));
    // The tests find the settings controls by name without showing their
    // sections first: every settings section is built here, by the code
    // that builds a section when it is first shown (LateSectionsTest starts
    // its windows without this).
    window->Pages().BuildAll();
    // Web links and help never leave the test.
    window->SetUrlOpener([](const QString&) {});
    return window;
}

ModalDriver::ModalDriver(std::function<bool(QWidget*)> step)
    : step_(std::move(step)), timer_(std::make_unique<QTimer>()) {
    timer_->setInterval(20);
    // The timer is the connection's context, so the lambda is disconnected when the timer is
    // destroyed; the timeout also fires inside a dialog's nested event loop.
    QObject::connect(timer_.get(), &QTimer::timeout, timer_.get(), [this] {
        QWidget* modal = QApplication::activeModalWidget();
        // While `step` returns false, polling continues every 20 ms; returning true stops the
        // timer and sets Done().
        if (modal && step_(modal)) {
            done_ = true;
            timer_->stop();
        }
    });
    timer_->start();
}

ModalDriver::~ModalDriver() {
    timer_->stop();
}

void ConnectAsDemoAdministrator(TConfigForm& window, int port) {
    // Modal widgets other than the connect dialog are left alone, and returning false keeps the
    // driver waiting for it.
    ModalDriver driver([port](QWidget* dialog) {
        if (dialog->objectName() != QStringLiteral("ConnectForm"))
            return false;
        dialog->findChild<QComboBox*>(QStringLiteral("HostEdit"))
            ->setEditText(QStringLiteral("127.0.0.1"));
        dialog->findChild<QLineEdit*>(QStringLiteral("PortEdit"))->setText(QString::number(port));
        dialog->findChild<QLineEdit*>(QStringLiteral("AdminEdit"))
            ->setText(QString::fromLatin1(kDemoAdmin));
        dialog->findChild<QLineEdit*>(QStringLiteral("PasswordEdit"))
            ->setText(QString::fromLatin1(kDemoAdminPassword));
        dialog->findChild<QPushButton*>(QStringLiteral("ConnectButton"))->click();
        return true;
    });
    // The driver is created before this trigger, which opens the dialog and does not return until
    // the dialog closes.
    window.Actions().Get(Command::Connect)->trigger();
}

} // namespace kestrova::test
