/*
 * Builds and queries the Accounts tree: each domain node gets one child per category, created in
 * category order, and account or remote account nodes go under the category of their kind. Every
 * node stores its NodeKind and, for domains and accounts, the object's address as a quintptr that
 * ObjectOf turns back into a pointer. Lookups walk the nodes instead of keeping a map. Sorting
 * detaches and reattaches nodes under a RestructureGuard, so the current-node changes it causes
 * read as structural.
 */
#include "console/accounts/UserPanelBox.h"

#include "console/widgets/ConsoleIcons.h"
#include "console/widgets/ConsoleText.h"
#include "support/Strings.h"

#include <QContextMenuEvent>
#include <QDate>
#include <QHeaderView>
#include <QKeyEvent>
#include <algorithm>
#include <vector>

namespace kestrova {

namespace {

// Data roles of column 0; StateMarkRole in the header is Qt::UserRole + 3, so these three must
// stay below it.
constexpr int KindRole = Qt::UserRole;
constexpr int ObjectRole = Qt::UserRole + 1;
constexpr int CategoryRole = Qt::UserRole + 2;

// Indexed by the TreeImage number, so the order of the names must follow the order of those index
// values.
constexpr std::array<const char*, TreeImage::Count> kImageNames = {
    "tree-domain",
    "tree-users",
    "tree-user",
    "tree-notification",
    "tree-executable",
    "tree-static-route",
    "tree-mailing-list",
    "tree-remote-account",
    "tree-primary-domain",
    "tree-administrator",
    "tree-domain-administrator",
    "tree-self-configurable",
    "tree-list-server",
    "tree-catalog",
};

// Casts without checking the kind, so callers pick T by KindRole first. A category node has no
// ObjectRole, so its invalid QVariant yields 0 and the result is null.
template <class T> T* ObjectOf(const QTreeWidgetItem* node) {
    return node ? reinterpret_cast<T*>(node->data(0, ObjectRole).value<quintptr>()) : nullptr;
}

// Case-folded, so "alpha" sorts before "Beta"; equal keys keep their earlier order because both
// sorts are stable.
QString SortKey(const QTreeWidgetItem* node) {
    return node->text(0).toCaseFolded();
}

} // namespace

// Out-of-range indices give an empty name instead of reading past the array.
QString TreeImageName(int image) {
    if (image < 0 || image >= TreeImage::Count)
        return {};
    return QString::fromLatin1(kImageNames[static_cast<std::size_t>(image)]);
}

// --- UserPanelBox --------------------------------------------------------------

UserPanelBox::UserPanelBox(QWidget* parent) : QTreeWidget(parent) {
    setObjectName(QStringLiteral("UserPanelBox"));
    setAccessibleName(tr("Domains and accounts"));
    setStatusTip(tr("The domains of the server and their accounts; select one to edit it"));
    setHeaderHidden(true);
    setColumnCount(1);
    setUniformRowHeights(true);
    setIconSize(QSize(18, 18));
    setSelectionMode(QAbstractItemView::SingleSelection);
    setExpandsOnDoubleClick(true);
    setAnimated(false);
    setAllColumnsShowFocus(true);
    header()->setStretchLastSection(true);
}

// The cache is filled on first use of each index; an icon that loads as null stays null and is
// tried again at the next request.
QIcon UserPanelBox::Image(int image) {
    // One icon per image for every node: a thousand accounts share one
    // rendering instead of each drawing its own.
    static std::array<QIcon, TreeImage::Count> icons;
    if (image < 0 || image >= TreeImage::Count)
        return {};
    QIcon& icon = icons[static_cast<std::size_t>(image)];
    if (icon.isNull())
        icon = ConsoleIcon(TreeImageName(image));
    return icon;
}

// The category children are appended in category order, so child index c is category c;
// CategoryNode and NodeOfRemoteAccount depend on that.
QTreeWidgetItem* UserPanelBox::AddDomainNode(TDomain* domain, const QString& label, bool primary) {
    auto* node = new QTreeWidgetItem(this);
    node->setText(0, label);
    node->setIcon(0, Image(primary ? TreeImage::PrimaryDomain : TreeImage::Domain));
    node->setData(0, KindRole, static_cast<int>(NodeKind::Domain));
    node->setData(0, ObjectRole, QVariant::fromValue(reinterpret_cast<quintptr>(domain)));
    node->setData(0, Qt::AccessibleTextRole, label);
    // A long name is cut off in a narrow tree: the tip shows it whole.
    node->setToolTip(0, label);
    for (int c = 0; c < CategoryCount; ++c) {
        auto* category = new QTreeWidgetItem(node);
        category->setText(0, FromLatin1(CategoryCaption(c)));
        category->setIcon(0, Image(CategoryImage(c)));
        category->setData(0, KindRole, static_cast<int>(NodeKind::Category));
        category->setData(0, CategoryRole, c);
    }
    return node;
}

QTreeWidgetItem* UserPanelBox::AddAccountNode(QTreeWidgetItem* domainNode, TUser* user,
                                              std::string_view domainName) {
    // The record's kind picks the category, so a node must be moved by the caller if a save
    // changes the kind.
    QTreeWidgetItem* category = CategoryNode(domainNode, CategoryOfKind(user->Record.Kind()));
    auto* node = new QTreeWidgetItem(category);
    node->setData(0, KindRole, static_cast<int>(NodeKind::Account));
    // ObjectRole is set before UpdateAccountNode, which finds the user through UserOf.
    node->setData(0, ObjectRole, QVariant::fromValue(reinterpret_cast<quintptr>(user)));
    UpdateAccountNode(node, domainName);
    return node;
}

QTreeWidgetItem* UserPanelBox::AddRemoteAccountNode(QTreeWidgetItem* domainNode,
                                                    TRemoteAccount* account) {
    QTreeWidgetItem* category = CategoryNode(domainNode, Category::RemoteAccounts);
    auto* node = new QTreeWidgetItem(category);
    node->setData(0, KindRole, static_cast<int>(NodeKind::RemoteAccount));
    node->setData(0, ObjectRole, QVariant::fromValue(reinterpret_cast<quintptr>(account)));
    node->setText(0, FromLatin1(account->Record.Name()));
    node->setToolTip(0, node->text(0));
    node->setIcon(0, Image(TreeImage::RemoteAccount));
    return node;
}

void UserPanelBox::UpdateAccountNode(QTreeWidgetItem* node, std::string_view domainName) {
    // Remote account nodes are relabelled from their record name only and return before the state
    // handling.
    if (KindOf(node) == NodeKind::RemoteAccount) {
        if (const TRemoteAccount* account = RemoteAccountOf(node)) {
            node->setText(0, FromLatin1(account->Record.Name()));
            node->setToolTip(0, node->text(0));
        }
        return;
    }
    const TUser* user = UserOf(node);
    if (!user)
        return;
    const QString label = FromLatin1(AccountLabel(user->Record, domainName));
    node->setText(0, label);
    node->setIcon(0, Image(AccountImage(user->Record)));
    // The whole address and the account's name, which the tree cuts off.
    QString tip = label;
    if (const std::string name = user->Record.DisplayName(); !name.empty())
        tip += QStringLiteral("\n") + FromLatin1(name);
    // An account that is shut out or has expired reads greyed, and says why
    // in its tip and to a screen reader.
    const double today =
        static_cast<double>(QDate::currentDate().toJulianDay() - QDate(1899, 12, 30).toJulianDay());
    const AccountStateMarks marks = AccountMarks(user->Record, today);
    QString state;
    // Non-empty marks are joined in this order: disabled, expired, then the usage mark. With only
    // the last two set, the result is the expired mark, ", ", then the usage mark.
    for (const std::string* mark : {&marks.disabled, &marks.expired, &user->UsageMark}) {
        if (mark->empty())
            continue;
        if (!state.isEmpty())
            state += QStringLiteral(", ");
        state += QString::fromStdString(*mark);
    }
    if (!state.isEmpty()) {
        tip += QStringLiteral("\n") + state;
        // Shut out or expired: greyed. Over its quota only: in the colour
        // of links, which every scheme keeps readable.
        node->setForeground(0, marks.Any() ? palette().brush(QPalette::Disabled, QPalette::Text)
                                           : palette().brush(QPalette::Active, QPalette::Link));
        node->setData(0, Qt::AccessibleTextRole, label + QStringLiteral(", ") + state);
    } else {
        // Clearing the roles matters on a relabel: an account whose marks went away loses its old
        // colour and spoken state.
        node->setData(0, Qt::ForegroundRole, QVariant());
        node->setData(0, Qt::AccessibleTextRole, QVariant());
    }
    // Stored even when empty, so a reader of StateMarkRole sees the marks vanish after a relabel.
    node->setData(0, StateMarkRole, state);
    node->setToolTip(0, tip);
}

void UserPanelBox::SortDomains() {
    // Taking every top-level node off changes the current item; the guard lets listeners tell this
    // apart from a user's choice.
    RestructureGuard guard(*this);
    QTreeWidgetItem* current = currentItem();
    std::vector<std::pair<QTreeWidgetItem*, bool>> nodes; // node, expanded
    while (topLevelItemCount() > 0) {
        QTreeWidgetItem* node = topLevelItem(0);
        // Expansion is recorded before the take because a re-added node does not keep it.
        nodes.emplace_back(node, node->isExpanded());
        takeTopLevelItem(0);
    }
    std::stable_sort(nodes.begin(), nodes.end(), [](const auto& a, const auto& b) {
        const TDomain* da = DomainOf(a.first);
        const TDomain* db = DomainOf(b.first);
        // The domain with Index 0 sorts first. For "b.org" (Index 0), "c.net" and "A.com" the
        // result is b.org, A.com, c.net.
        const bool pa = da && da->Index == 0;
        const bool pb = db && db->Index == 0;
        if (pa != pb)
            return pa;
        return SortKey(a.first) < SortKey(b.first);
    });
    for (const auto& [node, expanded] : nodes) {
        addTopLevelItem(node);
        node->setExpanded(expanded);
    }
    // The current node is set again because the take cleared it; it is the same item object, now
    // at its new place.
    if (current)
        setCurrentItem(current);
}

void UserPanelBox::SortCategory(QTreeWidgetItem* category) {
    // With fewer than two accounts there is nothing to reorder, and no guard or take is needed.
    if (!category || category->childCount() < 2)
        return;
    RestructureGuard guard(*this);
    QTreeWidgetItem* current = currentItem();
    QList<QTreeWidgetItem*> children = category->takeChildren();
    std::stable_sort(
        children.begin(), children.end(),
        [](const QTreeWidgetItem* a, const QTreeWidgetItem* b) { return SortKey(a) < SortKey(b); });
    category->addChildren(children);
    if (current)
        setCurrentItem(current);
}

NodeKind UserPanelBox::KindOf(const QTreeWidgetItem* node) {
    // A node must not be null. One without KindRole reads 0, which is NodeKind::Domain.
    return static_cast<NodeKind>(node->data(0, KindRole).toInt());
}

// Climbs to the top-level ancestor; null stays null.
QTreeWidgetItem* UserPanelBox::DomainNodeOf(QTreeWidgetItem* node) {
    while (node && node->parent())
        node = node->parent();
    return node;
}

TDomain* UserPanelBox::DomainOf(const QTreeWidgetItem* node) {
    while (node && node->parent())
        node = node->parent();
    return ObjectOf<TDomain>(node);
}

TUser* UserPanelBox::UserOf(const QTreeWidgetItem* node) {
    return node && KindOf(node) == NodeKind::Account ? ObjectOf<TUser>(node) : nullptr;
}

TRemoteAccount* UserPanelBox::RemoteAccountOf(const QTreeWidgetItem* node) {
    return node && KindOf(node) == NodeKind::RemoteAccount ? ObjectOf<TRemoteAccount>(node)
                                                           : nullptr;
}

// Domain nodes, null and any node not directly under a category give -1.
int UserPanelBox::CategoryOf(const QTreeWidgetItem* node) {
    if (!node)
        return -1;
    if (KindOf(node) == NodeKind::Category)
        return node->data(0, CategoryRole).toInt();
    if (node->parent() && KindOf(node->parent()) == NodeKind::Category)
        return node->parent()->data(0, CategoryRole).toInt();
    return -1;
}

QTreeWidgetItem* UserPanelBox::DomainNode(const TDomain* domain) const {
    // Linear search over the top-level nodes, comparing the stored domain pointers.
    for (int i = 0; i < topLevelItemCount(); ++i) {
        if (DomainOf(topLevelItem(i)) == domain)
            return topLevelItem(i);
    }
    return nullptr;
}

QTreeWidgetItem* UserPanelBox::NodeOfUser(const TUser* user) const {
    // Visits every account node of every domain, so its cost grows with the whole tree.
    for (int i = 0; i < topLevelItemCount(); ++i) {
        QTreeWidgetItem* domain = topLevelItem(i);
        for (int c = 0; c < domain->childCount(); ++c) {
            QTreeWidgetItem* category = domain->child(c);
            for (int a = 0; a < category->childCount(); ++a) {
                if (UserOf(category->child(a)) == user)
                    return category->child(a);
            }
        }
    }
    return nullptr;
}

QTreeWidgetItem* UserPanelBox::NodeOfRemoteAccount(const TRemoteAccount* account) const {
    for (int i = 0; i < topLevelItemCount(); ++i) {
        QTreeWidgetItem* category = CategoryNode(topLevelItem(i), Category::RemoteAccounts);
        // Only the RemoteAccounts category of each domain is searched; the check on category stops
        // the loop if that child is missing.
        for (int a = 0; category && a < category->childCount(); ++a) {
            if (RemoteAccountOf(category->child(a)) == account)
                return category->child(a);
        }
    }
    return nullptr;
}

QTreeWidgetItem* UserPanelBox::CategoryNode(QTreeWidgetItem* domainNode, int category) {
    // Relies on child index equalling the category number, set in AddDomainNode; out-of-range
    // values give null.
    if (!domainNode || category < 0 || category >= domainNode->childCount())
        return nullptr;
    return domainNode->child(category);
}

void UserPanelBox::keyPressEvent(QKeyEvent* event) {
    // Only the bare Menu key and Shift+F10 open the menu; every other key, Menu with modifiers
    // included, goes to the tree.
    const bool menuKey = event->key() == Qt::Key_Menu && event->modifiers() == Qt::NoModifier;
    const bool shiftF10 = event->key() == Qt::Key_F10 && event->modifiers() == Qt::ShiftModifier;
    if (!menuKey && !shiftF10) {
        QTreeWidget::keyPressEvent(event);
        return;
    }
    event->accept();
    // Without a current node the menu opens at the viewport's top-left corner; otherwise it opens
    // just below that node's row.
    QPoint at = viewport()->rect().topLeft();
    if (QTreeWidgetItem* node = currentItem())
        at = visualItemRect(node).bottomLeft();
    emit ContextMenuRequested(viewport()->mapToGlobal(at));
}

void UserPanelBox::contextMenuEvent(QContextMenuEvent* event) {
    // A right-click on another node makes that node current first, so the menu acts on it;
    // keyboard-caused events keep the current node.
    if (event->reason() == QContextMenuEvent::Mouse) {
        if (QTreeWidgetItem* node = itemAt(event->pos()); node && node != currentItem())
            setCurrentItem(node);
    }
    emit ContextMenuRequested(event->globalPos());
}

} // namespace kestrova
