/*
 * Carries out a change to several files so that a crash leaves it either finishable or undoable.
 * Begin checks every planned path, keeps each existing planned file as a hard link or a copy in
 * the configuration directory, and writes a checksummed intent file durably before the caller
 * changes anything. Commit flushes the changed files and their directories, rewrites the intent
 * into its redo phase when clean-up is planned, runs that clean-up, and then removes the intent
 * and the kept copies. Rollback, or the destructor of an uncommitted operation, renames the copies
 * back, removes the made directories and journals the undo. RecoverInstallation reads an intent
 * that a killed process left and redoes or undoes it with the same helpers, then sweeps up
 * leftover temporary files. Process-wide sets under one mutex track the directories in use and
 * those already swept.
 */
#include "store/install/OperationIntent.h"

#include "store/history/FileChangeRecorder.h"
#include "store/history/JournalEntry.h"
#include "store/install/InstallPaths.h"
#include "store/install/InstallationLock.h"
#include "support/ConfinedFs.h"
#include "support/DirectoryLock.h"
#include "support/FlushBatch.h"
#include "support/PathForm.h"
#include "support/UniqueFd.h"

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <mutex>
#include <set>
#include <sys/stat.h>
#include <unistd.h>

namespace kestrova {

namespace {

// Parse rejects any file whose first line is not exactly this.
constexpr std::string_view kMagic = "kestrova-intent 1";
// The journal entry of an undo: "unfinished <what> undone".
constexpr std::string_view kUndoPrefix = "unfinished ";
constexpr std::string_view kUndoSuffix = " undone";
// An intent names a handful of files; anything larger is not ours.
constexpr std::size_t kIntentReadLimit = 1 << 20;
// The change journal's directory is written under its own lock.
constexpr std::string_view kJournalDirectory = "history";

// Gives the host form with exactly one trailing slash added when it is missing, so file names can
// be appended directly ("cfg" becomes "cfg/"); the same string is the key in both directory sets
// below.
std::string HostDir(std::string_view configDir) {
    std::string host = ToHostPath(configDir);
    if (host.empty() || host.back() != '/')
        host += '/';
    return host;
}

// Configuration directories of this process with an operation in progress,
// and those already swept of leftovers.
std::mutex& StateMutex() {
    // Function-local statics are built on first use, with initialisation that C++ makes
    // thread-safe, so these sets exist before any caller needs them.
    static std::mutex mutex;
    return mutex;
}
// Begin inserts a directory here and Commit or Rollback erase it; RecoverInstallation and
// RecoverBeforeReading leave a directory in this set alone.
std::set<std::string>& ActiveDirs() {
    static std::set<std::string> dirs;
    return dirs;
}
// A directory enters this set only after a completed sweep; RecoverInstallation then skips it
// until an intent appears on disk again.
std::set<std::string>& SweptDirs() {
    static std::set<std::string> dirs;
    return dirs;
}
bool IsActive(const std::string& hostDir) {
    std::lock_guard guard(StateMutex());
    return ActiveDirs().count(hostDir) != 0;
}
void SetActive(const std::string& hostDir, bool on) {
    std::lock_guard guard(StateMutex());
    if (on)
        ActiveDirs().insert(hostDir);
    else
        ActiveDirs().erase(hostDir);
}

// Recovery writes through the journal, which never comes back here; the
// guard keeps a nested lock taken meanwhile from starting a second one.
thread_local bool recovering = false;

// Besides ruling out ".", ".." and separators, this rejects newline and tab because an intent is
// parsed line by line and splits a keep entry at its tab.
bool SafeComponent(std::string_view part) {
    if (part.empty() || part == "." || part == "..")
        return false;
    for (const char c : part) {
        if (c == '/' || c == '\\' || c == '\0' || c == '\n' || c == '\t')
            return false;
    }
    return true;
}

// A path relative to the configuration directory: components that stay
// below it, none of them a way out.
bool SafeRelative(std::string_view relative) {
    // Worked example: "alpha.test/users.cfg" finds the slash at 10 and checks "alpha.test"; from
    // start 11 the next search gives npos, so the substring is the whole rest, "users.cfg", and
    // the function returns true. An input such as "a//b" or "a/" produces an empty component and
    // fails.
    if (relative.empty())
        return false;
    std::size_t start = 0;
    while (true) {
        const std::size_t slash = relative.find('/', start);
        const std::string_view part = relative.substr(start, slash - start);
        if (!SafeComponent(part))
            return false;
        if (slash == std::string_view::npos)
            return true;
        start = slash + 1;
    }
}

// Opens the directory that holds `relative` (never through a link) and
// gives the last component in `leaf`.
UniqueFd OpenParent(int root, const std::string& relative, std::string& leaf) {
    // For "a/b/c", slash is 3 and leaf is "c"; the loop opens "a" and then "b" below the duplicate
    // of root. When no slash is present, the duplicate itself is returned as the parent.
    const std::size_t slash = relative.rfind('/');
    leaf = slash == std::string::npos ? relative : relative.substr(slash + 1);
    // A duplicate is taken so that the caller owns and closes its own descriptor while root stays
    // open; if the duplication fails, the result is simply not ok().
    UniqueFd dir(::fcntl(root, F_DUPFD_CLOEXEC, 0));
    if (slash == std::string::npos)
        return dir;
    std::size_t start = 0;
    while (start < slash) {
        const std::size_t next = relative.find('/', start);
        const std::string part = relative.substr(start, next - start);
        // O_NOFOLLOW together with O_DIRECTORY makes a symbolic link or a non-directory in the
        // path fail the open, and callers test ok() on the descriptor that is returned.
        dir.reset(::openat(dir.get(), part.c_str(),
                           O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
        if (!dir.ok())
            return dir;
        start = next + 1;
    }
    return dir;
}

// Uses the xor-then-multiply order of 64-bit FNV-1a, which serves as a checksum against torn or
// truncated intents rather than as protection against deliberate change.
uint64_t Fnv(std::string_view bytes) {
    uint64_t hash = 14695981039346656037ull;
    for (const char c : bytes) {
        hash ^= static_cast<uint8_t>(c);
        hash *= 1099511628211ull;
    }
    return hash;
}

// The layout is the magic line, the phase, the operation name, then the keep lines ("keep
// <path>\t<copy>", where copy is empty for a file that did not exist), made, drop and rmdir lines,
// and finally "end " with 16 hex digits of the hash of everything before that line.
std::string Serialise(const OperationIntent::Plan& plan) {
    std::string text(kMagic);
    text += "\nphase ";
    text += plan.redo ? "redo" : "undo";
    text += "\nwhat " + plan.what + "\n";
    for (const auto& [path, copy] : plan.kept)
        text += "keep " + path + "\t" + copy + "\n";
    for (const std::string& path : plan.made)
        text += "made " + path + "\n";
    for (const std::string& path : plan.drops)
        text += "drop " + path + "\n";
    for (const std::string& path : plan.removes)
        text += "rmdir " + path + "\n";
    // The 24 bytes hold the 16 hex digits and the terminating NUL.
    char sum[24];
    std::snprintf(sum, sizeof sum, "%016llx", static_cast<unsigned long long>(Fnv(text)));
    text += "end " + std::string(sum) + "\n";
    return text;
}

bool Parse(std::string_view text, OperationIntent::Plan& plan) {
    // The text must end with exactly "end ", 16 digits and a newline, so its size is endAt + 21;
    // any bytes after that line, or a line cut short, fail this check.
    const std::size_t endAt = text.rfind("end ");
    if (endAt == std::string_view::npos || text.size() != endAt + 4 + 16 + 1 ||
        text.back() != '\n')
        return false;
    char sum[24];
    std::snprintf(sum, sizeof sum, "%016llx",
                  static_cast<unsigned long long>(Fnv(text.substr(0, endAt))));
    if (text.substr(endAt + 4, 16) != sum)
        return false;
    // Only the lines before the end line are read, and each must carry a known key; a missing
    // phase line leaves redo false, which means the undo phase.
    std::size_t start = 0;
    bool first = true;
    while (start < endAt) {
        const std::size_t eol = text.find('\n', start);
        const std::string_view line = text.substr(start, eol - start);
        start = eol + 1;
        if (first) {
            if (line != kMagic)
                return false;
            first = false;
            continue;
        }
        const std::size_t space = line.find(' ');
        if (space == std::string_view::npos)
            return false;
        const std::string_view key = line.substr(0, space);
        const std::string value(line.substr(space + 1));
        if (key == "phase") {
            if (value != "undo" && value != "redo")
                return false;
            plan.redo = value == "redo";
        } else if (key == "what") {
            plan.what = value;
        } else if (key == "keep") {
            // The copy is renamed over a file during undo, so it must be a single component
            // carrying the keep prefix and lie directly in the configuration directory.
            const std::size_t tab = value.find('\t');
            if (tab == std::string::npos || !SafeRelative(value.substr(0, tab)))
                return false;
            const std::string copy = value.substr(tab + 1);
            if (!copy.empty() &&
                (!SafeComponent(copy) || !std::string_view(copy).starts_with(IntentKeepPrefix)))
                return false;
            plan.kept.emplace_back(value.substr(0, tab), copy);
        } else if (key == "made" || key == "drop" || key == "rmdir") {
            if (!SafeRelative(value))
                return false;
            (key == "made" ? plan.made : key == "drop" ? plan.drops : plan.removes).push_back(value);
        } else {
            return false;
        }
    }
    // The result is false for a text that has no line before the end line.
    return !first;
}

// Keeps writing until every byte is out, because write may accept only part of the buffer; EINTR
// is retried, and a return of zero counts as failure so the loop cannot spin forever.
bool WriteAll(int fd, std::string_view data) {
    std::size_t done = 0;
    while (done < data.size()) {
        const ssize_t put = ::write(fd, data.data() + done, data.size() - done);
        if (put < 0 && errno == EINTR)
            continue;
        if (put <= 0)
            return false;
        done += static_cast<std::size_t>(put);
    }
    return true;
}

// Reads errno at the moment of the call, which is why WriteIntent saves errno and restores it
// around its unlink.
std::string Errno(const std::string& what) {
    return what + ": " + std::strerror(errno);
}

// Writes the intent through a temporary file, flushes it and its directory.
Status WriteIntent(int root, const std::string& hostDir, const OperationIntent::Plan& plan) {
    const std::string text = Serialise(plan);
    // The temporary file lies in the same directory, so the rename replaces the intent in one
    // step; its name, ".kestrova.intent.tmp" followed by six characters, has the shape that
    // IsTempSuffix matches, so a sweep removes the file if a crash leaves it behind.
    std::string temp = hostDir + std::string(IntentFileName) + ".tmpXXXXXX";
    UniqueFd fd(::mkostemp(temp.data(), O_CLOEXEC));
    if (!fd.ok())
        return Status::Failure(Errno("cannot write " + hostDir + std::string(IntentFileName)));
    // The file is flushed before the rename so that the intent's name never reaches bytes that are
    // not yet on disk; fsync(root) afterwards makes the rename itself durable.
    const bool ok = WriteAll(fd.get(), text) && ::fsync(fd.get()) == 0 && fd.close() &&
                    ::rename(temp.c_str(), (hostDir + std::string(IntentFileName)).c_str()) == 0;
    if (!ok) {
        const int error = errno;
        ::unlink(temp.c_str());
        errno = error;
        return Status::Failure(Errno("cannot write " + hostDir + std::string(IntentFileName)));
    }
    if (::fsync(root) != 0)
        return Status::Failure(Errno("cannot flush " + hostDir));
    return Status::Ok();
}

// Copies a file's bytes into a new file of the root directory, for a file
// system that takes no hard links.
bool CopyInto(int fromDir, const std::string& leaf, int root, const std::string& copy) {
    // O_EXCL makes an existing name fail instead of being overwritten; Begin uses this function
    // for every KeepsCopy file as well as whenever linkat fails.
    UniqueFd in(::openat(fromDir, leaf.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
    UniqueFd out(::openat(root, copy.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600));
    if (!in.ok() || !out.ok())
        return false;
    char buffer[65536];
    while (true) {
        const ssize_t got = ::read(in.get(), buffer, sizeof buffer);
        if (got < 0 && errno == EINTR)
            continue;
        if (got < 0)
            return false;
        if (got == 0)
            break;
        if (!WriteAll(out.get(), std::string_view(buffer, static_cast<std::size_t>(got))))
            return false;
    }
    struct stat st {};
    // Only the permission bits are copied, and a failure to copy them is ignored; the bytes are
    // still flushed before the function returns true.
    if (::fstat(in.get(), &st) == 0)
        (void)::fchmod(out.get(), st.st_mode & 07777);
    return ::fsync(out.get()) == 0 && out.close();
}

// Errors are ignored because the file may already be gone.
void UnlinkQuietly(int dir, const std::string& leaf) {
    (void)::unlinkat(dir, leaf.c_str(), 0);
}

// Undo: every kept file back in its place, every made directory gone.
void UndoPlan(int root, const std::string& configDir, const OperationIntent::Plan& plan,
              bool journal = true) {
    // The undo is a change of its own in the journal: the steps the
    // operation journalled before it stopped are taken back there too.
    // Inside the operation's transaction the entry joins it and names its
    // actor; an undo found at recovery names the local user.
    WriteContext context = LocalWriteContext({});
    // Rollback(false) passes false here, for an operation whose own journal entry was never
    // written.
    context.journal = journal;
    FileChangeRecorder change(configDir, context);
    // Every file the undo will touch is watched before the first rename or removal, and the single
    // Commit at the end records them under the undo's summary.
    for (const auto& [path, copy] : plan.kept)
        change.Watch(JournalKind::File, "", configDir + path);
    // A made directory is listed at undo time, because the files the operation created inside it
    // are removed with it below.
    for (const std::string& made : plan.made) {
        std::string leaf;
        UniqueFd parent = OpenParent(root, made, leaf);
        UniqueFd dir(parent.ok() ? ::openat(parent.get(), leaf.c_str(),
                                            O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC)
                                 : -1);
        if (!dir.ok())
            continue;
        // fdopendir takes ownership of the descriptor it is given and closedir closes that
        // descriptor, so a duplicate is handed over and `dir` stays valid for its UniqueFd.
        if (DIR* listing = ::fdopendir(::fcntl(dir.get(), F_DUPFD_CLOEXEC, 0))) {
            while (const dirent* e = ::readdir(listing)) {
                const std::string name = e->d_name;
                if (name != "." && name != "..")
                    change.Watch(JournalKind::File, "", configDir + made + "/" + name);
            }
            ::closedir(listing);
        }
    }
    for (const auto& [path, copy] : plan.kept) {
        std::string leaf;
        UniqueFd parent = OpenParent(root, path, leaf);
        if (!parent.ok())
            continue; // its directory is gone: a made one, removed below
        // An empty copy means the file did not exist before Begin, so whatever is now at that path
        // was created by the operation and is deleted.
        if (copy.empty()) {
            UnlinkQuietly(parent.get(), leaf);
            continue;
        }
        // Renaming a link over its own file changes nothing: the copy goes
        // by name then.
        if (::renameat(root, copy.c_str(), parent.get(), leaf.c_str()) == 0)
            UnlinkQuietly(root, copy);
    }
    // The loop runs over the made directories in reverse, so the one made last is removed first.
    for (auto it = plan.made.rbegin(); it != plan.made.rend(); ++it) {
        std::string leaf;
        UniqueFd parent = OpenParent(root, *it, leaf);
        if (parent.ok())
            (void)ConfinedFs::RemoveTreeAt(parent.get(), leaf, {});
    }
    (void)::fsync(root);
    change.Commit(std::string(kUndoPrefix) + plan.what + std::string(kUndoSuffix));
}

// Redo: the clean-up after the point of no return; every step may have been
// done already.
bool RedoPlan(int root, const OperationIntent::Plan& plan) {
    // Each step tolerates having been done already: ENOENT and a parent that cannot be opened both
    // count as done. Only a drop that fails to unlink for another reason turns the result false.
    bool ok = true;
    for (const std::string& path : plan.drops) {
        std::string leaf;
        UniqueFd parent = OpenParent(root, path, leaf);
        if (parent.ok() && ::unlinkat(parent.get(), leaf.c_str(), 0) != 0 && errno != ENOENT)
            ok = false;
    }
    for (const std::string& path : plan.removes) {
        std::string leaf;
        UniqueFd parent = OpenParent(root, path, leaf);
        // A directory that holds more than we put there stays.
        if (parent.ok())
            (void)::unlinkat(parent.get(), leaf.c_str(), AT_REMOVEDIR);
    }
    // Once the redo phase is reached the old contents are no longer needed, so the kept copies go
    // last, and failures here do not change the result.
    for (const auto& [path, copy] : plan.kept) {
        if (!copy.empty())
            UnlinkQuietly(root, copy);
    }
    return ok;
}

// `flush`: the removal itself reaches the disk now. A committed operation
// leaves that to the file system, whose journal keeps the order of one
// directory's changes: the kept copies removed after the intent are never
// gone from the disk while the intent is still there.
Status RemoveIntent(int root, const std::string& hostDir, bool flush = true) {
    // ENOENT counts as success, so removing an intent that is already gone is harmless.
    if (::unlinkat(root, std::string(IntentFileName).c_str(), 0) != 0 && errno != ENOENT)
        return Status::Failure(Errno("cannot remove " + hostDir + std::string(IntentFileName)));
    if (flush)
        (void)::fsync(root);
    return Status::Ok();
}

bool IsTempSuffix(std::string_view leaf) {
    // WriteFileReplacing's mkstemp names: "<file>.tmp" and six characters.
    const std::size_t at = leaf.rfind(".tmp");
    // Worked example: for "users.cfg.tmpA1b2C3", ".tmp" is found at 9 and the size is 9 + 4 + 6 =
    // 19. A plain "users.cfg.tmp" has nothing after ".tmp" and fails this test, which is why
    // IsWriteLeftoverName names it separately.
    if (at == std::string_view::npos || at == 0 || leaf.size() != at + 4 + 6)
        return false;
    for (const char c : leaf.substr(at + 4)) {
        if (!std::isalnum(static_cast<unsigned char>(c)))
            return false;
    }
    return true;
}

// A replacement through a confined directory (ConfinedFs): ".<file>.tmp",
// the writer's pid, a counter and a random number, "-"-separated.
bool IsConfinedTempName(std::string_view leaf) {
    const std::size_t at = leaf.rfind(".tmp");
    // The name needs at least one character between its leading dot and ".tmp".
    if (leaf.size() < 2 || leaf.front() != '.' || at == std::string_view::npos || at < 2)
        return false;
    int numbers = 0;
    bool digit = false;
    for (const char c : leaf.substr(at + 4)) {
        if (std::isdigit(static_cast<unsigned char>(c))) {
            digit = true;
        } else if (c == '-' && digit) {
            ++numbers;
            digit = false;
        } else {
            return false;
        }
    }
    // Worked example: after ".tmp", "123-4-56789" counts two dashes and ends on a digit, so it
    // matches. A leading, doubled or trailing dash, or any run count other than three, fails.
    return digit && numbers == 2;
}

void SweepDirectory(int dir, bool root) {
    DIR* listing = ::fdopendir(::fcntl(dir, F_DUPFD_CLOEXEC, 0));
    if (!listing)
        return;
    // Names are collected before anything is removed, so the removals cannot disturb the readdir
    // in progress.
    std::vector<std::pair<std::string, bool>> names;
    while (const dirent* e = ::readdir(listing)) {
        const std::string name = e->d_name;
        if (name == "." || name == "..")
            continue;
        names.emplace_back(name, e->d_type == DT_DIR);
    }
    ::closedir(listing);
    for (const auto& [name, isDir] : names) {
        if (IsWriteLeftoverName(name) && name != IntentFileName) {
            // Unlinking a directory fails with EISDIR on Linux or EPERM under POSIX; such a
            // leftover is then removed as a whole tree.
            if (::unlinkat(dir, name.c_str(), 0) != 0 && (errno == EISDIR || errno == EPERM))
                (void)ConfinedFs::RemoveTreeAt(dir, name, {});
            continue;
        }
        // Only the top level descends, and only one level down. An entry that is not a directory
        // fails the O_DIRECTORY open and is skipped.
        if (root && name != kJournalDirectory && SafeComponent(name)) {
            // A domain's directory: one level down, never through a link.
            UniqueFd sub(::openat(dir, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
            if (sub.ok())
                SweepDirectory(sub.get(), false);
        }
    }
}

// A restore's staging tree beside the configuration directory (every
// restore holds the writer lock, so none is in progress now).
void SweepRestoreStaging(const std::string& hostDir) {
    std::string dir = hostDir;
    while (dir.size() > 1 && dir.back() == '/')
        dir.pop_back();
    const std::size_t slash = dir.rfind('/');
    if (slash == std::string::npos)
        return;
    // Worked example: "/srv/k/config/" loses its trailing slash and gives the parent "/srv/k" and
    // the prefix ".config.restore.", which matches ".config.restore.Ab12Cd". A path that has no
    // slash is not swept.
    const std::string parentPath = slash == 0 ? "/" : dir.substr(0, slash);
    const std::string prefix = "." + dir.substr(slash + 1) + ".restore.";
    UniqueFd parent(::open(parentPath.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!parent.ok())
        return;
    DIR* listing = ::fdopendir(::fcntl(parent.get(), F_DUPFD_CLOEXEC, 0));
    if (!listing)
        return;
    std::vector<std::string> names;
    while (const dirent* e = ::readdir(listing)) {
        const std::string name = e->d_name;
        if (name.starts_with(prefix) && name.size() == prefix.size() + 6)
            names.push_back(name);
    }
    ::closedir(listing);
    for (const std::string& name : names)
        (void)ConfinedFs::RemoveTreeAt(parent.get(), name, {});
}

} // namespace

std::optional<std::string_view> IntentUndoneOperation(std::string_view summary) {
    // The strict comparison requires a non-empty operation name, so "unfinished  undone" gives
    // nothing.
    if (summary.size() <= kUndoPrefix.size() + kUndoSuffix.size() ||
        !summary.starts_with(kUndoPrefix) || !summary.ends_with(kUndoSuffix))
        return std::nullopt;
    return summary.substr(kUndoPrefix.size(),
                          summary.size() - kUndoPrefix.size() - kUndoSuffix.size());
}

bool IsWriteLeftoverName(std::string_view leaf) {
    return leaf == IntentFileName || leaf.starts_with(IntentKeepPrefix) ||
           leaf == "users.cfg.tmp" || IsTempSuffix(leaf) || IsConfinedTempName(leaf);
}

OperationIntent::OperationIntent(std::string_view configDir, std::string what)
    : hostDir_(HostDir(configDir)) {
    plan_.what = std::move(what);
}

OperationIntent::~OperationIntent() {
    // The undo run by the destructor is journalled, as it is for Rollback().
    if (Active())
        Rollback();
}

void OperationIntent::Keeps(std::string_view relative) {
    // The copy slot stays empty until Begin fills it with a kept copy's name, and it is left empty
    // for a file that does not exist.
    plan_.kept.emplace_back(std::string(relative), std::string());
}

void OperationIntent::KeepsCopy(std::string_view relative) {
    // The path is recorded in copied_ as well, which is how Begin chooses a copy over a hard link.
    Keeps(relative);
    copied_.emplace_back(relative);
}

void OperationIntent::Makes(std::string_view relative) {
    plan_.made.emplace_back(relative);
}

void OperationIntent::DropsAfterCommit(std::string_view relative) {
    plan_.drops.emplace_back(relative);
}

void OperationIntent::RemovesAfterCommit(std::string_view relative) {
    plan_.removes.emplace_back(relative);
}

Status OperationIntent::Begin() {
    UniqueFd root(::open(hostDir_.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!root.ok())
        return Status::Failure(Errno("cannot open " + hostDir_));
    // Removes the copies made so far, so that a failed Begin leaves no kept file behind.
    const auto unkeep = [&] {
        for (const auto& [path, copy] : plan_.kept) {
            if (!copy.empty())
                UnlinkQuietly(root.get(), copy);
        }
    };
    // Every path is checked here, before any copy is made; the kept paths are checked one by one
    // in the loop below.
    for (const std::string& path : plan_.made) {
        if (!SafeRelative(path))
            return Status::Failure("cannot plan a change of \"" + path + "\"");
    }
    for (const std::string& path : plan_.drops) {
        if (!SafeRelative(path))
            return Status::Failure("cannot plan a change of \"" + path + "\"");
    }
    for (const std::string& path : plan_.removes) {
        if (!SafeRelative(path))
            return Status::Failure("cannot plan a change of \"" + path + "\"");
    }
    // The counter is shared by every OperationIntent in the process, so together with the pid it
    // keeps the names of kept copies distinct, for example ".kestrova.undo.4242.0" and then
    // ".kestrova.undo.4242.1".
    static std::atomic<unsigned> counter{0};
    for (auto& [path, copy] : plan_.kept) {
        if (!SafeRelative(path)) {
            unkeep();
            return Status::Failure("cannot plan a change of \"" + path + "\"");
        }
        std::string leaf;
        UniqueFd parent = OpenParent(root.get(), path, leaf);
        struct stat st {};
        if (!parent.ok() || ::fstatat(parent.get(), leaf.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
            // ENOENT covers both a missing file and a missing directory on its path, such as a
            // file inside a directory the operation makes; in either case the copy slot stays
            // empty.
            if (errno == ENOENT)
                continue; // created by the operation: undone by removing it
            const Status failed = Status::Failure(Errno("cannot keep " + hostDir_ + path));
            unkeep();
            return failed;
        }
        if (!S_ISREG(st.st_mode)) {
            unkeep();
            return Status::Failure(hostDir_ + path + " is not a regular file");
        }
        std::string name = std::string(IntentKeepPrefix) + std::to_string(::getpid()) + "." +
                           std::to_string(counter++);
        const bool byCopy = std::find(copied_.begin(), copied_.end(), path) != copied_.end();
        // A KeepsCopy path goes straight to CopyInto; any other path is hard-linked first and is
        // copied only when linkat fails. A copy left half-written by a failure is unlinked.
        if ((byCopy || ::linkat(parent.get(), leaf.c_str(), root.get(), name.c_str(), 0) != 0) &&
            !CopyInto(parent.get(), leaf, root.get(), name)) {
            const Status failed = Status::Failure(Errno("cannot keep " + hostDir_ + path));
            UnlinkQuietly(root.get(), name);
            unkeep();
            return failed;
        }
        // The copy slot is assigned through the reference into plan_, so the intent records the
        // copy's name.
        copy = name;
    }
    // If the write fails, the kept copies are removed and begun_ is left false, so the destructor
    // has nothing to undo.
    if (Status written = WriteIntent(root.get(), hostDir_, plan_); !written) {
        unkeep();
        return written;
    }
    // The operation becomes active only once the intent is on disk.
    begun_ = true;
    SetActive(hostDir_, true);
    flushes_ = std::make_unique<FlushBatch>();
    for (const auto& [path, copy] : plan_.kept)
        flushes_->CoverFile(hostDir_ + path);
    for (const std::string& made : plan_.made)
        flushes_->CoverDirectory(hostDir_ + made);
    return Status::Ok();
}

Status OperationIntent::Commit() {
    if (!Active())
        return Status::Failure("no operation in progress");
    // When Commit fails before its clean-up starts, the operation stays active in its undo phase,
    // so a Rollback or the destructor puts the old files back.
    UniqueFd root(::open(hostDir_.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!root.ok())
        return Status::Failure(Errno("cannot open " + hostDir_));
    // The new files' bytes and names reach the disk before the intent that
    // could undo them goes.
    const bool flushed = flushes_->Flush(false);
    flushes_.reset();
    if (!flushed)
        return Status::Failure(Errno("cannot flush the files written in " + hostDir_));
    // Worked example: kept "alpha.test/users.cfg" and "domains.cfg" with made "beta.test" give the
    // set {"alpha.test", "beta.test"}. The root directory itself is flushed separately later.
    std::set<std::string> dirs;
    for (const auto& [path, copy] : plan_.kept) {
        const std::size_t slash = path.rfind('/');
        if (slash != std::string::npos)
            dirs.insert(path.substr(0, slash));
    }
    for (const std::string& made : plan_.made)
        dirs.insert(made);
    for (const std::string& dir : dirs) {
        std::string leaf;
        UniqueFd parent = OpenParent(root.get(), dir, leaf);
        UniqueFd fd(parent.ok() ? ::openat(parent.get(), leaf.c_str(),
                                           O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC)
                                : -1);
        if (fd.ok())
            (void)::fsync(fd.get());
    }
    Status result = Status::Ok();
    // With no clean-up planned, the intent stays in its undo phase until it is removed, and only
    // the root is flushed here.
    if (!plan_.drops.empty() || !plan_.removes.empty()) {
        plan_.redo = true;
        // Without the redo phase on disk the clean-up cannot start: a crash
        // in it would be undone from a half-removed directory.
        if (Status written = WriteIntent(root.get(), hostDir_, plan_); !written) {
            // The phase is reset so that a later Rollback undoes the operation as an undo-phase
            // plan.
            plan_.redo = false;
            return written;
        }
        if (!RedoPlan(root.get(), plan_))
            result = Status::Failure("the change is made, but some old files of " + hostDir_ +
                                     " are left; the next command removes them");
    } else {
        (void)::fsync(root.get());
    }
    // A clean-up failure is reported in preference to a failure to remove the intent.
    if (Status removed = RemoveIntent(root.get(), hostDir_, false); !removed && result)
        result = removed;
    // In the redo phase, RedoPlan has already deleted the kept copies.
    if (!plan_.redo) {
        for (const auto& [path, copy] : plan_.kept) {
            if (!copy.empty())
                UnlinkQuietly(root.get(), copy);
        }
    }
    ended_ = true;
    SetActive(hostDir_, false);
    return result;
}

void OperationIntent::Rollback(bool journal) {
    if (!Active())
        return;
    // What the undo writes (its journal entry) is flushed as usual.
    flushes_.reset();
    // If the directory cannot be opened, nothing is undone, yet the operation is still marked
    // ended.
    UniqueFd root(::open(hostDir_.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (root.ok()) {
        UndoPlan(root.get(), hostDir_, plan_, journal);
        (void)RemoveIntent(root.get(), hostDir_);
    }
    ended_ = true;
    SetActive(hostDir_, false);
}

Status RecoverInstallation(const InstallPaths& paths) {
    // The recovering flag stops a lock taken while recovery writes its journal from recovering the
    // same directory again.
    if (recovering || !paths.Problem.empty() || paths.ConfigDir.empty())
        return Status::Ok();
    const std::string hostDir = HostDir(paths.ConfigDir);
    // A directory active in this process belongs to an operation of this process, so its intent is
    // left alone.
    if (IsActive(hostDir))
        return Status::Ok();
    const std::string intentPath = hostDir + std::string(IntentFileName);
    struct stat st {};
    // lstat does not follow a symbolic link, so a link in the intent's place is not a regular file
    // and is reported as unreadable.
    const bool present = ::lstat(intentPath.c_str(), &st) == 0;
    {
        std::lock_guard guard(StateMutex());
        // Without an intent, a directory already swept needs nothing more.
        if (!present && SweptDirs().count(hostDir))
            return Status::Ok();
    }
    UniqueFd root(::open(hostDir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!root.ok())
        return Status::Ok(); // nothing there to recover
    recovering = true;
    // Clears the flag on every return below, the failure return included.
    struct Reset {
        ~Reset() { recovering = false; }
    } reset;
    if (present) {
        std::string text;
        UniqueFd fd(::openat(root.get(), std::string(IntentFileName).c_str(),
                             O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
        bool readable = fd.ok() && S_ISREG(st.st_mode);
        while (readable) {
            char buffer[8192];
            const ssize_t got = ::read(fd.get(), buffer, sizeof buffer);
            if (got < 0 && errno == EINTR)
                continue;
            if (got <= 0) {
                readable = got == 0;
                break;
            }
            text.append(buffer, static_cast<std::size_t>(got));
            // Reading stops once the text passes 1 MiB, and the intent is then treated as
            // unreadable.
            if (text.size() > kIntentReadLimit)
                readable = false;
        }
        OperationIntent::Plan plan;
        // A damaged intent returns before the sweep and is not added to the swept set, so every
        // later call fails the same way while the file remains.
        if (!readable || !Parse(text, plan))
            return Status::Failure(
                "an interrupted operation left " + intentPath +
                ", which cannot be read; the installation is not changed until it is "
                "looked at and removed");
        // The result of the redo is ignored; whatever it left is handled by later sweeps and
        // recoveries.
        if (plan.redo) {
            (void)RedoPlan(root.get(), plan);
        } else {
            UndoPlan(root.get(), hostDir, plan);
        }
        if (Status removed = RemoveIntent(root.get(), hostDir); !removed)
            return removed;
    }
    // Runs after every recovered intent, and otherwise the first time a directory is seen in this
    // process.
    SweepDirectory(root.get(), true);
    SweepRestoreStaging(hostDir);
    std::lock_guard guard(StateMutex());
    SweptDirs().insert(hostDir);
    return Status::Ok();
}

Status RecoverBeforeReading(const InstallPaths& paths) {
    if (!paths.Problem.empty() || paths.ConfigDir.empty())
        return Status::Ok();
    const std::string hostDir = HostDir(paths.ConfigDir);
    struct stat st {};
    // This check is a cheap test made without the lock; the lock is taken only when an intent
    // exists and belongs to no operation of this process.
    if (::lstat((hostDir + std::string(IntentFileName)).c_str(), &st) != 0 || IsActive(hostDir))
        return Status::Ok();
    // The lock object is local to this call, so it lives only until the call returns.
    DirectoryLock lock;
    return LockInstallation(paths, lock);
}

} // namespace kestrova
