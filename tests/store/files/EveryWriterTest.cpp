// Every kind of write of the installation leaves exactly one entry in the
// change history, naming who made it: the console's writes (its Qt-free
// core over the local store and the local file access, as the console's
// administrator) and a remote administrator's writes through a real
// kestrova-controld (the same table of steps over the remote store and the
// link's file commands). kestrova-admin's verbs are walked one by one in
// HistoryCliTest (EveryWritingVerbLeavesExactlyOneEntry).

#include "AccountBuilders.h"
#include "RemoteTestSupport.h"
#include "TestSupport.h"
#include "remote/client/RemoteConfigFiles.h"
#include "remote/client/RemoteFiles.h"
#include "remote/client/RemoteStore.h"
#include "store/accounts/AccountRecord.h"
#include "store/domains/DomainConfig.h"
#include "store/history/ChangeJournal.h"
#include "store/history/JournalActor.h"
#include "store/install/Installation.h"
#include "store/install/InstallationLock.h"
#include "store/install/LocalStore.h"
#include "store/settings/SettingsFields.h"
#include "support/PathForm.h"

#include <algorithm>
#include <functional>
#include <gtest/gtest.h>
#include <string>
#include <thread>
#include <vector>

namespace kestrova::test {
namespace {

using namespace kestrova::remote;

// One journal entry as a step checks it: its id, actor and summary, and the label of each object
// it holds, in the entry's order.
struct Seen {
    uint64_t id = 0;
    std::string who, program, address, summary;
    std::vector<std::string> labels;
};

// Reads only the entries whose id is above after, oldest first, so a step sees just what it added.
// A failed read is recorded as a test failure and returns what was gathered.
std::vector<Seen> EntriesAfter(const std::string& configDir, uint64_t after) {
    std::vector<Seen> entries;
    JournalFilter filter;
    filter.afterId = after;
    EXPECT_TRUE(ChangeJournal(configDir).Read(filter, JournalOrder::OldestFirst,
                                              [&](const JournalEntry& entry) {
                                                  Seen seen{entry.id, entry.who, entry.program,
                                                            entry.address, entry.summary, {}};
                                                  for (const JournalObject& object : entry.objects)
                                                      seen.labels.push_back(object.Label());
                                                  entries.push_back(std::move(seen));
                                                  return true;
                                              }));
    return entries;
}

// The id of the newest entry, or 0 for a journal with none, so that EntriesAfter from 0 reads
// every entry.
uint64_t LastId(const std::string& configDir) {
    const auto last = ChangeJournal(configDir).LastId();
    return last ? *last : 0;
}

// What a step works with: the store and the files of the installation, and
// the configuration directory as the writer names it.
struct Writers {
    // References, so one Writers can stand for the console's local store and files or for the
    // remote store and the link's file commands.
    StoreAccess& store;
    Installation& installation;
    ConfigFileAccess& files;
    // The file steps build their paths from this, so each file lands inside the configuration
    // directory and is journalled.
    std::string configDir;
};

// Refreshes the domain table before the lookup, so a domain added or renamed by an earlier step is
// found under its current name. A missing domain fails the test and gives -1.
int32_t DomainIndex(Writers& w, const std::string& name) {
    EXPECT_TRUE(w.store.RefreshDomainTable());
    const auto index = w.installation.Domains().IndexOf(name);
    EXPECT_TRUE(index.has_value()) << name;
    return index.value_or(-1);
}

// The lookup's result wraps an optional position. Both the call and the find must succeed, else
// the test fails and -1 is returned.
int32_t AccountPosition(Writers& w, const std::string& domain, const std::string& alias) {
    const auto position = w.store.FindAccountPosition(DomainIndex(w, domain), alias);
    EXPECT_TRUE(position && position->has_value()) << alias << "@" << domain;
    return position && position->has_value() ? **position : -1;
}

struct Step {
    const char* what;
    // The label of an object the entry must hold.
    const char* object;
    std::function<Status(Writers&)> run;
};

// The steps run in this order and build on each other. walk.example is added, configured, bound
// and renamed to walked.example, the account steps use the renamed domain, and the domain is
// deleted only after its account. The table is built once and shared by every walk.
const std::vector<Step>& Steps() {
    static const std::vector<Step> steps = {
        {"settings", "settings",
         [](Writers& w) {
             // Loads the settings record before one field is changed, so the store writes the rest
             // as it is held.
             if (Status loaded = w.store.LoadSettingsRecord(); !loaded)
                 return loaded;
             w.installation.Settings().SetValue(SettingsNumber::SMTPPortEdit, 2626);
             return w.store.StoreSettingsRecord();
         }},
        {"domain add", "domain-table",
         [](Writers& w) {
             return w.store.AddDomain("walk.example", DefaultDomainConfig(), "192.0.2.8");
         }},
        {"domain settings", "domain-settings walk.example",
         [](Writers& w) {
             const int32_t index = DomainIndex(w, "walk.example");
             // A default record only as a buffer: ReadDomainConfig fills it with the stored record
             // before the quota is changed.
             TDomainConfig record = DefaultDomainConfig();
             if (Status read = w.store.ReadDomainConfig(index, record); !read)
                 return read;
             record.SetDiskQuota(2048);
             return w.store.WriteDomainConfig(index, record);
         }},
        {"domain bindings", "domain-settings walk.example",
         [](Writers& w) {
             // Journalled under the same domain-settings label as the quota change above.
             return w.store.SetDomainBindings(DomainIndex(w, "walk.example"), "192.0.2.9");
         }},
        {"domain rename", "domain walked.example",
         [](Writers& w) { return w.store.RenameDomain("walk.example", "walked.example"); }},
        {"account add", "account walker@walked.example",
         [](Writers& w) {
             // Position -1 adds a new account rather than replacing one, as the save of the second
             // administrator further down does.
             return w.store
                 .SaveAccount(DomainIndex(w, "walked.example"),
                              User("walker", "walker", "pw-walk"), -1)
                 .status();
         }},
        {"account set", "account walker@walked.example",
         [](Writers& w) {
             const int32_t position = AccountPosition(w, "walked.example", "walker");
             // The record as the store holds it, and its fingerprint for the
             // check under the writer's lock.
             const auto found = w.store.FindAccount("walker@walked.example");
             if (!found || !found->has_value())
                 return Status::Failure("walker@walked.example is not found");
             TAccountRecord record = (*found)->record;
             // Taken before the password changes, so the save can compare it with the record as
             // stored once it holds the lock.
             const uint32_t expected = RecordFingerprint(record.Bytes());
             record.User().SetPassword("pw-changed");
             return w.store
                 .SaveAccount(DomainIndex(w, "walked.example"), record, position, expected)
                 .status();
         }},
        {"account delete", "account walker@walked.example",
         [](Writers& w) {
             const int32_t position = AccountPosition(w, "walked.example", "walker");
             return w.store.DeleteAccount(DomainIndex(w, "walked.example"), position);
         }},
        {"domain delete", "domain walked.example",
         [](Writers& w) {
             return w.store.DeleteDomain(DomainIndex(w, "walked.example"), "walked.example");
         }},
        {"remote account add", "remote-account Walk",
         [](Writers& w) {
             // A new remote account: -1 adds it, and the next two steps find it at position 0.
             TRemoteAccountRecord record;
             record.SetName("Walk");
             record.SetServer("pop.example.net");
             return w.store.WriteRemoteAccount(record, -1).status();
         }},
        {"remote account set", "remote-account Walk",
         [](Writers& w) {
             TRemoteAccountRecord record;
             // Reads position 0, the account the previous step added. A failed read returns its
             // status as the step's.
             const auto count = w.store.ReadRemoteAccount(0, record);
             if (!count)
                 return count.status();
             record.SetServer("pop2.example.net");
             return w.store.WriteRemoteAccount(record, 0).status();
         }},
        {"remote account delete", "remote-account Walk",
         [](Writers& w) { return w.store.DeleteRemoteAccount(0); }},
        {"list file written", "file lists/walk.txt",
         [](Writers& w) {
             // A path under the configuration directory, so the write is journalled as file
             // lists/walk.txt. A file outside it would be written but leave no entry.
             return w.files.WriteWholeFile(w.configDir + "lists/walk.txt", "walk.example\r\n");
         }},
        {"list file deleted", "file lists/walk.txt",
         [](Writers& w) { return w.files.DeleteFile(w.configDir + "lists/walk.txt"); }},
    };
    return steps;
}

// Runs every step and checks its one entry and its actor.
void WalkEveryWriter(Writers& writers, const std::string& journalDir, const std::string& who,
                     const std::string& program, const std::string& address) {
    // Each step's baseline id is taken just before it runs, so exactly one new entry must follow
    // it. That entry must name the actor given and hold the step's object label.
    for (const Step& step : Steps()) {
        SCOPED_TRACE(step.what);
        const uint64_t first = LastId(journalDir);
        const Status done = step.run(writers);
        ASSERT_TRUE(done) << done.message();
        const auto entries = EntriesAfter(journalDir, first);
        ASSERT_EQ(entries.size(), 1u);
        const Seen& entry = entries[0];
        EXPECT_EQ(entry.who, who);
        EXPECT_EQ(entry.program, program);
        EXPECT_EQ(entry.address, address);
        // The step's label only has to be among the entry's objects; the entry may hold others as
        // well.
        EXPECT_NE(std::find(entry.labels.begin(), entry.labels.end(), step.object),
                  entry.labels.end())
            << "the entry \"" << entry.summary << "\" names no " << step.object;
    }
}

TEST(EveryWriter, TheConsolesWritesAreOneEntryEachAsItsAdministrator) {
    ScratchDir scratch;
    // An empty directory means the demo installation could not be made.
    const std::string dir = MakeDemoInstallation(scratch, "console");
    ASSERT_FALSE(dir.empty());
    Installation installation(dir);
    LocalStore store(installation);
    ASSERT_TRUE(store.LoadSettingsRecord());
    LocalConfigFiles files(installation);
    // As the console window sets it once its administrator has logged in.
    installation.SetWrites(WriteContext{{"ann@kestrova-demo.test", "kestrova-console", {}}});
    // The journal lives in the same configuration directory the files are written to.
    const std::string config = ToHostPath(installation.Paths().ConfigDir);
    Writers writers{store, installation, files, config};
    WalkEveryWriter(writers, config, "ann@kestrova-demo.test", "kestrova-console", "");
}

TEST(EveryWriter, ARemoteAdministratorsWritesAreOneEntryEachThroughControld) {
    ScratchDir scratch;
    // Two separate demo installations: the daemon serves the server one, and the client one holds
    // the local copy that the remote store works through.
    const std::string serverDir = MakeDemoInstallation(scratch, "server");
    const std::string clientDir = MakeDemoInstallation(scratch, "client");
    ASSERT_FALSE(serverDir.empty());
    ASSERT_FALSE(clientDir.empty());
    Installation client(clientDir);
    ASSERT_TRUE(LocalStore(client).LoadSettingsRecord());
    ControldProcess daemon;
    ASSERT_TRUE(daemon.Start(serverDir));
    TCommUnit link;
    // Logs in with the default account, which the walk expects to be named as kDemoAdmin.
    ASSERT_TRUE(ConnectAndLogIn(link, daemon.Port()));
    RemoteStore store(client, link);
    ASSERT_TRUE(store.LoadSettingsRecord());
    RemoteFiles remoteFiles(client, link);
    RemoteConfigFiles files(remoteFiles);
    // The client names the server's files by its own configuration
    // directory; the service maps them onto its installation.
    Writers writers{store, client, files, ToHostPath(DirectoriesOf(client).configDir)};
    // Entries are read from the server's configuration directory, where the service journals them
    // under its own program name and the loopback address the link comes from.
    WalkEveryWriter(writers, serverDir + "config/", kDemoAdmin, "kestrova-controld", "127.0.0.1");
}

// Two remote administrators change the same installation at the same time
// through one kestrova-controld: each change is journalled under the name
// and address of the session that made it, however the service's threads
// interleave them.
TEST(EveryWriter, TwoRemoteAdministratorsAtOnceAreEachJournalledAsThemselves) {
    ScratchDir scratch;
    const std::string serverDir = MakeDemoInstallation(scratch, "server");
    const std::string clientDir = MakeDemoInstallation(scratch, "client");
    ASSERT_FALSE(serverDir.empty());
    ASSERT_FALSE(clientDir.empty());
    const std::string domain = "kestrova-demo.test";
    const std::string second = "second@" + domain;
    {
        // Adds the second administrator locally before the daemon starts; the block ends the local
        // objects before the service opens the installation.
        Installation server(serverDir);
        LocalStore local(server);
        ASSERT_TRUE(local.LoadSettingsRecord());
        TAccountRecord admin = User("second", "second", "second-pw");
        admin.User().SetType(UserType::Administrator);
        const auto index = server.Domains().IndexOf(domain);
        ASSERT_TRUE(index.has_value());
        ASSERT_TRUE(local.SaveAccount(*index, admin, -1));
    }
    const std::string config = serverDir + "config/";
    // Taken after the administrator was added, so that entry is not counted below.
    const uint64_t first = LastId(config);
    ControldProcess daemon;
    ASSERT_TRUE(daemon.Start(serverDir));

    // Each administrator makes 12 changes: 6 list files on even rounds and 6 accounts on odd
    // rounds.
    constexpr int kRounds = 12;
    struct Administrator {
        std::string login, password, tag;
        std::string failure;
    };
    Administrator admins[2] = {{kDemoAdmin, kDemoAdminPassword, "first", {}},
                               {second, "second-pw", "second", {}}};
    // Runs on its own thread with its own installation, link and stores. It records the first
    // failure in the administrator's struct instead of asserting, and the main thread checks it
    // after both threads have joined.
    const auto work = [&](Administrator& admin) {
        Installation client(clientDir);
        TCommUnit link;
        if (!LocalStore(client).LoadSettingsRecord() ||
            !ConnectAndLogIn(link, daemon.Port(), true, admin.login, admin.password)) {
            admin.failure = "no session";
            return;
        }
        RemoteStore store(client, link);
        RemoteFiles remoteFiles(client, link);
        RemoteConfigFiles files(remoteFiles);
        const std::string clientConfig = ToHostPath(DirectoriesOf(client).configDir);
        if (!store.RefreshDomainTable()) {
            admin.failure = "no domain table";
            return;
        }
        // -1 when the domain is missing, which makes the first account save fail and be recorded.
        const int32_t index = client.Domains().IndexOf(domain).value_or(-1);
        for (int i = 0; i < kRounds && admin.failure.empty(); ++i) {
            // Every name carries the administrator's tag, so each label an entry holds tells whose
            // change it is.
            const std::string name = admin.tag + "-" + std::to_string(i);
            const Status written =
                i % 2 == 0 ? files.WriteWholeFile(clientConfig + "lists/" + name + ".txt", name)
                           : store.SaveAccount(index, User(name, name, "pw"), -1).status();
            if (!written)
                admin.failure = name + ": " + written.message();
        }
    };
    // std::ref, so each thread fills its own element of admins in place.
    std::thread one(work, std::ref(admins[0]));
    std::thread two(work, std::ref(admins[1]));
    one.join();
    two.join();
    for (const Administrator& admin : admins)
        ASSERT_EQ(admin.failure, "") << admin.login;

    // Every entry names one administrator's objects only, and that
    // administrator; each made all of its changes.
    int made[2] = {0, 0};
    for (const Seen& entry : EntriesAfter(config, first)) {
        SCOPED_TRACE(entry.summary);
        ASSERT_FALSE(entry.labels.empty());
        // The first label decides whose entry it is. No label may carry the other tag, so an entry
        // that mixes the two sessions fails.
        const bool isSecond = entry.labels[0].find("second-") != std::string::npos;
        for (const std::string& label : entry.labels)
            EXPECT_EQ(label.find(isSecond ? "first-" : "second-"), std::string::npos) << label;
        EXPECT_EQ(entry.who, admins[isSecond ? 1 : 0].login) << entry.labels[0];
        EXPECT_EQ(entry.program, "kestrova-controld");
        EXPECT_EQ(entry.address, "127.0.0.1");
        ++made[isSecond ? 1 : 0];
    }
    // With the per-entry checks above, 12 entries each means no change was lost or credited to the
    // other session.
    EXPECT_EQ(made[0], kRounds);
    EXPECT_EQ(made[1], kRounds);
}

} // namespace
} // namespace kestrova::test
