/*
 * Keeps fixed-size account and remote-account records in flat files, each record scrambled on disk
 * with ScrambleRecord at position 0, and provides helpers that build these files' paths and keep
 * stored paths inside the configuration directory. RecordFileReader reads records in blocks that
 * double in size after each read, under shared byte-range locks, and unscrambles each record as it
 * copies it out. Single writes and appends go through WriteRecordAt, which holds the AccountFiles
 * store lock and an exclusive range lock on the record. Removals and whole-file appends rewrite
 * the file instead. Any partial record at the end of a file is saved to a torn-tail file before a
 * write drops it.
 */
#include "store/accounts/AccountFile.h"

#include "store/install/InstallationLock.h"
#include "store/settings/ServerSettings.h"
#include "support/FileSystem.h"
#include "support/FlushBatch.h"
#include "support/LockTable.h"
#include "support/PathForm.h"
#include "support/ReadAt.h"
#include "support/UniqueFd.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <climits>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace kestrova {

namespace fs = std::filesystem;

namespace {

// Allows the bare torn-tail name plus the suffixes .1 to .99, so SaveTornTail tries 100 names.
constexpr int kMaxTornFiles = 100;

// Reads errno when called, so it must be called before anything else can change errno.
std::string ErrnoText() {
    return std::strerror(errno);
}

// One record's bytes locked against an in-place rewrite of the same record
// by another program or thread: an open-file-description lock on the byte
// range, shared for a read and exclusive for a write, held for that one read
// or write only. Readers take no installation lock, so without it a reader
// could see half of a record that a writer is rewriting. A lock held longer
// than a write takes (a process stopped in the middle) is waited for a few
// seconds at most, and then the read or write fails rather than hangs; where
// the file system has no such locks the read or write goes ahead as before.
class RecordRangeLock {
public:
    // Tries a non-blocking lock every millisecond for up to five seconds. Any error other than
    // EAGAIN or EACCES returns with fd_ still -1, so the read or write goes ahead unlocked and
    // Busy() stays false.
    RecordRangeLock(int fd, off_t offset, std::size_t length, bool write) {
        struct flock range {};
        range.l_type = static_cast<short>(write ? F_WRLCK : F_RDLCK);
        range.l_whence = SEEK_SET;
        range.l_start = offset;
        range.l_len = static_cast<off_t>(length);
        const auto giveUp = std::chrono::steady_clock::now() + std::chrono::seconds(5);
        while (::fcntl(fd, F_OFD_SETLK, &range) != 0) {
            if (errno == EINTR)
                continue;
            if (errno != EAGAIN && errno != EACCES)
                return; // no range locks here
            if (std::chrono::steady_clock::now() >= giveUp) {
                busy_ = true;
                return;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        // fd_ is set only once the lock is held, so the destructor unlocks only what was taken.
        fd_ = fd;
        range_ = range;
    }
    ~RecordRangeLock() {
        if (fd_ < 0)
            return;
        range_.l_type = F_UNLCK;
        ::fcntl(fd_, F_OFD_SETLK, &range_);
    }
    // Copying is deleted so that two objects never unlock the same range.
    RecordRangeLock(const RecordRangeLock&) = delete;
    RecordRangeLock& operator=(const RecordRangeLock&) = delete;

    // Another holder kept the record for longer than a write takes.
    bool Busy() const { return busy_; }

private:
    int fd_ = -1;
    bool busy_ = false;
    struct flock range_ {};
};

// Needs a nonzero recordSize. For example, a 1000-byte file with 300-byte records gives 3 records
// and 100 torn bytes. The record count is clamped to INT32_MAX.
RecordFileShape ShapeOf(off_t size, std::size_t recordSize) {
    RecordFileShape shape;
    const auto bytes = static_cast<uint64_t>(size);
    const uint64_t records = bytes / recordSize;
    shape.records = records > INT32_MAX ? INT32_MAX : static_cast<int32_t>(records);
    shape.tornBytes = static_cast<uint32_t>(bytes % recordSize);
    return shape;
}

// Saves the partial record beside the file before a write drops it.
Status SaveTornTail(std::string_view path, std::string_view tail) {
    // Uses the first free name of base, base.1 … base.99, so a file already there is never
    // overwritten.
    const std::string base = std::string(path) + std::string(TornTailSuffix);
    for (int i = 0; i < kMaxTornFiles; ++i) {
        const std::string name = i == 0 ? base : base + "." + std::to_string(i);
        if (PathExists(name))
            continue;
        if (!WriteFileReplacing(name, tail))
            return Status::Failure("cannot save the partial record at the end of " +
                                   std::string(path) + " to " + name);
        return Status::Ok();
    }
    return Status::Failure(std::string(path) + " ends in a partial record and " + base +
                           " to .99 are all taken; move them away to go on");
}

// Refuses empty, ".", "..", any slash, backslash or colon, and control characters, so the domain
// can name only one entry directly under the directory it is joined to.
bool IsSafeDomainName(std::string_view domain) {
    if (domain.empty() || domain == "." || domain == "..")
        return false;
    for (const char c : domain) {
        if (c == '\\' || c == '/' || c == ':' || static_cast<unsigned char>(c) < ' ')
            return false;
    }
    return true;
}

// Works in place. The same call is applied both to plain bytes before they are written and to
// bytes read from disk, which UnscrambleCopy undoes by XOR.
void Scramble(std::span<uint8_t> bytes) {
    ScrambleRecord(bytes.data(), bytes.size(), 0);
}

// The scramble key as two machine words (the key of position 0 XORed onto
// zeros), for unscrambling while copying.
struct ScrambleWords {
    // low and high hold key bytes 0–7 and 8–15 in native order. UnscrambleCopy loads data words
    // with the same memcpy, so byte order cancels out.
    uint64_t low = 0;
    uint64_t high = 0;
    uint8_t bytes[16] = {};
};
const ScrambleWords& KeyWords() {
    // A function-local static, so the key is built once and its initialization is thread-safe.
    static const ScrambleWords words = [] {
        ScrambleWords w;
        ScrambleRecord(w.bytes, sizeof w.bytes, 0);
        std::memcpy(&w.low, w.bytes, 8);
        std::memcpy(&w.high, w.bytes + 8, 8);
        return w;
    }();
    return words;
}

// Copies `length` scrambled bytes that start at record offset `offset` and
// unscrambles them on the way, sixteen bytes (two words) at a time.
void UnscrambleCopy(uint8_t* out, const uint8_t* in, std::size_t length, std::size_t offset) {
    // `offset` sets the key phase. For example, with offset 10 and length 40, bytes 0–5 go one at
    // a time up to phase 16, two 16-byte word steps cover bytes 6–37, and bytes 38–39 take key
    // bytes 0 and 1.
    const ScrambleWords& key = KeyWords();
    std::size_t i = 0;
    for (; i < length && ((offset + i) % 16) != 0; ++i)
        out[i] = in[i] ^ key.bytes[(offset + i) % 16];
    for (; i + 16 <= length; i += 16) {
        uint64_t a = 0;
        uint64_t b = 0;
        std::memcpy(&a, in + i, 8);
        std::memcpy(&b, in + i + 8, 8);
        a ^= key.low;
        b ^= key.high;
        std::memcpy(out + i, &a, 8);
        std::memcpy(out + i + 8, &b, 8);
    }
    for (; i < length; ++i)
        out[i] = in[i] ^ key.bytes[(offset + i) % 16];
}

// The largest block a reader asks for at once.
constexpr std::size_t kReadBlockBytes = std::size_t{1} << 20;

// The directory with its trailing separator (either form is accepted).
std::string WithSeparator(std::string_view dir) {
    // A dir that already ends in either separator is kept as is. Otherwise a backslash is added,
    // the form that stored paths use before ToHostPath converts them.
    if (!dir.empty() && (dir.back() == '\\' || dir.back() == '/'))
        return std::string(dir);
    return std::string(dir) + "\\";
}

} // namespace

// --- Paths -------------------------------------------------------------------

std::optional<std::string> UsersFilePath(std::string_view configDir, std::string_view domain) {
    // Returns nullopt for an unsafe domain. Otherwise it gives configDir, the domain and
    // UsersFileName joined by backslashes.
    if (!IsSafeDomainName(domain))
        return std::nullopt;
    return WithSeparator(configDir) + std::string(domain) + "\\" + std::string(UsersFileName);
}

std::string RemoteAccountsFilePath(std::string_view configDir) {
    return WithSeparator(configDir) + std::string(RemoteAccountsFileName);
}

std::optional<std::string> ResolveInsideDirectory(const InstallPaths& paths,
                                                  std::string_view storedPath) {
    // A recorded installation problem refuses every path.
    if (!paths.Problem.empty())
        return std::nullopt;
    // A path of another machine is mapped through Drives first. The mapped path then passes the
    // same checks, so it is still refused if it holds a colon or starts with two backslashes.
    if (NamesAnotherMachine(storedPath)) {
        const auto mapped = paths.Drives.Map(storedPath);
        if (!mapped)
            return std::nullopt;
        return ResolveInsideDirectory(paths.ConfigDir, *mapped);
    }
    return ResolveInsideDirectory(paths.ConfigDir, storedPath);
}

std::optional<std::string> ResolveInsideDirectory(std::string_view configDir,
                                                  std::string_view storedPath) {
    if (storedPath.empty() || configDir.empty())
        return std::nullopt;
    // Paths of another machine mean nothing here.
    if (storedPath.find(':') != std::string_view::npos || storedPath.starts_with("\\\\"))
        return std::nullopt;
    const std::string resolved = ResolveStoredPath(WithSeparator(configDir), storedPath);
    std::error_code ec;
    // weakly_canonical resolves the existing part of each path, symlinks included, and normalizes
    // the rest. An existing link inside the directory that leads out of it is therefore refused.
    const fs::path base = fs::weakly_canonical(fs::path(ToHostPath(configDir)), ec);
    if (ec || !base.is_absolute())
        return std::nullopt;
    const fs::path target = fs::weakly_canonical(fs::path(ToHostPath(resolved)), ec);
    if (ec)
        return std::nullopt;
    // For example, base /srv/cfg and target /srv/other give "../other", which is refused. Target
    // /srv/cfg/a gives "a", which is accepted. An empty result (no common root) or "." (the
    // directory itself) is refused too.
    const fs::path relative = target.lexically_relative(base);
    if (relative.empty() || relative == "." || *relative.begin() == "..")
        return std::nullopt;
    return target.string();
}

std::optional<RecordFileShape> InspectRecordFile(std::string_view path, std::size_t recordSize) {
    struct stat st {};
    const std::string host = ToHostPath(path);
    // stat follows symlinks, so a link to a regular file counts as one.
    if (recordSize == 0 || ::stat(host.c_str(), &st) != 0 || !S_ISREG(st.st_mode))
        return std::nullopt;
    return ShapeOf(st.st_size, recordSize);
}

// --- Reader ------------------------------------------------------------------

RecordFileReader::~RecordFileReader() {
    Close();
}

// The source gets fd_ -1 so its destructor closes nothing. Its blockCount_ is set to 0 because its
// block_ buffer has been moved away.
RecordFileReader::RecordFileReader(RecordFileReader&& other) noexcept
    : recordSize_(other.recordSize_), fd_(other.fd_), count_(other.count_),
      tornBytes_(other.tornBytes_), next_(other.next_), failed_(other.failed_),
      block_(std::move(other.block_)), blockFirst_(other.blockFirst_),
      blockCount_(other.blockCount_), blockWant_(other.blockWant_) {
    other.fd_ = -1;
    other.blockCount_ = 0;
}

RecordFileReader& RecordFileReader::operator=(RecordFileReader&& other) noexcept {
    if (this != &other) {
        // Close releases this reader's own descriptor before taking the other's.
        Close();
        recordSize_ = other.recordSize_;
        fd_ = other.fd_;
        count_ = other.count_;
        tornBytes_ = other.tornBytes_;
        next_ = other.next_;
        failed_ = other.failed_;
        block_ = std::move(other.block_);
        blockFirst_ = other.blockFirst_;
        blockCount_ = other.blockCount_;
        blockWant_ = other.blockWant_;
        other.fd_ = -1;
        other.blockCount_ = 0;
    }
    return *this;
}

// The record count is fixed from fstat here and leaves out any torn tail. Records added to the
// file later are not seen until the next Open.
bool RecordFileReader::Open(std::string_view path) {
    Close();
    if (recordSize_ == 0)
        return false;
    // Never waits on a pipe or a device placed at the path.
    const int fd = OpenRegularFile(path);
    if (fd < 0)
        return false;
    struct stat st {};
    if (::fstat(fd, &st) != 0) {
        ::close(fd);
        return false;
    }
    const RecordFileShape shape = ShapeOf(st.st_size, recordSize_);
    fd_ = fd;
    count_ = shape.records;
    tornBytes_ = shape.tornBytes;
    next_ = 0;
    failed_ = false;
    return true;
}

void RecordFileReader::Close() {
    if (fd_ >= 0)
        ::close(fd_);
    fd_ = -1;
    count_ = 0;
    tornBytes_ = 0;
    next_ = 0;
    failed_ = false;
    blockFirst_ = 0;
    blockCount_ = 0;
    // The next read asks for a single record again.
    blockWant_ = 1;
}

// index may equal count_, which positions the reader at the end. For example, with records 8–15
// cached, Seek(12) keeps the growth and Seek(40) resets it to one record.
bool RecordFileReader::Seek(int32_t index) {
    if (fd_ < 0 || index < 0 || index > count_)
        return false;
    next_ = index;
    if (index < blockFirst_ || index >= blockFirst_ + blockCount_)
        blockWant_ = 1; // a jump: the next read is a small one again
    return true;
}

// Returns the scrambled bytes of record next_ without advancing, from the cached block when it
// holds next_. Otherwise it reads min(blockWant_, records per MiB (at least 1), records left).
// With 1000-byte records, successive reads take 1, 2, 4 … up to 1048 records.
const uint8_t* RecordFileReader::NextInBlock() {
    if (fd_ < 0 || failed_ || next_ >= count_)
        return nullptr;
    if (next_ >= blockFirst_ && next_ < blockFirst_ + blockCount_)
        return block_.data() + static_cast<std::size_t>(next_ - blockFirst_) * recordSize_;

    const std::size_t most = std::max<std::size_t>(1, kReadBlockBytes / recordSize_);
    const auto want = static_cast<int32_t>(std::min<std::size_t>(
        {static_cast<std::size_t>(blockWant_), most, static_cast<std::size_t>(count_ - next_)}));
    const std::size_t bytes = static_cast<std::size_t>(want) * recordSize_;
    // The buffer only grows, so later smaller blocks reuse it.
    if (block_.size() < bytes)
        block_.resize(bytes);
    blockFirst_ = next_;
    // Cleared before the read so that a busy lock or a failed read leaves no stale records under
    // the new blockFirst_.
    blockCount_ = 0;
    const auto offset = static_cast<off_t>(next_) * static_cast<off_t>(recordSize_);
    std::size_t done = 0;
    {
        // One shared lock covers the whole block and is released before any record is handed out,
        // since the records are by then a private copy.
        const RecordRangeLock whole(fd_, offset, bytes, false);
        if (whole.Busy()) {
            failed_ = true;
            return nullptr;
        }
        // A failed read fails the block (below: no whole record).
        const int64_t got = ReadUpToAt(fd_, static_cast<uint64_t>(offset), block_.data(), bytes);
        done = got > 0 ? static_cast<std::size_t>(got) : 0;
    }
    // A file cut short under the reader: the whole records read are handed
    // out, and the first one that could not be read is the failure.
    blockCount_ = static_cast<int32_t>(done / recordSize_);
    if (blockCount_ == 0) {
        // failed_ stays set until Open or Close, so every later read returns nothing.
        failed_ = true;
        return nullptr;
    }
    // Stops doubling below INT32_MAX / 2 so the int32 never overflows.
    if (blockWant_ < INT32_MAX / 2)
        blockWant_ *= 2;
    return block_.data();
}

bool RecordFileReader::ReadNext(std::span<uint8_t> out) {
    // The caller's buffer must be exactly one record.
    if (out.size() != recordSize_)
        return false;
    const uint8_t* record = NextInBlock();
    if (!record)
        return false;
    UnscrambleCopy(out.data(), record, recordSize_, 0);
    ++next_;
    return true;
}

// Checks every field before reading, with the subtraction form so that offset plus length cannot
// overflow. For example, with 64-byte records, {60, 8} is refused. A refused field leaves the
// reader where it was. Bytes of out not covered by a field are left untouched.
bool RecordFileReader::ReadNextFields(std::span<uint8_t> out, std::span<const ByteRange> fields) {
    if (out.size() != recordSize_)
        return false;
    for (const ByteRange& field : fields) {
        if (field.offset > recordSize_ || field.length > recordSize_ - field.offset)
            return false;
    }
    const uint8_t* record = NextInBlock();
    if (!record)
        return false;
    // Each field is unscrambled with its own record offset, so its key phase matches.
    for (const ByteRange& field : fields)
        UnscrambleCopy(out.data() + field.offset, record + field.offset, field.length,
                       field.offset);
    ++next_;
    return true;
}

// --- Single records ----------------------------------------------------------

bool ReadRecordAt(std::string_view path, int32_t position, std::span<uint8_t> out) {
    // The record size is taken from out. A position equal to the record count passes Seek, but
    // ReadNext then fails.
    RecordFileReader reader(out.size());
    return reader.Open(path) && reader.Seek(position) && reader.ReadNext(out);
}

// position -1, or one equal to the record count, appends. When check.expected is nonzero, the
// stored record's fingerprint must still match, or the call fails with check.staleMessage.
// check.previous receives the old record unscrambled. The store lock is held until the call
// returns.
Status WriteRecordAt(std::string_view path, std::span<const uint8_t> record, int32_t position,
                     int32_t* writtenAt, RecordWriteCheck check) {
    const std::size_t recordSize = record.size();
    if (recordSize == 0)
        return Status::Failure("empty record");
    if (position < -1)
        return Status::Failure("no record position " + std::to_string(position) + " in " +
                               std::string(path));
    auto lock = TakeStoreLock(StoreLock::AccountFiles);
    const std::string host = ToHostPath(path);
    // Creates the file when it is missing, so the first write to a new path is an append at
    // position 0.
    UniqueFd fd(::open(host.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, NewFileMode));
    if (fd.get() < 0)
        return Status::Failure("cannot open " + std::string(path) + ": " + ErrnoText());
    struct stat st {};
    if (::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode))
        return Status::Failure(std::string(path) + " is not a regular file");
    const RecordFileShape shape = ShapeOf(st.st_size, recordSize);
    const bool append = position == -1 || position == shape.records;
    if (!append && position > shape.records)
        return Status::Failure("no record position " + std::to_string(position) + " in " +
                               std::string(path) + ", which holds " +
                               std::to_string(shape.records) + " records");
    if (append) {
        if (shape.records == INT32_MAX)
            return Status::Failure(std::string(path) + " holds the most records it can");
        position = shape.records;
    }
    const auto offset = static_cast<off_t>(position) * static_cast<off_t>(recordSize);
    // Cleared first, so after an append or a failed check previous is left empty.
    if (check.previous)
        check.previous->clear();
    if (check.expected != 0 && position >= 0) {
        // The record the caller loaded must still be the one at its position.
        std::vector<uint8_t> current(recordSize);
        // An append with a nonzero expected fingerprint has no stored record to compare, so it
        // counts as stale.
        if (position >= shape.records ||
            !ReadAt(fd.get(), static_cast<uint64_t>(offset), current.data(), current.size()))
            return Status::Failure(std::string(check.staleMessage));
        Scramble(current);
        if (RecordFingerprint(current) != check.expected)
            return Status::Failure(std::string(check.staleMessage));
        if (check.previous)
            *check.previous = std::move(current);
    } else if (check.previous && !append) {
        std::vector<uint8_t> current(recordSize);
        if (!ReadAt(fd.get(), static_cast<uint64_t>(offset), current.data(), current.size()))
            return Status::Failure("cannot read " + std::string(path) + ": " + ErrnoText());
        Scramble(current);
        *check.previous = std::move(current);
    }
    // An append starts where the torn bytes start. For example, a 1050-byte file of 100-byte
    // records appends at 1000, overwriting the 50 torn bytes, so they are saved first.
    if (append && shape.tornBytes > 0) {
        std::string tail(shape.tornBytes, '\0');
        if (!ReadAt(fd.get(), static_cast<uint64_t>(offset), tail.data(), tail.size()))
            return Status::Failure("cannot read the end of " + std::string(path) + ": " +
                                   ErrnoText());
        if (Status saved = SaveTornTail(path, tail); !saved)
            return saved;
    }
    // record is const, so it is scrambled in a copy.
    std::vector<uint8_t> scrambled(record.begin(), record.end());
    Scramble(scrambled);
    {
        // The exclusive lock waits out readers holding shared locks on these bytes, so no reader
        // sees a half-written record.
        const RecordRangeLock whole(fd.get(), offset, scrambled.size(), true);
        if (whole.Busy())
            return Status::Failure("cannot write " + std::string(path) + ": record " +
                                   std::to_string(position) + " is held by another program");
        // An append reserves its bytes first, so a full disk refuses it
        // before anything is written; a write that fails anyway is cut off
        // again, so no part of a record stays at the end.
        const off_t end = offset + static_cast<off_t>(scrambled.size());
        const bool grows = end > st.st_size;
        // Truncates back to the size found at open and keeps errno, so the message reports the
        // write error and not the truncate.
        const auto cutBack = [&] {
            const int error = errno;
            if (grows)
                (void)::ftruncate(fd.get(), st.st_size);
            errno = error;
        };
        if (grows) {
            // posix_fallocate returns its error instead of setting errno. EOPNOTSUPP and EINVAL
            // mean reservation is unavailable here, and the write proceeds without it.
            const int reserved = ::posix_fallocate(fd.get(), offset,
                                                   static_cast<off_t>(scrambled.size()));
            if (reserved != 0 && reserved != EOPNOTSUPP && reserved != EINVAL) {
                errno = reserved;
                cutBack();
                return Status::Failure("cannot write " + std::string(path) + ": " + ErrnoText());
            }
        }
        if (!WriteAt(fd.get(), static_cast<uint64_t>(offset), scrambled.data(), scrambled.size())) {
            cutBack();
            return Status::Failure("cannot write " + std::string(path) + ": " + ErrnoText());
        }
    }
    // Closing here, with its result checked, lets a failed close fail the write.
    if (!fd.close())
        return Status::Failure("cannot write " + std::string(path) + ": " + ErrnoText());
    // Set only on success. For an append it tells the caller the new record's position.
    if (writtenAt)
        *writtenAt = position;
    return Status::Ok();
}

Status RemoveRecordAt(std::string_view path, std::size_t recordSize, int32_t position,
                      std::span<uint8_t> removed) {
    // An empty removed means the caller does not want the old record. Any other size must match
    // the record size.
    if (recordSize == 0 || (!removed.empty() && removed.size() != recordSize))
        return Status::Failure("wrong record size");
    auto lock = TakeStoreLock(StoreLock::AccountFiles);
    const auto shape = InspectRecordFile(path, recordSize);
    if (!shape)
        return Status::Failure("cannot read " + std::string(path) + ": no such file");
    if (position < 0 || position >= shape->records)
        return Status::Failure("no record position " + std::to_string(position) + " in " +
                               std::string(path) + ", which holds " +
                               std::to_string(shape->records) + " records");
    // Checked from the file's size first, so an oversized file is refused before it is read.
    const uint64_t bytes = static_cast<uint64_t>(shape->records) * recordSize + shape->tornBytes;
    if (bytes > MaxRecordFileBytes)
        return Status::Failure(std::string(path) + " is larger than " +
                               std::to_string(MaxRecordFileBytes) + " bytes");
    // Reading one byte past the limit shows whether the file grew past it after the check.
    const auto data = ReadFileBytes(path, MaxRecordFileBytes + 1);
    if (!data)
        return Status::Failure("cannot read " + std::string(path) + ": " + ErrnoText());
    if (data->size() > MaxRecordFileBytes)
        return Status::Failure(std::string(path) + " is larger than " +
                               std::to_string(MaxRecordFileBytes) + " bytes");
    // Take the shape of what was read: the file may have changed since the check.
    const RecordFileShape read = ShapeOf(static_cast<off_t>(data->size()), recordSize);
    if (position >= read.records)
        return Status::Failure("no record position " + std::to_string(position) + " in " +
                               std::string(path));
    // For example, with 100-byte records, 5 of them, removing position 1 keeps bytes 0–99 and
    // 200–499. Every later record moves down one position.
    const std::size_t start = static_cast<std::size_t>(position) * recordSize;
    const std::size_t whole = static_cast<std::size_t>(read.records) * recordSize;
    std::string rest;
    rest.reserve(whole - recordSize);
    rest.append(*data, 0, start);
    rest.append(*data, start + recordSize, whole - start - recordSize);
    if (read.tornBytes > 0) {
        // The torn tail is left out of rest, so it is saved beside the file first.
        if (Status saved = SaveTornTail(path, std::string_view(*data).substr(whole)); !saved)
            return saved;
    }
    if (!WriteFileReplacing(path, rest))
        return Status::Failure("cannot rewrite " + std::string(path) + ": " + ErrnoText());
    // Filled only after the rewrite succeeds, and unscrambled.
    if (!removed.empty()) {
        std::memcpy(removed.data(), data->data() + start, recordSize);
        Scramble(removed);
    }
    return Status::Ok();
}

// --- Typed -------------------------------------------------------------------

bool ReadAccountRecord(std::string_view path, int32_t position, TAccountRecord& record) {
    // Reads into a temporary so that record is unchanged when the read fails.
    TAccountRecord read;
    if (!ReadRecordAt(path, position, read.Bytes()))
        return false;
    record = read;
    return true;
}

bool ReadRemoteAccountRecord(std::string_view path, int32_t position,
                             TRemoteAccountRecord& record) {
    TRemoteAccountRecord read;
    if (!ReadRecordAt(path, position, read.Bytes()))
        return false;
    record = read;
    return true;
}

// Writes the record's bytes through WriteRecordAt, which scrambles them and takes the locks.
Status WriteAccountRecord(std::string_view path, const TAccountRecord& record, int32_t position,
                          int32_t* writtenAt, RecordWriteCheck check) {
    return WriteRecordAt(path, record.Bytes(), position, writtenAt, check);
}

Status WriteRemoteAccountRecord(std::string_view path, const TRemoteAccountRecord& record,
                                int32_t position, int32_t* writtenAt, RecordWriteCheck check) {
    return WriteRecordAt(path, record.Bytes(), position, writtenAt, check);
}

// The old record is always read into out, so the size check passes. removed is set only on
// success.
Status RemoveAccountRecord(std::string_view path, int32_t position, TAccountRecord* removed) {
    TAccountRecord out;
    Status status = RemoveRecordAt(path, AccountRecordSize, position, out.Bytes());
    if (status && removed)
        *removed = out;
    return status;
}

Status RemoveRemoteAccountRecord(std::string_view path, int32_t position,
                                 TRemoteAccountRecord* removed) {
    TRemoteAccountRecord out;
    Status status = RemoveRecordAt(path, RemoteAccountRecordSize, position, out.Bytes());
    if (status && removed)
        *removed = out;
    return status;
}

// The scrambled contents are built before the store lock is taken, so the lock covers only the
// write. An empty span leaves an empty file.
Status ReplaceAccountFile(std::string_view path, std::span<const TAccountRecord> records) {
    std::string data;
    data.reserve(records.size() * AccountRecordSize);
    for (const TAccountRecord& record : records) {
        TAccountRecord scrambled = record;
        Scramble(scrambled.Bytes());
        data.append(reinterpret_cast<const char*>(scrambled.Data()), AccountRecordSize);
    }
    auto lock = TakeStoreLock(StoreLock::AccountFiles);
    if (!WriteFileReplacing(path, data))
        return Status::Failure("cannot write " + std::string(path) + ": " + ErrnoText());
    return Status::Ok();
}

// All or nothing: the records stored now (still scrambled) and the new ones are written to a
// temporary file beside the target, which is then renamed over it. A missing file counts as empty.
// A file with a torn tail is refused untouched.
Status AppendAccountRecordsWhole(std::string_view path, std::span<const TAccountRecord> records,
                                 int32_t* firstPosition) {
    auto lock = TakeStoreLock(StoreLock::AccountFiles);
    const std::string host = ToHostPath(path);
    const auto shape = InspectRecordFile(path, AccountRecordSize);
    if (shape && shape->tornBytes != 0)
        return Status::Failure(std::string(path) + " ends in a partial record; nothing was added");
    const std::size_t before = shape ? static_cast<std::size_t>(shape->records) : 0;
    // Both the byte size and the int32 position range must hold every record after the append.
    if ((before + records.size()) * AccountRecordSize > MaxRecordFileBytes ||
        before + records.size() > static_cast<std::size_t>(INT32_MAX))
        return Status::Failure(std::string(path) + " would grow too large; nothing was added");

    std::string temp = host + ".tmpXXXXXX";
    // mkstemp fills in the six X characters in place and creates the file exclusively.
    const int out = ::mkstemp(temp.data());
    if (out < 0)
        return Status::Failure("cannot write beside " + std::string(path) + ": " + ErrnoText());
    bool ok = true;
    // Retries partial and interrupted writes. After the first failure ok stays false, and later
    // calls write nothing.
    auto put = [&](const char* data, std::size_t size) {
        while (ok && size > 0) {
            const ssize_t n = ::write(out, data, size);
            if (n < 0 && errno == EINTR)
                continue;
            if (n <= 0) {
                ok = false;
                break;
            }
            data += n;
            size -= static_cast<std::size_t>(n);
        }
    };
    // The old records as they are on disk (scrambled), whole records only.
    if (before > 0) {
        // A file that ends before its whole records are copied fails the operation, so no short
        // copy replaces it.
        const int in = OpenRegularFile(host);
        ok = in >= 0;
        std::vector<char> buffer(std::size_t{1} << 20);
        std::size_t left = before * AccountRecordSize;
        while (ok && left > 0) {
            const ssize_t n = ::read(in, buffer.data(), std::min(left, buffer.size()));
            if (n < 0 && errno == EINTR)
                continue;
            if (n <= 0) {
                ok = false;
                break;
            }
            put(buffer.data(), static_cast<std::size_t>(n));
            left -= static_cast<std::size_t>(n);
        }
        if (in >= 0)
            ::close(in);
    }
    for (const TAccountRecord& record : records) {
        TAccountRecord scrambled = record;
        Scramble(scrambled.Bytes());
        put(reinterpret_cast<const char*>(scrambled.Data()), AccountRecordSize);
    }
    struct stat old {};
    const bool existed = ::stat(host.c_str(), &old) == 0;
    // The replacement's mode comes from ReplacementFileMode, given the old file's mode when there
    // is one.
    const mode_t mode = ReplacementFileMode(host, existed, existed ? old.st_mode : 0);
    ok = ok && ::fchmod(out, mode) == 0;
    FlushBatch* batch = FlushBatch::Covering(host);
    // When a FlushBatch covers the path and takes the descriptor, both the fsync and the directory
    // sync are left to it.
    const bool deferred = ok && batch && batch->Defer(out, host);
    ok = ok && (deferred || ::fsync(out) == 0);
    // close runs even after a failure, so the descriptor is never kept open.
    ok = (::close(out) == 0) && ok;
    ok = ok && ::rename(temp.c_str(), host.c_str()) == 0;
    // The directory's new entry for the file lasts too.
    ok = ok && (deferred || SyncParentDirectory(host));
    if (!ok) {
        // The error text is taken before unlink can change errno. The target file is left as it
        // was.
        const std::string reason = ErrnoText();
        ::unlink(temp.c_str());
        return Status::Failure("cannot write " + std::string(path) + ": " + reason);
    }
    // The first new record's position is the old record count.
    if (firstPosition)
        *firstPosition = static_cast<int32_t>(before);
    return Status::Ok();
}

} // namespace kestrova
