/*
 * Implements the backup subcommand: create, restore and its dry run, and list on ".mcb" archives,
 * with schedule passed on to the schedule commands. Locally, create and restore call CreateBackup
 * and RestoreBackup on the installation's paths. With --remote they go through context.files, and
 * the server makes or writes the archive. Restore reads and parses the whole archive before it
 * asks or changes anything. Its dry run builds two ConfigState values, the configuration as it is
 * and the same with the entries applied, and prints their diff.
 */
#include "cli/BackupCommands.h"

#include "cli/DiffCommands.h"
#include "cli/ScheduleCommands.h"
#include "remote/client/RemoteFiles.h"
#include "store/backup/Backup.h"
#include "store/install/Installation.h"
#include "support/FileSystem.h"
#include "support/PathForm.h"
#include "support/Strings.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <ostream>
#include <unistd.h>

namespace kestrova::cli {

namespace {

constexpr const char* kBackupUsage =
    "usage: kestrova-admin [--install DIR] backup create FILE [--yes]\n"
    "       kestrova-admin [--install DIR] backup restore FILE [--yes]\n"
    "       kestrova-admin [--install DIR] backup restore --dry-run FILE [--json]\n"
    "       kestrova-admin backup list FILE\n"
    "       kestrova-admin [--install DIR] backup schedule show|set ...\n"
    "\n"
    "  create   packs the configuration directory (with every domain's directory),\n"
    "           and webmail/config/ and Spam/ of the installation when they exist,\n"
    "           into FILE (\".mcb\"); a date and time pattern between double quotes\n"
    "           in FILE is replaced by the current date and time (yyyy, yy, mm, m,\n"
    "           dd, d, hh, h, nn, n, ss, s), e.g. 'config-\"yyyy-mm-dd\".mcb'\n"
    "  restore  writes every file of the archive into the configuration directory,\n"
    "           overwriting what is there; asks \"Are you sure?\" unless --yes. A\n"
    "           damaged archive is refused before anything is written.\n"
    "  --dry-run  shows what the restore would change in the configuration, by\n"
    "           field name and by text as `diff` does, and writes nothing (with\n"
    "           --remote the server's configuration is read through its backup)\n"
    "  list     the entries of an archive: size in bytes and name\n"
    "  schedule the automatic backup's file name and schedule (backup.cfg; see\n"
    "           backup schedule --help)\n"
    "  --yes    restore without asking; with --remote, also download an archive\n"
    "           of 256 KiB or more without asking\n"
    "\n"
    "With --remote, create makes the archive on the server and downloads it, and\n"
    "restore sends the archive to the server, which writes it over its configuration.\n";

// Fixed texts printed on success, or placed before the status message on failure by Failure.
constexpr const char* kBackupSuccess = "Backup successful.";
constexpr const char* kBackupFailure = "Backup failure. The disk might be full or write protected.";
constexpr const char* kRestoreSuccess = "Restore successful.";
constexpr const char* kRestoreFailure =
    "Restore failure. The backup file was not found or might be corrupt.";

// Wraps the status message, converted from Latin-1, in parentheses after the fixed text, and exits
// with 1.
int Failure(CliContext& context, const char* text, const Status& status) {
    return context.Fail(ExitFailed,
                        std::string(text) + " (" + Latin1ToUtf8(status.message()) + ")");
}

// Asks on the terminal; true for "y" or "yes".
bool Confirmed(CliContext& context, const std::string& question) {
    // The question goes to stderr, so stdout carries only results. End of input leaves the answer
    // empty, which counts as no.
    context.err << question << " [y/N] " << std::flush;
    std::string answer;
    if (!std::getline(std::cin, answer))
        answer.clear();
    // The answer is trimmed and lowercased, so " Yes " counts as yes; anything else, including an
    // empty line, is no.
    answer = LowerCase(Trim(answer));
    return answer == "y" || answer == "yes";
}

// The server makes the archive; it is then downloaded into `target`.
int CreateRemote(CliContext& context, const std::string& target, bool yes) {
    std::string failure;
    // The callback receives the archive size in bytes. With --yes it answers true without asking;
    // otherwise it asks with the size in kilobytes to two decimals, for example 300000 bytes gives
    // "292.97kB".
    const auto outcome = context.files->RemoteBackup(
        target,
        [&](int32_t size) {
            if (yes)
                return true;
            char kilobytes[32];
            std::snprintf(kilobytes, sizeof kilobytes, "%.2f", size / 1024.0);
            return Confirmed(context, "The size of the remote backup to download is " +
                                          std::string(kilobytes) +
                                          "kB. Are you sure you want to continue?");
        },
        &failure);
    // Declined and Failed both end with exit 1; only Done prints the success line with the target
    // name.
    switch (outcome) {
    case remote::RemoteFiles::BackupOutcome::Declined:
        return context.Fail(ExitFailed, "not confirmed; nothing was downloaded");
    case remote::RemoteFiles::BackupOutcome::Failed:
        return Failure(context, kBackupFailure, Status::Failure(failure));
    case remote::RemoteFiles::BackupOutcome::Done:
        break;
    }
    context.out << kBackupSuccess << ' ' << target << '\n';
    return ExitSuccess;
}

int Create(CliContext& context) {
    // --yes is removed before the argument count is checked, so it may stand before or after FILE.
    const bool yes = context.TakeFlag("--yes");
    if (context.args.size() != 1)
        return context.Fail(ExitUsage, "backup create needs exactly one FILE");
    // The date pattern is expanded once. The missing parent directory is then created before
    // either the remote or the local path runs; an empty parent means the current directory and
    // needs nothing.
    const std::string target = ExpandDatePattern(context.args[0]);
    const std::string parent = std::filesystem::path(target).parent_path().string();
    if (!parent.empty() && !DirectoryExists(parent) && !ForceDirectories(parent))
        return context.Fail(ExitFailed,
                            std::string(kBackupFailure) + " (cannot create " + parent + ")");
    if (context.remote)
        return CreateRemote(context, target, yes);
    // The name is expanded once here, so the pattern is not expanded twice.
    std::vector<std::string> leftOut;
    if (const Status made = CreateBackup(context.installation->Paths(), target, nullptr, &leftOut);
        !made)
        return Failure(context, kBackupFailure, made);
    // The skipped names are joined with ", ", for example "a" and "b" give "a, b". They are only a
    // warning: the command still succeeds with exit 0.
    if (!leftOut.empty()) {
        std::string named;
        for (const std::string& item : leftOut)
            named += (named.empty() ? "" : ", ") + item;
        context.err << "kestrova-admin: warning: left out of the backup: " << Latin1ToUtf8(named)
                    << '\n';
    }
    context.out << kBackupSuccess << ' ' << target << '\n';
    return ExitSuccess;
}

int List(CliContext& context) {
    if (context.args.size() != 1)
        return context.Fail(ExitUsage, "backup list needs exactly one FILE");
    // The read is capped at kMaxBackupTotalBytes. list needs only the file, not the installation,
    // and prints one "size TAB name" line per entry.
    const auto bytes = ReadFileBytes(context.args[0], kMaxBackupTotalBytes);
    if (!bytes)
        return context.Fail(ExitFailed, "cannot read " + context.args[0]);
    std::vector<BackupEntry> entries;
    if (const Status read = ReadBackupArchive(*bytes, entries); !read)
        return context.Fail(ExitFailed, Latin1ToUtf8(read.message()));
    for (const BackupEntry& entry : entries)
        context.out << entry.data.size() << '\t' << Latin1ToUtf8(entry.name) << '\n';
    return ExitSuccess;
}

// The server's configuration as its backup packs it, downloaded into a
// private temporary file that is removed again at once.
Status RemoteConfigurationState(CliContext& context, bool yes, ConfigState& state) {
    // The file goes in TMPDIR, or /tmp when TMPDIR is unset or empty. mkstemp replaces the XXXXXX
    // in path's buffer, and the descriptor is closed at once because only the name is passed to
    // RemoteBackup.
    const char* tmp = std::getenv("TMPDIR");
    std::string path = std::string(tmp && *tmp ? tmp : "/tmp") + "/kestrova-dry-run-XXXXXX";
    const int fd = ::mkstemp(path.data());
    if (fd < 0)
        return Status::Failure("cannot make a temporary file in " + path);
    ::close(fd);
    // Removed unlinks the file in its destructor, so every return below removes it, failures
    // included.
    struct Removed {
        const std::string& path;
        ~Removed() { (void)::unlink(path.c_str()); }
    } removed{path};
    std::string failure;
    const auto outcome = context.files->RemoteBackup(
        path,
        [&](int32_t size) {
            // Here the size is shown in whole kilobytes by integer division, for example 300000
            // bytes gives "292 kB"; --yes skips the question.
            return yes || Confirmed(context, "The size of the server's configuration to download "
                                             "is " +
                                                 std::to_string(size / 1024) +
                                                 " kB. Are you sure you want to continue?");
        },
        &failure);
    if (outcome == remote::RemoteFiles::BackupOutcome::Declined)
        return Status::Failure("not confirmed; nothing was downloaded");
    if (outcome == remote::RemoteFiles::BackupOutcome::Failed)
        return Status::Failure("cannot read the server's configuration: " + failure);
    if (Status s = ConfigState::FromArchiveFile(path, state); !s)
        return s;
    // The state is reduced to the configuration directory, the same part the local dry run reads
    // with FromConfigDirectory.
    state.KeepConfigurationDirectoryOnly();
    return Status::Ok();
}

// What the restore of `entries` would change in the configuration: the
// configuration directory as it is, against the same with domains.cfg
// deleted and the entries written over it, as the restore does. Nothing is
// written and no lock is taken. With --remote the server's configuration is
// read through its backup.
int RestoreDryRun(CliContext& context, const std::vector<BackupEntry>& entries, bool json,
                  bool yes) {
    ConfigState live;
    ConfigState restored;
    // With --remote, restored starts as a copy of live. Locally the configuration directory is
    // read twice, once into each state; a non-empty Problem on the paths fails first.
    if (context.remote) {
        if (Status s = RemoteConfigurationState(context, yes, live); !s)
            return context.Fail(ExitFailed, Latin1ToUtf8(s.message()));
        restored = live;
    } else {
        const InstallPaths& paths = context.installation->Paths();
        if (!paths.Problem.empty())
            return context.Fail(ExitFailed, Latin1ToUtf8(paths.Problem));
        const std::string configDir = ToHostPath(paths.ConfigDir);
        if (Status s = ConfigState::FromConfigDirectory(configDir, live); !s)
            return context.Fail(ExitFailed, Latin1ToUtf8(s.message()));
        if (Status s = ConfigState::FromConfigDirectory(configDir, restored); !s)
            return context.Fail(ExitFailed, Latin1ToUtf8(s.message()));
    }
    // Only restored gets the entries. The diff is labelled "live" against "restored", and an empty
    // diff in text mode prints a sentence instead of nothing.
    restored.ApplyRestore(entries);
    StateDiffResult result;
    if (Status s = DiffStates(live, restored, "live", "restored", result); !s)
        return context.Fail(ExitFailed, Latin1ToUtf8(s.message()));
    PrintStateDiff(context, result, json);
    if (!json && result.Empty())
        context.out << "The restore would change nothing.\n";
    return ExitSuccess;
}

int Restore(CliContext& context) {
    // All three flags are removed before the argument count, so they may stand anywhere around
    // FILE.
    const bool yes = context.TakeFlag("--yes");
    const bool dryRun = context.TakeFlag("--dry-run");
    const bool json = context.TakeFlag("--json");
    if (context.args.size() != 1)
        return context.Fail(ExitUsage, "backup restore needs exactly one FILE");
    if (json && !dryRun)
        return context.Fail(ExitUsage, "--json goes with backup restore --dry-run");
    const std::string& file = context.args[0];
    // The archive is checked whole before the question and before any change.
    const auto bytes = ReadFileBytes(file, kMaxBackupTotalBytes);
    if (!bytes)
        return Failure(context, kRestoreFailure, Status::Failure("cannot read " + file));
    std::vector<BackupEntry> entries;
    if (const Status read = ReadBackupArchive(*bytes, entries); !read)
        return Failure(context, kRestoreFailure, read);
    // The dry run comes after the archive has been parsed, so a damaged archive is refused in a
    // dry run too.
    if (dryRun)
        return RestoreDryRun(context, entries, json, yes);
    // The question names the server, or the local configuration directory with a trailing slash,
    // for example "/opt/k/config" becomes "/opt/k/config/".
    std::string where = "the configuration of the server";
    if (!context.remote) {
        where = ToHostPath(context.installation->Paths().ConfigDir);
        if (!where.empty() && where.back() != '/')
            where += '/';
    }
    // The question counts the parsed entries; --yes skips it, and a no exits with 1 before
    // anything is written.
    if (!yes && !Confirmed(context, "The " + std::to_string(entries.size()) + " files of " + file +
                                        " replace those in " + where + ". Are you sure?"))
        return context.Fail(ExitFailed, "not confirmed; nothing was changed");
    // The remote path sends the file by its name after the local check; the local path writes the
    // parsed bytes with the command's write context for the journal.
    const Status restored = context.remote ? context.files->RemoteRestore(file)
                                           : RestoreBackup(context.installation->Paths(),
                                                           context.writes, *bytes, nullptr, file);
    if (!restored)
        return Failure(context, kRestoreFailure, restored);
    context.out << kRestoreSuccess << '\n';
    return ExitSuccess;
}

} // namespace

int RunBackupCommand(CliContext& context) {
    // schedule is tested before the help flags, so `backup schedule --help` reaches the schedule
    // command's own help.
    if (!context.args.empty() && context.args.front() == "schedule") {
        context.args.erase(context.args.begin());
        return RunBackupScheduleCommand(context);
    }
    const bool help = context.TakeFlag("--help") || context.TakeFlag("-h");
    // Help asked for prints on stdout with exit 0; a missing verb prints the same text on stderr
    // with exit 2.
    if (help || context.args.empty()) {
        (help ? context.out : context.err) << kBackupUsage;
        return help ? ExitSuccess : ExitUsage;
    }
    const std::string verb = context.args.front();
    context.args.erase(context.args.begin());
    if (verb == "create")
        return Create(context);
    if (verb == "restore")
        return Restore(context);
    if (verb == "list")
        return List(context);
    return context.Fail(ExitUsage, "unknown backup command \"" + verb + "\" (see backup --help)");
}

} // namespace kestrova::cli
