// The settings sections and the Server Monitor are built the first time they
// are shown. A section built late must look and act as one that was there
// from the start: the same controls in the same states after edits made
// elsewhere, the same tool bar commands, the same bytes stored by Apply, and
// its controls in the Tab order between the section bar and the Apply row.
// The same holds for the account editor's page control of each account kind,
// built when an account of that kind is first shown.

#include "ConsoleFixture.h"
#include "console/accounts/AccountsSection.h"
#include "console/accounts/UserPanel.h"
#include "console/accounts/UserPanelBox.h"
#include "console/services/ConsoleActions.h"
#include "console/widgets/SectionPanel.h"
#include "console/settings/SettingsPages.h"
#include "consolecore/AccountTree.h"
#include "consolecore/SettingsPageBindings.h"
#include "store/accounts/AccountFile.h"
#include "store/domains/DomainOperations.h"
#include "store/install/Installation.h"
#include "store/settings/ServerSettings.h"
#include "store/settings/SettingsFile.h"

#include <QAbstractButton>
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QDirIterator>
#include <QFileInfo>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTabWidget>
#include <algorithm>
#include <fstream>
#include <map>
#include <set>
#include <sstream>

namespace kestrova {
namespace {

namespace F = SettingsOffset;

// Every control below `root` as a line of what a person sees of it.
std::vector<std::string> Look(const QWidget& root) {
    std::vector<std::string> rows;
    for (const QWidget* w : root.findChildren<QWidget*>()) {
        QString row = QString::fromLatin1(w->metaObject()->className()) + QLatin1Char(' ') +
                      w->objectName() + QStringLiteral(" enabled=") +
                      QString::number(w->isEnabled()) + QStringLiteral(" shown=") +
                      QString::number(w->isVisibleTo(&root)) + QStringLiteral(" tip=") +
                      w->statusTip() + QStringLiteral(" name=") + w->accessibleName();
        if (const auto* b = qobject_cast<const QAbstractButton*>(w))
            row += QStringLiteral(" text=") + b->text() + QStringLiteral(" checked=") +
                   QString::number(b->isChecked());
        else if (const auto* e = qobject_cast<const QLineEdit*>(w))
            row += QStringLiteral(" text=") + e->text();
        else if (const auto* c = qobject_cast<const QComboBox*>(w))
            row += QStringLiteral(" item=") + QString::number(c->currentIndex());
        else if (const auto* l = qobject_cast<const QLabel*>(w))
            row += QStringLiteral(" text=") + l->text();
        rows.push_back(row.toStdString());
    }
    return rows;
}

bool Put(const std::string& path, const std::string& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << bytes;
    return static_cast<bool>(out.flush());
}

// Which commands of the tool bar and menus are enabled.
std::string Commands(TConfigForm& window) {
    std::string enabled;
    for (int c = 0; c < CommandCount; ++c)
        enabled += window.Actions().Get(static_cast<Command>(c))->isEnabled() ? '1' : '0';
    return enabled;
}

class LateSectionsTest : public test::ConsoleFixture {
protected:
    // The window as the program makes it: only the section shown is built
    // (the fixture's Start builds every settings section for the older tests).
    std::unique_ptr<TConfigForm> StartLate() {
        ConsoleStartup startup;
        startup.programDir = ProgramDir();
        startup.registry = &Registry();
        startup.notifier = &notifier;
        auto window = std::make_unique<TConfigForm>(std::move(startup));
        window->SetUrlOpener([](const QString&) {});
        return window;
    }

    // A record whose check boxes are a mix of on and off, with a connection
    // that dials, so the enabling rules between controls have work to do.
    void WriteMixedSettings() {
        WriteSettings([](TServerSettings& s) {
            int i = 0;
            for (const SettingsPageBinding& b : SettingsPageBindings()) {
                if (b.kind == BindingKind::Check)
                    s.SetNumber(BoundField(b), (i++ % 3) != 0 ? 1 : 0);
            }
            s.SetBool(F::DialUpConnection, true);
        });
    }

    // Turns over every check box of the table outside `section`.
    static void ToggleOutside(TConfigForm& window, int section) {
        for (const SettingsPageBinding& b : SettingsPageBindings()) {
            if (b.kind != BindingKind::Check || b.section == section)
                continue;
            auto* box = qobject_cast<QAbstractButton*>(window.Pages().Control(b.control));
            ASSERT_NE(box, nullptr) << b.control;
            box->setChecked(!box->isChecked());
        }
    }
};

TEST_F(LateSectionsTest, OnlyTheSectionShownIsBuilt) {
    WriteMixedSettings();
    auto window = StartLate();
    // The Accounts section is the one shown; no settings control exists yet.
    EXPECT_EQ(window->findChild<QWidget*>(QStringLiteral("HostNameEdit")), nullptr);
    EXPECT_EQ(window->findChild<QWidget*>(QStringLiteral("ServerStatePanel")), nullptr);
    window->ShowSection(2);
    EXPECT_NE(window->findChild<QWidget*>(QStringLiteral("HostNameEdit")), nullptr);
    EXPECT_FALSE(window->Pages().Built(3));
    // Showing a section is no edit.
    EXPECT_FALSE(window->ApplyEnabled());
    window->ShowSection(1);
    EXPECT_NE(window->findChild<QWidget*>(QStringLiteral("ServerStatePanel")), nullptr);
}

// For each settings section: edits everywhere else first, then the section
// is shown. The window whose sections were all built before the edits is
// the reference.
TEST_F(LateSectionsTest, ASectionBuiltAfterEditsElsewhereIsAsIfItHadBeenThere) {
    WriteMixedSettings();
    const std::string original = SettingsFileBytes();
    for (int section = SettingsPages::FirstSection; section <= SettingsPages::LastSection;
         ++section) {
        SCOPED_TRACE(section);
        ASSERT_TRUE(Put(ConfigFile("settings.cfg"), original));

        auto early = Start();
        early->Pages().BuildAll();
        ToggleOutside(*early, section);
        std::vector<std::vector<std::string>> earlyLooks;
        for (int other = SettingsPages::FirstSection; other <= SettingsPages::LastSection; ++other)
            earlyLooks.push_back(Look(*early->Section(other)));
        const std::string earlyCommands = Commands(*early);
        const bool earlyApply = early->ApplyEnabled();
        early->OKButtonClick();
        const std::string earlyBytes = SettingsFileBytes();
        early.reset();

        ASSERT_TRUE(Put(ConfigFile("settings.cfg"), original));
        auto late = StartLate();
        ToggleOutside(*late, section);
        ASSERT_FALSE(late->Pages().Built(section));
        // While it is not built, the rules read its fields from the record.
        EXPECT_EQ(Commands(*late), earlyCommands);
        late->ShowSection(section);
        ASSERT_TRUE(late->Pages().Built(section));
        EXPECT_EQ(Commands(*late), earlyCommands);
        // The sections no edit reached are built now too, after the edits.
        late->Pages().BuildAll();
        for (int other = SettingsPages::FirstSection; other <= SettingsPages::LastSection;
             ++other) {
            SCOPED_TRACE(other);
            EXPECT_EQ(Look(*late->Section(other)),
                      earlyLooks[static_cast<std::size_t>(other - SettingsPages::FirstSection)]);
        }
        EXPECT_EQ(Commands(*late), earlyCommands);
        EXPECT_EQ(late->ApplyEnabled(), earlyApply);
        late->OKButtonClick();
        EXPECT_EQ(SettingsFileBytes(), earlyBytes);
    }
}

TEST_F(LateSectionsTest, ASectionBuiltLateTakesItsPlaceInTheTabOrder) {
    WriteMixedSettings();
    auto window = StartLate();
    window->setAttribute(Qt::WA_DontShowOnScreen);
    window->show();
    QApplication::processEvents();
    for (int section = 1; section <= SettingsPages::LastSection; ++section) {
        SCOPED_TRACE(section);
        window->ShowSection(section);
        QApplication::processEvents();
        // The controls Tab reaches, in order, from the window on.
        std::vector<QWidget*> order;
        std::set<QWidget*> seen;
        for (QWidget* w = window->nextInFocusChain(); w != window.get() && seen.insert(w).second;
             w = w->nextInFocusChain()) {
            if (w->isVisible() && w->isEnabled() && (w->focusPolicy() & Qt::TabFocus))
                order.push_back(w);
        }
        const auto at = [&](const char* name) {
            for (std::size_t i = 0; i < order.size(); ++i) {
                if (order[i]->objectName() == QLatin1String(name))
                    return static_cast<int>(i);
            }
            return -1;
        };
        const int bar = at("LeftBarList");
        const int apply = at("RestoreDefaults") >= 0 ? at("RestoreDefaults") : at("OKButton");
        ASSERT_GE(bar, 0);
        int inSection = 0;
        for (std::size_t i = 0; i < order.size(); ++i) {
            if (!window->Section(section)->isAncestorOf(order[i]))
                continue;
            ++inSection;
            EXPECT_GT(static_cast<int>(i), bar) << order[i]->objectName().toStdString();
            if (apply >= 0) {
                EXPECT_LT(static_cast<int>(i), apply) << order[i]->objectName().toStdString();
            }
        }
        EXPECT_GT(inSection, 0);
    }
}

// A section never shown stores its fields as they were read, even those
// its controls would show rounded (a size in bytes shown in kilobytes).
TEST_F(LateSectionsTest, ASectionNeverShownKeepsItsBytes) {
    const SettingsPageBinding* kiloBytes = nullptr;
    for (const SettingsPageBinding& b : SettingsPageBindings()) {
        if (b.kind == BindingKind::KiloBytes && b.section != 2) {
            kiloBytes = &b;
            break;
        }
    }
    ASSERT_NE(kiloBytes, nullptr);
    WriteSettings([&](TServerSettings& s) { s.SetNumber(BoundField(*kiloBytes), 1000 * 1024 + 7); });
    auto window = StartLate();
    auto* host = qobject_cast<QLineEdit*>(window->Pages().Control("HostNameEdit"));
    ASSERT_NE(host, nullptr);
    host->setText(QStringLiteral("mail.example.test"));
    window->OKButtonClick();
    const TServerSettings stored = SettingsOnDisk();
    EXPECT_EQ(stored.HostName(), "mail.example.test");
    EXPECT_EQ(stored.Number(BoundField(*kiloBytes)), 1000 * 1024 + 7);
}

// --- the account editor's pages ------------------------------------------------

// The files that differ between two copies, each with its first differing offset.
std::vector<std::string> Differences(const std::map<std::string, std::string>& a,
                                     const std::map<std::string, std::string>& b) {
    std::vector<std::string> found;
    std::set<std::string> names;
    for (const auto& [name, bytes] : a)
        names.insert(name);
    for (const auto& [name, bytes] : b)
        names.insert(name);
    for (const std::string& name : names) {
        const auto x = a.find(name);
        const auto y = b.find(name);
        if (x == a.end() || y == b.end()) {
            found.push_back(name + " only in one");
            continue;
        }
        const auto [i, j] =
            std::mismatch(x->second.begin(), x->second.end(), y->second.begin(), y->second.end());
        if (i != x->second.end() || j != y->second.end())
            found.push_back(name + " at " + std::to_string(i - x->second.begin()));
    }
    return found;
}

// Every editor kind, the list server's mode of a mailing list too.
constexpr std::pair<int, bool> kKinds[] = {
    {EditorKind::User, false},          {EditorKind::MailingList, false},
    {EditorKind::MailingList, true},    {EditorKind::Executable, false},
    {EditorKind::RemoteAccount, false}, {EditorKind::StaticRoute, false},
    {EditorKind::Notification, false},  {EditorKind::Catalog, false},
};

class LateEditorPagesTest : public test::ConsoleFixture {
protected:
    // One domain with one user, written as the programs write them.
    void OneDomain() {
        Installation installation(ProgramDir());
        LoadSettingsBytes(installation, ScrambledSettingsBytes(installation));
        installation.Settings().SetHostName("mail.test");
        ASSERT_TRUE(installation.Domains().AppendDomain("one.test"));
        TAccountRecord r;
        r.SetKind(AccountKindCode::User);
        r.SetAlias("first");
        r.SetNameComment("First User", "");
        r.User().SetUsername("first");
        r.User().SetPassword("first-pw");
        r.User().SetMailboxPath("one.test\\first\\");
        const std::string dir = ProgramDir() + "config/one.test/";
        ASSERT_TRUE(QDir().mkpath(QString::fromStdString(dir)));
        ASSERT_TRUE(ReplaceAccountFile(dir + "users.cfg", std::vector<TAccountRecord>{r}));
        ASSERT_TRUE(SaveSettingsFile(installation));
    }

    // Every file of the configuration but the change journal's (its entries
    // carry the time), by path.
    std::map<std::string, std::string> ConfigFiles() const {
        std::map<std::string, std::string> files;
        const QString root = QString::fromStdString(ProgramDir() + "config");
        QDirIterator it(root, QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
        while (it.hasNext()) {
            const QString path = it.next();
            const QString relative = QDir(root).relativeFilePath(path);
            if (relative.contains(QStringLiteral("journal"), Qt::CaseInsensitive) ||
                relative.contains(QStringLiteral("history"), Qt::CaseInsensitive))
                continue;
            std::ifstream in(path.toStdString(), std::ios::binary);
            std::ostringstream bytes;
            bytes << in.rdbuf();
            files[relative.toStdString()] = bytes.str();
        }
        return files;
    }

    // Puts the configuration back as `files` holds it.
    void RestoreConfig(const std::map<std::string, std::string>& files) {
        QDir(QString::fromStdString(ProgramDir() + "config")).removeRecursively();
        for (const auto& [relative, bytes] : files) {
            const std::string path = ProgramDir() + "config/" + relative;
            ASSERT_TRUE(QDir().mkpath(QFileInfo(QString::fromStdString(path)).path()));
            ASSERT_TRUE(Put(path, bytes));
        }
    }

    struct Outcome {
        std::vector<std::string> look;     // the editor's head and the page shown
        std::vector<std::string> tabOrder; // what Tab reaches in the window
        std::vector<std::string> misplaced; // page controls Tab reaches out of place
        std::string commands;
        bool saved = false;
        std::map<std::string, std::string> files;
    };

    // In one shown window (every page built before any account is shown, or
    // each when first shown), for each kind in turn: a User shown, then a new
    // account of the kind; the page's first text typed over and each of its
    // check boxes turned over, so the enabling rules run; then Save.
    std::vector<Outcome> EditEveryKind(bool pagesAtStart) {
        std::vector<Outcome> outcomes;
        auto window = Start();
        window->setAttribute(Qt::WA_DontShowOnScreen);
        window->resize(1400, 900);
        window->show();
        window->ShowSection(0);
        QApplication::processEvents();
        AccountsSection& accounts = window->Accounts();
        UserPanel& editor = *accounts.AccountEditor();
        if (pagesAtStart)
            editor.BuildAllPages();
        QTreeWidgetItem* domain = accounts.Tree()->topLevelItem(0);
        domain->setExpanded(true);
        for (const auto& [kind, listServer] : kKinds) {
            // An edit a save refused is given up.
            if (editor.Dirty())
                notifier.QueueAnswer(Answer::No);
            domain = accounts.Tree()->topLevelItem(0);
            domain->setExpanded(true);
            accounts.SelectNode(UserPanelBox::CategoryNode(domain, Category::Users)->child(0));
            accounts.NewUserItemClick(kind, listServer);
            QApplication::processEvents();
            notifier.Clear();
            outcomes.push_back(EditNew(*window, static_cast<int>(outcomes.size())));
        }
        return outcomes;
    }

    // `number` makes the text typed differ from one account to the next.
    Outcome EditNew(TConfigForm& window, int number) {
        Outcome outcome;
        UserPanel& editor = *window.Accounts().AccountEditor();
        if (window.Accounts().VisibleEditor() != &editor || !editor.PageControl()) {
            ADD_FAILURE() << "the account editor is not shown";
            return outcome;
        }
        QWidget* page = editor.PageControl()->currentWidget();
        for (QLineEdit* edit : page->findChildren<QLineEdit*>()) {
            if (edit->isVisible() && edit->isEnabled()) {
                edit->setText(QStringLiteral("late") + QString::number(number));
                break;
            }
        }
        for (QCheckBox* box : editor.PageControl()->findChildren<QCheckBox*>()) {
            // A disabled log-in stores a password made up anew each time.
            if (box->isEnabled() && box->objectName() != QLatin1String("NoPasswordBox"))
                box->click();
        }
        QApplication::processEvents();
        outcome.look = Look(*editor.PageControl());
        for (const std::string& row :
             Look(*editor.findChild<QWidget*>(QStringLiteral("UserPanelHead"))))
            outcome.look.push_back(row);
        std::set<QWidget*> seen;
        const QWidget* buttonBar = window.findChild<QWidget*>(QStringLiteral("ButtonBar"));
        bool saveButtonPassed = false;
        bool buttonBarReached = false;
        for (QWidget* w = window.nextInFocusChain(); w != &window && seen.insert(w).second;
             w = w->nextInFocusChain()) {
            // The page's controls come after the editor's Save button and
            // before the Apply row below the sections, shown or not.
            saveButtonPassed = saveButtonPassed || w == editor.SaveButton();
            buttonBarReached = buttonBarReached || (buttonBar && buttonBar->isAncestorOf(w));
            if (!w->isVisible() || !w->isEnabled() || !(w->focusPolicy() & Qt::TabFocus))
                continue;
            outcome.tabOrder.push_back(std::string(w->metaObject()->className()) + " " +
                                       w->objectName().toStdString());
            if (editor.PageControl()->isAncestorOf(w) && (!saveButtonPassed || buttonBarReached))
                outcome.misplaced.push_back(w->objectName().toStdString());
        }
        outcome.commands = Commands(window);
        // Questions the save asks (a weak password, a missing file) get the
        // same answers in both windows.
        for (int i = 0; i < 8; ++i)
            notifier.QueueAnswer(Answer::Yes);
        outcome.saved = editor.SaveUserButtonClick();
        notifier.Clear();
        outcome.files = ConfigFiles();
        return outcome;
    }
};

TEST_F(LateEditorPagesTest, NoPageIsBuiltBeforeAnAccountOfItsKindIsShown) {
    OneDomain();
    auto window = Start();
    window->ShowSection(0);
    UserPanel& editor = *window->Accounts().AccountEditor();
    EXPECT_EQ(editor.findChild<QTabWidget*>(QStringLiteral("UserPageControl")), nullptr);
    EXPECT_EQ(editor.findChild<QWidget*>(QStringLiteral("AliasEdit")), nullptr);
    AccountsSection& accounts = window->Accounts();
    QTreeWidgetItem* domain = accounts.Tree()->topLevelItem(0);
    domain->setExpanded(true);
    accounts.SelectNode(UserPanelBox::CategoryNode(domain, Category::Users)->child(0));
    ASSERT_NE(editor.PageControl(), nullptr);
    EXPECT_EQ(editor.PageControl()->objectName(), QStringLiteral("UserPageControl"));
    EXPECT_EQ(editor.findChildren<QTabWidget*>().size(), 1);
}

TEST_F(LateEditorPagesTest, AnEditorKindBuiltLateActsAsOneBuiltAtStart) {
    OneDomain();
    const std::map<std::string, std::string> original = ConfigFiles();
    const std::vector<Outcome> early = EditEveryKind(true);
    RestoreConfig(original);
    const std::vector<Outcome> late = EditEveryKind(false);
    ASSERT_EQ(early.size(), std::size(kKinds));
    ASSERT_EQ(late.size(), std::size(kKinds));
    for (std::size_t i = 0; i < std::size(kKinds); ++i) {
        SCOPED_TRACE(std::to_string(kKinds[i].first) + (kKinds[i].second ? " list server" : ""));
        EXPECT_FALSE(early[i].look.empty());
        EXPECT_EQ(late[i].look, early[i].look);
        EXPECT_EQ(late[i].tabOrder, early[i].tabOrder);
        EXPECT_EQ(late[i].misplaced, std::vector<std::string>{});
        EXPECT_EQ(late[i].commands, early[i].commands);
        EXPECT_EQ(late[i].saved, early[i].saved);
        // What the saves stored so far is the same, byte for byte.
        EXPECT_EQ(Differences(late[i].files, early[i].files), std::vector<std::string>{});
    }
    EXPECT_TRUE(early[0].saved) << "the User was stored";
    EXPECT_NE(early[0].files, original) << "the User was stored";
}

} // namespace
} // namespace kestrova
