/*
 * Decides which account editor controls are enabled. Each editor page has a rule function that
 * reads the current control states through EditorControls and calls an enabler once per control
 * name. kPageRules maps the page of the current editor kind to its function. UserChange marks the
 * panel dirty and reapplies the rules after every change. For a new account it also copies the
 * alias into the mailbox, path and display name while those fields still hold what the previous
 * alias produced, and aliasFollowed_ carries that previous alias from one change to the next.
 */
#include "console/accounts/AccountEditorPages.h"
#include "console/accounts/EditorControls.h"
#include "console/accounts/UserPanel.h"
#include "consolecore/PasswordHint.h"
#include "store/accounts/AccountEditorRules.h"
#include "store/accounts/AccountRecord.h"
#include "store/install/Installation.h"
#include "support/Strings.h"

#include <QLabel>
#include <array>
#include <functional>

// The account editor's change handler and its enabling rules, one set of
// rules per page.

namespace kestrova {

namespace {

using Enabler = std::function<void(std::string_view, bool)>;
using PageRules = void (*)(const EditorControls&, const Enabler&);

// The mailbox path, type and mailbox edits are enabled only while the remote address radio is off.
// The IMAP and shared folder buttons also need an AccountType index above 0, so index 0 disables
// them even with a local path.
void UserRules(const EditorControls& c, const Enabler& enable) {
    const bool path = !c.Checked("RemoteAddressRadio");
    const bool imap = c.Index("AccountType") > 0;
    for (const char* name : {"MailBoxPathEdit", "AccountType", "MailboxEdit"})
        enable(name, path);
    enable("RemoteAddressEdit", !path);
    enable("IMAPSettingButton", path && imap);
    enable("SharedFoldersButton", path && imap);
    enable("LimitSizeEdit", c.Checked("LimitMailBox"));
    enable("DeleteMailEdit", c.Checked("DeleteMailOlderBox"));
    enable("ForwardMailEdit", c.Checked("ForwardMailBox"));
    enable("ForwardOlderEdit", c.Checked("ForwardMailBox"));
    enable("NTPasswordEdit", c.Checked("NTPassword"));
    const bool password = !c.Checked("NoPasswordBox");
    for (const char* name :
         {"PassEdit", "ConfirmEdit", "ShowPasswordButton", "GenPassButton", "AnyPassBox"})
        enable(name, password);
    // RespondBox index 0 disables every responder control, and any higher index enables them all.
    const bool respond = c.Index("RespondBox") > 0;
    for (const char* name : {"ReplyFromEdit", "ReplyOnlyBox", "RespondWithEdit",
                             "RespondEditButton", "RespondButView", "NoRespondFor"})
        enable(name, respond);
    const bool valid = c.Checked("AccountValid");
    for (const char* name : {"ValidTillDate", "ValidTill", "ValidityWarning"})
        enable(name, valid);
    // DeleteExpire stays enabled without a validity date whenever ExpireInactiveEdit holds a
    // nonzero number: valid off with 30 gives true, and valid off with 0 gives false.
    enable("DeleteExpire", valid || c.Number("ExpireInactiveEdit") != 0);
    // The warning fields need both boxes. With AccountValid off they stay disabled even if
    // ValidityWarning is still checked, because that box is itself disabled above.
    const bool warn = valid && c.Checked("ValidityWarning");
    for (const char* name :
         {"ValidityWarningEdit", "ValidityFileEdit", "ValdityButtonFile", "ValidityButtonView"})
        enable(name, warn);
    // Only UserType index 2 enables the button that DomainIndexButtonClick answers with the
    // administered domains list.
    enable("DomainIndexButton", c.Index("UserType") == 2);
    enable("SpamAdminUsers", c.Checked("SpamAdmin"));
}

// Every header parsing option depends on DomainPOP, and each dependent edit also needs its own
// box. StopParsingReceived is the inverse case: it is enabled only while NoReceived is unchecked.
void RemoteAccountRules(const EditorControls& c, const Enabler& enable) {
    const bool pop = c.Checked("DomainPOP");
    for (const char* name : {"DoNames", "XEnvelopeTo", "NoReceived"})
        enable(name, pop);
    enable("OtherRAHeader", pop && c.Checked("XEnvelopeTo"));
    enable("IfEmailMatch", pop && c.Checked("DoNames"));
    enable("StopParsingReceived", pop && !c.Checked("NoReceived"));
    enable("RemoteDeleteOlder", c.Checked("LeaveBox"));
    enable("RemoteDeleteCount", c.Checked("LeaveBox"));
    enable("ConvertDomainName", c.Checked("ConvertDomainNameBox"));
    enable("EmaiLAddrRouteButton", c.Checked("EmailAddressRouting"));
}

void ExecutableRules(const EditorControls& c, const Enabler& enable) {
    enable("ParameterEdit", c.Checked("ExecExec"));
    enable("ParamButton", c.Checked("ExecExec"));
}

void ListServerRules(const EditorControls& c, const Enabler& enable) {
    enable("ListServPassword", c.Checked("ModeratedListServer"));
}

void MailingListRules(const EditorControls& c, const Enabler& enable) {
    // SendAllMail index 1 switches to the ODBC controls and disables the list file controls, and
    // every other index does the reverse.
    const bool odbc = c.Index("SendAllMail") == 1;
    for (const char* name : {"MailODBCButton", "SQLQuery", "TestSQL"})
        enable(name, odbc);
    for (const char* name : {"ListFileEdit", "ListFileButton", "ListFileView"})
        enable(name, !odbc);
    enable("SetFromValue", c.Checked("SetFromToValue"));
    enable("SetReplyToEdit", c.Checked("SetReplyToValue"));
    const bool moderated = c.Checked("ModeratedMailingListBox");
    enable("ServerModeratedBox", moderated);
    enable("ModeratedPasswordEdit", moderated);
    // CopyToOwner is the inverse of moderation: a moderated list disables it while enabling the
    // moderation fields.
    enable("CopyToOwner", !moderated);
    enable("MaxMailListSizeEdit", c.Checked("MaxMailListSize"));
}

void StaticRouteRules(const EditorControls& c, const Enabler& enable) {
    // SRActiveBox indices 0 and 1 enable ExternalDomain, and 0 to 2 enable the value edit. Any
    // other index, such as 3, disables both, and SRSaveTo with them.
    const int action = c.Index("SRActiveBox");
    enable("ExternalDomain", action == 0 || action == 1);
    // The address of the copy goes with its box.
    enable("SRSaveTo", (action == 0 || action == 1) && c.Checked("ExternalDomain"));
    enable("SRValueEdit", action >= 0 && action <= 2);
    enable("FiltersShowButton", c.Checked("DefaultFilterRadio"));
    const bool external = c.Checked("ExternalFilterRadio");
    for (const char* name :
         {"ExternalFilterEdit", "ExternalFilterButton", "SRStdCall", "SRCdecl", "SRExecutable"})
        enable(name, external);
}

void NotificationRules(const EditorControls& c, const Enabler& enable) {
    enable("SMSSendBox", c.Checked("SMSFilterRadio"));
    enable("SMSFilterButton", c.Checked("SMSFilterRadio"));
}

// Gives the page that has no dependent controls an entry, so every EditorPage value has a function
// to call.
void NoRules(const EditorControls&, const Enabler&) {}

// The rules of each page, in EditorPage order.
constexpr std::array<PageRules, EditorPageCount> kPageRules{
    UserRules,          MailingListRules, ListServerRules,   ExecutableRules,
    RemoteAccountRules, StaticRouteRules, NotificationRules, NoRules};

} // namespace

// Every control change lands here. Enabling is reapplied before the alias follow-up, so the rules
// already see the new value. The sender's tag property selects the follow-up, and a null sender
// counts as tag 0.
void UserPanel::UserChange(QObject* sender) {
    SetDirty(true);
    ApplyEnabling();
    const int tag = sender ? sender->property(kTagProperty).toInt() : 0;
    const EditorControls c(this);
    // A new User takes its mailbox, path and name from the alias, never its
    // password: the password and its confirmation are typed, each on its own.
    // Each follows only while it holds what the alias gave it (or nothing):
    // a name or path the administrator typed stays as typed.
    if (tag == 6 && newAccount_) {
        // The alias is reduced to its trimmed first part, and the previous alias is copied before
        // aliasFollowed_ is overwritten at the end.
        const std::string alias = Trim(FirstPart(c.Text("AliasEdit")));
        const std::string before = aliasFollowed_;
        // A field changes only when it is empty or still equals what the previous alias produced.
        // If the alias goes from bob to bobby, a mailbox of bob follows, while one typed as robert
        // stays.
        const auto follow = [&](std::string_view field, const std::string& was,
                                const std::string& now) {
            const std::string held = c.Text(field);
            if (held.empty() || held == was)
                c.SetText(field, now);
        };
        follow("MailboxEdit", before, alias);
        // The path is compared with the default path built from the previous alias, so a path left
        // at its default keeps following.
        follow("MailBoxPathEdit", DefaultMailboxPath(DomainName(), before),
               DefaultMailboxPath(DomainName(), alias));
        follow("NameEdit", DefaultDisplayName(before), DefaultDisplayName(alias));
        aliasFollowed_ = alias;
    }
    // The title is refreshed on every change, not only alias changes, but only for new accounts
    // and remote accounts.
    if (newAccount_ || editorKind_ == EditorKind::RemoteAccount)
        UpdateTitle();
}

// Runs the current page's rules first and then the controls handled the same way whatever the
// page.
void UserPanel::ApplyEnabling() {
    const EditorControls c(this);
    const auto page = AccountEditorKindOf(editorKind_, listServerMode_).page;
    // The page value indexes kPageRules directly, so EditorPage values must stay below
    // EditorPageCount and in the array's order.
    kPageRules[static_cast<std::size_t>(page)](
        c, [this](std::string_view name, bool enabled) { Enable(name, enabled); });
    Enable("UserAntiSpamButton", c.Checked("UserAntiSpamFilter"));
    // The hint is recomputed from the typed password and the installation's settings on every
    // change. Without the label or an installation it keeps its old text.
    if (auto* hint = findChild<QLabel*>(QStringLiteral("PasswordHintLabel"));
        hint && context_.installation)
        hint->setText(QString::fromStdString(
            PasswordHintText(context_.installation->Settings(), c.Text("PassEdit"))));
}

} // namespace kestrova
