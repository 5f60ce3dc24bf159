// The LDAP buttons of the settings pages against a real slapd: the complete
// synchronisation runs off the window's thread with its progress window and
// ends with its fixed message, a save in the console is mirrored at once,
// "Reload" marks the configuration for rereading, and the two file buttons
// open the directory configuration and the bypass list.

#include "console/directory/DirectoryButtons.h"

#include "../store/directory/SlapdServer.h"
#include "ConsoleFixture.h"
#include "TestSupport.h"
#include "console/accounts/TEditForm.h"
#include "console/settings/SettingsPages.h"
#include "store/accounts/AccountOperations.h"
#include "store/directory/DirectoryConfig.h"
#include "store/install/Installation.h"
#include "store/install/LocalStore.h"
#include "store/install/StoreAccess.h"
#include "store/settings/SettingsFields.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QProgressDialog>
#include <QPushButton>
#include <memory>

namespace kestrova {
namespace {

namespace F = SettingsOffset;
using test::SlapdServer;

// Builds a user account whose alias doubles as its username, with the fixed password "pw" and the
// display name kept as the name comment. The expected directory entries split that comment: "Ann
// Lee" gives givenName Ann and sn Lee, while "Bob" gives only sn Bob.
TAccountRecord Person(const std::string& alias, const std::string& name) {
    TAccountRecord rec;
    rec.SetKind(AccountKindCode::User);
    rec.SetAlias(alias);
    rec.User().SetUsername(alias);
    rec.User().SetPassword("pw");
    rec.SetNameComment(name);
    return rec;
}

// The grab must always give a pixmap. A PNG named after `name` is written only when
// KESTROVA_DIALOG_SHOTS names a directory, which is created first if it is missing.
void Screenshot(QWidget& window, const QString& name) {
    const QPixmap shot = window.grab();
    EXPECT_FALSE(shot.isNull()) << name.toStdString();
    const QString dir = qEnvironmentVariable("KESTROVA_DIALOG_SHOTS");
    if (!dir.isEmpty()) {
        ASSERT_TRUE(QDir().mkpath(dir));
        EXPECT_TRUE(shot.save(dir + QStringLiteral("/") + name + QStringLiteral(".png")));
    }
}

// One slapd server serves the whole suite: it is made in SetUpTestSuite and destroyed in
// TearDownTestSuite. Each test clears it in SetUp, so entries from one test never reach the next.
class DirectoryButtonsTest : public test::ConsoleFixture {
protected:
    static void SetUpTestSuite() { server = std::make_unique<SlapdServer>(); }
    static void TearDownTestSuite() { server.reset(); }
    static inline std::unique_ptr<SlapdServer> server;

    void SetUp() override {
        ConsoleFixture::SetUp();
        ASSERT_TRUE(server->Running()) << server->Problem();
        server->Clear();
        // Turns the synchronisation and the shared address book on, and points the port at the
        // test server, so the window's saves and passes go to it.
        WriteSettings([](TServerSettings& settings) {
            settings.SetBool(F::LDAPCheckBox, true);
            settings.SetBool(F::LDAPSharedAddresbook, true);
            settings.SetU16(F::LDAPPortEdit, static_cast<uint16_t>(server->Port()));
        });
        QDir().mkpath(QString::fromStdString(ProgramDir() + "ldap"));
        {
            // The "slapdconfbutton" test expects the editor to open this ldap/slapd.conf, filled
            // with the server's own installation configuration.
            std::FILE* conf = std::fopen((ProgramDir() + "ldap/slapd.conf").c_str(), "w");
            ASSERT_NE(conf, nullptr);
            const std::string text = server->InstallationConfig();
            std::fwrite(text.data(), 1, text.size(), conf);
            std::fclose(conf);
        }
        // Accounts made while the synchronisation was off.
        Installation installation(ProgramDir());
        LocalStore store(installation);
        ASSERT_TRUE(store.LoadSettingsRecord().ok());
        ASSERT_TRUE(installation.Domains().AppendDomain("a.test"));
        ASSERT_TRUE(store.StoreSettingsRecord().ok());
        // The settings were stored with the shared address book on, so the window started below
        // sees it on. Switching it off here only in memory makes the two saves below skip the
        // directory, which then stays empty until a complete synchronisation.
        installation.Settings().SetBool(F::LDAPSharedAddresbook, false); // in memory only
        for (const auto& [alias, name] : {std::pair{"ann", "Ann Lee"}, {"bob", "Bob"}})
            ASSERT_TRUE(SaveAccount(installation, 0, Person(alias, name), -1).ok());
        window_ = Start();
        buttons_ = window_->findChild<DirectoryButtons*>(QStringLiteral("DirectoryButtons"));
        ASSERT_NE(buttons_, nullptr);
    }

    // The test fails if the button is missing, marked unavailable on its page or disabled, so
    // every click also checks that the button is offered.
    void Click(const char* name) {
        auto* button = window_->findChild<QPushButton*>(QString::fromLatin1(name));
        ASSERT_NE(button, nullptr) << name;
        EXPECT_FALSE(window_->Pages().Unavailable(button)) << name;
        EXPECT_TRUE(button->isEnabled()) << name;
        button->click();
    }
    // Lets the window run until the pass has ended.
    void WaitForThePass() {
        QElapsedTimer waited;
        waited.start();
        // Runs the event loop in 20 ms slices for at most 60 s. The assertion after the loop fails
        // the test if the pass is still running at that limit.
        while (buttons_->Running() && waited.elapsed() < 60000)
            QApplication::processEvents(QEventLoop::AllEvents, 20);
        ASSERT_FALSE(buttons_->Running());
    }

    std::unique_ptr<TConfigForm> window_;
    DirectoryButtons* buttons_ = nullptr;
};

TEST_F(DirectoryButtonsTest, CompleteSynchronizationRunsOffTheWindowThread) {
    // Answering "No" to the question must leave nothing running and the directory empty, with the
    // question asked once.
    notifier.QueueAnswer(Answer::No);
    Click("SynchronizeNow");
    EXPECT_FALSE(buttons_->Running());
    EXPECT_EQ(notifier.Count(SynchronizeQuestion), 1u);
    EXPECT_EQ(server->Search(), "");

    notifier.QueueAnswer(Answer::Yes);
    Click("SynchronizeNow");
    // Running is still true right after the click returns, which shows the pass does not block the
    // window's thread.
    ASSERT_TRUE(buttons_->Running()) << "the window goes on while the pass runs";
    ASSERT_NE(buttons_->Progress(), nullptr);
    EXPECT_TRUE(buttons_->Progress()->isVisible());
    Screenshot(*buttons_->Progress(), QStringLiteral("directory-synchronize-progress"));
    WaitForThePass();
    EXPECT_EQ(notifier.Count(SynchronizeDone), 1u);
    // The progress window is gone once the pass has ended.
    EXPECT_EQ(buttons_->Progress(), nullptr);
    EXPECT_EQ(server->Search(),
              "dn: cn=ann@a.test,dc=example,dc=test\n"
              "cn: Ann Lee\ncn: ann@a.test\ngivenName: Ann\nsn: Lee\nmail: ann@a.test\n"
              "dn: cn=bob@a.test,dc=example,dc=test\n"
              "cn: Bob\ncn: bob@a.test\nsn: Bob\nmail: bob@a.test\n");

    // A directory that is down is reported, not called a success.
    server->Stop();
    notifier.QueueAnswer(Answer::Yes);
    Click("SynchronizeNow");
    WaitForThePass();
    // Restarted at once, so the shared server is up again for the tests that follow.
    ASSERT_TRUE(server->Start());
    // The count stays at one: the failed pass adds an error notice instead of the done message.
    EXPECT_EQ(notifier.Count(SynchronizeDone), 1u);
    ASSERT_FALSE(notifier.Notices().empty());
    EXPECT_EQ(notifier.Notices().back().kind, NoticeKind::Error);
    EXPECT_NE(notifier.Notices().back().text.find("could not run"), std::string::npos);
}

TEST_F(DirectoryButtonsTest, ASaveInTheConsoleIsMirroredAtOnce) {
    // The save goes through the window's store alone; no button is clicked, yet carl must already
    // be in the directory.
    const auto saved = window_->Store().SaveAccount(0, Person("carl", "Carl Diaz"), -1);
    ASSERT_TRUE(saved.ok()) << saved.message();
    EXPECT_EQ(server->Search("(cn=carl@a.test)"),
              "dn: cn=carl@a.test,dc=example,dc=test\n"
              "cn: Carl Diaz\ncn: carl@a.test\ngivenName: Carl\nsn: Diaz\nmail: carl@a.test\n");
}

TEST_F(DirectoryButtonsTest, ReloadAndTheFileButtons) {
    Installation probe(ProgramDir());
    (void)CurrentDirectoryConfig(probe.Paths());
    EXPECT_FALSE(DirectoryConfigStale());
    Click("LDAPButton");
    EXPECT_TRUE(DirectoryConfigStale());

    Click("slapdconfbutton");
    Click("SynchroBypass");
    std::vector<std::string> opened;
    for (QWidget* widget : QApplication::topLevelWidgets())
        if (auto* editor = qobject_cast<TEditForm*>(widget))
            opened.push_back(editor->FileName());
    // Sorting makes the check independent of which editor window opened first.
    std::sort(opened.begin(), opened.end());
    ASSERT_EQ(opened.size(), 2u);
    auto endsWith = [](const std::string& text, const std::string& tail) {
        return text.size() >= tail.size() &&
               text.compare(text.size() - tail.size(), tail.size(), tail) == 0;
    };
    // Only the tail of each path is compared, with backslash separators.
    EXPECT_TRUE(endsWith(opened[0], "config\\ldapbypass.dat")) << opened[0];
    EXPECT_TRUE(endsWith(opened[1], "install\\ldap\\slapd.conf")) << opened[1];
}

} // namespace
} // namespace kestrova
