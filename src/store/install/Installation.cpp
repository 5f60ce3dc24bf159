/*
 * Builds an Installation: resolves its paths into the settings record, gives the account cache a
 * way to find each domain's users file, and fills the store hooks the settings load and save use.
 * The write target built from the installation alone writes in the installation's own context.
 */
#include "store/install/Installation.h"

#include "store/accounts/AccountFile.h"
#include "store/database/AccountDatabaseLibrary.h"
#include "store/directory/DirectorySync.h"
#include "store/domains/DomainOperations.h"
#include "store/install/WriteTarget.h"
#include "store/settings/AntivirusMigration.h"
#include "support/Strings.h"

namespace kestrova {

WriteTarget::WriteTarget(Installation& installation)
    : installation_(installation), context_(installation.Writes()) {}

// ResolvePaths writes into settings_, which works only because settings_ is declared before paths_
// and so is already constructed here.
Installation::Installation(std::string_view programDir)
    : paths_(ResolvePaths(programDir, settings_)), accountCache_([this](std::string_view domain) {
          // A domain whose users file cannot be located gives an empty path.
          return UsersFilePath(paths_.ConfigDir, domain).value_or(std::string());
      }) {
    InstallDomainHooks(*this);
    hooks_.loadDatabaseLibrary = LoadDatabaseLibrary;
    InstallDirectorySync(*this);
    hooks_.loadAntivirusSettings = MigrateAntivirusAction;
    // The cache takes its size from the settings at every load; a change of
    // size frees every entry.
    hooks_.sizeAccountCache = [](Installation& installation) {
        installation.AccountCache().Resize(SizeAccountCache(installation.Settings()));
    };
}

std::string Installation::MakeTempFileName(std::string_view extension,
                                           std::string_view directory) const {
    return kestrova::MakeTempFileName(extension, directory, paths_.MessageFilePrefix);
}

} // namespace kestrova
