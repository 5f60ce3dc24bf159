#pragma once
// What this service does at once when a console asks (message 1280 with the
// first parameter 5 or 4): run one task of "taskschedule.dat" now, or check
// every watched server of the remote-server watchdog now.
//
// A task's program is started detached: its own session, no terminal,
// standard input and output on /dev/null, the program's parameters split as
// a command line is (blanks between words, double quotes around a word that
// holds blanks; no shell reads them). When the task's send flag is set, its
// message goes to the local SMTP service as it starts.
//
// A check connects to each watched server, sends the send string followed
// by CR LF (nothing when it is empty), and reads the answer until the result
// expression matches, the server closes, 8 KiB arrived or the answer time
// passed. A server is up when it connected and, with an expression, the
// answer matched. A server that stays down for longer than its down time is
// reported once by e-mail to its report address; when the watchdog is told
// to, a reported server that answers again is reported as back online.
// Every check and task start is written to the service's log.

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

class ActNow {
public:
    ActNow(Installation& installation, SessionLog& log);
    ~ActNow();
    ActNow(const ActNow&) = delete;
    ActNow& operator=(const ActNow&) = delete;

    // Message 1280 with the first parameter 5 (run the task at row `second`)
    // or 4 (check the watched servers): 1 when the request was taken, 0
    // when it could not be; nothing for any other message.
    std::optional<int32_t> Handle(int32_t message, int32_t first, int32_t second);

    // Starts the task at `row` (0-based, blank lines not counted, as the
    // console and kestrova-admin number them); the process id, or nothing
    // (with the reason in the log).
    std::optional<int> RunTask(int row);

    // Checks every watched server now, on this thread.
    std::vector<WatchdogResult> CheckWatchdog();
    // The same on a thread of its own, so the caller does not wait for slow
    // servers; false when a check is running already (that one covers it).
    bool StartWatchdogCheck();
    // Waits until a started check and the task messages being sent have
    // ended (the end of the service, tests).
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
    void SendTaskMessage(std::string_view description, int row);

    Installation& installation_;
    SessionLog& log_;
    std::chrono::milliseconds timeout_{std::chrono::seconds(10)};
    std::mutex checkMutex_;  // one check at a time
    std::mutex threadMutex_; // the threads below
    std::thread checkThread_;
    std::atomic<bool> checking_{false};
    struct MessageThread {
        std::thread thread;
        std::shared_ptr<std::atomic<bool>> ended;
    };
    std::vector<MessageThread> messageThreads_;
    std::map<std::string, ServerState> states_; // by server ":" port, under checkMutex_
};

} // namespace kestrova::controld
