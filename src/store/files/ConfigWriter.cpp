/*
 * Writes or removes one whole configuration file under the installation's writer lock, then
 * records it through a FileChangeRecorder. A Transaction holds that lock, a JournalBatch and a
 * recorder across several changes so that they all go into one entry. A single change runs through
 * Run: lock, optional check of the present bytes, skip when the bytes already match, write or
 * unlink, then the recorder's Commit. A Transaction needs Begin before Watch, Record or Add do
 * anything. It is ended once, by Commit or Abandon, and the destructor commits one left open.
 */
#include "store/files/ConfigWriter.h"

#include "store/history/ChangeJournal.h"
#include "store/history/FileChangeRecorder.h"
#include "store/history/JournalBatch.h"
#include "store/history/StoreJournal.h"
#include "store/install/InstallPaths.h"
#include "store/install/InstallationLock.h"
#include "support/DirectoryLock.h"
#include "support/FileSystem.h"
#include "support/FlushBatch.h"
#include "support/PathForm.h"

#include <cerrno>
#include <cstring>
#include <memory>
#include <unistd.h>

namespace kestrova {

namespace {

// The largest file the writer reads back for a check.
constexpr std::size_t kCheckReadLimit = 64u << 20;

// A missing path gives ENOENT without a read, which Run treats as no file rather than as a
// failure; anything else is ReadRegularFile's result under the 64 MiB limit.
int ReadByPath(const std::string& path, std::string& bytes) {
    if (!PathExists(path))
        return ENOENT;
    return ReadRegularFile(path, kCheckReadLimit, bytes);
}

} // namespace

ConfigWriter::ConfigWriter(std::string configDir, WriteContext context)
    : configDir_(std::move(configDir)), context_(std::move(context)) {}

ConfigWriter::ConfigWriter(const InstallPaths& paths, WriteContext context)
    : configDir_(paths.ConfigDir), context_(std::move(context)) {}

ConfigWriter::Outcome ConfigWriter::Replace(const Change& change, std::string_view bytes) {
    return Run(change, bytes);
}

// The nullopt bytes are what make Run unlink instead of write, and count ENOENT as success.
ConfigWriter::Outcome ConfigWriter::Remove(const Change& change) {
    return Run(change, std::nullopt);
}

// The Change has no check, read or write hook, so Changed cannot come back. Run only skips
// identical bytes and otherwise replaces the file by its path, and any result other than Done
// reports problem_.
Status ConfigWriter::Replace(std::string_view path, std::string_view bytes,
                             std::string_view summary) {
    Change change;
    change.path = std::string(path);
    change.summary = std::string(summary);
    if (Replace(change, bytes) == Outcome::Done)
        return Status::Ok();
    return Status::Failure(problem_);
}

Status ConfigWriter::Remove(std::string_view path, std::string_view summary) {
    Change change;
    change.path = std::string(path);
    change.summary = std::string(summary);
    if (Remove(change) == Outcome::Done)
        return Status::Ok();
    return Status::Failure(problem_);
}

ConfigWriter::Outcome ConfigWriter::Run(const Change& change,
                                        std::optional<std::string_view> bytes) {
    // Cleared first so that Problem() and Error() describe only this call; a Changed result leaves
    // both empty.
    problem_.clear();
    error_ = 0;
    const std::string host = ToHostPath(change.path);
    // Builds a message such as "cannot write /x/a.conf: No such file or directory"; an error of 0
    // adds no strerror part.
    const auto fail = [&](int error, std::string what) {
        error_ = error;
        problem_ = std::move(what) + " " + host + (error ? std::string(": ") + std::strerror(error)
                                                         : std::string());
        return Outcome::Failed;
    };
    // 1. The lock: the installation's, as every store operation takes it.
    DirectoryLock lock;
    std::optional<JournalLockHeld> journalLock;
    // An empty configDir_ skips the installation lock, the journal lock and, later, the recorder's
    // Watch and Commit.
    if (!configDir_.empty()) {
        InstallPaths paths;
        paths.ConfigDir = configDir_;
        if (Status locked = LockInstallation(paths, lock); !locked) {
            problem_ = locked.message();
            return Outcome::Failed;
        }
        // JournalLockHeld marks this thread as holding the lock, so the journal append made by the
        // recorder's Commit does not try to take it again.
        if (lock.held())
            journalLock.emplace(configDir_);
    }
    // 2. The check against what the writer read.
    std::string present;
    // -1 means not read yet; the identical-bytes test below reuses a read made for the check
    // instead of reading twice.
    int presentError = -1; // not read
    if (change.check) {
        presentError = change.read ? change.read(present) : ReadByPath(change.path, present);
        // A file that cannot be read whole cannot be compared: not replaced.
        if (presentError != 0 && presentError != ENOENT)
            return fail(presentError, "cannot read");
        // The check sees nullopt for a missing file and the bytes otherwise. A false answer
        // returns Changed with nothing written or journalled and problem_ left empty.
        if (!change.check(presentError == ENOENT ? std::nullopt
                                                 : std::optional<std::string_view>(present)))
            return Outcome::Changed;
    }
    // A file that already holds the bytes is not written again: no write,
    // no journal entry (an OK that changed nothing leaves no trace). A
    // writer that confines its own write is compared only through its own
    // read, never by a path it did not confine.
    if (bytes && (!change.write || change.read)) {
        // Reads only when no check ran. A read error leaves presentError nonzero, and the write
        // goes ahead.
        if (presentError < 0)
            presentError = change.read ? change.read(present) : ReadByPath(change.path, present);
        // A removal (bytes nullopt) never takes this shortcut, so removing a missing file still
        // runs the unlink and the commit.
        if (presentError == 0 && present == *bytes)
            return Outcome::Done;
    }
    // 3. The write, and 4. the journal entry as this writer's actor.
    std::unique_ptr<FlushBatch> unflushed;
    if (!context_.durable) {
        // A batch never flushed: the file's and the journal's flushes are
        // left to the file system.
        unflushed = std::make_unique<FlushBatch>();
        unflushed->CoverFile(host);
    }
    // The recorder is built even without a configuration directory but only watches then. Watch
    // has to come before the write so that the recorder takes the bytes from before it.
    FileChangeRecorder recorder(configDir_, context_);
    if (!configDir_.empty())
        recorder.Watch(change.kind, change.name, change.path);
    int error = 0;
    // A write hook stands in for both the plain write and the unlink, for Replace and Remove
    // alike; its return is taken as an errno.
    if (change.write) {
        error = change.write();
    } else if (bytes) {
        // Everything up to and including the last '/': "/etc/k/a.conf" gives "/etc/k/". A name
        // without '/' gives "", and no directory is made. A failed ForceDirectories is ignored;
        // the write then reports the error.
        const std::string parent = host.substr(0, host.find_last_of('/') + 1);
        if (!parent.empty() && !DirectoryExists(parent))
            (void)ForceDirectories(parent);
        // errno is zeroed so that a failure that sets none is reported as EIO rather than as a
        // stale value.
        errno = 0;
        if (!WriteFileReplacing(change.path, *bytes))
            error = errno ? errno : EIO;
    } else if (::unlink(host.c_str()) != 0 && errno != ENOENT) {
        error = errno;
    }
    // For a removal, a missing file counts as done, including when a write hook reports ENOENT.
    if (!bytes && error == ENOENT)
        error = 0;
    if (error != 0)
        return fail(error, bytes ? "cannot write" : "cannot delete");
    // The journal result is ignored: once the file is written, Run reports Done even if recording
    // fails.
    if (!configDir_.empty())
        (void)recorder.Commit(change.summary);
    return Outcome::Done;
}

// --- several changes, one entry ----------------------------------------------

ConfigWriter::Transaction::Transaction(const InstallPaths& paths, WriteContext context,
                                       std::string summary)
    : Transaction(paths.ConfigDir, std::move(context), std::move(summary)) {}

ConfigWriter::Transaction::Transaction(std::string configDir, WriteContext context,
                                       std::string summary)
    : configDir_(std::move(configDir)), context_(std::move(context)),
      summary_(std::move(summary)) {}

// A transaction that was begun but not ended is committed here, so changes made before a failure
// are still journalled.
ConfigWriter::Transaction::~Transaction() {
    if (!ended_ && batch_)
        (void)Commit();
    // In the reverse order of Begin: the entry is out before the lock goes.
    files_.reset();
    batch_.reset();
    journalLock_.reset();
    unflushed_.reset();
    lock_.Release();
}

// A second Begin after success does nothing. With an empty configDir_ nothing is locked, yet the
// batch and recorder are still made; Record and Add then return early through their own
// empty-directory checks.
Status ConfigWriter::Transaction::Begin(bool create) {
    if (batch_)
        return Status::Ok();
    if (!configDir_.empty()) {
        InstallPaths paths;
        paths.ConfigDir = configDir_;
        if (Status locked = LockInstallation(paths, lock_, create); !locked)
            return locked;
    }
    if (!context_.durable) {
        // A batch never flushed: the files' and the journal's flushes are
        // left to the file system.
        unflushed_ = std::make_unique<FlushBatch>();
        unflushed_->CoverDirectory(ToHostPath(configDir_));
    }
    // Only a held lock marks the journal as held; a transaction that went on unlocked leaves the
    // journal to take the lock itself.
    if (lock_.held())
        journalLock_ = std::make_unique<JournalLockHeld>(configDir_);
    batch_ = std::make_unique<JournalBatch>(configDir_, summary_, context_);
    files_ = std::make_unique<FileChangeRecorder>(configDir_, context_);
    return Status::Ok();
}

void ConfigWriter::Transaction::Watch(std::string_view kind, std::string_view name,
                                      std::string_view path) {
    if (files_)
        files_->Watch(kind, name, path);
}

Status ConfigWriter::Transaction::Replace(std::string_view kind, std::string_view name,
                                          std::string_view path, std::string_view bytes) {
    // Watch comes first so that the recorder has the bytes from before the write. Before Begin the
    // Watch does nothing, but the file is still written.
    Watch(kind, name, path);
    const std::string host = ToHostPath(path);
    const std::string parent = host.substr(0, host.find_last_of('/') + 1);
    if (!parent.empty() && !DirectoryExists(parent))
        (void)ForceDirectories(parent);
    if (!WriteFileReplacing(path, bytes))
        return Status::Failure("cannot write " + host);
    return Status::Ok();
}

Status ConfigWriter::Transaction::Remove(std::string_view kind, std::string_view name,
                                         std::string_view path) {
    Watch(kind, name, path);
    const std::string host = ToHostPath(path);
    // ENOENT counts as success, so removing a missing file is Ok.
    if (::unlink(host.c_str()) != 0 && errno != ENOENT)
        return Status::Failure("cannot delete " + host + ": " + std::strerror(errno));
    return Status::Ok();
}

void ConfigWriter::Transaction::Record(std::string_view kind, std::string_view name,
                                       std::string_view path, int64_t offset,
                                       std::optional<std::span<const uint8_t>> before,
                                       std::optional<std::span<const uint8_t>> after,
                                       bool createdFile, bool flushed) {
    // Nothing is recorded before Begin, without a configuration directory, or with the context's
    // journal off. The object goes to JournalChange now, ahead of the files the recorder commits
    // later.
    if (!batch_ || configDir_.empty() || !context_.journal)
        return;
    // A record of the account database has no file.
    const std::string relative =
        path.empty() ? std::string() : JournalRelativePath(configDir_, path).value_or("");
    JournalObject object = RecordObject(kind, name, relative, offset, before, after);
    object.createdFile = createdFile;
    std::vector<JournalObject> objects;
    objects.push_back(std::move(object));
    (void)JournalChange(context_, configDir_, summary_, std::move(objects), flushed);
}

void ConfigWriter::Transaction::Add(JournalObject object, bool afterFiles) {
    if (!batch_ || configDir_.empty())
        return;
    // These objects go to the recorder, which places them after the watched files when it commits.
    if (afterFiles) {
        files_->Add(std::move(object));
        return;
    }
    std::vector<JournalObject> objects;
    objects.push_back(std::move(object));
    (void)JournalChange(context_, configDir_, summary_, std::move(objects));
}

void ConfigWriter::Transaction::SetSummary(std::string summary) {
    summary_ = std::move(summary);
    if (batch_)
        batch_->SetSummary(summary_);
}

void ConfigWriter::Transaction::Event(std::string_view kind, std::string_view name) {
    JournalObject object;
    object.kind = kind;
    object.name = name;
    object.existedBefore = false;
    object.existsAfter = true;
    // The name as its bytes keeps the object apart from an unchanged one.
    if (object.SetAfter(name))
        Add(std::move(object), true);
}

// ended_ is set first, so a second call or the destructor does nothing more. The recorder commits
// before the batch, so that the files' objects are in the batch's entry when it is appended.
uint64_t ConfigWriter::Transaction::Commit() {
    if (ended_ || !batch_)
        return 0;
    ended_ = true;
    (void)files_->Commit(summary_);
    const uint64_t id = batch_->Commit();
    // Whatever the operation journals after this is an entry of its own.
    files_.reset();
    batch_.reset();
    return id;
}

// Discards the batch without committing the recorder, so the watched files are not journalled. The
// lock stays held until the destructor.
void ConfigWriter::Transaction::Abandon() {
    if (ended_ || !batch_)
        return;
    ended_ = true;
    batch_->Discard();
    files_.reset();
    batch_.reset();
}

} // namespace kestrova
