// The Servers window against real kestrova-controld processes: every server
// of the list in the grid with its state and colour, refreshed without
// blocking the window, sortable, and a settings field carried to the chosen
// rows after a preview.

#include "RemoteTestSupport.h"
#include "TestSupport.h"
#include "console/fleet/TServersForm.h"
#include "fleet/ServerList.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTableWidget>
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

} // namespace
} // namespace kestrova
