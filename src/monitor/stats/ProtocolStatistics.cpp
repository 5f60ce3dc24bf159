/*
 * Turns one poll's service counter records into the label and value rows of the Protocol
 * Statistics page and into a connection-graph sample. ProtocolCounterLines picks its rows by the
 * record's index and formats them through RunningTimeWithDays and SizeText. When a record has no
 * data, every value is left empty, so the labels still appear. SampleOf reads the same records on
 * its own, so the two can be called in either order on one poll.
 */
#include "monitor/stats/ProtocolStatistics.h"

#include "monitor/stats/SessionRecord.h"

#include <cstdio>

namespace kestrova::monitor {

namespace O = CounterOffset;

std::string RunningTimeWithDays(double start, double now) {
    // A zero start time means the service has reported no start, and the caller gets an empty
    // text.
    if (start == 0.0)
        return {};
    int64_t seconds = SecondsBetween(start, now);
    // A clock that reads earlier than the start shows as zero rather than as a negative time.
    if (seconds < 0)
        seconds = 0;
    // Example: 90061 seconds gives 25 hours, 1 minute and 1 second, and 2500 / 24 = 104
    // hundredths, so the text is "25:01:01 (1.04 Days)".
    const int64_t hours = seconds / 3600;
    char text[96];
    // Two decimals cut, not rounded: 25 h is 1.04 days.
    const int64_t hundredths = hours * 100 / 24;
    std::snprintf(text, sizeof text, "%lld:%02d:%02d (%lld.%02d Days)",
                  static_cast<long long>(hours), static_cast<int>(seconds / 60 % 60),
                  static_cast<int>(seconds % 60), static_cast<long long>(hundredths / 100),
                  static_cast<int>(hundredths % 100));
    return text;
}

std::vector<CounterLine> ProtocolCounterLines(const TServiceCounters& r, int recordIndex,
                                              double now) {
    // Records up to and including IMAP carry client-side counters; the others show only the server
    // rows.
    const bool mailService = recordIndex <= static_cast<int>(CounterRecord::Imap);
    const bool smtp = recordIndex == static_cast<int>(CounterRecord::Smtp);
    const bool shown = r.HasData();
    auto pair = [&](std::size_t a, std::size_t b) {
        return shown ? std::to_string(r.I32(a)) + "/" + std::to_string(r.I32(b)) : std::string();
    };
    auto size = [&](std::size_t a, std::size_t b) {
        return shown ? SizeText(r.U64(a) + r.U64(b)) : std::string();
    };
    std::vector<CounterLine> lines;
    lines.push_back({"Running Time:", shown ? RunningTimeWithDays(r.StartTime(), now) : ""});
    lines.push_back(
        {"Server Connections (Count/Peak):", pair(O::ServerConnections, O::ServerPeak)});
    if (mailService)
        lines.push_back(
            {"Client Connections (Count/Peak):", pair(O::ClientConnections, O::ClientPeak)});
    lines.push_back(
        {"Connections Total:", shown ? std::to_string(r.I32(O::ConnectionsTotal)) : ""});
    lines.push_back({"Server Data Transferred (kB):", size(O::ServerBytesA, O::ServerBytesB)});
    if (mailService)
        lines.push_back({"Client Data Transferred (kB):", size(O::ClientBytesA, O::ClientBytesB)});
    if (smtp) {
        lines.push_back({"Messages Received/Sent:", pair(O::MessagesReceived, O::MessagesSent)});
        lines.push_back(
            {"Messages Failed:", shown ? std::to_string(r.I32(O::MessagesFailed)) : ""});
        std::string counters;
        if (shown)
            counters =
                std::to_string(r.I32(O::ContentFilter)) + ", " + std::to_string(r.I32(O::Spam)) +
                ", " + std::to_string(r.I32(O::Virus)) + ", " +
                std::to_string(static_cast<int64_t>(r.I32(O::FilterA)) + r.I32(O::FilterB)) + ", " +
                std::to_string(r.I32(O::Limit)) + ", " + std::to_string(r.I32(O::Blacklist));
        lines.push_back({"Counters (CF, Spam, Virus, Filter, Limit, RBL):", counters});
    }
    return lines;
}

GraphSample SampleOf(const CounterRecords& records) {
    GraphSample sample;
    for (int s = 0; s < kGraphSeriesCount; ++s) {
        const TServiceCounters& r = records[static_cast<std::size_t>(s)];
        sample[static_cast<std::size_t>(s)] = {
            r.HasData(), static_cast<uint16_t>(r.I32(O::ConnectionsTotal) & 0xFFFF)};
    }
    return sample;
}

} // namespace kestrova::monitor
