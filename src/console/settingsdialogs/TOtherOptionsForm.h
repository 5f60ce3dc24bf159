#pragma once
// "Other Options": log-in options, the atomic clock, the list files of the
// protocols, and the tray and automatic start boxes of the services. Those
// belong to the older Windows family only: here, as on an NT system, they
// stay disabled, show what is stored and are stored back unchanged, and no
// automatic start entry is touched.

#include "console/settingsdialogs/SettingsDialog.h"

namespace kestrova {

class TOtherOptionsForm final : public SettingsDialog {
    Q_OBJECT
public:
    explicit TOtherOptionsForm(Notifier& notifier, QWidget* parent = nullptr);

    void Fill(const TServerSettings& settings) override;
    // `NTPButton` follows "Atomic Clock Sync (Daytime)".
    void UpdateEnabling();
};

} // namespace kestrova
