/*
 * Implements the antispam subcommand over the engine's settings file in the program directory. Get
 * and Set each load the file text into a SpamSettings. Get prints the known keys in SpamKeys
 * order, then the keys the file holds that are not among them. Set validates every assignment on
 * an empty SpamSettings, then applies them to the text read inside EditPolicyFile and saves it
 * back. info asks for the two texts of the word database, over the remote link when there is one.
 */
#include "cli/AntispamCommands.h"

#include "cli/Json.h"
#include "cli/PolicyCliFiles.h"
#include "policy/antispam/SpamSettings.h"
#include "policy/antivirus/IntegratedEngine.h"
#include "policy/rules/PolicyFile.h"
#include "store/install/Installation.h"
#include "support/Strings.h"

#include <ostream>

namespace kestrova::cli {

namespace {

using namespace kestrova::policy;

constexpr const char* kAntispamUsage =
    "usage: kestrova-admin [--install DIR | --remote ...] antispam get [KEY...] [--json]\n"
    "       kestrova-admin ... antispam set KEY=VALUE...\n"
    "       kestrova-admin ... antispam info\n"
    "\n"
    "The antispam engine's settings (Spam/spam.dat). `get` shows every key, or\n"
    "those named, as the file holds them, including keys this tool does not\n"
    "know; `set` changes all the values or none of them, and only the lines of\n"
    "the values it changes (a value the file lacks is added at its end); every\n"
    "other byte of the file stays. Keys are matched without regard\n"
    "to case. Flags take 0 or 1, SpamUpdateTime H:MM, list keys words separated\n"
    "by \";\"; SpamUpdateDays is a bit mask, bit 0 Sunday, a set bit meaning no\n"
    "update that day. `info` shows the two texts of the word database.\n"
    "\n"
    "Exit codes: 0 success, 1 the operation failed, 2 a usage or input error.\n";

std::string SpamFilePath(const Installation& installation) {
    return SpamSettingsPath(installation.Paths().ProgramDir);
}

// --json is taken before the remaining arguments are read as key names.
int Get(CliContext& context, PolicyCliFiles& files) {
    const bool json = context.TakeFlag("--json");
    const auto text = files.Files().ReadWholeFile(SpamFilePath(*context.installation));
    if (!text)
        return context.Fail(ExitFailed, Latin1ToUtf8(text.message()));
    SpamSettings settings;
    settings.Load(*text);
    std::vector<std::pair<std::string, std::string>> shown;
    if (context.args.empty()) {
        for (const SpamKey& key : SpamKeys())
            shown.emplace_back(std::string(key.name), settings.Get(key.name));
        for (const auto& kv : settings.UnknownKeys())
            shown.push_back(kv);
    } else {
        // Names are matched without regard to case through SameText, and a name that is not valid
        // Latin-1 is compared as given. Unknown keys are searched only when no known key matched,
        // and the first name not found ends the command with a usage error before anything is
        // printed.
        for (const std::string& asked : context.args) {
            const auto latin1 = Utf8ToLatin1(asked).value_or(asked);
            bool found = false;
            for (const SpamKey& key : SpamKeys())
                if (SameText(key.name, latin1)) {
                    shown.emplace_back(std::string(key.name), settings.Get(key.name));
                    found = true;
                }
            for (const auto& kv : settings.UnknownKeys())
                if (!found && SameText(kv.first, latin1)) {
                    shown.push_back(kv);
                    found = true;
                }
            if (!found)
                return context.Fail(ExitUsage, "no antispam key \"" + asked + "\"");
        }
    }
    if (json)
        context.out << "{";
    for (std::size_t i = 0; i < shown.size(); ++i) {
        // JSON keys pass through JsonKey and values through JsonNumberOrString, so a value may
        // appear as a number or as a string; plain output is KEY=VALUE lines.
        if (json)
            context.out << (i ? "," : "") << JsonString(JsonKey(Latin1ToUtf8(shown[i].first)))
                        << ":" << JsonNumberOrString(Latin1ToUtf8(shown[i].second));
        else
            context.out << Latin1ToUtf8(shown[i].first) << "=" << Latin1ToUtf8(shown[i].second)
                        << "\n";
    }
    if (json)
        context.out << "}\n";
    return ExitSuccess;
}

int Set(CliContext& context, PolicyCliFiles& files) {
    if (context.args.empty())
        return context.Fail(ExitUsage, "antispam set needs KEY=VALUE");
    std::vector<std::pair<std::string, std::string>> assignments;
    for (const std::string& arg : context.args) {
        const auto latin1 = Utf8ToLatin1(arg);
        // An argument that is not Latin-1 text leaves eq at npos and is reported as not KEY=VALUE.
        // The split is at the first "=", so "a=b=c" gives key "a" and value "b=c"; only the key is
        // trimmed.
        const std::size_t eq = latin1 ? latin1->find('=') : std::string::npos;
        if (eq == std::string::npos)
            return context.Fail(ExitUsage, "\"" + arg + "\" is not KEY=VALUE");
        assignments.emplace_back(Trim(latin1->substr(0, eq)), latin1->substr(eq + 1));
    }
    // Every value is checked before the file is touched.
    {
        // probe starts empty and is thrown away after the loop, and the first assignment that Set
        // refuses ends the command with ExitUsage.
        SpamSettings probe;
        for (const auto& [key, value] : assignments)
            if (Status s = probe.Set(key, value); !s)
                return context.Fail(ExitUsage, Latin1ToUtf8(s.message()));
    }
    const Status edited =
        EditPolicyFile(*context.installation, files.Files(), SpamFilePath(*context.installation),
                       [&](std::string& text) -> Status {
                           SpamSettings settings;
                           settings.Load(text);
                           // Set runs again on the settings loaded from the current text, and a
                           // failing Status here is returned to EditPolicyFile instead of
                           // assigning text.
                           for (const auto& [key, value] : assignments)
                               if (Status s = settings.Set(key, value); !s)
                                   return s;
                           text = settings.Save();
                           return Status::Ok();
                       });
    if (!edited)
        return context.Fail(ExitFailed, Latin1ToUtf8(edited.message()));
    return ExitSuccess;
}

} // namespace

int RunAntispamCommand(CliContext& context) {
    auto& args = context.args;
    if (context.TakeHelp())
        return context.Usage(true, kAntispamUsage);
    if (args.empty())
        return context.Fail(ExitUsage, "antispam needs a command (see antispam --help)");
    const std::string verb = args.front();
    args.erase(args.begin());
    PolicyCliFiles files(context);
    if (verb == "get")
        return Get(context, files);
    if (verb == "set")
        return Set(context, files);
    if (verb == "info") {
        // The link is passed only for remote use and nullptr otherwise; an empty result ends with
        // ExitFailed.
        const auto texts =
            QuerySpamDatabaseTexts(*context.installation, context.remote ? context.link : nullptr);
        if (!texts)
            return context.Fail(ExitFailed, "the antispam word database has no information");
        context.out << Latin1ToUtf8(texts->first) << "\n" << Latin1ToUtf8(texts->second) << "\n";
        return ExitSuccess;
    }
    return context.Fail(ExitUsage, "unknown antispam command \"" + verb + "\"");
}

} // namespace kestrova::cli
