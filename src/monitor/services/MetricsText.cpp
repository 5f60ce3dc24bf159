/*
 * Builds the Prometheus text for the services: an up gauge per service, a start time for each
 * counter record that holds data, and then one sample per record for every entry of the metric
 * table. A metric's value is the sum of at most two fields of a record, read by MetricValue.
 * MetricDefinitions hands the same table to other callers. Samples carry the service key as their
 * label, taken from the service table for the up gauge and from the record's key otherwise.
 */
#include "monitor/services/MetricsText.h"

#include <array>
#include <cstdio>
#include <ctime>

namespace kestrova::monitor {

namespace {

namespace O = CounterOffset;
// Marks an unused second offset. Since MetricValue skips it, offset 0 of a record can never be the
// field of a metric.
constexpr std::size_t kNone = 0;

// Only the two byte counts are wide and read as u64. Every other entry sums i32 fields, and only
// the filter hits use two of them.
constexpr std::array kMetrics{
    MetricDefinition{"kestrova_server_transferred_bytes_total",
                     "counter",
                     "Bytes moved on the service's server side.",
                     {O::ServerBytesA, O::ServerBytesB},
                     true},
    MetricDefinition{"kestrova_client_transferred_bytes_total",
                     "counter",
                     "Bytes moved on the service's client side.",
                     {O::ClientBytesA, O::ClientBytesB},
                     true},
    MetricDefinition{"kestrova_server_connections",
                     "gauge",
                     "Server connections open now.",
                     {O::ServerConnections, kNone},
                     false},
    MetricDefinition{"kestrova_server_connections_peak",
                     "gauge",
                     "Most server connections at once.",
                     {O::ServerPeak, kNone},
                     false},
    MetricDefinition{"kestrova_client_connections",
                     "gauge",
                     "Client connections open now.",
                     {O::ClientConnections, kNone},
                     false},
    MetricDefinition{"kestrova_client_connections_peak",
                     "gauge",
                     "Most client connections at once.",
                     {O::ClientPeak, kNone},
                     false},
    MetricDefinition{"kestrova_connections_total",
                     "counter",
                     "Connections since the start.",
                     {O::ConnectionsTotal, kNone},
                     false},
    MetricDefinition{"kestrova_messages_sent_total",
                     "counter",
                     "Messages sent.",
                     {O::MessagesSent, kNone},
                     false},
    MetricDefinition{"kestrova_messages_received_total",
                     "counter",
                     "Messages received.",
                     {O::MessagesReceived, kNone},
                     false},
    MetricDefinition{"kestrova_messages_failed_total",
                     "counter",
                     "Messages that failed.",
                     {O::MessagesFailed, kNone},
                     false},
    MetricDefinition{"kestrova_limit_rejections_total",
                     "counter",
                     "Refusals by a limit.",
                     {O::Limit, kNone},
                     false},
    MetricDefinition{"kestrova_viruses_found_total",
                     "counter",
                     "Messages with a virus.",
                     {O::Virus, kNone},
                     false},
    MetricDefinition{"kestrova_content_filter_hits_total",
                     "counter",
                     "Content-filter hits.",
                     {O::ContentFilter, kNone},
                     false},
    MetricDefinition{
        "kestrova_filter_hits_total", "counter", "Filter hits.", {O::FilterA, O::FilterB}, false},
    MetricDefinition{"kestrova_blacklist_hits_total",
                     "counter",
                     "Blacklist (RBL) hits.",
                     {O::Blacklist, kNone},
                     false},
    MetricDefinition{"kestrova_spam_messages_total",
                     "counter",
                     "Messages taken for spam.",
                     {O::Spam, kNone},
                     false},
};


// Writes one sample line of the form name{service="key"} value, ending in a newline.
void Sample(std::string& out, std::string_view name, std::string_view service,
            const std::string& value) {
    out += name;
    out += "{service=\"";
    out += service;
    out += "\"} ";
    out += value;
    out += '\n';
}

} // namespace

// Each metric's HELP line comes before its TYPE line, and both come ahead of its samples.
void AppendMetricHeader(std::string& out, std::string_view name, std::string_view type,
                        std::string_view help) {
    out += "# HELP ";
    out += name;
    out += ' ';
    out += help;
    out += "\n# TYPE ";
    out += name;
    out += ' ';
    out += type;
    out += '\n';
}

std::span<const MetricDefinition> MetricDefinitions() {
    return kMetrics;
}

// Adds the fields named by the offsets. With wide, each is an unsigned 64-bit field; otherwise it
// is a 32-bit word reinterpreted as unsigned, so a word holding -1 counts as 4294967295 rather
// than lowering the sum.
uint64_t MetricValue(const MetricDefinition& metric, const TServiceCounters& record) {
    uint64_t sum = 0;
    for (const std::size_t offset : metric.offsets) {
        if (offset == kNone)
            continue;
        // The services count in signed 32-bit words that wrap; read
        // unsigned, a counter never goes below zero.
        sum += metric.wide ? record.U64(offset) : static_cast<uint32_t>(record.I32(offset));
    }
    return sum;
}

// Takes the offset from the broken-down local time of the present moment, so it reflects the
// daylight-saving rule in force now. tm_gmtoff is seconds east of UTC, e.g. 3600 in a zone one
// hour ahead.
long LocalUtcOffsetSeconds() {
    const std::time_t now = std::time(nullptr);
    std::tm local{};
    localtime_r(&now, &local);
    return local.tm_gmtoff;
}

std::string MetricsText(const std::array<bool, kServiceCount>& up, const CounterRecords& records,
                        long utcOffsetSeconds) {
    std::string out;
    AppendMetricHeader(out, "kestrova_service_up", "gauge", "1 when the service's channel answers.");
    for (const ServiceInfo& service : ServiceTable())
        Sample(out, "kestrova_service_up", service.key,
               up[static_cast<std::size_t>(service.index)] ? "1" : "0");
    AppendMetricHeader(out, "kestrova_service_start_time_seconds", "gauge",
           "When the service started, in seconds since the Unix epoch.");
    for (int r = 0; r < kCounterRecordCount; ++r) {
        const TServiceCounters& record = records[static_cast<std::size_t>(r)];
        // A record without data gets no start-time sample, unlike the counter metrics below, which
        // report every record.
        if (!record.HasData())
            continue;
        char value[64];
        // The start time is local, so the UTC offset is subtracted. A start at 12:00 local in a
        // zone two hours east (offset 7200) becomes 10:00 UTC, printed with three decimals.
        std::snprintf(value, sizeof value, "%.3f",
                      UnixSecondsFromDateTime(record.StartTime()) -
                          static_cast<double>(utcOffsetSeconds));
        Sample(out, "kestrova_service_start_time_seconds", CounterRecordKey(r), value);
    }
    // Samples are grouped by metric: each header is followed by one line per counter record in
    // poll order. Every record therefore appears under every metric, even one that has no data.
    for (const MetricDefinition& metric : kMetrics) {
        AppendMetricHeader(out, metric.name, metric.type, metric.help);
        for (int r = 0; r < kCounterRecordCount; ++r) {
            const TServiceCounters& record = records[static_cast<std::size_t>(r)];
            const uint64_t sum = MetricValue(metric, record);
            Sample(out, metric.name, CounterRecordKey(r), std::to_string(sum));
        }
    }
    return out;
}

} // namespace kestrova::monitor
