// kestrova-admin domain as scripts see it: output, exit codes and the files it
// leaves behind.

#include "TestSupport.h"
#include "store/domains/DomainConfig.h"
#include "store/settings/ServerSettings.h"

#include <algorithm>
#include <filesystem>
#include <gtest/gtest.h>
#include <map>

namespace kestrova {
namespace {

using test::ReadAll;
using test::RunAdmin;
using test::RunResult;
using test::ScratchDir;
namespace fs = std::filesystem;
namespace F = SettingsOffset;

// Reads a domain.cfg and decodes it into a TDomainConfig. A wrong file size is reported with
// EXPECT rather than ASSERT, so decoding still runs and the calling test carries on with whatever
// was decoded.
TDomainConfig ReadConfig(const std::string& path) {
    TDomainConfig record;
    const std::string bytes = ReadAll(path);
    EXPECT_EQ(bytes.size(), DomainConfigSize) << path;
    DomainConfigFromBytes(bytes, record);
    return record;
}

// Each test gets a fresh scratch directory holding a newly created demo installation. Admin runs
// the console against that installation, and Snapshot records the configuration tree so a test can
// prove that a command left every file unchanged.
class DomainCli : public ::testing::Test {
protected:
    ScratchDir scratch;
    // This initialiser depends on scratch being declared first, because members are initialised in
    // declaration order and scratch.Path() must already be valid here.
    std::string install = scratch.Path() + "demo";
    std::string Config(const std::string& name) const { return install + "/config/" + name; }

    void SetUp() override {
        // The demo installation is created by passing its path to `demo create`, without the
        // `--install` option that Admin adds. A failure here stops the test before any domain
        // command runs.
        const RunResult created = RunAdmin(scratch, {"demo", "create", install});
        ASSERT_EQ(created.exitCode, 0) << created.err;
    }
    RunResult Admin(std::vector<std::string> args) {
        // `--install <path>` is put in front of the caller's arguments, so every domain command
        // targets this test's own installation.
        args.insert(args.begin(), {"--install", install});
        return RunAdmin(scratch, args);
    }
    // Every file below the configuration directory with its bytes.
    std::map<std::string, std::string> Snapshot() const {
        std::map<std::string, std::string> files;
        // Directories are stored as "<dir>" rather than skipped. A refused command that only
        // creates an empty directory therefore still changes the snapshot.
        for (const auto& e : fs::recursive_directory_iterator(install + "/config"))
            files[e.path().string()] = e.is_regular_file() ? ReadAll(e.path().string()) : "<dir>";
        return files;
    }
};

TEST_F(DomainCli, TheDemoHasTwoDomains) {
    const RunResult list = Admin({"domain", "list"});
    ASSERT_EQ(list.exitCode, 0) << list.err;
    // In the plain listing each line is index, name, bindings and description, separated by tabs.
    // The demo domain has no bindings, which gives the empty field between two tabs.
    EXPECT_EQ(list.out, "0\tkestrova-demo.test\t\tKestrova demo domain\n"
                        "1\texample.org\t192.0.2.25\tExample organisation\n");
    const RunResult json = Admin({"domain", "list", "--json"});
    ASSERT_EQ(json.exitCode, 0) << json.err;
    EXPECT_EQ(json.out, "[\n"
                        "  {\"index\": 0, \"name\": \"kestrova-demo.test\", \"primary\": true, "
                        "\"bindings\": \"\", \"description\": \"Kestrova demo domain\"},\n"
                        "  {\"index\": 1, \"name\": \"example.org\", \"primary\": false, "
                        "\"bindings\": \"192.0.2.25\", \"description\": \"Example organisation\"}\n"
                        "]\n");
    // The mixed-case argument still finds example.org, so the name lookup ignores case.
    const RunResult show = Admin({"domain", "show", "EXAMPLE.org"});
    ASSERT_EQ(show.exitCode, 0) << show.err;
    // Only the text before "DiskQuota" is compared exactly. This pins the order and values of the
    // first four lines, while later fields are checked one at a time.
    EXPECT_EQ(show.out.substr(0, show.out.find("DiskQuota")),
              "Name\texample.org\nIndex\t1\nBindings\t192.0.2.25\n"
              "Description\tExample organisation\n");
    EXPECT_NE(show.out.find("\nForwardUnknownTo\tcatchall@example.org\n"), std::string::npos);
    const RunResult showJson = Admin({"domain", "show", "kestrova-demo.test", "--json"});
    ASSERT_EQ(showJson.exitCode, 0) << showJson.err;
    EXPECT_NE(showJson.out.find("\"primary\": true"), std::string::npos);
    EXPECT_NE(showJson.out.find("\"admin_forward\": \"admin@kestrova-demo.test\""),
              std::string::npos);
    EXPECT_NE(showJson.out.find("\"disk_quota\": 1048576"), std::string::npos);
}

TEST_F(DomainCli, AddRenameBindPrimaryDelete) {
    ASSERT_EQ(Admin({"domain", "add", "shop.example", "Description=Gesch\303\244ft",
                     "UserMailboxSize=2048"})
                  .exitCode,
              0);
    // The new domain gets its own directory under config, named after the domain, with domain.cfg
    // inside it.
    TDomainConfig added = ReadConfig(Config("shop.example/domain.cfg"));
    // The UTF-8 argument, two bytes for the umlaut, is stored as the single byte \344. The listing
    // below turns it back into UTF-8.
    EXPECT_EQ(added.Description(), "Gesch\344ft") << "stored as Latin-1";
    EXPECT_EQ(added.UserMailboxSize(), 2048);
    EXPECT_EQ(added.DefaultAlias(), DefaultDomainAliases) << "the rest from the defaults";

    ASSERT_EQ(Admin({"domain", "bind", "shop.example", "10.0.0.1; 10.0.0.2"}).exitCode, 0);
    // The spaces after the semicolon are dropped, and the file ends with CR LF.
    EXPECT_EQ(ReadAll(Config("shop.example/bind.dat")), "10.0.0.1;10.0.0.2\r\n");

    // The old name is given in mixed case; the rename moves the whole domain directory to the new
    // name.
    ASSERT_EQ(Admin({"domain", "rename", "SHOP.example", "store.example"}).exitCode, 0);
    EXPECT_FALSE(fs::exists(Config("shop.example")));
    EXPECT_EQ(ReadConfig(Config("store.example/domain.cfg")).Description(), "Gesch\344ft");

    ASSERT_EQ(Admin({"domain", "primary", "store.example"}).exitCode, 0);
    // Making store.example primary moves it from index 2 to 0. The former primary takes index 2,
    // and example.org keeps index 1.
    EXPECT_EQ(Admin({"domain", "list"}).out,
              "0\tstore.example\t10.0.0.1;10.0.0.2\tGesch\303\244ft\n"
              "1\texample.org\t192.0.2.25\tExample organisation\n"
              "2\tkestrova-demo.test\t\tKestrova demo domain\n");

    // -1 is accepted as a DiskQuota value.
    ASSERT_EQ(Admin({"domain", "set", "example.org", "DiskQuota=-1", "DomainType=3",
                     "DeliverTo=mx.backup.example"})
                  .exitCode,
              0);
    const TDomainConfig changed = ReadConfig(Config("example.org/domain.cfg"));
    EXPECT_EQ(changed.DiskQuota(), -1);
    EXPECT_EQ(changed.DomainType(), 3);
    EXPECT_EQ(changed.DeliverTo(), "mx.backup.example");
    EXPECT_EQ(changed.ForwardUnknownTo(), "catchall@example.org") << "other fields kept";

    // A mailbox directory is created so that `--delete-mail` has mail files to remove.
    fs::create_directories(install + "/mail/example.org/joe");
    ASSERT_EQ(Admin({"domain", "delete", "example.org", "--delete-mail"}).exitCode, 0);
    EXPECT_FALSE(fs::exists(Config("example.org")));
    EXPECT_FALSE(fs::exists(install + "/mail/example.org"));
    // Binding an empty address list deletes bind.dat instead of writing an empty file.
    ASSERT_EQ(Admin({"domain", "bind", "store.example", ""}).exitCode, 0);
    EXPECT_FALSE(fs::exists(Config("store.example/bind.dat")));

    // domains.cfg as another program reads it: two entries, names in place,
    // the settings record's count matching.
    const std::string table = ReadAll(Config("domains.cfg"));
    // Each entry in domains.cfg is 96 bytes, so two domains make 192 bytes.
    ASSERT_EQ(table.size(), 2u * 96u);
    // Each entry starts with a length byte: 0x0d is 13, the length of "store.example", and the
    // name follows it.
    EXPECT_EQ(table.substr(0, 14), std::string("\x0dstore.example", 14));
    // The second entry starts at byte 96; 0x12 is 18, the length of "kestrova-demo.test".
    EXPECT_EQ(table.substr(96, 19), std::string("\x12kestrova-demo.test", 19));
    TServerSettings settings;
    const std::string settingsBytes = ReadAll(Config("settings.cfg"));
    std::copy(settingsBytes.begin(), settingsBytes.end(), settings.Bytes().begin());
    // The raw settings.cfg bytes go through ScrambleRecord before any field is read from them.
    ScrambleRecord(settings.Data(), ServerSettingsSize, 0);
    EXPECT_EQ(settings.I32(F::DomainCount), 2);
    EXPECT_EQ(settings.HostName(), "mail.kestrova-demo.test") << "the settings are untouched";
}

TEST_F(DomainCli, BadInputExitsTwoAndChangesNothing) {
    const auto before = Snapshot();
    const std::vector<std::vector<std::string>> bad = {
        {"domain", "add", "bad name.example"},
        {"domain", "add", ".."},
        {"domain", "add", "../escape"},
        {"domain", "add", "a/b"},
        {"domain", "add", ""},
        {"domain", "add", std::string(91, 'a')},
        {"domain", "add", "EXAMPLE.ORG"},
        {"domain", "add", "new.example", "DiskQuota=lots"},
        {"domain", "add", "new.example", "NoSuchField=1"},
        {"domain", "add", "new.example", "Description"},
        {"domain", "add", "\xe2\x82\xac.example"}, // the euro sign is not Latin-1
        {"domain", "rename", "example.org", "Example.Org"},
        {"domain", "rename", "example.org", "kestrova-demo.test"},
        {"domain", "rename", "example.org", "bad name"},
        {"domain", "rename", "missing.example", "new.example"},
        {"domain", "set", "example.org", "Description=ok", "AccountLimit=65536"},
        {"domain", "set", "example.org", "DomainType=9"},
        {"domain", "set", "kestrova-demo.test", "AdminForward="},
        {"domain", "set", "example.org"},
        {"domain", "bind", "example.org", "10.0.0.300"},
        {"domain", "bind", "example.org"},
        {"domain", "show", "missing.example"},
        {"domain", "delete", "missing.example"},
        {"domain", "primary", "missing.example"},
        {"domain", "frobnicate"},
        {"domain", "list", "extra"},
    };
    // Every refused command must exit with 2, write exactly one line to stderr and nothing to
    // stdout. The joined argument line is printed to identify which input failed.
    for (const auto& args : bad) {
        const RunResult r = Admin(args);
        std::string line;
        for (const auto& a : args)
            line += a + " ";
        EXPECT_EQ(r.exitCode, 2) << line << r.err;
        EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << line << r.err;
        EXPECT_TRUE(r.out.empty()) << line << r.out;
    }
    // This check covers all the refused commands together, so none of them may have written even a
    // partial change.
    EXPECT_TRUE(Snapshot() == before) << "a refused command changed a file";
    // The console's own messages, word for word.
    EXPECT_EQ(Admin({"domain", "add", "bad name"}).err,
              "kestrova-admin: Please, check the entered characters. Some of the characters "
              "are not allowed.\n");
    EXPECT_EQ(Admin({"domain", "add", "Example.org"}).err,
              "kestrova-admin: Please, check the domain for duplicity.\n");
}

TEST_F(DomainCli, TheFirstDomainOfAnEmptyInstallationNeedsAnAdministrator) {
    // Deleting both demo domains leaves an empty table, which is the state this test needs.
    ASSERT_EQ(Admin({"domain", "delete", "example.org"}).exitCode, 0);
    ASSERT_EQ(Admin({"domain", "delete", "kestrova-demo.test"}).exitCode, 0);
    EXPECT_EQ(Admin({"domain", "list", "--json"}).out, "[]\n");
    // With no domains left, a domain added without AdminForward is refused as bad input, with exit
    // code 2.
    const RunResult refused = Admin({"domain", "add", "first.example"});
    EXPECT_EQ(refused.exitCode, 2);
    EXPECT_EQ(refused.err, "kestrova-admin: Please, check the primary domain administrator email "
                           "address. It must be filled.\n");
    EXPECT_EQ(Admin({"domain", "add", "first.example", "AdminForward=root@first.example"}).exitCode,
              0);
    // Empty bindings and an empty description still keep their tab separators.
    EXPECT_EQ(Admin({"domain", "list"}).out, "0\tfirst.example\t\t\n");
}

TEST_F(DomainCli, DamagedAndUnusableFilesAreReportedNotGuessed) {
    // A domain.cfg cut short: shown as an error, never overwritten by `set`.
    const std::string cut = ReadAll(Config("example.org/domain.cfg")).substr(0, 500);
    // The file is overwritten through the scratch helper with its first 500 bytes only.
    scratch.Write("demo/config/example.org/domain.cfg", cut);
    const RunResult show = Admin({"domain", "show", "example.org"});
    // A damaged file is exit code 1, kept apart from the code 2 used for bad input.
    EXPECT_EQ(show.exitCode, 1);
    EXPECT_NE(show.err.find("damaged"), std::string::npos) << show.err;
    // The refused set must leave the cut file exactly as it was; the next line checks this byte
    // for byte.
    EXPECT_EQ(Admin({"domain", "set", "example.org", "Description=x"}).exitCode, 1);
    EXPECT_EQ(ReadAll(Config("example.org/domain.cfg")), cut);
    // The listing still lists it.
    const RunResult json = Admin({"domain", "list", "--json"});
    EXPECT_EQ(json.exitCode, 0);
    // The listing flags the damaged domain with a settings_error field instead of failing the
    // whole list.
    EXPECT_NE(json.out.find("\"settings_error\""), std::string::npos) << json.out;

    // The database storage mode is refused, not served from the files.
    ASSERT_EQ(Admin({"settings", "set", "account-storage-type=2"}).exitCode, 0);
    const auto before = Snapshot();
    for (const std::vector<std::string>& args :
         {std::vector<std::string>{"domain", "list"},
          std::vector<std::string>{"domain", "add", "db.example"},
          std::vector<std::string>{"domain", "delete", "example.org"}}) {
        const RunResult r = Admin(args);
        // Listing, adding and deleting all stop with exit code 1 and name the account database in
        // the message.
        EXPECT_EQ(r.exitCode, 1) << args[1];
        EXPECT_NE(r.err.find("account database"), std::string::npos) << r.err;
    }
    EXPECT_TRUE(Snapshot() == before);
    // The storage type is set back to 1 so the remaining steps work from the files again.
    ASSERT_EQ(Admin({"settings", "set", "account-storage-type=1"}).exitCode, 0);

    // A domains.cfg that cannot be read is an error and stays as it is.
    fs::remove(Config("domains.cfg"));
    // Replacing the file with a directory of the same name makes domains.cfg exist but impossible
    // to read as a file.
    fs::create_directories(Config("domains.cfg"));
    const RunResult unreadable = Admin({"domain", "list"});
    EXPECT_EQ(unreadable.exitCode, 1);
    EXPECT_NE(unreadable.err.find("domains.cfg"), std::string::npos) << unreadable.err;
    // The command must neither remove nor replace the directory that stands in the file's place.
    EXPECT_TRUE(fs::is_directory(Config("domains.cfg")));
}

TEST_F(DomainCli, AForeignTableWithAnEscapingNameIsNeverFollowedOutOfTheConfiguration) {
    // An entry named "../outside", as a damaged or hostile domains.cfg may hold.
    std::string table = ReadAll(Config("domains.cfg"));
    std::string entry(96, '\0');
    // The length byte is 10, the length of "../outside".
    entry[0] = 10;
    entry.replace(1, 10, "../outside");
    // This overwrites the second entry, bytes 96 to 191, which holds example.org after SetUp.
    table.replace(96, 96, entry);
    scratch.Write("demo/config/domains.cfg", table);
    fs::create_directories(install + "/outside");
    // A file is planted outside the configuration tree; it must still hold its text after every
    // command below.
    scratch.Write("demo/outside/domain.cfg", "not yours");

    // Each command that would touch this entry's files ends with exit code 1, so none of them
    // reaches the planted file.
    EXPECT_EQ(Admin({"domain", "show", "../outside"}).exitCode, 1);
    EXPECT_EQ(Admin({"domain", "set", "../outside", "Description=x"}).exitCode, 1);
    EXPECT_EQ(Admin({"domain", "bind", "../outside", "10.0.0.1"}).exitCode, 1);
    const RunResult deleted = Admin({"domain", "delete", "../outside"});
    EXPECT_EQ(deleted.exitCode, 1) << "the entry goes, its files are not looked for";
    EXPECT_EQ(ReadAll(install + "/outside/domain.cfg"), "not yours");
    // After the delete, only the demo domain is listed. The escaping entry is gone, and
    // example.org went with it when its slot was overwritten.
    EXPECT_EQ(Admin({"domain", "list"}).out, "0\tkestrova-demo.test\t\tKestrova demo domain\n");
}

} // namespace
} // namespace kestrova
