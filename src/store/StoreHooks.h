#pragma once
// Steps of the settings load and save that belong to other parts of the store
// (the domain table, the engine settings, the account database library, the
// account cache). Each part installs its step here when it is built; a step
// that is not installed is skipped, and says nothing happened.

#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace kestrova {

class Installation;

struct StoreHooks {
    // Reads the domain table after settings.cfg (converting older forms).
    std::function<void(Installation&)> loadDomainTable;
    // The bytes of domains.cfg for a save; nothing when there is no table to
    // write. Without this hook a save leaves domains.cfg as it is.
    std::function<std::optional<std::string>(const Installation&)> domainTableBytes;
    // Reads the antivirus engine settings after a load.
    std::function<void(Installation&)> loadAntivirusSettings;
    // Loads the account database library and hands it its connection data;
    // run when the storage type is the database or database logging is on.
    std::function<void(Installation&)> loadDatabaseLibrary;
    // Binds the process to every processor or to the first; only the console
    // does this for its own process.
    std::function<void(bool allProcessors)> setProcessorAffinity;
    // Sizes the account cache from the settings.
    std::function<void(Installation&)> sizeAccountCache;
    // Whether the installation serves the domain (the domain table's test);
    // without it no domain counts as local.
    std::function<bool(const Installation&, std::string_view domain)> isLocalDomain;
    // Reads the antispam engine settings.
    std::function<void(Installation&)> readAntispamSettings;
};

} // namespace kestrova
