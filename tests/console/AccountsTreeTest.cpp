// The Accounts section on the offscreen platform: the tree over the demo
// installation and over generated ones, paging and the search filters, the
// clipboard, the delete flow with its dialog, and the enabling of the
// Accounts commands.

#include "ConsoleFixture.h"
#include "RemoteTestSupport.h"
#include "console/accounts/AccountsSection.h"
#include "console/accounts/DomainPanel.h"
#include "console/accounts/TAccountDeleteForm.h"
#include "console/accounts/TAccountSearchForm.h"
#include "console/accounts/TEditForm.h"
#include "console/accounts/UserPanel.h"
#include "console/accounts/UserPanelBox.h"
#include "console/services/ConsoleActions.h"
#include "consolecore/ConsolePreferences.h"
#include "store/accounts/AccountFile.h"
#include "store/accounts/AccountOperations.h"
#include "store/domains/DomainOperations.h"
#include "store/install/Installation.h"
#include "store/install/InstallationLock.h"
#include "store/settings/SettingsFile.h"
#include "support/DirectoryLock.h"
#include "support/FileSystem.h"
#include "support/PathForm.h"

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QProcess>
#include <QPushButton>
#include <QScrollBar>
#include <QSpinBox>
#include <QTabWidget>
#include <QTest>
#include <QTimer>
#include <QToolButton>
#include <QTreeWidgetItem>
#include <algorithm>
#include <map>

namespace kestrova {
namespace {

namespace F = SettingsOffset;

class AccountsTreeTest : public test::ConsoleFixture {
protected:
    struct GeneratedDomain {
        std::string name;
        int32_t users = 0;
    };

    // An installation with these domains, each with `users` User accounts
    // "user<i>" (mailbox "<domain>\user<i>\"), written the way the store
    // writes them. `change` may alter a record before it is written.
    void Generate(const std::vector<GeneratedDomain>& domains,
                  const std::function<void(int32_t, TAccountRecord&)>& change = {},
                  const std::function<void(TServerSettings&)>& settings = {}) {
        Installation installation(ProgramDir());
        LoadSettingsBytes(installation, ScrambledSettingsBytes(installation));
        installation.Settings().SetHostName("mail.test");
        if (settings)
            settings(installation.Settings());
        for (const GeneratedDomain& d : domains) {
            ASSERT_TRUE(installation.Domains().AppendDomain(d.name));
            std::vector<TAccountRecord> records(static_cast<std::size_t>(d.users));
            for (int32_t i = 0; i < d.users; ++i) {
                TAccountRecord& r = records[static_cast<std::size_t>(i)];
                r.SetKind(AccountKindCode::User);
                r.SetAlias("user" + std::to_string(i));
                r.SetNameComment("User " + std::to_string(i), "");
                r.User().SetUsername("user" + std::to_string(i));
                r.User().SetMailboxPath(d.name + "\\user" + std::to_string(i) + "\\");
                if (change) {
                    change(i, r);
                }
            }
            const std::string dir = ProgramDir() + "config/" + d.name + "/";
            ASSERT_TRUE(QDir().mkpath(QString::fromStdString(dir)));
            if (!records.empty()) {
                ASSERT_TRUE(ReplaceAccountFile(dir + "users.cfg", records));
            }
        }
        ASSERT_TRUE(SaveSettingsFile(installation));
    }

    void CreateDemo() {
        QProcess admin;
        admin.start(QString::fromUtf8(KESTROVA_ADMIN_EXE),
                    {QStringLiteral("demo"), QStringLiteral("create"),
                     QString::fromStdString(ProgramDir())});
        ASSERT_TRUE(admin.waitForFinished(30000));
        ASSERT_EQ(admin.exitCode(), 0) << admin.readAllStandardError().toStdString();
    }

    std::unique_ptr<TConfigForm> Open() {
        auto window = Start();
        window->ShowSection(0);
        return window;
    }

    // File > Connect... to a kestrova-controld on loopback as the demo
    // installation's administrator.
    static void ConnectAsDemoAdministrator(TConfigForm& window, int port) {
        test::ConnectAsDemoAdministrator(window, port);
    }

    // An alias scattered over the alphabet, every fifth in capitals; all
    // different for i below 10007.
    static std::string ScatteredAlias(int32_t i) {
        std::string alias = std::string(1, static_cast<char>('a' + (i * 7) % 26)) +
                            std::to_string((i * 7919) % 10007);
        if (i % 5 == 0)
            alias[0] = static_cast<char>(alias[0] - 32);
        return alias;
    }
    // By the address the tree shows, "alias@domain", in lower case.
    static std::vector<std::string> SortedByAddress(std::vector<std::string> list,
                                                    const std::string& domain) {
        std::sort(list.begin(), list.end(), [&](const std::string& a, const std::string& b) {
            return QString::fromLatin1(a + "@" + domain).toLower() <
                   QString::fromLatin1(b + "@" + domain).toLower();
        });
        return list;
    }
    static std::vector<std::string> TopLabels(UserPanelBox& tree) {
        std::vector<std::string> labels;
        for (int i = 0; i < tree.topLevelItemCount(); ++i)
            labels.push_back(tree.topLevelItem(i)->text(0).toStdString());
        return labels;
    }
    // The domain node labelled `label`, or `label` and what a search found
    // there ("big.test (5 found)").
    static QTreeWidgetItem* DomainNode(UserPanelBox& tree, const QString& label) {
        for (int i = 0; i < tree.topLevelItemCount(); ++i) {
            const QString text = tree.topLevelItem(i)->text(0);
            if (text == label || text.startsWith(label + QStringLiteral(" (")))
                return tree.topLevelItem(i);
        }
        return nullptr;
    }
    static QTreeWidgetItem* Users(QTreeWidgetItem* domainNode) {
        return UserPanelBox::CategoryNode(domainNode, Category::Users);
    }
    // Loads a domain by unfolding it, as a click on its arrow does.
    static QTreeWidgetItem* Expand(UserPanelBox& tree, const QString& label) {
        QTreeWidgetItem* node = DomainNode(tree, label);
        if (node)
            node->setExpanded(true);
        return node;
    }
    std::vector<std::string> Aliases(const std::string& domain) {
        Installation installation(ProgramDir());
        EXPECT_TRUE(LoadSettingsFile(installation, true));
        std::vector<std::string> aliases;
        AccountListing listing;
        EXPECT_TRUE(OpenAccounts(installation, domain, listing).ok());
        while (listing.Next())
            aliases.push_back(listing.Record().Alias());
        return aliases;
    }
    // Answers the delete dialog when it opens: with "Delete the directory"
    // set as asked, then "&Yes" or "&No".
    struct DeleteAnswer {
        bool yes = true;
        bool deleteDirectory = false;
        bool sawNoFocused = false;
        QString path;
        // The detail line and the default button once the check box is set.
        QString detail;
        bool noDefaultAfterTick = false;
    };
    std::unique_ptr<test::ModalDriver> AnswerDelete(DeleteAnswer& answer) {
        return std::make_unique<test::ModalDriver>([&answer](QWidget* modal) {
            auto* form = qobject_cast<TAccountDeleteForm*>(modal);
            if (!form)
                return false;
            answer.sawNoFocused = form->NoButton()->isDefault();
            answer.path = form->PathLabel()->text();
            form->DeleteDirectoryBox()->setChecked(answer.deleteDirectory);
            answer.detail = form->DetailLabel()->text();
            answer.noDefaultAfterTick = form->NoButton()->isDefault();
            (answer.yes ? form->YesButton() : form->NoButton())->click();
            return true;
        });
    }
};

TEST_F(AccountsTreeTest, DemoInstallationTree) {
    CreateDemo();
    auto window = Open();
    AccountsSection& accounts = window->Accounts();
    UserPanelBox& tree = *accounts.Tree();
    EXPECT_TRUE(notifier.Notices().empty());
    // The primary domain first, with its own image; the first node selected
    // and in the domain editor.
    ASSERT_EQ(TopLabels(tree), (std::vector<std::string>{"kestrova-demo.test", "example.org"}));
    EXPECT_EQ(tree.currentItem(), tree.topLevelItem(0));
    EXPECT_EQ(accounts.VisibleEditor(), accounts.DomainEditor());
    EXPECT_EQ(accounts.DomainEditor()->NameEdit()->text(), QStringLiteral("kestrova-demo.test"));
    // Seven categories, accounts only after the domain was unfolded.
    QTreeWidgetItem* demo = tree.topLevelItem(0);
    ASSERT_EQ(demo->childCount(), CategoryCount);
    const char* const categories[] = {"Users",           "Mailing Lists", "Executables",
                                      "Remote Accounts", "Static Routes", "Notifications",
                                      "Catalogs"};
    for (int c = 0; c < CategoryCount; ++c)
        EXPECT_EQ(demo->child(c)->text(0).toStdString(), categories[c]);
    EXPECT_FALSE(accounts.Domains()[0]->Loaded);
    Expand(tree, QStringLiteral("kestrova-demo.test"));
    ASSERT_TRUE(accounts.Domains()[0]->Loaded);
    // Every account of users.cfg shows once, under the category of its kind,
    // labelled first alias @ domain; the spare comes last and has no node.
    const TDomain& loaded = *accounts.Domains()[0];
    const auto aliases = Aliases("kestrova-demo.test");
    ASSERT_EQ(loaded.Accounts.size(), aliases.size() + 1);
    EXPECT_EQ(loaded.AccountTotal, static_cast<int32_t>(aliases.size()));
    int shown = 0;
    for (std::size_t i = 0; i + 1 < loaded.Accounts.size(); ++i) {
        const TUser& user = *loaded.Accounts[i];
        QTreeWidgetItem* node = tree.NodeOfUser(&user);
        ASSERT_NE(node, nullptr);
        EXPECT_EQ(UserPanelBox::CategoryOf(node), CategoryOfKind(user.Record.Kind()));
        EXPECT_EQ(node->text(0).toStdString(), AccountLabel(user.Record, "kestrova-demo.test"));
        ++shown;
    }
    EXPECT_EQ(tree.NodeOfUser(loaded.Accounts.back().get()), nullptr);
    EXPECT_EQ(shown, static_cast<int>(aliases.size()));
    // Categories are sorted; a category node shows the domain's information.
    QTreeWidgetItem* users = Users(demo);
    for (int i = 1; i < users->childCount(); ++i)
        EXPECT_LE(users->child(i - 1)->text(0).toCaseFolded(),
                  users->child(i)->text(0).toCaseFolded());
    accounts.SelectNode(users);
    EXPECT_EQ(accounts.InfoPage()->Value(QStringLiteral("InfoAccountCount")),
              QString::number(aliases.size()));
    EXPECT_EQ(accounts.InfoPage()->Value(QStringLiteral("InfoDomainName")),
              QStringLiteral("kestrova-demo.test"));
    // An account opens the account editor with its category's editor kind.
    accounts.SelectNode(users->child(0));
    EXPECT_EQ(accounts.VisibleEditor(), accounts.AccountEditor());
    EXPECT_EQ(accounts.AccountEditor()->CurrentEditorKind(), EditorKind::User);
    // "&Display Domain Description" labels the domains with it; the choice
    // is a setting, stored with Apply.
    window->Actions().Get(Command::DisplayDomainDescription)->trigger();
    EXPECT_EQ(tree.topLevelItem(0)->text(0),
              QStringLiteral("(Kestrova demo domain) kestrova-demo.test"));
    EXPECT_TRUE(window->ApplyEnabled());
    window->Actions().Get(Command::SaveConfig)->trigger();
    EXPECT_TRUE(SettingsOnDisk().Bool(F::ShowDomainDescription));
    EXPECT_EQ(accounts.VisibleEditor(), accounts.AccountEditor());
}

// Accounts > "&Groups..." edits groups.dat of the configuration directory in
// the text editor.
TEST_F(AccountsTreeTest, GroupsOpensAndSavesGroupsDat) {
    CreateDemo();
    auto window = Open();
    QAction* groups = window->Actions().Get(Command::Groups);
    ASSERT_TRUE(groups->isEnabled());
    groups->trigger();
    QPointer<TEditForm> editor;
    for (QWidget* widget : QApplication::topLevelWidgets()) {
        if (auto* form = qobject_cast<TEditForm*>(widget); form && form->isVisible())
            editor = form;
    }
    ASSERT_TRUE(editor);
    const std::string file = ConfigFile("groups.dat");
    EXPECT_EQ(ToHostPath(editor->FileName()), file);
    editor->SetText(QStringLiteral("staff=ann@kestrova-demo.test;bob@kestrova-demo.test\n"));
    ASSERT_TRUE(editor->Save());
    EXPECT_EQ(test::ReadAll(file), "staff=ann@kestrova-demo.test;bob@kestrova-demo.test\r\n");
    delete editor.data();
}

TEST_F(AccountsTreeTest, EnablingFollowsTheSelection) {
    CreateDemo();
    auto window = Open();
    AccountsSection& accounts = window->Accounts();
    ConsoleActions& a = window->Actions();
    UserPanelBox& tree = *accounts.Tree();
    QTreeWidgetItem* demo = Expand(tree, QStringLiteral("kestrova-demo.test"));
    struct Case {
        const char* what;
        QTreeWidgetItem* node;
        bool del, copy, makePrimary;
    };
    const Case cases[] = {
        {"domain", demo, true, false, true},
        {"category", Users(demo), false, false, true},
        {"account", Users(demo)->child(0), true, true, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        accounts.SelectNode(c.node);
        EXPECT_EQ(a.Get(Command::Delete)->isEnabled(), c.del);
        EXPECT_EQ(a.Get(Command::Copy)->isEnabled(), c.copy);
        EXPECT_EQ(a.Get(Command::Cut)->isEnabled(), c.copy);
        EXPECT_EQ(a.Get(Command::MakePrimary)->isEnabled(), c.makePrimary);
        EXPECT_TRUE(a.Get(Command::NewUser)->isEnabled());
        EXPECT_FALSE(a.Get(Command::Paste)->isEnabled());
    }
    accounts.SelectNode(nullptr);
    EXPECT_FALSE(a.Get(Command::Delete)->isEnabled());
    EXPECT_FALSE(a.Get(Command::MakePrimary)->isEnabled());
    EXPECT_TRUE(a.Get(Command::NewCatalog)->isEnabled());
}

TEST_F(AccountsTreeTest, PagingAndSearchFilters) {
    // Account 10 answers to "anna", account 20 is called "Bob Builder".
    Generate({{"alpha.test", 1500}, {"beta.test", 3}, {"gamma.test", 0}},
             [](int32_t i, TAccountRecord& r) {
                 if (i == 10)
                     r.SetAlias("anna;user10");
                 if (i == 20)
                     r.SetNameComment("Bob Builder", "");
             });
    auto window = Open();
    AccountsSection& accounts = window->Accounts();
    UserPanelBox& tree = *accounts.Tree();
    struct Case {
        const char* what;
        AccountSearch search;
        std::vector<std::string> domains;
        int shown;         // accounts of alpha.test in the tree
        int firstPosition; // position of its first listed account
        std::string caption;
    };
    const std::string plain = "Accounts";
    const std::string searching = "Accounts [Search]";
    const Case cases[] = {
        // Without a start position the pages run A–Z: "anna" (account 10)
        // comes first.
        {"first page",
         {"", "", 1000, 0},
         {"alpha.test", "beta.test", "gamma.test"},
         1000,
         10,
         plain},
        {"last page",
         {"", "", 1000, 1400},
         {"alpha.test", "beta.test", "gamma.test"},
         100,
         1400,
         plain},
        {"small page",
         {"", "", 25, 100},
         {"alpha.test", "beta.test", "gamma.test"},
         25,
         100,
         plain},
        {"start beyond the end",
         {"", "", 1000, 5000},
         {"alpha.test", "beta.test", "gamma.test"},
         0,
         -1,
         plain},
        {"two user filters",
         {"ANNA;builder", "", 1000, 0},
         {"alpha.test (2 found)", "beta.test (none found)", "gamma.test (none found)"},
         2,
         10,
         searching},
        {"two domain filters",
         {"", " alp;GAM ", 1000, 0},
         {"alpha.test", "gamma.test"},
         1000,
         10,
         searching},
        {"cleared", {"", "", 1000, 0}, {"alpha.test", "beta.test", "gamma.test"}, 1000, 10, plain},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        accounts.ApplySearch(c.search);
        EXPECT_EQ(TopLabels(tree), c.domains);
        EXPECT_EQ(accounts.Caption().toStdString(), c.caption);
        EXPECT_EQ(window->TitleText().toStdString(), c.caption);
        QTreeWidgetItem* alpha = Expand(tree, QStringLiteral("alpha.test"));
        ASSERT_NE(alpha, nullptr);
        const TDomain& domain = *UserPanelBox::DomainOf(alpha);
        EXPECT_EQ(Users(alpha)->childCount(), c.shown);
        ASSERT_EQ(static_cast<int>(domain.Accounts.size()), c.shown + 1);
        EXPECT_EQ(domain.AccountTotal, 1500);
        if (c.shown > 0) {
            EXPECT_EQ(domain.Accounts[0]->Position, c.firstPosition);
        }
        for (std::size_t i = 0; i < domain.Accounts.size(); ++i)
            EXPECT_EQ(domain.Accounts[i]->ListIndex, static_cast<int32_t>(i));
    }
    // The information page counts every account, not the page.
    accounts.SelectNode(Users(DomainNode(tree, QStringLiteral("alpha.test"))));
    EXPECT_EQ(accounts.InfoPage()->Value(QStringLiteral("InfoAccountCount")),
              QStringLiteral("1500"));
    // A reload ends the search.
    accounts.ApplySearch({"anna", "", 1000, 0});
    window->RefreshItemClick();
    EXPECT_EQ(accounts.Caption().toStdString(), plain);
    EXPECT_EQ(TopLabels(tree).size(), 3u);
}

TEST_F(AccountsTreeTest, FindDialogSearchesAndRemembers) {
    Generate({{"alpha.test", 30}, {"beta.test", 3}});
    auto window = Open();
    AccountsSection& accounts = window->Accounts();
    UserPanelBox& tree = *accounts.Tree();
    test::ModalDriver driver([](QWidget* modal) {
        auto* form = qobject_cast<TAccountSearchForm*>(modal);
        if (!form)
            return false;
        // The dialog starts from the defaults of an unused memory.
        EXPECT_EQ(form->ShowUsersEdit()->value(), 1000);
        EXPECT_EQ(form->PositionUsersEdit()->value(), 0);
        form->FindUserEdit()->setText(QStringLiteral("user2"));
        form->FindDomainEdit()->setText(QStringLiteral("ALPHA"));
        form->ShowUsersEdit()->setValue(5);
        form->findChild<QPushButton*>(QStringLiteral("FindButton"))->click();
        return true;
    });
    window->Actions().Get(Command::Find)->trigger();
    ASSERT_TRUE(driver.Done());
    EXPECT_EQ(window->TitleText(), QStringLiteral("Accounts [Search]"));
    EXPECT_EQ(TopLabels(tree), (std::vector<std::string>{"alpha.test (5+ found)"}));
    // user2 and user20 to user29: the first five, the first one selected.
    QTreeWidgetItem* users = Users(tree.topLevelItem(0));
    ASSERT_EQ(users->childCount(), 5);
    EXPECT_EQ(tree.currentItem(), users->child(0));
    EXPECT_EQ(accounts.VisibleEditor(), accounts.AccountEditor());
    const TConsolePreferences& p = window->Preferences();
    EXPECT_EQ(p.SearchAccountText(), "user2");
    EXPECT_EQ(p.SearchDomainText(), "ALPHA");
    EXPECT_EQ(p.SearchShowCount(), 5);
    // "New Domain" ends the search.
    window->Actions().Get(Command::NewDomain)->trigger();
    EXPECT_EQ(window->TitleText(), QStringLiteral("Accounts"));
    EXPECT_EQ(TopLabels(tree), (std::vector<std::string>{"alpha.test", "beta.test"}));
}

// A domain bigger than a page says which accounts it lists, on its Users node
// and above the editor, and turns its pages by menu, button and key; a
// search's start position stays with the domain searched.
TEST_F(AccountsTreeTest, PagesSayWhatTheyListAndTurn) {
    TConsolePreferences seeded;
    seeded.SetSearchShowCount(5); // the page size the Find dialog remembered
    ASSERT_TRUE(Registry().WriteBinary(QStringLiteral("Settings"), seeded.Stored()));
    Generate({{"big.test", 12}, {"small.test", 3}});
    auto window = Open();
    window->resize(1600, 1000);
    window->show();
    window->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(window.get()));
    AccountsSection& accounts = window->Accounts();
    UserPanelBox& tree = *accounts.Tree();
    QAction* next = window->Actions().Get(Command::NextPage);
    QAction* previous = window->Actions().Get(Command::PreviousPage);
    const QString dash = QString(QChar(0x2013));
    QTreeWidgetItem* big = Expand(tree, QStringLiteral("big.test"));
    QTreeWidgetItem* small = Expand(tree, QStringLiteral("small.test"));
    // A domain that fits on a page is labelled as before and shows no bar.
    EXPECT_EQ(Users(small)->text(0), QStringLiteral("Users"));
    accounts.SelectNode(Users(small));
    EXPECT_FALSE(accounts.PageBar()->isVisibleTo(window.get()));
    EXPECT_FALSE(next->isEnabled());

    struct Step {
        const char* what;
        std::function<void()> turn;
        QString range;
        int firstPosition;
        bool hasPrevious, hasNext;
    };
    const auto key = [&](Qt::Key k) {
        return [&, k] {
            QTest::keyClick(&tree, k, Qt::AltModifier);
        };
    };
    // The pages run A–Z by address: user0, user10, user11, user1, user2 |
    // user3 ... user7 | user8, user9.
    const QString page1 = QStringLiteral(", user0 ") + dash + QStringLiteral(" user2");
    const QString page2 = QStringLiteral(", user3 ") + dash + QStringLiteral(" user7");
    const QString page3 = QStringLiteral(", user8 ") + dash + QStringLiteral(" user9");
    const Step steps[] = {
        {"first page", [&] { accounts.SelectNode(Users(big)); },
         QStringLiteral("1") + dash + QStringLiteral("5 of 12") + page1, 0, false, true},
        {"menu: next", [&] { next->trigger(); },
         QStringLiteral("6") + dash + QStringLiteral("10 of 12") + page2, 3, true, true},
        {"key: next", key(Qt::Key_PageDown),
         QStringLiteral("11") + dash + QStringLiteral("12 of 12") + page3, 8, true, false},
        {"next on the last page", [&] { next->trigger(); },
         QStringLiteral("11") + dash + QStringLiteral("12 of 12") + page3, 8, true, false},
        {"key: previous", key(Qt::Key_PageUp),
         QStringLiteral("6") + dash + QStringLiteral("10 of 12") + page2, 3, true, true},
        {"button: previous",
         [&] {
             accounts.PageBar()
                 ->findChild<QToolButton*>(QStringLiteral("PreviousPageButton"))
                 ->click();
         },
         QStringLiteral("1") + dash + QStringLiteral("5 of 12") + page1, 0, false, true},
    };
    for (const Step& step : steps) {
        SCOPED_TRACE(step.what);
        step.turn();
        const TDomain& domain = *UserPanelBox::DomainOf(big);
        ASSERT_GT(Users(big)->childCount(), 0);
        EXPECT_EQ(UserPanelBox::UserOf(Users(big)->child(0))->Position, step.firstPosition);
        EXPECT_EQ(Users(big)->text(0),
                  QStringLiteral("Users (") + step.range + QStringLiteral(")"));
        EXPECT_TRUE(accounts.PageBar()->isVisibleTo(window.get()));
        EXPECT_EQ(accounts.PageLabel()->text(), QStringLiteral("big.test: accounts ") + step.range);
        EXPECT_EQ(previous->isEnabled(), step.hasPrevious);
        EXPECT_EQ(next->isEnabled(), step.hasNext);
        EXPECT_EQ(domain.AccountTotal, 12);
        // The information page still counts every account.
        EXPECT_EQ(accounts.InfoPage()->Value(QStringLiteral("InfoAccountCount")),
                  QStringLiteral("12"));
    }
    // The small domain kept its own first page all along.
    EXPECT_EQ(Users(small)->childCount(), 3);

    // Find from position 10 in the big domain: the small one is not shown
    // empty, and the remembered start does not follow into it.
    accounts.SelectNode(big);
    accounts.ApplySearch({"", "", 5, 10});
    big = Expand(tree, QStringLiteral("big.test"));
    small = Expand(tree, QStringLiteral("small.test"));
    EXPECT_EQ(Users(big)->childCount(), 2);
    EXPECT_EQ(Users(big)->text(0),
              QStringLiteral("Users (11") + dash + QStringLiteral("12 of 12)"));
    EXPECT_EQ(Users(small)->childCount(), 3);
    EXPECT_EQ(Users(small)->text(0), QStringLiteral("Users"));
    // The same search made from the small domain applies to it alone.
    accounts.SelectNode(small);
    accounts.ApplySearch({"", "", 5, 10});
    big = Expand(tree, QStringLiteral("big.test"));
    small = Expand(tree, QStringLiteral("small.test"));
    EXPECT_EQ(Users(big)->childCount(), 5);
    EXPECT_EQ(Users(small)->childCount(), 0);
    EXPECT_EQ(Users(small)->text(0), QStringLiteral("Users (none from 11 of 3)"));
    accounts.SelectNode(Users(small));
    EXPECT_TRUE(previous->isEnabled());
    previous->trigger();
    EXPECT_EQ(Users(small)->childCount(), 3);
    EXPECT_EQ(Users(small)->text(0), QStringLiteral("Users"));
}

// A local domain pages through its aliases A–Z across the whole file: the
// pages put together are its aliases sorted (sorted here by their own rule),
// the page says the aliases it runs from and to, and an account another
// process renames between two page turns is where its new alias belongs.
TEST_F(AccountsTreeTest, PagesRunAToZAcrossTheDomain) {
    constexpr int32_t kUsers = 2300;
    std::vector<std::string> aliases;
    for (int32_t i = 0; i < kUsers; ++i)
        aliases.push_back(ScatteredAlias(i));
    Generate({{"big.test", kUsers}},
             [&](int32_t i, TAccountRecord& r) { r.SetAlias(ScatteredAlias(i)); });
    const auto sorted = [](std::vector<std::string> list) {
        return SortedByAddress(std::move(list), "big.test");
    };
    auto window = Open();
    AccountsSection& accounts = window->Accounts();
    UserPanelBox& tree = *accounts.Tree();
    QTreeWidgetItem* big = Expand(tree, QStringLiteral("big.test"));
    ASSERT_NE(big, nullptr);
    accounts.SelectNode(Users(big));
    const QString dash = QString(QChar(0x2013));
    const auto shown = [&] {
        std::vector<std::string> page;
        for (int i = 0; i < Users(big)->childCount(); ++i)
            page.push_back(UserPanelBox::UserOf(Users(big)->child(i))->Record.Alias());
        return page;
    };
    const auto expectPage = [&](const std::vector<std::string>& order, int first, int count) {
        const std::vector<std::string> want(order.begin() + first, order.begin() + first + count);
        EXPECT_EQ(shown(), want);
        const QString range = QString::number(first + 1) + dash + QString::number(first + count) +
                              QStringLiteral(" of 2300, ") + QString::fromLatin1(want.front()) +
                              QStringLiteral(" ") + dash + QStringLiteral(" ") +
                              QString::fromLatin1(want.back());
        EXPECT_EQ(Users(big)->text(0), QStringLiteral("Users (") + range + QStringLiteral(")"));
        EXPECT_EQ(accounts.PageLabel()->text(), QStringLiteral("big.test: accounts ") + range);
    };
    const std::vector<std::string> order = sorted(aliases);
    {
        SCOPED_TRACE("first page");
        expectPage(order, 0, 1000);
    }
    window->Actions().Get(Command::NextPage)->trigger();
    {
        SCOPED_TRACE("second page");
        expectPage(order, 1000, 1000);
    }
    // Another process renames the first account A–Z to the last.
    const std::string renamed = order.front();
    QProcess admin;
    admin.start(QString::fromUtf8(KESTROVA_ADMIN_EXE),
                {QStringLiteral("--install"), QString::fromStdString(ProgramDir()),
                 QStringLiteral("account"), QStringLiteral("set"),
                 QString::fromStdString(renamed + "@big.test"), QStringLiteral("Alias=zzzz"),
                 QStringLiteral("--no-password")});
    ASSERT_TRUE(admin.waitForFinished(30000));
    ASSERT_EQ(admin.exitCode(), 0) << admin.readAllStandardError().toStdString();
    std::replace(aliases.begin(), aliases.end(), renamed, std::string("zzzz"));
    window->Actions().Get(Command::NextPage)->trigger();
    {
        SCOPED_TRACE("third page, after the rename");
        const std::vector<std::string> now = sorted(aliases);
        EXPECT_EQ(now.back(), "zzzz");
        expectPage(now, 2000, 300);
    }
}

// A domain of 2500 accounts at the full window size: the first thousand, and
// the node and the bar above the editor say so. A picture for review when
// KESTROVA_SCREENSHOT_DIR names a folder.
TEST_F(AccountsTreeTest, APagedDomainAtFullSizeShowsItsRange) {
    std::vector<QString> addresses;
    Generate({{"example.test", 2500}, {"small.test", 4}}, [&](int32_t i, TAccountRecord& r) {
        static const char* const first[] = {"anna",  "boris", "clara", "david", "eva",
                                            "filip", "greta", "hana",  "ivan",  "jana"};
        static const char* const last[] = {"novak", "svoboda", "dvorak", "cerny", "prochazka"};
        const std::string alias =
            std::string(first[i % 10]) + "." + last[(i / 10) % 5] + std::to_string(i / 50);
        if (addresses.size() < 2500)
            addresses.push_back(QString::fromStdString(alias + "@example.test"));
        r.SetAlias(alias);
        r.SetNameComment(alias, "");
        r.User().SetUsername(alias);
        r.User().SetMailboxPath("example.test\\" + alias + "\\");
    });
    auto window = Open();
    // Its own size, whatever the screen's (as the screenshot mode does).
    window->setAttribute(Qt::WA_DontShowOnScreen);
    window->setWindowState(Qt::WindowNoState);
    window->resize(1600, 1000);
    window->show();
    window->Accounts().SetTreeWidth(340);
    AccountsSection& accounts = window->Accounts();
    UserPanelBox& tree = *accounts.Tree();
    QTreeWidgetItem* domain = Expand(tree, QStringLiteral("example.test"));
    ASSERT_NE(domain, nullptr);
    Users(domain)->setExpanded(true);
    accounts.SelectNode(Users(domain)->child(0));
    // The first thousand addresses A–Z, from the first to the thousandth.
    std::sort(addresses.begin(), addresses.end());
    const auto local = [](const QString& address) { return address.left(address.indexOf(QLatin1Char('@'))); };
    const QString range = QStringLiteral("1") + QChar(0x2013) + QStringLiteral("1000 of 2500, ") +
                          local(addresses[0]) + QStringLiteral(" ") + QChar(0x2013) +
                          QStringLiteral(" ") + local(addresses[999]);
    EXPECT_EQ(Users(domain)->childCount(), 1000);
    EXPECT_EQ(Users(domain)->text(0), QStringLiteral("Users (") + range + QStringLiteral(")"));
    EXPECT_TRUE(accounts.PageBar()->isVisible());
    EXPECT_EQ(accounts.PageLabel()->text(), QStringLiteral("example.test: accounts ") + range);
    QCoreApplication::processEvents();
    const QPixmap shot = window->grab();
    ASSERT_FALSE(shot.isNull());
    if (const QString dir = qEnvironmentVariable("KESTROVA_SCREENSHOT_DIR"); !dir.isEmpty()) {
        ASSERT_TRUE(QDir().mkpath(dir));
        EXPECT_TRUE(shot.save(QDir(dir).filePath(QStringLiteral("0-accounts-1600x1000.png"))));
    }
}

// The filter box searches through the store's listing, not the page that is
// loaded: an account far beyond the first page is found; typing waits for the
// keys to stop, and Esc shows everything again.
TEST_F(AccountsTreeTest, TheFilterBoxFindsAccountsBeyondThePage) {
    TConsolePreferences seeded;
    seeded.SetSearchShowCount(5);
    ASSERT_TRUE(Registry().WriteBinary(QStringLiteral("Settings"), seeded.Stored()));
    Generate({{"big.test", 40}, {"small.test", 3}}, [](int32_t i, TAccountRecord& r) {
        if (i == 37)
            r.SetNameComment("Zoe Far", "");
    });
    auto window = Open();
    window->show();
    AccountsSection& accounts = window->Accounts();
    UserPanelBox& tree = *accounts.Tree();
    QTreeWidgetItem* big = Expand(tree, QStringLiteral("big.test"));
    ASSERT_EQ(Users(big)->childCount(), 5);
    accounts.SelectNode(big);
    QLineEdit* filter = accounts.TreeFilterEdit();
    filter->setFocus();
    QTest::keyClicks(filter, QStringLiteral("zoe f"));
    // Nothing searched while the keys come.
    EXPECT_TRUE(accounts.TreeFilterTimer()->isActive());
    EXPECT_FALSE(accounts.Search().Active());
    EXPECT_TRUE(QTest::qWaitFor([&] { return accounts.Search().Active(); }, 5000));
    EXPECT_EQ(accounts.Search().userFilter, "zoe f");
    EXPECT_EQ(window->TitleText(), QStringLiteral("Accounts [Search]"));
    big = DomainNode(tree, QStringLiteral("big.test"));
    ASSERT_NE(big, nullptr);
    ASSERT_EQ(Users(big)->childCount(), 1);
    EXPECT_EQ(UserPanelBox::UserOf(Users(big)->child(0))->Position, 37);
    EXPECT_EQ(tree.currentItem(), Users(big)->child(0));
    EXPECT_EQ(accounts.VisibleEditor(), accounts.AccountEditor());
    // A filter that matches more than a page pages through the matches.
    filter->setText(QStringLiteral("user1"));
    accounts.ApplyTreeFilter(filter->text()); // as the timer does
    big = Expand(tree, QStringLiteral("big.test"));
    ASSERT_EQ(Users(big)->childCount(), 5); // user1, user10 to user13
    accounts.SelectNode(Users(big));
    window->Actions().Get(Command::NextPage)->trigger();
    std::vector<int32_t> positions;
    for (int i = 0; i < Users(big)->childCount(); ++i)
        positions.push_back(UserPanelBox::UserOf(Users(big)->child(i))->Position);
    std::sort(positions.begin(), positions.end());
    EXPECT_EQ(positions, (std::vector<int32_t>{14, 15, 16, 17, 18})); // user14 to user18
    // Esc in the box ends the search.
    filter->setFocus();
    QTest::keyClick(filter, Qt::Key_Escape);
    EXPECT_FALSE(accounts.Search().Active());
    EXPECT_TRUE(filter->text().isEmpty());
    EXPECT_EQ(window->TitleText(), QStringLiteral("Accounts"));
    big = Expand(tree, QStringLiteral("big.test"));
    EXPECT_EQ(Users(big)->childCount(), 5);
    EXPECT_EQ(UserPanelBox::UserOf(Users(big)->child(0))->Position, 0);
    // The Find dialog's filter shows in the box.
    accounts.ApplySearch({"user3", "", 5, 0});
    EXPECT_EQ(filter->text(), QStringLiteral("user3"));
}

// The filter searches every domain: each says what it found, those with hits
// unfold, and the first hit is selected even when the selected domain has
// none. Esc, a reload and Find's start position leave the tree as the
// administrator had it; shut-out and expired accounts are marked.
TEST_F(AccountsTreeTest, TheSearchFindsInEveryDomainAndTheTreeKeepsItsState) {
    TConsolePreferences seeded;
    seeded.SetSearchPosition(20);
    ASSERT_TRUE(Registry().WriteBinary(QStringLiteral("Settings"), seeded.Stored()));
    const double expired = *DateFromCalendar(2001, 2, 3);
    const double future = *DateFromCalendar(2999, 1, 1);
    Generate({{"alpha.test", 9}, {"big.test", 40}, {"c.test", 3}}, [&](int32_t i, TAccountRecord& r) {
        const std::string path = r.User().MailboxPath();
        if (path.starts_with("big.test") && i >= 31 && i <= 35)
            r.SetAlias("karin.lund" + std::to_string(i));
        if (path.starts_with("c.test") && i == 2)
            r.SetAlias("karin.c");
        if (path.starts_with("alpha.test")) {
            if (i == 1)
                r.User().SetState(1);
            if (i == 2 || i == 3) {
                r.User().SetExpiresEnabled(true);
                r.User().SetExpiresOn(i == 2 ? expired : future);
            }
            if (i == 4)
                r.User().SetState(3);
        }
    });
    auto window = Open();
    window->resize(900, 420);
    window->show();
    window->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(window.get()));
    AccountsSection& accounts = window->Accounts();
    UserPanelBox& tree = *accounts.Tree();
    ASSERT_EQ(tree.currentItem(), DomainNode(tree, QStringLiteral("alpha.test")));

    accounts.ApplyTreeFilter(QStringLiteral("karin"));
    EXPECT_EQ(TopLabels(tree), (std::vector<std::string>{"alpha.test (none found)",
                                                         "big.test (5 found)", "c.test (1 found)"}));
    QTreeWidgetItem* alpha = DomainNode(tree, QStringLiteral("alpha.test"));
    QTreeWidgetItem* big = DomainNode(tree, QStringLiteral("big.test"));
    QTreeWidgetItem* c = DomainNode(tree, QStringLiteral("c.test"));
    EXPECT_FALSE(alpha->isExpanded());
    ASSERT_TRUE(big->isExpanded());
    ASSERT_TRUE(c->isExpanded());
    EXPECT_TRUE(Users(big)->isExpanded());
    ASSERT_EQ(Users(big)->childCount(), 5);
    ASSERT_EQ(Users(c)->childCount(), 1);
    EXPECT_EQ(Users(c)->child(0)->text(0), QStringLiteral("karin.c@c.test"));
    // alpha.test was selected and found nothing: the first hit is selected.
    ASSERT_NE(tree.currentItem(), nullptr);
    EXPECT_EQ(tree.currentItem()->text(0), QStringLiteral("karin.lund31@big.test"));
    EXPECT_EQ(accounts.VisibleEditor(), accounts.AccountEditor());
    if (const QString dir = qEnvironmentVariable("KESTROVA_SCREENSHOT_DIR"); !dir.isEmpty()) {
        ASSERT_TRUE(QDir().mkpath(dir));
        window->resize(1280, 800);
        QCoreApplication::processEvents();
        EXPECT_TRUE(window->grab().save(QDir(dir).filePath(QStringLiteral("0-accounts-search.png"))));
        window->resize(900, 420);
        QCoreApplication::processEvents();
    }

    // Esc ends the search; what was unfolded and selected stays so.
    QLineEdit* filter = accounts.TreeFilterEdit();
    filter->setFocus();
    QTest::keyClick(filter, Qt::Key_Escape);
    EXPECT_FALSE(accounts.Search().Active());
    EXPECT_EQ(TopLabels(tree), (std::vector<std::string>{"alpha.test", "big.test", "c.test"}));
    big = DomainNode(tree, QStringLiteral("big.test"));
    c = DomainNode(tree, QStringLiteral("c.test"));
    EXPECT_TRUE(big->isExpanded());
    EXPECT_TRUE(c->isExpanded());
    EXPECT_EQ(Users(big)->childCount(), 40);
    ASSERT_NE(tree.currentItem(), nullptr);
    EXPECT_EQ(tree.currentItem()->text(0), QStringLiteral("karin.lund31@big.test"));

    // Shut-out and expired accounts read greyed and say why.
    alpha = Expand(tree, QStringLiteral("alpha.test"));
    const auto node = [&](const QString& label) -> QTreeWidgetItem* {
        for (int i = 0; i < Users(alpha)->childCount(); ++i) {
            if (Users(alpha)->child(i)->text(0) == label)
                return Users(alpha)->child(i);
        }
        return nullptr;
    };
    const struct {
        const char* label;
        const char* mark;
    } marks[] = {{"user0@alpha.test", ""},
                 {"user1@alpha.test", "Disabled (Login)"},
                 {"user2@alpha.test", "Expired on 2001-02-03"},
                 {"user3@alpha.test", ""},
                 {"user4@alpha.test", "Disabled (Tarpitting)"}};
    ASSERT_NE(node(QStringLiteral("user0@alpha.test")), nullptr);
    const QColor normal = node(QStringLiteral("user0@alpha.test"))->foreground(0).color();
    for (const auto& m : marks) {
        SCOPED_TRACE(m.label);
        QTreeWidgetItem* n = node(QString::fromLatin1(m.label));
        ASSERT_NE(n, nullptr);
        const QString mark = QString::fromLatin1(m.mark);
        EXPECT_EQ(n->data(0, UserPanelBox::StateMarkRole).toString(), mark);
        EXPECT_EQ(n->toolTip(0).contains(mark) && !mark.isEmpty(), !mark.isEmpty());
        EXPECT_EQ(n->foreground(0).color() != normal, !mark.isEmpty());
    }

    // A reload (F5, as Apply and History's Revert do) keeps the unfolded
    // nodes, the selection and the scroll position.
    Users(big)->setExpanded(true);
    ASSERT_NE(node(QStringLiteral("user7@alpha.test")), nullptr);
    accounts.SelectNode(node(QStringLiteral("user7@alpha.test")));
    QCoreApplication::processEvents();
    QScrollBar* bar = tree.verticalScrollBar();
    ASSERT_GT(bar->maximum(), 10);
    bar->setValue(bar->maximum() / 2);
    const int scroll = bar->value();
    window->Actions().Get(Command::ReloadConfig)->trigger();
    alpha = DomainNode(tree, QStringLiteral("alpha.test"));
    big = DomainNode(tree, QStringLiteral("big.test"));
    c = DomainNode(tree, QStringLiteral("c.test"));
    EXPECT_TRUE(alpha->isExpanded());
    EXPECT_TRUE(big->isExpanded());
    EXPECT_TRUE(c->isExpanded());
    EXPECT_TRUE(Users(big)->isExpanded());
    ASSERT_NE(tree.currentItem(), nullptr);
    EXPECT_EQ(tree.currentItem()->text(0), QStringLiteral("user7@alpha.test"));
    EXPECT_EQ(accounts.VisibleEditor(), accounts.AccountEditor());
    EXPECT_EQ(bar->value(), scroll);

    // Find's start position holds for its search; the cleared box lists
    // from the first account again and Find no longer offers the position.
    accounts.SelectNode(big);
    test::ModalDriver driver([](QWidget* modal) {
        auto* form = qobject_cast<TAccountSearchForm*>(modal);
        if (!form)
            return false;
        form->PositionUsersEdit()->setValue(20);
        form->FindUserEdit()->setText(QStringLiteral("user"));
        form->findChild<QPushButton*>(QStringLiteral("FindButton"))->click();
        return true;
    });
    window->Actions().Get(Command::Find)->trigger();
    ASSERT_TRUE(driver.Done());
    big = DomainNode(tree, QStringLiteral("big.test"));
    EXPECT_EQ(UserPanelBox::DomainOf(big)->Page.start, 20);
    // (the window is active again once the dialog has gone)
    window->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(window.get()));
    filter->setFocus();
    QTest::keyClick(filter, Qt::Key_Escape);
    big = DomainNode(tree, QStringLiteral("big.test"));
    big->setExpanded(true);
    EXPECT_EQ(UserPanelBox::DomainOf(big)->Page.start, 0);
    EXPECT_EQ(window->Preferences().SearchPosition(), 0);
    EXPECT_TRUE(notifier.Notices().empty());
}

// A User whose mailbox holds more than its limit is marked once its size is
// known: the mailboxes of the listed page are measured off the window
// thread, and measured again only when a folder of theirs changed.
TEST_F(AccountsTreeTest, AnAccountOverItsQuotaIsMarkedWhenItsMailboxIsMeasured) {
    Generate({{"q.test", 4}}, [](int32_t i, TAccountRecord& r) {
        // user0 and user1 may hold 1 kB, user2 as much as it likes; user3
        // holds 1 kB at most and is disabled as well.
        r.User().SetLimitMailbox(i != 2);
        r.User().SetMailboxLimit(1);
        if (i == 3)
            r.User().SetState(1);
    });
    const auto put = [this](const std::string& file, std::size_t bytes) {
        const std::string path = ProgramDir() + "mail/q.test/" + file;
        ASSERT_TRUE(QDir().mkpath(QFileInfo(QString::fromStdString(path)).path()));
        QFile out(QString::fromStdString(path));
        ASSERT_TRUE(out.open(QIODevice::WriteOnly));
        ASSERT_EQ(out.write(QByteArray(static_cast<qsizetype>(bytes), 'm')),
                  static_cast<qint64>(bytes));
    };
    put("user0/1.tmp", 1500);
    put("user0/inbox/2-000000000000000000000000.imap", 700);
    put("user1/1.tmp", 500);
    put("user2/1.tmp", 5000);
    put("user3/1.tmp", 3000);
    auto window = Open();
    UserPanelBox& tree = *window->Accounts().Tree();
    QTreeWidgetItem* q = Expand(tree, QStringLiteral("q.test"));
    ASSERT_NE(q, nullptr);
    const auto mark = [&](int user) {
        QTreeWidgetItem* users = Users(DomainNode(tree, QStringLiteral("q.test")));
        for (int i = 0; i < users->childCount(); ++i) {
            if (users->child(i)->text(0) == QStringLiteral("user%1@q.test").arg(user))
                return users->child(i)->data(0, UserPanelBox::StateMarkRole).toString();
        }
        return QStringLiteral("(no node)");
    };
    // Waits at most 5 s for the measurement to reach the tree.
    const auto waitFor = [&](int user, const QString& wanted) {
        for (int i = 0; i < 250 && mark(user) != wanted; ++i)
            QTest::qWait(20);
        return mark(user);
    };
    EXPECT_EQ(waitFor(0, QStringLiteral("Over quota: 2.1 kB of 1.0 kB")),
              QStringLiteral("Over quota: 2.1 kB of 1.0 kB"));
    EXPECT_EQ(waitFor(3, QStringLiteral("Disabled (Login), Over quota: 2.9 kB of 1.0 kB")),
              QStringLiteral("Disabled (Login), Over quota: 2.9 kB of 1.0 kB"));
    EXPECT_EQ(mark(1), QString());
    EXPECT_EQ(mark(2), QString()) << "no limit, no mark";
    QTreeWidgetItem* user0 = Users(q)->child(0);
    EXPECT_TRUE(user0->toolTip(0).endsWith(QStringLiteral("\nOver quota: 2.1 kB of 1.0 kB")));

    // Mail delivered to user1 shows after the next listing (F5).
    put("user1/2.tmp", 1000);
    window->Actions().Get(Command::ReloadConfig)->trigger();
    EXPECT_EQ(waitFor(1, QStringLiteral("Over quota: 1.5 kB of 1.0 kB")),
              QStringLiteral("Over quota: 1.5 kB of 1.0 kB"));
    // user0's mail was deleted: its mark goes.
    ASSERT_TRUE(QFile::remove(QString::fromStdString(ProgramDir() + "mail/q.test/user0/1.tmp")));
    window->Actions().Get(Command::ReloadConfig)->trigger();
    EXPECT_EQ(waitFor(0, QString()), QString());
}

TEST_F(AccountsTreeTest, CutDeclinedThenPasteIntoAnotherDomain) {
    Generate({{"one.test", 3}, {"two.test", 1}});
    auto window = Open();
    AccountsSection& accounts = window->Accounts();
    UserPanelBox& tree = *accounts.Tree();
    QTreeWidgetItem* one = Expand(tree, QStringLiteral("one.test"));
    QTreeWidgetItem* user1 = Users(one)->child(1);
    const TAccountRecord record = UserPanelBox::UserOf(user1)->Record;
    accounts.SelectNode(user1);
    DeleteAnswer answer;
    answer.yes = false;
    {
        auto driver = AnswerDelete(answer);
        window->Actions().Get(Command::Cut)->trigger();
        EXPECT_TRUE(driver->Done());
    }
    // Declined: nothing deleted, but Paste is possible.
    EXPECT_EQ(Aliases("one.test").size(), 3u);
    EXPECT_EQ(Users(one)->childCount(), 3);
    EXPECT_TRUE(window->Actions().Get(Command::Paste)->isEnabled());

    QTreeWidgetItem* two = DomainNode(tree, QStringLiteral("two.test"));
    accounts.SelectNode(two);
    window->Actions().Get(Command::Paste)->trigger();
    UserPanel& editor = *accounts.AccountEditor();
    EXPECT_EQ(accounts.VisibleEditor(), &editor);
    EXPECT_TRUE(editor.NewAccount());
    EXPECT_EQ(editor.CurrentEditorKind(), EditorKind::User);
    // The editor starts from the copied record, in the spare of two.test.
    const TDomain& target = *UserPanelBox::DomainOf(two);
    EXPECT_TRUE(target.Loaded);
    EXPECT_EQ(target.Accounts.back()->Record.Alias(), record.Alias());
    EXPECT_TRUE(editor.Dirty());
    EXPECT_TRUE(window->Session().PendingEdits());
    // Saving stores it in two.test and gives it its node (a user is saved
    // with a password; the fixture's has none).
    editor.findChild<QLineEdit*>(QStringLiteral("PassEdit"))->setText(QStringLiteral("pasted"));
    editor.findChild<QLineEdit*>(QStringLiteral("ConfirmEdit"))->setText(QStringLiteral("pasted"));
    ASSERT_TRUE(editor.SaveUserButtonClick())
        << (notifier.Notices().empty() ? std::string() : notifier.Notices().back().text);
    EXPECT_EQ(Aliases("two.test"), (std::vector<std::string>{"user0", record.Alias()}));
    EXPECT_EQ(Aliases("one.test").size(), 3u);
    EXPECT_FALSE(window->Session().PendingEdits());
    ASSERT_EQ(Users(two)->childCount(), 2);
    EXPECT_EQ(tree.currentItem()->text(0).toStdString(), record.Alias() + "@two.test");
    // Counted once.
    EXPECT_EQ(target.AccountTotal, 2);
}

TEST_F(AccountsTreeTest, DeleteFlowAndTheMailboxDirectory) {
    // user1's mailbox is a bare folder name: "Delete the directory" never
    // reaches it. user2's lies below the domain's mail directory.
    Generate(
        {{"one.test", 4}},
        [](int32_t i, TAccountRecord& r) {
            if (i == 1) {
                r.User().SetMailboxPath("user1");
            }
        },
        [](TServerSettings& s) { s.SetBool(F::SafeConfirm, true); });
    const std::string mail = ProgramDir() + "mail/";
    ASSERT_TRUE(QDir().mkpath(QString::fromStdString(mail + "user1")));
    ASSERT_TRUE(QDir().mkpath(QString::fromStdString(mail + "one.test/user2")));
    auto window = Open();
    AccountsSection& accounts = window->Accounts();
    UserPanelBox& tree = *accounts.Tree();
    QTreeWidgetItem* one = Expand(tree, QStringLiteral("one.test"));
    const auto select = [&](const QString& label) {
        for (int i = 0; i < Users(one)->childCount(); ++i) {
            if (Users(one)->child(i)->text(0) == label)
                accounts.SelectNode(Users(one)->child(i));
        }
        ASSERT_EQ(tree.currentItem()->text(0), label);
    };
    struct Case {
        const char* label;
        bool yes;
        bool deleteDirectory;
        std::vector<std::string> left;
        bool user1Dir, user2Dir;
    };
    const Case cases[] = {
        {"user1@one.test", false, true, {"user0", "user1", "user2", "user3"}, true, true},
        {"user1@one.test", true, true, {"user0", "user2", "user3"}, true, true},
        {"user2@one.test", true, true, {"user0", "user3"}, true, false},
        {"user3@one.test", true, false, {"user0"}, true, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        select(QString::fromLatin1(c.label));
        DeleteAnswer answer;
        answer.yes = c.yes;
        answer.deleteDirectory = c.deleteDirectory;
        {
            auto driver = AnswerDelete(answer);
            window->Actions().Get(Command::Delete)->trigger();
            EXPECT_TRUE(driver->Done());
        }
        // Safe Delete Confirmation puts the focus on "&No".
        EXPECT_TRUE(answer.sawNoFocused);
        EXPECT_FALSE(answer.path.isEmpty());
        // The question names the account by its address.
        EXPECT_TRUE(answer.detail.startsWith(
            QStringLiteral("The account %1 is deleted.").arg(QString::fromLatin1(c.label))))
            << answer.detail.toStdString();
        EXPECT_EQ(Aliases("one.test"), c.left);
        EXPECT_EQ(DirectoryExists(mail + "user1"), c.user1Dir);
        EXPECT_EQ(DirectoryExists(mail + "one.test/user2"), c.user2Dir);
        EXPECT_EQ(Users(one)->childCount(), static_cast<int>(c.left.size()));
        // Positions follow the file again.
        const TDomain& domain = *UserPanelBox::DomainOf(one);
        for (std::size_t i = 0; i + 1 < domain.Accounts.size(); ++i)
            EXPECT_EQ(domain.Accounts[i]->Position, static_cast<int32_t>(i));
        EXPECT_EQ(domain.AccountTotal, static_cast<int32_t>(c.left.size()));
        // The check box is remembered for the next time.
        EXPECT_EQ(window->Preferences().AccountDeleteOption(), c.deleteDirectory);
    }
    EXPECT_TRUE(notifier.Notices().empty());
}

TEST_F(AccountsTreeTest, ADomainDeleteThatTakesMailDefaultsToNo) {
    // Without Safe Delete Confirmation "&Yes" is the default, until
    // "Delete the directory" would take the domain's mail with it.
    Generate({{"one.test", 3}, {"two.test", 1}});
    const std::string mail = ProgramDir() + "mail/";
    ASSERT_TRUE(QDir().mkpath(QString::fromStdString(mail + "one.test/user0")));
    auto window = Open();
    AccountsSection& accounts = window->Accounts();
    UserPanelBox& tree = *accounts.Tree();
    struct Case {
        const char* domain;
        bool deleteDirectory;
        bool yes;
        bool noDefaultAtOpen; // the tick is remembered from the case before
        bool noDefault;
        const char* detail;
    };
    const Case cases[] = {
        {"two.test", false, false, false, false,
         "The domain two.test and its 1 account are deleted.\n"
         "The domain's mail directory is kept."},
        {"one.test", true, false, false, true,
         "The domain one.test and its 3 accounts are deleted.\nThe domain's mail directory "
         "goes too, with all the mail of its accounts: it is moved to the trash, where it can "
         "be restored until the trash is purged."},
        {"one.test", true, true, true, true, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.domain);
        accounts.SelectNode(DomainNode(tree, QString::fromLatin1(c.domain)));
        DeleteAnswer answer;
        answer.yes = c.yes;
        answer.deleteDirectory = c.deleteDirectory;
        {
            auto driver = AnswerDelete(answer);
            window->Actions().Get(Command::Delete)->trigger();
            EXPECT_TRUE(driver->Done());
        }
        EXPECT_EQ(answer.sawNoFocused, c.noDefaultAtOpen);
        EXPECT_EQ(answer.noDefaultAfterTick, c.noDefault);
        if (c.detail) {
            EXPECT_EQ(answer.detail.toStdString(), c.detail);
        }
        EXPECT_EQ(DirectoryExists(mail + "one.test/user0"), !c.yes);
    }
    EXPECT_EQ(TopLabels(tree), (std::vector<std::string>{"two.test"}));
}

TEST_F(AccountsTreeTest, CtrlZInTheTreeCreatesNothing) {
    Generate({{"one.test", 1}});
    auto window = Open();
    window->show();
    window->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(window.get()));
    AccountsSection& accounts = window->Accounts();
    UserPanelBox& tree = *accounts.Tree();
    accounts.SelectNode(DomainNode(tree, QStringLiteral("one.test")));
    tree.setFocus();
    QWidget* before = accounts.VisibleEditor();
    ASSERT_EQ(before, accounts.DomainEditor());
    QTest::keyClick(&tree, Qt::Key_Z, Qt::ControlModifier);
    EXPECT_EQ(accounts.VisibleEditor(), before);
    // Creating a static route keeps a key of its own.
    QTest::keyClick(&tree, Qt::Key_G, Qt::ControlModifier);
    EXPECT_NE(accounts.VisibleEditor(), before);
    EXPECT_TRUE(notifier.Notices().empty());
}

TEST_F(AccountsTreeTest, KeyboardDeleteAndEditorPages) {
    Generate({{"one.test", 2}});
    auto window = Open();
    window->show();
    window->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(window.get()));
    AccountsSection& accounts = window->Accounts();
    UserPanelBox& tree = *accounts.Tree();
    // Ctrl+1 to Ctrl+4 pick the pages of the editor shown.
    accounts.SelectNode(tree.topLevelItem(0));
    tree.setFocus();
    QTabWidget* pages = accounts.DomainEditor()->PageControl();
    QTest::keyClick(&tree, Qt::Key_3, Qt::ControlModifier);
    EXPECT_EQ(pages->currentIndex(), 2);
    QTest::keyClick(&tree, Qt::Key_1, Qt::ControlModifier);
    EXPECT_EQ(pages->currentIndex(), 0);
    // Del in the tree starts the delete flow of the selected account.
    QTreeWidgetItem* one = Expand(tree, QStringLiteral("one.test"));
    accounts.SelectNode(Users(one)->child(0));
    tree.setFocus();
    DeleteAnswer answer;
    {
        auto driver = AnswerDelete(answer);
        QTest::keyClick(&tree, Qt::Key_Delete);
        EXPECT_TRUE(driver->Done());
    }
    EXPECT_EQ(Aliases("one.test"), (std::vector<std::string>{"user1"}));
    // Without Safe Delete Confirmation "&Yes" is the default button.
    EXPECT_FALSE(answer.sawNoFocused);
    // A category cannot be deleted: nothing is asked.
    accounts.SelectNode(Users(one));
    EXPECT_FALSE(window->Actions().Get(Command::Delete)->isEnabled());
    accounts.DeleteItemClick();
    EXPECT_EQ(Aliases("one.test").size(), 1u);
}

// The same tree and editor on an installation behind a Control service: what
// the window shows and changes is the served installation's.
TEST_F(AccountsTreeTest, RemoteInstallationThroughTheControlService) {
    test::ScratchDir scratch;
    const std::string served = test::MakeDemoInstallation(scratch, "served");
    ASSERT_FALSE(served.empty());
    test::ControldProcess daemon;
    ASSERT_TRUE(daemon.Start(served));
    Generate({{"local.test", 2}});
    auto window = Open();
    AccountsSection& accounts = window->Accounts();
    UserPanelBox& tree = *accounts.Tree();
    ASSERT_EQ(TopLabels(tree), (std::vector<std::string>{"local.test"}));
    ConnectAsDemoAdministrator(*window, daemon.Port());
    ASSERT_TRUE(window->RemoteMode());
    ASSERT_EQ(TopLabels(tree), (std::vector<std::string>{"kestrova-demo.test", "example.org"}));
    // Accounts come through the link, marked for a full fetch by the editor.
    QTreeWidgetItem* demo = Expand(tree, QStringLiteral("kestrova-demo.test"));
    ASSERT_GT(Users(demo)->childCount(), 0);
    EXPECT_FALSE(UserPanelBox::UserOf(Users(demo)->child(0))->Complete);

    // A new domain through the editor lands in the served installation.
    accounts.AddDomainItemClick();
    DomainPanel& panel = *accounts.DomainEditor();
    panel.NameEdit()->setText(QStringLiteral("remote-new.test"));
    emit panel.NameEdit()->textEdited(panel.NameEdit()->text());
    ASSERT_TRUE(panel.SaveDomainButtonClick())
        << (notifier.Notices().empty() ? std::string() : notifier.Notices().back().text);
    const auto servedDomains = [&] {
        Installation installation(served);
        EXPECT_TRUE(LoadSettingsFile(installation, true));
        std::vector<std::string> names;
        for (int32_t i = 0; i < installation.Domains().Count(); ++i)
            names.push_back(installation.Domains().GetDomainName(i));
        return names;
    };
    EXPECT_EQ(servedDomains(),
              (std::vector<std::string>{"kestrova-demo.test", "example.org", "remote-new.test"}));
    EXPECT_TRUE(FileExists(served + "config/remote-new.test/domain.cfg"));
    // And is deleted there again; the local installation is untouched.
    ASSERT_EQ(tree.currentItem()->text(0), QStringLiteral("remote-new.test"));
    DeleteAnswer answer;
    {
        auto driver = AnswerDelete(answer);
        window->Actions().Get(Command::Delete)->trigger();
        EXPECT_TRUE(driver->Done());
    }
    EXPECT_EQ(answer.path, QStringLiteral("remote-new.test"));
    EXPECT_EQ(servedDomains(), (std::vector<std::string>{"kestrova-demo.test", "example.org"}));
    EXPECT_FALSE(FileExists(served + "config/remote-new.test/domain.cfg"));
    EXPECT_EQ(TopLabels(tree), (std::vector<std::string>{"kestrova-demo.test", "example.org"}));
    EXPECT_EQ(Aliases("local.test").size(), 2u);
    EXPECT_EQ(notifier.Count(SessionText::RemoteError), 0u);
}

// The search through a Control service: every served domain is searched,
// says what it found and unfolds only with hits; Esc keeps the tree.
TEST_F(AccountsTreeTest, TheSearchFindsInEveryServedDomain) {
    test::ScratchDir scratch;
    const std::string served = test::MakeDemoInstallation(scratch, "served");
    ASSERT_FALSE(served.empty());
    test::ControldProcess daemon;
    ASSERT_TRUE(daemon.Start(served));
    Generate({{"local.test", 2}});
    auto window = Open();
    AccountsSection& accounts = window->Accounts();
    UserPanelBox& tree = *accounts.Tree();
    window->show();
    window->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(window.get()));
    ConnectAsDemoAdministrator(*window, daemon.Port());
    ASSERT_TRUE(window->RemoteMode());
    ASSERT_EQ(tree.currentItem(), DomainNode(tree, QStringLiteral("kestrova-demo.test")));
    accounts.ApplyTreeFilter(QStringLiteral("INFO"));
    EXPECT_EQ(TopLabels(tree), (std::vector<std::string>{"kestrova-demo.test (none found)",
                                                         "example.org (1 found)"}));
    EXPECT_FALSE(DomainNode(tree, QStringLiteral("kestrova-demo.test"))->isExpanded());
    QTreeWidgetItem* example = DomainNode(tree, QStringLiteral("example.org"));
    ASSERT_TRUE(example->isExpanded());
    ASSERT_NE(tree.currentItem(), nullptr);
    EXPECT_EQ(tree.currentItem()->text(0), QStringLiteral("info@example.org"));
    EXPECT_EQ(accounts.VisibleEditor(), accounts.AccountEditor());
    window->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(window.get()));
    accounts.TreeFilterEdit()->setFocus();
    QTest::keyClick(accounts.TreeFilterEdit(), Qt::Key_Escape);
    EXPECT_EQ(TopLabels(tree), (std::vector<std::string>{"kestrova-demo.test", "example.org"}));
    example = DomainNode(tree, QStringLiteral("example.org"));
    EXPECT_TRUE(example->isExpanded());
    EXPECT_EQ(Users(example)->childCount(), 2);
    ASSERT_NE(tree.currentItem(), nullptr);
    EXPECT_EQ(tree.currentItem()->text(0), QStringLiteral("info@example.org"));
    EXPECT_EQ(notifier.Count(SessionText::RemoteError), 0u);
}

TEST_F(AccountsTreeTest, AStaleDeleteIsRefusedAndTheListIsReloaded) {
    Generate({{"one.test", 0}});
    {
        Installation installation(ProgramDir());
        ASSERT_TRUE(LoadSettingsFile(installation, true));
        for (const char* alias : {"alice", "carol", "dave"}) {
            TAccountRecord record;
            record.SetKind(AccountKindCode::User);
            record.SetAlias(alias);
            ASSERT_TRUE(SaveAccount(installation, 0, record, -1).ok());
        }
    }
    auto window = Open();
    AccountsSection& accounts = window->Accounts();
    UserPanelBox& tree = *accounts.Tree();
    QTreeWidgetItem* one = Expand(tree, QStringLiteral("one.test"));
    ASSERT_EQ(Users(one)->childCount(), 3);

    // Another program deletes alice; the window still shows her.
    QProcess admin;
    admin.start(QString::fromUtf8(KESTROVA_ADMIN_EXE),
                {QStringLiteral("--install"), QString::fromStdString(ProgramDir()),
                 QStringLiteral("account"), QStringLiteral("delete"),
                 QStringLiteral("alice@one.test")});
    ASSERT_TRUE(admin.waitForFinished(30000));
    ASSERT_EQ(admin.exitCode(), 0) << admin.readAllStandardError().toStdString();

    for (int i = 0; i < Users(one)->childCount(); ++i) {
        if (Users(one)->child(i)->text(0) == QStringLiteral("carol@one.test"))
            accounts.SelectNode(Users(one)->child(i));
    }
    ASSERT_EQ(tree.currentItem()->text(0), QStringLiteral("carol@one.test"));
    DeleteAnswer answer;
    {
        auto driver = AnswerDelete(answer);
        window->Actions().Get(Command::Delete)->trigger();
        EXPECT_TRUE(driver->Done());
    }
    // Nobody was deleted (least of all dave, now at carol's old position);
    // the refusal was said once, and the tree shows what is there.
    EXPECT_EQ(Aliases("one.test"), (std::vector<std::string>{"carol", "dave"}));
    EXPECT_EQ(notifier.Count(StaleAccountMessage), 1u);
    EXPECT_EQ(notifier.Count(SessionText::FileError), 0u);
    one = Expand(tree, QStringLiteral("one.test"));
    ASSERT_NE(one, nullptr);
    std::vector<std::string> shown;
    for (int i = 0; i < Users(one)->childCount(); ++i)
        shown.push_back(Users(one)->child(i)->text(0).toStdString());
    EXPECT_EQ(shown, (std::vector<std::string>{"carol@one.test", "dave@one.test"}));

    // Deleting carol now works.
    for (int i = 0; i < Users(one)->childCount(); ++i) {
        if (Users(one)->child(i)->text(0) == QStringLiteral("carol@one.test"))
            accounts.SelectNode(Users(one)->child(i));
    }
    {
        auto driver = AnswerDelete(answer);
        window->Actions().Get(Command::Delete)->trigger();
        EXPECT_TRUE(driver->Done());
    }
    EXPECT_EQ(Aliases("one.test"), (std::vector<std::string>{"dave"}));
    EXPECT_EQ(notifier.Count(StaleAccountMessage), 1u);
}

// Remote mode: while the editor waits for the link to load one account, the
// selection moves on twice. The Control service is held up deterministically
// by holding its installation's writer lock in this process until both moves
// have happened; the editor then follows the selection, and Save writes the
// account it shows, at that account's position, and nothing else.
TEST_F(AccountsTreeTest, SelectionChangesDuringARemoteLoadWaitAndSaveTheShownAccount) {
    test::ScratchDir scratch;
    const std::string served = test::MakeDemoInstallation(scratch, "served");
    ASSERT_FALSE(served.empty());
    const auto servedUsers = [&] {
        std::map<std::string, TAccountRecord> records;
        Installation installation(served);
        EXPECT_TRUE(LoadSettingsFile(installation, true));
        AccountListing listing;
        EXPECT_TRUE(OpenAccounts(installation, "kestrova-demo.test", listing).ok());
        while (listing.Next())
            records[listing.Record().FirstAlias()] = listing.Record();
        return records;
    };
    const auto before = servedUsers();
    test::ControldProcess daemon;
    ASSERT_TRUE(daemon.Start(served));
    Generate({{"local.test", 1}});
    auto window = Open();
    AccountsSection& accounts = window->Accounts();
    UserPanelBox& tree = *accounts.Tree();
    ConnectAsDemoAdministrator(*window, daemon.Port());
    ASSERT_TRUE(window->RemoteMode());
    QTreeWidgetItem* demo = Expand(tree, QStringLiteral("kestrova-demo.test"));
    QTreeWidgetItem* users = Users(demo);
    ASSERT_GE(users->childCount(), 3);
    QTreeWidgetItem* first = users->child(0);
    QTreeWidgetItem* second = users->child(1);
    QTreeWidgetItem* third = users->child(2);
    const std::string thirdAlias = UserPanelBox::UserOf(third)->Record.FirstAlias();

    DirectoryLock hold;
    ASSERT_TRUE(DirectoryLock::Acquire(served + "config/", hold).ok());
    bool movedTwice = false;
    // Run from the event loop that the editor's wait for the link keeps going:
    // the service cannot answer until the lock is released here.
    QTimer::singleShot(0, &tree, [&] {
        accounts.SelectNode(second);
        QTimer::singleShot(0, &tree, [&] {
            accounts.SelectNode(third);
            movedTwice = true;
            hold.Release();
        });
    });
    accounts.SelectNode(first);
    for (int i = 0; i < 200 && (hold.held() || accounts.AccountEditor()->Busy()); ++i)
        QApplication::processEvents(QEventLoop::AllEvents, 50);
    ASSERT_TRUE(movedTwice);
    ASSERT_FALSE(hold.held());
    ASSERT_EQ(tree.currentItem(), third);

    UserPanel& panel = *accounts.AccountEditor();
    auto* alias = qobject_cast<QLineEdit*>(panel.Control(QStringLiteral("AliasEdit")));
    ASSERT_NE(alias, nullptr);
    EXPECT_EQ(alias->text().toStdString().substr(0, thirdAlias.size()), thirdAlias)
        << "the editor shows another account than the selected one";
    auto* name = qobject_cast<QLineEdit*>(panel.Control(QStringLiteral("NameEdit")));
    ASSERT_NE(name, nullptr);
    name->setText(QStringLiteral("Changed After Fast Moves"));
    ASSERT_TRUE(panel.SaveUserButtonClick())
        << (notifier.Notices().empty() ? std::string() : notifier.Notices().back().text);

    daemon.Stop();
    const auto after = servedUsers();
    ASSERT_EQ(after.size(), before.size());
    for (const auto& [key, record] : before) {
        ASSERT_TRUE(after.count(key)) << key;
        if (key == thirdAlias)
            EXPECT_EQ(after.at(key).DisplayName(), "Changed After Fast Moves");
        else
            EXPECT_TRUE(after.at(key).Bytes() == record.Bytes()) << key << " was overwritten";
    }
    EXPECT_EQ(notifier.Count(SessionText::RemoteError), 0u);
}

// A domain served by a Control service that knows the A–Z pages: the pages
// put together are its aliases sorted (here by their own rule), the Users
// node names the aliases a page runs from and to and no longer says "file
// order", and an account another program renames between two page turns is
// where its new alias belongs.
TEST_F(AccountsTreeTest, ServedPagesRunAToZAcrossTheDomain) {
    constexpr int32_t kUsers = 2300;
    test::ScratchDir scratch;
    const std::string served = test::MakeDemoInstallation(scratch, "served");
    ASSERT_FALSE(served.empty());
    ASSERT_EQ(test::RunAdmin(scratch, {"--install", served, "domain", "add", "big.test"}).exitCode,
              0);
    std::vector<std::string> aliases;
    std::vector<TAccountRecord> records(kUsers);
    for (int32_t i = 0; i < kUsers; ++i) {
        aliases.push_back(ScatteredAlias(i));
        TAccountRecord& r = records[static_cast<std::size_t>(i)];
        r.SetKind(AccountKindCode::User);
        r.SetAlias(aliases.back());
        r.User().SetUsername(aliases.back());
        r.User().SetMailboxPath("big.test\\" + aliases.back() + "\\");
    }
    ASSERT_TRUE(ForceDirectories(served + "config/big.test"));
    ASSERT_TRUE(ReplaceAccountFile(served + "config/big.test/users.cfg", records).ok());
    test::ControldProcess daemon;
    ASSERT_TRUE(daemon.Start(served));
    Generate({{"local.test", 1}});
    auto window = Open();
    ConnectAsDemoAdministrator(*window, daemon.Port());
    ASSERT_TRUE(window->RemoteMode());
    const auto sorted = [](std::vector<std::string> list) {
        return SortedByAddress(std::move(list), "big.test");
    };
    AccountsSection& accounts = window->Accounts();
    UserPanelBox& tree = *accounts.Tree();
    QTreeWidgetItem* big = Expand(tree, QStringLiteral("big.test"));
    ASSERT_NE(big, nullptr);
    accounts.SelectNode(Users(big));
    const QString dash = QString(QChar(0x2013));
    const auto expectPage = [&](const std::vector<std::string>& order, int first, int count) {
        big = DomainNode(tree, QStringLiteral("big.test"));
        ASSERT_NE(big, nullptr);
        std::vector<std::string> shown;
        for (int i = 0; i < Users(big)->childCount(); ++i)
            shown.push_back(UserPanelBox::UserOf(Users(big)->child(i))->Record.Alias());
        const std::vector<std::string> want(order.begin() + first, order.begin() + first + count);
        EXPECT_EQ(shown, want);
        const QString range = QString::number(first + 1) + dash + QString::number(first + count) +
                              QStringLiteral(" of 2300, ") + QString::fromLatin1(want.front()) +
                              QStringLiteral(" ") + dash + QStringLiteral(" ") +
                              QString::fromLatin1(want.back());
        EXPECT_EQ(Users(big)->text(0), QStringLiteral("Users (") + range + QStringLiteral(")"));
        EXPECT_FALSE(Users(big)->toolTip(0).contains(QStringLiteral("not A")))
            << Users(big)->toolTip(0).toStdString();
    };
    const std::vector<std::string> order = sorted(aliases);
    {
        SCOPED_TRACE("first page");
        expectPage(order, 0, 1000);
    }
    window->Actions().Get(Command::NextPage)->trigger();
    {
        SCOPED_TRACE("second page");
        expectPage(order, 1000, 1000);
    }
    const std::string renamed = order.front();
    const test::RunResult set =
        test::RunAdmin(scratch, {"--install", served, "account", "set", renamed + "@big.test",
                                 "Alias=zzzz", "--no-password"});
    ASSERT_EQ(set.exitCode, 0) << set.err;
    std::replace(aliases.begin(), aliases.end(), renamed, std::string("zzzz"));
    window->Actions().Get(Command::NextPage)->trigger();
    {
        SCOPED_TRACE("third page, after the rename");
        const std::vector<std::string> now = sorted(aliases);
        EXPECT_EQ(now.back(), "zzzz");
        expectPage(now, 2000, 300);
    }
    EXPECT_EQ(notifier.Count(SessionText::RemoteError), 0u);
}

// Through a Control service the mailboxes are the served machine's: the
// service measures them, and the tree marks a User over its limit when the
// answer comes, and not one within it or without a limit.
TEST_F(AccountsTreeTest, AnAccountOverItsQuotaIsMarkedThroughTheControlService) {
    test::ScratchDir scratch;
    const std::string served = test::MakeDemoInstallation(scratch, "served");
    ASSERT_FALSE(served.empty());
    ASSERT_EQ(test::RunAdmin(scratch, {"--install", served, "domain", "add", "q.test"}).exitCode,
              0);
    std::vector<TAccountRecord> records(3);
    for (int32_t i = 0; i < 3; ++i) {
        TAccountRecord& r = records[static_cast<std::size_t>(i)];
        const std::string name = "user" + std::to_string(i);
        r.SetKind(AccountKindCode::User);
        r.SetAlias(name);
        r.User().SetUsername(name);
        r.User().SetMailboxPath("q.test\\" + name + "\\");
        // user0 and user1 may hold 1 kB, user2 as much as it likes.
        r.User().SetLimitMailbox(i != 2);
        r.User().SetMailboxLimit(1);
    }
    ASSERT_TRUE(ForceDirectories(served + "config/q.test"));
    ASSERT_TRUE(ReplaceAccountFile(served + "config/q.test/users.cfg", records).ok());
    const auto put = [&](const std::string& file, std::size_t bytes) {
        const std::string path = served + "mail/q.test/" + file;
        ASSERT_TRUE(QDir().mkpath(QFileInfo(QString::fromStdString(path)).path()));
        QFile out(QString::fromStdString(path));
        ASSERT_TRUE(out.open(QIODevice::WriteOnly));
        ASSERT_EQ(out.write(QByteArray(static_cast<qsizetype>(bytes), 'm')),
                  static_cast<qint64>(bytes));
    };
    put("user0/1.tmp", 1500);
    put("user0/inbox/2-000000000000000000000000.imap", 700);
    put("user1/1.tmp", 500);
    put("user2/1.tmp", 5000);
    test::ControldProcess daemon;
    ASSERT_TRUE(daemon.Start(served));
    Generate({{"local.test", 1}});
    auto window = Open();
    ConnectAsDemoAdministrator(*window, daemon.Port());
    ASSERT_TRUE(window->RemoteMode());
    UserPanelBox& tree = *window->Accounts().Tree();
    ASSERT_NE(Expand(tree, QStringLiteral("q.test")), nullptr);
    const auto mark = [&](int user) {
        QTreeWidgetItem* users = Users(DomainNode(tree, QStringLiteral("q.test")));
        for (int i = 0; i < users->childCount(); ++i) {
            if (users->child(i)->text(0) == QStringLiteral("user%1@q.test").arg(user))
                return users->child(i)->data(0, UserPanelBox::StateMarkRole).toString();
        }
        return QStringLiteral("(no node)");
    };
    for (int i = 0; i < 250 && mark(0).isEmpty(); ++i)
        QTest::qWait(20);
    EXPECT_EQ(mark(0), QStringLiteral("Over quota: 2.1 kB of 1.0 kB"));
    EXPECT_EQ(mark(1), QString());
    EXPECT_EQ(mark(2), QString()) << "no limit, no mark";
    EXPECT_TRUE(window->RemoteMode());
    EXPECT_EQ(notifier.Count(SessionText::RemoteError), 0u);
}

// A remote domain of 300 accounts unfolds with its rows going into the tree
// while the listing runs (the first at once, then in batches), and the
// listing can be stopped by Esc or the Cancel button: the tree keeps what
// arrived, says it stopped, the link stays up, and the next page goes on
// after the last account shown.
class RemoteListingTest : public AccountsTreeTest {
protected:
    static constexpr int kAccounts = 300;

    void ServeBigDomain() {
        served_ = test::MakeDemoInstallation(scratch_, "served");
        ASSERT_FALSE(served_.empty());
        ASSERT_EQ(
            test::RunAdmin(scratch_, {"--install", served_, "domain", "add", "big.test"}).exitCode,
            0);
        std::vector<TAccountRecord> records(kAccounts);
        for (int i = 0; i < kAccounts; ++i) {
            records[static_cast<std::size_t>(i)].SetKind(AccountKindCode::User);
            char alias[16];
            std::snprintf(alias, sizeof alias, "u%03d", i);
            records[static_cast<std::size_t>(i)].SetAlias(alias);
        }
        ASSERT_TRUE(ForceDirectories(served_ + "config/big.test"));
        ASSERT_TRUE(ReplaceAccountFile(served_ + "config/big.test/users.cfg", records).ok());
        ASSERT_TRUE(daemon_.Start(served_));
        Generate({{"local.test", 1}});
        window_ = Open();
        window_->show();
        ConnectAsDemoAdministrator(*window_, daemon_.Port());
        ASSERT_TRUE(window_->RemoteMode());
        // Active, so that keys reach the section's shortcuts.
        window_->activateWindow();
        ASSERT_TRUE(QTest::qWaitForWindowActive(window_.get()));
    }
    void StopAndGoOn(bool byButton);

    test::ScratchDir scratch_;
    std::string served_;
    test::ControldProcess daemon_;
    std::unique_ptr<TConfigForm> window_;
};

TEST_F(RemoteListingTest, RowsAppearWhileTheListingRuns) {
    ServeBigDomain();
    AccountsSection& accounts = window_->Accounts();
    UserPanelBox& tree = *accounts.Tree();
    QTreeWidgetItem* big = DomainNode(tree, QStringLiteral("big.test"));
    ASSERT_NE(big, nullptr);
    struct Seen {
        int rows;
        int inTree;
        bool listing;
        bool cancelShown;
    };
    std::vector<Seen> seen;
    QObject::connect(&accounts, &AccountsSection::ListingRowsShown, &accounts, [&](int rows) {
        seen.push_back({rows, Users(big)->childCount(), accounts.Listing(),
                        accounts.CancelListingButton()->isVisibleTo(&accounts)});
    });
    big->setExpanded(true);
    ASSERT_FALSE(seen.empty());
    // The first row was in the tree, with the Cancel button offered, long
    // before the listing ended.
    EXPECT_EQ(seen.front().rows, 1);
    EXPECT_EQ(seen.front().inTree, 1);
    EXPECT_TRUE(seen.front().listing);
    EXPECT_TRUE(seen.front().cancelShown);
    for (const Seen& s : seen)
        EXPECT_LT(s.rows, kAccounts);
    // The whole page at the end, sorted, complete, the button gone.
    EXPECT_FALSE(accounts.Listing());
    EXPECT_FALSE(accounts.CancelListingButton()->isVisibleTo(&accounts));
    ASSERT_EQ(Users(big)->childCount(), kAccounts);
    EXPECT_EQ(Users(big)->child(0)->text(0), QStringLiteral("u000@big.test"));
    EXPECT_EQ(Users(big)->child(kAccounts - 1)->text(0), QStringLiteral("u299@big.test"));
    EXPECT_EQ(Users(big)->text(0), QStringLiteral("Users"));
    EXPECT_EQ(notifier.Count(SessionText::RemoteError), 0u);
}

void RemoteListingTest::StopAndGoOn(bool byButton) {
    ServeBigDomain();
    AccountsSection& accounts = window_->Accounts();
    UserPanelBox& tree = *accounts.Tree();
    QTreeWidgetItem* big = DomainNode(tree, QStringLiteral("big.test"));
    ASSERT_NE(big, nullptr);
    tree.setFocus();
    QMetaObject::Connection stop =
        QObject::connect(&accounts, &AccountsSection::ListingRowsShown, &accounts, [&](int rows) {
            if (rows < 2)
                return;
            if (byButton)
                accounts.CancelListingButton()->click();
            else
                QTest::keyClick(&tree, Qt::Key_Escape);
        });
    big->setExpanded(true);
    QObject::disconnect(stop);
    EXPECT_FALSE(accounts.Listing());
    const int shown = Users(big)->childCount();
    EXPECT_GE(shown, 2);
    EXPECT_LT(shown, kAccounts);
    const TDomain* domain = UserPanelBox::DomainOf(big);
    ASSERT_NE(domain, nullptr);
    EXPECT_TRUE(domain->Page.stopped);
    // Never a half-filled tree that reads as complete.
    EXPECT_TRUE(Users(big)->text(0).endsWith(QStringLiteral(", stopped)")))
        << Users(big)->text(0).toStdString();
    // The link is still up: the next page lists the rest.
    EXPECT_TRUE(window_->RemoteMode());
    accounts.SelectNode(Users(big));
    window_->Actions().Get(Command::NextPage)->trigger();
    big = DomainNode(tree, QStringLiteral("big.test"));
    ASSERT_NE(big, nullptr);
    EXPECT_EQ(Users(big)->childCount(), kAccounts - shown);
    EXPECT_FALSE(UserPanelBox::DomainOf(big)->Page.stopped);
    EXPECT_EQ(Users(big)->child(0)->text(0), QString::asprintf("u%03d@big.test", shown));
    EXPECT_EQ(notifier.Count(SessionText::RemoteError), 0u);
}

// The service goes away in the middle of a listing: the console is back on
// the local installation with one message, and no half-listed remote domain
// is left in the tree.
TEST_F(RemoteListingTest, AServiceThatDiesMidListingLeavesLocalModeWithOneMessage) {
    ServeBigDomain();
    AccountsSection& accounts = window_->Accounts();
    UserPanelBox& tree = *accounts.Tree();
    QTreeWidgetItem* big = DomainNode(tree, QStringLiteral("big.test"));
    ASSERT_NE(big, nullptr);
    const std::size_t noticesBefore = notifier.Notices().size();
    QObject::connect(&accounts, &AccountsSection::ListingRowsShown, &accounts,
                     [&](int) { daemon_.Stop(); });
    big->setExpanded(true);
    // The return to local mode is queued behind the listing.
    QCoreApplication::processEvents();
    EXPECT_FALSE(window_->RemoteMode());
    EXPECT_FALSE(accounts.Listing());
    EXPECT_EQ(TopLabels(tree), (std::vector<std::string>{"local.test"}));
    ASSERT_EQ(notifier.Notices().size(), noticesBefore + 1);
    EXPECT_EQ(notifier.Notices().back().text, SessionText::Disconnected);
}

TEST_F(RemoteListingTest, EscStopsTheListingAndTheNextPageGoesOn) {
    StopAndGoOn(false);
}

TEST_F(RemoteListingTest, CancelStopsTheListingAndTheNextPageGoesOn) {
    StopAndGoOn(true);
}

} // namespace
} // namespace kestrova
