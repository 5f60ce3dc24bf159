// The content filter windows: the list with its active boxes and commands,
// the filter window ticking conditions and actions and following the links of
// its description, the value dialogs, conditions-only mode, export/import and
// the test bench. Modal windows are answered through the windows' runDialog
// seams; questions through the scripted notifier.

#include "TestSupport.h"
#include "console/filters/AccountConditions.h"
#include "console/filters/TContentEditHeader.h"
#include "console/filters/TContentExportImportForm.h"
#include "console/filters/TContentFilterForm.h"
#include "console/filters/TContentFilterItemForm.h"
#include "console/filters/TContentHeader.h"
#include "console/filters/TContentMessageForm.h"
#include "console/filters/TContentSize.h"
#include "console/filters/TSenderRecipientForm.h"
#include "policy/content/ContentFilterXml.h"
#include "store/files/ConfigFileAccess.h"
#include "support/FileSystem.h"
#include "support/Notifier.h"

#include <QCheckBox>
#include <QComboBox>
#include <QCoreApplication>
#include <QDir>
#include <QKeyEvent>
#include <QLineEdit>
#include <QListWidget>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QTextBrowser>
#include <QTreeWidget>
#include <gtest/gtest.h>

namespace kestrova {
namespace {

using namespace kestrova::policy;
using test::ReadAll;
using test::ScratchDir;

std::vector<ExchangedFilter> ThreeFilters() {
    std::vector<ExchangedFilter> filters(3);
    const char* titles[] = {"Spam words", "Tag strangers", "Archive"};
    for (int i = 0; i < 3; ++i) {
        filters[static_cast<std::size_t>(i)].record.SetTitle(titles[i]);
        filters[static_cast<std::size_t>(i)].record.SetActive(i < 2);
        filters[static_cast<std::size_t>(i)].record.SetContinue(i > 0);
    }
    filters[0].record.SetReject(true);
    TContentCondition words = NewCondition(2, true);
    words.SetContain("casino;viagra");
    TContentCondition size = NewCondition(20, false);
    size.SetMessageSize(2048 * 1024);
    filters[0].conditions = {words, size};
    TContentCondition strangers = NewCondition(14, true);
    strangers.SetMessageSize(TContentCondition::RemoteBit);
    filters[1].conditions = {strangers};
    filters[1].hasActions = true;
    filters[1].actions.SetHeader(true);
    filters[1].headerText = "0X-Stranger: yes\r\n";
    filters[1].record.SetForward("audit@example.test");
    filters[2].conditions = {NewCondition(27, true)};
    return filters;
}

// Saves a picture of the window when KESTROVA_SCREENSHOT_DIR names a folder.
void Screenshot(QWidget& window, const char* name) {
    const QString dir = qEnvironmentVariable("KESTROVA_SCREENSHOT_DIR");
    if (dir.isEmpty())
        return;
    window.show();
    window.grab().save(QDir(dir).filePath(QLatin1String(name)));
    window.hide();
}

class ContentFilterFormTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The folder has to exist before ImportFilters writes the three filters into it.
        // ASSERT_TRUE ends the test here if either step fails, so no later check runs against an
        // empty store.
        ASSERT_TRUE(ForceDirectories(config_));
        ASSERT_TRUE(ImportFilters(store_, ThreeFilters()));
    }
    // Re-parses content.dat on every call. Checks therefore see what was actually written, not the
    // window's in-memory copy.
    std::vector<TContentFilterRecord> OnDisk() {
        return ContentFilterStore::ParseList(ReadAll(config_ + "content.dat"));
    }
    // Reduces each rendered line to plain text through PlainLine. Expectations can then compare
    // whole descriptions as string vectors.
    static std::vector<std::string> Lines(const ContentDescription& d) {
        std::vector<std::string> lines;
        for (const ContentLine& line : d.lines)
            lines.push_back(PlainLine(line));
        return lines;
    }

    // Members are initialised in declaration order, so this order matters. config_ needs
    // scratch_.Path(), and store_ needs both files_ and config_. Moving a member above the one it
    // uses would read an uninitialised object.
    ScratchDir scratch_;
    std::string config_ = scratch_.Path() + "config/";
    LocalConfigFiles files_{kestrova::LocalWriteContext({})};
    ContentFilterStore store_{files_, config_};
    ScriptedNotifier notifier_;
};

TEST_F(ContentFilterFormTest, TheListShowsTheFiltersAndChangesThem) {
    TContentFilterForm form(store_, notifier_);
    // Row 0 is current on opening, so Up is disabled and Down is enabled. Row 2 is unchecked
    // because the third filter was made inactive.
    QListWidget* list = form.FilterList();
    ASSERT_EQ(list->count(), 3);
    EXPECT_EQ(list->item(0)->text(), QStringLiteral("Spam words"));
    EXPECT_EQ(list->item(2)->checkState(), Qt::Unchecked);
    EXPECT_EQ(list->currentRow(), 0);
    EXPECT_FALSE(form.Button("UpButton")->isEnabled());
    EXPECT_TRUE(form.Button("DownButton")->isEnabled());
    Screenshot(form, "content-filter-list.png");

    // Ticking a filter's box stores its active flag at once.
    list->item(2)->setCheckState(Qt::Checked);
    // There is no OK step: the check-state change alone writes the flag, and OnDisk re-reads the
    // file to prove it.
    EXPECT_TRUE(OnDisk()[2].Active());
    // Moving keeps the selection on the moved filter.
    const auto before = OnDisk();
    list->setCurrentRow(2);
    form.Button("UpButton")->click();
    EXPECT_EQ(list->currentRow(), 1);
    EXPECT_EQ(OnDisk()[1], before[2]);
    EXPECT_EQ(OnDisk()[2], before[1]);

    // Another program changed the list meanwhile: the write refuses and the
    // window shows the list as it is now.
    auto changed = OnDisk();
    changed[0].SetTitle("Changed elsewhere");
    ASSERT_TRUE(store_.WriteEntry(0, changed[0]));
    list->setCurrentRow(0);
    // The Yes answers the removal question, which is still asked. The write is then refused
    // because the list changed. The form reloads, showing the new title and all three filters.
    notifier_.QueueAnswer(Answer::Yes);
    form.Button("DeleteButton")->click();
    EXPECT_EQ(notifier_.Count(std::string(StaleFilterMessage)), 1u);
    EXPECT_EQ(list->item(0)->text(), QStringLiteral("Changed elsewhere"));
    EXPECT_EQ(OnDisk().size(), 3u);

    // Deleting asks first; No keeps the filter. The Delete key asks too.
    notifier_.QueueAnswer(Answer::No);
    form.Button("DeleteButton")->click();
    EXPECT_EQ(OnDisk().size(), 3u);
    notifier_.QueueAnswer(Answer::No);
    // The key press is sent to the form itself. It reaches the same confirmation question as the
    // button.
    QKeyEvent press(QEvent::KeyPress, Qt::Key_Delete, Qt::NoModifier);
    QCoreApplication::sendEvent(&form, &press);
    EXPECT_EQ(OnDisk().size(), 3u);
    // Each pass answers Yes once and removes the current filter, so the count drops 2, 1, 0.
    for (int left = 3; left > 0; --left) {
        notifier_.QueueAnswer(Answer::Yes);
        form.Button("DeleteButton")->click();
        EXPECT_EQ(list->count(), left - 1);
    }
    // Six questions in all: one for the refused stale delete, two answered No (button and key),
    // and three for the real deletions.
    EXPECT_EQ(notifier_.Count("Are you sure to remove this item?"), 6u);
    // Deleting the last filter removes content.dat rather than leaving an empty file.
    EXPECT_FALSE(PathExists(config_ + "content.dat"));
    // With no filters left, every command that needs a selected filter is disabled.
    for (const char* name :
         {"EditButton", "DeleteButton", "ExportButton", "UpButton", "DownButton"})
        EXPECT_FALSE(form.Button(name)->isEnabled()) << name;
}

TEST_F(ContentFilterFormTest, AddingAFilterThroughItsDescription) {
    TContentFilterForm form(store_, notifier_);
    TContentFilterItemForm* item = form.ItemForm();
    // Answers the value dialogs that the description's links open. In the string dialog, combo
    // index 1 is chosen and "lottery" typed. The sender/recipient dialog gets the recipient and
    // account-not-exists radios. Any other dialog is rejected.
    item->runDialog = [](QDialog& dialog) {
        // The string condition's value: "Contains String" "lottery".
        if (auto* header = qobject_cast<TContentHeader*>(&dialog)) {
            header->FunctionCombo()->setCurrentIndex(1);
            header->StringEdit()->setText(QStringLiteral("lottery"));
            return int(QDialog::Accepted);
        }
        if (auto* who = qobject_cast<TSenderRecipientForm*>(&dialog)) {
            who->Radio("RecipientRadio")->setChecked(true);
            who->Radio("AccountNotExistsRadio")->setChecked(true);
            return int(QDialog::Accepted);
        }
        return int(QDialog::Rejected);
    };
    // The form hands its filter window to runDialog in place of showing it modally. The lambda
    // drives the window and returns its result, which the form takes as the dialog's outcome.
    form.runDialog = [item, this](QDialog& dialog) {
        EXPECT_EQ(&dialog, item);
        // A new filter shows Reject and Stop.
        EXPECT_EQ(Lines(item->Rendered()),
                  (std::vector<std::string>{"[Reject] message",
                                            "    and Stop content filter processing"}));
        // Each ticked row adds one condition line above the action lines. Row 2 gives the Subject
        // condition and row 14 the Sender/Recipient one.
        item->ConditionList()->item(2)->setCheckState(Qt::Checked);  // Subject
        item->ConditionList()->item(14)->setCheckState(Qt::Checked); // Sender/Recipient
        item->ClickLink(0, 0);
        item->ClickLink(1, 1);
        item->ActionList()->item(ActionEditHeader)->setCheckState(Qt::Checked);
        item->TitleEdit()->setText(QStringLiteral("Lottery to nobody"));
        // QLineEdit::setText does not emit textEdited. The signal is emitted by hand so the window
        // takes up the typed title as it would from a user.
        emit item->TitleEdit()->textEdited(item->TitleEdit()->text());
        EXPECT_EQ(Lines(item->Rendered()),
                  (std::vector<std::string>{
                      "Where Subject: message header matches [lottery]",
                      "    [and] Where Sender/Recipient is [local/remote]", "[Reject] message",
                      "    and Stop content filter processing", "    and Edit message [header]"}));
        Screenshot(*item, "content-filter-item.png");
        item->accept();
        return item->result();
    };
    form.AddButtonClick(false);
    // Captured after the accepted add and before the cancelled one. The checks below then cover
    // both cases.
    const auto list = OnDisk();
    // A new filter that is cancelled leaves no file behind.
    form.runDialog = [item](QDialog&) {
        item->reject();
        return item->result();
    };
    form.AddButtonClick(false);
    EXPECT_EQ(OnDisk().size(), 4u);
    EXPECT_FALSE(PathExists(config_ + "00004.cf"));
    ASSERT_EQ(list.size(), 4u);
    EXPECT_EQ(list[3].Title(), "Lottery to nobody");
    EXPECT_EQ(form.FilterList()->currentRow(), 3);
    // The conditions file name comes from the record; the store reads it from the config folder.
    auto conditions = store_.ReadConditions(list[3].ConditionsFile());
    ASSERT_TRUE(conditions);
    ASSERT_EQ(conditions->size(), 2u);
    // Combo index 1 ("Contains String") is stored as ContainType 4. The dialog's row and the
    // stored code are not the same number.
    EXPECT_EQ((*conditions)[0].ContainType(), 4);
    EXPECT_EQ((*conditions)[0].Contain(), "lottery");
    // The recipient radio plus the account-not-exists radio are stored as RecipientBit |
    // AccountTestBit.
    EXPECT_EQ((*conditions)[1].MessageSize(),
              TContentCondition::RecipientBit | TContentCondition::AccountTestBit);
    // The header edit action made an action data file.
    EXPECT_TRUE(list[3].HasActionData());
    // ActionDataFile is a name relative to the config folder, hence the config_ prefix.
    EXPECT_TRUE(FileExists(config_ + list[3].ActionDataFile()));
}

TEST_F(ContentFilterFormTest, TheFilterWindowEditsConditions) {
    TContentFilterItemForm item(store_, notifier_);
    ASSERT_TRUE(item.Open(OnDisk()[0]));
    // Opening parses the stored conditions. The Subject row (2) and the first action row come up
    // ticked because the first filter has a Subject condition and rejects.
    EXPECT_EQ(Lines(item.Rendered()),
              (std::vector<std::string>{"Where Subject: message header matches [casino;viagra]",
                                        "    [or] Where Message is [2048 kB]", "[Reject] message",
                                        "    and Stop content filter processing"}));
    EXPECT_EQ(item.ConditionList()->item(2)->checkState(), Qt::Checked);
    EXPECT_EQ(item.ActionList()->item(0)->checkState(), Qt::Checked);

    // An empty size is refused with the conversion message; nothing changes.
    item.runDialog = [](QDialog& dialog) {
        if (auto* size = qobject_cast<TContentSize*>(&dialog))
            size->SizeEdit()->clear();
        return int(QDialog::Accepted);
    };
    item.ClickLink(1, 1);
    EXPECT_EQ(notifier_.Count("'' is not a valid integer value"), 1u);
    EXPECT_EQ(item.Conditions()[1].MessageSize(), 2048 * 1024);

    // The caret's condition: brackets, NOT, moving and deleting.
    item.SetCaretLine(1);
    item.findChild<QPushButton*>(QStringLiteral("OpenBracketButton"))->click();
    item.findChild<QPushButton*>(QStringLiteral("NotButton"))->click();
    EXPECT_EQ(PlainLine(item.Rendered().lines[1]), "    [or] (! Where Message is [2048 kB]");
    item.findChild<QPushButton*>(QStringLiteral("CondUpButton"))->click();
    EXPECT_EQ(PlainLine(item.Rendered().lines[0]), "(! Where Message is [2048 kB]");
    EXPECT_FALSE(item.findChild<QPushButton*>(QStringLiteral("CondUpButton"))->isEnabled());
    // Unticking a row removes every condition of its kind.
    item.ConditionList()->item(20)->setCheckState(Qt::Unchecked);
    EXPECT_EQ(item.Conditions().size(), 1u);
    // Cancel leaves the files as they were.
    item.reject();
    auto stored = store_.ReadConditions(OnDisk()[0].ConditionsFile());
    ASSERT_TRUE(stored);
    EXPECT_EQ(stored->size(), 2u);
}

TEST_F(ContentFilterFormTest, ConditionsOnlyModeSavesABareList) {
    TContentFilterItemForm item(store_, notifier_);
    const std::string list = "example.test\\ann.sms";
    ASSERT_TRUE(item.OpenConditionsOnly(list));
    // Nothing is rendered at first, because this mode shows no action lines.
    EXPECT_TRUE(item.Rendered().lines.empty());
    item.ConditionList()->item(27)->setCheckState(Qt::Checked); // All messages
    item.ConditionList()->item(12)->setCheckState(Qt::Checked); // Sender
    EXPECT_EQ(item.Rendered().lines.size(), 2u);                // no action lines
    item.accept();
    EXPECT_EQ(item.result(), QDialog::Accepted);
    const std::string bytes = ReadAll(config_ + "example.test/ann.sms");
    // Each condition takes a 524-byte record, so two ticked rows make 1048 bytes. Records follow
    // tick order: row 27's record comes first, row 12's starts at offset 524.
    ASSERT_EQ(bytes.size(), 2u * 524u);
    EXPECT_EQ(bytes[1], 3);        // all messages
    EXPECT_EQ(bytes[524 + 2], 10); // sender string test
    // Saving the bare list leaves content.dat unchanged at three filters.
    EXPECT_EQ(OnDisk().size(), 3u);
}

TEST_F(ContentFilterFormTest, ExportImportAndTheTestBench) {
    TContentFilterForm form(store_, notifier_);
    const QString exported = QString::fromStdString(scratch_.Path() + "ContentFilter.xml");
    // chooseFile stands in for the file dialog. Export asks with save set and proposes the name
    // ContentFilter.xml, and the lambda returns the scratch path instead.
    form.chooseFile = [&](bool save, const QString&, const QString& name) {
        EXPECT_TRUE(save);
        EXPECT_EQ(name, QStringLiteral("ContentFilter.xml"));
        return exported;
    };
    // The export selection starts with the active filters 0 and 1 ticked. Accepting it unchanged
    // exports exactly those two, as the read-back count confirms.
    form.runDialog = [](QDialog& dialog) {
        auto* selection = qobject_cast<TContentExportImportForm*>(&dialog);
        EXPECT_NE(selection, nullptr);
        // Checked as active: the first two.
        EXPECT_EQ(selection->Checked(), (std::vector<int>{0, 1}));
        EXPECT_EQ(selection->OkButton()->text(), QStringLiteral("&Export Selected Filters Now..."));
        return int(QDialog::Accepted);
    };
    form.ExportButtonClick();
    EXPECT_EQ(notifier_.Count("Content Filter export successful."), 1u);
    EXPECT_EQ(ReadFilterDocument(ReadAll(exported.toStdString())).size(), 2u);

    // Import into a second installation: untick the first of the two.
    ScratchDir other;
    // The second store shares the write context but uses an empty config folder of its own, so
    // whatever it lists came from the import.
    ContentFilterStore otherStore(files_, other.Path() + "config/");
    TContentFilterForm second(otherStore, notifier_);
    second.chooseFile = [&](bool, const QString&, const QString&) {
        return exported;
    };
    // Import starts with every filter ticked. Unticking item 0 ("Spam words") leaves only "Tag
    // strangers" to be imported.
    second.runDialog = [](QDialog& dialog) {
        auto* selection = qobject_cast<TContentExportImportForm*>(&dialog);
        EXPECT_TRUE(selection->SelectAllCheck()->isChecked());
        selection->FilterList()->item(0)->setCheckState(Qt::Unchecked);
        return int(QDialog::Accepted);
    };
    second.ImportButtonClick();
    EXPECT_EQ(notifier_.Count("Content Filter import successful."), 1u);
    ASSERT_EQ(second.FilterList()->count(), 1);
    EXPECT_EQ(second.FilterList()->item(0)->text(), QStringLiteral("Tag strangers"));

    // The test bench on a message from outside.
    const std::string message = scratch_.Write(
        "casino.eml",
        "From: x@remote.test\r\nTo: ann@example.test\r\nSubject: casino\r\n\r\nhi\r\n");
    // The bench is fed the .eml file through chooseFile. runDialog receives the result window, and
    // the report is read from its TestResultEdit.
    form.chooseFile = [&](bool, const QString&, const QString&) {
        return QString::fromStdString(message);
    };
    QString report;
    form.runDialog = [&report](QDialog& dialog) {
        auto* text = dialog.findChild<QPlainTextEdit*>(QStringLiteral("TestResultEdit"));
        EXPECT_NE(text, nullptr);
        report = text->toPlainText();
        Screenshot(dialog, "content-filter-test.png");
        return int(QDialog::Accepted);
    };
    form.TestButtonClick();
    // Without typed envelope data, the sender is taken from the From header. The first filter
    // matches on "casino" and reports its Reject. Because that filter has no Continue, the report
    // also says processing stops there.
    EXPECT_TRUE(report.startsWith(QLatin1String(BenchDisclaimer.data())));
    EXPECT_TRUE(report.contains(QStringLiteral("sender: x@remote.test\n"))) << report.toStdString();
    EXPECT_TRUE(report.contains(QStringLiteral("  result: matches\n  action: Reject message")))
        << report.toStdString();
    EXPECT_TRUE(report.contains(QStringLiteral("content filter processing stops here")));

    // The envelope as the server would know it, typed in and tested again.
    form.runDialog = [&report](QDialog& dialog) {
        const auto type = [&](const char* name, const char* text) {
            auto* edit = dialog.findChild<QLineEdit*>(QString::fromLatin1(name));
            ASSERT_NE(edit, nullptr) << name;
            edit->setText(QString::fromLatin1(text));
        };
        type("SenderEdit", "boss@example.test");
        type("RecipientsEdit", "a@x.test; ;b@y.test");
        type("RemoteIPEdit", "192.0.2.7");
        type("RemoteHostEdit", "mx.remote.test");
        dialog.findChild<QPushButton*>(QStringLiteral("RunTestButton"))->click();
        report = dialog.findChild<QPlainTextEdit*>(QStringLiteral("TestResultEdit"))->toPlainText();
        return int(QDialog::Accepted);
    };
    form.TestButtonClick();
    EXPECT_TRUE(
        report.contains(QStringLiteral("sender: boss@example.test\nrecipients: a@x.test, b@y.test\n"
                                       "remote IP: 192.0.2.7\nremote host: mx.remote.test\n")))
        << report.toStdString();
}

TEST_F(ContentFilterFormTest, ValueDialogsShowTheStoredValues) {
    TContentFilterItemForm item(store_, notifier_);
    ASSERT_TRUE(item.Open(OnDisk()[1]));
    // Fill and then Store must give back the same ContainType. Here 13 shows as "Contains List Of
    // Strings From File" with NOT ticked, and Store writes 13 back.
    TContentCondition negated = NewCondition(2, true);
    negated.SetContainType(13);
    TContentHeader header;
    header.Fill(negated);
    EXPECT_EQ(header.FunctionCombo()->currentText(),
              QStringLiteral("Contains List Of Strings From File"));
    EXPECT_TRUE(header.NotCheck()->isChecked());
    header.Store(negated);
    EXPECT_EQ(negated.ContainType(), 13);
    Screenshot(header, "content-filter-string-dialog.png");

    TSenderRecipientForm who;
    // With RemoteBit loaded, IgnoreRadio is disabled, and Bits() returns exactly the bits that
    // were filled in.
    who.Fill(TContentCondition::RemoteBit);
    EXPECT_FALSE(who.Radio("IgnoreRadio")->isEnabled());
    EXPECT_EQ(who.Bits(), TContentCondition::RemoteBit);
    Screenshot(who, "content-filter-sender-dialog.png");
}

TEST_F(ContentFilterFormTest, HeaderEditsAndMessagesThroughTheirDialogs) {
    TContentFilterItemForm item(store_, notifier_);
    ASSERT_TRUE(item.Open(OnDisk()[1]));
    // actionLine maps an action to its rendered line. A negative value would mean the action has
    // no line, so the ASSERT guards the ClickLink below.
    const int headerLine = item.Rendered().actionLine[ActionEditHeader];
    ASSERT_GE(headerLine, 0);
    // The dialog opens browsing the one stored entry, with the edit disabled. The first Add starts
    // an entry, disabling Edit; a second Add with empty text adds nothing. A later Add with Remove
    // and "X-Old" appends row 1 labelled Remove. Row 0 is then edited, and accept commits the open
    // edit.
    item.runDialog = [this](QDialog& dialog) {
        auto* headers = qobject_cast<TContentEditHeader*>(&dialog);
        EXPECT_NE(headers, nullptr);
        EXPECT_EQ(headers->HeaderList()->topLevelItemCount(), 1);
        EXPECT_FALSE(headers->HeaderEdit()->isEnabled()); // browsing
        // Adding with an empty edit adds nothing.
        headers->AddButton()->click();
        EXPECT_FALSE(headers->EditButton()->isEnabled());
        headers->AddButton()->click();
        EXPECT_EQ(headers->HeaderList()->topLevelItemCount(), 1);
        // A removal, then the first line changed; OK while editing commits.
        headers->AddButton()->click();
        headers->RemoveRadio()->setChecked(true);
        headers->HeaderEdit()->setText(QStringLiteral("X-Old"));
        headers->AddButton()->click();
        EXPECT_EQ(headers->HeaderList()->topLevelItem(1)->text(0), QStringLiteral("Remove"));
        headers->HeaderList()->setCurrentItem(headers->HeaderList()->topLevelItem(0));
        headers->EditButton()->click();
        headers->HeaderEdit()->setText(QStringLiteral("X-Stranger: maybe"));
        headers->accept();
        // Deleting asks first.
        notifier_.QueueAnswer(Answer::No);
        return int(QDialog::Accepted);
    };
    item.ClickLink(headerLine, 0);
    // Respond with a two-line message.
    item.ActionList()->item(ActionRespond)->setCheckState(Qt::Checked);
    item.runDialog = [](QDialog& dialog) {
        auto* message = qobject_cast<TContentMessageForm*>(&dialog);
        EXPECT_NE(message, nullptr);
        EXPECT_FALSE(message->Edit("ToEdit")->isEnabled());
        message->Edit("SubjectEdit")->setText(QStringLiteral("Re: your mail"));
        message->TextMemo()->setPlainText(QStringLiteral("Thanks.\nBye."));
        return int(QDialog::Accepted);
    };
    item.ClickLink(item.Rendered().actionLine[ActionRespond], 0);
    item.accept();
    ASSERT_EQ(item.result(), QDialog::Accepted);
    // The accepted record is written back as entry 1. OpenFilter then reads the action data file
    // that the dialogs produced.
    ASSERT_TRUE(store_.WriteEntry(1, item.Record()));
    TContentFilterRecord saved = OnDisk()[1];
    auto data = store_.OpenFilter(saved);
    ASSERT_TRUE(data);
    // One line per header entry in list order, each led by a digit and ended by CRLF. The Remove
    // entry carries '1'.
    EXPECT_EQ(data->headerText, "0X-Stranger: maybe\r\n1X-Old\r\n");
    EXPECT_TRUE(data->actions.Respond());
    EXPECT_EQ(data->actions.RespondSubject(), "Re: your mail");
    // The "\n" typed in the memo is stored as "\r\n".
    EXPECT_EQ(data->actions.RespondText(), "Thanks.\r\nBye.");
    EXPECT_EQ(notifier_.PendingAnswers(), 1u);
}

TEST_F(ContentFilterFormTest, AccountConditionListsGetAFileInTheirDomain) {
    ASSERT_TRUE(ForceDirectories(config_ + "example.test"));
    std::string name;
    // Cancelled: the name is given back.
    EXPECT_FALSE(EditAccountConditions(nullptr, store_, notifier_, "example.test",
                                       NotificationConditionsSuffix, name,
                                       [](QDialog&) { return int(QDialog::Rejected); }));
    EXPECT_EQ(name, "");
    EXPECT_FALSE(PathExists(config_ + "example.test/00000.sms"));
    // Confirmed: a new name makes the account dirty; the list is saved.
    int row = 27; // "All messages", then "Sender matches"
    const auto tickAll = [&row](QDialog& dialog) {
        // EditAccountConditions runs the filter window through this callback, so the dialog can be
        // cast to TContentFilterItemForm.
        auto& form = static_cast<TContentFilterItemForm&>(dialog);
        form.ConditionList()->item(row)->setCheckState(Qt::Checked);
        form.accept();
        return form.result();
    };
    // A new list returns true. The name is built as the domain, a backslash, five digits and the
    // suffix; the file holds one 524-byte record.
    EXPECT_TRUE(EditAccountConditions(nullptr, store_, notifier_, "example.test",
                                      StaticRouteConditionsSuffix, name, tickAll));
    EXPECT_EQ(name, "example.test\\00000.sr");
    EXPECT_EQ(ReadAll(config_ + "example.test/00000.sr").size(), 524u);
    // An existing name is edited in place and changes nothing else.
    row = 12;
    // With an existing name, the call returns false. The list is reopened with row 27 already
    // ticked, so adding row 12 gives two records, 1048 bytes.
    EXPECT_FALSE(EditAccountConditions(nullptr, store_, notifier_, "example.test",
                                       StaticRouteConditionsSuffix, name, tickAll));
    EXPECT_EQ(ReadAll(config_ + "example.test/00000.sr").size(), 2u * 524u);
    // A domain name that is not a plain folder is refused.
    std::string other;
    // "../x" is refused before any dialog: the call returns false and leaves other empty.
    EXPECT_FALSE(EditAccountConditions(nullptr, store_, notifier_, "../x",
                                       NotificationConditionsSuffix, other, tickAll));
    EXPECT_EQ(other, "");
}

} // namespace
} // namespace kestrova
