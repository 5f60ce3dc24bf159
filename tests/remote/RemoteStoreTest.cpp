// One table of store cases, each run against the local back end and through a
// kestrova-controld serving an identical installation: the results, and the
// configuration files they leave, must be the same.

#include "remote/client/RemoteStore.h"

#include "AccountBuilders.h"
#include "AccountTestSupport.h"
#include "RemoteTestSupport.h"
#include "TestSupport.h"
#include "store/domains/DomainOperations.h"
#include "store/install/Installation.h"
#include "store/install/InstallationLock.h"
#include "store/install/LocalStore.h"
#include "store/settings/ServerSettings.h"
#include "store/settings/SettingsFields.h"

#include <cstdio>
#include <filesystem>
#include <functional>
#include <gtest/gtest.h>
#include <map>
#include <sstream>

namespace kestrova::test {
namespace {

namespace fs = std::filesystem;

// What a case did, as text that compares equal exactly when the results do.
class Trace {
public:
    // Appends text with no separator, so callers write their own spaces and newlines; returning
    // the trace lets one line chain several pieces.
    Trace& operator<<(const std::string& s) {
        out_ << s;
        return *this;
    }
    // Writes integers in decimal, so counts and positions print identically whichever back end
    // produced them.
    Trace& operator<<(int64_t v) {
        out_ << v;
        return *this;
    }
    // Records only the label and whether it succeeded, never the error text, so the two back ends
    // need agree on the outcome but not on the wording of a failure.
    void Result(const std::string& what, const Status& s) {
        out_ << what << "=" << (s ? "ok" : "failed") << "\n";
    }
    // The same one-line form for results that carry a value; any value that matters is written
    // separately by the case.
    template <class T> void Result(const std::string& what, const StoreResult<T>& r) {
        out_ << what << "=" << (r ? "ok" : "failed") << "\n";
    }
    std::string Text() const { return out_.str(); }

private:
    std::ostringstream out_;
};

// A named case: run gets the store under test and the installation that store works on, and writes
// to the trace everything that must match between the back ends.
struct StoreCase {
    const char* name;
    std::function<void(StoreAccess&, Installation&, Trace&)> run;
};

// Reads the installation's in-memory domain list, not the back end, so it shows what the latest
// store calls left there.
void ListDomains(Installation& installation, Trace& t) {
    t << "domains:";
    for (int32_t i = 0; i < installation.Domains().Count(); ++i)
        t << " " << installation.Domains().GetDomainName(i);
    t << "\n";
}

// Opens a listing that skips the first skip records, then writes its total, the domain name it
// resolved to, and each record's position and alias; on a failed open only that result is written.
void ListAccounts(StoreAccess& store, std::string_view domain, int32_t skip, Trace& t) {
    AccountListing listing;
    const Status opened =
        store.OpenAccounts(domain, listing, AccountListingOptions::Skipping(skip));
    t.Result("open " + std::string(domain), opened);
    if (!opened)
        return;
    // The listing's own Domain() is printed beside the requested name, so a case can see how the
    // back end spelled the domain it matched.
    t << "total " << listing.Total() << " domain " << listing.Domain() << "\n";
    while (listing.Next())
        t << "  " << listing.Position() << " " << listing.Record().Alias() << "\n";
    // Failed is read after Next has returned false, telling an end of records apart from a listing
    // that broke off.
    t << "failed " << (listing.Failed() ? 1 : 0) << "\n";
}

// Each case runs once on a local store and once per window on a remote one, so it may only write
// text that comes out the same both times.
const StoreCase kCases[] = {
    {"SettingsRoundTrip",
     [](StoreAccess& store, Installation& inst, Trace& t) {
         // The value is overwritten in memory after storing, so the load must bring 1234 back; a
         // load that did nothing would leave the trace showing 1.
         inst.Settings().SetU16(SettingsOffset::SessTimeOut, 1234);
         t.Result("store", store.StoreSettingsRecord());
         inst.Settings().SetU16(SettingsOffset::SessTimeOut, 1);
         t.Result("load", store.LoadSettingsRecord());
         t << "SessTimeOut " << inst.Settings().SessTimeOut() << "\n";
         ListDomains(inst, t);
     }},
    {"DomainConfigs",
     [](StoreAccess& store, Installation& inst, Trace& t) {
         ListDomains(inst, t);
         // Indices 0 to 2 are read whether or not each exists, so both back ends must agree on
         // which reads fail.
         for (int32_t i = 0; i < 3; ++i) {
             TDomainConfig config = NewDomainConfig(inst);
             t.Result("read " + std::to_string(i), store.ReadDomainConfig(i, config));
             t << "description " << config.Description() << "\n";
         }
         // A fresh config is filled in here, so the description written to index 1 is the only one
         // the case sets.
         TDomainConfig config = NewDomainConfig(inst);
         config.SetDescription("changed over the link");
         t.Result("write", store.WriteDomainConfig(1, config));
         TDomainConfig back = NewDomainConfig(inst);
         t.Result("read back", store.ReadDomainConfig(1, back));
         t << "description " << back.Description() << "\n";
         // Index 7 lies beyond the domains the case uses, so this records how both back ends
         // answer an out-of-range write.
         t.Result("write outside", store.WriteDomainConfig(7, config));
     }},
    {"AddRenamePrimaryDelete",
     [](StoreAccess& store, Installation& inst, Trace& t) {
         // The domain is appended to the in-memory list before the back end is told about it; each
         // StoreSettingsRecord that follows a change writes the current list out.
         ASSERT_TRUE(inst.Domains().AppendDomain("added.test"));
         t.Result("add", store.AddDomainToBackend("added.test"));
         t.Result("config", store.WriteDomainConfig(2, NewDomainConfig(inst)));
         t.Result("store", store.StoreSettingsRecord());
         t.Result("rename", store.RenameDomain("example.org", "renamed.test"));
         t.Result("store", store.StoreSettingsRecord());
         ListDomains(inst, t);
         t.Result("primary", store.MakeDomainPrimary(2));
         t.Result("store", store.StoreSettingsRecord());
         ListDomains(inst, t);
         // Files go through the store while the list entry is removed only in memory, so the next
         // store writes the shortened list and the load reads it back.
         t.Result("delete", store.DeleteDomainFiles(1));
         t << "removed " << (inst.Domains().RemoveDomainEntry(1) ? 1 : 0) << "\n";
         t.Result("store", store.StoreSettingsRecord());
         t.Result("load", store.LoadSettingsRecord());
         ListDomains(inst, t);
     }},
    {"Bindings",
     [](StoreAccess& store, Installation& inst, Trace& t) {
         // A semicolon-separated address list; printing the entry's own text afterwards shows the
         // in-memory record agrees with what the back end returns.
         t.Result("set", store.SetDomainBindings(1, "10.0.0.1;10.0.0.2"));
         t.Result("store", store.StoreSettingsRecord());
         std::string bindings;
         t.Result("get", store.GetDomainBindings(1, bindings));
         t << "bindings " << bindings << "\n";
         t << "entry " << inst.Domains().Entry(1)->BindAddressText() << "\n";
         // An empty string clears the bindings, and the get that follows shows what an empty list
         // reads back as.
         t.Result("clear", store.SetDomainBindings(1, ""));
         t.Result("store", store.StoreSettingsRecord());
         t.Result("get", store.GetDomainBindings(1, bindings));
         t << "bindings " << bindings << "\n";
         // Index 9 records the answer for a domain that does not exist.
         t.Result("get outside", store.GetDomainBindings(9, bindings));
     }},
    {"Listing",
     [](StoreAccess& store, Installation&, Trace& t) {
         // The upper-case spelling exposes the case handling of the lookup; skips of 2 and 99
         // cover a partial and a past-the-end start, and the last call names no domain at all.
         ListAccounts(store, "KESTROVA-demo.test", 0, t);
         ListAccounts(store, "kestrova-demo.test", 2, t);
         ListAccounts(store, "kestrova-demo.test", 99, t);
         ListAccounts(store, "nowhere.test", 0, t);
     }},
    {"FindSaveDelete",
     [](StoreAccess& store, Installation& inst, Trace& t) {
         // The result has two layers: the outer one fails on an error, and the inner optional is
         // empty when no account matches, so the assertion needs both.
         auto found = store.FindAccount("John.Smith@kestrova-demo.test");
         t.Result("find", found);
         ASSERT_TRUE(found && found->has_value());
         t << "alias " << (*found)->record.Alias() << " domain " << (*found)->domain << "\n";
         auto missing = store.FindAccount("nobody@kestrova-demo.test");
         t.Result("find missing", missing);
         t << "missing found " << (missing && missing->has_value() ? 1 : 0) << "\n";
         TAccountRecord record = (*found)->record;
         record.SetAlias("newbie");
         // Position -1 asks for a new record; the position returned is reused to update that
         // record in place, and -99 marks a failed save in the trace.
         auto saved = store.SaveAccount(0, record, -1);
         t.Result("save new", saved);
         t << "position " << (saved ? *saved : -99) << "\n";
         record.SetAlias("newbie;newcomer");
         auto updated = store.SaveAccount(0, record, saved ? *saved : 0);
         t.Result("update", updated);
         t << "position " << (updated ? *updated : -99) << "\n";
         auto count = store.CountUserAccounts("kestrova-demo.test");
         t << "users " << (count ? *count : -1) << "\n";
         auto all = store.CountUserAccounts("");
         t << "all users " << (all ? *all : -1) << "\n";
         // Deletes position 1 of domain 0, then lists again so the trace shows how the remaining
         // positions moved.
         t.Result("delete", store.DeleteAccount(0, 1));
         ListAccounts(store, "kestrova-demo.test", 0, t);
         TAccountRecord empty = record;
         empty.SetAlias("");
         // An empty alias and a domain index of 42 record how both back ends answer a save they
         // are given bad input for.
         t.Result("save without alias", store.SaveAccount(0, empty, -1));
         t.Result("save to no domain", store.SaveAccount(42, record, -1));
         (void)inst;
     }},
    {"PositionsAndDetails",
     [](StoreAccess& store, Installation& inst, Trace& t) {
         // More accounts than a window, so listings and lookups span runs.
         int saved = 0;
         for (int i = 0; i < 150; ++i) {
             char alias[16];
             // Four-digit zero padding gives every alias the same length, for example bulk0075.
             std::snprintf(alias, sizeof alias, "bulk%04d", i);
             if (store.SaveAccount(0, User(alias, alias, "secret"), -1))
                 ++saved;
         }
         t << "saved " << saved << "\n";
         ListAccounts(store, "kestrova-demo.test", 0, t);
         // A skip of 70 starts the listing among the bulk records, partway through them.
         ListAccounts(store, "kestrova-demo.test", 70, t);
         // The mixed-case addresses test case handling on lookup, and the last one tests a miss.
         for (const char* address : {"john.smith@kestrova-demo.test", "bulk0000@kestrova-demo.test",
                                     "bulk0075@kestrova-demo.test", "BULK0149@kestrova-demo.test",
                                     "nobody@kestrova-demo.test"}) {
             auto found = store.FindAccount(address);
             t.Result(std::string("find ") + address, found);
             if (!found || !found->has_value())
                 continue;
             // The index is taken from the domain name the lookup returned; -1 is passed when that
             // name is not in the list, so that path is traced too.
             const auto index = inst.Domains().IndexOf((*found)->domain);
             auto position =
                 store.FindAccountPosition(index ? *index : -1, (*found)->record.Alias());
             t.Result("position", position);
             t << "at " << (position && position->has_value() ? **position : -1) << "\n";
         }
         // Sized to the domain count before the call; each entry carries flags telling whether its
         // bindings and its config were read.
         std::vector<remote::DomainDetails> details(
             static_cast<std::size_t>(inst.Domains().Count()));
         t.Result("details", remote::ReadDomainDetails(store, details));
         for (const auto& entry : details) {
             t << "bindings " << entry.bindings << " " << (entry.bindingsRead ? "ok" : "no")
               << " description " << entry.config.Description() << " "
               << (entry.configRead ? "ok" : "no") << "\n";
         }
     }},
    {"Checks",
     [](StoreAccess& store, Installation&, Trace& t) {
         // Only 0 or 1 is written for each alias, with 0 also standing for a failed check.
         for (const char* alias : {"john", "JOHN.smith", "free-one", "info"}) {
             auto free = store.IsAliasFree("kestrova-demo.test", alias);
             t.Result(std::string("free ") + alias, free);
             t << " = " << (free && *free ? 1 : 0) << "\n";
         }
         // The empty password is included so the trace records how that case is answered.
         for (const char* password : {"demo-john", "other", ""}) {
             auto clash = store.MailboxPasswordClash("john", password, "someone-else", 0);
             t.Result(std::string("clash ") + password, clash);
             t << " = " << (clash && *clash ? 1 : 0) << "\n";
         }
     }},
    {"RemoteAccounts",
     [](StoreAccess& store, Installation&, Trace& t) {
         // The returned value is printed as the count, with -1 standing for a failed read.
         TRemoteAccountRecord record;
         auto count = store.ReadRemoteAccount(0, record);
         t.Result("read", count);
         t << "count " << (count ? *count : -1) << " server " << record.Server() << "\n";
         TRemoteAccountRecord added;
         added.SetServer("pop.example.net");
         // Position -1 appends; the position returned is printed, and the rewrite that follows
         // targets index 0.
         auto written = store.WriteRemoteAccount(added, -1);
         t.Result("append", written);
         t << "position " << (written ? *written : -99) << "\n";
         added.SetServer("pop2.example.net");
         auto rewritten = store.WriteRemoteAccount(added, 0);
         t << "rewrite position " << (rewritten ? *rewritten : -99) << "\n";
         TRemoteAccountRecord back;
         count = store.ReadRemoteAccount(0, back);
         t << "count " << (count ? *count : -1) << " server " << back.Server() << "\n";
         t.Result("delete", store.DeleteRemoteAccount(0));
         // Index 5 records how a delete out of range is answered after the list has just been
         // shortened.
         t.Result("delete outside", store.DeleteRemoteAccount(5));
         count = store.ReadRemoteAccount(0, back);
         t << "count " << (count ? *count : -1) << "\n";
     }},
    {"StaleWritesByPositionAreRefused",
     [](StoreAccess& store, Installation& inst, Trace& t) {
         // The records of the second domain (given a third account), as a
         // window would have loaded them. Not the primary domain: its first
         // account is the administrator of the remote session, whose
         // deletion ends the session.
         ASSERT_TRUE(store.SaveAccount(1, User("third", "third", "secret"), -1));
         // The snapshot a client window holds; every fingerprint below is taken from this copy,
         // not from the records as they are when the write arrives.
         std::vector<TAccountRecord> loaded;
         {
             AccountListing listing;
             ASSERT_TRUE(store.OpenAccounts(inst.Domains().GetDomainName(1), listing));
             while (listing.Next())
                 loaded.push_back(listing.Record());
         }
         ASSERT_GE(loaded.size(), 3u);
         // Hashes a record's bytes; as the expectations below show, a write carrying one is
         // refused when the record at its position no longer has that fingerprint.
         const auto fp = [](const TAccountRecord& r) {
             return RecordFingerprint(r.Bytes());
         };
         // Writes the outcome with the full message into the trace, so both back ends must produce
         // the same wording, and returns the same text for the expectation.
         const auto said = [&](const std::string& what, const Status& s) {
             t << what << ": " << (s ? std::string("ok") : s.message()) << "\n";
             return s.ok() ? std::string("ok") : s.message();
         };
         const std::string stale(StaleAccountMessage);
         // Another program removes the first account: the second moves to 0.
         said("other program deletes 0", store.DeleteAccount(1, 0));
         TAccountRecord changed = loaded[1];
         changed.SetAlias(changed.Alias() + ";renamed");
         // Position 1 now holds loaded[2], whose fingerprint differs from loaded[1], so the save
         // is refused.
         EXPECT_EQ(said("save at the old position",
                        store.SaveAccount(1, changed, 1, fp(loaded[1])).status()),
                   stale);
         EXPECT_EQ(said("delete at the old position", store.DeleteAccount(1, 1, fp(loaded[1]))),
                   stale);
         // At position 0 the fingerprint matches loaded[1], so the save succeeds and replaces it
         // with changed.
         EXPECT_EQ(
             said("save where it is now", store.SaveAccount(1, changed, 0, fp(loaded[1])).status()),
             "ok");
         // Position 0 now holds changed, so loaded[1]'s fingerprint no longer matches there.
         EXPECT_EQ(said("save with the old fingerprint again",
                        store.SaveAccount(1, loaded[1], 0, fp(loaded[1])).status()),
                   stale);
         // A client without fingerprints writes as before.
         EXPECT_EQ(said("save without a check", store.SaveAccount(1, loaded[1], 0).status()), "ok");
         // The unchecked save put loaded[1] back at position 0, so its fingerprint matches again
         // and the delete succeeds.
         EXPECT_EQ(said("delete the right one", store.DeleteAccount(1, 0, fp(loaded[1]))), "ok");
         // Two records are gone by now, so position loaded.size() is past the end; the refusal
         // still carries the stale message rather than another error.
         EXPECT_EQ(said("delete past the end",
                        store.DeleteAccount(1, static_cast<int32_t>(loaded.size()), fp(loaded[2]))),
                   stale);

         // The same fingerprint checks, applied to remote accounts with their own message.
         TRemoteAccountRecord remote;
         remote.SetServer("pop.example.net");
         ASSERT_TRUE(store.WriteRemoteAccount(remote, -1));
         TRemoteAccountRecord other = remote;
         other.SetServer("imap.example.net");
         const std::string staleRemote(StaleRemoteAccountMessage);
         // The stored record is remote, and other's fingerprint does not match it.
         EXPECT_EQ(
             said("remote account, wrong fingerprint",
                  store.WriteRemoteAccount(other, 0, RecordFingerprint(other.Bytes())).status()),
             staleRemote);
         EXPECT_EQ(said("remote account delete, wrong fingerprint",
                        store.DeleteRemoteAccount(0, RecordFingerprint(other.Bytes()))),
                   staleRemote);
         // The fingerprint of remote matches what is stored, so other replaces it.
         EXPECT_EQ(
             said("remote account, loaded fingerprint",
                  store.WriteRemoteAccount(other, 0, RecordFingerprint(remote.Bytes())).status()),
             "ok");
         // other is now the stored record, so its fingerprint is the current one and the delete
         // succeeds.
         EXPECT_EQ(said("remote account delete, loaded fingerprint",
                        store.DeleteRemoteAccount(0, RecordFingerprint(other.Bytes()))),
                   "ok");

         // The name given does not match domain 1, so the delete is refused with the stale-domain
         // message.
         EXPECT_EQ(said("delete a domain under another name",
                        store.DeleteDomainFiles(1, "other.example")),
                   std::string(StaleDomainMessage));
         // Reloading and listing show the domain list as the refused delete left it.
         t.Result("reload", store.LoadSettingsRecord());
         ListDomains(inst, t);
     }},
};

// Every file below `dir` (host path) with its bytes, by relative path.
std::map<std::string, std::string> Files(const std::string& dir) {
    // Keys are paths relative to dir, so two installations compare by the same names, and the map
    // keeps iteration in name order.
    std::map<std::string, std::string> files;
    for (const auto& entry : fs::recursive_directory_iterator(dir)) {
        if (entry.is_regular_file())
            files[fs::relative(entry.path(), dir).string()] = ReadAll(entry.path().string());
    }
    return files;
}

class RemoteStoreCases : public testing::TestWithParam<StoreCase> {};

// Each case runs on a local installation, then against a daemon serving an identical one, once per
// window size; the traces and the resulting config files are compared.
TEST_P(RemoteStoreCases, LocalAndRemoteAgree) {
    ScratchDir scratch;
    // The prefix ends up in the installation's directory name, which the settings later record.
    const std::string localDir = MakeDemoInstallation(scratch, "local_");
    ASSERT_FALSE(localDir.empty());

    Trace localTrace;
    {
        Installation installation(localDir);
        LocalStore store(installation);
        // Settings are loaded before the case runs, as the remote store loads its own before its
        // run.
        ASSERT_TRUE(store.LoadSettingsRecord());
        GetParam().run(store, installation, localTrace);
    }
    // At least one success is required, so a case in which everything failed on both sides cannot
    // pass merely by agreeing.
    EXPECT_NE(localTrace.Text().find("=ok"), std::string::npos);
    // Taken after the store has gone out of scope, so anything written on teardown is included.
    auto localFiles = Files(localDir + "config");

    // Remotely twice: one request at a time, and pipelined runs.
    for (const std::size_t window : {std::size_t{1}, remote::TCommUnit::kDefaultWindow}) {
        SCOPED_TRACE("window " + std::to_string(window));
        // Six characters, as long as "local_": the settings differ only there.
        char served[8];
        // %03zu gives three digits, so a window of 1 yields srv001: six characters, matching
        // local_, with the array holding them and the terminator.
        std::snprintf(served, sizeof served, "srv%03zu", window);
        const std::string servedDir = MakeDemoInstallation(scratch, served);
        ASSERT_FALSE(servedDir.empty());
        ControldProcess daemon;
        ASSERT_TRUE(daemon.Start(servedDir));
        Trace remoteTrace;
        {
            remote::TCommUnit link;
            link.SetWindow(window);
            ASSERT_TRUE(ConnectAndLogIn(link, daemon.Port()));
            ASSERT_TRUE(link.CompressionOn());
            // A separate client path for each window, so the two passes share no client state.
            Installation client(scratch.Path() + "client" + std::to_string(window) + "/");
            remote::RemoteStore store(client, link);
            ASSERT_TRUE(store.LoadSettingsRecord());
            EXPECT_EQ(store.ServerVersion(), "5.0.0");
            GetParam().run(store, client, remoteTrace);
            EXPECT_TRUE(link.LinkIsUp());
            // Equal counts mean every request got its reply, which is what the pipelined pass is
            // there to test.
            EXPECT_EQ(link.RequestsSent(), link.RepliesRead());
        }
        // The daemon is stopped before its installation's files are read.
        daemon.Stop();

        EXPECT_EQ(localTrace.Text(), remoteTrace.Text());
        auto servedFiles = Files(servedDir + "config");
        // The change journals name who made each change, locally or through
        // the service: they are the history of the files, not the files.
        for (auto* files : {&localFiles, &servedFiles})
            std::erase_if(*files,
                          [](const auto& file) { return file.first.starts_with("history/"); });
        // The settings name their own installation's directories; those are
        // the only bytes in which the two may differ.
        auto local = localFiles;
        // local is a copy because localFiles is reused by the next window pass; applying
        // ScrambleRecord to it in place would transform it twice.
        for (auto* files : {&local, &servedFiles}) {
            std::string& settings = (*files)["settings.cfg"];
            // The same ScrambleRecord call runs on both copies, so the search and the replacement
            // work on the same kind of bytes in each.
            ScrambleRecord(reinterpret_cast<uint8_t*>(settings.data()), settings.size(), 0);
            // The search resumes where the replacement was made; local_ never contains the served
            // name, so the loop ends, and equal lengths keep offsets aligned.
            for (auto at = settings.find(served); at != std::string::npos;
                 at = settings.find(served, at))
                settings.replace(at, 6, "local_");
        }
        // Each local file must exist on the served side and match byte for byte, with the first
        // differing offset reported.
        for (const auto& [name, bytes] : local) {
            const auto it = servedFiles.find(name);
            if (it == servedFiles.end()) {
                ADD_FAILURE() << name << " is missing on the served installation";
                continue;
            }
            if (const auto at = FirstDifference(bytes, it->second))
                ADD_FAILURE() << name << " differs from offset " << *at;
        }
        // The reverse pass catches files that the served installation alone created.
        for (const auto& [name, bytes] : servedFiles) {
            if (!local.count(name))
                ADD_FAILURE() << name << " exists only on the served installation";
        }
    }
}

// Test names come from each case's name, so a failure is reported under Store/RemoteStoreCases
// with that name as its suffix.
INSTANTIATE_TEST_SUITE_P(Store, RemoteStoreCases, testing::ValuesIn(kCases),
                         [](const testing::TestParamInfo<StoreCase>& param) {
                             return std::string(param.param.name);
                         });

} // namespace
} // namespace kestrova::test
