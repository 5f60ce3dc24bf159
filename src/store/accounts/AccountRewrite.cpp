// Many accounts changed in one rewrite of each domain's users.cfg.

#include "store/accounts/AccountRewrite.h"

#include "store/accounts/AccountFile.h"
#include "store/accounts/AccountOperationsShared.h"
#include "store/database/AccountDatabase.h"
#include "store/database/AccountDatabaseLibrary.h"
#include "store/domains/DomainDatabase.h"
#include "store/history/ChangeJournal.h"
#include "store/history/StoreJournal.h"
#include "store/install/Installation.h"
#include "store/install/InstallationLock.h"
#include "store/install/OperationIntent.h"
#include "store/settings/ServerSettings.h"
#include "support/DirectoryLock.h"
#include "support/FileSystem.h"
#include "support/LockTable.h"
#include "support/PathForm.h"
#include "support/Strings.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

namespace kestrova {

using namespace accountops;

namespace {

// What one domain's rewrite needs once its file is read.
struct DomainFile {
    // Points into the caller's span of DomainRewrite, so it is valid only while RewriteAccounts
    // runs.
    const DomainRewrite* changes = nullptr;
    std::string domain;   // the table's spelling
    std::string path;     // users.cfg, stored form
    std::string relative; // below the configuration directory, "/"-separated
    // Empty until the file storage reads it; the database storage leaves it empty.
    std::string bytes;    // the file as read (scrambled), rewritten in place in memory
};

// Reads errno when it is called, so it must run before any later call can overwrite errno; this is
// why the write failure captures its reason before rolling back.
std::string ErrnoText() {
    return std::strerror(errno);
}

// Applies the record scrambler in place to the whole record; since scrambling is its own inverse,
// this turns a stored record into its plain form.
void Unscramble(TAccountRecord& record) {
    ScrambleRecord(record.Bytes().data(), AccountRecordSize, 0);
}

// The journal's entry of one changed account, as a save of that account alone
// makes it: the record before and after (unscrambled).
JournalEntry AccountSavedEntry(const std::string& domain, std::string_view relative,
                               const AccountRewrite& account, std::span<const uint8_t> before) {
    // The entry names the account as its first alias, "@", and the domain, and places it at byte
    // offset position times AccountRecordSize; for example, position 3 starts at three record
    // sizes into the file.
    JournalEntry entry;
    entry.summary = "account saved";
    entry.objects.push_back(RecordObject(JournalKind::Account,
                                         account.record.FirstAlias() + "@" + domain, relative,
                                         int64_t(account.position) * int64_t(AccountRecordSize),
                                         before, std::span<const uint8_t>(account.record.Bytes())));
    return entry;
}

// The database storage: every change in one transaction of the library's
// connection (its bulk calls), rolled back whole when one fails.
Status RewriteInDatabase(const WriteTarget& target, std::span<const DomainFile> files) {
    // The installation lock is held from here to return, across the whole transaction and the
    // journal write.
    Installation& installation = target.Target();
    DirectoryLock installationLock;
    if (Status locked = LockInstallation(installation.Paths(), installationLock); !locked)
        return locked;
    {
        // Each DatabaseSession lives only for one step: the transaction is begun in this one and
        // ended in a later one, with the per-account reads and saves in between.
        DatabaseSession db(installation, true);
        if (!db.Usable())
            return db.Failure();
        // Both bulk calls are checked before beginning, so a library that could begin but not end
        // a transaction is never left with one open.
        if (!db.Fn().DBBeginBulk || !db.Fn().DBEndBulk)
            return Status::Failure("the account database library has no transactions (bulk "
                                   "calls), so many accounts cannot change in one step; change "
                                   "them one by one");
        if (!db.Fn().DBBeginBulk())
            return db.Failure();
    }
    // Ends the open transaction with 0, ignoring its result, and hands back the failure it was
    // given, so every early return below discards all saves made so far.
    const auto rollBack = [&installation](Status failure) {
        DatabaseSession db(installation, true);
        if (db.Usable())
            (void)db.Fn().DBEndBulk(0);
        return failure;
    };
    // Indexed like files and each file's accounts, in the same order, so before[f][i] is the old
    // record of files[f].changes->accounts[i] when journal entries are built after the commit.
    std::vector<std::vector<TAccountRecord>> before(files.size());
    for (std::size_t f = 0; f < files.size(); ++f) {
        const DomainFile& file = files[f];
        for (const AccountRewrite& account : file.changes->accounts) {
            std::optional<TAccountRecord> current;
            if (Status read =
                    DatabaseReadAccountAt(installation, file.domain, account.position, current);
                !read)
                return rollBack(read);
            // A missing record, or one whose fingerprint differs from the caller's expectation, is
            // reported as stale; an expected fingerprint of 0 skips the comparison.
            if (!current || (account.expected != 0 &&
                             RecordFingerprint(current->Bytes()) != account.expected))
                return rollBack(Status::Failure(std::string(StaleAccountMessage)));
            before[f].push_back(*current);
            int32_t savedAt = -1;
            if (Status saved = DatabaseSaveAccount(installation, file.domain, account.record,
                                                   account.position, savedAt);
                !saved)
                return rollBack(saved);
        }
    }
    {
        // DBEndBulk(1) commits; if the session cannot open or the commit is refused, the message
        // says nothing was changed.
        DatabaseSession db(installation, true);
        if (!db.Usable() || !db.Fn().DBEndBulk(1))
            return Status::Failure("the account database did not take the changes: " +
                                   db.Failure().message() + "; no account was changed");
    }
    std::vector<JournalEntry> entries;
    const bool journalled = target.Context().journal;
    for (std::size_t f = 0; f < files.size(); ++f) {
        const DomainFile& file = files[f];
        // Cached accounts of each domain are dropped only after the commit succeeds, so a failed
        // transaction leaves the cache untouched.
        installation.AccountCache().ForgetDomain(file.domain);
        for (std::size_t i = 0; journalled && i < file.changes->accounts.size(); ++i)
            entries.push_back(AccountSavedEntry(file.domain, {}, file.changes->accounts[i],
                                                before[f][i].Bytes()));
    }
    // A record of the account database has no file.
    if (journalled)
        (void)JournalChanges(target.Context(), installation.Paths().ConfigDir, std::move(entries),
                             true);
    // A journal failure here does not undo the committed transaction, unlike in the file storage.
    return Status::Ok();
}

// Runs after either storage has stored every change, and only then.
void AfterRewrite(Installation& installation, std::span<const DomainFile> files) {
    for (const DomainFile& file : files) {
        for (const AccountRewrite& account : file.changes->accounts) {
            const TAccountRecord& record = account.record;
            // For a user account whose respond mode is anything but RespondOnce, the respond file
            // in its mailbox directory is removed if present; a removal failure is ignored.
            if (record.Kind() == AccountKindCode::User &&
                record.User().RespondMode() != RespondOnce) {
                if (const auto mailbox = MailboxDirectory(installation, record))
                    (void)RemoveFileIfPresent(ToHostPath(*mailbox + std::string(RespondFileName)));
            }
            // Every changed account is synced as overwritten, whatever its kind.
            SyncToDirectory(installation, file.domain, record, AccountChangeKind::Overwritten);
        }
    }
}

} // namespace

// Every domain and account is validated first; nothing is locked or written unless all of them
// pass, and then the work goes to either the database or the users.cfg files.
Status RewriteAccounts(const WriteTarget& target, std::span<const DomainRewrite> domains) {
    Installation& installation = target.Target();
    const bool database = UsesAccountDatabase(installation);
    const std::string& configDir = installation.Paths().ConfigDir;
    std::vector<DomainFile> files;
    files.reserve(domains.size());
    for (const DomainRewrite& changes : domains) {
        // A domain with no accounts is skipped entirely, so it takes no part in the check for a
        // domain named twice.
        if (changes.accounts.empty())
            continue;
        auto domain = DomainAt(installation, changes.domainIndex);
        if (!domain)
            return domain.status();
        // Duplicates are compared by the table's spelling that DomainAt returns, not by the
        // caller's index.
        for (const DomainFile& other : files) {
            if (other.domain == *domain)
                return Status::Failure("the domain " + Quoted(*domain) + " is named twice");
        }
        std::string path;
        std::string relative;
        // With the database storage, path and relative stay empty, because records there have no
        // file.
        if (!database) {
            auto users = UsersFileOf(installation, *domain);
            if (!users)
                return users.status();
            // A users.cfg outside the configuration directory is refused, because its journal
            // entries and the intent need a path below that directory.
            const auto below = JournalRelativePath(configDir, *users);
            if (!below)
                return Status::Failure(ToHostPath(*users) +
                                       " is outside the configuration directory");
            path = *users;
            relative = *below;
        }
        std::vector<int32_t> positions;
        positions.reserve(changes.accounts.size());
        for (const AccountRewrite& account : changes.accounts) {
            if (Trim(account.record.Alias()).empty())
                return Status::Failure("an account without an alias cannot be saved");
            positions.push_back(account.position);
        }
        // The sorted copy makes any repeat adjacent; for example, positions {5, 2, 5} sort to {2,
        // 5, 5}, and position 5 is reported.
        std::sort(positions.begin(), positions.end());
        if (std::adjacent_find(positions.begin(), positions.end()) != positions.end())
            return Status::Failure("the account at position " +
                                   std::to_string(*std::adjacent_find(positions.begin(),
                                                                      positions.end())) +
                                   " of " + Quoted(*domain) + " is changed twice");
        // After sorting, the front is the smallest, so one test rejects every negative position;
        // positions past the end are caught later against the file or the database read.
        if (positions.front() < 0)
            return Status::Failure("no account position " + std::to_string(positions.front()));
        files.push_back({&changes, *domain, path, relative, {}});
    }
    // When nothing is left to change, it returns success without taking any lock.
    if (files.empty())
        return Status::Ok();
    if (database) {
        if (Status changed = RewriteInDatabase(target, files); !changed)
            return changed;
        AfterRewrite(installation, files);
        return Status::Ok();
    }

    // The installation lock and then the account-files store lock are held through reading,
    // writing and journalling.
    DirectoryLock installationLock;
    if (Status locked = LockInstallation(installation.Paths(), installationLock); !locked)
        return locked;
    auto storeLock = TakeStoreLock(StoreLock::AccountFiles);

    // Read and check everything before the first change.
    const bool journalled = target.Context().journal;
    std::vector<JournalEntry> entries;
    if (journalled) {
        std::size_t total = 0;
        for (const DomainFile& file : files)
            total += file.changes->accounts.size();
        entries.reserve(total);
    }
    for (DomainFile& file : files) {
        const auto shape = InspectRecordFile(file.path, AccountRecordSize);
        if (!shape)
            return Status::Failure(std::string(StaleAccountMessage));
        // The size is computed in 64 bits, so a large record count cannot overflow before being
        // compared with the limit; a torn tail counts toward the size.
        if (static_cast<uint64_t>(shape->records) * AccountRecordSize + shape->tornBytes >
            MaxRecordFileBytes)
            return Status::Failure(ToHostPath(file.path) + " is larger than " +
                                   std::to_string(MaxRecordFileBytes) + " bytes");
        // The read is capped at one byte above the limit.
        auto bytes = ReadFileBytes(file.path, MaxRecordFileBytes + 1);
        if (!bytes)
            return Status::Failure("cannot read " + ToHostPath(file.path) + ": " + ErrnoText());
        file.bytes = std::move(*bytes);
        // Integer division leaves out a torn tail, so a position that falls in it is treated as
        // stale.
        const std::size_t records = file.bytes.size() / AccountRecordSize;
        for (const AccountRewrite& account : file.changes->accounts) {
            // A record that is gone, or is no longer the one the caller
            // decided on, sends the caller back to read the domain again.
            if (static_cast<std::size_t>(account.position) >= records)
                return Status::Failure(std::string(StaleAccountMessage));
            // The record is copied out and then unscrambled, so the fingerprint is taken over the
            // plain bytes, as the caller's expected value is.
            TAccountRecord current;
            std::memcpy(current.Bytes().data(),
                        file.bytes.data() +
                            static_cast<std::size_t>(account.position) * AccountRecordSize,
                        AccountRecordSize);
            Unscramble(current);
            if (account.expected != 0 && RecordFingerprint(current.Bytes()) != account.expected)
                return Status::Failure(std::string(StaleAccountMessage));
            // The entry is made now, from the record just read, and written
            // once the files are.
            if (journalled)
                entries.push_back(
                    AccountSavedEntry(file.domain, file.relative, account, current.Bytes()));
        }
        // This runs only after every account of this file has passed its checks; earlier files may
        // already be changed in memory, but nothing reaches disk until every file passes.
        for (const AccountRewrite& account : file.changes->accounts) {
            // Scrambling is its own inverse: the new record is scrambled
            // where it lands.
            auto* at = reinterpret_cast<uint8_t*>(file.bytes.data()) +
                       static_cast<std::size_t>(account.position) * AccountRecordSize;
            std::memcpy(at, account.record.Bytes().data(), AccountRecordSize);
            ScrambleRecord(at, AccountRecordSize, 0);
        }
    }

    // Each kept relative path lets Rollback put that users.cfg back if a later write or the
    // journal fails.
    OperationIntent intent(configDir, "accounts changed");
    for (const DomainFile& file : files)
        intent.Keeps(file.relative);
    if (Status begun = intent.Begin(); !begun)
        return begun;
    for (const DomainFile& file : files) {
        if (!WriteFileReplacing(file.path, file.bytes)) {
            // The reason is captured before Rollback, which could change errno.
            const std::string reason = ErrnoText();
            intent.Rollback();
            return Status::Failure("cannot write " + ToHostPath(file.path) + ": " + reason +
                                   "; no account was changed");
        }
        // Each domain's cache is dropped as soon as its file is replaced.
        installation.AccountCache().ForgetDomain(file.domain);
    }

    // One entry per account, each revertible alone, all of them appended
    // under the writer lock this rewrite holds with one write per segment,
    // and flushed with the files when the intent ends.
    const uint64_t failures = JournalAppendFailures();
    if (journalled)
        (void)JournalChanges(target.Context(), configDir, std::move(entries), true);
    if (const uint64_t failed = JournalAppendFailures() - failures; failed != 0) {
        // The history cannot hold the changes (a full disk): every file goes
        // back rather than the changes being kept unrecorded.
        const std::string why = LastJournalAppendFailure();
        // The files are restored and the counted failures marked undone, so they are not reported
        // as lost history.
        intent.Rollback(false);
        JournalAppendFailuresUndone(failed);
        // Caches are dropped again because the files just returned to their old contents.
        for (const DomainFile& file : files)
            installation.AccountCache().ForgetDomain(file.domain);
        return Status::Failure("the change history could not record the changes (" + why +
                               "); nothing was changed");
    }
    if (Status committed = intent.Commit(); !committed)
        return committed;
    // The store lock is released before AfterRewrite, while the installation lock is still held
    // until return.
    storeLock.unlock();
    AfterRewrite(installation, files);
    return Status::Ok();
}

} // namespace kestrova
