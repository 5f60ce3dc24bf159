#pragma once
// The one way a whole configuration file of an installation is written or
// removed: the settings record, the list and policy files, the files the
// link writes for a remote administrator. Every such write
//
//   1. takes the installation's writer lock (the same lock, with its
//      deadline and the recovery of an interrupted operation, that every
//      store operation takes; nested locks of one process share it),
//   2. checks, under that lock, that the file still holds what the writer
//      built its change on (when the writer says what that was),
//   3. replaces the file (temporary file, flush, rename, flush of the
//      directory) or removes it,
//   4. records the change in the change journal as the actor given here,
//
// in that order and in one place, so that no writer can skip a step. The
// actor and the durability come with the writer, not from process globals:
// a Control service session, a CLI command or a console window each make
// their own.
//
// Files are named in either path form. A file outside the configuration
// directory (a mail directory file the link writes) is locked and written
// alike but not journalled: the journal covers the configuration.
//
// An operation that changes several files or records (the settings record
// with the domain table, a domain added with its settings, an account record
// rewritten in place, a restore) opens a ConfigWriter::Transaction instead:
// the same lock, its own checks under it, and one journal entry for all it
// changed, as the same actor. Transactions nest: an inner one (a domain's
// settings written while the domain is added) joins the outer one's lock and
// entry.
//
// The lock order of an installation is this one lock, nothing else: the
// change journal takes no lock of its own while its writer holds it
// (ChangeJournal.h), and the process-wide store locks (support/LockTable.h)
// are only ever taken inside it.

#include "store/history/JournalActor.h"
#include "store/history/JournalEntry.h"
#include "support/DirectoryLock.h"
#include "support/Status.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <vector>
#include <string>
#include <string_view>

namespace kestrova {

struct InstallPaths;

// WriteContext (store/history/JournalActor.h): who writes, whether the
// change is journalled, whether it is flushed. Every writer and transaction
// is given one by its caller.

class FileChangeRecorder;
class FlushBatch;
class JournalBatch;
class JournalLockHeld;

class ConfigWriter {
public:
    // `configDir`: the installation's configuration directory (either form);
    // empty for a file of no installation (then nothing is locked or
    // journalled).
    ConfigWriter(std::string configDir, WriteContext context);
    ConfigWriter(const InstallPaths& paths, WriteContext context);

    enum class Outcome {
        Done,
        // The check refused: the file no longer holds what the writer read.
        Changed,
        Failed,
    };

    // What the file must hold for the write to go ahead: called under the
    // lock with the present bytes, or nullopt when the file is missing.
    using Check = std::function<bool(std::optional<std::string_view> present)>;

    struct Change {
        // The file (for the lock, the journal and the plain write).
        std::string path;
        // Journal object kind and name (a file of the configuration
        // directory is named by its path when the name is empty).
        std::string kind = "file";
        std::string name;
        std::string summary = "file written";
        // Optional: what the file must hold.
        Check check;
        // Optional: how to read the file's present bytes for the check
        // (0, ENOENT for a missing file, or another errno); by default the
        // file is read by its path.
        std::function<int(std::string&)> read;
        // Optional: how the write is done (0 or an errno), for writers that
        // confine it themselves (the link's file commands); by default the
        // bytes replace the file by its path.
        std::function<int()> write;
    };

    // Replaces the whole file with `bytes` (or runs `change.write`).
    [[nodiscard]] Outcome Replace(const Change& change, std::string_view bytes);
    // Removes the file (or runs `change.write`); a missing file is Done.
    [[nodiscard]] Outcome Remove(const Change& change);

    // The simple forms: a file replaced or removed by its path.
    [[nodiscard]] Status Replace(std::string_view path, std::string_view bytes,
                                 std::string_view summary = "file written");
    [[nodiscard]] Status Remove(std::string_view path, std::string_view summary = "file deleted");

    class Transaction;

    // Why the last call failed (empty after a success or a refusal).
    const std::string& Problem() const { return problem_; }
    // The errno of the last failed write (0 when none or not known).
    int Error() const { return error_; }

private:
    Outcome Run(const Change& change, std::optional<std::string_view> bytes);

    std::string configDir_;
    WriteContext context_;
    std::string problem_;
    int error_ = 0;
};

// Several changes of one operation: one lock, one journal entry.
//
//     ConfigWriter::Transaction change(paths, context, "settings saved");
//     if (Status locked = change.Begin(); !locked) return locked;
//     ... checks under the lock ...
//     if (Status written = change.Replace(kind, "", file, bytes); !written) return written;
//     change.Commit();
//
// What the operation changed is journalled when it commits, or when the
// transaction ends without Commit after a change was made (a failure half
// way: what was written stands in the history as it stands on disk). A
// transaction that changed nothing journals nothing.
class ConfigWriter::Transaction {
public:
    Transaction(const InstallPaths& paths, WriteContext context, std::string summary);
    Transaction(std::string configDir, WriteContext context, std::string summary);
    ~Transaction();
    Transaction(const Transaction&) = delete;
    Transaction& operator=(const Transaction&) = delete;

    // Takes the installation's writer lock (with its deadline and the
    // recovery of an interrupted operation). `create`: a configuration
    // directory that does not exist is made first; otherwise, without one,
    // there is nothing to lock and the transaction goes on unlocked.
    [[nodiscard]] Status Begin(bool create = false);

    // Takes a whole file's present bytes; its bytes at Commit are the
    // change. For files the operation writes by its own means.
    void Watch(std::string_view kind, std::string_view name, std::string_view path);
    // Replaces (creating its directory) or removes a whole file.
    [[nodiscard]] Status Replace(std::string_view kind, std::string_view name,
                                 std::string_view path, std::string_view bytes);
    [[nodiscard]] Status Remove(std::string_view kind, std::string_view name,
                                std::string_view path);
    // A fixed record changed in place, created or removed (`path` empty for
    // a record of the account database). A record rewritten in place is not
    // flushed, and neither is its entry unless something else of the entry
    // is (`flushed`: the change replaced a whole file).
    void Record(std::string_view kind, std::string_view name, std::string_view path,
                int64_t offset, std::optional<std::span<const uint8_t>> before,
                std::optional<std::span<const uint8_t>> after, bool createdFile = false,
                bool flushed = false);
    // An object whose bytes the caller has (a rename, an event); it takes
    // its place in the entry now, before the whole files watched, or with
    // `afterFiles` after them.
    void Add(JournalObject object, bool afterFiles = false);

    // An event without bytes of its own (a conversion of the account
    // storage), after the files.
    void Event(std::string_view kind, std::string_view name);

    // The entry's summary, when the operation learns what it was only once
    // it is made ("account added" rather than "account saved").
    void SetSummary(std::string summary);

    // Appends the one entry; its id (0 when nothing changed, the journal is
    // off, or the entry went into an outer transaction's).
    uint64_t Commit();
    // Ends the transaction without an entry: nothing was changed after all
    // (the operation was undone). What is journalled afterwards is an entry
    // of its own.
    void Abandon();

    const std::string& ConfigDir() const { return configDir_; }
    const WriteContext& Context() const { return context_; }
    bool Locked() const { return lock_.held(); }

private:
    std::string configDir_;
    WriteContext context_;
    std::string summary_;
    DirectoryLock lock_;
    std::unique_ptr<FlushBatch> unflushed_;
    std::unique_ptr<JournalLockHeld> journalLock_;
    std::unique_ptr<JournalBatch> batch_;
    std::unique_ptr<FileChangeRecorder> files_;
    bool flush_ = false;
    bool ended_ = false;
};

} // namespace kestrova
