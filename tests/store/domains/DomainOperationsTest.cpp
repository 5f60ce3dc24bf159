// The domain operations over an installation's files: bindings, domain.cfg
// and its cache, rename, make primary, delete, the name rules and the
// database-mode guard.

#include "store/domains/DomainOperations.h"

#include "TestSupport.h"
#include "store/domains/DomainNames.h"
#include "store/install/Installation.h"
#include "store/install/LocalStore.h"
#include "store/settings/SettingsFile.h"

#include <filesystem>
#include <gtest/gtest.h>
#include <set>

namespace kestrova {
namespace {

using test::ReadAll;
using test::ScratchDir;
namespace fs = std::filesystem;
namespace F = SettingsOffset;

class DomainOperations : public ::testing::Test {
protected:
    ScratchDir dir;
    Installation inst{dir.Path()};

    void SetUp() override {
        for (const char* name : {"a.example", "b.example", "c.example"})
            ASSERT_TRUE(inst.Domains().AppendDomain(name));
    }
    std::string Config(const std::string& name) const { return dir.Path() + "config/" + name; }
    bool Exists(const std::string& name) const { return fs::exists(Config(name)); }
};

// Bindings are trimmed and written to bind.dat with a CRLF line end even for one address, and the
// entry's address field switches to BindingListAddress. An empty list deletes bind.dat and sets
// NoBindAddress, so nothing empty stays on disk.
TEST_F(DomainOperations, BindingListsLiveInBindDat) {
    ASSERT_TRUE(SetDomainBindings(inst, 1, " 10.0.0.1 ").ok());
    EXPECT_EQ(ReadAll(Config("b.example/bind.dat")), "10.0.0.1\r\n")
        << "a single address still goes to bind.dat";
    EXPECT_EQ(inst.Domains().Entry(1)->BindAddress(), BindingListAddress);
    EXPECT_EQ(GetDomainBindings(inst, 1), "10.0.0.1");

    ASSERT_TRUE(SetDomainBindings(inst, 1, "").ok());
    EXPECT_FALSE(Exists("b.example/bind.dat"));
    EXPECT_EQ(inst.Domains().Entry(1)->BindAddress(), NoBindAddress);
    EXPECT_EQ(GetDomainBindings(inst, 1), "");

    // In remote mode only the entry changes.
    ASSERT_TRUE(SetDomainBindings(inst, 2, "10.0.0.3", true).ok());
    EXPECT_FALSE(Exists("c.example"));
    EXPECT_EQ(inst.Domains().Entry(2)->BindAddress(), BindingListAddress);

    // 256 characters are refused at index 0. The text is both longer than the 255 a binding list
    // may hold and not a dotted address.
    EXPECT_FALSE(SetDomainBindings(inst, 0, std::string(256, '1')).ok());
    // Index 3 is one past the last of the three domains. Setting fails, and reading gives empty
    // text rather than an error.
    EXPECT_FALSE(SetDomainBindings(inst, 3, "10.0.0.1").ok()) << "no domain at index 3";
    EXPECT_EQ(GetDomainBindings(inst, 3), "");
}

// GetDomainBindings takes only the first line of bind.dat as raw bytes and cuts the result to 255
// characters. A blank first line gives nothing, even if later lines hold addresses.
TEST_F(DomainOperations, ABindDatWithGarbageGivesAtMost255Characters) {
    // The lengths 11 and 10 in the first case are needed because the bytes hold a NUL, and the
    // pointer-only string constructor would stop there. The literal is split after \x7f so the hex
    // escape does not swallow the digits that follow. The leading \x01 is dropped while the NUL
    // and high bytes inside are kept.
    struct Case {
        const char* what;
        std::string bytes;
        std::string expected;
    } cases[] = {
        {"binary bytes",
         std::string("\x01\xff\0\x7f"
                     "1.2.3.4",
                     11),
         std::string("\xff\0\x7f"
                     "1.2.3.4",
                     10)},
        {"a line without end", std::string(70000, '9'), std::string(255, '9')},
        {"blank first line", "\r\n10.0.0.1\r\n", ""},
        {"leading separator", ";10.0.0.1", ";10.0.0.1"}, // only the joining ";" goes
        {"empty file", "", ""},
    };
    // Each case overwrites the same bind.dat and no cache is forgotten between reads, yet each
    // read sees the new bytes, so bindings come from the file every time.
    for (const Case& c : cases) {
        dir.Write("config/a.example/bind.dat", c.bytes);
        EXPECT_EQ(GetDomainBindings(inst, 0), c.expected) << c.what;
    }
    // The entry's own address comes first and the whole is cut to 255.
    inst.Domains().SetBindAddress(0, {192, 168, 1, 1});
    dir.Write("config/a.example/bind.dat", std::string(300, '7'));
    const std::string got = GetDomainBindings(inst, 0);
    EXPECT_EQ(got.size(), 255u);
    EXPECT_EQ(got.substr(0, 12), "192.168.1.1;");
}

// A missing domain.cfg succeeds and leaves the caller's record as given. A write stores exactly
// the scrambled bytes. A read by index is then answered from a cache until the table's indexes
// change.
TEST_F(DomainOperations, DomainConfigReadsWritesAndTheCache) {
    TDomainConfig record = DefaultDomainConfig();
    ASSERT_TRUE(ReadDomainConfigAt(inst, 1, record).ok()) << "no domain.cfg: the defaults";
    EXPECT_EQ(record, DefaultDomainConfig());

    record.SetDescription("Bee");
    record.SetUserMailboxSize(777);
    ASSERT_TRUE(WriteDomainConfig(inst, record, 1).ok());
    EXPECT_EQ(ReadAll(Config("b.example/domain.cfg")), ScrambledDomainConfigBytes(record));
    EXPECT_EQ(record.Description(), "Bee") << "the caller's copy stays plain";

    // A second read of the same index takes the cached copy, not the file.
    TDomainConfig other;
    other.SetDescription("changed behind the console's back");
    // The file is rewritten behind the code's back with another description. The read below still
    // gives "Bee", which can only come from the cached copy.
    dir.Write("config/b.example/domain.cfg", ScrambledDomainConfigBytes(other));
    TDomainConfig again = DefaultDomainConfig();
    ASSERT_TRUE(ReadDomainConfigAt(inst, 1, again).ok());
    EXPECT_EQ(again.Description(), "Bee");
    // A change of the indexes forgets it: index 1 is now another domain.
    ASSERT_TRUE(inst.Domains().RemoveDomainEntry(0));
    TDomainConfig moved = DefaultDomainConfig();
    ASSERT_TRUE(ReadDomainConfigAt(inst, 0, moved).ok());
    EXPECT_EQ(moved.Description(), "changed behind the console's back");
    TDomainConfig third = DefaultDomainConfig();
    ASSERT_TRUE(ReadDomainConfigAt(inst, 1, third).ok());
    // Index 1 is now c.example, which has no directory; getting the defaults also shows the old
    // cached "Bee" was not handed to the entry's new occupant.
    EXPECT_EQ(third, DefaultDomainConfig()) << "c.example has no domain.cfg";
}

// A domain.cfg shorter than one record is refused and the record is left untouched. A longer file
// is accepted, and a path that exists but cannot be read as a file is an error.
TEST_F(DomainOperations, ADamagedDomainCfgIsNeverTakenAsRead) {
    TDomainConfig full;
    full.SetDescription("whole");
    const std::string bytes = ScrambledDomainConfigBytes(full);
    // 897 bytes is one short of the full 898-byte scrambled record.
    dir.Write("config/a.example/domain.cfg", bytes.substr(0, 897));
    TDomainConfig record = DefaultDomainConfig();
    const Status read = ReadDomainConfigAt(inst, 0, record);
    EXPECT_FALSE(read.ok());
    EXPECT_NE(read.message().find("damaged"), std::string::npos) << read.message();
    EXPECT_EQ(record, DefaultDomainConfig()) << "the record is as the caller prepared it";
    // The name-based reader reports the same short file as DomainConfigRead::Short instead of a
    // Status.
    EXPECT_EQ(ReadDomainConfig(inst, "a.example", record), DomainConfigRead::Short);

    // A longer file gives its first record.
    dir.Write("config/a.example/domain.cfg", bytes + "trailing bytes");
    ASSERT_TRUE(ReadDomainConfigAt(inst, 0, record).ok());
    EXPECT_EQ(record.Description(), "whole");

    // A directory takes the file's place, so the path exists but cannot be read. Forget clears the
    // cache; otherwise the record read above would be served without touching the path.
    fs::remove(Config("a.example/domain.cfg"));
    fs::create_directories(Config("a.example/domain.cfg"));
    inst.Domains().ConfigCache().Forget();
    EXPECT_FALSE(ReadDomainConfigAt(inst, 0, record).ok()) << "exists but cannot be read";
}

// Every name here either resolves outside the configuration directory, holds a path separator or
// drive colon, or is empty. Each file operation must refuse it before creating anything.
TEST_F(DomainOperations, NamesThatWouldLeaveTheConfigurationDirectoryTouchNothing) {
    // Names as a damaged or hostile domains.cfg may hold them.
    const std::vector<std::string> bad = {"..", ".", "../outside", "a/b", "a\\b", "c:x", ""};
    for (const std::string& name : bad) {
        SCOPED_TRACE(name);
        // The table itself takes these names; only the file operations check them.
        ASSERT_TRUE(inst.Domains().SetDomainName(0, name));
        TDomainConfig record = DefaultDomainConfig();
        EXPECT_EQ(ReadDomainConfig(inst, name, record), DomainConfigRead::BadName);
        // Forget makes the read by index reach the name check instead of a cached record.
        inst.Domains().ConfigCache().Forget();
        EXPECT_FALSE(ReadDomainConfigAt(inst, 0, record).ok());
        EXPECT_FALSE(WriteDomainConfig(inst, record, 0).ok());
        EXPECT_FALSE(SetDomainBindings(inst, 0, "10.0.0.1").ok());
        EXPECT_FALSE(DeleteDomainFiles(inst, 0).ok());
        EXPECT_EQ(GetDomainBindings(inst, 0), "");
        EXPECT_FALSE(RenameDomain(inst, "b.example", name).ok());
    }
    // Nothing was created anywhere: not in the configuration directory, not
    // beside it.
    EXPECT_FALSE(fs::exists(dir.Path() + "config"));
    // Neither the configuration directory nor a sibling "outside" exists, so "../outside" created
    // nothing above the installation.
    EXPECT_FALSE(fs::exists(dir.Path() + "outside"));
    EXPECT_EQ(inst.Domains().GetDomainName(1), "b.example");
}

// A rename moves the domain's whole directory, including files the code does not know, such as
// users.cfg. The bindings stay reachable under the new name.
TEST_F(DomainOperations, RenameMovesTheDirectoryWithTheEntry) {
    TDomainConfig record;
    record.SetDescription("Bee");
    ASSERT_TRUE(WriteDomainConfig(inst, record, 1).ok());
    ASSERT_TRUE(SetDomainBindings(inst, 1, "10.0.0.2").ok());
    dir.Write("config/b.example/users.cfg", "accounts");

    const std::string longName = std::string(80, 'l') + ".example.x"; // 91 characters
    // The old name is given in capitals; the lookup ignores letter case, as LookupsIgnoreCase
    // shows.
    ASSERT_TRUE(RenameDomain(inst, "B.EXAMPLE", longName).ok());
    EXPECT_EQ(inst.Domains().GetDomainName(1), longName);
    EXPECT_EQ(inst.Domains().Entry(1)->BindAddress(), BindingListAddress)
        << "a 91-character name keeps the binding address";
    EXPECT_FALSE(Exists("b.example"));
    EXPECT_EQ(ReadAll(Config(longName + "/users.cfg")), "accounts");
    EXPECT_EQ(GetDomainBindings(inst, 1), "10.0.0.2");

    // A name that is taken on disk stops the rename before anything changes.
    dir.Write("config/taken.example/users.cfg", "someone else's");
    // The directory exists on disk although no table entry has that name. The check fails before
    // either the table or the directory changes, which the next two lines confirm.
    const Status taken = RenameDomain(inst, longName, "taken.example");
    EXPECT_FALSE(taken.ok());
    EXPECT_EQ(inst.Domains().GetDomainName(1), longName);
    EXPECT_TRUE(Exists(longName + "/users.cfg"));

    // An unknown name is an error, not a rename of the primary domain.
    EXPECT_FALSE(RenameDomain(inst, "missing.example", "x.example").ok());
    // FindDomainIndex(name, false) falls back to index 0 for an unknown name, but the rename
    // refuses instead of renaming the primary domain.
    EXPECT_EQ(inst.Domains().GetDomainName(0), "a.example");
    // A domain without a directory is renamed in the table alone.
    ASSERT_TRUE(RenameDomain(inst, "c.example", "see.example").ok());
    // c.example never had a directory, so only the table entry changes.
    EXPECT_EQ(inst.Domains().GetDomainName(2), "see.example");
    // 92 characters is over the 90 that CheckDomainName allows.
    EXPECT_FALSE(RenameDomain(inst, "see.example", std::string(92, 'x')).ok());
}

// Making index 2 primary exchanges the two entries. bind.dat and domain.cfg stay in c.example's
// directory, so they follow the name to index 0, and a.example, which had none, reads empty at
// index 2.
TEST_F(DomainOperations, MakePrimaryExchangesNamesAndBindings) {
    ASSERT_TRUE(SetDomainBindings(inst, 2, "10.0.0.3").ok());
    TDomainConfig record;
    record.SetDescription("Sea");
    ASSERT_TRUE(WriteDomainConfig(inst, record, 2).ok());
    ASSERT_TRUE(MakeDomainPrimary(inst, 2).ok());
    EXPECT_EQ(inst.Domains().GetDomainName(0), "c.example");
    EXPECT_EQ(inst.Domains().GetDomainName(2), "a.example");
    EXPECT_EQ(GetDomainBindings(inst, 0), "10.0.0.3");
    EXPECT_EQ(GetDomainBindings(inst, 2), "");
    TDomainConfig read = DefaultDomainConfig();
    ASSERT_TRUE(ReadDomainConfigAt(inst, 0, read).ok());
    EXPECT_EQ(read.Description(), "Sea") << "the cache of index 2 was forgotten";
    // There is no domain at index 3.
    EXPECT_FALSE(MakeDomainPrimary(inst, 3).ok());
}

// The files written here (domain.cfg, bind.dat, users.cfg, users.upd) are deleted. A directory
// left empty is removed, and one that still holds other files stays. The table entry is left for
// the caller.
TEST_F(DomainOperations, DeleteRemovesTheDomainsFilesAndOnlyThose) {
    ASSERT_TRUE(WriteDomainConfig(inst, TDomainConfig(), 0).ok());
    ASSERT_TRUE(SetDomainBindings(inst, 0, "10.0.0.1").ok());
    dir.Write("config/a.example/users.cfg", "u");
    dir.Write("config/a.example/users.upd", "u");
    ASSERT_TRUE(WriteDomainConfig(inst, TDomainConfig(), 1).ok());
    dir.Write("config/b.example/notes.txt", "kept");

    ASSERT_TRUE(DeleteDomainFiles(inst, 0).ok());
    EXPECT_FALSE(Exists("a.example")) << "files and directory gone";
    EXPECT_EQ(inst.Domains().Count(), 3) << "the caller removes the entry";
    ASSERT_TRUE(DeleteDomainFiles(inst, 1).ok());
    EXPECT_FALSE(Exists("b.example/domain.cfg"));
    EXPECT_TRUE(Exists("b.example/notes.txt")) << "a directory with other files stays";
    // Deleting a domain that has no directory still succeeds.
    ASSERT_TRUE(DeleteDomainFiles(inst, 2).ok()) << "a domain without files";

    // A new domain under a deleted name starts without the old bindings.
    ASSERT_TRUE(inst.Domains().RemoveDomainEntry(0));
    // a.example comes back at index 2. Its bind.dat went with the deleted files and the new entry
    // starts with NoBindAddress, so no old binding shows through.
    ASSERT_TRUE(inst.Domains().AppendDomain("a.example"));
    EXPECT_EQ(GetDomainBindings(inst, 2), "");
}

// With AccountStorageType 2 (the database mode here), every domain file operation through
// LocalStore is refused and nothing changes in the table or on disk.
TEST_F(DomainOperations, TheDatabaseModeNeverActsOnTheFilesAlone) {
    inst.Settings().SetU8(F::AccountStorageType, 2);
    LocalStore store(inst);
    const Status refresh = store.RefreshDomainTable();
    ASSERT_FALSE(refresh.ok());
    EXPECT_NE(refresh.message().find("account database"), std::string::npos) << refresh.message();
    std::string bindings;
    TDomainConfig record;
    EXPECT_FALSE(store.AddDomainToBackend("new.example").ok());
    EXPECT_FALSE(store.RenameDomain("a.example", "z.example").ok());
    EXPECT_FALSE(store.DeleteDomainFiles(0).ok());
    EXPECT_FALSE(store.ReadDomainConfig(0, record).ok());
    EXPECT_FALSE(store.WriteDomainConfig(0, record).ok());
    EXPECT_FALSE(store.GetDomainBindings(0, bindings).ok());
    EXPECT_FALSE(store.SetDomainBindings(0, "10.0.0.1").ok());
    EXPECT_FALSE(store.MakeDomainPrimary(1).ok());
    EXPECT_EQ(inst.Domains().GetDomainName(0), "a.example");
    // No configuration directory exists, so the refused add and writes stopped before any file
    // work.
    EXPECT_FALSE(fs::exists(dir.Path() + "config"));
    // In the file modes the same calls work.
    inst.Settings().SetU8(F::AccountStorageType, 0);
    // The same LocalStore object works once the setting is back to 0, so the mode is taken from
    // the settings at each call and not fixed when the store is built.
    EXPECT_TRUE(store.RefreshDomainTable().ok());
    EXPECT_TRUE(store.AddDomainToBackend("new.example").ok());
}

TEST_F(DomainOperations, ANewDomainStartsFromTheTemplateOnlyWhenAsked) {
    TDomainConfig fromTemplate;
    fromTemplate.SetAdminForward("template@example.com");
    // The lambda captures fromTemplate by reference, so the source must be reset, as below, before
    // fromTemplate goes out of scope.
    inst.SetDomainTemplateSource([&](const Installation&) { return fromTemplate; });
    EXPECT_EQ(NewDomainConfig(inst), DefaultDomainConfig()) << "UseAccountDefaults is clear";
    inst.Settings().SetU8(F::UseAccountDefaults, 1);
    EXPECT_EQ(NewDomainConfig(inst), fromTemplate);
    inst.SetDomainTemplateSource(nullptr);
    EXPECT_EQ(NewDomainConfig(inst), DefaultDomainConfig()) << "no template source yet";
    EXPECT_EQ(DefaultDomainConfig().DefaultAlias(),
              "postmaster;admin;administrator;supervisor;hostmaster;webmaster");
}

// --- the name and record rules -----------------------------------------------

TEST(DomainNameRules, TheEditorsChecksInOrder) {
    // The expected message is a view so the DomainMessage constants and the formatted texts
    // compare alike; an empty view means accepted. 90 characters pass, and 91 fail with a message
    // that counts them.
    struct Case {
        std::string name;
        std::string_view message; // empty: accepted
    } cases[] = {
        {"example.com", ""},
        {"[192.168.0.1]", ""},
        {"mail-1.EXAMPLE.org", ""},
        {"\xE4rger.de", ""}, // Latin-1 letters are bytes above 127
        {std::string(90, 'a'), ""},
        {"", DomainMessage::NameEmpty},
        {"my domain.com", DomainMessage::NameCharacters},
        {"under_score.com", DomainMessage::NameCharacters},
        {"a/b", DomainMessage::NameCharacters},
        {"a\\b", DomainMessage::NameCharacters},
        {"user@example.com", DomainMessage::NameCharacters},
        {std::string(91, 'a'), "The domain name holds 91 characters; at most 90 are allowed."},
        {"..",
         "The domain name \"..\" would name a directory outside the configuration directory."},
        {".", "The domain name \".\" would name a directory outside the configuration directory."},
    };
    for (const Case& c : cases) {
        const Status s = CheckDomainName(c.name);
        // ok() and an empty message must agree, so an accepted name carries no message.
        EXPECT_EQ(s.ok(), c.message.empty()) << c.name;
        EXPECT_EQ(s.message(), c.message) << c.name;
    }
}

// New and renamed names are compared with the table without regard to letter case. A Standard
// primary domain needs an administrator forward address.
TEST(DomainNameRules, DuplicatesAndThePrimaryAdministrator) {
    TServerSettings settings;
    DomainTable table(settings);
    ASSERT_TRUE(table.AppendDomain("example.com"));
    ASSERT_TRUE(table.AppendDomain("other.org"));
    EXPECT_EQ(CheckNewDomainName(table, "EXAMPLE.com").message(), DomainMessage::Duplicity);
    EXPECT_TRUE(CheckNewDomainName(table, "new.net").ok());
    // Only the exact same spelling counts as the entry itself; a change of letter case alone is
    // treated as another domain's name.
    EXPECT_EQ(CheckRenamedDomainName(table, "other.org", "Other.org").message(),
              DomainMessage::Duplicity)
        << "a change of letter case alone collides";
    EXPECT_EQ(CheckRenamedDomainName(table, "other.org", "example.COM").message(),
              DomainMessage::Duplicity);
    EXPECT_TRUE(CheckRenamedDomainName(table, "other.org", "other.org").ok());
    EXPECT_TRUE(CheckRenamedDomainName(table, "other.org", "renamed.org").ok());

    TDomainConfig record;
    // A default record at index 0 is a Standard domain with no AdminForward, so it is refused.
    EXPECT_EQ(CheckDomainRecord(0, record).message(), DomainMessage::PrimaryAdmin);
    EXPECT_TRUE(CheckDomainRecord(1, record).ok()) << "a second domain needs no address";
    record.SetDomainType(DomainKind::Alias);
    EXPECT_TRUE(CheckDomainRecord(0, record).ok()) << "only a Standard primary domain";
    record.SetDomainType(DomainKind::Standard);
    record.SetAdminForward("admin@example.com");
    EXPECT_TRUE(CheckDomainRecord(0, record).ok());
}

// Normalising trims spaces, drops empty items and joins the rest with ";". Any item that is not
// four decimal octets of at most three digits, each 0 to 255, refuses the whole list, as does a
// comma used as separator.
TEST(DomainNameRules, BindingLists) {
    struct Case {
        const char* list;
        bool accepted;
        const char* normalised;
    } cases[] = {
        {"10.0.0.1", true, "10.0.0.1"},
        {" 10.0.0.1 ; ;192.168.100.200; ", true, "10.0.0.1;192.168.100.200"},
        {"", true, ""},
        {"10.0.0.256", false, ""},
        {"10.0.0", false, ""},
        {"10.0.0.1.5", false, ""},
        {"1000.0.0.1", false, ""},
        {"a.b.c.d", false, ""},
        {"10.0.0.1,10.0.0.2", false, ""},
        {"0010.0.0.1", false, ""},
    };
    for (const Case& c : cases) {
        std::string out = "unchanged";
        const Status s = NormaliseDomainBindingList(c.list, out);
        EXPECT_EQ(s.ok(), c.accepted) << c.list;
        if (c.accepted) {
            EXPECT_EQ(out, c.normalised) << c.list;
        }
    }
    // Twenty 15-character addresses, each with ";", make 320 characters, still 319 after the
    // trailing separator goes, so the 255 limit is exceeded.
    std::string many;
    for (int i = 0; i < 20; ++i)
        many += "100.100.100." + std::to_string(100 + i) + ";";
    std::string out;
    EXPECT_FALSE(NormaliseDomainBindingList(many, out).ok()) << "more than 255 characters";
}

// The field table must have unique names found by exact spelling, ascending non-overlapping
// offsets, and a last field that ends exactly at DomainConfigSize.
TEST(DomainConfigFields, TableCoversTheRecordWithoutOverlap) {
    std::set<std::string_view> names;
    uint32_t next = 0;
    for (const DomainConfigField& f : DomainConfigFieldTable()) {
        EXPECT_TRUE(names.insert(f.name).second) << f.name;
        EXPECT_EQ(FindDomainConfigField(f.name), &f);
        EXPECT_GE(f.offset, next) << f.name << " overlaps the field before it";
        // A Text field takes its capacity plus a length byte. For example, Description at offset 0
        // with capacity 56 ends at 57, where DiskQuota begins in the hand-built record of
        // DomainTableTest. A Word takes 2 bytes, an Int32 4, and any other type 1.
        const uint32_t width = f.type == FieldType::Text    ? f.capacity + 1
                               : f.type == FieldType::Word  ? 2
                               : f.type == FieldType::Int32 ? 4
                                                            : 1;
        // EXPECT_GE allows gaps between fields; only an overlap fails.
        next = f.offset + width;
    }
    EXPECT_EQ(next, DomainConfigSize) << "the last field ends the record";
    EXPECT_EQ(FindDomainConfigField("description"), nullptr) << "names are exact";
}

// A value is parsed and range-checked before it is stored, and a refused value leaves the record
// byte for byte as it was. The limits shown are 56 characters for Description, signed 32 bits for
// DiskQuota, 16 bits for AccountLimit, 0 to 3 for DomainType, 0 or 1 for InfoToAdmin, and 237
// characters for ForwardUnknownTo.
TEST(DomainConfigFields, ValuesAreCheckedBeforeTheyAreStored) {
    struct Case {
        const char* field;
        std::string value;
        bool accepted;
        const char* readBack;
    } cases[] = {
        {"Description", std::string(56, 'd'), true, nullptr},
        {"Description", std::string(57, 'd'), false, nullptr},
        {"DiskQuota", "-1", true, "-1"},
        {"DiskQuota", "2147483648", false, nullptr},
        {"DiskQuota", "12kB", false, nullptr},
        {"DiskQuota", "", false, nullptr},
        {"AccountLimit", "65535", true, "65535"},
        {"AccountLimit", "65536", false, nullptr},
        {"DomainType", "3", true, "3"},
        {"DomainType", "4", false, nullptr},
        {"InfoToAdmin", "1", true, "1"},
        {"InfoToAdmin", "2", false, nullptr},
        {"ForwardUnknownTo", std::string(237, 'f'), true, nullptr},
        {"ForwardUnknownTo", std::string(238, 'f'), false, nullptr},
    };
    for (const Case& c : cases) {
        // The pointer is dereferenced unchecked, so every field name in the cases must exist in
        // the table.
        const DomainConfigField& field = *FindDomainConfigField(c.field);
        TDomainConfig record = DefaultDomainConfig();
        const TDomainConfig before = record;
        const Status s = SetDomainConfigValueFromText(record, field, c.value);
        EXPECT_EQ(s.ok(), c.accepted) << c.field << "=" << c.value;
        if (!c.accepted) {
            EXPECT_EQ(record, before) << c.field << " changed by a refused value";
        } else {
            // A null readBack means the text must come back exactly as given.
            EXPECT_EQ(DomainConfigValueText(record, field), c.readBack ? c.readBack : c.value);
        }
    }
}

} // namespace
} // namespace kestrova

namespace kestrova {
namespace {

// Two programs hold the same installation's table in memory; each saves its
// own changes over what the other wrote in between.
TEST(DomainTableSave, EachSaveKeepsWhatAnotherProgramWroteSince) {
    // The inner block builds and saves a four-domain table, and `first` is gone before the two
    // competing installations load it.
    ScratchDir dir;
    {
        Installation first(dir.Path());
        for (const char* name : {"a.example", "b.example", "c.example", "d.example"})
            ASSERT_TRUE(first.Domains().AppendDomain(name));
        ASSERT_TRUE(SaveSettingsFile(first));
    }
    Installation one(dir.Path());
    Installation two(dir.Path());
    ASSERT_TRUE(LoadSettingsFile(one, true));
    ASSERT_TRUE(LoadSettingsFile(two, true));

    // One adds, renames and removes; two, still holding the old table, adds,
    // makes a domain primary and changes a setting.
    ASSERT_TRUE(one.Domains().AppendDomain("e.example"));
    ASSERT_TRUE(one.Domains().SetDomainName(1, "bee.example"));
    // Index 2 is c.example, since the append above added at the end.
    ASSERT_TRUE(one.Domains().RemoveDomainEntry(2)); // c.example
    // `one` saves only the table; `two`, still holding the old table, saves next.
    ASSERT_TRUE(SaveDomainTableFile(one));
    ASSERT_TRUE(two.Domains().AppendDomain("f.example"));
    ASSERT_TRUE(two.Domains().SwapWithPrimary(3)); // d.example
    two.Settings().SetU16(F::SessTimeOut, 77);
    ASSERT_TRUE(SaveSettingsFile(two));

    // `one`'s save leaves a, bee, d, e. `two` replays its swap and its append on that file rather
    // than on its stale copy, giving d first, a in d's old place and f last.
    const std::vector<std::string> expected = {"d.example", "bee.example", "a.example", "e.example",
                                               "f.example"};
    for (Installation* inst : {&one, &two}) {
        ASSERT_TRUE(LoadSettingsFile(*inst, true));
        std::vector<std::string> names;
        for (int32_t i = 0; i < inst->Domains().Count(); ++i)
            names.push_back(inst->Domains().GetDomainName(i));
        EXPECT_EQ(names, expected);
        EXPECT_EQ(inst->Settings().SessTimeOut(), 77);
    }
    // The file holds exactly five records, so the removed c.example left no slot behind.
    EXPECT_EQ(ReadAll(dir.Path() + "config/domains.cfg").size(), 5 * DomainRecordSize);

    // A table-only save keeps the settings another program stored since.
    ASSERT_TRUE(one.Domains().RemoveDomainEntry(4)); // f.example
    // Index 4 was f.example in `one`'s reloaded table. `one`'s SessTimeOut of 1 is not written by
    // its table-only save, so `three` sees the 99 that `two` stored.
    two.Settings().SetU16(F::SessTimeOut, 99);
    ASSERT_TRUE(SaveSettingsFile(two));
    one.Settings().SetU16(F::SessTimeOut, 1);
    ASSERT_TRUE(SaveDomainTableFile(one));
    Installation three(dir.Path());
    ASSERT_TRUE(LoadSettingsFile(three, true));
    EXPECT_EQ(three.Settings().SessTimeOut(), 99);
    EXPECT_EQ(three.Domains().Count(), 4);
    EXPECT_FALSE(three.Domains().IndexOf("f.example"));
}

} // namespace
} // namespace kestrova
