#include "store/history/JournalActor.h"

#include <pwd.h>
#include <unistd.h>

namespace kestrova {

std::string LocalUserName() {
    const uid_t uid = geteuid();
    struct passwd entry {};
    struct passwd* found = nullptr;
    char buffer[1024];
    if (getpwuid_r(uid, &entry, buffer, sizeof buffer, &found) == 0 && found && found->pw_name)
        return found->pw_name;
    return "uid " + std::to_string(uid);
}

WriteContext LocalWriteContext(std::string program) {
    // The user a process runs as does not change while it runs.
    static const std::string user = LocalUserName();
    return WriteContext{JournalActor{user, std::move(program), {}}, true, true};
}

} // namespace kestrova
