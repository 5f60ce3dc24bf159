/*
 * Runs the trace command, which finds the sessions of the SMTP and POP3/IMAP day logs that match a
 * query and prints them. TraceCommand::Run takes the flags, lets ReadOptions fill the TraceQuery
 * and the limit, and then searches one of two ways. For a remote installation it asks the Control
 * service through the context's link. For a local one it finds the logs directory, optionally
 * renews the index, and calls SearchTrace. Print writes each session as a summary line with
 * optional indented lines, or all of them as one JSON array. With --follow, a TraceFollower marked
 * before the search and told what the search found keeps polling for new sessions until SIGINT or
 * SIGTERM sets gStop.
 */
#include "cli/TraceCommand.h"

#include "cli/CliContext.h"
#include "cli/Json.h"
#include "monitor/trace/TraceFollower.h"
#include "monitor/trace/TraceIndex.h"
#include "monitor/trace/TraceLogsDirectory.h"
#include "monitor/trace/TraceReader.h"
#include "monitor/trace/TraceRemote.h"
#include "monitor/trace/TraceSearch.h"
#include "store/install/StoreAccess.h"
#include "support/Strings.h"

#include <atomic>
#include <chrono>
#include <csignal>
#include <memory>
#include <ostream>
#include <thread>

namespace kestrova::cli {

namespace {

using namespace kestrova::monitor;

constexpr const char* kTraceHelp =
    "usage: kestrova-admin trace [--from A] [--to A] [--ip P] [--since T] [--until T]\n"
    "                            [--outcome accepted|refused|dropped|none] [--text S]\n"
    "                            [--protocol smtp|pop3] [--limit N] [--lines] [--json]\n"
    "                            [--follow] [--index]\n"
    "\n"
    "Where did a message go: the sessions of the SMTP and POP3/IMAP day logs with\n"
    "their envelope, the replies to it and how each ended, newest first.\n"
    "  --from A     the envelope sender; --to A a recipient, or the mailbox that\n"
    "               logged in over POP3 or IMAP. A with \"@\" is an address, without\n"
    "               it a domain; \"*\" and \"?\" are wildcards; case does not matter\n"
    "  --ip P       the client's address or an IP pattern (192.168.*.*, 10.0.0.0/8,\n"
    "               172.16-31.*.*)\n"
    "  --since T, --until T\n"
    "               yyyy/mm/dd or yyyy-mm-dd, optionally with hh:nn[:ss]; a bare\n"
    "               --until date means the end of that day\n"
    "  --outcome    accepted (a message taken, a mailbox logged in), refused (the\n"
    "               last refusal, with its code and text), dropped (begun, never\n"
    "               answered), none (nothing asked)\n"
    "  --text S     any line of the session holds S (case does not matter)\n"
    "  --protocol   only the SMTP or only the POP3/IMAP day logs\n"
    "  --limit N    at most N sessions (default 100; 0: all)\n"
    "  --lines      each session's lines after its summary\n"
    "  --json       one JSON array of sessions\n"
    "  --follow     after the search, the new sessions as the services log them\n"
    "               (local installations; Ctrl+C ends it)\n"
    "  --index      first make or renew the index of the day logs beside them (in\n"
    "               .trace-index of the logs directory), which later searches by\n"
    "               address use while it is that of the log as it is then; alone,\n"
    "               only that (local installations)\n"
    "Day logs that are links, FIFOs or devices are named and not read; lines longer\n"
    "than 64 KiB are cut with a note; a day kept as .log.gz is read.\n";

// Set by OnStop and read by Follow between polls and during its sleeps.
std::atomic<bool> gStop{false};

void OnStop(int) {
    gStop.store(true);
}

std::string Utf8(std::string_view latin1) {
    return Latin1ToUtf8(latin1);
}

// Always eight uppercase hexadecimal digits: 255 becomes "000000FF".
std::string IdText(uint32_t id) {
    char text[16];
    std::snprintf(text, sizeof text, "%08X", id);
    return text;
}

// A reply never seen gives "", and a code of 0 gives the text alone. Code 250 with text "OK" gives
// "250 OK".
std::string ReplyText(const TraceReply& reply) {
    if (!reply.Seen())
        return "";
    return reply.code != 0 ? std::to_string(reply.code) + " " + reply.text : reply.text;
}

// Each marker starts with a space, so the result can be appended straight to the summary. The
// counts appear only when they are nonzero.
std::string Flags(const TraceSession& s) {
    std::string flags;
    if (s.open)
        flags += " [open]";
    if (s.cut)
        flags += " [cut]";
    if (s.joined)
        flags += " [over midnight]";
    if (s.unparsed)
        flags += " [" + std::to_string(s.unparsed) + " unparsed lines]";
    if (s.cutLines)
        flags += " [" + std::to_string(s.cutLines) + " long lines cut]";
    return flags;
}

// The layout is: start, protocol and direction, client address, [id], outcome, then the final
// reply in parentheses when one was seen, each message's envelope, and the login.
std::string SummaryLine(const TraceSession& s) {
    std::string line = DateTimeTextOf(s.start) + "  " + s.protocol + " " + s.direction + "  " +
                       Utf8(s.ip) + "  [" + IdText(s.identifier) + "]  " +
                       std::string(OutcomeName(s.outcome));
    if (s.finalReply.Seen())
        line += " (" + Utf8(ReplyText(s.finalReply)) + ")";
    for (const auto& m : s.messages) {
        line += "  from <" + Utf8(m.sender) + ">";
        if (m.size)
            line += " size " + std::to_string(m.size);
        if (!m.recipients.empty()) {
            line += " to";
            for (const auto& r : m.recipients)
                line += " <" + Utf8(r.address) + ">" +
                        (r.reply.code ? " " + std::to_string(r.reply.code) : std::string());
        }
        if (m.dataReply.Seen())
            line += " => " + Utf8(ReplyText(m.dataReply));
    }
    // The login part appears only when a login name was logged. It says when the login did not
    // succeed and how many messages were retrieved.
    if (!s.login.empty())
        line += "  login " + Utf8(s.login) + (s.loggedIn ? "" : " (not logged in)") +
                ", retrieved " + std::to_string(s.retrieved);
    return line + Flags(s);
}

std::string ReplyJson(const TraceReply& r) {
    return "{\"code\": " + std::to_string(r.code) + ", \"text\": " + JsonString(Utf8(r.text)) + "}";
}

// Unlike the summary line, the JSON carries every field, unseen replies included, and adds the
// lines only when asked.
std::string SessionJson(const TraceSession& s, bool lines) {
    // The log name is rebuilt from the family letter and the day, with ".log" after them.
    std::string j = "{\"log\": " + JsonString(std::string(1, s.family) + s.day + ".log") +
                    ", \"id\": " + JsonString(IdText(s.identifier)) +
                    ", \"protocol\": " + JsonString(Utf8(s.protocol)) +
                    ", \"direction\": " + JsonString(Utf8(s.direction)) +
                    ", \"ip\": " + JsonString(Utf8(s.ip)) +
                    ", \"start\": " + JsonString(DateTimeTextOf(s.start)) +
                    ", \"end\": " + JsonString(DateTimeTextOf(s.end)) +
                    ", \"outcome\": " + JsonString(OutcomeName(s.outcome)) +
                    ", \"reply\": " + ReplyJson(s.finalReply) + ", \"messages\": [";
    bool first = true;
    for (const auto& m : s.messages) {
        j += (first ? "" : ", ");
        first = false;
        j += "{\"from\": " + JsonString(Utf8(m.sender)) +
             ", \"from_reply\": " + ReplyJson(m.senderReply) +
             ", \"size\": " + std::to_string(m.size) + ", \"to\": [";
        bool firstR = true;
        for (const auto& r : m.recipients) {
            j += (firstR ? "" : ", ");
            firstR = false;
            j += "{\"address\": " + JsonString(Utf8(r.address)) +
                 ", \"reply\": " + ReplyJson(r.reply) + "}";
        }
        j += "], \"data_reply\": " + ReplyJson(m.dataReply) +
             ", \"accepted\": " + (m.accepted ? "true" : "false") + "}";
    }
    j += "], \"login\": " + JsonString(Utf8(s.login)) +
         ", \"logged_in\": " + (s.loggedIn ? "true" : "false") +
         ", \"retrieved\": " + std::to_string(s.retrieved) +
         ", \"open\": " + (s.open ? "true" : "false") + ", \"cut\": " + (s.cut ? "true" : "false") +
         ", \"joined\": " + (s.joined ? "true" : "false") +
         ", \"unparsed_lines\": " + std::to_string(s.unparsed) +
         ", \"cut_lines\": " + std::to_string(s.cutLines);
    if (lines) {
        j += ", \"lines\": [";
        for (std::size_t i = 0; i < s.lines.size(); ++i)
            j += (i ? ", " : "") + JsonString(Utf8(s.lines[i]));
        j += "]";
    }
    return j + "}";
}

class TraceCommand {
public:
    explicit TraceCommand(CliContext& context) : context_(context) {}

    int Run() {
        if (context_.TakeFlag("--help") || context_.TakeFlag("-h")) {
            context_.out << kTraceHelp;
            return ExitSuccess;
        }
        json_ = context_.TakeFlag("--json");
        lines_ = context_.TakeFlag("--lines");
        const bool follow = context_.TakeFlag("--follow");
        const bool index = context_.TakeFlag("--index");
        // This is decided before ReadOptions consumes the arguments. Any option, --json, --lines
        // or --follow means a search is wanted, while --index alone only renews the index.
        const bool searching = !context_.args.empty() || json_ || lines_ || follow;
        if (const int rc = ReadOptions(); rc != ExitSuccess)
            return rc;
        // Options are read first, so a malformed option is reported before these mode conflicts.
        if (index && context_.remote)
            return context_.Fail(ExitUsage, "trace --index works on a local installation only");
        if (follow && context_.remote)
            return context_.Fail(ExitUsage, "trace --follow works on a local installation only");
        if (follow && json_)
            return context_.Fail(ExitUsage, "trace --follow prints lines, not --json");
        // The query asks for lines only with --lines. A remote search still fetches each session's
        // lines separately below.
        query_.withLines = lines_;

        TraceResult result;
        if (context_.remote) {
            if (!context_.link)
                return context_.Fail(ExitFailed, "no link to the Control service");
            // The remote search gets the limit so that the service applies it. A local search
            // applies it after SearchTrace returns.
            auto found = RemoteTraceSearch(*context_.link, query_, limit_);
            if (!found)
                return context_.Fail(ExitFailed, found.status().message());
            result = std::move(*found);
            if (lines_)
                for (auto& s : result.sessions) {
                    // The lines of each session found, read next to the logs.
                    bool cut = false;
                    // One request per session found. A session the service no longer has keeps no
                    // lines and is not an error, and a cut reply only adds a note.
                    auto full = RemoteTraceSession(*context_.link, TraceKey::Of(s), &cut);
                    if (!full)
                        return context_.Fail(ExitFailed, full.status().message());
                    if (*full)
                        s.lines = std::move((*full)->lines);
                    if (cut)
                        context_.err << "kestrova-admin: note: the session ["
                                     << IdText(s.identifier)
                                     << "] has more lines than one reply carries; the first "
                                     << s.lines.size() << " are shown\n";
                }
        } else {
            // The logs directory comes from the settings, so the record must be loaded before
            // TraceLogsDirectory.
            if (Status loaded = context_.store->LoadSettingsRecord(); !loaded)
                return context_.Fail(ExitFailed, loaded.message());
            auto dir = TraceLogsDirectory(*context_.installation);
            if (!dir)
                return context_.Fail(ExitFailed, dir.status().message());
            logs_ = *dir;
            if (index) {
                // Index notes go to the error stream, and with --index alone the command ends
                // after its count line.
                const TraceIndexReport report = UpdateTraceIndex(logs_);
                for (const auto& note : report.notes)
                    context_.err << "kestrova-admin: note: " << Utf8(note) << "\n";
                context_.err << "kestrova-admin: indexed " << report.built << " day logs, "
                             << report.current << " already current\n";
                if (!searching)
                    return ExitSuccess;
            }
            // What today's logs hold before the search reads them: the
            // follow takes over from there.
            if (follow) {
                follower_ = std::make_unique<TraceFollower>(logs_, query_);
                follower_->MarkBeforeSearch();
            }
            result = SearchTrace(logs_, query_);
            // The follower is given every session found, before the limit trims the list.
            if (follower_)
                follower_->NoteShown(result.sessions);
            // A limit of 0 keeps every session.
            if (limit_ > 0 && result.sessions.size() > limit_)
                result.sessions.resize(limit_);
        }
        for (const auto& note : result.notes)
            context_.err << "kestrova-admin: note: " << Utf8(note) << "\n";
        Print(result.sessions);
        if (follow)
            return Follow();
        return ExitSuccess;
    }

private:
    int ReadOptions() {
        auto& args = context_.args;
        for (std::size_t i = 0; i < args.size();) {
            // Options come as name and value pairs; each value is converted to Latin-1 before the
            // name is looked at, and i advances by two.
            const std::string option = args[i];
            if (!option.starts_with("--"))
                return context_.Fail(ExitUsage, "trace takes options only (see trace --help)");
            // Every option takes a value, so a name left last is refused before its meaning is
            // checked.
            if (i + 1 >= args.size())
                return context_.Fail(ExitUsage, option + " needs a value");
            const std::string utf8 = args[i + 1];
            const auto value = Utf8ToLatin1(utf8);
            if (!value)
                return context_.Fail(ExitUsage, option + " takes Latin-1 characters only");
            if (option == "--from") {
                query_.from = *value;
            } else if (option == "--to") {
                query_.to = *value;
            } else if (option == "--ip") {
                query_.ip = *value;
            } else if (option == "--text") {
                query_.text = *value;
            } else if (option == "--since" || option == "--until") {
                int64_t t = 0;
                // true for --until lets a bare date mean the end of that day, as the help says.
                if (!ParseTraceTime(*value, option == "--until", t))
                    return context_.Fail(
                        ExitUsage, option + " takes yyyy/mm/dd [hh:nn[:ss]], not \"" + utf8 + "\"");
                (option == "--since" ? query_.since : query_.until) = t;
            } else if (option == "--outcome") {
                TraceOutcome outcome;
                if (!ParseOutcome(LowerCase(*value), outcome))
                    return context_.Fail(ExitUsage,
                                         "--outcome takes accepted, refused, dropped or none");
                query_.outcome = outcome;
            } else if (option == "--protocol") {
                // imap selects the same "p" family as pop3, because both are in the POP3/IMAP day
                // logs; case does not matter.
                if (SameText(*value, "smtp"))
                    query_.families = "s";
                else if (SameText(*value, "pop3") || SameText(*value, "imap"))
                    query_.families = "p";
                else
                    return context_.Fail(ExitUsage, "--protocol takes smtp or pop3");
            } else if (option == "--limit") {
                const auto n = ParseInt(*value);
                // Negative numbers and non-numbers are refused; 0 is accepted and means every
                // session.
                if (!n || *n < 0)
                    return context_.Fail(ExitUsage, "--limit takes a number of sessions");
                limit_ = static_cast<std::size_t>(*n);
            } else {
                return context_.Fail(ExitUsage,
                                     "unknown trace option \"" + option + "\" (see trace --help)");
            }
            i += 2;
        }
        return ExitSuccess;
    }

    void PrintOne(const TraceSession& s) {
        context_.out << SummaryLine(s) << "\n";
        if (lines_) {
            for (const auto& line : s.lines)
                context_.out << "    " << Utf8(line) << "\n";
        }
    }

    // The JSON puts each session on its own line, indented by two spaces. An empty result prints
    // "[]".
    void Print(const std::vector<TraceSession>& sessions) {
        if (json_) {
            context_.out << "[";
            for (std::size_t i = 0; i < sessions.size(); ++i)
                context_.out << (i ? ",\n  " : "\n  ") << SessionJson(sessions[i], lines_);
            context_.out << (sessions.empty() ? "]\n" : "\n]\n");
            return;
        }
        for (const auto& s : sessions)
            PrintOne(s);
        // The output is flushed, so piped output shows the search results before a follow starts
        // waiting.
        context_.out.flush();
    }

    // The new sessions as the services log them, until Ctrl+C (see
    // TraceFollower for how it takes over from the search and carries on
    // past midnight).
    int Follow() {
        // The flag is cleared before the handlers go in, so each follow starts fresh.
        gStop.store(false);
        std::signal(SIGINT, OnStop);
        std::signal(SIGTERM, OnStop);
        while (!gStop.load()) {
            TraceFollower::Round round = follower_->Poll();
            for (const auto& note : round.notes)
                context_.err << "kestrova-admin: note: " << note << "\n";
            for (const auto& s : round.sessions)
                PrintOne(s);
            context_.out.flush();
            // Up to 250 ms pass between polls, slept in 50 ms steps so that a stop is noticed
            // within one step.
            for (int i = 0; i < 5 && !gStop.load(); ++i)
                std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        return ExitSuccess;
    }

    CliContext& context_;
    TraceQuery query_;
    // 100 when --limit is not given.
    std::size_t limit_ = 100;
    bool json_ = false;
    bool lines_ = false;
    std::string logs_;
    std::unique_ptr<TraceFollower> follower_;
};

} // namespace

// Each call gets a fresh TraceCommand, so no query, follower or flag carries over between runs.
int RunTraceCommand(CliContext& context) {
    return TraceCommand(context).Run();
}

} // namespace kestrova::cli
