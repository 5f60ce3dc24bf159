// Known answers for the byte layouts of the link's commands. The fixtures are
// written out byte by byte here, not built with the layout names the client
// and the server share: a wrong offset on both ends would still pass a round
// trip between them, but not these.
//
// The client is driven against a peer on a real socket that records each
// request as it arrives and answers a fixture reply; the server is asked with
// fixture requests and its replies are read at fixed offsets.

#include "RemoteTestSupport.h"
#include "monitor/trace/TraceRemote.h"
#include "monitor/trace/TraceWire.h"
#include "store/files/FileVersions.h"
#include "remote/client/AccountPagesClient.h"
#include "remote/client/RemoteFiles.h"
#include "remote/client/PolicyInfoClient.h"
#include "remote/client/RemoteStore.h"
#include "remote/crypto/LinkCipher.h"
#include "remote/link/CommUnit.h"
#include "remote/link/LinkFrame.h"
#include "remote/server/StoreServer.h"
#include "store/install/Installation.h"
#include "store/install/LocalStore.h"
#include "support/PathForm.h"

#include <atomic>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <gtest/gtest.h>
#include <mutex>
#include <thread>

namespace kestrova::test {
namespace {

using namespace kestrova::remote;

// A buffer of `size` zero bytes with fields put in by hand.
class Fixture {
public:
    explicit Fixture(std::size_t size) : bytes_(size, '\0') {}
    // A 32-bit little-endian integer.
    Fixture& I32(std::size_t at, uint32_t value) {
        for (int i = 0; i < 4; ++i)
            bytes_.at(at + static_cast<std::size_t>(i)) = static_cast<char>(value >> (8 * i));
        return *this;
    }
    Fixture& Byte(std::size_t at, uint8_t value) {
        bytes_.at(at) = static_cast<char>(value);
        return *this;
    }
    // A length byte, then the characters.
    Fixture& Ss(std::size_t at, std::string_view text) {
        bytes_.at(at) = static_cast<char>(text.size());
        bytes_.replace(at + 1, text.size(), text);
        return *this;
    }
    Fixture& Raw(std::size_t at, std::string_view bytes) {
        bytes_.replace(at, bytes.size(), bytes);
        return *this;
    }
    const std::string& Bytes() const { return bytes_; }

private:
    std::string bytes_;
};

// The first byte where two buffers differ, for a readable failure.
std::string FirstDifference(const std::string& got, const std::string& want) {
    if (got.size() != want.size())
        return "size " + std::to_string(got.size()) + " instead of " + std::to_string(want.size());
    for (std::size_t i = 0; i < got.size(); ++i)
        if (got[i] != want[i])
            return "byte " + std::to_string(i) + " is " +
                   std::to_string(static_cast<uint8_t>(got[i])) + " instead of " +
                   std::to_string(static_cast<uint8_t>(want[i]));
    return "";
}

// Accepts one connection, records every request (deciphered, no compression)
// and answers each with `answer(request)`.
class RecordingPeer {
public:
    using Answer = std::function<std::string(const std::string& request)>;

    explicit RecordingPeer(Answer answer) : answer_(std::move(answer)) {
        listener_ = socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        bind(listener_, reinterpret_cast<sockaddr*>(&a), sizeof a);
        listen(listener_, 1);
        socklen_t len = sizeof a;
        getsockname(listener_, reinterpret_cast<sockaddr*>(&a), &len);
        port_ = ntohs(a.sin_port);
        thread_ = std::thread([this] { Serve(); });
    }
    ~RecordingPeer() {
        shutdown(listener_, SHUT_RDWR);
        thread_.join();
        close(listener_);
    }
    int Port() const { return port_; }
    std::vector<std::string> Requests() {
        std::lock_guard lock(mutex_);
        return requests_;
    }

private:
    void Serve() {
        const int fd = accept(listener_, nullptr, nullptr);
        if (fd < 0)
            return;
        auto cipher = CreateLinkCipher();
        std::string frame;
        FrameReadOptions options;
        options.pollBudgetMs = 5000;
        while (ReadFrame(fd, frame, options) == FrameRead::Complete) {
            const auto request = OpenFrame(*cipher, frame, false);
            if (!request)
                break;
            {
                std::lock_guard lock(mutex_);
                requests_.push_back(*request);
            }
            if (!WriteAll(fd, SealFrame(*cipher, answer_(*request), false), 5000))
                break;
        }
        close(fd);
    }

    Answer answer_;
    int listener_ = -1;
    int port_ = 0;
    std::thread thread_;
    std::mutex mutex_;
    std::vector<std::string> requests_;
};

uint32_t CodeOf(const std::string& request) {
    uint32_t code = 0;
    for (int i = 3; i >= 0; --i)
        code = (code << 8) | static_cast<uint8_t>(request.at(static_cast<std::size_t>(i)));
    return code;
}

// A 2848-byte account record with a recognisable pattern.
std::string PatternRecord() {
    std::string record(2848, '\0');
    for (std::size_t i = 0; i < record.size(); ++i)
        record[i] = static_cast<char>((i * 7 + 3) % 251);
    return record;
}

TEST(CommandLayout, TheClientWritesAndReadsTheAccountCommandsAtTheirOffsets) {
    const std::string pattern = PatternRecord();
    RecordingPeer peer([&](const std::string& request) -> std::string {
        switch (CodeOf(request)) {
        case 4102: // saved at position 7
            return Fixture(2864).I32(4, 7).Bytes();
        case 4109: // 3 accounts
            return Fixture(364).I32(4, 3).Bytes();
        case 4110: // the record, its position 2; not the end
            return Fixture(2864).Raw(8, pattern).I32(2856, 2).Bytes();
        case 4114:
            return Fixture(264).I32(4, 42).Bytes();
        case 4127:
            return Fixture(780).Byte(776, 1).Bytes();
        case 4128:
            return Fixture(520).Byte(516, 1).Bytes();
        default:
            return Fixture(4).Bytes();
        }
    });
    TCommUnit link;
    ASSERT_TRUE(link.OpenLink("127.0.0.1", peer.Port()));
    ScratchDir scratch;
    Installation client(scratch.Path());
    RemoteStore store(client, link);

    TAccountRecord record;
    std::memcpy(record.Data(), pattern.data(), pattern.size());
    auto saved = store.SaveAccount(5, record, -1, 0xA1B2C3D4u);
    ASSERT_TRUE(saved);
    EXPECT_EQ(*saved, 7);
    ASSERT_TRUE(store.DeleteAccount(2, 9, 0x01020304u));
    AccountListing listing;
    AccountListingOptions options = AccountListingOptions::Skipping(1);
    options.filter = "x";
    options.option = 0x5A;
    ASSERT_TRUE(store.OpenAccounts("b.example", listing, options));
    ASSERT_TRUE(listing.Next());
    EXPECT_EQ(listing.Position(), 2);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(listing.Record().Data()), 2848), pattern);
    auto counted = store.CountUserAccounts("c.example");
    ASSERT_TRUE(counted);
    EXPECT_EQ(*counted, 42);
    auto clash = store.MailboxPasswordClash("jo", "pw", "jo;joe", 4);
    ASSERT_TRUE(clash);
    EXPECT_TRUE(*clash);
    auto free = store.IsAliasFree("d.example", "new");
    ASSERT_TRUE(free);
    EXPECT_TRUE(*free);
    listing.Close();

    const std::vector<std::string> want = {
        Fixture(2864)
            .I32(0, 4102)
            .I32(4, 0xFFFFFFFFu)
            .I32(8, 5)
            .I32(12, 0xA1B2C3D4u)
            .Raw(16, pattern)
            .Bytes(),
        Fixture(2864).I32(0, 4104).I32(4, 9).I32(8, 2).I32(12, 0x01020304u).Bytes(),
        Fixture(364).I32(0, 4109).I32(4, 1).Ss(8, "b.example").Ss(104, "x").Byte(360, 0x5A).Bytes(),
        // The two records after the skipped one and one more for the end, in
        // one run.
        Fixture(2864).I32(0, 4110).Bytes(),
        Fixture(2864).I32(0, 4110).Bytes(),
        Fixture(2864).I32(0, 4110).Bytes(),
        Fixture(264).I32(0, 4114).Ss(8, "c.example").Bytes(),
        Fixture(780).I32(0, 4127).Ss(4, "jo").Ss(260, "pw").Ss(516, "jo;joe").I32(772, 4).Bytes(),
        Fixture(520).I32(0, 4128).Ss(4, "new").Ss(260, "d.example").Bytes(),
        Fixture(2864).I32(0, 4111).Bytes(),
    };
    const auto got = peer.Requests();
    ASSERT_EQ(got.size(), want.size());
    for (std::size_t i = 0; i < want.size(); ++i)
        EXPECT_EQ(FirstDifference(got[i], want[i]), "") << "request of " << CodeOf(want[i]);
    (void)link.CloseLink();
}

TEST(CommandLayout, TheClientWritesTheDomainCommandsAtTheirOffsets) {
    RecordingPeer peer([](const std::string& request) -> std::string {
        switch (CodeOf(request)) {
        case 4113:
            return Fixture(264).I32(4, 3).Ss(8, "10.0.0.1;10.0.0.2").Bytes();
        default:
            return Fixture(4).Bytes();
        }
    });
    TCommUnit link;
    ASSERT_TRUE(link.OpenLink("127.0.0.1", peer.Port()));
    ScratchDir scratch;
    Installation client(scratch.Path());
    RemoteStore store(client, link);

    ASSERT_TRUE(store.AddDomainToBackend("new.example"));
    (void)store.RenameDomain("old.example", "new.example"); // no table here: only the wire
    std::string bindings;
    ASSERT_TRUE(store.GetDomainBindings(3, bindings));
    EXPECT_EQ(bindings, "10.0.0.1;10.0.0.2");
    ASSERT_TRUE(store.DeleteDomainFiles(6, "gone.example"));

    const std::vector<std::string> want = {
        Fixture(260).I32(0, 4124).Ss(4, "new.example").Bytes(),
        Fixture(516).I32(0, 4125).Ss(4, "old.example").Ss(260, "new.example").Bytes(),
        Fixture(264).I32(0, 4113).I32(4, 3).Bytes(),
        Fixture(908).I32(0, 4101).I32(4, 6).Ss(8, "gone.example").Bytes(),
    };
    const auto got = peer.Requests();
    ASSERT_EQ(got.size(), want.size());
    for (std::size_t i = 0; i < want.size(); ++i)
        EXPECT_EQ(FirstDifference(got[i], want[i]), "") << "request of " << CodeOf(want[i]);
    (void)link.CloseLink();
}

TEST(CommandLayout, TheClientLogsInAndNegotiatesAtTheirOffsets) {
    RecordingPeer peer([](const std::string& request) -> std::string {
        if (CodeOf(request) == 4137)
            return Fixture(8).Byte(4, 0).Bytes();
        return Fixture(772).Ss(516, "Fixture Server 9").Bytes();
    });
    TCommUnit link;
    ASSERT_TRUE(link.OpenLink("127.0.0.1", peer.Port()));
    link.NegotiateCompression();
    std::string identification;
    ASSERT_TRUE(LogInToServer(link, "root@x.example", "secret", &identification));
    EXPECT_EQ(identification, "Fixture Server 9");
    const std::vector<std::string> want = {
        Fixture(8).I32(0, 4137).I32(4, 1).Bytes(),
        Fixture(772).I32(0, 4096).Ss(4, "root@x.example").Ss(260, "secret").Bytes(),
    };
    const auto got = peer.Requests();
    ASSERT_EQ(got.size(), want.size());
    for (std::size_t i = 0; i < want.size(); ++i)
        EXPECT_EQ(FirstDifference(got[i], want[i]), "") << "request of " << CodeOf(want[i]);
    (void)link.CloseLink();
}

// The server, asked with fixture requests on the demo installation.
class ServerLayout : public testing::Test {
protected:
    void SetUp() override {
        dir_ = MakeDemoInstallation(scratch_, "served");
        ASSERT_FALSE(dir_.empty());
        installation_ = std::make_unique<Installation>(dir_);
        ASSERT_TRUE(LocalStore(*installation_).LoadSettingsRecord());
        server_ = std::make_unique<StoreServer>(*installation_);
        const std::string reply =
            Ask(Fixture(772).I32(0, 4096).Ss(4, kDemoAdmin).Ss(260, kDemoAdminPassword).Bytes());
        ASSERT_EQ(reply.substr(0, 4), std::string(4, '\0'));
        ASSERT_GT(reply.size(), 516u);
        EXPECT_GT(static_cast<uint8_t>(reply[516]), 0) << "an identification at 516";
    }
    std::string Ask(const std::string& request) {
        const auto reply = server_->Answer(session_, LinkBuffer(request));
        return reply ? std::string(reply->View()) : std::string();
    }
    static int32_t I32At(const std::string& bytes, std::size_t at) {
        uint32_t v = 0;
        for (int i = 3; i >= 0; --i)
            v = (v << 8) | static_cast<uint8_t>(bytes.at(at + static_cast<std::size_t>(i)));
        return static_cast<int32_t>(v);
    }

    ScratchDir scratch_;
    std::string dir_;
    std::unique_ptr<Installation> installation_;
    std::unique_ptr<StoreServer> server_;
    StoreServer::Session session_;
};

TEST_F(ServerLayout, AnswersTheAccountCommandsAtTheirOffsets) {
    const std::string domain = "kestrova-demo.test";
    // The listing: the count at +4, then each record at +8 with its position
    // at +2856, and the end byte at +2860.
    const std::string opened = Ask(Fixture(364).I32(0, 4109).Ss(8, domain).Bytes());
    ASSERT_EQ(I32At(opened, 0), 0);
    const int32_t total = I32At(opened, 4);
    ASSERT_GT(total, 1);
    std::vector<std::string> aliases;
    for (int i = 0; i <= total; ++i) {
        const std::string next = Ask(Fixture(2864).I32(0, 4110).Bytes());
        ASSERT_EQ(next.size(), 2864u);
        if (next[2860] != 0)
            break;
        EXPECT_EQ(I32At(next, 2856), i);
        TAccountRecord record;
        std::memcpy(record.Data(), next.data() + 8, 2848);
        aliases.push_back(record.FirstAlias());
    }
    EXPECT_EQ(static_cast<int32_t>(aliases.size()), total);
    EXPECT_NE(std::find(aliases.begin(), aliases.end(), "john"), aliases.end());
    (void)Ask(Fixture(2864).I32(0, 4111).Bytes());

    // A new account: position -1 at +4, the domain index at +8, the record
    // at +16; the reply says where it went at +4.
    TAccountRecord added;
    added.SetAlias("fixture");
    added.User().SetUsername("fixture");
    const std::string saved =
        Ask(Fixture(2864)
                .I32(0, 4102)
                .I32(4, 0xFFFFFFFFu)
                .I32(8, 0)
                .Raw(16, std::string_view(reinterpret_cast<const char*>(added.Data()), 2848))
                .Bytes());
    ASSERT_EQ(I32At(saved, 0), 0);
    EXPECT_EQ(I32At(saved, 4), total);

    // The checks: a taken and a free alias (+516), and the count (+4).
    const auto freeByte = [&](const std::string& alias) {
        return Ask(Fixture(520).I32(0, 4128).Ss(4, alias).Ss(260, domain).Bytes()).at(516);
    };
    EXPECT_EQ(freeByte("fixture"), 0);
    EXPECT_EQ(freeByte("nobody-has-this"), 1);
    const std::string counted = Ask(Fixture(264).I32(0, 4114).Ss(8, domain).Bytes());
    EXPECT_EQ(I32At(counted, 4), *LocalStore(*installation_).CountUserAccounts(domain));

    // Found by address: the found byte at +4, the domain ss(255) at +8, its
    // position plus one at +260 and the record at +264, in 3112 bytes.
    const std::string found = Ask(Fixture(3112).I32(0, 4135).Ss(5, "fixture@" + domain).Bytes());
    ASSERT_EQ(found.size(), 264u + 2848u);
    EXPECT_NE(found[4], 0);
    EXPECT_EQ(found.substr(8, 19), std::string("\x12") + domain);
    EXPECT_EQ(I32At(found, 260), total + 1);
    TAccountRecord record;
    std::memcpy(record.Data(), found.data() + 264, 2848);
    EXPECT_EQ(record.FirstAlias(), "fixture");
    const std::string john = Ask(Fixture(3112).I32(0, 4135).Ss(5, "JOHN@" + domain).Bytes());
    std::memcpy(record.Data(), john.data() + 264, 2848);
    EXPECT_EQ(record.FirstAlias(), "john");
    EXPECT_EQ(I32At(john, 260),
              1 + std::find(aliases.begin(), aliases.end(), "john") - aliases.begin());
    // Nobody: found byte 0 and no position.
    const std::string nobody = Ask(Fixture(3112).I32(0, 4135).Ss(5, "nobody@" + domain).Bytes());
    EXPECT_EQ(nobody[4], 0);
    EXPECT_EQ(I32At(nobody, 260), 0);
}

// 4156 and 4157 on the demo installation: the page's head (status, the
// code at +4, the total at +8, the first place at +12, the count at +16, a
// stamp at +20, the first and last alias ss(255) at +28 and +284) and its
// items of 2852 bytes from +540 (the record's number, then the record); the
// sizes' head (the code at +4, the count at +8) and their items of 16 bytes
// from +12 (the state, the files at +4, the bytes at +8, low word first).
TEST_F(ServerLayout, AnswersTheAToZPageAndTheMailboxSizesAtTheirOffsets) {
    const std::string domain = "kestrova-demo.test";
    const std::string page =
        Ask(Fixture(108).I32(0, 4156).I32(4, 1).Ss(8, domain).I32(104, 2).Bytes());
    ASSERT_EQ(page.size(), 540u + 2 * 2852u);
    EXPECT_EQ(I32At(page, 0), 0);
    EXPECT_EQ(I32At(page, 4), 4156);
    AccountListing listing;
    ASSERT_TRUE(LocalStore(*installation_).OpenAccounts(domain, listing).ok());
    std::vector<TAccountRecord> records;
    while (listing.Next())
        records.push_back(listing.Record());
    EXPECT_EQ(I32At(page, 8), static_cast<int32_t>(records.size()));
    EXPECT_EQ(I32At(page, 12), 1);
    EXPECT_EQ(I32At(page, 16), 2);
    EXPECT_NE(I32At(page, 20) | I32At(page, 24), 0) << "a stamp";
    for (std::size_t i = 0; i < 2; ++i) {
        const std::size_t at = 540 + i * 2852;
        const int32_t position = I32At(page, at);
        ASSERT_GE(position, 0);
        ASSERT_LT(position, static_cast<int32_t>(records.size()));
        const std::string& want = records[static_cast<std::size_t>(position)].Alias();
        EXPECT_EQ(page.substr(at + 4, 2848),
                  std::string(reinterpret_cast<const char*>(
                                  records[static_cast<std::size_t>(position)].Data()),
                              2848));
        EXPECT_EQ(page.substr(i == 0 ? 28 : 284, 1 + want.size()),
                  std::string(1, static_cast<char>(want.size())) + want);
    }
    // A domain that is not served: status 1 in the whole head.
    const std::string unknown =
        Ask(Fixture(108).I32(0, 4156).Ss(8, "nowhere.test").I32(104, 2).Bytes());
    EXPECT_EQ(FirstDifference(unknown, Fixture(540).I32(0, 1).I32(4, 4156).Bytes()), "");

    // john's mailbox as this test counts it: its regular files, no links.
    const std::string mailbox = dir_ + "mail/" + domain + "/john/";
    std::filesystem::create_directories(mailbox + "Work");
    { std::ofstream(mailbox + "Work/1.imap", std::ios::binary) << std::string(3000, 'x'); }
    uint64_t bytes = 0;
    uint32_t files = 0;
    for (const auto& e : std::filesystem::recursive_directory_iterator(mailbox)) {
        if (e.is_regular_file() && !e.is_symlink()) {
            bytes += e.file_size();
            ++files;
        }
    }
    const std::string sizes = Ask(Fixture(104)
                                      .I32(0, 4157)
                                      .Ss(4, domain)
                                      .I32(100, 2)
                                      .Bytes() +
                                  std::string("\x04john\x06nobody", 12));
    EXPECT_EQ(FirstDifference(sizes, Fixture(12 + 2 * 16)
                                         .I32(4, 4157)
                                         .I32(8, 2)
                                         .I32(16, files)
                                         .I32(20, static_cast<uint32_t>(bytes))
                                         .I32(24, static_cast<uint32_t>(bytes >> 32))
                                         .Byte(28, 1)
                                         .Bytes()),
              "");
    // Names that run past the request: refused whole.
    const std::string cut =
        Ask(Fixture(104).I32(0, 4157).Ss(4, domain).I32(100, 2).Bytes() + "\x04john\x09no");
    EXPECT_EQ(FirstDifference(cut, Fixture(12).I32(0, 1).I32(4, 4157).Bytes()), "");
}

// The client asks for an A–Z page as its first account alone, then the rest
// in one run of slices; slices cut from another order fail the listing; an
// older server (the status word alone) and a service whose accounts are in
// the database (status 2) give no A–Z page.
TEST(CommandLayout, TheClientAsksForAnAToZPageInSlicesAndFallsBackOnAnOlderServer) {
    const std::string pattern = PatternRecord();
    std::atomic<int> mode = 0;
    // A domain of three accounts whose A–Z places 0, 1, 2 are records 2, 1, 0.
    const auto page = [&](const std::string& request, uint32_t stamp) {
        const int32_t first = static_cast<int32_t>(CodeOf(request.substr(4, 4)));
        const int32_t count = static_cast<int32_t>(CodeOf(request.substr(104, 4)));
        const int32_t n = std::max(0, std::min(first + count, 3) - first);
        Fixture reply(540 + static_cast<std::size_t>(n) * 2852);
        reply.I32(4, 4156).I32(8, 3).I32(12, static_cast<uint32_t>(first)).I32(16, n).I32(20, stamp);
        for (int32_t i = 0; i < n; ++i) {
            std::string record = pattern;
            record[0] = static_cast<char>('a' + first + i);
            reply.I32(540 + static_cast<std::size_t>(i) * 2852, static_cast<uint32_t>(2 - first - i))
                .Raw(544 + static_cast<std::size_t>(i) * 2852, record);
        }
        return reply.Bytes();
    };
    RecordingPeer peer([&](const std::string& request) -> std::string {
        if (CodeOf(request) != 4156)
            return Fixture(4).I32(0, 1).Bytes();
        switch (mode.load()) {
        case 0:
            return page(request, 0x55667788);
        case 1: // the file changed after the first account was read
            return page(request, CodeOf(request.substr(4, 4)) == 0 ? 0x55667788 : 0x99);
        case 2: // a code this server does not know
            return Fixture(4).I32(0, 1).Bytes();
        default: // the accounts are in the database
            return Fixture(540).I32(0, 2).I32(4, 4156).Bytes();
        }
    });
    TCommUnit link;
    ASSERT_TRUE(link.OpenLink("127.0.0.1", peer.Port()));
    AccountListing listing;
    StoreResult<bool> opened = OpenAlphabeticalListing(link, "big.test", 0, 3, listing);
    ASSERT_TRUE(opened.ok());
    ASSERT_TRUE(*opened);
    EXPECT_EQ(listing.Total(), 3);
    std::vector<std::pair<int32_t, char>> got;
    while (listing.Next())
        got.emplace_back(listing.Position(), static_cast<char>(listing.Record().Data()[0]));
    EXPECT_FALSE(listing.Failed()) << listing.FailureMessage();
    EXPECT_EQ(got, (std::vector<std::pair<int32_t, char>>{{2, 'a'}, {1, 'b'}, {0, 'c'}}));
    const std::vector<std::string> want = {
        Fixture(108).I32(0, 4156).I32(4, 0).Ss(8, "big.test").I32(104, 1).Bytes(),
        Fixture(108).I32(0, 4156).I32(4, 1).Ss(8, "big.test").I32(104, 2).Bytes(),
    };
    auto requests = peer.Requests();
    ASSERT_EQ(requests.size(), want.size());
    for (std::size_t i = 0; i < want.size(); ++i)
        EXPECT_EQ(FirstDifference(requests[i], want[i]), "") << "request " << i;

    mode = 1;
    opened = OpenAlphabeticalListing(link, "big.test", 0, 3, listing);
    ASSERT_TRUE(opened.ok() && *opened);
    int handed = 0;
    while (listing.Next())
        ++handed;
    EXPECT_EQ(handed, 1);
    EXPECT_EQ(listing.FailureMessage(), kPageChangedMessage);
    for (int m : {2, 3}) {
        mode = m;
        opened = OpenAlphabeticalListing(link, "big.test", 0, 3, listing);
        ASSERT_TRUE(opened.ok()) << opened.message();
        EXPECT_FALSE(*opened) << "mode " << m;
    }
    EXPECT_TRUE(link.LinkIsUp());
    (void)link.CloseLink();
}

TEST_F(ServerLayout, AnswersTheDomainAndSettingsCommandsAtTheirOffsets) {
    // The settings: the version ss(19) at +4, the record from +24.
    const std::string settings = Ask(Fixture(4).I32(0, 4097).Bytes());
    ASSERT_EQ(settings.size(), 20368u);
    EXPECT_EQ(settings.substr(4, 6), std::string("\x05") + "5.0.0");
    EXPECT_EQ(settings.substr(24),
              std::string(reinterpret_cast<const char*>(installation_->Settings().Data()), 20344));
    // The table: its size at +4, the count at +8, the entries from +12.
    const std::string table = Ask(Fixture(12).I32(0, 4123).Bytes());
    const int32_t count = I32At(table, 8);
    ASSERT_GT(count, 0);
    EXPECT_EQ(I32At(table, 4), count * 96);
    EXPECT_EQ(table.substr(12, 1 + 18), std::string("\x12") + "kestrova-demo.test");
    // Bindings: set with the text at +8, read back at +8.
    ASSERT_EQ(I32At(Ask(Fixture(264).I32(0, 4112).I32(4, 0).Ss(8, "127.0.0.9").Bytes()), 0), 0);
    const std::string bindings = Ask(Fixture(264).I32(0, 4113).I32(4, 0).Bytes());
    EXPECT_EQ(bindings.substr(8, 10), std::string("\x09") + "127.0.0.9");
}

// The SHA-256 digests the conditional write carries, written out.
using namespace std::string_literals;
const std::string kDigestOfNothing = "\xe3\xb0\xc4\x42\x98\xfc\x1c\x14\x9a\xfb\xf4\xc8\x99\x6f\xb9"
                                     "\x24\x27\xae\x41\xe4\x64\x9b\x93\x4c\xa4\x95\x99\x1b\x78\x52"
                                     "\xb8\x55"s;
const std::string kDigestOfAbc =
    "\xba\x78\x16\xbf\x8f\x01\xcf\xea\x41\x41\x40\xde\x5d\xae\x22\x23"
    "\xb0\x03\x61\xa3\x96\x17\x7a\x9c\xb4\x10\xff\x61\xf2\x00\x15\xad"s;
const std::string kDigestOfV1 = "\x3b\xfc\x26\x95\x94\xef\x64\x92\x28\xe9\xa7\x4b\xab\x00\xf0\x42"
                                "\xef\xc9\x1d\x5a\xcc\x6f\xbe\xe3\x1a\x38\x2e\x80\xd4\x23\x88\xfe"s;
const std::string kDigestOfV2 = "\xfb\x04\xdc\xb6\x97\x0e\x4c\x3d\x18\x73\xde\x51\xfd\x5a\x50\xd7"
                                "\xbb\x46\xb3\x38\x31\x13\x60\x26\x65\xc3\x50\xec\x40\xb5\xf9\x90"s;

FileDigest DigestFrom(const std::string& bytes) {
    FileDigest digest{};
    std::memcpy(digest.data(), bytes.data(), digest.size());
    return digest;
}

// 4143: 4118's path (+4) and delete flag (+258), the digest of what was read
// at +260, the bytes from +296. A server that knows it answers 8 bytes with
// the code at +4 (status 3: the file changed); an older one's bare status
// word makes the client read the file again (4117) and write it with 4118
// only when it still holds what was read.
TEST(CommandLayout, TheClientSendsTheConditionalWriteAndFallsBackOnAnOlderServer) {
    ASSERT_TRUE(DigestOf("abc") == DigestFrom(kDigestOfAbc));
    ASSERT_TRUE(DigestOf("") == DigestFrom(kDigestOfNothing));
    std::atomic<int> conditional = 0, reads = 0;
    RecordingPeer peer([&](const std::string& request) -> std::string {
        switch (CodeOf(request)) {
        case 4143:
            switch (conditional++) {
            case 0: // done
                return Fixture(8).I32(4, 4143).Bytes();
            case 1: // the file changed
                return Fixture(8).I32(0, 3).I32(4, 4143).Bytes();
            default: // a code this server does not know
                return Fixture(4).I32(0, 1).Bytes();
            }
        case 4117: // still what was read, then someone else's bytes
            return Fixture(4).Bytes() + (reads++ == 0 ? "abc" : "theirs");
        default:
            return Fixture(4).Bytes();
        }
    });
    TCommUnit link;
    ASSERT_TRUE(link.OpenLink("127.0.0.1", peer.Port()));
    ScratchDir scratch;
    Installation client(scratch.Path());
    RemoteFiles files(client, link);
    const std::string path = client.Paths().ConfigDir + "rules.dat";

    EXPECT_TRUE(files.PutRemoteDataIfUnchanged(path, "dropped", DigestOf(""), true));
    EXPECT_TRUE(IsFileChangedRefusal(files.PutRemoteDataIfUnchanged(path, "new", DigestOf("abc"))));
    EXPECT_TRUE(files.PutRemoteDataIfUnchanged(path, "new", DigestOf("abc")));
    EXPECT_TRUE(IsFileChangedRefusal(files.PutRemoteDataIfUnchanged(path, "new", DigestOf("abc"))));

    const std::string write = Fixture(299)
                                  .I32(0, 4143)
                                  .Ss(4, "1rules.dat")
                                  .Raw(260, kDigestOfAbc)
                                  .Raw(296, "new")
                                  .Bytes();
    const std::string read = Fixture(260).I32(0, 4117).Ss(4, "1rules.dat").Bytes();
    const std::vector<std::string> want = {
        Fixture(296)
            .I32(0, 4143)
            .Ss(4, "1rules.dat")
            .Byte(258, 1)
            .Raw(260, kDigestOfNothing)
            .Bytes(),
        write,
        write,
        read,
        Fixture(263).I32(0, 4118).Ss(4, "1rules.dat").Raw(260, "new").Bytes(),
        write,
        read,
    };
    const auto got = peer.Requests();
    ASSERT_EQ(got.size(), want.size());
    for (std::size_t i = 0; i < want.size(); ++i)
        EXPECT_EQ(FirstDifference(got[i], want[i]), "") << "request " << i;
    (void)link.CloseLink();
}

TEST_F(ServerLayout, AnswersTheConditionalWriteAtItsOffsets) {
    const std::string file = ToHostPath(installation_->Paths().ConfigDir) + "fixture.dat";
    const auto ask = [&](const char* path, const std::string& digest, const std::string& bytes,
                         uint8_t remove = 0) {
        return Ask(
            Fixture(296).I32(0, 4143).Ss(4, path).Byte(258, remove).Raw(260, digest).Bytes() +
            bytes);
    };
    const std::string done = Fixture(8).I32(4, 4143).Bytes();
    const std::string changed = Fixture(8).I32(0, 3).I32(4, 4143).Bytes();
    struct Step {
        const char* what;
        std::string digest, bytes;
        uint8_t remove;
        std::string reply;
        const char* after; // nullptr: no file
    };
    const Step steps[] = {
        {"a missing file reads as no bytes", kDigestOfNothing, "v1", 0, done, "v1"},
        {"made meanwhile", kDigestOfNothing, "v2", 0, changed, "v1"},
        {"what was read", kDigestOfV1, "v2", 0, done, "v2"},
        {"a retry finds its own bytes", kDigestOfV1, "v2", 0, done, "v2"},
        {"a stale delete", kDigestOfV1, "", 1, changed, "v2"},
        {"a delete of what was read", kDigestOfV2, "", 1, done, nullptr},
        {"a delete of what is gone", kDigestOfV2, "", 1, done, nullptr},
        {"changed since, and gone", kDigestOfV2, "v3", 0, changed, nullptr},
    };
    for (const Step& step : steps) {
        SCOPED_TRACE(step.what);
        EXPECT_EQ(
            FirstDifference(ask("1fixture.dat", step.digest, step.bytes, step.remove), step.reply),
            "");
        EXPECT_EQ(std::filesystem::exists(file), step.after != nullptr);
        if (step.after) {
            EXPECT_EQ(ReadAll(file), step.after);
        }
    }
    // A path outside the installation: refused (2), still the full reply.
    EXPECT_EQ(FirstDifference(ask("0/etc/hostname", kDigestOfNothing, "x"),
                              Fixture(8).I32(0, 2).I32(4, 4143).Bytes()),
              "");
}

// 4144: the record as read at +8, the record wanted at +20352 (40696 bytes).
// The server answers 20352 bytes: the status, the code at +4 and the record
// as stored at +8. SMTPPortEdit is the word at +1028, POP3PortEdit at +1024.
TEST_F(ServerLayout, AnswersTheSettingsFieldWriteAtItsOffsets) {
    const std::string settings = Ask(Fixture(4).I32(0, 4097).Bytes());
    ASSERT_EQ(settings.size(), 20368u);
    const std::string read = settings.substr(24);
    const auto withWord = [](std::string record, std::size_t at, uint16_t value) {
        record[at] = static_cast<char>(value & 0xFF);
        record[at + 1] = static_cast<char>(value >> 8);
        return record;
    };
    const auto wordAt = [](const std::string& bytes, std::size_t at) {
        return static_cast<uint16_t>(static_cast<uint8_t>(bytes.at(at)) |
                                     (static_cast<uint8_t>(bytes.at(at + 1)) << 8));
    };
    // Another program changes the POP3 port after the writer read the record.
    {
        LocalStore local(*installation_);
        ASSERT_TRUE(local.LoadSettingsRecord());
        installation_->Settings().SetU16(1024, 1110);
        ASSERT_TRUE(local.StoreSettingsRecord());
    }
    const std::string merged = Ask(
        Fixture(40696).I32(0, 4144).Raw(8, read).Raw(20352, withWord(read, 1028, 2525)).Bytes());
    ASSERT_EQ(merged.size(), 20352u);
    EXPECT_EQ(I32At(merged, 0), 0);
    EXPECT_EQ(I32At(merged, 4), 4144);
    EXPECT_EQ(wordAt(merged, 8 + 1028), 2525);
    EXPECT_EQ(wordAt(merged, 8 + 1024), 1110) << "the other program's change was undone";
    {
        LocalStore local(*installation_);
        ASSERT_TRUE(local.LoadSettingsRecord());
        EXPECT_EQ(installation_->Settings().U16(1028), 2525);
        EXPECT_EQ(installation_->Settings().U16(1024), 1110);
    }
    // A writer that read the old SMTP port and wants another one: stale (3),
    // nothing stored.
    const std::string stale = Ask(
        Fixture(40696).I32(0, 4144).Raw(8, read).Raw(20352, withWord(read, 1028, 2626)).Bytes());
    ASSERT_EQ(stale.size(), 20352u);
    EXPECT_EQ(I32At(stale, 0), 3);
    EXPECT_EQ(I32At(stale, 4), 4144);
    LocalStore local(*installation_);
    ASSERT_TRUE(local.LoadSettingsRecord());
    EXPECT_EQ(installation_->Settings().U16(1028), 2525);
}

// The client sends what it read and what it wants; an older server's bare
// status word makes it read the record again (4097) and send the whole record
// (4098) only while the server's record is still the one it read.
TEST(CommandLayout, TheClientSendsTheSettingsFieldWriteAndFallsBackOnAnOlderServer) {
    std::string record(20344, '\0');
    for (std::size_t i = 0; i < record.size(); ++i)
        record[i] = static_cast<char>((i * 13 + 5) % 251);
    std::string changed = record;
    changed[1028] = '\x11';
    // The server's record, as the peer's thread keeps it.
    std::string server = record;
    int writes = 0, reads = 0;
    RecordingPeer peer([&](const std::string& request) -> std::string {
        switch (CodeOf(request)) {
        case 4097:
            if (reads++ == 2) // before the third save's read: someone else's change
                server[500] = '\x7f';
            return Fixture(24).Ss(4, "5.0.0").Bytes() + server;
        case 4098:
            server = request.substr(24);
            return Fixture(4).Bytes();
        case 4123:
            return Fixture(12).Bytes();
        case 4144:
            if (writes++ == 0) { // merged; the server's record comes back
                server = changed;
                return Fixture(8).I32(4, 4144).Bytes() + server;
            }
            return Fixture(4).I32(0, 1).Bytes(); // a code this server does not know
        default:
            return Fixture(4).Bytes();
        }
    });
    TCommUnit link;
    ASSERT_TRUE(link.OpenLink("127.0.0.1", peer.Port()));
    ScratchDir scratch;
    Installation client(scratch.Path());
    RemoteStore store(client, link);
    ASSERT_TRUE(store.LoadSettingsRecord());
    client.Settings().SetU8(1028, 0x11);
    EXPECT_TRUE(store.StoreSettingsRecord());
    // The second save goes to a server without 4144: its record is still the
    // one stored by the first, so the whole record follows.
    client.Settings().SetU8(1029, 0x22);
    EXPECT_TRUE(store.StoreSettingsRecord());
    // The third finds the server's record changed: refused, nothing sent.
    client.Settings().SetU8(1029, 0x33);
    const Status refused = store.StoreSettingsRecord();
    EXPECT_EQ(refused.message(), std::string(kStaleSettingsMessage));

    // The domain table's count (+7020) and form (+7001) are this side's, as
    // the empty table made them.
    const auto withTable = [](std::string bytes) {
        bytes.replace(7020, 4, std::string(4, '\0'));
        bytes[7001] = 1;
        return bytes;
    };
    std::string second = withTable(changed);
    second[1029] = '\x22';
    std::string third = second;
    third[1029] = '\x33';
    const std::vector<std::string> want = {
        Fixture(4).I32(0, 4097).Bytes(),
        Fixture(12).I32(0, 4123).Bytes(),
        Fixture(40696).I32(0, 4144).Raw(8, record).Raw(20352, withTable(changed)).Bytes(),
        Fixture(40696).I32(0, 4144).Raw(8, changed).Raw(20352, second).Bytes(),
        Fixture(4).I32(0, 4097).Bytes(),
        Fixture(24).I32(0, 4098).Bytes() + second,
        Fixture(40696).I32(0, 4144).Raw(8, second).Raw(20352, third).Bytes(),
        Fixture(4).I32(0, 4097).Bytes(),
    };
    const auto got = peer.Requests();
    ASSERT_EQ(got.size(), want.size());
    for (std::size_t i = 0; i < want.size(); ++i)
        EXPECT_EQ(FirstDifference(got[i], want[i]), "") << "request " << i;
    (void)link.CloseLink();
}


// 4150: the name at +4 (ss(255)), the domain's settings record (898 bytes)
// at +260 and the binding list at +1160 (ss(255)): 1416 bytes. A service
// that knows it answers 8 bytes, the code echoed at +4 (status 2: the
// domain exists already); one that does not answers the status word alone,
// and the client then adds the domain in the old steps (4124 first).
TEST(CommandLayout, TheClientAddsADomainInOneCommandAndFallsBackOnAnOlderServer) {
    TDomainConfig record = DefaultDomainConfig();
    std::string bytes(reinterpret_cast<const char*>(record.Data()), sizeof record);
    for (std::size_t i = 0; i < bytes.size(); ++i)
        bytes[i] = static_cast<char>((i * 7 + 3) % 251);
    std::memcpy(record.Data(), bytes.data(), bytes.size());
    ASSERT_EQ(bytes.size(), 898u);
    std::atomic<int> asked = 0;
    RecordingPeer peer([&](const std::string& request) -> std::string {
        switch (CodeOf(request)) {
        case 4150:
            switch (asked++) {
            case 0:
                return Fixture(8).I32(4, 4150).Bytes();
            case 1:
                return Fixture(4).I32(0, 1).Bytes(); // a code this server does not know
            default:
                return Fixture(8).I32(0, 2).I32(4, 4150).Bytes();
            }
        case 4123:
            return Fixture(12).Bytes();
        default: // 4124 refused: the old steps stop there
            return Fixture(4).I32(0, 1).Bytes();
        }
    });
    TCommUnit link;
    ASSERT_TRUE(link.OpenLink("127.0.0.1", peer.Port()));
    ScratchDir scratch;
    Installation client(scratch.Path());
    RemoteStore store(client, link);
    EXPECT_TRUE(store.AddDomain("new.example", record, "192.0.2.1"));
    EXPECT_FALSE(store.AddDomain("old.example", record, ""));
    const Status exists = store.AddDomain("new.example", record, "");
    EXPECT_NE(exists.message().find("exists already"), std::string::npos) << exists.message();
    const std::vector<std::string> want = {
        Fixture(1416).I32(0, 4150).Ss(4, "new.example").Raw(260, bytes).Ss(1160, "192.0.2.1").Bytes(),
        Fixture(12).I32(0, 4123).Bytes(),
        Fixture(1416).I32(0, 4150).Ss(4, "old.example").Raw(260, bytes).Bytes(),
        Fixture(260).I32(0, 4124).Ss(4, "old.example").Bytes(),
        Fixture(1416).I32(0, 4150).Ss(4, "new.example").Raw(260, bytes).Bytes(),
    };
    const auto got = peer.Requests();
    ASSERT_EQ(got.size(), want.size());
    for (std::size_t i = 0; i < want.size(); ++i)
        EXPECT_EQ(FirstDifference(got[i], want[i]), "") << "request " << i;
    (void)link.CloseLink();
}

// 4145: the account's address at +4 (ss(255)), 260 bytes. The reply is the
// status, the byte length of the names at +4 and the names from +8, each
// followed by ";". A service that does not know the command answers the
// status word alone, and the client then has no list (the window shows
// "Inbox" and keeps each rule's folder as written).
TEST(CommandLayout, TheClientAsksForTheImapFoldersAndFallsBackOnAnOlderServer) {
    std::atomic<int> asked = 0;
    RecordingPeer peer([&](const std::string& request) -> std::string {
        if (CodeOf(request) != 4145)
            return Fixture(4).Bytes();
        switch (asked++) {
        case 0:
            return Fixture(8).I32(4, 19).Bytes() + "Junk;Work;Work\\Old;";
        case 1: // a length that reaches past the reply
            return Fixture(8).I32(4, 999).Bytes() + "Junk;";
        default: // a code this server does not know
            return Fixture(4).I32(0, 1).Bytes();
        }
    });
    TCommUnit link;
    ASSERT_TRUE(link.OpenLink("127.0.0.1", peer.Port()));
    const auto listed = QueryImapFolders(link, "john@kestrova-demo.test");
    ASSERT_TRUE(listed.has_value());
    EXPECT_EQ(*listed, (std::vector<std::string>{"Junk", "Work", "Work\\Old"}));
    EXPECT_FALSE(QueryImapFolders(link, "john@kestrova-demo.test").has_value());
    EXPECT_FALSE(QueryImapFolders(link, "john@kestrova-demo.test").has_value());
    const std::string want = Fixture(260).I32(0, 4145).Ss(4, "john@kestrova-demo.test").Bytes();
    const auto got = peer.Requests();
    ASSERT_EQ(got.size(), 3u);
    for (const std::string& request : got)
        EXPECT_EQ(FirstDifference(request, want), "");
    (void)link.CloseLink();
}

TEST(CommandLayout, TheServiceAnswersTheImapFoldersAtTheirOffsets) {
    ScratchDir scratch;
    const std::string dir = MakeDemoInstallation(scratch, "demo");
    ASSERT_FALSE(dir.empty());
    // Only the account's own folders: no shared folders are served.
    std::filesystem::remove(dir + "config/sharedimap.dat");
    const std::string mailbox = dir + "mail/kestrova-demo.test/john/";
    std::filesystem::create_directories(mailbox + "Work/Old");
    std::filesystem::create_directories(mailbox + ".hidden");
    ControldProcess daemon;
    ASSERT_TRUE(daemon.Start(dir));
    TCommUnit link;
    ASSERT_TRUE(ConnectAndLogIn(link, daemon.Port()));
    const auto ask = [&link](std::string_view address) {
        const auto reply =
            link.Exchange(LinkBuffer(Fixture(260).I32(0, 4145).Ss(4, address).Bytes()));
        return reply ? std::string(reply->View()) : std::string("no reply");
    };
    EXPECT_EQ(FirstDifference(ask("john@kestrova-demo.test"),
                              Fixture(8).I32(4, 14).Bytes() + "Work;Work\\Old;"),
              "");
    // No such account: status 1, no names.
    EXPECT_EQ(FirstDifference(ask("nobody@kestrova-demo.test"), Fixture(8).I32(0, 1).Bytes()), "");
    (void)link.CloseLink();
}

// One session's facts as a page carries them, written out byte by byte:
// SMTP, ended, refused, identifier 0x2A, five seconds long,
// one unparsed line, day, IP, protocol, direction, clock, no log-in, the
// refusal 550 as greeting-less final reply, and one message from a@b.test to
// c@d.test (refused 550) of 77 bytes.
std::string TraceRecordFixture() {
    auto u32 = [](uint32_t v) {
        std::string b(4, '\0');
        for (int i = 0; i < 4; ++i)
            b[static_cast<std::size_t>(i)] = static_cast<char>(v >> (8 * i));
        return b;
    };
    auto u64 = [&](uint64_t v) { return u32(static_cast<uint32_t>(v)) + u32(static_cast<uint32_t>(v >> 32)); };
    auto text = [&](std::string_view t) { return u32(static_cast<uint32_t>(t.size())) + std::string(t); };
    const uint64_t start = 1773482400;
    return std::string("s") + '\x01' + '\x02' + u32(0x2A) + u64(start) + u64(start + 5) + u32(1) +
           u32(0) + u32(0) + text("20260314") + text("192.0.2.9") + text("SMTP") + text("in") +
           text("10:00:00") + text("") + u32(0) + text("") + u32(0) + text("") + u32(550) +
           text("5.1.1 No") + u32(1) + text("a@b.test") + u32(250) + text("ok") + u64(77) +
           u32(0) + text("") + '\x00' + u32(1) + text("c@d.test") + u32(550) + text("5.1.1 No");
}

TEST(CommandLayout, ATracedSessionRecordReadsAndWritesByteForByte) {
    monitor::TraceSession s;
    ASSERT_TRUE(monitor::DecodeTraceSession(TraceRecordFixture(), s));
    EXPECT_EQ(s.family, 's');
    EXPECT_TRUE(s.ended);
    EXPECT_FALSE(s.cut);
    EXPECT_EQ(s.outcome, monitor::TraceOutcome::Refused);
    EXPECT_EQ(s.identifier, 0x2Au);
    EXPECT_EQ(s.end - s.start, 5);
    EXPECT_EQ(s.unparsed, 1u);
    EXPECT_EQ(s.ip, "192.0.2.9");
    EXPECT_EQ(s.finalReply.code, 550);
    ASSERT_EQ(s.messages.size(), 1u);
    EXPECT_EQ(s.messages[0].size, 77u);
    EXPECT_EQ(s.messages[0].recipients.at(0).address, "c@d.test");
    EXPECT_EQ(FirstDifference(monitor::EncodeTraceSession(s), TraceRecordFixture()), "");
    // Short or lying records are refused, never read past.
    const std::string whole = TraceRecordFixture();
    for (std::size_t cut = 0; cut < whole.size(); ++cut)
        EXPECT_FALSE(monitor::DecodeTraceSession(whole.substr(0, cut), s)) << cut;
    std::string lying = whole;
    lying[whole.size() - 32] = '\x7F'; // the recipient count
    EXPECT_FALSE(monitor::DecodeTraceSession(lying, s));
    EXPECT_FALSE(monitor::DecodeTraceSession(whole + "x", s));
}

// 4146: flags +4 (1 since, 2 until, 4 outcome), families +5 (1 SMTP, 2
// POP3/IMAP), outcome +6, since +8 and until +16 (64-bit), page size +24,
// from +28, to +284 (ss(255)), IP +540 (ss(63)), text +604; 860 bytes. A
// page: status, handle +4, total +8, count +12, remaining +16, notes +20,
// then the sessions and the notes, each a 32-bit length and its bytes.
// 4147: handle +4, page size +8. 4148: handle +4; the reply echoes it. 4149:
// family +4, identifier +8, day +12 and clock +28 (ss(15)); the reply: found
// +4, cut +5, line count +8, the lines from +12.
TEST(CommandLayout, TheClientSearchesPagesAndReadsASessionAtTheirOffsets) {
    const std::string record = TraceRecordFixture();
    const auto length = [](const std::string& bytes) {
        return Fixture(4).I32(0, static_cast<uint32_t>(bytes.size())).Bytes() + bytes;
    };
    const std::string lines = "192.0.2.9 [0000002A] SMTP in 2026/03/14 at 10:00:00 Connected\r\n"
                              "192.0.2.9 [0000002A] SMTP in 2026/03/14 at 10:00:05 Disconnected\r\n";
    RecordingPeer peer([&](const std::string& request) -> std::string {
        switch (CodeOf(request)) {
        case 4146: // two of three sessions, one note
            return Fixture(24).I32(4, 7).I32(8, 3).I32(12, 2).I32(16, 1).I32(20, 1).Bytes() +
                   length(record) + length(record) + length("s20260316.log is a link");
        case 4147:
            return Fixture(24).I32(4, 7).I32(8, 3).I32(12, 1).Bytes() + length(record);
        case 4148:
            return Fixture(8).I32(4, 7).Bytes();
        case 4149:
            return Fixture(12).Byte(4, 1).I32(8, 2).Bytes() + lines;
        default:
            return Fixture(4).Bytes();
        }
    });
    TCommUnit link;
    ASSERT_TRUE(link.OpenLink("127.0.0.1", peer.Port()));
    monitor::TraceQuery query;
    query.to = "c@d.test";
    query.ip = "192.0.2.*";
    query.since = 0x1122334455667788;
    query.outcome = monitor::TraceOutcome::Refused;
    query.families = "s";
    auto all = monitor::RemoteTraceSearch(link, query, 0, 2);
    ASSERT_TRUE(all) << all.status().message();
    EXPECT_EQ(all->sessions.size(), 3u);
    ASSERT_EQ(all->notes.size(), 1u);
    EXPECT_EQ(all->notes[0], "s20260316.log is a link");
    // A limit below what was found: the rest is dropped on the service.
    auto two = monitor::RemoteTraceSearch(link, {}, 2, 5);
    ASSERT_TRUE(two);
    EXPECT_EQ(two->sessions.size(), 2u);
    auto session = monitor::RemoteTraceSession(link, {'s', "20260314", 0x2A, "10:00:00"});
    ASSERT_TRUE(session);
    ASSERT_TRUE(session->has_value());
    EXPECT_EQ((*session)->lines.size(), 2u);
    EXPECT_TRUE((*session)->ended);

    const std::vector<std::string> want = {
        Fixture(860)
            .I32(0, 4146)
            .Byte(4, 5)
            .Byte(5, 1)
            .Byte(6, 2)
            .I32(8, 0x55667788)
            .I32(12, 0x11223344)
            .I32(24, 2)
            .Ss(284, "c@d.test")
            .Ss(540, "192.0.2.*")
            .Bytes(),
        Fixture(12).I32(0, 4147).I32(4, 7).I32(8, 2).Bytes(),
        Fixture(860).I32(0, 4146).Byte(5, 3).I32(24, 2).Bytes(),
        Fixture(8).I32(0, 4148).I32(4, 7).Bytes(),
        Fixture(44).I32(0, 4149).Byte(4, 's').I32(8, 0x2A).Ss(12, "20260314").Ss(28, "10:00:00").Bytes(),
    };
    const auto got = peer.Requests();
    ASSERT_EQ(got.size(), want.size());
    for (std::size_t i = 0; i < want.size(); ++i)
        EXPECT_EQ(FirstDifference(got[i], want[i]), "") << "request " << i;
    (void)link.CloseLink();
}

// A host that answers three fixed sessions and one session's lines.
class FixedTraceHost : public TraceHost {
public:
    Found Search(const LinkBuffer& request) override {
        lastTo = request.Text(284);
        Found found;
        found.records = {"one", "two", "three"};
        found.notes = {"n"};
        return found;
    }
    std::optional<Lines> SessionLines(char family, std::string_view day, uint32_t id,
                                      std::string_view clock, std::size_t) override {
        if (family != 's' || day != "20260314" || id != 0x2A || clock != "10:00:00")
            return std::nullopt;
        return Lines{"a\r\nb\r\n", 2, true};
    }
    std::string lastTo;
};

TEST_F(ServerLayout, AnswersTheTraceCommandsAtTheirOffsets) {
    EXPECT_EQ(FirstDifference(Ask(Fixture(860).I32(0, 4146).Bytes()), Fixture(24).I32(0, 1).Bytes()),
              "")
        << "no host: a failure";
    FixedTraceHost host;
    server_->SetTraceHost(&host);
    const std::string first = Ask(Fixture(860).I32(0, 4146).I32(24, 2).Ss(284, "c@d.test").Bytes());
    EXPECT_EQ(host.lastTo, "c@d.test");
    EXPECT_EQ(FirstDifference(first, Fixture(24).I32(4, 1).I32(8, 3).I32(12, 2).I32(16, 1).I32(20, 1).Bytes() +
                                         Fixture(4).I32(0, 3).Bytes() + "one" +
                                         Fixture(4).I32(0, 3).Bytes() + "two" +
                                         Fixture(4).I32(0, 1).Bytes() + "n"),
              "");
    EXPECT_EQ(FirstDifference(Ask(Fixture(12).I32(0, 4147).I32(4, 9).Bytes()),
                              Fixture(24).I32(0, 1).Bytes()),
              "")
        << "another handle";
    EXPECT_EQ(FirstDifference(Ask(Fixture(12).I32(0, 4147).I32(4, 1).I32(8, 5).Bytes()),
                              Fixture(24).I32(4, 1).I32(8, 3).I32(12, 1).Bytes() +
                                  Fixture(4).I32(0, 5).Bytes() + "three"),
              "");
    // A second search, dropped by a cancel; its handle is gone after.
    (void)Ask(Fixture(860).I32(0, 4146).I32(24, 1).Bytes());
    EXPECT_EQ(FirstDifference(Ask(Fixture(8).I32(0, 4148).I32(4, 2).Bytes()),
                              Fixture(8).I32(4, 2).Bytes()),
              "");
    EXPECT_EQ(FirstDifference(Ask(Fixture(12).I32(0, 4147).I32(4, 2).Bytes()),
                              Fixture(24).I32(0, 1).Bytes()),
              "");
    EXPECT_EQ(FirstDifference(Ask(Fixture(8).I32(0, 4148).I32(4, 2).Bytes()),
                              Fixture(8).I32(0, 1).I32(4, 2).Bytes()),
              "");
    // A session's lines; one that is not there; a family that is no log.
    const std::string key =
        Fixture(44).I32(0, 4149).Byte(4, 's').I32(8, 0x2A).Ss(12, "20260314").Ss(28, "10:00:00").Bytes();
    EXPECT_EQ(FirstDifference(Ask(key), Fixture(12).Byte(4, 1).Byte(5, 1).I32(8, 2).Bytes() + "a\r\nb\r\n"), "");
    std::string other = key;
    other[8] = 0x2B;
    EXPECT_EQ(FirstDifference(Ask(other), Fixture(12).Bytes()), "");
    std::string family = key;
    family[4] = 'x';
    EXPECT_EQ(FirstDifference(Ask(family), Fixture(12).I32(0, 1).Bytes()), "");
}

} // namespace
} // namespace kestrova::test
