#include "store/LocalStore.h"

#include "store/Installation.h"
#include "store/SettingsFile.h"
#include "support/PathForm.h"

namespace kestrova {

Status LocalStore::LoadSettingsRecord() {
    if (LoadSettingsFileOutcome(installation_) == SettingsLoadOutcome::ReadError)
        return Status::Failure("cannot read " +
                               ToHostPath(installation_.Paths().ConfigFile("settings.cfg")));
    return Status::Ok();
}

Status LocalStore::StoreSettingsRecord() {
    if (!SaveSettingsFile(installation_))
        return Status::Failure("cannot write the settings in " +
                               ToHostPath(installation_.Paths().ConfigDir));
    return Status::Ok();
}

} // namespace kestrova
