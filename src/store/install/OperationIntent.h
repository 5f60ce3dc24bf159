#pragma once
// The intent of an operation that changes more than one file of an
// installation, written before its first change so that a process killed in
// the middle leaves something the next program can finish or undo.
//
// The intent is one small file, config/.kestrova.intent, written through a
// temporary file, flushed and renamed, and the directory flushed after it.
// It names, relative to the configuration directory:
//
//   * the files the operation replaces, creates or removes, each with a hard
//     link to its old contents kept beside it (".kestrova.undo.*"): undoing
//     is a rename back, which needs no free space;
//   * the directories it creates (undone by removing them);
//   * the clean-up that follows the point of no return (files of an old
//     directory that are dropped, directories removed when empty).
//
// Until Commit the intent is in its undo phase: a crash, or a failure the
// operation reports, puts every named file back. Commit rewrites it into its
// redo phase, after which the clean-up is carried to its end by whoever
// finds it. The intent is removed once the operation is whole.
//
// RecoverInstallation runs under the writer lock whenever a program of ours
// takes it (LockInstallation) and when one loads the settings while an intent
// is on disk, so no program reads or writes an installation that a killed
// process left half-changed. It also removes what killed writers leave: their
// temporary files (WriteFileReplacing's "*.tmpXXXXXX", a conversion's
// "users.cfg.tmp", a restore's staging tree) and kept copies no intent names.
//
// The change journal is not used for this: it is written after a change
// (it records what changed, for diff and revert), it can be switched off,
// and it is kept for weeks; an intent must exist before the change, always,
// and only until the change is whole.

#include "support/Status.h"

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kestrova {

class FlushBatch;
struct InstallPaths;

inline constexpr std::string_view IntentFileName = ".kestrova.intent";
inline constexpr std::string_view IntentKeepPrefix = ".kestrova.undo.";

// True for a name that only an interrupted write of ours leaves behind in
// the configuration directory or a domain's directory: the intent, kept
// copies, "<file>.tmpXXXXXX" and "users.cfg.tmp". Backups leave them out.
[[nodiscard]] bool IsWriteLeftoverName(std::string_view leaf);

// For the summary of the journal entry an undo writes ("unfinished domain
// add undone"), the operation it undid ("domain add"); nothing for any other
// summary. The files such an entry names are back as they were before the
// undone operation, a state the history held already.
[[nodiscard]] std::optional<std::string_view> IntentUndoneOperation(std::string_view summary);

class OperationIntent {
public:
    // `configDir` in either path form; `what` names the operation in the
    // journal entry of an undo ("domain add").
    OperationIntent(std::string_view configDir, std::string what);
    // Undoes a begun operation that was neither committed nor rolled back.
    ~OperationIntent();
    OperationIntent(const OperationIntent&) = delete;
    OperationIntent& operator=(const OperationIntent&) = delete;

    // --- the plan, before Begin (paths relative to the configuration
    // directory, "/"-separated, e.g. "domains.cfg", "alpha.test/users.cfg")

    // A file the operation replaces, creates or deletes before Commit.
    void Keeps(std::string_view relative);
    // The same for a file the operation changes in place (an account
    // record rewritten where it lies): its old contents are kept as a copy,
    // not a link, which such a write would change too.
    void KeepsCopy(std::string_view relative);
    // A directory the operation creates before Commit (it must not exist).
    void Makes(std::string_view relative);
    // A file removed after Commit.
    void DropsAfterCommit(std::string_view relative);
    // A directory removed after Commit when nothing else is left in it
    // (deepest first, in the order given).
    void RemovesAfterCommit(std::string_view relative);

    // Keeps the old files and writes the intent durably. Nothing of the
    // installation is changed when this fails. Until the end, replacements
    // of planned files by this thread are flushed at Commit, all at once.
    [[nodiscard]] Status Begin();
    // The change is whole: the intent turns to its redo phase, the clean-up
    // runs and the intent goes. A failure of the clean-up is reported, but
    // the change stands (the next program finishes the clean-up).
    [[nodiscard]] Status Commit();
    // Puts every kept file back and removes the made directories; records
    // the undo in the change journal, unless `journal` is false (the
    // operation's own entry could not be written, so the history never held
    // the change that is undone).
    void Rollback(bool journal = true);

    bool Active() const { return begun_ && !ended_; }

    struct Plan {
        std::string what;
        bool redo = false;
        // relative path, kept copy (empty: the file did not exist)
        std::vector<std::pair<std::string, std::string>> kept;
        std::vector<std::string> made;
        std::vector<std::string> drops;
        std::vector<std::string> removes;
    };

private:
    std::string hostDir_;
    Plan plan_;
    std::vector<std::string> copied_; // the kept files KeepsCopy named
    // From Begin to the end: the files the plan names are flushed once, at
    // Commit, instead of one by one as they are written (the kept copies
    // undo them until then), and so are the journal's appends meanwhile.
    std::unique_ptr<FlushBatch> flushes_;
    bool begun_ = false;
    bool ended_ = false;
};

// Under the installation's writer lock: finishes or undoes the intent a
// killed process left, then removes leftovers of killed writes (once per
// process and configuration directory, and after every recovered intent).
// Does nothing for an intent of this process (a nested lock of the
// operation that wrote it). A damaged intent fails, naming the file, and is
// left for the administrator.
[[nodiscard]] Status RecoverInstallation(const InstallPaths& paths);

// Before a program reads the installation: when an intent is on disk, takes
// the writer lock (which recovers it) and gives it up again.
[[nodiscard]] Status RecoverBeforeReading(const InstallPaths& paths);

} // namespace kestrova
