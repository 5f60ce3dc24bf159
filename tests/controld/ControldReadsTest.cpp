// A remote administrator who reads never holds up the local writers: the
// reads of kestrova-controld take no writer lock of the installation, while
// its writes still wait for it. A listing of a large domain, read slowly,
// runs beside real kestrova-admin processes rewriting records in place, and
// every record it reads is one that was on disk, never half of a rewrite.

#include "AccountBuilders.h"
#include "RemoteTestSupport.h"
#include "TestSupport.h"
#include "remote/client/RemoteStore.h"
#include "store/accounts/AccountFile.h"
#include "store/install/Installation.h"
#include "store/install/InstallationLock.h"
#include "store/settings/ServerSettings.h"
#include "support/DirectoryLock.h"
#include "support/PathForm.h"

#include <algorithm>
#include <atomic>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <memory>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

namespace kestrova::test {
namespace {

using namespace kestrova::remote;

constexpr const char* kDomain = "kestrova-demo.test";

class ControldReads : public testing::Test {
protected:
    void SetUp() override {
        dir_ = MakeDemoInstallation(scratch_, "served");
        ASSERT_FALSE(dir_.empty());
        ASSERT_TRUE(daemon_.Start(dir_, {"--failed-login-delay", "0"}));
        served_ = std::make_unique<Installation>(dir_);
    }
    const std::string& ConfigDir() const { return served_->Paths().ConfigDir; }
    RunResult Admin(std::vector<std::string> args) {
        args.insert(args.begin(), {"--install", dir_});
        return RunAdmin(scratch_, args);
    }

    ScratchDir scratch_;
    std::string dir_;
    ControldProcess daemon_;
    std::unique_ptr<Installation> served_;
};

TEST_F(ControldReads, ReadsAreAnsweredWhileALocalWriterHoldsTheInstallation) {
    // A local writer in the middle of its work (an import, a restore).
    DirectoryLock writer;
    ASSERT_TRUE(DirectoryLock::Acquire(ConfigDir(), writer));

    TCommUnit link;
    link.SetPollBudgetMs(30000); // a read that waited for the lock fails here
    ASSERT_TRUE(ConnectAndLogIn(link, daemon_.Port()));
    Installation client(scratch_.Path() + "client/");
    RemoteStore store(client, link);
    ASSERT_TRUE(store.LoadSettingsRecord());
    TDomainConfig config;
    EXPECT_TRUE(store.ReadDomainConfig(0, config));
    std::string bindings;
    EXPECT_TRUE(store.GetDomainBindings(0, bindings));
    AccountListing listing;
    ASSERT_TRUE(store.OpenAccounts(kDomain, listing));
    int listed = 0;
    while (listing.Next())
        ++listed;
    EXPECT_FALSE(listing.Failed());
    EXPECT_GT(listed, 1);
    const auto count = store.CountUserAccounts("");
    ASSERT_TRUE(count);
    EXPECT_GT(*count, 0);
    const auto found = store.FindAccount(std::string("john@") + kDomain);
    ASSERT_TRUE(found && found->has_value());
    const auto free = store.IsAliasFree(kDomain, "nobody-yet");
    EXPECT_TRUE(free && *free);
    TRemoteAccountRecord remoteAccount;
    (void)store.ReadRemoteAccount(0, remoteAccount); // answered, whatever it holds
    EXPECT_TRUE(link.LinkIsUp());
    LinkBuffer read = LinkBuffer::Request(LinkCommand::ReadFile);
    read.SetText(layout::Files::Path, "1domains.cfg", 253);
    const auto file = link.Exchange(read);
    ASSERT_TRUE(file);
    EXPECT_EQ(file->I32(0), 0);
    EXPECT_GT(file->Size(), 4u);

    // A write still waits for the writer, and goes through once it is done.
    std::atomic<bool> saved{false};
    TAccountRecord copy = (*found)->record;
    copy.SetAlias("written-after-the-writer");
    std::thread writing([&] { saved = store.SaveAccount(0, copy, -1).ok(); });
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    EXPECT_FALSE(saved.load());
    writer.Release();
    writing.join();
    EXPECT_TRUE(saved.load());
}

std::string BytesOf(const TAccountRecord& record) {
    return std::string(reinterpret_cast<const char*>(record.Data()), AccountRecordSize);
}

// Adds some thousands of accounts to the demo domain; the position of the
// first comes back.
int32_t AddBulkAccounts(const std::string& usersFile, int count) {
    std::vector<TAccountRecord> added;
    for (int i = 0; i < count; ++i) {
        const std::string name = "bulk" + std::to_string(i);
        added.push_back(User(name, name, "pw-" + std::to_string(i)));
    }
    int32_t first = -1;
    return AppendAccountRecordsWhole(usersFile, added, &first) ? first : -1;
}

std::vector<std::string> RecordsIn(const std::string& usersFile) {
    std::vector<std::string> records;
    AccountFileReader reader;
    TAccountRecord record;
    if (reader.Open(usersFile)) {
        while (reader.Next(record))
            records.push_back(BytesOf(record));
    }
    return records;
}

TEST_F(ControldReads, ALocalWriterGoesOnWhileARemoteListingOfALargeDomainIsReadSlowly) {
    const auto usersFile = UsersFilePath(ConfigDir(), kDomain);
    ASSERT_TRUE(usersFile);
    constexpr int kAdded = 3000;
    const int32_t first = AddBulkAccounts(*usersFile, kAdded);
    ASSERT_GE(first, 0);
    const std::vector<std::string> before = RecordsIn(*usersFile);

    TCommUnit link;
    ASSERT_TRUE(ConnectAndLogIn(link, daemon_.Port()));
    Installation client(scratch_.Path() + "client/");
    RemoteStore store(client, link);
    ASSERT_TRUE(store.LoadSettingsRecord());
    AccountListing listing;
    ASSERT_TRUE(store.OpenAccounts(kDomain, listing));
    ASSERT_EQ(listing.Total(), static_cast<int32_t>(before.size()));

    // Every 500 records the reader stops while kestrova-admin rewrites an
    // account ahead of it in place, and one behind it.
    std::vector<int32_t> changed;
    std::vector<std::string> seen(before.size());
    int listed = 0;
    while (listing.Next()) {
        const int32_t position = listing.Position();
        ASSERT_GE(position, 0);
        ASSERT_LT(position, static_cast<int32_t>(before.size()));
        seen[static_cast<std::size_t>(position)] = BytesOf(listing.Record());
        if (++listed % 500 == 0) {
            for (const int32_t target : {position + 700, position - 300}) {
                if (target < first || target >= static_cast<int32_t>(before.size()))
                    continue;
                const std::string address = "bulk" + std::to_string(target - first) + "@" + kDomain;
                const RunResult set = Admin({"account", "set", address, "MailboxLimit=4321",
                                             "NameComment=rewritten while listed"});
                EXPECT_EQ(set.exitCode, 0) << set.err;
                changed.push_back(target);
            }
        }
    }
    EXPECT_FALSE(listing.Failed()) << listing.FailureMessage();
    EXPECT_EQ(listed, static_cast<int>(before.size()));
    ASSERT_FALSE(changed.empty());

    // Each record read is the one on disk before, or (rewritten ahead of the
    // reader) the one on disk after.
    const std::vector<std::string> after = RecordsIn(*usersFile);
    ASSERT_EQ(after.size(), before.size());
    for (std::size_t i = 0; i < before.size(); ++i) {
        const bool rewritten =
            std::find(changed.begin(), changed.end(), static_cast<int32_t>(i)) != changed.end();
        EXPECT_TRUE(seen[i] == before[i] || (rewritten && seen[i] == after[i])) << "record " << i;
        EXPECT_EQ(rewritten, after[i] != before[i]) << "record " << i;
    }
}

// A writer caught in the middle of rewriting a record (half of the new bytes
// on disk): the service's listing waits for that record instead of sending
// half of it.
TEST_F(ControldReads, AListingNeverSendsARecordHalfRewritten) {
    const auto usersFile = UsersFilePath(ConfigDir(), kDomain);
    ASSERT_TRUE(usersFile);
    const int32_t first = AddBulkAccounts(*usersFile, 400);
    ASSERT_GE(first, 0);
    const int32_t target = first + 300;
    TAccountRecord fresh;
    ASSERT_TRUE(ReadAccountRecord(*usersFile, target, fresh));
    // New bytes in both halves: the alias at the front, and bytes near the
    // end (the listing carries every byte as it is).
    fresh.SetAlias("rewritten-whole");
    fresh.Data()[AccountRecordSize - 3] ^= 0x5a;
    fresh.Data()[AccountRecordSize - 700] ^= 0xa5;
    std::string scrambled = BytesOf(fresh);
    ScrambleRecord(reinterpret_cast<uint8_t*>(scrambled.data()), scrambled.size(), 0);

    // The writer: the record's range locked as the store's writers lock it,
    // and the first half of the new bytes written.
    const int fd = ::open(ToHostPath(*usersFile).c_str(), O_RDWR | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    const off_t offset = static_cast<off_t>(target) * static_cast<off_t>(AccountRecordSize);
    struct flock range {};
    range.l_type = F_WRLCK;
    range.l_whence = SEEK_SET;
    range.l_start = offset;
    range.l_len = static_cast<off_t>(AccountRecordSize);
    ASSERT_EQ(::fcntl(fd, F_OFD_SETLKW, &range), 0);
    const std::size_t half = AccountRecordSize / 2;
    ASSERT_EQ(::pwrite(fd, scrambled.data(), half, offset), static_cast<ssize_t>(half));

    std::atomic<int32_t> reached{-1};
    std::string read;
    bool listedAll = false;
    std::thread reader([&] {
        TCommUnit link;
        Installation client(scratch_.Path() + "client/");
        RemoteStore store(client, link);
        AccountListing listing;
        if (!ConnectAndLogIn(link, daemon_.Port()) || !store.LoadSettingsRecord() ||
            !store.OpenAccounts(kDomain, listing))
            return;
        int listed = 0;
        while (listing.Next()) {
            ++listed;
            if (listing.Position() == target)
                read = BytesOf(listing.Record());
            reached = listing.Position();
        }
        listedAll = !listing.Failed() && listed == listing.Total();
    });
    // The listing asks for records in runs that grow (64, 128, 256): once the
    // reader has a record of the first runs, the run that holds this record
    // is under way; give the service a moment to come to it.
    for (int i = 0; i < 6000 && reached.load() < 100; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    ASSERT_EQ(::pwrite(fd, scrambled.data() + half, AccountRecordSize - half,
                       offset + static_cast<off_t>(half)),
              static_cast<ssize_t>(AccountRecordSize - half));
    range.l_type = F_UNLCK;
    ASSERT_EQ(::fcntl(fd, F_OFD_SETLK, &range), 0);
    ::close(fd);
    reader.join();
    EXPECT_TRUE(listedAll);
    EXPECT_TRUE(read == BytesOf(fresh)) << "the record was read half rewritten";
}

// Clients adding one address at once through the Control service, each
// asking for the append only while the alias is free (as a change carried to
// many servers does): the check and the append are one step of the service's
// writer, so the address is added once and the others are refused, adding
// nothing. A taken alias is refused and leaves users.cfg as it was.
TEST_F(ControldReads, AnAppendWhileTheAliasIsFreeAddsAnAddressOnlyOnce) {
    const auto usersFile = UsersFilePath(ConfigDir(), kDomain);
    ASSERT_TRUE(usersFile);
    const auto withAlias = [&](const std::string& alias) {
        int found = 0;
        AccountFileReader reader;
        TAccountRecord record;
        if (reader.Open(*usersFile)) {
            while (reader.Next(record))
                found += record.Alias() == alias;
        }
        return found;
    };
    ASSERT_EQ(withAlias("mary;mary.jones"), 1);
    const std::vector<std::string> before = RecordsIn(*usersFile);
    {
        TCommUnit link;
        ASSERT_TRUE(ConnectAndLogIn(link, daemon_.Port()));
        Installation client(scratch_.Path() + "client/");
        RemoteStore store(client, link);
        ASSERT_TRUE(store.LoadSettingsRecord());
        const auto taken = store.AddAccountWhileAliasFree(0, User("mary.jones", "mary2", "secret"));
        EXPECT_FALSE(taken);
        EXPECT_TRUE(IsStaleRecordRefusal(taken.status())) << taken.message();
        EXPECT_EQ(RecordsIn(*usersFile), before);
        link.CloseLink();
    }

    constexpr int kClients = 6;
    std::atomic<int> ready{0};
    std::atomic<int> added{0};
    std::atomic<int> refused{0};
    std::vector<std::thread> clients;
    for (int i = 0; i < kClients; ++i) {
        clients.emplace_back([&, i] {
            TCommUnit link;
            Installation client(scratch_.Path() + "client" + std::to_string(i) + "/");
            RemoteStore store(client, link);
            const bool up = ConnectAndLogIn(link, daemon_.Port()) && store.LoadSettingsRecord();
            ++ready;
            while (ready.load() < kClients)
                std::this_thread::yield();
            if (!up)
                return;
            const auto saved =
                store.AddAccountWhileAliasFree(0, User("racer", "racer" + std::to_string(i), "pw"));
            if (saved)
                ++added;
            else if (IsStaleRecordRefusal(saved.status()))
                ++refused;
            link.CloseLink();
        });
    }
    for (std::thread& t : clients)
        t.join();
    EXPECT_EQ(added.load(), 1);
    EXPECT_EQ(refused.load(), kClients - 1);
    EXPECT_EQ(withAlias("racer"), 1);
    EXPECT_EQ(RecordsIn(*usersFile).size(), before.size() + 1);
}

} // namespace
} // namespace kestrova::test
