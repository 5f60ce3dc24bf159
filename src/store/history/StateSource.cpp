/*
 * Turns one command argument into a ConfigState by deciding what kind of source it is. A leading
 * "@" goes to the journal hook. Otherwise stat on the path picks a backup archive (a regular file)
 * or a directory. A directory is read either as an installation or as a bare configuration
 * directory.
 */
#include "store/history/StateSource.h"

#include "store/install/Installation.h"
#include "support/FileSystem.h"
#include "support/PathForm.h"

#include <sys/stat.h>

namespace kestrova {

Status ResolveStateSource(std::string_view argument, const StateSourceHooks& hooks,
                          ConfigState& state) {
    // The "@" test comes before the empty test, so "@" alone reaches the empty-id refusal rather
    // than the empty-name one.
    if (argument.starts_with('@')) {
        const std::string_view id = argument.substr(1);
        if (id.empty())
            return Status::Failure("\"@\" needs the ID of a journal entry");
        if (!hooks.journalPoint)
            return Status::Failure("journal point " + std::string(argument) +
                                   " is not available: this program cannot rebuild a state "
                                   "from the change journal");
        return hooks.journalPoint(id, state);
    }
    if (argument.empty())
        return Status::Failure("an empty name is no installation or archive");
    const std::string path(argument);
    // stat follows a symbolic link in the argument itself; anything that is neither a regular file
    // nor a directory, such as a socket or device, is refused below.
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0)
        return Status::Failure("no installation, backup archive or journal point named " + path);
    if (S_ISREG(st.st_mode))
        return ConfigState::FromArchiveFile(path, state);
    if (!S_ISDIR(st.st_mode))
        return Status::Failure(path + " is neither a directory nor a backup archive");
    // An installation's program directory, unless the directory is a
    // configuration directory of its own (settings.cfg, and no configuration
    // directory of an installation below it).
    const Installation installation{path};
    // An installation's configuration directory takes precedence: a directory holding both
    // settings.cfg and an installation's config directory is read as that installation.
    const bool hasConfigDir = DirectoryExists(ToHostPath(installation.Paths().ConfigDir));
    const std::string slash = path.ends_with('/') ? path : path + "/";
    if (!hasConfigDir && PathExists(slash + "settings.cfg"))
        return ConfigState::FromConfigDirectory(slash, state);
    return ConfigState::FromInstallation(path, state);
}

} // namespace kestrova
