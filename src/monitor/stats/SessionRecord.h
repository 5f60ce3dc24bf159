#pragma once
// TSessionRecord: one open or finished session as the SMTP and POP3 services
// report it (351 bytes, little-endian), the parser of a session list (bytes
// from a service channel or the remote link: untrusted), and the texts the
// monitor shows for a session.

#include "support/ByteRecord.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace kestrova::monitor {

namespace SessionOffset {
constexpr std::size_t Result = 0;      // 1 success, 0 warning, 2 error
constexpr std::size_t StartTime = 1;   // f64 date-time
constexpr std::size_t EndTime = 9;     // f64 date-time; 0 while open
constexpr std::size_t Identity = 17;   // i32, the service's own
constexpr std::size_t Identifier = 21; // u32, shown in hexadecimal
constexpr std::size_t Server = 25;     // non-zero: incoming session
constexpr std::size_t Protocol = 26;   // 0 SMTP, 1 POP3, 2 IMAP
// The services write the byte count as four bytes: the address follows at 31.
constexpr std::size_t Bytes = 27;
constexpr std::size_t Ip = 31, IpCapacity = 63;
constexpr std::size_t Received = 95, ReceivedCapacity = 63;
constexpr std::size_t Sent = 159, SentCapacity = 63;
constexpr std::size_t Value = 223, ValueCapacity = 124;
} // namespace SessionOffset

enum class SessionResult : uint8_t { Warning = 0, Success = 1, Error = 2 };
enum class SessionProtocol : uint8_t { Smtp = 0, Pop3 = 1, Imap = 2 };

class TSessionRecord : public ByteRecord<351> {
public:
    uint8_t Result() const { return U8(SessionOffset::Result); }
    double StartTime() const { return F64(SessionOffset::StartTime); }
    void SetStartTime(double value) { SetF64(SessionOffset::StartTime, value); }
    double EndTime() const { return F64(SessionOffset::EndTime); }
    void SetEndTime(double value) { SetF64(SessionOffset::EndTime, value); }
    bool Finished() const { return EndTime() != 0.0; }
    int32_t Identity() const { return I32(SessionOffset::Identity); }
    uint32_t Identifier() const { return ReadU32(Data() + SessionOffset::Identifier); }
    void SetIdentifier(uint32_t id) { WriteU32(Data() + SessionOffset::Identifier, id); }
    bool IsServer() const { return U8(SessionOffset::Server) != 0; }
    uint8_t Protocol() const { return U8(SessionOffset::Protocol); }
    uint32_t ByteCount() const { return ReadU32(Data() + SessionOffset::Bytes); }
    void SetByteCount(uint32_t bytes) { WriteU32(Data() + SessionOffset::Bytes, bytes); }
    std::string Ip() const { return Text(SessionOffset::Ip, SessionOffset::IpCapacity); }
    std::string LastReceived() const {
        return Text(SessionOffset::Received, SessionOffset::ReceivedCapacity);
    }
    std::string LastSent() const { return Text(SessionOffset::Sent, SessionOffset::SentCapacity); }
    std::string Value() const { return Text(SessionOffset::Value, SessionOffset::ValueCapacity); }

    double F64(std::size_t offset) const;
    void SetF64(std::size_t offset, double value);
    std::string_view View() const { return {reinterpret_cast<const char*>(Data()), Size}; }

    // The same session: identity, protocol and identifier agree.
    bool SameSession(const TSessionRecord& other) const;
};
static_assert(TSessionRecord::Size == 351);

// At most this many records are taken from one session list (a service
// that announces more is not believed beyond it).
constexpr std::size_t kMaxSessionRecords = 100000;

struct SessionList {
    std::vector<TSessionRecord> records;
    // Bytes that did not make a whole record, or records beyond the ceiling,
    // were left out.
    bool truncated = false;
};

// The whole records of `bytes`, in order; a tail shorter than a record and
// whatever lies beyond `maxRecords` records is left out.
SessionList ParseSessionList(std::string_view bytes, std::size_t maxRecords = kMaxSessionRecords);

// "SMTP", "POP3", "IMAP" (an unknown protocol byte as its number).
std::string ProtocolName(uint8_t protocol);

// Whole seconds between two date-time values, rounded.
int64_t SecondsBetween(double from, double to);
// The duration the history shows: end − start − 5 seconds (the services
// close a session five seconds after its last exchange), never below 0.
int64_t SessionDurationSeconds(const TSessionRecord& session);
// Seconds as "h:nn:ss" (hours not padded).
std::string ClockText(int64_t seconds);

// The parts of a date-time value (days since 30 December 1899, local time).
struct DateTimeParts {
    int year = 1899, month = 12, day = 30, hour = 0, minute = 0, second = 0;
};
DateTimeParts SplitDateTime(double dateTime);
double MakeDateTime(const DateTimeParts& parts);
// "yyyy/mm/dd hh:nn:ss".
std::string DateTimeText(double dateTime);
// "hh:nn:ss", the time of day.
std::string TimeOfDayText(double dateTime);
// "yyyymmdd".
std::string DayStamp(double dateTime);
// "yyyy/mm/dd" (also accepts "-" or "." between the parts); false for
// anything that is not a real date.
[[nodiscard]] bool ParseDate(std::string_view text, double& dateTime);

} // namespace kestrova::monitor
