/*
 * Builds the Firewall settings window: one grid row each for SMTP, POP3/IMAP and Control. Each row
 * holds a labelled address-list edit and a Grant check box. SettingsDialog fills and stores them
 * through FirewallFormBindings.
 */
#include "console/settingsdialogs/TFirewallForm.h"

#include "consolecore/SettingsDialogBindings.h"

#include <QCheckBox>
#include <QGridLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

namespace kestrova {

TFirewallForm::TFirewallForm(Notifier& notifier, QWidget* parent)
    : SettingsDialog("TFirewallForm", tr("Firewall"), FirewallFormBindings(), notifier, parent) {
    auto* grid = new QGridLayout;
    Body()->addLayout(grid);
    // Each row pairs an address edit with its Grant box. Table order sets the grid rows 0 to 2.
    const struct {
        const char* edit;
        const char* grant;
        const char* label;
    } rows[] = {{"SMTPFireIP", "GrantSMTP", "&SMTP:"},
                {"POP3IPFire", "GrantPOP3", "&POP3/IMAP:"},
                {"ControlIPFire", "GrantControl", "&Control:"}};
    int row = 0;
    for (const auto& r : rows) {
        // Each address list accepts at most 255 characters.
        QLineEdit* edit = Edit(r.edit, 255);
        edit->setMinimumWidth(380);
        edit->setToolTip(tr("Addresses and ranges, separated by \";\""));
        auto* label = new QLabel(tr(r.label), this);
        label->setBuddy(edit);
        grid->addWidget(label, row, 0);
        grid->addWidget(edit, row, 1);
        grid->addWidget(Check(r.grant, tr("Grant")), row, 2);
        ++row;
    }
}

} // namespace kestrova
