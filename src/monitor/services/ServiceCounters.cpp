/*
 * Reads and writes fields of a service's traffic record and turns records into the panel's texts.
 * The start time is a double stored bit for bit in the two little-endian 32-bit halves that U64
 * and SetU64 join and split, and CopyAnswer fills the record from a channel answer. The date-time
 * helpers convert between Unix seconds and a day count with 1970 at 25569. The text helpers format
 * sizes, running times and connection counts.
 */
#include "monitor/services/ServiceCounters.h"

#include <array>
#include <cmath>
#include <cstring>
#include <ctime>

namespace kestrova::monitor {

double TServiceCounters::StartTime() const {
    const uint64_t bits = U64(CounterOffset::StartTime);
    double value = 0;
    std::memcpy(&value, &bits, sizeof value);
    // A NaN or infinite bit pattern reads as 0, which HasData treats as not running.
    return std::isfinite(value) ? value : 0.0;
}

void TServiceCounters::SetStartTime(double dateTime) {
    uint64_t bits = 0;
    std::memcpy(&bits, &dateTime, sizeof bits);
    SetU64(CounterOffset::StartTime, bits);
}

uint64_t TServiceCounters::U64(std::size_t offset) const {
    // Low word first: halves 0x1 at offset and 0x2 at offset + 4 give 0x200000001.
    return static_cast<uint64_t>(ReadU32(Data() + offset)) |
           (static_cast<uint64_t>(ReadU32(Data() + offset + 4)) << 32);
}

void TServiceCounters::SetU64(std::size_t offset, uint64_t value) {
    WriteU32(Data() + offset, static_cast<uint32_t>(value));
    WriteU32(Data() + offset + 4, static_cast<uint32_t>(value >> 32));
}

void TServiceCounters::CopyAnswer(std::string_view answer) {
    // At most Size bytes are copied; bytes past a short answer keep what the record held before.
    const std::size_t length = answer.size() < Size ? answer.size() : Size;
    std::memcpy(Data(), answer.data(), length);
}

std::string_view CounterRecordKey(int record) {
    static constexpr std::array<std::string_view, kCounterRecordCount> keys{"smtp", "pop3", "imap",
                                                                            "control", "im"};
    // Out-of-range records give an empty key.
    return record >= 0 && record < kCounterRecordCount ? keys[static_cast<std::size_t>(record)]
                                                       : std::string_view();
}

namespace {
constexpr double kUnixEpochDays = 25569.0; // 1 January 1970 as a date-time value
constexpr double kSecondsPerDay = 86400.0;
} // namespace

double DateTimeFromUnixSeconds(double seconds) {
    // Example: 86400 seconds gives 25570.0, one day after the epoch value.
    return kUnixEpochDays + seconds / kSecondsPerDay;
}

double UnixSecondsFromDateTime(double dateTime) {
    return (dateTime - kUnixEpochDays) * kSecondsPerDay;
}

double DateTimeNow() {
    // The services keep their start time in local time, as does the panel.
    const auto now = std::chrono::system_clock::now();
    const std::time_t t = std::chrono::system_clock::to_time_t(now);
    std::tm local{};
    localtime_r(&t, &local);
    // The sub-second part is what remains after subtracting the whole seconds of t.
    const double fraction =
        std::chrono::duration<double>(now.time_since_epoch()).count() - static_cast<double>(t);
    // Adding tm_gmtoff to the UTC seconds gives local wall-clock time: at 12:00 UTC in a zone two
    // hours ahead, the day's fraction is 14/24.
    return DateTimeFromUnixSeconds(static_cast<double>(t) + static_cast<double>(local.tm_gmtoff) +
                                   fraction);
}

std::string SizeText(uint64_t bytes) {
    // Exactly 1048576 bytes still uses kB and gives "1024.00kB".
    const bool megabytes = bytes > 1048576;
    const uint64_t unit = megabytes ? 1048576 : 1024;
    const uint64_t whole = bytes / unit;
    // (bytes % unit) * 100 fits easily: unit is at most 2^20.
    const uint64_t hundredths = (bytes % unit) * 100 / unit;
    std::string text = std::to_string(whole) + ".";
    // Hundredths below 10 are padded: 1034 bytes give hundredths 0 and "1.00kB".
    if (hundredths < 10)
        text += '0';
    text += std::to_string(hundredths);
    text += megabytes ? "MB" : "kB";
    return text;
}

std::string RunningTimeText(double start, double now) {
    if (start == 0.0 || !std::isfinite(start) || !std::isfinite(now))
        return {};
    // The day difference becomes milliseconds, rounded; negative values become 0 and anything
    // above 1e15 is capped so the int64 conversion stays in range.
    double elapsedMs = std::round((now - start) * kSecondsPerDay * 1000.0);
    if (elapsedMs < 0)
        elapsedMs = 0;
    if (elapsedMs > 1e15) // beyond any real running time: a lying record
        elapsedMs = 1e15;
    const auto seconds = static_cast<int64_t>(elapsedMs) / 1000;
    const int64_t hours = seconds / 3600;
    auto twoDigits = [](int64_t value) {
        return (value < 10 ? "0" : "") + std::to_string(value);
    };
    // From 24 hours on, days are shown truncated to hundredths: 36 hours give hundredths 150, so
    // "1.50 Days".
    if (hours > 23) {
        const int64_t hundredths = hours * 100 / 24;
        return std::to_string(hundredths / 100) + "." + twoDigits(hundredths % 100) + " Days";
    }
    // Below that, hours are not padded: 3725 seconds give "1:02:05".
    return std::to_string(hours) + ":" + twoDigits(seconds / 60 % 60) + ":" +
           twoDigits(seconds % 60);
}

std::string ConnectionText(int64_t count, int64_t peak) {
    return std::to_string(count) + "{" + std::to_string(peak) + "}";
}

} // namespace kestrova::monitor
