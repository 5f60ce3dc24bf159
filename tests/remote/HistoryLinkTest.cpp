// Commands 4140-4142, the change history through the link: the server's
// replies read at literal offsets, the reader's refusal of short and lying
// replies, and the client against a real kestrova-controld on loopback, where
// a revert is recorded as the remote administrator from its address.

#include "RemoteTestSupport.h"
#include "remote/client/HistoryClient.h"
#include "remote/link/CommUnit.h"
#include "remote/link/HistoryWire.h"
#include "remote/server/StoreServer.h"
#include "store/history/JournalActor.h"
#include "store/history/LocalHistory.h"
#include "store/install/Installation.h"

#include <gtest/gtest.h>

namespace kestrova::test {
namespace {

using namespace kestrova::remote;

uint64_t U64(const std::string& bytes, std::size_t at) {
    uint64_t v = 0;
    for (int i = 7; i >= 0; --i)
        v = (v << 8) | static_cast<uint8_t>(bytes.at(at + static_cast<std::size_t>(i)));
    return v;
}

uint32_t U32(const std::string& bytes, std::size_t at) {
    return static_cast<uint32_t>(U64(bytes + std::string(4, '\0'), at) & 0xFFFFFFFFu);
}

std::string Request(uint32_t code, std::size_t size) {
    std::string bytes(size, '\0');
    for (int i = 0; i < 4; ++i)
        bytes[static_cast<std::size_t>(i)] = static_cast<char>((code >> (8 * i)) & 0xFF);
    return bytes;
}

void Put64(std::string& bytes, std::size_t at, uint64_t value) {
    for (std::size_t i = 0; i < 8; ++i)
        bytes[at + i] = static_cast<char>((value >> (8 * i)) & 0xFF);
}

// The port of settings.cfg as kestrova-admin prints it.
std::string SmtpPort(const ScratchDir& scratch, const std::string& dir) {
    return RunAdmin(scratch, {"--install", dir, "settings", "get", "SMTPPortEdit"}).out;
}

uint64_t LastId(const std::string& dir) {
    Installation installation(dir);
    return *ChangeJournal(installation.Paths().ConfigDir).LastId();
}

TEST(HistoryLayout, TheServerAnswersAtTheDocumentedOffsets) {
    ScratchDir scratch;
    const std::string dir = MakeDemoInstallation(scratch, "demo");
    ASSERT_FALSE(dir.empty());
    ASSERT_EQ(
        RunAdmin(scratch, {"--install", dir, "settings", "set", "SMTPPortEdit=2525"}).exitCode, 0);
    const uint64_t last = LastId(dir);
    ASSERT_GT(last, 3u);
    Installation installation(dir);
    StoreServer server(installation);
    StoreServer::Session session;
    session.loggedIn = true;

    // 4140: two entries, the settings objects only, newest first.
    std::string list = Request(4140, 548);
    list[36] = 0; // who: anyone
    const std::string pattern = "settings";
    list[292] = static_cast<char>(pattern.size());
    list.replace(293, pattern.size(), pattern);
    list[32] = 2; // most
    const auto page = server.Answer(session, LinkBuffer(list));
    ASSERT_TRUE(page);
    const std::string p(page->View());
    ASSERT_GE(p.size(), 16u);
    EXPECT_EQ(U32(p, 0), 0u);
    // The demo's first settings write and the CLI's: two, and no page after.
    EXPECT_EQ(U32(p, 4), 2u);
    EXPECT_EQ(U64(p, 8), 0u);
    EXPECT_EQ(U64(p, 16), last); // the newest first
    // Then its time and who: a 16-bit length and the bytes.
    const std::size_t whoAt = 16 + 8 + 8;
    const uint16_t whoLength = static_cast<uint16_t>(U32(p, whoAt) & 0xFFFF);
    EXPECT_EQ(p.substr(whoAt + 2, whoLength), LocalUserName());

    // 4141: the entry with its lines; the object's kind follows the head.
    std::string show = Request(4141, 12);
    Put64(show, 4, last);
    const auto shown = server.Answer(session, LinkBuffer(show));
    ASSERT_TRUE(shown);
    const std::string s(shown->View());
    EXPECT_EQ(U32(s, 0), 0u);
    EXPECT_EQ(static_cast<uint8_t>(s.at(4)), 1u);
    EXPECT_EQ(U64(s, 8), last);
    HistoryReader reader(std::string_view(s).substr(8));
    HistoryItem item;
    ASSERT_TRUE(reader.Item(item));
    EXPECT_EQ(reader.Remaining(), 0u);
    ASSERT_EQ(item.objects.size(), 1u);
    EXPECT_EQ(item.objects[0].kind, "settings");
    EXPECT_FALSE(item.objects[0].lines.empty());
    // An id that is not there: found 0, status 0.
    Put64(show, 4, last + 100);
    const auto missing = server.Answer(session, LinkBuffer(show));
    ASSERT_TRUE(missing);
    EXPECT_EQ(U32(std::string(missing->View()), 0), 0u);
    EXPECT_EQ(static_cast<uint8_t>(missing->View().at(4)), 0u);

    // 4142: revert it, then revert the entry before a later change: status 2
    // with the later entry named.
    std::string revert = Request(4142, 16);
    Put64(revert, 4, last);
    const auto done = server.Answer(session, LinkBuffer(revert));
    ASSERT_TRUE(done);
    const std::string d(done->View());
    EXPECT_EQ(U32(d, 0), 0u);
    EXPECT_EQ(U64(d, 4), last + 1);
    EXPECT_EQ(SmtpPort(scratch, dir), "25\n");
    const auto blocked = server.Answer(session, LinkBuffer(revert));
    ASSERT_TRUE(blocked);
    const std::string b(blocked->View());
    EXPECT_EQ(U32(b, 0), 2u);
    EXPECT_EQ(U32(b, 12), 1u);
    HistoryReader later(std::string_view(b).substr(16));
    LaterChange change;
    ASSERT_TRUE(later.Later(change));
    EXPECT_EQ(change.object, "settings");
    EXPECT_EQ(change.laterId, last + 1);
    // A revert of an entry that is not there: status 1 with the reason.
    Put64(revert, 4, last + 100);
    const auto failed = server.Answer(session, LinkBuffer(revert));
    ASSERT_TRUE(failed);
    const std::string f(failed->View());
    EXPECT_EQ(U32(f, 0), 1u);
    HistoryReader reason(std::string_view(f).substr(16));
    std::string text;
    ASSERT_TRUE(reason.Text(text));
    EXPECT_NE(text.find("no entry"), std::string::npos) << text;
}

TEST(HistoryLayout, TheReaderRefusesShortAndLyingReplies) {
    HistoryItem item;
    item.id = 7;
    item.time = 1700000000;
    item.who = "ann";
    item.objectCount = 1;
    HistoryObjectLine object;
    object.kind = "file";
    object.name = "x";
    object.change = "deleted";
    object.lines = {"- a", "+ b"};
    item.objects.push_back(object);
    HistoryWriter writer;
    std::size_t budget = kHistoryLineBudget;
    writer.Item(item, budget);
    const std::string good = writer.Bytes();
    {
        HistoryReader reader(good);
        HistoryItem back;
        ASSERT_TRUE(reader.Item(back));
        EXPECT_EQ(back.id, 7u);
        EXPECT_EQ(back.objects.at(0).change, "deleted");
        EXPECT_EQ(back.objects.at(0).lines, object.lines);
    }
    // Every cut of the bytes is refused, never read past.
    for (std::size_t cut = 0; cut < good.size(); ++cut) {
        HistoryReader reader(std::string_view(good).substr(0, cut));
        HistoryItem back;
        EXPECT_FALSE(reader.Item(back)) << cut;
    }
    // The line count claims four billion lines; the change code is unknown.
    const std::size_t linesAt = good.size() - (4 + 3) - (4 + 3) - 4;
    std::string lying = good;
    lying.replace(linesAt, 4, std::string(4, '\xFF'));
    HistoryItem back;
    EXPECT_FALSE(HistoryReader(lying).Item(back));
    std::string unknown = good;
    unknown[linesAt - 1] = 3;
    EXPECT_FALSE(HistoryReader(unknown).Item(back));

    // A budget too small for the lines sends what fits and says how many
    // more there are.
    HistoryWriter small;
    std::size_t tight = 8;
    small.Item(item, tight);
    HistoryItem cut;
    ASSERT_TRUE(HistoryReader(small.Bytes()).Item(cut));
    ASSERT_EQ(cut.objects.at(0).lines.size(), 2u);
    EXPECT_EQ(cut.objects[0].lines[0], "- a");
    EXPECT_NE(cut.objects[0].lines[1].find("1 more lines"), std::string::npos);
}

TEST(HistoryLink, ListShowAndRevertThroughTheControlService) {
    ScratchDir scratch;
    const std::string dir = MakeDemoInstallation(scratch, "demo");
    ASSERT_FALSE(dir.empty());
    const std::string before = ReadAll(dir + "config/settings.cfg");
    ASSERT_EQ(
        RunAdmin(scratch, {"--install", dir, "settings", "set", "SMTPPortEdit=2525"}).exitCode, 0);
    const uint64_t local = LastId(dir);
    ControldProcess daemon;
    ASSERT_TRUE(daemon.Start(dir));
    TCommUnit link;
    ASSERT_TRUE(ConnectAndLogIn(link, daemon.Port()));
    HistoryClient remote(link);

    // Pages of three give every entry once, newest first, as the local
    // history lists them.
    Installation installation(dir);
    LocalHistory here(installation);
    const auto all = here.List({}, 0, HistoryPageLimit);
    ASSERT_TRUE(all);
    std::vector<uint64_t> paged;
    uint64_t next = 0;
    do {
        const auto page = remote.List({}, next, 3);
        ASSERT_TRUE(page) << page.message();
        ASSERT_LE(page->items.size(), 3u);
        for (const HistoryItem& item : page->items)
            paged.push_back(item.id);
        next = page->nextBefore;
    } while (next != 0);
    std::vector<uint64_t> expected;
    for (const HistoryItem& item : all->items)
        expected.push_back(item.id);
    EXPECT_EQ(paged, expected);

    // Filters travel: who, object, since.
    JournalFilter nobody;
    nobody.who = "nobody";
    EXPECT_TRUE(remote.List(nobody, 0, 10)->items.empty());
    JournalFilter settings;
    settings.objectPattern = "settings";
    settings.since = 0;
    const auto onlySettings = remote.List(settings, 0, 10);
    ASSERT_TRUE(onlySettings);
    ASSERT_FALSE(onlySettings->items.empty());
    for (const HistoryItem& item : onlySettings->items)
        EXPECT_EQ(item.objects.at(0).kind, "settings") << item.id;

    // The shown lines are the local ones.
    const auto shownRemote = remote.Show(local);
    const auto shownLocal = here.Show(local);
    ASSERT_TRUE(shownRemote && shownLocal);
    ASSERT_TRUE(shownRemote->has_value() && shownLocal->has_value());
    EXPECT_EQ((*shownRemote)->objects.at(0).lines, (*shownLocal)->objects.at(0).lines);
    EXPECT_FALSE(remote.Show(local + 50)->has_value());

    // A later change by the remote administrator blocks the revert of the
    // CLI's change, naming the object and the later entry.
    ASSERT_EQ(
        RunAdmin(scratch, {"--install", dir, "settings", "set", "SMTPPortEdit=2626"}).exitCode, 0);
    const auto blocked = remote.Revert(local, false);
    ASSERT_TRUE(blocked) << blocked.message();
    EXPECT_FALSE(blocked->done);
    ASSERT_EQ(blocked->later.size(), 1u);
    EXPECT_EQ(blocked->later[0].object, "settings");
    EXPECT_EQ(blocked->later[0].laterId, local + 1);
    EXPECT_EQ(SmtpPort(scratch, dir), "2626\n");

    // Reverting the later one, then the first (forced past the later one's
    // revert), puts the file back byte for byte; each revert is the remote
    // administrator's, from its address.
    for (const auto& [id, force] : {std::pair{local + 1, false}, std::pair{local, true}}) {
        const auto reverted = remote.Revert(id, force);
        ASSERT_TRUE(reverted) << reverted.message();
        ASSERT_TRUE(reverted->done);
        const auto entry = here.Show(reverted->entryId);
        ASSERT_TRUE(entry && entry->has_value());
        EXPECT_EQ((*entry)->who, kDemoAdmin);
        EXPECT_EQ((*entry)->address, "127.0.0.1");
        EXPECT_EQ((*entry)->program, "kestrova-controld");
        EXPECT_EQ((*entry)->summary, "revert of " + std::to_string(id));
    }
    EXPECT_EQ(ReadAll(dir + "config/settings.cfg"), before);
    // The service itself reads the settings as they are now.
    EXPECT_EQ(
        RunAdmin(scratch, {"--remote", "127.0.0.1:" + std::to_string(daemon.Port()), "--user",
                           kDemoAdmin, "--password-file", scratch.Write("pw", kDemoAdminPassword),
                           "settings", "get", "SMTPPortEdit"})
            .out,
        "25\n");

    // An entry that is not there is a failure with the reason.
    const auto missing = remote.Revert(local + 99, false);
    ASSERT_FALSE(missing);
    EXPECT_NE(missing.message().find("no entry"), std::string::npos) << missing.message();
}

TEST(HistoryLink, TheCommandLineListsShowsAndRevertsRemotely) {
    ScratchDir scratch;
    const std::string dir = MakeDemoInstallation(scratch, "demo");
    ASSERT_FALSE(dir.empty());
    ASSERT_EQ(
        RunAdmin(scratch, {"--install", dir, "settings", "set", "SMTPPortEdit=2525"}).exitCode, 0);
    const uint64_t id = LastId(dir);
    ControldProcess daemon;
    ASSERT_TRUE(daemon.Start(dir));
    const std::vector<std::string> remote = {
        "--remote",        "127.0.0.1:" + std::to_string(daemon.Port()), "--user", kDemoAdmin,
        "--password-file", scratch.Write("pw", kDemoAdminPassword),      "history"};
    const auto run = [&](std::vector<std::string> args) {
        args.insert(args.begin(), remote.begin(), remote.end());
        return RunAdmin(scratch, args);
    };
    // The same lines as the local command.
    for (const std::vector<std::string>& args :
         std::vector<std::vector<std::string>>{{"list"},
                                               {"list", "--object", "settings", "--json"},
                                               {"list", "--oldest-first", "--limit", "4"},
                                               {"show", std::to_string(id)}}) {
        const RunResult there = run(args);
        std::vector<std::string> localArgs = {"--install", dir, "history"};
        localArgs.insert(localArgs.end(), args.begin(), args.end());
        const RunResult here = RunAdmin(scratch, localArgs);
        EXPECT_EQ(there.exitCode, 0) << there.err;
        EXPECT_EQ(there.out, here.out) << args.front();
    }
    EXPECT_EQ(run({"revert", std::to_string(id)}).out, "Change " + std::to_string(id) +
                                                           " is reverted by change " +
                                                           std::to_string(id + 1) + ".\n");
    const RunResult listed = run({"list", "--limit", "1"});
    EXPECT_NE(listed.out.find(std::string(kDemoAdmin) + " from 127.0.0.1 (kestrova-controld)"),
              std::string::npos)
        << listed.out;
    // Usage errors and a refused revert say so.
    EXPECT_EQ(run({"show", "x"}).exitCode, 2);
    EXPECT_EQ(run({"retention"}).exitCode, 2);
    ASSERT_EQ(
        RunAdmin(scratch, {"--install", dir, "settings", "set", "SMTPPortEdit=2626"}).exitCode, 0);
    const RunResult refused = run({"revert", std::to_string(id)});
    EXPECT_EQ(refused.exitCode, 1);
    EXPECT_NE(refused.err.find("settings was changed again by entry"), std::string::npos)
        << refused.err;
}

} // namespace
} // namespace kestrova::test
