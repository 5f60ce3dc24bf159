// The domain editor inside the Accounts section: a new domain, rename, make
// primary and delete through the editor and the commands, checked on the
// files; the checks of "&Save" with their messages in their order; the
// bindings; and the first visit of an installation without domains.

#include "console/accounts/DomainPanel.h"

#include "ConsoleFixture.h"
#include "console/accounts/AccountsSection.h"
#include "console/accounts/TAccountDeleteForm.h"
#include "console/accounts/UserPanelBox.h"
#include "console/services/ConsoleActions.h"
#include "store/domains/DomainNames.h"
#include "store/domains/DomainOperations.h"
#include "store/install/Installation.h"
#include "store/settings/SettingsFile.h"
#include "support/FileSystem.h"

#include <QComboBox>
#include <QDir>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTabWidget>
#include <QTreeWidgetItem>

namespace kestrova {
namespace {

// The helpers write an installation to disk and read it back through fresh Installation objects,
// so the checks see the files and not the window's memory.
class DomainPanelTest : public test::ConsoleFixture {
protected:
    // An installation with these domains (entry 0 with an administrator).
    void Domains(const std::vector<std::string>& names) {
        Installation installation(ProgramDir());
        // The installation is seeded from the scrambled settings bytes, then the host name and the
        // domain table are set and saved.
        LoadSettingsBytes(installation, ScrambledSettingsBytes(installation));
        installation.Settings().SetHostName("mail.test");
        for (const std::string& name : names)
            ASSERT_TRUE(installation.Domains().AppendDomain(name));
        ASSERT_TRUE(SaveSettingsFile(installation));
        // Only entry 0 gets a domain configuration, with an administrator address and the
        // description "The first". The make-primary step later reads that description back to tell
        // the domains apart.
        if (!names.empty()) {
            TDomainConfig primary = DefaultDomainConfig();
            primary.SetAdminForward("admin@" + names[0]);
            primary.SetDescription("The first");
            ASSERT_TRUE(WriteDomainConfig(installation, primary, 0).ok());
        }
    }
    // The table on disk, in order.
    std::vector<std::string> TableOnDisk() {
        Installation installation(ProgramDir());
        // Each call loads the settings file anew, so it sees only what the window actually stored.
        EXPECT_TRUE(LoadSettingsFile(installation, true));
        std::vector<std::string> names;
        for (int32_t i = 0; i < installation.Domains().Count(); ++i)
            names.push_back(installation.Domains().GetDomainName(i));
        return names;
    }
    TDomainConfig ConfigOnDisk(const std::string& name) {
        Installation installation(ProgramDir());
        EXPECT_TRUE(LoadSettingsFile(installation, true));
        TDomainConfig record = DefaultDomainConfig();
        // The record starts from the defaults and must be reported as Read. A missing or
        // unreadable configuration fails the expectation.
        EXPECT_EQ(ReadDomainConfig(installation, name, record), DomainConfigRead::Read);
        return record;
    }
    std::unique_ptr<TConfigForm> Open() {
        auto window = Start();
        // Section 0 is the Accounts section, with its tree and domain editor.
        window->ShowSection(0);
        return window;
    }
    static void Type(QLineEdit* edit, const QString& text) {
        // setText alone does not emit textEdited, so the signal is emitted by hand. The panel then
        // reacts as it would to typing: it becomes dirty, retitles itself and enables Save.
        edit->setText(text);
        emit edit->textEdited(text);
    }
    // Returns null when the panel has no line edit of that object name.
    static QLineEdit* Edit(DomainPanel& panel, const char* name) {
        return panel.findChild<QLineEdit*>(QString::fromLatin1(name));
    }
    // The labels in column 0 of the top-level items give the domain order the tree shows.
    static std::vector<std::string> TopLabels(UserPanelBox& tree) {
        std::vector<std::string> labels;
        for (int i = 0; i < tree.topLevelItemCount(); ++i)
            labels.push_back(tree.topLevelItem(i)->text(0).toStdString());
        return labels;
    }
};

// No Domains call is made here, so the installation has no domain. The editor opens a new domain
// at index 0 on its first page, with Save off until something is typed and New User off because
// there is no domain yet.
TEST_F(DomainPanelTest, FirstVisitWithoutDomainsOpensANewDomain) {
    auto window = Open();
    AccountsSection& accounts = window->Accounts();
    DomainPanel& panel = *accounts.DomainEditor();
    EXPECT_EQ(accounts.VisibleEditor(), &panel);
    EXPECT_TRUE(panel.NewDomain());
    EXPECT_EQ(panel.CurrentDomain(), 0);
    EXPECT_EQ(panel.PageControl()->currentIndex(), 0);
    EXPECT_FALSE(panel.SaveButton()->isEnabled());
    EXPECT_FALSE(window->Actions().Get(Command::NewUser)->isEnabled());
    EXPECT_TRUE(notifier.Notices().empty());
    // Looking is not editing: nothing was written.
    EXPECT_EQ(SettingsFileBytes(), "");
}

TEST_F(DomainPanelTest, CreateRenameMakePrimaryDeleteThroughTheEditor) {
    Domains({"first.test"});
    auto window = Open();
    AccountsSection& accounts = window->Accounts();
    DomainPanel& panel = *accounts.DomainEditor();
    UserPanelBox& tree = *accounts.Tree();

    // New domain: Ctrl+D's command, a name with the title following it.
    window->Actions().Get(Command::NewDomain)->trigger();
    ASSERT_TRUE(panel.NewDomain());
    Type(panel.NameEdit(), QStringLiteral("second.test"));
    Type(Edit(panel, "DescriptionEdit"), QStringLiteral("Sales"));
    // The title joins the name and the description with " - ".
    EXPECT_EQ(panel.TitleText(), QStringLiteral("second.test - Sales"));
    EXPECT_TRUE(panel.SaveButton()->isEnabled());
    // Typing sets the session's pending edits, and the successful save below clears them.
    EXPECT_TRUE(window->Session().PendingEdits());
    ASSERT_TRUE(panel.SaveDomainButtonClick());
    EXPECT_TRUE(notifier.Notices().empty());
    EXPECT_FALSE(window->Session().PendingEdits());
    EXPECT_EQ(TableOnDisk(), (std::vector<std::string>{"first.test", "second.test"}));
    EXPECT_EQ(ConfigOnDisk("second.test").Description(), "Sales");
    EXPECT_EQ(TopLabels(tree), (std::vector<std::string>{"first.test", "second.test"}));
    EXPECT_EQ(tree.currentItem()->text(0), QStringLiteral("second.test"));
    EXPECT_TRUE(window->Actions().Get(Command::NewUser)->isEnabled());

    // Rename: asked first, saying what it renames; "No" stores nothing and
    // keeps the edit.
    Type(panel.NameEdit(), QStringLiteral("renamed.test"));
    // With "No" queued the save returns false and leaves one question notice. The table, the
    // directory and the typed name all stay as they were, and the panel stays dirty.
    notifier.QueueAnswer(Answer::No);
    EXPECT_FALSE(panel.SaveDomainButtonClick());
    ASSERT_EQ(notifier.Notices().size(), 1u);
    const auto& question = notifier.Notices().back();
    EXPECT_TRUE(question.question);
    EXPECT_EQ(question.text, "Rename the domain \"second.test\" to \"renamed.test\"?");
    // The question's detail must mention each of these parts: the directory move, the bindings,
    // the accepted mail, the account count and what stays unchanged.
    for (const char* part : {"config/second.test to config/renamed.test", "bindings",
                             "the mail server accepts mail for renamed.test",
                             "its 0 accounts", "mailbox paths", "stay as they are"})
        EXPECT_NE(question.detail.find(part), std::string::npos) << part;
    EXPECT_EQ(TableOnDisk(), (std::vector<std::string>{"first.test", "second.test"}));
    EXPECT_TRUE(DirectoryExists(ProgramDir() + "config/second.test"));
    EXPECT_TRUE(panel.Dirty());
    EXPECT_EQ(panel.NameEdit()->text(), QStringLiteral("renamed.test"));
    // "Yes": the directory goes with the name.
    notifier.QueueAnswer(Answer::Yes);
    ASSERT_TRUE(panel.SaveDomainButtonClick());
    // Two notices: the question answered "No" and the one answered "Yes". The config directory
    // moves with the name, and the description goes with it.
    EXPECT_EQ(notifier.Notices().size(), 2u);
    EXPECT_EQ(TableOnDisk(), (std::vector<std::string>{"first.test", "renamed.test"}));
    EXPECT_TRUE(DirectoryExists(ProgramDir() + "config/renamed.test"));
    EXPECT_FALSE(DirectoryExists(ProgramDir() + "config/second.test"));
    EXPECT_EQ(ConfigOnDisk("renamed.test").Description(), "Sales");
    EXPECT_EQ(tree.currentItem()->text(0), QStringLiteral("renamed.test"));

    // Make primary: asked first; the tree is rebuilt with it on top.
    notifier.QueueAnswer(Answer::Yes);
    window->Actions().Get(Command::MakePrimary)->trigger();
    EXPECT_EQ(notifier.Count("Are you sure to make this domain primary?"), 1u);
    // Making the domain primary swaps the table on disk, and the tree is rebuilt in the new order
    // with the primary domain selected on top.
    EXPECT_EQ(TableOnDisk(), (std::vector<std::string>{"renamed.test", "first.test"}));
    EXPECT_EQ(TopLabels(tree), (std::vector<std::string>{"renamed.test", "first.test"}));
    EXPECT_EQ(tree.currentItem(), tree.topLevelItem(0));
    // The domain now at index 1 shows its own settings, not the cached ones.
    accounts.SelectNode(tree.topLevelItem(1));
    // Index 1 now holds first.test, and its editor shows "The first", which was written for that
    // domain when it was at index 0. This shows the settings follow the domain and not the index.
    EXPECT_EQ(Edit(panel, "DescriptionEdit")->text(), QStringLiteral("The first"));

    // Delete: the dialog names the domain; its files and its entry go.
    std::string path;
    // The driver answers only the delete form: it records the path label and clicks Yes. Returning
    // false leaves any other modal to other handling.
    test::ModalDriver driver([&path](QWidget* modal) {
        auto* form = qobject_cast<TAccountDeleteForm*>(modal);
        if (!form)
            return false;
        path = form->PathLabel()->text().toStdString();
        form->YesButton()->click();
        return true;
    });
    window->Actions().Get(Command::Delete)->trigger();
    EXPECT_TRUE(driver.Done());
    EXPECT_EQ(path, "first.test");
    EXPECT_EQ(TableOnDisk(), (std::vector<std::string>{"renamed.test"}));
    EXPECT_FALSE(FileExists(ProgramDir() + "config/first.test/domain.cfg"));
    EXPECT_EQ(TopLabels(tree), (std::vector<std::string>{"renamed.test"}));
    // The section keeps a spare entry beside each remaining domain, so one domain gives a size of
    // two.
    EXPECT_EQ(accounts.Domains().size(), 2u); // the domain and the spare
    EXPECT_EQ(accounts.Domains()[0]->Index, 0);
    // The rename's two questions and the make-primary question.
    EXPECT_EQ(notifier.Notices().size(), 3u);
}

// Each case breaks one or more rules, and the expected message shows which check wins. Bad
// characters are reported before a duplicate ("EXAMPLE.org!"), and an empty name before a missing
// administrator.
TEST_F(DomainPanelTest, SaveChecksInTheirOrder) {
    Domains({"example.org"});
    auto window = Open();
    AccountsSection& accounts = window->Accounts();
    DomainPanel& panel = *accounts.DomainEditor();
    struct Case {
        const char* what;
        bool newDomain;
        const char* name;
        const char* adminForward;
        std::string_view message;
    };
    // Names are compared without regard to case, so "EXAMPLE.ORG" as a new domain and
    // "Example.Org" as a rename of example.org both count as duplicates.
    const Case cases[] = {
        {"empty name", true, "", "a@b", DomainMessage::NameEmpty},
        {"a blank", true, "new domain", "a@b", DomainMessage::NameCharacters},
        {"a slash", true, "a/b", "a@b", DomainMessage::NameCharacters},
        {"characters before the duplicate", true, "EXAMPLE.org!", "a@b",
         DomainMessage::NameCharacters},
        {"duplicate in other case", true, "EXAMPLE.ORG", "a@b", DomainMessage::Duplicity},
        {"primary without administrator", false, "example.org", "", DomainMessage::PrimaryAdmin},
        {"name before administrator", false, "", "", DomainMessage::NameEmpty},
        {"rename to other case", false, "Example.Org", "a@b", DomainMessage::Duplicity},
    };
    // The settings file is taken before the loop, to prove that no refused save wrote anything.
    const std::string before = SettingsFileBytes();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        notifier.Clear();
        if (c.newDomain)
            accounts.AddDomainItemClick();
        else
            accounts.SelectNode(accounts.Tree()->topLevelItem(0));
        Type(panel.NameEdit(), QString::fromLatin1(c.name));
        Type(Edit(panel, "AdminForwardEdit"), QString::fromLatin1(c.adminForward));
        EXPECT_FALSE(panel.SaveDomainButtonClick());
        ASSERT_FALSE(notifier.Notices().empty());
        EXPECT_EQ(notifier.Notices().back().text, c.message);
        EXPECT_EQ(notifier.Notices().back().kind, NoticeKind::Warning);
        EXPECT_TRUE(panel.Dirty());
        // Discarding and clearing the pending edits give the next case a clean start, so no
        // pending-changes question gets in its way.
        panel.Discard();
        window->Session().SetPendingEdits(false);
    }
    // Nothing was stored by any of them.
    EXPECT_EQ(SettingsFileBytes(), before);
    EXPECT_EQ(TableOnDisk(), (std::vector<std::string>{"example.org"}));
    // A second domain may do without an administrator; the refusal the
    // status line still shows goes with the save that works.
    auto* status = window->findChild<QLabel*>(QStringLiteral("StatusHint"));
    ASSERT_NE(status, nullptr);
    const QString refused = status->text();
    ASSERT_TRUE(refused.contains(QStringLiteral("already has this name"))) << refused.toStdString();
    accounts.AddDomainItemClick();
    Type(panel.NameEdit(), QStringLiteral("second.test"));
    EXPECT_EQ(status->text(), refused);
    notifier.Clear();
    EXPECT_TRUE(panel.SaveDomainButtonClick());
    EXPECT_TRUE(notifier.Notices().empty());
    EXPECT_FALSE(status->text().contains(QStringLiteral("already has this name")));
}

TEST_F(DomainPanelTest, BindingsAreCheckedAndStoredWithTheTable) {
    Domains({"example.org"});
    auto window = Open();
    DomainPanel& panel = *window->Accounts().DomainEditor();
    // The asker returns the answer directly instead of opening a dialog. "192.0.2.x" is not an
    // address, so the first click must be refused with a warning and change nothing.
    QString answer = QStringLiteral("192.0.2.1; 192.0.2.x");
    panel.SetBindingAsker([&answer](const QString&) { return std::optional<QString>(answer); });
    // Not an address: refused with the reason, nothing changes.
    panel.IPBindButtonClick();
    ASSERT_EQ(notifier.Notices().size(), 1u);
    EXPECT_EQ(notifier.Notices()[0].kind, NoticeKind::Warning);
    EXPECT_TRUE(panel.NewBindings().empty());
    EXPECT_FALSE(panel.Dirty());
    answer = QStringLiteral("192.0.2.1; 192.0.2.2");
    panel.IPBindButtonClick();
    // The stored list drops the blank after each semicolon.
    EXPECT_EQ(panel.NewBindings(), "192.0.2.1;192.0.2.2");
    EXPECT_TRUE(panel.SaveButton()->isEnabled());
    const std::string domainsBefore =
        ReadFileBytes(ConfigFile("domains.cfg"), 1 << 20).value_or("");
    ASSERT_TRUE(panel.SaveDomainButtonClick());
    {
        Installation installation(ProgramDir());
        ASSERT_TRUE(LoadSettingsFile(installation, true));
        // The bindings are read back from a fresh load for domain 0, alongside the bind.dat file
        // in the domain's config directory.
        EXPECT_EQ(GetDomainBindings(installation, 0), "192.0.2.1;192.0.2.2");
    }
    EXPECT_TRUE(FileExists(ConfigFile("example.org/bind.dat")));
    // The entry now says "in bind.dat", and that reached domains.cfg.
    const std::string domainsAfter = ReadFileBytes(ConfigFile("domains.cfg"), 1 << 20).value_or("");
    EXPECT_NE(domainsAfter, domainsBefore);
    // With one domain, domains.cfg is expected to be 96 bytes long, with bytes 92 to 95 each 0xff
    // after the save.
    ASSERT_EQ(domainsAfter.size(), 96u);
    EXPECT_EQ(domainsAfter.substr(92, 4), std::string(4, '\xff'));
}

} // namespace
} // namespace kestrova
