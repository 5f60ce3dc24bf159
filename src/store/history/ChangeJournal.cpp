#include "store/history/ChangeJournal.h"

#include "store/history/JournalActor.h"
#include "support/DirectoryLock.h"
#include "support/FileSystem.h"
#include "support/FlushBatch.h"
#include "support/PathForm.h"
#include "support/ReadAt.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <charconv>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <fnmatch.h>
#include <map>
#include <mutex>
#include <pthread.h>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>
#include <zlib.h>

namespace kestrova {

namespace {

constexpr char kHeaderMagic[4] = {'K', 'J', 'E', '\x01'};
constexpr char kTrailerMagic[4] = {'\x01', 'E', 'J', 'K'};
constexpr std::size_t kHeaderSize = 12; // magic, length, CRC-32
constexpr std::size_t kTrailerSize = 8; // length, magic
constexpr std::size_t kFrameOverhead = kHeaderSize + kTrailerSize;
// No entry is larger than this: both sides of a few objects at the ceiling.
constexpr uint32_t kMaximumEntry = 1u << 30;
constexpr std::string_view kSegmentSuffix = ".seg";
constexpr std::size_t kSegmentDigits = 20;

uint32_t GetU32(const char* bytes) {
    uint32_t value = 0;
    for (int i = 0; i < 4; ++i)
        value |= uint32_t(static_cast<uint8_t>(bytes[i])) << (8 * i);
    return value;
}

uint64_t GetU64(const char* bytes) {
    uint64_t value = 0;
    for (int i = 0; i < 8; ++i)
        value |= uint64_t(static_cast<uint8_t>(bytes[i])) << (8 * i);
    return value;
}

void PutU32(std::string& out, uint32_t value) {
    for (int i = 0; i < 4; ++i)
        out.push_back(static_cast<char>((value >> (8 * i)) & 0xFF));
}

uint32_t Crc32(std::string_view bytes) {
    uLong crc = crc32(0L, Z_NULL, 0);
    std::size_t done = 0;
    while (done < bytes.size()) {
        const std::size_t part = std::min<std::size_t>(bytes.size() - done, 1u << 30);
        crc = crc32(crc, reinterpret_cast<const Bytef*>(bytes.data() + done),
                    static_cast<uInt>(part));
        done += part;
    }
    return static_cast<uint32_t>(crc);
}

void PutU32At(std::string& out, std::size_t at, uint32_t value) {
    for (int i = 0; i < 4; ++i)
        out[at + static_cast<std::size_t>(i)] = static_cast<char>((value >> (8 * i)) & 0xFF);
}

// Adds the entry's frame to `frames`: the header, the entry's bytes encoded in
// place behind it, and the trailer. False, with `frames` as before, when the
// entry is larger than a frame may be.
bool AppendFrame(std::string& frames, const JournalEntry& entry) {
    const std::size_t start = frames.size();
    const std::size_t payloadSize = EncodedJournalEntrySize(entry);
    if (payloadSize > kMaximumEntry)
        return false;
    frames.reserve(start + payloadSize + kFrameOverhead);
    frames.append(kHeaderMagic, 4);
    frames.append(8, '\0'); // length and CRC, known once the bytes are there
    AppendJournalEntry(frames, entry);
    const std::string_view payload(frames.data() + start + kHeaderSize, payloadSize);
    PutU32At(frames, start + 4, static_cast<uint32_t>(payloadSize));
    PutU32At(frames, start + 8, Crc32(payload));
    PutU32(frames, static_cast<uint32_t>(payloadSize));
    frames.append(kTrailerMagic, 4);
    return true;
}

// The frame that starts at `at`: its payload, or nothing when the bytes there
// are not a whole, intact frame.
std::optional<std::string_view> FrameAt(std::string_view bytes, std::size_t at) {
    if (bytes.size() - at < kFrameOverhead || std::memcmp(bytes.data() + at, kHeaderMagic, 4) != 0)
        return std::nullopt;
    const uint32_t length = GetU32(bytes.data() + at + 4);
    if (length > kMaximumEntry || bytes.size() - at - kFrameOverhead < length)
        return std::nullopt;
    const std::string_view payload = bytes.substr(at + kHeaderSize, length);
    const char* trailer = bytes.data() + at + kHeaderSize + length;
    if (GetU32(trailer) != length || std::memcmp(trailer + 4, kTrailerMagic, 4) != 0 ||
        Crc32(payload) != GetU32(bytes.data() + at + 8))
        return std::nullopt;
    return payload;
}

// Walks the intact frames from the start; returns where the last one ends. A
// damaged frame in the middle (a bad sector, a hand edit) costs only itself:
// the walk goes on at the next frame header after it.
std::size_t ForEachFrame(std::string_view bytes,
                         const std::function<bool(std::string_view payload)>& visit) {
    const std::string_view header(kHeaderMagic, 4);
    std::size_t at = 0;
    std::size_t end = 0;
    while (at < bytes.size()) {
        const auto payload = FrameAt(bytes, at);
        if (!payload) {
            at = bytes.find(header, at + 1);
            if (at == std::string_view::npos)
                break;
            continue;
        }
        at += payload->size() + kFrameOverhead;
        end = at;
        if (!visit(*payload))
            break;
    }
    return end;
}

// Id and time from the first bytes of an entry (version, id, time).
bool PeekEntry(std::string_view payload, uint64_t& id, int64_t& time) {
    if (payload.size() < 20)
        return false;
    id = GetU64(payload.data() + 4);
    time = static_cast<int64_t>(GetU64(payload.data() + 12));
    return true;
}

std::string SystemError(std::string_view what, std::string_view path) {
    return std::string(what) + " " + std::string(path) + ": " + std::strerror(errno);
}

// The history directories whose installation's writer lock the calling
// thread holds (JournalLockHeld), as ChangeJournal spells them.
std::vector<std::string>& HeldJournals() {
    thread_local std::vector<std::string> held;
    return held;
}

// The journal's directory as the constructor spells it.
std::string JournalDirectoryOf(std::string_view configDir) {
    std::string directory = ToHostPath(configDir);
    if (directory.empty() || directory.back() != '/')
        directory += '/';
    return directory + std::string(JournalDirectoryName) + "/";
}

// Appends, retention and its settings are serialised by the installation's
// writer lock: taken here unless this thread holds it already.
Status LockJournal(const std::string& directory, DirectoryLock& lock) {
    const auto& held = HeldJournals();
    if (std::find(held.begin(), held.end(), directory) != held.end())
        return Status::Ok();
    // The configuration directory: the history directory's parent.
    const std::string configDir =
        directory.substr(0, directory.size() - JournalDirectoryName.size() - 1);
    return DirectoryLock::Acquire(configDir, lock);
}

struct Segment {
    uint64_t firstId = 0;
    std::string path;
};

std::vector<Segment> ListSegments(const std::string& directory) {
    std::vector<Segment> segments;
    DIR* dir = ::opendir(directory.c_str());
    if (!dir)
        return segments;
    while (const dirent* item = ::readdir(dir)) {
        const std::string_view name = item->d_name;
        if (name.size() != kSegmentDigits + kSegmentSuffix.size() ||
            name.substr(kSegmentDigits) != kSegmentSuffix)
            continue;
        uint64_t first = 0;
        const auto digits = name.substr(0, kSegmentDigits);
        const auto parsed = std::from_chars(digits.data(), digits.data() + digits.size(), first);
        if (parsed.ec != std::errc() || parsed.ptr != digits.data() + digits.size())
            continue;
        segments.push_back({first, directory + std::string(name)});
    }
    ::closedir(dir);
    std::sort(segments.begin(), segments.end(),
              [](const Segment& a, const Segment& b) { return a.firstId < b.firstId; });
    return segments;
}

std::string SegmentName(uint64_t firstId) {
    std::string digits = std::to_string(firstId);
    return std::string(kSegmentDigits - digits.size(), '0') + digits + std::string(kSegmentSuffix);
}

bool ReadAllFd(int fd, std::string& bytes, int64_t size) {
    bytes.resize(static_cast<std::size_t>(size));
    // What could be read of the segment; a failed read ends it as its end
    // does (the frames after are not there to this reader).
    const int64_t done = ReadUpToAt(fd, 0, bytes.data(), bytes.size());
    bytes.resize(done > 0 ? static_cast<std::size_t>(done) : 0);
    return true;
}

// A segment's bytes (nothing when it vanished or is not a regular file).
std::optional<std::string> ReadSegment(const std::string& path) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
    if (fd < 0)
        return std::nullopt;
    struct stat info {};
    std::optional<std::string> bytes;
    if (::fstat(fd, &info) == 0 && S_ISREG(info.st_mode)) {
        bytes.emplace();
        ReadAllFd(fd, *bytes, info.st_size);
    }
    ::close(fd);
    return bytes;
}

bool WriteAllAt(int fd, std::string_view data, off_t at) {
    std::size_t done = 0;
    while (done < data.size()) {
        const ssize_t put =
            ::pwrite(fd, data.data() + done, data.size() - done, at + static_cast<off_t>(done));
        if (put < 0 && errno == EINTR)
            continue;
        if (put <= 0)
            return false;
        done += static_cast<std::size_t>(put);
    }
    return true;
}

// The end of the last intact frame of an open segment and the id and time of
// that frame's entry (id 0 when the segment holds none). The common case, an
// intact last frame, reads only that frame.
struct SegmentTail {
    int64_t validEnd = 0;
    uint64_t lastId = 0;
    int64_t lastTime = 0;
};

SegmentTail FindTail(int fd, int64_t size) {
    SegmentTail tail;
    if (size >= static_cast<int64_t>(kFrameOverhead)) {
        char trailer[kTrailerSize];
        if (::pread(fd, trailer, kTrailerSize, static_cast<off_t>(size - kTrailerSize)) ==
                static_cast<ssize_t>(kTrailerSize) &&
            std::memcmp(trailer + 4, kTrailerMagic, 4) == 0) {
            const uint32_t length = GetU32(trailer);
            const int64_t start = size - static_cast<int64_t>(kFrameOverhead) - length;
            if (length <= kMaximumEntry && start >= 0) {
                std::string frame(length + kFrameOverhead, '\0');
                if (::pread(fd, frame.data(), frame.size(), static_cast<off_t>(start)) ==
                    static_cast<ssize_t>(frame.size())) {
                    if (const auto payload = FrameAt(frame, 0);
                        payload && PeekEntry(*payload, tail.lastId, tail.lastTime)) {
                        tail.validEnd = size;
                        return tail;
                    }
                }
            }
        }
    }
    // The last frame is torn (or the segment is empty): walk from the start.
    std::string bytes;
    ReadAllFd(fd, bytes, size);
    tail.lastId = 0;
    tail.validEnd = static_cast<int64_t>(ForEachFrame(bytes, [&](std::string_view payload) {
        PeekEntry(payload, tail.lastId, tail.lastTime);
        return true;
    }));
    return tail;
}

// Whether an id lies inside the filter's id bounds.
bool InIdRange(uint64_t id, const JournalFilter& filter) {
    return (!filter.afterId || id > *filter.afterId) && (!filter.beforeId || id < *filter.beforeId);
}

bool Passes(const JournalEntry& entry, const JournalFilter& filter) {
    if (!InIdRange(entry.id, filter))
        return false;
    if (filter.since && entry.time < *filter.since)
        return false;
    if (filter.until && entry.time >= *filter.until)
        return false;
    if (!filter.who.empty() && ::strcasecmp(filter.who.c_str(), entry.who.c_str()) != 0)
        return false;
    if (!filter.objectPattern.empty()) {
        const char* pattern = filter.objectPattern.c_str();
        const bool any = std::any_of(
            entry.objects.begin(), entry.objects.end(), [&](const JournalObject& object) {
                return ::fnmatch(pattern, object.Label().c_str(), FNM_CASEFOLD) == 0 ||
                       (!object.name.empty() &&
                        ::fnmatch(pattern, object.name.c_str(), FNM_CASEFOLD) == 0);
            });
        if (!any)
            return false;
    }
    return true;
}

int64_t Now() {
    return std::chrono::duration_cast<std::chrono::seconds>(
               std::chrono::system_clock::now().time_since_epoch())
        .count();
}

std::string Trim(std::string_view text) {
    const auto first = text.find_first_not_of(" \t\r");
    if (first == std::string_view::npos)
        return {};
    const auto last = text.find_last_not_of(" \t\r");
    return std::string(text.substr(first, last - first + 1));
}

} // namespace

bool IsJournalPath(std::string_view relative) {
    // Leading separators and "." components do not hide the directory.
    while (true) {
        if (!relative.empty() && (relative.front() == '/' || relative.front() == '\\')) {
            relative.remove_prefix(1);
            continue;
        }
        if (relative.size() >= 2 && relative[0] == '.' &&
            (relative[1] == '/' || relative[1] == '\\')) {
            relative.remove_prefix(2);
            continue;
        }
        break;
    }
    const auto end = relative.find_first_of("/\\");
    const std::string_view first = relative.substr(0, end);
    return first.size() == JournalDirectoryName.size() &&
           ::strncasecmp(first.data(), JournalDirectoryName.data(), first.size()) == 0;
}

ChangeJournal::ChangeJournal(std::string_view configDir) {
    directory_ = ToHostPath(configDir);
    if (!directory_.empty() && directory_.back() != '/')
        directory_ += '/';
    directory_ += JournalDirectoryName;
    directory_ += '/';
}

JournalLockHeld::JournalLockHeld(std::string_view configDir)
    : directory_(JournalDirectoryOf(configDir)) {
    HeldJournals().push_back(directory_);
}

JournalLockHeld::~JournalLockHeld() {
    auto& held = HeldJournals();
    const auto it = std::find(held.rbegin(), held.rend(), directory_);
    if (it != held.rend())
        held.erase(std::next(it).base());
}

Status ChangeJournal::EnsureDirectory() const {
    const std::string path = directory_.substr(0, directory_.size() - 1);
    struct stat info {};
    if (::lstat(path.c_str(), &info) != 0) {
        if (errno != ENOENT)
            return Status::Failure(SystemError("Cannot reach the change journal", path));
        if (::mkdir(path.c_str(), 0700) != 0 && errno != EEXIST)
            return Status::Failure(SystemError("Cannot create the change journal", path));
        // Made by root for an installation of another user (its service
        // user): the journal stays that user's, who appends to it later.
        const std::string parent = path.substr(0, path.find_last_of('/') + 1);
        struct stat owner {};
        if (::geteuid() == 0 && !parent.empty() && ::stat(parent.c_str(), &owner) == 0 &&
            owner.st_uid != 0)
            (void)!::lchown(path.c_str(), owner.st_uid, owner.st_gid);
        if (::lstat(path.c_str(), &info) != 0)
            return Status::Failure(SystemError("Cannot reach the change journal", path));
    }
    // A link in its place could send the journal (account passwords among
    // it) anywhere: refused.
    if (!S_ISDIR(info.st_mode))
        return Status::Failure("The change journal " + path +
                               " is not a directory (a link or a file is in its place).");
    return Status::Ok();
}

namespace {

// What this process knows of a journal between its appends: the last segment,
// still open, where it ends, its last id, and the directory as it was then.
// Any change of the directory (a new or dropped segment, a new retention
// file, another directory in its place) sends the next append the long way,
// which finds the last entry from the files.
struct OpenSegment {
    int fd = -1;
    pid_t owner = 0;
    int64_t end = 0;
    uint64_t lastId = 0;
    int64_t limit = 0;
    dev_t dev = 0;
    ino_t ino = 0;
    struct timespec changed {};
    int64_t retentionAt = 0;
};

std::mutex& OpenSegmentsMutex() {
    static std::mutex mutex;
    return mutex;
}

OpenSegment& OpenSegmentOf(const std::string& directory) {
    static std::map<std::string, OpenSegment> segments;
    std::lock_guard<std::mutex> guard(OpenSegmentsMutex());
    return segments[directory];
}

// This process's id, asked of the kernel once and again in a child after a
// fork (the child inherits the open segments, which stay its parent's).
std::atomic<pid_t>& CachedPid() {
    static std::atomic<pid_t> pid{0};
    return pid;
}

pid_t ThisProcess() {
    static const bool hooked = [] {
        CachedPid() = ::getpid();
        ::pthread_atfork(nullptr, nullptr, [] { CachedPid() = ::getpid(); });
        return true;
    }();
    (void)hooked;
    return CachedPid();
}

void Forget(OpenSegment& open) {
    if (open.fd >= 0 && open.owner == ThisProcess())
        ::close(open.fd);
    open = OpenSegment();
}

bool SameTime(const struct timespec& a, const struct timespec& b) {
    return a.tv_sec == b.tv_sec && a.tv_nsec == b.tv_nsec;
}

// How often a process that keeps appending drops what retention no longer
// keeps (the long way does it at every new segment).
constexpr int64_t kRetentionInterval = 3600;

// An entry written inside a multi-file operation is flushed with the
// operation's files when it commits (a failed flush then fails the
// operation, which is undone); any other entry is flushed now.
bool FlushEntry(int fd) {
    if (FlushBatch* batch = FlushBatch::Current(); batch && batch->DeferData(fd))
        return true;
    return ::fdatasync(fd) == 0;
}

} // namespace

StoreResult<uint64_t> ChangeJournal::Append(JournalEntry entry) {
    return Append(std::move(entry), true);
}

StoreResult<uint64_t> ChangeJournal::Append(JournalEntry entry, bool flush) {
    std::vector<JournalEntry> entries;
    entries.push_back(std::move(entry));
    return AppendAll(std::move(entries), flush);
}

StoreResult<uint64_t> ChangeJournal::AppendAll(std::vector<JournalEntry> entries, bool flush) {
    if (entries.empty())
        return uint64_t(0);
    DirectoryLock lock;
    if (Status locked = LockJournal(directory_, lock); !locked)
        return locked;

    // An entry that names nobody is the local user's.
    const int64_t now = Now();
    std::string localUser;
    for (JournalEntry& entry : entries) {
        if (entry.who.empty()) {
            if (localUser.empty())
                localUser = LocalUserName();
            entry.who = localUser;
        }
        if (entry.time == 0)
            entry.time = now;
    }
    const bool durable = flush;
    OpenSegment& open = OpenSegmentOf(directory_);
    bool retain = false;
    // The frames are built in a buffer of this thread, kept for the next
    // append unless a large batch made it large.
    thread_local std::string frames;
    struct Release {
        ~Release() {
            if (frames.capacity() > (std::size_t(1) << 20))
                std::string().swap(frames);
        }
    } release;
    std::size_t next = 0;
    // Each pass writes as many of the entries as the last segment takes (an
    // append goes into a segment while it ends below its limit, whether the
    // entries come one by one or together) with one write.
    while (next < entries.size()) {
        int fd = -1;
        int64_t end = 0;
        uint64_t lastId = 0;
        int64_t segmentLimit = SegmentLimit;
        bool shortWay = false;

        // The short way: the directory is as this process left it, so the
        // segment it wrote last is still the last one; another process may
        // have appended to it since.
        if (open.fd >= 0) {
            struct stat dirInfo {};
            struct stat segmentInfo {};
            bool current = open.owner == ThisProcess() &&
                           ::stat(directory_.c_str(), &dirInfo) == 0 &&
                           dirInfo.st_dev == open.dev && dirInfo.st_ino == open.ino &&
                           SameTime(dirInfo.st_mtim, open.changed) &&
                           ::fstat(open.fd, &segmentInfo) == 0 && segmentInfo.st_nlink > 0 &&
                           segmentInfo.st_size >= open.end && segmentInfo.st_size < open.limit;
            if (current && segmentInfo.st_size != open.end) {
                const SegmentTail tail = FindTail(open.fd, segmentInfo.st_size);
                current = tail.lastId != 0 && tail.validEnd == segmentInfo.st_size;
                open.end = tail.validEnd;
                open.lastId = tail.lastId;
            }
            if (!current || open.lastId == UINT64_MAX) {
                Forget(open);
            } else {
                shortWay = true;
                fd = open.fd;
                end = open.end;
                lastId = open.lastId;
                segmentLimit = open.limit;
            }
        }

        std::vector<Segment> segments;
        bool startedSegment = false;
        if (!shortWay) {
            // The long way. The short one needs no look at the directory
            // beyond its identity: it is the one this process checked here
            // before.
            if (Status ready = EnsureDirectory(); !ready)
                return ready;
            const auto retention = LoadRetention();
            const JournalRetention limits = retention ? *retention : JournalRetention();
            if (limits.maxBytes > 0)
                segmentLimit = std::min(segmentLimit, std::max<int64_t>(4096, limits.maxBytes / 8));

            // Find the last entry: the last segment's intact tail. A segment
            // without an intact entry (a crash while it was started) is
            // dropped.
            segments = ListSegments(directory_);
            SegmentTail tail;
            while (!segments.empty()) {
                const Segment& last = segments.back();
                fd = ::open(last.path.c_str(), O_RDWR | O_CLOEXEC | O_NOFOLLOW);
                if (fd < 0)
                    return Status::Failure(
                        SystemError("Cannot open the change journal", last.path));
                struct stat info {};
                if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
                    ::close(fd);
                    return Status::Failure("The change journal segment " + last.path +
                                           " is not a regular file.");
                }
                tail = FindTail(fd, info.st_size);
                if (tail.validEnd < info.st_size && ::ftruncate(fd, tail.validEnd) != 0) {
                    const Status failure =
                        Status::Failure(SystemError("Cannot cut a torn entry off", last.path));
                    ::close(fd);
                    return failure;
                }
                if (tail.lastId != 0) {
                    lastId = tail.lastId;
                    break;
                }
                ::close(fd);
                fd = -1;
                ::unlink(last.path.c_str());
                segments.pop_back();
            }
            if (lastId == UINT64_MAX) {
                ::close(fd);
                return Status::Failure("The change journal in " + directory_ +
                                       " has no ids left (its last entry claims the largest).");
            }
            end = tail.validEnd;
            if (fd >= 0 && end >= segmentLimit) {
                // The full segment is flushed before the next one starts.
                (void)::fdatasync(fd);
                ::close(fd);
                fd = -1;
            }
            startedSegment = fd < 0;
            if (fd < 0) {
                const std::string path = directory_ + SegmentName(lastId + 1);
                fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
                if (fd < 0)
                    return Status::Failure(
                        SystemError("Cannot create the change journal segment", path));
                struct stat owner {};
                if (::geteuid() == 0 && ::stat(directory_.c_str(), &owner) == 0 &&
                    owner.st_uid != 0)
                    (void)!::fchown(fd, owner.st_uid, owner.st_gid);
                // A segment of that name can only be the leftover of a crash
                // before its first entry was whole: it starts again.
                end = 0;
                if (::ftruncate(fd, 0) != 0) {
                    const Status failure = Status::Failure(SystemError("Cannot start", path));
                    ::close(fd);
                    return failure;
                }
                // The new name must last as long as the entry does.
                const int dirFd = ::open(directory_.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
                if (dirFd >= 0) {
                    ::fsync(dirFd);
                    ::close(dirFd);
                }
            }
        }

        // The frames this segment takes, with their ids.
        frames.clear();
        std::size_t taken = 0;
        while (next + taken < entries.size() && lastId + taken < UINT64_MAX &&
               (taken == 0 || end + static_cast<int64_t>(frames.size()) < segmentLimit)) {
            JournalEntry& entry = entries[next + taken];
            entry.id = lastId + 1 + taken;
            if (!AppendFrame(frames, entry))
                break;
            ++taken;
        }
        if (taken == 0) {
            if (!shortWay)
                ::close(fd);
            return Status::Failure("The change is too large for the change journal.");
        }
        if (!WriteAllAt(fd, frames, static_cast<off_t>(end)) || (durable && !FlushEntry(fd))) {
            const Status failure =
                Status::Failure(SystemError("Cannot write the change journal in", directory_));
            // What part of the frames reached the file is cut off again; if
            // even that fails, readers and the next append skip the torn
            // frame.
            (void)!::ftruncate(fd, end);
            if (shortWay)
                Forget(open);
            else
                ::close(fd);
            return failure;
        }
        const JournalEntry& last = entries[next + taken - 1];
        if (shortWay) {
            open.end += static_cast<int64_t>(frames.size());
            open.lastId = last.id;
            if (last.time - open.retentionAt >= kRetentionInterval) {
                open.retentionAt = last.time;
                retain = true;
            }
        } else {
            // Retention never drops the segment being written, so with no
            // other segment there is nothing to look at (the usual case of a
            // one-shot command, which would otherwise list and stat the
            // journal at every change).
            if (segments.size() > 1 || (startedSegment && !segments.empty()))
                retain = true;
            // The segment stays open for the short way of the next append.
            struct stat dirInfo {};
            if (::stat(directory_.c_str(), &dirInfo) == 0) {
                open.fd = fd;
                open.owner = ThisProcess();
                open.end = end + static_cast<int64_t>(frames.size());
                open.lastId = last.id;
                open.limit = segmentLimit;
                open.dev = dirInfo.st_dev;
                open.ino = dirInfo.st_ino;
                open.changed = dirInfo.st_mtim;
                open.retentionAt = last.time;
            } else {
                ::close(fd);
            }
        }
        next += taken;
    }
    // Retention is best effort: the entries are written whatever it finds.
    // It keeps every segment from the first of them on.
    if (retain) {
        (void)ApplyRetention(entries.front().id);
        struct stat after {};
        if (open.fd >= 0 && ::stat(directory_.c_str(), &after) == 0)
            open.changed = after.st_mtim;
    }
    return entries.front().id;
}

Status ChangeJournal::ApplyRetention(uint64_t keepFrom) {
    const auto retention = LoadRetention();
    if (!retention)
        return retention.status();
    if (retention->days <= 0 && retention->maxBytes <= 0)
        return Status::Ok();
    DirectoryLock lock;
    if (Status locked = LockJournal(directory_, lock); !locked)
        return locked;
    std::vector<Segment> segments = ListSegments(directory_);
    std::vector<int64_t> sizes;
    int64_t total = 0;
    for (const Segment& segment : segments) {
        struct stat info {};
        const int64_t size = ::lstat(segment.path.c_str(), &info) == 0 ? info.st_size : 0;
        sizes.push_back(size);
        total += size;
    }
    const int64_t headroom =
        retention->maxBytes > 0
            ? std::min(SegmentLimit, std::max<int64_t>(4096, retention->maxBytes / 8))
            : 0;
    const int64_t cutoff = retention->days > 0 ? Now() - int64_t(retention->days) * 86400 : 0;
    for (std::size_t i = 0; i + 1 < segments.size(); ++i) {
        // Never the segment that holds the entry to keep: the next segment
        // starts after it.
        if (segments[i + 1].firstId > keepFrom)
            break;
        // Room is left for the segment being written to fill up (and run
        // over by its last entry) before the next drop.
        bool drop = retention->maxBytes > 0 && total + 2 * headroom > retention->maxBytes;
        if (!drop && cutoff > 0) {
            const int fd =
                ::open(segments[i].path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
            if (fd >= 0) {
                struct stat info {};
                if (::fstat(fd, &info) == 0) {
                    const SegmentTail tail = FindTail(fd, info.st_size);
                    drop = tail.lastId == 0 || tail.lastTime < cutoff;
                }
                ::close(fd);
            }
        }
        if (!drop)
            break;
        if (::unlink(segments[i].path.c_str()) != 0)
            return Status::Failure(SystemError("Cannot drop", segments[i].path));
        total -= sizes[i];
    }
    return Status::Ok();
}

Status ChangeJournal::Read(const JournalFilter& filter, JournalOrder order,
                           const std::function<bool(const JournalEntry&)>& visit) const {
    std::vector<Segment> segments = ListSegments(directory_);
    if (filter.afterId) {
        // Segments that end before the first wanted id are not read.
        std::size_t skip = 0;
        while (skip + 1 < segments.size() && segments[skip + 1].firstId <= *filter.afterId + 1)
            ++skip;
        segments.erase(segments.begin(), segments.begin() + static_cast<std::ptrdiff_t>(skip));
    }
    if (filter.beforeId) {
        // Nor segments that start at or after the last wanted id.
        while (!segments.empty() && segments.back().firstId >= *filter.beforeId)
            segments.pop_back();
    }
    if (order == JournalOrder::NewestFirst)
        std::reverse(segments.begin(), segments.end());
    // An entry is decoded only when its id is wanted; the id is read from the
    // entry's first bytes.
    const auto wanted = [&](std::string_view payload) {
        uint64_t id = 0;
        int64_t time = 0;
        return !PeekEntry(payload, id, time) || InIdRange(id, filter);
    };
    const auto decodeAndVisit = [&](std::string_view payload) {
        JournalEntry entry;
        if (!DecodeJournalEntry(payload, entry))
            return true; // an entry of a later version: skipped
        if (!Passes(entry, filter))
            return true;
        return visit(entry);
    };
    for (const Segment& segment : segments) {
        const auto bytes = ReadSegment(segment.path);
        if (!bytes)
            continue; // dropped by retention meanwhile
        if (order == JournalOrder::OldestFirst) {
            bool more = true;
            ForEachFrame(*bytes, [&](std::string_view payload) {
                if (wanted(payload))
                    more = decodeAndVisit(payload);
                return more;
            });
            if (!more)
                return Status::Ok();
            continue;
        }
        // Newest first: the frames are found from the start (each one's
        // checks need its header), then decoded from the end, only as far as
        // the visitor wants.
        std::vector<std::string_view> payloads;
        ForEachFrame(*bytes, [&](std::string_view payload) {
            if (wanted(payload))
                payloads.push_back(payload);
            return true;
        });
        for (auto it = payloads.rbegin(); it != payloads.rend(); ++it)
            if (!decodeAndVisit(*it))
                return Status::Ok();
    }
    return Status::Ok();
}

StoreResult<std::optional<JournalEntry>> ChangeJournal::Find(uint64_t id) const {
    std::vector<Segment> segments = ListSegments(directory_);
    std::optional<JournalEntry> found;
    for (auto it = segments.rbegin(); it != segments.rend(); ++it) {
        if (it->firstId > id)
            continue;
        const auto bytes = ReadSegment(it->path);
        if (!bytes)
            break;
        ForEachFrame(*bytes, [&](std::string_view payload) {
            uint64_t entryId = 0;
            int64_t time = 0;
            if (!PeekEntry(payload, entryId, time) || entryId != id)
                return true;
            JournalEntry entry;
            if (DecodeJournalEntry(payload, entry))
                found = std::move(entry);
            return false;
        });
        break;
    }
    return found;
}

StoreResult<uint64_t> ChangeJournal::LastId() const {
    std::vector<Segment> segments = ListSegments(directory_);
    for (auto it = segments.rbegin(); it != segments.rend(); ++it) {
        const int fd = ::open(it->path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
        if (fd < 0)
            continue;
        struct stat info {};
        SegmentTail tail;
        if (::fstat(fd, &info) == 0 && S_ISREG(info.st_mode))
            tail = FindTail(fd, info.st_size);
        ::close(fd);
        if (tail.lastId != 0)
            return tail.lastId;
    }
    return uint64_t(0);
}

StoreResult<JournalRetention> ChangeJournal::LoadRetention() const {
    JournalRetention retention;
    const std::string path = directory_ + std::string(JournalRetentionFileName);
    if (!FileExists(path))
        return retention;
    const auto text = ReadFileBytes(path, 64 * 1024);
    if (!text)
        return Status::Failure("Cannot read " + path + ".");
    std::size_t start = 0;
    int lineNumber = 0;
    while (start < text->size()) {
        std::size_t end = text->find('\n', start);
        if (end == std::string::npos)
            end = text->size();
        const std::string line = Trim(std::string_view(*text).substr(start, end - start));
        start = end + 1;
        ++lineNumber;
        if (line.empty() || line[0] == '#' || line[0] == ';' || line[0] == '[')
            continue;
        const auto equals = line.find('=');
        const std::string key = Trim(std::string_view(line).substr(0, equals));
        const std::string value = equals == std::string::npos
                                      ? std::string()
                                      : Trim(std::string_view(line).substr(equals + 1));
        int64_t number = 0;
        const auto parsed = std::from_chars(value.data(), value.data() + value.size(), number);
        const bool numeric = !value.empty() && parsed.ec == std::errc() &&
                             parsed.ptr == value.data() + value.size() && number >= 0;
        if (key == "days" && numeric && number <= 1000000)
            retention.days = static_cast<int32_t>(number);
        else if (key == "max-size" && numeric)
            retention.maxBytes = number;
        else
            return Status::Failure(path + " line " + std::to_string(lineNumber) +
                                   ": expected days=N or max-size=BYTES");
    }
    return retention;
}

Status ChangeJournal::SaveRetention(const JournalRetention& retention) {
    if (retention.days < 0 || retention.maxBytes < 0)
        return Status::Failure("The retention limits cannot be negative.");
    if (Status ready = EnsureDirectory(); !ready)
        return ready;
    DirectoryLock lock;
    if (Status locked = LockJournal(directory_, lock); !locked)
        return locked;
    const std::string text = "# How long the change journal keeps entries (0: no limit).\n"
                             "days=" +
                             std::to_string(retention.days) +
                             "\nmax-size=" + std::to_string(retention.maxBytes) + "\n";
    const std::string path = directory_ + std::string(JournalRetentionFileName);
    struct stat info {};
    if (::lstat(path.c_str(), &info) == 0 && S_ISLNK(info.st_mode))
        return Status::Failure("The retention file " + path + " is a link; nothing was changed.");
    if (!WriteFileReplacing(path, text))
        return Status::Failure(SystemError("Cannot write", path));
    return Status::Ok();
}

} // namespace kestrova
