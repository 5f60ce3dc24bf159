/*
 * Counts connections and bytes in atomics that connection threads update without a lock, and
 * copies their current values into one counters record on request.
 */
#include "controld/ControlCounters.h"

namespace kestrova::controld {

namespace O = monitor::CounterOffset;

ControlCounters::ControlCounters() : started_(monitor::DateTimeNow()) {}

void ControlCounters::Connected() {
    const int32_t now = ++current_;
    ++total_;
    int32_t peak = peak_.load();
    // Raises the peak only while this count exceeds it; a failed exchange reloads the peak, so
    // with peak 3 and threads reaching 4 and 5 together, 5 remains.
    while (now > peak && !peak_.compare_exchange_weak(peak, now)) {
    }
}

void ControlCounters::Disconnected() {
    --current_;
}

monitor::TServiceCounters ControlCounters::Record() const {
    monitor::TServiceCounters record;
    record.SetStartTime(started_);
    record.SetU64(O::ServerBytesA, bytesIn_.load());
    record.SetU64(O::ServerBytesB, bytesOut_.load());
    record.SetI32(O::ServerConnections, current_.load());
    record.SetI32(O::ServerPeak, peak_.load());
    record.SetI32(O::ConnectionsTotal, total_.load());
    return record;
}

} // namespace kestrova::controld
