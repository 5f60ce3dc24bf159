/*
 * Implements the `service` subcommands of kestrova-admin: Run takes the verb off the front of the
 * context's arguments and hands the rest to one handler, and each handler consumes what it needs
 * from those arguments. Each handler works either on this machine through a ServiceControl over
 * the service channels in the run directory, or, with --remote, through the context's link to the
 * Control service. Status and Metrics both read a Snapshot filled by Take. Start and stop poll
 * RunningNow until the state changes. Reload, message and the SendServiceMessage entry point all
 * end in Deliver.
 */
#include "cli/ServiceCommands.h"

#include "cli/CliContext.h"
#include "cli/Json.h"
#include "monitor/services/InstallationMetrics.h"
#include "monitor/services/MetricsText.h"
#include "monitor/services/RemoteServices.h"
#include "monitor/services/ServicePoll.h"
#include "remote/link/CommUnit.h"
#include "support/Strings.h"

#include <chrono>
#include <iomanip>
#include <ostream>
#include <thread>

namespace kestrova::cli {

namespace {

using namespace kestrova::monitor;

// Printed by context_.Usage for --help or when no verb is given.
constexpr const char* kHelp =
    "usage: kestrova-admin service status [--json]\n"
    "       kestrova-admin service start|stop NAME\n"
    "       kestrova-admin service reload NAME|all\n"
    "       kestrova-admin service message NAME MESSAGE [FIRST SECOND] [--answer]\n"
    "       kestrova-admin service metrics\n"
    "\n"
    "NAME is smtp, pop3 (POP3 and IMAP), control or im (instant messaging).\n"
    "  status    each service's state, protocols and running time; --json adds\n"
    "            the counters\n"
    "  start     launch the service's program file from the program directory and\n"
    "            wait until it answers (at most 15 s)\n"
    "  stop      send it the close request and wait until it is gone; a Control\n"
    "            service cannot be switched through its own link\n"
    "  reload    control message 1280: reload the configuration\n"
    "  message   send a control message (numbers); --answer waits for the\n"
    "            service's answer and prints it (local only)\n"
    "  metrics   the states and counters in the Prometheus text format\n"
    "\n"
    "Locally a service runs when its channel in run/ below the program directory\n"
    "(or KESTROVA_RUN_DIR) accepts a connection; with --remote the Control service\n"
    "answers for the services of its installation.\n";

// Bounds the wait loop in Switch; the failure text there and the help text both say 15 s, so they
// must change with it.
constexpr auto kSwitchPatience = std::chrono::seconds(15);

// running is indexed by service index and records by CounterRecord; records stays empty unless
// Take was asked for counters.
struct Snapshot {
    ServiceStates running{};
    bool directoryService = false;
    CounterRecords records;
};

class ServiceCommands {
public:
    // control_ is built in both modes, but only the local paths use it.
    explicit ServiceCommands(CliContext& context)
        : context_(context),
          control_(context.installDir, ChannelPlace(RunDirectoryFor(context.installDir))) {}

    // The verb is erased before dispatch so handlers see only their own arguments; a missing
    // remote link is reported before the verb is checked, even for an unknown verb.
    int Run() {
        if (const bool help = context_.TakeHelp(); help || context_.args.empty())
            return context_.Usage(help, kHelp);
        const std::string verb = context_.args.front();
        context_.args.erase(context_.args.begin());
        if (context_.remote && !context_.link)
            return context_.Fail(ExitFailed, "no link to the Control service");
        if (verb == "status")
            return Status();
        if (verb == "metrics")
            return Metrics();
        if (verb == "start" || verb == "stop")
            return Switch(verb == "start");
        if (verb == "reload")
            return Reload();
        if (verb == "message")
            return Message();
        return context_.Fail(ExitUsage,
                             "unknown service command \"" + verb + "\" (see service --help)");
    }

    // Sends one control message to the service at `index` and says on the
    // error stream why it could not.
    int DeliverTo(int index, int32_t message, int32_t first, int32_t second) {
        // Repeated from Run because SendServiceMessage reaches this method without going through
        // Run.
        if (context_.remote && !context_.link)
            return context_.Fail(ExitFailed, "no link to the Control service");
        const ServiceInfo* service = ServiceAt(index);
        // ServiceAt gives null for an index that is not in the service table.
        if (!service)
            return context_.Fail(ExitFailed, "no service " + std::to_string(index));
        return Deliver(*service, message, first, second, false);
    }

private:
    // Locally this always succeeds. Remotely it returns false as soon as either query fails, and
    // the snapshot may then be only partly filled.
    bool Take(Snapshot& snapshot, bool withCounters) {
        if (!context_.remote) {
            snapshot.running = LocalServiceStates(control_);
            snapshot.directoryService = LocalDirectoryServiceActive(control_);
            if (withCounters)
                PollLocalCounters(control_, snapshot.running, snapshot.records);
            return true;
        }
        const auto states = QueryServiceStates(*context_.link, false);
        if (!states)
            return false;
        // The Control slot is set to true because an answer over the link means the Control
        // service itself is up.
        snapshot.running = {states->smtp, states->pop3, true, states->instantMessaging};
        snapshot.directoryService = states->directoryService;
        if (withCounters) {
            const auto records = QueryTrafficCounters(*context_.link);
            if (!records)
                return false;
            snapshot.records = *records;
        }
        return true;
    }

    // Only reached on remote paths, where Run or DeliverTo has already checked that the link is
    // set.
    int LinkFailure() {
        return context_.Fail(ExitFailed,
                             "the Control service did not answer: " + context_.link->LastFailure());
    }

    // On failure the error is already reported and null is returned, so callers just return
    // ExitUsage; on success the name is consumed.
    const ServiceInfo* TakeService() {
        if (context_.args.empty()) {
            context_.Fail(ExitUsage, "name a service: smtp, pop3, control or im");
            return nullptr;
        }
        const ServiceInfo* service = FindService(context_.args.front());
        if (!service)
            context_.Fail(ExitUsage, "no service named \"" + context_.args.front() +
                                         "\" (smtp, pop3, control or im)");
        else
            context_.args.erase(context_.args.begin());
        return service;
    }

    int Status() {
        const bool json = context_.TakeFlag("--json");
        if (!context_.args.empty())
            return context_.Fail(ExitUsage, "service status takes no arguments but --json");
        Snapshot snapshot;
        if (!Take(snapshot, true))
            return LinkFailure();
        // One clock reading for all rows, so every running time is measured against the same
        // moment.
        const double now = DateTimeNow();
        // The record that holds each service's start time.
        const CounterRecord recordOf[] = {CounterRecord::Smtp, CounterRecord::Pop3,
                                          CounterRecord::Control, CounterRecord::InstantMessaging};
        // Fixed-width columns; a service that is not running gets empty protocol and running-time
        // cells.
        if (!json) {
            context_.out << std::left << std::setw(9) << "SERVICE" << std::setw(13) << "STATE"
                         << std::setw(26) << "PROTOCOLS"
                         << "RUNNING TIME\n";
            for (const ServiceInfo& service : ServiceTable()) {
                const bool up = snapshot.running[static_cast<std::size_t>(service.index)];
                const TServiceCounters& record =
                    snapshot.records[static_cast<std::size_t>(recordOf[service.index])];
                context_.out << std::setw(9) << service.key << std::setw(13)
                             << (up ? "Running" : "Not Running") << std::setw(26)
                             << (up ? ProtocolText(service.index, snapshot.directoryService) : "")
                             << (up ? RunningTimeText(record.StartTime(), now) : "") << "\n";
            }
            return ExitSuccess;
        }
        context_.out << "{\"services\":[";
        for (const ServiceInfo& service : ServiceTable()) {
            const bool up = snapshot.running[static_cast<std::size_t>(service.index)];
            const TServiceCounters& record =
                snapshot.records[static_cast<std::size_t>(recordOf[service.index])];
            // Index 0 is treated as the first entry, so it is written without a leading comma.
            context_.out << (service.index ? ",\n " : "\n ")
                         << "{\"service\":" << JsonString(service.key)
                         << ",\"name\":" << JsonString(service.serviceName)
                         << ",\"running\":" << (up ? "true" : "false") << ",\"protocols\":"
                         << JsonString(up ? ProtocolText(service.index, snapshot.directoryService)
                                          : "")
                         << ",\"running_time\":"
                         << JsonString(up ? RunningTimeText(record.StartTime(), now) : "") << "}";
        }
        // The five counter records, their fields named as the metrics are.
        context_.out << "],\n\"counters\":[";
        for (int r = 0; r < kCounterRecordCount; ++r) {
            const TServiceCounters& record = snapshot.records[static_cast<std::size_t>(r)];
            context_.out << (r ? ",\n " : "\n ")
                         << "{\"record\":" << JsonString(CounterRecordKey(r));
            for (const MetricDefinition& metric : MetricDefinitions()) {
                // Drops the first nine characters of each metric name to form the JSON field name.
                context_.out << ",\"" << metric.name.substr(9)
                             << "\":" << MetricValue(metric, record);
            }
            context_.out << "}";
        }
        context_.out << "]}\n";
        return ExitSuccess;
    }

    int Metrics() {
        if (!context_.args.empty())
            return context_.Fail(ExitUsage, "service metrics takes no arguments");
        Snapshot snapshot;
        if (!Take(snapshot, true))
            return LinkFailure();
        context_.out << MetricsText(snapshot.running, snapshot.records, LocalUtcOffsetSeconds());
        // The queue and the disk are this machine's to read; remotely the
        // Control service's --metrics endpoint has them.
        if (!context_.remote && context_.installation)
            context_.out << InstallationMetricsText(ReadInstallationFigures(*context_.installation));
        return ExitSuccess;
    }

    // known is false only when the remote query failed; the returned value is then the default
    // false from the empty snapshot, so callers must test known before trusting it.
    bool RunningNow(int index, bool& known) {
        known = true;
        if (!context_.remote)
            return control_.IsServiceRunning(index);
        Snapshot snapshot;
        known = Take(snapshot, false);
        return snapshot.running[static_cast<std::size_t>(index)];
    }

    int Switch(bool start) {
        const ServiceInfo* service = TakeService();
        if (!service)
            return ExitUsage;
        if (!context_.args.empty())
            return context_.Fail(ExitUsage, "service start and stop take one service");
        const std::string name(service->serviceName);
        const int index = service->index;
        bool known = true;
        // known must be checked inside this branch too. For example, on a stop whose remote query
        // fails, RunningNow returns false, which equals start, and without the check the command
        // would wrongly print "is not running".
        if (RunningNow(index, known) == start) {
            if (!known)
                return LinkFailure();
            context_.out << name << (start ? " is running\n" : " is not running\n");
            return ExitSuccess;
        }
        if (!known)
            return LinkFailure();
        if (context_.remote) {
            // Stopping it over its own link would cut the link that this command needs to confirm
            // the change.
            if (index == static_cast<int>(ServiceIndex::Control))
                return context_.Fail(ExitFailed, "the Control service cannot be started or "
                                                 "stopped through its own link");
            // Fresh states are read so that sending them back changes only the one chosen service
            // and leaves the others as they are.
            const auto current = QueryServiceStates(*context_.link, false);
            if (!current)
                return LinkFailure();
            RemoteServiceStates wanted = *current;
            (index == 0 ? wanted.smtp : index == 1 ? wanted.pop3 : wanted.instantMessaging) = start;
            const auto answer = QueryServiceStates(*context_.link, true, wanted);
            if (!answer)
                return LinkFailure();
            if (answer->status != 0)
                return context_.Fail(ExitFailed, "the Control service could not " +
                                                     std::string(start ? "start " : "stop ") +
                                                     name);
        } else if (const kestrova::Status done = control_.ControlLocalService(index, start);
                   !done) {
            return context_.Fail(ExitFailed, done.message());
        }
        // Polls every 50 ms. The deadline is checked only after a poll, so one last poll is made
        // even after 15 s have passed.
        const auto until = std::chrono::steady_clock::now() + kSwitchPatience;
        for (;;) {
            // Unlike the first check, known is tested alongside the state, so a failed remote read
            // is never taken for a state match.
            if (RunningNow(index, known) == start && known)
                break;
            if (!known)
                return LinkFailure();
            if (std::chrono::steady_clock::now() > until)
                return context_.Fail(ExitFailed, name +
                                                     (start ? " did not start" : " did not stop") +
                                                     " within 15 s");
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        context_.out << name << (start ? " started\n" : " stopped\n");
        return ExitSuccess;
    }

    int Deliver(const ServiceInfo& service, int32_t message, int32_t first, int32_t second,
                bool answer) {
        const std::string name(service.serviceName);
        // Remotely a missing answer counts as a link failure and any nonzero status as a refusal.
        // The answer flag plays no part here; Message rejects --answer before it can reach this
        // path.
        if (context_.remote) {
            const auto status =
                SendRemoteServiceMessage(*context_.link, service.index, message, first, second);
            if (!status)
                return LinkFailure();
            if (*status != 0)
                return context_.Fail(ExitFailed, "the Control service could not deliver the "
                                                 "message to " +
                                                     name + " (is it running?)");
            return ExitSuccess;
        }
        // Checked first so that a stopped service gets a clear message instead of a failed pipe
        // call.
        if (!control_.IsServiceRunning(service.index))
            return context_.Fail(ExitFailed, name + " is not running");
        const int32_t result =
            control_.Channels().PipeMessage(service.index, message, first, second, answer);
        // With --answer the raw result is printed and the command succeeds whatever that value is;
        // without it, only a result of 1 counts as delivered.
        if (answer) {
            context_.out << result << "\n";
            return ExitSuccess;
        }
        if (result != 1)
            return context_.Fail(ExitFailed, name + " did not take the message");
        return ExitSuccess;
    }

    int Reload() {
        // "all" is recognised only as the sole argument; "all" followed by more words goes to
        // TakeService and is reported as an unknown service.
        if (context_.args.size() == 1 && context_.args.front() == "all") {
            int rc = ExitSuccess;
            for (const ServiceInfo& service : ServiceTable()) {
                bool known = true;
                // Services that are not running are skipped silently, but a failed remote state
                // query aborts the whole reload.
                if (!RunningNow(service.index, known)) {
                    if (!known)
                        return LinkFailure();
                    continue;
                }
                // A failed delivery does not stop the loop: every running service is still tried,
                // and the exit code becomes ExitFailed.
                if (Deliver(service, ServiceMessage::Reload, 0, 0, false) != ExitSuccess)
                    rc = ExitFailed;
            }
            return rc;
        }
        const ServiceInfo* service = TakeService();
        if (!service)
            return ExitUsage;
        if (!context_.args.empty())
            return context_.Fail(ExitUsage, "service reload takes one service or all");
        return Deliver(*service, ServiceMessage::Reload, 0, 0, false);
    }

    int Message() {
        const bool answer = context_.TakeFlag("--answer");
        const ServiceInfo* service = TakeService();
        if (!service)
            return ExitUsage;
        // Either MESSAGE alone or MESSAGE FIRST SECOND; with one number, FIRST and SECOND stay 0.
        if (context_.args.size() != 1 && context_.args.size() != 3)
            return context_.Fail(ExitUsage, "service message takes MESSAGE and, optionally, "
                                            "FIRST and SECOND");
        int32_t numbers[3] = {0, 0, 0};
        for (std::size_t i = 0; i < context_.args.size(); ++i) {
            const auto value = ParseInt(context_.args[i]);
            if (!value)
                return context_.Fail(ExitUsage,
                                     "\"" + context_.args[i] + "\" is not a 32-bit number");
            numbers[i] = *value;
        }
        // Checked after parsing, so a bad number is reported before a remote --answer.
        if (answer && context_.remote)
            return context_.Fail(ExitUsage, "--answer works on a local installation only");
        return Deliver(*service, numbers[0], numbers[1], numbers[2], answer);
    }

    CliContext& context_;
    ServiceControl control_;
};

} // namespace

// A fresh ServiceCommands for each call; it holds the context by reference and consumes its
// arguments.
int RunServiceCommand(CliContext& context) {
    return ServiceCommands(context).Run();
}

// Entry point for other commands: no arguments are parsed, the caller gives the service index, and
// the delivery waits for no answer.
int SendServiceMessage(CliContext& context, int serviceIndex, int32_t message, int32_t first,
                       int32_t second) {
    return ServiceCommands(context).DeliverTo(serviceIndex, message, first, second);
}

} // namespace kestrova::cli
