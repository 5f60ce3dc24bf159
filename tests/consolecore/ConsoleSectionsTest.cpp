/*
 * Tests the console's fixed section table and the lookups built on it. They also cover the
 * Ctrl+Tab walk through enabled sections and the left bar hint strings that name a section. They
 * check which sections offer restore defaults, and how DNS servers are read from resolver
 * configuration text and joined under a length limit. Each test checks plain function results,
 * with no window and no shared state between tests.
 */
#include "consolecore/ConsoleSections.h"

#include "platform/SystemDnsServers.h"

#include <gtest/gtest.h>
#include <set>

namespace kestrova {
namespace {

TEST(ConsoleSectionsTest, TableInIndexOrderWithDistinctShortcutsAndNames) {
    const char* captions[] = {"Accounts",     "Server Monitor",    "System",
                              "Professional", "Options",           "Security",
                              "Delivery",     "Instant Messaging", "Servers"};
    // Both arrays are indexed by each section's own index, so the table may be iterated in any
    // order and still be checked against them.
    const char shortcuts[] = {'A', 'M', 'S', 'P', 'O', 'E', 'D', 'I', 'R'};
    std::set<std::string_view> files;
    std::set<char> letters;
    ASSERT_EQ(ConsoleSectionTable().size(), 9u);
    for (const ConsoleSection& s : ConsoleSectionTable()) {
        EXPECT_EQ(s.caption, captions[s.index]);
        EXPECT_EQ(s.shortcutLetter, shortcuts[s.index]);
        EXPECT_FALSE(s.hint.empty());
        // The set insert returns false on a repeat, so a duplicate file name or shortcut letter
        // fails the test.
        EXPECT_TRUE(files.insert(s.fileName).second);
        EXPECT_TRUE(letters.insert(s.shortcutLetter).second) << s.shortcutLetter;
        // SectionAt must return a reference into the table itself, not a copy, for the addresses
        // to match.
        EXPECT_EQ(&SectionAt(s.index), &s);
    }
    EXPECT_EQ(SectionAt(2).panelName, "SystemTabPanel");
    EXPECT_EQ(SectionAt(7).panelName, "IMTabPanel");
    EXPECT_EQ(SectionAt(8).panelName, "ServersTabPanel");
    EXPECT_EQ(SectionAt(8).menuText, "Se&rvers");
    // An index past the table does not fail; it falls back to section 0.
    EXPECT_EQ(SectionAt(99).index, 0);
}

TEST(ConsoleSectionsTest, CtrlTabWrapsAndSkipsDisabledSections) {
    std::array<bool, SectionCount> all{};
    all.fill(true);
    struct Case {
        int current, step, expected;
    };
    // Both ends wrap: 8 forward gives 0 and 0 back gives 8. A current index outside the table,
    // here -4, still lands on a real section, 1.
    for (const Case& c : {Case{8, 1, 0}, Case{7, 1, 8}, Case{0, -1, 8}, Case{8, -1, 7},
                          Case{3, 1, 4}, Case{3, -1, 2}, Case{-4, 1, 1}}) {
        EXPECT_EQ(NextSection(c.current, c.step, all), c.expected) << c.current << " by " << c.step;
    }
    std::array<bool, SectionCount> some = all;
    some[1] = some[2] = false;
    // With sections 1 and 2 off, 0 forward jumps to 3 and 3 back jumps to 0.
    EXPECT_EQ(NextSection(0, 1, some), 3);
    EXPECT_EQ(NextSection(3, -1, some), 0);
    // Disabled sections up to the end: the search stops at section 0.
    some[6] = some[7] = some[8] = false;
    EXPECT_EQ(NextSection(5, 1, some), 0);
    // Going back from 0 wraps to 8, then passes the disabled 8, 7 and 6 and stops at 5.
    EXPECT_EQ(NextSection(0, -1, some), 5);
}

TEST(ConsoleSectionsTest, LeftBarHints) {
    // The hint is "#03" followed by the section index in two digits.
    EXPECT_EQ(LeftBarHint(5), "#0305");
    for (int i = 0; i < SectionCount; ++i)
        EXPECT_EQ(LeftBarHintSection(LeftBarHint(i)), i);
    // Rejected forms: empty, too short, index 9 past the table, a wrong prefix, a non-digit,
    // ordinary hint text, and a missing '#'.
    for (const char* other : {"", "#03", "#0309", "#0203", "#03a1", "Saves the settings", "0305"})
        EXPECT_FALSE(LeftBarHintSection(other).has_value()) << other;
    // Among the sections checked, only 2 and 7 take restore defaults; 0, 1 and 8 do not.
    EXPECT_FALSE(RestoreDefaultsApplies(0));
    EXPECT_FALSE(RestoreDefaultsApplies(1));
    EXPECT_TRUE(RestoreDefaultsApplies(2));
    EXPECT_TRUE(RestoreDefaultsApplies(7));
    EXPECT_FALSE(RestoreDefaultsApplies(8));
}

TEST(SystemDnsServersTest, ResolverConfigurationAndJoining) {
    // Only lines whose first word is exactly "nameserver" count, with leading blanks allowed and a
    // trailing "#" comment dropped. The ";" line and the "nameservers" line yield nothing.
    const auto servers = ParseResolvConf("# generated\n"
                                         "search example.test\n"
                                         "nameserver 192.0.2.53\n"
                                         "  nameserver\t2001:db8::35 # second\n"
                                         "; nameserver 198.51.100.1\n"
                                         "nameservers 203.0.113.9\n"
                                         "nameserver 198.51.100.7");
    ASSERT_EQ(servers.size(), 3u);
    EXPECT_EQ(servers[0], "192.0.2.53");
    EXPECT_EQ(servers[1], "2001:db8::35");
    EXPECT_EQ(servers[2], "198.51.100.7");
    EXPECT_EQ(JoinDnsServers(servers, 127), "192.0.2.53;2001:db8::35;198.51.100.7");
    // A server that does not fit whole is left out, never cut.
    EXPECT_EQ(JoinDnsServers(servers, 24), "192.0.2.53;2001:db8::35");
    EXPECT_EQ(JoinDnsServers({}, 127), "");
    // A configuration file that cannot be read gives an empty list rather than an error.
    EXPECT_TRUE(SystemDnsServers("/nonexistent/resolv.conf").empty());
}

} // namespace
} // namespace kestrova
