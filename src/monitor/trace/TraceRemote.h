#pragma once
// The message trace through a Control service (4146-4149): the service
// searches its own day logs and pages the facts of the sessions found; a
// session's lines come on their own.

#include "monitor/trace/TraceSearch.h"
#include "store/accounts/AccountOperations.h"

#include <cstddef>

namespace kestrova::remote {
class TCommUnit;
}

namespace kestrova::monitor {

// One search on the service read a page at a time, for a window that lists
// pages as they come: Start sends the query (the service searches and keeps
// the result), Next reads the next page, Cancel drops what is left there.
class RemoteTraceRun {
public:
    explicit RemoteTraceRun(remote::TCommUnit& link) : link_(link) {}
    StoreResult<TraceResult> Start(const TraceQuery& query, std::size_t pageSize);
    StoreResult<TraceResult> Next(std::size_t pageSize);
    // Drops the rest on the service (nothing to do when all was read).
    Status Cancel();
    bool More() const { return started_ && remaining_ > 0; }
    int32_t Handle() const { return handle_; }

private:
    remote::TCommUnit& link_;
    bool started_ = false;
    int32_t handle_ = 0;
    int32_t remaining_ = 0;
};

// The sessions found, newest first, at most `limit` of them (0: all), read
// page by page; a search left unread at the limit is dropped on the service
// (4148).
StoreResult<TraceResult> RemoteTraceSearch(remote::TCommUnit& link, const TraceQuery& query,
                                           std::size_t limit, std::size_t pageSize = 200);

// The session a key names with its lines; nothing when the service's logs
// do not hold it. `cut` tells that lines were left out to fit one reply.
StoreResult<std::optional<TraceSession>> RemoteTraceSession(remote::TCommUnit& link,
                                                            const TraceKey& key,
                                                            bool* cut = nullptr);

} // namespace kestrova::monitor
