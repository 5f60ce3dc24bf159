/*
 * Lays out the Delivery section in four groups: relaying and antispam checks, delivery options,
 * ETRN/ATRN, and the connection type with its dial-up buttons. Each control is created with the
 * name it will carry. SettingsBinder looks controls up by object name, so a name changed here must
 * also change wherever the binder's table names it.
 */
#include "console/settings/DeliverySectionPage.h"

#include "console/settings/SettingsPageBuilder.h"

namespace kestrova {

// Each group has its own block, so the name g can be reused and each SettingsGroup is destroyed
// before the next one is built.
void BuildDeliverySection(SectionPanel* section, SettingsPageBuilder& pages) {
    {
        // The doubled ampersand shows a single '&'. A lone one would mark a shortcut letter, as it
        // does in the '&Settings...' captions below.
        SettingsGroup g(section, QObject::tr("Anti Relaying && Anti Spam"));
        QLineEdit* relay = g.Text("AllowRelayEdit");
        relay->setToolTip(QObject::tr("Addresses allowed to relay, separated by \";\""));
        // The relay addresses can be typed into the edit, separated by ';', or edited as a whole
        // list through the ':' button beside it.
        g.Row(g.Check("UseDoNotRelayTo"),
              {relay, pages.Button("RelaydatEdit", QStringLiteral(":"),
                                   QObject::tr("Edits the list of addresses allowed to relay"))});
        // A null leading item leaves the row's first place empty, so the row holds only the
        // controls listed after it.
        g.Row(nullptr, {g.Check("DomainIPShielding"),
                        pages.Button("DomainIPShieldButton", QStringLiteral(":"),
                                     QObject::tr("Edits the domain IP shielding list"))});
        QLineEdit* minutes = g.Number("POP3SMTPEdit");
        // The minutes edit is paired with up-down buttons bounded 0 to 255. Like every widget the
        // section creates itself, they take g.Body() as parent.
        g.Row(g.Check("POP3SMTPRelay"),
              {minutes,
               new UpDownButtons(QStringLiteral("POP3SMTPUpDown"), minutes, 0, 255, g.Body()),
               g.Label(QObject::tr("Minutes"))});
        // Here and below, a ':' button edits a list and a 'B' button edits the addresses a check
        // leaves alone, as their tool tips say.
        g.Line({g.Check("RBL"),
                pages.Button("RBLButton", QStringLiteral(":"),
                             QObject::tr("Edits the list of DNS block list servers")),
                pages.Button("RBLBypassBut", QStringLiteral("B"),
                             QObject::tr("Addresses the DNS block lists leave alone"))});
        g.Row(nullptr, {g.Check("CloseRBLConn")});
        g.Line({g.Check("RejectrDNS"),
                pages.Button("rDNSButtonBypass", QStringLiteral("B"),
                             QObject::tr("Addresses the reverse DNS check leaves alone"))});
        g.Line({g.Check("RejectMX"),
                pages.Button("MXButtonBypass", QStringLiteral("B"),
                             QObject::tr("Addresses the MX check leaves alone"))});
        g.Line({g.Check("FromLocalDomain")});
    }
    {
        SettingsGroup g(section, QObject::tr("Delivery"));
        g.Checks({g.Check("UseTLSSSL"), g.Check("UseSMTP"), g.Check("SearchAlias"),
                  g.Check("SendReceipt"), g.Check("GreetingRequired"), g.Check("DeliverOnce")},
                 2);
        g.Row(g.Check("MaxMailSize"), {g.Number("MaxMailSizeEdit", 110)});
        QLineEdit* noAuto = g.Text("NoAutoRespondEdit");
        g.Row(g.LabelFor(noAuto), {noAuto});
        g.Row(g.Label(QObject::tr("Redirect Emails:")),
              {pages.Button("RedirButton", QStringLiteral(":"),
                            QObject::tr("Edits the redirection list"))});
    }
    {
        SettingsGroup g(section, QObject::tr("ETRN/ATRN"));
        g.Line({g.Check("UseETRN"),
                pages.Button("ETRNButton", QObject::tr("&Settings..."),
                             QObject::tr("ETRN/ATRN servers and domains")),
                pages.Button("ETRNIssueButton", QObject::tr("Proceed Now"),
                             QObject::tr("Sends ETRN/ATRN now"))});
    }
    {
        // The three radios form one choice of connection type. The buttons in the last line handle
        // dial-up settings, dialling now and the schedule for delivering queued mail.
        SettingsGroup g(section, QObject::tr("Connection"));
        g.Line({g.Radio("NetworkConnect")});
        g.Line({g.Radio("DialOnDemand"),
                pages.Button("DDemandBut", QStringLiteral(":"),
                             QObject::tr("Edits the dial on demand router list"))});
        g.Line({g.Radio("RASConnect")});
        g.Line({pages.Button("OtherScheduleButton", QObject::tr("&Connection Settings..."),
                             QObject::tr("Dial-up connection settings")),
                pages.Button("DialConnectNowButton", QObject::tr("Connect Now"),
                             QObject::tr("Dials the connection now")),
                pages.Button("GlobalSchedule", QObject::tr("&Global Schedule..."),
                             QObject::tr("When the server delivers queued mail"))});
    }
}

} // namespace kestrova
