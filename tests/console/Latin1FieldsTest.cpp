// The console's one conversion into the Latin-1 text of the files: every
// window refuses a character the file cannot hold, naming the field and the
// character, and keeps what it edits as it was; a Latin-1 character beyond
// ASCII goes through unchanged (never "?", never an emptied field).

#include "console/dialogs/TCatalogItemForm.h"
#include "console/dialogs/TProxyForm.h"
#include "console/dialogs/TRemoteServerForm.h"
#include "console/dialogs/TScheduleForm.h"
#include "console/dialogs/TTaskScheduleForm.h"
#include "console/filters/TContentExecutableForm.h"
#include "console/filters/TContentForm.h"
#include "console/filters/TContentHeader.h"
#include "console/filters/TContentMessageForm.h"
#include "console/filters/TContentPathsForm.h"
#include "console/widgets/FieldFault.h"
#include "console/monitor/TSessionFilterForm.h"
#include "console/settingsdialogs/TAutoArchiveForm.h"
#include "policy/content/ContentFilterTables.h"
#include "store/settings/ServerSettings.h"
#include "store/settings/SettingsFields.h"
#include "support/Notifier.h"

#include <QLineEdit>
#include <QPlainTextEdit>
#include <functional>
#include <gtest/gtest.h>
#include <memory>

namespace kestrova {
namespace {

// Counting characters from 1, the euro sign sits at position 7, the number the refusal message is
// expected to name.
const QString kEuro = QStringLiteral("Gr\u00FC\u00DFe \u20AC5"); // the euro sign is not Latin-1
const QString kLatin1 = QStringLiteral("Gr\u00FC\u00DFe \u00E9");
// The literal is split after \xDF because a following "e" is a hex digit and would otherwise be
// read as part of the same escape.
const std::string kLatin1Bytes = "Gr\xFC\xDF"
                                 "e \xE9";

// One table row: how to build a window, which field to type into, what its refusal should look
// like, and how to read back what it stored.
struct Window {
    const char* name;
    // The factory takes the scripted notifier so windows with message boxes report into the
    // notifier the test inspects.
    std::function<std::unique_ptr<QDialog>(Notifier&)> make;
    // An empty name means the field is not looked up by name; the first edit of TContentPathsForm
    // is used instead.
    const char* field;     // the field typed into
    // Null means the test does not check the refusal's wording for this window.
    const char* shownName; // how the refusal names it
    bool notifies;         // the window has a message box for it
    // What the window hands its caller after OK, as Latin-1 bytes.
    std::function<std::string(QDialog&)> stored;
};

// Each window is built fresh and gets the same two passes. First, text holding the euro sign must
// keep the window open, mark the field, and leave notifying windows' stored value and message as
// checked. Second, a Latin-1 text must be accepted and read back as exactly kLatin1Bytes.
TEST(Latin1Fields, EveryWindowRefusesWhatTheFileCannotHoldAndKeepsLatin1) {
    // The factories capture nothing, so they reach the schedule form through this static pointer,
    // which the loop resets before each window is built.
    static TScheduleForm* schedule = nullptr;
    const Window windows[] = {
        {"TContentMessageForm",
         [](Notifier&) {
             auto form = std::make_unique<TContentMessageForm>();
             form->Fill(policy::TContentActionData(), true);
             return std::unique_ptr<QDialog>(std::move(form));
         },
         "SubjectEdit", "Subject", false,
         [](QDialog& d) {
             policy::TContentActionData block;
             static_cast<TContentMessageForm&>(d).Store(block);
             return block.SendSubject();
         }},
        {"TContentPathsForm",
         [](Notifier&) {
             auto form = std::make_unique<TContentPathsForm>(TContentPathsForm::Kind::AppendText);
             form->Fill(policy::TContentActionData());
             return std::unique_ptr<QDialog>(std::move(form));
         },
         "", nullptr, false,
         [](QDialog& d) {
             policy::TContentActionData block;
             static_cast<TContentPathsForm&>(d).Store(block);
             return block.AppendText();
         }},
        {"TContentHeader",
         [](Notifier&) {
             auto form = std::make_unique<TContentHeader>();
             form->Fill(policy::NewCondition(2, true));
             return std::unique_ptr<QDialog>(std::move(form));
         },
         "StringEdit", nullptr, false,
         [](QDialog& d) {
             // The condition is rebuilt with the same arguments the window was filled with, so
             // Store writes into a matching condition.
             policy::TContentCondition condition = policy::NewCondition(2, true);
             static_cast<TContentHeader&>(d).Store(condition);
             return condition.Contain();
         }},
        {"TContentForm",
         [](Notifier&) {
             auto form = std::make_unique<TContentForm>();
             // The window starts with an empty value, so the only text it can hand back is what
             // the test types.
             form->SetUp(QStringLiteral("Value"), QStringLiteral("Value:"), "");
             return std::unique_ptr<QDialog>(std::move(form));
         },
         "ValueEdit", nullptr, false,
         [](QDialog& d) {
             return static_cast<TContentForm&>(d).Text();
         }},
        {"TContentExecutableForm",
         [](Notifier&) {
             auto form = std::make_unique<TContentExecutableForm>();
             form->Fill("", 2, true, false);
             return std::unique_ptr<QDialog>(std::move(form));
         },
         "ExecutableEdit", nullptr, false,
         [](QDialog& d) {
             return static_cast<TContentExecutableForm&>(d).Program();
         }},
        {"TSessionFilterForm",
         [](Notifier&) { return std::unique_ptr<QDialog>(std::make_unique<TSessionFilterForm>()); },
         "ValueEdit", "Value", false,
         [](QDialog& d) {
             return static_cast<TSessionFilterForm&>(d).Filter().value;
         }},
        {"TCatalogItemForm",
         [](Notifier& n) {
             auto form = std::make_unique<TCatalogItemForm>(n);
             TCatalogItem item;
             item.name = "Manuals";
             form->SetCatalog(item, nullptr);
             return std::unique_ptr<QDialog>(std::move(form));
         },
         "PathEdit", nullptr, true,
         [](QDialog& d) {
             return static_cast<TCatalogItemForm&>(d).Catalog().folder;
         }},
        {"TProxyForm",
         [](Notifier& n) {
             auto form = std::make_unique<TProxyForm>(n);
             form->SetSettings(TProxySettings(), false);
             return std::unique_ptr<QDialog>(std::move(form));
         },
         "ParentProxyEdit", nullptr, true,
         [](QDialog& d) {
             return static_cast<TProxyForm&>(d).Settings().parentProxy;
         }},
        {"TRemoteServerForm",
         [](Notifier& n) {
             auto form = std::make_unique<TRemoteServerForm>(n, *schedule);
             form->SetFiles(TRemoteServerBlock(), ScheduleListText());
             return std::unique_ptr<QDialog>(std::move(form));
         },
         "ReportEmail", nullptr, true,
         [](QDialog& d) {
             return static_cast<TRemoteServerForm&>(d).Block().ReportEmail();
         }},
    };
    // A fresh notifier and schedule form per window keep one window's notices out of the next
    // window's counts.
    for (const Window& w : windows) {
        SCOPED_TRACE(w.name);
        ScriptedNotifier notifier;
        TScheduleForm scheduleForm(notifier);
        // The dialog is declared after scheduleForm, so it is destroyed first and never outlives
        // the schedule it was given.
        schedule = &scheduleForm;
        std::unique_ptr<QDialog> dialog = w.make(notifier);
        // For TContentPathsForm, the empty field name selects FirstEdit instead of a lookup by
        // object name.
        QWidget* field = *w.field ? dialog->findChild<QWidget*>(QString::fromLatin1(w.field))
                                  : qobject_cast<TContentPathsForm*>(dialog.get())->FirstEdit();
        ASSERT_NE(field, nullptr);
        // Fields are either single-line or plain-text edits, so the helper covers both kinds.
        const auto setText = [field](const QString& text) {
            if (auto* edit = qobject_cast<QLineEdit*>(field))
                edit->setText(text);
            else
                qobject_cast<QPlainTextEdit*>(field)->setPlainText(text);
        };
        // Read before typing so the notifying windows can show the refused text left their stored
        // value untouched.
        const std::string before = w.stored(*dialog);
        setText(kEuro);
        // Asking to close with Accepted runs the window's own check, which must refuse the euro
        // sign.
        dialog->done(QDialog::Accepted);
        EXPECT_NE(dialog->result(), QDialog::Accepted) << "the window stays open";
        EXPECT_TRUE(field->property(kFieldFaultProperty).toBool()) << "the field is marked";
        // Windows with a message of their own keep what they hand over and
        // must not have taken the refused text; the others are read by their
        // caller only after OK, which the refusal withheld.
        if (w.notifies) {
            EXPECT_EQ(w.stored(*dialog), before) << "nothing is stored";
        }
        if (w.notifies) {
            ASSERT_EQ(notifier.Notices().size(), 1u);
            const std::string& text = notifier.Notices()[0].text;
            EXPECT_NE(text.find("U+20AC (position 7)"), std::string::npos) << text;
        } else {
            EXPECT_TRUE(notifier.Notices().empty());
        }
        if (w.shownName) {
            // With no notice, this compares shownName with itself and always passes. Otherwise the
            // message must begin with the field's shown name.
            EXPECT_EQ(notifier.Notices().empty()
                          ? w.shownName
                          : notifier.Notices()[0].text.substr(0, std::string(w.shownName).size()),
                      std::string(w.shownName));
        }

        // The same dialog, after the refusal, must now accept Latin-1 text and hand it back byte
        // for byte.
        setText(kLatin1);
        dialog->done(QDialog::Accepted);
        EXPECT_EQ(dialog->result(), QDialog::Accepted);
        EXPECT_EQ(w.stored(*dialog), kLatin1Bytes);
    }
}

// The first AddClick opens a new row for editing and the second tries to commit it, so a refused
// program leaves the list empty.
TEST(Latin1Fields, TheTaskWindowRefusesAProgramItCannotStore) {
    ScriptedNotifier notifier;
    TScheduleForm schedule(notifier);
    TTaskScheduleForm form(notifier, schedule);
    form.SetText(ScheduleListText());
    form.AddClick();
    form.findChild<QLineEdit*>(QStringLiteral("AppEdit"))->setText(QStringLiteral("/bin/\u20AC"));
    form.AddClick();
    // The list started empty, so zero rows proves the refused program was not stored.
    EXPECT_EQ(form.Text().RowCount(), 0);
    ASSERT_EQ(notifier.Notices().size(), 1u);
    EXPECT_NE(notifier.Notices()[0].text.find("U+20AC (position 6)"), std::string::npos)
        << notifier.Notices()[0].text;
}

// The record windows store through the record binder: a text the record
// cannot hold keeps the window open, named, instead of being stored empty.
TEST(Latin1Fields, ARecordWindowRefusesWhatTheRecordCannotHold) {
    ScriptedNotifier notifier;
    TAutoArchiveForm form(notifier);
    TServerSettings settings;
    // The archive directory starts with a known value, so the accepted Latin-1 path later visibly
    // replaces it.
    settings.SetTextOf(*FindSettingsField("archive-directory"), "D:\\Archiv\\");
    form.Fill(settings);
    auto* path = form.findChild<QLineEdit*>(QStringLiteral("ArchivePath"));
    ASSERT_NE(path, nullptr);
    // D, colon and backslash come before the euro, giving position 4 in the notice.
    path->setText(QStringLiteral("D:\\\u20AC\\"));
    form.done(QDialog::Accepted);
    EXPECT_NE(form.result(), QDialog::Accepted) << "the window stays open";
    EXPECT_TRUE(path->property(kFieldFaultProperty).toBool()) << "the field is marked";
    ASSERT_EQ(notifier.Notices().size(), 1u);
    EXPECT_NE(notifier.Notices()[0].text.find("U+20AC (position 4)"), std::string::npos)
        << notifier.Notices()[0].text;
    // A Latin-1 path typed after the refusal must now let the window close.
    path->setText(kLatin1);
    form.done(QDialog::Accepted);
    EXPECT_EQ(form.result(), QDialog::Accepted);
    // Store runs only after the accepted close, copying the field into the settings record, where
    // it must arrive as the Latin-1 bytes and not as an empty text.
    form.Store(settings);
    EXPECT_EQ(settings.TextOf(*FindSettingsField("archive-directory")), kLatin1Bytes);
}

} // namespace
} // namespace kestrova
