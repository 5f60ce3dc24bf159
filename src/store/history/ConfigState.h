#pragma once
// One state of an installation's configuration, as a set of files to
// compare: the files of an installation directory, the entries of a backup
// archive, or what a restore of an archive would leave in an installation.
//
// The files are those a backup carries: everything below the configuration
// directory (the domains' directories with it), and webmail/config/ and the
// files of Spam/ of the installation, named with the archive's prefixes
// ("..webmail/config/", "..Spam/"). The mail, log and temporary directories
// are not configuration and are not part of a state; nor are the
// installation's lock file and the change journal. Nor is anything behind a
// symbolic link inside the tree: a link could lead to any file of the
// machine, and the comparison prints what it reads. Names are relative, with
// "/" between directories.
//
// A state of a directory reads its files when asked, so that a record file of
// 100 000 accounts is streamed rather than held; a state of an archive holds
// the archive's inflated entries.

#include "store/backup/Backup.h"
#include "support/Status.h"

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace kestrova {

// The change journal's directory inside the configuration directory: the
// history of the configuration, not part of it.
inline constexpr std::string_view ConfigStateJournalDirectory = "history";

class ConfigState {
public:
    ConfigState() = default;
    // A copy shares the bytes held in memory and names the same files on disk.
    ConfigState(const ConfigState&) = default;
    ConfigState& operator=(const ConfigState&) = default;
    ConfigState(ConfigState&&) = default;
    ConfigState& operator=(ConfigState&&) = default;

    // The installation whose program directory is `programDir` (host path):
    // its configuration directory as path.cfg places it.
    [[nodiscard]] static Status FromInstallation(std::string_view programDir, ConfigState& state);
    // The files below one configuration directory (host path) only.
    [[nodiscard]] static Status FromConfigDirectory(std::string_view configDir, ConfigState& state);
    // The entries of an archive's bytes (checked whole: a damaged archive
    // gives a failure and no state).
    [[nodiscard]] static Status FromArchiveBytes(std::string_view bytes, ConfigState& state);
    [[nodiscard]] static Status FromArchiveFile(std::string_view file, ConfigState& state);

    // What a restore of `entries` makes of this state: domains.cfg is deleted,
    // then every entry but the lock file is written over the files.
    void ApplyRestore(const std::vector<BackupEntry>& entries);

    // Drops the files from outside the configuration directory (the names
    // with the archive's webmail and Spam prefixes): what is left is what a
    // restore writes over.
    void KeepConfigurationDirectoryOnly();

    // Adds the files below `hostDir` (its subdirectories too when
    // `recursive`) under names that start with `prefix`, as FromInstallation
    // adds webmail/config/ and Spam/. Links are left out as everywhere.
    void AddFilesBelow(const std::string& hostDir, std::string_view prefix, bool recursive);

    // The configuration directory (host path, with "/") when the state is a
    // directory's; empty for an archive.
    const std::string& ConfigDirectory() const { return configDir_; }

    // The names of the files, sorted.
    std::vector<std::string> Names() const;
    bool Has(std::string_view name) const;
    // The file's bytes; nothing when it is missing, unreadable or longer than
    // `maxBytes`.
    std::optional<std::string> Read(std::string_view name, std::size_t maxBytes) const;
    // The first `maxBytes` bytes of the file (all of a shorter one).
    std::optional<std::string> ReadHead(std::string_view name, std::size_t maxBytes) const;
    // Whether a file of this state and one of `other` hold the same bytes
    // (compared in blocks, without reading either whole).
    bool SameBytes(std::string_view name, const ConfigState& other,
                   std::string_view otherName) const;

    // The whole records of a record file, unscrambled (each from key
    // position 0), in order; a partial record at the end is left out.
    // `visit` gets the record's position and bytes. Fails when the file
    // cannot be read.
    using RecordVisitor = std::function<void(int32_t, std::span<const uint8_t>)>;
    [[nodiscard]] Status ForEachRecord(std::string_view name, std::size_t recordSize,
                                       const RecordVisitor& visit) const;
    // The same with the records' bytes as stored (scrambled): for callers
    // that look at a few fields of each record and compare the rest as bytes.
    [[nodiscard]] Status ForEachStoredRecord(std::string_view name, std::size_t recordSize,
                                             const RecordVisitor& visit) const;
    // One record, unscrambled.
    [[nodiscard]] bool ReadRecord(std::string_view name, std::size_t recordSize, int32_t position,
                                  std::span<uint8_t> out) const;

private:
    Status VisitRecords(std::string_view name, std::size_t recordSize, bool unscramble,
                        const RecordVisitor& visit) const;
    struct File {
        std::string hostPath;                    // a file on disk, or
        std::shared_ptr<const std::string> data; // bytes held in memory
    };
    void AddTree(const std::string& hostDir, const std::string& prefix, bool recursive, bool top);

    std::string configDir_;
    std::map<std::string, File, std::less<>> files_;
};

// An archive entry's name ("dom\\users.cfg") as a state's name
// ("dom/users.cfg").
std::string StateNameOfEntry(std::string_view entryName);

} // namespace kestrova
