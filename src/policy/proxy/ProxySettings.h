#pragma once
// The web proxy's settings, "proxy.cfg": one "Key=value" line per setting,
// lines ended by CR LF. Reading applies the comment rule to each line, takes a
// key when the line starts with it (letter case disregarded) and the value
// after the first "="; unknown lines are skipped, and a key the file lacks
// leaves its setting as it was. A new file gets the fifteen keys in their
// order; an existing one keeps every byte but the lines of the keys changed.
//
// The users are held as the file holds them ("name:password;name:password");
// the window shows one entry a line. The antivirus bypass list is held
// lower-cased without spaces and enclosed in ";" (";.gif;.jpg;"), and shown
// and written without the enclosing ";".

#include "support/Status.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kestrova {

inline constexpr std::string_view ProxyConfigFileName = "proxy.cfg";
inline constexpr std::string_view ProxyFilterDefault = "proxyfilter.dat";
inline constexpr std::string_view ProxyTunnelFilterDefault = "proxytunnelfilter.dat";

struct TProxySettings {
    bool active = false;
    bool logging = false;
    // Trimmed as read, and written back as it is: the file keeps the form it
    // has (with or without a trailing "\"). A value set anew gets the
    // trailing "\" the console has always written.
    std::string loggingPath;
    std::string parentProxy;
    std::string filterFile = std::string(ProxyFilterDefault);
    std::string tunnelFilterFile = std::string(ProxyTunnelFilterDefault);
    bool authenticate = false;
    std::string users; // entries joined by ";"
    bool dayLogging = false;
    int32_t deleteLogs = 0;
    bool commonLog = false;
    bool antivirus = false;
    int32_t antivirusSize = 8192;
    int32_t antivirusPercentage = 50;
    std::string antivirusBypass = ";.gif;.jpg;.png;"; // held form

    bool operator==(const TProxySettings&) const = default;

    // Applies the lines of a proxy.cfg text; a "Filter_File" or
    // "Tunnel_Filter_File" left empty takes its default name.
    void Read(std::string_view text);
    // The fifteen lines.
    std::string Format() const;
    // Ok when every value reads back from Format() as it is; otherwise the
    // refusal of the first that would not (see SetProxyValue).
    [[nodiscard]] Status Check() const;

    // The logging directory as shown: with a trailing "\" when not empty.
    std::string LoggingPathShown() const;
    // Takes the logging directory as the window shows it: a text equal to
    // LoggingPathShown() keeps the held value (bytes as read); another is
    // set anew (see SetProxyValue).
    [[nodiscard]] Status SetLoggingPathShown(std::string_view shown);
    // The users one entry a line (LF between them), as the window shows them.
    std::string UsersShown() const;
    // Takes the users' lines (LF or CR LF between them): each trimmed, blank
    // lines dropped, joined by ";". Refused when an entry holds ";", which
    // would read back as two entries.
    [[nodiscard]] Status SetUsersShown(std::string_view lines);
    // The bypass list as shown and written: without the enclosing ";".
    std::string BypassShown() const;
    void SetBypassShown(std::string_view text);
};

// The held form of a bypass list: lower case, no spaces, no empty items, one
// ";" at each end (empty for an empty list).
std::string NormaliseProxyBypass(std::string_view text);

// The keys of the file with the form a value takes, for `proxy get|set`.
enum class ProxyValueKind { Flag, Text, Path, Number, Users, Bypass };
struct ProxyKey {
    std::string_view name; // without "="
    ProxyValueKind kind;
};
const std::vector<ProxyKey>& ProxyKeys();
std::optional<ProxyKey> FindProxyKey(std::string_view name);

// The keys whose values differ between the two settings, in the file's order.
std::vector<ProxyKey> ChangedProxyKeys(const TProxySettings& from, const TProxySettings& to);

// The bytes of a proxy.cfg with `keys` set to their values in `settings` and
// every other byte kept: the line a key is read from (the last that names it)
// becomes "Key=value" with its own line end, and a key the file lacks gets a
// line at the end. An empty text gives the fifteen lines, with the defaults
// for the keys not named.
std::string MergeProxyText(std::string_view text, const TProxySettings& settings,
                           const std::vector<ProxyKey>& keys);

// The value of a key as the file holds it after writing.
std::string ProxyValue(const TProxySettings& settings, const ProxyKey& key);
// Sets a key from a value in the file's form. Refused, changing nothing,
// for a value the file cannot hold (a line break), a flag other than 0 or 1,
// a number that is not a whole decimal number in its range.
[[nodiscard]] Status SetProxyValue(TProxySettings& settings, const ProxyKey& key,
                                   std::string_view value);

} // namespace kestrova
