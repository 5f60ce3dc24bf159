/*
 * Works out where an installation's files live. ResolvePaths sets defaults below the program
 * directory, lets path.cfg override them through ApplyPathCfg, then computes the message file
 * prefix. CompleteSettingsPaths runs once the settings are loaded: it fills empty working
 * directories and recomputes the prefix, whose service ID comes from those settings.
 */
#include "store/InstallPaths.h"

#include "platform/Host.h"
#include "store/CommentRule.h"
#include "store/ServerSettings.h"
#include "support/FileSystem.h"
#include "support/PathForm.h"
#include "support/Strings.h"

namespace kestrova {

namespace {

namespace F = SettingsOffset;

// Capacities passed to the settings' text fields; the archive directory field is shorter than the
// others.
constexpr std::size_t kPathCapacity = 255;
constexpr std::size_t kArchiveCapacity = 240;
constexpr std::size_t kPathCfgMaximumBytes = 64 * 1024;

// A directory value of path.cfg: brought to stored form with its trailing "\";
// a relative value is taken below the program directory.
std::string DirectoryValue(const InstallPaths& paths, const std::string& value) {
    const std::string dir = IncludeBackslash(value, true, true);
    return IsAbsoluteStoredPath(dir) ? dir : paths.ProgramDir + dir;
}

} // namespace

void ApplyPathCfg(std::string_view text, InstallPaths& paths) {
    const std::vector<std::string> lines = SplitTextLines(text);
    // Only the first four lines count, in this order: configuration, web, web temp directory,
    // server prefix; the prefix is kept as text and not made into a directory.
    for (std::size_t i = 0; i < lines.size() && i < 4; ++i) {
        const std::string value = Trim(ApplyCommentRule(lines[i]));
        if (value.empty() || value.size() > PathCfgMaximumValue)
            continue;
        switch (i) {
        case 0:
            paths.ConfigDir = DirectoryValue(paths, value);
            break;
        case 1:
            paths.WebDir = DirectoryValue(paths, value);
            break;
        case 2:
            paths.WebTempDir = DirectoryValue(paths, value);
            break;
        case 3:
            paths.ServerPrefix = value;
            break;
        }
    }
}

InstallPaths ResolvePaths(std::string_view programDir, TServerSettings& settings) {
    InstallPaths paths;
    paths.ProgramDir = IncludeBackslash(programDir, true, true);
    settings.SetText(F::TemporaryDirectory, kPathCapacity, paths.ProgramDir + "temp\\");
    settings.SetText(F::MailDirectory, kPathCapacity, paths.ProgramDir + "mail\\");
    settings.SetText(F::LogsDirectory, kPathCapacity, paths.ProgramDir + "logs\\");
    paths.InstallRoot = paths.ProgramDir;
    paths.ConfigDir = paths.ProgramDir + "config\\";
    paths.WebDir = paths.ProgramDir + "html\\";
    paths.WebTempDir = paths.ProgramDir + "html\\temp\\";
    if (const auto text = ReadFileBytes(paths.InstallRoot + "path.cfg", kPathCfgMaximumBytes))
        ApplyPathCfg(*text, paths);
    paths.MessageFilePrefix = ComputeMessageFilePrefix(paths, settings);
    return paths;
}

void CompleteSettingsPaths(InstallPaths& paths, TServerSettings& settings) {
    // Without a root, the parent of the configuration directory is taken as the root.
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
    for (const auto& dir : dirs) {
        std::string value = settings.Text(dir.offset, dir.capacity);
        if (value.empty())
            value = paths.ProgramDir + dir.fallback;
        settings.SetText(dir.offset, dir.capacity, IncludeBackslash(value, true, false));
    }
    paths.MessageFilePrefix = ComputeMessageFilePrefix(paths, settings);
}

std::string ComputeMessageFilePrefix(const InstallPaths& paths, const TServerSettings& settings) {
    // Each part is trimmed on its own: ServerPrefix " ab " with service ID "1 " gives "ab1".
    return Trim(paths.ServerPrefix) + Trim(settings.Text(F::ServiceIDEdit, 2));
}

std::string TempDir(const InstallPaths& paths) {
    const std::string env = platform::TemporaryDirectoryFromEnvironment();
    return env.empty() ? paths.ProgramDir : IncludeBackslash(env, true, true);
}

int64_t DiskFreeBytes(const InstallPaths& paths, std::string_view path) {
    return platform::DiskFreeBytes(ToHostPath(path.empty() ? paths.ProgramDir : path));
}

} // namespace kestrova
