/*
 * Encodes the shared schedule block and its items. Times of day are stored as fractions of a day
 * in 8-byte little-endian doubles, and the repeat interval is stored in seconds. The block holds a
 * count followed by up to seven item slots; Add and Remove keep the count and the slots in step.
 * The text helpers turn items and times into the dialog's strings and parse typed times back. The
 * interval helpers convert between stored seconds and the dialog's minute or hour controls.
 */
#include "policy/schedule/ScheduleBlock.h"

#include "support/Strings.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>

namespace kestrova {

namespace {

// Seven 40-byte items after the first four bytes fill the block exactly: 4 + 7 × 40 = 284.
constexpr std::size_t ItemsOffset = 4;
// The order matches Day(), where index 0 is Sunday.
constexpr std::array<const char*, 7> DayNames{"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
// The latest date a time stamp of the server can hold, in days.
constexpr double LatestTimeStamp = 2958466.0;

// For example, 06:00 becomes 21600 / 86400 = 0.25 and 18:00 becomes 0.75.
double EncodeTime(int hours, int minutes) {
    return (hours * 3600.0 + minutes * 60.0) / 86400.0;
}

// A whole number, or 0 for anything else.
int WholeNumberOr0(std::string_view text) {
    return ParseIntOr(text, 0);
}

} // namespace

double TScheduleItem::ReadDouble(std::size_t off) const {
    uint64_t bits = 0;
    // Assembling from the highest byte down makes the byte at `off` the least significant one. The
    // value is therefore read as little-endian whatever the host byte order.
    for (int i = 7; i >= 0; --i)
        bits = (bits << 8) | U8(off + static_cast<std::size_t>(i));
    return std::bit_cast<double>(bits);
}

void TScheduleItem::WriteDouble(std::size_t off, double v) {
    uint64_t bits = std::bit_cast<uint64_t>(v);
    for (std::size_t i = 0; i < 8; ++i) {
        // The low byte is written first, which matches the order ReadDouble reads.
        SetU8(off + i, static_cast<uint8_t>(bits));
        bits >>= 8;
    }
}

TScheduleItem TScheduleItem::NewItem() {
    TScheduleItem item;
    for (int day = 0; day < 7; ++day)
        item.SetDay(day, true);
    item.SetMode(ScheduleMode::Once);
    item.SetAtTime(EncodeTime(6, 0));
    // 1200 seconds is the 20 minutes shown in the dialog. The interval and the window only matter
    // once the mode is switched to Every.
    item.SetInterval(1200);
    item.SetAllDay(true);
    item.SetFromTime(EncodeTime(6, 0));
    item.SetToTime(EncodeTime(18, 0));
    return item;
}

TScheduleBlock TScheduleBlock::FromExactBytes(std::string_view bytes) {
    TScheduleBlock block;
    // Any other length, including an empty file, gives an all-zero block with no items.
    if (bytes.size() == ScheduleBlockBytes)
        std::memcpy(block.Data(), bytes.data(), ScheduleBlockBytes);
    return block;
}

TScheduleBlock TScheduleBlock::FromLeadingBytes(std::string_view bytes) {
    TScheduleBlock block;
    std::memcpy(block.Data(), bytes.data(), std::min(bytes.size(), ScheduleBlockBytes));
    return block;
}

std::string TScheduleBlock::ToBytes() const {
    return std::string(reinterpret_cast<const char*>(Data()), ScheduleBlockBytes);
}

int TScheduleBlock::ItemCount() const {
    return std::min<int>(StoredCount(), ScheduleMaxItems);
}

TScheduleItem TScheduleBlock::Item(int index) const {
    TScheduleItem item;
    // A slot index outside 0..6 gives an all-zero item. A slot past ItemCount is still read as
    // stored.
    if (index >= 0 && index < ScheduleMaxItems)
        std::memcpy(item.Data(), Data() + ItemsOffset + index * ScheduleItemSize, ScheduleItemSize);
    return item;
}

void TScheduleBlock::SetItem(int index, const TScheduleItem& item) {
    if (index >= 0 && index < ScheduleMaxItems)
        std::memcpy(Data() + ItemsOffset + index * ScheduleItemSize, item.Data(), ScheduleItemSize);
}

bool TScheduleBlock::Add(const TScheduleItem& item) {
    const int count = ItemCount();
    // A damaged stored count above seven also counts as full, because ItemCount caps it.
    if (count >= ScheduleMaxItems)
        return false;
    SetItem(count, item);
    SetU16(0, static_cast<uint16_t>(count + 1));
    return true;
}

bool TScheduleBlock::Remove(int index) {
    const int count = ItemCount();
    if (index < 0 || index >= count)
        return false;
    // All later slots move up, not only those in use, and the last slot keeps its old bytes. For
    // example, with a count of 3, removing item 0 moves slots 1 to 6 into 0 to 5 and the count
    // becomes 2.
    for (int i = index; i + 1 < ScheduleMaxItems; ++i)
        SetItem(i, Item(i + 1));
    SetU16(0, static_cast<uint16_t>(count - 1));
    return true;
}

std::string FormatTimeText(double time) {
    // Non-finite values and values at or past the latest time stamp are shown as "00:00".
    if (!std::isfinite(time) || std::fabs(time) >= LatestTimeStamp)
        return "00:00";
    double whole = 0;
    // Only the time of day is kept, and its sign is dropped, so -0.25 and 1.25 both show as 06:00.
    const double fraction = std::fabs(std::modf(time, &whole));
    auto milliseconds = static_cast<int64_t>(std::llround(fraction * 86400000.0));
    // A fraction that rounds to a full day wraps to 0, so it shows as "00:00" rather than "24:00".
    milliseconds %= 86400000;
    // Seconds are dropped, not rounded: 0.25 is 21600000 ms, which is 360 minutes, giving "06:00".
    const int64_t minutes = milliseconds / 60000;
    const auto two = [](int64_t v) {
        return PadLeft(std::to_string(v), 2, '0');
    };
    return two(minutes / 60) + ":" + two(minutes % 60);
}

std::optional<double> ParseTimeText(std::string_view text) {
    std::string t(text);
    // "7.30" becomes "7:30", which gives 7 hours 30 minutes, or 0.3125.
    std::replace(t.begin(), t.end(), '.', ':');
    int hours = 0;
    int minutes = 0;
    if (const std::size_t colon = t.find(':'); colon != std::string::npos) {
        hours = WholeNumberOr0(std::string_view(t).substr(0, colon));
        minutes = WholeNumberOr0(std::string_view(t).substr(colon + 1));
    }
    // Only the range is checked, so "24:00" or "6:60" fails while "abc:xyz" is read as 00:00.
    if (hours < 0 || hours > 23 || minutes < 0 || minutes > 59)
        return std::nullopt;
    return EncodeTime(hours, minutes);
}

std::string ScheduleItemText(const TScheduleItem& item) {
    std::string text;
    switch (item.ModeByte()) {
    case static_cast<uint8_t>(ScheduleMode::Once):
        text = "Once At " + FormatTimeText(item.AtTime());
        break;
    case static_cast<uint8_t>(ScheduleMode::Every):
        // The division rounds down, so 90 seconds shows as "Every 1 Minutes".
        text = "Every " + std::to_string(item.Interval() / 60) + " Minutes";
        if (!item.AllDay())
            text += " Between: " + FormatTimeText(item.FromTime()) + " - " +
                    FormatTimeText(item.ToTime());
        break;
    case static_cast<uint8_t>(ScheduleMode::Disabled):
        // A disabled item is shown without its days.
        return "Disabled";
    default:
        // A mode this program does not know: named by its number, so the
        // line is not mistaken for one it does.
        text = "Mode " + std::to_string(item.ModeByte());
        break;
    }
    std::string days;
    for (int day = 0; day < 7; ++day) {
        if (!item.Day(day))
            continue;
        if (!days.empty())
            days += ", ";
        days += DayNames[static_cast<std::size_t>(day)];
    }
    // An item that names no day never runs; the line says so.
    return text + " [" + (days.empty() ? std::string("No Days") : days) + "]";
}

IntervalControls IntervalToControls(int32_t seconds) {
    // 3600 seconds shows as 60 minutes, while 3660 seconds (61 minutes) and 5400 seconds both show
    // as 1 hour, with the remainder dropped.
    if (seconds / 60 <= 60)
        return {seconds / 60, false};
    return {seconds / 3600, true};
}

int32_t IntervalFromControls(int32_t value, bool hours) {
    // The product is formed in 64 bits and clamped to the int32 range, so a very large hour count
    // is stored as INT32_MAX instead of overflowing.
    return static_cast<int32_t>(std::clamp<int64_t>(
        static_cast<int64_t>(value) * (hours ? 3600 : 60), INT32_MIN, INT32_MAX));
}

} // namespace kestrova
