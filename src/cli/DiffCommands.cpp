/*
 * Implements "diff A B". Both arguments are resolved into ConfigState values, with @ID sources
 * rebuilt through a hook over the installation's change journal; the two states are then compared
 * and printed as text or JSON. The exit status is ExitSuccess when the states are equal,
 * ExitDifferent when they differ, and ExitUsage when resolving or comparing fails.
 */
#include "cli/DiffCommands.h"

#include "cli/Json.h"
#include "store/history/JournalPointState.h"
#include "support/Strings.h"

#include <memory>
#include <ostream>

namespace kestrova::cli {

namespace {

constexpr const char* kDiffUsage =
    "usage: kestrova-admin diff A B [--json]\n"
    "\n"
    "Compares two states of a configuration. A and B are each an installation\n"
    "directory (or a configuration directory), a backup archive (\".mcb\"), or\n"
    "@ID, the installation's configuration right after entry ID of its change\n"
    "journal (@0: before the first entry); \"diff @12 .\" shows what changed since\n"
    "entry 12. The state is rebuilt in a private temporary copy, removed when the\n"
    "command ends.\n"
    "\n"
    "The settings, each domain's settings and every account and remote account\n"
    "are compared by field name (\"account alice@example.com: MailboxLimit 51200\n"
    "\u2192 102400\"), accounts matched by address; the domain table by domain name;\n"
    "every other file of the configuration directory, webmail/config/ and Spam/\n"
    "(the files a backup holds) by its text, as unified diffs. Mail, logs, the\n"
    "lock file and the change journal are not compared.\n"
    "\n"
    "Exit status: 0 the states are the same, 1 they differ, 2 trouble.\n";

constexpr int ExitDifferent = 1;

} // namespace

StateSourceHooks DiffStateSourceHooks(CliContext& context) {
    // The copies the points are built in live as long as the hooks (the
    // whole comparison) and go with them.
    auto points = std::make_shared<JournalPointState>(context.installDir);
    StateSourceHooks hooks;
    hooks.journalPoint = [points](std::string_view id, ConfigState& state) {
        return points->Build(id, state);
    };
    return hooks;
}

// In text form each field change takes one line, and each file's unified diff is printed after
// them with no line break added.
void PrintStateDiff(CliContext& context, const StateDiffResult& result, bool json) {
    if (!json) {
        for (const FieldChange& change : result.changes)
            context.out << FormatChange(change) << '\n';
        for (const FileTextDiff& file : result.files)
            context.out << Latin1ToUtf8(file.unified);
        return;
    }
    context.out << "{\"changes\": [";
    bool first = true;
    for (const FieldChange& change : result.changes) {
        context.out << (first ? "\n" : ",\n")
                    << "  {\"kind\": " << JsonString(ChangeKindName(change.kind))
                    << ", \"object\": " << JsonString(change.object);
        // Changed entries carry field, before and after; Renamed entries carry before and after;
        // other kinds carry only kind and object.
        if (change.kind == FieldChange::Kind::Changed)
            context.out << ", \"field\": " << JsonString(change.field)
                        << ", \"before\": " << JsonString(change.before)
                        << ", \"after\": " << JsonString(change.after);
        else if (change.kind == FieldChange::Kind::Renamed)
            context.out << ", \"before\": " << JsonString(change.before)
                        << ", \"after\": " << JsonString(change.after);
        context.out << "}";
        first = false;
    }
    // The first flag places commas and line breaks, so an empty list prints as "[]".
    context.out << (first ? "" : "\n") << "], \"files\": [";
    first = true;
    for (const FileTextDiff& file : result.files) {
        context.out << (first ? "\n" : ",\n")
                    << "  {\"name\": " << JsonString(Latin1ToUtf8(file.name))
                    << ", \"diff\": " << JsonString(Latin1ToUtf8(file.unified)) << "}";
        first = false;
    }
    context.out << (first ? "" : "\n") << "]}\n";
}

int RunDiffCommand(CliContext& context) {
    const bool help = context.TakeFlag("--help") || context.TakeFlag("-h");
    if (help) {
        context.out << kDiffUsage;
        return ExitSuccess;
    }
    const bool json = context.TakeFlag("--json");
    // --json is taken first, so it may stand anywhere; exactly two sources must remain.
    if (context.args.size() != 2) {
        context.err << kDiffUsage;
        return ExitUsage;
    }
    // The hooks stay alive until the command returns, which keeps the journal-point copies the
    // states were built in.
    const StateSourceHooks hooks = DiffStateSourceHooks(context);
    ConfigState states[2];
    for (int i = 0; i < 2; ++i) {
        if (const Status s = ResolveStateSource(context.args[i], hooks, states[i]); !s)
            return context.Fail(ExitUsage, Latin1ToUtf8(s.message()));
    }
    StateDiffResult result;
    // "a" and "b" are the labels handed to DiffStates for the two sides.
    if (const Status s = DiffStates(states[0], states[1], "a", "b", result); !s)
        return context.Fail(ExitUsage, Latin1ToUtf8(s.message()));
    PrintStateDiff(context, result, json);
    // Only the emptiness of the result decides between ExitSuccess and ExitDifferent.
    return result.Empty() ? ExitSuccess : ExitDifferent;
}

} // namespace kestrova::cli
