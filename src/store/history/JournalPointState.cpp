#include "store/history/JournalPointState.h"

#include "store/accounts/AccountFields.h"
#include "store/domains/DomainNames.h"
#include "store/history/ChangeJournal.h"
#include "store/install/Installation.h"
#include "store/install/InstallationLock.h"
#include "store/settings/ServerSettings.h"
#include "store/trash/TrashJournal.h"
#include "support/DirectoryLock.h"
#include "support/FileSystem.h"
#include "support/FlushBatch.h"
#include "support/PathForm.h"
#include "support/ReadAt.h"
#include "support/UniqueFd.h"

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <filesystem>
#include <optional>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

namespace fs = std::filesystem;

namespace kestrova {

namespace {

std::string ErrnoText(int error) {
    return std::strerror(error);
}

// Copies the regular file `name` of the open directory `from` to the new
// file `to`. A file that went away meanwhile, or that is no longer a regular
// file, is left out.
Status CopyFileAt(int from, const std::string& name, const std::string& to) {
    // O_NONBLOCK: a pipe put in the file's place must not stall the copy.
    UniqueFd in(::openat(from, name.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK));
    if (!in.ok()) {
        if (errno == ENOENT || errno == ELOOP)
            return Status::Ok();
        return Status::Failure("cannot read " + name + ": " + ErrnoText(errno));
    }
    struct stat st {};
    if (::fstat(in.get(), &st) != 0 || !S_ISREG(st.st_mode))
        return Status::Ok();
    UniqueFd out(::open(to.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600));
    if (!out.ok())
        return Status::Failure("cannot write " + to + ": " + ErrnoText(errno));
    char buffer[65536];
    for (;;) {
        const int64_t n = ReadUpTo(in.get(), buffer, sizeof buffer);
        if (n < 0)
            return Status::Failure("cannot read " + name + ": " + ErrnoText(errno));
        if (n == 0)
            return Status::Ok();
        if (!WriteAll(out.get(), buffer, static_cast<std::size_t>(n)))
            return Status::Failure("cannot write " + to + ": " + ErrnoText(errno));
    }
}

// Copies the directory open as `from` into the existing directory `to`:
// regular files, and subdirectories when `recursive`. Links and other kinds
// of entry are left out. At the top of a configuration directory the change
// journal and the lock file are left out too.
Status CopyTreeAt(int from, const std::string& to, bool recursive, bool configTop) {
    const int listFd = ::dup(from);
    if (listFd < 0)
        return Status::Failure("cannot list a directory: " + ErrnoText(errno));
    DIR* dir = ::fdopendir(listFd);
    if (!dir) {
        ::close(listFd);
        return Status::Failure("cannot list a directory: " + ErrnoText(errno));
    }
    std::vector<std::string> names;
    while (const dirent* entry = ::readdir(dir)) {
        const std::string name = entry->d_name;
        if (name == "." || name == "..")
            continue;
        if (configTop && (name == DirectoryLockFileName || name == JournalDirectoryName))
            continue;
        names.push_back(name);
    }
    ::closedir(dir);
    for (const std::string& name : names) {
        struct stat st {};
        if (::fstatat(from, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0)
            continue; // gone meanwhile
        const std::string target = to + "/" + name;
        if (S_ISREG(st.st_mode)) {
            if (Status copied = CopyFileAt(from, name, target); !copied)
                return copied;
        } else if (S_ISDIR(st.st_mode) && recursive) {
            UniqueFd sub(
                ::openat(from, name.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC | O_NOFOLLOW));
            if (!sub.ok())
                continue; // replaced by a link or gone meanwhile
            if (::mkdir(target.c_str(), 0700) != 0)
                return Status::Failure("cannot make " + target + ": " + ErrnoText(errno));
            if (Status copied = CopyTreeAt(sub.get(), target, recursive, false); !copied)
                return copied;
        }
    }
    return Status::Ok();
}

// Copies the directory `from` (a host path; links in it are followed, as the
// administrator named it) into the new directory `to`. A missing `from` gives
// an empty copy.
Status CopyTree(const std::string& from, const std::string& to, bool recursive, bool configTop) {
    if (::mkdir(to.c_str(), 0700) != 0)
        return Status::Failure("cannot make " + to + ": " + ErrnoText(errno));
    UniqueFd dir(::open(from.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!dir.ok()) {
        if (errno == ENOENT || errno == ENOTDIR)
            return Status::Ok();
        return Status::Failure("cannot open " + from + ": " + ErrnoText(errno));
    }
    return CopyTreeAt(dir.get(), to, recursive, configTop);
}

std::string WithSlash(std::string path) {
    if (!path.empty() && path.back() != '/')
        path += '/';
    return path;
}

// The object as a message names it: its label, and the file of a whole file
// that has no name of its own.
std::string ObjectName(const JournalObject& object) {
    if (object.name.empty() && !object.file.empty())
        return object.kind + " " + object.file;
    return object.Label();
}

std::string EntryName(const JournalEntry& entry) {
    return "entry " + std::to_string(entry.id) + " (" + entry.summary + ")";
}

// Undoes entries on a private copy of a configuration directory. The copy
// was made by this process in a directory only its owner can enter, and
// holds no links, so its paths are used as they are.
class CopyUndo {
public:
    // `root`: the copy of the configuration directory; `spamRoot`: the copy
    // of the antispam directory (the files of antispam objects).
    CopyUndo(std::string root, std::string spamRoot)
        : root_(WithSlash(std::move(root))), spamRoot_(WithSlash(std::move(spamRoot))) {}

    Status Undo(const JournalEntry& entry) {
        for (auto object = entry.objects.rbegin(); object != entry.objects.rend(); ++object) {
            if (Status undone = UndoObject(entry, *object); !undone)
                return undone;
        }
        return Status::Ok();
    }

private:
    Status Refuse(const JournalEntry& entry, const std::string& why) const {
        return Status::Failure("the state before " + EntryName(entry) +
                               " cannot be rebuilt from the change history: " + why);
    }

    Status UndoObject(const JournalEntry& entry, const JournalObject& object) {
        if (object.kind == JournalKind::Restore)
            return Status::Ok(); // the restore's files are objects of their own
        if (object.kind == JournalKind::Trash)
            return Status::Ok(); // the mail directory is no part of the configuration
        if (object.kind == JournalKind::Conversion)
            return Refuse(entry, "it converted the account storage, which the history does not "
                                 "keep the bytes of");
        if (object.kind == JournalKind::Domain && object.file.empty())
            return UndoRename(entry, object);
        if (object.kind == JournalKind::Antispam) {
            if (!SafeRelative(object.file) || object.offset >= 0)
                return Refuse(entry, "it names " + object.file +
                                         ", which is no file of the antispam directory");
            const auto before = object.Before();
            if (!before)
                return Refuse(entry,
                              "the history's bytes of " + ObjectName(object) + " are damaged");
            (void)::mkdir(spamRoot_.c_str(), 0700);
            std::swap(root_, spamRoot_);
            Status undone = UndoWholeFile(entry, object, *before);
            std::swap(root_, spamRoot_);
            return undone;
        }
        // An account of the account database: the database is no part of a
        // state (its accounts are not compared), so there is nothing to undo.
        if (object.file.empty() &&
            (object.kind == JournalKind::Account || object.kind == JournalKind::RemoteAccount))
            return Status::Ok();
        if (!SafeRelative(object.file))
            return Refuse(entry,
                          "it names " + object.file + ", which is no file of the configuration");
        const auto before = object.Before();
        const auto after = object.After();
        if (!before || !after)
            return Refuse(entry, "the history's bytes of " + ObjectName(object) + " are damaged");
        if (object.offset < 0)
            return UndoWholeFile(entry, object, *before);
        return UndoRecord(entry, object, *before, *after);
    }

    static bool SafeRelative(const std::string& file) {
        if (file.empty() || file.front() == '/' || file.find('\\') != std::string::npos ||
            file.find('\0') != std::string::npos || IsJournalPath(file))
            return false;
        std::size_t start = 0;
        while (start <= file.size()) {
            const std::size_t slash = std::min(file.find('/', start), file.size());
            const std::string part = file.substr(start, slash - start);
            if (part.empty() || part == "." || part == ".." || part == DirectoryLockFileName)
                return false;
            start = slash + 1;
        }
        return true;
    }

    Status UndoWholeFile(const JournalEntry& entry, const JournalObject& object,
                         const std::string& before) {
        if (object.existedBefore)
            return Write(entry, object.file, before);
        return Remove(entry, object.file);
    }

    Status UndoRecord(const JournalEntry& entry, const JournalObject& object,
                      const std::string& before, const std::string& after) {
        const std::size_t size = object.existedBefore ? before.size() : after.size();
        std::size_t expected = size;
        if (object.kind == JournalKind::Account)
            expected = AccountRecordSize;
        else if (object.kind == JournalKind::RemoteAccount)
            expected = RemoteAccountRecordSize;
        if (size == 0 || size != expected ||
            (object.existedBefore && object.existsAfter && before.size() != after.size()))
            return Refuse(entry,
                          "the history's record of " + ObjectName(object) + " has the wrong size");
        if (!object.existedBefore && !object.existsAfter)
            return Status::Ok();
        const auto offset = static_cast<uint64_t>(object.offset);
        auto current = Read(object.file);
        if (!current) {
            if (object.existsAfter)
                return Refuse(entry, object.file + " is missing, where " + ObjectName(object) +
                                         " should be");
            current.emplace();
        }
        std::string& file = *current;
        // The file holds records scrambled each from key position 0.
        const auto stored = [](std::string record) {
            ScrambleRecord(reinterpret_cast<uint8_t*>(record.data()), record.size(), 0);
            return record;
        };
        if (object.existsAfter && offset + size > file.size())
            return Refuse(entry, ObjectName(object) + " is not at byte " +
                                     std::to_string(object.offset) + " of " + object.file);
        if (object.existedBefore && object.existsAfter) {
            // Saved over in place: its previous bytes go back there, but only
            // over the bytes that entry left. Another writer that does not
            // keep the history (the mail server writes these files too) may
            // have changed the record since; putting the old bytes over its
            // change would make a state that never was.
            if (file.compare(offset, size, stored(after)) != 0)
                return Refuse(entry, ObjectName(object) + " at byte " +
                                         std::to_string(object.offset) + " of " + object.file +
                                         " was changed since by a writer the history does not "
                                         "follow, so its earlier bytes cannot be put back");
            file.replace(offset, size, stored(before));
            return Write(entry, object.file, file);
        }
        if (!object.existedBefore) {
            // Appended: the records after it (none, when nothing else wrote
            // the file) move up by one, as a deletion moves them; a file the
            // append made goes again once it is empty.
            if (file.compare(offset, size, stored(after)) != 0)
                return Refuse(entry, ObjectName(object) + " at byte " +
                                         std::to_string(object.offset) + " of " + object.file +
                                         " is not the record that entry added");
            file.erase(offset, size);
            if (object.createdFile && file.empty())
                return Remove(entry, object.file);
            return Write(entry, object.file, file);
        }
        // Removed: the deletion moved the records after it down by one; it
        // goes back at its old position and they move up again.
        if (offset > file.size() || offset % size != 0)
            return Refuse(entry, object.file + " is too short to put " + ObjectName(object) +
                                     " back at byte " + std::to_string(object.offset));
        file.insert(offset, stored(before));
        return Write(entry, object.file, file);
    }

    Status UndoRename(const JournalEntry& entry, const JournalObject& object) {
        const auto before = object.Before();
        const auto after = object.After();
        if (!before || !after)
            return Refuse(entry, "the history's bytes of " + ObjectName(object) + " are damaged");
        if (!IsSafeDomainDirectoryName(*before) || !IsSafeDomainDirectoryName(*after))
            return Refuse(entry, "it names a domain that is no directory name");
        struct stat st {};
        const std::string from = root_ + *after;
        const std::string to = root_ + *before;
        if (::lstat(from.c_str(), &st) != 0 || !S_ISDIR(st.st_mode))
            return Status::Ok(); // a domain without a directory of its own
        if (::lstat(to.c_str(), &st) == 0)
            return Refuse(entry, "the directory of " + *before + " is there already");
        if (::rename(from.c_str(), to.c_str()) != 0)
            return Refuse(entry, "cannot rename " + from + ": " + ErrnoText(errno));
        (void)SyncParentDirectory(to);
        return Status::Ok();
    }

    std::optional<std::string> Read(const std::string& relative) const {
        UniqueFd in(::open((root_ + relative).c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW));
        if (!in.ok())
            return std::nullopt;
        std::string bytes;
        char buffer[65536];
        for (;;) {
            const int64_t n = ReadUpTo(in.get(), buffer, sizeof buffer);
            if (n < 0)
                return std::nullopt;
            if (n == 0)
                return bytes;
            bytes.append(buffer, static_cast<std::size_t>(n));
        }
    }

    Status Write(const JournalEntry& entry, const std::string& relative, const std::string& bytes) {
        const std::string path = root_ + relative;
        if (!ForceDirectories(fs::path(path).parent_path().string()))
            return Refuse(entry, "cannot make the directory of " + path + ": " + ErrnoText(errno));
        UniqueFd out(
            ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0600));
        if (!out.ok() || !WriteAll(out.get(), bytes.data(), bytes.size()))
            return Refuse(entry, "cannot write " + path + ": " + ErrnoText(errno));
        return Status::Ok();
    }

    Status Remove(const JournalEntry& entry, const std::string& relative) {
        const std::string path = root_ + relative;
        if (::unlink(path.c_str()) != 0 && errno != ENOENT)
            return Refuse(entry, "cannot remove " + path + ": " + ErrnoText(errno));
        return Status::Ok();
    }

    std::string root_;
    std::string spamRoot_;
};

std::optional<uint64_t> ParseId(std::string_view text) {
    if (text.empty() || text.size() > 20 ||
        !std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; }))
        return std::nullopt;
    uint64_t value = 0;
    const auto parsed = std::from_chars(text.data(), text.data() + text.size(), value);
    if (parsed.ec != std::errc() || parsed.ptr != text.data() + text.size())
        return std::nullopt;
    return value;
}

std::string TempParent() {
    const char* tmp = std::getenv("TMPDIR");
    std::string dir = tmp && *tmp ? tmp : "/tmp";
    return WithSlash(dir);
}

// The copies are named after the process that made them.
constexpr std::string_view kCopyPrefix = "kestrova-point-";

// Removes the copies that processes of this user left behind when they were
// killed before they could remove them (they hold account records): those
// whose process is gone. A name that is not a copy's, or not this user's
// directory, is left alone.
void RemoveOrphanedCopies(const std::string& parent) {
    std::error_code ec;
    for (fs::directory_iterator it(parent, ec), end; !ec && it != end; it.increment(ec)) {
        const std::string leaf = it->path().filename().string();
        if (!leaf.starts_with(kCopyPrefix))
            continue;
        const std::string_view rest = std::string_view(leaf).substr(kCopyPrefix.size());
        const std::size_t dash = rest.find('-');
        pid_t pid = 0;
        const auto parsed = std::from_chars(rest.data(), rest.data() + rest.size(), pid);
        if (dash == std::string_view::npos || parsed.ptr != rest.data() + dash || pid <= 0)
            continue;
        struct stat st {};
        if (::lstat(it->path().c_str(), &st) != 0 || !S_ISDIR(st.st_mode) ||
            st.st_uid != ::geteuid())
            continue;
        if (::kill(pid, 0) == 0 || errno != ESRCH)
            continue; // alive (or not ours to ask about)
        std::error_code removeError;
        fs::remove_all(it->path(), removeError);
    }
}

} // namespace

JournalPointState::JournalPointState(std::string programDir) : programDir_(std::move(programDir)) {}

JournalPointState::~JournalPointState() {
    for (const std::string& copy : copies_) {
        std::error_code ec;
        fs::remove_all(copy, ec); // never follows a link inside
    }
}

Status JournalPointState::Build(std::string_view idText, ConfigState& state) {
    const auto id = ParseId(idText);
    if (!id)
        return Status::Failure("\"@" + std::string(idText) +
                               "\" names no entry of the change history: after \"@\" comes the "
                               "number of an entry (kestrova-admin history list shows them)");
    const Installation installation{programDir_};
    const InstallPaths& paths = installation.Paths();
    if (!paths.Problem.empty())
        return Status::Failure(paths.Problem);
    const std::string configDir = WithSlash(ToHostPath(paths.ConfigDir));
    struct stat st {};
    if (::stat(configDir.c_str(), &st) != 0 || !S_ISDIR(st.st_mode))
        return Status::Failure(programDir_ +
                               " is not an installation: it has no configuration "
                               "directory " +
                               configDir);

    RemoveOrphanedCopies(TempParent());
    std::string copy =
        TempParent() + std::string(kCopyPrefix) + std::to_string(::getpid()) + "-XXXXXX";
    if (::mkdtemp(copy.data()) == nullptr)
        return Status::Failure("cannot make a temporary directory in " + TempParent() + ": " +
                               ErrnoText(errno));
    copies_.push_back(copy);
    const auto discard = [&](Status failure) {
        std::error_code ec;
        fs::remove_all(copy, ec);
        copies_.pop_back();
        return failure;
    };

    std::vector<JournalEntry> entries;
    {
        // The copy and the entries after the point are taken in one step, so
        // no program's change lands in one and not the other.
        DirectoryLock lock;
        if (Status locked = LockInstallation(paths, lock); !locked)
            return discard(locked);
        const ChangeJournal journal(configDir);
        const auto last = journal.LastId();
        if (!last)
            return discard(last.status());
        if (*id > *last)
            return discard(Status::Failure(
                "there is no entry " + std::to_string(*id) + " in the change history: " +
                (*last == 0 ? std::string("it is empty")
                            : "the last is entry " + std::to_string(*last))));
        uint64_t oldest = 0;
        if (Status read = journal.Read({}, JournalOrder::OldestFirst,
                                       [&](const JournalEntry& entry) {
                                           oldest = entry.id;
                                           return false;
                                       });
            !read)
            return discard(read);
        if (*id < *last && oldest > *id + 1)
            return discard(Status::Failure(
                "the change history no longer reaches back to entry " + std::to_string(*id) +
                ": its oldest entry is " + std::to_string(oldest) +
                " (older entries were dropped as the history's retention settings say)"));
        JournalFilter after;
        after.afterId = *id;
        uint64_t expected = *id + 1;
        Status gap = Status::Ok();
        if (Status read = journal.Read(after, JournalOrder::OldestFirst,
                                       [&](const JournalEntry& entry) {
                                           if (entry.id != expected) {
                                               gap = Status::Failure(
                                                   "entry " + std::to_string(expected) +
                                                   " of the change history cannot be read (it is "
                                                   "damaged); the state at @" +
                                                   std::to_string(*id) + " cannot be rebuilt");
                                               return false;
                                           }
                                           ++expected;
                                           entries.push_back(entry);
                                           return true;
                                       });
            !read)
            return discard(read);
        if (!gap)
            return discard(gap);
        if (expected != *last + 1)
            return discard(Status::Failure("entry " + std::to_string(expected) +
                                           " of the change history cannot be read (it is "
                                           "damaged); the state at @" +
                                           std::to_string(*id) + " cannot be rebuilt"));
        if (Status copied = CopyTree(configDir, copy + "/config", true, true); !copied)
            return discard(copied);
        // The parts outside the configuration directory that a state holds:
        // the history follows the antispam directory's files (they are
        // undone with the rest below); the webmail's are as they are now.
        const std::string root = WithSlash(ToHostPath(paths.InstallRoot));
        if (!paths.InstallRoot.empty()) {
            if (Status copied = CopyTree(root + "webmail/config", copy + "/webmail", true, false);
                !copied)
                return discard(copied);
            if (Status copied = CopyTree(root + "Spam", copy + "/spam", false, false); !copied)
                return discard(copied);
        }
    }

    CopyUndo undo(copy + "/config", copy + "/spam");
    for (auto entry = entries.rbegin(); entry != entries.rend(); ++entry) {
        if (Status undone = undo.Undo(*entry); !undone)
            return discard(undone);
    }
    if (Status made = ConfigState::FromConfigDirectory(copy + "/config/", state); !made)
        return discard(made);
    if (!paths.InstallRoot.empty()) {
        state.AddFilesBelow(copy + "/webmail", StateNameOfEntry(kWebmailConfigPrefix), true);
        state.AddFilesBelow(copy + "/spam", StateNameOfEntry(kSpamPrefix), false);
    }
    return Status::Ok();
}

} // namespace kestrova
