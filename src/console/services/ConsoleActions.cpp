/*
 * Builds every QAction of the main window from the static command table and the section table,
 * then hangs them on a menu bar and a tool bar. The constructor fills actions_ and carried_ slot
 * by slot, indexed by the Command value, so table order need not follow enum order. It then adds
 * the shortcuts, which the table does not hold, and only then builds the menus and the tool bar,
 * which fetch actions through Get. SetEnabled and Carried read carried_ afterwards, so a command
 * the table marks Carried::No can never be switched on later.
 */
#include "console/services/ConsoleActions.h"

#include "console/widgets/ConsoleIcons.h"
#include "console/widgets/ConsoleText.h"
#include "console/widgets/Widgets.h"
#include "consolecore/ConsoleSections.h"

#include <QAction>
#include <QActionGroup>
#include <QMainWindow>
#include <QMenu>
#include <QMenuBar>
#include <QToolBar>

namespace kestrova {

namespace {

// A named bool keeps the carried column of a row apart from the trailing checkable bool beside it;
// it is turned back into a plain bool at the top of the constructor's loop.
enum class Carried : bool { No = false, Yes = true };

// One row per command; checkable defaults to false, so only rows ending in an extra true (the
// option toggles) get a check mark.
struct CommandInfo {
    Command command;
    // Becomes the QAction's object name, so it must be unique among the window's actions for a
    // lookup by name to find this one.
    const char* objectName;
    // Caption with & before the mnemonic letter. An empty caption gives an action with no text,
    // and its tooltip then starts with an empty first line: "" becomes "\n" plus the hint.
    const char* text;
    const char* icon; // "" for none
    const char* hint; // long hint for the status bar
    // No disables the action for good and routes its hint through UnavailableHint.
    Carried carried;
    bool checkable = false;
};

// Commands of the sections are added from the section table.
constexpr CommandInfo kCommands[] = {
    {Command::OpenFile, "OpenItem", "&Open File...", "open-file",
     "Opens any text file of this machine in the text editor", Carried::Yes},
    {Command::OpenInstallation, "OpenInstallationItem", "Open &Installation...", "",
     "Opens the installation of another program directory of this machine", Carried::Yes},
    {Command::SaveConfig, "SaveConfigItem", "&Save Config", "save",
     "Checks and stores the settings, then tells the services to reload them", Carried::Yes},
    {Command::ReloadConfig, "RefreshItem", "&Reload Config", "reload",
     "Reads the configuration again, discarding changes that were not applied", Carried::Yes},
    {Command::Connect, "ConnectItem", "&Connect...", "connect",
     "Administers the installation of another machine through its Control service", Carried::Yes},
    {Command::Disconnect, "DisconnectItem", "&Disconnect", "disconnect",
     "Ends the remote session and returns to the local installation", Carried::Yes},
    {Command::Exit, "ExitItem", "E&xit", "exit", "Closes the console", Carried::Yes},

    {Command::NewDomain, "AddDomainItem", "New &Domain", "new-domain",
     "Opens the domain editor on a new domain", Carried::Yes},
    {Command::NewUser, "NewUserItem", "New &User", "new-user",
     "Adds a user account to the selected domain", Carried::Yes},
    {Command::NewMailingList, "NewMailingListItem", "New &Mailing List", "new-mailing-list",
     "Adds a mailing list to the selected domain", Carried::Yes},
    {Command::NewListServer, "NewListServerItem", "New &List Server", "new-list-server",
     "Adds a list server to the selected domain", Carried::Yes},
    {Command::NewExecutable, "NewExecutableItem", "New &Executable", "new-executable",
     "Adds an executable account to the selected domain", Carried::Yes},
    {Command::NewRemoteAccount, "NewRemoteAccountItem", "New &Remote Account", "new-remote-account",
     "Adds a remote collecting account to the selected domain", Carried::Yes},
    {Command::NewStaticRoute, "NewStaticRouteItem", "New &Static Route", "new-static-route",
     "Adds a static route to the selected domain", Carried::Yes},
    {Command::NewNotification, "NewNotificationItem", "New &Notification", "new-notification",
     "Adds a notification account to the selected domain", Carried::Yes},
    {Command::NewCatalog, "NewCatalogItem", "New &Catalog", "new-catalog",
     "Adds a catalog to the selected domain", Carried::Yes},
    {Command::Cut, "CutItem", "Cu&t", "", "Copies the selected account and deletes it",
     Carried::Yes},
    {Command::Copy, "CopyItem", "&Copy", "", "Copies the selected account", Carried::Yes},
    {Command::Paste, "PasteItem", "&Paste", "",
     "Pastes the copied account as a new account of the selected domain", Carried::Yes},
    {Command::Delete, "DeleteItem", "D&elete", "", "Deletes the selected domain or account",
     Carried::Yes},
    {Command::MakePrimary, "MakePrimaryItem", "&Make Primary", "",
     "Makes the selected domain the primary domain", Carried::Yes},
    {Command::Statistics, "StatisticsItem", "&Statistics...", "",
     "Shows the statistics of the selected domain or user", Carried::Yes},
    {Command::Find, "FindItem", "&Find...", "", "Searches the accounts of every domain",
     Carried::Yes},
    {Command::Groups, "GroupsItem", "&Groups...", "", "Edits the account groups", Carried::Yes},
    {Command::ImportNTUsers, "ImportNTUsersItem", "&Import Windows NT Users...", "",
     "Creates accounts for the users of this system", Carried::Yes},
    {Command::UseAccountDefaults, "UseAccountDefaults", "&Use Account Defaults", "",
     "New domains and accounts start from the account defaults", Carried::Yes, true},
    {Command::AccountDefaults, "AccountDefaultsItem", "&Account Defaults...", "",
     "Edits the starting values of new domains and accounts", Carried::Yes},
    {Command::DisplayDomainDescription, "ShowDomainDescription", "&Display Domain Description", "",
     "Labels the domains of the tree with their descriptions", Carried::Yes, true},
    {Command::NextPage, "NextPageItem", "Ne&xt Page", "",
     "Lists the next page of the selected domain's accounts", Carried::Yes},
    {Command::PreviousPage, "PreviousPageItem", "Pre&vious Page", "",
     "Lists the previous page of the selected domain's accounts", Carried::Yes},

    {Command::NextSection, "NextSectionItem", "&Next Section", "", "Shows the next section",
     Carried::Yes},
    {Command::PreviousSection, "PreviousSectionItem", "Pre&vious Section", "",
     "Shows the previous section", Carried::Yes},
    {Command::ExpandAllPanels, "ExpandAllPanels", "E&xpand All Panels", "expand-all",
     "Unfolds every group of every section", Carried::Yes},

    {Command::ShowSplashScreen, "ShowSplashScreen", "&Show Splash Screen At Startup", "",
     "Shows the splash window while the console starts", Carried::Yes, true},
    {Command::RequireAuthentication, "RequireAuthenticationToAccessTheSettings",
     "&Require Authentication To Access The Settings", "",
     "Asks for an administrator's login before the console shows the settings", Carried::Yes, true},
    {Command::SafeConfirm, "SafeConfirm", "&Use Safe Delete Confirmation", "",
     "Questions before deleting have No as their default button", Carried::Yes, true},

    {Command::ContentFilter, "ContentFilterSpeed", "&Content Filter...", "content-filter",
     "Edits the content filters", Carried::Yes},
    {Command::SpamEngine, "AntiSpamEngineButton", "Spam &Engine...", "spam-engine",
     "Edits the settings of the antispam engine", Carried::Yes},
    {Command::BackupConfiguration, "BackupItem", "&Backup Configuration...", "",
     "Makes a backup of the configuration now", Carried::Yes},
    {Command::RestoreConfiguration, "RestoreItem", "&Restore Configuration...", "",
     "Restores the configuration from a backup", Carried::Yes},
    {Command::CreateDigitalCertificates, "DigitalCertItem", "Create &Digital Certificates...", "",
     "Creates a self-signed certificate for the secure services", Carried::Yes},

    {Command::MakerWeb, "MakerWebItem", "", "web", "Opens the maker's web site", Carried::Yes},
    {Command::HelpTopics, "HelpButton", "&Help Topics...", "help", "Opens the manual",
     Carried::Yes},
    {Command::QuickTutorial, "QuickTutorial", "&Quick Tutorial...", "",
     "Opens the quick tutorial of the installation", Carried::Yes},
    {Command::Readme, "ReadmeItem", "&Readme...", "", "Shows the readme file of the installation",
     Carried::Yes},
    {Command::ReleaseNotes, "WhatsnewItem", "Release &Notes...", "",
     "Shows the release notes of the installation", Carried::Yes},
    {Command::WhatsNew, "WhatsNew", "What's New...", "", "Opens the release notes web page",
     Carried::Yes},
    {Command::OnlineSupport, "OnlineSupport", "Online Support...", "", "Opens the support page",
     Carried::Yes},
    {Command::PurchaseOnline, "PurchaseOnline", "", "", "Opens the on-line shop", Carried::Yes},
    {Command::ProductWeb, "ProductWebItem", "Kestrova MailServer on the Web", "",
     "Opens the product's web page", Carried::Yes},
    {Command::About, "AboutItem", "&About...", "about",
     "Shows the version of the console and how to reach the maker", Carried::Yes},
};

} // namespace

// The window is the parent both of this object and of every action, so all of them are destroyed
// with the window.
ConsoleActions::ConsoleActions(QMainWindow& window) : QObject(&window) {
    for (const CommandInfo& info : kCommands) {
        auto* action = new QAction(QString::fromLatin1(info.text), &window);
        action->setObjectName(QString::fromLatin1(info.objectName));
        // Only the first character is tested: "" ends at once and skips setIcon, leaving the
        // action without an icon.
        if (*info.icon)
            action->setIcon(ConsoleIcon(QString::fromLatin1(info.icon)));
        action->setCheckable(info.checkable);
        const bool carried = info.carried == Carried::Yes;
        const QString what = QString::fromLatin1(info.hint);
        // The status tip and the tooltip share this one text, so a command that is not carried
        // shows the altered hint in both places.
        const QString hint = carried ? what : UnavailableHint(what);
        action->setStatusTip(hint);
        // The tooltip is the caption with every & and every "..." removed, a line break, then the
        // hint; "&Open File..." becomes "Open File" followed by "Opens any text file of this
        // machine in the text editor".
        action->setToolTip(
            QString(action->text()).remove(QLatin1Char('&')).remove(QStringLiteral("...")) +
            QStringLiteral("\n") + hint);
        // This is the starting state; SetEnabled can later turn on only the commands whose
        // carried_ entry is true.
        action->setEnabled(carried);
        action->setIconVisibleInMenu(true);
        actions_[static_cast<std::size_t>(info.command)] = action;
        carried_[static_cast<std::size_t>(info.command)] = carried;
    }
    // An exclusive group keeps exactly one section checked: checking one section's action unchecks
    // the one checked before.
    sectionGroup_ = new QActionGroup(this);
    sectionGroup_->setExclusive(true);
    for (const ConsoleSection& section : ConsoleSectionTable()) {
        auto* action = new QAction(FromLatin1(section.menuText), &window);
        QString name = FromLatin1(section.caption);
        // Spaces are dropped before the suffix is added, so a caption "A B" gives the object name
        // "ABSection".
        name.remove(QLatin1Char(' '));
        action->setObjectName(name + QStringLiteral("Section"));
        action->setIcon(ConsoleIcon(FromLatin1(section.fileName)));
        action->setCheckable(true);
        // The letter is cast straight to Qt::Key. Qt's letter keys equal the uppercase ASCII
        // codes, so the letter must be stored in upper case to name its key.
        action->setShortcut(
            QKeySequence(Qt::CTRL | Qt::SHIFT | static_cast<Qt::Key>(section.shortcutLetter)));
        action->setStatusTip(FromLatin1(section.hint));
        // The first section therefore carries 1 in its data, not 0.
        action->setData(section.index + 1); // the menu item's tag: index + 1
        sectionGroup_->addAction(action);
        // SectionCommand adds the index to Section0, so section indices must stay within 0..8, the
        // nine Section slots that Command declares.
        const auto command = SectionCommand(section.index);
        actions_[static_cast<std::size_t>(command)] = action;
        // Section commands have no carried column and are always treated as carried.
        carried_[static_cast<std::size_t>(command)] = true;
    }

    Get(Command::OpenFile)->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_O));
    // Save has two bindings, Ctrl+S and F2; setShortcuts makes the first one the primary shortcut.
    Get(Command::SaveConfig)
        ->setShortcuts({QKeySequence(Qt::CTRL | Qt::Key_S), QKeySequence(Qt::Key_F2)});
    Get(Command::ReloadConfig)->setShortcut(QKeySequence(Qt::Key_F5));
    Get(Command::NewDomain)->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_D));
    Get(Command::NewUser)->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_U));
    Get(Command::NewMailingList)->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_M));
    Get(Command::NewListServer)->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_L));
    Get(Command::NewExecutable)->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_E));
    Get(Command::NewRemoteAccount)->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_R));
    // Not Ctrl+Z: users press that key to undo, and a command that creates
    // must never sit where an edit command is expected.
    Get(Command::NewStaticRoute)->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_G));
    Get(Command::NewNotification)->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_N));
    Get(Command::NewCatalog)->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_T));
    // Each Ctrl letter above is used once, so no two commands compete for the same key.
    Get(Command::Find)->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_F));
    // Alt with the paging keys: the keys alone move in the tree and in editors.
    Get(Command::NextPage)->setShortcut(QKeySequence(Qt::ALT | Qt::Key_PageDown));
    Get(Command::PreviousPage)->setShortcut(QKeySequence(Qt::ALT | Qt::Key_PageUp));
    // Shift+Tab arrives as Backtab; both spellings are bound.
    Get(Command::NextSection)->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_Tab));
    Get(Command::PreviousSection)
        ->setShortcuts({QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_Backtab),
                        QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_Tab)});
    Get(Command::HelpTopics)->setShortcut(QKeySequence(Qt::Key_F1));
    // The loop dereferences every slot of actions_, so the command table and the section table
    // together must have filled each Command before Count by this point.
    for (QAction* action : actions_) {
        // Only actions that have a key get the window context, so their keys fire while the main
        // window is active, even when focus is inside a child widget.
        if (!action->shortcut().isEmpty())
            action->setShortcutContext(Qt::WindowShortcut);
    }

    BuildMenus(window);
    BuildToolBar(window);
}

// Section commands always answer true here, because the constructor set their entries without
// looking at any table column.
bool ConsoleActions::Carried(Command command) const {
    return carried_[static_cast<std::size_t>(command)];
}

// The request is ANDed with carried: SetEnabled(command, true) on a command marked Carried::No
// still calls setEnabled(false).
void ConsoleActions::SetEnabled(Command command, bool enabled) {
    Get(command)->setEnabled(enabled && Carried(command));
}

QMenu* ConsoleActions::Menu(const QString& objectName) const {
    // findChild searches the whole tree under the window, so nested menus such as "AddMenu" are
    // found as well; it returns null when no menu has that name.
    return parent()->findChild<QMenu*>(objectName);
}

void ConsoleActions::BuildMenus(QMainWindow& window) {
    QMenuBar* bar = window.menuBar();
    // A null parent menu puts the new menu on the menu bar; otherwise it becomes a submenu. Every
    // menu is named so that Menu can find it later.
    const auto menu = [&](QMenu* parentMenu, const QString& title, const QString& name) {
        QMenu* m = parentMenu ? parentMenu->addMenu(title) : bar->addMenu(title);
        m->setObjectName(name);
        // Menus hide action tooltips by default; turning them on shows the caption and hint built
        // in the constructor when the pointer rests on an item.
        m->setToolTipsVisible(true);
        return m;
    };
    const auto add = [this](QMenu* m, std::initializer_list<Command> commands) {
        for (Command c : commands)
            m->addAction(Get(c));
    };

    QMenu* file = menu(nullptr, tr("&File"), QStringLiteral("FileMenu"));
    add(file, {Command::OpenFile, Command::OpenInstallation, Command::SaveConfig,
               Command::ReloadConfig});
    file->addSeparator();
    add(file, {Command::Connect, Command::Disconnect});
    file->addSeparator();
    add(file, {Command::Exit});

    QMenu* accounts = menu(nullptr, tr("&Accounts"), QStringLiteral("AccountsMenu"));
    add(accounts, {Command::NewDomain});
    // The Add submenu sits inside Accounts, right under New Domain, and holds every command that
    // adds an account to the selected domain.
    QMenu* addMenu = menu(accounts, tr("&Add"), QStringLiteral("AddMenu"));
    add(addMenu, {Command::NewUser, Command::NewMailingList, Command::NewListServer,
                  Command::NewExecutable, Command::NewRemoteAccount, Command::NewStaticRoute,
                  Command::NewNotification, Command::NewCatalog});
    accounts->addSeparator();
    add(accounts, {Command::Cut, Command::Copy, Command::Paste, Command::Delete});
    accounts->addSeparator();
    add(accounts, {Command::MakePrimary, Command::Statistics});
    accounts->addSeparator();
    add(accounts, {Command::Find, Command::Groups, Command::ImportNTUsers});
    // The paging commands follow the search group with no separator between them, and Previous
    // comes before Next.
    add(accounts, {Command::PreviousPage, Command::NextPage});
    accounts->addSeparator();
    // Both this submenu and the top-level Options menu have the title "&Options"; only their
    // object names tell them apart in a call to Menu.
    QMenu* accountOptions = menu(accounts, tr("&Options"), QStringLiteral("AccountOptionsMenu"));
    add(accountOptions,
        {Command::UseAccountDefaults, Command::AccountDefaults, Command::DisplayDomainDescription});

    QMenu* sections = menu(nullptr, tr("S&ections"), QStringLiteral("SectionsMenu"));
    // Sections are listed in index order, which is the order of their Ctrl+Shift shortcuts and
    // their tags.
    for (int i = 0; i < SectionCount; ++i)
        sections->addAction(Get(SectionCommand(i)));
    sections->addSeparator();
    add(sections, {Command::NextSection, Command::PreviousSection});
    sections->addSeparator();
    add(sections, {Command::ExpandAllPanels});

    // These three commands are checkable toggles, so this menu shows only check marks.
    QMenu* options = menu(nullptr, tr("&Options"), QStringLiteral("OptionsMenu"));
    add(options, {Command::ShowSplashScreen, Command::RequireAuthentication, Command::SafeConfirm});

    QMenu* tools = menu(nullptr, tr("&Tools"), QStringLiteral("ToolsMenu"));
    add(tools, {Command::ContentFilter, Command::SpamEngine});
    tools->addSeparator();
    add(tools, {Command::BackupConfiguration, Command::RestoreConfiguration});
    tools->addSeparator();
    add(tools, {Command::CreateDigitalCertificates});

    QMenu* help = menu(nullptr, tr("&Help"), QStringLiteral("HelpMenu"));
    add(help, {Command::MakerWeb});
    help->addSeparator();
    add(help, {Command::HelpTopics, Command::QuickTutorial});
    help->addSeparator();
    add(help, {Command::Readme, Command::ReleaseNotes, Command::WhatsNew});
    help->addSeparator();
    add(help, {Command::OnlineSupport, Command::PurchaseOnline, Command::ProductWeb});
    help->addSeparator();
    add(help, {Command::About});
}

void ConsoleActions::BuildToolBar(QMainWindow& window) {
    // addToolBar gives the window ownership of the tool bar; ToolBar returns this same pointer
    // later.
    toolBar_ = window.addToolBar(tr("Tool Bar"));
    toolBar_->setObjectName(QStringLiteral("ToolBar"));
    // The bar cannot be moved or floated, so it stays fixed under the menu bar.
    toolBar_->setMovable(false);
    toolBar_->setFloatable(false);
    toolBar_->setIconSize(QSize(22, 22));
    // Only icons are shown. Every command placed on the bar below has an icon in the table; a
    // command without one would show as an empty button.
    toolBar_->setToolButtonStyle(Qt::ToolButtonIconOnly);
    const auto add = [this](std::initializer_list<Command> commands) {
        for (Command c : commands)
            toolBar_->addAction(Get(c));
    };
    add({Command::SaveConfig, Command::ReloadConfig});
    toolBar_->addSeparator();
    add({Command::Connect, Command::Disconnect});
    toolBar_->addSeparator();
    add({Command::NewDomain, Command::NewUser, Command::NewMailingList, Command::NewListServer,
         Command::NewExecutable, Command::NewRemoteAccount, Command::NewStaticRoute,
         Command::NewNotification, Command::NewCatalog});
    toolBar_->addSeparator();
    // The two tools commands repeat here from the Tools menu. Because the bar and the menu share
    // one QAction, enabling it or checking it changes both places at once.
    add({Command::ContentFilter, Command::SpamEngine});
    toolBar_->addSeparator();
    add({Command::HelpTopics});
}

} // namespace kestrova
