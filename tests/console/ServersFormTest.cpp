// The Servers window against real kestrova-controld processes: every server
// of the list in the grid with its state and colour, refreshed without
// blocking the window, sortable, and a settings field carried to the chosen
// rows after a preview.

#include "RemoteTestSupport.h"
#include "TestSupport.h"
#include "console/fleet/TServersCompareForm.h"
#include "console/fleet/TServersForm.h"
#include "fleet/ServerList.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTableWidget>
#include <filesystem>
#include <gtest/gtest.h>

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

} // namespace
} // namespace kestrova
