// Account operations that write: save, delete, the remote account records and
// adding many accounts at once.

#include "store/accounts/AccountFile.h"
#include "store/accounts/AccountOperations.h"
#include "store/accounts/AccountOperationsShared.h"
#include "store/accounts/Groups.h"
#include "store/database/AccountDatabase.h"
#include "store/domains/DomainDatabase.h"
#include "store/domains/DomainOperations.h"
#include "store/files/ConfigWriter.h"
#include "store/history/ChangeJournal.h"
#include "store/history/JournalEntry.h"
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

namespace {

std::string AccountAddress(const TAccountRecord& record, std::string_view domain) {
    return record.FirstAlias() + "@" + std::string(domain);
}

} // namespace

// --- saving and deleting -----------------------------------------------------

StoreResult<int32_t> SaveAccount(const WriteTarget& target, int32_t domainIndex,
                                 const TAccountRecord& record, int32_t position,
                                 uint32_t expected) {
    // Position -1 appends and a position from 0 names a record to overwrite; anything below -1,
    // like a blank Alias, is refused before any lock is taken.
    Installation& installation = target.Target();
    if (Trim(record.Alias()).empty())
        return Status::Failure("an account without an alias cannot be saved");
    if (position < -1)
        return Status::Failure("no account position " + std::to_string(position));
    // The domain index is resolved before the transaction, so an unknown domain changes nothing.
    auto domain = DomainAt(installation, domainIndex);
    if (!domain)
        return domain.status();

    int32_t savedAt = -1;
    bool appended = false;
    {
        // Other programs write this installation too: the position is checked
        // and written under the installation's lock, in one step.
        ConfigWriter::Transaction change(installation.Paths(), target.Context(), "account saved");
        if (UsesAccountDatabase(installation)) {
            if (Status locked = change.Begin(false); !locked)
                return locked;
            // The fingerprint check is skipped when `expected` is 0 or the save appends, so such a
            // save overwrites whatever the position holds.
            if (expected != 0 && position >= 0) {
                if (Status same = DatabaseCheckAccountAt(installation, *domain, position, expected);
                    !same)
                    return same;
            }
            // The record a save replaces, read under the same lock, for the
            // journal: a change of an account is recorded like an addition.
            std::optional<TAccountRecord> replaced;
            // The replaced record is read only when a journal is kept, since only the journal
            // entry uses it.
            if (position >= 0 && target.Context().journal) {
                if (Status read = DatabaseReadAccountAt(installation, *domain, position, replaced);
                    !read)
                    return read;
            }
            if (Status status =
                    DatabaseSaveAccount(installation, *domain, record, position, savedAt);
                !status)
                return status;
            // In the database storage only position -1 counts as an addition; the save itself
            // reports in savedAt where the record went.
            appended = position == -1;
            // The cache is forgotten inside the transaction, so a later read of the domain goes
            // back to the store.
            installation.AccountCache().ForgetDomain(*domain);
            std::optional<std::span<const uint8_t>> previous;
            if (replaced)
                previous = std::span<const uint8_t>(replaced->Bytes());
            // The summary follows whether a replaced record was read: with one the entry holds
            // before and after, without one only the new bytes.
            change.SetSummary(previous ? "account saved" : "account added");
            // The offset is the record's byte position: savedAt 4 gives 4 × AccountRecordSize. The
            // path stays empty in the database storage.
            change.Record(JournalKind::Account, AccountAddress(record, *domain), {},
                          int64_t(savedAt) * int64_t(AccountRecordSize), previous,
                          std::span<const uint8_t>(record.Bytes()));
            change.Commit();
        } else {
            auto path = UsersFileOf(installation, *domain);
            if (!path)
                return path.status();
            if (Status locked = change.Begin(true); !locked)
                return locked;
            // The account-files lock is held with the transaction until the block ends, so the
            // count, the check and the write below see one state of users.cfg.
            auto lock = TakeStoreLock(StoreLock::AccountFiles);
            const auto directory = DomainDirectory(installation.Paths(), *domain);
            // The domain's directory is made first so that a new domain's users.cfg can be written
            // at all.
            if (!directory || !ForceDirectories(*directory))
                return Status::Failure("cannot create the directory of " + Quoted(*domain) +
                                       " in " + ToHostPath(installation.Paths().ConfigDir));
            // The record count before the write tells an append at the end from an overwrite; a
            // file that cannot be inspected counts as 0 records.
            const auto shape = InspectRecordFile(*path, AccountRecordSize);
            const int32_t before = shape ? shape->records : 0;
            // The check, and for the change journal the record the write
            // replaces, are read through the same open file as the write.
            std::vector<uint8_t> replaced;
            // The fingerprint check, the stale-record refusal and the capture of the replaced
            // bytes all happen inside this one write call.
            if (Status status =
                    WriteAccountRecord(*path, record, position, &savedAt,
                                       {expected, StaleAccountMessage,
                                        target.Context().journal ? &replaced : nullptr});
                !status)
                return status;
            std::optional<std::span<const uint8_t>> previous;
            // Only a full record's worth of replaced bytes counts as the previous record; anything
            // else, such as after an append, leaves it empty and the summary reads "account
            // added".
            if (replaced.size() == AccountRecordSize)
                previous = std::span<const uint8_t>(replaced);
            // Writing at the current count is an append too: a file of 3 records written at
            // position 3 gains a fourth.
            appended = position == -1 || position == before;
            installation.AccountCache().ForgetDomain(*domain);
            change.SetSummary(previous ? "account saved" : "account added");
            // The last argument marks the file as made by this save when it could not be inspected
            // before the write.
            change.Record(JournalKind::Account, AccountAddress(record, *domain), *path,
                          int64_t(savedAt) * int64_t(AccountRecordSize), previous,
                          std::span<const uint8_t>(record.Bytes()), !shape);
            change.Commit();
        }
    }

    // These steps run after the transaction has ended and its locks are released; their results
    // are not checked and do not change the returned position.
    if (record.Kind() == AccountKindCode::User) {
        const auto user = record.User();
        // The welcome message goes only to a newly added User whose RemoteAddressMode is 0, and
        // only while UseWelcomeBox is on.
        if (appended && user.RemoteAddressMode() == 0 &&
            SettingOn(installation, SettingsNumber::UseWelcomeBox))
            DeliverWelcomeMessage(installation, *domain, record);
        // The responder forgets whom it answered unless it answers once only.
        if (user.RespondMode() != RespondOnce) {
            // respond.dat is removed only when the mailbox directory can be found; a missing file
            // or a failed removal is ignored.
            if (const auto mailbox = MailboxDirectory(installation, record))
                (void)RemoveFileIfPresent(ToHostPath(*mailbox + std::string(RespondFileName)));
        }
    }
    // Every successful save reaches the directory synchronisation, as an addition or as an
    // overwrite.
    SyncToDirectory(installation, *domain, record,
                    appended ? AccountChangeKind::Appended : AccountChangeKind::Overwritten);
    return savedAt;
}

Status DeleteAccount(const WriteTarget& target, int32_t domainIndex, int32_t position,
                     TAccountRecord* removed, uint32_t expected) {
    Installation& installation = target.Target();
    auto domain = DomainAt(installation, domainIndex);
    if (!domain)
        return domain.status();
    // Position -1 names no account: the call succeeds without locking or changing anything, and
    // `removed` is left as it was.
    if (position == -1)
        return Status::Ok();
    if (position < -1)
        return Status::Failure("no account position " + std::to_string(position));
    TAccountRecord record;
    {
        ConfigWriter::Transaction change(installation.Paths(), target.Context(), "account deleted");
        // Unlike in SaveAccount, the transaction is begun before the storage mode is chosen, with
        // the same argument for both.
        if (Status locked = change.Begin(false); !locked)
            return locked;
        if (UsesAccountDatabase(installation)) {
            // In the database storage a zero fingerprint skips the check; the file storage hands
            // `expected` to CheckRecordAt in every case.
            if (expected != 0) {
                if (Status same = DatabaseCheckAccountAt(installation, *domain, position, expected);
                    !same)
                    return same;
            }
            if (Status status = DatabaseDeleteAccount(installation, *domain, position, record);
                !status)
                return status;
            installation.AccountCache().ForgetDomain(*domain);
            // The entry holds the deleted bytes as before and nothing as after, at the record's
            // former byte offset.
            change.Record(JournalKind::Account, AccountAddress(record, *domain), {},
                          int64_t(position) * int64_t(AccountRecordSize),
                          std::span<const uint8_t>(record.Bytes()), std::nullopt, false, true);
        } else {
            auto path = UsersFileOf(installation, *domain);
            if (!path)
                return path.status();
            // The check and the removal both run under the account-files lock, so for writers that
            // take this lock the record checked is the record removed.
            auto lock = TakeStoreLock(StoreLock::AccountFiles);
            if (Status same = CheckRecordAt(*path, position, expected); !same)
                return same;
            if (Status status = RemoveAccountRecord(*path, position, &record); !status)
                return status;
            installation.AccountCache().ForgetDomain(*domain);
            change.Record(JournalKind::Account, AccountAddress(record, *domain), *path,
                          int64_t(position) * int64_t(AccountRecordSize),
                          std::span<const uint8_t>(record.Bytes()), std::nullopt, false, true);
        }
        // The account's own file goes only once the account is gone.
        RemoveOwnFiles(installation, {record.OwnFile()});
        // The commit comes only after the record and its own file are gone, so a failure earlier
        // in the block leaves no entry committed.
        change.Commit();
    }
    // Synchronisation follows the commit and the release of the locks; `removed` gets the record
    // only on success.
    SyncToDirectory(installation, *domain, record, AccountChangeKind::Deleted);
    if (removed)
        *removed = record;
    return Status::Ok();
}

// --- remote accounts ---------------------------------------------------------

StoreResult<int32_t> ReadRemoteAccount(Installation& installation, int32_t position,
                                       TRemoteAccountRecord& record) {
    // A read only: it takes the account-files lock but no transaction.
    const std::string path = RemoteAccountsFilePath(installation.Paths().ConfigDir);
    auto lock = TakeStoreLock(StoreLock::AccountFiles);
    const auto shape = InspectRecordFile(path, RemoteAccountRecordSize);
    // A file that cannot be inspected is an error only when it exists; a missing file reads as 0
    // remote accounts.
    if (!shape) {
        if (PathExists(path))
            return Status::Failure("cannot read " + ToHostPath(path));
        return 0;
    }
    // A position outside 0 to count-1 leaves `record` untouched and still returns the count, so -1
    // asks for the count alone.
    if (position >= 0 && position < shape->records &&
        !ReadRemoteAccountRecord(path, position, record))
        return Status::Failure("cannot read " + ToHostPath(path) + " at record " +
                               std::to_string(position));
    // The result is the number of records in the file, not the position read.
    return shape->records;
}

StoreResult<int32_t> WriteRemoteAccount(const WriteTarget& target,
                                        const TRemoteAccountRecord& record, int32_t position,
                                        uint32_t expected) {
    Installation& installation = target.Target();
    const std::string path = RemoteAccountsFilePath(installation.Paths().ConfigDir);
    int32_t writtenAt = -1;
    {
        ConfigWriter::Transaction change(installation.Paths(), target.Context(),
                                         "remote account saved");
        if (Status locked = change.Begin(true); !locked)
            return locked;
        auto lock = TakeStoreLock(StoreLock::AccountFiles);
        // Whether the file exists is taken before the write, so the journal entry can mark a file
        // this save made.
        const bool created = !PathExists(path);
        // The record the write replaces is read through its open file.
        std::vector<uint8_t> replaced;
        if (Status status =
                WriteRemoteAccountRecord(path, record, position, &writtenAt,
                                         {expected, StaleRemoteAccountMessage,
                                          target.Context().journal ? &replaced : nullptr});
            !status)
            return status;
        std::optional<std::span<const uint8_t>> previous;
        // As in SaveAccount, only a full record's worth of replaced bytes counts as a previous
        // record.
        if (replaced.size() == RemoteAccountRecordSize)
            previous = std::span<const uint8_t>(replaced);
        change.SetSummary(previous ? "remote account saved" : "remote account added");
        change.Record(JournalKind::RemoteAccount, record.Name(), path,
                      int64_t(writtenAt) * int64_t(RemoteAccountRecordSize), previous,
                      std::span<const uint8_t>(record.Bytes()), created);
        change.Commit();
    }
    // The POP3 service is told to reload only after the transaction has ended.
    TellPOP3ToReload(installation);
    return writtenAt;
}

Status DeleteRemoteAccount(const WriteTarget& target, int32_t position,
                           TRemoteAccountRecord* removed, uint32_t expected) {
    Installation& installation = target.Target();
    const std::string path = RemoteAccountsFilePath(installation.Paths().ConfigDir);
    TRemoteAccountRecord record;
    {
        ConfigWriter::Transaction change(installation.Paths(), target.Context(),
                                         "remote account deleted");
        if (Status locked = change.Begin(false); !locked)
            return locked;
        auto lock = TakeStoreLock(StoreLock::AccountFiles);
        // The fingerprint is checked under the same lock as the removal that follows.
        if (Status same = CheckRemoteRecordAt(path, position, expected); !same)
            return same;
        if (Status status = RemoveRemoteAccountRecord(path, position, &record); !status)
            return status;
        change.Record(JournalKind::RemoteAccount, record.Name(), path,
                      int64_t(position) * int64_t(RemoteAccountRecordSize),
                      std::span<const uint8_t>(record.Bytes()), std::nullopt, false, true);
        // The remote account's own files go after its record is removed and before the commit.
        RemoveOwnFiles(installation, record.OwnFiles());
        change.Commit();
    }
    TellPOP3ToReload(installation);
    // `removed` is filled only once every step has succeeded.
    if (removed)
        *removed = record;
    return Status::Ok();
}

// --- adding many accounts ----------------------------------------------------

Status AppendAccounts(const WriteTarget& target, int32_t domainIndex,
                      std::span<const TAccountRecord> records) {
    Installation& installation = target.Target();
    auto domain = DomainAt(installation, domainIndex);
    if (!domain)
        return domain.status();
    // Every record's Alias is checked before anything is locked, so one blank alias refuses the
    // whole batch and nothing is written.
    for (const TAccountRecord& record : records) {
        if (Trim(record.Alias()).empty())
            return Status::Failure("an account without an alias cannot be saved");
    }
    // Every account added is one entry of the history, in both storage modes.
    ConfigWriter::Transaction change(installation.Paths(), target.Context(), "accounts added");
    if (Status status = change.Begin(false); !status)
        return status;
    // A successful Begin does not settle that the lock is held; without it, as when the
    // configuration directory is missing, the batch is refused here.
    if (!change.Locked())
        return Status::Failure("The configuration directory " +
                               ToHostPath(installation.Paths().ConfigDir) +
                               " does not exist; nothing was changed.");
    // The database storage saves one record at a time through SaveAccount at position -1, each
    // with its own journal entry. A failure stops the loop and keeps the records already stored,
    // e.g. "stored 2 of 5 accounts, then: …" when the third one fails.
    if (UsesAccountDatabase(installation)) {
        std::size_t stored = 0;
        for (const TAccountRecord& record : records) {
            if (auto saved = SaveAccount(target, domainIndex, record, -1); !saved)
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
    // A file the append makes goes again when its revert empties it.
    const bool createdFile = !PathExists(*path);
    // The append writes every record in one call and reports the position of the first one
    // written.
    int32_t first = 0;
    if (Status status = AppendAccountRecordsWhole(*path, records, &first); !status)
        return status;
    installation.AccountCache().ForgetDomain(*domain);
    // The file was replaced whole: the entry is flushed with it.
    for (std::size_t i = 0; i < records.size(); ++i)
        change.Record(JournalKind::Account, AccountAddress(records[i], *domain), *path,
                      (int64_t(first) + int64_t(i)) * int64_t(AccountRecordSize), std::nullopt,
                      std::span<const uint8_t>(records[i].Bytes()), createdFile, true);
    change.Commit();
    // The setting is read once, after the commit, for the whole batch.
    const bool welcome = SettingOn(installation, SettingsNumber::UseWelcomeBox);
    // Record by record, these are SaveAccount's steps for an added account, and their results are
    // not checked.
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
