#include "controld/ActNow.h"

#include "controld/SessionLog.h"
#include "monitor/diagnostics/NetAddress.h"
#include "monitor/diagnostics/ServerDiagnostics.h"
#include "monitor/diagnostics/TestMessage.h"
#include "monitor/services/ServiceChannels.h"
#include "policy/schedule/RemoteServerWatchdog.h"
#include "policy/schedule/TaskSchedule.h"
#include "remote/client/ConfigFileAccess.h"
#include "store/install/InstallPaths.h"
#include "store/install/Installation.h"
#include "store/settings/ServerSettings.h"
#include "store/settings/SettingsFields.h"
#include "support/FileSystem.h"
#include "support/LockTable.h"
#include "support/PathForm.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <poll.h>
#include <regex>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace kestrova::controld {

namespace {

// What a check reads of an answer at most, so that the expression search
// stays bounded whatever a server sends.
constexpr std::size_t kMaxAnswer = 8 * 1024;

std::string Trimmed(std::string_view text) {
    const auto first = text.find_first_not_of(" \t\r\n");
    if (first == std::string_view::npos)
        return {};
    const auto last = text.find_last_not_of(" \t\r\n");
    return std::string(text.substr(first, last - first + 1));
}

// The leading decimal digits of `text` up to a ";" (kept below ten
// million); nothing when there are none.
std::optional<int64_t> Minutes(std::string_view text) {
    const std::string field = Trimmed(text.substr(0, text.find(';')));
    if (field.empty() || !std::isdigit(static_cast<unsigned char>(field[0])))
        return std::nullopt;
    int64_t value = 0;
    for (char c : field) {
        if (!std::isdigit(static_cast<unsigned char>(c)))
            break;
        value = std::min<int64_t>(value * 10 + (c - '0'), 10'000'000);
    }
    return value;
}

std::string TimeText(std::chrono::system_clock::time_point when) {
    const std::time_t t = std::chrono::system_clock::to_time_t(when);
    std::tm local{};
    localtime_r(&t, &local);
    char buffer[64];
    std::strftime(buffer, sizeof buffer, "%Y-%m-%d %H:%M:%S", &local);
    return buffer;
}

bool SendAll(int fd, std::string_view bytes, std::chrono::steady_clock::time_point until) {
    while (!bytes.empty()) {
        if (!monitor::WaitReady(fd, POLLOUT, until, nullptr))
            return false;
        const ssize_t n = ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
        if (n < 0) {
            if (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK)
                continue;
            return false;
        }
        bytes.remove_prefix(static_cast<std::size_t>(n));
    }
    return true;
}

} // namespace

std::vector<std::string> SplitCommandLine(std::string_view text) {
    std::vector<std::string> words;
    std::string word;
    bool inWord = false;
    bool quoted = false;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (quoted) {
            if (c == '"' && i + 1 < text.size() && text[i + 1] == '"') {
                word.push_back('"');
                ++i;
            } else if (c == '"') {
                quoted = false;
            } else {
                word.push_back(c);
            }
        } else if (c == ' ' || c == '\t') {
            if (inWord)
                words.push_back(std::move(word));
            word.clear();
            inWord = false;
        } else if (c == '"') {
            quoted = true;
            inWord = true;
        } else {
            word.push_back(c);
            inWord = true;
        }
    }
    if (inWord)
        words.push_back(std::move(word));
    return words;
}

std::string WatchedHost(std::string_view server) {
    std::string_view host = server;
    if (const auto scheme = host.find("://"); scheme != std::string_view::npos)
        host.remove_prefix(scheme + 3);
    else if (host.find('/') == std::string_view::npos)
        return Trimmed(server); // a plain name or address (an IPv6 literal included)
    host = host.substr(0, host.find_first_of("/?#"));
    if (const auto at = host.rfind('@'); at != std::string_view::npos)
        host.remove_prefix(at + 1);
    if (host.starts_with('[')) {
        const auto close = host.find(']');
        return std::string(host.substr(1, close == std::string_view::npos ? host.npos : close - 1));
    }
    return Trimmed(host.substr(0, host.find(':')));
}

ActNow::ActNow(Installation& installation, SessionLog& log)
    : installation_(installation), log_(log) {}

ActNow::~ActNow() {
    WaitForCheck();
}

std::optional<int32_t> ActNow::Handle(int32_t message, int32_t first, int32_t second) {
    if (message != monitor::ServiceMessage::Reload)
        return std::nullopt;
    if (first == monitor::ActNow::RunTask)
        return RunTask(second) ? 1 : 0;
    if (first == monitor::ActNow::CheckWatchdog) {
        (void)StartWatchdogCheck(); // a running check covers this request
        return 1;
    }
    return std::nullopt;
}

// --- tasks ---------------------------------------------------------------------

std::optional<int> ActNow::RunTask(int row) {
    remote::LocalConfigFiles files;
    const InstallPaths& paths = installation_.Paths();
    const StoreResult<ScheduleListText> list = ReadTaskSchedule(files, paths);
    if (!list) {
        log_.Write("task", "cannot read the task list: " + list.message());
        return std::nullopt;
    }
    const std::vector<std::string> rows = list->Rows();
    if (row < 0 || row >= static_cast<int>(rows.size())) {
        log_.Write("task", "there is no task " + std::to_string(row) + " (the list has " +
                               std::to_string(rows.size()) + ")");
        return std::nullopt;
    }
    const TaskLine task = TaskLine::Parse(rows[static_cast<std::size_t>(row)]);
    const std::string name = "task " + std::to_string(row);
    const std::string programText = Trimmed(task.program);
    if (programText.empty()) {
        log_.Write("task", name + " names no program");
        return std::nullopt;
    }
    // A bare name is looked up on the search path, as a command would be; a
    // path is this machine's (a stored one through the drive map).
    const bool bare = programText.find_first_of("/\\") == std::string::npos &&
                      programText.find(':') == std::string::npos;
    const std::string program =
        bare ? programText
             : ToHostPath(IsAbsoluteStoredPath(ToStoredPath(programText))
                              ? StoredPathOnThisMachine(paths, ToStoredPath(programText))
                              : paths.ConfigDir + ToStoredPath(programText));

    std::vector<std::string> words = SplitCommandLine(task.parameters);
    words.insert(words.begin(), program);
    std::vector<char*> argv;
    for (std::string& w : words)
        argv.push_back(w.data());
    argv.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    std::string directory;
    if (!bare) {
        directory = program.substr(0, program.rfind('/') + 1);
        if (!directory.empty())
            posix_spawn_file_actions_addchdir_np(&actions, directory.c_str());
    }
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    // Its own session: the task outlives this service and no signal meant
    // for the service reaches it.
    sigset_t none;
    sigemptyset(&none);
    posix_spawnattr_setsigmask(&attributes, &none);
    sigset_t all;
    sigfillset(&all);
    posix_spawnattr_setsigdefault(&attributes, &all);
    posix_spawnattr_setflags(&attributes,
                             POSIX_SPAWN_SETSID | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
    pid_t pid = -1;
    const int failed =
        bare ? posix_spawnp(&pid, program.c_str(), &actions, &attributes, argv.data(), environ)
             : posix_spawn(&pid, program.c_str(), &actions, &attributes, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attributes);
    if (failed != 0) {
        log_.Write("task", name + " did not start: " + program + ": " + std::strerror(failed));
        return std::nullopt;
    }
    log_.Write("task", name + " started: " + program + " (process " + std::to_string(pid) + ")");
    // The service collects its end, so no finished task lingers as a zombie.
    std::thread([pid] {
        int status = 0;
        while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
        }
    }).detach();
    if (task.sendMessage)
        SendTaskMessage(task.message, row);
    return pid;
}

void ActNow::SendTaskMessage(std::string_view description, int row) {
    const TaskMessage message = TaskMessage::FromDescription(description);
    const std::string name = "task " + std::to_string(row);
    if (Trimmed(message.recipient).empty()) {
        log_.Write("task", name + ": the message has no recipient and is not sent");
        return;
    }
    std::string body = message.body;
    if (message.bodyIsFile) {
        const InstallPaths& paths = installation_.Paths();
        const std::string stored = ToStoredPath(Trimmed(message.body));
        const std::string file =
            ToHostPath(IsAbsoluteStoredPath(stored) ? StoredPathOnThisMachine(paths, stored)
                                                    : paths.ConfigDir + stored);
        const auto text = ReadFileBytes(file, 1 << 20);
        if (!text) {
            log_.Write("task", name + ": the message file cannot be read: " + file);
            return;
        }
        body = *text;
    }
    monitor::TestMessageRequest request;
    {
        auto lock = TakeStoreLock(StoreLock::Link);
        const TServerSettings& settings = installation_.Settings();
        request.server = monitor::DiagnosticsServerAddress(settings, {});
        request.port = settings.Value(SettingsNumber::SMTPPortEdit);
    }
    request.recipient = Trimmed(message.recipient);
    request.sender = Trimmed(message.sender);
    request.body = body;
    request.testName = message.subject;
    request.replyTimeout = timeout_;
    request.deadline = timeout_ * 3;
    // The dialogue runs beside the task, not in the caller's way.
    std::lock_guard guard(threadMutex_);
    // The dialogues that have ended are collected first, so a long-running
    // service keeps no thread of its past.
    std::erase_if(messageThreads_, [](MessageThread& m) {
        if (!m.ended->load())
            return false;
        m.thread.join();
        return true;
    });
    auto ended = std::make_shared<std::atomic<bool>>(false);
    std::thread thread([this, request, name, ended] {
        const monitor::TestMessageResult result = monitor::SendTestMessage(request);
        log_.Write("task", name + (result.ok ? ": message sent to " + request.recipient
                                             : ": message not sent: " + result.reason));
        *ended = true;
    });
    messageThreads_.push_back({std::move(thread), std::move(ended)});
}

// --- watchdog ------------------------------------------------------------------

bool ActNow::Probe(const WatchedServer& server, uint16_t port, std::string& reason) const {
    const std::string host = WatchedHost(server.server);
    const auto until = std::chrono::steady_clock::now() + timeout_;
    const int fd = monitor::ConnectTcp(host, port, timeout_, nullptr);
    if (fd < 0) {
        reason = "no connection to " + host + ":" + std::to_string(port);
        return false;
    }
    bool up = true;
    if (!server.sendString.empty() && !SendAll(fd, server.sendString + "\r\n", until)) {
        reason = "the send string could not be sent";
        up = false;
    }
    const std::string pattern = Trimmed(server.resultRegEx);
    if (up && !pattern.empty()) {
        std::optional<std::regex> expression;
        try {
            expression.emplace(pattern, std::regex::ECMAScript);
        } catch (const std::regex_error&) {
            reason = "the result expression is not valid: " + pattern;
            up = false;
        }
        std::string answer;
        bool matched = false;
        char chunk[2048];
        while (up && !matched && answer.size() < kMaxAnswer &&
               monitor::WaitReady(fd, POLLIN, until, nullptr)) {
            const ssize_t n = ::recv(fd, chunk, sizeof chunk, 0);
            if (n < 0 && (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK))
                continue;
            if (n <= 0)
                break;
            answer.append(chunk, static_cast<std::size_t>(std::min<ssize_t>(
                                     n, static_cast<ssize_t>(kMaxAnswer - answer.size()))));
            try {
                matched = std::regex_search(answer, *expression);
            } catch (const std::regex_error&) {
                break; // too complex for this answer: no match
            }
        }
        if (up && !matched) {
            reason = answer.empty() ? "no answer" : "the answer does not match " + pattern;
            up = false;
        }
    }
    ::close(fd);
    return up;
}

bool ActNow::SendReport(const std::string& recipient, const std::string& subject,
                        const std::string& body, std::string& reason) {
    monitor::TestMessageRequest request;
    {
        auto lock = TakeStoreLock(StoreLock::Link);
        const TServerSettings& settings = installation_.Settings();
        request.server = monitor::DiagnosticsServerAddress(settings, {});
        request.port = settings.Value(SettingsNumber::SMTPPortEdit);
    }
    request.recipient = recipient;
    request.sender = recipient;
    request.body = body;
    request.testName = subject;
    request.replyTimeout = timeout_;
    request.deadline = timeout_ * 3;
    const monitor::TestMessageResult result = monitor::SendTestMessage(request);
    if (!result.ok)
        reason = result.reason;
    return result.ok;
}

std::vector<WatchdogResult> ActNow::CheckWatchdog() {
    std::lock_guard checking(checkMutex_);
    std::vector<WatchdogResult> results;
    remote::LocalConfigFiles files;
    const InstallPaths& paths = installation_.Paths();
    const StoreResult<TRemoteServerBlock> block = ReadRemoteServerBlock(files, paths);
    const StoreResult<ScheduleListText> list = ReadRemoteServerList(files, paths);
    if (!block || !list) {
        log_.Write("watchdog", "cannot read the watchdog's files: " +
                                   (!block ? block.message() : list.message()));
        return results;
    }
    if (!block->Active()) {
        log_.Write("watchdog", "the watchdog is not active; nothing is checked");
        return results;
    }
    const auto now = std::chrono::system_clock::now();
    std::map<std::string, ServerState> seen;
    for (const std::string& line : list->Rows()) {
        const WatchedServer server = WatchedServer::Parse(line);
        WatchdogResult result;
        result.server = server.server;
        const auto port = Minutes(server.port);
        if (Trimmed(server.server).empty() || !port || *port < 1 || *port > 65535) {
            log_.Write("watchdog", "skipped a line without a server or a valid port: " + line);
            continue;
        }
        result.port = static_cast<uint16_t>(*port);
        const std::string key = server.server + ":" + std::to_string(result.port);
        ServerState state = states_.count(key) ? states_[key] : ServerState{};
        result.up = Probe(server, result.port, result.reason);
        const std::string recipient = Trimmed(server.reportTo).empty()
                                          ? Trimmed(block->ReportEmail())
                                          : Trimmed(server.reportTo);
        const int64_t downMinutes = Trimmed(server.downTime).empty()
                                        ? std::max<int32_t>(block->DownTime(), 0)
                                        : Minutes(server.downTime).value_or(0);
        std::string reportFailure;
        if (result.up) {
            log_.Write("watchdog", key + " is up");
            if (state.reported && block->NotifyAgain() && !recipient.empty()) {
                result.backOnline = SendReport(
                    recipient, "Remote server " + key + " is back online",
                    "The remote server " + key + " answers again (checked " + TimeText(now) +
                        "); it was unreachable since " + TimeText(state.downSince) + ".",
                    reportFailure);
            }
            state = ServerState{};
        } else {
            if (!state.down) {
                state.down = true;
                state.downSince = now;
            }
            log_.Write("watchdog", key + " is down: " + result.reason);
            const bool longEnough = now - state.downSince >= std::chrono::minutes(downMinutes);
            if (longEnough && !state.reported) {
                if (recipient.empty()) {
                    reportFailure = "no report address";
                } else {
                    result.reported =
                        SendReport(recipient, "Remote server " + key + " is unreachable",
                                   "The remote server " + key + " has been unreachable since " +
                                       TimeText(state.downSince) + " (last check " + TimeText(now) +
                                       ": " + result.reason + ").",
                                   reportFailure);
                    state.reported = result.reported;
                }
            }
        }
        if (!reportFailure.empty())
            log_.Write("watchdog", key + ": the report was not sent: " + reportFailure);
        else if (result.reported || result.backOnline)
            log_.Write("watchdog", key + ": reported to " + recipient);
        seen[key] = state;
        results.push_back(std::move(result));
    }
    // Servers no longer listed are forgotten.
    states_ = std::move(seen);
    log_.Write("watchdog", "check done: " + std::to_string(results.size()) + " server(s)");
    return results;
}

bool ActNow::StartWatchdogCheck() {
    std::lock_guard guard(threadMutex_);
    if (checking_.exchange(true))
        return false; // still checking
    if (checkThread_.joinable())
        checkThread_.join(); // the last check, ended
    checkThread_ = std::thread([this] {
        (void)CheckWatchdog();
        checking_ = false;
    });
    return true;
}

void ActNow::WaitForCheck() {
    std::lock_guard guard(threadMutex_);
    if (checkThread_.joinable())
        checkThread_.join();
    for (MessageThread& m : messageThreads_)
        m.thread.join();
    messageThreads_.clear();
}

} // namespace kestrova::controld
