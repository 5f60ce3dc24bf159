#include "monitor/trace/TraceSearch.h"

#include "monitor/stats/SessionExtract.h"
#include "monitor/stats/TextMask.h"
#include "monitor/trace/TraceIndex.h"
#include "monitor/trace/TraceReader.h"
#include "support/ReadAt.h"
#include "store/settings/IpPatterns.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>
#include <zlib.h>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif
#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
#include <immintrin.h>
#endif

namespace kestrova::monitor {

namespace {

unsigned char Fold(unsigned char c) {
    return (c >= 'A' && c <= 'Z') ? static_cast<unsigned char>(c - 'A' + 'a') : c;
}

// Boyer-Moore-Horspool without regard to ASCII case: the prefilter. With a
// needle of a dozen bytes it looks at one byte in about ten of the log.
class FoldedSearcher {
public:
    explicit FoldedSearcher(std::string_view needle) {
        for (char c : needle)
            needle_.push_back(static_cast<char>(Fold(static_cast<unsigned char>(c))));
        const std::size_t m = needle_.size();
        skip_.fill(m);
        for (std::size_t i = 0; i + 1 < m; ++i) {
            const auto c = static_cast<unsigned char>(needle_[i]);
            skip_[c] = m - 1 - i;
            if (c >= 'a' && c <= 'z')
                skip_[c - 'a' + 'A'] = m - 1 - i;
        }
    }
    // The first match at or after `from`, or npos.
    std::size_t Find(std::string_view text, std::size_t from) const {
        const std::size_t m = needle_.size();
        if (m == 0 || text.size() < m)
            return std::string_view::npos;
        const auto* t = reinterpret_cast<const unsigned char*>(text.data());
        const auto* n = reinterpret_cast<const unsigned char*>(needle_.data());
#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
        if (m >= 2 && HaveAvx2())
            return FindWide(t, text.size(), n, m, from);
#endif
#if defined(__SSE2__)
        if (m >= 2) {
            // Sixteen places at a time: where the needle's first and last
            // bytes both fit (a letter in either case), the rest is compared.
            // As fast as the memory delivers the log, whatever the needle.
            const std::size_t lastStart = text.size() - m;
            const auto spread = [](unsigned char c) { return _mm_set1_epi8(static_cast<char>(c)); };
            const auto caseBit = [](unsigned char c) {
                return _mm_set1_epi8(static_cast<char>(c >= 'a' && c <= 'z' ? 0x20 : 0));
            };
            const __m128i first = spread(n[0]), firstCase = caseBit(n[0]);
            const __m128i last = spread(n[m - 1]), lastCase = caseBit(n[m - 1]);
            std::size_t pos = from;
            while (pos + 15 <= lastStart) {
                const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(t + pos));
                const __m128i b =
                    _mm_loadu_si128(reinterpret_cast<const __m128i*>(t + pos + m - 1));
                const __m128i both =
                    _mm_and_si128(_mm_cmpeq_epi8(_mm_or_si128(a, firstCase), first),
                                  _mm_cmpeq_epi8(_mm_or_si128(b, lastCase), last));
                auto bits = static_cast<unsigned>(_mm_movemask_epi8(both));
                while (bits != 0) {
                    const std::size_t at = pos + static_cast<std::size_t>(__builtin_ctz(bits));
                    if (MatchesAt(t + at, n, m))
                        return at;
                    bits &= bits - 1;
                }
                pos += 16;
            }
            for (; pos <= lastStart; ++pos)
                if (MatchesAt(t + pos, n, m))
                    return pos;
            return std::string_view::npos;
        }
#endif
        const unsigned char lastNeedle = n[m - 1];
        std::size_t pos = from;
        while (pos + m <= text.size()) {
            const unsigned char last = t[pos + m - 1];
            if (Fold(last) == lastNeedle) {
                std::size_t k = 0;
                while (k + 1 < m && Fold(t[pos + k]) == n[k])
                    ++k;
                if (k + 1 >= m)
                    return pos;
            }
            pos += skip_[last];
        }
        return std::string_view::npos;
    }

private:
    static bool MatchesAt(const unsigned char* t, const unsigned char* n, std::size_t m) {
        for (std::size_t k = 0; k < m; ++k)
            if (Fold(t[k]) != n[k])
                return false;
        return true;
    }

#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
    static bool HaveAvx2() {
        static const bool have = __builtin_cpu_supports("avx2");
        return have;
    }
    // The sixteen-place loop below, thirty-two places at a time, on the
    // processors that have the wider registers: the prefilter then keeps up
    // with a log read from the page cache (the SSE2 loop costs about 1.6
    // times as much on a 400 MB scan).
    __attribute__((target("avx2"))) static std::size_t
    FindWide(const unsigned char* t, std::size_t size, const unsigned char* n, std::size_t m,
             std::size_t from) {
        const std::size_t lastStart = size - m;
        const unsigned char f = n[0], l = n[m - 1];
        const __m256i first = _mm256_set1_epi8(static_cast<char>(f));
        const __m256i firstCase =
            _mm256_set1_epi8(static_cast<char>(f >= 'a' && f <= 'z' ? 0x20 : 0));
        const __m256i last = _mm256_set1_epi8(static_cast<char>(l));
        const __m256i lastCase =
            _mm256_set1_epi8(static_cast<char>(l >= 'a' && l <= 'z' ? 0x20 : 0));
        std::size_t pos = from;
        while (pos + 31 <= lastStart) {
            const __m256i a = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(t + pos));
            const __m256i b =
                _mm256_loadu_si256(reinterpret_cast<const __m256i*>(t + pos + m - 1));
            const __m256i both =
                _mm256_and_si256(_mm256_cmpeq_epi8(_mm256_or_si256(a, firstCase), first),
                                 _mm256_cmpeq_epi8(_mm256_or_si256(b, lastCase), last));
            auto bits = static_cast<unsigned>(_mm256_movemask_epi8(both));
            while (bits != 0) {
                const std::size_t at = pos + static_cast<std::size_t>(__builtin_ctz(bits));
                if (MatchesAt(t + at, n, m))
                    return at;
                bits &= bits - 1;
            }
            pos += 32;
        }
        for (; pos <= lastStart; ++pos)
            if (MatchesAt(t + pos, n, m))
                return pos;
        return std::string_view::npos;
    }
#endif

    std::string needle_;
    std::array<std::size_t, 256> skip_{};
};

std::size_t LineStart(std::string_view bytes, std::size_t at) {
    while (at > 0 && bytes[at - 1] != '\n')
        --at;
    return at;
}

std::size_t LineEnd(std::string_view bytes, std::size_t at) {
    const void* nl = std::memchr(bytes.data() + at, '\n', bytes.size() - at);
    return nl ? static_cast<std::size_t>(static_cast<const char*>(nl) - bytes.data())
              : bytes.size();
}

struct DayJob {
    char family;
    int64_t day;
};

struct DayPiece {
    bool present = false;   // the day log exists (maybe refused)
    bool full = false;      // every identifier was assembled
    std::set<uint32_t> ids; // else these
    std::vector<TraceSession> sessions;
};

using Wanted = std::function<bool(uint32_t)>;

Wanted WantedSet(const std::set<uint32_t>& ids) {
    return [ids](uint32_t id) { return ids.count(id) != 0; };
}

// Where the second field of the log line [start, end) begins, less one: the
// space before it. A line is split as its reading splits it, at runs of
// spaces, leading spaces skipped; npos when the line has no second field.
std::size_t SecondFieldSpace(std::string_view bytes, std::size_t start, std::size_t end) {
    std::size_t at = start;
    while (at < end && bytes[at] == ' ')
        ++at;
    if (at == end)
        return std::string_view::npos;
    while (at < end && bytes[at] != ' ')
        ++at;
    if (at == end)
        return std::string_view::npos;
    while (at < end && bytes[at] == ' ')
        ++at;
    return at == end ? std::string_view::npos : at - 1;
}

// The log line [start, stop) parsed as the assembler parses it: without the
// CR of its CR LF, cut at kMaxTraceLine. (With the CR, a CR LF log's
// "Connected" would not open a session, and every walk back from a hit
// would run to the top of the log.)
bool ParseLineAt(std::string_view bytes, std::size_t start, std::size_t stop,
                 TraceLogLine& parsed) {
    std::string_view line = bytes.substr(start, stop - start);
    if (!line.empty() && line.back() == '\r')
        line.remove_suffix(1);
    return ParseTraceLine(line.substr(0, kMaxTraceLine), parsed);
}

// Whether the log line [start, end) is one of the service's own ("SYSTEM"
// as its first field).
bool IsSystemLine(std::string_view bytes, std::size_t start, std::size_t end) {
    while (start < end && bytes[start] == ' ')
        ++start;
    return end - start >= 7 && bytes.compare(start, 7, "SYSTEM ") == 0;
}

// Whether the log line [start, end) is one of the identifier `id`: its
// second field is a bracketed identifier of that value, however it is
// spelled ("[0000002A]", "[2a]"), as the reading of the whole log and the
// monitor's extract of a session take it.
bool LineOfIdentifier(std::string_view bytes, std::size_t start, std::size_t end, uint32_t id) {
    const std::size_t space = SecondFieldSpace(bytes, start, end);
    if (space == std::string_view::npos)
        return false;
    const std::size_t from = space + 1;
    const std::size_t stop = std::min(end, from + 11); // "[" eight digits "]" and a space
    std::size_t to = from;
    while (to < stop && bytes[to] != ' ')
        ++to;
    uint32_t value = 0;
    return BracketedIdentifier(bytes.substr(from, to - from), value) && value == id;
}

// The digits of an identifier that every spelling of it holds: upper-case
// hexadecimal without leading zeros ("2A" of 0x2A, "0" of 0), then "]".
std::string IdentifierTail(uint32_t id) {
    char text[16];
    std::snprintf(text, sizeof text, "%X]", id);
    return text;
}

// The sessions of the identifiers `ids` only, found by their bracketed
// identifier and the restarts of the service, without splitting the rest of
// the log into lines. An identifier's lines are found by its significant
// digits and the closing bracket, without regard to case, so each spelling
// of it is found; the line's second field then decides.
std::vector<TraceSession> AssembleIdentifiers(std::string_view bytes, char family,
                                              const std::string& day,
                                              const std::set<uint32_t>& ids) {
    std::vector<std::size_t> starts;
    for (const uint32_t id : ids) {
        const FoldedSearcher searcher(IdentifierTail(id));
        std::size_t done = 0; // the end of the last line taken
        for (std::size_t at = 0; (at = searcher.Find(bytes, at)) != std::string_view::npos; ++at) {
            if (at < done)
                continue;
            const std::size_t start = LineStart(bytes, at);
            const std::size_t end = LineEnd(bytes, at);
            // The identifier must be the second field, not text of the dialogue.
            if (LineOfIdentifier(bytes, start, end, id)) {
                starts.push_back(start);
                done = end;
            }
        }
    }
    // The service's own lines (a start or stop among them) begin with
    // "SYSTEM " (after spaces, if any): found with the library's memmem, as
    // fast as the identifiers.
    for (const char* p = bytes.data(); p < bytes.data() + bytes.size();) {
        const void* hit = memmem(p, static_cast<std::size_t>(bytes.data() + bytes.size() - p),
                                 "SYSTEM ", 7);
        if (!hit)
            break;
        const auto at = static_cast<std::size_t>(static_cast<const char*>(hit) - bytes.data());
        const std::size_t start = LineStart(bytes, at);
        if (IsSystemLine(bytes, start, LineEnd(bytes, at)))
            starts.push_back(start);
        p = static_cast<const char*>(hit) + 7;
    }
    std::sort(starts.begin(), starts.end());
    starts.erase(std::unique(starts.begin(), starts.end()), starts.end());

    TraceAssembler assembler(family, day, WantedSet(ids));
    std::size_t fedUpTo = 0;
    for (std::size_t start : starts) {
        if (start < fedUpTo)
            continue;
        if (start != fedUpTo) {
            // After lines not fed, a line that does not parse belongs to the
            // session of the log line above it, which is none of these (it
            // would have been fed): as reading the whole log leaves it.
            TraceLogLine parsed;
            const std::size_t stop = LineEnd(bytes, start);
            if (!ParseLineAt(bytes, start, stop, parsed))
                continue;
        }
        std::size_t at = start;
        bool first = true;
        // The line, and after it the lines that do not parse (they belong
        // to the session of the line before them).
        while (at < bytes.size()) {
            const std::size_t end = LineEnd(bytes, at);
            const std::string_view line = bytes.substr(at, end - at);
            TraceLogLine parsed;
            if (!first && ParseLineAt(bytes, at, end, parsed))
                break;
            assembler.Feed(line, at, end < bytes.size());
            first = false;
            at = end + 1;
        }
        fedUpTo = at;
    }
    return assembler.Finish();
}

// Whether a line's text opens a connection, as the assembler reads it.
bool StartsConnection(std::string_view text) {
    return OpensTraceSession(text);
}

// A line that holds the literal text: the identifier of its session and the
// start of the log line it belongs to.
struct Hit {
    uint32_t identifier = 0;
    std::size_t lineStart = 0;
};

// The lines that hold the literal text, from where the searcher found it
// (`raw`, in order) as the log was read.
std::vector<Hit> CandidateHits(std::string_view bytes, const std::vector<std::size_t>& raw) {
    std::vector<Hit> found;
    std::size_t done = 0; // the end of the last line looked at
    for (const std::size_t at : raw) {
        if (at < done)
            continue;
        std::size_t start = LineStart(bytes, at);
        const std::size_t end = LineEnd(bytes, at);
        // A line that does not parse belongs to the one before it.
        for (int back = 0; back < 64; ++back) {
            const std::size_t lineEnd = LineEnd(bytes, start);
            TraceLogLine parsed;
            if (ParseLineAt(bytes, start, lineEnd, parsed)) {
                if (!(parsed.ip == "SYSTEM" && IsServiceRestart(parsed.text)))
                    found.push_back({parsed.identifier, start});
                break;
            }
            if (start == 0)
                break;
            start = LineStart(bytes, start - 1);
        }
        done = end + 1;
    }
    return found;
}

std::set<uint32_t> IdentifiersOf(const std::vector<Hit>& hits) {
    std::set<uint32_t> ids;
    for (const Hit& hit : hits)
        ids.insert(hit.identifier);
    return ids;
}

// Where the session that holds the log line at `hit` lies: from its first
// line (a connection's first line, the restart of the service before it, or
// the log's start) to its end line (or a restart, or the log's end). The
// lines are walked from the hit outwards, so a session of a few seconds
// costs a few lines whatever the size of the log. False when the walk cannot
// tell where the session began without the rest of the log: an earlier
// session of the same identifier ended just before it, or the identifier's
// lines name two clients (the reading splits the session there, and whether
// the part after the split is the rest of a session of the day before
// depends on a restart anywhere above it).
bool SessionWindow(std::string_view bytes, const Hit& hit, std::size_t& begin, std::size_t& end) {
    const uint32_t id = hit.identifier;
    auto parse = [&](std::size_t start, std::size_t stop, TraceLogLine& parsed) {
        return ParseLineAt(bytes, start, stop, parsed);
    };
    // The client of the lines walked so far ("SYSTEM" names none).
    std::string client;
    auto sameClient = [&](const TraceLogLine& parsed) {
        if (parsed.ip == "SYSTEM")
            return true;
        if (client.empty())
            client = std::string(parsed.ip);
        return parsed.ip == client;
    };
    begin = hit.lineStart;
    {
        TraceLogLine parsed;
        if (parse(hit.lineStart, LineEnd(bytes, hit.lineStart), parsed)) {
            (void)sameClient(parsed);
            if (StartsConnection(parsed.text))
                goto forward;
        }
    }
    for (std::size_t pos = hit.lineStart; pos > 0;) {
        const std::size_t stop = pos - 1; // the '\n' ending the line before
        const void* nl = stop > 0 ? memrchr(bytes.data(), '\n', stop) : nullptr;
        const std::size_t start =
            nl ? static_cast<std::size_t>(static_cast<const char*>(nl) - bytes.data()) + 1 : 0;
        if (LineOfIdentifier(bytes, start, stop, id)) {
            TraceLogLine parsed;
            if (parse(start, stop, parsed)) {
                if (EndsTraceSession(parsed.text) || !sameClient(parsed))
                    return false;
                begin = start;
                if (StartsConnection(parsed.text))
                    break;
            }
        } else if (IsSystemLine(bytes, start, stop)) {
            TraceLogLine parsed;
            if (parse(start, stop, parsed) && IsServiceRestart(parsed.text)) {
                begin = start; // fed first: the session began after a restart
                break;
            }
        }
        if (start == 0)
            begin = 0;
        pos = start;
    }
forward:
    for (std::size_t pos = hit.lineStart; pos < bytes.size();) {
        const std::size_t stop = LineEnd(bytes, pos);
        end = std::min(stop + 1, bytes.size());
        if (pos != hit.lineStart) {
            const bool own = LineOfIdentifier(bytes, pos, stop, id);
            if (own || IsSystemLine(bytes, pos, stop)) {
                TraceLogLine parsed;
                if (parse(pos, stop, parsed)) {
                    if (own && !sameClient(parsed))
                        return false;
                    if (own ? EndsTraceSession(parsed.text) : IsServiceRestart(parsed.text))
                        return true;
                }
            }
        } else {
            TraceLogLine parsed;
            if (parse(pos, stop, parsed) && EndsTraceSession(parsed.text))
                return true;
        }
        pos = stop + 1;
    }
    end = bytes.size();
    return true;
}

// The sessions of the hits' identifiers: each read from the lines around its
// hit; those whose start the walk cannot tell through the whole log.
std::vector<TraceSession> AssembleHits(std::string_view bytes, char family, const std::string& day,
                                       const std::vector<Hit>& hits) {
    std::vector<TraceSession> sessions;
    std::set<std::pair<uint32_t, std::size_t>> windows;
    std::set<uint32_t> whole;
    for (const Hit& hit : hits) {
        std::size_t begin = 0, end = 0;
        if (!SessionWindow(bytes, hit, begin, end)) {
            whole.insert(hit.identifier);
            continue;
        }
        if (!windows.insert({hit.identifier, begin}).second)
            continue;
        TraceAssembler assembler(family, day, [id = hit.identifier](uint32_t i) { return i == id; });
        for (std::size_t at = begin; at < end;) {
            const std::size_t stop = LineEnd(bytes, at);
            assembler.Feed(bytes.substr(at, stop - at), at, stop < bytes.size());
            at = stop + 1;
        }
        for (auto& s : assembler.Finish())
            sessions.push_back(std::move(s));
    }
    if (!whole.empty())
        for (auto& s : AssembleIdentifiers(bytes, family, day, whole))
            sessions.push_back(std::move(s));
    // One session found from two hits (two windows of one session, or a
    // window and the whole log) is kept once.
    std::sort(sessions.begin(), sessions.end(), [](const TraceSession& a, const TraceSession& b) {
        return a.firstOffset != b.firstOffset ? a.firstOffset < b.firstOffset
                                              : a.identifier < b.identifier;
    });
    sessions.erase(std::unique(sessions.begin(), sessions.end(),
                               [](const TraceSession& a, const TraceSession& b) {
                                   return a.firstOffset == b.firstOffset &&
                                          a.identifier == b.identifier;
                               }),
                   sessions.end());
    return sessions;
}

bool InflateGzip(std::string_view packed, std::string& out, std::string& problem) {
    z_stream stream{};
    if (inflateInit2(&stream, 16 + MAX_WBITS) != Z_OK) {
        problem = "cannot start inflating";
        return false;
    }
    out.clear();
    stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(packed.data()));
    stream.avail_in = static_cast<uInt>(std::min<std::size_t>(packed.size(), UINT32_MAX));
    std::size_t fed = stream.avail_in;
    int rc = Z_OK;
    while (rc != Z_STREAM_END) {
        if (out.size() >= kMaxDayLogBytes) {
            inflateEnd(&stream);
            problem = "inflates to more than the largest day log read";
            return false;
        }
        const std::size_t had = out.size();
        out.resize(had + (1u << 20));
        stream.next_out = reinterpret_cast<Bytef*>(out.data() + had);
        stream.avail_out = 1u << 20;
        if (stream.avail_in == 0 && fed < packed.size()) {
            const std::size_t more = std::min<std::size_t>(packed.size() - fed, UINT32_MAX);
            stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(packed.data() + fed));
            stream.avail_in = static_cast<uInt>(more);
            fed += more;
        }
        rc = inflate(&stream, Z_NO_FLUSH);
        out.resize(had + (1u << 20) - stream.avail_out);
        if (rc == Z_BUF_ERROR && stream.avail_in == 0 && fed >= packed.size())
            break; // a file still being compressed: what came is kept
        if (rc != Z_OK && rc != Z_STREAM_END && rc != Z_BUF_ERROR) {
            inflateEnd(&stream);
            problem = "is not a readable gzip file";
            return false;
        }
    }
    inflateEnd(&stream);
    return true;
}

std::vector<TraceSession> ReadPiece(std::string_view bytes, char family, int64_t day,
                                    const TraceQuery& query, const FoldedSearcher* searcher,
                                    const std::vector<std::size_t>& rawHits, DayPiece& piece) {
    const std::string dayText = DayText(day);
    if (query.identifier) {
        piece.ids = {*query.identifier};
        return ReadDayLog(bytes, family, dayText, WantedSet(piece.ids));
    }
    if (!searcher) {
        piece.full = true;
        return ReadDayLog(bytes, family, dayText);
    }
    const std::vector<Hit> hits = CandidateHits(bytes, rawHits);
    for (const Hit& hit : hits)
        piece.ids.insert(hit.identifier);
    if (hits.empty())
        return {};
    if (hits.size() <= 256)
        return AssembleHits(bytes, family, dayText, hits);
    if (piece.ids.size() <= 64)
        return AssembleIdentifiers(bytes, family, dayText, IdentifiersOf(hits));
    return ReadDayLog(bytes, family, dayText, WantedSet(piece.ids));
}

struct DirectoryListing {
    std::map<char, std::map<int64_t, std::string>> days; // family → day → file name
};

DirectoryListing ListDayLogs(int dirFd) {
    DirectoryListing listing;
    const int copy = dup(dirFd);
    if (copy < 0)
        return listing;
    DIR* dir = fdopendir(copy);
    if (!dir) {
        close(copy);
        return listing;
    }
    while (dirent* entry = readdir(dir)) {
        const std::string_view name = entry->d_name;
        if (name.size() != 13 && name.size() != 16)
            continue;
        if ((name[0] != 's' && name[0] != 'p') || name.substr(9, 4) != ".log")
            continue;
        if (name.size() == 16 && name.substr(13) != ".gz")
            continue;
        int64_t day = 0;
        if (!DayNumber(name.substr(1, 8), day))
            continue;
        auto& slot = listing.days[name[0]][day];
        // The plain log wins over a compressed copy of the same day.
        if (slot.empty() || name.size() == 13)
            slot = std::string(name);
    }
    closedir(dir);
    return listing;
}

bool AddressMatches(const std::string& mask, std::string_view address) {
    if (mask.find('@') != std::string::npos)
        return MatchesMask(mask, address);
    const std::size_t at = address.rfind('@');
    return MatchesMask(mask, at == std::string_view::npos ? address : address.substr(at + 1));
}

} // namespace

std::string LiteralPartOfMask(std::string_view mask) {
    std::string best;
    std::size_t at = 0;
    while (at <= mask.size()) {
        std::size_t end = mask.find_first_of("*?", at);
        if (end == std::string_view::npos)
            end = mask.size();
        if (end - at > best.size())
            best = std::string(mask.substr(at, end - at));
        at = end + 1;
    }
    return best;
}

std::string LiteralPartOfIpPattern(std::string_view pattern) {
    if (pattern.find('/') != std::string_view::npos)
        return {};
    const std::size_t wild = pattern.find_first_of("*-");
    std::string_view fixed = pattern.substr(0, wild);
    if (wild != std::string_view::npos) {
        // Up to the last whole part before the wildcard ("192.168." of
        // "192.168.1-9.*": "192.168.1" would miss 192.168.10.x).
        const std::size_t dot = fixed.rfind('.');
        fixed = dot == std::string_view::npos ? std::string_view() : fixed.substr(0, dot + 1);
    }
    return std::string(fixed);
}

namespace {

// A day log as read: into a buffer reused by the days one thread reads
// (grown, never cleared), or inflated from a ".gz" one.
struct DayBuffer {
    std::unique_ptr<char[]> data;
    std::size_t capacity = 0;
    std::string inflated;
    std::vector<char> block; // the prefilter's, when the log is streamed
};

// What one read takes: small enough that a block is still in the
// processor's cache when the prefilter looks at it.
constexpr std::size_t kReadBlock = 256u << 10;

// More prefilter hits than this in one day log, and the log is read whole
// (assembling the sessions of that many hits piece by piece would read it
// all anyway).
constexpr std::size_t kStreamedHits = 256;

// Opens a day log for reading: a regular file only, never through a link,
// never waiting on a FIFO. -1 with the reason in `problem`.
int OpenDayLog(int directoryFd, const std::string& name, struct stat& info, std::string& problem) {
    const int fd = openat(directoryFd, name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        problem = errno == ELOOP ? "is a symbolic link; not followed"
                                 : std::string("cannot be opened: ") + std::strerror(errno);
        return -1;
    }
    if (fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
        close(fd);
        problem = "is not a regular file; not read";
        return -1;
    }
    return fd;
}

bool IsPacked(const std::string& name) {
    return name.size() > 3 && name.ends_with(".gz");
}

// What of a day log a search reads: what it holds when it is opened (what
// the service appends meanwhile belongs to the next search), at most
// kMaxDayLogBytes.
uint64_t ReadableSize(const struct stat& info) {
    return std::min(static_cast<uint64_t>(info.st_size), kMaxDayLogBytes);
}

// Reads an open day log whole in blocks of kReadBlock; `onBlock` sees the
// bytes read so far after each block, while the block is still in the
// processor's cache.
bool LoadOpenDayLog(int fd, const struct stat& info, const std::string& name, DayBuffer& buffer,
                    std::string_view& bytes, std::string& problem,
                    const std::function<void(std::string_view, std::size_t)>& onBlock) {
    bytes = {};
    const auto size = static_cast<uint64_t>(info.st_size);
    const auto wanted = static_cast<std::size_t>(ReadableSize(info));
    if (buffer.capacity < wanted) {
        buffer.data.reset(); // the old one goes before the new one comes
        buffer.data.reset(new char[wanted]);
        buffer.capacity = wanted;
    }
    const bool packed = IsPacked(name);
    if (lseek(fd, 0, SEEK_SET) != 0) {
        problem = std::string("cannot be read: ") + std::strerror(errno);
        return false;
    }
    posix_fadvise(fd, 0, 0, POSIX_FADV_SEQUENTIAL);
    std::size_t got = 0;
    while (got < wanted) {
        const std::size_t chunk = std::min<std::size_t>(wanted - got, kReadBlock);
        const ssize_t n = read(fd, buffer.data.get() + got, chunk);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0) {
            problem = std::string("cannot be read: ") + std::strerror(errno);
            return false;
        }
        if (n == 0)
            break; // shortened meanwhile
        const std::size_t from = got;
        got += static_cast<std::size_t>(n);
        if (onBlock && !packed)
            onBlock(std::string_view(buffer.data.get(), got), from);
    }
    if (size > kMaxDayLogBytes)
        problem = "is larger than the largest day log read; its first " +
                  std::to_string(kMaxDayLogBytes >> 30) + " GiB were read";
    const std::string_view raw(buffer.data.get(), got);
    if (packed) {
        std::string inflateProblem;
        if (!InflateGzip(raw, buffer.inflated, inflateProblem)) {
            problem = inflateProblem;
            buffer.inflated.clear();
            return false;
        }
        bytes = buffer.inflated;
        if (onBlock)
            onBlock(bytes, 0);
        return true;
    }
    bytes = raw;
    return true;
}

bool LoadDayLogView(int directoryFd, const std::string& name, DayBuffer& buffer,
                    std::string_view& bytes, std::string& problem,
                    const std::function<void(std::string_view, std::size_t)>& onBlock) {
    bytes = {};
    struct stat info {};
    const int fd = OpenDayLog(directoryFd, name, info, problem);
    if (fd < 0)
        return false;
    const bool loaded = LoadOpenDayLog(fd, info, name, buffer, bytes, problem, onBlock);
    close(fd);
    return loaded;
}

// Where the prefilter's literal is in an open day log, as offsets into the
// file. The log streams through one small block that stays in the
// processor's cache (the last bytes of each read carried to the front of
// the next, so a literal across two reads is found once), instead of being
// copied whole into memory first: most of a log holds no hit, and writing
// it all to memory cost more than the search itself. Stops at more than
// `ceiling` hits: a literal that common is read with the whole log.
enum class Streamed { Done, TooMany, Failed };
Streamed StreamHits(int fd, uint64_t size, const FoldedSearcher& searcher, std::size_t literal,
                    std::vector<char>& block, std::vector<uint64_t>& hits, std::size_t ceiling,
                    std::string& problem) {
    const std::size_t carry = literal > 0 ? literal - 1 : 0;
    block.resize(kReadBlock + carry);
    posix_fadvise(fd, 0, 0, POSIX_FADV_SEQUENTIAL);
    std::size_t kept = 0;
    uint64_t consumed = 0; // the file's offset of block[kept]
    while (consumed < size) {
        const auto want = static_cast<std::size_t>(std::min<uint64_t>(kReadBlock, size - consumed));
        const int64_t n = ReadUpToAt(fd, consumed, block.data() + kept, want);
        if (n < 0) {
            problem = std::string("cannot be read: ") + std::strerror(errno);
            return Streamed::Failed;
        }
        if (n == 0)
            break; // shortened meanwhile
        const std::size_t have = kept + static_cast<std::size_t>(n);
        const std::string_view view(block.data(), have);
        const uint64_t base = consumed - kept;
        for (std::size_t at = 0; (at = searcher.Find(view, at)) != std::string_view::npos; ++at) {
            hits.push_back(base + at);
            if (hits.size() > ceiling)
                return Streamed::TooMany;
        }
        consumed += static_cast<uint64_t>(n);
        kept = std::min(have, carry);
        std::memmove(block.data(), block.data() + have - kept, kept);
    }
    return Streamed::Done;
}

// How far around a hit the first piece of the log read for it reaches; a
// session that reaches beyond it is read again with four times as much.
std::atomic<uint64_t> gPieceRadius{64u << 10};

// The sessions of the hits at `raw` (offsets into the file, ascending),
// each read from a piece of the log around its hit rather than from the
// whole log: the same walk as AssembleHits, and where it reaches the edge
// of a piece that is not the edge of the log, a larger piece. Nothing when
// a session's start cannot be told without reading the whole log (the
// caller then does). `ids` gets the identifiers of the hits.
std::optional<std::vector<TraceSession>> AssembleAroundHits(int fd, uint64_t size, char family,
                                                            const std::string& day,
                                                            const std::vector<uint64_t>& raw,
                                                            std::set<uint32_t>& ids) {
    std::vector<TraceSession> sessions;
    std::set<std::pair<uint32_t, uint64_t>> windows; // identifier, first line
    std::string piece;
    std::string_view view; // whole lines of `piece` only
    uint64_t base = 0;     // the file's offset of view[0]
    bool havePiece = false;
    uint64_t doneUpTo = 0; // the end of the last hit's line
    for (const uint64_t at : raw) {
        if (at >= size || (havePiece && at < doneUpTo))
            continue;
        for (uint64_t radius = std::max<uint64_t>(gPieceRadius.load(), 1);; radius *= 4) {
            const uint64_t lo = at > radius ? at - radius : 0;
            const uint64_t hi = std::min(size, at + radius);
            const bool covered = havePiece && base <= at && at < base + view.size() &&
                                 (base == 0 || base <= lo) &&
                                 (base + view.size() == size || base + view.size() >= hi);
            if (!covered) {
                if (!ReadAt(fd, lo, static_cast<std::size_t>(hi - lo), piece))
                    return std::nullopt;
                view = piece;
                base = lo;
                // Whole lines only: a piece that does not begin the log
                // begins after its first line end, one that does not end it
                // ends with its last.
                if (lo > 0) {
                    const std::size_t nl = view.find('\n');
                    if (nl == std::string_view::npos || base + nl + 1 > at)
                        continue; // no line starts before the hit in this piece
                    view.remove_prefix(nl + 1);
                    base += nl + 1;
                }
                if (hi < size) {
                    const std::size_t nl = view.rfind('\n');
                    if (nl == std::string_view::npos || base + nl < at)
                        continue;
                    view.remove_suffix(view.size() - nl - 1);
                }
                havePiece = true;
            }
            const bool topCut = base > 0;
            const bool bottomCut = base + view.size() < size;
            const auto rel = static_cast<std::size_t>(at - base);
            // The hit's line may be no log line: the walk back to the line
            // it belongs to looks at up to 64 lines above it.
            if (topCut) {
                int lines = 0;
                for (std::size_t p = rel; p > 0 && lines <= 65; ++lines) {
                    const void* nl = memrchr(view.data(), '\n', p);
                    if (!nl)
                        break;
                    p = static_cast<std::size_t>(static_cast<const char*>(nl) - view.data());
                }
                if (lines <= 65)
                    continue;
            }
            doneUpTo = base + LineEnd(view, rel);
            const std::vector<Hit> hits = CandidateHits(view, {rel});
            if (hits.empty())
                break; // a restart of the service, or no log line above it
            const Hit& hit = hits.front();
            ids.insert(hit.identifier);
            std::size_t begin = 0, end = 0;
            if (!SessionWindow(view, hit, begin, end))
                return std::nullopt;
            if ((begin == 0 && topCut) || (end >= view.size() && bottomCut))
                continue;
            if (!windows.insert({hit.identifier, base + begin}).second)
                break;
            TraceAssembler assembler(family, day,
                                     [id = hit.identifier](uint32_t i) { return i == id; });
            for (std::size_t p = begin; p < end;) {
                const std::size_t stop = LineEnd(view, p);
                assembler.Feed(view.substr(p, stop - p), base + p, stop < view.size());
                p = stop + 1;
            }
            for (auto& s : assembler.Finish())
                sessions.push_back(std::move(s));
            break;
        }
    }
    std::sort(sessions.begin(), sessions.end(), [](const TraceSession& a, const TraceSession& b) {
        return a.firstOffset != b.firstOffset ? a.firstOffset < b.firstOffset
                                              : a.identifier < b.identifier;
    });
    sessions.erase(std::unique(sessions.begin(), sessions.end(),
                               [](const TraceSession& a, const TraceSession& b) {
                                   return a.firstOffset == b.firstOffset &&
                                          a.identifier == b.identifier;
                               }),
                   sessions.end());
    return sessions;
}

} // namespace

void SetTracePieceRadius(uint64_t bytes) {
    gPieceRadius.store(bytes);
}

bool LoadDayLog(int directoryFd, const std::string& name, std::string& bytes,
                std::string& problem) {
    DayBuffer buffer;
    std::string_view view;
    const bool loaded = LoadDayLogView(directoryFd, name, buffer, view, problem, {});
    bytes.assign(view);
    return loaded;
}

bool TraceSessionMatches(const TraceSession& s, const TraceQuery& q) {
    if (q.identifier && s.identifier != *q.identifier)
        return false;
    if (q.outcome && s.outcome != *q.outcome)
        return false;
    if (q.since && std::max(s.end, s.start) < *q.since)
        return false;
    if (q.until && s.start > *q.until)
        return false;
    if (!q.ip.empty() && !MatchesIPPattern(s.ip, q.ip))
        return false;
    if (!q.from.empty()) {
        bool any = false;
        for (const auto& m : s.messages)
            any = any || AddressMatches(q.from, m.sender);
        if (!any)
            return false;
    }
    if (!q.to.empty()) {
        bool any = false;
        if (!s.login.empty())
            any = s.login.find('@') != std::string::npos ? AddressMatches(q.to, s.login)
                                                         : MatchesMask(q.to, s.login);
        for (const auto& m : s.messages)
            for (const auto& r : m.recipients)
                any = any || AddressMatches(q.to, r.address);
        if (!any)
            return false;
    }
    if (!q.text.empty()) {
        const FoldedSearcher searcher(q.text);
        bool any = false;
        for (const auto& line : s.lines)
            if (searcher.Find(line, 0) != std::string_view::npos) {
                any = true;
                break;
            }
        if (!any)
            return false;
    }
    return true;
}

TraceResult SearchTrace(const std::string& logsDirectory, const TraceQuery& query,
                        const std::atomic<bool>* cancel) {
    TraceResult result;
    const int dirFd = open(logsDirectory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dirFd < 0) {
        if (errno != ENOENT)
            result.notes.push_back("the logs directory " + logsDirectory +
                                   " cannot be opened: " + std::strerror(errno));
        return result;
    }
    const DirectoryListing listing = ListDayLogs(dirFd);

    // The prefilter: the longest literal part of the query.
    std::string literal;
    for (const std::string& part :
         {LiteralPartOfMask(query.from), LiteralPartOfMask(query.to),
          LiteralPartOfIpPattern(query.ip), query.text})
        if (part.size() > literal.size())
            literal = part;
    std::optional<FoldedSearcher> searcher;
    if (literal.size() >= 3)
        searcher.emplace(literal);
    // The index answers for an address's literal part (TraceIndex.h).
    std::string indexLiteral;
    for (const std::string& part : {LiteralPartOfMask(query.from), LiteralPartOfMask(query.to)})
        if (part.size() > indexLiteral.size() && TraceIndexAnswers(part))
            indexLiteral = part;
    const int indexFd = searcher && !indexLiteral.empty() ? OpenTraceIndexDirectory(dirFd) : -1;

    const int64_t firstDay = query.since ? (*query.since - 86399 * (*query.since < 0)) / 86400
                                         : INT64_MIN;
    const int64_t lastDay = query.until ? (*query.until - 86399 * (*query.until < 0)) / 86400
                                        : INT64_MAX;
    std::vector<DayJob> jobs;
    for (const auto& [family, days] : listing.days) {
        if (query.families.find(family) == std::string::npos)
            continue;
        for (const auto& [day, name] : days)
            if (day >= firstDay && day <= lastDay)
                jobs.push_back({family, day});
    }

    std::map<char, std::map<int64_t, DayPiece>> pieces;
    std::mutex mutex;
    std::atomic<std::size_t> next{0};
    auto readDay = [&](const DayJob& job, const Wanted* extra, const std::set<uint32_t>* extraIds,
                       DayBuffer& buffer) {
        const std::string& name = listing.days.at(job.family).at(job.day);
        std::string problem;
        std::string_view bytes;
        // The prefilter runs on each block as it comes in.
        std::vector<std::size_t> rawHits;
        std::function<void(std::string_view, std::size_t)> onBlock;
        if (searcher && !extra && !query.identifier)
            onBlock = [&](std::string_view all, std::size_t from) {
                const std::size_t m = literal.size();
                std::size_t at = from >= m - 1 ? from - (m - 1) : 0;
                while ((at = searcher->Find(all, at)) != std::string_view::npos)
                    rawHits.push_back(at++);
            };
        std::vector<TraceSession> sessions;
        DayPiece piece;
        piece.present = true;
        bool loaded = false, whole = false, answeredByIndex = false;
        uint64_t bytesRead = 0;
        struct stat info {};
        const int fd = OpenDayLog(dirFd, name, info, problem);
        if (fd >= 0) {
            bool done = false;
            // A literal a day log holds here and there: only the pieces of
            // the log around its hits are read after the prefilter.
            if (onBlock && !IsPacked(name)) {
                const uint64_t size = ReadableSize(info);
                std::vector<uint64_t> hits;
                // From the index when it is that of the log as it is now.
                std::optional<std::vector<uint64_t>> indexed;
                if (indexFd >= 0 && size == static_cast<uint64_t>(info.st_size))
                    indexed = IndexedLines(indexFd, name, info, indexLiteral);
                if (indexed && indexed->size() <= kStreamedHits) {
                    std::set<uint32_t> ids;
                    if (auto found = AssembleAroundHits(fd, size, job.family, DayText(job.day),
                                                        *indexed, ids)) {
                        sessions = std::move(*found);
                        piece.ids = std::move(ids);
                        loaded = done = answeredByIndex = true;
                    }
                }
                const Streamed streamed =
                    done ? Streamed::Done
                         : StreamHits(fd, size, *searcher, literal.size(), buffer.block, hits,
                                      kStreamedHits, problem);
                if (done) {
                    // answered from the index
                } else if (streamed == Streamed::Failed) {
                    done = true;
                } else if (streamed == Streamed::Done) {
                    std::set<uint32_t> ids;
                    if (auto found =
                            AssembleAroundHits(fd, size, job.family, DayText(job.day), hits, ids)) {
                        sessions = std::move(*found);
                        piece.ids = std::move(ids);
                        loaded = done = true;
                        bytesRead = size;
                        if (static_cast<uint64_t>(info.st_size) > kMaxDayLogBytes)
                            problem = "is larger than the largest day log read; its first " +
                                      std::to_string(kMaxDayLogBytes >> 30) + " GiB were read";
                    }
                }
            }
            if (!done) {
                loaded = whole = LoadOpenDayLog(fd, info, name, buffer, bytes, problem, onBlock);
                bytesRead = bytes.size();
            }
            close(fd);
        }
        if (whole) {
            if (extra) {
                piece.ids = *extraIds;
                sessions = ReadDayLog(bytes, job.family, DayText(job.day), *extra);
            } else {
                sessions = ReadPiece(bytes, job.family, job.day, query,
                                     searcher ? &*searcher : nullptr, rawHits, piece);
            }
        }
        std::lock_guard lock(mutex);
        if (!problem.empty())
            result.notes.push_back(name + " " + problem);
        if (loaded) {
            ++result.filesRead;
            result.bytesRead += bytesRead;
            result.filesIndexed += answeredByIndex ? 1 : 0;
        }
        DayPiece& slot = pieces[job.family][job.day];
        const bool had = slot.present;
        slot.present = true;
        slot.full = slot.full || piece.full;
        slot.ids.insert(piece.ids.begin(), piece.ids.end());
        for (auto& s : sessions) {
            const bool duplicate =
                had && std::any_of(slot.sessions.begin(), slot.sessions.end(),
                                   [&](const TraceSession& o) {
                                       return o.firstOffset == s.firstOffset &&
                                              o.identifier == s.identifier;
                                   });
            if (!duplicate)
                slot.sessions.push_back(std::move(s));
        }
    };
    const unsigned processors = std::max(1u, std::thread::hardware_concurrency());
    const std::size_t threadCount = std::min<std::size_t>(
        jobs.size(), query.threads > 0 ? static_cast<std::size_t>(query.threads) : processors);
    auto worker = [&]() {
        DayBuffer buffer;
        for (std::size_t i = next++; i < jobs.size(); i = next++) {
            if (cancel && cancel->load())
                return;
            readDay(jobs[i], nullptr, nullptr, buffer);
        }
    };
    std::vector<std::thread> threads;
    for (std::size_t i = 1; i < threadCount; ++i)
        threads.emplace_back(worker);
    if (threadCount > 0)
        worker();
    for (auto& t : threads)
        t.join();
    if (indexFd >= 0)
        close(indexFd);
    if (cancel && cancel->load()) {
        result.cancelled = true;
        close(dirFd);
        return result;
    }

    // The neighbours a session needs: the next day's log for one still open
    // at the end of its log, the day before for the rest of one.
    for (int round = 0; round < 2; ++round) {
        std::map<std::pair<char, int64_t>, std::set<uint32_t>> needs;
        for (auto& [family, days] : pieces)
            for (auto& [day, piece] : days)
                for (const auto& s : piece.sessions) {
                    int64_t other = 0;
                    if (!s.ended && !s.cut)
                        other = day + 1;
                    else if (s.headless)
                        other = day - 1;
                    else
                        continue;
                    const auto& files = listing.days.at(family);
                    if (!files.count(other))
                        continue;
                    const auto found = days.find(other);
                    if (found != days.end() &&
                        (found->second.full || found->second.ids.count(s.identifier)))
                        continue;
                    needs[{family, other}].insert(s.identifier);
                }
        if (needs.empty())
            break;
        for (const auto& [where, ids] : needs) {
            const Wanted wanted = WantedSet(ids);
            DayBuffer buffer;
            readDay({where.first, where.second}, &wanted, &ids, buffer);
        }
    }
    close(dirFd);

    // Join the parts of sessions cut by midnight.
    for (auto& [family, days] : pieces) {
        const int64_t newest = listing.days.at(family).rbegin()->first;
        for (auto& [day, piece] : days) {
            auto nextPiece = days.find(day + 1);
            for (auto& s : piece.sessions) {
                if (s.lines.empty() || s.ended || s.cut)
                    continue;
                if (nextPiece == days.end()) {
                    if (listing.days.at(family).count(day + 1) == 0 && day == newest)
                        s.open = true;
                    else
                        s.cut = true;
                    continue;
                }
                TraceSession* continuation = nullptr;
                for (auto& t : nextPiece->second.sessions)
                    if (t.headless && !t.lines.empty() && t.identifier == s.identifier &&
                        (t.ip.empty() || t.ip == s.ip)) {
                        continuation = &t;
                        break;
                    }
                if (!continuation) {
                    s.cut = true;
                    continue;
                }
                TraceSession& t = *continuation;
                for (auto& line : t.lines)
                    s.lines.push_back(std::move(line));
                s.end = t.end;
                s.ended = t.ended;
                s.cut = t.cut;
                s.unparsed += t.unparsed;
                s.cutLines += t.cutLines;
                s.incompleteLast = t.incompleteLast;
                s.joined = true;
                s.headless = false;
                // The joined session takes the place of its continuation, so
                // that a third day can continue it as well.
                const std::string ownDay = s.day;
                const int64_t start = s.start;
                const std::string clock = s.startClock;
                const uint64_t offset = s.firstOffset;
                t = std::move(s);
                t.day = ownDay;
                t.start = start;
                t.startClock = clock;
                t.firstOffset = offset;
                t.headless = false;
                s.lines.clear();
            }
        }
    }

    for (auto& [family, days] : pieces)
        for (auto& [day, piece] : days)
            for (auto& s : piece.sessions) {
                if (s.lines.empty())
                    continue;
                if (s.headless)
                    s.cut = true; // its beginning is in no log read
                ComputeTraceFacts(s);
                if (!TraceSessionMatches(s, query))
                    continue;
                result.unparsedLines += s.unparsed;
                result.cutLines += s.cutLines;
                if (!query.withLines)
                    s.lines.clear();
                result.sessions.push_back(std::move(s));
            }
    std::sort(result.sessions.begin(), result.sessions.end(),
              [](const TraceSession& a, const TraceSession& b) {
                  if (a.start != b.start)
                      return a.start > b.start;
                  if (a.family != b.family)
                      return a.family < b.family;
                  if (a.identifier != b.identifier)
                      return a.identifier > b.identifier;
                  // One identifier twice in a second: the later in the log
                  // first, whichever way the sessions were read.
                  if (a.day != b.day)
                      return a.day > b.day;
                  return a.firstOffset > b.firstOffset;
              });
    // A refused log asked for again as a neighbour is named once.
    std::sort(result.notes.begin(), result.notes.end());
    result.notes.erase(std::unique(result.notes.begin(), result.notes.end()), result.notes.end());
    return result;
}

TraceResult SearchTraceByDay(const std::string& logsDirectory, const TraceQuery& query,
                             const std::atomic<bool>* cancel,
                             const std::function<void(TraceResult&&)>& onDay) {
    TraceResult total;
    std::set<int64_t> days;
    {
        const int dirFd = open(logsDirectory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (dirFd < 0) {
            if (errno != ENOENT)
                total.notes.push_back("the logs directory " + logsDirectory +
                                      " cannot be opened: " + std::strerror(errno));
            return total;
        }
        for (const auto& [family, files] : ListDayLogs(dirFd).days)
            if (query.families.find(family) != std::string::npos)
                for (const auto& [day, name] : files)
                    days.insert(day);
        close(dirFd);
    }
    constexpr int64_t kDay = 86400;
    for (auto it = days.rbegin(); it != days.rend(); ++it) {
        if (cancel && cancel->load()) {
            total.cancelled = true;
            break;
        }
        TraceQuery one = query;
        one.since = std::max(query.since.value_or(INT64_MIN), *it * kDay);
        one.until = std::min(query.until.value_or(INT64_MAX), *it * kDay + kDay - 1);
        if (*one.since > *one.until)
            continue;
        TraceResult day = SearchTrace(logsDirectory, one, cancel);
        total.filesRead += day.filesRead;
        total.bytesRead += day.bytesRead;
        total.unparsedLines += day.unparsedLines;
        total.cutLines += day.cutLines;
        for (const auto& note : day.notes)
            if (std::find(total.notes.begin(), total.notes.end(), note) == total.notes.end())
                total.notes.push_back(note);
        if (day.cancelled) {
            total.cancelled = true;
            break;
        }
        if (!day.sessions.empty() || !day.notes.empty())
            onDay(std::move(day));
    }
    return total;
}

std::optional<TraceSession> ReadTraceSession(const std::string& logsDirectory, const TraceKey& key,
                                             std::vector<std::string>* notes) {
    int64_t day = 0;
    if (key.family != 's' && key.family != 'p')
        return std::nullopt;
    if (!DayNumber(key.day, day))
        return std::nullopt;
    TraceQuery query;
    query.families = std::string(1, key.family);
    query.identifier = key.identifier;
    query.since = day * 86400;
    query.until = day * 86400 + 86399;
    query.withLines = true;
    query.threads = 1;
    TraceResult result = SearchTrace(logsDirectory, query);
    if (notes)
        *notes = result.notes;
    for (auto& s : result.sessions)
        if (s.day == key.day && s.startClock == key.startClock)
            return std::move(s);
    return std::nullopt;
}

} // namespace kestrova::monitor
