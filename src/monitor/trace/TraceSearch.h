#pragma once
// The message trace: a search over the services' day logs in a logs
// directory ("s" + yyyymmdd + ".log" for SMTP, "p" + yyyymmdd + ".log" for
// POP3 and IMAP; a day kept only as "….log.gz" is read through zlib).
//
// Each day log is read whole and sequentially, several days at once. When
// the query has a literal part (an address, a domain, the fixed start of an
// IP pattern, a free text), only the sessions whose identifiers appear on a
// line holding that text are assembled; the rest of the log is never split
// into lines. A session cut by midnight is joined with its continuation in
// the next day's log; one cut by a restart of the service is marked cut.
//
// Only regular files are read: a day log that is a symbolic link, a FIFO or
// a device is named in the notes and never opened for reading or waited on.

#include "monitor/trace/TraceSession.h"

#include <atomic>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace kestrova::monitor {

struct TraceQuery {
    // Masks with "*" and "?": with "@" they match whole addresses, without
    // it the domain of an address. `to` also matches the log-in name of a
    // POP3 or IMAP session (the mailbox that picked its mail up).
    std::string from;
    std::string to;
    std::string ip;   // an IP pattern (192.168.*.*, 10.0.0.0/8) or an address
    std::string text; // free text found in any line, without regard to case
    std::optional<int64_t> since, until; // seconds since 1970/01/01 (local, as logged)
    std::optional<TraceOutcome> outcome;
    std::string families = "sp"; // which day logs: 's' SMTP, 'p' POP3/IMAP
    bool withLines = false;      // keep each found session's lines
    std::optional<uint32_t> identifier; // only sessions of this identifier
    int threads = 0;                    // 0: one per processor
};

struct TraceResult {
    std::vector<TraceSession> sessions; // newest first
    std::vector<std::string> notes;     // day logs refused or read only in part
    uint64_t filesRead = 0;
    uint64_t bytesRead = 0;
    uint64_t filesIndexed = 0; // day logs answered from their index (TraceIndex.h)
    uint64_t unparsedLines = 0; // in the sessions found
    uint64_t cutLines = 0;      // in the sessions found
    bool cancelled = false;
};

// The whole search. `cancel`, when set by another thread, stops it between
// day logs (the result then says cancelled).
TraceResult SearchTrace(const std::string& logsDirectory, const TraceQuery& query,
                        const std::atomic<bool>* cancel = nullptr);

// The same search a day at a time, the newest day first, for a window that
// lists what it finds as it comes: `onDay` gets each day's sessions (those
// that began that day, and a session continued from the day before that
// matches it — a caller keeping all days may see such a session twice and
// tells it by its TraceKey). The returned result has the counts and notes of
// all days and no sessions. `cancel` stops it between day logs.
TraceResult SearchTraceByDay(const std::string& logsDirectory, const TraceQuery& query,
                             const std::atomic<bool>* cancel,
                             const std::function<void(TraceResult&&)>& onDay);

// Whether a session with its facts computed passes the query.
[[nodiscard]] bool TraceSessionMatches(const TraceSession& session, const TraceQuery& query);

// Names one session: its day log and its first line.
struct TraceKey {
    char family = 's';
    std::string day; // yyyymmdd
    uint32_t identifier = 0;
    std::string startClock; // "hh:nn:ss"
    static TraceKey Of(const TraceSession& session) {
        return {session.family, session.day, session.identifier, session.startClock};
    }
};

// The session a key names, with its lines (joined over midnight); nothing
// when it is not in the logs. `notes` gets the logs that were refused.
std::optional<TraceSession> ReadTraceSession(const std::string& logsDirectory, const TraceKey& key,
                                             std::vector<std::string>* notes = nullptr);

// The longest part of a mask or pattern that every match holds literally
// (without regard to case), as the search's prefilter uses it.
std::string LiteralPartOfMask(std::string_view mask);
std::string LiteralPartOfIpPattern(std::string_view pattern);

// Loads one day log from an open logs directory: a regular file only, never
// through a link, never waiting on a FIFO; a ".gz" day log is inflated
// (with a ceiling). False with the reason in `problem`.
[[nodiscard]] bool LoadDayLog(int directoryFd, const std::string& name, std::string& bytes,
                              std::string& problem);

// A seam for tests and the fuzz target: how far around a hit the first
// piece of a log read for it reaches (64 KiB); small pieces make every
// session reach beyond its first piece.
void SetTracePieceRadius(uint64_t bytes);

// The largest day log read (bytes, also after inflating).
inline constexpr uint64_t kMaxDayLogBytes = uint64_t{4} << 30;

} // namespace kestrova::monitor
