/*
 * Edits the anti-spam settings file across four tabs. Open reads the file into settings_ and
 * read_, ToControls copies settings_ into the widgets, and FromControls checks the widgets and
 * writes them back into settings_. "File Settings..." runs that round trip through a text-editor
 * callback. On OK, done writes the saved text only if it differs from what Open read. The
 * processing-mode byte stays in mode_ apart from settings_, and the update and index buttons send
 * service messages through the context.
 */
#include "console/policies/TSpamEngineForm.h"

#include "console/widgets/ConsoleText.h"
#include "console/widgets/Latin1Fields.h"
#include "console/widgets/Widgets.h"
#include "console/policies/PolicyDialogParts.h"
#include "consolecore/FileFailure.h"
#include "monitor/services/ServiceChannels.h"
#include "monitor/services/ServiceTable.h"
#include "store/files/ConfigFileAccess.h"
#include "support/Notifier.h"
#include "support/PathForm.h"
#include "support/Strings.h"

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QFormLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QRegularExpressionValidator>
#include <QSpinBox>
#include <QTabWidget>
#include <QVBoxLayout>

namespace kestrova {

using namespace kestrova::policy;

namespace {
// Shown for a failed read in Open and, through ReportWriteFailure, for a failed write in done.
constexpr const char* kFileError = "File I/O operation error. Please, check all the settings and "
                                   "ensure you have the rights to read and write.";
// The SMTP service indexes the mail of the word database when it gets this
// message (second parameter 1: every message again).
constexpr int kIndexMessage = 1440;
} // namespace

TSpamEngineForm::TSpamEngineForm(ConfigFileAccess& files, Notifier& notifier,
                                 SpamEngineFormContext context, QWidget* parent)
    : QDialog(parent), files_(files), notifier_(notifier), context_(std::move(context)) {
    setObjectName(QStringLiteral("TSpamEngineForm"));
    setWindowTitle(tr("Zeradav Odov Ivod Edizur & Bayesian Filters"));
    auto* layout = new QVBoxLayout(this);
    pages_ = new QTabWidget(this);
    pages_->setObjectName(QStringLiteral("PageControl"));
    layout->addWidget(pages_, 1);

    auto* general = new QWidget(pages_);
    general->setObjectName(QStringLiteral("GeneralSheet"));
    auto* g = new QFormLayout(general);
    autoIndex_ = new QCheckBox(tr("Use Smart Learning Auto Indexing System"), general);
    autoIndex_->setObjectName(QStringLiteral("AutoIndexBox"));
    g->addRow(autoIndex_);
    deleteOlder_ = new QSpinBox(general);
    deleteOlder_->setObjectName(QStringLiteral("DeleteOlderEdit"));
    // The day count is limited to 0 through 32767.
    deleteOlder_->setRange(0, 32767);
    g->addRow(tr("Delete Spam Messages From Spam Folders When Older Than (Days):"), deleteOlder_);
    useFolder_ = new QCheckBox(tr("Place Spam Messages Under Spam Folders"), general);
    useFolder_->setObjectName(QStringLiteral("SpamFolderBox"));
    g->addRow(useFolder_);
    addSubject_ = new QCheckBox(tr("Add Text To Subject:"), general);
    addSubject_->setObjectName(QStringLiteral("AddSubjectBox"));
    subject_ = new QLineEdit(general);
    subject_->setObjectName(QStringLiteral("SubjectEdit"));
    subject_->setValidator(Latin1Validator(subject_));
    g->addRow(addSubject_, subject_);
    outgoing_ = new QComboBox(general);
    outgoing_->setObjectName(QStringLiteral("OutgoingCombo"));
    // The chosen index, 0 to 2, is stored as OutgoingRules.
    outgoing_->addItems({tr("Standard"), tr("Exclude Outgoing Messages From Anti Spam"),
                         tr("Reject Outgoing Spam Messages")});
    g->addRow(tr("Outgoing Messages Rules:"), outgoing_);
    auto* generalButtons = new QHBoxLayout;
    QPushButton* mode = PolicyButton(tr("Processing Mode..."), "ModeButton", general);
    QPushButton* index = PolicyButton(tr("Index &Now"), "IndexButton", general);
    QPushButton* fileSettings =
        PolicyButton(tr("File &Settings..."), "FileSettingsButton", general);
    QPushButton* queue = PolicyButton(tr("&Queue File..."), "QueueButton", general);
    for (QPushButton* b : {mode, index, fileSettings, queue})
        generalButtons->addWidget(b);
    generalButtons->addStretch(1);
    g->addRow(generalButtons);
    pages_->addTab(general, tr("General"));

    auto* update = new QWidget(pages_);
    update->setObjectName(QStringLiteral("UpdateSheet"));
    auto* u = new QVBoxLayout(update);
    lastUpdate_ = new QLabel(update);
    lastUpdate_->setObjectName(QStringLiteral("LastUpdateLabel"));
    u->addWidget(new QLabel(tr("Last Update:"), update));
    u->addWidget(lastUpdate_);
    auto* schedule = new QGroupBox(tr("Update Schedule"), update);
    auto* s = new QVBoxLayout(schedule);
    updateEnable_ = new QCheckBox(tr("Enable"), schedule);
    updateEnable_->setObjectName(QStringLiteral("UpdateEnableBox"));
    s->addWidget(updateEnable_);
    auto* atLine = new QHBoxLayout;
    atLine->addWidget(new QLabel(tr("At:"), schedule));
    at_ = new QLineEdit(schedule);
    at_->setObjectName(QStringLiteral("AtEdit"));
    // Only digits, ':' and '.' can be typed, up to 5 characters; whether the time is valid is
    // decided by ParseSpamUpdateTime in FromControls.
    at_->setValidator(
        new QRegularExpressionValidator(QRegularExpression(QStringLiteral("[0-9:.]*")), at_));
    at_->setMaxLength(5);
    atLine->addWidget(at_);
    // Index 0 is Sunday, and index i matches position i of the arrays used by SpamUpdateBoxes and
    // SpamUpdateDaysFromBoxes.
    const char* dayNames[] = {"Su", "Mo", "Tu", "We", "Th", "Fr", "Sa"};
    for (std::size_t i = 0; i < 7; ++i) {
        days_[i] = new QCheckBox(QString::fromLatin1(dayNames[i]), schedule);
        days_[i]->setObjectName(QStringLiteral("Day") + QString::fromLatin1(dayNames[i]));
        atLine->addWidget(days_[i]);
    }
    atLine->addStretch(1);
    s->addLayout(atLine);
    QPushButton* updateNow = PolicyButton(tr("Update Now"), "UpdateNowButton", schedule);
    s->addWidget(updateNow, 0, Qt::AlignLeft);
    u->addWidget(schedule);
    u->addStretch(1);
    pages_->addTab(update, tr("Update"));

    auto* words = new QWidget(pages_);
    words->setObjectName(QStringLiteral("WordSheet"));
    auto* w = new QVBoxLayout(words);
    w->addWidget(new QLabel(tr("Word Stop List (Each word on a separate line):"), words));
    stopList_ = new QPlainTextEdit(words);
    stopList_->setObjectName(QStringLiteral("StopListMemo"));
    w->addWidget(stopList_);
    pages_->addTab(words, tr("Word Stop List"));

    auto* other = new QWidget(pages_);
    other->setObjectName(QStringLiteral("OtherSheet"));
    auto* o = new QFormLayout(other);
    charsets_ = new QLineEdit(other);
    charsets_->setObjectName(QStringLiteral("CharsetsEdit"));
    charsets_->setValidator(Latin1Validator(charsets_));
    o->addRow(tr("Forbidden Charsets:"), charsets_);
    charsetSpam_ = new QCheckBox(tr("Mark Messages With Forbidden Charsets As Spam"), other);
    charsetSpam_->setObjectName(QStringLiteral("CharsetSpamBox"));
    missingCharset_ = new QCheckBox(
        tr("Mark Messages With Missing Charsets And Characters Higher Than 0x7F As Spam"), other);
    missingCharset_->setObjectName(QStringLiteral("MissingCharsetBox"));
    o->addRow(charsetSpam_);
    o->addRow(missingCharset_);
    pages_->addTab(other, tr("Other Options"));
    layout->addWidget(PolicyOkCancel(this));

    connect(addSubject_, &QCheckBox::toggled, this, [this] { UpdateEnabling(); });
    connect(updateEnable_, &QCheckBox::toggled, this, [this] { UpdateEnabling(); });
    connect(updateNow, &QPushButton::clicked, this, &TSpamEngineForm::UpdateNowClick);
    // Holding Ctrl while clicking sends 1 as the last parameter.
    connect(index, &QPushButton::clicked, this, [this] {
        IndexNowClick((QApplication::keyboardModifiers() & Qt::ControlModifier) != 0);
    });
    // The callback edits a copy, and mode_ changes only when it returns true.
    connect(mode, &QPushButton::clicked, this, [this] {
        uint8_t edited = mode_;
        if (context_.editMode && context_.editMode(edited))
            mode_ = edited;
    });
    // The widgets are written into settings_ first, so the editor sees unsaved changes. On true,
    // the edited text is loaded into a fresh SpamSettings, so keys removed in the editor do not
    // survive, and the widgets are refilled.
    connect(fileSettings, &QPushButton::clicked, this, [this] {
        if (!context_.editText || !FromControls())
            return;
        std::string text = settings_.Save();
        if (context_.editText(path_, text)) {
            settings_ = SpamSettings();
            settings_.Load(text);
            ToControls();
        }
    });
    connect(queue, &QPushButton::clicked, this, [this] {
        // The directory part of path_ up to its last backslash is kept, e.g. "dir\spam.dat" gives
        // "dir\spamqueue.dat"; without a backslash rfind gives npos, npos + 1 wraps to 0, and the
        // bare name is used.
        if (context_.editFile)
            context_.editFile(path_.substr(0, path_.rfind('\\') + 1) + "spamqueue.dat",
                              "spamqueue.dat");
    });
    // A button whose callback is missing is disabled.
    mode->setEnabled(static_cast<bool>(context_.editMode));
    fileSettings->setEnabled(static_cast<bool>(context_.editText));
    queue->setEnabled(static_cast<bool>(context_.editFile));
}

// path_ and mode_ are set even when the read fails; on failure settings_ and the widgets stay as
// they were and false returns.
bool TSpamEngineForm::Open(const std::string& path, const std::string& databaseInfo, uint8_t mode) {
    path_ = path;
    mode_ = mode;
    const auto read = files_.ReadWholeFile(path);
    if (!read) {
        notifier_.Message(NoticeKind::Error, kFileError);
        return false;
    }
    // Kept so that done can skip writing unchanged text.
    read_ = *read;
    // Starting from a fresh object keeps keys from an earlier Open out of the new settings.
    settings_ = SpamSettings();
    settings_.Load(*read);
    lastUpdate_->setText(FromLatin1(databaseInfo));
    pages_->setCurrentIndex(0);
    ToControls();
    return true;
}

void TSpamEngineForm::ToControls() {
    autoIndex_->setChecked(settings_.Flag("AutoIndex"));
    deleteOlder_->setValue(settings_.Number("DeleteSpamMailOlder"));
    useFolder_->setChecked(settings_.Flag("UseSpamFolder"));
    addSubject_->setChecked(settings_.Flag("AddSubject"));
    subject_->setText(FromLatin1(settings_.Get("AddSubjectString")));
    // An out-of-range stored value is clamped, e.g. 5 shows as index 2 and -1 as index 0.
    outgoing_->setCurrentIndex(std::clamp(settings_.Number("OutgoingRules"), 0, 2));
    updateEnable_->setChecked(settings_.Flag("SpamUpdate"));
    at_->setText(FromLatin1(settings_.Get("SpamUpdateTime")));
    // Only the low 8 bits of the stored number reach the day boxes.
    const auto ticked = SpamUpdateBoxes(static_cast<uint8_t>(settings_.Number("SpamUpdateDays")));
    for (std::size_t i = 0; i < 7; ++i)
        days_[i]->setChecked(ticked[i]);
    // StopListShown turns the stored value into editor text; FromControls reverses this with
    // StopListValue.
    stopList_->setPlainText(FromLatin1(StopListShown(settings_.Get("WordStopList"))));
    charsets_->setText(FromLatin1(settings_.Get("SkipIndexingForCharsets")));
    charsetSpam_->setChecked(settings_.Flag("CharsetSpam"));
    missingCharset_->setChecked(settings_.Flag("MissingCharset"));
    UpdateEnabling();
}

// Both checks run before any key is set, so a false return leaves settings_ unchanged.
bool TSpamEngineForm::FromControls() {
    // spam.dat holds Latin-1: a character it cannot hold is refused, named.
    if (!CheckLatin1Fields({subject_, stopList_, charsets_, at_}, &notifier_))
        return false;
    int hours = 0;
    int minutes = 0;
    if (const Status s = ParseSpamUpdateTime(Latin1Text(at_->text()), hours, minutes); !s) {
        notifier_.Message(NoticeKind::Error, s.message());
        // Switches to the Update tab, where the time field is.
        pages_->setCurrentIndex(1);
        at_->setFocus();
        return false;
    }
    settings_.SetFlag("AutoIndex", autoIndex_->isChecked());
    settings_.SetNumber("DeleteSpamMailOlder", deleteOlder_->value());
    settings_.SetFlag("UseSpamFolder", useFolder_->isChecked());
    settings_.SetFlag("AddSubject", addSubject_->isChecked());
    // One line: a line break would start another key in the file.
    std::string subject = Latin1Text(subject_->text());
    settings_.SetText("AddSubjectString", subject);
    settings_.SetNumber("OutgoingRules", outgoing_->currentIndex());
    settings_.SetFlag("SpamUpdate", updateEnable_->isChecked());
    // The parsed hours and minutes are stored, not the typed text.
    settings_.SetTime(hours, minutes);
    std::array<bool, 7> ticked{};
    for (std::size_t i = 0; i < 7; ++i)
        ticked[i] = days_[i]->isChecked();
    settings_.SetNumber("SpamUpdateDays", SpamUpdateDaysFromBoxes(ticked));
    std::string words = Latin1Text(stopList_->toPlainText());
    std::string crlf;
    // The editor separates lines with "\n"; each one becomes "\r\n", e.g. "a\nb" becomes "a\r\nb".
    for (const char c : words)
        crlf += c == '\n' ? std::string("\r\n") : std::string(1, c);
    settings_.SetText("WordStopList", StopListValue(crlf));
    std::string charsets;
    // Spaces are removed everywhere, e.g. "koi8-r, big5" becomes "koi8-r,big5", and Trim then
    // handles what remains at the ends.
    for (const char c : Latin1Text(charsets_->text()))
        if (c != ' ')
            charsets += c;
    settings_.SetText("SkipIndexingForCharsets", Trim(charsets));
    settings_.SetFlag("CharsetSpam", charsetSpam_->isChecked());
    settings_.SetFlag("MissingCharset", missingCharset_->isChecked());
    return true;
}

void TSpamEngineForm::UpdateEnabling() {
    subject_->setEnabled(addSubject_->isChecked());
    at_->setEnabled(updateEnable_->isChecked());
    // The day boxes follow the same switch as the time field.
    for (QCheckBox* day : days_)
        day->setEnabled(updateEnable_->isChecked());
}

void TSpamEngineForm::UpdateNowClick() {
    // A missing callback counts as a failed request and shows the error message.
    const bool ok = context_.sendServiceMessage &&
                    context_.sendServiceMessage(static_cast<int>(monitor::ServiceIndex::Control),
                                                monitor::ServiceMessage::Reload,
                                                monitor::ActNow::UpdateAntispam, 0);
    if (ok)
        notifier_.Message(NoticeKind::Information,
                          "The Update request was successfully processed.");
    else
        notifier_.Message(NoticeKind::Error, "The Update request could not be processed.");
}

void TSpamEngineForm::IndexNowClick(bool control) {
    // The callback's result is ignored, and no message is shown either way.
    if (context_.sendServiceMessage)
        (void)context_.sendServiceMessage(static_cast<int>(monitor::ServiceIndex::Smtp),
                                          kIndexMessage, 0, control ? 1 : 0);
}

// A refusal by FromControls or a failed write keeps the dialog open; any other result closes it
// without writing.
void TSpamEngineForm::done(int result) {
    if (result == QDialog::Accepted) {
        if (!FromControls())
            return;
        // Nothing changed: nothing is written (a missing file stays missing).
        const std::string saved = settings_.Save();
        if (saved != read_ && !files_.WriteWholeFile(path_, saved)) {
            ReportWriteFailure(notifier_, files_, kFileError);
            return;
        }
    }
    QDialog::done(result);
}

} // namespace kestrova
