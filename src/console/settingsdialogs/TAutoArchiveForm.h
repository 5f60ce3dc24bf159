#pragma once
// "Auto Archive": where messages are archived and whether outgoing ones are.

#include "console/settingsdialogs/SettingsDialog.h"

namespace kestrova {

class TAutoArchiveForm final : public SettingsDialog {
    Q_OBJECT
public:
    explicit TAutoArchiveForm(Notifier& notifier, QWidget* parent = nullptr);
};

} // namespace kestrova
