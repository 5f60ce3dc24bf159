#pragma once
// The store access layer: the one set of operations through which the
// console and the command-line tool read and write configuration data. Each
// operation has a local back end (files of an installation, or the account
// database library) and a remote one (commands to a Control service), so the
// same caller works on either.

#include "store/DomainConfig.h"
#include "support/Status.h"

#include <cstdint>
#include <string>
#include <string_view>

namespace kestrova {

class StoreAccess {
public:
    virtual ~StoreAccess() = default;

    // Reads the global settings record into the installation's record (and,
    // with it, the domain table).
    virtual Status LoadSettingsRecord() = 0;
    // Stores the installation's settings record (locally settings.cfg and
    // domains.cfg).
    virtual Status StoreSettingsRecord() = 0;

    // --- domains ----------------------------------------------------------
    // Domains are named by their index in the installation's domain table.
    // Changes of the table itself (a new, removed, renamed or swapped entry)
    // reach the disk with the next StoreSettingsRecord.

    // Brings the in-memory domain table up to date where another source
    // holds the list (the account database, a remote installation).
    virtual Status RefreshDomainTable() = 0;
    // Registers a new domain where the files alone do not make it exist.
    virtual Status AddDomainToBackend(std::string_view name) = 0;
    // Renames the domain's entry and its directory.
    virtual Status RenameDomain(std::string_view oldName, std::string_view newName) = 0;
    // Deletes the domain's files; the caller removes its entry.
    virtual Status DeleteDomainFiles(int32_t index) = 0;
    // The domain's settings; `record` holds the caller's defaults on entry and
    // keeps them for a domain that has no settings of its own yet.
    virtual Status ReadDomainConfig(int32_t index, TDomainConfig& record) = 0;
    virtual Status WriteDomainConfig(int32_t index, const TDomainConfig& record) = 0;
    // The domain's virtual IP bindings as a ";"-separated list.
    virtual Status GetDomainBindings(int32_t index, std::string& bindings) = 0;
    virtual Status SetDomainBindings(int32_t index, std::string_view bindings) = 0;
    // Exchanges the domain with the primary domain (entry 0).
    virtual Status MakeDomainPrimary(int32_t index) = 0;
};

} // namespace kestrova
