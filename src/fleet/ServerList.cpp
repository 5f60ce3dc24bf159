/*
 * Reads, checks, writes and queries the server list, a tab-separated text file with five fields
 * per line. Parse turns text into entries, checking each with EntryProblem and rejecting a name
 * already present in any letter case; Format writes them back behind a header that Parse skips.
 * Update is the read-change-write path: it locks a file beside the list, loads the list, runs the
 * caller's change, replaces the file and makes it private. Find and Select pick entries by name or
 * group, ignoring letter case.
 */
#include "fleet/ServerList.h"

#include "support/FileSystem.h"
#include "support/Strings.h"
#include "support/UniqueFd.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <sstream>
#include <sys/file.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

namespace kestrova::fleet {

namespace {

// The size limit Load passes to ReadRegularFile.
constexpr std::size_t kMaxListBytes = 1024 * 1024;
// Starts with '#', so Parse skips it as a comment.
constexpr const char* kHeader = "# kestrova servers: NAME, HOST:PORT, USER, TLS PIN, GROUP "
                                "(tab-separated; no passwords)\n";

// Compares byte by byte through tolower, so "Mail1" and "mail1" are the same name.
bool SameName(const std::string& a, const std::string& b) {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               return std::tolower(static_cast<unsigned char>(x)) ==
                      std::tolower(static_cast<unsigned char>(y));
           });
}

// Every tab splits, and empty fields are kept: "a\t\tb" gives "a", "", "b", and a line with no tab
// gives one part.
std::vector<std::string> SplitTabs(const std::string& line) {
    std::vector<std::string> parts;
    std::size_t start = 0;
    while (true) {
        const std::size_t tab = line.find('\t', start);
        parts.push_back(line.substr(start, tab - start));
        if (tab == std::string::npos)
            return parts;
        start = tab + 1;
    }
}

bool HasControl(const std::string& text) {
    return std::any_of(text.begin(), text.end(),
                       [](char c) { return static_cast<unsigned char>(c) < 0x20 || c == 0x7f; });
}

} // namespace

std::string ServerEntry::Address() const {
    // Any colon means an IPv6 host, which is bracketed: host "::1" and port 9 give "[::1]:9".
    const bool v6 = host.find(':') != std::string::npos;
    return (v6 ? "[" + host + "]" : host) + ":" + std::to_string(port);
}

bool ValidServerName(const std::string& name) {
    return !name.empty() && name.size() <= 64 && std::all_of(name.begin(), name.end(), [](char c) {
        return std::isalnum(static_cast<unsigned char>(c)) || c == '.' || c == '-' || c == '_';
    });
}

// A missing port means kDefaultControlPort. "[fe80::1]:8443" gives host fe80::1 and port 8443; an
// IPv6 host without brackets, such as "a:b:c", fails because its host part keeps a colon.
bool ParseServerAddress(const std::string& text, std::string& host, int& port) {
    std::string rest;
    port = kDefaultControlPort;
    if (text.starts_with("[")) {
        const std::size_t close = text.find(']');
        if (close == std::string::npos)
            return false;
        // "[]" leaves an empty host, which the final check rejects.
        host = text.substr(1, close - 1);
        rest = text.substr(close + 1);
        if (!rest.empty() && !rest.starts_with(":"))
            return false;
    } else {
        const std::size_t colon = text.rfind(':');
        // With no colon, rfind gives npos and the whole text is the host.
        host = text.substr(0, colon);
        if (colon != std::string::npos)
            rest = text.substr(colon);
        if (host.find(':') != std::string::npos)
            return false;
    }
    if (!rest.empty()) {
        // `rest` begins with ':', which is skipped before the number is parsed.
        const auto number = ParseInt(rest.substr(1));
        if (!number || *number < 1 || *number > 65535)
            return false;
        port = static_cast<int>(*number);
    }
    return !host.empty() && !HasControl(host) &&
           std::none_of(host.begin(), host.end(), [](char c) { return c == ' ' || c == '/'; });
}

bool ValidPin(const std::string& pin) {
    // "SHA256:" then 32 pairs with 31 colons between them.
    if (pin.size() != 7 + 32 * 3 - 1 || !pin.starts_with("SHA256:"))
        return false;
    for (std::size_t i = 7; i < pin.size(); ++i) {
        const bool colonPlace = (i - 7) % 3 == 2;
        const char c = pin[i];
        if (colonPlace ? c != ':' : !std::isxdigit(static_cast<unsigned char>(c)))
            return false;
    }
    return true;
}

// Returns the first problem found as text, or an empty string for a valid entry.
std::string EntryProblem(const ServerEntry& entry) {
    if (!ValidServerName(entry.name))
        return "a server's name is 1 to 64 letters, digits, '.', '-' or '_'";
    std::string host;
    int port = 0;
    // An IPv6 host fails the plain form because it holds a colon, so it is tried again in
    // brackets: "::1" becomes "[::1]:port".
    if (!ParseServerAddress(entry.host + ":" + std::to_string(entry.port), host, port) &&
        !ParseServerAddress("[" + entry.host + "]:" + std::to_string(entry.port), host, port))
        return "the server's address is HOST or HOST:PORT (port 1 to 65535)";
    if (entry.user.empty() || HasControl(entry.user))
        return "the administrator's name is empty or holds control characters";
    if (!entry.pin.empty() && !ValidPin(entry.pin))
        return "a TLS pin is SHA256: and 32 hexadecimal pairs separated by ':'";
    if (!entry.group.empty() && !ValidServerName(entry.group))
        return "a group's name is 1 to 64 letters, digits, '.', '-' or '_'";
    return {};
}

// An empty path means the default location.
ServerList::ServerList(std::string path) : path_(path.empty() ? DefaultPath() : std::move(path)) {}

// KESTROVA_SERVERS comes first, then XDG_CONFIG_HOME if it is absolute, then HOME, else the
// current directory: HOME=/home/a gives /home/a/.config/kestrova/servers.
std::string ServerList::DefaultPath() {
    if (const char* servers = std::getenv("KESTROVA_SERVERS"); servers && *servers)
        return servers;
    if (const char* config = std::getenv("XDG_CONFIG_HOME"); config && *config == '/')
        return std::string(config) + "/kestrova/servers";
    const char* home = std::getenv("HOME");
    return std::string(home && *home ? home : ".") + "/.config/kestrova/servers";
}

std::string ServerList::Format(const std::vector<ServerEntry>& entries) {
    std::string text = kHeader;
    for (const ServerEntry& entry : entries)
        text += entry.name + "\t" + entry.Address() + "\t" + entry.user + "\t" + entry.pin + "\t" +
                entry.group + "\n";
    return text;
}

// Stops at the first bad line; `entries` then holds the lines accepted before it.
Status ServerList::Parse(const std::string& text, std::vector<ServerEntry>& entries) {
    entries.clear();
    std::istringstream lines(text);
    std::string line;
    int number = 0;
    while (std::getline(lines, line)) {
        ++number;
        // Handles CRLF line endings.
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        // Skipped lines still count, so the numbers in messages match the file.
        if (line.empty() || line.front() == '#')
            continue;
        const std::vector<std::string> parts = SplitTabs(line);
        const auto bad = [&](const std::string& why) {
            return Status::Failure("line " + std::to_string(number) +
                                   " of the server list: " + why);
        };
        if (parts.size() != 5)
            return bad("not five tab-separated fields");
        ServerEntry entry;
        entry.name = parts[0];
        if (!ParseServerAddress(parts[1], entry.host, entry.port))
            return bad("the address \"" + parts[1] + "\" is not HOST:PORT");
        entry.user = parts[2];
        entry.pin = parts[3];
        entry.group = parts[4];
        if (const std::string problem = EntryProblem(entry); !problem.empty())
            return bad(problem);
        // Find ignores letter case, so "Web1" after "web1" counts as a second server.
        if (Find(entries, entry.name))
            return bad("a second server named " + entry.name);
        entries.push_back(std::move(entry));
    }
    return Status::Ok();
}

Status ServerList::Load(std::vector<ServerEntry>& entries) const {
    entries.clear();
    std::string bytes;
    const int error = ReadRegularFile(path_, kMaxListBytes, bytes);
    // A list file that does not exist yet is an empty list, not an error.
    if (error == ENOENT)
        return Status::Ok();
    if (error != 0)
        return Status::Failure(FileReadProblem(path_, error));
    return Parse(bytes, entries);
}

// Tries a non-blocking flock every 20 ms for up to 10 seconds, retrying on EINTR too; O_NOFOLLOW
// refuses a symlink at the lock's path. The lock holds while `lock` stays open.
Status LockBeside(const std::string& file, UniqueFd& lock) {
    const std::string name = file + ".lock";
    lock = UniqueFd(::open(name.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600));
    if (!lock.ok())
        return Status::Failure("cannot open " + name + ": " + std::strerror(errno));
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (::flock(lock.get(), LOCK_EX | LOCK_NB) != 0) {
        if (errno != EWOULDBLOCK && errno != EINTR)
            return Status::Failure("cannot lock " + name + ": " + std::strerror(errno));
        if (std::chrono::steady_clock::now() >= deadline)
            return Status::Failure(name + " has been locked by another program for 10 seconds; "
                                          "try again when it has finished");
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return Status::Ok();
}

Status
ServerList::Update(const std::function<Status(std::vector<ServerEntry>& entries)>& change) const {
    const std::filesystem::path file(path_);
    if (file.has_parent_path() && !ForceDirectories(file.parent_path().string()))
        return Status::Failure("cannot create the directory of " + path_);
    // The lock lives in a file of its own beside the list: the list itself is
    // replaced by a rename, which a lock on it would not survive.
    UniqueFd lock;
    if (Status locked = LockBeside(path_, lock); !locked)
        return locked;
    std::vector<ServerEntry> entries;
    // Loaded only under the lock, so the change sees the list as last written and no other writer
    // can slip in between.
    if (Status loaded = Load(entries); !loaded)
        return loaded;
    // A failing change returns before the write, so the file stays as it was.
    if (Status changed = change(entries); !changed)
        return changed;
    if (!WriteFileReplacing(path_, Format(entries)))
        return Status::Failure("cannot write " + path_);
    // The list names the administrators of the servers: this user's only.
    if (::chmod(path_.c_str(), 0600) != 0)
        return Status::Failure("cannot make " + path_ + " private: " + std::strerror(errno));
    return Status::Ok();
}

// The pointer points into `entries` and stays valid only while that vector is not changed.
const ServerEntry* ServerList::Find(const std::vector<ServerEntry>& entries,
                                    const std::string& name) {
    for (const ServerEntry& entry : entries)
        if (SameName(entry.name, name))
            return &entry;
    return nullptr;
}

// Takes the union of named servers and group members in list order, each at most once; an unknown
// name or a group with no member fails. With no names and no groups, `chosen` is empty and the
// call succeeds.
Status ServerList::Select(const std::vector<ServerEntry>& entries,
                          const std::vector<std::string>& names,
                          const std::vector<std::string>& groups,
                          std::vector<ServerEntry>& chosen) {
    chosen.clear();
    std::vector<bool> taken(entries.size(), false);
    for (const std::string& name : names) {
        const ServerEntry* entry = Find(entries, name);
        if (!entry)
            return Status::Failure("no server named \"" + name + "\" in the server list");
        // The index comes from the pointer's distance into `entries`, which Find returns into that
        // same vector.
        taken[static_cast<std::size_t>(entry - entries.data())] = true;
    }
    for (const std::string& group : groups) {
        bool any = false;
        for (std::size_t i = 0; i < entries.size(); ++i)
            if (SameName(entries[i].group, group))
                taken[i] = any = true;
        if (!any)
            return Status::Failure("no server of the group \"" + group + "\" in the server list");
    }
    for (std::size_t i = 0; i < entries.size(); ++i)
        if (taken[i])
            chosen.push_back(entries[i]);
    return Status::Ok();
}

} // namespace kestrova::fleet
