/*
 * Follows per-day log files, one per family character, named after the family and the day, and
 * hands back in rounds the newly finished trace sessions that match the query. MarkBeforeSearch
 * records each log's size before a search, and NoteShown remembers the closed sessions the search
 * already displayed. Poll first runs Begin, which reads past the marked bytes without reporting,
 * and afterwards reads only new bytes per family, feeding whole lines to a TraceAssembler.
 * Per-family state lives in tails_: the read offset, a pending partial line and the current day,
 * carried across polls.
 */
#include "monitor/trace/TraceFollower.h"

#include "support/ReadAt.h"

#include <algorithm>
#include <ctime>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace kestrova::monitor {

namespace {

std::string LogName(char family, const std::string& day) {
    return std::string(1, family) + day + ".log";
}

// A null pointer means the read can never be cancelled.
bool Cancelled(const std::atomic<bool>* cancel) {
    return cancel && cancel->load();
}

} // namespace

// A supplied today function overrides the local clock; an empty one falls back to LocalToday.
TraceFollower::TraceFollower(std::string logsDirectory, TraceQuery query,
                             std::function<std::string()> today)
    : logs_(std::move(logsDirectory)), query_(std::move(query)), today_(std::move(today)) {}

std::string TraceFollower::LocalToday() {
    const std::time_t now = std::time(nullptr);
    std::tm local{};
    // localtime_r fills a caller-owned tm instead of a shared static buffer.
    localtime_r(&now, &local);
    char text[16];
    std::strftime(text, sizeof text, "%Y%m%d", &local);
    return text;
}

std::string TraceFollower::Today() const {
    return today_ ? today_() : LocalToday();
}

// Each family's mark becomes today's log size, or 0 if the log is missing or not a regular file;
// lstat does not follow a symbolic link.
void TraceFollower::MarkBeforeSearch() {
    const std::string today = Today();
    for (char family : query_.families) {
        Mark& mark = marks_[family];
        mark.day = today;
        mark.size = 0;
        struct stat info {};
        if (lstat((logs_ + LogName(family, today)).c_str(), &info) == 0 && S_ISREG(info.st_mode))
            mark.size = static_cast<uint64_t>(info.st_size);
    }
}

void TraceFollower::NoteShown(const std::vector<TraceSession>& sessions) {
    for (const auto& s : sessions)
        if (!s.open)
            shown_.insert({s.family, s.day, s.firstOffset});
}

void TraceFollower::Begin(const std::atomic<bool>* cancel, Round& round) {
    // Rebuilds every tail, so a repeated Begin restarts from the marks.
    tails_.clear();
    for (char family : query_.families) {
        Tail& t = tails_[family];
        const auto mark = marks_.find(family);
        t.day = mark != marks_.end() ? mark->second.day : Today();
        t.assembler = std::make_unique<TraceAssembler>(family, t.day);
        // The bytes up to the mark are read to rebuild the assembler's state, and the sessions
        // finished in them are discarded.
        if (mark != marks_.end() && mark->second.size > 0) {
            // On cancellation begun_ stays false, so the next Poll runs Begin again from fresh
            // tails.
            if (!ReadNew(family, t, round, cancel, mark->second.size))
                return;
            (void)t.assembler->TakeFinished();
        }
    }
    begun_ = true;
}

TraceFollower::Round TraceFollower::Poll(const std::atomic<bool>* cancel) {
    Round round;
    if (!begun_) {
        Begin(cancel, round);
        if (!begun_)
            return round;
    }
    for (auto& [family, t] : tails_) {
        if (!ReadNew(family, t, round, cancel))
            return round;
        const std::string now = Today();
        // The old day's log is left only once the new one is there: the
        // service's last lines of a day can come after this clock turned
        // (between the read above and now, or from a service whose clock
        // is a little behind).
        if (now != t.day && Exists(LogName(family, now))) {
            if (!ReadNew(family, t, round, cancel))
                return round;
            // A last line without its line end is as complete as it will
            // ever be.
            if (t.inLine)
                t.assembler->Feed(t.pending, t.lineStart, true);
            t.day = now;
            // Offsets restart at 0 in the new day's file.
            t.offset = 0;
            t.pending.clear();
            t.inLine = false;
            t.assembler->NextDay(now);
            // Reads whatever the new file already holds in the same round.
            if (!ReadNew(family, t, round, cancel))
                return round;
        }
        for (auto& s : t.assembler->TakeFinished()) {
            // Sessions already displayed by the search are skipped by family, day and first
            // offset.
            if (shown_.count({s.family, s.day, s.firstOffset}))
                continue;
            // Facts are computed only for sessions not yet shown, before the query test.
            ComputeTraceFacts(s);
            if (TraceSessionMatches(s, query_))
                round.sessions.push_back(std::move(s));
        }
    }
    return round;
}

// Whether the logs directory holds an entry of that name (of any kind: what
// it is decides when it is read).
bool TraceFollower::Exists(const std::string& name) const {
    struct stat info {};
    return lstat((logs_ + name).c_str(), &info) == 0;
}

bool TraceFollower::ReadNew(char family, Tail& t, Round& round, const std::atomic<bool>* cancel,
                            uint64_t until) {
    const std::string name = LogName(family, t.day);
    const int fd = open((logs_ + name).c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    // A log that does not exist yet is not an error: there is simply nothing to read.
    if (fd < 0)
        return true;
    struct stat info {};
    if (fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
        close(fd);
        // Each non-regular name is reported once across all polls.
        if (warned_.insert(name).second)
            round.notes.push_back(name + " is not a regular file; not read");
        return true;
    }
    // A file now shorter than the offset was replaced or truncated, so reading starts over and the
    // partial line is dropped.
    if (static_cast<uint64_t>(info.st_size) < t.offset) {
        t.offset = 0; // replaced by a shorter file
        t.pending.clear();
        t.inLine = false;
    }
    std::string buffer(std::size_t{1} << 16, '\0');
    bool finished = true;
    // Reads in blocks of at most 64 KiB up to until, checking for cancellation before each block.
    while (t.offset < until) {
        if (Cancelled(cancel)) {
            finished = false;
            break;
        }
        const auto want =
            static_cast<std::size_t>(std::min<uint64_t>(buffer.size(), until - t.offset));
        const int64_t n = ReadUpToAt(fd, t.offset, buffer.data(), want);
        // End of file or a read error ends the loop with finished still true.
        if (n <= 0)
            break;
        const uint64_t blockStart = t.offset;
        t.offset += static_cast<uint64_t>(n);
        const std::string_view piece(buffer.data(), static_cast<std::size_t>(n));
        // Splits the block at newlines. lineStart is the file offset of a line's first byte, even
        // when the line spans blocks.
        for (std::size_t at = 0; at < piece.size();) {
            if (!t.inLine) {
                t.inLine = true;
                t.lineStart = blockStart + at;
            }
            const std::size_t nl = piece.find('\n', at);
            const std::string_view head =
                piece.substr(at, nl == std::string_view::npos ? std::string_view::npos : nl - at);
            // An overlong line keeps only its first kMaxTraceLine + 1 bytes, one more than the
            // limit; the rest up to the newline is dropped.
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
    // Returns false only when cancelled.
    return finished;
}

} // namespace kestrova::monitor
