#include "policy/rules/PolicyFile.h"

#include "remote/client/ConfigFileAccess.h"
#include "store/install/Installation.h"
#include "store/install/InstallationLock.h"
#include "support/DirectoryLock.h"

namespace kestrova::policy {

Status EditPolicyFile(const Installation& installation, remote::ConfigFileAccess& files,
                      std::string_view path, const std::function<Status(std::string&)>& edit) {
    DirectoryLock lock;
    if (!files.IsRemote())
        if (Status locked = LockInstallation(installation.Paths(), lock, true); !locked)
            return locked;
    auto read = files.ReadWholeFile(path);
    if (!read)
        return read.status();
    std::string text = *read;
    const std::string before = text;
    if (Status changed = edit(text); !changed)
        return changed;
    if (text == before)
        return Status::Ok();
    return files.WriteWholeFile(path, text);
}

} // namespace kestrova::policy
