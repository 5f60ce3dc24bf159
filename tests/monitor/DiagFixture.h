#pragma once
// A fixture network for the diagnostics: the demo installation with its
// services' channels answered by service peers, an SMTP sink with STARTTLS
// (a certificate made by openssl for the test) on the SMTP port, listeners
// on the POP3 and Control ports, and dnsmasq holding the records of the
// demo domains, the server's reverse name and a block list. The settings
// point every test at them; nothing leaves loopback.

#include "DiagPeers.h"
#include "PeerInstallation.h"
#include "RemoteTestSupport.h"

#include <cstdlib>
#include <memory>

namespace kestrova::test {

class DiagFixtureNetwork {
public:
    // `expiryDays`: how long the sink's certificate is valid.
    explicit DiagFixtureNetwork(const ScratchDir& scratch, int expiryDays = 10)
        : scratch_(scratch) {
        dir_ = MakeDemoInstallation(scratch, "diag");
        if (dir_.empty())
            return;
        const std::string cert = scratch.Path() + "cert.pem", key = scratch.Path() + "key.pem";
        const std::string openssl =
            "openssl req -x509 -newkey rsa:2048 -nodes -keyout " + key + " -out " + cert +
            " -days " + std::to_string(expiryDays) +
            " -subj /CN=mail.kestrova-demo.test/O=Kestrova\\ Test >/dev/null 2>&1";
        if (std::system(openssl.c_str()) != 0)
            return;
        sink_ = std::make_unique<SmtpSink>(scratch, std::vector<std::string>{"--tls", cert, key});
        dns_ = std::make_unique<Dnsmasq>(std::vector<std::string>{
            "--mx-host=kestrova-demo.test,mail.kestrova-demo.test,10",
            "--host-record=mail.kestrova-demo.test,127.0.0.1",
            "--txt-record=kestrova-demo.test,v=spf1 mx -all",
            "--txt-record=_dmarc.kestrova-demo.test,v=DMARC1; p=reject",
            "--ptr-record=1.0.0.127.in-addr.arpa,mail.kestrova-demo.test",
            "--mx-host=example.org,mx1.example.org,5",
            "--host-record=mx1.example.org,127.0.0.1",
            "--host-record=1.0.0.127.bl.test,127.0.0.2",
        });
        if (!sink_->Ready() || !dns_->Ready())
            return;
        peers_ = std::make_unique<PeerInstallation>(dir_);
        for (int index : {0, 1, 2})
            if (!peers_->Start(index))
                return;
        const RunResult set = Admin({"settings", "set", "DNSEdit=" + dns_->Entry(),
                                     "SMTPPortEdit=" + std::to_string(sink_->Port()),
                                     "POP3PortEdit=" + std::to_string(pop3_.Port()),
                                     "ControlPortEdit=" + std::to_string(control_.Port()),
                                     "UseBindIP=1", "BindIP=127.0.0.1"});
        const RunResult admin = Admin(
            {"domain", "set", "kestrova-demo.test", "AdminForward=postmaster@kestrova-demo.test"});
        const RunResult targets =
            Admin({"diag", "targets", "TestDomain=kestrova-demo.test", "TestHost=127.0.0.1",
                   "TestPort=" + std::to_string(sink_->Port()), "BlockLists=clean.test;bl.test"});
        ready_ = set.exitCode == 0 && admin.exitCode == 0 && targets.exitCode == 0;
    }

    bool Ready() const { return ready_; }
    const std::string& Dir() const { return dir_; }
    SmtpSink& Sink() { return *sink_; }
    Dnsmasq& Dns() { return *dns_; }
    PeerInstallation& Peers() { return *peers_; }

    RunResult Admin(std::vector<std::string> args) const {
        args.insert(args.begin(), {"--install", dir_});
        return RunAdmin(scratch_, args);
    }

private:
    const ScratchDir& scratch_;
    std::string dir_;
    std::unique_ptr<SmtpSink> sink_;
    std::unique_ptr<Dnsmasq> dns_;
    std::unique_ptr<PeerInstallation> peers_;
    TcpListener pop3_;
    TcpListener control_;
    bool ready_ = false;
};

} // namespace kestrova::test
