/*
 * Builds an installation from its program directory: resolves its paths, installs the domain hooks
 * on it, and names temporary files with those paths' message file prefix.
 */
#include "store/Installation.h"

#include "store/DomainOperations.h"
#include "support/Strings.h"

namespace kestrova {

Installation::Installation(std::string_view programDir)
    : paths_(ResolvePaths(programDir, settings_)) {
    InstallDomainHooks(*this);
}

std::string Installation::MakeTempFileName(std::string_view extension,
                                           std::string_view directory) const {
    return kestrova::MakeTempFileName(extension, directory, paths_.MessageFilePrefix);
}

} // namespace kestrova
