// The schedule block, its item texts and time texts, the ETRN/ATRN list, and
// the two line formats of the task list and the watchdog: stored bytes and
// lines → model → shown text → stored form.

#include "policy/schedule/ScheduleBlock.h"

#include "policy/schedule/EtrnList.h"
#include "policy/schedule/RemoteServerWatchdog.h"
#include "policy/schedule/ScheduleItemSyntax.h"
#include "policy/schedule/TaskBase64.h"
#include "policy/schedule/TaskSchedule.h"
#include "store/settings/ServerSettings.h"

#include <cmath>
#include <cstring>
#include <gtest/gtest.h>

namespace kestrova {
namespace {

// A time of day as a fraction of a day: At(6, 0) = 360 / 1440 = 0.25 and At(18, 0) = 0.75.
double At(int h, int m) {
    return (h * 60 + m) / 1440.0;
}

// This builds an Every item with a 06:00 to 18:00 window. Only the listed days are set; 0 is
// Sunday and 6 is Saturday, as the item texts below show.
TScheduleItem Every(int32_t seconds, bool allDay, std::initializer_list<int> days) {
    TScheduleItem item;
    item.SetMode(ScheduleMode::Every);
    item.SetInterval(seconds);
    item.SetAllDay(allDay);
    item.SetFromTime(At(6, 0));
    item.SetToTime(At(18, 0));
    for (int day : days)
        item.SetDay(day, true);
    return item;
}

// A new item is 40 bytes. Bytes 0 to 6 are the days and byte 7 is the mode (1 = once). Then come
// the at-time double at 8, the interval int32 at 16 (1200 s = 20 minutes), the all-day byte at 20,
// and the from and to doubles at 24 and 32.
TEST(ScheduleBlock, ItemBytesSitAtTheirOffsets) {
    const TScheduleItem item = TScheduleItem::NewItem();
    const uint8_t* p = item.Data();
    for (int day = 0; day < 7; ++day)
        EXPECT_EQ(p[day], 1);
    EXPECT_EQ(p[7], 1); // once
    double at = 0;
    std::memcpy(&at, p + 8, 8);
    EXPECT_DOUBLE_EQ(at, 0.25);
    EXPECT_EQ(ReadI32(p + 16), 1200);
    EXPECT_EQ(p[20], 1);
    double from = 0, to = 0;
    std::memcpy(&from, p + 24, 8);
    std::memcpy(&to, p + 32, 8);
    EXPECT_DOUBLE_EQ(from, 0.25);
    EXPECT_DOUBLE_EQ(to, 0.75);

    TScheduleBlock block;
    block.SetForceDial(true);
    ASSERT_TRUE(block.Add(item));
    // The block is 4 + 7 × 40 = 284 bytes whatever the count. Its first two bytes hold the item
    // count, and the test expects the next two to be 1 after SetForceDial(true). Marker() reads
    // the four header bytes as 0x00010001.
    const std::string bytes = block.ToBytes();
    ASSERT_EQ(bytes.size(), 284u);
    EXPECT_EQ(bytes.substr(0, 4), std::string("\x01\x00\x01\x00", 4));
    EXPECT_EQ(bytes.substr(4, 40), std::string(reinterpret_cast<const char*>(p), 40));
    EXPECT_EQ(block.Marker(), 0x00010001u);
}

TEST(ScheduleBlock, ItemTexts) {
    TScheduleItem disabled = TScheduleItem::NewItem();
    disabled.SetMode(ScheduleMode::Disabled);
    TScheduleItem noDays = TScheduleItem::NewItem();
    for (int day = 0; day < 7; ++day)
        noDays.SetDay(day, false);
    // A NaN at-time is shown as 00:00 and not as garbage.
    TScheduleItem odd = TScheduleItem::NewItem();
    odd.SetAtTime(std::nan(""));
    struct Case {
        TScheduleItem item;
        const char* text;
    };
    // An all-day item omits "Between". An interval of 0 still shows as "0 Minutes", 5400 s shows
    // as "90 Minutes", and a disabled item shows only "Disabled".
    const Case cases[] = {
        {TScheduleItem::NewItem(), "Once At 06:00 [Sun, Mon, Tue, Wed, Thu, Fri, Sat]"},
        {Every(1200, false, {1, 2, 3, 4, 5}),
         "Every 20 Minutes Between: 06:00 - 18:00 [Mon, Tue, Wed, Thu, Fri]"},
        {Every(5400, true, {0}), "Every 90 Minutes [Sun]"},
        {Every(0, true, {6}), "Every 0 Minutes [Sat]"},
        {disabled, "Disabled"},
        {noDays, "Once At 06:00 [No Days]"},
        {odd, "Once At 00:00 [Sun, Mon, Tue, Wed, Thu, Fri, Sat]"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(ScheduleItemText(c.item), c.text);
}

TEST(ScheduleBlock, TimeTexts) {
    struct Case {
        const char* text;
        std::optional<const char*> shown; // nothing: the time encode error
    };
    // "." works as a separator. Digits with no separator ("630") give 00:00, a non-numeric hour
    // counts as 0, a third field is ignored and blanks are trimmed. An hour of 24, a minute of 60
    // or a negative hour is refused.
    const Case cases[] = {
        {"06:00", "06:00"}, {"6.30", "06:30"}, {"630", "00:00"},   {":15", "00:15"},
        {"23:59", "23:59"}, {"x:10", "00:10"}, {"24:00", {}},      {"12:60", {}},
        {"-1:00", {}},      {"", "00:00"},     {"7:5:9", "07:00"}, {" 8 : 05 ", "08:05"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        const auto time = ParseTimeText(c.text);
        ASSERT_EQ(time.has_value(), c.shown.has_value());
        if (time) {
            EXPECT_EQ(FormatTimeText(*time), *c.shown);
        }
    }
    // Times outside a day show as 00:00. 23:59 plus 0.4 s does not round up to "24:00".
    EXPECT_EQ(FormatTimeText(INFINITY), "00:00");
    EXPECT_EQ(FormatTimeText(1e300), "00:00");
    EXPECT_EQ(FormatTimeText(At(23, 59) + 0.4 / 86400.0), "23:59");
}

TEST(ScheduleBlock, IntervalControlsShowMinutesUpToAnHourAndHoursBeyond) {
    struct Case {
        int32_t seconds;
        int32_t value;
        bool hours;
        int32_t savedBack;
    };
    // Up to 3600 s the interval shows in minutes; beyond that it shows in whole hours, cut down.
    // So 5400 s shows as 1 hour and saves back as 3600, and 7259 s saves back as 7200.
    const Case cases[] = {
        {5400, 1, true, 3600}, // 90 minutes show as 1 hour and save back as 3600
        {3600, 60, false, 3600}, {3660, 1, true, 3600}, // 61 minutes are shown as whole hours
        {0, 0, false, 0},        {7200 + 59, 2, true, 7200},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.seconds);
        const IntervalControls controls = IntervalToControls(c.seconds);
        EXPECT_EQ(controls.value, c.value);
        EXPECT_EQ(controls.hours, c.hours);
        EXPECT_EQ(IntervalFromControls(controls.value, controls.hours), c.savedBack);
    }
}

TEST(ScheduleBlock, AddStopsAtSevenAndRemoveKeepsTheOrder) {
    TScheduleBlock block;
    for (int i = 0; i < 7; ++i)
        ASSERT_TRUE(block.Add(Every(60 * (i + 1), true, {i})));
    const std::string full = block.ToBytes();
    EXPECT_FALSE(block.Add(TScheduleItem::NewItem()));
    EXPECT_EQ(block.ToBytes(), full);

    TScheduleBlock three;
    for (int i = 0; i < 3; ++i)
        ASSERT_TRUE(three.Add(Every(60 * (i + 1), true, {i})));
    // Removing the middle item moves the third down. Index 2 no longer exists, so Remove(2) fails.
    ASSERT_TRUE(three.Remove(1));
    EXPECT_EQ(three.ItemCount(), 2);
    EXPECT_EQ(ScheduleItemText(three.Item(0)), "Every 1 Minutes [Sun]");
    EXPECT_EQ(ScheduleItemText(three.Item(1)), "Every 3 Minutes [Tue]");
    EXPECT_FALSE(three.Remove(2));
}

TEST(ScheduleBlock, SizesAndDamagedCountsStayInsideTheBlock) {
    TScheduleBlock made;
    ASSERT_TRUE(made.Add(TScheduleItem::NewItem()));
    const std::string bytes = made.ToBytes();
    // Only exactly 284 bytes are taken. 283 bytes, 285 bytes or an empty string give an all-zero
    // block.
    EXPECT_EQ(TScheduleBlock::FromExactBytes(bytes).ToBytes(), bytes);
    for (const std::string& wrong : {bytes.substr(0, 283), bytes + '\0', std::string()})
        EXPECT_EQ(TScheduleBlock::FromExactBytes(wrong).ToBytes(), std::string(284, '\0'));
    // A count of 65535 from a damaged file lists seven items and no more.
    std::string damaged = bytes;
    // Bytes 0 and 1 hold the count, so 0xFFFF is a stored count of 65535.
    damaged[0] = damaged[1] = '\xff';
    const TScheduleBlock read = TScheduleBlock::FromExactBytes(damaged);
    // ItemCount is capped at 7 while StoredCount keeps the damaged value. A Remove rewrites the
    // count as the 6 items left.
    EXPECT_EQ(read.ItemCount(), 7);
    EXPECT_EQ(read.StoredCount(), 65535);
    TScheduleBlock removed = read;
    ASSERT_TRUE(removed.Remove(0));
    EXPECT_EQ(removed.StoredCount(), 6);
}

TEST(ScheduleItemSyntax, ShownTextsReadBackAsTheSameItem) {
    TScheduleItem at = TScheduleItem::NewItem();
    at.SetAtTime(At(23, 59));
    at.SetDay(3, false);
    for (const TScheduleItem& item :
         {TScheduleItem::NewItem(), at, Every(5400, false, {1, 5}), Every(0, true, {0}),
          Every(7200, true, {0, 1, 2, 3, 4, 5, 6})}) {
        const std::string text = ScheduleItemText(item);
        SCOPED_TRACE(text);
        const auto read = ParseScheduleItemText(text);
        ASSERT_TRUE(read.ok()) << read.message();
        EXPECT_EQ(ScheduleItemText(*read), text);
        EXPECT_EQ(read->ModeByte(), item.ModeByte());
        // The text carries no interval for a once item, which reads back with 1200. For an Every
        // item (mode byte 0) the interval survives.
        EXPECT_EQ(read->Interval(), item.ModeByte() == 0 ? item.Interval() : 1200);
    }
    // Each text is refused: a time without minutes, an unknown or unclosed day list, an
    // out-of-range or negative interval, a window without its end, an unknown mode, or a bad time.
    for (const char* wrong :
         {"Once At 6", "Once At 06:00 [Mon, Xyz]", "Every 61 Hours", "Every -1 Minutes",
          "Every 5 Minutes Between: 06:00", "Sometimes", "Once At 06:00 [Mon", "Once At x:10"})
        EXPECT_FALSE(ParseScheduleItemText(wrong).ok()) << wrong;
}

TEST(EtrnList, CountsCutsAndRows) {
    TServerSettings settings;
    std::vector<TETRNEntry> entries(2);
    // The hostname of 70 characters is cut to 63, and the parameters of 63 characters are cut to
    // 62. The slot holds length-prefixed strings: the host length is at 0, the parameters length
    // at 64, and the ATRN flag at 127.
    entries[0].SetHostname(std::string(70, 'h'));
    entries[0].SetParameters(std::string(62, 'p') + "X");
    entries[0].SetATRN(true);
    entries[1].SetHostname("mx.example.net");
    entries[1].SetParameters("example.net");
    ASSERT_TRUE(WriteEtrnEntries(settings, entries));
    EXPECT_EQ(settings.I32(SettingsOffset::EtrnEntryCount), 2);
    const uint8_t* slot = settings.Data() + SettingsOffset::EtrnEntries;
    EXPECT_EQ(slot[0], 63);
    EXPECT_EQ(slot[64], 62);
    EXPECT_EQ(slot[127], 1);
    const auto read = ReadEtrnEntries(settings);
    ASSERT_EQ(read.size(), 2u);
    EXPECT_EQ(read[0].Parameters(), std::string(62, 'p'));
    // The row text joins the host, the parameters and an "N" for no ATRN with ";;" separators.
    EXPECT_EQ(read[1].RowText(), "mx.example.net;;example.net;;N");

    // 17 entries are refused and the two stored entries stay. A stored count of 17, of a negative
    // number or of a huge number reads as no entries.
    EXPECT_FALSE(WriteEtrnEntries(settings, std::vector<TETRNEntry>(17)));
    EXPECT_EQ(ReadEtrnEntries(settings).size(), 2u);
    for (const int32_t count : {17, -1, 1000000}) {
        settings.SetI32(SettingsOffset::EtrnEntryCount, count);
        EXPECT_TRUE(ReadEtrnEntries(settings).empty()) << count;
    }
}

TEST(TaskSchedule, LinesReadAndWriteBackTheSame) {
    // 284 zero bytes take 95 groups of 4 characters, 380 in all. 284 = 94 × 3 + 2, so the last
    // group has one "=".
    const std::string emptyBlock = TaskBase64Encode(std::string(284, '\0'));
    ASSERT_EQ(emptyBlock.size(), 380u);
    EXPECT_EQ(emptyBlock, std::string(379, 'A') + "=");
    TaskLine fresh;
    fresh.program = "C:\\tools\\run.exe";
    fresh.parameters = "-x 1";
    // A task line is program|parameters, then the base64 schedule block, the send flag and the
    // message description, separated by ",".
    EXPECT_EQ(fresh.Format(), "C:\\tools\\run.exe|-x 1," + emptyBlock + ",0,");

    TaskLine full = fresh;
    ASSERT_TRUE(full.schedule.Add(TScheduleItem::NewItem()));
    full.sendMessage = true;
    TaskMessage message{"a@x.test", "b@x.test", "Ran", false, "line 1\r\nline 2"};
    full.message = message.Description();
    // The description joins the base64 sender, recipient and subject, "0" for a body that is not a
    // file, and the base64 body with "|".
    EXPECT_EQ(full.message, TaskBase64Encode("a@x.test") + "|" + TaskBase64Encode("b@x.test") +
                                "|" + TaskBase64Encode("Ran") + "|0|" +
                                TaskBase64Encode("line 1\r\nline 2"));
    for (const TaskLine& task : {fresh, full}) {
        // Blanks around the line are trimmed before it is parsed.
        const TaskLine read = TaskLine::Parse(" " + task.Format() + " ");
        EXPECT_EQ(read.Format(), task.Format());
        EXPECT_EQ(read.schedule.ToBytes(), task.schedule.ToBytes());
    }
    const TaskMessage back = TaskMessage::FromDescription(full.message);
    EXPECT_EQ(back.sender, "a@x.test");
    EXPECT_EQ(back.body, "line 1\r\nline 2");
    EXPECT_FALSE(back.bodyIsFile);

    // The send flag without a message: ticked, and an empty message.
    const TaskLine flagged = TaskLine::Parse("p|q," + emptyBlock + ",1,");
    // A send flag of 1 with an empty description still reads as ticked, and every field of the
    // message is empty.
    EXPECT_TRUE(flagged.sendMessage);
    EXPECT_EQ(TaskMessage::FromDescription(flagged.message).recipient, "");
}

TEST(TaskSchedule, ScheduleFieldsAreNeverDecodedPastTheBlock) {
    const std::string longer = TaskBase64Encode(std::string(400, '\x07'));
    const std::string shorter = TaskBase64Encode(std::string(10, '\x01'));
    struct Case {
        std::string field;
        std::string block;
    };
    const Case cases[] = {
        {longer, std::string(284, '\x07')},
        {shorter, std::string(10, '\x01') + std::string(274, '\0')},
        {"!!!***", std::string(284, '\0')},
        {"", std::string(284, '\0')},
    };
    // The decoded field is cut to 284 bytes or padded with zeros. Text that is not base64, or an
    // empty field, gives the all-zero block.
    for (const Case& c : cases)
        EXPECT_EQ(TaskLine::Parse("p|q," + c.field + ",0,").schedule.ToBytes(), c.block);
}

TEST(TaskSchedule, SeparatorsInTypedFieldsAreRefusedByName) {
    struct Case {
        const char* program;
        const char* parameters;
        const char* named; // nothing refused when empty
    };
    const Case cases[] = {
        {"C:\\a,b.exe", "", "The application must not hold \",\""},
        {"C:\\a.exe", "x|y", "The parameters must not hold \"|\""},
        {"C:\\a.exe", "x\r\ny", "The parameters must not hold a line break"},
        {"C:\\a b.exe", "--flag=1 ;x", ""},
    };
    for (const Case& c : cases) {
        TaskLine task;
        task.program = c.program;
        task.parameters = c.parameters;
        const Status checked = task.Check();
        EXPECT_EQ(checked.ok(), std::string(c.named).empty()) << c.program << c.parameters;
        // rfind(named, 0) == 0 tests that the message starts with the named text. An empty `named`
        // always passes, and ";" and "=" are allowed in the parameters.
        EXPECT_EQ(checked.message().rfind(c.named, 0), 0u) << checked.message();
    }
}

TEST(RemoteServerWatchdog, LinesReadAndWriteBackTheSame) {
    WatchedServer w;
    w.server = "a b:c/d";
    w.port = "8080";
    w.sendString = "HEAD / HTTP/1.0";
    w.resultRegEx = "^HTTP/1\\.[01] (200|301),x";
    // The server is percent-encoded for the space and ":" but not "/", because ":" parts it from
    // the port. The fields follow in "," order, and the regex comes last, so its own comma
    // survives.
    EXPECT_EQ(w.Format(), "a%20b%3Ac/d:8080,,,HEAD / HTTP/1.0,^HTTP/1\\.[01] (200|301),x");
    const WatchedServer read = WatchedServer::Parse(w.Format());
    EXPECT_EQ(read.server, "a b:c/d");
    EXPECT_EQ(read.port, "8080");
    EXPECT_EQ(read.resultRegEx, w.resultRegEx);
    EXPECT_EQ(read.Format(), w.Format());
    // An empty down time or report address shows the default that is passed in. In "30;x" only
    // "30" is shown.
    EXPECT_EQ(read.ShownDownTime("15"), "15");
    EXPECT_EQ(read.ShownReportTo("ops@x.test"), "ops@x.test");
    EXPECT_EQ(WatchedServer::Parse("h:25,30;x,me@x.test,,").ShownDownTime("15"), "30");
    // "+" reads as a space; a decoded "%" is not decoded again.
    EXPECT_EQ(WatchedServer::Parse("a+b%2541:1").server, "a b%41");
}

TEST(RemoteServerWatchdog, ChecksNameTheField) {
    struct Case {
        const char* server;
        const char* port;
        const char* down;
        const char* report;
        const char* send;
        const char* refusal; // "" when complete
    };
    // A comma in the server is accepted here, unlike one in the report address or the send string.
    // The port must be 1 to 65535 and the server must not be empty.
    const Case cases[] = {
        {"mx.example.net", "25", "", "", "EHLO x", ""},
        {"http://a,b/", "80", "10", "ops@x.test", "", ""},
        {"mx", "", "", "", "", "The port must be a number from 1 to 65535."},
        {"mx", "70000", "", "", "", "The port must be a number from 1 to 65535."},
        {"", "25", "", "", "", "The server must not be empty."},
        {"mx", "25", "1,2", "", "", "The down time must be a number"},
        {"mx", "25", "", "a,b@x.test", "", "The report address must not hold \",\""},
        {"mx", "25", "", "", "EHLO a,b", "The send string must not hold \",\""},
    };
    for (const Case& c : cases) {
        WatchedServer w;
        w.server = c.server;
        w.port = c.port;
        w.downTime = c.down;
        w.reportTo = c.report;
        w.sendString = c.send;
        const Status checked = w.CheckComplete();
        EXPECT_EQ(checked.ok(), std::string(c.refusal).empty()) << c.server;
        EXPECT_EQ(checked.message().rfind(c.refusal, 0), 0u) << checked.message();
    }
}

TEST(RemoteServerWatchdog, BlockLayoutAndShortOrLongFiles) {
    TRemoteServerBlock block;
    block.SetActive(true);
    block.SetDownTime(45);
    block.SetReportEmail("ops@x.test");
    TScheduleBlock schedule;
    ASSERT_TRUE(schedule.Add(TScheduleItem::NewItem()));
    block.SetSchedule(schedule);
    block.SetNotifyAgain(true);
    const std::string bytes = block.ToBytes();
    // The block is 546 bytes. Byte 0 is the active flag and bytes 1 to 4 hold the down time. The
    // length-prefixed report address starts at 5 (0x0a = 10 characters). The schedule fills 261 to
    // 544, and byte 545 is the notify-again flag.
    ASSERT_EQ(bytes.size(), 546u);
    EXPECT_EQ(bytes[0], 1);
    EXPECT_EQ(ReadI32(reinterpret_cast<const uint8_t*>(bytes.data()) + 1), 45);
    EXPECT_EQ(bytes.substr(5, 11), "\x0aops@x.test");
    EXPECT_EQ(bytes.substr(261, 284), schedule.ToBytes());
    EXPECT_EQ(bytes[545], 1);
    // Bytes after 546 are ignored. A short input keeps the fields it holds and leaves the rest
    // empty.
    EXPECT_EQ(TRemoteServerBlock::FromBytes(bytes + "tail").ToBytes(), bytes);
    const TRemoteServerBlock shortBlock = TRemoteServerBlock::FromBytes(bytes.substr(0, 5));
    EXPECT_TRUE(shortBlock.Active());
    EXPECT_EQ(shortBlock.DownTime(), 45);
    EXPECT_EQ(shortBlock.ReportEmail(), "");
}

TEST(ScheduleListText, BlankLinesDoNotShiftRows) {
    ScheduleListText list("\r\n  first  \r\n\r\n second\nthird\r\n\r\n");
    // Blank lines and blanks at the start and end of the text are dropped. Rows are trimmed and
    // skip blank lines, so "second" is row 1 despite the blank line before it.
    EXPECT_EQ(list.Text(), "first  \r\n\r\n second\nthird\r\n");
    EXPECT_EQ(list.Rows(), (std::vector<std::string>{"first", "second", "third"}));
    ASSERT_TRUE(list.Replace(1, "SECOND"));
    // After an edit the text is written again with CR LF and trimmed rows, while the inner blank
    // line stays.
    EXPECT_EQ(list.Text(), "first\r\n\r\nSECOND\r\nthird\r\n");
    ASSERT_TRUE(list.Remove(0));
    list.Append("fourth");
    EXPECT_EQ(list.Rows(), (std::vector<std::string>{"SECOND", "third", "fourth"}));
    EXPECT_FALSE(list.Remove(3));
    // A text of blanks only becomes empty.
    EXPECT_EQ(ScheduleListText("  \r\n ").Text(), "");
}

} // namespace
} // namespace kestrova
