// spam.dat: keys without regard to case, every key written in its order,
// unknown keys kept in theirs, the day bits and the update time.

#include "policy/antispam/SpamSettings.h"

#include <gtest/gtest.h>

namespace kestrova::test {
namespace {

using namespace kestrova::policy;

TEST(SpamSettings, LoadingAndSavingPinsEveryLine) {
    SpamSettings s;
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
    EXPECT_EQ(s.Get("WordStopList"), "free;money");
    EXPECT_EQ(StopListShown(";free;money;"), "free\r\nmoney");
    EXPECT_EQ(s.Save(), "AutoIndex=0\r\n"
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
    // Saved and read again, nothing changes.
    SpamSettings again;
    again.Load(s.Save());
    EXPECT_EQ(again.Save(), s.Save());
}

TEST(SpamSettings, WindowValuesAndRefusals) {
    EXPECT_EQ(SpamUpdateDaysFromBoxes({true, false, false, false, false, false, true}), 62);
    EXPECT_EQ(SpamUpdateBoxes(62),
              (std::array<bool, 7>{true, false, false, false, false, false, true}));
    SpamSettings s;
    s.SetText("WordStopList", StopListValue(" Free\r\nMoney \r\n"));
    EXPECT_NE(s.Save().find("WordStopList=Free;Money\r\n"), std::string::npos);
    SpamSettings read;
    read.Load(s.Save());
    EXPECT_EQ(read.Get("WordStopList"), "free;money");

    int h = 0;
    int m = 0;
    EXPECT_TRUE(ParseSpamUpdateTime("7.05", h, m));
    EXPECT_EQ(FormatSpamUpdateTime(h, m), "7:05");
    EXPECT_TRUE(ParseSpamUpdateTime("730", h, m));
    EXPECT_EQ(FormatSpamUpdateTime(h, m), "0:00");
    const Status late = ParseSpamUpdateTime("24:00", h, m);
    ASSERT_FALSE(late);
    EXPECT_EQ(late.message(), "Invalid argument to time encode");

    EXPECT_TRUE(s.Set("deletespammailolder", "10"));
    EXPECT_EQ(s.Get("DeleteSpamMailOlder"), "10");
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
