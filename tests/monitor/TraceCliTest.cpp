// kestrova-admin trace as a separate process: locally on a demo installation's
// day logs and through a real kestrova-controld, the same sessions either
// way; links and FIFOs among the logs named and never read; --follow
// printing a session the service logs while it runs; the index beside the
// logs made and set aside as the logs change.

#include "RemoteTestSupport.h"
#include "monitor/trace/TraceRemote.h"

#include <algorithm>
#include <chrono>
#include <ctime>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <thread>

namespace kestrova::test {
namespace {

std::string Lines(std::string_view ip, std::string_view id, std::string_view protocol,
                  std::string_view date, int hour, int minute,
                  std::initializer_list<std::string_view> texts) {
    std::string out;
    int second = 0;
    for (std::string_view text : texts) {
        char head[256];
        std::snprintf(head, sizeof head, "%.*s [%.*s] %.*s in %.*s at %02d:%02d:%02d ",
                      static_cast<int>(ip.size()), ip.data(), static_cast<int>(id.size()),
                      id.data(), static_cast<int>(protocol.size()), protocol.data(),
                      static_cast<int>(date.size()), date.data(), hour, minute, second++);
        out += head + std::string(text) + "\r\n";
    }
    return out;
}

class TraceCli : public testing::Test {
protected:
    void SetUp() override {
        dir_ = MakeDemoInstallation(scratch_, "served");
        ASSERT_FALSE(dir_.empty());
        std::filesystem::create_directories(dir_ + "logs");
        std::ofstream(dir_ + "logs/s20260314.log", std::ios::binary)
            << Lines("192.0.2.10", "00000010", "SMTP", "2026/03/14", 9, 0,
                     {"Connected", "220 ready", "MAIL FROM:<bob@sender.test> SIZE=900",
                      "RCPT TO:<ann@kestrova-demo.test>", "RCPT TO:<zed@kestrova-demo.test>",
                      "DATA", "250 ok", "250 ok", "550 5.1.1 No such user", "354 go",
                      "250 2.0.0 queued", "QUIT", "221 bye", "Disconnected"})
            << Lines("198.51.100.7", "00000011", "SMTP", "2026/03/14", 10, 0,
                     {"Connected", "220 ready", "MAIL FROM:<spam@spam.test>", "250 ok",
                      "RCPT TO:<ann@kestrova-demo.test>", "554 5.7.1 Blocked", "QUIT",
                      "Disconnected"});
        std::ofstream(dir_ + "logs/p20260315.log", std::ios::binary)
            << Lines("192.0.2.20", "00000060", "POP3", "2026/03/15", 8, 0,
                     {"Connected", "+OK ready", "USER ann@kestrova-demo.test", "+OK",
                      "PASS x", "+OK", "RETR 1", "+OK", "QUIT", "+OK", "Disconnected"});
        passwordFile_ = scratch_.Write("password.txt", std::string(kDemoAdminPassword) + "\n");
        ASSERT_TRUE(daemon_.Start(dir_, {"--failed-login-delay", "0"}));
    }
    RunResult Admin(std::vector<std::string> args, bool remote) {
        if (remote)
            args.insert(args.begin(), {"--remote", "127.0.0.1:" + std::to_string(daemon_.Port()),
                                       "--user", kDemoAdmin, "--password-file", passwordFile_});
        else
            args.insert(args.begin(), {"--install", dir_});
        return RunAdmin(scratch_, args);
    }

    ScratchDir scratch_;
    std::string dir_;
    std::string passwordFile_;
    ControldProcess daemon_;
};

TEST_F(TraceCli, TheSameSessionsLocallyAndThroughTheControlService) {
    const std::string accepted =
        "2026/03/14 09:00:00  SMTP in  192.0.2.10  [00000010]  accepted (250 2.0.0 queued)  "
        "from <bob@sender.test> size 900 to <ann@kestrova-demo.test> 250 "
        "<zed@kestrova-demo.test> 550 => 250 2.0.0 queued\n";
    const std::string refused =
        "2026/03/14 10:00:00  SMTP in  198.51.100.7  [00000011]  refused (554 5.7.1 Blocked)  "
        "from <spam@spam.test> to <ann@kestrova-demo.test> 554\n";
    const std::string pop3 = "2026/03/15 08:00:00  POP3 in  192.0.2.20  [00000060]  accepted "
                             "(+OK)  login ann@kestrova-demo.test, retrieved 1\n";
    struct Case {
        std::vector<std::string> args;
        std::string out;
    };
    const Case cases[] = {
        {{"trace", "--to", "ann@kestrova-demo.test"}, pop3 + refused + accepted},
        {{"trace", "--to", "ann@*", "--protocol", "smtp"}, refused + accepted},
        {{"trace", "--from", "*@sender.test", "--to", "zed@kestrova-demo.test"}, accepted},
        {{"trace", "--outcome", "refused"}, refused},
        {{"trace", "--ip", "198.51.*.*"}, refused},
        {{"trace", "--since", "2026/03/14 09:30", "--until", "2026-03-14"}, refused},
        {{"trace", "--text", "no such USER"}, accepted},
        {{"trace", "--to", "kestrova-demo.test", "--limit", "1"}, pop3},
        {{"trace", "--to", "nobody@kestrova-demo.test"}, ""},
    };
    for (const Case& c : cases) {
        std::string local;
        for (bool remote : {false, true}) {
            SCOPED_TRACE(c.args[2] + (remote ? " remotely" : " locally"));
            const RunResult run = Admin(c.args, remote);
            ASSERT_EQ(run.exitCode, 0) << run.err;
            EXPECT_EQ(run.out, c.out);
        }
    }
    // The session's lines and the JSON form: the same bytes both ways.
    std::string first;
    for (bool remote : {false, true}) {
        const RunResult lines =
            Admin({"trace", "--to", "zed@kestrova-demo.test", "--lines"}, remote);
        ASSERT_EQ(lines.exitCode, 0) << lines.err;
        EXPECT_NE(lines.out.find("\n    192.0.2.10 [00000010] SMTP in 2026/03/14 at 09:00:13 "
                                 "Disconnected\n"),
                  std::string::npos)
            << lines.out;
        const RunResult json =
            Admin({"trace", "--outcome", "refused", "--json", "--lines"}, remote);
        ASSERT_EQ(json.exitCode, 0) << json.err;
        EXPECT_NE(json.out.find("\"outcome\": \"refused\", \"reply\": {\"code\": 554, \"text\": "
                                "\"5.7.1 Blocked\"}"),
                  std::string::npos)
            << json.out;
        if (remote)
            EXPECT_EQ(lines.out + json.out, first);
        else
            first = lines.out + json.out;
    }
    // Bad input: exit 2 and one line.
    for (const auto& args : std::vector<std::vector<std::string>>{
             {"trace", "--outcome", "lost"},
             {"trace", "--since", "2026/02/30"},
             {"trace", "--to"},
             {"trace", "stray"},
             {"trace", "--protocol", "ftp"}}) {
        const RunResult bad = Admin(args, false);
        EXPECT_EQ(bad.exitCode, 2) << args[1];
        EXPECT_FALSE(bad.err.empty());
    }
    const RunResult followRemote = Admin({"trace", "--follow"}, true);
    EXPECT_EQ(followRemote.exitCode, 2);
}

TEST_F(TraceCli, LinksAndFifosAmongTheLogsAreNamedAndNeverRead) {
    std::filesystem::create_symlink("/etc/passwd", dir_ + "logs/s20260316.log");
    std::filesystem::create_directory_symlink("/etc", dir_ + "logs/p20260316.log");
    ASSERT_EQ(mkfifo((dir_ + "logs/s20260317.log").c_str(), 0600), 0);
    for (bool remote : {false, true}) {
        SCOPED_TRACE(remote ? "remotely" : "locally");
        // A FIFO opened for reading would wait for a writer: the run ending
        // at all is part of the check.
        const RunResult run = Admin({"trace", "--text", "root", "--lines"}, remote);
        ASSERT_EQ(run.exitCode, 0) << run.err;
        EXPECT_EQ(run.out, "");
        EXPECT_EQ(run.err,
                  "kestrova-admin: note: p20260316.log is a symbolic link; not followed\n"
                  "kestrova-admin: note: s20260316.log is a symbolic link; not followed\n"
                  "kestrova-admin: note: s20260317.log is not a regular file; not read\n");
    }
}

// A day log swapped between the search and the reading of a session's
// lines: for a link to a copy of it outside the logs directory, or for a
// FIFO that holds its bytes with a writer still attached. Neither is
// followed or read, locally or by the Control service (4149); the log put
// back is read again.
TEST_F(TraceCli, ALogSwappedForALinkOrAFifoIsNotReadForASessionsLines) {
    remote::TCommUnit link;
    ASSERT_TRUE(ConnectAndLogIn(link, daemon_.Port()));
    monitor::TraceQuery query;
    query.to = "zed@kestrova-demo.test";
    const auto found = monitor::RemoteTraceSearch(link, query, 0);
    ASSERT_TRUE(found.ok()) << found.status().message();
    ASSERT_EQ(found->sessions.size(), 1u);
    const monitor::TraceKey key = monitor::TraceKey::Of(found->sessions[0]);
    const std::string logs = dir_ + "logs/";
    const std::string log = logs + "s20260314.log";
    const std::string text = ReadAll(log);

    // Lines found: the log itself; none: what stands in its place.
    auto expectLines = [&](bool present, std::string_view what) {
        SCOPED_TRACE(what);
        const auto local = monitor::ReadTraceSession(logs, key);
        ASSERT_EQ(local.has_value(), present);
        if (present) {
            EXPECT_EQ(local->lines.size(), 14u);
        }
        const auto remote = monitor::RemoteTraceSession(link, key);
        ASSERT_TRUE(remote.ok()) << remote.status().message();
        ASSERT_EQ(remote->has_value(), present);
        if (present) {
            EXPECT_EQ((*remote)->lines, local->lines);
        }
    };
    expectLines(true, "the log");

    const std::string outside = scratch_.Write("elsewhere/s20260314.log", text);
    std::filesystem::rename(log, logs + "kept");
    std::filesystem::create_symlink(outside, log);
    expectLines(false, "a link to a copy outside the logs directory");
    std::filesystem::remove(log);

    ASSERT_EQ(mkfifo(log.c_str(), 0600), 0);
    // The log's bytes wait in the FIFO with a writer attached: a reader
    // that opened it would find the session there.
    const int writer = open(log.c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC);
    ASSERT_GE(writer, 0);
    ASSERT_EQ(write(writer, text.data(), text.size()), static_cast<ssize_t>(text.size()));
    expectLines(false, "a FIFO holding the log's bytes");
    const auto refused = monitor::RemoteTraceSearch(link, query, 0);
    ASSERT_TRUE(refused.ok()) << refused.status().message();
    EXPECT_TRUE(refused->sessions.empty());
    EXPECT_EQ(refused->notes,
              std::vector<std::string>{"s20260314.log is not a regular file; not read"});
    close(writer);
    std::filesystem::remove(log);

    std::filesystem::rename(logs + "kept", log);
    expectLines(true, "the log put back");
}

// The index beside the logs: not made while a log is still being written,
// made once the logs are quiet, and never trusted over a log written since.
TEST_F(TraceCli, TheIndexIsMadeForQuietLogsAndNeverTrustedOverThem) {
    ASSERT_EQ(chmod((dir_ + "logs/s20260314.log").c_str(), 0640), 0);
    const std::vector<std::string> search = {"trace", "--to", "ann@kestrova-demo.test"};
    const RunResult plain = Admin(search, false);
    ASSERT_EQ(plain.exitCode, 0) << plain.err;
    ASSERT_FALSE(plain.out.empty());

    const RunResult early = Admin({"trace", "--index"}, false);
    ASSERT_EQ(early.exitCode, 0) << early.err;
    EXPECT_NE(early.err.find("note: s20260314.log is being written; not indexed\n"),
              std::string::npos)
        << early.err;
    EXPECT_NE(early.err.find("indexed 0 day logs, 0 already current\n"), std::string::npos)
        << early.err;

    // Quiet: two seconds after the last change of either log.
    struct timespec newest {};
    for (const char* name : {"logs/s20260314.log", "logs/p20260315.log"}) {
        struct stat info {};
        ASSERT_EQ(stat((dir_ + name).c_str(), &info), 0);
        if (info.st_ctim.tv_sec > newest.tv_sec ||
            (info.st_ctim.tv_sec == newest.tv_sec && info.st_ctim.tv_nsec > newest.tv_nsec))
            newest = info.st_ctim;
    }
    const auto quietAt = std::chrono::system_clock::time_point(
        std::chrono::seconds(newest.tv_sec) + std::chrono::nanoseconds(newest.tv_nsec) +
        std::chrono::milliseconds(2200));
    std::this_thread::sleep_until(quietAt);

    const RunResult made = Admin({"trace", "--index", "--to", "ann@kestrova-demo.test"}, false);
    ASSERT_EQ(made.exitCode, 0) << made.err;
    EXPECT_EQ(made.err, "kestrova-admin: indexed 2 day logs, 0 already current\n");
    EXPECT_EQ(made.out, plain.out);
    // Nobody reads the index who may not read its log.
    struct stat index {};
    ASSERT_EQ(stat((dir_ + "logs/.trace-index/s20260314.log.idx").c_str(), &index), 0);
    EXPECT_EQ(index.st_mode & 07777, 0640u) << std::oct << index.st_mode;
    const RunResult again = Admin({"trace", "--index"}, false);
    EXPECT_EQ(again.err, "kestrova-admin: indexed 0 day logs, 2 already current\n");

    // A session appended to a log after it was indexed is found; what the
    // search prints is what it prints with no index at all.
    std::ofstream(dir_ + "logs/s20260314.log", std::ios::binary | std::ios::app)
        << Lines("192.0.2.12", "00000012", "SMTP", "2026/03/14", 11, 0,
                 {"Connected", "MAIL FROM:<late@sender.test>", "250 ok",
                  "RCPT TO:<ann@kestrova-demo.test>", "250 ok", "Disconnected"});
    const RunResult after = Admin(search, false);
    ASSERT_EQ(after.exitCode, 0) << after.err;
    EXPECT_NE(after.out.find("[00000012]"), std::string::npos) << after.out;
    std::filesystem::remove_all(dir_ + "logs/.trace-index");
    const RunResult without = Admin(search, false);
    EXPECT_EQ(after.out, without.out);
}

TEST_F(TraceCli, FollowShowsANewSessionWhenItEnds) {
    const std::time_t now = std::time(nullptr);
    std::tm local{};
    localtime_r(&now, &local);
    char day[16], date[16];
    std::strftime(day, sizeof day, "%Y%m%d", &local);
    std::strftime(date, sizeof date, "%Y/%m/%d", &local);
    const std::string log = dir_ + "logs/s" + day + ".log";
    // One session ended, one still open when the follower starts: the
    // search shows it open, the follow shows it whole once it ends.
    std::ofstream(log, std::ios::binary)
        << Lines("192.0.2.40", "00000070", "SMTP", date, 1, 0,
                 {"Connected", "MAIL FROM:<old@sender.test>", "Disconnected"})
        << Lines("192.0.2.42", "00000072", "SMTP", date, 1, 30,
                 {"Connected", "MAIL FROM:<open@sender.test>", "250 ok",
                  "RCPT TO:<ann@kestrova-demo.test>", "250 ok"});

    int out[2];
    ASSERT_EQ(pipe(out), 0);
    const auto started = std::chrono::steady_clock::now();
    const pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        dup2(out[1], 1);
        close(out[0]);
        execl(KESTROVA_ADMIN_EXE, KESTROVA_ADMIN_EXE, "--install", dir_.c_str(), "trace",
              "--follow", "--to", "*@kestrova-demo.test", static_cast<char*>(nullptr));
        _exit(127);
    }
    close(out[1]);
    fcntl(out[0], F_SETFL, O_NONBLOCK);
    std::string seen;
    auto readFor = [&](std::chrono::milliseconds span) {
        const auto until = std::chrono::steady_clock::now() + span;
        while (std::chrono::steady_clock::now() < until) {
            char buffer[4096];
            const ssize_t n = read(out[0], buffer, sizeof buffer);
            if (n > 0)
                seen.append(buffer, static_cast<std::size_t>(n));
            else
                std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
    };
    // First what the logs hold already, as a search prints it.
    const std::string before =
        std::string(date) +
        " 01:30:00  SMTP in  192.0.2.42  [00000072]  dropped  from <open@sender.test> to "
        "<ann@kestrova-demo.test> 250 [open]\n"
        "2026/03/15 08:00:00  POP3 in  192.0.2.20  [00000060]  accepted (+OK)  login "
        "ann@kestrova-demo.test, retrieved 1\n"
        "2026/03/14 10:00:00  SMTP in  198.51.100.7  [00000011]  refused (554 5.7.1 Blocked)  "
        "from <spam@spam.test> to <ann@kestrova-demo.test> 554\n"
        "2026/03/14 09:00:00  SMTP in  192.0.2.10  [00000010]  accepted (250 2.0.0 queued)  "
        "from <bob@sender.test> size 900 to <ann@kestrova-demo.test> 250 "
        "<zed@kestrova-demo.test> 550 => 250 2.0.0 queued\n";
    while (seen.size() < before.size() &&
           std::chrono::steady_clock::now() - started < std::chrono::seconds(10))
        readFor(std::chrono::milliseconds(50));
    EXPECT_EQ(seen, before);
    seen.clear();
    // The session arrives in two writes; it shows once its end line is there.
    {
        std::ofstream append(log, std::ios::binary | std::ios::app);
        append << Lines("192.0.2.41", "00000071", "SMTP", date, 2, 0,
                        {"Connected", "MAIL FROM:<new@sender.test>", "250 ok",
                         "RCPT TO:<ann@kestrova-demo.test>", "250 ok"});
    }
    readFor(std::chrono::milliseconds(400));
    EXPECT_EQ(seen, "");
    {
        std::ofstream append(log, std::ios::binary | std::ios::app);
        append << "192.0.2.41 [00000071] SMTP in " << date << " at 02:00:09 Disconnected\r\n";
    }
    const auto ended = std::chrono::steady_clock::now();
    while (seen.find('\n') == std::string::npos &&
           std::chrono::steady_clock::now() - ended < std::chrono::seconds(5))
        readFor(std::chrono::milliseconds(50));
    EXPECT_EQ(seen, std::string(date) + " 02:00:00  SMTP in  192.0.2.41  [00000071]  dropped  "
                                        "from <new@sender.test> to <ann@kestrova-demo.test> 250\n");
    seen.clear();
    // The session that was open at the start ends: shown with the lines it
    // had before the follower began.
    {
        std::ofstream append(log, std::ios::binary | std::ios::app);
        append << Lines("192.0.2.42", "00000072", "SMTP", date, 2, 30,
                        {"DATA", "354 go", "250 2.0.0 queued", "Disconnected"});
    }
    const auto closed = std::chrono::steady_clock::now();
    while (seen.find('\n') == std::string::npos &&
           std::chrono::steady_clock::now() - closed < std::chrono::seconds(5))
        readFor(std::chrono::milliseconds(50));
    kill(pid, SIGTERM);
    int status = 0;
    waitpid(pid, &status, 0);
    close(out[0]);
    EXPECT_EQ(seen, std::string(date) +
                        " 01:30:00  SMTP in  192.0.2.42  [00000072]  accepted (250 2.0.0 queued)  "
                        "from <open@sender.test> to <ann@kestrova-demo.test> 250 => 250 2.0.0 "
                        "queued\n");
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
}

// --follow over midnight, the follower's clock set by its TZ to a second or
// two before midnight. The service's last lines of the day can reach the old
// log after the follower's clock has turned: they are read, and the session
// that goes on in the new day's log is printed once, whole, joined as a
// search joins it. Then the new day's log is followed.
TEST_F(TraceCli, FollowCarriesASessionOverMidnight) {
    // The follower's local time is UTC less `west` seconds; `west` puts it
    // at hh:mm:ss = 23:59:58 now, so midnight comes in 1.2 to 2 seconds.
    timespec now{};
    clock_gettime(CLOCK_REALTIME, &now);
    if (now.tv_nsec > 800'000'000) {
        std::this_thread::sleep_for(std::chrono::nanoseconds(1'000'000'000 - now.tv_nsec));
        clock_gettime(CLOCK_REALTIME, &now);
    }
    const long west = ((now.tv_sec - 86398) % 86400 + 86400) % 86400;
    char tz[64];
    std::snprintf(tz, sizeof tz, "TZ=KST+%02ld:%02ld:%02ld", west / 3600, west / 60 % 60,
                  west % 60);
    const auto midnight =
        std::chrono::system_clock::time_point(std::chrono::seconds(now.tv_sec + 2));
    auto dateOf = [&](time_t at, const char* format) {
        const time_t local = at - west;
        std::tm t{};
        gmtime_r(&local, &t);
        char text[16];
        std::strftime(text, sizeof text, format, &t);
        return std::string(text);
    };
    const std::string oldDate = dateOf(now.tv_sec, "%Y/%m/%d");
    const std::string newDate = dateOf(now.tv_sec + 2, "%Y/%m/%d");
    const std::string oldLog = dir_ + "logs/s" + dateOf(now.tv_sec, "%Y%m%d") + ".log";
    const std::string newLog = dir_ + "logs/s" + dateOf(now.tv_sec + 2, "%Y%m%d") + ".log";
    ASSERT_NE(oldLog, newLog);
    std::ofstream(oldLog, std::ios::binary)
        << Lines("192.0.2.49", "0000007F", "SMTP", oldDate, 23, 0,
                 {"Connected", "MAIL FROM:<early@sender.test>", "Disconnected"});

    std::vector<std::string> environment;
    for (char** e = environ; *e; ++e)
        if (std::string_view(*e).substr(0, 3) != "TZ=")
            environment.emplace_back(*e);
    environment.emplace_back(tz);
    std::vector<char*> envp;
    for (auto& e : environment)
        envp.push_back(e.data());
    envp.push_back(nullptr);
    int out[2];
    ASSERT_EQ(pipe(out), 0);
    const pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        dup2(out[1], 1);
        close(out[0]);
        execle(KESTROVA_ADMIN_EXE, KESTROVA_ADMIN_EXE, "--install", dir_.c_str(), "trace",
               "--follow", "--to", "ann@kestrova-demo.test", "--protocol", "smtp",
               static_cast<char*>(nullptr), envp.data());
        _exit(127);
    }
    close(out[1]);
    fcntl(out[0], F_SETFL, O_NONBLOCK);
    std::string seen;
    auto readUntil = [&](auto done, std::chrono::milliseconds span) {
        const auto until = std::chrono::steady_clock::now() + span;
        while (!done() && std::chrono::steady_clock::now() < until) {
            char buffer[4096];
            const ssize_t n = read(out[0], buffer, sizeof buffer);
            if (n > 0)
                seen.append(buffer, static_cast<std::size_t>(n));
            else
                std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
    };
    auto lines = [&](std::size_t count) {
        return [&seen, count] {
            return static_cast<std::size_t>(std::count(seen.begin(), seen.end(), '\n')) >= count;
        };
    };
    auto append = [](const std::string& path, const std::string& text) {
        std::ofstream(path, std::ios::binary | std::ios::app) << text;
    };
    // The search's two sessions of the fixture, then the follow begins.
    readUntil(lines(2), std::chrono::seconds(10));
    ASSERT_EQ(std::count(seen.begin(), seen.end(), '\n'), 2) << seen;
    ASSERT_LT(std::chrono::system_clock::now(), midnight) << "the follower started too late";
    seen.clear();
    append(oldLog, Lines("192.0.2.50", "00000080", "SMTP", oldDate, 23, 59,
                         {"Connected", "MAIL FROM:<late@sender.test>"}));
    // Past the follower's midnight by more than one of its rounds, the
    // service still writing its last lines of the day.
    std::this_thread::sleep_until(midnight + std::chrono::milliseconds(400));
    append(oldLog, Lines("192.0.2.50", "00000080", "SMTP", oldDate, 23, 59,
                         {"250 ok", "RCPT TO:<ann@kestrova-demo.test>", "250 ok"}));
    append(newLog, Lines("192.0.2.50", "00000080", "SMTP", newDate, 0, 0,
                         {"DATA", "354 go", "250 2.0.0 queued", "Disconnected"}));
    readUntil(lines(1), std::chrono::seconds(5));
    EXPECT_EQ(seen, oldDate + " 23:59:00  SMTP in  192.0.2.50  [00000080]  accepted (250 2.0.0 "
                              "queued)  from <late@sender.test> to <ann@kestrova-demo.test> 250 "
                              "=> 250 2.0.0 queued [over midnight]\n");
    seen.clear();
    append(newLog, Lines("192.0.2.51", "00000001", "SMTP", newDate, 0, 1,
                         {"Connected", "MAIL FROM:<next@sender.test>", "250 ok",
                          "RCPT TO:<ann@kestrova-demo.test>", "250 ok", "Disconnected"}));
    readUntil(lines(1), std::chrono::seconds(5));
    kill(pid, SIGTERM);
    int status = 0;
    waitpid(pid, &status, 0);
    close(out[0]);
    EXPECT_EQ(seen, newDate + " 00:01:00  SMTP in  192.0.2.51  [00000001]  dropped  from "
                              "<next@sender.test> to <ann@kestrova-demo.test> 250\n");
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
}

} // namespace
} // namespace kestrova::test
