#include "store/domains/DomainOperations.h"

#include "store/domains/DomainDatabase.h"
#include "store/domains/DomainNames.h"
#include "store/domains/DomainTable.h"
#include "store/files/ConfigWriter.h"
#include "store/history/JournalBatch.h"
#include "store/history/JournalEntry.h"
#include "store/history/StoreJournal.h"
#include "store/install/Installation.h"
#include "store/install/InstallationLock.h"
#include "store/install/OperationIntent.h"
#include "store/settings/SettingsFile.h"
#include "support/FileSystem.h"
#include "support/LockTable.h"
#include "support/PathForm.h"
#include "support/Strings.h"

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace kestrova {

namespace {

namespace fs = std::filesystem;

constexpr std::string_view kDomainsFile = "domains.cfg";
constexpr std::string_view kSettingsFile = "settings.cfg";
// bind.dat holds one line of at most 255 characters; more than this is never
// looked at, whatever the file holds.
constexpr std::size_t kBindingsReadLimit = 65536;
constexpr std::size_t kBindingsLimit = 255;

std::string Quoted(std::string_view text) {
    return "\"" + std::string(text) + "\"";
}

Status NoDomainAt(int32_t index) {
    return Status::Failure("there is no domain at index " + std::to_string(index));
}

Status UnsafeName(std::string_view name) {
    return Status::Failure("the domain name " + Quoted(name) +
                           " cannot name a directory below the configuration directory");
}

// Removes a file; true when it is gone afterwards (also when it never was).
bool RemoveFileIfPresent(const std::string& storedPath, std::string& failures) {
    std::error_code ec;
    const std::string host = ToHostPath(storedPath);
    if (!fs::exists(fs::symlink_status(host, ec)))
        return true;
    if (fs::remove(host, ec) && !ec)
        return true;
    if (!failures.empty())
        failures += ", ";
    failures += host + " (" + (ec ? ec.message() : std::string("not removed")) + ")";
    return false;
}

// The index must name an entry of the table as it is now, which in the
// database mode means the list read from the database.
Status CheckIndex(Installation& installation, int32_t index) {
    if (const Status current = RefreshDomainTable(installation); !current)
        return current;
    if (index < 0 || index >= installation.Domains().Count())
        return NoDomainAt(index);
    return Status::Ok();
}

// Takes the installation's writer lock for a change of the domain at `index`
// and checks, under it, that the index names an entry.
Status LockForDomain(Installation& installation, int32_t index, DirectoryLock& lock) {
    if (Status locked = LockInstallation(installation.Paths(), lock, false); !locked)
        return locked;
    return CheckIndex(installation, index);
}

// The same through the configuration writer: the change of the domain is
// one transaction.
Status BeginForDomain(Installation& installation, int32_t index,
                      ConfigWriter::Transaction& change) {
    if (Status locked = change.Begin(false); !locked)
        return locked;
    return CheckIndex(installation, index);
}

} // namespace

std::optional<std::string> DomainDirectory(const InstallPaths& paths, std::string_view name) {
    if (!IsSafeDomainDirectoryName(name))
        return std::nullopt;
    return paths.ConfigDir + std::string(name) + "\\";
}

// --- the table ---------------------------------------------------------------

namespace {

bool LoadDomainTableFrom(const InstallPaths& paths, DomainTable& table) {
    const std::size_t wanted = table.SourceBytesWanted();
    const std::string domainsFile = paths.ConfigFile(kDomainsFile);
    if (PathExists(domainsFile)) {
        const auto bytes = ReadFileBytes(domainsFile, wanted);
        if (!bytes) {
            table.MarkLoadFailed("cannot read " + ToHostPath(domainsFile));
            return false;
        }
        table.Load(*bytes, DomainTableSource::DomainsFile);
        return true;
    }
    // No domains.cfg: an older installation keeps the table after the
    // settings record.
    const auto bytes = ReadFileBytes(paths.ConfigFile(kSettingsFile), ServerSettingsSize + wanted);
    const std::string_view tail = bytes && bytes->size() > ServerSettingsSize
                                      ? std::string_view(*bytes).substr(ServerSettingsSize)
                                      : std::string_view();
    table.Load(tail, DomainTableSource::SettingsTail);
    return bytes.has_value();
}

} // namespace

bool LoadDomainTable(Installation& installation) {
    return LoadDomainTableFrom(installation.Paths(), installation.Domains());
}

void MergeDomainTable(Installation& installation) {
    DomainTable& table = installation.Domains();
    // Nothing of ours to write, or the list is the account database's.
    if (!table.HasContentToSave() || table.FilledFromDatabase()) {
        table.ForgetChanges();
        return;
    }
    const InstallPaths& paths = installation.Paths();
    TServerSettings diskSettings = installation.Settings();
    const std::string settingsFile = paths.ConfigFile(kSettingsFile);
    if (PathExists(settingsFile)) {
        const auto bytes = ReadFileBytes(settingsFile, ServerSettingsSize);
        // An unreadable file: the save that follows fails on it anyway.
        if (!bytes)
            return;
        const std::size_t n = std::min(bytes->size(), ServerSettingsSize);
        std::copy_n(reinterpret_cast<const uint8_t*>(bytes->data()), n, diskSettings.Data());
        ScrambleRecord(diskSettings.Data(), n, 0);
    } else {
        // No settings yet: nothing on disk that a save could lose.
        diskSettings.SetValue(SettingsNumber::DomainCount, 0);
    }
    DomainTable disk(diskSettings);
    (void)LoadDomainTableFrom(paths, disk);
    if (disk.LoadError())
        return;
    table.ApplyChangesTo(disk);
    DomainTable::Snapshot merged = disk.TakeSnapshot();
    merged.changes.clear();
    merged.present = true;
    table.Restore(merged);
    installation.Settings().SetValue(SettingsNumber::DomainTableFormat,
                                     diskSettings.Value(SettingsNumber::DomainTableFormat));
}

std::optional<std::string> DomainTableBytes(const Installation& installation) {
    const DomainTable& table = installation.Domains();
    if (!table.HasContentToSave())
        return std::nullopt;
    return table.Bytes();
}

void InstallDomainHooks(Installation& installation) {
    StoreHooks& hooks = installation.Hooks();
    hooks.loadDomainTable = [](Installation& inst) {
        LoadDomainTable(inst);
    };
    hooks.domainTableBytes = [](const Installation& inst) {
        return DomainTableBytes(inst);
    };
    hooks.mergeDomainTable = [](Installation& inst) {
        MergeDomainTable(inst);
    };
    hooks.isLocalDomain = [](const Installation& inst, std::string_view domain) {
        return inst.Domains().IsLocalDomain(domain);
    };
}

Status RefreshDomainTable(Installation& installation) {
    if (!UsesAccountDatabase(installation) || installation.Domains().FilledFromDatabase())
        return Status::Ok();
    return DatabaseLoadDomains(installation);
}

int32_t DomainCount(Installation& installation) {
    (void)RefreshDomainTable(installation);
    return installation.Domains().Count();
}

// --- bindings ----------------------------------------------------------------

std::string GetDomainBindings(const Installation& installation, int32_t index) {
    const DomainTable& table = installation.Domains();
    if (index < 0 || index >= table.Count())
        return {};
    const TDomainRecord& entry = *table.Entry(index);
    std::string list;
    const BindAddressBytes address = entry.BindAddress();
    if (address != NoBindAddress && address != BindingListAddress)
        list = entry.BindAddressText();
    if (const auto dir = DomainDirectory(installation.Paths(), entry.Name())) {
        if (const auto bytes =
                ReadFileBytes(*dir + std::string(DomainBindingsFileName), kBindingsReadLimit)) {
            const std::string line = Trim(bytes->substr(0, bytes->find_first_of("\r\n")));
            if (!line.empty())
                list += ";" + line;
        }
    }
    if (!list.empty() && list.front() == ';')
        list.erase(0, 1);
    if (list.size() > kBindingsLimit)
        list.resize(kBindingsLimit);
    return list;
}

Status SetDomainBindings(const WriteTarget& target, int32_t index, std::string_view list,
                         bool remote) {
    Installation& installation = target.Target();
    ConfigWriter::Transaction change(installation.Paths(), target.Context(),
                                     "domain bindings saved");
    if (Status locked = BeginForDomain(installation, index, change); !locked)
        return locked;
    DomainTable& table = installation.Domains();
    const std::string name = table.GetDomainName(index);
    const std::string trimmed = Trim(list);
    if (trimmed.size() > kBindingsLimit)
        return Status::Failure("a binding list holds at most 255 characters");
    // The database is told first, so that a failure there changes no file.
    if (UsesAccountDatabase(installation)) {
        if (const Status db = DatabaseSetDomainIP(installation, name, trimmed); !db)
            return db;
    }
    if (!remote) {
        const auto dir = DomainDirectory(installation.Paths(), name);
        if (!dir)
            return UnsafeName(name);
        const std::string file = *dir + std::string(DomainBindingsFileName);
        if (!trimmed.empty()) {
            if (!ForceDirectories(*dir) ||
                !change.Replace(JournalKind::DomainSettings, name, file, trimmed + "\r\n"))
                return Status::Failure("cannot write " + ToHostPath(file));
        } else if (Status removed = change.Remove(JournalKind::DomainSettings, name, file);
                   !removed) {
            return removed;
        }
        change.Commit();
    }
    // In the database mode the library took the list instead of the entry.
    if (!UsesAccountDatabase(installation))
        table.SetBindAddress(index, trimmed.empty() ? NoBindAddress : BindingListAddress);
    return Status::Ok();
}

// --- domain.cfg --------------------------------------------------------------

DomainConfigRead ReadDomainConfig(const Installation& installation, std::string_view name,
                                  TDomainConfig& record) {
    const auto dir = DomainDirectory(installation.Paths(), name);
    if (!dir)
        return DomainConfigRead::BadName;
    const std::string file = *dir + std::string(DomainConfigFileName);
    if (!PathExists(file))
        return DomainConfigRead::Missing;
    const auto bytes = ReadFileBytes(file, DomainConfigSize);
    if (!bytes)
        return DomainConfigRead::Unreadable;
    return DomainConfigFromBytes(*bytes, record);
}

Status ReadDomainConfigAt(Installation& installation, int32_t index, TDomainConfig& record) {
    DomainTable& table = installation.Domains();
    if (const TDomainConfig* cached = table.ConfigCache().Find(index)) {
        record = *cached;
        return Status::Ok();
    }
    if (const Status valid = CheckIndex(installation, index); !valid)
        return valid;
    const std::string name = table.GetDomainName(index);
    TDomainConfig read = record;
    switch (ReadDomainConfig(installation, name, read)) {
    case DomainConfigRead::Read:
    case DomainConfigRead::Missing:
        record = read;
        table.ConfigCache().Remember(index, record);
        return Status::Ok();
    case DomainConfigRead::Short:
        return Status::Failure("the " + std::string(DomainConfigFileName) + " of " + Quoted(name) +
                               " is damaged: it is shorter than its " +
                               std::to_string(DomainConfigSize) + "-byte record");
    case DomainConfigRead::Unreadable:
        return Status::Failure("cannot read the " + std::string(DomainConfigFileName) + " of " +
                               Quoted(name));
    case DomainConfigRead::BadName:
        return UnsafeName(name);
    }
    return Status::Failure("cannot read the domain settings");
}

Status WriteDomainConfig(const WriteTarget& target, const TDomainConfig& record, int32_t index) {
    Installation& installation = target.Target();
    ConfigWriter::Transaction change(installation.Paths(), target.Context(),
                                     "domain settings saved");
    if (Status locked = BeginForDomain(installation, index, change); !locked)
        return locked;
    DomainTable& table = installation.Domains();
    const std::string name = table.GetDomainName(index);
    const auto dir = DomainDirectory(installation.Paths(), name);
    if (!dir)
        return UnsafeName(name);
    const std::string file = *dir + std::string(DomainConfigFileName);
    if (!ForceDirectories(*dir) ||
        !change.Replace(JournalKind::DomainSettings, name, file, ScrambledDomainConfigBytes(record)))
        return Status::Failure("cannot write " + ToHostPath(file));
    change.Commit();
    table.ConfigCache().Remember(index, record);
    return Status::Ok();
}

TDomainConfig NewDomainConfig(const Installation& installation) {
    if (installation.Settings().IsOn(SettingsNumber::UseAccountDefaults)) {
        if (const auto& source = installation.DomainTemplateSource()) {
            if (auto fromTemplate = source(installation))
                return *fromTemplate;
        }
    }
    return DefaultDomainConfig();
}

// --- add, rename, make primary, delete ---------------------------------------

Status AddDomainToBackend(Installation& installation, std::string_view name) {
    if (UsesAccountDatabase(installation))
        return DatabaseAddDomain(installation, name);
    return Status::Ok();
}

namespace {

constexpr std::string_view kIntentDomainsFile = "domains.cfg";
constexpr std::string_view kIntentSettingsFile = "settings.cfg";

// A domain's directory as the rename finds it: its subdirectories (parents
// first) and files, relative to it.
struct DirectoryContent {
    std::vector<std::string> directories;
    std::vector<std::string> files;
};

bool ListDirectory(const std::string& host, const std::string& relative, DirectoryContent& out) {
    std::error_code ec;
    fs::directory_iterator it(host + relative, ec);
    if (ec)
        return false;
    std::vector<std::string> subdirs;
    for (const auto& entry : it) {
        const std::string leaf = entry.path().filename().string();
        const auto status = entry.symlink_status(ec);
        if (ec)
            return false;
        // Temporary files of a killed write and links stay behind.
        if (IsWriteLeftoverName(leaf) || fs::is_symlink(status))
            continue;
        if (fs::is_directory(status))
            subdirs.push_back(relative + leaf);
        else if (fs::is_regular_file(status))
            out.files.push_back(relative + leaf);
    }
    for (const std::string& sub : subdirs) {
        out.directories.push_back(sub);
        if (!ListDirectory(host, sub + "/", out))
            return false;
    }
    return true;
}

// Makes `to` (a host path) a directory with the mode of `from`.
bool MakeDirectoryLike(const std::string& from, const std::string& to) {
    struct stat st {};
    const mode_t mode = ::stat(from.c_str(), &st) == 0 ? (st.st_mode & 07777) : 0700;
    if (::mkdir(to.c_str(), 0700) != 0)
        return false;
    return ::chmod(to.c_str(), mode) == 0;
}

// Appends the operation's entry while its intent still stands: a process
// killed after this leaves the intent, whose undo is journalled after the
// entry, so the history holds what the files hold either way. False, with
// the reason, when the journal could not take the entry (a full disk); the
// caller then undoes the change without an entry for the undo, since the
// history never held the change. Inside a larger change (a command that is
// one entry, a revert) the entry it joins is appended now too: the intent
// goes before that change ends.
bool CommitEntryBeforeIntent(ConfigWriter::Transaction& change, std::string& why) {
    const uint64_t failures = JournalAppendFailures();
    change.Commit();
    JournalBatch::CommitOpen();
    const uint64_t now = JournalAppendFailures();
    if (now == failures)
        return true;
    why = LastJournalAppendFailure();
    JournalAppendFailuresUndone(now - failures);
    return false;
}

// A second name for a file; a copy where the file system takes no links.
bool LinkOrCopy(const std::string& from, const std::string& to) {
    if (::link(from.c_str(), to.c_str()) == 0)
        return true;
    if (errno != EPERM && errno != EXDEV && errno != EMLINK && errno != ENOTSUP)
        return false;
    const auto bytes = ReadFileBytes(from, SIZE_MAX);
    return bytes && WriteFileReplacing(to, *bytes);
}

} // namespace

Status RenameDomain(const WriteTarget& target, std::string_view oldName, std::string_view newName) {
    Installation& installation = target.Target();
    const InstallPaths& paths = installation.Paths();
    // The rename, the table and the directory are one change of the history.
    ConfigWriter::Transaction change(paths, target.Context(), "domain renamed");
    if (Status locked = change.Begin(false); !locked)
        return locked;
    if (const Status current = RefreshDomainTable(installation); !current)
        return current;
    DomainTable& table = installation.Domains();
    // An unknown name is an error here, not a rename of the primary domain.
    const auto index = table.IndexOf(oldName);
    if (!index)
        return Status::Failure("there is no domain named " + Quoted(oldName));
    const std::string currentName = table.GetDomainName(*index);
    if (newName.size() > DomainNameCapacity)
        return Status::Failure("a domain name holds at most " + std::to_string(DomainNameCapacity) +
                               " characters");
    if (newName != currentName && table.IndexOf(newName) && !SameText(newName, currentName))
        return Status::Failure("there is a domain named " + Quoted(newName) + " already");
    const auto newDir = DomainDirectory(paths, newName);
    if (!newDir)
        return UnsafeName(newName);
    const auto oldDir = DomainDirectory(paths, currentName);
    const bool moveFiles = oldDir && DirectoryExists(*oldDir) && *oldDir != *newDir;
    const std::string from = ToHostPath(IncludeBackslash(oldDir.value_or(""), false));
    const std::string to = ToHostPath(IncludeBackslash(*newDir, false));
    DirectoryContent content;
    if (moveFiles) {
        if (PathExists(to))
            return Status::Failure("cannot rename " + from + " to " + to +
                                   ": that name is taken already");
        if (!ListDirectory(from + "/", "", content))
            return Status::Failure("cannot read " + from);
    }
    OperationIntent intent(paths.ConfigDir, "domain rename");
    intent.Keeps(kIntentDomainsFile);
    intent.Keeps(kIntentSettingsFile);
    const std::string oldRel(currentName);
    const std::string newRel(newName);
    if (moveFiles) {
        intent.Makes(newRel);
        for (const std::string& file : content.files)
            intent.DropsAfterCommit(oldRel + "/" + file);
        for (auto it = content.directories.rbegin(); it != content.directories.rend(); ++it)
            intent.RemovesAfterCommit(oldRel + "/" + *it);
        intent.RemovesAfterCommit(oldRel);
    }
    if (UsesAccountDatabase(installation)) {
        if (const Status db = DatabaseRenameDomain(installation, currentName, newName); !db)
            return db;
    }
    const auto undoDatabase = [&] {
        if (UsesAccountDatabase(installation))
            (void)DatabaseRenameDomain(installation, newName, currentName);
    };
    // Without a configuration directory there is no file to keep (the
    // database storage mode before the first save).
    const bool withIntent = DirectoryExists(paths.ConfigDir);
    if (Status begun = withIntent ? intent.Begin() : Status::Ok(); !begun) {
        undoDatabase();
        return begun;
    }
    const DomainTable::Snapshot before = table.TakeSnapshot();
    const auto fail = [&](std::string message) {
        intent.Rollback();
        table.Restore(before);
        table.ConfigCache().Forget();
        undoDatabase();
        // Everything is as before: the history holds no change.
        change.Abandon();
        return Status::Failure(std::move(message) + "; the domain keeps its name");
    };
    // The new directory first, holding the same files: readers find the
    // domain whole under either name while the table is switched.
    if (moveFiles) {
        if (!MakeDirectoryLike(from, to))
            return fail("cannot create " + to + ": " + std::strerror(errno));
        for (const std::string& dir : content.directories) {
            if (!MakeDirectoryLike(from + "/" + dir, to + "/" + dir))
                return fail("cannot create " + to + "/" + dir + ": " + std::strerror(errno));
        }
        for (const std::string& file : content.files) {
            if (!LinkOrCopy(from + "/" + file, to + "/" + file))
                return fail("cannot link " + from + "/" + file + " to " + to + "/" + file + ": " +
                            std::strerror(errno));
        }
    }
    table.SetDomainName(*index, newName);
    table.ConfigCache().Forget();
    // The rename goes into the entry before the table, as the revert expects
    // it: from the end, the table goes back, then the directory.
    {
        JournalObject renamed;
        renamed.kind = JournalKind::Domain;
        renamed.name = newName;
        if (renamed.SetBefore(currentName) && renamed.SetAfter(newName))
            change.Add(std::move(renamed));
    }
    if (!SaveDomainTableFile(target))
        return fail("cannot write the domain table in " + ToHostPath(paths.ConfigDir));
    if (!withIntent) {
        change.Commit();
        return Status::Ok();
    }
    if (std::string why; !CommitEntryBeforeIntent(change, why)) {
        intent.Rollback(false);
        table.Restore(before);
        table.ConfigCache().Forget();
        undoDatabase();
        return Status::Failure("the change history could not record the rename (" + why +
                               "); nothing was changed");
    }
    // The table names the new directory now: the old names go.
    if (Status committed = intent.Commit(); !committed && intent.Active())
        return fail(committed.message());
    return Status::Ok();
}

Status AddDomain(const WriteTarget& target, std::string_view name, const TDomainConfig& record,
                 std::string_view bindings) {
    Installation& installation = target.Target();
    const InstallPaths& paths = installation.Paths();
    // The table, the settings and the bindings are one change of the
    // history, whoever adds the domain (the console, kestrova-admin, or the
    // Control service for a remote administrator).
    ConfigWriter::Transaction change(paths, target.Context(), "domain added");
    if (Status locked = change.Begin(true); !locked)
        return locked;
    if (const Status current = RefreshDomainTable(installation); !current)
        return current;
    DomainTable& table = installation.Domains();
    const auto dir = DomainDirectory(paths, name);
    if (!dir)
        return UnsafeName(name);
    if (table.IndexOf(name))
        return Status::Failure("the domain " + Quoted(name) + " exists already");
    OperationIntent intent(paths.ConfigDir, "domain add");
    intent.Keeps(kIntentDomainsFile);
    intent.Keeps(kIntentSettingsFile);
    const std::string rel(name);
    if (PathExists(*dir)) {
        // A directory of that name without a table entry: only the files
        // written here are undone.
        intent.Keeps(rel + "/" + std::string(DomainConfigFileName));
        intent.Keeps(rel + "/" + std::string(DomainBindingsFileName));
    } else {
        intent.Makes(rel);
    }
    const DomainTable::Snapshot before = table.TakeSnapshot();
    if (!table.AppendDomain(name))
        return Status::Failure("the domain table is full");
    if (const Status added = AddDomainToBackend(installation, name); !added) {
        table.Restore(before);
        return added;
    }
    const auto fail = [&](std::string message) {
        intent.Rollback();
        table.Restore(before);
        table.ConfigCache().Forget();
        if (UsesAccountDatabase(installation))
            (void)DatabaseDeleteDomain(installation, name);
        change.Abandon();
        return Status::Failure(std::move(message) + "; the domain was not added");
    };
    if (Status begun = intent.Begin(); !begun)
        return fail(begun.message());
    const auto at = table.IndexOf(name);
    if (!at)
        return fail("the new domain is not in the table");
    if (Status written = WriteDomainConfig(target, record, *at); !written)
        return fail(written.message());
    if (!Trim(bindings).empty()) {
        if (Status bound = SetDomainBindings(target, *at, bindings, false); !bound)
            return fail(bound.message());
    }
    if (!SaveDomainTableFile(target))
        return fail("cannot write the domain table in " + ToHostPath(paths.ConfigDir));
    if (std::string why; !CommitEntryBeforeIntent(change, why)) {
        intent.Rollback(false);
        table.Restore(before);
        table.ConfigCache().Forget();
        if (UsesAccountDatabase(installation))
            (void)DatabaseDeleteDomain(installation, name);
        return Status::Failure("the change history could not record the new domain (" + why +
                               "); nothing was changed");
    }
    if (Status committed = intent.Commit(); !committed && intent.Active())
        return fail(committed.message());
    return Status::Ok();
}

Status DeleteDomain(const WriteTarget& target, int32_t index, std::string_view expectedName) {
    Installation& installation = target.Target();
    ConfigWriter::Transaction change(installation.Paths(), target.Context(), "domain deleted");
    if (Status locked = BeginForDomain(installation, index, change); !locked)
        return locked;
    const InstallPaths& paths = installation.Paths();
    DomainTable& table = installation.Domains();
    const std::string name = table.GetDomainName(index);
    if (!expectedName.empty() && name != expectedName)
        return Status::Failure(std::string(StaleDomainMessage));
    // A name that cannot name a directory below the configuration directory
    // (a damaged or foreign table) loses its entry; no file is looked for.
    const auto dir = DomainDirectory(paths, name);
    OperationIntent intent(paths.ConfigDir, "domain delete");
    intent.Keeps(kIntentDomainsFile);
    intent.Keeps(kIntentSettingsFile);
    // The files go into the journal, so that the domain can be brought back
    // with its accounts and settings. They are removed before the entry is
    // written (kept copies put them back until the intent's commit), so the
    // entry records them gone while an undo can still bring them back.
    constexpr std::string_view leaves[] = {DomainConfigFileName, DomainAccountsFileName,
                                           DomainAccountUpdatesFileName, DomainBindingsFileName};
    if (dir) {
        for (const std::string_view leaf : leaves) {
            change.Watch(JournalKind::Domain, name, *dir + std::string(leaf));
            intent.Keeps(name + "/" + std::string(leaf));
        }
        // A directory that still holds other files stays.
        intent.RemovesAfterCommit(name);
    }
    if (UsesAccountDatabase(installation)) {
        if (const Status db = DatabaseDeleteDomain(installation, name); !db)
            return db;
    }
    const bool withIntent = DirectoryExists(paths.ConfigDir);
    if (Status begun = withIntent ? intent.Begin() : Status::Ok(); !begun)
        return Status::Failure(begun.message() + "; nothing was changed");
    const DomainTable::Snapshot before = table.TakeSnapshot();
    table.ConfigCache().Forget();
    if (!table.RemoveDomainEntry(index) || !SaveDomainTableFile(target)) {
        intent.Rollback();
        table.Restore(before);
        change.Abandon();
        return Status::Failure("cannot write the domain table in " + ToHostPath(paths.ConfigDir) +
                               "; nothing was changed");
    }
    // Account files are written under their process lock, and put back
    // under it by an undo.
    auto accountFiles = TakeStoreLock(StoreLock::AccountFiles);
    const auto undo = [&](std::string message, bool journal) {
        intent.Rollback(journal);
        table.Restore(before);
        table.ConfigCache().Forget();
        change.Abandon();
        return Status::Failure(std::move(message) + "; nothing was changed");
    };
    if (!withIntent) {
        // Without a configuration directory there are no files to remove.
        change.Commit();
        return dir ? Status::Ok() : UnsafeName(name);
    }
    if (dir) {
        for (const std::string_view leaf : leaves) {
            const std::string file = ToHostPath(*dir + std::string(leaf));
            if (::unlink(file.c_str()) != 0 && errno != ENOENT)
                return undo("cannot delete " + file + ": " + std::strerror(errno), true);
        }
    }
    if (std::string why; !CommitEntryBeforeIntent(change, why))
        return undo("the change history could not record the deletion (" + why + ")", false);
    const Status committed = intent.Commit();
    if (!committed && intent.Active())
        return undo(committed.message(), true);
    accountFiles.unlock();
    if (!dir && committed)
        return UnsafeName(name);
    return committed;
}

Status MakeDomainPrimary(const WriteTarget& target, int32_t index) {
    Installation& installation = target.Target();
    DirectoryLock installationLock;
    if (Status locked = LockForDomain(installation, index, installationLock); !locked)
        return locked;
    DomainTable& table = installation.Domains();
    if (UsesAccountDatabase(installation)) {
        if (const Status db = DatabaseMakeDomainPrimary(installation, table.GetDomainName(index));
            !db)
            return db;
    }
    table.SwapWithPrimary(index);
    return Status::Ok();
}

Status DeleteDomainFiles(const WriteTarget& target, int32_t index) {
    Installation& installation = target.Target();
    ConfigWriter::Transaction change(installation.Paths(), target.Context(), "domain deleted");
    if (Status locked = BeginForDomain(installation, index, change); !locked)
        return locked;
    DomainTable& table = installation.Domains();
    const std::string name = table.GetDomainName(index);
    if (UsesAccountDatabase(installation)) {
        if (const Status db = DatabaseDeleteDomain(installation, name); !db)
            return db;
    }
    const auto dir = DomainDirectory(installation.Paths(), name);
    if (!dir)
        return UnsafeName(name);
    table.ConfigCache().Forget();
    // The files go into the journal, so that the domain can be brought back
    // with its accounts and settings.
    for (const std::string_view leaf : {DomainConfigFileName, DomainAccountsFileName,
                                        DomainAccountUpdatesFileName, DomainBindingsFileName})
        change.Watch(JournalKind::Domain, name, *dir + std::string(leaf));
    std::string failures;
    RemoveFileIfPresent(*dir + std::string(DomainConfigFileName), failures);
    {
        // Account files are written under their process lock.
        const auto lock = TakeStoreLock(StoreLock::AccountFiles);
        RemoveFileIfPresent(*dir + std::string(DomainAccountsFileName), failures);
        RemoveFileIfPresent(*dir + std::string(DomainAccountUpdatesFileName), failures);
    }
    // bind.dat goes too: left behind, it would hand this domain's bindings to
    // the next domain created under the same name.
    RemoveFileIfPresent(*dir + std::string(DomainBindingsFileName), failures);
    // A directory that still holds other files stays.
    std::error_code ec;
    fs::remove(ToHostPath(IncludeBackslash(*dir, false)), ec);
    change.Commit();
    if (!failures.empty())
        return Status::Failure("cannot delete " + failures);
    return Status::Ok();
}

} // namespace kestrova
