/*
 * Runs the Accounts section's commands against the current node of the domain tree, and most of
 * them first offer pending edits through ConfirmPendingEdits. The search lives in search_ and
 * paging_: applying or clearing it rebuilds the tree, then finds a domain again by its name.
 * rebuilds_ counts rebuilds, so a handler compares it before and after a step that can reload, and
 * stops if the tree was replaced meanwhile. Copy and cut fill clipboard_, and paste reuses the
 * new-account path with pasteNext_ set. Deletes confirm through TAccountDeleteForm, remove the
 * data through AccountDelete or the store, then drop the node inside a RestructureGuard and
 * renumber what remains.
 */
#include "console/accounts/AccountsSection.h"
#include "console/accounts/DomainPanel.h"
#include "console/accounts/ListFiles.h"
#include "console/accounts/TAccountDeleteForm.h"
#include "console/accounts/UserPanel.h"
#include "console/accounts/UserPanelBox.h"
#include "console/services/ConsoleActions.h"
#include "console/widgets/ConsoleIcons.h"
#include "console/widgets/ConsoleText.h"
#include "consolecore/AccountDelete.h"
#include "consolecore/ConsolePreferences.h"
#include "consolecore/SettingsSession.h"
#include "store/files/ConfigFileAccess.h"
#include "store/accounts/ListFileTable.h"
#include "store/domains/DomainTable.h"
#include "store/install/Installation.h"
#include "store/install/InstallationLock.h"
#include "store/install/StoreAccess.h"
#include "store/settings/SettingsFields.h"
#include "support/Notifier.h"
#include "support/PathForm.h"
#include "support/Strings.h"

#include "console/services/ConsoleServices.h"
#include <QLabel>
#include <QLineEdit>
#include <QStackedWidget>
#include <QTabWidget>

// The Accounts section's commands: new domains and accounts, make primary,
// groups, search, copy, cut and paste, the description labels, and delete.

namespace kestrova {

namespace {

namespace F = SettingsOffset;

// Asked by MakePrimaryItemClick; any answer but Yes leaves the domains as they are.
constexpr std::string_view MakePrimaryQuestion = "Are you sure to make this domain primary?";

} // namespace

// --- commands ----------------------------------------------------------------------

void AccountsSection::ClearSearch() {
    // With no active search there is nothing to clear, and the tree is not rebuilt.
    if (!search_.Active())
        return;
    // The name, not the item, is kept, because the selection is found again by name after
    // RebuildTree.
    const std::string current = [this] {
        const TDomain* d = UserPanelBox::DomainOf(tree_->currentItem());
        return d ? DomainName(*d) : std::string();
    }();
    search_.userFilter.clear();
    search_.domainFilter.clear();
    // Every domain lists from its first account again.
    paging_.Reset();
    ShowFilterText();
    emit CaptionChanged();
    RebuildTree();
    // The domain that was selected stays selected.
    for (int i = 0; i < tree_->topLevelItemCount(); ++i) {
        const TDomain* d = UserPanelBox::DomainOf(tree_->topLevelItem(i));
        // An empty name matches nothing, so when no domain was current, none is selected after the
        // rebuild.
        if (d && !current.empty() && DomainName(*d) == current) {
            SelectQuietly(tree_->topLevelItem(i));
            break;
        }
    }
}

void AccountsSection::AddDomainItemClick() {
    // If the administrator keeps the pending edits, the new domain is not started.
    if (!ConfirmPendingEdits())
        return;
    ClearSearch();
    if (context_.showSection)
        context_.showSection();
    // No node is the new domain's yet, so nothing in the tree stays selected.
    SelectQuietly(nullptr);
    // The new domain's index is the current count, the slot after the last: with domains 0 to 2 it
    // is loaded as index 3.
    domainPanel_->LoadDomainEditor(context_.services.CurrentInstallation().Domains().Count(), true);
    editors_->setCurrentWidget(domainPanel_);
    domainPanel_->PageControl()->setCurrentIndex(0);
    domainPanel_->NameEdit()->setFocus(Qt::OtherFocusReason);
    UpdatePendingEdits();
}

void AccountsSection::NewUserItemClick(int editorKind, bool listServerMode) {
    // std::exchange reads and clears the flag at once, so it is false again even when an early
    // return below fires, and only this call pastes.
    const bool paste = std::exchange(pasteNext_, false);
    BusyScope busy(*this);
    if (!ConfirmPendingEdits())
        return;
    ClearSearch();
    if (context_.showSection)
        context_.showSection();
    QTreeWidgetItem* domainNode = SelectedDomainNode();
    // Without a selected domain, the new account goes to the domain with Index 0, the one
    // RelabelDomain shows with the primary image.
    if (!domainNode) {
        for (int i = 0; i < tree_->topLevelItemCount() && !domainNode; ++i) {
            const TDomain* d = UserPanelBox::DomainOf(tree_->topLevelItem(i));
            if (d && d->Index == 0)
                domainNode = tree_->topLevelItem(i);
        }
    }
    TDomain* domain = UserPanelBox::DomainOf(domainNode);
    // An empty tree leaves no domain, and no editor opens.
    if (!domain)
        return;
    LoadDomainNode(domainNode);
    PrepareAccountEditor();
    editors_->setCurrentWidget(userPanel_);
    // A remote account opens its own editor, seeded from clipboard_.remoteRecord only when
    // pasting.
    if (editorKind == EditorKind::RemoteAccount) {
        userPanel_->LoadRemoteAccountEditor(domain->Index, remoteAccounts_, nullptr,
                                            paste ? &clipboard_.remoteRecord : nullptr);
    } else {
        // The domain's spare user becomes the new account: an empty record, Position -1, Complete
        // set; a paste hands the editor clipboard_.record instead.
        TUser& spare = domain->Spare();
        spare.Record = TAccountRecord();
        spare.Position = -1;
        spare.Complete = true;
        userPanel_->LoadAccountEditor(*domain, spare.ListIndex, editorKind, listServerMode, true,
                                      paste ? &clipboard_.record : nullptr);
    }
    UpdatePendingEdits();
    // What is typed next is the new account's first field (its alias or
    // name), not the tree's type-ahead.
    if (QTabWidget* pages = userPanel_->PageControl()) {
        pages->setCurrentIndex(0);
        // The first line edit on the first page that is enabled, visible and editable takes the
        // focus; hidden or read-only ones are skipped.
        for (QLineEdit* edit : pages->currentWidget()->findChildren<QLineEdit*>()) {
            if (edit->isEnabled() && edit->isVisibleTo(pages) && !edit->isReadOnly()) {
                edit->setFocus(Qt::OtherFocusReason);
                break;
            }
        }
    }
}

void AccountsSection::MakePrimaryItemClick() {
    BusyScope busy(*this);
    // Checked in order: a current item, pending edits, the Yes answer, an unchanged settings file,
    // then the store call.
    if (!tree_->currentItem() || !ConfirmPendingEdits())
        return;
    TDomain* domain = UserPanelBox::DomainOf(tree_->currentItem());
    if (!domain)
        return;
    if (context_.services.Messages().Ask(NoticeKind::Question, MakePrimaryQuestion,
                                         AnswerSet::YesNo, Answer::Yes) != Answer::Yes)
        return;
    // A changed settings file stops this before the store is written.
    if (!context_.session->CheckSettingsFileChanged())
        return;
    // On failure the tree is left as it was and the failure is reported.
    if (!Store().MakeDomainPrimary(domain->Index)) {
        ReportFailure();
        return;
    }
    // The domain order changed in the store, so the cached domain configuration is dropped.
    context_.services.CurrentInstallation().Domains().ConfigCache().Forget();
    // Settings are applied only outside remote mode, and the result is ignored.
    if (!RemoteMode())
        (void)context_.session->ApplySettings(false);
    RebuildTree();
}

void AccountsSection::GroupsItemClick() {
    // The Groups list file opens in a text editor built from the installation, files, messages,
    // preferences and this window; whether it opened is ignored.
    const TextEditorContext editor{&context_.services.CurrentInstallation(),
                                   &context_.services.Files(), &context_.services.Messages(),
                                   context_.services.Memories(), window()};
    (void)OpenListFile(editor, GroupsListFileTag);
}

void AccountsSection::FindItemClick() {
    TAccountSearchForm dialog(this);
    TConsolePreferences& p = *context_.services.Memories();
    // The dialog starts from the last search, kept in the preferences.
    AccountSearch remembered;
    remembered.userFilter = p.SearchAccountText();
    remembered.domainFilter = p.SearchDomainText();
    remembered.pageSize = p.SearchShowCount();
    remembered.start = p.SearchPosition();
    dialog.SetValues(remembered);
    // A cancelled dialog changes neither the preferences nor the search.
    if (dialog.exec() != QDialog::Accepted)
        return;
    const AccountSearch values = dialog.Values();
    // The values are remembered before ApplySearch, so Find offers them next time even if pending
    // edits stop the search.
    p.SetSearchAccountText(values.userFilter);
    p.SetSearchDomainText(values.domainFilter);
    p.SetSearchShowCount(values.pageSize);
    p.SetSearchPosition(values.start);
    ApplySearch(values);
}

void AccountsSection::ApplySearch(const AccountSearch& values) {
    if (!ConfirmPendingEdits())
        return;
    const TDomain* currentDomain = UserPanelBox::DomainOf(tree_->currentItem());
    const std::string current = currentDomain ? DomainName(*currentDomain) : std::string();
    AccountSearch search;
    // The values are cleaned first: a page size of 0 or less becomes DefaultPageSize, and a
    // negative start becomes 0, so page size 0 and start -5 give DefaultPageSize and 0.
    search.userFilter = Trim(values.userFilter);
    search.domainFilter = Trim(values.domainFilter);
    search.pageSize = values.pageSize > 0 ? values.pageSize : TAccountSearchForm::DefaultPageSize;
    search.start = std::max(values.start, 0);
    // Taken before search_ changes, so a search that ends can put back the tree as it was.
    const TreeState state = CaptureTreeState();
    search_ = search;
    paging_.Reset();
    ShowFilterText();
    emit CaptionChanged();
    if (context_.showSection)
        context_.showSection();
    // RebuildTree should raise rebuilds_ by exactly one; any other count means another rebuild
    // came meanwhile, and the nodes found here would be stale.
    const int rebuilds = rebuilds_ + 1;
    RebuildTree(false);
    if (rebuilds != rebuilds_)
        return;
    // The domain searched: the one that was current, else the first shown.
    QTreeWidgetItem* domainNode = tree_->topLevelItem(0);
    for (int i = 0; i < tree_->topLevelItemCount(); ++i) {
        const TDomain* d = UserPanelBox::DomainOf(tree_->topLevelItem(i));
        if (d && DomainName(*d) == current)
            domainNode = tree_->topLevelItem(i);
    }
    if (!domainNode)
        return;
    // The start position is that domain's alone: every other domain lists
    // from its first account.
    paging_.StartSearch(DomainName(*UserPanelBox::DomainOf(domainNode)), search_.start);
    if (!search_.Active()) {
        // The search ended: the tree is as the administrator had it.
        if (!RestoreTreeState(state) && rebuilds == rebuilds_) {
            SelectQuietly(domainNode);
            ShowNode(domainNode);
        }
        return;
    }
    // A user filter searches every domain; a domain filter alone just opens the searched domain.
    if (!search_.userFilter.empty()) {
        SearchEveryDomain(domainNode);
        return;
    }
    // Domains alone: the domain searched shows its first account.
    LoadDomainNode(domainNode);
    domainNode->setExpanded(true);
    // The first category with children unfolds and its first child is selected; with none, the
    // domain node itself is.
    for (int c = 0; c < domainNode->childCount(); ++c) {
        QTreeWidgetItem* category = domainNode->child(c);
        if (category->childCount() > 0) {
            category->setExpanded(true);
            SelectQuietly(category->child(0));
            ShowNode(category->child(0));
            return;
        }
    }
    SelectQuietly(domainNode);
    ShowNode(domainNode);
}

void AccountsSection::SearchEveryDomain(QTreeWidgetItem* first) {
    const int rebuilds = rebuilds_;
    // The given domain is searched first, the others follow in tree order.
    std::vector<QTreeWidgetItem*> order{first};
    for (int i = 0; i < tree_->topLevelItemCount(); ++i) {
        if (tree_->topLevelItem(i) != first)
            order.push_back(tree_->topLevelItem(i));
    }
    // Cleared before the loop; once a listing reports it was cancelled, each later domain is only
    // labelled "not searched" and is not loaded.
    listingCancelled_ = false;
    bool cancelled = false;
    QTreeWidgetItem* firstHit = nullptr;
    QTreeWidgetItem* hitInFirst = nullptr;
    for (QTreeWidgetItem* node : order) {
        TDomain* domain = UserPanelBox::DomainOf(node);
        if (!domain)
            continue;
        const QString label = DomainNodeLabel(domain->Index);
        if (cancelled) {
            node->setText(0, label + tr(" (not searched)"));
            node->setToolTip(0, tr("The search was stopped before it reached this domain; "
                                   "unfold it to search it"));
            continue;
        }
        LoadDomainNode(node);
        // The listing waited for the link, and a reload came meanwhile.
        if (rebuilds != rebuilds_)
            return;
        // Read after the load, so the domain whose listing was cancelled still shows its count;
        // only the domains after it are skipped.
        cancelled = listingCancelled_;
        const QString count = QString::fromUtf8(SearchCountText(domain->Page));
        node->setText(0, label + QStringLiteral(" (") + count + QStringLiteral(")"));
        node->setToolTip(0, tr("%1: %2 for \"%3\"")
                                .arg(label, count, FromLatin1(search_.userFilter)));
        node->setData(0, Qt::AccessibleTextRole, node->text(0));
        QTreeWidgetItem* hit = nullptr;
        // In each category only the first account child is looked at: it unfolds that category,
        // and hit keeps the first found across all categories.
        for (int c = 0; c < node->childCount(); ++c) {
            QTreeWidgetItem* category = node->child(c);
            for (int a = 0; a < category->childCount(); ++a) {
                if (UserPanelBox::KindOf(category->child(a)) != NodeKind::Account)
                    continue;
                category->setExpanded(true);
                if (!hit)
                    hit = category->child(a);
                break;
            }
        }
        // Domains with hits unfold; the others fold, so no empty domain
        // hides a domain that found something.
        node->setExpanded(hit != nullptr);
        if (hit && !firstHit)
            firstHit = hit;
        if (node == first)
            hitInFirst = hit;
    }
    // Selected is the hit in the first domain, else the first hit anywhere, else the first domain:
    // if only the third domain found "carl", carl's node is selected.
    QTreeWidgetItem* select = hitInFirst ? hitInFirst : firstHit ? firstHit : first;
    SelectQuietly(select);
    ShowNode(select);
}

void AccountsSection::CopyItemClick() {
    QTreeWidgetItem* node = tree_->currentItem();
    // Only a user or a remote account node fills the clipboard; any other node leaves it and the
    // Paste command as they were.
    if (const TUser* user = UserPanelBox::UserOf(node)) {
        clipboard_.filled = true;
        // The editor kind comes from the node's category; list-server mode is set only for a
        // mailing list whose ListServerFlag is non-zero.
        clipboard_.editorKind = CategoryEditorKind(UserPanelBox::CategoryOf(node));
        clipboard_.listServerMode = clipboard_.editorKind == EditorKind::MailingList &&
                                    user->Record.MailingList().ListServerFlag() != 0;
        clipboard_.record = user->Record;
    } else if (const TRemoteAccount* account = UserPanelBox::RemoteAccountOf(node)) {
        clipboard_.filled = true;
        clipboard_.editorKind = EditorKind::RemoteAccount;
        clipboard_.listServerMode = false;
        clipboard_.remoteRecord = account->Record;
    } else {
        return;
    }
    // Paste is enabled only while there is at least one domain to paste into.
    context_.services.Commands()->SetEnabled(
        Command::Paste, context_.services.CurrentInstallation().Domains().Count() > 0);
}

void AccountsSection::CutItemClick() {
    QTreeWidgetItem* node = tree_->currentItem();
    // A node that is no account is ignored, so a cut never fills the clipboard from a domain.
    if (!UserPanelBox::UserOf(node) && !UserPanelBox::RemoteAccountOf(node))
        return;
    CopyItemClick();
    // Paste stays possible even when the deletion is declined.
    DeleteItemClick();
}

void AccountsSection::PasteItemClick() {
    if (!clipboard_.filled)
        return;
    // Tells NewUserItemClick to seed the editor from the clipboard; it clears the flag itself, and
    // it is cleared here again after.
    pasteNext_ = true;
    NewUserItemClick(clipboard_.editorKind, clipboard_.listServerMode);
    pasteNext_ = false;
}

void AccountsSection::DisplayDomainDescriptionClick() {
    const bool show =
        context_.services.Commands()->Get(Command::DisplayDomainDescription)->isChecked();
    // The checked state goes into the settings, each domain is relabelled and the domains are
    // sorted again by their new labels.
    context_.services.CurrentInstallation().Settings().SetBool(F::ShowDomainDescription, show);
    for (int i = 0; i < tree_->topLevelItemCount(); ++i)
        RelabelDomain(tree_->topLevelItem(i));
    tree_->SortDomains();
    context_.services.SettingsChanged();
}

void AccountsSection::RelabelDomain(QTreeWidgetItem* domainNode) {
    // A node that is no domain is left as it is.
    const TDomain* domain = UserPanelBox::DomainOf(domainNode);
    if (!domain)
        return;
    const QString label = DomainNodeLabel(domain->Index);
    // The key, text, accessible text and tooltip all follow the label, and Index 0 gets the
    // primary image.
    SetDomainKey(domainNode);
    domainNode->setText(0, label);
    domainNode->setData(0, Qt::AccessibleTextRole, label);
    domainNode->setToolTip(0, label);
    domainNode->setIcon(
        0, UserPanelBox::Image(domain->Index == 0 ? TreeImage::PrimaryDomain : TreeImage::Domain));
    const std::string name = DomainName(*domain);
    // Each node under each category is updated with the domain's name.
    for (int c = 0; c < domainNode->childCount(); ++c) {
        QTreeWidgetItem* category = domainNode->child(c);
        for (int i = 0; i < category->childCount(); ++i)
            tree_->UpdateAccountNode(category->child(i), name);
    }
}

// --- deleting ----------------------------------------------------------------------

void AccountsSection::DeleteItemClick() {
    BusyScope busy(*this);
    QTreeWidgetItem* node = tree_->currentItem();
    if (!node || !ConfirmPendingEdits())
        return;
    // Read again, because confirming pending edits can change the current item.
    node = tree_->currentItem();
    if (!node)
        return;
    const NodeKind kind = UserPanelBox::KindOf(node);
    // A category node is never deleted.
    if (kind == NodeKind::Category)
        return;
    QString path;
    // The detail names what goes and what happens to the mail; a domain
    // delete that would take mail directories makes "&No" the default.
    TAccountDeleteForm::DetailFunction detail;
    // The mail directory is counted as set when its setting, read up to 255 characters, is not
    // empty.
    const bool mailDirectorySet =
        !context_.services.CurrentInstallation().Settings().Text(F::MailDirectory, 255).empty();
    if (kind == NodeKind::Domain) {
        if (const TDomain* domain = UserPanelBox::DomainOf(node)) {
            path = FromLatin1(DomainName(*domain));
            // The detail keeps copies of the name and account total, not the node, and the dialog
            // can call it for either state of its directory option.
            detail = [name = DomainName(*domain), total = AccountTotal(domain->Index),
                      mailDirectorySet](bool deleteDirectory) {
                return DomainDeleteDetail(name, total, mailDirectorySet, deleteDirectory);
            };
        }
    } else if (const TRemoteAccount* remote = UserPanelBox::RemoteAccountOf(node)) {
        detail = [record = remote->Record](bool) {
            return RemoteAccountDeleteDetail(record);
        };
    } else if (const TUser* user = UserPanelBox::UserOf(node)) {
        // Only a plain user account offers its mailbox path; a domain offers its name, a remote
        // account none.
        if (user->Record.Kind() == AccountKindCode::User)
            path = FromLatin1(user->Record.User().MailboxPath());
        if (const TDomain* domain = UserPanelBox::DomainOf(node)) {
            detail = [record = user->Record, name = DomainName(*domain),
                      mailDirectorySet](bool deleteDirectory) {
                return AccountDeleteDetail(record, name, mailDirectorySet, deleteDirectory);
            };
        }
    }
    TAccountDeleteForm dialog(this);
    // The dialog starts from the remembered directory option and the SafeConfirm setting, and is
    // told whether a domain goes.
    dialog.Prepare(path, context_.services.Memories()->AccountDeleteOption(),
                   context_.services.CurrentInstallation().Settings().Bool(F::SafeConfirm),
                   std::move(detail), kind == NodeKind::Domain);
    const bool yes = dialog.exec() == QDialog::Accepted;
    // The directory option is remembered even when the delete is declined.
    context_.services.Memories()->SetAccountDeleteOption(dialog.DeleteDirectory());
    if (!yes)
        return;
    switch (kind) {
    case NodeKind::Domain:
        DeleteDomain(node, dialog.DeleteDirectory());
        break;
    case NodeKind::Account:
        DeleteAccount(node, dialog.DeleteDirectory());
        break;
    case NodeKind::RemoteAccount:
        DeleteRemoteAccount(node);
        break;
    // A kind that is none of these is not deleted.
    default:
        break;
    }
}

void AccountsSection::RenumberDomains() {
    // Each Index becomes its place in domains_: after index 1 of 0, 1 and 2 goes, the old 2
    // becomes 1.
    for (std::size_t i = 0; i < domains_.size(); ++i)
        domains_[i]->Index = static_cast<int32_t>(i);
}

AccountDelete AccountsSection::Deleter() {
    // Each call builds a new AccountDelete whose failures go to ReportFailure or WriteFailed.
    return AccountDelete(
        context_.services.CurrentInstallation(), *context_.session, Store(),
        context_.services.Files(), [this] { ReportFailure(); },
        [this](const Status& status) { WriteFailed(status); });
}

void AccountsSection::DeleteDomain(QTreeWidgetItem* node, bool deleteDirectory) {
    TDomain* domain = UserPanelBox::DomainOf(node);
    // A failed delete leaves the node and the data in place.
    if (!domain || !Deleter().DeleteDomain(domain->Index, remoteAccounts_, deleteDirectory))
        return;
    {
        UserPanelBox::RestructureGuard guard(*tree_);
        // The shown node may be this one or below it.
        shownNode_ = nullptr;
        delete node;
    }
    // The domain's entry is erased only after its node is deleted; domain is not used after the
    // erase.
    const auto it = std::find_if(domains_.begin(), domains_.end(),
                                 [domain](const auto& d) { return d.get() == domain; });
    if (it != domains_.end())
        domains_.erase(it);
    // Indexes changed, so every domain is relabelled, and the new Index 0 takes the primary image.
    RenumberDomains();
    // The domains that moved up show their new places (and the primary its image).
    for (int i = 0; i < tree_->topLevelItemCount(); ++i)
        RelabelDomain(tree_->topLevelItem(i));
    tree_->SortDomains();
    ShowNode(tree_->currentItem());
}

void AccountsSection::DeleteAccount(QTreeWidgetItem* node, bool deleteDirectory) {
    TUser* user = UserPanelBox::UserOf(node);
    TDomain* domain = UserPanelBox::DomainOf(node);
    if (!user || !domain)
        return;
    // Read before the store call and handed to DropAccount once the node is gone.
    const int32_t position = user->Position;
    if (!Deleter().DeleteAccount(*domain, *user, deleteDirectory))
        return;
    {
        UserPanelBox::RestructureGuard guard(*tree_);
        // The shown node may be this one or below it.
        shownNode_ = nullptr;
        delete node;
    }
    AccountDelete::DropAccount(*domain, user, position, DatabaseMode());
    // One account fewer on the page, and the accounts after it moved up.
    domain->Page.shown = std::max(domain->Page.shown - 1, 0);
    domain->Page.total = domain->AccountTotal;
    if (domain->Page.next > 0)
        --domain->Page.next;
    // The Users node's range and the page bar show the new counts.
    ShowPageRange(tree_->DomainNode(domain));
    ShowNode(tree_->currentItem());
}

void AccountsSection::DeleteRemoteAccount(QTreeWidgetItem* node) {
    TRemoteAccount* account = UserPanelBox::RemoteAccountOf(node);
    if (!account)
        return;
    // The store is given the account's position and fingerprint; a failed status goes to
    // WriteFailed and the node stays.
    if (const Status deleted = Store().DeleteRemoteAccount(account->Position, account->Fingerprint);
        !deleted) {
        WriteFailed(deleted);
        return;
    }
    {
        UserPanelBox::RestructureGuard guard(*tree_);
        // The shown node may be this one or below it.
        shownNode_ = nullptr;
        delete node;
    }
    const auto it = std::find_if(remoteAccounts_.begin(), remoteAccounts_.end(),
                                 [account](const auto& a) { return a.get() == account; });
    if (it != remoteAccounts_.end())
        remoteAccounts_.erase(it);
    // Positions are renumbered to match the vector after the removal.
    for (std::size_t p = 0; p < remoteAccounts_.size(); ++p)
        remoteAccounts_[p]->Position = static_cast<int32_t>(p);
    ShowNode(tree_->currentItem());
}

// --- an edit the store went away from ----------------------------------------------

std::optional<UserPanel::HeldEdit> AccountsSection::TakeUnsavedAccountEdit() const {
    // An unsaved account edit is taken only while the account editor is shown.
    if (editors_->currentWidget() != userPanel_)
        return std::nullopt;
    return userPanel_->TakeUnsavedEdit();
}

void AccountsSection::ShowHeldAccountEdit(const UserPanel::HeldEdit& edit, const QString& why) {
    // The held edit is shown with its reason, then its panel is brought forward.
    userPanel_->ShowHeldEdit(edit, why);
    editors_->setCurrentWidget(userPanel_);
}

std::optional<DomainPanel::HeldEdit> AccountsSection::TakeUnsavedDomainEdit() const {
    // An unsaved domain edit is taken only while the domain editor is shown.
    if (editors_->currentWidget() != domainPanel_)
        return std::nullopt;
    return domainPanel_->TakeUnsavedEdit();
}

void AccountsSection::ShowHeldDomainEdit(const DomainPanel::HeldEdit& edit, const QString& why) {
    // No node of the tree is the held edit's: a click on any opens it.
    SelectQuietly(nullptr);
    // With shownNode_ cleared, no node counts as shown, and UpdatePendingEdits then reflects the
    // held edit.
    shownNode_ = nullptr;
    domainPanel_->ShowHeldEdit(edit, why);
    editors_->setCurrentWidget(domainPanel_);
    UpdatePendingEdits();
}

} // namespace kestrova
