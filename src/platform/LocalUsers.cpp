/*
 * Lists the people's accounts of this machine and tells whether a server name given for the
 * listing means this machine. The accounts come either from the live password database through the
 * getpwent cursor or from parsed password-file text. Both sources filter every entry through
 * IsNormalAccount and cut the full name out of the GECOS field with FullNameOf, so they agree on
 * what counts as a user.
 */
#include "platform/LocalUsers.h"

#include "support/FileSystem.h"
#include "support/Strings.h"

#include <algorithm>
#include <mutex>
#include <pwd.h>
#include <unistd.h>

namespace kestrova::platform {

namespace {

// A cap of 16 MiB (16 << 20 bytes) that is handed to ReadFileBytes when the password file is read.
constexpr std::size_t kMaxPasswordFile = 16 << 20;

bool LoginShell(std::string_view shell) {
    if (shell.empty())
        return true; // the system's default shell
    // Only the last path component counts, so "/usr/sbin/nologin" and "/sbin/nologin" both give
    // "nologin".
    const auto slash = shell.rfind('/');
    const std::string_view base = slash == std::string_view::npos ? shell : shell.substr(slash + 1);
    return base != "nologin" && base != "false";
}

std::string FullNameOf(std::string_view gecos) {
    // find gives npos when there is no comma, and min turns that into the whole text: "Ann
    // Lee,Room 4" gives "Ann Lee", while "Ann Lee" stays whole.
    return Trim(gecos.substr(0, std::min(gecos.find(','), gecos.size())));
}

std::string ShortName(std::string_view host) {
    // The part before the first dot, lowercased: "Mail.Example.org" gives "mail".
    return LowerCase(host.substr(0, std::min(host.find('.'), host.size())));
}

} // namespace

bool IsNormalAccount(uint32_t uid, std::string_view shell) {
    return uid >= 1000 && uid < 65534 && LoginShell(shell);
}

std::vector<LocalUser> SystemUsers() {
    // getpwent walks one process-wide cursor.
    static std::mutex cursor;
    // The lock serialises callers of this function only; other code that calls getpwent is not
    // held off by it.
    const std::lock_guard lock(cursor);
    std::vector<LocalUser> users;
    ::setpwent();
    // setpwent rewinds the cursor first, so each call lists from the first entry; endpwent closes
    // the cursor afterwards.
    while (const passwd* entry = ::getpwent()) {
        // A null name skips the entry, and a null shell is taken as empty, which LoginShell
        // accepts as the default shell.
        if (!entry->pw_name ||
            !IsNormalAccount(entry->pw_uid, entry->pw_shell ? entry->pw_shell : ""))
            continue;
        users.push_back(
            {entry->pw_name, FullNameOf(entry->pw_gecos ? entry->pw_gecos : ""), entry->pw_uid});
    }
    ::endpwent();
    return users;
}

std::vector<LocalUser> UsersFromPasswordText(std::string_view text) {
    std::vector<LocalUser> users;
    std::size_t start = 0;
    while (start < text.size()) {
        // The last line may lack a newline; it then runs to the end of the text, and start moves
        // past the text, which ends the loop.
        std::size_t end = text.find('\n', start);
        if (end == std::string_view::npos)
            end = text.size();
        std::string_view line = text.substr(start, end - start);
        start = end + 1;
        // A CR left by CR LF line ends is dropped so that the shell field compares cleanly against
        // "nologin".
        if (line.ends_with('\r'))
            line.remove_suffix(1);
        std::vector<std::string_view> fields;
        std::size_t from = 0;
        for (;;) {
            const std::size_t colon = line.find(':', from);
            // Every colon starts a new field, so empty fields are kept: "a::b" gives "a", "" and
            // "b", and a trailing colon adds an empty last field.
            fields.push_back(
                line.substr(from, colon == std::string_view::npos ? colon : colon - from));
            if (colon == std::string_view::npos)
                break;
            from = colon + 1;
        }
        // Exactly seven fields are required. An empty name, a comment line and entries starting
        // with "+" or "-" are skipped.
        if (fields.size() != 7 || fields[0].empty() || fields[0].starts_with('#') ||
            fields[0].starts_with('+') || fields[0].starts_with('-'))
            continue;
        const auto uid = ParseInt(fields[2]);
        // A negative id is rejected before the cast, so it cannot wrap into the normal range.
        if (!uid || *uid < 0 || !IsNormalAccount(static_cast<uint32_t>(*uid), fields[6]))
            continue;
        users.push_back(
            {std::string(fields[0]), FullNameOf(fields[4]), static_cast<uint32_t>(*uid)});
    }
    return users;
}

std::vector<LocalUser> UsersFromPasswordFile(const std::string& hostPath) {
    const auto text = ReadFileBytes(hostPath, kMaxPasswordFile);
    return text ? UsersFromPasswordText(*text) : std::vector<LocalUser>{};
}

bool NamesThisMachine(std::string_view serverName) {
    std::string name = Trim(serverName);
    // Any number of leading backslashes are removed, so a name written with "\\" before it
    // compares as the bare name.
    while (name.starts_with('\\'))
        name.erase(0, 1);
    name = LowerCase(name);
    if (name.empty() || name == "localhost" || name == "127.0.0.1" || name == "::1" || name == ".")
        return true;
    // The buffer is zeroed and gethostname may fill at most 255 bytes of it, so the last byte
    // stays a terminator even when the name is cut short.
    char host[256] = {};
    if (::gethostname(host, sizeof host - 1) != 0)
        return false;
    const std::string own = LowerCase(host);
    // Both the full host name and its short form match: on host "mail.example.org", the name
    // "MAIL" matches too.
    return name == own || name == ShortName(own);
}

} // namespace kestrova::platform
