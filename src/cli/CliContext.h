#pragma once
// What every subcommand of kestrova-admin gets: its arguments, where to print,
// and the exit codes of the tool.

#include "store/history/JournalActor.h"

#include <iosfwd>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kestrova {
class Installation;
class StoreAccess;
} // namespace kestrova
namespace kestrova::remote {
class RemoteFiles;
class TCommUnit;
} // namespace kestrova::remote

namespace kestrova::cli {

enum ExitCode : int {
    ExitSuccess = 0,
    ExitFailed = 1, // the operation was tried and failed
    ExitUsage = 2,  // the command line or an input value was wrong
};

struct CliContext {
    std::string installDir;        // host path of the program directory
    std::vector<std::string> args; // the subcommand's own arguments
    std::ostream& out;
    std::ostream& err;
    // The installation the commands work on and the store access they use:
    // the files of the local installation, or a Control service's over the
    // link (`remote`). Chosen by main; commands that need neither (demo)
    // get them unset.
    Installation* installation = nullptr;
    StoreAccess* store = nullptr;
    // Who the command's local changes are journalled as: this command, made
    // by main (the installation's own context is the same).
    WriteContext writes = LocalWriteContext("kestrova-admin");
    bool remote = false;
    // The file commands of the link (with `remote` only).
    remote::RemoteFiles* files = nullptr;
    // The link itself (with `remote` only), for the service commands.
    remote::TCommUnit* link = nullptr;
    // The host of the Control service (with `remote` only).
    std::string remoteHost{};
    // --password-file as given (the servers commands read it for each server).
    std::string passwordFile{};
    // --password-stdin as given (servers add --store-password reads it).
    bool passwordStdin = false;
    // Where data formats meant to be read back (CSV) go unchanged; `out`
    // when unset. `out` itself shows control characters escaped.
    std::ostream* dataOut = nullptr;
    std::ostream& DataOut() const { return dataOut ? *dataOut : out; }

    // The number of the first row of a listing (tasks, watched servers, ETRN
    // servers, schedule items, catalogs): 1, or 0 with --zero-based, which
    // keeps the numbering of earlier versions for this release.
    int firstRow = 1;
    // Takes --zero-based from the arguments (warning that it is going away).
    void TakeRowNumbering();
    // The index from 0 of row N (as the user numbers rows) among `count`;
    // nullopt when there is no such row. N 0 without --zero-based is refused
    // with a note on stderr rather than taken as a row it never named.
    std::optional<int> RowIndex(std::string_view text, int count) const;

    // Prints "kestrova-admin: <message>" on stderr and returns `code`.
    int Fail(int code, const std::string& message) const;
    // True when the arguments hold `flag` (removing it).
    bool TakeFlag(const std::string& flag);
    // True when the arguments hold --help or -h (removing both).
    bool TakeHelp();
    // The usage text: on stdout with exit 0 when it was asked for (`help`),
    // else on stderr with the usage error's exit 2.
    int Usage(bool help, const char* text) const;
    // The one-line refusal of a command that works on local files only.
    int RefuseRemote(const std::string& command) const;
};

} // namespace kestrova::cli
