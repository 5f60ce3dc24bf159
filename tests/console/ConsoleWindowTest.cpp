// The main window on the offscreen platform: start, sections, menus and keys,
// hints, preferences, and the questions of the settings lifecycle answered
// through the scripted notifier.

#include "ConsoleFixture.h"
#include "console/widgets/CollapsiblePanel.h"
#include "console/services/ConsoleActions.h"
#include "console/widgets/ConsoleText.h"
#include "console/widgets/FieldFault.h"
#include "console/widgets/SectionPanel.h"
#include "console/main/TAboutForm.h"
#include "consolecore/ConsoleSections.h"
#include "store/install/Installation.h"

#include <QAction>
#include <QApplication>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMenu>
#include <QMenuBar>
#include <QPushButton>
#include <QScreen>
#include <QStatusBar>
#include <QStatusTipEvent>
#include <QTest>
#include <fstream>
#include <set>
#include <sys/stat.h>

namespace kestrova {
namespace {

namespace F = SettingsOffset;
namespace P = PreferencesOffset;

// Adds three helpers to the console fixture for the tests below. One makes the settings dirty
// through a bound menu item. One reads back the preferences block the window stores under
// "Settings". One gives the screen's usable area.
class ConsoleWindowTest : public test::ConsoleFixture {
protected:
    // Edits a bound menu item, which makes the settings dirty.
    static void MakeDirty(TConfigForm& window) {
        // UseAccountDefaults is bound to a field of the settings record, so triggering it toggles
        // that field and turns the Apply state on. An ASSERT inside this void helper returns only
        // from the helper, so the calling test carries on after a failure here.
        window.Actions().Get(Command::UseAccountDefaults)->trigger();
        ASSERT_TRUE(window.ApplyEnabled());
    }
    std::optional<TConsolePreferences> StoredPreferences() {
        // Opens the registry file anew, so the result is whatever the window wrote there, read
        // through the same API the program uses.
        const auto bytes = ConsoleRegistry(RegistryFile()).ReadBinary(QStringLiteral("Settings"));
        // No stored value gives nullopt, so callers can tell "never written" from a block that
        // holds zeros.
        if (!bytes)
            return std::nullopt;
        TConsolePreferences p;
        // A block of the wrong size, or one LoadStored rejects, only fails an expectation; the
        // partly loaded object is still returned so later checks can report what they find.
        EXPECT_EQ(bytes->size(), ConsolePreferencesSize);
        EXPECT_TRUE(p.LoadStored(*bytes));
        return p;
    }
    // The primary screen's area without docks and panels, used to check that a first start centres
    // the window on it.
    static QRect ScreenArea() { return QGuiApplication::primaryScreen()->availableGeometry(); }
};

// No settings are written before this start, so every value below is a built-in default: maximized
// and centred, section 0 ("Accounts"), Apply off, the default help hint, and connect port "32000".
TEST_F(ConsoleWindowTest, FirstStartOnAFreshInstallation) {
    auto window = Start();
    EXPECT_TRUE(notifier.Notices().empty());
    EXPECT_FALSE(window->ProgramEnded());
    EXPECT_EQ(window->windowTitle(), QStringLiteral("Kestrova MailServer Administration"));
    EXPECT_TRUE(window->Placement().maximized);
    EXPECT_TRUE(window->Placement().centred);
    EXPECT_TRUE(window->windowState() & Qt::WindowMaximized);
    EXPECT_EQ(window->geometry().center(), ScreenArea().center());
    EXPECT_EQ(window->SectionIndex(), 0);
    EXPECT_EQ(window->TitleText(), QStringLiteral("Accounts"));
    EXPECT_FALSE(window->ApplyEnabled());
    EXPECT_EQ(window->StatusText(), QStringLiteral("Press F1 For Context Sensitive Help"));
    EXPECT_EQ(window->Preferences().ConnectPort(), "32000");
    // With nothing loaded the session has no known stamp of the settings file, which the
    // outside-change check later compares against.
    EXPECT_FALSE(window->Session().SettingsStamp().known);
    window->show();
    EXPECT_TRUE(window->isMaximized());
    window->close();
    EXPECT_FALSE(window->isVisible());
    // Destroying the window is what would flush anything it meant to store, so the byte check
    // below comes after the reset.
    window.reset();
    // Nothing of the installation was written by merely looking at it.
    EXPECT_EQ(SettingsFileBytes(), "");
    // Neither the start nor the close raised a notice or a question.
    EXPECT_TRUE(notifier.Notices().empty());
}

// Each section is reached three ways: a click on its left bar row, its Sections menu command, and
// its Ctrl+Shift+letter shortcut. Each way must set the index, the title caption and the panel's
// object name from the section table.
TEST_F(ConsoleWindowTest, EverySectionFromTheLeftBarMenusAndKeys) {
    auto window = Start();
    window->show();
    window->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(window.get()));
    auto* list = window->findChild<QListWidget*>(QStringLiteral("LeftBarList"));
    ASSERT_NE(list, nullptr);
    ASSERT_EQ(list->count(), SectionCount);
    for (const ConsoleSection& s : ConsoleSectionTable()) {
        SCOPED_TRACE(s.index);
        // Left bar.
        window->ShowSection(0);
        // The click lands at the centre of the row's visual rect, so the row must be laid out and
        // visible. That is why the window is shown and active first.
        QListWidgetItem* item = list->item(s.index);
        QTest::mouseClick(list->viewport(), Qt::LeftButton, {},
                          list->visualItemRect(item).center());
        EXPECT_EQ(window->SectionIndex(), s.index);
        EXPECT_EQ(window->TitleText(), FromLatin1(s.caption));
        EXPECT_EQ(window->Section(s.index)->objectName(), FromLatin1(s.panelName));
        // Sections menu.
        window->ShowSection(s.index == 0 ? 1 : 0);
        // The command must also end up checked, so the Sections menu shows which section is open.
        window->Actions().Get(SectionCommand(s.index))->trigger();
        EXPECT_EQ(window->SectionIndex(), s.index);
        EXPECT_TRUE(window->Actions().Get(SectionCommand(s.index))->isChecked());
        // Ctrl+Shift+letter.
        window->ShowSection(s.index == 0 ? 1 : 0);
        // The cast relies on Qt's letter key codes being equal to the uppercase ASCII codes, so a
        // table letter 'A' becomes Qt::Key_A.
        QTest::keyClick(window.get(), static_cast<Qt::Key>(s.shortcutLetter),
                        Qt::ControlModifier | Qt::ShiftModifier);
        EXPECT_EQ(window->SectionIndex(), s.index);
        // Switching by key must move the left bar's current row too, or the bar and the page would
        // disagree.
        EXPECT_EQ(list->currentRow(), s.index);
    }
}

TEST_F(ConsoleWindowTest, NoCommandSitsOnAnEditKeyItDoesNotPerform) {
    // Ctrl+Z, Ctrl+Y, Ctrl+A and the clipboard keys belong to the edit
    // commands of the focused control, Ctrl+S to saving: any action of the
    // window on one of them must be that very command.
    auto window = Start();
    // An empty owner means no window action may take the key at all. A set owner means only that
    // command's own action may.
    const struct {
        QKeyCombination key;
        std::optional<Command> owner;
    } editKeys[] = {
        {Qt::CTRL | Qt::Key_Z, std::nullopt},        {Qt::CTRL | Qt::Key_Y, std::nullopt},
        {Qt::CTRL | Qt::Key_A, std::nullopt},        {Qt::CTRL | Qt::Key_C, Command::Copy},
        {Qt::CTRL | Qt::Key_V, Command::Paste},      {Qt::CTRL | Qt::Key_X, Command::Cut},
        {Qt::CTRL | Qt::Key_S, Command::SaveConfig},
    };
    // findChildren searches recursively, so actions owned by menus and submenus of the window are
    // included.
    const QList<QAction*> actions = window->findChildren<QAction*>();
    ASSERT_FALSE(actions.isEmpty());
    for (const QAction* action : actions) {
        for (const QKeySequence& shortcut : action->shortcuts()) {
            for (const auto& edit : editKeys) {
                // Only exact one-key sequences match. A multi-key sequence that merely starts with
                // Ctrl+Z is not equal and passes.
                if (shortcut != QKeySequence(edit.key) ||
                    (edit.owner && action == window->Actions().Get(*edit.owner)))
                    continue;
                ADD_FAILURE() << action->objectName().toStdString() << " sits on "
                              << shortcut.toString().toStdString();
            }
        }
    }
}

// Sections run from 0 to 8 here. Ctrl+Tab from 7 goes to 8 and then wraps to 0. Ctrl+Shift+Tab
// from 0 wraps back to 8 and then steps to 7.
TEST_F(ConsoleWindowTest, CtrlTabWrapsBothWays) {
    auto window = Start();
    window->show();
    window->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(window.get()));
    window->ShowSection(7);
    QTest::keyClick(window.get(), Qt::Key_Tab, Qt::ControlModifier);
    EXPECT_EQ(window->SectionIndex(), 8);
    QTest::keyClick(window.get(), Qt::Key_Tab, Qt::ControlModifier);
    EXPECT_EQ(window->SectionIndex(), 0);
    // Qt reports Shift+Tab as Key_Backtab, so the backward step is sent as Backtab with Shift
    // held.
    QTest::keyClick(window.get(), Qt::Key_Backtab, Qt::ControlModifier | Qt::ShiftModifier);
    EXPECT_EQ(window->SectionIndex(), 8);
    EXPECT_EQ(window->TitleText(), QStringLiteral("Servers"));
    QTest::keyClick(window.get(), Qt::Key_Backtab, Qt::ControlModifier | Qt::ShiftModifier);
    EXPECT_EQ(window->SectionIndex(), 7);
    EXPECT_EQ(window->TitleText(), QStringLiteral("Instant Messaging"));
}

TEST_F(ConsoleWindowTest, StatusBarHints) {
    auto window = Start();
    // Sends the status tip event straight to the window, as a hovered widget would, and returns
    // the text the status bar then shows.
    const auto hint = [&](const QString& tip) {
        QStatusTipEvent event(tip);
        QApplication::sendEvent(window.get(), &event);
        return window->StatusText();
    };
    // A plain tip is shown with one leading space.
    EXPECT_EQ(hint(QStringLiteral("Saves the settings")), QStringLiteral(" Saves the settings"));
    // A left bar item's hint shows its section's long hint.
    EXPECT_EQ(hint(QStringLiteral("#0305")), QStringLiteral(" ") + FromLatin1(SectionAt(5).hint));
    // An empty tip, as sent when the pointer leaves, brings back the default help hint.
    EXPECT_EQ(hint(QString()), QStringLiteral("Press F1 For Context Sensitive Help"));
    // The left bar items carry those hints.
    auto* list = window->findChild<QListWidget*>(QStringLiteral("LeftBarList"));
    // The left bar rows carry "#03" followed by the two-digit section index as their tip. For
    // example, row 8 holds "#0308", which the window turns into " " plus SectionAt(8).hint.
    EXPECT_EQ(list->item(7)->data(Qt::StatusTipRole).toString(), QStringLiteral("#0307"));
    EXPECT_EQ(list->item(8)->data(Qt::StatusTipRole).toString(), QStringLiteral("#0308"));
    EXPECT_EQ(hint(QStringLiteral("#0308")), QStringLiteral(" ") + FromLatin1(SectionAt(8).hint));
    // A command's status tip reaches the status bar the same way.
    window->Actions().Get(Command::ReloadConfig)->showStatusText(window.get());
    EXPECT_EQ(window->StatusText(),
              QStringLiteral(" ") + window->Actions().Get(Command::ReloadConfig)->statusTip());
}

TEST_F(ConsoleWindowTest, NoMenuItemIsASilentNoOp) {
    auto window = Start();
    ConsoleActions& actions = window->Actions();
    // Every command of the table is in a menu.
    std::set<QAction*> inMenus;
    int disabled = 0;
    // Walks the menus depth first. A submenu entry is descended into instead of counted, and
    // separators are skipped, so only real commands are collected.
    std::function<void(QMenu*)> visit = [&](QMenu* menu) {
        for (QAction* action : menu->actions()) {
            if (action->isSeparator())
                continue;
            if (action->menu()) {
                visit(action->menu());
                continue;
            }
            SCOPED_TRACE(action->objectName().toStdString());
            inMenus.insert(action);
            // Every command in a menu needs an object name, for the failure messages, and a status
            // tip, so hovering it says something.
            EXPECT_FALSE(action->objectName().isEmpty());
            EXPECT_FALSE(action->statusTip().isEmpty());
            if (!action->isEnabled()) {
                ++disabled;
                continue;
            }
        }
    };
    for (QAction* top : window->menuBar()->actions())
        visit(top->menu());
    // At least one item starts disabled; the uncarried commands checked below are such items.
    EXPECT_GT(disabled, 0);
    for (int i = 0; i < CommandCount; ++i) {
        const auto command = static_cast<Command>(i);
        SCOPED_TRACE(actions.Get(command)->objectName().toStdString());
        // Every command of the table must be reachable from some menu. A carried command must also
        // have a handler, so choosing it is never silent.
        EXPECT_TRUE(inMenus.count(actions.Get(command)));
        // A command this version carries does something when chosen.
        if (actions.Carried(command)) {
            EXPECT_TRUE(actions.Handled(command));
        }
    }
    // Commands this version does not carry stay disabled whatever is asked,
    // and say why.
    for (int i = 0; i < CommandCount; ++i) {
        const auto command = static_cast<Command>(i);
        if (actions.Carried(command))
            continue;
        // Even an explicit request to enable an uncarried command leaves it disabled. Its tip must
        // explain that it is "not available".
        actions.SetEnabled(command, true);
        EXPECT_FALSE(actions.Get(command)->isEnabled())
            << actions.Get(command)->objectName().toStdString();
        EXPECT_TRUE(actions.Get(command)->statusTip().contains(QStringLiteral("not available")));
    }
}

TEST_F(ConsoleWindowTest, RestoreDefaultsAndExpandAllPanels) {
    auto window = Start();
    auto* button = window->findChild<QPushButton*>(QStringLiteral("RestoreDefaults"));
    ASSERT_NE(button, nullptr);
    // The settings pages carry Restore Defaults for the sections 2 to 7
    // (not the Accounts, the Server Monitor or the Servers).
    for (int i = 0; i < SectionCount; ++i) {
        window->ShowSection(i);
        // Restore Defaults is enabled only on sections 2 to 7. The loop checks every index, so the
        // rule covers both ends and the sections around them.
        EXPECT_EQ(button->isEnabled(), i >= 2 && i <= 7) << i;
    }
    std::vector<int> restored;
    // The handler stands in for the real restore, so a click only records which section asked.
    window->SetRestoreDefaultsHandler([&](int section) { restored.push_back(section); });
    for (int i = 0; i < SectionCount; ++i) {
        window->ShowSection(i);
        EXPECT_EQ(button->isEnabled(), i >= 2 && i <= 7) << i;
        if (button->isEnabled())
            button->click();
    }
    // Only enabled clicks reach the handler, and the sections arrive in visiting order: exactly 2
    // to 7, once each.
    EXPECT_EQ(restored, (std::vector<int>{2, 3, 4, 5, 6, 7}));

    auto* first = new CollapsiblePanel(QStringLiteral("Server"));
    auto* second = new CollapsiblePanel(QStringLiteral("Ports"));
    // The panels go to sections 2 and 5, not to the visible page, so Expand All must reach panels
    // on hidden sections as well.
    window->Section(2)->AddGroup(first);
    window->Section(5)->AddGroup(second);
    first->SetExpanded(false);
    second->SetExpanded(false);
    window->Actions().Get(Command::ExpandAllPanels)->trigger();
    EXPECT_TRUE(first->Expanded());
    EXPECT_TRUE(second->Expanded());
}

TEST_F(ConsoleWindowTest, PreferencesRoundTripThroughTheBlock) {
    // First run: maximized at exit.
    {
        auto window = Start();
        window->show();
        window->ShowSection(4);
        // Closing the window is what writes the preferences block, read back just below.
        window->close();
    }
    auto stored = StoredPreferences();
    ASSERT_TRUE(stored);
    EXPECT_NE(stored->WindowHeight(), 0);
    EXPECT_FALSE(stored->WindowNotMaximized());
    EXPECT_EQ(stored->SectionIndex(), 4);
    // A plain run that never touches the splash item leaves the "Splash" value reading false.
    EXPECT_FALSE(ConsoleRegistry(RegistryFile()).ReadBool(QStringLiteral("Splash")));

    // Second run: maximized again, with a restored size of 550 x 480, on the
    // section of the last exit. Values of other dialogs and the reserved bytes
    // travel through untouched.
    TConsolePreferences seeded = *stored;
    seeded.SetConnectHost("remote.example.test");
    seeded.SetHistoryFilterChecked(HistoryFilter::Error, false);
    seeded.SetMonitorSwitchChecked(2, false);
    // Bytes in the reserved ranges are given odd patterns. The window must copy them through
    // unchanged rather than rebuild the block from known fields.
    seeded.SetU8(P::Reserved408 + 3, 0xA5);
    seeded.SetU8(P::Reserved1654 + 1, 0x5A);
    ASSERT_TRUE(Registry().WriteBinary(QStringLiteral("Settings"), seeded.Stored()));
    {
        auto window = Start();
        EXPECT_TRUE(window->Placement().maximized);
        EXPECT_EQ(window->Placement().width, 550);
        EXPECT_EQ(window->Placement().height, 480);
        EXPECT_EQ(window->SectionIndex(), 4);
        EXPECT_EQ(window->Preferences().ConnectHost(), "remote.example.test");
        window->show();
        EXPECT_TRUE(window->isMaximized());
        // The administrator makes it a window of its own size.
        window->showNormal();
        window->setGeometry(QRect(60, 70, 820, 610));
        // Processing events lets the new geometry take effect before close reads it into the
        // block.
        QApplication::processEvents();
        window->ShowSection(6);
        window->close();
    }
    stored = StoredPreferences();
    ASSERT_TRUE(stored);
    EXPECT_TRUE(stored->WindowNotMaximized());
    EXPECT_EQ(stored->SectionIndex(), 6);
    EXPECT_EQ(stored->WindowWidth(), 820);
    EXPECT_EQ(stored->WindowHeight(), 610);
    EXPECT_EQ(stored->ConnectHost(), "remote.example.test");
    EXPECT_FALSE(stored->HistoryFilterChecked(HistoryFilter::Error));
    // Only the Error filter was cleared; the Warning filter keeps its default and must come back
    // checked.
    EXPECT_TRUE(stored->HistoryFilterChecked(HistoryFilter::Warning));
    EXPECT_FALSE(stored->MonitorSwitchChecked(2));
    EXPECT_EQ(stored->U8(P::Reserved408 + 3), 0xA5);
    EXPECT_EQ(stored->U8(P::Reserved1654 + 1), 0x5A);

    // Third run: that window again, where it was.
    {
        // The block from the second run now says "not maximized" at 820 x 610, so this start must
        // neither maximize nor resize the window.
        auto window = Start();
        EXPECT_FALSE(window->Placement().maximized);
        EXPECT_EQ(window->geometry().size(), QSize(820, 610));
        EXPECT_FALSE(window->windowState() & Qt::WindowMaximized);
        EXPECT_EQ(window->SectionIndex(), 6);
    }
    // Across all three runs no notice or question was raised.
    EXPECT_TRUE(notifier.Notices().empty());
}

TEST_F(ConsoleWindowTest, CloseQueryWithUnsavedChanges) {
    WriteSettings();
    const std::string original = SettingsFileBytes();

    // Cancel: the window stays, nothing is written.
    auto window = Start();
    window->show();
    MakeDirty(*window);
    // Queued answers are used in order, one per question. Cancel makes close() return false, and
    // the window stays visible and dirty.
    notifier.QueueAnswer(Answer::Cancel);
    EXPECT_FALSE(window->close());
    EXPECT_TRUE(window->isVisible());
    EXPECT_TRUE(window->ApplyEnabled());
    EXPECT_EQ(SettingsFileBytes(), original);

    // No: the window closes without saving.
    notifier.QueueAnswer(Answer::No);
    // With No, close() returns true and the file keeps its original bytes.
    EXPECT_TRUE(window->close());
    EXPECT_EQ(SettingsFileBytes(), original);
    window.reset();

    // Yes: saved, then closed.
    window = Start();
    window->show();
    MakeDirty(*window);
    notifier.QueueAnswer(Answer::Yes);
    EXPECT_TRUE(window->close());
    // Yes saves before closing, so the toggled field is on disk.
    EXPECT_TRUE(SettingsOnDisk().Bool(F::UseAccountDefaults));
    window.reset();

    // A clean window closes without a question.
    window = Start();
    window->show();
    EXPECT_TRUE(window->close());
    // Exactly three SaveChanges questions were asked, one per dirty close. The clean window closed
    // without a fourth, and every question had a scripted answer.
    EXPECT_EQ(notifier.Count(SessionText::SaveChanges), 3u);
    EXPECT_EQ(notifier.Notices().size(), 3u);
    EXPECT_EQ(notifier.UnscriptedQuestions(), 0u);
    EXPECT_EQ(notifier.Notices().front().kind, NoticeKind::Question);
}

TEST_F(ConsoleWindowTest, APasswordFileOthersCanReadIsNamedOnceAndASaveClosesIt) {
    WriteSettings();
    const std::string settings = ConfigFile("settings.cfg");
    // Mode 0644 lets group and others read the file, which the start must notice and report.
    ASSERT_EQ(::chmod(settings.c_str(), 0644), 0);
    {
        auto window = Start();
        const QString message = window->statusBar()->currentMessage();
        // The status bar names the full path and the current mode, so the administrator sees which
        // file is exposed.
        EXPECT_TRUE(message.contains(QString::fromStdString(settings + " holds passwords")))
            << message.toStdString();
        EXPECT_TRUE(message.contains(QStringLiteral("mode 0644"))) << message.toStdString();
        // A save under the widest umask leaves the file the owner's alone.
        const mode_t old = ::umask(0);
        MakeDirty(*window);
        window->Actions().Get(Command::SaveConfig)->trigger();
        ::umask(old);
        EXPECT_FALSE(window->ApplyEnabled());
    }
    struct stat st {};
    ASSERT_EQ(::stat(settings.c_str(), &st), 0);
    // 07777 keeps the permission bits plus setuid, setgid and sticky, so 0600 excludes those too.
    EXPECT_EQ(st.st_mode & 07777, 0600u);
    auto again = Start();
    // Once the file is 0600, a new start shows no warning.
    EXPECT_EQ(again->statusBar()->currentMessage(), QString());
}

TEST_F(ConsoleWindowTest, OutsideChangeBeforeASave) {
    WriteSettings();
    auto window = Start();
    window->show();
    // Rewrites the settings file with a new host name, as another program would. This changes the
    // file under the window's stamp.
    const auto changeOutside = [this](const char* host) {
        RewriteSettingsOutside([host](TServerSettings& s) { s.SetHostName(host); });
    };

    // Cancel keeps everything: nothing written, still dirty; the next save asks again.
    changeOutside("first.example.test");
    MakeDirty(*window);
    notifier.QueueAnswer(Answer::Cancel);
    // Cancel on the "file changed" question writes nothing and keeps the edits, so the window
    // stays dirty.
    window->Actions().Get(Command::SaveConfig)->trigger();
    EXPECT_EQ(notifier.Count(SessionText::FileChanged), 1u);
    EXPECT_TRUE(window->ApplyEnabled());
    EXPECT_FALSE(SettingsOnDisk().Bool(F::UseAccountDefaults));
    notifier.QueueAnswer(Answer::Cancel);
    // The OK button saves too, so it raises the same question again and the count reaches 2.
    window->findChild<QPushButton*>(QStringLiteral("OKButton"))->click();
    EXPECT_EQ(notifier.Count(SessionText::FileChanged), 2u);

    // No saves this console's change over the other program's: the field
    // it changed takes its value, the host name the other program stored
    // stays.
    notifier.QueueAnswer(Answer::No);
    window->Actions().Get(Command::SaveConfig)->trigger();
    EXPECT_EQ(notifier.Count(SessionText::FileChanged), 3u);
    // Merged result: this console's toggled field is saved, while the host name keeps the value
    // the other program wrote.
    TServerSettings disk = SettingsOnDisk();
    EXPECT_TRUE(disk.Bool(F::UseAccountDefaults));
    EXPECT_EQ(disk.HostName(), "first.example.test");
    EXPECT_FALSE(window->ApplyEnabled());
    // That save took a new stamp: saving again asks nothing.
    MakeDirty(*window);
    // The No save took the file's new stamp, so an ordinary save right after raises no question
    // and the count stays at 3.
    window->Actions().Get(Command::SaveConfig)->trigger();
    EXPECT_EQ(notifier.Count(SessionText::FileChanged), 3u);

    // Yes reloads: the window shows the other program's record, nothing is written.
    changeOutside("second.example.test");
    MakeDirty(*window);
    notifier.QueueAnswer(Answer::Yes);
    window->Actions().Get(Command::SaveConfig)->trigger();
    EXPECT_EQ(notifier.Count(SessionText::FileChanged), 4u);
    // Yes drops the edits and reloads, so the window now holds "second.example.test", Apply goes
    // off, and the file is not rewritten.
    EXPECT_EQ(window->CurrentInstallation().Settings().HostName(), "second.example.test");
    EXPECT_FALSE(window->ApplyEnabled());
    EXPECT_EQ(SettingsOnDisk().HostName(), "second.example.test");
    // The first "file changed" question carries the Warning kind.
    EXPECT_EQ(notifier.Notices().front().kind, NoticeKind::Warning);
    // Every time it asked, the edits were unapplied, and the question said
    // that Yes drops them.
    for (const auto& notice : notifier.Notices())
        EXPECT_EQ(notice.detail, SessionText::FileChangedDropsEdits);
    EXPECT_EQ(notifier.UnscriptedQuestions(), 0u);
}

TEST_F(ConsoleWindowTest, HostNameWarningWritesNothingButKeepsTheOtherValues) {
    // The load normalises spaces away; a ";" is what reaches the check from a file.
    WriteSettings([](TServerSettings& s) { s.SetHostName("mail;server"); });
    const std::string original = SettingsFileBytes();
    auto window = Start();
    // Two edits are pending when the save runs, so the test can check that a refused save keeps
    // both.
    MakeDirty(*window);
    window->Actions().Get(Command::RequireAuthentication)->trigger();
    window->Actions().Get(Command::SaveConfig)->trigger();
    ASSERT_EQ(notifier.Notices().size(), 1u);
    EXPECT_EQ(notifier.Notices()[0].text, SessionText::HostNameWarning);
    EXPECT_EQ(notifier.Notices()[0].kind, NoticeKind::Warning);
    // The warning stops the whole write: the file keeps its original bytes and the operation
    // counts as failed.
    EXPECT_EQ(SettingsFileBytes(), original);
    EXPECT_TRUE(window->Session().LastOperationFailed());
    // The window stays dirty, and both edits remain in the in-memory record for the next attempt.
    EXPECT_TRUE(window->ApplyEnabled());
    const TServerSettings& memory = window->CurrentInstallation().Settings();
    EXPECT_TRUE(memory.Bool(F::UseAccountDefaults));
    EXPECT_TRUE(memory.Bool(F::RequireAuthenticationToAccessTheSettings));
    // The host name is marked and named in the status line, character and all.
    auto* host = window->findChild<QLineEdit*>(QStringLiteral("HostNameEdit"));
    ASSERT_NE(host, nullptr);
    // The host name field is flagged through a dynamic property, so the style can mark it.
    EXPECT_TRUE(host->property(kFieldFaultProperty).toBool());
    EXPECT_EQ(window->StatusText().trimmed().toStdString(),
              "Mailserver Hostname: the character \";\" (position 5) is not allowed.");
    // A name made only of spaces counts as empty and gets the "must be filled" text, not a
    // character complaint.
    EXPECT_EQ(HostNameRefusal("  "), "Mailserver Hostname: it must be filled.");
}

TEST_F(ConsoleWindowTest, MenuItemsBoundToTheRecord) {
    WriteSettings([](TServerSettings& s) {
        // Both flags start on, so their menu items must come up checked, while the unset
        // UseAccountDefaults stays unchecked.
        s.SetBool(F::SafeConfirm, true);
        s.SetBool(F::ShowDomainDescription, true);
    });
    auto window = Start();
    ConsoleActions& a = window->Actions();
    EXPECT_TRUE(a.Get(Command::SafeConfirm)->isChecked());
    EXPECT_TRUE(a.Get(Command::DisplayDomainDescription)->isChecked());
    EXPECT_FALSE(a.Get(Command::UseAccountDefaults)->isChecked());
    EXPECT_FALSE(window->ApplyEnabled());
    // Safe confirmation takes effect at once and marks the settings changed.
    a.Get(Command::SafeConfirm)->trigger();
    EXPECT_FALSE(window->CurrentInstallation().Settings().Bool(F::SafeConfirm));
    EXPECT_TRUE(window->ApplyEnabled());
    a.Get(Command::SaveConfig)->trigger();
    EXPECT_FALSE(window->ApplyEnabled());
    EXPECT_FALSE(SettingsOnDisk().Bool(F::SafeConfirm));
    // A reload discards what was not applied.
    a.Get(Command::UseAccountDefaults)->trigger();
    // A reload while dirty asks SaveChanges. No discards the unsaved toggle, so the item returns
    // to the stored unchecked state.
    notifier.QueueAnswer(Answer::No);
    a.Get(Command::ReloadConfig)->trigger();
    EXPECT_FALSE(a.Get(Command::UseAccountDefaults)->isChecked());
    EXPECT_FALSE(window->ApplyEnabled());
    EXPECT_EQ(notifier.Count(SessionText::SaveChanges), 1u);
}

TEST_F(ConsoleWindowTest, SplashSuppressedStartUnchecksTheItemAndSavesThat) {
    {
        StartOptions options;
        options.splashSuppressed = true;
        auto window = Start(options);
        EXPECT_FALSE(window->Actions().Get(Command::ShowSplashScreen)->isChecked());
    }
    // In both runs the item ends unchecked and the key then reads true, so an unchecked item is
    // stored as true.
    EXPECT_TRUE(ConsoleRegistry(RegistryFile()).ReadBool(QStringLiteral("Splash")));
    {
        auto window = Start();
        window->Actions().Get(Command::ShowSplashScreen)->trigger();
        EXPECT_FALSE(window->Actions().Get(Command::ShowSplashScreen)->isChecked());
    }
    EXPECT_TRUE(ConsoleRegistry(RegistryFile()).ReadBool(QStringLiteral("Splash")));
}

TEST_F(ConsoleWindowTest, TimerTickClosesTheSplash) {
    QWidget splash;
    splash.show();
    // The window is built directly from a startup record, not through Start(), so the test can
    // hand it its own splash widget.
    ConsoleStartup startup;
    startup.programDir = ProgramDir();
    startup.registry = &Registry();
    startup.notifier = &notifier;
    startup.splash = &splash;
    TConfigForm window(startup);
    EXPECT_TRUE(splash.isVisible());
    window.show();
    // qWaitFor keeps processing events for up to 3000 ms until the splash is hidden, which gives
    // the window's timer time to tick after show().
    EXPECT_TRUE(QTest::qWaitFor([&] { return !splash.isVisible(); }, 3000));
    EXPECT_TRUE(window.isVisible());
}

TEST_F(ConsoleWindowTest, FailedLoginKeepsTheDialogAndCancelEndsTheProgram) {
    WriteSettings(
        [](TServerSettings& s) { s.SetBool(F::RequireAuthenticationToAccessTheSettings, true); });
    int attempts = 0;
    std::string tried;
    int step = 0;
    // The driver is handed each modal widget as it appears. Widgets without a login field return
    // false and are passed over, and the true return after Cancel is what leaves the driver Done.
    test::ModalDriver driver([&](QWidget* modal) {
        auto* name = modal->findChild<QLineEdit*>(QStringLiteral("LoginEdit"));
        if (!name)
            return false;
        if (step == 0) {
            EXPECT_EQ(modal->windowTitle(),
                      QStringLiteral("Kestrova MailServer Administration Login"));
            name->setText(QStringLiteral("admin@example.test"));
            modal->findChild<QLineEdit*>(QStringLiteral("PasswordEdit"))
                ->setText(QStringLiteral("wrong"));
            // The authenticator refuses, so an Invalid error notice is raised and the dialog must
            // stay open for another try.
            modal->findChild<QPushButton*>(QStringLiteral("LoginButton"))->click();
            ++step;
            return false;
        }
        // Still open after the refusal.
        EXPECT_TRUE(modal->isVisible());
        modal->findChild<QPushButton*>(QStringLiteral("CancelButton"))->click();
        return true;
    });
    StartOptions options;
    options.authenticator = [&](const std::string& n, const std::string&) {
        ++attempts;
        tried = n;
        return false;
    };
    auto window = Start(options);
    EXPECT_TRUE(driver.Done());
    // Exactly one attempt reached the authenticator, with the typed name, before Cancel ended the
    // program.
    EXPECT_EQ(attempts, 1);
    EXPECT_EQ(tried, "admin@example.test");
    EXPECT_EQ(notifier.Count(LoginText::Invalid), 1u);
    EXPECT_EQ(notifier.Notices().at(0).kind, NoticeKind::Error);
    EXPECT_TRUE(window->ProgramEnded());
}

TEST_F(ConsoleWindowTest, WithoutAnAccountStoreEveryLoginIsRefused) {
    WriteSettings(
        [](TServerSettings& s) { s.SetBool(F::RequireAuthenticationToAccessTheSettings, true); });
    int step = 0;
    test::ModalDriver driver([&](QWidget* modal) {
        // Any other modal, such as the error notice, is ignored until the login dialog returns.
        if (!modal->findChild<QLineEdit*>(QStringLiteral("LoginEdit")))
            return false;
        if (step++ == 0) {
            modal->findChild<QLineEdit*>(QStringLiteral("PasswordEdit"))
                ->setText(QStringLiteral("anything"));
            modal->findChild<QPushButton*>(QStringLiteral("LoginButton"))->click();
            return false;
        }
        // Escape on the second showing closes the dialog the same way Cancel does, so the program
        // ends.
        QTest::keyClick(modal, Qt::Key_Escape); // Esc closes
        return true;
    });
    StartOptions options;
    // Without an authenticator every password is refused. The delay after a failure is set to 0 so
    // the test does not sleep.
    options.failedLoginDelay = std::chrono::milliseconds(0); // the wait is not what is tested
    auto window = Start(options);
    EXPECT_EQ(notifier.Count(LoginText::Invalid), 1u);
    EXPECT_TRUE(window->ProgramEnded());
}

TEST_F(ConsoleWindowTest, LoginDemandedLaterIsAskedAtTheNextReloadAndItsCancelEndsTheProgram) {
    WriteSettings();
    auto window = Start();
    window->show();
    window->Actions().Get(Command::RequireAuthentication)->trigger();
    // Requiring login is turned on and saved, so the window is clean and the file now demands a
    // login on the next load.
    window->Actions().Get(Command::SaveConfig)->trigger();
    ASSERT_TRUE(SettingsOnDisk().Bool(F::RequireAuthenticationToAccessTheSettings));
    test::ModalDriver driver([](QWidget* modal) {
        auto* cancel = modal->findChild<QPushButton*>(QStringLiteral("CancelButton"));
        if (!cancel)
            return false;
        cancel->click();
        return true;
    });
    // The reload asks for the login. Cancel ends the program, and since nothing is dirty no save
    // question comes first.
    window->Actions().Get(Command::ReloadConfig)->trigger();
    EXPECT_TRUE(driver.Done());
    EXPECT_TRUE(window->ProgramEnded());
    // The window goes without asking anything, and the program ends with 0.
    EXPECT_TRUE(QTest::qWaitFor([&] { return !window->isVisible(); }, 3000));
    // The fixture records each program end with its code; exactly one end, with 0, is expected.
    EXPECT_EQ(programEnds, std::vector<int>{0});
    EXPECT_TRUE(notifier.Notices().empty());
}

TEST_F(ConsoleWindowTest, SuccessfulLoginRemembersTheNameAndIsNotAskedAgain) {
    WriteSettings(
        [](TServerSettings& s) { s.SetBool(F::RequireAuthenticationToAccessTheSettings, true); });
    // A block holding only a last login name makes the dialog open with that name filled in.
    TConsolePreferences seeded;
    seeded.SetLastLoginName("postmaster");
    ASSERT_TRUE(Registry().WriteBinary(QStringLiteral("Settings"), seeded.Stored()));
    int dialogs = 0;
    test::ModalDriver driver([&](QWidget* modal) {
        auto* name = modal->findChild<QLineEdit*>(QStringLiteral("LoginEdit"));
        if (!name)
            return false;
        ++dialogs;
        EXPECT_EQ(name->text(), QStringLiteral("postmaster"));
        auto* password = modal->findChild<QLineEdit*>(QStringLiteral("PasswordEdit"));
        // Focus goes to the password, since the name is already there; on the offscreen platform
        // there may be no focus widget at all.
        EXPECT_TRUE(password->hasFocus() || QApplication::focusWidget() == nullptr);
        EXPECT_EQ(password->echoMode(), QLineEdit::Password);
        name->setText(QStringLiteral("admin"));
        password->setText(QStringLiteral("secret"));
        modal->findChild<QPushButton*>(QStringLiteral("LoginButton"))->click();
        return true;
    });
    {
        StartOptions options;
        options.authenticator = [](const std::string& n, const std::string& p) {
            return n == "admin" && p == "secret";
        };
        auto window = Start(options);
        EXPECT_FALSE(window->ProgramEnded());
        EXPECT_EQ(window->Preferences().LastLoginName(), "admin");
        // A reload in the same run does not ask again after a successful login, so the dialog
        // count stays 1.
        window->Actions().Get(Command::ReloadConfig)->trigger();
        EXPECT_EQ(dialogs, 1);
        EXPECT_TRUE(notifier.Notices().empty());
    }
    // The new name is written to the stored block once the window is gone.
    EXPECT_EQ(StoredPreferences()->LastLoginName(), "admin");
}

TEST_F(ConsoleWindowTest, BrandingAndWebLinks) {
    {
        // info.xml in the program folder supplies the title, menu texts and support URL the window
        // shows instead of its own.
        std::ofstream out(ProgramDir() + "info.xml", std::ios::binary);
        out << "<INFO><TITLE>Reseller Ltd</TITLE><ABOUT>Reseller on the &amp;Web</ABOUT>"
               "<SUPPORTURL>https://reseller.example/help</SUPPORTURL><PURCHASE>Buy "
               "Now...</PURCHASE></INFO>";
    }
    auto window = Start();
    std::vector<QString> opened;
    window->SetUrlOpener([&](const QString& url) { opened.push_back(url); });
    EXPECT_EQ(window->findChild<QLabel*>(QStringLiteral("AddrName"))->text(),
              QStringLiteral("Reseller Ltd"));
    EXPECT_EQ(window->Actions().Get(Command::PurchaseOnline)->text(), QStringLiteral("Buy Now..."));
    EXPECT_EQ(window->Actions().Get(Command::MakerWeb)->text(),
              QStringLiteral("Reseller on the &amp;Web"));
    // The support command and the support link open the same SUPPORTURL, and the sales link opens
    // a mailto address. Index 42 matches no link and opens nothing, so three URLs are recorded.
    window->Actions().Get(Command::OnlineSupport)->trigger();
    window->WWWLabelClick(static_cast<int>(WebLink::SupportPage));
    window->WWWLabelClick(static_cast<int>(WebLink::SalesEmail));
    window->WWWLabelClick(42); // no such link: nothing opens
    ASSERT_EQ(opened.size(), 3u);
    EXPECT_EQ(opened[0], QStringLiteral("https://reseller.example/help"));
    EXPECT_EQ(opened[1], opened[0]);
    EXPECT_TRUE(opened[2].startsWith(QStringLiteral("mailto:")));

    // The quick tutorial: the manual's, or the installation's own when it
    // has one; a missing manual is said.
    window->Actions().Get(Command::QuickTutorial)->trigger();
    ASSERT_EQ(opened.size(), 4u);
    EXPECT_TRUE(opened[3].endsWith(QStringLiteral("help/tutorial.html")));
    // The manual's tutorial entry is removed, so the next check again looks at index 3.
    opened.pop_back();
    ASSERT_TRUE(QDir().mkpath(QString::fromStdString(ProgramDir() + "tutorial")));
    std::ofstream(ProgramDir() + "tutorial/index.html") << "<html></html>";
    // Once the installation has tutorial/index.html, that file is opened instead of the manual's
    // page.
    window->Actions().Get(Command::QuickTutorial)->trigger();
    ASSERT_EQ(opened.size(), 4u);
    EXPECT_TRUE(opened[3].endsWith(QStringLiteral("tutorial/index.html")));
    // (The manual made at build time is beside the test program: pointed away.)
    qputenv("KESTROVA_MANUAL_DIR", QByteArray("/nonexistent/kestrova-manual"));
    window->Actions().Get(Command::HelpTopics)->trigger();
    // Unsetting right after the trigger keeps the override from reaching later tests.
    qunsetenv("KESTROVA_MANUAL_DIR");
    EXPECT_EQ(opened.size(), 4u);
    EXPECT_EQ(notifier.Notices().size(), 1u);
}

} // namespace
} // namespace kestrova
