// The message trace without a window: day logs written here line by line
// (pipelining, refusals, midnight, restarts, reused identifiers, Latin-1
// bytes, a line still being written) read as sessions, the facts of each
// checked against a table, and the search with its prefilter.

#include "TestSupport.h"
#include "monitor/trace/TraceFollower.h"
#include "monitor/trace/TraceIndex.h"
#include "monitor/trace/TraceReader.h"
#include "monitor/trace/TraceSearch.h"

#include <algorithm>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

namespace kestrova::monitor {
namespace {

using test::ScratchDir;

// Writes a day log the way the services do: IP [ID] PROTOCOL in DATE at TIME TEXT.
class DayLogWriter {
public:
    DayLogWriter(std::string protocol, std::string date) // date "2026/03/14"
        : protocol_(std::move(protocol)), date_(std::move(date)) {}
    DayLogWriter& Line(std::string_view ip, uint32_t id, std::string_view clock,
                       std::string_view text) {
        char hex[16];
        std::snprintf(hex, sizeof hex, "[%08X]", id);
        text_ += std::string(ip) + " " + hex + " " + protocol_ + " in " + date_ + " at " +
                 std::string(clock) + " " + std::string(text) + "\r\n";
        return *this;
    }
    DayLogWriter& System(std::string_view clock, std::string_view text) {
        text_ += "SYSTEM [00000000] " + protocol_ + " - " + date_ + " at " + std::string(clock) +
                 " " + std::string(text) + "\r\n";
        return *this;
    }
    DayLogWriter& Raw(std::string_view bytes) {
        text_ += bytes;
        return *this;
    }
    // A dialogue: each text on its own line, one second apart from `clock`.
    DayLogWriter& Dialogue(std::string_view ip, uint32_t id, int hour, int minute, int second,
                           std::initializer_list<std::string_view> texts) {
        for (std::string_view t : texts) {
            char clock[40];
            std::snprintf(clock, sizeof clock, "%02d:%02d:%02d", hour, minute, second);
            Line(ip, id, clock, t);
            if (++second == 60) {
                second = 0;
                ++minute;
            }
        }
        return *this;
    }
    const std::string& Text() const { return text_; }

private:
    std::string protocol_, date_, text_;
};

const TraceSession* Find(const std::vector<TraceSession>& sessions, uint32_t id,
                         std::string_view day = {}) {
    for (const auto& s : sessions)
        if (s.identifier == id && (day.empty() || s.day == day))
            return &s;
    return nullptr;
}

std::string Recipients(const TraceSession& s) {
    std::string out;
    for (const auto& m : s.messages)
        for (const auto& r : m.recipients)
            out += r.address + "=" + std::to_string(r.reply.code) + ";";
    return out;
}

std::string Senders(const TraceSession& s) {
    std::string out;
    for (const auto& m : s.messages)
        out += m.sender + ";";
    return out;
}

// Everything a search says of its sessions, in its order: what a search
// with the index must say as well.
std::string Described(const std::vector<TraceSession>& sessions) {
    std::string out;
    for (const auto& s : sessions) {
        char head[64];
        std::snprintf(head, sizeof head, "%c%s:%x@%s o%d c%d p%d j%d u%llu|", s.family,
                      s.day.c_str(), s.identifier, s.startClock.c_str(),
                      static_cast<int>(s.outcome), s.cut, s.open, s.joined,
                      static_cast<unsigned long long>(s.unparsed));
        out += head + Senders(s) + Recipients(s) + s.login + "|";
        for (const auto& line : s.lines)
            out += line + "\n";
    }
    return out;
}

// Lets a test index a log it has just written (the index leaves alone a
// log changed within two seconds), and puts the tuning back.
class IndexNow {
public:
    IndexNow() { SetTraceIndexQuietNs(INT64_MIN / 2); }
    ~IndexNow() { SetTraceIndexQuietNs(2'000'000'000); }
};

class TraceLogs : public ::testing::Test {
protected:
    void SetUp() override {
        // Day one: 2026/03/14.
        DayLogWriter s14("SMTP", "2026/03/14");
        s14.System("00:00:01", "Service started");
        // Pipelined: MAIL, two RCPT and DATA sent at once, replies in order.
        s14.Dialogue("192.0.2.10", 0x10, 9, 0, 0,
                     {"Connected", "220 mail.example.test ESMTP", "EHLO client.test",
                      "250 mail.example.test", "MAIL FROM:<bob@sender.test> SIZE=1234",
                      "RCPT TO:<ann@example.test>", "RCPT TO:<nobody@example.test>", "DATA",
                      "250 2.1.0 Sender ok", "250 2.1.5 Recipient ok", "550 5.1.1 No such user",
                      "354 Start mail input", "250 2.0.0 Message queued", "QUIT", "221 Bye",
                      "Disconnected"});
        // Every recipient refused.
        s14.Dialogue("198.51.100.7", 0x11, 10, 0, 0,
                     {"Connected", "220 ready", "HELO spam.test", "250 hello",
                      "MAIL FROM:<spammer@spam.test>", "250 ok", "RCPT TO:<carl@example.test>",
                      "550 5.7.1 Relaying denied", "QUIT", "221 Bye", "Disconnected"});
        // The connection dropped in the middle of the message.
        s14.Dialogue("192.0.2.11", 0x12, 11, 0, 0,
                     {"Connected", "220 ready", "MAIL FROM:<dora@sender.test>", "250 ok",
                      "RCPT TO:<ann@example.test>", "250 ok", "DATA", "354 go", "Disconnected"});
        // Interleaved with another session, and the identifier 0x2A that day
        // one uses again on day two; a line that is no log line.
        s14.Line("192.0.2.12", 0x2A, "12:00:00", "Connected")
            .Line("192.0.2.13", 0x2B, "12:00:00", "Connected")
            .Line("192.0.2.12", 0x2A, "12:00:01", "MAIL FROM:<eve@sender.test>")
            .Raw("   a line the service broke in two\r\n")
            .Line("192.0.2.13", 0x2B, "12:00:01", "QUIT")
            .Line("192.0.2.12", 0x2A, "12:00:02", "250 ok")
            .Line("192.0.2.12", 0x2A, "12:00:02", std::string("RCPT TO:<j\xF6rg@example.test>"))
            .Line("192.0.2.12", 0x2A, "12:00:03", "250 ok")
            .Line("192.0.2.13", 0x2B, "12:00:03", "Disconnected")
            .Line("192.0.2.12", 0x2A, "12:00:03", "DATA")
            .Line("192.0.2.12", 0x2A, "12:00:04", "354 go")
            .Line("192.0.2.12", 0x2A, "12:00:05", "451 4.3.0 Try again later")
            .Line("192.0.2.12", 0x2A, "12:00:06", "Disconnected");
        // A restart of the service in the middle of a session.
        s14.Dialogue("192.0.2.14", 0x30, 13, 0, 0,
                     {"Connected", "220 ready", "MAIL FROM:<fay@sender.test>", "250 ok"});
        s14.System("13:00:05", "Service stopped").System("13:00:09", "Service started");
        // A session that goes on after midnight; the recipient is only in
        // the next day's log.
        s14.Dialogue("192.0.2.15", 0x40, 23, 59, 57,
                     {"Connected", "220 ready", "MAIL FROM:<gus@sender.test>"});
        logs.Write("logs/s20260314.log", s14.Text());

        DayLogWriter s15("SMTP", "2026/03/15");
        s15.Dialogue("192.0.2.15", 0x40, 0, 0, 1,
                     {"250 ok", "RCPT TO:<midnight@example.test>", "250 ok", "DATA", "354 go",
                      "250 2.0.0 queued", "Disconnected"});
        s15.Dialogue("192.0.2.16", 0x2A, 8, 0, 0,
                     {"Connected", "220 ready", "MAIL FROM:<hal@sender.test>", "250 ok",
                      "RCPT TO:<ann@example.test>", "250 ok", "DATA", "354 go", "250 queued",
                      "Disconnected"});
        // A line longer than 64 KiB.
        s15.Line("192.0.2.17", 0x50, "09:00:00", "Connected")
            .Line("192.0.2.17", 0x50, "09:00:01", "EHLO " + std::string(70000, 'x'))
            .Line("192.0.2.17", 0x50, "09:00:02", "Disconnected");
        // The newest log: the last line is still being written.
        s15.Dialogue("192.0.2.18", 0x51, 10, 0, 0,
                     {"Connected", "220 ready", "MAIL FROM:<ivy@sender.test>", "250 ok"});
        s15.Raw("192.0.2.18 [00000051] SMTP in 2026/03/15 at 10:00:04 RCPT TO:<half@exa");
        logs.Write("logs/s20260315.log", s15.Text());

        DayLogWriter p14("POP3", "2026/03/14");
        p14.Dialogue("192.0.2.20", 0x60, 9, 30, 0,
                     {"Connected", "+OK POP3 ready", "USER ann@example.test", "+OK", "PASS secret",
                      "+OK 2 messages", "STAT", "+OK 2 320", "RETR 1", "+OK 160 octets", "RETR 2",
                      "+OK 160 octets", "QUIT", "+OK bye", "Disconnected"});
        p14.Dialogue("192.0.2.21", 0x61, 9, 40, 0,
                     {"Connected", "+OK POP3 ready", "USER ann@example.test", "+OK", "PASS wrong",
                      "-ERR invalid password", "QUIT", "+OK", "Disconnected"});
        DayLogWriter imap("IMAP", "2026/03/14");
        imap.Dialogue("192.0.2.22", 0x62, 9, 50, 0,
                      {"Connected", "* OK IMAP ready", "a1 LOGIN \"carl@example.test\" pw",
                       "a1 OK LOGIN completed", "a2 SELECT INBOX", "* 1 EXISTS",
                       "a2 OK [READ-WRITE] SELECT completed", "a3 FETCH 1 (BODY[])",
                       "* 1 FETCH (BODY[] {10}", "a3 OK FETCH completed", "a4 LOGOUT", "a4 OK",
                       "Disconnected"});
        logs.Write("logs/p20260314.log", p14.Text() + imap.Text());
    }

    std::string Dir() const { return logs.Path() + "/logs"; }

    TraceResult All() {
        TraceQuery q;
        q.withLines = true;
        return SearchTrace(Dir(), q);
    }

    ScratchDir logs;
};

TEST_F(TraceLogs, EachSessionsFactsAreRead) {
    const TraceResult all = All();
    EXPECT_TRUE(all.notes.empty()) << all.notes.front();
    struct Row {
        uint32_t id;
        std::string_view day;
        TraceOutcome outcome;
        int finalCode;
        std::string_view finalText;
        std::string_view senders;
        std::string_view recipients;
        bool cut, open, joined;
    };
    const Row table[] = {
        {0x10, "20260314", TraceOutcome::Accepted, 250, "2.0.0 Message queued", "bob@sender.test;",
         "ann@example.test=250;nobody@example.test=550;", false, false, false},
        {0x11, "20260314", TraceOutcome::Refused, 550, "5.7.1 Relaying denied",
         "spammer@spam.test;", "carl@example.test=550;", false, false, false},
        {0x12, "20260314", TraceOutcome::Dropped, 0, "", "dora@sender.test;",
         "ann@example.test=250;", false, false, false},
        {0x2A, "20260314", TraceOutcome::Refused, 451, "4.3.0 Try again later", "eve@sender.test;",
         "j\xF6rg@example.test=250;", false, false, false},
        {0x2B, "20260314", TraceOutcome::None, 0, "", "", "", false, false, false},
        {0x30, "20260314", TraceOutcome::Dropped, 0, "", "fay@sender.test;", "", true, false,
         false},
        {0x40, "20260314", TraceOutcome::Accepted, 250, "2.0.0 queued", "gus@sender.test;",
         "midnight@example.test=250;", false, false, true},
        {0x2A, "20260315", TraceOutcome::Accepted, 250, "queued", "hal@sender.test;",
         "ann@example.test=250;", false, false, false},
        {0x50, "20260315", TraceOutcome::None, 0, "", "", "", false, false, false},
        {0x51, "20260315", TraceOutcome::Dropped, 0, "", "ivy@sender.test;", "", false, true,
         false},
    };
    for (const Row& row : table) {
        SCOPED_TRACE(testing::Message() << std::hex << row.id << " " << row.day);
        const TraceSession* s = Find(all.sessions, row.id, row.day);
        ASSERT_NE(s, nullptr);
        EXPECT_EQ(s->outcome, row.outcome) << OutcomeName(s->outcome);
        EXPECT_EQ(s->finalReply.code, row.finalCode);
        EXPECT_EQ(s->finalReply.text, row.finalText);
        EXPECT_EQ(Senders(*s), row.senders);
        EXPECT_EQ(Recipients(*s), row.recipients);
        EXPECT_EQ(s->cut, row.cut);
        EXPECT_EQ(s->open, row.open);
        EXPECT_EQ(s->joined, row.joined);
    }
    // Two sessions of 0x2A, one a day; the session that crossed midnight is
    // one session of the first day, ending on the second.
    EXPECT_EQ(std::count_if(all.sessions.begin(), all.sessions.end(),
                            [](const TraceSession& s) { return s.identifier == 0x2A; }),
              2);
    const TraceSession* midnight = Find(all.sessions, 0x40);
    EXPECT_EQ(midnight->startClock, "23:59:57");
    EXPECT_EQ(DateTimeTextOf(midnight->end), "2026/03/15 00:00:07");
    EXPECT_EQ(midnight->lines.size(), 10u);
    EXPECT_EQ(Find(all.sessions, 0x10)->messages.at(0).size, 1234u);
    EXPECT_EQ(Find(all.sessions, 0x10)->ip, "192.0.2.10");

    // The line that is no log line stays with its session, counted.
    const TraceSession* broken = Find(all.sessions, 0x2A, "20260314");
    EXPECT_EQ(broken->unparsed, 1u);
    EXPECT_EQ(broken->lines.at(2), "   a line the service broke in two");
    // The long line is cut with a note; the line still being written is kept
    // but gives no recipient.
    const TraceSession* longLine = Find(all.sessions, 0x50);
    EXPECT_EQ(longLine->cutLines, 1u);
    EXPECT_TRUE(
        longLine->lines.at(1).ends_with("[line cut: " + std::to_string(53 + 5 + 70000) + " bytes]"))
        << longLine->lines.at(1).substr(65530);
    const TraceSession* writing = Find(all.sessions, 0x51);
    EXPECT_TRUE(writing->incompleteLast);
    EXPECT_TRUE(writing->lines.back().ends_with("RCPT TO:<half@exa"));

    // POP3 and IMAP: the mailbox, the log-in and what was picked up.
    struct MailboxRow {
        uint32_t id;
        std::string_view protocol, login;
        bool loggedIn;
        uint32_t retrieved;
        TraceOutcome outcome;
        std::string_view reply;
    };
    const MailboxRow mailboxes[] = {
        {0x60, "POP3", "ann@example.test", true, 2, TraceOutcome::Accepted, "+OK 2 messages"},
        {0x61, "POP3", "ann@example.test", false, 0, TraceOutcome::Refused,
         "-ERR invalid password"},
        {0x62, "IMAP", "carl@example.test", true, 1, TraceOutcome::Accepted,
         "a1 OK LOGIN completed"},
    };
    for (const MailboxRow& row : mailboxes) {
        SCOPED_TRACE(row.id);
        const TraceSession* s = Find(all.sessions, row.id);
        ASSERT_NE(s, nullptr);
        EXPECT_EQ(s->family, 'p');
        EXPECT_EQ(s->protocol, row.protocol);
        EXPECT_EQ(s->login, row.login);
        EXPECT_EQ(s->loggedIn, row.loggedIn);
        EXPECT_EQ(s->retrieved, row.retrieved);
        EXPECT_EQ(s->outcome, row.outcome);
        EXPECT_EQ(s->finalReply.text, row.reply);
    }
    // Newest first.
    for (std::size_t i = 1; i < all.sessions.size(); ++i)
        EXPECT_GE(all.sessions[i - 1].start, all.sessions[i].start);
}

TEST_F(TraceLogs, SearchesFindTheSessionsOfTheirCriteria) {
    struct Case {
        std::string_view what;
        TraceQuery query;
        std::string_view ids; // "day:id," newest first
    };
    auto q = [](auto fill) {
        TraceQuery query;
        fill(query);
        return query;
    };
    int64_t since14 = 0, until14 = 0, noon = 0;
    ASSERT_TRUE(ParseTraceTime("2026/03/14", false, since14));
    ASSERT_TRUE(ParseTraceTime("2026/03/14", true, until14));
    ASSERT_TRUE(ParseTraceTime("2026-03-14 12:00", false, noon));
    const Case cases[] = {
        {"recipient address", q([](TraceQuery& t) { t.to = "ann@example.test"; }),
         "15:2a,14:12,14:61,14:60,14:10,"},
        {"recipient mask", q([](TraceQuery& t) { t.to = "a?n@*.test"; }),
         "15:2a,14:12,14:61,14:60,14:10,"},
        {"recipient only after midnight", q([](TraceQuery& t) { t.to = "midnight@example.test"; }),
         "14:40,"},
        {"recipient domain", q([](TraceQuery& t) { t.to = "EXAMPLE.test"; }),
         "15:2a,14:40,14:2a,14:12,14:11,14:62,14:61,14:60,14:10,"},
        {"sender", q([](TraceQuery& t) { t.from = "gus@sender.test"; }), "14:40,"},
        {"sender and recipient", q([](TraceQuery& t) {
             t.from = "*@sender.test";
             t.to = "ann@example.test";
         }),
         "15:2a,14:12,14:10,"},
        {"Latin-1 recipient", q([](TraceQuery& t) { t.to = "j\xF6rg@example.test"; }), "14:2a,"},
        {"IP pattern", q([](TraceQuery& t) { t.ip = "198.51.*.*"; }), "14:11,"},
        {"IP range and outcome", q([](TraceQuery& t) {
             t.ip = "192.0.2.10-16";
             t.outcome = TraceOutcome::Accepted;
         }),
         "15:2a,14:40,14:10,"},
        {"refused", q([](TraceQuery& t) { t.outcome = TraceOutcome::Refused; }),
         "14:2a,14:11,14:61,"},
        {"free text", q([](TraceQuery& t) { t.text = "relaying DENIED"; }), "14:11,"},
        {"time range", q([&](TraceQuery& t) {
             t.since = noon;
             t.until = until14;
             t.families = "s";
         }),
         "14:40,14:30,14:2b,14:2a,"},
        {"nothing", q([](TraceQuery& t) { t.to = "zed@example.test"; }), ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const TraceResult result = SearchTrace(Dir(), c.query);
        std::string ids;
        for (const auto& s : result.sessions) {
            char text[32];
            std::snprintf(text, sizeof text, "%s:%x,", s.day.substr(6).c_str(), s.identifier);
            ids += text;
        }
        EXPECT_EQ(ids, c.ids);
        // The prefilter finds what reading every session finds.
        TraceResult all = All();
        std::string expected;
        for (const auto& s : all.sessions)
            if (TraceSessionMatches(s, c.query)) {
                char text[32];
                std::snprintf(text, sizeof text, "%s:%x,", s.day.substr(6).c_str(), s.identifier);
                expected += text;
            }
        EXPECT_EQ(ids, expected);
    }
    (void)since14;
}

TEST_F(TraceLogs, ASessionIsReadBackByItsKeyWithItsLines) {
    auto s = ReadTraceSession(Dir(), {'s', "20260314", 0x40, "23:59:57"});
    ASSERT_TRUE(s.has_value());
    ASSERT_EQ(s->lines.size(), 10u);
    EXPECT_TRUE(s->lines.back().ends_with("Disconnected"));
    EXPECT_TRUE(
        s->lines.front().starts_with("192.0.2.15 [00000040] SMTP in 2026/03/14 at 23:59:57"));
    EXPECT_FALSE(ReadTraceSession(Dir(), {'s', "20260314", 0x40, "23:59:58"}).has_value());
    EXPECT_FALSE(ReadTraceSession(Dir(), {'x', "20260314", 0x40, "23:59:57"}).has_value());
    auto second = ReadTraceSession(Dir(), {'s', "20260315", 0x2A, "08:00:00"});
    ASSERT_TRUE(second.has_value());
    EXPECT_EQ(Senders(*second), "hal@sender.test;");
}

TEST_F(TraceLogs, LinksFifosAndDevicesAreNamedNotReadAndACompressedDayIs) {
    namespace fs = std::filesystem;
    fs::create_symlink("/etc/passwd", Dir() + "/s20260316.log");
    fs::create_directory_symlink("/etc", Dir() + "/p20260316.log");
    ASSERT_EQ(mkfifo((Dir() + "/s20260317.log").c_str(), 0600), 0);
    // An older day kept compressed.
    DayLogWriter old("SMTP", "2026/03/13");
    old.Dialogue("192.0.2.30", 0x70, 8, 0, 0,
                 {"Connected", "MAIL FROM:<old@sender.test>", "250 ok",
                  "RCPT TO:<ann@example.test>", "250 ok", "DATA", "354 go", "250 queued",
                  "Disconnected"});
    gzFile gz = gzopen((Dir() + "/s20260313.log.gz").c_str(), "wb");
    ASSERT_NE(gz, nullptr);
    gzwrite(gz, old.Text().data(), static_cast<unsigned>(old.Text().size()));
    gzclose(gz);

    TraceQuery query;
    query.text = "root";
    const TraceResult rooted = SearchTrace(Dir(), query);
    EXPECT_TRUE(rooted.sessions.empty());
    const TraceResult all = All();
    ASSERT_EQ(all.notes.size(), 3u);
    EXPECT_EQ(all.notes[0], "p20260316.log is a symbolic link; not followed");
    EXPECT_EQ(all.notes[1], "s20260316.log is a symbolic link; not followed");
    EXPECT_EQ(all.notes[2], "s20260317.log is not a regular file; not read");
    for (const auto& s : all.sessions)
        for (const auto& line : s.lines)
            EXPECT_EQ(line.find("root:"), std::string::npos);
    const TraceSession* old70 = Find(all.sessions, 0x70);
    ASSERT_NE(old70, nullptr);
    EXPECT_EQ(old70->day, "20260313");
    EXPECT_EQ(old70->outcome, TraceOutcome::Accepted);
    // The session of the 15th that was still open is open no more: newer
    // logs (even refused ones) exist, so it was cut.
    EXPECT_TRUE(Find(all.sessions, 0x51)->cut);
}

std::vector<TraceQuery> AddressQueries() {
    std::vector<TraceQuery> queries(7);
    queries[0].to = "ann@example.test";
    queries[1].to = "midnight@example.test"; // its line is in the next day's log
    queries[2].to = "j\xF6rg@EXAMPLE.test";
    queries[3].from = "gus@sender.test";
    queries[4].from = "*@sender.test";
    queries[4].to = "ann@example.test";
    queries[5].to = "carl@example.test"; // SMTP and an IMAP log-in
    queries[6].to = "zed@example.test";
    for (auto& q : queries)
        q.withLines = true;
    return queries;
}

TEST_F(TraceLogs, TheIndexGivesWhatTheLogsGive) {
    const std::vector<TraceQuery> queries = AddressQueries();
    std::vector<std::string> without;
    for (const auto& q : queries) {
        const TraceResult result = SearchTrace(Dir(), q);
        EXPECT_EQ(result.filesIndexed, 0u);
        without.push_back(Described(result.sessions));
    }
    IndexNow now;
    const TraceIndexReport report = UpdateTraceIndex(Dir());
    EXPECT_EQ(report.built, 3u);
    EXPECT_TRUE(report.notes.empty()) << report.notes.front();
    EXPECT_EQ(UpdateTraceIndex(Dir()).current, 3u); // nothing changed: nothing rebuilt
    // Never more readable than the log it was made from.
    struct stat log {
    }, index{}, directory{};
    ASSERT_EQ(stat((Dir() + "/s20260314.log").c_str(), &log), 0);
    ASSERT_EQ(stat((Dir() + "/.trace-index/s20260314.log.idx").c_str(), &index), 0);
    ASSERT_EQ(lstat((Dir() + "/.trace-index").c_str(), &directory), 0);
    EXPECT_EQ(index.st_mode & 0777, log.st_mode & 0644);
    EXPECT_TRUE(S_ISDIR(directory.st_mode));
    for (std::size_t i = 0; i < queries.size(); ++i) {
        SCOPED_TRACE(queries[i].from + " " + queries[i].to);
        const TraceResult result = SearchTrace(Dir(), queries[i]);
        EXPECT_EQ(Described(result.sessions), without[i]);
        EXPECT_GT(result.filesIndexed, 0u);
    }
    // With the smallest pieces read around each line the index names.
    SetTracePieceRadius(16);
    for (std::size_t i = 0; i < queries.size(); ++i)
        EXPECT_EQ(Described(SearchTrace(Dir(), queries[i]).sessions), without[i]) << i;
    SetTracePieceRadius(64u << 10);
}

TEST_F(TraceLogs, TheIndexIsNeverUsedWhenItIsNotThatOfTheLog) {
    namespace fs = std::filesystem;
    IndexNow now;
    ASSERT_EQ(UpdateTraceIndex(Dir()).built, 3u);
    const std::string s14 = Dir() + "/s20260314.log";
    struct stat before {};
    ASSERT_EQ(stat(s14.c_str(), &before), 0);
    // The log rewritten in place, the same size, its modification time set
    // back: the index no longer knows "karl", the log does.
    std::string text = test::ReadAll(s14);
    const std::size_t carl = text.find("RCPT TO:<carl@");
    ASSERT_NE(carl, std::string::npos);
    text[carl + 9] = 'k';
    {
        const int fd = open(s14.c_str(), O_WRONLY | O_CLOEXEC);
        ASSERT_GE(fd, 0);
        ASSERT_EQ(pwrite(fd, text.data(), text.size(), 0), static_cast<ssize_t>(text.size()));
        const timespec times[2] = {before.st_atim, before.st_mtim};
        ASSERT_EQ(futimens(fd, times), 0);
        close(fd);
    }
    TraceQuery karl;
    karl.to = "karl@example.test";
    TraceResult found = SearchTrace(Dir(), karl);
    ASSERT_EQ(found.sessions.size(), 1u);
    EXPECT_EQ(found.sessions[0].identifier, 0x11u);
    // A session appended to a log after it was indexed.
    {
        DayLogWriter more("SMTP", "2026/03/15");
        more.Dialogue("192.0.2.40", 0x90, 18, 0, 0,
                      {"Connected", "MAIL FROM:<x@sender.test>", "250 ok",
                       "RCPT TO:<zed@example.test>", "250 ok", "Disconnected"});
        FILE* f = std::fopen((Dir() + "/s20260315.log").c_str(), "ab");
        ASSERT_NE(f, nullptr);
        std::fwrite(more.Text().data(), 1, more.Text().size(), f);
        std::fclose(f);
    }
    TraceQuery zed;
    zed.to = "zed@example.test";
    found = SearchTrace(Dir(), zed);
    ASSERT_EQ(found.sessions.size(), 1u);
    EXPECT_EQ(found.sessions[0].identifier, 0x90u);
    EXPECT_EQ(found.filesIndexed, 1u); // only the POP3 log is as it was indexed

    // Torn and damaged index files, and an index directory that is a link:
    // each read as no index.
    ASSERT_EQ(UpdateTraceIndex(Dir()).built, 2u);
    TraceQuery ann;
    ann.to = "ann@example.test";
    ann.withLines = true;
    const std::string expected = Described(SearchTrace(Dir(), ann).sessions);
    const std::string index14 = Dir() + "/.trace-index/s20260314.log.idx";
    const std::string whole = test::ReadAll(index14);
    ASSERT_GT(whole.size(), 100u);
    std::string flipped = whole;
    flipped[100] = static_cast<char>(flipped[100] ^ 1); // in the words
    for (const std::string& broken :
         {whole.substr(0, whole.size() - 3), whole.substr(0, 40), flipped, std::string()}) {
        logs.Write("logs/.trace-index/s20260314.log.idx", broken);
        const TraceResult result = SearchTrace(Dir(), ann);
        EXPECT_EQ(Described(result.sessions), expected);
        EXPECT_EQ(result.filesIndexed, 2u); // s15 and p14, not s14
    }
    // The index directory as a link elsewhere (another user's, say): not used.
    fs::rename(Dir() + "/.trace-index", logs.Path() + "/elsewhere");
    fs::create_directory_symlink(logs.Path() + "/elsewhere", Dir() + "/.trace-index");
    EXPECT_EQ(SearchTrace(Dir(), ann).filesIndexed, 0u);
    EXPECT_FALSE(UpdateTraceIndex(Dir()).notes.empty());
    fs::remove(Dir() + "/.trace-index");
    // One that others may write: not used either.
    fs::rename(logs.Path() + "/elsewhere", Dir() + "/.trace-index");
    ASSERT_EQ(chmod((Dir() + "/.trace-index").c_str(), 0777), 0);
    EXPECT_EQ(SearchTrace(Dir(), ann).filesIndexed, 0u);
}

TEST_F(TraceLogs, ALogBeingWrittenIsNotIndexed) {
    // The logs of the fixture were written just now: too new to be indexed.
    const TraceIndexReport report = UpdateTraceIndex(Dir());
    EXPECT_EQ(report.built, 0u);
    ASSERT_EQ(report.notes.size(), 3u);
    EXPECT_EQ(report.notes[0], "p20260314.log is being written; not indexed");
}

// The search assembles only the sessions around the lines that hold the
// literal, walking from such a line to its session's first and end lines.
// Each kind of place a session can begin or end is here once; what the
// search finds must be what reading every line of the log finds.
TEST(TraceWindows, TheSessionAroundAHitIsTheSameAsReadingTheWholeLog) {
    ScratchDir scratch;
    DayLogWriter log("SMTP", "2026/04/01");
    // Begins at the top of the log without a first line (the rest of the day before).
    log.Line("192.0.2.1", 0x70, "00:00:01", "RCPT TO:<find@w.test>")
        .Line("192.0.2.1", 0x70, "00:00:02", "250 ok")
        .Line("192.0.2.1", 0x70, "00:00:03", "Disconnected");
    // One identifier twice without a restart: the second session holds the hit.
    log.Dialogue("192.0.2.2", 0x71, 1, 0, 0,
                 {"Connected", "MAIL FROM:<a@w.test>", "RCPT TO:<other@w.test>", "Disconnected"});
    log.Dialogue(
        "192.0.2.2", 0x71, 1, 1, 0,
        {"Connected", "MAIL FROM:<b@w.test>", "RCPT TO:<find@w.test>", "250 ok", "Disconnected"});
    // Again, and this time the second session's first line is no "Connected".
    log.Dialogue("192.0.2.3", 0x72, 2, 0, 0, {"Connected", "QUIT", "Disconnected"});
    log.Dialogue("192.0.2.3", 0x72, 2, 1, 0,
                 {"MAIL FROM:<c@w.test>", "RCPT TO:<find@w.test>", "550 no", "Disconnected"});
    // A long session: its first line far above the hit, two thousand lines
    // of other sessions in between.
    log.Line("192.0.2.4", 0x73, "03:00:00", "Connected")
        .Line("192.0.2.4", 0x73, "03:00:00", "MAIL FROM:<d@w.test>");
    for (uint32_t i = 0; i < 1000; ++i)
        log.Dialogue("198.51.100.1", 0x1000 + i, 3, 0, 1, {"Connected", "Disconnected"});
    log.Line("192.0.2.4", 0x73, "03:30:00", "RCPT TO:<FIND@W.TEST>")
        .Line("192.0.2.4", 0x73, "03:30:01", "250 ok");
    for (uint32_t i = 0; i < 500; ++i)
        log.Line("198.51.100.1", 0x2000 + i, "03:40:00", "Connected");
    log.Line("192.0.2.4", 0x73, "04:00:00", "Disconnected");
    // The hit in a line that is no log line: it belongs to the line above.
    log.Line("192.0.2.5", 0x74, "05:00:00", "Connected")
        .Line("192.0.2.5", 0x74, "05:00:01", "RCPT TO:<someone@w.test>")
        .Raw("  (broken) find@w.test\r\n")
        .Line("192.0.2.5", 0x74, "05:00:02", "Disconnected");
    // Cut by a restart, then one that begins after the restart without a
    // first line; the same identifier on both sides.
    log.Dialogue("192.0.2.6", 0x75, 6, 0, 0, {"Connected", "RCPT TO:<find@w.test>"});
    log.System("06:00:05", "Service stopped").System("06:00:06", "Service started");
    log.Dialogue("192.0.2.6", 0x75, 6, 1, 0, {"RCPT TO:<find@w.test>", "250 ok", "Disconnected"});
    // A new connection under an identifier whose session never ended: the
    // first lost its end, the second begins at its own "Connected".
    log.Dialogue("192.0.2.8", 0x77, 6, 30, 0, {"Connected", "MAIL FROM:<e@w.test>"});
    log.Dialogue("192.0.2.8", 0x77, 6, 31, 0,
                 {"Connected", "RCPT TO:<find@w.test>", "Disconnected"});
    // Spaced as the reading of a line allows: runs of spaces between the
    // fields, spaces before the first. The same identifier ended just above,
    // so the search reads the log for it; a restart written so cuts the
    // session before it.
    // After a line of another session, one of 0x78 with nothing after its
    // time (a log line all the same, once its CR is taken off).
    log.Line("192.0.2.9", 0x78, "06:40:00", "Disconnected")
        .Raw("192.0.2.9  [00000078] SMTP in 2026/04/01 at 06:40:01 RCPT TO:<find@w.test>\r\n")
        .Line("192.0.2.99", 0x7C, "06:40:01", "Connected")
        .Raw("192.0.2.9 [00000078] SMTP in 2026/04/01 at 06:40:01\r\n")
        .Raw(" 192.0.2.9 [00000078]  SMTP in 2026/04/01 at 06:40:02 Disconnected\r\n");
    log.Dialogue("192.0.2.10", 0x79, 6, 50, 0, {"Connected", "RCPT TO:<find@w.test>"})
        .Raw("  SYSTEM [00000000] SMTP - 2026/04/01 at 06:51:00 Service stopped\r\n")
        .Dialogue("192.0.2.10", 0x79, 6, 52, 0, {"RCPT TO:<find@w.test>", "Disconnected"});
    // One identifier spelled several ways: the services write eight
    // upper-case digits, other writers fewer or in lower case; the value
    // names the session, as the monitor's own extract of a session reads it.
    // An earlier session of 0x7A ended just above, so the walk back from the
    // hit must see "[7a]" as the first line of the hit's session. The hit of
    // 0x7B is spelled short and the rest of its session in full.
    log.Line("192.0.2.11", 0x7A, "06:55:00", "Disconnected")
        .Raw("192.0.2.11 [7a] SMTP in 2026/04/01 at 06:55:01 Connected\r\n")
        .Raw("192.0.2.11 [0000007A] SMTP in 2026/04/01 at 06:55:02 RCPT TO:<find@w.test>\r\n")
        .Raw("192.0.2.11 [07A] SMTP in 2026/04/01 at 06:55:03 250 ok\r\n")
        .Raw("192.0.2.11 [7A] SMTP in 2026/04/01 at 06:55:04 Disconnected\r\n")
        .Line("192.0.2.12", 0x7B, "06:56:00", "Disconnected")
        .Line("192.0.2.12", 0x7B, "06:56:01", "Connected")
        .Raw("192.0.2.12 [7b] SMTP in 2026/04/01 at 06:56:02 RCPT TO:<find@w.test>\r\n")
        .Line("192.0.2.12", 0x7B, "06:56:03", "550 no")
        .Line("192.0.2.12", 0x7B, "06:56:04", "Disconnected");
    // The identifier given to another client without a first line: the
    // reading ends the first client's session there and begins one at the
    // hit, which the restarts above make no rest of a session of the day
    // before.
    log.Line("192.0.2.13", 0x7D, "06:58:00", "Connected")
        .Line("192.0.2.14", 0x7D, "06:58:01", "RCPT TO:<find@w.test>")
        .Line("192.0.2.14", 0x7D, "06:58:02", "Disconnected");
    // Open at the end of the newest log.
    log.Dialogue("192.0.2.7", 0x76, 7, 0, 0, {"Connected", "RCPT TO:<find@w.test>", "250 ok"});
    scratch.Write("logs/s20260401.log", log.Text());
    const std::string dir = scratch.Path() + "/logs";

    TraceQuery all;
    all.withLines = true;
    const std::vector<TraceSession> everything = SearchTrace(dir, all).sessions;
    struct Case {
        std::string_view what;
        TraceQuery query;
        std::size_t count;
    };
    TraceQuery byRecipient, byText, byCommonText;
    byRecipient.to = "find@w.test";
    byText.text = "(broken) FIND";
    // On more lines than are read piece by piece: the whole log is read.
    byCommonText.text = "Connected";
    // 0x70 to 0x73, 0x75 before and after the restart, 0x76, the second
    // 0x77, 0x78, 0x79 before and after its restart, the second 0x7A and
    // 0x7B, the second client's 0x7D; 0x74 by its text.
    const Case cases[] = {{"recipient", byRecipient, 14},
                          {"text of a broken line", byText, 1},
                          {"text of most sessions", byCommonText, 0}}; // 0: over 256
    // Read in pieces of 64 KiB around each hit, in pieces so small that
    // every session reaches beyond its first, and from the index.
    IndexNow now;
    for (const char* how : {"pieces", "small pieces", "index"})
        for (Case c : cases) {
            SCOPED_TRACE(testing::Message() << c.what << ", " << how);
            SetTracePieceRadius(std::string_view(how) == "small pieces" ? 100 : 64u << 10);
            if (std::string_view(how) == "index") {
                const TraceIndexReport made = UpdateTraceIndex(dir);
                ASSERT_EQ(made.built + made.current, 1u);
            }
            c.query.withLines = true;
            const TraceResult found = SearchTrace(dir, c.query);
            std::vector<const TraceSession*> expected;
            for (const auto& s : everything)
                if (TraceSessionMatches(s, c.query))
                    expected.push_back(&s);
            if (c.count) {
                ASSERT_EQ(expected.size(), c.count);
            } else {
                ASSERT_GT(expected.size(), 256u);
            }
            ASSERT_EQ(found.sessions.size(), expected.size());
            for (std::size_t i = 0; i < expected.size(); ++i) {
                const TraceSession& a = found.sessions[i];
                const TraceSession& b = *expected[i];
                SCOPED_TRACE(testing::Message()
                             << std::hex << b.identifier << " at " << b.startClock);
                EXPECT_EQ(a.identifier, b.identifier);
                EXPECT_EQ(a.startClock, b.startClock);
                EXPECT_EQ(a.lines, b.lines);
                EXPECT_EQ(a.outcome, b.outcome);
                EXPECT_EQ(a.cut, b.cut);
                EXPECT_EQ(a.open, b.open);
                EXPECT_EQ(a.ended, b.ended);
                EXPECT_EQ(a.unparsed, b.unparsed);
            }
        }
    SetTracePieceRadius(64u << 10);
    // And by hand: the long session has its first and last line, the
    // broken line stays with 0x74.
    const TraceSession* longOne = Find(everything, 0x73);
    ASSERT_NE(longOne, nullptr);
    ASSERT_EQ(longOne->lines.size(), 5u);
    EXPECT_TRUE(longOne->lines.front().ends_with("Connected"));
    EXPECT_TRUE(longOne->lines.back().ends_with("Disconnected"));
    std::vector<const TraceSession*> twice;
    for (const auto& s : everything)
        if (s.identifier == 0x77)
            twice.push_back(&s);
    ASSERT_EQ(twice.size(), 2u);
    EXPECT_EQ(twice[0]->lines.size(), 3u); // newest first
    EXPECT_TRUE(twice[0]->ended);
    EXPECT_EQ(twice[1]->lines.size(), 2u);
    EXPECT_TRUE(twice[1]->cut);
    const TraceSession* broken = Find(everything, 0x74);
    ASSERT_NE(broken, nullptr);
    EXPECT_EQ(broken->unparsed, 1u);
    EXPECT_EQ(broken->lines.size(), 4u);
    // The spellings of 0x7A and 0x7B make one session each after the one
    // that ended above it (newest first).
    const TraceSession* secondClient = Find(everything, 0x7D);
    ASSERT_NE(secondClient, nullptr); // newest first: the second client's
    EXPECT_EQ(secondClient->ip, "192.0.2.14");
    EXPECT_TRUE(secondClient->ended);
    EXPECT_FALSE(secondClient->cut);
    for (const uint32_t id : {0x7Au, 0x7Bu}) {
        SCOPED_TRACE(id);
        std::vector<const TraceSession*> sessions;
        for (const auto& s : everything)
            if (s.identifier == id)
                sessions.push_back(&s);
        ASSERT_EQ(sessions.size(), 2u);
        EXPECT_EQ(sessions[0]->lines.size(), 4u);
        EXPECT_TRUE(sessions[0]->ended);
        EXPECT_TRUE(sessions[0]->lines.front().ends_with("Connected"));
        EXPECT_EQ(sessions[1]->lines.size(), 1u);
    }
}

TEST(TraceReader, LinesAndTimesParse) {
    TraceLogLine line;
    ASSERT_TRUE(
        ParseTraceLine("192.0.2.9 [0000001a] POP3 in 2026/03/14 at 10:00:07 USER  ann", line));
    EXPECT_EQ(line.identifier, 0x1Au);
    EXPECT_EQ(line.text, "USER  ann");
    EXPECT_EQ(DateTimeTextOf(line.time), "2026/03/14 10:00:07");
    for (std::string_view bad :
         {"", "192.0.2.9 0000001A POP3 in 2026/03/14 at 10:00:07 x",
          "192.0.2.9 [0000001G] POP3 in 2026/03/14 at 10:00:07 x",
          "192.0.2.9 [000000001A] POP3 in 2026/03/14 at 10:00:07 x",
          "192.0.2.9 [1A] POP3 in 2026/03/14 at 25:00:07 x", "192.0.2.9 [1A] POP3 in"})
        EXPECT_FALSE(ParseTraceLine(bad, line)) << bad;
    int64_t t = 0;
    EXPECT_TRUE(ParseTraceTime("2026/02/28", true, t));
    EXPECT_EQ(DateTimeTextOf(t), "2026/02/28 23:59:59");
    EXPECT_TRUE(ParseTraceTime("2024-02-29T08:30", false, t));
    EXPECT_EQ(DateTimeTextOf(t), "2024/02/29 08:30:00");
    EXPECT_FALSE(ParseTraceTime("2026/02/29", false, t));
    EXPECT_FALSE(ParseTraceTime("2026/03/14 8:00", false, t));
    EXPECT_EQ(LiteralPartOfMask("*@exa?ple.test"), "ple.test");
    EXPECT_EQ(LiteralPartOfIpPattern("192.168.1-9.*"), "192.168.");
    EXPECT_EQ(LiteralPartOfIpPattern("10.0.0.0/8"), "");
}

// The follow a round at a time, its clock set by the test: it takes over
// from a search (an ended session the search listed is not handed out
// again, one it listed open is, whole, when it ends), loses nothing to a
// cancelled round, carries a session over midnight once the new day's log
// is there (the old log's last lines coming after the clock turned), reads a
// log replaced by a shorter one from its start, and names a FIFO in place of
// the log once without waiting on it.
TEST(TraceFollow, ARoundAtATimeFromTheSearchOverMidnight) {
    ScratchDir scratch;
    const std::string logs = scratch.Path() + "/";
    auto append = [&](const std::string& name, const std::string& text) {
        std::ofstream(logs + name, std::ios::binary | std::ios::app) << text;
    };
    // The sessions of a round, in the order of their identifiers.
    auto ids = [](const TraceFollower::Round& round) {
        std::vector<std::string> each;
        for (const auto& s : round.sessions)
            each.push_back(std::to_string(s.identifier) + (s.joined ? "j" : "") +
                           (s.open ? "o" : ""));
        std::sort(each.begin(), each.end());
        std::string out;
        for (const auto& e : each)
            out += e + " ";
        return out;
    };
    auto ann = [](DayLogWriter& w, const char* ip, uint32_t id, int hour, int minute, bool end) {
        w.Dialogue(ip, id, hour, minute, 0,
                   {"Connected", "MAIL FROM:<bob@sender.test>", "250 ok",
                    "RCPT TO:<ann@example.test>", "250 ok"});
        if (end)
            w.Dialogue(ip, id, hour, minute, 5, {"Disconnected"});
    };
    DayLogWriter first("SMTP", "2026/03/14");
    ann(first, "192.0.2.1", 1, 9, 0, true);
    ann(first, "192.0.2.2", 2, 9, 1, false);
    append("s20260314.log", first.Text());

    std::string today = "20260314";
    TraceQuery query;
    query.to = "ann@example.test";
    query.families = "s";
    TraceFollower follower(logs, query, [&today] { return today; });
    follower.MarkBeforeSearch();
    const TraceResult searched = SearchTrace(logs, query);
    ASSERT_EQ(searched.sessions.size(), 2u);
    follower.NoteShown(searched.sessions);
    EXPECT_EQ(ids(follower.Poll()), "");

    DayLogWriter more("SMTP", "2026/03/14");
    ann(more, "192.0.2.3", 3, 9, 2, true);
    more.Dialogue("192.0.2.9", 9, 9, 2, 30,
                  {"Connected", "MAIL FROM:<x@sender.test>", "250 ok",
                   "RCPT TO:<carl@example.test>", "250 ok", "Disconnected"});
    more.Dialogue("192.0.2.2", 2, 9, 3, 0, {"DATA", "354 go", "250 2.0.0 queued", "Disconnected"});
    append("s20260314.log", more.Text());
    const std::atomic<bool> cancel{true};
    EXPECT_EQ(ids(follower.Poll(&cancel)), "");
    TraceFollower::Round round = follower.Poll();
    EXPECT_EQ(ids(round), "2 3 ");
    if (const TraceSession* s = Find(round.sessions, 2)) {
        EXPECT_EQ(s->lines.size(), 9u);
        EXPECT_EQ(s->outcome, TraceOutcome::Accepted);
        EXPECT_EQ(s->day, "20260314");
    } else {
        ADD_FAILURE() << "session 2 not handed out";
    }

    DayLogWriter late("SMTP", "2026/03/14");
    late.Dialogue("192.0.2.4", 4, 23, 59, 50, {"Connected", "MAIL FROM:<bob@sender.test>"});
    append("s20260314.log", late.Text());
    today = "20260315";
    EXPECT_EQ(ids(follower.Poll()), ""); // the service has not begun the new log
    DayLogWriter last("SMTP", "2026/03/14");
    last.Dialogue("192.0.2.4", 4, 23, 59, 58, {"250 ok", "RCPT TO:<ann@example.test>"});
    append("s20260314.log", last.Text());
    DayLogWriter next("SMTP", "2026/03/15");
    next.Dialogue("192.0.2.4", 4, 0, 0, 0, {"250 ok", "Disconnected"});
    ann(next, "192.0.2.5", 5, 0, 1, true);
    append("s20260315.log", next.Text());
    round = follower.Poll();
    EXPECT_EQ(ids(round), "4j 5 ");
    if (const TraceSession* s = Find(round.sessions, 4)) {
        EXPECT_EQ(s->day, "20260314");
        EXPECT_EQ(s->lines.size(), 6u);
    }
    EXPECT_EQ(ids(follower.Poll()), "");

    DayLogWriter replaced("SMTP", "2026/03/15");
    ann(replaced, "192.0.2.6", 6, 1, 0, true);
    ASSERT_LT(replaced.Text().size(), next.Text().size());
    std::filesystem::remove(logs + "s20260315.log");
    append("s20260315.log", replaced.Text());
    EXPECT_EQ(ids(follower.Poll()), "6 ");

    std::filesystem::remove(logs + "s20260315.log");
    ASSERT_EQ(mkfifo((logs + "s20260315.log").c_str(), 0600), 0);
    round = follower.Poll();
    EXPECT_EQ(round.notes,
              std::vector<std::string>{"s20260315.log is not a regular file; not read"});
    EXPECT_TRUE(follower.Poll().notes.empty());
}

} // namespace
} // namespace kestrova::monitor
