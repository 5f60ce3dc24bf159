/*
 * Answers trace searches and session reads from the logs directory fixed at construction. Search
 * decodes the request and runs the search on the calling thread, while a watcher thread cancels it
 * once `limit_` passes; it then encodes each session found. SessionLines reads one session's lines
 * within a byte budget.
 */
#include "controld/LocalTrace.h"

#include "monitor/trace/TraceLogsDirectory.h"
#include "monitor/trace/TraceSearch.h"
#include "monitor/trace/TraceWire.h"
#include "support/LockTable.h"

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <thread>

namespace kestrova::controld {

LocalTrace::LocalTrace(const Installation& installation, std::chrono::milliseconds limit)
    : limit_(limit) {
    // The store lock is held until the constructor ends, while the logs directory is read from the
    // installation.
    auto lock = TakeStoreLock(StoreLock::InstallationCopy);
    auto logs = monitor::TraceLogsDirectory(installation);
    // With no logs directory, `logs_` stays empty and both methods answer without reading
    // anything.
    if (logs)
        logs_ = *logs;
}

remote::TraceHost::Found LocalTrace::Search(const remote::LinkBuffer& request) {
    Found found;
    if (logs_.empty()) {
        found.notes.push_back("the installation has no logs directory");
        return found;
    }
    const monitor::TraceQuery query = monitor::DecodeTraceQuery(request);
    std::atomic<bool> cancel{false};
    std::mutex mutex;
    std::condition_variable done;
    bool finished = false;
    // The watcher sleeps until `finished` or `limit_`; only a timeout sets `cancel`, which the
    // search polls.
    std::thread watch([&] {
        std::unique_lock lock(mutex);
        if (!done.wait_for(lock, limit_, [&] { return finished; }))
            cancel.store(true);
    });
    monitor::TraceResult result = monitor::SearchTrace(logs_, query, &cancel);
    {
        // Set under the mutex so the watcher cannot check the predicate, miss the change and sleep
        // out the full limit.
        std::lock_guard lock(mutex);
        finished = true;
    }
    done.notify_all();
    // Joined before returning, because the watcher holds references to this frame's locals.
    watch.join();
    found.stopped = result.cancelled;
    found.notes = std::move(result.notes);
    found.records.reserve(result.sessions.size());
    for (const auto& s : result.sessions)
        found.records.push_back(monitor::EncodeTraceSession(s));
    return found;
}

std::optional<remote::TraceHost::Lines> LocalTrace::SessionLines(char family, std::string_view day,
                                                                 uint32_t id,
                                                                 std::string_view clock,
                                                                 std::size_t budget) {
    if (logs_.empty())
        return std::nullopt;
    const auto session = monitor::ReadTraceSession(
        logs_, {family, std::string(day), id, std::string(clock)});
    if (!session)
        return std::nullopt;
    Lines lines;
    lines.text = monitor::TraceLinesText(*session, budget, lines.cut, lines.count);
    return lines;
}

} // namespace kestrova::controld
