#include "cli/TraceCommand.h"

#include "cli/CliContext.h"
#include "cli/Json.h"
#include "monitor/trace/TraceIndex.h"
#include "monitor/trace/TraceLogsDirectory.h"
#include "monitor/trace/TraceReader.h"
#include "monitor/trace/TraceRemote.h"
#include "monitor/trace/TraceSearch.h"
#include "store/install/StoreAccess.h"
#include "support/ReadAt.h"
#include "support/Strings.h"

#include <atomic>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <ctime>
#include <fcntl.h>
#include <map>
#include <memory>
#include <ostream>
#include <set>
#include <sys/stat.h>
#include <thread>
#include <tuple>
#include <unistd.h>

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

std::atomic<bool> gStop{false};

void OnStop(int) {
    gStop.store(true);
}

std::string Utf8(std::string_view latin1) {
    return Latin1ToUtf8(latin1);
}

std::string IdText(uint32_t id) {
    char text[16];
    std::snprintf(text, sizeof text, "%08X", id);
    return text;
}

std::string ReplyText(const TraceReply& reply) {
    if (!reply.Seen())
        return "";
    return reply.code != 0 ? std::to_string(reply.code) + " " + reply.text : reply.text;
}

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
    if (!s.login.empty())
        line += "  login " + Utf8(s.login) + (s.loggedIn ? "" : " (not logged in)") +
                ", retrieved " + std::to_string(s.retrieved);
    return line + Flags(s);
}

std::string ReplyJson(const TraceReply& r) {
    return "{\"code\": " + std::to_string(r.code) + ", \"text\": " + JsonString(Utf8(r.text)) +
           "}";
}

std::string SessionJson(const TraceSession& s, bool lines) {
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
        const bool searching = !context_.args.empty() || json_ || lines_ || follow;
        if (const int rc = ReadOptions(); rc != ExitSuccess)
            return rc;
        if (index && context_.remote)
            return context_.Fail(ExitUsage, "trace --index works on a local installation only");
        if (follow && context_.remote)
            return context_.Fail(ExitUsage, "trace --follow works on a local installation only");
        if (follow && json_)
            return context_.Fail(ExitUsage, "trace --follow prints lines, not --json");
        query_.withLines = lines_;

        TraceResult result;
        if (context_.remote) {
            if (!context_.link)
                return context_.Fail(ExitFailed, "no link to the Control service");
            auto found = RemoteTraceSearch(*context_.link, query_, limit_);
            if (!found)
                return context_.Fail(ExitFailed, found.status().message());
            result = std::move(*found);
            if (lines_)
                for (auto& s : result.sessions) {
                    // The lines of each session found, read next to the logs.
                    bool cut = false;
                    auto full = RemoteTraceSession(*context_.link, TraceKey::Of(s), &cut);
                    if (!full)
                        return context_.Fail(ExitFailed, full.status().message());
                    if (*full)
                        s.lines = std::move((*full)->lines);
                    if (cut)
                        context_.err << "kestrova-admin: note: the session [" << IdText(s.identifier)
                                     << "] has more lines than one reply carries; the first "
                                     << s.lines.size() << " are shown\n";
                }
        } else {
            if (Status loaded = context_.store->LoadSettingsRecord(); !loaded)
                return context_.Fail(ExitFailed, loaded.message());
            auto dir = TraceLogsDirectory(*context_.installation);
            if (!dir)
                return context_.Fail(ExitFailed, dir.status().message());
            logs_ = *dir;
            if (index) {
                const TraceIndexReport report = UpdateTraceIndex(logs_);
                for (const auto& note : report.notes)
                    context_.err << "kestrova-admin: note: " << Utf8(note) << "\n";
                context_.err << "kestrova-admin: indexed " << report.built << " day logs, "
                             << report.current << " already current\n";
                if (!searching)
                    return ExitSuccess;
            }
            // What today's logs hold before the search reads them: the
            // follow takes over from there (see Follow).
            if (follow)
                for (char family : query_.families) {
                    Mark& mark = marks_[family];
                    mark.day = Today();
                    const int64_t size = SizeOf(std::string(1, family) + mark.day + ".log");
                    mark.size = size > 0 ? static_cast<uint64_t>(size) : 0;
                }
            result = SearchTrace(logs_, query_);
            for (const auto& s : result.sessions)
                if (!s.open)
                    shown_.insert({s.family, s.day, s.firstOffset});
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
            const std::string option = args[i];
            if (!option.starts_with("--"))
                return context_.Fail(ExitUsage, "trace takes options only (see trace --help)");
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
                if (!ParseTraceTime(*value, option == "--until", t))
                    return context_.Fail(ExitUsage, option +
                                                        " takes yyyy/mm/dd [hh:nn[:ss]], not \"" +
                                                        utf8 + "\"");
                (option == "--since" ? query_.since : query_.until) = t;
            } else if (option == "--outcome") {
                TraceOutcome outcome;
                if (!ParseOutcome(LowerCase(*value), outcome))
                    return context_.Fail(ExitUsage,
                                         "--outcome takes accepted, refused, dropped or none");
                query_.outcome = outcome;
            } else if (option == "--protocol") {
                if (SameText(*value, "smtp"))
                    query_.families = "s";
                else if (SameText(*value, "pop3") || SameText(*value, "imap"))
                    query_.families = "p";
                else
                    return context_.Fail(ExitUsage, "--protocol takes smtp or pop3");
            } else if (option == "--limit") {
                const auto n = ParseInt(*value);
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
        context_.out.flush();
    }

    static std::string Today() {
        const std::time_t now = std::time(nullptr);
        std::tm local{};
        localtime_r(&now, &local);
        char text[16];
        std::strftime(text, sizeof text, "%Y%m%d", &local);
        return text;
    }

    int64_t SizeOf(const std::string& name) const {
        struct stat info {};
        if (lstat((logs_ + name).c_str(), &info) != 0 || !S_ISREG(info.st_mode))
            return -1;
        return info.st_size;
    }

    // A day log as the follow reads it: complete lines only, each fed with
    // the offset of its first byte.
    struct Tail {
        std::string day;
        uint64_t offset = 0;
        std::string pending; // the line read so far
        bool inLine = false; // `pending` holds the start of a line
        uint64_t lineStart = 0;
        std::unique_ptr<TraceAssembler> assembler;
    };

    // The day logs as they grow, over midnight; a log that shrank (replaced)
    // is read again from its start. The follow takes over from the search
    // without a gap: today's log is read from its start up to what it held
    // before the search (sessions that ended there were the search's to
    // show), and from then on each session that ends is shown unless the
    // search already showed it (it ended between that mark and the search's
    // read). A session still open at the search is shown again, whole, when
    // it ends.
    int Follow() {
        gStop.store(false);
        std::signal(SIGINT, OnStop);
        std::signal(SIGTERM, OnStop);
        std::map<char, Tail> tails;
        for (char family : query_.families) {
            Tail& t = tails[family];
            const auto mark = marks_.find(family);
            t.day = mark != marks_.end() ? mark->second.day : Today();
            t.assembler = std::make_unique<TraceAssembler>(family, t.day);
            if (mark != marks_.end() && mark->second.size > 0) {
                ReadNew(family, t, mark->second.size);
                (void)t.assembler->TakeFinished();
            }
        }
        while (!gStop.load()) {
            for (auto& [family, t] : tails) {
                ReadNew(family, t);
                const std::string now = Today();
                // After midnight the old day's log is followed on until the
                // service begins the new one: the service writes its last
                // lines of a day before its first of the next, and those
                // can come after this clock turned (between the read above
                // and now, or from a service whose clock is a little
                // behind). Once the new log is there, the old one is read
                // to its end, then left.
                if (now != t.day && Exists(std::string(1, family) + now + ".log")) {
                    ReadNew(family, t);
                    // A last line without its line end is as complete as
                    // it will ever be.
                    if (t.inLine)
                        t.assembler->Feed(t.pending, t.lineStart, true);
                    t.day = now;
                    t.offset = 0;
                    t.pending.clear();
                    t.inLine = false;
                    t.assembler->NextDay(now);
                    ReadNew(family, t);
                }
                for (auto& s : t.assembler->TakeFinished()) {
                    if (shown_.count({s.family, s.day, s.firstOffset}))
                        continue;
                    ComputeTraceFacts(s);
                    if (TraceSessionMatches(s, query_))
                        PrintOne(s);
                }
            }
            context_.out.flush();
            for (int i = 0; i < 5 && !gStop.load(); ++i)
                std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        return ExitSuccess;
    }

    // Whether the logs directory holds an entry of that name (of any kind:
    // what it is decides when it is read).
    bool Exists(const std::string& name) const {
        struct stat info {};
        return lstat((logs_ + name).c_str(), &info) == 0;
    }

    // Reads the tail's log from where it stopped, up to `until` bytes of
    // the file at most.
    void ReadNew(char family, Tail& t, uint64_t until = UINT64_MAX) {
        const std::string name = std::string(1, family) + t.day + ".log";
        const int fd = open((logs_ + name).c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
        if (fd < 0)
            return;
        struct stat info {};
        if (fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
            close(fd);
            if (!warned_[name]) {
                warned_[name] = true;
                context_.err << "kestrova-admin: note: " << name
                             << " is not a regular file; not read\n";
            }
            return;
        }
        if (static_cast<uint64_t>(info.st_size) < t.offset) {
            t.offset = 0; // replaced by a shorter file
            t.pending.clear();
            t.inLine = false;
        }
        char buffer[1 << 16];
        while (t.offset < until) {
            const auto want =
                static_cast<std::size_t>(std::min<uint64_t>(sizeof buffer, until - t.offset));
            const int64_t n = ReadUpToAt(fd, t.offset, buffer, want);
            if (n <= 0)
                break;
            const uint64_t blockStart = t.offset;
            t.offset += static_cast<uint64_t>(n);
            const std::string_view piece(buffer, static_cast<std::size_t>(n));
            for (std::size_t at = 0; at < piece.size();) {
                if (!t.inLine) {
                    t.inLine = true;
                    t.lineStart = blockStart + at;
                }
                const std::size_t nl = piece.find('\n', at);
                const std::string_view head = piece.substr(
                    at, nl == std::string_view::npos ? std::string_view::npos : nl - at);
                if (t.pending.size() < kMaxTraceLine + 1)
                    t.pending.append(head.substr(0, kMaxTraceLine + 1 - t.pending.size()));
                if (nl == std::string_view::npos)
                    break;
                t.assembler->Feed(t.pending, t.lineStart, true);
                t.pending.clear();
                t.inLine = false;
                at = nl + 1;
            }
        }
        close(fd);
    }

    CliContext& context_;
    TraceQuery query_;
    std::size_t limit_ = 100;
    bool json_ = false;
    bool lines_ = false;
    std::string logs_;
    std::map<std::string, bool> warned_;
    struct Mark {
        std::string day; // yyyymmdd
        uint64_t size = 0;
    };
    // Today's logs as they were before the search.
    std::map<char, Mark> marks_;
    // The ended sessions the search found (log, day, first line).
    std::set<std::tuple<char, std::string, uint64_t>> shown_;
};

} // namespace

int RunTraceCommand(CliContext& context) {
    return TraceCommand(context).Run();
}

} // namespace kestrova::cli
