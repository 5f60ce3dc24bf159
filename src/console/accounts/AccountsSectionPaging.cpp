#include "console/accounts/AccountsSection.h"
#include "console/accounts/UserPanel.h"
#include "console/accounts/UserPanelBox.h"
#include "console/services/ConsoleActions.h"
#include "console/widgets/ConsoleText.h"
#include "consolecore/AccountLoadProgress.h"
#include "consolecore/AccountPaging.h"
#include "consolecore/ConsolePreferences.h"
#include "store/domains/DomainTable.h"
#include "store/install/Installation.h"
#include "support/Strings.h"

#include "console/services/ConsoleServices.h"
#include <QHBoxLayout>
#include <QKeySequence>
#include <QLabel>
#include <QLineEdit>
#include <QShortcut>
#include <QStackedWidget>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>

// The Accounts section's pages and its filter box: the range of a paged
// domain on its Users node and above the editor, the next and previous page,
// and the type-ahead search over the tree.

namespace kestrova {

namespace {

// How long the filter box waits after the last key before it searches.
constexpr int FilterDelayMs = 350;

QString PageText(const AccountPage& page) {
    return QString::fromUtf8(AccountPageText(page));
}

// The range of a page and, for a page of the A–Z order, the aliases it runs
// from and to: "1–1000 of 100 000, aaron – carl".
QString PageText(const TDomain& domain) {
    QString text = PageText(domain.Page);
    if (domain.Alphabetical && !domain.FirstAlias.empty()) {
        // The note of a stopped listing stays last: "1–65 of 300, aaron –
        // carl, stopped".
        AccountPage covered = domain.Page;
        covered.stopped = false;
        const QString plain = PageText(covered);
        const QString note = text.mid(plain.size());
        text = plain + QStringLiteral(", ") + FromLatin1(domain.FirstAlias) +
               QStringLiteral(" \u2013 ") + FromLatin1(domain.LastAlias) + note;
    }
    return text;
}

} // namespace

QWidget* AccountsSection::BuildTreePane() {
    auto* pane = new QWidget(this);
    pane->setObjectName(QStringLiteral("AccountTreePane"));
    filterEdit_ = new QLineEdit(pane);
    filterEdit_->setObjectName(QStringLiteral("TreeFilterEdit"));
    filterEdit_->setMaxLength(TAccountSearchForm::FilterLimit);
    filterEdit_->setClearButtonEnabled(true);
    filterEdit_->setPlaceholderText(tr("Filter by alias or name"));
    filterEdit_->setAccessibleName(tr("Filter accounts"));
    filterEdit_->setAccessibleDescription(
        tr("Lists the accounts whose alias or name contains the text; Esc clears it"));
    filterEdit_->setStatusTip(
        tr("Searches every account of the domains as Find does; separate several texts with "
           "\";\", Esc shows every account again"));
    filterEdit_->setToolTip(filterEdit_->statusTip());
    filterTimer_ = new QTimer(this);
    filterTimer_->setObjectName(QStringLiteral("TreeFilterTimer"));
    filterTimer_->setSingleShot(true);
    filterTimer_->setInterval(FilterDelayMs);
    // Typing restarts the wait; the search runs once the keys stop.
    connect(filterEdit_, &QLineEdit::textEdited, filterTimer_, qOverload<>(&QTimer::start));
    connect(filterEdit_, &QLineEdit::returnPressed, this, [this] {
        filterTimer_->stop();
        ApplyTreeFilter(filterEdit_->text());
    });
    connect(filterTimer_, &QTimer::timeout, this, [this] { ApplyTreeFilter(filterEdit_->text()); });
    auto* escape = new QShortcut(QKeySequence(Qt::Key_Escape), filterEdit_);
    escape->setContext(Qt::WidgetShortcut);
    filterEscape_ = escape;
    connect(escape, &QShortcut::activated, this, [this] {
        filterTimer_->stop();
        filterEdit_->clear();
        ApplyTreeFilter(QString());
    });
    auto* layout = new QVBoxLayout(pane);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(4);
    layout->addWidget(filterEdit_);
    layout->addWidget(tree_, 1);
    return pane;
}

QWidget* AccountsSection::BuildPageBar() {
    pageBar_ = new QWidget(this);
    pageBar_->setObjectName(QStringLiteral("AccountPageBar"));
    pageLabel_ = new QLabel(pageBar_);
    pageLabel_->setObjectName(QStringLiteral("AccountPageLabel"));
    pageLabel_->setTextInteractionFlags(Qt::TextSelectableByMouse);
    const auto button = [this](const QString& name, const QString& text, Command command) {
        auto* b = new QToolButton(pageBar_);
        b->setObjectName(name);
        b->setText(text);
        b->setAccessibleName(text);
        const QAction* action = context_.services.Commands()->Get(command);
        b->setAccessibleDescription(action->statusTip());
        b->setToolTip(text + QStringLiteral(" (") +
                      action->shortcut().toString(QKeySequence::NativeText) + QStringLiteral(")"));
        b->setToolButtonStyle(Qt::ToolButtonTextOnly);
        return b;
    };
    previousPageButton_ =
        button(QStringLiteral("PreviousPageButton"), tr("Previous Page"), Command::PreviousPage);
    nextPageButton_ = button(QStringLiteral("NextPageButton"), tr("Next Page"), Command::NextPage);
    connect(previousPageButton_, &QToolButton::clicked, this, [this] { TurnPage(false); });
    connect(nextPageButton_, &QToolButton::clicked, this, [this] { TurnPage(true); });
    cancelListingButton_ = new QToolButton(pageBar_);
    cancelListingButton_->setObjectName(QStringLiteral("CancelListingButton"));
    cancelListingButton_->setText(tr("Cancel"));
    cancelListingButton_->setAccessibleName(tr("Cancel the listing"));
    cancelListingButton_->setAccessibleDescription(
        tr("Stops listing the domain's accounts; the tree keeps those already shown"));
    cancelListingButton_->setToolTip(tr("Stop listing the accounts (Esc)"));
    cancelListingButton_->setToolButtonStyle(Qt::ToolButtonTextOnly);
    cancelListingButton_->setVisible(false);
    connect(cancelListingButton_, &QToolButton::clicked, this, [this] { CancelListing(); });
    // Esc anywhere in the section stops a running listing; otherwise it
    // belongs to the filter box.
    cancelListingShortcut_ = new QShortcut(QKeySequence(Qt::Key_Escape), this);
    cancelListingShortcut_->setContext(Qt::WidgetWithChildrenShortcut);
    cancelListingShortcut_->setEnabled(false);
    connect(cancelListingShortcut_, &QShortcut::activated, this, [this] { CancelListing(); });
    auto* layout = new QHBoxLayout(pageBar_);
    layout->setContentsMargins(6, 0, 0, 0);
    layout->addWidget(pageLabel_, 1);
    layout->addWidget(cancelListingButton_);
    layout->addWidget(previousPageButton_);
    layout->addWidget(nextPageButton_);
    pageBar_->setVisible(false);
    return pageBar_;
}

void AccountsSection::ShowPageRange(QTreeWidgetItem* domainNode) {
    const TDomain* domain = UserPanelBox::DomainOf(domainNode);
    QTreeWidgetItem* users = UserPanelBox::CategoryNode(domainNode, Category::Users);
    if (!domain || !users)
        return;
    QString label = FromLatin1(CategoryCaption(Category::Users));
    QString tip = label;
    // Only a domain whose listing leaves accounts out says which it shows.
    if (domain->Loaded && domain->Page.Partial()) {
        const QString range = PageText(*domain);
        label += QStringLiteral(" (") + range + QStringLiteral(")");
        tip = tr("Accounts %1; Alt+Page Down and Alt+Page Up turn the pages").arg(range);
        // A search, a start position and a remote server list the file's order.
        if (!domain->Alphabetical)
            tip += tr(" (in the order of the domain's file, not A\u2013Z)");
    }
    users->setText(0, label);
    users->setToolTip(0, tip);
    users->setData(0, Qt::AccessibleTextRole, label);
    if (domainNode == UserPanelBox::DomainNodeOf(tree_->currentItem()))
        UpdatePageBar(tree_->currentItem());
}

void AccountsSection::ShowListingProgress(QTreeWidgetItem* domainNode) {
    const TDomain* domain = UserPanelBox::DomainOf(domainNode);
    QTreeWidgetItem* users = UserPanelBox::CategoryNode(domainNode, Category::Users);
    if (!domain || !users || !loading_)
        return;
    const QString progress = QString::fromUtf8(loading_->Text());
    const QString label = FromLatin1(CategoryCaption(Category::Users)) + QStringLiteral(" (") +
                          progress + QStringLiteral(")");
    users->setText(0, label);
    users->setToolTip(0, tr("%1; Esc stops the listing").arg(progress));
    users->setData(0, Qt::AccessibleTextRole, label);
    pageLabel_->setText(tr("%1: %2").arg(FromLatin1(DomainName(*domain)), progress));
    previousPageButton_->setEnabled(false);
    nextPageButton_->setEnabled(false);
    cancelListingButton_->setVisible(true);
    cancelListingButton_->setEnabled(!loading_->Cancelled());
    pageBar_->setVisible(true);
}

void AccountsSection::CancelListing() {
    if (!loading_)
        return;
    loading_->Cancel();
    cancelListingButton_->setEnabled(false);
}

void AccountsSection::UpdatePageBar(QTreeWidgetItem* node) {
    // A running listing owns the bar until it ends.
    if (loading_)
        return;
    const TDomain* domain = UserPanelBox::DomainOf(node);
    const bool paged = domain && domain->Loaded && domain->Page.Partial();
    const bool previous = paged && domain->Page.HasPrevious();
    const bool next = paged && domain->Page.HasNext();
    ConsoleActions& a = *context_.services.Commands();
    a.SetEnabled(Command::PreviousPage, previous);
    a.SetEnabled(Command::NextPage, next);
    previousPageButton_->setEnabled(previous);
    nextPageButton_->setEnabled(next);
    cancelListingButton_->setVisible(false);
    if (paged) {
        pageLabel_->setText(
            tr("%1: accounts %2").arg(FromLatin1(DomainName(*domain)), PageText(*domain)));
    }
    pageBar_->setVisible(paged);
}

void AccountsSection::ReloadDomainNode(QTreeWidgetItem* domainNode) {
    TDomain* domain = UserPanelBox::DomainOf(domainNode);
    if (!domain)
        return;
    {
        UserPanelBox::RestructureGuard guard(*tree_);
        // The editor leaves the accounts that go now.
        shownNode_ = nullptr;
        editors_->setCurrentWidget(emptyPage_);
        tree_->setCurrentItem(domainNode);
        for (int c = 0; c < domainNode->childCount(); ++c)
            qDeleteAll(domainNode->child(c)->takeChildren());
        domain->Loaded = false;
    }
    LoadDomainNode(domainNode);
}

void AccountsSection::TurnPage(bool forward) {
    if (busy_ > 0 || userPanel_->Busy())
        return;
    QTreeWidgetItem* domainNode = SelectedDomainNode();
    TDomain* domain = UserPanelBox::DomainOf(domainNode);
    if (!domain || !domain->Loaded)
        return;
    BusyScope busy(*this);
    const int rebuilds = rebuilds_;
    const bool go = ConfirmPendingEdits();
    // A save may have reloaded everything: the node is gone.
    if (!go || rebuilds != rebuilds_)
        return;
    const std::string name = DomainName(*domain);
    const bool turned = forward ? paging_.Next(name, domain->Page)
                                : paging_.Previous(name, domain->Page, search_.pageSize);
    if (!turned)
        return;
    accountEditsDiscarded_ = true;
    ReloadDomainNode(domainNode);
    if (rebuilds != rebuilds_)
        return;
    domainNode->setExpanded(true);
    QTreeWidgetItem* users = UserPanelBox::CategoryNode(domainNode, Category::Users);
    users->setExpanded(true);
    // The Users node: its information page and the bar say what is listed.
    SelectQuietly(users);
    if (users->childCount() > 0)
        tree_->scrollToItem(users->child(0));
    ShowNode(users);
}

void AccountsSection::ApplyTreeFilter(const QString& text) {
    filterTimer_->stop();
    AccountSearch values = search_;
    // Characters outside Latin-1 cannot occur in a stored alias or name.
    values.userFilter = ToLatin1(text).value_or(std::string());
    values.userFilter.resize(
        std::min<std::size_t>(values.userFilter.size(), TAccountSearchForm::FilterLimit));
    values.start = 0;
    // The same text again changes nothing, unless an empty box is to bring
    // back a domain that lists from a start position.
    if (Trim(values.userFilter) == search_.userFilter &&
        (!values.userFilter.empty() || !paging_.Moved()))
        return;
    // A start position belongs to the search it came with: the cleared box
    // lists every domain from its first account, and Find no longer offers
    // the old position for the next search.
    if (values.userFilter.empty() && context_.services.Memories())
        context_.services.Memories()->SetSearchPosition(0);
    ApplySearch(values);
}

void AccountsSection::ShowFilterText() {
    const QString text = FromLatin1(search_.userFilter);
    if (filterEdit_ && filterEdit_->text().trimmed() != text)
        filterEdit_->setText(text);
}

} // namespace kestrova
