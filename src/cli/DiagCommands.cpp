/*
 * Implements "diag". A DiagCommands object holds the context, a configuration-file accessor (the
 * remote one when the context has remote files, a local one otherwise) and the diagnostics
 * targets. Run takes the verb, locks the installation for a local targets change, loads the
 * settings record and diagnostics.cfg, and dispatches to one of four handlers. Each handler takes
 * its flags and options from args, rejects leftovers, runs its test and prints text or JSON,
 * returning ExitFailed when the test fails.
 */
#include "cli/DiagCommands.h"

#include "cli/PolicyCliFiles.h"

#include "cli/CliContext.h"
#include "cli/Json.h"
#include "monitor/diagnostics/DiagnosticsSource.h"
#include "monitor/diagnostics/DnsServerList.h"
#include "monitor/diagnostics/SelfTest.h"
#include "monitor/diagnostics/SelfTestVerdict.h"
#include "monitor/diagnostics/ServerDiagnostics.h"
#include "monitor/diagnostics/TestMessage.h"
#include "monitor/services/RemoteServices.h"
#include "monitor/services/ServicePoll.h"
#include "remote/client/RemoteConfigFiles.h"
#include "store/install/Installation.h"
#include "store/install/InstallationLock.h"
#include "store/install/StoreAccess.h"
#include "store/settings/ServerSettings.h"
#include "support/DirectoryLock.h"
#include "support/Strings.h"

#include <ctime>
#include <algorithm>
#include <memory>
#include <ostream>

namespace kestrova::cli {

namespace {

using namespace kestrova::monitor;

constexpr const char* kHelp =
    "usage: kestrova-admin diag dns [SERVERS] [--domain D] [--json]\n"
    "       kestrova-admin diag diagnostics [--extended] [--json]\n"
    "       kestrova-admin diag send-test TO [--eicar] [--from ADDRESS]\n"
    "                      [--server HOST[:PORT]]\n"
    "       kestrova-admin diag targets [TestDomain=D] [TestHost=H] [TestPort=N]\n"
    "                      [BlockLists=L]\n"
    "\n"
    "  dns          ask the DNS servers (\";\"-separated host, host:port or\n"
    "               [address]:port; default the settings' list) for the MX records\n"
    "               of D (default the diagnostics test domain); the first server\n"
    "               that answers decides\n"
    "  diagnostics  the five tests of the Server Diagnostics window, line by line;\n"
    "               --extended adds the outside-in self-test (MX, FCrDNS, SPF,\n"
    "               DMARC, STARTTLS certificate, DNS block lists)\n"
    "  send-test    hand one test message for TO to the SMTP server (default the\n"
    "               server address of the diagnostics on the settings' SMTP port);\n"
    "               --eicar attaches the EICAR anti-virus test file\n"
    "  targets      show or set the public domain, host and port the DNS and\n"
    "               connectivity tests use and the block lists of the self-test\n"
    "               (diagnostics.cfg in the configuration directory)\n"
    "\n"
    "With --remote the remote installation's settings decide; the tests run from\n"
    "this machine. Exit 1 when a test fails.\n";

class DiagCommands {
public:
    // The accessor is chosen once, from whether the context carries remote files; the local one is
    // given the context's writes setting.
    explicit DiagCommands(CliContext& context) : c_(context) {
        if (c_.files)
            files_ = std::make_unique<remote::RemoteConfigFiles>(*c_.files);
        else
            files_ = std::make_unique<LocalConfigFiles>(c_.writes);
    }

    int Run() {
        if (const bool help = c_.TakeHelp(); help || c_.args.empty())
            return c_.Usage(help, kHelp);
        const std::string verb = c_.args.front();
        c_.args.erase(c_.args.begin());
        // Unknown verbs are rejected before the lock and the loads, so a mistyped verb reads and
        // locks nothing.
        if (verb != "dns" && verb != "diagnostics" && verb != "send-test" && verb != "targets")
            return c_.Fail(ExitUsage, "unknown diag command \"" + verb + "\" (see diag --help)");
        // Changing the targets is a read-modify-write of diagnostics.cfg:
        // locally it holds the installation's lock from the read to the write.
        DirectoryLock lock;
        // Only a local targets call with arguments writes. The lock object lives in Run's scope
        // until it returns, which covers the save in Targets.
        if (verb == "targets" && !c_.args.empty() && !c_.remote)
            if (const Status locked = LockInstallation(c_.installation->Paths(), lock); !locked)
                return c_.Fail(ExitFailed, locked.message());
        // Both loads come before every verb, because every handler reads Settings() or targets_.
        if (const Status loaded = c_.store->LoadSettingsRecord(); !loaded)
            return c_.Fail(ExitFailed, loaded.message());
        if (const Status read = LoadDiagnosticsSettings(*files_, *c_.installation, targets_); !read)
            return c_.Fail(ExitFailed, "diagnostics.cfg: " + read.message());
        if (verb == "dns")
            return Dns();
        if (verb == "diagnostics")
            return Diagnostics();
        if (verb == "send-test")
            return SendTest();
        return Targets();
    }

private:
    // Finds the first occurrence of option followed by a value, copies the value, erases both and
    // returns true. The last argument is never matched as the option, so a trailing "--server"
    // with no value stays in args and is reported later; {"x","--server","h:26"} becomes {"x"}
    // with the value "h:26".
    bool TakeValue(const std::string& option, std::string& value) {
        for (std::size_t i = 0; i + 1 < c_.args.size(); ++i)
            if (c_.args[i] == option) {
                value = c_.args[i + 1];
                c_.args.erase(c_.args.begin() + static_cast<long>(i),
                              c_.args.begin() + static_cast<long>(i) + 2);
                return true;
            }
        return false;
    }

    int Unexpected() {
        return c_.Fail(ExitUsage,
                       "unexpected argument \"" + c_.args.front() + "\" (see diag --help)");
    }

    const TServerSettings& Settings() const { return c_.installation->Settings(); }

    std::chrono::milliseconds DnsTimeout() const {
        // The settings' DNSTimeout number is turned into a duration by DnsTimeoutFromSettings.
        return DnsTimeoutFromSettings(
            static_cast<int>(Settings().Number(*FindSettingsField("DNSTimeout"))));
    }

    int Dns() {
        const bool json = c_.TakeFlag("--json");
        // The domain defaults to the diagnostics test domain and the servers to the settings' DNS
        // list; a first leftover argument not starting with "-" replaces that list.
        std::string domain = targets_.testDomain;
        TakeValue("--domain", domain);
        std::string servers = Settings().Text(SettingsText::DNSEdit);
        if (!c_.args.empty() && !c_.args.front().starts_with("-")) {
            servers = c_.args.front();
            c_.args.erase(c_.args.begin());
        }
        // Anything left after this point, such as a second server list or an unknown flag, is a
        // usage error.
        if (!c_.args.empty())
            return Unexpected();
        const auto result = TestDnsServers(servers, domain, DnsTimeout());
        // A single JSON object. Each try carries host, port and answered, followed by either
        // rcode, answers and mx or by failure; strings are converted from Latin-1 to UTF-8 before
        // escaping.
        if (json) {
            c_.out << "{\"domain\":" << JsonString(Latin1ToUtf8(domain))
                   << ",\"ok\":" << (result.ok ? "true" : "false") << ",\"servers\":[";
            for (std::size_t i = 0; i < result.tries.size(); ++i) {
                const auto& t = result.tries[i];
                c_.out << (i ? "," : "") << "{\"host\":" << JsonString(Latin1ToUtf8(t.server.host))
                       << ",\"port\":" << t.server.port
                       << ",\"answered\":" << (t.answered ? "true" : "false");
                if (t.answered) {
                    c_.out << ",\"rcode\":" << t.rcode << ",\"answers\":" << t.answerCount
                           << ",\"mx\":[";
                    for (std::size_t m = 0; m < t.exchanges.size(); ++m)
                        c_.out << (m ? "," : "") << JsonString(Latin1ToUtf8(t.exchanges[m]));
                    c_.out << "]";
                } else {
                    c_.out << ",\"failure\":" << JsonString(Latin1ToUtf8(t.failure));
                }
                c_.out << "}";
            }
            c_.out << "]}\n";
        } else {
            if (result.tries.empty())
                c_.out << "no DNS server to ask\n";
            for (const auto& t : result.tries) {
                c_.out << t.server.host << ":" << t.server.port << ": ";
                if (!t.answered)
                    c_.out << t.failure << "\n";
                else
                    c_.out << "response code " << t.rcode << ", " << t.answerCount << " answer(s)"
                           << (t.exchanges.empty() ? "" : ": " + Joined(t.exchanges)) << "\n";
            }
            c_.out << (result.ok ? "DNS query test successful." : "DNS query test failed.") << "\n";
        }
        // The exit status depends only on result.ok, in both output forms.
        return result.ok ? ExitSuccess : ExitFailed;
    }

    // Joins with ", ": {"a","b"} gives "a, b", and an empty list gives "".
    static std::string Joined(const std::vector<std::string>& items) {
        std::string text;
        for (const auto& i : items)
            text += (text.empty() ? "" : ", ") + i;
        return text;
    }

    // The three flags are SMTP, POP3 and Control. Remotely they come through the link, and a
    // failed query counts as stopped for SMTP and POP3; locally they come from ServiceControl on
    // the installation's run directory.
    std::array<bool, 3> Running() {
        if (c_.remote && c_.link) {
            const auto states = QueryServiceStates(*c_.link, false);
            // The Control service answers this very link.
            return {states && states->smtp, states && states->pop3, true};
        }
        const ServiceControl control(c_.installDir, ChannelPlace(RunDirectoryFor(c_.installDir)));
        const auto states = LocalServiceStates(control);
        return {states[0], states[1], states[2]};
    }

    // Empty for a local installation.
    std::string RemoteHost() const { return c_.remote ? c_.remoteHost : std::string(); }

    static std::string Text(std::string_view latin1) { return Latin1ToUtf8(latin1); }

    // The verdict goes into the installation (through the link, to the
    // server's), where the overview of many servers reads it. Not keeping it
    // does not change what the self-test found: a warning only.
    void KeepSelfTestVerdict(const SelfTestReport& self) {
        // A cancelled self-test leaves no verdict.
        if (self.cancelled)
            return;
        // The summary is stamped with the current time in seconds.
        const std::string bytes =
            FormatSelfTestVerdict(SummariseSelfTest(self, static_cast<int64_t>(std::time(nullptr))));
        // Written to ProgramDir plus the verdict file name, through a PolicyCliFiles built on each
        // call; a failure only prints a warning and does not change the exit status.
        PolicyCliFiles files(c_);
        const std::string path = c_.installation->Paths().ProgramDir +
                                 std::string(monitor::kSelfTestVerdictFileName);
        if (const Status kept = files.Files().WriteWholeFile(path, bytes); !kept)
            c_.err << "kestrova-admin: warning: the self-test's verdict was not kept: "
                   << Text(kept.message()) << "\n";
    }

    int Diagnostics() {
        const bool json = c_.TakeFlag("--json");
        const bool extended = c_.TakeFlag("--extended");
        if (!c_.args.empty())
            return Unexpected();
        const auto input =
            CollectDiagnosticsInput(*c_.installation, *c_.store, Running(), RemoteHost(), targets_);
        // The callback prints each line as it arrives unless JSON is asked for. CR LF inside a
        // line becomes LF, a non-empty error line is prefixed with "error: ", and the stream is
        // flushed so progress shows while the tests run.
        const auto report = RunDiagnostics(input, [&](const DiagnosticsLine& line) {
            if (json)
                return;
            std::string text = line.text;
            for (auto at = text.find("\r\n"); at != std::string::npos; at = text.find("\r\n"))
                text.replace(at, 2, "\n");
            c_.out << (line.error && !text.empty() ? "error: " : "") << Text(text) << "\n"
                   << std::flush;
        });
        // Stays default-constructed without --extended; the verdict below then ignores it.
        SelfTestReport self;
        if (extended) {
            const auto selfInput = CollectSelfTestInput(*c_.installation, input);
            if (!json)
                c_.out << "Self-test:\n" << std::flush;
            self = RunSelfTest(selfInput, [&](const SelfTestCheck& check) {
                if (!json)
                    c_.out << Text(check.Line()) << "\n" << std::flush;
            });
            KeepSelfTestVerdict(self);
        }
        // JSON is printed only after all tests have run; self_test appears only with --extended.
        if (json) {
            c_.out << "{\"passed\":" << (report.allPassed ? "true" : "false") << ",\"tests\":[";
            for (std::size_t i = 0; i < report.tests.size(); ++i) {
                const auto& t = report.tests[i];
                c_.out << (i ? "," : "") << "{\"number\":" << t.number
                       << ",\"name\":" << JsonString(t.name)
                       << ",\"passed\":" << (t.passed ? "true" : "false") << ",\"lines\":[";
                for (std::size_t l = 0; l < t.lines.size(); ++l)
                    c_.out << (l ? "," : "") << "{\"text\":" << JsonString(Text(t.lines[l].text))
                           << ",\"error\":" << (t.lines[l].error ? "true" : "false") << "}";
                c_.out << "]}";
            }
            c_.out << "]";
            if (extended) {
                c_.out << ",\"self_test\":{\"passed\":" << (self.Passed() ? "true" : "false")
                       << ",\"checks\":[";
                for (std::size_t i = 0; i < self.checks.size(); ++i) {
                    const auto& k = self.checks[i];
                    c_.out << (i ? "," : "") << "{\"check\":" << JsonString(k.name)
                           << ",\"subject\":" << JsonString(Text(k.subject))
                           << ",\"verdict\":" << JsonString(VerdictText(k.verdict))
                           << ",\"found\":" << JsonString(Text(k.found))
                           << ",\"expected\":" << JsonString(Text(k.expected))
                           << ",\"why\":" << JsonString(Text(k.why)) << "}";
                }
                c_.out << "]}";
            }
            c_.out << "}\n";
        }
        // With --extended, five passing tests and a failing self-test still give ExitFailed.
        const bool passed = report.allPassed && (!extended || self.Passed());
        return passed ? ExitSuccess : ExitFailed;
    }

    int SendTest() {
        const bool eicar = c_.TakeFlag("--eicar");
        std::string server;
        const bool serverGiven = TakeValue("--server", server);
        std::string sender;
        const bool senderGiven = TakeValue("--from", sender);
        // Exactly one recipient must remain after the flags and options are taken; one starting
        // with "-" counts as a stray option.
        if (c_.args.size() != 1 || c_.args.front().starts_with("-"))
            return c_.Fail(ExitUsage, "send-test takes one recipient address (see diag --help)");
        const auto recipient = Utf8ToLatin1(c_.args.front());
        if (!recipient)
            return c_.Fail(ExitUsage, "the recipient takes Latin-1 characters only");
        TestMessageRequest request;
        request.recipient = *recipient;
        // The sender defaults to the recipient.
        request.sender = senderGiven ? sender : *recipient;
        request.body = eicar ? kEicarBody : "";
        request.testName = eicar ? "EICAR Virus Test" : "SMTP Message Transfer";
        // By default the port is the settings' SMTP port and the server is the diagnostics server
        // address, which depends on the remote host.
        request.port = Settings().Value(SettingsNumber::SMTPPortEdit);
        request.server = DiagnosticsServerAddress(Settings(), RemoteHost());
        if (serverGiven) {
            const auto entry = ParseDnsServerEntry(server);
            // With a bracket, a port counts only after "]:"; without one, only exactly one colon
            // counts. So "[::1]:2525" and "mail:25" give ports, while "::1" gives none.
            const bool portGiven = server.find(']') != std::string::npos
                                       ? server.find("]:") != std::string::npos
                                       : std::count(server.begin(), server.end(), ':') == 1;
            if (entry.host.empty())
                return c_.Fail(ExitUsage, "--server takes HOST or HOST:PORT");
            request.server = entry.host;
            if (portGiven) {
                // The port is the text after the last colon and must lie between 1 and 65535.
                const auto port = ParseInt(server.substr(server.rfind(':') + 1));
                if (!port || *port < 1 || *port > 65535)
                    return c_.Fail(ExitUsage, "--server takes a port from 1 to 65535");
                request.port = static_cast<uint16_t>(*port);
            }
        }
        const auto result = SendTestMessage(request);
        std::string reason = result.reason;
        // CR LF in the reply becomes LF; the reply goes to standard output on success and to the
        // error stream on failure.
        for (auto at = reason.find("\r\n"); at != std::string::npos; at = reason.find("\r\n"))
            reason.replace(at, 2, "\n");
        (result.ok ? c_.out : c_.err) << Text(reason) << "\n";
        return result.ok ? ExitSuccess : ExitFailed;
    }

    int Targets() {
        // With no arguments the current targets are printed unchanged.
        if (c_.args.empty()) {
            c_.out << Text(targets_.ToText());
            return ExitSuccess;
        }
        // Each edit is appended as one KEY=VALUE CR LF line after the current text, with the key
        // spelled as the user gave it; FromText then reads the combined text.
        std::string text = targets_.ToText();
        for (const auto& arg : c_.args) {
            const auto equals = arg.find('=');
            // The key is lowercased only for the check; an argument without "=" gets an empty key
            // and is rejected.
            const std::string key =
                equals == std::string::npos ? "" : LowerCase(arg.substr(0, equals));
            if (key != "testdomain" && key != "testhost" && key != "testport" &&
                key != "blocklists")
                return c_.Fail(
                    ExitUsage,
                    "\"" + arg +
                        "\" is not KEY=VALUE with TestDomain, TestHost, TestPort or BlockLists");
            const auto value = Utf8ToLatin1(arg.substr(equals + 1));
            if (!value)
                return c_.Fail(ExitUsage, "values take Latin-1 characters only");
            // A line break would split the value across lines of the text, so it is refused.
            if (value->find_first_of("\r\n") != std::string::npos)
                return c_.Fail(ExitUsage, "values may not hold a line break");
            if (key == "testport") {
                const auto port = ParseInt(*value);
                if (!port || *port < 1 || *port > 65535)
                    return c_.Fail(ExitUsage, "TestPort takes a port from 1 to 65535");
            }
            text += arg.substr(0, equals) + "=" + *value + "\r\n";
        }
        // The settings are saved while the lock taken in Run is held locally; the printed text is
        // the re-formatted result, not the raw arguments.
        const auto changed = DiagnosticsSettings::FromText(text);
        if (const Status saved = SaveDiagnosticsSettings(*files_, *c_.installation, changed);
            !saved)
            return c_.Fail(ExitFailed, saved.message());
        c_.out << Text(changed.ToText());
        return ExitSuccess;
    }

    CliContext& c_;
    std::unique_ptr<ConfigFileAccess> files_;
    // Filled by Run before dispatch and read by every handler.
    DiagnosticsSettings targets_;
};

} // namespace

int RunDiagCommand(CliContext& context) {
    // Remote mode without a link is refused before any settings are read.
    if (context.remote && !context.link)
        return context.Fail(ExitFailed, "no link to the Control service");
    return DiagCommands(context).Run();
}

} // namespace kestrova::cli
