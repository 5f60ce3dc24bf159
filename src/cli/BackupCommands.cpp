#include "cli/BackupCommands.h"

#include "store/Backup.h"
#include "store/Installation.h"
#include "support/FileSystem.h"
#include "support/PathForm.h"
#include "support/Strings.h"

#include <algorithm>
#include <filesystem>
#include <iostream>
#include <ostream>

namespace kestrova::cli {

namespace {

constexpr const char* kBackupUsage =
    "usage: kestrova-admin [--install DIR] backup create FILE\n"
    "       kestrova-admin [--install DIR] backup restore FILE [--yes]\n"
    "       kestrova-admin backup list FILE\n"
    "\n"
    "  create   packs the configuration directory (with every domain's directory),\n"
    "           and webmail/config/ and Spam/ of the installation when they exist,\n"
    "           into FILE (\".mcb\"); a date and time pattern between double quotes\n"
    "           in FILE is replaced by the current date and time (yyyy, yy, mm, m,\n"
    "           dd, d, hh, h, nn, n, ss, s), e.g. 'config-\"yyyy-mm-dd\".mcb'\n"
    "  restore  writes every file of the archive into the configuration directory,\n"
    "           overwriting what is there; asks \"Are you sure?\" unless --yes. A\n"
    "           damaged archive is refused before anything is written.\n"
    "  list     the entries of an archive: size in bytes and name\n"
    "\n"
    "With --remote only `list` works (it reads a local file).\n";

constexpr const char* kBackupSuccess = "Backup successful.";
constexpr const char* kBackupFailure = "Backup failure. The disk might be full or write protected.";
constexpr const char* kRestoreSuccess = "Restore successful.";
constexpr const char* kRestoreFailure =
    "Restore failure. The backup file was not found or might be corrupt.";

int Failure(CliContext& context, const char* text, const Status& status) {
    return context.Fail(ExitFailed,
                        std::string(text) + " (" + Latin1ToUtf8(status.message()) + ")");
}

int Create(CliContext& context) {
    if (context.args.size() != 1)
        return context.Fail(ExitUsage, "backup create needs exactly one FILE");
    if (context.remote)
        return context.RefuseRemote("backup create");
    const Installation installation(context.installDir);
    const std::string target = ExpandDatePattern(context.args[0]);
    const std::string parent = std::filesystem::path(target).parent_path().string();
    if (!parent.empty() && !DirectoryExists(parent) && !ForceDirectories(parent))
        return context.Fail(ExitFailed,
                            std::string(kBackupFailure) + " (cannot create " + parent + ")");
    // The name is expanded once here, so the pattern is not expanded twice.
    if (const Status made = CreateBackup(installation.Paths(), target); !made)
        return Failure(context, kBackupFailure, made);
    context.out << kBackupSuccess << ' ' << target << '\n';
    return ExitSuccess;
}

int List(CliContext& context) {
    if (context.args.size() != 1)
        return context.Fail(ExitUsage, "backup list needs exactly one FILE");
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

int Restore(CliContext& context) {
    const bool yes = context.TakeFlag("--yes");
    if (context.args.size() != 1)
        return context.Fail(ExitUsage, "backup restore needs exactly one FILE");
    if (context.remote)
        return context.RefuseRemote("backup restore");
    const std::string& file = context.args[0];
    // The archive is checked whole before the question and before any change.
    const auto bytes = ReadFileBytes(file, kMaxBackupTotalBytes);
    if (!bytes)
        return Failure(context, kRestoreFailure, Status::Failure("cannot read " + file));
    std::vector<BackupEntry> entries;
    if (const Status read = ReadBackupArchive(*bytes, entries); !read)
        return Failure(context, kRestoreFailure, read);
    const Installation installation(context.installDir);
    std::string configDir = ToHostPath(installation.Paths().ConfigDir);
    if (!configDir.empty() && configDir.back() != '/')
        configDir += '/';
    if (!yes) {
        context.err << "The " << entries.size() << " files of " << file << " replace those in "
                    << configDir << ". Are you sure? [y/N] " << std::flush;
        std::string answer;
        if (!std::getline(std::cin, answer))
            answer.clear();
        answer = LowerCase(Trim(answer));
        if (answer != "y" && answer != "yes")
            return context.Fail(ExitFailed, "not confirmed; nothing was changed");
    }
    if (const Status unpacked = UnpackArchive(file, configDir); !unpacked)
        return Failure(context, kRestoreFailure, unpacked);
    // An archive without a domain list leaves the list to be rebuilt from the
    // domains' directories; the old list goes only once the files are in place.
    const bool hasDomainList = std::any_of(entries.begin(), entries.end(), [](const auto& e) {
        return LowerCase(e.name) == "domains.cfg";
    });
    if (!hasDomainList) {
        std::error_code ec;
        std::filesystem::remove(configDir + "domains.cfg", ec);
        if (ec)
            return context.Fail(ExitFailed, std::string(kRestoreSuccess) +
                                                " But domains.cfg could not be deleted.");
    }
    context.out << kRestoreSuccess << '\n';
    return ExitSuccess;
}

} // namespace

int RunBackupCommand(CliContext& context) {
    const bool help = context.TakeFlag("--help") || context.TakeFlag("-h");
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
