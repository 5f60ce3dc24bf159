// The A–Z order of a users.cfg: its pages put together are the file's aliases
// sorted (the expectation sorted here by its own rule), and a record another
// process appends or renames between two page requests is in the next page.

#include "store/accounts/AliasOrderIndex.h"

#include "AccountBuilders.h"
#include "TestSupport.h"
#include "store/accounts/AccountFile.h"

#include <algorithm>
#include <gtest/gtest.h>
#include <random>
#include <sys/wait.h>
#include <tuple>
#include <unistd.h>

namespace kestrova {
namespace {

using test::ScratchDir;

// Latin-1 lower case by hand: A–Z and À–Þ (not ×) move up by 32.
std::string Folded(const std::string& text) {
    std::string out = text;
    for (char& c : out) {
        const auto b = static_cast<unsigned char>(c);
        if ((b >= 'A' && b <= 'Z') || (b >= 0xC0 && b <= 0xDE && b != 0xD7))
            c = static_cast<char>(b + 32);
    }
    return out;
}

// The aliases of `aliases` (in file order) sorted A–Z with their positions:
// by the address the tree shows (first item, folded, then "@"), then the
// alias as stored, then the position.
std::vector<AliasOrderEntry> Expected(const std::vector<std::string>& aliases) {
    std::vector<std::tuple<std::string, std::string, int32_t>> keyed;
    for (std::size_t i = 0; i < aliases.size(); ++i)
        keyed.emplace_back(Folded(aliases[i].substr(0, aliases[i].find(';'))) + "@", aliases[i],
                           static_cast<int32_t>(i));
    std::sort(keyed.begin(), keyed.end());
    std::vector<AliasOrderEntry> out;
    for (const auto& [key, alias, position] : keyed)
        out.push_back(AliasOrderEntry{position, alias});
    return out;
}

std::vector<AliasOrderEntry> AllPages(const std::string& path, int32_t pageSize) {
    std::vector<AliasOrderEntry> all;
    for (int32_t first = 0;; first += pageSize) {
        const auto page = AliasOrderSlice(path, first, pageSize);
        EXPECT_TRUE(page.has_value());
        if (!page)
            break;
        EXPECT_EQ(page->first, first);
        EXPECT_LE(static_cast<int32_t>(page->entries.size()), pageSize);
        all.insert(all.end(), page->entries.begin(), page->entries.end());
        if (first + pageSize >= page->total)
            break;
    }
    return all;
}

void WriteFile(const std::string& path, const std::vector<std::string>& aliases) {
    std::vector<TAccountRecord> records;
    for (const std::string& alias : aliases)
        records.push_back(test::User(alias, alias.empty() ? "x" : alias, "pw"));
    ASSERT_TRUE(ReplaceAccountFile(path, records).ok());
}

class AliasOrderIndexTest : public ::testing::Test {
protected:
    ScratchDir dir;
    std::string path = dir.Path() + "/users.cfg";
    void TearDown() override {
        SetAliasOrderQuietNs(2'000'000'000);
        ForgetAliasOrder(path);
    }
};

TEST_F(AliasOrderIndexTest, PagesTogetherAreTheAliasesSorted) {
    // Letter case, Latin-1 letters, several items, an empty alias, equal
    // aliases, then a few thousand in random order.
    std::vector<std::string> aliases = {"zoe", "Zoe", "\xC9mile", "emile", "\xE9mile", "", "b;a", "b.c", "b;0",
                                        "anna", "Anna", "anna", "\xD7x", "\xF7y", "0start", "_x"};
    std::mt19937 random(42);
    for (int i = 0; i < 2600; ++i) {
        std::string alias;
        const int length = 1 + static_cast<int>(random() % 12);
        for (int k = 0; k < length; ++k)
            alias += "abcXYZ.-_09\xE4\xC4"[random() % 14];
        aliases.push_back(alias);
    }
    WriteFile(path, aliases);
    SetAliasOrderQuietNs(0);
    const std::vector<AliasOrderEntry> expected = Expected(aliases);
    for (const int32_t pageSize : {1000, 7, 1}) {
        SCOPED_TRACE(pageSize);
        EXPECT_EQ(AllPages(path, pageSize), expected);
    }
    // Beyond the end: an empty page that still says how many there are.
    const auto beyond = AliasOrderSlice(path, 100000, 1000);
    ASSERT_TRUE(beyond.has_value());
    EXPECT_TRUE(beyond->entries.empty());
    EXPECT_EQ(beyond->total, static_cast<int32_t>(aliases.size()));
}

TEST_F(AliasOrderIndexTest, RecordsOfAPageAreThoseOfTheFile) {
    SetAliasOrderQuietNs(0);
    const std::vector<std::string> aliases = {"dora", "Carl", "bea", "anna", "eve"};
    WriteFile(path, aliases);
    const auto page = ReadAliasOrderRecords(path, 1, 3);
    ASSERT_TRUE(page.has_value());
    EXPECT_EQ(page->total, 5);
    EXPECT_EQ(page->first, 1);
    std::vector<std::pair<int32_t, std::string>> got;
    for (const AliasOrderRecord& r : page->records) {
        got.emplace_back(r.position, r.record.Alias());
        EXPECT_EQ(r.record.User().Username(), r.record.Alias()) << "the whole record is read";
    }
    const std::vector<std::pair<int32_t, std::string>> want = {{2, "bea"}, {1, "Carl"}, {0, "dora"}};
    EXPECT_EQ(got, want);
}

TEST_F(AliasOrderIndexTest, OrderOfAFileWrittenJustNowIsNotKept) {
    // A write within the same tick of the file system's clock could leave the
    // stamp as it was: a file changed less than two seconds ago is read anew.
    WriteFile(path, {"b", "a"});
    const uint64_t builds = AliasOrderBuilds();
    for (int i = 0; i < 2; ++i) {
        const auto page = AliasOrderSlice(path, 0, 10);
        ASSERT_TRUE(page.has_value());
        EXPECT_EQ(page->entries, (std::vector<AliasOrderEntry>{{1, "a"}, {0, "b"}}));
    }
    EXPECT_EQ(AliasOrderBuilds(), builds + 2);
}

TEST_F(AliasOrderIndexTest, MissingFileHasNoOrder) {
    EXPECT_FALSE(AliasOrderSlice(path, 0, 10).has_value());
    WriteFile(path, {"a"});
    EXPECT_TRUE(AliasOrderSlice(path, 0, 10).has_value());
    ASSERT_EQ(::unlink(path.c_str()), 0);
    EXPECT_FALSE(AliasOrderSlice(path, 0, 10).has_value());
}

// Runs `change` in a child process and waits for it.
template <typename F> void InOtherProcess(F change) {
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0)
        ::_exit(change() ? 0 : 1);
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
}

TEST_F(AliasOrderIndexTest, ChangesByAnotherProcessAreSeenOnTheNextPage) {
    // The order is kept from the first request on (no two-second wait here).
    SetAliasOrderQuietNs(0);
    std::vector<std::string> aliases;
    for (int i = 0; i < 30; ++i)
        aliases.push_back("user" + std::to_string(100 + i));
    WriteFile(path, aliases);
    const uint64_t builds = AliasOrderBuilds();
    EXPECT_EQ(AllPages(path, 10), Expected(aliases));
    EXPECT_EQ(AliasOrderBuilds(), builds + 1) << "the first request builds the order once";
    EXPECT_EQ(AllPages(path, 10), Expected(aliases));
    EXPECT_EQ(AliasOrderBuilds(), builds + 1) << "an unchanged file is not read again";

    // Appended by another process: it sorts first.
    InOtherProcess([&] { return WriteAccountRecord(path, test::User("aaron", "aaron", "pw"), -1).ok(); });
    aliases.push_back("aaron");
    EXPECT_EQ(AllPages(path, 10), Expected(aliases));

    // Renamed in place by another process: same size, same inode.
    InOtherProcess([&] { return WriteAccountRecord(path, test::User("Zack", "z", "pw"), 3).ok(); });
    aliases[3] = "Zack";
    const auto last = AliasOrderSlice(path, 30, 10);
    ASSERT_TRUE(last.has_value());
    ASSERT_EQ(last->entries.size(), 1u);
    EXPECT_EQ(last->entries[0], (AliasOrderEntry{3, "Zack"}));
    EXPECT_EQ(AllPages(path, 10), Expected(aliases));

    // Removed (the file is replaced): the order has one record fewer.
    InOtherProcess([&] { return RemoveAccountRecord(path, 0).ok(); });
    aliases.erase(aliases.begin());
    EXPECT_EQ(AllPages(path, 10), Expected(aliases));
}

} // namespace
} // namespace kestrova
