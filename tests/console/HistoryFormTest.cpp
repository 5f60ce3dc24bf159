// The History window: "History..." of the Tools menu over changes that
// kestrova-admin made, filters kept in the console's settings, Revert with the
// refusal of a later change and "Revert anyway", long histories a page at a
// time, and the same window on a kestrova-controld over loopback. Set
// KESTROVA_DIALOG_SHOTS to a directory to keep a picture of the window.

#include "ConsoleFixture.h"
#include "RemoteTestSupport.h"
#include "FixtureServices.h"
#include "TestSupport.h"
#include "console/history/HistoryListModel.h"
#include "console/history/THistoryForm.h"
#include "remote/client/HistoryClient.h"
#include "remote/link/CommUnit.h"
#include "store/history/JournalActor.h"
#include "store/history/LocalHistory.h"
#include "store/install/Installation.h"

#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QDateTimeEdit>
#include <QDir>
#include <QLineEdit>
#include <QMenu>
#include <QScrollBar>
#include <QTableView>
#include <gtest/gtest.h>
#include <ctime>
#include <filesystem>
#include <map>

namespace kestrova {
namespace {

// Grabs the widget into a pixmap and checks it is not null on every run. Only when
// KESTROVA_DIALOG_SHOTS is set and not empty is that directory created, with any parents, and the
// picture saved there as the name plus ".png".
void Screenshot(QWidget& window, const QString& name) {
    const QPixmap shot = window.grab();
    EXPECT_FALSE(shot.isNull()) << name.toStdString();
    const QString dir = qEnvironmentVariable("KESTROVA_DIALOG_SHOTS");
    if (!dir.isEmpty()) {
        // An ASSERT inside a void helper returns only from this helper, not from the test, so a
        // failed mkpath skips the save but the calling test goes on.
        ASSERT_TRUE(QDir().mkpath(dir));
        EXPECT_TRUE(shot.save(dir + QStringLiteral("/") + name + QStringLiteral(".png")));
    }
}

// Looks up a child by object name at any depth below `parent`. A missing child is recorded as a
// failure that carries the name, and nullptr is still returned to the caller.
template <class T> T* Find(QWidget& parent, const char* name) {
    T* found = parent.findChild<T*>(QString::fromLatin1(name));
    EXPECT_NE(found, nullptr) << name;
    return found;
}

QString Cell(THistoryForm& form, int row, int column) {
    // An out-of-range row or column gives an invalid index, whose data converts to an empty
    // QString rather than failing.
    return form.Model().index(row, column).data().toString();
}

// The row of a change, -1 when it is not listed.
int RowOf(THistoryForm& form, uint64_t id) {
    // Scans only the rows the model has loaded so far, so a change beyond the fetched pages also
    // gives -1.
    for (int row = 0; row < form.Model().rowCount(); ++row)
        if (form.Model().Item(row).id == id)
            return row;
    return -1;
}

// Today's local date as year-month-day; the ten characters and the terminator fit in the 16-byte
// buffer. localtime_r fills the caller's struct instead of a shared one. The revert test matches
// it against the dated trash folder named in the message.
std::string Today() {
    const std::time_t now = std::time(nullptr);
    std::tm local{};
    localtime_r(&now, &local);
    char text[16];
    std::strftime(text, sizeof text, "%Y-%m-%d", &local);
    return text;
}

uint64_t LastId(const std::string& dir) {
    // Opens the installation anew on each call, so the journal is read as the admin program or the
    // control service last left it on disk; callers use it only after at least one change has been
    // journaled.
    Installation installation(dir);
    return *ChangeJournal(installation.Paths().ConfigDir).LastId();
}

std::string SmtpPort(const test::ScratchDir& scratch, const std::string& dir) {
    // The admin program's standard output keeps its trailing newline, which is why results are
    // compared with strings such as "25\n".
    return test::RunAdmin(scratch, {"--install", dir, "settings", "get", "SMTPPortEdit"}).out;
}

// Runs against the whole console window built by ConsoleFixture, so the Tools menu and the stored
// console settings take part.
class HistoryMenuTest : public test::ConsoleFixture {};

TEST_F(HistoryMenuTest, ToolsHistoryListsTheCommandLinesChangesAndKeepsTheFilters) {
    WriteSettings();
    test::ScratchDir scratch;
    ASSERT_EQ(
        test::RunAdmin(scratch, {"--install", ProgramDir(), "settings", "set", "SMTPPortEdit=2525"})
            .exitCode,
        0);
    // Taken before the window starts, so it is the id of the 2525 change just made by the admin
    // program.
    const uint64_t id = LastId(ProgramDir());
    auto window = Start();
    QMenu* tools = window->findChild<QMenu*>(QStringLiteral("ToolsMenu"));
    ASSERT_NE(tools, nullptr);
    QAction* action = window->findChild<QAction*>(QStringLiteral("HistoryAction"));
    ASSERT_NE(action, nullptr);
    EXPECT_TRUE(tools->actions().contains(action));
    EXPECT_EQ(action->text(), QStringLiteral("&History..."));
    // Triggering the action creates the form as a child of the window, which is why findChild on
    // the window finds it.
    action->trigger();
    auto* form = window->findChild<THistoryForm*>();
    ASSERT_NE(form, nullptr);
    const int row = RowOf(*form, id);
    // Row 0 means the list is newest first and the just-made change is the latest entry.
    ASSERT_EQ(row, 0);
    EXPECT_EQ(Cell(*form, row, HistoryListModel::WhoColumn), QString::fromLatin1(LocalUserName()));
    EXPECT_EQ(Cell(*form, row, HistoryListModel::ProgramColumn), QStringLiteral("kestrova-admin"));
    EXPECT_EQ(Cell(*form, row, HistoryListModel::ObjectsColumn),
              QStringLiteral("settings changed"));

    // A filter narrows the list and is kept for the next opening.
    Find<QLineEdit>(*form, "WhoEdit")->setText(QStringLiteral("nobody"));
    // The filters are written to the console settings on refresh, as the HistoryWho check below
    // shows, not only when the form closes.
    form->RefreshClick();
    EXPECT_EQ(form->Model().rowCount(), 0);
    EXPECT_EQ(form->StatusText(), QStringLiteral("No change matches the filters."));
    EXPECT_EQ(Registry().ReadString(QStringLiteral("HistoryWho")), QStringLiteral("nobody"));
    // Closing alone leaves the form alive. Processing events and then the deferred deletes
    // destroys it, so the findChild after the next trigger returns the fresh form and not the old
    // one.
    form->close();
    QApplication::processEvents();
    QApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    action->trigger();
    form = window->findChild<THistoryForm*>();
    ASSERT_NE(form, nullptr);
    EXPECT_EQ(Find<QLineEdit>(*form, "WhoEdit")->text(), QStringLiteral("nobody"));
    Find<QLineEdit>(*form, "WhoEdit")->clear();
    Find<QLineEdit>(*form, "ObjectEdit")->setText(QStringLiteral("settings"));
    form->RefreshClick();
    ASSERT_GE(form->Model().rowCount(), 1);
    for (int r = 0; r < form->Model().rowCount(); ++r)
        EXPECT_TRUE(Cell(*form, r, HistoryListModel::ObjectsColumn).startsWith(u"settings "));

    // Revert puts the port back, adds an entry, and the console reads the
    // settings again.
    form->SelectRow(RowOf(*form, id));
    EXPECT_TRUE(form->ChangeText().startsWith(QStringLiteral("Change %1 at ").arg(id)))
        << form->ChangeText().toStdString();
    // The one scripted Yes answers the revert confirmation. UnscriptedQuestions below proves no
    // other question was asked.
    notifier.QueueAnswer(Answer::Yes);
    form->RevertClick();
    // 25 is the port the settings had before the 2525 change, so the revert restored the earlier
    // value.
    EXPECT_EQ(SmtpPort(scratch, ProgramDir()), "25\n");
    // The revert is itself journaled as the next id, id + 1, and the notice names both ids.
    EXPECT_EQ(notifier.Count("Change " + std::to_string(id) + " is reverted by change " +
                             std::to_string(id + 1) + "."),
              1u);
    EXPECT_EQ(notifier.UnscriptedQuestions(), 0u);
    // The list is reloaded after the revert, and the new entry is on top, described as a revert of
    // the original.
    EXPECT_EQ(form->Model().Item(0).id, id + 1);
    EXPECT_EQ(Cell(*form, 0, HistoryListModel::ChangeColumn),
              QStringLiteral("revert of %1").arg(id));
}

// Builds the form directly on a fresh demo installation with FixtureServices standing in for the
// console window, so a test reads what the form asked of the window through the service counters.
class HistoryFormTest : public ::testing::Test {
protected:
    void SetUp() override {
        dir_ = test::MakeDemoInstallation(scratch_, "demo");
        ASSERT_FALSE(dir_.empty());
        // The installation is made first because the local history, the file access and the
        // services all hold references to it.
        installation_ = std::make_unique<Installation>(dir_);
        local_ = std::make_unique<LocalHistory>(*installation_);
        files_ = std::make_unique<LocalConfigFiles>(*installation_);
        // The notifier is declared before the services that keep a reference to it, so it is
        // destroyed after them.
        services_ = std::make_unique<test::FixtureServices>(*installation_, *files_, notifier_);
    }

    // The lambda captures `source` by reference and hands back the same object on each call, so
    // the source must outlive the form built from this context.
    HistoryFormContext Context(HistorySource& source) {
        return {*services_, [&source]() -> HistorySource& {
                    return source;
                }};
    }

    // True only when the admin program exits with code 0. Each call appends one journal entry that
    // changes SMTPPortEdit.
    bool Set(const std::string& port) {
        return test::RunAdmin(scratch_,
                              {"--install", dir_, "settings", "set", "SMTPPortEdit=" + port})
                   .exitCode == 0;
    }

    test::ScratchDir scratch_;
    std::string dir_;
    std::unique_ptr<Installation> installation_;
    std::unique_ptr<LocalHistory> local_;
    ScriptedNotifier notifier_;
    std::unique_ptr<LocalConfigFiles> files_;
    // Keeps the filters in `preferences` and counts the reloads after a
    // revert in `reread`.
    std::unique_ptr<test::FixtureServices> services_;
};

TEST_F(HistoryFormTest, ALaterChangeBlocksTheRevertUntilRevertAnyway) {
    ASSERT_TRUE(Set("2525"));
    // The first change (to 2525) is the one to revert; the second (to 2626) changes the same
    // setting and gets id first + 1.
    const uint64_t first = LastId(dir_);
    ASSERT_TRUE(Set("2626"));
    THistoryForm form(Context(*local_));
    form.show();
    form.SelectRow(RowOf(form, first));
    EXPECT_NE(form.ChangeText().indexOf(QStringLiteral("settings")), -1);
    Screenshot(form, QStringLiteral("history"));

    // Asked, then refused with the object and the later entry named; "No"
    // to reverting anyway leaves everything as it is.
    notifier_.QueueAnswer(Answer::Yes);
    notifier_.QueueAnswer(Answer::No);
    form.RevertClick();
    // Two notices were shown: the confirmation and the refusal, which is itself a question.
    ASSERT_EQ(notifier_.Notices().size(), 2u);
    const auto& refusal = notifier_.Notices()[1];
    EXPECT_TRUE(refusal.question);
    EXPECT_EQ(refusal.kind, NoticeKind::Warning);
    EXPECT_NE(refusal.text.find("settings was changed again by entry " + std::to_string(first + 1)),
              std::string::npos)
        << refusal.text;
    EXPECT_NE(refusal.text.find("Revert anyway?"), std::string::npos);
    EXPECT_EQ(SmtpPort(scratch_, dir_), "2626\n");
    // Declining left the journal unchanged: the last id is still the 2626 change.
    EXPECT_EQ(LastId(dir_), first + 1);
    // Without a revert the form never asked the window to reread the installation.
    EXPECT_EQ(services_->reread, 0);

    // "No" to the first question asks nothing more.
    notifier_.Clear();
    // Declining the confirmation stops before the later-change check, so only one notice appears.
    notifier_.QueueAnswer(Answer::No);
    form.RevertClick();
    EXPECT_EQ(notifier_.Notices().size(), 1u);

    // Revert anyway: the port the change found comes back.
    notifier_.Clear();
    notifier_.QueueAnswer(Answer::Yes);
    notifier_.QueueAnswer(Answer::Yes);
    form.RevertClick();
    // Reverting anyway restores the value the first change replaced (25), not 2626. The revert
    // entry gets id first + 2 and triggers one reread.
    EXPECT_EQ(SmtpPort(scratch_, dir_), "25\n");
    EXPECT_EQ(services_->reread, 1);
    EXPECT_EQ(form.Model().Item(0).id, first + 2);
    EXPECT_EQ(notifier_.UnscriptedQuestions(), 0u);
}

TEST_F(HistoryFormTest, ALongHistoryLoadsAPageAtATimeAsTheListScrolls) {
    ChangeJournal journal(installation_->Paths().ConfigDir);
    // Fifty entries past one page, so the first load cannot hold them all and at least one more
    // fetch is needed.
    const std::size_t added = HistoryListModel::PageSize + 50;
    for (std::size_t i = 0; i < added; ++i) {
        JournalEntry entry;
        entry.summary = "file saved";
        JournalObject object;
        object.kind = std::string(JournalKind::File);
        object.name = "note" + std::to_string(i) + ".txt";
        object.file = object.name;
        ASSERT_TRUE(object.SetBefore("a\n") && object.SetAfter("b\n"));
        entry.objects.push_back(std::move(object));
        ASSERT_TRUE(journal.Append(std::move(entry)));
    }
    // Comparing rowCount with this id further down takes journal ids to run from 1 without gaps,
    // so the last id equals the number of entries.
    const uint64_t total = LastId(dir_);
    THistoryForm form(Context(*local_));
    form.resize(900, 500);
    form.show();
    QApplication::processEvents();
    EXPECT_EQ(form.Model().rowCount(), static_cast<int>(HistoryListModel::PageSize));
    EXPECT_TRUE(form.Model().canFetchMore({}));
    EXPECT_NE(form.StatusText().indexOf(QStringLiteral("scroll down")), -1);
    // Scrolling to the end fetches the rest.
    for (int i = 0; i < 5 && form.Model().canFetchMore({}); ++i) {
        QScrollBar* bar = form.List().verticalScrollBar();
        bar->setValue(bar->maximum());
        QApplication::processEvents();
    }
    EXPECT_EQ(form.Model().rowCount(), static_cast<int>(total));
    EXPECT_FALSE(form.Model().canFetchMore({}));
    // Ids strictly fall down the list, so pages joined without duplicates and in newest-first
    // order.
    for (int row = 1; row < form.Model().rowCount(); ++row)
        ASSERT_LT(form.Model().Item(row).id, form.Model().Item(row - 1).id);
    // A text file's change is a unified diff.
    form.SelectRow(0);
    EXPECT_NE(form.ChangeText().indexOf(QStringLiteral("-a")), -1)
        << form.ChangeText().toStdString();
    EXPECT_NE(form.ChangeText().indexOf(QStringLiteral("+b")), -1);
}

TEST_F(HistoryFormTest, ValuesSayWhatTheyMeanAndTheObjectsColumnShowsEveryObject) {
    // State 2 and the mailbox limit of 777 give the two annotated values checked below.
    ASSERT_EQ(test::RunAdmin(scratch_, {"--install", dir_, "account", "set",
                                        "john@kestrova-demo.test", "State=2", "MailboxLimit=777"})
                  .exitCode,
              0);
    const uint64_t state = LastId(dir_);
    ChangeJournal journal(installation_->Paths().ConfigDir);
    JournalEntry entry;
    entry.summary = "files saved";
    // Four long names make the objects text wider than its column, so the tooltip and the column
    // width are exercised.
    for (const char* name : {"alpha-list-of-a-long-name.txt", "beta-list-of-a-long-name.txt",
                             "gamma-list-of-a-long-name.txt", "delta-list-of-a-long-name.txt"}) {
        JournalObject object;
        object.kind = std::string(JournalKind::File);
        object.name = name;
        object.file = name;
        ASSERT_TRUE(object.SetBefore("a\n") && object.SetAfter("b\n"));
        entry.objects.push_back(std::move(object));
    }
    ASSERT_TRUE(journal.Append(std::move(entry)));

    THistoryForm form(Context(*local_));
    form.resize(900, 560);
    form.show();
    QApplication::processEvents();
    // The stored numbers with what they mean, as `history show` prints them.
    form.SelectRow(RowOf(form, state));
    EXPECT_NE(form.ChangeText().indexOf(QStringLiteral(
                  "account john@kestrova-demo.test: State 0 (Enabled) \u2192 2 (Disabled (Login, "
                  "Receive))")),
              -1)
        << form.ChangeText().toStdString();
    EXPECT_NE(form.ChangeText().indexOf(QStringLiteral(" \u2192 777 kB")), -1)
        << form.ChangeText().toStdString();
    // The admin program's `history show` must describe the same value in the same words as the
    // form.
    const test::RunResult shown =
        test::RunAdmin(scratch_, {"--install", dir_, "history", "show", std::to_string(state)});
    EXPECT_NE(shown.out.find("State 0 (Enabled) \u2192 2 (Disabled (Login, Receive))"),
              std::string::npos)
        << shown.out;

    // Four long objects do not fit the cell: the tip lists each on its line,
    // and the column has the room the short columns leave.
    const QModelIndex objects = form.Model().index(0, HistoryListModel::ObjectsColumn);
    EXPECT_EQ(objects.data(Qt::ToolTipRole).toString(),
              QStringLiteral("file alpha-list-of-a-long-name.txt changed\n"
                             "file beta-list-of-a-long-name.txt changed\n"
                             "file gamma-list-of-a-long-name.txt changed\n"
                             "file delta-list-of-a-long-name.txt changed"));
    // The objects column must get at least 280 pixels from the space the shorter columns leave.
    EXPECT_GE(form.List().columnWidth(HistoryListModel::ObjectsColumn), 280)
        << form.List().columnWidth(HistoryListModel::ObjectsColumn);
}

TEST_F(HistoryFormTest, RevertingADeleteBringsTheMailBackLocallyAndThroughTheControlService) {
    // One control service serves the pass over the remote source. The local pass works on the same
    // installation directly.
    test::ControldProcess daemon;
    ASSERT_TRUE(daemon.Start(dir_));
    remote::TCommUnit link;
    ASSERT_TRUE(test::ConnectAndLogIn(link, daemon.Port()));
    remote::HistoryClient remoteHistory(link);
    // dir_ ends with its separator, so the mailbox path is joined without adding one.
    const std::string mailbox = dir_ + "mail/kestrova-demo.test/john";
    for (HistorySource* source : {static_cast<HistorySource*>(local_.get()),
                                  static_cast<HistorySource*>(&remoteHistory)}) {
        SCOPED_TRACE(source == local_.get() ? "local" : "remote");
        // The files are written again on each pass. The previous pass's revert brought the account
        // back, so each pass deletes it anew and gets its own journal entry to revert.
        scratch_.Write("demo/mail/kestrova-demo.test/john/00001.msg", std::string(500, 'm'));
        scratch_.Write("demo/mail/kestrova-demo.test/john/inbox/00002.imap", "Subject: hi");
        ASSERT_EQ(test::RunAdmin(scratch_, {"--install", dir_, "account", "delete",
                                            "john@kestrova-demo.test", "--delete-directory"})
                      .exitCode,
                  0);
        ASSERT_FALSE(std::filesystem::exists(mailbox));
        const uint64_t deleted = LastId(dir_);
        THistoryForm form(Context(*source));
        form.SelectRow(RowOf(form, deleted));
        notifier_.Clear();
        notifier_.QueueAnswer(Answer::Yes);
        form.RevertClick();
        ASSERT_FALSE(notifier_.Notices().empty());
        const std::string& told = notifier_.Notices().back().text;
        EXPECT_NE(told.find("is reverted by change"), std::string::npos) << told;
        EXPECT_NE(told.find("The mailbox of john"), std::string::npos) << told;
        // The trash folder is named after today's local date followed by a slash, so this only
        // checks the date part of the path.
        EXPECT_NE(told.find("came back from the trash (" + Today() + "/"), std::string::npos)
            << told;
        // The message describes the restore in plain words and does not contain the text "trash
        // restore".
        EXPECT_EQ(told.find("trash restore"), std::string::npos) << told;
        EXPECT_EQ(test::ReadAll(mailbox + "/00001.msg"), std::string(500, 'm'));
        EXPECT_EQ(test::ReadAll(mailbox + "/inbox/00002.imap"), "Subject: hi");
        // The account exists again after the revert, so `account show` succeeds.
        const test::RunResult shown = test::RunAdmin(
            scratch_, {"--install", dir_, "account", "show", "john@kestrova-demo.test"});
        EXPECT_EQ(shown.exitCode, 0) << shown.err;
        EXPECT_EQ(notifier_.UnscriptedQuestions(), 0u);
    }
}

TEST_F(HistoryFormTest, TheWindowWorksThroughTheControlService) {
    ASSERT_TRUE(Set("2525"));
    const uint64_t id = LastId(dir_);
    test::ControldProcess daemon;
    ASSERT_TRUE(daemon.Start(dir_));
    remote::TCommUnit link;
    ASSERT_TRUE(test::ConnectAndLogIn(link, daemon.Port()));
    remote::HistoryClient remoteHistory(link);
    THistoryForm form(Context(remoteHistory));
    // The form loads as soon as it is constructed, and its newest row is the 2525 change read
    // through the control service.
    ASSERT_EQ(form.Model().Item(0).id, id);
    // The since filter: nothing is newer than tomorrow.
    Find<QCheckBox>(form, "SinceCheck")->setChecked(true);
    // One day ahead in UTC, so no journaled change can be newer and the list comes back empty.
    Find<QDateTimeEdit>(form, "SinceEdit")->setDateTime(QDateTime::currentDateTimeUtc().addDays(1));
    form.RefreshClick();
    EXPECT_EQ(form.Model().rowCount(), 0);
    // The since filter is stored through the services' WritePreference under HistorySince.
    EXPECT_FALSE(services_->preferences[QStringLiteral("HistorySince")].isEmpty());
    Find<QCheckBox>(form, "SinceCheck")->setChecked(false);
    form.RefreshClick();
    form.SelectRow(RowOf(form, id));
    notifier_.QueueAnswer(Answer::Yes);
    form.RevertClick();
    EXPECT_EQ(SmtpPort(scratch_, dir_), "25\n");
    ASSERT_EQ(form.Model().Item(0).id, id + 1);
    // A revert through the control service is journaled with the logged-in demo administrator, the
    // loopback address and the service's program name.
    EXPECT_EQ(Cell(form, 0, HistoryListModel::WhoColumn), QString::fromLatin1(test::kDemoAdmin));
    EXPECT_EQ(Cell(form, 0, HistoryListModel::AddressColumn), QStringLiteral("127.0.0.1"));
    EXPECT_EQ(Cell(form, 0, HistoryListModel::ProgramColumn), QStringLiteral("kestrova-controld"));
}

} // namespace
} // namespace kestrova
