#pragma once
// Following the day logs as the services write them: each round reads what
// today's logs gained since the round before and hands out the sessions
// that ended meanwhile and pass the query, with their facts.
//
// A follow takes over from a search without a gap: MarkBeforeSearch notes
// how far today's logs reach before the search reads them; the first round
// reads them from their start up to that mark (sessions that ended there
// were the search's to show), and from then on every session that ends is
// handed out unless the search listed it ended (NoteShown). A session the
// search listed still open is handed out again, whole, when it ends.
//
// After midnight the old day's log is followed on until the service begins
// the new one (the service writes its last lines of a day before its first
// of the next, and those can come after this clock turned); then the old log
// is read to its end and the new one followed. A session that goes on in the
// new log is joined, as the search joins it. A log that shrank (replaced) is
// read again from its start. Only regular files are read, never through a
// link, never waiting on a FIFO.

#include "monitor/trace/TraceReader.h"
#include "monitor/trace/TraceSearch.h"

#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <tuple>
#include <vector>

namespace kestrova::monitor {

class TraceFollower {
public:
    // `logsDirectory` ends in "/". `today` gives the local date as
    // yyyymmdd (a seam for tests; empty: this machine's clock).
    TraceFollower(std::string logsDirectory, TraceQuery query,
                  std::function<std::string()> today = {});

    // Notes the size of today's logs, before a search reads them.
    void MarkBeforeSearch();
    // The sessions a search listed: those that had ended are not handed
    // out again.
    void NoteShown(const std::vector<TraceSession>& sessions);

    struct Round {
        std::vector<TraceSession> sessions; // ended since the last round, in order
        std::vector<std::string> notes;     // logs not read (each named once)
    };
    // One round. `cancel`, when set by another thread, stops the reading
    // between blocks; the next round goes on from there.
    Round Poll(const std::atomic<bool>* cancel = nullptr);

    // This machine's local date, yyyymmdd.
    static std::string LocalToday();

private:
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
    struct Mark {
        std::string day; // yyyymmdd
        uint64_t size = 0;
    };

    void Begin(const std::atomic<bool>* cancel, Round& round);
    // Reads the tail's log from where it stopped, up to `until` bytes of
    // the file at most; false when cancelled.
    bool ReadNew(char family, Tail& tail, Round& round, const std::atomic<bool>* cancel,
                 uint64_t until = UINT64_MAX);
    bool Exists(const std::string& name) const;
    std::string Today() const;

    std::string logs_;
    TraceQuery query_;
    std::function<std::string()> today_;
    std::map<char, Mark> marks_;
    std::map<char, Tail> tails_;
    bool begun_ = false;
    std::set<std::string> warned_;
    // The ended sessions the search listed (log, day, first line).
    std::set<std::tuple<char, std::string, uint64_t>> shown_;
};

} // namespace kestrova::monitor
