// The service panel's state without widgets: the Statistics texts, the
// counter tick, and start, stop and refresh locally and through
// kestrova-controld.

#include "monitor/services/ServiceMonitor.h"

#include "PeerInstallation.h"
#include "RemoteTestSupport.h"

#include <gtest/gtest.h>

namespace kestrova::test {
namespace {

using namespace kestrova::monitor;
namespace O = CounterOffset;

// These are service indices as the control functions take them. The counter records use their own
// order, with index 3 being Control.
constexpr int kSmtp = 0, kPop3 = 1, kControl = 2, kIm = 3;

// Records 0 to 3 feed the SMTP, POP3, IMAP and Control texts. Connections read current{peak}, each
// summed over server and client: 2 + 1 = 3 and 5 + 1 = 6. In/out sums the four byte counters,
// 1048576 + 1, one byte past the kB limit, hence "1.00MB".
TEST(ServiceMonitorTexts, FillTheStatisticsPanelFromTheFiveRecords) {
    CounterRecords records;
    const double start = 46000.0;
    TServiceCounters& smtp = records[0];
    smtp.SetStartTime(start);
    smtp.SetI32(O::MessagesSent, 7);
    smtp.SetI32(O::MessagesReceived, 9);
    smtp.SetI32(O::MessagesFailed, 1);
    smtp.SetI32(O::ServerConnections, 2);
    smtp.SetI32(O::ClientConnections, 1);
    smtp.SetI32(O::ServerPeak, 5);
    smtp.SetI32(O::ClientPeak, 1);
    smtp.SetU64(O::ServerBytesA, 1048576);
    smtp.SetU64(O::ClientBytesB, 1); // the four together: 1048577 bytes
    TServiceCounters& control = records[3];
    control.SetStartTime(start);
    control.SetI32(O::ServerConnections, 1);
    control.SetI32(O::ServerPeak, 3);
    control.SetU64(O::ServerBytesB, 1048575);

    StatisticsTexts texts = MakeStatisticsTexts(records, start + 61.0 / 86400);
    EXPECT_EQ(texts.RunningTime, "0:01:01");
    EXPECT_EQ(texts.MsgsSent, "7");
    EXPECT_EQ(texts.MsgsReceived, "9");
    EXPECT_EQ(texts.MsgsFailed, "1");
    EXPECT_EQ(texts.SMTPConnections, "3{6}");
    EXPECT_EQ(texts.SMTPInOut, "1.00MB");
    EXPECT_EQ(texts.ControlConnections, "1{3}");
    EXPECT_EQ(texts.ControlInOut, "1023.99kB");
    // POP3 stopped: its texts (with IMAP's) are empty, as are IM's.
    EXPECT_EQ(texts.POP3Connections, "");
    EXPECT_EQ(texts.POP3InOut, "");
    EXPECT_EQ(texts.IMCount, "");

    records[1].SetStartTime(start);
    records[1].SetI32(O::ServerConnections, 4);
    records[1].SetI32(O::ServerPeak, 4);
    records[2].SetI32(O::ServerConnections, 2);
    records[2].SetI32(O::ServerPeak, 8);
    records[2].SetU64(O::ServerBytesA, 2048);
    texts = MakeStatisticsTexts(records, start + 1);
    // POP3 and IMAP share one text, POP3's record first. Record 2 never got a start time, yet its
    // part is filled once record 1 runs. The running time follows record 0, so one day later it
    // reads "1.00 Days".
    EXPECT_EQ(texts.POP3Connections, "4{4}/2{8}");
    EXPECT_EQ(texts.POP3InOut, "0.00kB/2.00kB");
    EXPECT_EQ(texts.RunningTime, "1.00 Days");
}

// Members are built in declaration order: the installation needs scratch_, and the peers need
// dir_.
class ServiceMonitorTest : public testing::Test {
protected:
    ScratchDir scratch_;
    std::string dir_ = MakeDemoInstallation(scratch_, "served");
    PeerInstallation peers_{dir_};
};

// With false, PollTrafficCounters polls on every second call and returns true when it did. With
// true it polls at once, and the alternation restarts after it.
TEST_F(ServiceMonitorTest, PollsEverySecondTickAndStartsAndStopsLocally) {
    ASSERT_TRUE(peers_.Start(kSmtp));
    ASSERT_TRUE(peers_.Install("pop3"));
    ServiceMonitor monitor(peers_.Control());
    monitor.RefreshServiceStatus(true);
    EXPECT_TRUE(monitor.Running(kSmtp));
    EXPECT_FALSE(monitor.Running(kPop3));
    EXPECT_EQ(monitor.ProtocolText(kSmtp), "SMTP");
    EXPECT_EQ(monitor.ProtocolText(kPop3), "");

    EXPECT_TRUE(monitor.PollTrafficCounters(false));
    EXPECT_FALSE(monitor.PollTrafficCounters(false));
    EXPECT_TRUE(monitor.PollTrafficCounters(false));
    EXPECT_TRUE(monitor.PollTrafficCounters(true)); // forced
    EXPECT_FALSE(monitor.PollTrafficCounters(false));
    EXPECT_TRUE(monitor.Records()[0].HasData());
    EXPECT_FALSE(monitor.Texts().SMTPConnections.empty());

    // Start only what is shown stopped, stop only what is shown running.
    EXPECT_FALSE(monitor.StartStopService(kSmtp, true));
    // StartStopService acts only when the shown state differs from the requested one, so starting
    // a running service or stopping a stopped one returns false.
    EXPECT_FALSE(monitor.StartStopService(kPop3, false));
    EXPECT_TRUE(monitor.StartStopService(kPop3, true));
    ASSERT_TRUE(WaitUntil([&] { return peers_.Control().IsServiceRunning(kPop3); }));
    // The refresh takes up POP3's new running state before the next switch.
    monitor.RefreshServiceStatus(false);
    EXPECT_TRUE(monitor.StartStopService(kSmtp, false));
    ASSERT_TRUE(WaitUntil([&] { return !peers_.Control().IsServiceRunning(kSmtp); }));

    // Messages go to running services only.
    EXPECT_TRUE(monitor.SendServiceMessage(kPop3, 1280, 0, 0));
    // IM was never started, so the message is refused.
    EXPECT_FALSE(monitor.SendServiceMessage(kIm, 1280, 0, 0));
}

// The local control points at a place that does not exist, so every state here comes through the
// link. Control counts as running because the console talks through it, and it cannot be stopped
// from here.
TEST_F(ServiceMonitorTest, RemoteModeShowsControlRunningAndSwitchesThroughTheLink) {
    ASSERT_TRUE(peers_.Start(kPop3));
    ASSERT_TRUE(peers_.Install("im"));
    ControldProcess daemon;
    ASSERT_TRUE(daemon.Start(dir_, {"--failed-login-delay", "0"}));
    remote::TCommUnit link;
    ASSERT_TRUE(ConnectAndLogIn(link, daemon.Port()));

    ServiceMonitor monitor(
        ServiceControl(scratch_.Path() + "elsewhere", ChannelPlace("/nonexistent")));
    monitor.SetRemote(&link);
    monitor.RefreshServiceStatus(true);
    EXPECT_FALSE(monitor.Running(kSmtp));
    EXPECT_TRUE(monitor.Running(kPop3));
    EXPECT_TRUE(monitor.Running(kControl)); // the console talks to it
    EXPECT_EQ(monitor.ProtocolText(kControl), "HTTP,Control");
    EXPECT_FALSE(monitor.StartStopService(kControl, false));

    EXPECT_TRUE(monitor.StartStopService(kIm, true));
    monitor.RefreshServiceStatus(false);
    // The refresh shows IM running from the states the daemon sent back, before the peer is
    // checked below.
    EXPECT_TRUE(monitor.Running(kIm)); // the states sent are taken
    ASSERT_TRUE(WaitUntil([&] { return peers_.Control().IsServiceRunning(kIm); }));

    EXPECT_TRUE(monitor.PollTrafficCounters(true));
    EXPECT_TRUE(monitor.Records()[1].HasData()); // POP3
    EXPECT_TRUE(monitor.Records()[3].HasData()); // Control's own
    EXPECT_FALSE(monitor.Texts().ControlConnections.empty());

    // Another console stops POP3: the next counter poll shows it.
    ASSERT_TRUE(peers_.Stop(kPop3));
    // A forced poll sees POP3 gone. After the refresh its record holds no data and the POP3/IMAP
    // text is empty.
    EXPECT_TRUE(monitor.PollTrafficCounters(true));
    monitor.RefreshServiceStatus(false);
    EXPECT_FALSE(monitor.Running(kPop3));
    EXPECT_FALSE(monitor.Records()[1].HasData());
    EXPECT_EQ(monitor.Texts().POP3Connections, "");
    EXPECT_TRUE(monitor.SendServiceMessage(kIm, 1280, 2, 0));
    // The peer's message file holds the words of the request it received: 4096, the message 1280,
    // then 2 and 0.
    EXPECT_TRUE(WaitUntil([&] { return peers_.Messages(kIm) == "4096 1280 2 0\n"; }));
}

} // namespace
} // namespace kestrova::test
