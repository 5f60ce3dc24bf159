#pragma once
// Reading a service's day log as sessions.
//
// A log line is split at spaces: the client's address (or "SYSTEM"), the
// session identifier in brackets in hexadecimal, the protocol, the
// direction, the date yyyy/mm/dd, "at", the time hh:nn:ss, then the text of
// the dialogue. A session is the lines of one identifier from its first line
// to a line holding "Disconnected", "Service started" or "Service stopped"
// (any case). A SYSTEM line announcing a start or stop of the service cuts
// every session still open. A line that does not parse belongs to the session
// of the line before it and is counted. Lines longer than kMaxTraceLine are
// cut there with a note.

#include "monitor/trace/TraceSession.h"

#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <string_view>
#include <vector>

namespace kestrova::monitor {

inline constexpr std::size_t kMaxTraceLine = 64 * 1024;

struct TraceLogLine {
    std::string_view ip, idText, protocol, direction, date, clock, text;
    uint32_t identifier = 0;
    int64_t time = 0; // seconds since 1970/01/01 of date and clock (0: date not readable)
};

// False when the line is not a log line (no bracketed identifier, no time).
[[nodiscard]] bool ParseTraceLine(std::string_view line, TraceLogLine& out);

// Whether the text ends a session / is a service start or stop.
bool EndsTraceSession(std::string_view line);
bool IsServiceRestart(std::string_view line);
// Whether the text is the service's note of a new connection ("Connected",
// any case): it begins a session, and a session of the same identifier
// still open then lost its end.
bool OpensTraceSession(std::string_view text);

// yyyymmdd → days since 1970/01/01; false for anything else.
[[nodiscard]] bool DayNumber(std::string_view yyyymmdd, int64_t& days);
std::string DayText(int64_t days);          // days since 1970/01/01 → yyyymmdd
std::string TraceClockText(int64_t seconds);     // "hh:nn:ss"
std::string DateTimeTextOf(int64_t seconds); // "yyyy/mm/dd hh:nn:ss"
// "yyyy/mm/dd", "yyyy-mm-dd", each optionally with " hh:nn[:ss]" or
// "Thh:nn[:ss]"; `endOfDay` reads a bare date as its last second.
[[nodiscard]] bool ParseTraceTime(std::string_view text, bool endOfDay, int64_t& seconds);

// Assembles the sessions of one day log fed line by line in file order.
class TraceAssembler {
public:
    // `wanted`: only these identifiers are kept (empty function: all).
    TraceAssembler(char family, std::string day, std::function<bool(uint32_t)> wanted = {});

    // One line without its line end; `offset` is where it starts in the
    // log; `complete` is false for a last line without its line end yet.
    void Feed(std::string_view line, uint64_t offset, bool complete = true);
    // Moves out the sessions that ended or were cut so far, in the order of
    // their first lines.
    std::vector<TraceSession> TakeFinished();
    // Everything: finished sessions and those still open (not ended).
    std::vector<TraceSession> Finish();

    uint64_t Lines() const { return lines_; }
    uint64_t UnattachedLines() const { return unattached_; }
    uint32_t Restarts() const { return restarts_; }
    // Starts a new day log (a follow over midnight): open sessions go on,
    // and one that gets a line of the new log is joined, as the search
    // joins it.
    void NextDay(std::string day) { day_ = std::move(day); }

private:
    void Close(std::size_t index);

    char family_;
    std::string day_;
    std::function<bool(uint32_t)> wanted_;
    std::vector<TraceSession> finished_;
    std::vector<TraceSession> open_;
    long last_ = -1; // the open session of the line before, or -1
    uint64_t lines_ = 0;
    uint64_t unattached_ = 0;
    uint32_t restarts_ = 0;
};

// Reads the facts of the session's dialogue from its lines (SMTP envelope
// and replies with pipelining, POP3/IMAP log-in and retrieval) and the
// outcome.
void ComputeTraceFacts(TraceSession& session);

// Every session of a whole day log held in memory.
std::vector<TraceSession> ReadDayLog(std::string_view bytes, char family, const std::string& day,
                                     std::function<bool(uint32_t)> wanted = {});

} // namespace kestrova::monitor
