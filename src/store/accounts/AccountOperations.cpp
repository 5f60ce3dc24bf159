// Account operations that read: listing, finding, the checks before a save and
// the mailbox files of an account.

#include "store/accounts/AccountOperations.h"

#include "store/accounts/AccountFile.h"
#include "store/accounts/AccountOperationsShared.h"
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

using namespace accountops;

// --- listing -----------------------------------------------------------------

namespace {

// The bytes of a record a summary listing reads: the kind, the name and
// comment, the aliases, the username and the list server flag.
namespace D = AccountFieldDef;
// The byte ranges ReadNextFields copies in summary mode. The kind and the list server flag take
// one byte each; each text field spans its capacity plus one byte, starting at the field's own
// offset.
constexpr RecordFileReader::ByteRange kSummaryFields[] = {
    {D::Common::Kind.offset, 1},
    {D::Common::NameComment.offset, D::Common::NameComment.capacity + 1},
    {D::Common::Alias.offset, D::Common::Alias.capacity + 1},
    {D::User::Username.offset, D::User::Username.capacity + 1},
    {D::MailingList::ListServerFlag.offset, 1},
};

class FileListingSource final : public AccountListing::Source {
public:
    FileListingSource(std::string path, bool summaryOnly)
        : path_(std::move(path)), summaryOnly_(summaryOnly) {}

    AccountFileReader& Reader() { return reader_; }

    bool Next(TAccountCursor& cursor) override {
        // A reader that never opened, as for a domain with no users.cfg, ends the listing at once.
        if (!reader_.IsOpen())
            return false;
        // Taken before the read advances the reader, so the cursor's position is the index of the
        // record just read.
        const int32_t position = reader_.NextIndex();
        if (summaryOnly_) {
            // The bytes outside the fields are never written: zero from the
            // first record on.
            if (!zeroed_) {
                std::ranges::fill(cursor.RecordBytes(), uint8_t{0});
                zeroed_ = true;
            }
            // A failed read ends the listing; FailureMessage then tells an end of file apart from
            // a read error.
            if (!reader_.ReadNextFields(cursor.RecordBytes(), kSummaryFields))
                return false;
        } else if (!reader_.ReadNext(cursor.RecordBytes())) {
            return false;
        }
        cursor.SetPosition(position);
        return true;
    }
    void Close(TAccountCursor&) override { reader_.Close(); }
    // Empty when the reader did not fail, so a plain end of file reports nothing. Otherwise names
    // the file and the record index where reading stopped.
    std::string FailureMessage() const override {
        if (!reader_.Failed())
            return {};
        return "cannot read " + ToHostPath(path_) + " at record " +
               std::to_string(reader_.NextIndex());
    }

private:
    std::string path_;
    bool summaryOnly_ = false;
    bool zeroed_ = false;
    AccountFileReader reader_;
};

} // namespace

Status OpenAccounts(Installation& installation, std::string_view domain, AccountListing& listing,
                    const AccountListingOptions& options) {
    // Any earlier listing is closed first, so one AccountListing can be opened again for another
    // domain.
    listing.Close();
    const auto name = TableDomainName(installation, domain);
    if (!name)
        return UnknownDomain(domain);
    if (UsesAccountDatabase(installation))
        return DatabaseOpenAccounts(installation, *name, listing, options);
    auto path = UsersFileOf(installation, *name);
    if (!path)
        return path.status();
    auto source = std::make_unique<FileListingSource>(*path, options.summaryOnly);
    AccountFileReader& reader = source->Reader();
    // An existing path that cannot be opened is an error. It is either a file that cannot be read,
    // or something that is not a file, reported as EINVAL. Only a missing path counts as an empty
    // domain.
    if (!reader.Open(*path)) {
        if (PathExists(*path))
            return Status::Failure(FileExists(*path) ? "cannot read " + ToHostPath(*path)
                                                     : FileReadProblem(*path, EINVAL));
        // A domain that never had an account lists nothing.
        listing.Start(std::move(source), *name, 0, -1, options.option);
        return Status::Ok();
    }
    const int32_t total = reader.Count();
    int32_t position = -1;
    // The skip is clamped to the record count. With 10 records and a skip of 25 the reader seeks
    // to 10 and the position becomes 9, so the first Next finds nothing. The position is the index
    // of the last skipped record, or -1 when nothing is skipped.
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
    // A blank local part or a domain not in the table reaches no account. Both give an empty
    // result, not a failure.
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
        // The keys are the lowercased local part and the table's spelling of the domain,
        // lowercased. Store below uses the same pair, so later lookups hit it.
        const std::string key1 = LowerCase(local);
        const std::string key2 = LowerCase(*domain);
        if (useCache) {
            if (auto cached = cache.Lookup(key1, key2, AccountCacheValidation::Time))
                found = FoundAccount{*cached, *domain};
        }
        if (!found) {
            std::optional<TAccountRecord> record;
            // A database failure is passed up; a record that is simply not there leaves found
            // empty.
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
        // Searches one domain for the first record whose Alias matches the local part, with
        // groups. The hit records the domain it was found in, so a hit in another domain reports
        // that domain's spelling. The result is true when a record was accepted.
        auto scan = [&](const std::string& name) -> StoreResult<bool> {
            return ScanDomainForAliases(installation, name, local,
                                        [&](const TAccountRecord& record, int32_t) {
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
            // Only a hit in the address's own domain is cached under its keys. Hits found in other
            // domains through SearchAlias are not stored.
            if (*hit && useCache)
                cache.Store(key1, key2, found->record);
        }
        if (!found && SettingOn(installation, SettingsNumber::SearchAlias)) {
            // Only a Standard domain sends unknown aliases to the other
            // domains; an alias domain has its own rules for them.
            TDomainConfig config = DefaultDomainConfig();
            // A missing domain config is judged by the default config it started from. Any other
            // read result leaves standard false, so no other domain is searched.
            const DomainConfigRead read = ReadDomainConfig(installation, *domain, config);
            const bool standard =
                (read == DomainConfigRead::Read || read == DomainConfigRead::Missing) &&
                config.U8(DomainConfigOffset::DomainType) ==
                    static_cast<uint8_t>(DomainKind::Standard);
            if (standard) {
                const int32_t count = installation.Domains().Count();
                // Table order; the loop stops at the first hit. The address's own domain is
                // skipped by name because it was already scanned.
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
    // The folder counts only for a User with an IMAP or IMAP-and-POP3 mailbox that allows direct
    // delivery. IMAPDelivery then becomes, for example, "Sales;!". Otherwise the folder is
    // ignored.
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
    // DomainAt turns the table index into the domain's name, or a failure for an index the table
    // does not hold.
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
    // The scan stops at the first matching record, so the earliest position in file order wins.
    auto hit = ScanDomainForAliases(installation, *domain, aliases,
                                    [&](const TAccountRecord& record, int32_t at) {
                                        if (!AliasMatches(aliases, record.Alias(), &groups))
                                            return false;
                                        position = at;
                                        return true;
                                    });
    if (!hit)
        return hit.status();
    return position;
}

// --- checks ------------------------------------------------------------------

StoreResult<bool> IsAliasFree(Installation& installation, std::string_view domain,
                              std::string_view aliases) {
    // An unknown domain fails instead of reporting the alias as free.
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
    auto taken = ScanDomainForAliases(installation, *name, aliases,
                                      [&](const TAccountRecord& record, int32_t) {
                                          return AliasMatches(aliases, record.Alias(), &groups);
                                      });
    if (!taken)
        return taken.status();
    // taken is true when any record matched, so the answer is its negation.
    return !*taken;
}

StoreResult<bool> MailboxPasswordClash(Installation& installation, std::string_view user,
                                       std::string_view password, std::string_view aliases,
                                       int32_t domainIndex) {
    // Only logins by mailbox name alone can be confused.
    if (SettingOn(installation, SettingsNumber::EmailLogin) || password.empty())
        return false;
    auto domain = DomainAt(installation, domainIndex);
    if (!domain)
        return domain.status();
    if (UsesAccountDatabase(installation)) {
        bool clash = false;
        // The database side is told only whether the primary domain, index 0, has bindings.
        const bool primaryHasBindings = !BindingItems(installation, 0).empty();
        if (Status status = DatabaseMailboxPasswordClash(installation, user, password, aliases,
                                                         primaryHasBindings, *domain, clash);
            !status)
            return status;
        return clash;
    }
    // With no bindings of its own, the account's domain is compared with every domain. With
    // bindings, it is compared only with itself and with domains whose binding lists share an
    // address with its own.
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
            // The username is compared without regard to case and the password byte for byte. An
            // empty password never gets here because of the early return above.
            if (!SameText(candidate.Username(), user) || candidate.Password() != password)
                return false;
            // In the account's own domain, the record matching `aliases` is the account itself and
            // is passed over. This match uses no groups.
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
    // A blank name counts every domain of the table; otherwise only the named one, with an unknown
    // name failing.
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
            // Returning false keeps ScanDomain going, so every record of the domain is visited.
            return false;
        });
        if (!done)
            return done.status();
    }
    return users;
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
    // The mail directory is looked up only for a relative path on this machine. If it cannot be
    // read, there is no mailbox directory.
    if (!NamesAnotherMachine(path) && !IsAbsoluteStoredPath(path) &&
        !SettingsDirectory(installation.Paths(), installation.Settings(),
                           SettingsOffset::MailDirectory, mail))
        return std::nullopt;
    std::string full;
    // The two labels name the value and its source file for ResolveOnHost.
    if (!ResolveOnHost(installation.Paths(), path, mail, "the mailbox path", "users.cfg", full))
        return std::nullopt;
    // The trailing backslash lets ActivityFilePath append the file name directly.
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
    // The parent directory is created first, so touching works for a mailbox that does not exist
    // yet.
    if (!directory.empty() && !ForceDirectories(directory))
        return Status::Failure("cannot create " + ToHostPath(directory));
    // The file is replaced with empty contents, which sets its modification time to now.
    // SecondsSinceActivity reads that time.
    if (!WriteFileReplacing(activityFile, {}))
        return Status::Failure("cannot write " + ToHostPath(activityFile));
    return Status::Ok();
}

std::optional<int64_t> SecondsSinceActivity(std::string_view activityFile,
                                            std::chrono::system_clock::time_point now) {
    struct stat st {};
    const std::string host = ToHostPath(activityFile);
    // Any stat failure, not only a missing file, gives nothing.
    if (::stat(host.c_str(), &st) != 0)
        return std::nullopt;
    // The stamp keeps the nanoseconds of the modification time, so the rounding below works on the
    // exact difference.
    const auto stamp = std::chrono::system_clock::time_point(
        std::chrono::duration_cast<std::chrono::system_clock::duration>(
            std::chrono::seconds(st.st_mtim.tv_sec) +
            std::chrono::nanoseconds(st.st_mtim.tv_nsec)));
    const std::chrono::duration<double> elapsed = now - stamp;
    // llround rounds halves away from zero, so 2.5 seconds gives 3. A modification time later than
    // `now` gives a negative count.
    return static_cast<int64_t>(std::llround(elapsed.count()));
}

} // namespace kestrova
