// kestrova-controld as the Control service with service peers behind it: the
// service commands of the link (4115, 4116, 4131), its own channel, and its
// /metrics endpoint read by a real exposition-format parser.

#include "PeerInstallation.h"
#include "RemoteTestSupport.h"
#include "TlsTestSupport.h"
#include "monitor/services/RemoteServices.h"
#include "monitor/services/ServiceChannels.h"
#include "platform/AntivirusEngine.h"
#include "remote/link/CommUnit.h"
#include "remote/server/PolicyInfoServer.h"

#include <arpa/inet.h>
#include <ctime>
#include <fstream>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>

namespace kestrova::test {
namespace {

using namespace kestrova::monitor;
namespace O = CounterOffset;

constexpr int kSmtp = 0, kPop3 = 1, kControl = 2, kIm = 3;

class ControldServices : public testing::Test {
protected:
    void SetUp() override {
        dir_ = MakeDemoInstallation(scratch_, "served");
        ASSERT_FALSE(dir_.empty());
        peers_ = std::make_unique<PeerInstallation>(dir_);
        ASSERT_TRUE(peers_->Start(kSmtp));
        ASSERT_TRUE(peers_->Start(kPop3));
        ASSERT_TRUE(peers_->Install("im.exe")); // installed, not running
        ASSERT_TRUE(
            daemon_.Start(dir_, {"--failed-login-delay", "0", "--metrics", "127.0.0.1:0"}, 1));
        ASSERT_TRUE(ConnectAndLogIn(link_, daemon_.Port()));
    }
    void TearDown() override {
        daemon_.Stop();
        peers_.reset();
    }
    RemoteServiceStates States() {
        const auto states = QueryServiceStates(link_, false);
        EXPECT_TRUE(states);
        return states.value_or(RemoteServiceStates{});
    }

    ScratchDir scratch_;
    std::string dir_;
    std::unique_ptr<PeerInstallation> peers_;
    ControldProcess daemon_;
    remote::TCommUnit link_;
};

TEST_F(ControldServices, StatesCountersAndMessagesThroughTheLink) {
    RemoteServiceStates states = States();
    EXPECT_TRUE(states.smtp);
    EXPECT_TRUE(states.pop3);
    EXPECT_FALSE(states.instantMessaging);
    // The engine library of this machine, as the service finds it.
    EXPECT_EQ(states.antivirusEngine,
              platform::AntivirusEngineAvailable(remote::AntivirusEngineLibrary()));
    EXPECT_EQ(states.status, 0);

    // Set: instant messaging on, SMTP off; the Control service launches
    // and stops the programs of its installation.
    RemoteServiceStates wanted = states;
    wanted.instantMessaging = true;
    wanted.smtp = false;
    const auto answer = QueryServiceStates(link_, true, wanted);
    ASSERT_TRUE(answer);
    EXPECT_EQ(answer->status, 0);
    ASSERT_TRUE(WaitUntil([&] {
        const RemoteServiceStates now = States();
        return now.instantMessaging && !now.smtp && now.pop3;
    }));
    EXPECT_EQ(peers_->Messages(kSmtp), "4096 16 0 0\n"); // the close request

    // Counters: SMTP stopped is zero; POP3, IMAP, instant messaging and
    // the Control service's own record carry data.
    const auto records = QueryTrafficCounters(link_);
    ASSERT_TRUE(records);
    EXPECT_FALSE((*records)[0].HasData());
    for (int r : {1, 2, 3, 4})
        EXPECT_TRUE((*records)[static_cast<std::size_t>(r)].HasData()) << r;
    const TServiceCounters& control = (*records)[3];
    EXPECT_GE(control.I32(O::ServerConnections), 1);
    EXPECT_GE(control.I32(O::ConnectionsTotal), 1);
    EXPECT_GT(control.U64(O::ServerBytesA), 0u);
    EXPECT_GT(control.U64(O::ServerBytesB), 0u);

    // 4131: relayed to a running service's channel; a stopped one fails.
    EXPECT_EQ(SendRemoteServiceMessage(link_, kPop3, 1280, 1, 4), 0);
    EXPECT_TRUE(WaitUntil([&] { return peers_->Messages(kPop3) == "4096 1280 1 4\n"; }));
    EXPECT_NE(SendRemoteServiceMessage(link_, kSmtp, 1280, 0, 0), 0);
    EXPECT_EQ(SendRemoteServiceMessage(link_, kControl, 1280, 0, 0), 0);
    EXPECT_NE(SendRemoteServiceMessage(link_, kControl, ServiceMessage::CloseRequest, 0, 0), 0);
    EXPECT_TRUE(link_.LinkIsUp());

    // A start whose program file is missing says so in the status.
    ASSERT_TRUE(std::filesystem::remove(dir_ + "smtp"));
    wanted.smtp = true;
    const auto failed = QueryServiceStates(link_, true, wanted);
    ASSERT_TRUE(failed);
    EXPECT_NE(failed->status, 0);
    EXPECT_FALSE(failed->smtp);
}

TEST_F(ControldServices, ItsOwnChannelAnswersCountersAndMessages) {
    const ServiceChannels channels(peers_->Place());
    ASSERT_TRUE(channels.ChannelAnswers(kControl));
    TServiceCounters record;
    ASSERT_TRUE(channels.PipeQueryCounters(kControl, 0, record));
    EXPECT_TRUE(record.HasData());
    EXPECT_GE(record.I32(O::ConnectionsTotal), 1); // this test's link

    // 1296 answers the directory-service flag of the settings; 1280 reloads
    // them, so a change by another program shows.
    EXPECT_EQ(channels.PipeMessage(kControl, ServiceMessage::DirectoryServiceActive, 0, 0, true),
              0);
    ASSERT_EQ(RunAdmin(scratch_, {"--install", dir_, "settings", "set", "LDAPCheckBox=1"}).exitCode,
              0);
    EXPECT_EQ(channels.PipeMessage(kControl, ServiceMessage::Reload, 0, 0, true), 1);
    EXPECT_EQ(channels.PipeMessage(kControl, ServiceMessage::DirectoryServiceActive, 0, 0, true),
              1);
    EXPECT_TRUE(States().directoryService);

    // The close request ends the service and takes its channel away.
    EXPECT_EQ(channels.PipeMessage(kControl, ServiceMessage::CloseRequest, 0, 0, false), 1);
    EXPECT_TRUE(WaitUntil([&] { return !channels.ChannelAnswers(kControl); }));
    int status = 0;
    EXPECT_EQ(waitpid(daemon_.Pid(), &status, 0), daemon_.Pid());
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
}

// GET on the metrics port; the whole response.
std::string Scrape(int port, const std::string& request) {
    const int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<uint16_t>(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    std::string response;
    if (connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
        send(fd, request.data(), request.size(), MSG_NOSIGNAL) ==
            static_cast<ssize_t>(request.size())) {
        char piece[4096];
        ssize_t got = 0;
        while ((got = recv(fd, piece, sizeof piece, 0)) > 0)
            response.append(piece, static_cast<std::size_t>(got));
    }
    close(fd);
    return response;
}

TEST_F(ControldServices, MetricsEndpointServesTheExpositionFormat) {
    const std::string& line = daemon_.Lines().at(1);
    ASSERT_EQ(line.rfind("metrics on 127.0.0.1:", 0), 0u) << line;
    const int port = std::stoi(line.substr(line.rfind(':') + 1));

    const std::string response = Scrape(port, "GET /metrics HTTP/1.1\r\nHost: x\r\n\r\n");
    ASSERT_EQ(response.rfind("HTTP/1.1 200 OK\r\n", 0), 0u) << response;
    EXPECT_NE(response.find("Content-Type: text/plain; version=0.0.4"), std::string::npos);
    const std::string body = response.substr(response.find("\r\n\r\n") + 4);
    const std::string file = scratch_.Write("metrics.txt", body);

    // The parser of the Prometheus client library reads it back; print the
    // samples the test looks at.
    const std::string script = scratch_.Write(
        "parse.py", "import sys\n"
                    "from prometheus_client.parser import text_string_to_metric_families\n"
                    "for family in text_string_to_metric_families(open(sys.argv[1]).read()):\n"
                    "    for s in family.samples:\n"
                    "        print(family.type, s.name, s.labels.get('service'), int(s.value))\n");
    const std::string out = scratch_.Path() + "parsed.txt";
    ASSERT_EQ(std::system(("/usr/bin/python3 " + script + " " + file + " > " + out).c_str()), 0);
    const std::string parsed = ReadAll(out);
    for (const char* sample :
         {"gauge kestrova_service_up smtp 1", "gauge kestrova_service_up pop3 1",
          "gauge kestrova_service_up control 1", "gauge kestrova_service_up im 0"})
        EXPECT_NE(parsed.find(sample), std::string::npos) << sample << "\n" << parsed;
    EXPECT_NE(parsed.find("counter kestrova_connections_total smtp "), std::string::npos);
    EXPECT_NE(parsed.find("counter kestrova_messages_sent_total pop3 "), std::string::npos);
    EXPECT_EQ(parsed.find("kestrova_connections_total control 0"), std::string::npos);

    EXPECT_EQ(Scrape(port, "GET / HTTP/1.0\r\n\r\n").rfind("HTTP/1.1 404", 0), 0u);
    EXPECT_EQ(Scrape(port, "POST /metrics HTTP/1.0\r\n\r\n").rfind("HTTP/1.1 405", 0), 0u);
    EXPECT_EQ(Scrape(port, std::string(8192, 'A')).rfind("HTTP/1.1 431", 0), 0u);
}

// The figures beside the counters: the queue as files below mail/forward, the
// mail disk as the system reports it, the refused log-ins and the expiry of
// the certificate the service serves; each worked out here on its own.
TEST(ControldMetrics, QueueDiskFailedLogInsAndCertificateExpiry) {
    ScratchDir scratch;
    const std::string dir = MakeDemoInstallation(scratch, "figures");
    ASSERT_FALSE(dir.empty());
    const std::string forward = dir + "mail/forward/";
    ASSERT_EQ(std::system(("mkdir -p " + forward + "held").c_str()), 0);
    const auto write = [](const std::string& path, std::size_t size) {
        std::ofstream(path, std::ios::binary) << std::string(size, 'x');
    };
    write(forward + "0001.imap", 100); // a message
    write(forward + "0002.tmp", 50);   // one being written
    write(forward + "notes.txt", 70);  // not a message
    write(forward + "held/0003.imap", 30);

    const std::time_t made = std::time(nullptr);
    const TlsFiles tls = MakeTlsCertificate(scratch, "figures");
    ASSERT_FALSE(tls.fingerprint.empty());
    std::vector<std::string> options = TlsOptions(tls);
    options.insert(options.end(), {"--failed-login-delay", "0", "--metrics", "127.0.0.1:0"});
    ControldProcess daemon;
    ASSERT_TRUE(daemon.Start(dir, options, 2));
    const std::string* metricsLine = nullptr;
    for (const std::string& line : daemon.Lines())
        if (line.rfind("metrics on 127.0.0.1:", 0) == 0)
            metricsLine = &line;
    ASSERT_NE(metricsLine, nullptr);
    const int port = std::stoi(metricsLine->substr(metricsLine->rfind(':') + 1));

    for (const char* password : {"wrong", "also wrong"}) {
        remote::TCommUnit link;
        TrustOnly(link, tls.fingerprint);
        ASSERT_TRUE(link.OpenLink("127.0.0.1", daemon.Port()));
        EXPECT_FALSE(remote::LogInToServer(link, kDemoAdmin, password));
    }

    const std::string response = Scrape(port, "GET /metrics HTTP/1.0\r\n\r\n");
    ASSERT_EQ(response.rfind("HTTP/1.1 200 OK\r\n", 0), 0u) << response;
    const std::string file = scratch.Write("figures.txt", response.substr(response.find("\r\n\r\n") + 4));
    // The parser prints each figure, and the disk's size as the system gives
    // it to Python.
    const std::string script = scratch.Write(
        "figures.py",
        "import os, sys\n"
        "from prometheus_client.parser import text_string_to_metric_families\n"
        "for family in text_string_to_metric_families(open(sys.argv[1]).read()):\n"
        "    for s in family.samples:\n"
        "        if s.name.startswith(('kestrova_queue', 'kestrova_disk', 'kestrova_login',\n"
        "                              'kestrova_certificate')):\n"
        "            print(family.type, s.name, ','.join(sorted(s.labels.values())), int(s.value))\n"
        "st = os.statvfs(sys.argv[2])\n"
        "print('statvfs size', st.f_blocks * st.f_frsize)\n");
    const std::string out = scratch.Path() + "figures-parsed.txt";
    ASSERT_EQ(std::system(("/usr/bin/python3 " + script + " " + file + " " + dir + "mail > " + out).c_str()),
              0);
    const std::string parsed = ReadAll(out);
    EXPECT_NE(parsed.find("gauge kestrova_queue_messages  3\n"), std::string::npos) << parsed;
    EXPECT_NE(parsed.find("gauge kestrova_queue_bytes  180\n"), std::string::npos) << parsed;
    EXPECT_NE(parsed.find("counter kestrova_login_failures_total  2\n"), std::string::npos) << parsed;
    const std::string size = "statvfs size ";
    const auto at = parsed.find(size);
    ASSERT_NE(at, std::string::npos);
    const std::string bytes = parsed.substr(at + size.size(), parsed.find('\n', at) - at - size.size());
    EXPECT_NE(parsed.find("gauge kestrova_disk_size_bytes mail " + bytes + "\n"), std::string::npos)
        << parsed;
    EXPECT_NE(parsed.find("gauge kestrova_disk_free_bytes mail "), std::string::npos) << parsed;
    const std::string expiry = "gauge kestrova_certificate_expiry_timestamp_seconds control ";
    const auto when = parsed.find(expiry);
    ASSERT_NE(when, std::string::npos) << parsed;
    const long notAfter = std::stol(parsed.substr(when + expiry.size()));
    // The test certificate ends a day after it was made.
    EXPECT_LE(std::labs(notAfter - static_cast<long>(made + 86400)), 120) << parsed;
    daemon.Stop();
}

} // namespace
} // namespace kestrova::test
