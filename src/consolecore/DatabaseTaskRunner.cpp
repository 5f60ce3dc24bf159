/*
 * Runs a database task on a worker thread while the calling thread loops, relaying the worker's
 * questions, progress and finish to the caller's callbacks, so every callback runs on the calling
 * thread. The threads share one Exchange under its mutex and wake each other through its condition
 * variable; the caller also wakes every 20 ms to call keepAlive and poll for cancellation. The
 * worker takes the configuration directory lock only after a Yes answer and releases it before any
 * later question and at the end. A counter across all runs lets DatabaseTaskRunning report whether
 * any task is in progress.
 */
#include "consolecore/DatabaseTaskRunner.h"

#include "store/install/Installation.h"
#include "support/DirectoryLock.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <thread>

namespace kestrova {

namespace {

// What the worker and the waiting thread share.
struct Exchange {
    std::mutex mutex;
    std::condition_variable changed;
    // The worker sets the question and clears the answer; the caller clears the question and sets
    // the answer.
    std::optional<std::string> question; // asked by the worker, not yet answered
    std::optional<bool> answer;
    int64_t done = 0;
    int64_t total = 0;
    bool progressChanged = false;
    bool workDone = false;      // the task returned; the lock may still be held
    bool finishedNoted = false; // the caller's note under the lock is done
    bool finished = false;
    // Atomic because progress reads it without taking the mutex.
    std::atomic<bool> cancel{false};
};

// Shared by all calls: two overlapping runs count 2.
std::atomic<int> tasksRunning{0};

// Counts a task as running for as long as its worker may touch the
// installation.
class RunningTask {
public:
    RunningTask() { tasksRunning.fetch_add(1); }
    ~RunningTask() { tasksRunning.fetch_sub(1); }
    RunningTask(const RunningTask&) = delete;
    RunningTask& operator=(const RunningTask&) = delete;
};

} // namespace

bool DatabaseTaskRunning() {
    return tasksRunning.load() > 0;
}

DatabaseTaskResult RunDatabaseTaskOffThread(Installation& installation, DatabaseTask task,
                                            const std::string& connection,
                                            const DatabaseTaskCallbacks& callbacks) {
    // Declared first, so it is destroyed last: the count drops only after the worker has been
    // joined.
    const RunningTask running;
    Exchange x;
    DatabaseTaskResult result;
    std::string lockFailure;
    const std::string configDir = installation.Paths().ConfigDir;

    std::thread worker([&] {
        DirectoryLock lock;
        const DatabaseQuestion ask = [&](std::string_view question) {
            // A second question after a Yes gives up the lock taken for the first, and takes it
            // again only on another Yes.
            lock.Release(); // nobody waits for the lock while the question is open
            std::unique_lock guard(x.mutex);
            x.question = std::string(question);
            x.answer.reset();
            x.changed.notify_all();
            x.changed.wait(guard, [&] { return x.answer.has_value(); });
            const bool yes = *x.answer;
            guard.unlock();
            if (!yes)
                return false;
            // The work that follows a Yes changes the installation's files.
            if (Status locked = DirectoryLock::Acquire(configDir, lock); !locked) {
                // The message is kept for after the join, where it overrides the task's own
                // result.
                lockFailure = locked.message();
                return false;
            }
            return true;
        };
        const DatabaseProgress progress = [&](int64_t done, int64_t total) {
            {
                std::lock_guard guard(x.mutex);
                x.done = done;
                x.total = total;
                x.progressChanged = true;
            }
            x.changed.notify_all();
            return !x.cancel.load();
        };
        // Callbacks the caller lacks are passed empty. Progress is passed when only cancelled is
        // given, because cancellation reaches the task through progress returning false.
        DatabaseTaskResult r = RunDatabaseTask(
            installation, task, connection, callbacks.ask ? ask : DatabaseQuestion(),
            callbacks.progress || callbacks.cancelled ? progress : DatabaseProgress());
        {
            std::unique_lock guard(x.mutex);
            result = std::move(r);
            x.workDone = true;
            x.changed.notify_all();
            if (callbacks.finishedUnderLock)
                x.changed.wait(guard, [&] { return x.finishedNoted; });
        }
        lock.Release();
        std::lock_guard guard(x.mutex);
        x.finished = true;
        x.changed.notify_all();
    });

    std::unique_lock guard(x.mutex);
    while (!x.finished) {
        // Checked in this order each pass: the finish note, then an open question, then progress.
        if (x.workDone && !x.finishedNoted && callbacks.finishedUnderLock) {
            guard.unlock();
            callbacks.finishedUnderLock(result); // the worker waits meanwhile
            guard.lock();
            x.finishedNoted = true;
            x.changed.notify_all();
            continue;
        }
        if (x.question && !x.answer) {
            // Copied under the mutex, because the entry is reset after the answer.
            const std::string question = *x.question;
            guard.unlock();
            const bool yes = callbacks.ask(question);
            guard.lock();
            x.question.reset();
            x.answer = yes;
            x.changed.notify_all();
            continue;
        }
        if (x.progressChanged && callbacks.progress) {
            // Updates are coalesced: several reports between two wakes show only the latest done
            // and total.
            x.progressChanged = false;
            const int64_t done = x.done;
            const int64_t total = x.total;
            guard.unlock();
            callbacks.progress(done, total);
            guard.lock();
        }
        guard.unlock();
        if (callbacks.keepAlive)
            callbacks.keepAlive();
        if (callbacks.cancelled && callbacks.cancelled())
            x.cancel = true;
        guard.lock();
        // The 20 ms timeout lets keepAlive and cancelled run even while the worker reports
        // nothing.
        x.changed.wait_for(guard, std::chrono::milliseconds(20), [&] {
            return x.finished || (x.question && !x.answer) || x.progressChanged ||
                   (x.workDone && !x.finishedNoted);
        });
    }
    guard.unlock();
    worker.join();
    // A failed lock after a Yes wins over whatever the task returned: not ok, not cancelled, with
    // the lock's message.
    if (!lockFailure.empty()) {
        result.ok = false;
        result.cancelled = false;
        result.message = lockFailure;
    }
    return result;
}

} // namespace kestrova
