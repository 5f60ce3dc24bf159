/*
 * Keeps the service panel's view of the four services and turns it into actions and texts. In
 * local mode it works through ServiceControl and the poll functions, in remote mode through the
 * link's queries. SetRemote switches modes and resets every cached state, which
 * RefreshServiceStatus, ApplyLocalReading and PollTrafficCounters then fill again.
 * PollTrafficCounters and CounterPollDue share tick_, so whichever the timer calls is due on every
 * second call. MakeStatisticsTexts only reads a records array, and RunTaskNow needs no monitor,
 * only a link or a ServiceControl.
 */
#include "monitor/services/ServiceMonitor.h"

#include "remote/link/CommUnit.h"

namespace kestrova::monitor {

namespace {
constexpr int kSmtp = static_cast<int>(ServiceIndex::Smtp);
constexpr int kPop3 = static_cast<int>(ServiceIndex::Pop3);
constexpr int kControl = static_cast<int>(ServiceIndex::Control);
constexpr int kIm = static_cast<int>(ServiceIndex::InstantMessaging);

// Indexes the records in CounterRecord order, Smtp 0 through InstantMessaging 4.
const TServiceCounters& At(const CounterRecords& records, CounterRecord record) {
    return records[static_cast<std::size_t>(record)];
}
// Returns the field as int64_t, so the sums below are done in 64 bits.
int64_t I32(const TServiceCounters& r, std::size_t offset) {
    return r.I32(offset);
}
} // namespace

StatisticsTexts MakeStatisticsTexts(const CounterRecords& records, double now) {
    namespace O = CounterOffset;
    StatisticsTexts texts;
    const TServiceCounters& smtp = At(records, CounterRecord::Smtp);
    const TServiceCounters& pop3 = At(records, CounterRecord::Pop3);
    const TServiceCounters& imap = At(records, CounterRecord::Imap);
    const TServiceCounters& control = At(records, CounterRecord::Control);
    const TServiceCounters& im = At(records, CounterRecord::InstantMessaging);
    // The running time shown is the SMTP record's, whatever the other records hold.
    texts.RunningTime = RunningTimeText(smtp.StartTime(), now);
    // Sums all four byte counters: 1000, 2000, 3000 and 4000 bytes give 10000, shown as "9.76kB".
    const auto four = [](const TServiceCounters& r) {
        return r.U64(O::ServerBytesA) + r.U64(O::ServerBytesB) + r.U64(O::ClientBytesA) +
               r.U64(O::ClientBytesB);
    };
    const auto two = [](const TServiceCounters& r) {
        return r.U64(O::ServerBytesA) + r.U64(O::ServerBytesB);
    };
    // A record with start time 0 leaves its texts empty.
    if (smtp.HasData()) {
        texts.MsgsSent = std::to_string(smtp.I32(O::MessagesSent));
        texts.MsgsReceived = std::to_string(smtp.I32(O::MessagesReceived));
        texts.MsgsFailed = std::to_string(smtp.I32(O::MessagesFailed));
        texts.SMTPConnections =
            ConnectionText(I32(smtp, O::ServerConnections) + I32(smtp, O::ClientConnections),
                           I32(smtp, O::ServerPeak) + I32(smtp, O::ClientPeak));
        texts.SMTPInOut = SizeText(four(smtp));
    }
    if (pop3.HasData()) {
        // The POP3 texts carry the IMAP record after a slash, as in "3{5}/1{2}"; they depend only
        // on the POP3 record having data, not on the IMAP record's start time.
        texts.POP3Connections =
            ConnectionText(I32(pop3, O::ServerConnections) + I32(pop3, O::ClientConnections),
                           I32(pop3, O::ServerPeak) + I32(pop3, O::ClientPeak)) +
            "/" + ConnectionText(I32(imap, O::ServerConnections), I32(imap, O::ServerPeak));
        texts.POP3InOut = SizeText(four(pop3)) + "/" + SizeText(two(imap));
    }
    if (control.HasData()) {
        texts.ControlConnections =
            ConnectionText(I32(control, O::ServerConnections), I32(control, O::ServerPeak));
        texts.ControlInOut = SizeText(two(control));
    }
    if (im.HasData()) {
        texts.IMCount = ConnectionText(I32(im, O::ServerConnections), I32(im, O::ServerPeak));
        texts.IMVolume = SizeText(two(im));
    }
    return texts;
}

void ServiceMonitor::SetRemote(remote::TCommUnit* link) {
    link_ = link;
    // Every cached state is reset so nothing of the previous installation is shown.
    remoteStates_ = {};
    // Another installation's services: nothing is known of them yet.
    running_ = {};
    directory_ = false;
    // Answering starts true for all four, so nothing shows as overdue before the first reading.
    answering_ = {true, true, true, true};
    for (TServiceCounters& record : records_)
        record.Clear();
    tick_ = 0;
    // With a link the remote states are asked at once; a failed query leaves them at their reset
    // values.
    if (link_)
        QueryRemoteStates();
}

bool ServiceMonitor::QueryRemoteStates() {
    if (!link_)
        return false;
    const auto states = QueryServiceStates(*link_, false);
    // A failed query keeps the previous remote states and returns false.
    if (!states)
        return false;
    remoteStates_ = *states;
    return true;
}

void ServiceMonitor::RefreshServiceStatus(bool askDirectory) {
    if (link_) {
        // The third entry is the Control service, always running in remote mode since the link
        // goes through it.
        running_ = {remoteStates_.smtp, remoteStates_.pop3, true, remoteStates_.instantMessaging};
        directory_ = remoteStates_.directoryService;
        return;
    }
    running_ = LocalServiceStates(control_);
    // Without askDirectory the previous directory flag is kept.
    if (askDirectory)
        directory_ = LocalDirectoryServiceActive(control_);
}

std::string ServiceMonitor::ProtocolText(int index) const {
    // Empty for a stopped service.
    return Running(index) ? monitor::ProtocolText(index, directory_) : std::string();
}

bool ServiceMonitor::AntivirusRunning() const {
    const bool engine = link_ ? remoteStates_.antivirusEngine : localEngine_;
    // Needs the engine, SMTP or POP3 running, and the setting enabled.
    return engine && (Running(kSmtp) || Running(kPop3)) && antivirusEnabled_;
}

bool ServiceMonitor::CounterPollDue(bool force) {
    // Traced from 0: the first call is due and leaves tick_ at 2; the next is not due and leaves
    // 3; the third resets to 0 and is due again. force restarts this cycle.
    if (force || tick_ > 2)
        tick_ = 0;
    const bool due = tick_ == 0;
    if (due)
        tick_ = 1;
    ++tick_;
    return due;
}

void ServiceMonitor::ApplyLocalReading(const LocalServiceReading& reading) {
    if (link_)
        return; // a reading begun before a remote session opened
    running_ = reading.running;
    for (std::size_t i = 0; i < answering_.size(); ++i)
        answering_[i] = !running_[i] || reading.answered[i];
    if (reading.directoryAsked)
        directory_ = reading.directory;
    // Records are replaced only when this reading polled them.
    if (reading.countersPolled)
        records_ = reading.records;
}

void ServiceMonitor::SetNotAnswering(int index) {
    // Ignored for an out-of-range index and in remote mode.
    if (index >= 0 && index < kServiceCount && !link_)
        answering_[static_cast<std::size_t>(index)] = false;
}

bool ServiceMonitor::PollTrafficCounters(bool force) {
    if (force || tick_ > 2)
        tick_ = 0;
    bool polled = false;
    if (tick_ == 0) {
        // tick_ is -1 while the poll runs and is then set to 1, ending at 2, the same cycle as
        // CounterPollDue.
        tick_ = -1;
        if (link_) {
            // The states come along with the counters, so a change made by
            // another console shows without a reconnect.
            QueryRemoteStates();
            RefreshServiceStatus(false);
            // Records of stopped remote services are cleared first, so their texts go empty even
            // when the counter query fails; a successful query replaces all five.
            if (!running_[kSmtp])
                records_[static_cast<std::size_t>(CounterRecord::Smtp)].Clear();
            if (!running_[kPop3]) {
                records_[static_cast<std::size_t>(CounterRecord::Pop3)].Clear();
                records_[static_cast<std::size_t>(CounterRecord::Imap)].Clear();
            }
            if (!running_[kIm])
                records_[static_cast<std::size_t>(CounterRecord::InstantMessaging)].Clear();
            if (const auto records = QueryTrafficCounters(*link_))
                records_ = *records;
        } else {
            // Local mode asks the channels for the states afresh and polls without tracking
            // answers.
            PollLocalCounters(control_, LocalServiceStates(control_), records_);
        }
        tick_ = 1;
        polled = true;
    }
    ++tick_;
    return polled;
}

bool ServiceMonitor::StartStopService(int index, bool start) {
    lastControlFailure_.clear();
    // Nothing is asked, and false returned, for an out-of-range index or a service already shown
    // in the wanted state.
    if (index < 0 || index >= kServiceCount || Running(index) == start)
        return false;
    if (link_) {
        if (index == kControl) {
            lastControlFailure_ = "The link runs through the Control service: it cannot be "
                                  "started or stopped from here.";
            return false;
        }
        // Only the chosen flag changes in the copy; past the Control check, any index other than
        // SMTP and POP3 sets instant messaging.
        RemoteServiceStates wanted = remoteStates_;
        (index == kSmtp   ? wanted.smtp
         : index == kPop3 ? wanted.pop3
                          : wanted.instantMessaging) = start;
        // The remote flags follow the request only when the server answers; true is returned
        // either way, since something was asked.
        if (const auto answer = QueryServiceStates(*link_, true, wanted)) {
            remoteStates_.smtp = wanted.smtp;
            remoteStates_.pop3 = wanted.pop3;
            remoteStates_.instantMessaging = wanted.instantMessaging;
        }
        return true;
    }
    const Status done = control_.ControlLocalService(index, start);
    lastControlFailure_ = done.ok() ? std::string() : done.message();
    return true;
}

RunTaskResult RunTaskNow(remote::TCommUnit* link, const ServiceControl& control, int row) {
    if (link) {
        // 4131's status: 0 started, 2 refused, anything else not started.
        const auto status =
            SendRemoteServiceMessage(*link, kControl, ServiceMessage::Reload, ActNow::RunTask, row);
        if (!status)
            return RunTaskResult::NoAnswer;
        return *status == 0   ? RunTaskResult::Started
               : *status == 2 ? RunTaskResult::Refused
                              : RunTaskResult::NotStarted;
    }
    // A stopped local Control service gives NoAnswer without a message being sent.
    if (!control.IsServiceRunning(kControl))
        return RunTaskResult::NoAnswer;
    // Sent expecting an answer, unlike the close request, and mapped against the RunTaskAnswer
    // values.
    const int32_t answer = control.Channels().PipeMessage(kControl, ServiceMessage::Reload,
                                                          ActNow::RunTask, row, true);
    return answer == RunTaskAnswer::Started   ? RunTaskResult::Started
           : answer == RunTaskAnswer::Refused ? RunTaskResult::Refused
                                              : RunTaskResult::NotStarted;
}

bool ServiceMonitor::SendServiceMessage(int index, int32_t message, int32_t first, int32_t second) {
    if (link_)
        return SendRemoteServiceMessage(*link_, index, message, first, second).has_value();
    if (!control_.IsServiceRunning(index))
        return false;
    // Locally only the answer 1 counts as delivered.
    return control_.Channels().PipeMessage(index, message, first, second, false) == 1;
}

} // namespace kestrova::monitor
