#include "console/accounts/UserPanel.h"

#include "console/accounts/AccountEditorPages.h"
#include "console/accounts/ListFiles.h"
#include "console/accounts/TEditForm.h"
#include "console/main/ConsoleText.h"
#include "console/main/RecordBinder.h"
#include "consolecore/AccountEditorBindings.h"
#include "remote/client/ConfigFileAccess.h"
#include "store/accounts/AccountEditorRules.h"
#include "store/accounts/AccountKinds.h"
#include "store/accounts/AccountSaveChecks.h"
#include "store/accounts/ListFileTable.h"
#include "store/install/Installation.h"
#include "store/install/InstallationLock.h"
#include "store/install/StoreAccess.h"
#include "support/Notifier.h"
#include "support/PathForm.h"
#include "support/Strings.h"

#include <QAbstractButton>
#include <QButtonGroup>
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
#include <charconv>
#include <initializer_list>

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
constexpr std::array<const char*, 8> kListFileEdits{
    "ListFileEdit",     "SubListFileEdit",    "HeaderEdit", "FooterEdit",
    "ListServHelpEdit", "ListServerListFile", "AllowEdit",  "LeaveEdit"};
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

int64_t DecimalOf(const std::string& text) {
    const std::string trimmed = Trim(text);
    int64_t value = 0;
    const auto [end, error] =
        std::from_chars(trimmed.data(), trimmed.data() + trimmed.size(), value);
    if (error != std::errc() || end != trimmed.data() + trimmed.size())
        return 0;
    return value;
}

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
    head->setStyleSheet(QStringLiteral(
        "#UserPanelHead { background: #ffffff; border-bottom: 1px solid #d9dfe7; }"));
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
    saveButton_->setStyleSheet(QStringLiteral(
        "QPushButton:enabled { background: #2f6fb3; color: #ffffff; border: 1px solid #255d98;"
        " border-radius: 3px; } QPushButton:enabled:hover { background: #3a7cc2; }"));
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
                                      tr("The account's comment"), false, unavailable_);
    commonLine->addWidget(spam);
    commonLine->addWidget(spamButton);
    commonLine->addStretch(1);
    commonLine->addWidget(comment);
    headLayout->addWidget(common);
    layout->addWidget(head);

    pages_->editor = BuildEditorPages(this, unavailable_);
    layout->addWidget(pages_->editor.stack, 1);
    accountBinder_ = std::make_unique<RecordBinder>(*this, AccountEditorBindings());
    remoteBinder_ = std::make_unique<RecordBinder>(*this, RemoteAccountEditorBindings());

    connect(saveButton_, &QPushButton::clicked, this, [this] { (void)SaveUserButtonClick(); });
    ConnectChanges();
    ShowPage(EditorKind::User, false);
}

UserPanel::~UserPanel() = default;

void UserPanel::SetContext(AccountEditorContext context) {
    context_ = std::move(context);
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

void UserPanel::ConnectChanges() {
    const auto changed = [this](QObject* sender) {
        if (!loading_)
            UserChange(sender);
    };
    for (auto* edit : findChildren<QLineEdit*>())
        connect(edit, &QLineEdit::textChanged, this, [changed, edit] { changed(edit); });
    for (auto* box : findChildren<QCheckBox*>())
        connect(box, &QCheckBox::toggled, this, [changed, box] { changed(box); });
    for (auto* radio : findChildren<QRadioButton*>()) {
        // Only the button that becomes checked speaks for its group.
        connect(radio, &QRadioButton::toggled, this, [changed, radio](bool on) {
            if (on)
                changed(radio);
        });
    }
    for (auto* combo : findChildren<QComboBox*>())
        connect(combo, &QComboBox::currentIndexChanged, this, [changed, combo] { changed(combo); });
    for (auto* list : findChildren<QListWidget*>())
        connect(list, &QListWidget::itemChanged, this, [changed, list] { changed(list); });

    for (const char* name : kViewButtons) {
        if (auto* button = findChild<QPushButton*>(QString::fromLatin1(name))) {
            const int tag = button->property(kTagProperty).toInt();
            connect(button, &QPushButton::clicked, this, [this, tag] { ListFileViewClick(tag); });
        }
    }
    if (auto* admin = findChild<QPushButton*>(QStringLiteral("SpamAdminUsers")))
        connect(admin, &QPushButton::clicked, this, [this] { ListFileViewClick(54); });
    if (auto* domains = findChild<QPushButton*>(QStringLiteral("DomainIndexButton")))
        connect(domains, &QPushButton::clicked, this, [this] { DomainIndexButtonClick(); });
    for (std::size_t i = 0; i < kListFileButtons.size(); ++i) {
        if (auto* button = findChild<QPushButton*>(QString::fromLatin1(kListFileButtons[i]))) {
            const int tag = static_cast<int>(i) + 1;
            connect(button, &QPushButton::clicked, this, [this, tag] { ListFileButtonClick(tag); });
        }
    }
    if (auto* app = findChild<QPushButton*>(QStringLiteral("ApplicationButton")))
        connect(app, &QPushButton::clicked, this, [this] { ApplicationButtonClick(); });
    for (const auto& [buttonName, editName] : kOtherPickers) {
        auto* button = findChild<QPushButton*>(QString::fromLatin1(buttonName));
        auto* edit = findChild<QLineEdit*>(QString::fromLatin1(editName));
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
    const auto page = static_cast<std::size_t>(PageOf(editorKind_, listServerMode_));
    pages_->editor.stack->setCurrentWidget(pages_->editor.pages[page]);
    if (auto* common = findChild<QWidget*>(QStringLiteral("UserCommonLine")))
        common->setVisible(editorKind_ != EditorKind::RemoteAccount);
}

// ---------------------------------------------------------------------------
// Control access

namespace {

template <class W> W* Find(const QWidget* root, std::string_view name) {
    return root->findChild<W*>(FromLatin1(name));
}

} // namespace

namespace {

class Controls {
public:
    explicit Controls(const QWidget* root) : root_(root) {}

    std::string Text(std::string_view name) const {
        const auto* edit = Find<QLineEdit>(root_, name);
        return edit ? ToLatin1(edit->text()).value_or(std::string()) : std::string();
    }
    void SetText(std::string_view name, std::string_view text) const {
        if (auto* edit = Find<QLineEdit>(root_, name))
            edit->setText(FromLatin1(text));
    }
    int64_t Number(std::string_view name) const { return DecimalOf(Text(name)); }
    void SetNumber(std::string_view name, int64_t value) const {
        SetText(name, std::to_string(value));
    }
    bool Checked(std::string_view name) const {
        const auto* button = Find<QAbstractButton>(root_, name);
        return button && button->isChecked();
    }
    void SetChecked(std::string_view name, bool on) const {
        if (auto* button = Find<QAbstractButton>(root_, name))
            button->setChecked(on);
    }
    int Index(std::string_view name) const {
        const auto* combo = Find<QComboBox>(root_, name);
        return combo ? combo->currentIndex() : -1;
    }
    // A value the list does not hold selects nothing, and is kept on the way back.
    void SetIndex(std::string_view name, int64_t index) const {
        if (auto* combo = Find<QComboBox>(root_, name))
            combo->setCurrentIndex(index >= 0 && index < combo->count() ? static_cast<int>(index)
                                                                        : -1);
    }
    // Radio buttons of one group: which one is checked (-1 for none).
    int Radio(std::initializer_list<const char*> names) const {
        int i = 0;
        for (const char* name : names) {
            if (Checked(name))
                return i;
            ++i;
        }
        return -1;
    }
    // Checks the radio button at `index`; none for an index outside the group
    // (a stored value the editor does not know, kept on the way back).
    void SetRadio(std::initializer_list<const char*> names, int64_t index) const {
        int i = 0;
        for (const char* name : names) {
            auto* radio = Find<QRadioButton>(root_, name);
            if (!radio)
                continue;
            QButtonGroup* group = radio->group();
            if (i == index) {
                radio->setChecked(true);
            } else if (radio->isChecked() && group) {
                group->setExclusive(false);
                radio->setChecked(false);
                group->setExclusive(true);
            } else {
                radio->setChecked(false);
            }
            ++i;
        }
    }

private:
    const QWidget* root_;
};

} // namespace

void UserPanel::Enable(const char* name, bool enabled) {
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
    const Controls c(this);
    if (page == EditorPage::User)
        c.SetIndex("UserType", static_cast<int>(record.User().Type()));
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
    const Controls c(this);
    if (page == EditorPage::User) {
        // A choice list showing nothing holds a stored type the editor does
        // not know; it is kept.
        if (const int i = c.Index("UserType"); i >= 0)
            record.User().SetType(static_cast<UserType>(i));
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
    return alias.empty() ? std::string() : Trim(FirstPart(Controls(this).Text(alias)));
}

void UserPanel::LoadAccountEditor(TDomain& domain, int32_t listIndex, int editorKind,
                                  bool listServerMode, bool newAccount,
                                  const TAccountRecord* pasteRecord) {
    BusyScope busy(*this);
    domain_ = &domain;
    listIndex_ = listIndex;
    remoteAccounts_ = nullptr;
    remoteAccount_ = nullptr;
    newAccount_ = newAccount;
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
        // A new account starts from a cleared record (templates are not
        // available in this version).
        user->Record = TAccountRecord();
    }
    if (newAccount)
        SetNewAccountDefaults(user->Record, AccountKindOf(editorKind, listServerMode));
    if (editorKind == EditorKind::MailingList)
        listServerMode = user->Record.MailingList().ListServerFlag() != 0;
    if (pasteRecord)
        user->Record = *pasteRecord;

    // The kind byte follows the editor kind.
    loading_ = true;
    RecordToControls(user->Record, editorKind, listServerMode);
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
        namePanel_->setText(FromLatin1(Controls(this).Text("RemoteNameEdit")));
        return;
    }
    const auto page = PageOf(editorKind_, listServerMode_);
    const std::string name =
        newAccount_ ? std::string()
                    : Controls(this).Text(BoundControl(AccountFieldDef::Common::NameComment, page));
    namePanel_->setText(FromLatin1(AccountTitle(name, FirstAliasShown(), DomainName())));
}

// ---------------------------------------------------------------------------
// Changes

void UserPanel::UserChange(QObject* sender) {
    SetDirty(true);
    ApplyEnabling();
    const int tag = sender ? sender->property(kTagProperty).toInt() : 0;
    const Controls c(this);
    if (tag == 7)
        c.SetText("ConfirmEdit", c.Text("PassEdit"));
    if (tag == 6 && newAccount_) {
        const std::string alias = Trim(FirstPart(c.Text("AliasEdit")));
        c.SetText("MailboxEdit", alias);
        c.SetText("MailBoxPathEdit", DefaultMailboxPath(DomainName(), alias));
        c.SetText("PassEdit", alias);
        c.SetText("ConfirmEdit", alias);
        c.SetText("NameEdit", DefaultDisplayName(alias));
    }
    if (newAccount_ || editorKind_ == EditorKind::RemoteAccount)
        UpdateTitle();
}

void UserPanel::ApplyEnabling() {
    const Controls c(this);
    switch (PageOf(editorKind_, listServerMode_)) {
    case EditorPage::User: {
        const bool path = !c.Checked("RemoteAddressRadio");
        const bool imap = c.Index("AccountType") > 0;
        for (const char* name : {"MailBoxPathEdit", "AccountType", "MailboxEdit"})
            Enable(name, path);
        Enable("RemoteAddressEdit", !path);
        Enable("IMAPSettingButton", path && imap);
        Enable("SharedFoldersButton", path && imap);
        Enable("LimitSizeEdit", c.Checked("LimitMailBox"));
        Enable("DeleteMailEdit", c.Checked("DeleteMailOlderBox"));
        Enable("ForwardMailEdit", c.Checked("ForwardMailBox"));
        Enable("ForwardOlderEdit", c.Checked("ForwardMailBox"));
        Enable("NTPasswordEdit", c.Checked("NTPassword"));
        const bool respond = c.Index("RespondBox") > 0;
        for (const char* name : {"ReplyFromEdit", "ReplyOnlyBox", "RespondWithEdit",
                                 "RespondEditButton", "RespondButView", "NoRespondFor"})
            Enable(name, respond);
        const bool valid = c.Checked("AccountValid");
        for (const char* name : {"ValidTillDate", "ValidTill", "ValidityWarning"})
            Enable(name, valid);
        Enable("DeleteExpire", valid || c.Number("ExpireInactiveEdit") != 0);
        const bool warn = valid && c.Checked("ValidityWarning");
        for (const char* name :
             {"ValidityWarningEdit", "ValidityFileEdit", "ValdityButtonFile", "ValidityButtonView"})
            Enable(name, warn);
        Enable("DomainIndexButton", c.Index("UserType") == 2);
        Enable("SpamAdminUsers", c.Checked("SpamAdmin"));
        break;
    }
    case EditorPage::RemoteAccount: {
        const bool pop = c.Checked("DomainPOP");
        for (const char* name : {"DoNames", "XEnvelopeTo", "NoReceived"})
            Enable(name, pop);
        Enable("OtherRAHeader", pop && c.Checked("XEnvelopeTo"));
        Enable("IfEmailMatch", pop && c.Checked("DoNames"));
        Enable("StopParsingReceived", pop && !c.Checked("NoReceived"));
        Enable("RemoteDeleteOlder", c.Checked("LeaveBox"));
        Enable("RemoteDeleteCount", c.Checked("LeaveBox"));
        Enable("ConvertDomainName", c.Checked("ConvertDomainNameBox"));
        Enable("EmaiLAddrRouteButton", c.Checked("EmailAddressRouting"));
        break;
    }
    case EditorPage::Executable:
        Enable("ParameterEdit", c.Checked("ExecExec"));
        Enable("ParamButton", c.Checked("ExecExec"));
        break;
    case EditorPage::ListServer:
        Enable("ListServPassword", c.Checked("ModeratedListServer"));
        break;
    case EditorPage::MailingList: {
        const bool odbc = c.Index("SendAllMail") == 1;
        for (const char* name : {"MailODBCButton", "SQLQuery", "TestSQL"})
            Enable(name, odbc);
        for (const char* name : {"ListFileEdit", "ListFileButton", "ListFileView"})
            Enable(name, !odbc);
        Enable("SetFromValue", c.Checked("SetFromToValue"));
        Enable("SetReplyToEdit", c.Checked("SetReplyToValue"));
        const bool moderated = c.Checked("ModeratedMailingListBox");
        Enable("ServerModeratedBox", moderated);
        Enable("ModeratedPasswordEdit", moderated);
        Enable("CopyToOwner", !moderated);
        Enable("MaxMailListSizeEdit", c.Checked("MaxMailListSize"));
        break;
    }
    case EditorPage::StaticRoute: {
        const int action = c.Index("SRActiveBox");
        Enable("ExternalDomain", action == 0 || action == 1);
        // The address of the copy goes with its box.
        Enable("SRSaveTo", (action == 0 || action == 1) && c.Checked("ExternalDomain"));
        Enable("SRValueEdit", action >= 0 && action <= 2);
        Enable("FiltersShowButton", c.Checked("DefaultFilterRadio"));
        const bool external = c.Checked("ExternalFilterRadio");
        for (const char* name :
             {"ExternalFilterEdit", "ExternalFilterButton", "SRStdCall", "SRCdecl", "SRExecutable"})
            Enable(name, external);
        break;
    }
    case EditorPage::Notification:
        Enable("SMSSendBox", c.Checked("SMSFilterRadio"));
        Enable("SMSFilterButton", c.Checked("SMSFilterRadio"));
        break;
    default:
        break;
    }
    Enable("UserAntiSpamButton", c.Checked("UserAntiSpamFilter"));
}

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
    BusyScope busy(*this);
    if (editorKind_ == EditorKind::RemoteAccount)
        return SaveRemoteAccount();
    // The node and the domain whose record the editor shows; they cannot
    // change while the save waits for the link (selection changes wait).
    TUser* user = CurrentUser();
    TDomain* domain = domain_;
    if (!user || !domain)
        return false;

    TAccountRecord record = user->Record;
    record.SetKind(KindCodeOf(editorKind_, listServerMode_));
    ControlsToRecord(record);

    AccountSaveRequest request;
    request.record = &record;
    request.confirmation = Controls(this).Text("ConfirmEdit");
    request.newAccount = newAccount_;
    request.oldUsername = oldUsername_;
    request.oldPassword = oldPassword_;
    request.oldAlias = oldAlias_;
    request.domainIndex = domain_->Index;
    request.domainName = DomainName();
    const AccountCheckOutcome outcome =
        CheckAccountSave(request, context_.installation->Settings(), *context_.store);
    if (outcome.result == AccountCheckOutcome::Result::Refused) {
        context_.notifier->Message(NoticeKind::Warning, outcome.message);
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
    const auto saved = context_.store->SaveAccount(
        domain->Index, record, wasNew ? -1 : user->Position, wasNew ? 0 : user->Fingerprint);
    if (!saved.ok()) {
        WriteFailed(saved.status());
        return false;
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
    oldAlias_ = record.Alias();
    oldUsername_ = record.Kind() == AccountKindCode::User ? record.User().Username() : "";
    oldPassword_ = record.Kind() == AccountKindCode::User ? record.User().Password() : "";
    // Show what was stored (a mailing list holds one header choice per way).
    loading_ = true;
    RecordToControls(record, editorKind_, listServerMode_);
    loading_ = false;
    ApplyEnabling();
    UpdateTitle();
    SetDirty(false);
    emit AccountSaved(domain_, user, wasNew);
    return true;
}

bool UserPanel::SaveRemoteAccount() {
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

// ---------------------------------------------------------------------------
// Files

std::string UserPanel::MailboxDirectoryShown() const {
    TAccountRecord record;
    if (const TUser* user = CurrentUser())
        record = user->Record;
    record.SetKind(AccountKindCode::User);
    const std::string path = Controls(this).Text("MailBoxPathEdit");
    record.User().SetMailboxPath(path.empty() ? path : IncludeBackslash(path));
    return MailboxDirectory(*context_.installation, record).value_or(std::string());
}

bool UserPanel::EnsureAdministeredDomains() {
    const std::string directory = MailboxDirectoryShown();
    if (directory.empty())
        return true;
    const std::string file = directory + std::string(AdministeredDomainsFileName);
    auto bytes = context_.files->ReadWholeFile(file);
    if (!bytes.ok())
        return false;
    if (!bytes->empty())
        return true;
    return context_.files->WriteWholeFile(file, InitialAdministeredDomains(DomainName())).ok();
}

void UserPanel::OpenFile(const std::string& fileName, const std::string& example, bool localOnly) {
    if (!context_.installation || !context_.files || !context_.notifier)
        return;
    TextEditorContext editor{context_.installation, context_.files, context_.notifier,
                             context_.preferences, window()};
    if (TEditForm* form = OpenTextEditor(editor, fileName, example, false, false, localOnly))
        lastEditor_ = form;
}

void UserPanel::ListFileViewClick(int tag) {
    if (!context_.installation)
        return;
    const Controls c(this);
    const InstallPaths& paths = context_.installation->Paths();
    const std::string domain = DomainName();
    const auto field = [&c](const char* name) {
        return c.Text(name);
    };
    const auto remoteFile = [&](std::string_view extension) {
        TRemoteAccountRecord& r = remoteRecord_;
        if (newAccount_)
            r.SetFileBase(RemoteFileBase(domain, c.Text("RemoteNameEdit")));
        if (r.FileBase().empty())
            return;
        OpenFile(r.FileBase() + std::string(extension), extension == ".rt" ? "redirect.dat" : "");
    };
    switch (tag) {
    case 1:
        if (field("ListFileEdit").empty() && !FirstAliasShown().empty())
            c.SetText("ListFileEdit", domain + "\\" + FirstAliasShown() + ".txt");
        OpenFile(field("ListFileEdit"), "listfile.dat");
        return;
    case 2:
        OpenFile(field("SubListFileEdit"), "");
        return;
    case 3: {
        if (field("RespondWithEdit").empty())
            c.SetText("RespondWithEdit", FirstAliasShown() + ".txt");
        const std::string name = field("RespondWithEdit");
        if (!name.empty())
            OpenFile(ResponderFilePath(paths, domain, name), "variables.dat");
        return;
    }
    case 4:
        OpenFile(field("ValidityFileEdit"), "");
        return;
    case 5:
        OpenFile(field("HeaderEdit"), "");
        return;
    case 6:
        OpenFile(field("FooterEdit"), "");
        return;
    case 7:
        OpenFile(field("ListServHelpEdit"), "");
        return;
    case 22:
        OpenFile(field("TextFileNEdit"), "");
        return;
    case 23:
    case 54: {
        const std::string directory = MailboxDirectoryShown();
        if (!directory.empty())
            OpenFile(directory + (tag == 23 ? "norespond.dat" : "spamadmin.dat"), "");
        return;
    }
    case 32:
        remoteFile(".hdr");
        return;
    case 37:
        remoteFile(".dom");
        return;
    case 38:
        remoteFile(".rt");
        return;
    case 35:
        OpenFile(FirstPart(field("ListServerListFile")), "");
        return;
    case 40:
        OpenFile(field("AllowEdit"), "");
        return;
    case 41:
        OpenFile(field("LeaveEdit"), "");
        return;
    default:
        break;
    }
    // The global lists and the console's own files.
    if (!context_.files || !context_.notifier)
        return;
    TextEditorContext editor{context_.installation, context_.files, context_.notifier,
                             context_.preferences, window()};
    if (TEditForm* form = OpenListFile(editor, tag))
        lastEditor_ = form;
}

void UserPanel::ListFileButtonClick(int tag) {
    if (tag < 1 || tag > static_cast<int>(kListFileEdits.size()))
        return;
    const QString chosen = fileChooser_ ? fileChooser_()
                                        : QFileDialog::getOpenFileName(this, tr("Open"), QString(),
                                                                       tr("All files (*.*)"));
    if (!chosen.isEmpty())
        Controls(this).SetText(kListFileEdits[static_cast<std::size_t>(tag - 1)],
                               ToLatin1(chosen).value_or(std::string()));
}

void UserPanel::ApplicationButtonClick() {
    const QString chosen = fileChooser_ ? fileChooser_()
                                        : QFileDialog::getOpenFileName(this, tr("Open"), QString(),
                                                                       tr("All files (*.*)"));
    if (!chosen.isEmpty())
        Controls(this).SetText("ApplicationEdit", ToLatin1(chosen).value_or(std::string()));
}

void UserPanel::DomainIndexButtonClick() {
    if (!context_.installation || !context_.files)
        return;
    const std::string directory = MailboxDirectoryShown();
    if (directory.empty())
        return;
    if (!EnsureAdministeredDomains()) {
        Fail();
        return;
    }
    OpenFile(directory + std::string(AdministeredDomainsFileName), "domain.dat");
}

} // namespace kestrova
