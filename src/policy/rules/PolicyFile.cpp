#include "policy/rules/PolicyFile.h"

#include "store/files/ConfigFileAccess.h"
#include "store/install/Installation.h"
#include "store/install/InstallationLock.h"
#include "support/DirectoryLock.h"

namespace kestrova::policy {

namespace {

// How often an edit is made again on a file that another writer changed
// between the read and the write, before the refusal is passed on.
constexpr int kEditAttempts = 8;

} // namespace

Status EditPolicyFile(const Installation& installation, ConfigFileAccess& files,
                      std::string_view path, const std::function<Status(std::string&)>& edit) {
    DirectoryLock lock;
    if (!files.IsRemote())
        if (Status locked = LockInstallation(installation.Paths(), lock, true); !locked)
            return locked;
    Status written = Status::Ok();
    for (int attempt = 0; attempt < kEditAttempts; ++attempt) {
        auto read = files.ReadWholeFile(path);
        if (!read)
            return read.status();
        std::string text = *read;
        const std::string before = text;
        if (Status changed = edit(text); !changed)
            return changed;
        if (text == before)
            return Status::Ok();
        // Refused only when someone else wrote the file since the read: the
        // edit is made again on what they left.
        written = files.WriteWholeFile(path, text);
        if (!IsFileChangedRefusal(written))
            return written;
    }
    return written;
}

} // namespace kestrova::policy
