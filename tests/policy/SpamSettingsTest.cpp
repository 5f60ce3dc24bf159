// spam.dat: keys without regard to case, a save that changes only the lines
// of the changed values, the whole form with every key in its order and the
// unknown keys in theirs, the day bits and the update time.

#include "policy/antispam/SpamSettings.h"

#include <functional>
#include <gtest/gtest.h>

namespace kestrova::test {
namespace {

using namespace kestrova::policy;

TEST(SpamSettings, LoadingAndSavingPinsEveryLine) {
    SpamSettings s;
    // Keys match without regard to case, and the spaces around '=' and a trailing "# comment" are
    // dropped. AddSubjectX is its own unknown key, so AddSubject keeps the 1 that Format shows.
    s.Load("addsubjectstring = [JUNK]\r\n"
           "AddSubjectX=1\r\n"
           "FutureKey = a b  # comment\r\n"
           "WordStopList=Free; Money\r\n"
           "SpamUpdateTime=7:5\r\n"
           "SpamUpdateURL=http://elsewhere.example/x.xml\r\n"
           "IgnoreFilesLarger=lots\r\n"
           "/* block */ CharsetSpam=0\r\n"
           "Another=2\r\n");
    EXPECT_EQ(s.Get("AddSubjectString"), "[JUNK]");
    EXPECT_EQ(s.Get("AddSubject"), "1"); // AddSubjectX is not AddSubject
    // The stop list is stored in lower case with the spaces around ';' removed: "Free; Money"
    // becomes "free;money".
    EXPECT_EQ(s.Get("WordStopList"), "free;money");
    // StopListShown drops the empty ends of ";free;money;" and puts each word on its own CRLF
    // line.
    EXPECT_EQ(StopListShown(";free;money;"), "free\r\nmoney");
    // Format writes every known key in a fixed order, then the unknown keys in the order they were
    // loaded. Here "7:5" comes out as "7:05", the non-numeric IgnoreFilesLarger as 512, and the
    // loaded update URL as kSpamUpdateUrl.
    EXPECT_EQ(s.Format(), "AutoIndex=0\r\n"
                          "IndexGenuinePercentage=50\r\n"
                          "IndexSpamPercentage=99\r\n"
                          "IgnoreFilesLarger=512\r\n"
                          "MessageBalance=100\r\n"
                          "MaxIndexMessagesPerDay=1000\r\n"
                          "IndexUsers=\r\n"
                          "WordStopList=free;money\r\n"
                          "Logging=0\r\n"
                          "DeleteSpamMailOlder=3\r\n"
                          "UseSpamFolder=0\r\n"
                          "ArchiveIndexedMessages=0\r\n"
                          "SkipIndexingForCharsets=gb2312;big5\r\n"
                          "CharsetSpam=0\r\n"
                          "MissingCharset=1\r\n"
                          "AddSubject=1\r\n"
                          "AddSubjectString=[JUNK]\r\n"
                          "SpamUpdate=0\r\n"
                          "SpamUpdateDays=0\r\n"
                          "SpamUpdateTime=7:05\r\n"
                          "OutgoingRules=0\r\n"
                          "SpamUseCustomDB=1\r\n"
                          "SpamUpdateURL=" +
                              std::string(kSpamUpdateUrl) +
                              "\r\n"
                              "AddSubjectX=1\r\n"
                              "FutureKey=a b\r\n"
                              "Another=2\r\n");
    // Written whole and read again, nothing changes.
    SpamSettings again;
    // Loading Format's output and formatting it again gives the same bytes.
    again.Load(s.Format());
    EXPECT_EQ(again.Format(), s.Format());
}

TEST(SpamSettings, SavingChangesOnlyTheLinesOfChangedValues) {
    // Save edits the loaded text rather than writing Format's whole form. Of the two UseSpamFolder
    // lines the last is in effect, and a changed value rewrites that line only, dropping its "//"
    // comment.
    const std::string file = "# engine settings\r\n"
                             "addsubjectstring = [JUNK]\r\n"
                             "FutureKey=7\r\n"
                             "WordStopList=Free; Money\r\n"
                             "UseSpamFolder=0\r\n"
                             "UseSpamFolder=1 // the one in effect\r\n"
                             "SpamUpdateTime=7:5\r\n"
                             "AutoIndex=2\r\n";
    // Each case loads the text, applies the change and compares Save's output byte for byte.
    struct Case {
        const char* what;
        std::string loaded;
        std::function<void(SpamSettings&)> change;
        std::string saved;
    } cases[] = {
        {"nothing changed", file, [](SpamSettings&) {}, file},
        {"values set to what they hold", file,
         [](SpamSettings& s) {
             // A value equal to the one held leaves its line alone even when spelt differently:
             // "free;money" against "Free; Money", or SetTime(7, 5) against "7:5". SetFlag false
             // against "AutoIndex=2" also changes nothing, so 2 already counts as false, and
             // setting DeleteSpamMailOlder to 3 appends nothing.
             s.SetText("AddSubjectString", "[JUNK]");
             s.SetText("WordStopList", "free;money");
             s.SetFlag("UseSpamFolder", true);
             s.SetTime(7, 5);
             s.SetFlag("AutoIndex", false);
             s.SetNumber("DeleteSpamMailOlder", 3);
         },
         file},
        {"one value: its line only, the last of its key", file,
         [](SpamSettings& s) { s.SetFlag("UseSpamFolder", false); },
         "# engine settings\r\naddsubjectstring = [JUNK]\r\nFutureKey=7\r\n"
         "WordStopList=Free; Money\r\nUseSpamFolder=0\r\nUseSpamFolder=0\r\n"
         "SpamUpdateTime=7:5\r\nAutoIndex=2\r\n"},
        {"a value the file lacks is appended, a # doubled", file,
         [](SpamSettings& s) {
             // A changed value rewrites its line with the key in its proper case, and a '#' in it
             // is written doubled: "[#1]" is saved as "[##1]".
             s.SetText("AddSubjectString", "[#1]");
             // MessageBalance has no line, so "MessageBalance=80" is appended after the last line.
             s.SetNumber("MessageBalance", 80);
         },
         "# engine settings\r\nAddSubjectString=[##1]\r\nFutureKey=7\r\n"
         "WordStopList=Free; Money\r\nUseSpamFolder=0\r\n"
         "UseSpamFolder=1 // the one in effect\r\nSpamUpdateTime=7:5\r\nAutoIndex=2\r\n"
         "MessageBalance=80\r\n"},
        {"LF line ends, no end on the last line", "AutoIndex=1\nLogging=3",
         [](SpamSettings& s) {
             // Saved lines follow the file's LF ends; the last line gets its missing end before
             // "SpamUpdateTime=23:59" is appended.
             s.SetFlag("AutoIndex", false);
             s.SetTime(23, 59);
         },
         "AutoIndex=0\nLogging=3\nSpamUpdateTime=23:59\n"},
        {"an empty file gets the changed values only", "",
         [](SpamSettings& s) { s.SetFlag("AddSubject", false); }, "AddSubject=0\r\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        SpamSettings s;
        s.Load(c.loaded);
        c.change(s);
        // For an empty load only the changed values are written, each with a CRLF end.
        EXPECT_EQ(s.Save(), c.saved);
        // What is saved reads back as the values set.
        SpamSettings read;
        // Whatever Save produces must load back to the same values as the edited settings.
        read.Load(s.Save());
        EXPECT_EQ(read.Format(), s.Format());
    }
}

TEST(SpamSettings, WindowValuesAndRefusals) {
    // The seven day boxes map to the stored number and back; with the first and last boxes set,
    // the number is 62.
    EXPECT_EQ(SpamUpdateDaysFromBoxes({true, false, false, false, false, false, true}), 62);
    EXPECT_EQ(SpamUpdateBoxes(62),
              (std::array<bool, 7>{true, false, false, false, false, false, true}));
    SpamSettings s;
    // StopListValue trims each line and joins the lines with ';', keeping their case, so Save
    // writes "Free;Money"; reading it lowers the case again.
    s.SetText("WordStopList", StopListValue(" Free\r\nMoney \r\n"));
    EXPECT_NE(s.Save().find("WordStopList=Free;Money\r\n"), std::string::npos);
    SpamSettings read;
    read.Load(s.Save());
    EXPECT_EQ(read.Get("WordStopList"), "free;money");

    int h = 0;
    int m = 0;
    // A '.' is taken in place of ':'.
    EXPECT_TRUE(ParseSpamUpdateTime("7.05", h, m));
    EXPECT_EQ(FormatSpamUpdateTime(h, m), "7:05");
    // "730", with no separator, is accepted, yet it yields 0:00.
    EXPECT_TRUE(ParseSpamUpdateTime("730", h, m));
    EXPECT_EQ(FormatSpamUpdateTime(h, m), "0:00");
    // Hour 24 is refused with this message, and the Status tests false.
    const Status late = ParseSpamUpdateTime("24:00", h, m);
    ASSERT_FALSE(late);
    EXPECT_EQ(late.message(), "Invalid argument to time encode");

    // Set finds the key without regard to case and stores the value under its proper spelling.
    EXPECT_TRUE(s.Set("deletespammailolder", "10"));
    EXPECT_EQ(s.Get("DeleteSpamMailOlder"), "10");
    // Set refuses a non-number for a number key, a flag of 2, an unknown key, a value holding a
    // line break that would add a line of its own, and this update URL.
    EXPECT_FALSE(s.Set("DeleteSpamMailOlder", "ten"));
    EXPECT_FALSE(s.Set("UseSpamFolder", "2"));
    EXPECT_FALSE(s.Set("NoSuchKey", "1"));
    EXPECT_FALSE(s.Set("AddSubjectString", "a\r\nAutoIndex=1"));
    EXPECT_FALSE(s.Set("SpamUpdateURL", "http://x"));
    EXPECT_TRUE(s.Set("SpamUpdateTime", "23:59"));
    EXPECT_EQ(s.Get("SpamUpdateTime"), "23:59");
}

} // namespace
} // namespace kestrova::test
