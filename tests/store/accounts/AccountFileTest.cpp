// users.cfg and remote.cfg: streaming reads, in-place writes and appends,
// removal by one rename, the torn last record, and paths that must stay inside
// the configuration directory.

#include "store/accounts/AccountFile.h"

#include "AccountTestSupport.h"
#include "TestSupport.h"
#include "support/PathForm.h"

#include <chrono>
#include <fcntl.h>
#include <filesystem>
#include <functional>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

namespace kestrova {
namespace {

namespace fs = std::filesystem;
using test::FirstDifference;
using test::ReadAll;
using test::ScratchDir;

// Builds a User-kind record whose alias and username are both `alias`, so readers can check
// either. Byte 2800 lies outside those named fields; tests read it back after writes, reads and
// removals to show that every byte of the record is copied, not only the parsed fields.
TAccountRecord MakeUser(const std::string& alias) {
    TAccountRecord rec;
    rec.SetKindOf(AccountKind::User);
    rec.SetAlias(alias);
    rec.User().SetUsername(alias);
    rec.SetU8(2800, 0x77); // an unused byte that must travel along
    return rec;
}

// Produces the on-disk form without using the writer under test. Each of the AccountRecordSize
// bytes is XORed with the test key, cycling every 16 bytes from key position 0. For example, byte
// 17 uses key index 1, so any writer that starts its key elsewhere fails the byte comparisons
// below.
std::string Scrambled(const TAccountRecord& rec) {
    std::string out(AccountRecordSize, '\0');
    for (std::size_t i = 0; i < AccountRecordSize; ++i)
        out[i] = static_cast<char>(rec.U8(i) ^ test::kScrambleKey[i % 16]);
    return out;
}

// Lists aliases in file order. A file that cannot be opened yields an empty list, so a missing
// file and an empty one look the same to the callers.
std::vector<std::string> ReadAliases(const std::string& path) {
    std::vector<std::string> aliases;
    AccountFileReader reader;
    if (!reader.Open(path))
        return aliases;
    TAccountRecord rec;
    while (reader.Next(rec))
        aliases.push_back(rec.Alias());
    return aliases;
}

// Sorted so the comparison does not depend on the order in which the directory is iterated.
std::vector<std::string> FilesIn(const std::string& dir) {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(dir))
        names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

TEST(AccountFileTest, TornLastRecordIsReadUpToTheLastWholeRecord) {
    ScratchDir dir;
    const std::string tail(1000, '\x5A');
    const std::string path =
        dir.Write("users.cfg", Scrambled(MakeUser("a")) + Scrambled(MakeUser("b")) +
                                   Scrambled(MakeUser("c")) + tail);

    // Three whole records plus a 1000-byte tail give records 3 and tornBytes 1000. This holds only
    // because 1000 is less than one record, which the expected counts confirm.
    const auto shape = InspectRecordFile(path, AccountRecordSize);
    ASSERT_TRUE(shape.has_value());
    EXPECT_EQ(shape->records, 3);
    EXPECT_EQ(shape->tornBytes, 1000u);

    AccountFileReader reader;
    ASSERT_TRUE(reader.Open(path));
    EXPECT_EQ(reader.Count(), 3);
    EXPECT_EQ(reader.TornBytes(), 1000u);
    EXPECT_EQ(ReadAliases(path), (std::vector<std::string>{"a", "b", "c"}));

    // An in-place write leaves the partial record alone.
    ASSERT_TRUE(WriteAccountRecord(path, MakeUser("B"), 1).ok());
    // Index 1 is below the count, so the write replaces "b" in place and the file keeps its size,
    // tail included.
    EXPECT_EQ(ReadAll(path).size(), 3 * AccountRecordSize + 1000);
}

TEST(AccountFileTest, RemovalKeepsTheWholeRecordsAndSavesTheTornTailBeside) {
    ScratchDir dir;
    const std::string tail = std::string(700, '\x01') + std::string(300, '\xFE');
    const std::string path =
        dir.Write("users.cfg", Scrambled(MakeUser("a")) + Scrambled(MakeUser("b")) +
                                   Scrambled(MakeUser("c")) + tail);

    TAccountRecord removed;
    // The removed record comes back through the out-parameter, read before the file is replaced.
    const Status s = RemoveAccountRecord(path, 1, &removed);
    ASSERT_TRUE(s.ok()) << s.message();
    EXPECT_EQ(removed.Alias(), "b");
    EXPECT_EQ(removed.U8(2800), 0x77);
    EXPECT_EQ(ReadAll(path).size(), 2 * AccountRecordSize);
    EXPECT_EQ(ReadAliases(path), (std::vector<std::string>{"a", "c"}));
    // The torn tail is kept byte for byte, including the 0x01 and 0xFE runs, not re-encoded or
    // padded to a record.
    EXPECT_EQ(ReadAll(path + ".torn"), tail); // the bytes as they were on disk
    // Nothing else is left behind: no temporary copy.
    EXPECT_EQ(FilesIn(dir.Path()), (std::vector<std::string>{"users.cfg", "users.cfg.torn"}));
}

TEST(AccountFileTest, AppendWritesOverTheTornTailAfterSavingIt) {
    ScratchDir dir;
    const std::string path = dir.Write(
        "users.cfg", Scrambled(MakeUser("a")) + Scrambled(MakeUser("b")) + std::string(500, 'x'));
    dir.Write("users.cfg.torn", "an earlier tail");

    // -2 is a value the call never returns, so the check below proves that `at` was actually
    // written.
    int32_t at = -2;
    ASSERT_TRUE(WriteAccountRecord(path, MakeUser("new"), -1, &at).ok());
    // An append lands after the two whole records, so index 2. The torn bytes do not count as a
    // record.
    EXPECT_EQ(at, 2);
    EXPECT_EQ(ReadAll(path).size(), 3 * AccountRecordSize);
    EXPECT_EQ(ReadAliases(path), (std::vector<std::string>{"a", "b", "new"}));
    EXPECT_EQ(ReadAll(path + ".torn"), "an earlier tail"); // never overwritten
    // users.cfg.torn is already taken, so the tail goes to the next free name, users.cfg.torn.1,
    // rather than replacing the earlier save.
    EXPECT_EQ(ReadAll(path + ".torn.1"), std::string(500, 'x'));
}

TEST(AccountFileTest, TornTailThatCannotBeSavedRefusesTheWrite) {
    ScratchDir dir;
    const std::string original = Scrambled(MakeUser("a")) + std::string(10, 'x');
    const std::string path = dir.Write("users.cfg", original);
    dir.Write("users.cfg.torn", "");
    // Together with users.cfg.torn, this fills every name from .torn.1 to .torn.99. The 10-byte
    // tail then has nowhere to be kept, and both append and removal must refuse before touching
    // the file.
    for (int i = 1; i < 100; ++i)
        dir.Write("users.cfg.torn." + std::to_string(i), "");

    const Status append = WriteAccountRecord(path, MakeUser("b"), -1);
    EXPECT_FALSE(append.ok());
    EXPECT_NE(append.message().find("partial record"), std::string::npos) << append.message();
    const Status remove = RemoveAccountRecord(path, 0);
    EXPECT_FALSE(remove.ok());
    EXPECT_EQ(ReadAll(path), original);
}

TEST(AccountFileTest, WritesInPlaceAppendAndRefuseGaps) {
    ScratchDir dir;
    const std::string path = dir.File("example.com/users.cfg");
    int32_t at = -2;
    // Position -1 means append; on a missing file in an existing directory, the first record gets
    // index 0.
    ASSERT_TRUE(WriteAccountRecord(path, MakeUser("a"), -1, &at).ok()); // creates the file
    EXPECT_EQ(at, 0);
    ASSERT_TRUE(WriteAccountRecord(path, MakeUser("b"), 1, &at).ok()); // position == count appends
    EXPECT_EQ(at, 1);
    ASSERT_TRUE(WriteAccountRecord(path, MakeUser("A"), 0, &at).ok());
    EXPECT_EQ(at, 0);
    EXPECT_EQ(ReadAliases(path), (std::vector<std::string>{"A", "b"}));

    const std::string before = ReadAll(path);
    // With two records, position 3 would leave a hole at index 2; -2 is neither append nor a real
    // index. Both are refused without changing a byte.
    EXPECT_FALSE(WriteAccountRecord(path, MakeUser("gap"), 3).ok());
    EXPECT_FALSE(WriteAccountRecord(path, MakeUser("neg"), -2).ok());
    EXPECT_EQ(ReadAll(path), before);

    // The stored bytes are the record scrambled from key position 0, exactly.
    const std::string bytes = ReadAll(path);
    // `FirstDifference` returns an optional mismatch index. An empty result means record 1 on disk
    // equals `Scrambled(MakeUser("b"))` exactly.
    EXPECT_FALSE(
        FirstDifference(bytes.substr(AccountRecordSize), Scrambled(MakeUser("b"))).has_value());

    // A missing directory is not created here (the store operation does that).
    EXPECT_FALSE(WriteAccountRecord(dir.Path() + "nowhere/users.cfg", MakeUser("x"), -1).ok());
}

TEST(AccountFileTest, RemovingTheOnlyRecordLeavesAnEmptyFileAndBadPositionsChangeNothing) {
    ScratchDir dir;
    const std::string path = dir.Write("users.cfg", Scrambled(MakeUser("only")));
    // For removal, -1 is just out of range (it means append only for writes), and 1 and 7 lie past
    // the single record.
    for (int32_t bad : {-1, 1, 7}) {
        EXPECT_FALSE(RemoveAccountRecord(path, bad).ok()) << bad;
        EXPECT_EQ(ReadAll(path).size(), AccountRecordSize);
    }
    struct stat before {};
    ASSERT_EQ(::stat(path.c_str(), &before), 0);
    ASSERT_TRUE(RemoveAccountRecord(path, 0).ok());
    EXPECT_TRUE(fs::exists(path));
    EXPECT_EQ(fs::file_size(path), 0u);
    struct stat after {};
    ASSERT_EQ(::stat(path.c_str(), &after), 0);
    // A new inode shows the emptied file came from a rename over the old name. A truncate in place
    // would keep the same inode.
    EXPECT_NE(before.st_ino, after.st_ino); // replaced by a rename, not rewritten in place
    EXPECT_FALSE(RemoveAccountRecord(dir.Path() + "missing.cfg", 0).ok());
}

TEST(AccountFileTest, HugeFilesAreStreamedAndTheirRemovalRefused) {
    ScratchDir dir;
    const std::string path = dir.File("users.cfg");
    {
        const std::string first = Scrambled(MakeUser("first"));
        FILE* f = std::fopen(path.c_str(), "wb");
        ASSERT_NE(f, nullptr);
        std::fwrite(first.data(), 1, first.size(), f);
        std::fclose(f);
        // Sparse: costs no disk, but is larger than a removal may read.
        ASSERT_EQ(
            ::truncate(path.c_str(), static_cast<off_t>(MaxRecordFileBytes + AccountRecordSize)),
            0);
    }
    AccountFileReader reader;
    ASSERT_TRUE(reader.Open(path));
    EXPECT_GT(reader.Count(), 300000);
    TAccountRecord rec;
    ASSERT_TRUE(reader.Next(rec));
    EXPECT_EQ(rec.Alias(), "first");
    // Seeking to the last counted record and reading it reaches the end. The record lies in the
    // hole, and the read must still succeed.
    ASSERT_TRUE(reader.Seek(reader.Count() - 1));
    ASSERT_TRUE(reader.Next(rec));
    EXPECT_TRUE(reader.AtEnd());

    const Status s = RemoveAccountRecord(path, 0);
    EXPECT_FALSE(s.ok());
    EXPECT_NE(s.message().find("larger than"), std::string::npos) << s.message();
}

TEST(AccountFileTest, ReaderReportsAFileThatShrankWhileRead) {
    ScratchDir dir;
    const std::string path =
        dir.Write("users.cfg", Scrambled(MakeUser("a")) + Scrambled(MakeUser("b")));
    AccountFileReader reader;
    EXPECT_FALSE(AccountFileReader().Open(dir.Path() + "missing.cfg"));
    EXPECT_FALSE(AccountFileReader().Open(dir.Path())); // a directory
    ASSERT_TRUE(reader.Open(path));
    // The count of two was taken at Open. After the cut only one record remains, so the second
    // Next finds a short read.
    ASSERT_EQ(::truncate(path.c_str(), static_cast<off_t>(AccountRecordSize)), 0);
    TAccountRecord rec;
    EXPECT_TRUE(reader.Next(rec));
    EXPECT_FALSE(reader.Next(rec));
    // Failed separates this short read from an ordinary end of file, which leaves Failed false.
    EXPECT_TRUE(reader.Failed());
    // Index 5 is past the two records counted at Open.
    EXPECT_FALSE(reader.Seek(5));
}

// The reader as it was: one record at a time, each read on its own, the
// count taken at the start, a record that cannot be read whole ends the
// listing as a failure. What a listing shows is the position and the bytes of
// each record, and whether it ended in a failure.
struct Listed {
    // Pairs each record's position with its unscrambled bytes, so two listings compare position by
    // position with the defaulted ==.
    std::vector<std::pair<int32_t, std::string>> records;
    bool failed = false;
    bool operator==(const Listed&) const = default;
};

// Reference reader: the count is fixed once from st_size / AccountRecordSize. Torn bytes and any
// growth after construction are never listed, and each record is fetched by its own pread.
class OneRecordAtATime {
public:
    explicit OneRecordAtATime(const std::string& path) {
        // If open fails, fd_ stays -1 and count_ stays 0. Next then returns false without marking
        // a failure, as for an empty file.
        fd_ = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
        struct stat st {};
        if (fd_ >= 0 && ::fstat(fd_, &st) == 0)
            count_ = static_cast<int32_t>(st.st_size / static_cast<off_t>(AccountRecordSize));
    }
    ~OneRecordAtATime() {
        if (fd_ >= 0)
            ::close(fd_);
    }
    // The next record unscrambled; false at the end or on a failure.
    bool Next(Listed& listed) {
        // Once a read has failed, every later call returns false, so the listing ends at the first
        // short record.
        if (failed_ || next_ >= count_)
            return false;
        std::string bytes(AccountRecordSize, '\0');
        const ssize_t got =
            ::pread(fd_, bytes.data(), bytes.size(), static_cast<off_t>(next_) * AccountRecordSize);
        // Any short read counts as a failure, including 0 bytes from a file cut below the counted
        // size. It is flagged both in the reader and in the listing.
        if (got != static_cast<ssize_t>(AccountRecordSize)) {
            failed_ = listed.failed = true;
            return false;
        }
        // Unscrambles with the same 16-byte cycle as Scrambled, so the bytes compare directly with
        // the record's Data().
        for (std::size_t i = 0; i < bytes.size(); ++i)
            bytes[i] = static_cast<char>(bytes[i] ^ test::kScrambleKey[i % 16]);
        listed.records.emplace_back(next_++, std::move(bytes));
        return true;
    }

private:
    int fd_ = -1;
    int32_t count_ = 0;
    int32_t next_ = 0;
    bool failed_ = false;
};

// NextIndex is read before Next, because Next advances it. On false, Failed is copied so that a
// normal end and a failure stay distinct in the listing.
bool NextOfReader(AccountFileReader& reader, Listed& listed) {
    TAccountRecord rec;
    const int32_t at = reader.NextIndex();
    if (!reader.Next(rec)) {
        listed.failed = reader.Failed();
        return false;
    }
    listed.records.emplace_back(
        at, std::string(reinterpret_cast<const char*>(rec.Data()), AccountRecordSize));
    return true;
}

// Byte 2847 gets `i` truncated to 8 bits (record 300 holds 44). Neighbouring records still differ
// there, so a record read from the wrong position shows up.
TAccountRecord Numbered(int i, const std::string& tag = {}) {
    TAccountRecord rec = MakeUser("user" + std::to_string(i) + tag);
    rec.SetNameComment("User " + std::to_string(i) + tag, "comment");
    rec.SetU8(2847, static_cast<uint8_t>(i)); // the last byte travels too
    return rec;
}

// Builds `records` scrambled Numbered records followed by `tornBytes` bytes of 0x5A as a partial
// last record.
std::string FileOf(int records, std::size_t tornBytes = 0) {
    std::string data;
    for (int i = 0; i < records; ++i)
        data += Scrambled(Numbered(i));
    data += std::string(tornBytes, '\x5A');
    return data;
}

// Both readers over the same file, in step: after `after` records each has
// handed out, `change` alters the file. The block reader reads a block of 1,
// 2, 4, ... records, so a change after 3 records falls between its blocks.
TEST(AccountFileTest, BlockReaderListsWhatTheRecordAtATimeReaderListed) {
    // `after` is the loop step at which `change` runs. The expected values are checked against the
    // block reader, and the reference reader must then agree.
    struct Case {
        const char* name;
        int records;
        std::size_t tornBytes;
        int after; // -1: no change
        std::function<void(const std::string& path)> change;
        int expectedRecords;
        bool expectedFailure;
    };
    const std::vector<Case> cases = {
        {"empty file", 0, 0, -1, nullptr, 0, false},
        {"one record", 1, 0, -1, nullptr, 1, false},
        {"many blocks", 1500, 0, -1, nullptr, 1500, false},
        {"torn last record", 700, 1000, -1, nullptr, 700, false},
        {"only a partial record", 0, AccountRecordSize - 1, -1, nullptr, 0, false},
        {"a file growing under the reader", 40, 0, 3,
         [](const std::string& path) {
             // Appends 20 records after both counts were taken at open, so each reader must still
             // stop at 40.
             for (int i = 40; i < 60; ++i)
                 ASSERT_TRUE(WriteAccountRecord(path, Numbered(i), -1).ok());
         },
         40, false},
        {"records rewritten between blocks", 1200, 0, 3,
         [](const std::string& path) {
             // The change runs before either reader reaches record 3. Both must therefore list the
             // rewritten bytes for every one of these positions, near and far.
             for (const int at : {3, 6, 7, 900, 1199})
                 ASSERT_TRUE(WriteAccountRecord(path, Numbered(at, ".new"), at).ok());
         },
         1200, false},
        {"a file cut short in the middle of a record", 1000, 0, 10,
         [](const std::string& path) {
             // Leaves 517 whole records plus 9 bytes of the 518th. Both readers still expect 1000
             // records, so the listing ends after 517 with a failure.
             ASSERT_EQ(::truncate(path.c_str(), static_cast<off_t>(517 * AccountRecordSize + 9)),
                       0);
         },
         517, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ScratchDir dir;
        const std::string path = dir.Write("users.cfg", FileOf(c.records, c.tornBytes));
        OneRecordAtATime old(path);
        AccountFileReader reader;
        ASSERT_TRUE(reader.Open(path));
        Listed before, now;
        bool oldMore = true;
        bool newMore = true;
        // Both readers advance in lockstep. The change runs before the `after`-th call, that is
        // after each has handed out `after` records. The loop ends once both report no more.
        for (int step = 0; oldMore || newMore; ++step) {
            if (step == c.after && c.change)
                c.change(path);
            if (oldMore)
                oldMore = old.Next(before);
            if (newMore)
                newMore = NextOfReader(reader, now);
        }
        EXPECT_EQ(static_cast<int>(now.records.size()), c.expectedRecords);
        EXPECT_EQ(now.failed, c.expectedFailure);
        ASSERT_EQ(now.records.size(), before.records.size());
        for (std::size_t i = 0; i < now.records.size(); ++i) {
            ASSERT_EQ(now.records[i].first, before.records[i].first);
            ASSERT_FALSE(FirstDifference(now.records[i].second, before.records[i].second))
                << "record " << i;
        }
        EXPECT_EQ(now.failed, before.failed);
        // The file itself holds the new record 900. In the listing, bytes 261 to 271 are the 11
        // alias characters that follow the alias length byte at 260.
        if (c.after >= 0 && c.name == std::string("records rewritten between blocks")) {
            TAccountRecord rec;
            ASSERT_TRUE(ReadAccountRecord(path, 900, rec));
            EXPECT_EQ(rec.Alias(), "user900.new");
            EXPECT_EQ(now.records[900].second.substr(261, 11), "user900.new");
        }
    }
}

// A block is read under a shared lock of its range: while a writer holds one
// record of it exclusively the reader waits, and then sees the record whole.
TEST(AccountFileTest, BlockReaderWaitsForARecordHeldByAWriter) {
    ScratchDir dir;
    const std::string path = dir.Write("users.cfg", FileOf(50));
    const int writer = ::open(path.c_str(), O_RDWR | O_CLOEXEC);
    ASSERT_GE(writer, 0);
    // One record's byte range, 20 × AccountRecordSize long by one record, is locked for writing.
    struct flock range {};
    range.l_type = F_WRLCK;
    range.l_whence = SEEK_SET;
    range.l_start = static_cast<off_t>(20 * AccountRecordSize);
    range.l_len = static_cast<off_t>(AccountRecordSize);
    // An open-file-description lock belongs to this descriptor, not to the process. It therefore
    // also blocks the reader thread in the same process, which a classic POSIX record lock would
    // not.
    ASSERT_EQ(::fcntl(writer, F_OFD_SETLK, &range), 0);

    Listed listed;
    std::thread readerThread([&] {
        AccountFileReader reader;
        if (reader.Open(path))
            while (NextOfReader(reader, listed)) {
            }
    });
    // Gives the reader time to reach the locked range and wait. If it has not got there yet, it
    // still reads after the unlock, so the expected result is the same either way.
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    // Rewrite record 20 while holding it, as a rewrite in place does.
    const std::string fresh = Scrambled(Numbered(20, ".fresh"));
    ASSERT_EQ(::pwrite(writer, fresh.data(), fresh.size(), range.l_start),
              static_cast<ssize_t>(fresh.size()));
    // Unlocking after the write releases the reader, which must then see all of record 20 as
    // rewritten.
    range.l_type = F_UNLCK;
    ASSERT_EQ(::fcntl(writer, F_OFD_SETLK, &range), 0);
    readerThread.join();
    ::close(writer);

    ASSERT_EQ(listed.records.size(), 50u);
    EXPECT_FALSE(listed.failed);
    EXPECT_EQ(listed.records[20].second.substr(261, 12), "user20.fresh");
    // Record 21 shares the lock's neighbourhood but was not rewritten, so its alias stays
    // "user21".
    EXPECT_EQ(listed.records[21].second.substr(261, 6), "user21");
}

// Only the ranges asked for are unscrambled; the other bytes stay as they were.
TEST(AccountFileTest, ReaderUnscramblesOnlyTheFieldsAskedFor) {
    ScratchDir dir;
    const std::string path = dir.Write("users.cfg", FileOf(3));
    AccountFileReader reader;
    ASSERT_TRUE(reader.Open(path));
    // Ranges are {offset, length}: bytes 0, 4 to 258, 260 to 643, and 1030. Every other byte keeps
    // the 0xEE prefill.
    const RecordFileReader::ByteRange fields[] = {{0, 1}, {4, 255}, {260, 384}, {1030, 1}};
    for (int i = 0; i < 3; ++i) {
        std::vector<uint8_t> out(AccountRecordSize, 0xEE);
        ASSERT_TRUE(reader.ReadNextFields(out, fields));
        const TAccountRecord full = Numbered(i);
        for (std::size_t b = 0; b < AccountRecordSize; ++b) {
            const bool asked = b < 1 || (b >= 4 && b < 259) || (b >= 260 && b < 644) || b == 1030;
            ASSERT_EQ(out[b], asked ? full.U8(b) : 0xEE) << "record " << i << " byte " << b;
        }
    }
    std::vector<uint8_t> out(AccountRecordSize);
    // After the three records this is a plain end of file, so Failed stays false.
    EXPECT_FALSE(reader.ReadNextFields(out, fields));
    EXPECT_FALSE(reader.Failed());
    // Offset 2840 with length 9 ends one byte past the record's last byte at 2847, so the read is
    // refused.
    const RecordFileReader::ByteRange outside[] = {{2840, 9}};
    ASSERT_TRUE(reader.Seek(0));
    EXPECT_FALSE(reader.ReadNextFields(out, outside));
}

TEST(AccountFileTest, RemoteAccountsWriteReadAndRemove) {
    ScratchDir dir;
    // The file path is built from the directory. ToHostPath below turns it into the host form that
    // std::filesystem can size.
    const std::string path = RemoteAccountsFilePath(dir.Path());
    for (const char* name : {"one", "two", "three"}) {
        TRemoteAccountRecord r;
        r.SetName(name);
        r.SetFileBase(RemoteFileBase("example.com", name));
        ASSERT_TRUE(WriteRemoteAccountRecord(path, r, -1).ok());
    }
    EXPECT_EQ(fs::file_size(ToHostPath(path)), 3 * RemoteAccountRecordSize);
    TRemoteAccountRecord r;
    ASSERT_TRUE(ReadRemoteAccountRecord(path, 2, r));
    EXPECT_EQ(r.Name(), "three");
    // Index 3 is one past the three appended records.
    EXPECT_FALSE(ReadRemoteAccountRecord(path, 3, r));
    r.SetName("THREE");
    ASSERT_TRUE(WriteRemoteAccountRecord(path, r, 2).ok());

    TRemoteAccountRecord removed;
    ASSERT_TRUE(RemoveRemoteAccountRecord(path, 0, &removed).ok());
    EXPECT_EQ(removed.Name(), "one");
    // The removed record still names its own file, built by RemoteFileBase from the domain and
    // name.
    EXPECT_EQ(removed.OwnFiles().front(), "example.com\\remote.one.dat");
    RemoteAccountFileReader reader;
    ASSERT_TRUE(reader.Open(path));
    std::vector<std::string> names;
    while (reader.Next(r))
        names.push_back(r.Name());
    // Removal keeps the order of the remaining records, and the in-place rename to "THREE" has
    // stuck.
    EXPECT_EQ(names, (std::vector<std::string>{"two", "THREE"}));
}

TEST(AccountFileTest, ReplaceWritesAllRecordsInOneStep) {
    ScratchDir dir;
    // The "torn" suffix is a partial record. Replacement writes exactly the given records and
    // drops it.
    const std::string path = dir.Write("users.cfg", Scrambled(MakeUser("old")) + "torn");
    const std::vector<TAccountRecord> records = {MakeUser("x"), MakeUser("y")};
    ASSERT_TRUE(ReplaceAccountFile(path, records).ok());
    EXPECT_EQ(ReadAliases(path), (std::vector<std::string>{"x", "y"}));
    EXPECT_EQ(ReadAll(path).size(), 2 * AccountRecordSize);
}

TEST(AccountFileTest, ConcurrentAppendsKeepWholeRecords) {
    ScratchDir dir;
    const std::string path = dir.File("users.cfg");
    // ASSERT_TRUE inside the lambda only returns from that thread's lambda. A failed append is
    // still recorded as a test failure.
    auto appender = [&](char prefix) {
        for (int i = 0; i < 40; ++i)
            ASSERT_TRUE(WriteAccountRecord(path, MakeUser(prefix + std::to_string(i)), -1).ok());
    };
    std::thread a(appender, 'a');
    std::thread b(appender, 'b');
    a.join();
    b.join();
    // Exactly 80 whole records with 80 distinct aliases means no append overwrote another or left
    // partial bytes between records.
    EXPECT_EQ(ReadAll(path).size(), 80 * AccountRecordSize);
    auto aliases = ReadAliases(path);
    std::sort(aliases.begin(), aliases.end());
    EXPECT_EQ(std::unique(aliases.begin(), aliases.end()), aliases.end());
    EXPECT_EQ(aliases.size(), 80u);
}

TEST(AccountFileTest, PathsStayInsideTheConfigurationDirectory) {
    ScratchDir dir;
    const std::string config = dir.Path() + "config/";
    fs::create_directories(config + "example.com");
    dir.Write("config/example.com/00001.sms", "x");
    dir.Write("secret.txt", "outside");
    // link.txt lies inside config but points outside, so resolving it must follow the link and
    // refuse.
    fs::create_symlink(dir.Path() + "secret.txt", config + "link.txt");

    // Joins with backslashes, adding the separator when the directory lacks one.
    EXPECT_EQ(UsersFilePath("C:\\cfg", "example.com"), "C:\\cfg\\example.com\\users.cfg");
    // Each name is empty, names the directory or its parent, contains a separator, drive or
    // newline, and is refused.
    for (const char* bad : {"", ".", "..", "a\\..", "../x", "a/b", "c:", "x\ny"})
        EXPECT_FALSE(UsersFilePath("C:\\cfg\\", bad).has_value()) << bad;

    // An accepted path comes back in weakly canonical host form, with backslashes turned into
    // directory separators.
    EXPECT_EQ(ResolveInsideDirectory(config, "example.com\\00001.sms"),
              fs::weakly_canonical(config + "example.com/00001.sms").string());
    // A file that does not exist yet is accepted as long as its location stays inside config.
    EXPECT_TRUE(ResolveInsideDirectory(config, "example.com\\not-yet.sms").has_value());
    EXPECT_TRUE(ResolveInsideDirectory(config, config + "example.com/00001.sms").has_value());
    // Refused are parent escapes, absolute paths outside config, drive and UNC forms, the symlink,
    // and names that resolve to the config directory itself rather than a file inside it.
    for (const std::string& bad :
         {std::string("..\\secret.txt"), std::string("example.com\\..\\..\\secret.txt"),
          dir.Path() + "secret.txt", std::string("/etc/passwd"), std::string("C:\\boot.ini"),
          std::string("\\\\server\\share\\x"), std::string("link.txt"), std::string(""),
          std::string("."), std::string("example.com\\..")})
        EXPECT_FALSE(ResolveInsideDirectory(config, bad).has_value()) << bad;
}

} // namespace
} // namespace kestrova
