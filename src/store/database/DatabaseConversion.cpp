#include "store/database/DatabaseConversion.h"

#include "store/accounts/AccountFile.h"
#include "store/accounts/AccountOperations.h"
#include "store/database/AccountCursor.h"
#include "store/database/AccountDatabaseLibrary.h"
#include "store/domains/DomainOperations.h"
#include "store/files/ConfigWriter.h"
#include "store/history/JournalEntry.h"
#include "store/history/StoreJournal.h"
#include "store/install/Installation.h"
#include "store/install/InstallationLock.h"
#include "store/install/OperationIntent.h"
#include "store/settings/ServerSettings.h"
#include "store/settings/SettingsFields.h"
#include "store/settings/SettingsFile.h"
#include "store/settings/SettingsMerge.h"
#include "support/FileSystem.h"
#include "support/PathForm.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <optional>
#include <unistd.h>
#include <vector>

namespace kestrova {

namespace {

namespace fs = std::filesystem;

constexpr uint8_t DatabaseStorageType = 2;
constexpr uint8_t StandardStorageType = 1;

// Sets the storage type for the time of a conversion.
class StorageTypeSwitch {
public:
    StorageTypeSwitch(Installation& installation, uint8_t type)
        : settings_(installation.Settings()), saved_(settings_.AccountStorageType()) {
        settings_.SetValue(SettingsNumber::AccountStorageType, type);
    }
    ~StorageTypeSwitch() { settings_.SetValue(SettingsNumber::AccountStorageType, saved_); }
    StorageTypeSwitch(const StorageTypeSwitch&) = delete;
    StorageTypeSwitch& operator=(const StorageTypeSwitch&) = delete;

private:
    TServerSettings& settings_;
    uint8_t saved_;
};

DatabaseTaskResult Succeeded(DatabaseTask task) {
    return {true, false, std::string(DatabaseTaskSuccessMessage(task)), {}};
}

DatabaseTaskResult Failed(std::string message, std::string detail = {}) {
    return {false, false, std::move(message), std::move(detail)};
}

DatabaseTaskResult ConversionFailed(std::string detail) {
    return Failed(std::string(ConversionErrorMessage), std::move(detail));
}

DatabaseTaskResult ConversionCancelled() {
    return {false, true, std::string(ConversionCancelledMessage), {}};
}

// Accounts between two reports of progress.
constexpr int64_t ProgressStep = 256;

// Tells `progress` how far a conversion is; false when it asks to stop.
class ProgressReport {
public:
    ProgressReport(const DatabaseProgress& progress, int64_t total)
        : progress_(progress), total_(total) {}
    // One more account; false to stop.
    bool Step() {
        ++done_;
        return done_ % ProgressStep != 0 || Report();
    }
    bool Report() { return !progress_ || progress_(done_, std::max(total_, done_)); }

private:
    const DatabaseProgress& progress_;
    int64_t total_;
    int64_t done_ = 0;
};

// The accounts in the files of every domain, from the files' lengths.
int64_t AccountsInFiles(const Installation& installation) {
    int64_t total = 0;
    for (int32_t i = 0; i < installation.Domains().Count(); ++i) {
        const auto path =
            UsersFilePath(installation.Paths().ConfigDir, installation.Domains().GetDomainName(i));
        std::error_code ec;
        const auto size = path ? fs::file_size(ToHostPath(*path), ec) : 0;
        if (!ec)
            total += static_cast<int64_t>(size / AccountRecordSize);
    }
    return total;
}

uint8_t FileStorageType(const Installation& installation) {
    const uint8_t type = installation.Settings().AccountStorageType();
    return type == DatabaseStorageType ? StandardStorageType : type;
}

// The settings record as settings.cfg holds it now (nullopt when it cannot
// be read), through a second view of the installation so that this
// process's record stays as it is.
std::optional<TServerSettings> SettingsOnDisk(const Installation& installation) {
    Installation view(installation.Paths().ProgramDir);
    if (!LoadSettingsFile(view, true))
        return std::nullopt;
    return view.Settings();
}

// Saves the settings at the end of a conversion without undoing what another
// program stored while it ran: under the installation's lock, the fields this
// process changed since `atStart` (what settings.cfg held when the conversion
// began) are laid over the file's record as it is now.
bool SaveSettingsAfterConversion(const WriteTarget& target,
                                 const std::optional<TServerSettings>& atStart,
                                 std::string& failure) {
    Installation& installation = target.Target();
    DirectoryLock lock;
    if (Status locked = LockInstallation(installation.Paths(), lock); !locked) {
        failure = locked.message();
        return false;
    }
    if (atStart) {
        std::optional<TServerSettings> now = SettingsOnDisk(installation);
        if (now) {
            if (MergeSettingsChange(*atStart, installation.Settings(), *now) ==
                SettingsMergeOutcome::Stale) {
                failure = "a field this conversion changes was changed by another program "
                          "meanwhile";
                return false;
            }
            // The domain table's count and form stay this process's: the
            // save merges the table itself.
            now->SetValue(SettingsNumber::DomainCount,
                          installation.Settings().Value(SettingsNumber::DomainCount));
            now->SetValue(SettingsNumber::DomainTableFormat,
                          installation.Settings().Value(SettingsNumber::DomainTableFormat));
            installation.Settings() = *now;
        }
    }
    return SaveSettingsFile(target);
}

DatabaseTaskResult ConvertToDatabase(const WriteTarget& target, const DatabaseProgress& progress) {
    Installation& installation = target.Target();
    const std::optional<TServerSettings> settingsAtStart = SettingsOnDisk(installation);
    // With bulk loading the whole conversion is one transaction of the
    // library's connection: a failure or a cancel rolls all of it back.
    bool bulk = false;
    {
        DatabaseSession db(installation);
        const int32_t existing = db.Fn().DBGetDomainCount();
        if (existing < 0)
            return Failed(db.Failure().message());
        if (existing > 0)
            return Failed(std::string(DatabaseNotEmptyMessage));
        if (db.Fn().DBBeginBulk && db.Fn().DBEndBulk) {
            if (!db.Fn().DBBeginBulk())
                return ConversionFailed("starting the conversion: " + db.Failure().message());
            bulk = true;
        }
    }
    ProgressReport report(progress, AccountsInFiles(installation));
    // The files are read in a file storage type; the database is written
    // through the library directly.
    // The settings file is saved after the switch is undone: it keeps the
    // storage type the administrator chose, not the one of the reading.
    std::optional<StorageTypeSwitch> reading;
    reading.emplace(installation, FileStorageType(installation));
    std::vector<std::string> added;
    auto emptyAgain = [&] {
        // The database is left empty again, so that the conversion can be
        // run again once the cause is mended.
        DatabaseSession db(installation);
        if (bulk)
            (void)db.Fn().DBEndBulk(0);
        bulk = false;
        for (const std::string& name : added)
            (void)db.Fn().DBDeleteDomain(DBText(name).In());
    };
    auto undo = [&](std::string detail) {
        emptyAgain();
        return ConversionFailed(std::move(detail));
    };
    auto cancel = [&] {
        emptyAgain();
        return ConversionCancelled();
    };
    if (!report.Report())
        return cancel();
    const int32_t count = installation.Domains().Count();
    for (int32_t index = 0; index < count; ++index) {
        const std::string name = installation.Domains().GetDomainName(index);
        const std::string bindings = GetDomainBindings(installation, index);
        {
            DatabaseSession db(installation);
            if (!db.Fn().DBAddDomain(DBText(name).In()))
                return undo("adding the domain \"" + name + "\": " + db.Failure().message());
            added.push_back(name);
            if (!bindings.empty() &&
                !db.Fn().DBSetDomainIP(DBText(name).In(), DBText(bindings).In()))
                return undo("storing the bindings of \"" + name + "\": " + db.Failure().message());
        }
        AccountListing listing;
        if (Status opened = OpenAccounts(installation, name, listing, {}); !opened)
            return undo("reading the accounts of \"" + name + "\": " + opened.message());
        while (listing.Next()) {
            DatabaseSession db(installation);
            if (!db.Fn().DBSaveUsers(DBText(name).In(), listing.Cursor().Data(), -1))
                return undo("saving the account at position " + std::to_string(listing.Position()) +
                            " of \"" + name + "\": " + db.Failure().message());
            if (!report.Step())
                return cancel();
        }
        if (listing.Failed())
            return undo("reading the accounts of \"" + name + "\": " + listing.FailureMessage());
    }
    if (!report.Report())
        return cancel();
    if (bulk) {
        DatabaseSession db(installation);
        if (!db.Fn().DBEndBulk(1)) {
            const std::string why = db.Failure().message();
            bulk = false; // rolled back by the library
            return undo("storing the converted accounts: " + why);
        }
        bulk = false;
    }
    reading.reset();
    {
        // The settings and the event are one entry of the history.
        ConfigWriter::Transaction change(installation.Paths(), target.Context(),
                                         "accounts converted");
        if (Status locked = change.Begin(false); !locked)
            return ConversionFailed("the domains and accounts are in the database, but the "
                                    "settings could not be saved (" +
                                    locked.message() + ")");
        if (std::string why; !SaveSettingsAfterConversion(target, settingsAtStart, why))
            return ConversionFailed("the domains and accounts are in the database, but the "
                                    "settings could not be saved" +
                                    (why.empty() ? std::string() : " (" + why + ")"));
        change.Event(JournalKind::Conversion, "to the database");
        change.Commit();
    }
    return Succeeded(DatabaseTask::ConvertToDatabase);
}

// Appends scrambled account records to a file, a block at a time.
class RecordAppender {
public:
    explicit RecordAppender(const std::string& hostPath)
        : fd_(::open(hostPath.c_str(), O_WRONLY | O_APPEND | O_NOFOLLOW | O_CLOEXEC)) {}
    ~RecordAppender() {
        if (fd_ >= 0)
            ::close(fd_);
    }
    RecordAppender(const RecordAppender&) = delete;
    RecordAppender& operator=(const RecordAppender&) = delete;

    bool Add(const TAccountRecord& record) {
        const std::size_t at = pending_.size();
        pending_.append(reinterpret_cast<const char*>(record.Data()), AccountRecordSize);
        ScrambleRecord(reinterpret_cast<uint8_t*>(pending_.data() + at), AccountRecordSize, 0);
        return pending_.size() < BlockBytes || Flush();
    }
    bool Finish() {
        const bool ok = Flush() && fd_ >= 0 && ::close(fd_) == 0;
        fd_ = -1;
        return ok;
    }

private:
    static constexpr std::size_t BlockBytes = 256 * AccountRecordSize;
    bool Flush() {
        if (fd_ < 0)
            return false;
        std::size_t done = 0;
        while (done < pending_.size()) {
            const ssize_t n = ::write(fd_, pending_.data() + done, pending_.size() - done);
            if (n < 0 && errno == EINTR)
                continue;
            if (n <= 0)
                return false;
            done += static_cast<std::size_t>(n);
        }
        pending_.clear();
        return true;
    }
    int fd_;
    std::string pending_;
};

// Writes one domain's accounts from the database into a temporary file beside
// its users.cfg; `temporary` names it. The file replaces users.cfg only once
// every domain was written (ReplaceDomainFile). `stopped` tells a cancel.
Status WriteDomainFromDatabase(Installation& installation, const std::string& name,
                               std::string& temporary, ProgressReport& report, bool& stopped) {
    const auto path = UsersFilePath(installation.Paths().ConfigDir, name);
    const auto directory = DomainDirectory(installation.Paths(), name);
    if (!path || !directory)
        return Status::Failure("the domain name \"" + name + "\" cannot name a directory");
    if (!ForceDirectories(*directory))
        return Status::Failure("cannot create " + ToHostPath(*directory));
    TAccountCursor cursor;
    {
        DatabaseSession db(installation);
        if (!db.Fn().DBInitUsers(DBText(name).In(), cursor.Data(), -1, 0, DBText("").In()))
            return db.Failure();
    }
    temporary = *path + ".tmp";
    std::error_code ec;
    fs::remove(ToHostPath(temporary), ec);
    Status result = Status::Ok();
    // An empty file first, so that a domain without accounts gets one too.
    if (!WriteFileReplacing(temporary, ""))
        result = Status::Failure("cannot write " + ToHostPath(temporary));
    std::optional<RecordAppender> out;
    if (result)
        out.emplace(ToHostPath(temporary));
    while (result) {
        DatabaseSession db(installation);
        if (db.Fn().DBNextUser(cursor.Data()) != 0) {
            if (auto error = db.LastError())
                result = Status::Failure(*error);
            break;
        }
        if (!out->Add(cursor.Record()))
            result = Status::Failure("cannot write " + ToHostPath(temporary));
        else if (!report.Step()) {
            stopped = true;
            result = Status::Failure(std::string(ConversionCancelledMessage));
        }
    }
    if (out && !out->Finish() && result)
        result = Status::Failure("cannot write " + ToHostPath(temporary));
    {
        DatabaseSession db(installation);
        db.Fn().DBDoneUsers(cursor.Data());
    }
    if (!result)
        fs::remove(ToHostPath(temporary), ec);
    return result;
}

// Puts a domain's written temporary file in the place of its users.cfg.
Status ReplaceDomainFile(Installation& installation, const std::string& name,
                         const std::string& temporary) {
    const auto path = UsersFilePath(installation.Paths().ConfigDir, name);
    std::error_code ec;
    fs::rename(ToHostPath(temporary), ToHostPath(*path), ec);
    if (ec) {
        const std::string why = ec.message();
        fs::remove(ToHostPath(temporary), ec);
        return Status::Failure("cannot replace " + ToHostPath(*path) + ": " + why);
    }
    installation.AccountCache().ForgetDomain(name);
    return Status::Ok();
}

DatabaseTaskResult ConvertToFiles(const WriteTarget& target, const DatabaseProgress& progress) {
    Installation& installation = target.Target();
    std::vector<std::string> names;
    {
        DatabaseSession db(installation);
        const int32_t n = db.Fn().DBGetDomainCount();
        if (n < 0)
            return ConversionFailed(db.Failure().message());
        std::vector<uint8_t> block(static_cast<std::size_t>(n) * DomainRecordSize);
        const int32_t filled = n > 0 ? db.Fn().DBGetDomains(block.data(), n) : 0;
        if (auto error = db.LastError())
            return ConversionFailed(*error);
        for (int32_t i = 0; i < filled; ++i) {
            TDomainRecord entry;
            std::memcpy(entry.Data(), block.data() + static_cast<std::size_t>(i) * DomainRecordSize,
                        DomainRecordSize);
            names.push_back(entry.Name());
        }
    }
    // The accounts in all, for the progress: each listing's total.
    int64_t total = 0;
    if (progress) {
        for (const std::string& name : names) {
            TAccountCursor cursor;
            DatabaseSession db(installation);
            if (db.Fn().DBInitUsers(DBText(name).In(), cursor.Data(), -1, 0, DBText("").In())) {
                total += std::max(cursor.Total(), 0);
                db.Fn().DBDoneUsers(cursor.Data());
            }
        }
    }
    // The writer lock from before the first temporary file: the intent below
    // needs it, and whoever takes it first clears leftovers of killed writes,
    // which the temporaries must not be taken for.
    DirectoryLock installationLock;
    if (Status locked = LockInstallation(installation.Paths(), installationLock, true); !locked)
        return ConversionFailed(locked.message());
    std::optional<StorageTypeSwitch> writing;
    writing.emplace(installation, FileStorageType(installation));
    // Every domain is written aside first: a failure or a cancel leaves all
    // the account files as they were.
    ProgressReport report(progress, total);
    std::vector<std::string> temporaries;
    auto removeTemporaries = [&] {
        std::error_code ec;
        for (const std::string& t : temporaries)
            fs::remove(ToHostPath(t), ec);
    };
    if (!report.Report())
        return ConversionCancelled();
    for (const std::string& name : names) {
        std::string temporary;
        bool stopped = false;
        if (Status written =
                WriteDomainFromDatabase(installation, name, temporary, report, stopped);
            !written) {
            removeTemporaries();
            if (stopped)
                return ConversionCancelled();
            return ConversionFailed("writing the accounts of \"" + name +
                                    "\": " + written.message());
        }
        temporaries.push_back(temporary);
    }
    if (!report.Report()) {
        removeTemporaries();
        return ConversionCancelled();
    }
    // From the first replaced users.cfg to the saved table the conversion
    // is one change under an intent: a crash or a failure in between puts
    // every domain's file back, so no domain is left converted while
    // another is not.
    OperationIntent intent(installation.Paths().ConfigDir, "conversion to files");
    for (const std::string& name : names)
        intent.Keeps(name + "/" + std::string(DomainAccountsFileName));
    intent.Keeps("domains.cfg");
    intent.Keeps("settings.cfg");
    if (Status begun = intent.Begin(); !begun) {
        removeTemporaries();
        return ConversionFailed(begun.message() + "; nothing was changed");
    }
    DomainTable& table = installation.Domains();
    const DomainTable::Snapshot before = table.TakeSnapshot();
    // `journal`: the undo is an entry of its own (false when the history
    // never held the conversion).
    const auto undo = [&](std::string detail, bool journal = true) {
        intent.Rollback(journal);
        removeTemporaries();
        table.Restore(before);
        for (const std::string& name : names)
            installation.AccountCache().ForgetDomain(name);
        return ConversionFailed(std::move(detail) + "; nothing was changed");
    };
    for (std::size_t i = 0; i < names.size(); ++i) {
        if (Status replaced = ReplaceDomainFile(installation, names[i], temporaries[i]);
            !replaced)
            return undo("writing the accounts of \"" + names[i] + "\": " + replaced.message());
    }
    // Domains of the database that the file table lacks join it, so that the
    // files written above belong to a listed domain.
    bool grown = false;
    for (const std::string& name : names) {
        if (!table.IndexOf(name)) {
            if (!table.AppendDomain(name, 1))
                return undo("the domain table cannot take \"" + name + "\"");
            grown = true;
        }
    }
    writing.reset();
    // The domain table and the event are one entry of the history.
    ConfigWriter::Transaction change(installation.Paths(), target.Context(), "accounts converted");
    if (Status locked = change.Begin(true); !locked)
        return undo(locked.message());
    if (grown && !SaveSettingsFile(target)) {
        change.Abandon();
        return undo("the domain table could not be saved");
    }
    // The entry before the intent goes: a process killed in between leaves
    // the conversion undone at the next start, the undo an entry after this
    // one, so the history holds what the files hold either way.
    change.Event(JournalKind::Conversion, "to files");
    const uint64_t failures = JournalAppendFailures();
    change.Commit();
    if (const uint64_t failed = JournalAppendFailures() - failures; failed != 0) {
        // The history cannot hold the conversion (a full disk): it is undone
        // rather than kept unrecorded.
        const std::string why = LastJournalAppendFailure();
        JournalAppendFailuresUndone(failed);
        return undo("the change history could not record the conversion (" + why + ")", false);
    }
    if (Status committed = intent.Commit(); !committed && intent.Active())
        return undo(committed.message());
    return Succeeded(DatabaseTask::ConvertToFiles);
}

} // namespace

std::string_view DatabaseTaskSuccessMessage(DatabaseTask task) {
    switch (task) {
    case DatabaseTask::TestConnection:
        return "ODBC connection test successful.";
    case DatabaseTask::CreateTables:
        return "Table creation successful.";
    case DatabaseTask::CreateIndexes:
        return "Index creation successful.";
    case DatabaseTask::DropTables:
        return "Table removal successful.";
    case DatabaseTask::DropIndexes:
        return "Index removal successful.";
    case DatabaseTask::ConvertToDatabase:
    case DatabaseTask::ConvertToFiles:
        return "Conversion successful.";
    }
    return {};
}

DatabaseTaskResult RunDatabaseTask(const WriteTarget& target, DatabaseTask task,
                                   std::string_view connection, const DatabaseQuestion& ask,
                                   const DatabaseProgress& progress) {
    Installation& installation = target.Target();
    AccountDatabaseLibrary& library = AccountDatabaseLibrary::Instance();
    if (!library.Load())
        return Failed(std::string(DatabaseLibraryMissingMessage), library.LoadFailure());
    {
        // The library learns the installation's settings first: the
        // configuration directory may hold the odbc.ini that defines the data
        // source, and conversions protect passwords as the settings ask.
        const TServerSettings& s = installation.Settings();
        DatabaseSession db(installation);
        db.Fn().DBSetEmailLogin(s.IsOn(SettingsNumber::EmailLogin) ? 1 : 0);
        db.Fn().DBSetPasswordEncryption(s.IsOn(SettingsNumber::ODBCPasswordEncryption) ? 1 : 0);
        db.Fn().DBSetConfigPath(DBText(ToHostPath(installation.Paths().ConfigDir)).In());
        if (!db.Fn().DBCheckConnection(DBText(connection).In()))
            return Failed(db.Failure().message());
        db.Fn().DBSetConnection(DBText(connection).In());
    }
    if (task == DatabaseTask::TestConnection)
        return Succeeded(task);
    if (ask && !ask(AreYouSureQuestion))
        return {false, true, {}, {}};

    auto simple = [&](auto call) {
        DatabaseSession db(installation);
        if (!call(db.Fn()))
            return Failed(db.Failure().message());
        return Succeeded(task);
    };
    switch (task) {
    case DatabaseTask::TestConnection:
        break;
    case DatabaseTask::CreateTables: {
        DatabaseTaskResult result = simple(
            [](const auto& fn) { return fn.DBCreateTables(accountdb::CreateTablesCode, 0) != 0; });
        installation.Domains().SetFilledFromDatabase(false);
        if (result.ok && installation.Domains().Count() > 0 && ask && ask(ConvertNowQuestion))
            return ConvertToDatabase(target, progress);
        return result;
    }
    case DatabaseTask::CreateIndexes:
        return simple(
            [](const auto& fn) { return fn.DBAddIndexes(accountdb::AddIndexesCode, 0) != 0; });
    case DatabaseTask::DropTables: {
        DatabaseTaskResult result = simple(
            [](const auto& fn) { return fn.DBDropTables(accountdb::DropTablesCode, 0) != 0; });
        installation.Domains().SetFilledFromDatabase(false);
        return result;
    }
    case DatabaseTask::DropIndexes:
        return simple([](const auto& fn) {
            return fn.DBRemoveIndexes(accountdb::RemoveIndexesCode, 0) != 0;
        });
    case DatabaseTask::ConvertToDatabase:
        return ConvertToDatabase(target, progress);
    case DatabaseTask::ConvertToFiles:
        return ConvertToFiles(target, progress);
    }
    return Failed("unknown database task");
}

} // namespace kestrova
