// kestrova-admin schedule, tasks, watchdog and backup schedule as real
// processes: the files they write, the same output and bytes through a
// Control service as on local files, and refusals that change nothing.

#include "RemoteTestSupport.h"
#include "TestSupport.h"
#include "policy/schedule/ScheduleBlock.h"

#include <filesystem>
#include <gtest/gtest.h>
#include <thread>

namespace kestrova {
namespace {

namespace fs = std::filesystem;
using test::RunAdmin;
using test::RunResult;

// Each test gets a fresh scratch directory holding a demo installation named local, and drives it
// through Local, which runs kestrova-admin as a separate process.
class ScheduleCli : public ::testing::Test {
protected:
    void SetUp() override {
        local_ = test::MakeDemoInstallation(scratch_, "local");
        // MakeDemoInstallation returns an empty path when it fails, so the assertion stops the
        // test before any command runs against no installation.
        ASSERT_FALSE(local_.empty());
    }
    // Prefixes --install and the local path, so each test passes only the command words; RunAdmin
    // gets the scratch directory and the full argument list.
    RunResult Local(std::vector<std::string> args) {
        args.insert(args.begin(), {"--install", local_});
        return RunAdmin(scratch_, args);
    }
    // Plain concatenation: dir must already end with a separator, since none is added before
    // config/.
    std::string ConfigFile(const std::string& dir, const std::string& name) const {
        return dir + "config/" + name;
    }

    test::ScratchDir scratch_;
    std::string local_;
};

TEST_F(ScheduleCli, ItemTextsTravelFromShowToSetAndBack) {
    // One text with four items separated by semicolons, in loose spellings: 6.30 for a time,
    // lower-case words and day names, and hours instead of minutes.
    ASSERT_EQ(Local({"schedule", "set", "global",
                     "Schedule=Once At 6.30 [Mon, Tue]; every 90 minutes between: 06:00 - 18:00 "
                     "[sun]; Disabled [Sat]; Every 2 Hours",
                     "ForceDial=1"})
                  .exitCode,
              0);
    const std::string shown = Local({"schedule", "show", "global"}).out;
    // Option lines come first, then one numbered line per item in canonical form: 6.30 becomes
    // 06:30, sun becomes Sun, Every 2 Hours becomes Every 120 Minutes with all seven days, and the
    // disabled item loses its [Sat].
    EXPECT_EQ(shown, "ForceDial\t1\n"
                     "1\tOnce At 06:30 [Mon, Tue]\n"
                     "2\tEvery 90 Minutes Between: 06:00 - 18:00 [Sun]\n"
                     "3\tDisabled\n"
                     "4\tEvery 120 Minutes [Sun, Mon, Tue, Wed, Thu, Fri, Sat]\n");
    const std::string bytes = test::ReadAll(ConfigFile(local_, "schedule.cfg"));
    // The file size and its first three bytes are pinned as literal values, so any change to the
    // stored layout fails here.
    ASSERT_EQ(bytes.size(), 284u);
    EXPECT_EQ(bytes.substr(0, 3), std::string("\x04\x00\x01", 3));

    // The texts read back as the same bytes, except what a disabled item's
    // text does not say (its days).
    std::string joined;
    // Item 4 is given without a day list, as Every 2 Hours was in the first set, so that only the
    // spelling differs between the two inputs.
    for (const char* line :
         {"Once At 06:30 [Mon, Tue]", "Every 90 Minutes Between: 06:00 - 18:00 [Sun]",
          "Disabled [Sat]", "Every 120 Minutes"})
        joined += std::string(joined.empty() ? "" : ";") + line;
    ASSERT_EQ(Local({"schedule", "set", "etrn", "Schedule=" + joined, "ForceDial=1"}).exitCode, 0);
    // The etrn schedule goes to its own file; matching it byte for byte against schedule.cfg shows
    // both schedules use one encoding.
    EXPECT_EQ(test::ReadAll(ConfigFile(local_, "etrnsch.cfg")), bytes);

    // Positions count from 1; deleting item 2 moves the later items up, so Disabled becomes 2 and
    // the last item 3.
    ASSERT_EQ(Local({"schedule", "delete", "global", "2"}).exitCode, 0);
    EXPECT_EQ(Local({"schedule", "show", "global"}).out,
              "ForceDial\t1\n1\tOnce At 06:30 [Mon, Tue]\n2\tDisabled\n"
              "3\tEvery 120 Minutes [Sun, Mon, Tue, Wed, Thu, Fri, Sat]\n");
}

TEST_F(ScheduleCli, RefusalsChangeNothing) {
    // With seven items stored, the add case below expects the maximum-items message rather than
    // any text check.
    ASSERT_EQ(Local({"schedule", "set", "global",
                     "Schedule=Disabled;Disabled;Disabled;Disabled;Disabled;Disabled;Disabled"})
                  .exitCode,
              0);
    // One task, so the tasks delete 2 case names a position past the only row, and the message
    // reports 1.
    ASSERT_EQ(Local({"tasks", "add", "Application=/bin/true"}).exitCode, 0);
    const std::string schedule = test::ReadAll(ConfigFile(local_, "schedule.cfg"));
    const std::string tasks = test::ReadAll(ConfigFile(local_, "taskschedule.dat"));
    struct Case {
        std::vector<std::string> args;
        const char* message;
    };
    // Each case is a usage refusal: a bad item text, an unknown schedule name, a forbidden
    // separator in a field, an out-of-range position, an empty port, or too long or missing ETRN
    // fields.
    const Case cases[] = {
        {{"schedule", "add", "global", "Once At 06:00"},
         "The maximum number of items has been "
         "reached."},
        {{"schedule", "set", "global", "Schedule=Once At 24:00"},
         "\"Once At 24:00\" is not a "
         "schedule item"},
        {{"schedule", "set", "weekly", "ForceDial=1"}, "the schedule is \"global\" or \"etrn\""},
        {{"tasks", "add", "Application=C:\\a,b.exe"}, "The application must not hold \",\""},
        {{"tasks", "set", "1", "Parameters=a|b"}, "The parameters must not hold \"|\""},
        {{"tasks", "delete", "2"}, "tasks delete takes the position N of a task (there are 1)"},
        {{"watchdog", "add", "Server=mx.example.net", "Port="}, "The port must be a number"},
        {{"etrn", "add", "Hostname=mx", "Parameters=" + std::string(63, 'p')},
         "the Hostname holds at most 63 characters and the Parameters at most 62"},
        {{"etrn", "add", "Hostname=mx"}, "etrn add needs a Hostname and Parameters"},
        {{"watchdog", "add", "Server=mx", "SendString=EHLO a,b"},
         "The send string must not "
         "hold \",\""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.args[0] + " " + c.args[1]);
        const RunResult run = Local(c.args);
        EXPECT_EQ(run.exitCode, 2);
        // rfind with start 0 matches only at the beginning, so stderr must start with the program
        // prefix followed by the case's message.
        EXPECT_EQ(run.err.rfind(std::string("kestrova-admin: ") + c.message, 0), 0u) << run.err;
    }
    // Files read before the cases must be unchanged after them, and none of the refused commands
    // may create remoteservers.dat.
    EXPECT_EQ(test::ReadAll(ConfigFile(local_, "schedule.cfg")), schedule);
    EXPECT_EQ(test::ReadAll(ConfigFile(local_, "taskschedule.dat")), tasks);
    EXPECT_FALSE(fs::exists(ConfigFile(local_, "remoteservers.dat")));
}

TEST_F(ScheduleCli, AFileThatCannotBeWrittenIsReported) {
    // A directory with an entry stands where schedule.cfg should be, so the write fails; the error
    // must name the file and exit 1, not the usage code 2.
    fs::create_directories(ConfigFile(local_, "schedule.cfg") + "/x");
    const RunResult run = Local({"schedule", "add", "global", "Disabled"});
    EXPECT_EQ(run.exitCode, 1);
    EXPECT_NE(run.err.find("schedule.cfg"), std::string::npos) << run.err;
}

TEST_F(ScheduleCli, BackupConfigOfTheWrongSizeReadsEmptyAndIsReplaced) {
    const std::string path = ConfigFile(local_, "backup.cfg");
    // Write takes a path under the scratch directory, hence fs::relative; 283 bytes differ from
    // the 540 that the set below produces.
    scratch_.Write(fs::relative(path, scratch_.Path()).string(), std::string(283, 'x'));
    // The malformed file reads as empty: no file name, ForceDial 0 and no items.
    EXPECT_EQ(Local({"backup", "schedule", "show"}).out, "FileName\t\nForceDial\t0\n");
    ASSERT_EQ(Local({"backup", "schedule", "set", "FileName=C:\\b\\\"yyyymmdd\".mcb",
                     "Schedule=Once At 02:00 [Sun]"})
                  .exitCode,
              0);
    const std::string bytes = test::ReadAll(path);
    ASSERT_EQ(bytes.size(), 540u);
    const std::string name = "C:\\b\\\"yyyymmdd\".mcb";
    // The name field starts with a length byte, here 19 for the 19-character name, so the first 20
    // bytes are that byte and the name; zeros fill the rest of bytes 20 to 255.
    EXPECT_EQ(bytes.substr(0, 20), std::string(1, static_cast<char>(name.size())) + name);
    EXPECT_EQ(bytes.substr(20, 236), std::string(236, '\0'));
    EXPECT_EQ(bytes.substr(256, 2), std::string("\x01\x00", 2));
    EXPECT_EQ(Local({"backup", "schedule", "show"}).out,
              "FileName\tC:\\b\\\"yyyymmdd\".mcb\nForceDial\t0\n1\tOnce At 02:00 [Sun]\n");
}

TEST_F(ScheduleCli, RemoteAccountsListTheirScheduleAsItemTexts) {
    TScheduleBlock block;
    // A NewItem is added to an empty block and its bytes are hex-encoded, two upper-case digits
    // per byte, high nibble first, to pass as the Schedule field.
    ASSERT_TRUE(block.Add(TScheduleItem::NewItem()));
    std::string hex;
    for (const uint8_t b : block.Bytes()) {
        static const char digits[] = "0123456789ABCDEF";
        hex += digits[b >> 4];
        hex += digits[b & 15];
    }
    ASSERT_EQ(
        Local({"remote-account", "add", "Name=box", "Server=pop.example.net", "Schedule=" + hex})
            .exitCode,
        0);
    const std::string listed = Local({"remote-account", "list"}).out;
    // The list decodes the stored bytes into item text between tabs, so the NewItem reads as Once
    // At 06:00 on every day.
    EXPECT_NE(listed.find("\tOnce At 06:00 [Sun, Mon, Tue, Wed, Thu, Fri, Sat]\t"),
              std::string::npos)
        << listed;
}

TEST_F(ScheduleCli, SimultaneousEditsFromSeveralProcessesAreAllKept) {
    // Each process reads the list, adds its line and writes the list back;
    // the installation's writer lock keeps any of them from building on a
    // list another is rewriting.
    constexpr int kWriters = 8;
    std::vector<std::thread> writers;
    // Each exit code starts at -1, so a writer that never reported would fail the check below.
    std::vector<int> codes(kWriters, -1);
    for (int i = 0; i < kWriters; ++i) {
        // Each thread runs its own process with its own ScratchDir against the one local
        // installation; odd i add tasks and even i add watchdog servers, four of each.
        writers.emplace_back([this, i, &codes] {
            test::ScratchDir own;
            const std::string n = std::to_string(i);
            codes[static_cast<std::size_t>(i)] =
                RunAdmin(own, {"--install", local_, i % 2 ? "tasks" : "watchdog", "add",
                               i % 2 ? "Application=/bin/task" + n : "Server=host" + n})
                    .exitCode;
        });
    }
    for (std::thread& t : writers)
        t.join();
    // Every process must succeed and every added line must show in its list, so no writer
    // overwrote another's row.
    for (const int code : codes)
        EXPECT_EQ(code, 0);
    const std::string tasks = Local({"tasks", "list"}).out;
    const std::string servers = Local({"watchdog", "list"}).out;
    for (int i = 0; i < kWriters; ++i) {
        const std::string n = std::to_string(i);
        if (i % 2)
            EXPECT_NE(tasks.find("\t/bin/task" + n + "\t"), std::string::npos) << tasks;
        else
            EXPECT_NE(servers.find("\thost" + n + "\t"), std::string::npos) << servers;
    }
}

// The same commands on local files and through kestrova-controld: the same
// output, and files with the same bytes on both installations.
TEST_F(ScheduleCli, RemoteGivesTheSameOutputAndTheSameFiles) {
    // A second demo installation, served by kestrova-controld, starts as a twin of local_, so the
    // same steps must leave the same files on both.
    const std::string served = test::MakeDemoInstallation(scratch_, "served");
    ASSERT_FALSE(served.empty());
    test::ControldProcess daemon;
    ASSERT_TRUE(daemon.Start(served, {"--failed-login-delay", "0"}));
    // Each remote step logs in as the demo admin with this file, whose content ends in a newline.
    const std::string password =
        scratch_.Write("password.txt", std::string(test::kDemoAdminPassword) + "\n");
    const std::vector<std::vector<std::string>> steps = {
        {"schedule", "show", "etrn"},
        {"schedule", "add", "etrn", "Every 90 Minutes [Mon]"},
        {"schedule", "set", "global", "Schedule=Once At 05:00", "ForceDial=1"},
        {"schedule", "show", "global", "--json"},
        {"tasks", "add", "Application=/usr/bin/true", "Schedule=Once At 03:00", "SendEmail=1",
         "To=ops@x.test", "Text=line 1\nline 2"},
        {"tasks", "add", "Application=/bin/echo", "Parameters=hi"},
        {"tasks", "delete", "1"},
        {"tasks", "list", "--json"},
        {"watchdog", "set", "Active=1", "DownTime=15", "Schedule=Every 30 Minutes"},
        {"watchdog", "add", "Server=a b:c/d", "ResultRegEx=^2,0"},
        {"watchdog", "list"},
        {"watchdog", "show"},
        {"backup", "schedule", "set", "FileName=cfg.mcb", "Schedule=Once At 01:00"},
        {"backup", "schedule", "show", "--json"},
        {"etrn", "add", "Hostname=mx.example.net", "Parameters=example.org", "ATRN=1"},
        {"etrn", "add", "Hostname=b.example.net", "Parameters=b"},
        {"etrn", "delete", "1"},
        {"etrn", "list", "--json"},
    };
    // Each step runs once through the service and once on local files, in that order; the remote
    // run must succeed, and the exit code and stdout must match.
    for (const auto& step : steps) {
        SCOPED_TRACE(step[0] + " " + step[1]);
        std::vector<std::string> remote = {
            "--remote",        "127.0.0.1:" + std::to_string(daemon.Port()),
            "--user",          test::kDemoAdmin,
            "--password-file", password};
        remote.insert(remote.end(), step.begin(), step.end());
        const RunResult there = RunAdmin(scratch_, remote);
        const RunResult here = Local(step);
        EXPECT_EQ(there.exitCode, 0) << there.err;
        EXPECT_EQ(there.exitCode, here.exitCode);
        EXPECT_EQ(there.out, here.out);
    }
    // The non-empty check makes sure each of the six files was written at all, since two missing
    // files would compare equal.
    for (const char* name : {"schedule.cfg", "etrnsch.cfg", "taskschedule.dat", "remoteservers.cfg",
                             "remoteservers.dat", "backup.cfg"}) {
        SCOPED_TRACE(name);
        const std::string bytes = test::ReadAll(ConfigFile(served, name));
        EXPECT_FALSE(bytes.empty());
        EXPECT_EQ(bytes, test::ReadAll(ConfigFile(local_, name)));
    }
}

} // namespace
} // namespace kestrova
