/*
 * Runs `proxy get` and `proxy set` on proxy.cfg, through this machine's files or, when the context
 * is remote and holds a file link, through RemoteConfigFiles. `get` checks every named key before
 * reading the file, then prints the values in the order asked, as KEY=VALUE lines or as one JSON
 * object. `set` parses and converts every assignment before it touches the file, then locks,
 * reads, applies and writes. A bad key or value therefore stops the command before proxy.cfg is
 * written.
 */
#include "cli/ProxyCommands.h"

#include "cli/Json.h"
#include "policy/proxy/ProxyFiles.h"
#include "policy/schedule/ScheduleFiles.h"
#include "remote/client/RemoteConfigFiles.h"
#include "store/install/Installation.h"
#include "support/DirectoryLock.h"
#include "support/Strings.h"

#include <optional>
#include <ostream>

namespace kestrova::cli {

namespace {

constexpr const char* kUsage =
    "usage: kestrova-admin [--install DIR] proxy get [KEY...] [--json]\n"
    "       kestrova-admin [--install DIR] proxy set KEY=VALUE...\n"
    "\n"
    "The web proxy's settings (proxy.cfg). get prints KEY=VALUE for every key\n"
    "(or the named ones) as the file holds them after the console writes it;\n"
    "set changes them (all or none). The keys: Active, Logging, Logging_Path,\n"
    "Parent_Proxy, Filter_File, Tunnel_Filter_File, Authenticate, Users\n"
    "(name:password entries joined by \";\"), DayLogging, DeleteLogs (days),\n"
    "CommonLog, Antivirus, AntivirusSize (bytes), AntivirusPercentage (0-100),\n"
    "AntivirusBypass (extensions joined by \";\"). Flags are 0 or 1. A value\n"
    "cannot hold \"#\", \"//\" or \"/*\": the proxy reads those as comments.\n";

} // namespace

int RunProxyCommand(CliContext& context) {
    const bool help = context.TakeFlag("--help") || context.TakeFlag("-h");
    if (help || context.args.empty()) {
        (help ? context.out : context.err) << kUsage;
        return help ? ExitSuccess : ExitUsage;
    }
    const bool json = context.TakeFlag("--json");
    const std::string verb = context.args[0];
    if (verb != "get" && verb != "set")
        return context.Fail(ExitUsage, "unknown proxy command \"" + verb + "\" (see proxy --help)");
    LocalConfigFiles local(context.writes);
    // The optional owns the remote accessor, so `files` stays valid to the end of the function;
    // without a remote link the local files are used.
    std::optional<remote::RemoteConfigFiles> remote;
    ConfigFileAccess* files = &local;
    if (context.remote && context.files)
        files = &remote.emplace(*context.files);
    const InstallPaths& paths = context.installation->Paths();

    if (verb == "get") {
        std::vector<ProxyKey> keys;
        for (std::size_t i = 1; i < context.args.size(); ++i) {
            // An unknown key stops `get` before the file is read, so nothing is printed for the
            // keys named before it.
            const auto key = FindProxyKey(context.args[i]);
            if (!key)
                return context.Fail(ExitUsage, "\"" + context.args[i] +
                                                   "\" is not a key of proxy.cfg (see proxy "
                                                   "--help)");
            keys.push_back(*key);
        }
        if (keys.empty())
            keys = ProxyKeys();
        TProxySettings settings;
        if (const Status read = ReadProxySettings(*files, paths, settings); !read)
            return context.Fail(ExitFailed, Latin1ToUtf8(read.message()));
        if (json)
            context.out << "{";
        bool first = true;
        for (const ProxyKey& key : keys) {
            // The settings hold Latin-1 text, converted to UTF-8 for output.
            const std::string value = Latin1ToUtf8(ProxyValue(settings, key));
            if (json)
                context.out << (first ? "" : ", ") << JsonString(JsonKey(key.name)) << ": "
                            << JsonNumberOrString(value);
            else
                context.out << key.name << '=' << value << '\n';
            first = false;
        }
        if (json)
            context.out << "}\n";
        return ExitSuccess;
    }

    if (context.args.size() < 2)
        return context.Fail(ExitUsage, "proxy set needs KEY=VALUE");
    std::vector<std::pair<ProxyKey, std::string>> changes;
    for (std::size_t i = 1; i < context.args.size(); ++i) {
        const std::string& arg = context.args[i];
        const std::size_t equals = arg.find('=');
        const auto key =
            equals == std::string::npos ? std::nullopt : FindProxyKey(arg.substr(0, equals));
        if (!key)
            return context.Fail(ExitUsage, "\"" + arg +
                                               "\" is not KEY=VALUE with a key of proxy.cfg "
                                               "(see proxy --help)");
        // equals cannot be npos here, because a found key implies an "=" was present.
        const auto value = Utf8ToLatin1(arg.substr(equals + 1));
        if (!value)
            return context.Fail(ExitUsage, "the value of " + std::string(key->name) +
                                               " takes Latin-1 characters only");
        changes.emplace_back(*key, *value);
    }
    // The read, the change and the write under the installation's writer lock.
    DirectoryLock lock;
    if (const Status locked = LockForEdit(*files, paths, lock); !locked)
        return context.Fail(ExitFailed, Latin1ToUtf8(locked.message()));
    // The whole file is read again under the lock, so the keys not named keep the values they hold
    // now.
    TProxySettings settings;
    if (const Status read = ReadProxySettings(*files, paths, settings); !read)
        return context.Fail(ExitFailed, Latin1ToUtf8(read.message()));
    for (const auto& [key, value] : changes) {
        if (const Status set = SetProxyValue(settings, key, value); !set)
            return context.Fail(ExitUsage, Latin1ToUtf8(set.message()));
    }
    if (const Status written = WriteProxySettings(*files, paths, settings); !written)
        return context.Fail(ExitFailed, Latin1ToUtf8(written.message()));
    return ExitSuccess;
}

} // namespace kestrova::cli
