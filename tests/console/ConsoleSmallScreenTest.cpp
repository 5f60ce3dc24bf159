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

#include <QDir>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QTabWidget>
#include <QTest>

namespace kestrova {
namespace {

class ConsoleSmallScreenTest : public test::ConsoleFixture {};

TEST_F(ConsoleSmallScreenTest, EditorsFitAndKeepSaveInView) {
    {
        Installation installation(ProgramDir());
        LoadSettingsBytes(installation, ScrambledSettingsBytes(installation));
        ASSERT_TRUE(installation.Domains().AppendDomain("one.test"));
        ASSERT_TRUE(QDir().mkpath(QString::fromStdString(ProgramDir() + "config/one.test")));
        ASSERT_TRUE(SaveSettingsFile(installation));
    }
    auto window = Start();
    window->ShowSection(0);
    window->setWindowState(Qt::WindowNoState);
    window->resize(1024, 700);
    window->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(window.get()));
    AccountsSection& accounts = window->Accounts();
    const QRect inside = window->rect();
    std::vector<std::string> faults;
    const auto check = [&](QWidget* editor, QPushButton* save, const QString& where) {
        QApplication::processEvents();
        const std::string w = where.toStdString();
        EXPECT_EQ(window->size(), QSize(1024, 700)) << w;
        // Save is shown, and wholly inside the window.
        const QRect saveRect(save->mapTo(window.get(), QPoint(0, 0)), save->size());
        if (!save->isVisible() || !inside.contains(saveRect) ||
            save->visibleRegion().boundingRect() != save->rect())
            faults.push_back(w + ": Save out of view");
        // Nothing is cut off: the whole editor is in view, and so is each
        // page's content across its width.
        auto* scroll = accounts.findChild<QScrollArea*>(QStringLiteral("AccountEditorScroll"));
        QWidget* viewport = scroll->viewport();
        const QRect shown(editor->mapTo(viewport, QPoint(0, 0)), editor->size());
        if (!viewport->rect().contains(shown))
            faults.push_back(w + ": editor clipped, needs " +
                             std::to_string(editor->minimumSizeHint().width()) + " has " +
                             std::to_string(viewport->width()));
        for (QScrollBar* bar : accounts.findChildren<QScrollBar*>()) {
            if (bar->orientation() == Qt::Horizontal && bar->isVisible())
                faults.push_back(w + ": horizontal scroll bar of " +
                                 bar->parentWidget()->parentWidget()->objectName().toStdString() +
                                 " " + std::to_string(bar->maximum()));
        }
        // One vertical scroll bar at most.
        int bars = 0;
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
    accounts.SelectNode(accounts.Tree()->topLevelItem(0));
    check(accounts.DomainEditor(), accounts.DomainEditor()->SaveButton(),
          QStringLiteral("domain editor"));
    for (const auto& [kind, listServer] :
         {std::pair{EditorKind::User, false}, std::pair{EditorKind::MailingList, false},
          std::pair{EditorKind::Executable, false}, std::pair{EditorKind::RemoteAccount, false},
          std::pair{EditorKind::Notification, false}}) {
        accounts.SelectNode(accounts.Tree()->topLevelItem(0));
        accounts.NewUserItemClick(kind, listServer);
        UserPanel* editor = accounts.AccountEditor();
        QTabWidget* tabs = editor->PageControl();
        for (int i = 0; i < tabs->count(); ++i) {
            tabs->setCurrentIndex(i);
            check(editor, editor->findChild<QPushButton*>(QStringLiteral("SaveUserButton")),
                  QStringLiteral("account editor %1 page %2").arg(kind).arg(i));
        }
    }
    for (const std::string& f : faults)
        ADD_FAILURE() << f;
}

} // namespace
} // namespace kestrova
