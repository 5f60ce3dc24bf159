#pragma once
// The directories of one installation, resolved once at start-up: the program
// directory, the configuration directory (movable by path.cfg) and the prefix
// of generated file names. All values are stored-form paths with a trailing
// "\" (see support/PathForm.h).

#include <string>
#include <string_view>

namespace kestrova {

class TServerSettings;

struct InstallPaths {
    std::string ProgramDir;
    std::string InstallRoot;
    std::string ConfigDir;
    std::string WebDir;      // line 2 of path.cfg; the console does not use it
    std::string WebTempDir;  // line 3 of path.cfg; the console does not use it
    std::string ServerPrefix;
    std::string MessageFilePrefix;

    std::string ConfigFile(std::string_view name) const { return ConfigDir + std::string(name); }
};

// Longest line of path.cfg that is taken; the directory fields it sets are
// short strings of 255 characters, and a longer value is ignored rather than
// cut into a different directory.
constexpr std::size_t PathCfgMaximumValue = 255;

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

} // namespace kestrova
