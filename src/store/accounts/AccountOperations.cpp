#include "store/accounts/AccountOperations.h"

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

namespace kestrova {

namespace {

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

bool SettingOn(const Installation& installation, uint32_t offset) {
    return installation.Settings().Bool(offset);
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
    if (!SettingOn(installation, SettingsOffset::LDAPSharedAddresbook))
        return;
    if (const auto& hook = installation.Hooks().syncAccountToDirectory)
        hook(installation, domain, record, change);
}

void TellPOP3ToReload(Installation& installation) {
    if (const auto& hook = installation.Hooks().sendServiceMessage)
        (void)hook(installation, ServiceIndex::POP3, ServiceReloadMessage, 0, 0);
}

// --- welcome messages --------------------------------------------------------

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

// --- logins --------------------------------------------------------------------

// The Windows network log-on of accounts with UseNTPassword. This platform
// has no such log-on, so it never accepts.
bool SystemLogon(std::string_view /*ntDomain*/, std::string_view /*user*/,
                 std::string_view /*password*/) {
    return false;
}

struct LoginName {
    std::string local;  // the whole login when it has no "@"
    std::string domain; // the table's spelling; empty without "@"
    bool hasDomain = false;
};

class LoginCheck {
public:
    LoginCheck(Installation& installation, const AuthenticationContext& context, LoginName login)
        : installation_(installation), context_(context), login_(std::move(login)),
          groups_(installation.Paths().ConfigDir) {}

    // Whether the record of `domain` (index `domainIndex`) accepts the login.
    bool Accepts(const TAccountRecord& record, std::string_view domain, int32_t domainIndex) {
        if (record.Kind() != AccountKindCode::User)
            return false;
        const auto user = record.User();
        // Accounts whose login is disabled never log in.
        if (user.State() == 1 || user.State() == 2)
            return false;
        const bool byName = SameText(user.Username(), login_.local);
        const bool byAlias = !byName && login_.hasDomain && SameText(domain, login_.domain) &&
                             AliasMatches(login_.local, record.Alias(), &groups_);
        if (!byName && !byAlias)
            return false;
        bool passwordRight = user.AnyPassword() || user.Password() == context_.password;
        if (!passwordRight && user.UseNTPassword() && context_.allowSystemLogon) {
            const std::string ntUser = user.NTUser().empty() ? user.Username() : user.NTUser();
            passwordRight = SystemLogon(user.NTDomain(), ntUser, context_.password);
        }
        if (!passwordRight)
            return false;
        if (!Trim(context_.connectingAddress).empty() && domainIndex >= 0) {
            const auto bindings = BindingItems(installation_, domainIndex);
            if (!bindings.empty() && !AddressInBindings(context_.connectingAddress, bindings))
                return false;
        }
        return true;
    }

private:
    Installation& installation_;
    const AuthenticationContext& context_;
    LoginName login_;
    AccountGroups groups_;
};

void WaitAfterFailedLogin(const Installation& installation, const AuthenticationContext& context) {
    const std::chrono::milliseconds delay = installation.FailedLoginDelay();
    if (!context.delayOnFailure || delay.count() <= 0)
        return;
    if (context.sleep)
        context.sleep(delay);
    else
        std::this_thread::sleep_for(delay);
}

// The domains a login is looked for in, pass by pass (indexes of the table).
std::vector<std::vector<int32_t>> LoginPasses(Installation& installation, const LoginName& login,
                                              std::string_view connectingAddress) {
    const DomainTable& table = installation.Domains();
    const int32_t count = table.Count();
    std::vector<int32_t> all(static_cast<std::size_t>(std::max(count, 0)));
    for (int32_t i = 0; i < count; ++i)
        all[static_cast<std::size_t>(i)] = i;
    const bool emailLogin = SettingOn(installation, SettingsOffset::EmailLogin);
    std::string spelled = login.domain;
    const int32_t loginDomain = login.hasDomain ? table.FindDomainIndex(spelled, true) : -1;
    if (login.hasDomain && loginDomain < 0)
        return {};
    if (emailLogin) {
        // Only a full address logs in, and only in its own domain.
        if (loginDomain < 0)
            return {};
        return {{loginDomain}};
    }
    // With virtual IP bindings the address the client connected to names the
    // domain to try first.
    if (count > 0 && !Trim(connectingAddress).empty() && !BindingItems(installation, 0).empty()) {
        for (int32_t i = 0; i < count; ++i) {
            if (AddressInBindings(connectingAddress, BindingItems(installation, i)))
                return {{i}, all};
        }
    }
    if (loginDomain >= 0)
        return {{loginDomain}, all};
    return {all};
}

} // namespace

// --- listing -----------------------------------------------------------------

namespace {

class FileListingSource final : public AccountListing::Source {
public:
    explicit FileListingSource(std::string path) : path_(std::move(path)) {}

    AccountFileReader& Reader() { return reader_; }

    bool Next(TAccountCursor& cursor) override {
        if (!reader_.IsOpen())
            return false;
        const int32_t position = reader_.NextIndex();
        if (!reader_.ReadNext(cursor.RecordBytes()))
            return false;
        cursor.SetPosition(position);
        return true;
    }
    void Close(TAccountCursor&) override { reader_.Close(); }
    std::string FailureMessage() const override {
        if (!reader_.Failed())
            return {};
        return "cannot read " + ToHostPath(path_) + " at record " +
               std::to_string(reader_.NextIndex());
    }

private:
    std::string path_;
    AccountFileReader reader_;
};

} // namespace

Status OpenAccounts(Installation& installation, std::string_view domain, AccountListing& listing,
                    const AccountListingOptions& options) {
    listing.Close();
    const auto name = TableDomainName(installation, domain);
    if (!name)
        return UnknownDomain(domain);
    if (UsesAccountDatabase(installation))
        return DatabaseOpenAccounts(installation, *name, listing, options);
    auto path = UsersFileOf(installation, *name);
    if (!path)
        return path.status();
    auto source = std::make_unique<FileListingSource>(*path);
    AccountFileReader& reader = source->Reader();
    if (!reader.Open(*path)) {
        if (PathExists(*path))
            return Status::Failure("cannot read " + ToHostPath(*path));
        // A domain that never had an account lists nothing.
        listing.Start(std::move(source), *name, 0, -1, options.option);
        return Status::Ok();
    }
    const int32_t total = reader.Count();
    int32_t position = -1;
    if (options.skip > 0) {
        const int32_t skip = std::min(options.skip, total);
        if (!reader.Seek(skip))
            return Status::Failure("cannot read " + ToHostPath(*path));
        position = skip - 1;
    }
    listing.Start(std::move(source), *name, total, position, options.option);
    return Status::Ok();
}

// --- finding -----------------------------------------------------------------

StoreResult<std::optional<FoundAccount>> FindAccount(Installation& installation,
                                                     std::string_view address, bool useCache) {
    using Result = std::optional<FoundAccount>;
    const AddressParts parts = installation.Domains().DomainOfAddress(address);
    std::string local = parts.user;
    std::erase(local, '"');
    std::string folder;
    if (const std::size_t colon = local.find(':'); colon != std::string::npos) {
        folder = Trim(local.substr(colon + 1)).substr(0, FolderNameCapacity);
        local.erase(colon);
    }
    if (Trim(local).empty())
        return Result{};
    const auto domain = TableDomainName(installation, parts.domain);
    if (!domain)
        return Result{};

    std::optional<FoundAccount> found;
    if (UsesAccountDatabase(installation)) {
        // The database has no file stamp to validate against: cached
        // accounts count while they were used within the last 30 seconds.
        TAccountCache& cache = installation.AccountCache();
        const std::string key1 = LowerCase(local);
        const std::string key2 = LowerCase(*domain);
        if (useCache) {
            if (auto cached = cache.Lookup(key1, key2, AccountCacheValidation::Time))
                found = FoundAccount{*cached, *domain};
        }
        if (!found) {
            std::optional<TAccountRecord> record;
            if (Status status = DatabaseFindAccount(installation, local, *domain, record); !status)
                return status;
            if (record) {
                found = FoundAccount{*record, *domain};
                if (useCache)
                    cache.Store(key1, key2, *record);
            }
        }
    } else {
        TAccountCache& cache = installation.AccountCache();
        const std::string key1 = LowerCase(local);
        const std::string key2 = LowerCase(*domain);
        if (useCache) {
            if (auto cached = cache.Lookup(key1, key2, AccountCacheValidation::FileStamp))
                found = FoundAccount{*cached, *domain};
        }
        AccountGroups groups(installation.Paths().ConfigDir);
        auto scan = [&](const std::string& name) -> StoreResult<bool> {
            return ScanDomain(installation, name, [&](const TAccountRecord& record, int32_t) {
                if (!AliasMatches(local, record.Alias(), &groups))
                    return false;
                found = FoundAccount{record, name};
                return true;
            });
        };
        if (!found) {
            auto hit = scan(*domain);
            if (!hit)
                return hit.status();
            if (*hit && useCache)
                cache.Store(key1, key2, found->record);
        }
        if (!found && SettingOn(installation, SettingsOffset::SearchAlias)) {
            // Only a Standard domain sends unknown aliases to the other
            // domains; an alias domain has its own rules for them.
            TDomainConfig config = DefaultDomainConfig();
            const DomainConfigRead read = ReadDomainConfig(installation, *domain, config);
            const bool standard =
                (read == DomainConfigRead::Read || read == DomainConfigRead::Missing) &&
                config.U8(DomainConfigOffset::DomainType) ==
                    static_cast<uint8_t>(DomainKind::Standard);
            if (standard) {
                const int32_t count = installation.Domains().Count();
                for (int32_t i = 0; i < count && !found; ++i) {
                    const std::string other = installation.Domains().GetDomainName(i);
                    if (SameText(other, *domain))
                        continue;
                    auto hit = scan(other);
                    if (!hit)
                        return hit.status();
                }
            }
        }
    }
    if (found && !folder.empty() && found->record.Kind() == AccountKindCode::User) {
        auto user = found->record.User();
        const uint8_t type = user.MailboxType();
        if ((type == MailboxTypeCode::IMAP || type == MailboxTypeCode::IMAPAndPOP3) &&
            user.DirectDeliveryAllowed())
            user.SetIMAPDelivery(folder + ";!");
    }
    return found;
}

StoreResult<std::optional<int32_t>>
FindAccountPosition(Installation& installation, int32_t domainIndex, std::string_view aliases) {
    using Result = std::optional<int32_t>;
    auto domain = DomainAt(installation, domainIndex);
    if (!domain)
        return domain.status();
    if (UsesAccountDatabase(installation)) {
        Result position;
        if (Status status = DatabaseFindAccountPosition(installation, *domain, aliases, position);
            !status)
            return status;
        return position;
    }
    AccountGroups groups(installation.Paths().ConfigDir);
    Result position;
    auto hit = ScanDomain(installation, *domain, [&](const TAccountRecord& record, int32_t at) {
        if (!AliasMatches(aliases, record.Alias(), &groups))
            return false;
        position = at;
        return true;
    });
    if (!hit)
        return hit.status();
    return position;
}

// --- saving and deleting -----------------------------------------------------

StoreResult<int32_t> SaveAccount(Installation& installation, int32_t domainIndex,
                                 const TAccountRecord& record, int32_t position,
                                 uint32_t expected) {
    if (Trim(record.Alias()).empty())
        return Status::Failure("an account without an alias cannot be saved");
    if (position < -1)
        return Status::Failure("no account position " + std::to_string(position));
    auto domain = DomainAt(installation, domainIndex);
    if (!domain)
        return domain.status();

    int32_t savedAt = -1;
    bool appended = false;
    {
        // Other programs write this installation too: the position is checked
        // and written under the installation's lock, in one step.
        DirectoryLock installationLock;
        if (UsesAccountDatabase(installation)) {
            if (Status locked = LockInstallation(installation.Paths(), installationLock); !locked)
                return locked;
            if (expected != 0 && position >= 0) {
                if (Status same = DatabaseCheckAccountAt(installation, *domain, position, expected);
                    !same)
                    return same;
            }
            if (Status status =
                    DatabaseSaveAccount(installation, *domain, record, position, savedAt);
                !status)
                return status;
            appended = position == -1;
            installation.AccountCache().ForgetDomain(*domain);
        } else {
            auto path = UsersFileOf(installation, *domain);
            if (!path)
                return path.status();
            if (Status locked = LockInstallation(installation.Paths(), installationLock, true);
                !locked)
                return locked;
            auto lock = TakeStoreLock(StoreLock::Link);
            const auto directory = DomainDirectory(installation.Paths(), *domain);
            if (!directory || !ForceDirectories(*directory))
                return Status::Failure("cannot create the directory of " + Quoted(*domain) +
                                       " in " + ToHostPath(installation.Paths().ConfigDir));
            const auto shape = InspectRecordFile(*path, AccountRecordSize);
            const int32_t before = shape ? shape->records : 0;
            // The check reads the record at the position through the same
            // open file as the write.
            if (Status status = WriteAccountRecord(*path, record, position, &savedAt,
                                                   {expected, StaleAccountMessage});
                !status)
                return status;
            appended = position == -1 || position == before;
            installation.AccountCache().ForgetDomain(*domain);
        }
    }

    if (record.Kind() == AccountKindCode::User) {
        const auto user = record.User();
        if (appended && user.RemoteAddressMode() == 0 &&
            SettingOn(installation, SettingsOffset::UseWelcomeBox))
            DeliverWelcomeMessage(installation, *domain, record);
        // The responder forgets whom it answered unless it answers once only.
        if (user.RespondMode() != RespondOnce) {
            if (const auto mailbox = MailboxDirectory(installation, record))
                (void)RemoveFileIfPresent(ToHostPath(*mailbox + std::string(RespondFileName)));
        }
    }
    SyncToDirectory(installation, *domain, record,
                    appended ? AccountChangeKind::Appended : AccountChangeKind::Overwritten);
    return savedAt;
}

Status DeleteAccount(Installation& installation, int32_t domainIndex, int32_t position,
                     TAccountRecord* removed, uint32_t expected) {
    auto domain = DomainAt(installation, domainIndex);
    if (!domain)
        return domain.status();
    if (position == -1)
        return Status::Ok();
    if (position < -1)
        return Status::Failure("no account position " + std::to_string(position));
    TAccountRecord record;
    {
        DirectoryLock installationLock;
        if (Status locked = LockInstallation(installation.Paths(), installationLock); !locked)
            return locked;
        if (UsesAccountDatabase(installation)) {
            if (expected != 0) {
                if (Status same = DatabaseCheckAccountAt(installation, *domain, position, expected);
                    !same)
                    return same;
            }
            if (Status status = DatabaseDeleteAccount(installation, *domain, position, record);
                !status)
                return status;
            installation.AccountCache().ForgetDomain(*domain);
        } else {
            auto path = UsersFileOf(installation, *domain);
            if (!path)
                return path.status();
            auto lock = TakeStoreLock(StoreLock::Link);
            if (Status same = CheckRecordAt(*path, position, expected); !same)
                return same;
            if (Status status = RemoveAccountRecord(*path, position, &record); !status)
                return status;
            installation.AccountCache().ForgetDomain(*domain);
        }
        // The account's own file goes only once the account is gone.
        RemoveOwnFiles(installation, {record.OwnFile()});
    }
    SyncToDirectory(installation, *domain, record, AccountChangeKind::Deleted);
    if (removed)
        *removed = record;
    return Status::Ok();
}

// --- checks ------------------------------------------------------------------

StoreResult<bool> IsAliasFree(Installation& installation, std::string_view domain,
                              std::string_view aliases) {
    const auto name = TableDomainName(installation, domain);
    if (!name)
        return UnknownDomain(domain);
    if (UsesAccountDatabase(installation)) {
        bool isFree = false;
        if (Status status = DatabaseIsAliasFree(installation, *name, aliases, isFree); !status)
            return status;
        return isFree;
    }
    AccountGroups groups(installation.Paths().ConfigDir);
    auto taken = ScanDomain(installation, *name, [&](const TAccountRecord& record, int32_t) {
        return AliasMatches(aliases, record.Alias(), &groups);
    });
    if (!taken)
        return taken.status();
    return !*taken;
}

StoreResult<bool> MailboxPasswordClash(Installation& installation, std::string_view user,
                                       std::string_view password, std::string_view aliases,
                                       int32_t domainIndex) {
    // Only logins by mailbox name alone can be confused.
    if (SettingOn(installation, SettingsOffset::EmailLogin) || password.empty())
        return false;
    auto domain = DomainAt(installation, domainIndex);
    if (!domain)
        return domain.status();
    if (UsesAccountDatabase(installation)) {
        bool clash = false;
        const bool primaryHasBindings = !BindingItems(installation, 0).empty();
        if (Status status = DatabaseMailboxPasswordClash(installation, user, password, aliases,
                                                         primaryHasBindings, *domain, clash);
            !status)
            return status;
        return clash;
    }
    const auto ownBindings = BindingItems(installation, domainIndex);
    const int32_t count = installation.Domains().Count();
    for (int32_t i = 0; i < count; ++i) {
        const bool own = i == domainIndex;
        // A domain with its own addresses is reached only through them: its
        // logins meet only domains that share one of them.
        if (!ownBindings.empty() && !own &&
            !SharesAddress(ownBindings, BindingItems(installation, i)))
            continue;
        const std::string name = installation.Domains().GetDomainName(i);
        auto clash = ScanDomain(installation, name, [&](const TAccountRecord& record, int32_t) {
            if (record.Kind() != AccountKindCode::User)
                return false;
            const auto candidate = record.User();
            if (!SameText(candidate.Username(), user) || candidate.Password() != password)
                return false;
            return !own || !AliasMatches(aliases, record.Alias(), nullptr);
        });
        if (!clash)
            return clash.status();
        if (*clash)
            return true;
    }
    return false;
}

StoreResult<int32_t> CountUserAccounts(Installation& installation, std::string_view domain) {
    std::vector<std::string> names;
    if (Trim(domain).empty()) {
        const int32_t count = installation.Domains().Count();
        for (int32_t i = 0; i < count; ++i)
            names.push_back(installation.Domains().GetDomainName(i));
    } else {
        const auto name = TableDomainName(installation, domain);
        if (!name)
            return UnknownDomain(domain);
        names.push_back(*name);
    }
    int32_t users = 0;
    for (const std::string& name : names) {
        if (UsesAccountDatabase(installation)) {
            AccountListing listing;
            if (Status status = DatabaseOpenAccounts(installation, name, listing, {}); !status)
                return status;
            while (listing.Next())
                users += listing.Cursor().U8(0) == AccountKindCode::User ? 1 : 0;
            if (listing.Failed())
                return Status::Failure(listing.FailureMessage());
            continue;
        }
        auto done = ScanDomain(installation, name, [&](const TAccountRecord& record, int32_t) {
            if (record.Kind() == AccountKindCode::User)
                ++users;
            return false;
        });
        if (!done)
            return done.status();
    }
    return users;
}

// --- logins ------------------------------------------------------------------

std::optional<AuthenticatedAccount> AuthenticateAccount(Installation& installation,
                                                        const AuthenticationContext& context) {
    std::string login = Trim(context.login);
    if (SettingOn(installation, SettingsOffset::ConvertAuth))
        std::replace_if(
            login.begin(), login.end(), [](char c) { return c == '%' || c == '/'; }, '@');

    std::optional<AuthenticatedAccount> accepted;
    LoginName name;
    if (login.find('@') != std::string::npos) {
        const AddressParts parts = installation.Domains().DomainOfAddress(login);
        name.local = parts.user;
        name.domain = TableDomainName(installation, parts.domain).value_or(parts.domain);
        name.hasDomain = true;
    } else {
        name.local = login;
    }

    if (!login.empty() && UsesAccountDatabase(installation)) {
        std::optional<TAccountRecord> record;
        std::string domain;
        if (DatabaseAuthenticate(installation, login, context.password, context.connectingAddress,
                                 record, domain) &&
            record)
            accepted = AuthenticatedAccount{domain, *record};
    } else if (!name.local.empty()) {
        const auto passes = LoginPasses(installation, name, context.connectingAddress);
        LoginCheck check(installation, context, name);
        TAccountCache& cache = installation.AccountCache();
        const DomainTable& table = installation.Domains();

        // Cached accounts of the domains the login may use, while their
        // users.cfg is unchanged.
        if (context.useCache && cache.Used() > 0) {
            std::vector<int32_t> allowed;
            for (const auto& pass : passes)
                allowed.insert(allowed.end(), pass.begin(), pass.end());
            (void)cache.VisitValid(
                AccountCacheValidation::FileStamp,
                [&](std::string_view, std::string_view domain, const TAccountRecord& record) {
                    const auto index = table.IndexOf(domain);
                    if (!index ||
                        std::find(allowed.begin(), allowed.end(), *index) == allowed.end())
                        return false;
                    if (!check.Accepts(record, domain, *index))
                        return false;
                    accepted = AuthenticatedAccount{table.GetDomainName(*index), record};
                    return true;
                });
        }

        std::vector<bool> scanned(static_cast<std::size_t>(std::max(table.Count(), 0)), false);
        for (const auto& pass : passes) {
            for (const int32_t index : pass) {
                if (accepted)
                    break;
                if (index < 0 || static_cast<std::size_t>(index) >= scanned.size() ||
                    scanned[static_cast<std::size_t>(index)])
                    continue;
                scanned[static_cast<std::size_t>(index)] = true;
                const std::string domain = table.GetDomainName(index);
                // An unreadable users.cfg accepts nobody.
                (void)ScanDomain(installation, domain, [&](const TAccountRecord& record, int32_t) {
                    if (!check.Accepts(record, domain, index))
                        return false;
                    accepted = AuthenticatedAccount{domain, record};
                    return true;
                });
            }
        }
        if (accepted && context.useCache)
            cache.Store(LowerCase(accepted->record.FirstAlias()), LowerCase(accepted->domain),
                        accepted->record);
    }

    if (!accepted) {
        WaitAfterFailedLogin(installation, context);
        return std::nullopt;
    }
    if (accepted->record.User().InactivityDays() != 0) {
        if (const auto activity = ActivityFilePath(installation, accepted->record))
            (void)TouchActivity(*activity);
    }
    return accepted;
}

// --- mailbox files -----------------------------------------------------------

std::optional<std::string> MailboxDirectory(const Installation& installation,
                                            const TAccountRecord& record) {
    if (record.Kind() != AccountKindCode::User)
        return std::nullopt;
    const std::string path = Trim(record.User().MailboxPath());
    if (path.empty())
        return std::nullopt;
    // A relative mailbox stays below the mail directory.
    for (const std::string& part : SplitList(ToStoredPath(path), '\\')) {
        if (part == "..")
            return std::nullopt;
    }
    // A drive or a share names a directory of another machine: found through
    // the drive map, or not at all; a relative path lies below the mail
    // directory, never below the current one.
    std::string mail;
    if (!NamesAnotherMachine(path) && !IsAbsoluteStoredPath(path) &&
        !SettingsDirectory(installation.Paths(), installation.Settings(),
                           SettingsOffset::MailDirectory, mail))
        return std::nullopt;
    std::string full;
    if (!ResolveOnHost(installation.Paths(), path, mail, "the mailbox path", "users.cfg", full))
        return std::nullopt;
    return IncludeBackslash(full);
}

std::optional<std::string> ActivityFilePath(const Installation& installation,
                                            const TAccountRecord& record) {
    const auto mailbox = MailboxDirectory(installation, record);
    if (!mailbox)
        return std::nullopt;
    return *mailbox + std::string(ActivityFileName);
}

Status TouchActivity(std::string_view activityFile) {
    const std::string directory = ParentOf(activityFile);
    if (!directory.empty() && !ForceDirectories(directory))
        return Status::Failure("cannot create " + ToHostPath(directory));
    if (!WriteFileReplacing(activityFile, {}))
        return Status::Failure("cannot write " + ToHostPath(activityFile));
    return Status::Ok();
}

std::optional<int64_t> SecondsSinceActivity(std::string_view activityFile,
                                            std::chrono::system_clock::time_point now) {
    struct stat st {};
    const std::string host = ToHostPath(activityFile);
    if (::stat(host.c_str(), &st) != 0)
        return std::nullopt;
    const auto stamp = std::chrono::system_clock::time_point(
        std::chrono::duration_cast<std::chrono::system_clock::duration>(
            std::chrono::seconds(st.st_mtim.tv_sec) +
            std::chrono::nanoseconds(st.st_mtim.tv_nsec)));
    const std::chrono::duration<double> elapsed = now - stamp;
    return static_cast<int64_t>(std::llround(elapsed.count()));
}

// --- remote accounts ---------------------------------------------------------

StoreResult<int32_t> ReadRemoteAccount(Installation& installation, int32_t position,
                                       TRemoteAccountRecord& record) {
    const std::string path = RemoteAccountsFilePath(installation.Paths().ConfigDir);
    auto lock = TakeStoreLock(StoreLock::Link);
    const auto shape = InspectRecordFile(path, RemoteAccountRecordSize);
    if (!shape) {
        if (PathExists(path))
            return Status::Failure("cannot read " + ToHostPath(path));
        return 0;
    }
    if (position >= 0 && position < shape->records &&
        !ReadRemoteAccountRecord(path, position, record))
        return Status::Failure("cannot read " + ToHostPath(path) + " at record " +
                               std::to_string(position));
    return shape->records;
}

StoreResult<int32_t> WriteRemoteAccount(Installation& installation,
                                        const TRemoteAccountRecord& record, int32_t position,
                                        uint32_t expected) {
    const std::string path = RemoteAccountsFilePath(installation.Paths().ConfigDir);
    int32_t writtenAt = -1;
    {
        DirectoryLock installationLock;
        if (Status locked = LockInstallation(installation.Paths(), installationLock, true); !locked)
            return locked;
        auto lock = TakeStoreLock(StoreLock::Link);
        if (Status status = WriteRemoteAccountRecord(path, record, position, &writtenAt,
                                                     {expected, StaleRemoteAccountMessage});
            !status)
            return status;
    }
    TellPOP3ToReload(installation);
    return writtenAt;
}

Status DeleteRemoteAccount(Installation& installation, int32_t position,
                           TRemoteAccountRecord* removed, uint32_t expected) {
    const std::string path = RemoteAccountsFilePath(installation.Paths().ConfigDir);
    TRemoteAccountRecord record;
    {
        DirectoryLock installationLock;
        if (Status locked = LockInstallation(installation.Paths(), installationLock); !locked)
            return locked;
        auto lock = TakeStoreLock(StoreLock::Link);
        if (Status same = CheckRemoteRecordAt(path, position, expected); !same)
            return same;
        if (Status status = RemoveRemoteAccountRecord(path, position, &record); !status)
            return status;
        RemoveOwnFiles(installation, record.OwnFiles());
    }
    TellPOP3ToReload(installation);
    if (removed)
        *removed = record;
    return Status::Ok();
}

// --- adding many accounts ----------------------------------------------------

Status AppendAccounts(Installation& installation, int32_t domainIndex,
                      std::span<const TAccountRecord> records) {
    auto domain = DomainAt(installation, domainIndex);
    if (!domain)
        return domain.status();
    for (const TAccountRecord& record : records) {
        if (Trim(record.Alias()).empty())
            return Status::Failure("an account without an alias cannot be saved");
    }
    DirectoryLock lock;
    if (Status status = DirectoryLock::Acquire(installation.Paths().ConfigDir, lock); !status)
        return status;
    if (UsesAccountDatabase(installation)) {
        std::size_t stored = 0;
        for (const TAccountRecord& record : records) {
            if (auto saved = SaveAccount(installation, domainIndex, record, -1); !saved)
                return Status::Failure("stored " + std::to_string(stored) + " of " +
                                       std::to_string(records.size()) +
                                       " accounts, then: " + saved.message());
            ++stored;
        }
        return Status::Ok();
    }
    auto path = UsersFileOf(installation, *domain);
    if (!path)
        return path.status();
    const auto directory = DomainDirectory(installation.Paths(), *domain);
    if (!directory || !ForceDirectories(*directory))
        return Status::Failure("cannot create the directory of " + Quoted(*domain) + " in " +
                               ToHostPath(installation.Paths().ConfigDir));
    if (Status status = AppendAccountRecordsWhole(*path, records); !status)
        return status;
    installation.AccountCache().ForgetDomain(*domain);
    const bool welcome = SettingOn(installation, SettingsOffset::UseWelcomeBox);
    for (const TAccountRecord& record : records) {
        if (record.Kind() == AccountKindCode::User) {
            const auto user = record.User();
            if (welcome && user.RemoteAddressMode() == 0)
                DeliverWelcomeMessage(installation, *domain, record);
            if (user.RespondMode() != RespondOnce) {
                if (const auto mailbox = MailboxDirectory(installation, record))
                    (void)RemoveFileIfPresent(ToHostPath(*mailbox + std::string(RespondFileName)));
            }
        }
        SyncToDirectory(installation, *domain, record, AccountChangeKind::Appended);
    }
    return Status::Ok();
}

} // namespace kestrova
