// Comparisons of whole configuration states: installations, archives and the
// preview of a restore, through kestrova-admin as separate processes on real
// installation directories, and the store's matching of accounts by address.

#include "store/history/StateDiff.h"

#include "AccountBuilders.h"
#include "TestSupport.h"
#include "store/settings/ServerSettings.h"

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <gtest/gtest.h>
#include <map>
#include <regex>
#include <sstream>
#include <thread>

namespace kestrova {
namespace {

using test::ReadAll;
using test::RunAdmin;
using test::RunResult;
using test::ScratchDir;
namespace fs = std::filesystem;

// Splits on '\n' with getline, so a trailing newline adds no empty last line and empty text gives
// an empty vector.
std::vector<std::string> SplitLines(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);)
        lines.push_back(line);
    return lines;
}

// The change lines of a diff's output (those before the first file diff).
std::vector<std::string> ChangeLines(const std::string& out) {
    std::vector<std::string> lines;
    // The unified file diffs start at their first "--- " header, so stopping there keeps only the
    // one-line field changes and drops every hunk.
    for (const std::string& line : SplitLines(out)) {
        if (line.starts_with("--- "))
            break;
        lines.push_back(line);
    }
    return lines;
}

// Takes its argument by value and returns a sorted copy, so two sets of change lines can be
// compared without relying on the order diff prints them in.
std::vector<std::string> Sorted(std::vector<std::string> lines) {
    std::sort(lines.begin(), lines.end());
    return lines;
}

// Every path below a directory (links not followed) with its bytes.
std::map<std::string, std::string> Snapshot(const std::string& dir) {
    // Keys are full path strings, so snapshots compare only when taken of the same directory. A
    // link is recorded as "<link>" without reading it, and a directory as "<dir>", so a staging
    // directory left empty still shows up. The recursive iterator does not descend through
    // directory links by default.
    std::map<std::string, std::string> files;
    for (const auto& e : fs::recursive_directory_iterator(dir))
        files[e.path().string()] = e.is_symlink()        ? "<link>"
                                   : e.is_regular_file() ? ReadAll(e.path().string())
                                                         : "<dir>";
    return files;
}

// GNU diff's unified form of two files, as the oracle for a file's hunks.
std::string GnuUnified(const std::string& before, const std::string& after,
                       const std::string& name) {
    // The output lands next to the "before" file. The return value of system is ignored because
    // diff exits 1 whenever the files differ. The a/ and b/ labels make the headers match those
    // kestrova-admin writes for two states.
    const std::string out = before + ".gnudiff";
    const std::string command = "diff -u --label a/" + name + " --label b/" + name + " " + before +
                                " " + after + " > " + out;
    (void)std::system(command.c_str());
    return ReadAll(out);
}

// Each test starts from a fresh demo installation and an archive of it. The members are
// initialised in declaration order, so scratch exists before install and archive take their paths
// from it.
class DiffCli : public ::testing::Test {
protected:
    ScratchDir scratch;
    std::string install = scratch.Path() + "demo";
    std::string archive = scratch.Path() + "before.mcb";

    void SetUp() override {
        const RunResult created = RunAdmin(scratch, {"demo", "create", install});
        ASSERT_EQ(created.exitCode, 0) << created.err;
        // A policy file that exists before the backup, so that its edit shows as text.
        Ok({"rules", "add", "--domain", "example.org", "--action", "delete", "casino"});
        Ok({"backup", "create", archive});
    }
    RunResult Admin(std::vector<std::string> args) {
        args.insert(args.begin(), {"--install", install});
        return RunAdmin(scratch, args);
    }
    // An ASSERT inside a void helper only returns from the helper: the test goes on after a failed
    // command, but the failure is still recorded.
    void Ok(const std::vector<std::string>& args) {
        const RunResult r = Admin(args);
        ASSERT_EQ(r.exitCode, 0) << args.front() << ": " << r.err;
    }
};

TEST_F(DiffCli, ChangesSinceABackupAreExactlyTheDiffLines) {
    // An archive and the installation it was made of are the same state.
    const RunResult same = RunAdmin(scratch, {"diff", archive, install});
    EXPECT_EQ(same.exitCode, 0) << same.out << same.err;
    EXPECT_EQ(same.out, "");

    const std::string config = install + "/config/";
    // These copies of the two text files are the "before" side of the GNU diff oracle, taken
    // before the table's changes are applied.
    const std::string bindBefore =
        scratch.Write("bind.before", ReadAll(config + "example.org/bind.dat"));
    const std::string filterBefore =
        scratch.Write("filter.before", ReadAll(config + "example.org/filter.dat"));
    struct Change {
        std::vector<std::string> command;
        std::vector<std::string> lines;
    };
    // Each command is paired with the change lines it must add. A domain add yields three lines,
    // including the domain count going from 2 to 3. The bind and rules commands add no change
    // lines and show only as file hunks.
    const std::vector<Change> table = {
        {{"settings", "set", "SMTPPortEdit=2525"}, {"settings: SMTPPortEdit 25 \u2192 2525"}},
        {{"account", "set", "info@example.org", "MailboxLimit=102400"},
         {"account info@example.org: MailboxLimit 0 \u2192 102400"}},
        {{"account", "add", "example.org", "user", "Alias=bob", "Password=Secret12345"},
         {"account bob@example.org: added"}},
        {{"account", "delete", "postmaster@example.org"},
         {"account postmaster@example.org: removed"}},
        {{"domain", "add", "new.test"},
         {"domain new.test: added", "file new.test/domain.cfg: added",
          "settings: domain-count 2 \u2192 3"}},
        {{"domain", "set", "example.org", "DiskQuota=5000"},
         {"domain example.org: DiskQuota 512000 \u2192 5000"}},
        {{"domain", "bind", "example.org", "192.0.2.25;192.0.2.26"}, {}},
        {{"rules", "add", "--domain", "example.org", "--action", "delete", "lottery"}, {}},
    };
    // Lines are gathered in table order but compared sorted, because the test does not fix the
    // order in which diff reports them.
    std::vector<std::string> expected;
    for (const Change& change : table) {
        Ok(change.command);
        expected.insert(expected.end(), change.lines.begin(), change.lines.end());
    }

    const RunResult diff = RunAdmin(scratch, {"diff", archive, install});
    EXPECT_EQ(diff.exitCode, 1) << diff.err;
    EXPECT_EQ(Sorted(ChangeLines(diff.out)), Sorted(expected)) << diff.out;
    // The list and the policy file as unified diffs, hunk for hunk as GNU diff
    // writes them.
    const std::string files = diff.out.substr(diff.out.find("--- "));
    // The file part must equal both GNU outputs concatenated, bind.dat before filter.dat, so the
    // order of the files is checked as well.
    EXPECT_EQ(
        files,
        GnuUnified(bindBefore, config + "example.org/bind.dat", "example.org/bind.dat") +
            GnuUnified(filterBefore, config + "example.org/filter.dat", "example.org/filter.dat"));

    // --json parses and holds the same changes.
    const RunResult json = RunAdmin(scratch, {"diff", "--json", archive, install});
    EXPECT_EQ(json.exitCode, 1);
    const std::string jsonFile = scratch.Write("diff.json", json.out);
    // The script asserts three things: the number of changes matches the text form, the file names
    // appear in order, and one exact settings change is present. Any failed assert makes python
    // exit nonzero.
    const std::string check =
        "/usr/bin/python3 -c 'import json,sys; d=json.load(open(sys.argv[1])); "
        "assert len(d[\"changes\"]) == " +
        std::to_string(expected.size()) +
        "; assert [f[\"name\"] for f in d[\"files\"]] == [\"example.org/bind.dat\", "
        "\"example.org/filter.dat\"]; "
        "assert {\"kind\": \"changed\", \"object\": \"settings\", \"field\": \"SMTPPortEdit\", "
        "\"before\": \"25\", \"after\": \"2525\"} in d[\"changes\"]' " +
        jsonFile;
    EXPECT_EQ(std::system(check.c_str()), 0) << json.out;
}

TEST_F(DiffCli, DryRunPredictsTheRestoreAndWritesNothing) {
    Ok({"settings", "set", "SMTPPortEdit=2525"});
    Ok({"account", "add", "example.org", "user", "Alias=bob", "Password=Secret12345"});
    Ok({"domain", "add", "new.test"});
    Ok({"domain", "bind", "example.org", "192.0.2.25;192.0.2.26"});

    // The whole scratch directory is snapshotted, archive included, so anything a dry run writes,
    // locks or stages anywhere in it is caught.
    const auto before = Snapshot(scratch.Path());
    const RunResult dry = Admin({"backup", "restore", "--dry-run", archive});
    ASSERT_EQ(dry.exitCode, 0) << dry.err;
    // No byte, file, lock or staging directory changed or left behind.
    auto after = Snapshot(scratch.Path());
    // These three paths are left out of both snapshots, so they cannot make the comparison fail.
    after.erase(scratch.Path() + ".stdout");
    after.erase(scratch.Path() + ".stderr");
    after.erase(scratch.Path() + ".stdin");
    auto expectedFiles = before;
    expectedFiles.erase(scratch.Path() + ".stdout");
    expectedFiles.erase(scratch.Path() + ".stderr");
    expectedFiles.erase(scratch.Path() + ".stdin");
    EXPECT_TRUE(after == expectedFiles);

    // The real restore then does exactly what the preview said.
    const std::string copy = scratch.Path() + "copy";
    // A copy of the live installation before the real restore, so that afterwards copy versus
    // install shows what the restore actually did.
    fs::copy(install, copy, fs::copy_options::recursive);
    Ok({"backup", "restore", "--yes", archive});
    const RunResult real = RunAdmin(scratch, {"diff", copy, install});
    EXPECT_EQ(real.exitCode, 1) << real.err;
    // Only the change lines are compared here. The file hunks carry different labels and are
    // compared next, after relabelling.
    EXPECT_EQ(dry.out.substr(0, dry.out.find("--- ")), real.out.substr(0, real.out.find("--- ")));
    EXPECT_NE(dry.out.find("settings: SMTPPortEdit 2525 \u2192 25\n"), std::string::npos)
        << dry.out;
    EXPECT_NE(dry.out.find("account bob@example.org: removed\n"), std::string::npos);
    // The file diffs differ only in their labels.
    auto relabel = [](std::string text, const std::string& a, const std::string& b) {
        for (std::size_t at; (at = text.find("--- " + a + "/")) != std::string::npos;)
            text.replace(at, 5 + a.size(), "--- X/");
        for (std::size_t at; (at = text.find("+++ " + b + "/")) != std::string::npos;)
            text.replace(at, 5 + b.size(), "+++ Y/");
        return text;
    };
    EXPECT_EQ(relabel(dry.out.substr(dry.out.find("--- ")), "live", "restored"),
              relabel(real.out.substr(real.out.find("--- ")), "a", "b"));

    // Nothing to change: said so, exit 0.
    const RunResult again = Admin({"backup", "restore", "--dry-run", archive});
    EXPECT_EQ(again.exitCode, 0);
    EXPECT_EQ(again.out, "The restore would change nothing.\n");
}

TEST_F(DiffCli, ExitCodesAndBadArguments) {
    const std::string copy = scratch.Path() + "copy";
    fs::copy(install, copy, fs::copy_options::recursive);
    const RunResult same = RunAdmin(scratch, {"diff", install, copy});
    EXPECT_EQ(same.exitCode, 0);
    EXPECT_EQ(same.out, "");
    // A configuration directory names the same state as its installation.
    EXPECT_EQ(RunAdmin(scratch, {"diff", install + "/config", copy}).exitCode, 0);
    // The change journal is history, not configuration: in the directory or
    // in an archive.
    scratch.Write("demo/config/history/segment-1", "entry 1\n");
    const std::string withJournal = scratch.Path() + "journal.mcb";
    ASSERT_EQ(Admin({"backup", "create", withJournal}).exitCode, 0);
    scratch.Write("demo/config/history/segment-1", "entry 1\nentry 2\n");
    EXPECT_EQ(RunAdmin(scratch, {"diff", withJournal, install}).exitCode, 0);
    EXPECT_EQ(RunAdmin(scratch, {"diff", install, copy}).exitCode, 0);
    EXPECT_EQ(Admin({"backup", "restore", "--dry-run", withJournal}).out,
              "The restore would change nothing.\n");

    struct Bad {
        std::vector<std::string> args;
        std::string message;
    };
    // The first 40 bytes of a real archive, cut off mid-stream.
    const std::string damaged = scratch.Write("damaged.mcb", ReadAll(archive).substr(0, 40));
    // Every case must exit 2 and mention its message in stderr. The first case omits --install on
    // purpose.
    const std::vector<Bad> cases = {
        // Without --install the point is one of the current directory's
        // installation, and there is none.
        {{"diff", "@12", install}, "is not an installation"},
        {{"diff", install, scratch.Path() + "missing"}, "no installation, backup archive"},
        {{"diff", damaged, install}, "damaged.mcb"},
        {{"diff", install}, "usage"},
        {{"--remote", "127.0.0.1:1", "--user", "x", "diff", install, copy}, "diff"},
    };
    for (const Bad& bad : cases) {
        const RunResult r = RunAdmin(scratch, bad.args);
        // args[1] identifies the failing case in the failure message. For the remote case it is
        // the address.
        EXPECT_EQ(r.exitCode, 2) << bad.args[1];
        EXPECT_NE(r.err.find(bad.message), std::string::npos) << r.err;
    }
    // Unlike diff's refusals, a dry-run restore of the damaged archive exits 1, not 2.
    EXPECT_EQ(Admin({"backup", "restore", "--dry-run", damaged}).exitCode, 1);
}

// Another administrator adds accounts, each through its own process, while
// diff reads the same files: every run of diff succeeds and reports only
// whole accounts, and the last one all of them.
TEST_F(DiffCli, DiffWhileAnotherProcessWrites) {
    // One settings change made up front means every diff run below has at least one line and exits
    // 1.
    Ok({"settings", "set", "SMTPPortEdit=2525"});
    constexpr int kAdded = 12;
    // The writer runs through its own ScratchDir so its processes' outputs never mix with those of
    // the diff runs in scratch.
    std::thread writer([this] {
        ScratchDir own;
        for (int i = 0; i < kAdded; ++i) {
            const RunResult r =
                RunAdmin(own, {"--install", install, "account", "add", "example.org", "user",
                               "Alias=u" + std::to_string(i), "Password=Secret12345"});
            EXPECT_EQ(r.exitCode, 0) << r.err;
        }
    });
    // Every output line must be either the settings change or a whole added account. Any half-read
    // state would produce some other line and fail the match.
    const std::regex line(R"(settings: SMTPPortEdit 25 \xE2\x86\x92 2525|)"
                          R"(account u[0-9]+@example\.org: added)");
    for (int run = 0; run < 6; ++run) {
        const RunResult diff = RunAdmin(scratch, {"diff", archive, install});
        EXPECT_EQ(diff.exitCode, 1) << diff.err;
        EXPECT_EQ(diff.err, "");
        for (const std::string& text : SplitLines(diff.out))
            EXPECT_TRUE(std::regex_match(text, line)) << text;
    }
    writer.join();
    const RunResult last = RunAdmin(scratch, {"diff", archive, install});
    EXPECT_EQ(last.exitCode, 1);
    // The final run, after the writer has finished, must show the settings line plus one line per
    // added account.
    EXPECT_EQ(SplitLines(last.out).size(), 1u + kAdded) << last.out;
}

// users.cfg as the server writes it: records scrambled one by one.
void WriteUsers(const std::string& path, const std::vector<TAccountRecord>& records) {
    std::string bytes;
    // The loop variable is a copy, so scrambling it leaves the caller's records untouched.
    for (TAccountRecord record : records) {
        ScrambleRecord(record.Data(), AccountRecordSize, 0);
        bytes.append(reinterpret_cast<const char*>(record.Data()), AccountRecordSize);
    }
    std::filesystem::create_directories(fs::path(path).parent_path());
    FILE* f = std::fopen(path.c_str(), "wb");
    ASSERT_NE(f, nullptr);
    std::fwrite(bytes.data(), 1, bytes.size(), f);
    std::fclose(f);
}

TEST(StateDiff, AccountsMatchByAddressNotPositionAndLinksAreNotFollowed) {
    ScratchDir scratch;
    // Alice moves from first to last place below yet must produce no change, because accounts are
    // matched by address and not by position.
    TAccountRecord alice = test::User("Alice;al", "alice", "pw1");
    TAccountRecord bob = test::User("bob", "bob", "pw2");
    TAccountRecord carol = test::User("carol", "carol", "pw3");
    WriteUsers(scratch.Path() + "a/example.com/users.cfg", {alice, bob, carol});
    TAccountRecord bobChanged = bob;
    bobChanged.User().SetMailboxLimit(2048);
    // Reordered, bob changed, carol gone, dave new; a partial record at the end.
    WriteUsers(scratch.Path() + "b/example.com/users.cfg",
               {bobChanged, test::User("dave", "dave", "pw4"), alice});
    {
        // Bytes too few for a full record are appended. No line in the expected output comes from
        // them.
        FILE* f = std::fopen((scratch.Path() + "b/example.com/users.cfg").c_str(), "ab");
        std::fputs("torn", f);
        std::fclose(f);
    }
    // Neither link may be read: Names below lists only users.cfg, so the /etc directory and the
    // secret file stay outside the state.
    fs::create_directory_symlink("/etc", scratch.Path() + "b/outside");
    fs::create_symlink(scratch.Write("secret", "not configuration"),
                       scratch.Path() + "b/example.com/spam.dat");

    ConfigState a;
    ConfigState b;
    ASSERT_TRUE(ConfigState::FromConfigDirectory(scratch.Path() + "a", a));
    ASSERT_TRUE(ConfigState::FromConfigDirectory(scratch.Path() + "b", b));
    EXPECT_EQ(b.Names(), std::vector<std::string>{"example.com/users.cfg"});
    StateDiffResult result;
    ASSERT_TRUE(DiffStates(a, b, "a", "b", result));
    std::vector<std::string> lines;
    for (const FieldChange& change : result.changes)
        lines.push_back(FormatChange(change));
    // The expected order is a changed field, then the added account, then the removed one. Alice's
    // move yields nothing.
    EXPECT_EQ(lines, (std::vector<std::string>{
                         "account bob@example.com: MailboxLimit 0 \u2192 2048",
                         "account dave@example.com: added",
                         "account carol@example.com: removed",
                     }));
    // users.cfg differences are reported only as account field changes, never as a file hunk.
    EXPECT_TRUE(result.files.empty());
}

// Two accounts with the same first alias (a damaged or hand-edited file) are
// told apart by their order; a changed kind names the fields by the new kind.
TEST(StateDiff, DuplicateAddressesAndChangedKinds) {
    ScratchDir scratch;
    TAccountRecord first = test::User("sales", "sales1", "pw");
    TAccountRecord second = test::User("sales", "sales2", "pw");
    TAccountRecord list = test::List("team", "boss@example.com");
    WriteUsers(scratch.Path() + "a/example.com/users.cfg", {first, second, list});
    TAccountRecord secondChanged = second;
    secondChanged.User().SetMailboxLimit(10);
    TAccountRecord listAsUser = list;
    listAsUser.SetKindOf(AccountKind::User);
    WriteUsers(scratch.Path() + "b/example.com/users.cfg", {first, secondChanged, listAsUser});
    ConfigState a;
    ConfigState b;
    ASSERT_TRUE(ConfigState::FromConfigDirectory(scratch.Path() + "a", a));
    ASSERT_TRUE(ConfigState::FromConfigDirectory(scratch.Path() + "b", b));
    StateDiffResult result;
    ASSERT_TRUE(DiffStates(a, b, "a", "b", result));
    ASSERT_GE(result.changes.size(), 2u);
    // The two accounts share an address, so the changed one, which is the second in file order, is
    // named with "#2". The unchanged first one gets no line.
    EXPECT_EQ(FormatChange(result.changes[0]),
              "account sales@example.com #2: MailboxLimit 0 \u2192 10");
    // The list turned into a user is reported as a Kind change on the list's address.
    EXPECT_EQ(result.changes[1].object, "account team@example.com");
    EXPECT_EQ(result.changes[1].field, "Kind");
}

} // namespace
} // namespace kestrova
