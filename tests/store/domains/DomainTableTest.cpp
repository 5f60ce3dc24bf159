// The domain table: its files as other programs write them, the older forms
// it converts, and the operations on the table in memory.

#include "TestSupport.h"
#include "store/domains/DomainOperations.h"
#include "store/install/Installation.h"
#include "store/install/LocalStore.h"
#include "store/settings/SettingsFile.h"

#include <filesystem>
#include <gtest/gtest.h>

namespace kestrova {
namespace {

using test::ReadAll;
using test::ScratchDir;
namespace F = SettingsOffset;

// The scrambling key, written out here so that the files below are made the
// way another program makes them, not with the code under test.
const uint8_t kKey[16] = {0x3C, 0x91, 0x5E, 0x0A, 0xD7, 0x42, 0xB8, 0x16,
                          0x6F, 0xE3, 0x29, 0x84, 0x0D, 0x7B, 0xC5, 0x52};

// XORs each byte with the 16-byte key, starting at key position `phase` and wrapping every 16
// bytes. With phase 8, byte 0 uses key[8] and byte 8 uses key[0]. Applying it twice with the same
// phase gives the input back.
std::string Xor(std::string bytes, int phase) {
    for (std::size_t i = 0; i < bytes.size(); ++i)
        bytes[i] = static_cast<char>(static_cast<uint8_t>(bytes[i]) ^ kKey[(i + phase) % 16]);
    return bytes;
}

// One entry as bytes: length byte, name, zeros, then the four address bytes.
std::string Entry(const std::string& name, std::array<uint8_t, 4> ip = {0, 0, 0, 0},
                  std::size_t size = 96) {
    // The name must fit in size minus one bytes, as the 31-character name of a 32-byte entry does
    // exactly. Only the 96-byte layout gets address bytes, at offsets 92 to 95.
    std::string e(size, '\0');
    e[0] = static_cast<char>(name.size());
    e.replace(1, name.size(), name);
    if (size == 96)
        for (int i = 0; i < 4; ++i)
            e[92 + i] = static_cast<char>(ip[i]);
    return e;
}

std::string FirstDifference(const std::string& a, const std::string& b) {
    if (a.size() != b.size())
        return "sizes " + std::to_string(a.size()) + " and " + std::to_string(b.size());
    for (std::size_t i = 0; i < a.size(); ++i)
        if (a[i] != b[i])
            return "first difference at offset " + std::to_string(i);
    return "equal";
}

class DomainTableFiles : public ::testing::Test {
protected:
    ScratchDir dir;

    std::string Config(const std::string& name) const { return dir.Path() + "config/" + name; }

    // The format flag is 1 for a converted 96-byte table and 0 for the older forms. Legacy names
    // go in 128-byte slots. The record is scrambled from key position 0, and `tail` is appended
    // exactly as given, so callers pass it already scrambled.
    void WriteSettings(int32_t count, bool converted, const std::string& tail = {},
                       const std::vector<std::string>& legacyNames = {}) {
        TServerSettings s;
        s.SetI32(F::DomainCount, count);
        s.SetU8(F::DomainTableFormat, converted ? 1 : 0);
        for (std::size_t i = 0; i < legacyNames.size(); ++i)
            s.SetText(F::LegacyDomainTable + static_cast<uint32_t>(i) * 128, 127, legacyNames[i]);
        // The tail starts right after ServerSettingsSize bytes of the raw record.
        const std::string record(reinterpret_cast<const char*>(s.Data()), ServerSettingsSize);
        dir.Write("config/settings.cfg", Xor(record, 0) + tail);
    }

    // Loads the installation the way the console starts.
    void Load(Installation& inst) { ASSERT_TRUE(LocalStore(inst).LoadSettingsRecord().ok()); }

    static std::vector<std::string> Names(const Installation& inst) {
        std::vector<std::string> names;
        for (int32_t i = 0; i < inst.Domains().Count(); ++i)
            names.push_back(inst.Domains().GetDomainName(i));
        return names;
    }
};

TEST_F(DomainTableFiles, FilesOfAnotherProgramReadBackFieldForField) {
    WriteSettings(3, true);
    const std::string table = Entry("example.com") + Entry("Example.NET", {10, 1, 2, 3}) +
                              Entry("lists.example.org", {255, 255, 255, 255});
    dir.Write("config/domains.cfg", table);
    // Only the first line counts and its spaces are trimmed, so "ignored" never appears.
    dir.Write("config/lists.example.org/bind.dat", "  192.0.2.1;192.0.2.2  \r\nignored\r\n");
    dir.Write("config/Example.NET/bind.dat", "10.9.9.9\r\n");

    // domain.cfg by hand: every field at its offset, then scrambled.
    std::string rec(898, '\0');
    // The lambda writes a length byte, then the characters; i32 writes least significant byte
    // first, so 1048576 (0x00100000) gives the bytes 00 00 10 00.
    auto text = [&](std::size_t off, const std::string& v) {
        rec[off] = static_cast<char>(v.size());
        rec.replace(off + 1, v.size(), v);
    };
    auto i32 = [&](std::size_t off, uint32_t v) {
        for (int i = 0; i < 4; ++i)
            rec[off + i] = static_cast<char>(v >> (8 * i));
    };
    text(0, "Sales \xC4nderungen"); // Latin-1
    i32(57, 1048576);
    rec[61] = 1;
    // AccountLimit is a little-endian word: low byte 0x34 at 62 and high byte 0x12 at 63 read back
    // as 0x1234.
    rec[62] = static_cast<char>(0x34);
    rec[63] = static_cast<char>(0x12);
    rec[64] = 3;
    text(65, "backup.example.com");
    text(128, "postmaster;abuse");
    text(384, "admin@example.com");
    rec[640] = 1;
    text(641, "catchall@example.com");
    // Bytes 879 and 880 are the flags read back as InstantAntiSpam and DisableLogin. Four 32-bit
    // values follow at 881 to 896, and InfoToAdmin takes the last byte, 897.
    rec[879] = 1;
    rec[880] = 0;
    i32(881, 51200);
    // All bits set read back as the signed value -1.
    i32(885, 0xFFFFFFFF); // -1
    i32(889, 500);
    i32(893, 20480);
    rec[897] = 1;
    dir.Write("config/example.com/domain.cfg", Xor(rec, 0));

    Installation inst(dir.Path());
    Load(inst);
    const DomainTable& t = inst.Domains();
    ASSERT_EQ(t.Count(), 3);
    EXPECT_EQ(Names(inst),
              (std::vector<std::string>{"example.com", "Example.NET", "lists.example.org"}));
    EXPECT_EQ(GetDomainBindings(inst, 0), "");
    // The entry's own address comes first, then the line from bind.dat, joined with ";".
    EXPECT_EQ(GetDomainBindings(inst, 1), "10.1.2.3;10.9.9.9") << "entry address, then bind.dat";
    EXPECT_EQ(GetDomainBindings(inst, 2), "192.0.2.1;192.0.2.2") << "the marker is not an address";

    TDomainConfig c = DefaultDomainConfig();
    ASSERT_TRUE(ReadDomainConfigAt(inst, 0, c).ok());
    EXPECT_EQ(c.Description(), "Sales \xC4nderungen");
    EXPECT_EQ(c.DiskQuota(), 1048576);
    EXPECT_TRUE(c.AntivirusScanning());
    EXPECT_EQ(c.AccountLimit(), 0x1234);
    EXPECT_EQ(c.DomainType(), 3);
    EXPECT_EQ(c.DeliverTo(), "backup.example.com");
    EXPECT_EQ(c.DefaultAlias(), "postmaster;abuse");
    EXPECT_EQ(c.AdminForward(), "admin@example.com");
    EXPECT_TRUE(c.ForwardUnknown());
    EXPECT_EQ(c.ForwardUnknownTo(), "catchall@example.com");
    EXPECT_TRUE(c.InstantAntiSpam());
    EXPECT_FALSE(c.DisableLogin());
    EXPECT_EQ(c.UserMailboxSize(), 51200);
    EXPECT_EQ(c.UserMBSendLimit(), -1);
    EXPECT_EQ(c.UserNumberSendLimit(), 500);
    EXPECT_EQ(c.UserMaxMessageSize(), 20480);
    EXPECT_TRUE(c.InfoToAdmin());

    // Saving gives back the same bytes, and writing the record back too.
    ASSERT_TRUE(SaveSettingsFile(inst));
    // Saving writes domains.cfg plain, identical to what another program wrote, including the
    // marker and name spelling.
    EXPECT_EQ(ReadAll(Config("domains.cfg")), table)
        << FirstDifference(ReadAll(Config("domains.cfg")), table);
    ASSERT_TRUE(WriteDomainConfig(inst, c, 0).ok());
    // Writing the read record scrambles it from key position 0, and the bytes match the hand-built
    // ones, so every field round-trips.
    EXPECT_EQ(ReadAll(Config("example.com/domain.cfg")), Xor(rec, 0));
}

TEST_F(DomainTableFiles, WithoutDomainsCfgTheTailOfSettingsCfgIsReadFromKeyPosition8) {
    const std::string entries = Entry("old.example.com", {192, 0, 2, 7}) + Entry("second.example");
    // Without domains.cfg, the table bytes follow the settings record inside settings.cfg,
    // scrambled starting at key position 8 rather than 0.
    WriteSettings(2, true, Xor(entries, 8));
    Installation inst(dir.Path());
    Load(inst);
    EXPECT_EQ(Names(inst), (std::vector<std::string>{"old.example.com", "second.example"}));
    EXPECT_EQ(GetDomainBindings(inst, 0), "192.0.2.7");
    // The next save writes the table to domains.cfg, plain.
    ASSERT_TRUE(SaveSettingsFile(inst));
    // The first save moves the table out of the settings tail into domains.cfg, unscrambled.
    EXPECT_EQ(ReadAll(Config("domains.cfg")), entries);
}

TEST_F(DomainTableFiles, ConvertsThe32ByteLayout) {
    // Three old entries; the bytes after each name are the next names, which
    // must not turn into bind addresses.
    const std::string old = Entry("a.example", {}, 32) + Entry("bb.example", {}, 32) +
                            Entry(std::string(31, 'c'), {}, 32);
    struct Case {
        const char* what;
        bool inSettingsTail;
    };
    // Both old sources are tried: the 32-byte entries in domains.cfg, and the same entries in the
    // settings tail scrambled from position 8.
    for (const Case& c : {Case{"domains.cfg", false}, Case{"settings tail", true}}) {
        SCOPED_TRACE(c.what);
        // Each case starts with no configuration directory, so the first case's converted
        // domains.cfg cannot feed the second.
        std::filesystem::remove_all(dir.Path() + "config");
        if (c.inSettingsTail) {
            WriteSettings(3, false, Xor(old, 8));
        } else {
            WriteSettings(3, false);
            dir.Write("config/domains.cfg", old);
        }
        Installation inst(dir.Path());
        Load(inst);
        EXPECT_EQ(Names(inst),
                  (std::vector<std::string>{"a.example", "bb.example", std::string(31, 'c')}));
        for (int32_t i = 0; i < 3; ++i)
            EXPECT_EQ(inst.Domains().Entry(i)->BindAddress(), NoBindAddress) << i;
        // After conversion the format flag is 1, so the next load reads 96-byte entries directly
        // instead of converting again.
        EXPECT_EQ(inst.Settings().U8(F::DomainTableFormat), 1);
        ASSERT_TRUE(SaveSettingsFile(inst));
        EXPECT_EQ(ReadAll(Config("domains.cfg")),
                  Entry("a.example") + Entry("bb.example") + Entry(std::string(31, 'c')));
        // Loaded again, the converted table stays as it is.
        Installation again(dir.Path());
        Load(again);
        EXPECT_EQ(Names(again), Names(inst));
    }
}

TEST_F(DomainTableFiles, RebuildsAnEmptyTableFromTheSettingsNameList) {
    // The oldest form: only the list of names inside the settings record.
    WriteSettings(3, false, {}, {"first.example", " second.example ", "third.example", "fourth"});
    // Four names are present but the count is 3, so only the first three become entries; the
    // spaces around " second.example " are trimmed.
    Installation inst(dir.Path());
    Load(inst);
    EXPECT_EQ(Names(inst),
              (std::vector<std::string>{"first.example", "second.example", "third.example"}))
        << "the first count names, each a whole 96-byte entry (not converted again)";

    // With the first slot blank there is no table.
    std::filesystem::remove_all(dir.Path() + "config");
    // Two domains are counted, but the first slot is blank. The load gives an empty table and
    // stores a count of 0.
    WriteSettings(2, true, {}, {"  ", "second.example"});
    Installation blank(dir.Path());
    Load(blank);
    EXPECT_EQ(blank.Domains().Count(), 0);
    EXPECT_EQ(blank.Settings().I32(F::DomainCount), 0);
}

// The count from the settings record is cut to the entries the file holds, a trailing partial
// entry included. Capacity and the stored count end up equal to what was read.
TEST_F(DomainTableFiles, TheCountIsNeverTrustedBeyondTheFile) {
    struct Case {
        const char* what;
        int32_t count;
        std::string file;
        int32_t expected;
    } cases[] = {
        {"a count far beyond the file", 2000000000, Entry("a.example") + Entry("b.example"), 2},
        {"a negative count", -5, Entry("a.example"), 0},
        {"a longer file is read up to the count", 1, Entry("a.example") + Entry("b.example"), 1},
        {"a partial last entry is kept", 5, Entry("a.example") + Entry("b.example").substr(0, 40),
         2},
        {"an empty file", 3, "", 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::filesystem::remove_all(dir.Path() + "config");
        WriteSettings(c.count, true);
        dir.Write("config/domains.cfg", c.file);
        Installation inst(dir.Path());
        Load(inst);
        EXPECT_EQ(inst.Domains().Count(), c.expected);
        EXPECT_EQ(inst.Domains().Capacity(), c.expected);
        EXPECT_EQ(inst.Settings().I32(F::DomainCount), c.expected)
            << "the record holds the real count";
    }
    // The partial entry holds the bytes the file had.
    Installation inst(dir.Path());
    // Building an Installation reads no files, so writing settings after it and loading afterwards
    // is fine.
    WriteSettings(5, true);
    dir.Write("config/domains.cfg", Entry("a.example") + Entry("b.example").substr(0, 40));
    Load(inst);
    // The 40 partial bytes hold b.example's length byte and name, so the name survives though its
    // address bytes are missing.
    EXPECT_EQ(inst.Domains().GetDomainName(1), "b.example");
}

TEST_F(DomainTableFiles, ADomainsCfgThatCannotBeReadIsAnErrorAndIsNotReplaced) {
    WriteSettings(2, true);
    // A directory in the file's place makes the read fail instead of looking like a missing file.
    std::filesystem::create_directories(Config("domains.cfg")); // a directory in its place
    Installation inst(dir.Path());
    const Status loaded = LocalStore(inst).LoadSettingsRecord();
    EXPECT_FALSE(loaded.ok());
    EXPECT_NE(loaded.message().find("domains.cfg"), std::string::npos) << loaded.message();
    EXPECT_EQ(inst.Domains().Count(), 0);
    // No table bytes are available, so a later save has nothing to write over the unreadable path.
    EXPECT_FALSE(DomainTableBytes(inst).has_value());
}

TEST_F(DomainTableFiles, ANewInstallationWritesNoTableUntilItHasOne) {
    // A fresh installation has no domains, and its first save creates no domains.cfg; the first
    // appended domain makes the next save write one.
    Installation inst(dir.Path());
    ASSERT_TRUE(SaveSettingsFile(inst));
    EXPECT_FALSE(std::filesystem::exists(Config("domains.cfg")));
    ASSERT_TRUE(inst.Domains().AppendDomain("first.example"));
    ASSERT_TRUE(SaveSettingsFile(inst));
    EXPECT_EQ(ReadAll(Config("domains.cfg")), Entry("first.example"));
    Installation again(dir.Path());
    Load(again);
    EXPECT_EQ(Names(again), (std::vector<std::string>{"first.example"}));
}

TEST_F(DomainTableFiles, ASaveThatCannotWriteTheTableLeavesTheCountAsItWas) {
    WriteSettings(3, true);
    dir.Write("config/domains.cfg", Entry("a.example") + Entry("b.example") + Entry("c.example"));
    Installation inst(dir.Path());
    Load(inst);
    const std::string settingsBefore = ReadAll(Config("settings.cfg"));
    // domains.cfg cannot be replaced: a non-empty directory has taken its place.
    std::filesystem::remove(Config("domains.cfg"));
    // A non-empty directory blocks domains.cfg, so the table cannot be replaced. The whole save
    // fails and settings.cfg keeps its old count of 3.
    dir.Write("config/domains.cfg/blocker", "x");
    ASSERT_TRUE(inst.Domains().RemoveDomainEntry(0));
    EXPECT_FALSE(SaveSettingsFile(inst));
    EXPECT_EQ(ReadAll(Config("settings.cfg")), settingsBefore)
        << "a count without its table would drop the wrong domain at the next load";
}

// --- the table in memory -----------------------------------------------------

class DomainTableMemory : public ::testing::Test {
protected:
    // `settings` is declared before `table`, so the record exists when the table, which keeps its
    // count there, is built.
    TServerSettings settings;
    DomainTable table{settings};

    void Fill(std::initializer_list<const char*> names) {
        for (const char* n : names)
            ASSERT_TRUE(table.AppendDomain(n));
    }
};

TEST_F(DomainTableMemory, AppendKeepsTheCountInTheSettingsRecord) {
    Fill({"a.example", "b.example"});
    EXPECT_EQ(table.Count(), 2);
    EXPECT_EQ(settings.I32(F::DomainCount), 2);
    // An empty name with 5 reserves five empty slots: capacity goes from 2 to 7 and the count
    // stays 2.
    EXPECT_TRUE(table.AppendDomain("", 5)) << "an empty name only reserves";
    EXPECT_EQ(table.Count(), 2);
    EXPECT_EQ(table.Capacity(), 7);
    // The 120-character name is cut to 91 and lands in slot 2, the first reserved one, so capacity
    // stays 7.
    EXPECT_TRUE(table.AppendDomain(std::string(120, 'x')));
    EXPECT_EQ(table.GetDomainName(2), std::string(91, 'x')) << "at most 91 characters";
    EXPECT_EQ(table.GetDomainName(7), "") << "beyond the capacity";
    EXPECT_EQ(table.GetDomainName(-1), "");
    EXPECT_FALSE(table.SetDomainName(7, "x"));
    // A record replaced whole never makes the count reach past the block.
    settings.SetI32(F::DomainCount, 1000);
    // The count is set to 1000 directly, but Count() is clamped to the capacity of 7.
    EXPECT_EQ(table.Count(), table.Capacity());
}

TEST_F(DomainTableMemory, ALongNameNeverTouchesTheBindAddress) {
    Fill({"a.example"});
    // The 91-character name fills bytes 1 to 91 and the address at 92 to 95 is untouched.
    ASSERT_TRUE(table.SetBindAddress(0, {10, 0, 0, 1}));
    ASSERT_TRUE(table.SetDomainName(0, std::string(91, 'n')));
    EXPECT_EQ(table.Entry(0)->BindAddressText(), "10.0.0.1");
    ASSERT_TRUE(table.SetDomainName(0, "short.example"));
    const TDomainRecord& e = *table.Entry(0);
    // "short.example" takes bytes 1 to 13, so bytes 14 to 91 must have been zeroed when the name
    // was replaced.
    for (std::size_t i = 1 + 13; i < 92; ++i)
        EXPECT_EQ(e.U8(i), 0) << "a shorter name leaves no trace of the longer one, byte " << i;
}

// Removing index 0 shifts the later entries down together with their address bytes and frees the
// last slot.
TEST_F(DomainTableMemory, RemoveMovesLaterEntriesWithTheirBindingsAndFreesTheSlot) {
    Fill({"a.example", "b.example", "c.example"});
    table.SetBindAddress(1, {10, 0, 0, 2});
    table.SetBindAddress(2, {255, 255, 255, 255});
    ASSERT_TRUE(table.RemoveDomainEntry(0));
    EXPECT_EQ(table.Count(), 2);
    EXPECT_EQ(table.GetDomainName(0), "b.example");
    EXPECT_EQ(table.Entry(0)->BindAddressText(), "10.0.0.2");
    EXPECT_EQ(table.GetDomainName(1), "c.example");
    EXPECT_EQ(table.Entry(1)->BindAddress(), BindingListAddress);
    // Index 2 is within the capacity but past the count of 2, so removal fails.
    EXPECT_FALSE(table.RemoveDomainEntry(2)) << "inside the capacity but not a domain";
    EXPECT_EQ(table.Count(), 2);
    // The freed slot is reused without the binding it held.
    ASSERT_TRUE(table.AppendDomain("d.example"));
    // The freed slot held the 255 marker; reuse clears it.
    EXPECT_EQ(table.Entry(2)->BindAddress(), NoBindAddress);
}

TEST_F(DomainTableMemory, LookupsIgnoreCase) {
    Fill({"primary.example", "Other.Example", "\xC4rger.example"});
    std::string name = "OTHER.example";
    // On a match, FindDomainIndex writes the table's spelling back into the name.
    EXPECT_EQ(table.FindDomainIndex(name, false), 1);
    EXPECT_EQ(name, "Other.Example") << "the table's spelling";
    name = "\xE4rger.EXAMPLE"; // Latin-1 small a with diaeresis
    // Case folding covers Latin-1, so \xE4 matches the stored \xC4.
    EXPECT_EQ(table.FindDomainIndex(name, true), 2);
    name = "missing.example";
    // Without the strict flag a miss gives 0, the primary domain; with it the result is -1, and
    // the name is left as given either way.
    EXPECT_EQ(table.FindDomainIndex(name, false), 0) << "no match gives the primary domain";
    EXPECT_EQ(table.FindDomainIndex(name, true), -1);
    EXPECT_EQ(name, "missing.example");

    // IsLocalDomain accepts a bare domain, an address, or a display form with angle brackets; a
    // ":" in the text stops the match.
    EXPECT_TRUE(table.IsLocalDomain("other.example"));
    EXPECT_TRUE(table.IsLocalDomain("user@OTHER.example"));
    EXPECT_TRUE(table.IsLocalDomain("Someone <user@other.example>"));
    EXPECT_FALSE(table.IsLocalDomain("user@other.example:25")) << "with \":\" the text is a name";
    EXPECT_FALSE(table.IsLocalDomain("nothere.example"));
    EXPECT_FALSE(table.IsLocalDomain(""));
}

TEST_F(DomainTableMemory, DomainOfAddress) {
    Fill({"primary.example"});
    struct Case {
        const char* address;
        const char* user;
        const char* domain;
    } cases[] = {
        {"joe@example.com", "joe", "example.com"},
        {"Joe Bloggs < joe@example.com >", "joe", "example.com"},
        {"<a@b> <c@d>", "c", "d"},
        {"joe", "joe", "primary.example"},
        {"a@b@c", "a", "b@c"},
        {"<unterminated@x", "unterminated", "x"},
        {"", "", "primary.example"},
    };
    // The last <...> pair wins and spaces inside it are trimmed. The split is at the first "@", so
    // "a@b@c" gives a and b@c. A missing ">" is tolerated, and text with no "@" is a user of the
    // primary domain.
    for (const Case& c : cases) {
        const AddressParts parts = table.DomainOfAddress(c.address);
        EXPECT_EQ(parts.user, c.user) << c.address;
        EXPECT_EQ(parts.domain, c.domain) << c.address;
    }
}

TEST_F(DomainTableMemory, SwapWithPrimaryAndSnapshots) {
    Fill({"a.example", "b.example", "c.example"});
    table.SetBindAddress(2, {10, 0, 0, 3});
    // The snapshot is taken before the swap; Restore brings back the old order, bindings and
    // count.
    const DomainTable::Snapshot before = table.TakeSnapshot();
    ASSERT_TRUE(table.SwapWithPrimary(2));
    EXPECT_EQ(table.GetDomainName(0), "c.example");
    EXPECT_EQ(table.Entry(0)->BindAddressText(), "10.0.0.3");
    EXPECT_EQ(table.GetDomainName(2), "a.example");
    // There is no domain at index 3, so the swap fails.
    EXPECT_FALSE(table.SwapWithPrimary(3));
    table.Restore(before);
    EXPECT_EQ(table.GetDomainName(0), "a.example");
    EXPECT_EQ(table.Count(), 3);
}

} // namespace
} // namespace kestrova
