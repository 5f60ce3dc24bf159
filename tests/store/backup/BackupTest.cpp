// Backup archives: packing a configuration tree and unpacking it again, the
// older name-block form, the date pattern in backup names, and archives that
// try to write outside their target or are cut short.

#include "store/backup/Backup.h"

#include "TestSupport.h"
#include "store/install/InstallPaths.h"
#include "support/FileSystem.h"
#include "support/PathForm.h"

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <gtest/gtest.h>
#include <map>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>
#include <zlib.h>

namespace kestrova {
namespace {

using test::ReadAll;
using test::RunAdmin;
using test::RunResult;
using test::ScratchDir;

using Tree = std::map<std::string, std::string>; // relative host path → bytes

// Reads every regular file below dir into a map keyed by its path relative to dir, with the host's
// "/" separators. A missing directory gives an empty map, so a test can check that nothing at all
// was written by comparing with Tree{}.
Tree ReadTree(const std::string& dir) {
    Tree tree;
    if (!DirectoryExists(dir))
        return tree;
    // Only regular files are kept, so directories that are created but left empty still read as an
    // empty tree.
    for (const auto& item : std::filesystem::recursive_directory_iterator(dir)) {
        if (item.is_regular_file())
            tree[std::filesystem::relative(item.path(), dir).string()] = ReadAll(item.path());
    }
    return tree;
}

// Writes each entry of tree below the scratch directory under the prefix below, which should end
// in "/" because the two are joined as they stand.
void WriteTree(const ScratchDir& scratch, const std::string& below, const Tree& tree) {
    for (const auto& [name, bytes] : tree)
        scratch.Write(below + name, bytes);
}

// Encodes value as four bytes, lowest byte first: 5 gives "\x05\0\0\0" and -1 gives four 0xFF
// bytes. This is the form the archive uses for its header fields and entry lengths.
std::string Int32(int32_t value) {
    std::string out;
    for (int shift = 0; shift < 32; shift += 8)
        out.push_back(static_cast<char>((static_cast<uint32_t>(value) >> shift) & 0xFF));
    return out;
}

// Compresses data into a zlib stream. compressBound gives the largest size the output can take,
// compress2 sets size to the bytes it actually wrote, and the string is cut to that size.
std::string Zlib(const std::string& data) {
    uLongf size = compressBound(static_cast<uLong>(data.size()));
    std::string out(size, '\0');
    compress2(reinterpret_cast<Bytef*>(out.data()), &size,
              reinterpret_cast<const Bytef*>(data.data()), static_cast<uLong>(data.size()),
              Z_DEFAULT_COMPRESSION);
    // Even an empty input gives a stream of a few bytes here, which the empty-file test relies on
    // to tell a compressed empty file from an entry of length 0.
    out.resize(size);
    return out;
}

// Builds the 13-byte header: the four marker bytes, a length field of 5 that counts the flag byte
// and the version that follow, the compressed flag, and the version. The round-trip test expects
// version 2 from PackDirectory, and version 1 still uses name blocks.
std::string Header(bool compressed, int32_t version = 2) {
    return "ILDS" + Int32(5) + std::string(1, compressed ? '\1' : '\0') + Int32(version);
}

// Builds an entry of the current form: one byte for the name's length, the name, a four-byte data
// length, then the data. The single length byte means the name must be shorter than 256 bytes.
std::string Entry(const std::string& name, const std::string& data) {
    return std::string(1, static_cast<char>(name.size())) + name +
           Int32(static_cast<int32_t>(data.size())) + data;
}

// An entry of the older form: the name in a 256-byte block.
std::string BlockEntry(const std::string& name, const std::string& data) {
    // The block's first byte holds the name's length, the name follows it, and the rest of the 256
    // bytes stay zero.
    std::string block(256, '\0');
    block[0] = static_cast<char>(name.size());
    block.replace(1, name.size(), name);
    return block + Int32(static_cast<int32_t>(data.size())) + data;
}

// The tree to back up has an empty file, binary bytes that include a NUL and 0xFF (hence the
// explicit length of 10), and folders two levels deep. This lets the round trip catch lost bytes,
// lost empty files and lost folder structure.
const Tree kConfiguration = {
    {"settings.cfg", std::string(4096, '\x5A')},
    {"domains.cfg", "example.org\r\nsecond.test\r\n"},
    {"empty.txt", ""},
    {"example.org/users.cfg", std::string("\0\1\2binary\xff", 10)},
    {"example.org/domain.cfg", "domain settings"},
    {"second.test/users.cfg", "second's accounts"},
    {"second.test/lists/members.txt", "a@b\r\n"},
};

TEST(Backup, RoundTripOfAConfigurationTreeStoredAndCompressed) {
    // Each pass uses a fresh scratch directory, so the stored pass cannot pick up anything from
    // the compressed one.
    for (const bool compress : {true, false}) {
        SCOPED_TRACE(compress ? "compressed" : "stored");
        ScratchDir scratch;
        WriteTree(scratch, "config/", kConfiguration);
        const std::string archive = scratch.Path() + "out/backup.mcb";
        ASSERT_TRUE(ForceDirectories(scratch.Path() + "out"));
        // The flags, in order, mean: do not append, walk subfolders, compress or store, and use no
        // name prefix. Other tests show what append and the subfolder flag do.
        ASSERT_TRUE(PackDirectory(archive, scratch.Path() + "config/", false, true, compress, ""));

        const std::string bytes = ReadAll(archive);
        // The header must say version 2 and carry the requested compression flag.
        ASSERT_EQ(bytes.substr(0, 13), Header(compress));
        std::vector<BackupEntry> entries;
        ASSERT_TRUE(ReadBackupArchive(bytes, entries));
        std::vector<std::string> names;
        for (const auto& e : entries)
            names.push_back(e.name);
        // Entry names use backslashes and come out sorted by name, whatever order the directory
        // walk happened to give.
        EXPECT_EQ(names, (std::vector<std::string>{
                             "domains.cfg", "empty.txt", "example.org\\domain.cfg",
                             "example.org\\users.cfg", "second.test\\lists\\members.txt",
                             "second.test\\users.cfg", "settings.cfg"}));

        // The target "restored/new/" does not exist yet, so unpacking must create the whole path.
        ASSERT_TRUE(UnpackArchive(archive, scratch.Path() + "restored/new/"));
        EXPECT_EQ(ReadTree(scratch.Path() + "restored/new/"), kConfiguration);

        // Unpacking overwrites what is there and leaves other files alone.
        scratch.Write("again/settings.cfg", "old settings, longer than nothing");
        scratch.Write("again/mine.txt", "kept");
        // The old settings.cfg is longer than nothing, and the empty file in the archive must not
        // leave any of its old bytes behind. mine.txt is not in the archive and has to survive the
        // unpack.
        ASSERT_TRUE(UnpackArchive(archive, scratch.Path() + "again/"));
        Tree expected = kConfiguration;
        expected["mine.txt"] = "kept";
        EXPECT_EQ(ReadTree(scratch.Path() + "again/"), expected);
    }
}

TEST(Backup, EmptyFilesInEveryForm) {
    // A compressed empty file is the zlib stream of no bytes; a compressed
    // entry of length 0 (its compression failed) and a stored one restore
    // as empty files too.
    ScratchDir scratch;
    scratch.Write("config/empty.cfg", "");
    ASSERT_TRUE(
        PackDirectory(scratch.Path() + "a.mcb", scratch.Path() + "config/", false, true, true, ""));
    // A packed empty file is stored as the zlib stream of no bytes, not as an entry of length 0.
    EXPECT_EQ(ReadAll(scratch.Path() + "a.mcb"), Header(true) + Entry("empty.cfg", Zlib("")));

    // A compressed archive can hold both forms of an empty file side by side. Each must become an
    // empty file, and neither may make the unpack fail.
    const std::string archive = scratch.Write("b.mcb", Header(true) + Entry("failed.cfg", "") +
                                                           Entry("empty.cfg", Zlib("")));
    ASSERT_TRUE(UnpackArchive(archive, scratch.Path() + "b/"));
    EXPECT_EQ(ReadTree(scratch.Path() + "b/"), (Tree{{"failed.cfg", ""}, {"empty.cfg", ""}}));

    // In a stored archive an empty file is simply an entry of length 0.
    const std::string stored = scratch.Write("c.mcb", Header(false) + Entry("empty.cfg", ""));
    ASSERT_TRUE(UnpackArchive(stored, scratch.Path() + "c/"));
    EXPECT_EQ(ReadTree(scratch.Path() + "c/"), (Tree{{"empty.cfg", ""}}));
}

// The entry named "   " ends the list. "after.end" comes after it and must never be written, which
// the expected tree shows by leaving it out.
TEST(Backup, OlderFormsWithNameBlocks) {
    const std::string entries = BlockEntry("settings.cfg", "S") +
                                BlockEntry("example.org\\users.cfg", "U") + BlockEntry("   ", "") +
                                BlockEntry("after.end", "never");
    // The older form is read both when there is no header at all and when the header says version
    // 1.
    const std::vector<std::pair<std::string, std::string>> forms = {
        {"no header", entries},
        {"header version 1", Header(false, 1) + entries},
    };
    for (const auto& [what, bytes] : forms) {
        SCOPED_TRACE(what);
        ScratchDir scratch;
        const std::string archive = scratch.Write("old.mcb", bytes);
        ASSERT_TRUE(UnpackArchive(archive, scratch.Path() + "out/"));
        // The backslash in the archive name becomes a subfolder on disk.
        EXPECT_EQ(ReadTree(scratch.Path() + "out/"),
                  (Tree{{"settings.cfg", "S"}, {"example.org/users.cfg", "U"}}));
    }
    // A compressed archive of version 1 still has name blocks.
    ScratchDir scratch;
    // Version 1 with the compressed flag set: each entry has a name block and its data still has
    // to be inflated.
    const std::string archive =
        scratch.Write("old.mcb", Header(true, 1) + BlockEntry("a.cfg", Zlib("inflated")));
    ASSERT_TRUE(UnpackArchive(archive, scratch.Path() + "out/"));
    EXPECT_EQ(ReadTree(scratch.Path() + "out/"), (Tree{{"a.cfg", "inflated"}}));
}

TEST(Backup, AppendAddsPrefixedEntriesToAnExistingArchiveOnly) {
    ScratchDir scratch;
    scratch.Write("config/settings.cfg", "S");
    scratch.Write("spam/rules.dat", "R");
    scratch.Write("spam/sub/deep.dat", "not taken");
    const std::string archive = scratch.Path() + "a.mcb";
    // Appending needs an archive that already exists. It fails when the archive is missing, and it
    // must not create the file while failing.
    EXPECT_FALSE(PackDirectory(archive, scratch.Path() + "spam/", true, false, true, kSpamPrefix));
    EXPECT_FALSE(FileExists(archive));
    ASSERT_TRUE(PackDirectory(archive, scratch.Path() + "config/", false, true, false, ""));
    // The third argument true appends and the fourth false stays in the top folder, so
    // spam/sub/deep.dat is left out. The expected bytes show one header only, with the appended
    // entry named under the prefix.
    ASSERT_TRUE(PackDirectory(archive, scratch.Path() + "spam/", true, false, false, kSpamPrefix));
    EXPECT_EQ(ReadAll(archive),
              Header(false) + Entry("settings.cfg", "S") + Entry("..Spam\\rules.dat", "R"));
}

// CreateBackup always packs the configuration folder, and it adds webmail/config and Spam only
// when they exist.
TEST(Backup, CreateBackupTakesWebmailAndSpamWhenTheyExist) {
    ScratchDir scratch;
    const std::string root = scratch.Path() + "install/";
    WriteTree(scratch, "install/config/", {{"settings.cfg", "S"}, {"example.org/users.cfg", "U"}});
    InstallPaths paths;
    paths.InstallRoot = ToStoredPath(root);
    paths.ConfigDir = ToStoredPath(root + "config/");

    const std::string first = scratch.Path() + "first.mcb";
    ASSERT_TRUE(CreateBackup(paths, first));
    std::vector<BackupEntry> entries;
    ASSERT_TRUE(ReadBackupArchive(ReadAll(first), entries));
    // With only config/ present, the archive holds just its two files.
    EXPECT_EQ(entries.size(), 2u);

    scratch.Write("install/webmail/config/site.xml", "W");
    scratch.Write("install/webmail/config/skins/a.css", "C");
    scratch.Write("install/Spam/bayes.dat", "B");
    // Spam is packed without its subfolders, so archive/old.dat must not appear, while
    // webmail/config is packed with all of its subfolders.
    scratch.Write("install/Spam/archive/old.dat", "left out");
    std::string written;
    // The quoted date pattern in the requested name is expanded. The name that was actually
    // written is returned through the last argument, and it no longer holds any quote.
    ASSERT_TRUE(CreateBackup(paths, scratch.Path() + "\"yyyy\".mcb", &written));
    EXPECT_EQ(written.find('"'), std::string::npos);
    ASSERT_TRUE(ReadBackupArchive(ReadAll(written), entries));
    std::vector<std::string> names;
    for (const auto& e : entries)
        names.push_back(e.name);
    // Configuration entries come first and sorted. Webmail and Spam entries follow, each under its
    // own prefix.
    EXPECT_EQ(names, (std::vector<std::string>{
                         "example.org\\users.cfg", "settings.cfg", "..webmail\\config\\site.xml",
                         "..webmail\\config\\skins\\a.css", "..Spam\\bayes.dat"}));
    // Restoring into the configuration directory keeps the prefixed entries
    // below it under their stored names.
    ASSERT_TRUE(UnpackArchive(written, scratch.Path() + "restored/"));
    // A prefixed entry is restored below the target as a folder literally named "..webmail". It is
    // not taken as a step up, because "..webmail" is not "..".
    EXPECT_EQ(ReadAll(scratch.Path() + "restored/..webmail/config/skins/a.css"), "C");

    // A backup written into the directory it packs does not hold itself.
    const std::string inside = root + "config/self.mcb";
    // The second backup runs while the first self.mcb already sits in the folder being packed, and
    // the archive must still never list itself.
    ASSERT_TRUE(CreateBackup(paths, inside));
    ASSERT_TRUE(CreateBackup(paths, inside));
    ASSERT_TRUE(ReadBackupArchive(ReadAll(inside), entries));
    for (const auto& e : entries)
        EXPECT_NE(e.name, "self.mcb");
}

TEST(Backup, DatePatternInTheFileName) {
    // std::tm counts months from 0 and years from 1900, so these values stand for 9 December 2026,
    // 07:05:03.
    std::tm when{};
    when.tm_year = 2026 - 1900;
    when.tm_mon = 11;
    when.tm_mday = 9;
    when.tm_hour = 7;
    when.tm_min = 5;
    when.tm_sec = 3;
    // Only the first pair of quotes is expanded. yyyy, yy, mm, dd, hh, nn and ss give padded
    // fields, and d, m, h, n and s give them without leading zeros, e.g. "d.m.yyyy h:n:s" becomes
    // "9.12.2026 7:5:3". Upper case works too. A later quoted pair and a lone quote stay as they
    // are, and in "y-q" neither the single y nor the q is replaced.
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"/b/cfg-\"yyyy-mm-dd\".mcb", "/b/cfg-2026-12-09.mcb"},
        {"\"yymmdd_hhnnss\"", "261209_070503"},
        {"\"d.m.yyyy h:n:s\"x", "9.12.2026 7:5:3x"},
        {"\"YYYY\"-\"mm\".mcb", "2026-\"mm\".mcb"},
        {"\"\"a", "a"},
        {"no pattern.mcb", "no pattern.mcb"},
        {"one \"quote.mcb", "one \"quote.mcb"},
        {"\"y-q\"", "y-q"},
    };
    for (const auto& [name, expected] : cases)
        EXPECT_EQ(ExpandDatePattern(name, when), expected) << name;
}

TEST(Backup, NamesThatLeaveTheTargetAreRefusedBeforeAnythingIsWritten) {
    // Each name leaves the target or is not a plain relative path: a parent step, either kind of
    // absolute path, a drive letter with or without a separator, an empty or "." part, a trailing
    // separator, a bare "..", forward-slash climbing, an embedded NUL, or a line break.
    const std::vector<std::string> hostile = {
        "..\\outside.cfg", "a\\..\\..\\outside.cfg",
        "\\absolute.cfg",  "/absolute.cfg",
        "C:\\drive.cfg",   "c:drive.cfg",
        "a\\\\b.cfg",      "a\\.\\b.cfg",
        "dir\\",           "..",
        "a/../../x.cfg",   std::string("nul\0x", 5),
        "line\nbreak",
    };
    for (const std::string& name : hostile) {
        SCOPED_TRACE(name);
        ScratchDir scratch;
        // A valid entry comes before the hostile one. Because the target stays empty, all names
        // must be checked before the first file is written.
        const std::string archive = scratch.Write(
            "h.mcb", Header(false) + Entry("first.cfg", "written?") + Entry(name, "bad"));
        EXPECT_FALSE(UnpackArchive(archive, scratch.Path() + "target/sub/"));
        EXPECT_EQ(ReadTree(scratch.Path() + "target/"), Tree{});
        EXPECT_FALSE(FileExists(scratch.Path() + "outside.cfg"));
        // EntryHostPath returns an empty string for each refused name, which is how a refusal
        // shows.
        EXPECT_EQ(EntryHostPath("/t/", name), "");
    }
    // A target without a trailing "/" gets one, and backslashes become "/".
    EXPECT_EQ(EntryHostPath("/t", "..webmail\\config\\a.xml"), "/t/..webmail/config/a.xml");
    EXPECT_EQ(EntryHostPath("/t/", "d\\users.cfg"), "/t/d/users.cfg");
}

TEST(Backup, DamagedAndOversizedArchivesFailCleanly) {
    ScratchDir scratch;
    WriteTree(scratch, "config/", kConfiguration);
    for (const bool compress : {true, false}) {
        const std::string archive = scratch.Path() + (compress ? "z.mcb" : "s.mcb");
        ASSERT_TRUE(PackDirectory(archive, scratch.Path() + "config/", false, true, compress, ""));
        const std::string whole = ReadAll(archive);
        std::vector<BackupEntry> all;
        ASSERT_TRUE(ReadBackupArchive(whole, all));
        // Walks the archive with the same layout Entry builds (name-length byte, name, four-byte
        // length, data), starting just after the 13-byte header, to find the offset where each
        // entry ends.
        std::vector<std::size_t> ends; // where each entry ends
        std::size_t at = 13;
        for (std::size_t i = 0; i < all.size(); ++i) {
            const std::size_t nameLength = static_cast<uint8_t>(whole[at]);
            at += 1 + nameLength;
            uint32_t length = 0;
            std::memcpy(&length, whole.data() + at, 4);
            at += 4 + length;
            ends.push_back(at);
        }
        // The last entry must end exactly at the end of the file, or the walk has misread the
        // layout.
        ASSERT_EQ(ends.back(), whole.size());
        // Every cut inside an entry is refused; a cut between entries is a
        // shorter archive.
        for (std::size_t cut = 13; cut < whole.size(); ++cut) {
            std::vector<BackupEntry> entries;
            const bool ok = static_cast<bool>(ReadBackupArchive(whole.substr(0, cut), entries));
            const bool boundary =
                cut == 13 || std::find(ends.begin(), ends.end(), cut) != ends.end();
            ASSERT_EQ(ok, boundary) << "cut at " << cut;
        }
        const std::string cutFile = scratch.Write("cut.mcb", whole.substr(0, whole.size() - 1));
        // A file cut one byte short fails to unpack, and the earlier whole entries must not be
        // written either.
        EXPECT_FALSE(UnpackArchive(cutFile, scratch.Path() + "cut/"));
        EXPECT_EQ(ReadTree(scratch.Path() + "cut/"), Tree{});
    }

    std::vector<BackupEntry> entries;
    // One MiB of zeros compresses to very little, so a small archive can claim a very large
    // expanded size.
    const std::string zeros(1 << 20, '\0');
    const std::string bomb = Header(true) + Entry("bomb.cfg", Zlib(zeros));
    // The limit argument bounds the expanded size: exactly 1 MiB passes and one byte less is
    // refused. With a fourth limit of 1 MiB, a second entry of one byte takes the archive over it,
    // and a stored entry of 5 bytes is refused under a limit of 4.
    EXPECT_TRUE(ReadBackupArchive(bomb, entries, 1 << 20));
    EXPECT_FALSE(ReadBackupArchive(bomb, entries, (1 << 20) - 1));
    EXPECT_FALSE(ReadBackupArchive(bomb + Entry("more.cfg", Zlib("x")), entries, 1 << 20, 1 << 20));
    EXPECT_FALSE(ReadBackupArchive(Header(false) + Entry("big.cfg", "12345"), entries, 4));

    // The header cases: Int32(9) claims nine header bytes where only two follow, and Int32(1) is a
    // header length below the 5 that the flag byte and the version need.
    const std::vector<std::pair<std::string, std::string>> damaged = {
        {"garbage after the stream", Header(true) + Entry("a.cfg", Zlib("abc") + "x")},
        {"not a zlib stream", Header(true) + Entry("a.cfg", "not zlib")},
        {"stream cut short",
         Header(true) + Entry("a.cfg", Zlib(std::string(5000, 'q')).substr(0, 20))},
        {"negative length", Header(false) + std::string("\1a") + Int32(-1)},
        {"short header", "ILDS" + Int32(9) + "\1\2"},
        {"header length below 5", "ILDS" + Int32(1) + "\0\2\0\0\0"},
    };
    for (const auto& [what, bytes] : damaged)
        EXPECT_FALSE(ReadBackupArchive(bytes, entries)) << what;
    // An archive path that does not exist is a failure, not an empty restore.
    EXPECT_FALSE(UnpackArchive(scratch.Path() + "missing.mcb", scratch.Path() + "m/"));
}

TEST(BackupCli, CreateListAndRestore) {
    ScratchDir scratch;
    const std::string install = scratch.Path() + "demo/";
    // "demo create" builds a whole installation whose configuration the later admin calls then
    // change and restore.
    ASSERT_EQ(RunAdmin(scratch, {"demo", "create", install}).exitCode, 0);
    // Puts "--install" and the installation path before every command, so each call works on this
    // scratch installation.
    auto admin = [&](std::vector<std::string> args, const std::string& input = {}) {
        args.insert(args.begin(), {"--install", install});
        return RunAdmin(scratch, args, input);
    };
    const Tree original = ReadTree(install + "config/");
    ASSERT_FALSE(original.empty());

    // The date pattern is expanded in the archive name, so the test looks up the one file in out/
    // to learn its real name.
    const RunResult made = admin({"backup", "create", scratch.Path() + "out/\"yyyy\"-cfg.mcb"});
    ASSERT_EQ(made.exitCode, 0) << made.err;
    std::string archive;
    for (const auto& item : std::filesystem::directory_iterator(scratch.Path() + "out/"))
        archive = item.path().string();
    ASSERT_NE(archive.find("-cfg.mcb"), std::string::npos);
    EXPECT_EQ(archive.find('"'), std::string::npos);
    EXPECT_EQ(made.out, "Backup successful. " + archive + "\n");

    const RunResult listed = admin({"backup", "list", archive});
    ASSERT_EQ(listed.exitCode, 0) << listed.err;
    // Each listed name is preceded by a tab, so finding "\tsettings.cfg\n" shows a top-level entry
    // listed whole.
    EXPECT_NE(listed.out.find("\tsettings.cfg\n"), std::string::npos);
    EXPECT_NE(listed.out.find("\\users.cfg\n"), std::string::npos);

    // Changes after the backup.
    ASSERT_EQ(admin({"settings", "set", "HostNameEdit=changed.example"}).exitCode, 0);
    ASSERT_EQ(admin({"domain", "add", "later.example"}).exitCode, 0);
    const Tree changed = ReadTree(install + "config/");
    ASSERT_NE(changed, original);

    // Answering "n" to the question ends with exit code 1 and leaves the configuration exactly as
    // it was.
    const RunResult declined = admin({"backup", "restore", archive}, "n\n");
    EXPECT_EQ(declined.exitCode, 1);
    EXPECT_NE(declined.err.find("Are you sure?"), std::string::npos);
    EXPECT_EQ(ReadTree(install + "config/"), changed);

    // Forty bytes hold the header and only part of the first entry. Even with --yes the restore
    // fails and writes nothing, so a damaged archive never leaves the configuration half restored.
    const std::string damaged = scratch.Write("damaged.mcb", ReadAll(archive).substr(0, 40));
    const RunResult refused = admin({"backup", "restore", damaged, "--yes"});
    EXPECT_EQ(refused.exitCode, 1);
    EXPECT_NE(refused.err.find("Restore failure."), std::string::npos);
    EXPECT_EQ(ReadTree(install + "config/"), changed);

    // Answering "yes" takes the place of --yes.
    const RunResult restored = admin({"backup", "restore", archive}, "yes\n");
    ASSERT_EQ(restored.exitCode, 0) << restored.err;
    EXPECT_EQ(restored.out, "Restore successful.\n");
    // The files of the archive are back; the later domain's directory stays,
    // but it is no longer in the table.
    // The change journal is no part of the archive: it goes on with the
    // restore as its newest entry.
    for (const auto& [name, bytes] : original) {
        // Files below history/ are skipped, since the change journal keeps growing after a
        // restore.
        if (!name.starts_with("history/")) {
            EXPECT_EQ(ReadAll(install + "config/" + name), bytes) << name;
        }
    }
    // The host name is back at the demo's value, and the domain added later is gone from the
    // domain list.
    EXPECT_EQ(admin({"settings", "get", "HostNameEdit"}).out, "mail.kestrova-demo.test\n");
    EXPECT_EQ(admin({"domain", "list"}).out.find("later.example"), std::string::npos);
}

// Only regular files and directories are packed. A link planted in the
// configuration directory must not carry an outside file (read with the
// rights of whoever makes the backup) into the archive, and a named pipe or
// a socket must neither block the backup nor be opened; each is left out and
// named in one warning line. A restore of an entry at a link's name replaces
// the link and never writes through it.
TEST(BackupCli, LinksPipesAndSocketsAreLeftOutAndNamed) {
    // Six entries are planted that must not be packed: two file links (one a folder deeper), a
    // folder link, two named pipes and a bound socket.
    ScratchDir scratch;
    const std::string install = scratch.Path() + "demo/";
    ASSERT_EQ(RunAdmin(scratch, {"demo", "create", install}).exitCode, 0);
    const std::string config = install + "config/";
    const std::string secret = scratch.Write("outside/private.key", "SECRET KEY BYTES");
    scratch.Write("outside/inner/other.key", "OTHER SECRET");
    std::filesystem::create_symlink(secret, config + "stolen.key");
    std::filesystem::create_symlink(secret, config + "kestrova-demo.test/stolen2.key");
    std::filesystem::create_directory_symlink(scratch.Path() + "outside/inner", config + "dirlink");
    ASSERT_EQ(::mkfifo((config + "pipe.dat").c_str(), 0600), 0);
    ASSERT_EQ(::mkfifo((config + "kestrova-demo.test/groups.dat").c_str(), 0600), 0);
    const int sock = ::socket(AF_UNIX, SOCK_STREAM, 0);
    ASSERT_GE(sock, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    const std::string socketPath = config + "s.sock";
    // sun_path holds a limited number of bytes, including the ending NUL, so a longer scratch path
    // could not be bound and the test stops there.
    ASSERT_LT(socketPath.size(), sizeof address.sun_path);
    std::strcpy(address.sun_path, socketPath.c_str());
    ASSERT_EQ(::bind(sock, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    auto admin = [&](std::vector<std::string> args) {
        args.insert(args.begin(), {"--install", install});
        return RunAdmin(scratch, args);
    };

    const std::string archive = scratch.Path() + "b.mcb";
    // The socket stays open and bound while the backup runs, and is closed only afterwards.
    const RunResult made = admin({"backup", "create", archive});
    ::close(sock);
    ASSERT_EQ(made.exitCode, 0) << made.err;
    EXPECT_EQ(made.out, "Backup successful. " + archive + "\n");
    // All six skipped entries are named on a single warning line on standard error, each marked
    // with its kind.
    EXPECT_EQ(std::count(made.err.begin(), made.err.end(), '\n'), 1) << made.err;
    for (const std::string& named :
         {config + "stolen.key (a symbolic link)",
          config + "kestrova-demo.test/stolen2.key (a symbolic link)",
          config + "dirlink (a symbolic link)", config + "pipe.dat (a named pipe)",
          config + "kestrova-demo.test/groups.dat (a named pipe)", config + "s.sock (a socket)"})
        EXPECT_NE(made.err.find(named), std::string::npos) << named << "\n" << made.err;

    std::vector<BackupEntry> entries;
    ASSERT_TRUE(ReadBackupArchive(ReadAll(archive), entries));
    bool hasUsers = false;
    // No entry may carry the outside file's bytes or any skipped name. The users.cfg entry shows
    // the walk went on past the skipped entries in that folder.
    for (const BackupEntry& entry : entries) {
        EXPECT_EQ(entry.data.find("SECRET"), std::string::npos) << entry.name;
        for (const char* absent : {"stolen", "dirlink", "pipe.dat", "groups.dat", "s.sock"})
            EXPECT_EQ(entry.name.find(absent), std::string::npos) << entry.name;
        hasUsers = hasUsers || entry.name == "kestrova-demo.test\\users.cfg";
    }
    EXPECT_TRUE(hasUsers);

    // An archive with an entry at the link's name replaces the link. (A
    // restore carries no socket over: that one goes first.)
    ASSERT_EQ(::unlink(socketPath.c_str()), 0);
    const std::string planted = scratch.Path() + "planted.mcb";
    // Builds a version-2 stored archive by hand: its name-length byte is 10, the length of
    // "stolen.key", followed by a data length of 3 and "new".
    scratch.Write("planted.mcb", "ILDS" + Int32(5) + std::string(1, '\0') + Int32(2) +
                                     std::string(1, 10) + "stolen.key" + Int32(3) + "new");
    const RunResult restored = admin({"backup", "restore", planted, "--yes"});
    ASSERT_EQ(restored.exitCode, 0) << restored.err;
    // The restore replaced the link at stolen.key with a regular file, and the outside file the
    // link pointed to keeps its bytes.
    EXPECT_EQ(ReadAll(secret), "SECRET KEY BYTES");
    EXPECT_FALSE(std::filesystem::is_symlink(config + "stolen.key"));
    EXPECT_EQ(ReadAll(config + "stolen.key"), "new");
}

} // namespace
} // namespace kestrova
