// The service table, the counter record and the texts of the service panel.

#include "monitor/services/MetricsRequest.h"
#include "monitor/services/MetricsText.h"
#include "monitor/services/ServiceChannels.h"
#include "monitor/services/ServiceCounters.h"
#include "monitor/services/ServiceTable.h"

#include <gtest/gtest.h>

namespace kestrova::test {
namespace {

using namespace kestrova::monitor;

// SizeText divides by 1024 and cuts to two decimals rather than rounding, so 1023 bytes (0.999 kB)
// shows "0.99kB". A size stays in kB up to exactly 1048576 bytes, and one byte more switches to
// MB. Even UINT64_MAX, just short of 17592186044416 MB, is cut rather than rounded up.
TEST(ServiceFormats, SizeTextCutsToTwoDecimals) {
    const struct {
        uint64_t bytes;
        const char* text;
    } cases[] = {
        {0, "0.00kB"},          {1023, "0.99kB"},
        {1024, "1.00kB"},       {1048575, "1023.99kB"},
        {1048576, "1024.00kB"}, {1048577, "1.00MB"},
        {1572864, "1.50MB"},    {UINT64_MAX, "17592186044415.99MB"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(SizeText(c.bytes), c.text) << c.bytes;
}

// Times are date-time values in days, so elapsed seconds are divided by 86400. From 24 hours on,
// the minutes and seconds past the last whole hour are dropped before dividing by 24.
TEST(ServiceFormats, RunningTimeIsClockTimeBelowADayThenDays) {
    const double start = 46000.25;
    const struct {
        double elapsedSeconds;
        const char* text;
    } cases[] = {
        {0, "0:00:00"},
        {61, "0:01:01"},
        {23 * 3600 + 59 * 60 + 59, "23:59:59"},
        {24 * 3600, "1.00 Days"},
        {36 * 3600, "1.50 Days"},
        {47 * 3600 + 3599, "1.95 Days"}, // 47 whole hours: 1.958 cut
    };
    for (const auto& c : cases)
        EXPECT_EQ(RunningTimeText(start, start + c.elapsedSeconds / 86400.0), c.text)
            << c.elapsedSeconds;
    // A start of 0 gives an empty text instead of a time.
    EXPECT_EQ(RunningTimeText(0, start), "");
}

// Only index 2 names another protocol when the directory flag is set.
TEST(ServiceFormats, TheTableNamesChannelsProgramsAndProtocols) {
    const struct {
        int index;
        const char* pipe;
        const char* program;
        const char* protocol;
        const char* protocolWithDirectory;
    } cases[] = {
        {0, "KestrovaSMTP", "smtp.exe", "SMTP", "SMTP"},
        {1, "KestrovaPOP3", "pop3.exe", "POP3,IMAP", "POP3,IMAP"},
        {2, "KestrovaIMAP", "control.exe", "HTTP,Control", "HTTP,Control,LDAP"},
        {3, "KestrovaInstant Messaging Server", "im.exe", "Instant Messaging Server",
         "Instant Messaging Server"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(ServicePipeName(c.index), c.pipe);
        EXPECT_EQ(ServiceAt(c.index)->programFile, c.program);
        EXPECT_EQ(ProtocolText(c.index, false), c.protocol);
        EXPECT_EQ(ProtocolText(c.index, true), c.protocolWithDirectory);
    }
    // An index outside 0 to 3, on either side, gives the bare prefix rather than failing.
    EXPECT_EQ(ServicePipeName(4), "Kestrova");
    EXPECT_EQ(ServicePipeName(-1), "Kestrova");
    // Lookups succeed by a protocol name, by a lower-case name with the prefix, and by the index
    // written as digits. "imap" finds nothing, although index 2's pipe name ends in IMAP, and an
    // empty name finds nothing.
    EXPECT_EQ(FindService("POP3")->index, 1);
    EXPECT_EQ(FindService("kestrovacontrol")->index, 2);
    EXPECT_EQ(FindService("3")->index, 3);
    EXPECT_EQ(FindService("imap"), nullptr);
    EXPECT_EQ(FindService(""), nullptr);
}

// Each word is four bytes, lowest first. The first word reads 0x1000, or 0x1003 with the flag set;
// 1280 becomes 00 05 00 00 and -1 becomes four 0xff bytes. CountersRequest adds a single byte
// after its word, and SessionsRequest is the word alone.
TEST(ServiceFormats, RequestBytesAreLittleEndianWords) {
    EXPECT_EQ(MessageRequest(false, 1280, 1, -1),
              std::string("\x00\x10\x00\x00\x00\x05\x00\x00\x01\x00\x00\x00\xff\xff\xff\xff", 16));
    EXPECT_EQ(MessageRequest(true, 1296, 0, 0),
              std::string("\x03\x10\x00\x00\x10\x05\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00", 16));
    EXPECT_EQ(CountersRequest(1), std::string("\x02\x10\x00\x00\x01", 5));
    EXPECT_EQ(SessionsRequest(), std::string("\x05\x10\x00\x00", 4));
}

// CopyAnswer copies only as many bytes as both the answer and the 120-byte record hold. After a
// 60-byte answer, Spam, stored beyond byte 59, still reads 42. ServerBytesA is a 64-bit value
// starting at byte 16, lowest byte first.
TEST(ServiceFormats, ACounterAnswerNeverReachesBeyondTheRecord) {
    TServiceCounters record;
    record.SetI32(CounterOffset::Spam, 42);
    record.CopyAnswer(std::string(60, '\x01')); // short: the rest stays
    EXPECT_EQ(record.U8(59), 1);
    EXPECT_EQ(record.I32(CounterOffset::Spam), 42);
    record.CopyAnswer(std::string(4000, '\x02')); // oversized: cut at 120
    EXPECT_EQ(record.U8(119), 2);
    record.SetU64(CounterOffset::ServerBytesA, 0x1122334455667788ull);
    EXPECT_EQ(record.U8(16), 0x88);
    EXPECT_EQ(record.U64(CounterOffset::ServerBytesA), 0x1122334455667788ull);
}

// A 32-bit counter holding -1 is read unsigned. Record 2's two server byte counters are summed
// under the imap label (5 + 6 = 11), and record 0's two filter counters under filter hits (2 + 3 =
// 5). Start times are Unix seconds with three decimals.
TEST(ServiceFormats, MetricsNameEveryRecordAndService) {
    CounterRecords records;
    records[0].SetStartTime(DateTimeFromUnixSeconds(1000));
    records[0].SetI32(CounterOffset::MessagesSent, -1); // a wrapped counter stays positive
    records[2].SetU64(CounterOffset::ServerBytesA, 5);
    records[2].SetU64(CounterOffset::ServerBytesB, 6);
    records[0].SetI32(CounterOffset::FilterA, 2);
    records[0].SetI32(CounterOffset::FilterB, 3);
    const std::string text = MetricsText({true, false, true, false}, records, 0);
    for (const char* line : {
             "kestrova_service_up{service=\"smtp\"} 1\n",
             "kestrova_service_up{service=\"pop3\"} 0\n",
             "kestrova_service_up{service=\"im\"} 0\n",
             "kestrova_service_start_time_seconds{service=\"smtp\"} 1000.000\n",
             "kestrova_messages_sent_total{service=\"smtp\"} 4294967295\n",
             "kestrova_server_transferred_bytes_total{service=\"imap\"} 11\n",
             "kestrova_filter_hits_total{service=\"smtp\"} 5\n",
             "# TYPE kestrova_connections_total counter\n",
         })
        EXPECT_NE(text.find(line), std::string::npos) << line;
    // A record whose start time was never set gets no start-time line.
    EXPECT_EQ(text.find("kestrova_service_start_time_seconds{service=\"pop3\"}"),
              std::string::npos);
}

// The head is whatever has arrived so far. Only GET and HEAD on /metrics, with or without a query,
// are served. A longer path is NotFound, while other methods and an empty request line are
// MethodNotAllowed. Without the ending blank line the result is Incomplete up to 8191 bytes and
// TooLarge from 8192, and bare LF line ends count like CR LF.
TEST(ServiceFormats, AScrapeRequestIsReadFromItsHead) {
    using R = MetricsRequest;
    const struct {
        std::string head;
        R request;
    } cases[] = {
        {"GET /metrics HTTP/1.1\r\nHost: x\r\n\r\n", R::Metrics},
        {"GET /metrics?name=x HTTP/1.0\n\n", R::Metrics},
        {"HEAD /metrics HTTP/1.1\r\n\r\n", R::MetricsHead},
        {"GET / HTTP/1.1\r\n\r\n", R::NotFound},
        {"GET /metrics/../x HTTP/1.1\r\n\r\n", R::NotFound},
        {"GET\r\n\r\n", R::NotFound},
        {"POST /metrics HTTP/1.1\r\n\r\n", R::MethodNotAllowed},
        {"\r\n\r\n", R::MethodNotAllowed},
        {"GET /metrics HTTP/1.1\r\nHost: x\r\n", R::Incomplete},
        {std::string(8191, 'A'), R::Incomplete},
        {std::string(8192, 'A'), R::TooLarge},
    };
    for (const auto& c : cases)
        EXPECT_EQ(ParseMetricsRequest(c.head), c.request) << c.head.substr(0, 40);
}

} // namespace
} // namespace kestrova::test
