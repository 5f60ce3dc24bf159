#pragma once
// The Accounts tree: one node per domain, under each domain its seven
// category nodes, under each category the listed accounts of that kind. Each
// node carries its kind and, for domains and accounts, the object behind it
// (AccountNodes.h); the tree owns none of them. The rules that decide labels,
// images, categories and what a search shows are plain functions below, so
// they can be checked without a window.

#include "console/AccountNodes.h"

#include <QTreeWidget>
#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace kestrova {

// --- rules of the tree --------------------------------------------------------

// Image indexes of the tree's icon set.
namespace TreeImage {
constexpr int Domain = 0;
constexpr int Users = 1;
constexpr int User = 2;
constexpr int Notification = 3;
constexpr int Executable = 4;
constexpr int StaticRoute = 5;
constexpr int MailingList = 6;
constexpr int RemoteAccount = 7;
constexpr int PrimaryDomain = 8;
constexpr int Administrator = 9;
constexpr int DomainAdministrator = 10;
constexpr int SelfConfigurable = 11;
constexpr int ListServer = 12;
constexpr int Catalog = 13;
constexpr int Count = 14;
} // namespace TreeImage

// The icon file (below icons/, without ".svg") of an image index.
QString TreeImageName(int image);

// The seven categories under every domain, in their order.
constexpr int CategoryCount = 7;
namespace Category {
constexpr int Users = 0;
constexpr int MailingLists = 1;
constexpr int Executables = 2;
constexpr int RemoteAccounts = 3;
constexpr int StaticRoutes = 4;
constexpr int Notifications = 5;
constexpr int Catalogs = 6;
} // namespace Category
std::string_view CategoryCaption(int category);
int CategoryImage(int category);
// The editor that opens for the accounts of a category (EditorKind::).
int CategoryEditorKind(int category);
// The category of an account record's Kind; Users for an unknown kind.
int CategoryOfKind(uint8_t kind);
// The category that new accounts of an editor kind go to.
int CategoryOfEditorKind(int editorKind);

// Alias up to its first ";", "@", the domain name.
std::string AccountLabel(const TAccountRecord& record, std::string_view domain);
int AccountImage(const TAccountRecord& record);
// The domain name, or with descriptions shown "(" + description + ")" and the
// name, the part up to ")" cut to 58 characters.
std::string DomainLabel(std::string_view name, std::string_view description, bool showDescription);

// The search: each filter is a ";"-separated list of texts, matched as
// substrings without regard to case; an empty filter accepts everything.
bool DomainFilterAccepts(std::string_view filter, std::string_view domainName);
bool UserFilterAccepts(std::string_view filter, const TAccountRecord& record);
// The condition handed to the account database for a user filter.
std::string DatabaseUserCondition(std::string_view filter);
// How many accounts a page shows: at most `pageSize` from `start` on.
int32_t AccountsToShow(int32_t total, int32_t start, int32_t pageSize);

// The mailbox path whose directory tree "Delete the directory" removes: the
// trimmed path without leading and trailing backslashes, and only when a
// backslash is left (a bare folder name never names a mailbox directory of
// its own). Nothing otherwise.
std::optional<std::string> MailboxPathToDelete(std::string_view mailboxPath);

// --- the tree widget -----------------------------------------------------------

enum class NodeKind : int { Domain = 0, Category = 1, Account = 2, RemoteAccount = 3 };

class UserPanelBox final : public QTreeWidget {
    Q_OBJECT
public:
    explicit UserPanelBox(QWidget* parent = nullptr);

    // A domain node with its seven category nodes.
    QTreeWidgetItem* AddDomainNode(TDomain* domain, const QString& label, bool primary);
    // An account node under the domain's category of its kind.
    QTreeWidgetItem* AddAccountNode(QTreeWidgetItem* domainNode, TUser* user,
                                    std::string_view domainName);
    QTreeWidgetItem* AddRemoteAccountNode(QTreeWidgetItem* domainNode, TRemoteAccount* account);
    // Relabels an account node from its record.
    void UpdateAccountNode(QTreeWidgetItem* node, std::string_view domainName);

    // The primary domain first, the others by label without regard to case.
    // The current node stays current.
    void SortDomains();
    // A category's accounts by label without regard to case.
    void SortCategory(QTreeWidgetItem* category);

    static NodeKind KindOf(const QTreeWidgetItem* node);
    // The domain node a node belongs to (itself for a domain node).
    static QTreeWidgetItem* DomainNodeOf(QTreeWidgetItem* node);
    static TDomain* DomainOf(const QTreeWidgetItem* node); // of DomainNodeOf
    static TUser* UserOf(const QTreeWidgetItem* node);
    static TRemoteAccount* RemoteAccountOf(const QTreeWidgetItem* node);
    // The category index of a category node, or of an account node's parent.
    static int CategoryOf(const QTreeWidgetItem* node);

    QTreeWidgetItem* DomainNode(const TDomain* domain) const;
    QTreeWidgetItem* NodeOfUser(const TUser* user) const;
    QTreeWidgetItem* NodeOfRemoteAccount(const TRemoteAccount* account) const;
    static QTreeWidgetItem* CategoryNode(QTreeWidgetItem* domainNode, int category);

    // While set, changes of the current node are structural (sorting,
    // rebuilding) and not the administrator's.
    bool Restructuring() const { return restructuring_ > 0; }

    class RestructureGuard {
    public:
        explicit RestructureGuard(UserPanelBox& box) : box_(box) { ++box_.restructuring_; }
        ~RestructureGuard() { --box_.restructuring_; }
        RestructureGuard(const RestructureGuard&) = delete;
        RestructureGuard& operator=(const RestructureGuard&) = delete;

    private:
        UserPanelBox& box_;
    };

    // The icon of an image index (shared by all nodes).
    static QIcon Image(int image);

signals:
    void ContextMenuRequested(const QPoint& globalPos);

protected:
    void contextMenuEvent(QContextMenuEvent* event) override;

private:
    int restructuring_ = 0;
};

} // namespace kestrova
