// Commands 4132 and 4139: the server's replies read at literal offsets, and
// the client against a real kestrova-controld on loopback, both compared with
// what this machine's engine and files say.

#include "RemoteTestSupport.h"
#include "policy/antivirus/IntegratedEngine.h"
#include "remote/client/PolicyInfoClient.h"
#include "remote/link/CommUnit.h"
#include "remote/server/StoreServer.h"
#include "store/install/Installation.h"

#include <filesystem>
#include <gtest/gtest.h>

namespace kestrova::test {
namespace {

using namespace kestrova::remote;

// Reads a string as one length byte followed by that many characters; for example, a 10 at offset
// 4 yields the ten characters from offset 5. The at() call throws when the offset lies past the
// reply, and substr clamps a length that runs past the end.
std::string Ss(const std::string& reply, std::size_t at) {
    const auto length = static_cast<uint8_t>(reply.at(at));
    return reply.substr(at + 1, length);
}

// Assembles four bytes least significant first by walking from at+3 down to at, so the bytes 01 00
// 00 00 give 1.
int32_t I32(const std::string& reply, std::size_t at) {
    uint32_t v = 0;
    for (int i = 3; i >= 0; --i)
        v = (v << 8) | static_cast<uint8_t>(reply.at(at + static_cast<std::size_t>(i)));
    return static_cast<int32_t>(v);
}

// Builds a zero-filled request of the given size whose first four bytes hold the command code,
// lowest byte first; for example, 4139 (0x102B) becomes 2B 10 00 00.
std::string Request(uint32_t code, std::size_t size) {
    std::string bytes(size, '\0');
    for (int i = 0; i < 4; ++i)
        bytes[static_cast<std::size_t>(i)] = static_cast<char>((code >> (8 * i)) & 0xFF);
    return bytes;
}

TEST(PolicyInfoLayout, TheServerAnswersAtTheDocumentedOffsets) {
    ScratchDir scratch;
    const std::string dir = MakeDemoInstallation(scratch, "demo");
    ASSERT_FALSE(dir.empty());
    // The word database's first line: three counts and the two texts.
    scratch.Write("demo/Spam/Spam.db", "1200\t7\t9\tIndexed 2026-12-01\tWords 1200\r\nrest\n");
    Installation installation(dir);
    StoreServer server(installation);
    StoreServer::Session session;
    // The session is marked logged in directly, so no login exchange comes first.
    session.loggedIn = true;

    const auto spam = server.Answer(session, LinkBuffer(Request(4139, 516)));
    ASSERT_TRUE(spam);
    const std::string s(spam->View());
    ASSERT_EQ(s.size(), 516u);
    // Status 0 while the word database exists; the same request at the end expects 1 once the file
    // is gone.
    EXPECT_EQ(I32(s, 0), 0);
    // The first line's fourth tab field is read at offset 260 and its fifth at offset 4.
    EXPECT_EQ(Ss(s, 260), "Indexed 2026-12-01");
    EXPECT_EQ(Ss(s, 4), "Words 1200");

    const auto engine = server.Answer(session, LinkBuffer(Request(4132, 44)));
    ASSERT_TRUE(engine);
    const std::string e(engine->View());
    ASSERT_EQ(e.size(), 44u);
    // A null link makes the query read this machine's engine and files.
    const auto local = policy::QueryEngineInformation(installation, nullptr);
    ASSERT_TRUE(local);
    EXPECT_EQ(I32(e, 0), local->available ? 0 : 1);
    // The version field runs from 4 to 36, one length byte and 31 characters, so the local version
    // is cut to 31 to match.
    EXPECT_EQ(Ss(e, 4), local->version.substr(0, 31));
    EXPECT_EQ(I32(e, 36), local->date);
    EXPECT_EQ(I32(e, 40), local->count);

    // Without a database the status says so.
    std::filesystem::remove(scratch.Path() + "demo/Spam/Spam.db");
    const auto none = server.Answer(session, LinkBuffer(Request(4139, 516)));
    ASSERT_TRUE(none);
    EXPECT_EQ(I32(std::string(none->View()), 0), 1);
}

TEST(PolicyInfoLink, TheClientShowsWhatTheControlServiceHas) {
    ScratchDir scratch;
    const std::string dir = MakeDemoInstallation(scratch, "demo");
    ASSERT_FALSE(dir.empty());
    scratch.Write("demo/Spam/Spam.db", "1\t2\t3\tfirst text\tsecond text\n");
    ControldProcess daemon;
    ASSERT_TRUE(daemon.Start(dir));
    TCommUnit link;
    ASSERT_TRUE(ConnectAndLogIn(link, daemon.Port()));

    Installation installation(dir);
    // Through the link the texts come from the daemon; with nullptr they come from the files. Both
    // read the same installation directory, so they agree.
    const auto spam = policy::QuerySpamDatabaseTexts(installation, &link);
    ASSERT_TRUE(spam);
    EXPECT_EQ(spam->first, "first text");
    EXPECT_EQ(spam->second, "second text");
    const auto local = policy::QuerySpamDatabaseTexts(installation, nullptr);
    ASSERT_TRUE(local);
    EXPECT_EQ(local->first, spam->first);

    const auto remoteEngine = policy::QueryEngineInformation(installation, &link);
    const auto localEngine = policy::QueryEngineInformation(installation, nullptr);
    ASSERT_TRUE(remoteEngine && localEngine);
    EXPECT_EQ(remoteEngine->available, localEngine->available);
    EXPECT_EQ(remoteEngine->version, localEngine->version);
    EXPECT_EQ(remoteEngine->count, localEngine->count);
}

} // namespace
} // namespace kestrova::test
