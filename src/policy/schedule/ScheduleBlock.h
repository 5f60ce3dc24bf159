#pragma once
// The weekly timetable the server keeps for its scheduled activities: the
// global delivery schedule, ETRN/ATRN, dial-up, the automatic backup, remote
// accounts, scheduled tasks and the remote-server watchdog all store the same
// 284-byte block of at most seven 40-byte items.

#include "support/ByteRecord.h"
#include "support/Status.h"

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace kestrova {

inline constexpr std::size_t ScheduleItemSize = 40;
inline constexpr std::size_t ScheduleBlockBytes = 284;
inline constexpr int ScheduleMaxItems = 7;

enum class ScheduleMode : uint8_t { Every = 0, Once = 1, Disabled = 2 };

// One item: the days it applies on, and either one time of day or a repeat
// interval, optionally within a daily window. Times are fractions of a day.
class TScheduleItem : public ByteRecord<ScheduleItemSize> {
public:
    // Day 0 is Sunday, 6 Saturday.
    bool Day(int day) const { return Bool(static_cast<std::size_t>(day)); }
    void SetDay(int day, bool on) { SetBool(static_cast<std::size_t>(day), on); }
    // The stored mode byte (0 every, 1 once, 2 disabled; other values are kept).
    uint8_t ModeByte() const { return U8(7); }
    void SetMode(ScheduleMode mode) { SetU8(7, static_cast<uint8_t>(mode)); }
    double AtTime() const { return ReadDouble(8); }
    void SetAtTime(double t) { WriteDouble(8, t); }
    int32_t Interval() const { return I32(16); } // seconds
    void SetInterval(int32_t seconds) { SetI32(16, seconds); }
    // 1 = an "every" item runs all day; 0 = only between the from and to times.
    bool AllDay() const { return Bool(20); }
    void SetAllDay(bool v) { SetBool(20, v); }
    double FromTime() const { return ReadDouble(24); }
    void SetFromTime(double t) { WriteDouble(24, t); }
    double ToTime() const { return ReadDouble(32); }
    void SetToTime(double t) { WriteDouble(32, t); }

    // The item "&Add..." starts from: every day, once at 06:00, 20 minutes,
    // all day, from 06:00 to 18:00.
    static TScheduleItem NewItem();

private:
    double ReadDouble(std::size_t off) const;
    void WriteDouble(std::size_t off, double v);
};
static_assert(sizeof(TScheduleItem) == ScheduleItemSize);

class TScheduleBlock : public ByteRecord<ScheduleBlockBytes> {
public:
    // The block stored in `bytes` when they are exactly one block long, else
    // an empty (all zero) block.
    static TScheduleBlock FromExactBytes(std::string_view bytes);
    // The first 284 bytes of `bytes`; what is missing stays zero.
    static TScheduleBlock FromLeadingBytes(std::string_view bytes);
    std::string ToBytes() const;

    // The stored count; only ItemCount() of them are ever read.
    uint16_t StoredCount() const { return U16(0); }
    // The items in use: the stored count, at most seven (a damaged count is
    // never followed past the block).
    int ItemCount() const;
    bool ForceDial() const { return Bool(2); }
    void SetForceDial(bool v) { SetBool(2, v); }
    // The first four bytes as one number: non-zero when a schedule is set.
    uint32_t Marker() const { return ReadU32(Data()); }

    TScheduleItem Item(int index) const;
    void SetItem(int index, const TScheduleItem& item);
    // Appends; false (nothing changed) when seven items are in use.
    [[nodiscard]] bool Add(const TScheduleItem& item);
    // Removes the item, moving the later ones up; false for a bad index.
    bool Remove(int index);
};
static_assert(sizeof(TScheduleBlock) == ScheduleBlockBytes);

inline constexpr std::string_view ScheduleFullMessage =
    "The maximum number of items has been reached.";
inline constexpr std::string_view TimeEncodeMessage = "Invalid argument to time encode";

// "hh:nn" of a time of day; "00:00" for a value that is not a time.
std::string FormatTimeText(double time);
// A time of day from "hh:nn" (or "hh.nn"); a part that is not a whole number
// counts as 0, a text without a separator is 00:00. Hours above 23 or
// minutes above 59 fail with TimeEncodeMessage.
[[nodiscard]] std::optional<double> ParseTimeText(std::string_view text);
// The item as one line: "Once At 06:00 [Sun, Mon]", "Every 20 Minutes
// Between: 06:00 - 18:00 [Mon]", "Disabled".
std::string ScheduleItemText(const TScheduleItem& item);

// The item dialog's interval controls: whole minutes up to 60, otherwise
// whole hours (rounded down).
struct IntervalControls {
    int32_t value = 0;
    bool hours = false;
};
IntervalControls IntervalToControls(int32_t seconds);
int32_t IntervalFromControls(int32_t value, bool hours);

} // namespace kestrova
