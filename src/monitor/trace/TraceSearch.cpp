#include "monitor/trace/TraceSearch.h"

#include "monitor/stats/TextMask.h"
#include "monitor/trace/TraceReader.h"
#include "store/settings/IpPatterns.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <map>
#include <mutex>
#include <set>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>
#include <zlib.h>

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

// The sessions of the identifiers in `idTexts` only, found by their
// bracketed identifier and the restarts of the service, without splitting
// the rest of the log into lines.
std::vector<TraceSession> AssembleIdentifiers(std::string_view bytes, char family,
                                              const std::string& day,
                                              const std::map<std::string, uint32_t>& idTexts) {
    std::set<uint32_t> ids;
    for (const auto& [text, id] : idTexts)
        ids.insert(id);
    std::vector<std::size_t> starts;
    for (const auto& [text, id] : idTexts) {
        const std::string needle = " " + text + " ";
        const char* p = bytes.data();
        const char* end = bytes.data() + bytes.size();
        while (p < end) {
            const void* hit = memmem(p, static_cast<std::size_t>(end - p), needle.data(),
                                     needle.size());
            if (!hit)
                break;
            const auto at = static_cast<std::size_t>(static_cast<const char*>(hit) - bytes.data());
            const std::size_t start = LineStart(bytes, at);
            // The identifier must be the second field, not text of the dialogue.
            if (std::memchr(bytes.data() + start, ' ', at - start) == nullptr)
                starts.push_back(start);
            p = static_cast<const char*>(hit) + needle.size() - 1;
        }
    }
    // The service's own lines (a start or stop among them) begin with
    // "SYSTEM ": found with the library's memmem, as fast as the identifiers.
    if (bytes.starts_with("SYSTEM "))
        starts.push_back(0);
    for (const char* p = bytes.data(); p < bytes.data() + bytes.size();) {
        const void* hit = memmem(p, static_cast<std::size_t>(bytes.data() + bytes.size() - p),
                                 "\nSYSTEM ", 8);
        if (!hit)
            break;
        const auto* line = static_cast<const char*>(hit) + 1;
        starts.push_back(static_cast<std::size_t>(line - bytes.data()));
        p = line;
    }
    std::sort(starts.begin(), starts.end());
    starts.erase(std::unique(starts.begin(), starts.end()), starts.end());

    TraceAssembler assembler(family, day, WantedSet(ids));
    std::size_t fedUpTo = 0;
    for (std::size_t start : starts) {
        if (start < fedUpTo)
            continue;
        std::size_t at = start;
        bool first = true;
        // The line, and after it the lines that do not parse (they belong
        // to the session of the line before them).
        while (at < bytes.size()) {
            const std::size_t end = LineEnd(bytes, at);
            const std::string_view line = bytes.substr(at, end - at);
            TraceLogLine parsed;
            if (!first && ParseTraceLine(line.substr(0, kMaxTraceLine), parsed))
                break;
            assembler.Feed(line, at, end < bytes.size());
            first = false;
            at = end + 1;
        }
        fedUpTo = at;
    }
    return assembler.Finish();
}

// The identifiers of the lines that hold the literal text.
std::map<std::string, uint32_t> CandidateIdentifiers(std::string_view bytes,
                                                     const FoldedSearcher& searcher) {
    std::map<std::string, uint32_t> found;
    for (std::size_t at = searcher.Find(bytes, 0); at != std::string_view::npos;) {
        std::size_t start = LineStart(bytes, at);
        const std::size_t end = LineEnd(bytes, at);
        // A line that does not parse belongs to the one before it.
        for (int back = 0; back < 64; ++back) {
            const std::size_t lineEnd = LineEnd(bytes, start);
            TraceLogLine parsed;
            const std::string_view line =
                bytes.substr(start, std::min(lineEnd - start, kMaxTraceLine));
            if (ParseTraceLine(line, parsed)) {
                if (!(parsed.ip == "SYSTEM" && IsServiceRestart(parsed.text)))
                    found.emplace(std::string(parsed.idText), parsed.identifier);
                break;
            }
            if (start == 0)
                break;
            start = LineStart(bytes, start - 1);
        }
        at = end >= bytes.size() ? std::string_view::npos : searcher.Find(bytes, end + 1);
    }
    return found;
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
                                    DayPiece& piece) {
    const std::string dayText = DayText(day);
    if (query.identifier) {
        piece.ids = {*query.identifier};
        return ReadDayLog(bytes, family, dayText, WantedSet(piece.ids));
    }
    if (!searcher) {
        piece.full = true;
        return ReadDayLog(bytes, family, dayText);
    }
    const auto candidates = CandidateIdentifiers(bytes, *searcher);
    for (const auto& [text, id] : candidates)
        piece.ids.insert(id);
    if (candidates.empty())
        return {};
    if (candidates.size() <= 64)
        return AssembleIdentifiers(bytes, family, dayText, candidates);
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

bool LoadDayLog(int directoryFd, const std::string& name, std::string& bytes,
                std::string& problem) {
    bytes.clear();
    const int fd = openat(directoryFd, name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        problem = errno == ELOOP ? "is a symbolic link; not followed"
                                 : std::string("cannot be opened: ") + std::strerror(errno);
        return false;
    }
    struct stat info {};
    if (fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
        close(fd);
        problem = "is not a regular file; not read";
        return false;
    }
    // What the log holds now is read; what the service appends meanwhile
    // belongs to the next search.
    const auto size = static_cast<uint64_t>(info.st_size);
    const uint64_t wanted = std::min(size, kMaxDayLogBytes);
    std::string raw;
    raw.resize(static_cast<std::size_t>(wanted));
    std::size_t got = 0;
    while (got < raw.size()) {
        const std::size_t chunk = std::min<std::size_t>(raw.size() - got, 8u << 20);
        const ssize_t n = read(fd, raw.data() + got, chunk);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0) {
            problem = std::string("cannot be read: ") + std::strerror(errno);
            close(fd);
            return false;
        }
        if (n == 0)
            break; // shortened meanwhile
        got += static_cast<std::size_t>(n);
    }
    close(fd);
    raw.resize(got);
    if (size > kMaxDayLogBytes)
        problem = "is larger than the largest day log read; its first " +
                  std::to_string(kMaxDayLogBytes >> 30) + " GiB were read";
    if (name.size() > 3 && name.ends_with(".gz")) {
        std::string inflateProblem;
        if (!InflateGzip(raw, bytes, inflateProblem)) {
            problem = inflateProblem;
            bytes.clear();
            return false;
        }
        return true;
    }
    bytes = std::move(raw);
    return true;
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
    auto readDay = [&](const DayJob& job, const Wanted* extra,
                       const std::set<uint32_t>* extraIds) {
        const std::string& name = listing.days.at(job.family).at(job.day);
        std::string bytes, problem;
        const bool loaded = LoadDayLog(dirFd, name, bytes, problem);
        std::vector<TraceSession> sessions;
        DayPiece piece;
        piece.present = true;
        if (loaded) {
            if (extra) {
                piece.ids = *extraIds;
                sessions = ReadDayLog(bytes, job.family, DayText(job.day), *extra);
            } else {
                sessions = ReadPiece(bytes, job.family, job.day, query,
                                     searcher ? &*searcher : nullptr, piece);
            }
        }
        std::lock_guard lock(mutex);
        if (!problem.empty())
            result.notes.push_back(name + " " + problem);
        if (loaded) {
            ++result.filesRead;
            result.bytesRead += bytes.size();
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
        for (std::size_t i = next++; i < jobs.size(); i = next++) {
            if (cancel && cancel->load())
                return;
            readDay(jobs[i], nullptr, nullptr);
        }
    };
    std::vector<std::thread> threads;
    for (std::size_t i = 1; i < threadCount; ++i)
        threads.emplace_back(worker);
    if (threadCount > 0)
        worker();
    for (auto& t : threads)
        t.join();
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
            readDay({where.first, where.second}, &wanted, &ids);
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
                  return a.identifier > b.identifier;
              });
    // A refused log asked for again as a neighbour is named once.
    std::sort(result.notes.begin(), result.notes.end());
    result.notes.erase(std::unique(result.notes.begin(), result.notes.end()), result.notes.end());
    return result;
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
