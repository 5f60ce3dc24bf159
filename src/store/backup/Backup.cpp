#include "store/backup/Backup.h"

#include "store/files/ConfigWriter.h"
#include "store/history/ChangeJournal.h"
#include "store/history/StoreJournal.h"
#include "store/install/InstallPaths.h"
#include "store/install/InstallationLock.h"
#include "store/install/OperationIntent.h"
#include "support/ByteRecord.h"
#include "support/Compression.h"
#include "support/ConfinedFs.h"
#include "support/DirectoryLock.h"
#include "support/FileSystem.h"
#include "support/PathForm.h"
#include "support/ReadAt.h"
#include "support/Strings.h"
#include "support/UniqueFd.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <filesystem>
#include <linux/fs.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <system_error>
#include <unistd.h>
#include <utility>

namespace kestrova {

namespace {

namespace fs = std::filesystem;

constexpr std::size_t kNameBlockSize = 256;

// The archive's numbers are little-endian, as the records' are.
void PutInt32(std::string& out, int32_t value) {
    uint8_t bytes[4];
    WriteI32(bytes, value);
    out.append(reinterpret_cast<const char*>(bytes), sizeof bytes);
}

int32_t GetInt32(std::string_view bytes, std::size_t at) {
    return ReadI32(reinterpret_cast<const uint8_t*>(bytes.data() + at));
}

std::string Header(bool compress) {
    std::string out(kBackupSignature);
    PutInt32(out, 5);
    out.push_back(compress ? 1 : 0);
    PutInt32(out, kBackupFormatVersion);
    return out;
}

// Appends one entry; fails when the name or the data do not fit the format.
Status AppendEntry(std::string& archive, const std::string& name, std::string_view data,
                   bool compress) {
    if (name.empty() || name.size() > 255)
        return Status::Failure("the name \"" + name + "\" does not fit in a backup archive");
    std::string packed;
    if (compress) {
        auto deflated = DeflateStream(data);
        if (!deflated)
            return Status::Failure("cannot compress " + name);
        packed = std::move(*deflated);
    }
    const std::string_view stored = compress ? std::string_view(packed) : data;
    if (stored.size() > static_cast<std::size_t>(INT32_MAX))
        return Status::Failure(name + " is too large for a backup archive");
    archive.push_back(static_cast<char>(name.size()));
    archive += name;
    PutInt32(archive, static_cast<int32_t>(stored.size()));
    archive.append(stored);
    return Status::Ok();
}

Status PackDirectoryInto(std::string& archive, const std::string& sourceDir,
                         const std::string& archiveFile, bool recursive, bool compress,
                         std::string_view prefix, std::vector<std::string>* leftOut);

std::string_view TrimSpaces(std::string_view text) {
    while (!text.empty() && static_cast<uint8_t>(text.front()) <= ' ')
        text.remove_prefix(1);
    while (!text.empty() && static_cast<uint8_t>(text.back()) <= ' ')
        text.remove_suffix(1);
    return text;
}

std::string Digits(int value, bool twoDigits) {
    std::string text = std::to_string(value);
    if (twoDigits && text.size() < 2)
        text.insert(text.begin(), '0');
    return text;
}

std::string FormatDate(std::string_view pattern, const std::tm& when) {
    std::string out;
    std::size_t i = 0;
    while (i < pattern.size()) {
        const char c = static_cast<char>(std::tolower(static_cast<unsigned char>(pattern[i])));
        std::size_t run = 1;
        while (i + run < pattern.size() &&
               std::tolower(static_cast<unsigned char>(pattern[i + run])) == c)
            ++run;
        int value = -1;
        switch (c) {
        case 'y':
            if (run >= 4) {
                out += Digits(when.tm_year + 1900, false);
                i += 4;
            } else if (run >= 2) {
                out += Digits((when.tm_year + 1900) % 100, true);
                i += 2;
            } else {
                out += pattern[i++];
            }
            continue;
        case 'm':
            value = when.tm_mon + 1;
            break;
        case 'd':
            value = when.tm_mday;
            break;
        case 'h':
            value = when.tm_hour;
            break;
        case 'n':
            value = when.tm_min;
            break;
        case 's':
            value = when.tm_sec;
            break;
        default:
            out += pattern[i++];
            continue;
        }
        const bool twoDigits = run >= 2;
        out += Digits(value, twoDigits);
        i += twoDigits ? 2 : 1;
    }
    return out;
}

} // namespace

std::string EntryHostPath(std::string_view targetDir, std::string_view entryName) {
    if (entryName.empty() || entryName.front() == '\\' || entryName.front() == '/')
        return {};
    std::string relative;
    std::size_t start = 0;
    while (start <= entryName.size()) {
        std::size_t end = entryName.find_first_of("\\/", start);
        if (end == std::string_view::npos)
            end = entryName.size();
        const std::string_view part = entryName.substr(start, end - start);
        if (part.empty() || part == "." || part == ".." || part.find(':') != std::string_view::npos)
            return {};
        for (const char c : part) {
            if (static_cast<uint8_t>(c) < 0x20 || c == 0x7F)
                return {};
        }
        relative += (relative.empty() ? "" : "/") + std::string(part);
        start = end + 1;
    }
    std::string host = ToHostPath(targetDir);
    if (!host.empty() && host.back() != '/')
        host += '/';
    return host + relative;
}

Status PackDirectory(const std::string& archiveFile, const std::string& sourceDir, bool append,
                     bool recursive, bool compress, std::string_view namePrefix,
                     std::vector<std::string>* leftOut) {
    std::string archive;
    if (append) {
        auto existing = ReadFileBytes(archiveFile, kMaxBackupTotalBytes);
        if (!existing)
            return Status::Failure("cannot read the archive " + archiveFile);
        archive = std::move(*existing);
    } else {
        archive = Header(compress);
    }
    if (!DirectoryExists(sourceDir))
        return Status::Failure("the directory " + sourceDir + " does not exist");
    if (Status s = PackDirectoryInto(archive, ToHostPath(sourceDir), archiveFile, recursive,
                                     compress, namePrefix, leftOut);
        !s)
        return s;
    if (!WriteFileReplacing(archiveFile, archive))
        return Status::Failure("cannot write the archive " + archiveFile);
    return Status::Ok();
}

Status ReadBackupArchive(std::string_view bytes, std::vector<BackupEntry>& entries,
                         std::size_t maxEntryBytes, std::size_t maxTotalBytes) {
    entries.clear();
    bool compressed = false;
    int32_t version = 1;
    std::size_t at = 0;
    if (bytes.size() >= 8 && bytes.substr(0, 4) == kBackupSignature) {
        const int32_t headerLength = GetInt32(bytes, 4);
        if (headerLength < 5 || bytes.size() - 8 < static_cast<std::size_t>(headerLength))
            return Status::Failure("the archive header is damaged");
        compressed = bytes[8] != 0;
        version = GetInt32(bytes, 9);
        at = 8 + static_cast<std::size_t>(headerLength);
    }
    std::size_t total = 0;
    while (at < bytes.size()) {
        std::string name;
        if (version >= 2) {
            const std::size_t length = static_cast<uint8_t>(bytes[at]);
            if (bytes.size() - at - 1 < length)
                return Status::Failure("the archive ends inside an entry name");
            name = bytes.substr(at + 1, length);
            at += 1 + length;
        } else {
            if (bytes.size() - at < kNameBlockSize)
                return Status::Failure("the archive ends inside an entry name");
            const std::size_t length = static_cast<uint8_t>(bytes[at]);
            name = bytes.substr(at + 1, length);
            at += kNameBlockSize;
        }
        if (TrimSpaces(name).empty())
            break;
        if (EntryHostPath("/", name).empty())
            return Status::Failure("the archive holds an unsafe name \"" + name + "\"");
        if (bytes.size() - at < 4)
            return Status::Failure("the archive ends inside the entry " + name);
        const int32_t length = GetInt32(bytes, at);
        at += 4;
        if (length < 0 || bytes.size() - at < static_cast<std::size_t>(length))
            return Status::Failure("the archive ends inside the entry " + name);
        const std::string_view data = bytes.substr(at, static_cast<std::size_t>(length));
        at += static_cast<std::size_t>(length);
        BackupEntry entry{std::move(name), {}};
        const std::size_t ceiling = std::min(maxEntryBytes, maxTotalBytes - total);
        if (!compressed) {
            if (data.size() > ceiling)
                return Status::Failure("the entry " + entry.name + " is too large");
            entry.data = data;
        } else if (!data.empty()) {
            // Length 0 is the entry of a file whose compression failed: empty.
            auto inflated = InflateStream(data, ceiling);
            if (!inflated)
                return Status::Failure("the entry " + entry.name + " is damaged or too large");
            entry.data = std::move(*inflated);
        }
        total += entry.data.size();
        entries.push_back(std::move(entry));
    }
    return Status::Ok();
}

namespace {

// ---------------------------------------------------------------------------
// Writing entries below a directory without ever following a symbolic link:
// the tree is opened as a ConfinedFs that refuses every link, so a link
// anywhere on an entry's way (planted in the configuration directory, or made
// by an earlier entry) makes the entry fail instead of writing elsewhere. A
// file is always written as a new inode (a temporary file renamed over the
// name): a tree that shares inodes with the live configuration through hard
// links never changes a live file in place.

std::string Errno(std::string_view what) {
    return std::string(what) + ": " + std::strerror(errno);
}

using Fd = UniqueFd;

Fd OpenDirectoryBelow(int parent, const std::string& name) {
    return Fd(::openat(parent, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
}

std::vector<std::string> EntryParts(std::string_view name) {
    std::vector<std::string> parts;
    std::size_t start = 0;
    while (start <= name.size()) {
        std::size_t end = name.find_first_of("\\/", start);
        if (end == std::string_view::npos)
            end = name.size();
        parts.emplace_back(name.substr(start, end - start));
        start = end + 1;
    }
    return parts;
}

// Writes one checked entry below the tree `root` (opened so that no link on
// an entry's way is followed). `shown` names the target in messages (the host
// path of the directory the administrator knows).
Status WriteEntryBelow(const ConfinedFs& root, const BackupEntry& entry, const std::string& shown) {
    const std::vector<std::string> parts = EntryParts(entry.name);
    if (parts.empty() || EntryHostPath("/", entry.name).empty())
        return Status::Failure("the archive holds an unsafe name \"" + entry.name + "\"");
    std::string relative;
    for (const std::string& part : parts)
        relative += (relative.empty() ? "" : "/") + part;
    const std::string target = shown + relative;
    switch (const int error = root.WriteFileReplacing(relative, entry.data)) {
    case 0:
        return Status::Ok();
    case EXDEV:
        return Status::Failure("the entry " + entry.name +
                               " would be written through a symbolic link below " + shown);
    case EISDIR:
        return Status::Failure("the entry " + entry.name + " names the directory " + target);
    case ENOTDIR:
        return Status::Failure("the entry " + entry.name + " needs a directory on its way to " +
                               target + " where a file is");
    default:
        return Status::Failure("cannot write " + target + ": " + std::strerror(error));
    }
}

bool IsLockFileEntry(const BackupEntry& entry) {
    return LowerCase(entry.name) == std::string(DirectoryLockFileName);
}

// Writes every entry below `targetDir` (host path, created when missing).
Status WriteEntries(const std::vector<BackupEntry>& entries, const std::string& targetDir) {
    if (!DirectoryExists(targetDir) && !ForceDirectories(targetDir))
        return Status::Failure("cannot create the directory " + targetDir);
    const ConfinedFs root(targetDir, ConfinedFs::Reach::NoLinks);
    if (!root.IsOpen())
        return Status::Failure(Errno("cannot open the directory " + targetDir));
    std::string shown = targetDir;
    if (shown.back() != '/')
        shown += '/';
    for (const BackupEntry& entry : entries) {
        if (IsLockFileEntry(entry))
            continue;
        if (Status s = WriteEntryBelow(root, entry, shown); !s)
            return s;
    }
    return Status::Ok();
}

// Copies a file's bytes into a new file `name` below `to` (when a hard link
// cannot be made).
Status CopyFileBetween(int from, int to, const std::string& name, mode_t mode,
                       const std::string& shown) {
    Fd in(::openat(from, name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
    if (!in.ok())
        return Status::Failure(Errno("cannot read " + shown));
    // The entry was a regular file when the tree was listed; one swapped for
    // a pipe since would block the read while the lock is held.
    struct stat st {};
    if (::fstat(in.get(), &st) != 0 || !S_ISREG(st.st_mode))
        return Status::Failure(shown + " changed while it was copied");
    Fd out(::openat(to, name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC,
                    ReplacementFileMode(name, true, mode)));
    if (!out.ok())
        return Status::Failure(Errno("cannot copy " + shown));
    char buffer[65536];
    for (;;) {
        const int64_t n = ReadUpTo(in.get(), buffer, sizeof buffer);
        if (n < 0)
            return Status::Failure(Errno("cannot read " + shown));
        if (n == 0)
            break;
        if (!WriteAll(out.get(), buffer, static_cast<std::size_t>(n)))
            return Status::Failure(Errno("cannot copy " + shown));
    }
    return Status::Ok();
}

std::vector<std::string> DirectoryNames(int dir) {
    std::vector<std::string> names;
    const int copy = ::dup(dir);
    if (copy < 0)
        return names;
    DIR* stream = ::fdopendir(copy);
    if (!stream) {
        ::close(copy);
        return names;
    }
    while (const dirent* item = ::readdir(stream)) {
        const std::string name = item->d_name;
        if (name != "." && name != "..")
            names.push_back(name);
    }
    ::closedir(stream);
    return names;
}

// Gives `fd` the owner in `like` when this process may (it runs as root)
// and the owner differs.
void KeepOwner(int fd, const struct stat& like) {
    struct stat now {};
    if (::geteuid() == 0 && ::fstat(fd, &now) == 0 &&
        (now.st_uid != like.st_uid || now.st_gid != like.st_gid))
        (void)!::fchown(fd, like.st_uid, like.st_gid);
}

// After an archive entry was written into the staging tree: the file takes
// the owner and mode of the file it replaces, and a file or directory new to
// the configuration the owner of the configuration directory. Only a process
// running as root can give files away; for any other the files are its own.
void KeepOwnersOfEntry(int stage, int live, const std::string& relative,
                       const struct stat& configuration) {
    if (::geteuid() != 0)
        return;
    std::size_t slash = relative.find('/');
    while (slash != std::string::npos) {
        const std::string directory = relative.substr(0, slash);
        struct stat old {};
        if (::fstatat(live, directory.c_str(), &old, AT_SYMLINK_NOFOLLOW) != 0)
            (void)!::fchownat(stage, directory.c_str(), configuration.st_uid,
                              configuration.st_gid, AT_SYMLINK_NOFOLLOW);
        slash = relative.find('/', slash + 1);
    }
    struct stat old {};
    if (::fstatat(live, relative.c_str(), &old, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(old.st_mode)) {
        (void)!::fchownat(stage, relative.c_str(), old.st_uid, old.st_gid, AT_SYMLINK_NOFOLLOW);
        (void)!::fchmodat(stage, relative.c_str(), old.st_mode & 0777, 0);
    } else {
        (void)!::fchownat(stage, relative.c_str(), configuration.st_uid, configuration.st_gid,
                          AT_SYMLINK_NOFOLLOW);
    }
}

// Makes `to` a clone of `from`: directories are made anew, files are hard
// links to the same inodes (copies where a link is refused), symbolic links
// and named pipes are made again as they are. Nothing is followed.
Status CloneTree(int from, int to, const std::string& shown) {
    for (const std::string& name : DirectoryNames(from)) {
        struct stat st {};
        if (::fstatat(from, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0)
            return Status::Failure(Errno("cannot read " + shown + name));
        if (S_ISDIR(st.st_mode)) {
            if (::mkdirat(to, name.c_str(), st.st_mode & 07777) != 0)
                return Status::Failure(Errno("cannot stage " + shown + name));
            Fd source = OpenDirectoryBelow(from, name);
            Fd target = OpenDirectoryBelow(to, name);
            if (!source.ok() || !target.ok())
                return Status::Failure(Errno("cannot stage " + shown + name));
            if (Status s = CloneTree(source.get(), target.get(), shown + name + "/"); !s)
                return s;
            // The copy belongs to whoever owned the directory (a restore run
            // as root must not take the installation from its service user).
            KeepOwner(target.get(), st);
            (void)::fchmod(target.get(), st.st_mode & 07777);
        } else if (S_ISREG(st.st_mode)) {
            if (::linkat(from, name.c_str(), to, name.c_str(), 0) != 0) {
                if (Status s = CopyFileBetween(from, to, name, st.st_mode, shown + name); !s)
                    return s;
                (void)!::fchownat(to, name.c_str(), st.st_uid, st.st_gid, AT_SYMLINK_NOFOLLOW);
            }
        } else if (S_ISLNK(st.st_mode)) {
            std::string value(static_cast<std::size_t>(st.st_size) + 1, '\0');
            const ssize_t n = ::readlinkat(from, name.c_str(), value.data(), value.size());
            if (n < 0 || static_cast<std::size_t>(n) >= value.size())
                return Status::Failure(Errno("cannot read the link " + shown + name));
            value.resize(static_cast<std::size_t>(n));
            if (::symlinkat(value.c_str(), to, name.c_str()) != 0)
                return Status::Failure(Errno("cannot stage the link " + shown + name));
        } else if (S_ISFIFO(st.st_mode)) {
            if (::mkfifoat(to, name.c_str(), st.st_mode & 07777) != 0)
                return Status::Failure(Errno("cannot stage " + shown + name));
        } else {
            return Status::Failure(shown + name +
                                   " is a socket or device, which a restore cannot carry over");
        }
    }
    return Status::Ok();
}

// A staging directory beside the configuration directory, removed again when
// the restore does not get as far as the swap (or once the old tree it holds
// after the swap is no longer needed).
class StagingDirectory {
public:
    StagingDirectory(int parent, std::string name) : parent_(parent), name_(std::move(name)) {}
    StagingDirectory(const StagingDirectory&) = delete;
    StagingDirectory& operator=(const StagingDirectory&) = delete;
    ~StagingDirectory() { (void)ConfinedFs::RemoveTreeAt(parent_, name_, {}); }
    const std::string& name() const { return name_; }

private:
    int parent_;
    std::string name_;
};

// ---------------------------------------------------------------------------
// Packing a tree. The tree is walked by descriptors and every entry is looked
// at without following it: a symbolic link placed in the configuration
// directory would otherwise bring an outside file (a private key, a password
// file) into the archive with the rights of whoever makes the backup, and a
// named pipe or a device would block the read or never end. Such entries are
// left out and named. A file is opened without following a link and without
// waiting, and only what fstat of that descriptor calls a regular file is
// read, from the same descriptor, so nothing can be swapped in between.

struct PackRun {
    std::string& archive;
    bool recursive = true;
    bool compress = true;
    std::string_view prefix;
    struct stat excluded {}; // the archive being written, when it exists
    bool hasExcluded = false;
    std::vector<std::string>* leftOut = nullptr;

    void LeaveOut(const std::string& path, std::string_view what) const {
        if (leftOut)
            leftOut->push_back(path + " (" + std::string(what) + ")");
    }
    bool IsArchive(const struct stat& st) const {
        return hasExcluded && st.st_dev == excluded.st_dev && st.st_ino == excluded.st_ino;
    }
};

std::string_view KindOf(mode_t mode) {
    if (S_ISLNK(mode))
        return "a symbolic link";
    if (S_ISFIFO(mode))
        return "a named pipe";
    if (S_ISSOCK(mode))
        return "a socket";
    if (S_ISCHR(mode) || S_ISBLK(mode))
        return "a device";
    return "not a regular file";
}

// Reads an open regular file whole; false when it cannot be read or holds
// more than `maxBytes`.
bool ReadOpenFile(int fd, std::size_t maxBytes, std::string& data, bool& tooLarge) {
    data.clear();
    tooLarge = false;
    char buffer[65536];
    for (;;) {
        const int64_t got = ReadUpTo(fd, buffer, sizeof buffer);
        if (got < 0)
            return false;
        if (got == 0)
            return true;
        if (data.size() + static_cast<std::size_t>(got) > maxBytes) {
            tooLarge = true;
            return false;
        }
        data.append(buffer, static_cast<std::size_t>(got));
    }
}

Status PackTree(const PackRun& run, int dir, const std::string& relative,
                const std::string& shownDir) {
    std::vector<std::string> names = DirectoryNames(dir);
    std::sort(names.begin(), names.end());
    for (const std::string& leaf : names) {
        // What a killed write left (temporary files, an operation's intent
        // and kept copies) is no configuration.
        if (run.prefix.empty() && IsWriteLeftoverName(leaf))
            continue;
        const std::string shown = shownDir + leaf;
        struct stat st {};
        if (::fstatat(dir, leaf.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0)
            continue; // gone since the directory was listed
        if (S_ISDIR(st.st_mode)) {
            // The change journal stays with the installation it describes:
            // a restore elsewhere would otherwise carry another history.
            if (relative.empty() && run.prefix.empty() && leaf == JournalDirectoryName)
                continue;
            if (!run.recursive)
                continue;
            Fd sub = OpenDirectoryBelow(dir, leaf);
            if (!sub.ok()) {
                if (errno == ELOOP || errno == ENOTDIR) {
                    run.LeaveOut(shown, "a symbolic link");
                    continue;
                }
                return Status::Failure(Errno("cannot read the directory " + shown));
            }
            if (Status s = PackTree(run, sub.get(), relative + leaf + "\\", shown + "/"); !s)
                return s;
            continue;
        }
        if (!S_ISREG(st.st_mode)) {
            run.LeaveOut(shown, KindOf(st.st_mode));
            continue;
        }
        // The installation's lock file is no configuration: a restore never
        // writes it, so a backup never carries it.
        if (relative.empty() && leaf == DirectoryLockFileName)
            continue;
        Fd file(
            ::openat(dir, leaf.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
        if (!file.ok()) {
            if (errno == ELOOP)
                run.LeaveOut(shown, "a symbolic link");
            continue; // unreadable files are left out
        }
        struct stat opened {};
        if (::fstat(file.get(), &opened) != 0)
            continue;
        if (!S_ISREG(opened.st_mode)) {
            run.LeaveOut(shown, KindOf(opened.st_mode));
            continue;
        }
        if (run.IsArchive(opened))
            continue;
        std::string bytes;
        bool tooLarge = false;
        if (!ReadOpenFile(file.get(), kMaxBackupEntryBytes, bytes, tooLarge)) {
            if (tooLarge)
                return Status::Failure(shown + " is too large for a backup archive");
            continue; // unreadable files are left out
        }
        if (Status s = AppendEntry(run.archive, std::string(run.prefix) + relative + leaf, bytes,
                                   run.compress);
            !s)
            return s;
    }
    return Status::Ok();
}

// Packs the tree at `sourceDir` (a host path; the directory itself is
// trusted, as the installation names it) into `archive`.
Status PackDirectoryInto(std::string& archive, const std::string& sourceDir,
                         const std::string& archiveFile, bool recursive, bool compress,
                         std::string_view prefix, std::vector<std::string>* leftOut) {
    Fd dir(::open(sourceDir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!dir.ok())
        return Status::Failure(Errno("cannot read the directory " + sourceDir));
    struct stat excluded {};
    const bool hasExcluded = ::stat(ToHostPath(archiveFile).c_str(), &excluded) == 0;
    const PackRun run{archive, recursive, compress, prefix, excluded, hasExcluded, leftOut};
    std::string shown = sourceDir;
    if (shown.back() != '/')
        shown += '/';
    return PackTree(run, dir.get(), std::string(), shown);
}

} // namespace

Status UnpackArchive(const std::string& archiveFile, const std::string& targetDir) {
    const auto bytes = ReadFileBytes(archiveFile, kMaxBackupTotalBytes);
    if (!bytes)
        return Status::Failure("cannot read the archive " + archiveFile);
    std::vector<BackupEntry> entries;
    if (Status s = ReadBackupArchive(*bytes, entries); !s)
        return s;
    return WriteEntries(entries, ToHostPath(targetDir));
}

Status RestoreBackup(const InstallPaths& paths, const WriteContext& context,
                     std::string_view archiveBytes, std::size_t* entryCount,
                     std::string_view journalName) {
    if (!paths.Problem.empty())
        return Status::Failure(paths.Problem);
    std::vector<BackupEntry> entries;
    if (Status s = ReadBackupArchive(archiveBytes, entries); !s)
        return s;
    const std::string configured = ToHostPath(IncludeBackslash(paths.ConfigDir, false));
    // An installation without its configuration directory gets one: the
    // archive brings what goes into it.
    // The journal's appends take the same lock, so they wait while the tree
    // is cloned and exchanged and none is left behind in the old tree; its
    // files come over as they are.
    ConfigWriter::Transaction change(paths, context, "backup restored");
    if (Status s = change.Begin(true); !s)
        return s;
    if (!change.Locked())
        return Status::Failure("cannot create the configuration directory " + configured);

    // The staging tree must sit on the same file system as the directory it
    // replaces, so it is made beside the real directory (a configuration
    // directory reached through a link is restored where it really lives).
    std::error_code ec;
    const fs::path real = fs::canonical(fs::path(configured), ec);
    if (ec)
        return Status::Failure("cannot resolve the configuration directory " + configured + ": " +
                               ec.message());
    const std::string shown = configured + "/";
    const std::string parentPath = real.parent_path().string();
    const std::string leaf = real.filename().string();
    Fd parent(::open(parentPath.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    Fd live = OpenDirectoryBelow(parent.get(), leaf);
    if (!parent.ok() || !live.ok())
        return Status::Failure(Errno("cannot open the configuration directory " + configured));
    // A staging tree left by a restore that was killed is of no use: every
    // restore holds the lock, so none is in progress but this one.
    const std::string stagingPrefix = "." + leaf + ".restore.";
    for (const std::string& name : DirectoryNames(parent.get())) {
        if (name.starts_with(stagingPrefix))
            (void)ConfinedFs::RemoveTreeAt(parent.get(), name, {});
    }
    std::string stagingPath = parentPath + "/" + stagingPrefix + "XXXXXX";
    if (::mkdtemp(stagingPath.data()) == nullptr)
        return Status::Failure(Errno("cannot create a staging directory beside " + configured));
    StagingDirectory staging(parent.get(), fs::path(stagingPath).filename().string());
    Fd stage = OpenDirectoryBelow(parent.get(), staging.name());
    struct stat liveStat {};
    if (!stage.ok() || ::fstat(live.get(), &liveStat) != 0)
        return Status::Failure(Errno("cannot open the staging directory " + stagingPath));
    (void)::fchmod(stage.get(), liveStat.st_mode & 07777);
    KeepOwner(stage.get(), liveStat);

    // Files the archive does not hold stay as they are: the staging tree
    // starts as a clone of the configuration, the domain list is deleted (it
    // is rebuilt from the domains' directories unless the archive brings
    // one), and the archive is laid over it.
    if (Status s = CloneTree(live.get(), stage.get(), shown); !s)
        return Status::Failure("nothing was changed: " + s.message());
    if (::unlinkat(stage.get(), "domains.cfg", 0) != 0 && errno != ENOENT)
        return Status::Failure(Errno("nothing was changed: cannot delete domains.cfg"));
    std::size_t written = 0;
    const ConfinedFs staged(stagingPath, ConfinedFs::Reach::NoLinks);
    if (!staged.IsOpen())
        return Status::Failure(Errno("cannot open the staging directory " + stagingPath));
    change.Watch(JournalKind::DomainTable, "", configured + "/domains.cfg");
    for (const BackupEntry& entry : entries) {
        if (IsLockFileEntry(entry))
            continue; // the lock of the installation is never replaced
        if (IsJournalPath(entry.name))
            continue; // nor is its change journal
        const std::string replaced = EntryHostPath(configured, entry.name);
        if (!replaced.empty() && LowerCase(entry.name) != "domains.cfg")
            change.Watch(LowerCase(entry.name) == "settings.cfg" ? JournalKind::Settings
                                                                 : JournalKind::File,
                         {}, replaced);
        if (Status s = WriteEntryBelow(staged, entry, shown); !s)
            return Status::Failure("nothing was changed: " + s.message());
        std::string relative;
        for (const std::string& part : EntryParts(entry.name))
            relative += (relative.empty() ? "" : "/") + part;
        KeepOwnersOfEntry(stage.get(), live.get(), relative, liveStat);
        ++written;
    }
    if (::fsync(stage.get()) != 0)
        return Status::Failure(Errno("nothing was changed: cannot flush " + stagingPath));

    // One atomic exchange: readers see the whole old or the whole new tree.
    if (::syscall(SYS_renameat2, parent.get(), staging.name().c_str(), parent.get(), leaf.c_str(),
                  RENAME_EXCHANGE) != 0)
        return Status::Failure(Errno("nothing was changed: the configuration directory " +
                                     configured + " cannot be exchanged with its restored copy"));
    (void)::fsync(parent.get());
    if (entryCount)
        *entryCount = written;
    // One entry names the restore and holds what each file was before it.
    JournalObject restore;
    restore.kind = JournalKind::Restore;
    restore.name = journalName.empty() ? std::string("backup archive") : std::string(journalName);
    restore.existedBefore = false;
    if (restore.SetAfter(restore.name))
        change.Add(std::move(restore), true);
    const uint64_t failures = JournalAppendFailures();
    change.Commit();
    if (JournalAppendFailures() != failures) {
        // The history cannot hold the restore (a full disk): the old tree,
        // still under the staging name, is exchanged back rather than the
        // restore kept unrecorded.
        const std::string why = LastJournalAppendFailure();
        if (::syscall(SYS_renameat2, parent.get(), staging.name().c_str(), parent.get(),
                      leaf.c_str(), RENAME_EXCHANGE) == 0) {
            (void)::fsync(parent.get());
            JournalAppendFailuresUndone(JournalAppendFailures() - failures);
            if (entryCount)
                *entryCount = 0;
            return Status::Failure("the change history could not record the restore (" + why +
                                   "); nothing was changed");
        }
    }
    return Status::Ok(); // the old tree, now under the staging name, goes with `staging`
}

Status CreateBackup(const InstallPaths& paths, const std::string& archiveFile,
                    std::string* writtenFile, std::vector<std::string>* leftOut) {
    if (!paths.Problem.empty())
        return Status::Failure(paths.Problem);
    const std::string target = ExpandDatePattern(archiveFile);
    if (writtenFile)
        *writtenFile = target;
    // All parts are packed in memory and the archive is written once, so a
    // failed backup never leaves half an archive under the target's name.
    std::string archive = Header(true);
    const std::string configDir = ToHostPath(paths.ConfigDir);
    if (!DirectoryExists(configDir))
        return Status::Failure("the directory " + configDir + " does not exist");
    if (Status s = PackDirectoryInto(archive, configDir, target, true, true, "", leftOut); !s)
        return s;
    std::string root = ToHostPath(paths.InstallRoot);
    if (!root.empty() && root.back() != '/')
        root += '/';
    if (DirectoryExists(root + "webmail/config/")) {
        if (Status s = PackDirectoryInto(archive, root + "webmail/config/", target, true, true,
                                         kWebmailConfigPrefix, leftOut);
            !s)
            return s;
    }
    if (DirectoryExists(root + "Spam/")) {
        if (Status s = PackDirectoryInto(archive, root + "Spam/", target, false, true, kSpamPrefix,
                                         leftOut);
            !s)
            return s;
    }
    if (!WriteFileReplacing(target, archive))
        return Status::Failure("cannot write the archive " + ToHostPath(target));
    return Status::Ok();
}

std::string ExpandDatePattern(std::string_view fileName, const std::tm& when) {
    const std::size_t open = fileName.find('"');
    if (open == std::string_view::npos)
        return std::string(fileName);
    const std::size_t close = fileName.find('"', open + 1);
    if (close == std::string_view::npos)
        return std::string(fileName);
    return std::string(fileName.substr(0, open)) +
           FormatDate(fileName.substr(open + 1, close - open - 1), when) +
           std::string(fileName.substr(close + 1));
}

std::string ExpandDatePattern(std::string_view fileName) {
    const std::time_t now = std::time(nullptr);
    std::tm local{};
    localtime_r(&now, &local);
    return ExpandDatePattern(fileName, local);
}

} // namespace kestrova
