// What the account operations' units share: constants of the mailbox files,
// domain look-ups, record checks under the lock and the clean-up after a
// removed record. Internal to the store.
#pragma once

#include "store/accounts/AccountFile.h"
#include "store/accounts/AccountOperations.h"
#include "store/install/Installation.h"
#include "support/FileSystem.h"
#include "support/PathForm.h"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kestrova::accountops {

constexpr std::string_view WelcomeListFileName = "messages.dat";
constexpr std::string_view RespondFileName = "respond.dat";
constexpr std::string_view ActivityFileName = "active.dat";
constexpr std::size_t MaxWelcomeListBytes = std::size_t{1} << 20;
constexpr std::size_t MaxWelcomeMessageBytes = std::size_t{64} << 20;
constexpr std::size_t FolderNameCapacity = 127;

namespace MailboxTypeCode {
enum : uint8_t { POP3 = 0, IMAPAndPOP3 = 1, IMAP = 2 };
}
constexpr uint8_t RespondOnce = 2;

bool SettingOn(const Installation& installation, SettingsFlagField flag);
std::string Quoted(std::string_view text);
// The table's spelling of a domain name (any case), or nothing.
std::optional<std::string> TableDomainName(const Installation& installation, std::string_view name);
Status UnknownDomain(std::string_view name);
StoreResult<std::string> DomainAt(const Installation& installation, int32_t index);
StoreResult<std::string> UsersFileOf(const Installation& installation, std::string_view domain);
// Under the installation's lock: the account record now at `position` is the
// one whose fingerprint the caller holds (0: no check; -1 appends and has
// nothing to compare).
Status CheckRecordAt(const std::string& path, int32_t position, uint32_t expected);
Status CheckRemoteRecordAt(const std::string& path, int32_t position, uint32_t expected);

// Visits the records of the domain's users.cfg in order until `visit`
// returns true. A domain without the file has no records. Returns whether a
// visit returned true, or why the file could not be read.
template <class Visit>
StoreResult<bool> ScanDomain(const Installation& installation, std::string_view domain,
                             Visit&& visit) {
    auto path = UsersFileOf(installation, domain);
    if (!path)
        return path.status();
    AccountFileReader reader;
    if (!reader.Open(*path)) {
        if (!PathExists(*path))
            return false;
        return Status::Failure("cannot read " + ToHostPath(*path));
    }
    TAccountRecord record;
    while (true) {
        const int32_t position = reader.NextIndex();
        if (!reader.Next(record))
            break;
        if (visit(record, position))
            return true;
    }
    if (reader.Failed())
        return Status::Failure("cannot read " + ToHostPath(*path) + " at record " +
                               std::to_string(reader.NextIndex()));
    return false;
}

// Visits, in file order, the records of the domain's users.cfg that may
// match the alias items of `aliases` (the address index's candidates, each
// read again from the file), until `visit` returns true; where the file
// cannot be indexed, or a candidate no longer holds the aliases indexed, it
// visits every record as ScanDomain does. `visit` makes the comparison itself
// and must be a pure test: a record may be visited twice when the index is
// found stale part-way.
StoreResult<bool>
ScanDomainForAliases(const Installation& installation, std::string_view domain,
                     std::string_view aliases,
                     const std::function<bool(const TAccountRecord&, int32_t)>& visit);

// The binding list of a domain as its items.
std::vector<std::string> BindingItems(const Installation& installation, int32_t index);
bool SharesAddress(const std::vector<std::string>& a, const std::vector<std::string>& b);
// Whether the address is one of the list's addresses (or inside one of its
// patterns).
bool AddressInBindings(std::string_view address, const std::vector<std::string>& items);
// The directory part of a path in either form, with its separator.
std::string ParentOf(std::string_view path);
// Removes a file; a file that is not there is no failure.
bool RemoveFileIfPresent(const std::string& hostPath);
// The files that belong to a removed record go with it, when they lie inside
// the configuration directory; anything else is left alone.
void RemoveOwnFiles(const Installation& installation, const std::vector<std::string>& stored);
void SyncToDirectory(Installation& installation, std::string_view domain,
                     const TAccountRecord& record, AccountChangeKind change);
void TellPOP3ToReload(Installation& installation);
// Puts the domain's welcome message into a new account's mailbox.
void DeliverWelcomeMessage(const Installation& installation, std::string_view domain,
                           const TAccountRecord& record);

} // namespace kestrova::accountops
