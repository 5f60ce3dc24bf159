/*
 * Tests the settings record and its file. ScrambleRecord is checked as an XOR with a 16-byte key
 * that starts at a given phase. The field table, the fixed offsets and widths of named numbers,
 * the built-in defaults and the store rules are checked next. LoadSettingsFile and
 * SaveSettingsFile are then run on a scratch Installation. Scrambled turns a record into the file
 * image those tests write. The load tests check the load defaults, the post-load normalisation,
 * short, long, empty and unreadable files, byte-for-byte round trips, directory completion and the
 * order in which store hooks run. The last tests cover setting a field by name from text.
 */
#include "TestSupport.h"
#include "store/install/Installation.h"
#include "store/install/LocalStore.h"
#include "store/settings/SettingsFile.h"
#include "store/settings/SettingsText.h"
#include "support/PathForm.h"

#include <cstring>
#include <filesystem>
#include <functional>
#include <gtest/gtest.h>
#include <set>

namespace kestrova {
namespace {

using test::ReadAll;
using test::ScratchDir;
namespace F = SettingsOffset;

// The key the tests hold ScrambleRecord to: at phase p, byte i of the buffer is XORed with kKey[(i
// + p) mod 16].
const uint8_t kKey[16] = {0x3C, 0x91, 0x5E, 0x0A, 0xD7, 0x42, 0xB8, 0x16,
                          0x6F, 0xE3, 0x29, 0x84, 0x0D, 0x7B, 0xC5, 0x52};

// The record is taken by value, so the caller's copy stays unscrambled. Phase 0 over
// ServerSettingsSize bytes gives exactly the image a settings file holds.
std::string Scrambled(TServerSettings record) {
    ScrambleRecord(record.Data(), ServerSettingsSize, 0);
    return std::string(reinterpret_cast<const char*>(record.Data()), ServerSettingsSize);
}

// Scrambling zeros exposes the key itself, shifted by the phase: buffer[0] becomes kKey[8] and
// buffer[8] wraps to kKey[0]. Because the operation is an XOR, a second pass at the same phase
// restores the zeros.
TEST(ScrambleRecordTest, IsItsOwnInverseAndStartsAtThePhase) {
    uint8_t buffer[20] = {};
    ScrambleRecord(buffer, sizeof buffer, 8);
    for (int i = 0; i < 20; ++i)
        EXPECT_EQ(buffer[i], kKey[(i + 8) % 16]) << i;
    ScrambleRecord(buffer, sizeof buffer, 8);
    for (uint8_t b : buffer)
        EXPECT_EQ(b, 0);
}

// Every phase (negative ones too), every length around the 16-byte steps
// and every start address (aligned or not) against the key applied byte by
// byte.
TEST(ScrambleRecordTest, MatchesTheKeyByteByByteAtEveryPhaseLengthAndAlignment) {
    // Multiplying by 37 keeps all 80 bytes distinct modulo 256, so a byte XORed with the wrong key
    // position or written at the wrong place shows up.
    uint8_t source[80];
    for (std::size_t i = 0; i < sizeof source; ++i)
        source[i] = static_cast<uint8_t>(i * 37 + 11);
    // The phase range covers negative phases and more than two whole key lengths in each
    // direction.
    for (int phase = -33; phase <= 33; ++phase) {
        for (std::size_t start = 0; start < 8; ++start) {
            // Because start plus length stays at or below 72, at least eight bytes after the range
            // are always checked to be left untouched.
            for (std::size_t length = 0; start + length <= 72; ++length) {
                uint8_t buffer[80];
                std::memcpy(buffer, source, sizeof buffer);
                ScrambleRecord(buffer + start, length, phase);
                // This reduces the phase to 0 to 15 even when it is negative. For example, phase
                // -3 gives -3 % 16 = -3, then 13, and phase -33 gives 15.
                const int first = ((phase % 16) + 16) % 16;
                for (std::size_t i = 0; i < sizeof buffer; ++i) {
                    const bool inside = i >= start && i < start + length;
                    const uint8_t want =
                        inside ? static_cast<uint8_t>(
                                     source[i] ^
                                     kKey[(i - start + static_cast<std::size_t>(first)) % 16])
                               : source[i];
                    ASSERT_EQ(buffer[i], want) << "phase " << phase << " start " << start
                                               << " length " << length << " byte " << i;
                }
            }
        }
    }
}

// Every name is unique, and looking a field up by its name or by its offset returns the same table
// entry.
TEST(SettingsFieldTableTest, NamesAreUniqueAndFindable) {
    std::set<std::string_view> names;
    for (const SettingsField& f : SettingsFieldTable()) {
        EXPECT_TRUE(names.insert(f.name).second) << "duplicate name " << f.name;
        EXPECT_EQ(FindSettingsField(f.name), &f);
        EXPECT_EQ(FindSettingsFieldAt(f.offset), &f);
    }
    EXPECT_EQ(FindSettingsField("no-such-field"), nullptr);
    // 7024 is the byte just past DomainCount's four bytes at 7020, and no field is expected to
    // start there.
    EXPECT_EQ(FindSettingsFieldAt(7024), nullptr);
}

// A named number or flag, pinned to the record's layout: the literal offset
// and width, and the bytes a write through the named accessor touches.
struct NumberPin {
    std::string_view name;
    // offset and bytes are the literal layout expected. declaredOffset and declaredBytes come from
    // the named constant, so the two pairs can be compared.
    uint32_t offset;
    uint32_t bytes;
    uint32_t declaredOffset;
    uint32_t declaredBytes;
    // A write that should set every byte of the field to a nonzero value, which lets the test see
    // exactly which bytes it reached.
    std::function<void(TServerSettings&)> writeOnes;
};
template <class T>
NumberPin Pin(std::string_view name, SettingsNumberField<T> field, uint32_t offset,
              uint32_t bytes) {
    // Casting -1 to T sets every bit, whatever the width, so each byte of the field becomes 0xFF.
    return {name, offset, bytes, field.offset, field.bytes, [field](TServerSettings& s) {
                s.SetValue(field, static_cast<T>(-1));
            }};
}
NumberPin Pin(std::string_view name, SettingsFlagField field, uint32_t offset, uint32_t bytes) {
    return {name, offset, bytes, field.offset, field.bytes, [field](TServerSettings& s) {
                // Flags are written by switching them on, which is only expected to make the
                // flag's own byte nonzero.
                s.SetOn(field, true);
            }};
}

TEST(SettingsNumberTest, NamedNumbersLieWhereTheRecordLayoutPutsThem) {
    namespace N = SettingsNumber;
    const NumberPin pins[] = {
        Pin("ODBCPasswordEncryption", N::ODBCPasswordEncryption, 187, 1),
        Pin("MultiThreadODBC", N::MultiThreadODBC, 182, 1),
        Pin("LDAPSharedAddresbook", N::LDAPSharedAddresbook, 207, 1),
        Pin("DomainIPShielding", N::DomainIPShielding, 232, 1),
        Pin("MemoryModeCache", N::MemoryModeCache, 233, 4),
        Pin("SessTimeOut", N::SessTimeOut, 242, 2),
        Pin("POP3PortEdit", N::POP3PortEdit, 1024, 2),
        Pin("SMTPPortEdit", N::SMTPPortEdit, 1028, 2),
        Pin("ControlPortEdit", N::ControlPortEdit, 1036, 2),
        Pin("IMAP4PortEdit", N::IMAP4PortEdit, 1038, 2),
        Pin("UseDNSCheck", N::UseDNSCheck, 1432, 1),
        Pin("AntivirusOption", N::AntivirusOption, 1444, 1),
        Pin("SMTPSSLPortEdit", N::SMTPSSLPortEdit, 1461, 2),
        Pin("AntivirusActive", N::AntivirusActive, 1464, 1),
        Pin("UseWelcomeBox", N::UseWelcomeBox, 1473, 1),
        Pin("MultiCPU", N::MultiCPU, 1542, 1),
        Pin("UseAccountDefaults", N::UseAccountDefaults, 1543, 1),
        Pin("SearchAlias", N::SearchAlias, 1580, 1),
        Pin("OutgoingPacketEdit", N::OutgoingPacketEdit, 2870, 4),
        Pin("IncomingPacketEdit", N::IncomingPacketEdit, 2874, 4),
        Pin("LogCacheSize", N::LogCacheSize, 2878, 4),
        Pin("LogODBC", N::LogODBC, 3381, 1),
        Pin("EmailLogin", N::EmailLogin, 3631, 1),
        Pin("AccountStorageType", N::AccountStorageType, 3633, 1),
        Pin("ConvertAuth", N::ConvertAuth, 3638, 1),
        Pin("PasswordPolicyActive", N::PasswordPolicyActive, 6998, 1),
        Pin("PasswordMinimumLength", N::PasswordMinimumLength, 6999, 1),
        Pin("PasswordSpecialCharacters", N::PasswordSpecialCharacters, 7000, 1),
        Pin("DomainTableFormat", N::DomainTableFormat, 7001, 1),
        Pin("DomainCount", N::DomainCount, 7020, 4),
        Pin("UseAVPluginBox", N::UseAVPluginBox, 247, 1),
        Pin("LDAPCheckBox", N::LDAPCheckBox, 3382, 1),
        Pin("EtrnEntryCount", N::EtrnEntryCount, 4836, 4),
    };
    for (const NumberPin& pin : pins) {
        SCOPED_TRACE(std::string(pin.name));
        EXPECT_EQ(pin.declaredOffset, pin.offset);
        EXPECT_EQ(pin.declaredBytes, pin.bytes);
        // A write through the accessor touches exactly the field's bytes.
        TServerSettings record;
        // The record is zeroed first because a new record holds nonzero defaults, which would
        // otherwise look like bytes the write touched.
        record.Bytes().fill(0);
        pin.writeOnes(record);
        for (uint32_t i = 0; i < ServerSettingsSize; ++i) {
            const bool inside = i >= pin.offset && i < pin.offset + pin.bytes;
            // A byte inside the field that stays zero shows a write that was too narrow, and a
            // nonzero byte outside it shows one that was too wide.
            if (inside != (record.U8(i) != 0))
                ADD_FAILURE() << "byte " << i << " is " << int(record.U8(i));
        }
    }
    // Reads are little-endian, 32-bit numbers signed, flags as stored.
    TServerSettings record;
    // -5 written as 32 bits must read back as -5, so DomainCount is read as signed.
    record.SetI32(7020, -5);
    record.SetU16(242, 0x1234);
    record.SetU8(7001, 2);
    EXPECT_EQ(record.Value(N::DomainCount), -5);
    EXPECT_EQ(record.Value(N::SessTimeOut), 0x1234);
    EXPECT_TRUE(record.IsOn(N::DomainTableFormat));
    // A flag stored as 2 counts as on, and reading its value gives the stored 2, not 1.
    EXPECT_EQ(record.Value(N::DomainTableFormat), 2) << "a copy keeps the stored byte";
}

TEST(ServerSettingsTest, BuiltInDefaults) {
    const TServerSettings s;
    EXPECT_EQ(s.HostName(), "mail.domain.com");
    EXPECT_EQ(s.U16(F::SMTPPortEdit), 25);
    EXPECT_EQ(s.U16(F::ControlPortEdit), 32000);
    EXPECT_EQ(s.SessTimeOut(), 300);
    EXPECT_EQ(s.I32(F::DeleteEdit), 7);
    EXPECT_EQ(s.U8(F::SMTPBox), 3);
    EXPECT_EQ(s.U8(F::AccountStorageType), 1);
    EXPECT_EQ(s.U8(F::MultiCPU), 1);
    EXPECT_EQ(s.Text(F::AllowRelayEdit, 255), "127.0.0.1;192.168.*.*;10.*.*.*;172.16-31.*.*");
    EXPECT_EQ(s.Text(F::ReportNameEdit, 31), "Mail Delivery Subsystem");
    EXPECT_EQ(s.Text(F::TemporaryDirectory, 255), "temp\\");
    // Reserved bytes and the legacy domain table are zero in a new record.
    EXPECT_EQ(s.U8(186), 0);
    EXPECT_EQ(s.U8(F::LegacyDomainTable), 0);
    EXPECT_EQ(s.U8(ServerSettingsSize - 1), 0);
}

TEST(ServerSettingsTest, StoreRulesAndHelpers) {
    TServerSettings s;
    s.StoreNumber(*FindSettingsField("MaxHopEdit"), 0);
    // A stored 0 is replaced by the field's default of 20.
    EXPECT_EQ(s.U8(F::MaxHopEdit), 20);
    s.StoreNumber(*FindSettingsField("MaxHopEdit"), 300);
    // 300 keeps only its low byte: 300 - 256 = 44.
    EXPECT_EQ(s.U8(F::MaxHopEdit), 44) << "the low byte is kept";
    s.StoreNumber(*FindSettingsField("SMTPPortEdit"), 0);
    EXPECT_EQ(s.U16(F::SMTPPortEdit), 0) << "no store rule: 0 stays 0";

    // Surrounding spaces are trimmed before the check, while an empty name, an inner space or a
    // semicolon is refused.
    EXPECT_TRUE(IsAcceptableHostName(" mail.example.com "));
    for (const char* bad : {"", "   ", "mail server", "a;b"})
        EXPECT_FALSE(IsAcceptableHostName(bad)) << bad;

    // Commas become semicolons, and spaces around the items are dropped.
    EXPECT_EQ(NormaliseList(" 127.0.0.1, 10.*.*.* "), "127.0.0.1;10.*.*.*");
    EXPECT_EQ(NormaliseList("a,b"), "a;b");
    EXPECT_EQ(NormaliseList("a;b"), "a;b");
}

// The cases fit a field-by-field comparison in which a missing or non-numeric field counts as 0
// and the first unequal field decides. For example, "6.0" against "6.0.1" compares 0 with 1 in the
// third field and fails.
TEST(IsVersionAtLeastTest, ComparesThreeNumericFields) {
    struct Case {
        const char* version;
        bool atLeast500;
    } cases[] = {
        {"5.0.0", true}, {"5.1", true}, {"6.0.9", true},  {"4.9.9", false}, {"5.x.9", true},
        {"abc", false},  {"", false},   {"10.0.0", true}, {"5", true},      {"4.99999.0", false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(IsVersionAtLeast(c.version, "5.0.0"), c.atLeast500) << c.version;
    EXPECT_TRUE(IsVersionAtLeast("6.0", "6.0.0"));
    EXPECT_FALSE(IsVersionAtLeast("6.0", "6.0.1"));
}

class SettingsFileTest : public ::testing::Test {
protected:
    ScratchDir dir;
    // The file sits below config/ in the scratch program directory.
    std::string SettingsPath() const { return dir.Path() + "config/settings.cfg"; }
    void WriteSettings(const std::string& bytes) const { dir.Write("config/settings.cfg", bytes); }
};

TEST_F(SettingsFileTest, FreshInstallationKeepsTheBuiltInDefaults) {
    Installation inst(dir.Path());
    const TServerSettings before = inst.Settings();
    // With no file, a load passes when the flag is false and fails when it is true, and the
    // outcome is reported as NotFound. In both cases the record is left as it was.
    EXPECT_TRUE(LoadSettingsFile(inst, false));
    EXPECT_FALSE(LoadSettingsFile(inst, true));
    EXPECT_EQ(LoadSettingsFileOutcome(inst), SettingsLoadOutcome::NotFound);
    EXPECT_TRUE(inst.Settings() == before);
}

// An all-zero record shows which fields a load fills in when they hold 0.
TEST_F(SettingsFileTest, LoadDefaultsApplyToStoredZeros) {
    TServerSettings zeros;
    zeros.Bytes().fill(0);
    WriteSettings(Scrambled(zeros));
    Installation inst(dir.Path());
    // The session time-out is in seconds while the link time-out is in milliseconds, so 120000 ms
    // becomes 120.
    inst.SetLinkTimeoutMs(120000);
    ASSERT_TRUE(LoadSettingsFile(inst, true));
    const TServerSettings& s = inst.Settings();
    const struct {
        const char* name;
        int64_t value;
    } expected[] = {
        {"MaxRecEdit", 32768},
        {"IMAP4PortEdit", 143},
        {"ControlSSLPortEdit", 32001},
        {"IMAPSSLEdit", 993},
        {"POP3SSLEdit", 995},
        {"SMTPSSLPortEdit", 465},
        {"SMTPMoreEdit", 366},
        {"LDAPPortEdit", 389},
        {"LDAPSSLEdit", 636},
        {"IMPort", 5222},
        {"IMSSLPort", 5223},
        {"IMServerPort", 5269},
        {"UndeliverableAfter", 4},
        {"UndeliverableWarningEdit", 8},
        {"MaxConnections", 1024},
        {"SMTPOut", 256},
        {"POP3Out", 1},
        {"SMTPIn", 40},
        {"POP3In", 40},
        {"ControlIn", 40},
        {"IMIn", 40},
        {"BackLog", 5},
        {"MemoryModeCache", 10},
        {"MaxBadEdit", 8},
        {"MaxHopEdit", 20},
        {"DNSTimeout", 5},
        // The session time-out takes the link time-out the console had.
        {"SessTimeOut", 120},
        // Fields without a load default keep their 0.
        {"POP3PortEdit", 0},
        {"SMTPPortEdit", 0},
        {"DeleteEdit", 0},
    };
    for (const auto& e : expected)
        EXPECT_EQ(s.Number(*FindSettingsField(e.name)), e.value) << e.name;
    EXPECT_EQ(s.Text(F::ReportAliasEdit, 31), "MAILER-DAEMON");
    EXPECT_EQ(s.Text(F::ReportNameEdit, 31), "Mail Delivery Subsystem");
    // Filling SessTimeOut from the link time-out leaves the link time-out itself unchanged.
    EXPECT_EQ(inst.LinkTimeoutMs(), 120000);
    // The working directories are completed below the program directory.
    EXPECT_EQ(s.Text(F::MailDirectory, 255), ToStoredPath(dir.Path()) + "mail\\");
    EXPECT_EQ(s.Text(F::ArchiveDirectory, 240), ToStoredPath(dir.Path()) + "archive\\");
}

TEST_F(SettingsFileTest, PostLoadChecksAndNormalisation) {
    TServerSettings stored;
    stored.SetU16(F::SessTimeOut, 45);
    stored.SetI32(F::OutgoingPacketEdit, 1001);
    stored.SetI32(F::IncomingPacketEdit, 1000);
    stored.SetI32(F::LogCacheSize, 5242881);
    stored.SetU8(F::AntivirusActive, 1);
    stored.SetU8(F::AntivirusOption, 7);
    stored.SetText(F::AllowRelayEdit, 255, " 127.0.0.1, 192.168.*.* ");
    stored.SetText(F::DNSEdit, 127, "10.0.0.1 10.0.0.2");
    stored.SetText(F::HostNameEdit, 127, "mail.example.com");
    stored.SetText(F::ServiceIDEdit, 2, " Q");
    WriteSettings(Scrambled(stored));
    dir.Write("path.cfg", "\n\n\nSRV\n");
    Installation inst(dir.Path());
    ASSERT_TRUE(LoadSettingsFile(inst));
    const TServerSettings& s = inst.Settings();
    // The stored session time-out sets the link time-out: 45 seconds gives 45000 ms.
    EXPECT_EQ(inst.LinkTimeoutMs(), 45000);
    // An outgoing packet size of 1001, one over 1000, is reset to 0, while an incoming size of
    // exactly 1000 is kept.
    EXPECT_EQ(s.I32(F::OutgoingPacketEdit), 0);
    EXPECT_EQ(s.I32(F::IncomingPacketEdit), 1000);
    // A log cache size of 5242881 is reset to 0.
    EXPECT_EQ(s.I32(F::LogCacheSize), 0);
    // With the antivirus active, an option of 7 is reset to 0.
    EXPECT_EQ(s.U8(F::AntivirusOption), 0);
    EXPECT_EQ(s.Text(F::AllowRelayEdit, 255), "127.0.0.1;192.168.*.*");
    EXPECT_EQ(s.Text(F::DNSEdit, 127), "10.0.0.110.0.0.2")
        << "spaces are removed, not turned into ;";
    EXPECT_EQ(s.Text(F::ServiceIDEdit, 2), "Q");
    // The fourth path.cfg line, "SRV", joined with the trimmed service ID "Q", gives the prefix
    // "SRVQ".
    EXPECT_EQ(inst.Paths().MessageFilePrefix, "SRVQ");
}

TEST_F(SettingsFileTest, AShortFileReplacesOnlyItsLeadingBytes) {
    TServerSettings stored;
    stored.SetU16(F::SMTPPortEdit, 2525);
    stored.SetU8(F::AntivirusUpdateMode, 2); // beyond byte 10000: not in the short file
    // The file holds only the first 10000 bytes, and AntivirusUpdateMode lies beyond them.
    WriteSettings(Scrambled(stored).substr(0, 10000));
    Installation inst(dir.Path());
    inst.Settings().SetU8(F::AntivirusUpdateMode, 1); // the value held before the load
    ASSERT_TRUE(LoadSettingsFile(inst));
    EXPECT_EQ(inst.Settings().U16(F::SMTPPortEdit), 2525);
    // The byte beyond the short file keeps the value held in memory before the load, not the
    // stored 2 or a default.
    EXPECT_EQ(inst.Settings().U8(F::AntivirusUpdateMode), 1);
}

TEST_F(SettingsFileTest, ALongerFileContributesOnlyTheRecord) {
    TServerSettings stored;
    stored.SetU8(ServerSettingsSize - 1, 0x5A);
    // The 5000 trailing bytes are ignored, while the record's last byte still loads.
    WriteSettings(Scrambled(stored) + std::string(5000, '\x77'));
    Installation inst(dir.Path());
    ASSERT_TRUE(LoadSettingsFile(inst));
    EXPECT_EQ(inst.Settings().U8(ServerSettingsSize - 1), 0x5A);
}

TEST_F(SettingsFileTest, AnEmptyFileLoadsAndChangesNothingButThePostLoadSteps) {
    WriteSettings("");
    Installation inst(dir.Path());
    // An empty file counts as found, so even a load that requires the file succeeds.
    ASSERT_TRUE(LoadSettingsFile(inst, true));
    EXPECT_EQ(inst.Settings().HostName(), "mail.domain.com");
}

TEST_F(SettingsFileTest, ASettingsFileThatCannotBeReadIsAnError) {
    // A directory at the file's path makes the read fail rather than count as a missing file.
    std::filesystem::create_directories(SettingsPath()); // a directory in its place
    Installation inst(dir.Path());
    inst.Settings().SetU16(F::SMTPPortEdit, 2626);
    EXPECT_EQ(LoadSettingsFileOutcome(inst), SettingsLoadOutcome::ReadError);
    // The load fails even without the flag that requires the file.
    EXPECT_FALSE(LoadSettingsFile(inst, false));
    EXPECT_EQ(inst.Settings().U16(F::SMTPPortEdit), 2626) << "record unchanged";
    LocalStore store(inst);
    // The local store fails to load through the directory as well, and it also cannot write over
    // it.
    EXPECT_FALSE(store.LoadSettingsRecord().ok());
    EXPECT_FALSE(store.StoreSettingsRecord().ok()) << "cannot replace a directory";
}

TEST_F(SettingsFileTest, SaveCreatesTheDirectoryAndRoundTripsEveryByte) {
    Installation inst(dir.Path());
    // Reserved bytes and the legacy table hold whatever another program left.
    for (std::size_t off : {186u, 214u, 7030u, 19900u, 20343u})
        inst.Settings().SetU8(off, static_cast<uint8_t>(off));
    inst.Settings().SetHostName("mx.example.org");
    // The save itself must create config/.
    ASSERT_FALSE(std::filesystem::exists(dir.Path() + "config"));
    ASSERT_TRUE(SaveSettingsFile(inst));
    const std::string bytes = ReadAll(SettingsPath());
    ASSERT_EQ(bytes.size(), ServerSettingsSize);
    // The file is exactly the scrambled image of the record in memory.
    EXPECT_EQ(bytes, Scrambled(inst.Settings()));
    EXPECT_EQ(inst.Settings().HostName(), "mx.example.org") << "memory stays unscrambled";
    EXPECT_FALSE(std::filesystem::exists(dir.Path() + "config/domains.cfg"))
        << "without a domain table nothing is written over domains.cfg";

    // Reloading into a fresh Installation and saving again exposes every byte that a load changes.
    Installation again(dir.Path());
    ASSERT_TRUE(LoadSettingsFile(again, true));
    for (std::size_t off : {186u, 214u, 7030u, 19900u, 20343u})
        EXPECT_EQ(again.Settings().U8(off), static_cast<uint8_t>(off)) << off;
    ASSERT_TRUE(SaveSettingsFile(again));
    // A load and a save change nothing but the fields that a load gives
    // their defaults when they hold 0 or nothing (the archive directory, the
    // antivirus action that older versions kept in scan.cfg).
    const std::string resaved = ReadAll(SettingsPath());
    ASSERT_EQ(resaved.size(), bytes.size());
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        if (resaved[i] == bytes[i])
            continue;
        const SettingsField* field = nullptr;
        // The last field that covers byte i is kept. If no field covers it, field stays null and
        // the assertion fails.
        for (const SettingsField& f : SettingsFieldTable())
            if (i >= f.offset && i < f.offset + f.Width())
                field = &f;
        ASSERT_TRUE(field &&
                    (field->hasLoadDefault || field->loadDefaultFromLinkTimeout ||
                     field->offset == F::ArchiveDirectory || field->offset == F::AntivirusAction))
            << "byte " << i << " changed by a load and a save";
    }
}

// The load completes the directories (a backslash added, an empty one filled
// in); a save made for another field writes them as the file holds them, and
// a directory the administrator changed as it now is.
TEST_F(SettingsFileTest, ASaveKeepsTheDirectoriesAsTheFileHoldsThem) {
    TServerSettings stored;
    // The archive text has no trailing backslash, and the mail directory is empty, so the load
    // will complete both.
    stored.SetText(F::ArchiveDirectory, 240, "D:\\Archiv\\\xC4lter");
    stored.SetText(F::MailDirectory, 255, "");
    stored.SetText(F::LogsDirectory, 255, "/var/log/k");
    stored.SetText(F::TemporaryDirectory, 255, "C:\\Temp\\");
    const std::string original = Scrambled(stored);
    WriteSettings(original);
    Installation inst(dir.Path());
    ASSERT_TRUE(LoadSettingsFile(inst, true));
    ASSERT_EQ(inst.Settings().Text(F::ArchiveDirectory, 240), "D:\\Archiv\\\xC4lter\\");
    ASSERT_EQ(inst.Settings().Text(F::MailDirectory, 255), ToStoredPath(dir.Path()) + "mail\\");
    // Only the host name is changed before this save.
    inst.Settings().SetHostName("other.example.org");
    ASSERT_TRUE(SaveSettingsFile(inst));
    const std::string saved = ReadAll(SettingsPath());
    ASSERT_EQ(saved.size(), original.size());
    // Each directory's bytes (its length, text and tail) as the file held them.
    for (const uint32_t offset :
         {F::ArchiveDirectory, F::MailDirectory, F::LogsDirectory, F::TemporaryDirectory}) {
        // The archive field takes 241 bytes and the others take 256.
        const std::size_t width = offset == F::ArchiveDirectory ? 241 : 256;
        EXPECT_TRUE(saved.substr(offset, width) == original.substr(offset, width)) << offset;
    }
    // The host name bytes must differ, which shows that the save wrote the record and not a copy
    // of the old file.
    EXPECT_NE(saved.substr(F::HostNameEdit, 128), original.substr(F::HostNameEdit, 128));

    // Changed on purpose: stored as it is now.
    inst.Settings().SetText(F::ArchiveDirectory, 240, "D:\\Neu");
    inst.Settings().SetText(F::MailDirectory, 255, "E:\\Post\\");
    ASSERT_TRUE(SaveSettingsFile(inst));
    Installation again(dir.Path());
    ASSERT_TRUE(LoadSettingsFile(again, true));
    EXPECT_EQ(again.Settings().Text(F::ArchiveDirectory, 240), "D:\\Neu\\");
    // A changed directory is saved as it now is, and the next load completes it again, adding the
    // backslash to "D:\\Neu".
    EXPECT_EQ(again.Settings().Text(F::MailDirectory, 255), "E:\\Post\\");
    TServerSettings raw;
    std::string bytes = ReadAll(SettingsPath());
    // The raw file is unscrambled by copying it in and applying phase 0 again, since the scramble
    // is its own inverse.
    std::memcpy(raw.Data(), bytes.data(), ServerSettingsSize);
    ScrambleRecord(raw.Data(), ServerSettingsSize, 0);
    // On disk the archive text has no backslash, and the logs directory keeps its forward slashes.
    EXPECT_EQ(raw.Text(F::ArchiveDirectory, 240), "D:\\Neu");
    EXPECT_EQ(raw.Text(F::LogsDirectory, 255), "/var/log/k");
}

// Each hook records its name, and domainTableBytes supplies "DT", which a save must write to
// domains.cfg.
TEST_F(SettingsFileTest, HooksRunAtTheirSteps) {
    std::vector<std::string> calls;
    auto install = [&](Installation& inst) {
        StoreHooks& h = inst.Hooks();
        h.loadDomainTable = [&](Installation&) {
            calls.push_back("domains");
        };
        h.loadAntivirusSettings = [&](Installation&) {
            calls.push_back("antivirus");
        };
        h.loadDatabaseLibrary = [&](Installation&) {
            calls.push_back("database");
        };
        h.setProcessorAffinity = [&](bool all) {
            calls.push_back(all ? "all-cpus" : "one-cpu");
        };
        h.sizeAccountCache = [&](Installation&) {
            calls.push_back("cache");
        };
        h.readAntispamSettings = [&](Installation&) {
            calls.push_back("antispam");
        };
        h.domainTableBytes = [](const Installation&) {
            return std::optional<std::string>("DT");
        };
    };
    {
        // No file: only the steps that run in every case.
        Installation inst(dir.Path());
        install(inst);
        // Storage type 2 with multithreaded ODBC is the combination for which the load reports
        // that a database lock is required.
        inst.Settings().SetU8(F::AccountStorageType, 2);
        inst.Settings().SetU8(F::MultiThreadODBC, 1);
        ASSERT_TRUE(LoadSettingsFile(inst));
        // Without a file, the domain and antivirus hooks are skipped. The default MultiCPU of 1
        // asks for affinity with "all" false.
        EXPECT_EQ(calls, (std::vector<std::string>{"database", "one-cpu", "cache", "antispam"}));
        EXPECT_TRUE(inst.DatabaseLockRequired());
        ASSERT_TRUE(SaveSettingsFile(inst));
        EXPECT_EQ(ReadAll(dir.Path() + "config/domains.cfg"), "DT");
    }
    calls.clear();
    TServerSettings stored;
    stored.SetU8(F::MultiCPU, 0);
    WriteSettings(Scrambled(stored));
    Installation inst(dir.Path());
    install(inst);
    ASSERT_TRUE(LoadSettingsFile(inst));
    // With a file loaded, the domain and antivirus hooks run first. A stored MultiCPU of 0 asks
    // for affinity with "all" true.
    EXPECT_EQ(calls,
              (std::vector<std::string>{"domains", "antivirus", "all-cpus", "cache", "antispam"}));
    // The stored record keeps the default storage type of 1, so no lock is required.
    EXPECT_FALSE(inst.DatabaseLockRequired());
}

TEST(SettingsTextTest, ChecksValuesBeforeStoringThem) {
    struct Case {
        const char* name;
        const char* value;
        bool accepted;
        const char* stored; // the value read back when accepted
    } cases[] = {
        {"SMTPPortEdit", "2525", true, "2525"},
        {"SMTPPortEdit", "65536", false, ""},
        {"SMTPPortEdit", "-1", false, ""},
        {"SMTPPortEdit", "25x", false, ""},
        {"SMTPPortEdit", "", false, ""},
        {"MultiCPU", "0", true, "0"},
        {"MultiCPU", "2", false, ""},
        {"MaxBadEdit", "0", true, "8"},
        {"OutgoingPacketEdit", "1000", true, "1000"},
        {"OutgoingPacketEdit", "1001", false, ""},
        {"SMTPBox", "4", false, ""},
        {"DeleteEdit", "-5", true, "-5"},
        {"HostNameEdit", "mx1.example.com", true, "mx1.example.com"},
        {"HostNameEdit", "mail server", false, ""},
        {"HostNameEdit", "", false, ""},
        {"ServiceIDEdit", "AB", true, "AB"},
        {"ServiceIDEdit", "ABC", false, ""},
        {"domain-count", "3", false, ""},
        {"dial-up-schedule", "00", false, ""},
    };
    // A refused value must leave the record equal to its copy taken before the call. An accepted
    // one is read back through the same text form, so MaxBadEdit's "0" comes back as its default,
    // 8.
    for (const auto& c : cases) {
        TServerSettings s;
        const TServerSettings before = s;
        const SettingsField* field = FindSettingsField(c.name);
        ASSERT_NE(field, nullptr) << c.name;
        const Status status = SetSettingsValueFromText(s, *field, c.value);
        EXPECT_EQ(status.ok(), c.accepted) << c.name << "=" << c.value << ": " << status.message();
        if (c.accepted)
            EXPECT_EQ(SettingsValueText(s, *field), c.stored) << c.name;
        else
            EXPECT_TRUE(s == before) << c.name << " changed the record";
    }
}

TEST(SettingsTextTest, BlocksAreHexadecimal) {
    TServerSettings s;
    const SettingsField& block = *FindSettingsField("dial-up-schedule");
    // The dial-up schedule block is 284 bytes, so its text is 568 hexadecimal digits.
    std::string hex(284 * 2, '0');
    hex[0] = 'A';
    hex[567] = 'f';
    ASSERT_TRUE(SetSettingsValueFromText(s, block, hex).ok());
    // The first digit is the high nibble of the first byte: 'A' followed by '0' gives 0xA0.
    EXPECT_EQ(s.U8(F::DialUpSchedule), 0xA0);
    // The lowercase 'f' at the last digit is accepted and lands in the low nibble of byte 283,
    // giving 0x0F.
    EXPECT_EQ(s.U8(F::DialUpSchedule + 283), 0x0F);
    hex[10] = 'g';
    // A single non-hexadecimal digit refuses the whole text.
    EXPECT_FALSE(SetSettingsValueFromText(s, block, hex).ok());
}

} // namespace
} // namespace kestrova
