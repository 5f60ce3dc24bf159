/*
 * Implements the monitor host by answering on this machine. Open sessions are asked of the service
 * channels through a pipe pair that stays open between calls. The session extract, the summary and
 * the user statistics are built from the installation, and the store is read under the
 * installation-copy store lock. The extract and the summary do their file work after that lock is
 * released.
 */
#include "controld/LocalMonitor.h"

#include "monitor/stats/ServerSummary.h"
#include "monitor/stats/SessionExtract.h"
#include "monitor/stats/UserStatistics.h"
#include "store/install/Installation.h"
#include "support/LockTable.h"

namespace kestrova::controld {

LocalMonitor::LocalMonitor(Installation& installation, monitor::ChannelPlace place)
    : installation_(installation), channels_(std::move(place)) {}

LocalMonitor::~LocalMonitor() {
    // The pipes are closed under the same mutex that guards their use in OpenSessions.
    std::lock_guard guard(pipesMutex_);
    monitor::CloseSessionPipes(pipes_);
}

std::string LocalMonitor::OpenSessions() {
    std::string records;
    // Only one query runs at a time, because every caller shares the one pipe pair.
    std::lock_guard guard(pipesMutex_);
    channels_.PipeQuerySessions(pipes_, records);
    return records;
}

std::string LocalMonitor::SessionExtract(std::string_view keyBytes) {
    const monitor::SessionKey key = monitor::DecodeSessionKey(keyBytes);
    std::string path;
    {
        // Reads only: no writer lock of the installation (ReadCommands.h).
        auto lock = TakeStoreLock(StoreLock::InstallationCopy);
        auto found = monitor::SessionLogPath(installation_, key);
        // When there is no log path for the key, the answer is empty, the same as when the extract
        // cannot be read.
        if (!found)
            return {};
        path = *found;
    }
    // The name is made of the protocol and the date alone: the key cannot
    // name any other file.
    auto extract = monitor::ReadSessionExtractFile(path, key);
    return extract ? *extract : std::string();
}

std::optional<std::string> LocalMonitor::ServerSummary(std::string_view domain,
                                                       std::string_view account) {
    StoreResult<monitor::SummaryPlan> plan = Status::Failure("not planned");
    {
        auto lock = TakeStoreLock(StoreLock::InstallationCopy);
        plan = monitor::PlanServerSummary(installation_, domain, account);
    }
    // Only the planning holds the lock; the counting below runs after the lock is released, so it
    // holds up no other client.
    if (!plan)
        return std::nullopt;
    auto summary = monitor::CountServerSummary(*plan);
    if (!summary)
        return std::nullopt;
    return std::string(summary->View());
}

std::optional<std::string> LocalMonitor::UserStatistics(std::string_view from, std::string_view to,
                                                        std::string_view filter) {
    // Unlike the summary, the export runs wholly under the lock.
    auto lock = TakeStoreLock(StoreLock::InstallationCopy);
    auto text = monitor::ExportUserStatistics(installation_, from, to, filter);
    if (!text)
        return std::nullopt;
    return *text;
}

} // namespace kestrova::controld
