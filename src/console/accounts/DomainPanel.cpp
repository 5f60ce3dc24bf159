/*
 * Builds the domain editor and moves one domain's settings between the store and its controls. A
 * title bar holds the Save button, and four tabs follow; a RecordBinder over DomainEditorBindings
 * copies a TDomainConfig into the controls and back. LoadDomainEditor fills everything with
 * loading_ set, so the signals routed to DomainChange leave the panel clean; after that, user
 * edits mark it dirty and enable Save. The virtual IP bindings travel beside the record as an old
 * and a new string. Save checks the texts, hands record and bindings to DomainSave, and emits
 * DomainAppended or DomainSaved. SetContext must come before loading or saving, because both reach
 * the installation, store and notifier through context_.
 */
#include "console/accounts/DomainPanel.h"

#include "console/widgets/ConsoleIcons.h"
#include "console/widgets/ConsoleText.h"
#include "console/widgets/FieldFault.h"
#include "console/widgets/Latin1Fields.h"
#include "console/widgets/RecordBinder.h"
#include "consolecore/DomainEditorBindings.h"
#include "consolecore/DomainSave.h"
#include "consolecore/Latin1Refusal.h"
#include "consolecore/SettingsSession.h"
#include "store/domains/DomainNames.h"
#include "store/domains/DomainOperations.h"
#include "store/domains/DomainTable.h"
#include "store/install/Installation.h"
#include "store/install/StoreAccess.h"
#include "store/settings/SettingsFields.h"
#include "support/Notifier.h"
#include "support/Strings.h"

#include <QButtonGroup>
#include <QCheckBox>
#include <QComboBox>
#include <QFormLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QInputDialog>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QRegularExpressionValidator>
#include <QTabWidget>
#include <QVBoxLayout>
#include <algorithm>

namespace kestrova {

namespace {

// The name and the description change the title line (the controls' tag 1).
const char* const kTitleTag = "titleTag";

// The longest binding list the editor takes.
constexpr int BindingsLimit = 255;

// Turns a Latin-1 field of the record or domain table into display text, for every label and edit
// this panel fills.
QString Latin1Text(std::string_view text) {
    return FromLatin1(text);
}

// The longest text the field a control shows can hold.
int BoundCapacity(std::string_view control) {
    // The bindings name controls by their object names, so the name given here must match the
    // objectName set in MakeEdit.
    for (const RecordBinding& b : DomainEditorBindings()) {
        if (b.control == control)
            return static_cast<int>(b.field.capacity);
    }
    // With no binding for the name, 0 comes back and MakeEdit then sets no length limit at all.
    return 0;
}

// A maxLength of 0 or less leaves Qt's own default limit in place, which is what an unbound
// control gets from BoundCapacity.
QLineEdit* MakeEdit(QWidget* parent, const char* name, const QString& accessible, int maxLength) {
    auto* edit = new QLineEdit(parent);
    edit->setObjectName(QString::fromLatin1(name));
    edit->setAccessibleName(accessible);
    if (maxLength > 0)
        edit->setMaxLength(maxLength);
    return edit;
}

QLineEdit* MakeNumberEdit(QWidget* parent, const char* name, const QString& accessible) {
    // The limit of 11 characters fits the longest text the validator accepts: a minus sign and ten
    // digits, as in "-2000000000".
    QLineEdit* edit = MakeEdit(parent, name, accessible, 11);
    edit->setValidator(
        new QRegularExpressionValidator(QRegularExpression(QStringLiteral("-?[0-9]{0,10}")), edit));
    edit->setAlignment(Qt::AlignRight);
    edit->setMaximumWidth(120);
    return edit;
}

// The buddy link lets the caption's mnemonic move focus to the field, and AlignCaptions only
// widens labels that have a buddy.
QLabel* Buddy(QWidget* parent, const QString& text, QWidget* field) {
    auto* label = new QLabel(text, parent);
    label->setBuddy(field);
    return label;
}

// The captions of a page's groups share one column width, so the fields of
// all groups start at the same place.
void AlignCaptions(QWidget* page) {
    // Takes the widest buddy caption on the page and gives every buddy caption that minimum width.
    // For example, captions of 90, 140 and 200 pixels all become 200 wide.
    int width = 0;
    // findChildren searches recursively, so captions created on the page but laid out inside its
    // group boxes are still found.
    const QList<QLabel*> labels = page->findChildren<QLabel*>();
    for (const QLabel* label : labels) {
        if (label->buddy())
            width = std::max(width, label->sizeHint().width());
    }
    for (QLabel* label : labels) {
        if (label->buddy())
            label->setMinimumWidth(width);
    }
}

QGroupBox* Group(QWidget* parent, const QString& title, const char* name) {
    auto* group = new QGroupBox(title, parent);
    group->setObjectName(QString::fromLatin1(name));
    return group;
}

} // namespace

// --- DomainInfoPage ------------------------------------------------------------

DomainInfoPage::DomainInfoPage(QWidget* parent) : QWidget(parent) {
    // The Info tab is read-only: each value is a selectable label found again by its object name
    // in Show and Value.
    setObjectName(QStringLiteral("DomainInfoPage"));
    setAccessibleName(tr("Domain information"));
    form_ = new QFormLayout;
    form_->setHorizontalSpacing(18);
    form_->setVerticalSpacing(10);
    AddRow(tr("Domain Name:"), QStringLiteral("InfoDomainName"));
    AddRow(tr("Domain Description"), QStringLiteral("InfoDescription"));
    AddRow(tr("Administrator Forward:"), QStringLiteral("InfoAdminForward"));
    AddRow(tr("Number of Accounts:"), QStringLiteral("InfoAccountCount"));
    AddRow(tr("Administrator Alias:"), QStringLiteral("InfoAdminAlias"));
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(16, 16, 16, 16);
    layout->addLayout(form_);
    layout->addStretch(1);
}

QLabel* DomainInfoPage::AddRow(const QString& caption, const QString& objectName) {
    auto* value = new QLabel(this);
    value->setObjectName(objectName);
    // The caption without its colon names the value for accessibility, so "Domain Name:" becomes
    // "Domain Name".
    value->setAccessibleName(QString(caption).remove(QLatin1Char(':')));
    value->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    value->setWordWrap(true);
    auto* label = new QLabel(caption, this);
    // Captions take the placeholder colour so they read as dimmer than the values beside them.
    label->setForegroundRole(QPalette::PlaceholderText);
    form_->addRow(label, value);
    return value;
}

void DomainInfoPage::Show(const std::string& name, const TDomainConfig& record,
                          int32_t accountTotal) {
    // Each object name must be one registered by AddRow in the constructor, because the found
    // label is used straight away.
    const auto set = [this](const char* objectName, const QString& text) {
        findChild<QLabel*>(QString::fromLatin1(objectName))->setText(text);
    };
    set("InfoDomainName", Latin1Text(name));
    set("InfoDescription", Latin1Text(record.Description()));
    set("InfoAdminForward", Latin1Text(record.AdminForward()));
    set("InfoAccountCount", QString::number(accountTotal));
    // The default alias list is stored separated by ";"; here it is shown with spaces, so
    // "postmaster;abuse" reads "postmaster abuse".
    std::string aliases = record.DefaultAlias();
    std::replace(aliases.begin(), aliases.end(), ';', ' ');
    set("InfoAdminAlias", Latin1Text(aliases));
}

// Yields an empty string when no label has that object name.
QString DomainInfoPage::Value(const QString& objectName) const {
    const auto* label = findChild<QLabel*>(objectName);
    return label ? label->text() : QString();
}

// --- DomainPanel ---------------------------------------------------------------

DomainPanel::DomainPanel(QWidget* parent) : QWidget(parent) {
    setObjectName(QStringLiteral("DomainPanel"));
    setAccessibleName(tr("Domain editor"));

    auto* title = new QFrame(this);
    title->setObjectName(QStringLiteral("DomainLabelPanel"));
    title->setAttribute(Qt::WA_StyledBackground);
    titleIcon_ = new QLabel(title);
    // The icon is replaced in UpdateTitle once it is known whether the domain is the primary one.
    titleIcon_->setPixmap(ConsolePixmap(QStringLiteral("tree-domain"), 28, devicePixelRatioF()));
    titleLabel_ = new QLabel(title);
    titleLabel_->setObjectName(QStringLiteral("DomainTitle"));
    QFont titleFont = titleLabel_->font();
    titleFont.setPointSizeF(titleFont.pointSizeF() * 1.2);
    titleFont.setBold(true);
    titleLabel_->setFont(titleFont);
    titleLabel_->setAccessibleName(tr("Domain"));
    // A long description must not widen the editor.
    titleLabel_->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    saveButton_ = new QPushButton(ConsoleIcon(QStringLiteral("save")), tr("&Save"), title);
    saveButton_->setObjectName(QStringLiteral("SaveDomainButton"));
    saveButton_->setAccessibleName(tr("Save domain"));
    saveButton_->setStatusTip(tr("Checks and stores the domain"));
    saveButton_->setToolTip(saveButton_->statusTip());
    saveButton_->setEnabled(false);
    // The bool from SaveDomainButtonClick is dropped here; only direct callers use it.
    connect(saveButton_, &QPushButton::clicked, this, [this] { (void)SaveDomainButtonClick(); });
    auto* titleLayout = new QHBoxLayout(title);
    titleLayout->setContentsMargins(12, 8, 12, 8);
    titleLayout->addWidget(titleIcon_);
    titleLayout->addSpacing(6);
    titleLayout->addWidget(titleLabel_, 1);
    titleLayout->addWidget(saveButton_);

    pages_ = new QTabWidget(this);
    pages_->setObjectName(QStringLiteral("DomainPageControl"));
    pages_->setAccessibleName(tr("Domain pages"));
    // Each page is in its tab before its controls are made, so they are made
    // with their final parent (a widget given another parent is styled again,
    // with all it holds).
    auto* domainPage = new QWidget;
    domainPage->setObjectName(QStringLiteral("DomainPage"));
    pages_->addTab(domainPage, tr("Domain"));
    BuildDomainPage(domainPage);
    auto* optionsPage = new QWidget;
    optionsPage->setObjectName(QStringLiteral("DomainOptionsPage"));
    pages_->addTab(optionsPage, tr("Options"));
    BuildOptionsPage(optionsPage);
    auto* miscPage = new QWidget;
    miscPage->setObjectName(QStringLiteral("DomainMiscellaneousPage"));
    pages_->addTab(miscPage, tr("Miscellaneous"));
    BuildMiscellaneousPage(miscPage);
    // The Info page builds itself, unlike the three pages above, and is not wired to DomainChange
    // through its own controls since it holds only labels.
    infoPage_ = new DomainInfoPage;
    pages_->addTab(infoPage_, tr("Info"));

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(10);
    layout->addWidget(title);
    layout->addWidget(pages_, 1);

    // Every control reports its changes to DomainChange.
    for (QLineEdit* edit : findChildren<QLineEdit*>())
        connect(edit, &QLineEdit::textEdited, this, [this, edit] { DomainChange(edit); });
    for (QCheckBox* box : findChildren<QCheckBox*>())
        connect(box, &QCheckBox::toggled, this, [this, box] { DomainChange(box); });
    // Checking one radio unchecks the other, so a single click reaches DomainChange twice;
    // SetDirty emits only on a real change, so this does no harm.
    for (QRadioButton* radio : {rejectRadio_, forwardRadio_})
        connect(radio, &QRadioButton::toggled, this, [this, radio] { DomainChange(radio); });
    connect(domainType_, &QComboBox::currentIndexChanged, this,
            [this] { DomainChange(domainType_); });
    connect(ipBindButton_, &QPushButton::clicked, this, &DomainPanel::IPBindButtonClick);

    // The dialog is held in a member so IPBindButtonClick can be driven without a real dialog. A
    // cancelled dialog yields nullopt, and the click then changes nothing.
    askBindings_ = [this](const QString& current) -> std::optional<QString> {
        bool ok = false;
        const QString text =
            QInputDialog::getText(this, tr("Virtual IP Binding..."), tr("Domain IP Address:"),
                                  QLineEdit::Normal, current, &ok);
        if (!ok)
            return std::nullopt;
        return text;
    };
    // The binder is made only after every page is built, so each control named by the bindings
    // already exists.
    binder_ = std::make_unique<RecordBinder>(*this, DomainEditorBindings());
    record_ = DefaultDomainConfig();
    // No context is set yet, so openSpamFilter is empty and the filter button starts disabled.
    // showEvent and every change enable it again when they can.
    UpdateEnabling();
}

DomainPanel::~DomainPanel() = default;

void DomainPanel::BuildDomainPage(QWidget* page) {
    domainNameEdit_ =
        MakeEdit(page, "DomainNameEdit", tr("Domain name"), static_cast<int>(DomainNameEditLimit));
    // Tag 1 marks the two edits whose text makes the title line; DomainChange rebuilds the title
    // only for senders carrying it.
    domainNameEdit_->setProperty(kTitleTag, 1);
    domainNameEdit_->setStatusTip(
        tr("The domain's name: letters, digits, \"-\", \".\", \"[\" and \"]\""));
    descriptionEdit_ =
        MakeEdit(page, "DescriptionEdit", tr("Description"), BoundCapacity("DescriptionEdit"));
    descriptionEdit_->setProperty(kTitleTag, 1);
    domainType_ = new QComboBox(page);
    domainType_->setObjectName(QStringLiteral("DomainType"));
    domainType_->setAccessibleName(tr("Domain type"));
    // UpdateEnabling reads the item order: index 0, Standard, enables the administrator and
    // unknown-user controls, and any other type enables only the "To:" field.
    domainType_->addItems(
        {tr("Standard"), tr("ETRN/ATRN Queue"), tr("Domain Alias"), tr("Backup Domain")});
    domainToEdit_ = MakeEdit(page, "DomainToEdit", tr("Deliver to"), BoundCapacity("DomainToEdit"));
    domainToEdit_->setStatusTip(
        tr("Where the mail of a queue, alias or backup domain is delivered"));
    adminForwardEdit_ = MakeEdit(page, "AdminForwardEdit", tr("Administrator e-mail"),
                                 BoundCapacity("AdminForwardEdit"));
    adminForwardEdit_->setStatusTip(tr("The e-mail address of the domain's administrator"));
    defaultAlias_ =
        MakeEdit(page, "DefaultAlias", tr("Default alias"), BoundCapacity("DefaultAlias"));
    defaultAlias_->setStatusTip(
        tr("The aliases that reach the domain's administrator, separated by \";\""));
    rejectRadio_ = new QRadioButton(tr("&Reject Mail"), page);
    rejectRadio_->setObjectName(QStringLiteral("RejectRadio"));
    rejectRadio_->setAccessibleName(tr("Reject mail for unknown users"));
    forwardRadio_ = new QRadioButton(tr("For&ward To:"), page);
    forwardRadio_->setObjectName(QStringLiteral("ForwardRadio"));
    forwardRadio_->setAccessibleName(tr("Forward mail for unknown users"));
    // The button group keeps Reject and Forward exclusive inside a layout that puts them on
    // separate rows.
    auto* unknownGroup = new QButtonGroup(page);
    unknownGroup->addButton(rejectRadio_);
    unknownGroup->addButton(forwardRadio_);
    forwardToEdit_ =
        MakeEdit(page, "ForwardToEdit", tr("Forward to"), BoundCapacity("ForwardToEdit"));
    infoToAdminBox_ = new QCheckBox(tr("&Info To Admin"), page);
    infoToAdminBox_->setObjectName(QStringLiteral("InfoToAdminBox"));
    infoToAdminBox_->setAccessibleName(tr("Info to admin"));
    infoToAdminBox_->setStatusTip(tr("Tells the administrator about mail for unknown users"));

    auto* general = Group(page, tr("Domain"), "DomainGroup");
    auto* generalForm = new QFormLayout(general);
    generalForm->addRow(Buddy(page, tr("Domain &Name:"), domainNameEdit_), domainNameEdit_);
    generalForm->addRow(Buddy(page, tr("&Description:"), descriptionEdit_), descriptionEdit_);
    generalForm->addRow(Buddy(page, tr("Domain T&ype:"), domainType_), domainType_);
    generalForm->addRow(Buddy(page, tr("To:"), domainToEdit_), domainToEdit_);

    auto* admin = Group(page, tr("Domain Administrator"), "AdministratorGroup");
    auto* adminForm = new QFormLayout(admin);
    adminForm->addRow(Buddy(page, tr("E-&Mail:"), adminForwardEdit_), adminForwardEdit_);
    adminForm->addRow(Buddy(page, tr("Defa&ult Alias:"), defaultAlias_), defaultAlias_);

    auto* unknown = Group(page, tr("Mail For Unknown Users"), "UnknownUsersGroup");
    auto* grid = new QFormLayout(unknown);
    grid->addRow(rejectRadio_);
    grid->addRow(forwardRadio_, forwardToEdit_);
    grid->addRow(infoToAdminBox_);

    auto* layout = new QVBoxLayout(page);
    layout->setContentsMargins(12, 12, 12, 12);
    layout->setSpacing(10);
    layout->addWidget(general);
    layout->addWidget(admin);
    layout->addWidget(unknown);
    layout->addStretch(1);
    // Runs after the groups are laid out, so all captions on the page are already created.
    AlignCaptions(page);
}

void DomainPanel::BuildOptionsPage(QWidget* page) {
    accountNumberEdit_ =
        MakeNumberEdit(page, "AccountNumberEdit", tr("Domain admin account limit"));
    diskQuotaEdit_ = MakeNumberEdit(page, "DiskQuotaEdit", tr("Domain disk quota"));
    domainMailboxSize_ = MakeNumberEdit(page, "DomainMailboxSize", tr("User mailbox size"));
    domainMBLimit_ = MakeNumberEdit(page, "DomainMBLimit", tr("User send limit in MB"));
    domainNumberLimit_ =
        MakeNumberEdit(page, "DomainNumberLimit", tr("User send limit in messages"));
    domainMaxMsgLimit_ = MakeNumberEdit(page, "DomainMaxMsgLimit", tr("User maximum message size"));
    disableAllUsers_ = new QCheckBox(tr("&Disable Login To This Domain"), page);
    disableAllUsers_->setObjectName(QStringLiteral("DisableAllUsers"));
    disableAllUsers_->setAccessibleName(tr("Disable login to this domain"));
    disableAllUsers_->setStatusTip(tr("No account of the domain may log in"));

    auto* domain = Group(page, tr("Domain Limits"), "DomainLimitsGroup");
    auto* domainForm = new QFormLayout(domain);
    domainForm->addRow(
        Buddy(page, tr("Domain Admin Account &Limit (# Accounts):"), accountNumberEdit_),
        accountNumberEdit_);
    domainForm->addRow(Buddy(page, tr("Domain Disk &Quota (kB):"), diskQuotaEdit_), diskQuotaEdit_);
    auto* users = Group(page, tr("User Limits"), "UserLimitsGroup");
    auto* usersForm = new QFormLayout(users);
    usersForm->addRow(Buddy(page, tr("User &Mailbox Size (kB):"), domainMailboxSize_),
                      domainMailboxSize_);
    usersForm->addRow(Buddy(page, tr("User Send Limit (M&B/day):"), domainMBLimit_),
                      domainMBLimit_);
    usersForm->addRow(Buddy(page, tr("&User Send Limit (Messages/day):"), domainNumberLimit_),
                      domainNumberLimit_);
    usersForm->addRow(Buddy(page, tr("User Ma&x Message Size (kB):"), domainMaxMsgLimit_),
                      domainMaxMsgLimit_);
    auto* note = new QLabel(tr("0 means no limit."), page);
    note->setForegroundRole(QPalette::PlaceholderText);

    auto* layout = new QVBoxLayout(page);
    layout->setContentsMargins(12, 12, 12, 12);
    layout->setSpacing(10);
    layout->addWidget(domain);
    layout->addWidget(users);
    layout->addWidget(disableAllUsers_);
    layout->addWidget(note);
    layout->addStretch(1);
    AlignCaptions(page);
}

void DomainPanel::BuildMiscellaneousPage(QWidget* page) {
    domainAVScanning_ = new QCheckBox(tr("A&ntivirus Scanning"), page);
    domainAVScanning_->setObjectName(QStringLiteral("DomainAVScanning"));
    domainAVScanning_->setAccessibleName(tr("Antivirus scanning"));
    domainAntiSpam_ = new QCheckBox(tr("&Instant Anti Spam"), page);
    domainAntiSpam_->setObjectName(QStringLiteral("DomainAntiSpam"));
    domainAntiSpam_->setAccessibleName(tr("Instant anti spam"));
    ipBindButton_ = new QPushButton(tr("&Virtual IP Binding..."), page);
    ipBindButton_->setObjectName(QStringLiteral("IPBindButton"));
    ipBindButton_->setAccessibleName(tr("Virtual IP binding"));
    ipBindButton_->setStatusTip(tr("The IP addresses this domain is bound to, separated by \";\""));
    bindingsLabel_ = new QLabel(page);
    bindingsLabel_->setObjectName(QStringLiteral("BindingsLabel"));
    bindingsLabel_->setTextInteractionFlags(Qt::TextSelectableByMouse);
    bindingsLabel_->setWordWrap(true);

    domainFilterButton_ = new QPushButton(tr("Spam Filter..."), page);
    domainFilterButton_->setObjectName(QStringLiteral("DomainFilterButton"));
    domainFilterButton_->setAccessibleName(tr("Domain spam filter"));
    domainFilterButton_->setStatusTip(
        tr("The domain's antispam filter list; available while the global antispam filter is "
           "active"));
    domainFilterButton_->setToolTip(domainFilterButton_->statusTip());
    connect(domainFilterButton_, &QPushButton::clicked, this, [this] {
        // Only a stored domain has a name in the domain table to open the filter for; a new domain
        // is skipped even if the button were pressed.
        if (context_.openSpamFilter && !newDomain_)
            context_.openSpamFilter(context_.installation->Domains().GetDomainName(currentDomain_));
    });

    auto* scanning = Group(page, tr("Scanning"), "ScanningGroup");
    auto* scanningLayout = new QVBoxLayout(scanning);
    scanningLayout->addWidget(domainAVScanning_);
    auto* antiSpamRow = new QHBoxLayout;
    antiSpamRow->addWidget(domainAntiSpam_);
    antiSpamRow->addStretch(1);
    antiSpamRow->addWidget(domainFilterButton_);
    scanningLayout->addLayout(antiSpamRow);
    auto* binding = Group(page, tr("Virtual IP Binding"), "BindingGroup");
    auto* bindingLayout = new QHBoxLayout(binding);
    bindingLayout->addWidget(ipBindButton_);
    bindingLayout->addSpacing(8);
    bindingLayout->addWidget(bindingsLabel_, 1);

    auto* layout = new QVBoxLayout(page);
    layout->setContentsMargins(12, 12, 12, 12);
    layout->setSpacing(10);
    layout->addWidget(scanning);
    layout->addWidget(binding);
    layout->addStretch(1);
}

void DomainPanel::showEvent(QShowEvent* event) {
    // Enabling is refreshed on each showing, so the filter button follows the global antispam box
    // as it stands at that moment.
    QWidget::showEvent(event);
    UpdateEnabling();
}

void DomainPanel::SetContext(DomainEditorContext context) {
    context_ = std::move(context);
}

TDomainConfig DomainPanel::ReadDomainRecord(int32_t index) {
    // The cache is asked before the bounds are checked, so a cached entry is returned for any
    // index it holds. Otherwise an index outside the table gets the defaults.
    TDomainConfig record = DefaultDomainConfig();
    DomainTable& table = context_.installation->Domains();
    if (const TDomainConfig* cached = table.ConfigCache().Find(index))
        return *cached;
    if (index < 0 || index >= table.Count())
        return record;
    // The store reads into a copy of the defaults. Only a successful read replaces the result and
    // enters the cache, so after a failure the next call reads the store again.
    TDomainConfig read = record;
    // Settings that cannot be read show the prepared defaults.
    if (context_.store().ReadDomainConfig(index, read)) {
        record = read;
        table.ConfigCache().Remember(index, record);
    }
    return record;
}

void DomainPanel::LoadDomainEditor(int32_t index, bool newDomain) {
    // loading_ stays set while the record, name and bindings go into the controls, so the signals
    // they raise neither mark the panel dirty nor enable Save.
    ClearHeldEdit();
    loading_ = true;
    currentDomain_ = index;
    newDomain_ = newDomain;
    const Installation& installation = *context_.installation;
    // A new domain starts from NewDomainConfig and an empty name. For a stored one, both come from
    // the cache or store and the domain table.
    record_ = newDomain ? NewDomainConfig(installation) : ReadDomainRecord(index);
    const std::string name =
        newDomain ? std::string() : installation.Domains().GetDomainName(index);
    domainNameEdit_->setText(Latin1Text(name));
    RecordToControls(record_);
    oldBindings_.clear();
    if (!newDomain) {
        std::string bindings;
        // The bindings are read only for a stored domain, and a failed read leaves them empty.
        // newBindings_ starts equal to them, so an unchanged list is not saved again.
        if (context_.store().GetDomainBindings(index, bindings))
            oldBindings_ = bindings;
    }
    newBindings_ = oldBindings_;
    UpdateBindingsLabel();
    loading_ = false;
    // A null sender only updates the enabling for the loaded domain type; it never marks the panel
    // dirty.
    DomainChange(nullptr);
    UpdateTitle();
    // Save is disabled after DomainChange so the freshly loaded domain starts clean whatever the
    // signals above did.
    saveButton_->setEnabled(false);
    SetDirty(false);
    ShowDomainInfo(index);
}

void DomainPanel::RecordToControls(const TDomainConfig& r) {
    binder_->ToControls(r);
}

void DomainPanel::ControlsToRecord(TDomainConfig& r) const {
    binder_->ToRecord(r);
}

void DomainPanel::DomainChange(QObject* sender) {
    if (loading_)
        return;
    // Only the name and description edits carry the title tag; the property is invalid, and so 0,
    // on every other control.
    if (sender && sender->property(kTitleTag).toInt() == 1)
        UpdateTitle();
    UpdateEnabling();
    // A held edit belongs to no domain of this store: nothing to save.
    if (sender && !held_) {
        SetDirty(true);
        saveButton_->setEnabled(true);
    }
}

void DomainPanel::UpdateEnabling() {
    // An empty combo, index -1, counts as Standard along with index 0.
    const bool standard = domainType_->currentIndex() <= 0;
    for (QWidget* w : std::initializer_list<QWidget*>{defaultAlias_, adminForwardEdit_,
                                                      rejectRadio_, infoToAdminBox_, forwardRadio_})
        w->setEnabled(standard);
    // The forward address is editable only while Forward is chosen on a Standard domain.
    forwardToEdit_->setEnabled(standard && forwardRadio_->isChecked());
    domainToEdit_->setEnabled(!standard);
    // The domain's filter list lives in its folder, which a domain not yet
    // saved does not have; it follows the global antispam filter's box.
    domainFilterButton_->setEnabled(
        context_.openSpamFilter && context_.installation && !newDomain_ && !held_ &&
        context_.installation->Settings().Bool(SettingsOffset::GlobalAntiSpamBox));
}

QString DomainPanel::TitleText() const {
    return titleLabel_->text();
}

void DomainPanel::UpdateTitle() {
    // The title is the name, then " - " and the description when there is one, or "New Domain"
    // when both are empty.
    QString text = domainNameEdit_->text();
    if (!descriptionEdit_->text().isEmpty())
        text += QStringLiteral(" - ") + descriptionEdit_->text();
    if (text.isEmpty())
        text = tr("New Domain");
    titleLabel_->setText(text);
    // The primary-domain icon marks only the stored domain at index 0; a new domain never gets it,
    // whatever its index.
    const bool primary = !newDomain_ && currentDomain_ == 0;
    titleIcon_->setPixmap(ConsolePixmap(primary ? QStringLiteral("tree-primary-domain")
                                                : QStringLiteral("tree-domain"),
                                        28, devicePixelRatioF()));
}

void DomainPanel::UpdateBindingsLabel() {
    bindingsLabel_->setText(newBindings_.empty() ? tr("Not bound to an address")
                                                 : Latin1Text(newBindings_));
}

void DomainPanel::IPBindButtonClick() {
    const auto answer = askBindings_(Latin1Text(newBindings_));
    if (!answer)
        return;
    // bind.dat holds Latin-1: a character it cannot hold is refused, named.
    for (qsizetype i = 0; i < answer->size(); ++i)
        if (answer->at(i).unicode() > 0xFF) {
            Warn(Latin1Refusal("IP Bindings", answer->at(i).unicode(),
                               static_cast<std::size_t>(i) + 1));
            return;
        }
    // Once Latin-1 is assured, the text is cut to BindingsLimit characters before it is
    // normalised.
    std::string list = Latin1Text(*answer).substr(0, BindingsLimit);
    // Only addresses are taken; anything else would end up in bind.dat for
    // the server to stumble over.
    std::string normalised;
    // A list NormaliseDomainBindingList rejects is reported through the notifier, and the bindings
    // held so far stay as they were.
    if (const Status ok = NormaliseDomainBindingList(list, normalised); !ok) {
        Warn(ok.message());
        return;
    }
    // OK on the list as shown is no change to save.
    if (normalised == newBindings_)
        return;
    newBindings_ = normalised;
    UpdateBindingsLabel();
    SetDirty(true);
    saveButton_->setEnabled(true);
}

void DomainPanel::ShowDomainInfo(int32_t index) {
    const Installation& installation = *context_.installation;
    // A new domain's own slot, or an index outside the table, counts as unknown. The Info page
    // then shows record_ with no name and an account total of 0.
    const bool known = index >= 0 && index < installation.Domains().Count() &&
                       !(newDomain_ && index == currentDomain_);
    const TDomainConfig record = known ? ReadDomainRecord(index) : record_;
    const std::string name = known ? installation.Domains().GetDomainName(index) : std::string();
    // The account total comes from a callback in the context; without one, 0 is shown.
    const int32_t total = known && context_.accountTotal ? context_.accountTotal(index) : 0;
    infoPage_->Show(name, record, total);
}

void DomainPanel::SetDirty(bool dirty) {
    // DirtyChanged is emitted only when the state flips, so repeated edits send it once.
    if (dirty_ == dirty)
        return;
    dirty_ = dirty;
    emit DirtyChanged(dirty);
}

void DomainPanel::Warn(std::string_view text) {
    context_.notifier->Message(NoticeKind::Warning, text);
}

bool DomainPanel::SaveDomainButtonClick() {
    // A held edit belongs to no domain of this store, so it is never saved and false comes back.
    if (held_)
        return false;
    // The busy callback, when set, brackets the whole save with true and then false, whatever Save
    // returns.
    if (context_.busy)
        context_.busy(true);
    const bool saved = Save();
    if (context_.busy)
        context_.busy(false);
    return saved;
}

bool DomainPanel::Save() {
    // The domain table and record hold Latin-1: a character they cannot hold
    // is refused, named, before anything is stored.
    if (!CheckLatin1Fields({domainNameEdit_}, context_.notifier) ||
        !binder_->CheckTexts(context_.notifier))
        return false;
    // Starting from record_ keeps any field the binder does not cover at its loaded value, while
    // bound controls overwrite theirs.
    TDomainConfig record = record_;
    ControlsToRecord(record);
    // Taken before saving, because DomainSave may clear newDomain_ through the editor once it
    // appends the domain.
    const bool appending = newDomain_;
    // The editor goes to DomainSave, which may change the index, the new-domain flag and the
    // stored bindings; all three are read back from it below.
    DomainSave::Editor editor{currentDomain_, newDomain_, oldBindings_, newBindings_};
    DomainSave save(*context_.installation, *context_.session, *context_.notifier, context_.store(),
                    context_.reportFailure);
    const DomainSave::Outcome outcome =
        save.Save(editor, Latin1Text(domainNameEdit_->text()), record,
                  [this] { saveButton_->setEnabled(false); });
    // The index and flag are taken back on every outcome, not only on success, so the panel
    // follows whatever DomainSave left.
    currentDomain_ = editor.currentDomain;
    newDomain_ = editor.newDomain;
    if (outcome == DomainSave::Outcome::Failed)
        saveButton_->setEnabled(true);
    // The field at fault takes the focus and is marked; the status line says
    // which field and what in it (the message box kept its fixed text).
    if (const auto& refusal = save.Refusal(); outcome == DomainSave::Outcome::Refused && refusal)
        MarkFieldAtFault(refusal->field == RefusedDomainField::Name ? domainNameEdit_
                                                                    : adminForwardEdit_,
                         QString::fromStdString(refusal->status));
    if (outcome != DomainSave::Outcome::Saved)
        return false;
    // After a save the saved bindings and record become the new baseline for later edits and
    // comparisons.
    const int32_t saved = currentDomain_;
    oldBindings_ = editor.oldBindings;
    record_ = record;
    SetDirty(false);
    UpdateTitle();
    ShowDomainInfo(saved);
    // Whether a new domain was appended or a stored one changed decides which signal reports the
    // index.
    if (appending)
        emit DomainAppended(saved);
    else
        emit DomainSaved(saved);
    return true;
}

} // namespace kestrova
