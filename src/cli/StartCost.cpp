/*
 * Decides from the command name and its first argument whether kestrova-admin may start without
 * loading its on-demand libraries.
 */
#include "cli/StartCost.h"

namespace kestrova::cli {

bool ReadsRecordsOnly(const std::string& command, const std::vector<std::string>& args) {
    // Only the first argument counts as the verb, so with no arguments every command gets false.
    const std::string verb = args.empty() ? std::string() : args.front();
    if (command == "settings")
        return verb == "get";
    if (command == "account")
        return verb == "list" || verb == "show" || verb == "count";
    if (command == "domain")
        return verb == "list" || verb == "show";
    return false;
}

} // namespace kestrova::cli
