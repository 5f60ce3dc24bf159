#pragma once
// Where the shared address book lives and how the console binds to it: read
// from the directory server's configuration file "ldap\slapd.conf" below the
// program directory (or below the installer's "InstallDir"), and kept for the
// whole run until it is marked stale (at start, after settings were applied,
// and by the directory page's "Reload").

#include "store/install/InstallPaths.h"

#include <string>
#include <string_view>

namespace kestrova {

// How the connection to the directory is protected.
enum class DirectoryTls {
    None,     // plain LDAP on the directory port (LDAPPortEdit)
    Ldaps,    // TLS from the first byte, on the SSL port (LDAPSSLEdit)
    StartTls, // plain LDAP on the directory port, upgraded before the bind
};

struct DirectoryConfig {
    std::string DirectorySuffix;       // "suffix"
    std::string DirectoryUserSuffix;   // "usersuffix"
    std::string DirectoryRootDN;       // "rootdn"
    std::string DirectoryRootPassword; // "rootpw"
    // The client's own keywords of the file: "clienttls" ("ldaps",
    // "starttls" or "none") and "clienttlscacert" (a CA certificate file the
    // directory's certificate must chain to; the system's store without it).
    DirectoryTls Tls = DirectoryTls::None;
    std::string TlsCACertificate;
};

// The file's name below a program or installation directory.
inline constexpr std::string_view DirectoryConfigFileName = "ldap\\slapd.conf";

// Applies the lines of a configuration text: keyword (case ignored) and
// value, one quote removed from each end of the value; the known keywords set
// their items, a later line overriding an earlier one.
void ApplyDirectoryConfigText(std::string_view text, DirectoryConfig& config);

// The host path of the configuration file in use: below the program
// directory, else below "InstallDir"; empty when neither exists.
std::string FindDirectoryConfigFile(const InstallPaths& paths);

// Reads the file into `config`; false (and `config` unchanged) when no file
// was found.
[[nodiscard]] bool LoadDirectoryConfig(const InstallPaths& paths, DirectoryConfig& config);

// The process-wide flag: set at start, after every successful apply of the
// settings and by "Reload"; the next synchronisation rereads the file.
bool DirectoryConfigStale();
void MarkDirectoryConfigStale();

// The process's configuration for the installation, reread when stale (or
// when the file changed on disk since, or another installation is asked for).
// Call under lock 1 (StoreLock::DirectorySync).
const DirectoryConfig& CurrentDirectoryConfig(const InstallPaths& paths);

} // namespace kestrova
