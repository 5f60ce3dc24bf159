#pragma once
// Backup archives (".mcb") of an installation's configuration: every file of
// the configuration directory (with the domains' subdirectories), and the
// web mail configuration and antispam files behind fixed name prefixes.
//
// An archive is "ILDS", the int32 header length 5, the compression flag (1:
// each file's bytes are one zlib stream), the int32 format version 2, then
// entries back to back: a name length byte and the name, the int32 data
// length and the data. Names are relative paths with backslashes. Older
// archives have no header, no compression and 256-byte name blocks (a length
// byte and up to 255 characters); a header version below 2 means name blocks
// too. An empty name ends the entry list.
//
// Archives are untrusted input: a name must stay below the target directory,
// every entry's size has a ceiling, and a damaged archive is refused whole
// before anything is written.

#include "store/history/JournalActor.h"
#include "support/Status.h"

#include <cstdint>
#include <ctime>
#include <string>
#include <string_view>
#include <vector>

namespace kestrova {

struct InstallPaths;

inline constexpr std::string_view kBackupSignature = "ILDS";
inline constexpr int32_t kBackupFormatVersion = 2;
// Prefixes of the entries from outside the configuration directory.
inline constexpr std::string_view kWebmailConfigPrefix = "..webmail\\config\\";
inline constexpr std::string_view kSpamPrefix = "..Spam\\";
// The most bytes one entry may hold once inflated, and all entries together.
inline constexpr std::size_t kMaxBackupEntryBytes = 512u * 1024u * 1024u;
inline constexpr std::size_t kMaxBackupTotalBytes = 1024u * 1024u * 1024u;

struct BackupEntry {
    std::string name; // as stored, with backslashes
    std::string data; // the file's bytes (inflated)
};

// Packs the files of `sourceDir` (host path) into `archiveFile` (host path):
// a new archive with its header, or, with `append`, more entries at the end
// of an existing one. Each entry is named `namePrefix` + the file's path
// below `sourceDir` with backslashes; `recursive` descends into
// subdirectories. Unreadable files are left out. Nothing is followed or
// opened that is not a regular file or a directory: symbolic links (to files
// or directories), named pipes, sockets and devices are left out, each named
// in `leftOut` (its host path and what it is). Fails when the archive cannot
// be written, when a name does not fit its length byte, or when a file is too
// large for an entry; the archive file is then as it was.
[[nodiscard]] Status PackDirectory(const std::string& archiveFile, const std::string& sourceDir,
                                   bool append, bool recursive, bool compress,
                                   std::string_view namePrefix,
                                   std::vector<std::string>* leftOut = nullptr);

// Every entry of an archive's bytes; a failure for a damaged or truncated
// archive, an entry whose inflated size passes the ceilings, or a name that
// would leave the target directory.
[[nodiscard]] Status ReadBackupArchive(std::string_view bytes, std::vector<BackupEntry>& entries,
                                       std::size_t maxEntryBytes = kMaxBackupEntryBytes,
                                       std::size_t maxTotalBytes = kMaxBackupTotalBytes);

// Unpacks `archiveFile` into `targetDir` (created when missing), overwriting
// existing files. The whole archive is read and checked first: a damaged
// archive writes nothing.
[[nodiscard]] Status UnpackArchive(const std::string& archiveFile, const std::string& targetDir);

// The manual backup of a local installation: the configuration directory
// (recursive), then webmail\config\ (recursive) and Spam\ (its files only)
// of the installation root when they exist, all compressed. The date pattern
// in `archiveFile` is expanded first; `writtenFile` receives the name used.
// Entries that are no regular files are left out as PackDirectory says and
// named in `leftOut`.
[[nodiscard]] Status CreateBackup(const InstallPaths& paths, const std::string& archiveFile,
                                  std::string* writtenFile = nullptr,
                                  std::vector<std::string>* leftOut = nullptr);

// Writes the entries of an archive's bytes into an installation's
// configuration directory, all or nothing. The archive is checked whole
// first. Then, under the installation's writer lock, the configuration
// directory is cloned beside itself (directories made anew, files as hard
// links), domains.cfg is deleted from the clone (the list is rebuilt from the
// domains' directories unless the archive brings one), and every entry is
// written into the clone as a new file, walking the clone component by
// component without following a symbolic link; the lock file is never
// written. Only when all of that succeeded is the clone exchanged with the
// configuration directory in one step (renameat2 RENAME_EXCHANGE) and the old
// tree removed. Any failure, the exchange included, removes the clone and
// leaves the configuration as it was. `entryCount` receives the number of
// entries written. The change journal (history\) is neither packed nor
// restored; a restore adds one entry to it, named `journalName` (the
// archive), with the previous bytes of every file it replaced.
[[nodiscard]] Status RestoreBackup(const InstallPaths& paths, const WriteContext& context,
                                   std::string_view archiveBytes, std::size_t* entryCount = nullptr,
                                   std::string_view journalName = {});

// Replaces the text between the first two double quotes (quotes included) by
// that date and time pattern formatted with `when`: yyyy or yy year, mm or m
// month, dd or d day, hh or h hour, nn or n minute, ss or s second (doubled
// forms with a leading zero), other characters as they are.
std::string ExpandDatePattern(std::string_view fileName, const std::tm& when);
// The same with the current local date and time.
std::string ExpandDatePattern(std::string_view fileName);

// The host path of an entry name below `targetDir`; empty when the name is
// not acceptable (empty, absolute, a drive letter, "." or ".." components,
// control characters).
std::string EntryHostPath(std::string_view targetDir, std::string_view entryName);

} // namespace kestrova
