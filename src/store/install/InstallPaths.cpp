/*
 * Works out where an installation's files live. ResolvePaths sets defaults below the program
 * directory, reads the drive map and then path.cfg beside it. CompleteSettingsPaths later fills
 * directory settings that are still empty, and both recompute the message file prefix. Stored
 * paths may be written for another machine; DirectoryValue, ResolveOnHost and
 * StoredPathOnThisMachine translate them through the drive map held in InstallPaths. A mapping
 * problem is kept in InstallPaths::Problem, and SettingsDirectory reports it instead of a path.
 */
#include "store/install/InstallPaths.h"

#include "platform/Host.h"
#include "store/settings/CommentRule.h"
#include "store/settings/ServerSettings.h"
#include "support/FileSystem.h"
#include "support/PathForm.h"
#include "support/Strings.h"

namespace kestrova {

namespace {

namespace F = SettingsOffset;

// Capacities passed to the settings text accessors for the directory fields; only the archive
// field uses the smaller one.
constexpr std::size_t kPathCapacity = 255;
constexpr std::size_t kArchiveCapacity = 240;
// Size limit handed to ReadFileBytes for both path.cfg and the drive map file.
constexpr std::size_t kPathCfgMaximumBytes = 64 * 1024;

// A directory value of path.cfg: brought to stored form with its trailing "\";
// a relative value is taken below the program directory, and a directory of
// another machine through the drive map (unmapped, it stays as written; the
// caller decides whether that is a problem).
std::string DirectoryValue(const InstallPaths& paths, const std::string& value, bool* unmapped) {
    const std::string dir = IncludeBackslash(value, true, true);
    if (NamesAnotherMachine(dir)) {
        if (const auto mapped = paths.Drives.Map(dir))
            return IncludeBackslash(*mapped);
        if (unmapped)
            *unmapped = true;
        return dir;
    }
    return IsAbsoluteStoredPath(dir) ? dir : paths.ProgramDir + dir;
}

// Each name begins with "the ", which SettingsDirectory strips with substr(4) so its messages can
// start with "The".
const char* SettingsDirectoryName(uint32_t offset) {
    switch (offset) {
    case F::TemporaryDirectory:
        return "the temporary directory";
    case F::MailDirectory:
        return "the mail directory";
    case F::LogsDirectory:
        return "the logs directory";
    case F::ArchiveDirectory:
        return "the archive directory";
    default:
        return "the directory";
    }
}

} // namespace

void ApplyPathCfg(std::string_view text, InstallPaths& paths) {
    const std::vector<std::string> lines = SplitTextLines(text);
    // Lines are positional, and only the first four count. A blank, comment-only or over-long line
    // keeps that position's default instead of shifting later values up.
    for (std::size_t i = 0; i < lines.size() && i < 4; ++i) {
        const std::string value = Trim(ApplyCommentRule(lines[i]));
        if (value.empty() || value.size() > PathCfgMaximumValue)
            continue;
        switch (i) {
        case 0: {
            bool unmapped = false;
            paths.ConfigDir = DirectoryValue(paths, value, &unmapped);
            if (unmapped) {
                // Only the first problem is kept, so one already recorded while reading the drive
                // map is not overwritten.
                if (paths.Problem.empty())
                    paths.Problem = "The configuration directory \"" + value +
                                    "\" of path.cfg names a disk of another machine; map it in " +
                                    std::string(DriveMapFileName) + " beside path.cfg.";
                // Loading and saving refuse with the problem; should a caller
                // go on regardless, every file of the configuration lies
                // below a directory in which nothing can exist or be made,
                // never below the current directory.
                paths.ConfigDir = std::string(UnusableDirectory) + paths.ConfigDir;
            }
            break;
        }
        case 1:
            paths.WebDir = DirectoryValue(paths, value, nullptr);
            break;
        case 2:
            paths.WebTempDir = DirectoryValue(paths, value, nullptr);
            break;
        case 3:
            // The server prefix is stored as trimmed text, without any directory handling.
            paths.ServerPrefix = value;
            break;
        }
    }
}

InstallPaths ResolvePaths(std::string_view programDir, TServerSettings& settings) {
    InstallPaths paths;
    paths.ProgramDir = IncludeBackslash(programDir, true, true);
    // These settings directories start below the program directory; CompleteSettingsPaths applies
    // the same fallbacks to any field that is still empty.
    settings.SetText(F::TemporaryDirectory, kPathCapacity, paths.ProgramDir + "temp\\");
    settings.SetText(F::MailDirectory, kPathCapacity, paths.ProgramDir + "mail\\");
    settings.SetText(F::LogsDirectory, kPathCapacity, paths.ProgramDir + "logs\\");
    paths.InstallRoot = paths.ProgramDir;
    paths.ConfigDir = paths.ProgramDir + "config\\";
    paths.WebDir = paths.ProgramDir + "html\\";
    paths.WebTempDir = paths.ProgramDir + "html\\temp\\";
    // The drive map is read before path.cfg because DirectoryValue maps path.cfg's directories
    // through paths.Drives; in the other order they would stay unmapped.
    if (const auto map =
            ReadFileBytes(paths.ProgramDir + std::string(DriveMapFileName), kPathCfgMaximumBytes)) {
        if (Status read = ApplyDriveMap(*map, paths.Drives); !read)
            paths.Problem = read.message();
    }
    if (const auto text = ReadFileBytes(paths.InstallRoot + "path.cfg", kPathCfgMaximumBytes))
        ApplyPathCfg(*text, paths);
    // Computed after path.cfg so that its server prefix is included.
    paths.MessageFilePrefix = ComputeMessageFilePrefix(paths, settings);
    return paths;
}

void CompleteSettingsPaths(InstallPaths& paths, TServerSettings& settings) {
    // Without a root, the parent of the configuration directory is used: ConfigDir "X\config\"
    // gives "X\config\..\".
    if (paths.InstallRoot.empty())
        paths.InstallRoot = paths.ConfigDir + "..\\";
    const struct {
        uint32_t offset;
        std::size_t capacity;
        const char* fallback;
    } dirs[] = {
        {F::TemporaryDirectory, kPathCapacity, "temp\\"},
        {F::MailDirectory, kPathCapacity, "mail\\"},
        {F::LogsDirectory, kPathCapacity, "logs\\"},
        {F::ArchiveDirectory, kArchiveCapacity, "archive\\"},
    };
    // Each empty field gets its program-directory fallback, and every value, old or new, is
    // written back through IncludeBackslash.
    for (const auto& dir : dirs) {
        std::string value = settings.Text(dir.offset, dir.capacity);
        if (value.empty())
            value = paths.ProgramDir + dir.fallback;
        settings.SetText(dir.offset, dir.capacity, IncludeBackslash(value, true, false));
    }
    // Recomputed from the settings as they stand now.
    paths.MessageFilePrefix = ComputeMessageFilePrefix(paths, settings);
}

std::string ComputeMessageFilePrefix(const InstallPaths& paths, const TServerSettings& settings) {
    // Both parts are trimmed before joining: " srv " and "01 " give "srv01".
    return Trim(paths.ServerPrefix) + Trim(settings.Text(SettingsText::ServiceIDEdit));
}

std::string TempDir(const InstallPaths& paths) {
    const std::string env = platform::TemporaryDirectoryFromEnvironment();
    // With no temporary directory in the environment, the program directory is used.
    return env.empty() ? paths.ProgramDir : IncludeBackslash(env, true, true);
}

int64_t DiskFreeBytes(const InstallPaths& paths, std::string_view path) {
    // An empty path measures the disk of the program directory.
    return platform::DiskFreeBytes(ToHostPath(path.empty() ? paths.ProgramDir : path));
}

Status ApplyDriveMap(std::string_view text, DriveMap& map) {
    const std::vector<std::string> lines = SplitTextLines(text);
    for (std::size_t i = 0; i < lines.size(); ++i) {
        const std::string line = Trim(ApplyCommentRule(lines[i]));
        if (line.empty())
            continue;
        // "C:" holds a colon itself, so "=" is the only separator.
        const std::size_t eq = line.find('=');
        const std::string from = eq == std::string::npos ? line : Trim(line.substr(0, eq));
        const std::string to = eq == std::string::npos ? std::string() : Trim(line.substr(eq + 1));
        // The first bad line ends the read and is named by its 1-based number; mappings from
        // earlier lines stay in the map. A line fails when it has no "=", when its left side names
        // no other machine, or when Add refuses it. For example, "C: = /srv/c" splits into "C:"
        // and "/srv/c".
        if (eq == std::string::npos || !NamesAnotherMachine(from) || !map.Add(from, to))
            return Status::Failure(std::string(DriveMapFileName) + " line " +
                                   std::to_string(i + 1) + " \"" + line +
                                   "\" is not \"C: = /host/directory\" or "
                                   "\"\\\\server\\share = /host/directory\".");
    }
    return Status::Ok();
}

Status ResolveOnHost(const InstallPaths& paths, std::string_view stored, std::string_view base,
                     std::string_view what, std::string_view origin, std::string& resolved) {
    const std::string value = Trim(stored);
    // Three cases, in order: a path of another machine must map through the drive map, an absolute
    // path is taken as it is, and a relative one is joined to base.
    if (NamesAnotherMachine(value)) {
        const auto mapped = paths.Drives.Map(value);
        if (!mapped)
            return Status::Failure(std::string(what) + " \"" + value + "\" of " +
                                   std::string(origin) +
                                   " names a disk of another machine; map it in " +
                                   std::string(DriveMapFileName) + " beside path.cfg.");
        resolved = *mapped;
        return Status::Ok();
    }
    if (IsAbsoluteStoredPath(value)) {
        resolved = value;
        return Status::Ok();
    }
    const std::string root(base);
    // A relative value needs a base that is non-empty, absolute and on this machine.
    if (root.empty() || NamesAnotherMachine(root) || !IsAbsoluteStoredPath(root))
        return Status::Failure(std::string(what) + " \"" + value + "\" of " + std::string(origin) +
                               " is relative to a directory (" + root +
                               ") that is not on this machine.");
    resolved = IncludeBackslash(root) + value;
    return Status::Ok();
}

std::string StoredPathOnThisMachine(const InstallPaths& paths, std::string_view stored) {
    if (!NamesAnotherMachine(stored))
        return std::string(stored);
    if (const auto mapped = paths.Drives.Map(stored))
        return *mapped;
    // An unmapped path is kept but placed below UnusableDirectory, the same treatment ApplyPathCfg
    // gives an unmapped configuration directory.
    return std::string(UnusableDirectory) + std::string(stored);
}

Status SettingsDirectory(const InstallPaths& paths, const TServerSettings& settings,
                         uint32_t offset, std::string& directory) {
    // The archive field reads with the smaller capacity; every other offset uses kPathCapacity.
    const std::size_t capacity = offset == F::ArchiveDirectory ? kArchiveCapacity : kPathCapacity;
    const std::string value = settings.Text(offset, capacity);
    std::string what = SettingsDirectoryName(offset);
    // An empty setting is reported before any drive map problem.
    if (Trim(value).empty())
        return Status::Failure("The " + what.substr(4) + " of settings.cfg is empty.");
    if (!paths.Problem.empty())
        return Status::Failure(paths.Problem);
    std::string resolved;
    // Relative settings directories are taken below the configuration directory, not the program
    // directory.
    if (Status s = ResolveOnHost(paths, value, paths.ConfigDir, "The " + what.substr(4),
                                 "settings.cfg", resolved);
        !s)
        return s;
    directory = IncludeBackslash(resolved);
    return Status::Ok();
}

} // namespace kestrova
