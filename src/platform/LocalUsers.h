#pragma once
// The user accounts of this machine, as the import of system users lists
// them: the normal accounts of the password database (login name and full
// name). Passwords cannot be read here; nothing of the shadow file is touched.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace kestrova::platform {

struct LocalUser {
    std::string logonName;
    std::string fullName; // the first comma-separated field of the GECOS text
    uint32_t uid = 0;
};

// Normal accounts are those of people: a user id from 1000 (the usual first
// id of people's accounts) up to, not including, 65534 (nobody), with a shell
// one can log in with (not nologin or false).
bool IsNormalAccount(uint32_t uid, std::string_view shell);

// The normal accounts of the system's password database (getpwent), in the
// database's order.
std::vector<LocalUser> SystemUsers();

// The normal accounts of a file in the password-database format
// ("name:password:uid:gid:gecos:home:shell" lines); malformed lines are
// skipped. Nothing when the file cannot be read.
std::vector<LocalUser> UsersFromPasswordFile(const std::string& hostPath);
std::vector<LocalUser> UsersFromPasswordText(std::string_view text);

// Whether a server name given for the listing names this machine: empty,
// "localhost", a loopback address, or this machine's host name (short or
// full, ignoring case), each optionally after "\\".
bool NamesThisMachine(std::string_view serverName);

} // namespace kestrova::platform
