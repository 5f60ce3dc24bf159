/*
 * Runs the monitor verbs (the session list, ending a session, a session's log lines and the server
 * summary) and stats export, on a local installation or through the Control service link. Each
 * command reads its flags and arguments out of context.args and loads the settings record when
 * local. It then gets its data from a MonitorSource that SourceOf picks, local or remote, so the
 * verbs do not depend on which one it is. MonitorCommands holds the context and that source for
 * one run. While a summary count runs, a SIGINT handler reaches its progress object through a
 * global atomic pointer to cancel it.
 */
#include "cli/MonitorCommands.h"

#include "cli/CliContext.h"
#include "cli/Json.h"
#include "monitor/services/ServiceControl.h"
#include "monitor/services/ServiceCounters.h"
#include "monitor/services/ServiceTable.h"
#include "monitor/stats/MonitorSource.h"
#include "monitor/stats/SessionMonitor.h"
#include "monitor/stats/UserStatistics.h"
#include "store/install/StoreAccess.h"
#include "support/FileSystem.h"
#include "support/Strings.h"

#include <algorithm>
#include <atomic>
#include <cctype>
#include <csignal>
#include <cstddef>
#include <cstdio>
#include <memory>
#include <optional>
#include <ostream>
#include <thread>

namespace kestrova::cli {

namespace {

using namespace kestrova::monitor;

constexpr const char* kMonitorHelp =
    "usage: kestrova-admin monitor sessions [--json]\n"
    "       kestrova-admin monitor kill SERVICE ID\n"
    "       kestrova-admin monitor session-log SERVICE ID [--ip IP --start \"yyyy/mm/dd "
    "hh:nn:ss\"]\n"
    "       kestrova-admin monitor summary [DOMAIN [ADDRESS]] [--json]\n"
    "\n"
    "SERVICE is smtp, pop3 or imap; ID is the session identifier as shown (8\n"
    "hexadecimal digits).\n"
    "  sessions     the sessions the SMTP and POP3 services report now: open ones\n"
    "               and finished ones they still keep\n"
    "  kill         end an open session (control message 1441 to its service)\n"
    "  session-log  the session's lines from its service's day log; a session the\n"
    "               services no longer report is named by --ip and --start\n"
    "  summary      domains, users, messages and space of the server, and of one\n"
    "               domain and one account; the local count walks the whole mail\n"
    "               directory (Ctrl+C cancels it)\n";

constexpr const char* kStatsHelp =
    "usage: kestrova-admin stats export FROM TO [FILTER] [--output FILE]\n"
    "\n"
    "The traffic of every account from FROM to TO (yyyy/mm/dd, both days\n"
    "included) as comma-separated lines with a header and a line of totals.\n"
    "FILTER is \"*\" (every domain, the default) or \";\"-separated domain names (with\n"
    "* and ? as wildcards) and account addresses. Written to FILE (replaced whole)\n"
    "or to standard output.\n";

// Points at the SummaryProgress of the count in progress and is null otherwise; it is atomic
// because the signal handler reads it.
std::atomic<SummaryProgress*> gRunningCount{nullptr};

void CancelCount(int) {
    // The handler does nothing but set the cancel flag; while the pointer is null it has no
    // effect.
    if (SummaryProgress* progress = gRunningCount.load())
        progress->cancel.store(true);
}

// Locally the figures need the installation's settings and domain table.
Status LoadLocal(CliContext& context) {
    // Remotely nothing is loaded here, and the result is always Ok.
    if (context.remote)
        return Status::Ok();
    return context.store->LoadSettingsRecord();
}

std::unique_ptr<MonitorSource> SourceOf(CliContext& context) {
    // Dereferences context.link, so callers check for a link before calling this when remote.
    if (context.remote)
        return std::make_unique<RemoteMonitorSource>(*context.link);
    return std::make_unique<LocalMonitorSource>(*context.installation,
                                                ChannelPlace(RunDirectoryFor(context.installDir)));
}

// smtp → 0, pop3 → 1, imap → 2.
std::optional<uint8_t> ProtocolOf(const std::string& name) {
    if (SameText(name, "smtp"))
        return 0;
    if (SameText(name, "pop3"))
        return 1;
    if (SameText(name, "imap"))
        return 2;
    return std::nullopt;
}

std::optional<uint32_t> IdentifierOf(std::string text) {
    // An optional 0x prefix is dropped, and more than eight digits are refused, so the value never
    // exceeds 32 bits. Example: "1A2b" gives 0x1A2B, which is 6699.
    if (text.starts_with("0x") || text.starts_with("0X"))
        text = text.substr(2);
    if (text.empty() || text.size() > 8)
        return std::nullopt;
    uint32_t value = 0;
    for (char c : text) {
        // Digits and the letters a to f in either case give their value; any other character gives
        // -1, which refuses the whole text.
        const int digit = std::isdigit(static_cast<unsigned char>(c))
                              ? c - '0'
                              : (std::isxdigit(static_cast<unsigned char>(c))
                                     ? std::tolower(static_cast<unsigned char>(c)) - 'a' + 10
                                     : -1);
        if (digit < 0)
            return std::nullopt;
        value = value * 16 + static_cast<uint32_t>(digit);
    }
    return value;
}

std::string Utf8(std::string_view latin1) {
    return Latin1ToUtf8(latin1);
}

std::string ResultName(uint8_t result) {
    // 1 is success, 0 is warning, and every other value is error.
    return result == 1 ? "success" : result == 0 ? "warning" : "error";
}

class MonitorCommands {
public:
    explicit MonitorCommands(CliContext& context) : context_(context) {}

    int Run() {
        // Help goes first; then the verb is taken off the front, so each verb sees only its own
        // arguments.
        if (const bool help = context_.TakeHelp(); help || context_.args.empty())
            return context_.Usage(help, kMonitorHelp);
        const std::string verb = context_.args.front();
        context_.args.erase(context_.args.begin());
        // Checked before SourceOf, which would dereference a missing link.
        if (context_.remote && !context_.link)
            return context_.Fail(ExitFailed, "no link to the Control service");
        if (Status loaded = LoadLocal(context_); !loaded)
            return context_.Fail(ExitFailed, loaded.message());
        source_ = SourceOf(context_);
        if (verb == "sessions")
            return Sessions();
        if (verb == "kill")
            return Kill();
        if (verb == "session-log")
            return SessionLog();
        if (verb == "summary")
            return Summary();
        return context_.Fail(ExitUsage,
                             "unknown monitor command \"" + verb + "\" (see monitor --help)");
    }

private:
    int Sessions() {
        // --json is taken out first; anything else left over is a usage error.
        const bool json = context_.TakeFlag("--json");
        if (!context_.args.empty())
            return context_.Fail(ExitUsage, "monitor sessions takes no arguments but --json");
        auto list = source_->Sessions();
        if (!list)
            return context_.Fail(ExitFailed, list.status().message());
        // One reading of the clock serves every open session's row, so all of them are timed
        // against the same moment.
        const double now = DateTimeNow();
        if (json) {
            context_.out << "[";
            bool first = true;
            for (const TSessionRecord& s : list->records) {
                // One object per line; an open session has an empty end, and text fields from the
                // record are converted from Latin-1 to UTF-8 before quoting.
                context_.out << (first ? "\n" : ",\n")
                             << "  {\"protocol\": " << JsonString(ProtocolName(s.Protocol()))
                             << ", \"id\": " << JsonString(IdentifierText(s.Identifier()))
                             << ", \"open\": " << (s.Finished() ? "false" : "true")
                             << ", \"result\": " << JsonString(ResultName(s.Result()))
                             << ", \"direction\": "
                             << JsonString(s.IsServer() ? "server" : "client")
                             << ", \"ip\": " << JsonString(Utf8(s.Ip()))
                             << ", \"start\": " << JsonString(DateTimeText(s.StartTime()))
                             << ", \"end\": "
                             << JsonString(s.Finished() ? DateTimeText(s.EndTime()) : "")
                             << ", \"bytes\": " << s.ByteCount()
                             << ", \"value\": " << JsonString(Utf8(s.Value()))
                             << ", \"received\": " << JsonString(Utf8(s.LastReceived()))
                             << ", \"sent\": " << JsonString(Utf8(s.LastSent())) << "}";
                first = false;
            }
            // An empty list prints "[]".
            context_.out << (first ? "]\n" : "\n]\n");
        } else {
            for (const TSessionRecord& s : list->records) {
                // Open: the time so far; finished: the duration the history shows.
                const std::vector<std::string> columns =
                    s.Finished() ? HistoryRowTexts(s) : ActiveRowTexts(s, now);
                // Tab-separated: protocol, id, state, IP, start, the time column, size and value;
                // columns[4] of a history row and columns[2] of an active row hold the time.
                context_.out << ProtocolName(s.Protocol()) << "\t" << IdentifierText(s.Identifier())
                             << "\t" << (s.Finished() ? "finished" : "open") << "\t" << Utf8(s.Ip())
                             << "\t" << DateTimeText(s.StartTime()) << "\t"
                             << (s.Finished() ? columns[4] : columns[2]) << "\t"
                             << SizeText(s.ByteCount()) << "\t" << Utf8(s.Value()) << "\n";
            }
        }
        // The records that arrived whole have already been printed, and the exit code stays
        // ExitSuccess; only this line on the error stream tells of the loss.
        if (list->truncated)
            context_.err << "kestrova-admin: the session list ended in an incomplete record; "
                            "it was left out\n";
        return ExitSuccess;
    }

    // SERVICE ID from the arguments.
    bool ServiceAndId(const char* verb, uint8_t& protocol, uint32_t& id) {
        // On any error the problem goes to Fail and false is returned; callers then return
        // ExitUsage themselves.
        if (context_.args.size() != 2) {
            context_.Fail(ExitUsage, std::string("monitor ") + verb + " takes SERVICE ID");
            return false;
        }
        const auto p = ProtocolOf(context_.args[0]);
        const auto i = IdentifierOf(context_.args[1]);
        // Both are parsed first, but a bad service is reported before a bad identifier.
        if (!p) {
            context_.Fail(ExitUsage,
                          "\"" + context_.args[0] + "\" is no service (smtp, pop3, imap)");
            return false;
        }
        if (!i) {
            context_.Fail(ExitUsage, "\"" + context_.args[1] +
                                         "\" is no session identifier (8 hexadecimal digits)");
            return false;
        }
        protocol = *p;
        id = *i;
        return true;
    }

    int Kill() {
        uint8_t protocol = 0;
        uint32_t id = 0;
        if (!ServiceAndId("kill", protocol, id))
            return ExitUsage;
        // Any failure the source reports ends the command with its message.
        if (Status killed = source_->KillSession(protocol, id); !killed)
            return context_.Fail(ExitFailed, killed.message());
        // The key of the service table entry for the protocol names the service in the message.
        context_.out << "sent the end of session " << IdentifierText(id) << " to "
                     << ServiceAt(ServiceOfProtocol(protocol))->key << "\n";
        return ExitSuccess;
    }

    // Removes the first NAME and the value after it from the arguments and returns that value.
    // NAME as the last argument sets bad; a NAME that is absent returns an empty string and leaves
    // bad as it is.
    std::string TakeOption(const std::string& name, bool& bad) {
        auto& args = context_.args;
        for (std::size_t i = 0; i < args.size(); ++i) {
            if (args[i] != name)
                continue;
            if (i + 1 >= args.size()) {
                bad = true;
                return {};
            }
            std::string value = args[i + 1];
            args.erase(args.begin() + static_cast<std::ptrdiff_t>(i),
                       args.begin() + static_cast<std::ptrdiff_t>(i + 2));
            return value;
        }
        return {};
    }

    int SessionLog() {
        bool bad = false;
        const std::string ip = TakeOption("--ip", bad);
        const std::string start = TakeOption("--start", bad);
        // The options go together or not at all: --ip alone fails here, as does an option missing
        // its value.
        if (bad || ip.empty() != start.empty())
            return context_.Fail(ExitUsage, "--ip and --start go together, each with a value");
        uint8_t protocol = 0;
        uint32_t id = 0;
        // The options are taken out first, so SERVICE ID must be the only arguments left.
        if (!ServiceAndId("session-log", protocol, id))
            return ExitUsage;
        std::optional<TSessionRecord> session;
        // With --ip the session is built from the arguments alone instead of looked up, so a
        // session the services no longer report can still be named.
        if (!ip.empty()) {
            double date = 0;
            const std::string trimmed = Trim(start);
            const std::size_t space = trimmed.find(' ');
            const std::string clock = space == std::string::npos ? "" : Trim(trimmed.substr(space));
            int h = 0, m = 0, s = 0;
            // The clock must be exactly eight characters after the date and the spaces, so
            // "7:30:15" is refused while "07:30:15" passes.
            if (!ParseDate(trimmed.substr(0, space), date) || clock.size() != 8 ||
                std::sscanf(clock.c_str(), "%2d:%2d:%2d", &h, &m, &s) != 3 || h > 23 || m > 59 ||
                s > 59)
                return context_.Fail(ExitUsage, "--start takes \"yyyy/mm/dd hh:nn:ss\"");
            session.emplace();
            // The start is the day value from ParseDate plus the fraction of the day: 07:30:15 is
            // 27015 seconds, and 27015 / 86400 ≈ 0.3127.
            session->SetStartTime(date + (h * 3600 + m * 60 + s) / 86400.0);
            session->SetIdentifier(id);
            session->SetU8(SessionOffset::Protocol, protocol);
            session->SetText(SessionOffset::Ip, SessionOffset::IpCapacity, ip);
        } else {
            auto list = source_->Sessions();
            if (!list)
                return context_.Fail(ExitFailed, list.status().message());
            // The loop does not stop at a match, so when several sessions share this identifier
            // and service, the last one reported is used.
            for (const TSessionRecord& s : list->records)
                if (s.Identifier() == id &&
                    ServiceOfProtocol(s.Protocol()) == ServiceOfProtocol(protocol))
                    session = s;
            if (!session)
                return context_.Fail(ExitFailed,
                                     "no session " + IdentifierText(id) + " of " +
                                         std::string(ServiceAt(ServiceOfProtocol(protocol))->key) +
                                         " is reported now (name it with --ip and "
                                         "--start)");
        }
        auto lines = source_->SessionLog(*session);
        if (!lines)
            return context_.Fail(ExitFailed, lines.status().message());
        // An empty result counts as a failure: the session's lines were not found in the day log.
        if (lines->empty())
            return context_.Fail(ExitFailed, "the session is not in its day log");
        std::string text = *lines;
        // Each CRLF loses its CR, so the output has plain line ends; a lone CR stays.
        for (std::size_t at; (at = text.find("\r\n")) != std::string::npos;)
            text.erase(at, 1);
        // The log text is treated as Latin-1 and goes out as UTF-8.
        context_.out << Utf8(text);
        return ExitSuccess;
    }

    int Summary() {
        const bool json = context_.TakeFlag("--json");
        // The arguments left after --json are the optional domain and address, in that order, so
        // an address cannot be given without a domain.
        if (context_.args.size() > 2)
            return context_.Fail(ExitUsage, "monitor summary takes [DOMAIN [ADDRESS]]");
        const std::string domain = context_.args.size() > 0 ? context_.args[0] : "";
        const std::string address = context_.args.size() > 1 ? context_.args[1] : "";
        SummaryProgress progress;
        // The pointer is set before the handler is installed and cleared only after the previous
        // handler is back, so the handler never sees a progress object that is gone.
        gRunningCount = &progress;
        auto previous = std::signal(SIGINT, CancelCount);
        auto summary = source_->Summary(domain, address, &progress);
        std::signal(SIGINT, previous);
        gRunningCount = nullptr;
        if (!summary)
            return context_.Fail(ExitFailed, summary.status().message());
        namespace O = SummaryOffset;
        const TServerSummary& s = *summary;
        struct Figure {
            const char* label;
            const char* key;
            int64_t value;
            bool bytes;
        };
        // Each figure pairs the text label with the JSON key; 32-bit counts are widened to int64_t
        // so that all of them fit one field.
        std::vector<Figure> figures = {
            {"Number Of Domains:", "domains", s.I32(O::Domains), false},
            {"Number Of Users:", "users", s.I32(O::Users), false},
            {"Total Number Of Messages:", "messages", s.I32(O::Messages), false},
            {"Used Space:", "used_bytes", s.I64(O::UsedBytes), true},
            {"Free Space:", "free_bytes", s.I64(O::FreeBytes), true},
            {"Outgoing Queue  Messages:", "queue_messages", s.I32(O::QueueMessages), false},
            {"Outgoing Queue Size:", "queue_bytes", s.I64(O::QueueBytes), true},
        };
        // Domain figures are added only when a domain was named, and account figures only when an
        // address was.
        if (!domain.empty()) {
            figures.push_back({"Domain Users:", "domain_users", s.I32(O::DomainUsers), false});
            figures.push_back(
                {"Domain Messages:", "domain_messages", s.I32(O::DomainMessages), false});
            figures.push_back({"Domain Used Space:", "domain_bytes", s.I64(O::DomainBytes), true});
        }
        if (!address.empty()) {
            figures.push_back(
                {"Account Messages:", "account_messages", s.I32(O::AccountMessages), false});
            figures.push_back(
                {"Account Used Space:", "account_bytes", s.I64(O::AccountBytes), true});
        }
        if (json) {
            context_.out << "{";
            for (std::size_t i = 0; i < figures.size(); ++i)
                context_.out << (i ? ", " : "") << JsonString(figures[i].key) << ": "
                             << figures[i].value;
            // The shares come from PieShare: the used share is measured against used plus free
            // space, and the domain and account shares against the whole the summary gives for
            // each.
            context_.out << ", \"used_share\": "
                         << PieShare(s.I64(O::UsedBytes),
                                     s.I64(O::UsedBytes) + s.I64(O::FreeBytes));
            if (!domain.empty())
                context_.out << ", \"domain_share\": "
                             << PieShare(s.I64(O::DomainBytes), s.I64(O::DomainWhole));
            if (!address.empty())
                context_.out << ", \"account_share\": "
                             << PieShare(s.I64(O::AccountBytes), s.I64(O::AccountWhole));
            context_.out << "}\n";
            return ExitSuccess;
        }
        // Prints label, space and value; counts are printed as they are, while byte figures go
        // through SizeText, which takes an unsigned value, so a negative byte figure shows as 0
        // instead of wrapping to a huge size.
        for (const Figure& f : figures)
            context_.out << f.label << " "
                         << (f.bytes
                                 ? SizeText(static_cast<uint64_t>(std::max<int64_t>(0, f.value)))
                                 : std::to_string(f.value))
                         << "\n";
        return ExitSuccess;
    }

    CliContext& context_;
    std::unique_ptr<MonitorSource> source_;
};

} // namespace

int RunMonitorCommand(CliContext& context) {
    // A fresh MonitorCommands is made per call, so source_ belongs to this one command.
    return MonitorCommands(context).Run();
}

int RunStatsCommand(CliContext& context) {
    if (const bool help = context.TakeHelp(); help || context.args.empty())
        return context.Usage(help, kStatsHelp);
    if (context.args.front() != "export")
        return context.Fail(ExitUsage, "unknown stats command \"" + context.args.front() +
                                           "\" (see stats --help)");
    context.args.erase(context.args.begin());
    std::string output;
    // Only the first --output and its value are taken out; a second one stays and counts as an
    // argument.
    for (std::size_t i = 0; i < context.args.size(); ++i) {
        if (context.args[i] != "--output")
            continue;
        if (i + 1 >= context.args.size())
            return context.Fail(ExitUsage, "--output needs a file");
        output = context.args[i + 1];
        context.args.erase(context.args.begin() + static_cast<std::ptrdiff_t>(i),
                           context.args.begin() + static_cast<std::ptrdiff_t>(i + 2));
        break;
    }
    if (context.args.size() < 2 || context.args.size() > 3)
        return context.Fail(ExitUsage, "stats export takes FROM TO [FILTER]");
    double date = 0;
    // Both dates are only checked here; the texts as given, not the parsed values, go to
    // UserStatistics.
    for (int i = 0; i < 2; ++i)
        if (!ParseDate(context.args[static_cast<std::size_t>(i)], date))
            return context.Fail(ExitUsage, "\"" + context.args[static_cast<std::size_t>(i)] +
                                               "\" is not a date (yyyy/mm/dd)");
    // Usage errors come before this check, so they are reported even without a link.
    if (context.remote && !context.link)
        return context.Fail(ExitFailed, "no link to the Control service");
    // Without FILTER every domain is exported.
    const std::string filter = context.args.size() > 2 ? context.args[2] : "*";
    if (Status loaded = LoadLocal(context); !loaded)
        return context.Fail(ExitFailed, loaded.message());
    auto source = SourceOf(context);
    auto text = source->UserStatistics(context.args[0], context.args[1], filter);
    if (!text)
        return context.Fail(ExitFailed, text.status().message());
    // Standard output gets the text converted from Latin-1 to UTF-8; a file gets it as the source
    // returned it.
    if (output.empty()) {
        context.out << Latin1ToUtf8(*text);
        return ExitSuccess;
    }
    if (!WriteFileReplacing(output, *text))
        return context.Fail(ExitFailed, "cannot write " + output);
    return ExitSuccess;
}

} // namespace kestrova::cli
