#pragma once
// The directories of one installation, resolved once at start-up: the program
// directory, the configuration directory (movable by path.cfg) and the prefix
// of generated file names. All values are stored-form paths with a trailing
// "\" (see support/PathForm.h).

#include "support/PathForm.h"
#include "support/Status.h"

#include <cstdint>
#include <string>
#include <string_view>

namespace kestrova {

class TServerSettings;

struct InstallPaths {
    std::string ProgramDir;
    std::string InstallRoot;
    std::string ConfigDir;
    std::string WebDir;     // line 2 of path.cfg; the console does not use it
    std::string WebTempDir; // line 3 of path.cfg; the console does not use it
    std::string ServerPrefix;
    std::string MessageFilePrefix;
    // The drive map of drives.cfg (beside path.cfg): where the disks named by
    // stored paths of another machine are found on this one.
    DriveMap Drives;
    // Why the installation cannot be used as it is configured (a path.cfg
    // line naming a disk the drive map does not cover, a bad drives.cfg
    // line); empty when it can. Loading and saving the settings refuse with it.
    std::string Problem;

    std::string ConfigFile(std::string_view name) const { return ConfigDir + std::string(name); }
};

// Longest line of path.cfg that is taken; the directory fields it sets are
// short strings of 255 characters, and a longer value is ignored rather than
// cut into a different directory.
constexpr std::size_t PathCfgMaximumValue = 255;

// The configuration directory of an installation whose path.cfg names a disk
// the drive map does not cover starts with this: no file can exist or be made
// below it.
inline constexpr std::string_view UnusableDirectory = "/dev/null\\";

// The drive map's file in the program directory. Each line (after the
// comment rule) is empty or "FROM = DIRECTORY": FROM a drive ("C:") or a share
// ("\\server\share"), optionally with directories below it, DIRECTORY an
// absolute directory of this machine.
inline constexpr std::string_view DriveMapFileName = "drives.cfg";

// Reads the lines of a drives.cfg text into `map`; a failure names the first
// line that is not an entry.
[[nodiscard]] Status ApplyDriveMap(std::string_view text, DriveMap& map);

// Computes the paths of the installation whose program directory is
// `programDir` (either path form): makes the settings' working directories
// absolute below it, sets InstallRoot and ConfigDir, and reads path.cfg.
InstallPaths ResolvePaths(std::string_view programDir, TServerSettings& settings);

// Applies the lines of a path.cfg text to the paths (exposed for tests and the
// fuzz target).
void ApplyPathCfg(std::string_view text, InstallPaths& paths);

// After settings.cfg has been read: empty working directories get their
// defaults below the program directory, each gets its trailing "\", and the
// message file prefix is recomputed.
void CompleteSettingsPaths(InstallPaths& paths, TServerSettings& settings);

// ServerPrefix trimmed, followed by the settings' two-character service ID
// trimmed.
std::string ComputeMessageFilePrefix(const InstallPaths& paths, const TServerSettings& settings);

// The temporary directory for working copies: TEMP (or TMPDIR) with a "\", or
// the program directory when neither is set.
std::string TempDir(const InstallPaths& paths);

// Free bytes on the file system of `path`, or of the program directory when
// `path` is empty; INT64_MAX when the query fails.
int64_t DiskFreeBytes(const InstallPaths& paths, std::string_view path = {});

// The directory or file of this machine for a stored path, in stored form
// (starting with "/"): a path of this machine as it is; a path of another
// machine through the drive map; a relative path below `base` (stored form
// with its trailing "\", itself resolved). A path of another machine that the
// map does not cover fails with one line naming `what`, the value and
// `origin` (the file it came from); it is never taken below the current
// directory.
[[nodiscard]] Status ResolveOnHost(const InstallPaths& paths, std::string_view stored,
                                   std::string_view base, std::string_view what,
                                   std::string_view origin, std::string& resolved);

// An absolute stored path (a file a record or a text names) as this machine
// finds it, for callers that open it and report a failure themselves: a path
// of another machine through the drive map, and when the map does not cover
// it, below UnusableDirectory (so the open fails) rather than below the
// current directory. Other paths are returned as they are.
std::string StoredPathOnThisMachine(const InstallPaths& paths, std::string_view stored);

// A working directory of the settings (the TemporaryDirectory, MailDirectory,
// LogsDirectory or ArchiveDirectory field at `offset`) as a directory of this
// machine with its trailing "\"; a relative value lies below the
// configuration directory. Fails for an empty field and as ResolveOnHost does.
[[nodiscard]] Status SettingsDirectory(const InstallPaths& paths, const TServerSettings& settings,
                                       uint32_t offset, std::string& directory);

} // namespace kestrova
