// The Server Diagnostics window against real peers (dnsmasq, the SMTP sink
// with STARTTLS, listeners for the other services): lines as they come, red
// failures, Cancel while a server is silent; and the DNS Query Test button
// of the settings page on the text being edited.

#include "ConsoleFixture.h"
#include "DiagFixture.h"
#include "DiagPeers.h"
#include "console/diagnostics/DiagnosticsLauncher.h"
#include "console/diagnostics/TDiagnosticsForm.h"
#include "console/main/TConfigForm.h"
#include "monitor/services/ServiceMonitor.h"
#include "store/files/ConfigFileAccess.h"
#include "store/install/Installation.h"
#include "store/install/LocalStore.h"
#include "store/settings/ServerSettings.h"

#include <QApplication>
#include <QDir>
#include <QLineEdit>
#include <QPushButton>
#include <QTabWidget>
#include <QTextEdit>
#include <cstdlib>
#include <fstream>
#include <filesystem>
#include <gtest/gtest.h>

namespace kestrova {
namespace {

using namespace kestrova::monitor;

void Screenshot(QWidget& window, const QString& name) {
    // The window is always grabbed and must give a non-null picture, so drawing is tested even
    // when no folder is set. The picture is saved only when KESTROVA_DIALOG_SHOTS is set, creating
    // that folder if needed.
    const QPixmap shot = window.grab();
    EXPECT_FALSE(shot.isNull()) << name.toStdString();
    const QString dir = qEnvironmentVariable("KESTROVA_DIALOG_SHOTS");
    if (!dir.isEmpty()) {
        ASSERT_TRUE(QDir().mkpath(dir));
        EXPECT_TRUE(shot.save(dir + QStringLiteral("/") + name + QStringLiteral(".png")));
    }
}

// Plain text of a named log. "RichEdit" is the main diagnostics log, and "SelfTestEdit" holds the
// self-test lines.
QString LogText(TDiagnosticsForm& form, const char* name = "RichEdit") {
    return form.findChild<QTextEdit*>(QString::fromLatin1(name))->toPlainText();
}

TEST(DiagnosticsFormTest, RunsOffTheWindowThreadWithRedFailures) {
    test::ScratchDir scratch;
    const std::string cert = scratch.Path() + "cert.pem", key = scratch.Path() + "key.pem";
    // A throwaway self-signed key and certificate for the SMTP sink's STARTTLS. Its CN is the MX
    // host the DNS fixture publishes; a non-zero exit from openssl fails the test.
    ASSERT_EQ(std::system(("openssl req -x509 -newkey rsa:2048 -nodes -keyout " + key + " -out " +
                           cert + " -days 365 -subj /CN=mail.primary.test >/dev/null 2>&1")
                              .c_str()),
              0);
    // Gives the self test answers for everything it asks: MX records for both domains, an address
    // for the mail host, SPF and DMARC TXT records, and a PTR for 127.0.0.1.
    test::Dnsmasq dns(
        {"--mx-host=primary.test,mail.primary.test,10", "--mx-host=public.test,mx.public.test,5",
         "--host-record=mail.primary.test,127.0.0.1", "--txt-record=primary.test,v=spf1 mx -all",
         "--txt-record=_dmarc.primary.test,v=DMARC1; p=quarantine",
         "--ptr-record=1.0.0.127.in-addr.arpa,mail.primary.test"});
    test::SmtpSink sink(scratch, {"--tls", cert, key});
    // Plain listeners so the POP3 and control ports have something accepting connections.
    test::TcpListener pop3, control;
    ASSERT_TRUE(dns.Ready());
    ASSERT_TRUE(sink.Ready());

    DiagnosticsInput input;
    input.dnsServers = dns.Entry();
    input.dnsTimeout = std::chrono::seconds(3);
    input.primaryDomain = "primary.test";
    input.adminAddress = "postmaster@primary.test";
    input.serverAddress = "127.0.0.1";
    input.smtpPort = sink.Port();
    input.pop3Port = pop3.Port();
    input.controlPort = control.Port();
    input.running = {true, true, true};
    input.targets.testDomain = "public.test";
    input.targets.testHost = "127.0.0.1";
    input.targets.testPort = sink.Port();
    SelfTestInput self;
    self.domains = {"primary.test"};
    self.dnsServers = input.dnsServers;
    self.dnsTimeout = input.dnsTimeout;
    self.serverAddress = "127.0.0.1";
    self.smtpPort = sink.Port();
    self.blockLists = "clean.test";

    TDiagnosticsForm form;
    EXPECT_EQ(form.windowTitle(), QStringLiteral("Server Diagnostics"));
    form.Prepare(input, self);
    form.show(); // the run starts once the window is shown
    // Processing events lets the show start the run, so Running() is already true before
    // WaitFinished.
    QApplication::processEvents();
    EXPECT_TRUE(form.Running());
    form.WaitFinished();
    EXPECT_TRUE(form.Report().allPassed);
    const QString log = LogText(form);
    EXPECT_TRUE(log.startsWith(QStringLiteral("Testing DNS Server '") +
                               QString::fromStdString(dns.Entry()) +
                               QStringLiteral("'...\nDNS Test Successful.\n")))
        << log.toStdString();
    EXPECT_TRUE(log.endsWith(QStringLiteral("Server Diagnostics Successful.")))
        << log.toStdString();
    // Failures are drawn in #d00000. When every test passes, that colour must not appear in the
    // log's HTML.
    EXPECT_FALSE(form.findChild<QTextEdit*>(QStringLiteral("RichEdit"))
                     ->toHtml()
                     .contains(QStringLiteral("#d00000")));
    const QString selfLog = LogText(form, "SelfTestEdit");
    EXPECT_TRUE(
        selfLog.contains(QStringLiteral("[PASS] MX primary.test: found 10 mail.primary.test")))
        << selfLog.toStdString();
    EXPECT_TRUE(selfLog.contains(QStringLiteral("[PASS] STARTTLS 127.0.0.1:")))
        << selfLog.toStdString();
    EXPECT_TRUE(form.SelfTestReport().Passed());
    form.resize(900, 560);
    Screenshot(form, QStringLiteral("TDiagnosticsForm"));

    // SMTP shown stopped: test 4 fails in red, the others still run.
    input.running[0] = false;
    form.Prepare(input, self);
    // Preparing again and calling RunDiagnostics reruns in the same window without showing it
    // again.
    form.RunDiagnostics();
    form.WaitFinished();
    EXPECT_FALSE(form.Report().allPassed);
    const QString failing = LogText(form);
    EXPECT_TRUE(failing.contains(QStringLiteral(
        "Internet Services Test Failed.\nThe following services are not running: \nSMTP\n")))
        << failing.toStdString();
    EXPECT_TRUE(failing.contains(QStringLiteral("SMTP Message Transfer Test Successful.")));
    EXPECT_FALSE(failing.contains(QStringLiteral("Server Diagnostics Successful.")));
    EXPECT_TRUE(form.findChild<QTextEdit*>(QStringLiteral("RichEdit"))
                    ->toHtml()
                    .contains(QStringLiteral("#d00000")));
    Screenshot(form, QStringLiteral("TDiagnosticsFormFailing"));

    // A DNS server that never answers with a long time-out: the window keeps
    // working, and Cancel ends the run.
    test::CraftedResponder silent([](const std::string&) { return std::vector<std::string>{}; });
    // The responder never answers and the time-out is 600 s, so only Cancel can end this run
    // quickly.
    input.dnsServers = "127.0.0.1:" + std::to_string(silent.Port());
    input.dnsTimeout = std::chrono::seconds(600);
    form.Prepare(input, self);
    form.RunDiagnostics();
    // Waits until the silent server has been queried, so Cancel lands inside the DNS test. Events
    // keep being processed in 20 ms slices meanwhile.
    while (silent.Queries() == 0)
        QApplication::processEvents(QEventLoop::AllEvents, 20);
    EXPECT_TRUE(form.Running());
    QApplication::processEvents();
    EXPECT_TRUE(LogText(form).startsWith(QStringLiteral("Testing DNS Server")));
    form.findChild<QPushButton*>(QStringLiteral("CancelButton"))->click();
    form.WaitFinished();
    EXPECT_TRUE(form.Report().cancelled);
    EXPECT_TRUE(LogText(form).endsWith(QStringLiteral("Cancelled.")))
        << LogText(form).toStdString();
}

// The window, prepared from an installation as "Server Diagnostics..."
// prepares it, and kestrova-admin diag diagnostics --extended --json on the
// same fixture network come to the same verdicts.
TEST(DiagnosticsFormTest, WindowAndAdminGiveTheSameVerdicts) {
    test::ScratchDir scratch;
    test::DiagFixtureNetwork net(scratch);
    ASSERT_TRUE(net.Ready());
    // The admin command runs first on the fixture network. Its JSON output is then searched for
    // each of the window's results.
    const auto cli = net.Admin({"diag", "diagnostics", "--extended", "--json"});
    ASSERT_FALSE(cli.out.empty()) << cli.err;
    // The window keeps its own run's verdict.
    const std::string verdict = net.Dir() + "selftest-verdict.txt";
    ASSERT_TRUE(std::filesystem::remove(verdict));

    Installation installation(net.Dir());
    LocalStore store(installation);
    ASSERT_TRUE(store.LoadSettingsRecord());
    LocalConfigFiles files{kestrova::LocalWriteContext({})};
    // Statuses are refreshed once before preparing, so the window sees the fixture's services as
    // they are.
    monitor::ServiceMonitor services(monitor::ServiceControl(
        net.Dir(), monitor::ChannelPlace(monitor::RunDirectoryFor(net.Dir()))));
    services.RefreshServiceStatus(false);
    QWidget window;
    TDiagnosticsForm& form =
        PrepareServerDiagnostics(window, installation, store, files, services, "");
    form.RunDiagnostics();
    form.WaitFinished();

    ASSERT_EQ(form.Report().tests.size(), 5u);
    for (const auto& t : form.Report().tests) {
        // Each test is matched as literal JSON text, so field order and formatting must equal the
        // CLI output.
        const std::string entry = "{\"number\":" + std::to_string(t.number) + ",\"name\":\"" +
                                  t.name + "\",\"passed\":" + (t.passed ? "true" : "false");
        EXPECT_NE(cli.out.find(entry), std::string::npos) << entry << "\n" << cli.out;
    }
    ASSERT_FALSE(form.SelfTestReport().checks.empty());
    for (const auto& c : form.SelfTestReport().checks) {
        const std::string entry = "{\"check\":\"" + c.name + "\",\"subject\":\"" + c.subject +
                                  "\",\"verdict\":\"" + VerdictText(c.verdict) + "\"";
        EXPECT_NE(cli.out.find(entry), std::string::npos) << entry << "\n" << cli.out;
    }
    // The CLI exits 0 only when both the numbered tests and the self test pass, and 1 otherwise.
    EXPECT_EQ(cli.exitCode, form.Report().allPassed && form.SelfTestReport().Passed() ? 0 : 1);
    int failures = 0, warnings = 0;
    for (const auto& c : form.SelfTestReport().checks) {
        // Each comparison adds 1 when true and 0 when false.
        failures += c.verdict == monitor::SelfTestVerdict::Failure;
        warnings += c.verdict == monitor::SelfTestVerdict::Warning;
    }
    const std::string kept = test::ReadAll(verdict);
    // Everything after the first space must read: the overall verdict (failure over warning over
    // pass), the check count, the failures and the warnings, then CRLF. For example, 12 checks
    // with one warning give "warning 12 0 1\r\n".
    EXPECT_EQ(kept.substr(kept.find(' ') + 1),
              std::string(failures ? "failure " : warnings ? "warning " : "pass ") +
                  std::to_string(form.SelfTestReport().checks.size()) + " " +
                  std::to_string(failures) + " " + std::to_string(warnings) + "\r\n");
    form.resize(900, 560);
    // Tab 1 is selected so the picture shows the self-test page.
    form.findChild<QTabWidget*>(QStringLiteral("DiagnosticsTabs"))->setCurrentIndex(1);
    Screenshot(form, QStringLiteral("TDiagnosticsFormSelfTest"));
}

class DnsQueryTestButton : public test::ConsoleFixture {};

TEST_F(DnsQueryTestButton, TestsTheServersBeingEdited) {
    test::Dnsmasq dns({"--mx-host=public.test,mx.public.test,5"});
    ASSERT_TRUE(dns.Ready());
    // A silent server costs the button its time-out: one second here.
    WriteSettings([](TServerSettings& s) { s.SetNumber(*FindSettingsField("DNSTimeout"), 1); });
    // Gives the button a domain to query; dnsmasq publishes an MX record for it.
    std::ofstream(ConfigFile("diagnostics.cfg")) << "TestDomain=public.test\r\n";
    auto window = Start();
    ASSERT_TRUE(window);
    auto* edit = window->findChild<QLineEdit*>(QStringLiteral("DNSEdit"));
    auto* button = window->findChild<QPushButton*>(QStringLiteral("TestDNSButton"));
    ASSERT_TRUE(edit && button);
    EXPECT_TRUE(button->isEnabled());
    EXPECT_TRUE(
        window->findChild<QPushButton*>(QStringLiteral("ServerDiagnosticsButton"))->isEnabled());

    // The button tests the text in the edit, not the stored setting.
    edit->setText(QString::fromStdString(dns.Entry()));
    button->click();
    ASSERT_FALSE(notifier.Notices().empty());
    EXPECT_EQ(notifier.Notices().back().text, "DNS query test successful.");
    EXPECT_EQ(notifier.Notices().back().kind, NoticeKind::Information);

    // A server entry that names nothing that answers.
    test::CraftedResponder silent([](const std::string&) { return std::vector<std::string>{}; });
    edit->setText(QStringLiteral("127.0.0.1:%1").arg(silent.Port()));
    button->click();
    // The fixed text, then the server that was asked and what it gave.
    const std::string failed = notifier.Notices().back().text;
    EXPECT_EQ(failed.substr(0, failed.find('\n')),
              "DNS query test failed. You should change the DNS server and test again until the "
              "test is successful.");
    EXPECT_NE(failed.find("\n127.0.0.1:" + std::to_string(silent.Port()) + ": "), std::string::npos)
        << failed;
    EXPECT_EQ(notifier.Notices().back().kind, NoticeKind::Error);
}

} // namespace
} // namespace kestrova
