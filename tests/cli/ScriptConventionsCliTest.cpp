// kestrova-admin as a script uses it: help on stdout with exit 0, usage
// errors on stderr with exit 2, one JSON style, rows numbered from 1.

#include "TestSupport.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <poll.h>
#include <pty.h>
#include <sstream>
#include <sys/wait.h>
#include <unistd.h>

namespace kestrova {
namespace {

using test::ReadAll;
using test::RunAdmin;
using test::RunResult;
using test::ScratchDir;

// Each test runs demo create into a subdirectory of its own scratch directory, then drives that
// installation through Admin.
class ScriptConventions : public ::testing::Test {
protected:
    ScratchDir scratch;
    // Initialized from scratch, which is declared first and so already exists when this runs.
    std::string install = scratch.Path() + "demo";

    void SetUp() override {
        const RunResult created = RunAdmin(scratch, {"demo", "create", install});
        ASSERT_EQ(created.exitCode, 0) << created.err;
    }
    // Prefixes --install and the installation path; input, empty by default, is passed on to
    // RunAdmin as the process's standard input, as the --password-stdin cases below use it.
    RunResult Admin(std::vector<std::string> args, const std::string& input = {}) {
        args.insert(args.begin(), {"--install", install});
        return RunAdmin(scratch, args, input);
    }
};

TEST_F(ScriptConventions, HelpGoesToStandardOutputWithExitZero) {
    // Every top-level command, each of which must be listed in the top-level help and answer each
    // help spelling.
    const std::vector<std::string> commands = {
        "settings", "summary", "domain",  "account", "remote-account", "store",    "demo",
        "backup",   "schedule", "tasks",  "watchdog", "etrn",          "filter",   "service",
        "trash",    "diag",    "ldap",    "monitor", "stats",          "trace",    "catalog",
        "proxy",    "rules",   "acl",     "antispam", "antivirus",     "history",  "diff",
        "doctor"};
    const RunResult top = Admin({"--help"});
    ASSERT_EQ(top.exitCode, 0);
    for (const std::string& command : commands) {
        // A listed command is two spaces, its name and a space at the start of a line, so a name
        // that only appears inside a description does not count.
        EXPECT_NE(top.out.find("\n  " + command + " "), std::string::npos)
            << command << " is missing from the top-level help";
        // Three spellings per command: --help, -h and help command; each must print a usage line
        // on stdout, nothing on stderr, and exit 0.
        for (const std::vector<std::string>& args :
             std::vector<std::vector<std::string>>{{command, "--help"}, {command, "-h"},
                                                   {"help", command}}) {
            const RunResult got = Admin(args);
            EXPECT_EQ(got.exitCode, 0) << args[0] << " " << args[1] << ": " << got.err;
            EXPECT_EQ(got.err, "") << args[0] << " " << args[1];
            EXPECT_NE(got.out.find("usage: "), std::string::npos) << args[0] << " " << args[1];
        }
    }
    // A verb's --help is help too, wherever it stands.
    const std::vector<std::vector<std::string>> verbs = {
        {"settings", "get", "--help"},    {"account", "show", "--help"},
        {"schedule", "show", "--help"},   {"tasks", "list", "--help"},
        {"watchdog", "list", "--help"},   {"etrn", "list", "--help"},
        {"filter", "list", "--help"},     {"rules", "list", "--help"},
        {"acl", "list", "--help"},        {"antispam", "get", "--help"},
        {"antivirus", "status", "--help"}, {"history", "list", "--help"},
        {"backup", "schedule", "--help"}, {"service", "status", "--help"},
        {"ldap", "sync", "--help"},       {"stats", "export", "-h"}};
    // A verb followed by --help or -h prints its help instead of running the verb.
    for (const auto& args : verbs) {
        const RunResult got = Admin(args);
        EXPECT_EQ(got.exitCode, 0) << args[0] << " " << args[1] << ": " << got.err;
        EXPECT_EQ(got.err, "") << args[0] << " " << args[1];
        EXPECT_NE(got.out.find("usage: "), std::string::npos) << args[0] << " " << args[1];
    }
    const RunResult help = Admin({"help"});
    EXPECT_EQ(help.exitCode, 0);
    // help without a command must print exactly the top-level --help text.
    EXPECT_EQ(help.out, top.out);
    const RunResult version = Admin({"--version"});
    EXPECT_EQ(version.exitCode, 0);
    EXPECT_TRUE(version.out.starts_with("kestrova-admin ")) << version.out;
}

TEST_F(ScriptConventions, UsageErrorsGoToStandardErrorWithExitTwo) {
    // Commands without a verb, an unknown verb, an unknown command and an unknown option; each
    // must exit 2, print nothing on stdout and write something on stderr.
    const std::vector<std::vector<std::string>> bad = {
        {"store"},         {"schedule"},       {"tasks"},        {"watchdog"},
        {"etrn"},          {"service"},        {"diag"},         {"monitor"},
        {"stats"},         {"history"},        {"filter"},       {"ldap"},
        {"tasks", "frob"}, {"no-such-command"}, {"--no-such-option"}};
    for (const auto& args : bad) {
        const RunResult got = Admin(args);
        EXPECT_EQ(got.exitCode, 2) << args[0];
        EXPECT_EQ(got.out, "") << args[0];
        EXPECT_NE(got.err, "") << args[0];
    }
}

// Checks a JSON document the way a script's reader sees it: it parses, its
// keys are snake_case, no number hides in a string, times are ISO 8601.
constexpr const char* kJsonStyleCheck = R"(import json, re, sys
key = re.compile(r'^[a-z][a-z0-9_]*$')
number = re.compile(r'^(-?[1-9][0-9]{0,14}|0)$')
spaced_time = re.compile(r'^[0-9]{4}-[0-9]{2}-[0-9]{2} [0-9]{2}:')
problems = []
def walk(value, path):
    if isinstance(value, dict):
        for k, v in value.items():
            if not key.match(k):
                problems.append('%s: key %r is not snake_case' % (path, k))
            walk(v, path + '.' + k)
    elif isinstance(value, list):
        for i, v in enumerate(value):
            walk(v, '%s[%d]' % (path, i))
    elif isinstance(value, str):
        if number.match(value):
            problems.append('%s: the number %s is a string' % (path, value))
        if spaced_time.match(value):
            problems.append('%s: the time %r is not ISO 8601' % (path, value))
for name in sys.argv[1:]:
    try:
        walk(json.load(open(name, encoding='utf-8')), name)
    except ValueError as e:
        problems.append('%s is not JSON: %s' % (name, e))
sys.stdout.write('\n'.join(problems))
sys.exit(1 if problems else 0)
)";

// The Python checker above runs as a separate program on files written here; its number pattern
// flags strings holding an integer of up to 15 digits with no leading zero, such as "51200", and
// its time pattern flags a date followed by a space instead of T.
TEST_F(ScriptConventions, EveryJsonOutputHasOneStyle) {
    // python3 is needed only for the checker, so without it the test is skipped, not failed.
    if (std::system("python3 -c 'import json' >/dev/null 2>&1") != 0)
        GTEST_SKIP() << "python3 is not installed";
    const std::string checker = scratch.Write("check.py", kJsonStyleCheck);
    // The checker itself finds each fault it looks for.
    for (const char* faulty : {R"({"MailboxLimit": 1})", R"({"limit": "51200"})",
                               R"({"time": "2026-12-13 21:17:16Z"})", R"({"a": 1,})"}) {
        // Each sample breaks one rule: a CamelCase key, a number in a string, a time with a space,
        // and a trailing comma that json.load rejects; the checker must exit non-zero for each.
        const std::string file = scratch.Write("faulty.json", faulty);
        EXPECT_NE(std::system(("python3 '" + checker + "' '" + file + "' >/dev/null").c_str()), 0)
            << faulty;
    }
    // Rows everywhere, so that lists are not empty.
    for (const std::vector<std::string>& add : std::vector<std::vector<std::string>>{
             {"tasks", "add", "Application=/bin/true", "Schedule=Once At 06:00"},
             {"etrn", "add", "Hostname=relay.test", "Parameters=x"},
             {"watchdog", "add", "Server=www.test", "Port=8080"},
             {"schedule", "add", "global", "Once At 06:00"}}) {
        // Adds a row to each list so that its JSON output shows row objects, not just an empty
        // array.
        const RunResult added = Admin(add);
        ASSERT_EQ(added.exitCode, 0) << add[0] << ": " << added.err;
    }
    const std::vector<std::vector<std::string>> outputs = {
        {"settings", "list"},
        {"settings", "get", "HostNameEdit", "SMTPPortEdit", "MultiCPU"},
        {"summary"},
        {"domain", "list"},
        {"domain", "show", "kestrova-demo.test"},
        {"account", "list", "kestrova-demo.test"},
        {"account", "show", "john@kestrova-demo.test"},
        {"account", "count"},
        {"account", "count", "kestrova-demo.test"},
        {"remote-account", "list"},
        {"schedule", "show", "global"},
        {"tasks", "list"},
        {"watchdog", "show"},
        {"watchdog", "list"},
        {"etrn", "list"},
        {"filter", "list"},
        {"service", "status"},
        {"trash", "list"},
        {"history", "list"},
        {"history", "show", "1"},
        {"rules", "list"},
        {"antispam", "get"},
        {"antivirus", "status"},
        {"proxy", "get"},
        {"backup", "schedule", "show"},
        {"monitor", "summary"},
        {"doctor"}};
    // One checker run for all outputs: python3 starts once.
    std::string files;
    // Each output goes to its own numbered file, and its path is appended in single quotes so the
    // shell passes each path as one argument.
    for (std::size_t i = 0; i < outputs.size(); ++i) {
        std::vector<std::string> args = outputs[i];
        args.push_back("--json");
        const RunResult got = Admin(args);
        ASSERT_EQ(got.exitCode, 0) << args[0] << " " << args[1] << ": " << got.err;
        files += " '" + scratch.Write("out" + std::to_string(i) + ".json", got.out) + "'";
    }
    const std::string report = scratch.File("report.txt");
    // The checker prints its problems on stdout; redirecting them into report.txt lets a failure
    // show them.
    const int rc = std::system(("python3 '" + checker + "'" + files + " > '" + report + "'").c_str());
    EXPECT_EQ(rc, 0) << ReadAll(report);
    // The values themselves, as a reader gets them.
    const RunResult count = Admin({"account", "count", "--json"});
    EXPECT_EQ(count.err, "") << "--json is no domain name";
    EXPECT_TRUE(count.out.starts_with("{\"domain\": null, \"users\": ")) << count.out;
    const RunResult show = Admin({"account", "show", "john@kestrova-demo.test", "--json"});
    // Values keep their JSON types: the limit as a number, the flag as a boolean, and an unset
    // date as null.
    EXPECT_NE(show.out.find("\"mailbox_limit\": 51200"), std::string::npos) << show.out;
    EXPECT_NE(show.out.find("\"limit_mailbox\": true"), std::string::npos) << show.out;
    EXPECT_NE(show.out.find("\"expires_on\": null"), std::string::npos) << show.out;
    const RunResult history = Admin({"history", "show", "1", "--json"});
    // This output has no space after the colon; at + 8 skips the 8 characters of "time":" and the
    // next 20 are one timestamp such as YYYY-MM-DDTHH:MM:SSZ, with T at index 10 and Z at index
    // 19.
    const std::size_t at = history.out.find("\"time\":\"");
    ASSERT_NE(at, std::string::npos) << history.out;
    const std::string time = history.out.substr(at + 8, 20);
    EXPECT_EQ(time.size(), 20u);
    EXPECT_EQ(time[10], 'T') << time;
    EXPECT_EQ(time[19], 'Z') << time;
    const RunResult settings = Admin({"settings", "get", "SMTPPortEdit", "MultiCPU", "--json"});
    // Setting names become snake_case keys in the order asked for, one a number and one a boolean.
    EXPECT_EQ(settings.out, "{\"smtp_port_edit\": 25, \"multi_cpu\": true}\n");
}

// The first column of each row line (lines that start with a digit).
std::vector<std::string> RowNumbers(const std::string& listing) {
    // A line with no tab yields the whole line, since find returns npos and substr then takes
    // everything; lines not starting with a digit, such as the ForceDial line of schedule show,
    // are skipped.
    std::vector<std::string> numbers;
    std::istringstream lines(listing);
    for (std::string line; std::getline(lines, line);) {
        if (!line.empty() && line[0] >= '0' && line[0] <= '9')
            numbers.push_back(line.substr(0, line.find('\t')));
    }
    return numbers;
}

TEST_F(ScriptConventions, RowsCountFromOneAndZeroIsRefused) {
    // One row kind: two add commands, the listing command, the delete command without its
    // position, and a text that shows only in the second row.
    struct Rows {
        std::vector<std::string> add1, add2, list, remove;
        std::string second; // text only the second row shows
    };
    const std::vector<Rows> kinds = {
        {{"tasks", "add", "Application=/bin/first", "Schedule=Once At 06:00"},
         {"tasks", "add", "Application=/bin/second", "Schedule=Once At 06:00"},
         {"tasks", "list"}, {"tasks", "delete"}, "/bin/second"},
        {{"etrn", "add", "Hostname=first.test", "Parameters=x"},
         {"etrn", "add", "Hostname=second.test", "Parameters=x"},
         {"etrn", "list"}, {"etrn", "delete"}, "second.test"},
        {{"watchdog", "add", "Server=first.test"}, {"watchdog", "add", "Server=second.test"},
         {"watchdog", "list"}, {"watchdog", "delete"}, "second.test"},
        {{"schedule", "add", "global", "Once At 06:00"},
         {"schedule", "add", "global", "Once At 07:00"},
         {"schedule", "show", "global"}, {"schedule", "delete", "global"}, "07:00"}};
    // The same sequence for each kind: rows numbered 1 and 2, position 0 refused with a hint at
    // --zero-based, 2 deleting the second row, then --zero-based listing the remaining row as 0
    // and deleting it by 0.
    for (const Rows& kind : kinds) {
        ASSERT_EQ(Admin(kind.add1).exitCode, 0) << kind.add1[0];
        ASSERT_EQ(Admin(kind.add2).exitCode, 0) << kind.add2[0];
        const RunResult listed = Admin(kind.list);
        EXPECT_EQ(RowNumbers(listed.out), (std::vector<std::string>{"1", "2"})) << listed.out;
        // 0 named the first row before: refused, nothing changes.
        auto remove = kind.remove;
        remove.push_back("0");
        const RunResult zero = Admin(remove);
        EXPECT_EQ(zero.exitCode, 2) << kind.list[0];
        EXPECT_NE(zero.err.find("--zero-based"), std::string::npos) << zero.err;
        // The listing after the refusal must match the one before it byte for byte.
        EXPECT_EQ(Admin(kind.list).out, listed.out) << kind.list[0];
        // 2 is the second row.
        remove.back() = "2";
        ASSERT_EQ(Admin(remove).exitCode, 0) << kind.list[0];
        const RunResult after = Admin(kind.list);
        EXPECT_EQ(after.out.find(kind.second), std::string::npos) << after.out;
        EXPECT_EQ(RowNumbers(after.out), std::vector<std::string>{"1"}) << after.out;
        // The old numbering, asked for, with its warning.
        auto old = kind.list;
        old.push_back("--zero-based");
        const RunResult zeroBased = Admin(old);
        // Under --zero-based the one remaining row is numbered 0, and stderr carries a warning.
        EXPECT_EQ(RowNumbers(zeroBased.out), std::vector<std::string>{"0"}) << zeroBased.out;
        EXPECT_NE(zeroBased.err.find("warning"), std::string::npos);
        remove.back() = "0";
        remove.push_back("--zero-based");
        ASSERT_EQ(Admin(remove).exitCode, 0) << kind.list[0];
        // Deleting 0 under --zero-based removed the last row, so no row lines remain.
        EXPECT_TRUE(RowNumbers(Admin(kind.list).out).empty()) << kind.list[0];
    }
}

TEST_F(ScriptConventions, ImportReportsEveryBadRowAndDryRunWritesNothing) {
    const std::string users = install + "/config/kestrova-demo.test/users.cfg";
    const std::string before = ReadAll(users);
    ASSERT_FALSE(before.empty());
    // With the header as row 1, the data lines are rows 2 to 6; rows 3, 4 and 5 are the faulty
    // ones (an unknown kind, the john alias the demo domain already has, a missing password), and
    // rows 2 and 6 are valid.
    const std::string bad = scratch.Write("bad.csv", "Kind,Alias,Password\n"
                                                     "user,fresh.one,Abc-12345\n"
                                                     "robot,fresh.two,Abc-12345\n"
                                                     "user,john,Abc-12345\n"
                                                     "user,fresh.three\n"
                                                     "user,fresh.four,Abc-12345\n");
    // Runs without and with --dry-run: a file with any faulty row is refused whole, so even the
    // valid rows 2 and 6 are not written.
    for (const bool dryRun : {false, true}) {
        std::vector<std::string> args = {"account", "import", "kestrova-demo.test", bad};
        if (dryRun)
            args.push_back("--dry-run");
        const RunResult got = Admin(args);
        EXPECT_EQ(got.exitCode, 2) << got.err;
        for (const char* row : {"row 3: ", "row 4: ", "row 5: "})
            EXPECT_NE(got.err.find(row), std::string::npos) << row << " in " << got.err;
        EXPECT_EQ(got.err.find("row 2: "), std::string::npos) << got.err;
        EXPECT_EQ(got.err.find("row 6: "), std::string::npos) << got.err;
        // The count covers data rows only: 3 faulty of the 5 after the header.
        EXPECT_NE(got.err.find("3 of 5 rows"), std::string::npos) << got.err;
        EXPECT_EQ(ReadAll(users), before) << "a refused file writes nothing";
    }
    const std::string good = scratch.Write("good.csv", "Kind,Alias,Password\n"
                                                       "user,fresh.one,Abc-12345\n"
                                                       "user,fresh.two,Abc-12345\n");
    // A dry run reports what it would import, with exit 0, but the users file stays the same and
    // fresh.one does not exist afterwards.
    const RunResult dry = Admin({"account", "import", "kestrova-demo.test", good, "--dry-run"});
    EXPECT_EQ(dry.exitCode, 0) << dry.err;
    EXPECT_NE(dry.out.find("would import 2 accounts"), std::string::npos) << dry.out;
    EXPECT_EQ(ReadAll(users), before) << "--dry-run writes nothing";
    EXPECT_EQ(Admin({"account", "show", "fresh.one@kestrova-demo.test"}).exitCode, 2);
    const RunResult real = Admin({"account", "import", "kestrova-demo.test", good});
    EXPECT_EQ(real.exitCode, 0) << real.err;
    EXPECT_EQ(Admin({"account", "show", "fresh.two@kestrova-demo.test"}).exitCode, 0);
}

TEST_F(ScriptConventions, PasswordsNeedNotStandOnTheCommandLine) {
    // Reads the Password line of account show: at + 10 skips the newline, Password and the tab (10
    // characters), and the value runs to the next newline; ? when the line is missing.
    const auto password = [&](const std::string& address) {
        const std::string shown = Admin({"account", "show", address}).out;
        const std::size_t at = shown.find("\nPassword\t");
        return at == std::string::npos ? std::string("?")
                                       : shown.substr(at + 10, shown.find('\n', at + 1) - at - 10);
    };
    // Only the first line of the file counts, without its \r\n ending, so the password becomes
    // From-File-42.
    const std::string file = scratch.Write("secret", "From-File-42\r\nsecond line\n");
    const RunResult added =
        Admin({"account", "add", "kestrova-demo.test", "user", "Alias=pat", "--password-file", file});
    ASSERT_EQ(added.exitCode, 0) << added.err;
    EXPECT_EQ(added.err, "") << "no warning without Password=";
    EXPECT_EQ(password("pat@kestrova-demo.test"), "From-File-42");
    // Standard input holds the password for passwd and, below, for set; its trailing newline is
    // not part of the password.
    const RunResult piped = Admin(
        {"account", "passwd", "pat@kestrova-demo.test", "--password-stdin"}, "From-Stdin-43\n");
    ASSERT_EQ(piped.exitCode, 0) << piped.err;
    EXPECT_EQ(piped.err, "");
    EXPECT_EQ(password("pat@kestrova-demo.test"), "From-Stdin-43");
    const RunResult set =
        Admin({"account", "set", "pat@kestrova-demo.test", "--password-stdin"}, "From-Set-44\n");
    ASSERT_EQ(set.exitCode, 0) << set.err;
    EXPECT_EQ(password("pat@kestrova-demo.test"), "From-Set-44");
    // Password= still works, and says what it costs.
    const RunResult visible = Admin({"account", "set", "pat@kestrova-demo.test", "Password=Seen-45"});
    ASSERT_EQ(visible.exitCode, 0) << visible.err;
    // Password= is accepted, but stderr must warn that the password shows in the process list.
    EXPECT_NE(visible.err.find("process list"), std::string::npos) << visible.err;
    EXPECT_EQ(password("pat@kestrova-demo.test"), "Seen-45");
    // Without a terminal to ask on, passwd refuses rather than guess.
    const RunResult noTerminal = Admin({"account", "passwd", "pat@kestrova-demo.test"});
    EXPECT_EQ(noTerminal.exitCode, 2);
    EXPECT_NE(noTerminal.err.find("no terminal"), std::string::npos) << noTerminal.err;
    EXPECT_EQ(password("pat@kestrova-demo.test"), "Seen-45");
    // Password= together with --password-file is refused with exit 2, and the password stays
    // unchanged.
    const RunResult twoWays = Admin({"account", "set", "pat@kestrova-demo.test", "Password=a-B-3",
                                     "--password-file", file});
    EXPECT_EQ(twoWays.exitCode, 2);
    EXPECT_EQ(password("pat@kestrova-demo.test"), "Seen-45");
}

// Runs kestrova-admin on a terminal of its own, typing each answer once the
// terminal shows its prompt; what the terminal showed and the exit code.
std::pair<std::string, int> OnTerminal(const std::vector<std::string>& args,
                                       const std::vector<std::pair<std::string, std::string>>& dialog) {
    // argv holds pointers into program and into copies, which are mutable because execv wants
    // char* while args is const.
    std::vector<char*> argv;
    std::string program = KESTROVA_ADMIN_EXE;
    argv.push_back(program.data());
    std::vector<std::string> copies = args;
    for (std::string& arg : copies)
        argv.push_back(arg.data());
    argv.push_back(nullptr);
    int terminal = -1;
    // forkpty starts a child whose standard input, output and error are a new terminal, and gives
    // the parent the other end in terminal.
    const pid_t pid = forkpty(&terminal, nullptr, nullptr, nullptr);
    if (pid == 0) {
        // Reached only when execv fails; _exit ends the child without running the test process's
        // exit handlers, and 127 marks the failure.
        execv(program.c_str(), argv.data());
        _exit(127);
    }
    std::string shown;
    // Reads in chunks until the wanted text has shown or 20 seconds have passed; each poll waits
    // at most 200 ms so the deadline gets checked, and a read of 0 or less, as when the child has
    // closed the terminal, ends the wait.
    const auto readUntil = [&](const std::string& wanted) {
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (shown.find(wanted) == std::string::npos && std::chrono::steady_clock::now() < end) {
            pollfd p{terminal, POLLIN, 0};
            if (poll(&p, 1, 200) <= 0)
                continue;
            char buffer[512];
            const ssize_t got = read(terminal, buffer, sizeof buffer);
            if (got <= 0)
                return;
            shown.append(buffer, static_cast<std::size_t>(got));
        }
    };
    // Each answer is typed only after its prompt has appeared, so no input reaches the terminal
    // before the program asks for it.
    for (const auto& [prompt, answer] : dialog) {
        readUntil(prompt);
        const std::string line = answer + "\n";
        EXPECT_EQ(write(terminal, line.data(), line.size()), static_cast<ssize_t>(line.size()));
    }
    // \x04 is not expected in the output, so this reads on until the terminal closes or the 20
    // seconds pass.
    readUntil("\x04"); // to the end of the output
    int status = 0;
    waitpid(pid, &status, 0);
    close(terminal);
    // -1 when the child did not exit normally, as when a signal ended it.
    return {shown, WIFEXITED(status) ? WEXITSTATUS(status) : -1};
}

TEST_F(ScriptConventions, APasswordIsAskedOnATerminalWithoutEcho) {
    const std::vector<std::string> passwd = {"--install", install, "account", "passwd",
                                             "john@kestrova-demo.test"};
    const auto [shown, code] =
        OnTerminal(passwd, {{"New password: ", "Typed-Pass-77"}, {"Again: ", "Typed-Pass-77"}});
    EXPECT_EQ(code, 0) << shown;
    // The terminal shows everything echoed to it, so the typed password must not appear anywhere
    // in shown.
    EXPECT_EQ(shown.find("Typed-Pass-77"), std::string::npos) << "echoed: " << shown;
    EXPECT_NE(Admin({"account", "show", "john@kestrova-demo.test"}).out.find("\nPassword\tTyped-Pass-77\n"),
              std::string::npos);
    // Two different answers change nothing.
    const auto [differ, refused] =
        OnTerminal(passwd, {{"New password: ", "One-Pass-1"}, {"Again: ", "Two-Pass-2"}});
    EXPECT_EQ(refused, 2) << differ;
    EXPECT_NE(differ.find("differ"), std::string::npos) << differ;
    EXPECT_NE(Admin({"account", "show", "john@kestrova-demo.test"}).out.find("\nPassword\tTyped-Pass-77\n"),
              std::string::npos);
}

} // namespace
} // namespace kestrova
