// The search's ways of reading a day log, set against each other on the same
// log: the sessions a search finds (the prefilter, then only the lines
// around each hit, read from pieces of the file or from the whole log, or
// the lines the index names) must be the sessions that reading every line of
// the log and matching each finds, line for line. Any difference aborts.
// Input: one byte choosing the needle's case and the family, then the log.
// The needle is an address the log may hold ("fz@x.test"); the log is
// written to a day file of a scratch directory, searched without an index,
// indexed, and searched again. The pieces read around a hit start at 48
// bytes, so the walk over a piece's edge is exercised on small inputs.
// A log may spell one identifier several ways ("[7a]", "[0000007A]"): each
// reading takes the identifier's value.

#include "monitor/trace/TraceIndex.h"
#include "monitor/trace/TraceSearch.h"

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <unistd.h>
#include <vector>

namespace {

using namespace kestrova::monitor;

std::string ScratchDirectory() {
    const char* base = std::getenv("TMPDIR");
    std::string pattern = std::string(base && *base ? base : "/tmp") + "/kestrova-fuzz-XXXXXX";
    if (!mkdtemp(pattern.data()))
        std::abort();
    SetTraceIndexQuietNs(INT64_MIN / 2); // index what was just written
    SetTracePieceRadius(48);             // sessions reach beyond their first piece
    return pattern;
}

bool Same(const TraceSession& a, const TraceSession& b) {
    return a.identifier == b.identifier && a.day == b.day && a.startClock == b.startClock &&
           a.lines == b.lines && a.outcome == b.outcome && a.cut == b.cut && a.open == b.open &&
           a.ended == b.ended && a.unparsed == b.unparsed && a.joined == b.joined;
}

void Compare(const std::vector<TraceSession>& found, const std::vector<const TraceSession*>& want) {
    if (found.size() != want.size())
        __builtin_trap();
    for (std::size_t i = 0; i < found.size(); ++i)
        if (!Same(found[i], *want[i]))
            __builtin_trap();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
    static const std::string dir = ScratchDirectory();
    if (size < 1)
        return 0;
    const char family = (data[0] & 1) ? 'p' : 's';
    const std::string name = dir + "/" + family + "20260401.log";
    for (const char other : {'s', 'p'}) {
        const std::string old = dir + "/" + other + "20260401.log";
        std::remove(old.c_str());
        std::remove((dir + "/" + kTraceIndexDirectory + "/" + other + "20260401.log.idx").c_str());
    }
    FILE* f = std::fopen(name.c_str(), "wb");
    if (!f)
        std::abort();
    if (size > 1 && std::fwrite(data + 1, 1, size - 1, f) != size - 1)
        std::abort();
    std::fclose(f);

    TraceQuery all;
    all.withLines = true;
    all.threads = 1;
    const TraceResult everything = SearchTrace(dir, all);
    TraceQuery query = all;
    query.to = (data[0] & 2) ? "FZ@X.TEST" : "fz@x.test";
    std::vector<const TraceSession*> want;
    for (const auto& s : everything.sessions)
        if (TraceSessionMatches(s, query))
            want.push_back(&s);

    Compare(SearchTrace(dir, query).sessions, want);
    (void)UpdateTraceIndex(dir);
    Compare(SearchTrace(dir, query).sessions, want);
    return 0;
}
