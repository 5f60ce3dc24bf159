// kestrova-admin: the store operations of the console from the command line.

#include "cli/AccountCommands.h"
#include "cli/AclCommands.h"
#include "cli/AntispamCommands.h"
#include "cli/AntivirusCommands.h"
#include "cli/BackupCommands.h"
#include "cli/CatalogCommands.h"
#include "cli/CliContext.h"
#include "cli/DemoCommands.h"
#include "cli/DiagCommands.h"
#include "cli/DiffCommands.h"
#include "cli/DoctorCommands.h"
#include "cli/DomainCommands.h"
#include "cli/EscapedOutput.h"
#include "cli/FilterCommands.h"
#include "cli/HistoryCommands.h"
#include "cli/LdapCommands.h"
#include "cli/MonitorCommands.h"
#include "cli/PasswordInput.h"
#include "cli/ProxyCommands.h"
#include "cli/RulesCommands.h"
#include "cli/ScheduleCommands.h"
#include "cli/ServersCommands.h"
#include "cli/ServiceCommands.h"
#include "cli/SettingsCommands.h"
#include "cli/StartCost.h"
#include "cli/StoreCommands.h"
#include "cli/TraceCommand.h"
#include "cli/TrashCommands.h"
#include "fleet/SecretStore.h"
#include "fleet/ServerList.h"
#include "remote/client/RemoteFiles.h"
#include "remote/client/RemoteSession.h"
#include "remote/client/RemoteStore.h"
#include "remote/link/CommUnit.h"
#include "remote/link/RightsWithdrawn.h"
#include "remote/link/TlsPins.h"
#include "store/files/ConfigWriter.h"
#include "store/history/JournalActor.h"
#include "store/history/StoreJournal.h"
#include "store/install/Installation.h"
#include "store/install/InstallationLock.h"
#include "store/install/LocalStore.h"
#include "support/FileSystem.h"
#include "support/OnDemandLibraries.h"
#include "support/Strings.h"

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <memory>
#include <unistd.h>

namespace {

// The usage is printed on standard output for --help, -h, "help" or "help --help"; on standard
// error when no command is given and after an unknown option.
constexpr const char* kUsage =
    "usage: kestrova-admin [--install DIR] COMMAND [ARGS]\n"
    "       kestrova-admin --remote HOST[:PORT] --user NAME [--password-file FILE |\n"
    "                      --password-stdin]\n"
    "                      COMMAND [ARGS]\n"
    "\n"
    "  --version       print the program's version and exit\n"
    "  --install DIR   the program directory of the installation (default: the\n"
    "                  current directory); its configuration is DIR/config/ unless\n"
    "                  DIR/path.cfg names another\n"
    "  --remote HOST[:PORT]\n"
    "                  work on the installation of the Control service at HOST\n"
    "                  (port 32000 unless given) instead of a local one\n"
    "  --server NAME   --remote, --user and the TLS pin of the server NAME of the\n"
    "                  server list (servers --help)\n"
    "  --user NAME     the administrator to log in as (with --remote)\n"
    "  --password-file FILE\n"
    "                  the administrator's password is the first line of FILE;\n"
    "  --password-stdin\n"
    "                  ... or the first line of standard input; without either,\n"
    "                  the environment variable KESTROVA_PASSWORD, else it is\n"
    "                  asked for on the terminal (without echo)\n"
    "                  (summary, account auth|import, store, demo, backup create|\n"
    "                  restore and domain delete --delete-mail work on a local\n"
    "                  installation only)\n"
    "  --tls           run the link inside TLS (kestrova-controld --tls-cert); the\n"
    "                  server's certificate is checked by its SHA-256 fingerprint,\n"
    "                  pinned per HOST:PORT on first use. A server not pinned yet\n"
    "                  is refused with its fingerprint shown, until --tls-accept-new\n"
    "                  pins it; a changed certificate is always refused\n"
    "                  A HOST:PORT with a pin is always reached over TLS, --tls\n"
    "                  given or not\n"
    "  --no-tls        reach a pinned HOST:PORT in plain all the same (warns)\n"
    "  --tls-accept-new\n"
    "                  pin the certificate of a server that has no pin yet (its\n"
    "                  dates are shown)\n"
    "  --tls-accept-expired\n"
    "                  accept a certificate outside its dates (expired, or not\n"
    "                  valid yet), which is otherwise refused\n"
    "  --tls-pins FILE the pin file (default: KESTROVA_TLS_PINS, else\n"
    "                  ~/.config/kestrova/tls-pins, shared with the console)\n"
    "  --stall-timeout SECONDS\n"
    "                  give up when the server takes no more of a request for\n"
    "                  this long (default 60; with --remote). Transfers of 1 MiB\n"
    "                  and more show their progress when stderr is a terminal.\n"
    "  --timeout SECONDS\n"
    "                  the longest the connect, and each exchange with the\n"
    "                  server, may take in total, however slowly its bytes come\n"
    "                  (default 60, plus a second for every 16 KiB moved; with\n"
    "                  --remote)\n"
    "\n"
    "commands:\n"
    "  settings list [--json]        every settings field: name, offset, type, value\n"
    "  settings get NAME... [--json] the values of the named fields, one per line\n"
    "  settings set NAME=VALUE...    change settings (all of them or none)\n"
    "  summary [--json]              the installation's directories and main settings\n"
    "  domain list [--json]          the domains: index, name, bindings, description\n"
    "  domain show NAME [--json]     a domain's bindings and settings\n"
    "  domain add NAME [FIELD=VALUE...]\n"
    "                                add a domain (with settings)\n"
    "  domain rename OLD NEW         rename a domain and its directory\n"
    "  domain delete NAME [--delete-mail]\n"
    "                                delete a domain and its files\n"
    "  domain primary NAME           make a domain the primary domain\n"
    "  domain bind NAME LIST         set a domain's virtual IP bindings (a;b;...)\n"
    "  domain set NAME FIELD=VALUE...\n"
    "                                change a domain's settings (all or none)\n"
    "  account list DOMAIN [--skip N] [--count N] [--json]\n"
    "                                a domain's accounts: position, kind, alias, ...\n"
    "  account show ADDRESS [--json] every field of the account an address reaches\n"
    "  account add DOMAIN KIND FIELD=VALUE...\n"
    "                                add an account (user, mailing-list, ...)\n"
    "  account set ADDRESS FIELD=VALUE...\n"
    "                                change an account (all or none)\n"
    "  account set DOMAIN --where FIELD=VALUE... FIELD=VALUE... [--dry-run]\n"
    "                                change every matching account in one write\n"
    "  account update FILE.csv [--dry-run]\n"
    "                                change the accounts a CSV file names (Address\n"
    "                                column), every row checked first\n"
    "  account passwd ADDRESS        set a user's password: asked on the terminal,\n"
    "                                or --password-file FILE | --password-stdin\n"
    "  account delete ADDRESS        delete an account and its own files\n"
    "  account count [DOMAIN] [--json]\n"
    "                                the number of user accounts\n"
    "  account auth LOGIN            check a login (password on standard input)\n"
    "  account import DOMAIN FILE.csv [--dry-run]\n"
    "                                add accounts from CSV (every row checked first,\n"
    "                                every bad one reported)\n"
    "  account export DOMAIN         a domain's accounts as CSV\n"
    "  remote-account list|show|add|set|delete\n"
    "                                the accounts that collect mail from other servers\n"
    "  store test-connection|create-tables|create-indexes|drop-tables|drop-indexes\n"
    "  store convert --to database|files\n"
    "                                the account database (asks unless --yes)\n"
    "  backup create FILE            pack the configuration into a backup archive\n"
    "  backup restore FILE [--yes]   unpack an archive over the configuration (asks)\n"
    "  backup list FILE              the entries of a backup archive\n"
    "  backup schedule show|set      the automatic backup's file name and schedule\n"
    "  backup restore --dry-run FILE what a restore would change; writes nothing\n"
    "  doctor [--fix] [--json]       the files and directories other local users can\n"
    "                                read (password files, history), and the fix\n"
    "  diff A B [--json]             differences of two installations, archives or\n"
    "                                journal points, by field name and by text\n"
    "  schedule show|set|add|delete global|etrn\n"
    "                                the delivery and ETRN/ATRN schedules\n"
    "  etrn list|add|delete          the servers asked to dequeue (ETRN/ATRN)\n"
    "  tasks list|add|set|delete     the programs the server starts on a schedule\n"
    "  watchdog show|set|list|add|change|delete\n"
    "                                the remote-server watchdog and its servers\n"
    "  demo create DIR               create a demo installation in DIR\n"
    "  filter list|show|activate|deactivate|move|delete|export|import|test\n"
    "                                the content filters (filter --help)\n"
    "  service status [--json]       the services' states, protocols, running time\n"
    "  service start|stop|reload NAME\n"
    "  service message NAME MSG [P1 P2]\n"
    "                                control the services (smtp, pop3, control, im)\n"
    "  service metrics               their counters in the Prometheus text format\n"
    "  trash list|restore|purge|keep the mailboxes deleted accounts and domains left\n"
    "  diag dns|diagnostics|send-test|targets\n"
    "                                DNS test, server diagnostics and self-test, test\n"
    "                                message (diag --help)\n"
    "  ldap sync [--dry-run] [--prune]|show ADDRESS\n"
    "                                the shared address book in the directory server\n"
    "  monitor sessions|kill|session-log|summary\n"
    "                                the services' sessions and the volume figures\n"
    "  stats export FROM TO [FILTER] the accounts' traffic statistics\n"
    "  trace [--from A] [--to A] [--ip P] [--since T] [--until T] [--outcome O]\n"
    "        [--text S] [--json] [--follow]\n"
    "                                where a message went: the sessions of the day\n"
    "                                logs with their envelope and replies\n"
    "  history list|show|revert|retention\n"
    "                                the change history: who changed what, and\n"
    "                                taking a change back (history --help)\n"
    "  catalog list|show ACCOUNT     the catalogs of a catalog account\n"
    "  proxy get|set                 the web proxy's settings (proxy.cfg)\n"
    "  rules list|add|delete         the antispam filter and an account's IMAP rules\n"
    "  acl list|grant|revoke|shared  the rights to shared IMAP folders\n"
    "  antispam get|set|info         the antispam engine's settings (spam.dat)\n"
    "  antivirus status|scanners     the antivirus engine and external scanners\n"
    "  servers list|show|add|remove|status|apply\n"
    "                                the servers this user looks after: their list,\n"
    "                                the state of all at once, one change to many\n"
    "  diff --server A --server B    two servers' settings, domains, lists or filters\n"
    "  help [COMMAND]                this text, or the command's own (as --help)\n"
    "\n"
    "Each command takes --help. Exit codes: 0 success, 1 the operation failed,\n"
    "2 a usage or input error.\n";

} // namespace

namespace {

using namespace kestrova;
using namespace kestrova::cli;

// Used when --remote gives no port and as the initial value of RemoteOptions::port.
constexpr int kDefaultControlPort = 32000;

// Filled from --remote or --server while options are parsed; user and the password source are
// copied in later, just before RemotePassword reads them.
struct RemoteOptions {
    std::string host;
    int port = kDefaultControlPort;
    std::string user;
    std::string passwordFile;
    bool passwordStdin = false;
    // The server of the list (--server NAME), whose password the desktop's
    // secret store may hold.
    std::optional<fleet::ServerEntry> listed;
};

// HOST or HOST:PORT; false when the port is not 1..65535.
bool ParseHostPort(const std::string& text, RemoteOptions& options) {
    // The last colon splits host and port: "host:4000" gives host "host" and port 4000. Without a
    // colon the whole text is the host and the port keeps its initial value. ":4000" fails because
    // the host is empty.
    const std::size_t colon = text.rfind(':');
    options.host = text.substr(0, colon);
    if (colon != std::string::npos) {
        const auto port = ParseInt(text.substr(colon + 1));
        // A port out of range returns false, with the host already assigned.
        if (!port || *port < 1 || *port > 65535)
            return false;
        options.port = static_cast<int>(*port);
    }
    return !options.host.empty();
}

// The password from the file (its first line) or the environment.
std::optional<std::string> RemotePassword(const RemoteOptions& options, std::string& problem) {
    // The first password source that applies is used, in this order: the file, standard input,
    // KESTROVA_PASSWORD, the secret store for a --server entry, then a terminal prompt. If the
    // file or stdin read fails, no later source is tried. A failed secret-store lookup falls
    // through to the prompt.
    std::optional<std::string> given;
    if (!options.passwordFile.empty()) {
        given = PasswordFromFile(options.passwordFile, problem);
    } else if (options.passwordStdin) {
        given = PasswordFromStdin(problem);
    } else if (const char* env = std::getenv("KESTROVA_PASSWORD")) {
        given = std::string(env);
    } else if (std::string stored;
               options.listed && fleet::LookUpServerPassword(*options.listed, stored).Ok()) {
        given = std::move(stored);
    } else if (StdinIsTerminal()) {
        given = PasswordFromPrompt("Password of " + options.user + "@" + options.host + ": ",
                                   false, problem);
    } else {
        problem = "--remote needs a password: --password-file FILE, --password-stdin, "
                  "KESTROVA_PASSWORD, or a terminal to ask on";
        return std::nullopt;
    }
    // The file, stdin and prompt readers leave their own reason in problem when they return
    // nullopt.
    if (!given)
        return std::nullopt;
    const std::string password = *given;
    // The password is sent in Latin-1, so a UTF-8 password with characters beyond Latin-1 is
    // refused rather than altered.
    const auto latin1 = Utf8ToLatin1(password);
    if (!latin1) {
        problem = "the password takes Latin-1 characters only";
        return std::nullopt;
    }
    return *latin1;
}

// Commands that need neither the settings nor the store access (backup works
// on files: the archive, and the local installation's directories).
bool NeedsNoStore(const std::string& command, const std::vector<std::string>& args) {
    // backup create and restore work on the administered installation
    // (through the link with --remote); backup list reads a local file.
    return command == "demo" || command == "diff" || command == "servers" ||
           (command == "backup" && (args.empty() || args.front() != "create") &&
            (args.empty() || args.front() != "restore") &&
            (args.empty() || args.front() != "schedule"));
}

// Commands that work on local files only.
bool LocalOnly(const std::string& command) {
    // main checks this before any connection and refuses these commands with --remote; diff naming
    // servers is handled earlier through NeedsNoStore.
    return command == "demo" || command == "store" || command == "ldap" ||
           command == "diff" || command == "doctor";
}

// Declared ahead so that Dispatch, which wraps it, can come first.
int DispatchCommand(const std::string& command, CliContext& context);

// Runs the command; one whose change the change history could not record
// fails, so that the history never misses a change silently.
int Dispatch(const std::string& command, CliContext& context) {
    // The failure counter is sampled before the command runs. Any journal append that fails while
    // it runs, in any step, shows up as a difference afterwards.
    const uint64_t failures = JournalAppendFailures();
    int rc = 0;
    // Only local domain and watchdog commands run inside one ConfigWriter transaction; remote runs
    // and all other commands call DispatchCommand directly.
    if (context.installation && !context.remote && (command == "domain" || command == "watchdog")) {
        // One command is one entry of the change history, however many
        // files and steps it takes (a domain's table, directory and
        // settings; the watchdog's settings and its list). The entry is
        // appended under the writer lock the command held, so the history
        // keeps the order in which the changes were made.
        ConfigWriter::Transaction change(context.installation->Paths(), context.writes, {});
        // If the writer lock cannot be taken, the command is not run at all.
        if (const Status locked = change.Begin(); !locked)
            return context.Fail(ExitFailed, Latin1ToUtf8(locked.message()));
        // Commit is reached whatever exit code the command returned, so a command that fails after
        // writing still gets its entry appended under the lock.
        rc = DispatchCommand(command, context);
        (void)change.Commit();
    } else {
        rc = DispatchCommand(command, context);
    }
    // The command's own exit code stands only when no new journal failures occurred; otherwise the
    // result is ExitFailed even if the command itself succeeded.
    if (JournalAppendFailures() == failures)
        return rc;
    return context.Fail(ExitFailed,
                        "the change was made, but the change history could not record it (" +
                            Latin1ToUtf8(LastJournalAppendFailure()) +
                            "); the command failed, and the history cannot take this change back");
}

// Order matters. A diff that names servers is sent to RunServersDiff here, before the plain diff
// check further down.
int DispatchCommand(const std::string& command, CliContext& context) {
    if (command == "servers")
        return RunServersCommand(context);
    if (command == "diff" && NamesServers(context.args))
        return RunServersDiff(context);
    if (command == "settings")
        return RunSettingsCommand(context);
    if (command == "summary")
        return RunSummaryCommand(context);
    if (command == "domain")
        return RunDomainCommand(context);
    if (command == "account")
        return RunAccountCommand(context);
    if (command == "remote-account")
        return RunRemoteAccountCommand(context);
    if (command == "store")
        return RunStoreCommand(context);
    if (command == "demo")
        return RunDemoCommand(context);
    if (command == "backup")
        return RunBackupCommand(context);
    if (command == "schedule")
        return RunScheduleCommand(context);
    if (command == "tasks")
        return RunTasksCommand(context);
    if (command == "watchdog")
        return RunWatchdogCommand(context);
    if (command == "etrn")
        return RunEtrnCommand(context);
    if (command == "filter")
        return RunFilterCommand(context);
    if (command == "service")
        return RunServiceCommand(context);
    if (command == "trash")
        return RunTrashCommand(context);
    if (command == "diag")
        return RunDiagCommand(context);
    if (command == "ldap")
        return RunLdapCommand(context);
    if (command == "monitor")
        return RunMonitorCommand(context);
    if (command == "stats")
        return RunStatsCommand(context);
    if (command == "trace")
        return RunTraceCommand(context);
    if (command == "catalog")
        return RunCatalogCommand(context);
    if (command == "proxy")
        return RunProxyCommand(context);
    if (command == "rules")
        return RunRulesCommand(context);
    if (command == "acl")
        return RunAclCommand(context);
    if (command == "antispam")
        return RunAntispamCommand(context);
    if (command == "antivirus")
        return RunAntivirusCommand(context);
    if (command == "history")
        return RunHistoryCommand(context);
    if (command == "diff")
        return RunDiffCommand(context);
    if (command == "doctor")
        return RunDoctorCommand(context);
    // Not reached from main for any name KnownCommand accepts, since every one of those has a
    // branch above.
    return context.Fail(ExitUsage, "unknown command \"" + command + "\" (see --help)");
}

// The same command names as DispatchCommand. main checks this before binding libraries, opening
// the installation or connecting, so a mistyped command fails at once. A new command needs a
// branch in both places.
bool KnownCommand(const std::string& command) {
    if (command == "history" || command == "diff" || command == "doctor" || command == "trace")
        return true;
    return command == "settings" || command == "summary" || command == "domain" ||
           command == "account" || command == "remote-account" || command == "store" ||
           command == "demo" || command == "backup" || command == "schedule" ||
           command == "tasks" || command == "watchdog" || command == "etrn" ||
           command == "filter" || command == "service" || command == "trash" ||
           command == "diag" || command == "ldap" || command == "monitor" ||
           command == "stats" || command == "catalog" || command == "proxy" ||
           command == "rules" || command == "acl" || command == "antispam" ||
           command == "antivirus" || command == "servers";
}

// One line on stderr, rewritten in place, for transfers of 1 MiB and more.
void ShowProgress(const remote::TransferProgress& progress) {
    // The 1 MiB threshold applies to the transfer's total; smaller transfers print nothing at any
    // point.
    constexpr std::size_t kShownFrom = 1u << 20;
    if (progress.total < kShownFrom)
        return;
    // Bytes become MiB with one decimal: for example, 1572864 bytes prints "1.5".
    const auto mib = [](std::size_t bytes) {
        char text[32];
        std::snprintf(text, sizeof text, "%.1f", static_cast<double>(bytes) / (1024.0 * 1024.0));
        return std::string(text);
    };
    // "\r" returns to the start of the line so each call overwrites the previous one. A newline is
    // written only when done equals total, which leaves the final figures standing.
    std::cerr << "\r" << (progress.sending ? "sending " : "receiving ") << mib(progress.done)
              << " of " << mib(progress.total) << " MiB"
              << (progress.done == progress.total ? "\n" : "") << std::flush;
}

} // namespace

int main(int argc, char** argv) {
    // The program name is left out; options and the command are consumed from the front of this
    // vector.
    std::vector<std::string> args(argv + 1, argv + argc);
    std::string installDir = std::filesystem::current_path().string();
    std::optional<RemoteOptions> remote;
    std::string user;
    std::string passwordFile;
    bool passwordStdin = false;
    // stallSeconds and timeoutSeconds stay 0 unless given, and 0 leaves the link's own timeouts
    // unchanged.
    int stallSeconds = 0;
    bool tls = false;
    bool noTls = false;
    bool tlsAcceptNew = false;
    bool tlsAcceptExpired = false;
    int timeoutSeconds = 0;
    std::string tlsPins;
    std::string serverName;
    // Consumes the next argument as the option's value. With none left, it prints the error and
    // returns false, and the caller exits with ExitUsage.
    auto takeValue = [&](const std::string& option, std::string& value) {
        if (args.empty()) {
            std::cerr << "kestrova-admin: " << option << " needs a value\n";
            return false;
        }
        value = args.front();
        args.erase(args.begin());
        return true;
    };
    // Global options are read only up to the first argument that does not start with "-", which is
    // taken as the command; options after it are left for the command itself.
    while (!args.empty() && args.front().starts_with("-")) {
        const std::string option = args.front();
        args.erase(args.begin());
        // --help and --version end parsing at once, so options after them are not checked.
        if (option == "--help" || option == "-h") {
            std::cout << kUsage;
            return ExitSuccess;
        }
        if (option == "--version") {
            std::cout << "kestrova-admin " KESTROVA_VERSION "\n";
            return ExitSuccess;
        }
        if (option == "--install") {
            if (args.empty()) {
                std::cerr << "kestrova-admin: --install needs a directory\n";
                return ExitUsage;
            }
            // The directory is made absolute against the current directory at parse time.
            installDir = std::filesystem::absolute(args.front()).string();
            args.erase(args.begin());
            continue;
        }
        if (option == "--remote") {
            std::string address;
            if (!takeValue(option, address))
                return ExitUsage;
            // Each --remote starts a fresh RemoteOptions, so a later --remote replaces an earlier
            // one entirely.
            remote.emplace();
            if (!ParseHostPort(address, *remote)) {
                std::cerr << "kestrova-admin: --remote takes HOST or HOST:PORT (port 1 to 65535)\n";
                return ExitUsage;
            }
            continue;
        }
        if (option == "--server") {
            if (!takeValue(option, serverName))
                return ExitUsage;
            continue;
        }
        if (option == "--user") {
            if (!takeValue(option, user))
                return ExitUsage;
            continue;
        }
        if (option == "--password-file") {
            if (!takeValue(option, passwordFile))
                return ExitUsage;
            continue;
        }
        if (option == "--password-stdin") {
            passwordStdin = true;
            continue;
        }
        if (option == "--tls") {
            tls = true;
            continue;
        }
        if (option == "--tls-accept-new") {
            tlsAcceptNew = true;
            continue;
        }
        if (option == "--no-tls") {
            noTls = true;
            continue;
        }
        if (option == "--tls-accept-expired") {
            tlsAcceptExpired = true;
            continue;
        }
        if (option == "--timeout") {
            std::string text;
            if (!takeValue(option, text))
                return ExitUsage;
            const auto seconds = ParseInt(text);
            if (!seconds || *seconds < 1 || *seconds > 86400) {
                std::cerr << "kestrova-admin: --timeout takes seconds from 1 to 86400\n";
                return ExitUsage;
            }
            timeoutSeconds = static_cast<int>(*seconds);
            continue;
        }
        if (option == "--tls-pins") {
            if (!takeValue(option, tlsPins))
                return ExitUsage;
            continue;
        }
        if (option == "--stall-timeout") {
            std::string text;
            if (!takeValue(option, text))
                return ExitUsage;
            const auto seconds = ParseInt(text);
            if (!seconds || *seconds < 1 || *seconds > 86400) {
                std::cerr << "kestrova-admin: --stall-timeout takes seconds from 1 to 86400\n";
                return ExitUsage;
            }
            stallSeconds = static_cast<int>(*seconds);
            continue;
        }
        // Both "--password VALUE" and "--password=VALUE" are refused here, so neither falls
        // through to the unknown-option message.
        if (option == "--password" || option.starts_with("--password=")) {
            std::cerr << "kestrova-admin: a password is never taken from the command line; use "
                         "--password-file FILE, --password-stdin or KESTROVA_PASSWORD, or "
                         "type it when asked\n";
            return ExitUsage;
        }
        // An unknown option prints its name followed by the full usage, both on standard error.
        std::cerr << "kestrova-admin: unknown option \"" << option << "\"\n" << kUsage;
        return ExitUsage;
    }
    if (args.empty()) {
        std::cerr << kUsage;
        return ExitUsage;
    }
    // A server of the list: its address, administrator and pin.
    std::string listPin;
    // --server is resolved after all options are parsed, so --user and --no-tls are seen wherever
    // they appear on the line.
    if (!serverName.empty()) {
        if (remote) {
            std::cerr << "kestrova-admin: --server and --remote exclude each other\n";
            return ExitUsage;
        }
        // A server list that cannot be loaded is ExitFailed; a name that is not in the list is
        // ExitUsage.
        std::vector<fleet::ServerEntry> entries;
        const fleet::ServerList list;
        if (const Status loaded = list.Load(entries); !loaded) {
            std::cerr << "kestrova-admin: " << loaded.message() << "\n";
            return ExitFailed;
        }
        const fleet::ServerEntry* entry = fleet::ServerList::Find(entries, serverName);
        if (!entry) {
            std::cerr << "kestrova-admin: no server named \"" << serverName << "\" in "
                      << list.Path() << "\n";
            return ExitUsage;
        }
        remote.emplace();
        remote->host = entry->host;
        remote->port = entry->port;
        // An explicit --user overrides the administrator stored in the list.
        if (user.empty())
            user = entry->user;
        // Its stored password is for its own administrator only.
        remote->listed = *entry;
        // Setting the entry's user to the effective user means the secret-store lookup in
        // RemotePassword is made for the account that actually logs in.
        remote->listed->user = user;
        listPin = entry->pin;
        // A pin in the list forces TLS, and --no-tls is refused for such a server rather than
        // warned about.
        if (!listPin.empty()) {
            if (noTls) {
                std::cerr << "kestrova-admin: " << entry->name
                          << " is reached over TLS only (its pin is in the server list)\n";
                return ExitUsage;
            }
            tls = true;
        }
    }
    // The servers commands read the password file for each server.
    const bool passwordForList =
        !args.empty() && (args.front() == "servers" ||
                          (args.front() == "diff" && NamesServers(args)));
    // Without --remote or --server, the remote-only options are usage errors. --password-file and
    // --password-stdin are exempt for the servers commands and for diff with --server, which read
    // passwords per server.
    if (!remote && (!user.empty() || (!passwordFile.empty() && !passwordForList) ||
                    (passwordStdin && !passwordForList) ||
                    stallSeconds != 0 || tls ||
                    noTls || tlsAcceptNew || tlsAcceptExpired || !tlsPins.empty() ||
                    timeoutSeconds != 0)) {
        std::cerr << "kestrova-admin: --user, --password-file, --stall-timeout, --timeout and "
                     "the --tls options belong to --remote\n";
        return ExitUsage;
    }
    if (tls && noTls) {
        std::cerr << "kestrova-admin: --tls and --no-tls exclude each other\n";
        return ExitUsage;
    }
    // --no-tls combined with any pin or acceptance option is contradictory, so it is refused
    // before connecting.
    if (noTls && (tlsAcceptNew || tlsAcceptExpired || !tlsPins.empty())) {
        std::cerr << "kestrova-admin: --no-tls goes with none of the other --tls options\n";
        return ExitUsage;
    }
    // The command is removed from args, so what remains are the command's own arguments, which
    // CliContext receives.
    std::string command = args.front();
    args.erase(args.begin());
    // "help COMMAND" is "COMMAND --help"; "help" alone is this usage.
    if (command == "help") {
        // "help X" is rewritten to "X --help", and any further arguments after X are dropped.
        if (args.empty() || args.front() == "--help" || args.front() == "-h") {
            std::cout << kUsage;
            return ExitSuccess;
        }
        command = args.front();
        args = {"--help"};
    }
    // Text for the terminal passes through the escaping (a field or a
    // server's answer cannot drive the terminal); stderr stays line by line
    // in step with what main itself writes there.
    EscapingStreamBuf escapedOut(std::cout.rdbuf());
    // Standard error gets the same escaping wrapper as standard output, over std::cerr's own
    // buffer.
    EscapingStreamBuf escapedErr(std::cerr.rdbuf());
    std::ostream textOut(&escapedOut);
    std::ostream textErr(&escapedErr);
    // unitbuf flushes textErr after every output operation.
    textErr.setf(std::ios::unitbuf);
    CliContext context{installDir, args, textOut, textErr};
    context.passwordFile = passwordFile;
    context.passwordStdin = passwordStdin;
    // dataOut gives commands the unescaped standard output.
    context.dataOut = &std::cout;
    // The unknown-command check comes after the context is built, so its message goes through the
    // escaping stream.
    if (!KnownCommand(command))
        return context.Fail(ExitUsage, "unknown command \"" + command + "\" (see --help)");
    // Local-only commands are refused with --remote before any library is bound or connection
    // made.
    if (remote && LocalOnly(command))
        return context.RefuseRemote(command);
    // On-demand libraries are bound for every remote run, and for local commands unless
    // ReadsRecordsOnly accepts them.
    if (remote || !ReadsRecordsOnly(command, args))
        BindOnDemandLibraries();
    // These commands run with no installation or store in the context and with no link.
    // context.remote only records whether --remote or --server was given.
    if (NeedsNoStore(command, args)) {
        context.remote = remote.has_value();
        // Exceptions from these commands become ExitFailed with the exception's text.
        try {
            return Dispatch(command, context);
        } catch (const std::exception& e) {
            return context.Fail(ExitFailed, e.what());
        }
    }

    try {
        // Declared before the session, which holds a reference to it.
        std::unique_ptr<Installation> installation;
        // The console's session: its link, store and file commands.
        std::unique_ptr<remote::RemoteSession> session;
        remote::TCommUnit* link = nullptr;
        std::unique_ptr<StoreAccess> localStore;
        StoreAccess* store = nullptr;
        // The remote path checks the user, gets the password, builds the client's installation and
        // session, configures timeouts, progress and TLS, then connects.
        if (remote) {
            // With --server, user was already filled from the list unless the list entry has none.
            if (user.empty())
                return context.Fail(ExitUsage, "--remote needs --user NAME");
            // The user name is checked before a password is asked for, so a bad name fails without
            // prompting.
            const auto administrator = Utf8ToLatin1(user);
            if (!administrator)
                return context.Fail(ExitUsage, "--user takes Latin-1 characters only");
            // RemotePassword reads the password source and user from RemoteOptions, so they are
            // copied in here.
            remote->passwordFile = passwordFile;
            remote->passwordStdin = passwordStdin;
            remote->user = user;
            std::string problem;
            const auto password = RemotePassword(*remote, problem);
            if (!password)
                return context.Fail(ExitUsage, problem);
            // The client's copies of the server's settings and domain table.
            installation = std::make_unique<Installation>(installDir);
            installation->SetWrites(context.writes);
            session = std::make_unique<remote::RemoteSession>(*installation);
            link = &session->Link();
            // Seconds become milliseconds; at most 86400 × 1000, which fits in an int.
            if (stallSeconds != 0)
                link->SetStallTimeoutMs(stallSeconds * 1000);
            if (timeoutSeconds != 0)
                link->SetTotalTimeoutMs(timeoutSeconds * 1000);
            // Progress is shown only when standard error is a terminal.
            if (isatty(STDERR_FILENO))
                link->SetProgress(ShowProgress);
            // tlsPins is empty unless --tls-pins was given.
            const remote::TlsPins pins(tlsPins);
            // A server once pinned was chosen for TLS: it is never spoken
            // to in plain by accident (a plain server on its port may be
            // someone else's).
            const std::string serverKey = remote::TlsPins::ServerKey(remote->host, remote->port);
            // Without --tls, a server that has a pin is still reached over TLS, unless --no-tls
            // asks for plain, which is warned about here. With --server and a list pin, tls is
            // already true.
            if (!tls && pins.HasPin(serverKey)) {
                if (noTls)
                    std::cerr << "kestrova-admin: warning: " << serverKey
                              << " has a pinned TLS certificate in " << pins.Path()
                              << "; connecting in plain as --no-tls says\n";
                else
                    tls = true;
            }
            // The acceptance options only make sense with TLS, so a plain connection with them is
            // a usage error.
            if (!tls && (tlsAcceptNew || tlsAcceptExpired))
                return context.Fail(ExitUsage, "--tls-accept-new and --tls-accept-expired go with "
                                               "--tls (or a server with a pin)");
            if (tls) {
                remote::TCommUnit::TlsSettings settings;
                settings.enabled = true;
                // The verification callback reads the peer certificate's dates through this
                // pointer during the handshake.
                const remote::TCommUnit* peer = link;
                settings.verify = [&pins, tlsAcceptNew, peer,
                                   &listPin](const std::string& host, int port,
                                             const std::string& fingerprint,
                                             std::string& refusal) {
                    const std::string dates = remote::DescribeValidity(peer->PeerValidity());
                    const std::string server = remote::TlsPins::ServerKey(host, port);
                    // A server of the list is trusted by the list's pin alone.
                    if (!listPin.empty()) {
                        if (LowerCase(listPin) == LowerCase(fingerprint))
                            return true;
                        refusal = "the certificate of " + server + " (" + fingerprint +
                                  ") is not the one pinned in the server list (" + listPin + ")";
                        return false;
                    }
                    // Against the pin file, a matching pin is accepted. A changed certificate is
                    // refused even with --tls-accept-new. Anything else is a server that has no
                    // pin yet.
                    const auto known = pins.Lookup(server, fingerprint);
                    if (known.check == remote::TlsPins::Check::Pinned)
                        return true;
                    if (known.check == remote::TlsPins::Check::Changed) {
                        refusal = pins.ChangedWarning(server, known.pinned, fingerprint);
                        return false;
                    }
                    // A server with no pin, without --tls-accept-new, is refused with its
                    // fingerprint and the certificate's dates.
                    if (!tlsAcceptNew) {
                        refusal = pins.UnknownNotice(server, fingerprint) + " Certificate " +
                                  dates +
                                  ". Check the fingerprint, then run again with --tls-accept-new "
                                  "to trust it.";
                        return false;
                    }
                    // If the new pin cannot be written, the connection is refused, so the
                    // certificate is not used unrecorded.
                    if (const Status pinned = pins.Pin(server, fingerprint); !pinned) {
                        refusal = pinned.message();
                        return false;
                    }
                    std::cerr << "kestrova-admin: pinned the TLS certificate of " << server << " ("
                              << fingerprint << ", " << dates << ") in " << pins.Path() << "\n";
                    return true;
                };
                // Called when the certificate is outside its dates; the hint is appended to the
                // refusal text that is already there.
                settings.acceptInvalidDates = [tlsAcceptExpired](const std::string& server,
                                                                 const std::string& dates,
                                                                 std::string& refusal) {
                    if (!tlsAcceptExpired) {
                        refusal += "; run again with --tls-accept-expired to connect anyway";
                        return false;
                    }
                    std::cerr << "kestrova-admin: warning: the certificate of " << server
                              << " is outside its dates (" << dates
                              << "); accepted as --tls-accept-expired says\n";
                    return true;
                };
                link->SetTls(std::move(settings));
            }
            // Only Connected goes on; every other outcome ends with ExitFailed and its own
            // message, with the session's failure text added where one exists.
            switch (session->Connect(remote->host, remote->port, *administrator, *password)) {
            case remote::RemoteSession::Outcome::Connected:
                break;
            case remote::RemoteSession::Outcome::CouldNotConnect:
                return context.Fail(ExitFailed, "cannot connect to " + remote->host + ":" +
                                                    std::to_string(remote->port) +
                                                    (session->FailureText().empty()
                                                         ? std::string()
                                                         : ": " + session->FailureText()));
            case remote::RemoteSession::Outcome::Refused:
                return context.Fail(ExitFailed, "the server refused the log-in of " + user);
            case remote::RemoteSession::Outcome::Braked:
                return context.Fail(ExitFailed, "the server refused the log-in of " + user + ": " +
                                                    session->FailureText());
            case remote::RemoteSession::Outcome::LinkFailed:
                // A link failure during compression negotiation is reported separately from a
                // log-in that got no answer.
                if (session->FailedAgreeingOnCompression())
                    return context.Fail(ExitFailed, "the connection to " + remote->host +
                                                        " failed while agreeing on compression: " +
                                                        session->FailureText());
                return context.Fail(ExitFailed, "the log-in of " + user +
                                                    " got no answer: " + session->FailureText());
            case remote::RemoteSession::Outcome::Cancelled:
                return context.Fail(ExitFailed, "the connection to " + remote->host +
                                                    " was cancelled");
            }
            // After connecting, the store and file commands come from the session; the context is
            // marked remote only on this path.
            store = &session->Store();
            context.files = &session->FileCommands();
            context.link = link;
            context.remoteHost = remote->host;
            context.remote = true;
        } else {
            // Locally, the installation is opened, and failed directory mirrors and readable
            // private files are reported on standard error before the command runs.
            installation = std::make_unique<Installation>(installDir);
            installation->SetWrites(context.writes);
            WarnOnFailedDirectoryMirrors(*installation, std::cerr);
            // doctor lists the same files itself.
            if (command != "doctor")
                WarnOnReadablePrivateFiles(*installation, std::cerr);
            // The LocalStore is owned by localStore; store is only a pointer to it, the same type
            // the remote path sets.
            localStore = std::make_unique<LocalStore>(*installation);
            store = localStore.get();
        }
        // Both paths set the installation and the store before Dispatch, which the store commands
        // rely on.
        context.installation = installation.get();
        context.store = store;
        const int rc = Dispatch(command, context);
        // If the server withdrew the user's rights during the command, the result is ExitFailed
        // whatever the command returned.
        if (link && link->RightsWithdrawn())
            return context.Fail(ExitFailed, std::string(remote::kRightsWithdrawnText));
        // The link, if there is one, is closed after the command before its exit code is returned.
        if (link)
            link->CloseLink();
        return rc;
    } catch (const std::exception& e) {
        return context.Fail(ExitFailed, e.what());
    }
}
