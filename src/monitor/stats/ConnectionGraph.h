#pragma once
// The connections graph of the Server Monitor: three scales (minutes, hours,
// days), each a table of slots holding, per series (SMTP, POP3, IMAP,
// Control), the connections the service accepted since the slot began. Every
// scale is stepped on every refresh, whichever one is shown, so switching the
// scale shows what was collected meanwhile.
//
// The clock is the caller's: each step is given the current date-time value,
// so a test can move time by hours in microseconds.

#include <array>
#include <cstdint>
#include <string>
#include <vector>

namespace kestrova::monitor {

enum class GraphScale : int { Minute = 0, Hour = 1, Day = 2 };
constexpr int kGraphSeriesCount = 4; // SMTP, POP3, IMAP, Control

// What one series shows at a step: whether its service runs (its start time
// is not 0) and its connections-total counter (low 16 bits).
struct SeriesSample {
    bool running = false;
    uint16_t connections = 0;
};
using GraphSample = std::array<SeriesSample, kGraphSeriesCount>;

class GraphTable {
public:
    GraphTable(GraphScale scale, double now);

    GraphScale Scale() const { return scale_; }
    int SlotCount() const { return static_cast<int>(slots_.size()); }
    // The slot that the current time falls in.
    int CurrentIndex() const { return index_; }
    // The slot number (minutes, hours or days since day 0) of slot 0.
    int64_t StartSlot() const { return startSlot_; }
    uint32_t Value(int slot, int series) const {
        return slots_.at(static_cast<std::size_t>(slot))[static_cast<std::size_t>(series)];
    }
    // The axis label of a slot: "hh:nn", "dd hh:00" or "mm/dd"; empty for a
    // slot the graph has not reached yet.
    std::string Label(int slot) const;
    // The largest value of the table (for the vertical axis, at least 8).
    uint32_t AxisMaximum() const;

    // One step at `now`. True when the table scrolled (the whole chart is to
    // be drawn again).
    bool Step(double now, const GraphSample& sample);

private:
    int64_t SlotOf(double dateTime) const;
    void TakeStartValues(const GraphSample& sample);

    GraphScale scale_;
    int64_t startSlot_;
    int index_ = 0;
    std::array<bool, kGraphSeriesCount> started_{};
    std::array<uint16_t, kGraphSeriesCount> startValue_{};
    std::vector<std::array<uint32_t, kGraphSeriesCount>> slots_;
};

class ConnectionGraph {
public:
    explicit ConnectionGraph(double now);
    void Step(double now, const GraphSample& sample);
    const GraphTable& Table(GraphScale scale) const {
        return tables_[static_cast<std::size_t>(scale)];
    }

private:
    std::array<GraphTable, 3> tables_;
};

// "Minute", "Hour", "Day".
const char* GraphScaleName(GraphScale scale);

} // namespace kestrova::monitor
