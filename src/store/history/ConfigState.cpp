/*
 * Builds a name-to-file map for a ConfigState in one of two ways. From directory trees on disk,
 * the files stay where they are and are read each time they are asked for. From a backup archive,
 * the entries' bytes are held in shared strings. AddTree walks a directory and records each
 * regular file under a slash-separated relative name, while the archive paths normalise entry
 * names with StateNameOfEntry and drop the lock file and journal. ApplyRestore and
 * KeepConfigurationDirectoryOnly then edit that map, and the readers (Read, ReadHead, SameBytes,
 * VisitRecords and ReadRecord) branch on whether a File holds bytes or a host path, streaming disk
 * files in blocks.
 */
#include "store/history/ConfigState.h"

#include "store/install/Installation.h"
#include "store/settings/ServerSettings.h"
#include "support/DirectoryLock.h"
#include "support/FileSystem.h"
#include "support/PathForm.h"
#include "support/ReadAt.h"
#include "support/Strings.h"
#include "support/UniqueFd.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <sys/stat.h>
#include <unistd.h>

namespace fs = std::filesystem;

namespace kestrova {

namespace {

// Block size of 1 MiB, so comparisons and record walks read a file a block at a time rather than
// whole.
constexpr std::size_t kBlock = 1 << 20;

// A file opened for reading, read to its end or at an offset.
class ReadFd {
public:
    // A symbolic link in the file's place is not followed.
    explicit ReadFd(const std::string& path)
        : fd_(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK)) {}
    // False when the open failed, for instance when the path itself is a symbolic link
    // (O_NOFOLLOW) or is missing; every caller checks it before reading.
    bool ok() const { return fd_.ok(); }
    int fd() const { return fd_.get(); }
    // Up to `size` bytes; fewer only at the end of the file. -1 on an error.
    ssize_t ReadFull(char* buffer, std::size_t size) {
        return static_cast<ssize_t>(ReadUpTo(fd_.get(), buffer, size));
    }
    // Reads from byte offset `at`; ReadRecord accepts only a result of exactly the record size.
    ssize_t PRead(char* buffer, std::size_t size, off_t at) {
        return static_cast<ssize_t>(ReadUpToAt(fd_.get(), static_cast<uint64_t>(at), buffer, size));
    }

private:
    UniqueFd fd_;
};

// Up to `maxBytes` bytes of a regular file, not through a symbolic link.
std::optional<std::string> ReadRegularFile(const std::string& path, std::size_t maxBytes) {
    // Opening first and then calling fstat on the descriptor applies the regular-file test to the
    // file actually opened, not to whatever the path names afterwards.
    ReadFd r(path);
    struct stat st {};
    if (!r.ok() || ::fstat(r.fd(), &st) != 0 || !S_ISREG(st.st_mode))
        return std::nullopt;
    // The first read is sized by the file's current length capped at maxBytes: with maxBytes 4096
    // and a 100-byte file, the buffer is 100 bytes.
    std::string bytes(std::min<std::size_t>(maxBytes, static_cast<std::size_t>(st.st_size)), '\0');
    const ssize_t n = r.ReadFull(bytes.data(), bytes.size());
    if (n < 0)
        return std::nullopt;
    // A file that shrank since fstat yields fewer bytes, and the buffer is trimmed to them.
    bytes.resize(static_cast<std::size_t>(n));
    // A file that grew since: the bytes after its old end up to the limit.
    while (bytes.size() < maxBytes) {
        char more[65536];
        // Each pass asks only for what the limit still allows, so the result never exceeds
        // maxBytes.
        const ssize_t m = r.ReadFull(more, std::min(sizeof more, maxBytes - bytes.size()));
        if (m < 0)
            return std::nullopt;
        // For an unchanged file this is the usual way out: a 100-byte file with maxBytes 4096
        // reads 0 bytes here on the first pass.
        if (m == 0)
            break;
        bytes.append(more, static_cast<std::size_t>(m));
    }
    return bytes;
}

// Entries of an archive that are no part of a state: the lock file and the
// change journal (an archive made by a backup may carry the journal).
bool OutsideState(std::string_view stateName) {
    // The lower-cased name is compared with DirectoryLockFileName, but the journal prefix is
    // matched on the name as given. Only names strictly below the journal directory count, so
    // "history/x" is outside the state while "history" and "historyx/y" are not.
    const std::string lower = LowerCase(stateName);
    return lower == DirectoryLockFileName ||
           (stateName.starts_with(ConfigStateJournalDirectory) &&
            stateName.size() > ConfigStateJournalDirectory.size() &&
            stateName[ConfigStateJournalDirectory.size()] == '/');
}

std::string WithSlash(std::string path) {
    // An empty path stays empty and never becomes "/".
    if (!path.empty() && path.back() != '/')
        path += '/';
    return path;
}

} // namespace

std::string StateNameOfEntry(std::string_view entryName) {
    // Only backslashes are changed; case and every other character are kept as in the archive.
    std::string name(entryName);
    std::replace(name.begin(), name.end(), '\\', '/');
    return name;
}

void ConfigState::AddTree(const std::string& hostDir, const std::string& prefix, bool recursive,
                          bool top) {
    // Errors go to ec rather than being thrown: an unreadable directory, or a failure midway,
    // quietly ends this level's listing with whatever was added so far.
    std::error_code ec;
    for (fs::directory_iterator it(hostDir, ec), end; !ec && it != end; it.increment(ec)) {
        // `top` is true only for the configuration directory itself, so a file named like the lock
        // or a directory named like the journal deeper down is still added.
        const std::string leaf = it->path().filename().string();
        // typeError is never inspected; a failed type query returns false, so that entry is simply
        // skipped.
        std::error_code typeError;
        // The installation's lock and the change journal are no configuration.
        if (top && (leaf == DirectoryLockFileName || leaf == ConfigStateJournalDirectory))
            continue;
        // A symbolic link could lead out of the tree (or round in a loop):
        // neither a file nor a directory behind one is part of the state.
        if (it->is_symlink(typeError))
            continue;
        // Links were skipped above, so this is a real directory. With `recursive` false its
        // subdirectories are left out entirely, which is how Spam/ contributes only its own files.
        if (it->is_directory(typeError)) {
            if (recursive)
                AddTree(it->path().string(), prefix + leaf + "/", recursive, false);
            continue;
        }
        if (!it->is_regular_file(typeError))
            continue;
        // The key is the relative name, e.g. prefix "dom/" and leaf "users.cfg" give
        // "dom/users.cfg". A null data pointer marks the file as read from hostPath on demand, and
        // an existing key is overwritten.
        files_[prefix + leaf] = File{it->path().string(), nullptr};
    }
}

Status ConfigState::FromConfigDirectory(std::string_view configDir, ConfigState& state) {
    // Resetting first means a failure below leaves an empty state, never a mix with an earlier
    // one.
    state = ConfigState();
    std::string dir = WithSlash(std::string(configDir));
    if (!DirectoryExists(dir))
        return Status::Failure("no configuration directory " + dir);
    // Stored with its trailing slash for ConfigDirectory; the file names added below carry no such
    // prefix.
    state.configDir_ = dir;
    // `top` is true, so the lock file and journal directory at this level are left out.
    state.AddTree(dir, std::string(), true, true);
    return Status::Ok();
}

Status ConfigState::FromInstallation(std::string_view programDir, ConfigState& state) {
    // The failures before FromConfigDirectory return without resetting `state`, so on them the
    // caller's state is left as it was.
    if (!DirectoryExists(std::string(programDir)))
        return Status::Failure("no installation directory " + std::string(programDir));
    const Installation installation{programDir};
    const InstallPaths& paths = installation.Paths();
    // A non-empty Problem from Installation becomes the failure message as it stands.
    if (!paths.Problem.empty())
        return Status::Failure(paths.Problem);
    const std::string configDir = ToHostPath(paths.ConfigDir);
    if (!DirectoryExists(configDir))
        return Status::Failure(std::string(programDir) +
                               " is not an installation: it has no configuration directory " +
                               configDir);
    // Fills `state` from the configuration directory first; the extra trees below are merged into
    // the same map.
    if (Status s = FromConfigDirectory(configDir, state); !s)
        return s;
    // The parts outside the configuration directory that a backup carries.
    const std::string root = WithSlash(ToHostPath(paths.InstallRoot));
    // Without an install root only the configuration directory is kept. Webmail config is walked
    // with its subdirectories and Spam/ only at its own level, under names built from the archive
    // prefixes so they match an archive's entry names.
    if (!paths.InstallRoot.empty()) {
        if (DirectoryExists(root + "webmail/config/"))
            state.AddTree(root + "webmail/config/", StateNameOfEntry(kWebmailConfigPrefix), true,
                          false);
        if (DirectoryExists(root + "Spam/"))
            state.AddTree(root + "Spam/", StateNameOfEntry(kSpamPrefix), false, false);
    }
    return Status::Ok();
}

Status ConfigState::FromArchiveBytes(std::string_view bytes, ConfigState& state) {
    state = ConfigState();
    std::vector<BackupEntry> entries;
    // On a damaged archive the state stays empty after the reset above.
    if (Status s = ReadBackupArchive(bytes, entries); !s)
        return s;
    // `entries` is consumed: each entry's data is moved into a shared string, so copies of this
    // state share the bytes without copying them.
    for (BackupEntry& entry : entries) {
        std::string name = StateNameOfEntry(entry.name);
        if (OutsideState(name))
            continue;
        // Two entries whose names agree after normalisation keep the later one.
        state.files_[std::move(name)] =
            File{std::string(), std::make_shared<const std::string>(std::move(entry.data))};
    }
    return Status::Ok();
}

Status ConfigState::FromArchiveFile(std::string_view file, ConfigState& state) {
    // A read failure returns before FromArchiveBytes, so `state` is not reset on it.
    const auto bytes = ReadFileBytes(std::string(file), kMaxBackupTotalBytes);
    if (!bytes)
        return Status::Failure("cannot read the archive " + std::string(file));
    // A parse failure is reported with the archive's path in front of the parser's message.
    if (Status s = FromArchiveBytes(*bytes, state); !s)
        return Status::Failure(std::string(file) + ": " + s.message());
    return Status::Ok();
}

void ConfigState::ApplyRestore(const std::vector<BackupEntry>& entries) {
    // domains.cfg goes first: a restore from an archive that lacks it leaves none, and one that
    // carries it gets it back from the loop. Every other file the archive does not name stays.
    files_.erase("domains.cfg");
    for (const BackupEntry& entry : entries) {
        std::string name = StateNameOfEntry(entry.name);
        if (OutsideState(name))
            continue; // a restore never writes the lock; the journal is no state
        // `entries` is const here, so each entry's bytes are copied into a new shared string; an
        // entry replaces a file of the same name, whether on disk or in memory.
        files_[std::move(name)] =
            File{std::string(), std::make_shared<const std::string>(entry.data)};
    }
}

void ConfigState::KeepConfigurationDirectoryOnly() {
    // The prefixes are normalised as in FromInstallation, so they match the names it added; every
    // name starting with either is removed.
    const std::string webmail = StateNameOfEntry(kWebmailConfigPrefix);
    const std::string spam = StateNameOfEntry(kSpamPrefix);
    std::erase_if(files_, [&](const auto& item) {
        return item.first.starts_with(webmail) || item.first.starts_with(spam);
    });
}

void ConfigState::AddFilesBelow(const std::string& hostDir, std::string_view prefix,
                                bool recursive) {
    // `top` is false, so names matching the lock file or the journal directory are not skipped
    // here.
    AddTree(hostDir, std::string(prefix), recursive, false);
}

std::vector<std::string> ConfigState::Names() const {
    // std::map keeps its keys ordered, so the names come out sorted by std::less<>.
    std::vector<std::string> names;
    names.reserve(files_.size());
    for (const auto& [name, file] : files_)
        names.push_back(name);
    return names;
}

bool ConfigState::Has(std::string_view name) const {
    // std::less<> allows lookup by string_view without building a std::string.
    return files_.find(name) != files_.end();
}

std::optional<std::string> ConfigState::Read(std::string_view name, std::size_t maxBytes) const {
    const auto found = files_.find(name);
    if (found == files_.end())
        return std::nullopt;
    // In-memory bytes are returned whole or not at all.
    if (found->second.data) {
        if (found->second.data->size() > maxBytes)
            return std::nullopt;
        return *found->second.data;
    }
    // One byte more than the limit is requested so an over-long file can be told apart: with
    // maxBytes 10, an 11-byte file reads 11 bytes and is refused, and a 10-byte file reads 10 and
    // is returned.
    const auto bytes = ReadRegularFile(found->second.hostPath, maxBytes + 1);
    if (!bytes || bytes->size() > maxBytes)
        return std::nullopt;
    return bytes;
}

std::optional<std::string> ConfigState::ReadHead(std::string_view name,
                                                 std::size_t maxBytes) const {
    const auto found = files_.find(name);
    if (found == files_.end())
        return std::nullopt;
    if (found->second.data)
        return found->second.data->substr(0, maxBytes);
    return ReadRegularFile(found->second.hostPath, maxBytes);
}

bool ConfigState::SameBytes(std::string_view name, const ConfigState& other,
                            std::string_view otherName) const {
    const auto a = files_.find(name);
    const auto b = other.files_.find(otherName);
    // A name missing from either state counts as different.
    if (a == files_.end() || b == other.files_.end())
        return false;
    const File& fa = a->second;
    const File& fb = b->second;
    if (fa.data && fb.data)
        return *fa.data == *fb.data;
    if (!fa.data && !fb.data) {
        struct stat sa {};
        struct stat sb {};
        if (::stat(fa.hostPath.c_str(), &sa) != 0 || ::stat(fb.hostPath.c_str(), &sb) != 0)
            return false;
        // Different sizes settle it without reading anything.
        if (sa.st_size != sb.st_size)
            return false;
        if (sa.st_dev == sb.st_dev && sa.st_ino == sb.st_ino)
            return true; // one file (a hard link of a clone)
        ReadFd ra(fa.hostPath);
        ReadFd rb(fb.hostPath);
        if (!ra.ok() || !rb.ok())
            return false;
        std::string ba(kBlock, '\0');
        std::string bb(kBlock, '\0');
        for (;;) {
            // ReadFull returns fewer than kBlock bytes only at end of file, so both files advance
            // in step; unequal counts mean one ended first.
            const ssize_t na = ra.ReadFull(ba.data(), kBlock);
            const ssize_t nb = rb.ReadFull(bb.data(), kBlock);
            if (na < 0 || nb < 0 || na != nb)
                return false;
            if (na == 0)
                return true;
            if (std::memcmp(ba.data(), bb.data(), static_cast<std::size_t>(na)) != 0)
                return false;
        }
    }
    // One in memory, one on disk.
    const std::string& held = fa.data ? *fa.data : *fb.data;
    const std::string& path = fa.data ? fb.hostPath : fa.hostPath;
    ReadFd r(path);
    if (!r.ok())
        return false;
    std::string block(kBlock, '\0');
    std::size_t at = 0;
    for (;;) {
        const ssize_t n = r.ReadFull(block.data(), kBlock);
        if (n < 0)
            return false;
        // At end of file the held bytes must be used up too: a 3-byte file against 5 held bytes
        // matches so far, ends with `at` 3, not 5, and is different.
        if (n == 0)
            return at == held.size();
        const auto got = static_cast<std::size_t>(n);
        // A file longer than the held bytes fails here before memcmp could read past them.
        if (at + got > held.size() || std::memcmp(block.data(), held.data() + at, got) != 0)
            return false;
        at += got;
    }
}

Status ConfigState::ForEachRecord(std::string_view name, std::size_t recordSize,
                                  const RecordVisitor& visit) const {
    // Both public walks share VisitRecords; only the unscramble flag differs.
    return VisitRecords(name, recordSize, true, visit);
}

Status ConfigState::ForEachStoredRecord(std::string_view name, std::size_t recordSize,
                                        const RecordVisitor& visit) const {
    return VisitRecords(name, recordSize, false, visit);
}

Status ConfigState::VisitRecords(std::string_view name, std::size_t recordSize, bool unscramble,
                                 const RecordVisitor& visit) const {
    const auto found = files_.find(name);
    // A missing file yields no visits and still succeeds.
    if (found == files_.end())
        return Status::Ok();
    // A scratch buffer reused for every unscrambled record. The span passed to visit points into
    // it and is overwritten by the next record.
    std::vector<uint8_t> record(recordSize);
    if (found->second.data) {
        const std::string& data = *found->second.data;
        // Whole records only: 250 bytes with recordSize 100 give records 0 and 1, and the last 50
        // bytes are never visited.
        const std::size_t count = data.size() / recordSize;
        for (std::size_t i = 0; i < count; ++i) {
            const auto* stored = reinterpret_cast<const uint8_t*>(data.data()) + i * recordSize;
            if (!unscramble) {
                // Stored records are passed as spans straight into the held bytes, without a copy.
                visit(static_cast<int32_t>(i), std::span(stored, recordSize));
                continue;
            }
            std::memcpy(record.data(), stored, recordSize);
            // Unscrambling is done on the copy, from key position 0 for each record, so the held
            // bytes stay as stored.
            ScrambleRecord(record.data(), recordSize, 0);
            visit(static_cast<int32_t>(i), record);
        }
        return Status::Ok();
    }
    ReadFd r(found->second.hostPath);
    if (!r.ok())
        return Status::Failure("cannot read " + found->second.hostPath + ": " +
                               std::strerror(errno));
    // Whole blocks of records at a time.
    const std::size_t perBlock = std::max<std::size_t>(1, kBlock / recordSize);
    std::string block(perBlock * recordSize, '\0');
    // position counts across blocks, so it equals the index the in-memory branch uses.
    int32_t position = 0;
    for (;;) {
        const ssize_t n = r.ReadFull(block.data(), block.size());
        if (n < 0)
            return Status::Failure("cannot read " + found->second.hostPath + ": " +
                                   std::strerror(errno));
        const std::size_t whole = static_cast<std::size_t>(n) / recordSize;
        for (std::size_t i = 0; i < whole; ++i) {
            const auto* stored = reinterpret_cast<const uint8_t*>(block.data()) + i * recordSize;
            if (!unscramble) {
                // On disk the span points into the block buffer, which the next read overwrites.
                visit(position++, std::span(stored, recordSize));
                continue;
            }
            std::memcpy(record.data(), stored, recordSize);
            ScrambleRecord(record.data(), recordSize, 0);
            visit(position++, record);
        }
        // A short read marks end of file, and any partial record is dropped as in memory. A file
        // of exactly two blocks ends on a third read of 0 bytes.
        if (static_cast<std::size_t>(n) < block.size())
            return Status::Ok();
    }
}

bool ConfigState::ReadRecord(std::string_view name, std::size_t recordSize, int32_t position,
                             std::span<uint8_t> out) const {
    const auto found = files_.find(name);
    // A negative position, or an `out` span not exactly recordSize long, is refused before any
    // read.
    if (found == files_.end() || position < 0 || out.size() != recordSize)
        return false;
    // Byte offset of the record: position 3 with recordSize 100 starts at 300.
    const std::size_t at = static_cast<std::size_t>(position) * recordSize;
    if (found->second.data) {
        const std::string& data = *found->second.data;
        if (at + recordSize > data.size())
            return false;
        std::memcpy(out.data(), data.data() + at, recordSize);
    } else {
        // The file is opened afresh for each record. A read shorter than a record, past the end or
        // on a partial last record, fails.
        ReadFd r(found->second.hostPath);
        if (!r.ok() || r.PRead(reinterpret_cast<char*>(out.data()), recordSize,
                               static_cast<off_t>(at)) != static_cast<ssize_t>(recordSize))
            return false;
    }
    // Both branches leave the stored bytes in `out`, and they are unscrambled in place from key
    // position 0.
    ScrambleRecord(out.data(), recordSize, 0);
    return true;
}

} // namespace kestrova
