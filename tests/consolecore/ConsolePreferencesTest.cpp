/*
 * These tests fix the byte layout of the console preferences block. They cover a default
 * TConsolePreferences, setters writing at fixed offsets, LoadStored reading a stored value over
 * the defaults, and ApplyLoadRules repairing zero counts. Window placement goes through
 * StoreWindowState and then PlacementFromPreferences, so both directions over the window fields
 * meet in one case table. The branding tests write an info.xml into a scratch directory and load
 * it over ConsoleBranding::BuiltIn. The recent-installation tests run the list helpers and
 * HoldsInstallation against directories made on disk.
 */
#include "consolecore/ConsolePreferences.h"

#include "TestSupport.h"
#include "consolecore/ConsoleBranding.h"
#include "consolecore/RecentInstallations.h"

#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>

namespace kestrova {
namespace {

namespace P = PreferencesOffset;

// The first offset where two blocks differ, or -1.
long FirstDifference(const std::string& a, const std::string& b) {
    const std::size_t n = std::min(a.size(), b.size());
    for (std::size_t i = 0; i < n; ++i) {
        if (a[i] != b[i])
            return static_cast<long>(i);
    }
    // When the common prefix matches, a length mismatch is reported at the shorter length, so "ab"
    // against "abc" gives 2 and a truncated block never passes as equal.
    return a.size() == b.size() ? -1 : static_cast<long>(n);
}

TEST(ConsolePreferencesTest, AbsentValueGivesTheDocumentedDefaults) {
    const TConsolePreferences p;
    EXPECT_EQ(p.ConnectPort(), "32000");
    EXPECT_EQ(p.SearchShowCount(), 1000);
    EXPECT_EQ(p.SearchPosition(), 0);
    EXPECT_EQ(p.MonitorMaxHistory(), 1000);
    EXPECT_TRUE(p.MonitorSessions());
    EXPECT_EQ(p.WindowHeight(), 0);
    // Inverted switches read checked from their zero bytes.
    for (int i = 0; i < MonitorSwitchCount; ++i)
        EXPECT_TRUE(p.MonitorSwitchChecked(i));
    EXPECT_TRUE(p.HistoryFilterChecked(HistoryFilter::Client));
    EXPECT_TRUE(p.MonitorControlChecked());
    // Everything else is zero: the port's bytes and the three rule fields.
    std::string expected(ConsolePreferencesSize, '\0');
    // The port is a length-prefixed string of 6 bytes: the length byte 5, then the five digits.
    expected.replace(P::ConnectPort, 6,
                     std::string("\x05"
                                 "32000",
                                 6));
    // Counts are stored low byte first, so 1000 (0x03E8) is 0xE8 followed by 0x03.
    expected[P::SearchShowCount] = static_cast<char>(1000 & 0xFF);
    expected[P::SearchShowCount + 1] = static_cast<char>(1000 >> 8);
    expected[P::MonitorSessions] = 1;
    expected[P::MonitorMaxHistory] = static_cast<char>(1000 & 0xFF);
    expected[P::MonitorMaxHistory + 1] = static_cast<char>(1000 >> 8);
    // The whole Stored() block is compared, so any stray nonzero byte elsewhere fails the test.
    EXPECT_EQ(FirstDifference(p.Stored(), expected), -1);
}

TEST(ConsolePreferencesTest, AccessorsWriteAtTheirOffsets) {
    TConsolePreferences p;
    // Zeroing the block first removes the defaults, so each setter's write is the only nonzero
    // byte at its offset.
    p.Bytes().fill(0);
    p.SetConnectUser("admin");
    p.SetConnectHost("mail.example.test");
    p.SetConnectHostHistory(0, "first");
    p.SetConnectHostHistory(7, "last");
    p.SetMonitorGraphType(2);
    p.SetMonitorSwitchChecked(1, false);
    p.SetHistoryFilterChecked(HistoryFilter::SMTP, false);
    p.SetHistoryFilterIP("10.0.0.1");
    p.SetHistoryFilterAmount("5");
    p.SetAccountDeleteOption(true);
    p.SetMonitorControlChecked(false);
    p.SetEditorMaximized(true);
    p.SetEditorExampleHeight(0x0102);
    p.SetSearchAccountText("bob");
    p.SetSearchDomainText("example.test");
    p.SetLastLoginName(std::string(40, 'n')); // cut to 31
    p.SetMonitorDomainHistory("a.test;b.test;");
    p.SetMonitorAccountHistory("x;");

    const auto& b = p.Bytes();
    // Strings are length-prefixed: the byte at the offset holds the length ("admin" gives 5) and
    // the characters follow. "mail.example.test" gives 17.
    EXPECT_EQ(b[P::ConnectUser], 5);
    EXPECT_EQ(b[P::ConnectUser + 1], 'a');
    EXPECT_EQ(b[P::ConnectHost], 17);
    EXPECT_EQ(b[836], 5);          // host history entry 0
    EXPECT_EQ(b[836 + 7 * 33], 4); // entry 7, 33 bytes apart
    EXPECT_EQ(b[836 + 7 * 33 + 1], 'l');
    // Raw offsets are checked here, not the P:: names, so a shifted constant in PreferencesOffset
    // would still fail.
    EXPECT_EQ(b[416], 2);
    // The neighbouring bytes 420 and 422 stay 0 around the one cleared at 421, so the setter
    // touches only its own byte.
    EXPECT_EQ(b[420], 0);
    EXPECT_EQ(b[421], 1); // unchecked switch stores 1
    EXPECT_EQ(b[422], 0);
    EXPECT_EQ(b[441 + 3], 1); // the SMTP filter box, fourth of eight
    EXPECT_EQ(b[449], 8);
    EXPECT_EQ(b[769], 1);
    EXPECT_EQ(b[834], 1);
    EXPECT_EQ(b[835], 1);
    EXPECT_EQ(b[1100], 1);
    // 0x0102 is stored low byte first.
    EXPECT_EQ(b[1104], 0x02);
    EXPECT_EQ(b[1105], 0x01);
    // The search texts and histories are length-prefixed too: "bob" gives 3, "example.test" 12,
    // the 40-character login name 31, "a.test;b.test;" 14 and "x;" 2.
    EXPECT_EQ(b[1110], 3);
    EXPECT_EQ(b[1238], 12);
    EXPECT_EQ(b[1366], 31);
    EXPECT_EQ(b[1398], 14);
    EXPECT_EQ(b[1526], 2);
    EXPECT_EQ(p.ConnectHostHistory(7), "last");
    EXPECT_EQ(p.ConnectHostHistory(8), "");
    EXPECT_FALSE(p.MonitorSwitchChecked(1));
    EXPECT_FALSE(p.HistoryFilterChecked(HistoryFilter::SMTP));
    // POP3 was never set after the block was zeroed, and a zero byte reads as checked.
    EXPECT_TRUE(p.HistoryFilterChecked(HistoryFilter::POP3));
}

TEST(ConsolePreferencesTest, StoredValueIsReadOverTheDefaultsAndKeepsReservedBytes) {
    std::string stored(ConsolePreferencesSize, '\0');
    // A varying byte pattern is used, so a shifted or reordered copy shows up as a difference.
    for (std::size_t i = 0; i < stored.size(); ++i)
        stored[i] = static_cast<char>(i * 7 + 3);
    // Rule fields hold values that need no correction.
    TConsolePreferences p;
    ASSERT_TRUE(p.LoadStored(stored));
    EXPECT_NE(p.SearchShowCount(), 0);
    // The stored block comes back unchanged, including bytes that no accessor names.
    EXPECT_EQ(FirstDifference(p.Stored(), stored), -1);

    // A shorter value keeps the zeroed tail and the rules fill it.
    TConsolePreferences shortBlock;
    // Sixteen bytes of 0x01 cover WindowHeight, which reads 0x01010101. The zero tail leaves the
    // port and show count for the rules to fill.
    ASSERT_TRUE(shortBlock.LoadStored(std::string(16, '\x01')));
    EXPECT_EQ(shortBlock.WindowHeight(), 0x01010101);
    EXPECT_EQ(shortBlock.ConnectPort(), "32000");
    EXPECT_EQ(shortBlock.SearchShowCount(), 1000);

    // A longer value is not read.
    TConsolePreferences longBlock;
    // A value longer than ConsolePreferencesSize is rejected, and the object keeps its defaults.
    EXPECT_FALSE(longBlock.LoadStored(std::string(ConsolePreferencesSize + 1, '\x01')));
    EXPECT_EQ(longBlock.WindowHeight(), 0);
    EXPECT_EQ(longBlock.ConnectPort(), "32000");
}

TEST(ConsolePreferencesTest, LoadRulesRepairZeroCountsOnly) {
    TConsolePreferences p;
    p.SetMonitorMaxHistory(0);
    p.SetMonitorSessions(false);
    p.SetSearchShowCount(0);
    p.SetSearchPosition(77);
    // With both counts zero, the rules also turn sessions back on and reset the search position.
    // The second run shows that both are left alone once the counts are nonzero.
    p.ApplyLoadRules();
    EXPECT_EQ(p.MonitorMaxHistory(), 1000);
    EXPECT_TRUE(p.MonitorSessions());
    EXPECT_EQ(p.SearchShowCount(), 1000);
    EXPECT_EQ(p.SearchPosition(), 0);

    p.SetMonitorMaxHistory(50);
    p.SetMonitorSessions(false);
    p.SetSearchShowCount(20);
    p.SetSearchPosition(77);
    p.ApplyLoadRules();
    EXPECT_EQ(p.MonitorMaxHistory(), 50);
    EXPECT_FALSE(p.MonitorSessions());
    EXPECT_EQ(p.SearchPosition(), 77);
}

TEST(WindowPlacementTest, RulesOfTheBlock) {
    struct Case {
        const char* name;
        int32_t height;
        bool notMaximized;
        int32_t section;
        bool maximized, centred;
        int32_t width, expectedHeight;
        int section0;
    };
    // A zero height means nothing was saved: the result is maximized and centred with no size. A
    // saved maximized window also comes back centred, at 550 by 480 rather than its stored 900 by
    // 600. A section of 42 falls back to 0, while 3 and 6 are kept.
    const Case cases[] = {
        {"never saved", 0, true, 5, true, true, 0, 0, 0},
        {"was maximized", 600, false, 3, true, true, 550, 480, 3},
        {"was a window", 600, true, 6, false, false, 900, 600, 6},
        {"damaged section", 600, true, 42, false, false, 900, 600, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TConsolePreferences p;
        // The case's notMaximized flag is inverted into the state's maximized field. The left,
        // top, width and tree width stay 40, 30, 900 and 222 in every case.
        StoreWindowState(p, WindowState{40, 30, 900, c.height, !c.notMaximized, 222, c.section});
        const WindowPlacement w = PlacementFromPreferences(p);
        EXPECT_EQ(w.maximized, c.maximized);
        EXPECT_EQ(w.centred, c.centred);
        EXPECT_EQ(w.width, c.width);
        EXPECT_EQ(w.height, c.expectedHeight);
        EXPECT_EQ(w.sectionIndex, c.section0);
        // The tree width is applied only when a window was saved, that is, when the height is
        // nonzero.
        EXPECT_EQ(w.applyTreeWidth, c.height != 0);
        if (c.height != 0) {
            EXPECT_EQ(w.treeWidth, 222);
        }
        // Left and top are checked only when the window is not centred.
        if (!c.centred) {
            EXPECT_EQ(w.left, 40);
            EXPECT_EQ(w.top, 30);
        }
    }
}

TEST(WindowPlacementTest, StoreWritesTheFieldsAndTheInvertedMaximizedFlag) {
    TConsolePreferences p;
    StoreWindowState(p, WindowState{-5, 12, 1024, 700, true, 260, 7});
    EXPECT_EQ(p.I32(P::WindowLeft), -5);
    EXPECT_EQ(p.I32(P::WindowTop), 12);
    EXPECT_EQ(p.I32(P::WindowHeight), 700);
    EXPECT_EQ(p.I32(P::WindowWidth), 1024);
    EXPECT_EQ(p.I32(P::TreeWidth), 260);
    EXPECT_EQ(p.I32(P::SectionIndex), 7);
    // The flag is stored inverted: maximized true writes 0, and the next call with false writes 1.
    EXPECT_EQ(p.U8(P::WindowNotMaximized), 0);
    StoreWindowState(p, WindowState{0, 0, 10, 10, false, 0, 0});
    EXPECT_EQ(p.U8(P::WindowNotMaximized), 1);
}

TEST(ConsoleBrandingTest, InfoXmlOverridesPresentNonEmptyElementsOnly) {
    test::ScratchDir dir;
    const std::string file = dir.File("info.xml");
    {
        std::ofstream out(file, std::ios::binary);
        // The TITLE keeps its escaped ampersand and PHONE is empty. WEBURL is present,
        // ANTIVIRUSURL changes no link that is checked, and the lines end in CR LF.
        out << "<INFO>\r\n<TITLE>Reseller &amp; Co</TITLE>\r\n<PHONE></PHONE>\r\n"
               "<WEBURL>https://reseller.example/</WEBURL>\r\n<PURCHASE>Buy &Now</PURCHASE>\r\n"
               "<ANTIVIRUSURL>https://av.example/</ANTIVIRUSURL>\r\n</INFO>\r\n";
    }
    ConsoleBranding b = ConsoleBranding::BuiltIn();
    // A copy of the built-in values, kept to compare which fields the file left alone.
    const ConsoleBranding builtIn = b;
    ASSERT_TRUE(LoadBranding(b, file));
    EXPECT_EQ(b.title, "Reseller &amp; Co"); // contents as they stand, not unescaped
    EXPECT_EQ(b.phone, builtIn.phone);       // empty element: built-in text stays
    EXPECT_EQ(b.purchase, "Buy &Now");
    EXPECT_EQ(b.Link(static_cast<int>(WebLink::MakerSite)), "https://reseller.example/");
    // The logo's copy of the maker's site is never overridden.
    EXPECT_EQ(b.Link(static_cast<int>(WebLink::LogoSite)),
              builtIn.Link(static_cast<int>(WebLink::LogoSite)));
    EXPECT_EQ(b.Link(static_cast<int>(WebLink::SupportPage)),
              builtIn.Link(static_cast<int>(WebLink::SupportPage)));
    // Link indexes outside the table, such as 7 or -1, give an empty string.
    EXPECT_EQ(b.Link(7), "");
    EXPECT_EQ(b.Link(-1), "");

    ConsoleBranding missing = ConsoleBranding::BuiltIn();
    // A missing file returns false and leaves every field as built in.
    EXPECT_FALSE(LoadBranding(missing, dir.File("none.xml")));
    EXPECT_EQ(missing.title, builtIn.title);
}

// The recent installations: most recent first, each once, at most eight;
// the most recent one that still holds a settings file is the one to open.
TEST(RecentInstallations, KeptMostRecentFirstOnceAndCut) {
    std::vector<std::string> list;
    // A trailing slash is dropped and a repeat moves to the front: /a, then /b /a, /c /b /a, /b /c
    // /a, and finally /a /b /c.
    for (const char* dir : {"/a", "/b/", "/c", "/b", "/a/"})
        list = WithRecentInstallation(list, dir);
    EXPECT_EQ(list, (std::vector<std::string>{"/a", "/b", "/c"}));
    EXPECT_EQ(StoredRecentInstallations(list), "/a\n/b\n/c");
    // Parsing skips empty lines, drops the trailing slash and keeps only the first copy of a
    // duplicate.
    EXPECT_EQ(ParseRecentInstallations("/a\n\n/b/\n/a\n/c\n"), list);
    // After twelve more, only the newest are kept: from /d11 at the front down to /d4.
    for (int i = 0; i < 12; ++i)
        list = WithRecentInstallation(list, "/d" + std::to_string(i));
    ASSERT_EQ(list.size(), RecentInstallationLimit);
    EXPECT_EQ(list.front(), "/d11");
    EXPECT_EQ(list.back(), "/d4");
    // A line break cannot hide a second entry in one.
    EXPECT_EQ(WithRecentInstallation({}, "/x\n/y"), std::vector<std::string>{});

    test::ScratchDir scratch;
    const std::string gone = scratch.Path() + "gone";
    const std::string empty = scratch.Path() + "empty";
    const std::string real = scratch.Path() + "real";
    std::filesystem::create_directories(empty);
    std::filesystem::create_directories(real + "/config");
    // A directory counts as an installation only when config/settings.cfg exists in it, so the
    // empty directory fails.
    std::ofstream(real + "/config/settings.cfg") << "x";
    EXPECT_FALSE(HoldsInstallation(gone));
    EXPECT_FALSE(HoldsInstallation(empty));
    EXPECT_TRUE(HoldsInstallation(real + "/"));
    // The first entry in list order that holds an installation wins. When none does, the result is
    // an empty string.
    EXPECT_EQ(MostRecentInstallation({gone, empty, real, "/"}), real);
    EXPECT_EQ(MostRecentInstallation({gone, empty}), "");
}

} // namespace
} // namespace kestrova
