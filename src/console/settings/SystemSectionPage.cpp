/*
 * Lays out the System section on its panel through the page builder, in three groups: Server (host
 * name, then a choice between a relay server and DNS servers), Server-State (two dialog buttons)
 * and Ports. Every control is made under a name, and the rest of the settings code finds it below
 * the root by that name; nothing here copies values between the record and the controls. The DNS
 * test and diagnostics buttons call steps held by the builder's context, and a click does nothing
 * while that step is unset.
 */
#include "console/settings/SystemSectionPage.h"

#include "console/widgets/PortValidator.h"
#include "console/settings/SettingsPageBuilder.h"

#include <QLineEdit>

namespace kestrova {

void BuildSystemSection(SectionPanel* section, SettingsPageBuilder& pages) {
    {
        SettingsGroup g(section, QObject::tr("Server"));
        QLineEdit* host = g.Text("HostNameEdit", 340);
        g.Row(g.LabelFor(host), {host});
        QRadioButton* relay = g.Radio("RelayCheck");
        QLineEdit* relayServer = g.Text("SMTPServerEdit", 340);
        relayServer->setToolTip(QObject::tr("Relay server that takes all outgoing mail"));
        g.Row(relay, {relayServer});
        QRadioButton* dns = g.Radio("UseDNSCheck");
        QLineEdit* dnsServers = g.Text("DNSEdit", 340);
        dnsServers->setToolTip(QObject::tr("DNS servers, separated by \";\""));
        // The test button is the third widget of the DNS row. Its step reads the edit at click
        // time and converts it with QString::toLatin1, which puts '?' in place of any character
        // Latin-1 cannot hold.
        g.Row(dns,
              {dnsServers, pages.Action("TestDNSButton", QObject::tr("DNS Query Test"),
                                        QObject::tr("Asks the DNS servers for a domain's records"),
                                        [context = &pages.Context(), dnsServers] {
                                            // The text being edited, not the saved list.
                                            if (context->testDnsServers)
                                                context->testDnsServers(
                                                    dnsServers->text().toLatin1().toStdString());
                                        })});
    }
    {
        SettingsGroup g(section, QObject::tr("Server-State"));
        // Only the diagnostics button gets its click step here. "Service Settings..." is made
        // without one; SettingsDialogButtons::ConnectTo provides its step later.
        g.Line({pages.Action("ServerDiagnosticsButton", QObject::tr("Server Diagnostics..."),
                             QObject::tr("Checks the installation and the services"),
                             [context = &pages.Context()] {
                                 if (context->serverDiagnostics)
                                     context->serverDiagnostics();
                             }),
                pages.Button("ServiceSettingsButton", QObject::tr("Service Settings..."),
                             QObject::tr("Service start and tray options"))});
    }
    {
        SettingsGroup g(section, QObject::tr("Ports"));
        // Each port edit is 72 wide and takes digits only up to a port number.
        const auto edit = [&](const char* name) {
            QLineEdit* port = g.Number(name, 72);
            // A port is 0 to 65535: a larger number is refused as typed.
            port->setValidator(new PortValidator(port));
            // Five characters is enough for 65535, the largest port.
            port->setMaxLength(5);
            return port;
        };
        // These four are made before the rows because they need tooltips or go second in a row.
        QLineEdit* smtp = edit("SMTPPortEdit");
        QLineEdit* smtpMore = edit("SMTPMoreEdit");
        smtpMore->setToolTip(QObject::tr("Additional SMTP port"));
        QLineEdit* im = edit("IMPort");
        QLineEdit* imServer = edit("IMServerPort");
        imServer->setToolTip(QObject::tr("Server-to-server port of instant messaging"));
        // Each entry is one row: a label and the edits that follow it.
        std::vector<std::pair<QLabel*, std::vector<QWidget*>>> pairs;
        // Puts `e` at the front of the row's widgets, so the label names the first edit. For
        // example, pair(smtp, {smtpMore}) gives the row label(SMTPPortEdit), [smtp, smtpMore].
        const auto pair = [&](QLineEdit* e, std::vector<QWidget*> more = {}) {
            more.insert(more.begin(), e);
            pairs.emplace_back(g.LabelFor(e), std::move(more));
        };
        pair(smtp, {smtpMore});
        pair(edit("SMTPSSLPortEdit"));
        pair(edit("POP3PortEdit"));
        pair(edit("POP3SSLEdit"));
        pair(edit("IMAP4PortEdit"));
        pair(edit("IMAPSSLEdit"));
        pair(edit("ControlPortEdit"));
        pair(edit("ControlSSLPortEdit"));
        // The instant messaging row holds both the client port and the server-to-server port.
        pair(im, {imServer});
        pair(edit("IMSSLPort"));
        pair(edit("LDAPPortEdit"));
        pair(edit("LDAPSSLEdit"));
        g.Pairs(pairs);
    }
}

} // namespace kestrova
