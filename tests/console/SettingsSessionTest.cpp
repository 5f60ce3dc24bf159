// The settings lifecycle without a window: a fake window records the steps
// the session asks of it, over a real installation directory.

#include "consolecore/SettingsSession.h"

#include "ConsoleFixture.h"
#include "TestSupport.h"
#include "store/install/Installation.h"
#include "store/install/LocalStore.h"
#include "store/install/StoreAccess.h"
#include "store/settings/SettingsFile.h"

#include <QDir>
#include <QFile>
#include <algorithm>

namespace kestrova {
namespace {

namespace F = SettingsOffset;

// FakeWindow stands in for the settings window: each step the session asks for is appended to
// calls in order, so a test can compare the exact sequence or count one step. The apply flag plays
// the Apply button, and two optional hooks let a test edit the record at the moments the session
// reads the controls or saves pending edits.
class FakeWindow final : public SettingsSessionWindow {
public:
    void SettingsToControls() override { Call("SettingsToControls"); }
    // The step is recorded before the hook runs. Whatever the hook writes into Settings() is what
    // the session then treats as the controls' contents, and an empty hook leaves the record as it
    // was loaded.
    void ControlsToSettings() override {
        Call("ControlsToSettings");
        if (controls)
            controls();
    }
    // The session both reads and clears this flag. Tests set it true to stand for unapplied
    // changes, then check whether a store cleared it (a successful store does) or kept it (a
    // failed one does).
    bool ApplyEnabled() const override { return apply; }
    void SetApplyEnabled(bool enabled) override { apply = enabled; }
    void BeforeReload() override { Call("BeforeReload"); }
    // The return value decides the console login. With loginSucceeds false the session ends the
    // program and shows nothing, as the login test checks.
    bool ConsoleLogin() override {
        Call("ConsoleLogin");
        return loginSucceeds;
    }
    void AfterReload() override { Call("AfterReload"); }
    void SettingsLoaded() override { Call("SettingsLoaded"); }
    void SettingsApplied() override { Call("SettingsApplied"); }
    // Without a hook the save changes nothing, so pending edits stay pending. That is how the
    // PendingEdits test plays an editor whose save refuses.
    void SavePendingEdits() override {
        Call("SavePendingEdits");
        if (savePending)
            savePending();
    }
    void SignalServicesReload() override { Call("SignalServicesReload"); }
    void RemoteSessionEnded() override { Call("RemoteSessionEnded"); }
    void ResetServerMonitor() override { Call("ResetServerMonitor"); }

    // Counts whole-string matches in calls. A step never asked for gives 0.
    int Count(const std::string& step) const {
        return static_cast<int>(std::count(calls.begin(), calls.end(), step));
    }

    // The fixture keeps one FakeWindow for its whole life, and Open() does not clear it. Counts
    // therefore add up across sessions: the login test expects 2 logins after two local sessions.
    std::vector<std::string> calls;
    bool apply = false;
    bool loginSucceeds = true;
    std::function<void()> controls;    // what the controls put into the record
    std::function<void()> savePending; // what the editors' save does

private:
    // Call is the only place steps are recorded, so every override that records goes through it.
    void Call(const std::string& step) { calls.push_back(step); }
};

// A remote back end whose replies are scripted.
class FakeRemoteStore final : public SettingsRecordStore {
public:
    // Each load or store is counted whether or not it fails. The ok flag drives both replies, so
    // one switch makes the whole back end fail with the same status text.
    Status LoadSettingsRecord() override {
        ++loads;
        return ok ? Status::Ok() : Status::Failure("status 1");
    }
    Status StoreSettingsRecord() override {
        ++stores;
        return ok ? Status::Ok() : Status::Failure("status 1");
    }
    bool ok = true;
    int loads = 0;
    int stores = 0;
};

// Each test starts from the console fixture's program directory. Open() may be called more than
// once to get a fresh session over the same files, while window and notifier keep their records.
class SettingsSessionTest : public test::ConsoleFixture {
protected:
    void Open() {
        // Open() builds the Installation, then the LocalStore over it, then the session over both
        // plus the shared notifier and window. Each object is given the one built before it, so
        // this order is needed.
        installation = std::make_unique<Installation>(ProgramDir());
        store = std::make_unique<LocalStore>(*installation);
        session = std::make_unique<SettingsSession>(*installation, *store, notifier, window);
        session->SetDnsServerSource([] {
            return std::vector<std::string>{"192.0.2.1", "192.0.2.2"};
        });
    }
    // This is the installation's in-memory record, which the session loads into and stores from.
    // SettingsOnDisk() reads the file itself, so the two can be compared after a save.
    TServerSettings& Settings() { return installation->Settings(); }

    FakeWindow window;
    std::unique_ptr<Installation> installation;
    std::unique_ptr<LocalStore> store;
    std::unique_ptr<SettingsSession> session;
};

// With no settings file, a reload gives no notice and no stamp, and it fills DNS from the source.
// It runs exactly four window steps and clears apply.
TEST_F(SettingsSessionTest, FreshInstallationLoadsDefaultsQuietlyAndFillsDns) {
    Open();
    window.apply = true;
    session->ReloadAll();
    EXPECT_TRUE(notifier.Notices().empty());
    EXPECT_FALSE(session->SettingsStamp().known);
    EXPECT_EQ(Settings().Text(F::DNSEdit, 127), "192.0.2.1;192.0.2.2");
    const std::vector<std::string> order = {"BeforeReload", "SettingsLoaded", "SettingsToControls",
                                            "AfterReload"};
    EXPECT_EQ(window.calls, order);
    EXPECT_FALSE(window.apply);
    // A reload alone writes nothing, so settings.cfg still does not exist afterwards.
    EXPECT_FALSE(QFile::exists(QString::fromStdString(ConfigFile("settings.cfg"))));
}

// When the file already names a DNS server, the source's addresses are not put in its place. The
// stamp the session keeps equals the one taken from the file.
TEST_F(SettingsSessionTest, ConfiguredDnsServersAreKeptAndTheStampIsTaken) {
    WriteSettings([](TServerSettings& s) { s.SetText(F::DNSEdit, 127, "198.51.100.53"); });
    Open();
    session->ReloadAll();
    EXPECT_EQ(Settings().Text(F::DNSEdit, 127), "198.51.100.53");
    EXPECT_TRUE(session->SettingsStamp().known);
    EXPECT_EQ(session->SettingsStamp(), StampOfFile(ConfigFile("settings.cfg")));
}

TEST_F(SettingsSessionTest, UnreadableSettingsFileIsReportedOnce) {
    // A directory at the settings path makes the file unreadable. The session reports that with
    // exactly one FileError notice of kind Error and marks the operation failed.
    ASSERT_TRUE(QDir().mkpath(QString::fromStdString(ConfigFile("settings.cfg"))));
    Open();
    session->ReloadAll();
    EXPECT_EQ(notifier.Count(SessionText::FileError), 1u);
    EXPECT_EQ(notifier.Notices().at(0).kind, NoticeKind::Error);
    EXPECT_TRUE(session->LastOperationFailed());
}

// With AccountStorageType 2, the report uses the text from the database error callback. With 1, it
// uses the fixed file-error text. The two notices come in call order.
TEST_F(SettingsSessionTest, DatabaseStorageReportsTheBackEndsOwnText) {
    Open();
    session->SetDatabaseErrorText([] { return std::string("ODBC: data source not found"); });
    Settings().SetU8(F::AccountStorageType, 2);
    session->ReportFileError();
    Settings().SetU8(F::AccountStorageType, 1);
    session->ReportFileError();
    ASSERT_EQ(notifier.Notices().size(), 2u);
    EXPECT_EQ(notifier.Notices()[0].text, "ODBC: data source not found");
    EXPECT_EQ(notifier.Notices()[1].text, SessionText::FileError);
}

// After the config directory is replaced by a plain file, the write fails. The outcome is Failed
// with one FileError notice, and apply stays true.
TEST_F(SettingsSessionTest, FailedWriteReportsKeepsApplyAndStillSignals) {
    WriteSettings();
    Open();
    session->ReloadAll();
    // The configuration directory turns into a file: nothing can be written.
    ASSERT_TRUE(QDir(QString::fromStdString(ProgramDir() + "config")).removeRecursively());
    QFile blocker(QString::fromStdString(ProgramDir() + "config"));
    ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
    blocker.close();
    Open(); // a session without a stamp, so the write itself is what fails
    window.apply = true;
    EXPECT_EQ(session->ApplySettings(false), ApplyOutcome::Failed);
    EXPECT_EQ(notifier.Count(SessionText::FileError), 1u);
    EXPECT_TRUE(session->LastOperationFailed());
    EXPECT_TRUE(window.apply);
    // Services are signalled once even though the write failed, but SettingsApplied is never
    // reached.
    EXPECT_EQ(window.Count("SignalServicesReload"), 1);
    EXPECT_EQ(window.Count("SettingsApplied"), 0);
}

// A connection whose ODBC driver is a file of the installation (what the
// file commands could have put there) is refused with one line naming it.
TEST_F(SettingsSessionTest, AConnectionToADriverOutsideTheSystemIsNotStored) {
    WriteSettings();
    Open();
    session->ReloadAll();
    const std::string driver = ConfigFile("driver.so");
    // The hook captures driver by reference; it runs inside ApplySettings, while driver is still
    // in scope.
    window.controls = [&] {
        Settings().SetText(F::ConnectionEdit, 255, "DRIVER=" + driver + ";Database=x.db");
    };
    // The connection string names a file inside the installation's config directory. The apply
    // fails with a single Warning that quotes the path, and the file on disk does not contain it.
    EXPECT_EQ(session->ApplySettings(true), ApplyOutcome::Failed);
    ASSERT_EQ(notifier.Notices().size(), 1u);
    EXPECT_EQ(notifier.Notices()[0].kind, NoticeKind::Warning);
    EXPECT_NE(notifier.Notices()[0].text.find("\"" + driver + "\" is not accepted"),
              std::string::npos)
        << notifier.Notices()[0].text;
    EXPECT_TRUE(session->LastOperationFailed());
    EXPECT_EQ(SettingsOnDisk().Text(F::ConnectionEdit, 255).find(driver), std::string::npos);

    window.controls = [this] {
        Settings().SetText(F::ConnectionEdit, 255, "DRIVER=SQLite3;Database=x.db");
    };
    // A driver given by name alone is accepted and stored exactly as written.
    EXPECT_EQ(session->ApplySettings(true), ApplyOutcome::Stored);
    EXPECT_EQ(SettingsOnDisk().Text(F::ConnectionEdit, 255), "DRIVER=SQLite3;Database=x.db");
}

// Changing the storage type, then the connection string, each adds one reload after the store. A
// port change adds none, so the count stays at reloads + 2.
TEST_F(SettingsSessionTest, StorageTypeOrConnectionChangeReloadsAfterSaving) {
    WriteSettings();
    Open();
    session->ReloadAll();
    const int reloads = window.Count("BeforeReload");
    window.controls = [this] {
        Settings().SetU8(F::AccountStorageType, 0);
    };
    EXPECT_EQ(session->ApplySettings(true), ApplyOutcome::Stored);
    EXPECT_EQ(window.Count("BeforeReload"), reloads + 1);
    EXPECT_EQ(SettingsOnDisk().AccountStorageType(), 0);

    window.controls = [this] {
        Settings().SetText(F::ConnectionEdit, 255, "DSN=other;user;pw");
    };
    EXPECT_EQ(session->ApplySettings(true), ApplyOutcome::Stored);
    EXPECT_EQ(window.Count("BeforeReload"), reloads + 2);

    window.controls = [this] {
        Settings().SetU16(F::SMTPPortEdit, 2525);
    };
    EXPECT_EQ(session->ApplySettings(true), ApplyOutcome::Stored);
    EXPECT_EQ(window.Count("BeforeReload"), reloads + 2);
    // Each successful store cleared apply, and none of the three applies raised a notice.
    EXPECT_FALSE(window.apply);
    EXPECT_TRUE(notifier.Notices().empty());
}

TEST_F(SettingsSessionTest, RewriteWithinTheSameSecondIsStillNoticed) {
    // A date-and-time stamp with two-second steps cannot tell these two
    // writes apart; the console would then save over the other program's
    // change without asking.
    WriteSettings();
    Open();
    session->ReloadAll();
    window.apply = true;
    ASSERT_EQ(session->ApplySettings(false), ApplyOutcome::Stored);
    RewriteSettingsOutside([](TServerSettings& s) { s.SetHostName("other.example.test"); });
    // The fake notifier answers questions from a queue, so the answer must be queued before the
    // call that asks. Cancel here gives NotStored and leaves the other program's host name on
    // disk.
    notifier.QueueAnswer(Answer::Cancel);
    EXPECT_EQ(session->ApplySettings(true), ApplyOutcome::NotStored);
    EXPECT_EQ(notifier.Count(SessionText::FileChanged), 1u);
    EXPECT_EQ(SettingsOnDisk().HostName(), "other.example.test");
}

TEST_F(SettingsSessionTest, OnlyAChangeOfTheSettingsThemselvesAsksAndTheLastCheckIsUnderTheLock) {
    WriteSettings();
    Open();
    session->ReloadAll();
    window.apply = true;
    // Another program adds a domain: settings.cfg is rewritten with a new
    // count, which the save merges; nothing to ask.
    {
        // The second Installation lives only inside this block, so it has finished writing before
        // the session applies.
        Installation other(ProgramDir());
        ASSERT_TRUE(LoadSettingsFile(other, true));
        ASSERT_TRUE(other.Domains().AppendDomain("added.example"));
        ASSERT_TRUE(SaveDomainTableFile(other));
    }
    window.controls = [this] {
        Settings().SetHostName("mine.example.test");
    };
    // The session stores without asking, keeps its own host name, and keeps the one domain the
    // other program added.
    EXPECT_EQ(session->ApplySettings(true), ApplyOutcome::Stored);
    EXPECT_EQ(notifier.Count(SessionText::FileChanged), 0u);
    EXPECT_EQ(SettingsOnDisk().HostName(), "mine.example.test");
    EXPECT_EQ(SettingsOnDisk().I32(F::DomainCount), 1) << "the other program's domain is kept";

    // A change that lands after the first check but before the write (while
    // the controls are copied into the record) is still caught, and
    // "Cancel" leaves it on disk.
    window.controls = [this] {
        // The hook rewrites the file from outside while the session is reading the controls. The
        // session still asks, which raises the FileChanged count to 1, and Cancel leaves "theirs"
        // on disk.
        RewriteSettingsOutside([](TServerSettings& s) { s.SetHostName("theirs.example.test"); });
    };
    notifier.QueueAnswer(Answer::Cancel);
    EXPECT_EQ(session->ApplySettings(true), ApplyOutcome::NotStored);
    EXPECT_EQ(notifier.Count(SessionText::FileChanged), 1u);
    EXPECT_EQ(SettingsOnDisk().HostName(), "theirs.example.test");
    // "No" saves the console's change over it, asked once.
    window.controls = [this] {
        Settings().SetHostName("again.example.test");
    };
    notifier.QueueAnswer(Answer::No);
    // Answering No stores the console's host name over the outside change. Only one more question
    // is asked, so the total is 2.
    EXPECT_EQ(session->ApplySettings(true), ApplyOutcome::Stored);
    EXPECT_EQ(notifier.Count(SessionText::FileChanged), 2u);
    EXPECT_EQ(SettingsOnDisk().HostName(), "again.example.test");
}

// "No" to the outside-change question saves what this console changed, not
// its whole record: an ETRN entry `kestrova-admin etrn add` stored meanwhile,
// and a field the other program changed that this console left alone, stay.
TEST_F(SettingsSessionTest, NoToTheOutsideChangeKeepsWhatTheOtherProgramStored) {
    WriteSettings([](TServerSettings& s) {
        s.SetHostName("before.example.test");
        s.SetU16(F::POP3PortEdit, 110);
    });
    Open();
    session->ReloadAll();
    test::ScratchDir scratch;
    for (const char* host : {"mx1.example.test", "mx2.example.test"}) {
        // The admin command runs against the same program directory and adds two ETRN entries to
        // settings.cfg. Each run must exit with 0, and its error output is shown if not.
        const test::RunResult added =
            test::RunAdmin(scratch, {"--install", ProgramDir(), "etrn", "add",
                                     std::string("Hostname=") + host, "Parameters=example.test"});
        ASSERT_EQ(added.exitCode, 0) << added.err;
    }
    RewriteSettingsOutside([](TServerSettings& s) { s.SetU16(F::POP3PortEdit, 1110); });
    // The ETRN slice of the file is copied before the console saves. The later byte comparison
    // shows the save left it byte for byte.
    const std::string etrnOnDisk = SettingsFileBytes().substr(F::EtrnEntryCount, 4 + 2048);
    window.controls = [this] {
        Settings().SetHostName("mine.example.test");
    };
    notifier.QueueAnswer(Answer::No);
    EXPECT_EQ(session->ApplySettings(true), ApplyOutcome::Stored);
    EXPECT_EQ(notifier.Count(SessionText::FileChanged), 1u);
    const TServerSettings disk = SettingsOnDisk();
    EXPECT_EQ(disk.HostName(), "mine.example.test");
    // The host name is the console's, while the POP3 port and the ETRN count are the other
    // program's.
    EXPECT_EQ(disk.U16(F::POP3PortEdit), 1110);
    EXPECT_EQ(disk.I32(F::EtrnEntryCount), 2);
    EXPECT_TRUE(SettingsFileBytes().substr(F::EtrnEntryCount, 4 + 2048) == etrnOnDisk);
    // The console shows what it stored, and the next save asks nothing.
    EXPECT_EQ(Settings().I32(F::EtrnEntryCount), 2);
    // Controls are filled at least twice, once on the first load and again after the merged store,
    // so the window shows the ETRN entries too.
    EXPECT_GE(window.Count("SettingsToControls"), 2);
    const test::RunResult listed =
        test::RunAdmin(scratch, {"--install", ProgramDir(), "etrn", "list"});
    EXPECT_NE(listed.out.find("mx2.example.test"), std::string::npos) << listed.out;
    // With an empty hook the record is stored as shown. The FileChanged count staying at 1 means
    // this save asked nothing.
    window.controls = {};
    EXPECT_EQ(session->ApplySettings(true), ApplyOutcome::Stored);
    EXPECT_EQ(notifier.Count(SessionText::FileChanged), 1u);
}

TEST_F(SettingsSessionTest, TheOutsideChangeQuestionSaysWhatYesDropsBeforeItIsAnswered) {
    WriteSettings();
    Open();
    session->ReloadAll();
    RewriteSettingsOutside([](TServerSettings& s) { s.SetHostName("other.example.test"); });
    // The fixed text stays; the detail says whether unapplied changes go.
    const struct {
        bool apply;
        bool pendingEdits;
        std::string_view detail;
    } cases[] = {
        {false, false, SessionText::FileChangedNoEdits},
        {true, false, SessionText::FileChangedDropsEdits},
        {false, true, SessionText::FileChangedDropsEdits},
    };
    for (const auto& c : cases) {
        window.apply = c.apply;
        session->SetPendingEdits(c.pendingEdits);
        notifier.QueueAnswer(Answer::Cancel);
        // With Cancel queued, CheckSettingsFileChanged returns false. The notice is always of kind
        // Warning.
        EXPECT_FALSE(session->CheckSettingsFileChanged());
        ASSERT_FALSE(notifier.Notices().empty());
        EXPECT_EQ(notifier.Notices().back().text, SessionText::FileChanged);
        EXPECT_EQ(notifier.Notices().back().detail, c.detail);
        EXPECT_EQ(notifier.Notices().back().kind, NoticeKind::Warning);
    }
    // Pending edits are cleared after the loop, and the outside host name is still on disk, so
    // Cancel stored nothing.
    session->SetPendingEdits(false);
    EXPECT_EQ(SettingsOnDisk().HostName(), "other.example.test");
}

TEST_F(SettingsSessionTest, PendingEditsQuestion) {
    Open();
    session->ReloadAll();
    // With nothing pending, ConfirmPendingEdits returns true without asking.
    EXPECT_TRUE(session->ConfirmPendingEdits()); // nothing pending: no question
    EXPECT_TRUE(notifier.Notices().empty());

    session->SetPendingEdits(true);
    notifier.QueueAnswer(Answer::Cancel);
    // Cancel returns false and the edits stay pending.
    EXPECT_FALSE(session->ConfirmPendingEdits());
    EXPECT_TRUE(session->PendingEdits());

    // Yes runs the editor's save; one that refuses keeps the edits pending.
    notifier.QueueAnswer(Answer::Yes);
    // Yes runs SavePendingEdits, but with no hook the edits stay pending, so the answer is false.
    EXPECT_FALSE(session->ConfirmPendingEdits());
    window.savePending = [this] {
        session->SetPendingEdits(false);
    };
    notifier.QueueAnswer(Answer::Yes);
    // Now the hook clears pending edits, so Yes returns true.
    EXPECT_TRUE(session->ConfirmPendingEdits());

    session->SetPendingEdits(true);
    notifier.QueueAnswer(Answer::No);
    // No drops the edits: the answer is true and nothing is pending.
    EXPECT_TRUE(session->ConfirmPendingEdits());
    EXPECT_FALSE(session->PendingEdits());
    // Four answers mean four PendingEdits questions. The first is of kind Information, and no
    // question went without a queued answer.
    EXPECT_EQ(notifier.Count(SessionText::PendingEdits), 4u);
    EXPECT_EQ(notifier.Notices().at(0).kind, NoticeKind::Information);
    EXPECT_EQ(notifier.UnscriptedQuestions(), 0u);
}

TEST_F(SettingsSessionTest, CloseQueryKeepsTheWindowWhenTheSaveFails) {
    WriteSettings();
    Open();
    session->ReloadAll();
    window.apply = true;
    window.controls = [this] {
        // A host name of a single space makes the save fail with one HostNameWarning. CloseQuery
        // then returns false and apply stays true.
        Settings().SetHostName(" ");
    };
    notifier.QueueAnswer(Answer::Yes);
    EXPECT_FALSE(session->CloseQuery());
    EXPECT_EQ(notifier.Count(SessionText::HostNameWarning), 1u);
    EXPECT_TRUE(window.apply);

    // Pending edits that are not given up stop the close before any question
    // about the settings.
    session->SetPendingEdits(true);
    notifier.QueueAnswer(Answer::Cancel);
    EXPECT_FALSE(session->CloseQuery());
    // The SaveChanges count stays at the one from the first close, so the second close did not ask
    // it.
    EXPECT_EQ(notifier.Count(SessionText::SaveChanges), 1u);
}

TEST_F(SettingsSessionTest, ConsoleLoginOnlyLocallyOnceAndEndsTheProgramOnFailure) {
    WriteSettings(
        [](TServerSettings& s) { s.SetBool(F::RequireAuthenticationToAccessTheSettings, true); });
    Open();
    // Login must fail on the first session: the program ends, the login is asked once, and
    // SettingsToControls never runs.
    window.loginSucceeds = false;
    session->ReloadAll();
    EXPECT_TRUE(session->ProgramEnded());
    EXPECT_EQ(window.Count("ConsoleLogin"), 1);
    EXPECT_EQ(window.Count("SettingsToControls"), 0); // nothing is shown

    Open();
    window.loginSucceeds = true;
    session->ReloadAll();
    // RefreshItemClick after a successful login does not ask again, so this session added one
    // login in all.
    session->RefreshItemClick();
    EXPECT_FALSE(session->ProgramEnded());
    EXPECT_TRUE(session->ConsoleLoginDone());
    EXPECT_EQ(window.Count("ConsoleLogin"), 2); // one more: this session asked once

    // In remote mode the console login is not asked.
    Open();
    FakeRemoteStore remote;
    session->BeginRemoteSession(remote);
    // In remote mode the reload goes to the remote store once, and no login is asked.
    session->ReloadAll();
    EXPECT_EQ(window.Count("ConsoleLogin"), 2);
    EXPECT_EQ(remote.loads, 1);
}

TEST_F(SettingsSessionTest, RemoteRepliesAndTheEndOfARemoteSession) {
    WriteSettings([](TServerSettings& s) { s.SetHostName("local.example.test"); });
    Open();
    session->ReloadAll();
    FakeRemoteStore remote;
    session->BeginRemoteSession(remote);
    EXPECT_TRUE(session->RemoteMode());
    EXPECT_TRUE(session->Connected());

    remote.ok = false;
    // A failed remote load gives one RemoteError notice, marks the operation failed, and leaves
    // the stamp unknown. ReportRemoteError(0) then clears the failed mark.
    session->ReloadAll();
    EXPECT_EQ(notifier.Count(SessionText::RemoteError), 1u);
    EXPECT_TRUE(session->LastOperationFailed());
    EXPECT_FALSE(session->SettingsStamp().known);
    session->ReportRemoteError(0);
    EXPECT_FALSE(session->LastOperationFailed());

    // A save in remote mode goes to the remote store only.
    remote.ok = true;
    Settings().SetHostName("remote.example.test");
    const int reloadSignals = window.Count("SignalServicesReload");
    // A remote save stores once through the remote back end. It sends no services signal and
    // leaves the local file's host name alone.
    EXPECT_EQ(session->ApplySettings(true), ApplyOutcome::Stored);
    EXPECT_EQ(remote.stores, 1);
    EXPECT_EQ(window.Count("SignalServicesReload"), reloadSignals);
    EXPECT_EQ(SettingsOnDisk().HostName(), "local.example.test");

    // The record is changed just before the session ends. The host name check then shows that
    // ending reloaded it from the local file.
    Settings().SetI32(F::DomainCount, 3);
    session->EndRemoteSession();
    EXPECT_FALSE(session->RemoteMode());
    EXPECT_FALSE(session->Connected());
    // Ending gives one Disconnected notice and one RemoteSessionEnded step. ResetServerMonitor is
    // the last step the window is asked for.
    EXPECT_EQ(notifier.Count(SessionText::Disconnected), 1u);
    EXPECT_EQ(Settings().HostName(), "local.example.test"); // reloaded from the local file
    EXPECT_EQ(window.Count("RemoteSessionEnded"), 1);
    EXPECT_EQ(window.calls.back(), "ResetServerMonitor");

    // Ending again in local mode does nothing.
    session->EndRemoteSession();
    // The count stays at 1, so the second end gave no notice.
    EXPECT_EQ(notifier.Count(SessionText::Disconnected), 1u);
}

} // namespace
} // namespace kestrova
