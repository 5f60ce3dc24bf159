/*
 * Builds the connect dialog, fills it from the preferences and ties the fields to three reactions:
 * Connect's enabled state, ticking "Use TLS" for pinned servers, and a TLS probe started after a
 * pause in typing. The probe runs on its own thread and posts its answer back through the event
 * loop; TlsProbed takes it only if the dialog still exists and still shows the same server.
 * ConnectButtonClick runs the whole RemoteSession connect on the window thread, and a keep-alive
 * pumps events so Cancel and Esc can end it. The TLS callbacks decide trust through TlsPins and
 * the notifier. The outcome becomes a message, and a successful session waits in connected_ for
 * TakeSession.
 */
#include "console/main/TConnectForm.h"

#include "console/widgets/ConsoleIcons.h"
#include "console/widgets/ConsoleText.h"
#include "console/widgets/Latin1Fields.h"
#include "console/widgets/PortValidator.h"
#include "console/widgets/Widgets.h"
#include "consolecore/ConsolePreferences.h"
#include "remote/link/TlsPins.h"
#include "remote/link/TlsProbe.h"
#include "support/Notifier.h"
#include "support/Strings.h"

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QPointer>
#include <QShowEvent>
#include <QThread>
#include <QTimer>
#include <QVBoxLayout>

namespace kestrova {

// Preferences, installation and notifier are held by reference and must outlive the dialog; the
// destructor still writes into the preferences.
TConnectForm::TConnectForm(TConsolePreferences& preferences, Installation& installation,
                           Notifier& notifier, QWidget* parent)
    : QDialog(parent), preferences_(preferences), installation_(installation), notifier_(notifier) {
    setObjectName(QStringLiteral("ConnectForm"));
    setWindowTitle(tr("Secure Remote Server Administration"));
    setModal(true);

    auto* icon = new QLabel(this);
    icon->setPixmap(ConsolePixmap(QStringLiteral("connect"), 40, devicePixelRatioF()));
    auto* intro = new QLabel(this);
    intro->setObjectName(QStringLiteral("IntroLabel"));
    intro->setWordWrap(true);

    hostEdit_ = new QComboBox(this);
    hostEdit_->setObjectName(QStringLiteral("HostEdit"));
    hostEdit_->setEditable(true);
    // With NoInsert, Enter does not add a typed host to the list; the list changes only when
    // Connect reorders it.
    hostEdit_->setInsertPolicy(QComboBox::NoInsert);
    hostEdit_->setAccessibleName(tr("Host"));
    portEdit_ = new QLineEdit(this);
    portEdit_->setObjectName(QStringLiteral("PortEdit"));
    // 0 to 65535, refused as typed (a range validator lets 70000 stand).
    portEdit_->setValidator(new PortValidator(portEdit_));
    // Five characters are enough for the largest port, 65535.
    portEdit_->setMaxLength(5);
    portEdit_->setAccessibleName(tr("Port"));
    adminEdit_ = new QLineEdit(this);
    adminEdit_->setObjectName(QStringLiteral("AdminEdit"));
    adminEdit_->setAccessibleName(tr("Administrator"));
    passwordEdit_ = new QLineEdit(this);
    passwordEdit_->setObjectName(QStringLiteral("PasswordEdit"));
    passwordEdit_->setEchoMode(QLineEdit::Password);
    passwordEdit_->setAccessibleName(tr("Password"));

    auto* form = new QFormLayout;
    form->setLabelAlignment(Qt::AlignRight | Qt::AlignVCenter);
    // Each label becomes the buddy of its field, so the "&" mnemonics move focus to the field.
    const auto row = [&](const QString& caption, QWidget* field) {
        auto* label = new QLabel(caption, this);
        label->setBuddy(field);
        form->addRow(label, field);
    };
    row(tr("&Host:"), hostEdit_);
    row(tr("P&ort:"), portEdit_);
    row(tr("&Administrator:"), adminEdit_);
    row(tr("&Password:"), passwordEdit_);
    tlsCheck_ =
        new QCheckBox(tr("Use &TLS (the server's certificate is pinned on first use)"), this);
    tlsCheck_->setObjectName(QStringLiteral("TlsCheck"));
    // The empty label leaves the box under the fields rather than beside a caption.
    form->addRow(QString(), tlsCheck_);
    // What the probe of the entered server found (empty until it has).
    tlsOfferLabel_ = new QLabel(this);
    tlsOfferLabel_->setObjectName(QStringLiteral("TlsOfferLabel"));
    tlsOfferLabel_->setWordWrap(true);
    // Plain text shows a host as it was typed, without reading it as markup.
    tlsOfferLabel_->setTextFormat(Qt::PlainText);
    tlsOfferLabel_->setAccessibleName(tr("TLS offered"));
    form->addRow(QString(), tlsOfferLabel_);
    // Only a click is the administrator's choice; the probe and the pins
    // set the box without one.
    connect(tlsCheck_, &QCheckBox::clicked, this, [this] { tlsChosen_ = true; });
    // Every keystroke in host or port restarts this single-shot timer, so the probe begins only
    // once typing has paused for 400 ms.
    probeDelay_ = new QTimer(this);
    probeDelay_->setSingleShot(true);
    probeDelay_->setInterval(400);
    connect(probeDelay_, &QTimer::timeout, this, &TConnectForm::StartTlsProbe);
    // The text says how the link is protected, as the box now stands: the
    // plain link is enciphered with a key every copy of the suite holds,
    // which keeps out no one who has the program.
    const auto describeLink = [this, intro] {
        const QString what = tr("Administer the installation of another machine through its "
                                "Control service.");
        intro->setText(what + QStringLiteral(" ") +
                       (tlsCheck_->isChecked()
                            ? tr("The link runs inside TLS; the server's certificate is pinned "
                                 "on first use.")
                            : tr("The link is enciphered with the suite's built-in key \u2014 use "
                                 "TLS on untrusted networks.")));
    };
    connect(tlsCheck_, &QCheckBox::toggled, this, describeLink);
    // Called once so the intro matches the box before any toggle happens.
    describeLink();

    connectButton_ = new QPushButton(tr("&Connect"), this);
    connectButton_->setObjectName(QStringLiteral("ConnectButton"));
    connectButton_->setDefault(true);
    closeButton_ = new QPushButton(tr("&Cancel"), this);
    closeButton_->setObjectName(QStringLiteral("CloseButton"));
    auto* buttons = new QHBoxLayout;
    buttons->addStretch();
    buttons->addWidget(connectButton_);
    buttons->addWidget(closeButton_);

    statusBar_ = new QLabel(this);
    statusBar_->setObjectName(QStringLiteral("StatusBar"));
    statusBar_->setFrameShape(QFrame::StyledPanel);
    // One text line plus 8 pixels keeps the empty status bar from collapsing.
    statusBar_->setMinimumHeight(statusBar_->fontMetrics().height() + 8);
    statusBar_->setAccessibleName(tr("Connection status"));

    auto* top = new QHBoxLayout;
    top->setSpacing(12);
    top->addWidget(icon, 0, Qt::AlignTop);
    top->addWidget(intro, 1);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(18, 16, 18, 10);
    layout->setSpacing(12);
    layout->addLayout(top);
    layout->addLayout(form);
    layout->addLayout(buttons);
    layout->addWidget(statusBar_);
    setMinimumWidth(420);

    // The stored values and the recently used hosts.
    for (int i = 0; i < ConnectHostHistorySize; ++i) {
        const std::string host = Trim(preferences_.ConnectHostHistory(i));
        if (!host.empty())
            hostEdit_->addItem(FromLatin1(host));
    }
    // The first addItem makes that item current, so the stored host is set afterwards to win over
    // it.
    hostEdit_->setEditText(FromLatin1(preferences_.ConnectHost()));
    portEdit_->setText(FromLatin1(preferences_.ConnectPort()));
    adminEdit_->setText(FromLatin1(preferences_.ConnectUser()));

    // These connections are made after the stored values were filled in, so filling triggers none
    // of them; showEvent runs FollowPinnedServer and starts the probe instead.
    connect(hostEdit_, &QComboBox::editTextChanged, this, &TConnectForm::UpdateConnectButton);
    connect(hostEdit_, &QComboBox::editTextChanged, this, &TConnectForm::FollowPinnedServer);
    connect(portEdit_, &QLineEdit::textChanged, this, &TConnectForm::FollowPinnedServer);
    // The loop gives host and port the same restart step; the branch is needed only because the
    // combo box and the line edit announce changes through different signals.
    for (QObject* edit : {static_cast<QObject*>(hostEdit_), static_cast<QObject*>(portEdit_)}) {
        // Another server: what was found of the last one no longer holds.
        const auto restart = [this] {
            tlsOfferLabel_->clear();
            probeDelay_->start();
        };
        if (edit == hostEdit_)
            connect(hostEdit_, &QComboBox::editTextChanged, this, restart);
        else
            connect(portEdit_, &QLineEdit::textChanged, this, restart);
    }
    for (QLineEdit* edit : {portEdit_, adminEdit_, passwordEdit_})
        connect(edit, &QLineEdit::textChanged, this, &TConnectForm::UpdateConnectButton);
    connect(connectButton_, &QPushButton::clicked, this, &TConnectForm::ConnectButtonClick);
    connect(closeButton_, &QPushButton::clicked, this, &TConnectForm::CloseButtonClick);
    // Sets the initial state from the stored values.
    UpdateConnectButton();
}

// The probe thread is stopped first so it is never destroyed while running. The widgets
// StoreValues reads are children and are deleted only after this body ends.
TConnectForm::~TConnectForm() {
    StopTlsProbe();
    StoreValues();
}

// An example: host " srv " with port "443" gives "srv:443". Port "0", port "70000", text that is
// not a number, or a host Latin-1 cannot hold gives an empty string.
QString TConnectForm::ServerShown() const {
    bool portOk = false;
    const int port = portEdit_->text().trimmed().toInt(&portOk);
    const QString host = hostEdit_->currentText().trimmed();
    if (host.isEmpty() || !portOk || port <= 0 || port > 65535 || !ToLatin1(host))
        return {};
    return host + QLatin1Char(':') + QString::number(port);
}

// wait blocks until the thread has returned, so the delete never hits a running thread. probe_ is
// null afterwards, so a repeated call returns at once.
void TConnectForm::StopTlsProbe() {
    if (!probe_)
        return;
    // The probe looks at the flag every few milliseconds; its answer, if
    // any, goes nowhere (the guard below is null or the server differs).
    probeStop_->store(true);
    probe_->wait();
    delete probe_;
    probe_ = nullptr;
}

void TConnectForm::StartTlsProbe() {
    // Stopping first keeps at most one probe running.
    StopTlsProbe();
    const QString server = ServerShown();
    // No probe starts while a connect attempt holds the window thread.
    if (server.isEmpty() || connecting_)
        return;
    // ServerShown has already refused a host Latin-1 cannot hold, so the conversion succeeds here.
    const std::string host = ToLatin1(hostEdit_->currentText().trimmed()).value_or(std::string());
    const int port = portEdit_->text().trimmed().toInt();
    // Each probe gets its own flag; the thread holds a shared copy, so the flag outlives the
    // dialog if the thread does.
    probeStop_ = std::make_shared<std::atomic<bool>>(false);
    // The guarded pointer becomes null if the dialog is destroyed before the queued answer runs.
    QPointer<TConnectForm> self(this);
    probe_ = QThread::create([self, host, port, server, stop = probeStop_] {
        const remote::TlsProbeResult found = remote::ProbeTls(
            host, port, remote::kTlsProbeBudgetMs, [stop] { return stop->load(); });
        // A probe told to stop posts nothing.
        if (stop->load())
            return;
        const bool offered = found.offer == remote::TlsOffer::Offered;
        const bool reached = found.offer != remote::TlsOffer::Unreached;
        const QString failure = FromLatin1(found.failure);
        // Queued onto the application object, the lambda runs on the window thread, where widgets
        // may be touched. Only plain values cross over, not the probe result.
        QMetaObject::invokeMethod(
            qApp,
            [self, server, offered, failure, reached] {
                if (self)
                    self->TlsProbed(server, offered, failure, reached);
            },
            Qt::QueuedConnection);
    });
    probe_->start();
}

void TConnectForm::TlsProbed(const QString& server, bool offered, const QString& failure,
                             bool reached) {
    // The server captured at the probe's start is compared with what is shown now. An example: a
    // probe of "srv:80" answers after the port became 8080, ServerShown gives "srv:8080", and the
    // answer is dropped.
    if (server != ServerShown())
        return; // the entry changed meanwhile; its own probe answers
    if (!reached) {
        tlsOfferLabel_->setText(tr("%1 did not answer (%2); whether it offers TLS is not known.")
                                    .arg(server, failure));
        return;
    }
    if (offered) {
        // An administrator's click blocks the automatic tick; the box may already be ticked by
        // FollowPinnedServer.
        if (!tlsChosen_)
            tlsCheck_->setChecked(true);
        // The text follows the box as it now stands, so a box the administrator cleared gets the
        // shorter text.
        tlsOfferLabel_->setText(tlsCheck_->isChecked()
                                    ? tr("%1 offers TLS: \"Use TLS\" is on.").arg(server)
                                    : tr("%1 offers TLS.").arg(server));
        return;
    }
    // A server without TLS never unticks the box; only the text says so.
    tlsOfferLabel_->setText(tr("%1 does not offer TLS on this port.").arg(server));
}

QString TConnectForm::StatusText() const {
    return statusBar_->text();
}

// Spontaneous shows come from the window system, such as a restore after minimizing. They are
// skipped, so the reset and a fresh probe happen only when the program shows the dialog.
void TConnectForm::showEvent(QShowEvent* event) {
    QDialog::showEvent(event);
    if (event->spontaneous())
        return;
    cancelled_ = false;
    statusBar_->clear();
    FollowPinnedServer();
    probeDelay_->start();
    // With host, port and administrator already filled, the password is selected so it can be
    // typed at once.
    if (!hostEdit_->currentText().isEmpty() && !portEdit_->text().isEmpty() &&
        !adminEdit_->text().isEmpty()) {
        passwordEdit_->setFocus();
        passwordEdit_->selectAll();
    } else {
        hostEdit_->setFocus();
        hostEdit_->lineEdit()->selectAll();
    }
    UpdateConnectButton();
}

// The password may be empty. A host of only spaces enables the button, but ConnectButtonClick then
// returns on the trimmed host.
void TConnectForm::UpdateConnectButton() {
    connectButton_->setEnabled(!connecting_ && !hostEdit_->currentText().isEmpty() &&
                               !portEdit_->text().isEmpty() && !adminEdit_->text().isEmpty());
}

// This only ticks the box, never clears it; each call builds a fresh TlsPins to look the server
// up.
void TConnectForm::FollowPinnedServer() {
    bool portOk = false;
    const int port = portEdit_->text().trimmed().toInt(&portOk);
    // A host name Latin-1 cannot hold has no pin (Connect names the character).
    const std::string host = Trim(ToLatin1(hostEdit_->currentText()).value_or(std::string()));
    if (host.empty() || !portOk || port <= 0 || port > 65535)
        return;
    if (remote::TlsPins().HasPin(remote::TlsPins::ServerKey(host, port)))
        tlsCheck_->setChecked(true);
}

// repaint paints immediately instead of queuing a paint, so each step shows while
// ConnectButtonClick is still running on the window thread.
void TConnectForm::SetStatus(std::string_view text) {
    statusBar_->setText(FromLatin1(text));
    statusBar_->repaint();
}

void TConnectForm::ConnectButtonClick() {
    // The keep-alive pumps events during an attempt, so a second click can arrive here; this guard
    // ignores it.
    if (connecting_)
        return;
    // A host or administrator name Latin-1 cannot hold is refused, naming
    // the character (the password is refused as a wrong one, unshown).
    if (!CheckLatin1Fields({hostEdit_, adminEdit_}, &notifier_))
        return;
    const QString host = hostEdit_->currentText().trimmed();
    // toInt gives 0 for text that is not a number.
    const int port = portEdit_->text().toInt();
    if (host.isEmpty() || portEdit_->text().isEmpty())
        return;
    const std::optional<std::string> administrator = ToLatin1(adminEdit_->text());
    const std::optional<std::string> password = ToLatin1(passwordEdit_->text());

    // The host moves to the top of the list, never twice in it.
    for (int i = hostEdit_->count() - 1; i >= 0; --i)
        if (hostEdit_->itemText(i).compare(host, Qt::CaseInsensitive) == 0)
            hostEdit_->removeItem(i);
    hostEdit_->insertItem(0, host);
    hostEdit_->setCurrentIndex(0);

    BusyCursor busy;
    connecting_ = true;
    UpdateConnectButton();
    // Each attempt gets a new session; it lives in attempt_ so reject can cancel it.
    attempt_ = std::make_unique<remote::RemoteSession>(installation_);
    // Cancel stays usable while the attempt waits for the server.
    attempt_->Link().SetKeepAlive([] { QCoreApplication::processEvents(); });
    const bool tls = tlsCheck_->isChecked();
    if (tls) {
        remote::TCommUnit::TlsSettings settings;
        settings.enabled = true;
        // There are three cases. A pinned fingerprint connects, and a changed one is refused
        // without asking. An unknown one is asked about with No as the default, and it is pinned
        // only on Yes.
        settings.verify = [this](const std::string& tlsHost, int tlsPort,
                                 const std::string& fingerprint, std::string& refusal) {
            const remote::TlsPins pins;
            const std::string server = remote::TlsPins::ServerKey(tlsHost, tlsPort);
            const auto known = pins.Lookup(server, fingerprint);
            if (known.check == remote::TlsPins::Check::Pinned)
                return true;
            if (known.check == remote::TlsPins::Check::Changed) {
                refusal = pins.ChangedWarning(server, known.pinned, fingerprint);
                return false;
            }
            // The validity dates come from the peer certificate of the attempt in progress;
            // without an attempt the text has no dates.
            const std::string dates =
                attempt_ ? remote::DescribeValidity(attempt_->Link().PeerValidity()) : std::string();
            const Answer trust = notifier_.Ask(NoticeKind::Question,
                                               pins.UnknownNotice(server, fingerprint) +
                                                   "\nCertificate " + dates +
                                                   ".\n\nTrust this certificate and connect?",
                                               AnswerSet::YesNo, Answer::No);
            if (trust != Answer::Yes) {
                refusal = "the certificate of " + server + " was not trusted";
                return false;
            }
            // A certificate accepted with Yes still refuses the connect if it could not be written
            // as a pin.
            if (const Status pinned = pins.Pin(server, fingerprint); !pinned) {
                refusal = pinned.message();
                return false;
            }
            return true;
        };
        // A certificate outside its dates is the administrator's call,
        // with No as the answer that needs no thought.
        settings.acceptInvalidDates = [this](const std::string& server, const std::string& problem,
                                             std::string& refusal) {
            const Answer accept = notifier_.Ask(
                NoticeKind::Warning,
                "The TLS certificate of " + server + " is outside its dates: " + problem +
                    ".\n\nConnect anyway?",
                AnswerSet::YesNo, Answer::No);
            if (accept != Answer::Yes) {
                refusal = "the certificate of " + server + " is outside its dates: " + problem;
                return false;
            }
            return true;
        };
        attempt_->SetTls(std::move(settings));
    }
    const std::string hostText = ToLatin1(host).value_or(std::string());
    using Outcome = remote::RemoteSession::Outcome;
    // Refused is only the starting value; the try or the catch always overwrites it.
    Outcome outcome = Outcome::Refused;
    try {
        // A name or password Latin-1 cannot hold is refused like a wrong one.
        outcome = attempt_->Connect(hostText, port, administrator.value_or(std::string()),
                                    password.value_or(std::string()),
                                    [this](std::string_view text) { SetStatus(text); });
    } catch (const std::exception&) {
        // An attempt that throws ends silently.
        outcome = Outcome::Cancelled;
    }
    // Cleared before any message is shown, so Connect is usable again once the messages are
    // dismissed.
    connecting_ = false;
    // A reject during the attempt overrides any outcome, even Connected; that session is then
    // discarded below without a message.
    if (cancelled_)
        outcome = Outcome::Cancelled;
    switch (outcome) {
    case Outcome::Connected:
        // The handed-over session no longer pumps this dialog's events from its link.
        attempt_->Link().SetKeepAlive({});
        // After the move attempt_ is null, so the reset below leaves the handed-over session
        // alone.
        connected_ = std::move(attempt_);
        notifier_.Message(NoticeKind::Information, remote::ConnectText::Connected);
        accept();
        break;
    case Outcome::CouldNotConnect:
        // A TLS attempt says why: a handshake that failed, a certificate
        // that changed or was not trusted.
        if (tls && !attempt_->FailureText().empty())
            notifier_.Message(NoticeKind::Error, std::string(remote::ConnectText::CouldNotConnect) +
                                                     "\n\n" + attempt_->FailureText());
        else
            notifier_.Message(NoticeKind::Error, remote::ConnectText::CouldNotConnect);
        break;
    case Outcome::Refused:
        notifier_.Message(NoticeKind::Error, remote::ConnectText::InvalidLogin);
        break;
    case Outcome::Braked:
        // Not "invalid": the password was not looked at.
        notifier_.Message(NoticeKind::Error, attempt_->FailureText());
        break;
    case Outcome::LinkFailed:
        notifier_.Message(NoticeKind::Error,
                          remote::ConnectText::LinkFailed(attempt_->FailureText()));
        break;
    case Outcome::Cancelled:
        break;
    }
    // Every outcome other than Connected discards the session here.
    attempt_.reset();
    UpdateConnectButton();
}

// Takes the same path as Esc, so Cancel also ends an attempt in progress.
void TConnectForm::CloseButtonClick() {
    reject();
}

// QDialog::reject hides the dialog while ConnectButtonClick may still be running below on the
// stack. cancelled_ tells that method, once Connect returns, to drop the result.
void TConnectForm::reject() {
    // Also Esc: an attempt that waits for the server ends at once.
    if (attempt_)
        attempt_->Cancel();
    cancelled_ = true;
    QDialog::reject();
}

// The password is never written. A field Latin-1 cannot hold is stored as an empty string.
void TConnectForm::StoreValues() {
    preferences_.SetConnectHost(ToLatin1(hostEdit_->currentText()).value_or(std::string()));
    preferences_.SetConnectPort(ToLatin1(portEdit_->text()).value_or(std::string()));
    preferences_.SetConnectUser(ToLatin1(adminEdit_->text()).value_or(std::string()));
    // Each history slot gets the list item of the same index, cut to 32 bytes. Slots past the
    // list's end are written empty, so older entries are cleared: with 3 hosts listed, slot 3
    // onward becomes empty.
    for (int i = 0; i < ConnectHostHistorySize; ++i)
        preferences_.SetConnectHostHistory(
            i, i < hostEdit_->count()
                   ? ToLatin1(hostEdit_->itemText(i)).value_or(std::string()).substr(0, 32)
                   : std::string());
}

} // namespace kestrova
