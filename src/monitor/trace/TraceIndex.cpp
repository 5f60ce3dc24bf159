/*
 * Builds, checks and reads one index file per day log, mapping each lower-cased word that holds an
 * "@" to the offsets of the lines containing it. UpdateTraceIndex walks the plain day logs and
 * skips a log whose index still matches its LogStamp. Otherwise it reads the whole log, confirms
 * the stamp did not move during the read, builds the bytes with MakeIndex and puts them in place
 * with WriteIndexFile. IndexedLines opens a file through OpenIndexFile, which checks owner, magic,
 * stamp, length and header CRC, then walks the words with EachWord and reads and CRC-checks the
 * offset run of each matching word. Any failed check gives nullopt, so the caller reads the log
 * itself.
 */
#include "monitor/trace/TraceIndex.h"

#include "monitor/trace/TraceReader.h"
#include "monitor/trace/TraceSearch.h"
#include "support/ReadAt.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <ctime>
#include <dirent.h>
#include <fcntl.h>
#include <map>
#include <random>
#include <unistd.h>
#include <unordered_map>
#include <zlib.h>

namespace kestrova::monitor {

namespace {

// The file: a header of kHeaderSize bytes, the words, then the line offsets
// of all words (eight bytes each). All numbers little-endian.
//   +0  "KTRIDX01"
//   +8  the log's device, +16 inode, +24 size, +32 modification time and
//       +40 change time (nanoseconds since 1970)
//   +48 bytes of words, +56 number of offsets, +64 number of words
//   +68 CRC-32 of the header's first 68 bytes and the words
//   +72, +76 zero
// A word: its length (4 bytes), its bytes, the index of its first offset
// (4), the number of its offsets (4) and the CRC-32 of those offsets (4).
constexpr char kMagic[8] = {'K', 'T', 'R', 'I', 'D', 'X', '0', '1'};
constexpr std::size_t kHeaderSize = 80;
// Read with load by UpdateTraceIndex and set by SetTraceIndexQuietNs; being atomic, a set from one
// thread and a read from another do not race.
std::atomic<int64_t> gQuietNs{2'000'000'000};

// Least significant byte first: 0x01020304 becomes the bytes 04 03 02 01.
void Put32(std::string& out, uint32_t v) {
    for (int i = 0; i < 4; ++i)
        out.push_back(static_cast<char>((v >> (8 * i)) & 0xFF));
}
void Put64(std::string& out, uint64_t v) {
    for (int i = 0; i < 8; ++i)
        out.push_back(static_cast<char>((v >> (8 * i)) & 0xFF));
}
// Reads `bytes` little-endian bytes, folding from the last one down: 04 03 02 01 gives 0x01020304.
// `bytes` must be at most 8, or the shifts lose the high bytes.
uint64_t Get(const char* p, int bytes) {
    uint64_t v = 0;
    for (int i = bytes - 1; i >= 0; --i)
        v = (v << 8) | static_cast<unsigned char>(p[i]);
    return v;
}

// zlib's crc32 takes its length as uInt, so large buffers go in chunks of at most 2^30 bytes.
// Passing the running crc back in lets calls chain, as the header-then-words checksum does.
uint32_t Crc(uint32_t crc, const char* data, std::size_t size) {
    while (size > 0) {
        const auto chunk = static_cast<uInt>(std::min<std::size_t>(size, 1u << 30));
        crc = static_cast<uint32_t>(crc32(crc, reinterpret_cast<const Bytef*>(data), chunk));
        data += chunk;
        size -= chunk;
    }
    return crc;
}

// Nanoseconds since 1970: tv_sec 2 and tv_nsec 5 give 2000000005.
int64_t Ns(const struct timespec& t) {
    return static_cast<int64_t>(t.tv_sec) * 1'000'000'000 + t.tv_nsec;
}

// What names a log as it is now.
struct LogStamp {
    uint64_t device = 0, inode = 0, size = 0;
    int64_t modified = 0, changed = 0;
    static LogStamp Of(const struct stat& info) {
        return {static_cast<uint64_t>(info.st_dev), static_cast<uint64_t>(info.st_ino),
                static_cast<uint64_t>(info.st_size), Ns(info.st_mtim), Ns(info.st_ctim)};
    }
    // Compares all five fields, so a log that grew, was replaced (new inode) or was written at all
    // (new change time) no longer matches its index.
    bool operator==(const LogStamp&) const = default;
};

// MakeIndex and TraceIndexAnswers must split at the same set. A literal holding one of these
// characters could span two indexed words, and the index would miss it.
bool SplitsWords(unsigned char c) {
    switch (c) {
    case ' ': case '\t': case '\r': case '\n': case '<': case '>': case '"': case '\'':
    case '(': case ')': case '[': case ']': case ',': case ';':
        return true;
    default:
        return false;
    }
}

// ASCII only: bytes 128 and above are left as they are, so non-ASCII letters match only in the
// same case.
char Lower(char c) {
    return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
}

std::string IndexName(const std::string& logName) {
    return logName + ".idx";
}

// Whether a file or directory of the index may be believed: ours, the
// logs directory's owner's or the superuser's, and writable by nobody else.
bool Trustworthy(const struct stat& info, uid_t logsOwner) {
    // 022 tests the group and other write bits: a mode of 0755 passes and 0775 fails.
    return (info.st_uid == geteuid() || info.st_uid == logsOwner || info.st_uid == 0) &&
           (info.st_mode & 022) == 0;
}

// An index file read as far as its header and words, checked against the
// log it claims to be made from.
struct IndexFile {
    // The destructor owns the descriptor, so each early false return of OpenIndexFile and
    // IndexedLines leaves nothing open.
    int fd = -1;
    std::string words;
    uint64_t offsets = 0;
    uint32_t wordCount = 0;
    ~IndexFile() {
        if (fd >= 0)
            close(fd);
    }
};

bool OpenIndexFile(int indexDirFd, const std::string& logName, const LogStamp& log,
                   IndexFile& file) {
    // O_NOFOLLOW refuses a link. O_NONBLOCK keeps the open from waiting on a FIFO, which the
    // S_ISREG test then rejects.
    file.fd = openat(indexDirFd, IndexName(logName).c_str(),
                     O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (file.fd < 0)
        return false;
    struct stat own {}, dir {};
    if (fstat(file.fd, &own) != 0 || !S_ISREG(own.st_mode) || fstat(indexDirFd, &dir) != 0 ||
        !Trustworthy(own, dir.st_uid))
        return false;
    std::string header;
    // The size is checked before ReadAt, so a file shorter than the header fails here instead of
    // giving a short header.
    if (static_cast<uint64_t>(own.st_size) < kHeaderSize ||
        !ReadAt(file.fd, 0, kHeaderSize, header) || std::memcmp(header.data(), kMagic, 8) != 0)
        return false;
    const LogStamp indexed{Get(&header[8], 8), Get(&header[16], 8), Get(&header[24], 8),
                           static_cast<int64_t>(Get(&header[32], 8)),
                           static_cast<int64_t>(Get(&header[40], 8))};
    if (!(indexed == log))
        return false;
    const uint64_t wordBytes = Get(&header[48], 8);
    file.offsets = Get(&header[56], 8);
    file.wordCount = static_cast<uint32_t>(Get(&header[64], 4));
    const auto total = static_cast<uint64_t>(own.st_size);
    // The first two bounds keep the sum from overflowing before the exact length test. For
    // example, with 40 bytes of words and 10 offsets, the file must be exactly 80 + 40 + 80 = 200
    // bytes.
    if (wordBytes > total || file.offsets > total / 8 ||
        kHeaderSize + wordBytes + 8 * file.offsets != total)
        return false;
    if (!ReadAt(file.fd, kHeaderSize, static_cast<std::size_t>(wordBytes), file.words))
        return false;
    // The header CRC covers its first 68 bytes, everything before itself, and then the words. The
    // offsets are covered word by word instead.
    const uint32_t crc = Crc(Crc(0, header.data(), 68), file.words.data(), file.words.size());
    return crc == static_cast<uint32_t>(Get(&header[68], 4));
}

// Walks the words of an index file: `visit(word, first, count, crc)`.
// False when the words do not add up.
template <class Visit> bool EachWord(const IndexFile& file, Visit&& visit) {
    // Each record takes 4 + length + 12 bytes, so the word "a@b" (length 3) takes 19.
    std::string_view rest = file.words;
    for (uint32_t i = 0; i < file.wordCount; ++i) {
        if (rest.size() < 4)
            return false;
        const uint64_t length = Get(rest.data(), 4);
        // length is below 2^32, so 4 + length + 12 cannot overflow here.
        if (rest.size() < 4 + length + 12)
            return false;
        const std::string_view word = rest.substr(4, static_cast<std::size_t>(length));
        const char* tail = rest.data() + 4 + length;
        const uint64_t first = Get(tail, 4), count = Get(tail + 4, 4);
        // first and count are each below 2^32, so their sum fits and the run must lie inside the
        // offsets the header counts.
        if (first + count > file.offsets)
            return false;
        visit(word, first, count, static_cast<uint32_t>(Get(tail + 8, 4)));
        rest.remove_prefix(static_cast<std::size_t>(4 + length + 12));
    }
    // Bytes left over after wordCount records mean the count and the word bytes disagree.
    return rest.empty();
}

// The index file of one log's bytes.
std::string MakeIndex(std::string_view bytes, const LogStamp& log) {
    // Maps each lower-cased word to the start offsets of its lines, in ascending order.
    std::unordered_map<std::string, std::vector<uint64_t>> lines;
    const char* data = bytes.data();
    const std::size_t size = bytes.size();
    std::size_t pos = 0;
    while (pos < size) {
        const void* found = std::memchr(data + pos, '@', size - pos);
        if (!found)
            break;
        const auto at = static_cast<std::size_t>(static_cast<const char*>(found) - data);
        std::size_t start = at, end = at + 1;
        while (start > 0 && !SplitsWords(static_cast<unsigned char>(data[start - 1])))
            --start;
        while (end < size && !SplitsWords(static_cast<unsigned char>(data[end])))
            ++end;
        // The line begins just after the last newline before the word, or at offset 0 when there
        // is none.
        const void* nl = start > 0 ? memrchr(data, '\n', start) : nullptr;
        const uint64_t line =
            nl ? static_cast<uint64_t>(static_cast<const char*>(nl) - data) + 1 : 0;
        std::string word(data + start, end - start);
        std::transform(word.begin(), word.end(), word.begin(), Lower);
        auto& offsets = lines[word];
        // Scanning moves forward, so offsets come in ascending order; a word seen twice on one
        // line is recorded once.
        if (offsets.empty() || offsets.back() != line)
            offsets.push_back(line);
        // Resuming after the word means a word with two "@" is taken once, not once per "@".
        pos = end;
    }
    std::vector<const std::pair<const std::string, std::vector<uint64_t>>*> sorted;
    sorted.reserve(lines.size());
    for (const auto& entry : lines)
        sorted.push_back(&entry);
    // Sorting by word makes the bytes depend only on the log, not on the hash map's order.
    std::sort(sorted.begin(), sorted.end(), [](auto* a, auto* b) { return a->first < b->first; });
    std::string words, offsets;
    uint64_t next = 0;
    for (const auto* entry : sorted) {
        std::string own;
        for (uint64_t offset : entry->second)
            Put64(own, offset);
        Put32(words, static_cast<uint32_t>(entry->first.size()));
        words += entry->first;
        // first is the count of offsets written before this word, so runs follow one another:
        // words with 2 and 3 lines get first 0 and 2, and next ends at 5.
        Put32(words, static_cast<uint32_t>(next));
        Put32(words, static_cast<uint32_t>(entry->second.size()));
        Put32(words, Crc(0, own.data(), own.size()));
        offsets += own;
        next += entry->second.size();
    }
    std::string file(kMagic, 8);
    Put64(file, log.device);
    Put64(file, log.inode);
    Put64(file, log.size);
    Put64(file, static_cast<uint64_t>(log.modified));
    Put64(file, static_cast<uint64_t>(log.changed));
    Put64(file, words.size());
    Put64(file, next);
    Put32(file, static_cast<uint32_t>(sorted.size()));
    // At this point the file holds exactly the 68 header bytes before the CRC field, which the CRC
    // covers together with the words.
    Put32(file, Crc(Crc(0, file.data(), 68), words.data(), words.size()));
    Put32(file, 0);
    Put32(file, 0);
    return file + words + offsets;
}

// write may take fewer bytes than asked, so the rest is retried, and EINTR is retried too. A
// return of 0 or any other error gives false.
bool WriteAll(int fd, std::string_view bytes) {
    while (!bytes.empty()) {
        const ssize_t n = write(fd, bytes.data(), bytes.size());
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        bytes.remove_prefix(static_cast<std::size_t>(n));
    }
    return true;
}

// Writes an index file under a temporary name and renames it into place.
bool WriteIndexFile(int indexDirFd, const std::string& logName, const std::string& bytes,
                    mode_t mode, std::string& problem) {
    // A random suffix with O_EXCL keeps two updaters, or a file already there, from sharing a
    // temporary name. Up to 8 names are tried on EEXIST, and any other error stops the loop.
    std::random_device random;
    const std::string name = IndexName(logName);
    std::string temporary;
    int fd = -1;
    for (int attempt = 0; attempt < 8 && fd < 0; ++attempt) {
        temporary = "." + name + "." + std::to_string(random());
        fd = openat(indexDirFd, temporary.c_str(),
                    O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
        if (fd < 0 && errno != EEXIST)
            break;
    }
    if (fd < 0) {
        problem = std::string("its index cannot be written: ") + std::strerror(errno);
        return false;
    }
    // The mode is set before the rename, so the file reaches its real name with its final mode.
    // errno is saved because close may change it.
    const bool written = WriteAll(fd, bytes) && fchmod(fd, mode) == 0;
    const int error = errno;
    close(fd);
    // renameat replaces any old index in one step, so a reader opens either the old file or the
    // new one, never a partial file. On failure the temporary is removed.
    if (!written || renameat(indexDirFd, temporary.c_str(), indexDirFd, name.c_str()) != 0) {
        problem = std::string("its index cannot be written: ") +
                  std::strerror(written ? errno : error);
        unlinkat(indexDirFd, temporary.c_str(), 0);
        return false;
    }
    return true;
}

// The names of the plain day logs of a directory.
std::vector<std::string> PlainDayLogs(int dirFd) {
    std::vector<std::string> names;
    // fdopendir takes over the descriptor it is given, and closedir closes it, so a duplicate is
    // used and the caller's dirFd stays open.
    const int copy = dup(dirFd);
    if (copy < 0)
        return names;
    DIR* dir = fdopendir(copy);
    if (!dir) {
        close(copy);
        return names;
    }
    while (dirent* entry = readdir(dir)) {
        const std::string_view name = entry->d_name;
        int64_t day = 0;
        // Accepts only 13-character names: "s" or "p", a valid yyyymmdd, then ".log". ".gz" logs
        // and every other name are skipped.
        if (name.size() == 13 && (name[0] == 's' || name[0] == 'p') &&
            name.substr(9) == ".log" && DayNumber(name.substr(1, 8), day))
            names.emplace_back(name);
    }
    closedir(dir);
    // Sorted, so logs are indexed and reported in name order.
    std::sort(names.begin(), names.end());
    return names;
}

} // namespace

void SetTraceIndexQuietNs(int64_t quietNs) {
    gQuietNs.store(quietNs);
}

bool TraceIndexAnswers(std::string_view literal) {
    if (literal.find('@') == std::string_view::npos)
        return false;
    return std::none_of(literal.begin(), literal.end(),
                        [](char c) { return SplitsWords(static_cast<unsigned char>(c)); });
}

// O_NOFOLLOW and O_DIRECTORY refuse a link or a non-directory. The ownership and mode test is
// against the logs directory's owner.
int OpenTraceIndexDirectory(int logsDirectoryFd) {
    const int fd = openat(logsDirectoryFd, kTraceIndexDirectory,
                          O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0)
        return -1;
    struct stat own {}, logs {};
    if (fstat(fd, &own) != 0 || fstat(logsDirectoryFd, &logs) != 0 ||
        !Trustworthy(own, logs.st_uid)) {
        close(fd);
        return -1;
    }
    return fd;
}

// Matching is by substring of each word, so "@example.org" collects the runs of every word that
// contains it.
std::optional<std::vector<uint64_t>> IndexedLines(int indexDirectoryFd, const std::string& logName,
                                                  const struct stat& logInfo,
                                                  std::string_view literal) {
    if (indexDirectoryFd < 0 || !TraceIndexAnswers(literal))
        return std::nullopt;
    IndexFile file;
    if (!OpenIndexFile(indexDirectoryFd, logName, LogStamp::Of(logInfo), file))
        return std::nullopt;
    std::string wanted(literal);
    std::transform(wanted.begin(), wanted.end(), wanted.begin(), Lower);
    struct Run {
        uint64_t first, count;
        uint32_t crc;
    };
    std::vector<Run> runs;
    if (!EachWord(file, [&](std::string_view word, uint64_t first, uint64_t count, uint32_t crc) {
            if (word.find(wanted) != std::string_view::npos)
                runs.push_back({first, count, crc});
        }))
        return std::nullopt;
    std::vector<uint64_t> lines;
    // The offsets start right after the header and the word bytes, matching the layout that
    // OpenIndexFile checked.
    const uint64_t offsetsAt = kHeaderSize + file.words.size();
    std::string bytes;
    for (const Run& run : runs) {
        if (!ReadAt(file.fd, offsetsAt + 8 * run.first, static_cast<std::size_t>(8 * run.count),
                     bytes) ||
            Crc(0, bytes.data(), bytes.size()) != run.crc)
            return std::nullopt;
        for (uint64_t i = 0; i < run.count; ++i) {
            const uint64_t line = Get(&bytes[8 * i], 8);
            // An offset at or past the log's size cannot name a line of this log, so the whole
            // index is refused.
            if (line >= static_cast<uint64_t>(logInfo.st_size))
                return std::nullopt;
            lines.push_back(line);
        }
    }
    // Several matching words can name the same line, so the merged offsets are sorted and
    // duplicates dropped.
    std::sort(lines.begin(), lines.end());
    lines.erase(std::unique(lines.begin(), lines.end()), lines.end());
    return lines;
}

// Problems become notes in the report; a log that cannot be indexed never stops the walk over the
// others.
TraceIndexReport UpdateTraceIndex(const std::string& logsDirectory) {
    TraceIndexReport report;
    const int dirFd = open(logsDirectory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dirFd < 0) {
        report.notes.push_back("the logs directory " + logsDirectory +
                               " cannot be opened: " + std::strerror(errno));
        return report;
    }
    struct stat logsInfo {};
    if (fstat(dirFd, &logsInfo) != 0) {
        report.notes.push_back("the logs directory cannot be examined");
        close(dirFd);
        return report;
    }
    // The directory gets the mode of the logs directory (never a link: the
    // open below refuses one, and one that belongs to another user).
    const mode_t dirMode = logsInfo.st_mode & 0755;
    // mkdir with 0700 first. When the directory already exists, made stays false and its mode is
    // left alone.
    const bool made = mkdirat(dirFd, kTraceIndexDirectory, 0700) == 0;
    const int indexFd = OpenTraceIndexDirectory(dirFd);
    if (indexFd < 0) {
        report.notes.push_back(std::string("the index directory ") + kTraceIndexDirectory +
                               " cannot be used: it is no directory of this user's, or others "
                               "may write it");
        close(dirFd);
        return report;
    }
    // Only a directory made by this call gets the logs directory's mode masked to 0755.
    if (made)
        (void)fchmod(indexFd, dirMode);

    for (const std::string& name : PlainDayLogs(dirFd)) {
        const int fd = openat(dirFd, name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
        struct stat before {};
        if (fd < 0 || fstat(fd, &before) != 0 || !S_ISREG(before.st_mode)) {
            report.notes.push_back(name + " is not a regular file; not indexed");
            if (fd >= 0)
                close(fd);
            continue;
        }
        const LogStamp stamp = LogStamp::Of(before);
        {
            IndexFile existing;
            // An index that matches the stamp still counts as current only if its word records
            // also add up; otherwise it is built again.
            if (OpenIndexFile(indexFd, name, stamp, existing) &&
                EachWord(existing, [](auto&&...) {})) {
                ++report.current;
                close(fd);
                continue;
            }
        }
        timespec now{};
        clock_gettime(CLOCK_REALTIME, &now);
        // A log whose change time is within gQuietNs of now is skipped: a write landing in the
        // same clock tick might not move the stamp.
        if (Ns(now) - stamp.changed < gQuietNs.load()) {
            report.notes.push_back(name + " is being written; not indexed");
            close(fd);
            continue;
        }
        if (stamp.size > kMaxDayLogBytes) {
            report.notes.push_back(name + " is larger than the largest day log read; not indexed");
            close(fd);
            continue;
        }
        std::string bytes;
        struct stat after {};
        // The log is re-stat'ed after the read; any change to its stamp means the bytes may not
        // match it, so nothing is written.
        const bool read = ReadAt(fd, 0, static_cast<std::size_t>(stamp.size), bytes) &&
                          fstat(fd, &after) == 0 && LogStamp::Of(after) == stamp;
        close(fd);
        if (!read) {
            report.notes.push_back(name + " changed while it was read; not indexed");
            continue;
        }
        std::string problem;
        // The index file gets the log's mode masked to 0644, so it is never more readable than the
        // log.
        if (WriteIndexFile(indexFd, name, MakeIndex(bytes, stamp), before.st_mode & 0644,
                           problem))
            ++report.built;
        else
            report.notes.push_back(name + " " + problem);
    }
    close(indexFd);
    close(dirFd);
    return report;
}

} // namespace kestrova::monitor
