/*
 * Implements the two figure sources. The local one uses this machine's service channels and
 * installation files. The remote one turns each call into a RemoteMonitor request or a remote
 * service message on the shared link. Both parse session bytes with ParseSessionList. The local
 * source keeps its session pipes between calls under a mutex and closes them when destroyed.
 */
#include "monitor/stats/MonitorSource.h"

#include "monitor/services/RemoteServices.h"
#include "monitor/services/ServiceTable.h"
#include "monitor/stats/UserStatistics.h"
#include "remote/client/RemoteMonitor.h"

#include <algorithm>
#include <cstring>

namespace kestrova::monitor {

// Protocol 0 is SMTP; every other value, IMAP included, belongs to the POP3 service.
int ServiceOfProtocol(uint8_t protocol) {
    return protocol == 0 ? static_cast<int>(ServiceIndex::Smtp)
                         : static_cast<int>(ServiceIndex::Pop3);
}

LocalMonitorSource::LocalMonitorSource(Installation& installation, ChannelPlace place)
    : installation_(installation), channels_(std::move(place)) {}

LocalMonitorSource::~LocalMonitorSource() {
    // Taken so closing does not overlap a Sessions call that holds the pipes.
    std::lock_guard guard(pipesMutex_);
    CloseSessionPipes(pipes_);
}

StoreResult<SessionList> LocalMonitorSource::Sessions() {
    std::string bytes;
    {
        // Only the pipe query runs under the lock; parsing happens afterwards, so another caller
        // waits only for the query.
        std::lock_guard guard(pipesMutex_);
        channels_.PipeQuerySessions(pipes_, bytes);
    }
    return ParseSessionList(bytes);
}

StoreResult<std::string> LocalMonitorSource::SessionLog(const TSessionRecord& session) {
    return ReadSessionExtract(installation_, SessionKey::Of(session));
}

Status LocalMonitorSource::KillSession(uint8_t protocol, uint32_t identifier) {
    const int index = ServiceOfProtocol(protocol);
    // Checked first so a stopped service gets its own message rather than a failed send. ServiceAt
    // is not null here because ServiceOfProtocol returns only 0 or 1.
    if (!channels_.ChannelAnswers(index))
        return Status::Failure(std::string(ServiceAt(index)->key) + " is not running");
    // Only a reply of exactly 1 counts as taken; the identifier's bits reach the service unchanged
    // as a signed parameter.
    if (channels_.PipeMessage(index, kKillSessionMessage, static_cast<int32_t>(identifier), 0,
                              false) != 1)
        return Status::Failure(std::string(ServiceAt(index)->key) + " did not take the message");
    return Status::Ok();
}

StoreResult<TServerSummary> LocalMonitorSource::Summary(std::string_view domain,
                                                        std::string_view account,
                                                        SummaryProgress* progress) {
    return ComputeServerSummary(installation_, domain, account, progress);
}

StoreResult<std::string> LocalMonitorSource::UserStatistics(std::string_view from,
                                                            std::string_view to,
                                                            std::string_view filter) {
    return ExportUserStatistics(installation_, from, to, filter);
}

StoreResult<SessionList> RemoteMonitorSource::Sessions() {
    auto bytes = remote::RemoteMonitor(link_).OpenSessions();
    if (!bytes)
        return bytes.status();
    return ParseSessionList(*bytes);
}

StoreResult<std::string> RemoteMonitorSource::SessionLog(const TSessionRecord& session) {
    // The server is told which session by its encoded key, the same key the local source uses to
    // read the extract from files.
    return remote::RemoteMonitor(link_).SessionExtract(EncodeSessionKey(SessionKey::Of(session)));
}

Status RemoteMonitorSource::KillSession(uint8_t protocol, uint32_t identifier) {
    const auto status =
        SendRemoteServiceMessage(link_, ServiceOfProtocol(protocol), kKillSessionMessage,
                                 static_cast<int32_t>(identifier), 0);
    // An empty result means no reply from the Control service. Here a reply of 0 is success,
    // unlike the local reply of 1.
    if (!status)
        return Status::Failure("the Control service did not answer");
    if (*status != 0)
        return Status::Failure("the Control service could not deliver the message");
    return Status::Ok();
}

StoreResult<TServerSummary>
RemoteMonitorSource::Summary(std::string_view domain, std::string_view account, SummaryProgress*) {
    auto bytes = remote::RemoteMonitor(link_).ServerSummary(domain, account);
    if (!bytes)
        return bytes.status();
    TServerSummary summary;
    // A shorter answer fills only the start of the summary, and the rest stays as constructed; a
    // longer answer is cut at TServerSummary::Size.
    std::memcpy(summary.Data(), bytes->data(), std::min(bytes->size(), TServerSummary::Size));
    return summary;
}

StoreResult<std::string> RemoteMonitorSource::UserStatistics(std::string_view from,
                                                             std::string_view to,
                                                             std::string_view filter) {
    return remote::RemoteMonitor(link_).ExportUserStatistics(from, to, filter);
}

} // namespace kestrova::monitor
