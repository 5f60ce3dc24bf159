#pragma once
// The Accounts tree: one node per domain, under each domain its seven
// category nodes, under each category the listed accounts of that kind. Each
// node carries its kind and, for domains and accounts, the object behind it
// (AccountNodes.h); the tree owns none of them. The rules that decide labels,
// images, categories and what a search shows are in consolecore/AccountTree.h.

#include "consolecore/AccountNodes.h"
#include "consolecore/AccountTree.h"

#include <QTreeWidget>
#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace kestrova {

// The icon file (below icons/, without ".svg") of an image index.
QString TreeImageName(int image);

// --- the tree widget -----------------------------------------------------------

enum class NodeKind : int { Domain = 0, Category = 1, Account = 2, RemoteAccount = 3 };

class UserPanelBox final : public QTreeWidget {
    Q_OBJECT
public:
    explicit UserPanelBox(QWidget* parent = nullptr);

    // An account node's marks ("Disabled (Login)", "Expired on ...", "Over quota: ..."), joined
    // by ", "; empty for an account that works as usual.
    static constexpr int StateMarkRole = Qt::UserRole + 3;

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
    // Shift+F10 and the Menu key open the menu at the current node.
    void keyPressEvent(QKeyEvent* event) override;

private:
    int restructuring_ = 0;
};

} // namespace kestrova
