/*
 * Implements the byte-level accessors of a session record, the splitting of a received buffer into
 * whole records, and the time and date helpers the monitor displays. Date-time values are doubles
 * that count days from 1899-12-30, with the fraction giving the time of day. SplitDateTime and
 * MakeDateTime convert between these values and calendar parts through the civil-date helpers.
 * Every text formatter goes through SplitDateTime. ParseDate validates a typed date before
 * building its value with MakeDateTime.
 */
#include "monitor/stats/SessionRecord.h"

#include "support/CivilDate.h"
#include "support/Strings.h"

#include <bit>
#include <cmath>
#include <cstdio>

namespace kestrova::monitor {

namespace {

// 1899-12-30, the day 0 of the date-time values, counted from 1970-01-01.
constexpr int64_t kDateTimeEpochDays = -25569;

// Only the last two decimal digits are printed: 7 gives "07" and 123 gives "23".
std::string Two(int value) {
    char text[8];
    std::snprintf(text, sizeof text, "%02d", value % 100);
    return text;
}

} // namespace

// Rebuilds the value little-endian: byte 7 is shifted in first and ends in the top bits, byte 0 in
// the bottom, whatever the host byte order. The eight bytes at offset must lie inside the record.
double TSessionRecord::F64(std::size_t offset) const {
    uint8_t bytes[8];
    std::memcpy(bytes, Data() + offset, 8);
    uint64_t bits = 0;
    for (int i = 7; i >= 0; --i)
        bits = (bits << 8) | bytes[i];
    return std::bit_cast<double>(bits);
}

// Writes the low byte first, mirroring F64, so SetF64 followed by F64 returns the same bits.
void TSessionRecord::SetF64(std::size_t offset, double value) {
    uint64_t bits = std::bit_cast<uint64_t>(value);
    for (int i = 0; i < 8; ++i) {
        SetU8(offset + static_cast<std::size_t>(i), static_cast<uint8_t>(bits));
        bits >>= 8;
    }
}

// Times, counts and texts are not compared, so a later report of a running session with new
// figures still counts as the same session.
bool TSessionRecord::SameSession(const TSessionRecord& other) const {
    return Identity() == other.Identity() && Protocol() == other.Protocol() &&
           Identifier() == other.Identifier();
}

SessionList ParseSessionList(std::string_view bytes, std::size_t maxRecords) {
    SessionList list;
    // Integer division drops a partial tail: 800 bytes give 2 records of 351, and the 98 bytes
    // left over set truncated.
    const std::size_t whole = bytes.size() / TSessionRecord::Size;
    const std::size_t taken = whole < maxRecords ? whole : maxRecords;
    list.truncated = taken * TSessionRecord::Size != bytes.size();
    list.records.resize(taken);
    for (std::size_t i = 0; i < taken; ++i)
        std::memcpy(list.records[i].Data(), bytes.data() + i * TSessionRecord::Size,
                    TSessionRecord::Size);
    return list;
}

std::string ProtocolName(uint8_t protocol) {
    switch (protocol) {
    case 0:
        return "SMTP";
    case 1:
        return "POP3";
    case 2:
        return "IMAP";
    default:
        return std::to_string(protocol);
    }
}

int64_t SecondsBetween(double from, double to) {
    // Date-time values count days, so the difference times 86400 gives seconds: 0.5 days is 43200.
    const double seconds = (to - from) * 86400.0;
    // NaN or infinite differences give 0 instead of an undefined conversion to an integer.
    if (!std::isfinite(seconds))
        return 0;
    // Beyond a few thousand years the figure means nothing; keep it in range.
    if (seconds > 1e14)
        return static_cast<int64_t>(1e14);
    if (seconds < -1e14)
        return static_cast<int64_t>(-1e14);
    return std::llround(seconds);
}

int64_t SessionDurationSeconds(const TSessionRecord& session) {
    // A 65-second gap shows as 60, and a 3-second gap shows as 0.
    const int64_t seconds = SecondsBetween(session.StartTime(), session.EndTime()) - 5;
    return seconds < 0 ? 0 : seconds;
}

std::string ClockText(int64_t seconds) {
    if (seconds < 0)
        seconds = 0;
    // For example, 3725 seconds gives "1:02:05".
    return std::to_string(seconds / 3600) + ":" + Two(static_cast<int>(seconds / 60 % 60)) + ":" +
           Two(static_cast<int>(seconds % 60));
}

DateTimeParts SplitDateTime(double dateTime) {
    DateTimeParts parts;
    // Non-finite or out-of-range values return the default parts, which format as 1899/12/30
    // 00:00:00.
    if (!std::isfinite(dateTime) || dateTime > 2958466.0 || dateTime < -693594.0)
        return parts;
    double days = std::floor(dateTime);
    // floor keeps the fraction non-negative even before day 0: -1.25 becomes day -2 plus 0.75,
    // which is 18:00. Rounding can reach 86400, which is carried into the next day.
    int64_t seconds = std::llround((dateTime - days) * 86400.0);
    if (seconds >= 86400) {
        seconds -= 86400;
        days += 1;
    }
    CivilFromDays(static_cast<int64_t>(days) + kDateTimeEpochDays, parts.year, parts.month,
                  parts.day);
    parts.hour = static_cast<int>(seconds / 3600);
    parts.minute = static_cast<int>(seconds / 60 % 60);
    parts.second = static_cast<int>(seconds % 60);
    return parts;
}

double MakeDateTime(const DateTimeParts& parts) {
    // Subtracting the epoch offset turns days since 1970-01-01 into days since 1899-12-30.
    const int64_t days = DaysFromCivil(parts.year, static_cast<unsigned>(parts.month),
                                       static_cast<unsigned>(parts.day)) -
                         kDateTimeEpochDays;
    return static_cast<double>(days) +
           (parts.hour * 3600.0 + parts.minute * 60.0 + parts.second) / 86400.0;
}

std::string DateTimeText(double dateTime) {
    const DateTimeParts p = SplitDateTime(dateTime);
    char text[32];
    std::snprintf(text, sizeof text, "%04d/%02d/%02d %02d:%02d:%02d", p.year, p.month, p.day,
                  p.hour, p.minute, p.second);
    return text;
}

std::string TimeOfDayText(double dateTime) {
    const DateTimeParts p = SplitDateTime(dateTime);
    return Two(p.hour) + ":" + Two(p.minute) + ":" + Two(p.second);
}

std::string DayStamp(double dateTime) {
    const DateTimeParts p = SplitDateTime(dateTime);
    char text[16];
    std::snprintf(text, sizeof text, "%04d%02d%02d", p.year, p.month, p.day);
    return text;
}

bool ParseDate(std::string_view text, double& dateTime) {
    const std::string trimmed = Trim(text);
    int parts[3] = {0, 0, 0};
    int part = 0;
    int digits = 0;
    for (char c : trimmed) {
        if (c >= '0' && c <= '9') {
            // A part with more than four digits is refused, so every part stays at most 9999.
            if (++digits > 4)
                return false;
            parts[part] = parts[part] * 10 + (c - '0');
        } else if ((c == '/' || c == '-' || c == '.') && digits > 0 && part < 2) {
            ++part;
            digits = 0;
        } else {
            return false;
        }
    }
    // Three non-empty parts are required; a trailing separator leaves digits at 0.
    if (part != 2 || digits == 0)
        return false;
    const int year = parts[0], month = parts[1], day = parts[2];
    if (year < 1 || month < 1 || month > 12 || day < 1)
        return false;
    static constexpr int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    // Gregorian leap rule: 2000 is a leap year and 1900 is not, so 1900/02/29 is refused.
    const bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
    const int last = kDays[month - 1] + (month == 2 && leap ? 1 : 0);
    if (day > last)
        return false;
    // The value is midnight at the start of the parsed day.
    dateTime = MakeDateTime({year, month, day, 0, 0, 0});
    return true;
}

} // namespace kestrova::monitor
