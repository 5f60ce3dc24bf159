#pragma once
// Making replaced files last.
//
// A file replaced by a temporary file and a rename lasts only when its
// bytes and the directory entry the rename changed both reach the disk:
// the bytes are flushed before the rename, the directory after it.
//
// An operation that already keeps a way back for the files it writes (an
// intent with the old contents kept, see store/install/OperationIntent.h)
// need not flush every file as it goes: a crash before its end is undone
// from what it kept. It opens a FlushBatch naming the files and directories
// it covers; replacements of those by this thread skip their own flushes and
// hand their descriptors to the batch, which flushes them all at once
// before the operation lets go of its way back (Flush). Files outside the
// batch are flushed as usual.

#include <string>
#include <string_view>
#include <vector>

namespace kestrova {

// Flushes the directory that holds `hostPath` (the directory's own entry
// list, after a rename or a new name in it). False when it cannot be opened
// or flushed.
[[nodiscard]] bool SyncParentDirectory(std::string_view hostPath);

// Flushes the directory `hostDir` itself.
[[nodiscard]] bool SyncDirectory(std::string_view hostDir);

class FlushBatch {
public:
    // Opens the batch for this thread (batches nest: the outer one flushes).
    FlushBatch();
    // A batch ended without Flush flushes nothing: the operation was undone.
    ~FlushBatch();
    FlushBatch(const FlushBatch&) = delete;
    FlushBatch& operator=(const FlushBatch&) = delete;

    // Host paths the batch covers: one file, or every file below a directory.
    void CoverFile(std::string hostPath);
    void CoverDirectory(std::string hostDir);

    // Flushes every descriptor handed in (writeback of all started first, so
    // the file system can commit them together), then, with `directories`,
    // every directory they were renamed into (a caller that flushes those
    // itself passes false). False when any flush failed.
    [[nodiscard]] bool Flush(bool directories = true);

    // For writers: the batch of this thread that covers `hostPath`, if any.
    static FlushBatch* Covering(std::string_view hostPath);
    // Keeps a duplicate of `fd` (a file written for `hostPath`) to flush
    // later; false when it could not be kept (the caller then flushes now).
    [[nodiscard]] bool Defer(int fd, std::string_view hostPath);
    // A descriptor whose data (not its name) must last: an append to a log.
    [[nodiscard]] bool DeferData(int fd);
    // Any batch open on this thread: appends of the operation's own log
    // wait for it as well.
    static FlushBatch* Current();

private:
    bool Covers(std::string_view hostPath) const;

    FlushBatch* outer_ = nullptr;
    std::vector<std::string> files_;
    std::vector<std::string> dirs_;
    std::vector<int> fds_;
    std::vector<int> dataFds_;
    std::vector<std::string> renamedInto_;
};

} // namespace kestrova
