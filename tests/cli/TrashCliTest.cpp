// Deleted mailboxes go to the trash below the mail directory: whole and byte
// for byte, back only to an account that owns the directory again, purged by
// the date in the day's name, and never through a symbolic link.

#include "AccountBuilders.h"
#include "RemoteTestSupport.h"
#include "TestSupport.h"
#include "remote/client/RemoteStore.h"
#include "store/install/Installation.h"
#include "store/trash/MailTrash.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <ctime>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <map>
#include <thread>
#include <vector>

namespace kestrova {
namespace {

namespace fs = std::filesystem;
using test::ReadAll;
using test::RunAdmin;
using test::RunResult;
using test::ScratchDir;

// Every entry below a directory: files with their bytes, directories and
// links marked.
using Tree = std::map<std::string, std::string>;
Tree ReadTree(const std::string& root) {
    Tree tree;
    if (!fs::exists(fs::symlink_status(root)))
        return tree;
    for (auto it = fs::recursive_directory_iterator(root); it != fs::recursive_directory_iterator();
         ++it) {
        const std::string name = fs::relative(it->path(), root).generic_string();
        if (it->is_symlink())
            tree[name] = "-> " + fs::read_symlink(it->path()).string();
        else if (it->is_directory())
            tree[name] = "<dir>";
        else
            tree[name] = ReadAll(it->path().string());
    }
    return tree;
}

class TrashCli : public ::testing::Test {
protected:
    ScratchDir scratch;
    std::string install = scratch.Path() + "demo";
    std::string mail = install + "/mail/";

    void SetUp() override {
        const RunResult created = RunAdmin(scratch, {"demo", "create", install});
        ASSERT_EQ(created.exitCode, 0) << created.err;
    }
    RunResult Admin(std::vector<std::string> args) {
        args.insert(args.begin(), {"--install", install});
        return RunAdmin(scratch, args);
    }
    // A mailbox with a folder and bytes of every value.
    Tree MakeMailbox(const std::string& relative) {
        std::string bytes(70000, '\0');
        for (std::size_t i = 0; i < bytes.size(); ++i)
            bytes[i] = static_cast<char>(i * 7 + relative.size());
        scratch.Write("demo/mail/" + relative + "/00001.msg", bytes);
        scratch.Write("demo/mail/" + relative + "/inbox/00002.imap", "Subject: " + relative);
        return ReadTree(mail + relative);
    }
    // The trash's items as `trash list` prints them: ID -> path.
    std::map<std::string, std::string> Items() {
        const RunResult listed = Admin({"trash", "list"});
        EXPECT_EQ(listed.exitCode, 0) << listed.err;
        std::map<std::string, std::string> items;
        std::size_t start = 0;
        while (start < listed.out.size()) {
            const std::size_t end = listed.out.find('\n', start);
            const std::string line = listed.out.substr(start, end - start);
            items[line.substr(0, line.find('\t'))] = line.substr(line.find('\t') + 1);
            start = end + 1;
        }
        return items;
    }
};

TEST_F(TrashCli, ADeletedMailboxIsKeptWholeAndGoesBackOnlyToItsAccount) {
    const Tree john = MakeMailbox("kestrova-demo.test/john");
    const RunResult deleted =
        Admin({"account", "delete", "john@kestrova-demo.test", "--delete-directory"});
    ASSERT_EQ(deleted.exitCode, 0) << deleted.err;
    EXPECT_FALSE(fs::exists(mail + "kestrova-demo.test/john"));
    const auto items = Items();
    ASSERT_EQ(items.size(), 1u);
    const std::string id = items.begin()->first;
    EXPECT_EQ(items.begin()->second, "kestrova-demo.test/john");
    EXPECT_EQ(ReadTree(mail + ".trash/" + id), john);
    const RunResult json = Admin({"trash", "list", "--json"});
    EXPECT_EQ(json.out, "[{\"id\":\"" + id + "\",\"day\":\"" + id.substr(0, 10) +
                            "\",\"path\":\"kestrova-demo.test/john\"}]\n");

    // Not back while nobody owns the directory, nor over a directory in use.
    RunResult restored = Admin({"trash", "restore", id});
    EXPECT_EQ(restored.exitCode, 1);
    EXPECT_NE(restored.err.find("add the account again first"), std::string::npos) << restored.err;
    ASSERT_EQ(Admin({"account", "add", "kestrova-demo.test", "user", "Alias=john", "Password=pw"})
                  .exitCode,
              0);
    scratch.Write("demo/mail/kestrova-demo.test/john/new.msg", "new mail");
    restored = Admin({"trash", "restore", id});
    EXPECT_EQ(restored.exitCode, 1);
    EXPECT_NE(restored.err.find("is in use"), std::string::npos) << restored.err;
    EXPECT_EQ(ReadTree(mail + "kestrova-demo.test/john"), (Tree{{"new.msg", "new mail"}}));
    EXPECT_EQ(ReadTree(mail + ".trash/" + id), john);

    fs::remove_all(mail + "kestrova-demo.test/john");
    restored = Admin({"trash", "restore", id});
    ASSERT_EQ(restored.exitCode, 0) << restored.err;
    EXPECT_EQ(ReadTree(mail + "kestrova-demo.test/john"), john);
    EXPECT_TRUE(Items().empty());
    EXPECT_EQ(Admin({"trash", "restore", id}).exitCode, 1);
    EXPECT_EQ(Admin({"trash", "restore", "../../config"}).exitCode, 1);

    // Putting back and purging are each one entry of the history, the
    // refusals none.
    ASSERT_EQ(
        Admin({"account", "delete", "john@kestrova-demo.test", "--delete-directory"}).exitCode, 0);
    const std::string second = Items().begin()->first;
    ASSERT_EQ(Admin({"trash", "purge", second}).exitCode, 0);
    const RunResult history = Admin({"history", "list", "--limit", "4"});
    ASSERT_EQ(history.exitCode, 0) << history.err;
    std::vector<std::string> summaries;
    for (std::size_t at = 0; (at = history.out.find("(kestrova-admin)  ", at)) != std::string::npos;
         ++at)
        summaries.push_back(history.out.substr(at + 18, history.out.find('\n', at) - at - 18));
    EXPECT_EQ(summaries, (std::vector<std::string>{
                             "trash item purged: trash " + second + " purged",
                             "account deleted: account john@kestrova-demo.test deleted",
                             "trash item restored: trash " + id + " put back",
                             "account added: account john@kestrova-demo.test added",
                         }))
        << history.out;
    const RunResult shown =
        Admin({"history", "show", history.out.substr(0, history.out.find(' '))});
    EXPECT_NE(
        shown.out.find("  trash item " + second + ": kestrova-demo.test/john purged for good\n"),
        std::string::npos)
        << shown.out;
}

TEST_F(TrashCli, TwoProcessesDeletingMailboxesOfOneDomainBothLandInTheTrash) {
    const Tree john = MakeMailbox("kestrova-demo.test/john");
    const Tree mary = MakeMailbox("kestrova-demo.test/mary");
    RunResult results[2];
    std::thread first([&] {
        results[0] = Admin({"account", "delete", "john@kestrova-demo.test", "--delete-directory"});
    });
    std::thread second([&] {
        results[1] = Admin({"account", "delete", "mary@kestrova-demo.test", "--delete-directory"});
    });
    first.join();
    second.join();
    EXPECT_EQ(results[0].exitCode, 0) << results[0].err;
    EXPECT_EQ(results[1].exitCode, 0) << results[1].err;
    std::map<std::string, Tree> trashed;
    for (const auto& [id, path] : Items())
        trashed[path] = ReadTree(mail + ".trash/" + id);
    EXPECT_EQ(trashed, (std::map<std::string, Tree>{{"kestrova-demo.test/john", john},
                                                    {"kestrova-demo.test/mary", mary}}));
    EXPECT_EQ(ReadTree(mail + "kestrova-demo.test"), Tree{});

    // A domain's mail goes the same way.
    const Tree org = MakeMailbox("example.org/joe");
    ASSERT_EQ(Admin({"domain", "delete", "example.org", "--delete-mail"}).exitCode, 0);
    EXPECT_FALSE(fs::exists(mail + "example.org"));
    bool found = false;
    for (const auto& [id, path] : Items())
        found = found || (path == "example.org" &&
                          ReadTree(mail + ".trash/" + id) ==
                              Tree{{"joe", "<dir>"},
                                   {"joe/00001.msg", org.at("00001.msg")},
                                   {"joe/inbox", "<dir>"},
                                   {"joe/inbox/00002.imap", org.at("inbox/00002.imap")}});
    EXPECT_TRUE(found);
}

TEST_F(TrashCli, PurgeGoesByTheDayInTheNameAndRemovesPlantedLinksOnly) {
    EXPECT_EQ(Admin({"trash", "keep"}).out, "30\n");
    for (const char* bad : {"-1", "x", "36501"})
        EXPECT_EQ(Admin({"trash", "keep", bad}).exitCode, 2) << bad;
    ASSERT_EQ(Admin({"trash", "keep", "10"}).exitCode, 0);
    EXPECT_EQ(ReadAll(install + "/config/trash.cfg"), "10\n");
    EXPECT_EQ(Admin({"trash", "keep"}).out, "10\n");

    const std::time_t now = std::time(nullptr);
    const std::string recent = MailTrash::DayOf(now - 5 * 86400);
    const std::string old = MailTrash::DayOf(now - 11 * 86400);
    const std::string outside = scratch.Path() + "outside/";
    scratch.Write("outside/precious.msg", "precious");
    scratch.Write("demo/mail/.trash/" + recent + "/a.test%2Fkeep/1.msg", "kept");
    scratch.Write("demo/mail/.trash/" + old + "/a.test%2Fold/1.msg", "old");
    scratch.Write("demo/mail/.trash/2001-01-01/a.test%2Fancient/1.msg", "ancient");
    scratch.Write("demo/mail/.trash/notes/readme", "not a day");
    // Links planted in the trash: as a day of its own and inside an old day.
    fs::create_directory_symlink(outside, mail + ".trash/2000-01-01");
    fs::create_directory_symlink(outside, mail + ".trash/2001-01-01/a.test%2Fevil");

    const RunResult purged = Admin({"trash", "purge"});
    ASSERT_EQ(purged.exitCode, 0) << purged.err;
    EXPECT_EQ(purged.out, "removed 3 days from the trash\n");
    EXPECT_EQ(ReadTree(mail + ".trash"), (Tree{{recent, "<dir>"},
                                               {recent + "/a.test%2Fkeep", "<dir>"},
                                               {recent + "/a.test%2Fkeep/1.msg", "kept"},
                                               {"notes", "<dir>"},
                                               {"notes/readme", "not a day"}}));
    EXPECT_EQ(ReadTree(outside), (Tree{{"precious.msg", "precious"}}));

    ASSERT_EQ(Admin({"trash", "purge", "--older-than", "0"}).exitCode, 0);
    EXPECT_EQ(ReadTree(mail + ".trash"), (Tree{{"notes", "<dir>"}, {"notes/readme", "not a day"}}));
    // Each day that went with items in it is an entry of the history, naming
    // them; a planted link is none.
    const RunResult history = Admin({"history", "list", "--object", "trash*"});
    EXPECT_EQ(history.exitCode, 0) << history.err;
    std::vector<std::string> purgedItems;
    for (std::size_t at = 0; (at = history.out.find("trash day purged: ", at)) != std::string::npos;
         ++at)
        purgedItems.push_back(history.out.substr(at + 18, history.out.find('\n', at) - at - 18));
    std::sort(purgedItems.begin(), purgedItems.end()); // days of one purge go in any order
    EXPECT_EQ(purgedItems, (std::vector<std::string>{"trash 2001-01-01/a.test%2Fancient purged",
                                                     "trash " + old + "/a.test%2Fold purged",
                                                     "trash " + recent + "/a.test%2Fkeep purged"}))
        << history.out;
    EXPECT_EQ(Admin({"trash", "purge", "--older-than", "-2"}).exitCode, 2);

    // A trash that is itself a link is not used: the mailbox stays.
    fs::remove_all(mail + ".trash");
    fs::create_directory_symlink(outside, mail + ".trash");
    const Tree john = MakeMailbox("kestrova-demo.test/john");
    const RunResult deleted =
        Admin({"account", "delete", "john@kestrova-demo.test", "--delete-directory"});
    EXPECT_EQ(deleted.exitCode, 1);
    EXPECT_NE(deleted.err.find("stays where it is"), std::string::npos) << deleted.err;
    EXPECT_EQ(ReadTree(mail + "kestrova-demo.test/john"), john);
    EXPECT_EQ(Admin({"trash", "list"}).exitCode, 1);
    EXPECT_EQ(Admin({"trash", "purge", "--older-than", "0"}).exitCode, 1);
    EXPECT_EQ(ReadTree(outside), (Tree{{"precious.msg", "precious"}}));
}

TEST(MailTrash, ANameTakenTheSameDayGetsASuffixAndNamesRoundTrip) {
    for (const std::string path : {"a.test/john", "a.test/50%~off", "a.test/x/y", "domain"}) {
        SCOPED_TRACE(path);
        EXPECT_EQ(MailTrash::DecodeName(MailTrash::EncodeName(path)), path);
        EXPECT_EQ(MailTrash::DecodeName(MailTrash::EncodeName(path) + "~12"), path);
    }
    for (const char* name : {"a%2F..%2Fb", "..", "a~", "a~1x", "a%41", "%2Ftmp", ".trash%2Fx"})
        EXPECT_FALSE(MailTrash::DecodeName(name)) << name;

    ScratchDir scratch;
    const MailTrash trash(scratch.Path());
    const std::time_t now = std::time(nullptr);
    scratch.Write("a.test/john/1.msg", "first");
    const auto first = trash.Move("a.test/john", now);
    scratch.Write("a.test/john/1.msg", "second");
    const auto second = trash.Move("a.test/john/", now);
    ASSERT_TRUE(first.ok() && second.ok()) << first.message() << second.message();
    EXPECT_EQ(*second, *first + "~1");
    EXPECT_EQ(ReadAll(scratch.Path() + ".trash/" + *first + "/1.msg"), "first");
    EXPECT_EQ(ReadAll(scratch.Path() + ".trash/" + *second + "/1.msg"), "second");
    // Nothing to move is no failure; a file is not a mailbox; the trash
    // itself never goes to the trash.
    const auto nothing = trash.Move("a.test/john", now);
    ASSERT_TRUE(nothing.ok()) << nothing.message();
    EXPECT_EQ(*nothing, "");
    scratch.Write("a.test/file", "f");
    EXPECT_FALSE(trash.Move("a.test/file", now).ok());
    EXPECT_FALSE(trash.Move(".trash", now).ok());
    EXPECT_FALSE(trash.Move("a.test/../x", now).ok());
}

// A purge through the Control service of an item of many files, while a
// second administrator writes through the same service: the item leaves the
// trash at once, and the other write is done while the purge is still
// deleting the item's files (they are deleted outside the service's locks).
TEST_F(TrashCli, ARemotePurgeDeletesOutsideTheLocksOtherWritersWaitFor) {
    constexpr int kFiles = 4000;
    const std::string id = "2020-01-01/kestrova-demo.test%2Fjohn";
    const std::string item = mail + ".trash/" + id + "/";
    fs::create_directories(item);
    for (int i = 0; i < kFiles; ++i)
        ::close(::open((item + std::to_string(i) + ".msg").c_str(), O_WRONLY | O_CREAT | O_CLOEXEC,
                       0600));
    test::ControldProcess daemon;
    ASSERT_TRUE(daemon.Start(install + "/", {"--failed-login-delay", "0"}));
    remote::TCommUnit writeLink;
    ASSERT_TRUE(test::ConnectAndLogIn(writeLink, daemon.Port()));
    ScratchDir side;
    Installation client(side.Path());
    remote::RemoteStore writer(client, writeLink);
    ASSERT_TRUE(writer.LoadSettingsRecord());

    // Where the item goes while its files are deleted: a name in the trash
    // that no listing takes.
    const auto aside = [&]() -> std::string {
        for (const auto& entry : fs::directory_iterator(mail + ".trash"))
            if (entry.path().filename().string().rfind(".purge-", 0) == 0)
                return entry.path().string();
        return {};
    };
    // The purge from another process (a link of this one would wait for
    // the other's exchange here).
    const std::string password =
        scratch.Write("password.txt", std::string(test::kDemoAdminPassword));
    std::atomic<bool> purged{false};
    RunResult purge;
    ScratchDir purgeSide;
    std::thread purger([&] {
        purge = RunAdmin(purgeSide,
                         {"--remote", "127.0.0.1:" + std::to_string(daemon.Port()), "--user",
                          test::kDemoAdmin, "--password-file", password, "trash", "purge", id});
        purged = true;
    });
    std::string deleting;
    while (deleting.empty() && !purged) {
        deleting = aside();
        std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
    ASSERT_FALSE(deleting.empty()) << "the purge ended before its item was seen aside";
    const auto written = writer.SaveAccount(0, test::User("meanwhile", "meanwhile", "pw"), -1);
    // Still deleting when the write is done: the write did not wait for it.
    const bool overlapped = fs::exists(deleting);
    const bool purgeAnswered = purged.load();
    purger.join();
    ASSERT_TRUE(written.ok()) << written.message();
    ASSERT_EQ(purge.exitCode, 0) << purge.err;
    EXPECT_TRUE(overlapped && !purgeAnswered)
        << "the write waited until the purge had deleted every file";
    EXPECT_FALSE(fs::exists(item));
    EXPECT_EQ(aside(), "");
    EXPECT_TRUE(Items().empty());
    EXPECT_EQ(Admin({"account", "show", "meanwhile@kestrova-demo.test"}).exitCode, 0);
    (void)writeLink.CloseLink();
}

// A purge of old days racing a restore of an item of one of them, as two
// processes: the restore reports success only with every file back, and
// otherwise the item is gone and nothing half of it stays behind.
TEST_F(TrashCli, APurgeRacingARestoreNeverLeavesHalfAMailbox) {
    constexpr int kFiles = 1500;
    const std::string id = "2020-01-01/kestrova-demo.test%2Fjohn";
    const std::string place = mail + "kestrova-demo.test/john";
    for (int round = 0; round < 6; ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        fs::remove_all(place);
        const std::string item = mail + ".trash/" + id + "/";
        fs::create_directories(item);
        for (int i = 0; i < kFiles; ++i)
            std::ofstream(item + std::to_string(i) + ".msg") << "message " << i;
        RunResult purge, restore;
        std::thread purger([&] { purge = Admin({"trash", "purge", "--older-than", "0"}); });
        std::thread restorer([&] { restore = Admin({"trash", "restore", id}); });
        purger.join();
        restorer.join();
        EXPECT_EQ(purge.exitCode, 0) << purge.err;
        EXPECT_FALSE(fs::exists(mail + ".trash/2020-01-01"));
        if (restore.exitCode == 0) {
            std::size_t files = 0;
            for (const auto& entry : fs::directory_iterator(place)) {
                (void)entry;
                ++files;
            }
            EXPECT_EQ(files, static_cast<std::size_t>(kFiles)) << "reported back, but cut";
        } else {
            EXPECT_EQ(restore.exitCode, 1);
            EXPECT_FALSE(fs::exists(place)) << restore.err;
        }
        // Nothing of the purge stays in the trash.
        EXPECT_EQ(ReadTree(mail + ".trash"), Tree{});
    }
}

} // namespace
} // namespace kestrova
