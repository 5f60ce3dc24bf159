#pragma once
// The server side of the two information commands of the policy windows:
// 4132, the integrated antivirus engine's version and signature databases,
// and 4139, the two counters of the antispam word database. Both read this
// machine's files and engine; the console's local mode calls the same
// functions, so both modes show the same.

#include "remote/link/CommandTable.h"

#include <string>

namespace kestrova {
class Installation;
struct InstallPaths;
} // namespace kestrova

namespace kestrova::remote {

// The first line of the antispam word database, split at TAB: the fourth
// and fifth fields are the texts the antispam window shows (the first three
// are counts it does not show).
struct SpamDatabaseCounters {
    bool available = false; // the database exists and its first line has five fields
    std::string first;      // the fourth field
    std::string second;     // the fifth field
};
inline constexpr const char* kSpamDatabaseFileName = "Spam.db";
// InstallRoot + "Spam\" + Spam.db. Only its first line is read, and at most
// 64 KiB of it.
SpamDatabaseCounters ReadSpamDatabaseCounters(const InstallPaths& paths);

// The integrated engine's signature databases: the "clamav" folder of the
// program directory when it exists (host form), otherwise empty (the
// engine's own directory).
std::string AntivirusDatabaseDirectory(const InstallPaths& paths);

// The engine library, as the console, kestrova-admin and the Control service
// load it: KESTROVA_ANTIVIRUS_LIBRARY when set (tests point it at a missing
// file to see an installation without the engine), else libclamav.
std::string AntivirusEngineLibrary();

class PolicyInfoServer {
public:
    explicit PolicyInfoServer(const Installation& installation) : installation_(installation) {}

    static bool Handles(LinkCommand command) {
        return command == LinkCommand::AntivirusInfo || command == LinkCommand::SpamDatabaseInfo;
    }
    // 4132: status 0 with the version, date and count; status 1 when the
    // engine is not available here. 4139: status 0 with the fourth field at
    // 260 and the fifth at 4; status 1 when the database has no such line.
    LinkBuffer Answer(LinkCommand command, const LinkBuffer& request) const;

private:
    const Installation& installation_;
};

} // namespace kestrova::remote
