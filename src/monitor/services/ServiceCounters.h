#pragma once
// TServiceCounters: the 120-byte traffic record a service answers on its
// channel and the Control service relays five of (SMTP, POP3, IMAP, Control,
// instant messaging) in command 4116. Little-endian; bytes no field names
// are carried as they came. The size and running-time texts of the service
// panel are made here too.

#include "support/ByteRecord.h"

#include <chrono>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

namespace kestrova::monitor {

namespace CounterOffset {
constexpr std::size_t StartTime = 8;                        // f64 date-time; 0: not running
constexpr std::size_t ServerBytesA = 16, ServerBytesB = 24; // u64
constexpr std::size_t ClientBytesA = 32, ClientBytesB = 40; // u64
constexpr std::size_t ServerConnections = 48, ServerPeak = 52;
constexpr std::size_t ClientConnections = 56, ClientPeak = 60;
constexpr std::size_t ConnectionsTotal = 72, MessagesSent = 76, MessagesReceived = 80;
constexpr std::size_t MessagesFailed = 84, Limit = 88, Virus = 92, ContentFilter = 96;
constexpr std::size_t FilterA = 100, FilterB = 104, Blacklist = 108, Spam = 116;
} // namespace CounterOffset

class TServiceCounters : public ByteRecord<120> {
public:
    double StartTime() const;
    void SetStartTime(double dateTime);
    uint64_t U64(std::size_t offset) const;
    void SetU64(std::size_t offset, uint64_t value);
    bool HasData() const { return StartTime() != 0.0; }
    void Clear() { Bytes().fill(0); }
    // Copies an answer over the start of the record: never more than the
    // record holds, and a short answer leaves the rest as it was.
    void CopyAnswer(std::string_view answer);
    std::string_view View() const { return {reinterpret_cast<const char*>(Data()), Size}; }
};
static_assert(TServiceCounters::Size == 120);

// The five records of the counter poll and of command 4116, in this order.
enum class CounterRecord : int { Smtp = 0, Pop3 = 1, Imap = 2, Control = 3, InstantMessaging = 4 };
constexpr int kCounterRecordCount = 5;
// "smtp", "pop3", "imap", "control", "im".
std::string_view CounterRecordKey(int record);

// The date-time value (days since 30 December 1899, the fraction the time of
// day, local time as the services keep it) of a moment.
double DateTimeFromUnixSeconds(double seconds);
double UnixSecondsFromDateTime(double dateTime);
double DateTimeNow();

// A byte amount: above 1048576 bytes in MB, otherwise in kB, with exactly
// two decimals cut (not rounded): 1048575 -> "1023.99kB", 1048577 -> "1.00MB".
std::string SizeText(uint64_t bytes);
// The running time since `start` at `now` (both date-time values): h:mm:ss
// below 24 hours, then the days with two decimals cut ("1.50 Days"); empty
// for a start of 0.
std::string RunningTimeText(double start, double now);
// Count "{" peak "}".
std::string ConnectionText(int64_t count, int64_t peak);

} // namespace kestrova::monitor
