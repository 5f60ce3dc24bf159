#pragma once
// The domain operations of the store over one installation: the table's load
// and save, each domain's directory with its domain.cfg and bind.dat, and
// add, rename, delete, make primary and bindings. The in-memory table itself
// is DomainTable (Installation::Domains()).
//
// In the database storage mode the operations that the account database
// library mirrors go through DomainDatabase.h first and stop when it fails.

#include "store/domains/DomainConfig.h"
#include "store/install/WriteTarget.h"
#include "support/Status.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace kestrova {

class Installation;
struct InstallPaths;

// Files of a domain's directory.
inline constexpr std::string_view DomainConfigFileName = "domain.cfg";
inline constexpr std::string_view DomainBindingsFileName = "bind.dat";
inline constexpr std::string_view DomainAccountsFileName = "users.cfg";
inline constexpr std::string_view DomainAccountUpdatesFileName = "users.upd";

// The domain's directory: the configuration directory, the name and "\"
// (stored form). Nothing for a name that cannot name a directory below the
// configuration directory (IsSafeDomainDirectoryName).
std::optional<std::string> DomainDirectory(const InstallPaths& paths, std::string_view name);

// --- the table ---------------------------------------------------------------

// Reads the table from domains.cfg or, when there is none, from the older
// form at the end of settings.cfg. True when a file was opened. A domains.cfg
// that exists but cannot be read leaves the table empty and marked as failed,
// so that no save replaces the file.
bool LoadDomainTable(Installation& installation);

// Under the installation's lock, before a save: reads the table as it is on
// disk, applies this process's changes to it (DomainTable::Changes) and makes
// the result the in-memory table. Domains another process added, removed or
// renamed since our load are kept. In the database storage mode the table is
// the database's list and stays as it is.
void MergeDomainTable(Installation& installation);

// The bytes of domains.cfg for a save; nothing when the table was neither
// loaded nor changed, or its file could not be read.
std::optional<std::string> DomainTableBytes(const Installation& installation);

// Installs the domain table's steps of the settings load and save and the
// local-domain test (called by the Installation's constructor).
void InstallDomainHooks(Installation& installation);

// Brings the table up to date before it is shown or used by index: in the
// database storage mode the list comes from the account database library.
Status RefreshDomainTable(Installation& installation);

// The number of domains, after the refresh above (whose failure leaves the
// table as it was; callers that must not act on a stale list call
// RefreshDomainTable themselves).
int32_t DomainCount(Installation& installation);

// --- bindings ----------------------------------------------------------------

// The entry's own address (none for 0.0.0.0 and 255.255.255.255), then the
// trimmed first line of the domain's bind.dat, ";"-separated, cut to 255
// characters. Empty for an index outside the table.
std::string GetDomainBindings(const Installation& installation, int32_t index);

// A non-empty list is written to bind.dat (unless `remote`: then only the
// table entry changes) and the entry gets the list marker 255.255.255.255; an
// empty list deletes bind.dat and clears the entry to 0.0.0.0. Lists longer
// than 255 characters are refused.
Status SetDomainBindings(const WriteTarget& target, int32_t index, std::string_view list,
                         bool remote = false);

// --- domain.cfg --------------------------------------------------------------

// Reads the domain's domain.cfg into `record`. Anything but Read leaves the
// record as the caller prepared it.
DomainConfigRead ReadDomainConfig(const Installation& installation, std::string_view name,
                                  TDomainConfig& record);

// The settings of the domain at `index`, through the one-entry cache: a
// domain without domain.cfg yields `record` as prepared by the caller (the
// defaults); a damaged or unreadable file is an error and leaves `record`
// unchanged.
Status ReadDomainConfigAt(Installation& installation, int32_t index, TDomainConfig& record);

// Writes domain.cfg of the domain at `index` (creating its directory) through
// a temporary file, and refreshes the cache.
Status WriteDomainConfig(const WriteTarget& target, const TDomainConfig& record, int32_t index);

// What a new domain starts from: the built-in defaults, or the domain
// template while UseAccountDefaults is set and a template source is installed
// (Installation::SetDomainTemplateSource).
TDomainConfig NewDomainConfig(const Installation& installation);

// --- add, rename, make primary, delete ---------------------------------------

// Registers a new domain with the database; nothing to do with files (they
// are created by the first write of domain.cfg).
Status AddDomainToBackend(Installation& installation, std::string_view name);

// Renames the domain, its directory and its table entry, and saves the
// table: one transaction under an intent (OperationIntent.h), so a crash at
// any point leaves the old name or the new one, each with the domain's files.
// The mail server reads without our lock, so the domain never looks empty
// to it: the new directory is made first with hard links to the old files
// (the same files, so a write to either name reaches both), then the table is
// switched by one rename, and only then are the old names removed. Nothing is
// changed when the new directory's name is taken or the table cannot be
// written.
Status RenameDomain(const WriteTarget& target, std::string_view oldName, std::string_view newName);

// Adds a domain with its settings (and bindings, when the list is not
// empty) and saves the table: one transaction under an intent, so a crash
// or a failure (a full disk) leaves the installation without the domain and
// domains.cfg as it was. `record` is checked by the caller.
Status AddDomain(const WriteTarget& target, std::string_view name, const TDomainConfig& record,
                 std::string_view bindings);

// Removes the domain at `index` from the table, saves it and deletes the
// domain's domain.cfg, users.cfg, users.upd and bind.dat (and its directory
// when nothing else is left in it): one transaction under an intent. Once the
// table without the domain is on disk the files go even after a crash (the
// next program finishes it), so a later add of the same name never finds the
// old accounts; before that, a failure or a crash leaves the domain whole.
// A non-empty `expectedName` must be the name at `index` (StaleDomainMessage).
Status DeleteDomain(const WriteTarget& target, int32_t index, std::string_view expectedName = {});

// Exchanges the domain at `index` with the primary domain, names and bindings.
Status MakeDomainPrimary(const WriteTarget& target, int32_t index);

// Deletes domain.cfg, users.cfg, users.upd and bind.dat of the domain at
// `index` and removes its directory when nothing else is left in it. The
// table entry stays: the caller removes it and saves the table.
Status DeleteDomainFiles(const WriteTarget& target, int32_t index);

} // namespace kestrova
