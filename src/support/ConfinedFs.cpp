/*
 * Keeps file operations below a base directory descriptor. Each path is split into parts, with no
 * ".." part and no leading "/", and then opened by openat2 with RESOLVE_BENEATH; a part-by-part
 * O_NOFOLLOW walk stands in when openat2 reports ENOSYS or the process-wide fallback switch is
 * set. Operations that change things first open the parent directory through OpenParent, which
 * itself goes through the confined Open, and then act on the leaf name with *at calls. Before
 * anything is written, replaced, renamed or removed, IsProtected checks the leaf against protected
 * identities, protected names and the program rules. Writes go to a temporary file that is synced
 * and then renamed over the target, and tree removal re-checks each directory's identity before
 * entering it.
 */
#include "support/ConfinedFs.h"

#include "support/FileSystem.h"
#include "support/UniqueFd.h"

#include <atomic>
#include <cctype>
#include <cerrno>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <linux/fs.h>
#include <linux/openat2.h>
#include <random>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace kestrova {

namespace {

// Set through UseFallbackForTesting and shared by every instance; while true, OpenBeneath answers
// -ENOSYS, so each confined Open takes OpenByParts.
std::atomic<bool> forceFallback{false};

FileIdentity IdentityOf(const struct stat& st) {
    return {st.st_dev, st.st_ino};
}

// The parts of a relative path; false when one is "..", or the path is
// absolute.
bool SplitRelative(std::string_view relative, std::vector<std::string>& parts) {
    parts.clear();
    if (!relative.empty() && relative.front() == '/')
        return false;
    std::size_t begin = 0;
    // The loop also runs when begin equals the size, so the part after a final "/" is examined;
    // "a//./b/" gives {"a","b"}, and "" or "." gives no parts at all.
    while (begin <= relative.size()) {
        std::size_t end = relative.find('/', begin);
        if (end == std::string_view::npos)
            end = relative.size();
        const std::string_view part = relative.substr(begin, end - begin);
        if (part == "..")
            return false;
        if (!part.empty() && part != ".")
            parts.emplace_back(part);
        begin = end + 1;
    }
    return true;
}

std::string Join(const std::vector<std::string>& parts, std::size_t count) {
    std::string out;
    for (std::size_t i = 0; i < count; ++i) {
        if (!out.empty())
            out += '/';
        out += parts[i];
    }
    // With no parts the result is ".", so an empty relative path opens the base itself.
    return out.empty() ? std::string(".") : out;
}

// openat2 beneath `directory`: fd, -errno, or -ENOSYS where the kernel lacks it.
// With `noLinks` every link on the way is refused (EXDEV).
int OpenBeneath(int directory, const std::string& path, int flags, mode_t mode, bool noLinks) {
    if (forceFallback.load())
        return -ENOSYS;
    struct open_how how {};
    how.flags = static_cast<uint64_t>(flags | O_CLOEXEC);
    // openat2 rejects a nonzero mode unless O_CREAT or O_TMPFILE is among the flags, so the mode
    // is passed only with O_CREAT.
    how.mode = (flags & O_CREAT) ? mode : 0;
    how.resolve = RESOLVE_BENEATH | RESOLVE_NO_MAGICLINKS | (noLinks ? RESOLVE_NO_SYMLINKS : 0);
    // The syscall is tried at most 8 times while it fails with EAGAIN or EINTR; after that the
    // result is -EAGAIN.
    for (int attempt = 0; attempt < 8; ++attempt) {
        const long fd = ::syscall(SYS_openat2, directory, path.c_str(), &how, sizeof how);
        if (fd >= 0)
            return static_cast<int>(fd);
        // With RESOLVE_NO_SYMLINKS a link on the way fails with ELOOP; this is reported as EXDEV,
        // the same answer as for a path that leaves the base.
        if (noLinks && errno == ELOOP)
            return -EXDEV;
        // EAGAIN: a rename elsewhere raced the lookup; the kernel asks again.
        if (errno != EAGAIN && errno != EINTR)
            return -errno;
    }
    return -EAGAIN;
}

// One part after the other, never following a link: a link on the way is
// refused as leaving (the walk cannot tell where it would go).
int OpenByParts(int directory, const std::vector<std::string>& parts, int flags, mode_t mode) {
    // Works on a duplicate, so replacing `current` at each step never closes the caller's
    // directory.
    UniqueFd current(::fcntl(directory, F_DUPFD_CLOEXEC, 0));
    if (current.get() < 0)
        return -errno;
    for (std::size_t i = 0; i < parts.size(); ++i) {
        const bool last = i + 1 == parts.size();
        // Parts on the way are opened only as directories. The last part takes the caller's flags,
        // and O_NOFOLLOW refuses a link even there.
        const int partFlags = last ? (flags | O_NOFOLLOW | O_CLOEXEC)
                                   : (O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        const int fd = ::openat(current.get(), parts[i].c_str(), partFlags, mode);
        if (fd < 0) {
            const int error = errno;
            struct stat st {};
            // O_NOFOLLOW on a link gives ELOOP, or ENOTDIR when O_DIRECTORY is set. Only when
            // fstatat confirms that the entry is a link does the result become EXDEV; any other
            // ELOOP or ENOTDIR is passed on unchanged.
            if ((error == ELOOP || error == ENOTDIR) &&
                ::fstatat(current.get(), parts[i].c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 &&
                S_ISLNK(st.st_mode))
                return -EXDEV;
            return -error;
        }
        current.reset(fd);
    }
    // A duplicate shares the base's open flags, so when there are no parts and a non-directory
    // open is asked for, "." is opened anew with the requested flags.
    if (parts.empty() && (flags & O_DIRECTORY) == 0) {
        // The base itself, opened as a file: reopen it with the flags asked.
        const int fd = ::openat(current.get(), ".", flags | O_CLOEXEC, mode);
        return fd < 0 ? -errno : fd;
    }
    return current.release();
}

// A linear scan over the kept identities, comparing device and inode.
bool Matches(const std::vector<FileIdentity>& keep, const struct stat& st) {
    for (const FileIdentity& identity : keep)
        if (identity == IdentityOf(st))
            return true;
    return false;
}

using KeepTest = std::function<bool(int directory, const std::string& name, const struct stat&)>;

constexpr int kMaxTreeDepth = 256;

// Removes `name` of `directory` and what is below it, never entering a link.
int RemoveTree(int directory, const std::string& name, const KeepTest& keep, int depth) {
    struct stat st {};
    // The entry is stat'ed without following it, so a link is unlinked at the next check as a
    // plain entry and never entered.
    if (::fstatat(directory, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0)
        return errno;
    // A kept entry stops removal with EPERM. That error travels up through the parents, so none of
    // the directories above it is removed.
    if (keep(directory, name, st))
        return EPERM;
    if (!S_ISDIR(st.st_mode))
        return ::unlinkat(directory, name.c_str(), 0) == 0 ? 0 : errno;
    // Depth counts directories entered from the starting call. Going past 256 stops with ELOOP
    // instead of recursing further.
    if (depth > kMaxTreeDepth)
        return ELOOP;
    const int fd =
        ::openat(directory, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0)
        return errno;
    // The directory opened must be the one examined (not swapped meanwhile).
    struct stat opened {};
    // If the directory that was opened is not the one stat'ed just before, its contents are not
    // touched, and the result is EAGAIN.
    if (::fstat(fd, &opened) != 0 || IdentityOf(opened) != IdentityOf(st)) {
        ::close(fd);
        return EAGAIN;
    }
    DIR* dir = ::fdopendir(fd);
    if (!dir) {
        const int error = errno;
        ::close(fd);
        return error;
    }
    // All names are read before any removal, so removing entries never disturbs the readdir
    // stream.
    std::vector<std::string> names;
    while (const dirent* entry = ::readdir(dir)) {
        const std::string child = entry->d_name;
        if (child != "." && child != "..")
            names.push_back(child);
    }
    int result = 0;
    for (const std::string& child : names) {
        // Children are resolved from this verified directory descriptor, never by a path again.
        const int error = RemoveTree(::dirfd(dir), child, keep, depth + 1);
        // The first error other than ENOENT is kept while the remaining siblings are still tried.
        // ENOENT means the entry vanished meanwhile, which counts as done.
        if (error != 0 && error != ENOENT && result == 0)
            result = error;
    }
    ::closedir(dir);
    if (result != 0)
        return result;
    return ::unlinkat(directory, name.c_str(), AT_REMOVEDIR) == 0 ? 0 : errno;
}

// For leaf "a.txt" in process 100 the first call gives ".a.txt.tmp100-0-" followed by up to six
// random digits. The counter separates names within the process and the pid separates processes.
std::string TemporaryName(const std::string& leaf) {
    static std::atomic<unsigned> counter{0};
    std::random_device device;
    return "." + leaf + ".tmp" + std::to_string(::getpid()) + "-" +
           std::to_string(counter.fetch_add(1)) + "-" + std::to_string(device() % 1000000u);
}

} // namespace

ConfinedFs::ConfinedFs(const std::string& base, Reach reach) : reach_(reach) {
    // The base is opened with links followed, and an empty base means "/". The errno is kept so
    // that Open can report it for every later call.
    base_ = ::open(base.empty() ? "/" : base.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    baseError_ = base_ < 0 ? errno : 0;
}

ConfinedFs::~ConfinedFs() {
    if (base_ >= 0)
        ::close(base_);
}

void ConfinedFs::UseFallbackForTesting(bool fallback) {
    forceFallback.store(fallback);
}

// Walks upward through ".." and protects each directory's identity. It stops when an open or fstat
// fails, or when ".." has the same identity as the previous directory, which happens at "/".
void ConfinedFs::ProtectWithParents(const std::string& directory) {
    UniqueFd fd(::open(directory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    struct stat st {};
    FileIdentity previous{};
    while (fd.get() >= 0 && ::fstat(fd.get(), &st) == 0) {
        if (IdentityOf(st) == previous)
            break; // "/" is its own parent
        previous = IdentityOf(st);
        Protect(previous);
        fd.reset(::openat(fd.get(), "..", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    }
}

int ConfinedFs::Open(std::string_view relative, int flags, mode_t mode) const {
    if (base_ < 0)
        return -(baseError_ != 0 ? baseError_ : EBADF); // a missing base holds nothing
    std::vector<std::string> parts;
    if (!SplitRelative(relative, parts))
        return -EXDEV;
    const std::string path = Join(parts, parts.size());
    if (reach_ == Reach::Anywhere) {
        const int fd = ::openat(base_, path.c_str(), flags | O_CLOEXEC, mode);
        return fd < 0 ? -errno : fd;
    }
    const int fd = OpenBeneath(base_, path, flags, mode, reach_ == Reach::NoLinks);
    // Only -ENOSYS falls back to the walk; every other result, including EXDEV, is final.
    if (fd != -ENOSYS)
        return fd;
    return OpenByParts(base_, parts, flags, mode);
}

int ConfinedFs::OpenParent(std::string_view relative, bool make, std::string& leaf) const {
    std::vector<std::string> parts;
    if (!SplitRelative(relative, parts))
        return -EXDEV;
    if (parts.empty())
        return -EISDIR; // the base itself
    leaf = parts.back();
    parts.pop_back();
    // For "a/b/c", leaf becomes "c" and the parent path "a/b"; for a one-part path the parent is
    // ".", the base.
    int fd = Open(Join(parts, parts.size()), O_RDONLY | O_DIRECTORY);
    if (fd != -ENOENT || !make)
        return fd;
    // Make the missing directories one at a time, each opened beneath the
    // base again, so a link planted meanwhile is still refused.
    UniqueFd parent(Open(".", O_RDONLY | O_DIRECTORY));
    if (parent.get() < 0)
        return parent.get();
    // For "a/b/c": "a" is opened, or made in the base and then reopened, then "a/b" beneath it.
    // Each level is reopened through the confined Open rather than openat on the parent, so the
    // checks apply again. EEXIST is accepted when another process makes the same directory first.
    for (std::size_t i = 0; i < parts.size(); ++i) {
        fd = Open(Join(parts, i + 1), O_RDONLY | O_DIRECTORY);
        if (fd == -ENOENT) {
            if (::mkdirat(parent.get(), parts[i].c_str(), NewDirectoryMode) != 0 && errno != EEXIST)
                return -errno;
            fd = Open(Join(parts, i + 1), O_RDONLY | O_DIRECTORY);
        }
        if (fd < 0)
            return fd;
        parent.reset(fd);
    }
    return parent.release();
}

// Works on a lowercased copy. "LIBX.SO.1.2" matches, "x.so.bak" does not, and every ".so." is
// tried, so "a.so.x.so.2" matches at its second one.
bool IsCodeFileName(std::string_view name) {
    std::string lower(name);
    for (char& c : lower)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    if (lower.ends_with(".so") || lower.ends_with(".exe") || lower.ends_with(".dll"))
        return true;
    // "libx.so.1", "libx.so.1.2.3": ".so." and digits and dots to the end.
    for (auto at = lower.find(".so."); at != std::string::npos; at = lower.find(".so.", at + 1)) {
        const std::string_view version = std::string_view(lower).substr(at + 4);
        if (!version.empty() && version.find_first_not_of("0123456789.") == std::string::npos)
            return true;
    }
    return false;
}

bool ConfinedFs::IsProtected(int directory, const std::string& name) const {
    struct stat st {};
    // An entry that does not exist yet can still be protected, by its program-like name or by a
    // protected name in this directory.
    const bool exists = ::fstatat(directory, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0;
    if (exists && Matches(protected_, st))
        return true;
    if (protectPrograms_) {
        if (IsCodeFileName(name))
            return true;
        constexpr mode_t kExecute = S_IXUSR | S_IXGRP | S_IXOTH;
        if (exists && S_ISREG(st.st_mode) && (st.st_mode & kExecute) != 0)
            return true;
        // A link in the directory that leads to a program stands for it.
        struct stat target {};
        // Flags 0 follow the link, so it is the target's type and execute bits that count.
        if (exists && S_ISLNK(st.st_mode) && ::fstatat(directory, name.c_str(), &target, 0) == 0 &&
            S_ISREG(target.st_mode) && (target.st_mode & kExecute) != 0)
            return true;
    }
    struct stat dir {};
    // When the directory cannot be stat'ed, its protected names cannot be compared, and the entry
    // is treated as protected.
    if (::fstat(directory, &dir) != 0)
        return true;
    for (const ProtectedName& entry : protectedNames_)
        if (entry.directory == IdentityOf(dir) && entry.name == name)
            return true;
    return false;
}

int ConfinedFs::ReadFile(std::string_view relative, std::size_t maxBytes,
                         std::string& bytes) const {
    bytes.clear();
    // O_NONBLOCK keeps the open of a FIFO from hanging; only regular files are read after the
    // fstat checks. Open's -errno is turned back into a positive errno.
    UniqueFd fd(Open(relative, O_RDONLY | O_NOCTTY | O_NONBLOCK));
    if (fd.get() < 0)
        return -fd.get();
    struct stat st {};
    if (::fstat(fd.get(), &st) != 0)
        return errno;
    if (S_ISDIR(st.st_mode))
        return EISDIR;
    if (!S_ISREG(st.st_mode))
        return EINVAL;
    char buffer[65536];
    for (;;) {
        const ssize_t got = ::read(fd.get(), buffer, sizeof buffer);
        if (got < 0) {
            if (errno == EINTR)
                continue;
            return errno;
        }
        if (got == 0)
            return 0;
        // The size is checked before appending, so `bytes` never exceeds maxBytes; a file of
        // exactly maxBytes is read in full.
        if (bytes.size() + static_cast<std::size_t>(got) > maxBytes)
            return EFBIG;
        bytes.append(buffer, static_cast<std::size_t>(got));
    }
}

int ConfinedFs::WriteFileReplacing(std::string_view relative, std::string_view data) const {
    std::string leaf;
    UniqueFd parent(OpenParent(relative, true, leaf));
    if (parent.get() < 0)
        return -parent.get();
    // Protection is checked before the temporary file is made, so nothing is created beside a
    // protected entry.
    if (IsProtected(parent.get(), leaf))
        return EPERM;
    struct stat old {};
    const bool exists = ::fstatat(parent.get(), leaf.c_str(), &old, AT_SYMLINK_NOFOLLOW) == 0;
    if (exists && S_ISDIR(old.st_mode))
        return EISDIR;
    std::string temp;
    UniqueFd out;
    // With O_EXCL and O_NOFOLLOW an existing file or link carrying the temporary name is never
    // opened. Only EEXIST leads to another name, and at most 16 names are tried.
    for (int attempt = 0; attempt < 16 && out.get() < 0; ++attempt) {
        temp = TemporaryName(leaf);
        out.reset(::openat(parent.get(), temp.c_str(),
                           O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
        if (out.get() < 0 && errno != EEXIST)
            return errno;
    }
    if (out.get() < 0)
        return EEXIST;
    int error = 0;
    std::size_t done = 0;
    while (error == 0 && done < data.size()) {
        const ssize_t put = ::write(out.get(), data.data() + done, data.size() - done);
        if (put < 0 && errno == EINTR)
            continue;
        // A write that returns zero bytes is treated as EIO so the loop cannot spin forever.
        if (put <= 0)
            error = put < 0 ? errno : EIO;
        else
            done += static_cast<std::size_t>(put);
    }
    // The old mode is passed only when the old entry is a regular file; a link or a missing entry
    // gives 0.
    const bool replaces = exists && S_ISREG(old.st_mode);
    const mode_t mode =
        fixedWriteMode_ ? writeMode_ : ReplacementFileMode(leaf, replaces, replaces ? old.st_mode : 0);
    if (error == 0 && ::fchmod(out.get(), mode) != 0)
        error = errno;
    // Syncing before the rename makes sure the name never points at contents that are not yet on
    // disk.
    if (error == 0 && ::fsync(out.get()) != 0)
        error = errno;
    if (::close(out.release()) != 0 && error == 0)
        error = errno;
    // The rename replaces the leaf, including a link there, without writing through it.
    if (error == 0 && ::renameat(parent.get(), temp.c_str(), parent.get(), leaf.c_str()) != 0)
        error = errno;
    // On any failure the temporary file is removed, and the old file stays as it was.
    if (error != 0) {
        ::unlinkat(parent.get(), temp.c_str(), 0);
        return error;
    }
    ::fsync(parent.get());
    return 0;
}

int ConfinedFs::DeleteFile(std::string_view relative) const {
    std::string leaf;
    UniqueFd parent(OpenParent(relative, false, leaf));
    if (parent.get() < 0)
        return -parent.get();
    struct stat st {};
    if (::fstatat(parent.get(), leaf.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0)
        return errno;
    // Directories are refused with EISDIR before protection is checked.
    if (S_ISDIR(st.st_mode))
        return EISDIR;
    if (IsProtected(parent.get(), leaf))
        return EPERM;
    return ::unlinkat(parent.get(), leaf.c_str(), 0) == 0 ? 0 : errno;
}

int ConfinedFs::DeleteTree(std::string_view relative) const {
    std::string leaf;
    UniqueFd parent(OpenParent(relative, false, leaf));
    if (parent.get() < 0)
        return -parent.get();
    struct stat st {};
    if (::fstatat(parent.get(), leaf.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0)
        return errno;
    // A link is accepted here; RemoveTree unlinks it without entering it.
    if (!S_ISDIR(st.st_mode) && !S_ISLNK(st.st_mode))
        return ENOTDIR;
    const KeepTest keep = [this](int directory, const std::string& name, const struct stat&) {
        return IsProtected(directory, name);
    };
    return RemoveTree(parent.get(), leaf, keep, 0);
}

int ConfinedFs::Rename(std::string_view from, std::string_view to) const {
    std::string fromLeaf;
    UniqueFd fromParent(OpenParent(from, false, fromLeaf));
    if (fromParent.get() < 0)
        return -fromParent.get();
    if (IsProtected(fromParent.get(), fromLeaf))
        return EPERM;
    std::string toLeaf;
    UniqueFd toParent(OpenParent(to, true, toLeaf));
    if (toParent.get() < 0)
        return -toParent.get();
    if (IsProtected(toParent.get(), toLeaf))
        return EPERM;
    // RENAME_NOREPLACE makes an existing `to` fail with EEXIST instead of being replaced.
    if (::syscall(SYS_renameat2, fromParent.get(), fromLeaf.c_str(), toParent.get(), toLeaf.c_str(),
                  RENAME_NOREPLACE) != 0)
        return errno;
    ::fsync(toParent.get());
    ::fsync(fromParent.get());
    return 0;
}

int ConfinedFs::List(std::string_view relativeDirectory, std::vector<Entry>& entries) const {
    entries.clear();
    const int fd = Open(relativeDirectory, O_RDONLY | O_DIRECTORY);
    if (fd < 0)
        return -fd;
    // Once fdopendir succeeds, the stream owns fd and closedir closes it; on failure fd is closed
    // here.
    DIR* dir = ::fdopendir(fd);
    if (!dir) {
        const int error = errno;
        ::close(fd);
        return error;
    }
    while (const dirent* item = ::readdir(dir)) {
        const std::string name = item->d_name;
        if (name == "." || name == "..")
            continue;
        struct stat st {};
        if (::fstatat(::dirfd(dir), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0)
            continue; // gone meanwhile
        entries.push_back({name, S_ISDIR(st.st_mode), S_ISLNK(st.st_mode)});
    }
    ::closedir(dir);
    return 0;
}

int ConfinedFs::Examine(std::string_view relative, Entry& entry) const {
    std::string leaf;
    UniqueFd parent(OpenParent(relative, false, leaf));
    if (parent.get() < 0)
        return -parent.get();
    struct stat st {};
    if (::fstatat(parent.get(), leaf.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0)
        return errno;
    entry = {leaf, S_ISDIR(st.st_mode), S_ISLNK(st.st_mode)};
    return 0;
}

int ConfinedFs::RemoveTreeAt(int directory, const std::string& name,
                             const std::vector<FileIdentity>& keep) {
    // Only the given identities are kept; protected names and program rules play no part here.
    return RemoveTree(
        directory, name,
        [&keep](int, const std::string&, const struct stat& st) { return Matches(keep, st); }, 0);
}

int ConfinedFs::FirstFreeName(std::string_view relativeDirectory, int32_t from, int32_t last,
                              const std::function<std::string(int32_t)>& nameOf,
                              int32_t& found) const {
    UniqueFd dir(Open(relativeDirectory, O_RDONLY | O_DIRECTORY));
    // A missing directory is not an error: the first number is then free.
    if (dir.get() < 0 && dir.get() != -ENOENT)
        return -dir.get();
    // With from 1, last 3 and names for 1 and 2 present, found becomes 3. When from is greater
    // than last, the result is ENOSPC right away.
    for (int32_t number = from; number <= last; ++number) {
        if (dir.get() < 0) {
            found = number; // a missing directory holds no name
            return 0;
        }
        const std::string name = nameOf(number);
        struct stat st {};
        if (::fstatat(dir.get(), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0)
            continue;
        // A stat error other than ENOENT cannot tell whether the name is free, so it ends the
        // search.
        if (errno != ENOENT)
            return errno;
        found = number;
        return 0;
    }
    return ENOSPC;
}

} // namespace kestrova
