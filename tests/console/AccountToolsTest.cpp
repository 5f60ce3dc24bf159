// The account editor's tools on the offscreen platform: the password
// generator and its policy, the comment dialog, the expiry date spinner, the
// message variables of executables, the mailbox conversion on an account
// type change, the import of this machine's users, and the Accounts menu's
// "Import Windows NT Users..." and "Account Defaults...". Screenshots go to
// $KESTROVA_DIALOG_SHOTS when it is set.

#include "console/tools/AccountTools.h"

#include "ConsoleFixture.h"
#include "console/accounts/TEditForm.h"
#include "console/accounts/UserPanel.h"
#include "console/services/ConsoleActions.h"
#include "console/tools/TDateSpinner.h"
#include "console/tools/TImportUsersForm.h"
#include "consolecore/LocalUserImport.h"
#include "store/files/ConfigFileAccess.h"
#include "store/accounts/AccountOperations.h"
#include "store/accounts/MailboxConversion.h"
#include "store/accounts/PasswordGenerator.h"
#include "store/domains/DomainOperations.h"
#include "store/install/Installation.h"
#include "store/install/LocalStore.h"
#include "store/settings/SettingsFields.h"
#include "support/FileSystem.h"

#include <QAbstractButton>
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPlainTextEdit>
#include <QProgressDialog>
#include <QPushButton>
#include <QSpinBox>
#include <QTreeWidget>
#include <filesystem>

namespace kestrova {
namespace {

namespace F = SettingsOffset;
namespace fs = std::filesystem;

// Grabs the widget after fitting it to its contents, so the check for a non-null pixmap runs on
// every call, while a file is written only when KESTROVA_DIALOG_SHOTS names a directory, as
// "<dir>/<name>.png".
void Screenshot(QWidget& window, const QString& name) {
    window.adjustSize();
    const QPixmap shot = window.grab();
    EXPECT_FALSE(shot.isNull()) << name.toStdString();
    const QString dir = qEnvironmentVariable("KESTROVA_DIALOG_SHOTS");
    if (!dir.isEmpty()) {
        // A failed mkpath is fatal only inside this void helper: gtest's ASSERT returns from
        // Screenshot, and the calling test goes on.
        ASSERT_TRUE(QDir().mkpath(dir));
        EXPECT_TRUE(shot.save(dir + QStringLiteral("/") + name + QStringLiteral(".png")));
    }
}

// Searches the whole subtree by object name, and by default as a QWidget. A missing or mistyped
// child records a non-fatal failure that names it, and null is returned.
template <class W = QWidget> W* Find(const QWidget& root, const char* name) {
    auto* w = root.findChild<W*>(QString::fromLatin1(name));
    EXPECT_NE(w, nullptr) << name;
    return w;
}

// Counts only the ASCII characters '0' to '9', so "a1b22" gives 3. The password checks below use
// it to count the digits of a generated password.
std::size_t Digits(const std::string& text) {
    return static_cast<std::size_t>(
        std::count_if(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; }));
}

// Gives each test an installation with the single domain "a.example", a local store over it and an
// account editor panel wired to both. The TDomain mirror starts with one TUser, the spare entry
// that new accounts are edited in, and that entry is kept last.
class AccountToolsTest : public test::ConsoleFixture {
protected:
    // The order matters: the store is built on the installation, and the context hands the panel
    // raw pointers to installation, store, files and the base fixture's notifier. The panel is
    // declared after them, so it is destroyed before any of them.
    void SetUp() override {
        test::ConsoleFixture::SetUp();
        WriteSettings();
        installation = std::make_unique<Installation>(ProgramDir());
        ASSERT_TRUE(installation->Domains().AppendDomain("a.example"));
        store = std::make_unique<LocalStore>(*installation);
        panel = std::make_unique<UserPanel>();
        panel->resize(900, 700);
        AccountEditorContext context;
        context.installation = installation.get();
        context.store = store.get();
        context.files = &files;
        context.notifier = &notifier;
        // These callbacks only count their calls. Tests read `applied` to tell whether OK wrote
        // the settings.
        context.reportFailure = [this] {
            ++failures;
        };
        context.applySettings = [this] {
            ++applied;
        };
        panel->SetContext(context);
        // Index 0 is the only domain appended above. Loaded is set so the panel takes the account
        // list as complete.
        domain.Index = 0;
        domain.Loaded = true;
        domain.Accounts.push_back(std::make_unique<TUser>());
    }
    // Gets the panel's control by name and casts it. A wrong widget type gives null just as a
    // missing name does, and both are reported.
    template <class W = QWidget> W* Get(const char* name) {
        auto* w = qobject_cast<W*>(panel->Control(QString::fromLatin1(name)));
        EXPECT_NE(w, nullptr) << name;
        return w;
    }
    QString Text(const char* name) { return Get<QLineEdit>(name)->text(); }
    // Opens the editor on the last entry, the spare. With no stored accounts that is index 0.
    void New(int editorKind) {
        panel->LoadAccountEditor(domain, static_cast<int32_t>(domain.Accounts.size()) - 1,
                                 editorKind, false, true);
    }
    // Stores the record and opens the editor on it.
    TUser& Open(const TAccountRecord& rec) {
        auto saved = store->SaveAccount(0, rec, -1);
        EXPECT_TRUE(saved.ok()) << saved.message();
        auto user = std::make_unique<TUser>();
        user->Position = saved.ok() ? *saved : -1;
        user->Record = rec;
        user->Complete = true;
        // Inserting before end()-1 keeps the spare last. After that, ListIndex is set again from
        // the vector order.
        domain.Accounts.insert(domain.Accounts.end() - 1, std::move(user));
        for (std::size_t i = 0; i < domain.Accounts.size(); ++i)
            domain.Accounts[i]->ListIndex = static_cast<int32_t>(i);
        // The added account is now second from the end. For example, the first Open turns [spare]
        // into [ann, spare], and ann gets ListIndex 0 while the spare gets 1.
        TUser& added = *domain.Accounts[domain.Accounts.size() - 2];
        panel->LoadAccountEditor(domain, added.ListIndex, EditorKind::User, false, false);
        return added;
    }
    // Walks the domain's listing from 0 and returns the record at the given index. An index past
    // the end records a failure and returns a default record.
    TAccountRecord StoredAt(int32_t position) {
        AccountListing listing;
        EXPECT_TRUE(store->OpenAccounts("a.example", listing).ok());
        for (int32_t i = 0; listing.Next(); ++i) {
            if (i == position)
                return listing.Record();
        }
        ADD_FAILURE() << "no account at " << position;
        return {};
    }
    static TAccountRecord Ann() {
        TAccountRecord rec;
        rec.SetKindOf(AccountKind::User);
        rec.SetAlias("ann");
        rec.SetNameComment("Ann", "first line");
        rec.User().SetUsername("ann");
        rec.User().SetPassword("secret1");
        // This mailbox path matches the mail/a.example/ann/ directory that the conversion test
        // fills.
        rec.User().SetMailboxPath("a.example\\ann\\");
        return rec;
    }

    LocalConfigFiles files{kestrova::LocalWriteContext({})};
    std::unique_ptr<Installation> installation;
    std::unique_ptr<LocalStore> store;
    std::unique_ptr<UserPanel> panel;
    TDomain domain;
    int failures = 0;
    int applied = 0;
};

// Policy values: a length of 100 is above the range the dialog accepts. The value stored under
// PasswordSpecialCharacters is checked below as the number of digits in the generated password.
TEST_F(AccountToolsTest, ThePasswordGeneratorFillsBothFieldsAndKeepsItsPolicy) {
    installation->Settings().SetBool(F::PasswordPolicyActive, true);
    installation->Settings().SetU8(F::PasswordMinimumLength, 100);
    installation->Settings().SetU8(F::PasswordSpecialCharacters, 3);
    New(EditorKind::User);
    auto* button = Get<QPushButton>("GenPassButton");
    ASSERT_TRUE(button->isEnabled());
    EXPECT_FALSE(panel->Unavailable(button));
    EXPECT_FALSE(button->statusTip().contains(QStringLiteral("not available")));

    // Use Password, then OK with a new policy.
    panel->SetDialogRunner([&](QDialog& form) {
        EXPECT_EQ(form.windowTitle(), QStringLiteral("Password Policy"));
        EXPECT_EQ(Find<QSpinBox>(form, "LengthEdit")->value(), 63) << "100 is shown as 63";
        const std::string first = Find<QLineEdit>(form, "PasswordEdit")->text().toStdString();
        // The first password is generated as the dialog opens, already at the clamped length of 63
        // and with the policy's 3 digits.
        EXPECT_EQ(first.size(), 63u);
        EXPECT_EQ(Digits(first), 3u);
        Find<QSpinBox>(form, "LengthEdit")->setValue(10);
        Find<QSpinBox>(form, "DigitEdit")->setValue(12);
        Find<QPushButton>(form, "GenerateButton")->click();
        const QString generated = Find<QLineEdit>(form, "PasswordEdit")->text();
        EXPECT_EQ(generated.size(), 10) << "more digits than places: every place";
        EXPECT_EQ(Digits(generated.toStdString()), 10u);
        // Use Password takes the last password generated, which is 10 long with 2 digits. These
        // values are also the policy that OK stores below.
        Find<QSpinBox>(form, "DigitEdit")->setValue(2);
        Find<QPushButton>(form, "GenerateButton")->click();
        Find<QPushButton>(form, "UsePasswordButton")->click();
        EXPECT_EQ(Text("PassEdit"), Find<QLineEdit>(form, "PasswordEdit")->text());
        EXPECT_EQ(Text("ConfirmEdit"), Text("PassEdit"));
        Screenshot(form, QStringLiteral("TPasswordForm"));
        return true;
    });
    button->click();
    EXPECT_EQ(Text("PassEdit").size(), 10);
    // Active stays on, the length is 10 and the digits are 2, as last set in the dialog. `applied`
    // counting 1 shows that OK went through applySettings.
    EXPECT_EQ(ReadPasswordPolicy(installation->Settings()), (PasswordPolicy{true, 10, 2}));
    EXPECT_EQ(applied, 1) << "OK stores the settings";

    // OK without a change and Cancel after changes leave the record as it was.
    const TServerSettings before = installation->Settings();
    // OK with nothing changed stores nothing, so `applied` stays at 1.
    panel->SetDialogRunner([](QDialog&) { return true; });
    button->click();
    panel->SetDialogRunner([](QDialog& form) {
        Find<QSpinBox>(form, "LengthEdit")->setValue(20);
        Find<QAbstractButton>(form, "UsePolicyBox")->setChecked(false);
        return false;
    });
    button->click();
    EXPECT_TRUE(installation->Settings() == before);
    EXPECT_EQ(applied, 1);
}

TEST_F(AccountToolsTest, TheCommentDialogKeepsItsTextUntilTheSave) {
    TUser& user = Open(Ann());
    auto* button = Get<QPushButton>("CommentButton");
    ASSERT_TRUE(button->isEnabled());
    // OK without a change: the stored record stays byte for byte.
    panel->SetDialogRunner([&](QDialog& form) {
        EXPECT_EQ(form.windowTitle(), panel->Title());
        EXPECT_EQ(Find<QPlainTextEdit>(form, "CommentMemo")->toPlainText(),
                  QStringLiteral("first line"));
        Screenshot(form, QStringLiteral("TCommentForm"));
        return true;
    });
    button->click();
    ASSERT_TRUE(panel->SaveUserButtonClick());
    EXPECT_EQ(StoredAt(user.Position), Ann());

    // Cancel changes nothing and leaves the editor clean.
    panel->SetDialogRunner([](QDialog& form) {
        Find<QPlainTextEdit>(form, "CommentMemo")->setPlainText(QStringLiteral("dropped"));
        return false;
    });
    button->click();
    EXPECT_FALSE(panel->Dirty());
    // OK with a new text: trimmed, the editor dirty, stored with the save.
    panel->SetDialogRunner([](QDialog& form) {
        // Leading and trailing blanks are trimmed and CRLF becomes LF, so "  new\r\nnote \n" is
        // stored as "new\nnote".
        Find<QPlainTextEdit>(form, "CommentMemo")->setPlainText(QStringLiteral("  new\r\nnote \n"));
        return true;
    });
    button->click();
    EXPECT_TRUE(panel->Dirty());
    const auto held = panel->TakeUnsavedEdit();
    ASSERT_TRUE(held.has_value());
    EXPECT_EQ(held->record.Comment(), "new\nnote") << "a broken link keeps the comment too";
    ASSERT_TRUE(panel->SaveUserButtonClick());
    EXPECT_EQ(StoredAt(user.Position).Comment(), "new\nnote");
    // The name and the comment are set together by SetNameComment, and editing the comment leaves
    // the name "Ann" as it was.
    EXPECT_EQ(StoredAt(user.Position).DisplayName(), "Ann");
}

TEST_F(AccountToolsTest, TheDateSpinnerAndTheMessageVariables) {
    New(EditorKind::User);
    Get<QAbstractButton>("AccountValid")->setChecked(true);
    auto* spinner = Get<TDateSpinner>("ValidTillDate");
    ASSERT_TRUE(spinner->isEnabled());
    // Dates are written yyyy/MM/dd. One step from 2026/12/31 crosses into 2027/01/01, and then -3
    // gives 2026/12/29.
    Get<QLineEdit>("ValidTill")->setText(QStringLiteral("2026/12/31"));
    spinner->stepBy(1);
    EXPECT_EQ(Text("ValidTill"), QStringLiteral("2027/01/01"));
    spinner->stepBy(-3);
    EXPECT_EQ(Text("ValidTill"), QStringLiteral("2026/12/29"));
    Get<QLineEdit>("ValidTill")->clear();
    // With the field empty, a zero step writes nothing. A nonzero step starts from today's date,
    // which is 10 characters long.
    spinner->stepBy(0);
    EXPECT_EQ(Text("ValidTill"), QString()) << "no move, no date";
    spinner->stepBy(1);
    EXPECT_EQ(Text("ValidTill").size(), 10) << "from today";

    New(EditorKind::Executable);
    auto* param = Get<QPushButton>("ParamButton");
    // The parameter menu becomes usable once ExecExec is checked.
    Get<QAbstractButton>("ExecExec")->setChecked(true);
    ASSERT_TRUE(param->isEnabled());
    QMenu* menu = param->menu();
    ASSERT_NE(menu, nullptr);
    ASSERT_EQ(menu->actions().size(), 6);
    EXPECT_EQ(menu->actions()[4]->text(), QStringLiteral("%%Message-Id%%"));
    // Each variable is inserted in quotes. A second one is appended after a space, and inserting
    // marks the editor dirty.
    menu->actions()[0]->trigger();
    EXPECT_EQ(Text("ParameterEdit"), QStringLiteral("\"%%From%%\""));
    menu->actions()[5]->trigger();
    EXPECT_EQ(Text("ParameterEdit"), QStringLiteral("\"%%From%%\" \"%%MessageFile%%\""));
    EXPECT_TRUE(panel->Dirty());
}

TEST_F(AccountToolsTest, AnAccountTypeChangeConvertsTheMailbox) {
    const std::string box = ProgramDir() + "mail/a.example/ann/";
    ASSERT_TRUE(ForceDirectories(box));
    // Message 1 has a dot-stuffed line "..one". The check at the end makes sure no converted IMAP
    // file keeps "..".
    ASSERT_TRUE(WriteFileReplacing(box + "1.tmp", "Subject: 1\r\n\r\n..one\r\n.\r\n"));
    ASSERT_TRUE(WriteFileReplacing(box + "2.tmp", "Subject: 2\r\n\r\ntwo\r\n.\r\n"));
    ASSERT_TRUE(WriteFileReplacing(box + "3.tmp", "Subject: 3\r\n\r\nthree\r\n.\r\n"));
    Open(Ann());
    auto* type = Get<QComboBox>("AccountType");

    // No: nothing is converted.
    notifier.QueueAnswer(Answer::No);
    // Index 2 is a change from the POP3 form, so the conversion question is asked. Answering No
    // leaves the IMAP inbox empty.
    type->setCurrentIndex(2);
    EXPECT_EQ(
        notifier.Count(
            "Do you want to convert old messages from the previous account type to the new one?"),
        1u);
    EXPECT_TRUE(MailboxMessages(box, MailboxForm::IMAP).empty());
    // IMAP to IMAP & POP3 is no change of form: no question.
    type->setCurrentIndex(1);
    EXPECT_EQ(notifier.Notices().size(), 1u);

    // Back to POP3 and to IMAP again, cancelled after the first message.
    type->setCurrentIndex(0); // no IMAP messages yet: no question
    notifier.QueueAnswer(Answer::Yes);
    // The hook gets the count done and the total. Cancelling at done == 1 leaves exactly one
    // converted message and a notice containing "cancelled".
    panel->SetConversionProgress([](QProgressDialog& progress, int done, int total) {
        EXPECT_EQ(total, 3);
        if (done == 1) {
            Screenshot(progress, QStringLiteral("ConversionProgress"));
            progress.cancel();
        }
    });
    type->setCurrentIndex(1);
    EXPECT_EQ(MailboxMessages(box, MailboxForm::IMAP).size(), 1u);
    EXPECT_NE(notifier.Notices().back().text.find("cancelled"), std::string::npos);

    // Back to POP3 (the one IMAP message meets its own source: nothing
    // doubles), then to IMAP to the end.
    panel->SetConversionProgress({});
    notifier.QueueAnswer(Answer::Yes);
    // The one IMAP message matches an existing POP3 source, so the POP3 count stays at 3.
    type->setCurrentIndex(0);
    EXPECT_EQ(MailboxMessages(box, MailboxForm::POP3).size(), 3u);
    notifier.QueueAnswer(Answer::Yes);
    type->setCurrentIndex(1);
    EXPECT_EQ(MailboxMessages(box, MailboxForm::IMAP).size(), 3u);
    EXPECT_EQ(notifier.Notices().back().text, "Conversion successful.");
    EXPECT_EQ(MailboxMessages(box, MailboxForm::POP3).size(), 3u) << "the sources stay";
    for (const std::string& name : MailboxMessages(box, MailboxForm::IMAP)) {
        const auto bytes = ReadFileBytes(box + "inbox/" + name, 1000).value_or("");
        EXPECT_EQ(bytes.find(".."), std::string::npos) << name;
    }
    // Every question asked was scripted, and every queued answer was used.
    EXPECT_EQ(notifier.UnscriptedQuestions(), 0u);
    EXPECT_EQ(notifier.PendingAnswers(), 0u);
}

TEST_F(AccountToolsTest, TheImportWindowListsThisMachinesUsersAndImportsThem) {
    // "ann" exists already; the template gives IMAP.
    (void)store->SaveAccount(0, Ann(), -1);
    // With UseAccountDefaults on, imported accounts take their settings from default.ini. The
    // stored result is checked on bob below.
    ASSERT_TRUE(WriteFileReplacing(ProgramDir() + "default.ini", "MailboxType=1\r\n"));
    installation->Settings().SetOn(SettingsNumber::UseAccountDefaults, true);
    TImportUsersForm form(*installation, *store, notifier, false, 0);
    // Replaces the machine's user list with three fixed users. "ann" clashes with the account
    // stored above.
    form.SetUserSource([] {
        return std::vector<platform::LocalUser>{
            {"ann", "Ann Other", 1000}, {"bob", "Bob Builder", 1001}, {"cy", "Cy Young", 1002}};
    });
    auto* import = Find<QPushButton>(form, "ImportButton");
    EXPECT_FALSE(import->isEnabled()) << "only after a load";
    auto* nt = Find<QCheckBox>(form, "NTPasswordBox");
    EXPECT_FALSE(nt->isEnabled());
    EXPECT_FALSE(nt->toolTip().isEmpty()) << "says why";

    // Another machine cannot be listed.
    Find<QLineEdit>(form, "ServerNameEdit")->setText(QStringLiteral("\\\\otherbox"));
    form.LoadButtonClick();
    EXPECT_EQ(notifier.Count(OnlyLocalUsersText), 1u);
    EXPECT_EQ(Find<QTreeWidget>(form, "NTUserList")->topLevelItemCount(), 0);
    EXPECT_FALSE(import->isEnabled());

    Find<QLineEdit>(form, "ServerNameEdit")->clear();
    Find<QPushButton>(form, "LoadButton")->click();
    auto* available = Find<QTreeWidget>(form, "NTUserList");
    ASSERT_EQ(available->topLevelItemCount(), 3);
    EXPECT_EQ(available->topLevelItem(1)->text(1), QStringLiteral("Bob Builder"));
    Find<QPushButton>(form, "SelectAllButton")->click();
    Find<QPushButton>(form, "AddButton")->click();
    // Users already in the chosen list are not added again, so the count stays at 3.
    Find<QPushButton>(form, "AddButton")->click(); // twice adds nothing twice
    auto* chosen = Find<QTreeWidget>(form, "ImportUserList");
    ASSERT_EQ(chosen->topLevelItemCount(), 3);
    // Index 2 is cy. Removing it leaves ann and bob to import.
    chosen->topLevelItem(2)->setSelected(true);
    Find<QPushButton>(form, "RemoveButton")->click();
    ASSERT_EQ(chosen->topLevelItemCount(), 2);
    Screenshot(form, QStringLiteral("TImportUsersForm"));
    EXPECT_TRUE(import->isEnabled());
    import->click();
    EXPECT_EQ(form.result(), QDialog::Accepted);
    EXPECT_EQ(form.Created(), (std::vector<std::string>{"bob"}));
    const TAccountRecord bob = StoredAt(1);
    EXPECT_EQ(bob.Alias(), "bob");
    EXPECT_EQ(bob.NameComment(), "Bob Builder");
    EXPECT_EQ(bob.User().MailboxPath(), "a.example\\bob\\");
    EXPECT_EQ(bob.User().MailboxType(), 2);
    EXPECT_EQ(bob.User().Password().size(), 16u) << "a strong random password, never an empty one";
}

// Each New reloads the editor on the spare. The template values appear only when
// UseAccountDefaults is on, and only for the User kind.
TEST_F(AccountToolsTest, NewAccountsInTheEditorStartFromTheTemplate) {
    ASSERT_TRUE(WriteFileReplacing(ProgramDir() + "default.ini",
                                   "LimitMailboxSize=1\r\nLimitMailboxSizeValue=900\r\n"));
    New(EditorKind::User);
    EXPECT_EQ(Text("LimitSizeEdit"), QStringLiteral("0")) << "Use Account Defaults is off";
    installation->Settings().SetOn(SettingsNumber::UseAccountDefaults, true);
    New(EditorKind::User);
    EXPECT_EQ(Text("LimitSizeEdit"), QStringLiteral("900"));
    EXPECT_TRUE(Get<QAbstractButton>("LimitMailBox")->isChecked());
    New(EditorKind::Notification);
    // The Notification editor keeps its own default of 128, whatever the template holds.
    EXPECT_EQ(Text("SMSSizeEdit"), QStringLiteral("128")) << "other kinds keep their defaults";
}

TEST_F(AccountToolsTest, TheAccountsMenuOpensTheImportAndTheDefaults) {
    // A full console window, whose actions are checked as carried and not marked unavailable.
    auto window = Start();
    ConsoleActions& a = window->Actions();
    for (Command c : {Command::ImportNTUsers, Command::AccountDefaults}) {
        EXPECT_TRUE(a.Carried(c));
        EXPECT_FALSE(a.Get(c)->statusTip().contains(QStringLiteral("not available")));
    }
    a.Get(Command::AccountDefaults)->trigger();
    TEditForm* editor = nullptr;
    // The defaults editor is found as a visible TEditForm among the top-level widgets. Its title
    // names default.ini.
    for (QWidget* w : QApplication::topLevelWidgets()) {
        if (auto* e = qobject_cast<TEditForm*>(w); e && e->isVisible())
            editor = e;
    }
    ASSERT_NE(editor, nullptr);
    EXPECT_TRUE(editor->windowTitle().contains(QStringLiteral("default.ini")))
        << editor->windowTitle().toStdString();
    editor->close();

    // The domain editor's new domains start from the domain template.
    ASSERT_TRUE(WriteFileReplacing(ProgramDir() + "default.ini", "DomainDiskQuota=777\r\n"));
    // With UseAccountDefaults on, the configuration of a new domain takes DomainDiskQuota from
    // default.ini.
    window->CurrentInstallation().Settings().SetOn(SettingsNumber::UseAccountDefaults, true);
    EXPECT_EQ(NewDomainConfig(window->CurrentInstallation()).DiskQuota(), 777);
}

} // namespace
} // namespace kestrova
