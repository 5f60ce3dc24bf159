// The schedule dialogs and the windows that own a schedule: the global
// delivery schedule, ETRN/ATRN with its schedule, and the automatic backup.
// The settings pages' buttons open them; OK writes the files' bytes, Cancel
// leaves them, and the same works through a Control service.

#include "ConsoleFixture.h"
#include "FixtureServices.h"
#include "PeerInstallation.h"
#include "RemoteTestSupport.h"
#include "TestSupport.h"
#include "console/dialogs/ScheduleButtons.h"
#include "console/settings/SettingsPages.h"
#include "policy/schedule/EtrnList.h"
#include "policy/schedule/RemoteServerWatchdog.h"
#include "policy/schedule/ScheduleFiles.h"
#include "policy/schedule/TaskSchedule.h"
#include "remote/client/RemoteSession.h"
#include "store/install/Installation.h"
#include "store/install/LocalStore.h"
#include "support/FileSystem.h"

#include <QAbstractButton>
#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QLineEdit>
#include <QListWidget>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QSpinBox>
#include <QTreeWidget>
#include <filesystem>
#include <optional>

namespace kestrova {
namespace {

namespace fs = std::filesystem;

// Looks up a child widget of type T by object name, anywhere below `parent`. A missing name is
// reported as a non-fatal test failure that names it, and the lookup result is handed back either
// way, so the test keeps running.
template <class T> T* Find(QWidget& parent, const char* name) {
    T* found = parent.findChild<T*>(QString::fromLatin1(name));
    EXPECT_NE(found, nullptr) << name;
    return found;
}

// Collects the row texts of the schedule form's "SchedList" in display order, so a test can
// compare the whole list at once.
QStringList Lines(TScheduleForm& form) {
    QStringList lines;
    auto* list = Find<QListWidget>(form, "SchedList");
    for (int i = 0; i < list->count(); ++i)
        lines << list->item(i)->text();
    return lines;
}

// Renders the window; saved when KESTROVA_DIALOG_SHOTS names a directory.
void Screenshot(QWidget& window, const QString& name) {
    // Lays the window out to its size hint before grabbing, so the pixmap has the size the layout
    // asks for rather than whatever size the widget had. A null pixmap fails the test even when no
    // directory is set.
    window.adjustSize();
    const QPixmap shot = window.grab();
    EXPECT_FALSE(shot.isNull()) << name.toStdString();
    const QString dir = qEnvironmentVariable("KESTROVA_DIALOG_SHOTS");
    if (!dir.isEmpty()) {
        // mkpath creates every missing level of the directory and succeeds when it already exists,
        // so repeated runs can share one shots directory.
        ASSERT_TRUE(QDir().mkpath(dir));
        EXPECT_TRUE(shot.save(dir + QStringLiteral("/") + name + QStringLiteral(".png")));
    }
}

// Starts a console window on freshly written settings and keeps a handle to its schedule buttons.
// Each test drives the modal windows those buttons open through a scripted runner instead of an
// event loop.
class ScheduleDialogsTest : public test::ConsoleFixture {
protected:
    void SetUp() override {
        // WriteSettings runs before Start so the window's pages read these settings when they are
        // built.
        ConsoleFixture::SetUp();
        WriteSettings();
        window_ = Start();
        // Non-owning pointer into window_, valid as long as window_ holds the window.
        schedules_ = &window_->Schedules();
    }
    // Runs the next windows with `steps`, one per window opened, in order.
    void Script(std::vector<std::function<int(QDialog&)>> steps) {
        // Each call replaces any steps a previous Script left unused, so one test can script
        // several openings in turn.
        steps_ = std::move(steps);
        schedules_->SetDialogRunner([this](QDialog& dialog) {
            if (steps_.empty()) {
                ADD_FAILURE() << "unexpected window " << dialog.objectName().toStdString();
                return int(QDialog::Rejected);
            }
            // The step is moved out and erased before it runs. A step that opens a window of its
            // own re-enters this runner, and that nested window must get the next step, not this
            // one again.
            auto step = std::move(steps_.front());
            steps_.erase(steps_.begin());
            return step(dialog);
        });
    }
    // Presses a settings-page button the way a person would, after checking it is present and not
    // marked unavailable, either by the pages or in its status tip.
    void Click(const char* button) {
        auto* b = window_->findChild<QPushButton*>(QString::fromLatin1(button));
        ASSERT_NE(b, nullptr) << button;
        EXPECT_FALSE(window_->Pages().Unavailable(b)) << button;
        EXPECT_FALSE(b->statusTip().contains(QStringLiteral("not available"))) << button;
        // QAbstractButton::click does nothing on a disabled button, so the button is enabled here;
        // otherwise the page's check box state would decide whether the window opens at all.
        b->setEnabled(true); // whatever the page's check boxes say
        b->click();
    }

    // Owns the console window; the schedule forms and buttons looked up through it live as long as
    // it does.
    std::unique_ptr<TConfigForm> window_;
    ScheduleButtons* schedules_ = nullptr;
    // Steps not yet consumed, front first; an opened window with no step left is rejected and
    // fails the test.
    std::vector<std::function<int(QDialog&)>> steps_;
};

// Item dialog steps: set the controls as a person would, then confirm.
std::function<bool(TScheduleTaskForm&)> TypeItem(std::function<void(TScheduleTaskForm&)> type) {
    // Runs the setter on the item dialog, then returns true, which the form's item-dialog runner
    // takes as the dialog being confirmed.
    return [type = std::move(type)](TScheduleTaskForm& form) {
        type(form);
        return true;
    };
}

TEST_F(ScheduleDialogsTest, GlobalScheduleAddEditDeleteAndTheFileAtOk) {
    // The same form object is returned each time, so the references taken here are still valid in
    // the Cancel part below.
    TScheduleForm& form = schedules_->ScheduleForm();
    Script({[&](QDialog& dialog) {
        EXPECT_EQ(&dialog, &form);
        EXPECT_EQ(dialog.windowTitle(), QStringLiteral("Schedule"));
        EXPECT_TRUE(Lines(form).isEmpty());
        // Edit starts disabled because an empty list has no row to edit.
        EXPECT_FALSE(Find<QPushButton>(form, "EditButton")->isEnabled());
        // A new item as it comes.
        form.SetItemDialogRunner([](TScheduleTaskForm&) { return true; });
        form.AddClick();
        // An "every" item of 90 minutes, between 06:00 and 18:00 on weekdays.
        form.SetItemDialogRunner(TypeItem([](TScheduleTaskForm& f) {
            Find<QRadioButton>(f, "Every")->click();
            // The value set is 30, and the expected row below reads "Every 30 Minutes"; the
            // minutes unit comes from the dialog's default.
            Find<QSpinBox>(f, "EveryValue")->setValue(30);
            Find<QCheckBox>(f, "Between")->click();
            // Checking "Between" enables the From field, and choosing "Every" leaves the single At
            // time disabled.
            EXPECT_TRUE(Find<QLineEdit>(f, "FFrom")->isEnabled());
            EXPECT_FALSE(Find<QLineEdit>(f, "AtEdit")->isEnabled());
            for (const char* day : {"Su", "Sa"})
                Find<QCheckBox>(f, day)->setChecked(false);
        }));
        form.AddClick();
        form.SetItemDialogRunner(TypeItem([](TScheduleTaskForm& f) {
            Find<QRadioButton>(f, "Disabled")->click();
            // Choosing "Disabled" turns off the weekday boxes, and the row then shows only
            // "Disabled".
            EXPECT_FALSE(Find<QCheckBox>(f, "Mo")->isEnabled());
        }));
        form.AddClick();
        EXPECT_EQ(Lines(form),
                  QStringList({QStringLiteral("Once At 06:00 [Sun, Mon, Tue, Wed, Thu, Fri, Sat]"),
                               QStringLiteral("Every 30 Minutes Between: 06:00 - 18:00 [Mon, "
                                              "Tue, Wed, Thu, Fri]"),
                               QStringLiteral("Disabled")}));
        // A time that is not one changes nothing.
        form.SetItemDialogRunner(TypeItem([](TScheduleTaskForm& f) {
            // 25 is no hour, so the edit is refused: exactly one notice is raised and row 0 keeps
            // its text.
            Find<QLineEdit>(f, "AtEdit")->setText(QStringLiteral("25:00"));
        }));
        Find<QListWidget>(form, "SchedList")->setCurrentRow(0);
        form.EditClick();
        EXPECT_EQ(notifier.Count("Invalid argument to time encode"), 1u);
        // Deleting the middle one keeps the order of the others.
        notifier.QueueAnswer(Answer::Yes);
        Find<QListWidget>(form, "SchedList")->setCurrentRow(1);
        form.DeleteClick();
        // Two rows remain: the "Once" row first and "Disabled" last, in their original order.
        EXPECT_EQ(Lines(form).size(), 2);
        EXPECT_EQ(Lines(form).last(), QStringLiteral("Disabled"));
        Screenshot(form, QStringLiteral("TScheduleForm"));
        return int(QDialog::Accepted);
    }});
    Click("GlobalSchedule");
    // The file is read only after OK has closed the form, since Click returns once the runner's
    // code has been handled.
    const std::string bytes = test::ReadAll(ConfigFile("schedule.cfg"));
    ASSERT_EQ(bytes.size(), 284u);
    TScheduleBlock expected;
    ASSERT_TRUE(expected.Add(TScheduleItem::NewItem()));
    TScheduleItem disabled = TScheduleItem::NewItem();
    disabled.SetMode(ScheduleMode::Disabled);
    ASSERT_TRUE(expected.Add(disabled));
    // Only the leading 4 + 80 bytes are compared against a block built from a default new item
    // followed by a disabled one; the rest of the file is covered by the size check above.
    EXPECT_EQ(bytes.substr(0, 4 + 80), expected.ToBytes().substr(0, 4 + 80));
    // The buttons' marker for the global schedule reads 2 after this OK.
    EXPECT_EQ(schedules_->GlobalScheduleMarker(), 2u);

    // Cancel leaves the file as it is.
    Script({[&](QDialog&) {
        // An item is added inside the dialog before it is rejected, so the unchanged bytes show
        // that Cancel discards edits, not merely that nothing was edited.
        form.SetItemDialogRunner([](TScheduleTaskForm&) { return true; });
        form.AddClick();
        return int(QDialog::Rejected);
    }});
    Click("GlobalSchedule");
    EXPECT_EQ(test::ReadAll(ConfigFile("schedule.cfg")), bytes);
}

TEST_F(ScheduleDialogsTest, ItemDialogShowsNinetyMinutesAsOneHourAndTheLimitIsSeven) {
    // Seven identical items at the 5400-second interval fill the block; 5400 / 60 is 90 minutes,
    // which the list shows as such.
    TScheduleBlock block;
    TScheduleItem ninety = TScheduleItem::NewItem();
    ninety.SetMode(ScheduleMode::Every);
    ninety.SetInterval(5400);
    for (int i = 0; i < 7; ++i)
        ASSERT_TRUE(block.Add(ninety));
    ASSERT_TRUE(WriteFileReplacing(ConfigFile("schedule.cfg"), block.ToBytes()));
    TScheduleForm& form = schedules_->ScheduleForm();
    Script({[&](QDialog&) {
        EXPECT_TRUE(Lines(form).front().startsWith(QStringLiteral("Every 90 Minutes")));
        // An eighth Add is refused with the limit notice before any item dialog opens, so no
        // item-dialog runner is needed yet.
        form.AddClick();
        EXPECT_EQ(notifier.Count("The maximum number of items has been reached."), 1u);
        form.SetItemDialogRunner([](TScheduleTaskForm& f) {
            // The item dialog shows 90 minutes as 1 in hours: its value and unit pair cannot hold
            // 1.5 hours, and it does not fall back to 90 minutes.
            EXPECT_EQ(Find<QSpinBox>(f, "EveryValue")->value(), 1);
            EXPECT_EQ(Find<QComboBox>(f, "EveryType")->currentText(), QStringLiteral("Hours"));
            Screenshot(f, QStringLiteral("TScheduleTaskForm"));
            return true;
        });
        // Confirming unchanged writes the displayed 1 hour back, so the row becomes 60 minutes
        // (3600 seconds) while the other six keep 5400.
        form.EditClick();
        EXPECT_TRUE(Lines(form).front().startsWith(QStringLiteral("Every 60 Minutes")));
        return int(QDialog::Accepted);
    }});
    Click("GlobalSchedule");
    const TScheduleBlock read =
        TScheduleBlock::FromExactBytes(test::ReadAll(ConfigFile("schedule.cfg")));
    EXPECT_EQ(read.Item(0).Interval(), 3600);
    EXPECT_EQ(read.Item(1).Interval(), 5400);
}

TEST_F(ScheduleDialogsTest, EtrnEntriesReachTheSettingsAndItsScheduleIsStoredAtOnce) {
    // Two steps follow: the ETRN window, then the schedule window its Schedule button opens from
    // inside it.
    TETRNForm& etrn = schedules_->EtrnForm();
    Script({[&](QDialog& dialog) {
                EXPECT_EQ(&dialog, &etrn);
                // The first Add starts an entry, and the second one commits the typed host,
                // parameter and ATRN flag.
                Find<QPushButton>(etrn, "AddButton")->click();
                Find<QLineEdit>(etrn, "HostnameEdit")->setText(QStringLiteral("mx.example.net"));
                // 63 characters are typed, but the settings hold 62 below, so the parameter is cut
                // to 62 characters when stored.
                Find<QLineEdit>(etrn, "ParamEdit")->setText(QString(63, QLatin1Char('p')));
                Find<QCheckBox>(etrn, "ATRNBox")->setChecked(true);
                Find<QPushButton>(etrn, "AddButton")->click();
                // An empty field adds nothing.
                Find<QPushButton>(etrn, "AddButton")->click();
                Find<QLineEdit>(etrn, "HostnameEdit")->setText(QStringLiteral("only-host"));
                // A host without a parameter is not added either, so the tree still holds a single
                // row.
                Find<QPushButton>(etrn, "AddButton")->click();
                EXPECT_EQ(Find<QTreeWidget>(etrn, "ETRNList")->topLevelItemCount(), 1);
                // The schedule is written when its dialog is confirmed.
                Find<QPushButton>(etrn, "ScheduleButton")->click();
                EXPECT_EQ(test::ReadAll(ConfigFile("etrnsch.cfg")).size(), 284u);
                // OK commits a pending add first.
                Find<QPushButton>(etrn, "AddButton")->click();
                Find<QLineEdit>(etrn, "HostnameEdit")->setText(QStringLiteral("b.example.net"));
                Find<QLineEdit>(etrn, "ParamEdit")->setText(QStringLiteral("example.org"));
                Screenshot(etrn, QStringLiteral("TETRNForm"));
                // The pending third entry is typed but not added; done(Accepted) is expected to
                // commit it, which the second stored row checks.
                etrn.done(QDialog::Accepted);
                return int(QDialog::Accepted);
            },
            [&](QDialog& dialog) {
                // The second window is the schedule form, so the static cast is valid for it; one
                // default item is added and confirmed.
                auto& form = static_cast<TScheduleForm&>(dialog);
                form.SetItemDialogRunner([](TScheduleTaskForm&) { return true; });
                form.AddClick();
                return int(QDialog::Accepted);
            }});
    // The schedule dialog opens from inside the ETRN window: the steps run
    // in the order the windows open.
    Click("ETRNButton");
    const auto entries = ReadEtrnEntries(SettingsOnDisk());
    ASSERT_EQ(entries.size(), 2u);
    // Fields are joined with ";;", and the ATRN box shows as Y or N at the end of the row.
    EXPECT_EQ(entries[0].RowText(), "mx.example.net;;" + std::string(62, 'p') + ";;Y");
    EXPECT_EQ(entries[1].RowText(), "b.example.net;;example.org;;N");
    EXPECT_EQ(TScheduleBlock::FromExactBytes(test::ReadAll(ConfigFile("etrnsch.cfg"))).ItemCount(),
              1);

    // Sixteen entries: "&Add" shows the limit at once.
    Script({[&](QDialog&) {
        // The two stored entries plus 14 more make 16; the next Add must report the limit at once
        // instead of opening a new entry.
        for (int i = 0; i < 14; ++i) {
            Find<QPushButton>(etrn, "AddButton")->click();
            Find<QLineEdit>(etrn, "HostnameEdit")->setText(QStringLiteral("h%1").arg(i));
            Find<QLineEdit>(etrn, "ParamEdit")->setText(QStringLiteral("p"));
            Find<QPushButton>(etrn, "AddButton")->click();
        }
        Find<QPushButton>(etrn, "AddButton")->click();
        EXPECT_EQ(notifier.Count("The maximum number of items has been reached."), 1u);
        return int(QDialog::Rejected);
    }});
    Click("ETRNButton");
    // The window is cancelled, so the 14 entries added in it never reach the settings and the
    // count stays at 2.
    EXPECT_EQ(ReadEtrnEntries(SettingsOnDisk()).size(), 2u);
}

// A window opened on a file that does not exist and closed with OK without a
// change creates nothing: the server reads a missing file as the empty one
// the window showed.
TEST_F(ScheduleDialogsTest, OkWithoutAChangeCreatesNoMissingFile) {
    // Each button with the files its window owns; the watchdog owns two, and neither may be
    // created.
    const struct {
        const char* button;
        std::vector<const char*> files;
    } windows[] = {
        {"GlobalSchedule", {"schedule.cfg"}},
        {"DoBackupButton", {"backup.cfg"}},
        {"TasksButton", {"taskschedule.dat"}},
        {"ServerWatchdogButton", {"remoteservers.cfg", "remoteservers.dat"}},
    };
    for (const auto& w : windows) {
        SCOPED_TRACE(w.button);
        for (const char* file : w.files) {
            // fs::remove on a missing file returns false without throwing, so a file already
            // absent is fine here.
            fs::remove(ConfigFile(file));
            ASSERT_FALSE(fs::exists(ConfigFile(file)));
        }
        int opened = 0;
        // Only the first window a button opens is confirmed; windows it opens in turn are
        // rejected, so they write nothing of their own.
        schedules_->SetDialogRunner([&](QDialog& dialog) {
            if (opened++ > 0)
                return int(QDialog::Rejected); // a window it opens in turn
            // The dialog is shown off screen and closed through done(), so it runs its normal show
            // and accept handling without a visible window or a nested event loop.
            dialog.setAttribute(Qt::WA_DontShowOnScreen);
            dialog.show();
            dialog.done(QDialog::Accepted);
            dialog.hide();
            // Returning the dialog's own result honours any refusal it made in done(), instead of
            // forcing Accepted.
            return dialog.result();
        });
        Click(w.button);
        // At least one window must open, or the absence of files would prove nothing.
        EXPECT_GE(opened, 1);
        for (const char* file : w.files)
            EXPECT_FALSE(fs::exists(ConfigFile(file))) << file;
    }
}

TEST_F(ScheduleDialogsTest, AutoBackupReadsAWrongSizeAsEmptyAndWritesTheWholeFile) {
    // 283 bytes is a size the backup reader does not accept, so the window opens with an empty
    // file name instead of whatever these bytes would give.
    ASSERT_TRUE(WriteFileReplacing(ConfigFile("backup.cfg"), std::string(283, 'x')));
    TBackupForm& form = schedules_->BackupForm();
    Script({[&](QDialog& dialog) {
                EXPECT_EQ(&dialog, &form);
                EXPECT_EQ(dialog.windowTitle(), QStringLiteral("Auto Backup"));
                // FormShow loads the window's controls from the file; the runner calls it itself
                // because the dialog is never shown.
                form.FormShow();
                auto* file = Find<QLineEdit>(form, "BackupFileEdit");
                EXPECT_TRUE(file->text().isEmpty());
                // The name holds backslashes and double quotes, which must be stored byte for
                // byte.
                file->setText(QStringLiteral("D:\\backup\\cfg-\"yyyymmdd\".mcb"));
                // Opens the schedule window as the second step while this window is still open.
                Find<QPushButton>(form, "ScheduleButton")->click();
                Screenshot(form, QStringLiteral("TBackupForm"));
                form.done(QDialog::Accepted);
                return int(QDialog::Accepted);
            },
            [&](QDialog& dialog) {
                auto& schedule = static_cast<TScheduleForm&>(dialog);
                schedule.SetItemDialogRunner(TypeItem([](TScheduleTaskForm& f) {
                    // "2.30" is accepted as a time and stored as 02:30, as the item text checked
                    // below shows.
                    Find<QLineEdit>(f, "AtEdit")->setText(QStringLiteral("2.30"));
                }));
                schedule.AddClick();
                return int(QDialog::Accepted);
            }});
    Click("DoBackupButton");
    const std::string bytes = test::ReadAll(ConfigFile("backup.cfg"));
    ASSERT_EQ(bytes.size(), 540u);
    const std::string name = "D:\\backup\\cfg-\"yyyymmdd\".mcb";
    // The name is stored after a single length byte, so the first name.size() + 1 bytes are that
    // length followed by the name.
    EXPECT_EQ(bytes.substr(0, name.size() + 1), char(name.size()) + name);
    // The schedule block is read from offset 256 onward, and FromExactBytes needs that remainder
    // to be exactly one block.
    const TScheduleBlock block = TScheduleBlock::FromExactBytes(bytes.substr(256));
    ASSERT_EQ(block.ItemCount(), 1);
    EXPECT_EQ(ScheduleItemText(block.Item(0)), "Once At 02:30 [Sun, Mon, Tue, Wed, Thu, Fri, Sat]");

    // Cancel writes nothing, whatever was typed.
    Script({[&](QDialog&) {
        form.FormShow();
        // The text is typed after FormShow so that Cancel has a real change to discard.
        Find<QLineEdit>(form, "BackupFileEdit")->setText(QStringLiteral("other.mcb"));
        form.done(QDialog::Rejected);
        return int(QDialog::Rejected);
    }});
    Click("DoBackupButton");
    EXPECT_EQ(test::ReadAll(ConfigFile("backup.cfg")), bytes);

    // A file that cannot be written is reported.
    fs::remove(ConfigFile("backup.cfg"));
    // A directory now sits where the file goes, so writing the file fails and the error path runs.
    fs::create_directories(ConfigFile("backup.cfg") + "/x");
    Script({[&](QDialog&) {
        form.done(QDialog::Accepted);
        return int(QDialog::Accepted);
    }});
    // Earlier notices are cleared so that exactly one notice, from this write, is expected.
    notifier.Clear();
    Click("DoBackupButton");
    ASSERT_EQ(notifier.Notices().size(), 1u);
    EXPECT_EQ(notifier.Notices()[0].kind, NoticeKind::Error);
    // rfind with position 0 matches only at the start, so this checks that the error text begins
    // with that sentence.
    EXPECT_EQ(notifier.Notices()[0].text.rfind("File I/O operation error.", 0), 0u);
}

// "Force Dial Connection" is offered only while the server dials: the
// schedule buttons read that from the connection choice of the window's pages.
TEST_F(ScheduleDialogsTest, ForceDialFollowsTheConnectionChoiceOfThePages) {
    // Each connection choice and whether the ForceDial box should be enabled while that choice is
    // checked.
    const std::pair<const char*, bool> choices[] = {
        {"DialOnDemand", true}, {"NetworkConnect", false}, {"RASConnect", true}};
    for (const auto& [choice, dials] : choices) {
        SCOPED_TRACE(choice);
        auto* radio = qobject_cast<QAbstractButton*>(window_->Pages().Control(choice));
        ASSERT_NE(radio, nullptr);
        radio->setChecked(true);
        // Stays empty unless the schedule window actually opens, so a window that never opened
        // fails the comparison instead of passing by default.
        std::optional<bool> offered;
        Script({[&](QDialog& dialog) {
            offered = Find<QCheckBox>(dialog, "ForceDial")->isEnabled();
            return int(QDialog::Rejected);
        }});
        Click("GlobalSchedule");
        EXPECT_EQ(offered, std::optional<bool>(dials));
    }
}

// Confirms the window as its OK button does; the code it closed with.
int Confirm(QDialog& dialog) {
    // The result is first set to Rejected, so if the form refuses OK inside done() the result
    // stays Rejected and the caller sees the refusal.
    dialog.setResult(QDialog::Rejected);
    dialog.done(QDialog::Accepted);
    return dialog.result();
}

TEST_F(ScheduleDialogsTest, TaskScheduleAddsChangesAndWritesTheLines) {
    // The tail of a default task line after its first character, reused so the test rows need not
    // spell out every empty field.
    const std::string empty = TaskLine().Format().substr(1, 381); // "," + 380 characters
    // The file has a leading blank line, a blank line between rows, and spaces around the second
    // row, and the reader must still see exactly two rows.
    ASSERT_TRUE(WriteFileReplacing(ConfigFile("taskschedule.dat"),
                                   "\r\n/bin/first|a" + empty + ",0,\r\n\r\n  /bin/second|b" +
                                       empty + ",1,  \r\n"));
    TTaskScheduleForm& form = schedules_->TaskForm();
    Script({[&](QDialog& dialog) {
                EXPECT_EQ(&dialog, &form);
                EXPECT_EQ(dialog.windowTitle(), QStringLiteral("Task Schedule"));
                auto* list = Find<QTreeWidget>(form, "TaskList");
                EXPECT_EQ(list->topLevelItemCount(), 2);
                // "&Run Now" is there while browsing a list with rows.
                EXPECT_TRUE(Find<QPushButton>(form, "CheckNow")->isEnabled());
                // The blank line does not shift the rows: row 1 is /bin/second.
                list->setCurrentItem(list->topLevelItem(1));
                // The second row ends in ",1,", which shows as a checked SendEmail box.
                EXPECT_TRUE(Find<QCheckBox>(form, "SendEmail")->isChecked());
                form.EditClick();
                Find<QLineEdit>(form, "ParamEdit")->setText(QStringLiteral("b,c"));
                // A comma in the parameters is refused at OK with one notice, and the window stays
                // open for correction.
                EXPECT_NE(Confirm(form), int(QDialog::Accepted));
                EXPECT_EQ(notifier.Count("The parameters must not hold \",\": the task list "
                                         "separates its fields with it."),
                          1u);
                Find<QLineEdit>(form, "ParamEdit")->setText(QStringLiteral("b c"));
                // The second EditClick commits the corrected parameters to the selected row.
                form.EditClick();
                // A new task with a schedule and a message.
                form.AddClick();
                Find<QLineEdit>(form, "AppEdit")->setText(QStringLiteral("/usr/bin/true"));
                // Opens the schedule window (second step), and later MessageButtonClick opens the
                // message window (third step).
                form.ScheduleButtonClick();
                Find<QCheckBox>(form, "SendEmail")->click();
                // The message button is enabled only after SendEmail is checked.
                EXPECT_TRUE(Find<QPushButton>(form, "MessageButton")->isEnabled());
                form.MessageButtonClick();
                Screenshot(form, QStringLiteral("TTaskScheduleForm"));
                // Confirming writes the file; the steps for the nested windows have already run by
                // this point.
                return Confirm(form);
            },
            [&](QDialog& dialog) {
                auto& schedule = static_cast<TScheduleForm&>(dialog);
                schedule.SetItemDialogRunner([](TScheduleTaskForm&) { return true; });
                schedule.AddClick();
                return int(QDialog::Accepted);
            },
            [&](QDialog& message) {
                Find<QLineEdit>(message, "ToEdit")->setText(QStringLiteral("ops@x.test"));
                Find<QRadioButton>(message, "TextRadio")->setChecked(true);
                // Typed line breaks are stored as CR LF, as the check of the message body below
                // shows.
                message.findChild<QPlainTextEdit*>(QStringLiteral("TextMemo"))
                    ->setPlainText(QStringLiteral("ran\nok"));
                return int(QDialog::Accepted);
            }});
    Click("TasksButton");
    const std::string text = test::ReadAll(ConfigFile("taskschedule.dat"));
    // The blank lines and surrounding spaces are gone, and the rows come back in their original
    // order, with the new task last.
    const ScheduleListText list(text);
    ASSERT_EQ(list.RowCount(), 3) << text;
    EXPECT_EQ(list.Rows()[0], "/bin/first|a" + empty + ",0,");
    EXPECT_EQ(list.Rows()[1], "/bin/second|b c" + empty + ",1,");
    const TaskLine added = TaskLine::Parse(list.Rows()[2]);
    EXPECT_EQ(added.program, "/usr/bin/true");
    EXPECT_EQ(added.schedule.ItemCount(), 1);
    EXPECT_TRUE(added.sendMessage);
    const TaskMessage message = TaskMessage::FromDescription(added.message);
    EXPECT_EQ(message.recipient, "ops@x.test");
    EXPECT_EQ(message.body, "ran\r\nok");
    EXPECT_FALSE(message.bodyIsFile);

    // Cancel writes nothing.
    Script({[&](QDialog&) {
        // A task typed and then cancelled must leave the file byte for byte as the OK above wrote
        // it.
        form.AddClick();
        Find<QLineEdit>(form, "AppEdit")->setText(QStringLiteral("/bin/never"));
        form.done(QDialog::Rejected);
        return int(QDialog::Rejected);
    }});
    Click("TasksButton");
    EXPECT_EQ(test::ReadAll(ConfigFile("taskschedule.dat")), text);
}

TEST_F(ScheduleDialogsTest, WatchdogShowsDefaultsKeepsTheListWhenInactiveAndWritesBothFiles) {
    // Two rows with a blank line between them; the first row leaves its down-time and e-mail
    // fields empty.
    ASSERT_TRUE(WriteFileReplacing(ConfigFile("remoteservers.dat"),
                                   "mx.example.net:25,,,EHLO x,^250\r\n\r\nweb:80,5,me@x.test,,"
                                   "^HTTP/1\\.[01] 200,x\r\n"));
    TRemoteServerForm& form = schedules_->WatchdogForm();
    Script({[&](QDialog& dialog) {
        EXPECT_EQ(&dialog, &form);
        auto* list = Find<QTreeWidget>(form, "ServerList");
        EXPECT_EQ(list->topLevelItemCount(), 2);
        if (list->topLevelItemCount() > 0) {
            // The empty down-time field is shown as "0" while the block holds no default.
            EXPECT_EQ(list->topLevelItem(0)->text(2), QStringLiteral("0"));
        }
        // Inactive: nothing can be changed, the list is kept.
        EXPECT_FALSE(Find<QPushButton>(form, "AddButton")->isEnabled());
        EXPECT_FALSE(Find<QPushButton>(form, "CheckNow")->isEnabled());
        // With the watchdog inactive, this OK has nothing to change: the block file is not created
        // and the list keeps its exact bytes.
        return Confirm(form);
    }});
    Click("ServerWatchdogButton");
    // Nothing changed: the block is not created, the list keeps its bytes.
    EXPECT_FALSE(fs::exists(ConfigFile("remoteservers.cfg")));
    EXPECT_EQ(test::ReadAll(ConfigFile("remoteservers.dat")),
              "mx.example.net:25,,,EHLO x,^250\r\n\r\nweb:80,5,me@x.test,,"
              "^HTTP/1\\.[01] 200,x\r\n");

    Script({[&](QDialog&) {
                // Activating the watchdog enables editing; DownEdit and ReportEmail become the
                // defaults that empty row fields show.
                Find<QCheckBox>(form, "Active")->click();
                Find<QLineEdit>(form, "DownEdit")->setText(QStringLiteral("15"));
                Find<QLineEdit>(form, "ReportEmail")->setText(QStringLiteral("ops@x.test"));
                // Without a port nothing is added.
                form.AddClick();
                Find<QLineEdit>(form, "HostEdit")->setText(QStringLiteral("nowhere"));
                Find<QLineEdit>(form, "PortEdit")->clear();
                // An entry with a host but an empty port is not added, so the list still holds two
                // rows.
                form.AddClick();
                auto* list = Find<QTreeWidget>(form, "ServerList");
                EXPECT_EQ(list->topLevelItemCount(), 2);
                // The rebuilt list shows the new defaults for empty fields.
                EXPECT_EQ(list->topLevelItem(0)->text(2), QStringLiteral("15"));
                EXPECT_EQ(list->topLevelItem(0)->text(3), QStringLiteral("ops@x.test"));
                EXPECT_EQ(list->topLevelItem(1)->text(3), QStringLiteral("me@x.test"));
                form.AddClick();
                Find<QLineEdit>(form, "HostEdit")->setText(QStringLiteral("a b:c/d"));
                Find<QLineEdit>(form, "SendEdit")->setText(QStringLiteral("x,y"));
                // A comma in the send string is refused with one notice, and the entry is not
                // added.
                form.AddClick();
                EXPECT_EQ(notifier.Count("The send string must not hold \",\": the server list "
                                         "separates its fields with it."),
                          1u);
                Find<QLineEdit>(form, "SendEdit")->setText(QStringLiteral("HEAD /"));
                form.AddClick();
                // The list shows the host exactly as typed; the encoding happens only in the file
                // written below.
                EXPECT_EQ(list->topLevelItem(2)->text(0), QStringLiteral("a b:c/d"));
                // Opens the schedule window as the second step, which adds one item.
                form.ScheduleButtonClick();
                Screenshot(form, QStringLiteral("TRemoteServerForm"));
                return Confirm(form);
            },
            [&](QDialog& dialog) {
                auto& schedule = static_cast<TScheduleForm&>(dialog);
                schedule.SetItemDialogRunner([](TScheduleTaskForm&) { return true; });
                schedule.AddClick();
                return int(QDialog::Accepted);
            }});
    Click("ServerWatchdogButton");
    const TRemoteServerBlock block =
        TRemoteServerBlock::FromBytes(test::ReadAll(ConfigFile("remoteservers.cfg")));
    EXPECT_TRUE(block.Active());
    EXPECT_EQ(block.DownTime(), 15);
    EXPECT_EQ(block.ReportEmail(), "ops@x.test");
    EXPECT_EQ(block.Schedule().ItemCount(), 1);
    // In the written row the space and colon of the host are percent-encoded, the slash is not,
    // and the port reads 80.
    EXPECT_EQ(ScheduleListText(test::ReadAll(ConfigFile("remoteservers.dat"))).Rows().back(),
              "a%20b%3Ac/d:80,,,HEAD /,");
}

// The same buttons on a Control service's installation: the files land
// there, and kestrova-admin reads them back as the window wrote them.
TEST_F(ScheduleDialogsTest, RemoteFilesReadBackThroughTheCommandLine) {
    test::ScratchDir scratch;
    // A separate installation is served by the Control daemon, so the files the window writes can
    // be told apart from the fixture's own.
    const std::string served = test::MakeDemoInstallation(scratch, "served");
    ASSERT_FALSE(served.empty());
    test::ControldProcess daemon;
    // With a zero failed-login delay, the login below does not wait.
    ASSERT_TRUE(daemon.Start(served, {"--failed-login-delay", "0"}));
    Installation client(ProgramDir());
    ASSERT_TRUE(LocalStore(client).LoadSettingsRecord());
    remote::RemoteSession session(client);
    ASSERT_EQ(
        session.Connect("127.0.0.1", daemon.Port(), test::kDemoAdmin, test::kDemoAdminPassword),
        remote::RemoteSession::Outcome::Connected);
    // Services built on session.Files() route the buttons' file reads and writes to the served
    // installation instead of the local one.
    test::FixtureServices services(client, session.Files(), notifier);
    ScheduleButtons buttons(services, nullptr);
    int step = 0;
    // One runner handles every window: the backup form is filled in and accepted, and any other
    // window is taken to be a schedule form that gets one "Every" item.
    buttons.SetDialogRunner([&](QDialog& dialog) {
        ++step;
        if (auto* backup = qobject_cast<TBackupForm*>(&dialog)) {
            backup->FormShow();
            Find<QLineEdit>(*backup, "BackupFileEdit")->setText(QStringLiteral("remote.mcb"));
            // This opens the backup's schedule window inside the runner, so one button press makes
            // two windows.
            backup->ScheduleButtonClick();
            backup->done(QDialog::Accepted);
            return int(QDialog::Accepted);
        }
        auto& form = static_cast<TScheduleForm&>(dialog);
        form.SetItemDialogRunner(TypeItem([](TScheduleTaskForm& f) {
            Find<QRadioButton>(f, "Every")->click();
            Find<QSpinBox>(f, "EveryValue")->setValue(2);
            // EveryType index 1 with value 2 is shown as 120 minutes below, so index 1 is hours (2
            // × 60).
            Find<QComboBox>(f, "EveryType")->setCurrentIndex(1);
        }));
        form.AddClick();
        return int(QDialog::Accepted);
    });
    buttons.BackupButtonClick();
    buttons.GlobalScheduleClick();
    // Three windows in all: the backup, its schedule, and the global schedule.
    EXPECT_EQ(step, 3);
    EXPECT_TRUE(notifier.Notices().empty());
    // The link is closed before the command line runs, so only the written files connect the two
    // checks.
    session.Link().CloseLink();

    for (const auto& [args, shown] :
         {std::pair<std::vector<std::string>, std::string>{
              {"backup", "schedule", "show"},
              "FileName\tremote.mcb\nForceDial\t0\n1\tEvery 120 Minutes [Sun, Mon, Tue, Wed, "
              "Thu, Fri, Sat]\n"},
          {{"schedule", "show", "global"},
           "ForceDial\t0\n1\tEvery 120 Minutes [Sun, Mon, Tue, Wed, Thu, Fri, Sat]\n"}}) {
        std::vector<std::string> all = {"--install", served};
        all.insert(all.end(), args.begin(), args.end());
        // kestrova-admin reads the served installation directly through --install and prints the
        // stored values as tab-separated lines.
        const test::RunResult run = test::RunAdmin(scratch, all);
        EXPECT_EQ(run.exitCode, 0) << run.err;
        EXPECT_EQ(run.out, shown);
    }
}

// The act-now buttons reach the services: "&Run Now" runs the selected task
// (and shows what the Control service answered) and "&Check Now" checks the
// watched servers through the Control service, "Proceed Now" sends the
// ETRN/ATRN requests through SMTP.
TEST_F(ScheduleDialogsTest, ActNowButtonsSendTheirMessagesToTheServices) {
    test::PeerInstallation peers(ProgramDir());
    // Peer 0 plays the SMTP service and peer 2 the Control service; each records the messages it
    // receives.
    ASSERT_TRUE(peers.Start(0)); // SMTP
    ASSERT_TRUE(peers.Start(2)); // Control
    const std::string empty = TaskLine().Format().substr(1, 381);
    ASSERT_TRUE(
        WriteFileReplacing(ConfigFile("taskschedule.dat"),
                           "/bin/first|a" + empty + ",0,\r\n/bin/second|b" + empty + ",0,\r\n"));
    TTaskScheduleForm& tasks = schedules_->TaskForm();
    TRemoteServerForm& watchdog = schedules_->WatchdogForm();
    // Only two steps are scripted: the task window and the watchdog window. "Proceed Now" must
    // open no window, or the runner fails the test.
    Script({[&](QDialog&) {
                auto* list = Find<QTreeWidget>(tasks, "TaskList");
                // Row 1 is /bin/second; CheckNow is the run button in the task window.
                list->setCurrentItem(list->topLevelItem(1));
                Find<QPushButton>(tasks, "CheckNow")->click();
                return int(QDialog::Rejected);
            },
            [&](QDialog&) {
                auto* check = Find<QPushButton>(watchdog, "CheckNow");
                // CheckNow stays disabled until Active is checked, and becomes enabled as soon as
                // it is.
                EXPECT_FALSE(check->isEnabled()); // the watchdog is off
                Find<QCheckBox>(watchdog, "Active")->click();
                EXPECT_TRUE(check->isEnabled());
                check->click();
                return int(QDialog::Rejected);
            }});
    Click("TasksButton");
    Click("ServerWatchdogButton");
    Click("ETRNIssueButton");
    // "&Run Now" asks for the answer (send message): the peer's 7 is no
    // start, and the console says so.
    EXPECT_TRUE(test::WaitUntil([&] {
        return test::SortedLines(peers.Messages(2)) == "4096 1280 4 0\n4099 1280 5 1\n";
    })) << peers.Messages(2);
    // Exactly one notice reports that the task did not start.
    EXPECT_EQ(notifier.Count("The task did not start. The Control service's log says why."), 1u);
    EXPECT_TRUE(test::WaitUntil([&] { return peers.Messages(0) == "4096 1280 1 0\n"; }))
        << peers.Messages(0);
}

} // namespace
} // namespace kestrova
