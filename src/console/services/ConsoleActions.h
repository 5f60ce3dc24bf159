#pragma once
// The commands of the main window, written once as a table: object name,
// caption, shortcuts, icon, status bar hint, and whether this version of the
// console carries the command. The menus and the tool bar are built from it.
// A command that is not carried stays disabled whatever the window asks, and
// its hint says so: nothing in a menu is a silent no-op.

#include <QAction>
#include <QObject>
#include <array>
#include <utility>

class QActionGroup;
class QMainWindow;
class QMenu;
class QToolBar;

namespace kestrova {

enum class Command : int {
    // File
    OpenFile,
    OpenInstallation,
    SaveConfig,
    ReloadConfig,
    Connect,
    Disconnect,
    Exit,
    // Accounts
    NewDomain,
    NewUser,
    NewMailingList,
    NewListServer,
    NewExecutable,
    NewRemoteAccount,
    NewStaticRoute,
    NewNotification,
    NewCatalog,
    Cut,
    Copy,
    Paste,
    Delete,
    MakePrimary,
    Statistics,
    Find,
    Groups,
    ImportNTUsers,
    UseAccountDefaults,
    AccountDefaults,
    DisplayDomainDescription,
    NextPage,
    PreviousPage,
    // Sections
    Section0,
    Section1,
    Section2,
    Section3,
    Section4,
    Section5,
    Section6,
    Section7,
    Section8,
    NextSection,
    PreviousSection,
    ExpandAllPanels,
    // Options
    ShowSplashScreen,
    RequireAuthentication,
    SafeConfirm,
    // Tools
    ContentFilter,
    SpamEngine,
    BackupConfiguration,
    RestoreConfiguration,
    CreateDigitalCertificates,
    // Help
    MakerWeb,
    HelpTopics,
    QuickTutorial,
    Readme,
    ReleaseNotes,
    WhatsNew,
    OnlineSupport,
    PurchaseOnline,
    ProductWeb,
    About,
    Count
};
constexpr int CommandCount = static_cast<int>(Command::Count);

constexpr Command SectionCommand(int index) {
    return static_cast<Command>(static_cast<int>(Command::Section0) + index);
}

class ConsoleActions final : public QObject {
    Q_OBJECT
public:
    // Creates every command, the menu bar and the tool bar of the window.
    explicit ConsoleActions(QMainWindow& window);

    QAction* Get(Command command) const { return actions_[static_cast<std::size_t>(command)]; }

    // Whether this version of the console carries the command.
    bool Carried(Command command) const;
    // Enables a carried command; a command that is not carried stays disabled.
    void SetEnabled(Command command, bool enabled);

    // Runs `handler` when the command is chosen, and remembers that it has one.
    template <typename Handler>
    void OnTriggered(Command command, const QObject* context, Handler handler) {
        handled_[static_cast<std::size_t>(command)] = true;
        connect(Get(command), &QAction::triggered, context, std::move(handler));
    }
    // Whether a handler was attached; a command whose check mark is all it
    // changes counts as handled too.
    bool Handled(Command command) const { return handled_[static_cast<std::size_t>(command)]; }
    void MarkHandled(Command command) { handled_[static_cast<std::size_t>(command)] = true; }

    QToolBar* ToolBar() const { return toolBar_; }
    QMenu* Menu(const QString& objectName) const;

private:
    void BuildMenus(QMainWindow& window);
    void BuildToolBar(QMainWindow& window);

    std::array<QAction*, CommandCount> actions_{};
    std::array<bool, CommandCount> carried_{};
    std::array<bool, CommandCount> handled_{};
    QActionGroup* sectionGroup_ = nullptr;
    QToolBar* toolBar_ = nullptr;
};

} // namespace kestrova
