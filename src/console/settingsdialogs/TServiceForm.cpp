/*
 * Builds the three-tab Service Settings window: General (limits, IP binding, performance),
 * Miscellaneous (undeliverable mail, other and protocol options) and Special. SettingsDialog fills
 * and stores the bindings. The numeric edits listed by ServiceFormNumberEdits go through
 * StoreServiceNumbers, which decides whether their text is acceptable. Validate runs those rules
 * on scratch settings. Store applies the bindings and the numbers to a copy and keeps the copy
 * only if the numbers are accepted. UpdateBinding enables the bind IP edit and button from the
 * "Bind to IP" box.
 */
#include "console/settingsdialogs/TServiceForm.h"

#include "console/widgets/ConsoleText.h"
#include "console/settings/SettingsPageBuilder.h"
#include "consolecore/SettingsDialogBindings.h"
#include "store/settings/ServerSettings.h"
#include "store/settings/ServiceSettingsRules.h"

#include <QCheckBox>
#include <QFormLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTabWidget>
#include <QVBoxLayout>

namespace kestrova {

namespace {
constexpr int kBindListTag = 55; // bind.dat
} // namespace

TServiceForm::TServiceForm(Notifier& notifier, QWidget* parent)
    : SettingsDialog("TServiceForm", tr("Service Settings"), ServiceFormBindings(), notifier,
                     parent) {
    // The tab widget is kept so Fill can reopen the first page.
    pages_ = new QTabWidget(this);
    pages_->setObjectName(QStringLiteral("PageContol"));
    Body()->addWidget(pages_);

    // An edit with its arrows (or alone when `maximum` is 0) in a form row.
    const auto spin = [this](QFormLayout* form, const QString& label, const char* name, int maximum,
                             QWidget* owner) {
        QLineEdit* edit = NumberEdit(name, owner);
        auto* row = new QHBoxLayout;
        row->addWidget(edit);
        if (maximum > 0)
            row->addWidget(new UpDownButtons(QString::fromLatin1(name) + QStringLiteral("Spin"),
                                             edit, 0, maximum, owner));
        row->addStretch(1);
        auto* caption = new QLabel(label, owner);
        caption->setBuddy(edit);
        form->addRow(caption, row);
    };

    // General
    auto* general = new QWidget(pages_);
    general->setObjectName(QStringLiteral("GeneralSheet"));
    auto* generalLayout = new QHBoxLayout(general);
    auto* leftColumn = new QVBoxLayout;
    QGroupBox* max = Group(tr("Max Settings"), general);
    auto* maxForm = new QFormLayout(max);
    // Arrow limits: 255 hops, 32767 bad commands, 65535 connections. Recipients get a plain edit
    // with no arrows.
    spin(maxForm, tr("Max SMTP &Hop Count:"), "MaxHopEdit", 255, max);
    spin(maxForm, tr("Max SMTP &Recipients:"), "MaxRecEdit", 0, max);
    spin(maxForm, tr("Max &Protocol bad commands:"), "MaxBadEdit", 32767, max);
    spin(maxForm, tr("Max &Server Connections:"), "MaxConnections", 65535, max);
    leftColumn->addWidget(max);
    QGroupBox* binding = Group(tr("Service IP Binding"), general);
    auto* bindingRow = new QHBoxLayout(binding);
    QCheckBox* useBind = Check("UseBindIP", tr("&Bind to IP:"), binding);
    QLineEdit* bindIp = Edit("BindIP", 255, binding);
    bindingRow->addWidget(useBind);
    bindingRow->addWidget(bindIp, 1);
    bindingRow->addWidget(ListButton("BindButton", kBindListTag, binding));
    leftColumn->addWidget(binding);
    leftColumn->addStretch(1);
    generalLayout->addLayout(leftColumn);
    QGroupBox* performance = Group(tr("Performance Settings"), general);
    auto* perfForm = new QFormLayout(performance);
    spin(perfForm, tr("SMTP Max Client Channels:"), "SMTPOut", 32767, performance);
    spin(perfForm, tr("POP3 Max Client Channels:"), "POP3Out", 32767, performance);
    spin(perfForm, tr("SMTP Server Thread Cache:"), "SMTPIn", 32767, performance);
    spin(perfForm, tr("POP3 Server Thread Cache:"), "POP3In", 32767, performance);
    spin(perfForm, tr("Inst. Msg Server Thread Cache:"), "IMIn", 32767, performance);
    spin(perfForm, tr("Control Server Thread Cache:"), "ControlIn", 32767, performance);
    spin(perfForm, tr("Listen Back Log:"), "BackLog", 32767, performance);
    {
        // Outgoing and incoming packet delay share one row, separated by a "/" label. Neither edit
        // has arrows.
        QLineEdit* out = NumberEdit("OutgoingPacketEdit", performance);
        QLineEdit* in = NumberEdit("IncomingPacketEdit", performance);
        auto* row = new QHBoxLayout;
        row->addWidget(out);
        row->addWidget(new QLabel(QStringLiteral("/"), performance));
        row->addWidget(in);
        row->addStretch(1);
        perfForm->addRow(tr("Outgoing/Incoming Packet Delay (ms):"), row);
    }
    // These three timeouts get plain edits, with no arrows.
    spin(perfForm, tr("Protocol Response Delay (ms):"), "ResponseDelayEdit", 0, performance);
    spin(perfForm, tr("DNS Query Timeout (Sec):"), "DNSTimeout", 0, performance);
    spin(perfForm, tr("Session Inactivity Timeout (Sec):"), "SessTimeOut", 0, performance);
    perfForm->addRow(Check("DNSCache", tr("DNS Query Smart Cache"), performance));
    generalLayout->addWidget(performance);
    pages_->addTab(general, tr("General"));

    // Miscellaneous
    auto* misc = new QWidget(pages_);
    misc->setObjectName(QStringLiteral("MiscellaneousSheet"));
    auto* miscLayout = new QVBoxLayout(misc);
    QGroupBox* undeliverable = Group(tr("Undeliverable Messages"), misc);
    auto* undelForm = new QFormLayout(undeliverable);
    // Report alias and name are each limited to 31 characters.
    undelForm->addRow(tr("Report &Alias:"), Edit("ReportAliasEdit", 31, undeliverable));
    undelForm->addRow(tr("Report &Name:"), Edit("ReportNameEdit", 31, undeliverable));
    spin(undelForm, tr("&Undeliverable After (Days):"), "UndeliverableAfter", 32767, undeliverable);
    spin(undelForm, tr("Undeliverable &Warning After (Hours):"), "UndeliverableWarningEdit", 32767,
         undeliverable);
    undelForm->addRow(Check("UndelInfoAdmin", tr("&Info To Admin"), undeliverable));
    undelForm->addRow(tr("&Bad Mail:"), Edit("BadMailAddrEdit", 127, undeliverable));
    miscLayout->addWidget(undeliverable);
    QGroupBox* other = Group(tr("Other"), misc);
    auto* otherLayout = new QVBoxLayout(other);
    otherLayout->addWidget(Check("SSLBugFix", tr("SSL - Enable bug workaround options"), other));
    otherLayout->addWidget(Check("SMTPLFDotLF", tr("SMTP - Enable LF.LF message ending"), other));
    otherLayout->addWidget(
        Check("MXReconnect",
              tr("SMTP - Use next MX records for connections with empty or false results"), other));
    miscLayout->addWidget(other);
    QGroupBox* protocols = Group(tr("Special Server Protocols"), misc);
    auto* protocolLayout = new QVBoxLayout(protocols);
    protocolLayout->addWidget(
        Check("ChangePassProt", tr("Enable Change Password Server (Port 106)"), protocols));
    protocolLayout->addWidget(
        Check("TimeServerProt", tr("Enable Daytime Server (Port 13)"), protocols));
    miscLayout->addWidget(protocols);
    miscLayout->addStretch(1);
    pages_->addTab(misc, tr("Miscellaneous"));

    // Special
    auto* special = new QWidget(pages_);
    special->setObjectName(QStringLiteral("SpecialSheet"));
    auto* specialLayout = new QVBoxLayout(special);
    QGroupBox* specialGroup = Group(tr("Special"), special);
    auto* specialForm = new QFormLayout(specialGroup);
    specialForm->addRow(
        Check("ExternalDelivery", tr("Always Deliver All Messages Externally"), specialGroup));
    // The service ID is at most 2 characters.
    specialForm->addRow(tr("Service ID (Message Filename Prependix):"),
                        Edit("ServiceIDEdit", 2, specialGroup));
    specialForm->addRow(
        Check("NoRetryQueue", tr("Do Not Use Retry Queue && Message Bouncing"), specialGroup));
    specialLayout->addWidget(specialGroup);
    specialLayout->addStretch(1);
    pages_->addTab(special, tr("Special"));

    // Every check box click re-evaluates the binding state, even though only UseBindIP is read.
    for (QCheckBox* box : findChildren<QCheckBox*>())
        connect(box, &QCheckBox::clicked, this, &TServiceForm::UpdateBinding);
}

void TServiceForm::UpdateBinding() {
    auto* use = findChild<QCheckBox*>(QStringLiteral("UseBindIP"));
    auto* edit = findChild<QLineEdit*>(QStringLiteral("BindIP"));
    auto* button = findChild<QPushButton*>(QStringLiteral("BindButton"));
    edit->setEnabled(use->isChecked());
    // The button follows the edit's enabled state, so both are enabled only while "Bind to IP" is
    // checked.
    button->setEnabled(edit->isEnabled());
}

void TServiceForm::Fill(const TServerSettings& settings) {
    SettingsDialog::Fill(settings);
    // Each fill reopens on the General tab and sets the binding widgets from the loaded UseBindIP
    // value.
    pages_->setCurrentIndex(0);
    UpdateBinding();
}

std::vector<std::string> TServiceForm::EntryTexts() const {
    std::vector<std::string> texts;
    for (const std::string_view name : ServiceFormNumberEdits()) {
        const auto* edit = findChild<QLineEdit*>(FromLatin1(name));
        // Texts come in the order of ServiceFormNumberEdits. A name with no edit gives an empty
        // text, and text with a character outside Latin-1 is passed as "?".
        texts.push_back(edit ? ToLatin1(edit->text()).value_or("?") : std::string());
    }
    return texts;
}

Status TServiceForm::Validate() const {
    // Pairs each edit name with its text, in the same order as Store.
    const std::vector<std::string> texts = EntryTexts();
    std::vector<ServiceEntry> entries;
    const auto names = ServiceFormNumberEdits();
    for (std::size_t i = 0; i < names.size(); ++i)
        entries.push_back({names[i], texts[i]});
    // The rules run on throwaway settings, so checking changes no stored value.
    TServerSettings scratch;
    return StoreServiceNumbers(scratch, entries);
}

void TServiceForm::Store(TServerSettings& settings) const {
    // Everything is applied to a copy first, so the caller's settings are either fully updated or
    // left as they were.
    TServerSettings copy = settings;
    // Bindings go into the copy before the numbers. Rejected numbers therefore also discard the
    // changed check boxes and text fields.
    SettingsDialog::Store(copy);
    const std::vector<std::string> texts = EntryTexts();
    std::vector<ServiceEntry> entries;
    const auto names = ServiceFormNumberEdits();
    for (std::size_t i = 0; i < names.size(); ++i)
        entries.push_back({names[i], texts[i]});
    // Nothing is stored unless every entry is a number it may hold.
    if (StoreServiceNumbers(copy, entries))
        settings = copy;
}

} // namespace kestrova
