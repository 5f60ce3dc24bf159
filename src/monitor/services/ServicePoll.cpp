/*
 * Reads the state of the local services over their channels, for the monitor and for readings made
 * off the window's thread. LocalServiceStates checks whether each channel answers.
 * PollLocalCounters fills the five counter records for the running services. ReadLocalServices
 * combines both with the directory-service question into one LocalServiceReading, which
 * ServiceMonitor::ApplyLocalReading takes later. The asking callback receives each service index
 * before it is asked and -1 when a reading ends.
 */
#include "monitor/services/ServicePoll.h"

#include "support/ByteRecord.h"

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
                       CounterRecords& records, ServiceStates* answered,
                       const std::function<void(int service)>& asking) {
    // Records of stopped services are cleared, so their texts go empty.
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
    // The POP3 service is asked twice: selector 0 fills the POP3 record, selector 1 the IMAP
    // record; instant messaging uses selector 1.
    for (const Ask& ask :
         {Ask{kSmtp, 0, CounterRecord::Smtp}, Ask{kPop3, 0, CounterRecord::Pop3},
          Ask{kPop3, 1, CounterRecord::Imap}, Ask{kIm, 1, CounterRecord::InstantMessaging}}) {
        if (!running[static_cast<std::size_t>(ask.service)])
            continue;
        TServiceCounters& record = At(records, ask.record);
        // Cleared before the query, so what the record holds afterwards comes from this poll only.
        record.Clear();
        if (asking)
            asking(ask.service);
        // A failed query marks the service as not answering only when the caller passed answered.
        if (!channels.PipeQueryCounters(ask.service, ask.selector, record) && answered)
            (*answered)[static_cast<std::size_t>(ask.service)] = false;
    }
    // Unlike the four records above, the Control record is not cleared before its query.
    if (running[kControl]) {
        if (asking)
            asking(kControl);
        if (!channels.PipeQueryCounters(kControl, 0, At(records, CounterRecord::Control)) &&
            answered)
            (*answered)[kControl] = false;
    }
}

bool LocalDirectoryServiceActive(const ServiceControl& control) {
    // A stopped Control service gives false without a question being sent.
    if (!control.IsServiceRunning(kControl))
        return false;
    return control.Channels().PipeMessage(kControl, ServiceMessage::DirectoryServiceActive, 0, 0,
                                          true) != 0;
}

LocalServiceReading ReadLocalServices(const ServiceControl& control, bool askDirectory,
                                      bool pollCounters, const CounterRecords& previous,
                                      const std::function<void(int service)>& asking) {
    LocalServiceReading reading;
    for (int i = 0; i < kServiceCount; ++i) {
        if (asking)
            asking(i);
        reading.running[static_cast<std::size_t>(i)] = control.IsServiceRunning(i);
    }
    // Every running service counts as answering until a question to it fails.
    reading.answered = reading.running;
    if (askDirectory && reading.running[kControl]) {
        reading.directoryAsked = true;
        if (asking)
            asking(kControl);
        // A send message's answer: four bytes, non-zero while the directory
        // service runs. No answer at all is the Control service not answering.
        monitor::TPipeClient pipe(control.Channels().Place(), ServicePipeName(kControl));
        std::string answer;
        if (pipe.WriteText(MessageRequest(true, ServiceMessage::DirectoryServiceActive, 0, 0)) &&
            pipe.ReadText(answer, 4, kPipeAnswerLimit) && answer.size() >= 4)
            reading.directory = ReadI32(reinterpret_cast<const uint8_t*>(answer.data())) != 0;
        else
            reading.answered[kControl] = false;
    } else if (askDirectory) {
        // With Control stopped the question still counts as asked, so ApplyLocalReading replaces
        // the monitor's flag with this reading's.
        reading.directoryAsked = true;
    }
    if (pollCounters) {
        reading.countersPolled = true;
        // Starts from the caller's previous records; PollLocalCounters then clears those of
        // stopped services and rewrites those it asks.
        reading.records = previous;
        PollLocalCounters(control, reading.running, reading.records, &reading.answered, asking);
    }
    // -1 tells the callback the reading is over.
    if (asking)
        asking(-1);
    return reading;
}

} // namespace kestrova::monitor
