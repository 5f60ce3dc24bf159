// kestrova-controld: the Control service's remote administration. Listens for
// the console's command link and answers every store command from the local
// installation.

#include "controld/ActNow.h"
#include "controld/ControlChannel.h"
#include "controld/ControlService.h"
#include "controld/LocalMonitor.h"
#include "controld/LocalTrace.h"
#include "controld/LocalServices.h"
#include "controld/MetricsEndpoint.h"
#include "controld/ServiceUser.h"
#include "controld/SessionLog.h"
#include "monitor/services/ServiceControl.h"
#include "remote/link/TlsTransport.h"
#include "store/history/JournalActor.h"
#include "store/install/Installation.h"
#include "store/install/LocalStore.h"
#include "store/settings/SettingsFields.h"
#include "support/FileSystem.h"
#include "support/PathForm.h"

#include <csignal>
#include <filesystem>
#include <iostream>
#include <memory>
#include <optional>
#include <string>
#include <unistd.h>

namespace {

// Printed to stdout for --help (exit 0) and to stderr, with exit 2, for an unknown option, an
// option missing its value or a missing --install.
constexpr const char* kUsage =
    "usage: kestrova-controld --install DIR [--listen ADDR:PORT] [--allow-any-path]\n"
    "                         [--tls-cert FILE --tls-key FILE [--plain-listen ADDR:PORT]]\n"
    "                         [--metrics ADDR:PORT] [--user NAME | --allow-root]\n"
    "                         [--task-allow FILE] [--task-time-limit SECONDS]\n"
    "                         [LIMIT OPTIONS]\n"
    "\n"
    "  --install DIR       the program directory of the installation to serve\n"
    "  --version           print the program's version and exit\n"
    "  --user NAME         started as root, serve as this user (default kestrova):\n"
    "                      the listeners are bound and the TLS key read as root,\n"
    "                      then root is given up before any connection is read.\n"
    "                      The user must own the installation (its configuration,\n"
    "                      mail, logs and run directories and the files in the\n"
    "                      configuration directory)\n"
    "  --allow-root        serve as root (discouraged: a logged-in administrator\n"
    "                      then acts as root on this machine)\n"
    "  --listen ADDR:PORT  the IPv4 address and port to listen on (default\n"
    "                      127.0.0.1:32000; port 0 picks a free one)\n"
    "  --allow-any-path    let the file commands name any path of this machine\n"
    "                      (by default only the configuration, mail and\n"
    "                      program directories, without \"..\")\n"
    "  --metrics ADDR:PORT serve the services' states and counters on\n"
    "                      GET /metrics in the Prometheus text format (off\n"
    "                      unless given; port 0 picks a free one)\n"
    "  --task-allow FILE   the programs a task may start, one absolute path a\n"
    "                      line (default /etc/kestrova/controld-tasks.allow; a\n"
    "                      task naming any other program is refused). The file\n"
    "                      must belong to root or this service's user, be\n"
    "                      writable by nobody else and lie outside the\n"
    "                      installation's directories\n"
    "  --task-time-limit SECONDS\n"
    "                      a task still running after this long is killed\n"
    "                      (default 3600)\n"
    "\n"
    "The services: this service answers the console's service commands from the\n"
    "services of the installation (their channels in run/ below the program\n"
    "directory, or KESTROVA_RUN_DIR), and publishes its own channel\n"
    "KestrovaIMAP there. One Control service serves an installation: a second\n"
    "one finds the channel's lock (KestrovaIMAP.lock) held, names the process\n"
    "that holds it and exits with status 1.\n"
    "\n"
    "TLS (the console's \"Use TLS\" and kestrova-admin --tls):\n"
    "  --tls-cert FILE     the server's certificate (PEM, chain allowed); with\n"
    "  --tls-key FILE      its private key (PEM), --listen serves TLS 1.2 or\n"
    "                      newer only, and the link runs inside it. Clients pin\n"
    "                      the certificate's SHA-256 fingerprint, printed at\n"
    "                      start as \"TLS certificate SHA256:...\"\n"
    "  --plain-listen ADDR:PORT\n"
    "                      also serve the plain link there, for clients without\n"
    "                      TLS (off unless given)\n"
    "\n"
    "Limits (connections that have not logged in yet are \"waiting\"; when their\n"
    "pool is full, a new connection pushes out the oldest waiting one; those that\n"
    "have sent their log-in wait in a share of their own, half as large again,\n"
    "that new connections cannot touch):\n"
    "  --max-waiting N               waiting connections overall (default 256)\n"
    "  --max-waiting-per-address N   waiting connections from one address\n"
    "                                (default 16)\n"
    "  --max-sessions N              logged-in sessions at once (default 64)\n"
    "  --login-timeout SECONDS       from the connection to the log-in, in\n"
    "                                total (default 10)\n"
    "  --write-timeout SECONDS       the longest a reply waits for the client to\n"
    "                                take more bytes; a reply must also go out\n"
    "                                at 16 KiB/s or more (default 30)\n"
    "  --max-failures-per-address N  failed log-ins from one address at one\n"
    "                                account, since its last log-in, before it\n"
    "                                is refused there for the block time\n"
    "                                (default 10)\n"
    "  --max-failures-per-account N  failed log-ins to one account before its\n"
    "                                attempts take turns, one per 250 ms, except\n"
    "                                from addresses that logged in to it (default\n"
    "                                20)\n"
    "  --block-time SECONDS          how long such a refusal lasts and failures\n"
    "                                are remembered (default 300)\n"
    "  --failed-login-delay MS       how long a refused log-in waits before its\n"
    "                                reply (default 3000)\n"
    "Log-in names count as the log-in reads them (\"  Boss \" is \"boss\"). Attempts\n"
    "from one address at one account take turns; from the second failure on,\n"
    "each further attempt waits 1 s, 2 s, 4 s ... up to 30 s. Only an address's\n"
    "own failures at an account since it last logged in ever refuse it, and the\n"
    "client is told \"too many failed log-ins from this address; try again in\n"
    "N s\".\n"
    "\n"
    "Refusals (with the address) and sessions are logged to controld.log in the\n"
    "installation's logs directory.\n"
    "\n"
    "Prints \"listening on ADDR:PORT\" (one line per listener, TLS first) once it\n"
    "accepts connections, then \"metrics on ADDR:PORT\" with --metrics.\n";

bool ParseListen(const std::string& text, std::string& address, int& port) {
    const auto colon = text.rfind(':');
    if (colon == std::string::npos || colon == 0 || colon + 1 == text.size())
        return false;
    address = text.substr(0, colon);
    const std::string digits = text.substr(colon + 1);
    // Capping the port at five digits keeps stoi from overflowing; "99999" passes this test and is
    // then refused by the range check below.
    if (digits.size() > 5 || digits.find_first_not_of("0123456789") != std::string::npos)
        return false;
    port = std::stoi(digits);
    return port <= 65535;
}

// A whole number from `low` to `high`.
bool ParseNumber(const char* text, int low, int high, int& value) {
    const std::string digits = text;
    // Seven digits at most keeps stoi within int range, so only the low/high bounds decide; "0"
    // passes only where low is 0, as for --failed-login-delay.
    if (digits.empty() || digits.size() > 7 ||
        digits.find_first_not_of("0123456789") != std::string::npos)
        return false;
    value = std::stoi(digits);
    return value >= low && value <= high;
}

} // namespace

int main(int argc, char** argv) {
    // With SIGPIPE ignored, a write to a connection the peer has closed fails with EPIPE instead
    // of ending the process.
    std::signal(SIGPIPE, SIG_IGN);
    std::string installDir;
    std::string address = "127.0.0.1";
    int port = 32000;
    bool allowAnyPath = false;
    std::string tlsCert;
    std::string tlsKey;
    std::string plainAddress;
    int plainPort = -1;
    std::string metricsAddress;
    int metricsPort = -1;
    std::string serviceUserName = "kestrova";
    bool userNamed = false;
    bool allowRoot = false;
    kestrova::controld::ServiceLimits limits;
    // Each numeric option names its allowed range and the variable it fills, so one parsing path
    // and one error message cover them all.
    struct NumberOption {
        const char* name;
        int low;
        int high;
        int* target;
    };
    // Timeouts are held in milliseconds but given in seconds; they are seeded from the defaults
    // and written back after parsing, so 10 s becomes 10000 ms.
    int loginSeconds = limits.loginTimeoutMs / 1000;
    int writeSeconds = limits.writeTimeoutMs / 1000;
    int failedLoginDelayMs = kestrova::DefaultFailedLoginDelayMs;
    kestrova::controld::TaskPolicy taskPolicy;
    // Seeded from the policy's default limit so that, without --task-time-limit, writing it back
    // further down leaves that default unchanged.
    int taskSeconds = static_cast<int>(taskPolicy.timeLimit.count());
    const NumberOption numbers[] = {
        {"--max-waiting", 1, 100000, &limits.maxPending},
        {"--max-waiting-per-address", 1, 100000, &limits.maxPendingPerAddress},
        {"--max-sessions", 1, 100000, &limits.maxSessions},
        {"--login-timeout", 1, 3600, &loginSeconds},
        {"--write-timeout", 1, 3600, &writeSeconds},
        {"--max-failures-per-address", 1, 100000, &limits.throttle.failuresPerAddress},
        {"--max-failures-per-account", 1, 100000, &limits.throttle.failuresPerAccount},
        {"--block-time", 1, 86400, &limits.throttle.blockSeconds},
        {"--failed-login-delay", 0, 60000, &failedLoginDelayMs},
        {"--task-time-limit", 1, 604800, &taskSeconds},
    };
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        // --help and --version end the program wherever they appear, before any later option is
        // checked.
        if (arg == "--help" || arg == "-h") {
            std::cout << kUsage;
            return 0;
        }
        if (arg == "--version") {
            std::cout << "kestrova-controld " KESTROVA_VERSION "\n";
            return 0;
        }
        const NumberOption* number = nullptr;
        for (const NumberOption& option : numbers) {
            if (arg == option.name)
                number = &option;
        }
        if (number) {
            // The value is consumed with ++i; a missing value or one outside the option's range
            // stops with exit 2 and names that range.
            if (i + 1 >= argc ||
                !ParseNumber(argv[++i], number->low, number->high, *number->target)) {
                std::cerr << "kestrova-controld: " << arg << " takes a number from " << number->low
                          << " to " << number->high << "\n";
                return 2;
            }
        } else if (arg == "--install" && i + 1 < argc) {
            installDir = argv[++i];
        } else if (arg == "--task-allow" && i + 1 < argc) {
            std::error_code ignored;
            // Made absolute against the current directory now, so the list named does not depend
            // on where the service later looks from.
            taskPolicy.allowList = std::filesystem::absolute(argv[++i], ignored).string();
        } else if (arg == "--tls-cert" && i + 1 < argc) {
            tlsCert = argv[++i];
        } else if (arg == "--tls-key" && i + 1 < argc) {
            tlsKey = argv[++i];
        } else if (arg == "--plain-listen" && i + 1 < argc) {
            if (!ParseListen(argv[++i], plainAddress, plainPort)) {
                std::cerr << "kestrova-controld: --plain-listen takes ADDR:PORT\n";
                return 2;
            }
        } else if (arg == "--metrics" && i + 1 < argc) {
            if (!ParseListen(argv[++i], metricsAddress, metricsPort)) {
                std::cerr << "kestrova-controld: --metrics takes ADDR:PORT\n";
                return 2;
            }
        } else if (arg == "--user" && i + 1 < argc) {
            serviceUserName = argv[++i];
            userNamed = true;
        } else if (arg == "--allow-root") {
            allowRoot = true;
        } else if (arg == "--allow-any-path") {
            allowAnyPath = true;
        } else if (arg == "--listen" && i + 1 < argc) {
            if (!ParseListen(argv[++i], address, port)) {
                std::cerr << "kestrova-controld: --listen takes ADDR:PORT\n";
                return 2;
            }
        } else {
            std::cerr << kUsage;
            return 2;
        }
    }
    if (installDir.empty()) {
        std::cerr << kUsage;
        return 2;
    }
    if (tlsCert.empty() != tlsKey.empty()) {
        std::cerr << "kestrova-controld: --tls-cert and --tls-key go together\n";
        return 2;
    }
    // Without TLS, --listen already serves the plain link, so a second plain listener is refused.
    if (plainPort >= 0 && tlsCert.empty()) {
        std::cerr << "kestrova-controld: --plain-listen is for a service with TLS; --listen "
                     "serves the plain link\n";
        return 2;
    }
    std::unique_ptr<kestrova::remote::TlsServerContext> tls;
    if (!tlsCert.empty()) {
        std::string problem;
        // The certificate and key are read here, before the switch to the service user, so a key
        // only root can read still loads.
        tls = kestrova::remote::TlsServerContext::Load(tlsCert, tlsKey, problem);
        if (!tls) {
            std::cerr << "kestrova-controld: " << problem << "\n";
            return 1;
        }
    }
    // Who serves. Root serves only with --allow-root; otherwise it becomes
    // the service user. A service started by another user serves as that
    // user, which --user may name but not change.
    std::optional<kestrova::controld::ServiceUser> serviceUser;
    if (::geteuid() == 0) {
        // The user is looked up whenever one is named or root is not allowed; naming a user whose
        // uid is 0 leaves serviceUser empty, which counts as serving as root.
        if (userNamed || !allowRoot) {
            kestrova::controld::ServiceUser found;
            std::string problem;
            if (!kestrova::controld::FindServiceUser(serviceUserName, found, problem)) {
                std::cerr << "kestrova-controld: " << problem
                          << "; started as root, the service serves as that user\n";
                return 2;
            }
            if (found.uid != 0)
                serviceUser = found;
        }
        // An empty serviceUser here means serving as root, which goes ahead only with
        // --allow-root.
        if (!serviceUser && !allowRoot) {
            std::cerr << "kestrova-controld: refusing to serve as root: a logged-in administrator "
                         "would act as root on this machine. Name an unprivileged user that "
                         "owns the installation with --user, or give --allow-root\n";
            return 2;
        }
        if (!serviceUser)
            std::cerr << "kestrova-controld: warning: serving as root (--allow-root)\n";
    } else if (userNamed) {
        kestrova::controld::ServiceUser found;
        std::string problem;
        if (!kestrova::controld::FindServiceUser(serviceUserName, found, problem)) {
            std::cerr << "kestrova-controld: " << problem << "\n";
            return 2;
        }
        if (found.uid != ::geteuid()) {
            std::cerr << "kestrova-controld: --user " << serviceUserName
                      << " needs the service started as root (it runs as uid " << ::geteuid()
                      << ")\n";
            return 2;
        }
    }
    // Everything the service creates from here on belongs to the service
    // user; root is taken back only to bind the listeners.
    std::string switchError;
    // The switch comes before any directory or file is made, so everything created from here on
    // belongs to the service user.
    if (serviceUser && !kestrova::controld::ActAs(*serviceUser, switchError)) {
        std::cerr << "kestrova-controld: cannot act as " << serviceUser->name << ": "
                  << switchError << "\n";
        return 1;
    }
    // Returns 1 so each caller can return it straight from main; the chown hint is added only when
    // a service user is known.
    const auto notTheServiceUsers = [&](const std::string& path) {
        std::cerr << "kestrova-controld: " << path << " cannot be read and written by the "
                  << (serviceUser ? "service user " + serviceUser->name
                                  : std::string("user the service runs as"))
                  << "; the installation must belong to that user";
        if (serviceUser)
            std::cerr << " (chown -R " << serviceUser->name << ": " << installDir << ")";
        std::cerr << "\n";
        return 1;
    };
    std::error_code ec;
    if (!std::filesystem::is_directory(installDir, ec)) {
        // A permission error means the directory exists but the serving user cannot reach it,
        // reported as an ownership problem with exit 1; any other failure is reported as a missing
        // directory with exit 2.
        if (ec == std::errc::permission_denied)
            return notTheServiceUsers(installDir);
        std::cerr << "kestrova-controld: no such directory: " << installDir << "\n";
        return 2;
    }
    kestrova::Installation installation(std::filesystem::absolute(installDir, ec).string());
    {
        const std::string configDir = kestrova::ToHostPath(installation.Paths().ConfigDir);
        // The configuration directory is checked before the settings record is read from it.
        if (const std::string denied = kestrova::controld::FirstNotWritable({configDir}, {configDir});
            !denied.empty())
            return notTheServiceUsers(denied);
    }
    // The service's own changes (not a session's: each session journals as
    // its administrator).
    installation.SetWrites(kestrova::LocalWriteContext("kestrova-controld"));
    installation.SetFailedLoginDelay(std::chrono::milliseconds(failedLoginDelayMs));
    kestrova::LocalStore store(installation);
    // Without the settings record the logs and mail directories below cannot be found, so the
    // service stops here.
    if (const kestrova::Status loaded = store.LoadSettingsRecord(); !loaded) {
        std::cerr << "kestrova-controld: " << loaded.message() << "\n";
        return 1;
    }
    std::string logsDir;
    if (const kestrova::Status found =
            kestrova::SettingsDirectory(installation.Paths(), installation.Settings(),
                                        kestrova::SettingsOffset::LogsDirectory, logsDir);
        !found)
        std::cerr << "kestrova-controld: " << found.message() << " Sessions are not logged.\n";
    logsDir = kestrova::ToHostPath(logsDir);
    {
        std::string mailDir;
        if (!kestrova::SettingsDirectory(installation.Paths(), installation.Settings(),
                                         kestrova::SettingsOffset::MailDirectory, mailDir))
            mailDir.clear();
        const std::string runDir = kestrova::monitor::RunDirectoryFor(
            kestrova::ToHostPath(installation.Paths().ProgramDir));
        // The mail, logs and run directories are checked before the service writes into any of
        // them.
        if (const std::string denied = kestrova::controld::FirstNotWritable(
                {kestrova::ToHostPath(mailDir), logsDir, runDir}, {logsDir, runDir});
            !denied.empty())
            return notTheServiceUsers(denied);
    }
    // An empty logs directory makes nothing and gives the session log an empty path, which logs
    // nothing.
    if (!logsDir.empty())
        (void)kestrova::ForceDirectories(logsDir);
    kestrova::controld::SessionLog log(
        logsDir.empty() ? std::string()
                        : (std::filesystem::path(logsDir) / "controld.log").string());

    // Converts the parsed seconds back into the millisecond limits the service reads: 30 s becomes
    // 30000 ms.
    limits.loginTimeoutMs = loginSeconds * 1000;
    limits.writeTimeoutMs = writeSeconds * 1000;
    kestrova::controld::ControlService service(installation, log, limits);
    service.SetAllowAnyPath(allowAnyPath);

    // The local services behind the service commands, and this service's
    // own channel.
    const std::string programDir = kestrova::ToHostPath(installation.Paths().ProgramDir);
    kestrova::controld::ControlCounters counters;
    // The service commands reach the installation's services through the channels in its run
    // directory.
    kestrova::controld::LocalServices services(
        installation,
        kestrova::monitor::ServiceControl(
            programDir,
            kestrova::monitor::ChannelPlace(kestrova::monitor::RunDirectoryFor(programDir))),
        counters);
    service.SetServiceHost(&services);
    kestrova::controld::ActNow actNow(installation, log);
    // The policy is filled in completely before ActNow receives it.
    taskPolicy.timeLimit = std::chrono::seconds(taskSeconds);
    taskPolicy.allowAnyPath = allowAnyPath;
    actNow.SetTaskPolicy(taskPolicy);
    services.SetActNow(&actNow);
    // The health source reads figures from the local services each time the service asks for them.
    service.SetHealthSource([&services] { return services.Figures(); });
    kestrova::controld::LocalMonitor monitor(installation, services.Control().Channels().Place());
    service.SetMonitorHost(&monitor);
    kestrova::controld::LocalTrace trace(installation);
    service.SetTraceHost(&trace);
    service.SetCounters(&counters);
    kestrova::controld::ControlChannel channel(services);
    std::string channelError;
    const bool channelUp = channel.Listen(channelError);
    if (channelUp) {
        // The channel is removed first and stdout flushed, because _Exit ends the process without
        // running destructors or atexit handlers.
        services.SetOnClose([&channel] {
            // The close request: gone from the channel first, then the end.
            channel.Remove();
            std::cout << std::flush;
            std::_Exit(0);
        });
    } else if (channel.HeldElsewhere()) {
        std::cerr << "kestrova-controld: " << channelError << "\n";
        return 1;
    } else {
        // Any other channel failure is only reported; the service runs on without its own channel,
        // and the channel is not started below.
        std::cerr << "kestrova-controld: no service channel: " << channelError << "\n";
    }
    if (tls) {
        // The certificate's expiry is registered only when it can be read from the PEM file;
        // otherwise nothing is added.
        if (const auto notAfter = kestrova::remote::PemFileNotAfter(tlsCert))
            services.AddCertificate("control", *notAfter);
    }
    std::unique_ptr<kestrova::controld::MetricsEndpoint> metrics;
    int metricsBound = -1;
    if (metricsPort >= 0) {
        // The endpoint is bound here, before root is taken back, so it binds as the service user;
        // the value returned is the port actually bound, which differs from 0 when port 0 was
        // asked for.
        metrics = std::make_unique<kestrova::controld::MetricsEndpoint>(
            [&services] { return services.Metrics(); });
        std::string metricsError;
        metricsBound = metrics->Listen(metricsAddress, metricsPort, metricsError);
        if (metricsBound < 0) {
            std::cerr << "kestrova-controld: cannot serve metrics on " << metricsAddress << ":"
                      << metricsPort << ": " << metricsError << "\n";
            return 1;
        }
    }
    // The listeners may need root (a port below 1024).
    if (serviceUser && !kestrova::controld::ActAsRoot(switchError)) {
        std::cerr << "kestrova-controld: " << switchError << "\n";
        return 1;
    }
    std::string error;
    // Returns the port actually bound or a negative value; with a null TLS context this listener
    // serves the plain link.
    const int bound = service.Listen(address, port, error, tls.get());
    if (bound < 0) {
        std::cerr << "kestrova-controld: cannot listen on " << address << ":" << port << ": "
                  << error << "\n";
        return 1;
    }
    int plainBound = -1;
    if (plainPort >= 0) {
        // Called without a TLS context, so this second listener serves the plain link.
        plainBound = service.Listen(plainAddress, plainPort, error);
        if (plainBound < 0) {
            std::cerr << "kestrova-controld: cannot listen on " << plainAddress << ":" << plainPort
                      << ": " << error << "\n";
            return 1;
        }
    }
    // Root ends here, before a byte of the network is read.
    if (serviceUser && !kestrova::controld::DropPrivileges(*serviceUser, switchError)) {
        std::cerr << "kestrova-controld: cannot give up root: " << switchError << "\n";
        return 1;
    }
    // A task allow-list that is there but that others could change (or the
    // link could write) is the owner's mistake: said before serving, as the
    // user the service now runs as. A missing list allows no task.
    if (const std::string problem = actNow.TaskAllowListProblem(); !problem.empty()) {
        std::cerr << "kestrova-controld: the task allow-list cannot be used: " << problem << "\n";
        return 1;
    }
    // The channel and the metrics endpoint start only once every listener is bound and every check
    // has passed.
    if (channelUp)
        channel.Start();
    if (metrics)
        metrics->Start();
    // Prints the port actually bound, which is what a caller needs when port 0 was given.
    std::cout << "listening on " << address << ":" << bound << (tls ? " (TLS)" : "") << "\n";
    if (plainBound >= 0)
        std::cout << "listening on " << plainAddress << ":" << plainBound << " (plain)\n";
    if (tls)
        std::cout << "TLS certificate " << tls->Fingerprint() << "\n";
    if (metricsBound >= 0)
        std::cout << "metrics on " << metricsAddress << ":" << metricsBound << "\n";
    // Flushed so that a process reading stdout sees the listening lines before Run blocks.
    std::cout << std::flush;
    service.Run();
    // Run returning is treated as a failure, so the exit status is 1.
    return 1;
}
