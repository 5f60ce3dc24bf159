#pragma once
// "Directories": the temporary, mail and logs directories of the services.

#include "console/settingsdialogs/SettingsDialog.h"

namespace kestrova {

class TDirectoriesForm final : public SettingsDialog {
    Q_OBJECT
public:
    explicit TDirectoriesForm(Notifier& notifier, QWidget* parent = nullptr);
};

} // namespace kestrova
