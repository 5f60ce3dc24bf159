// The server list file: what a line may hold, and changes by several writers.

#include "TestSupport.h"
#include "fleet/ServerList.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <thread>

namespace kestrova::fleet {
namespace {

// Builds a pin of 32 colon-separated pairs ("A0:A1:...:A9:A0:..."), so that the pin shape can be
// contrasted with the short "SHA256:AB" case, which must be refused.
const std::string kPin = "SHA256:" + [] {
    std::string hex;
    for (int i = 0; i < 32; ++i)
        hex += std::string(i ? ":" : "") + "A" + std::to_string(i % 10);
    return hex;
}();

TEST(ServerList, ReadsTheLinesItWritesAndRefusesEveryOtherShape) {
    struct Case {
        std::string line;
        bool good;
        ServerEntry entry;
    };
    // Each line has five tab-separated fields. The first case has no port and expects 32000. Port
    // 0 and port 65536 are refused. So are a name with a space, an empty user, a short pin, a
    // group with a space, four fields and six fields.
    const Case cases[] = {
        {"mx1\tmx1.example.test\tadmin@example.test\t\t", true,
         {"mx1", "mx1.example.test", 32000, "admin@example.test", "", ""}},
        {"eu-2\t10.0.0.2:4000\tadmin\t" + kPin + "\teurope", true,
         {"eu-2", "10.0.0.2", 4000, "admin", kPin, "europe"}},
        {"v6\t[::1]:32001\tadmin\t\t", true, {"v6", "::1", 32001, "admin", "", ""}},
        {"mx1\tmx1.example.test:0\tadmin\t\t", false, {}},
        {"mx1\tmx1.example.test:65536\tadmin\t\t", false, {}},
        {"mx 1\tmx1.example.test\tadmin\t\t", false, {}},
        {"mx1\tmx1.example.test\t\t\t", false, {}},
        {"mx1\tmx1.example.test\tadmin\tSHA256:AB\t", false, {}},
        {"mx1\tmx1.example.test\tadmin\t\tbad group", false, {}},
        {"mx1\tmx1.example.test\tadmin\t", false, {}},
        {"mx1\tmx1.example.test\tadmin\t\t\textra", false, {}},
    };
    for (const Case& c : cases) {
        std::vector<ServerEntry> entries;
        const Status parsed = ServerList::Parse("# comment\n" + c.line + "\n", entries);
        EXPECT_EQ(parsed.ok(), c.good) << c.line << ": " << parsed.message();
        if (!c.good) {
            EXPECT_NE(parsed.message().find("line 2"), std::string::npos) << parsed.message();
            continue;
        }
        ASSERT_EQ(entries.size(), 1u) << c.line;
        EXPECT_EQ(entries[0], c.entry) << c.line;
        // What is written reads back the same.
        std::vector<ServerEntry> again;
        // Format output is parsed again and must give equal entries, including the default port
        // that is filled in when none is written.
        ASSERT_TRUE(ServerList::Parse(ServerList::Format(entries), again).ok()) << c.line;
        EXPECT_EQ(again, entries) << c.line;
    }
    // Two servers of one name (letter case ignored) are one too many.
    std::vector<ServerEntry> entries;
    // "a" and "A" collide because names are compared without case, even though their hosts differ.
    EXPECT_FALSE(ServerList::Parse("a\th\tu\t\t\nA\th2\tu\t\t\n", entries).ok());
}

TEST(ServerList, WritersThatChangeItAtOnceAllKeepTheirChangeInAPrivateFile) {
    test::ScratchDir scratch;
    const std::string path = scratch.Path() + "config/kestrova/servers";
    constexpr int kWriters = 8;
    std::vector<std::thread> writers;
    // Eight threads each open their own ServerList on one path and add a distinct entry.
    // Concurrent read-modify-write updates would lose entries unless Update serialises them, and
    // the count check below would then fall short.
    for (int i = 0; i < kWriters; ++i)
        writers.emplace_back([&path, i] {
            const ServerList list(path);
            const Status added = list.Update([i](std::vector<ServerEntry>& entries) {
                entries.push_back({"s" + std::to_string(i), "127.0.0.1", 1000 + i, "admin", "",
                                   i % 2 ? "odd" : "even"});
                return Status::Ok();
            });
            EXPECT_TRUE(added.ok()) << added.message();
        });
    for (std::thread& writer : writers)
        writer.join();
    const ServerList list(path);
    std::vector<ServerEntry> entries;
    ASSERT_TRUE(list.Load(entries).ok());
    EXPECT_EQ(entries.size(), static_cast<std::size_t>(kWriters));
    struct stat info {};
    ASSERT_EQ(::stat(path.c_str(), &info), 0);
    // Only owner read/write may remain, whatever the process umask allows.
    EXPECT_EQ(info.st_mode & 0777, 0600u);

    // A change that fails leaves the file as it was.
    const std::string before = test::ReadAll(path);
    // The callback empties the list and then fails. The file must stay byte for byte unchanged, so
    // nothing may be written before the callback succeeds.
    EXPECT_FALSE(list.Update([](std::vector<ServerEntry>& all) {
                         all.clear();
                         return Status::Failure("no");
                     })
                     .ok());
    EXPECT_EQ(test::ReadAll(path), before);

    // Choosing by name and group takes each server once.
    std::vector<ServerEntry> chosen;
    // "S3" and "s0" match by name regardless of case, and "odd" adds s1, s3, s5 and s7. s3 is
    // matched twice but appears once, giving five servers.
    ASSERT_TRUE(ServerList::Select(entries, {"S3", "s0"}, {"odd"}, chosen).ok());
    std::vector<std::string> names;
    for (const ServerEntry& entry : chosen)
        names.push_back(entry.name);
    std::vector<std::string> expected = {"s0", "s1", "s3", "s5", "s7"};
    // Sorted first, because the order Select returns is not what is checked.
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, expected);
    // An unknown name or an unknown group makes the whole selection fail.
    EXPECT_FALSE(ServerList::Select(entries, {"nope"}, {}, chosen).ok());
    EXPECT_FALSE(ServerList::Select(entries, {}, {"nope"}, chosen).ok());
}

} // namespace
} // namespace kestrova::fleet
