// The six settings sections on the offscreen platform: every binding of the
// table round-trips between its control and the bytes of its field, the
// conversions, the enabling rules of representative groups, Restore Defaults
// of every section and the change marking.

#include "console/settings/SettingsPages.h"

#include "ConsoleFixture.h"
#include "console/widgets/FieldFault.h"
#include "console/widgets/CollapsiblePanel.h"
#include "console/services/ConsoleActions.h"
#include "console/widgets/SectionPanel.h"
#include "consolecore/SettingsPageBindings.h"
#include "store/install/Installation.h"

#include <QAbstractButton>
#include <QCheckBox>
#include <QComboBox>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QTest>
#include <QUrl>
#include <QValidator>
#include <set>

namespace kestrova {
namespace {

namespace F = SettingsOffset;

// The first offset at which two records differ, or nothing.
std::optional<std::size_t> FirstDifference(const TServerSettings& a, const TServerSettings& b) {
    // Compares byte by byte over ServerSettingsSize and returns the first differing offset.
    // Records that differ only at offsets 40 and 90 give 40.
    for (std::size_t i = 0; i < ServerSettingsSize; ++i) {
        if (a.Data()[i] != b.Data()[i])
            return i;
    }
    return std::nullopt;
}

// Starts a window before each test, so the pages are bound to the current installation's settings
// record.
class SettingsPagesTest : public test::ConsoleFixture {
protected:
    void SetUp() override {
        test::ConsoleFixture::SetUp();
        // The ASSERT in SetUp stops the test before its body when the window could not start.
        window_ = Start();
        ASSERT_TRUE(window_);
    }

    TConfigForm& Window() { return *window_; }
    SettingsPages& Pages() { return window_->Pages(); }
    // The installation's live record. Stored copies it and never writes into it.
    TServerSettings& Record() { return window_->CurrentInstallation().Settings(); }

    // Records a failure naming the control when it is missing or of another type, and returns the
    // result as cast.
    template <typename T = QWidget> T* Get(std::string_view name) {
        auto* w = qobject_cast<T*>(Pages().Control(name));
        EXPECT_NE(w, nullptr) << name;
        return w;
    }
    QLineEdit* Edit(std::string_view name) { return Get<QLineEdit>(name); }
    QAbstractButton* Box(std::string_view name) { return Get<QAbstractButton>(name); }
    QComboBox* Combo(std::string_view name) { return Get<QComboBox>(name); }
    bool Enabled(std::string_view name) { return Get(name)->isEnabled(); }

    // The record the controls hold now, written over `base`.
    TServerSettings Stored(const TServerSettings& base) {
        // ToSettings writes the controls into a copy of base, so bytes no control writes keep
        // base's values.
        TServerSettings record = base;
        Pages().ToSettings(record);
        return record;
    }
    // A record that survives a trip through the controls unchanged.
    TServerSettings FixedPoint() {
        // One trip from controls to record and back applies every lossy conversion. A message size
        // of 1536 bytes shows 1 and stores back as 1024, so a second trip changes nothing.
        TServerSettings record = Record();
        Pages().ToControls(record);
        Pages().ToSettings(record);
        Pages().ToControls(record);
        return record;
    }
    // Clicking OK stores the controls to disk.
    void Apply() { Window().OKButtonClick(); }

private:
    // Owned by the fixture and destroyed with it.
    std::unique_ptr<TConfigForm> window_;
};

// Checks the binding table against the built pages: unique controls, writable fields, sections 2
// to 7, the named group, the widget type and caption of each kind, and that every default names a
// bound control.
TEST_F(SettingsPagesTest, EveryBindingHasItsControlInItsSectionAndGroup) {
    std::set<std::string_view> controls;
    for (const SettingsPageBinding& b : SettingsPageBindings()) {
        SCOPED_TRACE(std::string(b.control));
        // insert reports false for a name already in the set, which marks a control bound twice.
        EXPECT_TRUE(controls.insert(b.control).second) << "bound twice";
        ASSERT_NE(FindSettingsField(b.field), nullptr);
        const SettingsField& field = BoundField(b);
        EXPECT_FALSE(field.readOnly);
        ASSERT_GE(b.section, 2);
        ASSERT_LE(b.section, 7);
        QWidget* w = Pages().Control(b.control);
        ASSERT_NE(w, nullptr);
        EXPECT_TRUE(Window().Section(b.section)->isAncestorOf(w));
        // The control sits in the group the table names.
        CollapsiblePanel* group = nullptr;
        // Walks up the parents to the nearest CollapsiblePanel. Its caption must be the group the
        // table names.
        for (QWidget* p = w->parentWidget(); p && !group; p = p->parentWidget())
            group = qobject_cast<CollapsiblePanel*>(p);
        ASSERT_NE(group, nullptr);
        EXPECT_EQ(group->Caption().toStdString(), b.group);
        // A Text binding must also have a Text field. It then falls through to the line-edit check
        // it shares with the numeric kinds.
        switch (b.kind) {
        case BindingKind::Text:
            EXPECT_EQ(field.type, FieldType::Text);
            [[fallthrough]];
        case BindingKind::Number:
        case BindingKind::KiloBytes:
        case BindingKind::Interval:
            EXPECT_NE(qobject_cast<QLineEdit*>(w), nullptr);
            break;
        case BindingKind::Check:
            EXPECT_NE(qobject_cast<QCheckBox*>(w), nullptr);
            EXPECT_EQ(qobject_cast<QCheckBox*>(w)->text().toStdString(), b.caption);
            break;
        case BindingKind::Radio:
        case BindingKind::Connection:
            EXPECT_NE(qobject_cast<QRadioButton*>(w), nullptr);
            EXPECT_EQ(qobject_cast<QRadioButton*>(w)->text().toStdString(), b.caption);
            break;
        case BindingKind::LogCombo:
            ASSERT_NE(qobject_cast<QComboBox*>(w), nullptr);
            // A log combo offers four logging levels.
            EXPECT_EQ(qobject_cast<QComboBox*>(w)->count(), 4);
            break;
        }
        // Every kind except Text stores a number.
        if (b.kind != BindingKind::Text) {
            EXPECT_TRUE(field.IsNumber());
        }
    }
    // Defaults name bound controls; the instant messaging ports the System
    // section shows are restored with the Instant Messaging section.
    for (const SettingsPageDefault& d : SettingsPageDefaults()) {
        // Each default's control must be bound and belong to the same section. The exception is
        // the Ports group, whose System-section controls are restored with the Instant Messaging
        // section.
        const SettingsPageBinding* b = FindSettingsPageBinding(d.control);
        ASSERT_NE(b, nullptr) << d.control;
        if (b->group != "Ports") {
            EXPECT_EQ(b->section, d.section) << d.control;
        }
    }
}

// For each binding: a value put into the control changes exactly the bytes of
// its field, and a value put into the field shows in the control.
TEST_F(SettingsPagesTest, EveryBindingRoundTripsBetweenControlAndFieldBytes) {
    // A fixed point as the base means the only byte changes seen are those of the binding under
    // test.
    const TServerSettings base = FixedPoint();
    for (const SettingsPageBinding& b : SettingsPageBindings()) {
        SCOPED_TRACE(std::string(b.control));
        const SettingsField& field = BoundField(b);
        // The controls are reset to base for each binding, so no earlier iteration's edit leaks
        // into this one.
        Pages().ToControls(base);
        TServerSettings expected = base;
        QWidget* w = Pages().Control(b.control);
        ASSERT_NE(w, nullptr);
        switch (b.kind) {
        case BindingKind::Text: {
            const std::string text = "t-" + std::string(b.control);
            qobject_cast<QLineEdit*>(w)->setText(QString::fromStdString(text));
            expected.SetTextOf(field, text);
            break;
        }
        case BindingKind::Number: {
            // Each value fits the field's width yet exceeds what a narrower field holds: 201 for
            // one byte, 40001 for two, and 1234567 otherwise.
            const int64_t value = field.Width() == 1 ? 201 : field.Width() == 2 ? 40001 : 1234567;
            qobject_cast<QLineEdit*>(w)->setText(QString::number(value));
            expected.SetNumber(field, value);
            break;
        }
        case BindingKind::KiloBytes:
            // Kilobyte controls store 1024 per unit, so 3 is stored as 3072.
            qobject_cast<QLineEdit*>(w)->setText(QStringLiteral("3"));
            expected.SetNumber(field, 3072);
            break;
        case BindingKind::Interval:
            qobject_cast<QLineEdit*>(w)->setText(QStringLiteral("7"));
            // The unit follows base's own value. When base shows hours, 7 means 25200 seconds;
            // otherwise it means 420.
            expected.SetNumber(field,
                               IntervalOfSeconds(base.Number(field)).hours ? 7 * 3600 : 7 * 60);
            break;
        case BindingKind::Check: {
            auto* box = qobject_cast<QAbstractButton*>(w);
            // Toggled from whatever base showed. The stored byte is 1 when the checked state
            // differs from inverted: checked and not inverted stores 1, checked and inverted
            // stores 0.
            box->setChecked(!box->isChecked());
            expected.SetNumber(field, box->isChecked() != field.inverted ? 1 : 0);
            break;
        }
        case BindingKind::LogCombo: {
            auto* combo = qobject_cast<QComboBox*>(w);
            // Alternates between items 1 and 2. Item 1 stores 2 and item 2 stores 1, so the stored
            // byte always changes.
            const int item = combo->currentIndex() == 1 ? 2 : 1;
            combo->setCurrentIndex(item);
            expected.SetNumber(field, item == 1 ? 2 : 1);
            break;
        }
        case BindingKind::Radio:
            // A radio stores its binding's value into the shared field.
            qobject_cast<QAbstractButton*>(w)->setChecked(true);
            expected.SetNumber(field, b.value);
            break;
        case BindingKind::Connection:
            qobject_cast<QAbstractButton*>(w)->setChecked(true);
            // Connection radios write two booleans: value 2 sets DialUpConnection, value 1 sets
            // DialOnDemandRouter, and any other value clears both.
            expected.SetBool(F::DialUpConnection, b.value == 2);
            expected.SetBool(F::DialOnDemandRouter, b.value == 1);
            break;
        }
        const TServerSettings stored = Stored(base);
        const auto diff = FirstDifference(stored, expected);
        EXPECT_FALSE(diff) << "first differing offset " << *diff << " (field at " << field.offset
                           << ")";
        // Back: the changed record shows the same in a control reset to the base.
        Pages().ToControls(base);
        Pages().ToControls(stored);
        const auto again = FirstDifference(Stored(base), stored);
        EXPECT_FALSE(again) << "first differing offset " << *again;
    }
}

TEST_F(SettingsPagesTest, ConversionsShownAndStored) {
    TServerSettings record = FixedPoint();
    // Sizes are shown in whole kilobytes, truncated: 1536 shows 1 and stores 1024, and 5000 shows
    // 4 and stores 4096.
    record.SetI32(F::MaximumMessageSize, 1536);
    record.SetI32(F::LogCacheSize, 5000);
    // 3600 seconds shows 1 with the Hours unit.
    record.SetI32(F::WatchdogInterval, 3600);
    record.SetU8(F::SMTPBox, 1);
    record.SetU8(F::POP3Box, 2);
    // Storage type 0 checks the Professional radio, as the assertion below shows.
    record.SetU8(F::AccountStorageType, 0);
    record.SetBool(F::DialOnDemandRouter, true);
    record.SetBool(F::DomainAdminMailboxView, true);
    Pages().ToControls(record);
    EXPECT_EQ(Edit("MaxMailSizeEdit")->text(), QStringLiteral("1"));
    EXPECT_EQ(Edit("LogCacheEdit")->text(), QStringLiteral("4"));
    EXPECT_EQ(Edit("IntervalEdit")->text(), QStringLiteral("1"));
    EXPECT_EQ(Combo("WatchDogInterval")->currentText(), QStringLiteral("Hours"));
    EXPECT_EQ(Combo("SMTPBox")->currentText(), QStringLiteral("Debug Logging"));
    EXPECT_EQ(Combo("POP3Box")->currentText(), QStringLiteral("Summary Logging"));
    EXPECT_TRUE(Box("Professional")->isChecked());
    EXPECT_TRUE(Box("DialOnDemand")->isChecked());
    EXPECT_FALSE(Box("DomainAdminMailboxView")->isChecked()); // stored inverted

    TServerSettings stored = Stored(record);
    EXPECT_EQ(stored.I32(F::MaximumMessageSize), 1024);
    EXPECT_EQ(stored.I32(F::LogCacheSize), 4096);
    EXPECT_EQ(stored.I32(F::WatchdogInterval), 3600);
    EXPECT_EQ(stored.U8(F::SMTPBox), 1);
    EXPECT_EQ(stored.U8(F::AccountStorageType), 0);
    // The DialOnDemandRouter flag picks the DialOnDemand radio, and storing sets only that flag.
    EXPECT_EQ(stored.U8(F::DialOnDemandRouter), 1);
    EXPECT_EQ(stored.U8(F::DialUpConnection), 0);

    struct IntervalCase {
        int32_t seconds;
        const char* shown;
        const char* unit;
        int32_t storedBack;
    };
    // At 3600 seconds or more the unit is hours, truncated. 5400 shows 1 hour and stores 3600,
    // 3540 stays 59 minutes, and 59 seconds shows 0 minutes and stores 0.
    for (const IntervalCase& c :
         {IntervalCase{3540, "59", "Minutes", 3540}, IntervalCase{5400, "1", "Hours", 3600},
          IntervalCase{59, "0", "Minutes", 0}, IntervalCase{86400, "24", "Hours", 86400}}) {
        record.SetI32(F::WatchdogInterval, c.seconds);
        Pages().ToControls(record);
        EXPECT_EQ(Edit("IntervalEdit")->text(), QString::fromLatin1(c.shown)) << c.seconds;
        EXPECT_EQ(Combo("WatchDogInterval")->currentText(), QString::fromLatin1(c.unit));
        EXPECT_EQ(Stored(record).I32(F::WatchdogInterval), c.storedBack) << c.seconds;
    }

    // Choosing "Summary Logging" stores 2; the edits' own rules.
    Combo("SMTPBox")->setCurrentIndex(1);
    // setText bypasses the key-by-key refusal. 70000 minus 65536 leaves 4464 in the two-byte
    // field.
    Edit("SMTPPortEdit")->setText(QStringLiteral("70000"));
    // An emptied number field stores 0.
    Edit("DeleteEdit")->setText(QString());
    // 200 characters are cut to the 127 the host name field holds.
    Edit("HostNameEdit")->setText(QString(200, QLatin1Char('h')));
    // 2 with index 0, minutes, stores 120 seconds.
    Edit("IntervalEdit")->setText(QStringLiteral("2"));
    Combo("WatchDogInterval")->setCurrentIndex(0);
    stored = Stored(record);
    EXPECT_EQ(stored.U8(F::SMTPBox), 2);
    EXPECT_EQ(stored.U16(F::SMTPPortEdit), 4464); // the low 16 bits
    EXPECT_EQ(stored.I32(F::DeleteEdit), 0);
    EXPECT_EQ(stored.HostName(), std::string(127, 'h'));
    EXPECT_EQ(stored.I32(F::WatchdogInterval), 120);

    // Digit keys only.
    Edit("POP3PortEdit")->clear();
    // Keys are typed one by one. The letter and the minus are refused, so "1a-2" leaves "12".
    QTest::keyClicks(Edit("POP3PortEdit"), QStringLiteral("1a-2"));
    EXPECT_EQ(Edit("POP3PortEdit")->text(), QStringLiteral("12"));
    // Text edits take what the record's Latin-1 text can hold.
    const QValidator* latin1 = Edit("NoAutoRespondEdit")->validator();
    ASSERT_NE(latin1, nullptr);
    QString typed = QString::fromUtf8("a\u20acb");
    int position = 0;
    EXPECT_EQ(latin1->validate(typed, position), QValidator::Invalid);
    typed = QString::fromUtf8("a\u00e9b");
    EXPECT_EQ(latin1->validate(typed, position), QValidator::Acceptable);
    Edit("NoAutoRespondEdit")->setText(typed);
    // The literal is split after \xe9 so that b is not read as another hex digit of the escape.
    EXPECT_EQ(Stored(record).Text(F::NoAutoRespondEdit, 255), std::string("a\xe9") + "b");

    // A storage type no radio button shows keeps its value.
    record.SetU8(F::AccountStorageType, 7);
    Pages().ToControls(record);
    EXPECT_FALSE(Box("Standard")->isChecked());
    EXPECT_FALSE(Box("Professional")->isChecked());
    EXPECT_FALSE(Box("ODBC")->isChecked());
    EXPECT_EQ(Stored(record).U8(F::AccountStorageType), 7);
}

TEST_F(SettingsPagesTest, PortFieldsTakeZeroTo65535Only) {
    // Typed key by key, as an administrator does: the key that would make the
    // number too large for a port is refused, so the field never shows a
    // number the record would store as something else.
    const struct {
        const char* typed;
        const char* shown;
    } cases[] = {
        {"70000", "7000"}, {"65535", "65535"}, {"655360", "65530"}, {"0", "0"}, {"6a5", "65"}};
    int ports = 0;
    // The click assumes the box starts off. Turning it on opens the LDAP port edits for typing.
    Box("LDAPCheckBox")->click(); // the LDAP ports are open while it is on
    for (const SettingsPageBinding& b : SettingsPageBindings()) {
        if (b.group != "Ports")
            continue;
        SCOPED_TRACE(std::string(b.control));
        ++ports;
        QLineEdit* edit = Edit(b.control);
        ASSERT_NE(edit, nullptr);
        // keyClicks only reaches an enabled edit.
        ASSERT_TRUE(edit->isEnabled());
        for (const auto& c : cases) {
            edit->clear();
            QTest::keyClicks(edit, QString::fromLatin1(c.typed));
            EXPECT_EQ(edit->text().toStdString(), c.shown) << c.typed;
        }
        // What the field shows is what is stored.
        for (const int port : {7000, 65535}) {
            edit->clear();
            QTest::keyClicks(edit,
                             port == 7000 ? QStringLiteral("70000") : QStringLiteral("65535"));
            EXPECT_EQ(Stored(Record()).Number(BoundField(b)), port);
        }
    }
    // Guards against the Ports group vanishing from the table, which would let the loop pass
    // without checking anything.
    EXPECT_GT(ports, 0);
}

TEST_F(SettingsPagesTest, PlaceholderAndHostNameChangeFlag) {
    // Writes a settings file before the window starts: a blank connection string, a cleared flag
    // and a host name to change later.
    WriteSettings([](TServerSettings& s) {
        s.SetTextOf(*FindSettingsField("ConnectionEdit"), "  ");
        s.SetBool(F::HostNameChanged, false);
        s.SetHostName("mail.example.com");
    });
    auto window = Start();
    auto* connection = window->findChild<QLineEdit*>(QStringLiteral("ConnectionEdit"));
    // The blank connection string is shown as the placeholder text in the edit.
    EXPECT_EQ(connection->text(), QStringLiteral("DSN;username;password"));
    // Shown only: the record keeps its bytes until the text is changed.
    EXPECT_EQ(window->CurrentInstallation().Settings().Text(F::LogDatabaseConnectionString, 125),
              "");
    EXPECT_EQ(window->CurrentInstallation().Settings().Text(F::ConnectionEdit, 255), "");
    // An Apply without a host name change leaves the flag alone.
    window->findChild<QCheckBox*>(QStringLiteral("DenyVRFY"))->setChecked(true);
    // An Apply with only an unrelated change leaves HostNameChanged at 0 on disk.
    window->OKButtonClick();
    EXPECT_EQ(SettingsOnDisk().U8(F::HostNameChanged), 0);
    window->findChild<QLineEdit*>(QStringLiteral("HostNameEdit"))
        ->setText(QStringLiteral("smtp.example.com"));
    // A changed host name sets the flag. The connection fields stay empty on disk even though the
    // edit showed the placeholder.
    window->OKButtonClick();
    const TServerSettings disk = SettingsOnDisk();
    EXPECT_EQ(disk.U8(F::HostNameChanged), 1);
    EXPECT_EQ(disk.HostName(), "smtp.example.com");
    EXPECT_EQ(disk.Text(F::ConnectionEdit, 255), "");
    EXPECT_EQ(disk.Text(F::LogDatabaseConnectionString, 125), "");
    EXPECT_TRUE(disk.Bool(F::DenyVRFY));
    // Text typed over the placeholder is stored as it stands.
    connection->setText(QStringLiteral("accounts;ann;secret"));
    window->OKButtonClick();
    EXPECT_EQ(SettingsOnDisk().Text(F::ConnectionEdit, 255), "accounts;ann;secret");
}

// Each group toggles its controlling box both ways and checks the dependent controls' enabled
// state.
TEST_F(SettingsPagesTest, EnablingRulesOfRepresentativeGroups) {
    // Disabling ESMTP disables "Deny SMTP AUTH"; its value is still stored.
    Box("DisableSMTPAuth")->setChecked(true);
    Box("DenyESMTP")->setChecked(true);
    EXPECT_FALSE(Enabled("DisableSMTPAuth"));
    EXPECT_EQ(Stored(Record()).U8(F::DisableSMTPAuth), 0);
    Box("DenyESMTP")->setChecked(false);
    EXPECT_TRUE(Enabled("DisableSMTPAuth"));

    // Storage type.
    Box("Standard")->setChecked(true);
    EXPECT_FALSE(Enabled("MemoryModeCache"));
    EXPECT_FALSE(Enabled("ConnectionEdit"));
    Box("Professional")->setChecked(true);
    EXPECT_TRUE(Enabled("MemoryModeCache"));
    EXPECT_FALSE(Enabled("MultiThreadODBC"));
    Box("ODBC")->setChecked(true);
    EXPECT_TRUE(Enabled("ConnectionEdit"));
    EXPECT_TRUE(Enabled("ODBCPasswordEncryption"));
    EXPECT_TRUE(Enabled("MultiThreadODBC"));
    EXPECT_FALSE(Enabled("MemoryModeCache"));

    // Logging into the database leaves no log files to age or cache.
    Box("LogODBC")->setChecked(true);
    // With logging into the database, the log ageing and cache controls and the flush button are
    // off.
    for (const char* name : {"DeleteEdit", "DeleteLogsSpin", "LogCacheEdit", "FlushButton"})
        EXPECT_FALSE(Enabled(name)) << name;
    Box("LogODBC")->setChecked(false);
    for (const char* name : {"DeleteEdit", "DeleteLogsSpin", "LogCacheEdit", "FlushButton"})
        EXPECT_TRUE(Enabled(name)) << name;

    // Debug output needs some logging.
    for (const char* name : {"SMTPBox", "POP3Box", "IMBox", "ControlBox"})
        Combo(name)->setCurrentIndex(0);
    EXPECT_FALSE(Enabled("OutPutDebug"));
    Combo("IMBox")->setCurrentIndex(2);
    EXPECT_TRUE(Enabled("OutPutDebug"));

    // Relaying.
    Box("UseDoNotRelayTo")->setChecked(false);
    EXPECT_FALSE(Enabled("AllowRelayEdit"));
    EXPECT_FALSE(Enabled("DomainIPShielding"));
    Box("UseDoNotRelayTo")->setChecked(true);
    EXPECT_TRUE(Enabled("AllowRelayEdit"));
    EXPECT_TRUE(Enabled("DomainIPShielding"));
    Box("POP3SMTPRelay")->setChecked(false);
    EXPECT_FALSE(Enabled("POP3SMTPEdit"));
    EXPECT_FALSE(Enabled("POP3SMTPUpDown"));
    Box("RBL")->setChecked(false);
    EXPECT_FALSE(Enabled("CloseRBLConn"));
    Box("RBL")->setChecked(true);
    EXPECT_TRUE(Enabled("CloseRBLConn"));
    Box("MaxMailSize")->setChecked(false);
    EXPECT_FALSE(Enabled("MaxMailSizeEdit"));
    Box("MaxMailSize")->setChecked(true);
    EXPECT_TRUE(Enabled("MaxMailSizeEdit"));

    // Tarpitting.
    const char* tarpit[] = {"CrossTarpit", "CloseSessionTarpit", "TarCountEdit", "TarPeriodEdit",
                            "BlockIP",     "BlockIPEdit"};
    // Every tarpit control follows TarpittingActive.
    Box("TarpittingActive")->setChecked(false);
    for (const char* name : tarpit)
        EXPECT_FALSE(Enabled(name)) << name;
    Box("TarpittingActive")->setChecked(true);
    for (const char* name : tarpit)
        EXPECT_TRUE(Enabled(name)) << name;

    // Instant messaging follows its (inverted) active box.
    const char* messaging[] = {
        "IMPrimaryDomain",  "IMUntrusted", "IMAccountRegister", "IMEnabledServerTimeVersion",
        "IMServerTransfer", "IMPort",      "IMServerPort",      "IMSSLPort"};
    // IMActive is stored inverted: the unchecked box stores 1 and disables every messaging
    // control.
    Box("IMActive")->setChecked(false);
    for (const char* name : messaging)
        EXPECT_FALSE(Enabled(name)) << name;
    EXPECT_EQ(Stored(Record()).U8(F::IMActive), 1);
    Box("IMActive")->setChecked(true);
    for (const char* name : messaging)
        EXPECT_TRUE(Enabled(name)) << name;
    Box("MessageArchiving")->setChecked(false);
    EXPECT_FALSE(Enabled("ArchiveDeleteEdit"));

    // Directory service: the shared address book only with the service on.
    Box("LDAPCheckBox")->setChecked(false);
    // The LDAP box itself stays enabled, so the service can always be switched back on.
    EXPECT_TRUE(Enabled("LDAPCheckBox"));
    EXPECT_FALSE(Enabled("LDAPSharedAddresbook"));
    EXPECT_FALSE(Enabled("LDAPPortEdit"));
    Box("LDAPCheckBox")->setChecked(true);
    EXPECT_TRUE(Enabled("LDAPSharedAddresbook"));
    EXPECT_TRUE(Enabled("LDAPSSLEdit"));

    // Tool bar commands follow their boxes as far as this version carries them.
    ConsoleActions& actions = Window().Actions();
    Box("ContentFilterActive")->setChecked(false);
    EXPECT_FALSE(actions.Get(Command::ContentFilter)->isEnabled());
    Box("SpamEngineActive")->setChecked(false);
    EXPECT_FALSE(actions.Get(Command::SpamEngine)->isEnabled());
}

TEST_F(SettingsPagesTest, DatabaseButtonsStayOffInRemoteMode) {
    // A store whose load and store succeed without doing anything. That is enough to begin a
    // remote session.
    class RemoteSettings final : public SettingsRecordStore {
    public:
        Status LoadSettingsRecord() override { return Status::Ok(); }
        Status StoreSettingsRecord() override { return Status::Ok(); }
    } remote;
    Window().Session().BeginRemoteSession(remote);
    // The connection edit still follows ODBC remotely, while the ini file button and every
    // database button stay off.
    Box("ODBC")->setChecked(true);
    EXPECT_TRUE(Enabled("ConnectionEdit"));
    for (const char* name :
         {"ODBCIni", "TestButton", "CreateTablesBut", "CreateIndexesBut", "ConvertToVeltoBut",
          "ConvertToODBCBut", "DropTablesBut", "DropIndexesBut"})
        EXPECT_FALSE(Enabled(name)) << name;
}

TEST_F(SettingsPagesTest, ButtonsOfLaterVersionsStayDisabledWithAHint) {
    int unavailable = 0;
    // Switch on everything a button could follow.
    for (const SettingsPageBinding& b : SettingsPageBindings()) {
        // Everything a button could follow is switched on first, so any disabled button below is
        // off only because it is unavailable.
        if (b.kind == BindingKind::Check)
            Box(b.control)->setChecked(true);
    }
    Box("RASConnect")->setChecked(true);
    // Searched from the parent of section 2, so buttons outside that one section are found too.
    for (QPushButton* button : Window().Section(2)->parentWidget()->findChildren<QPushButton*>()) {
        if (!Pages().Unavailable(button))
            continue;
        ++unavailable;
        // Each unavailable button is disabled, carries the hint and keeps a visible caption.
        EXPECT_FALSE(button->isEnabled()) << button->objectName().toStdString();
        EXPECT_TRUE(button->statusTip().contains(QStringLiteral("not available")));
        EXPECT_FALSE(button->text().isEmpty());
    }
    // Some buttons still wait for their windows; those built are no longer among them.
    EXPECT_GT(unavailable, 0);
    const char* const builtButtons[] = {"ServiceSettingsButton",
                                        "OtherOptionsButton",
                                        "DirectoriesButton",
                                        "FireWall",
                                        "AutoArchiveButton",
                                        "OtherScheduleButton",
                                        "LogODBCButton",
                                        "HeaderFooterButton",
                                        "TestDNSButton",
                                        "ServerDiagnosticsButton",
                                        "LDAPButton",
                                        "SynchronizeNow",
                                        "ProxySettings",
                                        "GetStatButton",
                                        "ServiceNodes",
                                        "TrustedHosts",
                                        "RelaydatEdit",
                                        "DomainIPShieldButton",
                                        "RBLButton",
                                        "RedirButton",
                                        "DDemandBut",
                                        "DiskSpaceButton",
                                        "ODBCIni",
                                        "RBLBypassBut",
                                        "rDNSButtonBypass",
                                        "MXButtonBypass",
                                        "CFBypassBut",
                                        "TarpitBypassB",
                                        "StaticBypass",
                                        "GlobalBypassBut",
                                        "SpamEngineBypass",
                                        "StaticFilterButton",
                                        "TunnelButton",
                                        "TestButton",
                                        "CreateTablesBut",
                                        "CreateIndexesBut",
                                        "DropTablesBut",
                                        "DropIndexesBut",
                                        "ConvertToVeltoBut",
                                        "ConvertToODBCBut"};
    // Each built button must exist and must not be in the unavailable set.
    for (const char* built : builtButtons) {
        auto* button =
            Window().Section(2)->parentWidget()->findChild<QPushButton*>(QLatin1String(built));
        ASSERT_NE(button, nullptr) << built;
        EXPECT_FALSE(Pages().Unavailable(button)) << built;
    }
    EXPECT_TRUE(Enabled("OpenLogDir"));
    EXPECT_TRUE(Enabled("OpenIMArchiveButton"));
    // The & marks the mnemonic letter in the caption.
    EXPECT_EQ(Get<QPushButton>("FireWall")->text(), QStringLiteral("F&irewall Settings..."));
}

TEST_F(SettingsPagesTest, RestoreDefaultsOfEverySection) {
    // A stub source with two servers. Restore joins them with ';', as the DNS assertion below
    // shows.
    Pages().SetDnsServerSource([] { return std::vector<std::string>{"10.0.0.1", "10.0.0.2"}; });
    // Every control a default names is first set to something else.
    for (const SettingsPageBinding& b : SettingsPageBindings()) {
        QWidget* w = Pages().Control(b.control);
        if (auto* edit = qobject_cast<QLineEdit*>(w))
            edit->setText(b.kind == BindingKind::Text ? QStringLiteral("x") : QStringLiteral("9"));
        else if (auto* combo = qobject_cast<QComboBox*>(w))
            combo->setCurrentIndex(1);
        else if (b.kind == BindingKind::Check)
            qobject_cast<QAbstractButton*>(w)->setChecked(!BoundField(b).inverted);
    }
    // These boxes are set explicitly against the defaults asserted below.
    Box("RelayCheck")->setChecked(true);
    Box("ODBC")->setChecked(true);
    Box("RASConnect")->setChecked(true);
    Box("DomainAdminMailboxView")->setChecked(false);
    Box("DisableMailFile")->setChecked(false);
    Box("SecureWebBox")->setChecked(false);
    Box("IMActive")->setChecked(false);
    Box("IMPrimaryDomain")->setChecked(false);
    Box("IMUntrusted")->setChecked(false);
    Box("UseTLSSSL")->setChecked(false);
    Box("UseSMTP")->setChecked(false);
    Box("UseDoNotRelayTo")->setChecked(false);
    Box("POP3SMTPRelay")->setChecked(false);
    // A snapshot of the fields the defaults leave alone, such as TunnelBox and HideIP, for the
    // comparisons below.
    const TServerSettings before = Stored(Record());
    // The disk bytes taken here prove that Restore writes nothing by itself.
    const std::string diskBefore = SettingsFileBytes();

    auto* restore = Window().findChild<QPushButton*>(QStringLiteral("RestoreDefaults"));
    // Restore acts on the section being shown, so each of the six is shown before its click.
    for (int section = 2; section <= 7; ++section) {
        Window().ShowSection(section);
        ASSERT_TRUE(restore->isEnabled()) << section;
        restore->click();
    }
    // Restoring marks the configuration changed, so Apply becomes enabled.
    EXPECT_TRUE(Window().ApplyEnabled());
    EXPECT_EQ(SettingsFileBytes(), diskBefore); // nothing stored until Apply

    const TServerSettings s = Stored(Record());
    // System.
    EXPECT_EQ(s.U8(F::UseDNSCheck), 1);
    EXPECT_EQ(s.Text(F::DNSEdit, 127), "10.0.0.1;10.0.0.2");
    const std::pair<uint32_t, int> ports[] = {
        {F::SMTPPortEdit, 25},  {F::SMTPMoreEdit, 366},      {F::SMTPSSLPortEdit, 465},
        {F::POP3PortEdit, 110}, {F::POP3SSLEdit, 995},       {F::IMAP4PortEdit, 143},
        {F::IMAPSSLEdit, 993},  {F::ControlPortEdit, 32000}, {F::ControlSSLPortEdit, 32001},
        {F::IMPort, 5222},      {F::IMServerPort, 5269},     {F::IMSSLPort, 5223}};
    for (const auto& [offset, port] : ports)
        EXPECT_EQ(s.U16(offset), port) << offset;
    // Fields the defaults do not name keep what the controls held.
    EXPECT_EQ(s.U16(F::LDAPPortEdit), 9);
    EXPECT_EQ(s.HostName(), "x");
    // Professional.
    EXPECT_EQ(s.U8(F::AccountStorageType), 1);
    EXPECT_EQ(s.U8(F::LogODBC), 0);
    EXPECT_EQ(s.U8(F::LDAPCheckBox), 0);
    EXPECT_EQ(s.U8(F::TunnelBox), before.U8(F::TunnelBox));
    // Options.
    EXPECT_EQ(s.I32(F::DeleteEdit), 7);
    EXPECT_EQ(s.I32(F::LogCacheSize), 0);
    EXPECT_EQ(s.U8(F::OutPutDebug), 0);
    EXPECT_EQ(s.U8(F::SMTPBox), 3);
    EXPECT_EQ(s.U8(F::POP3Box), 0);
    EXPECT_EQ(s.U8(F::IMBox), 0);
    EXPECT_EQ(s.U8(F::ControlBox), 0);
    for (const uint32_t off :
         {F::UserStatBox, F::HeaderActive, F::ActiveMonitor, F::ArchiveActive, F::BackupActiveBox})
        EXPECT_EQ(s.U8(off), 0) << off;
    // Security: the inverted boxes checked store 0.
    for (const uint32_t off :
         {F::ContentFilterActive, F::GlobalAntiSpamBox, F::TarpittingActive, F::FirewallActive,
          F::DenyESMTP, F::DenyEXPN, F::DenyVRFY, F::DenyTelnet, F::DenyWeb,
          F::DomainAdminMailboxView, F::DisableMailFile})
        EXPECT_EQ(s.U8(off), 0) << off;
    // DisableSMTPAuth and SecureWebBox restore to 1.
    EXPECT_EQ(s.U8(F::DisableSMTPAuth), 1);
    EXPECT_EQ(s.U8(F::SecureWebBox), 1);
    EXPECT_EQ(s.U8(F::HideIP), before.U8(F::HideIP));
    // Delivery.
    EXPECT_EQ(s.U8(F::UseDoNotRelayTo), 1);
    // The default relay list is stored as a single semicolon-separated text.
    EXPECT_EQ(s.Text(F::AllowRelayEdit, 255), "127.0.0.1;192.168.*.*;10.*.*.*;172.16-31.*.*");
    EXPECT_EQ(s.U8(F::POP3SMTPRelay), 1);
    EXPECT_EQ(s.U8(F::POP3SMTPEdit), 45);
    for (const uint32_t off : {F::RBL, F::RejectrDNS, F::RejectMX, F::FromLocalDomain,
                               F::DomainIPShielding, F::SearchAlias, F::UseETRN})
        EXPECT_EQ(s.U8(off), 0) << off;
    EXPECT_EQ(s.U8(F::UseTLSSSL), 1);
    EXPECT_EQ(s.U8(F::UseSMTP), 1);
    EXPECT_EQ(s.U8(F::DialUpConnection), 0);
    EXPECT_EQ(s.U8(F::DialOnDemandRouter), 0);
    EXPECT_EQ(s.U8(F::DeliverOnce), before.U8(F::DeliverOnce));
    // Instant messaging (active and redirect are stored inverted).
    EXPECT_EQ(s.U8(F::IMActive), 0);
    EXPECT_EQ(s.U8(F::IMPrimaryDomain), 0);
    EXPECT_EQ(s.U8(F::IMUntrusted), 1);
    EXPECT_EQ(s.U8(F::IMAccountRegister), 0);
    EXPECT_EQ(s.U8(F::IMEnabledServerTimeVersion), 0);
    EXPECT_EQ(s.U8(F::IMServerTransfer), before.U8(F::IMServerTransfer));

    // Without DNS servers of the system the edit keeps its text.
    Pages().SetDnsServerSource([] { return std::vector<std::string>{}; });
    Edit("DNSEdit")->setText(QStringLiteral("192.0.2.53"));
    Window().ShowSection(2);
    restore->click();
    EXPECT_EQ(Edit("DNSEdit")->text(), QStringLiteral("192.0.2.53"));
}

// An emptied port is refused at Apply with the field marked; nothing is
// written (it would be stored as 0). A disabled port field is not asked for.
TEST_F(SettingsPagesTest, AnEmptiedPortIsRefusedNotStoredAsZero) {
    const std::string before = SettingsFileBytes();
    Window().ShowSection(2);
    QLineEdit* pop3 = Edit("POP3PortEdit");
    pop3->clear();
    // Marks the configuration changed, so Apply validates and tries to store.
    Window().ConfigChange();
    notifier.Clear();
    // The refused Apply leaves the disk bytes unchanged, shows one notice, marks the field with
    // kFieldFaultProperty and keeps Apply enabled for a retry.
    Apply();
    EXPECT_EQ(SettingsFileBytes(), before);
    ASSERT_EQ(notifier.Notices().size(), 1u);
    EXPECT_EQ(notifier.Notices().front().text, "POP3 Port is empty: type a port from 1 to 65535.");
    EXPECT_TRUE(pop3->property(kFieldFaultProperty).toBool());
    EXPECT_TRUE(Window().ApplyEnabled());
    // Typed again, it is stored.
    pop3->setText(QStringLiteral("1110"));
    notifier.Clear();
    Apply();
    EXPECT_TRUE(notifier.Notices().empty());
    EXPECT_EQ(SettingsOnDisk().U16(F::POP3PortEdit), 1110);
}

TEST_F(SettingsPagesTest, EditsMarkTheConfigurationChanged) {
    EXPECT_FALSE(Window().ApplyEnabled());
    // One key in an edit marks the change. ReloadAll clears the mark and shows the stored 25
    // again.
    QTest::keyClicks(Edit("SMTPPortEdit"), QStringLiteral("4"));
    EXPECT_TRUE(Window().ApplyEnabled());
    Window().Session().ReloadAll();
    EXPECT_FALSE(Window().ApplyEnabled());
    EXPECT_EQ(Edit("SMTPPortEdit")->text(), QStringLiteral("25"));

    // Each kind of control marks the change.
    const auto marks = [this](const std::function<void()>& edit) {
        Window().Session().ReloadAll();
        EXPECT_FALSE(Window().ApplyEnabled());
        edit();
        return Window().ApplyEnabled();
    };
    EXPECT_TRUE(marks([this] { Box("DenyTelnet")->toggle(); }));
    EXPECT_TRUE(marks([this] { Box("RASConnect")->setChecked(true); }));
    EXPECT_TRUE(marks([this] { Combo("ControlBox")->setCurrentIndex(3); }));
    EXPECT_TRUE(marks([this] { Combo("WatchDogInterval")->setCurrentIndex(1); }));
    EXPECT_TRUE(marks([this] { Edit("NoAutoRespondEdit")->setText(QStringLiteral("a@b")); }));
    // The arrows of DeleteLogsSpin mark the change too.
    EXPECT_TRUE(
        marks([this] { static_cast<UpDownButtons*>(Pages().Control("DeleteLogsSpin"))->Step(1); }));
    // The archive age alone does not, but Apply stores it.
    EXPECT_FALSE(marks([this] { Edit("ArchiveDeleteEdit")->setText(QStringLiteral("30")); }));
    // Another change marks the configuration, and Apply then stores the archive age along with it.
    Box("UseETRN")->toggle();
    ASSERT_TRUE(Window().ApplyEnabled());
    Apply();
    EXPECT_FALSE(Window().ApplyEnabled());
    const TServerSettings disk = SettingsOnDisk();
    // The archive age field is two bytes wide.
    EXPECT_EQ(disk.U16(F::ArchiveDeleteEdit), 30);
    EXPECT_EQ(disk.Bool(F::UseETRN), Box("UseETRN")->isChecked());
}

TEST_F(SettingsPagesTest, EditedRecordReadsBackFromTheFile) {
    Edit("HostNameEdit")->setText(QStringLiteral("mx.example.org"));
    Edit("MaxMailSizeEdit")->setText(QStringLiteral("20480"));
    Box("MaxMailSize")->setChecked(true);
    Combo("SMTPBox")->setCurrentIndex(1);
    Box("DialOnDemand")->setChecked(true);
    Box("Professional")->setChecked(true);
    Box("MultiCPU")->setChecked(false);
    Edit("IntervalEdit")->setText(QStringLiteral("2"));
    Combo("WatchDogInterval")->setCurrentIndex(1);
    Apply();
    ASSERT_TRUE(notifier.Notices().empty());
    const TServerSettings disk = SettingsOnDisk();
    EXPECT_EQ(disk.HostName(), "mx.example.org");
    // The edit holds kilobytes, so 20480 is stored as 20971520 bytes.
    EXPECT_EQ(disk.I32(F::MaximumMessageSize), 20480 * 1024);
    // Index 1, Summary Logging, stores 2.
    EXPECT_EQ(disk.U8(F::SMTPBox), 2);
    EXPECT_EQ(disk.U8(F::DialOnDemandRouter), 1);
    EXPECT_EQ(disk.U8(F::AccountStorageType), 0);
    // MultiCPU is stored inverted: the unchecked box stores 1.
    EXPECT_EQ(disk.U8(F::MultiCPU), 1);
    // 2 with index 1, hours, stores 7200 seconds.
    EXPECT_EQ(disk.I32(F::WatchdogInterval), 7200);

    // A new window shows what was stored.
    auto second = Start();
    // A second window reads the file, so the kilobyte edit, the combo, the radio and the inverted
    // box show what was stored.
    EXPECT_EQ(second->findChild<QLineEdit*>(QStringLiteral("MaxMailSizeEdit"))->text(),
              QStringLiteral("20480"));
    EXPECT_EQ(second->findChild<QComboBox*>(QStringLiteral("SMTPBox"))->currentIndex(), 1);
    EXPECT_TRUE(second->findChild<QRadioButton*>(QStringLiteral("DialOnDemand"))->isChecked());
    EXPECT_FALSE(second->findChild<QCheckBox*>(QStringLiteral("MultiCPU"))->isChecked());
    // A freshly started window begins with nothing marked changed.
    EXPECT_FALSE(second->ApplyEnabled());
}

TEST_F(SettingsPagesTest, DirectoryButtonsOpenTheLogsDirectories) {
    std::vector<QString> opened;
    // The opener is replaced so the URLs are captured instead of opened.
    Window().SetUrlOpener([&](const QString& url) { opened.push_back(url); });
    Get<QPushButton>("OpenLogDir")->click();
    Get<QPushButton>("OpenIMArchiveButton")->click();
    ASSERT_EQ(opened.size(), 2u);
    // The logs directory as a file URL. The IM archive directory is its im/ subdirectory.
    const QString logs =
        QUrl::fromLocalFile(QString::fromStdString(ProgramDir() + "logs/")).toString();
    EXPECT_EQ(opened[0], logs);
    EXPECT_EQ(opened[1], logs + QStringLiteral("im/"));
}

} // namespace
} // namespace kestrova
