// What the Control service does at once: a task of taskschedule.dat started
// only when the machine's owner listed its program (with a clean
// environment, its output in the log, killed at its time limit, its message
// file confined to the installation), and the watchdog's check of every
// watched server over real sockets (a server that answers, one that refuses,
// one that answers something else, one that stalls, one whose answer is
// built to make the expression backtrack), with the reports going to a real
// SMTP sink as Internet messages. The last tests ask a running
// kestrova-controld through its channel and its link, as the console and
// kestrova-admin do.

#include "controld/ActNow.h"

#include "../monitor/DiagPeers.h"
#include "RemoteTestSupport.h"
#include "TestSupport.h"
#include "controld/SessionLog.h"
#include "monitor/services/RemoteServices.h"
#include "monitor/services/ServiceChannels.h"
#include "policy/schedule/RemoteServerWatchdog.h"
#include "policy/schedule/TaskSchedule.h"
#include "store/files/ConfigFileAccess.h"
#include "store/install/Installation.h"
#include "store/install/LocalStore.h"
#include "store/settings/ServerSettings.h"
#include "store/settings/SettingsFields.h"
#include "support/FileSystem.h"
#include "support/PathForm.h"

#include <arpa/inet.h>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <gtest/gtest.h>
#include <mutex>
#include <netinet/in.h>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>

namespace kestrova::controld {
namespace {

namespace fs = std::filesystem;

// SplitCommandLine splits on blanks and tabs and keeps a quoted run as one word, blanks included.
// A doubled quote inside quotes becomes one quote, and a bare "" stays as an empty word. Shell
// characters are plain text. WatchedHost trims blanks and drops the scheme, user and password,
// port, IPv6 brackets and path, leaving only the host.
TEST(ActNowText, CommandLinesAndWatchedHosts) {
    const std::pair<const char*, std::vector<std::string>> lines[] = {
        {"", {}},
        {"  -a   b\t", {"-a", "b"}},
        {R"(-f "C:\Program Files\x.txt" /q)", {"-f", R"(C:\Program Files\x.txt)", "/q"}},
        {R"("" x)", {"", "x"}},
        {R"(say "a ""quoted"" word")", {"say", R"(a "quoted" word)"}},
        {"$(reboot);|`id`", {"$(reboot);|`id`"}}, // no shell reads them
    };
    // The text is streamed with a failure, so the row at fault is named.
    for (const auto& [text, words] : lines)
        EXPECT_EQ(SplitCommandLine(text), words) << text;
    const std::pair<const char*, const char*> hosts[] = {
        {"mail.example.test", "mail.example.test"},
        {" 192.0.2.1 ", "192.0.2.1"},
        {"http://www.example.test/status?x=1", "www.example.test"},
        {"https://user:pw@www.example.test:8443/", "www.example.test"},
        {"http://[2001:db8::1]:8080/", "2001:db8::1"},
        {"::1", "::1"},
        {"www.example.test/health", "www.example.test"},
    };
    // Bare IPv6 "::1" must come back whole, so a colon alone is not read as a port.
    for (const auto& [server, host] : hosts)
        EXPECT_EQ(WatchedHost(server), host) << server;
}

// The fixture is a demo installation in a scratch directory with its settings loaded. A session
// log sits in the scratch directory, outside the installation, and the ActNow under test is bound
// to both.
class ActNowTest : public ::testing::Test {
protected:
    void SetUp() override {
        // An empty path means the demo could not be made, and the next line stops the test.
        dir_ = test::MakeDemoInstallation(scratch_, "demo");
        ASSERT_FALSE(dir_.empty());
        installation_ = std::make_unique<Installation>(dir_);
        // The store is needed only to load the settings record. It is dropped when SetUp returns.
        LocalStore store(*installation_);
        ASSERT_TRUE(store.LoadSettingsRecord());
        // Log() reads this same path, so the tests see what the service wrote.
        log_ = std::make_unique<SessionLog>(scratch_.Path() + "controld.log");
        actNow_ = std::make_unique<ActNow>(*installation_, *log_);
    }
    void TearDown() override {
        // Waiting here keeps a started task or a message dialogue from outliving the log and
        // installation it uses.
        if (actNow_)
            actNow_->WaitForCheck();
    }
    std::string Log() const { return test::ReadAll(scratch_.Path() + "controld.log"); }
    // Lists the programs tasks may start (outside the installation) and
    // gives the service that list and the time limit.
    std::string Allow(const std::vector<std::string>& programs,
                      std::chrono::seconds limit = std::chrono::seconds(20)) {
        // The list opens with a comment and a blank line, so the service's reader must skip both
        // to find the programs.
        std::string text = "# the programs tasks may start\n\n";
        for (const std::string& program : programs)
            text += program + "\n";
        const std::string list = scratch_.Write("tasks.allow", text);
        // 0644 lets only the owner write. The cases below show that 0664 makes the list allow
        // nothing.
        fs::permissions(list, fs::perms(0644));
        // The policy is the list's path, the time limit and a flag that is false in every call
        // here.
        actNow_->SetTaskPolicy({list, limit, false});
        return list;
    }
    void WriteConfig(const std::string& name, const std::string& text) const {
        // An ASSERT in a void helper ends only the helper, not the test that called it.
        ASSERT_TRUE(WriteFileReplacing(installation_->Paths().ConfigFile(name), text));
    }
    // Waits for a file a started program writes (its last step is a rename,
    // so a file that is there is whole).
    std::string WaitForFile(const std::string& path) const {
        // After 20 s the file is read as it stands, so a file that never came shows as a mismatch,
        // not a hang.
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (!fs::exists(path) && std::chrono::steady_clock::now() < until)
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        return test::ReadAll(path);
    }

    test::ScratchDir scratch_;
    std::string dir_;
    std::unique_ptr<Installation> installation_;
    std::unique_ptr<SessionLog> log_;
    std::unique_ptr<ActNow> actNow_;
};

// A script that writes its arguments, its session and its standard input
// into `out`.
std::string RecorderScript(const test::ScratchDir& scratch, const std::string& out) {
    // The script writes each argument in brackets, then field 6 of /proc/$$/stat (its session id),
    // where its standard input leads and its working directory. It writes to out.tmp and renames
    // at the end, so WaitForFile never reads half a file.
    const std::string script = scratch.Write(
        "recorder.sh", "#!/bin/sh\n"
                       "{ for a in \"$@\"; do printf '[%s]' \"$a\"; done; echo;\n"
                       "  cut -d' ' -f6 /proc/$$/stat; readlink /proc/$$/fd/0; pwd; } > '" +
                           out +
                           ".tmp'\n"
                           "mv '" +
                           out + ".tmp' '" + out + "'\n");
    // 0755 makes it runnable and keeps group and others from writing it; a program they could
    // write is refused.
    fs::permissions(script, fs::perms(0755));
    return script;
}

TEST_F(ActNowTest, RunsTheTaskOfTheRowDetachedWithItsParameters) {
    test::SmtpSink sink(scratch_);
    ASSERT_TRUE(sink.Ready());
    // The SMTP port points at the sink, so the task's message is delivered there.
    installation_->Settings().SetValue(SettingsNumber::SMTPPortEdit, sink.Port());
    const std::string out = scratch_.Path() + "ran.txt";
    const std::string script = RecorderScript(scratch_, out);
    Allow({script});
    TaskLine task;
    task.program = script;
    // "two three" must arrive as one word, and $HOME;id as literal text: no shell expands it.
    task.parameters = "one \"two three\" $HOME;id";
    task.sendMessage = true;
    // TaskMessage takes the sender, recipient, subject, a flag and a last field. With the flag
    // false, that field is the body itself, as the expected message shows. Description() turns it
    // into the text the task row stores.
    task.message = TaskMessage{"jobs@example.test", "ops@example.test", "nightly job", false,
                               "The nightly job started."}
                       .Description();
    // A blank line between the rows does not shift them.
    WriteConfig("taskschedule.dat", "/bin/false|,,0,\r\n\r\n" + task.Format() + "\r\n");
    // Row 1 is the second non-blank row: the blank line between the rows is not counted.
    const TaskStart started = actNow_->RunTask(1);
    ASSERT_EQ(started.outcome, TaskOutcome::Started) << Log();
    const std::string text = WaitForFile(out);
    // The task's session id equals its own pid, so it leads a new session apart from the
    // service's.
    const std::string session = std::to_string(started.pid); // a session of its own
    EXPECT_EQ(text, "[one][two three][$HOME;id]\n" + session + "\n/dev/null\n" +
                        fs::path(script).parent_path().string() + "\n");
    // The test's own session differs, so the task is detached from it.
    EXPECT_NE(getsid(0), started.pid);
    // The message is sent in the background, so the log and the sink are read only after this
    // wait.
    actNow_->WaitForCheck(); // the message's dialogue has ended
    const std::string log = Log();
    EXPECT_NE(log.find("task 1 started: " + script), std::string::npos) << log;
    EXPECT_NE(log.find("task 1: message sent to ops@example.test"), std::string::npos) << log;
    const auto messages = sink.Messages();
    ASSERT_EQ(messages.size(), 1u);
    EXPECT_NE(messages[0].find("Subject: nightly job\r\n"), std::string::npos) << messages[0];
    // The header, an empty line, the body.
    EXPECT_NE(messages[0].find("\r\n\r\nThe nightly job started.\r\n"), std::string::npos)
        << messages[0];
}

// Row 0 names a program not listed and is Refused. Row 1 names none, and rows 2 and -1 lie outside
// the two-row list; these three are NotStarted, and each outcome gets its own log line.
TEST_F(ActNowTest, ATaskThatCannotRunIsLoggedAndStartsNothing) {
    Allow({"/bin/true"});
    WriteConfig("taskschedule.dat", "/nonexistent/program|x,,0,\r\n|,,0,\r\n");
    EXPECT_EQ(actNow_->RunTask(0).outcome, TaskOutcome::Refused);
    EXPECT_EQ(actNow_->RunTask(1).outcome, TaskOutcome::NotStarted);
    EXPECT_EQ(actNow_->RunTask(2).outcome, TaskOutcome::NotStarted);
    EXPECT_EQ(actNow_->RunTask(-1).outcome, TaskOutcome::NotStarted);
    const std::string log = Log();
    EXPECT_NE(log.find("task 0 refused: /nonexistent/program is not on the task allow-list"),
              std::string::npos)
        << log;
    EXPECT_NE(log.find("task 1 names no program"), std::string::npos) << log;
    // The count in this text is the number of rows, 2, not the largest index.
    EXPECT_NE(log.find("there is no task 2 (the list has 2)"), std::string::npos) << log;
}

// A script that leaves a marker when it runs: the proof that something ran.
std::string MarkerScript(const test::ScratchDir& scratch, const std::string& name,
                         const std::string& marker) {
    // The marker's existence after a run is the only sign that the script ran.
    const std::string script =
        scratch.Write(name, "#!/bin/sh\necho ran > '" + marker + "'\n");
    fs::permissions(script, fs::perms(0755));
    return script;
}

// The owner's list decides, by the file a path leads to; a list or a
// program that others could change, or that the link can write, allows
// nothing; a task whose message file leaves the installation starts nothing.
TEST_F(ActNowTest, OnlyProgramsTheOwnerListedRun) {
    // Both scripts write the same marker, so any run, listed or not, shows up.
    const std::string marker = scratch_.Path() + "marker";
    const std::string listed = MarkerScript(scratch_, "bin/listed.sh", marker);
    const std::string other = MarkerScript(scratch_, "bin/other.sh", marker);
    // A link to the listed script is allowed: the list is matched by the file a path leads to, not
    // by the path.
    fs::create_symlink(listed, scratch_.Path() + "bin/alias.sh");
    // This path lies in the installation's config directory, which the file commands can write.
    const std::string inside = ToHostPath(installation_->Paths().ConfigFile("tasks.allow"));
    struct Case {
        const char* what;
        std::string program;
        std::function<void()> arrange; // after the list is written
        std::string message;           // the task's message description
        TaskOutcome outcome;
        const char* logged;
    };
    // The flag is true here, so the last field names a file; this one climbs out with backslashed
    // "..", and the next is absolute.
    const std::string shadow = TaskMessage{"a@example.test", "b@example.test", "s", true,
                                           R"(..\..\..\..\..\..\..\..\etc\shadow)"}
                                   .Description();
    const std::string absolute =
        TaskMessage{"a@example.test", "b@example.test", "s", true, "/etc/shadow"}.Description();
    const std::string list = scratch_.Path() + "tasks.allow";
    // Each case sets up one condition and names the outcome and a piece of the log line it must
    // produce.
    const Case cases[] = {
        {"not listed", other, {}, "", TaskOutcome::Refused, "is not on the task allow-list"},
        {"a bare name not listed", "sh", {}, "", TaskOutcome::Refused,
         "is not on the task allow-list"},
        {"listed, named through a link", scratch_.Path() + "bin/alias.sh", {}, "",
         TaskOutcome::Started, "started"},
        {"a list others may write", listed,
         [&] { fs::permissions(list, fs::perms(0664)); }, "", TaskOutcome::Refused,
         "is writable by group or others"},
        {"a list in the installation", listed,
         [&] {
             // The list is copied into the installation and the policy is pointed at the copy.
             fs::copy_file(list, inside, fs::copy_options::overwrite_existing);
             actNow_->SetTaskPolicy({inside, std::chrono::seconds(20), false});
         },
         "", TaskOutcome::Refused, "which the file commands can write"},
        {"no list", listed,
         [&] { actNow_->SetTaskPolicy({list + ".missing", std::chrono::seconds(20), false}); },
         "", TaskOutcome::Refused, "no program may be started"},
        {"a program others may change", listed,
         [&] { fs::permissions(listed, fs::perms(0777)); }, "", TaskOutcome::Refused,
         "is writable by group or others"},
        {"a message file climbing out", listed, {}, shadow, TaskOutcome::Refused,
         "lies outside the installation"},
        {"a message file elsewhere", listed, {}, absolute, TaskOutcome::Refused,
         "lies outside the installation"},
    };
    // Each case starts from the same state. The marker is removed, the script is set back to 0755
    // (one case makes it 0777) and the list is rewritten at 0644 with a fresh policy. Then arrange
    // changes one thing.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        fs::remove(marker);
        fs::permissions(listed, fs::perms(0755));
        Allow({listed});
        if (c.arrange)
            c.arrange();
        TaskLine task;
        task.program = c.program;
        task.sendMessage = !c.message.empty();
        task.message = c.message;
        // One row only, so every case runs task 0.
        WriteConfig("taskschedule.dat", task.Format() + "\r\n");
        // The log's length before the run, so only this case's lines are searched.
        const std::size_t logged = Log().size();
        EXPECT_EQ(actNow_->RunTask(0).outcome, c.outcome);
        // A started script has written its marker by the time this returns, so the check on the
        // next line cannot race it.
        actNow_->WaitForCheck(); // a task that started has ended
        EXPECT_EQ(fs::exists(marker), c.outcome == TaskOutcome::Started);
        const std::string log = Log().substr(logged);
        EXPECT_NE(log.find(c.logged), std::string::npos) << log;
    }
}

// The program gets nothing of the service's environment, its output lands
// in the log (bounded), and a task still running at its time limit is killed
// with what it started.
TEST_F(ActNowTest, TasksRunCleanLoggedAndWithinTheirTimeLimit) {
    ::setenv("KESTROVA_SECRET_OF_THE_SERVICE", "leaked", 1);
    // The talker prints its environment one entry per line, writes to stderr, prints an escape
    // sequence and 40000 'z' bytes, then exits with 3.
    const std::string talker = scratch_.Write(
        "bin/talker.sh", "#!/bin/sh\n"
                         "tr '\\0' '\\n' < /proc/$$/environ\n"
                         "echo 'to stderr' >&2\n"
                         "printf '\\033[31mred\\n'\n"
                         "head -c 40000 /dev/zero | tr '\\0' 'z'\n"
                         "exit 3\n");
    // The sleeper starts a background child, prints its pid, and sleeps 300 s, far past the 1 s
    // limit.
    const std::string sleeper = scratch_.Write("bin/sleeper.sh", "#!/bin/sh\n"
                                                                 "sleep 300 &\n"
                                                                 "echo \"child $!\"\n"
                                                                 "sleep 300\n");
    fs::permissions(talker, fs::perms(0755));
    fs::permissions(sleeper, fs::perms(0755));
    // A 1 s limit applies to both tasks.
    Allow({talker, sleeper}, std::chrono::seconds(1));
    WriteConfig("taskschedule.dat",
                talker + "|,,0,\r\n" + sleeper + "|,,0,\r\n");
    const auto start = std::chrono::steady_clock::now();
    ASSERT_EQ(actNow_->RunTask(0).outcome, TaskOutcome::Started) << Log();
    const TaskStart sleeping = actNow_->RunTask(1);
    ASSERT_EQ(sleeping.outcome, TaskOutcome::Started) << Log();
    // This returns only when both tasks have ended, the sleeper by being killed.
    actNow_->WaitForCheck();
    // 60 s is far below the sleeper's 300 s, so passing shows it was killed, not left to finish.
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(60)); // a ceiling
    ::unsetenv("KESTROVA_SECRET_OF_THE_SERVICE");
    const std::string log = Log();
    // The environment is the fixed search path and nothing else.
    std::vector<std::string> environment;
    // Each task 0 output line is scanned; 15 is the length of "task 0 output: ".
    for (std::size_t at = log.find("task 0 output: "); at != std::string::npos;
         at = log.find("task 0 output: ", at + 1)) {
        // The rest of the line, from the end of the prefix up to its newline.
        const std::string line = log.substr(at + 15, log.find('\n', at) - at - 15);
        // Lines with '=' are environment entries; the run of 'z' is left out.
        if (line.find('=') != std::string::npos && line.find("zzz") == std::string::npos)
            environment.push_back(line);
    }
    // The only entry is the fixed PATH; the variable set at the start never reaches the task.
    EXPECT_EQ(environment, std::vector<std::string>{"PATH=/usr/local/bin:/usr/bin:/bin"}) << log;
    EXPECT_EQ(log.find("leaked"), std::string::npos);
    EXPECT_NE(log.find("task 0 output: to stderr\n"), std::string::npos) << log;
    // The escape byte is logged as '?', so no raw control byte reaches the log.
    EXPECT_NE(log.find("task 0 output: ?[31mred\n"), std::string::npos) << log; // no escapes
    // Output past a bound is counted, not logged, which keeps the log under the 40000 bytes
    // written.
    EXPECT_NE(log.find("more bytes of output not logged"), std::string::npos) << log;
    EXPECT_LT(log.size(), 40000u);
    EXPECT_NE(log.find("task 0 ended with status 3"), std::string::npos) << log;
    EXPECT_NE(log.find("task 1 killed: still running after its time limit of 1 s"),
              std::string::npos)
        << log;
    // Neither the task nor the child it left in its session runs on.
    const auto child = log.find("task 1 output: child ");
    ASSERT_NE(child, std::string::npos) << log;
    // 21 is the length of "task 1 output: child ", and the child's pid follows it.
    const int childPid = std::stoi(log.substr(child + 21));
    // The task and its child must be gone, or left only as zombies awaiting reaping.
    for (const int pid : {sleeping.pid, childPid}) {
        const std::string stat = test::ReadAll("/proc/" + std::to_string(pid) + "/stat");
        // An empty stat means no such process. ") Z " is the zombie state that follows the name in
        // /proc/<pid>/stat.
        const bool gone = stat.empty() || stat.find(") Z ") != std::string::npos;
        EXPECT_TRUE(gone) << pid << ": " << stat;
    }
}

// A task's mail: an Internet message with its subject as an encoded word and
// its body in its charset, as a mail reader (Python's email package here)
// reads it back.
TEST_F(ActNowTest, TheTaskMailIsAnInternetMessage) {
    test::SmtpSink sink(scratch_);
    ASSERT_TRUE(sink.Ready());
    // The sink's port, so the task mail is delivered there.
    installation_->Settings().SetValue(SettingsNumber::SMTPPortEdit, sink.Port());
    Allow({"/bin/true"});
    // Latin-1 bytes, and a line that opens with a dot, both of which must come back intact.
    WriteConfig("nightly.txt", "Gr\xfc\xdf" "e aus K\xf6ln\n.a line with a dot\nlast line");
    TaskLine task;
    task.program = "/bin/true";
    task.sendMessage = true;
    // The sender has a display name, and the subject holds a non-ASCII byte. The flag is true, so
    // the last field names a file in the config directory.
    task.message = TaskMessage{"Backup <jobs@example.test>", "ops@example.test",
                               "Sauvegarde r\xe9ussie", true, "nightly.txt"}
                       .Description();
    WriteConfig("taskschedule.dat", task.Format() + "\r\n");
    ASSERT_EQ(actNow_->RunTask(0).outcome, TaskOutcome::Started) << Log();
    actNow_->WaitForCheck();
    const auto messages = sink.Messages();
    ASSERT_EQ(messages.size(), 1u) << Log();
    // The message data is what follows the first "\n\n" of the sink's record.
    const std::string data = messages[0].substr(messages[0].find("\n\n") + 2);
    // The header runs up to and includes its last CRLF.
    const std::string header = data.substr(0, data.find("\r\n\r\n") + 2);
    // The subject is a Q-encoded word carrying its charset, with blanks written as '_'.
    EXPECT_NE(header.find("Subject: =?ISO-8859-1?Q?Sauvegarde_r=E9ussie?=\r\n"),
              std::string::npos)
        << header;
    for (const char* field : {"Date: ", "From: Backup <jobs@example.test>\r\n",
                              "To: ops@example.test\r\n", "Message-ID: <"})
        EXPECT_NE(header.find(field), std::string::npos) << field << " in " << header;
    // Every LF of the data must follow a CR; a bare LF fails with its offset.
    for (std::size_t i = 0; i < data.size(); ++i) {
        if (data[i] == '\n') {
            ASSERT_EQ(data[i - 1], '\r') << "a bare LF at " << i;
        }
    }

    // Read back by an independent mail reader.
    const std::string file = scratch_.Write("mail.eml", data);
    // The reader prints the subject, charset, body, defect count and whether a Message-ID exists,
    // joined by '|'.
    const std::string script = scratch_.Write(
        "read.py", "import sys, email, email.policy\n"
                   "m = email.message_from_binary_file(open(sys.argv[1], 'rb'),"
                   " policy=email.policy.default)\n"
                   "sys.stdout.buffer.write((m['subject'] + '|' + m.get_content_charset() + '|' +"
                   " m.get_content() + '|' + str(len(m.defects)) + '|' +"
                   " str(m['message-id'] is not None)).encode('utf-8'))\n");
    // Python 3's email package parses the file; a nonzero exit fails the check at pclose.
    FILE* pipe = ::popen(("/usr/bin/python3 " + script + " " + file).c_str(), "r");
    ASSERT_NE(pipe, nullptr);
    std::string read;
    char buffer[512];
    for (std::size_t n; (n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0;)
        read.append(buffer, n);
    EXPECT_EQ(::pclose(pipe), 0);
    // Python gives the text back in UTF-8 and the body ends with a newline. No defects and a
    // Message-ID are expected.
    EXPECT_EQ(read, "Sauvegarde r\xc3\xa9ussie|iso-8859-1|Gr\xc3\xbc\xc3\x9f" "e aus "
                    "K\xc3\xb6ln\n.a line with a dot\nlast line\n|0|True");
}

// A TCP peer on 127.0.0.1: answers each connection by what `answer` makes
// of the first line it reads, or never answers (stall).
class WatchedPeer {
public:
    // The port is left zero, so bind takes a free one on loopback. getsockname reads it back, and
    // the serving thread starts last, once every field is set.
    explicit WatchedPeer(std::function<std::string(const std::string&)> answer, bool stall = false)
        : answer_(std::move(answer)), stall_(stall) {
        fd_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a);
        listen(fd_, 8);
        socklen_t size = sizeof a;
        getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &size);
        port_ = ntohs(a.sin_port);
        thread_ = std::thread([this] { Serve(); });
    }
    // Shutting the listening socket makes accept fail, so Serve returns and join can finish. The
    // socket is closed only after the thread no longer uses it.
    ~WatchedPeer() {
        shutdown(fd_, SHUT_RDWR);
        thread_.join();
        close(fd_);
    }
    uint16_t Port() const { return port_; }
    // The serving thread appends under the same mutex, so a copy is returned.
    std::vector<std::string> Received() {
        std::lock_guard lock(mutex_);
        return received_;
    }

private:
    // Connections are served one at a time, in order.
    void Serve() {
        for (;;) {
            const int c = accept(fd_, nullptr, nullptr);
            if (c < 0)
                return;
            std::string line;
            char ch = 0;
            // With a 2 s receive timeout, a client that sends nothing cannot hold the peer
            // forever.
            timeval t{2, 0};
            setsockopt(c, SOL_SOCKET, SO_RCVTIMEO, &t, sizeof t);
            if (!stall_) {
                // Bytes are read one by one until LF, end of stream or timeout, so the line holds
                // whatever arrived.
                while (recv(c, &ch, 1, 0) == 1) {
                    line += ch;
                    if (ch == '\n')
                        break;
                }
                const std::string reply = answer_(line);
                // MSG_NOSIGNAL turns a closed client into an error instead of a SIGPIPE that would
                // end the test.
                send(c, reply.data(), reply.size(), MSG_NOSIGNAL);
            } else {
                // A stalling peer only reads and never answers, and it records an empty line.
                while (recv(c, &ch, 1, 0) == 1) {
                }
            }
            {
                std::lock_guard lock(mutex_);
                received_.push_back(line);
            }
            close(c);
        }
    }

    std::function<std::string(const std::string&)> answer_;
    bool stall_;
    int fd_ = -1;
    uint16_t port_ = 0;
    std::thread thread_;
    std::mutex mutex_;
    std::vector<std::string> received_;
};

TEST_F(ActNowTest, TheCheckProbesEveryServerAndReportsOnce) {
    test::SmtpSink sink(scratch_);
    ASSERT_TRUE(sink.Ready());
    installation_->Settings().SetValue(SettingsNumber::SMTPPortEdit, sink.Port());
    // 800 ms per probe is below the peer's 2 s, so the stalled server is judged "no answer" by the
    // service, not by the peer.
    actNow_->SetTimeout(std::chrono::milliseconds(800));

    WatchedPeer good([](const std::string& line) {
        return line == "PING\r\n" ? "+OK pong, all fine\r\n" : "-ERR\r\n";
    });
    WatchedPeer wrong([](const std::string&) { return "500 something else\r\n"; });
    WatchedPeer stalled(nullptr, true);
    // Nothing listens on this port, so the probe is refused.
    const uint16_t refused = test::FreePort(SOCK_STREAM);

    TRemoteServerBlock block;
    block.SetActive(true);
    // With no down time, a server is reported at its first failed check.
    block.SetDownTime(0);
    block.SetReportEmail("ops@example.test");
    block.SetNotifyAgain(true);
    // After the port, a row holds the minutes of down time, a report address, the text to send and
    // the expression the answer must match. Empty fields fall back to the block's.
    const auto line = [](const std::string& server, uint16_t port, const std::string& rest) {
        return server + ":" + std::to_string(port) + "," + rest + "\r\n";
    };
    // The second row is the URL form with the colon escaped. It resolves to the same good peer,
    // which is why good receives PING twice.
    ScheduleListText list(
        line("127.0.0.1", good.Port(), ",,PING,^\\+OK .*fine") +
        line("http%3A//127.0.0.1/status", good.Port(), ",,PING,pong, all") + // the URL form
        line("127.0.0.1", refused, ",,,") +
        line("127.0.0.1", wrong.Port(), "60,boss@example.test,HELO x,^250") + // 60 minutes
        line("127.0.0.1", stalled.Port(), ",,,.") + line("nothing", 0, ",,,"));
    LocalConfigFiles files{kestrova::LocalWriteContext({})};
    ASSERT_TRUE(WriteRemoteServerWatchdog(files, installation_->Paths(), block, list));

    auto results = actNow_->CheckWatchdog();
    // Six rows, but the one with port 0 is skipped, leaving five results.
    ASSERT_EQ(results.size(), 5u) << Log(); // the line without a port is skipped
    EXPECT_TRUE(results[0].up) << results[0].reason;
    EXPECT_TRUE(results[1].up) << results[1].reason;
    EXPECT_FALSE(results[2].up);
    EXPECT_TRUE(results[2].reported); // no down time: reported at once
    EXPECT_FALSE(results[3].up);
    EXPECT_EQ(results[3].reason, "the answer does not match ^250");
    // This row's own 60 minutes replace the block's 0, so a first failure is not reported.
    EXPECT_FALSE(results[3].reported); // down for less than its 60 minutes
    EXPECT_FALSE(results[4].up);
    EXPECT_EQ(results[4].reason, "no answer");
    EXPECT_TRUE(results[4].reported);
    EXPECT_EQ(good.Received(), (std::vector<std::string>{"PING\r\n", "PING\r\n"}));
    auto messages = sink.Messages();
    // The refused and the stalled server are reported; the one within its 60 minutes is not.
    ASSERT_EQ(messages.size(), 2u);
    const std::string refusedKey = "127.0.0.1:" + std::to_string(refused);
    EXPECT_NE(messages[0].find("Subject: Remote server " + refusedKey + " is unreachable\r\n"),
              std::string::npos)
        << messages[0];
    EXPECT_NE(messages[0].find("To: ops@example.test\r\n"), std::string::npos);
    // An Internet message: the header fields, one empty line, then the body.
    {
        // The header ends at the first CRLF CRLF, and the body starts with the sentence naming the
        // server.
        const std::string data = messages[0].substr(messages[0].find("\n\n") + 2);
        const std::size_t end = data.find("\r\n\r\n");
        ASSERT_NE(end, std::string::npos) << data;
        EXPECT_NE(data.substr(0, end).find("Subject: Remote server "), std::string::npos) << data;
        EXPECT_EQ(data.substr(end + 4).rfind("The remote server " + refusedKey, 0), 0u) << data;
    }

    // Checked again: nothing is reported twice; the refusing server now
    // answers and is reported back online.
    int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    // Listening on the port that refused makes the next check find it up. listen alone completes
    // the handshake, so no accept is needed.
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(refused);
    int one = 1;
    setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    ASSERT_EQ(bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
    listen(fd, 4);
    // The second check runs with the same service, which remembers what it already reported.
    results = actNow_->CheckWatchdog();
    close(fd);
    ASSERT_EQ(results.size(), 5u);
    EXPECT_TRUE(results[2].up);
    // backOnline marks the first check that finds a reported server up again.
    EXPECT_TRUE(results[2].backOnline);
    EXPECT_FALSE(results[3].reported);
    EXPECT_FALSE(results[4].reported);
    messages = sink.Messages();
    // Only one new message, the back-online report; nothing is reported twice.
    ASSERT_EQ(messages.size(), 3u);
    EXPECT_NE(messages[2].find("Subject: Remote server " + refusedKey + " is back online\r\n"),
              std::string::npos)
        << messages[2];

    // An inactive watchdog checks nothing.
    block.SetActive(false);
    // The same rows are written with the block inactive: no server is probed and the log says why.
    ASSERT_TRUE(WriteRemoteServerWatchdog(files, installation_->Paths(), block, list));
    EXPECT_TRUE(actNow_->CheckWatchdog().empty());
    EXPECT_NE(Log().find("the watchdog is not active"), std::string::npos);
}

// A watched server whose banner makes the expression backtrack: the check
// ends, calls the server down for not matching, and checks the next one.
TEST_F(ActNowTest, ABannerBuiltToBacktrackIsNoMatchAndNoHang) {
    actNow_->SetTimeout(std::chrono::milliseconds(3000));
    // 8000 'a' before "!b" make (a|aa)*b try a huge number of splits; the service must give up and
    // call it no match.
    const std::string banner = std::string(8000, 'a') + "!b\r\n";
    WatchedPeer hostile([&](const std::string&) { return banner; });
    WatchedPeer good([](const std::string&) { return "220 ready\r\n"; });
    TRemoteServerBlock block;
    block.SetActive(true);
    block.SetDownTime(60);
    const std::string lines = "127.0.0.1:" + std::to_string(hostile.Port()) +
                              ",,,HELO x,(a|aa)*b\r\n127.0.0.1:" + std::to_string(good.Port()) +
                              ",,,HELO x,^220\r\n";
    LocalConfigFiles files{kestrova::LocalWriteContext({})};
    ASSERT_TRUE(WriteRemoteServerWatchdog(files, installation_->Paths(), block,
                                          ScheduleListText(lines)));
    const auto start = std::chrono::steady_clock::now();
    const auto results = actNow_->CheckWatchdog();
    // The ceiling shows the work was cut off, not left to finish.
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(30)); // a ceiling
    ASSERT_EQ(results.size(), 2u) << Log();
    EXPECT_FALSE(results[0].up);
    EXPECT_EQ(results[0].reason, "the answer takes too much work to match (a|aa)*b");
    // The hostile server does not stop the check of the next one.
    EXPECT_TRUE(results[1].up) << results[1].reason;
}

// kestrova-admin asks the running service through its channel, as the
// console's "&Run Now" and "&Check Now" do.
TEST(ActNowService, TheServiceActsOnItsChannel) {
    test::ScratchDir scratch;
    const std::string dir = test::MakeDemoInstallation(scratch, "demo");
    ASSERT_FALSE(dir.empty());
    const std::string out = scratch.Path() + "ran.txt";
    const std::string script = RecorderScript(scratch, out);
    Installation installation(dir);
    ASSERT_TRUE(WriteFileReplacing(installation.Paths().ConfigFile("taskschedule.dat"),
                                   script + "|via-channel,,0,\r\n"));
    const std::string allow = scratch.Write("tasks.allow", script + "\n");
    test::ControldProcess daemon;
    // The service gets the allow list through --task-allow.
    ASSERT_TRUE(daemon.Start(dir, {"--task-allow", allow}));
    // "tasks run 1" counts from 1, so it runs row 0, the only row.
    const test::RunResult run = test::RunAdmin(scratch, {"--install", dir, "tasks", "run", "1"});
    EXPECT_EQ(run.exitCode, 0) << run.err;
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (!fs::exists(out) && std::chrono::steady_clock::now() < until)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    // "[via-channel]" and its newline are 14 characters: the recorder got the row's parameters.
    EXPECT_EQ(test::ReadAll(out).substr(0, 14), "[via-channel]\n");

    // The demo's watchdog is not active: the service says so in its log.
    const test::RunResult check = test::RunAdmin(scratch, {"--install", dir, "watchdog", "check"});
    EXPECT_EQ(check.exitCode, 0) << check.err;
    std::string log;
    // The log is searched for anywhere in the installation tree until it mentions the watchdog, or
    // 20 s after the first deadline.
    while (log.find("watchdog") == std::string::npos &&
           std::chrono::steady_clock::now() < until + std::chrono::seconds(20)) {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        for (const auto& entry : fs::recursive_directory_iterator(dir))
            if (entry.path().filename() == "controld.log")
                log = test::ReadAll(entry.path().string());
    }
    // The run requested as task 1 is logged as task 0.
    EXPECT_NE(log.find("task 0 started: " + script), std::string::npos) << log;
    EXPECT_NE(log.find("the watchdog is not active; nothing is checked"), std::string::npos) << log;
}

// A running kestrova-controld refuses a task whose program its owner did not
// list, and says so: status 2 of 4131 through the link, answer 2 on its
// channel (kestrova-admin exits 1 naming the refusal); nothing ran. A list
// that others could change stops the service at start.
TEST(ActNowService, ARefusalIsToldThroughTheLinkAndTheChannelAndNothingRuns) {
    test::ScratchDir scratch;
    const std::string dir = test::MakeDemoInstallation(scratch, "demo");
    ASSERT_FALSE(dir.empty());
    const std::string marker = scratch.Path() + "marker";
    const std::string listed = MarkerScript(scratch, "bin/listed.sh", marker);
    const std::string other = MarkerScript(scratch, "bin/other.sh", marker);
    Installation installation(dir);
    TaskLine climbing;
    climbing.program = listed;
    climbing.sendMessage = true;
    // Row 1 starts a listed program, but its message file climbs out of the installation.
    climbing.message = TaskMessage{"a@example.test", "b@example.test", "s", true,
                                   R"(..\..\..\..\..\..\..\..\etc\shadow)"}
                           .Description();
    // Rows: a program not listed, the climbing message, and sh -c writing the marker. A bare sh
    // resolves to /bin/sh, which is not listed.
    ASSERT_TRUE(WriteFileReplacing(installation.Paths().ConfigFile("taskschedule.dat"),
                                   other + "|,,0,\r\n" + climbing.Format() + "\r\nsh|-c " +
                                       "\"echo ran > " + marker + "\",,0,\r\n"));
    const std::string allow = scratch.Write("tasks.allow", listed + "\n");
    test::ControldProcess daemon;
    ASSERT_TRUE(daemon.Start(dir, {"--task-allow", allow}));
    remote::TCommUnit link;
    ASSERT_TRUE(test::ConnectAndLogIn(link, daemon.Port()));
    // Each row is asked for twice, through the link and through kestrova-admin, and refused both
    // times.
    for (int row = 0; row < 3; ++row) {
        const auto status = monitor::SendRemoteServiceMessage(
            link, 2, monitor::ServiceMessage::Reload, monitor::ActNow::RunTask, row);
        ASSERT_TRUE(status.has_value()) << row;
        // Status 2 is the refusal through the link.
        EXPECT_EQ(*status, 2) << row;
        // The command line counts the tasks from 1; the message, from 0.
        const test::RunResult run =
            test::RunAdmin(scratch, {"--install", dir, "tasks", "run", std::to_string(row + 1)});
        // kestrova-admin exits 1 and names the refused task in its error text.
        EXPECT_EQ(run.exitCode, 1) << row;
        EXPECT_NE(run.err.find("refused to run task " + std::to_string(row + 1)), std::string::npos)
            << run.err;
    }
    // A short wait gives anything wrongly started time to write the marker.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    EXPECT_FALSE(fs::exists(marker));
    std::string log;
    for (const auto& entry : fs::recursive_directory_iterator(dir))
        if (entry.path().filename() == "controld.log")
            log = test::ReadAll(entry.path().string());
    EXPECT_NE(log.find("task 0 refused: " + other + " is not on the task allow-list"),
              std::string::npos)
        << log;
    EXPECT_NE(log.find("task 1 refused: the message file"), std::string::npos) << log;
    // The bare sh is logged by the canonical path it leads to.
    EXPECT_NE(log.find("(" + fs::canonical("/bin/sh").string() +
                       ") is not on the task allow-list"),
              std::string::npos)
        << log;
    // The service is stopped before the list is made writable, so the next Start is a fresh one.
    daemon.Stop();

    // A list others can write makes the service refuse to start at all.
    fs::permissions(allow, fs::perms(0666));
    EXPECT_FALSE(daemon.Start(dir, {"--task-allow", allow}));
}

} // namespace
} // namespace kestrova::controld
