#pragma once
// What this service does at once when a console asks (message 1280 with the
// first parameter 5 or 4): run one task of "taskschedule.dat" now, or check
// every watched server of the remote-server watchdog now.
//
// A task runs only a program that the machine's owner listed in the task
// allow-list (see TaskAllowList.h), matched by the file its path resolves
// to; anything else is refused and logged, and nothing starts. A task's
// message file is read through the same confinement as the file commands of
// the link, so a path that leaves the installation refuses the task too.
// The program starts in its own session, as the user this service runs as,
// with no terminal, standard input on /dev/null, an environment of a fixed
// PATH only, its own directory as working directory and its parameters split
// as a command line is (blanks between words, double quotes around a word
// that holds blanks; no shell reads them). What it writes to standard output
// and error goes to the service's log (the first 16 KiB); a task still
// running at the time limit is killed with everything it started in its
// session. When the task's send flag is set, its message goes to the local
// SMTP service as it starts.
//
// A check connects to each watched server, sends the send string followed
// by CR LF (nothing when it is empty), and reads the answer until the result
// expression matches, the server closes, 8 KiB arrived or the answer time
// passed. The expression is searched with bounded work (support/BoundedRegex)
// and at most a second of matching per server: an answer built to make it
// backtrack does not match. A server is up when it connected and, with an
// expression, the answer matched. A server that stays down for longer than
// its down time is reported once by e-mail to its report address; when the
// watchdog is told to, a reported server that answers again is reported as
// back online. Every check and task start is written to the service's log.

#include "controld/TaskAllowList.h"
#include "remote/server/FileServer.h"

#include <atomic>
#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace kestrova {
class Installation;
struct TaskMessage;
struct WatchedServer;
} // namespace kestrova

namespace kestrova::controld {

class SessionLog;

// The words of a command line: blanks separate them, double quotes group
// blanks into a word (and are dropped), "" inside quotes is one quote.
std::vector<std::string> SplitCommandLine(std::string_view text);

// The host of a watched server's "Server / URL:" text: a URL's host (the
// scheme, a user part, a path and a port after ":" left out), otherwise the
// text itself.
std::string WatchedHost(std::string_view server);

// One watched server after a check.
struct WatchdogResult {
    std::string server; // as listed
    uint16_t port = 0;
    bool up = false;
    std::string reason;      // why it counts as down; empty when up
    bool reported = false;   // a down report went out with this check
    bool backOnline = false; // a back-online report went out with this check
};

// What the machine's owner allows tasks.
struct TaskPolicy {
    std::string allowList = std::string(kDefaultTaskAllowList); // host path
    std::chrono::seconds timeLimit{3600};
    // The file commands reach the whole machine: the allow-list must belong
    // to root, and message files may lie anywhere, as for the file commands.
    bool allowAnyPath = false;
};

enum class TaskOutcome { Started, NotStarted, Refused };
struct TaskStart {
    TaskOutcome outcome = TaskOutcome::NotStarted;
    int pid = -1; // the task's process while it is Started
    explicit operator bool() const { return outcome == TaskOutcome::Started; }
};

// The fixed search path of a task (and of a program named without a
// directory).
inline constexpr std::string_view kTaskPath = "/usr/local/bin:/usr/bin:/bin";

class ActNow {
public:
    ActNow(Installation& installation, SessionLog& log);
    ~ActNow();
    ActNow(const ActNow&) = delete;
    ActNow& operator=(const ActNow&) = delete;

    // The allow-list, the time limit and the file commands' reach; until
    // called, the defaults (and the installation's directories of the
    // moment).
    void SetTaskPolicy(TaskPolicy policy);
    // Why the allow-list that is there cannot be used; empty when it can or
    // when there is none (then no task is allowed).
    std::string TaskAllowListProblem() const;

    // Message 1280 with the first parameter 5 (run the task at row `second`)
    // or 4 (check the watched servers): 1 when the request was taken, 0
    // when it could not be, and for a task 2 when it was refused
    // (monitor::RunTaskAnswer); nothing for any other message.
    std::optional<int32_t> Handle(int32_t message, int32_t first, int32_t second);

    // Starts the task at `row` (0-based, blank lines not counted, as the
    // console and kestrova-admin number them). The reason of a refusal or a
    // failure is in the log.
    TaskStart RunTask(int row);

    // Checks every watched server now, on this thread.
    std::vector<WatchdogResult> CheckWatchdog();
    // The same on a thread of its own, so the caller does not wait for slow
    // servers; false when a check is running already (that one covers it).
    bool StartWatchdogCheck();
    // Waits until a started check, the task messages being sent and the
    // tasks started have ended (tests; tasks end at their time limit at the
    // latest).
    void WaitForCheck();

    // How long a connection and an answer may take (tests shorten it).
    void SetTimeout(std::chrono::milliseconds timeout) { timeout_ = timeout; }

private:
    struct ServerState {
        std::chrono::system_clock::time_point downSince{};
        bool down = false;
        bool reported = false;
    };

    bool Probe(const WatchedServer& server, uint16_t port, std::string& reason) const;
    bool SendReport(const std::string& recipient, const std::string& subject,
                    const std::string& body, std::string& reason);
    void SendTaskMessage(const TaskMessage& message, std::string body, std::string charset,
                         int row);
    std::vector<std::string> ServedTrees() const;
    // Starts the resolved program; the process id, or -1 with the reason in
    // the log.
    int Spawn(const std::string& program, const std::vector<std::string>& parameters,
              const std::string& name);
    // Follows a started task: logs its output and its end, kills it at the
    // time limit.
    void Follow(int pid, int output, std::string name, std::shared_ptr<std::atomic<bool>> ended);
    void Track(std::thread thread, std::shared_ptr<std::atomic<bool>> ended);

    Installation& installation_;
    SessionLog& log_;
    TaskPolicy policy_;
    remote::FileServer files_; // the confinement of the file commands
    std::chrono::milliseconds timeout_{std::chrono::seconds(10)};
    std::mutex checkMutex_;  // one check at a time
    std::mutex threadMutex_; // the threads below
    std::thread checkThread_;
    std::atomic<bool> checking_{false};
    struct MessageThread {
        std::thread thread;
        std::shared_ptr<std::atomic<bool>> ended;
    };
    std::vector<MessageThread> messageThreads_; // task messages and followed tasks
    std::atomic<bool> ending_{false};           // the service ends: tasks are killed
    std::map<std::string, ServerState> states_; // by server ":" port, under checkMutex_
};

} // namespace kestrova::controld
