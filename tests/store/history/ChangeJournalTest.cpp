/*
 * Exercises the change journal through its public calls and the segment files it leaves on disk.
 * Entries appended singly or in batches read back with their bytes, oldest or newest first and
 * through filters. Ids stay dense across threads and processes. A torn tail or a damaged middle
 * frame costs only that frame, and retention drops the oldest segments by size and by age. A
 * segment of the earlier format still reads and is appended to, a linked history directory is
 * refused, and decoding refuses truncated or oversized lengths. Each test works in its own scratch
 * directory, whose history/ subdirectory holds the .seg segments.
 */
#include "store/history/ChangeJournal.h"

#include "TestSupport.h"
#include "store/accounts/AccountRecord.h"
#include "store/history/JournalActor.h"
#include "store/history/StoreJournal.h"

#include <algorithm>
#include <chrono>
#include <csignal>
#include <ctime>
#include <dirent.h>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <random>
#include <set>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace kestrova {
namespace {

using test::ScratchDir;

// Builds an entry with one object at offset 128 of users.cfg, program kestrova-admin and a fixed
// summary. Id and time are left at their defaults unless a test sets the time.
JournalEntry MakeEntry(std::string who, std::string kind, std::string name, std::string before,
                       std::string after) {
    JournalEntry entry;
    entry.who = std::move(who);
    entry.program = "kestrova-admin";
    entry.summary = "test change";
    JournalObject object;
    object.kind = std::move(kind);
    object.name = std::move(name);
    object.file = "users.cfg";
    object.offset = 128;
    // SetBefore and SetAfter report failure, and a failure here fails the test rather than leaving
    // the object half set.
    EXPECT_TRUE(object.SetBefore(before));
    EXPECT_TRUE(object.SetAfter(after));
    entry.objects.push_back(std::move(object));
    return entry;
}

// Collects every entry the filter lets through, in the given order. The callback returns true each
// time, so the read goes on to the end.
std::vector<JournalEntry> ReadAll(const ChangeJournal& journal, const JournalFilter& filter = {},
                                  JournalOrder order = JournalOrder::OldestFirst) {
    std::vector<JournalEntry> entries;
    EXPECT_TRUE(journal.Read(filter, order, [&](const JournalEntry& entry) {
        entries.push_back(entry);
        return true;
    }));
    return entries;
}

// Pseudo-random bytes from a seeded generator: the same size and seed always give the same bytes.
// This lets two journals be fed identical entries and lets a read-back be compared with a fresh
// copy.
std::string Incompressible(std::size_t size, uint32_t seed) {
    std::mt19937 random(seed);
    std::string bytes(size, '\0');
    for (char& c : bytes)
        c = static_cast<char>(random());
    return bytes;
}

// Lists the .seg files of the journal's directory by full path; Directory() ends with its
// separator. The zero-padded numeric names sort into segment order, and a missing directory gives
// an empty list.
std::vector<std::string> Segments(const ChangeJournal& journal) {
    std::vector<std::string> names;
    if (DIR* dir = ::opendir(journal.Directory().c_str())) {
        while (const dirent* item = ::readdir(dir))
            if (std::string(item->d_name).ends_with(".seg"))
                names.push_back(journal.Directory() + item->d_name);
        ::closedir(dir);
    }
    std::sort(names.begin(), names.end());
    return names;
}

TEST(ChangeJournalTest, EntriesReadBackWithTheirBytesInBothOrdersAndThroughFilters) {
    ScratchDir scratch;
    ChangeJournal journal(scratch.Path());
    // Ten bytes holding a NUL, 0x01 and 0xff, so the before bytes must round-trip unchanged. The
    // explicit length keeps the NUL from ending the string.
    const std::string binary("\0\x01\xff record", 10);
    // Ids start at 1 and rise by one per append.
    ASSERT_EQ(*journal.Append(MakeEntry("alice", "account", "alice@example.com", binary, "new")),
              1u);
    JournalEntry second = MakeEntry("bob", "settings", "", "SMTP 25", "SMTP 2525");
    second.time = 1000;
    ASSERT_EQ(*journal.Append(second), 2u);
    // Alice differs from alice only in case, which the who filter below ignores.
    ASSERT_EQ(*journal.Append(MakeEntry("Alice", "file", "spam/black.txt", "", "x")), 3u);

    const auto all = ReadAll(journal);
    ASSERT_EQ(all.size(), 3u);
    EXPECT_EQ(all[0].who, "alice");
    EXPECT_EQ(all[0].program, "kestrova-admin");
    EXPECT_EQ(all[0].objects[0].Label(), "account alice@example.com");
    EXPECT_EQ(all[0].objects[0].file, "users.cfg");
    EXPECT_EQ(all[0].objects[0].offset, 128);
    EXPECT_EQ(*all[0].objects[0].Before(), binary);
    EXPECT_EQ(*all[0].objects[0].After(), "new");
    EXPECT_EQ(all[1].time, 1000);
    // The first entry set no time, so it was given the current time, far above this bound. The
    // second keeps the 1000 it was given.
    EXPECT_GT(all[0].time, 1600000000);

    const auto newest = ReadAll(journal, {}, JournalOrder::NewestFirst);
    ASSERT_EQ(newest.size(), 3u);
    EXPECT_EQ(newest[0].id, 3u);
    EXPECT_EQ(newest[2].id, 1u);

    struct Case {
        JournalFilter filter;
        std::vector<uint64_t> ids;
    };
    JournalFilter byWho;
    byWho.who = "ALICE";
    JournalFilter byObject;
    byObject.objectPattern = "account *@example.com";
    JournalFilter byName;
    byName.objectPattern = "spam/*";
    JournalFilter since;
    since.since = 2000;
    JournalFilter until;
    until.until = 2000;
    JournalFilter after;
    after.afterId = 2;
    const Case cases[] = {{byWho, {1, 3}}, {byObject, {1}}, {byName, {3}},
                          {since, {1, 3}}, {until, {2}},    {after, {3}}};
    for (const Case& c : cases) {
        std::vector<uint64_t> ids;
        for (const auto& entry : ReadAll(journal, c.filter))
            ids.push_back(entry.id);
        EXPECT_EQ(ids, c.ids);
    }

    const auto found = journal.Find(2);
    ASSERT_TRUE(found && found->has_value());
    EXPECT_EQ(*(*found)->objects[0].After(), "SMTP 2525");
    // An id never appended reads back successfully as no entry, not as an error.
    EXPECT_FALSE(journal.Find(9)->has_value());
    EXPECT_EQ(*journal.LastId(), 3u);
}

// The actor is the one each change is made in, whatever thread makes it;
// an entry that names nobody is the local user's.
TEST(ChangeJournalTest, EachChangeNamesTheActorOfItsOwnContext) {
    ScratchDir scratch;
    const std::string config = scratch.Path();
    const WriteContext console{{"console-admin", "kestrova-console", ""}};
    const WriteContext remote{{"remote-admin", "kestrova-controld", "127.0.0.1"}};
    const auto change = [&](const WriteContext& context, const char* after) {
        std::vector<JournalObject> objects;
        objects.push_back(WholeFileObject("settings", "", "settings.cfg", "a", after));
        // JournalChange returns the new id, or 0 when the context journals nothing.
        return JournalChange(context, config, "settings saved", std::move(objects));
    };
    ASSERT_EQ(change(console, "b"), 1u);
    // Id 2 shows the other thread's append falls between the console's first and second.
    std::thread session([&] { EXPECT_EQ(change(remote, "c"), 2u); });
    session.join();
    ASSERT_EQ(change(console, "d"), 3u);
    // A context that journals nothing leaves no entry.
    WriteContext off = console;
    off.journal = false;
    EXPECT_EQ(change(off, "e"), 0u);
    ChangeJournal journal(config);
    // An entry appended with an empty who; it reads back as the local user, with no program.
    ASSERT_TRUE(journal.Append(MakeEntry("", "settings", "", "a", "f")));

    const auto all = ReadAll(journal);
    ASSERT_EQ(all.size(), 4u);
    EXPECT_EQ(all[0].who, "console-admin");
    EXPECT_EQ(all[0].program, "kestrova-console");
    EXPECT_EQ(all[1].who, "remote-admin");
    EXPECT_EQ(all[1].program, "kestrova-controld");
    EXPECT_EQ(all[1].address, "127.0.0.1");
    EXPECT_EQ(all[2].who, "console-admin");
    EXPECT_EQ(all[3].who, LocalUserName());
    EXPECT_EQ(all[3].program, "");
}

// A crash in the middle of an append leaves a partial frame at the end; any
// garbage there is ignored by readers and cut off by the next append.
TEST(ChangeJournalTest, ATornLastEntryIsIgnoredAndOverwritten) {
    ScratchDir scratch;
    ChangeJournal journal(scratch.Path());
    for (int i = 0; i < 3; ++i)
        ASSERT_TRUE(journal.Append(MakeEntry("a", "settings", "", "x", std::to_string(i))));
    const auto segments = Segments(journal);
    ASSERT_EQ(segments.size(), 1u);
    struct stat info {};
    ASSERT_EQ(::stat(segments[0].c_str(), &info), 0);
    // Absolute sizes taken from the original three-entry file, each still inside the last frame,
    // since the re-appended entry is as long or longer. Cutting 1 byte reaches into the 8-byte
    // trailer, 9 past it, and 30 deeper. Every cut must leave entries 1 and 2 whole.
    const off_t sizes[] = {info.st_size - 1, info.st_size - 9, info.st_size - 30};
    for (const off_t size : sizes) {
        ASSERT_EQ(::truncate(segments[0].c_str(), size), 0);
        EXPECT_EQ(ReadAll(journal).size(), 2u) << size;
        EXPECT_EQ(*journal.LastId(), 2u);
        // The append cuts the partial frame off and reuses id 3.
        const auto id = journal.Append(MakeEntry("a", "settings", "", "x", "again"));
        ASSERT_TRUE(id) << id.message();
        EXPECT_EQ(*id, 3u);
        const auto all = ReadAll(journal);
        ASSERT_EQ(all.size(), 3u);
        EXPECT_EQ(*all[2].objects[0].After(), "again");
    }
    // Garbage after the last entry, and a frame whose checksum fails.
    {
        std::ofstream out(segments[0], std::ios::app | std::ios::binary);
        out << std::string("KJE\x01\x05\x00\x00\x00garbage!!", 17);
    }
    // The appended bytes read as no entry, and the next append goes on from 4.
    EXPECT_EQ(ReadAll(journal).size(), 3u);
    ASSERT_EQ(*journal.Append(MakeEntry("a", "settings", "", "x", "four")), 4u);
    EXPECT_EQ(ReadAll(journal).size(), 4u);
}

// A damaged entry in the middle of a segment (a bad sector, a hand edit)
// costs only itself: the entries after it, and the next append, still read.
TEST(ChangeJournalTest, ADamagedEntryInTheMiddleCostsOnlyItself) {
    ScratchDir scratch;
    ChangeJournal journal(scratch.Path());
    for (int i = 1; i <= 4; ++i)
        ASSERT_TRUE(
            journal.Append(MakeEntry("a", "settings", "", "x", "value " + std::to_string(i))));
    const auto segments = Segments(journal);
    ASSERT_EQ(segments.size(), 1u);
    std::string bytes = test::ReadAll(segments[0]);
    // The middle of the second frame: past the first frame's bytes.
    const std::size_t firstEnd = bytes.find(std::string("\x01"
                                                        "EJK",
                                                        4)) +
                                 4;
    // Flips bits of one byte 30 bytes into the second frame. The search above found the end of the
    // first frame by the four bytes it ends with.
    bytes[firstEnd + 30] = static_cast<char>(bytes[firstEnd + 30] ^ 0x5A);
    // Writes the damaged bytes back over the same segment under history/, the journal's directory
    // inside the scratch one.
    scratch.Write("history/" + std::filesystem::path(segments[0]).filename().string(), bytes);

    std::vector<uint64_t> ids;
    for (const auto& entry : ReadAll(journal))
        ids.push_back(entry.id);
    // Only entry 2 is lost.
    EXPECT_EQ(ids, (std::vector<uint64_t>{1, 3, 4}));
    // A fresh journal object over the same directory still numbers on from 4, past the damaged
    // entry.
    const auto next =
        ChangeJournal(scratch.Path()).Append(MakeEntry("a", "settings", "", "x", "5"));
    ASSERT_TRUE(next) << next.message();
    EXPECT_EQ(*next, 5u);
    const auto found = journal.Find(5);
    ASSERT_TRUE(found && found->has_value());
    EXPECT_EQ(*(*found)->objects[0].After(), "5");
}

// Appenders in separate processes lose nothing and never share an id; a
// process killed while it appends leaves a journal that reads.
TEST(ChangeJournalTest, ConcurrentProcessesAppendWithoutLossAndSurviveKill) {
    ScratchDir scratch;
    ChangeJournal journal(scratch.Path());
    constexpr int kChildren = 4;
    constexpr int kEach = 25;
    std::vector<pid_t> children;
    for (int c = 0; c < kChildren; ++c) {
        const pid_t pid = ::fork();
        ASSERT_GE(pid, 0);
        if (pid == 0) {
            // Each child opens its own journal object, so its appends are ordered only through
            // what the journal does on disk.
            ChangeJournal own(scratch.Path());
            for (int i = 0; i < kEach; ++i)
                if (!own.Append(MakeEntry("child" + std::to_string(c), "settings", "", "b",
                                          std::to_string(i))))
                    ::_exit(1);
            ::_exit(0);
        }
        children.push_back(pid);
    }
    for (const pid_t pid : children) {
        int status = 0;
        ASSERT_EQ(::waitpid(pid, &status, 0), pid);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    }
    auto all = ReadAll(journal);
    // 4 children of 25 entries each: 100 entries, with ids 1 to 100 and no gap or repeat.
    ASSERT_EQ(all.size(), size_t(kChildren * kEach));
    for (std::size_t i = 0; i < all.size(); ++i)
        EXPECT_EQ(all[i].id, i + 1);

    // A writer of large entries killed at whatever point it has reached.
    const pid_t writer = ::fork();
    ASSERT_GE(writer, 0);
    if (writer == 0) {
        ChangeJournal own(scratch.Path());
        // Bounded, so that a failed test leaves no writer behind.
        for (uint32_t i = 0; i < 2000; ++i)
            (void)own.Append(MakeEntry("killed", "file", "big", Incompressible(200000, i), "x"));
        ::_exit(0);
    }
    const uint64_t before = all.size();
    // Waits until at least three large entries are on disk, so the kill lands while the writer is
    // busy with later ones.
    while (*journal.LastId() < before + 3)
        std::this_thread::yield();
    ::kill(writer, SIGKILL);
    int status = 0;
    ::waitpid(writer, &status, 0);

    all = ReadAll(journal);
    ASSERT_GE(all.size(), before + 3);
    // Whatever frame the kill cut off, the entries that read are numbered without gaps, and each
    // large one holds its full 200000 bytes.
    for (std::size_t i = 0; i < all.size(); ++i)
        ASSERT_EQ(all[i].id, i + 1);
    for (std::size_t i = before; i < all.size(); ++i)
        EXPECT_EQ(all[i].objects[0].Before()->size(), 200000u);
    const auto next = journal.Append(MakeEntry("after", "settings", "", "a", "b"));
    ASSERT_TRUE(next) << next.message();
    // The next id follows the last entry that reads.
    EXPECT_EQ(*next, all.size() + 1);
    EXPECT_EQ(ReadAll(journal).size(), all.size() + 1);
}

TEST(ChangeJournalTest, RetentionDropsTheOldestSegmentsByAgeAndSize) {
    ScratchDir scratch;
    ChangeJournal journal(scratch.Path());
    // 64 KiB at most: segments of 8 KiB.
    ASSERT_TRUE(journal.SaveRetention({0, 64 * 1024}));
    const auto loaded = journal.LoadRetention();
    ASSERT_TRUE(loaded);
    EXPECT_EQ(loaded->days, 0);
    EXPECT_EQ(loaded->maxBytes, 64 * 1024);
    // 60 entries of about 3000 bytes each. Two of them end below 8 KiB and a third passes it, so a
    // segment closes after three: about 20 segments, of which only the newest fit under 64 KiB.
    for (uint32_t i = 0; i < 60; ++i)
        ASSERT_TRUE(journal.Append(MakeEntry("a", "file", "f", Incompressible(3000, i), "")));
    int64_t total = 0;
    for (const auto& segment : Segments(journal)) {
        struct stat info {};
        ASSERT_EQ(::stat(segment.c_str(), &info), 0);
        total += info.st_size;
    }
    EXPECT_LE(total, 64 * 1024);
    auto all = ReadAll(journal);
    ASSERT_FALSE(all.empty());
    // The oldest entries are gone, the newest stays, and what remains has no gap.
    EXPECT_GT(all.front().id, 1u);
    EXPECT_EQ(all.back().id, 60u);
    for (std::size_t i = 1; i < all.size(); ++i)
        EXPECT_EQ(all[i].id, all[i - 1].id + 1);

    // By age: entries of ten days ago go once the limit is five days; the
    // entry just written stays even when it is itself old.
    ScratchDir aged;
    ChangeJournal old(aged.Path());
    ASSERT_TRUE(old.SaveRetention({0, 1 << 20})); // segments of 128 KiB
    const int64_t now = std::time(nullptr);
    // Eight entries of about 50000 bytes, all ten days old. A 128 KiB segment closes after its
    // third, so the segments hold entries 1-3, 4-6 and 7-8.
    for (uint32_t i = 0; i < 8; ++i) {
        JournalEntry entry = MakeEntry("a", "file", "f", Incompressible(50000, i), "");
        entry.time = now - 10 * 86400;
        ASSERT_TRUE(old.Append(entry));
    }
    ASSERT_TRUE(old.SaveRetention({5, 0}));
    // Under the five-day limit this append drops the two full old segments. The last one keeps 7
    // and 8 because the new entry 9 lands in it.
    ASSERT_TRUE(old.Append(MakeEntry("a", "settings", "", "x", "y")));
    std::vector<uint64_t> ids;
    for (const auto& entry : ReadAll(old))
        ids.push_back(entry.id);
    EXPECT_EQ(ids, (std::vector<uint64_t>{7, 8, 9}));

    // A damaged retention file is refused by name, and appends still work.
    test::ScratchDir bad;
    ChangeJournal damaged(bad.Path());
    ASSERT_TRUE(damaged.Append(MakeEntry("a", "settings", "", "x", "y")));
    // A value that is not a number makes the retention file unreadable.
    bad.Write("history/retention.ini", "days=ten\n");
    EXPECT_FALSE(damaged.LoadRetention());
    EXPECT_TRUE(damaged.Append(MakeEntry("a", "settings", "", "x", "y")));
}

// The length of the last frame of a segment's bytes, from its trailer.
std::size_t LastFrameSize(const std::string& bytes) {
    // Fewer than 8 bytes hold no trailer.
    if (bytes.size() < 8)
        return 0;
    uint32_t length = 0;
    // The trailer's first four bytes, least significant first, give the payload length; a length
    // of 3000 gives a frame of 3020 bytes.
    for (int i = 0; i < 4; ++i)
        length |= uint32_t(static_cast<uint8_t>(bytes[bytes.size() - 8 + i])) << (8 * i);
    return length + 20u; // header 12 bytes, trailer 8
}

TEST(ChangeJournalTest, EntriesAppendedTogetherLieAsIfAppendedOneByOne) {
    // Segments of 128 KiB, nothing dropped; entries of about 3 KB, so a batch
    // fills several segments.
    constexpr int64_t kLimit = 128 * 1024;
    // 130 entries of about 3 KB each. A 128 KiB segment takes about 43 of them, so each journal
    // needs at least three segments.
    constexpr uint32_t kEntries = 130;
    const auto entry = [](uint32_t i) {
        JournalEntry made = MakeEntry("a", "file", "f" + std::to_string(i), Incompressible(3000, i),
                                      "after " + std::to_string(i));
        made.time = 1700000000 + i;
        return made;
    };
    ScratchDir singly;
    ChangeJournal one(singly.Path());
    ASSERT_TRUE(one.SaveRetention({0, 1 << 20}));
    for (uint32_t i = 0; i < kEntries; ++i)
        ASSERT_EQ(*one.Append(entry(i), false), i + 1);

    // Batches of every shape: one alone, one that starts a segment's end,
    // one that runs over two segments, the rest.
    ScratchDir together;
    ChangeJournal many(together.Path());
    ASSERT_TRUE(many.SaveRetention({0, 1 << 20}));
    uint32_t next = 0;
    // Batch sizes 1, 40, 85 and 4 add up to the 130 entries. The first id each batch returns is
    // one past the entries before it.
    for (const uint32_t size : {1u, 40u, 85u, kEntries - 126u}) {
        std::vector<JournalEntry> batch;
        for (uint32_t i = 0; i < size; ++i)
            batch.push_back(entry(next + i));
        const auto first = many.AppendAll(std::move(batch), false);
        ASSERT_TRUE(first) << first.message();
        EXPECT_EQ(*first, next + 1);
        next += size;
    }
    ASSERT_EQ(next, kEntries);

    const auto segmentsOne = Segments(one);
    const auto segmentsMany = Segments(many);
    ASSERT_GE(segmentsMany.size(), 3u);
    // Batched and single appends must give the same number of segments, the same file names and
    // the same bytes.
    ASSERT_EQ(segmentsOne.size(), segmentsMany.size());
    for (std::size_t s = 0; s < segmentsMany.size(); ++s) {
        const std::string bytes = test::ReadAll(segmentsMany[s]);
        EXPECT_EQ(bytes, test::ReadAll(segmentsOne[s])) << "segment " << s;
        EXPECT_EQ(segmentsMany[s].substr(many.Directory().size()),
                  segmentsOne[s].substr(one.Directory().size()));
        // A segment takes entries while it ends below the limit: every one
        // but the last reaches it, and did not before its last entry.
        if (s + 1 < segmentsMany.size()) {
            EXPECT_GE(static_cast<int64_t>(bytes.size()), kLimit) << "segment " << s;
            EXPECT_LT(static_cast<int64_t>(bytes.size() - LastFrameSize(bytes)), kLimit)
                << "segment " << s;
        }
    }
    const auto all = ReadAll(many);
    ASSERT_EQ(all.size(), kEntries);
    for (uint32_t i = 0; i < kEntries; ++i) {
        EXPECT_EQ(all[i].id, i + 1);
        EXPECT_EQ(all[i].time, 1700000000 + int64_t(i));
        ASSERT_EQ(all[i].objects.size(), 1u);
        EXPECT_EQ(all[i].objects[0].name, "f" + std::to_string(i));
        EXPECT_EQ(all[i].objects[0].Before(), Incompressible(3000, i));
    }
    // An append after the batches goes on from the last id, by either way.
    EXPECT_EQ(*many.Append(entry(999)), kEntries + 1);
    // A fresh journal object reads the same last id from disk.
    EXPECT_EQ(*ChangeJournal(together.Path()).LastId(), kEntries + 1);
}

// A journal written by the program before appends were batched.
#include "data/JournalBeforeBatching.inc"

TEST(ChangeJournalTest, AJournalOfTheEarlierProgramIsReadAndAppendedTo) {
    ScratchDir scratch;
    // The bytes of a segment of the earlier format, placed as the first segment of a fresh
    // journal.
    const std::string old(reinterpret_cast<const char*>(kJournalBeforeBatching),
                          kJournalBeforeBatchingSize);
    scratch.Write("history/00000000000000000001.seg", old);
    ChangeJournal journal(scratch.Path());
    const auto all = ReadAll(journal);
    ASSERT_EQ(all.size(), 6u);
    // What that program's `history list` showed for them.
    const std::vector<std::pair<std::string, std::string>> expected = {
        {"domain added", "domain-settings old.test"}, {"account added", "account ann@old.test"},
        {"account added", "account bob@old.test"},    {"account saved", "account ann@old.test"},
        {"account saved", "account ann@old.test"},    {"account saved", "account bob@old.test"},
    };
    for (std::size_t i = 0; i < all.size(); ++i) {
        EXPECT_EQ(all[i].id, i + 1);
        EXPECT_EQ(all[i].who, "root");
        EXPECT_EQ(all[i].program, "kestrova-admin");
        EXPECT_EQ(all[i].summary, expected[i].first);
        ASSERT_FALSE(all[i].objects.empty());
        EXPECT_EQ(all[i].objects[0].Label(), expected[i].second);
    }
    // The first entry, the added domain, holds three objects.
    EXPECT_EQ(all[0].objects.size(), 3u);
    // The records inside: MailboxLimit 100 -> 777, ForwardTo "" -> keep@old.test.
    const auto record = [](const std::optional<std::string>& bytes) {
        TAccountRecord decoded;
        // Each record must be exactly one account record long; a wrong size fails the test and
        // decodes as a default record.
        EXPECT_TRUE(bytes && bytes->size() == AccountRecordSize);
        if (bytes && bytes->size() == AccountRecordSize)
            std::copy(bytes->begin(), bytes->end(), decoded.Bytes().begin());
        return decoded;
    };
    // Ann's account did not exist before it was added.
    EXPECT_FALSE(all[1].objects[0].existedBefore);
    EXPECT_EQ(record(all[1].objects[0].After()).Alias(), "ann");
    EXPECT_EQ(record(all[3].objects[0].Before()).User().MailboxLimit(), 100);
    EXPECT_EQ(record(all[3].objects[0].After()).User().MailboxLimit(), 777);
    EXPECT_EQ(record(all[5].objects[0].Before()).User().ForwardTo(), "");
    EXPECT_EQ(record(all[5].objects[0].After()).User().ForwardTo(), "keep@old.test");
    // Bob's record sits at offset one AccountRecordSize, the second record slot of its file.
    EXPECT_EQ(all[5].objects[0].offset, int64_t(AccountRecordSize));

    // The next entries go on from 7 in the same segment, whose old bytes stay.
    std::vector<JournalEntry> batch;
    batch.push_back(MakeEntry("b", "settings", "", "x", "y"));
    batch.push_back(MakeEntry("b", "settings", "", "y", "z"));
    // The batch takes ids 7 and 8, and AppendAll returns the first of them.
    EXPECT_EQ(*journal.AppendAll(std::move(batch), true), 7u);
    const auto segments = Segments(journal);
    ASSERT_EQ(segments.size(), 1u);
    const std::string now = test::ReadAll(segments[0]);
    // The old bytes stay as the segment's prefix; the new entries follow them in the same segment.
    EXPECT_EQ(now.substr(0, old.size()), old);
    const auto after = ReadAll(journal);
    ASSERT_EQ(after.size(), 8u);
    EXPECT_EQ(after[7].id, 8u);
    EXPECT_EQ(after[7].objects[0].After(), "z");
}

TEST(ChangeJournalTest, AJournalDirectoryReplacedByALinkIsRefused) {
    ScratchDir scratch;
    ScratchDir elsewhere;
    // The journal's history directory is made a symbolic link to another scratch directory.
    ASSERT_EQ(::symlink(elsewhere.Path().c_str(), (scratch.Path() + "history").c_str()), 0);
    ChangeJournal journal(scratch.Path());
    const auto id = journal.Append(MakeEntry("a", "settings", "", "x", "y"));
    // The append fails, with a message naming the path as not a directory.
    EXPECT_FALSE(id);
    EXPECT_NE(id.message().find("is not a directory"), std::string::npos);
    DIR* dir = ::opendir(elsewhere.Path().c_str());
    // Counts the entries of the link's target other than . and .., since nothing may have been
    // written through the link.
    int count = 0;
    while (const dirent* item = ::readdir(dir))
        count += std::string(item->d_name) != "." && std::string(item->d_name) != "..";
    ::closedir(dir);
    EXPECT_EQ(count, 0);
}

TEST(ChangeJournalTest, JournalPathsAreRecognisedInEverySpelling) {
    // Matches ignore case, accept either slash, and allow a leading ./ or separator and a trailing
    // separator. history counts only as the whole first component: historyx, hist, a history
    // nested under spam and the empty path are not journal paths.
    const std::pair<std::string, bool> cases[] = {
        {"history", true},
        {"history/00000000000000000001.seg", true},
        {"HISTORY\\retention.ini", true},
        {"./history/x", true},
        {"\\history", true},
        {"/history/", true},
        {"historyx", false},
        {"spam/history", false},
        {"", false},
        {"hist", false},
    };
    for (const auto& [path, expected] : cases)
        EXPECT_EQ(IsJournalPath(path), expected) << path;
}

TEST(ChangeJournalTest, DamagedEntryBytesAreRefusedNotTrusted) {
    JournalEntry entry = MakeEntry("a", "account", "x@y", "before", "after");
    const std::string bytes = EncodeJournalEntry(entry);
    JournalEntry back;
    ASSERT_TRUE(DecodeJournalEntry(bytes, back));
    EXPECT_EQ(*back.objects[0].Before(), "before");
    // Every proper prefix of a valid encoding, from empty up to one byte short, must be refused.
    for (std::size_t cut = 0; cut < bytes.size(); ++cut)
        EXPECT_FALSE(DecodeJournalEntry(bytes.substr(0, cut), back)) << cut;
    std::string huge = bytes;
    huge[23] = '\x7f'; // the length of "who", far past the end
    EXPECT_FALSE(DecodeJournalEntry(huge, back));
    std::string many = bytes;
    // The object count sits after four texts; claim millions of objects.
    const std::size_t countAt = 20 + 4 + 1 + 4 + 14 + 4 + 0 + 4 + 11;
    // The entry holds one object, so the decoder must refuse a count its bytes cannot hold.
    many[countAt + 3] = '\x01';
    EXPECT_FALSE(DecodeJournalEntry(many, back));
}

} // namespace
} // namespace kestrova
