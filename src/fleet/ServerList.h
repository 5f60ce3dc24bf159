#pragma once
// The servers one administrator looks after: one line per server in a file of
// the user's configuration directory, shared by kestrova-admin and the
// console. A line holds the server's name, HOST:PORT, the administrator to
// log in as, the SHA-256 fingerprint its TLS certificate is pinned to (empty:
// a plain link) and an optional group, separated by tabs. Passwords are never
// kept here.
//
// The file is KESTROVA_SERVERS when that is set, else
// $XDG_CONFIG_HOME/kestrova/servers, else ~/.config/kestrova/servers. It is
// written whole through a temporary file (mode 0600), and a change (add,
// remove) reads and writes it under an exclusive lock, so two programs that
// change the list at once both keep their change.

#include "support/Status.h"
#include "support/UniqueFd.h"

#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace kestrova::fleet {

inline constexpr int kDefaultControlPort = 32000;

struct ServerEntry {
    std::string name;
    std::string host;
    int port = kDefaultControlPort;
    std::string user;
    std::string pin;   // "SHA256:AB:CD:..." or empty
    std::string group; // may be empty

    std::string Address() const; // HOST:PORT
    bool operator==(const ServerEntry&) const = default;
};

// A name or group: 1 to 64 letters, digits, '.', '-' and '_'.
bool ValidServerName(const std::string& name);
// HOST or HOST:PORT (port 1 to 65535; an IPv6 literal in brackets).
[[nodiscard]] bool ParseServerAddress(const std::string& text, std::string& host, int& port);
// "SHA256:" and 32 bytes as upper-case hexadecimal pairs joined by ':'.
bool ValidPin(const std::string& pin);
// Why the entry cannot be kept (empty when it can).
std::string EntryProblem(const ServerEntry& entry);

// Locks FILE.lock beside a file of the administrator's own that is replaced
// by a rename (a lock on the file itself would not survive it). Another
// program of ours holds it only while it reads and writes the file; one that
// keeps it longer than the deadline is reported, never waited for without end.
[[nodiscard]] Status LockBeside(const std::string& file, UniqueFd& lock);

class ServerList {
public:
    // `path` empty: the default file above.
    explicit ServerList(std::string path = {});
    static std::string DefaultPath();
    const std::string& Path() const { return path_; }

    // The entries in the file's order; a missing file is an empty list. A
    // line that cannot be read fails the whole load, with its number.
    [[nodiscard]] Status Load(std::vector<ServerEntry>& entries) const;
    // Reads the list, lets `change` edit it, and writes it back, all under
    // the file's lock. `change` returns a failure to leave the file as it is.
    [[nodiscard]] Status
    Update(const std::function<Status(std::vector<ServerEntry>& entries)>& change) const;

    // The entry named `name` (letter case ignored).
    static const ServerEntry* Find(const std::vector<ServerEntry>& entries,
                                   const std::string& name);
    // The entries named in `names` and those of the `groups`, in the list's
    // order, each once; fails on a name or group the list does not hold.
    [[nodiscard]] static Status Select(const std::vector<ServerEntry>& entries,
                                       const std::vector<std::string>& names,
                                       const std::vector<std::string>& groups,
                                       std::vector<ServerEntry>& chosen);

    // The file's text for `entries`, and the entries of a text.
    static std::string Format(const std::vector<ServerEntry>& entries);
    [[nodiscard]] static Status Parse(const std::string& text, std::vector<ServerEntry>& entries);

private:
    std::string path_;
};

} // namespace kestrova::fleet
