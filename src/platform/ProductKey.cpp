/*
 * Finds the settings INI file that the console shares with the installer and reads its InstallDir
 * value from it. ProductKeyFile picks the path from the environment. ProductInstallDir reads that
 * file (at most 1 MiB) and scans it line by line for InstallDir, either in the unnamed leading
 * section or in [General]. It then undoes the writer's quoting and escaping.
 */
#include "platform/ProductKey.h"

#include "support/FileSystem.h"
#include "support/Strings.h"

#include <cstdlib>

namespace kestrova::platform {

namespace {

// The key's file is small; anything larger is not ours.
constexpr std::size_t MaxKeyFileBytes = 1 << 20;

std::string Environment(const char* name) {
    // getenv gives null for an unset variable; both that and an empty value yield an empty string,
    // which the callers here treat as unset.
    const char* value = std::getenv(name);
    return value ? std::string(value) : std::string();
}

} // namespace

std::string ProductKeyFile() {
    // KESTROVA_CONSOLE_SETTINGS, when it is set and non-empty, names the file outright and wins
    // over both directories.
    if (std::string file = Environment("KESTROVA_CONSOLE_SETTINGS"); !file.empty())
        return file;
    std::string base = Environment("XDG_CONFIG_HOME");
    if (base.empty()) {
        const std::string home = Environment("HOME");
        // With neither XDG_CONFIG_HOME nor HOME set, the path is unknown, and the empty string
        // tells ProductInstallDir to give up.
        if (home.empty())
            return {};
        base = home + "/.config";
    }
    return base + "/Brenmoral/Kestrova MailServer.ini";
}

std::string ProductInstallDir() {
    const std::string file = ProductKeyFile();
    if (file.empty())
        return {};
    const auto text = ReadFileBytes(file, MaxKeyFileBytes);
    if (!text)
        return {};
    // The INI form: values outside any section or in [General] belong to the
    // key itself.
    bool general = true;
    std::size_t start = 0;
    while (start < text->size()) {
        std::size_t end = text->find('\n', start);
        if (end == std::string::npos)
            end = text->size();
        const std::string line = Trim(std::string_view(*text).substr(start, end - start));
        start = end + 1;
        if (line.empty() || line[0] == ';' || line[0] == '#')
            continue;
        if (line.front() == '[') {
            // Each header switches the state: any section other than [General], as SameText
            // compares it, turns matching off until the next header.
            general = SameText(line, "[General]");
            continue;
        }
        const std::size_t eq = line.find('=');
        // The key name is compared exactly after trimming; the first matching line wins, and later
        // ones are never read.
        if (!general || eq == std::string::npos || Trim(line.substr(0, eq)) != "InstallDir")
            continue;
        std::string value = Trim(line.substr(eq + 1));
        // A value wrapped in quote marks loses those two marks; a lone quote at only one end
        // stays.
        if (value.size() >= 2 && value.front() == '"' && value.back() == '"')
            value = value.substr(1, value.size() - 2);
        // The INI writer doubles a backslash and escapes a quote.
        std::string plain;
        for (std::size_t i = 0; i < value.size(); ++i) {
            // Two backslashes become one, and a backslash followed by a quote becomes a quote. A
            // backslash before any other character, or at the end, is kept as it is.
            if (value[i] == '\\' && i + 1 < value.size() &&
                (value[i + 1] == '\\' || value[i + 1] == '"'))
                ++i;
            plain += value[i];
        }
        return plain;
    }
    // With no InstallDir line in the top section or in [General], the answer is empty, just as
    // when the file is missing.
    return {};
}

} // namespace kestrova::platform
