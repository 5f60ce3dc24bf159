/*
 * Keeps a per-thread chain of FlushBatch objects linked through outer_, with the innermost one
 * held in the thread-local current. Writers ask Covering for the innermost batch whose files or
 * directory prefixes include a path, and hand it a duplicate of their descriptor. Flush starts
 * writeback on all kept files, fsyncs them, fdatasyncs the data descriptors, then flushes each
 * recorded parent directory once. Batches must end in the reverse order of their creation on their
 * own thread, since each destructor sets current back to its outer_.
 */
#include "support/FlushBatch.h"

#include "support/UniqueFd.h"

#include <algorithm>
#include <cerrno>
#include <fcntl.h>
#include <unistd.h>

namespace kestrova {

namespace {

// Thread-local, so a batch never covers writes made by another thread.
thread_local FlushBatch* current = nullptr;

// "/a/b/" gives "/a", "/x" gives "/", and a bare "x" gives ".".
std::string ParentOf(std::string_view hostPath) {
    std::string path(hostPath);
    while (path.size() > 1 && path.back() == '/')
        path.pop_back();
    const std::size_t slash = path.rfind('/');
    if (slash == std::string::npos)
        return ".";
    return slash == 0 ? "/" : path.substr(0, slash);
}

bool FsyncRetrying(int fd, bool dataOnly) {
    while (true) {
        const int rc = dataOnly ? ::fdatasync(fd) : ::fsync(fd);
        if (rc == 0)
            return true;
        if (errno != EINTR)
            return false;
    }
}

} // namespace

bool SyncDirectory(std::string_view hostDir) {
    const std::string dir(hostDir.empty() ? std::string_view(".") : hostDir);
    UniqueFd fd(::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    // A directory that cannot be flushed (EINVAL on some special file
    // systems) has nothing to flush.
    return fd.ok() && (FsyncRetrying(fd.get(), false) || errno == EINVAL);
}

bool SyncParentDirectory(std::string_view hostPath) {
    return SyncDirectory(ParentOf(hostPath));
}

FlushBatch::FlushBatch() : outer_(current) {
    current = this;
}

FlushBatch::~FlushBatch() {
    current = outer_;
    for (const int fd : fds_)
        ::close(fd);
    for (const int fd : dataFds_)
        ::close(fd);
}

void FlushBatch::CoverFile(std::string hostPath) {
    files_.push_back(std::move(hostPath));
}

void FlushBatch::CoverDirectory(std::string hostDir) {
    while (hostDir.size() > 1 && hostDir.back() == '/')
        hostDir.pop_back();
    // The trailing "/" keeps "/srv/k/" from matching "/srv/kx/file" by prefix.
    dirs_.push_back(std::move(hostDir) + "/");
}

bool FlushBatch::Covers(std::string_view hostPath) const {
    // Files match by exact string, so a path must be spelled in the same host form as when it was
    // covered.
    if (std::find(files_.begin(), files_.end(), hostPath) != files_.end())
        return true;
    return std::any_of(dirs_.begin(), dirs_.end(),
                       [&](const std::string& dir) { return hostPath.starts_with(dir); });
}

FlushBatch* FlushBatch::Covering(std::string_view hostPath) {
    // The innermost batch is asked first; outer ones only for paths it does not cover.
    for (FlushBatch* batch = current; batch; batch = batch->outer_) {
        if (batch->Covers(hostPath))
            return batch;
    }
    return nullptr;
}

FlushBatch* FlushBatch::Current() {
    return current;
}

bool FlushBatch::Defer(int fd, std::string_view hostPath) {
    // A duplicate is kept because the writer closes its own descriptor right after handing it
    // over.
    const int kept = ::fcntl(fd, F_DUPFD_CLOEXEC, 0);
    if (kept < 0)
        return false;
    fds_.push_back(kept);
    std::string parent = ParentOf(hostPath);
    // Each parent directory is recorded once, however many files were renamed into it.
    if (std::find(renamedInto_.begin(), renamedInto_.end(), parent) == renamedInto_.end())
        renamedInto_.push_back(std::move(parent));
    return true;
}

bool FlushBatch::DeferData(int fd) {
    const int kept = ::fcntl(fd, F_DUPFD_CLOEXEC, 0);
    if (kept < 0)
        return false;
    dataFds_.push_back(kept);
    return true;
}

bool FlushBatch::Flush(bool directories) {
    // Writeback of every file starts before the first wait, so one commit
    // of the file system's journal can carry them all.
    for (const int fd : fds_)
        (void)::sync_file_range(fd, 0, 0, SYNC_FILE_RANGE_WRITE);
    bool ok = true;
    // The flush is called before testing ok, so every descriptor is flushed even after one fails.
    for (const int fd : fds_)
        ok = FsyncRetrying(fd, false) && ok;
    for (const int fd : dataFds_)
        ok = FsyncRetrying(fd, true) && ok;
    if (directories) {
        for (const std::string& dir : renamedInto_)
            ok = SyncDirectory(dir) && ok;
    }
    for (const int fd : fds_)
        ::close(fd);
    for (const int fd : dataFds_)
        ::close(fd);
    // Clearing the lists lets the batch collect again and keeps the destructor from closing these
    // descriptors a second time.
    fds_.clear();
    dataFds_.clear();
    renamedInto_.clear();
    return ok;
}

} // namespace kestrova
