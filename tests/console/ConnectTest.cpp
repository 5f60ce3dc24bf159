// The connect dialog and the remote session of the main window, against a
// real Control service on loopback: connect, work on the served installation,
// lose the link, and the attempts that fail or are cancelled.

#include "ConsoleFixture.h"
#include "RemoteTestSupport.h"
#include "TlsTestSupport.h"
#include "console/accounts/AccountsSection.h"
#include "console/accounts/UserPanel.h"
#include "console/accounts/UserPanelBox.h"
#include "console/services/ConsoleActions.h"
#include "console/main/TConnectForm.h"
#include "consolecore/ConsolePreferences.h"
#include "consolecore/SettingsSession.h"
#include "remote/client/RemoteSession.h"
#include "store/settings/SettingsFields.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>
#include <QTimer>
#include <QTreeWidgetItem>
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>

namespace kestrova {
namespace {

namespace F = SettingsOffset;
namespace Text = remote::ConnectText;

// A port where a listener takes connections but never answers.
class SilentServer {
public:
    SilentServer() {
        fd_ = socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof address;
        if (bind(fd_, reinterpret_cast<sockaddr*>(&address), length) == 0 && listen(fd_, 4) == 0 &&
            getsockname(fd_, reinterpret_cast<sockaddr*>(&address), &length) == 0)
            port_ = ntohs(address.sin_port);
    }
    ~SilentServer() { close(fd_); }
    SilentServer(const SilentServer&) = delete;
    SilentServer& operator=(const SilentServer&) = delete;
    int Port() const { return port_; }

private:
    int fd_ = -1;
    int port_ = 0;
};

// A port where every connection is accepted and closed at once, unanswered.
class HangUpServer {
public:
    HangUpServer() {
        fd_ = socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof address;
        if (bind(fd_, reinterpret_cast<sockaddr*>(&address), length) == 0 && listen(fd_, 4) == 0 &&
            getsockname(fd_, reinterpret_cast<sockaddr*>(&address), &length) == 0)
            port_ = ntohs(address.sin_port);
        thread_ = std::thread([this] {
            for (;;) {
                const int fd = accept(fd_, nullptr, nullptr);
                if (fd < 0)
                    return;
                close(fd);
            }
        });
    }
    ~HangUpServer() {
        shutdown(fd_, SHUT_RDWR);
        thread_.join();
        close(fd_);
    }
    HangUpServer(const HangUpServer&) = delete;
    HangUpServer& operator=(const HangUpServer&) = delete;
    int Port() const { return port_; }

private:
    int fd_ = -1;
    int port_ = 0;
    std::thread thread_;
};

// A loopback port nothing listens on.
int ClosedPort() {
    const int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    bind(fd, reinterpret_cast<sockaddr*>(&address), length);
    getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
    close(fd);
    return ntohs(address.sin_port);
}

class ConnectTest : public test::ConsoleFixture {
protected:
    void SetUp() override {
        ConsoleFixture::SetUp();
        served_ = test::MakeDemoInstallation(scratch_, "served");
        ASSERT_FALSE(served_.empty());
        // A refused log-in is answered at once.
        ASSERT_TRUE(daemon_.Start(served_, {"--failed-login-delay", "0"}));
        WriteSettings([](TServerSettings& s) { s.SetHostName("local.example.test"); });
    }

    // Fills the dialog and presses Connect.
    static void Fill(QWidget* dialog, int port, const char* password) {
        dialog->findChild<QComboBox*>(QStringLiteral("HostEdit"))
            ->setEditText(QStringLiteral("127.0.0.1"));
        dialog->findChild<QLineEdit*>(QStringLiteral("PortEdit"))->setText(QString::number(port));
        dialog->findChild<QLineEdit*>(QStringLiteral("AdminEdit"))
            ->setText(QString::fromLatin1(test::kDemoAdmin));
        dialog->findChild<QLineEdit*>(QStringLiteral("PasswordEdit"))
            ->setText(QString::fromLatin1(password));
    }
    static void Press(QWidget* dialog, const char* button) {
        dialog->findChild<QPushButton*>(QString::fromLatin1(button))->click();
    }
    static QString Status(QWidget* dialog) {
        return static_cast<TConnectForm*>(dialog)->StatusText();
    }

    test::ScratchDir scratch_;
    std::string served_;
    test::ControldProcess daemon_;
};

TEST_F(ConnectTest, ConnectsToTheServedInstallationAndALostLinkReturnsToLocalMode) {
    auto window = Start();
    window->show();
    EXPECT_EQ(window->CurrentInstallation().Settings().HostName(), "local.example.test");
    const int port = daemon_.Port();
    test::ModalDriver driver([&](QWidget* dialog) {
        if (dialog->objectName() != QStringLiteral("ConnectForm"))
            return false;
        Fill(dialog, port, test::kDemoAdminPassword);
        Press(dialog, "ConnectButton");
        return true;
    });
    window->Actions().Get(Command::Connect)->trigger();
    ASSERT_TRUE(window->RemoteMode());
    EXPECT_EQ(notifier.Count(Text::Connected), 1u);
    EXPECT_EQ(window->windowTitle(),
              QStringLiteral("Kestrova MailServer Administration [127.0.0.1]"));
    EXPECT_FALSE(window->Actions().Get(Command::Connect)->isEnabled());
    EXPECT_TRUE(window->Actions().Get(Command::Disconnect)->isEnabled());
    // The window shows the served installation's record and domains.
    EXPECT_NE(window->CurrentInstallation().Settings().HostName(), "local.example.test");
    EXPECT_GT(window->CurrentInstallation().Settings().I32(F::DomainCount), 0);
    std::string bindings;
    EXPECT_TRUE(window->Store().GetDomainBindings(0, bindings));

    // The service goes away; the next exchange finds the link down.
    daemon_.Stop();
    window->RefreshItemClick();
    EXPECT_TRUE(QTest::qWaitFor([&] { return !window->RemoteMode(); }, 5000));
    QTest::qWait(50);
    EXPECT_EQ(notifier.Count(SessionText::Disconnected), 1u);
    EXPECT_EQ(window->windowTitle(), QStringLiteral("Kestrova MailServer Administration"));
    EXPECT_EQ(window->CurrentInstallation().Settings().HostName(), "local.example.test");
    EXPECT_TRUE(window->Actions().Get(Command::Connect)->isEnabled());
    EXPECT_FALSE(window->Actions().Get(Command::Disconnect)->isEnabled());

    // The host went to the history, the password nowhere.
    window.reset();
    TConsolePreferences stored;
    const auto bytes = Registry().ReadBinary(QStringLiteral("Settings"));
    ASSERT_TRUE(bytes && stored.LoadStored(*bytes));
    EXPECT_EQ(stored.ConnectHostHistory(0), "127.0.0.1");
    EXPECT_EQ(stored.ConnectUser(), test::kDemoAdmin);
    EXPECT_EQ(stored.ConnectPort(), std::to_string(port));
    EXPECT_EQ(std::string(bytes->begin(), bytes->end()).find(test::kDemoAdminPassword),
              std::string::npos);
}

TEST_F(ConnectTest, ALinkThatBreaksDuringASaveShowsOnlyTheDisconnection) {
    auto window = Start();
    window->show();
    const int port = daemon_.Port();
    test::ModalDriver driver([&](QWidget* dialog) {
        if (dialog->objectName() != QStringLiteral("ConnectForm"))
            return false;
        Fill(dialog, port, test::kDemoAdminPassword);
        Press(dialog, "ConnectButton");
        return true;
    });
    window->Actions().Get(Command::Connect)->trigger();
    ASSERT_TRUE(window->RemoteMode());
    EXPECT_TRUE(window->ModeText().startsWith(QStringLiteral("Remote installation: 127.0.0.1:")))
        << window->ModeText().toStdString();

    // An account of the served installation open in the editor, edited.
    AccountsSection& accounts = window->Accounts();
    UserPanelBox& tree = *accounts.Tree();
    ASSERT_GT(tree.topLevelItemCount(), 0);
    QTreeWidgetItem* domain = tree.topLevelItem(0);
    domain->setExpanded(true);
    QTreeWidgetItem* users = UserPanelBox::CategoryNode(domain, Category::Users);
    ASSERT_NE(users, nullptr);
    ASSERT_GT(users->childCount(), 0);
    accounts.SelectNode(users->child(0));
    UserPanel& editor = *accounts.AccountEditor();
    ASSERT_EQ(accounts.VisibleEditor(), &editor);
    auto* name = qobject_cast<QLineEdit*>(editor.Control(QStringLiteral("NameEdit")));
    ASSERT_NE(name, nullptr);
    name->setText(QStringLiteral("Edited While The Link Broke"));
    ASSERT_TRUE(editor.Dirty());
    notifier.Clear();

    // The service process dies; the save finds the link broken.
    daemon_.Stop();
    EXPECT_FALSE(editor.SaveUserButtonClick());
    EXPECT_TRUE(QTest::qWaitFor([&] { return !window->RemoteMode(); }, 5000));
    QTest::qWait(50);
    // Only the disconnection is told, not a version mismatch.
    EXPECT_EQ(notifier.Count(SessionText::RemoteError), 0u);
    EXPECT_EQ(notifier.Count(SessionText::Disconnected), 1u);
    EXPECT_EQ(notifier.Count("Command error."), 0u);
    // The status bar shows the local installation again.
    EXPECT_TRUE(window->ModeText().startsWith(QStringLiteral("Local installation: ")))
        << window->ModeText().toStdString();
    // The edit stays in view, marked as not saved, with nothing to save it to
    // and no question about pending changes.
    EXPECT_EQ(accounts.VisibleEditor(), &editor);
    EXPECT_TRUE(editor.ShowsHeldEdit());
    EXPECT_EQ(name->text(), QStringLiteral("Edited While The Link Broke"));
    auto* notSaved = editor.findChild<QLabel*>(QStringLiteral("NotSavedLabel"));
    ASSERT_NE(notSaved, nullptr);
    EXPECT_TRUE(notSaved->isVisible());
    EXPECT_TRUE(notSaved->text().startsWith(QStringLiteral("Not saved:")));
    EXPECT_FALSE(editor.SaveButton()->isEnabled());
    EXPECT_FALSE(editor.Dirty());
    EXPECT_EQ(notifier.Count(SessionText::PendingEdits), 0u);
}

TEST_F(ConnectTest, AServiceThatGoesAwayWhileNothingIsAskedShowsInTheStatusBar) {
    auto window = Start();
    window->show();
    const int port = daemon_.Port();
    QString typedPort;
    test::ModalDriver driver([&](QWidget* dialog) {
        if (dialog->objectName() != QStringLiteral("ConnectForm"))
            return false;
        auto* portEdit = dialog->findChild<QLineEdit*>(QStringLiteral("PortEdit"));
        portEdit->clear();
        QTest::keyClicks(portEdit, QStringLiteral("70000"));
        typedPort = portEdit->text();
        Fill(dialog, port, test::kDemoAdminPassword);
        Press(dialog, "ConnectButton");
        return true;
    });
    window->Actions().Get(Command::Connect)->trigger();
    ASSERT_TRUE(window->RemoteMode());
    EXPECT_EQ(typedPort, QStringLiteral("7000")) << "a port above 65535 is refused as typed";
    notifier.Clear();
    // No action follows: the window's own tick finds the closed link.
    daemon_.Stop();
    EXPECT_TRUE(QTest::qWaitFor([&] { return !window->RemoteMode(); }, 10000));
    EXPECT_EQ(notifier.Count(SessionText::Disconnected), 1u);
    EXPECT_EQ(notifier.Count(SessionText::RemoteError), 0u);
    EXPECT_TRUE(window->ModeText().startsWith(QStringLiteral("Local installation: ")))
        << window->ModeText().toStdString();
}

TEST_F(ConnectTest, DisconnectReturnsToTheLocalInstallation) {
    auto window = Start();
    const int port = daemon_.Port();
    test::ModalDriver driver([&](QWidget* dialog) {
        Fill(dialog, port, test::kDemoAdminPassword);
        Press(dialog, "ConnectButton");
        return true;
    });
    window->Actions().Get(Command::Connect)->trigger();
    ASSERT_TRUE(window->RemoteMode());
    window->Actions().Get(Command::Disconnect)->trigger();
    EXPECT_FALSE(window->RemoteMode());
    EXPECT_EQ(notifier.Count(SessionText::Disconnected), 1u);
    EXPECT_EQ(window->CurrentInstallation().Settings().HostName(), "local.example.test");
}

// Each failed attempt shows its text in the status bar and once in a message
// box (none for a cancelled one), and the window stays local.
TEST_F(ConnectTest, FailedAndCancelledAttempts) {
    SilentServer silent;
    ASSERT_NE(silent.Port(), 0);
    HangUpServer hangUp;
    ASSERT_NE(hangUp.Port(), 0);
    // A server that hangs up is not a refused log-in.
    const std::string hungUp = Text::LinkFailed("the server closed the connection without a reply");
    struct Case {
        const char* name;
        int port;
        const char* password;
        std::string_view expected; // status text and message; empty: cancelled, no message
    };
    const std::vector<Case> cases = {
        {"wrong password", daemon_.Port(), "wrong", Text::InvalidLogin},
        {"nothing listening", ClosedPort(), "x", Text::CouldNotConnect},
        {"hangs up", hangUp.Port(), "x", hungUp},
        {"cancel while authenticating", silent.Port(), "x", {}},
    };
    auto window = Start();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        notifier.Clear();
        QString status;
        bool stillOpen = false;
        test::ModalDriver driver([&](QWidget* dialog) {
            Fill(dialog, c.port, c.password);
            // Cancel is pressed from the dialog's own wait, once the attempt
            // shows it is authenticating.
            QTimer canceller;
            canceller.setInterval(10);
            QObject::connect(&canceller, &QTimer::timeout, [&] {
                if (c.expected.empty() &&
                    Status(dialog) == QString::fromLatin1(Text::Authenticating))
                    Press(dialog, "CloseButton");
            });
            canceller.start();
            Press(dialog, "ConnectButton");
            canceller.stop();
            if (dialog->isVisible()) {
                stillOpen = true;
                status = Status(dialog);
                Press(dialog, "CloseButton");
            }
            return true;
        });
        window->Actions().Get(Command::Connect)->trigger();
        EXPECT_FALSE(window->RemoteMode());
        if (c.expected.empty()) {
            EXPECT_FALSE(stillOpen);
            EXPECT_TRUE(notifier.Notices().empty());
        } else {
            EXPECT_TRUE(stillOpen);
            EXPECT_EQ(status.toStdString(), c.expected);
            EXPECT_EQ(notifier.Count(c.expected), 1u);
            EXPECT_EQ(notifier.Notices().size(), 1u);
        }
    }
}

// The dialog says how the link is protected as "Use TLS" stands: never
// "enciphered" alone while the link runs on the suite's built-in key.
TEST_F(ConnectTest, TheDialogSaysHowTheLinkIsProtected) {
    auto window = Start();
    std::vector<std::pair<bool, QString>> seen;
    test::ModalDriver driver([&](QWidget* dialog) {
        auto* tls = dialog->findChild<QCheckBox*>(QStringLiteral("TlsCheck"));
        auto* intro = dialog->findChild<QLabel*>(QStringLiteral("IntroLabel"));
        if (!tls || !intro)
            return false;
        for (bool on : {false, true, false}) {
            tls->setChecked(on);
            seen.emplace_back(on, intro->text());
        }
        if (const QString dir = qEnvironmentVariable("KESTROVA_DIALOG_SHOTS"); !dir.isEmpty()) {
            EXPECT_TRUE(QDir().mkpath(dir));
            EXPECT_TRUE(dialog->grab().save(dir + QStringLiteral("/TConnectForm.png")));
        }
        Press(dialog, "CloseButton");
        return true;
    });
    window->Actions().Get(Command::Connect)->trigger();
    ASSERT_TRUE(driver.Done());
    ASSERT_EQ(seen.size(), 3u);
    const QString plain = QString::fromUtf8(
        "enciphered with the suite's built-in key \u2014 use TLS on untrusted networks");
    for (const auto& [on, text] : seen) {
        SCOPED_TRACE(text.toStdString());
        EXPECT_EQ(text.contains(plain), !on);
        EXPECT_EQ(text.contains(QStringLiteral("inside TLS")), on);
    }
}

// A server entered in the dialog is probed off the window thread: "Use TLS"
// is ticked when the service offers TLS on that port, and the dialog says
// what it found; a box the administrator clicked stays as clicked.
TEST_F(ConnectTest, UseTlsFollowsWhatTheServiceOffers) {
    const test::TlsFiles files = test::MakeTlsCertificate(scratch_, "probe");
    ASSERT_FALSE(files.fingerprint.empty());
    // The fixture's service is the plain one; one with TLS serves another
    // installation (a service has its installation to itself).
    const std::string other = test::MakeDemoInstallation(scratch_, "served-tls");
    ASSERT_FALSE(other.empty());
    test::ControldProcess tlsDaemon;
    ASSERT_TRUE(tlsDaemon.Start(other, test::TlsOptions(files)));
    test::ControldProcess& plainDaemon = daemon_;

    auto window = Start();
    struct Seen {
        QString label;
        bool ticked = false;
    };
    // Enters the server and waits (at most 5 s) for the probe's word.
    const auto probe = [&](int port, bool clickBoxOffFirst) {
        Seen seen;
        int step = 0;
        test::ModalDriver driver([&](QWidget* dialog) {
            auto* tls = dialog->findChild<QCheckBox*>(QStringLiteral("TlsCheck"));
            auto* label = dialog->findChild<QLabel*>(QStringLiteral("TlsOfferLabel"));
            if (!tls || !label)
                return false;
            if (step++ == 0) {
                if (clickBoxOffFirst) {
                    tls->setChecked(true);
                    tls->click(); // the administrator's own choice: off
                }
                Fill(dialog, port, "");
                return false;
            }
            if (label->text().isEmpty() && step < 250)
                return false;
            seen = {label->text(), tls->isChecked()};
            Press(dialog, "CloseButton");
            return true;
        });
        window->Actions().Get(Command::Connect)->trigger();
        EXPECT_TRUE(driver.Done());
        return seen;
    };
    const QString tlsServer = QStringLiteral("127.0.0.1:%1").arg(tlsDaemon.Port());
    const QString plainServer = QStringLiteral("127.0.0.1:%1").arg(plainDaemon.Port());

    Seen seen = probe(plainDaemon.Port(), false);
    EXPECT_EQ(seen.label, plainServer + QStringLiteral(" does not offer TLS on this port."));
    EXPECT_FALSE(seen.ticked);

    seen = probe(tlsDaemon.Port(), false);
    EXPECT_EQ(seen.label, tlsServer + QStringLiteral(" offers TLS: \"Use TLS\" is on."));
    EXPECT_TRUE(seen.ticked);

    seen = probe(tlsDaemon.Port(), true);
    EXPECT_EQ(seen.label, tlsServer + QStringLiteral(" offers TLS."));
    EXPECT_FALSE(seen.ticked);

    // Nothing listens: nothing is ticked, and the dialog says it is not known.
    seen = probe(ClosedPort(), false);
    EXPECT_TRUE(seen.label.contains(QStringLiteral("whether it offers TLS is not known")))
        << seen.label.toStdString();
    EXPECT_FALSE(seen.ticked);
    EXPECT_TRUE(notifier.Notices().empty());
}

// "Use TLS": the first connect asks about the certificate's fingerprint and
// pins it in the pin file kestrova-admin shares; the next one does not ask;
// a changed certificate is refused with both fingerprints and the file named.
TEST_F(ConnectTest, TlsPinsTheCertificateOnFirstUseAndRefusesAChangedOne) {
    const std::string pins = scratch_.Path() + "tls-pins";
    setenv("KESTROVA_TLS_PINS", pins.c_str(), 1);
    const test::TlsFiles first = test::MakeTlsCertificate(scratch_, "first");
    const test::TlsFiles second = test::MakeTlsCertificate(scratch_, "second");
    ASSERT_FALSE(first.fingerprint.empty());
    // One Control service serves an installation at a time: the fixture's
    // gives way to the one with the certificate.
    daemon_.Stop();
    auto daemon = std::make_unique<test::ControldProcess>();
    ASSERT_TRUE(daemon->Start(served_, test::TlsOptions(first)));
    const int port = daemon->Port();
    const std::string server = "127.0.0.1:" + std::to_string(port);

    auto window = Start();
    const auto connectWithTls = [&] {
        test::ModalDriver driver([&](QWidget* dialog) {
            Fill(dialog, port, test::kDemoAdminPassword);
            dialog->findChild<QCheckBox*>(QStringLiteral("TlsCheck"))->setChecked(true);
            Press(dialog, "ConnectButton");
            if (dialog->isVisible())
                Press(dialog, "CloseButton");
            return true;
        });
        window->Actions().Get(Command::Connect)->trigger();
    };

    notifier.QueueAnswer(Answer::Yes);
    connectWithTls();
    ASSERT_TRUE(window->RemoteMode());
    ASSERT_FALSE(notifier.Notices().empty());
    EXPECT_TRUE(notifier.Notices().front().question);
    EXPECT_NE(notifier.Notices().front().text.find(first.fingerprint), std::string::npos);
    EXPECT_EQ(test::ReadAll(pins), server + " " + first.fingerprint + "\n");
    window->Actions().Get(Command::Disconnect)->trigger();

    // The next time, "Use TLS" is ticked by itself when the pinned server is
    // chosen, and not for another one.
    notifier.Clear();
    bool tickedForAnother = true;
    bool tickedByItself = false;
    {
        test::ModalDriver driver([&](QWidget* dialog) {
            auto* tls = dialog->findChild<QCheckBox*>(QStringLiteral("TlsCheck"));
            tls->setChecked(false);
            dialog->findChild<QLineEdit*>(QStringLiteral("PortEdit"))->setText(QStringLiteral("1"));
            tickedForAnother = tls->isChecked();
            Fill(dialog, port, test::kDemoAdminPassword);
            tickedByItself = tls->isChecked();
            Press(dialog, "ConnectButton");
            if (dialog->isVisible())
                Press(dialog, "CloseButton");
            return true;
        });
        window->Actions().Get(Command::Connect)->trigger();
    }
    EXPECT_FALSE(tickedForAnother);
    EXPECT_TRUE(tickedByItself);
    EXPECT_TRUE(window->RemoteMode());
    EXPECT_EQ(notifier.UnscriptedQuestions(), 0u);
    for (const auto& notice : notifier.Notices())
        EXPECT_FALSE(notice.question) << notice.text;
    window->Actions().Get(Command::Disconnect)->trigger();

    // Another certificate at the same address and port.
    daemon.reset();
    test::ControldProcess impostor;
    std::vector<std::string> options = test::TlsOptions(second);
    options.insert(options.end(), {"--listen", server});
    ASSERT_TRUE(impostor.Start(served_, options));
    notifier.Clear();
    connectWithTls();
    EXPECT_FALSE(window->RemoteMode());
    ASSERT_EQ(notifier.Notices().size(), 1u);
    const std::string& warning = notifier.Notices().front().text;
    EXPECT_EQ(warning.rfind(std::string(Text::CouldNotConnect), 0), 0u) << warning;
    for (const std::string& named : {first.fingerprint, second.fingerprint, pins})
        EXPECT_NE(warning.find(named), std::string::npos) << named << "\n" << warning;
    EXPECT_EQ(test::ReadAll(pins), server + " " + first.fingerprint + "\n");
    unsetenv("KESTROVA_TLS_PINS");
}

} // namespace
} // namespace kestrova
