#include "console/accounts/UserPanel.h"

#include "console/accounts/AccountEditorPages.h"
#include "console/accounts/EditorControls.h"
#include "console/accounts/MemberListPane.h"
#include "console/accounts/TEditForm.h"
#include "console/widgets/ConsoleAccessibility.h"
#include "console/widgets/ConsoleText.h"
#include "console/widgets/FieldFault.h"
#include "console/widgets/Latin1Fields.h"
#include "console/widgets/RecordBinder.h"
#include "consolecore/AccountEditorBindings.h"
#include "consolecore/SaveRefusal.h"
#include "remote/client/AccountAdd.h"
#include "store/files/ConfigFileAccess.h"
#include "store/accounts/AccountEditorRules.h"
#include "store/accounts/AccountFileIntent.h"
#include "store/accounts/AccountKinds.h"
#include "store/accounts/AccountSaveChecks.h"
#include "store/accounts/ListFileTable.h"
#include "store/accounts/PasswordGenerator.h"
#include "store/install/Installation.h"
#include "store/install/InstallationLock.h"
#include "store/install/StoreAccess.h"
#include "store/templates/Templates.h"
#include "support/Notifier.h"
#include "support/Strings.h"

#include <QCheckBox>
#include <QComboBox>
#include <QFileDialog>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QRadioButton>
#include <QStackedWidget>
#include <QTabWidget>
#include <QVBoxLayout>
#include <array>

namespace kestrova {

struct UserPanel::Pages {
    EditorPages editor;
};

namespace {

// The page of an editor kind.
EditorPage PageOf(int editorKind, bool listServerMode) {
    return AccountEditorKindOf(editorKind, listServerMode).page;
}

AccountKind AccountKindOf(int editorKind, bool listServerMode) {
    return AccountEditorKindOf(editorKind, listServerMode).kind.value_or(AccountKind::User);
}

// The kind byte of an editor kind.
uint8_t KindCodeOf(int editorKind, bool listServerMode) {
    const AccountKindInfo* info = FindAccountKind(AccountKindOf(editorKind, listServerMode));
    return info ? info->code : static_cast<uint8_t>(AccountKindCode::User);
}

// The control of a page that shows a field of the record (none: "").
std::string_view BoundControl(const AccountField& field, EditorPage page) {
    for (const RecordBinding& b : AccountEditorBindings()) {
        if (b.field.offset == field.offset && (b.pages & PageBit(static_cast<int>(page))) != 0)
            return b.control;
    }
    return {};
}

// The "..." buttons of the list files, by the tag of ListFileButtonClick.
constexpr std::array<const char*, 8> kListFileButtons{
    "ListFileButton",     "SubListFileButton",  "HeaderButton", "FooterButton",
    "ListServHelpButton", "ListServListButton", "AllowButton",  "LeaveButton"};
// The other "..." buttons and the edit each fills.
constexpr std::array<std::pair<const char*, const char*>, 4> kOtherPickers{{
    {"RespondEditButton", "RespondWithEdit"},
    {"ValdityButtonFile", "ValidityFileEdit"},
    {"TextFileButton", "TextFileNEdit"},
    {"ExternalFilterButton", "ExternalFilterEdit"},
}};

// The view buttons of the editor, each with its dispatcher tag.
constexpr std::array<const char*, 15> kViewButtons{
    "ListFileView",       "SubListFileView", "RespondButView",    "ValidityButtonView",
    "HeaderViewBut",      "FooterViewBut",   "ListServViewBut",   "TextFileEditShowButton",
    "NoRespondFor",       "OtherRAHeader",   "ConvertDomainName", "EmaiLAddrRouteButton",
    "ListServEditButton", "AllowSubView",    "LeaveEditButton"};

} // namespace

// ---------------------------------------------------------------------------
// Building

UserPanel::UserPanel(QWidget* parent) : QWidget(parent), pages_(std::make_unique<Pages>()) {
    setObjectName(QStringLiteral("UserPanel"));
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);

    auto* head = new QFrame(this);
    head->setObjectName(QStringLiteral("UserPanelHead"));
    head->setAttribute(Qt::WA_StyledBackground);
    auto* headLayout = new QVBoxLayout(head);
    headLayout->setContentsMargins(14, 10, 14, 8);
    headLayout->setSpacing(6);
    auto* titleLine = new QHBoxLayout;
    namePanel_ = new QLabel(head);
    namePanel_->setObjectName(QStringLiteral("UserNamePanel"));
    namePanel_->setAccessibleName(tr("Account"));
    QFont titleFont = namePanel_->font();
    titleFont.setBold(true);
    titleFont.setPointSizeF(titleFont.pointSizeF() * 1.15);
    namePanel_->setFont(titleFont);
    namePanel_->setTextFormat(Qt::PlainText);
    saveButton_ = new QPushButton(tr("&Save"), head);
    saveButton_->setObjectName(QStringLiteral("SaveUserButton"));
    saveButton_->setAccessibleName(tr("Save"));
    saveButton_->setStatusTip(tr("Stores the account"));
    saveButton_->setEnabled(false);
    titleLine->addWidget(namePanel_, 1);
    titleLine->addWidget(saveButton_);
    headLayout->addLayout(titleLine);

    // The account's own spam filter and its comment, the same for every kind
    // but remote accounts.
    auto* common = new QWidget(head);
    common->setObjectName(QStringLiteral("UserCommonLine"));
    auto* commonLine = new QHBoxLayout(common);
    commonLine->setContentsMargins(0, 0, 0, 0);
    commonLine->setSpacing(8);
    auto* spam = new QCheckBox(tr("Use Own Spam Filter"), common);
    spam->setObjectName(QStringLiteral("UserAntiSpamFilter"));
    spam->setAccessibleName(tr("Use Own Spam Filter"));
    QPushButton* spamButton = MakeButton(common, "UserAntiSpamButton", tr("Spam Filter..."),
                                         tr("The account's spam filter"), false, unavailable_);
    spamButton->setProperty(kTagProperty, 19);
    QPushButton* comment = MakeButton(common, "CommentButton", tr("&Comment..."),
                                      tr("The account's comment"), true, unavailable_);
    commonLine->addWidget(spam);
    commonLine->addWidget(spamButton);
    commonLine->addStretch(1);
    commonLine->addWidget(comment);
    headLayout->addWidget(common);
    layout->addWidget(head);

    // The page control of an editor kind is built the first time an account
    // of that kind is shown (ShowPage).
    pages_->editor = BuildEditorStack(this);
    layout->addWidget(pages_->editor.stack, 1);
    accountBinder_ = std::make_unique<RecordBinder>(*this, AccountEditorBindings());
    remoteBinder_ = std::make_unique<RecordBinder>(*this, RemoteAccountEditorBindings());

    connect(saveButton_, &QPushButton::clicked, this, [this] { (void)SaveUserButtonClick(); });
    ConnectChanges(*head);
    ConnectTools(*head);
}

QTabWidget* UserPanel::BuildPage(int page) {
    const auto at = static_cast<std::size_t>(page);
    if (QTabWidget* built = pages_->editor.pages.at(at))
        return built;
    QTabWidget* pages = BuildEditorPage(pages_->editor, page, unavailable_);
    // The binders may have looked for a control of this page before it existed.
    accountBinder_->ForgetControls();
    remoteBinder_->ForgetControls();
    ConnectChanges(*pages);
    ConnectTools(*pages);
    ConnectPolicyButtons();
    if (page == static_cast<int>(EditorPage::MailingList)) {
        members_ = pages->findChild<MemberListPane*>();
        connect(members_, &MemberListPane::Edited, this, [this] {
            if (!loading_)
                SetDirty(true);
        });
        // The members are read when their tab is shown, not with every account.
        connect(pages, &QTabWidget::currentChanged, this, [this] { LoadMembers(); });
    }
    // What the window's start gives every control it holds then.
    NameControlsForScreenReaders(*pages);
    PlaceInFocusChain(*pages);
    return pages;
}

void UserPanel::BuildAllPages() {
    for (int page = 0; page < EditorPageCount; ++page)
        BuildPage(page);
}

void UserPanel::PlaceInFocusChain(QWidget& pages) {
    // A widget joins the window's focus chain at its end, so a page built
    // after the window would follow the Apply button. Its controls go after
    // the panel's last control, where those of a page built with the panel
    // were; only the page shown takes the focus, so the order among the
    // pages is not seen.
    QWidget* previous = nullptr;
    std::vector<QWidget*> moved;
    QWidget* start = window();
    for (QWidget* w = start->nextInFocusChain(); w && w != start; w = w->nextInFocusChain()) {
        if (w->focusPolicy() == Qt::NoFocus || !isAncestorOf(w))
            continue;
        if (pages.isAncestorOf(w) || w == &pages)
            moved.push_back(w);
        else if (moved.empty())
            previous = w;
    }
    if (!previous)
        return;
    for (QWidget* w : moved) {
        QWidget::setTabOrder(previous, w);
        previous = w;
    }
}

UserPanel::~UserPanel() = default;

void UserPanel::SetContext(AccountEditorContext context) {
    context_ = std::move(context);
    ConnectPolicyButtons();
}

TEditForm* UserPanel::LastEditor() const {
    return lastEditor_;
}

QTabWidget* UserPanel::PageControl() const {
    return qobject_cast<QTabWidget*>(pages_->editor.stack->currentWidget());
}

QWidget* UserPanel::Control(const QString& name) const {
    return findChild<QWidget*>(name);
}

QString UserPanel::Title() const {
    return namePanel_->text();
}

void UserPanel::ConnectChanges(const QWidget& root) {
    const auto changed = [this](QObject* sender) {
        if (!loading_)
            UserChange(sender);
    };
    for (auto* edit : root.findChildren<QLineEdit*>()) {
        // The member list's input line is no field of the account.
        if (edit->property("notAccountField").toBool())
            continue;
        connect(edit, &QLineEdit::textChanged, this, [changed, edit] { changed(edit); });
    }
    for (auto* box : root.findChildren<QCheckBox*>())
        connect(box, &QCheckBox::toggled, this, [changed, box] { changed(box); });
    for (auto* radio : root.findChildren<QRadioButton*>()) {
        // Only the button that becomes checked speaks for its group.
        connect(radio, &QRadioButton::toggled, this, [changed, radio](bool on) {
            if (on)
                changed(radio);
        });
    }
    for (auto* combo : root.findChildren<QComboBox*>())
        connect(combo, &QComboBox::currentIndexChanged, this, [changed, combo] { changed(combo); });
    for (auto* list : root.findChildren<QListWidget*>())
        connect(list, &QListWidget::itemChanged, this, [changed, list] { changed(list); });

    for (const char* name : kViewButtons) {
        if (auto* button = root.findChild<QPushButton*>(QString::fromLatin1(name))) {
            const int tag = button->property(kTagProperty).toInt();
            connect(button, &QPushButton::clicked, this, [this, tag] { ListFileViewClick(tag); });
        }
    }
    if (auto* admin = root.findChild<QPushButton*>(QStringLiteral("SpamAdminUsers")))
        connect(admin, &QPushButton::clicked, this, [this] { ListFileViewClick(54); });
    if (auto* domains = root.findChild<QPushButton*>(QStringLiteral("DomainIndexButton")))
        connect(domains, &QPushButton::clicked, this, [this] { DomainIndexButtonClick(); });
    for (std::size_t i = 0; i < kListFileButtons.size(); ++i) {
        if (auto* button = root.findChild<QPushButton*>(QString::fromLatin1(kListFileButtons[i]))) {
            const int tag = static_cast<int>(i) + 1;
            connect(button, &QPushButton::clicked, this, [this, tag] { ListFileButtonClick(tag); });
        }
    }
    for (const char* name : {"FiltersShowButton", "SMSFilterButton"}) {
        if (auto* button = root.findChild<QPushButton*>(QString::fromLatin1(name)))
            connect(button, &QPushButton::clicked, this, [this] { ConditionsButtonClick(); });
    }
    if (auto* schedule = root.findChild<QPushButton*>(QStringLiteral("ScheduleButton")))
        connect(schedule, &QPushButton::clicked, this, [this] { ScheduleButtonClick(); });
    if (auto* catalog = root.findChild<QPushButton*>(QStringLiteral("CatalogButton")))
        connect(catalog, &QPushButton::clicked, this, [this] { CatalogButtonClick(); });
    if (auto* app = root.findChild<QPushButton*>(QStringLiteral("ApplicationButton")))
        connect(app, &QPushButton::clicked, this, [this] { ApplicationButtonClick(); });
    for (const auto& [buttonName, editName] : kOtherPickers) {
        auto* button = root.findChild<QPushButton*>(QString::fromLatin1(buttonName));
        auto* edit = root.findChild<QLineEdit*>(QString::fromLatin1(editName));
        if (button && edit) {
            connect(button, &QPushButton::clicked, this, [this, edit] {
                const QString chosen =
                    fileChooser_ ? fileChooser_()
                                 : QFileDialog::getOpenFileName(this, tr("Open"), QString(),
                                                                tr("All files (*.*)"));
                if (const auto latin1 = ToLatin1(chosen); latin1 && !latin1->empty())
                    edit->setText(FromLatin1(*latin1));
            });
        }
    }
}

void UserPanel::ShowPage(int editorKind, bool listServerMode) {
    editorKind_ = editorKind;
    listServerMode_ = editorKind == EditorKind::MailingList && listServerMode;
    pages_->editor.stack->setCurrentWidget(
        BuildPage(static_cast<int>(PageOf(editorKind_, listServerMode_))));
    if (auto* common = findChild<QWidget*>(QStringLiteral("UserCommonLine")))
        common->setVisible(editorKind_ != EditorKind::RemoteAccount);
}

void UserPanel::Enable(std::string_view name, bool enabled) {
    unavailable_.Enable(this, name, enabled);
}

// ---------------------------------------------------------------------------
// Record and controls

void UserPanel::RecordToControls(const TAccountRecord& record, int editorKind,
                                 bool listServerMode) {
    ShowPage(editorKind, listServerMode);
    const bool wasLoading = loading_;
    loading_ = true;
    const auto page = PageOf(editorKind_, listServerMode_);
    accountBinder_->ToControls(record, static_cast<int>(page));
    // The controls that pack several fields.
    const EditorControls c(this);
    if (page == EditorPage::User) {
        c.SetIndex("UserType", static_cast<int>(record.User().Type()));
        // A disabled log-in shows as the box, never as the stored value.
        const bool disabled = IsLoginDisabledPassword(record.User().Password());
        c.SetChecked("NoPasswordBox", disabled);
        if (disabled) {
            c.SetText("PassEdit", "");
            c.SetText("ConfirmEdit", "");
        }
    }
    if (page == EditorPage::MailingList) {
        const auto m = record.MailingList();
        const ListMembers members = m.MembersOf();
        if (m.Source() == 5) {
            listODBCConnection_ = members.odbc[0] + ";" + members.odbc[1] + ";" + members.odbc[2];
            c.SetText("SQLQuery", members.query);
            c.SetText("ListFileEdit", "");
        } else {
            listODBCConnection_.clear();
            c.SetText("SQLQuery", "");
            c.SetText("ListFileEdit", members.listFile);
        }
        c.SetText("AllowEdit", members.allowFile);
        const ListHeaderHandling headers = m.HeaderHandling();
        c.SetRadio({"DoNotChangeReplyTo", "SetReplyToSender", "SetReplyToValue"},
                   static_cast<int>(headers.replyTo));
        c.SetText("SetReplyToEdit", headers.replyToValue);
        c.SetRadio({"DoNotChangeFrom", "SetFromToSender", "SetFromToValue"},
                   static_cast<int>(headers.from));
        c.SetText("SetFromValue", headers.fromValue);
    }
    loading_ = wasLoading;
}

void UserPanel::ControlsToRecord(TAccountRecord& record) const {
    const auto page = PageOf(editorKind_, listServerMode_);
    if (page == EditorPage::RemoteAccount)
        return;
    accountBinder_->ToRecord(record, static_cast<int>(page));
    // The controls that pack several fields.
    const EditorControls c(this);
    if (page == EditorPage::User) {
        // A choice list showing nothing holds a stored type the editor does
        // not know; it is kept.
        if (const int i = c.Index("UserType"); i >= 0)
            record.User().SetType(static_cast<UserType>(i));
        if (c.Checked("NoPasswordBox")) {
            record.User().SetAnyPassword(false);
            record.User().SetPassword(
                IsLoginDisabledPassword(oldPassword_) ? oldPassword_ : LoginDisabledPassword());
        }
    }
    if (page == EditorPage::MailingList) {
        // The member source is stored by now; the members are packed for it.
        auto m = record.MailingList();
        ListMembers members;
        members.allowFile = c.Text("AllowEdit");
        if (m.Source() == 5) {
            for (int i = 0; i < 3; ++i)
                members.odbc[i] = GetField(listODBCConnection_, i, ';');
            members.query = c.Text("SQLQuery");
        } else {
            members.listFile = c.Text("ListFileEdit");
        }
        m.SetMembersOf(members);
        ListHeaderHandling headers = m.HeaderHandling();
        if (const int i = c.Radio({"DoNotChangeReplyTo", "SetReplyToSender", "SetReplyToValue"});
            i >= 0)
            headers.replyTo = static_cast<ListHeaderChoice>(i);
        headers.replyToValue = c.Text("SetReplyToEdit");
        if (const int i = c.Radio({"DoNotChangeFrom", "SetFromToSender", "SetFromToValue"}); i >= 0)
            headers.from = static_cast<ListHeaderChoice>(i);
        headers.fromValue = c.Text("SetFromValue");
        (void)m.SetHeaderHandling(headers);
    }
}

void UserPanel::RemoteRecordToControls(const TRemoteAccountRecord& r) {
    ShowPage(EditorKind::RemoteAccount, false);
    const bool wasLoading = loading_;
    loading_ = true;
    remoteBinder_->ToControls(r, static_cast<int>(EditorPage::RemoteAccount));
    loading_ = wasLoading;
}

void UserPanel::ControlsToRemoteRecord(TRemoteAccountRecord& r) const {
    remoteBinder_->ToRecord(r, static_cast<int>(EditorPage::RemoteAccount));
    // Where the account belongs: no control's.
    const std::string domain = DomainName();
    r.SetDomain(domain);
    r.SetDomainIndex(remoteDomainIndex_);
    if (newAccount_)
        r.SetFileBase(RemoteFileBase(domain, r.Name()));
    r.SetFolder(r.Folder());
}

// ---------------------------------------------------------------------------
// Loading

std::string UserPanel::DomainName() const {
    if (!context_.installation)
        return {};
    const int32_t index = editorKind_ == EditorKind::RemoteAccount ? remoteDomainIndex_
                                                                   : (domain_ ? domain_->Index : 0);
    return context_.installation->Domains().GetDomainName(index);
}

TUser* UserPanel::CurrentUser() const {
    if (!domain_ || listIndex_ < 0 || listIndex_ >= static_cast<int32_t>(domain_->Accounts.size()))
        return nullptr;
    return domain_->Accounts[static_cast<std::size_t>(listIndex_)].get();
}

std::string UserPanel::FirstAliasShown() const {
    const std::string_view alias =
        BoundControl(AccountFieldDef::Common::Alias, PageOf(editorKind_, listServerMode_));
    return alias.empty() ? std::string() : Trim(FirstPart(EditorControls(this).Text(alias)));
}

void UserPanel::LoadAccountEditor(TDomain& domain, int32_t listIndex, int editorKind,
                                  bool listServerMode, bool newAccount,
                                  const TAccountRecord* pasteRecord) {
    BusyScope busy(*this);
    ClearHeldEdit();
    conditionsFile_.reset();
    comment_.reset();
    imapDelivery_.reset();
    domain_ = &domain;
    listIndex_ = listIndex;
    remoteAccounts_ = nullptr;
    remoteAccount_ = nullptr;
    newAccount_ = newAccount;
    aliasFollowed_.clear();
    TUser* user = CurrentUser();
    if (!user)
        return;
    const std::string domainName =
        context_.installation ? context_.installation->Domains().GetDomainName(domain.Index)
                              : std::string();

    if (!user->Complete && context_.store) {
        auto found = context_.store->FindAccount(user->Record.FirstAlias() + "@" + domainName);
        if (!found.ok())
            Fail();
        else if (found->has_value()) {
            user->Record = (*found)->record;
            user->Fingerprint = RecordFingerprint(user->Record.Bytes());
        }
        user->Complete = true;
    }
    const bool spare = listIndex == static_cast<int32_t>(domain.Accounts.size()) - 1;
    if (spare) {
        // A new account starts from a cleared record, or from the account
        // template of default.ini while "Use Account Defaults" is on.
        user->Record = TAccountRecord();
    }
    if (newAccount && spare && context_.installation)
        user->Record =
            NewAccountRecord(*context_.installation, AccountKindOf(editorKind, listServerMode));
    else if (newAccount)
        SetNewAccountDefaults(user->Record, AccountKindOf(editorKind, listServerMode));
    if (editorKind == EditorKind::MailingList)
        listServerMode = user->Record.MailingList().ListServerFlag() != 0;
    if (pasteRecord)
        user->Record = *pasteRecord;

    // The kind byte follows the editor kind.
    loading_ = true;
    RecordToControls(user->Record, editorKind, listServerMode);
    if (members_)
        members_->Reset();
    LoadMembers();
    loading_ = false;
    const AccountKind kind = AccountKindOf(editorKind_, listServerMode_);
    const TAccountRecord& record = user->Record;
    oldAlias_ = record.Alias();
    oldUsername_ = record.Kind() == AccountKindCode::User ? record.User().Username() : "";
    oldPassword_ = record.Kind() == AccountKindCode::User ? record.User().Password() : "";
    wasIMAP_ = kind == AccountKind::User && record.User().MailboxType() != 0;
    UpdateTitle();
    UserChange(nullptr);
    SetDirty(pasteRecord != nullptr);
}

void UserPanel::LoadRemoteAccountEditor(
    int32_t domainIndex, std::vector<std::unique_ptr<TRemoteAccount>>& remoteAccounts,
    TRemoteAccount* account, const TRemoteAccountRecord* pasteRecord) {
    BusyScope busy(*this);
    ClearHeldEdit();
    domain_ = nullptr;
    listIndex_ = -1;
    remoteDomainIndex_ = domainIndex;
    remoteAccounts_ = &remoteAccounts;
    remoteAccount_ = account;
    newAccount_ = account == nullptr;
    if (pasteRecord) {
        remoteRecord_ = *pasteRecord;
    } else if (account) {
        remoteRecord_ = account->Record;
    } else {
        remoteRecord_ = TRemoteAccountRecord();
        remoteRecord_.SetNoRealNameMatching(true);
    }
    loading_ = true;
    RemoteRecordToControls(remoteRecord_);
    loading_ = false;
    UpdateTitle();
    UserChange(nullptr);
    SetDirty(pasteRecord != nullptr);
}

void UserPanel::UpdateTitle() {
    if (editorKind_ == EditorKind::RemoteAccount) {
        namePanel_->setText(FromLatin1(EditorControls(this).Text("RemoteNameEdit")));
        return;
    }
    const auto page = PageOf(editorKind_, listServerMode_);
    const std::string name =
        newAccount_
            ? std::string()
            : EditorControls(this).Text(BoundControl(AccountFieldDef::Common::NameComment, page));
    namePanel_->setText(FromLatin1(AccountTitle(name, FirstAliasShown(), DomainName())));
}

// ---------------------------------------------------------------------------
// Changes

void UserPanel::SetDirty(bool dirty) {
    saveButton_->setEnabled(dirty);
    if (dirty_ == dirty)
        return;
    dirty_ = dirty;
    emit DirtyChanged(dirty);
}

void UserPanel::Fail() {
    if (context_.reportFailure)
        context_.reportFailure();
}

void UserPanel::WriteFailed(const Status& status) {
    if (!IsStaleRecordRefusal(status)) {
        Fail();
        return;
    }
    // The edits cannot be stored where they were meant to go; the list that
    // is reloaded next shows what is there now.
    context_.notifier->Message(NoticeKind::Warning, status.message());
    SetDirty(false);
    emit StaleWriteRefused();
}

// ---------------------------------------------------------------------------
// Saving

bool UserPanel::SaveUserButtonClick() {
    if (!context_.installation || !context_.store || !context_.notifier)
        return false;
    // A held edit belongs to no account of this store.
    if (held_)
        return false;
    BusyScope busy(*this);
    if (editorKind_ == EditorKind::RemoteAccount)
        return SaveRemoteAccount();
    // The node and the domain whose record the editor shows; they cannot
    // change while the save waits for the link (selection changes wait).
    TUser* user = CurrentUser();
    TDomain* domain = domain_;
    if (!user || !domain)
        return false;

    // The record holds Latin-1: a character it cannot hold is refused, named,
    // before anything is stored.
    const QString packed[] = {QStringLiteral("AllowEdit"), QStringLiteral("SQLQuery"),
                              QStringLiteral("ListFileEdit"), QStringLiteral("SetReplyToEdit"),
                              QStringLiteral("SetFromValue")};
    if (!accountBinder_->CheckTexts(context_.notifier,
                                    static_cast<int>(PageOf(editorKind_, listServerMode_))))
        return false;
    for (const QString& name : packed)
        if (!CheckLatin1Fields({findChild<QLineEdit*>(name)}, context_.notifier))
            return false;
    TAccountRecord record = user->Record;
    record.SetKind(KindCodeOf(editorKind_, listServerMode_));
    ControlsToRecord(record);
    // Member edits go to the list file; a list without one gets the file
    // named after its alias, as the ":" button names it (shown once saved).
    const bool writeMembers = MembersFromListFile() && members_ && members_->HasEdits();
    if (writeMembers && record.MailingList().MembersOf().listFile.empty() &&
        !FirstAliasShown().empty()) {
        ListMembers members = record.MailingList().MembersOf();
        members.listFile = DomainName() + "\\" + FirstAliasShown() + ".txt";
        record.MailingList().SetMembersOf(members);
    }
    ApplyConditionsFile(record);
    if (comment_)
        record.SetNameComment(record.DisplayName(), *comment_);

    AccountSaveRequest request;
    request.record = &record;
    const bool loginDisabled =
        record.Kind() == AccountKindCode::User && EditorControls(this).Checked("NoPasswordBox");
    request.confirmation =
        loginDisabled ? record.User().Password() : EditorControls(this).Text("ConfirmEdit");
    request.newAccount = newAccount_;
    request.oldUsername = oldUsername_;
    request.oldPassword = oldPassword_;
    request.oldAlias = oldAlias_;
    request.domainIndex = domain_->Index;
    request.domainName = DomainName();
    const AccountCheckOutcome outcome =
        CheckAccountSave(request, context_.installation->Settings(), *context_.store);
    if (outcome.result == AccountCheckOutcome::Result::Refused) {
        RefuseSave(outcome, record);
        return false;
    }
    if (outcome.result == AccountCheckOutcome::Result::StoreFailed) {
        Fail();
        return false;
    }
    // Written only once every check has passed, so a refused save leaves no
    // file behind in a mailbox directory that may never be used.
    if (newAccount_ && record.Kind() == AccountKindCode::User &&
        record.User().Type() == UserType::DomainAdministrator && !EnsureAdministeredDomains()) {
        Fail();
        return false;
    }

    const bool wasNew = newAccount_;
    // Locally the record and its member list are one change: a failure or a
    // crash between the two writes leaves the old pair. Through a Control
    // service (or with the accounts in a database) they are two writes, the
    // record first: the list then never names members of another list of
    // the same address, and a failure between them leaves the stored record
    // with the member file as it was, which the server reads as a whole list.
    const std::string listFile = record.MailingList().MembersOf().listFile;
    std::optional<AccountFileIntent> together;
    if (writeMembers && !context_.remoteMode && !listFile.empty()) {
        together.emplace(*context_.installation, DomainName(),
                         ConfigRelativePath(context_.installation->Paths(), listFile));
        if (const Status begun = together->Begin(); !begun) {
            context_.notifier->Message(NoticeKind::Warning,
                                       "The list was not saved: " + begun.message());
            return false;
        }
    }
    StoreResult<int32_t> saved = Status::Failure("");
    if (wasNew) {
        // The alias check above and the append are one step of the store (of
        // the Control service, remotely): an account of the same address added
        // by another administrator meanwhile refuses as the check would have.
        const auto added = remote::AddAccountWhileAliasFree(*context_.store, *context_.installation,
                                                            domain->Index, record);
        if (added && !added->has_value()) {
            AccountCheckOutcome taken;
            taken.result = AccountCheckOutcome::Result::Refused;
            taken.check = AccountCheck::AliasFree;
            taken.message = std::string(kCheckAliasDuplicityMessage);
            RefuseSave(taken, record);
            return false;
        }
        saved = added ? StoreResult<int32_t>(**added) : StoreResult<int32_t>(added.status());
    } else {
        saved =
            context_.store->SaveAccount(domain->Index, record, user->Position, user->Fingerprint);
    }
    if (!saved.ok()) {
        if (together)
            together->Rollback();
        WriteFailed(saved.status());
        return false;
    }
    // The members follow the record that names their file: a list whose
    // save was refused never writes them.
    Status membersWritten = writeMembers ? WriteMembers(listFile) : Status::Ok();
    if (together && together->Covers()) {
        if (membersWritten.ok())
            membersWritten = together->Commit();
        if (!membersWritten.ok()) {
            together->Rollback();
            // Nothing of the save stands; the editor keeps every edit.
            context_.notifier->Message(NoticeKind::Warning,
                                       "The list was not saved: its member list could not be "
                                       "written: " +
                                           membersWritten.message() +
                                           " Nothing was changed; Save tries again.");
            return false;
        }
    } else if (together) {
        (void)together->Commit(); // the lock alone
    }
    user->Record = record;
    user->Position = *saved;
    user->Complete = true;
    user->Fingerprint = RecordFingerprint(record.Bytes());
    if (wasNew) {
        user->ListIndex = listIndex_;
        auto spare = std::make_unique<TUser>();
        spare->ListIndex = static_cast<int32_t>(domain_->Accounts.size());
        domain_->Accounts.push_back(std::move(spare));
        ++domain_->AccountTotal;
    }
    newAccount_ = false;
    conditionsFile_.reset(); // the record names it now
    comment_.reset();
    imapDelivery_.reset();
    oldAlias_ = record.Alias();
    oldUsername_ = record.Kind() == AccountKindCode::User ? record.User().Username() : "";
    oldPassword_ = record.Kind() == AccountKindCode::User ? record.User().Password() : "";
    // Show what was stored (a mailing list holds one header choice per way).
    loading_ = true;
    RecordToControls(record, editorKind_, listServerMode_);
    loading_ = false;
    ApplyEnabling();
    UpdateTitle();
    SetDirty(!membersWritten.ok());
    emit AccountSaved(domain_, user, wasNew);
    if (!membersWritten.ok()) {
        // The record is stored; the member edits stay for the next Save.
        context_.notifier->Message(
            NoticeKind::Warning,
            "The list was saved, but its member list was not written: " +
                membersWritten.message() + " The member changes are kept; Save writes them again.");
        return false;
    }
    return true;
}

// A refused check: its message, and the field at fault takes the focus and
// is marked; the status line says which field and what in it.
void UserPanel::RefuseSave(const AccountCheckOutcome& outcome, const TAccountRecord& record) {
    context_.notifier->Message(NoticeKind::Warning, outcome.message);
    if (const auto refusal = DescribeSaveRefusal(outcome.check, record)) {
        const EditorPage page = PageOf(editorKind_, listServerMode_);
        std::string_view control;
        switch (refusal->field) {
        case RefusedField::Username:
            control = BoundControl(AccountFieldDef::User::Username, page);
            break;
        case RefusedField::Alias:
            control = BoundControl(AccountFieldDef::Common::Alias, page);
            break;
        case RefusedField::MailboxPath:
            control = BoundControl(AccountFieldDef::User::MailboxPath, page);
            break;
        case RefusedField::Password:
            control = BoundControl(AccountFieldDef::User::Password, page);
            break;
        case RefusedField::Confirmation:
            control = "ConfirmEdit";
            break;
        }
        if (!control.empty())
            MarkFieldAtFault(Control(FromLatin1(control)), QString::fromStdString(refusal->status));
    }
}

bool UserPanel::SaveRemoteAccount() {
    if (!remoteBinder_->CheckTexts(context_.notifier, static_cast<int>(EditorPage::RemoteAccount)))
        return false;
    TRemoteAccountRecord record = remoteRecord_;
    ControlsToRemoteRecord(record);
    auto schedule = context_.files ? context_.files->ReadWholeFile(
                                         context_.installation->Paths().ConfigFile("schedule.cfg"))
                                   : StoreResult<std::string>(std::string());
    const bool globalSchedule = schedule.ok() && GlobalScheduleSet(*schedule);
    if (!RemoteAccountComplete(record, globalSchedule)) {
        context_.notifier->Message(NoticeKind::Error, kCheckRemoteAccountMessage);
        return false;
    }
    const bool wasNew = newAccount_;
    const auto written = context_.store->WriteRemoteAccount(
        record, wasNew ? -1 : remoteAccount_->Position, wasNew ? 0 : remoteAccount_->Fingerprint);
    if (!written.ok()) {
        WriteFailed(written.status());
        return false;
    }
    remoteRecord_ = record;
    if (wasNew) {
        auto account = std::make_unique<TRemoteAccount>();
        account->Position = *written;
        account->Record = record;
        account->Fingerprint = RecordFingerprint(record.Bytes());
        remoteAccount_ = account.get();
        remoteAccounts_->push_back(std::move(account));
    } else {
        remoteAccount_->Record = record;
        remoteAccount_->Fingerprint = RecordFingerprint(record.Bytes());
    }
    newAccount_ = false;
    UpdateTitle();
    SetDirty(false);
    emit RemoteAccountSaved(remoteAccount_, wasNew);
    return true;
}

} // namespace kestrova
