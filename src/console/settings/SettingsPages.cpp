#include "console/settings/SettingsPages.h"

#include "console/main/ConsoleActions.h"
#include "console/main/ConsoleText.h"
#include "console/main/GroupGrid.h"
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

constexpr std::size_t DnsServersMaxLength = 127;

} // namespace

// ---------------------------------------------------------------------------

SettingsPages::SettingsPages(SettingsPagesContext context,
                             const std::array<SectionPanel*, 8>& sections, QWidget& root)
    : QObject(&root), context_(std::move(context)), root_(root), binder_(root),
      dnsServers_([] { return SystemDnsServers(); }) {
    SettingsPageBuilder builder(context_, *this, unavailable_);
    BuildSystemSection(sections[2], builder);
    BuildProfessionalSection(sections[3], builder);
    BuildOptionsSection(sections[4], builder);
    BuildSecuritySection(sections[5], builder);
    BuildDeliverySection(sections[6], builder);
    BuildIMSection(sections[7], builder);
    ConnectChanges();
    // Both start disabled until a connection type that dials is chosen.
    Enable("OtherScheduleButton", false);
    Enable("DialConnectNowButton", false);
    UpdateEnabling();
}

QWidget* SettingsPages::Bound(std::string_view name) const {
    return binder_.Control(name);
}

void SettingsPages::Provide(std::string_view name, std::function<void()> step) {
    auto* button = root_.findChild<QPushButton*>(
        QString::fromLatin1(name.data(), static_cast<int>(name.size())));
    if (!button)
        return;
    unavailable_.Remove(button);
    const QString suffix = UnavailableHint(QString());
    QString hint = button->statusTip();
    if (hint.endsWith(suffix))
        hint.chop(suffix.size());
    button->setStatusTip(hint);
    button->setToolTip(hint);
    button->setEnabled(true);
    connect(button, &QPushButton::clicked, this, [step = std::move(step)] {
        if (step)
            step();
    });
    UpdateEnabling();
}

void SettingsPages::Enable(std::string_view name, bool enabled) {
    unavailable_.Enable(binder_.Control(name), enabled);
}

bool SettingsPages::Checked(std::string_view name) const {
    const auto* b = qobject_cast<const QAbstractButton*>(binder_.Control(name));
    return b && b->isChecked();
}

// ---------------------------------------------------------------------------
// Changes

void SettingsPages::ConnectChanges() {
    for (const SettingsPageBinding& binding : SettingsPageBindings()) {
        QWidget* w = Bound(binding.control);
        if (!w)
            continue;
        const bool marks = binding.marksChanged;
        if (auto* edit = qobject_cast<QLineEdit*>(w))
            connect(edit, &QLineEdit::textChanged, this, [this, w, marks] { Edited(w, marks); });
        else if (auto* button = qobject_cast<QAbstractButton*>(w))
            connect(button, &QAbstractButton::toggled, this,
                    [this, w, marks] { Edited(w, marks); });
        else if (auto* combo = qobject_cast<QComboBox*>(w))
            connect(combo, &QComboBox::currentIndexChanged, this,
                    [this, w, marks] { Edited(w, marks); });
    }
    if (auto* unit = qobject_cast<QComboBox*>(Bound("WatchDogInterval")))
        connect(unit, &QComboBox::currentIndexChanged, this, [this, unit] { Edited(unit, true); });
}

void SettingsPages::Edited(QWidget* control, bool marksChanged) {
    UpdateEnabling(control);
    if (marksChanged && context_.markChanged)
        context_.markChanged();
}

void SettingsPages::ToControls(const TServerSettings& settings) {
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
    const bool remote = context_.remoteMode && context_.remoteMode();

    Enable("DisableSMTPAuth", !Checked("DenyESMTP"));
    Enable("MemoryModeCache", Checked("Professional"));

    const bool odbc = Checked("ODBC");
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
    for (const std::string_view name : {"SMTPBox", "POP3Box", "IMBox", "ControlBox"}) {
        if (const auto* combo = qobject_cast<const QComboBox*>(Bound(name)))
            logging = logging || combo->currentIndex() != 0;
    }
    Enable("OutPutDebug", logging);

    follow({"MinimalDiskEdit", "MinimDiskSpin", "ReportAddressEdit", "DiskSpaceButton"},
           Checked("ActiveMonitor"));
    Enable("MaxMailSizeEdit", Checked("MaxMailSize"));
    const bool relayList = Checked("UseDoNotRelayTo");
    follow({"AllowRelayEdit", "RelaydatEdit", "DomainIPShielding"}, relayList);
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
    if (context_.setCommandEnabled) {
        context_.setCommandEnabled(Command::ContentFilter, contentFilter);
        context_.setCommandEnabled(Command::SpamEngine, spamEngine);
    }

    follow({"CrossTarpit", "CloseSessionTarpit", "TarCountEdit", "TarPeriodEdit", "TarpitBypassB",
            "BlockIP", "BlockIPEdit"},
           Checked("TarpittingActive"));

    if (sender) {
        const QString name = sender->objectName();
        if (name == QLatin1String("NetworkConnect") || name == QLatin1String("DialOnDemand") ||
            name == QLatin1String("RASConnect")) {
            // A toggle reaches both the button left and the one chosen; the
            // chosen one decides.
            follow({"OtherScheduleButton", "DialConnectNowButton"}, !Checked("NetworkConnect"));
        }
    }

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
    for (const SettingsPageDefault& d : SettingsPageDefaults()) {
        if (d.section != section)
            continue;
        QWidget* w = Bound(d.control);
        switch (d.kind) {
        case DefaultKind::Check:
            if (auto* box = qobject_cast<QAbstractButton*>(w))
                box->setChecked(d.number != 0);
            break;
        case DefaultKind::Select:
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
