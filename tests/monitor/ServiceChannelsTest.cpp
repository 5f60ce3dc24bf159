// The channel requests against the service peer running as real processes:
// every request's bytes, answers that are short, oversized, cut off or never
// come, the counter poll, and the session pair.

#include "monitor/services/ServiceChannels.h"

#include "PeerInstallation.h"
#include "monitor/services/ServicePoll.h"

#include <gtest/gtest.h>

namespace kestrova::test {
namespace {

using namespace kestrova::monitor;
namespace O = CounterOffset;

constexpr int kSmtp = 0, kPop3 = 1, kControl = 2, kIm = 3;

class ServiceChannelsTest : public testing::Test {
protected:
    ScratchDir scratch_;
    PeerInstallation peers_{scratch_.Path() + "inst"};
};

TEST_F(ServiceChannelsTest, EveryRequestReachesThePeerAndIsAnswered) {
    for (int index : {kSmtp, kPop3, kControl, kIm})
        ASSERT_TRUE(peers_.Start(index)) << index;
    const ServiceChannels channels(peers_.Place());

    const struct {
        int index;
        bool wantAnswer;
        int32_t message, first, second;
        int32_t result;
        const char* recorded;
    } messages[] = {
        {kSmtp, false, ServiceMessage::Reload, 1, 0, 1, "4096 1280 1 0\n"},
        {kPop3, false, ServiceMessage::Reload, 1, 3, 1, "4096 1280 1 3\n"},
        {kControl, true, ServiceMessage::DirectoryServiceActive, 0, 0, 1, "4099 1296 0 0\n"},
        {kIm, true, ServiceMessage::Reload, -7, 2147483647, 7, "4099 1280 -7 2147483647\n"},
    };
    for (const auto& m : messages) {
        EXPECT_EQ(channels.PipeMessage(m.index, m.message, m.first, m.second, m.wantAnswer),
                  m.result)
            << m.index;
        EXPECT_TRUE(WaitUntil([&] { return peers_.Messages(m.index) == m.recorded; }))
            << peers_.Messages(m.index);
    }

    // Counters: selector 0 and, on the POP3 channel, selector 1 for IMAP;
    // they move from one request to the next.
    TServiceCounters smtp;
    ASSERT_TRUE(channels.PipeQueryCounters(kSmtp, 0, smtp));
    EXPECT_TRUE(smtp.HasData());
    EXPECT_GE(smtp.I32(O::ConnectionsTotal), 1);
    TServiceCounters again;
    ASSERT_TRUE(channels.PipeQueryCounters(kSmtp, 0, again));
    EXPECT_GT(again.I32(O::MessagesReceived), smtp.I32(O::MessagesReceived));
    EXPECT_GT(again.I32(O::ConnectionsTotal), smtp.I32(O::ConnectionsTotal));
    EXPECT_GT(again.U64(O::ServerBytesA), smtp.U64(O::ServerBytesA));
    TServiceCounters pop3;
    TServiceCounters imap;
    ASSERT_TRUE(channels.PipeQueryCounters(kPop3, 0, pop3));
    ASSERT_TRUE(channels.PipeQueryCounters(kPop3, 1, imap));
    EXPECT_GT(pop3.U64(O::ServerBytesA), 0u);
    EXPECT_EQ(imap.U64(O::ServerBytesA), 0u); // the IMAP record counts no bytes
    EXPECT_TRUE(imap.HasData());

    // The session lists: SMTP's two records, then POP3's two.
    SessionPipes pipes;
    std::string sessions;
    channels.PipeQuerySessions(pipes, sessions);
    ASSERT_EQ(sessions.size(), 4u * 351);
    EXPECT_EQ(sessions[26], 0);                  // SMTP
    EXPECT_EQ(sessions[2 * 351 + 26], 1);        // POP3
    EXPECT_EQ(sessions[3 * 351 + 26], 2);        // IMAP
    channels.PipeQuerySessions(pipes, sessions); // the same connections serve again
    EXPECT_EQ(sessions.size(), 4u * 351);
    CloseSessionPipes(pipes);
    EXPECT_FALSE(pipes.smtp);
    EXPECT_FALSE(pipes.pop3);
}

TEST_F(ServiceChannelsTest, ShortOversizedCutOffAndHungAnswers) {
    ASSERT_TRUE(peers_.Start(kSmtp));
    ASSERT_TRUE(peers_.Start(kPop3));
    // A short deadline: a hung peer costs this much per read.
    const ServiceChannels channels(peers_.Place(std::chrono::milliseconds(300)));
    const struct {
        const char* mode;
        bool countersAnswered;
        bool recordHasStart; // the start time lies in the first 60 bytes
        int32_t sendResult;
    } cases[] = {
        {"", true, true, 7},          {"short", true, true, 0}, // 60 counter bytes; 2 answer bytes
        {"oversized", true, true, 7},                           // cut at 120; first i32 of 64 bytes
        {"flood", true, true, 7}, // 120 bytes taken, the endless rest left
        {"close", false, false, 0},   {"hang", false, false, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.mode);
        peers_.SetMode(kSmtp, c.mode);
        TServiceCounters record;
        record.SetI32(O::Spam, 12345); // beyond 60 bytes: a short answer keeps it
        EXPECT_EQ(channels.PipeQueryCounters(kSmtp, 0, record), c.countersAnswered);
        EXPECT_EQ(record.HasData(), c.recordHasStart);
        const bool fullRecord = c.countersAnswered && std::string(c.mode) != "short";
        EXPECT_EQ(record.I32(O::Spam) == 12345, !fullRecord);
        EXPECT_EQ(channels.PipeMessage(kSmtp, ServiceMessage::Reload, 0, 0, true), c.sendResult);

        // The session list: only a whole, sane block counts; SMTP's broken
        // answer leaves POP3's records.
        SessionPipes pipes;
        std::string sessions;
        channels.PipeQuerySessions(pipes, sessions);
        const bool whole = c.mode == std::string() || c.mode == std::string("flood");
        EXPECT_EQ(sessions.size(), (whole ? 4u : 2u) * 351);
        CloseSessionPipes(pipes);
    }
    // The peer is still there and answers once it behaves.
    peers_.SetMode(kSmtp, "");
    TServiceCounters record;
    EXPECT_TRUE(channels.PipeQueryCounters(kSmtp, 0, record));
}

TEST_F(ServiceChannelsTest, ThePollZeroesStoppedServicesAndKeepsControlOnAFailure) {
    for (int index : {kSmtp, kPop3, kControl})
        ASSERT_TRUE(peers_.Start(index));
    const ServiceControl control = peers_.Control(std::chrono::milliseconds(300));
    CounterRecords records;
    PollLocalCounters(control, LocalServiceStates(control), records);
    for (CounterRecord r :
         {CounterRecord::Smtp, CounterRecord::Pop3, CounterRecord::Imap, CounterRecord::Control})
        EXPECT_TRUE(records[static_cast<std::size_t>(r)].HasData()) << static_cast<int>(r);
    EXPECT_FALSE(records[4].HasData()); // instant messaging is not running

    ASSERT_TRUE(peers_.Stop(kPop3));
    peers_.SetMode(kControl, "close");
    const TServiceCounters controlBefore = records[3];
    const ServiceStates states = LocalServiceStates(control);
    EXPECT_FALSE(states[kPop3]);
    PollLocalCounters(control, states, records);
    EXPECT_EQ(records[1].Bytes(), TServiceCounters().Bytes());
    EXPECT_EQ(records[2].Bytes(), TServiceCounters().Bytes());
    EXPECT_TRUE(records[0].HasData());
    EXPECT_EQ(records[3].Bytes(), controlBefore.Bytes()); // the failed request kept it

    // A hung SMTP service leaves its record zero and the poll goes on.
    peers_.SetMode(kSmtp, "hang");
    peers_.SetMode(kControl, "");
    PollLocalCounters(control, LocalServiceStates(control), records);
    EXPECT_EQ(records[0].Bytes(), TServiceCounters().Bytes());
    EXPECT_GT(records[3].I32(O::ConnectionsTotal), controlBefore.I32(O::ConnectionsTotal));
}

TEST_F(ServiceChannelsTest, TheSessionPairDropsAStoppedServiceAndReopensWhenItIsBack) {
    const ServiceChannels channels(peers_.Place());
    SessionPipes pipes;
    std::string sessions = "stale";
    channels.PipeQuerySessions(pipes, sessions); // neither runs: nothing opened
    EXPECT_TRUE(sessions.empty());
    EXPECT_FALSE(pipes.smtp);
    EXPECT_FALSE(pipes.pop3);

    ASSERT_TRUE(peers_.Start(kSmtp));
    ASSERT_TRUE(peers_.Start(kPop3));
    channels.PipeQuerySessions(pipes, sessions);
    EXPECT_EQ(sessions.size(), 4u * 351);
    const TPipeClient* firstSmtp = pipes.smtp.get();
    ASSERT_NE(firstSmtp, nullptr);

    ASSERT_TRUE(peers_.Stop(kSmtp));
    channels.PipeQuerySessions(pipes, sessions);
    EXPECT_EQ(sessions.size(), 2u * 351);
    EXPECT_EQ(sessions[26], 1); // POP3's records only
    EXPECT_FALSE(pipes.smtp);   // dropped after the failed write
    EXPECT_TRUE(pipes.pop3);

    ASSERT_TRUE(peers_.Start(kSmtp));
    channels.PipeQuerySessions(pipes, sessions);
    EXPECT_EQ(sessions.size(), 4u * 351);
    EXPECT_TRUE(pipes.smtp);
    CloseSessionPipes(pipes);
}

} // namespace
} // namespace kestrova::test
