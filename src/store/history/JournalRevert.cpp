/*
 * Puts back one entry of the change journal on the live configuration, and finds the later entries
 * that touched the same objects. RevertJournalEntry opens the configuration writer's transaction
 * and, unless forced, refuses when FindLaterChanges reports later changes. It then runs a
 * check-only Reverter over every object before a second Reverter changes anything. Whole files and
 * the settings record are replaced directly through a ConfinedFs under an OperationIntent, so a
 * failure rolls them back; account and remote account records and domain renames go through
 * LocalStore's operations. Each put-back step records its change with FileChangeRecorder or
 * JournalRecordChange, and the transaction's commit yields the revert's entry id.
 */
#include "store/history/JournalRevert.h"

#include "store/accounts/AccountFile.h"
#include "store/domains/DomainOperations.h"
#include "store/history/FileChangeRecorder.h"
#include "store/files/ConfigWriter.h"
#include "store/history/StoreJournal.h"
#include "store/install/Installation.h"
#include "store/install/InstallationLock.h"
#include "store/install/LocalStore.h"
#include "store/install/OperationIntent.h"
#include "store/settings/ServerSettings.h"
#include "store/settings/SettingsFields.h"
#include "store/trash/TrashJournal.h"
#include "store/trash/TrashSource.h"
#include "support/ConfinedFs.h"
#include "support/FileSystem.h"
#include "support/FlushBatch.h"
#include "support/LockTable.h"
#include "support/PathForm.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <strings.h>
#include <sys/stat.h>

namespace kestrova {

namespace {

// Only a Settings object naming this file is compared byte by byte in Touches and patched by
// RevertSettings; any other settings file is reverted as a whole file.
constexpr std::string_view kSettingsFile = "settings.cfg";

// Case-insensitive equality; the size test makes names of different lengths unequal before
// strcasecmp is called.
bool SameName(const std::string& a, const std::string& b) {
    return a.size() == b.size() && ::strcasecmp(a.c_str(), b.c_str()) == 0;
}

bool IsSettingsObject(const JournalObject& object) {
    return object.kind == JournalKind::Settings && object.file == kSettingsFile;
}

// The positions of the settings record's bytes that the object changed.
std::vector<std::size_t> ChangedSettingsBytes(const JournalObject& object) {
    // Positions come out in ascending order, which std::set_intersection in Touches needs; damaged
    // bytes (either side missing) give none. Example: before "abc", after "abXde" gives 2 (it
    // differs) and 3, 4 (only one side has them).
    std::vector<std::size_t> changed;
    const auto before = object.Before();
    const auto after = object.After();
    if (!before || !after)
        return changed;
    const std::size_t common = std::min(before->size(), after->size());
    for (std::size_t i = 0; i < common; ++i) {
        // Scrambling works byte by byte at the same key position, so a byte
        // differs scrambled exactly when it differs plain.
        if ((*before)[i] != (*after)[i])
            changed.push_back(i);
    }
    for (std::size_t i = common; i < std::max(before->size(), after->size()); ++i)
        changed.push_back(i);
    return changed;
}

// Whether a later journal object changed what `mine` changed. Restore markers, conversions and
// trash items never count. Otherwise it counts when both have the same kind and the same name
// (case-insensitive), or when both are whole-file objects (offset below zero) naming the same
// file.
bool Touches(const JournalObject& mine, const JournalObject& later) {
    if (mine.kind == JournalKind::Restore || mine.kind == JournalKind::Conversion ||
        mine.kind == JournalKind::Trash)
        return false;
    // Example: mine changed positions {2,3} and the later object {5}: the intersection is empty,
    // so two edits of different settings bytes do not block each other.
    if (IsSettingsObject(mine) && IsSettingsObject(later)) {
        const auto a = ChangedSettingsBytes(mine);
        const auto b = ChangedSettingsBytes(later);
        std::vector<std::size_t> both;
        std::set_intersection(a.begin(), a.end(), b.begin(), b.end(), std::back_inserter(both));
        return !both.empty();
    }
    if (mine.kind == later.kind && SameName(mine.name, later.name))
        return true;
    // The same whole file under another kind (a domain's users.cfg written by
    // a restore, then by the domain's deletion).
    return mine.offset < 0 && later.offset < 0 && !mine.file.empty() &&
           SameName(mine.file, later.file);
}

// One label serves both the messages and the duplicate test in FindLaterChanges, which compares
// LaterChange::object against it.
std::string Describe(const JournalObject& object) {
    return object.Label();
}

// Puts back one journal object at a time on the live configuration. It holds the configuration
// directory and the installation's Spam/ directory open through ConfinedFs without following
// links; each Place it hands out refers to these members and lasts only as long as the Reverter.
class Reverter {
public:
    // With `checkOnly`, Revert makes every check it would make and changes
    // nothing: a revert checks all of an entry's objects first, so that a
    // refusal leaves every file as it was.
    Reverter(Installation& installation, WriteContext context, bool force, bool checkOnly = false)
        : installation_(installation), context_(context), store_(installation, std::move(context)),
          force_(force), checkOnly_(checkOnly),
          root_(ToHostPath(installation.Paths().ConfigDir), ConfinedFs::Reach::NoLinks),
          spamDir_(SpamDirectory(installation)), spam_(spamDir_, ConfinedFs::Reach::NoLinks) {}

    Status Revert(const JournalObject& object, std::vector<std::string>& notes);

private:
    // Joins the install root and "Spam/" with one slash, also when the root already ends in one;
    // an empty root gives "Spam/".
    static std::string SpamDirectory(const Installation& installation) {
        std::string root = ToHostPath(installation.Paths().InstallRoot);
        if (!root.empty() && root.back() != '/')
            root += '/';
        return root + "Spam/";
    }
    // The directory of an object's file: the configuration directory, or the
    // antispam directory for its objects.
    struct Place {
        const ConfinedFs& fs;
        std::string base; // host path with a trailing "/"
    };
    // Antispam objects live in Spam/ and go through spam_; every other kind goes through root_,
    // based in the configuration directory.
    Place PlaceOf(const JournalObject& object) const {
        if (object.kind == JournalKind::Antispam)
            return {spam_, spamDir_};
        std::string dir = ToHostPath(installation_.Paths().ConfigDir);
        if (!dir.empty() && dir.back() != '/')
            dir += '/';
        return {root_, dir};
    }
    Status RevertWholeFile(const JournalObject& object);
    Status RevertSettings(const JournalObject& object);
    Status RevertRename(const JournalObject& object);
    Status RevertAccount(const JournalObject& object, std::vector<std::string>& notes);
    Status RevertRemoteAccount(const JournalObject& object);
    // The refusal used when a file or record no longer holds the bytes the entry left; under
    // force_, an added record that cannot be found is the only case that still ends here.
    Status NotAsLeft(const JournalObject& object) const {
        return Status::Failure(Describe(object) +
                               " is not as that change left it (another program changed it "
                               "since); nothing was changed. --force puts it back all the same.");
    }
    // Any read error, a missing file included, gives nullopt, so an absent file and an unreadable
    // one look the same; reads are bounded by JournalObjectCeiling.
    std::optional<std::string> Current(const std::string& relative) const {
        std::string bytes;
        if (root_.ReadFile(relative, JournalObjectCeiling, bytes) != 0)
            return std::nullopt;
        return bytes;
    }
    Status Write(const std::string& relative, const std::optional<std::string>& bytes) {
        return Write(root_, relative, bytes);
    }
    // nullopt deletes the file; deleting one that is already gone succeeds, while ENOENT on a
    // write still fails.
    static Status Write(const ConfinedFs& fs, const std::string& relative,
                        const std::optional<std::string>& bytes) {
        const int error =
            bytes ? fs.WriteFileReplacing(relative, *bytes) : fs.DeleteFile(relative);
        if (error != 0 && !(error == ENOENT && !bytes))
            return Status::Failure("cannot write " + relative + ": " + std::strerror(error));
        return Status::Ok();
    }
    // Host path of a file in the configuration directory, used as the path recorded with a
    // put-back change.
    std::string HostPath(const std::string& relative) const {
        std::string dir = ToHostPath(installation_.Paths().ConfigDir);
        if (!dir.empty() && dir.back() != '/')
            dir += '/';
        return dir + relative;
    }
    // A record file that the entry made and that is empty again goes too.
    Status RemoveEmptyFile(const JournalObject& object) {
        // A missing or unreadable file compares unequal to the empty string and is left alone, as
        // is one still holding any record; the AccountFiles lock covers both the read and the
        // delete.
        if (!object.createdFile || object.file.empty())
            return Status::Ok();
        const auto lock = TakeStoreLock(StoreLock::AccountFiles);
        if (Current(object.file) != std::optional<std::string>(std::string()))
            return Status::Ok();
        return Write(object.file, std::nullopt);
    }
    StoreResult<int32_t> DomainIndexOf(const std::string& domain);
    std::optional<int32_t> FindAccount(const std::string& domain, const std::string& bytes);
    Status InsertRecord(const std::string& relative, int64_t offset, std::string record,
                        std::size_t recordSize);
    // What InsertRecord refuses, without inserting.
    Status CheckRecordFile(const std::string& relative, std::size_t recordSize) const {
        // A missing file counts as empty, so it passes.
        const std::string file = Current(relative).value_or(std::string());
        if (file.size() % recordSize != 0)
            return Status::Failure(relative + " ends in a partial record; nothing was changed");
        return Status::Ok();
    }

    Installation& installation_;
    WriteContext context_;
    LocalStore store_;
    bool force_;
    bool checkOnly_;
    ConfinedFs root_;
    std::string spamDir_;
    ConfinedFs spam_;
};

// Refusals that need no file come first: restore markers are passed over, and conversions and
// trash items always refuse. An account or remote account that existed before but has no plain
// bytes and no file cannot be rebuilt. The remaining objects are dispatched by kind.
Status Reverter::Revert(const JournalObject& object, std::vector<std::string>& notes) {
    if (object.kind == JournalKind::Restore)
        return Status::Ok(); // the restore's files are objects of their own
    if (object.kind == JournalKind::Conversion)
        return Status::Failure("a conversion of the account storage is not put back from the "
                               "change history; convert back with kestrova-admin store convert");
    if (object.kind == JournalKind::Trash)
        return Status::Failure("the trash item " + object.name +
                               (object.existsAfter
                                    ? " was put back; its account's delete puts it in the trash "
                                      "again"
                                    : " was purged for good; the history never held its files"));
    if (object.existedBefore && object.PlainBeforeSize() == 0 && object.file.empty() &&
        (object.kind == JournalKind::Account || object.kind == JournalKind::RemoteAccount))
        return Status::Failure("the previous record of " + Describe(object) +
                               " was not kept (the account database does not hand it out)");
    if (!root_.IsOpen())
        return Status::Failure("cannot open the configuration directory " +
                               ToHostPath(installation_.Paths().ConfigDir));
    if (object.kind == JournalKind::Account)
        return RevertAccount(object, notes);
    if (object.kind == JournalKind::RemoteAccount)
        return RevertRemoteAccount(object);
    // A Domain object without a file is a rename: its before and after bytes hold the old and the
    // new name.
    if (object.kind == JournalKind::Domain && object.file.empty())
        return RevertRename(object);
    if (IsSettingsObject(object))
        return RevertSettings(object);
    return RevertWholeFile(object);
}

Status Reverter::RevertWholeFile(const JournalObject& object) {
    // Refuses names that are empty, contain "..", start with "/" or name the journal itself, so
    // the put-back write stays within the Place's directory and never writes the history.
    if (object.file.empty() || object.file.find("..") != std::string::npos ||
        IsJournalPath(object.file) || object.file.front() == '/')
        return Status::Failure("the entry names no file of the configuration for " +
                               Describe(object));
    const auto before = object.Before();
    const auto after = object.After();
    if (!before || !after)
        return Status::Failure("the journal's bytes of " + Describe(object) + " are damaged");
    const Place place = PlaceOf(object);
    if (!place.fs.IsOpen())
        return Status::Failure("cannot open the directory " + place.base);
    // An unreadable file counts as missing here too.
    std::optional<std::string> current;
    if (std::string bytes; place.fs.ReadFile(object.file, JournalObjectCeiling, bytes) == 0)
        current = std::move(bytes);
    // `left` is what the entry left (nullopt when it removed the file) and `wanted` is what it
    // found (nullopt when it made the file); with force_, whatever is there now is replaced.
    const std::optional<std::string> left =
        object.existsAfter ? std::optional<std::string>(*after) : std::nullopt;
    const std::optional<std::string> wanted =
        object.existedBefore ? std::optional<std::string>(*before) : std::nullopt;
    // Already as it was before (an earlier object of the same entry put it
    // back with its own step, as a domain's rename back rewrites the table).
    if (current == wanted)
        return Status::Ok();
    // Example: the entry changed A into B. A current B is replaced by A, a current A needs
    // nothing, and a current C refuses unless forced.
    if (!force_ && current != left)
        return NotAsLeft(object);
    if (checkOnly_)
        return Status::Ok();
    // The watch is set before the write and committed only after the write succeeds; a failed
    // write returns before Commit.
    FileChangeRecorder change(installation_.Paths().ConfigDir, context_);
    change.Watch(object.kind, object.name, place.base + object.file);
    if (Status written = Write(place.fs, object.file,
                               object.existedBefore ? std::optional<std::string>(*before)
                                                    : std::nullopt);
        !written)
        return written;
    change.Commit("reverted");
    return Status::Ok();
}

Status Reverter::RevertSettings(const JournalObject& object) {
    const auto before = object.Before();
    const auto after = object.After();
    if (!before || !after)
        return Status::Failure("the journal's bytes of the settings are damaged");
    // Only the byte positions the entry changed are restored, so later edits at other positions
    // survive; a missing file is rebuilt whole from the entry's before bytes.
    auto current = Current(object.file);
    std::string patched;
    if (!current) {
        patched = *before;
    } else {
        patched = *current;
        // Example: before "ab", after "aXc", so positions {1,2}; current "aXcZ". Position 1 holds
        // 'X' (left) and becomes 'b'. Position 2 holds 'c' (left) and becomes '\0', since before
        // is shorter. The result is "ab\0Z", and the record keeps its length.
        for (const std::size_t i : ChangedSettingsBytes(object)) {
            // Past the current end: if the entry's before bytes did not reach this position
            // either, there is nothing to restore; otherwise the record grows with zero bytes up
            // to it.
            if (i >= patched.size()) {
                if (i >= before->size())
                    continue;
                patched.resize(i + 1, '\0');
            }
            // Positions beyond either side's length compare as zero; a byte passes when it still
            // holds what the entry left or already holds what it found.
            const char left = i < after->size() ? (*after)[i] : '\0';
            const char wanted = i < before->size() ? (*before)[i] : '\0';
            if (!force_ && patched[i] != left && patched[i] != wanted)
                return NotAsLeft(object);
            // The byte the entry found there.
            patched[i] = i < before->size() ? (*before)[i] : '\0';
        }
    }
    if (checkOnly_)
        return Status::Ok();
    FileChangeRecorder change(installation_.Paths().ConfigDir, context_);
    change.Watch(JournalKind::Settings, "", HostPath(object.file));
    if (Status written = Write(object.file, patched); !written)
        return written;
    change.Commit("reverted");
    return Status::Ok();
}

Status Reverter::RevertRename(const JournalObject& object) {
    const auto before = object.Before();
    const auto after = object.After();
    if (!before || !after)
        return Status::Failure("the journal's bytes of " + Describe(object) + " are damaged");
    // The domain table is consulted only after the settings record is loaded, as in DomainIndexOf.
    if (Status loaded = store_.LoadSettingsRecord(); !loaded)
        return loaded;
    // The table's entry and the directory: both, or the directory alone when
    // the table was put back on its own already.
    if (installation_.Domains().IndexOf(*after)) {
        // The check pass refuses only when the old name is already in the table; the real pass
        // leaves that to RenameDomain and then stores the table.
        if (checkOnly_) {
            if (installation_.Domains().IndexOf(*before))
                return Status::Failure("cannot rename " + *after + " back to " + *before +
                                       ": that name is taken already");
            return Status::Ok();
        }
        if (Status renamed = store_.RenameDomain(*after, *before); !renamed)
            return renamed;
        return store_.StoreDomainTable();
    }
    // The table no longer holds the new name, so only the directory is renamed: both paths must
    // resolve, the new-name directory must exist and the old-name path must be free.
    const auto from = DomainDirectory(installation_.Paths(), *after);
    const auto to = DomainDirectory(installation_.Paths(), *before);
    if (!from || !to || !DirectoryExists(*from))
        return Status::Failure("there is no domain named " + *after + " to rename back to " +
                               *before);
    if (PathExists(*to))
        return Status::Failure("cannot rename the directory of " + *after + " back to " + *before +
                               ": that name is taken already");
    if (checkOnly_)
        return Status::Ok();
    // The rename reports through `ec` rather than throwing; the parent directory is synced
    // afterwards and the result of the sync is ignored.
    std::error_code ec;
    std::filesystem::rename(ToHostPath(IncludeBackslash(*from, false)),
                            ToHostPath(IncludeBackslash(*to, false)), ec);
    if (ec)
        return Status::Failure("cannot rename the directory of " + *after + " back to " + *before +
                               ": " + ec.message());
    (void)SyncParentDirectory(ToHostPath(IncludeBackslash(*to, false)));
    // The rename back is recorded by hand as a Domain object whose before is the new name and
    // whose after is the old one, the mirror of the entry; if either name cannot be set, the
    // commit goes ahead without the object.
    FileChangeRecorder change(installation_.Paths().ConfigDir, context_);
    JournalObject renamed;
    renamed.kind = JournalKind::Domain;
    renamed.name = *before;
    if (renamed.SetBefore(*after) && renamed.SetAfter(*before))
        change.Add(std::move(renamed));
    change.Commit("domain renamed");
    return Status::Ok();
}

// Resolves a domain to its table index after reloading the settings record; a domain gone from the
// table refuses, because its records cannot be put back without it.
StoreResult<int32_t> Reverter::DomainIndexOf(const std::string& domain) {
    if (Status loaded = store_.LoadSettingsRecord(); !loaded)
        return loaded;
    const auto index = installation_.Domains().IndexOf(domain);
    if (!index)
        return Status::Failure("the domain " + domain +
                               " no longer exists; put the domain back first");
    return *index;
}

// Scans the domain's account listing for a record with exactly these bytes and returns its listing
// position; a listing that will not open, or no match, gives nullopt.
std::optional<int32_t> Reverter::FindAccount(const std::string& domain, const std::string& bytes) {
    AccountListing listing;
    if (!store_.OpenAccounts(domain, listing))
        return std::nullopt;
    while (listing.Next()) {
        const TAccountRecord record = listing.Record();
        if (bytes.size() == record.Bytes().size() &&
            std::memcmp(bytes.data(), record.Data(), bytes.size()) == 0)
            return listing.Position();
    }
    return std::nullopt;
}

// Puts a plain record back at the record boundary at or below `offset`, under the AccountFiles
// lock, after passing it through ScrambleRecord (last argument 0). Example: records of 100 bytes,
// offset 250 and a 100-byte file: 250/100*100 = 200, clamped to the file size, so it goes at 100,
// the end. A negative offset inserts at the start.
Status Reverter::InsertRecord(const std::string& relative, int64_t offset, std::string record,
                              std::size_t recordSize) {
    const auto lock = TakeStoreLock(StoreLock::AccountFiles);
    std::string file = Current(relative).value_or(std::string());
    if (file.size() % recordSize != 0)
        return Status::Failure(relative + " ends in a partial record; nothing was changed");
    ScrambleRecord(reinterpret_cast<uint8_t*>(record.data()), record.size(), 0);
    const std::size_t at =
        std::min<std::size_t>(file.size(), static_cast<std::size_t>(std::max<int64_t>(0, offset)) /
                                               recordSize * recordSize);
    file.insert(at, record);
    return Write(relative, file);
}

// Three cases by existedBefore and existsAfter: saved over (both), added (after only) and deleted
// (before only). The domain is the directory part of the accounts file, or the text after the last
// "@" of the name when the accounts are not files.
Status Reverter::RevertAccount(const JournalObject& object, std::vector<std::string>& notes) {
    const auto before = object.Before();
    const auto after = object.After();
    if (!before || !after)
        return Status::Failure("the journal's bytes of " + Describe(object) + " are damaged");
    const bool inFiles = !object.file.empty();
    std::string domain;
    if (inFiles) {
        const auto slash = object.file.rfind('/');
        if (slash == std::string::npos)
            return Status::Failure("the entry names no accounts file for " + Describe(object));
        domain = object.file.substr(0, slash);
    } else {
        const auto at = object.name.rfind('@');
        domain = at == std::string::npos ? std::string() : object.name.substr(at + 1);
    }
    const auto index = DomainIndexOf(domain);
    if (!index)
        return index.status();
    const auto sizeOk = [](const std::string& bytes) {
        return bytes.size() == AccountRecordSize;
    };
    // `previous` holds the record the entry found; it stays default-constructed for an added
    // account.
    TAccountRecord previous;
    if (object.existedBefore) {
        if (!sizeOk(*before))
            return Status::Failure("the journal's record of " + Describe(object) +
                                   " has the wrong size");
        std::memcpy(previous.Data(), before->data(), AccountRecordSize);
    }
    std::optional<int32_t> position;
    if (object.existsAfter) {
        if (!sizeOk(*after))
            return Status::Failure("the journal's record of " + Describe(object) +
                                   " has the wrong size");
        // The record is looked for by its exact bytes; under force_, a record that has changed
        // since is found by the first alias of the bytes the entry left.
        position = FindAccount(domain, *after);
        if (!position && force_) {
            TAccountRecord left;
            std::memcpy(left.Data(), after->data(), AccountRecordSize);
            const auto found = store_.FindAccountPosition(*index, left.FirstAlias());
            if (found && *found)
                position = **found;
        }
        // An added account that cannot be found refuses even under force_, because there is
        // nothing to delete; a saved-over one under force_ goes on, and SaveAccount then gets -1.
        if (!position && !(force_ && object.existedBefore))
            return NotAsLeft(object);
    }

    // The check pass ends here for saved-over and added accounts; a deleted one goes on to the
    // name clash and record file checks below.
    if (checkOnly_ && (object.existsAfter || !object.existedBefore))
        return Status::Ok();
    if (object.existedBefore && object.existsAfter) {
        // Saved over: the previous record goes back where it is now.
        const auto saved = store_.SaveAccount(*index, previous, position.value_or(-1));
        return saved.status();
    }
    if (!object.existedBefore) {
        // Added: it goes again, with the file it made.
        if (Status deleted = store_.DeleteAccount(*index, *position); !deleted)
            return deleted;
        return RemoveEmptyFile(object);
    }
    // Deleted: it comes back, at its old position where the accounts are files.
    const auto clash = store_.FindAccountPosition(*index, previous.FirstAlias());
    if (clash && *clash && !force_)
        return Status::Failure("an account named " + previous.FirstAlias() + "@" + domain +
                               " exists again; nothing was changed");
    if (checkOnly_)
        return inFiles ? CheckRecordFile(object.file, AccountRecordSize) : Status::Ok();
    // Where accounts are files, the record goes back at its old offset, the domain's cached
    // accounts are forgotten, and the insertion is journaled at that offset with the previous
    // record's bytes.
    if (inFiles) {
        if (Status inserted = InsertRecord(object.file, object.offset, *before, AccountRecordSize);
            !inserted)
            return inserted;
        installation_.AccountCache().ForgetDomain(domain);
        JournalRecordChange(context_, installation_.Paths().ConfigDir, "account put back",
                            JournalKind::Account, object.name, HostPath(object.file), object.offset,
                            std::nullopt, std::span<const uint8_t>(previous.Bytes()));
    } else if (const auto saved = store_.SaveAccount(*index, previous, -1); !saved) {
        return saved.status();
    }
    if (previous.Kind() == AccountKindCode::User) {
        // The mail the delete moved to the trash comes back with the account.
        const auto restored = PutBackMailboxFromTrash(installation_, previous);
        // A mailbox that cannot be restored does not fail the revert: it becomes a note. A mailbox
        // that came back becomes a note too, and an empty result adds none.
        if (!restored)
            notes.push_back("The mailbox of " + object.name +
                            " stays in the trash: " + restored.message() +
                            ". The Trash window (or kestrova-admin trash) can put it back.");
        else if (!restored->empty())
            notes.push_back("The mailbox of " + object.name + " came back from the trash (" +
                            *restored + ").");
    }
    return Status::Ok();
}

// The same three cases as RevertAccount, over the remote account list: ReadRemoteAccount with -1
// gives the count, and each position is then read in turn.
Status Reverter::RevertRemoteAccount(const JournalObject& object) {
    const auto before = object.Before();
    const auto after = object.After();
    if (!before || !after)
        return Status::Failure("the journal's bytes of " + Describe(object) + " are damaged");
    TRemoteAccountRecord previous;
    if (object.existedBefore) {
        if (before->size() != RemoteAccountRecordSize)
            return Status::Failure("the journal's record of " + Describe(object) +
                                   " has the wrong size");
        std::memcpy(previous.Data(), before->data(), RemoteAccountRecordSize);
    }
    std::optional<int32_t> position;
    if (object.existsAfter) {
        TRemoteAccountRecord record;
        const auto count = store_.ReadRemoteAccount(-1, record);
        if (!count)
            return count.status();
        // The first record that matches wins, either by exactly the bytes the entry left or, under
        // force_, by the same name; a failed read ends the scan with whatever was found.
        for (int32_t i = 0; i < *count && !position; ++i) {
            if (!store_.ReadRemoteAccount(i, record))
                break;
            if (after->size() == RemoteAccountRecordSize &&
                std::memcmp(after->data(), record.Data(), RemoteAccountRecordSize) == 0)
                position = i;
            else if (force_ && record.Name() == object.name)
                position = i;
        }
        if (!position && !(force_ && object.existedBefore))
            return NotAsLeft(object);
    }
    // Unlike RevertAccount, the check pass for a deleted remote account tests only the record
    // file, with no name clash test.
    if (checkOnly_)
        return object.existsAfter || !object.existedBefore
                   ? Status::Ok()
                   : CheckRecordFile(object.file, RemoteAccountRecordSize);
    if (object.existedBefore && object.existsAfter)
        return store_.WriteRemoteAccount(previous, position.value_or(-1)).status();
    if (!object.existedBefore) {
        if (Status deleted = store_.DeleteRemoteAccount(*position); !deleted)
            return deleted;
        return RemoveEmptyFile(object);
    }
    // A deleted remote account goes back by insertion into its record file at the old offset; POP3
    // is then sent a reload message when the installation has a hook for it.
    if (Status inserted =
            InsertRecord(object.file, object.offset, *before, RemoteAccountRecordSize);
        !inserted)
        return inserted;
    JournalRecordChange(context_, installation_.Paths().ConfigDir, "remote account put back",
                        JournalKind::RemoteAccount, object.name, HostPath(object.file),
                        object.offset, std::nullopt, std::span<const uint8_t>(previous.Bytes()));
    if (const auto& send = installation_.Hooks().sendServiceMessage)
        (void)send(installation_, ServiceIndex::POP3, ServiceReloadMessage, 0, 0);
    return Status::Ok();
}

// Plans an intent over the files an entry's objects are put back into, so
// that a revert killed half way, or failing half way (a full disk), leaves
// every file as before it. Only whole files and the settings record are put
// back by replacement here; an entry with records or a domain rename is put
// back through the store's own operations, which keep their own intents, and
// gets none (false).
bool PlanRevertIntent(const JournalEntry& entry, const InstallPaths& paths,
                      OperationIntent& intent) {
    std::vector<std::string> files;
    // One object an intent cannot cover leaves the whole entry without one; a file named by
    // several objects is planned once.
    for (const JournalObject& object : entry.objects) {
        if (object.kind == JournalKind::Restore || object.kind == JournalKind::Antispam)
            continue; // a marker, or a file outside the configuration directory
        if (object.kind == JournalKind::Account || object.kind == JournalKind::RemoteAccount ||
            object.kind == JournalKind::Conversion || object.kind == JournalKind::Trash ||
            (object.kind == JournalKind::Domain && object.file.empty()) || object.file.empty())
            return false;
        if (std::find(files.begin(), files.end(), object.file) == files.end())
            files.push_back(object.file);
    }
    // An entry with only markers and antispam files, or a missing configuration directory, also
    // gets no intent.
    if (files.empty() || !DirectoryExists(paths.ConfigDir))
        return false;
    std::string root = ToHostPath(paths.ConfigDir);
    if (root.back() != '/')
        root += '/';
    std::vector<std::string> made;
    for (const std::string& file : files) {
        // Directories the revert makes again (a deleted domain's) go when
        // it is undone.
        for (std::size_t slash = file.find('/'); slash != std::string::npos;
             slash = file.find('/', slash + 1)) {
            // Example: "dom/users.cfg" with no "dom" yet plans Makes("dom") before
            // Keeps("dom/users.cfg"). Each missing parent is planned once, and a path that exists
            // as anything (lstat does not follow links) is not planned.
            const std::string dir = file.substr(0, slash);
            struct stat st {};
            if (std::find(made.begin(), made.end(), dir) == made.end() &&
                ::lstat((root + dir).c_str(), &st) != 0 && errno == ENOENT) {
                made.push_back(dir);
                intent.Makes(dir);
            }
        }
        intent.Keeps(file);
    }
    return true;
}

} // namespace

// For each object of `entry`, lists the first later entry that touched it, reading the entries
// after entry.id oldest first; an object's label appears at most once, however many later entries
// touched it.
StoreResult<std::vector<LaterChange>> FindLaterChanges(const ChangeJournal& journal,
                                                       const JournalEntry& entry) {
    std::vector<LaterChange> later;
    JournalFilter filter;
    filter.afterId = entry.id;
    // The entry read last: its id, its summary, and how many of `later` it
    // added (they are its own, at the end).
    uint64_t previousId = 0;
    std::string previousSummary;
    std::size_t previousAdded = 0;
    const Status read =
        journal.Read(filter, JournalOrder::OldestFirst, [&](const JournalEntry& next) {
            // An undo of an operation a process left unfinished puts files
            // back as the history knew them before it: no change of its own.
            // The undone operation's entry, when it was written before the
            // process died, is the one right before the undo (recovery runs
            // under the writer lock before anything else is written), and
            // is taken back by it.
            if (const auto undone = IntentUndoneOperation(next.summary)) {
                // Example: entry 12 added two changes, and entry 13 undoes the operation named by
                // entry 12's summary, so both are dropped. previousId goes to 0, so a second undo
                // right after matches nothing.
                if (previousId + 1 == next.id && previousSummary == *undone)
                    later.resize(later.size() - previousAdded);
                previousId = 0;
                previousAdded = 0;
                return true;
            }
            const std::size_t had = later.size();
            // Each of the entry's objects counts once per later entry: the inner loop stops at the
            // first later object that touches it.
            for (const JournalObject& mine : entry.objects) {
                for (const JournalObject& theirs : next.objects) {
                    if (Touches(mine, theirs)) {
                        const std::string label = Describe(mine);
                        if (std::none_of(later.begin(), later.end(),
                                         [&](const LaterChange& c) { return c.object == label; }))
                            later.push_back({label, next.id, next.who, next.time});
                        break;
                    }
                }
            }
            previousId = next.id;
            previousSummary = next.summary;
            previousAdded = later.size() - had;
            return true;
        });
    if (!read)
        return read;
    return later;
}

StoreResult<RevertOutcome> RevertJournalEntry(const WriteTarget& target, uint64_t id, bool force) {
    Installation& installation = target.Target();
    ChangeJournal journal(installation.Paths().ConfigDir);
    // The whole revert is one change through the configuration writer: the
    // check of every object and the objects put back hold one lock, and
    // what is put back is one entry.
    ConfigWriter::Transaction revert(installation.Paths(), target.Context(),
                                     "revert of " + std::to_string(id));
    if (Status locked = revert.Begin(false); !locked)
        return locked;
    const auto found = journal.Find(id);
    if (!found)
        return found.status();
    // Find tells a failed read (its status) from an id the journal does not hold (no value).
    if (!found->has_value())
        return Status::Failure("there is no entry " + std::to_string(id) +
                               " in the change history");
    const JournalEntry& entry = **found;
    // Without force, any later change to one of the entry's objects refuses the whole revert; the
    // message lists each such object with the entry and the user that changed it.
    if (!force) {
        const auto later = FindLaterChanges(journal, entry);
        if (!later)
            return later.status();
        if (!later->empty()) {
            std::string text;
            for (const LaterChange& change : *later)
                text += (text.empty() ? "" : "; ") + change.object +
                        " was changed again by entry " + std::to_string(change.laterId) + " (" +
                        change.who + ")";
            return Status::Failure("Entry " + std::to_string(id) + " is not reverted: " + text +
                                   ". Revert the later entries first, or use --force.");
        }
    }
    RevertOutcome outcome;
    {
        // Every object is checked before the first is put back: a refusal
        // changes nothing.
        Reverter checker(installation, target.Context(), force, true);
        // Notes from the check pass are dropped; only the real pass's notes reach the outcome.
        std::vector<std::string> unused;
        for (const JournalObject& object : entry.objects) {
            if (Status fine = checker.Revert(object, unused); !fine)
                return fine;
        }
    }
    {
        OperationIntent intent(installation.Paths().ConfigDir, "revert of " + std::to_string(id));
        const bool withIntent = PlanRevertIntent(entry, installation.Paths(), intent);
        // If the intent cannot begin, nothing has been touched yet, so the failure says nothing
        // was changed.
        if (withIntent) {
            if (Status begun = intent.Begin(); !begun)
                return Status::Failure(begun.message() + "; nothing was changed");
        }
        Reverter reverter(installation, target.Context(), force);
        for (const JournalObject& object : entry.objects) {
            if (Status done = reverter.Revert(object, outcome.notes); !done) {
                if (withIntent) {
                    // Every file goes back to what it was before the revert.
                    intent.Rollback();
                    revert.Abandon();
                    return Status::Failure(done.message() + "; nothing was changed");
                }
                // What was put back before the failure stays put back, and
                // the journal says so.
                const uint64_t partial = revert.Commit();
                std::string message = done.message();
                if (partial != 0)
                    message += " (the objects before it were put back: entry " +
                               std::to_string(partial) + ")";
                return Status::Failure(message);
            }
        }
        // The entry before the intent goes: a process killed in between
        // leaves the revert undone at the next start, and the undo is an
        // entry of its own after this one, so the history holds either way
        // what the files hold.
        const uint64_t failures = JournalAppendFailures();
        outcome.entryId = revert.Commit();
        if (withIntent && JournalAppendFailures() != failures) {
            // The history cannot hold the revert (a full disk): it is undone
            // rather than kept unrecorded.
            const std::string why = LastJournalAppendFailure();
            // Here Rollback gets false, unlike the other rollbacks, and the append failures this
            // undo accounts for are then marked undone.
            intent.Rollback(false);
            JournalAppendFailuresUndone(JournalAppendFailures() - failures);
            return Status::Failure("the change history could not record the revert (" + why +
                                   "); nothing was changed");
        }
        if (withIntent) {
            // A failed intent commit is rolled back only while the intent is still active;
            // otherwise the revert stands and the outcome is returned as usual.
            if (Status committed = intent.Commit(); !committed && intent.Active()) {
                intent.Rollback();
                return Status::Failure(committed.message() + "; nothing was changed");
            }
        }
    }
    // The process goes on with what is on disk now.
    LocalStore store(installation);
    (void)store.LoadSettingsRecord();
    // A Domain object with a file, which the entry removed and whose name the reloaded table does
    // not hold, gives one note for the whole entry: its files are back but the table does not list
    // it.
    for (const JournalObject& object : entry.objects) {
        if (object.kind == JournalKind::Domain && !object.file.empty() && !object.existsAfter &&
            !installation.Domains().IndexOf(object.name)) {
            outcome.notes.push_back("The files of the domain " + object.name +
                                    " are back; its entry in the domain table comes back with "
                                    "a revert of the change that removed it (history list "
                                    "--object domain-table).");
            break;
        }
    }
    return outcome;
}

} // namespace kestrova
