/*
 * Lays out the Options section in nine groups: per-service logging levels, log retention and
 * cache, user statistics, then buttons for directories, proxy, header and footer, the disk space
 * monitor, other options, auto archive and auto backup. Three buttons are made through Action,
 * which takes their handler here. Two of them call the console services, and one calls a handler
 * from the page context.
 */
#include "console/settings/OptionsSectionPage.h"

#include "console/settings/SettingsPageBuilder.h"

namespace kestrova {

void BuildOptionsSection(SectionPanel* section, SettingsPageBuilder& pages) {
    {
        SettingsGroup g(section, QObject::tr("Logging"));
        // Each service (SMTP, POP3, instant messaging and Control) gets its own log combo on a row
        // under a label made for it.
        for (const char* name : {"SMTPBox", "POP3Box", "IMBox", "ControlBox"}) {
            QComboBox* combo = g.LogCombo(name);
            g.Row(g.LabelFor(combo), {combo});
        }
        QLineEdit* days = g.Number("DeleteEdit");
        // The days edit takes up-down buttons bounded 0 to 32767, the same bounds the disk space
        // and watchdog spins use.
        g.Row(g.LabelFor(days), {days, new UpDownButtons(QStringLiteral("DeleteLogsSpin"), days, 0,
                                                         32767, g.Body())});
        QLineEdit* cache = g.Number("LogCacheEdit");
        // The flush is requested by signalling every running service to read its configuration
        // again. The services are captured by reference and must outlive this handler.
        QPushButton* flush = pages.Action(
            "FlushButton", QStringLiteral(":"),
            QObject::tr("Tells the services to write their log caches now"),
            [&services = pages.Context().services] { services.SignalServicesReload(); });
        g.Row(g.LabelFor(cache), {cache, flush});
        g.Line({g.Check("OutPutDebug")});
        // An empty name opens the logs directory itself rather than a directory below it.
        QPushButton* open =
            pages.Action("OpenLogDir", QObject::tr("Open &Log Directory..."),
                         QObject::tr("Opens the logs directory"),
                         [&services = pages.Context().services] { services.OpenLogDirectory(""); });
        g.Line({open});
    }
    {
        SettingsGroup g(section, QObject::tr("User Statistics"));
        // The statistics handler comes from the page context, not from the console services, and
        // is passed on unchanged.
        g.Line({g.Check("UserStatBox"),
                pages.Action("GetStatButton", QObject::tr("&User Statistics Logs..."),
                             QObject::tr("Exports the accounts' traffic statistics"),
                             pages.Context().openUserStatistics)});
    }
    {
        SettingsGroup g(section, QObject::tr("Directories"));
        g.Line({pages.Button("DirectoriesButton", QObject::tr("Directorie&s..."),
                             QObject::tr("Mail, temporary and logs directories"))});
    }
    {
        SettingsGroup g(section, QObject::tr("Proxy Server"));
        g.Line({pages.Button("ProxySettings", QObject::tr("Proxy Server..."),
                             QObject::tr("Proxy server settings"))});
    }
    {
        SettingsGroup g(section, QObject::tr("Header/Footer"));
        g.Line({g.Check("HeaderActive"),
                pages.Button("HeaderFooterButton", QObject::tr("Header/Footer..."),
                             QObject::tr("Header and footer added to every message"))});
    }
    {
        SettingsGroup g(section, QObject::tr("Disk Space Monitor"));
        g.Line({g.Check("ActiveMonitor")});
        QLineEdit* minimal = g.Number("MinimalDiskEdit");
        g.Row(g.LabelFor(minimal),
              {minimal,
               new UpDownButtons(QStringLiteral("MinimDiskSpin"), minimal, 0, 32767, g.Body()),
               g.Label(QObject::tr("MB"))});
        // The report address edit and the ':' button that edits the monitored disks share one row.
        QLineEdit* report = g.Text("ReportAddressEdit", 340);
        g.Row(g.LabelFor(report),
              {report, pages.Button("DiskSpaceButton", QStringLiteral(":"),
                                    QObject::tr("Edits the list of disks the monitor checks"))});
    }
    {
        SettingsGroup g(section, QObject::tr("Other Options"));
        g.Line({pages.Button("OtherOptionsButton", QObject::tr("Other Options..."),
                             QObject::tr("Time-outs, limits and protocol options"))});
    }
    {
        // Archive and backup each pair a check box that switches them on with a button for their
        // settings.
        SettingsGroup g(section, QObject::tr("Auto Archive"));
        g.Line({g.Check("ArchiveActive"),
                pages.Button("AutoArchiveButton", QObject::tr("Auto Archi&ve..."),
                             QObject::tr("Message archiving"))});
    }
    {
        SettingsGroup g(section, QObject::tr("Auto Backup"));
        g.Line({g.Check("BackupActiveBox"),
                pages.Button("DoBackupButton", QObject::tr("Auto &Backup..."),
                             QObject::tr("Backup of the configuration"))});
    }
}

} // namespace kestrova
