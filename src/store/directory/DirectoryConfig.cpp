/*
 * Reads the directory server's configuration file and keeps one process-wide copy of what it
 * found. FindDirectoryConfigFile picks the file below the program directory, or else below the
 * product's install directory. LoadDirectoryConfig reads it, up to a size limit, and
 * ApplyDirectoryConfigText turns its keyword lines into DirectoryConfig items.
 * CurrentDirectoryConfig keeps the last result together with the program directory, file path and
 * file identity it came from. It rereads when the stale flag is set, when that identity changed,
 * when a file appeared, or when another program directory is asked for.
 */
#include "store/directory/DirectoryConfig.h"

#include "platform/ProductKey.h"
#include "support/FileSystem.h"
#include "support/PathForm.h"
#include "support/Strings.h"

#include <algorithm>
#include <atomic>
#include <sys/stat.h>

namespace kestrova {

namespace {

// A directory server's configuration is a few kilobytes; a larger file is
// read up to this much.
constexpr std::size_t MaxDirectoryConfigBytes = 1 << 20;

// Starts true, so the first CurrentDirectoryConfig call reads the file. It is atomic and can be
// set from any thread, but the cached copy in Loaded() has no lock of its own: the header asks
// callers to hold StoreLock::DirectorySync.
std::atomic<bool> stale{true};

// What the process last read, and from where.
struct LoadedConfig {
    DirectoryConfig config;
    std::string programDir;
    std::string file;
    // The stat of the file when it was last read. It stays all zero when there was no file or stat
    // failed, and then a later comparison fails and the file is reread.
    struct stat identity {};
};

// A function-local static, built on the first call and shared by every later one.
LoadedConfig& Loaded() {
    static LoadedConfig loaded;
    return loaded;
}

// The same device and inode, size and modification time down to the nanosecond. A file replaced by
// another (new inode) or rewritten with a new size or time counts as changed.
bool SameIdentity(const struct stat& a, const struct stat& b) {
    return a.st_dev == b.st_dev && a.st_ino == b.st_ino && a.st_size == b.st_size &&
           a.st_mtim.tv_sec == b.st_mtim.tv_sec && a.st_mtim.tv_nsec == b.st_mtim.tv_nsec;
}

// DirectoryConfigFileName starts below the directory with a backslash, so one is added when
// missing: "C:\Prog" becomes "C:\Prog\", while "C:\Prog/" and an empty text stay as they are.
std::string WithSeparator(std::string dir) {
    if (!dir.empty() && dir.back() != '\\' && dir.back() != '/')
        dir += '\\';
    return dir;
}

} // namespace

// Splits at '\n' and takes the first blank-separated word as the keyword. Unknown keywords and
// blank lines are skipped, and a later line for the same keyword overwrites the earlier value. For
// example, `rootdn   "cn=admin,o=x"` sets DirectoryRootDN to cn=admin,o=x.
void ApplyDirectoryConfigText(std::string_view text, DirectoryConfig& config) {
    std::size_t start = 0;
    while (start < text.size()) {
        std::size_t end = text.find('\n', start);
        if (end == std::string_view::npos)
            end = text.size();
        std::string line = Trim(text.substr(start, end - start));
        // When the last line has no '\n', end is text.size(), so start moves past the end and the
        // loop stops.
        start = end + 1;
        if (line.empty())
            continue;
        // Tabs become blanks so that a tab also separates keyword and value for GetField.
        std::replace(line.begin(), line.end(), '\t', ' ');
        const std::string keyword = LowerCase(GetField(line, 0, ' '));
        // Values are often aligned with several blanks: the quotes are
        // looked for after them.
        std::string value = Trim(GetField(line, 1, ' ', false, true));
        // Each end loses one quote on its own, so an unbalanced `"abc` also becomes abc; quotes
        // inside the value stay.
        if (!value.empty() && value.front() == '"')
            value.erase(0, 1);
        if (!value.empty() && value.back() == '"')
            value.pop_back();
        value = Trim(value);
        if (keyword == "suffix")
            config.DirectorySuffix = value;
        else if (keyword == "usersuffix")
            config.DirectoryUserSuffix = value;
        else if (keyword == "rootdn")
            config.DirectoryRootDN = value;
        else if (keyword == "rootpw")
            config.DirectoryRootPassword = value;
        else if (keyword == "clienttls") {
            // The case of the value is ignored; any value other than ldaps or starttls, an empty
            // one included, means no TLS.
            const std::string mode = LowerCase(value);
            config.Tls = mode == "ldaps"      ? DirectoryTls::Ldaps
                         : mode == "starttls" ? DirectoryTls::StartTls
                                              : DirectoryTls::None;
        } else if (keyword == "clienttlscacert")
            config.TlsCACertificate = value;
    }
}

// The install directory is asked for only when no file exists below the program directory.
std::string FindDirectoryConfigFile(const InstallPaths& paths) {
    std::string file = ToHostPath(paths.ProgramDir + std::string(DirectoryConfigFileName));
    if (FileExists(file))
        return file;
    const std::string installDir = platform::ProductInstallDir();
    if (installDir.empty())
        return {};
    file = ToHostPath(WithSeparator(installDir) + std::string(DirectoryConfigFileName));
    return FileExists(file) ? file : std::string();
}

bool LoadDirectoryConfig(const InstallPaths& paths, DirectoryConfig& config) {
    // Cleared before the search, so a missing or unreadable file also counts as read until the
    // flag is set again.
    stale = false;
    const std::string file = FindDirectoryConfigFile(paths);
    if (file.empty())
        return false;
    // A larger file is cut at MaxDirectoryConfigBytes; a failed read leaves `config` untouched.
    const auto text = ReadFileBytes(file, MaxDirectoryConfigBytes);
    if (!text)
        return false;
    ApplyDirectoryConfigText(*text, config);
    return true;
}

bool DirectoryConfigStale() {
    return stale;
}

void MarkDirectoryConfigStale() {
    stale = true;
}

const DirectoryConfig& CurrentDirectoryConfig(const InstallPaths& paths) {
    LoadedConfig& loaded = Loaded();
    // Another program (an editor, the installer) may change the file while a
    // service runs: a changed file counts as stale too.
    bool changed = loaded.programDir != paths.ProgramDir;
    if (!changed && !loaded.file.empty()) {
        struct stat now {};
        // A known file that stat can no longer reach, or whose identity moved, counts as changed.
        changed = ::stat(loaded.file.c_str(), &now) != 0 || !SameIdentity(now, loaded.identity);
    } else if (!changed) {
        // Nothing was found last time: a file that exists now counts as a change.
        changed = !FindDirectoryConfigFile(paths).empty();
    }
    if (stale || changed) {
        // Only a switch of installation resets the items. For the same installation, a file that
        // vanished leaves the last values in place, because LoadDirectoryConfig then returns
        // false.
        if (loaded.programDir != paths.ProgramDir)
            loaded.config = DirectoryConfig{};
        loaded.programDir = paths.ProgramDir;
        loaded.file = FindDirectoryConfigFile(paths);
        // The identity is taken before the text is read, so a write that comes between the two
        // shows up as a change on the next call.
        loaded.identity = {};
        if (!loaded.file.empty())
            (void)::stat(loaded.file.c_str(), &loaded.identity);
        // A line taken out of the file takes its item with it; without a
        // file the items keep their values.
        DirectoryConfig fresh;
        // `fresh` starts from defaults, so a keyword removed from the file resets its item instead
        // of keeping the old value.
        if (LoadDirectoryConfig(paths, fresh))
            loaded.config = std::move(fresh);
    }
    // A reference into the shared static. A later call can overwrite it, so callers outside the
    // lock keep a copy (as ConfigFor does).
    return loaded.config;
}

} // namespace kestrova
