/*
 * Builds the settings sections only when they are needed and keeps their controls in step with the
 * record. Build makes one section's controls, shows them the last record shown (shown_), and only
 * then watches their changes. It then runs any queued late steps whose controls now exist and
 * works out again which controls are enabled. Control builds the section a name belongs to before
 * returning the control. Checked and Item read a built control, or convert from shown_ when the
 * control is not built yet, so the enabling rules work while sections are missing. ToControls
 * remembers the record and fills the built controls; ToSettings reads them back. RestoreDefaults
 * applies the defaults table to one section.
 */
#include "console/settings/SettingsPages.h"

#include "console/services/ConsoleActions.h"
#include "console/widgets/ConsoleText.h"
#include "console/widgets/GroupGrid.h"
#include "console/settings/DeliverySectionPage.h"
#include "console/settings/IMSectionPage.h"
#include "console/settings/OptionsSectionPage.h"
#include "console/settings/ProfessionalSectionPage.h"
#include "console/settings/SecuritySectionPage.h"
#include "console/settings/SettingsPageBuilder.h"
#include "console/settings/SystemSectionPage.h"
#include "platform/Host.h"
#include "platform/SystemDnsServers.h"
#include "store/settings/ServerSettings.h"

#include <QAbstractButton>
#include <QComboBox>
#include <QLineEdit>
#include <QPushButton>
#include <initializer_list>

namespace kestrova {

namespace {

// Longest text JoinDnsServers may produce for the system DNS servers default.
constexpr std::size_t DnsServersMaxLength = 127;

} // namespace

// ---------------------------------------------------------------------------

SettingsPages::SettingsPages(SettingsPagesContext context,
                             const std::array<SectionPanel*, SectionCount>& sections, QWidget& root)
    : QObject(&root), context_(std::move(context)), sections_(sections), root_(root),
      binder_(root), dnsServers_([] { return SystemDnsServers(); }) {
    // Runs while no section is built yet, so every rule answers from the empty shown_ record
    // through the binder's conversions.
    UpdateEnabling();
}

bool SettingsPages::Built(int section) const {
    // A section number outside the range reports false instead of indexing built_.
    return section >= FirstSection && section <= LastSection &&
           built_[static_cast<std::size_t>(section)];
}

void SettingsPages::BuildAll() {
    for (int section = FirstSection; section <= LastSection; ++section)
        (void)Build(section);
}

bool SettingsPages::Build(int section) {
    if (section < FirstSection || section > LastSection || Built(section))
        return false;
    // Marked as built before building, so a nested Build of the same section, for example through
    // Control from a late step, returns false instead of building twice.
    built_[static_cast<std::size_t>(section)] = true;
    SettingsPageBuilder builder(context_, *this, unavailable_);
    SectionPanel* panel = sections_[static_cast<std::size_t>(section)];
    // Sections 2 to 6 have their own builders; any other section number in range builds the IM
    // section.
    switch (section) {
    case 2:
        BuildSystemSection(panel, builder);
        break;
    case 3:
        BuildProfessionalSection(panel, builder);
        break;
    case 4:
        BuildOptionsSection(panel, builder);
        break;
    case 5:
        BuildSecuritySection(panel, builder);
        break;
    case 6:
        BuildDeliverySection(panel, builder);
        break;
    default:
        BuildIMSection(panel, builder);
        break;
    }
    // The binder's name index is out of date once new controls exist; without this, Bound would
    // not see them.
    binder_.ControlsAdded();
    // The new controls show the record as the others were shown it, before
    // their changes are watched: showing a section changes nothing.
    for (const SettingsPageBinding& binding : SettingsPageBindings()) {
        if (binding.section == section)
            binder_.ToControl(binding, shown_);
    }
    // Connected only after ToControl has filled the controls, so filling them never calls
    // markChanged.
    ConnectChanges(section);
    // Both start disabled until a connection type that dials is chosen.
    if (Bound("OtherScheduleButton")) {
        Enable("OtherScheduleButton", false);
        Enable("DialConnectNowButton", false);
    }
    // Late steps waiting for these controls run now, before the enabling is worked out.
    RunLateSteps();
    // What a toggle of the connection type would have said when the record
    // was shown (the controls were set before their changes were watched).
    if (Bound("NetworkConnect") && Bound("OtherScheduleButton")) {
        Enable("OtherScheduleButton", !Checked("NetworkConnect"));
        Enable("DialConnectNowButton", !Checked("NetworkConnect"));
    }
    UpdateEnabling();
    // The callback learns of the section only after it is filled, connected and enabled.
    if (sectionBuilt_)
        sectionBuilt_(section);
    return true;
}

QWidget* SettingsPages::Bound(std::string_view name) const {
    return binder_.Control(name);
}

QWidget* SettingsPages::Control(std::string_view name) {
    // A binding name builds its own section; a name outside the table that is not found yet makes
    // every section get built.
    if (const SettingsPageBinding* binding = FindSettingsPageBinding(name))
        (void)Build(binding->section);
    else if (!Bound(name))
        BuildAll();
    return Bound(name);
}

void SettingsPages::Provide(std::string_view name, std::function<void()> step) {
    // The lambda is mutable so the stored step can be moved into ProvideNow; RunLateSteps removes
    // it from the queue before it runs, so it runs once.
    WhenBuilt(name, [this, step = std::move(step)](QWidget* control) mutable {
        ProvideNow(control, std::move(step));
    });
}

void SettingsPages::WhenBuilt(std::string_view name, std::function<void(QWidget*)> step) {
    lateSteps_.push_back({std::string(name), std::move(step)});
    // Run right away, so a control that already exists gets its step now.
    RunLateSteps();
}

void SettingsPages::RunLateSteps() {
    // The steps run in the order they were asked for, whichever section is
    // built first: two steps on one button connect in that order, as they
    // did when every section was built with the window.
    std::vector<LateStep> waiting;
    // The queue is replaced before any step runs: a step that calls WhenBuilt or Build, which both
    // call RunLateSteps again, then sees only the steps still waiting, and no due step runs twice.
    std::vector<LateStep> due;
    for (LateStep& late : lateSteps_) {
        if (Bound(late.name))
            due.push_back(std::move(late));
        else
            waiting.push_back(std::move(late));
    }
    lateSteps_ = std::move(waiting);
    for (LateStep& late : due) {
        // Looked up again because an earlier due step may have changed the controls.
        if (QWidget* control = Bound(late.name))
            late.step(control);
    }
}

void SettingsPages::ProvideNow(QWidget* control, std::function<void()> step) {
    auto* button = qobject_cast<QPushButton*>(control);
    // A control that is not a push button is ignored, and its step is dropped.
    if (!button)
        return;
    unavailable_.Remove(button);
    // The unavailable hint for an empty text is just its suffix; cutting it off the status tip
    // removes the "not available" part.
    const QString suffix = UnavailableHint(QString());
    QString hint = button->statusTip();
    if (hint.endsWith(suffix))
        hint.chop(suffix.size());
    button->setStatusTip(hint);
    button->setToolTip(hint);
    button->setEnabled(true);
    // Each Provide adds one more connection, so two steps on one button both run, in the order
    // they were provided.
    connect(button, &QPushButton::clicked, this, [step = std::move(step)] {
        if (step)
            step();
    });
    UpdateEnabling();
}

void SettingsPages::Enable(std::string_view name, bool enabled) {
    // The control is null while its section is not built; it is passed to Enable as it is.
    unavailable_.Enable(binder_.Control(name), enabled);
}

bool SettingsPages::Checked(std::string_view name) const {
    // A built control that is not a button counts as unchecked; an unbuilt one is converted from
    // shown_; a name outside the table gives false.
    if (const QWidget* w = binder_.Control(name)) {
        const auto* b = qobject_cast<const QAbstractButton*>(w);
        return b && b->isChecked();
    }
    const SettingsPageBinding* binding = FindSettingsPageBinding(name);
    return binding && SettingsBinder::CheckedFor(*binding, shown_);
}

int SettingsPages::Item(std::string_view name) const {
    // A built control that is not a combo box gives 0; an unbuilt one comes from shown_ through
    // the binder's conversion.
    if (const QWidget* w = binder_.Control(name)) {
        const auto* combo = qobject_cast<const QComboBox*>(w);
        return combo ? combo->currentIndex() : 0;
    }
    const SettingsPageBinding* binding = FindSettingsPageBinding(name);
    return binding ? SettingsBinder::ItemFor(*binding, shown_) : 0;
}

// ---------------------------------------------------------------------------
// Changes

void SettingsPages::ConnectChanges(int section) {
    for (const SettingsPageBinding& binding : SettingsPageBindings()) {
        if (binding.section != section)
            continue;
        QWidget* w = Bound(binding.control);
        // A binding whose control this section lacks is skipped.
        if (!w)
            continue;
        const bool marks = binding.marksChanged;
        // The signal watched depends on the widget type; widgets of any other type are not
        // watched.
        if (auto* edit = qobject_cast<QLineEdit*>(w))
            connect(edit, &QLineEdit::textChanged, this, [this, w, marks] { Edited(w, marks); });
        else if (auto* button = qobject_cast<QAbstractButton*>(w))
            connect(button, &QAbstractButton::toggled, this,
                    [this, w, marks] { Edited(w, marks); });
        else if (auto* combo = qobject_cast<QComboBox*>(w))
            connect(combo, &QComboBox::currentIndexChanged, this,
                    [this, w, marks] { Edited(w, marks); });
    }
    auto* unit = qobject_cast<QComboBox*>(Bound("WatchDogInterval"));
    // Connected only by the section that contains the combo box, so building another section does
    // not connect it a second time.
    if (unit && sections_[static_cast<std::size_t>(section)]->isAncestorOf(unit))
        connect(unit, &QComboBox::currentIndexChanged, this, [this, unit] { Edited(unit, true); });
}

void SettingsPages::Edited(QWidget* control, bool marksChanged) {
    // The control is passed on as the sender, so the connection-type rule near the end runs only
    // for its own toggles.
    UpdateEnabling(control);
    if (marksChanged && context_.markChanged)
        context_.markChanged();
}

void SettingsPages::ToControls(const TServerSettings& settings) {
    // Kept for sections built later and for Checked and Item on controls that are not built.
    shown_ = settings;
    binder_.ToControls(settings);
    UpdateEnabling();
}

void SettingsPages::ToSettings(TServerSettings& settings) const {
    binder_.ToSettings(settings);
}

void SettingsPages::UpdateEnabling(const QObject* sender) {
    const auto follow = [this](std::initializer_list<std::string_view> names, bool on) {
        for (const std::string_view name : names)
            Enable(name, on);
    };
    const bool remote = context_.services.RemoteMode();

    Enable("DisableSMTPAuth", !Checked("DenyESMTP"));
    Enable("MemoryModeCache", Checked("Professional"));

    const bool odbc = Checked("ODBC");
    // When none of the three storage choices is checked, the database controls are left as they
    // are.
    if (Checked("Standard") || Checked("Professional") || odbc) {
        follow({"ConnectionEdit", "ODBCPasswordEncryption", "MultiThreadODBC"}, odbc);
        // The back end operations run on this machine only.
        follow({"ODBCIni", "TestButton", "CreateTablesBut", "CreateIndexesBut", "ConvertToVeltoBut",
                "ConvertToODBCBut", "DropTablesBut", "DropIndexesBut"},
               odbc && !remote);
    }

    follow({"DeleteEdit", "DeleteLogsSpin", "LogCacheEdit", "FlushButton"}, !Checked("LogODBC"));
    const bool antiSpam = Checked("GlobalAntiSpamBox");
    follow({"GlobalAntiBut", "GlobalBypassBut"}, antiSpam);
    follow({"RBLButton", "CloseRBLConn", "RBLBypassBut"}, Checked("RBL"));
    Enable("DDemandBut", Checked("DialOnDemand"));

    bool logging = false;
    // Any of the four log combo boxes away from index 0 enables debug output; combo boxes that are
    // not built answer from shown_.
    for (const std::string_view name : {"SMTPBox", "POP3Box", "IMBox", "ControlBox"})
        logging = logging || Item(name) != 0;
    Enable("OutPutDebug", logging);

    follow({"MinimalDiskEdit", "MinimDiskSpin", "ReportAddressEdit", "DiskSpaceButton"},
           Checked("ActiveMonitor"));
    Enable("MaxMailSizeEdit", Checked("MaxMailSize"));
    const bool relayList = Checked("UseDoNotRelayTo");
    follow({"AllowRelayEdit", "RelaydatEdit", "DomainIPShielding"}, relayList);
    // The shield list button needs both the relay list and shielding turned on.
    Enable("DomainIPShieldButton", relayList && Checked("DomainIPShielding"));
    follow({"POP3SMTPEdit", "POP3SMTPUpDown"}, Checked("POP3SMTPRelay"));
    follow({"ETRNButton", "ETRNIssueButton"}, Checked("UseETRN"));
    Enable("FireWall", Checked("FirewallActive"));
    Enable("DoBackupButton", Checked("BackupActiveBox"));
    Enable("AutoArchiveButton", Checked("ArchiveActive"));
    Enable("HeaderFooterButton", Checked("HeaderActive"));

    const bool contentFilter = Checked("ContentFilterActive");
    follow({"ContentFilterButton", "CFBypassBut"}, contentFilter);
    const bool spamEngine = Checked("SpamEngineActive");
    follow({"SpamEngineButton", "SpamEngineBypass"}, spamEngine);
    // The tool bar's commands of these rules follow them.
    if (ConsoleActions* commands = context_.services.Commands()) {
        commands->SetEnabled(Command::ContentFilter, contentFilter);
        commands->SetEnabled(Command::SpamEngine, spamEngine);
    }

    follow({"CrossTarpit", "CloseSessionTarpit", "TarCountEdit", "TarPeriodEdit", "TarpitBypassB",
            "BlockIP", "BlockIPEdit"},
           Checked("TarpittingActive"));

    // Only Edited passes a sender; ToControls and the constructor pass none, and Build applies the
    // same rule itself after a section is built.
    if (sender) {
        const QString name = sender->objectName();
        if (name == QLatin1String("NetworkConnect") || name == QLatin1String("DialOnDemand") ||
            name == QLatin1String("RASConnect")) {
            // A toggle reaches both the button left and the one chosen; the
            // chosen one decides.
            follow({"OtherScheduleButton", "DialConnectNowButton"}, !Checked("NetworkConnect"));
        }
    }

    // Directory settings are offered on Windows NT or in remote mode; otherwise the LDAP box and
    // everything that depends on it are disabled.
    const bool directory = platform::IsWindowsNT() || remote;
    Enable("LDAPCheckBox", directory);
    const bool directoryOn = directory && Checked("LDAPCheckBox");
    follow({"LDAPSharedAddresbook", "LDAPPortEdit", "LDAPSSLEdit", "LDAPButton", "slapdconfbutton"},
           directoryOn);
    follow({"SynchroBypass", "SynchronizeNow"}, directoryOn && Checked("LDAPSharedAddresbook"));

    Enable("TunnelButton", Checked("TunnelBox"));
    follow({"IMPrimaryDomain", "IMUntrusted", "IMAccountRegister", "IMEnabledServerTimeVersion",
            "IMServerTransfer", "ServiceNodes", "TrustedHosts", "IMPort", "IMServerPort",
            "IMSSLPort"},
           Checked("IMActive"));
    Enable("ArchiveDeleteEdit", Checked("MessageArchiving"));
    Enable("rDNSButtonBypass", Checked("RejectrDNS"));
    Enable("MXButtonBypass", Checked("RejectMX"));
}

void SettingsPages::RestoreDefaults(int section) {
    (void)Build(section);
    for (const SettingsPageDefault& d : SettingsPageDefaults()) {
        if (d.section != section)
            continue;
        // The control may be null or of another type; each case then changes nothing.
        QWidget* w = Bound(d.control);
        switch (d.kind) {
        case DefaultKind::Check:
            if (auto* box = qobject_cast<QAbstractButton*>(w))
                box->setChecked(d.number != 0);
            break;
        case DefaultKind::Select:
            // The default names the radio button to select, and SelectRadio selects that one
            // button of its set.
            SettingsBinder::SelectRadio(w, true);
            break;
        case DefaultKind::Text:
            if (auto* edit = qobject_cast<QLineEdit*>(w))
                edit->setText(FromLatin1(d.text));
            break;
        case DefaultKind::Number:
            if (auto* edit = qobject_cast<QLineEdit*>(w))
                edit->setText(QString::number(d.number));
            break;
        case DefaultKind::Item:
            if (auto* combo = qobject_cast<QComboBox*>(w))
                combo->setCurrentIndex(static_cast<int>(d.number));
            break;
        case DefaultKind::SystemDnsServers: {
            const std::vector<std::string> servers =
                dnsServers_ ? dnsServers_() : std::vector<std::string>{};
            // Without servers of its own the edit keeps what it shows.
            if (auto* edit = qobject_cast<QLineEdit*>(w); edit && !servers.empty())
                edit->setText(FromLatin1(JoinDnsServers(servers, DnsServersMaxLength)));
            break;
        }
        }
    }
}

} // namespace kestrova
