// The list-file and account database buttons of the settings pages, and the
// EICAR test message of the antivirus settings: each list button opens its
// file in the text editor (locally and through a Control service), the
// database buttons run against SQLite with their messages and leave
// everything as it was when they fail, and the test message reaches a real
// SMTP listener.

#include "console/settings/SettingsListButtons.h"

#include "AccountBuilders.h"
#include "AccountTestSupport.h"
#include "ConsoleFixture.h"
#include "DiagPeers.h"
#include "RemoteTestSupport.h"
#include "TestSupport.h"
#include "console/accounts/TEditForm.h"
#include "console/services/ConsoleActions.h"
#include "console/policies/TAntivirusSettingForm.h"
#include "console/settings/SettingsPages.h"
#include "consolecore/SettingsPageBindings.h"
#include "monitor/diagnostics/EicarTest.h"
#include "store/accounts/AccountFile.h"
#include "store/accounts/AccountOperations.h"
#include "store/database/AccountDatabaseLibrary.h"
#include "store/database/DatabaseConversion.h"
#include "store/install/Installation.h"
#include "store/install/LocalStore.h"
#include "store/settings/SettingsFile.h"
#include "support/PathForm.h"

#include <QAbstractButton>
#include <QApplication>
#include <QComboBox>
#include <QLineEdit>
#include <QProgressDialog>
#include <QPushButton>
#include <QTimer>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>

namespace kestrova {
namespace {

namespace fs = std::filesystem;

// Fixture for the list and database buttons. Start, ProgramDir and the notifier come from
// ConsoleFixture. The helpers are static so each test, and the database fixture derived below, can
// reach any control of a started window by its object name.
class SettingsListButtonsTest : public test::ConsoleFixture {
protected:
    // Switches on every check box and choice a button of the pages follows.
    static void SwitchEverythingOn(TConfigForm& window) {
        // Walks the whole binding table and checks only the Check bindings. Radio choices are not
        // Check bindings, so they are set by name below.
        SettingsPages& pages = window.Pages();
        for (const SettingsPageBinding& b : SettingsPageBindings()) {
            if (b.kind == BindingKind::Check)
                qobject_cast<QAbstractButton*>(pages.Control(b.control))->setChecked(true);
        }
        // DialOnDemand and ODBC are radio buttons outside the Check loop. Checking each one
        // selects it within its own group, which turns on the dial-up buttons and the database
        // buttons.
        qobject_cast<QAbstractButton*>(pages.Control("DialOnDemand"))->setChecked(true);
        qobject_cast<QAbstractButton*>(pages.Control("ODBC"))->setChecked(true);
    }
    // qobject_cast yields null when the control is not a QPushButton, so the tests assert the
    // result before clicking it.
    static QPushButton* Button(TConfigForm& window, const char* name) {
        return qobject_cast<QPushButton*>(window.Pages().Control(name));
    }
    // Collects every TEditForm that is a child of the window. A button click is expected to add
    // exactly one, so editors left over from earlier clicks would spoil that count.
    static std::vector<TEditForm*> Editors(TConfigForm& window) {
        std::vector<TEditForm*> editors;
        for (TEditForm* e : window.findChildren<TEditForm*>())
            editors.push_back(e);
        return editors;
    }
    // Deleting each editor removes it from the window's children, so the next findChildren starts
    // again from zero editors.
    static void CloseEditors(TConfigForm& window) {
        for (TEditForm* e : Editors(window))
            delete e;
    }
};

// Pairs a button's object name with the file its editor must open. The file path is joined to
// ProgramDir() as it stands.
struct ExpectedFile {
    const char* button;
    const char* file; // below the installation's root, "/" separated
};

// Which file each button opens, below the program directory.
constexpr ExpectedFile kExpected[] = {
    {"RelaydatEdit", "config/relay.dat"},
    {"DomainIPShieldButton", "config/domainshield.dat"},
    {"RBLButton", "config/rbl.dat"},
    {"RedirButton", "config/redirect.dat"},
    {"DDemandBut", "config/demand.dat"},
    {"DiskSpaceButton", "config/diskspace.dat"},
    {"ODBCIni", "db.ini"},
    {"RBLBypassBut", "config/rblbypass.dat"},
    {"rDNSButtonBypass", "config/rdnsbypass.dat"},
    {"MXButtonBypass", "config/mxbypass.dat"},
    {"CFBypassBut", "config/cfbypass.dat"},
    {"TarpitBypassB", "config/tarpitbypass.dat"},
    {"StaticBypass", "config/staticbypass.dat"},
    {"GlobalBypassBut", "config/gabypass.dat"},
    {"SpamEngineBypass", "Spam/spambypass.dat"},
    {"StaticFilterButton", "config/staticfilters.dat"},
    {"TunnelButton", "config/tunnel.dat"},
    {"ServiceNodes", "config/IMServices.dat"},
    {"TrustedHosts", "config/IMHosts.dat"},
};

// Each table entry gets a freshly written file with a marker line. Its button is clicked, and the
// single editor that opens must name that file and show its text. The editor is closed before the
// next entry so the count stays at one.
TEST_F(SettingsListButtonsTest, EveryListButtonOpensItsFileInTheEditor) {
    auto window = Start();
    ASSERT_TRUE(window);
    SwitchEverythingOn(*window);
    // The table must hold exactly as many entries as SettingsListButtons(). A button added there
    // without a row here fails this count instead of going untested.
    ASSERT_EQ(std::size(kExpected), SettingsListButtons().size());
    for (const ExpectedFile& expected : kExpected) {
        SCOPED_TRACE(expected.button);
        // The file's present text is what the editor shows.
        const std::string path = ProgramDir() + expected.file;
        // Directories such as Spam/ may not exist in a new installation, so they are created
        // before the file is written.
        fs::create_directories(fs::path(path).parent_path());
        const std::string text = std::string("# ") + expected.button + "\r\n10.0.0.1\r\n";
        // Binary mode writes the \r\n bytes unchanged on every platform.
        std::ofstream(path, std::ios::binary) << text;
        QPushButton* button = Button(*window, expected.button);
        ASSERT_NE(button, nullptr);
        // Three views of the same rule: the button is not in the unavailable set, it is enabled,
        // and it lacks the "not available" hint carried by unbuilt buttons.
        EXPECT_FALSE(window->Pages().Unavailable(button));
        ASSERT_TRUE(button->isEnabled());
        EXPECT_FALSE(button->statusTip().contains(QStringLiteral("not available")));
        button->click();
        // Editors are counted after the click. Exactly one must have opened for this button.
        const auto editors = Editors(*window);
        ASSERT_EQ(editors.size(), 1u);
        // ToHostPath turns the editor's file name into the host form, so it compares equal to the
        // path written above.
        EXPECT_EQ(ToHostPath(editors[0]->FileName()), path);
        EXPECT_TRUE(editors[0]->Text().contains(QStringLiteral("10.0.0.1")));
        // Closing the editor here keeps the next iteration's count at one.
        CloseEditors(*window);
    }
    // Connect Now stays unavailable and says why.
    QPushButton* connectNow = Button(*window, "DialConnectNowButton");
    // This holds even with DialOnDemand switched on, so the button is not waiting on a check box.
    EXPECT_TRUE(window->Pages().Unavailable(connectNow));
    EXPECT_FALSE(connectNow->isEnabled());
    EXPECT_TRUE(connectNow->statusTip().contains(QStringLiteral("no dial-up connections")));
}

// Through a Control service the buttons open the served installation's file
// (a local copy titled with the remote name) and saving writes it there.
TEST_F(SettingsListButtonsTest, ListButtonsEditTheServedInstallationsFiles) {
    // The scratch directory holds the served demo installation. MakeDemoInstallation returns an
    // empty path on failure, which the next assertion catches.
    test::ScratchDir scratch;
    const std::string served = test::MakeDemoInstallation(scratch, "served");
    ASSERT_FALSE(served.empty());
    // A known address in the served installation's relay.dat lets the editor's text be traced to
    // the remote file, not the local one.
    std::ofstream(served + "config/relay.dat", std::ios::binary) << "192.0.2.7\r\n";
    // Runs a Control service over the served installation. Start failing ends the test before any
    // window work.
    test::ControldProcess daemon;
    ASSERT_TRUE(daemon.Start(served));
    auto window = Start();
    ASSERT_TRUE(window);
    // Logs in on the daemon's port. RemoteMode confirms that the window now edits the served
    // installation.
    test::ConnectAsDemoAdministrator(*window, daemon.Port());
    ASSERT_TRUE(window->RemoteMode());
    SwitchEverythingOn(*window);
    QPushButton* relay = Button(*window, "RelaydatEdit");
    ASSERT_TRUE(relay->isEnabled());
    relay->click();
    auto editors = Editors(*window);
    ASSERT_EQ(editors.size(), 1u);
    // The editor works on a local copy, so its title carries the remote name with backslash
    // separators rather than a local path.
    EXPECT_EQ(editors[0]->windowTitle(), QStringLiteral("Velto\\Config\\relay.dat"));
    EXPECT_TRUE(editors[0]->Text().contains(QStringLiteral("192.0.2.7")));
    // The whole text is replaced so the file read below can only match if Save wrote it.
    editors[0]->SetText(QStringLiteral("198.51.100.9\r\n"));
    editors[0]->Save();
    // Reading the served file directly shows that Save went through the service and wrote the
    // bytes, CRLF included, into the daemon's installation.
    EXPECT_EQ(test::ReadAll(served + "config/relay.dat"), "198.51.100.9\r\n");
    CloseEditors(*window);
    // The database buttons are for the local installation only.
    EXPECT_FALSE(Button(*window, "ConvertToODBCBut")->isEnabled());
}

// Points the account database library at the build's library file before each test, so the
// database buttons can load it.
class DatabaseButtonsTest : public SettingsListButtonsTest {
protected:
    void SetUp() override {
        SettingsListButtonsTest::SetUp();
        // KESTROVA_ACCOUNTDB_LIBRARY_FILE is a macro supplied by the build.
        AccountDatabaseLibrary::Instance().SetLibraryPath(KESTROVA_ACCOUNTDB_LIBRARY_FILE);
    }
    void TearDown() override {
        // Unloading first and then clearing the path leaves the singleton with no library loaded
        // and none configured for whatever runs next.
        AccountDatabaseLibrary::Instance().Unload();
        AccountDatabaseLibrary::Instance().SetLibraryPath({});
        SettingsListButtonsTest::TearDown();
    }
    // Clicks a database button with the connection text and the answers.
    void Run(TConfigForm& window, const char* button, const std::string& connection,
             std::initializer_list<Answer> answers) {
        // The button's task takes its connection from this edit. That is how each Run can aim at
        // the good or the bad database.
        qobject_cast<QLineEdit*>(window.Pages().Control("ConnectionEdit"))
            ->setText(QString::fromStdString(connection));
        // Cleared so that LastMessage, LastKind and the counts below see only this click's
        // notices.
        notifier.Clear();
        // Answers are queued in the order the questions come. For example, {Yes, No} answers "Are
        // you sure?" and then the offer to convert right away.
        for (Answer a : answers)
            notifier.QueueAnswer(a);
        QPushButton* b = Button(window, button);
        ASSERT_TRUE(b->isEnabled()) << button;
        b->click();
        // Every queued answer must be used up and no question may go unanswered. Too many or too
        // few questions fail here, naming the button and listing the notices.
        EXPECT_EQ(notifier.PendingAnswers(), 0u) << button;
        EXPECT_EQ(notifier.UnscriptedQuestions(), 0u) << button << ": " << Notices();
    }
    // One line per notice, "? " for questions and "! " for messages, so a failure shows the whole
    // exchange.
    std::string Notices() const {
        std::string all;
        for (const auto& n : notifier.Notices())
            all += (n.question ? "? " : "! ") + n.text + "\n";
        return all;
    }
    // The last message that was no question, or "".
    std::string LastMessage() const {
        // Walks back from the newest notice. It returns an empty string when only questions were
        // shown, which is how a declined confirmation is recognised.
        for (auto it = notifier.Notices().rbegin(); it != notifier.Notices().rend(); ++it)
            if (!it->question)
                return it->text;
        return {};
    }
    // Same walk as LastMessage. It returns NoticeKind::Question when no message was shown.
    NoticeKind LastKind() const {
        for (auto it = notifier.Notices().rbegin(); it != notifier.Notices().rend(); ++it)
            if (!it->question)
                return it->kind;
        return NoticeKind::Question;
    }
};

// The steps depend on one another. The tables are created before converting, and the second
// conversion relies on the first having filled the database. The file conversion restores what the
// earlier conversion stored, and the final drops take away what the last conversion needs.
TEST_F(DatabaseButtonsTest, TasksRunAgainstSQLiteAndAFailureChangesNothing) {
    auto window = Start();
    ASSERT_TRUE(window);
    Installation& installation = window->CurrentInstallation();
    // The domain index given to SaveAccount follows AppendDomain's order: a.example is 0 with ann
    // and bob, and b.example is 1 with cy.
    ASSERT_TRUE(installation.Domains().AppendDomain("a.example"));
    ASSERT_TRUE(SaveAccount(installation, 0, test::User("ann", "ann", "secret"), -1).ok());
    ASSERT_TRUE(SaveAccount(installation, 0, test::User("bob", "bob", "hidden"), -1).ok());
    ASSERT_TRUE(installation.Domains().AppendDomain("b.example"));
    ASSERT_TRUE(SaveAccount(installation, 1, test::User("cy", "cy", "pw"), -1).ok());
    // The settings are saved before any button runs.
    ASSERT_TRUE(SaveSettingsFile(installation));
    const std::string users = ProgramDir() + "config/a.example/users.cfg";
    // The bytes of a.example's account file are the reference for every later comparison. They
    // must be non-empty so that a missing file cannot compare equal.
    const std::string original = test::ReadAll(users);
    ASSERT_FALSE(original.empty());
    SwitchEverythingOn(*window);
    // The good connection names a database file in the scratch directory.
    const std::string good =
        "DRIVER=SQLite3;Database=" + Scratch(QStringLiteral("accounts.db")).toStdString();
    // The bad connection lies below directories that do not exist, so SQLite cannot open it.
    const std::string bad =
        "DRIVER=SQLite3;Database=" + Scratch(QStringLiteral("missing/dir/x.db")).toStdString();

    // The Test button asks nothing, so no answers are queued.
    Run(*window, "TestButton", good, {});
    EXPECT_EQ(LastMessage(), "ODBC connection test successful.");
    EXPECT_EQ(LastKind(), NoticeKind::Information);

    // A connection that cannot be made: its error, no question, nothing written.
    Run(*window, "ConvertToODBCBut", bad, {});
    EXPECT_EQ(LastKind(), NoticeKind::Error);
    EXPECT_FALSE(LastMessage().empty());
    // The database's missing directories were not created along the way.
    EXPECT_FALSE(fs::exists(Scratch(QStringLiteral("missing")).toStdString()));
    EXPECT_EQ(test::ReadAll(users), original);

    // Yes to "Are you sure?", No to converting right away.
    Run(*window, "CreateTablesBut", good, {Answer::Yes, Answer::No});
    EXPECT_EQ(notifier.Count(ConvertNowQuestion), 1u);
    EXPECT_EQ(LastMessage(), "Table creation successful.");
    Run(*window, "CreateIndexesBut", good, {Answer::Yes});
    EXPECT_EQ(LastMessage(), "Index creation successful.");

    // No to "Are you sure?" runs nothing and says nothing more.
    Run(*window, "ConvertToODBCBut", good, {Answer::No});
    EXPECT_EQ(LastMessage(), "");
    Run(*window, "ConvertToODBCBut", good, {Answer::Yes});
    EXPECT_EQ(LastMessage(), "Conversion successful.");
    // The database holds the accounts now: a second conversion refuses.
    Run(*window, "ConvertToODBCBut", good, {Answer::Yes});
    EXPECT_EQ(LastKind(), NoticeKind::Error);
    EXPECT_NE(LastMessage().find(DatabaseNotEmptyMessage), std::string::npos);

    // Back to the files. A domain that cannot be written stops the
    // conversion before any account file is replaced.
    fs::remove(users);
    // A non-empty directory standing where b.example's users.cfg.tmp would go makes writing that
    // domain fail.
    const std::string blocked = ProgramDir() + "config/b.example/users.cfg.tmp/in-the-way";
    fs::create_directories(blocked);
    Run(*window, "ConvertToVeltoBut", good, {Answer::Yes});
    EXPECT_EQ(LastKind(), NoticeKind::Error);
    // rfind with position 0 is a prefix test: the message starts with ConversionErrorMessage.
    EXPECT_EQ(LastMessage().rfind(ConversionErrorMessage, 0), 0u) << LastMessage();
    // a.example's file and its temp file are both absent, so nothing was written even for the
    // domain ahead of the blocked one.
    EXPECT_FALSE(fs::exists(users));
    EXPECT_FALSE(fs::exists(users + ".tmp"));
    // Removes the users.cfg.tmp directory together with its child, so the next conversion can
    // write b.example.
    fs::remove_all(fs::path(blocked).parent_path());
    // Then the accounts come back byte for byte.
    Run(*window, "ConvertToVeltoBut", good, {Answer::Yes});
    EXPECT_EQ(LastMessage(), "Conversion successful.");
    // The round trip through the database reproduces the original account file byte for byte.
    EXPECT_EQ(test::ReadAll(users), original);

    Run(*window, "DropIndexesBut", good, {Answer::Yes});
    EXPECT_EQ(LastMessage(), "Index removal successful.");
    Run(*window, "DropTablesBut", good, {Answer::Yes});
    EXPECT_EQ(LastMessage(), "Table removal successful.");
    // Without tables the conversion fails and the files stay as they are.
    Run(*window, "ConvertToVeltoBut", good, {Answer::Yes});
    EXPECT_EQ(LastKind(), NoticeKind::Error);
    EXPECT_EQ(test::ReadAll(users), original);
}

// A timer clicks Cancel in the progress dialog once the count passes 512. The cancelled conversion
// must leave no domain in the database and the file untouched. A second, uncancelled run must then
// store the one domain.
TEST_F(DatabaseButtonsTest, CancelStopsTheConversionAndLeavesTheDatabaseEmpty) {
    auto window = Start();
    ASSERT_TRUE(window);
    Installation& installation = window->CurrentInstallation();
    ASSERT_TRUE(installation.Domains().AppendDomain("big.example"));
    ASSERT_TRUE(SaveSettingsFile(installation));
    // Enough accounts that the conversion is still under way when the timer
    // below sees the progress pass 512, however fast the machine.
    std::string records;
    // Each record is a raw AccountRecordSize record carrying "uN" at offsets 260 and 516, then
    // scrambled. The 6000 records, joined, are the whole file.
    for (int i = 0; i < 6000; ++i)
        records += test::RawRecord(AccountRecordSize)
                       .Str(260, "u" + std::to_string(i))
                       .Str(516, "u" + std::to_string(i))
                       .Scrambled();
    const std::string users = ProgramDir() + "config/big.example/users.cfg";
    fs::create_directories(fs::path(users).parent_path());
    // Written directly instead of through SaveAccount, so records is exactly the content expected
    // back later.
    std::ofstream(users, std::ios::binary) << records;
    SwitchEverythingOn(*window);
    const std::string good =
        "DRIVER=SQLite3;Database=" + Scratch(QStringLiteral("accounts.db")).toStdString();
    // The tables must exist before converting. No declines the immediate conversion so that the
    // cancelled one below is the first.
    Run(*window, "CreateTablesBut", good, {Answer::Yes, Answer::No});
    ASSERT_EQ(LastMessage(), "Table creation successful.");

    // Cancel, pressed once the progress passed the first accounts.
    int seen = 0;
    QTimer presser;
    // An interval of 0 fires whenever the event loop gets control. The conversion must let events
    // run for the click to reach the dialog.
    presser.setInterval(0);
    QObject::connect(&presser, &QTimer::timeout, &presser, [&] {
        // Looked up by object name across all widgets on every tick, since the dialog exists only
        // while a task runs.
        QProgressDialog* dialog = nullptr;
        for (QWidget* w : QApplication::allWidgets())
            if (w->objectName() == QStringLiteral("DatabaseTaskProgress"))
                dialog = qobject_cast<QProgressDialog*>(w);
        // Does nothing before the dialog appears or after it hides.
        if (!dialog || !dialog->isVisible())
            return;
        seen = std::max(seen, dialog->value());
        if (dialog->value() >= 512) {
            // The dialog's first QPushButton child is taken as its Cancel button.
            auto* cancel = dialog->findChild<QPushButton*>();
            ASSERT_NE(cancel, nullptr);
            cancel->click();
            // Stopping after one click presses Cancel only once.
            presser.stop();
        }
    });
    presser.start();
    Run(*window, "ConvertToODBCBut", good, {Answer::Yes});
    // Stopped again in case the count never reached 512 and the lambda never stopped the timer.
    presser.stop();
    // Shows that Cancel came after at least 512 accounts, not before the conversion began.
    EXPECT_GE(seen, 512);
    EXPECT_EQ(LastMessage(), ConversionCancelledMessage);
    EXPECT_EQ(LastKind(), NoticeKind::Information);
    {
        // The block ends this session before the next Run uses the database.
        DatabaseSession db(installation);
        // Zero domains: the accounts converted before Cancel were not left in the database.
        EXPECT_EQ(db.Fn().DBGetDomainCount(), 0);
    }
    // The account file still holds exactly the bytes written above.
    EXPECT_EQ(test::ReadAll(users), records);
    // Not cancelled, it runs through.
    Run(*window, "ConvertToODBCBut", good, {Answer::Yes});
    EXPECT_EQ(LastMessage(), "Conversion successful.");
    DatabaseSession db(installation);
    // One domain: big.example, converted in full.
    EXPECT_EQ(db.Fn().DBGetDomainCount(), 1);
}

// A plain fixture, since neither test needs a console window.
class EicarTest : public ::testing::Test {};

TEST_F(EicarTest, TheTestMessageReachesTheServerOfTheSettings) {
    test::ScratchDir scratch;
    // A real SMTP listener that collects what it receives. Ready fails the test if the listener
    // could not start.
    test::SmtpSink sink(scratch);
    ASSERT_TRUE(sink.Ready());
    const std::string dir = test::MakeDemoInstallation(scratch, "demo");
    ASSERT_FALSE(dir.empty());
    // The demo installation's settings are loaded so its administrator address and SMTP port are
    // available to the sender.
    Installation installation(dir);
    LocalStore store(installation);
    ASSERT_TRUE(store.LoadSettingsRecord());
    installation.Settings().SetValue(SettingsNumber::SMTPPortEdit, sink.Port());
    // The request is built separately only to learn the recipient, which the reason and the To
    // header are compared with.
    const monitor::TestMessageRequest request =
        monitor::EicarTestRequest(installation, store, "127.0.0.1");
    ASSERT_FALSE(request.recipient.empty());
    const monitor::TestMessageResult result =
        monitor::SendEicarTestMessage(installation, store, "127.0.0.1");
    EXPECT_TRUE(result.ok) << result.reason;
    EXPECT_EQ(result.reason, std::string(monitor::EicarTestName) +
                                 " message was successfully sent to '" + request.recipient + "'.");
    const auto messages = sink.Messages();
    // Exactly one message reached the sink.
    ASSERT_EQ(messages.size(), 1u);
    EXPECT_NE(messages[0].find("Subject: EICAR Virus Test\r\n"), std::string::npos);
    EXPECT_NE(messages[0].find("To: " + request.recipient + "\r\n"), std::string::npos);
    // The body lines are matched with the CRLF endings they were sent with.
    EXPECT_NE(messages[0].find("WDVPIVAlQEFQWzRcUFpYNTQoUF4pN0NDKTd9JEVJQ0FSLVNUQU5EQVJELUFO\r\n"
                               "VElWSVJVUy1URVNULUZJTEUhJEgrSCoNCg0K\r\n"),
              std::string::npos);

    // Without an administrator address of the primary domain nothing is sent.
    Installation empty(scratch.Path() + "empty/");
    LocalStore emptyStore(empty);
    // An installation at a path never created has no administrator address for its primary domain.
    // The sender refuses, and the sink still holds only the earlier message.
    const auto blank = monitor::SendEicarTestMessage(empty, emptyStore, "127.0.0.1");
    EXPECT_FALSE(blank.ok);
    EXPECT_EQ(blank.reason, monitor::BlankAdminAddressReason);
    EXPECT_EQ(sink.Messages().size(), 1u);
}

// The dialog's button sends when it is given the sender and stays disabled
// with its hint otherwise.
TEST_F(EicarTest, TheButtonRunsTheSender) {
    // Counts the calls made through sendEicar.
    int sent = 0;
    AntivirusSettingFormContext with;
    with.sendEicar = [&] {
        ++sent;
    };
    // A context with sendEicar set enables the button. One click calls the sender once.
    TAntivirusSettingForm form(std::move(with));
    auto* button = form.findChild<QPushButton*>(QStringLiteral("EICARButton"));
    ASSERT_NE(button, nullptr);
    EXPECT_TRUE(button->isEnabled());
    button->click();
    EXPECT_EQ(sent, 1);
    // An empty context gives no sender, so the button is disabled and carries the "not available"
    // hint.
    TAntivirusSettingForm without(AntivirusSettingFormContext{});
    auto* off = without.findChild<QPushButton*>(QStringLiteral("EICARButton"));
    EXPECT_FALSE(off->isEnabled());
    EXPECT_TRUE(off->statusTip().contains(QStringLiteral("not available")));
}

} // namespace
} // namespace kestrova
