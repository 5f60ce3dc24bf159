// Antivirus: the settings record's offsets as the window's boxes, the
// processing mode byte, scan.cfg's records, and the integrated engine's
// information with ClamAV's library and without it.

#include "TestSupport.h"
#include "policy/antivirus/AntivirusSettings.h"
#include "policy/antivirus/IntegratedEngine.h"
#include "policy/antivirus/ScanConfig.h"
#include "store/install/Installation.h"
#include "store/install/LocalStore.h"
#include "store/settings/ServerSettings.h"

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <gtest/gtest.h>

namespace kestrova::test {
namespace {

using namespace kestrova::policy;

TEST(AntivirusSettingsRecord, TheBoxesFollowTheThreeStoredFlags) {
    TServerSettings s;
    // 1464 and 1444 clear: both boxes unticked whatever 247 and 237 hold.
    s.SetU8(1464, 0);
    s.SetU8(1444, 0);
    s.SetU8(247, 1);
    s.SetU8(237, 0);
    AntivirusSettings v = ReadAntivirusSettings(s);
    EXPECT_FALSE(v.integrated);
    EXPECT_FALSE(v.external);
    // With 1464 still 0, setting 1444 to 3 is enough to tick both boxes.
    s.SetU8(1444, 3);
    v = ReadAntivirusSettings(s);
    EXPECT_TRUE(v.integrated);
    EXPECT_TRUE(v.external);

    // Only the external box ticked.
    v.integrated = false;
    // Writing with only the external box ticked sets 1464 to 1 and clears 237, 247 and 1444,
    // whatever they held before.
    v.external = true;
    v.quarantineTarget = std::string(200, 'q');
    v.activeUpdateTrigger = std::string(80, 't');
    v.removeAttachments = true;
    v.deleteLogsAfterDays = 40000;
    WriteAntivirusSettings(v, s);
    EXPECT_EQ(s.U8(1464), 1);
    EXPECT_EQ(s.U8(237), 0);
    EXPECT_EQ(s.U8(247), 0);
    EXPECT_EQ(s.U8(1444), 0);
    // The remove-attachments flag is written to 245 as 2 when set and 1 when clear, and a stored 0
    // reads back as not set.
    EXPECT_EQ(s.U8(245), 2);
    // The 200-character quarantine target is stored cut to 127 bytes.
    EXPECT_EQ(s.U8(3769), 127); // the quarantine's length byte
    EXPECT_EQ(s.U8(19989), 50);
    // 40000 days is clamped to 32767, the largest signed 16-bit value.
    EXPECT_EQ(s.U16(240), 32767);
    v.removeAttachments = false;
    WriteAntivirusSettings(v, s);
    EXPECT_EQ(s.U8(245), 1);
    s.SetU8(245, 0);
    EXPECT_FALSE(ReadAntivirusSettings(s).removeAttachments);
    // The hidden page's values come back unchanged.
    s.SetU16(19987, 7 * 256 + 30);
    s.SetU8(19984, 0x41);
    const AntivirusSettings kept = ReadAntivirusSettings(s);
    // The write goes to a copy, so the values read back come from s, which this write does not
    // change.
    TServerSettings copy = s;
    WriteAntivirusSettings(kept, copy);
    EXPECT_EQ(copy.U16(19987), 7 * 256 + 30);
    EXPECT_EQ(copy.U8(19984), 0x41);
}

// Each case stores a fresh settings record with 245 set to the case's value and 246 set to 1. It
// writes scan.cfg only when the case has bytes, then loads the record and checks the two offsets.
TEST(AntivirusSettingsRecord, AnOlderActionIsTakenFromTheFirstScannerAtLoad) {
    struct Case {
        std::string scan; // scan.cfg's bytes ("" none)
        uint8_t stored;   // offset 245 in settings.cfg
        uint8_t action;   // after the load
        uint8_t allParts; // offset 246 after the load
    };
    // Scanner records are 512 bytes. Byte 509 set to 1 with byte 508 at 0 is expected to load as
    // action 2 with 246 cleared. Byte 508 set to 1 is expected to load as action 1 with 246 left
    // at 1.
    std::string remove(512, '\0');
    remove[509] = 1;
    remove[508] = 0;
    std::string reject(512, '\0');
    reject[508] = 1;
    const std::vector<Case> cases = {
        {"", 0, 1, 1},      // no scanner file: reject, the flag as it was
        {remove, 0, 2, 0},  // remove attachments, scan-all-parts off
        {reject, 0, 1, 1},  // reject, scan-all-parts on
        {remove, 1, 1, 1},  // a set action stays
        {"short", 0, 1, 1}, // no whole record: reject
    };
    for (const Case& c : cases) {
        ScratchDir scratch;
        {
            Installation writer(scratch.Path());
            writer.Settings().SetU8(245, c.stored);
            writer.Settings().SetU8(246, 1);
            ASSERT_TRUE(LocalStore(writer).StoreSettingsRecord());
        }
        if (!c.scan.empty())
            scratch.Write("config/scan.cfg", c.scan);
        Installation reader(scratch.Path());
        ASSERT_TRUE(LocalStore(reader).LoadSettingsRecord());
        EXPECT_EQ(reader.Settings().U8(245), c.action);
        EXPECT_EQ(reader.Settings().U8(246), c.allParts);
    }
}

TEST(ProcessingModeByte, ButtonsAndBytes) {
    EXPECT_EQ(WriteProcessingMode({true, false, 2}, true), 11);
    EXPECT_EQ(ReadProcessingMode(11), (ProcessingMode{true, false, 2}));
    // The antispam engine has no outgoing bit.
    for (const int byte : {0, 1, 4, 5, 8, 9})
        EXPECT_EQ(WriteProcessingMode(ReadProcessingMode(static_cast<uint8_t>(byte)), false), byte);
    EXPECT_EQ(WriteProcessingMode({true, false, 2}, false), 9);
}

TEST(ScanConfigRecords, FieldsCutsAndReservedBytes) {
    TScanRecord record;
    // Offset 480 is set before ApplyEntry and must come through unchanged both in the written
    // bytes and in the record read back.
    record.Raw().SetU8(480, 0xAB); // reserved, carried through
    // The 200-character parameters are cut to 158, and the length byte at 256 says so. "1;2"
    // leaves 3 at 415, and the false flag leaves 511 at 0.
    ApplyEntry({"/usr/bin/clamscan", std::string(200, 'p'), "1;2", false}, record);
    EXPECT_EQ(record.Parameters(), std::string(158, 'p'));
    EXPECT_EQ(record.Raw().U8(256), 158);
    EXPECT_EQ(record.Raw().U8(415), 3);
    EXPECT_EQ(record.Raw().U8(511), 0);
    EXPECT_EQ(ScanRowText(record), "/usr/bin/clamscan;" + std::string(158, 'p'));
    std::vector<TScanRecord> records{record};
    const std::string bytes = ScanRecordBytes(records);
    // One record is written as exactly 512 bytes. A trailing extra byte makes ReadScanRecords
    // fail, so the input must be whole records.
    ASSERT_EQ(bytes.size(), 512u);
    EXPECT_EQ(static_cast<uint8_t>(bytes[480]), 0xAB);
    std::vector<TScanRecord> back;
    ASSERT_TRUE(ReadScanRecords(bytes, back));
    ASSERT_EQ(back.size(), 1u);
    EXPECT_EQ(back[0].Raw(), record.Raw());
    EXPECT_FALSE(ReadScanRecords(bytes + "x", back));
    // An entry with an empty program path is refused even though it has parameters.
    EXPECT_FALSE(CheckScannerEntry({"", "%s", "", false}));
}

TEST(EngineInformation, DisplayText) {
    EXPECT_EQ(EngineDateText(0x12070512), "07.05.12");
    // The shown text is the version, the signature count and the date, each on its own
    // CRLF-separated line. An unavailable engine shows nothing, whatever its other fields hold.
    EXPECT_EQ(EngineDisplayText({true, "1.4.6", 0x070512, 3}), "1.4.6\r\n3\r\n07.05.12");
    EXPECT_EQ(EngineDisplayText({false, "x", 0, 0}), "");
}

// Runs a command and returns its standard output; nothing when it failed.
std::optional<std::string> Capture(const std::string& command) {
    FILE* pipe = ::popen(command.c_str(), "r");
    if (!pipe)
        return std::nullopt;
    std::string out;
    char buffer[512];
    // The loop reads 512-byte chunks until fread returns 0, at end of output or on a read error.
    while (std::size_t n = std::fread(buffer, 1, sizeof buffer, pipe))
        out.append(buffer, n);
    // A nonzero status from pclose discards any output already read.
    return ::pclose(pipe) == 0 ? std::optional<std::string>(out) : std::nullopt;
}

TEST(EngineInformation, ClamAvWithATinyDatabaseOfItsOwnAndWithoutTheLibrary) {
    ScratchDir scratch;
    Installation installation(scratch.Path());
    ::setenv("KESTROVA_ANTIVIRUS_LIBRARY", "/nonexistent/libnothing.so", 1);
    const auto missing = QueryEngineInformation(installation, nullptr);
    ::unsetenv("KESTROVA_ANTIVIRUS_LIBRARY");
    ASSERT_TRUE(missing);
    EXPECT_FALSE(missing->available);
    EXPECT_EQ(EngineDisplayText(*missing), "");

    // This query uses the default library lookup, and the test is skipped when no library loads.
    const auto present = QueryEngineInformation(installation, nullptr);
    ASSERT_TRUE(present);
    if (!present->available)
        GTEST_SKIP() << "libclamav is not installed (scripts/install-deps.sh installs it)";
    EXPECT_FALSE(present->version.empty());

    // A signature database of two samples made with ClamAV's sigtool.
    const std::string sampleA = scratch.Write("a.bin", "kestrova sample one");
    const std::string sampleB = scratch.Write("b.bin", "kestrova sample two");
    // Standard error is discarded, and a failed sigtool run skips the test rather than failing it.
    const auto sigs = Capture("sigtool --md5 " + sampleA + " " + sampleB + " 2>/dev/null");
    if (!sigs)
        GTEST_SKIP() << "sigtool is not installed";
    // The .hdb file is written under clamav/ in the installation's directory. The next query is
    // then expected to count exactly the two samples, report a nonzero date and keep the same
    // version.
    scratch.Write("clamav/kestrova.hdb", *sigs);
    const auto loaded = QueryEngineInformation(installation, nullptr);
    ASSERT_TRUE(loaded && loaded->available);
    EXPECT_EQ(loaded->count, 2);
    EXPECT_NE(loaded->date, 0);
    EXPECT_EQ(loaded->version, present->version);
}

} // namespace
} // namespace kestrova::test
