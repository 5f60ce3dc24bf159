/*
 * Builds the antivirus settings dialog: two tabs, an engine information line and the EICAR button.
 * SetValues loads an AntivirusSettings into the widgets and keeps a copy; Values starts from that
 * copy and overwrites only the fields the dialog shows, so every other field passes through
 * unchanged. Actions the dialog cannot do itself (config file editing, the external filter list,
 * the mode dialog, the log directory, EICAR and the plug-in) go through the context's callbacks
 * and plug-in, each checked before use. UpdateEnabling ties the enabled state of the mode, filter,
 * action and quarantine controls to the three checkboxes. Until SetValues runs, the plug-in button
 * stays disabled and kept_ and the mode byte keep their defaults.
 */
#include "console/policies/TAntivirusSettingForm.h"

#include "console/widgets/ConsoleText.h"
#include "console/widgets/Latin1Fields.h"
#include "console/widgets/Widgets.h"
#include "console/policies/PolicyDialogParts.h"
#include "platform/AntivirusPlugin.h"

#include <QCheckBox>
#include <QComboBox>
#include <QFileInfo>
#include <QFormLayout>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QRadioButton>
#include <QSpinBox>
#include <QTabWidget>
#include <QVBoxLayout>

namespace kestrova {

using namespace kestrova::policy;

namespace {

// "Logging Type:" entries and the stored values (0 none, 2 summary, 1 debug).
constexpr int kLogValues[] = {0, 2, 1};

} // namespace

TAntivirusSettingForm::TAntivirusSettingForm(AntivirusSettingFormContext context, QWidget* parent)
    : QDialog(parent), context_(std::move(context)) {
    setObjectName(QStringLiteral("TAntivirusSettingForm"));
    setWindowTitle(tr("Antivirus Settings"));
    auto* layout = new QVBoxLayout(this);
    pages_ = new QTabWidget(this);
    pages_->setObjectName(QStringLiteral("PageControl"));
    layout->addWidget(pages_, 1);

    auto* page = new QWidget(pages_);
    page->setObjectName(QStringLiteral("AntivirusSheet"));
    auto* p = new QVBoxLayout(page);
    auto* global = new QGroupBox(tr("Global"), page);
    auto* g = new QGridLayout(global);
    integrated_ = new QCheckBox(tr("Use Integrated Antivirus"), global);
    integrated_->setObjectName(QStringLiteral("UseAVPluginBox"));
    external_ = new QCheckBox(tr("Use External Antivirus Filters"), global);
    external_->setObjectName(QStringLiteral("ExternalAV"));
    plugin_ = PolicyButton(tr("Antivirus Plug-in Settings..."), "PluginButton", global);
    plugin_->setEnabled(false); // until SetValues finds the plug-in
    filters_ = PolicyButton(tr("External Antivirus Filters..."), "FiltersButton", global);
    mode_ = PolicyButton(tr("Integrated Antivirus Mode..."), "ModeButton", global);
    g->addWidget(integrated_, 0, 0);
    g->addWidget(mode_, 0, 1);
    g->addWidget(external_, 1, 0);
    g->addWidget(filters_, 1, 1);
    g->addWidget(plugin_, 2, 1);
    p->addWidget(global);

    auto* action = new QGroupBox(tr("Action"), page);
    // The group box is kept so UpdateEnabling can switch all of its radios, checkboxes and edits
    // at once.
    action_ = action;
    auto* a = new QVBoxLayout(action);
    reject_ = new QRadioButton(tr("Reject Infected Messages"), action);
    reject_->setObjectName(QStringLiteral("RejectButton"));
    remove_ = new QRadioButton(tr("Remove Infected Attachments"), action);
    remove_->setObjectName(QStringLiteral("RemoveButton"));
    allParts_ = new QCheckBox(tr("Scan All Message Parts (Apart From Attachments)"), action);
    allParts_->setObjectName(QStringLiteral("AllPartsBox"));
    a->addWidget(reject_);
    a->addWidget(remove_);
    a->addWidget(allParts_);
    auto* notify = new QHBoxLayout;
    notify->addWidget(new QLabel(tr("Send Notification Message To:"), action));
    admin_ = new QCheckBox(tr("Administrator"), action);
    admin_->setObjectName(QStringLiteral("VirusInfoAdmin"));
    recipient_ = new QCheckBox(tr("Recipient"), action);
    recipient_->setObjectName(QStringLiteral("InfoToRecipient"));
    sender_ = new QCheckBox(tr("Sender"), action);
    sender_->setObjectName(QStringLiteral("InfoToSenderBox"));
    // The three arrays are parallel: index i gives the template file, the button's object name and
    // the checkbox beside it.
    const char* templates[] = {"virusmsgadmin.txt", "virusmsgrecipient.txt", "virusmsgsender.txt"};
    const char* names[] = {"CustomizeAdmin", "CustomizeRecipient", "CustomizeSender"};
    QCheckBox* boxes[] = {admin_, recipient_, sender_};
    for (std::size_t i = 0; i < 3; ++i) {
        customize_[i] = PolicyButton(tr("Customize..."), names[i], action);
        notify->addWidget(boxes[i]);
        notify->addWidget(customize_[i]);
        // The name is copied into a std::string captured by value, so each Customize button keeps
        // its own template after the loop. The same name is passed as both arguments of
        // editConfigFile.
        const std::string file = templates[i];
        connect(customize_[i], &QPushButton::clicked, this, [this, file] {
            if (context_.editConfigFile)
                context_.editConfigFile(file, file);
        });
    }
    notify->addStretch(1);
    a->addLayout(notify);
    auto* quarantine = new QHBoxLayout;
    quarantine_ = new QCheckBox(tr("Quarantine Messages/Attachments To Email/Directory:"), action);
    quarantine_->setObjectName(QStringLiteral("QuarantineBox"));
    quarantineEdit_ = new QLineEdit(action);
    quarantineEdit_->setObjectName(QStringLiteral("QuarantineEdit"));
    // The edit is limited to the settings' quarantine capacity and to Latin-1 characters; accept
    // checks the text again.
    quarantineEdit_->setMaxLength(static_cast<int>(kQuarantineCapacity));
    quarantineEdit_->setValidator(Latin1Validator(quarantineEdit_));
    attachments_ = new QCheckBox(tr("Attachments"), action);
    attachments_->setObjectName(QStringLiteral("AttachmentsBox"));
    quarantine->addWidget(quarantine_);
    quarantine->addWidget(quarantineEdit_, 1);
    quarantine->addWidget(attachments_);
    a->addLayout(quarantine);
    p->addWidget(action);
    clean_ = new QCheckBox(tr("Clean Infected Messages If Possible"), page);
    clean_->setObjectName(QStringLiteral("CleanPossible"));
    p->addWidget(clean_);
    pages_->addTab(page, tr("Antivirus"));

    auto* misc = new QWidget(pages_);
    misc->setObjectName(QStringLiteral("MiscSheet"));
    auto* m = new QVBoxLayout(misc);
    auto* logging = new QGroupBox(tr("Logging"), misc);
    auto* l = new QFormLayout(logging);
    logging_ = new QComboBox(logging);
    logging_->setObjectName(QStringLiteral("LogCombo"));
    // The item order differs from the stored values; kLogValues maps them. Index 1 (Summary) is
    // stored as 2 and index 2 (Debug) as 1.
    logging_->addItems({tr("No Logging"), tr("Summary Logging"), tr("Debug Logging")});
    l->addRow(tr("Logging Type:"), logging_);
    deleteLogs_ = new QSpinBox(logging);
    deleteLogs_->setObjectName(QStringLiteral("DeleteEdit"));
    // The spin box range bounds the day count before Values casts it to uint16_t.
    deleteLogs_->setRange(0, kMaximumLogDays);
    l->addRow(tr("&Delete logs older than (Days):"), deleteLogs_);
    openLogs_ = PolicyButton(tr("Open &Log Directory..."), "OpenLogButton", logging);
    l->addRow(openLogs_);
    m->addWidget(logging);
    auto* other = new QGroupBox(tr("Other"), misc);
    auto* o = new QFormLayout(other);
    bypass_ = PolicyButton(tr("Edit..."), "BypassButton", other);
    o->addRow(tr("Antivirus Bypass File:"), bypass_);
    m->addWidget(other);
    m->addStretch(1);
    pages_->addTab(misc, tr("Miscellaneous"));

    // The integrated engine's information: what the hidden update page shows.
    engineInfo_ = new QLabel(this);
    engineInfo_->setObjectName(QStringLiteral("EngineInfoLabel"));
    engineInfo_->setTextInteractionFlags(Qt::TextSelectableByMouse);
    layout->addWidget(engineInfo_);
    auto* bottom = new QHBoxLayout;
    eicar_ = PolicyButton(tr("&Send EICAR Virus Test Message"), "EICARButton", this);
    const QString eicarHint = tr("Sends a harmless test virus to the administrator");
    // Without a sendEicar callback the button is disabled and its hint says so, and the tooltip
    // repeats the status tip.
    eicar_->setStatusTip(context_.sendEicar ? eicarHint : UnavailableHint(eicarHint));
    eicar_->setToolTip(eicar_->statusTip());
    eicar_->setEnabled(static_cast<bool>(context_.sendEicar));
    bottom->addWidget(eicar_);
    bottom->addStretch(1);
    bottom->addWidget(PolicyOkCancel(this));
    layout->addLayout(bottom);

    // Only these three boxes change what UpdateEnabling decides, so only their toggles rerun it.
    for (QCheckBox* box : {integrated_, external_, quarantine_})
        connect(box, &QCheckBox::toggled, this, [this] { UpdateEnabling(); });
    connect(filters_, &QPushButton::clicked, this, [this] {
        if (context_.externalFilters)
            context_.externalFilters();
    });
    connect(mode_, &QPushButton::clicked, this, [this] {
        // The mode dialog edits a copy. modeByte_ changes only when the callback returns true, so
        // a cancelled mode dialog keeps the old byte, which Values then stores.
        uint8_t edited = modeByte_;
        if (context_.editMode && context_.editMode(edited))
            modeByte_ = edited;
    });
    connect(openLogs_, &QPushButton::clicked, this, [this] {
        if (context_.openLogDirectory)
            context_.openLogDirectory();
    });
    connect(eicar_, &QPushButton::clicked, this, [this] {
        if (context_.sendEicar)
            context_.sendEicar();
    });
    connect(plugin_, &QPushButton::clicked, this, &TAntivirusSettingForm::PluginButtonClick);
    // The bypass file is edited through the same callback as the notification templates, but with
    // two different names.
    connect(bypass_, &QPushButton::clicked, this, [this] {
        if (context_.editConfigFile)
            context_.editConfigFile("virusbypass.dat", "bypass.dat");
    });
}

void TAntivirusSettingForm::SetValues(const AntivirusSettings& v, bool engineAvailable,
                                      const std::string& engineText, bool remote) {
    // The full settings are kept so Values can carry back the fields this dialog does not show.
    kept_ = v;
    engineAvailable_ = engineAvailable;
    modeByte_ = v.mode;
    pages_->setCurrentIndex(0);
    integrated_->setChecked(v.integrated);
    external_->setChecked(v.external);
    (v.removeAttachments ? remove_ : reject_)->setChecked(true);
    allParts_->setChecked(v.scanAllParts);
    clean_->setChecked(v.clean);
    admin_->setChecked(v.notifyAdministrator);
    recipient_->setChecked(v.notifyRecipient);
    sender_->setChecked(v.notifySender);
    quarantine_->setChecked(v.quarantine);
    quarantineEdit_->setText(FromLatin1(v.quarantineTarget));
    attachments_->setChecked(v.quarantineAttachments);
    // A stored logging value that is not in kLogValues falls back to index 0, No Logging. A stored
    // 2 selects index 1, Summary Logging.
    int logIndex = 0;
    for (int i = 0; i < 3; ++i)
        if (kLogValues[i] == v.logging)
            logIndex = i;
    logging_->setCurrentIndex(logIndex);
    deleteLogs_->setValue(v.deleteLogsAfterDays);
    // Opening the log directory works only for a local server and when a callback was given.
    openLogs_->setEnabled(!remote && static_cast<bool>(context_.openLogDirectory));
    QString info = FromLatin1(engineText);
    // The engine text's CRLF line breaks become " · " so it fits on one label line: "A\r\nB" shows
    // as "A · B".
    info.replace(QStringLiteral("\r\n"), QStringLiteral(" \u00B7 "));
    engineInfo_->setText(engineAvailable ? tr("Integrated engine: ") + info
                                         : tr("Integrated engine: not available"));
    // The button is there for a plug-in that is installed beside the program
    // (or was loaded already); without one it would do nothing.
    const bool plugin =
        context_.plugin && (context_.plugin->Loaded() ||
                            QFileInfo(FromHostPath(context_.plugin->FileName())).isFile());
    const QString pluginHint = tr("Shows the settings of the antivirus plug-in");
    plugin_->setEnabled(plugin);
    plugin_->setStatusTip(
        plugin ? pluginHint : pluginHint + tr(" (no plug-in is installed beside the program)"));
    plugin_->setToolTip(plugin_->statusTip());
    // setChecked emits toggled only when the state changes, and engineAvailable_ was just changed,
    // so the enabling is recomputed here explicitly.
    UpdateEnabling();
}

void TAntivirusSettingForm::PluginButtonClick() {
    // The plug-in's own window; a library or export that is missing does nothing.
    if (context_.plugin)
        (void)context_.plugin->ShowSettings(engineAvailable_);
}

void TAntivirusSettingForm::accept() {
    // The validator keeps such characters out as they are typed; a text
    // put there any other way is refused here rather than stored as nothing.
    if (!CheckLatin1Fields({quarantineEdit_}))
        return;
    QDialog::accept();
}

AntivirusSettings TAntivirusSettingForm::Values() const {
    // Starting from kept_ keeps every field that has no widget here as SetValues loaded it.
    AntivirusSettings v = kept_;
    v.integrated = integrated_->isChecked();
    v.external = external_->isChecked();
    v.mode = modeByte_;
    v.removeAttachments = remove_->isChecked();
    v.scanAllParts = allParts_->isChecked();
    v.clean = clean_->isChecked();
    v.notifyAdministrator = admin_->isChecked();
    v.notifyRecipient = recipient_->isChecked();
    v.notifySender = sender_->isChecked();
    v.quarantine = quarantine_->isChecked();
    v.quarantineTarget = Latin1Text(quarantineEdit_->text());
    v.quarantineAttachments = attachments_->isChecked();
    // The clamp keeps the index within kLogValues; an index of -1, when no item is selected, maps
    // to entry 0, No Logging.
    v.logging = static_cast<uint8_t>(kLogValues[std::clamp(logging_->currentIndex(), 0, 2)]);
    v.deleteLogsAfterDays = static_cast<uint16_t>(deleteLogs_->value());
    return v;
}

void TAntivirusSettingForm::UpdateEnabling() {
    // An engine that is not here cannot be chosen; a stored choice stays
    // visible so that nothing changes unless the administrator changes it.
    integrated_->setEnabled(engineAvailable_ || integrated_->isChecked());
    // The action group, Clean, the Customize buttons and the bypass editor need at least one
    // scanner in use. With only the external filters on, Filters is enabled and Mode is not.
    const bool any = integrated_->isChecked() || external_->isChecked();
    action_->setEnabled(any);
    clean_->setEnabled(any);
    mode_->setEnabled(any && integrated_->isChecked());
    filters_->setEnabled(any && external_->isChecked());
    for (QPushButton* b : customize_)
        b->setEnabled(any);
    bypass_->setEnabled(any);
    // The quarantine target and the Attachments box also need the Quarantine box itself to be
    // checked.
    quarantineEdit_->setEnabled(any && quarantine_->isChecked());
    attachments_->setEnabled(any && quarantine_->isChecked());
}

} // namespace kestrova
