// TAccountCache: its size from the settings, the two validation modes, the
// choice of entry on a store, and the entry layout.

#include "store/accounts/AccountCache.h"

#include "TestSupport.h"
#include "store/settings/ServerSettings.h"
#include "support/FileSystem.h"

#include <climits>
#include <fcntl.h>
#include <fstream>
#include <gtest/gtest.h>
#include <sys/stat.h>

namespace kestrova {
namespace {

using test::ScratchDir;

constexpr double kSecond = 1.0 / 86400.0;

TAccountRecord Account(const std::string& alias) {
    TAccountRecord rec;
    rec.SetAlias(alias);
    rec.User().SetPassword("pw-" + alias);
    return rec;
}

void Append(const std::string& path, const std::string& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::app);
    out << bytes;
}

void Overwrite(const std::string& path, const std::string& bytes) {
    std::fstream out(path, std::ios::binary | std::ios::in | std::ios::out);
    out.seekp(0);
    out << bytes;
}

void SetModified(const std::string& path, time_t seconds, long nanoseconds) {
    const timespec times[2] = {{seconds, nanoseconds}, {seconds, nanoseconds}};
    ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
}

// A cache whose domains live below a scratch directory, with a clock the test
// moves by hand.
struct CacheFixture {
    ScratchDir dir;
    double now = 1.0;
    TAccountCache cache{[this](std::string_view domain) {
                            if (domain == "unknown.test")
                                return std::string();
                            return dir.Path() + std::string(domain) + "/users.cfg";
                        },
                        [this] {
                            return now;
                        }};
    std::string UsersFile(const std::string& domain) {
        return dir.Write(domain + "/users.cfg", std::string(2848, '\0'));
    }
};

TEST(AccountCacheTest, SizeFromTheSettings) {
    struct Case {
        uint8_t storage;
        int32_t megabytes;
        int32_t entries;
    };
    const std::vector<Case> cases = {
        {0, 10, 1227}, // 10 × 1048576 / 8544
        {0, 1, 122},
        {1, 10, 0}, // only the Professional Memory File System
        {2, 10, 0},
        {0, 0, 0},
        {0, -5, 0},
        {0, INT32_MAX, INT32_MAX}, // no overflow; entries are allocated only when used
    };
    for (const Case& c : cases) {
        TServerSettings settings;
        settings.SetU8(SettingsOffset::AccountStorageType, c.storage);
        settings.SetI32(SettingsOffset::MemoryModeCache, c.megabytes);
        EXPECT_EQ(SizeAccountCache(settings), c.entries) << int(c.storage) << "/" << c.megabytes;
    }
}

TEST(AccountCacheTest, WithoutEntriesEveryLookupMisses) {
    CacheFixture f;
    f.UsersFile("example.com");
    f.cache.Store("john", "example.com", Account("john"));
    EXPECT_EQ(f.cache.Used(), 0);
    EXPECT_FALSE(f.cache.Lookup("john", "example.com", AccountCacheValidation::Time));
    EXPECT_FALSE(f.cache.Lookup("john", "example.com", AccountCacheValidation::FileStamp));
}

TEST(AccountCacheTest, FileStampModeFollowsUsersCfg) {
    CacheFixture f;
    f.cache.Resize(10);
    const std::string path = f.UsersFile("example.com");
    f.cache.Store("John", "Example.COM", Account("john"));
    auto hit = f.cache.Lookup("JOHN", "example.com", AccountCacheValidation::FileStamp);
    ASSERT_TRUE(hit.has_value());
    EXPECT_EQ(hit->User().Password(), "pw-john");

    // users.cfg grew: the next lookup must read the file again.
    Append(path, std::string(2848, '\1'));
    EXPECT_FALSE(f.cache.Lookup("john", "example.com", AccountCacheValidation::FileStamp));
    f.cache.Store("john", "example.com", Account("john"));
    EXPECT_TRUE(f.cache.Lookup("john", "example.com", AccountCacheValidation::FileStamp));

    // Unknown domains and a vanished file validate nothing.
    f.cache.Store("x", "unknown.test", Account("x"));
    EXPECT_FALSE(f.cache.Lookup("x", "unknown.test", AccountCacheValidation::FileStamp));
    ASSERT_EQ(::unlink(path.c_str()), 0);
    EXPECT_FALSE(f.cache.Lookup("john", "example.com", AccountCacheValidation::FileStamp));
}

TEST(AccountCacheTest, InPlaceSaveWithinTwoSecondsIsNotServedStale) {
    CacheFixture f;
    f.cache.Resize(10);
    const std::string path = f.UsersFile("example.com");
    const time_t even = 1700000000; // an even second
    SetModified(path, even, 100000000);
    const int32_t dosBefore = FileStamp(path);
    f.cache.Store("john", "example.com", Account("john"));
    ASSERT_TRUE(f.cache.Lookup("john", "example.com", AccountCacheValidation::FileStamp));

    // The same size and the same two-second DOS stamp: only the finer identity
    // of the file tells that the password changed.
    Overwrite(path, std::string(16, '\7'));
    SetModified(path, even, 900000000);
    ASSERT_EQ(FileStamp(path), dosBefore);
    ASSERT_EQ(FileSizeOf(path), 2848);
    EXPECT_FALSE(f.cache.Lookup("john", "example.com", AccountCacheValidation::FileStamp));
}

TEST(AccountCacheTest, TimeModeIsThirtySecondsSinceLastUse) {
    CacheFixture f;
    f.cache.Resize(10);
    f.now = 100 * kSecond;
    f.cache.Store("john", "example.com", Account("john")); // no users.cfg needed
    const auto lookupAt = [&](double seconds) {
        f.now = seconds * kSecond;
        return f.cache.Lookup("john", "example.com", AccountCacheValidation::Time).has_value();
    };
    EXPECT_TRUE(lookupAt(129));  // renews the entry
    EXPECT_TRUE(lookupAt(158));  // 29 s after the last use
    EXPECT_FALSE(lookupAt(189)); // 31 s
    EXPECT_FALSE(lookupAt(50));  // a clock that went back proves nothing
    // The file-stamp mode ignores time but wants a users.cfg.
    f.UsersFile("example.com");
    EXPECT_FALSE(lookupAt(1000));
    f.cache.Store("john", "example.com", Account("john"));
    f.now = 5000 * kSecond;
    EXPECT_TRUE(f.cache.Lookup("john", "example.com", AccountCacheValidation::FileStamp));
}

TEST(AccountCacheTest, StoreReusesKeysThenFreeEntriesThenTheOldest) {
    CacheFixture f;
    f.cache.Resize(3);
    for (const char* alias : {"a", "b", "c"}) {
        f.now += kSecond;
        f.cache.Store(alias, "example.com", Account(alias));
    }
    f.now += kSecond;
    ASSERT_TRUE(f.cache.Lookup("a", "example.com", AccountCacheValidation::Time)); // renews a
    f.now += kSecond;
    f.cache.Store("d", "example.com", Account("d")); // b is now the oldest
    EXPECT_EQ(f.cache.Used(), 3);
    EXPECT_FALSE(f.cache.Lookup("b", "example.com", AccountCacheValidation::Time));
    for (const char* alias : {"a", "c", "d"})
        EXPECT_TRUE(f.cache.Lookup(alias, "example.com", AccountCacheValidation::Time)) << alias;

    // The same keys take the same entry.
    TAccountRecord changed = Account("c");
    changed.User().SetPassword("new");
    f.cache.Store("C", "EXAMPLE.com", changed);
    EXPECT_EQ(f.cache.Used(), 3);
    EXPECT_EQ(f.cache.Lookup("c", "example.com", AccountCacheValidation::Time)->User().Password(),
              "new");
    // The same local part in another domain is another entry.
    EXPECT_FALSE(f.cache.Lookup("c", "example.org", AccountCacheValidation::Time));

    // Keys the entry cannot hold are not cached.
    const std::string longKey(128, 'k');
    f.cache.Store(longKey, "example.com", Account("k"));
    EXPECT_FALSE(f.cache.Lookup(longKey, "example.com", AccountCacheValidation::Time));
    EXPECT_TRUE(f.cache.Lookup("d", "example.com", AccountCacheValidation::Time));
}

TEST(AccountCacheTest, ResizeClearAndForget) {
    CacheFixture f;
    f.cache.Resize(5);
    f.cache.Store("a", "example.com", Account("a"));
    f.cache.Store("b", "example.org", Account("b"));
    f.cache.Resize(5); // the same size keeps the entries
    EXPECT_EQ(f.cache.Used(), 2);
    f.cache.ForgetDomain("EXAMPLE.COM");
    EXPECT_FALSE(f.cache.Lookup("a", "example.com", AccountCacheValidation::Time));
    EXPECT_TRUE(f.cache.Lookup("b", "example.org", AccountCacheValidation::Time));
    f.cache.Resize(6); // a new size frees everything
    EXPECT_EQ(f.cache.Capacity(), 6);
    EXPECT_EQ(f.cache.Used(), 0);
    EXPECT_FALSE(f.cache.Lookup("b", "example.org", AccountCacheValidation::Time));
    f.cache.Store("b", "example.org", Account("b"));
    f.cache.Clear();
    EXPECT_EQ(f.cache.Used(), 0);
}

TEST(AccountCacheTest, VisitOnlyValidEntriesAndAllowStoresWhileVisiting) {
    CacheFixture f;
    f.cache.Resize(100);
    f.UsersFile("example.com");
    const std::string changing = f.UsersFile("example.org");
    f.cache.Store("a", "example.com", Account("a"));
    f.cache.Store("b", "example.org", Account("b"));
    f.cache.Store("c", "example.com", Account("c"));
    Append(changing, "x");

    std::vector<std::string> seen;
    const bool stopped = f.cache.VisitValid(
        AccountCacheValidation::FileStamp,
        [&](std::string_view local, std::string_view domain, const TAccountRecord& rec) {
            seen.push_back(std::string(local) + "@" + std::string(domain) + "=" + rec.Alias());
            // A login stores the record it accepts: the cache grows meanwhile.
            for (int i = 0; i < 50; ++i)
                f.cache.Store("n" + std::to_string(i) + std::string(local), "example.com",
                              Account("n"));
            return false;
        });
    EXPECT_FALSE(stopped);
    ASSERT_GE(seen.size(), 2u);
    EXPECT_EQ(seen[0], "a@example.com=a");
    EXPECT_EQ(seen[1], "c@example.com=c");
    for (const std::string& s : seen)
        EXPECT_EQ(s.find("example.org"), std::string::npos) << s;

    int visits = 0;
    EXPECT_TRUE(f.cache.VisitValid(
        AccountCacheValidation::Time,
        [&](std::string_view, std::string_view, const TAccountRecord&) { return ++visits == 2; }));
    EXPECT_EQ(visits, 2);
}

TEST(AccountCacheTest, EntryLayout) {
    TAccountCacheEntry entry;
    entry.SetKey1("john");
    entry.SetKey2("example.com");
    TAccountRecord rec;
    rec.SetAlias("john");
    entry.SetRecord(rec);
    entry.SetLastUse(45000.5);
    entry.SetStamp(0x12345678, 2848);
    EXPECT_EQ(entry.U8(0), 4);
    EXPECT_EQ(entry.U8(1), 'j');
    EXPECT_EQ(entry.U8(128), 11);
    EXPECT_EQ(entry.U8(129), 'e');
    EXPECT_EQ(entry.U8(256 + 260), 4); // the record's Alias length byte
    EXPECT_EQ(entry.U8(256 + 261), 'j');
    EXPECT_EQ(entry.I32(3112), 0x12345678);
    EXPECT_EQ(entry.I32(3116), 2848);
    EXPECT_EQ(entry.LastUse(), 45000.5);
    EXPECT_TRUE(entry.Record() == rec);
}

} // namespace
} // namespace kestrova
