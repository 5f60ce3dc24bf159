#pragma once
// The unprivileged user the Control service serves as. Started as root, the
// service binds its listeners, opens what only root may (the TLS key), and
// then gives up root for good before it reads a byte from the network. What
// it creates meanwhile (its log, its channel and lock file) it creates with
// the service user as its effective user, so the files belong to that user.

#include <string>
#include <sys/types.h>
#include <vector>

namespace kestrova::controld {

struct ServiceUser {
    std::string name;
    uid_t uid = 0;
    gid_t gid = 0;
};

// The system user `name`; false with `error` set when there is none.
[[nodiscard]] bool FindServiceUser(const std::string& name, ServiceUser& user, std::string& error);

// Root acts as `user` for the files it creates (effective ids only; root can
// take them back with ActAsRoot). Supplementary groups are dropped here.
[[nodiscard]] bool ActAs(const ServiceUser& user, std::string& error);
[[nodiscard]] bool ActAsRoot(std::string& error);

// Gives up root for good: no supplementary groups, then the group, then the
// user, and checks that root cannot be taken back.
[[nodiscard]] bool DropPrivileges(const ServiceUser& user, std::string& error);

// The first of `directories` (host paths; missing ones are skipped) or of
// the regular files directly inside `filesIn` that the effective user cannot
// read and write (directories: also search); empty when there is none.
std::string FirstNotWritable(const std::vector<std::string>& directories,
                             const std::vector<std::string>& filesIn);

} // namespace kestrova::controld
