#pragma once
// What the store's write paths call to put a change into the journal of the
// installation they wrote, once the change is on disk.
//
// A change that is made is not undone because the journal could not record
// it: the failure is said on the standard error output of the program and the
// operation reports its own outcome.

#include "store/history/JournalActor.h"
#include "store/history/JournalEntry.h"
#include "support/Status.h"

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace kestrova {

struct InstallPaths;

// The path of a file below the configuration directory, relative to it with
// "/" separators; nothing when the file is elsewhere.
std::optional<std::string> JournalRelativePath(std::string_view configDir, std::string_view path);

// The object of a whole file: `before`/`after` nothing when the file did not
// exist before or does not exist after.
JournalObject WholeFileObject(std::string_view kind, std::string_view name,
                              std::string_view relative, const std::optional<std::string>& before,
                              const std::optional<std::string>& after);
// The object of one record of a file of fixed records (the record as the
// program reads it, unscrambled); `offset` is its byte position.
JournalObject RecordObject(std::string_view kind, std::string_view name, std::string_view relative,
                           int64_t offset, std::optional<std::span<const uint8_t>> before,
                           std::optional<std::span<const uint8_t>> after);

// Appends an entry with these objects to the journal of the configuration
// directory (objects whose before and after bytes are the same are left out;
// nothing is written when none is left), as the context's actor. Returns the
// entry's id, 0 when nothing was written or the context journals nothing.
// While a JournalBatch is open on the calling thread the objects join it
// instead (and its actor names them).
uint64_t JournalChange(const WriteContext& context, std::string_view configDir,
                       std::string_view summary, std::vector<JournalObject> objects);
// The same for a change that is not flushed to disk itself (a record
// rewritten in place): the entry is not flushed either (ChangeJournal::Append).
uint64_t JournalChange(const WriteContext& context, std::string_view configDir,
                       std::string_view summary, std::vector<JournalObject> objects, bool flush);

// Appends each entry (its summary and objects; an entry that names nobody as
// the context's actor, time as for JournalChange) as an entry of its own, in
// order, with one write for all of them where a segment takes them; objects with the same bytes before and
// after are left out, and an entry left without objects is not written. Inside
// a JournalBatch the objects join the batch as JournalChange's do. Returns the
// first entry's id, 0 when nothing was written.
uint64_t JournalChanges(const WriteContext& context, std::string_view configDir,
                        std::vector<JournalEntry> entries, bool flush);

// Appends an entry with one record object (RecordObject's terms): the
// account and remote account writes call this. `flush` as for JournalChange:
// a record rewritten in place is not flushed, a removal (a whole file
// replaced) is.
uint64_t JournalRecordChange(const WriteContext& context, std::string_view configDir,
                             std::string_view summary, std::string_view kind, std::string_view name,
                             std::string_view path, int64_t offset,
                             std::optional<std::span<const uint8_t>> before,
                             std::optional<std::span<const uint8_t>> after,
                             bool createdFile = false, bool flush = false);

// Appends an entry that names an event without bytes of its own (a
// conversion of the account storage).
uint64_t JournalEvent(const WriteContext& context, std::string_view configDir,
                      std::string_view summary, std::string_view kind, std::string_view name);

// The bytes of a file for a journal entry: nothing when it is missing or not
// a regular file (a link is not followed).
std::optional<std::string> JournalFileBytes(std::string_view path);

// How many journal appends of this process failed (a full disk, an
// unwritable journal), and the reason of the last one. A change was made
// then that the history does not hold: the command that made it checks the
// count before and after and fails (the change itself stays).
uint64_t JournalAppendFailures();
std::string LastJournalAppendFailure();
// An operation whose entry could not be appended undid its change (a revert
// or a restore put every file back): the last `count` failures of this
// process no longer stand for a change the history misses.
void JournalAppendFailuresUndone(uint64_t count);

// Remembers the configuration directory of an installation this process
// works on, so that whole-file writes that name only a path (the list and
// policy files written through LocalConfigFiles) find their journal.
// `spamDir`, when given, is the antispam engine's directory of the same
// installation: its files are journalled too (JournalKind::Antispam).
void RegisterJournalRoot(std::string_view configDir, std::string_view spamDir = {});
// The registered configuration directory that holds the path, or whose
// antispam directory holds it, if any.
std::optional<std::string> JournalRootOf(std::string_view path);
// The antispam directory registered with a configuration directory.
std::optional<std::string> JournalSpamDirectory(std::string_view configDir);

} // namespace kestrova
