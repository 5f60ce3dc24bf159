/*
 * Checks a connection text against the driver policy and rewrites an accepted one as a driver
 * connection string. Check parses either the three-part DSN form or KEY=value pairs and refuses
 * listed attributes. It takes the driver from DRIVER, or else from the data source's odbc.ini
 * section. ResolveDriver then finds the driver's file through odbcinst.ini and the search
 * directories, and checks its real path against the library and forbidden directories. The output
 * is DRIVER={path}, then the entry's attributes the text does not override, then the text's own,
 * then UID and PWD, with each value braced where needed.
 */
#include "support/OdbcDriverPolicy.h"

#include <cctype>
#include <climits>
#include <cstdlib>
#include <fstream>
#include <optional>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>

namespace kestrova {

namespace {

// One attribute of a connection string or an odbc.ini entry, in its order.
struct Attribute {
    std::string key;
    std::string value;
};
using Attributes = std::vector<Attribute>;

// A text equal to this after trimming counts as no connection, just as an empty one does.
constexpr std::string_view kPlaceholder = "DSN;username;password";
// ReadIniSection stops once lines totalling this many bytes, each counted with its newline, have
// been read; entries after that point are not seen.
constexpr std::size_t kMaxIniBytes = 1u << 20;

// Attributes that load code or read data sources from files of their own:
// the SQLite driver's extensions, the driver manager's attribute settings
// (a translation library among them), file data sources and tracing
// libraries.
constexpr std::string_view kRefusedKeys[] = {
    "filedsn",   "savefile",       "loadext",         "dmconnattr", "dmstmtattr",
    "dmenvattr", "translationdll", "translationname", "tracedll",   "tracelibrary",
    "tracefile", "setup",          "setup64",
};

// A name from the connection text or an odbc.ini as a message shows it:
// control characters would break the one line of the message.
std::string Shown(std::string_view text) {
    // At most 200 bytes are kept, and bytes from 0x80 upward pass unchanged.
    std::string out(text.substr(0, 200));
    for (char& c : out)
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F)
            c = '?';
    return out;
}

// Lowercases byte by byte through tolower, so key matching ignores only the case the current C
// locale knows.
std::string Lower(std::string_view text) {
    std::string out(text);
    for (char& c : out)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return out;
}

std::string Trim(std::string_view text) {
    std::size_t begin = 0, end = text.size();
    // Every byte up to and including the space counts as blank, so tabs and other control bytes
    // are trimmed too.
    while (begin < end && static_cast<unsigned char>(text[begin]) <= ' ')
        ++begin;
    while (end > begin && static_cast<unsigned char>(text[end - 1]) <= ' ')
        --end;
    return std::string(text.substr(begin, end - begin));
}

// "KEY=value;KEY={va;lue};..." as the driver manager reads it: a value in
// braces may hold ";" and "}}" stands for "}".
Attributes ParseConnectionString(std::string_view text) {
    Attributes out;
    std::size_t i = 0;
    while (i < text.size()) {
        // Example: for "A;B=1", eq is 3 and semi is 1, so "A" has no "=" before its ';' and is
        // skipped.
        const std::size_t eq = text.find('=', i);
        const std::size_t semi = text.find(';', i);
        if (eq == std::string_view::npos || (semi != std::string_view::npos && semi < eq)) {
            // A part without "=": nothing the driver manager would use.
            if (semi == std::string_view::npos)
                break;
            i = semi + 1;
            continue;
        }
        Attribute a;
        a.key = Trim(text.substr(i, eq - i));
        i = eq + 1;
        // Only spaces are skipped before a value, so a brace after them still opens a braced
        // value.
        while (i < text.size() && text[i] == ' ')
            ++i;
        if (i < text.size() && text[i] == '{') {
            ++i;
            while (i < text.size()) {
                if (text[i] == '}') {
                    // Inside braces, "}}" adds one '}' and a single '}' ends the value. For
                    // example, "PWD={a}}b;c}" gives the value a}b;c.
                    if (i + 1 < text.size() && text[i + 1] == '}') {
                        a.value += '}';
                        i += 2;
                        continue;
                    }
                    ++i;
                    break;
                }
                a.value += text[i++];
            }
            // Anything between the closing brace and the next ';' is dropped. A value whose
            // closing brace never comes runs to the end of the text.
            const std::size_t next = text.find(';', i);
            i = next == std::string_view::npos ? text.size() : next + 1;
        } else {
            const std::size_t next = text.find(';', i);
            const std::size_t end = next == std::string_view::npos ? text.size() : next;
            a.value = Trim(text.substr(i, end - i));
            i = next == std::string_view::npos ? text.size() : next + 1;
        }
        // A part such as "=x" gives an empty key and is dropped.
        if (!a.key.empty())
            out.push_back(std::move(a));
    }
    return out;
}

// Returns the first attribute whose lowercased key equals lowerKey, which callers must pass
// already lowercased; later duplicates are never returned.
const Attribute* Find(const Attributes& attributes, std::string_view lowerKey) {
    for (const Attribute& a : attributes)
        if (Lower(a.key) == lowerKey)
            return &a;
    return nullptr;
}

// The entries of [section] of an INI file (names without regard to case), or
// nothing when the file or the section is missing.
std::optional<Attributes> ReadIniSection(const std::string& file, std::string_view section) {
    // An empty path, as for user data sources when none were found, reads as a missing file.
    if (file.empty())
        return std::nullopt;
    std::ifstream in(file, std::ios::binary);
    if (!in)
        return std::nullopt;
    const std::string wanted = Lower(Trim(section));
    std::optional<Attributes> found;
    bool inside = false;
    std::string line;
    std::size_t read = 0;
    while (std::getline(in, line)) {
        read += line.size() + 1;
        if (read > kMaxIniBytes)
            break;
        // getline on a binary stream keeps the CR of CRLF lines; Trim removes it.
        const std::string t = Trim(line);
        if (t.empty() || t.front() == ';' || t.front() == '#')
            continue;
        if (t.front() == '[') {
            const std::size_t close = t.find(']');
            // For example, "[ SQLite3 ]" matches the section "sqlite3", while a header without ']'
            // closes the current section without opening one.
            inside = close != std::string::npos && Lower(Trim(t.substr(1, close - 1))) == wanted;
            // The first section of that name counts, as for the driver manager.
            if (inside && found)
                break;
            // found becomes engaged as soon as the header is seen, so a section with no entries
            // still counts as found, unlike a missing one.
            if (inside)
                found.emplace();
            continue;
        }
        if (!inside)
            continue;
        const std::size_t eq = t.find('=');
        if (eq == std::string::npos)
            continue;
        // found is always engaged here, since inside becomes true only together with emplace.
        // Duplicate keys are kept in order.
        found->push_back({Trim(t.substr(0, eq)), Trim(t.substr(eq + 1))});
    }
    return found;
}

std::optional<std::string> RealPath(const std::string& path) {
    char buffer[PATH_MAX];
    // realpath resolves links, "." and "..", and it fails for a path that does not exist.
    if (::realpath(path.c_str(), buffer) == nullptr)
        return std::nullopt;
    return std::string(buffer);
}

bool IsBelow(const std::string& path, const std::string& directory) {
    const auto real = RealPath(directory);
    if (!real)
        return false;
    // A '/' is appended so that /usr/lib does not cover /usr/lib64; only the root is used as it
    // is.
    const std::string prefix = *real == "/" ? *real : *real + "/";
    return path == *real || path.starts_with(prefix);
}

std::string RefusedDriver(std::string_view driver, const OdbcDriverPolicy::Places& places) {
    return "The ODBC driver \"" + Shown(driver) +
           "\" is not accepted: name a driver registered in " + places.systemDriverList +
           " or a driver file in a system library directory (/usr/lib, /lib, /usr/local/lib) "
           "outside the installation.";
}

// The checked absolute path of the driver a DRIVER value (or an odbc.ini
// entry's Driver) names, or the refusal.
std::optional<std::string> ResolveDriver(const std::string& driver,
                                         const OdbcDriverPolicy::Places& places,
                                         std::string& message) {
    std::string file = driver;
    // A name without '/' must be registered: its section in the driver list needs a non-empty
    // Driver entry, whose value replaces the name.
    if (driver.find('/') == std::string::npos) {
        const auto entry = ReadIniSection(places.systemDriverList, driver);
        const Attribute* library = entry ? Find(*entry, "driver") : nullptr;
        if (!library || library->value.empty()) {
            message = RefusedDriver(driver, places);
            return std::nullopt;
        }
        file = library->value;
        // A bare file name from that entry is looked up in searchDirectories in order, and the
        // first that exists is used; the checks below still apply to it.
        if (file.find('/') == std::string::npos) {
            std::string located;
            for (const std::string& directory : places.searchDirectories) {
                const std::string candidate = directory + "/" + file;
                if (::access(candidate.c_str(), F_OK) == 0) {
                    located = candidate;
                    break;
                }
            }
            if (located.empty()) {
                message = "The ODBC driver \"" + Shown(driver) + "\" is registered in " +
                          places.systemDriverList + ", but its file " + Shown(file) +
                          " is in no system library directory.";
                return std::nullopt;
            }
            file = located;
        }
    }
    // A path with '/' that does not start with it gets no real path and is refused. file is never
    // empty here, because Check refuses an empty driver and this function refuses an empty
    // registered value.
    const auto real = file.front() == '/' ? RealPath(file) : std::nullopt;
    struct stat st {};
    // The driver must be a regular file that others cannot write.
    bool ok = real && ::stat(real->c_str(), &st) == 0 && S_ISREG(st.st_mode) &&
              (st.st_mode & S_IWOTH) == 0;
    if (ok) {
        bool system = false;
        for (const std::string& directory : places.libraryDirectories)
            system = system || IsBelow(*real, directory);
        ok = system;
    }
    // Even below a library directory, lying inside any non-empty forbidden directory refuses the
    // driver, for example an installation under /usr/local/lib.
    for (const std::string& directory : places.forbiddenDirectories) {
        if (ok && !directory.empty() && IsBelow(*real, directory))
            ok = false;
    }
    struct stat parent {};
    if (ok) {
        // The file's directory must not be writable by others either; for "/x.so" the prefix is
        // empty and "/" is checked.
        const std::string dir = real->substr(0, real->rfind('/'));
        ok = ::stat(dir.empty() ? "/" : dir.c_str(), &parent) == 0 &&
             (parent.st_mode & S_IWOTH) == 0;
    }
    if (!ok) {
        message = RefusedDriver(driver, places);
        return std::nullopt;
    }
    return *real;
}

std::string Braced(const std::string& value) {
    // A value without ';', '{' or '}' and without blanks at either end is written bare. Any other
    // value is braced with each '}' doubled, which ParseConnectionString reads back, so a}b
    // becomes {a}}b}.
    if (value.find_first_of(";{}") == std::string::npos && Trim(value) == value)
        return value;
    std::string out = "{";
    for (char c : value) {
        out += c;
        if (c == '}')
            out += '}';
    }
    return out + "}";
}

// which receives the key as written, not lowercased.
bool HasRefusedKey(const Attributes& attributes, std::string& which) {
    for (const Attribute& a : attributes) {
        const std::string key = Lower(a.key);
        for (std::string_view refused : kRefusedKeys) {
            if (key == refused) {
                which = a.key;
                return true;
            }
        }
    }
    return false;
}

} // namespace

OdbcDriverPolicy::Places OdbcDriverPolicy::SystemPlaces(const std::string& configDir,
                                                        std::vector<std::string> forbidden) {
    Places places;
    places.systemDriverList = "/etc/odbcinst.ini";
    places.systemDataSources = "/etc/odbc.ini";
    // A non-empty ODBCINI is used even if the file is missing, whereas configDir's odbc.ini is
    // used only when it is readable.
    if (const char* ini = std::getenv("ODBCINI"); ini && *ini) {
        places.userDataSources = ini;
    } else if (!configDir.empty() &&
               ::access((configDir + (configDir.back() == '/' ? "" : "/") + "odbc.ini").c_str(),
                        R_OK) == 0) {
        places.userDataSources = configDir + (configDir.back() == '/' ? "" : "/") + "odbc.ini";
    } else if (const char* home = std::getenv("HOME"); home && *home) {
        places.userDataSources = std::string(home) + "/.odbc.ini";
    }
    places.libraryDirectories = {"/usr/lib", "/lib",       "/usr/local/lib", "/usr/lib64",
                                 "/lib64",   "/usr/lib32", "/lib32"};
#ifdef KESTROVA_MULTIARCH
    // When the build defines KESTROVA_MULTIARCH, the multiarch directories are searched before the
    // generic ones.
    const std::string arch = KESTROVA_MULTIARCH;
    places.searchDirectories = {"/usr/lib/" + arch + "/odbc", "/usr/lib/" + arch, "/lib/" + arch};
#endif
    for (const char* directory :
         {"/usr/lib/odbc", "/usr/lib", "/usr/local/lib", "/usr/lib64", "/lib64", "/lib"})
        places.searchDirectories.emplace_back(directory);
    places.forbiddenDirectories = std::move(forbidden);
    return places;
}

OdbcDriverPolicy::Result OdbcDriverPolicy::Check(std::string_view connection,
                                                 const Places& places) {
    Result result;
    const std::string text = Trim(connection);
    // Because the text is trimmed first, blanks alone or the placeholder padded with blanks give
    // Empty.
    if (text.empty() || text == kPlaceholder) {
        result.verdict = Verdict::Empty;
        return result;
    }
    Attributes given;
    std::string dsn, user, password;
    // The three-part form: "Acc;bob;s;x" gives dsn Acc, user bob and password "s;x", with user and
    // password left untrimmed. given stays empty in this form.
    if (text.find('=') == std::string::npos) {
        // "DSN;username;password"
        const std::size_t first = text.find(';');
        dsn = Trim(text.substr(0, first));
        if (first != std::string::npos) {
            const std::size_t second = text.find(';', first + 1);
            user = text.substr(first + 1, second == std::string::npos ? std::string::npos
                                                                      : second - first - 1);
            if (second != std::string::npos)
                password = text.substr(second + 1);
        }
    } else {
        given = ParseConnectionString(text);
        // DSN counts only when there is no DRIVER; when both are given, DRIVER decides and DSN is
        // dropped below.
        if (const Attribute* a = Find(given, "dsn"); a && !Find(given, "driver"))
            dsn = a->value;
    }
    std::string refusedKey;
    if (HasRefusedKey(given, refusedKey)) {
        result.message = "The connection attribute " + Shown(refusedKey) +
                         " is not accepted: it would make the ODBC driver load other files.";
        return result;
    }

    Attributes merged;
    std::string driver;
    if (const Attribute* a = Find(given, "driver")) {
        driver = a->value;
    } else {
        if (dsn.empty()) {
            result.message = "The connection text names no ODBC driver and no data source.";
            return result;
        }
        // The user's file is tried first; the system file is read when the user's file is missing
        // or lacks the section.
        auto entry = ReadIniSection(places.userDataSources, dsn);
        if (!entry)
            entry = ReadIniSection(places.systemDataSources, dsn);
        if (!entry) {
            result.verdict = Verdict::Undefined;
            result.message = "The data source " + Shown(dsn) +
                             " of the connection text is not defined: define it in odbc.ini "
                             "(or ODBCINI), or give a driver connection string such as "
                             "DRIVER=SQLite3;Database=/path/accounts.db.";
            return result;
        }
        if (HasRefusedKey(*entry, refusedKey)) {
            result.message = "The data source " + Shown(dsn) + " sets " + Shown(refusedKey) +
                             ", which is not accepted: it would make the ODBC driver load "
                             "other files.";
            return result;
        }
        const Attribute* named = Find(*entry, "driver");
        if (!named || named->value.empty()) {
            result.message = "The data source " + Shown(dsn) + " names no ODBC driver.";
            return result;
        }
        driver = named->value;
        // The entry's other settings are kept unless the text gives the same key in any case, so
        // the text's values win; Driver and Description are never passed on.
        for (const Attribute& item : *entry) {
            const std::string key = Lower(item.key);
            if (key != "driver" && key != "description" && !Find(given, key))
                merged.push_back(item);
        }
    }
    // Reached when the text gives DRIVER with an empty or blank value.
    if (driver.empty()) {
        result.message = "The connection text names an empty ODBC driver.";
        return result;
    }
    // On refusal ResolveDriver has filled in result.message, and the verdict is still Refused.
    const auto path = ResolveDriver(driver, places, result.message);
    if (!path)
        return result;

    // The text's own attributes follow the entry's in their order. DRIVER and DSN are left out,
    // since the driver is named by its path.
    for (const Attribute& a : given) {
        const std::string key = Lower(a.key);
        if (key != "driver" && key != "dsn")
            merged.push_back(a);
    }
    // user and password are set only by the three-part form.
    if (!user.empty())
        merged.push_back({"UID", user});
    if (!password.empty())
        merged.push_back({"PWD", password});
    result.driverConnection = "DRIVER={" + *path + "};";
    for (const Attribute& a : merged)
        result.driverConnection += a.key + "=" + Braced(a.value) + ";";
    result.verdict = Verdict::Accepted;
    result.message.clear();
    return result;
}

// Empty and Undefined both give Ok here; only Refused fails.
Status OdbcDriverPolicy::CheckSetting(std::string_view connection, const Places& places) {
    const Result result = Check(connection, places);
    if (result.verdict == Verdict::Refused)
        return Status::Failure(result.message);
    return Status::Ok();
}

} // namespace kestrova
