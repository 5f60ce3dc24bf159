// The console on a small screen: at 1024x700 every editor fits its width, has
// one vertical scroll bar, and keeps its Save button in view.

#include "ConsoleFixture.h"
#include "console/accounts/AccountsSection.h"
#include "console/accounts/DomainPanel.h"
#include "console/accounts/UserPanel.h"
#include "console/accounts/UserPanelBox.h"
#include "consolecore/AccountTree.h"
#include "store/domains/DomainOperations.h"
#include "store/install/Installation.h"
#include "store/settings/SettingsFile.h"
#include "console/widgets/ConsoleStyle.h"
#include "store/accounts/AccountFile.h"

#include <QDir>
#include <QFile>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QTabWidget>
#include <QTest>

namespace kestrova {
namespace {

// Uses the fixture's installation and its Start helper to open the console window.
class ConsoleSmallScreenTest : public test::ConsoleFixture {};

// Every account editor, on every tab, is checked at 1024x700 for a Save button in view, an editor
// that fits its viewport, no horizontal scroll bar and at most one vertical scroll bar.
TEST_F(ConsoleSmallScreenTest, EditorsFitAndKeepSaveInView) {
    {
        Installation installation(ProgramDir());
        LoadSettingsBytes(installation, ScrambledSettingsBytes(installation));
        // One domain with its config directory gives the tree a top-level node to select and
        // create accounts under.
        ASSERT_TRUE(installation.Domains().AppendDomain("one.test"));
        ASSERT_TRUE(QDir().mkpath(QString::fromStdString(ProgramDir() + "config/one.test")));
        ASSERT_TRUE(SaveSettingsFile(installation));
    }
    auto window = Start();
    window->ShowSection(0);
    // The window state is set to normal before the resize, so a maximized state cannot override
    // the 1024x700 size.
    window->setWindowState(Qt::WindowNoState);
    window->resize(1024, 700);
    window->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(window.get()));
    AccountsSection& accounts = window->Accounts();
    // The window's own rectangle in its coordinates; the Save button's rectangle is mapped into
    // the same coordinates before the comparison.
    const QRect inside = window->rect();
    // Problems are gathered rather than failed on the spot, so one run lists every editor and page
    // that breaks a rule.
    std::vector<std::string> faults;
    const auto check = [&](QWidget* editor, QPushButton* save, const QString& where) {
        // Lets layouts settle after a node or tab change before anything is measured.
        QApplication::processEvents();
        const std::string w = where.toStdString();
        // An editor that grew the window would make the other checks meaningless.
        EXPECT_EQ(window->size(), QSize(1024, 700)) << w;
        // Save is shown, and wholly inside the window.
        const QRect saveRect(save->mapTo(window.get(), QPoint(0, 0)), save->size());
        // Save must be visible and inside the window, and its visible region must cover the whole
        // button, so a parent clipping it or a sibling covering it is caught too.
        if (!save->isVisible() || !inside.contains(saveRect) ||
            save->visibleRegion().boundingRect() != save->rect())
            faults.push_back(w + ": Save out of view");
        // Nothing is cut off: the whole editor is in view, and so is each
        // page's content across its width.
        auto* scroll = accounts.findChild<QScrollArea*>(QStringLiteral("AccountEditorScroll"));
        // The editor's rectangle is mapped into the scroll area's viewport. On failure the
        // editor's minimum width hint and the viewport width are both reported.
        QWidget* viewport = scroll->viewport();
        const QRect shown(editor->mapTo(viewport, QPoint(0, 0)), editor->size());
        if (!viewport->rect().contains(shown))
            faults.push_back(w + ": editor clipped, needs " +
                             std::to_string(editor->minimumSizeHint().width()) + " has " +
                             std::to_string(viewport->width()));
        // Any visible horizontal bar in the section is a problem. The bar's parent's parent names
        // the scroll area that owns it.
        for (QScrollBar* bar : accounts.findChildren<QScrollBar*>()) {
            if (bar->orientation() == Qt::Horizontal && bar->isVisible())
                faults.push_back(w + ": horizontal scroll bar of " +
                                 bar->parentWidget()->parentWidget()->objectName().toStdString() +
                                 " " + std::to_string(bar->maximum()));
        }
        // One vertical scroll bar at most.
        int bars = 0;
        // Bars inside the account tree are not counted, so the tree's own scroll bar never counts
        // against the editor.
        for (QScrollBar* bar : accounts.findChildren<QScrollBar*>()) {
            if (bar->orientation() == Qt::Vertical && bar->isVisible() &&
                !accounts.Tree()->isAncestorOf(bar))
                ++bars;
        }
        if (bars > 1)
            faults.push_back(w + ": " + std::to_string(bars) + " vertical scroll bars");
        // A picture for review when KESTROVA_SCREENSHOT_DIR names a folder.
        if (const QString dir = qEnvironmentVariable("KESTROVA_SCREENSHOT_DIR"); !dir.isEmpty())
            window->grab().save(
                QDir(dir).filePath(QStringLiteral("1024x700-") +
                                   QString(where).replace(QLatin1Char(' '), QLatin1Char('-')) +
                                   QStringLiteral(".png")));
    };
    // The domain node is selected first so the domain editor is the one checked.
    accounts.SelectNode(accounts.Tree()->topLevelItem(0));
    check(accounts.DomainEditor(), accounts.DomainEditor()->SaveButton(),
          QStringLiteral("domain editor"));
    for (const auto& [kind, listServer] :
         {std::pair{EditorKind::User, false}, std::pair{EditorKind::MailingList, false},
          std::pair{EditorKind::Executable, false}, std::pair{EditorKind::RemoteAccount, false},
          std::pair{EditorKind::Notification, false}}) {
        // The domain is reselected before each New, so every new account is made under that domain
        // and not under the previous account.
        accounts.SelectNode(accounts.Tree()->topLevelItem(0));
        accounts.NewUserItemClick(kind, listServer);
        UserPanel* editor = accounts.AccountEditor();
        QTabWidget* tabs = editor->PageControl();
        // Each tab is made current in turn, since each page lays out its own content.
        for (int i = 0; i < tabs->count(); ++i) {
            tabs->setCurrentIndex(i);
            check(editor, editor->findChild<QPushButton*>(QStringLiteral("SaveUserButton")),
                  QStringLiteral("account editor %1 page %2").arg(kind).arg(i));
        }
    }
    // Each problem gathered becomes its own failure.
    for (const std::string& f : faults)
        ADD_FAILURE() << f;
}

// With KESTROVA_SCREENSHOT_DIR set: the windows this release changed, in the
// dark scheme at 1024x700 (a list's Member List tab, an account over its
// quota in the tree).
TEST_F(ConsoleSmallScreenTest, RendersTheChangedWindowsDarkWhenAsked) {
    const QString dir = qEnvironmentVariable("KESTROVA_SCREENSHOT_DIR");
    // Without an output folder the test is skipped, since it only makes pictures.
    if (dir.isEmpty())
        GTEST_SKIP() << "KESTROVA_SCREENSHOT_DIR is not set";
    ASSERT_TRUE(QDir().mkpath(dir));
    {
        Installation installation(ProgramDir());
        LoadSettingsBytes(installation, ScrambledSettingsBytes(installation));
        ASSERT_TRUE(installation.Domains().AppendDomain("example.test"));
        // Two users with a mailbox limit of 2 and one mailing list. records[1] copies records[0]
        // and then replaces only its alias, name, username and mailbox path.
        std::vector<TAccountRecord> records(3);
        records[0].SetKind(AccountKindCode::User);
        records[0].SetAlias("anna.berg");
        records[0].SetNameComment("Anna Berg", "");
        records[0].User().SetUsername("anna.berg");
        records[0].User().SetMailboxPath("example.test\\anna.berg\\");
        records[0].User().SetLimitMailbox(true);
        // The 3000 bytes of mail written for anna.berg below are what push her over this limit.
        // bo.lind has the same limit but no mail.
        records[0].User().SetMailboxLimit(2);
        records[1] = records[0];
        records[1].SetAlias("bo.lind");
        records[1].SetNameComment("Bo Lind", "");
        records[1].User().SetUsername("bo.lind");
        records[1].User().SetMailboxPath("example.test\\bo.lind\\");
        records[2].SetKindOf(AccountKind::MailingList);
        records[2].SetAlias("sales");
        records[2].SetNameComment("Sales Team", "");
        records[2].MailingList().SetOwner("anna.berg@example.test");
        // The list's members come from sales.txt in the domain's config directory. That file is
        // written below with CRLF lines: a comment, plain addresses and a "Name <address>;comment"
        // line.
        records[2].MailingList().SetMembersOf({"example.test\\sales.txt", {}, {}, ""});
        const std::string config = ProgramDir() + "config/example.test/";
        ASSERT_TRUE(QDir().mkpath(QString::fromStdString(config)));
        ASSERT_TRUE(ReplaceAccountFile(config + "users.cfg", records));
        QFile members(QString::fromStdString(config + "sales.txt"));
        ASSERT_TRUE(members.open(QIODevice::WriteOnly));
        members.write("# sales team\r\nanna.berg@example.test\r\nbo.lind@example.test\r\n"
                      "carla.diaz@partner.test\r\nDan Eklund <dan@partner.test>;Dan\r\n");
        members.close();
        ASSERT_TRUE(QDir().mkpath(QString::fromStdString(ProgramDir() + "mail/example.test/anna.berg")));
        QFile mail(QString::fromStdString(ProgramDir() + "mail/example.test/anna.berg/1.tmp"));
        ASSERT_TRUE(mail.open(QIODevice::WriteOnly));
        mail.write(QByteArray(3000, 'm'));
        mail.close();
        ASSERT_TRUE(SaveSettingsFile(installation));
    }
    // Dark colors are set before the window is created and reset only after it is destroyed, so
    // later tests start in the light scheme.
    ApplyConsoleColors(*qApp, true);
    auto window = Start();
    window->ShowSection(0);
    window->setWindowState(Qt::WindowNoState);
    window->resize(1024, 700);
    window->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(window.get()));
    AccountsSection& accounts = window->Accounts();
    QTreeWidgetItem* domain = accounts.Tree()->topLevelItem(0);
    // The domain and both category nodes are expanded so their accounts appear in the pictures.
    domain->setExpanded(true);
    QTreeWidgetItem* users = UserPanelBox::CategoryNode(domain, Category::Users);
    QTreeWidgetItem* lists = UserPanelBox::CategoryNode(domain, Category::MailingLists);
    users->setExpanded(true);
    lists->setExpanded(true);
    // The over-quota mark arrives once the mailbox is measured.
    for (int i = 0; i < 250 && users->child(0)->data(0, UserPanelBox::StateMarkRole).toString().isEmpty(); ++i)
        QTest::qWait(20);
    accounts.SelectNode(lists->child(0));
    QTabWidget* pages = accounts.AccountEditor()->PageControl();
    ASSERT_NE(pages, nullptr);
    // Tab 1 of the list editor is the Member List page the picture is meant to show.
    pages->setCurrentIndex(1);
    // A short wait lets the new page paint before the grab.
    QTest::qWait(50);
    EXPECT_TRUE(window->grab().save(QDir(dir).filePath(QStringLiteral("1024x700-dark-member-list.png"))));
    accounts.SelectNode(users->child(0));
    QTest::qWait(50);
    EXPECT_TRUE(window->grab().save(QDir(dir).filePath(QStringLiteral("1024x700-dark-over-quota.png"))));
    // The window is destroyed before the colors are reset, so it never repaints in the light
    // scheme.
    window.reset();
    ApplyConsoleColors(*qApp, false);
}

} // namespace
} // namespace kestrova
