// The Servers overview against real kestrova-controld processes: every server
// of the list in the grid with its state and colour, refreshed without
// blocking the window, sortable, and a settings field carried to the chosen
// rows after a preview; and the same overview as the main window's Servers
// section.

#include "ConsoleFixture.h"
#include "RemoteTestSupport.h"
#include "TestSupport.h"
#include "console/fleet/TServersCompareForm.h"
#include "console/fleet/TServersForm.h"
#include "console/services/ConsoleActions.h"
#include "console/widgets/SectionPanel.h"
#include "consolecore/ConsolePreferences.h"
#include "consolecore/ConsoleSections.h"
#include "fleet/ServerList.h"

#include <QApplication>
#include <QComboBox>
#include <QDir>
#include <QElapsedTimer>
#include <QInputDialog>
#include <QLineEdit>
#include <QListWidget>
#include <QMenu>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTableWidget>
#include <QTest>
#include <filesystem>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

namespace kestrova {
namespace {

bool WaitFor(const std::function<bool()>& done, int ms = 15000) {
    QElapsedTimer timer;
    timer.start();
    while (!done() && timer.elapsed() < ms)
        QApplication::processEvents(QEventLoop::AllEvents, 20);
    return done();
}

TEST(ServersForm, ShowsEachServerWithItsStateAndCarriesAFieldToTheChosenRows) {
    test::ScratchDir scratch;
    const std::string a = test::MakeDemoInstallation(scratch, "a");
    const std::string b = test::MakeDemoInstallation(scratch, "b");
    const std::string c = test::MakeDemoInstallation(scratch, "c");
    ASSERT_FALSE(a.empty() || b.empty() || c.empty());
    test::ControldProcess serverA, serverB, gone;
    ASSERT_TRUE(serverA.Start(a) && serverB.Start(b) && gone.Start(c));
    const int stopped = gone.Port();
    gone.Stop();
    const std::string list = scratch.Path() + "servers";
    ASSERT_TRUE(fleet::ServerList(list)
                    .Update([&](std::vector<fleet::ServerEntry>& entries) {
                        entries = {{"alpha", "127.0.0.1", serverA.Port(), test::kDemoAdmin, "", "eu"},
                                   {"beta", "127.0.0.1", serverB.Port(), test::kDemoAdmin, "", ""},
                                   {"gamma", "127.0.0.1", stopped, test::kDemoAdmin, "", "eu"}};
                        return Status::Ok();
                    })
                    .ok());

    TServersForm::Options options;
    options.listPath = list;
    options.programDir = scratch.Path();
    options.deadlineMs = 3000;
    options.refreshSeconds = 0;
    int asked = 0;
    options.password = [&asked](const fleet::ServerEntry&) {
        ++asked;
        return std::string(test::kDemoAdminPassword);
    };
    TServersForm form(options);
    form.show();
    form.Refresh();
    EXPECT_TRUE(form.Refreshing());
    ASSERT_TRUE(WaitFor([&] { return !form.Refreshing(); }));
    auto* grid = form.findChild<QTableWidget*>(QStringLiteral("ServersGrid"));
    ASSERT_NE(grid, nullptr);
    ASSERT_EQ(grid->rowCount(), 3);
    std::map<QString, QString> states;
    std::map<QString, QColor> colours;
    for (int row = 0; row < 3; ++row) {
        states[grid->item(row, 0)->text()] = grid->item(row, 2)->text();
        colours[grid->item(row, 0)->text()] = grid->item(row, 2)->background().color();
    }
    EXPECT_EQ(states[QStringLiteral("alpha")], QStringLiteral("degraded"));
    EXPECT_EQ(states[QStringLiteral("beta")], QStringLiteral("degraded"));
    EXPECT_TRUE(states[QStringLiteral("gamma")].startsWith(QStringLiteral("unreachable: ")))
        << states[QStringLiteral("gamma")].toStdString();
    EXPECT_EQ(colours[QStringLiteral("alpha")], colours[QStringLiteral("beta")]);
    EXPECT_NE(colours[QStringLiteral("alpha")], colours[QStringLiteral("gamma")]);
    EXPECT_EQ(asked, 3);

    // Sorted by state, the unreachable server comes last.
    grid->sortByColumn(2, Qt::AscendingOrder);
    EXPECT_EQ(grid->item(2, 0)->text(), QStringLiteral("gamma"));

    if (const char* dir = std::getenv("KESTROVA_SERVERS_SCREENSHOT"))
        form.grab().save(QString::fromLocal8Bit(dir));

    // The field goes to the chosen row only, after a preview.
    int alphaRow = -1;
    for (int row = 0; row < 3; ++row)
        if (grid->item(row, 0)->text() == QStringLiteral("alpha"))
            alphaRow = row;
    grid->selectRow(alphaRow);
    form.findChild<QLineEdit*>(QStringLiteral("AssignmentEdit"))
        ->setText(QStringLiteral("SMTPPortEdit=2626"));
    auto* apply = form.findChild<QPushButton*>(QStringLiteral("ApplyButton"));
    EXPECT_FALSE(apply->isEnabled());
    form.Preview();
    auto* result = form.findChild<QPlainTextEdit*>(QStringLiteral("ChangeResult"));
    EXPECT_EQ(result->toPlainText(),
              QStringLiteral("alpha: would change\n  settings: SMTPPortEdit 25 \u2192 2626\n"
                             "1 would change; nothing was changed yet"));
    ASSERT_TRUE(apply->isEnabled());
    apply->click();
    EXPECT_EQ(result->toPlainText(), QStringLiteral("alpha: changed\n1 changed"));
    setenv("KESTROVA_PASSWORD", test::kDemoAdminPassword, 1);
    const auto value = [&scratch](int port) {
        return test::RunAdmin(scratch, {"--remote", "127.0.0.1:" + std::to_string(port), "--user",
                                        test::kDemoAdmin, "settings", "get", "SMTPPortEdit"})
            .out;
    };
    EXPECT_EQ(value(serverA.Port()), "2626\n");
    EXPECT_EQ(value(serverB.Port()), "25\n");
    unsetenv("KESTROVA_PASSWORD");
    ASSERT_TRUE(WaitFor([&] { return !form.Refreshing(); }));
}

// Two servers side by side, and a value of the first copied to the second
// through the rollout: a preview, a refusal when the second changed in
// between (it keeps its value), the copy, and the comparison without that
// field afterwards. Then a list line carried to a chosen row from the same
// window.
TEST(ServersForm, ShowsTwoServersSideBySideAndCopiesAValueToTheSecondWithAPreview) {
    test::ScratchDir scratch;
    const std::string a = test::MakeDemoInstallation(scratch, "a");
    const std::string b = test::MakeDemoInstallation(scratch, "b");
    ASSERT_FALSE(a.empty() || b.empty());
    test::ControldProcess serverA, serverB;
    ASSERT_TRUE(serverA.Start(a) && serverB.Start(b));
    const std::string list = scratch.Path() + "servers";
    ASSERT_TRUE(fleet::ServerList(list)
                    .Update([&](std::vector<fleet::ServerEntry>& entries) {
                        entries = {{"alpha", "127.0.0.1", serverA.Port(), test::kDemoAdmin, "", ""},
                                   {"beta", "127.0.0.1", serverB.Port(), test::kDemoAdmin, "", ""}};
                        return Status::Ok();
                    })
                    .ok());
    setenv("KESTROVA_PASSWORD", test::kDemoAdminPassword, 1);
    const auto admin = [&scratch](int port, std::vector<std::string> args) {
        args.insert(args.begin(), {"--remote", "127.0.0.1:" + std::to_string(port), "--user",
                                   test::kDemoAdmin});
        return test::RunAdmin(scratch, args);
    };
    ASSERT_EQ(admin(serverA.Port(), {"settings", "set", "SMTPPortEdit=2727"}).exitCode, 0);
    ASSERT_EQ(admin(serverA.Port(), {"domain", "add", "only-alpha.example"}).exitCode, 0);

    TServersForm::Options options;
    options.listPath = list;
    options.programDir = scratch.Path();
    options.deadlineMs = 3000;
    options.refreshSeconds = 0;
    options.password = [](const fleet::ServerEntry&) {
        return std::string(test::kDemoAdminPassword);
    };
    TServersForm form(options);
    form.show();
    form.Refresh();
    ASSERT_TRUE(WaitFor([&] { return !form.Refreshing(); }));
    auto* grid = form.findChild<QTableWidget*>(QStringLiteral("ServersGrid"));
    ASSERT_EQ(grid->rowCount(), 2);
    for (int row = 0; row < 2; ++row)
        EXPECT_EQ(grid->item(row, 9)->text(), QStringLiteral("never run")); // the self-test
    EXPECT_EQ(form.Compare(), nullptr); // one pair of rows is needed
    grid->selectAll();
    TServersCompareForm* compare = form.Compare();
    ASSERT_NE(compare, nullptr);
    auto* rows = compare->findChild<QTableWidget*>(QStringLiteral("CompareGrid"));
    auto* copy = compare->findChild<QPushButton*>(QStringLiteral("CopyToBButton"));
    auto* apply = compare->findChild<QPushButton*>(QStringLiteral("ApplyCopyButton"));
    auto* result = compare->findChild<QPlainTextEdit*>(QStringLiteral("CopyResult"));
    ASSERT_TRUE(rows && copy && apply && result);
    const auto rowOf = [rows](const QString& object, const QString& field) {
        for (int row = 0; row < rows->rowCount(); ++row)
            if (rows->item(row, 0)->text() == object && rows->item(row, 1)->text() == field)
                return row;
        return -1;
    };
    const int port = rowOf(QStringLiteral("settings"), QStringLiteral("SMTPPortEdit"));
    ASSERT_GE(port, 0);
    EXPECT_EQ(rows->item(port, 2)->text(), QStringLiteral("2727"));
    EXPECT_EQ(rows->item(port, 3)->text(), QStringLiteral("25"));
    const int domain = rowOf(QStringLiteral("domain only-alpha.example"), QString());
    ASSERT_GE(domain, 0);
    EXPECT_EQ(rows->item(domain, 2)->text(), QStringLiteral("present"));
    EXPECT_EQ(rows->item(domain, 3)->text(), QStringLiteral("absent"));
    // A domain has no one value to copy.
    rows->selectRow(domain);
    EXPECT_FALSE(copy->isEnabled());

    rows->selectRow(port);
    ASSERT_TRUE(copy->isEnabled());
    copy->click();
    EXPECT_EQ(result->toPlainText(),
              QStringLiteral("beta: would change\n  settings: SMTPPortEdit 25 \u2192 2727\n"
                             "nothing was changed yet"));
    ASSERT_TRUE(apply->isEnabled());
    // Meanwhile another administrator sets beta's port: the copy is refused.
    ASSERT_EQ(admin(serverB.Port(), {"settings", "set", "SMTPPortEdit=2828"}).exitCode, 0);
    apply->click();
    EXPECT_TRUE(result->toPlainText().startsWith(QStringLiteral("beta: refused - ")))
        << result->toPlainText().toStdString();
    EXPECT_EQ(admin(serverB.Port(), {"settings", "get", "SMTPPortEdit"}).out, "2828\n");
    // Compared again (by the apply): the row shows beta's new value.
    const int again = rowOf(QStringLiteral("settings"), QStringLiteral("SMTPPortEdit"));
    ASSERT_GE(again, 0);
    EXPECT_EQ(rows->item(again, 3)->text(), QStringLiteral("2828"));
    rows->selectRow(again);
    copy->click();
    ASSERT_TRUE(apply->isEnabled()) << result->toPlainText().toStdString();
    apply->click();
    EXPECT_EQ(result->toPlainText(), QStringLiteral("beta: changed"));
    EXPECT_EQ(admin(serverB.Port(), {"settings", "get", "SMTPPortEdit"}).out, "2727\n");
    EXPECT_EQ(rowOf(QStringLiteral("settings"), QStringLiteral("SMTPPortEdit")), -1);
    EXPECT_GE(rowOf(QStringLiteral("domain only-alpha.example"), QString()), 0);
    const test::RunResult history = admin(serverB.Port(), {"history", "list", "--json"});
    EXPECT_NE(history.out.find(test::kDemoAdmin), std::string::npos) << history.out;
    if (const char* file = std::getenv("KESTROVA_COMPARE_SCREENSHOT"))
        compare->grab().save(QString::fromLocal8Bit(file));

    // A list line to the chosen row, from the overview's change line.
    grid->clearSelection();
    for (int row = 0; row < grid->rowCount(); ++row)
        if (grid->item(row, 0)->text() == QStringLiteral("beta"))
            grid->selectRow(row);
    form.findChild<QLineEdit*>(QStringLiteral("AssignmentEdit"))
        ->setText(QStringLiteral("list add relay.dat \"10.1.2.3 # office\""));
    form.Preview();
    auto* change = form.findChild<QPlainTextEdit*>(QStringLiteral("ChangeResult"));
    EXPECT_EQ(change->toPlainText(),
              QStringLiteral("beta: would change\n  relay.dat line \"10.1.2.3 # office\": added\n"
                             "1 would change; nothing was changed yet"));
    form.findChild<QPushButton*>(QStringLiteral("ApplyButton"))->click();
    EXPECT_EQ(change->toPlainText(), QStringLiteral("beta: changed\n1 changed"));
    EXPECT_EQ(test::ReadAll(b + "config/relay.dat"), "10.1.2.3 # office\r\n");
    EXPECT_FALSE(std::filesystem::exists(a + "config/relay.dat"));
    unsetenv("KESTROVA_PASSWORD");
    ASSERT_TRUE(WaitFor([&] { return !form.Refreshing(); }));
}

// A loopback port nothing listens on (it was free a moment ago).
int ClosedPort() {
    const int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    int port = 0;
    if (bind(fd, reinterpret_cast<sockaddr*>(&address), length) == 0 &&
        getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) == 0)
        port = ntohs(address.sin_port);
    close(fd);
    return port;
}

// The main window's Servers section: the overview of the window above,
// built when the section is first shown, reached from the left bar and from
// Tools > Servers..., looking at the servers of the user's list in local and
// in remote mode alike.
class ServersSectionTest : public test::ConsoleFixture {
protected:
    void SetUp() override {
        ConsoleFixture::SetUp();
        WriteSettings();
        list_ = scratch_.Path() + "servers";
        setenv("KESTROVA_SERVERS", list_.c_str(), 1);
    }
    void TearDown() override {
        // Back to the list no console test reads (see ConsoleTestMain).
        setenv("KESTROVA_SERVERS", "/nonexistent/kestrova-console-tests-servers", 1);
    }
    void List(const std::vector<fleet::ServerEntry>& servers) {
        ASSERT_TRUE(fleet::ServerList(list_)
                        .Update([&](std::vector<fleet::ServerEntry>& entries) {
                            entries = servers;
                            return Status::Ok();
                        })
                        .ok());
    }
    // The state column by server name.
    static std::map<QString, QString> States(TServersForm& form) {
        std::map<QString, QString> states;
        auto* grid = form.findChild<QTableWidget*>(QStringLiteral("ServersGrid"));
        for (int row = 0; row < grid->rowCount(); ++row)
            states[grid->item(row, 0)->text()] = grid->item(row, 2)->text();
        return states;
    }

    test::ScratchDir scratch_;
    std::string list_;
};

TEST_F(ServersSectionTest, OpensFromTheLeftBarAndTheMenuAndKeepsLookingWhileHidden) {
    const std::string a = test::MakeDemoInstallation(scratch_, "a");
    const std::string b = test::MakeDemoInstallation(scratch_, "b");
    ASSERT_FALSE(a.empty() || b.empty());
    test::ControldProcess serverA, serverB;
    ASSERT_TRUE(serverA.Start(a, {"--failed-login-delay", "0"}) &&
                serverB.Start(b, {"--failed-login-delay", "0"}));
    const int closed = ClosedPort();
    List({{"alpha", "127.0.0.1", serverA.Port(), test::kDemoAdmin, "", ""},
          {"beta", "127.0.0.1", serverB.Port(), test::kDemoAdmin, "", ""},
          {"gamma", "127.0.0.1", closed, test::kDemoAdmin, "", ""}});

    // The passwords the window asks for, answered as an administrator would.
    std::vector<QString> asked;
    test::ModalDriver driver([&](QWidget* modal) {
        if (auto* dialog = qobject_cast<QInputDialog*>(modal)) {
            asked.push_back(dialog->labelText());
            dialog->setTextValue(QString::fromLatin1(test::kDemoAdminPassword));
            dialog->accept();
        }
        return false;
    });
    auto window = Start();
    window->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(window.get()));
    // Not built before it is first shown.
    EXPECT_EQ(window->findChild<TServersForm*>(), nullptr);

    auto* bar = window->findChild<QListWidget*>(QStringLiteral("LeftBarList"));
    ASSERT_NE(bar, nullptr);
    QTest::mouseClick(bar->viewport(), Qt::LeftButton, {},
                      bar->visualItemRect(bar->item(8)).center());
    ASSERT_EQ(window->SectionIndex(), 8);
    EXPECT_EQ(window->TitleText(), QStringLiteral("Servers"));
    auto* form = window->findChild<TServersForm*>();
    ASSERT_NE(form, nullptr);
    EXPECT_FALSE(form->isWindow());
    EXPECT_TRUE(window->Section(8)->isAncestorOf(form));
    EXPECT_TRUE(form->isVisible());
    ASSERT_TRUE(WaitFor([&] { return !form->Refreshing() && !form->Reports().empty(); }));
    auto states = States(*form);
    ASSERT_EQ(states.size(), 3u);
    EXPECT_EQ(states[QStringLiteral("alpha")], QStringLiteral("degraded"));
    EXPECT_EQ(states[QStringLiteral("beta")], QStringLiteral("degraded"));
    EXPECT_TRUE(states[QStringLiteral("gamma")].startsWith(QStringLiteral("unreachable: ")))
        << states[QStringLiteral("gamma")].toStdString();
    EXPECT_EQ(asked.size(), 3u); // once per server, gamma's before it was found gone

    // Another section is shown: the looks go on, and nobody is asked there.
    // A server added to the list meanwhile is left out (its password is not
    // known), not logged in to with an empty one; a server stopped shows.
    form->SetRefreshSeconds(1);
    window->ShowSection(2);
    serverB.Stop();
    List({{"alpha", "127.0.0.1", serverA.Port(), test::kDemoAdmin, "", ""},
          {"beta", "127.0.0.1", serverB.Port(), test::kDemoAdmin, "", ""},
          {"gamma", "127.0.0.1", closed, test::kDemoAdmin, "", ""},
          {"delta", "127.0.0.1", serverA.Port(), test::kDemoAdmin, "", ""}});
    ASSERT_TRUE(WaitFor([&] {
        return !form->Refreshing() && form->Reports().size() == 4 &&
               form->Reports()[1].reach == fleet::Reach::Unreachable;
    }));
    EXPECT_EQ(window->SectionIndex(), 2);
    EXPECT_EQ(asked.size(), 3u);
    states = States(*form);
    EXPECT_EQ(states[QStringLiteral("alpha")], QStringLiteral("degraded"));
    EXPECT_TRUE(states[QStringLiteral("beta")].startsWith(QStringLiteral("unreachable: ")));
    EXPECT_EQ(states[QStringLiteral("delta")],
              QStringLiteral("not looked at: no password given yet"));
    // delta was never logged in to: alpha's Control service counted no
    // failed log-in (delta names alpha's address).
    ASSERT_TRUE(form->Reports()[0].loginFailures.has_value());
    EXPECT_EQ(*form->Reports()[0].loginFailures, 0u);

    // Tools > Servers... shows the section; delta is asked for now and looked at.
    form->SetRefreshSeconds(0);
    QAction* item = window->findChild<QAction*>(QStringLiteral("ServersItem"));
    ASSERT_NE(item, nullptr);
    EXPECT_TRUE(window->Actions().Menu(QStringLiteral("ToolsMenu"))->actions().contains(item));
    EXPECT_EQ(item->text(), QStringLiteral("Ser&vers..."));
    item->trigger();
    EXPECT_EQ(window->SectionIndex(), 8);
    EXPECT_TRUE(window->Actions().Get(SectionCommand(8))->isChecked());
    ASSERT_TRUE(WaitFor([&] {
        return !form->Refreshing() &&
               States(*form)[QStringLiteral("delta")] == QStringLiteral("degraded");
    }));
    ASSERT_EQ(asked.size(), 4u);
    EXPECT_TRUE(asked.back().contains(QStringLiteral("delta"))) << asked.back().toStdString();

    // In remote mode the section shows the same list: it is the user's, not
    // the served installation's.
    test::ConnectAsDemoAdministrator(*window, serverA.Port());
    ASSERT_TRUE(window->RemoteMode());
    window->ShowSection(8);
    EXPECT_EQ(window->findChild<TServersForm*>(), form);
    form->Refresh();
    ASSERT_TRUE(WaitFor([&] { return !form->Refreshing(); }));
    states = States(*form);
    EXPECT_EQ(states.size(), 4u);
    EXPECT_EQ(states[QStringLiteral("alpha")], QStringLiteral("degraded"));
    EXPECT_EQ(asked.size(), 4u);
    if (const char* file = std::getenv("KESTROVA_SERVERS_SECTION_SCREENSHOT"))
        window->grab().save(QString::fromLocal8Bit(file));
}

// A console closed on the Servers section opens on it again, and its first
// look, which starts before the window is there to ask anyone, is made
// again once it is, with the password asked for.
TEST_F(ServersSectionTest, AConsoleClosedOnTheSectionOpensOnItAndLooksOnceItCanAsk) {
    const std::string a = test::MakeDemoInstallation(scratch_, "a");
    ASSERT_FALSE(a.empty());
    test::ControldProcess serverA;
    ASSERT_TRUE(serverA.Start(a, {"--failed-login-delay", "0"}));
    List({{"alpha", "127.0.0.1", serverA.Port(), test::kDemoAdmin, "", ""}});
    TConsolePreferences seeded;
    StoreWindowState(seeded, WindowState{40, 30, 1200, 800, false, 200, 8});
    ASSERT_TRUE(Registry().WriteBinary(QStringLiteral("Settings"), seeded.Stored()));
    int asked = 0;
    test::ModalDriver driver([&](QWidget* modal) {
        if (auto* dialog = qobject_cast<QInputDialog*>(modal)) {
            ++asked;
            dialog->setTextValue(QString::fromLatin1(test::kDemoAdminPassword));
            dialog->accept();
        }
        return false;
    });
    auto window = Start();
    EXPECT_EQ(window->SectionIndex(), 8);
    auto* form = window->findChild<TServersForm*>();
    ASSERT_NE(form, nullptr);
    EXPECT_EQ(asked, 0);
    window->show();
    ASSERT_TRUE(WaitFor([&] {
        return !form->Refreshing() &&
               States(*form)[QStringLiteral("alpha")] == QStringLiteral("degraded");
    }));
    EXPECT_EQ(asked, 1);
}

} // namespace
} // namespace kestrova
