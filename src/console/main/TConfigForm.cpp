#include "console/main/TConfigForm.h"

#include "console/accounts/AccountsSection.h"
#include "console/accounts/DomainPanel.h"
#include "console/accounts/ListFiles.h"
#include "console/accounts/UserPanel.h"
#include "console/dialogs/ScheduleButtons.h"
#include "console/filters/ContentFilterWindow.h"
#include "console/fleet/TServersForm.h"
#include "console/widgets/CollapsiblePanel.h"
#include "console/widgets/ConsoleAccessibility.h"
#include "console/services/ConsoleActions.h"
#include "console/main/ConsoleBackup.h"
#include "console/widgets/ConsoleIcons.h"
#include "console/main/ConsoleManual.h"
#include "console/main/HelpViewer.h"
#include "console/widgets/PortValidator.h"
#include "console/main/TOpenInstallationForm.h"
#include "consolecore/RecentInstallations.h"
#include "console/widgets/ConsoleRegistry.h"
#include "console/widgets/ConsoleText.h"
#include "console/widgets/ConsoleTheme.h"
#include "console/widgets/FieldFault.h"
#include "console/widgets/LeftBar.h"
#include "console/widgets/SectionPanel.h"
#include "console/main/TAboutForm.h"
#include "console/main/TConfigFormShared.h"
#include "console/main/TConnectForm.h"
#include "console/main/TSplashForm.h"
#include "console/widgets/TitlePanel.h"
#include "console/widgets/Widgets.h"
#include "console/monitor/LocalServiceReader.h"
#include "console/monitor/ServerStatePanel.h"
#include "console/monitor/TStatisticsForm.h"
#include "console/settings/SettingsPages.h"
#include "consolecore/ConsoleSections.h"
#include "consolecore/DatabaseTaskRunner.h"
#include "consolecore/SettingsPageBindings.h"
#include "monitor/services/ServiceMonitor.h"
#include "policy/antivirus/IntegratedEngine.h"
#include "remote/client/RemoteSession.h"
#include "remote/link/RightsWithdrawn.h"
#include "store/history/JournalActor.h"
#include "store/install/AdministratorLogin.h"
#include "store/install/InstallationModes.h"
#include "store/settings/SettingsFields.h"
#include "support/FileSystem.h"
#include "support/Notifier.h"
#include "support/PathForm.h"

#include <QAbstractButton>
#include <QAction>
#include <QApplication>
#include <QCloseEvent>
#include <QDesktopServices>
#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPushButton>
#include <QScreen>
#include <QScrollArea>
#include <QStackedWidget>
#include <QStatusBar>
#include <QStatusTipEvent>
#include <QTimer>
#include <QToolBar>
#include <QUrl>
#include <QVBoxLayout>

namespace kestrova {

using namespace config_form;
namespace F = SettingsOffset;

TConfigForm::TConfigForm(ConsoleStartup startup, QWidget* parent)
    : QMainWindow(parent), startup_(std::move(startup)), notifier_(*startup_.notifier),
      registry_(*startup_.registry), installation_(startup_.programDir), localStore_(installation_),
      session_(installation_, localStore_, notifier_, *this), branding_(ConsoleBranding::BuiltIn()),
      urlOpener_([this](const QString& url) { OpenUrl(url); }),
      desktopOpener_([](const QString& url) { return QDesktopServices::openUrl(QUrl(url)); }) {
    setObjectName(QStringLiteral("ConfigForm"));
    // Until an administrator logs in, this window's changes are the local
    // user's.
    installation_.SetWrites(LocalWriteContext("kestrova-console"));
    if (startup_.failedLoginDelay)
        installation_.SetFailedLoginDelay(*startup_.failedLoginDelay);
    setWindowTitle(tr("Mail Server Administration"));
    setWindowIcon(ConsoleIcon(QStringLiteral("kestrova")));
    BuildWindow();
    NameControlsForScreenReaders(*this);
    ConnectCommands();
    SetRestoreDefaultsHandler([this](int section) { pages_->RestoreDefaults(section); });

    // FormCreate. The status bar's text becomes the default hint and the
    // application title the base caption.
    defaultStatusText_ = statusHint_->text();
    baseCaption_ = FromLatin1(ApplicationTitle);
    setWindowTitle(baseCaption_);
    helpFile_ = ToHostPath(installation_.Paths().ProgramDir + "Help\\Manual.hlp");
    aboutForm_ = new TAboutForm(this);
    connect(aboutForm_, &TAboutForm::LinkClicked, this, &TConfigForm::WWWLabelClick);
    ApplyBranding();
    LoadPreferences();
    // From here on the preferences are saved at exit.
    formCreateComplete_ = true;
    for (Command c : {Command::Delete, Command::Copy, Command::Cut, Command::Paste,
                      Command::MakePrimary, Command::Statistics})
        actions_->SetEnabled(c, false);
    UpdateConnectionCommands();
    UpdateModeLabel();
    session_.ReloadAll();
    if (session_.ProgramEnded())
        return;
    ShowSection(placement_.sectionIndex);
    // The service panel shows its traffic counters empty here.
    LoadBranding();
    // A password file that other local users can read: said once, in the
    // status bar, naming the file.
    if (!RemoteMode()) {
        if (const auto found = FirstReadablePrivateFile(installation_.Paths()))
            statusBar()->showMessage(FromLatin1(ReadablePrivateFileWarning(*found)), 120000);
    }
}

TConfigForm::~TConfigForm() {
    // FormDestroy.
    if (formCreateComplete_)
        SavePreferences();
}

// ---------------------------------------------------------------------------
// The window

int TConfigForm::SectionIndex() const {
    return stack_->currentIndex();
}

SectionPanel* TConfigForm::Section(int index) const {
    return index >= 0 && index < SectionCount ? sections_[static_cast<std::size_t>(index)]
                                              : nullptr;
}

QString TConfigForm::TitleText() const {
    return titlePanel_->Text();
}

QString TConfigForm::StatusText() const {
    return statusHint_->text();
}

bool TConfigForm::ApplyEnabled() const {
    return okButton_->isEnabled();
}

// ---------------------------------------------------------------------------
// Preferences, placement, branding

void TConfigForm::LoadPreferences() {
    preferences_ = TConsolePreferences();
    if (const auto stored = registry_.ReadBinary(kSettingsValue))
        (void)preferences_.LoadStored(*stored); // a value of a foreign size leaves the defaults
    actions_->Get(Command::ShowSplashScreen)->setChecked(!startup_.splashSuppressed);
    placement_ = PlacementFromPreferences(preferences_);
    ApplyPlacement(placement_);
}

void TConfigForm::ApplyPlacement(const WindowPlacement& placement) {
    const QScreen* screen = QGuiApplication::primaryScreen();
    const QRect area = screen ? screen->availableGeometry() : QRect(0, 0, 1280, 800);
    QSize size = placement.width > 0 && placement.height > 0
                     ? QSize(placement.width, placement.height)
                     : DesignSize.boundedTo(area.size() * 0.92);
    QRect rect(QPoint(placement.left, placement.top), size);
    bool onScreen = false;
    for (const QScreen* s : QGuiApplication::screens())
        onScreen = onScreen || s->availableGeometry().intersects(rect);
    // A saved rectangle on a screen that is gone opens centred instead.
    if (placement.centred || !onScreen)
        rect.moveCenter(area.center());
    setGeometry(rect);
    setWindowState(placement.maximized ? windowState() | Qt::WindowMaximized
                                       : windowState() & ~Qt::WindowMaximized);
    if (placement.applyTreeWidth)
        treeWidth_ = placement.treeWidth;
}

void TConfigForm::SavePreferences() {
    if (!startup_.savePreferences)
        return;
    const QRect g = geometry();
    WindowState state;
    state.left = g.x();
    state.top = g.y();
    state.width = g.width();
    state.height = g.height();
    state.maximized = isMaximized();
    state.treeWidth = treeWidth_;
    state.sectionIndex = SectionIndex();
    StoreWindowState(preferences_, state);
    // Errors of the key are not reported: the preferences are then lost.
    (void)registry_.WriteBinary(kSettingsValue, preferences_.Stored());
    (void)registry_.WriteBool(kSplashValue, !actions_->Get(Command::ShowSplashScreen)->isChecked());
}

void TConfigForm::LoadBranding() {
    if (kestrova::LoadBranding(branding_, installation_.Paths().ProgramDir + "info.xml"))
        ApplyBranding();
}

void TConfigForm::ApplyBranding() {
    aboutForm_->SetBranding(branding_);
    const auto caption = [this](Command command, const std::string& text) {
        QAction* action = actions_->Get(command);
        action->setText(FromLatin1(text));
        action->setToolTip(QString(action->text()).remove(QLatin1Char('&')) + QStringLiteral("\n") +
                           action->statusTip());
    };
    caption(Command::MakerWeb, branding_.about);
    caption(Command::PurchaseOnline, branding_.purchase);
}

// ---------------------------------------------------------------------------
// Showing, the timer, closing

void TConfigForm::showEvent(QShowEvent* event) {
    QMainWindow::showEvent(event);
    if (!shown_) {
        shown_ = true;
        FormShow();
    }
}

void TConfigForm::FormShow() {
    aboutForm_->SetPicture(TSplashForm::Picture(devicePixelRatioF()));
    timer_->start();
    // Opened on the Servers section: its first look starts once the window
    // is there to ask for passwords (after this event, not inside it).
    QTimer::singleShot(0, this, [this] {
        if (SectionIndex() == ServersSection && servers_)
            servers_->RefreshIfStale(ServersFreshSeconds);
    });
    // The Server Monitor starts here when it is the section shown.
    if (startup_.forceConnect)
        ConnectButtonClick();
}

void TConfigForm::TimerTimer() {
    // Ticks never overlap: the timer is off while one runs.
    timer_->stop();
    // The Server Monitor's graph samples the counters from the first tick
    // on, shown or not: its panel exists by then.
    BuildServerMonitorPanel();
    if (startup_.splash && startup_.splash->isVisible())
        startup_.splash->close();
    // An account-database task works on the installation from its own
    // thread while this one keeps the window alive: the tick waits for it.
    if (DatabaseTaskRunning()) {
        timer_->start();
        return;
    }
    RefreshServiceStatus(false);
    PollTrafficCounters(false);
    // A link that broke while nothing was asked shows at once, not at the
    // next action.
    if (remote_ && !remote_->Link().CheckIdleLink())
        LinkLost();
    timer_->start();
}

void TConfigForm::closeEvent(QCloseEvent* event) {
    // FormCloseQuery; a program that ends after a failed login asks nothing.
    if (ending_ || session_.ProgramEnded() || session_.CloseQuery())
        event->accept();
    else
        event->ignore();
}

void TConfigForm::EndProgram() {
    ending_ = true;
    close();
    if (startup_.endProgram)
        startup_.endProgram(0);
}

void TConfigForm::BringToFront() {
    if (isMinimized())
        setWindowState((windowState() & ~Qt::WindowMinimized) | Qt::WindowActive);
    show();
    raise();
    activateWindow();
    if (QWidget* modal = QApplication::activeModalWidget(); modal && modal != this) {
        if (modal->isMinimized())
            modal->showNormal();
        modal->raise();
        modal->activateWindow();
    }
}

// ---------------------------------------------------------------------------
// Sections and hints

void TConfigForm::ShowSection(int index) {
    if (index < 0 || index >= SectionCount)
        return;
    SectionPanel* panel = sections_[static_cast<std::size_t>(index)];
    // A section other than Accounts is built the first time it is shown.
    if (index == ServerMonitorSection)
        BuildServerMonitorPanel();
    else if (index == ServersSection)
        BuildServersSection();
    else
        (void)pages_->Build(index);
    // Leaving the Server Monitor closes its floating window; entering it
    // starts the monitor (both with the monitor itself).
    const QString caption = index == 0 ? accountsSection_->Caption() : panel->Caption();
    if (caption != titlePanel_->Text()) {
        stack_->setCurrentWidget(panel);
        leftBar_->SelectItem(index);
        const ConsoleSection& section = SectionAt(index);
        titlePanel_->SetSection(
            ConsolePixmap(FromLatin1(section.fileName), 32, devicePixelRatioF()), caption,
            panel->Hint());
        actions_->Get(SectionCommand(index))->setChecked(true);
        if (index == 0)
            accountsSection_->FocusTree();
        else
            panel->FocusFirstControl();
    }
    // The Accounts section builds its tree on the first visit (and, on an
    // installation without domains, opens the domain editor on a new one).
    if (index == 0 && !accountsSection_->TreeBuilt() && !session_.ProgramEnded()) {
        accountsSection_->SetTreeWidth(treeWidth_);
        accountsSection_->FirstShow();
    }
    // Entering the Server Monitor shows the states and counters at once.
    if (index == ServerMonitorSection) {
        RefreshServiceStatus(true);
        PollTrafficCounters(true);
    }
    // Entering the Servers section: a server whose password was refused may
    // be asked again, and a look older than a few seconds is made again (off
    // this thread; the rows of the last look stay until it ends).
    if (index == ServersSection && servers_) {
        serverPasswordsDeclined_.clear();
        if (isVisible())
            servers_->RefreshIfStale(ServersFreshSeconds);
    }
    UpdateRestoreDefaults();
}

StoreAccess& TConfigForm::Store() {
    if (remote_)
        return remote_->Store();
    return localStore_;
}

ConfigFileAccess& TConfigForm::Files() {
    if (remote_)
        return remote_->Files();
    return localFiles_;
}

remote::TCommUnit* TConfigForm::Link() {
    return remote_ && RemoteMode() ? &remote_->Link() : nullptr;
}

std::string TConfigForm::RemoteHost() {
    return remote_ && RemoteMode() ? remote_->Host() : std::string();
}

QString TConfigForm::ReadPreference(const QString& name) {
    return registry_.ReadString(name);
}

void TConfigForm::WritePreference(const QString& name, const QString& value) {
    (void)registry_.WriteString(name, value);
}

void TConfigForm::ApplySettings() {
    (void)session_.ApplySettings(true);
}

bool TConfigForm::SendToService(int service, int message, int first, int second) {
    return serviceMonitor_ && serviceMonitor_->SendServiceMessage(service, message, first, second);
}

monitor::RunTaskResult TConfigForm::RunTask(int row) {
    return serviceMonitor_ ? serviceMonitor_->RunTask(row) : monitor::RunTaskResult::NoAnswer;
}

bool TConfigForm::AntivirusAvailable() {
    return serviceMonitor_ && serviceMonitor_->AntivirusEngine();
}

void TConfigForm::CtrlTabExecute(int step) {
    std::array<bool, SectionCount> enabled{};
    for (int i = 0; i < SectionCount; ++i)
        enabled[static_cast<std::size_t>(i)] = leftBar_->ItemEnabled(i);
    ShowSection(NextSection(SectionIndex(), step, enabled));
}

void TConfigForm::ExpandAllPanelsClick() {
    for (CollapsiblePanel* panel : findChildren<CollapsiblePanel*>())
        panel->SetExpanded(true);
}

bool TConfigForm::event(QEvent* event) {
    if (event->type() == QEvent::Resize && leftBar_) {
        // A narrow window folds the section bar to its icons, and unfolds it
        // again when it widens, unless the administrator folded it.
        const bool narrow = width() < NarrowWindowWidth;
        if (narrow && !leftBar_->Folded()) {
            leftBar_->SetFolded(true);
            leftBarAutoFolded_ = true;
        } else if (!narrow && leftBarAutoFolded_) {
            leftBar_->SetFolded(false);
            leftBarAutoFolded_ = false;
        }
    }
    if (event->type() == QEvent::StatusTip) {
        ShowHint(static_cast<QStatusTipEvent*>(event)->tip());
        return true;
    }
    return QMainWindow::event(event);
}

void TConfigForm::ShowHint(const QString& hint) {
    if (hint.isEmpty()) {
        statusHint_->setText(defaultStatusText_);
        return;
    }
    if (const auto section = LeftBarHintSection(hint.toStdString())) {
        statusHint_->setText(QStringLiteral(" ") + Section(*section)->Hint());
        return;
    }
    statusHint_->setText(QStringLiteral(" ") + hint);
}

// ---------------------------------------------------------------------------
// Settings lifecycle: the window's steps

void TConfigForm::SettingsToControls() {
    TServerSettings& s = installation_.Settings();
    actions_->Get(Command::RequireAuthentication)
        ->setChecked(s.Bool(F::RequireAuthenticationToAccessTheSettings));
    actions_->Get(Command::SafeConfirm)->setChecked(s.Bool(F::SafeConfirm));
    actions_->Get(Command::UseAccountDefaults)->setChecked(s.Bool(F::UseAccountDefaults));
    actions_->Get(Command::DisplayDomainDescription)->setChecked(s.Bool(F::ShowDomainDescription));
    // The placeholders are shown, never stored unless changed.
    TServerSettings shown = s;
    PrepareSettingsForPages(shown);
    pages_->ToControls(shown);
}

void TConfigForm::ControlsToSettings() {
    TServerSettings& s = installation_.Settings();
    pages_->MarkHostNameChange(s);
    s.SetBool(F::UseAccountDefaults, actions_->Get(Command::UseAccountDefaults)->isChecked());
    s.SetBool(F::RequireAuthenticationToAccessTheSettings,
              actions_->Get(Command::RequireAuthentication)->isChecked());
    pages_->ToSettings(s);
}

void TConfigForm::SetApplyEnabled(bool enabled) {
    okButton_->setEnabled(enabled);
    unsavedLabel_->setVisible(enabled);
}

void TConfigForm::BeforeReload() {
    scheduleButtons_->ClearGlobalScheduleMarker();
    // The domain editor forgets its cached domain and the Accounts section
    // drops its search marker.
    accountsSection_->BeforeReload();
    // The focus stays where the administrator left it (F5 in the tree keeps
    // the tree focused); only a control the reload hides gives it back to
    // the left bar.
    focusBeforeReload_ = QApplication::focusWidget();
}

bool TConfigForm::ConsoleLogin() {
    // The splash stays on top; it must not hide the login.
    if (startup_.splash && startup_.splash->isVisible())
        startup_.splash->close();
    // Without an authenticator of the caller's, the installation's own
    // administrators are asked for.
    TConfigLoginForm::Authenticator authenticator = startup_.authenticator;
    if (!authenticator)
        authenticator = [this](const std::string& name, const std::string& password) {
            return AuthenticateAdministrator(installation_, name, password);
        };
    TConfigLoginForm dialog(windowTitle() + QStringLiteral(" ") + tr("Login"),
                            preferences_.LastLoginName(), authenticator, notifier_,
                            isVisible() ? this : nullptr);
    if (startup_.interactive && dialog.exec() == QDialog::Accepted) {
        preferences_.SetLastLoginName(dialog.LoggedInName());
        // This window's changes from now on are this administrator's.
        installation_.SetWrites(WriteContext{{dialog.LoggedInName(), "kestrova-console", {}}});
        return true;
    }
    // The program ends at once; during start-up the program entry sees it.
    if (shown_)
        QMetaObject::invokeMethod(this, &TConfigForm::EndProgram, Qt::QueuedConnection);
    return false;
}

void TConfigForm::AfterReload() {
    RefreshServiceStatus(true);
    actions_->SetEnabled(Command::Paste, false);
    // Accounts can be added once there is a domain to add them to.
    const bool haveDomains = installation_.Settings().I32(F::DomainCount) > 0;
    for (Command c : {Command::NewUser, Command::NewMailingList, Command::NewListServer,
                      Command::NewExecutable, Command::NewRemoteAccount, Command::NewStaticRoute,
                      Command::NewNotification, Command::NewCatalog, Command::ImportNTUsers})
        actions_->SetEnabled(c, haveDomains);
    accountsSection_->AfterReload();
    UpdateModeLabel();
    if (!isVisible())
        return;
    QWidget* before = focusBeforeReload_.data();
    focusBeforeReload_.clear();
    if (before && before->window() == this && before->isVisible() && before->isEnabled())
        before->setFocus(Qt::OtherFocusReason);
    else
        leftBar_->FocusList();
}

void TConfigForm::SettingsLoaded() {
    // The antivirus state is read here once the service panel exists.
    scheduleButtons_->GlobalScheduleClick(false);
}

void TConfigForm::SettingsApplied() {
    // A refused Apply's note in the status line is over.
    ShowHint({});
    // The antivirus state is refreshed and the directory synchronisation told
    // to reread its configuration here, once those parts exist.
    RefreshServiceStatus(true);
    UpdateModeLabel();
}

void TConfigForm::SavePendingEdits() {
    accountsSection_->SavePendingEdits();
}

void TConfigForm::SignalServicesReload() {
    for (int service = 0; service < ServiceCount; ++service)
        SendServiceMessage(service, monitor::ServiceMessage::Reload,
                           monitor::ActNow::ReloadConfiguration, 0);
}

void TConfigForm::RemoteSessionEnded() {
    setWindowTitle(baseCaption_);
    UpdateConnectionCommands();
    UpdateModeLabel();
}

void TConfigForm::ResetServerMonitor() {
    // Back in local mode: the local services, their counters from zero.
    if (!serviceMonitor_)
        return;
    serviceMonitor_->SetRemote(nullptr);
    RefreshServiceStatus(true);
    PollTrafficCounters(true);
}

void TConfigForm::SendServiceMessage(int service, int message, int first, int second) {
    // Delivery failures are silent here, as for every service message.
    [[maybe_unused]] const bool delivered = SendToService(service, message, first, second);
}

void TConfigForm::RefreshServiceStatus(bool full) {
    if (!serviceMonitor_)
        return;
    remote::TCommUnit* link = session_.RemoteMode() && remote_ ? &remote_->Link() : nullptr;
    if (link != serviceMonitor_->Link())
        serviceMonitor_->SetRemote(link);
    const TServerSettings& settings = installation_.Settings();
    serviceMonitor_->SetAntivirusEnabled(settings.IsOn(SettingsNumber::UseAVPluginBox) &&
                                         settings.IsOn(SettingsNumber::AntivirusActive));
    // Locally the integrated engine is this machine's, as `kestrova-admin
    // antivirus status` finds it; asked on a full refresh (it loads the
    // engine's library; every reload is one), remotely the server's reply says.
    if (!link && full) {
        const auto engine = policy::QueryEngineInformation(installation_, nullptr);
        serviceMonitor_->SetLocalEngine(engine && engine->available);
    }
    if (!link && localServices_) {
        // A hung service must not hold the window: the states arrive later.
        localServices_->Request(full, false);
        if (serverState_)
            serverState_->ShowStates();
        return;
    }
    serviceMonitor_->RefreshServiceStatus(full);
    if (serverState_)
        serverState_->ShowStates();
}

void TConfigForm::PollTrafficCounters(bool now) {
    if (!serviceMonitor_)
        return;
    // The Server-State panel shows the figures once it is built.
    ServerStatePanel* shown = serverState_;
    if (!serviceMonitor_->RemoteMode() && localServices_) {
        if (serviceMonitor_->CounterPollDue(now))
            localServices_->Request(false, true);
        // Forced (a section switch, back from a remote session): what is
        // known now at once, the reading's figures when they arrive.
        if (shown && now)
            shown->ShowTrafficCounters();
        else if (shown)
            shown->ShowRunningTime();
    } else if (serviceMonitor_->PollTrafficCounters(now)) {
        if (shown)
            shown->ShowTrafficCounters();
        if (shown && serviceMonitor_->RemoteMode())
            shown->ShowStates();
    } else if (shown) {
        shown->ShowRunningTime();
    }
    if (statistics_)
        statistics_->RefreshMonitor(false);
}

void TConfigForm::OpenTextEditor(const std::string& hostPath) {
    // A file picked in this machine's file dialog is this machine's file, also
    // while another installation is administered: the dialog never showed the
    // remote files.
    (void)kestrova::OpenTextEditor(TextEditorsOf(*this), hostPath, {}, false, false, true);
}

// ---------------------------------------------------------------------------
// Commands

void TConfigForm::OKButtonClick() {
    session_.ApplySettings(false);
}

void TConfigForm::SaveCommandClick() {
    // Ctrl+S and F2 save whatever is being edited: the domain or account in
    // the open editor first, then the settings when they changed (or when
    // there was no editor to save, as "Save Config" always did).
    bool editorSaved = false;
    if (SectionIndex() == 0 && session_.PendingEdits()) {
        accountsSection_->SavePendingEdits();
        if (session_.PendingEdits())
            return; // the editor refused, and its message said why
        editorSaved = true;
    }
    if (!editorSaved || ApplyEnabled())
        OKButtonClick();
}

void TConfigForm::RefreshItemClick() {
    session_.RefreshItemClick();
}

void TConfigForm::ConfigChange() {
    pages_->UpdateEnabling();
    SetApplyEnabled(true);
}

void TConfigForm::OpenDirectory(std::string_view below) {
    // The logs directory as this machine finds it (drive map, or below the
    // configuration directory when relative).
    std::string logs;
    if (!SettingsDirectory(installation_.Paths(), installation_.Settings(), F::LogsDirectory, logs))
        return;
    const QString path = FromHostPath(ToHostPath(logs + std::string(below)));
    urlOpener_(QUrl::fromLocalFile(path).toString());
}

void TConfigForm::OpenItemClick() {
    QFileDialog dialog(this, tr("Open"), FromHostPath(ToHostPath(installation_.Paths().ConfigDir)),
                       tr("All files (*)"));
    dialog.setObjectName(QStringLiteral("OpenDialog"));
    dialog.setFileMode(QFileDialog::ExistingFile);
    if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty())
        return;
    OpenTextEditor(dialog.selectedFiles().front().toStdString());
}

void TConfigForm::ConnectButtonClick() {
    if (session_.Connected() || !actions_->Get(Command::Connect)->isEnabled())
        return;
    std::unique_ptr<remote::RemoteSession> opened;
    {
        TConnectForm dialog(preferences_, installation_, notifier_, this);
        if (dialog.exec() != QDialog::Accepted)
            return;
        opened = dialog.TakeSession();
    }
    if (!opened)
        return;
    retiredRemote_.reset();
    remote_ = std::move(opened);
    remote::TCommUnit& link = remote_->Link();
    // The window stays alive while an exchange is awaited.
    link.SetKeepAlive([] { QCoreApplication::processEvents(); });
    link.SetOnLinkDown(
        [this] { QMetaObject::invokeMethod(this, &TConfigForm::LinkLost, Qt::QueuedConnection); });
    link.SetOnCommandError(
        [this](const std::string&) { notifier_.Message(NoticeKind::Error, "Command error."); });
    session_.BeginRemoteSession(remote_->Store());
    UpdateConnectionCommands();
    setWindowTitle(baseCaption_ + QStringLiteral(" [") + FromLatin1(remote_->Host()) +
                   QStringLiteral("]"));
    {
        BusyCursor busy;
        session_.ReloadAll(); // swallows its own exceptions
    }
    UpdateModeLabel();
    // A reload that found the link down has left remote mode already.
    if (remote_ && !remote_->Link().LinkIsUp())
        EndRemote();
}

void TConfigForm::DisconnectButtonClick() {
    if (session_.CloseQuery() && session_.Connected())
        EndRemote();
}

void TConfigForm::LinkLost() {
    if (remote_ && !remote_->Link().LinkIsUp())
        EndRemote();
}

void TConfigForm::EndRemote() {
    if (!remote_)
        return;
    // An account edit the broken link could not store stays in view, marked
    // as not saved, instead of going with the reload.
    std::optional<UserPanel::HeldEdit> held;
    std::optional<DomainPanel::HeldEdit> heldDomain;
    if (!remote_->Link().LinkIsUp()) {
        held = accountsSection_->TakeUnsavedAccountEdit();
        heldDomain = accountsSection_->TakeUnsavedDomainEdit();
    }
    // The service ended the session because this administrator's account
    // lost its rights (deleted, no administrator, another password).
    const bool withdrawn = remote_->Link().RightsWithdrawn();
    retiredRemote_ = std::move(remote_);
    retiredRemote_->Link().SetOnLinkDown({});
    retiredRemote_->Link().CloseLink();
    // From here Store() and Files() are the local installation's again.
    session_.EndRemoteSession();
    if (held)
        accountsSection_->ShowHeldAccountEdit(
            *held, tr("Not saved: the link to the server broke before these values were "
                      "stored. Connect again, open the account and enter them again."));
    if (heldDomain)
        accountsSection_->ShowHeldDomainEdit(
            *heldDomain, tr("Not saved: the link to the server broke before these values were "
                            "stored. Connect again, open the domain and enter them again."));
    if (withdrawn)
        notifier_.Message(NoticeKind::Error, "The server ended the session: " +
                                                 std::string(remote::kRightsWithdrawnText) + ".");
}

void TConfigForm::RequireAuthenticationToAccessTheSettingsClick() {
    ConfigChange();
}

void TConfigForm::SafeConfirmExecute() {
    // Takes effect at once for the delete questions; stored with the settings.
    installation_.Settings().SetBool(F::SafeConfirm,
                                     actions_->Get(Command::SafeConfirm)->isChecked());
    ConfigChange();
}

void TConfigForm::HelpButtonClick() {
    // The HTML manual beside the program, at the page of what is shown.
    ManualTopic topic = ManualTopic::Section;
    if (SectionIndex() == 0 &&
        accountsSection_->VisibleEditor() == accountsSection_->DomainEditor())
        topic = ManualTopic::DomainEditor;
    else if (SectionIndex() == 0 &&
             accountsSection_->VisibleEditor() == accountsSection_->AccountEditor())
        topic = ManualTopic::AccountEditor;
    const QString page = QDir(ManualDirectory()).filePath(ManualPage(SectionIndex(), topic));
    if (QFileInfo(page).isFile()) {
        urlOpener_(QUrl::fromLocalFile(page).toString());
        return;
    }
    // Else the installation's own help file, when it has one.
    if (!FileExists(helpFile_)) {
        notifier_.Message(
            NoticeKind::Information,
            "The manual is not installed (help/ beside the program, or Help/Manual.hlp in the "
            "program directory).");
        return;
    }
    urlOpener_(QUrl::fromLocalFile(FromHostPath(helpFile_)).toString());
}

void TConfigForm::QuickTutorialClick() {
    // The installation's own tutorial; else the one of the manual.
    const std::string tutorial =
        ToHostPath(installation_.Paths().ProgramDir + "tutorial\\index.html");
    if (FileExists(tutorial)) {
        urlOpener_(QUrl::fromLocalFile(FromHostPath(tutorial)).toString());
        return;
    }
    const QString page = QDir(ManualDirectory()).filePath(QStringLiteral("tutorial.html"));
    if (!QFileInfo(page).isFile()) {
        notifier_.Message(NoticeKind::Information,
                          "The quick tutorial is not installed (tutorial/index.html in the "
                          "program directory, or help/tutorial.html beside the program).");
        return;
    }
    urlOpener_(QUrl::fromLocalFile(page).toString());
}

void TConfigForm::OpenInstallationClick() {
    if (!startup_.openInstallation) {
        notifier_.Message(NoticeKind::Information,
                          "This window cannot open another installation; start the console with "
                          "--install DIR.");
        return;
    }
    const std::vector<std::string> recent = ParseRecentInstallations(
        registry_.ReadString(QString::fromLatin1(RecentInstallationsValue)).toStdString());
    TOpenInstallationForm dialog(
        recent,
        tr("The console administers one installation at a time; this one is %1.")
            .arg(QDir::toNativeSeparators(FromHostPath(installation_.Paths().ProgramDir))),
        this);
    if (dialog.exec() != QDialog::Accepted || dialog.Chosen().isEmpty())
        return;
    // Edits and settings not stored yet are asked about as closing asks.
    if (!session_.CloseQuery())
        return;
    startup_.openInstallation(dialog.Chosen());
}

void TConfigForm::ShowInHelpViewer(const QString& url) {
    if (!helpViewer_) {
        helpViewer_ = new HelpViewer(
            QUrl::fromLocalFile(QDir(ManualDirectory()).filePath(QStringLiteral("index.html"))),
            this);
    }
    // The release notes page has a copy beside the manual: without a
    // browser that copy is shown.
    const QString notes = QDir(ManualDirectory()).filePath(QStringLiteral("releasenotes.txt"));
    if (url == FromLatin1(branding_.Link(static_cast<int>(WebLink::ReleaseNotes))) &&
        QFileInfo(notes).isFile()) {
        helpViewer_->Open(QUrl::fromLocalFile(notes));
        return;
    }
    helpViewer_->Open(QUrl(url));
}

void TConfigForm::ReadmeItemClick() {
    OpenProgramText("readme.txt");
}

void TConfigForm::WhatsnewItemClick() {
    OpenProgramText("releasenotes.txt");
}

void TConfigForm::OpenProgramText(const char* fileName) {
    // The program directory's own copy; else the one installed with this
    // program beside its manual. With neither, the editor opens the program
    // directory's file empty, and a save creates it there.
    std::string path = ToHostPath(installation_.Paths().ProgramDir + fileName);
    if (!FileExists(path)) {
        const QString beside = QDir(ManualDirectory()).filePath(FromLatin1(fileName));
        if (QFileInfo(beside).isFile())
            path = beside.toStdString();
    }
    OpenTextEditor(path);
}

void TConfigForm::ManualBackupClick() {
    QFileDialog dialog(this, tr("Backup"));
    dialog.setAcceptMode(QFileDialog::AcceptSave);
    dialog.setDefaultSuffix(QStringLiteral("mcb"));
    dialog.setNameFilter(tr("Backup (*.mcb *.MCB)"));
    if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty())
        return;
    const ConsoleBackupTarget target{&installation_, remote_ ? &remote_->FileCommands() : nullptr,
                                     &notifier_, remote_ ? &remote_->Link() : nullptr};
    (void)ManualBackup(target, dialog.selectedFiles().front().toStdString());
}

void TConfigForm::RestoreItemClick() {
    const QString file =
        QFileDialog::getOpenFileName(this, tr("Restore"), QString(), tr("Backup (*.mcb *.MCB)"));
    if (file.isEmpty())
        return;
    const ConsoleBackupTarget target{&installation_, remote_ ? &remote_->FileCommands() : nullptr,
                                     &notifier_, remote_ ? &remote_->Link() : nullptr};
    (void)RestoreConfiguration(target, file.toStdString());
    RefreshItemClick();
}

void TConfigForm::AboutItemClick() {
    aboutForm_->exec();
}

void TConfigForm::WWWLabelClick(int tag) {
    const std::string address = branding_.Link(tag);
    if (!address.empty())
        urlOpener_(FromLatin1(address));
}

void TConfigForm::RestoreDefaultsClick() {
    if (restoreDefaults_ && RestoreDefaultsApplies(SectionIndex()))
        restoreDefaults_(SectionIndex());
}

void TConfigForm::UpdateRestoreDefaults() {
    restoreDefaultsButton_->setEnabled(restoreDefaults_ && RestoreDefaultsApplies(SectionIndex()));
    const QString hint =
        tr("Sets the controls of this section to their defaults; nothing is stored "
           "until Apply");
    restoreDefaultsButton_->setStatusTip(restoreDefaults_ ? hint : UnavailableHint(hint));
    restoreDefaultsButton_->setToolTip(restoreDefaultsButton_->statusTip());
}

void TConfigForm::UpdateConnectionCommands() {
    actions_->SetEnabled(Command::Connect, !session_.Connected());
    actions_->SetEnabled(Command::Disconnect, session_.Connected());
}

void TConfigForm::UpdateModeLabel() {
    const QString host = FromLatin1(installation_.Settings().HostName());
    if (remote_) {
        const QString server =
            FromLatin1(remote_->Host()) + QStringLiteral(":") + QString::number(remote_->Port());
        modeLabel_->setText(tr("Remote installation: %1 (%2)")
                                .arg(server, FromLatin1(remote_->ServerIdentification())));
        leftBar_->SetFooter(host, tr("Remote: %1").arg(server),
                            host + QStringLiteral("\n") + modeLabel_->text());
        return;
    }
    const QString dir =
        QDir::toNativeSeparators(FromHostPath(ToHostPath(installation_.Paths().ProgramDir)));
    modeLabel_->setText(tr("Local installation: %1").arg(dir));
    leftBar_->SetFooter(host, tr("Local installation"),
                        host + QStringLiteral("\n") + modeLabel_->text());
}

bool TConfigForm::RemoteLinkDown() const {
    return remote_ && !remote_->Link().LinkIsUp();
}

void TConfigForm::FieldRefused(std::string_view control, const std::string& status) {
    MarkFieldAtFault(pages_->Control(control), QString::fromStdString(status));
}

std::optional<SettingsSessionWindow::EmptyControl> TConfigForm::FirstEmptyRequiredControl() const {
    // Every port field the administrator can edit: empty, it would be
    // stored as 0, which the services read as "none" or their default.
    for (const QLineEdit* edit : findChildren<QLineEdit*>()) {
        // A port edit of the sections (the first of its name there); looked
        // up without building the sections not shown yet.
        if (!qobject_cast<const PortValidator*>(edit->validator()) || !edit->isEnabled() ||
            !edit->text().trimmed().isEmpty() || !stack_->isAncestorOf(edit) ||
            stack_->findChild<QWidget*>(edit->objectName()) != edit)
            continue;
        QString caption = edit->accessibleName();
        for (const QLabel* label : findChildren<QLabel*>()) {
            if (label->buddy() == edit && !label->text().isEmpty()) {
                caption = label->text().remove(QLatin1Char('&')).remove(QLatin1Char(':'));
                break;
            }
        }
        if (caption.isEmpty())
            caption = edit->toolTip().isEmpty() ? edit->objectName() : edit->toolTip();
        EmptyControl empty;
        empty.control = edit->objectName().toStdString();
        empty.status = (tr("%1 is empty: type a port from 1 to %2.")
                            .arg(caption)
                            .arg(PortValidator::Maximum))
                           .toStdString();
        return empty;
    }
    return std::nullopt;
}

QString TConfigForm::ModeText() const {
    return modeLabel_->text();
}

// ---------------------------------------------------------------------------
// Seams

void TConfigForm::SetUrlOpener(std::function<void(const QString&)> opener) {
    urlOpener_ = opener ? std::move(opener) : [this](const QString& url) { OpenUrl(url); };
}

void TConfigForm::OpenUrl(const QString& url) {
    // Without a launcher of the desktop (none installed, or no desktop at
    // all) the console shows it itself.
    if (!desktopOpener_(url))
        ShowInHelpViewer(url);
}

void TConfigForm::SetDesktopOpener(std::function<bool(const QString&)> opener) {
    desktopOpener_ = std::move(opener);
}

void TConfigForm::SetRestoreDefaultsHandler(std::function<void(int)> handler) {
    restoreDefaults_ = std::move(handler);
    UpdateRestoreDefaults();
}

} // namespace kestrova
