// kestrova-admin as scripts see it: its output, its exit codes and the bytes it
// leaves in settings.cfg.

#include "TestSupport.h"
#include "store/settings/ServerSettings.h"

#include <gtest/gtest.h>

namespace kestrova {
namespace {

using test::ReadAll;
using test::RunAdmin;
using test::RunResult;
using test::ScratchDir;
namespace F = SettingsOffset;

// Copies the raw file bytes into a record and applies ScrambleRecord with the same arguments the
// foreign-file test uses to produce file bytes. The tests can then compare plain field values
// instead of scrambled bytes.
TServerSettings Unscrambled(const std::string& bytes) {
    TServerSettings record;
    std::copy(bytes.begin(), bytes.end(), record.Bytes().begin());
    ScrambleRecord(record.Data(), ServerSettingsSize, 0);
    return record;
}

// Each test gets a fresh scratch directory holding a demo installation. `install` is declared
// after `scratch`, so it is initialised after `scratch` and can use its path.
class SettingsCli : public ::testing::Test {
protected:
    ScratchDir scratch;
    std::string install = scratch.Path() + "demo";
    std::string SettingsFile() const { return install + "/config/settings.cfg"; }

    void SetUp() override {
        const RunResult created = RunAdmin(scratch, {"demo", "create", install});
        ASSERT_EQ(created.exitCode, 0) << created.err;
    }
    // Puts `--install` first, so every command in a test works on this fixture's installation.
    RunResult Admin(std::vector<std::string> args) {
        args.insert(args.begin(), {"--install", install});
        return RunAdmin(scratch, args);
    }
};

TEST_F(SettingsCli, DemoInstallationReadsBack) {
    const RunResult got = Admin({"settings", "get", "HostNameEdit", "SMTPPortEdit", "MultiCPU",
                                 "maximum-message-size"});
    EXPECT_EQ(got.exitCode, 0) << got.err;
    // `get` prints one value per line, in the order the names were given.
    EXPECT_EQ(got.out, "mail.kestrova-demo.test\n25\n1\n0\n");
    // A second `demo create` on the same path exits 1 and leaves the installation in place.
    EXPECT_EQ(RunAdmin(scratch, {"demo", "create", install}).exitCode, 1)
        << "an existing installation is not overwritten";
    const RunResult summary = Admin({"summary"});
    EXPECT_EQ(summary.exitCode, 0);
    EXPECT_NE(summary.out.find("mail.kestrova-demo.test"), std::string::npos);
}

TEST_F(SettingsCli, SetChangesOnlyTheNamedFields) {
    const std::string before = ReadAll(SettingsFile());
    // MaxHopEdit=0 is part of the command but outside the changed ranges checked below. The byte
    // loop therefore also requires that the demo already held 20 there.
    const RunResult set = Admin({"settings", "set", "SMTPPortEdit=2525", "MaxHopEdit=0",
                                 "ReportNameEdit=Postmaster M\xc3\xbcller"});
    ASSERT_EQ(set.exitCode, 0) << set.err;
    const TServerSettings old = Unscrambled(before);
    const TServerSettings now = Unscrambled(ReadAll(SettingsFile()));
    EXPECT_EQ(now.U16(F::SMTPPortEdit), 2525);
    EXPECT_EQ(now.U8(F::MaxHopEdit), 20) << "saving 0 stores 20";
    EXPECT_EQ(now.Text(F::ReportNameEdit, 31), "Postmaster M\xfcller") << "stored as Latin-1";
    // Every byte outside the two changed fields must match the earlier file. This covers reserved
    // bytes and the fields the command named but did not change.
    for (std::size_t i = 0; i < ServerSettingsSize; ++i) {
        // The word port takes 2 bytes. The name field spans 32 bytes: the 31 readable characters
        // read above plus one more byte.
        const bool inChangedField = (i >= F::SMTPPortEdit && i < F::SMTPPortEdit + 2) ||
                                    (i >= F::ReportNameEdit && i < F::ReportNameEdit + 32);
        if (!inChangedField) {
            ASSERT_EQ(now.U8(i), old.U8(i)) << "byte " << i << " changed";
        }
    }
    const RunResult got = Admin({"settings", "get", "ReportNameEdit", "SMTPPortEdit"});
    // The stored Latin-1 name comes back in the same UTF-8 form that was given to `set`.
    EXPECT_EQ(got.out, "Postmaster M\xc3\xbcller\n2525\n");
}

TEST_F(SettingsCli, BadInputExitsTwoAndLeavesTheFileAlone) {
    const std::string before = ReadAll(SettingsFile());
    // The first entry pairs a valid port with 70000, which is beyond a 16-bit word. The final file
    // comparison shows that the whole command is refused, valid field included.
    const std::vector<std::vector<std::string>> bad = {
        {"settings", "set", "SMTPPortEdit=2525", "POP3PortEdit=70000"},
        {"settings", "set", "SMTPPortEdit=abc"},
        {"settings", "set", "HostNameEdit=mail server"},
        {"settings", "set", "ServiceIDEdit=ABC"},
        {"settings", "set", "NoSuchField=1"},
        {"settings", "set", "SMTPPortEdit"},
        {"settings", "set", "ReportNameEdit=\xe2\x82\xac"}, // the euro sign is not Latin-1
        {"settings", "get", "NoSuchField"},
        {"settings", "frobnicate"},
        {"no-such-command"},
    };
    for (const auto& args : bad) {
        const RunResult r = Admin(args);
        EXPECT_EQ(r.exitCode, 2) << args.back();
        // Each refusal must write exactly one line to stderr and nothing to stdout.
        EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
        EXPECT_TRUE(r.out.empty()) << r.out;
    }
    // This compares the whole file once, after all ten refused commands.
    EXPECT_TRUE(ReadAll(SettingsFile()) == before) << "the file changed";
}

TEST_F(SettingsCli, AFileFromAnotherProgramReadsWithLoadDefaults) {
    // Another writer left zeros in most fields and its own bytes in the
    // reserved ones.
    TServerSettings foreign;
    // Every field starts at zero, so any non-zero value read back below was supplied while
    // loading.
    foreign.Bytes().fill(0);
    foreign.SetText(F::HostNameEdit, 127, "mx.other.example");
    // POP3PortEdit is set to 0 explicitly. It reads back as 0, while the zeroed SMTPSSLPortEdit
    // and ReportAliasEdit read back as 465 and MAILER-DAEMON.
    foreign.SetU16(F::POP3PortEdit, 0);
    foreign.SetU16(F::SessTimeOut, 600);
    for (std::size_t off : {186u, 215u, 19830u})
        foreign.SetU8(off, 0xEE);
    TServerSettings scrambled = foreign;
    // The record is scrambled the same way Unscrambled reads it, so the admin tool sees a
    // well-formed file.
    ScrambleRecord(scrambled.Data(), ServerSettingsSize, 0);
    scratch.Write("demo/config/settings.cfg",
                  std::string(reinterpret_cast<const char*>(scrambled.Data()), ServerSettingsSize));

    const RunResult got = Admin({"settings", "get", "HostNameEdit", "SMTPSSLPortEdit",
                                 "POP3PortEdit", "SessTimeOut", "ReportAliasEdit"});
    EXPECT_EQ(got.exitCode, 0) << got.err;
    EXPECT_EQ(got.out, "mx.other.example\n465\n0\n600\nMAILER-DAEMON\n");

    // Writing one field must carry the foreign reserved bytes through unchanged.
    ASSERT_EQ(Admin({"settings", "set", "SMTPPortEdit=587"}).exitCode, 0);
    const TServerSettings now = Unscrambled(ReadAll(SettingsFile()));
    EXPECT_EQ(now.U16(F::SMTPPortEdit), 587);
    for (std::size_t off : {186u, 215u, 19830u})
        EXPECT_EQ(now.U8(off), 0xEE) << "reserved byte " << off;
}

TEST_F(SettingsCli, ListShowsEveryField) {
    const RunResult plain = Admin({"settings", "list"});
    ASSERT_EQ(plain.exitCode, 0);
    // The plain listing has exactly one line per entry of SettingsFieldTable.
    EXPECT_EQ(static_cast<std::size_t>(std::count(plain.out.begin(), plain.out.end(), '\n')),
              SettingsFieldTable().size());
    // Plain lines are tab-separated: name, offset, type, value.
    EXPECT_NE(plain.out.find("SMTPPortEdit\t1028\tword\t25\n"), std::string::npos);
    const RunResult json = Admin({"settings", "list", "--json"});
    ASSERT_EQ(json.exitCode, 0);
    EXPECT_EQ(json.out.front(), '[');
    EXPECT_NE(json.out.find("{\"name\": \"SMTPPortEdit\", \"offset\": 1028, \"type\": \"word\", "
                            "\"value\": 25"),
              std::string::npos);
    // Text fields appear in JSON as quoted strings, word fields as bare numbers.
    EXPECT_NE(json.out.find("\"value\": \"127.0.0.1;192.168.*.*;10.*.*.*;172.16-31.*.*\""),
              std::string::npos);
}

} // namespace
} // namespace kestrova
