// The Server Monitor's figures without a window: session records and lists,
// the history and its filter, the connections graph, the server summary on a
// real mail directory, session extracts and the user statistics export.

#include "RemoteTestSupport.h"
#include "TestSupport.h"
#include "monitor/stats/ConnectionGraph.h"
#include "monitor/stats/HistoryFilter.h"
#include "monitor/stats/ProtocolStatistics.h"
#include "monitor/stats/ServerSummary.h"
#include "monitor/stats/SessionExtract.h"
#include "monitor/stats/SessionHistory.h"
#include "monitor/stats/SessionRecord.h"
#include "monitor/stats/UserStatistics.h"
#include "store/install/Installation.h"
#include "store/install/LocalStore.h"
#include "store/trash/TrashOperations.h"

#include <chrono>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <thread>

namespace kestrova::monitor {
namespace {

using test::ScratchDir;

// 2026/03/14 10:00:00 as a date-time value.
double At(int hour, int minute, int second, int day = 14) {
    // Date-time values count days, so one second is 1/86400. At fixes March 2026, with the day
    // defaulting to the 14th.
    return MakeDateTime({2026, 3, day, hour, minute, second});
}

TSessionRecord Session(uint32_t id, uint8_t protocol, double start, double end, uint32_t bytes = 0,
                       std::string_view ip = "10.0.0.5",
                       std::string_view value = "ann@example.test", uint8_t result = 1,
                       bool server = true, int32_t identity = 7) {
    TSessionRecord s;
    s.SetU8(SessionOffset::Result, result);
    s.SetStartTime(start);
    s.SetEndTime(end);
    s.SetI32(SessionOffset::Identity, identity);
    s.SetIdentifier(id);
    s.SetU8(SessionOffset::Server, server ? 1 : 0);
    s.SetU8(SessionOffset::Protocol, protocol);
    s.SetByteCount(bytes);
    s.SetText(SessionOffset::Ip, SessionOffset::IpCapacity, ip);
    s.SetText(SessionOffset::Value, SessionOffset::ValueCapacity, value);
    return s;
}

TEST(StatsSessionRecord, FieldsSitAtTheirOffsetsAndListsAreReadWithoutOverrun) {
    TSessionRecord s = Session(0xA1B2C3D4, 2, At(10, 0, 0), At(10, 1, 5), 0x01020304, "192.0.2.7");
    s.SetText(SessionOffset::Received, SessionOffset::ReceivedCapacity, "LOGOUT");
    s.SetU8(348, 0xEE);
    const uint8_t* b = s.Data();
    EXPECT_EQ(b[21], 0xD4);
    EXPECT_EQ(b[24], 0xA1);
    EXPECT_EQ(b[26], 2);
    EXPECT_EQ(b[27], 0x04);
    EXPECT_EQ(b[30], 0x01);
    EXPECT_EQ(b[31], 9); // length of "192.0.2.7"
    EXPECT_EQ(b[95], 6);
    EXPECT_EQ(s.LastReceived(), "LOGOUT");
    EXPECT_EQ(s.ByteCount(), 0x01020304u);
    EXPECT_EQ(s.Ip(), "192.0.2.7");

    // One record is 351 bytes, so 451 bytes hold one whole record plus a cut one, and 350 bytes
    // hold none. Leftover bytes and a count above the ceiling both set truncated. Empty input
    // gives an empty list without it.
    std::string two(s.View());
    two += Session(2, 0, At(10, 0, 0), 0).View();
    const struct {
        std::string bytes;
        std::size_t ceiling;
        std::size_t records;
        bool truncated;
    } cases[] = {
        {two, kMaxSessionRecords, 2, false},
        {two.substr(0, 351 + 100), kMaxSessionRecords, 1, true}, // a record cut short
        {two.substr(0, 350), kMaxSessionRecords, 0, true},
        {two, 1, 1, true}, // beyond the ceiling
        {std::string(), kMaxSessionRecords, 0, false},
    };
    for (const auto& c : cases) {
        const SessionList list = ParseSessionList(c.bytes, c.ceiling);
        EXPECT_EQ(list.records.size(), c.records);
        EXPECT_EQ(list.truncated, c.truncated);
    }
    // Comparing whole records shows that byte 348 survived the parse.
    EXPECT_EQ(ParseSessionList(two).records[0], s); // unknown bytes carried along
}

TEST(StatsSessionRecord, DateTimesAndDurations) {
    EXPECT_EQ(DateTimeText(At(9, 5, 7)), "2026/03/14 09:05:07");
    EXPECT_EQ(TimeOfDayText(At(23, 59, 59)), "23:59:59");
    // The day stamp is the date as eight digits, the form used in the daily log names.
    EXPECT_EQ(DayStamp(At(0, 0, 0, 2)), "20260302");
    // A session that ended 5 s after it began lasted "0:00:00".
    EXPECT_EQ(ClockText(SessionDurationSeconds(Session(1, 0, At(10, 0, 0), At(10, 0, 5)))),
              "0:00:00");
    // A duration is 5 s shorter than end minus start: 1:02:08 elapsed shows "1:02:03".
    EXPECT_EQ(ClockText(SessionDurationSeconds(Session(1, 0, At(10, 0, 0), At(11, 2, 8)))),
              "1:02:03");
    // ParseDate takes exactly year/month/day, checks the day against the month including leap
    // years, and yields midnight. Any other form returns false.
    double date = 0;
    EXPECT_TRUE(ParseDate("2024/02/29", date));
    EXPECT_EQ(DateTimeText(date), "2024/02/29 00:00:00");
    for (const char* bad : {"2023/02/29", "2024/13/01", "2024/1", "x", "", "2024/01/01/01"})
        EXPECT_FALSE(ParseDate(bad, date)) << bad;
}

// Offer takes a session once only, keyed by identifier and protocol, and only after it has ended.
// With room for two, the third new session pushes out the oldest. After (1,SMTP), (1,POP3) and
// (3,SMTP) the entries are (1,POP3) then (3,SMTP). Lowering the maximum also drops from the oldest
// end.
TEST(StatsHistory, ASessionEntersOnceAndTheOldestLeavesAtMaxHistory) {
    SessionHistory history(2);
    const TSessionRecord a = Session(1, 0, At(10, 0, 0), At(10, 0, 30));
    EXPECT_TRUE(history.Offer(a));
    EXPECT_FALSE(history.Offer(a)); // reported again on the next refresh
    EXPECT_FALSE(history.Offer(Session(9, 0, At(10, 0, 0), 0))); // still open
    // Same identifier, other protocol: another session.
    EXPECT_TRUE(history.Offer(Session(1, 1, At(10, 0, 0), At(10, 0, 30))));
    EXPECT_TRUE(history.Offer(Session(3, 0, At(10, 0, 0), At(10, 0, 30))));
    ASSERT_EQ(history.Entries().size(), 2u);
    EXPECT_EQ(history.Entries()[0].Protocol(), 1);
    EXPECT_EQ(history.Entries()[1].Identifier(), 3u);
    history.SetMaxHistory(1);
    ASSERT_EQ(history.Entries().size(), 1u);
    EXPECT_EQ(history.Entries()[0].Identifier(), 3u);
}

// Amounts compare whole kB, so 9 * 1024 + 5 bytes counts as 9: "<=9" passes it, and "=11" passes
// only the 11 kB session. A bare number means "more than", and an unreadable number is taken as 0,
// so "<abc" passes nothing.
TEST(StatsHistoryFilter, ConditionsTable) {
    const double start = At(10, 0, 0);
    // 9 kB, 12 s of duration (17 s between start and end), 10.0.0.5.
    const TSessionRecord small = Session(1, 0, start, At(10, 0, 17), 9 * 1024 + 5);
    // 11 kB, 0 s, 192.168.1.20, POP3, client, warning.
    const TSessionRecord big =
        Session(2, 1, start, At(10, 0, 5), 11 * 1024, "192.168.1.20", "Bob@Example.ORG", 0, false);
    struct Case {
        const char* what;
        HistoryFilter filter;
        bool small, big;
    };
    auto f = [](auto change) {
        HistoryFilter filter;
        change(filter);
        return filter;
    };
    const Case cases[] = {
        {"everything", {}, true, true},
        {"amount <10", f([](auto& x) { x.amount = "<10"; }), true, false},
        {"amount bare 10 is more than 10", f([](auto& x) { x.amount = " 10 "; }), false, true},
        {"amount >=9", f([](auto& x) { x.amount = ">= 9"; }), true, true},
        {"amount =11", f([](auto& x) { x.amount = "=11"; }), false, true},
        {"amount <=9", f([](auto& x) { x.amount = "<=9"; }), true, false},
        {"bad number counts as 0", f([](auto& x) { x.amount = "<abc"; }), false, false},
        {"duration counts 5 s less", f([](auto& x) { x.length = "=12"; }), true, false},
        {"duration <1", f([](auto& x) { x.length = "<1"; }), false, true},
        {"IP regular expression", f([](auto& x) { x.ip = "^10\\.0\\."; }), true, false},
        {"IP pattern", f([](auto& x) { x.ip = "192.168.*.*"; }), false, true},
        {"IP pattern list", f([](auto& x) { x.ip = "10.0.0.0/8;192.168.1.20"; }), true, true},
        {"IP text without ^ is no expression", f([](auto& x) { x.ip = "10\\.0\\..*"; }), false,
         false},
        {"value list, any case", f([](auto& x) { x.value = "nobody;EXAMPLE.org"; }), false, true},
        {"value expression on lower case", f([](auto& x) { x.value = "^bob@"; }), false, true},
        {"value expression upper case", f([](auto& x) { x.value = "^Bob@"; }), false, false},
        {"POSIX class", f([](auto& x) { x.ip = "^[[:digit:]]+\\.0\\."; }), true, false},
        {"invalid expression", f([](auto& x) { x.value = "^(ann"; }), false, false},
        {"no warnings", f([](auto& x) { x.warning = false; }), true, false},
        {"no SMTP", f([](auto& x) { x.smtp = false; }), false, true},
        {"no client", f([](auto& x) { x.client = false; }), true, false},
        {"no server", f([](auto& x) { x.server = false; }), false, true},
    };
    for (const Case& c : cases) {
        // HistoryFilterTest is built once from the filter and then judges each record.
        const HistoryFilterTest test(c.filter);
        EXPECT_EQ(test.Passes(small), c.small) << c.what;
        EXPECT_EQ(test.Passes(big), c.big) << c.what;
    }
}

// A backtracking pattern such as (a+)+ against 120 a's and "!" must give no match in bounded time.
// BoundedRegex still accepts (a|a)* as valid and answers false on 4001 characters.
TEST(StatsHistoryFilter, APathologicalExpressionIsNoMatchAndNoHang) {
    const std::string value(120, 'a');
    const TSessionRecord s = Session(1, 0, At(10, 0, 0), At(10, 0, 9), 0, "10.0.0.1", value + "!");
    HistoryFilter filter;
    filter.value = "^(a+)+$";
    EXPECT_FALSE(HistoryFilterTest(filter).Passes(s));
    BoundedRegex regex("^(a|a)*$");
    EXPECT_TRUE(regex.Valid());
    EXPECT_FALSE(regex.Search(std::string(4000, 'a') + "b"));
}

// SMTP is always running with the given counter; POP3 runs only when asked.
GraphSample Sample(uint16_t smtp, uint16_t pop3 = 0, bool pop3Running = false) {
    GraphSample sample;
    sample[0] = {true, smtp};
    sample[1] = {pop3Running, pop3};
    return sample;
}

// Counters are cumulative, so a slot holds the rise seen within it, +3 per minute here. The minute
// table has 120 slots labelled by minute, and beyond them it scrolls one slot per minute. Hours
// and days collect at the same time: 60 × 3 = 180 per full hour, and 130 × 3 = 390 for the day.
TEST(StatsGraph, MinuteSlotsFillThenScrollOneSlotAMinuteAndScalesKeepTheirValues) {
    const double start = At(10, 0, 0);
    ConnectionGraph graph(start);
    uint16_t smtp = 100;
    // Rises are counted from this first value of 100; the step adds nothing itself.
    graph.Step(start, Sample(smtp));
    // Three connections a minute, sampled twice a minute, for 130 minutes.
    for (int minute = 0; minute < 130; ++minute) {
        for (int half = 0; half < 2; ++half) {
            if (half == 1)
                smtp = static_cast<uint16_t>(smtp + 3);
            // Steps come 1 s and 31 s into each minute, and the counter rises at the second one.
            graph.Step(start + (minute * 60 + half * 30 + 1) / 86400.0,
                       Sample(smtp, static_cast<uint16_t>(minute), minute >= 100));
        }
        if (minute == 119) {
            const GraphTable& minutes = graph.Table(GraphScale::Minute);
            EXPECT_EQ(minutes.CurrentIndex(), 119);
            EXPECT_EQ(minutes.Label(0), "10:00");
            EXPECT_EQ(minutes.Label(119), "11:59");
        }
    }
    const GraphTable& minutes = graph.Table(GraphScale::Minute);
    EXPECT_EQ(minutes.CurrentIndex(), 119);
    // Ten minutes beyond the table: it scrolled by ten slots.
    EXPECT_EQ(minutes.Label(0), "10:10");
    EXPECT_EQ(minutes.Label(119), "12:09");
    EXPECT_EQ(minutes.Value(119, 0), 3u);
    EXPECT_EQ(minutes.Value(0, 0), 3u);
    // POP3 started at minute 100 and counts from its own first value.
    EXPECT_EQ(minutes.Value(119, 1), 0u);
    EXPECT_EQ(minutes.AxisMaximum(), 8u);
    // The hour table collected meanwhile: 180 in the first hour.
    const GraphTable& hours = graph.Table(GraphScale::Hour);
    EXPECT_EQ(hours.CurrentIndex(), 2);
    EXPECT_EQ(hours.Value(0, 0), 180u);
    EXPECT_EQ(hours.Value(1, 0), 180u);
    // Hour labels carry the day of the month; a slot not reached yet has no label.
    EXPECT_EQ(hours.Label(1), "14 11:00");
    EXPECT_EQ(hours.Label(3), ""); // not reached yet
    EXPECT_EQ(graph.Table(GraphScale::Day).Label(0), "03/14");
    EXPECT_EQ(graph.Table(GraphScale::Day).Value(0, 0), 390u);

    // A suspended machine: three hours later the table moves at once.
    graph.Step(start + (130 * 60 + 180 * 60) / 86400.0, Sample(smtp));
    // A single step three hours later moves the table at once to 15:10 (start plus 310 minutes),
    // and the skipped minutes read 0.
    EXPECT_EQ(minutes.Label(119), "15:10");
    EXPECT_EQ(minutes.Value(118, 0), 0u);
}

// A counter lower than the previous one is taken as a restarted service. The drop from 505 to 2
// subtracts nothing, so the slot still reads 5.
TEST(StatsGraph, ACounterThatRestartsCountsFromZero) {
    const double start = At(10, 0, 0);
    GraphTable table(GraphScale::Minute, start);
    table.Step(start, Sample(500));
    table.Step(start + 10 / 86400.0, Sample(505));
    table.Step(start + 20 / 86400.0, Sample(2)); // the service restarted
    EXPECT_EQ(table.Value(0, 0), 5u);
    table.Step(start + 30 / 86400.0, Sample(9));
    EXPECT_EQ(table.Value(0, 0), 9u);
}

TEST(StatsProtocol, CounterTextsOfTheServicesAndTheGraphSample) {
    // Hours are not wrapped at 24, and the days are cut: 25 / 24 = 1.0416 shows "1.04 Days".
    EXPECT_EQ(RunningTimeWithDays(At(10, 0, 0), At(11, 0, 0, 15)), "25:00:00 (1.04 Days)");
    EXPECT_EQ(RunningTimeWithDays(At(10, 0, 0), At(10, 1, 2)), "0:01:02 (0.00 Days)");
    namespace O = CounterOffset;
    CounterRecords records;
    TServiceCounters& smtp = records[0];
    smtp.SetStartTime(At(10, 0, 0));
    smtp.SetI32(O::ServerConnections, 3);
    smtp.SetI32(O::ServerPeak, 9);
    // 0x10005 prints in full as 65541, but the graph sample below keeps only its low 16 bits, 5.
    smtp.SetI32(O::ConnectionsTotal, 0x10005);
    smtp.SetU64(O::ServerBytesA, 1024);
    smtp.SetU64(O::ServerBytesB, 1024);
    smtp.SetI32(O::MessagesReceived, 12);
    smtp.SetI32(O::MessagesSent, 4);
    for (auto [offset, value] : {std::pair{O::ContentFilter, 1},
                                 {O::Spam, 2},
                                 {O::Virus, 3},
                                 {O::FilterA, 4},
                                 {O::FilterB, 5},
                                 {O::Limit, 6},
                                 {O::Blacklist, 7}})
        smtp.SetI32(offset, value);
    // Bytes sum both server counters (2048, "2.00kB"), and messages read received/sent. The
    // counters line adds FilterA and FilterB into one Filter figure, 4 + 5 = 9.
    const auto lines = ProtocolCounterLines(smtp, 0, At(10, 0, 30));
    ASSERT_EQ(lines.size(), 9u);
    EXPECT_EQ(lines[0].value, "0:00:30 (0.00 Days)");
    EXPECT_EQ(lines[1].value, "3/9");
    EXPECT_EQ(lines[3].value, "65541");
    EXPECT_EQ(lines[4].value, "2.00kB");
    EXPECT_EQ(lines[6].value, "12/4");
    EXPECT_EQ(lines[8].label, "Counters (CF, Spam, Virus, Filter, Limit, RBL):");
    EXPECT_EQ(lines[8].value, "1, 2, 3, 9, 6, 7");
    // Control has no client lines; a stopped service shows empty texts.
    const auto control = ProtocolCounterLines(records[3], 3, At(10, 0, 30));
    // Record 3 is Control, which has no client lines. Without a start time it counts as stopped,
    // so its values are empty and its sample is not running.
    ASSERT_EQ(control.size(), 4u);
    EXPECT_EQ(control[1].value, "");
    const GraphSample sample = SampleOf(records);
    EXPECT_TRUE(sample[0].running);
    EXPECT_EQ(sample[0].connections, 5);
    EXPECT_FALSE(sample[3].running);
}

// A demo installation with messages in its mail directory.
class StatsFixture : public ::testing::Test {
protected:
    // Both the settings record and the mail directory must be found before any file can be put
    // below the directory.
    void SetUp() override {
        dir = test::MakeDemoInstallation(scratch, "install");
        ASSERT_FALSE(dir.empty());
        installation = std::make_unique<Installation>(dir);
        ASSERT_TRUE(LocalStore(*installation).LoadSettingsRecord().ok());
        auto found = MailDirectoryOnHost(*installation);
        ASSERT_TRUE(found.ok());
        mail = *found;
    }
    // mail ends in a separator, so relative paths are appended to it directly.
    void Put(const std::string& relative, std::size_t size) {
        std::filesystem::create_directories(std::filesystem::path(mail + relative).parent_path());
        std::ofstream(mail + relative, std::ios::binary) << std::string(size, 'm');
    }

    ScratchDir scratch;
    std::string dir;
    std::string mail;
    std::unique_ptr<Installation> installation;
};

// Here .imap and .tmp files count as messages and folders.dat does not. The queue's two count as
// well: 100 + 200 + 50 + 1000 + 7 + 8 = 1365 bytes in six messages. kestrova-demo.test holds 350
// bytes in three, and john 300 in two. The linked directory and file, with 5000 bytes outside, add
// nothing.
TEST_F(StatsFixture, SummaryCountsMessagesOfTheServerDomainAccountAndQueue) {
    Put("kestrova-demo.test/john/1.imap", 100);
    Put("kestrova-demo.test/john/INBOX/2.imap", 200);
    Put("kestrova-demo.test/john/folders.dat", 999); // not a message
    Put("kestrova-demo.test/mary/3.tmp", 50);
    Put("example.org/info/4.imap", 1000);
    Put("forward/q1.tmp", 7);
    Put("forward/q2.tmp", 8);
    // A link out of the mail directory is neither followed nor counted.
    std::filesystem::create_directories(scratch.Path() + "outside");
    std::ofstream(scratch.Path() + "outside/big.imap") << std::string(5000, 'x');
    std::filesystem::create_directory_symlink(scratch.Path() + "outside",
                                              mail + "kestrova-demo.test/john/escape");
    std::filesystem::create_symlink(scratch.Path() + "outside/big.imap",
                                    mail + "kestrova-demo.test/john/link.imap");

    auto summary =
        ComputeServerSummary(*installation, "kestrova-demo.test", "john@kestrova-demo.test");
    ASSERT_TRUE(summary.ok()) << summary.status().message();
    namespace O = SummaryOffset;
    const TServerSummary& s = *summary;
    EXPECT_EQ(s.I32(O::Domains), 2);
    EXPECT_EQ(s.I32(O::Users), 5);
    EXPECT_EQ(s.I32(O::Messages), 6);
    EXPECT_EQ(s.I64(O::UsedBytes), 1365);
    EXPECT_EQ(s.I32(O::QueueMessages), 2);
    EXPECT_EQ(s.I64(O::QueueBytes), 15);
    EXPECT_GT(s.I64(O::FreeBytes), 0);
    EXPECT_EQ(s.I32(O::DomainUsers), 3);
    EXPECT_EQ(s.I32(O::DomainMessages), 3);
    EXPECT_EQ(s.I64(O::DomainBytes), 350);
    EXPECT_EQ(s.I64(O::DomainWhole), 1365);
    EXPECT_EQ(s.I32(O::AccountMessages), 2);
    EXPECT_EQ(s.I64(O::AccountBytes), 300);
    EXPECT_EQ(s.I64(O::AccountWhole), 350);
    // PieShare rounds, so 300 of 350 is 85.7, shown as 86. A whole of zero gives 100, and values
    // beyond 32 bits still give 50.
    EXPECT_EQ(PieShare(s.I64(O::AccountBytes), s.I64(O::AccountWhole)), 86);
    EXPECT_EQ(PieShare(5, 0), 100);
    EXPECT_EQ(PieShare(int64_t{5} << 32, int64_t{10} << 32), 50);

    // An account without a domain is measured against the whole directory.
    auto alone = ComputeServerSummary(*installation, "", "info@example.org");
    // info's 1000 bytes are set against all 1365, and with no domain named the domain users stay
    // 0.
    ASSERT_TRUE(alone.ok());
    EXPECT_EQ(alone->I64(O::AccountBytes), 1000);
    EXPECT_EQ(alone->I64(O::AccountWhole), 1365);
    EXPECT_EQ(alone->I32(O::DomainUsers), 0);
}

// A cancel flag set before the call ends the walk with the error kSummaryCancelled and no figures.
// Without it, the progress counter records the entries visited, at least the 50 files.
TEST_F(StatsFixture, ACancelledSummaryGivesNoFigures) {
    for (int i = 0; i < 50; ++i)
        Put("example.org/info/" + std::to_string(i) + ".imap", 10);
    SummaryProgress progress;
    progress.cancel = true;
    auto summary = ComputeServerSummary(*installation, "", "", &progress);
    ASSERT_FALSE(summary.ok());
    EXPECT_EQ(summary.status().message(), kSummaryCancelled);
    SummaryProgress watched;
    ASSERT_TRUE(ComputeServerSummary(*installation, "", "", &watched).ok());
    EXPECT_GE(watched.entries.load(), 50u);
}

// The key is 144 bytes: the 8-byte start time, the identifier from byte 8, the IP's length byte at
// 12 with its text from 13, the protocol at 76, and the start clock's length byte at 77 with its
// text from 78. All other bytes are zero.
TEST(StatsSessionExtract, TheKeyLayoutAndTheLinesOfOneSession) {
    const TSessionRecord s = Session(0x1A, 1, At(10, 0, 7), 0, 0, "192.0.2.9");
    const SessionKey key = SessionKey::Of(s);
    EXPECT_EQ(key.startClock, "10:00:07");
    const auto bytes = EncodeSessionKey(key);
    std::string expected(144, '\0');
    std::memcpy(expected.data(), s.Data() + SessionOffset::StartTime, 8);
    expected[8] = 0x1A;
    expected[12] = 9;
    expected.replace(13, 9, "192.0.2.9");
    expected[76] = 1;
    expected[77] = 8;
    expected.replace(78, 8, "10:00:07");
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(bytes.data()), bytes.size()), expected);
    const SessionKey back = DecodeSessionKey(expected);
    EXPECT_EQ(back.identifier, 0x1Au);
    EXPECT_EQ(back.ip, "192.0.2.9");
    EXPECT_EQ(back.protocol, 1);
    EXPECT_EQ(back.startClock, "10:00:07");
    EXPECT_EQ(back.startTime, key.startTime);

    // Extraction keeps lines with the key's IP, identifier (hex in any case) and protocol,
    // beginning at the line with the start clock and ending with the disconnect line. Lines ending
    // in LF alone come back with CR LF.
    const std::string log =
        "SYSTEM [00000000] POP3 - 2026/03/14 at 09:00:00 Service started\r\n"
        "192.0.2.9 [0000001A] POP3 in 2026/03/14 at 09:59:00 Connected\r\n" // earlier session
        "192.0.2.9 [0000001A] POP3 in 2026/03/14 at 09:59:01 Disconnected\r\n"
        "192.0.2.8 [0000001A] POP3 in 2026/03/14 at 10:00:07 Connected\r\n" // other address
        "192.0.2.9 [0000001a] POP3 in 2026/03/14 at 10:00:07 Connected\n"
        "192.0.2.9 [0000001B] POP3 in 2026/03/14 at 10:00:08 Connected\r\n" // other session
        "192.0.2.9 [0000001A] POP3 in 2026/03/14 at 10:00:08 USER ann\r\n"
        "192.0.2.9 [0000001A] POP3 in 2026/03/14 at 10:00:09 DISCONNECTED\r\n"
        "192.0.2.9 [0000001A] POP3 in 2026/03/14 at 10:00:10 after the end\r\n";
    EXPECT_EQ(ExtractSession(log, key),
              "192.0.2.9 [0000001a] POP3 in 2026/03/14 at 10:00:07 Connected\r\n"
              "192.0.2.9 [0000001A] POP3 in 2026/03/14 at 10:00:08 USER ann\r\n"
              "192.0.2.9 [0000001A] POP3 in 2026/03/14 at 10:00:09 DISCONNECTED\r\n");
    // When no line has the key's clock, or the text is not a log, the extract is empty rather than
    // an error.
    SessionKey absent = key;
    absent.startClock = "11:00:00";
    EXPECT_EQ(ExtractSession(log, absent), "");
    EXPECT_EQ(ExtractSession("[\n \n] ] ]\n", key), "");
}

// The path is the day log named by the start date. A log that is a symlink gives an error, while a
// missing log gives an empty extract.
TEST_F(StatsFixture, ASessionIsReadFromItsDayLogButNotThroughALink) {
    const TSessionRecord s = Session(0x101, 0, At(10, 0, 7), 0, 0, "192.0.2.9");
    auto path = SessionLogPath(*installation, SessionKey::Of(s));
    ASSERT_TRUE(path.ok());
    EXPECT_TRUE(path->ends_with("/s20260314.log")) << *path;
    std::filesystem::create_directories(std::filesystem::path(*path).parent_path());
    // A log longer than one read, the session at its end.
    std::string log;
    for (int i = 0; i < 3000; ++i)
        log += "10.1.1.1 [00000005] SMTP in 2026/03/14 at 09:00:00 NOOP padding padding\r\n";
    log += "192.0.2.9 [00000101] SMTP in 2026/03/14 at 10:00:07 Connected\r\n"
           "192.0.2.9 [00000101] SMTP in 2026/03/14 at 10:00:08 Disconnected\r\n";
    std::ofstream(*path, std::ios::binary) << log;
    auto extract = ReadSessionExtract(*installation, SessionKey::Of(s));
    ASSERT_TRUE(extract.ok());
    EXPECT_EQ(*extract, "192.0.2.9 [00000101] SMTP in 2026/03/14 at 10:00:07 Connected\r\n"
                        "192.0.2.9 [00000101] SMTP in 2026/03/14 at 10:00:08 Disconnected\r\n");

    std::filesystem::rename(*path, scratch.Path() + "elsewhere.log");
    std::filesystem::create_symlink(scratch.Path() + "elsewhere.log", *path);
    EXPECT_FALSE(ReadSessionExtract(*installation, SessionKey::Of(s)).ok());
    std::filesystem::remove(*path);
    auto none = ReadSessionExtract(*installation, SessionKey::Of(s));
    ASSERT_TRUE(none.ok());
    EXPECT_EQ(*none, "");
}

// One userstat.dat record written from the layout.
std::string StatRecord(double when, uint32_t rm, uint32_t sm, uint32_t om, uint32_t rb, uint32_t sb,
                       uint32_t ob) {
    // A session record serves only as a buffer for writing a double. A record is 8 bytes of
    // date-time plus six 32-bit counts, 32 bytes in all.
    TSessionRecord scratch;
    scratch.SetF64(0, when);
    std::string bytes(reinterpret_cast<const char*>(scratch.Data()), 8);
    for (uint32_t v : {rm, sm, om, rb, sb, ob}) {
        uint8_t word[4];
        WriteU32(word, v);
        bytes.append(reinterpret_cast<const char*>(word), 4);
    }
    return bytes;
}

// Three date-times, last sent, last received and last login, 24 bytes.
std::string AccessRecord(double sent, double received, double login) {
    TSessionRecord scratch;
    scratch.SetF64(0, sent);
    scratch.SetF64(8, received);
    scratch.SetF64(16, login);
    return std::string(reinterpret_cast<const char*>(scratch.Data()), 24);
}

// The range covers whole days: 23:59:59 on the 3rd counts, midnight of the 4th does not, and the
// trailing 17 bytes form no whole record. Counts pair up: john's 1 + 10 messages and 100 + 1000
// bytes give 11 and 1100. Every account gets a row, with zeros when it has no file, and a time of
// 0 stays empty. The top-level file becomes the "-,-" row, and the totals row adds everything: 11
// + 5 + 1 = 17.
TEST_F(StatsFixture, TheUserStatisticsExportByteForByte) {
    auto write = [&](const std::string& relative, const std::string& bytes) {
        std::filesystem::create_directories(std::filesystem::path(mail + relative).parent_path());
        std::ofstream(mail + relative, std::ios::binary) << bytes;
    };
    write("kestrova-demo.test/john/userstat.dat",
          StatRecord(At(8, 0, 0, 1), 1, 2, 3, 100, 200, 300) +              // in range
              StatRecord(At(23, 59, 59, 3), 10, 20, 30, 1000, 2000, 3000) + // last day, in range
              StatRecord(At(0, 0, 0, 4), 9, 9, 9, 9, 9, 9) +                // after the range
              std::string(17, '\x01')); // a record being written
    write("kestrova-demo.test/john/useraccess.dat",
          AccessRecord(At(9, 1, 2, 3), 0, At(18, 30, 0, 2)));
    write("example.org/info/userstat.dat", StatRecord(At(12, 0, 0, 2), 5, 0, 0, 500, 0, 0));
    write("userstat.dat", StatRecord(At(12, 0, 0, 2), 1, 1, 1, 1, 1, 1));

    auto all = ExportUserStatistics(*installation, "2026/03/01", "2026/03/03", "*");
    ASSERT_TRUE(all.ok()) << all.status().message();
    EXPECT_EQ(*all,
              "[Domain],[Alias],[Received Messages],[Received Bytes],[Sent Messages],[Sent "
              "Bytes],[Sent Out Messages],[Sent Out Bytes],[Last Sent],[Last Received],[Last "
              "Login]\r\n"
              "kestrova-demo.test,admin,0,0,0,0,0,0,,,\r\n"
              "kestrova-demo.test,john,11,1100,22,2200,33,3300,2026/03/03 09:01:02,,2026/03/02 "
              "18:30:00\r\n"
              "kestrova-demo.test,mary,0,0,0,0,0,0,,,\r\n"
              "example.org,postmaster,0,0,0,0,0,0,,,\r\n"
              "example.org,info,5,500,0,0,0,0,,,\r\n"
              "-,-,1,1,1,1,1,1,,,\r\n"
              "*,*,17,1601,23,2201,34,3301,,,\r\n");

    // With a domain pattern and an address, separated by "; ", only those accounts are listed and
    // there is no "-" row. The totals add only the listed rows: 11 + 5 = 16.
    auto one = ExportUserStatistics(*installation, "2026/03/01", "2026/03/03",
                                    "example.*; john@kestrova-demo.test");
    ASSERT_TRUE(one.ok());
    EXPECT_EQ(one->substr(one->find("\r\n") + 2),
              "kestrova-demo.test,john,11,1100,22,2200,33,3300,2026/03/03 09:01:02,,2026/03/02 "
              "18:30:00\r\n"
              "example.org,postmaster,0,0,0,0,0,0,,,\r\n"
              "example.org,info,5,500,0,0,0,0,,,\r\n"
              "*,*,16,1600,22,2200,33,3300,,,\r\n");
    // An impossible date makes the export fail.
    EXPECT_FALSE(ExportUserStatistics(*installation, "2026/02/30", "2026/03/03", "").ok());

    const std::string file = scratch.Path() + "export.csv";
    // The file holds the same text as the returned export, and an empty selection exports
    // everything, as "*" does.
    ASSERT_TRUE(ExportUserStatisticsToFile(*installation, "2026/03/01", "2026/03/03", "", file));
    EXPECT_EQ(test::ReadAll(file), *all);
}

} // namespace
} // namespace kestrova::monitor
