/*
 * Builds the tabbed editor page for each kind of account record and keeps the built pages in one
 * stacked widget. BuildEditorStack makes the empty stack. BuildEditorPage builds a kind's
 * QTabWidget the first time it is asked for, caches it in EditorPages::pages and adds it to the
 * stack, then returns the cached page on later calls. Each Build…Page function drives a
 * PageBuilder, which makes scrollable tabs and collapsible groups inside them and lays controls
 * out through a GroupGrid. It gives every control an object name and, where it can, an accessible
 * name taken from its label. Buttons marked unavailable are disabled and recorded in the shared
 * UnavailableControls.
 */
#include "console/accounts/AccountEditorPages.h"

#include "console/accounts/MemberListPane.h"
#include "console/widgets/CollapsiblePanel.h"
#include "console/widgets/ConsoleText.h"
#include "console/widgets/GroupGrid.h"
#include "console/widgets/Widgets.h"
#include "console/tools/TDateSpinner.h"

#include <QAbstractButton>
#include <QButtonGroup>
#include <QCheckBox>
#include <QComboBox>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QRadioButton>
#include <QScrollArea>
#include <QStackedWidget>
#include <QTabWidget>
#include <QVBoxLayout>
#include <algorithm>
#include <initializer_list>

namespace kestrova {

namespace {

// Pixel widths shared by every page: the label column width goes to each GroupGrid. WideEdit is
// the default text width and the lowest maximum for combos. NarrowestEdit caps the minimum width.
// NumberEdit is the fixed width of digit fields.
constexpr int LabelColumnWidth = 170;
constexpr int WideEdit = 360;
constexpr int MediumEdit = 240;
constexpr int NarrowestEdit = 120;
constexpr int NumberEdit = 72;

// Mail From choices shared by the mailing list, list server and catalog pages; the notification
// page uses its own list, whose last entry is "From" instead of "Owner".
const QStringList kOriginators{QStringLiteral("Empty Mail From:<>"), QStringLiteral("Sender"),
                               QStringLiteral("Owner")};

// Keeps a cursor into the page being built: the newest tab's layout, plus the body and grid of the
// newest group. Call order matters: Tab before Group, and Group before any control factory or Row,
// because controls are parented to body_ and placed through grid_, and both are empty until the
// first Group.
class PageBuilder {
public:
    // The builder holds a reference to the UnavailableControls, so that object must outlive the
    // build; BuildEditorPage uses the builder only within one call.
    PageBuilder(QTabWidget* pages, UnavailableControls& unavailable)
        : pages_(pages), unavailable_(unavailable) {}

    // A new tab; the groups that follow go into it.
    void Tab(const QString& caption) {
        // The tab is a scroll area, so a long page scrolls instead of forcing the window taller;
        // addTab takes the scroll area as the new tab.
        auto* scroll = new QScrollArea(pages_);
        scroll->setWidgetResizable(true);
        scroll->setFrameShape(QFrame::NoFrame);
        auto* content = new QWidget;
        content->setObjectName(QStringLiteral("SectionBody"));
        // Replacing tabLayout_ means every later Group lands in this newest tab only.
        tabLayout_ = new QVBoxLayout(content);
        tabLayout_->setContentsMargins(12, 12, 12, 12);
        tabLayout_->setSpacing(10);
        // The trailing stretch stays last: Group inserts before it at count() - 1. For example,
        // after two groups the layout holds group, group, stretch, so groups stack at the top and
        // spare height falls below them.
        tabLayout_->addStretch(1);
        scroll->setWidget(content);
        pages_->addTab(scroll, caption);
    }

    // A new group of the current tab.
    void Group(const QString& caption) {
        auto* panel = new CollapsiblePanel(caption);
        // The object name is built from the translated caption, so it differs between languages.
        // The same caption (for example "Options") can recur on different pages, because each page
        // is its own QTabWidget.
        panel->setObjectName(QStringLiteral("Group_") + caption);
        body_ = new QWidget(panel->Body());
        // Assigning a new GroupGrid ends the previous group; from here on, rows go only into this
        // group's body.
        grid_ = std::make_unique<GroupGrid>(body_, LabelColumnWidth);
        panel->BodyLayout()->addWidget(body_);
        tabLayout_->insertWidget(tabLayout_->count() - 1, panel);
    }

    // Single-line text field, 360 px wide and 255 characters long unless told otherwise.
    QLineEdit* Text(const char* name, int width = WideEdit, int maxLength = 255) {
        auto* edit = new QLineEdit(body_);
        edit->setObjectName(QString::fromLatin1(name));
        // The records hold Latin-1 text: other characters are refused as typed.
        edit->setValidator(Latin1Validator(edit));
        edit->setMaxLength(maxLength);
        // As wide as the text usually is, narrower in a small window.
        edit->setMinimumWidth(std::min(width, NarrowestEdit));
        edit->setMaximumWidth(width);
        edit->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
        return edit;
    }
    // Built through Text, so password fields also refuse non-Latin-1 characters and are 240 px
    // wide; only the echo mode differs.
    QLineEdit* Password(const char* name, int maxLength) {
        QLineEdit* edit = Text(name, MediumEdit, maxLength);
        edit->setEchoMode(QLineEdit::Password);
        return edit;
    }
    // Digits-only field, fixed at 72 px and right-aligned. The length defaults to 10 characters;
    // callers pass 5 or 3 for smaller counts.
    QLineEdit* Number(const char* name, int maxLength = 10) {
        auto* edit = new QLineEdit(body_);
        edit->setObjectName(QString::fromLatin1(name));
        edit->setValidator(DigitsValidator(edit));
        edit->setMaxLength(maxLength);
        edit->setFixedWidth(NumberEdit);
        edit->setAlignment(Qt::AlignRight);
        return edit;
    }
    // The box's accessible name comes from its caption, so a check box needs no separate label.
    QCheckBox* Check(const char* name, const QString& caption) {
        auto* box = new QCheckBox(caption, body_);
        box->setObjectName(QString::fromLatin1(name));
        box->setAccessibleName(SpokenName(caption));
        return box;
    }
    // The radio joins the given QButtonGroup, whose buttons are exclusive by default. Exclusivity
    // follows the group, not the layout, so radios on different rows can still exclude each other.
    QRadioButton* Radio(const char* name, const QString& caption, QButtonGroup* group) {
        auto* radio = new QRadioButton(caption, body_);
        radio->setObjectName(QString::fromLatin1(name));
        radio->setAccessibleName(SpokenName(caption));
        group->addButton(radio);
        return radio;
    }
    // Parented to the current group's body, so it must be called after Group and it lives as long
    // as that body.
    QButtonGroup* RadioGroup() { return new QButtonGroup(body_); }
    // The minimum is min(width, 120) and the maximum is max(width, 360). With the default 240, the
    // combo may shrink to 120 px and grow to 360 px.
    QComboBox* Combo(const char* name, const QStringList& items, int width = MediumEdit) {
        auto* combo = new QComboBox(body_);
        combo->setObjectName(QString::fromLatin1(name));
        combo->addItems(items);
        combo->setMinimumWidth(std::min(width, NarrowestEdit));
        combo->setMaximumWidth(std::max(width, WideEdit));
        return combo;
    }
    // The buddy lets the label's & mnemonic move focus to the control. The label names the buddy
    // only if it has no accessible name yet, so a name set earlier by a page function wins.
    QLabel* Label(const QString& text, QWidget* buddy = nullptr) {
        auto* label = new QLabel(text, body_);
        if (buddy) {
            label->setBuddy(buddy);
            if (buddy->accessibleName().isEmpty())
                buddy->setAccessibleName(SpokenName(text));
        }
        return label;
    }
    // A button; one that is not available is disabled and says so.
    QPushButton* Button(const char* name, const QString& caption, const QString& what,
                        bool available, int tag = 0) {
        // MakeButton receives the shared UnavailableControls and applies the available flag. A tag
        // of 0 means no kTagProperty is set at all.
        QPushButton* button = MakeButton(body_, name, caption, what, available, unavailable_);
        if (tag != 0)
            button->setProperty(kTagProperty, tag);
        return button;
    }
    // "..." beside a file name: the file dialog.
    QPushButton* Picker(const char* name, const QString& what) {
        // File pickers are always built as available and carry no tag.
        return Button(name, QStringLiteral("..."), what, true);
    }
    // ":" beside a file name: the text editor.
    QPushButton* Viewer(const char* name, const QString& what, int tag) {
        // Viewers are always available and always carry a tag, unlike Picker.
        return Button(name, QStringLiteral(":"), what, true, tag);
    }

    // A labelled row: the label gives the controls beside it their spoken name.
    void Row(const QString& label, std::initializer_list<QWidget*> right) {
        QWidget* first = right.size() > 0 ? *right.begin() : nullptr;
        Row(label.isEmpty() ? nullptr : Label(label, first), right);
    }
    // This overload also takes a check box or radio button as the left cell, as in "Limit Mailbox
    // Size" followed by its number field.
    void Row(QWidget* left, std::initializer_list<QWidget*> right) {
        // A check box or radio button in the label column names what follows it.
        if (const auto* button = qobject_cast<QAbstractButton*>(left)) {
            // Every unnamed widget on the right, including a QLabel placed there, takes the
            // button's text. Names set before Row is called are kept.
            for (QWidget* w : right) {
                if (w->accessibleName().isEmpty())
                    w->setAccessibleName(SpokenName(button->text()));
            }
        }
        grid_->Row(left, right);
    }
    // A row with no label column, for check boxes and buttons that stand alone.
    void Line(std::initializer_list<QWidget*> widgets) { grid_->Line(widgets); }
    void Checks(std::initializer_list<QWidget*> boxes, int columns) {
        // Lays the boxes out in the given number of columns; six boxes with columns = 2 make two
        // columns.
        grid_->Checks(boxes, columns);
    }
    // Lets page functions make their own widgets in the current group, or search it with
    // findChild.
    QWidget* Body() const { return body_; }

private:
    QTabWidget* pages_;
    UnavailableControls& unavailable_;
    // Null until the first Tab; replaced by each Tab.
    QVBoxLayout* tabLayout_ = nullptr;
    // Null until the first Group; replaced by each Group, together with grid_.
    QWidget* body_ = nullptr;
    std::unique_ptr<GroupGrid> grid_;
};

// Strings are translated when a page is built. A cached page therefore keeps the language that was
// active when it was first built.
QString T(const char* text) {
    return QObject::tr(text);
}

// --- User ----------------------------------------------------------------------

void BuildUserPage(PageBuilder& b) {
    // The User page has four tabs: Account, Options, Responder and Validity.
    b.Tab(T("Account"));
    b.Group(T("Account"));
    QLineEdit* alias = b.Text("AliasEdit");
    alias->setProperty(kTagProperty, 6); // a new User takes its defaults from it
    b.Row(T("Al&ias:"), {alias});
    b.Row(T("&Name:"), {b.Text("NameEdit")});
    b.Row(T("&Mailbox:"), {b.Text("MailboxEdit", MediumEdit, 127)});
    QLineEdit* password = b.Password("PassEdit", 127);
    password->setProperty(kTagProperty, 7); // updates the policy and strength hint
    // Shows the password and its confirmation as typed while it is down.
    auto* show = new QPushButton(T("Show"), b.Body());
    show->setObjectName(QStringLiteral("ShowPasswordButton"));
    // Checkable, so its toggled signal carries the down or up state that the connection below
    // turns into an echo mode.
    show->setCheckable(true);
    show->setAccessibleName(T("Show password"));
    show->setToolTip(T("Shows or hides the password and its confirmation"));
    b.Row(T("&Password:"), {password, show,
                            b.Button("GenPassButton", QStringLiteral(":"),
                                     T("Password generator and policy"), true)});
    // Typed on its own: the save compares it with the password.
    QLineEdit* confirm = b.Password("ConfirmEdit", 127);
    b.Row(T("Confirm Password:"), {confirm});
    // The one way to save a User without a password: its log-in is disabled
    // (the record holds a password no log-in can match).
    b.Row(QString(), {b.Check("NoPasswordBox", T("No password (log-in disabled)"))});
    // The password edit is the connection's context, so the connection ends when that edit is
    // destroyed. Both fields change together, so the confirmation is always shown the same way as
    // the password.
    QObject::connect(show, &QPushButton::toggled, password, [password, confirm](bool shown) {
        const auto mode = shown ? QLineEdit::Normal : QLineEdit::Password;
        password->setEchoMode(mode);
        confirm->setEchoMode(mode);
    });
    auto* hint = new QLabel(b.Body());
    hint->setObjectName(QStringLiteral("PasswordHintLabel"));
    // Plain text format makes whatever is set later show literally, never as rich text.
    hint->setTextFormat(Qt::PlainText);
    hint->setWordWrap(true);
    hint->setAccessibleName(T("Password policy and strength"));
    b.Row(QString(), {hint});
    // One exclusive group for the mailbox path and remote address radios, which carry tags 2 and
    // 3.
    QButtonGroup* where = b.RadioGroup();
    QRadioButton* path = b.Radio("MailboxPathRadio", T("Mail&box Path:"), where);
    path->setProperty(kTagProperty, 2);
    QLineEdit* pathEdit = b.Text("MailBoxPathEdit");
    // Named here, before Row runs, so Row does not name it after the radio's caption.
    pathEdit->setAccessibleName(T("Mailbox Path"));
    b.Row(path, {pathEdit});
    QRadioButton* remote = b.Radio("RemoteAddressRadio", T("&Remote Address:"), where);
    remote->setProperty(kTagProperty, 3);
    QLineEdit* remoteEdit = b.Text("RemoteAddressEdit", WideEdit, 127);
    remoteEdit->setAccessibleName(T("Remote Address"));
    b.Row(remote, {remoteEdit});
    // The IMAP Rules and Shared Folders buttons are built as unavailable: disabled and recorded in
    // UnavailableControls.
    b.Row(
        T("Account T&ype:"),
        {b.Combo("AccountType",
                 {QStringLiteral("POP3"), QStringLiteral("IMAP"), QStringLiteral("IMAP & POP3")}),
         b.Button("IMAPSettingButton", T("IMAP Rules..."), T("Rules of the IMAP folders"), false),
         b.Button("SharedFoldersButton", T("Shared Folders..."), T("Shared IMAP folders"), false)});
    b.Row(T("Account State:"), {b.Combo("AccountDisabled", {T("Enabled"), T("Disabled (Login)"),
                                                             T("Disabled (Login, Receive)"),
                                                             T("Disabled (Tarpitting)")})});
    b.Row(T("&User Type:"), {b.Combo("UserType", {T("Standard User"), T("Self Configurable User"),
                                                  T("Domain Administrator"), T("Administrator")}),
                             b.Button("DomainIndexButton", T("Domains..."),
                                      T("The domains a domain administrator administers"), true)});
    b.Row(T("For&ward To:"), {b.Text("ForwardToEditA")});
    b.Line({b.Check("UserAVScanning", T("Antivirus Scanning"))});

    b.Group(T("Spam"));
    // The Mailboxes button carries tag 54 and stands on the same unlabelled line as its check box.
    b.Line({b.Check("SpamAdmin", T("Spam A&dministrator")),
            b.Button("SpamAdminUsers", T("Mailboxes..."),
                     T("The mailboxes whose spam this administrator manages"), true, 54)});
    b.Row(T("Spam Fo&lder:"), {b.Combo("SpamFolderMode", {T("Default"), T("Do Not Use Spam Folder"),
                                                          T("Use Spam Folder")})});

    b.Tab(T("Options"));
    b.Group(T("Copies"));
    b.Row(T("&Incoming Mail Copy:"), {b.Text("IncommingMailEdit", WideEdit, 127)});
    b.Row(T("Outgoing &Mail Copy:"), {b.Text("OutgoingMailEdit", WideEdit, 127)});
    b.Group(T("Mailbox"));
    // The check box sits in the label column, so Row gives the size field the check box's text as
    // its spoken name.
    QCheckBox* limit = b.Check("LimitMailBox", T("&Limit Mailbox Size (kB):"));
    b.Row(limit, {b.Number("LimitSizeEdit")});
    QCheckBox* deleteOlder = b.Check("DeleteMailOlderBox", T("&Delete Mail Older Than (days):"));
    b.Row(deleteOlder, {b.Number("DeleteMailEdit")});
    QCheckBox* forwardOlder = b.Check("ForwardMailBox", T("Forward Mail Older Than (days):"));
    QLineEdit* forwardOlderTo = b.Text("ForwardOlderEdit", MediumEdit);
    forwardOlderTo->setAccessibleName(T("Forward Older Mail To"));
    // The label gives the address edit its buddy, while the number field and the "To:" label take
    // the check box's name, because they are unnamed when Row runs.
    b.Row(forwardOlder,
          {b.Number("ForwardMailEdit"), b.Label(T("To:"), forwardOlderTo), forwardOlderTo});
    b.Group(T("Limits"));
    b.Row(T("Megabyte Send Limit:"), {b.Number("MBSendLimit", 5)});
    b.Row(T("Number Send Limit:"), {b.Number("NumberSendLimit", 5)});
    b.Row(T("Max Message Size (kB):"), {b.Number("MaxMessageSize")});
    b.Group(T("Options"));
    // Six independent option boxes in two columns.
    b.Checks({b.Check("NULLBox", T("NULL Account")),
              b.Check("NoMailListBox", T("Do Not Use In Mailing Lists")),
              b.Check("ETRNBox", T("ETRN/ATRN Account")),
              b.Check("XEnvelopeToBox", T("Add X-Envelope-To: Header")),
              b.Check("AnyPassBox", T("Any Password")),
              b.Check("OnlyLocalDomainsBox", T("Send Only To Local Domains"))},
             2);
    QCheckBox* nt = b.Check("NTPassword", T("&NT Password:"));
    // The NT Domain and User field is capped at 118 characters. Its explicit name stops Row from
    // naming it after the check box.
    QLineEdit* ntEdit = b.Text("NTPasswordEdit", MediumEdit, 118);
    ntEdit->setAccessibleName(T("NT Domain and User"));
    b.Row(nt, {ntEdit});
    b.Group(T("Services Access"));
    // A checklist of services: each item is enabled and user-checkable but not selectable, and
    // starts checked.
    auto* services = new QListWidget(b.Body());
    services->setObjectName(QStringLiteral("ServicesAccessList"));
    services->setAccessibleName(T("Services Access"));
    for (const QString& item : {QStringLiteral("SMTP"), QStringLiteral("POP3/IMAP"),
                                T("Instant Messaging"), T("Instant Anti Spam"), T("Web Mail")}) {
        auto* entry = new QListWidgetItem(item, services);
        entry->setFlags(Qt::ItemIsEnabled | Qt::ItemIsUserCheckable);
        entry->setCheckState(Qt::Checked);
    }
    // The height is 5 * 22 + 6 = 116 px, sized to the five entries; the width matches MediumEdit.
    services->setFixedSize(MediumEdit, 5 * 22 + 6);
    b.Line({services});

    b.Tab(T("Responder"));
    b.Group(T("Auto Responder"));
    QComboBox* respond =
        b.Combo("RespondBox", {T("Do Not Respond"), T("Respond Always"), T("Respond Once")});
    b.Row(T("&Responder:"), {respond});
    b.Row(T("Re&ply From:"), {b.Text("ReplyFromEdit", WideEdit, 63)});
    // File row: text, a "..." picker and an editor button with tag 3, built through Button instead
    // of Viewer to give it a caption.
    b.Row(T("Responder F&ile:"), {b.Text("RespondWithEdit", WideEdit, 127),
                                  b.Picker("RespondEditButton", T("Chooses the responder file")),
                                  b.Button("RespondButView", T("Respon&der File..."),
                                           T("Edits the responder file"), true, 3)});
    // The No Responder For button carries tag 23.
    b.Line({b.Check("ReplyOnlyBox", T("Reply Only If Addressed To Me")),
            b.Button("NoRespondFor", T("&No Responder For..."),
                     T("Senders that get no automatic reply"), true, 23)});

    b.Tab(T("Validity"));
    b.Group(T("Validity"));
    QCheckBox* valid = b.Check("AccountValid", T("Account &Valid Till:"));
    // The maximum of 10 characters equals the length of the yyyy/mm/dd form shown as the
    // placeholder.
    QLineEdit* validTill = b.Text("ValidTill", 110, 10);
    validTill->setAccessibleName(T("Valid Till (yyyy/mm/dd)"));
    validTill->setPlaceholderText(QStringLiteral("yyyy/mm/dd"));
    // The date spinner sits beside the text field in the same row; its explicit name stops Row
    // from naming it after the check box.
    auto* spinner = new TDateSpinner(b.Body());
    spinner->setObjectName(QStringLiteral("ValidTillDate"));
    spinner->setAccessibleName(T("Expiry date spinner"));
    spinner->setToolTip(T("Moves the expiry date by a day"));
    b.Row(valid, {validTill, spinner});
    b.Row(T("Expire If Inactive (days):"), {b.Number("ExpireInactiveEdit", 5)});
    b.Line({b.Check("DeleteExpire", T("Delete Account When Expired"))});
    QCheckBox* warn = b.Check("ValidityWarning", T("Warn Before Expiration (days):"));
    b.Row(warn, {b.Number("ValidityWarningEdit", 5)});
    // The notification file row pairs a picker with a viewer carrying tag 4.
    b.Row(T("&Notification File:"),
          {b.Text("ValidityFileEdit"),
           b.Picker("ValdityButtonFile", T("Chooses the expiration notification file")),
           b.Viewer("ValidityButtonView", T("Edits the expiration notification file"), 4)});
}

// --- Mailing List --------------------------------------------------------------

void BuildMailingListPage(PageBuilder& b) {
    // The Mailing List page has three tabs: Mailing List, Member List and Options.
    b.Tab(T("Mailing List"));
    b.Group(T("Mailing List"));
    b.Row(T("A&lias:"), {b.Text("AliasMailEdit")});
    b.Row(T("&Description:"), {b.Text("MailDescEdit")});
    b.Row(T("O&wner:"), {b.Text("OwnerEdit")});
    b.Row(T("Mail From:"), {b.Combo("MailListSender", kOriginators)});
    b.Row(T("Add To Subject:"), {b.Text("AddToSubject", WideEdit, 127)});
    b.Line({b.Check("MailListAVScanning", T("Antivirus Scanning"))});

    b.Group(T("Members"));
    // Chooses where the members come from; the List File and SQL Query rows below serve those
    // choices.
    b.Row(T("&Members:"),
          {b.Combo("SendAllMail",
                   {T("Users From List File"), T("Users From ODBC"), T("Users From Domain"),
                    T("All Users"), T("All Domain Administrators"), T("All Administrators")})});
    b.Row(T("L&ist File:"),
          {b.Text("ListFileEdit"), b.Picker("ListFileButton", T("Chooses the member list file")),
           b.Viewer("ListFileView", T("Edits the member list"), 1)});
    // The ODBC Settings and Test buttons are built as unavailable.
    b.Row(T("SQL Query:"), {b.Text("SQLQuery"),
                            b.Button("MailODBCButton", T("OD&BC Settings..."),
                                     T("Connection of the member query"), false),
                            b.Button("TestSQL", T("Test"), T("Runs the member query"), false)});
    // Each file row gets its own viewer tag: 40 here, then 2, 41, 5 and 6 below.
    b.Row(T("Allow Subscribers:"),
          {b.Text("AllowEdit"), b.Picker("AllowButton", T("Chooses the allowed subscribers file")),
           b.Viewer("AllowSubView", T("Edits the allowed subscribers"), 40)});
    b.Row(T("&Join File:"),
          {b.Text("SubListFileEdit"), b.Picker("SubListFileButton", T("Chooses the join file")),
           b.Viewer("SubListFileView", T("Edits the join message"), 2)});
    b.Row(T("Lea&ve File:"),
          {b.Text("LeaveEdit"), b.Picker("LeaveButton", T("Chooses the leave file")),
           b.Viewer("LeaveEditButton", T("Edits the leave message"), 41)});
    b.Row(T("Header File:"),
          {b.Text("HeaderEdit"), b.Picker("HeaderButton", T("Chooses the header file")),
           b.Viewer("HeaderViewBut", T("Edits the header file"), 5)});
    b.Row(T("Foote&r File:"),
          {b.Text("FooterEdit"), b.Picker("FooterButton", T("Chooses the footer file")),
           b.Viewer("FooterViewBut", T("Edits the footer file"), 6)});

    // The members of the list file, edited here and written with Save.
    b.Tab(T("Member List"));
    b.Group(T("Members Of The List File"));
    // The member pane is parented to the group body and placed as a full line with no label.
    b.Line({new MemberListPane(b.Body())});

    b.Tab(T("Options"));
    b.Group(T("Moderation"));
    QCheckBox* moderated = b.Check("ModeratedMailingListBox", T("&Moderated (Password Protected)"));
    b.Line({moderated});
    b.Row(T("Password:"), {b.Password("ModeratedPasswordEdit", 127)});
    // Three option boxes in two columns.
    b.Checks({b.Check("ServerModeratedBox", T("Messages Kept On Server")),
              b.Check("CopyToOwner", T("Forward Copy To Owner")),
              b.Check("MembersOnly", T("Only Members Can Post"))},
             2);
    b.Group(T("Headers"));
    QButtonGroup* replyTo = b.RadioGroup();
    // The label's buddy is the first radio, which already has its own name. The value edit is
    // unnamed at this point and is named through findChild further down.
    b.Row(T("Reply-To:"), {b.Radio("DoNotChangeReplyTo", T("Do Not Change"), replyTo),
                           b.Radio("SetReplyToSender", T("Sender"), replyTo),
                           b.Radio("SetReplyToValue", T("Value:"), replyTo),
                           b.Text("SetReplyToEdit", MediumEdit, 127)});
    QButtonGroup* from = b.RadioGroup();
    // A second exclusive group, independent of Reply-To, with its own value edit.
    b.Row(T("From:"),
          {b.Radio("DoNotChangeFrom", T("Do Not Change"), from),
           b.Radio("SetFromToSender", T("Sender"), from),
           b.Radio("SetFromToValue", T("Value:"), from), b.Text("SetFromValue", MediumEdit, 127)});
    // findChild searches the current group's body, the Headers group. The object names must match
    // the ones given above, since the result is used without a check.
    b.Body()
        ->findChild<QLineEdit*>(QStringLiteral("SetReplyToEdit"))
        ->setAccessibleName(T("Reply-To Value"));
    b.Body()
        ->findChild<QLineEdit*>(QStringLiteral("SetFromValue"))
        ->setAccessibleName(T("From Value"));
    b.Group(T("Delivery"));
    QCheckBox* maxSize = b.Check("MaxMailListSize", T("Max Message Size (kB):"));
    b.Row(maxSize, {b.Number("MaxMailListSizeEdit")});
    b.Row(T("Max Messages Per Minute:"), {b.Number("MaxBatchLimit")});
    // Nine independent delivery options in two columns.
    b.Checks({b.Check("SetListOwner", T("Digest Mailing List")),
              b.Check("SendToSender", T("Send To Sender")),
              b.Check("SeparateTo", T("Set Recipient Into To: Header")),
              b.Check("DenyEXPNList", T("Deny EXPN")),
              b.Check("ProcessVariables", T("Process Variables")),
              b.Check("FieldsODBC", T("Personalized (Variable Fields)")),
              b.Check("RemoveDead", T("Remove Dead Addresses")),
              b.Check("NotifyJoin", T("Notify Owner On Join")),
              b.Check("NotifyLeave", T("Notify Owner On Leave"))},
             2);
}

// --- List Server ---------------------------------------------------------------

void BuildListServerPage(PageBuilder& b) {
    // One tab with three groups: List Server, Options and Allowed Commands.
    b.Tab(T("List Server"));
    b.Group(T("List Server"));
    b.Row(T("Alias:"), {b.Text("ListServAliasEdit")});
    b.Row(T("&Description:"), {b.Text("ListServDesc")});
    b.Row(T("O&wner:"), {b.Text("ListServOwner")});
    b.Row(T("Mail From:"), {b.Combo("ListServOriginator", kOriginators)});
    b.Row(T("L&ist File:"),
          {b.Text("ListServerListFile"), b.Picker("ListServListButton", T("Chooses the list file")),
           b.Viewer("ListServEditButton", T("Edits the lists of the list server"), 35)});
    b.Row(T("He&lp File:"),
          {b.Text("ListServHelpEdit"), b.Picker("ListServHelpButton", T("Chooses the help file")),
           b.Viewer("ListServViewBut", T("Edits the help file"), 7)});
    b.Line({b.Check("ListServAVScanning", T("Antivirus Scanning"))});
    b.Group(T("Options"));
    b.Checks({b.Check("ListServConfirmed", T("Confirmed Subscription")),
              b.Check("ModeratedListServer", T("&Moderated List Server"))},
             2);
    // The moderation password sits below the two option boxes.
    b.Row(T("Password:"), {b.Password("ListServPassword", 127)});
    b.Group(T("Allowed Commands"));
    // Six command boxes in three columns.
    b.Checks({b.Check("JoinL", QStringLiteral("JOIN")), b.Check("LeaveL", QStringLiteral("LEAVE")),
              b.Check("ListsL", QStringLiteral("LISTS")),
              b.Check("WhichL", QStringLiteral("WHICH")),
              b.Check("ReviewL", QStringLiteral("REVIEW")),
              b.Check("SubjectBox", T("Command In Subject"))},
             3);
}

// --- Executable ----------------------------------------------------------------

void BuildExecutablePage(PageBuilder& b) {
    // One tab with a single group.
    b.Tab(T("Executable"));
    b.Group(T("Executable"));
    b.Row(T("Al&ias:"), {b.Text("AliasExecEdit")});
    b.Row(T("&Description:"), {b.Text("DescExecEdit")});
    b.Row(T("App&lication:"),
          {b.Text("ApplicationEdit"), b.Picker("ApplicationButton", T("Chooses the application"))});
    // The three call types exclude each other through this group.
    QButtonGroup* call = b.RadioGroup();
    b.Row(T("Call Type:"), {b.Radio("ExecExec", T("Executable"), call),
                            b.Radio("ExecStd", QStringLiteral("StdCall"), call),
                            b.Radio("ExecCdecl", QStringLiteral("Cdecl"), call)});
    // The ":" button beside the parameters is always available and carries no tag.
    b.Row(T("&Parameters:"), {b.Text("ParameterEdit"), b.Button("ParamButton", QStringLiteral(":"),
                                                                T("Message variables"), true)});
    b.Row(T("Pass&word:"), {b.Password("ExecPass", 255)});
    b.Row(T("Forward Cop&y To:"), {b.Text("CopyForwardEdit")});
    b.Line({b.Check("ExecutableAVScanning", T("Antivirus Scanning"))});
}

// --- Remote Account ------------------------------------------------------------

void BuildRemoteAccountPage(PageBuilder& b) {
    // One tab with three groups: Remote Account, Leave On Server and Domain POP.
    b.Tab(T("Remote Account"));
    b.Group(T("Remote Account"));
    b.Row(T("&Name:"), {b.Text("RemoteNameEdit", MediumEdit, 63)});
    b.Row(T("Se&rver:"), {b.Text("POP3Edit")});
    b.Row(T("&Username:"), {b.Text("UserNEdit", MediumEdit, 127)});
    b.Row(T("&Password:"), {b.Password("PasswordEdit", 127)});
    b.Row(T("For&ward To:"), {b.Text("RemoteForward", WideEdit, 191)});
    b.Row(T("Forward E&xtra Copy:"), {b.Text("ForwardExtra", MediumEdit, 63)});
    // Three independent boxes in three columns.
    b.Checks({b.Check("APOPBox", QStringLiteral("APOP")), b.Check("RemoteSSL", T("Direct SSL")),
              b.Check("DedupeBox", T("Remove Duplicates"))},
             3);
    // The Schedule button stands alone on its own line.
    b.Line({b.Button("ScheduleButton", T("S&chedule..."), T("When the mail is collected"), true)});
    b.Group(T("Leave On Server"));
    b.Line({b.Check("LeaveBox", T("&Leave Messages On Server"))});
    b.Row(T("Delete Older Than (days):"), {b.Number("RemoteDeleteOlder", 5)});
    b.Row(T("Delete More Than (messages):"), {b.Number("RemoteDeleteCount", 5)});
    b.Group(T("Domain POP"));
    b.Line({b.Check("DomainPOP", T("&Domain POP"))});
    // The Headers button carries tag 32 and shares the line with its check box.
    b.Line({b.Check("XEnvelopeTo", T("Parse Headers")),
            b.Button("OtherRAHeader", T("Headers..."), T("The headers to parse"), true, 32)});
    b.Line({b.Check("DoNames", T("Real Name Address Matching"))});
    b.Row(T("If E-mail Matches:"), {b.Text("IfEmailMatch", MediumEdit, 61)});
    b.Checks({b.Check("NoReceived", T("Do Not Process Received: Headers")),
              b.Check("StopParsingReceived", T("Stop Parsing Received: Headers"))},
             2);
    // Two check-box-and-button pairs share one line; the buttons carry tags 37 and 38.
    b.Line({b.Check("ConvertDomainNameBox", T("Convert Domain Names")),
            b.Button("ConvertDomainName", T("Domains..."), T("Domain name conversions"), true, 37),
            b.Check("EmailAddressRouting", T("E-mail Address Routing")),
            b.Button("EmaiLAddrRouteButton", T("Routing..."), T("Address routing"), true, 38)});
}

// --- Static Route --------------------------------------------------------------

void BuildStaticRoutePage(PageBuilder& b) {
    // One tab with two groups: Static Route and Conditions.
    b.Tab(T("Static Route"));
    b.Group(T("Static Route"));
    b.Row(T("A&lias:"), {b.Text("SRAliasEdit")});
    b.Row(T("&Description:"), {b.Text("SRDescEdit")});
    b.Row(T("Act&ion:"), {b.Combo("SRActiveBox", {T("Forward To Address"), T("Forward To Domain"),
                                                  T("Forward To Host"), T("Deliver To This Domain"),
                                                  T("Delete")})});
    b.Row(T("&Value:"), {b.Text("SRValueEdit")});
    // The check box takes the label column; the edit is named explicitly, so Row does not name it
    // after the check box's mnemonic caption.
    QCheckBox* forward = b.Check("ExternalDomain", T("Forward Cop&y To:"));
    QLineEdit* forwardTo = b.Text("SRSaveTo");
    forwardTo->setAccessibleName(T("Forward Copy To"));
    b.Row(forward, {forwardTo});
    b.Line({b.Check("StaticRouteAVScanning", T("Antivirus Scanning"))});
    b.Group(T("Conditions"));
    // The three condition radios sit on separate lines but still exclude each other through this
    // group.
    QButtonGroup* mode = b.RadioGroup();
    b.Line({b.Radio("RouteAll", T("All Messages"), mode)});
    b.Line(
        {b.Radio("DefaultFilterRadio", T("Conditions"), mode),
         b.Button("FiltersShowButton", T("Filters..."), T("The conditions of the route"), true)});
    QRadioButton* external = b.Radio("ExternalFilterRadio", T("External Filter:"), mode);
    QLineEdit* filter = b.Text("ExternalFilterEdit");
    filter->setAccessibleName(T("External Filter"));
    b.Row(external, {filter, b.Picker("ExternalFilterButton", T("Chooses the external filter"))});
    // A separate group, so the call type choice does not interfere with the condition choice
    // above.
    QButtonGroup* call = b.RadioGroup();
    b.Row(T("Call Type:"), {b.Radio("SRStdCall", QStringLiteral("StdCall"), call),
                            b.Radio("SRCdecl", QStringLiteral("Cdecl"), call),
                            b.Radio("SRExecutable", T("Executable"), call)});
}

// --- Notification --------------------------------------------------------------

void BuildNotificationPage(PageBuilder& b) {
    // One tab with three groups: Notification, Message and Conditions.
    b.Tab(T("Notification"));
    b.Group(T("Notification"));
    b.Row(T("A&lias:"), {b.Text("SMSAliasEdit")});
    b.Row(T("&Description:"), {b.Text("SMSDescEdit")});
    b.Row(T("&Notify To:"), {b.Text("SMSToEdit")});
    b.Row(T("F&rom:"), {b.Text("SMSFromEdit")});
    // This page's own Mail From list, whose last choice is "From" instead of kOriginators'
    // "Owner".
    b.Row(T("Mail From:"), {b.Combo("SMSFromComboBox", {QStringLiteral("Empty Mail From:<>"),
                                                        T("Sender"), T("From")})});
    b.Row(T("Forward Cop&y To:"), {b.Text("SMSForward")});
    b.Row(T("Max Size (bytes):"), {b.Number("SMSSizeEdit")});
    // The message count takes at most 3 digits.
    b.Row(T("Message Count:"), {b.Number("SMSCountEdit", 3)});
    b.Line({b.Check("SMSIntoSubject", T("Text Into Subject")),
            b.Check("NotifyAVScanning", T("Antivirus Scanning"))});
    b.Group(T("Message"));
    b.Row(T("S&ubject:"), {b.Text("SubjectNEdit")});
    b.Row(T("&Body:"), {b.Text("BodyNEdit")});
    b.Row(T("Te&xt File:"),
          {b.Text("TextFileNEdit"), b.Picker("TextFileButton", T("Chooses the text file")),
           b.Viewer("TextFileEditShowButton", T("Edits the text file"), 22)});
    // The "Insert:" label is the buddy of the first box only; each box speaks its own caption.
    b.Row(T("Insert:"), {b.Check("SMSTo", QStringLiteral("To")), b.Check("SMSFrom", T("From")),
                         b.Check("SMSSubject", T("Subject")), b.Check("SMSBody", T("Body")),
                         b.Check("SMSDateTime", T("Date/Time"))});
    b.Group(T("Conditions"));
    // The All, None and Conditions radios exclude each other; the Filters button sits on the same
    // line.
    QButtonGroup* mode = b.RadioGroup();
    b.Line({b.Radio("SMSAllRadio", T("All Messages"), mode),
            b.Radio("SMSNoneRadio", T("None"), mode),
            b.Radio("SMSFilterRadio", T("Conditions"), mode),
            b.Button("SMSFilterButton", T("F&ilters..."), T("The conditions of the notification"),
                     true)});
    b.Line({b.Check("SMSSendBox", T("Send When Conditions Match"))});
}

// --- Catalog -------------------------------------------------------------------

void BuildCatalogPage(PageBuilder& b) {
    // One tab with two groups: Catalog and Allowed Commands.
    b.Tab(T("Catalog"));
    b.Group(T("Catalog"));
    b.Row(T("Al&ias:"), {b.Text("CatalogAlias")});
    b.Row(T("&Description:"), {b.Text("CatalogDescription")});
    b.Row(T("Pass&word:"), {b.Password("CatalogPass", 127)});
    b.Row(T("Mail From:"), {b.Combo("CatalogOriginator", kOriginators)});
    // The Catalog button is always available and carries no tag.
    b.Line({b.Button("CatalogButton", T("Cata&log..."), T("The documents of the catalog"), true)});
    b.Line({b.Check("CatalogAVScan", T("Antivirus Scanning"))});
    b.Group(T("Allowed Commands"));
    // Four command boxes in three columns.
    b.Checks({b.Check("CatalogGet", QStringLiteral("GET")),
              b.Check("CatalogDir", QStringLiteral("DIR")),
              b.Check("CatalogSendTo", QStringLiteral("SENDTO")),
              b.Check("CatalogCommand", T("Command In Subject"))},
             3);
}

} // namespace

// Only the stack is created here. BuildEditorPage treats a null entry in pages as "not built yet"
// and fills the entries on demand.
EditorPages BuildEditorStack(QWidget* parent) {
    EditorPages result;
    result.stack = new QStackedWidget(parent);
    result.stack->setObjectName(QStringLiteral("UserPanelPages"));
    return result;
}

// Returns the page for a kind index, building it on first use. Any index outside 0 to
// EditorPageCount - 1, such as -1, gives nullptr and builds nothing.
QTabWidget* BuildEditorPage(EditorPages& editor, int page, UnavailableControls& unavailable) {
    // The unsigned index is used only after the range check below, so a negative page never
    // reaches the arrays.
    const auto at = static_cast<std::size_t>(page);
    if (page < 0 || page >= EditorPageCount)
        return nullptr;
    if (editor.pages[at])
        return editor.pages[at];
    using Builder = void (*)(PageBuilder&);
    // Each builder's position is the page number it serves; for example, page 4 runs
    // BuildRemoteAccountPage.
    constexpr std::array<Builder, EditorPageCount> builders{
        BuildUserPage,          BuildMailingListPage, BuildListServerPage,   BuildExecutablePage,
        BuildRemoteAccountPage, BuildStaticRoutePage, BuildNotificationPage, BuildCatalogPage};
    auto* pages = new QTabWidget(editor.stack);
    // The page's object name comes from the kind table at the same index, so that table and this
    // builder table share one order.
    pages->setObjectName(FromLatin1(AccountEditorKinds()[at].pageControl));
    pages->setDocumentMode(true);
    // The builder lives only for this call; its cursors are dropped once the page is complete.
    PageBuilder builder(pages, unavailable);
    builders[at](builder);
    // The page is cached before it is added to the stack, so the next call with the same index
    // returns it at once.
    editor.pages[at] = pages;
    // Pages are appended in the order they are first built, so a page's index in the stack need
    // not equal its page number. For example, if page 3 is built first, it sits at stack index 0.
    editor.stack->addWidget(pages);
    return pages;
}

} // namespace kestrova
