#pragma once
// File operations that stay below a base directory by what a path resolves
// to, not by how it is spelled.
//
// A path given to these operations is relative to the base ("/" between the
// parts, no ".." part). It is resolved by the kernel beneath the base
// (openat2 with RESOLVE_BENEATH): a symbolic link that stays below the base
// is followed, one that leaves it (an absolute target, or ".." past the base)
// is refused. Where openat2 is missing, each part is opened in turn with
// O_NOFOLLOW, which refuses every link on the way. Whatever the mode,
// deletions never go through a link: deleting a link removes the link, and a
// tree is never entered through one. Entries marked as protected (a base
// directory, the directories above it, a log file) are never removed or
// replaced.
//
// A base opened as "anywhere" is the whole machine: links on the way are
// followed as usual, but deletions still never go through one.
//
// Results are 0 or an errno value: ENOENT when the target (or a directory on
// its way) is missing, EXDEV when the path leaves the base through a link,
// EPERM when it names a protected entry, EISDIR / ENOTDIR when the target is
// of the wrong kind, EFBIG when a file is larger than asked.

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <sys/types.h>
#include <vector>

namespace kestrova {

// What a directory entry is, independent of the name it was reached by.
struct FileIdentity {
    dev_t device = 0;
    ino_t inode = 0;
    bool operator==(const FileIdentity&) const = default;
};

class ConfinedFs {
public:
    // Beneath: links that stay below the base are followed. NoLinks: below
    // the base, and no link anywhere on the way is followed (EXDEV), for a
    // tree that this program lays out itself. Anywhere: the whole machine.
    enum class Reach { Beneath, NoLinks, Anywhere };

    // Opens the base directory (a host path; links in it are followed: the
    // base itself is trusted). IsOpen() tells whether that worked; every
    // operation below a missing base finds nothing (ENOENT).
    explicit ConfinedFs(const std::string& base, Reach reach = Reach::Beneath);
    ~ConfinedFs();
    ConfinedFs(const ConfinedFs&) = delete;
    ConfinedFs& operator=(const ConfinedFs&) = delete;

    bool IsOpen() const { return base_ >= 0; }

    // The entry with this identity is never removed or replaced.
    void Protect(FileIdentity identity) { protected_.push_back(identity); }
    // The entry `name` of the directory with this identity is never removed
    // or replaced, whatever file it is at the time (also before it exists).
    void ProtectName(FileIdentity directory, std::string name) {
        protectedNames_.push_back({directory, std::move(name)});
    }
    // Protects the directory (links followed) and every directory above it.
    void ProtectWithParents(const std::string& directory);
    // Protects code wherever it lies below the base: every regular file with
    // an execute bit (and a link to one), and every entry whose name ends in
    // ".so" (or ".so." and a version), ".exe" or ".dll" in any case, also
    // before it exists. Such an entry is never written, replaced, renamed or
    // removed (EPERM).
    void ProtectPrograms() { protectPrograms_ = true; }
    // Files written from now on get exactly this mode (without execute,
    // setuid, setgid or sticky bits, whatever is asked), not the mode of the
    // file they replace.
    void SetWriteMode(mode_t mode) {
        writeMode_ = mode & 0666;
        fixedWriteMode_ = true;
    }

    // Reads a regular file whole; EFBIG when it holds more than maxBytes.
    int ReadFile(std::string_view relative, std::size_t maxBytes, std::string& bytes) const;
    // Writes a file through a temporary file beside it that is renamed over
    // the old one (a link there is replaced, never written through); missing
    // directories on the way are made. The old file keeps its permissions
    // unless a write mode was set.
    int WriteFileReplacing(std::string_view relative, std::string_view data) const;
    // Removes a file or a link (never a directory).
    int DeleteFile(std::string_view relative) const;
    // Removes a directory and everything below it without entering a link;
    // a link named by `relative` is removed itself. ENOTDIR for a file.
    int DeleteTree(std::string_view relative) const;
    // Renames `from` to `to` (both below the base) without ever replacing
    // what is at `to` (EEXIST); missing directories on the way to `to` are
    // made. A link named by `from` is moved itself. Both must lie on one file
    // system (EXDEV otherwise, as for a path that leaves the base).
    int Rename(std::string_view from, std::string_view to) const;
    // The entries of a directory (without "." and ".."), each with what it is
    // (a link is reported as a link, never followed).
    struct Entry {
        std::string name;
        bool directory = false;
        bool link = false;
    };
    int List(std::string_view relativeDirectory, std::vector<Entry>& entries) const;
    // What the entry `relative` is (its last part is not followed).
    int Examine(std::string_view relative, Entry& entry) const;
    // The first number from `from` to `last` whose name (nameOf) is not an
    // entry of the directory (a missing directory has none); ENOSPC when
    // every one is taken.
    int FirstFreeName(std::string_view relativeDirectory, int32_t from, int32_t last,
                      const std::function<std::string(int32_t)>& nameOf, int32_t& found) const;

    // Removes `name` of the open directory `directory` and everything below
    // it without entering a link, keeping `keep` (then EPERM). For callers
    // that hold a directory already.
    static int RemoveTreeAt(int directory, const std::string& name,
                            const std::vector<FileIdentity>& keep);

    // Makes the component-wise walk stand in for openat2, so tests can check
    // the fallback on a kernel that has openat2.
    static void UseFallbackForTesting(bool fallback);

private:
    // Opens `relative` below the base with `flags` (resolved as the reach
    // says); fd >= 0 or -errno.
    int Open(std::string_view relative, int flags, mode_t mode = 0) const;
    // Opens the directory that holds the last part of `relative` (making the
    // missing ones when `make`), and gives that part's name.
    int OpenParent(std::string_view relative, bool make, std::string& leaf) const;
    bool IsProtected(int directory, const std::string& name) const;

    int base_ = -1;
    int baseError_ = 0;
    Reach reach_;
    std::vector<FileIdentity> protected_;
    struct ProtectedName {
        FileIdentity directory;
        std::string name;
    };
    std::vector<ProtectedName> protectedNames_;
    bool protectPrograms_ = false;
    bool fixedWriteMode_ = false;
    mode_t writeMode_ = 0600;
};

// Whether a file name is one of a program or a library: it ends in ".so",
// ".exe" or ".dll" (any case), or holds ".so." followed by a version
// ("libx.so.1.2").
bool IsCodeFileName(std::string_view name);

} // namespace kestrova
