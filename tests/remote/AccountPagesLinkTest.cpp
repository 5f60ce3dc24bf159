// A domain's accounts A–Z through a real kestrova-controld (4156) and the
// mailbox sizes it measures (4157): the pages put together are the aliases
// sorted by this test's own folding, a rename by another program between two
// pages is seen, only an administrator who logged in is answered, and only
// the mailboxes inside the served mail directory are measured.

#include "RemoteTestSupport.h"
#include "remote/client/AccountPagesClient.h"
#include "remote/link/CommUnit.h"
#include "store/accounts/AccountFile.h"
#include "store/accounts/AccountRecord.h"
#include "store/accounts/MailboxUsage.h"
#include "support/FileSystem.h"

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <future>
#include <gtest/gtest.h>
#include <tuple>

namespace kestrova::test {
namespace {

using namespace kestrova::remote;

// Latin-1 letters in lower case: A–Z and À–Þ but the multiplication sign.
std::string Fold(std::string_view text) {
    std::string out(text);
    for (char& c : out) {
        const auto b = static_cast<unsigned char>(c);
        if ((b >= 'A' && b <= 'Z') || (b >= 0xC0 && b <= 0xDE && b != 0xD7))
            c = static_cast<char>(b + 32);
    }
    return out;
}

struct Entry {
    int32_t position = 0;
    std::string alias;
    friend bool operator==(const Entry&, const Entry&) = default;
};

// The A–Z order by the first alias shown with its domain, folded; the same
// key goes by the stored text, then by the record's number.
std::vector<Entry> Sorted(const std::vector<std::string>& aliases) {
    std::vector<std::tuple<std::string, std::string, int32_t>> keyed;
    for (std::size_t i = 0; i < aliases.size(); ++i) {
        const std::string& a = aliases[i];
        keyed.emplace_back(Fold(a.substr(0, a.find(';'))) + "@", a, static_cast<int32_t>(i));
    }
    std::sort(keyed.begin(), keyed.end(), [](const auto& x, const auto& y) {
        const auto bytes = [](const std::string& s) {
            return std::vector<unsigned char>(s.begin(), s.end());
        };
        return std::make_tuple(bytes(std::get<0>(x)), bytes(std::get<1>(x)), std::get<2>(x)) <
               std::make_tuple(bytes(std::get<0>(y)), bytes(std::get<1>(y)), std::get<2>(y));
    });
    std::vector<Entry> out;
    for (const auto& [key, alias, position] : keyed)
        out.push_back({position, alias});
    return out;
}

class AccountPagesLink : public ::testing::Test {
protected:
    void SetUp() override {
        served_ = MakeDemoInstallation(scratch_, "served");
        ASSERT_FALSE(served_.empty());
        ASSERT_EQ(RunAdmin(scratch_, {"--install", served_, "domain", "add", "big.test"}).exitCode,
                  0);
        ASSERT_TRUE(ForceDirectories(served_ + "config/big.test"));
    }
    void WriteUsers(const std::vector<TAccountRecord>& records) {
        ASSERT_TRUE(ReplaceAccountFile(served_ + "config/big.test/users.cfg", records).ok());
    }
    static TAccountRecord User(const std::string& alias) {
        TAccountRecord r;
        r.SetKind(AccountKindCode::User);
        r.SetAlias(alias);
        r.User().SetUsername(alias.substr(0, alias.find(';')));
        r.User().SetMailboxPath("big.test\\" + alias.substr(0, alias.find(';')) + "\\");
        return r;
    }
    // One page through the client, or nothing when it was not given.
    static std::optional<std::vector<Entry>> Page(TCommUnit& link, int32_t first, int32_t count,
                                                  int32_t* total = nullptr) {
        AccountListing listing;
        const StoreResult<bool> opened =
            OpenAlphabeticalListing(link, "big.test", first, count, listing);
        if (!opened.ok() || !*opened)
            return std::nullopt;
        std::vector<Entry> page;
        while (listing.Next())
            page.push_back({listing.Position(), listing.Record().Alias()});
        if (listing.Failed())
            return std::nullopt;
        if (total)
            *total = listing.Total();
        return page;
    }

    ScratchDir scratch_;
    std::string served_;
    ControldProcess daemon_;
};

TEST_F(AccountPagesLink, PagesPutTogetherAreTheAliasesSortedAndARenameBetweenThemIsSeen) {
    constexpr int32_t kUsers = 2300;
    std::vector<std::string> aliases;
    for (int32_t i = 0; i < kUsers; ++i) {
        std::string alias = std::string(1, static_cast<char>('a' + (i * 7) % 26)) +
                            std::to_string((i * 7919) % 10007);
        if (i % 5 == 0)
            alias[0] = static_cast<char>(alias[0] - 32);
        aliases.push_back(alias);
    }
    // Latin-1 letters, a second alias, and one key spelt in two cases.
    aliases[3] = "\xC9lise";       // Élise, after every "e…" as a byte
    aliases[4] = "\xE9mile";       // émile
    aliases[5] = "mmm;aaa-second"; // sorts by "mmm"
    aliases[6] = "Twin";
    aliases[7] = "twin";
    std::vector<TAccountRecord> records;
    for (const std::string& alias : aliases)
        records.push_back(User(alias));
    WriteUsers(records);
    ASSERT_TRUE(daemon_.Start(served_));
    TCommUnit link;
    ASSERT_TRUE(ConnectAndLogIn(link, daemon_.Port()));

    const std::vector<Entry> order = Sorted(aliases);
    int32_t total = 0;
    const auto first = Page(link, 0, 1000, &total);
    ASSERT_TRUE(first.has_value());
    EXPECT_EQ(total, kUsers);
    EXPECT_EQ(*first, std::vector<Entry>(order.begin(), order.begin() + 1000));
    const auto second = Page(link, 1000, 1000);
    ASSERT_TRUE(second.has_value());
    EXPECT_EQ(*second, std::vector<Entry>(order.begin() + 1000, order.begin() + 2000));

    // Another program renames an account of the first page to the last A–Z.
    const Entry renamed = order[17];
    ASSERT_EQ(renamed.alias.find_first_of(";\xC9\xE9"), std::string::npos);
    const RunResult set =
        RunAdmin(scratch_, {"--install", served_, "account", "set", renamed.alias + "@big.test",
                            "Alias=zzzz", "--no-password"});
    ASSERT_EQ(set.exitCode, 0) << set.err;
    aliases[static_cast<std::size_t>(renamed.position)] = "zzzz";
    const std::vector<Entry> now = Sorted(aliases);
    const auto third = Page(link, 2000, 1000);
    ASSERT_TRUE(third.has_value());
    EXPECT_EQ(*third, std::vector<Entry>(now.begin() + 2000, now.end()));
    EXPECT_NE(std::find(third->begin(), third->end(), Entry{renamed.position, "zzzz"}),
              third->end());
    // Small pages put together give the same, and a page beyond the end none.
    std::vector<Entry> together;
    for (int32_t at = 0; at < 120; at += 7) {
        const auto piece = Page(link, at, 7);
        ASSERT_TRUE(piece.has_value());
        together.insert(together.end(), piece->begin(), piece->end());
    }
    EXPECT_EQ(together, std::vector<Entry>(now.begin(), now.begin() + 126));
    const auto beyond = Page(link, kUsers + 5, 1000, &total);
    ASSERT_TRUE(beyond.has_value());
    EXPECT_TRUE(beyond->empty());
    EXPECT_EQ(total, kUsers);
    (void)link.CloseLink();
}

// The page and the sizes are answered to an administrator who logged in,
// as the listing is: a Domain Administrator (of another domain or any) is
// not let in, and nothing is answered before a log-in.
TEST_F(AccountPagesLink, OnlyAnAdministratorWhoLoggedInIsAnswered) {
    WriteUsers({User("alice"), User("bob")});
    const RunResult added =
        RunAdmin(scratch_, {"--install", served_, "account", "add", "example.org", "user",
                            "Alias=boss", "Password=b0ss-Pass", "DomainAdministrator=1"});
    ASSERT_EQ(added.exitCode, 0) << added.err;
    // A refused log-in is answered at once here.
    ASSERT_TRUE(daemon_.Start(served_, {"--failed-login-delay", "0"}));
    {
        TCommUnit link;
        EXPECT_FALSE(ConnectAndLogIn(link, daemon_.Port(), true, "boss@example.org", "b0ss-Pass"));
    }
    for (const LinkBuffer& request :
         {[] {
              LinkBuffer r = LinkBuffer::Request(LinkCommand::AccountPageAToZ);
              r.SetText(layout::AccountPageAToZ::Domain, "big.test", 95);
              r.SetI32(layout::AccountPageAToZ::Count, 10);
              return r;
          }(),
          MailboxUsageRequest("big.test", {"alice"})}) {
        TCommUnit link;
        ASSERT_TRUE(link.OpenLink("127.0.0.1", daemon_.Port()));
        EXPECT_FALSE(link.Exchange(request).has_value()) << "answered before a log-in";
    }
    TCommUnit admin;
    ASSERT_TRUE(ConnectAndLogIn(admin, daemon_.Port()));
    const auto page = Page(admin, 0, 10);
    ASSERT_TRUE(page.has_value());
    EXPECT_EQ(*page, (std::vector<Entry>{{0, "alice"}, {1, "bob"}}));
    (void)admin.CloseLink();
}

// The service measures the mailboxes it is asked about below its own mail
// directory: the regular files, never through a link; a mailbox elsewhere
// or behind a link, and a name of no User, are unknown. Asked without a
// wait (Post), the answer is the same.
TEST_F(AccountPagesLink, TheServiceMeasuresTheNamedMailboxesInsideItsMailDirectory) {
    const std::string mail = served_ + "mail/big.test/";
    const auto put = [](const std::string& path, std::size_t bytes) {
        std::filesystem::create_directories(std::filesystem::path(path).parent_path());
        std::ofstream(path, std::ios::binary) << std::string(bytes, 'm');
    };
    put(mail + "over/1.tmp", 1500);
    put(mail + "over/inbox/2.imap", 600);
    put(mail + "under/1.tmp", 500);
    put(scratch_.Path() + "elsewhere/1.tmp", 9000);
    std::filesystem::create_directories(mail);
    std::filesystem::create_directory_symlink(scratch_.Path() + "elsewhere", mail + "linked");
    TAccountRecord outside = User("outside");
    outside.User().SetMailboxPath(scratch_.Path() + "elsewhere/");
    TAccountRecord list;
    list.SetKind(AccountKindCode::MailingList);
    list.SetAlias("list");
    WriteUsers({User("over"), User("under"), outside, User("linked"), list});
    ASSERT_TRUE(daemon_.Start(served_));
    TCommUnit link;
    ASSERT_TRUE(ConnectAndLogIn(link, daemon_.Port()));
    const std::vector<std::string> names = {"over", "under", "outside", "linked", "list", "nobody"};
    const LinkBuffer request = MailboxUsageRequest("big.test", names);
    const auto check = [&](const std::optional<std::vector<std::optional<MailboxUsage>>>& got) {
        ASSERT_TRUE(got.has_value());
        ASSERT_EQ(got->size(), names.size());
        ASSERT_TRUE((*got)[0].has_value());
        EXPECT_EQ((*got)[0]->bytes, 2100u);
        EXPECT_EQ((*got)[0]->files, 2u);
        ASSERT_TRUE((*got)[1].has_value());
        EXPECT_EQ((*got)[1]->bytes, 500u);
        for (std::size_t i = 2; i < names.size(); ++i)
            EXPECT_FALSE((*got)[i].has_value()) << names[i];
    };
    check(ReadMailboxUsageReply(link.Exchange(request), names.size()));
    std::promise<std::optional<LinkBuffer>> posted;
    link.Post(request,
              [&posted](std::optional<LinkBuffer> reply) { posted.set_value(std::move(reply)); });
    auto arrived = posted.get_future();
    ASSERT_EQ(arrived.wait_for(std::chrono::seconds(20)), std::future_status::ready);
    check(ReadMailboxUsageReply(arrived.get(), names.size()));
    // The link goes on after the posted exchange.
    EXPECT_TRUE(Page(link, 0, 10).has_value());
    (void)link.CloseLink();
}

} // namespace
} // namespace kestrova::test
