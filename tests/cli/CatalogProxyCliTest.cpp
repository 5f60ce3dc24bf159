// kestrova-admin catalog and proxy as real processes, on local files and
// through a Control service: the same output and the same files on both, and
// refusals that change nothing.

#include "RemoteTestSupport.h"
#include "TestSupport.h"

#include <chrono>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <thread>

namespace kestrova {
namespace {

namespace fs = std::filesystem;
using test::RunAdmin;
using test::RunResult;

// A catalog document as the console writes it: one catalog with an "&" in a
// file name, one with only a name.
const std::string kDocument = "<?xml version=\"1.0\"?>\r\n\r\n<CATALOGS>\r\n\r\n"
                              "<CATALOG>\r\n<NAME>Manuals</NAME>\r\n<PATH>docs</PATH>\r\n"
                              "<PATHENABLED>True</PATHENABLED>\r\n"
                              "<ITEMS>Datasheet|sheet&amp;v2.pdf\r\nPrice|price.txt\r\n</ITEMS>\r\n"
                              "\r\n</CATALOG>\r\n"
                              "<CATALOG>\r\n<NAME>Caf\xC3\xA9</NAME>\r\n\r\n</CATALOG>\r\n"
                              "</CATALOGS>\r\n\r\n";

class CatalogProxyCli : public ::testing::Test {
protected:
    void SetUp() override {
        // Both installations come from the same demo, so they start with the same files; the
        // byte-for-byte comparisons below depend on this.
        local_ = test::MakeDemoInstallation(scratch_, "local");
        served_ = test::MakeDemoInstallation(scratch_, "served");
        ASSERT_FALSE(local_.empty());
        ASSERT_FALSE(served_.empty());
        // Serves the second copy only, so Remote steps change served_ and Local steps change
        // local_, and each change shows up on its own side.
        ASSERT_TRUE(daemon_.Start(served_, {"--failed-login-delay", "0"}));
        // Remote passes this file through --password-file; it holds the demo administrator's
        // password and a trailing newline.
        password_ = scratch_.Write("password.txt", std::string(test::kDemoAdminPassword) + "\n");
    }
    RunResult Local(std::vector<std::string> args) {
        // With --install first, the step reads and writes local_ directly, with no service in
        // between.
        args.insert(args.begin(), {"--install", local_});
        return RunAdmin(scratch_, args);
    }
    RunResult Remote(std::vector<std::string> args) {
        // Connects to the service's port on the loopback address and logs in as the demo
        // administrator.
        args.insert(args.begin(), {"--remote", "127.0.0.1:" + std::to_string(daemon_.Port()),
                                   "--user", test::kDemoAdmin, "--password-file", password_});
        return RunAdmin(scratch_, args);
    }
    // Runs the step on both sides; both give `code` and the same output.
    std::string Both(const std::vector<std::string>& step, int code = 0) {
        const RunResult here = Local(step);
        const RunResult there = Remote(step);
        EXPECT_EQ(here.exitCode, code) << here.err;
        EXPECT_EQ(there.exitCode, code) << there.err;
        EXPECT_EQ(here.out, there.out);
        // Gives the local output and then the local error text, so callers can search for warnings
        // and refusal messages; the remote error text is not compared.
        return here.out + here.err;
    }

    test::ScratchDir scratch_;
    std::string local_;
    std::string served_;
    std::string password_;
    test::ControldProcess daemon_;
};

TEST_F(CatalogProxyCli, CatalogsListAndShowTheSameLocallyAndRemotely) {
    for (const std::string& dir : {local_, served_}) {
        // The catalog goes under the demo domain's directory of each copy, written in binary so
        // the CRLF line endings stay as they are.
        std::ofstream(dir + "config/kestrova-demo.test/00000.clg", std::ios::binary) << kDocument;
    }
    // The account record names the catalog by a path relative to the configuration directory, with
    // a backslash separator.
    Both({"account", "set", "catalog@kestrova-demo.test", "Catalog=kestrova-demo.test\\00000.clg"});
    // Each line gives a number counted from 1, the name and the item count: Manuals has two items
    // and Café has none.
    EXPECT_EQ(Both({"catalog", "list", "catalog@kestrova-demo.test"}),
              "1\tManuals\t2\n2\tCaf\xC3\xA9\t0\n");
    // The old numbering from 0, asked for, with its warning.
    const std::string zeroBased =
        Both({"catalog", "list", "catalog@kestrova-demo.test", "--zero-based"});
    // rfind at position 0 tests only whether the text starts with the listing; the warning that
    // follows comes from the appended error text.
    EXPECT_EQ(zeroBased.rfind("0\tManuals\t2\n1\tCaf\xC3\xA9\t0\n", 0), 0u) << zeroBased;
    EXPECT_NE(zeroBased.find("warning"), std::string::npos) << zeroBased;
    const std::string shown = Both({"catalog", "show", "catalog@kestrova-demo.test", "manuals"});
    // The "&amp;" stored in the document comes out as a plain "&".
    EXPECT_NE(shown.find("Item\tDatasheet|sheet&v2.pdf\n"), std::string::npos) << shown;
    // PATHENABLED True is shown under the name FolderEnabled with the value 1.
    EXPECT_NE(shown.find("FolderEnabled\t1\n"), std::string::npos) << shown;
    const std::string json = Both({"catalog", "show", "catalog@kestrova-demo.test", "--json"});
    EXPECT_NE(json.find("{\"item\": \"Datasheet\", \"file\": \"sheet&v2.pdf\"}"), std::string::npos)
        << json;

    // Each failure must give the same exit code on both sides: 1 here and on the next line, and 2
    // for a list that names no account.
    Both({"catalog", "list", "john@kestrova-demo.test"}, 1);
    Both({"catalog", "show", "catalog@kestrova-demo.test", "Nothing"}, 1);
    Both({"catalog", "list"}, 2);
    // A record naming a file outside the configuration directory is refused.
    Both({"account", "set", "catalog@kestrova-demo.test", "Catalog=..\\..\\outside.clg"});
    // Setting the record succeeds; the path is refused only when the catalog is read.
    const std::string refused = Both({"catalog", "list", "catalog@kestrova-demo.test"}, 1);
    EXPECT_NE(refused.find("outside the configuration directory"), std::string::npos) << refused;
}

TEST_F(CatalogProxyCli, ProxySettingsGiveTheSameFilesAndRefuseWhatWouldReadBackOtherwise) {
    // Values with spaces and mixed case, and a key in lower case, test how set normalises its
    // input.
    const std::vector<std::vector<std::string>> steps = {
        {"proxy", "set", "Active=1", "users=ann:1;bob:2", "AntivirusBypass= .GIF ; .Jpg "},
        {"proxy", "set", "Logging_Path=/var/log/proxy", "DeleteLogs=7"},
        {"proxy", "get", "--json"},
    };
    for (const auto& step : steps)
        Both(step);
    // The read-back shows the normalisation: Users found whatever its case, the bypass list
    // trimmed and lower-cased, the default Filter_File, and a backslash added to the end of
    // Logging_Path.
    EXPECT_EQ(Both({"proxy", "get", "Users", "AntivirusBypass", "Filter_File", "Logging_Path"}),
              "Users=ann:1;bob:2\nAntivirusBypass=.gif;.jpg\nFilter_File=proxyfilter.dat\n"
              "Logging_Path=/var/log/proxy\\\n");
    const std::string bytes = test::ReadAll(served_ + "config/proxy.cfg");
    // Setting a key locally and through the service must write the same bytes.
    EXPECT_EQ(bytes, test::ReadAll(local_ + "config/proxy.cfg"));
    EXPECT_NE(bytes.find("Active=1\r\n"), std::string::npos);

    // The set must be refused with exit 2 for an unsupported value, an out-of-range percentage, a
    // '#' in a value, or an unknown key.
    for (const std::vector<std::string>& refused :
         {std::vector<std::string>{"proxy", "set", "Parent_Proxy=http://parent:8080"},
          {"proxy", "set", "Active=1", "AntivirusPercentage=150"},
          {"proxy", "set", "Users=ann:p#w"},
          {"proxy", "set", "NoSuchKey=1"}}) {
        // refused[2] is the first key=value argument, which names the case in any failure.
        SCOPED_TRACE(refused[2]);
        Both(refused, 2);
    }
    // After every refusal, neither file has changed.
    EXPECT_EQ(test::ReadAll(served_ + "config/proxy.cfg"), bytes);
    EXPECT_EQ(test::ReadAll(local_ + "config/proxy.cfg"), bytes);
}

// proxy set rewrites only the line the proxy reads the key from; a value the
// file holds already writes nothing, and every other byte stays.
TEST_F(CatalogProxyCli, ProxySetKeepsTheLinesItWasNotAskedToChange) {
    // Mixed line endings, a comment, a repeated key, bytes that are not UTF-8, a lone CR inside a
    // value and no final newline: bytes a rewrite would easily change.
    const std::string odd = "# proxy\r\nFuture=1 // later\nDeleteLogs=3\r\nDeleteLogs= 9\r\n"
                            "Caf\xE9=\xFC\rx\r\nActive=1";
    for (const std::string& dir : {local_, served_}) {
        std::ofstream(dir + "config/proxy.cfg", std::ios::binary) << odd;
        const auto mtime = fs::last_write_time(dir + "config/proxy.cfg");
        // Moving the time back an hour means any write would show in the time checked at 137.
        fs::last_write_time(dir + "config/proxy.cfg", mtime - std::chrono::hours(1));
    }
    const auto before = fs::last_write_time(local_ + "config/proxy.cfg");
    // The later DeleteLogs line is the one the proxy reads, and " 9" already equals 9; Active
    // already holds 1, so nothing is written.
    Both({"proxy", "set", "DeleteLogs=9", "Active=1"});
    EXPECT_EQ(test::ReadAll(local_ + "config/proxy.cfg"), odd);
    EXPECT_EQ(test::ReadAll(served_ + "config/proxy.cfg"), odd);
    EXPECT_EQ(fs::last_write_time(local_ + "config/proxy.cfg"), before);
    Both({"proxy", "set", "DeleteLogs=21", "Active=0", "CommonLog=1"});
    // Only the later DeleteLogs line and the Active line change, and Active's line gains a CRLF.
    // CommonLog, which was not in the file, is added at the end.
    const std::string expected = "# proxy\r\nFuture=1 // later\nDeleteLogs=3\r\nDeleteLogs=21\r\n"
                                 "Caf\xE9=\xFC\rx\r\nActive=0\r\nCommonLog=1\r\n";
    EXPECT_EQ(test::ReadAll(local_ + "config/proxy.cfg"), expected);
    EXPECT_EQ(test::ReadAll(served_ + "config/proxy.cfg"), expected);
}

// Each process reads proxy.cfg, changes its own key and writes the file back;
// the installation's writer lock keeps any of them from building on a file
// another is rewriting, so every change is kept.
TEST_F(CatalogProxyCli, SimultaneousProxySetsFromSeveralProcessesAreAllKept) {
    const std::vector<std::string> keys = {"Active",     "Logging",   "Authenticate",
                                           "DayLogging", "CommonLog", "Antivirus"};
    std::vector<std::thread> writers;
    // -1 stays in the slot of any writer that never set its code.
    std::vector<int> codes(keys.size(), -1);
    for (std::size_t i = 0; i < keys.size(); ++i) {
        // keys and codes are captured by reference; they outlive the threads because every thread
        // is joined at 160, and each thread writes only its own slot.
        writers.emplace_back([this, i, &keys, &codes] {
            // Each process gets its own scratch directory, so their outputs do not mix.
            test::ScratchDir own;
            codes[i] =
                RunAdmin(own, {"--install", local_, "proxy", "set", keys[i] + "=1"}).exitCode;
        });
    }
    for (std::thread& t : writers)
        t.join();
    for (const int code : codes)
        EXPECT_EQ(code, 0);
    std::vector<std::string> get = {"proxy", "get"};
    get.insert(get.end(), keys.begin(), keys.end());
    const RunResult got = Local(get);
    // Each of the six keys must read back as 1: a lost write would show its old value.
    EXPECT_EQ(got.out, "Active=1\nLogging=1\nAuthenticate=1\nDayLogging=1\nCommonLog=1\n"
                       "Antivirus=1\n");
}

} // namespace
} // namespace kestrova
