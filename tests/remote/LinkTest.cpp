// The link's frame codec and the client's handling of a broken peer: a test
// peer in this process answers one exchange badly in each of the ways a link
// can fail, and every one must end as a clean failure with the link down and
// nothing in the caller's state changed.

#include "remote/client/RemoteFiles.h"
#include "remote/client/RemoteStore.h"
#include "remote/crypto/LinkCipher.h"
#include "remote/link/CommUnit.h"
#include "remote/link/LinkFrame.h"
#include "store/install/Installation.h"

#include <arpa/inet.h>
#include <atomic>
#include <chrono>
#include <functional>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>
#include <zlib.h>

namespace kestrova::test {
namespace {

using namespace kestrova::remote;

TEST(LinkFrame, SealedFramesOpenForEveryLengthWithAndWithoutCompression) {
    auto sender = CreateLinkCipher();
    auto receiver = CreateLinkCipher();
    for (bool compress : {false, true}) {
        for (std::size_t length : {1u, 4u, 15u, 16u, 17u, 255u, 20368u}) {
            std::string plain(length, '\0');
            for (std::size_t i = 0; i < length; ++i)
                plain[i] = static_cast<char>(i * 7 + 3);
            const std::string frame = SealFrame(*sender, plain, compress);
            // FrameLength reads the frame's leading length word, and the uncompressed case below
            // shows that this word counts its own 4 bytes: a 15-byte payload makes a 19-byte
            // frame.
            ASSERT_EQ(FrameLength(frame), frame.size());
            if (!compress) {
                EXPECT_EQ(frame.size(), length + 4); // the cipher adds nothing
            }
            // The frames are sealed by one cipher and opened by a second, separately created one,
            // so this passes only while the two advance in step frame by frame. The compress flag
            // given here must match the one used to seal.
            const auto opened = OpenFrame(*receiver, frame, compress);
            ASSERT_TRUE(opened) << length;
            EXPECT_EQ(*opened, plain) << length;
        }
    }
}

TEST(LinkFrame, CompressedRequestHidesTheCommandCode) {
    auto cipher = CreateLinkCipher();
    LinkBuffer request = LinkBuffer::Request(LinkCommand::WriteSettings);
    const std::string frame = SealFrame(*cipher, request.View(), true);
    EXPECT_LT(frame.size(), request.Size()); // a zeroed settings buffer deflates well
    // Read without inflating, the first bytes are the zlib header, not 4098.
    const auto raw = OpenFrame(*cipher, frame, false);
    ASSERT_TRUE(raw);
    EXPECT_EQ(static_cast<uint8_t>((*raw)[0]), 0x78);
}

// One MiB of zeros deflates to a very small stream, which is the shape of an inflate bomb.
TEST(LinkFrame, InflateRefusesBombsTruncationAndTrailingBytes) {
    const std::string zeros(1u << 20, '\0');
    const auto packed = DeflatePayload(zeros);
    ASSERT_TRUE(packed);
    // The second argument is a ceiling on the inflated size: the exact size passes, while one byte
    // less refuses the stream.
    EXPECT_TRUE(InflatePayload(*packed, zeros.size()));
    EXPECT_FALSE(InflatePayload(*packed, zeros.size() - 1));
    EXPECT_FALSE(InflatePayload(packed->substr(0, packed->size() / 2)));
    EXPECT_FALSE(InflatePayload(*packed + "x"));
    EXPECT_FALSE(InflatePayload("not zlib at all"));
}

// What the link's deflate makes, plain zlib reads back: empty, tiny, text,
// incompressible and large payloads, each inflated with zlib's own
// uncompress and compared byte for byte, and never much larger than zlib's
// own stream at its default level.
TEST(LinkFrame, DeflatedPayloadsAreStandardZlibStreams) {
    // A fixed-seed linear congruential generator gives the same incompressible noise on every run.
    // Its top byte is taken because the low bits of such a generator repeat with short periods.
    std::string noise(70000, '\0');
    uint32_t x = 12345;
    for (char& c : noise) {
        x = x * 1103515245u + 12345u;
        c = static_cast<char>(x >> 24);
    }
    std::string text;
    for (int i = 0; i < 2000; ++i)
        text += "user" + std::to_string(i) + ";alias" + std::to_string(i) + "\r\n";
    // A record's reply (fields padded with zeros) and a small text: both
    // within the size the reply writer takes, only the first its shape.
    LinkBuffer reply(SentSize(LinkCommand::NextAccount));
    reply.SetText(8, "jane.doe;jd");
    reply.SetText(200, "Jane Doe");
    reply.SetText(1000, "example.test\\jane.doe\\");
    reply.SetI32(2856, 41);
    const std::string smallText = text.substr(0, 3000);
    const std::string payloads[] = {
        std::string(), std::string(1, 'x'),         text,
        noise,         std::string(5u << 20, '\7'), std::string(reply.View()),
        smallText,     noise.substr(0, 2864)};
    for (const std::string& plain : payloads) {
        const auto packed = DeflatePayload(plain);
        ASSERT_TRUE(packed) << plain.size();
        // The buffer has one byte more than the payload. This keeps it non-empty for the empty
        // payload, and a stream that inflates one byte too long shows as a mismatch in the
        // comparison.
        std::string back(plain.size() + 1, '\0');
        uLongf length = static_cast<uLongf>(back.size());
        ASSERT_EQ(::uncompress(reinterpret_cast<Bytef*>(back.data()), &length,
                               reinterpret_cast<const Bytef*>(packed->data()),
                               static_cast<uLong>(packed->size())),
                  Z_OK)
            << plain.size();
        back.resize(length);
        EXPECT_TRUE(back == plain) << plain.size();
        // compressBound is zlib's worst case for compress, so compress cannot run out of room for
        // any of these payloads.
        std::string zlibOwn(::compressBound(static_cast<uLong>(plain.size())), '\0');
        uLongf zlibLength = static_cast<uLongf>(zlibOwn.size());
        ASSERT_EQ(::compress(reinterpret_cast<Bytef*>(zlibOwn.data()), &zlibLength,
                             reinterpret_cast<const Bytef*>(plain.data()),
                             static_cast<uLong>(plain.size())),
                  Z_OK);
        // The allowance is 10 percent plus 16 bytes: a 1000-byte zlib stream permits up to 1116
        // bytes from DeflatePayload.
        EXPECT_LE(packed->size(), zlibLength + zlibLength / 10 + 16) << plain.size();
    }
}

TEST(CommandTable, KnowsTheCommandsAndNothingElse) {
    ASSERT_NE(FindCommand(4102), nullptr);
    EXPECT_EQ(FindCommand(4102)->sentSize, 2864u);
    EXPECT_EQ(FindCommand(4097)->maxReply, 20368u);
    ASSERT_NE(FindCommand(4144), nullptr);
    EXPECT_EQ(FindCommand(4144)->sentSize, 40696u);
    ASSERT_NE(FindCommand(4150), nullptr);
    EXPECT_EQ(FindCommand(4150)->sentSize, 1416u);
    // Codes outside the table give nullptr, including close neighbours of listed codes such as
    // 4103 and 4151.
    for (int32_t never : {4095, 4103, 4108, 4120, 4122, 4129, 4130, 4136, 4151, 4160})
        EXPECT_EQ(FindCommand(never), nullptr) << never;
}

TEST(LinkBuffer, ReadsOutsideGiveNothingAndWritesOutsideAreDropped) {
    // With 8 bytes, an I32 at offset 6 would need bytes 6 to 9, so the write is dropped and the
    // read gives 0.
    LinkBuffer b(8);
    b.SetI32(6, 77); // does not fit
    EXPECT_EQ(b.I32(6), 0);
    b.SetU8(7, 200);
    EXPECT_EQ(b.Text(7), ""); // a length byte of 200 with nothing after it
    // Bytes is clipped to what is left after the offset: 8 - 4 = 4 bytes, not 100.
    EXPECT_EQ(b.Bytes(4, 100).size(), 4u);
}

// --- a misbehaving peer ----------------------------------------------------------

// Listens on a free loopback port; for the one connection it accepts, reads
// one request frame and hands the socket to `behave`.
class TestPeer {
public:
    using Behaviour = std::function<void(int fd, TCipher& cipher, bool compressed)>;

    // Port 0 lets the kernel choose a free port, which getsockname reads back. The serving thread
    // starts only after port_ is set.
    explicit TestPeer(Behaviour behave, bool answerCompression = false)
        : behave_(std::move(behave)), answerCompression_(answerCompression) {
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
    // Shutting down the listener makes an accept that is still waiting return, so Serve ends and
    // join cannot hang when no client ever connected.
    ~TestPeer() {
        done_ = true;
        shutdown(listener_, SHUT_RDWR);
        thread_.join();
        close(listener_);
    }
    int Port() const { return port_; }
    // Lets Serve close the accepted socket. Until then the peer holds the connection, so a silent
    // behaviour reads to the client as silence, not as a close.
    void Finish() { done_ = true; }

private:
    // Serve answers compression negotiation itself and keeps reading. Any other request goes to
    // behave_, after which no more frames are read. The negotiation reply is always sealed
    // uncompressed, and compression applies only to the frames after it.
    void Serve() {
        const int fd = accept(listener_, nullptr, nullptr);
        if (fd < 0)
            return;
        auto cipher = CreateLinkCipher();
        bool compressed = false;
        std::string frame;
        FrameReadOptions options;
        // Five seconds bounds each frame read, so a client that never sends cannot keep the peer
        // reading forever.
        options.pollBudgetMs = 5000;
        while (ReadFrame(fd, frame, options) == FrameRead::Complete) {
            const auto request = OpenFrame(*cipher, frame, compressed);
            if (!request)
                break;
            // Byte offset 0 of each request holds the command code as a 32-bit integer.
            if (LinkBuffer(*request).I32(0) ==
                static_cast<int32_t>(LinkCommand::NegotiateCompression)) {
                LinkBuffer reply(8);
                // Byte 4 of the 8-byte reply tells the client whether compression is on.
                reply.SetU8(4, answerCompression_ ? 1 : 0);
                (void)WriteAll(fd, SealFrame(*cipher, reply.View(), false), 1000);
                compressed = answerCompression_;
                continue;
            }
            // The cipher is passed on so that replies sealed by the behaviour stay in step with
            // the client's cipher.
            behave_(fd, *cipher, compressed);
            break;
        }
        // Hold the connection until the test is done with it.
        while (!done_)
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        close(fd);
    }

    Behaviour behave_;
    bool answerCompression_;
    int listener_ = -1;
    int port_ = 0;
    std::atomic<bool> done_{false};
    std::thread thread_;
};

// Lowest byte first: LengthWord(4) gives 04 00 00 00, a frame of only its length word and no
// payload.
std::string LengthWord(uint32_t v) {
    std::string s(4, '\0');
    for (int i = 0; i < 4; ++i)
        s[static_cast<std::size_t>(i)] = static_cast<char>(v >> (8 * i));
    return s;
}

// compression decides whether the peer agrees to compress, and the test checks that the link
// reports that choice.
struct LinkFault {
    const char* name;
    bool compression;
    TestPeer::Behaviour behave;
};

// Each entry breaks the one exchange after negotiation in a different way. StallsPastTheBudget
// sends nothing and relies on the link's 300 ms budget. The huge length word announces about 4 GiB
// while only 4 bytes follow.
const LinkFault kFaults[] = {
    {"ClosesMidReply", false,
     [](int fd, TCipher& cipher, bool) {
         // 20368 bytes is the largest reply the table allows for 4097, so half a frame is still a
         // long partial read.
         LinkBuffer reply(20368);
         const std::string frame = SealFrame(cipher, reply.View(), false);
         (void)WriteAll(fd, frame.substr(0, frame.size() / 2), 1000);
         shutdown(fd, SHUT_RDWR);
     }},
    {"StallsPastTheBudget", false,
     [](int, TCipher&, bool) {
     }},
    {"SendsGarbage", false,
     [](int fd, TCipher&, bool) {
         (void)WriteAll(fd, "HTTP/1.1 400 Bad Request\r\n\r\n", 1000);
     }},
    {"SendsAnEmptyFrame", false,
     [](int fd, TCipher&, bool) {
         (void)WriteAll(fd, LengthWord(4), 1000);
     }},
    {"SendsAHugeLengthWord", false,
     [](int fd, TCipher&, bool) {
         (void)WriteAll(fd, LengthWord(0xFFFFFFF0u) + "abcd", 1000);
     }},
    {"SendsAnInflateBomb", true,
     [](int fd, TCipher& cipher, bool) {
         // 64 MiB of zeros deflate to about 64 KiB.
         std::string plain(kMaxPayloadLength * 2, '\0');
         (void)WriteAll(fd, SealFrame(cipher, plain, true), 5000);
     }},
    {"SendsUncompressedWhenCompressionWasAgreed", true,
     [](int fd, TCipher& cipher, bool) {
         // The frame is sealed without compression although both sides agreed to compress, so the
         // client must refuse what it opens.
         LinkBuffer reply(20368);
         (void)WriteAll(fd, SealFrame(cipher, reply.View(), false), 1000);
     }},
};

class LinkFaults : public testing::TestWithParam<LinkFault> {};

TEST_P(LinkFaults, EndAsACleanFailureWithTheLinkDownAndNothingChanged) {
    const LinkFault& fault = GetParam();
    TestPeer peer(fault.behave, fault.compression);
    TCommUnit link;
    // Keeps the stall case short: the client gives up after 300 ms without a byte.
    link.SetPollBudgetMs(300);
    int linkDown = 0;
    // Counts link-down reports; every fault must give exactly one.
    link.SetOnLinkDown([&] { ++linkDown; });
    ASSERT_TRUE(link.OpenLink("localhost", peer.Port())); // a name, not a dotted address
    link.NegotiateCompression();
    ASSERT_EQ(link.CompressionOn(), fault.compression);

    Installation client("/nonexistent-kestrova-client/");
    // A distinctive value, 4321, goes into the settings before the copy is taken. Any reply bytes
    // written into them would then show in the comparison after the failed load.
    client.Settings().SetU16(SettingsOffset::SessTimeOut, 4321);
    const TServerSettings before = client.Settings();
    RemoteStore store(client, link);
    EXPECT_FALSE(store.LoadSettingsRecord());
    EXPECT_FALSE(link.LinkIsUp());
    EXPECT_EQ(linkDown, 1);
    EXPECT_TRUE(client.Settings() == before);
    peer.Finish();
}

// Each instance is named after its fault, for example Peer/LinkFaults.SendsGarbage/…
INSTANTIATE_TEST_SUITE_P(Peer, LinkFaults, testing::ValuesIn(kFaults),
                         [](const testing::TestParamInfo<LinkFault>& param) {
                             return std::string(param.param.name);
                         });

TEST(CommUnit, ExchangeOnAClosedLinkFailsAtOnce) {
    TCommUnit link;
    std::array<uint8_t, 8> buffer{};
    // 4137 is 0x1029, stored lowest byte first as 0x29 then 0x10. The rest of the buffer stays
    // zero because no exchange happens.
    EXPECT_FALSE(link.ExecuteCommand(4137, buffer, buffer.size(), 0));
    EXPECT_EQ(buffer[0], 0x29); // the code was stored, nothing else
    EXPECT_EQ(buffer[1], 0x10);
    // Names under .invalid are reserved and never resolve, so the open fails at the lookup.
    EXPECT_FALSE(link.OpenLink("no-such-host.invalid", 1));
}

TEST(CommUnit, CancelEndsTheWaitAndClosesTheLink) {
    TestPeer peer([](int, TCipher&, bool) {}); // never answers
    TCommUnit link;
    ASSERT_TRUE(link.OpenLink("127.0.0.1", peer.Port()));
    int polls = 0;
    // The keep-alive runs during the wait for a reply. Raising Cancel on its 20th run ends a wait
    // that would otherwise last for the default budget.
    link.SetKeepAlive([&] {
        if (++polls == 20)
            link.SetCancel(true);
    });
    std::array<uint8_t, 20368> buffer{};
    // The fourth argument bounds the reply at 20368 bytes, though this peer never answers.
    EXPECT_FALSE(link.ExecuteCommand(4097, buffer, 4, 20368));
    EXPECT_GE(polls, 20);
    EXPECT_FALSE(link.LinkIsUp());
    peer.Finish();
}

TEST(CommUnit, ReplyIsCutToTheMaximumAndToTheBuffer) {
    TestPeer peer([](int fd, TCipher& cipher, bool) {
        // Bytes follow i % 251. Because 251 is prime, the pattern does not line up with
        // power-of-two boundaries, so a misplaced copy would show.
        LinkBuffer reply(30000);
        for (std::size_t i = 0; i < reply.Size(); ++i)
            reply.SetU8(i, static_cast<uint8_t>(i % 251));
        (void)WriteAll(fd, SealFrame(cipher, reply.View(), false), 1000);
    });
    TCommUnit link;
    ASSERT_TRUE(link.OpenLink("127.0.0.1", peer.Port()));
    std::vector<uint8_t> buffer(20400, 0xEE);
    ASSERT_TRUE(link.ExecuteCommand(4097, buffer, 4, 20368));
    // 20367 = 251 × 81 + 36, so the last byte kept must be 36.
    EXPECT_EQ(buffer[20367], 20367 % 251);
    EXPECT_EQ(buffer[20368], 0xEE); // beyond the maximum reply: untouched
    EXPECT_TRUE(link.LinkIsUp());
    peer.Finish();
}

TEST(CommUnit, BytesBeyondTheAnnouncedReplyBreakTheLinkAtTheNextExchange) {
    TestPeer peer([](int fd, TCipher& cipher, bool) {
        LinkBuffer reply(8);
        (void)WriteAll(fd, SealFrame(cipher, reply.View(), false) + "stale", 1000);
    });
    TCommUnit link;
    ASSERT_TRUE(link.OpenLink("127.0.0.1", peer.Port()));
    std::array<uint8_t, 8> buffer{};
    EXPECT_TRUE(link.ExecuteCommand(4126, buffer, buffer.size(), 0));
    EXPECT_EQ(buffer[0], 0); // the reply's status
    // The pause lets the stale bytes reach the client before the next request is sent.
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_FALSE(link.ExecuteCommand(4126, buffer, buffer.size(), 0));
    EXPECT_FALSE(link.LinkIsUp());
    peer.Finish();
}

// --- what the client says when the log-in goes wrong ------------------------------

struct LogInReply {
    const char* name;
    TestPeer::Behaviour behave;
    LogInOutcome outcome;
    const char* says; // part of the failure text
};

// Only the first entry carries a well-formed status, 1 at offset 0. The others give garbage, a
// close, a cut frame, silence or a 2-byte payload too short to hold a status.
const LogInReply kLogInReplies[] = {
    {"Refusal",
     [](int fd, TCipher& cipher, bool) {
         LinkBuffer reply(4);
         reply.SetI32(0, 1);
         (void)WriteAll(fd, SealFrame(cipher, reply.View(), false), 1000);
     },
     LogInOutcome::Refused, "refused"},
    {"Garbage",
     [](int fd, TCipher&, bool) { (void)WriteAll(fd, "HTTP/1.1 400 Bad Request\r\n\r\n", 1000); },
     LogInOutcome::Failed, "a reply that cannot be read"},
    {"ClosedWithoutAReply", [](int fd, TCipher&, bool) { shutdown(fd, SHUT_RDWR); },
     LogInOutcome::Failed, "closed the connection without a reply"},
    {"TruncatedReply",
     [](int fd, TCipher& cipher, bool) {
         // 100 bytes of a 772-byte frame, then a close: the client sees the reply cut off midway.
         LinkBuffer reply(772);
         const std::string frame = SealFrame(cipher, reply.View(), false);
         (void)WriteAll(fd, frame.substr(0, 100), 1000);
         shutdown(fd, SHUT_RDWR);
     },
     LogInOutcome::Failed, "in the middle of its reply"},
    {"NoReply", [](int, TCipher&, bool) {}, LogInOutcome::Failed, "no reply from the server"},
    {"ShortReply",
     [](int fd, TCipher& cipher, bool) {
         (void)WriteAll(fd, SealFrame(cipher, "ab", false), 1000);
     },
     LogInOutcome::Failed, "a reply that cannot be read"},
};

class LogInReplies : public testing::TestWithParam<LogInReply> {};

TEST_P(LogInReplies, OnlyARefusalStatusIsCalledARefusal) {
    const LogInReply& reply = GetParam();
    TestPeer peer(reply.behave);
    TCommUnit link;
    link.SetPollBudgetMs(300);
    ASSERT_TRUE(link.OpenLink("127.0.0.1", peer.Port()));
    std::string failure;
    EXPECT_EQ(LogInWithOutcome(link, "admin", "secret", nullptr, &failure), reply.outcome);
    EXPECT_NE(failure.find(reply.says), std::string::npos) << failure;
    // The link is down after every outcome, the refusal included.
    EXPECT_FALSE(link.LinkIsUp());
    peer.Finish();
}

INSTANTIATE_TEST_SUITE_P(Peer, LogInReplies, testing::ValuesIn(kLogInReplies),
                         [](const testing::TestParamInfo<LogInReply>& param) {
                             return std::string(param.param.name);
                         });

TEST(CommUnit, AnUploadToAServerThatStopsReadingEndsWithAMessageAndShowsProgress) {
    // A listener that never accepts: the kernel takes the first bytes, then
    // nothing more.
    const int listener = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(bind(listener, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
    ASSERT_EQ(listen(listener, 1), 0);
    socklen_t length = sizeof a;
    getsockname(listener, reinterpret_cast<sockaddr*>(&a), &length);

    TCommUnit link;
    // After 500 ms with no bytes taken, the upload ends. This figure is the one the expected
    // message quotes.
    link.SetStallTimeoutMs(500);
    std::vector<TransferProgress> seen;
    link.SetProgress([&](const TransferProgress& progress) { seen.push_back(progress); });
    ASSERT_TRUE(link.OpenLink("127.0.0.1", ntohs(a.sin_port)));
    Installation client("/nonexistent-kestrova-client/");
    RemoteFiles files(client, link);
    // 24 MiB is far more than socket buffers hold, so the send stalls partway and the last
    // progress report shows 0 < done < total.
    const Status put = files.PutRemoteData("0/tmp/restore.bin", std::string(24u << 20, 'r'));
    EXPECT_FALSE(put);
    EXPECT_NE(put.message().find("the server took no more of the request for 500 ms"),
              std::string::npos)
        << put.message();
    EXPECT_FALSE(link.LinkIsUp());
    ASSERT_FALSE(seen.empty());
    EXPECT_TRUE(seen.back().sending);
    EXPECT_GT(seen.back().done, 0u);
    EXPECT_LT(seen.back().done, seen.back().total);
    // The listener stays open until the end, so the client sees a stall rather than a refused or
    // reset connection.
    close(listener);
}

} // namespace
} // namespace kestrova::test
