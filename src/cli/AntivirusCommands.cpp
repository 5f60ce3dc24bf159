/*
 * Implements the antivirus subcommand. RunAntivirusCommand takes the verb off the arguments and
 * passes the context to ShowStatus or Scanners, which take their own flags from what is left.
 * ShowStatus combines the engine information queried for the installation with the antivirus
 * settings, read after the settings record is loaded. Scanners reads scan.cfg through
 * PolicyCliFiles for list. For add and delete it rewrites the file through EditPolicyFile, with a
 * callback that parses the current bytes, changes the record list and serializes it back. Failed
 * operations exit with 1 and wrong input with 2, both through context.Fail.
 */
#include "cli/AntivirusCommands.h"

#include "cli/Json.h"
#include "cli/PolicyCliFiles.h"
#include "policy/antivirus/AntivirusSettings.h"
#include "policy/antivirus/IntegratedEngine.h"
#include "policy/antivirus/ScanConfig.h"
#include "policy/rules/PolicyFile.h"
#include "store/install/Installation.h"
#include "store/install/StoreAccess.h"
#include "support/Strings.h"

#include <ostream>

namespace kestrova::cli {

namespace {

using namespace kestrova::policy;

// Printed by RunAntivirusCommand through context.Usage: on stdout when --help or -h was given.
constexpr const char* kAntivirusUsage =
    "usage: kestrova-admin [--install DIR | --remote ...] antivirus status [--json]\n"
    "       kestrova-admin ... antivirus scanners list [--json]\n"
    "       kestrova-admin ... antivirus scanners add PROGRAM PARAMETERS\n"
    "                          [--return-values LIST | --file-deletion]\n"
    "       kestrova-admin ... antivirus scanners delete N\n"
    "\n"
    "`status` shows whether the integrated engine (ClamAV's library) is available\n"
    "on the administered machine, its version and signature databases, and which\n"
    "antivirus the settings use. `scanners` edits the external scanners\n"
    "(scan.cfg): \"%s\" in PARAMETERS stands for the file to scan; an infected\n"
    "file is told by the return values (\";\"-separated) or, with\n"
    "--file-deletion, because the scanner deleted it. Parameters are kept to\n"
    "158 characters and return values to 63. N counts from 1.\n"
    "\n"
    "Exit codes: 0 success, 1 the operation failed, 2 a usage or input error.\n";

// --json is removed first, so any argument still left afterwards is a usage error.
int ShowStatus(CliContext& context) {
    const bool json = context.TakeFlag("--json");
    if (!context.args.empty())
        return context.Fail(ExitUsage, "antivirus status takes no arguments");
    // The settings record is loaded before ReadAntivirusSettings reads Installation::Settings()
    // below; a load failure ends the command with exit 1.
    if (const Status loaded = context.store->LoadSettingsRecord(); !loaded)
        return context.Fail(ExitFailed, Latin1ToUtf8(loaded.message()));
    // The link is passed only with --remote, so a local run queries the local installation; an
    // empty result means exit 1.
    const auto engine =
        QueryEngineInformation(*context.installation, context.remote ? context.link : nullptr);
    if (!engine)
        return context.Fail(ExitFailed, "the engine information could not be fetched");
    const AntivirusSettings settings = ReadAntivirusSettings(context.installation->Settings());
    // The action name comes from removeAttachments alone: "remove-attachments" when it is set,
    // otherwise "reject".
    const std::string action = settings.removeAttachments ? "remove-attachments" : "reject";
    // The JSON output is a single object. The engine date is an empty string when the engine is
    // not available, and mode is printed as its integer value in both formats.
    if (json) {
        context.out << "{\"engine\":{\"available\":" << (engine->available ? "true" : "false")
                    << ",\"version\":" << JsonString(Latin1ToUtf8(engine->version))
                    << ",\"signatures\":" << engine->count << ",\"date\":"
                    << JsonString(engine->available ? EngineDateText(engine->date) : "")
                    << "},\"integrated\":" << (settings.integrated ? "true" : "false")
                    << ",\"external\":" << (settings.external ? "true" : "false")
                    << ",\"mode\":" << static_cast<int>(settings.mode)
                    << ",\"action\":" << JsonString(action) << "}\n";
        return ExitSuccess;
    }
    // Text output is one tab-separated "name value" line per field; the version, signatures and
    // date lines appear only when the engine is available.
    if (engine->available)
        context.out << "engine\t" << Latin1ToUtf8(engine->version) << "\n"
                    << "signatures\t" << engine->count << "\n"
                    << "date\t" << EngineDateText(engine->date) << "\n";
    else
        context.out << "engine\tnot available\n";
    context.out << "integrated\t" << (settings.integrated ? "on" : "off") << "\n"
                << "external\t" << (settings.external ? "on" : "off") << "\n"
                << "mode\t" << static_cast<int>(settings.mode) << "\n"
                << "action\t" << action << "\n";
    return ExitSuccess;
}

std::string ScanConfigPath(const CliContext& context) {
    return context.installation->Paths().ConfigFile(kScanConfigFileName);
}

// The verb is copied before it is erased, so the rest of args holds only that verb's own arguments
// and flags.
int Scanners(CliContext& context) {
    auto& args = context.args;
    if (args.empty())
        return context.Fail(ExitUsage, "antivirus scanners needs list, add or delete");
    const std::string verb = args.front();
    args.erase(args.begin());
    PolicyCliFiles files(context);
    const std::string path = ScanConfigPath(context);
    if (verb == "list") {
        const bool json = context.TakeFlag("--json");
        // list reads scan.cfg whole. It numbers records by position from 1, always, independent of
        // context.firstRow; that is the N that delete takes.
        const auto bytes = files.Files().ReadWholeFile(path);
        if (!bytes)
            return context.Fail(ExitFailed, Latin1ToUtf8(bytes.message()));
        std::vector<TScanRecord> records;
        if (Status s = ReadScanRecords(*bytes, records); !s)
            return context.Fail(ExitFailed, s.message());
        if (json)
            context.out << "[";
        for (std::size_t i = 0; i < records.size(); ++i) {
            const ScannerEntry e = EntryOf(records[i]);
            // The text result column is "file-deletion", or "return-values:" followed by the list,
            // for example "return-values:1;2".
            const std::string result =
                e.fileDeletion ? "file-deletion" : "return-values:" + e.returnValues;
            if (json)
                context.out << (i ? "," : "") << "{\"number\":" << i + 1
                            << ",\"program\":" << JsonString(Latin1ToUtf8(e.program))
                            << ",\"parameters\":" << JsonString(Latin1ToUtf8(e.parameters))
                            << ",\"file_deletion\":" << (e.fileDeletion ? "true" : "false")
                            << ",\"return_values\":" << JsonString(Latin1ToUtf8(e.returnValues))
                            << "}";
            else
                context.out << i + 1 << "\t" << Latin1ToUtf8(e.program) << "\t"
                            << Latin1ToUtf8(e.parameters) << "\t" << Latin1ToUtf8(result) << "\n";
        }
        if (json)
            context.out << "]\n";
        return ExitSuccess;
    }
    if (verb == "add") {
        ScannerEntry entry;
        // --file-deletion is removed wherever it stands. The loop then removes the first
        // --return-values that has a value after it, together with that value; a value that is not
        // Latin-1 becomes empty.
        entry.fileDeletion = context.TakeFlag("--file-deletion");
        for (std::size_t i = 0; i + 1 < args.size(); ++i) {
            if (args[i] == "--return-values") {
                entry.returnValues = Utf8ToLatin1(args[i + 1]).value_or("");
                args.erase(args.begin() + static_cast<std::ptrdiff_t>(i),
                           args.begin() + static_cast<std::ptrdiff_t>(i) + 2);
                break;
            }
        }
        // After both flags are gone, exactly PROGRAM and PARAMETERS must remain. For example, `add
        // /usr/bin/scan "%s" --return-values 1` leaves two.
        if (entry.fileDeletion && !entry.returnValues.empty())
            return context.Fail(ExitUsage, "give --return-values or --file-deletion, not both");
        if (args.size() != 2)
            return context.Fail(ExitUsage, "antivirus scanners add needs PROGRAM and PARAMETERS");
        const auto program = Utf8ToLatin1(args[0]);
        const auto parameters = Utf8ToLatin1(args[1]);
        if (!program || !parameters)
            return context.Fail(ExitUsage, "the program and parameters must be Latin-1 text");
        entry.program = *program;
        entry.parameters = *parameters;
        // The entry is checked before scan.cfg is touched, so a refused entry exits with 2 and
        // edits nothing.
        if (Status s = CheckScannerEntry(entry); !s)
            return context.Fail(ExitUsage, s.message());
        // The callback receives the current bytes of scan.cfg and parses them again, so the record
        // is appended to the file as it is at edit time; a parse failure is returned and reported
        // with exit 1.
        const Status edited = EditPolicyFile(*context.installation, files.Files(), path,
                                             [&](std::string& bytes) -> Status {
                                                 std::vector<TScanRecord> records;
                                                 if (Status s = ReadScanRecords(bytes, records); !s)
                                                     return s;
                                                 TScanRecord record;
                                                 ApplyEntry(entry, record);
                                                 records.push_back(record);
                                                 bytes = ScanRecordBytes(records);
                                                 return Status::Ok();
                                             });
        if (!edited)
            return context.Fail(ExitFailed, Latin1ToUtf8(edited.message()));
        return ExitSuccess;
    }
    if (verb == "delete") {
        // N is parsed only when exactly one argument remains; a missing, extra, non-numeric or
        // below-1 value is a usage error.
        const auto n = args.size() == 1 ? ParseInt(args[0]) : std::nullopt;
        if (!n || *n < 1)
            return context.Fail(ExitUsage, "antivirus scanners delete needs a number from 1");
        const Status edited = EditPolicyFile(
            *context.installation, files.Files(), path, [&](std::string& bytes) -> Status {
                std::vector<TScanRecord> records;
                if (Status s = ReadScanRecords(bytes, records); !s)
                    return s;
                // The upper bound is checked inside the callback against the records read at edit
                // time. For example, N 2 with three records erases index 1, the second record; N 4
                // fails with exit 1.
                if (static_cast<std::size_t>(*n) > records.size())
                    return Status::Failure("there is no scanner " + std::to_string(*n));
                records.erase(records.begin() + (*n - 1));
                bytes = ScanRecordBytes(records);
                return Status::Ok();
            });
        if (!edited)
            return context.Fail(ExitFailed, Latin1ToUtf8(edited.message()));
        return ExitSuccess;
    }
    return context.Fail(ExitUsage, "unknown antivirus scanners command \"" + verb + "\"");
}

} // namespace

// TakeHelp removes both --help and -h. The verb is then taken off, so each handler sees only its
// own arguments.
int RunAntivirusCommand(CliContext& context) {
    auto& args = context.args;
    if (context.TakeHelp())
        return context.Usage(true, kAntivirusUsage);
    if (args.empty())
        return context.Fail(ExitUsage, "antivirus needs a command (see antivirus --help)");
    const std::string verb = args.front();
    args.erase(args.begin());
    if (verb == "status")
        return ShowStatus(context);
    if (verb == "scanners")
        return Scanners(context);
    return context.Fail(ExitUsage, "unknown antivirus command \"" + verb + "\"");
}

} // namespace kestrova::cli
