/*
 * Exercises the helpers of support/Strings.h: trimming and Latin-1 case mapping, field extraction,
 * list matching, hex and decimal parsing, padding, percent coding, temporary file names and
 * Latin-1/UTF-8 conversion. Most tests walk a table of inputs and expected outputs under
 * SCOPED_TRACE, so a failure names its row. The temporary-name tests rely on MakeTempFileName
 * keeping one counter across calls and threads, so they check the layout, order and uniqueness of
 * names rather than exact values.
 */
#include "support/Strings.h"

#include "TestSupport.h"

#include <algorithm>
#include <cstdio>
#include <ctime>
#include <filesystem>
#include <gtest/gtest.h>
#include <set>
#include <thread>

namespace kestrova {
namespace {

// Every byte value from `from` to 255 in order; AllBytes(1) leaves out byte 0, which percent
// decoding never gives back.
std::string AllBytes(int from = 0) {
    std::string bytes;
    for (int c = from; c < 256; ++c)
        bytes.push_back(static_cast<char>(c));
    return bytes;
}

// --- Trimming and case -------------------------------------------------------

TEST(StringsTest, TrimRemovesBlanksAndControlsButKeepsLatin1) {
    // Bytes up to and including the space, byte 0 among them, are cut from both ends, while the
    // blank inside the text stays.
    EXPECT_EQ(Trim(" \t\r\n\x01 a b \x1f"), "a b");
    EXPECT_EQ(Trim("\x7f a \x7f"), "\x7f a \x7f"); // DEL is above the space
    EXPECT_EQ(Trim(std::string("\0x\0", 3)), "x");
    EXPECT_EQ(Trim("\xA0\x61\xE9\xFF"), "\xA0\x61\xE9\xFF"); // Latin-1 bytes are characters
    EXPECT_EQ(Trim("   "), "");
    EXPECT_EQ(TrimLeft("  a  "), "a  ");
    EXPECT_EQ(TrimRight("  a  "), "  a");
}

TEST(StringsTest, CaseMappingCoversLatin1Letters) {
    // The expected strings show which bytes are not letters: '@', '[', '`' and '{' beside the
    // ASCII letter ranges, and \xD7, \xF7 and \xDF, come back unchanged in both directions.
    EXPECT_EQ(LowerCase("AbZ09@[`\xC0\xC9\xD6\xD7\xD8\xDE\xDF"),
              "abz09@[`\xE0\xE9\xF6\xD7\xF8\xFE\xDF");
    EXPECT_EQ(UpperCase("abz09{\xE0\xE9\xF6\xF7\xF8\xFE\xFF\xDF"),
              "ABZ09{\xC0\xC9\xD6\xF7\xD8\xDE\xFF\xDF");
    // Every byte survives lower → upper → lower unchanged.
    const std::string bytes = AllBytes();
    // The reference is LowerCase(bytes), not bytes, because upper-case input cannot come back as
    // it was; the check is that no byte turns into a different letter on the way.
    EXPECT_EQ(LowerCase(UpperCase(LowerCase(bytes))), LowerCase(bytes));
    EXPECT_TRUE(SameText("Example.COM", "example.com"));
    EXPECT_TRUE(SameText("\xC9t\xC9", "\xE9T\xE9"));
    EXPECT_FALSE(SameText("example.com", "example.co"));
    // These two bytes are left alone by the case mapping above, so they stay different under
    // SameText.
    EXPECT_FALSE(SameText("\xD7", "\xF7"));
}

// --- Fields ------------------------------------------------------------------

struct FieldCase {
    const char* text;
    int index;
    char separator;
    // True keeps the blanks around the field, as the " a " and " b " rows show.
    bool keepSpaces;
    // True makes the field run to the end of the text, later separators included: "key=a=b" at
    // index 1 gives "a=b" instead of "a". The "key = a = b " row shows the result is not the raw
    // remainder either: it gives "a= b".
    bool rest;
    const char* expected;
};

TEST(StringsTest, GetFieldCases) {
    // Indexes past the last field, and negative ones, give empty text rather than failing. Empty
    // fields between adjacent separators still count, so "a;;c" has "" at index 1 and "c" at index
    // 2.
    const FieldCase cases[] = {
        {" a ; b ", 0, ';', false, false, "a"},
        {" a ; b ", 1, ';', false, false, "b"},
        {" a ; b ", 2, ';', false, false, ""},
        {" a ; b ", -1, ';', false, false, ""},
        {" a ; b ", 1, ';', true, false, " b "},
        {" a ; b ", 0, ';', true, false, " a "},
        {"", 0, ';', false, false, ""},
        {";", 1, ';', false, false, ""},
        {"a;;c", 1, ';', false, false, ""},
        {"a;;c", 2, ';', false, false, "c"},
        // Key and value lines.
        {"key = value", 0, '=', false, false, "key"},
        {"key = value", 1, '=', false, false, "value"},
        {"key = value", 1, '=', false, true, "value"},
        {"key=a=b", 1, '=', false, false, "a"},
        {"key=a=b", 1, '=', false, true, "a=b"},
        {"key=a=b", 0, '=', false, true, "key=a=b"},
        {"key = a = b ", 1, '=', false, true, "a= b"},
        {"key=a=", 1, '=', false, true, "a="},
        {"key=", 1, '=', false, true, ""},
        {"key", 1, '=', false, true, ""},
        {"key", 0, '=', false, true, "key"},
        // Split at spaces: two blanks make an empty field between them.
        {"suffix  dc=x", 1, ' ', false, false, ""},
        {"suffix dc=x y", 1, ' ', false, true, "dc=x y"},
    };
    for (const FieldCase& c : cases) {
        SCOPED_TRACE(std::string("text \"") + c.text + "\" index " + std::to_string(c.index));
        EXPECT_EQ(GetField(c.text, c.index, c.separator, c.keepSpaces, c.rest), c.expected);
    }
}

// Runs of spaces shrink to one before splitting, so "suffix    dc=x" has "dc=x" at index 1 where
// GetField would find an empty field. In rest mode the inner runs of the value shrink too, giving
// "some value".
TEST(StringsTest, GetFieldCollapsedReducesRunsOfSpaces) {
    EXPECT_EQ(GetFieldCollapsed("suffix    dc=x", 1, ' '), "dc=x");
    EXPECT_EQ(GetFieldCollapsed("a     b    c", 1, ' ', false, true), "b c");
    EXPECT_EQ(GetFieldCollapsed("key   =   some    value", 1, '=', false, true), "some value");
    EXPECT_EQ(GetFieldCollapsed("key   =   some    value", 0, '='), "key");
    // Only spaces collapse, not tabs.
    EXPECT_EQ(GetFieldCollapsed("a\t\tb", 1, '\t', true), "");
}

// --- Lists -------------------------------------------------------------------

TEST(StringsTest, ContainsAnyCases) {
    struct Case {
        const char* list;
        const char* text;
        bool caseSensitive;
        bool expected;
    };
    // An item matches when it occurs anywhere in the text, so "beta" is found in "xxBETAxx" unless
    // the match is case sensitive. An empty list, or one of only blank items, matches everything,
    // even empty text.
    const Case cases[] = {
        {"alpha;beta", "xxBETAxx", false, true},
        {"alpha;beta", "xxBETAxx", true, false},
        {"alpha;beta", "nothing", false, false},
        {"", "anything", false, true},
        {"", "", true, true},
        {" alpha ; beta ", "abetaz", false, true}, // items are trimmed
        {"al pha", "xal phax", false, true},       // a single item is taken as it is
        {"al pha ", "al pha", false, false},       // ... including its spaces
        {"\xC9T\xC9", "un \xE9t\xE9 chaud", false, true},
        // Empty items do not turn a list into "match everything".
        {"spam;", "ham", false, false},
        {"spam;", "spam!", false, true},
        {"spam;;eggs", "ham", false, false},
        {"spam; ;eggs", "eggs", false, true},
        // A list of only empty items is the empty list.
        {";", "ham", false, true},
        {" ; ; ", "ham", false, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string("list \"") + c.list + "\" text \"" + c.text + "\"");
        EXPECT_EQ(ContainsAny(c.list, c.text, c.caseSensitive), c.expected);
    }
}

TEST(StringsTest, SplitListTrimsAndDropsEmptyItems) {
    // The default separator is ';'. Items are trimmed, and empty or blank ones are dropped,
    // including the one after a trailing separator.
    EXPECT_EQ(SplitList(" a ; ;b;"), (std::vector<std::string>{"a", "b"}));
    EXPECT_EQ(SplitList(""), std::vector<std::string>{});
    EXPECT_EQ(SplitList("one"), std::vector<std::string>{"one"});
    EXPECT_EQ(SplitList("x,y", ','), (std::vector<std::string>{"x", "y"}));
}

// --- Numbers -----------------------------------------------------------------

TEST(StringsTest, HexTextCases) {
    struct Case {
        uint32_t value;
        bool odd;
        const char* expected;
    };
    // Digits are upper case. Without `odd` the text is padded to an even digit count, so 5 gives
    // "05" and 0xABCDE gives "0ABCDE". With `odd` no leading zero is added, but 0 still gives "0".
    const Case cases[] = {
        {0, false, "00"},
        {0, true, "0"},
        {5, false, "05"},
        {5, true, "5"},
        {255, false, "FF"},
        {256, false, "0100"},
        {256, true, "100"},
        {0xABCDE, false, "0ABCDE"},
        {0xFFFFFFFF, false, "FFFFFFFF"},
        {0x10000000, true, "10000000"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.value);
        EXPECT_EQ(HexText(c.value, c.odd), c.expected);
    }
}

// Digits of either case are read from the start up to the first non-digit, so a leading space
// gives 0. Only the low 32 bits are kept, read as int32_t: "FFFFFFFF" is -1, and a run of 1000
// 'F's is also -1.
TEST(StringsTest, HexValueReadsUpToTheFirstNonDigitAndKeeps32Bits) {
    EXPECT_EQ(HexValue("FF"), 255);
    EXPECT_EQ(HexValue("ff"), 255);
    EXPECT_EQ(HexValue("0100"), 256);
    EXPECT_EQ(HexValue(""), 0);
    EXPECT_EQ(HexValue("G1"), 0);
    EXPECT_EQ(HexValue(" 1"), 0);
    EXPECT_EQ(HexValue("1F;x"), 31);
    EXPECT_EQ(HexValue("7FFFFFFF"), 0x7FFFFFFF);
    EXPECT_EQ(HexValue("FFFFFFFF"), -1);
    EXPECT_EQ(HexValue("123456789"), 0x23456789); // only the last eight digits count
    EXPECT_EQ(HexValue(std::string(1000, 'F')), -1);
    // HexText output, the sign bit included, reads back to the same 32-bit pattern.
    for (const uint32_t v : {0u, 1u, 0xFu, 0x80u, 0x7FFFFFFFu, 0x80000000u, 0xDEADBEEFu})
        EXPECT_EQ(HexValue(HexText(v)), static_cast<int32_t>(v)) << v;
}

// After trimming, the text must be one optional sign followed by decimal digits within the int32
// range; any other form gives nullopt, and ParseIntOr then returns its default.
TEST(StringsTest, ParseIntAcceptsOnlyWholeNumbersInRange) {
    EXPECT_EQ(ParseInt("42"), 42);
    EXPECT_EQ(ParseInt("  -17 "), -17);
    EXPECT_EQ(ParseInt("+8"), 8);
    EXPECT_EQ(ParseInt("2147483647"), 2147483647);
    EXPECT_EQ(ParseInt("-2147483648"), INT32_MIN);
    for (const char* bad : {"", " ", "2147483648", "-2147483649", "12a", "a12", "1 2", "+-1", "--1",
                            "+", "-", "0x10", "1.5"})
        EXPECT_EQ(ParseInt(bad), std::nullopt) << bad;
    EXPECT_EQ(ParseIntOr("oops", 25), 25);
    EXPECT_EQ(ParseIntOr("110", 25), 110);
}

// Longer text keeps its first `width` characters, so "12345" becomes "1234"; shorter text is
// filled on the left. A width of zero or less gives empty text.
TEST(StringsTest, PadLeftCutsOrFills) {
    EXPECT_EQ(PadLeft("12345", 4, '0'), "1234");
    EXPECT_EQ(PadLeft("12", 4, '0'), "0012");
    EXPECT_EQ(PadLeft("1234", 4, '0'), "1234");
    EXPECT_EQ(PadLeft("", 3, ' '), "   ");
    EXPECT_EQ(PadLeft("abc", 0, '0'), "");
    EXPECT_EQ(PadLeft("abc", -5, '0'), "");
}

// --- Percent coding ----------------------------------------------------------

TEST(StringsTest, PercentEncodeKeepsOnlyTheSafeCharacters) {
    // Hyphen, dot, slash, digits, ASCII letters and underscore pass through. Every other byte,
    // space and '+' included, becomes '%' and two upper-case hex digits, as "%02X" builds the
    // expected text.
    const std::string safe = "-./0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZ_abcdefghijklmnopqrstuvwxyz";
    for (int c = 0; c < 256; ++c) {
        const std::string one(1, static_cast<char>(c));
        char expected[4];
        std::snprintf(expected, sizeof expected, "%%%02X", c);
        if (safe.find(static_cast<char>(c)) != std::string::npos)
            EXPECT_EQ(PercentEncode(one), one) << c;
        else
            EXPECT_EQ(PercentEncode(one), expected) << c;
    }
    EXPECT_EQ(PercentEncode("a b+c@d.e"), "a%20b%2Bc%40d.e");
}

TEST(StringsTest, PercentDecodeCases) {
    struct Case {
        std::string text;
        bool keepPlus;
        std::string expected;
    };
    // With keepPlus false a '+' becomes a space; with it true the '+' stays. Escapes take hex
    // digits of either case, and both an escaped and a raw byte 0 come out as '%'.
    const Case cases[] = {
        {"a+b", false, "a b"},
        {"a+b", true, "a+b"},
        {"%2B", false, "+"},
        {"%2b+", false, "+ "},
        {"%25", false, "%"},
        {"100%25+sure", false, "100% sure"},
        {"%2541", false, "%41"}, // decoded once, never again
        {"%252B", false, "%2B"},
        {"%41%42%e9", false, "AB\xE9"},
        // A "%" without two hexadecimal digits stays.
        {"%", false, "%"},
        {"%4", false, "%4"},
        {"50%", false, "50%"},
        {"%zz", false, "%zz"},
        {"%%41", false, "%A"},
        {"%4%41", false, "%4A"},
        // No byte 0 ever comes out.
        {"a%00b", false, "a%b"},
        {std::string("a\0b", 3), false, "a%b"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(PercentDecode(c.text, c.keepPlus), c.expected);
    }
}

TEST(StringsTest, PercentCodingRoundTripsEveryByteButZero) {
    // Byte 0 is left out because it comes back as '%'. The " +%25%" in the middle round-trips with
    // either keepPlus, because the encoder escapes '+' and '%' themselves.
    const std::string bytes = AllBytes(1) + " +%25%" + AllBytes(1);
    EXPECT_EQ(PercentDecode(PercentEncode(bytes), true), bytes);
    EXPECT_EQ(PercentDecode(PercentEncode(bytes), false), bytes);
}

// --- Temporary file names ----------------------------------------------------

// Splits a name made by MakeTempFileName into its stamp and counter parts.
struct TempNameParts {
    std::string stamp;
    std::string counter;
};

// Expects the head, then a 14-digit local time stamp, then a 4-digit upper-case hex counter, then
// the extension. On a length mismatch it records the failure and returns empty parts, so substr
// never runs past the name.
TempNameParts SplitTempName(const std::string& name, const std::string& head,
                            const std::string& extension) {
    EXPECT_TRUE(name.starts_with(head)) << name;
    EXPECT_TRUE(name.ends_with(extension)) << name;
    EXPECT_EQ(name.size(), head.size() + 14 + 4 + extension.size()) << name;
    if (name.size() != head.size() + 14 + 4 + extension.size())
        return {};
    TempNameParts parts{name.substr(head.size(), 14), name.substr(head.size() + 14, 4)};
    EXPECT_TRUE(std::all_of(parts.stamp.begin(), parts.stamp.end(), [](char c) {
        return c >= '0' && c <= '9';
    })) << name;
    EXPECT_EQ(parts.counter.find_first_not_of("0123456789ABCDEF"), std::string::npos) << name;
    return parts;
}

// Uses the same 14-digit layout, so comparing the strings orders stamps as times. This bounds a
// name's stamp between the clock reads before and after it was made.
std::string LocalStamp(std::time_t t) {
    std::tm local{};
    localtime_r(&t, &local);
    char text[32];
    std::strftime(text, sizeof text, "%Y%m%d%H%M%S", &local);
    return text;
}

TEST(StringsTest, MakeTempFileNameBuildsPrefixStampCounterAndExtension) {
    test::ScratchDir scratch;
    const std::string directory = scratch.Path() + "new/temp/";
    const std::time_t before = std::time(nullptr);
    const std::string first = MakeTempFileName(".tmp", directory, "SRVab");
    const std::string second = MakeTempFileName(".tmp", directory, "SRVab");
    const std::time_t after = std::time(nullptr);

    EXPECT_TRUE(std::filesystem::is_directory(directory)); // created on the way
    const TempNameParts a = SplitTempName(first, directory + "SRVab", ".tmp");
    const TempNameParts b = SplitTempName(second, directory + "SRVab", ".tmp");
    EXPECT_GE(a.stamp, LocalStamp(before));
    EXPECT_LE(b.stamp, LocalStamp(after));
    // Within the same second the names differ by the counter, which counts up.
    EXPECT_NE(first, second);
    // The & 0xFFFF keeps the check right when the first counter is FFFF and the second wraps to
    // 0000.
    EXPECT_EQ((HexValue(a.counter) + 1) & 0xFFFF, HexValue(b.counter));
}

TEST(StringsTest, MakeTempFileNameCounterWrapsAfterFFFF) {
    test::ScratchDir scratch;
    std::set<std::string> counters;
    std::string last;
    for (int i = 0; i < 0x10000; ++i) {
        const std::string name = MakeTempFileName(".x", scratch.Path(), "");
        // The counter is the 4 characters before the 2-character ".x" extension.
        last = name.substr(name.size() - 2 - 4, 4);
        counters.insert(last);
    }
    // 65536 names in a row use every counter value exactly once ...
    EXPECT_EQ(counters.size(), 0x10000u);
    EXPECT_TRUE(counters.count("0000"));
    EXPECT_TRUE(counters.count("FFFF"));
    // ... and the next one repeats the first.
    const std::string next = MakeTempFileName(".x", scratch.Path(), "");
    // The counter goes on from the last name; the & 0xFFFF lets FFFF be followed by 0000.
    EXPECT_EQ((HexValue(last) + 1) & 0xFFFF, HexValue(next.substr(next.size() - 6, 4)));
}

// 4 threads × 200 names need 800 distinct counters. That is far below 65536, so a wrap cannot
// explain a repeat, and any repeat means two concurrent calls got the same value.
TEST(StringsTest, MakeTempFileNameIsUniqueAcrossThreads) {
    test::ScratchDir scratch;
    constexpr int threadCount = 4;
    constexpr int perThread = 200;
    std::vector<std::vector<std::string>> names(threadCount);
    std::vector<std::thread> threads;
    for (int t = 0; t < threadCount; ++t) {
        threads.emplace_back([&, t] {
            for (int i = 0; i < perThread; ++i)
                names[static_cast<std::size_t>(t)].push_back(
                    MakeTempFileName(".tmp", scratch.Path(), "P"));
        });
    }
    for (std::thread& thread : threads)
        thread.join();
    std::set<std::string> counters;
    for (const auto& list : names) {
        for (const std::string& name : list)
            counters.insert(name.substr(name.size() - 8, 4));
    }
    EXPECT_EQ(counters.size(), static_cast<std::size_t>(threadCount * perThread));
}

TEST(StringsTest, MakeTempFileNameWithoutDirectoryGivesNoName) {
    // Without a directory there is no name at all.
    EXPECT_EQ(MakeTempFileName(".tmp", "", "P"), "");
}

// A regular file stands where a parent directory would be, so the directory cannot be made. The
// name is still built in the full layout, and nothing is created.
TEST(StringsTest, MakeTempFileNameStillNamesWhenTheDirectoryCannotBeMade) {
    test::ScratchDir scratch;
    const std::string blocker = scratch.Write("file", "x");
    const std::string name = MakeTempFileName(".tmp", blocker + "/sub/", "P");
    SplitTempName(name, blocker + "/sub/P", ".tmp");
    EXPECT_FALSE(std::filesystem::exists(blocker + "/sub"));
}

// --- Character sets ----------------------------------------------------------

TEST(StringsTest, Latin1AndUtf8RoundTrip) {
    // Each byte at or above 0x80 becomes two UTF-8 bytes, and the round trip over AllBytes shows
    // all 256 values survive, byte 0 included.
    EXPECT_EQ(Latin1ToUtf8("caf\xE9 \xA0\xFF"), "caf\xC3\xA9 \xC2\xA0\xC3\xBF");
    const std::string bytes = AllBytes();
    EXPECT_EQ(Utf8ToLatin1(Latin1ToUtf8(bytes)), bytes);
}

TEST(StringsTest, Utf8ToLatin1ReportsWhatLatin1CannotHold) {
    EXPECT_EQ(Utf8ToLatin1("plain"), "plain");
    EXPECT_EQ(Utf8ToLatin1("caf\xC3\xA9"), "caf\xE9");
    // Any input that is not well-formed UTF-8, or that holds a character above U+00FF, gives
    // nullopt rather than a partial or replaced result.
    for (const char* bad : {
             "\xE2\x82\xAC",     // the euro sign, U+20AC
             "\xF0\x9F\x98\x80", // outside the basic plane
             "\xC4\x80",         // U+0100, the first character past Latin-1
             "caf\xC3",          // cut off at the end
             "\xC3\x41",         // lead byte without its continuation
             "\xA9",             // stray continuation byte
             "\xC0\x80",         // overlong form of 0
             "\xC1\x81",         // overlong "A"
             "caf\xE9",          // Latin-1, not UTF-8
         })
        EXPECT_EQ(Utf8ToLatin1(bad), std::nullopt) << bad;
}

} // namespace
} // namespace kestrova
