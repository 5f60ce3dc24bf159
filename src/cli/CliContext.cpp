/*
 * Defines the helpers each subcommand uses on its CliContext: printing failures and usage with the
 * matching exit code, removing flags from args, and turning row numbers as users write them into
 * indexes.
 */
#include "cli/CliContext.h"

#include "support/Strings.h"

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

bool CliContext::TakeHelp() {
    // --help is taken into a variable first, so -h is also removed when both are given.
    const bool help = TakeFlag("--help");
    return TakeFlag("-h") || help;
}

int CliContext::Usage(bool help, const char* text) const {
    (help ? out : err) << text;
    return help ? ExitSuccess : ExitUsage;
}

void CliContext::TakeRowNumbering() {
    if (!TakeFlag("--zero-based"))
        return;
    firstRow = 0;
    err << "kestrova-admin: warning: --zero-based numbers rows from 0 as earlier versions "
           "did; it goes away in the next release, rows count from 1\n";
}

std::optional<int> CliContext::RowIndex(std::string_view text, int count) const {
    const auto value = ParseInt(text);
    if (!value)
        return std::nullopt;
    // Without --zero-based, row 0 gets a note on stderr instead of being shifted to index -1 and
    // silently rejected.
    if (*value == 0 && firstRow == 1) {
        err << "kestrova-admin: rows count from 1 (the first row is 1); a script written for "
               "the numbering from 0 runs with --zero-based\n";
        return std::nullopt;
    }
    // For example, with firstRow 1, "3" among 5 rows gives index 2 and "6" gives nullopt; with
    // --zero-based, "0" gives index 0.
    const int64_t index = *value - firstRow;
    if (index < 0 || index >= count)
        return std::nullopt;
    return static_cast<int>(index);
}

int CliContext::RefuseRemote(const std::string& command) const {
    return Fail(ExitUsage, command + " works on a local installation only, not with --remote");
}

} // namespace kestrova::cli
