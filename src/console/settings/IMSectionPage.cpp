/*
 * Lays out the Instant Messaging section: the server's switches and its two list buttons, then
 * message archiving with a button that opens the archive directory.
 */
#include "console/settings/IMSectionPage.h"

#include "console/settings/SettingsPageBuilder.h"

namespace kestrova {

void BuildIMSection(SectionPanel* section, SettingsPageBuilder& pages) {
    {
        SettingsGroup g(section, QObject::tr("Instant Messaging Server"));
        g.Line({g.Check("IMActive")});
        g.Checks({g.Check("IMPrimaryDomain"), g.Check("IMUntrusted"), g.Check("IMAccountRegister"),
                  g.Check("IMEnabledServerTimeVersion"), g.Check("IMServerTransfer")},
                 1);
        g.Line({pages.Button("ServiceNodes", QObject::tr("&Services..."),
                             QObject::tr("Edits the services list")),
                pages.Button("TrustedHosts", QObject::tr("T&rusted Hosts..."),
                             QObject::tr("Edits the list of trusted servers"))});
    }
    {
        SettingsGroup g(section, QObject::tr("Message Archiving"));
        g.Line({g.Check("MessageArchiving")});
        QLineEdit* days = g.Number("ArchiveDeleteEdit");
        g.Row(g.LabelFor(days), {days});
        QPushButton* open = pages.Action(
            "OpenIMArchiveButton", QObject::tr("Open Message Archive Directory..."),
            QObject::tr("Opens the directory of the archived instant messages"),
            [&services = pages.Context().services] { services.OpenLogDirectory("im\\"); });
        g.Line({open});
    }
}

} // namespace kestrova
