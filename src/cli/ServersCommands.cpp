/*
 * Implements the "servers" commands of kestrova-admin (list, show, add, remove, status, apply) and
 * the two-server diff, all working on this user's server list through ServerList.
 * ServersCommand::Run takes the verb off context.args and dispatches. Each handler then takes its
 * own flags and options out of that same vector, so whatever is left afterwards can be rejected as
 * unexpected. Passwords gathers one password per chosen server before any connection is made;
 * Prepare must run before For, which only reads what Prepare filled. A --deadline parsed in Choose
 * is kept on the command object and used by every connection it opens afterwards.
 */
#include "cli/ServersCommands.h"

#include "cli/DiffCommands.h"
#include "cli/Json.h"
#include "cli/PasswordInput.h"
#include "fleet/ChangeKinds.h"
#include "fleet/FleetDiff.h"
#include "fleet/HealthProbe.h"
#include "fleet/SecretStore.h"
#include "fleet/ServerList.h"
#include "fleet/SettingsRollout.h"
#include "monitor/services/ServiceCounters.h"
#include "remote/link/TlsTransport.h"
#include "support/FileSystem.h"
#include "support/Strings.h"

#include <algorithm>
#include <cstdlib>
#include <ctime>
#include <iomanip>
#include <map>
#include <optional>
#include <iostream>
#include <sstream>
#include <termios.h>
#include <unistd.h>

namespace kestrova::cli {

namespace {

using fleet::ServerEntry;
using fleet::ServerList;

// Printed to stderr with a usage exit when "servers" gets no arguments, and to stdout on --help;
// RunServersDiff prints the same text.
constexpr const char* kHelp =
    "usage: kestrova-admin servers list [--json]\n"
    "       kestrova-admin servers show NAME [--json]\n"
    "       kestrova-admin servers add NAME HOST[:PORT] --user ADMIN [--group GROUP]\n"
    "                                  [--pin SHA256:... | --tls-accept-new]\n"
    "                                  [--store-password [--password-stdin]]\n"
    "       kestrova-admin servers remove NAME\n"
    "       kestrova-admin servers status [--server NAME]... [--group GROUP]...\n"
    "                                  [--deadline SECONDS] [--json]\n"
    "       kestrova-admin servers apply (--server NAME | --group GROUP)... CHANGE [--yes]\n"
    "         CHANGE: settings set FIELD=VALUE...\n"
    "                 list add|remove FILE LINE      (a line of relay.dat, gabypass.dat, ...)\n"
    "                 filter import FILE.xml         (content filters, as filter export writes)\n"
    "                 account add DOMAIN KIND Alias=... [FIELD=VALUE...]\n"
    "                 account set ADDRESS FIELD=VALUE...\n"
    "                 account delete ADDRESS\n"
    "                 domain add NAME [FIELD=VALUE...]\n"
    "       kestrova-admin diff --server A --server B\n"
    "                           [--what settings|domains|filters|lists|all] [--json]\n"
    "\n"
    "The servers this user looks after, kept in KESTROVA_SERVERS, else\n"
    "$XDG_CONFIG_HOME/kestrova/servers, else ~/.config/kestrova/servers (mode 0600;\n"
    "no passwords). A server with a pin is reached over TLS, and only when it shows\n"
    "exactly that certificate; add --tls-accept-new pins the one it shows now.\n"
    "\n"
    "status asks every server at once, each within its own deadline (default 5 s):\n"
    "its state (ok, degraded, unreachable, untrusted, log-in refused, no answer),\n"
    "the services, messages since the last look, the queue, failed log-ins, free\n"
    "disk, the certificate's expiry, the self-test's last verdict (diag diagnostics\n"
    "--extended keeps it) and the last configuration change. In --json, self_test\n"
    "is an object, \"never run\", or null when it could not be read.\n"
    "apply shows what would change on each server, read from the server as it is;\n"
    "with --yes it then changes them, each server all or nothing and only while it\n"
    "still holds what the preview read (one changed meanwhile refuses and keeps its\n"
    "state), and says what became of each; each server's change history names the\n"
    "change and the administrator. An account or domain that is there already with\n"
    "the values given is already so; with other values the server fails, unchanged.\n"
    "Exit codes: status 0 when every server is ok, 1 otherwise; apply 0 when\n"
    "every chosen server holds the values afterwards.\n"
    "\n"
    "The password of each server comes from --password-file FILE, else\n"
    "--password-stdin, else KESTROVA_PASSWORD, else the desktop's secret store (the Secret Service on the\n"
    "session bus), else it is asked for on the terminal. add --store-password\n"
    "keeps the password (from --password-file, --password-stdin, KESTROVA_PASSWORD\n"
    "or the terminal) in the secret store, never in a file; remove deletes it.\n";

// Asks on the terminal with echo turned off; the prompt goes to stderr so stdout stays clean, for
// instance for --json output.
std::string PromptPassword(const ServerEntry& entry) {
    // Without a terminal it returns an empty password rather than waiting on piped input.
    if (!isatty(STDIN_FILENO))
        return {};
    std::cerr << "password of " << entry.user << " on " << entry.name << " (" << entry.Address()
              << "): " << std::flush;
    termios saved{};
    // Echo is only switched off, and later restored, when the current terminal settings could be
    // read; otherwise the password is read with echo on.
    const bool quiet = tcgetattr(STDIN_FILENO, &saved) == 0;
    if (quiet) {
        termios silent = saved;
        silent.c_lflag &= ~static_cast<tcflag_t>(ECHO);
        // TCSAFLUSH also throws away anything typed before the prompt, so stray keystrokes do not
        // become part of the password.
        tcsetattr(STDIN_FILENO, TCSAFLUSH, &silent);
    }
    std::string password;
    std::getline(std::cin, password);
    // Restores the saved settings even when the read hit end of input, so the terminal is never
    // left silent.
    if (quiet)
        tcsetattr(STDIN_FILENO, TCSAFLUSH, &saved);
    // With echo off the user's Enter was not shown, so the newline is written here.
    std::cerr << "\n";
    return password;
}

// The password of each server, asked once per server and run.
class Passwords {
public:
    // Copies the file path and the stdin choice only; nothing is read until Prepare.
    explicit Passwords(const CliContext& context)
        : file_(context.passwordFile), stdin_(context.passwordStdin) {}

    // A password file, else stdin, else KESTROVA_PASSWORD gives one common password for every
    // server. Only when none of them is given is each server looked up in the secret store,
    // falling back to the terminal prompt. Only the first Failed lookup is reported, so a broken
    // secret store prints one warning however many servers there are; other outcomes that are not
    // Ok lead to a silent prompt.
    Status Prepare(const std::vector<ServerEntry>& servers) {
        if (!file_.empty()) {
            // The file is read up to 64 KiB and only its first line is used; with no newline, find
            // returns npos and the whole content is kept.
            const auto bytes = ReadFileBytes(file_, 64u * 1024u);
            if (!bytes)
                return Status::Failure("cannot read the password file " + file_);
            common_ = bytes->substr(0, bytes->find('\n'));
            // Drops the CR left by a CRLF line, so "secret\r\nmore" gives "secret".
            if (!common_->empty() && common_->back() == '\r')
                common_->pop_back();
        } else if (stdin_) {
            std::string problem;
            common_ = PasswordFromStdin(problem);
            if (!common_)
                return Status::Failure(problem);
        } else if (const char* env = std::getenv("KESTROVA_PASSWORD")) {
            // A set but empty KESTROVA_PASSWORD still counts as given, so no server is looked up
            // or prompted for.
            common_ = env;
        }
        if (!common_)
            for (const ServerEntry& entry : servers) {
                std::string stored;
                const fleet::SecretResult found = fleet::LookUpServerPassword(entry, stored);
                if (found.Ok()) {
                    asked_[entry.name] = stored;
                    continue;
                }
                if (found.outcome == fleet::SecretOutcome::Failed && !warned_) {
                    std::cerr << "kestrova-admin: " << found.why << "\n";
                    warned_ = true;
                }
                asked_[entry.name] = PromptPassword(entry);
            }
        return Status::Ok();
    }
    // The common password wins; a server that Prepare never saw gets an empty string.
    std::string For(const ServerEntry& entry) const {
        if (common_)
            return *common_;
        const auto it = asked_.find(entry.name);
        return it == asked_.end() ? std::string() : it->second;
    }

private:
    std::string file_;
    bool stdin_ = false;
    // Set, even to an empty string, means one password for all servers; unset means the per-server
    // map below is used.
    std::optional<std::string> common_;
    // Keyed by server name; filled from the secret store or from the prompt.
    std::map<std::string, std::string> asked_;
    bool warned_ = false;
};

// Takes every "--server NAME" and "--group G" out of the arguments.
bool TakeChoices(CliContext& context, std::vector<std::string>& names,
                 std::vector<std::string>& groups, std::string& problem) {
    // Both options may repeat and may appear anywhere. The value is taken as it stands, so
    // "--server --group" takes "--group" as a name.
    auto& args = context.args;
    for (std::size_t i = 0; i < args.size();) {
        if (args[i] != "--server" && args[i] != "--group") {
            ++i;
            continue;
        }
        // An option in last place has no value, which fails the whole parse.
        if (i + 1 >= args.size()) {
            problem = args[i] + " needs a value";
            return false;
        }
        (args[i] == "--server" ? names : groups).push_back(args[i + 1]);
        // The pair is erased and i is not advanced, because the next argument slides into slot i;
        // ["--server","a","x","--group","g"] gives names {a}, groups {g}, args {x}.
        args.erase(args.begin() + static_cast<std::ptrdiff_t>(i),
                   args.begin() + static_cast<std::ptrdiff_t>(i) + 2);
    }
    return true;
}

// Only the first occurrence is taken. An absent option is success and leaves value untouched, so
// callers fall back to their defaults; a repeated option stays in args for the caller's leftover
// checks.
bool TakeValue(CliContext& context, const std::string& option, std::optional<std::string>& value,
               std::string& problem) {
    auto& args = context.args;
    const auto it = std::find(args.begin(), args.end(), option);
    if (it == args.end())
        return true;
    if (it + 1 == args.end()) {
        problem = option + " needs a value";
        return false;
    }
    value = *(it + 1);
    args.erase(it, it + 2);
    return true;
}

// Renders Unix seconds in UTC to the minute, so 0 becomes "1970-01-01 00:00 UTC"; the 32-byte
// buffer holds that form.
std::string DateText(int64_t seconds) {
    const std::time_t t = static_cast<std::time_t>(seconds);
    std::tm utc{};
    gmtime_r(&t, &utc);
    char text[32];
    std::strftime(text, sizeof text, "%Y-%m-%d %H:%M UTC", &utc);
    return text;
}

// Divides by 2^30 and keeps one decimal, so 1610612736 bytes prints as "1.5 GB".
std::string Gigabytes(int64_t bytes) {
    std::ostringstream text;
    text << std::fixed << std::setprecision(1) << static_cast<double>(bytes) / (1024.0 * 1024 * 1024)
         << " GB";
    return text.str();
}

// The self-test's last verdict as a line of the overview.
std::string SelfTestText(const fleet::HealthReport& report) {
    // A verdict that was read prints with its time. If the record was read but held nothing, the
    // test never ran; if it could not be read at all, the result is "unknown".
    if (report.selfTest)
        return monitor::SelfTestVerdictSummary(*report.selfTest) + " (" +
               DateText(report.selfTest->time) + ")";
    return report.selfTestRead ? "never run" : "unknown";
}

class ServersCommand {
public:
    explicit ServersCommand(CliContext& context) : context_(context), list_() {}

    // --help and -h are taken before the verb, so they work in any position; with no arguments at
    // all the help is a usage error.
    int Run() {
        auto& args = context_.args;
        if (args.empty() || context_.TakeFlag("--help") || context_.TakeFlag("-h")) {
            (args.empty() ? context_.err : context_.out) << kHelp;
            return args.empty() ? ExitUsage : ExitSuccess;
        }
        // The list is local to this user, so running against a remote installation is refused
        // before any verb is looked at.
        if (context_.remote)
            return context_.Fail(ExitUsage, "servers works on this user's server list, not "
                                            "with --remote");
        const std::string verb = args.front();
        // The verb is removed so each handler sees only its own arguments.
        args.erase(args.begin());
        if (verb == "list")
            return List();
        if (verb == "show")
            return Show();
        if (verb == "add")
            return Add();
        if (verb == "remove")
            return Remove();
        if (verb == "status")
            return StatusOfAll();
        if (verb == "apply")
            return Apply();
        return context_.Fail(ExitUsage,
                             "unknown servers command \"" + verb + "\" (see servers --help)");
    }

    // Follows diff's exit convention: 0 when the two servers agree, 1 when they differ, 2 for any
    // error. This command does not take --deadline, so both sessions use the default of 5000 ms.
    int Diff() {
        const bool json = context_.TakeFlag("--json");
        std::vector<std::string> names;
        std::vector<std::string> groups;
        std::string problem;
        std::optional<std::string> what;
        if (!TakeChoices(context_, names, groups, problem) ||
            !TakeValue(context_, "--what", what, problem))
            return context_.Fail(2, problem);
        // Exactly two --server options, no --group and nothing left over; anything else is refused
        // with the usage line.
        if (names.size() != 2 || !groups.empty() || !context_.args.empty())
            return context_.Fail(2, "diff of servers takes --server A --server B [--what "
                                    "settings|domains|filters|lists|all] [--json]");
        // With no --what, only settings are compared.
        const auto scope = fleet::ParseDiffScope(what.value_or("settings"));
        if (!scope)
            return context_.Fail(2, "--what takes settings, domains, filters, lists or all");
        std::vector<ServerEntry> entries;
        // The list is loaded directly rather than through Load so that a failure exits with 2, not
        // ExitFailed.
        if (const Status loaded = list_.Load(entries); !loaded)
            return context_.Fail(2, loaded.message());
        std::vector<ServerEntry> chosen;
        for (const std::string& name : names) {
            const ServerEntry* entry = ServerList::Find(entries, name);
            if (!entry)
                return context_.Fail(2, "no server named \"" + name + "\" in the server list");
            chosen.push_back(*entry);
        }
        Passwords passwords(context_);
        if (const Status ready = passwords.Prepare(chosen); !ready)
            return context_.Fail(2, ready.message());
        fleet::ServerSession a(chosen[0], context_.installDir);
        fleet::ServerSession b(chosen[1], context_.installDir);
        // Opens A before B; if either cannot be reached, the diff stops with that server's name
        // and reason.
        for (fleet::ServerSession* session : {&a, &b})
            if (session->Open(passwords.For(session->Entry()), DeadlineMs()) !=
                fleet::Reach::Reached)
                return context_.Fail(2, session->Entry().name + ": " + session->Why());
        StateDiffResult result;
        if (const Status compared = fleet::DiffServers(a, b, *scope, result); !compared)
            return context_.Fail(2, compared.message());
        PrintStateDiff(context_, result, json);
        return result.Empty() ? 0 : 1;
    }

private:
    int DeadlineMs() const { return deadlineMs_; }

    // Turns a failed list load into an ExitFailed message so callers can return the code directly.
    int Load(std::vector<ServerEntry>& entries) {
        if (const Status loaded = list_.Load(entries); !loaded)
            return context_.Fail(ExitFailed, loaded.message());
        return ExitSuccess;
    }

    // The port is written as a number; a plain-link server has an empty "pin" string rather than
    // null.
    void PrintEntryJson(const ServerEntry& entry) {
        context_.out << "{\"name\":" << JsonString(entry.name)
                     << ",\"host\":" << JsonString(entry.host) << ",\"port\":" << entry.port
                     << ",\"user\":" << JsonString(entry.user)
                     << ",\"pin\":" << JsonString(entry.pin)
                     << ",\"group\":" << JsonString(entry.group) << "}";
    }

    int List() {
        // --json is taken first; any other argument left afterwards is refused.
        const bool json = context_.TakeFlag("--json");
        if (!context_.args.empty())
            return context_.Fail(ExitUsage, "servers list takes no arguments but --json");
        std::vector<ServerEntry> entries;
        if (const int rc = Load(entries); rc != ExitSuccess)
            return rc;
        if (json) {
            // An empty list prints "[]"; otherwise each entry starts on its own line, indented by
            // one space.
            context_.out << "[";
            for (std::size_t i = 0; i < entries.size(); ++i) {
                context_.out << (i ? ",\n " : "\n ");
                PrintEntryJson(entries[i]);
            }
            context_.out << "]\n";
            return ExitSuccess;
        }
        // std::left sticks to the stream, so every column below is left aligned; setw pads but
        // never cuts, so a value wider than its column pushes the rest of the row right.
        context_.out << std::left << std::setw(17) << "NAME" << std::setw(24) << "ADDRESS"
                     << std::setw(28) << "ADMINISTRATOR" << std::setw(7) << "LINK"
                     << "GROUP\n";
        for (const ServerEntry& entry : entries)
            context_.out << std::setw(17) << entry.name << std::setw(24) << entry.Address()
                         << std::setw(28) << entry.user << std::setw(7)
                         << (entry.pin.empty() ? "plain" : "TLS") << entry.group << "\n";
        return ExitSuccess;
    }

    int Show() {
        const bool json = context_.TakeFlag("--json");
        // --json is taken before counting, so exactly one NAME must be left.
        if (context_.args.size() != 1)
            return context_.Fail(ExitUsage, "servers show takes one NAME");
        std::vector<ServerEntry> entries;
        if (const int rc = Load(entries); rc != ExitSuccess)
            return rc;
        const ServerEntry* entry = ServerList::Find(entries, context_.args.front());
        // The message names the list file, which helps when KESTROVA_SERVERS or XDG_CONFIG_HOME
        // points somewhere unexpected.
        if (!entry)
            return context_.Fail(ExitFailed,
                                 "no server named \"" + context_.args.front() + "\" in " +
                                     list_.Path());
        if (json) {
            PrintEntryJson(*entry);
            context_.out << "\n";
            return ExitSuccess;
        }
        context_.out << "name: " << entry->name << "\naddress: " << entry->Address()
                     << "\nadministrator: " << entry->user << "\nlink: "
                     << (entry->pin.empty() ? std::string("plain")
                                            : "TLS, certificate " + entry->pin)
                     << "\ngroup: " << entry->group << "\n";
        return ExitSuccess;
    }

    // The fingerprint the server at `entry` shows now (TLS handshake only;
    // no log-in).
    Status FetchFingerprint(const ServerEntry& entry, std::string& fingerprint) {
        // The deadline limits both the whole exchange and each wait, so an unresponsive host fails
        // within it.
        remote::TCommUnit link;
        link.SetTotalTimeoutMs(DeadlineMs());
        link.SetPollBudgetMs(DeadlineMs());
        remote::TCommUnit::TlsSettings tls;
        tls.enabled = true;
        // The verify callback accepts any certificate and records its fingerprint in the caller's
        // string; when Add calls this, that string is the new entry's pin.
        tls.verify = [&fingerprint](const std::string&, int, const std::string& presented,
                                    std::string&) {
            fingerprint = presented;
            return true;
        };
        link.SetTls(std::move(tls));
        if (!link.OpenLink(entry.host, entry.port))
            return Status::Failure("cannot reach " + entry.Address() + " over TLS: " +
                                   link.OpenFailure());
        // The validity dates are read before the link is closed, so they still come from the live
        // connection.
        const std::string dates = remote::DescribeValidity(link.PeerValidity());
        link.CloseLink();
        // Goes to stderr so the user sees which certificate was pinned and can check the
        // fingerprint by other means.
        context_.err << "kestrova-admin: pinned the TLS certificate of " << entry.name << " ("
                     << fingerprint << ", " << dates << ")\n";
        return Status::Ok();
    }

    // Flags are taken before the valued options, and all options before the count check, so
    // exactly NAME and HOST[:PORT] must remain. A global --password-stdin counts here as if it
    // were given to add.
    int Add() {
        std::string problem;
        std::optional<std::string> user;
        std::optional<std::string> group;
        std::optional<std::string> pin;
        const bool acceptNew = context_.TakeFlag("--tls-accept-new");
        const bool storePassword = context_.TakeFlag("--store-password");
        const bool fromStdin = context_.TakeFlag("--password-stdin") || context_.passwordStdin;
        if (!TakeValue(context_, "--user", user, problem) ||
            !TakeValue(context_, "--group", group, problem) ||
            !TakeValue(context_, "--pin", pin, problem))
            return context_.Fail(ExitUsage, problem);
        if (context_.args.size() != 2 || !user)
            return context_.Fail(ExitUsage, "servers add takes NAME HOST[:PORT] --user ADMIN");
        // An explicit pin and pinning what the server shows now cannot both decide the
        // certificate.
        if (pin && acceptNew)
            return context_.Fail(ExitUsage, "--pin and --tls-accept-new exclude each other");
        ServerEntry entry;
        entry.name = context_.args[0];
        if (!fleet::ParseServerAddress(context_.args[1], entry.host, entry.port))
            return context_.Fail(ExitUsage, "the address is HOST or HOST:PORT (port 1 to 65535)");
        entry.user = *user;
        entry.group = group.value_or("");
        entry.pin = pin.value_or("");
        // Fingerprints are compared without regard to case; kept as shown.
        std::transform(entry.pin.begin(), entry.pin.end(), entry.pin.begin(), [](char c) {
            return static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
        });
        if (entry.pin.starts_with("SHA256"))
            entry.pin.replace(0, 6, "SHA256");
        // The entry is checked after the pin is normalised, so the check sees the stored form.
        if (const std::string bad = fleet::EntryProblem(entry); !bad.empty())
            return context_.Fail(ExitUsage, bad);
        // Reading stdin only has a purpose when the password is to be stored.
        if (fromStdin && !storePassword)
            return context_.Fail(ExitUsage, "--password-stdin goes with --store-password");
        std::string password;
        if (storePassword) {
            // Checked before any password is asked for, so no one types a password that cannot be
            // stored.
            if (!fleet::SessionBusNamed())
                return context_.Fail(ExitFailed, "--store-password needs the desktop's secret "
                                                 "store, and there is no session bus");
            std::optional<std::string> given;
            // Same source order as Passwords::Prepare: file, then stdin, then KESTROVA_PASSWORD,
            // then the terminal.
            if (!context_.passwordFile.empty())
                given = PasswordFromFile(context_.passwordFile, problem);
            else if (fromStdin)
                given = PasswordFromStdin(problem);
            else if (const char* env = std::getenv("KESTROVA_PASSWORD"))
                given = std::string(env);
            else
                given = PasswordFromPrompt("Password of " + entry.user + " on " + entry.name +
                                               ": ",
                                           true, problem);
            if (!given)
                return context_.Fail(ExitUsage, problem);
            // A password with characters outside Latin-1 is refused before anything is stored or
            // written.
            if (!Utf8ToLatin1(*given))
                return context_.Fail(ExitUsage, "the password takes Latin-1 characters only");
            password = std::move(*given);
        }
        // Runs after the password is gathered and before the list changes; the fetched fingerprint
        // fills entry.pin, which is empty here because --pin was excluded.
        if (acceptNew) {
            if (const Status fetched = FetchFingerprint(entry, entry.pin); !fetched)
                return context_.Fail(ExitFailed, fetched.message());
        }
        // The password is stored under the list's lock, after the name is
        // known to be free, so it never replaces another entry's; a store
        // that fails leaves the list as it was.
        const Status added = list_.Update([&](std::vector<ServerEntry>& entries) {
            // The duplicate check is inside the update, so it sees the list as it is under the
            // lock rather than an earlier read.
            if (ServerList::Find(entries, entry.name))
                return Status::Failure("the server list has a server named " + entry.name +
                                       " already");
            if (storePassword) {
                const fleet::SecretResult stored = fleet::StoreServerPassword(entry, password);
                if (!stored.Ok())
                    return Status::Failure("cannot store the password of " + entry.name + ": " +
                                           stored.why);
            }
            // The entry is added only after its password, if any, was stored, so a failed store
            // adds nothing.
            entries.push_back(entry);
            return Status::Ok();
        });
        if (!added)
            return context_.Fail(ExitFailed, added.message());
        return ExitSuccess;
    }

    // The entry leaves the list first and its stored password is forgotten after that; a failure
    // to forget is reported, but the list change stands.
    int Remove() {
        if (context_.args.size() != 1)
            return context_.Fail(ExitUsage, "servers remove takes one NAME");
        const std::string name = context_.args.front();
        std::string listed;
        const Status removed = list_.Update([&name, &listed](std::vector<ServerEntry>& entries) {
            const ServerEntry* entry = ServerList::Find(entries, name);
            if (!entry)
                return Status::Failure("no server named \"" + name + "\" in the server list");
            // The entry's name is copied before erasing, because the pointer no longer refers to
            // it afterwards.
            listed = entry->name;
            // Turns the pointer Find returned into an index into the same vector.
            entries.erase(entries.begin() + (entry - entries.data()));
            return Status::Ok();
        });
        if (!removed)
            return context_.Fail(ExitFailed, removed.message());
        // Its password, if one was stored, goes with it.
        const fleet::SecretResult forgotten = fleet::ForgetServerPassword(listed);
        // Only a Failed outcome is an error; an outcome that is not Ok but not Failed, such as
        // when no password was stored, still succeeds.
        if (forgotten.outcome == fleet::SecretOutcome::Failed)
            return context_.Fail(ExitFailed, "removed " + listed +
                                                 " from the list, but its stored password "
                                                 "stays: " +
                                                 forgotten.why);
        return ExitSuccess;
    }

    // The servers named by --server and --group, or all of them.
    int Choose(std::vector<ServerEntry>& chosen, bool allWhenNone) {
        std::vector<std::string> names;
        std::vector<std::string> groups;
        std::string problem;
        std::optional<std::string> deadline;
        if (!TakeChoices(context_, names, groups, problem) ||
            !TakeValue(context_, "--deadline", deadline, problem))
            return context_.Fail(ExitUsage, problem);
        if (deadline) {
            const auto seconds = ParseInt(*deadline);
            // 1 to 3600 seconds keeps the milliseconds within int: 3600 becomes 3,600,000.
            if (!seconds || *seconds < 1 || *seconds > 3600)
                return context_.Fail(ExitUsage, "--deadline takes seconds from 1 to 3600");
            // Saved on the object, so the probes or rollout that follow use it; without the option
            // it stays 5000.
            deadlineMs_ = static_cast<int>(*seconds) * 1000;
        }
        std::vector<ServerEntry> entries;
        if (const int rc = Load(entries); rc != ExitSuccess)
            return rc;
        if (names.empty() && groups.empty()) {
            if (!allWhenNone)
                return context_.Fail(ExitUsage, "choose the servers: --server NAME or --group G");
            chosen = entries;
            return ExitSuccess;
        }
        // Select decides how names and groups combine and rejects names or groups that are not in
        // the list.
        if (const Status selected = ServerList::Select(entries, names, groups, chosen); !selected)
            return context_.Fail(ExitUsage, selected.message());
        return ExitSuccess;
    }

    int StatusOfAll() {
        const bool json = context_.TakeFlag("--json");
        std::vector<ServerEntry> chosen;
        if (const int rc = Choose(chosen, true); rc != ExitSuccess)
            return rc;
        // Checked after Choose took its options, so only truly stray words are reported.
        if (!context_.args.empty())
            return context_.Fail(ExitUsage, "unexpected \"" + context_.args.front() + "\"");
        Passwords passwords(context_);
        if (const Status ready = passwords.Prepare(chosen); !ready)
            return context_.Fail(ExitUsage, ready.message());
        fleet::ProbeOptions options;
        options.programDir = context_.installDir;
        options.timeoutMs = DeadlineMs();
        // The callback holds passwords by reference; passwords lives until the end of this method,
        // past every probe.
        options.password = [&passwords](const ServerEntry& entry) { return passwords.For(entry); };
        std::vector<fleet::HealthReport> reports = fleet::ProbeServers(chosen, options);
        // The last-look file sits beside the list, with ".seen" added to its path; failing to read
        // or write it is only a warning, and the reports are still printed.
        if (const Status looked = fleet::LastLook(list_.Path() + ".seen").Apply(reports); !looked)
            context_.err << "kestrova-admin: warning: " << looked.message() << "\n";
        // One "now" serves both the exit code and the printed states, so they cannot disagree.
        const int64_t now = std::time(nullptr);
        bool allOk = true;
        // Every report must be "ok" for success; an empty selection leaves allOk true and so
        // succeeds.
        for (const fleet::HealthReport& report : reports)
            allOk = allOk && report.State(now) == "ok";
        if (json)
            PrintReportsJson(reports, now);
        else
            PrintReports(reports, now);
        return allOk ? ExitSuccess : ExitFailed;
    }

    // A server that was not reached gets one line with its state and reason; a reached one gets
    // indented detail lines.
    void PrintReports(const std::vector<fleet::HealthReport>& reports, int64_t now) {
        auto& out = context_.out;
        const double dateNow = monitor::DateTimeNow();
        // Indexed by service number up to fleet::kServiceCount, in the same order as
        // report.running and report.started.
        static constexpr const char* kServices[] = {"SMTP", "POP3", "Control", "IM"};
        for (const fleet::HealthReport& report : reports) {
            out << report.entry.name << " (" << report.entry.Address() << "): "
                << report.State(now);
            if (report.reach != fleet::Reach::Reached) {
                out << " - " << report.why << "\n";
                continue;
            }
            out << "\n  services:";
            for (int s = 0; s < fleet::kServiceCount; ++s) {
                const auto i = static_cast<std::size_t>(s);
                out << " " << kServices[s] << " "
                    << (report.running[i]
                            ? "running " + monitor::RunningTimeText(report.started[i], dateNow)
                            : std::string("stopped"));
                out << (s + 1 < fleet::kServiceCount ? "," : "");
            }
            // Counts since the last look are shown when they could be worked out; otherwise the
            // server's own totals are shown under the same heading.
            const fleet::MessageCounts& since =
                report.sinceLastLook ? *report.sinceLastLook : report.messages;
            out << "\n  messages since the last look: " << since.sent << " sent, "
                << since.received << " received, " << since.failed << " failed";
            out << "\n  queue: "
                << (report.queueMessages ? std::to_string(*report.queueMessages) + " messages"
                                         : std::string("unknown"))
                << ", failed log-ins: "
                << (report.loginFailures ? std::to_string(*report.loginFailures)
                                         : std::string("unknown"))
                << ", free disk: "
                << (report.diskFree ? Gigabytes(*report.diskFree) : std::string("unknown"));
            out << "\n  certificate: "
                << (report.certificateExpiry ? "expires " + DateText(*report.certificateExpiry)
                                             : std::string("none (plain link)"));
            out << "\n  self-test: " << SelfTestText(report);
            out << "\n  last change: "
                << (report.lastChangeTime ? DateText(*report.lastChangeTime) + " by " +
                                                report.lastChangeBy + " (" +
                                                report.lastChangeWhat + ")"
                                          : std::string("none recorded"))
                << "\n";
        }
    }

    // Writes the same reports as a JSON array; the fields after "milliseconds" appear only for a
    // server that was reached.
    void PrintReportsJson(const std::vector<fleet::HealthReport>& reports, int64_t now) {
        auto& out = context_.out;
        // Generic over the optional numbers of a report: the value as a JSON number, or null.
        const auto optional = [](const auto& value) {
            return value ? std::to_string(*value) : std::string("null");
        };
        static constexpr const char* kServices[] = {"smtp", "pop3", "control", "im"};
        out << "[";
        for (std::size_t r = 0; r < reports.size(); ++r) {
            const fleet::HealthReport& report = reports[r];
            out << (r ? ",\n " : "\n ") << "{\"name\":" << JsonString(report.entry.name)
                << ",\"address\":" << JsonString(report.entry.Address())
                << ",\"state\":" << JsonString(report.State(now))
                << ",\"reached\":" << (report.reach == fleet::Reach::Reached ? "true" : "false")
                << ",\"why\":" << JsonString(report.why)
                << ",\"milliseconds\":" << report.took.count();
            if (report.reach == fleet::Reach::Reached) {
                out << ",\"services\":{";
                for (int s = 0; s < fleet::kServiceCount; ++s) {
                    const auto i = static_cast<std::size_t>(s);
                    // "since" is null for a stopped service or an unknown start time of 0;
                    // otherwise the start is converted to Unix seconds.
                    out << (s ? "," : "") << "\"" << kServices[s] << "\":{\"running\":"
                        << (report.running[i] ? "true" : "false") << ",\"since\":"
                        << (report.running[i] && report.started[i] != 0
                                ? std::to_string(static_cast<int64_t>(
                                      monitor::UnixSecondsFromDateTime(report.started[i])))
                                : std::string("null"))
                        << "}";
                }
                const fleet::MessageCounts& since =
                    report.sinceLastLook ? *report.sinceLastLook : report.messages;
                out << "},\"messages_since_last_look\":{\"sent\":" << since.sent
                    << ",\"received\":" << since.received << ",\"failed\":" << since.failed
                    << "},\"queue_messages\":" << optional(report.queueMessages)
                    << ",\"queue_bytes\":" << optional(report.queueBytes)
                    << ",\"login_failures\":" << optional(report.loginFailures)
                    << ",\"disk_free\":" << optional(report.diskFree)
                    << ",\"disk_size\":" << optional(report.diskSize)
                    << ",\"certificate_expiry\":" << optional(report.certificateExpiry)
                    << ",\"self_test\":"
                    << (report.selfTest
                            ? "{\"time\":" + std::to_string(report.selfTest->time) +
                                  ",\"verdict\":" +
                                  JsonString(monitor::VerdictText(report.selfTest->verdict)) +
                                  ",\"checks\":" + std::to_string(report.selfTest->checks) +
                                  ",\"failures\":" + std::to_string(report.selfTest->failures) +
                                  ",\"warnings\":" + std::to_string(report.selfTest->warnings) +
                                  "}"
                            : report.selfTestRead ? std::string("\"never run\"")
                                                  : std::string("null"))
                    << ",\"last_change\":"
                    << (report.lastChangeTime
                            ? "{\"time\":" + std::to_string(*report.lastChangeTime) +
                                  ",\"who\":" + JsonString(report.lastChangeBy) +
                                  ",\"what\":" + JsonString(report.lastChangeWhat) + "}"
                            : std::string("null"));
            }
            out << "}";
        }
        out << "]\n";
    }

    // The change `servers apply` carries, from the words after the servers.
    int MakeChange(fleet::ChangeMaker& make) {
        bool password = false;
        if (const Status made = fleet::ParseChange(context_.args, make, &password); !made)
            return context_.Fail(ExitUsage, made.message() + " (see servers --help)");
        if (password)
            context_.err << "kestrova-admin: " << kPasswordOnCommandLineWarning << "\n";
        return ExitSuccess;
    }

    int Apply() {
        // --yes is taken first so it can stand anywhere, including among the change's words.
        const bool yes = context_.TakeFlag("--yes");
        std::vector<ServerEntry> chosen;
        if (const int rc = Choose(chosen, false); rc != ExitSuccess)
            return rc;
        fleet::ChangeMaker make;
        // The change is parsed before any password is asked for, so a mistyped change fails
        // without prompting.
        if (const int rc = MakeChange(make); rc != ExitSuccess)
            return rc;
        Passwords passwords(context_);
        if (const Status ready = passwords.Prepare(chosen); !ready)
            return context_.Fail(ExitUsage, ready.message());
        fleet::Rollout rollout(std::move(make), context_.installDir, DeadlineMs());
        // The preview reads each server as it is, and what it read is what Apply later requires to
        // still hold.
        rollout.Preview(chosen, [&passwords](const ServerEntry& e) { return passwords.For(e); });
        PrintPlans(rollout);
        // Without --yes only the preview and its summary are printed, and the exit code is
        // success.
        if (!yes) {
            context_.out << rollout.Summary() << "; nothing was changed (add --yes to change)\n";
            return ExitSuccess;
        }
        rollout.Apply();
        // Printed a second time so each server's plan shows what became of it after Apply.
        PrintPlans(rollout);
        const std::vector<ServerEntry> notTaken = rollout.NotTaken();
        std::string retry;
        // Builds the options to rerun for the servers the change did not reach, e.g. " --server a
        // --server b".
        for (const ServerEntry& entry : notTaken)
            retry += " --server " + entry.name;
        context_.out << rollout.Summary()
                     << (notTaken.empty() ? std::string("\n")
                                          : " - run again to retry\nto retry:" + retry + "\n");
        // Success only when every chosen server holds the values afterwards.
        return notTaken.empty() ? ExitSuccess : ExitFailed;
    }

    void PrintPlans(const fleet::Rollout& rollout) {
        for (const fleet::ServerPlan& plan : rollout.Plans()) {
            context_.out << plan.entry.name << ": " << fleet::OutcomeName(plan.outcome);
            if (!plan.why.empty())
                context_.out << " - " << plan.why;
            context_.out << "\n";
            // Field changes are listed only for a plan that would change something; other outcomes
            // show their name and reason.
            if (plan.outcome == fleet::Outcome::WouldChange)
                for (const FieldChange& change : plan.changes)
                    context_.out << "  " << FormatChange(change) << "\n";
        }
    }

    CliContext& context_;
    ServerList list_;
    // Milliseconds for every connection; Choose replaces it from --deadline.
    int deadlineMs_ = 5000;
};

} // namespace

int RunServersCommand(CliContext& context) {
    return ServersCommand(context).Run();
}

// Help is handled here because Diff itself does not look for --help.
int RunServersDiff(CliContext& context) {
    if (context.TakeFlag("--help") || context.TakeFlag("-h")) {
        context.out << kHelp;
        return ExitSuccess;
    }
    return ServersCommand(context).Diff();
}

// True when "--server" appears anywhere in the arguments, whatever follows it.
bool NamesServers(const std::vector<std::string>& args) {
    return std::find(args.begin(), args.end(), "--server") != args.end();
}

} // namespace kestrova::cli
