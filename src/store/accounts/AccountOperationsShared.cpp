// The helpers the account operations' units share, and the welcome message
// a new account finds in its mailbox.

#include "store/accounts/AccountOperationsShared.h"

#include "store/accounts/AccountAddressIndex.h"
#include "store/accounts/AccountFile.h"
#include "store/accounts/Groups.h"
#include "store/database/AccountDatabase.h"
#include "store/domains/DomainDatabase.h"
#include "store/domains/DomainOperations.h"
#include "store/install/Installation.h"
#include "store/install/InstallationLock.h"
#include "store/settings/IpPatterns.h"
#include "support/DirectoryLock.h"
#include "support/FileSystem.h"
#include "support/LockTable.h"
#include "support/PathForm.h"
#include "support/Strings.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <ctime>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace kestrova::accountops {

StoreResult<bool>
ScanDomainForAliases(const Installation& installation, std::string_view domain,
                     std::string_view aliases,
                     const std::function<bool(const TAccountRecord&, int32_t)>& visit) {
    auto path = UsersFileOf(installation, domain);
    if (!path)
        return path.status();
    std::vector<std::string> items = SplitList(Trim(aliases), ';');
    for (std::string& item : items)
        item = LowerCase(item);
    AccountFileStamp indexed;
    if (const auto candidates = AddressCandidates(*path, items, &indexed)) {
        // The file opened must be the one indexed (not one renamed over it
        // since): opened first, then its stamp compared.
        AccountFileReader reader;
        bool stale =
            !candidates->empty() && (!reader.Open(*path) || !IndexedFileUnchanged(*path, indexed));
        TAccountRecord record;
        for (const AddressCandidate& candidate : *candidates) {
            if (stale)
                break;
            if (!reader.Seek(candidate.position) || !reader.Next(record) ||
                AliasFieldHash(record.Alias()) != candidate.aliasHash) {
                stale = true;
                break;
            }
            if (visit(record, candidate.position))
                return true;
        }
        if (!stale)
            return false;
        ForgetAddressIndex(*path);
    }
    return ScanDomain(installation, domain, visit);
}

bool SettingOn(const Installation& installation, SettingsFlagField flag) {
    return installation.Settings().IsOn(flag);
}

std::string Quoted(std::string_view text) {
    return "\"" + std::string(text) + "\"";
}

// The table's spelling of a domain name (any case), or nothing.
std::optional<std::string> TableDomainName(const Installation& installation,
                                           std::string_view name) {
    std::string spelled(name);
    if (spelled.empty() || installation.Domains().FindDomainIndex(spelled, true) < 0)
        return std::nullopt;
    return spelled;
}

Status UnknownDomain(std::string_view name) {
    return Status::Failure("there is no domain " + Quoted(name));
}

StoreResult<std::string> DomainAt(const Installation& installation, int32_t index) {
    if (index < 0 || index >= installation.Domains().Count())
        return Status::Failure("there is no domain at index " + std::to_string(index));
    return installation.Domains().GetDomainName(index);
}

StoreResult<std::string> UsersFileOf(const Installation& installation, std::string_view domain) {
    auto path = UsersFilePath(installation.Paths().ConfigDir, domain);
    if (!path)
        return Status::Failure("the domain name " + Quoted(domain) +
                               " cannot name a directory of the configuration");
    return *path;
}

// Under the installation's lock: the account record now at `position` is the
// one whose fingerprint the caller holds (0: no check; -1 appends and has
// nothing to compare).
Status CheckRecordAt(const std::string& path, int32_t position, uint32_t expected) {
    if (expected == 0 || position < 0)
        return Status::Ok();
    TAccountRecord current;
    if (!ReadAccountRecord(path, position, current) ||
        RecordFingerprint(current.Bytes()) != expected)
        return Status::Failure(std::string(StaleAccountMessage));
    return Status::Ok();
}

Status CheckRemoteRecordAt(const std::string& path, int32_t position, uint32_t expected) {
    if (expected == 0 || position < 0)
        return Status::Ok();
    TRemoteAccountRecord current;
    if (!ReadRemoteAccountRecord(path, position, current) ||
        RecordFingerprint(current.Bytes()) != expected)
        return Status::Failure(std::string(StaleRemoteAccountMessage));
    return Status::Ok();
}

// The binding list of a domain as its items.
std::vector<std::string> BindingItems(const Installation& installation, int32_t index) {
    return SplitList(GetDomainBindings(installation, index));
}

bool SharesAddress(const std::vector<std::string>& a, const std::vector<std::string>& b) {
    for (const std::string& x : a) {
        for (const std::string& y : b) {
            if (x == y)
                return true;
        }
    }
    return false;
}

// Whether the address is one of the list's addresses (or inside one of its
// patterns).
bool AddressInBindings(std::string_view address, const std::vector<std::string>& items) {
    const std::string trimmed = Trim(address);
    if (trimmed.empty())
        return false;
    return std::any_of(items.begin(), items.end(), [&](const std::string& item) {
        return item == trimmed || MatchesIPPattern(trimmed, item);
    });
}

// The directory part of a path in either form, with its separator.
std::string ParentOf(std::string_view path) {
    const std::size_t cut = path.find_last_of("\\/");
    return cut == std::string_view::npos ? std::string() : std::string(path.substr(0, cut + 1));
}

// Removes a file; a file that is not there is no failure.
bool RemoveFileIfPresent(const std::string& hostPath) {
    return ::unlink(hostPath.c_str()) == 0 || errno == ENOENT;
}

// The files that belong to a removed record go with it, when they lie inside
// the configuration directory; anything else is left alone.
void RemoveOwnFiles(const Installation& installation, const std::vector<std::string>& stored) {
    for (const std::string& file : stored) {
        if (file.empty())
            continue;
        if (const auto host = ResolveInsideDirectory(installation.Paths(), file))
            (void)RemoveFileIfPresent(*host);
    }
}

void SyncToDirectory(Installation& installation, std::string_view domain,
                     const TAccountRecord& record, AccountChangeKind change) {
    if (!SettingOn(installation, SettingsNumber::LDAPSharedAddresbook))
        return;
    if (const auto& hook = installation.Hooks().syncAccountToDirectory)
        hook(installation, domain, record, change);
}

void TellPOP3ToReload(Installation& installation) {
    if (const auto& hook = installation.Hooks().sendServiceMessage)
        (void)hook(installation, ServiceIndex::POP3, ServiceReloadMessage, 0, 0);
}

// --- welcome messages --------------------------------------------------------

namespace {

// The packed DOS date and time of a local time.
uint32_t DosDateTime(std::time_t when) {
    std::tm local{};
    if (localtime_r(&when, &local) == nullptr || local.tm_year < 80)
        return 0;
    const auto year = static_cast<uint32_t>(local.tm_year - 80);
    return (year << 25) | (static_cast<uint32_t>(local.tm_mon + 1) << 21) |
           (static_cast<uint32_t>(local.tm_mday) << 16) |
           (static_cast<uint32_t>(local.tm_hour) << 11) |
           (static_cast<uint32_t>(local.tm_min) << 5) | (static_cast<uint32_t>(local.tm_sec) / 2);
}

// The message file that messages.dat names for the domain: the first line
// whose key (before "=", or before the first blank of a line without "=") is
// the domain name or "*", ignoring case.
std::optional<std::string> WelcomeMessageFile(const Installation& installation,
                                              std::string_view domain) {
    const auto text =
        ReadFileBytes(installation.Paths().ConfigFile(WelcomeListFileName), MaxWelcomeListBytes);
    if (!text)
        return std::nullopt;
    const std::string wanted = LowerCase(domain);
    std::size_t start = 0;
    while (start < text->size()) {
        std::size_t end = text->find('\n', start);
        if (end == std::string::npos)
            end = text->size();
        std::string line = text->substr(start, end - start);
        start = end + 1;
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        std::size_t split = line.find('=');
        if (split == std::string::npos)
            split = line.find_first_of(" \t");
        if (split == std::string::npos)
            continue;
        const std::string key = LowerCase(Trim(line.substr(0, split)));
        if (key != wanted && key != "*")
            continue;
        const std::string file = Trim(line.substr(split + 1));
        if (file.empty())
            return std::nullopt;
        return file;
    }
    return std::nullopt;
}

} // namespace

// Puts the domain's welcome message into a new account's mailbox: as
// "welcome.tmp" in the mailbox directory for POP3, as "welcome.imap" in its
// "inbox" folder, after the header line of an IMAP message file, otherwise.
// The message file is taken from inside the configuration directory only.
void DeliverWelcomeMessage(const Installation& installation, std::string_view domain,
                           const TAccountRecord& record) {
    const auto mailbox = MailboxDirectory(installation, record);
    const auto file = WelcomeMessageFile(installation, domain);
    if (!mailbox || !file)
        return;
    const auto source = ResolveInsideDirectory(installation.Paths(), *file);
    if (!source)
        return;
    const auto message = ReadFileBytes(*source, MaxWelcomeMessageBytes);
    if (!message)
        return;
    const uint8_t type = record.User().MailboxType();
    std::string directory = *mailbox;
    std::string bytes;
    std::string name;
    if (type == MailboxTypeCode::IMAP || type == MailboxTypeCode::IMAPAndPOP3) {
        directory += "inbox\\";
        bytes =
            "0000000000000000" + PadLeft(HexText(DosDateTime(std::time(nullptr))), 8, '0') + "\r\n";
        name = "welcome.imap";
    } else {
        name = "welcome.tmp";
    }
    bytes += *message;
    if (!ForceDirectories(directory))
        return;
    (void)WriteFileReplacing(directory + name, bytes);
}

} // namespace kestrova::accountops
