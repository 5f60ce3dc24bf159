// The Trash window of the Tools menu: a deleted account's mailbox is listed
// with the day of the delete, its size and its files, goes back only once the
// account is there again, and is purged only after a question — on the
// installation itself and through a kestrova-controld over loopback, where
// only an administrator reaches the trash. Set KESTROVA_DIALOG_SHOTS to a
// directory to keep a picture of the window.

#include "ConsoleFixture.h"
#include "FixtureServices.h"
#include "RemoteTestSupport.h"
#include "TestSupport.h"
#include "console/trash/TTrashForm.h"
#include "remote/client/TrashClient.h"
#include "remote/link/CommUnit.h"
#include "store/install/Installation.h"
#include "store/install/LocalStore.h"
#include "store/trash/TrashSource.h"

#include <QAction>
#include <QApplication>
#include <QMenu>
#include <QPushButton>
#include <QTableWidget>
#include <ctime>
#include <filesystem>
#include <gtest/gtest.h>
#include <map>

namespace kestrova {
namespace {

namespace fs = std::filesystem;

// Every entry below a directory: files with their bytes, directories marked.
using Tree = std::map<std::string, std::string>;
Tree ReadTree(const std::string& root) {
    Tree tree;
    if (!fs::exists(fs::symlink_status(root)))
        return tree;
    for (auto it = fs::recursive_directory_iterator(root); it != fs::recursive_directory_iterator();
         ++it) {
        const std::string name = fs::relative(it->path(), root).generic_string();
        tree[name] = it->is_directory() ? std::string("<dir>") : test::ReadAll(it->path().string());
    }
    return tree;
}

std::string Today() {
    const std::time_t now = std::time(nullptr);
    std::tm local{};
    localtime_r(&now, &local);
    char text[16];
    std::strftime(text, sizeof text, "%Y-%m-%d", &local);
    return text;
}

// Everything below the trash directory that is neither a day nor an item of
// one: what a purge must not leave behind.
std::vector<std::string> Leftovers(const std::string& trash) {
    std::vector<std::string> names;
    if (!fs::exists(trash))
        return names;
    for (const auto& day : fs::directory_iterator(trash)) {
        names.push_back(day.path().filename().string());
        for (const auto& item : fs::directory_iterator(day.path()))
            names.push_back(day.path().filename().string() + "/" + item.path().filename().string());
    }
    return names;
}

class TrashFormTest : public ::testing::TestWithParam<bool> {
protected:
    void SetUp() override {
        dir_ = test::MakeDemoInstallation(scratch_, "demo");
        ASSERT_FALSE(dir_.empty());
        mail_ = dir_ + "mail/";
        installation_ = std::make_unique<Installation>(dir_);
        // As the console opens it: the settings and the domains read.
        ASSERT_TRUE(LocalStore(*installation_).LoadSettingsRecord());
        local_ = std::make_unique<LocalTrash>(*installation_);
        files_ = std::make_unique<LocalConfigFiles>(*installation_);
        services_ = std::make_unique<test::FixtureServices>(*installation_, *files_, notifier_);
        if (GetParam()) {
            ASSERT_TRUE(daemon_.Start(dir_));
            ASSERT_TRUE(test::ConnectAndLogIn(link_, daemon_.Port()));
            remote_ = std::make_unique<remote::TrashClient>(link_);
        }
    }

    TrashSource& Source() { return GetParam() ? static_cast<TrashSource&>(*remote_) : *local_; }

    TrashFormContext Context() {
        return {*services_, [this]() -> TrashSource& {
                    return Source();
                }};
    }

    int Admin(std::vector<std::string> args) {
        args.insert(args.begin(), {"--install", dir_});
        const test::RunResult result = test::RunAdmin(scratch_, args);
        EXPECT_EQ(result.exitCode, 0) << result.err;
        return result.exitCode;
    }

    // john's mailbox: 3000 bytes of mail and a folder with 13 more.
    Tree MakeMailbox() {
        std::string bytes(3000, '\0');
        for (std::size_t i = 0; i < bytes.size(); ++i)
            bytes[i] = static_cast<char>(i * 13);
        scratch_.Write("demo/mail/kestrova-demo.test/john/00001.msg", bytes);
        scratch_.Write("demo/mail/kestrova-demo.test/john/inbox/00002.imap", "Subject: john");
        return ReadTree(mail_ + "kestrova-demo.test/john");
    }

    bool HasText(const std::string& part) const {
        for (const auto& notice : notifier_.Notices())
            if (notice.text.find(part) != std::string::npos)
                return true;
        return false;
    }

    test::ScratchDir scratch_;
    std::string dir_;
    std::string mail_;
    std::unique_ptr<Installation> installation_;
    std::unique_ptr<LocalTrash> local_;
    test::ControldProcess daemon_;
    remote::TCommUnit link_;
    std::unique_ptr<remote::TrashClient> remote_;
    ScriptedNotifier notifier_;
    std::unique_ptr<LocalConfigFiles> files_;
    // Counts the reloads after a restore in `reread`.
    std::unique_ptr<test::FixtureServices> services_;
};

TEST_P(TrashFormTest, ADeletedMailboxIsListedRestoredAndPurged) {
    const Tree john = MakeMailbox();
    ASSERT_EQ(Admin({"account", "delete", "john@kestrova-demo.test", "--delete-directory"}), 0);
    ASSERT_FALSE(fs::exists(mail_ + "kestrova-demo.test/john"));

    TTrashForm form(Context());
    form.show();
    ASSERT_EQ(form.Items().size(), 1u) << form.StatusText().toStdString();
    const TrashListing item = form.Items()[0];
    EXPECT_EQ(item.original, "kestrova-demo.test/john");
    EXPECT_EQ(item.day, Today());
    EXPECT_EQ(item.id.substr(0, 11), Today() + "/");
    EXPECT_EQ(item.bytes, 3013u);
    EXPECT_EQ(item.files, 2u);
    ASSERT_EQ(form.List().rowCount(), 1);
    EXPECT_EQ(form.List().item(0, TTrashForm::ItemColumn)->text(),
              QStringLiteral("kestrova-demo.test/john"));
    EXPECT_EQ(form.List().item(0, TTrashForm::DayColumn)->text(), QString::fromStdString(Today()));
    EXPECT_NE(form.List().item(0, TTrashForm::SizeColumn)->toolTip().indexOf(u"3"), -1);
    EXPECT_EQ(form.List().item(0, TTrashForm::FilesColumn)->text(), QStringLiteral("2"));
    EXPECT_NE(form.StatusText().indexOf(u"1 item"), -1) << form.StatusText().toStdString();
    // KESTROVA_DIALOG_SHOTS: a directory to keep a picture of the window in.
    if (const QString shots = qEnvironmentVariable("KESTROVA_DIALOG_SHOTS");
        !shots.isEmpty() && !GetParam()) {
        form.resize(820, 360);
        QApplication::processEvents();
        EXPECT_TRUE(form.grab().save(shots + QStringLiteral("/trash.png")));
    }

    // Nothing is selected: nothing to restore or purge.
    EXPECT_FALSE(form.findChild<QPushButton*>(QStringLiteral("RestoreButton"))->isEnabled());
    EXPECT_FALSE(form.findChild<QPushButton*>(QStringLiteral("PurgeButton"))->isEnabled());
    ASSERT_TRUE(form.SelectItem(QString::fromStdString(item.id)));
    EXPECT_TRUE(form.findChild<QPushButton*>(QStringLiteral("PurgeButton"))->isEnabled());

    // Not back while no account owns the directory; it stays in the trash.
    form.RestoreClick();
    EXPECT_TRUE(HasText("add the account again first"))
        << (notifier_.Notices().empty() ? std::string("no notice")
                                        : notifier_.Notices().back().text);
    EXPECT_EQ(form.Items().size(), 1u);
    EXPECT_EQ(services_->reread, 0);

    // With the account there again it comes back byte for byte.
    ASSERT_EQ(Admin({"account", "add", "kestrova-demo.test", "user", "Alias=john", "Password=pw"}),
              0);
    notifier_.Clear();
    ASSERT_TRUE(form.SelectItem(QString::fromStdString(item.id)));
    form.RestoreClick();
    EXPECT_EQ(notifier_.Count("kestrova-demo.test/john is back in the mail directory."), 1u);
    EXPECT_EQ(ReadTree(mail_ + "kestrova-demo.test/john"), john);
    EXPECT_TRUE(form.Items().empty());
    EXPECT_EQ(form.StatusText(), QStringLiteral("The trash is empty."));
    EXPECT_EQ(services_->reread, 1);

    // Purge asks first, naming the mailbox and its size; "No" keeps it.
    ASSERT_EQ(Admin({"account", "delete", "john@kestrova-demo.test", "--delete-directory"}), 0);
    form.RefreshClick();
    ASSERT_EQ(form.Items().size(), 1u);
    const std::string second = form.Items()[0].id;
    ASSERT_TRUE(form.SelectItem(QString::fromStdString(second)));
    notifier_.Clear();
    notifier_.QueueAnswer(Answer::No);
    form.PurgeClick();
    ASSERT_EQ(notifier_.Notices().size(), 1u);
    EXPECT_TRUE(notifier_.Notices()[0].question);
    EXPECT_NE(notifier_.Notices()[0].text.find("Purge kestrova-demo.test/john (deleted on " +
                                               Today()),
              std::string::npos)
        << notifier_.Notices()[0].text;
    EXPECT_NE(notifier_.Notices()[0].text.find("2 files"), std::string::npos);
    EXPECT_NE(notifier_.Notices()[0].text.find("for good"), std::string::npos);
    EXPECT_EQ(ReadTree(mail_ + ".trash/" + second), john);

    notifier_.QueueAnswer(Answer::Yes);
    form.PurgeClick();
    EXPECT_TRUE(form.Items().empty());
    EXPECT_EQ(notifier_.UnscriptedQuestions(), 0u);
    EXPECT_FALSE(fs::exists(mail_ + "kestrova-demo.test/john"));
    // Only the (now empty) day is left: no item, no half-purged tree.
    EXPECT_EQ(Leftovers(mail_ + ".trash"), std::vector<std::string>{Today()});

    // An item that is gone is named, not purged twice.
    EXPECT_FALSE(Source().Purge(second));
    EXPECT_NE(Source().Purge(second).message().find("holds no item"), std::string::npos);
}

INSTANTIATE_TEST_SUITE_P(LocalAndRemote, TrashFormTest, ::testing::Bool(),
                         [](const ::testing::TestParamInfo<bool>& param) {
                             return param.param ? "ThroughControld" : "Local";
                         });

TEST(TrashLinkTest, OnlyAnAdministratorReachesTheTrash) {
    test::ScratchDir scratch;
    const std::string dir = test::MakeDemoInstallation(scratch, "demo");
    ASSERT_FALSE(dir.empty());
    scratch.Write("demo/mail/kestrova-demo.test/john/00001.msg", "mail");
    ASSERT_EQ(test::RunAdmin(scratch, {"--install", dir, "account", "delete",
                                       "john@kestrova-demo.test", "--delete-directory"})
                  .exitCode,
              0);
    Installation installation(dir);
    const auto items = ListMailTrashWithSizes(installation);
    ASSERT_TRUE(items);
    ASSERT_EQ(items->size(), 1u);
    const std::string id = (*items)[0].id;

    test::ControldProcess daemon;
    ASSERT_TRUE(daemon.Start(dir));
    // mary is a user, not an administrator: no session, and a trash command
    // on that link is not answered.
    remote::TCommUnit link;
    EXPECT_FALSE(test::ConnectAndLogIn(link, daemon.Port(), true, "mary@kestrova-demo.test",
                                       "demo-mary"));
    remote::TrashClient client(link);
    EXPECT_FALSE(client.Purge(id));
    EXPECT_FALSE(client.List());
    EXPECT_TRUE(fs::exists(dir + "mail/.trash/" + id + "/00001.msg"));

    // An administrator's session lists it.
    remote::TCommUnit admin;
    ASSERT_TRUE(test::ConnectAndLogIn(admin, daemon.Port()));
    const auto listed = remote::TrashClient(admin).List();
    ASSERT_TRUE(listed) << listed.message();
    EXPECT_EQ(*listed, *items);
}

class TrashMenuTest : public test::ConsoleFixture {};

TEST_F(TrashMenuTest, ToolsTrashOpensOneWindowOverTheInstallation) {
    WriteSettings();
    auto window = Start();
    QMenu* tools = window->findChild<QMenu*>(QStringLiteral("ToolsMenu"));
    ASSERT_NE(tools, nullptr);
    QAction* action = window->findChild<QAction*>(QStringLiteral("TrashAction"));
    ASSERT_NE(action, nullptr);
    EXPECT_TRUE(tools->actions().contains(action));
    action->trigger();
    action->trigger();
    EXPECT_EQ(window->findChildren<TTrashForm*>().size(), 1);
    auto* form = window->findChild<TTrashForm*>();
    ASSERT_NE(form, nullptr);
    EXPECT_TRUE(form->Items().empty());
    EXPECT_EQ(form->StatusText(), QStringLiteral("The trash is empty."));
}

} // namespace
} // namespace kestrova
