/*
 * Keeps three slot tables, one per time scale, and steps them all with the same sample. Each table
 * turns a date-time value in days into a slot number, tracks which of its slots is current, and
 * records per series the largest rise of the connection counter since that slot began. Label and
 * AxisMaximum only read what Step stored.
 */
#include "monitor/stats/ConnectionGraph.h"

#include "monitor/stats/SessionRecord.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

namespace kestrova::monitor {

namespace {

// 120 minutes, 96 hours (four days) or 124 days.
int SlotsOf(GraphScale scale) {
    switch (scale) {
    case GraphScale::Minute:
        return 120;
    case GraphScale::Hour:
        return 96;
    case GraphScale::Day:
        return 124;
    }
    return 120;
}

// A date-time in days multiplied by this is the slot number on the scale.
double SlotsPerDay(GraphScale scale) {
    switch (scale) {
    case GraphScale::Minute:
        return 1440.0;
    case GraphScale::Hour:
        return 24.0;
    case GraphScale::Day:
        return 1.0;
    }
    return 1440.0;
}

} // namespace

const char* GraphScaleName(GraphScale scale) {
    switch (scale) {
    case GraphScale::Minute:
        return "Minute";
    case GraphScale::Hour:
        return "Hour";
    case GraphScale::Day:
        return "Day";
    }
    return "Minute";
}

GraphTable::GraphTable(GraphScale scale, double now)
    : scale_(scale), startSlot_(0), slots_(static_cast<std::size_t>(SlotsOf(scale))) {
    for (auto& slot : slots_)
        slot.fill(0);
    // Slot 0 of a new table is the slot containing now, so index_ 0 starts as the current slot.
    startSlot_ = SlotOf(now);
}

int64_t GraphTable::SlotOf(double dateTime) const {
    // A hair above the exact value, so 10:00:00 stored as 0.41666... lands
    // in the slot of 10:00 and not of 9:59.
    const double slots = dateTime * SlotsPerDay(scale_) + 1e-6;
    // Non-finite or huge values map to slot 0 instead of overflowing the conversion to int64_t.
    if (!std::isfinite(slots) || slots > 1e12 || slots < -1e12)
        return 0;
    return static_cast<int64_t>(std::floor(slots));
}

void GraphTable::TakeStartValues(const GraphSample& sample) {
    for (std::size_t s = 0; s < sample.size(); ++s)
        startValue_[s] = sample[s].connections;
}

bool GraphTable::Step(double now, const GraphSample& sample) {
    const int64_t elapsed = SlotOf(now) - startSlot_;
    const int count = SlotCount();
    bool scrolled = false;
    // A series starts counting the first time its service is seen running, with its counter at
    // that moment as the base.
    for (std::size_t s = 0; s < sample.size(); ++s) {
        if (!started_[s] && sample[s].running) {
            started_[s] = true;
            startValue_[s] = sample[s].connections;
        }
    }
    if (elapsed < 0) {
        // The clock went back: the slots keep what they have; counting goes
        // on in the current one.
    } else if (elapsed < count) {
        // Entering another slot inside the table rebases every series at its current counter.
        if (elapsed != index_) {
            index_ = static_cast<int>(elapsed);
            TakeStartValues(sample);
        }
    } else {
        // Scroll so that the last slot is the current one. After a pause of
        // several slots (a suspended machine) the table moves by all of them
        // at once rather than one per refresh, so no value lands in the slot
        // of another time.
        const int64_t shift = std::min<int64_t>(elapsed - (count - 1), count);
        // Example on the 120-slot minute table with elapsed 125: shift is 6, slots 0 to 5 drop
        // off, the last six are zeroed and startSlot_ grows by 6, so now falls in slot 119. With
        // elapsed 500, shift is capped at 120 (all cleared) while startSlot_ still grows by 381.
        if (shift > 0) {
            std::rotate(slots_.begin(), slots_.begin() + shift, slots_.end());
            for (int64_t i = count - shift; i < count; ++i)
                slots_[static_cast<std::size_t>(i)].fill(0);
            startSlot_ += elapsed - (count - 1);
            index_ = count - 1;
            TakeStartValues(sample);
            scrolled = true;
        }
    }
    auto& slot = slots_[static_cast<std::size_t>(index_)];
    for (std::size_t s = 0; s < sample.size(); ++s) {
        if (!started_[s])
            continue;
        // A counter below its base (as after the 16-bit counter wraps) is taken as it stands. A
        // slot keeps the highest value seen while current, so a smaller later reading does not
        // lower it.
        const uint16_t current = sample[s].connections;
        const uint32_t value =
            current >= startValue_[s] ? static_cast<uint32_t>(current - startValue_[s]) : current;
        if (value > slot[s])
            slot[s] = value;
    }
    return scrolled;
}

std::string GraphTable::Label(int slot) const {
    // Slots after the current one have no label.
    if (slot < 0 || slot > index_)
        return {};
    // The 1e-7 pushes the value past rounding, so a slot starting at 10:00 is not split as 9:59.
    const double dateTime = static_cast<double>(startSlot_ + slot) / SlotsPerDay(scale_) + 1e-7;
    const DateTimeParts p = SplitDateTime(dateTime);
    char text[32] = {};
    switch (scale_) {
    case GraphScale::Minute:
        std::snprintf(text, sizeof text, "%02d:%02d", p.hour, p.minute);
        break;
    case GraphScale::Hour:
        std::snprintf(text, sizeof text, "%02d %02d:00", p.day, p.hour);
        break;
    case GraphScale::Day:
        std::snprintf(text, sizeof text, "%02d/%02d", p.month, p.day);
        break;
    }
    return text;
}

uint32_t GraphTable::AxisMaximum() const {
    // Starting at 8 keeps the axis from collapsing when every value is small or zero.
    uint32_t most = 8;
    for (const auto& slot : slots_)
        for (uint32_t v : slot)
            most = std::max(most, v);
    return most;
}

ConnectionGraph::ConnectionGraph(double now)
    : tables_{GraphTable(GraphScale::Minute, now), GraphTable(GraphScale::Hour, now),
              GraphTable(GraphScale::Day, now)} {}

void ConnectionGraph::Step(double now, const GraphSample& sample) {
    // Every table is stepped whichever is shown; their scroll results are not passed on here.
    for (GraphTable& table : tables_)
        table.Step(now, sample);
}

} // namespace kestrova::monitor
