#pragma once
// The Protocol Statistics page without widgets: the counter texts of each
// service and the graph's sample, both from the five counter records of the
// service poll.

#include "monitor/services/RemoteServices.h"
#include "monitor/stats/ConnectionGraph.h"

#include <string>
#include <vector>

namespace kestrova::monitor {

struct CounterLine {
    std::string label; // the caption, ending in ":"
    std::string value;
};

// The lines of one record (CounterRecord order: SMTP, POP3, IMAP, Control,
// instant messaging); empty values for a service whose start time is 0.
std::vector<CounterLine> ProtocolCounterLines(const TServiceCounters& record, int recordIndex,
                                              double now);

// "25:00:00 (1.04 Days)": whole hours, minutes and seconds, and the hours
// divided by 24 with two decimals cut.
std::string RunningTimeWithDays(double start, double now);

// SMTP, POP3, IMAP and Control: running, and the low 16 bits of the
// connections total.
GraphSample SampleOf(const CounterRecords& records);

} // namespace kestrova::monitor
