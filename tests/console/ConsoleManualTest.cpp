// F1 opens the manual made at build time at the page of what is shown: every
// section and both editors of the Accounts section have their page, and it
// is the page about them.

#include "console/main/ConsoleManual.h"

#include "ConsoleFixture.h"
#include "console/accounts/AccountsSection.h"
#include "console/accounts/UserPanelBox.h"
#include "console/services/ConsoleActions.h"
#include "console/widgets/ConsoleText.h"
#include "console/main/HelpViewer.h"
#include "consolecore/AccountTree.h"
#include "consolecore/ConsoleSections.h"
#include "store/domains/DomainOperations.h"
#include "store/install/Installation.h"
#include "store/settings/SettingsFile.h"

#include <QAbstractButton>
#include <QDir>
#include <QFile>
#include <QPushButton>
#include <QTextBrowser>
#include <QTest>
#include <QUrl>
#include <fstream>

namespace kestrova {
namespace {

// Fixture whose window records each URL it is asked to open in opened_ instead of launching
// anything, so tests can read which manual page a key press chose.
class ConsoleManualTest : public test::ConsoleFixture {
protected:
    // Saves settings with the single domain "one.test" and creates its config directory before the
    // window starts, so the Accounts tree has a domain node to select; the inner block destroys
    // the Installation before Start runs.
    std::unique_ptr<TConfigForm> OpenWithOneDomain() {
        {
            Installation installation(ProgramDir());
            LoadSettingsBytes(installation, ScrambledSettingsBytes(installation));
            EXPECT_TRUE(installation.Domains().AppendDomain("one.test"));
            EXPECT_TRUE(QDir().mkpath(QString::fromStdString(ProgramDir() + "config/one.test")));
            EXPECT_TRUE(SaveSettingsFile(installation));
        }
        auto window = Start();
        // Every open request lands in opened_; F1Heading clears that list before each press.
        window->SetUrlOpener([this](const QString& url) { opened_.push_back(url); });
        window->show();
        window->activateWindow();
        // Waits for activation so the F1 presses sent later reach an active window; the
        // expectation fails if the wait times out.
        EXPECT_TRUE(QTest::qWaitForWindowActive(window.get()));
        return window;
    }
    // Presses F1 and returns the first heading of the page it opened.
    QString F1Heading(TConfigForm& window) {
        // Cleared first, so a size of exactly one means this single press opened exactly one page.
        opened_.clear();
        QTest::keyClick(&window, Qt::Key_F1);
        // A failure returns a description in place of a heading, so the failing EXPECT_EQ prints
        // it, for example "(opened 0 pages)" or "(missing …)".
        if (opened_.size() != 1)
            return QStringLiteral("(opened %1 pages)").arg(opened_.size());
        QFile page(QUrl(opened_.front()).toLocalFile());
        if (!page.open(QIODevice::ReadOnly))
            return QStringLiteral("(missing %1)").arg(page.fileName());
        const QString text = QString::fromUtf8(page.readAll());
        // For text "<h1 id=a>Title</h1>", start is the index of "<h1", open is one past the next
        // '>', and mid takes the characters up to "</h1>", giving "Title"; no "<h1" at all yields
        // an empty string.
        const qsizetype start = text.indexOf(QStringLiteral("<h1"));
        const qsizetype open = text.indexOf(QLatin1Char('>'), start) + 1;
        return start < 0 ? QString() : text.mid(open, text.indexOf(QStringLiteral("</h1>")) - open);
    }
    std::vector<QString> opened_;
};

// Sections from 1 onward must open the page headed by their caption; section 0, Accounts, is
// checked afterwards because its page depends on the node selected in its tree.
TEST_F(ConsoleManualTest, F1OpensThePageOfEverySectionAndEditor) {
    auto window = OpenWithOneDomain();
    for (int s = 1; s < SectionCount; ++s) {
        window->ShowSection(s);
        EXPECT_EQ(F1Heading(*window), FromLatin1(SectionAt(s).caption)) << s;
    }
    window->ShowSection(0);
    AccountsSection& accounts = window->Accounts();
    // The first top-level node is the one domain written by OpenWithOneDomain.
    accounts.SelectNode(accounts.Tree()->topLevelItem(0));
    EXPECT_EQ(F1Heading(*window), QStringLiteral("Domain editor"));
    accounts.NewUserItemClick(EditorKind::User, false);
    EXPECT_EQ(F1Heading(*window), QStringLiteral("Account editor"));
    // A category node under that domain is expected to lead F1 back to the section's own
    // "Accounts" page.
    accounts.SelectNode(UserPanelBox::CategoryNode(accounts.Tree()->topLevelItem(0), 0));
    EXPECT_EQ(F1Heading(*window), QStringLiteral("Accounts"));
    // The readme is made from the project's own README.
    EXPECT_TRUE(QFile::exists(QDir(ManualDirectory()).filePath(QStringLiteral("readme.html"))));
    // No notice may have been raised by any of the presses above.
    EXPECT_TRUE(notifier.Notices().empty());
}

TEST_F(ConsoleManualTest, AMissingManualIsSaidAndNothingOpens) {
    // Points the manual directory at a scratch path named no-manual; the variable is set before
    // the window starts and removed right after the press so other tests see the built manual.
    qputenv("KESTROVA_MANUAL_DIR", Scratch(QStringLiteral("no-manual")).toLocal8Bit());
    auto window = OpenWithOneDomain();
    window->ShowSection(2);
    QTest::keyClick(window.get(), Qt::Key_F1);
    qunsetenv("KESTROVA_MANUAL_DIR");
    EXPECT_TRUE(opened_.empty());
    // Exactly one notice, saying the manual is missing, and no page opened.
    ASSERT_EQ(notifier.Notices().size(), 1u);
    EXPECT_NE(notifier.Notices().front().text.find("The manual is not installed"),
              std::string::npos);
}

// Without a launcher of the desktop, F1, the quick tutorial, What's New and
// Open Log Directory show in the console's own help viewer instead of doing
// nothing; its links move within it, and Back goes back.
TEST_F(ConsoleManualTest, WithoutADesktopLauncherTheHelpViewerShowsIt) {
    auto window = OpenWithOneDomain();
    std::vector<QString> asked;
    // Recording every URL and returning false makes the window behave as if no desktop launcher
    // exists.
    window->SetDesktopOpener([&](const QString& url) {
        asked.push_back(url);
        return false;
    });
    // The fixture's opener stands for a desktop; this test wants the window's own.
    window->SetUrlOpener({});

    window->ShowSection(2);
    QTest::keyClick(window.get(), Qt::Key_F1);
    // F1 asks the desktop opener exactly once, and after its refusal the help viewer shows that
    // same local file.
    ASSERT_EQ(asked.size(), 1u);
    HelpViewer* viewer = window->Help();
    ASSERT_NE(viewer, nullptr);
    EXPECT_TRUE(viewer->isVisible());
    EXPECT_EQ(viewer->Shown().toLocalFile(), QUrl(asked[0]).toLocalFile());
    EXPECT_EQ(viewer->Browser()->documentTitle(), FromLatin1(SectionAt(2).caption));

    // Each case names the command, the suffix of the file the viewer must show, and text its page
    // must contain; an empty textHas always passes, since every string contains it.
    struct Case {
        Command command;
        const char* shownEndsWith;
        const char* textHas;
    };
    const Case cases[] = {
        {Command::QuickTutorial, "tutorial.html", "Quick tutorial"},
        {Command::WhatsNew, "releasenotes.txt", ""},
        {Command::HelpTopics, "system.html", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.shownEndsWith);
        window->Actions().Get(c.command)->trigger();
        EXPECT_TRUE(viewer->Shown().toLocalFile().endsWith(QString::fromLatin1(c.shownEndsWith)))
            << viewer->Shown().toString().toStdString();
        EXPECT_FALSE(viewer->Browser()->toPlainText().trimmed().isEmpty());
        EXPECT_TRUE(viewer->Browser()->toPlainText().contains(QString::fromLatin1(c.textHas)));
    }
    // Saves a picture of the viewer only when KESTROVA_DIALOG_SHOTS names a directory.
    if (const QString dir = qEnvironmentVariable("KESTROVA_DIALOG_SHOTS"); !dir.isEmpty()) {
        EXPECT_TRUE(QDir().mkpath(dir));
        window->Actions().Get(Command::QuickTutorial)->trigger();
        EXPECT_TRUE(viewer->grab().save(dir + QStringLiteral("/help-viewer.png")));
    }
    // Open Log Directory: the files of the directory, each opening as text.
    window->ShowSection(1);
    auto* logButton = window->findChild<QPushButton*>(QStringLiteral("OpenLogDir"));
    ASSERT_NE(logButton, nullptr);
    logButton->click();
    // The log directory is taken from the last URL passed to the desktop opener, with a trailing
    // slash so file names can be appended.
    const std::string logs = QUrl(asked.back()).toLocalFile().toStdString() + "/";
    EXPECT_EQ(QDir::cleanPath(viewer->Shown().toLocalFile()),
              QDir::cleanPath(QString::fromStdString(logs)));
    // The directory is created only after the first click, so the second click is what lists the
    // new log file.
    ASSERT_TRUE(QDir().mkpath(QString::fromStdString(logs)));
    std::ofstream(logs + "smtp-2026-12-14.log") << "first line\nlast line\n";
    logButton->click();
    EXPECT_TRUE(viewer->Browser()->toPlainText().contains(QStringLiteral("smtp-2026-12-14.log")));
    // Emitting anchorClicked stands for clicking the file's link; the viewer must then show the
    // file's text exactly.
    emit viewer->Browser()->anchorClicked(
        QUrl::fromLocalFile(QString::fromStdString(logs + "smtp-2026-12-14.log")));
    EXPECT_EQ(viewer->Browser()->toPlainText(), QStringLiteral("first line\nlast line\n"));
    // Back returns to the listing.
    viewer->findChild<QAbstractButton*>(QStringLiteral("HelpBackButton"))->click();
    EXPECT_TRUE(viewer->Browser()->toPlainText().contains(QStringLiteral("smtp-2026-12-14.log")));
    // None of these fallbacks may have raised a notice.
    EXPECT_TRUE(notifier.Notices().empty());
}

} // namespace
} // namespace kestrova
