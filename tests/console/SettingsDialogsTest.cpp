// The settings dialogs of the pages: each shows a record and, after OK
// without changes, stores it back byte for byte; Cancel changes nothing;
// OK stores what was edited and applies the settings. "Header/Footer..."
// edits tags.dat, the log database dialog works through the account database
// library against SQLite, and the certificate creator writes a key and a
// certificate that openssl accepts.

#include "ConsoleFixture.h"
#include "FixtureServices.h"
#include "RemoteTestSupport.h"
#include "TestSupport.h"
#include "console/accounts/TEditForm.h"
#include "console/dialogs/ScheduleButtons.h"
#include "console/dialogs/TScheduleForm.h"
#include "console/services/ConsoleActions.h"
#include "console/widgets/ConsoleText.h"
#include "console/settings/SettingsPages.h"
#include "console/settingsdialogs/SettingsDialogButtons.h"
#include "consolecore/SettingsDialogBindings.h"
#include "remote/client/RemoteSession.h"
#include "store/database/AccountDatabaseLibrary.h"
#include "store/install/Installation.h"
#include "store/install/LocalStore.h"
#include "store/settings/SettingsFields.h"
#include "support/FileSystem.h"
#include "support/PathForm.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QGroupBox>
#include <QLineEdit>
#include <QPushButton>
#include <QTabWidget>
#include <QTest>
#include <cstdio>
#include <filesystem>
#include <sys/stat.h>

namespace kestrova {
namespace {

namespace fs = std::filesystem;
namespace O = SettingsOffset;

// Looks a child up by object name anywhere below the parent and returns nullptr when none matches.
// It uses EXPECT rather than ASSERT, so a missing control is reported with its name and the test
// keeps running.
template <class T> T* Find(QWidget& parent, const char* name) {
    T* found = parent.findChild<T*>(QString::fromLatin1(name));
    EXPECT_NE(found, nullptr) << name;
    return found;
}

// Renders the window; saved when KESTROVA_DIALOG_SHOTS names a directory.
void Screenshot(QWidget& window, const QString& name) {
    // adjustSize lets the layout settle on its preferred size first, so the grabbed pixmap shows
    // every control rather than a default or leftover geometry.
    window.adjustSize();
    const QPixmap shot = window.grab();
    EXPECT_FALSE(shot.isNull()) << name.toStdString();
    // Every call checks that the grab produced a pixmap. Writing it to disk is optional and only
    // happens when the variable is set.
    const QString dir = qEnvironmentVariable("KESTROVA_DIALOG_SHOTS");
    if (!dir.isEmpty()) {
        // mkpath creates any missing parent directories. A failure here ends only this helper,
        // because ASSERT returns from the enclosing void function.
        ASSERT_TRUE(QDir().mkpath(dir));
        EXPECT_TRUE(shot.save(dir + QStringLiteral("/") + name + QStringLiteral(".png")));
    }
}

// A record whose every byte holds a pattern, with a value each bound field
// can show and store as it is: flags 0 or 1, numbers that are not 0, texts
// of letters whose length byte fits the field (the bytes after the text keep
// the pattern).
TServerSettings Patterned(std::span<const RecordBinding> bindings, int seed) {
    // Every byte starts from the pattern (i * 131 + 17 + seed) truncated to 8 bits; with seed 0,
    // byte 0 is 17 and byte 2 is 279 mod 256 = 23. Bytes that belong to no field keep this
    // pattern, so a Store that writes outside its own fields shows up as a difference.
    TServerSettings s;
    for (std::size_t i = 0; i < ServerSettingsSize; ++i)
        s.Data()[i] = static_cast<uint8_t>(i * 131 + 17 + seed);
    int n = seed;
    for (const RecordBinding& b : bindings) {
        // n advances for every binding, Carried ones included, so each field's value depends on
        // its position in the list as well as on the seed.
        ++n;
        const RecordField& f = b.field;
        // Carried bindings get no value here and keep their pattern bytes.
        if (b.conversion == Conversion::Carried)
            continue;
        switch (f.width) {
        case FieldWidth::Bool:
            // n % 2 gives a flag the check box can hold: 0 or 1.
            s.SetU8(f.offset, static_cast<uint8_t>(n % 2));
            break;
        case FieldWidth::Byte:
            // The modulo binds before the + 1, so values run from 1 to 250; for n = 7, 259 % 250 =
            // 9 gives 10.
            s.SetU8(f.offset, static_cast<uint8_t>(1 + n * 37 % 250));
            break;
        case FieldWidth::Word:
            // Values run from 1 to 65000; for n = 16, 65584 % 65000 = 584 gives 585.
            s.SetU16(f.offset, static_cast<uint16_t>(1 + n * 4099 % 65000));
            break;
        case FieldWidth::Int32:
        case FieldWidth::Dword:
            // n starts at seed + 1, so for these small n the value stays positive and non-zero;
            // for n = 3 it is 314188.
            s.SetI32(f.offset, 1 + n * 104729);
            break;
        case FieldWidth::Text: {
            // The length is 1 to 40 characters, capped at the field's capacity; for n = 6, 42 % 40
            // = 2 gives 3 characters.
            const std::size_t length = std::min<std::size_t>(f.capacity, 1 + n * 7 % 40);
            std::string text;
            for (std::size_t i = 0; i < length; ++i)
                text += static_cast<char>('a' + (i + n) % 26);
            text[0] = '\xe9'; // Latin-1 beyond ASCII travels too
            s.SetText(f.offset, f.capacity, text);
            break;
        }
        // Widths not listed here keep their pattern bytes.
        default:
            break;
        }
    }
    return s;
}

// Fixture that starts the console window from freshly written settings and replaces modal dialog
// execution with a queue of scripted steps.
class SettingsDialogsTest : public test::ConsoleFixture {
protected:
    void SetUp() override {
        ConsoleFixture::SetUp();
        // The settings are written before Start, so the window loads this known record.
        WriteSettings();
        window_ = Start();
        dialogs_ = &window_->SettingsDialogs();
        // Each dialog the buttons would show runs the next queued step instead, and that step's
        // return value becomes the dialog result. A dialog with no step left is a failure and is
        // treated as Rejected.
        dialogs_->SetDialogRunner([this](QDialog& dialog) {
            if (steps_.empty()) {
                ADD_FAILURE() << "unexpected window " << dialog.objectName().toStdString();
                return int(QDialog::Rejected);
            }
            // The step is removed from the queue before it runs, so a step that opens a nested
            // dialog lets that dialog take the following step.
            auto step = std::move(steps_.front());
            steps_.erase(steps_.begin());
            return step(dialog);
        });
    }
    // Replaces the whole queue. Steps left over from an earlier script are dropped.
    void Script(std::vector<std::function<int(QDialog&)>> steps) { steps_ = std::move(steps); }
    // Clicks a page button on the main window. It first checks that the page neither marks the
    // button unavailable nor says so in its status tip.
    void Click(const char* button) {
        auto* b = window_->findChild<QPushButton*>(QString::fromLatin1(button));
        ASSERT_NE(b, nullptr) << button;
        EXPECT_FALSE(window_->Pages().Unavailable(b)) << button;
        EXPECT_FALSE(b->statusTip().contains(QStringLiteral("not available"))) << button;
        // Enabling the button by hand makes the click go through even when the page's own state
        // would have disabled it.
        b->setEnabled(true); // whatever the page's check boxes say
        b->click();
        // Every scripted step must have been used by the time the click returns.
        EXPECT_TRUE(steps_.empty()) << button;
    }
    // The live in-memory record of the current installation. SettingsOnDisk and SettingsFileBytes
    // read the file copy.
    TServerSettings& Settings() { return window_->CurrentInstallation().Settings(); }

    std::unique_ptr<TConfigForm> window_;
    SettingsDialogButtons* dialogs_ = nullptr;
    std::vector<std::function<int(QDialog&)>> steps_;
};

// For each record dialog, Fill followed by Store on an unchanged record must reproduce every byte
// of it.
TEST_F(SettingsDialogsTest, EveryRecordDialogStoresAPatternedRecordBackByteForByte) {
    struct Case {
        SettingsDialog* dialog;
        std::span<const RecordBinding> bindings;
    };
    const Case cases[] = {
        {&dialogs_->ServiceForm(), ServiceFormBindings()},
        {&dialogs_->OtherOptionsForm(), OtherOptionsFormBindings()},
        {&dialogs_->DirectoriesForm(), DirectoriesFormBindings()},
        {&dialogs_->FirewallForm(), FirewallFormBindings()},
        {&dialogs_->AutoArchiveForm(), AutoArchiveFormBindings()},
        {&dialogs_->OtherConnForm(), OtherConnFormBindings()},
        {&dialogs_->ODBCForm(), ODBCFormBindings()},
    };
    // Incremented once per round, so the 7 dialogs times 2 rounds use 14 different seeds.
    int seed = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.dialog->objectName().toStdString());
        // Every binding that is not Carried must name a control that actually exists in its
        // dialog.
        for (const RecordBinding& b : c.bindings) {
            if (b.conversion != Conversion::Carried) {
                EXPECT_NE(c.dialog->findChild<QWidget*>(FromLatin1(b.control)), nullptr)
                    << b.control;
            }
        }
        for (int round = 0; round < 2; ++round) {
            TServerSettings record = Patterned(c.bindings, seed++);
            // The idle time as the dialog can show it: 2 hours, or 45 minutes.
            record.SetI32(O::DisconnectTime, round == 0 ? 7200 : 2700);
            // Round 0 stores 0 in the dial-up byte and round 1 stores 1, so both states of the
            // connection type are round-tripped.
            record.SetU8(O::DialUpConnection, static_cast<uint8_t>(round));
            const TServerSettings before = record;
            c.dialog->Fill(record);
            // Store writes into a copy of the filled record. Any byte it fails to restore, or
            // writes where it should not, shows up against before.
            TServerSettings stored = record;
            c.dialog->Store(stored);
            EXPECT_TRUE(stored.Bytes() == before.Bytes());
            // The whole-record comparison above only says that the bytes differ; this loop reports
            // the first offset that differs.
            for (std::size_t i = 0; i < ServerSettingsSize; ++i) {
                if (stored.Data()[i] != before.Data()[i]) {
                    ADD_FAILURE() << "first difference at offset " << i;
                    break;
                }
            }
        }
    }
}

// Covers the service dialog: edits are dropped on Cancel, a bad number blocks OK, and a corrected
// OK stores the values to both memory and disk.
TEST_F(SettingsDialogsTest, ServiceSettingsStoresItsRulesOnlyAtOkAndRefusesABadNumber) {
    TServiceForm& form = dialogs_->ServiceForm();
    // With the bind box off, the address edit and its list button start out disabled.
    Settings().SetU8(O::UseBindIP, 0);
    const TServerSettings before = Settings();

    // Cancel after edits: nothing changes, nothing is written.
    const std::string onDisk = SettingsFileBytes();
    Script({[&](QDialog& d) {
        EXPECT_EQ(&d, &form);
        EXPECT_EQ(Find<QTabWidget>(form, "PageContol")->currentIndex(), 0);
        // The binding rule: the address follows its box, the list button the address.
        EXPECT_FALSE(Find<QLineEdit>(form, "BindIP")->isEnabled());
        EXPECT_FALSE(Find<QPushButton>(form, "BindButton")->isEnabled());
        // click() rather than setChecked goes through the box's click handling, which is what
        // enables the address edit and the list button.
        Find<QCheckBox>(form, "UseBindIP")->click();
        EXPECT_TRUE(Find<QLineEdit>(form, "BindIP")->isEnabled());
        EXPECT_TRUE(Find<QPushButton>(form, "BindButton")->isEnabled());
        Find<QLineEdit>(form, "MaxHopEdit")->setText(QStringLiteral("0"));
        Find<QTabWidget>(form, "PageContol")->setCurrentIndex(2);
        return int(QDialog::Rejected);
    }});
    Click("ServiceSettingsButton");
    EXPECT_TRUE(Settings().Bytes() == before.Bytes());
    EXPECT_EQ(SettingsFileBytes(), onDisk);

    // A bad performance number keeps the dialog open, named, with nothing
    // stored; corrected, OK stores every rule and writes settings.cfg.
    Script({[&](QDialog& d) {
        // The tab and the bind box are back at their starting values, so reopening the dialog
        // refills it from the record rather than keeping the cancelled edits.
        EXPECT_EQ(Find<QTabWidget>(form, "PageContol")->currentIndex(), 0);
        EXPECT_FALSE(Find<QCheckBox>(form, "UseBindIP")->isChecked());
        Find<QLineEdit>(form, "MaxHopEdit")->setText(QStringLiteral("0"));
        Find<QLineEdit>(form, "MaxBadEdit")->setText(QStringLiteral("0"));
        Find<QLineEdit>(form, "UndeliverableAfter")->setText(QStringLiteral("0"));
        Find<QLineEdit>(form, "UndeliverableWarningEdit")->setText(QString());
        Find<QLineEdit>(form, "MaxRecEdit")->setText(QStringLiteral("300"));
        Find<QLineEdit>(form, "SMTPOut")->setText(QString());
        Find<QCheckBox>(form, "UseBindIP")->click();
        Find<QLineEdit>(form, "BindIP")->setText(QString(200, QLatin1Char('1')));
        // Clearing the notices first means exactly one notice from the refused OK is expected
        // below.
        notifier.Clear();
        // accept() is refused because SMTPOut is empty. The dialog reports the field by its label
        // and stores nothing, and the step goes on to correct it.
        d.accept();
        EXPECT_EQ(notifier.Notices().size(), 1u);
        // This guard keeps back() from being called on an empty list when the expectation above
        // has failed.
        if (notifier.Notices().empty())
            return int(QDialog::Rejected);
        EXPECT_EQ(notifier.Notices().back().kind, NoticeKind::Error);
        EXPECT_NE(notifier.Notices().back().text.find("SMTP Max Client Channels:"),
                  std::string::npos);
        EXPECT_TRUE(Settings().Bytes() == before.Bytes());
        Find<QLineEdit>(form, "SMTPOut")->setText(QStringLiteral("12"));
        Screenshot(form, QStringLiteral("TServiceForm"));
        return int(QDialog::Accepted);
    }});
    Click("ServiceSettingsButton");
    const TServerSettings disk = SettingsOnDisk();
    const TServerSettings memory = Settings();
    // The same values must appear in memory and in the file. The 0 and empty entries come back as
    // 20, 8, 4 and 8, and the 200-character address is cut to the 127 characters of its field.
    for (const TServerSettings* s : {&memory, &disk}) {
        EXPECT_EQ(s->U8(O::MaxHopEdit), 20);
        EXPECT_EQ(s->I32(O::MaxBadEdit), 8);
        EXPECT_EQ(s->I32(O::UndeliverableAfter), 4);
        EXPECT_EQ(s->I32(O::UndeliverableWarningEdit), 8);
        EXPECT_EQ(s->U16(O::MaxRecEdit), 300);
        EXPECT_EQ(s->I32(O::SMTPOut), 12);
        EXPECT_EQ(s->U8(O::UseBindIP), 1);
        EXPECT_EQ(s->Text(O::BindIP, 127), std::string(127, '1'));
    }
}

// Each case's edit runs twice: once followed by Cancel, which must change neither memory nor file,
// and once followed by OK, whose result is checked in memory and on disk.
TEST_F(SettingsDialogsTest, RecordDialogsStoreTheirEditsAtOkAndNothingAtCancel) {
    struct Case {
        const char* button;
        std::function<void(QDialog&)> edit;
        std::function<void(const TServerSettings&)> check;
        const char* shot;
    };
    const Case cases[] = {
        {"OtherOptionsButton",
         [](QDialog& d) {
             // The tray and auto-start boxes stay disabled here.
             for (const char* box :
                  {"SMTPTray", "POP3Tray", "ControlTray", "IMTray", "SMTPAutoStart",
                   "POP3AutoStart", "ControlAutoStart", "IMAutoStart"})
                 EXPECT_FALSE(Find<QCheckBox>(d, box)->isEnabled()) << box;
             // The box is set checked without a click, and the click then unchecks it through the
             // handler, which disables the NTP button. ClockSync is therefore stored as 0.
             Find<QCheckBox>(d, "ClockSync")->setChecked(true);
             Find<QCheckBox>(d, "ClockSync")->click();
             EXPECT_FALSE(Find<QPushButton>(d, "NTPButton")->isEnabled());
             Find<QCheckBox>(d, "EmailLogin")->setChecked(true);
         },
         [](const TServerSettings& s) {
             EXPECT_EQ(s.U8(O::ClockSync), 0);
             EXPECT_EQ(s.U8(O::EmailLogin), 1);
         },
         "TOtherOptionsForm"},
        {"DirectoriesButton",
         [](QDialog& d) {
             auto& form = static_cast<SettingsDialog&>(d);
             // The picker is replaced so no file dialog appears. The folder flag must be set
             // because this button picks a directory.
             form.SetPathPicker([](QWidget*, const QString&, bool folder) {
                 EXPECT_TRUE(folder);
                 return QStringLiteral("/srv/kestrova/spool");
             });
             Find<QPushButton>(d, "PathFolderA")->click();
             // The expected text shows the picked path with its later separators turned into
             // backslashes and a trailing backslash added.
             EXPECT_EQ(Find<QLineEdit>(d, "TempPathEdit")->text(),
                       QStringLiteral("/srv\\kestrova\\spool\\"));
         },
         [](const TServerSettings& s) {
             EXPECT_EQ(s.Text(O::TemporaryDirectory, 255), "/srv\\kestrova\\spool\\");
         },
         "TDirectoriesForm"},
        {"FireWall",
         [](QDialog& d) {
             Find<QLineEdit>(d, "POP3IPFire")->setText(QStringLiteral("10.0.0.0/8;192.168.1.*"));
             Find<QCheckBox>(d, "GrantPOP3")->setChecked(true);
         },
         [](const TServerSettings& s) {
             EXPECT_EQ(s.Text(O::POP3IPFire, 255), "10.0.0.0/8;192.168.1.*");
             EXPECT_EQ(s.U8(O::GrantPOP3), 1);
         },
         "TFirewallForm"},
        {"AutoArchiveButton",
         [](QDialog& d) {
             // 300 characters typed into the path edit come back as the 240 characters the archive
             // directory field holds.
             Find<QLineEdit>(d, "ArchivePath")->setText(QString(300, QLatin1Char('p')));
             Find<QCheckBox>(d, "Outgoing")->setChecked(true);
         },
         [](const TServerSettings& s) {
             EXPECT_EQ(s.Text(O::ArchiveDirectory, 240), std::string(240, 'p'));
             EXPECT_EQ(s.U8(O::Outgoing), 1);
         },
         "TAutoArchiveForm"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.button);
        const TServerSettings before = Settings();
        const std::string onDisk = SettingsFileBytes();
        // The steps capture c by reference. That is valid because the Click call runs them before
        // the loop moves on to the next case.
        Script({[&](QDialog& d) {
            c.edit(d);
            return int(QDialog::Rejected);
        }});
        Click(c.button);
        EXPECT_TRUE(Settings().Bytes() == before.Bytes());
        EXPECT_EQ(SettingsFileBytes(), onDisk);
        Script({[&](QDialog& d) {
            c.edit(d);
            Screenshot(d, QString::fromLatin1(c.shot));
            return int(QDialog::Accepted);
        }});
        Click(c.button);
        c.check(Settings());
        c.check(SettingsOnDisk());
    }
}

// Each list-file button inside a settings dialog opens its file in a text editor that is created
// as a child of the dialog.
TEST_F(SettingsDialogsTest, ListFileButtonsOpenTheirFilesInTheTextEditor) {
    struct Case {
        const char* dialogButton;
        const char* listButton;
        const char* file;
    };
    const Case cases[] = {
        {"OtherOptionsButton", "PolicyBannerButton", "policy.txt"},
        {"OtherOptionsButton", "SystemPathsettingsButton", "path.cfg"},
        {"ServiceSettingsButton", "BindButton", "bind.dat"},
        {"OtherScheduleButton", "MessageHeaderFile", "dialheader.dat"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.listButton);
        Script({[&](QDialog& d) {
            auto* button = Find<QPushButton>(d, c.listButton);
            // The list buttons can start out disabled, such as the bind list while its box is off,
            // so each one is enabled before it is clicked.
            button->setEnabled(true);
            button->click();
            // The editor belongs to the dialog, so it can be used while the
            // dialog is modal.
            const auto editors = d.findChildren<TEditForm*>();
            // Exactly one editor is expected. Deleting it keeps a later case from finding this
            // case's editor.
            EXPECT_EQ(editors.size(), 1);
            if (!editors.isEmpty()) {
                EXPECT_TRUE(editors.front()->FileName().ends_with(c.file))
                    << editors.front()->FileName();
                delete editors.front();
            }
            return int(QDialog::Rejected);
        }});
        Click(c.dialogButton);
    }
}

// Runs the firewall dialog with a real exec(), so that Esc and the window's close box take their
// actual Qt paths to rejection.
TEST_F(SettingsDialogsTest, EscAndTheCloseBoxOfARealDialogChangeNothing) {
    dialogs_->SetDialogRunner([](QDialog& dialog) { return dialog.exec(); });
    for (const bool escape : {true, false}) {
        SCOPED_TRACE(escape ? "Esc" : "close box");
        const TServerSettings before = Settings();
        const std::string onDisk = SettingsFileBytes();
        // The driver acts on the modal window that opens. It returns false for any window other
        // than the firewall form, and true once that form has been edited and dismissed.
        test::ModalDriver driver([escape](QWidget* modal) {
            if (modal->objectName() != QStringLiteral("TFirewallForm"))
                return false;
            auto* edit = modal->findChild<QLineEdit*>(QStringLiteral("SMTPFireIP"));
            edit->setText(QStringLiteral("10.1.1.1"));
            modal->findChild<QCheckBox*>(QStringLiteral("GrantSMTP"))->toggle();
            if (escape)
                QTest::keyClick(edit, Qt::Key_Escape);
            else
                modal->close();
            return true;
        });
        Click("FireWall");
        EXPECT_TRUE(driver.Done());
        // After Esc or the close box the dialog is hidden, and neither the edited address nor the
        // toggled grant box reaches memory or the file.
        EXPECT_FALSE(dialogs_->FirewallForm().isVisible());
        EXPECT_TRUE(Settings().Bytes() == before.Bytes());
        EXPECT_EQ(SettingsFileBytes(), onDisk);
    }
}

// Covers the connection dialog: the idle time is shown in larger units, controls follow the
// connection type, and the schedule form is opened from inside the dialog.
TEST_F(SettingsDialogsTest, ConnectionSettingsFollowTheConnectionTypeAndKeepTheSchedule) {
    TOtherConnForm& form = dialogs_->OtherConnForm();
    // The dial-up connection, 7200 seconds idle.
    Settings().SetU8(O::DialUpConnection, 1);
    Settings().SetU8(O::DialOnDemandRouter, 0);
    Settings().SetI32(O::DisconnectTime, 7200);
    Settings().SetText(O::ConnectionList, 127, "Office line");
    TScheduleForm* scheduleForm = &window_->Schedules().ScheduleForm();
    Script({[&](QDialog& d) {
                // 7200 seconds is shown as 2 in the Hours unit.
                EXPECT_EQ(Find<QLineEdit>(d, "DisconEd")->text(), QStringLiteral("2"));
                EXPECT_EQ(Find<QComboBox>(d, "DisconList")->currentText(), QStringLiteral("Hours"));
                // No dial-up entries on this machine: the list says so.
                auto* list = Find<QComboBox>(d, "ConnectionList");
                EXPECT_FALSE(list->isEnabled());
                EXPECT_TRUE(list->currentText().contains(QStringLiteral("no dial-up")));
                // The log name edit also starts out disabled in this state.
                EXPECT_FALSE(Find<QLineEdit>(d, "LogNameEd")->isEnabled());
                EXPECT_TRUE(Find<QPushButton>(d, "ConnectScheduleButton")->isEnabled());
                Find<QLineEdit>(d, "DisconEd")->setText(QStringLiteral("30"));
                // Index 0 stands for minutes here, since 30 entered with it is stored as 1800
                // seconds.
                Find<QComboBox>(d, "DisconList")->setCurrentIndex(0);
                // This click opens the schedule form through the same runner while the first step
                // is still running, so the second queued step runs nested inside it.
                Find<QPushButton>(d, "ConnectScheduleButton")->click();
                Screenshot(d, QStringLiteral("TOtherConnForm"));
                return int(QDialog::Accepted);
            },
            [&](QDialog& d) {
                // The schedule window on the dialog's copy.
                EXPECT_EQ(&d, scheduleForm);
                // The item dialog is stubbed to accept, so AddClick adds one schedule item without
                // showing a window.
                scheduleForm->SetItemDialogRunner([](TScheduleTaskForm&) { return true; });
                scheduleForm->AddClick();
                return int(QDialog::Accepted);
            }});
    // The schedule window opens from inside the dialog's step: queue both.
    Click("OtherScheduleButton");
    EXPECT_EQ(Settings().I32(O::DisconnectTime), 1800);
    // The connection name is kept as it was, even though the list was disabled and showed no
    // entries.
    EXPECT_EQ(Settings().Text(O::ConnectionList, 127), "Office line");
    // The schedule item count is stored in the record and written to disk with the other settings.
    EXPECT_EQ(Settings().U16(O::DialUpSchedule), 1); // one item
    EXPECT_EQ(SettingsOnDisk().U16(O::DialUpSchedule), 1);
    EXPECT_EQ(form.Schedule().ItemCount(), 1);

    // On the network: the dial-up controls and the schedule are disabled,
    // the values shown are still stored.
    Settings().SetU8(O::DialUpConnection, 0);
    Script({[&](QDialog& d) {
        EXPECT_FALSE(Find<QPushButton>(d, "ConnectScheduleButton")->isEnabled());
        EXPECT_FALSE(Find<QLineEdit>(d, "DisconEd")->isEnabled());
        Find<QLineEdit>(d, "MaxOutgoing")->setText(QStringLiteral("25"));
        return int(QDialog::Accepted);
    }});
    Click("OtherScheduleButton");
    // The connection controls stay editable while on the network, and the dial-up idle time and
    // schedule count kept from before are stored back unchanged.
    EXPECT_EQ(Settings().I32(O::MaxOutgoing), 25);
    EXPECT_EQ(Settings().I32(O::DisconnectTime), 1800);
    EXPECT_EQ(Settings().U16(O::DialUpSchedule), 1);
}

// tags.dat holds five CRLF lines: the header file, the footer file, two lines the dialog keeps as
// they are, and a number for the boxes. The values 10, 4, 5 and 2 used below fit one bit per box:
// L2L 1, L2R 2, R2L 4 and R2R 8.
TEST_F(SettingsDialogsTest, HeaderFooterKeepsTheHiddenLinesAndReportsAFailedWrite) {
    THeaderFooterForm& form = dialogs_->HeaderFooterForm();
    const std::string tags = ConfigFile("tags.dat");
    // With no file present, the dialog shows its defaults: L2R and R2R checked, which gives 10.
    fs::remove(tags);
    // No file: both edits empty, Local To Remote and Remote To Remote.
    Script({[&](QDialog& d) {
        EXPECT_TRUE(Find<QLineEdit>(d, "HeaderEdit")->text().isEmpty());
        EXPECT_FALSE(Find<QCheckBox>(d, "L2L")->isChecked());
        EXPECT_TRUE(Find<QCheckBox>(d, "L2R")->isChecked());
        EXPECT_FALSE(Find<QCheckBox>(d, "R2L")->isChecked());
        EXPECT_TRUE(Find<QCheckBox>(d, "R2R")->isChecked());
        return int(QDialog::Accepted);
    }});
    Click("HeaderFooterButton");
    // Accepting the defaults writes the file with four empty lines followed by 10.
    EXPECT_EQ(test::ReadAll(tags), "\r\n\r\n\r\n\r\n10\r\n");

    // An empty file: no box.
    ASSERT_TRUE(WriteFileReplacing(tags, ""));
    // An empty file has no number line, so all four boxes start out unchecked. Cancel then leaves
    // the file as it was.
    Script({[&](QDialog& d) {
        for (const char* box : {"L2L", "L2R", "R2L", "R2R"})
            EXPECT_FALSE(Find<QCheckBox>(d, box)->isChecked()) << box;
        return int(QDialog::Rejected);
    }});
    Click("HeaderFooterButton");
    EXPECT_EQ(test::ReadAll(tags), "");

    // Lines 3 and 4 come back unchanged; the picked file goes into its edit.
    ASSERT_TRUE(WriteFileReplacing(tags, "c:\\h.txt\r\nc:\\f.txt\r\nthird\r\nfourth\r\n4\r\n"));
    Script({[&](QDialog& d) {
        EXPECT_EQ(Find<QLineEdit>(d, "FooterEdit")->text(), QStringLiteral("c:\\f.txt"));
        // Number 4 in the file checks only R2L.
        EXPECT_TRUE(Find<QCheckBox>(d, "R2L")->isChecked());
        form.SetPathPicker([](QWidget*, const QString&, bool folder) {
            EXPECT_FALSE(folder);
            return QStringLiteral("/srv/mail/header.txt");
        });
        // The header button uses the stubbed file picker, and the picked path goes into the header
        // edit with its separators turned into backslashes.
        Find<QPushButton>(d, "HeaderButton")->click();
        Find<QCheckBox>(d, "L2L")->setChecked(true);
        Screenshot(d, QStringLiteral("THeaderFooterForm"));
        return int(QDialog::Accepted);
    }});
    Click("HeaderFooterButton");
    EXPECT_EQ(test::ReadAll(tags),
              "/srv\\mail\\header.txt\r\nc:\\f.txt\r\nthird\r\nfourth\r\n5\r\n");

    // A file that cannot be written is reported, once.
    // (A directory takes the file's place while the dialog is open.)
    notifier.Clear();
    // A directory is put in the file's place while the dialog is open, so the write that follows
    // OK fails.
    Script({[&](QDialog&) {
        fs::remove(tags);
        fs::create_directory(tags);
        return int(QDialog::Accepted);
    }});
    Click("HeaderFooterButton");
    std::size_t errors = 0;
    for (const auto& n : notifier.Notices())
        errors += n.kind == NoticeKind::Error && n.text.rfind("File I/O operation error.", 0) == 0;
    EXPECT_EQ(errors, 1u);
    fs::remove(tags);
}

// Through a Control service the dialog edits the served installation's file.
TEST_F(SettingsDialogsTest, HeaderFooterEditsTheFileOfARemoteInstallation) {
    // Builds a second installation and serves it through a control daemon, so the dialog can be
    // driven against a remote installation.
    test::ScratchDir scratch;
    const std::string served = test::MakeDemoInstallation(scratch, "served");
    ASSERT_FALSE(served.empty());
    Installation server(served);
    ASSERT_TRUE(LocalStore(server).LoadSettingsRecord());
    const std::string servedTags = ToHostPath(server.Paths().ConfigFile("tags.dat"));
    ASSERT_TRUE(WriteFileReplacing(servedTags, "h.txt\r\nf.txt\r\nkept 3\r\nkept 4\r\n2\r\n"));
    test::ControldProcess daemon;
    // The login delay is set to 0 so a failed login does not slow the test down.
    ASSERT_TRUE(daemon.Start(served, {"--failed-login-delay", "0"}));
    Installation client(ProgramDir());
    ASSERT_TRUE(LocalStore(client).LoadSettingsRecord());
    remote::RemoteSession session(client);
    ASSERT_EQ(
        session.Connect("127.0.0.1", daemon.Port(), test::kDemoAdmin, test::kDemoAdminPassword),
        remote::RemoteSession::Outcome::Connected);
    // The services route file access through the remote session's files, so tags.dat is read and
    // written on the served installation.
    test::FixtureServices services(client, session.Files(), notifier);
    // A separate set of buttons, with no window behind it, is driven directly here.
    SettingsDialogButtons buttons(services, nullptr, nullptr);
    buttons.SetDialogRunner([&](QDialog& d) {
        EXPECT_EQ(Find<QLineEdit>(d, "HeaderEdit")->text(), QStringLiteral("h.txt"));
        EXPECT_TRUE(Find<QCheckBox>(d, "L2R")->isChecked());
        Find<QLineEdit>(d, "FooterEdit")->setText(QStringLiteral("c:\\footer.txt"));
        Find<QCheckBox>(d, "R2R")->setChecked(true);
        return int(QDialog::Accepted);
    });
    // Calls the button handler directly rather than clicking a button on a page.
    buttons.HeaderFooterButtonClick();
    EXPECT_TRUE(notifier.Notices().empty());
    // One reload follows the accepted dialog, and the served file ends up with the new footer and
    // number 10, which is L2R plus R2R. The client's own tags.dat is not created.
    EXPECT_EQ(services.reloads, 1);
    EXPECT_EQ(test::ReadAll(servedTags), "h.txt\r\nc:\\footer.txt\r\nkept 3\r\nkept 4\r\n10\r\n");
    EXPECT_FALSE(fs::exists(ConfigFile("tags.dat")));
    session.Link().CloseLink();
}

TEST_F(SettingsDialogsTest, LogDatabaseDialogTestsCreatesAndDropsThroughTheLibrary) {
    // The library is a process-wide instance. The test saves its own connection first and checks
    // afterwards that the dialog left it in place.
    AccountDatabaseLibrary& library = AccountDatabaseLibrary::Instance();
    library.SetLibraryPath(KESTROVA_ACCOUNTDB_LIBRARY_FILE);
    ASSERT_TRUE(library.Load()) << library.LoadFailure();
    const std::string own =
        "DRIVER=SQLite3;Database=" + Scratch(QStringLiteral("accounts.db")).toStdString();
    library.Fn().DBSetConnection(DBText(own).In());
    const std::string logDb = Scratch(QStringLiteral("log.db")).toStdString();
    const std::string connection = "DRIVER=SQLite3;Database=" + logDb;

    // With the field empty, the edit shows the placeholder text checked below.
    Settings().SetText(O::LogDatabaseConnectionString, 125, "");
    TODBCForm& form = dialogs_->ODBCForm();
    Script({[&](QDialog& d) {
        auto* edit = Find<QLineEdit>(d, "ConnectionEdit");
        EXPECT_EQ(edit->text(), QStringLiteral("DSN;username;password"));
        edit->setText(QString::fromStdString(connection));
        // The handlers are called directly on the form while its dialog step is still running.
        form.TestButtonClick();
        EXPECT_EQ(notifier.Count("ODBC connection test successful."), 1u);
        // Each table action asks "Are you sure?" first, and the queued answer replies to that
        // question.
        notifier.QueueAnswer(Answer::Yes);
        form.TablesButtonClick(1);
        EXPECT_EQ(notifier.Count("Table creation successful."), 1u);
        // Twice: the library says why not.
        notifier.QueueAnswer(Answer::Yes);
        // Creating the tables a second time fails, and the library's reason is reported as an
        // error.
        form.TablesButtonClick(1);
        EXPECT_EQ(notifier.Notices().back().kind, NoticeKind::Error);
        // No: nothing dropped.
        notifier.QueueAnswer(Answer::No);
        form.TablesButtonClick(2);
        EXPECT_EQ(notifier.Count("Table removal successful."), 0u);
        notifier.QueueAnswer(Answer::Yes);
        form.TablesButtonClick(2);
        EXPECT_EQ(notifier.Count("Table removal successful."), 1u);
        // Four questions in total: two creates and two drops, one of them answered No.
        EXPECT_EQ(notifier.Count("Are you sure?"), 4u);
        // A connection that fails is reported with the library's reason.
        edit->setText(QStringLiteral("DRIVER=SQLite3;Database=/nonexistent/dir/x.db"));
        notifier.Clear();
        // When the connection itself fails, the error is reported before any question is asked.
        form.TablesButtonClick(1);
        EXPECT_EQ(notifier.Count("Are you sure?"), 0u);
        EXPECT_FALSE(notifier.Notices().empty());
        if (notifier.Notices().empty())
            return int(QDialog::Rejected);
        EXPECT_EQ(notifier.Notices().back().kind, NoticeKind::Error);
        edit->setText(QString::fromStdString(connection));
        Screenshot(d, QStringLiteral("TODBCForm"));
        return int(QDialog::Accepted);
    }});
    Click("LogODBCButton");
    // On OK the edit text is stored cut to the 125 characters of its field. substr keeps the
    // expectation right for long scratch paths.
    EXPECT_EQ(Settings().Text(O::LogDatabaseConnectionString, 125), connection.substr(0, 125));
    // The library has its own connection back.
    DBText current;
    library.Fn().DBGetConnection(current.Buffer());
    EXPECT_EQ(current.Text(), own);

    // Without the library: "ODBC library error.".
    library.Unload();
    library.SetLibraryPath(Scratch(QStringLiteral("missing.so")).toStdString());
    notifier.Clear();
    Script({[&](QDialog&) {
        form.TestButtonClick();
        EXPECT_EQ(notifier.Count("ODBC library error."), 1u);
        return int(QDialog::Rejected);
    }});
    Click("LogODBCButton");
    // Clears the library path again so later tests do not try to load the missing file.
    library.SetLibraryPath({});
}

// Drives the certificate creator from its menu action, then checks the result with the openssl
// command-line tool: a file readable only by its owner, a 2048-bit RSA key with SHA-256, and a
// self-signed certificate that verifies against itself.
TEST_F(SettingsDialogsTest, TheCertificateCreatorMakesAFileOpensslVerifies) {
    TDigitalCertForm& form = dialogs_->DigitalCertForm();
    const QString target = Scratch(QStringLiteral("cert.pem"));
    QAction* item = window_->Actions().Get(Command::CreateDigitalCertificates);
    ASSERT_TRUE(item->isEnabled());
    EXPECT_FALSE(item->statusTip().contains(QStringLiteral("not available")));
    Script({[&](QDialog& d) {
        EXPECT_EQ(&d, &form);
        EXPECT_EQ(Find<QLineEdit>(d, "Days")->text(), QStringLiteral("365"));
        const std::pair<const char*, const char*> entries[] = {{"Country", "NL"},
                                                               {"State", "Utrecht"},
                                                               {"Locality", "Utrecht"},
                                                               {"Org", "Example"},
                                                               {"OrgUnit", "Mail"},
                                                               {"CN", "mail.example.test"},
                                                               {"Email", "admin@example.test"}};
        for (const auto& [name, value] : entries)
            Find<QLineEdit>(d, name)->setText(QString::fromLatin1(value));
        // A validity of 0 days is refused before anything is asked.
        Find<QLineEdit>(d, "Days")->setText(QStringLiteral("0"));
        // This asker fails the test if it is called, proving that the 0-day check happens before
        // any file is asked for.
        form.SetSaveAsker([](QWidget*) {
            ADD_FAILURE() << "asked for a file";
            return QString();
        });
        form.CreateButtonClick();
        EXPECT_EQ(notifier.Notices().back().kind, NoticeKind::Warning);
        Find<QLineEdit>(d, "Days")->setText(QStringLiteral("365"));
        // No file chosen: nothing happens.
        form.SetSaveAsker([](QWidget*) { return QString(); });
        const std::size_t before = notifier.Notices().size();
        form.CreateButtonClick();
        EXPECT_EQ(notifier.Notices().size(), before);
        Screenshot(d, QStringLiteral("TDigitalCertForm"));
        form.SetSaveAsker([&](QWidget*) { return target; });
        form.CreateButtonClick();
        EXPECT_EQ(notifier.Count("Certificate created successfully."), 1u);
        // The step returns whatever result the dialog itself holds, since the create actions do
        // not close it.
        return d.result();
    }});
    item->trigger();
    EXPECT_TRUE(steps_.empty());
    struct stat st {};
    ASSERT_EQ(stat(target.toLocal8Bit().constData(), &st), 0);
    // The written file must be readable and writable by its owner only.
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    const std::string file = target.toStdString();
    // The second command runs only if the first succeeds. It verifies the certificate with itself
    // as the CA, which passes only for a self-signed certificate, and 2>&1 sends the errors into
    // the text read below.
    FILE* pipe = popen(("openssl x509 -noout -text -in " + file +
                        " 2>&1 && openssl verify -CAfile " + file + " " + file + " 2>&1")
                           .c_str(),
                       "r");
    ASSERT_NE(pipe, nullptr);
    std::string out;
    char buffer[4096];
    std::size_t n = 0;
    while ((n = fread(buffer, 1, sizeof buffer, pipe)) > 0)
        out.append(buffer, n);
    // An exit status of 0 requires both commands to have succeeded. The collected output is
    // printed when they do not.
    EXPECT_EQ(pclose(pipe), 0) << out;
    EXPECT_NE(out.find("Public-Key: (2048 bit)"), std::string::npos) << out;
    EXPECT_NE(out.find("sha256WithRSAEncryption"), std::string::npos) << out;
    EXPECT_NE(out.find("CN = mail.example.test"), std::string::npos) << out;
    EXPECT_NE(out.find(": OK"), std::string::npos) << out;
}

} // namespace
} // namespace kestrova
