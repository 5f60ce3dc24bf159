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

#include "store/history/JournalActor.h"
#include "support/Status.h"

#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace kestrova {

struct InstallPaths;

struct WriteContext {
    // Who the journal names for every change made through the writer.
    JournalActor actor;
    // False: neither the file nor its journal entry is flushed to the disk
    // (bulk work that flushes once at its end, and tests).
    bool durable = true;
};

// The actor of the calling thread as a context: for callers that have no
// session of their own (a CLI command, a console window).
[[nodiscard]] WriteContext CurrentWriteContext();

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

} // namespace kestrova
