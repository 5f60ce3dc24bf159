#pragma once
// "Firewall": the address lists of the SMTP, POP3/IMAP and Control services,
// each granting or denying the addresses it holds.

#include "console/settingsdialogs/SettingsDialog.h"

namespace kestrova {

class TFirewallForm final : public SettingsDialog {
    Q_OBJECT
public:
    explicit TFirewallForm(Notifier& notifier, QWidget* parent = nullptr);
};

} // namespace kestrova
