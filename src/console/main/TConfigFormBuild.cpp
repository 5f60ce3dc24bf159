// The main window's construction: its controls, sections, service panel,
// schedule buttons and commands.

#include "console/accounts/AccountsSection.h"
#include "console/accounts/DomainPanel.h"
#include "console/accounts/ListFiles.h"
#include "console/accounts/UserPanel.h"
#include "console/accounts/UserPanelBox.h"
#include "console/diagnostics/DiagnosticsLauncher.h"
#include "console/diagnostics/DnsQueryTest.h"
#include "console/dialogs/ProxyButton.h"
#include "console/dialogs/ScheduleButtons.h"
#include "console/directory/DirectoryButtons.h"
#include "console/filters/ContentFilterWindow.h"
#include "console/fleet/TServersForm.h"
#include "fleet/SecretStore.h"
#include "console/history/HistoryMenu.h"
#include "console/trash/TrashMenu.h"
#include "console/widgets/CollapsiblePanel.h"
#include "console/widgets/ConsoleAccessibility.h"
#include "console/services/ConsoleActions.h"
#include "console/main/ConsoleBackup.h"
#include "console/widgets/ConsoleIcons.h"
#include "console/main/ConsoleManual.h"
#include "console/widgets/ConsoleRegistry.h"
#include "console/widgets/ConsoleText.h"
#include "console/widgets/ConsoleTheme.h"
#include "console/widgets/FieldFault.h"
#include "console/widgets/LeftBar.h"
#include "console/main/MenuShortcutPriority.h"
#include "console/widgets/SectionPanel.h"
#include "console/main/TAboutForm.h"
#include "console/main/TConfigForm.h"
#include "console/main/TConfigFormShared.h"
#include "console/main/TConnectForm.h"
#include "console/main/TSplashForm.h"
#include "console/widgets/TitlePanel.h"
#include "console/widgets/Widgets.h"
#include "console/monitor/LocalServiceReader.h"
#include "console/monitor/ServerStatePanel.h"
#include "console/monitor/StatisticsWiring.h"
#include "console/monitor/TStatisticsForm.h"
#include "console/policies/PolicyButtons.h"
#include "console/settings/SettingsPages.h"
#include "console/settingsdialogs/SettingsDialogButtons.h"
#include "console/trace/TraceMenu.h"
#include "consolecore/ConsoleSections.h"
#include "consolecore/SettingsPageBindings.h"
#include "monitor/diagnostics/DiagnosticsSource.h"
#include "monitor/diagnostics/DnsServerList.h"
#include "monitor/services/ServiceMonitor.h"
#include "remote/client/RemoteSession.h"
#include "store/install/AdministratorLogin.h"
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
#include <QInputDialog>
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
#include <map>
#include <memory>

namespace kestrova {

using namespace config_form;
namespace F = SettingsOffset;

void TConfigForm::BuildWindow() {
    actions_ = new ConsoleActions(*this);
    new MenuShortcutPriority(this);
    if (QMenu* options = actions_->Menu(QStringLiteral("OptionsMenu"))) {
        options->addSeparator();
        colorSchemeMenu_ = new ColorSchemeMenu(
            *options, startup_.savePreferences ? &registry_ : nullptr, ReadColorScheme(registry_));
    }

    // The central widget first, so the bars and sections are made with their
    // final parent (a widget given another parent is styled again, with all
    // it holds).
    auto* central = new QWidget(this);
    leftBar_ = new LeftBar(central);
    for (const ConsoleSection& section : ConsoleSectionTable()) {
        leftBar_->AddItem(ConsoleIcon(FromLatin1(section.fileName)), FromLatin1(section.caption),
                          FromLatin1(LeftBarHint(section.index)));
    }
    titlePanel_ = new TitlePanel(central);
    stack_ = new QStackedWidget(central);
    stack_->setObjectName(QStringLiteral("Sections"));
    for (const ConsoleSection& section : ConsoleSectionTable()) {
        auto* panel = new SectionPanel(section, stack_);
        sections_[static_cast<std::size_t>(section.index)] = panel;
        stack_->addWidget(panel);
    }
    SettingsPagesContext pages{*this};
    pages.markChanged = [this] {
        SetApplyEnabled(true);
    };
    pages.testDnsServers = [this](const std::string& servers) {
        monitor::DiagnosticsSettings targets;
        (void)monitor::LoadDiagnosticsSettings(Files(), installation_, targets);
        (void)TestDNSButtonClick(
            notifier_, servers,
            monitor::DnsTimeoutFromSettings(static_cast<int>(
                installation_.Settings().Number(*FindSettingsField("DNSTimeout")))),
            targets.testDomain);
    };
    pages.serverDiagnostics = [this] {
        ShowServerDiagnostics(*this, installation_, Store(), Files(), *serviceMonitor_,
                              RemoteHost());
    };
    pages.openUserStatistics = [this] {
        BuildServerMonitorPanel();
        OpenUserStatistics(*this);
    };
    // The settings sections are built when first shown: what the window
    // connects to their buttons waits in the pages until then.
    pages_ = new SettingsPages(std::move(pages), sections_, *stack_);
    pages_->SetSectionBuilt([this](int index) { SettingsSectionBuilt(index); });
    BuildScheduleButtons();
    BuildSettingsDialogs();
    BuildSettingsListButtons();
    policyButtons_ = MakePolicyButtons();
    BuildAccountsSection();
    BuildServerMonitor();
    {
        // "Proxy Server..." of the Options section.
        auto* button = new ProxyButton(*this, this);
        button->setObjectName(QStringLiteral("ProxyButton"));
        button->ConnectTo(*pages_);
    }

    // "History..." of the Tools menu.
    new HistoryMenu(*this, *actions_->Menu(QStringLiteral("ToolsMenu")), *this);

    {
        // "Message Trace..." of the Tools menu, "Trace this address" of the
        // account tree's context menu.
        const auto selectedAddress = [this]() -> QString {
            QTreeWidgetItem* node = accountsSection_ ? accountsSection_->Tree()->currentItem() : nullptr;
            const TDomain* domain = node ? UserPanelBox::DomainOf(node) : nullptr;
            if (!domain)
                return {};
            const std::string name = installation_.Domains().GetDomainName(domain->Index);
            const TUser* user = UserPanelBox::KindOf(node) == NodeKind::Account
                                    ? UserPanelBox::UserOf(node)
                                    : nullptr;
            return QString::fromLatin1(user ? user->Record.FirstAlias() + "@" + name : name);
        };
        new TraceMenu(*this, selectedAddress, *actions_->Menu(QStringLiteral("ToolsMenu")),
                      actions_->Menu(QStringLiteral("AccountsMenu")), *this);
    }

    // "Trash..." of the Tools menu, beside History.
    new TrashMenu(*this, *actions_->Menu(QStringLiteral("ToolsMenu")), *this);

    {
        // "Servers..." of the Tools menu shows the Servers section.
        QAction* servers = actions_->Menu(QStringLiteral("ToolsMenu"))->addAction(tr("Ser&vers..."));
        servers->setObjectName(QStringLiteral("ServersItem"));
        servers->setStatusTip(tr("Every server of your server list at a glance, and one "
                                 "settings change carried to many"));
        connect(servers, &QAction::triggered, this, [this] { ShowSection(ServersSection); });
    }

    auto* buttonBar = new QFrame(central);
    buttonBar->setObjectName(QStringLiteral("ButtonBar"));
    buttonBar->setAttribute(Qt::WA_StyledBackground);
    restoreDefaultsButton_ = new QPushButton(tr("Restore Defaults"), buttonBar);
    restoreDefaultsButton_->setObjectName(QStringLiteral("RestoreDefaults"));
    unsavedLabel_ = new QLabel(tr("Changes not applied yet"), buttonBar);
    unsavedLabel_->setObjectName(QStringLiteral("UnsavedLabel"));
    unsavedLabel_->setVisible(false);
    okButton_ = new QPushButton(ConsoleIcon(QStringLiteral("save")), tr("Apply"), buttonBar);
    okButton_->setObjectName(QStringLiteral("OKButton"));
    okButton_->setStatusTip(
        tr("Checks and stores the settings, then tells the services to reload them"));
    okButton_->setEnabled(false);
    auto* buttons = new QHBoxLayout(buttonBar);
    buttons->setContentsMargins(14, 8, 14, 8);
    buttons->addWidget(restoreDefaultsButton_);
    buttons->addStretch(1);
    buttons->addWidget(unsavedLabel_);
    buttons->addSpacing(10);
    buttons->addWidget(okButton_);

    auto* right = new QVBoxLayout;
    right->setContentsMargins(0, 0, 0, 0);
    right->setSpacing(0);
    right->addWidget(titlePanel_);
    right->addWidget(stack_, 1);
    right->addWidget(buttonBar);

    auto* layout = new QHBoxLayout(central);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    layout->addWidget(leftBar_);
    layout->addLayout(right, 1);
    setCentralWidget(central);

    statusHint_ = new QLabel(FromLatin1(DefaultStatusText), this);
    statusHint_->setObjectName(QStringLiteral("StatusHint"));
    statusHint_->setContentsMargins(6, 0, 0, 0);
    statusHint_->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    modeLabel_ = new QLabel(this);
    modeLabel_->setObjectName(QStringLiteral("ModeLabel"));
    statusBar()->setObjectName(QStringLiteral("StatusBar"));
    statusBar()->addWidget(statusHint_, 1);
    statusBar()->addPermanentWidget(modeLabel_);
    statusBar()->setSizeGripEnabled(true);

    timer_ = new QTimer(this);
    timer_->setObjectName(QStringLiteral("Timer"));
    timer_->setInterval(TimerIntervalMs);
    connect(timer_, &QTimer::timeout, this, &TConfigForm::TimerTimer);
}

PolicyButtons* TConfigForm::MakePolicyButtons() {
    auto* buttons = new PolicyButtons(*this, this);
    buttons->ConnectTo(*pages_);
    return buttons;
}

void TConfigForm::BuildScheduleButtons() {
    scheduleButtons_ = new ScheduleButtons(*this, this);
    scheduleButtons_->ConnectTo(*pages_);
    BuildDirectoryButtons();
}

void TConfigForm::BuildDirectoryButtons() {
    (new DirectoryButtons(*this, this))->ConnectTo(*pages_);
}

void TConfigForm::BuildSettingsDialogs() {
    settingsDialogs_ = new SettingsDialogButtons(*this, &scheduleButtons_->ScheduleForm(), this);
    settingsDialogs_->ConnectTo(*pages_);
}

void TConfigForm::BuildServerMonitor() {
    // A hung service costs the window at most this long per request.
    constexpr std::chrono::milliseconds channelDeadline{500};
    serviceMonitor_ = std::make_unique<monitor::ServiceMonitor>(monitor::ServiceControl(
        startup_.programDir,
        monitor::ChannelPlace(monitor::RunDirectoryFor(startup_.programDir), channelDeadline)));
    // The services are read from the start (commands and the tool bar
    // follow their states); the panels that show them come later.
    localServices_ = new LocalServiceReader(*serviceMonitor_, this);
    localServices_->SetDelivered([this](bool countersPolled) {
        if (!serverState_)
            return;
        serverState_->ShowStates();
        if (countersPolled)
            serverState_->ShowTrafficCounters();
    });
    localServices_->SetOverdue([this] {
        if (serverState_)
            serverState_->ShowStates();
    });
    WireAccountStatistics(*this, *actions_, installation_, [this] { ShowSection(ServerMonitorSection); });
}

void TConfigForm::BuildServersSection() {
    if (servers_)
        return;
    // The server list is this user's own file: the section is the same in
    // local and in remote mode.
    TServersForm::Options options;
    options.programDir = QDir::tempPath().toStdString();
    options.password = [this](const fleet::ServerEntry& entry) {
        return ServerPassword(entry);
    };
    SectionPanel* panel = sections_[ServersSection];
    servers_ = new TServersForm(std::move(options), panel, Qt::Widget);
    if (auto* scroll = panel->findChild<QScrollArea*>(QStringLiteral("SectionScroll")))
        scroll->hide();
    panel->layout()->addWidget(servers_);
    // The refresh goes on while another section is shown: each look runs
    // off this thread with a deadline per server, so it never holds the
    // window, and the overview is current when one comes back. Only
    // passwords are not asked for then (see ServerPassword). The first look
    // starts once the section is the one shown (ShowSection, FormShow).
}

std::optional<std::string> TConfigForm::ServerPassword(const fleet::ServerEntry& entry) {
    if (const auto known = serverPasswords_.find(entry.name); known != serverPasswords_.end())
        return known->second;
    // The desktop's secret store first (kestrova-admin servers add
    // --store-password keeps it there), then the administrator.
    if (std::string stored; fleet::LookUpServerPassword(entry, stored).Ok())
        return serverPasswords_[entry.name] = stored;
    // Nobody is asked while another section is shown, in a screenshot run
    // or for a server whose question was cancelled: that server is left
    // out of the look until the section is entered again.
    if (!startup_.interactive || !isVisible() || SectionIndex() != ServersSection ||
        serverPasswordsDeclined_.contains(entry.name))
        return std::nullopt;
    bool given = false;
    const QString password = QInputDialog::getText(
        this, tr("Servers"),
        tr("Password of %1 on %2:")
            .arg(QString::fromStdString(entry.user), QString::fromStdString(entry.name)),
        QLineEdit::Password, QString(), &given);
    if (!given) {
        serverPasswordsDeclined_.insert(entry.name);
        return std::nullopt;
    }
    return serverPasswords_[entry.name] = password.toStdString();
}

void TConfigForm::BuildServerMonitorPanel() {
    if (serverState_ || !serviceMonitor_)
        return;
    SectionPanel* panel = sections_[ServerMonitorSection];
    auto* group = new CollapsiblePanel(tr("Server-State"), panel);
    group->setObjectName(QStringLiteral("ServerStateGroup"));
    serverState_ = new ServerStatePanel(*serviceMonitor_, group->Body());
    group->BodyLayout()->addWidget(serverState_);
    panel->AddGroup(group);
    serverState_->SetRefresh([this] {
        // A local service gets one timer interval to change its state.
        if (session_.RemoteMode())
            RefreshServiceStatus(true);
        else
            QTimer::singleShot(TimerIntervalMs, this, [this] { RefreshServiceStatus(true); });
    });
    serverState_->SetOpenLogDirectory([this] { OpenDirectory(""); });
    serverState_->SetOpenIMArchive([this] { OpenDirectory("im\\"); });
    statistics_ = AddStatisticsForm(*panel, installation_, preferences_, *serviceMonitor_,
                                    startup_.programDir, [this](bool permanent) {
                                        installation_.Settings().SetBool(
                                            SettingsOffset::SessionMonitoring, permanent);
                                        (void)session_.ApplySettings(true);
                                    });
    // What the service reader knows already.
    serverState_->ShowStates();
    NameControlsForScreenReaders(*panel);
    PlaceInFocusChain(*panel);
}

void TConfigForm::SettingsSectionBuilt(int index) {
    SectionPanel* panel = sections_[static_cast<std::size_t>(index)];
    NameControlsForScreenReaders(*panel);
    PlaceInFocusChain(*panel);
}

void TConfigForm::PlaceInFocusChain(QWidget& section) {
    // Where the order the window makes its widgets in stays visible: the
    // focus chain. A widget joins it at the end, so a section built after
    // the window would follow the Apply button and the status bar, and Tab
    // would reach its controls last. Its controls move to just before the
    // button bar, where those of a section built with the window are (after
    // every other section's, which are hidden while it is shown).
    if (!restoreDefaultsButton_ || !okButton_)
        return;
    std::vector<QWidget*> moved;
    for (QWidget* w = okButton_->nextInFocusChain(); w && w != this; w = w->nextInFocusChain()) {
        if (section.isAncestorOf(w) && w->focusPolicy() != Qt::NoFocus)
            moved.push_back(w);
    }
    QWidget* previous = restoreDefaultsButton_->previousInFocusChain();
    while (previous && previous != this && previous->focusPolicy() == Qt::NoFocus)
        previous = previous->previousInFocusChain();
    if (!previous || previous == this)
        return;
    for (QWidget* w : moved) {
        QWidget::setTabOrder(previous, w);
        previous = w;
    }
}

void TConfigForm::BuildAccountsSection() {
    // The Accounts section shows the tree and its editors in place of a column of groups.
    SectionPanel* panel = sections_[0];
    AccountsSectionContext context{*this};
    context.session = &session_;
    context.policies = policyButtons_;
    context.showSection = [this] {
        ShowSection(0);
    };
    context.openUrl = [this](const QString& url) {
        urlOpener_(url);
    };
    accountsSection_ = new AccountsSection(std::move(context), panel);
    if (auto* scroll = panel->findChild<QScrollArea*>(QStringLiteral("SectionScroll")))
        scroll->hide();
    panel->layout()->addWidget(accountsSection_);
    connect(accountsSection_, &AccountsSection::CaptionChanged, this,
            &TConfigForm::ShowAccountsCaption);
    connect(accountsSection_, &AccountsSection::TreeWidthChanged, this,
            [this](int width) { treeWidth_ = width; });
    // What a refused save put in the status line goes once a save succeeds.
    connect(accountsSection_, &AccountsSection::EditorSaved, this, [this] { ShowHint({}); });
}

void TConfigForm::ShowAccountsCaption() {
    if (SectionIndex() != 0)
        return;
    titlePanel_->SetSection(
        ConsolePixmap(FromLatin1(SectionAt(0).fileName), 32, devicePixelRatioF()),
        accountsSection_->Caption(), sections_[0]->Hint());
}

void TConfigForm::ConnectCommands() {
    ConsoleActions& a = *actions_;
    const auto on = [this, &a](Command command, void (TConfigForm::*handler)()) {
        a.OnTriggered(command, this, [this, handler] { (this->*handler)(); });
    };
    on(Command::OpenFile, &TConfigForm::OpenItemClick);
    on(Command::SaveConfig, &TConfigForm::SaveCommandClick);
    on(Command::ReloadConfig, &TConfigForm::RefreshItemClick);
    on(Command::Connect, &TConfigForm::ConnectButtonClick);
    on(Command::Disconnect, &TConfigForm::DisconnectButtonClick);
    on(Command::BackupConfiguration, &TConfigForm::ManualBackupClick);
    on(Command::RestoreConfiguration, &TConfigForm::RestoreItemClick);
    a.OnTriggered(Command::CreateDigitalCertificates, this,
                  [this] { settingsDialogs_->DigitalCertItemClick(); });
    a.OnTriggered(Command::Exit, this, [this] { close(); });
    a.OnTriggered(Command::ContentFilter, this, [this] {
        ShowContentFilters(this, Files(), installation_, Store(), notifier_,
                           installation_.Settings().Bool(F::SafeConfirm));
    });
    a.OnTriggered(Command::SpamEngine, this, [this] { policyButtons_->SpamEngineClick(); });
    pages_->WhenBuilt("ContentFilterButton", [this](QWidget* control) {
        if (auto* button = qobject_cast<QPushButton*>(control))
            connect(button, &QPushButton::clicked, this,
                    [this] { actions_->Get(Command::ContentFilter)->trigger(); });
    });
    on(Command::UseAccountDefaults, &TConfigForm::ConfigChange);
    on(Command::RequireAuthentication, &TConfigForm::RequireAuthenticationToAccessTheSettingsClick);
    on(Command::SafeConfirm, &TConfigForm::SafeConfirmExecute);
    on(Command::ExpandAllPanels, &TConfigForm::ExpandAllPanelsClick);
    on(Command::HelpTopics, &TConfigForm::HelpButtonClick);
    on(Command::OpenInstallation, &TConfigForm::OpenInstallationClick);
    on(Command::QuickTutorial, &TConfigForm::QuickTutorialClick);
    on(Command::Readme, &TConfigForm::ReadmeItemClick);
    on(Command::ReleaseNotes, &TConfigForm::WhatsnewItemClick);
    on(Command::About, &TConfigForm::AboutItemClick);
    // ShowSplashScreenClick: the check mark is all it changes; it is saved at exit.
    a.MarkHandled(Command::ShowSplashScreen);
    a.OnTriggered(Command::NextSection, this, [this] { CtrlTabExecute(1); });
    a.OnTriggered(Command::PreviousSection, this, [this] { CtrlTabExecute(-1); });
    for (int i = 0; i < SectionCount; ++i) {
        // SystemSectionClick: the item's tag minus one is the section.
        QAction* item = a.Get(SectionCommand(i));
        a.OnTriggered(SectionCommand(i), this,
                      [this, item] { ShowSection(item->data().toInt() - 1); });
    }
    const std::pair<Command, WebLink> links[] = {
        {Command::MakerWeb, WebLink::MakerSite},
        {Command::PurchaseOnline, WebLink::OnlineShop},
        {Command::OnlineSupport, WebLink::SupportPage},
        {Command::WhatsNew, WebLink::ReleaseNotes},
        {Command::ProductWeb, WebLink::ProductPage},
    };
    for (const auto& [command, link] : links) {
        const int tag = static_cast<int>(link);
        a.OnTriggered(command, this, [this, tag] { WWWLabelClick(tag); });
    }
    connect(leftBar_, &LeftBar::ItemClicked, this, &TConfigForm::ShowSection);
    connect(okButton_, &QPushButton::clicked, this, &TConfigForm::OKButtonClick);
    connect(restoreDefaultsButton_, &QPushButton::clicked, this,
            &TConfigForm::RestoreDefaultsClick);
}

} // namespace kestrova
