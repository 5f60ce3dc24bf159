#pragma once
// The Control service's own traffic counters: its start time, its link
// connections now, at most and in all, and the bytes it read and wrote on
// them. Every connection thread counts; the counter request of its channel,
// command 4116 and the metrics read them as a 120-byte record.

#include "monitor/services/ServiceCounters.h"

#include <atomic>
#include <cstdint>

namespace kestrova::controld {

class ControlCounters {
public:
    ControlCounters();

    void Connected();
    void Disconnected();
    void BytesIn(uint64_t bytes) { bytesIn_ += bytes; }
    void BytesOut(uint64_t bytes) { bytesOut_ += bytes; }
    // A log-in refused: wrong credentials or a brake (the metrics' count).
    void LoginFailed() { ++loginFailures_; }
    uint64_t LoginFailures() const { return loginFailures_.load(); }

    // Start time at +8, bytes read at +16 and written at +24, connections
    // now at +48, the peak at +52 and the total at +72.
    monitor::TServiceCounters Record() const;

private:
    double started_;
    std::atomic<int32_t> current_{0};
    std::atomic<int32_t> peak_{0};
    std::atomic<int32_t> total_{0};
    std::atomic<uint64_t> bytesIn_{0};
    std::atomic<uint64_t> bytesOut_{0};
    std::atomic<uint64_t> loginFailures_{0};
};

} // namespace kestrova::controld
