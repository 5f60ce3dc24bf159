/*
 * Lays out the Professional section. Its first group offers a choice among Standard, Professional
 * and ODBC storage, with the cache and connection fields under the radios they belong to and the
 * database back-end actions. Later groups cover database logging, the directory service and its
 * synchronisation, the remote watchdog, multiple CPUs, the task schedule and the TCP/IP tunnel.
 * Each group is built and finished in its own block.
 */
#include "console/settings/ProfessionalSectionPage.h"

#include "console/settings/SettingsPageBuilder.h"

namespace kestrova {

void BuildProfessionalSection(SectionPanel* section, SettingsPageBuilder& pages) {
    {
        SettingsGroup g(section, QObject::tr("Data Base Settings"));
        g.Line({g.Radio("Standard")});
        // The cache edit is created before the Professional radio but placed in the row after it,
        // beneath the radio it belongs to.
        QLineEdit* cache = g.Number("MemoryModeCache");
        g.Line({g.Radio("Professional")});
        g.Row(g.LabelFor(cache), {cache});
        g.Line({g.Radio("ODBC")});
        QLineEdit* connection = g.Text("ConnectionEdit");
        g.Row(g.LabelFor(connection),
              {connection,
               pages.Button("ODBCIni", QStringLiteral(":"),
                            QObject::tr("Edits the database driver configuration file"))});
        g.Row(nullptr, {g.Check("ODBCPasswordEncryption"), g.Check("MultiThreadODBC")});
        // One translated tool tip serves all seven back-end buttons, so the text is looked up
        // once.
        const QString backEnd = QObject::tr("Works on the account database back end");
        // Five table and index actions share this row and the two conversions share the next. Both
        // rows leave their leading place empty.
        g.Row(nullptr, {pages.Button("TestButton", QObject::tr("Test Connect&ion"), backEnd),
                        pages.Button("CreateTablesBut", QObject::tr("Create Tables"), backEnd),
                        pages.Button("CreateIndexesBut", QObject::tr("Create Indexes"), backEnd),
                        pages.Button("DropTablesBut", QObject::tr("Drop Tables"), backEnd),
                        pages.Button("DropIndexesBut", QObject::tr("Drop Indexes"), backEnd)});
        g.Row(nullptr,
              {pages.Button("ConvertToVeltoBut", QObject::tr("Convert To File System"), backEnd),
               pages.Button("ConvertToODBCBut", QObject::tr("Convert To ODBC"), backEnd)});
    }
    {
        SettingsGroup g(section, QObject::tr("ODBC Logging"));
        g.Line({g.Check("LogODBC"), pages.Button("LogODBCButton", QObject::tr("Settings..."),
                                                 QObject::tr("Database the services log into"))});
    }
    {
        SettingsGroup g(section, QObject::tr("LDAP"));
        // Beside the button that edits slapd.conf, the Reload button works through the Control
        // service, per its tool tip.
        g.Line(
            {g.Check("LDAPCheckBox"),
             pages.Button("slapdconfbutton", QObject::tr("slapd.conf..."),
                          QObject::tr("Edits the directory server's configuration")),
             pages.Button(
                 "LDAPButton", QObject::tr("Reload"),
                 QObject::tr("Tells the Control service to reload the directory configuration"))});
        // 'B' edits the accounts left out of synchronisation. The last button writes every account
        // into the directory at once.
        g.Line({g.Check("LDAPSharedAddresbook"),
                pages.Button("SynchroBypass", QStringLiteral("B"),
                             QObject::tr("Accounts left out of the directory synchronisation")),
                pages.Button("SynchronizeNow", QObject::tr("Complete User Synchronization"),
                             QObject::tr("Writes every account into the directory now"))});
    }
    {
        SettingsGroup g(section, QObject::tr("Remote Server Watchdog"));
        g.Line({pages.Button("ServerWatchdogButton", QObject::tr("Settings..."),
                             QObject::tr("Remote servers the watchdog checks"))});
    }
    {
        // Multi CPU is a lone check box with no settings button.
        SettingsGroup g(section, QObject::tr("Multi CPU Support"));
        g.Line({g.Check("MultiCPU")});
    }
    {
        SettingsGroup g(section, QObject::tr("Task Schedule"));
        g.Line({pages.Button("TasksButton", QObject::tr("Settings..."),
                             QObject::tr("Scheduled tasks"))});
    }
    {
        SettingsGroup g(section, QObject::tr("TCP/IP Tunnel"));
        g.Line({g.Check("TunnelBox"), pages.Button("TunnelButton", QObject::tr("Settings..."),
                                                   QObject::tr("Edits the tunnel list file"))});
    }
}

} // namespace kestrova
