#pragma once
// The Accounts section of the main window: the tree of domains and accounts
// (UserPanelBox) on the left, and on the right the editor of what is selected
// (the domain editor, the account editor, or a domain's information page). It
// keeps the objects behind the nodes, the search, the clipboard, and carries
// the commands of the Accounts menu. Every read and write goes through the
// window's store access layer, so the section works the same on a local and
// on a remote installation.

#include "console/services/ConsoleServices.h"
#include "console/accounts/DomainPanel.h"
#include "console/accounts/TAccountSearchForm.h"
#include "console/accounts/UserPanel.h"
#include "consolecore/AccountNodes.h"
#include "store/accounts/RemoteAccountRecord.h"
#include "support/Status.h"

#include <QWidget>
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <tuple>
#include <vector>

class QLabel;
class QLineEdit;
class QShortcut;
class QSplitter;
class QThread;
class QStackedWidget;
class QTimer;
class QToolButton;
class QTreeWidgetItem;

namespace kestrova {

class AccountDelete;
class AccountLoadProgress;
class ConsoleActions;
class MailboxUsageCache;
class DomainInfoPage;
class DomainPanel;
class Installation;
class Notifier;
class PolicyButtons;
class SettingsSession;
class StoreAccess;
class TConsolePreferences;
class UserPanel;
class UserPanelBox;
class ConfigFileAccess;

// The window's services (the installation, its store and files, messages,
// the commands, the search and delete memories, a changed setting), and what
// this section alone needs of the window.
struct AccountsSectionContext {
    ConsoleServices& services;
    // The settings' lifecycle the section reports its pending edits to.
    SettingsSession* session = nullptr;
    // Brings the Accounts section to the front.
    std::function<void()> showSection = {};
    // Opens an address with the desktop (a mailbox directory).
    std::function<void(const QString& url)> openUrl = {};
    // The policy windows the account editor opens (may be null).
    PolicyButtons* policies = nullptr;
};

class AccountsSection final : public QWidget {
    Q_OBJECT
public:
    AccountsSection(AccountsSectionContext context, QWidget* parent = nullptr);
    ~AccountsSection() override;

    // --- with the window ---
    bool TreeBuilt() const { return treeBuilt_; }
    // The first visit: builds the tree; an installation without domains opens
    // the domain editor on a new domain.
    void FirstShow();
    // A reload starts: the search ends and the cached domain settings go.
    void BeforeReload();
    // A reload ended: the tree is built again when it was built.
    void AfterReload();
    // Saves through the visible editor (the pending-edits question's Yes).
    void SavePendingEdits();
    // "Accounts", with " [Search]" while a search is active.
    QString Caption() const;
    void FocusTree();
    int TreeWidth() const;
    void SetTreeWidth(int width);
    // Ctrl+1 to Ctrl+9: the visible pages of the visible editor (`index`
    // counts from 0).
    void SelectEditorPage(int index);

    // --- the tree ---
    // Builds the tree again from the store. With `keepState` the unfolded
    // domains and categories, the selection and the scroll position come
    // back where the nodes still exist.
    void RebuildTree(bool keepState = true);
    // Lists the domain's accounts into its node (once per rebuild).
    void LoadDomainNode(QTreeWidgetItem* domainNode);
    // The selection moved to `node` (nothing selected: null).
    void ShowNode(QTreeWidgetItem* node);
    // Selects a node as the administrator would (asks about pending edits).
    void SelectNode(QTreeWidgetItem* node);
    // Lists and unfolds the first domain of the tree.
    void ExpandFirstDomain();
    // Selects the first account of the first domain; false when it has none.
    bool SelectFirstAccount();

    // --- commands ---
    void AddDomainItemClick();
    // The "Add" commands: a new account of that editor kind in the selected
    // domain (the primary domain when nothing is selected).
    void NewUserItemClick(int editorKind, bool listServerMode);
    void MakePrimaryItemClick();
    void FindItemClick();
    // Opens groups.dat of the administered installation in the text editor.
    void GroupsItemClick();
    // Takes the values of the search dialog and rebuilds the tree.
    void ApplySearch(const AccountSearch& values);
    void CopyItemClick();
    void CutItemClick();
    void PasteItemClick();
    void DeleteItemClick();
    void DisplayDomainDescriptionClick();
    // The next or previous page of the selected domain's accounts.
    void NextPageItemClick() { TurnPage(true); }
    void PreviousPageItemClick() { TurnPage(false); }
    // The filter box over the tree: searches the accounts of the domains for
    // `text` as the Find dialog's "Alias / Name" does (an empty text ends it).
    void ApplyTreeFilter(const QString& text);
    void UpdateEnabling(QTreeWidgetItem* node);

    // --- what tests look at ---
    UserPanelBox* Tree() const { return tree_; }
    DomainPanel* DomainEditor() const { return domainPanel_; }
    UserPanel* AccountEditor() const { return userPanel_; }
    // The account editor's unsaved edit when it is the editor shown, so it
    // can outlive a reload of the tree (a broken remote link), and showing it
    // again marked as not saved.
    std::optional<UserPanel::HeldEdit> TakeUnsavedAccountEdit() const;
    void ShowHeldAccountEdit(const UserPanel::HeldEdit& edit, const QString& why);
    // The same for the domain editor.
    std::optional<DomainPanel::HeldEdit> TakeUnsavedDomainEdit() const;
    void ShowHeldDomainEdit(const DomainPanel::HeldEdit& edit, const QString& why);
    DomainInfoPage* InfoPage() const { return infoPage_; }
    QLineEdit* TreeFilterEdit() const { return filterEdit_; }
    // Waits out the typing before the filter box searches.
    QTimer* TreeFilterTimer() const { return filterTimer_; }
    // Above the editor: the range of the selected domain's listed accounts.
    QWidget* PageBar() const { return pageBar_; }
    QLabel* PageLabel() const { return pageLabel_; }
    // Shown in the page bar while a remote domain's accounts are listed;
    // it (or Esc in the section) stops the listing.
    QToolButton* CancelListingButton() const { return cancelListingButton_; }
    bool Listing() const { return loading_ != nullptr; }
    QWidget* VisibleEditor() const;
    const std::vector<std::unique_ptr<TDomain>>& Domains() const { return domains_; }
    const std::vector<std::unique_ptr<TRemoteAccount>>& RemoteAccounts() const {
        return remoteAccounts_;
    }
    const AccountSearch& Search() const { return search_; }
    bool ClipboardFilled() const { return clipboard_.filled; }

signals:
    void CaptionChanged();
    // A batch of a remote listing went into the tree while the listing runs:
    // `rows` accounts of the domain are in the tree now.
    void ListingRowsShown(int rows);
    void TreeWidthChanged(int width);
    // The domain or account editor stored its record.
    void EditorSaved();

private:
    struct Clipboard {
        bool filled = false;
        int editorKind = EditorKind::User;
        bool listServerMode = false;
        TAccountRecord record;
        TRemoteAccountRecord remoteRecord;
    };

    // While an operation of the section runs (and may wait for the remote
    // link, which keeps the window's events going), a reload that arrives
    // meanwhile only asks for the rebuild; it runs once the operation ends,
    // so no object that the operation holds is freed under it.
    class BusyScope {
    public:
        explicit BusyScope(AccountsSection& section) : section_(section) { ++section_.busy_; }
        ~BusyScope();
        BusyScope(const BusyScope&) = delete;
        BusyScope& operator=(const BusyScope&) = delete;

    private:
        AccountsSection& section_;
    };
    void ConnectCommands();
    void ShowQueuedSelection();
    // A write was refused as stale: the lists are read again.
    void ReloadAfterStaleWrite();
    // A failed write of the section: a stale position says so once and
    // reloads; anything else is the store's failure.
    void WriteFailed(const Status& status);
    void TreeChange(QTreeWidgetItem* current, QTreeWidgetItem* previous);
    void TreeDoubleClick(QTreeWidgetItem* node);
    void ShowContextMenu(const QPoint& globalPos);
    bool ConfirmPendingEdits();
    void UpdatePendingEdits();
    void PrepareAccountEditor();
    void ReportFailure();
    bool RemoteMode() const;
    bool DatabaseMode() const;
    StoreAccess& Store() const { return context_.services.Store(); }

    // Lists the domain's accounts into its TDomain (with the spare). With
    // `progress`, `showRows` is called whenever a batch of the rows read so
    // far should go into the tree, and the listing stops when the user
    // cancels it.
    void LoadDomainAccounts(TDomain& domain, AccountLoadProgress* progress = nullptr,
                            const std::function<void()>& showRows = {});
    // A local domain's page of its aliases A–Z from `start` (an index in that
    // order); false when its users.cfg cannot be ordered, and the caller
    // lists the file's order instead.
    bool LoadAlphabeticalPage(TDomain& domain, int32_t start);
    // The progress of a running listing in the page bar and on the Users node.
    void ShowListingProgress(QTreeWidgetItem* domainNode);
    void CancelListing();
    void AppendSpare(TDomain& domain);
    std::string DomainName(const TDomain& domain) const;
    QString DomainNodeLabel(int32_t index);
    TDomain* DomainAt(int32_t index) const;
    int32_t AccountTotal(int32_t index);
    QTreeWidgetItem* SelectedDomainNode() const;
    void RelabelDomain(QTreeWidgetItem* domainNode);
    void ClearSearch();
    void SetSearch(AccountSearch search);
    // What the tree shows, kept across a rebuild.
    struct TreeState {
        bool valid = false;
        std::vector<std::string> domains;                    // unfolded, lower case
        std::vector<std::pair<std::string, int>> categories; // unfolded: domain, category
        std::string selectedDomain;                          // lower case; empty: none
        int selectedCategory = -1;                           // -1: the domain node
        QString selectedLabel;                               // an account node's label
        int scroll = 0;
    };
    TreeState CaptureTreeState() const;
    // The name a domain node was made with, in lower case: the table may
    // have changed under the tree (a reload, make primary), so the node's
    // index no longer names it.
    static constexpr int DomainKeyRole = Qt::UserRole + 8;
    std::string DomainKey(const QTreeWidgetItem* domainNode) const;
    void SetDomainKey(QTreeWidgetItem* domainNode) const;
    // Unfolds and selects what `state` holds; false when the selected node
    // is gone (nothing is selected then).
    bool RestoreTreeState(const TreeState& state);
    // The search of the user filter through every shown domain, the domain
    // `first` first: each domain says how many it found, those with hits
    // unfold, and the first hit is selected. A cancelled listing ends it.
    void SearchEveryDomain(QTreeWidgetItem* first);
    void SelectQuietly(QTreeWidgetItem* node);
    // The paging: the filter box and the bar above the editor are built, the
    // range is shown on the Users node and the bar, pages are turned.
    QWidget* BuildTreePane();
    QWidget* BuildPageBar();
    void ShowPageRange(QTreeWidgetItem* domainNode);
    void UpdatePageBar(QTreeWidgetItem* node);
    void TurnPage(bool forward);
    // Lists the domain's accounts again (its page start changed).
    void ReloadDomainNode(QTreeWidgetItem* domainNode);
    // The filter box shows the search's user filter.
    void ShowFilterText();

    void DomainAppended(int index);
    void DomainSaved(int index);
    void AccountSaved(TDomain* domain, TUser* user, bool wasNew);
    void RemoteAccountSaved(TRemoteAccount* account, bool wasNew);

    // The deletes in the order of the core; the section drops the nodes.
    AccountDelete Deleter();
    void DeleteDomain(QTreeWidgetItem* node, bool deleteDirectory);
    void DeleteAccount(QTreeWidgetItem* node, bool deleteDirectory);
    void DeleteRemoteAccount(QTreeWidgetItem* node);
    void RenumberDomains();
    // The over-quota marks of a listed domain's limited Users: their
    // mailboxes are measured off the window thread (this machine's
    // installation only), and the nodes are marked when the sizes are in.
    void MeasureMailboxes(const TDomain& domain);
    // The same through the link: the Control service measures, and the
    // marks come when its answer does.
    void MeasureRemoteMailboxes(const TDomain& domain);
    void ApplyUsageMarks(int32_t domainIndex,
                         const std::vector<std::tuple<int32_t, uint32_t, std::string>>& marks);
    void StopMeasuring();

    AccountsSectionContext context_;
    std::vector<std::unique_ptr<TDomain>> domains_; // table order, then the spare
    std::vector<std::unique_ptr<TRemoteAccount>> remoteAccounts_;
    AccountSearch search_;
    AccountPaging paging_;
    Clipboard clipboard_;
    bool treeBuilt_ = false;
    bool pasteNext_ = false;
    bool confirming_ = false;
    bool reverting_ = false;
    int rebuilds_ = 0; // tells a handler that the tree was rebuilt under it
    int busy_ = 0;
    bool rebuildPending_ = false;
    // The tree's selection moved while an operation was running: the editor
    // follows once it has ended (ShowQueuedSelection).
    bool selectionQueued_ = false;
    // The node whose editor is shown; null when it is gone or none is.
    QTreeWidgetItem* shownNode_ = nullptr;
    std::unique_ptr<BusyScope> domainSave_; // a save of the domain editor is running
    // The account editor's edits were discarded by "No": they do not count
    // until it loads again.
    bool accountEditsDiscarded_ = false;

    QSplitter* splitter_ = nullptr;
    UserPanelBox* tree_ = nullptr;
    QStackedWidget* editors_ = nullptr;
    QWidget* emptyPage_ = nullptr;
    DomainPanel* domainPanel_ = nullptr;
    UserPanel* userPanel_ = nullptr;
    QWidget* infoFrame_ = nullptr;
    DomainInfoPage* infoPage_ = nullptr;
    QLineEdit* filterEdit_ = nullptr;
    QTimer* filterTimer_ = nullptr;
    QWidget* pageBar_ = nullptr;
    QLabel* pageLabel_ = nullptr;
    QToolButton* previousPageButton_ = nullptr;
    QToolButton* nextPageButton_ = nullptr;
    QToolButton* cancelListingButton_ = nullptr;
    QShortcut* cancelListingShortcut_ = nullptr;
    QShortcut* filterEscape_ = nullptr;
    // The listing running now, for the Cancel button; null when none is.
    AccountLoadProgress* loading_ = nullptr;
    // The last listing was cancelled by the user (a search stops there).
    bool listingCancelled_ = false;
    // Mailbox sizes, kept while their folders do not change.
    std::shared_ptr<MailboxUsageCache> usage_;
    std::vector<QThread*> measuring_;
    std::shared_ptr<std::atomic<bool>> stopMeasuring_;
};

} // namespace kestrova
