#pragma once
// The service panel's state and work without widgets: which services run,
// the counter poll of the one-second timer, the texts of the Statistics
// panel, start and stop, and control messages, locally over the services'
// channels or, while a remote session is open, through the commands of the
// link. The console's Server-State panel only shows what this holds.

#include "monitor/services/RemoteServices.h"
#include "monitor/services/ServicePoll.h"

#include <array>
#include <string>

namespace kestrova::remote {
class TCommUnit;
}

namespace kestrova::monitor {

// What became of "run the task now" (message 1280, first parameter 5) sent
// to the Control service.
enum class RunTaskResult {
    Started,
    NotStarted, // no such task, or it could not start (the service's log says why)
    Refused,    // not a program the machine's owner allows, or a path outside the installation
    NoAnswer,   // the Control service did not answer (not running, a broken link)
};

// Asks the Control service to run the task at `row`: through the link when
// there is one, otherwise on its local channel with an answer.
RunTaskResult RunTaskNow(remote::TCommUnit* link, const ServiceControl& control, int row);

// The Statistics panel's texts, by control name.
struct StatisticsTexts {
    std::string RunningTime, MsgsReceived, MsgsSent, MsgsFailed;
    std::string SMTPConnections, POP3Connections, ControlConnections, IMCount;
    std::string SMTPInOut, POP3InOut, ControlInOut, IMVolume;
};

// The texts of a counter set, from the records of the poll; `now` is a
// date-time value. A record with start time 0 shows empty texts.
StatisticsTexts MakeStatisticsTexts(const CounterRecords& records, double now);

class ServiceMonitor {
public:
    explicit ServiceMonitor(ServiceControl control) : control_(std::move(control)) {}

    // The link of the open remote session, or nullptr for local mode.
    void SetRemote(remote::TCommUnit* link);
    bool RemoteMode() const { return link_ != nullptr; }
    remote::TCommUnit* Link() const { return link_; }
    const ServiceControl& Control() const { return control_; }

    // Refreshes the four states: remote mode from the remote states (the
    // Control service always runs), local mode from the channels; with
    // `askDirectory` the directory-service flag is asked again.
    void RefreshServiceStatus(bool askDirectory);
    bool Running(int index) const { return running_[static_cast<std::size_t>(index)]; }
    // False while the last known state of a running local service is all
    // there is: its last request went unanswered, or one is overdue now.
    bool Answering(int index) const { return answering_[static_cast<std::size_t>(index)]; }
    // Local mode: takes a reading made off the window's thread.
    void ApplyLocalReading(const LocalServiceReading& reading);
    // A request to the service is overdue: shown as not answering until a
    // reading says otherwise.
    void SetNotAnswering(int index);
    bool DirectoryServiceActive() const { return directory_; }
    std::string ProtocolText(int index) const;

    // Antivirus: enabled in the settings, the engine of this machine.
    void SetAntivirusEnabled(bool enabled) { antivirusEnabled_ = enabled; }
    void SetLocalEngine(bool available) { localEngine_ = available; }
    bool AntivirusRunning() const;
    // Whether an integrated engine is there at all (the server's reply in
    // remote mode, this machine's engine otherwise).
    bool AntivirusEngine() const { return link_ ? remoteStates_.antivirusEngine : localEngine_; }

    // The timer's work: the counter tick; every second tick (or forced) the
    // records are polled. True when this call polled.
    bool PollTrafficCounters(bool force);
    // The same tick without the poll: true when this tick's poll is due
    // (the console then reads the local counters off its window's thread).
    bool CounterPollDue(bool force);
    const CounterRecords& Records() const { return records_; }
    StatisticsTexts Texts() const { return MakeStatisticsTexts(records_, DateTimeNow()); }

    // Start or stop by the buttons: carried out only when the state differs
    // from the one shown; the remote Control service cannot be switched.
    // The result says whether anything was asked; why a local start or stop
    // failed (no program file, a service that does not answer) is kept for
    // the window to show (LastControlFailure).
    bool StartStopService(int index, bool start);
    // Why the last StartStopService that asked something failed; empty when
    // it succeeded.
    const std::string& LastControlFailure() const { return lastControlFailure_; }
    // A control message; false when it was not delivered (a stopped local
    // service, a broken link).
    bool SendServiceMessage(int index, int32_t message, int32_t first, int32_t second);
    // "Run Now": the task at `row`, with what the Control service answered.
    RunTaskResult RunTask(int row) { return RunTaskNow(link_, control_, row); }

    // The remote states as the settings load (4115 query) brings them.
    bool QueryRemoteStates();

private:
    std::string lastControlFailure_;
    ServiceControl control_;
    remote::TCommUnit* link_ = nullptr;
    ServiceStates running_{};
    ServiceStates answering_{true, true, true, true};
    RemoteServiceStates remoteStates_;
    bool directory_ = false;
    bool antivirusEnabled_ = false;
    bool localEngine_ = false;
    CounterRecords records_;
    int tick_ = 0;
};

} // namespace kestrova::monitor
