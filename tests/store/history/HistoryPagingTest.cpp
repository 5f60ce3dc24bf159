// Paging through the change history: a page at any depth holds what a full
// reading holds at that place, while other processes append.

#include "TestSupport.h"
#include "store/history/ChangeJournal.h"
#include "store/history/LocalHistory.h"
#include "store/install/Installation.h"
#include "support/PathForm.h"

#include <filesystem>
#include <functional>
#include <gtest/gtest.h>
#include <random>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace kestrova {
namespace {

using test::ScratchDir;

// An entry of about `size` incompressible bytes, so that a few dozen fill a
// small segment.
JournalEntry Entry(const std::string& who, uint32_t seed, std::size_t size = 2000) {
    std::mt19937 random(seed);
    std::string bytes(size, '\0');
    for (char& c : bytes)
        c = static_cast<char>(random());
    JournalEntry entry;
    entry.who = who;
    entry.program = "kestrova-admin";
    entry.summary = "account saved";
    JournalObject object;
    object.kind = "account";
    object.name = "user" + std::to_string(seed) + "@example.com";
    EXPECT_TRUE(object.SetBefore(bytes));
    EXPECT_TRUE(object.SetAfter("x"));
    entry.objects.push_back(std::move(object));
    return entry;
}

std::size_t SegmentCount(const ChangeJournal& journal) {
    std::size_t count = 0;
    for (const auto& item : std::filesystem::directory_iterator(journal.Directory()))
        count += item.path().extension() == ".seg" ? 1 : 0;
    return count;
}

std::string Who(uint32_t i) {
    return i % 3 == 0 ? "alice" : "bob";
}

std::vector<uint64_t> FullScan(const ChangeJournal& journal, const JournalFilter& filter) {
    std::vector<uint64_t> ids;
    EXPECT_TRUE(journal.Read(filter, JournalOrder::NewestFirst, [&](const JournalEntry& entry) {
        ids.push_back(entry.id);
        return true;
    }));
    return ids;
}

// Every page of `most` entries from the newest, as the console and the
// remote listing ask for them; `between` runs after each page.
std::vector<uint64_t> Paged(HistorySource& source, const JournalFilter& filter, std::size_t most,
                            const std::function<void()>& between = {}) {
    std::vector<uint64_t> ids;
    uint64_t before = 0;
    for (int pages = 0; pages < 10000; ++pages) {
        const auto page = source.List(filter, before, most);
        EXPECT_TRUE(page) << page.message();
        if (!page)
            break;
        EXPECT_LE(page->items.size(), most);
        for (const HistoryItem& item : page->items)
            ids.push_back(item.id);
        if (page->nextBefore == 0)
            break;
        EXPECT_EQ(page->nextBefore, page->items.back().id);
        before = page->nextBefore;
        if (between)
            between();
    }
    return ids;
}

class HistoryPaging : public ::testing::Test {
protected:
    HistoryPaging() : installation_(scratch_.Path()), journal_(installation_.Paths().ConfigDir) {
        std::filesystem::create_directories(ToHostPath(installation_.Paths().ConfigDir));
        // Small segments (the limit follows the size limit), and no entry old
        // or many enough to be dropped.
        EXPECT_TRUE(journal_.SaveRetention({0, 1 << 20}));
    }

    void Fill(uint32_t from, uint32_t count) {
        for (uint32_t i = from; i < from + count; ++i)
            ASSERT_TRUE(journal_.Append(Entry(Who(i), i), false)); // not flushed: speed
    }

    ScratchDir scratch_;
    Installation installation_;
    ChangeJournal journal_;
};

TEST_F(HistoryPaging, PagesAtEveryDepthEqualAFullReading) {
    Fill(1, 300);
    ASSERT_GE(SegmentCount(journal_), 4u);
    LocalHistory history(installation_);
    JournalFilter everything;
    JournalFilter alice;
    alice.who = "alice";
    JournalFilter someObjects;
    someObjects.objectPattern = "account user1*";
    for (const JournalFilter& filter : {everything, alice, someObjects}) {
        const auto all = FullScan(journal_, filter);
        ASSERT_FALSE(all.empty());
        for (const std::size_t most : {std::size_t(1), std::size_t(7), std::size_t(64)})
            EXPECT_EQ(Paged(history, filter, most), all) << "page size " << most;
    }

    // A cursor between segments and at their edges: exactly the entries
    // below it, newest first.
    for (const uint64_t before : {uint64_t(2), uint64_t(61), uint64_t(62), uint64_t(150),
                                  uint64_t(300), uint64_t(301), uint64_t(100000)}) {
        JournalFilter bounded;
        bounded.beforeId = before;
        const auto ids = FullScan(journal_, bounded);
        std::vector<uint64_t> expected;
        for (uint64_t id = std::min<uint64_t>(before - 1, 300); id >= 1; --id)
            expected.push_back(id);
        EXPECT_EQ(ids, expected) << "before " << before;
        std::vector<uint64_t> oldest;
        ASSERT_TRUE(journal_.Read(bounded, JournalOrder::OldestFirst, [&](const JournalEntry& e) {
            oldest.push_back(e.id);
            return true;
        }));
        EXPECT_EQ(oldest, std::vector<uint64_t>(expected.rbegin(), expected.rend()));
    }
}

TEST_F(HistoryPaging, AnotherProcessAppendingBetweenPagesNeitherRepeatsNorHidesAnEntry) {
    Fill(1, 120);
    LocalHistory history(installation_);
    const std::string configDir = installation_.Paths().ConfigDir;
    uint32_t next = 1000;
    // After each page another process appends a few dozen entries, enough to
    // start new segments while the listing goes on.
    const auto append = [&] {
        const uint32_t from = next;
        next += 40;
        const pid_t pid = ::fork();
        ASSERT_GE(pid, 0);
        if (pid == 0) {
            ChangeJournal own(configDir);
            for (uint32_t i = from; i < from + 40; ++i)
                if (!own.Append(Entry(Who(i), i), false))
                    ::_exit(1);
            ::_exit(0);
        }
        int status = 0;
        ASSERT_EQ(::waitpid(pid, &status, 0), pid);
        ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    };
    const auto ids = Paged(history, {}, 25, append);
    // The listing is of the history as it was at its first page: 120 down
    // to 1, each once.
    std::vector<uint64_t> expected;
    for (uint64_t id = 120; id >= 1; --id)
        expected.push_back(id);
    EXPECT_EQ(ids, expected);
    // And the entries appended meanwhile are all there, after them.
    EXPECT_EQ(*journal_.LastId(), 120u + (next - 1000));
    EXPECT_EQ(FullScan(journal_, {}).size(), 120u + (next - 1000));
}

// A pipe put in place of a segment (the journal's directory is the owner's,
// but a reader must not hang on anyone's mistake): readers pass it by, and
// the next append goes on after the last real entry.
TEST_F(HistoryPaging, APipeInPlaceOfASegmentStallsNoReader) {
    Fill(1, 5);
    const std::string pipe = journal_.Directory() + "00000000000000000900.seg";
    ASSERT_EQ(::mkfifo(pipe.c_str(), 0600), 0);
    const pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        // A reader that hangs ends the child, and the test fails.
        ::alarm(20);
        ChangeJournal own(installation_.Paths().ConfigDir);
        LocalHistory history(installation_);
        const auto page = history.List({}, 0, 10);
        const auto last = own.LastId();
        const auto found = own.Find(3);
        ::_exit(page && page->items.size() == 5 && last && *last == 5 && found && found->has_value()
                    ? 0
                    : 1);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0)
        << (WIFSIGNALED(status) ? "the reader hung" : "the reader failed");
}

} // namespace
} // namespace kestrova
