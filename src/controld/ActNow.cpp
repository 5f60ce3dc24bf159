/*
 * Carries out the two requests the Control service acts on at once: starting one row of the task
 * list, and checking the watched remote servers. Handle answers Reload messages by calling RunTask
 * or StartWatchdogCheck. RunTask resolves and vets the program, then Spawn starts it in a process
 * group of its own, and a follower thread (Follow) logs its output and kills it at the time limit.
 * The task's mail goes out on a thread of its own; Track keeps these threads and joins the ones
 * that have ended. CheckWatchdog probes each listed server and keeps per-server down state in
 * states_ from one check to the next. The destructor sets ending_, which makes every follower kill
 * its task, and WaitForCheck then joins all the threads.
 */
#include "controld/ActNow.h"

#include "controld/SessionLog.h"
#include "monitor/diagnostics/NetAddress.h"
#include "monitor/diagnostics/ServiceMail.h"
#include "monitor/diagnostics/ServerDiagnostics.h"
#include "monitor/diagnostics/TestMessage.h"
#include "monitor/services/ServiceChannels.h"
#include "policy/schedule/RemoteServerWatchdog.h"
#include "policy/schedule/TaskSchedule.h"
#include "store/files/ConfigFileAccess.h"
#include "remote/client/RemoteFiles.h"
#include "store/install/InstallPaths.h"
#include "store/install/Installation.h"
#include "store/settings/ServerSettings.h"
#include "store/settings/SettingsFields.h"
#include "support/BoundedRegex.h"
#include "support/FileSystem.h"
#include "support/LockTable.h"
#include "support/PathForm.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace kestrova::controld {

namespace {

// What a check reads of an answer at most, so that the expression search
// stays bounded whatever a server sends.
constexpr std::size_t kMaxAnswer = 8 * 1024;
// The work one search of an answer may cost, and what all the searches of
// one server's answer may take together.
constexpr RegexLimits kAnswerRegexLimits{1'000'000, 10'000, 4 * 1024};
constexpr std::chrono::milliseconds kAnswerRegexBudget{1000};

// Cuts spaces, tabs, CR and LF from both ends: "  a b \r\n" gives "a b", and text that is only
// blanks gives an empty string.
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
    // Only the text before the first ';' counts, or all of it when there is none: " 15; later"
    // reads as 15 and "12ab" as 12. A field that starts with anything but a digit, a '-' or '+'
    // included, gives nothing.
    const std::string field = Trimmed(text.substr(0, text.find(';')));
    if (field.empty() || !std::isdigit(static_cast<unsigned char>(field[0])))
        return std::nullopt;
    int64_t value = 0;
    for (char c : field) {
        if (!std::isdigit(static_cast<unsigned char>(c)))
            break;
        // Clamping at each digit keeps value * 10 + 9 far below the int64 range whatever the digit
        // count, so "99999999" yields 10000000.
        value = std::min<int64_t>(value * 10 + (c - '0'), 10'000'000);
    }
    return value;
}

// Local time as "YYYY-MM-DD HH:MM:SS" for the watchdog's reports; localtime_r is used because
// checks and mails run on several threads.
std::string TimeText(std::chrono::system_clock::time_point when) {
    const std::time_t t = std::chrono::system_clock::to_time_t(when);
    std::tm local{};
    localtime_r(&t, &local);
    char buffer[64];
    std::strftime(buffer, sizeof buffer, "%Y-%m-%d %H:%M:%S", &local);
    return buffer;
}

// This machine's name, for the Message-ID of a mail whose sender names no
// domain.
std::string HostName() {
    char name[256] = {};
    // Passing one byte less than the buffer keeps its zeroed last byte as a terminator even if the
    // name is cut short; a failure gives "localhost".
    if (::gethostname(name, sizeof name - 1) != 0)
        return "localhost";
    return name;
}

// Writes all of bytes before the deadline: each round waits with WaitReady for room, and a partial
// send just moves the view on. EINTR and EAGAIN go back to the wait, while any other error or a
// missed deadline gives false. MSG_NOSIGNAL makes a peer that closed give EPIPE rather than raise
// SIGPIPE.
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

// Splits on spaces and tabs; a double quote groups text, blanks included, and "" inside quotes is
// one literal quote. Example: a "b c" "x""y" gives a, b c and x"y; a bare "" gives an empty word,
// since the quote marks a word begun. A quote in the middle of a word starts quoting there, and an
// unclosed quote runs to the end.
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
    // The last '@' ends any user part, so a user name that holds an '@' is cut off entirely.
    if (const auto at = host.rfind('@'); at != std::string_view::npos)
        host.remove_prefix(at + 1);
    // A bracketed literal yields what lies between the brackets (the rest of the text when ']' is
    // missing), so its colons are not read as a port.
    if (host.starts_with('[')) {
        const auto close = host.find(']');
        return std::string(host.substr(1, close == std::string_view::npos ? host.npos : close - 1));
    }
    return Trimmed(host.substr(0, host.find(':')));
}

ActNow::ActNow(Installation& installation, SessionLog& log)
    : installation_(installation), log_(log), files_(installation) {}

// ending_ comes first, so each follower kills its task within one round of its loop (a poll of at
// most 100 ms) instead of at the time limit. The joins that follow also wait for a watchdog check
// in progress to finish.
ActNow::~ActNow() {
    ending_ = true;
    WaitForCheck();
}

void ActNow::SetTaskPolicy(TaskPolicy policy) {
    policy_ = std::move(policy);
    files_.SetAllowAnyPath(policy_.allowAnyPath);
    files_.FixDirectories();
}

// Host paths of the configured config, mail and program directories, leaving out any that are
// empty; they go to TaskAllowList::Load along with the list file.
std::vector<std::string> ActNow::ServedTrees() const {
    const remote::RemoteDirectories directories = remote::DirectoriesOf(installation_);
    std::vector<std::string> served;
    for (const std::string* directory :
         {&directories.configDir, &directories.mailDir, &directories.programDir})
        if (!directory->empty())
            served.push_back(ToHostPath(*directory));
    return served;
}

std::string ActNow::TaskAllowListProblem() const {
    struct stat st {};
    // A missing allow-list file is not reported as a problem here; any other stat result goes
    // through Load and its Problem text.
    if (::stat(policy_.allowList.c_str(), &st) != 0 && errno == ENOENT)
        return {};
    return TaskAllowList::Load(policy_.allowList, ServedTrees(), policy_.allowAnyPath).Problem();
}

// Only Reload messages whose first value is RunTask or CheckWatchdog get an answer; every other
// message gives nothing.
std::optional<int32_t> ActNow::Handle(int32_t message, int32_t first, int32_t second) {
    if (message != monitor::ServiceMessage::Reload)
        return std::nullopt;
    if (first == monitor::ActNow::RunTask) {
        switch (RunTask(second).outcome) {
        case TaskOutcome::Started:
            return monitor::RunTaskAnswer::Started;
        case TaskOutcome::Refused:
            return monitor::RunTaskAnswer::Refused;
        case TaskOutcome::NotStarted:
            return monitor::RunTaskAnswer::NotStarted;
        }
    }
    if (first == monitor::ActNow::CheckWatchdog) {
        (void)StartWatchdogCheck(); // a running check covers this request
        // The answer is 1 whether a new check started or one was already running.
        return 1;
    }
    return std::nullopt;
}

// --- tasks ---------------------------------------------------------------------

namespace {

// What the service keeps of a task's output for its log.
constexpr std::size_t kMaxTaskOutput = 16 * 1024;

// The program a bare name stands for on the fixed search path.
std::string OnTaskPath(const std::string& name) {
    // Tries each directory of kTaskPath in order and takes the first executable: with "a:b" and
    // "x", it tries a/x, then b/x. An empty entry gives "/x". When none is found, the bare name
    // comes back unchanged.
    std::string_view path = kTaskPath;
    while (!path.empty()) {
        const auto colon = path.find(':');
        const std::string candidate = std::string(path.substr(0, colon)) + "/" + name;
        if (::access(candidate.c_str(), X_OK) == 0)
            return candidate;
        path.remove_prefix(colon == std::string_view::npos ? path.size() : colon + 1);
    }
    return name;
}

} // namespace

// The steps run in a fixed order: read the list and pick the row, resolve the program, apply the
// allow-list and the trust check, read any message file, spawn, then mail. Each exit is logged.
// Refused marks a policy refusal, and NotStarted marks missing data or a failed spawn; nothing
// starts until every check has passed.
TaskStart ActNow::RunTask(int row) {
    const TaskStart notStarted{TaskOutcome::NotStarted, -1};
    const TaskStart refused{TaskOutcome::Refused, -1};
    LocalConfigFiles files(installation_);
    const InstallPaths& paths = installation_.Paths();
    const StoreResult<ScheduleListText> list = ReadTaskSchedule(files, paths);
    if (!list) {
        log_.Write("task", "cannot read the task list: " + list.message());
        return notStarted;
    }
    const std::vector<std::string> rows = list->Rows();
    // Negative rows are caught here too: -1 and the row count itself both give NotStarted.
    if (row < 0 || row >= static_cast<int>(rows.size())) {
        log_.Write("task", "there is no task " + std::to_string(row) + " (the list has " +
                               std::to_string(rows.size()) + ")");
        return notStarted;
    }
    const TaskLine task = TaskLine::Parse(rows[static_cast<std::size_t>(row)]);
    const std::string name = "task " + std::to_string(row);
    const std::string programText = Trimmed(task.program);
    if (programText.empty()) {
        log_.Write("task", name + " names no program");
        return notStarted;
    }
    // A bare name is looked up on the fixed search path; a path is this
    // machine's (a stored one through the drive map).
    const bool bare = programText.find_first_of("/\\") == std::string::npos &&
                      programText.find(':') == std::string::npos;
    const std::string program =
        bare ? OnTaskPath(programText)
             : ToHostPath(IsAbsoluteStoredPath(ToStoredPath(programText))
                              ? StoredPathOnThisMachine(paths, ToStoredPath(programText))
                              : paths.ConfigDir + ToStoredPath(programText));

    // Only what the machine's owner listed, by the file the path leads to.
    const remote::RemoteDirectories directories = remote::DirectoriesOf(installation_);
    const TaskAllowList allowed =
        TaskAllowList::Load(policy_.allowList, ServedTrees(), policy_.allowAnyPath);
    if (!allowed.Problem().empty()) {
        log_.Write("task", name + " refused: no program may be started, the task allow-list " +
                               "cannot be used: " + allowed.Problem());
        return refused;
    }
    // The allow-list and the trust check judge the file the path resolves to, and that same
    // resolved path is what Spawn starts.
    const std::string real = RealPath(program);
    if (!allowed.Allows(real)) {
        // The resolved path appears in parentheses only when it is not empty and differs from the
        // path as written.
        log_.Write("task", name + " refused: " + program +
                               (real.empty() || real == program ? "" : " (" + real + ")") +
                               " is not on the task allow-list " + policy_.allowList);
        return refused;
    }
    // An empty text from UntrustedBecause means the program is accepted.
    if (const std::string why = UntrustedBecause(real, false); !why.empty()) {
        log_.Write("task", name + " refused: " + why);
        return refused;
    }

    // The message file, through the file commands' confinement: a path that
    // leaves the installation refuses the whole task before anything starts.
    const TaskMessage message = TaskMessage::FromDescription(task.message);
    std::string body = message.body;
    std::string charset = "ISO-8859-1";
    // Only a task that sends a message whose body names a file reads one; otherwise the
    // description's body text is sent as ISO-8859-1.
    if (task.sendMessage && message.bodyIsFile) {
        const std::string stored = ToStoredPath(Trimmed(message.body));
        const std::string file = IsAbsoluteStoredPath(stored)
                                     ? StoredPathOnThisMachine(paths, stored)
                                     : paths.ConfigDir + stored;
        // Capped at 1 << 20 = 1048576 bytes. EPERM or EXDEV means the path is outside the
        // confinement and refuses the task; any other error leaves it not started. After a read
        // that works, the charset is guessed from the text.
        const int error = files_.ReadConfined(remote::EncodeRemotePath(file, directories),
                                              std::size_t{1} << 20, body);
        if (error == EPERM || error == EXDEV) {
            log_.Write("task", name + " refused: the message file " + Trimmed(message.body) +
                                   " lies outside the installation");
            return refused;
        }
        if (error != 0) {
            log_.Write("task", name + " did not start: the message file " +
                                   Trimmed(message.body) +
                                   " cannot be read: " + std::strerror(error));
            return notStarted;
        }
        charset = monitor::GuessCharset(body);
    }

    // The mail is sent only after the spawn has succeeded, so a task that did not start sends
    // nothing.
    const int pid = Spawn(real, SplitCommandLine(task.parameters), name);
    if (pid < 0)
        return notStarted;
    if (task.sendMessage)
        SendTaskMessage(message, std::move(body), std::move(charset), row);
    return {TaskOutcome::Started, pid};
}

int ActNow::Spawn(const std::string& program, const std::vector<std::string>& parameters,
                  const std::string& name) {
    // argv[0] is the program path; the argv pointers point into words, which outlives the
    // posix_spawn call.
    std::vector<std::string> words = parameters;
    words.insert(words.begin(), program);
    std::vector<char*> argv;
    for (std::string& w : words)
        argv.push_back(w.data());
    argv.push_back(nullptr);
    // Nothing of this service's environment: a fixed search path only.
    std::string pathVariable = "PATH=" + std::string(kTaskPath);
    char* envp[] = {pathVariable.data(), nullptr};

    int output[2];
    // Close-on-exec keeps both ends out of any other child. In this child, the dup2 copies onto
    // descriptors 1 and 2 do not carry that flag, so stdout and stderr both reach the pipe, and
    // stdin reads /dev/null.
    if (::pipe2(output, O_CLOEXEC) != 0) {
        log_.Write("task", name + " did not start: " + std::strerror(errno));
        return -1;
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_adddup2(&actions, output[1], 1);
    posix_spawn_file_actions_adddup2(&actions, output[1], 2);
    // No descriptor of the service (sockets, locks, the log) goes along.
    posix_spawn_file_actions_addclosefrom_np(&actions, 3);
    // Everything up to and including the last '/': "/opt/t/run" runs in "/opt/t/". A name without
    // '/' gives rfind npos + 1 = 0, an empty text, and no chdir.
    const std::string directory = program.substr(0, program.rfind('/') + 1);
    if (!directory.empty())
        posix_spawn_file_actions_addchdir_np(&actions, directory.c_str());
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    // Its own session: no signal meant for the service reaches it, and the
    // time limit ends everything it started in that session.
    sigset_t none;
    // An empty mask and the default action for every signal: no signal the service blocks, handles
    // or ignores carries over into the task.
    sigemptyset(&none);
    posix_spawnattr_setsigmask(&attributes, &none);
    sigset_t all;
    sigfillset(&all);
    posix_spawnattr_setsigdefault(&attributes, &all);
    // With SETSID the child leads a new session and a process group whose id is its pid, which is
    // what kill(-pid) in Follow reaches.
    posix_spawnattr_setflags(&attributes,
                             POSIX_SPAWN_SETSID | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
    pid_t pid = -1;
    const int failed =
        posix_spawn(&pid, program.c_str(), &actions, &attributes, argv.data(), envp);
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attributes);
    ::close(output[1]);
    if (failed != 0) {
        ::close(output[0]);
        log_.Write("task", name + " did not start: " + program + ": " + std::strerror(failed));
        return -1;
    }
    log_.Write("task", name + " started: " + program + " (process " + std::to_string(pid) + ")");
    // The flag is shared between the follower and Track, so that only threads that have finished
    // get joined.
    auto ended = std::make_shared<std::atomic<bool>>(false);
    std::thread follower(
        [this, pid, fd = output[0], name, ended] { Follow(pid, fd, name, ended); });
    Track(std::move(follower), std::move(ended));
    return pid;
}

// Loops until the child is reaped: it polls the pipe for up to 100 ms, logs whole lines and checks
// waitpid without blocking. The task is killed once, when its time limit has passed or the service
// ends. At most kMaxTaskOutput bytes are logged over the whole run, and the rest is only counted:
// a task that writes 20000 bytes has 16384 logged and 3616 reported as not logged.
void ActNow::Follow(int pid, int output, std::string name,
                    std::shared_ptr<std::atomic<bool>> ended) {
    const auto until = std::chrono::steady_clock::now() + policy_.timeLimit;
    std::string kept;
    std::size_t dropped = 0;
    // Logs each complete line and keeps a trailing partial line for the next chunk; with all set,
    // that partial rest is logged as well.
    const auto logLines = [&](bool all) {
        std::size_t at = 0;
        for (auto end = kept.find('\n'); end != std::string::npos; end = kept.find('\n', at)) {
            log_.Write("task", name + " output: " + kept.substr(at, end - at));
            at = end + 1;
        }
        kept.erase(0, at);
        if (all && !kept.empty()) {
            log_.Write("task", name + " output: " + kept);
            kept.clear();
        }
    };
    bool open = true;
    bool exited = false;
    bool killed = false;
    int status = 0;
    std::size_t logged = 0;
    while (!exited) {
        // killed keeps this to a single kill: the signal goes to the whole process group and to
        // the pid itself.
        if (!killed && (ending_ || std::chrono::steady_clock::now() >= until)) {
            // The whole session of the task: what it started ends with it.
            ::kill(-pid, SIGKILL);
            ::kill(pid, SIGKILL);
            killed = true;
        }
        if (open) {
            pollfd wait{output, POLLIN, 0};
            const int ready = ::poll(&wait, 1, 100);
            if (ready > 0) {
                char chunk[4096];
                const ssize_t n = ::read(output, chunk, sizeof chunk);
                if (n > 0) {
                    // The budget left: with 16000 bytes logged and 4096 read, room is 384, so 384
                    // bytes are kept and 3712 are counted as dropped.
                    const std::size_t room = kMaxTaskOutput - std::min(logged, kMaxTaskOutput);
                    const std::size_t take = std::min(room, static_cast<std::size_t>(n));
                    kept.append(chunk, take);
                    logged += take;
                    dropped += static_cast<std::size_t>(n) - take;
                    logLines(false);
                } else if (n == 0 || (errno != EINTR && errno != EAGAIN)) {
                    open = false;
                }
            }
        } else {
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        const pid_t done = ::waitpid(pid, &status, WNOHANG);
        // ECHILD means there is no such child left to wait for; it counts as exited so that the
        // loop cannot go on forever.
        exited = done == pid || (done < 0 && errno == ECHILD);
    }
    // What is left in the pipe (a process of the session that outlived the
    // task may still hold it: no waiting for it).
    for (bool more = open; more;) {
        pollfd wait{output, POLLIN, 0};
        char chunk[4096];
        ssize_t n = 0;
        // A poll with no timeout makes the drain stop as soon as the pipe is empty, even while a
        // leftover process of the group still holds the write end.
        more = ::poll(&wait, 1, 0) > 0 && (n = ::read(output, chunk, sizeof chunk)) > 0;
        if (more) {
            const std::size_t room = kMaxTaskOutput - std::min(logged, kMaxTaskOutput);
            const std::size_t take = std::min(room, static_cast<std::size_t>(n));
            kept.append(chunk, take);
            logged += take;
            dropped += static_cast<std::size_t>(n) - take;
        }
    }
    ::close(output);
    logLines(true);
    if (dropped > 0)
        log_.Write("task", name + ": " + std::to_string(dropped) +
                               " more bytes of output not logged");
    // After a kill the reason is logged rather than the wait status; otherwise an exit status or
    // the ending signal is logged.
    if (killed && !ending_)
        log_.Write("task", name + " killed: still running after its time limit of " +
                               std::to_string(policy_.timeLimit.count()) + " s");
    else if (killed)
        log_.Write("task", name + " killed: the service ends");
    else if (WIFEXITED(status))
        log_.Write("task", name + " ended with status " + std::to_string(WEXITSTATUS(status)));
    else if (WIFSIGNALED(status))
        log_.Write("task", name + " ended by signal " + std::to_string(WTERMSIG(status)));
    // The rest of its session, should the task have left anything behind.
    ::kill(-pid, SIGKILL);
    *ended = true;
}

// Runs under threadMutex_. A thread whose flag is set has done its last step, so joining it here
// returns quickly and the list never keeps finished threads.
void ActNow::Track(std::thread thread, std::shared_ptr<std::atomic<bool>> ended) {
    std::lock_guard guard(threadMutex_);
    // The threads that have ended are collected first, so a long-running
    // service keeps no thread of its past.
    std::erase_if(messageThreads_, [](MessageThread& m) {
        if (!m.ended->load())
            return false;
        m.thread.join();
        return true;
    });
    messageThreads_.push_back({std::move(thread), std::move(ended)});
}

void ActNow::SendTaskMessage(const TaskMessage& message, std::string body, std::string charset,
                             int row) {
    const std::string name = "task " + std::to_string(row);
    // A recipient that is only blanks also means no mail; the task itself has already started by
    // this point.
    if (Trimmed(message.recipient).empty()) {
        log_.Write("task", name + ": the message has no recipient and is not sent");
        return;
    }
    monitor::TestMessageRequest request;
    {
        // The store lock covers only the reading of the settings; it is released before the mail
        // dialogue begins.
        auto lock = TakeStoreLock(StoreLock::InstallationCopy);
        const TServerSettings& settings = installation_.Settings();
        request.server = monitor::DiagnosticsServerAddress(settings, {});
        request.port = settings.Value(SettingsNumber::SMTPPortEdit);
    }
    request.recipient = Trimmed(message.recipient);
    request.sender = Trimmed(message.sender);
    request.testName = message.subject;
    monitor::ServiceMail mail{request.sender, request.recipient, message.subject, std::move(body),
                              std::move(charset)};
    request.wholeMessage = monitor::BuildServiceMail(mail, std::time(nullptr), HostName());
    // Each reply may take timeout_, and the whole dialogue three times that.
    request.replyTimeout = timeout_;
    request.deadline = timeout_ * 3;
    // The dialogue runs beside the task, not in the caller's way.
    auto ended = std::make_shared<std::atomic<bool>>(false);
    // The lambda holds its own copy of the request and the name, so the thread does not depend on
    // this call's locals.
    std::thread thread([this, request, name, ended] {
        const monitor::TestMessageResult result = monitor::SendTestMessage(request);
        log_.Write("task", name + (result.ok ? ": message sent to " + request.recipient
                                             : ": message not sent: " + result.reason));
        *ended = true;
    });
    Track(std::move(thread), std::move(ended));
}

// --- watchdog ------------------------------------------------------------------

bool ActNow::Probe(const WatchedServer& server, uint16_t port, std::string& reason) const {
    // The deadline is set before connecting, so the time the connect takes counts against the
    // sending and the reading. A server that connects and has no result expression counts as up,
    // once its send string (followed by CRLF) has gone out.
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
        // The answer comes from the watched server: bounded work per search
        // and a budget for all the searches of this check.
        const BoundedRegex expression(pattern, false, kAnswerRegexLimits);
        // A single budget is shared by all the searches of this check; the whole answer so far is
        // searched again after each chunk.
        RegexBudget budget(kAnswerRegexBudget);
        // An invalid expression marks the server down, and the read loop below is skipped because
        // up is false.
        if (!expression.Valid()) {
            reason = "the result expression is not valid: " + pattern;
            up = false;
        }
        std::string answer;
        bool matched = false;
        bool undecided = false;
        char chunk[2048];
        // Reading stops on a match, on an undecided search, at end-of-file or an error, at the
        // deadline, or at kMaxAnswer bytes.
        while (up && !matched && !undecided && answer.size() < kMaxAnswer &&
               monitor::WaitReady(fd, POLLIN, until, nullptr)) {
            const ssize_t n = ::recv(fd, chunk, sizeof chunk, 0);
            if (n < 0 && (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK))
                continue;
            if (n <= 0)
                break;
            // Appends only up to the cap: with 7000 bytes held and 2048 arriving, 8192 - 7000 =
            // 1192 bytes are kept.
            answer.append(chunk, static_cast<std::size_t>(std::min<ssize_t>(
                                     n, static_cast<ssize_t>(kMaxAnswer - answer.size()))));
            const RegexOutcome found = expression.Match(answer, &budget);
            matched = found == RegexOutcome::Found;
            undecided = found == RegexOutcome::Undecided;
        }
        if (up && undecided) {
            reason = "the answer takes too much work to match " + pattern;
            up = false;
        }
        if (up && !matched) {
            reason = answer.empty() ? "no answer" : "the answer does not match " + pattern;
            up = false;
        }
    }
    ::close(fd);
    return up;
}

// Sends one report and waits for the result; the recipient is also the sender. reason is set only
// when sending fails.
bool ActNow::SendReport(const std::string& recipient, const std::string& subject,
                        const std::string& body, std::string& reason) {
    monitor::TestMessageRequest request;
    {
        auto lock = TakeStoreLock(StoreLock::InstallationCopy);
        const TServerSettings& settings = installation_.Settings();
        request.server = monitor::DiagnosticsServerAddress(settings, {});
        request.port = settings.Value(SettingsNumber::SMTPPortEdit);
    }
    request.recipient = recipient;
    request.sender = recipient;
    request.testName = subject;
    request.wholeMessage = monitor::BuildServiceMail({recipient, recipient, subject, body, "ISO-8859-1"},
                                                     std::time(nullptr), HostName());
    request.replyTimeout = timeout_;
    request.deadline = timeout_ * 3;
    const monitor::TestMessageResult result = monitor::SendTestMessage(request);
    if (!result.ok)
        reason = result.reason;
    return result.ok;
}

// checkMutex_ makes checks run one at a time. If the files cannot be read or the watchdog is
// inactive, the result is empty and states_ stays as it was. For each line, the server is probed,
// the down state taken from states_ is updated, and at most one report is mailed: "unreachable"
// once the server has been down for the down time, and "back online" only after such a report and
// when NotifyAgain is set.
std::vector<WatchdogResult> ActNow::CheckWatchdog() {
    std::lock_guard checking(checkMutex_);
    std::vector<WatchdogResult> results;
    LocalConfigFiles files(installation_);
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
        // The port goes through Minutes: "8080" gives 8080 and "80; x" gives 80, while "abc", 0 or
        // anything above 65535 skips the line.
        const auto port = Minutes(server.port);
        if (Trimmed(server.server).empty() || !port || *port < 1 || *port > 65535) {
            log_.Write("watchdog", "skipped a line without a server or a valid port: " + line);
            continue;
        }
        result.port = static_cast<uint16_t>(*port);
        // The key uses the server text as written, so two spellings of one host keep separate
        // states.
        const std::string key = server.server + ":" + std::to_string(result.port);
        ServerState state = states_.count(key) ? states_[key] : ServerState{};
        result.up = Probe(server, result.port, result.reason);
        const std::string recipient = Trimmed(server.reportTo).empty()
                                          ? Trimmed(block->ReportEmail())
                                          : Trimmed(server.reportTo);
        // The line's own down time wins; with none, the block's value applies, and a negative
        // value counts as 0. A line value with no leading digit also gives 0, which means a report
        // on the first failed check.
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
            // The state is reset once the server is up, so the next outage counts from its own
            // first failure.
            state = ServerState{};
        } else {
            if (!state.down) {
                state.down = true;
                // downSince is set only on the first failed check of an outage. With 10 minutes
                // and a first failure at 12:00, checks before 12:10 only log, and the first check
                // at or after 12:10 mails the report.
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
                    // reported is set only when the mail went out, so a failed report is tried
                    // again at the next check that still finds the server down.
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

// exchange lets only one check thread run at a time; the thread clears the flag as its last step.
// A thread that cleared it has finished CheckWatchdog, so the join below waits only for it to
// exit. threadMutex_ keeps this join and the new assignment apart from WaitForCheck.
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

// The check thread is joined under the lock. The task and mail threads are moved out and joined
// after the lock is released, so Track is not blocked while they finish. A thread that Track adds
// in the meantime goes into the emptied list, and this call does not join it.
void ActNow::WaitForCheck() {
    std::vector<MessageThread> threads;
    {
        std::lock_guard guard(threadMutex_);
        if (checkThread_.joinable())
            checkThread_.join();
        threads = std::move(messageThreads_);
        messageThreads_.clear();
    }
    for (MessageThread& m : threads)
        m.thread.join();
}

} // namespace kestrova::controld
