// The catalog windows opened by "Catalogs..." of a catalog account, and the
// proxy window opened by "Proxy Server..." of the Options section: their
// rules, the files they write locally and through a Control service, and the
// command line reading those files back.

#include "ConsoleFixture.h"
#include "FixtureServices.h"
#include "RemoteTestSupport.h"
#include "TestSupport.h"
#include "console/accounts/TEditForm.h"
#include "console/accounts/UserPanel.h"
#include "console/dialogs/ProxyButton.h"
#include "console/dialogs/TCatalogForm.h"
#include "console/dialogs/TCatalogItemForm.h"
#include "console/settings/SettingsPages.h"
#include "consolecore/AccountEditorKinds.h"
#include "consolecore/RecordBindings.h"
#include "policy/catalog/CatalogDocument.h"
#include "store/files/ConfigFileAccess.h"
#include "remote/client/RemoteSession.h"
#include "store/accounts/AccountFields.h"
#include "store/install/Installation.h"
#include "store/install/LocalStore.h"
#include "support/FileSystem.h"
#include "support/PathForm.h"

#include <QCheckBox>
#include <QDir>
#include <QLineEdit>
#include <QListWidget>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QTreeWidget>
#include <filesystem>

namespace kestrova {
namespace {

// Looks the child up by object name through all descendants, as findChild does by default. A miss
// records a non-fatal failure that names the object, and the test goes on with the null result.
template <class T> T* Find(QWidget& parent, const char* name) {
    T* found = parent.findChild<T*>(QString::fromLatin1(name));
    EXPECT_NE(found, nullptr) << name;
    return found;
}

// Writes the whole text in one setText call on the named line edit, instead of typing it key by
// key.
void Type(QWidget& parent, const char* name, const char* text) {
    Find<QLineEdit>(parent, name)->setText(QString::fromLatin1(text));
}

// Renders the window; saved when KESTROVA_DIALOG_SHOTS names a directory.
void Screenshot(QWidget& window, const QString& name) {
    // Sizes the window to its layout before the grab, so the picture has the window's own size
    // rather than whatever size an unshown widget starts with.
    window.adjustSize();
    const QPixmap shot = window.grab();
    // The grab is checked even when no directory is set, so every run renders each window at least
    // once.
    EXPECT_FALSE(shot.isNull()) << name.toStdString();
    const QString dir = qEnvironmentVariable("KESTROVA_DIALOG_SHOTS");
    if (!dir.isEmpty()) {
        // A fatal assertion here returns only from Screenshot, not from the calling test.
        ASSERT_TRUE(QDir().mkpath(dir));
        EXPECT_TRUE(shot.save(dir + QStringLiteral("/") + name + QStringLiteral(".png")));
    }
}

// The item window of a new catalog: name, a folder, two items (the second
// with "&" in its file name), and the refusals on the way.
void FillManuals(TCatalogItemForm& item, ScriptedNotifier& notifier) {
    Type(item, "NameEdit", "Manuals");
    Type(item, "PassEdit", "pw");
    // Ticking the folder box enables the folder edit and disables the package file name; the next
    // two checks hold the window to that pairing.
    Find<QCheckBox>(item, "PathBox")->click();
    EXPECT_TRUE(Find<QLineEdit>(item, "PathEdit")->isEnabled());
    EXPECT_FALSE(Find<QLineEdit>(item, "PackageFileName")->isEnabled());
    Type(item, "PathEdit", "docs");
    // Each pair is an item name and its file. The first AddButtonClick opens an add and the second
    // commits what was typed.
    for (const auto& [name, file] : {std::pair{"doc", "doc.pdf"}, {"Datasheet", "sheet&v2.pdf"}}) {
        item.AddButtonClick();
        // While an add is open, the delete button stays off.
        EXPECT_FALSE(Find<QPushButton>(item, "DeleteButton")->isEnabled());
        Type(item, "ItemEdit", name);
        Type(item, "FileEdit", file);
        item.AddButtonClick();
    }
    // "Doc" is listed as "doc"; an empty name is refused the same way, and
    // "|" in a name would read back as another item. Each refusal keeps the
    // add open for the next try.
    item.AddButtonClick();
    Type(item, "ItemEdit", "Doc");
    Type(item, "FileEdit", "x.pdf");
    item.AddButtonClick();
    // Notifier counts add up over the whole test. That is why the blank name expects 2 here, and
    // why the catalog window later expects 3 after one more duplicate.
    EXPECT_EQ(notifier.Count(CatalogDuplicateMessage), 1u);
    Type(item, "ItemEdit", " ");
    item.AddButtonClick();
    EXPECT_EQ(notifier.Count(CatalogDuplicateMessage), 2u);
    Type(item, "ItemEdit", "a|b");
    item.AddButtonClick();
    EXPECT_EQ(notifier.Count("The item name must not hold \"|\": the catalog's item list "
                             "separates an item from its file with it."),
              1u);
    // Only the name changes. FileEdit still holds "x.pdf" from the refused try, which is why the
    // stored document and the command line show "Price|x.pdf".
    Type(item, "ItemEdit", "Price");
    item.AddButtonClick();
    // Three rows (doc, Datasheet, Price): none of the refused tries added a row.
    EXPECT_EQ(Find<QTreeWidget>(item, "Catalogs")->topLevelItemCount(), 3);
}

// Gives each test one domain, a.example, at index 0, with one empty TUser at account index 0. The
// panel's context points at the local installation, store, config files and notifier.
class CatalogFormsTest : public test::ConsoleFixture {
protected:
    void SetUp() override {
        test::ConsoleFixture::SetUp();
        WriteSettings();
        installation = std::make_unique<Installation>(ProgramDir());
        // The domain appended here becomes index 0, which matches domain.Index below, and the
        // settings record is stored after it so the store knows the domain.
        ASSERT_TRUE(installation->Domains().AppendDomain("a.example"));
        store = std::make_unique<LocalStore>(*installation);
        ASSERT_TRUE(store->StoreSettingsRecord());
        panel = std::make_unique<UserPanel>();
        AccountEditorContext context;
        context.installation = installation.get();
        context.store = store.get();
        // Local config files here. The remote test swaps in the session's files so the same
        // windows read and write on the served installation.
        context.files = &files;
        context.notifier = &notifier;
        panel->SetContext(context);
        domain.Index = 0;
        domain.Loaded = true;
        domain.Accounts.push_back(std::make_unique<TUser>());
    }
    // A new catalog account "cat" of a.example, stored without a catalog.
    void NewCatalogAccount() {
        panel->LoadAccountEditor(domain, 0, EditorKind::Catalog, false, true);
        Type(*panel, "CatalogAlias", "cat");
        ASSERT_TRUE(panel->SaveUserButtonClick());
    }
    // Walks every account record of a.example and keeps the Catalog field of the last one. With
    // the single account "cat" that is its field, and it stays empty when there is no record.
    std::string StoredCatalogField() {
        AccountListing listing;
        EXPECT_TRUE(store->OpenAccounts("a.example", listing).ok());
        std::string field;
        while (listing.Next())
            field = RecordView(listing.Record()).Text(FieldOf(AccountFieldDef::Catalog::Catalog));
        return field;
    }

    LocalConfigFiles files{kestrova::LocalWriteContext({})};
    std::unique_ptr<Installation> installation;
    std::unique_ptr<LocalStore> store;
    std::unique_ptr<UserPanel> panel;
    TDomain domain;
};

TEST_F(CatalogFormsTest, CatalogsOfANewAccountAreWrittenAtOkAndReadBackByTheCommandLine) {
    NewCatalogAccount();
    auto* button = Find<QPushButton>(*panel, "CatalogButton");
    ASSERT_TRUE(button->isEnabled());
    EXPECT_FALSE(panel->Unavailable(button));

    // Cancel: no file, no name for the account.
    panel->SetCatalogRunner([](TCatalogForm&) { return false; });
    button->click();
    EXPECT_FALSE(panel->Dirty());
    // 00000.clg is the file this account's catalogs get, as the stored field later shows
    // ("a.example\00000.clg").
    EXPECT_FALSE(FileExists(ProgramDir() + "config/a.example/00000.clg"));

    int windows = 0;
    // Counts item windows. The first AddClick gives window 1 (Manuals), the second AddClick gives
    // window 2 (Prices), and EditClick on the last line gives window 3.
    panel->SetCatalogRunner([&](TCatalogForm& form) {
        EXPECT_EQ(form.windowTitle(), QStringLiteral("Catalogs"));
        EXPECT_EQ(Find<QListWidget>(form, "Catalogs")->count(), 0);
        EXPECT_FALSE(Find<QPushButton>(form, "EditButton")->isEnabled());
        form.SetDialogRunner([&](QDialog& dialog) {
            ++windows;
            auto& item = static_cast<TCatalogItemForm&>(dialog);
            EXPECT_EQ(item.windowTitle(), QStringLiteral("Catalog Item"));
            if (windows == 1) {
                FillManuals(item, notifier);
                Screenshot(item, QStringLiteral("TCatalogItemForm"));
            } else if (windows == 2) {
                // A blank name, then the other catalog's name in other letters.
                item.done(QDialog::Accepted);
                // An accepted blank name is refused and the window stays open, so the same window
                // is filled again.
                EXPECT_EQ(notifier.Count(CatalogBlankNameMessage), 1u);
                Type(item, "NameEdit", "MANUALS");
                item.done(QDialog::Accepted);
                // A third duplicate: FillManuals already raised two, and "MANUALS" clashes with
                // "Manuals" in other letters.
                EXPECT_EQ(notifier.Count(CatalogDuplicateMessage), 3u);
                Type(item, "NameEdit", "Prices");
                // A pending item add is stored with the catalog at OK.
                item.AddButtonClick();
                Type(item, "ItemEdit", "List");
                Type(item, "FileEdit", "list.txt");
            } else {
                // Changing: its own name is no clash; the package keeps the items.
                Type(item, "NameEdit", "PRICES");
                // The package box goes with the folder box; ticked, it stays
                // ticked when the folder is unticked again.
                Find<QCheckBox>(item, "PathBox")->click();
                Find<QCheckBox>(item, "PackageBox")->click();
                Find<QCheckBox>(item, "PathBox")->click();
                EXPECT_FALSE(Find<QPushButton>(item, "AddButton")->isEnabled());
                EXPECT_FALSE(Find<QPushButton>(item, "EditButton")->isEnabled());
                Type(item, "PackageFileName", "prices.zip");
            }
            // Every branch ends with an accept. result() reports whether the window took it, which
            // is what the runner returns.
            item.done(QDialog::Accepted);
            return item.result() == QDialog::Accepted;
        });
        form.AddClick();
        form.AddClick();
        form.EditClick(); // the new last line is selected
        Screenshot(form, QStringLiteral("TCatalogForm"));
        return true;
    });
    // The runner returns true, acting as OK for the catalog window.
    button->click();
    EXPECT_EQ(windows, 3);
    // The account now names a catalog file, so the panel holds an unsaved change until
    // SaveUserButtonClick.
    EXPECT_TRUE(panel->Dirty());
    ASSERT_TRUE(panel->SaveUserButtonClick());
    EXPECT_EQ(StoredCatalogField(), "a.example\\00000.clg");
    // The file uses CRLF line endings, writes "&" as "&amp;", and keeps one "name|file" line per
    // item inside ITEMS, with catalogs in the order they were added.
    const std::string expected =
        "<?xml version=\"1.0\"?>\r\n\r\n<CATALOGS>\r\n\r\n"
        "<CATALOG>\r\n<NAME>Manuals</NAME>\r\n<PASS>pw</PASS>\r\n<PATH>docs</PATH>\r\n"
        "<PATHENABLED>True</PATHENABLED>\r\n"
        "<ITEMS>doc|doc.pdf\r\nDatasheet|sheet&amp;v2.pdf\r\nPrice|x.pdf\r\n</ITEMS>\r\n\r\n"
        "</CATALOG>\r\n"
        "<CATALOG>\r\n<NAME>PRICES</NAME>\r\n<PACKAGE>True</PACKAGE>\r\n"
        "<ITEMS>List|list.txt\r\n</ITEMS>\r\n<PACKAGENAME>prices.zip</PACKAGENAME>\r\n\r\n"
        "</CATALOG>\r\n</CATALOGS>\r\n\r\n";
    EXPECT_EQ(test::ReadAll(ProgramDir() + "config/a.example/00000.clg"), expected);

    // Deleting asks; No keeps the catalog, and an unchanged OK writes the
    // same bytes again.
    notifier.QueueAnswer(Answer::No);
    panel->SetCatalogRunner([](TCatalogForm& form) {
        form.DeleteClick();
        EXPECT_EQ(form.Document().Count(), 2);
        return true;
    });
    button->click();
    EXPECT_EQ(test::ReadAll(ProgramDir() + "config/a.example/00000.clg"), expected);
    // Nothing about the account changed, so the editor is not dirty after this OK.
    EXPECT_FALSE(panel->Dirty());

    test::ScratchDir scratch;
    // The listing runs in a scratch directory against ProgramDir(). Each line has a number from 1,
    // the name and the item count: Manuals has 3 items and PRICES has 1.
    const test::RunResult listed =
        test::RunAdmin(scratch, {"--install", ProgramDir(), "catalog", "list", "cat@a.example"});
    EXPECT_EQ(listed.exitCode, 0) << listed.err;
    EXPECT_EQ(listed.out, "1\tManuals\t3\n2\tPRICES\t1\n");
}

TEST_F(CatalogFormsTest, AFileOutsideTheConfigurationDirectoryIsNotOpened) {
    NewCatalogAccount();
    const std::string outside = ProgramDir() + "outside.clg";
    ASSERT_TRUE(WriteFileReplacing(outside, "keep"));
    TUser& user = *domain.Accounts[0];
    // Relative to config/, "..\outside.clg" names ProgramDir()/outside.clg, one level above the
    // configuration directory.
    MutableRecordView(user.Record)
        .SetText(FieldOf(AccountFieldDef::Catalog::Catalog), "..\\outside.clg");
    user.Complete = true;
    panel->LoadAccountEditor(domain, 0, EditorKind::Catalog, false, false);
    bool opened = false;
    // Records whether the catalog window was reached at all.
    panel->SetCatalogRunner([&](TCatalogForm&) { return opened = true; });
    Find<QPushButton>(*panel, "CatalogButton")->click();
    EXPECT_FALSE(opened);
    ASSERT_FALSE(notifier.Notices().empty());
    EXPECT_NE(notifier.Notices().back().text.find("outside the configuration directory"),
              std::string::npos);
    // The outside file keeps its content: nothing was read into a window or written back.
    EXPECT_EQ(test::ReadAll(outside), "keep");
}

// The windows work on the files of a Control service: the document written
// at OK is what kestrova-admin lists on the served installation.
TEST_F(CatalogFormsTest, RemoteCatalogFilesReadBackThroughTheCommandLine) {
    test::ScratchDir scratch;
    const std::string served = test::MakeDemoInstallation(scratch, "served");
    ASSERT_FALSE(served.empty());
    // Points the served account at 00003.clg before the daemon starts, so the command line can
    // later show that catalog.
    ASSERT_EQ(test::RunAdmin(scratch,
                             {"--install", served, "account", "set", "catalog@kestrova-demo.test",
                              "Catalog=kestrova-demo.test\\00003.clg"})
                  .exitCode,
              0);
    test::ControldProcess daemon;
    // A delay of 0 answers a refused log-in at once.
    ASSERT_TRUE(daemon.Start(served, {"--failed-login-delay", "0"}));
    NewCatalogAccount();
    remote::RemoteSession session(*installation);
    ASSERT_EQ(
        session.Connect("127.0.0.1", daemon.Port(), test::kDemoAdmin, test::kDemoAdminPassword),
        remote::RemoteSession::Outcome::Connected);
    AccountEditorContext context;
    context.installation = installation.get();
    context.store = store.get();
    context.files = &session.Files();
    context.notifier = &notifier;
    panel->SetContext(context);
    TUser& user = *domain.Accounts[0];
    // The local account record gets the served file's name. With the session's files in the
    // context, the window reads and writes kestrova-demo.test\00003.clg on the served
    // installation.
    MutableRecordView(user.Record)
        .SetText(FieldOf(AccountFieldDef::Catalog::Catalog), "kestrova-demo.test\\00003.clg");
    user.Complete = true;
    panel->LoadAccountEditor(domain, 0, EditorKind::Catalog, false, false);
    panel->SetCatalogRunner([&](TCatalogForm& form) {
        form.SetDialogRunner([&](QDialog& dialog) {
            FillManuals(static_cast<TCatalogItemForm&>(dialog), notifier);
            dialog.done(QDialog::Accepted);
            return true;
        });
        // One AddClick, so the served document holds the single Manuals catalog.
        form.AddClick();
        return true;
    });
    Find<QPushButton>(*panel, "CatalogButton")->click();
    // The link is closed before kestrova-admin reads the served installation's files.
    session.Link().CloseLink();
    const test::RunResult shown = test::RunAdmin(
        scratch, {"--install", served, "catalog", "show", "catalog@kestrova-demo.test"});
    EXPECT_EQ(shown.exitCode, 0) << shown.err;
    // The command line shows item files as stored text ("sheet&v2.pdf", not escaped) and the
    // folder flag as 1.
    EXPECT_EQ(shown.out, "Name\tManuals\nPassword\tpw\nFolder\tdocs\nFolderEnabled\t1\n"
                         "AllowSubdirectories\t0\nDataPackage\t0\nPackageFileName\t\n"
                         "Item\tdoc|doc.pdf\nItem\tDatasheet|sheet&v2.pdf\nItem\tPrice|x.pdf\n");
}

class ProxyFormTest : public test::ConsoleFixture {
protected:
    void SetUp() override {
        ConsoleFixture::SetUp();
        WriteSettings();
    }
};

// "Proxy Server..." of the main window opens the window on proxy.cfg; OK
// stores the keys changed, which kestrova-admin reads back.
TEST_F(ProxyFormTest, ProxyServerButtonEditsProxyCfg) {
    // The seed file has a lowercase "active" key, a bypass list with spaces and capitals, and a
    // key the window does not know.
    ASSERT_TRUE(WriteFileReplacing(ConfigFile("proxy.cfg"),
                                   "active=1\r\nAntivirusBypass= .GIF ; .Jpg \r\nUnknown=x\r\n"));
    // Whether this machine has the integrated engine, as the command line
    // finds it: the window's antivirus choice follows the same answer.
    test::ScratchDir status;
    const test::RunResult engine =
        test::RunAdmin(status, {"--install", ProgramDir(), "antivirus", "status"});
    ASSERT_EQ(engine.exitCode, 0) << engine.err;
    // The engine counts as present unless the status output holds "engine\tnot available".
    const bool engineHere = engine.out.find("engine\tnot available") == std::string::npos;
    auto window = Start();
    // The ProxyButton holds the dialog runner; the ProxySettings push button is what the test
    // clicks.
    auto* proxy = window->findChild<ProxyButton*>(QStringLiteral("ProxyButton"));
    ASSERT_NE(proxy, nullptr);
    auto* button = window->findChild<QPushButton*>(QStringLiteral("ProxySettings"));
    ASSERT_NE(button, nullptr);
    EXPECT_FALSE(window->Pages().Unavailable(button));
    int runs = 0;
    proxy->SetDialogRunner([&](QDialog& dialog) {
        ++runs;
        auto& form = static_cast<TProxyForm&>(dialog);
        EXPECT_EQ(form.windowTitle(), QStringLiteral("Proxy Server Settings"));
        EXPECT_TRUE(Find<QCheckBox>(form, "ActiveBox")->isChecked());
        // " .GIF ; .Jpg " is shown trimmed, lowercased and joined without spaces.
        EXPECT_EQ(Find<QLineEdit>(form, "BypassEdit")->text(), QStringLiteral(".gif;.jpg"));
        EXPECT_EQ(Find<QCheckBox>(form, "AntivirusBox")->isEnabled(), engineHere) << engine.out;
        EXPECT_FALSE(Find<QPlainTextEdit>(form, "UsersMemo")->isEnabled());
        // Ticking Authenticate enables the users memo. Logging enables the log path, and day
        // logging enables the delete-logs count.
        Find<QCheckBox>(form, "AuthenticateBox")->click();
        EXPECT_TRUE(Find<QPlainTextEdit>(form, "UsersMemo")->isEnabled());
        EXPECT_FALSE(Find<QLineEdit>(form, "LoggingPathEdit")->isEnabled());
        Find<QCheckBox>(form, "LoggingBox")->click();
        EXPECT_TRUE(Find<QLineEdit>(form, "LoggingPathEdit")->isEnabled());
        EXPECT_FALSE(Find<QLineEdit>(form, "DeleteLogsEdit")->isEnabled());
        Find<QRadioButton>(form, "DayLogging")->click();
        EXPECT_TRUE(Find<QLineEdit>(form, "DeleteLogsEdit")->isEnabled());
        Type(form, "DeleteLogsEdit", "14");
        // A user entry with ";" would read back as two: refused, window open.
        Find<QPlainTextEdit>(form, "UsersMemo")->setPlainText(QStringLiteral("ann:se;cret"));
        // The accept is refused over "se;cret": the notice is counted once and result() is not
        // Accepted, so the window can be corrected and accepted again.
        form.done(QDialog::Accepted);
        EXPECT_EQ(notifier.Count("A user entry must not hold \";\": the proxy's user list "
                                 "separates its entries with it."),
                  1u);
        EXPECT_NE(form.result(), QDialog::Accepted);
        // Two memo lines become "Users=ann:1;bob:2" in the file.
        Find<QPlainTextEdit>(form, "UsersMemo")->setPlainText(QStringLiteral("ann:1\nbob:2\n"));
        Screenshot(form, QStringLiteral("TProxyForm"));
        // The filter lists open in the text editor, below the configuration
        // directory, titled by their default names.
        Find<QPushButton>(form, "ProxyTunnelFilterButton")->click();
        form.done(QDialog::Accepted);
        return form.result() == QDialog::Accepted;
    });
    button->click();
    EXPECT_EQ(runs, 1);
    const auto editors = window->findChildren<TEditForm*>();
    ASSERT_EQ(editors.size(), 1);
    EXPECT_EQ(editors[0]->windowTitle(), QStringLiteral("proxytunnelfilter.dat"));
    EXPECT_EQ(ToHostPath(editors[0]->FileName()), ProgramDir() + "config/proxytunnelfilter.dat");
    // The three seeded lines come back byte for byte, including "active" and the spaced bypass
    // list. The changed keys the file lacked follow in the window's order: Logging, Authenticate,
    // Users, DayLogging, DeleteLogs.
    const std::string written = test::ReadAll(ConfigFile("proxy.cfg"));
    // The lines read stay as they were (an unknown one too); the keys the
    // file lacked and the window changed follow them.
    EXPECT_EQ(written, "active=1\r\nAntivirusBypass= .GIF ; .Jpg \r\nUnknown=x\r\n"
                       "Logging=1\r\nAuthenticate=1\r\nUsers=ann:1;bob:2\r\nDayLogging=1\r\n"
                       "DeleteLogs=14\r\n");
    test::ScratchDir scratch;
    const test::RunResult got =
        test::RunAdmin(scratch, {"--install", ProgramDir(), "proxy", "get", "Users", "DeleteLogs"});
    EXPECT_EQ(got.exitCode, 0) << got.err;
    EXPECT_EQ(got.out, "Users=ann:1;bob:2\nDeleteLogs=14\n");

    // A missing file shows the defaults, not the users of an earlier showing
    // (which may have been another installation's); Cancel writes nothing.
    ASSERT_TRUE(std::filesystem::remove(ConfigFile("proxy.cfg")));
    proxy->SetDialogRunner([&](QDialog& dialog) {
        EXPECT_FALSE(Find<QCheckBox>(dialog, "AuthenticateBox")->isChecked());
        EXPECT_TRUE(Find<QPlainTextEdit>(dialog, "UsersMemo")->toPlainText().isEmpty());
        // The default bypass list shows when no file exists.
        EXPECT_EQ(Find<QLineEdit>(dialog, "BypassEdit")->text(), QStringLiteral(".gif;.jpg;.png"));
        // Returning false acts as Cancel, so no proxy.cfg is created.
        return false;
    });
    button->click();
    EXPECT_FALSE(FileExists(ConfigFile("proxy.cfg")));
}

TEST_F(ProxyFormTest, RemoteProxyCfgReadsBackThroughTheCommandLine) {
    test::ScratchDir scratch;
    const std::string served = test::MakeDemoInstallation(scratch, "served");
    ASSERT_FALSE(served.empty());
    test::ControldProcess daemon;
    ASSERT_TRUE(daemon.Start(served, {"--failed-login-delay", "0"}));
    // A client installation on ProgramDir() with its settings record loaded; the session built on
    // it reaches the served one.
    Installation client(ProgramDir());
    ASSERT_TRUE(LocalStore(client).LoadSettingsRecord());
    remote::RemoteSession session(client);
    ASSERT_EQ(
        session.Connect("127.0.0.1", daemon.Port(), test::kDemoAdmin, test::kDemoAdminPassword),
        remote::RemoteSession::Outcome::Connected);
    // The services use the session's files. Setting antivirus to true makes the antivirus box
    // usable whatever this machine has.
    test::FixtureServices services(client, session.Files(), notifier);
    services.antivirus = true;
    ProxyButton proxy(services, nullptr);
    proxy.SetDialogRunner([&](QDialog& dialog) {
        auto& form = static_cast<TProxyForm&>(dialog);
        Find<QCheckBox>(form, "ActiveBox")->click();
        Find<QCheckBox>(form, "AntivirusBox")->click();
        EXPECT_TRUE(Find<QLineEdit>(form, "BypassEdit")->isEnabled());
        // ".EXE; .zip" is read back by the command line as ".exe;.zip".
        Type(form, "BypassEdit", ".EXE; .zip");
        Type(form, "ParentProxyEdit", "parent.example:3128");
        form.done(QDialog::Accepted);
        return form.result() == QDialog::Accepted;
    });
    proxy.ProxySettingsClick();
    // One OK triggers exactly one reload through the services.
    EXPECT_EQ(services.reloads, 1);
    session.Link().CloseLink();
    const test::RunResult got =
        test::RunAdmin(scratch, {"--install", served, "proxy", "get", "Active", "Antivirus",
                                 "AntivirusBypass", "Parent_Proxy"});
    EXPECT_EQ(got.exitCode, 0) << got.err;
    EXPECT_EQ(got.out, "Active=1\nAntivirus=1\nAntivirusBypass=.exe;.zip\n"
                       "Parent_Proxy=parent.example:3128\n");
}

} // namespace
} // namespace kestrova
