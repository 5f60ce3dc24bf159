#include "monitor/services/ServicePoll.h"

namespace kestrova::monitor {

namespace {
constexpr int kSmtp = static_cast<int>(ServiceIndex::Smtp);
constexpr int kPop3 = static_cast<int>(ServiceIndex::Pop3);
constexpr int kControl = static_cast<int>(ServiceIndex::Control);
constexpr int kIm = static_cast<int>(ServiceIndex::InstantMessaging);

TServiceCounters& At(CounterRecords& records, CounterRecord record) {
    return records[static_cast<std::size_t>(record)];
}
} // namespace

ServiceStates LocalServiceStates(const ServiceControl& control) {
    ServiceStates states{};
    for (int i = 0; i < kServiceCount; ++i)
        states[static_cast<std::size_t>(i)] = control.IsServiceRunning(i);
    return states;
}

void PollLocalCounters(const ServiceControl& control, const ServiceStates& running,
                       CounterRecords& records) {
    if (!running[kSmtp])
        At(records, CounterRecord::Smtp).Clear();
    if (!running[kPop3]) {
        At(records, CounterRecord::Pop3).Clear();
        At(records, CounterRecord::Imap).Clear();
    }
    if (!running[kControl])
        At(records, CounterRecord::Control).Clear();
    if (!running[kIm])
        At(records, CounterRecord::InstantMessaging).Clear();

    const ServiceChannels& channels = control.Channels();
    struct Ask {
        int service;
        uint8_t selector;
        CounterRecord record;
    };
    for (const Ask& ask :
         {Ask{kSmtp, 0, CounterRecord::Smtp}, Ask{kPop3, 0, CounterRecord::Pop3},
          Ask{kPop3, 1, CounterRecord::Imap}, Ask{kIm, 1, CounterRecord::InstantMessaging}}) {
        if (!running[static_cast<std::size_t>(ask.service)])
            continue;
        TServiceCounters& record = At(records, ask.record);
        record.Clear();
        [[maybe_unused]] const bool answered =
            channels.PipeQueryCounters(ask.service, ask.selector, record);
    }
    if (running[kControl]) {
        [[maybe_unused]] const bool answered =
            channels.PipeQueryCounters(kControl, 0, At(records, CounterRecord::Control));
    }
}

bool LocalDirectoryServiceActive(const ServiceControl& control) {
    if (!control.IsServiceRunning(kControl))
        return false;
    return control.Channels().PipeMessage(kControl, ServiceMessage::DirectoryServiceActive, 0, 0,
                                          true) != 0;
}

} // namespace kestrova::monitor
