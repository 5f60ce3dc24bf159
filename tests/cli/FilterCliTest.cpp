// kestrova-admin filter: the content filter commands as real processes, on a
// local installation and through kestrova-controld, with the files they leave
// checked byte by byte.

#include "RemoteTestSupport.h"
#include "TestSupport.h"
#include "policy/content/ContentFilterStore.h"
#include "policy/content/ContentFilterXml.h"
#include "policy/content/ContentTestBench.h"
#include "support/FileSystem.h"

#include <gtest/gtest.h>
#include <set>
#include <thread>

namespace kestrova {
namespace {

using namespace kestrova::policy;
using test::ReadAll;
using test::RunAdmin;
using test::RunResult;
using test::ScratchDir;

// Three filters: a subject test that rejects and stops, a local/remote test
// with header edits, and an inactive one that copies.
std::string ThreeFilters() {
    // Builds the three filters in memory and writes them with WriteFilterDocument. When the writer
    // gives nothing back, the helper returns an empty string, so the tests that import it fail at
    // the import instead of in this helper.
    std::vector<ExchangedFilter> filters(3);
    filters[0].record.SetTitle("Spam words");
    filters[0].record.SetActive(true);
    filters[0].record.SetReject(true);
    TContentCondition words;
    words.SetHeaderType(2);
    words.SetContainType(8);
    words.SetContain("casino;viagra");
    filters[0].conditions = {words};

    filters[1].record.SetTitle("Tag strangers");
    filters[1].record.SetActive(true);
    filters[1].record.SetContinue(true);
    TContentCondition strangers;
    strangers.SetExpression(6);
    strangers.SetMessageSize(TContentCondition::RemoteBit);
    filters[1].conditions = {strangers};
    filters[1].hasActions = true;
    filters[1].actions.SetHeader(true);
    // The header edit ends in CRLF and must come back byte for byte: the test reads it again from
    // 00000.hf.
    filters[1].headerText = "0X-Stranger: yes\r\n";

    // The title is stored as the Latin-1 byte E9. The list and show output prints it as the two
    // UTF-8 bytes C3 A9, and `--only` matches it in that UTF-8 form.
    filters[2].record.SetTitle("Archive caf\xE9");
    filters[2].record.SetContinue(true);
    TContentCondition all;
    all.SetExpression(3);
    filters[2].conditions = {all};
    filters[2].hasActions = true;
    filters[2].actions.SetCopy(true);
    filters[2].actions.SetCopyTo("archive@kestrova-demo.test");
    auto document = WriteFilterDocument(filters);
    return document ? *document : std::string();
}

// Each test runs twice. With the parameter true it goes through a started kestrova-controld over
// 127.0.0.1. With false it works on the installation's files directly. Both runs check the same
// files under config_.
class FilterCli : public ::testing::TestWithParam<bool> {
protected:
    void SetUp() override {
        served_ = test::MakeDemoInstallation(scratch_, "served");
        ASSERT_FALSE(served_.empty());
        config_ = served_ + "config/";
        if (GetParam()) {
            // Starts the daemon with its failed-login delay set to zero.
            ASSERT_TRUE(daemon_.Start(served_, {"--failed-login-delay", "0"}));
            // Only the remote run needs the password file; the admin password is followed by a
            // newline.
            passwordFile_ =
                scratch_.Write("password.txt", std::string(test::kDemoAdminPassword) + "\n");
        }
        document_ = scratch_.Write("three.xml", ThreeFilters());
    }

    // The command on the served installation: through the daemon when the
    // parameter says so, on its files otherwise.
    RunResult Admin(std::vector<std::string> args) {
        // Puts the connection options first, then "filter", then the test's own arguments, so
        // every test's arguments are read as a filter subcommand.
        std::vector<std::string> all;
        if (GetParam())
            all = {"--remote",        "127.0.0.1:" + std::to_string(daemon_.Port()),
                   "--user",          test::kDemoAdmin,
                   "--password-file", passwordFile_};
        else
            all = {"--install", served_};
        all.push_back("filter");
        all.insert(all.end(), args.begin(), args.end());
        return RunAdmin(scratch_, all);
    }
    std::vector<TContentFilterRecord> Entries() {
        // Reads content.dat straight from disk even in the remote run, because the daemon serves
        // the files of served_.
        return ContentFilterStore::ParseList(ReadAll(config_ + "content.dat"));
    }

    ScratchDir scratch_;
    std::string served_;
    std::string config_;
    std::string passwordFile_;
    std::string document_;
    test::ControldProcess daemon_;
};

// Names the two instances Remote and Local after the parameter.
INSTANTIATE_TEST_SUITE_P(Where, FilterCli, testing::Bool(),
                         [](const auto& param) { return param.param ? "Remote" : "Local"; });

TEST_P(FilterCli, ListOperationsChangeContentDat) {
    RunResult r = Admin({"import", document_});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    r = Admin({"list"});
    EXPECT_EQ(r.out, "1\t1\tSpam words\n2\t1\tTag strangers\n3\t0\tArchive caf\xC3\xA9\n");
    r = Admin({"list", "--json"});
    EXPECT_EQ(r.out, "[{\"number\": 1, \"active\": true, \"title\": \"Spam words\"}, "
                     "{\"number\": 2, \"active\": true, \"title\": \"Tag strangers\"}, "
                     "{\"number\": 3, \"active\": false, \"title\": \"Archive caf\xC3\xA9\"}]\n");
    // Only filters 2 and 3 have actions, so filter 2 ("Tag strangers") is the first to get action
    // data and takes 00000.af. Its header edit goes to 00000.hf. The conditions files go in list
    // order: 00000.cf for filter 1 and 00001.cf for filter 2, as the show output confirms.
    const auto imported = Entries();
    ASSERT_EQ(imported.size(), 3u);
    EXPECT_EQ(imported[1].ActionDataFile(), "00000.af");
    EXPECT_EQ(ReadAll(config_ + "00000.hf"), "0X-Stranger: yes\r\n");

    r = Admin({"show", "2"});
    EXPECT_EQ(r.out, "title\tTag strangers\nactive\t1\nconditions file\t00001.cf\n"
                     "action data file\t00000.af\n"
                     "Where Sender/Recipient is [local/remote]\nEdit message [header]\n");

    // The moves run in this order. Deactivating 1 and activating 3 change only the active flags.
    // Moving 3 up turns [Spam, Tag, Archive] into [Spam, Archive, Tag]. The records are compared
    // whole, so their file names must not change.
    ASSERT_EQ(Admin({"deactivate", "1"}).exitCode, 0);
    ASSERT_EQ(Admin({"activate", "3"}).exitCode, 0);
    ASSERT_EQ(Admin({"move", "3", "up"}).exitCode, 0);
    auto after = Entries();
    ASSERT_EQ(after.size(), 3u);
    TContentFilterRecord first = imported[0];
    first.SetActive(false);
    TContentFilterRecord third = imported[2];
    third.SetActive(true);
    EXPECT_EQ(after[0], first);
    EXPECT_EQ(after[1], third);
    EXPECT_EQ(after[2], imported[1]);

    // Deleting "Tag strangers" removes its conditions, action data and
    // header edits files.
    r = Admin({"delete", "3"});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(Entries(), (std::vector<TContentFilterRecord>{first, third}));
    for (const char* gone : {"00001.cf", "00000.af", "00000.hf"})
        EXPECT_FALSE(PathExists(config_ + gone)) << gone;
    // The conditions file of "Spam words" stays, so deleting a filter removes only that filter's
    // own files.
    EXPECT_TRUE(FileExists(config_ + "00000.cf"));

    // In these cases, a command that is understood but cannot be done exits 1 (a move past the
    // top, a document without filters). A bad number, a bad direction or an unknown command exits
    // 2.
    const struct {
        std::vector<std::string> args;
        int exitCode;
        std::string message;
    } refusals[] = {
        {{"move", "1", "up"}, 1, "content filter 1 is the first"},
        {{"show", "3"}, 2, "no content filter \"3\" (the list has 2)"},
        {{"delete", "x"}, 2, "no content filter \"x\""},
        {{"move", "1", "sideways"}, 2, "up or down"},
        {{"frob"}, 2, "unknown filter command"},
        {{"import", scratch_.Write("empty.xml", "<nothing/>")}, 1, "holds no content filter"},
    };
    for (const auto& c : refusals) {
        r = Admin(c.args);
        EXPECT_EQ(r.exitCode, c.exitCode) << c.args.front();
        EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
    }
    // None of the refused commands may touch content.dat.
    EXPECT_EQ(Entries(), (std::vector<TContentFilterRecord>{first, third}));
    // Deleting number 1 twice empties the list. The last delete removes content.dat itself, and
    // list then prints nothing.
    ASSERT_EQ(Admin({"delete", "1"}).exitCode, 0);
    ASSERT_EQ(Admin({"delete", "1"}).exitCode, 0);
    EXPECT_FALSE(PathExists(config_ + "content.dat"));
    EXPECT_EQ(Admin({"list"}).out, "");
}

// "--only" takes every title after it, as the usage line reads.
TEST_P(FilterCli, ImportOnlyTakesSeveralTitles) {
    // Both titles after `--only` are taken, so 2 of the 3 filters are imported. The titles keep
    // their list order and their active flags.
    RunResult r = Admin({"import", document_, "--only", "Spam words", "Archive caf\xC3\xA9"});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(r.out, "imported 2 content filter(s)\n");
    r = Admin({"list"});
    EXPECT_EQ(r.out, "1\t1\tSpam words\n2\t0\tArchive caf\xC3\xA9\n");
    // `--only` without a title, and a title without `--only`, are both usage errors with exit code
    // 2.
    EXPECT_EQ(Admin({"import", document_, "--only"}).exitCode, 2);
    EXPECT_EQ(Admin({"import", document_, "Spam words"}).exitCode, 2);
}

// A document from an 8-bit writer holds Latin-1 bytes where UTF-8 belongs:
// each is the character it names, not its low 7 bits.
TEST_P(FilterCli, ImportKeepsLatin1BytesOfADocumentThatIsNotUtf8) {
    std::string document = ThreeFilters();
    const std::string utf8 = "Archive caf\xC3\xA9";
    ASSERT_NE(document.find(utf8), std::string::npos);
    // The document as written holds the title in UTF-8. Here it is swapped for raw bytes: E9, a
    // space, A7 and B0. None of these bytes forms valid UTF-8, so the document as a whole is no
    // longer UTF-8.
    document.replace(document.find(utf8), utf8.size(), "Archive caf\xE9 \xA7\xB0");
    RunResult r = Admin({"import", scratch_.Write("latin1.xml", document)});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    const auto imported = Entries();
    ASSERT_EQ(imported.size(), 3u);
    // Each byte is stored as the one Latin-1 character it names. On output, list encodes each as
    // two UTF-8 bytes, for example A7 becomes C2 A7 and B0 becomes C2 B0.
    EXPECT_EQ(imported[2].Title(), "Archive caf\xE9 \xA7\xB0");
    EXPECT_EQ(Admin({"list"}).out, "1\t1\tSpam words\n2\t1\tTag strangers\n"
                                   "3\t0\tArchive caf\xC3\xA9 \xC2\xA7\xC2\xB0\n");
}

TEST_P(FilterCli, AnExportImportedElsewhereDescribesTheSameFilters) {
    // After the second import the served list holds four filters: the three, then "Archive café"
    // again, which is why export reports 4.
    ASSERT_EQ(Admin({"import", document_}).exitCode, 0);
    ASSERT_EQ(Admin({"import", document_, "--only", "Archive caf\xC3\xA9"}).exitCode, 0);
    const std::string exported = scratch_.Path() + "exported.xml";
    RunResult r = Admin({"export", exported});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(r.out, "exported 4 content filter(s) to " + exported + "\n");

    // A second installation that has filters of its own already.
    const std::string other = test::MakeDemoInstallation(scratch_, "other");
    ASSERT_FALSE(other.empty());
    const auto local = [&](std::vector<std::string> args) {
        args.insert(args.begin(), {"--install", other, "filter"});
        return RunAdmin(scratch_, args);
    };
    // The other installation already holds one filter before the export is imported. Its list ends
    // with five entries, and the set checks that all five conditions files are distinct.
    ASSERT_EQ(local({"import", document_, "--only", "Spam words"}).exitCode, 0);
    r = local({"import", exported});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    std::set<std::string> names;
    for (const TContentFilterRecord& record :
         ContentFilterStore::ParseList(ReadAll(other + "config/content.dat")))
        names.insert(record.ConditionsFile());
    EXPECT_EQ(names.size(), 5u);
    for (int n = 1; n <= 4; ++n) {
        // Filter n here is filter n+1 there, because of that extra filter at the top of the other
        // list.
        const RunResult there = local({"show", std::to_string(n + 1)});
        const RunResult here = Admin({"show", std::to_string(n)});
        // The same description; only the file names differ.
        const auto description = [](const std::string& out) {
            std::string text;
            std::size_t at = 0;
            for (int line = 0; line < 4; ++line)
                at = out.find('\n', at) + 1;
            return out.substr(0, out.find('\n')) + "\n" + out.substr(at);
        };
        EXPECT_EQ(description(there.out), description(here.out));
    }
}

// Runs the bench on a message from a remote sender. Filter 1 does not match, and filter 2 matches
// but continues. Filter 3 is reported as inactive and is not evaluated, so nothing stops the
// processing.
TEST_P(FilterCli, TheTestBenchRunsTheFiltersOnAMessage) {
    ASSERT_EQ(Admin({"import", document_}).exitCode, 0);
    const std::string stranger = scratch_.Write(
        "stranger.eml", "From: Eve <eve@remote.test>\r\nTo: john@kestrova-demo.test\r\n"
                        "Subject: lunch\r\n\r\nhello\r\n");
    RunResult r = Admin({"test", stranger});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(r.out, std::string(BenchDisclaimer) +
                         "\nsender: eve@remote.test\nrecipients: john@kestrova-demo.test\n"
                         "\nfilter 1 \"Spam words\"\n"
                         "  1. Where Subject: message header matches casino;viagra  => false "
                         "(no match)\n"
                         "  result: does not match\n"
                         "\nfilter 2 \"Tag strangers\"\n"
                         "  1. Where Sender/Recipient is local/remote  => true (eve@remote.test "
                         "is remote)\n"
                         "  result: matches\n"
                         "  action: Edit message header\n"
                         "\nfilter 3 \"Archive caf\xC3\xA9\": inactive, skipped\n"
                         "\nno filter stops the processing\n");
    // A local sender is not a stranger; a spam subject stops at filter 1.
    r = Admin({"test", stranger, "--sender", "john@kestrova-demo.test"});
    // Overriding the sender with a local address makes filter 2's local/remote test false.
    EXPECT_NE(r.out.find("john@kestrova-demo.test is local)\n  result: does not match"),
              std::string::npos)
        << r.out;
    const std::string spam =
        scratch_.Write("spam.eml", "From: x@remote.test\r\nSubject: VIAGRA deals\r\n\r\nbuy\r\n");
    // The expected output needs the subject "VIAGRA deals" to match filter 1's words despite the
    // case. Filter 1 rejects and stops, so filter 2 never appears in the output.
    r = Admin({"test", spam, "--recipient", "mary@kestrova-demo.test"});
    EXPECT_NE(r.out.find("action: Reject message\n  action: Stop content filter processing\n"
                         "  content filter processing stops here\n"),
              std::string::npos)
        << r.out;
    EXPECT_EQ(r.out.find("filter 2"), std::string::npos);
    // A message file that cannot be read exits 1; an unknown option exits 2.
    EXPECT_EQ(Admin({"test", scratch_.Path() + "missing.eml"}).exitCode, 1);
    EXPECT_EQ(Admin({"test", spam, "--colour", "red"}).exitCode, 2);
}

// Several kestrova-admin processes change the list at once: none loses
// another's filters, and no two filters get the same file.
TEST(FilterCliConcurrency, SimultaneousImportsKeepEveryFilter) {
    ScratchDir scratch;
    const std::string dir = test::MakeDemoInstallation(scratch, "busy");
    ASSERT_FALSE(dir.empty());
    const std::string document = scratch.Write("three.xml", ThreeFilters());
    // Four processes run three imports each, and each import adds three filters. The list must
    // therefore end with 36 entries.
    constexpr int kWriters = 4;
    constexpr int kRounds = 3;
    std::vector<std::thread> writers;
    // Each thread counts only in its own slot, so the threads share no counter.
    std::vector<int> failures(kWriters, 0);
    for (int w = 0; w < kWriters; ++w)
        writers.emplace_back([&, w] {
            ScratchDir own; // each process writes its output in its own place
            for (int round = 0; round < kRounds; ++round) {
                if (RunAdmin(own, {"--install", dir, "filter", "import", document}).exitCode != 0)
                    ++failures[static_cast<std::size_t>(w)];
                // Writer 0 also reorders the list between its imports. A move can race with the
                // imports, and its exit code is not checked.
                if (w == 0)
                    (void)RunAdmin(own, {"--install", dir, "filter", "move", "1", "down"});
            }
        });
    for (std::thread& t : writers)
        t.join();
    EXPECT_EQ(failures, std::vector<int>(kWriters, 0));
    const auto list = ContentFilterStore::ParseList(ReadAll(dir + "config/content.dat"));
    ASSERT_EQ(list.size(), static_cast<std::size_t>(kWriters * kRounds * 3));
    std::set<std::string> conditions;
    std::set<std::string> actions;
    for (const TContentFilterRecord& record : list) {
        conditions.insert(record.ConditionsFile());
        EXPECT_TRUE(FileExists(dir + "config/" + record.ConditionsFile()));
        if (record.HasActionData())
            actions.insert(record.ActionDataFile());
    }
    // All 36 conditions files must differ, and each must exist on disk.
    EXPECT_EQ(conditions.size(), list.size());
    // Two of each import's three filters carry action data. That makes 24 action data files, and
    // all of them must be distinct.
    EXPECT_EQ(actions.size(), static_cast<std::size_t>(kWriters * kRounds * 2));
}

} // namespace
} // namespace kestrova
