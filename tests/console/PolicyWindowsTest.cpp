// The policy windows: the antispam filter, the IMAP rules, shared folders and
// their access lists, the antispam engine, the antivirus settings, the
// external scanners and the processing mode. Each is driven as a person
// would, and what it writes is checked byte for byte on disk; the settings
// pages' buttons open them.

#include "ConsoleFixture.h"
#include "console/widgets/FieldFault.h"
#include "FixtureServices.h"
#include "RemoteTestSupport.h"
#include "TestSupport.h"
#include "console/accounts/AccountsSection.h"
#include "console/accounts/DomainPanel.h"
#include "console/accounts/TEditForm.h"
#include "console/accounts/UserPanel.h"
#include "console/accounts/UserPanelBox.h"
#include "console/policies/PolicyButtons.h"
#include "console/policies/TAccessControlListForm.h"
#include "console/policies/TAntiSpamForm.h"
#include "console/policies/TAntivirusForm.h"
#include "console/policies/TAntivirusSettingForm.h"
#include "console/policies/TIMAPSettingForm.h"
#include "console/policies/TServerModeForm.h"
#include "console/policies/TSharedFoldersForm.h"
#include "console/policies/TSpamEngineForm.h"
#include "console/settings/SettingsPages.h"
#include "consolecore/AccountNodes.h"
#include "consolecore/AccountTree.h"
#include "store/files/ConfigFileAccess.h"
#include "remote/client/RemoteSession.h"
#include "remote/client/RemoteStore.h"
#include "store/install/Installation.h"
#include "store/install/LocalStore.h"
#include "store/settings/SettingsFields.h"
#include "support/FileSystem.h"
#include "support/PathForm.h"

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QTimer>
#include <QTreeWidget>
#include <filesystem>
#include <fstream>

namespace kestrova {
namespace {

// Drives each policy dialog of the console as a user would, finding widgets by object name, and
// checks the files it writes byte for byte, often reading them back through the kestrova-admin
// tool as well. Dialogs opened from buttons reach a runner installed with SetDialogRunner on
// PolicyButtons. The runner's lambda fills in the form, accepts it, and returns the result code
// the button acts on. Some tests start the whole console with Start() after SetUp has written a
// settings record. Others build a form directly on the fixture's files_ and notifier, or wire
// FixtureServices and PolicyButtons themselves, either locally or through a RemoteSession to a
// spawned Control service. Notices raised by the forms collect in notifier, and several tests
// require it to stay empty.
template <class T> T* Find(QWidget& parent, const char* name) {
    // findChild searches all descendants by type and object name, so a lookup is only meaningful
    // while the name is unique within the window.
    T* found = parent.findChild<T*>(QString::fromLatin1(name));
    // EXPECT rather than ASSERT: a missing widget is reported with its name and the test goes on,
    // so callers that must stop, such as the button lookups, assert on the result themselves.
    EXPECT_NE(found, nullptr) << name;
    return found;
}

// Gathers one column's text from each top-level row of the named tree; child rows are not visited.
// Column 0 is the default, and the antispam tests pass 1 to read the description column.
QStringList Rows(QWidget& window, const char* list, int column = 0) {
    QStringList rows;
    auto* tree = Find<QTreeWidget>(window, list);
    for (int i = 0; i < tree->topLevelItemCount(); ++i)
        rows << tree->topLevelItem(i)->text(column);
    return rows;
}

// Renders the window; saved when KESTROVA_DIALOG_SHOTS names a directory.
void Screenshot(QWidget& window, const QString& name) {
    // adjustSize first, so the grab uses the layout's preferred size rather than whatever size the
    // window happens to have.
    window.adjustSize();
    const QPixmap shot = window.grab();
    // Checked whether or not shots are saved, so each run also makes the form paint once.
    EXPECT_FALSE(shot.isNull()) << name.toStdString();
    const QString dir = qEnvironmentVariable("KESTROVA_DIALOG_SHOTS");
    // With the variable unset or empty nothing is written, and the helper only checks that
    // rendering produced a pixmap.
    if (!dir.isEmpty()) {
        // ASSERT inside a void helper returns from Screenshot only; the calling test continues.
        ASSERT_TRUE(QDir().mkpath(dir));
        EXPECT_TRUE(shot.save(dir + QStringLiteral("/") + name + QStringLiteral(".png")));
    }
}

// Fixture for all tests below. ConsoleFixture supplies ProgramDir, Start, WriteSettings,
// SettingsOnDisk, ConfigFile and the notifier used here.
class PolicyWindowsTest : public test::ConsoleFixture {
protected:
    void SetUp() override {
        ConsoleFixture::SetUp();
        // A settings record is on disk before each test, so Start() and SettingsOnDisk have one to
        // read. The domain editor test writes it again with a callback before it starts the
        // console.
        WriteSettings();
    }
    // Joins by plain concatenation, so ProgramDir() must end in a separator for paths such as
    // "config/filter.dat" to land inside it.
    std::string Path(const std::string& relative) const { return ProgramDir() + relative; }

    // File writer handed to the forms and services that tests build themselves, outside the
    // console window.
    LocalConfigFiles files_{kestrova::LocalWriteContext({})};
};

TEST_F(PolicyWindowsTest, AntispamFilterFromTheSettingsPage) {
    std::filesystem::create_directories(Path("config"));
    { std::ofstream(Path("config/filter.dat"), std::ios::binary) << "2\r\nS~foo\r\n"; }
    auto window = Start();
    auto* button = Find<QPushButton>(*window, "GlobalAntiBut");
    ASSERT_NE(button, nullptr);
    // The settings page must not mark the button unavailable, neither by its state nor by its
    // status tip.
    EXPECT_FALSE(window->Pages().Unavailable(button));
    EXPECT_FALSE(button->statusTip().contains(QStringLiteral("not available")));
    bool ran = false;
    window->Policies().SetDialogRunner([&](QDialog& dialog) {
        ran = true;
        // A reference dynamic_cast throws std::bad_cast if the button opens some other dialog, so
        // a wrong window fails the test at once.
        auto& form = dynamic_cast<TAntiSpamForm&>(dialog);
        EXPECT_EQ(form.windowTitle(), QStringLiteral("Antispam Filter"));
        EXPECT_EQ(Rows(form, "FilterList", 1),
                  QStringList({QStringLiteral("Default Action For Items Below"),
                               QStringLiteral("Sender Contains String")}));
        // The entry below the Delete line is changed to Reject.
        Find<QTreeWidget>(form, "FilterList")
            ->setCurrentItem(Find<QTreeWidget>(form, "FilterList")->topLevelItem(1));
        // The two EditClick calls bracket the change: the first takes the selected row into the
        // fields, and the second stores the fields back into that row.
        form.EditClick();
        Find<QRadioButton>(form, "RejectRadio")->setChecked(true);
        form.EditClick();
        // A Body test with every option, added at the end.
        form.AddClick();
        // Index 6 is the item that lists as "Body", and choosing it makes the XML box visible.
        Find<QComboBox>(form, "ItemCombo")->setCurrentIndex(6);
        EXPECT_TRUE(Find<QCheckBox>(form, "XMLBox")->isVisibleTo(&form));
        // Index 4 is the function the row text shows as "Is String".
        Find<QComboBox>(form, "FunctionCombo")->setCurrentIndex(4);
        Find<QCheckBox>(form, "NotBox")->setChecked(true);
        Find<QCheckBox>(form, "CaseBox")->setChecked(true);
        Find<QCheckBox>(form, "XMLBox")->setChecked(true);
        Find<QLineEdit>(form, "StringEdit")->setText(QStringLiteral("exact"));
        Find<QRadioButton>(form, "SpamRadio")->setChecked(true);
        form.AddClick();
        // The description is built from the item, the function and a trailing "NOT" for the ticked
        // Not box.
        EXPECT_EQ(Rows(form, "FilterList", 1).last(), QStringLiteral("Body Is String NOT"));
        Screenshot(form, QStringLiteral("TAntiSpamForm"));
        form.accept();
        // The runner's return value is the result the button treats as the dialog's outcome.
        return int(QDialog::Accepted);
    });
    // Enabled by hand because QPushButton::click() does nothing on a disabled button.
    button->setEnabled(true);
    button->click();
    // Without this flag, a runner that was never called would let all the expectations inside it
    // pass unseen.
    EXPECT_TRUE(ran);
    // Traced: the "2" line stays as it is; the edited rule gains the prefix "0:", which the admin
    // tool lists as reject; the new body rule is written as "3:B$#!=exact", listed as spam. The
    // "B$#!=" part carries the item, the function and the three ticked boxes.
    EXPECT_EQ(test::ReadAll(Path("config/filter.dat")), "2\r\n0:S~foo\r\n3:B$#!=exact\r\n");
    // kestrova-admin reads back what the window wrote.
    test::ScratchDir scratch;
    // The admin tool runs from a scratch directory against ProgramDir. It numbers the rows from 1
    // and prints action, description and string separated by tabs.
    const test::RunResult listed =
        test::RunAdmin(scratch, {"--install", ProgramDir(), "rules", "list"});
    EXPECT_EQ(listed.exitCode, 0) << listed.err;
    EXPECT_EQ(listed.out, "1\tdelete\tDefault Action For Items Below\t\n"
                          "2\treject\tSender Contains String\tfoo\n"
                          "3\tspam\tBody Is String NOT\texact\n");
}

// The row's kind ("Filter" / "Default Action For Items Below") and its action
// are two separate choices: each row shows both, and Edit, Edit, OK keeps the
// line as it was.
TEST_F(PolicyWindowsTest, AntispamFilterShowsAndKeepsEachRowsAction) {
    test::ScratchDir scratch;
    // Rows follow the lines one to one. A bare number is a default-action row. A rule without a
    // prefix shows the action of the nearest default line above it, so rows 1 and 4 show Delete
    // and Spam from the "2" and "3" lines, while the "1:" prefix on row 3 shows as Accept.
    const std::string original = "2\r\nS~foo\r\n3\r\n1:R=boss@x.test\r\nplain\r\n";
    const std::string filter = scratch.Write("filter.dat", original);
    struct Shown {
        int row;
        const char* kind;   // the checked kind radio
        const char* action; // the checked action radio
    };
    const Shown table[] = {{0, "DefaultRadio", "DeleteRadio"},
                           {1, "FilterRadio", "DeleteRadio"},
                           {2, "DefaultRadio", "SpamRadio"},
                           {3, "FilterRadio", "AcceptRadio"},
                           {4, "FilterRadio", "SpamRadio"}};
    // A fresh form for each row, so each accept writes from the original file and any difference
    // shows up against that row alone.
    for (const Shown& shown : table) {
        SCOPED_TRACE(shown.row);
        TAntiSpamForm form(files_, notifier);
        ASSERT_TRUE(form.Open(filter));
        auto* list = Find<QTreeWidget>(form, "FilterList");
        list->setCurrentItem(list->topLevelItem(shown.row));
        // Checks all six radios: the kind and action named in the table are checked and the four
        // others are not.
        for (const char* radio : {"FilterRadio", "DefaultRadio", "RejectRadio", "AcceptRadio",
                                  "DeleteRadio", "SpamRadio"})
            EXPECT_EQ(Find<QRadioButton>(form, radio)->isChecked(),
                      std::string_view(radio) == shown.kind ||
                          std::string_view(radio) == shown.action)
                << radio;
        form.EditClick();
        form.EditClick();
        // Accepting writes the file; matching the original proves that the bare number lines, the
        // unprefixed rules and the "1:" prefix all survive the round trip.
        form.accept();
        EXPECT_EQ(form.result(), QDialog::Accepted);
        EXPECT_EQ(test::ReadAll(filter), original);
    }

    // A new default-action line (Accept) at the end, then a rule under it
    // that takes the new default and so needs no prefix.
    TAntiSpamForm form(files_, notifier);
    ASSERT_TRUE(form.Open(filter));
    form.AddClick();
    // The new entry is made a default-action line whose action is Accept.
    Find<QRadioButton>(form, "DefaultRadio")->setChecked(true);
    Find<QRadioButton>(form, "AcceptRadio")->setChecked(true);
    EXPECT_TRUE(Find<QRadioButton>(form, "DefaultRadio")->isChecked());
    form.AddClick();
    // The next entry starts as a Filter row, with Accept carried over from the default just added
    // above it.
    form.AddClick();
    EXPECT_TRUE(Find<QRadioButton>(form, "FilterRadio")->isChecked());
    EXPECT_TRUE(Find<QRadioButton>(form, "AcceptRadio")->isChecked());
    Find<QLineEdit>(form, "StringEdit")->setText(QStringLiteral("friend"));
    form.AddClick();
    form.accept();
    // Appended: the bare default line "1", then "~friend" with no prefix, because its action
    // equals that of the default above it.
    EXPECT_EQ(test::ReadAll(filter), original + "1\r\n~friend\r\n");
    EXPECT_TRUE(notifier.Notices().empty());
}

TEST_F(PolicyWindowsTest, ImapRulesShowTheirRowsAndKeepTheDeliveryFlag) {
    test::ScratchDir scratch;
    // Each line is "folder;rule". The second rule's string is 40 characters long, which tests how
    // long strings are shown.
    const std::string rules = scratch.Write("mailbox/rules.dat", "Junk;S~viagra\r\nWork;Y!^" +
                                                                     std::string(40, 'x') + "\r\n");
    TIMAPSettingForm form(files_, notifier);
    // Arguments: the rules file, the name shown in the title, the folders listed in the folder
    // combo, and the stored delivery value "INBOX;1".
    ASSERT_TRUE(form.Open(rules, "John Smith <john@example.test>", {"Junk", "Work", "Work\\Old"},
                          "INBOX;1"));
    EXPECT_EQ(form.windowTitle(), QStringLiteral("IMAP Rules - John Smith <john@example.test>"));
    // The row text cuts the 40-character string to 32 characters, while the file written later
    // still holds all 40.
    EXPECT_EQ(
        Rows(form, "RuleList"),
        QStringList({QStringLiteral("If Sender Contains String 'viagra' Move To <Junk>"),
                     QStringLiteral("If Any Header RegEx Matches NOT '") +
                         QString(32, QLatin1Char('x')) + QStringLiteral("' Move To <Work>")}));
    // The delivery value splits at ";": "INBOX" goes to the mailbox field and the "1" ticks
    // DirectBox.
    EXPECT_EQ(Find<QLineEdit>(form, "MailboxEdit")->text(), QStringLiteral("INBOX"));
    EXPECT_TRUE(Find<QCheckBox>(form, "DirectBox")->isChecked());
    // A rule into a sub folder.
    form.AddClick();
    // Item index 2 is written as "R", which the next test shows as Recipient.
    Find<QComboBox>(form, "ItemCombo")->setCurrentIndex(2);
    // Index 3 lands on "Work\Old", the third of the three listed folders, so one more entry comes
    // before them in the combo.
    Find<QComboBox>(form, "FolderCombo")->setCurrentIndex(3);
    Find<QLineEdit>(form, "StringEdit")->setText(QStringLiteral("boss@example.test"));
    form.AddClick();
    Screenshot(form, QStringLiteral("TIMAPSettingForm"));
    // With DirectBox cleared, Delivery() returns the mailbox alone, without the ";1" suffix.
    Find<QCheckBox>(form, "DirectBox")->setChecked(false);
    form.accept();
    EXPECT_EQ(form.result(), QDialog::Accepted);
    EXPECT_EQ(form.Delivery(), "INBOX");
    EXPECT_EQ(test::ReadAll(rules), "Junk;S~viagra\r\nWork;Y!^" + std::string(40, 'x') +
                                        "\r\nWork\\Old;R~boss@example.test\r\n");
}

// A rule whose folder is not listed (not made yet, or a server that cannot
// list its folders) shows its folder marked "(not found)" and keeps it when
// it is edited; a rule without a folder stays without one.
TEST_F(PolicyWindowsTest, ImapRulesKeepAFolderThatIsNotListed) {
    test::ScratchDir scratch;
    // Three cases: "Junk" is not in the listed folders, the second rule has an empty folder, and
    // "work" differs from the listed "Work" only in case.
    const std::string original = "Junk;S~viagra\r\n;R~nobody\r\nwork;B~report\r\n";
    const std::string rules = scratch.Write("mailbox/rules.dat", original);
    TIMAPSettingForm form(files_, notifier);
    ASSERT_TRUE(form.Open(rules, "John Smith <john@example.test>", {"Work"}, ""));
    // Only "Junk" carries the "(not found)" mark: "work" is shown as written with no mark, and the
    // empty folder shows as "<>".
    EXPECT_EQ(Rows(form, "RuleList"),
              QStringList({QStringLiteral("If Sender Contains String 'viagra' Move To <Junk> "
                                          "(not found)"),
                           QStringLiteral("If Recipient Contains String 'nobody' Move To <>"),
                           QStringLiteral("If Body Contains String 'report' Move To <work>")}));
    auto* list = Find<QTreeWidget>(form, "RuleList");
    auto* folders = Find<QComboBox>(form, "FolderCombo");
    // Edit, Edit on each of the three rows. The unchanged file afterwards proves the unlisted,
    // empty and lowercase folders are all kept as written.
    for (int row = 0; row < 3; ++row) {
        list->setCurrentItem(list->topLevelItem(row));
        form.EditClick();
        form.EditClick();
    }
    list->setCurrentItem(list->topLevelItem(0));
    // Selecting row 0 again shows its unlisted folder as a marked combo entry, so editing can keep
    // it.
    EXPECT_EQ(folders->currentText(), QStringLiteral("Junk (not found)"));
    form.accept();
    EXPECT_EQ(test::ReadAll(rules), original);

    // Another rule's folder chosen, the unlisted entry is gone.
    TIMAPSettingForm again(files_, notifier);
    ASSERT_TRUE(again.Open(rules, "John Smith <john@example.test>", {"Work"}, ""));
    auto* againList = Find<QTreeWidget>(again, "RuleList");
    auto* againFolders = Find<QComboBox>(again, "FolderCombo");
    againList->setCurrentItem(againList->topLevelItem(0));
    again.EditClick();
    // Row 0 is moved to the listed "Work". After that, no rule uses "Junk" and its marked entry is
    // not offered for row 2.
    againFolders->setCurrentIndex(againFolders->findText(QStringLiteral("Work")));
    again.EditClick();
    againList->setCurrentItem(againList->topLevelItem(2));
    EXPECT_EQ(againFolders->findText(QStringLiteral("Junk (not found)")), -1);
    again.accept();
    // Only the first line changes; row 2 keeps its lowercase "work".
    EXPECT_EQ(test::ReadAll(rules), "Work;S~viagra\r\n;R~nobody\r\nwork;B~report\r\n");
    EXPECT_TRUE(notifier.Notices().empty());
}

TEST_F(PolicyWindowsTest, SharedFoldersAndTheirAccessList) {
    test::ScratchDir scratch;
    // Line format: the owner's folder path, the share name, and a domain. The part before the
    // first backslash is the owner, "jo", and the rest, "Shared\Team", fills FolderEdit.
    const std::string shared = scratch.Write("sharedimap.dat", "jo\\Shared\\Team;team;x.test\r\n");
    const std::string acl = scratch.File("mail/jo/acl.dat");
    TSharedFoldersForm form(files_, notifier);
    std::vector<std::pair<std::string, std::string>> opened;
    // The callback takes the place of opening the access list window and records the owner and
    // share name it is given.
    form.SetEditAccess([&](const std::string& owner, const std::string& name) {
        opened.emplace_back(owner, name);
    });
    ASSERT_TRUE(form.Open(shared));
    EXPECT_EQ(Rows(form, "List"), QStringList({QStringLiteral("team")}));
    EXPECT_EQ(Find<QLineEdit>(form, "FolderEdit")->text(), QStringLiteral("Shared\\Team"));
    form.EditAccessClick();
    ASSERT_EQ(opened.size(), 1u);
    EXPECT_EQ(opened[0], std::make_pair(std::string("jo"), std::string("team")));
    // A name with "," is refused with a message naming it; nothing is added.
    form.AddClick();
    Find<QLineEdit>(form, "NameEdit")->setText(QStringLiteral("a,b"));
    Find<QLineEdit>(form, "IMAPEdit")->setText(QStringLiteral("mary"));
    // Refused: one notice whose text contains the quoted comma, and the list is unchanged.
    form.AddClick();
    EXPECT_EQ(notifier.Notices().size(), 1u);
    EXPECT_NE(notifier.Notices().back().text.find("\",\""), std::string::npos);
    // The form stays in add mode after the refusal, so fixing the name and clicking Add again adds
    // the row.
    Find<QLineEdit>(form, "NameEdit")->setText(QStringLiteral("docs"));
    form.AddClick();
    EXPECT_EQ(Rows(form, "List"), QStringList({QStringLiteral("team"), QStringLiteral("docs")}));
    Screenshot(form, QStringLiteral("TSharedFoldersForm"));
    form.accept();
    // The new line holds the IMAP name "mary", the share name "docs" and an empty third field.
    EXPECT_EQ(test::ReadAll(shared), "jo\\Shared\\Team;team;x.test\r\nmary;docs;\r\n");

    TAccessControlListForm access(files_, notifier);
    // The arguments are the list file, the folder named in the title, and the domain joined to
    // bare account names.
    ASSERT_TRUE(access.Open(acl, "Projects", "example.test"));
    EXPECT_EQ(access.windowTitle(), QStringLiteral("Access Control List - [Projects]"));
    auto* account = Find<QComboBox>(access, "AccountEdit");
    account->setEditText(QStringLiteral("anyone"));
    // Each right has its own box named "Right" plus its letter; the row's rights column lists the
    // ticked letters in order, "lr" here.
    Find<QCheckBox>(access, "Rightl")->setChecked(true);
    Find<QCheckBox>(access, "Rightr")->setChecked(true);
    EXPECT_TRUE(Find<QPushButton>(access, "AddButton")->isEnabled());
    access.AddClick();
    account->setEditText(QStringLiteral("jo"));
    // The second Add reuses the boxes still ticked, so "jo" also gets "lr".
    access.AddClick();
    EXPECT_EQ(Rows(access, "List"),
              QStringList({QStringLiteral("anyone"), QStringLiteral("jo@example.test")}));
    // A box ticked on the selected row changes its rights at once.
    Find<QCheckBox>(access, "Righta")->setChecked(true);
    EXPECT_EQ(Rows(access, "List", 1).last(), QStringLiteral("lra"));
    Screenshot(access, QStringLiteral("TAccessControlListForm"));
    access.accept();
    // One line per row: account, a comma, the folder, "=", then the rights letters.
    EXPECT_EQ(test::ReadAll(acl), "anyone,Projects=lr\r\njo@example.test,Projects=lra\r\n");
}

TEST_F(PolicyWindowsTest, SpamEngineKeepsEveryKeyAndSendsItsMessages) {
    std::filesystem::create_directories(Path("Spam"));
    {
        // A key written in lowercase with spaces around "=", and a key the form has no field for;
        // both must be kept as written.
        std::ofstream(Path("Spam/spam.dat"), std::ios::binary)
            << "addsubjectstring = [JUNK]\r\nFutureKey=7\r\n";
        // The first line of the database is tab-separated; its fourth and fifth fields appear in
        // the label on two lines.
        std::ofstream(Path("Spam/Spam.db"), std::ios::binary)
            << "12\t1\t2\tLast indexed today\t12 words\n";
    }
    auto window = Start();
    auto* button = Find<QPushButton>(*window, "SpamEngineButton");
    ASSERT_NE(button, nullptr);
    EXPECT_FALSE(window->Pages().Unavailable(button));
    bool ran = false;
    window->Policies().SetDialogRunner([&](QDialog& dialog) {
        // Any other dialog the button opens is rejected, so only the engine form is driven.
        if (dialog.objectName() != QStringLiteral("TSpamEngineForm"))
            return int(QDialog::Rejected);
        ran = true;
        auto& form = dynamic_cast<TSpamEngineForm&>(dialog);
        EXPECT_EQ(form.windowTitle(),
                  QStringLiteral("Zeradav Odov Ivod Edizur & Bayesian Filters"));
        EXPECT_EQ(Find<QLineEdit>(form, "SubjectEdit")->text(), QStringLiteral("[JUNK]"));
        EXPECT_EQ(Find<QLabel>(form, "LastUpdateLabel")->text(),
                  QStringLiteral("Last indexed today\n12 words"));
        Find<QCheckBox>(form, "UpdateEnableBox")->setChecked(true);
        // "7.05" is typed here and stored as "SpamUpdateTime=7:05".
        Find<QLineEdit>(form, "AtEdit")->setText(QStringLiteral("7.05"));
        for (const char* day : {"DayMo", "DayTu", "DayWe", "DayTh", "DayFr"})
            Find<QCheckBox>(form, day)->setChecked(false);
        for (const char* day : {"DaySu", "DaySa"})
            Find<QCheckBox>(form, day)->setChecked(true);
        // The stop list's lines are joined with ";" into WordStopList.
        Find<QPlainTextEdit>(form, "StopListMemo")->setPlainText(QStringLiteral("Free\nMoney"));
        // No Control service runs here: the request is refused, and said so.
        form.UpdateNowClick();
        EXPECT_EQ(notifier.Count("The Update request could not be processed."), 1u);
        Screenshot(form, QStringLiteral("TSpamEngineForm"));
        form.accept();
        return int(QDialog::Accepted);
    });
    button->setEnabled(true);
    button->click();
    EXPECT_TRUE(ran);
    // The lines read stay as written; the values changed that the file did
    // not hold follow them.
    EXPECT_EQ(test::ReadAll(Path("Spam/spam.dat")),
              "addsubjectstring = [JUNK]\r\nFutureKey=7\r\nWordStopList=Free;Money\r\n"
              "SpamUpdate=1\r\nSpamUpdateDays=62\r\nSpamUpdateTime=7:05\r\n");
    test::ScratchDir scratch;
    // Asked for "AddSubjectString", the tool finds the lowercase, spaced line and prints it under
    // the requested name, and FutureKey comes back untouched.
    const test::RunResult got = test::RunAdmin(
        scratch, {"--install", ProgramDir(), "antispam", "get", "AddSubjectString", "FutureKey"});
    EXPECT_EQ(got.exitCode, 0) << got.err;
    EXPECT_EQ(got.out, "AddSubjectString=[JUNK]\nFutureKey=7\n");
}

TEST_F(PolicyWindowsTest, AntivirusSettingsScannersAndMode) {
    auto window = Start();
    auto* button = Find<QPushButton>(*window, "VirusButton");
    ASSERT_NE(button, nullptr);
    EXPECT_FALSE(window->Pages().Unavailable(button));
    std::vector<QString> seen;
    // One runner serves all three dialogs and tells them apart by type; seen records the order in
    // which they open.
    window->Policies().SetDialogRunner([&](QDialog& dialog) {
        seen.push_back(dialog.objectName());
        if (auto* mode = qobject_cast<TServerModeForm*>(&dialog)) {
            EXPECT_TRUE(Find<QCheckBox>(*mode, "OutgoingBox")->isVisibleTo(mode));
            // The order matters: FollowingButton, then OutgoingBox cleared, then AccountsButton;
            // the resulting Mode() of 11 is what offset 239 of the settings record holds
            // afterwards.
            Find<QRadioButton>(*mode, "FollowingButton")->setChecked(true);
            Find<QCheckBox>(*mode, "OutgoingBox")->setChecked(false);
            Find<QRadioButton>(*mode, "AccountsButton")->setChecked(true);
            EXPECT_EQ(mode->Mode(), 11);
            Screenshot(*mode, QStringLiteral("TServerModeForm"));
            return int(QDialog::Accepted);
        }
        if (auto* scanners = qobject_cast<TAntivirusForm*>(&dialog)) {
            // A label with a mnemonic names its field; without one the "&"
            // would show as it is written.
            for (const QLabel* label : scanners->findChildren<QLabel*>()) {
                // "&&" is an escaped literal ampersand in a QLabel, so it is removed before
                // looking for a mnemonic "&". A mnemonic needs a buddy field for its shortcut to
                // move focus to.
                if (label->text().remove(QStringLiteral("&&")).contains(QLatin1Char('&'))) {
                    EXPECT_NE(label->buddy(), nullptr) << label->text().toStdString();
                }
            }
            scanners->AddClick();
            scanners->ApplyPreset(4); // clamscan
            // 200 characters, so the stored parameters in scan.cfg are cut; the byte checked at
            // offset 256 reflects that cut.
            Find<QLineEdit>(*scanners, "ParametersEdit")->setText(QString(200, QLatin1Char('p')));
            scanners->AddClick();
            // The single row shows the program path the preset filled in.
            EXPECT_EQ(Rows(*scanners, "FilterList"),
                      QStringList({QStringLiteral("/usr/bin/clamscan")}));
            Screenshot(*scanners, QStringLiteral("TAntivirusForm"));
            scanners->accept();
            return int(QDialog::Accepted);
        }
        // Any dialog that is neither scanners nor mode must be the settings form, the first one
        // opened.
        auto& form = dynamic_cast<TAntivirusSettingForm&>(dialog);
        EXPECT_EQ(form.windowTitle(), QStringLiteral("Antivirus Settings"));
        EXPECT_TRUE(Find<QPushButton>(form, "EICARButton")->isEnabled());
        // With the integrated engine off and the external scanners on, Filters is enabled and Mode
        // is not.
        Find<QCheckBox>(form, "UseAVPluginBox")->setChecked(false);
        Find<QCheckBox>(form, "ExternalAV")->setChecked(true);
        EXPECT_TRUE(Find<QPushButton>(form, "FiltersButton")->isEnabled());
        EXPECT_FALSE(Find<QPushButton>(form, "ModeButton")->isEnabled());
        // The click opens the scanners form through the same runner, inside this call.
        Find<QPushButton>(form, "FiltersButton")->click();
        // The mode dialog opens from the integrated engine's button.
        Find<QCheckBox>(form, "UseAVPluginBox")->setEnabled(true);
        Find<QCheckBox>(form, "UseAVPluginBox")->setChecked(true);
        Find<QPushButton>(form, "ModeButton")->click();
        // Cleared again before saving, so the offsets checked at the end see the engine off.
        Find<QCheckBox>(form, "UseAVPluginBox")->setChecked(false);
        Screenshot(form, QStringLiteral("TAntivirusSettingForm"));
        // A quarantine target Latin-1 cannot hold (put there past the
        // field's validator) is refused on OK, not stored as nothing.
        Find<QCheckBox>(form, "QuarantineBox")->setChecked(true);
        auto* target = Find<QLineEdit>(form, "QuarantineEdit");
        target->setText(QString::fromUtf8("D:\\Quarant\u00e4ne \u20ac"));
        // The result is set to Rejected first, so an accept that refuses the input leaves it
        // Rejected, which the next check relies on.
        form.setResult(QDialog::Rejected);
        form.accept();
        EXPECT_NE(form.result(), int(QDialog::Accepted));
        EXPECT_TRUE(target->property(kFieldFaultProperty).toBool()) << "the field is marked";
        // "ä" fits in Latin-1 while "€" does not, so the second accept succeeds.
        target->setText(QString::fromUtf8("D:\\Quarant\u00e4ne"));
        form.accept();
        EXPECT_EQ(form.result(), int(QDialog::Accepted));
        return int(QDialog::Accepted);
    });
    button->setEnabled(true);
    button->click();
    // The order shows the settings form opened first, then the scanners form from Filters, then
    // the mode form from Mode.
    EXPECT_EQ(seen, (std::vector<QString>{QStringLiteral("TAntivirusSettingForm"),
                                          QStringLiteral("TAntivirusForm"),
                                          QStringLiteral("TServerModeForm")}));
    // Settings are checked byte by byte at raw offsets of the record as read from disk.
    const TServerSettings disk = SettingsOnDisk();
    EXPECT_EQ(disk.U8(1464), 1);
    EXPECT_EQ(disk.U8(237), 0);
    EXPECT_EQ(disk.U8(247), 0);
    EXPECT_EQ(disk.U8(1444), 0);
    EXPECT_EQ(disk.U8(239), 11);
    const std::string scan = test::ReadAll(ConfigFile("scan.cfg"));
    // scan.cfg is written at a fixed size of 512 bytes, whatever the length of the parameters.
    ASSERT_EQ(scan.size(), 512u);
    EXPECT_EQ(static_cast<uint8_t>(scan[256]), 158); // the parameters' cut
    EXPECT_EQ(scan.substr(416, 1), "1");             // clamscan's return value
}

TEST_F(PolicyWindowsTest, TheAccountEditorOpensTheImapRulesAndSavesTheDelivery) {
    // Builds the account editor without the console window: an installation with one domain, a
    // local store, and PolicyButtons on FixtureServices, all handed to the panel's context.
    Installation installation(ProgramDir());
    ASSERT_TRUE(installation.Domains().AppendDomain("a.example"));
    LocalStore store(installation);
    test::FixtureServices services(installation, files_, notifier);
    services.store = &store;
    PolicyButtons policies(services, nullptr);
    UserPanel panel;
    AccountEditorContext context;
    context.installation = &installation;
    context.store = &store;
    context.files = &files_;
    context.notifier = &notifier;
    context.policies = &policies;
    panel.SetContext(context);
    // Domain 0 is marked loaded and holds one blank user, which LoadAccountEditor opens in the
    // User editor.
    TDomain domain;
    domain.Index = 0;
    domain.Loaded = true;
    domain.Accounts.push_back(std::make_unique<TUser>());
    panel.LoadAccountEditor(domain, 0, EditorKind::User, false, true);
    const auto type = [&panel](const char* name, const char* text) {
        qobject_cast<QLineEdit*>(panel.Control(QString::fromLatin1(name)))
            ->setText(QString::fromLatin1(text));
    };
    type("AliasEdit", "john");
    type("PassEdit", "s3cret");
    type("ConfirmEdit", "s3cret");
    qobject_cast<QComboBox*>(panel.Control(QStringLiteral("AccountType")))->setCurrentIndex(1);
    auto* imap = qobject_cast<QPushButton*>(panel.Control(QStringLiteral("IMAPSettingButton")));
    ASSERT_NE(imap, nullptr);
    EXPECT_FALSE(panel.Unavailable(imap));
    EXPECT_TRUE(imap->isEnabled());
    EXPECT_FALSE(imap->statusTip().contains(QStringLiteral("not available")));
    policies.SetDialogRunner([&](QDialog& dialog) {
        auto& form = dynamic_cast<TIMAPSettingForm&>(dialog);
        // The title ends with the address made from the alias typed and the domain, "john" and
        // "a.example".
        EXPECT_TRUE(form.windowTitle().endsWith(QStringLiteral("<john@a.example>")));
        form.AddClick();
        Find<QLineEdit>(form, "StringEdit")->setText(QStringLiteral("x"));
        form.AddClick();
        // A mailbox of "Work" with DirectBox ticked yields the delivery value "Work;1", which the
        // saved account holds afterwards.
        Find<QLineEdit>(form, "MailboxEdit")->setText(QStringLiteral("Work"));
        Find<QCheckBox>(form, "DirectBox")->setChecked(true);
        form.accept();
        return int(QDialog::Accepted);
    });
    imap->click();
    // The rules file under the account's mail folder is written as soon as the IMAP form is
    // accepted, before the account is saved. The rule's folder, "Inbox", is the one the new entry
    // started with.
    EXPECT_EQ(test::ReadAll(Path("mail/a.example/john/rules.dat")), "Inbox;~x\r\n");
    // On failure the first notice, if any, explains why the save was refused.
    ASSERT_TRUE(panel.SaveUserButtonClick())
        << (notifier.Notices().empty() ? std::string() : notifier.Notices()[0].text);
    AccountListing listing;
    ASSERT_TRUE(store.OpenAccounts("a.example", listing));
    ASSERT_TRUE(listing.Next());
    // Read back through the store's account listing, so this checks the saved record rather than
    // the panel's state.
    EXPECT_EQ(listing.Record().User().IMAPDelivery(), "Work;1");
}

TEST_F(PolicyWindowsTest, EditFileGoesThroughTheTextEditorWindow) {
    Installation installation(ProgramDir());
    test::FixtureServices services(installation, files_, notifier);
    PolicyButtons policies(services, nullptr);
    std::string text = "S~foo\r\n";
    std::string edited;
    // A zero timer fires only when an event loop runs, so it acts while EditTextInEditor waits on
    // the editor window. It finds the visible TEditForm among the top-level widgets.
    QTimer::singleShot(0, [&] {
        for (QWidget* w : QApplication::topLevelWidgets()) {
            auto* editor = qobject_cast<TEditForm*>(w);
            if (!editor || !editor->isVisible())
                continue;
            // The editor's file is the working copy; its path is kept to check below that the copy
            // is gone.
            edited = editor->FileName();
            editor->SetText(QStringLiteral("S~foo\r\nR~bar\r\n"));
            EXPECT_TRUE(editor->Save());
            editor->close();
        }
    });
    // text is both input and output: it goes into the editor and comes back with what the editor
    // saved.
    EXPECT_TRUE(policies.EditTextInEditor("filter.dat", text));
    EXPECT_NE(text.find("R~bar"), std::string::npos) << text;
    // The working copy is gone.
    ASSERT_FALSE(edited.empty());
    // ToHostPath turns the editor's file name into a host path before the existence check.
    EXPECT_FALSE(std::filesystem::exists(ToHostPath(edited)));
}

// Through a Control service: the windows read and write the served
// installation's files, and kestrova-admin reads back what they wrote.
TEST_F(PolicyWindowsTest, RemoteWindowsWriteTheServedFiles) {
    test::ScratchDir scratch;
    // The served installation lives in the scratch directory. The Control service runs against it
    // with the failed-login delay set to 0, and the client uses ProgramDir as its own
    // installation.
    const std::string served = test::MakeDemoInstallation(scratch, "served");
    ASSERT_FALSE(served.empty());
    {
        std::filesystem::create_directories(served + "Spam");
        std::ofstream(served + "Spam/Spam.db", std::ios::binary)
            << "1\t2\t3\tserved database\t3 words\n";
    }
    test::ControldProcess daemon;
    ASSERT_TRUE(daemon.Start(served, {"--failed-login-delay", "0"}));
    Installation client(ProgramDir());
    ASSERT_TRUE(LocalStore(client).LoadSettingsRecord());
    remote::RemoteSession session(client);
    ASSERT_EQ(
        session.Connect("127.0.0.1", daemon.Port(), test::kDemoAdmin, test::kDemoAdminPassword),
        remote::RemoteSession::Outcome::Connected);
    // As the console does after connecting: the served settings and domains.
    ASSERT_TRUE(session.Store().LoadSettingsRecord());
    // Services are built on the session's files, store and link, so the forms read and write
    // through the Control service and not the local disk.
    test::FixtureServices services(client, session.Files(), notifier);
    services.store = &session.Store();
    services.link = &session.Link();
    PolicyButtons policies(services, nullptr);
    // The runner returns the dialog's own result: Accepted after accept(), and otherwise whatever
    // result the dialog already holds.
    policies.SetDialogRunner([&](QDialog& dialog) {
        if (auto* filter = qobject_cast<TAntiSpamForm*>(&dialog)) {
            filter->AddClick();
            // Item index 1 lists as "Sender Contains String". With no default line in the served
            // filter, the admin tool lists the rule as reject.
            Find<QComboBox>(*filter, "ItemCombo")->setCurrentIndex(1);
            Find<QLineEdit>(*filter, "StringEdit")->setText(QStringLiteral("spam@remote.test"));
            filter->accept();
        } else if (auto* access = qobject_cast<TAccessControlListForm*>(&dialog)) {
            // "mary" is stored as "mary@kestrova-demo.test", with the domain taken from the
            // account passed to AccessControlClick.
            Find<QComboBox>(*access, "AccountEdit")->setEditText(QStringLiteral("mary"));
            Find<QCheckBox>(*access, "Rightl")->setChecked(true);
            access->AddClick();
            access->accept();
        } else if (auto* engine = qobject_cast<TSpamEngineForm*>(&dialog)) {
            EXPECT_EQ(Find<QLabel>(*engine, "LastUpdateLabel")->text(),
                      QStringLiteral("served database\n3 words"));
            Find<QLineEdit>(*engine, "SubjectEdit")->setText(QStringLiteral("[R]"));
            engine->accept();
        }
        return dialog.result();
    });
    policies.GlobalAntiSpamClick();
    policies.AccessControlClick("john@kestrova-demo.test", "Projects");
    policies.SpamEngineClick();
    EXPECT_TRUE(notifier.Notices().empty())
        << (notifier.Notices().empty() ? std::string() : notifier.Notices()[0].text);
    // The link is closed before the admin tool reads the served files directly.
    session.Link().CloseLink();

    for (const auto& [args, shown] :
         {std::pair<std::vector<std::string>, std::string>{
              {"rules", "list"}, "1\treject\tSender Contains String\tspam@remote.test\n"},
          {{"acl", "list", "john@kestrova-demo.test", "Projects"}, "mary@kestrova-demo.test\tl\n"},
          {{"antispam", "get", "AddSubjectString"}, "AddSubjectString=[R]\n"}}) {
        std::vector<std::string> all = {"--install", served};
        all.insert(all.end(), args.begin(), args.end());
        const test::RunResult run = test::RunAdmin(scratch, all);
        EXPECT_EQ(run.exitCode, 0) << run.err;
        EXPECT_EQ(run.out, shown);
    }
    // The client's own config folder stays untouched; the filter was written only on the served
    // side.
    EXPECT_FALSE(std::filesystem::exists(ProgramDir() + "config/filter.dat"));
}

// In remote mode the folder list is the served installation's (command
// 4145 of the Control service), and a rule into one of them keeps it.
TEST_F(PolicyWindowsTest, RemoteImapRulesListTheServedFolders) {
    test::ScratchDir scratch;
    const std::string served = test::MakeDemoInstallation(scratch, "served");
    ASSERT_FALSE(served.empty());
    std::filesystem::remove(served + "config/sharedimap.dat");
    const std::string mailbox = served + "mail/kestrova-demo.test/john/";
    // The folder tree on disk gives the served folder list both "Work" and "Work\Old".
    std::filesystem::create_directories(mailbox + "Work/Old");
    ASSERT_TRUE(WriteFileReplacing(mailbox + "rules.dat", "Work\\Old;S~boss\r\n"));
    test::ControldProcess daemon;
    ASSERT_TRUE(daemon.Start(served, {"--failed-login-delay", "0"}));
    Installation client(ProgramDir());
    ASSERT_TRUE(LocalStore(client).LoadSettingsRecord());
    remote::RemoteSession session(client);
    ASSERT_EQ(
        session.Connect("127.0.0.1", daemon.Port(), test::kDemoAdmin, test::kDemoAdminPassword),
        remote::RemoteSession::Outcome::Connected);
    ASSERT_TRUE(session.Store().LoadSettingsRecord());
    test::FixtureServices services(client, session.Files(), notifier);
    services.store = &session.Store();
    services.link = &session.Link();
    PolicyButtons policies(services, nullptr);
    // Both the outer result and its value are checked before the record is used.
    const auto found = session.Store().FindAccount("john@kestrova-demo.test", false);
    ASSERT_TRUE(found && found.value());
    QStringList listed;
    QString rowShown;
    policies.SetDialogRunner([&](QDialog& dialog) {
        auto& form = dynamic_cast<TIMAPSettingForm&>(dialog);
        auto* folders = Find<QComboBox>(form, "FolderCombo");
        for (int i = 0; i < folders->count(); ++i)
            listed << folders->itemText(i);
        rowShown = Rows(form, "RuleList").value(0);
        auto* list = Find<QTreeWidget>(form, "RuleList");
        list->setCurrentItem(list->topLevelItem(0));
        form.EditClick();
        form.EditClick();
        form.accept();
        return int(QDialog::Accepted);
    });
    // The delivery value is passed by reference to ImapRulesClick, which may update it.
    std::string delivery = found.value()->record.User().IMAPDelivery();
    (void)policies.ImapRulesClick(found.value()->record, "kestrova-demo.test", delivery);
    session.Link().CloseLink();
    EXPECT_TRUE(listed.contains(QStringLiteral("Work\\Old")))
        << listed.join(QLatin1Char(',')).toStdString();
    EXPECT_TRUE(listed.contains(QStringLiteral("Work")));
    EXPECT_EQ(rowShown, QStringLiteral("If Sender Contains String 'boss' Move To <Work\\Old>"));
    // Edit, Edit and OK on the rule keeps its served folder, and the file is unchanged.
    EXPECT_EQ(test::ReadAll(mailbox + "rules.dat"), "Work\\Old;S~boss\r\n");
}

TEST_F(PolicyWindowsTest, TheDomainEditorOpensTheDomainsFilterWhileTheGlobalFilterIsActive) {
    // The global filter is switched off before the console starts, so the domain button first has
    // two reasons to stay disabled.
    WriteSettings([](TServerSettings& settings) {
        settings.SetBool(SettingsOffset::GlobalAntiSpamBox, false);
    });
    auto window = Start();
    window->show();
    window->ShowSection(0);
    AccountsSection& accounts = window->Accounts();
    DomainPanel& panel = *accounts.DomainEditor();
    auto* button = Find<QPushButton>(panel, "DomainFilterButton");
    ASSERT_NE(button, nullptr);
    // A domain not yet saved has no folder for its list.
    accounts.AddDomainItemClick();
    for (auto [edit, text] :
         {std::pair{panel.NameEdit(), QStringLiteral("filtered.test")},
          std::pair{panel.findChild<QLineEdit*>(QStringLiteral("AdminForwardEdit")),
                    QStringLiteral("admin@filtered.test")}}) {
        edit->setText(text);
        emit edit->textEdited(text);
    }
    // Disabled because the domain has not been saved and so has no folder for its list.
    EXPECT_FALSE(button->isEnabled());
    ASSERT_TRUE(panel.SaveDomainButtonClick());
    // Saved, but the global filter is off.
    UserPanelBox& tree = *accounts.Tree();
    // The last top-level item is the domain just saved.
    accounts.SelectNode(tree.topLevelItem(tree.topLevelItemCount() - 1));
    ASSERT_EQ(accounts.VisibleEditor(), &panel);
    EXPECT_FALSE(button->isEnabled());

    // Switched on in the Security section; back in the domain editor, the
    // button follows.
    window->ShowSection(5);
    window->CurrentInstallation().Settings().SetBool(SettingsOffset::GlobalAntiSpamBox, true);
    window->ShowSection(0);
    ASSERT_TRUE(button->isEnabled());
    bool ran = false;
    window->Policies().SetDialogRunner([&](QDialog& dialog) {
        ran = true;
        auto& form = dynamic_cast<TAntiSpamForm&>(dialog);
        form.AddClick();
        Find<QLineEdit>(form, "StringEdit")->setText(QStringLiteral("offer"));
        Find<QRadioButton>(form, "RejectRadio")->setChecked(true);
        form.AddClick();
        form.accept();
        return int(QDialog::Accepted);
    });
    button->click();
    EXPECT_TRUE(ran);
    // The domain's filter goes to the domain's own folder under config, and the global filter file
    // is not created.
    EXPECT_NE(test::ReadAll(Path("config/filtered.test/filter.dat")).find("offer"),
              std::string::npos);
    EXPECT_FALSE(std::filesystem::exists(Path("config/filter.dat")));
}

} // namespace
} // namespace kestrova
