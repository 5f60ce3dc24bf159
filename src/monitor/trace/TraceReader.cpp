/*
 * Parses day-log lines into sessions and derives each session's facts. ParseTraceLine splits a
 * line into seven space-separated fields and its text. TraceAssembler::Feed groups parsed lines by
 * identifier into open sessions and closes them on an end line, a service restart, an identifier
 * reused by another client, or a new "connected"; finished sessions are handed out in first-offset
 * order by TakeFinished or Finish. ReadDayLog drives one assembler over a whole log.
 * ComputeTraceFacts parses a session's lines again and runs the SMTP, POP3 or IMAP reader, which
 * pairs commands with replies to set messages, login and outcome.
 */
#include "monitor/trace/TraceReader.h"

#include "monitor/stats/SessionExtract.h"
#include "support/CivilDate.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <deque>

namespace kestrova::monitor {

namespace {

char Lower(char c) {
    return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
}

// The needle must already be lower-case; only the text is lowered. An empty needle always matches.
// This is a plain scan at every start position.
bool ContainsNoCase(std::string_view text, std::string_view lowerNeedle) {
    if (lowerNeedle.empty())
        return true;
    if (text.size() < lowerNeedle.size())
        return false;
    for (std::size_t i = 0; i + lowerNeedle.size() <= text.size(); ++i) {
        std::size_t k = 0;
        while (k < lowerNeedle.size() && Lower(text[i + k]) == lowerNeedle[k])
            ++k;
        if (k == lowerNeedle.size())
            return true;
    }
    return false;
}

// Same contract as ContainsNoCase: the prefix must already be lower-case.
bool StartsNoCase(std::string_view text, std::string_view lowerPrefix) {
    if (text.size() < lowerPrefix.size())
        return false;
    for (std::size_t i = 0; i < lowerPrefix.size(); ++i)
        if (Lower(text[i]) != lowerPrefix[i])
            return false;
    return true;
}

// Both the exact length and all-ASCII-digits are required: "12a" and "1234" both fail a count of
// 3.
bool Digits(std::string_view text, std::size_t count) {
    if (text.size() != count)
        return false;
    return std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// Callers pass only checked digits of at most four characters, so the value cannot overflow an
// int.
int Number(std::string_view digits) {
    int value = 0;
    for (char c : digits)
        value = value * 10 + (c - '0');
    return value;
}

// Years 1900 to 9999 only. The leap rule makes 2000 leap and 1900 not, so 2024-02-29 passes and
// 2023-02-29 fails.
bool ValidDate(int y, int m, int d) {
    if (y < 1900 || y > 9999 || m < 1 || m > 12 || d < 1)
        return false;
    static constexpr int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    const bool leap = (y % 4 == 0 && y % 100 != 0) || y % 400 == 0;
    return d <= kDays[m - 1] + (m == 2 && leap ? 1 : 0);
}

// "yyyy/mm/dd" (or with "-" or "."), false otherwise.
bool DateDays(std::string_view text, int64_t& days) {
    if (text.size() != 10 || (text[4] != '/' && text[4] != '-' && text[4] != '.') ||
        text[7] != text[4])
        return false;
    if (!Digits(text.substr(0, 4), 4) || !Digits(text.substr(5, 2), 2) ||
        !Digits(text.substr(8, 2), 2))
        return false;
    const int y = Number(text.substr(0, 4)), m = Number(text.substr(5, 2)),
              d = Number(text.substr(8, 2));
    if (!ValidDate(y, m, d))
        return false;
    days = DaysFromCivil(y, static_cast<unsigned>(m), static_cast<unsigned>(d));
    return true;
}

// "hh:nn:ss" or "hh:nn" → seconds of the day.
bool ClockSeconds(std::string_view text, int64_t& seconds, bool allowShort = false) {
    if (text.size() != 8 && !(text.size() == 5 && allowShort))
        return false;
    if (!Digits(text.substr(0, 2), 2) || text[2] != ':' || !Digits(text.substr(3, 2), 2))
        return false;
    int s = 0;
    if (text.size() == 8) {
        if (text[5] != ':' || !Digits(text.substr(6, 2), 2))
            return false;
        s = Number(text.substr(6, 2));
    }
    const int h = Number(text.substr(0, 2)), n = Number(text.substr(3, 2));
    if (h > 23 || n > 59 || s > 59)
        return false;
    seconds = h * 3600 + n * 60 + s;
    return true;
}

} // namespace

// None, and any value outside the four named ones, both give "none".
std::string_view OutcomeName(TraceOutcome outcome) {
    switch (outcome) {
    case TraceOutcome::Accepted:
        return "accepted";
    case TraceOutcome::Refused:
        return "refused";
    case TraceOutcome::Dropped:
        return "dropped";
    case TraceOutcome::None:
        break;
    }
    return "none";
}

// Matching goes through OutcomeName, so the names are spelt in one place. An unknown name returns
// false and leaves outcome as it was.
bool ParseOutcome(std::string_view name, TraceOutcome& outcome) {
    for (TraceOutcome o : {TraceOutcome::None, TraceOutcome::Accepted, TraceOutcome::Refused,
                           TraceOutcome::Dropped})
        if (name == OutcomeName(o)) {
            outcome = o;
            return true;
        }
    return false;
}

// "20240229" passes and gives DaysFromCivil(2024, 2, 29); "20230229" and "2024022" fail.
bool DayNumber(std::string_view yyyymmdd, int64_t& days) {
    if (!Digits(yyyymmdd, 8))
        return false;
    const int y = Number(yyyymmdd.substr(0, 4)), m = Number(yyyymmdd.substr(4, 2)),
              d = Number(yyyymmdd.substr(6, 2));
    if (!ValidDate(y, m, d))
        return false;
    days = DaysFromCivil(y, static_cast<unsigned>(m), static_cast<unsigned>(d));
    return true;
}

// Writes the date as yyyymmdd, the form DayNumber reads.
std::string DayText(int64_t days) {
    int y, m, d;
    CivilFromDays(days, y, m, d);
    char text[16];
    std::snprintf(text, sizeof text, "%04d%02d%02d", y, m, d);
    return text;
}

// Wraps into one day, negative values too: -1 becomes 86399, "23:59:59".
std::string TraceClockText(int64_t seconds) {
    int64_t s = seconds % 86400;
    if (s < 0)
        s += 86400;
    char text[16];
    std::snprintf(text, sizeof text, "%02d:%02d:%02d", static_cast<int>(s / 3600),
                  static_cast<int>(s / 60 % 60), static_cast<int>(s % 60));
    return text;
}

// C++ division rounds toward zero, so a negative remainder moves days back by one: -1 second gives
// day -1 at 23:59:59.
std::string DateTimeTextOf(int64_t seconds) {
    int64_t days = seconds / 86400;
    if (seconds % 86400 < 0)
        --days;
    int y, m, d;
    CivilFromDays(days, y, m, d);
    char text[32];
    std::snprintf(text, sizeof text, "%04d/%02d/%02d ", y, m, d);
    return text + TraceClockText(seconds);
}

// With endOfDay set, missing parts are filled with the last second. "2024/03/05" gives 86399 into
// that day, and "2024/03/05 10:30" gives 10:30:59. Either " " or "T" may separate date and clock.
bool ParseTraceTime(std::string_view text, bool endOfDay, int64_t& seconds) {
    int64_t days = 0;
    if (text.size() < 10 || !DateDays(text.substr(0, 10), days))
        return false;
    int64_t clock = endOfDay ? 86399 : 0;
    if (text.size() > 10) {
        if (text[10] != ' ' && text[10] != 'T')
            return false;
        if (!ClockSeconds(text.substr(11), clock, true))
            return false;
        if (text.size() == 16 && endOfDay)
            clock += 59;
    }
    seconds = days * 86400 + clock;
    return true;
}

// The fields are ip, bracketed identifier, protocol, direction, date, one unused field, and clock.
// Runs of spaces between fields are skipped, and fewer than seven fields give false.
bool ParseTraceLine(std::string_view line, TraceLogLine& out) {
    std::string_view fields[7];
    std::size_t at = 0;
    for (std::size_t i = 0; i < 7; ++i) {
        while (at < line.size() && line[at] == ' ')
            ++at;
        if (at >= line.size())
            return false;
        std::size_t end = line.find(' ', at);
        if (end == std::string_view::npos)
            end = line.size();
        fields[i] = line.substr(at, end - at);
        at = end;
    }
    uint32_t value = 0;
    if (!BracketedIdentifier(fields[1], value))
        return false;
    int64_t clock = 0;
    if (!ClockSeconds(fields[6], clock))
        return false;
    int64_t days = 0;
    // Only the identifier and the clock must parse. A date that does not parse leaves time at 0
    // instead of refusing the line.
    out.time = DateDays(fields[4], days) ? days * 86400 + clock : 0;
    out.ip = fields[0];
    out.idText = fields[1];
    out.identifier = value;
    out.protocol = fields[2];
    out.direction = fields[3];
    out.date = fields[4];
    out.clock = fields[6];
    // Only one space is dropped, so any further leading spaces stay in the text.
    if (at < line.size())
        ++at; // the one space before the text
    out.text = line.substr(std::min(at, line.size()));
    return true;
}

// "disconnected" anywhere in the line, in any case, or a service start or stop note.
bool EndsTraceSession(std::string_view line) {
    return ContainsNoCase(line, "disconnected") || IsServiceRestart(line);
}

// The whole text must be "connected" in any case: "Connected from x" does not open a session.
bool OpensTraceSession(std::string_view text) {
    constexpr std::string_view kConnected = "connected";
    if (text.size() != kConnected.size())
        return false;
    for (std::size_t i = 0; i < kConnected.size(); ++i) {
        const char c = text[i];
        if ((c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c) != kConnected[i])
            return false;
    }
    return true;
}

bool IsServiceRestart(std::string_view line) {
    return ContainsNoCase(line, "service started") || ContainsNoCase(line, "service stopped");
}

// --- Sessions ------------------------------------------------------------

TraceAssembler::TraceAssembler(char family, std::string day, std::function<bool(uint32_t)> wanted)
    : family_(family), day_(std::move(day)), wanted_(std::move(wanted)) {}

// last_ is reset because removing the entry shifts the indices after it; a later continuation line
// could otherwise land on the wrong session.
void TraceAssembler::Close(std::size_t index) {
    finished_.push_back(std::move(open_[index]));
    open_.erase(open_.begin() + static_cast<std::ptrdiff_t>(index));
    last_ = -1;
}

void TraceAssembler::Feed(std::string_view raw, uint64_t offset, bool complete) {
    ++lines_;
    // A trailing CR is stripped before the length test, so CRLF logs parse like LF logs.
    if (!raw.empty() && raw.back() == '\r')
        raw.remove_suffix(1);
    std::string line;
    bool wasCut = false;
    // A long line keeps its first kMaxTraceLine bytes plus a note of its full length, and it is
    // parsed from the cut bytes too.
    if (raw.size() > kMaxTraceLine) {
        line.assign(raw.substr(0, kMaxTraceLine));
        line += " [line cut: " + std::to_string(raw.size()) + " bytes]";
        raw = raw.substr(0, kMaxTraceLine);
        wasCut = true;
    } else {
        line.assign(raw);
    }
    TraceLogLine parsed;
    if (!ParseTraceLine(raw, parsed)) {
        // A line that does not parse continues the session of the last parsed line; with none, it
        // is only counted.
        if (last_ >= 0) {
            TraceSession& s = open_[static_cast<std::size_t>(last_)];
            s.lines.push_back(std::move(line));
            ++s.unparsed;
            s.cutLines += wasCut;
            s.incompleteLast = !complete;
        } else {
            ++unattached_;
        }
        return;
    }
    // Every open session is marked cut and closed in order. The restart line itself joins no
    // session.
    if (parsed.ip == "SYSTEM" && IsServiceRestart(parsed.text)) {
        // Whatever was open when the service stopped or started again ended
        // without its own end line.
        ++restarts_;
        for (auto& s : open_)
            s.cut = true;
        while (!open_.empty())
            Close(0);
        return;
    }
    // last_ is reset so that following unparsed lines do not attach to an earlier wanted session.
    if (wanted_ && !wanted_(parsed.identifier)) {
        last_ = -1;
        return;
    }
    long index = -1;
    for (std::size_t i = 0; i < open_.size(); ++i)
        if (open_[i].identifier == parsed.identifier) {
            index = static_cast<long>(i);
            break;
        }
    // SYSTEM lines carry no client IP, so they never count as another client.
    if (index >= 0 && parsed.ip != "SYSTEM" && !open_[static_cast<std::size_t>(index)].ip.empty() &&
        open_[static_cast<std::size_t>(index)].ip != parsed.ip) {
        // The identifier was given to another client: the old session lost
        // its end.
        open_[static_cast<std::size_t>(index)].cut = true;
        Close(static_cast<std::size_t>(index));
        index = -1;
    }
    if (index >= 0 && parsed.ip != "SYSTEM" && OpensTraceSession(parsed.text)) {
        // A new connection under an identifier whose session never ended:
        // that session lost its end, this line begins the next (as the
        // search's walk from a hit to its session's first line reads it).
        open_[static_cast<std::size_t>(index)].cut = true;
        Close(static_cast<std::size_t>(index));
        index = -1;
    }
    if (index < 0) {
        TraceSession s;
        s.family = family_;
        s.day = day_;
        s.identifier = parsed.identifier;
        if (parsed.ip != "SYSTEM")
            s.ip = std::string(parsed.ip);
        s.protocol = std::string(parsed.protocol);
        s.direction = std::string(parsed.direction);
        s.start = parsed.time;
        s.startClock = std::string(parsed.clock);
        s.firstOffset = offset;
        // Headless while no restart has been seen and the first line does not start with
        // "connect", i.e. the session began before this log's first line.
        s.headless = restarts_ == 0 && !StartsNoCase(parsed.text, "connect");
        open_.push_back(std::move(s));
        index = static_cast<long>(open_.size() - 1);
    }
    TraceSession& s = open_[static_cast<std::size_t>(index)];
    if (s.day != day_)
        s.joined = true; // begun in the log of the day before (NextDay)
    if (s.ip.empty() && parsed.ip != "SYSTEM")
        s.ip = std::string(parsed.ip);
    s.end = parsed.time;
    s.lines.push_back(std::move(line));
    s.cutLines += wasCut;
    s.incompleteLast = !complete;
    last_ = index;
    // Only a complete line ends a session; a line still missing its newline leaves the session
    // open, with incompleteLast set.
    if (complete && EndsTraceSession(parsed.text)) {
        s.ended = true;
        Close(static_cast<std::size_t>(index));
    }
}

// Sessions close in any order, so they are sorted to come out in the order they began in the log.
std::vector<TraceSession> TraceAssembler::TakeFinished() {
    std::vector<TraceSession> out = std::move(finished_);
    finished_.clear();
    std::sort(out.begin(), out.end(), [](const TraceSession& a, const TraceSession& b) {
        return a.firstOffset < b.firstOffset;
    });
    return out;
}

// Sessions still open are handed out too, with ended false, and the assembler is left empty.
std::vector<TraceSession> TraceAssembler::Finish() {
    std::vector<TraceSession> out = std::move(finished_);
    finished_.clear();
    for (auto& s : open_)
        out.push_back(std::move(s));
    open_.clear();
    last_ = -1;
    std::sort(out.begin(), out.end(), [](const TraceSession& a, const TraceSession& b) {
        return a.firstOffset < b.firstOffset;
    });
    return out;
}

// Each line is fed with its byte offset. A last line without a newline is fed as incomplete. A
// final "\n" adds no empty line, because at then equals the size.
std::vector<TraceSession> ReadDayLog(std::string_view bytes, char family, const std::string& day,
                                     std::function<bool(uint32_t)> wanted) {
    TraceAssembler assembler(family, day, std::move(wanted));
    std::size_t at = 0;
    while (at < bytes.size()) {
        const void* nl = std::memchr(bytes.data() + at, '\n', bytes.size() - at);
        const std::size_t end =
            nl ? static_cast<std::size_t>(static_cast<const char*>(nl) - bytes.data())
               : bytes.size();
        assembler.Feed(bytes.substr(at, end - at), at, nl != nullptr);
        at = end + 1;
    }
    return assembler.Finish();
}

// --- Facts -----------------------------------------------------------------

namespace {

// Spaces and tabs are stripped at both ends, plus CR at the end.
std::string_view TrimView(std::string_view text) {
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t'))
        text.remove_prefix(1);
    while (!text.empty() && (text.back() == ' ' || text.back() == '\t' || text.back() == '\r'))
        text.remove_suffix(1);
    return text;
}

// The dialogue text without a direction marker some logs put in front.
std::string_view DialogueText(std::string_view text) {
    text = TrimView(text);
    for (std::string_view marker : {"<<<", ">>>", "<-", "->"})
        if (text.starts_with(marker)) {
            text.remove_prefix(marker.size());
            return TrimView(text);
        }
    return text;
}

// "250 ok" → 250 (final); "250-..." → 250 (not final); else 0.
int ReplyCode(std::string_view text, bool& final) {
    if (text.size() < 3 || !Digits(text.substr(0, 3), 3) || text[0] < '1' || text[0] > '5')
        return 0;
    if (text.size() > 3 && text[3] != ' ' && text[3] != '-')
        return 0;
    final = text.size() == 3 || text[3] == ' ';
    return Number(text.substr(0, 3));
}

// The address of "FROM:<a@b> SIZE=1" after the verb's colon.
std::string PathAddress(std::string_view argument) {
    argument = TrimView(argument);
    if (!argument.empty() && argument.front() == '<') {
        const std::size_t close = argument.find('>');
        return std::string(argument.substr(1, close == std::string_view::npos
                                                  ? argument.size() - 1
                                                  : close - 1));
    }
    return std::string(argument.substr(0, argument.find(' ')));
}

// The search starts at ">" so that an address containing "size=" is not taken. Digits stop adding
// once the value reaches 2^60, so it cannot overflow.
uint64_t SizeParameter(std::string_view argument) {
    const std::size_t close = argument.find('>');
    std::string_view rest = close == std::string_view::npos ? argument : argument.substr(close);
    for (std::size_t i = 0; i + 5 <= rest.size(); ++i)
        if (StartsNoCase(rest.substr(i), "size=")) {
            uint64_t value = 0;
            for (std::size_t k = i + 5; k < rest.size() && rest[k] >= '0' && rest[k] <= '9'; ++k)
                if (value < (uint64_t{1} << 60))
                    value = value * 10 + static_cast<uint64_t>(rest[k] - '0');
            return value;
        }
    return 0;
}

std::string_view FirstWord(std::string_view text) {
    return text.substr(0, text.find(' '));
}

std::string Unquote(std::string_view word) {
    if (word.size() >= 2 && word.front() == '"' && word.back() == '"')
        word = word.substr(1, word.size() - 2);
    return std::string(word);
}

enum class Asked { Other, Helo, Mail, Rcpt, Data, DataEnd, Bdat, BdatLast, Rset, Auth };

// Commands are queued in the order sent, and each final reply answers the front one, so pipelined
// commands are matched in order. A final reply with nothing queued is taken as the greeting, and
// only the first such reply.
void SmtpFacts(TraceSession& s, const std::vector<std::string_view>& texts) {
    struct Pending {
        Asked kind;
        std::size_t message = 0, recipient = 0;
        uint64_t bytes = 0;
    };
    std::deque<Pending> pending;
    bool greeted = false;
    TraceReply lastRefusal, lastAcceptance;
    long current = -1; // the message of the transaction going on
    for (std::string_view raw : texts) {
        const std::string_view text = DialogueText(raw);
        bool final = false;
        if (const int code = ReplyCode(text, final); code != 0) {
            // Only the final line of a multi-line reply answers a command.
            if (!final)
                continue;
            TraceReply reply{code, std::string(TrimView(text.substr(std::min<std::size_t>(4, text.size()))))};
            if (pending.empty()) {
                if (!greeted) {
                    greeted = true;
                    s.greeting = reply;
                    if (code >= 400)
                        lastRefusal = reply;
                }
                continue;
            }
            const Pending p = pending.front();
            pending.pop_front();
            switch (p.kind) {
            case Asked::Mail:
                s.messages[p.message].senderReply = reply;
                if (code >= 400)
                    lastRefusal = reply;
                break;
            case Asked::Rcpt:
                s.messages[p.message].recipients[p.recipient].reply = reply;
                if (code >= 400)
                    lastRefusal = reply;
                break;
            case Asked::Data:
                // 354 means the body follows, so the reply after it is awaited as the end of the
                // data.
                if (code == 354)
                    pending.push_back({Asked::DataEnd, p.message});
                else if (code >= 400) {
                    s.messages[p.message].dataReply = reply;
                    lastRefusal = reply;
                }
                break;
            case Asked::DataEnd:
            case Asked::BdatLast:
                s.messages[p.message].dataReply = reply;
                if (code >= 200 && code < 300) {
                    s.messages[p.message].accepted = true;
                    lastAcceptance = reply;
                } else if (code >= 400) {
                    lastRefusal = reply;
                }
                break;
            case Asked::Bdat:
                if (code >= 400) {
                    s.messages[p.message].dataReply = reply;
                    lastRefusal = reply;
                }
                break;
            case Asked::Auth:
                if (code == 334)
                    pending.push_front({Asked::Auth});
                break;
            case Asked::Helo:
                if (code >= 400)
                    lastRefusal = reply;
                break;
            case Asked::Rset:
            case Asked::Other:
                break;
            }
            continue;
        }
        const std::string_view verb = FirstWord(text);
        auto is = [&](std::string_view name) {
            return verb.size() == name.size() && StartsNoCase(verb, name);
        };
        if (StartsNoCase(text, "mail from:")) {
            TraceMessage m;
            m.sender = PathAddress(text.substr(10));
            m.size = SizeParameter(text.substr(10));
            s.messages.push_back(std::move(m));
            current = static_cast<long>(s.messages.size() - 1);
            pending.push_back({Asked::Mail, static_cast<std::size_t>(current)});
        } else if (StartsNoCase(text, "rcpt to:")) {
            // RCPT without a MAIL gets an empty message, so the recipient has somewhere to go.
            if (current < 0) {
                s.messages.emplace_back();
                current = static_cast<long>(s.messages.size() - 1);
            }
            auto& m = s.messages[static_cast<std::size_t>(current)];
            m.recipients.push_back({PathAddress(text.substr(8)), {}});
            pending.push_back(
                {Asked::Rcpt, static_cast<std::size_t>(current), m.recipients.size() - 1});
        } else if (is("data") && text.size() == 4) {
            if (current < 0) {
                pending.push_back({Asked::Other});
                continue;
            }
            pending.push_back({Asked::Data, static_cast<std::size_t>(current)});
        } else if (is("bdat")) {
            std::string_view rest = TrimView(text.substr(4));
            uint64_t bytes = 0;
            std::size_t k = 0;
            for (; k < rest.size() && rest[k] >= '0' && rest[k] <= '9'; ++k)
                if (bytes < (uint64_t{1} << 60))
                    bytes = bytes * 10 + static_cast<uint64_t>(rest[k] - '0');
            const bool last = ContainsNoCase(rest.substr(k), "last");
            if (current < 0) {
                pending.push_back({Asked::Other});
                continue;
            }
            auto& m = s.messages[static_cast<std::size_t>(current)];
            if (m.size == 0 || last)
                m.size += bytes; // without SIZE=, the chunks tell the size
            pending.push_back({last ? Asked::BdatLast : Asked::Bdat,
                               static_cast<std::size_t>(current), 0, bytes});
        } else if (is("rset")) {
            // RSET and HELO/EHLO end the transaction, so a later RCPT without MAIL starts a new
            // message.
            current = -1;
            pending.push_back({Asked::Rset});
        } else if (is("helo") || is("ehlo")) {
            current = -1;
            pending.push_back({Asked::Helo});
        } else if (is("auth")) {
            pending.push_back({Asked::Auth});
        } else if (is("quit") || is("noop") || is("vrfy") || is("expn") || is("help") ||
                   is("starttls") || is("etrn") || is("atrn") || is("turn")) {
            pending.push_back({Asked::Other});
        }
        // Anything else is a note of the service (connected, disconnected,
        // the message's own lines): no reply is due for it.
        if (pending.size() > 4096)
            pending.pop_front(); // a dialogue that never answers cannot grow this
    }
    // A transaction has begun when any message has a sender or a recipient.
    bool begun = false;
    for (const auto& m : s.messages)
        begun = begun || !m.sender.empty() || !m.recipients.empty();
    // Any accepted message wins over any refusal. Then a refusal, which includes a greeting of 400
    // or above. Then a begun transaction with no decisive reply counts as dropped.
    if (lastAcceptance.Seen()) {
        s.outcome = TraceOutcome::Accepted;
        s.finalReply = lastAcceptance;
    } else if (lastRefusal.Seen()) {
        s.outcome = TraceOutcome::Refused;
        s.finalReply = lastRefusal;
    } else if (begun) {
        s.outcome = TraceOutcome::Dropped;
    } else {
        s.outcome = TraceOutcome::None;
    }
}

// Works like SmtpFacts with a queue: each "+OK" or "-ERR" answers the oldest command waiting; one
// with nothing waiting is the greeting.
void Pop3Facts(TraceSession& s, const std::vector<std::string_view>& texts) {
    enum class P { Other, User, Pass, Apop, Retr };
    std::deque<P> pending;
    bool greeted = false;
    bool refused = false;
    for (std::string_view raw : texts) {
        const std::string_view text = DialogueText(raw);
        const bool ok = StartsNoCase(text, "+ok");
        const bool err = StartsNoCase(text, "-err");
        if (ok || err) {
            if (pending.empty()) {
                greeted = true;
                continue;
            }
            const P p = pending.front();
            pending.pop_front();
            if (p == P::Pass || p == P::Apop || (p == P::User && err)) {
                // POP3 replies have no number, so the code is 0 and the whole line is kept. USER
                // "+OK" records nothing; only PASS or APOP "+OK" logs in.
                s.loginReply = {0, std::string(text)};
                if (ok && p != P::User)
                    s.loggedIn = true;
                refused = refused || err;
            } else if (p == P::Retr && ok) {
                ++s.retrieved;
            }
            continue;
        }
        const std::string_view verb = FirstWord(text);
        auto is = [&](std::string_view name) {
            return verb.size() == name.size() && StartsNoCase(verb, name);
        };
        if (is("user")) {
            s.login = std::string(TrimView(text.substr(4)));
            pending.push_back(P::User);
        } else if (is("apop")) {
            s.login = std::string(FirstWord(TrimView(text.substr(4))));
            pending.push_back(P::Apop);
        } else if (is("pass")) {
            pending.push_back(P::Pass);
        } else if (is("retr")) {
            pending.push_back(P::Retr);
        } else if (is("stat") || is("list") || is("uidl") || is("top") || is("dele") ||
                   is("noop") || is("rset") || is("quit") || is("capa") || is("stls") ||
                   is("auth")) {
            pending.push_back(P::Other);
        }
        if (pending.size() > 4096)
            pending.pop_front();
    }
    (void)greeted;
    if (s.loggedIn) {
        s.outcome = TraceOutcome::Accepted;
        s.finalReply = s.loginReply;
    } else if (refused) {
        s.outcome = TraceOutcome::Refused;
        s.finalReply = s.loginReply;
    } else {
        // A login named but never answered counts as dropped; no login at all counts as none.
        s.outcome = s.login.empty() ? TraceOutcome::None : TraceOutcome::Dropped;
    }
}

// IMAP replies carry the client's tag, so commands are matched by tag in a map instead of a queue.
// Untagged "*" and continuation "+" lines are skipped.
void ImapFacts(TraceSession& s, const std::vector<std::string_view>& texts) {
    enum class I { Login, Fetch };
    std::map<std::string, I> asked;
    bool refused = false;
    for (std::string_view raw : texts) {
        const std::string_view text = DialogueText(raw);
        const std::string_view tag = FirstWord(text);
        // A tag as long as the text is a single word with nothing after it.
        if (tag.empty() || tag == "*" || tag == "+" || tag.size() == text.size())
            continue;
        std::string_view rest = TrimView(text.substr(tag.size()));
        const std::string_view word = FirstWord(rest);
        auto is = [&](std::string_view w, std::string_view name) {
            return w.size() == name.size() && StartsNoCase(w, name);
        };
        if (is(word, "ok") || is(word, "no") || is(word, "bad")) {
            const auto it = asked.find(std::string(tag));
            if (it == asked.end())
                continue;
            const bool ok = is(word, "ok");
            if (it->second == I::Login) {
                s.loginReply = {0, std::string(text)};
                s.loggedIn = s.loggedIn || ok;
                refused = refused || !ok;
            } else if (ok) {
                ++s.retrieved;
            }
            asked.erase(it);
            continue;
        }
        if (is(word, "login")) {
            rest = TrimView(rest.substr(word.size()));
            s.login = Unquote(FirstWord(rest));
            asked[std::string(tag)] = I::Login;
        } else if (is(word, "authenticate")) {
            asked[std::string(tag)] = I::Login;
        } else if (is(word, "fetch") || (is(word, "uid") && ContainsNoCase(rest, "fetch"))) {
            // Only a FETCH asking for body content counts as a retrieval; a fetch of flags alone
            // does not.
            if (ContainsNoCase(rest, "body[") || ContainsNoCase(rest, "rfc822") ||
                ContainsNoCase(rest, "binary["))
                asked[std::string(tag)] = I::Fetch;
        }
        // The map is cleared at 4096 entries, so a dialogue with no replies cannot grow it.
        if (asked.size() > 4096)
            asked.clear();
    }
    if (s.loggedIn) {
        s.outcome = TraceOutcome::Accepted;
        s.finalReply = s.loginReply;
    } else if (refused) {
        s.outcome = TraceOutcome::Refused;
        s.finalReply = s.loginReply;
    } else {
        s.outcome = s.login.empty() ? TraceOutcome::None : TraceOutcome::Dropped;
    }
}

} // namespace

// The facts are reset first, so a second call on the same session does not add to the old ones.
void ComputeTraceFacts(TraceSession& s) {
    s.messages.clear();
    s.greeting = {};
    s.login.clear();
    s.loginReply = {};
    s.loggedIn = false;
    s.retrieved = 0;
    s.finalReply = {};
    std::vector<std::string_view> texts;
    texts.reserve(s.lines.size());
    // An incomplete last line is left out, since its text may be only part of the line.
    const std::size_t usable = s.lines.size() - (s.incompleteLast && !s.lines.empty() ? 1 : 0);
    for (std::size_t i = 0; i < usable; ++i) {
        TraceLogLine parsed;
        if (ParseTraceLine(s.lines[i], parsed))
            texts.push_back(parsed.text);
    }
    // "POP3", or family 'p' with any protocol other than "IMAP" or "SMTP", is read as POP3. "IMAP"
    // is read as IMAP, and everything else as SMTP.
    if (s.protocol == "POP3" || (s.family == 'p' && s.protocol != "IMAP" && s.protocol != "SMTP"))
        Pop3Facts(s, texts);
    else if (s.protocol == "IMAP")
        ImapFacts(s, texts);
    else
        SmtpFacts(s, texts);
    // A session that was cut or did not end, is not open, and has messages but no decisive reply
    // counts as dropped.
    if ((s.cut || !s.ended) && !s.open && s.outcome == TraceOutcome::None && !s.messages.empty())
        s.outcome = TraceOutcome::Dropped;
}

} // namespace kestrova::monitor
