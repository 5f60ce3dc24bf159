#include "console/accounts/AccountsSection.h"

#include "console/services/ConsoleServices.h"
#include "console/accounts/DomainPanel.h"
#include "console/accounts/ListFiles.h"
#include "console/accounts/UserPanel.h"
#include "console/accounts/UserPanelBox.h"
#include "console/services/ConsoleActions.h"
#include "console/widgets/ConsoleIcons.h"
#include "console/widgets/ConsoleText.h"
#include "console/policies/PolicyButtons.h"
#include "console/tools/AccountTools.h"
#include "consolecore/AccountDelete.h"
#include "consolecore/AccountLoadProgress.h"
#include "consolecore/ConsolePreferences.h"
#include "consolecore/SettingsSession.h"
#include "remote/client/AccountPagesClient.h"
#include "store/files/ConfigFileAccess.h"
#include "store/accounts/AccountFile.h"
#include "store/accounts/AliasOrderIndex.h"
#include "store/accounts/ListFileTable.h"
#include "store/domains/DomainTable.h"
#include "store/install/Installation.h"
#include "store/install/InstallationLock.h"
#include "store/install/StoreAccess.h"
#include "store/settings/SettingsFields.h"
#include "support/Notifier.h"
#include "support/PathForm.h"
#include "support/Strings.h"

#include <QCoreApplication>
#include <QHBoxLayout>
#include <QKeySequence>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QScrollArea>
#include <QScrollBar>
#include <QShortcut>
#include <QSplitter>
#include <QStackedWidget>
#include <QTabWidget>
#include <QToolButton>
#include <QTreeWidget>
#include <QUrl>
#include <QVBoxLayout>
#include <algorithm>

namespace kestrova {

namespace {

namespace F = SettingsOffset;

constexpr uint8_t DatabaseStorageType = 2; // accounts live in the account database
constexpr int DefaultTreeWidth = 264;
// The longest search condition the listing command of the link carries.
constexpr std::size_t RemoteConditionLimit = 255;
const QString kSearchMarker = QStringLiteral("[Search]");

// The commands that add accounts, with the editor they open.
struct AddCommand {
    Command command;
    int editorKind;
    bool listServerMode;
};
constexpr AddCommand kAddCommands[] = {
    {Command::NewUser, EditorKind::User, false},
    {Command::NewMailingList, EditorKind::MailingList, false},
    {Command::NewListServer, EditorKind::MailingList, true},
    {Command::NewExecutable, EditorKind::Executable, false},
    {Command::NewRemoteAccount, EditorKind::RemoteAccount, false},
    {Command::NewStaticRoute, EditorKind::StaticRoute, false},
    {Command::NewNotification, EditorKind::Notification, false},
    {Command::NewCatalog, EditorKind::Catalog, false},
};

QWidget* MakeEmptyPage(QWidget* parent) {
    auto* page = new QWidget(parent);
    page->setObjectName(QStringLiteral("AccountsEmptyPage"));
    auto* icon = new QLabel(page);
    icon->setPixmap(ConsolePixmap(QStringLiteral("accounts"), 56, page->devicePixelRatioF()));
    icon->setAlignment(Qt::AlignCenter);
    auto* text = new QLabel(
        QObject::tr("Select a domain or an account in the tree to edit it, or add one with the "
                    "Accounts menu."),
        page);
    text->setWordWrap(true);
    text->setAlignment(Qt::AlignCenter);
    text->setForegroundRole(QPalette::PlaceholderText);
    text->setFixedWidth(360);
    auto* layout = new QVBoxLayout(page);
    layout->addStretch(2);
    layout->addWidget(icon);
    layout->addWidget(text, 0, Qt::AlignHCenter);
    layout->addStretch(3);
    return page;
}

} // namespace

AccountsSection::AccountsSection(AccountsSectionContext context, QWidget* parent)
    : QWidget(parent), context_(std::move(context)) {
    setObjectName(QStringLiteral("AccountsSection"));
    setAccessibleName(tr("Accounts"));
    setAttribute(Qt::WA_StyledBackground);
    // Its colours are the console style's, which follows the colour scheme.

    tree_ = new UserPanelBox(this);
    // The containers come first, so that every widget is made with its final
    // parent: a widget given another parent is styled again, with all it
    // holds. What takes the focus is still made in the order of the Tab key
    // (the tree, the editors, their scroll area, the page bar, the filter).
    splitter_ = new QSplitter(Qt::Horizontal, this);
    splitter_->setObjectName(QStringLiteral("AccountsSplitter"));
    splitter_->setChildrenCollapsible(false);
    auto* rightPane = new QWidget(splitter_);
    auto* rightLayout = new QVBoxLayout(rightPane);
    rightLayout->setContentsMargins(0, 0, 0, 0);
    rightLayout->setSpacing(4);
    // A narrow window scrolls the editor sideways rather than growing past the
    // screen; the editor's pages scroll up and down themselves, so the Save
    // row above them stays in view and there is one vertical scroll bar.
    auto* right = new QScrollArea(rightPane);
    right->setObjectName(QStringLiteral("AccountEditorScroll"));
    right->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    right->setWidgetResizable(true);
    right->setFrameShape(QFrame::NoFrame);
    editors_ = new QStackedWidget(right->viewport());
    editors_->setObjectName(QStringLiteral("AccountEditors"));
    editors_->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Ignored);
    emptyPage_ = MakeEmptyPage(editors_);
    domainPanel_ = new DomainPanel(editors_);
    userPanel_ = new UserPanel(editors_);
    auto* infoFrame = new QFrame(editors_);
    infoFrame->setObjectName(QStringLiteral("DomainInfoFrame"));
    infoFrame->setAttribute(Qt::WA_StyledBackground);
    auto* infoTitle = new QLabel(tr("Domain Information"), infoFrame);
    QFont titleFont = infoTitle->font();
    titleFont.setPointSizeF(titleFont.pointSizeF() * 1.2);
    titleFont.setBold(true);
    infoTitle->setFont(titleFont);
    infoTitle->setContentsMargins(16, 12, 16, 0);
    infoPage_ = new DomainInfoPage(infoFrame);
    auto* infoLayout = new QVBoxLayout(infoFrame);
    infoLayout->setContentsMargins(0, 0, 0, 0);
    infoLayout->addWidget(infoTitle);
    infoLayout->addWidget(infoPage_, 1);
    infoFrame_ = infoFrame;
    editors_->addWidget(emptyPage_);
    editors_->addWidget(domainPanel_);
    editors_->addWidget(userPanel_);
    editors_->addWidget(infoFrame_);
    // Made in the scroll area's viewport, it is not given another parent here.
    right->setWidget(editors_);
    right->setContentsMargins(6, 0, 0, 0);
    // The scroll area was made before the editors; Tab reaches it after them.
    QWidget* lastEditorControl = nullptr;
    for (QWidget* w = right->nextInFocusChain(); w && w != right; w = w->nextInFocusChain()) {
        if (editors_->isAncestorOf(w) && w->focusPolicy() != Qt::NoFocus)
            lastEditorControl = w;
    }
    if (lastEditorControl)
        QWidget::setTabOrder(lastEditorControl, right);

    rightLayout->addWidget(BuildPageBar());
    rightLayout->addWidget(right, 1);
    splitter_->insertWidget(0, BuildTreePane());
    splitter_->setStretchFactor(0, 0);
    splitter_->setStretchFactor(1, 1);
    splitter_->setSizes({DefaultTreeWidth, 900});
    connect(splitter_, &QSplitter::splitterMoved, this,
            [this] { emit TreeWidthChanged(TreeWidth()); });
    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(14, 12, 14, 12);
    layout->addWidget(splitter_);

    DomainEditorContext domainContext;
    domainContext.installation = &context_.services.CurrentInstallation();
    domainContext.session = context_.session;
    domainContext.notifier = &context_.services.Messages();
    domainContext.store = [this]() -> StoreAccess& {
        return Store();
    };
    domainContext.reportFailure = [this] {
        ReportFailure();
    };
    domainContext.accountTotal = [this](int32_t index) {
        return AccountTotal(index);
    };
    domainContext.busy = [this](bool busy) {
        if (busy)
            domainSave_ = std::make_unique<BusyScope>(*this);
        else
            domainSave_.reset();
    };
    domainContext.openSpamFilter = [this](const std::string& domain) {
        if (context_.policies)
            context_.policies->DomainAntiSpamClick(domain);
    };
    domainPanel_->SetContext(std::move(domainContext));

    connect(tree_, &QTreeWidget::currentItemChanged, this, &AccountsSection::TreeChange);
    connect(tree_, &QTreeWidget::itemExpanded, this, [this](QTreeWidgetItem* node) {
        if (!node->parent())
            LoadDomainNode(node);
    });
    connect(tree_, &QTreeWidget::itemDoubleClicked, this, &AccountsSection::TreeDoubleClick);
    connect(tree_, &UserPanelBox::ContextMenuRequested, this, &AccountsSection::ShowContextMenu);
    connect(domainPanel_, &DomainPanel::DirtyChanged, this, [this] { UpdatePendingEdits(); });
    connect(domainPanel_, &DomainPanel::DomainAppended, this, &AccountsSection::DomainAppended);
    connect(domainPanel_, &DomainPanel::DomainSaved, this, &AccountsSection::DomainSaved);
    connect(userPanel_, &UserPanel::DirtyChanged, this, [this] { UpdatePendingEdits(); });
    connect(userPanel_, &UserPanel::AccountSaved, this, &AccountsSection::AccountSaved);
    connect(userPanel_, &UserPanel::BecameIdle, this, [this] {
        if (busy_ == 0 && rebuildPending_) {
            selectionQueued_ = false;
            RebuildTree();
            return;
        }
        ShowQueuedSelection();
    });
    connect(userPanel_, &UserPanel::StaleWriteRefused, this,
            &AccountsSection::ReloadAfterStaleWrite);
    connect(userPanel_, &UserPanel::RemoteAccountSaved, this, &AccountsSection::RemoteAccountSaved);

    auto* del = new QShortcut(QKeySequence(Qt::Key_Delete), tree_);
    del->setContext(Qt::WidgetShortcut);
    connect(del, &QShortcut::activated, this, &AccountsSection::DeleteItemClick);
    // Ctrl+1 to Ctrl+9: the pages of the editor shown, in the order of
    // their tabs.
    for (int i = 0; i < 9; ++i) {
        auto* page =
            new QShortcut(QKeySequence(Qt::CTRL | static_cast<Qt::Key>(Qt::Key_1 + i)), this);
        page->setContext(Qt::WidgetWithChildrenShortcut);
        connect(page, &QShortcut::activated, this, [this, i] { SelectEditorPage(i); });
    }
    ConnectCommands();
    UpdateEnabling(nullptr);
}

AccountsSection::~AccountsSection() {
    StopMeasuring();
}

AccountsSection::BusyScope::~BusyScope() {
    if (--section_.busy_ != 0)
        return;
    if (section_.rebuildPending_) {
        // The rebuilt tree makes its own selection.
        section_.selectionQueued_ = false;
        section_.rebuildPending_ = false;
        section_.RebuildTree();
        return;
    }
    section_.ShowQueuedSelection();
}

void AccountsSection::ShowQueuedSelection() {
    if (!selectionQueued_ || busy_ > 0 || userPanel_->Busy())
        return;
    selectionQueued_ = false;
    QTreeWidgetItem* current = tree_->currentItem();
    if (current != shownNode_)
        TreeChange(current, shownNode_);
}

void AccountsSection::ReloadAfterStaleWrite() {
    if (busy_ > 0 || userPanel_->Busy()) {
        rebuildPending_ = true;
        return;
    }
    RebuildTree();
}

void AccountsSection::WriteFailed(const Status& status) {
    if (!IsStaleRecordRefusal(status)) {
        ReportFailure();
        return;
    }
    context_.services.Messages().Message(NoticeKind::Warning, status.message());
    ReloadAfterStaleWrite();
}

void AccountsSection::ConnectCommands() {
    ConsoleActions& a = *context_.services.Commands();
    a.OnTriggered(Command::NewDomain, this, [this] { AddDomainItemClick(); });
    for (const AddCommand& add : kAddCommands) {
        a.OnTriggered(add.command, this,
                      [this, add] { NewUserItemClick(add.editorKind, add.listServerMode); });
    }
    a.OnTriggered(Command::Cut, this, [this] { CutItemClick(); });
    a.OnTriggered(Command::Copy, this, [this] { CopyItemClick(); });
    a.OnTriggered(Command::Paste, this, [this] { PasteItemClick(); });
    a.OnTriggered(Command::Delete, this, [this] { DeleteItemClick(); });
    a.OnTriggered(Command::MakePrimary, this, [this] { MakePrimaryItemClick(); });
    a.OnTriggered(Command::Find, this, [this] { FindItemClick(); });
    a.OnTriggered(Command::Groups, this, [this] { GroupsItemClick(); });
    a.OnTriggered(Command::DisplayDomainDescription, this,
                  [this] { DisplayDomainDescriptionClick(); });
    ConnectAccountTools(*this, context_);
    a.OnTriggered(Command::NextPage, this, [this] { NextPageItemClick(); });
    a.OnTriggered(Command::PreviousPage, this, [this] { PreviousPageItemClick(); });
}

// --- with the window -----------------------------------------------------------

void AccountsSection::FirstShow() {
    if (treeBuilt_)
        return;
    // A domain lists as many accounts as the search was last asked to show.
    if (context_.services.Memories() && context_.services.Memories()->SearchShowCount() > 0)
        search_.pageSize = context_.services.Memories()->SearchShowCount();
    RebuildTree();
    FocusTree();
    if (context_.services.CurrentInstallation().Domains().Count() == 0)
        AddDomainItemClick();
}

void AccountsSection::BeforeReload() {
    context_.services.CurrentInstallation().Domains().ConfigCache().Forget();
    if (search_.Active()) {
        search_.userFilter.clear();
        search_.domainFilter.clear();
        ShowFilterText();
        emit CaptionChanged();
    }
}

void AccountsSection::AfterReload() {
    if (!treeBuilt_) {
        UpdateEnabling(nullptr);
        return;
    }
    if (busy_ > 0 || userPanel_->Busy()) {
        rebuildPending_ = true;
        return;
    }
    RebuildTree();
}

void AccountsSection::SavePendingEdits() {
    if (editors_->currentWidget() == userPanel_)
        (void)userPanel_->SaveUserButtonClick();
    else
        (void)domainPanel_->SaveDomainButtonClick();
}

QString AccountsSection::Caption() const {
    QString caption = tr("Accounts");
    if (search_.Active())
        caption += QStringLiteral(" ") + kSearchMarker;
    return caption;
}

void AccountsSection::FocusTree() {
    tree_->setFocus(Qt::OtherFocusReason);
}

int AccountsSection::TreeWidth() const {
    return splitter_->sizes().value(0);
}

void AccountsSection::SetTreeWidth(int width) {
    if (width <= 0)
        return;
    QList<int> sizes = splitter_->sizes();
    const int total = std::max(sizes.value(0) + sizes.value(1), width + 200);
    splitter_->setSizes({width, total - width});
}

void AccountsSection::SelectEditorPage(int index) {
    QTabWidget* pages = nullptr;
    if (editors_->currentWidget() == domainPanel_)
        pages = domainPanel_->PageControl();
    else if (editors_->currentWidget() == userPanel_)
        pages = userPanel_->PageControl(); // the page control of the kind shown
    if (!pages)
        return;
    // The n-th tab the administrator sees; hidden tabs do not count.
    int seen = 0;
    for (int i = 0; i < pages->count(); ++i) {
        if (!pages->isTabVisible(i))
            continue;
        if (seen++ == index) {
            if (pages->isTabEnabled(i))
                pages->setCurrentIndex(i);
            return;
        }
    }
}

QWidget* AccountsSection::VisibleEditor() const {
    return editors_->currentWidget();
}

// --- helpers -------------------------------------------------------------------

bool AccountsSection::RemoteMode() const {
    return context_.session->RemoteMode();
}

bool AccountsSection::DatabaseMode() const {
    return !RemoteMode() &&
           context_.services.CurrentInstallation().Settings().AccountStorageType() ==
               DatabaseStorageType;
}

void AccountsSection::ReportFailure() {
    if (RemoteMode())
        context_.session->ReportRemoteError(1);
    else
        context_.session->ReportFileError();
}

bool AccountsSection::ConfirmPendingEdits() {
    confirming_ = true;
    const bool pendingBefore = context_.session->PendingEdits();
    const bool go = context_.session->ConfirmPendingEdits();
    confirming_ = false;
    if (go && pendingBefore && context_.session->PendingEdits() == false) {
        // "No" drops the edits: the editors forget them.
        if (domainPanel_->Dirty())
            domainPanel_->Discard();
        if (userPanel_->Dirty())
            accountEditsDiscarded_ = true;
    }
    UpdatePendingEdits();
    return go;
}

void AccountsSection::UpdatePendingEdits() {
    context_.session->SetPendingEdits(domainPanel_->Dirty() ||
                                      (userPanel_->Dirty() && !accountEditsDiscarded_));
}

void AccountsSection::PrepareAccountEditor() {
    AccountEditorContext context;
    context.installation = &context_.services.CurrentInstallation();
    context.store = &Store();
    context.files = &context_.services.Files();
    context.notifier = &context_.services.Messages();
    context.remoteMode = RemoteMode();
    context.reportFailure = [this] {
        ReportFailure();
    };
    context.preferences = context_.services.Memories();
    context.applySettings = [this] {
        (void)context_.session->ApplySettings(true);
    };
    context.policies = context_.policies;
    userPanel_->SetContext(std::move(context));
    accountEditsDiscarded_ = false;
}

std::string AccountsSection::DomainName(const TDomain& domain) const {
    return context_.services.CurrentInstallation().Domains().GetDomainName(domain.Index);
}

TDomain* AccountsSection::DomainAt(int32_t index) const {
    for (const auto& domain : domains_) {
        if (domain->Index == index)
            return domain.get();
    }
    return nullptr;
}

int32_t AccountsSection::AccountTotal(int32_t index) {
    if (const TDomain* domain = DomainAt(index); domain && domain->Loaded)
        return domain->AccountTotal;
    // Not listed yet: the store knows the number without listing anything.
    AccountListing listing;
    const std::string name = context_.services.CurrentInstallation().Domains().GetDomainName(index);
    if (!Store().OpenAccounts(name, listing))
        return 0;
    const int32_t total = listing.Total();
    listing.Close();
    return std::max(total, 0);
}

QString AccountsSection::DomainNodeLabel(int32_t index) {
    const std::string name = context_.services.CurrentInstallation().Domains().GetDomainName(index);
    const bool show =
        context_.services.CurrentInstallation().Settings().Bool(F::ShowDomainDescription);
    std::string description;
    if (show)
        description = domainPanel_->ReadDomainRecord(index).Description();
    return FromLatin1(DomainLabel(name, description, show));
}

QTreeWidgetItem* AccountsSection::SelectedDomainNode() const {
    return UserPanelBox::DomainNodeOf(tree_->currentItem());
}

void AccountsSection::SelectQuietly(QTreeWidgetItem* node) {
    UserPanelBox::RestructureGuard guard(*tree_);
    tree_->setCurrentItem(node);
    if (node)
        tree_->scrollToItem(node);
    UpdateEnabling(node);
}

// --- building and loading --------------------------------------------------------

std::string AccountsSection::DomainKey(const QTreeWidgetItem* domainNode) const {
    const QVariant key = domainNode->data(0, DomainKeyRole);
    if (key.isValid())
        return key.toString().toStdString();
    const TDomain* domain = UserPanelBox::DomainOf(domainNode);
    return domain ? LowerCase(DomainName(*domain)) : std::string();
}

void AccountsSection::SetDomainKey(QTreeWidgetItem* domainNode) const {
    if (const TDomain* domain = UserPanelBox::DomainOf(domainNode))
        domainNode->setData(0, DomainKeyRole,
                            QString::fromStdString(LowerCase(DomainName(*domain))));
}

AccountsSection::TreeState AccountsSection::CaptureTreeState() const {
    TreeState state;
    if (!treeBuilt_)
        return state;
    state.valid = true;
    for (int i = 0; i < tree_->topLevelItemCount(); ++i) {
        QTreeWidgetItem* node = tree_->topLevelItem(i);
        const std::string name = DomainKey(node);
        if (name.empty())
            continue;
        if (node->isExpanded())
            state.domains.push_back(name);
        for (int c = 0; c < node->childCount(); ++c) {
            if (node->child(c)->isExpanded())
                state.categories.emplace_back(name, c);
        }
    }
    if (QTreeWidgetItem* current = tree_->currentItem()) {
        if (QTreeWidgetItem* domainNode = UserPanelBox::DomainNodeOf(current)) {
            state.selectedDomain = DomainKey(domainNode);
            if (UserPanelBox::KindOf(current) != NodeKind::Domain)
                state.selectedCategory = UserPanelBox::CategoryOf(current);
            const NodeKind kind = UserPanelBox::KindOf(current);
            if (kind == NodeKind::Account || kind == NodeKind::RemoteAccount)
                state.selectedLabel = current->text(0);
        }
    }
    state.scroll = tree_->verticalScrollBar()->value();
    return state;
}

bool AccountsSection::RestoreTreeState(const TreeState& state) {
    if (!state.valid)
        return false;
    const int rebuilds = rebuilds_;
    QTreeWidgetItem* selected = nullptr;
    for (int i = 0; i < tree_->topLevelItemCount(); ++i) {
        QTreeWidgetItem* node = tree_->topLevelItem(i);
        const TDomain* domain = UserPanelBox::DomainOf(node);
        if (!domain)
            continue;
        const std::string name = LowerCase(DomainName(*domain));
        const bool unfolded =
            std::find(state.domains.begin(), state.domains.end(), name) != state.domains.end();
        const bool holdsSelection = name == state.selectedDomain;
        if (unfolded || (holdsSelection && state.selectedCategory >= 0)) {
            LoadDomainNode(node);
            // A listing that waited for the link may have seen a reload.
            if (rebuilds != rebuilds_)
                return true;
        }
        if (unfolded)
            node->setExpanded(true);
        for (int c = 0; c < node->childCount(); ++c) {
            if (std::find(state.categories.begin(), state.categories.end(),
                          std::make_pair(name, c)) != state.categories.end())
                node->child(c)->setExpanded(true);
        }
        if (!holdsSelection)
            continue;
        selected = node;
        if (state.selectedCategory < 0)
            continue;
        QTreeWidgetItem* category = UserPanelBox::CategoryNode(node, state.selectedCategory);
        if (!category)
            continue;
        selected = category;
        if (state.selectedLabel.isEmpty())
            continue;
        selected = nullptr;
        for (int a = 0; a < category->childCount(); ++a) {
            if (category->child(a)->text(0) == state.selectedLabel) {
                selected = category->child(a);
                break;
            }
        }
    }
    if (selected) {
        SelectQuietly(selected);
        ShowNode(selected);
    }
    // The rows are laid out before the scroll bar can go back where it was;
    // the position the administrator had wins over the selection's.
    tree_->doItemsLayout();
    tree_->verticalScrollBar()->setValue(state.scroll);
    return selected != nullptr;
}

void AccountsSection::RebuildTree(bool keepState) {
    BusyScope busy(*this);
    const TreeState state = keepState ? CaptureTreeState() : TreeState{};
    rebuildPending_ = false;
    ++rebuilds_;
    shownNode_ = nullptr;
    // Whatever an editor held belongs to objects that go now.
    domainPanel_->Discard();
    accountEditsDiscarded_ = true;
    UpdatePendingEdits();
    {
        UserPanelBox::RestructureGuard guard(*tree_);
        editors_->setCurrentWidget(emptyPage_);
        tree_->clear();
        domains_.clear();
        remoteAccounts_.clear();
        // Where another side holds the list (remote, database) it is fetched
        // first; a failure keeps the table that is in memory.
        StoreAccess& store = Store();
        (void)store.RefreshDomainTable();
        // A reload that came in meanwhile builds the tree itself.
        if (rebuildPending_)
            return;
        DomainTable& table = context_.services.CurrentInstallation().Domains();
        const int32_t count = table.Count();
        for (int32_t i = 0; i <= count; ++i) { // the last one is the spare
            auto domain = std::make_unique<TDomain>();
            domain->Index = i;
            domains_.push_back(std::move(domain));
        }
        TRemoteAccountRecord record;
        if (auto remoteCount = store.ReadRemoteAccount(0, record); remoteCount.ok()) {
            for (int32_t p = 0; p < *remoteCount && !rebuildPending_; ++p) {
                auto account = std::make_unique<TRemoteAccount>();
                account->Position = p;
                if (p > 0 && !store.ReadRemoteAccount(p, record).ok())
                    break;
                account->Record = record;
                account->Fingerprint = RecordFingerprint(record.Bytes());
                // An account of a domain that is gone belongs to the domain at
                // its index, or to the primary domain.
                if (!table.IsLocalDomain(account->Record.Domain())) {
                    const int32_t at = account->Record.DomainIndex();
                    account->Record.SetDomain(table.GetDomainName(at >= 0 && at < count ? at : 0));
                }
                remoteAccounts_.push_back(std::move(account));
            }
        }
        if (rebuildPending_)
            return;
        for (int32_t i = 0; i < count && !rebuildPending_; ++i) {
            const std::string name = table.GetDomainName(i);
            if (!DomainFilterAccepts(search_.domainFilter, name))
                continue;
            SetDomainKey(tree_->AddDomainNode(domains_[static_cast<std::size_t>(i)].get(),
                                              DomainNodeLabel(i), i == 0));
        }
        if (rebuildPending_)
            return;
        tree_->SortDomains();
        treeBuilt_ = true;
    }
    const int rebuilds = rebuilds_;
    if (RestoreTreeState(state) || rebuilds != rebuilds_)
        return;
    QTreeWidgetItem* first = tree_->topLevelItem(0);
    SelectQuietly(first);
    ShowNode(first);
}

void AccountsSection::AppendSpare(TDomain& domain) {
    auto spare = std::make_unique<TUser>();
    spare->ListIndex = static_cast<int32_t>(domain.Accounts.size());
    spare->Position = -1;
    spare->Complete = true;
    domain.Accounts.push_back(std::move(spare));
}

void AccountsSection::LoadDomainAccounts(TDomain& domain, AccountLoadProgress* progress,
                                         const std::function<void()>& showRows) {
    if (domain.Loaded)
        return;
    domain.Loaded = true;
    domain.Accounts.clear();
    const std::string name = DomainName(domain);
    if (!DomainFilterAccepts(search_.domainFilter, name)) {
        AppendSpare(domain);
        return;
    }
    const bool database = DatabaseMode();
    const bool filtering = !search_.userFilter.empty();
    // A search's start position is the searched domain's; the others list
    // from their first account, or from the page turned to.
    const int32_t start = paging_.StartOf(name);
    AccountListingOptions options;
    options.skip = start;
    options.option = 1;
    // The tree reads a page at most; a search filtered here may need more.
    if (!filtering)
        options.limit = std::max(search_.pageSize, 0);
    // The condition goes to the store's listing: a local account database
    // filters with it, and so does a remote one behind the link (a served
    // installation that keeps its accounts in files ignores it, and the
    // tree filters what arrives). The link carries 255 characters of it: a
    // longer one would arrive cut, so the tree alone filters then.
    if (filtering) {
        std::string condition = DatabaseUserCondition(search_.userFilter);
        if (database || (RemoteMode() && condition.size() <= RemoteConditionLimit))
            options.filter = std::move(condition);
    }
    domain.Page = AccountPage{};
    domain.Alphabetical = false;
    domain.FirstAlias.clear();
    domain.LastAlias.clear();
    // A domain in files pages through its aliases A–Z: page k holds the
    // k-th thousand of them; a Control service cuts the pages from its own
    // order (an older one lists the file's order). A start position given
    // to Find is a record number, so that search lists in the file's
    // order, as do a filter and the account database.
    if (!database && !RemoteMode() && !filtering && search_.start == 0 &&
        LoadAlphabeticalPage(domain, start))
        return;
    AccountListing listing;
    bool alphabetical = false;
    remote::TCommUnit* link = RemoteMode() ? context_.services.Link() : nullptr;
    if (link && !filtering && search_.start == 0 && search_.pageSize > 0 &&
        search_.pageSize <= remote::layout::AccountPageAToZ::MaxCount) {
        // Not offered, refused or a broken link: the file's order is asked
        // for next, and that listing tells what went wrong as before.
        const StoreResult<bool> tried =
            remote::OpenAlphabeticalListing(*link, name, start, search_.pageSize, listing);
        alphabetical = tried.ok() && *tried;
    }
    if (alphabetical || Store().OpenAccounts(name, listing, options)) {
        domain.AccountTotal = listing.Total();
        const int32_t toShow = AccountsToShow(listing.Total(), start, search_.pageSize);
        const bool complete = !database && !RemoteMode();
        int32_t shown = 0;
        int32_t lastRead = -1;
        bool stopped = false;
        if (progress) {
            // A cancel while the listing was being opened still holds.
            const bool cancelled = progress->Cancelled();
            *progress = AccountLoadProgress(toShow, AccountLoadProgress::Clock::now());
            if (cancelled)
                progress->Cancel();
        }
        // A read error ends the list: the tree shows what was read, and the
        // page says it stopped short.
        while (shown < toShow && !rebuildPending_) {
            if (progress && progress->Cancelled()) {
                stopped = true;
                break;
            }
            if (!listing.Next()) {
                stopped = listing.Failed();
                break;
            }
            const TAccountRecord& record = listing.Cursor().Record();
            lastRead = listing.Position();
            if (database || !filtering || UserFilterAccepts(search_.userFilter, record)) {
                auto user = std::make_unique<TUser>();
                user->ListIndex = shown;
                user->Position = listing.Position();
                user->Record = record;
                user->Complete = complete;
                // The listing of the files gives whole records; the database's
                // are known once the editor has fetched them.
                if (!database)
                    user->Fingerprint = RecordFingerprint(record.Bytes());
                domain.Accounts.push_back(std::move(user));
                ++shown;
            }
            if (progress && progress->Arrived(AccountLoadProgress::Clock::now())) {
                if (showRows)
                    showRows();
                progress->Shown(AccountLoadProgress::Clock::now());
            }
        }
        listing.Close();
        const bool readingFilter = filtering && !database;
        domain.Page = ListedPage(start, shown, domain.AccountTotal, search_.pageSize, filtering,
                                 readingFilter ? lastRead : -1, stopped);
        if (alphabetical) {
            domain.Alphabetical = true;
            if (!domain.Accounts.empty()) {
                domain.FirstAlias = domain.Accounts.front()->Record.Alias();
                domain.LastAlias = domain.Accounts.back()->Record.Alias();
            }
        }
    }
    AppendSpare(domain);
}

bool AccountsSection::LoadAlphabeticalPage(TDomain& domain, int32_t start) {
    const std::string name = DomainName(domain);
    const std::optional<std::string> path =
        UsersFilePath(context_.services.CurrentInstallation().Paths().ConfigDir, name);
    if (!path)
        return false;
    // Nothing when the file cannot be read: the listing below says why.
    std::optional<AliasOrderRecords> page =
        ReadAliasOrderRecords(*path, start, std::max(search_.pageSize, 0));
    if (!page)
        return false;
    domain.AccountTotal = page->total;
    int32_t shown = 0;
    for (AliasOrderRecord& read : page->records) {
        auto user = std::make_unique<TUser>();
        user->ListIndex = shown++;
        user->Position = read.position;
        user->Record = read.record;
        user->Complete = true;
        user->Fingerprint = RecordFingerprint(read.record.Bytes());
        domain.Accounts.push_back(std::move(user));
    }
    domain.Page = ListedPage(page->first, shown, page->total, search_.pageSize, false, -1, false);
    domain.Alphabetical = true;
    if (!page->records.empty()) {
        domain.FirstAlias = page->records.front().record.Alias();
        domain.LastAlias = page->records.back().record.Alias();
    }
    AppendSpare(domain);
    return true;
}

void AccountsSection::LoadDomainNode(QTreeWidgetItem* domainNode) {
    TDomain* domain = UserPanelBox::DomainOf(domainNode);
    if (!domain || domain->Loaded)
        return;
    BusyScope busy(*this);
    const std::string name = DomainName(*domain);
    // Over the link the rows go into the tree in batches while the listing
    // runs (the link keeps the window's events going meanwhile, so it
    // repaints and the Cancel button and Esc are heard); a local listing is
    // read whole first.
    std::size_t inTree = 0;
    const auto showRows = [&] {
        UserPanelBox::RestructureGuard guard(*tree_);
        std::array<QList<QTreeWidgetItem*>, CategoryCount> nodes;
        for (; inTree < domain->Accounts.size(); ++inTree) {
            QTreeWidgetItem* node =
                tree_->AddAccountNode(domainNode, domain->Accounts[inTree].get(), name);
            const int category = UserPanelBox::CategoryOf(node);
            node->parent()->removeChild(node);
            nodes[static_cast<std::size_t>(category)].append(node);
        }
        for (int c = 0; c < CategoryCount; ++c)
            UserPanelBox::CategoryNode(domainNode, c)
                ->addChildren(nodes[static_cast<std::size_t>(c)]);
        ShowListingProgress(domainNode);
        emit ListingRowsShown(static_cast<int>(inTree));
        // Replies that are already in may leave the link no wait in which
        // the window repaints: the batch is drawn now (Esc and the Cancel
        // button are heard here too, as during any wait for the link).
        QCoreApplication::processEvents();
    };
    AccountLoadProgress progress(0, AccountLoadProgress::Clock::now());
    const bool live = RemoteMode();
    if (live) {
        loading_ = &progress;
        cancelListingShortcut_->setEnabled(true);
        filterEscape_->setEnabled(false);
        ShowListingProgress(domainNode);
    }
    LoadDomainAccounts(*domain, live ? &progress : nullptr, showRows);
    listingCancelled_ = live && progress.Cancelled();
    if (live) {
        loading_ = nullptr;
        cancelListingShortcut_->setEnabled(false);
        filterEscape_->setEnabled(true);
        cancelListingButton_->setVisible(false);
    }
    if (rebuildPending_)
        return; // the tree is rebuilt from scratch next
    UserPanelBox::RestructureGuard guard(*tree_);
    tree_->setUpdatesEnabled(false);
    // Built apart and sorted before they join the tree: a page of a thousand
    // accounts goes in at once. Rows shown while the listing ran are taken
    // out and sorted with the rest.
    std::array<QList<QTreeWidgetItem*>, CategoryCount> nodes;
    for (int c = 0; c < CategoryCount; ++c)
        nodes[static_cast<std::size_t>(c)] =
            UserPanelBox::CategoryNode(domainNode, c)->takeChildren();
    const auto collect = [&](QTreeWidgetItem* node) {
        const int category = UserPanelBox::CategoryOf(node);
        node->parent()->removeChild(node);
        nodes[static_cast<std::size_t>(category)].append(node);
    };
    for (std::size_t i = inTree; i + 1 < domain->Accounts.size(); ++i)
        collect(tree_->AddAccountNode(domainNode, domain->Accounts[i].get(), name));
    for (const auto& account : remoteAccounts_) {
        if (SameText(account->Record.Domain(), name))
            collect(tree_->AddRemoteAccountNode(domainNode, account.get()));
    }
    for (int c = 0; c < CategoryCount; ++c) {
        QList<QTreeWidgetItem*>& list = nodes[static_cast<std::size_t>(c)];
        std::stable_sort(list.begin(), list.end(),
                         [](const QTreeWidgetItem* a, const QTreeWidgetItem* b) {
                             return a->text(0).toCaseFolded() < b->text(0).toCaseFolded();
                         });
        UserPanelBox::CategoryNode(domainNode, c)->addChildren(list);
    }
    ShowPageRange(domainNode);
    tree_->setUpdatesEnabled(true);
    if (live)
        UpdatePageBar(tree_->currentItem());
    MeasureMailboxes(*domain);
}

// --- selection -------------------------------------------------------------------

void AccountsSection::TreeChange(QTreeWidgetItem* current, QTreeWidgetItem* previous) {
    if (tree_->Restructuring() || reverting_)
        return;
    // An operation is still running (a load or a save that waits for the
    // link): the editor keeps its node until it ends, then follows.
    if (busy_ > 0 || userPanel_->Busy()) {
        selectionQueued_ = true;
        return;
    }
    BusyScope busy(*this);
    const int rebuilds = rebuilds_;
    const bool go = ConfirmPendingEdits();
    // The save may have reloaded everything (the settings file had changed):
    // both nodes are gone and the new tree has made its own selection.
    if (rebuilds != rebuilds_)
        return;
    if (!go) {
        // Cancelled, or the save failed: the selection stays where it was.
        reverting_ = true;
        tree_->setCurrentItem(previous);
        reverting_ = false;
        return;
    }
    ShowNode(current);
}

void AccountsSection::SelectNode(QTreeWidgetItem* node) {
    tree_->setCurrentItem(node);
}

void AccountsSection::ExpandFirstDomain() {
    if (QTreeWidgetItem* first = tree_->topLevelItem(0)) {
        LoadDomainNode(first);
        first->setExpanded(true);
    }
}

bool AccountsSection::SelectFirstAccount() {
    ExpandFirstDomain();
    QTreeWidgetItem* first = tree_->topLevelItem(0);
    for (int c = 0; first && c < first->childCount(); ++c) {
        QTreeWidgetItem* category = first->child(c);
        if (category->childCount() > 0) {
            category->setExpanded(true);
            SelectNode(category->child(0));
            return tree_->currentItem() == category->child(0);
        }
    }
    return false;
}

void AccountsSection::ShowNode(QTreeWidgetItem* node) {
    BusyScope busy(*this);
    shownNode_ = node;
    UpdateEnabling(node);
    if (!node) {
        editors_->setCurrentWidget(emptyPage_);
        return;
    }
    TDomain* domain = UserPanelBox::DomainOf(node);
    if (!domain)
        return;
    switch (UserPanelBox::KindOf(node)) {
    case NodeKind::Domain:
        domainPanel_->LoadDomainEditor(domain->Index, false);
        editors_->setCurrentWidget(domainPanel_);
        break;
    case NodeKind::Category: {
        const TDomainConfig record = domainPanel_->ReadDomainRecord(domain->Index);
        infoPage_->Show(DomainName(*domain), record, AccountTotal(domain->Index));
        editors_->setCurrentWidget(infoFrame_);
        break;
    }
    case NodeKind::Account: {
        TUser* user = UserPanelBox::UserOf(node);
        const int editorKind = CategoryEditorKind(UserPanelBox::CategoryOf(node));
        const bool listServer = editorKind == EditorKind::MailingList &&
                                user->Record.MailingList().ListServerFlag() != 0;
        PrepareAccountEditor();
        editors_->setCurrentWidget(userPanel_);
        userPanel_->LoadAccountEditor(*domain, user->ListIndex, editorKind, listServer, false);
        break;
    }
    case NodeKind::RemoteAccount:
        PrepareAccountEditor();
        editors_->setCurrentWidget(userPanel_);
        userPanel_->LoadRemoteAccountEditor(domain->Index, remoteAccounts_,
                                            UserPanelBox::RemoteAccountOf(node));
        break;
    }
    UpdatePendingEdits();
}

void AccountsSection::UpdateEnabling(QTreeWidgetItem* node) {
    ConsoleActions& a = *context_.services.Commands();
    const bool haveDomains = context_.services.CurrentInstallation().Domains().Count() > 0;
    const NodeKind kind = node ? UserPanelBox::KindOf(node) : NodeKind::Category;
    const bool account = node && (kind == NodeKind::Account || kind == NodeKind::RemoteAccount);
    for (const AddCommand& add : kAddCommands)
        a.SetEnabled(add.command, haveDomains);
    a.SetEnabled(Command::MakePrimary, node != nullptr);
    a.SetEnabled(Command::Delete, node && kind != NodeKind::Category);
    a.SetEnabled(Command::Cut, account);
    a.SetEnabled(Command::Copy, account);
    a.SetEnabled(
        Command::Statistics,
        node && (kind == NodeKind::Domain ||
                 (kind == NodeKind::Account && UserPanelBox::CategoryOf(node) == Category::Users)));
    a.SetEnabled(Command::Paste, clipboard_.filled && haveDomains);
    UpdatePageBar(node);
}

void AccountsSection::TreeDoubleClick(QTreeWidgetItem* node) {
    // A user's mailbox opens in the file manager (local installations only).
    const TUser* user = UserPanelBox::UserOf(node);
    if (!user || RemoteMode() || UserPanelBox::CategoryOf(node) != Category::Users ||
        !context_.openUrl)
        return;
    if (const auto directory =
            MailboxDirectory(context_.services.CurrentInstallation(), user->Record))
        context_.openUrl(QUrl::fromLocalFile(FromHostPath(ToHostPath(*directory))).toString());
}

void AccountsSection::ShowContextMenu(const QPoint& globalPos) {
    if (QMenu* menu = context_.services.Commands()->Menu(QStringLiteral("AccountsMenu")))
        menu->exec(globalPos);
}

// --- what the editors stored -----------------------------------------------------

void AccountsSection::DomainAppended(int index) {
    emit EditorSaved();
    auto domain = std::make_unique<TDomain>();
    domain->Index = index;
    domain->Loaded = true;
    AppendSpare(*domain);
    TDomain* added = domain.get();
    // In table order, before the spare domain.
    const auto at = std::find_if(domains_.begin(), domains_.end(),
                                 [index](const auto& d) { return d->Index >= index; });
    domains_.insert(at, std::move(domain));
    RenumberDomains();
    QTreeWidgetItem* node = tree_->AddDomainNode(added, DomainNodeLabel(index), index == 0);
    SetDomainKey(node);
    tree_->SortDomains();
    if (!confirming_)
        SelectQuietly(node);
    UpdateEnabling(tree_->currentItem());
}

void AccountsSection::DomainSaved(int index) {
    emit EditorSaved();
    const TDomain* domain = DomainAt(index);
    if (QTreeWidgetItem* node = domain ? tree_->DomainNode(domain) : nullptr) {
        RelabelDomain(node);
        tree_->SortDomains();
    }
}

void AccountsSection::AccountSaved(TDomain* domain, TUser* user, bool wasNew) {
    emit EditorSaved();
    if (!domain || !user)
        return;
    QTreeWidgetItem* domainNode = tree_->DomainNode(domain);
    const std::string name = DomainName(*domain);
    if (wasNew) {
        // The spare became an account: the domain needs a new spare (unless
        // the editor has appended one already).
        if (!domain->Accounts.empty() && domain->Accounts.back().get() == user)
            AppendSpare(*domain);
        // The account editor has counted it in AccountTotal already.
        if (!domainNode || !domain->Loaded)
            return;
        // The new account joins the listed page.
        ++domain->Page.shown;
        domain->Page.total = domain->AccountTotal;
        ShowPageRange(domainNode);
        QTreeWidgetItem* node = tree_->AddAccountNode(domainNode, user, name);
        tree_->SortCategory(node->parent());
        if (!confirming_)
            SelectQuietly(node);
        return;
    }
    if (QTreeWidgetItem* node = tree_->NodeOfUser(user)) {
        tree_->UpdateAccountNode(node, name);
        tree_->SortCategory(node->parent());
    }
}

void AccountsSection::RemoteAccountSaved(TRemoteAccount* account, bool wasNew) {
    emit EditorSaved();
    if (!account)
        return;
    if (!wasNew) {
        if (QTreeWidgetItem* node = tree_->NodeOfRemoteAccount(account)) {
            tree_->UpdateAccountNode(node, {});
            tree_->SortCategory(node->parent());
        }
        return;
    }
    const auto index =
        context_.services.CurrentInstallation().Domains().IndexOf(account->Record.Domain());
    const TDomain* domain = index ? DomainAt(*index) : nullptr;
    QTreeWidgetItem* domainNode = domain ? tree_->DomainNode(domain) : nullptr;
    if (!domainNode || !domain->Loaded)
        return;
    QTreeWidgetItem* node = tree_->AddRemoteAccountNode(domainNode, account);
    tree_->SortCategory(node->parent());
    if (!confirming_)
        SelectQuietly(node);
}

} // namespace kestrova
