#pragma once
// Steps of the settings load and save that belong to other parts of the store
// (the domain table, the engine settings, the account database library, the
// account cache), and the parts the account operations tell about their
// changes (the directory synchronisation, the services). Each part installs
// its step here when it is built; a step that is not installed is skipped, and
// says nothing happened.

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace kestrova {

class Installation;
class TAccountRecord;

// What happened to an account, as the directory synchronisation is told.
enum class AccountChangeKind : int32_t {
    Appended = 0,    // a new record was added to the domain
    Overwritten = 1, // an existing record was saved again
    Deleted = 2,     // the record was removed
};

// Indexes of the services the console signals.
namespace ServiceIndex {
enum : int32_t { SMTP = 0, POP3 = 1, Control = 2, InstantMessaging = 3 };
}
// The control message that tells a service to reload (with a selector in its
// first parameter; 0 reloads the configuration).
constexpr uint32_t ServiceReloadMessage = 1280;

struct StoreHooks {
    // Reads the domain table after settings.cfg (converting older forms).
    std::function<void(Installation&)> loadDomainTable;
    // The bytes of domains.cfg for a save; nothing when there is no table to
    // write. Without this hook a save leaves domains.cfg as it is.
    std::function<std::optional<std::string>(const Installation&)> domainTableBytes;
    // Called under the installation's lock before a save: brings the
    // in-memory table to the table on disk with this process's own changes
    // applied, so a save never drops what another process wrote since.
    std::function<void(Installation&)> mergeDomainTable;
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
    // Mirrors a change of an account into the directory's shared address book;
    // called after account saves and deletes while the settings'
    // LDAPSharedAddresbook is on.
    std::function<void(Installation&, std::string_view domain, const TAccountRecord& record,
                       AccountChangeKind change)>
        syncAccountToDirectory;
    // Sends a control message to a service (ServiceIndex); false when it
    // could not be delivered. The store sends ServiceReloadMessage to the POP3
    // service after remote.cfg changed; service messages fail silently.
    std::function<bool(Installation&, int32_t service, uint32_t message, int32_t param1,
                       int32_t param2)>
        sendServiceMessage;
};

} // namespace kestrova
