// F1 opens the manual made at build time at the page of what is shown: every
// section and both editors of the Accounts section have their page, and it
// is the page about them.

#include "console/main/ConsoleManual.h"

#include "ConsoleFixture.h"
#include "console/accounts/AccountsSection.h"
#include "console/accounts/UserPanelBox.h"
#include "console/main/ConsoleText.h"
#include "consolecore/AccountTree.h"
#include "consolecore/ConsoleSections.h"
#include "store/domains/DomainOperations.h"
#include "store/install/Installation.h"
#include "store/settings/SettingsFile.h"

#include <QDir>
#include <QFile>
#include <QTest>
#include <QUrl>

namespace kestrova {
namespace {

class ConsoleManualTest : public test::ConsoleFixture {
protected:
    std::unique_ptr<TConfigForm> OpenWithOneDomain() {
        {
            Installation installation(ProgramDir());
            LoadSettingsBytes(installation, ScrambledSettingsBytes(installation));
            EXPECT_TRUE(installation.Domains().AppendDomain("one.test"));
            EXPECT_TRUE(QDir().mkpath(QString::fromStdString(ProgramDir() + "config/one.test")));
            EXPECT_TRUE(SaveSettingsFile(installation));
        }
        auto window = Start();
        window->SetUrlOpener([this](const QString& url) { opened_.push_back(url); });
        window->show();
        window->activateWindow();
        EXPECT_TRUE(QTest::qWaitForWindowActive(window.get()));
        return window;
    }
    // Presses F1 and returns the first heading of the page it opened.
    QString F1Heading(TConfigForm& window) {
        opened_.clear();
        QTest::keyClick(&window, Qt::Key_F1);
        if (opened_.size() != 1)
            return QStringLiteral("(opened %1 pages)").arg(opened_.size());
        QFile page(QUrl(opened_.front()).toLocalFile());
        if (!page.open(QIODevice::ReadOnly))
            return QStringLiteral("(missing %1)").arg(page.fileName());
        const QString text = QString::fromUtf8(page.readAll());
        const qsizetype start = text.indexOf(QStringLiteral("<h1"));
        const qsizetype open = text.indexOf(QLatin1Char('>'), start) + 1;
        return start < 0 ? QString() : text.mid(open, text.indexOf(QStringLiteral("</h1>")) - open);
    }
    std::vector<QString> opened_;
};

TEST_F(ConsoleManualTest, F1OpensThePageOfEverySectionAndEditor) {
    auto window = OpenWithOneDomain();
    for (int s = 1; s < SectionCount; ++s) {
        window->ShowSection(s);
        EXPECT_EQ(F1Heading(*window), FromLatin1(SectionAt(s).caption)) << s;
    }
    window->ShowSection(0);
    AccountsSection& accounts = window->Accounts();
    accounts.SelectNode(accounts.Tree()->topLevelItem(0));
    EXPECT_EQ(F1Heading(*window), QStringLiteral("Domain editor"));
    accounts.NewUserItemClick(EditorKind::User, false);
    EXPECT_EQ(F1Heading(*window), QStringLiteral("Account editor"));
    accounts.SelectNode(UserPanelBox::CategoryNode(accounts.Tree()->topLevelItem(0), 0));
    EXPECT_EQ(F1Heading(*window), QStringLiteral("Accounts"));
    // The readme is made from the project's own README.
    EXPECT_TRUE(QFile::exists(QDir(ManualDirectory()).filePath(QStringLiteral("readme.html"))));
    EXPECT_TRUE(notifier.Notices().empty());
}

TEST_F(ConsoleManualTest, AMissingManualIsSaidAndNothingOpens) {
    qputenv("KESTROVA_MANUAL_DIR", Scratch(QStringLiteral("no-manual")).toLocal8Bit());
    auto window = OpenWithOneDomain();
    window->ShowSection(2);
    QTest::keyClick(window.get(), Qt::Key_F1);
    qunsetenv("KESTROVA_MANUAL_DIR");
    EXPECT_TRUE(opened_.empty());
    ASSERT_EQ(notifier.Notices().size(), 1u);
    EXPECT_NE(notifier.Notices().front().text.find("The manual is not installed"),
              std::string::npos);
}

} // namespace
} // namespace kestrova
