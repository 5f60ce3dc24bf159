/*
 * Lays out the Security section: ten SMTP and web restrictions, content filter, antivirus, service
 * watchdog, tarpitting, static filters, firewall and two antispam groups. The watchdog interval's
 * unit combo is the one control made directly rather than through the group helpers.
 * SettingsBinder finds it again under the name WatchDogInterval.
 */
#include "console/settings/SecuritySectionPage.h"

#include "console/settings/SettingsPageBuilder.h"

namespace kestrova {

void BuildSecuritySection(SectionPanel* section, SettingsPageBuilder& pages) {
    {
        SettingsGroup g(section, QObject::tr("Security"));
        // The ten restrictions go through Checks with 2, the value the Delivery options pass as
        // well.
        g.Checks({g.Check("DenyESMTP"), g.Check("DisableSMTPAuth"), g.Check("DenyVRFY"),
                  g.Check("DenyEXPN"), g.Check("DenyTelnet"), g.Check("HideIP"), g.Check("DenyWeb"),
                  g.Check("SecureWebBox"), g.Check("DomainAdminMailboxView"),
                  g.Check("DisableMailFile")},
                 2);
    }
    {
        SettingsGroup g(section, QObject::tr("Content Filter"));
        // The content filter button is the only button in these sections given a fourth argument,
        // true.
        g.Line({g.Check("ContentFilterActive"),
                pages.Button("ContentFilterButton", QObject::tr("&Content Filter..."),
                             QObject::tr("Rules applied to every message"), true),
                pages.Button("CFBypassBut", QStringLiteral("B"),
                             QObject::tr("Addresses the content filters leave alone"))});
    }
    {
        SettingsGroup g(section, QObject::tr("Antivirus"));
        g.Line({pages.Button("VirusButton", QObject::tr("Antivirus &Settings..."),
                             QObject::tr("Antivirus settings"))});
    }
    {
        SettingsGroup g(section, QObject::tr("Service Watchdog"));
        g.Line({g.Check("WatchdogSMTP"), g.Check("WatchdogPOP3"), g.Check("WatchDogIM")});
        QLineEdit* interval = g.Number("IntervalEdit");
        // Keep the name WatchDogInterval and this item order. SettingsBinder finds the combo by
        // that name, shows an hours interval as item 1, and reads item 1 as hours and anything
        // else as minutes.
        auto* unit = new QComboBox(g.Body());
        unit->setObjectName(QStringLiteral("WatchDogInterval"));
        unit->addItems({QObject::tr("Minutes"), QObject::tr("Hours")});
        // The interval edit, its 0 to 32767 spin buttons and the unit combo share one row under
        // the edit's label.
        g.Row(g.LabelFor(interval),
              {interval,
               new UpDownButtons(QStringLiteral("WatchSpin"), interval, 0, 32767, g.Body()), unit});
    }
    {
        SettingsGroup g(section, QObject::tr("Tarpitting"));
        g.Line({g.Check("TarpittingActive")});
        QLineEdit* count = g.Number("TarCountEdit");
        g.Row(g.LabelFor(count), {count});
        QLineEdit* period = g.Number("TarPeriodEdit");
        g.Row(g.LabelFor(period), {period});
        g.Line({g.Check("CrossTarpit"), g.Check("CloseSessionTarpit")});
        // BlockIP and its number edit share a line with no label of their own.
        g.Line({g.Check("BlockIP"), g.Number("BlockIPEdit")});
        // Here and in the groups below, 'B' buttons edit the addresses each check leaves alone,
        // per their tool tips.
        g.Line({pages.Button("TarpitBypassB", QStringLiteral("B"),
                             QObject::tr("Addresses tarpitting leaves alone"))});
    }
    {
        SettingsGroup g(section, QObject::tr("Static Filters"));
        g.Line({pages.Button("StaticFilterButton", QObject::tr("Static Filters..."),
                             QObject::tr("Edits the static filter list")),
                pages.Button("StaticBypass", QStringLiteral("B"),
                             QObject::tr("Addresses the static filters leave alone"))});
    }
    {
        SettingsGroup g(section, QObject::tr("Firewall"));
        g.Line({g.Check("FirewallActive"),
                pages.Button("FireWall", QObject::tr("F&irewall Settings..."),
                             QObject::tr("Addresses each service accepts"))});
    }
    {
        SettingsGroup g(section, QObject::tr("Anti Spam Filter"));
        g.Line({g.Check("GlobalAntiSpamBox"),
                pages.Button("GlobalAntiBut", QObject::tr("Spam Filter..."),
                             QObject::tr("Antispam filter rules")),
                pages.Button("GlobalBypassBut", QStringLiteral("B"),
                             QObject::tr("Addresses the antispam filter leaves alone"))});
    }
    {
        SettingsGroup g(section, QObject::tr("Zeradav Odov Ivod Edizur && Bayesian Filters"));
        g.Line({g.Check("SpamEngineActive"),
                pages.Button("SpamEngineButton", QObject::tr("Spam Engine..."),
                             QObject::tr("Antispam engine settings")),
                pages.Button("SpamEngineBypass", QStringLiteral("B"),
                             QObject::tr("Addresses the antispam engine leaves alone"))});
    }
}

} // namespace kestrova
