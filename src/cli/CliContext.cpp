#include "cli/CliContext.h"

#include <algorithm>
#include <ostream>

namespace kestrova::cli {

int CliContext::Fail(int code, const std::string& message) const {
    err << "kestrova-admin: " << message << '\n';
    return code;
}

bool CliContext::TakeFlag(const std::string& flag) {
    const auto it = std::find(args.begin(), args.end(), flag);
    if (it == args.end())
        return false;
    args.erase(it);
    return true;
}

int CliContext::RefuseRemote(const std::string& command) const {
    return Fail(ExitUsage, command + " works on a local installation only, not with --remote");
}

} // namespace kestrova::cli
