// The list-file and account database buttons of the settings pages.

#include "console/accounts/ListFiles.h"
#include "console/main/TConfigForm.h"
#include "console/settings/SettingsListButtons.h"
#include "console/settings/SettingsPages.h"
#include "remote/client/RemoteSession.h"

namespace kestrova {

void TConfigForm::BuildSettingsListButtons() {
    ProvideSettingsListButtons(*pages_, *this);
    ProvideDatabaseButtons(*pages_, *this, [this] { session_.TakeSettingsFile(); });
    ExplainDialConnectNow(*pages_);
}

} // namespace kestrova
