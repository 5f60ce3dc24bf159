#pragma once
// users.cfg and remote.cfg: files of fixed-size records with no header, each
// record scrambled on its own (key position 0 at the start of every record).
// A record's position in its file is its index.
//
// Readers stream record by record and never hold a whole file. A file whose
// length is not a multiple of the record size (the tail of an append that was
// cut short) is read up to its last whole record. Writes run under store lock
// 0: a record is rewritten in place at its position, or appended; a removal
// writes the other records to a temporary file that is renamed over the old
// one in one step, so a crash leaves either the old or the new file. A
// record read and a record rewritten in place lock that record's byte range
// (shared for the read, exclusive for the write) for that moment only, so a
// reader that holds no installation lock never sees half of a rewrite.
//
// The torn tail. Writes never build on a partial record: an append that finds
// one writes the new record where the partial one began, and a removal keeps
// only the whole records. Either way the partial bytes are first saved, as
// they were on disk, beside the file as "<file>.torn" (then ".torn.1" up to
// ".torn.99"), so nothing is lost without a trace; when they cannot be saved
// the write is refused and the file stays as it was.

#include "store/accounts/AccountRecord.h"
#include "store/accounts/RemoteAccountRecord.h"
#include "store/install/InstallPaths.h"
#include "support/Status.h"

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace kestrova {

constexpr std::string_view UsersFileName = "users.cfg";
constexpr std::string_view RemoteAccountsFileName = "remote.cfg";
constexpr std::string_view TornTailSuffix = ".torn";

// Largest file a removal reads into memory (about 377,000 accounts): beyond it
// the removal is refused rather than the process run out of memory.
constexpr std::size_t MaxRecordFileBytes = std::size_t{1} << 30;

// The domain's users.cfg: ConfigDir + domain + "\users.cfg" (stored form).
// Nothing when the name could lead outside the configuration directory:
// empty, "." or "..", or holding "\", "/", ":" or a control character (the
// rule the domain table applies to directory names).
[[nodiscard]] std::optional<std::string> UsersFilePath(std::string_view configDir,
                                                       std::string_view domain);
std::string RemoteAccountsFilePath(std::string_view configDir);

// A stored path of a record (a condition file, a catalog, a remote account's
// data file) as a host path below the configuration directory: relative paths
// are taken under it; a path of another machine (with a drive or "\\") and a
// path that leads outside the directory, also through "..", or a symbolic
// link, gives nothing.
[[nodiscard]] std::optional<std::string> ResolveInsideDirectory(std::string_view configDir,
                                                                std::string_view storedPath);
// The same below the installation's configuration directory, a path of
// another machine first taken through the drive map.
[[nodiscard]] std::optional<std::string> ResolveInsideDirectory(const InstallPaths& paths,
                                                                std::string_view storedPath);

struct RecordFileShape {
    int32_t records = 0;    // whole records
    uint32_t tornBytes = 0; // bytes of a partial record after them
};
// The shape of the file; nothing when it is missing or not a regular file.
[[nodiscard]] std::optional<RecordFileShape> InspectRecordFile(std::string_view path,
                                                               std::size_t recordSize);

// Streams the records of one file from the first. The number of records is
// taken when the file is opened, as the listing of the store does.
//
// Records are read many at a time: each read takes a block of whole records
// under one shared lock of the block's byte range (the range lock a rewrite
// in place takes exclusively for its record), so a record is never seen half
// rewritten, and is copied out unscrambled as it is handed out. A block
// starts at one record after Open or Seek and doubles with each read up to
// about a megabyte, so a single record costs one small read and a scan a
// few hundred. A record rewritten after its block was read is handed out as
// it was when the block was read.
class RecordFileReader {
public:
    explicit RecordFileReader(std::size_t recordSize) : recordSize_(recordSize) {}
    ~RecordFileReader();
    RecordFileReader(const RecordFileReader&) = delete;
    RecordFileReader& operator=(const RecordFileReader&) = delete;
    RecordFileReader(RecordFileReader&& other) noexcept;
    RecordFileReader& operator=(RecordFileReader&& other) noexcept;

    // False when the file is missing, unreadable or not a regular file.
    [[nodiscard]] bool Open(std::string_view path);
    void Close();
    bool IsOpen() const { return fd_ >= 0; }

    int32_t Count() const { return count_; }
    uint32_t TornBytes() const { return tornBytes_; }
    // Index of the record the next ReadNext returns.
    int32_t NextIndex() const { return next_; }
    bool AtEnd() const { return next_ >= count_; }
    // True after a read failed part-way (the file shrank or an I/O error).
    bool Failed() const { return failed_; }

    // Moves to the record at `index` (0 to Count()).
    [[nodiscard]] bool Seek(int32_t index);
    // Reads the next record, unscrambled, into `out` (recordSize bytes). False
    // at the end and after a failure.
    [[nodiscard]] bool ReadNext(std::span<uint8_t> out);
    // The same, unscrambling only the byte ranges of `fields` (offset, length
    // pairs inside the record); the other bytes of `out` are left as they were.
    // For a caller that reads only those fields (a listing's summary).
    struct ByteRange {
        uint32_t offset = 0;
        uint32_t length = 0;
    };
    [[nodiscard]] bool ReadNextFields(std::span<uint8_t> out, std::span<const ByteRange> fields);

private:
    // The next record's scrambled bytes in the block, reading the next block
    // when the record is not in it; nullptr at the end and after a failure.
    const uint8_t* NextInBlock();

    std::size_t recordSize_;
    int fd_ = -1;
    int32_t count_ = 0;
    uint32_t tornBytes_ = 0;
    int32_t next_ = 0;
    bool failed_ = false;
    // Scrambled whole records [blockFirst_, blockFirst_ + blockCount_).
    std::vector<uint8_t> block_;
    int32_t blockFirst_ = 0;
    int32_t blockCount_ = 0;
    int32_t blockWant_ = 1; // records the next block read asks for
};

class AccountFileReader : public RecordFileReader {
public:
    AccountFileReader() : RecordFileReader(AccountRecordSize) {}
    [[nodiscard]] bool Next(TAccountRecord& record) { return ReadNext(record.Bytes()); }
};

class RemoteAccountFileReader : public RecordFileReader {
public:
    RemoteAccountFileReader() : RecordFileReader(RemoteAccountRecordSize) {}
    [[nodiscard]] bool Next(TRemoteAccountRecord& record) { return ReadNext(record.Bytes()); }
};

// The record at `position`, unscrambled; false when the file or the record is
// missing or cannot be read.
[[nodiscard]] bool ReadAccountRecord(std::string_view path, int32_t position,
                                     TAccountRecord& record);
[[nodiscard]] bool ReadRemoteAccountRecord(std::string_view path, int32_t position,
                                           TRemoteAccountRecord& record);

// Writes the record at `position` under the AccountFiles process lock, creating the file (not
// its directory) when missing. Position -1 or the number of whole records
// appends. A position beyond the end is refused (it would leave a gap of
// records that do not exist). The caller's record is not changed; on success
// `writtenAt` receives the position written.
//
// A write check: with a non-zero `expected` (RecordFingerprint of the record
// the caller loaded) the record at a position is written only when the file
// still holds that record there; otherwise `staleMessage` and nothing changes.
//
// With `previous` set, the record the write replaces is read through the same
// open file and handed back unscrambled (left empty when the write appends).
struct RecordWriteCheck {
    uint32_t expected = 0;
    std::string_view staleMessage;
    std::vector<uint8_t>* previous = nullptr;
};
[[nodiscard]] Status WriteAccountRecord(std::string_view path, const TAccountRecord& record,
                                        int32_t position, int32_t* writtenAt = nullptr,
                                        RecordWriteCheck check = {});
[[nodiscard]] Status WriteRemoteAccountRecord(std::string_view path,
                                              const TRemoteAccountRecord& record, int32_t position,
                                              int32_t* writtenAt = nullptr,
                                              RecordWriteCheck check = {});

// Removes the record at `position` under the AccountFiles process lock by rewriting the file
// without it (through a temporary file renamed over the old one). On success
// `removed` receives the removed record, unscrambled, so the caller can delete
// the files that belong to it. Removing the only record leaves an empty file.
[[nodiscard]] Status RemoveAccountRecord(std::string_view path, int32_t position,
                                         TAccountRecord* removed = nullptr);
[[nodiscard]] Status RemoveRemoteAccountRecord(std::string_view path, int32_t position,
                                               TRemoteAccountRecord* removed = nullptr);

// Replaces the whole file with these records under the AccountFiles process lock, in one step
// (the conversions from the database write a domain's accounts this way, so a
// crash never leaves a domain with half of them).
[[nodiscard]] Status ReplaceAccountFile(std::string_view path,
                                        std::span<const TAccountRecord> records);

// Appends the records to the file in one step: a copy of the file's records
// followed by the new ones is written to a temporary file beside it, flushed
// and renamed over the old file under the AccountFiles process lock, so a crash or a kill
// leaves the old file or the whole new one. A file that ends in a partial
// record is refused (its bytes would otherwise be lost), as is a file longer
// than MaxRecordFileBytes would become. On success `firstPosition` receives
// the position of the first new record.
[[nodiscard]] Status AppendAccountRecordsWhole(std::string_view path,
                                               std::span<const TAccountRecord> records,
                                               int32_t* firstPosition = nullptr);

// The same operations for any record size (the typed functions above use
// these). Records are passed unscrambled.
[[nodiscard]] bool ReadRecordAt(std::string_view path, int32_t position, std::span<uint8_t> out);
[[nodiscard]] Status WriteRecordAt(std::string_view path, std::span<const uint8_t> record,
                                   int32_t position, int32_t* writtenAt,
                                   RecordWriteCheck check = {});
[[nodiscard]] Status RemoveRecordAt(std::string_view path, std::size_t recordSize, int32_t position,
                                    std::span<uint8_t> removed);

} // namespace kestrova
