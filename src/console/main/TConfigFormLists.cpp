// The list-file and account database buttons of the settings pages.

#include "console/accounts/ListFiles.h"
#include "console/main/TConfigForm.h"
#include "console/settings/SettingsListButtons.h"
#include "console/settings/SettingsPages.h"
#include "remote/client/RemoteSession.h"

namespace kestrova {

void TConfigForm::BuildSettingsListButtons() {
    ProvideSettingsListButtons(*pages_, [this](int tag) {
        (void)OpenListFile({&installation_, &Files(), &notifier_, &preferences_, this}, tag);
    });
    DatabaseButtonsContext database;
    database.installation = &installation_;
    database.notifier = &notifier_;
    database.parent = this;
    database.applySettings = [this] {
        (void)session_.ApplySettings(true);
    };
    database.settingsFileWritten = [this] {
        session_.TakeSettingsFile();
    };
    ProvideDatabaseButtons(*pages_, std::move(database));
    ExplainDialConnectNow(*pages_);
}

} // namespace kestrova
