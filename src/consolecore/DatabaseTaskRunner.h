#pragma once
// The account database buttons' work away from the window's thread: the
// task runs on a thread of its own while the caller's thread keeps its
// window alive, shows the progress and answers the task's questions. The
// installation's writer lock is held only while the task works: it is taken
// after each Yes and given up before each question, so another console or
// the server's tools are never kept waiting by an open question.

#include "store/database/DatabaseConversion.h"

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

namespace kestrova {

class Installation;

struct DatabaseTaskCallbacks {
    // Asked on the caller's thread, with the lock given up; true for Yes.
    std::function<bool(std::string_view question)> ask;
    // The accounts done and in all, on the caller's thread, as they change.
    std::function<void(int64_t done, int64_t total)> progress;
    // Polled on the caller's thread; true stops a conversion (rolled back).
    std::function<bool()> cancelled;
    // Called on the caller's thread while it waits (the console processes
    // its events here).
    std::function<void()> keepAlive;
    // Called on the caller's thread when the task has ended, while its lock
    // (if it took one) is still held: what must be noted before another
    // writer may change the files again.
    std::function<void(const DatabaseTaskResult& result)> finishedUnderLock;
};

// Runs RunDatabaseTask on a worker thread and waits for it on this one. A
// lock that cannot be taken ends the task with its message.
DatabaseTaskResult RunDatabaseTaskOffThread(Installation& installation, DatabaseTask task,
                                            const std::string& connection,
                                            const DatabaseTaskCallbacks& callbacks);

// True while a task runs on its worker: the Installation it was given is
// then the worker's, and the caller's thread (which keeps processing its
// events) must leave it alone until the task has ended.
bool DatabaseTaskRunning();

} // namespace kestrova
