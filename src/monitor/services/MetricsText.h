#pragma once
// The services' state and counters in the Prometheus text exposition format
// (version 0.0.4), for `kestrova-admin service metrics` and the Control
// service's /metrics endpoint. One table names every metric.

#include "monitor/services/RemoteServices.h"
#include "monitor/services/ServiceTable.h"

#include <array>
#include <span>
#include <string>
#include <string_view>

namespace kestrova::monitor {

struct MetricDefinition {
    std::string_view name;
    std::string_view type; // "counter" or "gauge"
    std::string_view help;
    // The record's fields whose sum is the value (u64 fields for byte
    // amounts, i32 fields read as unsigned otherwise).
    std::size_t offsets[2];
    bool wide;
};

std::span<const MetricDefinition> MetricDefinitions();
// A metric's value in one record.
uint64_t MetricValue(const MetricDefinition& metric, const TServiceCounters& record);

// `up` by service index; `records` in the order of the counter poll.
// `utcOffsetSeconds` turns the services' local start time into Unix time.
std::string MetricsText(const std::array<bool, kServiceCount>& up, const CounterRecords& records,
                        long utcOffsetSeconds);
// A metric's "# HELP" and "# TYPE" lines.
void AppendMetricHeader(std::string& out, std::string_view name, std::string_view type,
                        std::string_view help);
// The local time's offset from UTC now, in seconds.
long LocalUtcOffsetSeconds();

} // namespace kestrova::monitor
