// kestrova-admin doctor: the files and directories of the installation that
// other local users can reach, and --fix to take their access away.

#include "cli/DoctorCommands.h"

#include "cli/Json.h"
#include "store/install/Installation.h"
#include "store/install/InstallationModes.h"
#include "store/install/StoreAccess.h"
#include "store/settings/SettingsFields.h"
#include "support/PathForm.h"
#include "support/Strings.h"

#include <ostream>

namespace kestrova::cli {

namespace {

// Printed to standard output only for --help or -h, and then with exit 0. The modes, directories
// and exit codes it promises are the ones FindOpenModes, FixOpenModes and the exit logic below
// produce, so a change to either side needs the other.
constexpr const char* kDoctorUsage =
    "usage: kestrova-admin [--install DIR] doctor [--fix] [--json]\n"
    "\n"
    "Lists what other local users can reach of the installation: the files that\n"
    "hold passwords (users.cfg, remote.cfg, settings.cfg, odbc.ini) and the\n"
    "change history when a group or world bit is set, and every directory of\n"
    "the configuration, the mail directory and the logs directory that a group\n"
    "or other users may enter. One line each: the path, its mode and the mode\n"
    "the fix gives it.\n"
    "  --fix   takes those bits away (files 0600 or narrower, directories 0700\n"
    "          or narrower); nothing else changes\n"
    "  --json  the findings as a JSON array\n"
    "Exit codes: 0 nothing found (or everything fixed), 1 findings left or a\n"
    "fix failed, 2 a usage error. Works on a local installation only.\n";

} // namespace

// Only the first readable password file is reported, even when several are open. The warning text
// is Latin-1 and is converted to UTF-8 before it reaches `err`.
void WarnOnReadablePrivateFiles(const Installation& installation, std::ostream& err) {
    if (const auto found = FirstReadablePrivateFile(installation.Paths()))
        err << "kestrova-admin: " << Latin1ToUtf8(ReadablePrivateFileWarning(*found)) << "\n";
}

int RunDoctorCommand(CliContext& context) {
    if (context.TakeFlag("--help") || context.TakeFlag("-h")) {
        context.out << kDoctorUsage;
        return ExitSuccess;
    }
    // TakeFlag removes each flag from `context.args`, so anything still left afterwards is an
    // argument doctor does not know.
    const bool fix = context.TakeFlag("--fix");
    const bool json = context.TakeFlag("--json");
    if (!context.args.empty())
        return context.Fail(ExitUsage, "doctor takes --fix and --json only (see doctor --help)");
    Installation& installation = *context.installation;
    // The settings name the mail and logs directories; without them the
    // configuration tree is still checked.
    std::vector<std::string> more;
    if (context.store->LoadSettingsRecord()) {
        for (const auto offset : {SettingsOffset::MailDirectory, SettingsOffset::LogsDirectory}) {
            std::string directory;
            // A directory that SettingsDirectory cannot resolve is skipped without a message, and
            // only the configuration tree covers it.
            if (SettingsDirectory(installation.Paths(), installation.Settings(), offset, directory))
                more.push_back(ToHostPath(directory));
        }
    }
    // The findings are gathered once, before any fix. The report therefore shows each path's mode
    // as it was, next to the mode the fix gives or would give.
    const std::vector<OpenModeFinding> findings = FindOpenModes(installation.Paths(), more);
    Status fixed = Status::Ok();
    // Without --fix, `fixed` stays Ok, so only the finding count below decides the exit code.
    if (fix)
        fixed = FixOpenModes(findings);
    if (json) {
        context.out << "[";
        for (std::size_t i = 0; i < findings.size(); ++i) {
            const OpenModeFinding& f = findings[i];
            context.out << (i ? ",\n " : "\n ") << "{\"path\": " << JsonString(Latin1ToUtf8(f.path))
                        << ", \"kind\": \"" << (f.directory ? "directory" : "file")
                        << "\", \"mode\": \"" << OctalMode(f.mode) << "\", \"fixed\": \""
                        << OctalMode(f.fixed) << "\"}";
        }
        // An empty result prints "[]" on one line; otherwise each object sits on its own line and
        // the bracket closes on a new one.
        context.out << (findings.empty() ? "]\n" : "\n]\n");
    } else {
        for (const OpenModeFinding& f : findings) {
            context.out << Latin1ToUtf8(f.path) << ": "
                        << (f.directory ? "directory open to other users"
                                        : "holds passwords, readable by other users")
                        << " (mode " << OctalMode(f.mode) << (fix ? ", now " : "; --fix makes it ")
                        << OctalMode(f.fixed) << ")\n";
        }
        if (findings.empty())
            context.out << "nothing of the installation is open to other users\n";
    }
    // A failed fix is reported only after the full listing has been written, and it takes
    // precedence over the finding count.
    if (!fixed)
        return context.Fail(ExitFailed, Latin1ToUtf8(fixed.message()));
    // With --fix and no failure the exit is 0 even though findings were listed, because they are
    // now fixed. Without --fix, 3 findings give "3 finding(s); …" and exit 1.
    if (!fix && !findings.empty())
        return context.Fail(ExitFailed, std::to_string(findings.size()) +
                                            " finding(s); kestrova-admin doctor --fix fixes them");
    return ExitSuccess;
}

} // namespace kestrova::cli
