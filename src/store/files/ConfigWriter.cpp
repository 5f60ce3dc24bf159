#include "store/files/ConfigWriter.h"

#include "store/history/FileChangeRecorder.h"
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

int ReadByPath(const std::string& path, std::string& bytes) {
    if (!PathExists(path))
        return ENOENT;
    return ReadRegularFile(path, kCheckReadLimit, bytes);
}

} // namespace

WriteContext CurrentWriteContext() {
    return WriteContext{CurrentJournalActor(), true};
}

ConfigWriter::ConfigWriter(std::string configDir, WriteContext context)
    : configDir_(std::move(configDir)), context_(std::move(context)) {}

ConfigWriter::ConfigWriter(const InstallPaths& paths, WriteContext context)
    : configDir_(paths.ConfigDir), context_(std::move(context)) {}

ConfigWriter::Outcome ConfigWriter::Replace(const Change& change, std::string_view bytes) {
    return Run(change, bytes);
}

ConfigWriter::Outcome ConfigWriter::Remove(const Change& change) {
    return Run(change, std::nullopt);
}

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
    problem_.clear();
    error_ = 0;
    const std::string host = ToHostPath(change.path);
    const auto fail = [&](int error, std::string what) {
        error_ = error;
        problem_ = std::move(what) + " " + host + (error ? std::string(": ") + std::strerror(error)
                                                         : std::string());
        return Outcome::Failed;
    };
    // 1. The lock: the installation's, as every store operation takes it.
    DirectoryLock lock;
    if (!configDir_.empty()) {
        InstallPaths paths;
        paths.ConfigDir = configDir_;
        if (Status locked = LockInstallation(paths, lock); !locked) {
            problem_ = locked.message();
            return Outcome::Failed;
        }
    }
    // 2. The check against what the writer read.
    std::string present;
    int presentError = -1; // not read
    if (change.check) {
        presentError = change.read ? change.read(present) : ReadByPath(change.path, present);
        // A file that cannot be read whole cannot be compared: not replaced.
        if (presentError != 0 && presentError != ENOENT)
            return fail(presentError, "cannot read");
        if (!change.check(presentError == ENOENT ? std::nullopt
                                                 : std::optional<std::string_view>(present)))
            return Outcome::Changed;
    }
    // A file that already holds the bytes is not written again: no write,
    // no journal entry (an OK that changed nothing leaves no trace). A
    // writer that confines its own write is compared only through its own
    // read, never by a path it did not confine.
    if (bytes && (!change.write || change.read)) {
        if (presentError < 0)
            presentError = change.read ? change.read(present) : ReadByPath(change.path, present);
        if (presentError == 0 && present == *bytes)
            return Outcome::Done;
    }
    // 3. The write, and 4. the journal entry as this writer's actor.
    const ScopedJournalActor actor(context_.actor);
    std::unique_ptr<FlushBatch> unflushed;
    if (!context_.durable) {
        // A batch never flushed: the file's and the journal's flushes are
        // left to the file system.
        unflushed = std::make_unique<FlushBatch>();
        unflushed->CoverFile(host);
    }
    FileChangeRecorder recorder(configDir_);
    if (!configDir_.empty())
        recorder.Watch(change.kind, change.name, change.path);
    int error = 0;
    if (change.write) {
        error = change.write();
    } else if (bytes) {
        const std::string parent = host.substr(0, host.find_last_of('/') + 1);
        if (!parent.empty() && !DirectoryExists(parent))
            (void)ForceDirectories(parent);
        errno = 0;
        if (!WriteFileReplacing(change.path, *bytes))
            error = errno ? errno : EIO;
    } else if (::unlink(host.c_str()) != 0 && errno != ENOENT) {
        error = errno;
    }
    if (!bytes && error == ENOENT)
        error = 0;
    if (error != 0)
        return fail(error, bytes ? "cannot write" : "cannot delete");
    if (!configDir_.empty())
        (void)recorder.Commit(change.summary);
    return Outcome::Done;
}

} // namespace kestrova
