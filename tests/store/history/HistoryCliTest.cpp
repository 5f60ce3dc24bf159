// The change history through kestrova-admin as separate processes: every
// kind of change the store makes appears with the right who and what, and
// reverting it brings every file of the configuration back byte for byte.

#include "RemoteTestSupport.h"
#include "TestSupport.h"
#include "store/history/ChangeJournal.h"
#include "store/history/JournalActor.h"

#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <map>

namespace kestrova::test {
namespace {

namespace fs = std::filesystem;

// Every file of the configuration directory but the journal and the lock.
std::map<std::string, std::string> Snapshot(const std::string& configDir) {
    // Maps each path relative to configDir, with forward slashes, to the file's bytes. A std::map
    // keeps the names sorted, so Differences reports them in a stable order.
    std::map<std::string, std::string> files;
    for (auto it = fs::recursive_directory_iterator(configDir);
         it != fs::recursive_directory_iterator(); ++it) {
        const std::string relative = fs::relative(it->path(), configDir).generic_string();
        // Skips the history directory and everything under it. Every change and revert adds
        // journal entries, so comparing the journal would never show the configuration back as it
        // was.
        if (relative == "history") {
            it.disable_recursion_pending();
            continue;
        }
        if (it->is_regular_file() && relative != ".kestrova.lock")
            files[relative] = ReadAll(it->path().string());
    }
    return files;
}

// Lists the names of files in a that are missing from b or hold other bytes, then the names only
// in b, marked " (new)". An empty result means both sides have the same files with the same bytes.
std::vector<std::string> Differences(const std::map<std::string, std::string>& a,
                                     const std::map<std::string, std::string>& b) {
    std::vector<std::string> names;
    for (const auto& [name, bytes] : a)
        if (!b.count(name) || b.at(name) != bytes)
            names.push_back(name);
    for (const auto& [name, bytes] : b)
        if (!a.count(name))
            names.push_back(name + " (new)");
    return names;
}

// Collects, oldest first, the entries the filter passes for ids after the given one; the callback
// returns true to keep reading. Passing the LastId taken before a command yields exactly the
// entries that command wrote.
std::vector<JournalEntry> EntriesAfter(const std::string& configDir, uint64_t after) {
    std::vector<JournalEntry> entries;
    JournalFilter filter;
    filter.afterId = after;
    EXPECT_TRUE(ChangeJournal(configDir).Read(filter, JournalOrder::OldestFirst,
                                              [&](const JournalEntry& entry) {
                                                  entries.push_back(entry);
                                                  return true;
                                              }));
    return entries;
}

// An empty journal counts as 0, so EntriesAfter with that value returns every entry.
uint64_t LastId(const std::string& configDir) {
    const auto last = ChangeJournal(configDir).LastId();
    return last ? *last : 0;
}

// Each test gets its own demo installation in a fresh scratch directory, so the tests share no
// state. install_ is expected to end in a separator, because "config/" is appended to it directly.
class HistoryCli : public testing::Test {
protected:
    void SetUp() override {
        install_ = MakeDemoInstallation(scratch_, "install");
        ASSERT_FALSE(install_.empty());
        config_ = install_ + "config/";
    }
    // Prepends --install so every run acts on this test's installation. RunAdmin runs
    // kestrova-admin as a separate process.
    RunResult Admin(std::vector<std::string> args) {
        args.insert(args.begin(), {"--install", install_});
        return RunAdmin(scratch_, args);
    }

    ScratchDir scratch_;
    std::string install_;
    std::string config_;
};

TEST_F(HistoryCli, EachKindOfChangeIsJournalledOnceAndRevertsToTheSameBytes) {
    // Two user rows, imported by the last case.
    const std::string csv =
        scratch_.Write("bulk.csv", "Kind,Alias,Password\nuser,bulk1,b1\nuser,bulk2,b2\n");
    struct Case {
        std::vector<std::string> setup; // run first, not reverted
        std::vector<std::string> change;
        std::string object; // the label the change's entries must show
    };
    // Setups are not reverted and persist into later cases, so order matters. The "Away" account
    // added by a setup stays at index 0 after "Home" is reverted, which is why the delete of index
    // 0 is labelled "Away". A rename is labelled with the new name and a delete with the old one.
    const Case cases[] = {
        {{}, {"settings", "set", "SMTPPortEdit=2525"}, "settings"},
        {{}, {"domain", "set", "example.org", "DiskQuota=1024"}, "domain-settings example.org"},
        {{}, {"domain", "bind", "example.org", "192.0.2.77"}, "domain-settings example.org"},
        {{}, {"domain", "add", "new.example"}, "domain-table"},
        {{}, {"domain", "rename", "example.org", "renamed.example"}, "domain renamed.example"},
        {{}, {"domain", "delete", "example.org"}, "domain example.org"},
        {{}, {"domain", "primary", "example.org"}, "domain-table"},
        {{},
         {"account", "add", "kestrova-demo.test", "user", "Alias=newbie", "Password=n3w"},
         "account newbie@kestrova-demo.test"},
        {{},
         {"account", "set", "mary@kestrova-demo.test", "MailboxLimit=102400"},
         "account mary@kestrova-demo.test"},
        {{}, {"account", "delete", "mary@kestrova-demo.test"}, "account mary@kestrova-demo.test"},
        {{},
         {"remote-account", "add", "Name=Home", "Server=pop.example.net"},
         "remote-account Home"},
        {{"remote-account", "add", "Name=Away", "Server=pop.example.net"},
         {"remote-account", "set", "0", "Username=joe"},
         "remote-account Away"},
        {{}, {"remote-account", "delete", "0"}, "remote-account Away"},
        // A new domain's first account makes its users.cfg; the revert
        // removes the file again.
        {{"domain", "add", "fresh.example"},
         {"account", "add", "fresh.example", "user", "Alias=first", "Password=f1rst"},
         "account first@fresh.example"},
        // So does an import, all of whose accounts are one entry.
        {{"domain", "add", "bulk.example"},
         {"account", "import", "bulk.example", csv},
         "account bulk2@bulk.example"},
    };
    for (const Case& c : cases) {
        const std::string shown = c.change[0] + " " + c.change[1];
        SCOPED_TRACE(shown);
        if (!c.setup.empty()) {
            ASSERT_EQ(Admin(c.setup).exitCode, 0);
        }
        // The snapshot and id are taken after the setup, so only the change itself is compared and
        // reverted.
        const auto before = Snapshot(config_);
        const uint64_t first = LastId(config_);
        const RunResult changed = Admin(c.change);
        ASSERT_EQ(changed.exitCode, 0) << changed.err;
        // The change must alter some file; otherwise the byte-for-byte check after the revert
        // would prove nothing.
        ASSERT_FALSE(Differences(before, Snapshot(config_)).empty());

        const auto entries = EntriesAfter(config_, first);
        ASSERT_FALSE(entries.empty());
        bool named = false;
        for (const JournalEntry& entry : entries) {
            // Every entry records the local user, the program name and an empty address.
            EXPECT_EQ(entry.who, LocalUserName());
            EXPECT_EQ(entry.program, "kestrova-admin");
            EXPECT_TRUE(entry.address.empty());
            // It is enough for one object of any entry to carry the expected label.
            for (const JournalObject& object : entry.objects)
                named = named || object.Label() == c.object;
        }
        EXPECT_TRUE(named) << "no entry names " << c.object;

        // Newest first, so that no revert is blocked by the one after it.
        for (auto it = entries.rbegin(); it != entries.rend(); ++it) {
            const RunResult reverted = Admin({"history", "revert", std::to_string(it->id)});
            ASSERT_EQ(reverted.exitCode, 0) << reverted.err;
        }
        // An empty list means every file has its old bytes and no file the change or the reverts
        // created remains.
        EXPECT_EQ(Differences(before, Snapshot(config_)), std::vector<std::string>());
        // The reverts are changes of their own.
        EXPECT_EQ(EntriesAfter(config_, first).size(), entries.size() * 2);
    }
}

TEST_F(HistoryCli, ARestoreIsOneEntryAndRevertsToTheConfigurationBeforeIt) {
    const std::string archive = scratch_.Path() + "backup.mcb";
    // The backup is taken before the two changes, so the restore undoes them. The snapshot is
    // taken after them, so reverting the restore must bring them back.
    ASSERT_EQ(Admin({"backup", "create", archive}).exitCode, 0);
    ASSERT_EQ(Admin({"settings", "set", "SMTPPortEdit=2600"}).exitCode, 0);
    ASSERT_EQ(Admin({"account", "delete", "mary@kestrova-demo.test"}).exitCode, 0);
    const auto before = Snapshot(config_);
    const uint64_t first = LastId(config_);
    const RunResult restored = Admin({"backup", "restore", archive, "--yes"});
    ASSERT_EQ(restored.exitCode, 0) << restored.err;
    const auto entries = EntriesAfter(config_, first);
    // The whole restore is one entry, and one of its objects is labelled "restore" followed by the
    // archive path.
    ASSERT_EQ(entries.size(), 1u);
    EXPECT_EQ(entries[0].summary, "backup restored");
    bool namesArchive = false;
    for (const JournalObject& object : entries[0].objects)
        namesArchive = namesArchive || object.Label() == "restore " + archive;
    EXPECT_TRUE(namesArchive);
    // The journal came through the restore whole: the entries before it are
    // still there.
    EXPECT_GT(first, 3u);
    EXPECT_EQ(EntriesAfter(config_, 0).size(), first + 1);
    // The restore must leave no file of this name under history.
    EXPECT_FALSE(fs::exists(config_ + "history/.kestrova.lock.torn"));

    const RunResult reverted = Admin({"history", "revert", std::to_string(entries[0].id)});
    ASSERT_EQ(reverted.exitCode, 0) << reverted.err;
    EXPECT_EQ(Differences(before, Snapshot(config_)), std::vector<std::string>());
}

TEST_F(HistoryCli, ARevertBlockedByALaterChangeNamesItAndIsForced) {
    ASSERT_EQ(Admin({"settings", "set", "SMTPPortEdit=2525"}).exitCode, 0);
    // Saved for the revert further down, which must succeed despite the host name change made in
    // between.
    const uint64_t port = LastId(config_);
    // Another field changed since: no obstacle to putting the port back.
    ASSERT_EQ(Admin({"settings", "set", "HostNameEdit=mail.example.net"}).exitCode, 0);
    ASSERT_EQ(Admin({"account", "set", "mary@kestrova-demo.test", "MailboxLimit=7"}).exitCode, 0);
    const uint64_t mary = LastId(config_);
    ASSERT_EQ(Admin({"account", "set", "mary@kestrova-demo.test", "MailboxLimit=8"}).exitCode, 0);
    // The second limit change touches the same account, so it blocks reverting the first one.
    const uint64_t later = LastId(config_);

    const RunResult blocked = Admin({"history", "revert", std::to_string(mary)});
    // A refused revert exits with 1, and its message names both the object and the entry that
    // changed it later.
    EXPECT_EQ(blocked.exitCode, 1);
    EXPECT_NE(blocked.err.find("account mary@kestrova-demo.test was changed again by entry " +
                               std::to_string(later)),
              std::string::npos)
        << blocked.err;
    // An unchanged last id shows the refused attempt wrote no entry. The limit still reading 8
    // shows the data was left alone.
    EXPECT_EQ(LastId(config_), later); // nothing was written
    const RunResult limit = Admin({"account", "show", "mary@kestrova-demo.test"});
    EXPECT_NE(limit.out.find("MailboxLimit\t8\n"), std::string::npos);

    // With --force the revert goes through anyway. Afterwards the limit is neither 7 nor 8, so it
    // is the value from before the first change.
    const RunResult forced = Admin({"history", "revert", std::to_string(mary), "--force"});
    ASSERT_EQ(forced.exitCode, 0) << forced.err;
    const RunResult after = Admin({"account", "show", "mary@kestrova-demo.test"});
    EXPECT_EQ(after.out.find("MailboxLimit\t7\n"), std::string::npos);
    EXPECT_EQ(after.out.find("MailboxLimit\t8\n"), std::string::npos);

    const RunResult portBack = Admin({"history", "revert", std::to_string(port)});
    ASSERT_EQ(portBack.exitCode, 0) << portBack.err;
    // The port is back at 25 (found "25" but not "2525"), and the host name set later survives,
    // because that revert only touched the port field.
    const RunResult fields = Admin({"settings", "get", "SMTPPortEdit", "HostNameEdit"});
    EXPECT_NE(fields.out.find("25"), std::string::npos);
    EXPECT_EQ(fields.out.find("2525"), std::string::npos);
    EXPECT_NE(fields.out.find("mail.example.net"), std::string::npos) << fields.out;

    // The same revert again is blocked by the revert itself.
    EXPECT_EQ(Admin({"history", "revert", std::to_string(port)}).exitCode, 1);
    // An id that does not exist is refused with 1; an id that is not a number is a usage error
    // with 2.
    EXPECT_EQ(Admin({"history", "revert", "999999"}).exitCode, 1);
    EXPECT_EQ(Admin({"history", "revert", "x"}).exitCode, 2);
}

TEST_F(HistoryCli, ListFiltersShowAndRetention) {
    ASSERT_EQ(Admin({"settings", "set", "SMTPPortEdit=2525"}).exitCode, 0);
    const uint64_t id = LastId(config_);
    const RunResult list = Admin({"history", "list", "--object", "settings", "--limit", "1"});
    ASSERT_EQ(list.exitCode, 0) << list.err;
    // rfind at position 0 tests for a prefix: the listing must start with this id followed by two
    // spaces.
    EXPECT_EQ(list.out.rfind(std::to_string(id) + "  ", 0), 0u) << list.out;
    EXPECT_NE(
        list.out.find(LocalUserName() + " (kestrova-admin)  settings saved: settings changed"),
        std::string::npos)
        << list.out;

    struct Case {
        std::vector<std::string> args;
        bool hasId;
    };
    // "1h" reaches back far enough to include the entry, and the far-off dates exclude it. The
    // "account *" pattern does not match the settings entry, and "SETTINGS" shows that object
    // matching ignores letter case.
    const Case cases[] = {
        {{"--since", "1h"}, true},
        {{"--since", "2099-01-01"}, false},
        {{"--until", "2000-01-01 00:00"}, false},
        {{"--who", LocalUserName()}, true},
        {{"--who", "somebody-else"}, false},
        {{"--object", "account *"}, false},
        {{"--object", "SETTINGS"}, true},
    };
    for (const Case& c : cases) {
        std::vector<std::string> args = {"history", "list", "--json"};
        args.insert(args.end(), c.args.begin(), c.args.end());
        const RunResult filtered = Admin(args);
        ASSERT_EQ(filtered.exitCode, 0) << filtered.err;
        // The trailing comma keeps a longer id that starts with the same digits from counting as a
        // match.
        EXPECT_EQ(filtered.out.find("{\"id\":" + std::to_string(id) + ",") != std::string::npos,
                  c.hasId)
            << c.args[0] << " " << c.args[1];
    }
    // A --since value the parser cannot read is a usage error with exit code 2.
    EXPECT_EQ(Admin({"history", "list", "--since", "last tuesday"}).exitCode, 2);

    const RunResult show = Admin({"history", "show", std::to_string(id)});
    ASSERT_EQ(show.exitCode, 0) << show.err;
    EXPECT_NE(show.out.find("Change " + std::to_string(id) + " at "), std::string::npos);
    // The show output indents each change line by two spaces, with the field's name and both
    // values.
    EXPECT_NE(show.out.find("  settings: SMTPPortEdit 25 → 2525\n"), std::string::npos) << show.out;
    ASSERT_EQ(Admin({"account", "set", "mary@kestrova-demo.test", "MailboxLimit=102400"}).exitCode,
              0);
    const RunResult account = Admin({"history", "show", std::to_string(LastId(config_))});
    EXPECT_NE(account.out.find("  account mary@kestrova-demo.test: MailboxLimit "),
              std::string::npos)
        << account.out;
    // Unlike FieldDiff's bare numbers, show appends the unit kB to the mailbox limit.
    EXPECT_NE(account.out.find(" → 102400 kB\n"), std::string::npos) << account.out;

    const RunResult retention = Admin({"history", "retention", "--days", "30", "--max-size", "5"});
    ASSERT_EQ(retention.exitCode, 0) << retention.err;
    EXPECT_NE(retention.out.find("the last 30 days"), std::string::npos);
    EXPECT_NE(retention.out.find("at most 5 MB"), std::string::npos);
    // The first "max-size=" in the file must be the one holding 5242880, which is 5 × 1024 × 1024
    // bytes.
    EXPECT_EQ(ReadAll(config_ + "history/retention.ini").find("max-size=5242880"),
              ReadAll(config_ + "history/retention.ini").find("max-size="));
    // A negative number of days is rejected as a usage error.
    EXPECT_EQ(Admin({"history", "retention", "--days", "-1"}).exitCode, 2);
}

} // namespace
} // namespace kestrova::test

namespace kestrova::test {
namespace {

// Every verb of kestrova-admin that changes the installation leaves exactly
// one new entry in the change history, and one that changes nothing none.
// (Moving mail in and out of the trash and the folder rights of `acl` change
// the mail directory, which the history does not hold; those verbs are not in
// the table.)
TEST_F(HistoryCli, EveryWritingVerbLeavesExactlyOneEntry) {
    // The archive is made before any verb runs, so the restore at the end of the table undoes all
    // of them.
    const std::string csv = scratch_.Write("one.csv", "Kind,Alias,Password\nuser,csv1,c1\n");
    const std::string archive = scratch_.Path() + "walk.mcb";
    ASSERT_EQ(Admin({"backup", "create", archive}).exitCode, 0);
    // The order matters: walk.example is created, made primary and switched back before it is
    // renamed. Its accounts are deleted before the domain, and the remote account, schedule, ETRN,
    // watchdog and rule deletes each target an entry added just before.
    const std::vector<std::vector<std::string>> verbs = {
        {"settings", "set", "SMTPPortEdit=2626"},
        {"domain", "add", "walk.example"},
        {"domain", "set", "walk.example", "DiskQuota=2048"},
        {"domain", "bind", "walk.example", "192.0.2.8"},
        {"domain", "primary", "walk.example"},
        {"domain", "primary", "kestrova-demo.test"},
        {"domain", "rename", "walk.example", "walked.example"},
        {"account", "add", "walked.example", "user", "Alias=walker", "Password=pw-walk"},
        {"account", "set", "walker@walked.example", "MailboxLimit=4096"},
        {"account", "import", "walked.example", csv},
        {"account", "delete", "walker@walked.example"},
        {"domain", "delete", "walked.example"},
        {"remote-account", "add", "Name=Walk", "Server=pop.example.net"},
        {"remote-account", "set", "0", "Username=walk"},
        {"remote-account", "delete", "0"},
        {"trash", "keep", "12"},
        {"antispam", "set", "UseSpamFolder=1"},
        {"proxy", "set", "Active=1"},
        {"schedule", "set", "global", "Schedule=Once At 05:00"},
        {"schedule", "add", "global", "Once At 06:00"},
        {"schedule", "delete", "global", "1"},
        {"backup", "schedule", "set", "FileName=cfg.mcb", "Schedule=Once At 01:00"},
        {"etrn", "add", "Hostname=mx.example.net", "Parameters=example.org"},
        {"etrn", "delete", "1"},
        {"watchdog", "set", "Active=1", "DownTime=15"},
        {"watchdog", "add", "Server=mx.example.net"},
        {"watchdog", "delete", "1"},
        {"rules", "add", "--item", "sender", "spammer.example"},
        {"rules", "delete", "1"},
        {"backup", "restore", archive, "--yes"},
    };
    for (const auto& verb : verbs) {
        std::string shown;
        for (const auto& word : verb)
            shown += word + " ";
        SCOPED_TRACE(shown);
        // The id before each verb bounds the entries it wrote; exactly one may follow, and it must
        // name kestrova-admin.
        const uint64_t first = LastId(config_);
        const RunResult done = Admin(verb);
        ASSERT_EQ(done.exitCode, 0) << done.err;
        const auto entries = EntriesAfter(config_, first);
        EXPECT_EQ(entries.size(), 1u);
        for (const JournalEntry& entry : entries)
            EXPECT_EQ(entry.program, "kestrova-admin");
    }
}

// The antispam settings and the days the trash keeps come back with a
// revert, and a point before them shows what they were.
TEST_F(HistoryCli, AntispamAndTrashSettingsAreRevertedFromTheHistory) {
    // spam.dat sits under the installation, outside the config directory, yet its changes are
    // still journalled and reverted.
    const std::string spam = install_ + "Spam/spam.dat";
    const std::string spamBefore = ReadAll(spam);
    const uint64_t first = LastId(config_);
    ASSERT_EQ(Admin({"antispam", "set", "UseSpamFolder=1"}).exitCode, 0);
    ASSERT_EQ(Admin({"trash", "keep", "9"}).exitCode, 0);
    const std::string spamAfter = ReadAll(spam);
    ASSERT_NE(spamAfter, spamBefore);
    const auto entries = EntriesAfter(config_, first);
    ASSERT_EQ(entries.size(), 2u);
    // diff compares the installation with its state at the given journal point. Exit code 1 means
    // it found differences, and both changed files must be named.
    const RunResult diff = Admin({"diff", "@" + std::to_string(first), install_});
    EXPECT_EQ(diff.exitCode, 1) << diff.err;
    EXPECT_NE(diff.out.find("spam.dat"), std::string::npos) << diff.out << diff.err;
    EXPECT_NE(diff.out.find("trash.cfg"), std::string::npos) << diff.out << diff.err;
    // Newest first, as in the other revert loops.
    for (auto it = entries.rbegin(); it != entries.rend(); ++it) {
        const RunResult reverted = Admin({"history", "revert", std::to_string(it->id)});
        ASSERT_EQ(reverted.exitCode, 0) << reverted.err;
    }
    EXPECT_EQ(ReadAll(spam), spamBefore);
    // With no number, "trash keep" prints the current setting, which must be back at 30.
    EXPECT_EQ(Admin({"trash", "keep"}).out, "30\n");
}

// A revert that one object refuses changes none of the others: the restore's
// entry is taken back while one of its files was changed since by a writer
// the history does not follow.
TEST_F(HistoryCli, ARefusedRevertChangesNothing) {
    const std::string archive = scratch_.Path() + "backup.mcb";
    ASSERT_EQ(Admin({"backup", "create", archive}).exitCode, 0);
    ASSERT_EQ(Admin({"settings", "set", "SMTPPortEdit=2600"}).exitCode, 0);
    ASSERT_EQ(Admin({"account", "delete", "mary@kestrova-demo.test"}).exitCode, 0);
    // Three changes give the restore's entry several objects to put back.
    ASSERT_EQ(Admin({"domain", "bind", "example.org", "192.0.2.99"}).exitCode, 0);
    const uint64_t first = LastId(config_);
    ASSERT_EQ(Admin({"backup", "restore", archive, "--yes"}).exitCode, 0);
    const auto entries = EntriesAfter(config_, first);
    ASSERT_EQ(entries.size(), 1u);
    // The last whole file of the entry is changed behind the history's back.
    std::string changedFile;
    // Keeps the last object that is a whole file (negative offset) with a file name and is not the
    // settings record.
    for (const JournalObject& object : entries[0].objects)
        if (object.offset < 0 && !object.file.empty() && object.kind != JournalKind::Settings)
            changedFile = object.file;
    ASSERT_FALSE(changedFile.empty());
    // With more than two objects, a revert that partly went through would show up in the snapshot.
    ASSERT_GT(entries[0].objects.size(), 2u);
    {
        // The append goes straight to the file, not through kestrova-admin, so the journal has no
        // entry for it.
        std::ofstream out(config_ + changedFile, std::ios::app | std::ios::binary);
        out << "changed behind the history's back";
    }
    // Taken after the outside write, so the comparison below catches any file the refused revert
    // changed.
    const auto before = Snapshot(config_);
    const RunResult refused = Admin({"history", "revert", std::to_string(entries[0].id)});
    EXPECT_EQ(refused.exitCode, 1);
    EXPECT_NE(refused.err.find("nothing was changed"), std::string::npos) << refused.err;
    EXPECT_EQ(Differences(before, Snapshot(config_)), std::vector<std::string>());
    // The last id is still the restore's, so the refused revert wrote no entry.
    EXPECT_EQ(LastId(config_), entries[0].id);
}

} // namespace
} // namespace kestrova::test
