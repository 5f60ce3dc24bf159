/*
 * Answers the service commands for this machine. It reports and switches the SMTP, POP3 and
 * instant-messaging services through a service control, and polls counter records from the running
 * services, adding this service's own record. It also builds the metrics text and the installation
 * figures, and passes messages on to a service's channel. Messages meant for the Control service
 * are handled here rather than sent on a channel, and a close request for it from the link is
 * refused.
 */
#include "controld/LocalServices.h"

#include "controld/ActNow.h"
#include "monitor/services/InstallationMetrics.h"
#include "monitor/services/MetricsText.h"
#include "monitor/services/ServicePoll.h"
#include "platform/AntivirusEngine.h"
#include "remote/server/PolicyInfoServer.h"
#include "store/install/Installation.h"
#include "store/install/LocalStore.h"
#include "store/settings/SettingsFields.h"
#include "support/LockTable.h"

#include <cstring>

namespace kestrova::controld {

namespace {
using monitor::ServiceIndex;
constexpr int kSmtp = static_cast<int>(ServiceIndex::Smtp);
constexpr int kPop3 = static_cast<int>(ServiceIndex::Pop3);
constexpr int kControl = static_cast<int>(ServiceIndex::Control);
constexpr int kIm = static_cast<int>(ServiceIndex::InstantMessaging);
} // namespace

LocalServices::LocalServices(Installation& installation, monitor::ServiceControl control,
                             ControlCounters& counters)
    : installation_(installation), control_(std::move(control)), counters_(counters) {}

bool LocalServices::DirectoryServiceActive() {
    auto lock = TakeStoreLock(StoreLock::InstallationCopy);
    return installation_.Settings().IsOn(SettingsNumber::LDAPCheckBox);
}

remote::ServiceHost::States LocalServices::QueryStates() {
    States states;
    states.smtp = control_.IsServiceRunning(kSmtp);
    states.pop3 = control_.IsServiceRunning(kPop3);
    states.instantMessaging = control_.IsServiceRunning(kIm);
    states.directoryService = DirectoryServiceActive();
    states.antivirusEngine = platform::AntivirusEngineAvailable(remote::AntivirusEngineLibrary());
    return states;
}

bool LocalServices::SetStates(bool smtp, bool pop3, bool instantMessaging) {
    // Switching is done one request at a time. A service already in the wanted state is left
    // alone, and one failed switch makes the result false without stopping the others from being
    // tried.
    std::lock_guard guard(switching_);
    bool ok = true;
    for (const auto& [index, wanted] :
         {std::pair{kSmtp, smtp}, std::pair{kPop3, pop3}, std::pair{kIm, instantMessaging}}) {
        if (control_.IsServiceRunning(index) == wanted)
            continue;
        if (!control_.ControlLocalService(index, wanted))
            ok = false;
    }
    return ok;
}

monitor::CounterRecords LocalServices::CounterRecords() {
    monitor::CounterRecords records;
    monitor::ServiceStates running = monitor::LocalServiceStates(control_);
    // This service is marked as not running so the poll asks no channel for it; its record is then
    // filled from `counters_`.
    running[kControl] = false; // this service's own record is not asked on a channel
    monitor::PollLocalCounters(control_, running, records);
    records[static_cast<std::size_t>(monitor::CounterRecord::Control)] = counters_.Record();
    return records;
}

std::string LocalServices::Metrics() {
    monitor::ServiceStates up = monitor::LocalServiceStates(control_);
    // This service counts as up because this code runs inside it.
    up[kControl] = true;
    return monitor::MetricsText(up, CounterRecords(), monitor::LocalUtcOffsetSeconds()) +
           monitor::InstallationMetricsText(Figures());
}

monitor::InstallationFigures LocalServices::Figures() {
    monitor::InstallationFigures figures = monitor::ReadInstallationFigures(installation_);
    figures.loginFailures = counters_.LoginFailures();
    // Log-in failures come from this service's counters and certificates from `certificates_`, not
    // from the installation read above.
    figures.certificates = certificates_;
    return figures;
}

std::array<uint8_t, 600> LocalServices::Counters() {
    const monitor::CounterRecords records = CounterRecords();
    // The 600 bytes start as zeros; record i goes at i × TServiceCounters::Size, and any space
    // after the last record stays zero.
    std::array<uint8_t, 600> bytes{};
    for (std::size_t i = 0; i < records.size(); ++i)
        std::memcpy(bytes.data() + i * monitor::TServiceCounters::Size, records[i].Data(),
                    monitor::TServiceCounters::Size);
    return bytes;
}

remote::ServiceHost::RelayStatus LocalServices::RelayMessage(int index, int32_t message,
                                                             int32_t first, int32_t second) {
    if (index == kControl) {
        // The link cannot end the service that carries it: the administrator
        // would lose the only way back in.
        if (message == monitor::ServiceMessage::CloseRequest)
            return NotTaken;
        // Other messages go to HandleMessage and any answer counts as taken, except a task start:
        // Started maps to Taken, Refused to Refused, and any other answer to NotTaken.
        const int32_t answer = HandleMessage(message, first, second);
        // A task's start is told: the console shows a refusal.
        if (message == monitor::ServiceMessage::Reload && first == monitor::ActNow::RunTask)
            return answer == monitor::RunTaskAnswer::Started   ? Taken
                   : answer == monitor::RunTaskAnswer::Refused ? Refused
                                                               : NotTaken;
        return Taken;
    }
    // A stopped service cannot take a message; a running one takes it only when the pipe answers
    // 1.
    if (!control_.IsServiceRunning(index))
        return NotTaken;
    return control_.Channels().PipeMessage(index, message, first, second, false) == 1 ? Taken
                                                                                       : NotTaken;
}

int32_t LocalServices::HandleMessage(int32_t message, int32_t first, int32_t second) {
    (void)second;
    if (message == monitor::ServiceMessage::DirectoryServiceActive)
        return DirectoryServiceActive() ? 1 : 0;
    if (message == monitor::ServiceMessage::CloseRequest) {
        // A close request is answered with 1 even when no close handler is set.
        if (onClose_)
            onClose_();
        return 1;
    }
    if (message == monitor::ServiceMessage::Reload && first == 0) {
        // The settings and the domain table as other programs left them
        // (files replaced whole: no writer lock is needed to read them).
        auto lock = TakeStoreLock(StoreLock::InstallationCopy);
        LocalStore store(installation_);
        return store.LoadSettingsRecord() && store.RefreshDomainTable() ? 1 : 0;
    }
    // Any other message goes to `actNow_` when it is set; a nullopt from it, or no `actNow_` at
    // all, falls through to 0.
    if (const auto taken = actNow_ ? actNow_->Handle(message, first, second) : std::nullopt)
        return *taken;
    // Tasks this service does not carry (directory reload, antivirus
    // update) are taken and left alone.
    return 0;
}

} // namespace kestrova::controld
