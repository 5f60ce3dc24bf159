// The console used from the keyboard alone, on the offscreen platform: the
// Alt+letter mnemonics of every window and editor page are unique, Ctrl+S and
// F2 save whatever editor is open, the window's commands do not eat what is
// typed into a field, Shift+F10 opens the tree's menu, F5 reloads, the focus
// is visible and Tab never lands on something hidden. And what the tree cuts
// off, its tips show whole.

#include "ConsoleFixture.h"
#include "console/accounts/AccountsSection.h"
#include "console/accounts/DomainPanel.h"
#include "console/accounts/TEditForm.h"
#include "console/accounts/UserPanel.h"
#include "console/accounts/UserPanelBox.h"
#include "console/services/ConsoleActions.h"
#include "consolecore/AccountTree.h"
#include "store/files/ConfigFileAccess.h"
#include "store/accounts/AccountFile.h"
#include "store/accounts/AccountOperations.h"
#include "store/domains/DomainOperations.h"
#include "store/install/Installation.h"
#include "store/settings/SettingsFile.h"

#include <QAbstractButton>
#include <QApplication>
#include <QDir>
#include <QGroupBox>
#include <QHelpEvent>
#include <QImage>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMenuBar>
#include <QPushButton>
#include <QSignalSpy>
#include <QTabBar>
#include <QTabWidget>
#include <QTest>
#include <QTimer>
#include <QToolBar>
#include <QToolTip>
#include <map>
#include <set>

namespace kestrova {
namespace {

// The Alt+letter of a caption ("" when it has none).
QString Mnemonic(const QString& text) {
    const QKeySequence key = QKeySequence::mnemonic(text);
    return key.isEmpty() ? QString() : key.toString().toLower();
}

// Every mnemonic the window answers now: the menu bar's titles and the
// captions of the visible buttons, labels with a buddy, group boxes and tabs.
std::multimap<QString, QString> WindowMnemonics(QWidget& window) {
    std::multimap<QString, QString> found;
    const auto add = [&found](const QString& text, const QString& where) {
        if (const QString key = Mnemonic(text); !key.isEmpty())
            found.emplace(key, where + QStringLiteral(" \"") + text + QStringLiteral("\""));
    };
    if (auto* main = qobject_cast<QMainWindow*>(&window)) {
        for (QAction* action : main->menuBar()->actions()) {
            if (action->isVisible())
                add(action->text(), QStringLiteral("menu"));
        }
    }
    for (QWidget* w : window.findChildren<QWidget*>()) {
        if (!w->isVisible() || w->window() != &window)
            continue;
        if (auto* button = qobject_cast<QAbstractButton*>(w))
            add(button->text(), w->objectName());
        else if (auto* label = qobject_cast<QLabel*>(w); label && label->buddy())
            add(label->text(), w->objectName());
        else if (auto* group = qobject_cast<QGroupBox*>(w))
            add(group->title(), w->objectName());
        else if (auto* tabs = qobject_cast<QTabBar*>(w)) {
            for (int i = 0; i < tabs->count(); ++i) {
                if (tabs->isTabVisible(i))
                    add(tabs->tabText(i), QStringLiteral("tab"));
            }
        }
    }
    return found;
}

// "alt+a: menu "&Accounts", SpamAdmin "Spam &Administrator"" for each clash.
std::vector<std::string> Clashes(const std::multimap<QString, QString>& found,
                                 const QString& where) {
    std::vector<std::string> clashes;
    for (auto it = found.begin(); it != found.end();) {
        const auto range = found.equal_range(it->first);
        if (std::distance(range.first, range.second) > 1) {
            QString line = where + QStringLiteral(": ") + it->first + QStringLiteral(":");
            for (auto c = range.first; c != range.second; ++c)
                line += QStringLiteral(" ") + c->second;
            clashes.push_back(line.toStdString());
        }
        it = range.second;
    }
    return clashes;
}

// The items of a menu and of each of its submenus answer distinct letters.
void MenuClashes(QMenu& menu, std::vector<std::string>& clashes) {
    std::multimap<QString, QString> found;
    for (QAction* action : menu.actions()) {
        if (const QString key = Mnemonic(action->text()); !key.isEmpty() && action->isVisible())
            found.emplace(key, action->text());
        if (action->menu())
            MenuClashes(*action->menu(), clashes);
    }
    for (const std::string& c : Clashes(found, menu.objectName()))
        clashes.push_back(c);
}

class ConsoleKeyboardTest : public test::ConsoleFixture {
protected:
    // An installation with one domain holding one user "first".
    void OneDomain(const std::string& alias = "first", const std::string& name = "First User") {
        Installation installation(ProgramDir());
        LoadSettingsBytes(installation, ScrambledSettingsBytes(installation));
        installation.Settings().SetHostName("mail.test");
        ASSERT_TRUE(installation.Domains().AppendDomain("one.test"));
        TAccountRecord r;
        r.SetKind(AccountKindCode::User);
        r.SetAlias(alias);
        r.SetNameComment(name, "");
        r.User().SetUsername("first");
        r.User().SetPassword("first-pw");
        r.User().SetMailboxPath("one.test\\first\\");
        const std::string dir = ProgramDir() + "config/one.test/";
        ASSERT_TRUE(QDir().mkpath(QString::fromStdString(dir)));
        ASSERT_TRUE(ReplaceAccountFile(dir + "users.cfg", std::vector<TAccountRecord>{r}));
        ASSERT_TRUE(SaveSettingsFile(installation));
    }
    std::unique_ptr<TConfigForm> OpenActive() {
        auto window = Start();
        window->ShowSection(0);
        window->resize(1600, 1000);
        window->show();
        window->activateWindow();
        EXPECT_TRUE(QTest::qWaitForWindowActive(window.get()));
        return window;
    }
    static QTreeWidgetItem* FirstUser(AccountsSection& accounts) {
        QTreeWidgetItem* domain = accounts.Tree()->topLevelItem(0);
        domain->setExpanded(true);
        return UserPanelBox::CategoryNode(domain, Category::Users)->child(0);
    }
    std::vector<std::string> AliasesOnDisk() {
        Installation installation(ProgramDir());
        EXPECT_TRUE(LoadSettingsFile(installation, true));
        std::vector<std::string> aliases;
        AccountListing listing;
        EXPECT_TRUE(OpenAccounts(installation, "one.test", listing).ok());
        while (listing.Next())
            aliases.push_back(listing.Record().Alias());
        return aliases;
    }
};

TEST_F(ConsoleKeyboardTest, MnemonicsAreUniqueInEveryWindowSectionAndEditorPage) {
    OneDomain();
    auto window = OpenActive();
    std::vector<std::string> clashes;
    const auto check = [&](const QString& where) {
        for (const std::string& c : Clashes(WindowMnemonics(*window), where))
            clashes.push_back(c);
    };
    const auto eachPage = [&](QTabWidget* pages, const QString& where) {
        ASSERT_NE(pages, nullptr) << where.toStdString();
        for (int i = 0; i < pages->count(); ++i) {
            if (!pages->isTabVisible(i))
                continue;
            pages->setCurrentIndex(i);
            check(where + QStringLiteral(" page ") + pages->tabText(i));
        }
    };
    // Every section with every group unfolded.
    window->Actions().Get(Command::ExpandAllPanels)->trigger();
    for (int s = 1; s < SectionCount; ++s) {
        window->ShowSection(s);
        check(QStringLiteral("section %1").arg(s));
    }
    // The domain editor and the account editor of every kind, page by page.
    window->ShowSection(0);
    AccountsSection& accounts = window->Accounts();
    accounts.SelectNode(accounts.Tree()->topLevelItem(0));
    eachPage(accounts.DomainEditor()->PageControl(), QStringLiteral("domain editor"));
    const std::pair<int, bool> kinds[] = {
        {EditorKind::User, false},          {EditorKind::MailingList, false},
        {EditorKind::MailingList, true},    {EditorKind::Executable, false},
        {EditorKind::RemoteAccount, false}, {EditorKind::StaticRoute, false},
        {EditorKind::Notification, false},  {EditorKind::Catalog, false},
    };
    for (const auto& [kind, listServer] : kinds) {
        accounts.SelectNode(FirstUser(accounts));
        accounts.NewUserItemClick(kind, listServer);
        ASSERT_EQ(accounts.VisibleEditor(), accounts.AccountEditor());
        eachPage(accounts.AccountEditor()->PageControl(),
                 QStringLiteral("account editor kind %1%2")
                     .arg(kind)
                     .arg(listServer ? QStringLiteral("L") : QString()));
    }
    for (QAction* action : window->menuBar()->actions())
        MenuClashes(*action->menu(), clashes);
    // The text editor window.
    LocalConfigFiles files{kestrova::LocalWriteContext({})};
    TEditForm editor(files, notifier, nullptr);
    editor.show();
    for (const std::string& c : Clashes(WindowMnemonics(editor), QStringLiteral("text editor")))
        clashes.push_back(c);
    for (QAction* action : editor.menuBar()->actions())
        MenuClashes(*action->menu(), clashes);
    // Clashes that only other words would end: every letter of these captions
    // is taken on the page by the menu bar or by another caption.
    const std::set<std::string> known = {
        "section 6: alt+s: SearchAlias \"&Search for alias in other local domains\" ETRNButton "
        "\"&Settings...\"",
    };
    for (const std::string& clash : clashes) {
        if (!known.contains(clash))
            ADD_FAILURE() << clash;
    }
}

TEST_F(ConsoleKeyboardTest, CtrlSAndF2SaveTheOpenEditor) {
    OneDomain();
    auto window = OpenActive();
    AccountsSection& accounts = window->Accounts();
    struct Case {
        QKeyCombination key;
        const char* alias;
    };
    const Case cases[] = {{Qt::CTRL | Qt::Key_S, "second"}, {QKeyCombination(Qt::Key_F2), "third"}};
    for (const Case& c : cases) {
        accounts.SelectNode(FirstUser(accounts));
        ASSERT_EQ(accounts.VisibleEditor(), accounts.AccountEditor());
        auto* alias = qobject_cast<QLineEdit*>(
            accounts.AccountEditor()->Control(QStringLiteral("AliasEdit")));
        ASSERT_NE(alias, nullptr);
        alias->setFocus();
        alias->selectAll();
        QTest::keyClicks(alias, QString::fromLatin1(c.alias));
        ASSERT_TRUE(accounts.AccountEditor()->Dirty());
        QTest::keyClick(alias, c.key.key(), c.key.keyboardModifiers());
        EXPECT_FALSE(accounts.AccountEditor()->Dirty()) << c.alias;
        EXPECT_EQ(AliasesOnDisk(), std::vector<std::string>{c.alias});
        EXPECT_EQ(QApplication::focusWidget(), alias) << "the focus stays where it was";
    }
    // The domain editor too.
    accounts.SelectNode(accounts.Tree()->topLevelItem(0));
    for (QLabel* label : accounts.DomainEditor()->findChildren<QLabel*>()) {
        if (label->text() == QStringLiteral("E-&Mail:"))
            qobject_cast<QLineEdit*>(label->buddy())->setText(QStringLiteral("admin@one.test"));
    }
    QLineEdit* name = accounts.DomainEditor()->NameEdit();
    name->setFocus();
    name->selectAll();
    QTest::keyClicks(name, QStringLiteral("renamed.test"));
    ASSERT_TRUE(accounts.DomainEditor()->Dirty());
    notifier.QueueAnswer(Answer::Yes); // the rename's question
    QTest::keyClick(name, Qt::Key_S, Qt::ControlModifier);
    EXPECT_FALSE(accounts.DomainEditor()->Dirty());
    Installation installation(ProgramDir());
    ASSERT_TRUE(LoadSettingsFile(installation, true));
    EXPECT_EQ(installation.Domains().GetDomainName(0), "renamed.test");
    for (const auto& n : notifier.Notices()) {
        if (n.text != "Rename the domain \"one.test\" to \"renamed.test\"?")
            ADD_FAILURE() << n.text;
    }
}

// Every editor kind: Ctrl+1 to Ctrl+n reach each visible page (the n-th tab
// the administrator sees).
TEST_F(ConsoleKeyboardTest, EveryEditorPageByCtrlDigit) {
    OneDomain();
    auto window = OpenActive();
    AccountsSection& accounts = window->Accounts();
    const auto walk = [&](QTabWidget* pages, const QString& where) {
        ASSERT_NE(pages, nullptr) << where.toStdString();
        std::vector<int> visible;
        for (int i = 0; i < pages->count(); ++i) {
            if (pages->isTabVisible(i))
                visible.push_back(i);
        }
        ASSERT_GE(visible.size(), 1u) << where.toStdString();
        ASSERT_LE(visible.size(), 9u) << where.toStdString();
        // From the last page back to the first, so every key moves the page.
        for (int n = static_cast<int>(visible.size()); n >= 1; --n) {
            QWidget* focus = pages->currentWidget();
            focus->setFocus();
            QTest::keyClick(focus, static_cast<Qt::Key>(Qt::Key_0 + n), Qt::ControlModifier);
            EXPECT_EQ(pages->currentIndex(), visible[static_cast<std::size_t>(n - 1)])
                << where.toStdString() << " Ctrl+" << n;
        }
    };
    accounts.SelectNode(accounts.Tree()->topLevelItem(0));
    walk(accounts.DomainEditor()->PageControl(), QStringLiteral("domain editor"));
    const std::pair<int, bool> kinds[] = {
        {EditorKind::User, false},          {EditorKind::MailingList, false},
        {EditorKind::MailingList, true},    {EditorKind::Executable, false},
        {EditorKind::RemoteAccount, false}, {EditorKind::StaticRoute, false},
        {EditorKind::Notification, false},  {EditorKind::Catalog, false},
    };
    for (const auto& [kind, listServer] : kinds) {
        accounts.SelectNode(FirstUser(accounts));
        accounts.NewUserItemClick(kind, listServer);
        ASSERT_EQ(accounts.VisibleEditor(), accounts.AccountEditor());
        walk(accounts.AccountEditor()->PageControl(),
             QStringLiteral("account editor kind %1%2")
                 .arg(kind)
                 .arg(listServer ? QStringLiteral("L") : QString()));
    }
}

// Every editor kind, from a field that holds the focus: Alt+S is Save's
// alone (a real key through the window's shortcut map: a mnemonic that other
// captions of the page shared would move the focus between them instead), and
// F10 opens the menu bar's first menu.
TEST_F(ConsoleKeyboardTest, AltSSavesAndF10OpensTheMenusInEveryEditorKind) {
    OneDomain();
    auto window = OpenActive();
    AccountsSection& accounts = window->Accounts();
    QMenuBar* bar = window->menuBar();
    QAction* firstMenu = nullptr;
    for (QAction* action : bar->actions()) {
        if (!firstMenu && action->isVisible() && action->menu())
            firstMenu = action;
    }
    ASSERT_NE(firstMenu, nullptr);
    const auto check = [&](QPushButton* save, const QString& where) {
        SCOPED_TRACE(where.toStdString());
        QWidget* field = QApplication::focusWidget();
        ASSERT_TRUE(qobject_cast<QLineEdit*>(field)) << "a field has the focus";
        QTest::keyClicks(field, QStringLiteral("kbd"));
        ASSERT_TRUE(save->isEnabled()) << "typing made the editor dirty";

        QSignalSpy pressed(save, &QPushButton::clicked);
        QTest::keyClick(field, Qt::Key_S, Qt::AltModifier);
        // A mnemonic presses its button as a click that is seen, a moment later.
        if (pressed.count() == 0)
            pressed.wait(1000);
        EXPECT_EQ(pressed.count(), 1) << "Alt+S pressed Save";
        // F10 from the field: the first menu opens; Esc closes it again.
        QTest::keyClick(field, Qt::Key_F10);
        EXPECT_EQ(bar->activeAction(), firstMenu);
        QWidget* popup = QApplication::activePopupWidget();
        EXPECT_EQ(popup, firstMenu->menu());
        if (popup)
            popup->close();
        bar->setActiveAction(nullptr);
        // The popup took the activation; the window gets it back.
        window->activateWindow();
        EXPECT_TRUE(QTest::qWaitForWindowActive(window.get()));
    };
    accounts.SelectNode(accounts.Tree()->topLevelItem(0));
    accounts.DomainEditor()->NameEdit()->setFocus();
    notifier.QueueAnswer(Answer::No); // the rename's question
    check(accounts.DomainEditor()->SaveButton(), QStringLiteral("domain editor"));
    const std::pair<int, bool> kinds[] = {
        {EditorKind::User, false},          {EditorKind::MailingList, false},
        {EditorKind::MailingList, true},    {EditorKind::Executable, false},
        {EditorKind::RemoteAccount, false}, {EditorKind::StaticRoute, false},
        {EditorKind::Notification, false},  {EditorKind::Catalog, false},
    };
    for (const auto& [kind, listServer] : kinds) {
        // An editor left dirty by a refused save is given up.
        if (accounts.AccountEditor()->Dirty() || accounts.DomainEditor()->Dirty())
            notifier.QueueAnswer(Answer::No);
        accounts.SelectNode(FirstUser(accounts));
        if (accounts.AccountEditor()->Dirty())
            notifier.QueueAnswer(Answer::No);
        accounts.NewUserItemClick(kind, listServer);
        ASSERT_EQ(accounts.VisibleEditor(), accounts.AccountEditor());
        // The first field of the page shown has the focus.
        QWidget* page = accounts.AccountEditor()->PageControl()->currentWidget();
        for (QLineEdit* edit : page->findChildren<QLineEdit*>()) {
            if (edit->isVisible() && edit->isEnabled()) {
                edit->setFocus();
                break;
            }
        }
        check(accounts.AccountEditor()->SaveButton(),
              QStringLiteral("account editor kind %1%2")
                  .arg(kind)
                  .arg(listServer ? QStringLiteral("L") : QString()));
    }
}

TEST_F(ConsoleKeyboardTest, CtrlUInATypedAliasKeepsTheText) {
    OneDomain();
    auto window = OpenActive();
    AccountsSection& accounts = window->Accounts();
    accounts.SelectNode(FirstUser(accounts));
    auto* alias =
        qobject_cast<QLineEdit*>(accounts.AccountEditor()->Control(QStringLiteral("AliasEdit")));
    alias->setFocus();
    alias->selectAll();
    QTest::keyClicks(alias, QStringLiteral("typed"));
    // Ctrl+U is the window's "New &User": with edits pending it asks first;
    // Cancel leaves the typed alias where it was, focused.
    notifier.QueueAnswer(Answer::Cancel);
    QTest::keyClick(alias, Qt::Key_U, Qt::ControlModifier);
    EXPECT_EQ(alias->text(), QStringLiteral("typed"));
    EXPECT_EQ(QApplication::focusWidget(), alias);
    EXPECT_TRUE(accounts.AccountEditor()->Dirty());
    EXPECT_EQ(notifier.Notices().size(), 1u);
}

// A text field does not take the keys of the window's commands first: the
// shortcut-override question a field answers before the shortcut map runs
// is left unanswered for them (whatever the keyboard scheme binds in a line
// edit), and answered as before for keys no command uses.
TEST_F(ConsoleKeyboardTest, TheWindowsShortcutsComeBeforeATextFieldsKeys) {
    OneDomain();
    auto window = OpenActive();
    AccountsSection& accounts = window->Accounts();
    accounts.SelectNode(FirstUser(accounts));
    auto* alias =
        qobject_cast<QLineEdit*>(accounts.AccountEditor()->Control(QStringLiteral("AliasEdit")));
    ASSERT_NE(alias, nullptr);
    alias->setFocus();
    const struct {
        QKeyCombination key;
        bool field; // the field keeps the key
    } keys[] = {{Qt::CTRL | Qt::Key_U, false},
                {Qt::CTRL | Qt::Key_E, false},
                {Qt::CTRL | Qt::Key_Z, true},
                {Qt::CTRL | Qt::Key_C, true},
                {QKeyCombination(Qt::Key_Home), true}};
    for (const auto& k : keys) {
        SCOPED_TRACE(QKeySequence(k.key).toString().toStdString());
        QKeyEvent over(QEvent::ShortcutOverride, k.key.key(), k.key.keyboardModifiers());
        over.ignore();
        QApplication::sendEvent(alias, &over);
        EXPECT_EQ(over.isAccepted(), k.field);
    }
    // A key a line edit binds on every keyboard scheme (Ctrl+Z, undo) goes
    // to the window as soon as one of its commands uses it.
    window->Actions().Get(Command::NewStaticRoute)->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_Z));
    QKeyEvent undo(QEvent::ShortcutOverride, Qt::Key_Z, Qt::ControlModifier);
    undo.ignore();
    QApplication::sendEvent(alias, &undo);
    EXPECT_FALSE(undo.isAccepted());
    window->Actions().Get(Command::NewStaticRoute)->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_G));
    // Ctrl+E in the field runs "New Executable": after the question about
    // the pending edit (No), the editor shows a new executable whose first
    // field has the focus.
    QTest::keyClicks(alias, QStringLiteral("x"));
    notifier.QueueAnswer(Answer::No);
    QTest::keyClick(alias, Qt::Key_E, Qt::ControlModifier);
    EXPECT_EQ(notifier.Notices().size(), 1u);
    ASSERT_TRUE(accounts.AccountEditor()->NewAccount());
    QWidget* focused = QApplication::focusWidget();
    ASSERT_NE(focused, nullptr);
    EXPECT_EQ(focused->objectName(), QStringLiteral("AliasExecEdit"));
}

// After New User the focus is in the new account's first field, so what is
// typed next is its alias and not a jump in the tree.
TEST_F(ConsoleKeyboardTest, NewUserPutsTheFocusInTheFirstField) {
    OneDomain();
    auto window = OpenActive();
    AccountsSection& accounts = window->Accounts();
    accounts.SelectNode(accounts.Tree()->topLevelItem(0));
    accounts.Tree()->setFocus();
    window->Actions().Get(Command::NewUser)->trigger();
    QWidget* focused = QApplication::focusWidget();
    ASSERT_NE(focused, nullptr);
    EXPECT_EQ(focused->objectName(), QStringLiteral("AliasEdit"));
    QTest::keyClicks(focused, QStringLiteral("ann"));
    EXPECT_EQ(qobject_cast<QLineEdit*>(focused)->text(), QStringLiteral("ann"));
}

TEST_F(ConsoleKeyboardTest, ShiftF10AndTheMenuKeyOpenTheTreeMenu) {
    OneDomain();
    auto window = OpenActive();
    AccountsSection& accounts = window->Accounts();
    accounts.SelectNode(accounts.Tree()->topLevelItem(0));
    for (const QKeyCombination key : {Qt::SHIFT | Qt::Key_F10, QKeyCombination(Qt::Key_Menu)}) {
        accounts.Tree()->setFocus();
        QString opened;
        QTimer::singleShot(0, [&opened] {
            if (QWidget* popup = QApplication::activePopupWidget()) {
                opened = popup->objectName();
                popup->close();
            }
        });
        QTest::keyClick(accounts.Tree(), key.key(), key.keyboardModifiers());
        EXPECT_EQ(opened, QStringLiteral("AccountsMenu"))
            << QKeySequence(key).toString().toStdString();
    }
}

TEST_F(ConsoleKeyboardTest, F5ReloadsWhereTheFocusIs) {
    OneDomain();
    auto window = OpenActive();
    AccountsSection& accounts = window->Accounts();
    accounts.Tree()->setFocus();
    // Another program adds a domain; F5 reads the installation again.
    {
        Installation installation(ProgramDir());
        ASSERT_TRUE(LoadSettingsFile(installation, true));
        ASSERT_TRUE(installation.Domains().AppendDomain("two.test"));
        ASSERT_TRUE(SaveSettingsFile(installation));
    }
    QTest::keyClick(accounts.Tree(), Qt::Key_F5);
    EXPECT_EQ(accounts.Tree()->topLevelItemCount(), 2);
    EXPECT_EQ(QApplication::focusWidget(), accounts.Tree());
}

TEST_F(ConsoleKeyboardTest, FocusIsVisibleAndTabReachesOnlyVisibleControls) {
    OneDomain();
    auto window = OpenActive();
    AccountsSection& accounts = window->Accounts();
    // A focused button is drawn differently from the same button unfocused:
    // a plain one and Apply, which has colours of its own.
    window->Actions().Get(Command::UseAccountDefaults)->trigger();
    auto* plain = new QPushButton(QStringLiteral("Plain"), window->centralWidget());
    plain->show();
    for (QPushButton* button :
         {plain, window->findChild<QPushButton*>(QStringLiteral("OKButton"))}) {
        ASSERT_TRUE(button->isVisible() && button->isEnabled());
        accounts.Tree()->setFocus();
        const QImage unfocused = button->grab().toImage();
        button->setFocus(Qt::TabFocusReason);
        ASSERT_TRUE(button->hasFocus());
        EXPECT_NE(button->grab().toImage(), unfocused) << button->objectName().toStdString();
    }
    delete plain;
    accounts.SelectNode(FirstUser(accounts));
    // Tab from the alias field round the whole window: every stop is a
    // visible, enabled control of this window, and the cycle comes back.
    auto* alias = accounts.AccountEditor()->Control(QStringLiteral("AliasEdit"));
    alias->setFocus(Qt::TabFocusReason);
    std::vector<std::string> hidden;
    bool back = false;
    for (int i = 0; i < 400 && !back; ++i) {
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
        QWidget* now = QApplication::focusWidget();
        ASSERT_NE(now, nullptr);
        if (!now->isVisible() || !now->isEnabled() || now->window() != window.get() ||
            now->visibleRegion().isEmpty())
            hidden.push_back(now->metaObject()->className() + std::string(" ") +
                             now->objectName().toStdString());
        back = now == alias;
    }
    EXPECT_TRUE(back);
    EXPECT_EQ(hidden, std::vector<std::string>{});
}

TEST_F(ConsoleKeyboardTest, TreeTipsShowTheWholeAddressAndName) {
    const std::string alias = "tina.svoboda000000000000000000000000000000000017";
    OneDomain(alias + ";tina", "Tina Svoboda");
    auto window = OpenActive();
    AccountsSection& accounts = window->Accounts();
    accounts.SetTreeWidth(120);
    QTreeWidgetItem* node = FirstUser(accounts);
    UserPanelBox& tree = *accounts.Tree();
    tree.scrollToItem(node);
    const QRect rect = tree.visualItemRect(node);
    ASSERT_FALSE(rect.isEmpty());
    // The label does not fit; hovering shows the address and the name.
    EXPECT_GT(tree.fontMetrics().horizontalAdvance(node->text(0)), tree.viewport()->width());
    QHelpEvent help(QEvent::ToolTip, rect.center(), tree.viewport()->mapToGlobal(rect.center()));
    QApplication::sendEvent(tree.viewport(), &help);
    EXPECT_EQ(QToolTip::text(), QString::fromStdString(alias + "@one.test\nTina Svoboda"));
    // A domain node says its whole name too.
    EXPECT_EQ(tree.topLevelItem(0)->toolTip(0), QStringLiteral("one.test"));
    QToolTip::hideText();
}

} // namespace
} // namespace kestrova
