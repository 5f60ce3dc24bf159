/*
 * Two ways to run the same trace queries. The local source resolves the installation's log
 * directory on every call and searches or reads it there, and fails with that lookup's status when
 * the lookup fails. The remote source passes query, limit and key unchanged to the link calls.
 */
#include "monitor/trace/TraceSource.h"

#include "monitor/trace/TraceLogsDirectory.h"
#include "monitor/trace/TraceRemote.h"

namespace kestrova::monitor {

StoreResult<TraceResult> LocalTraceSource::Search(const TraceQuery& query, std::size_t limit) {
    auto logs = TraceLogsDirectory(installation_);
    if (!logs)
        return logs.status();
    TraceResult result = SearchTrace(*logs, query);
    // Truncation keeps the first `limit` sessions in the search's order, and a limit of 0 keeps
    // them all.
    if (limit > 0 && result.sessions.size() > limit)
        result.sessions.resize(limit);
    return result;
}

StoreResult<std::optional<TraceSession>> LocalTraceSource::Session(const TraceKey& key) {
    auto logs = TraceLogsDirectory(installation_);
    if (!logs)
        return logs.status();
    return ReadTraceSession(*logs, key);
}

StoreResult<TraceResult> RemoteTraceSource::Search(const TraceQuery& query, std::size_t limit) {
    return RemoteTraceSearch(link_, query, limit);
}

StoreResult<std::optional<TraceSession>> RemoteTraceSource::Session(const TraceKey& key) {
    return RemoteTraceSession(link_, key);
}

} // namespace kestrova::monitor
