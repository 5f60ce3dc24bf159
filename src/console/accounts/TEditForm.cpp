/*
 * Implements the text editor window for one configuration file. Open reads the file through files_
 * and fills the text pane with loading_ set, so the fill does not count as an edit; the first edit
 * after that sets modified_ and adds " *" to the title. Save converts the text to Latin-1 bytes
 * with CR LF line ends and writes them, holding the directory lock when one is set and the files
 * are local. SaveAs first points files_ at a new local file access. closeEvent asks whether to
 * save a modified text, deletes a temporary file, and stores the window state in the shared
 * preferences.
 */
#include "console/accounts/TEditForm.h"

#include "console/widgets/ConsoleText.h"
#include "consolecore/ConsolePreferences.h"
#include "consolecore/FileFailure.h"
#include "consolecore/SettingsSession.h"
#include "store/files/ConfigFileAccess.h"
#include "support/DirectoryLock.h"
#include "support/Notifier.h"

#include <QAction>
#include <QCloseEvent>
#include <QFileDialog>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QInputDialog>
#include <QLabel>
#include <QMenuBar>
#include <QPlainTextEdit>
#include <QSplitter>
#include <QTextCursor>
#include <QTextDocument>
#include <QToolButton>
#include <QVBoxLayout>

namespace kestrova {

namespace {

// The example pane's height when the preferences hold none, or there are no preferences.
constexpr int DesignExampleHeight = 160;
// The longest display name kept in the title, not counting the " *" marker.
constexpr qsizetype TitleCapacity = 255;

// Each byte becomes one character.
QString EditorText(const std::string& bytes) {
    return FromLatin1(bytes);
}

// The file's bytes: Latin-1, lines ended by CR LF as the server's files are.
std::string FileBytes(const QString& text) {
    QString lines = text;
    // Example: "a\r\nb\nc" becomes "a\nb\nc" and then "a\r\nb\r\nc". Normalizing first keeps an
    // existing CR LF from turning into CR CR LF.
    lines.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
    lines.replace(QLatin1Char('\n'), QStringLiteral("\r\n"));
    // The text pane only takes Latin-1 (the validator of the keys is the font
    // here): anything else becomes "?" rather than a different byte.
    std::string bytes;
    // One byte per character, so the size is known in advance.
    bytes.reserve(static_cast<std::size_t>(lines.size()));
    for (const QChar c : lines)
        bytes.push_back(c.unicode() <= 0xFF ? static_cast<char>(c.unicode()) : '?');
    return bytes;
}

} // namespace

TEditForm::TEditForm(ConfigFileAccess& files, Notifier& notifier, TConsolePreferences* preferences,
                     QWidget* parent)
    : QMainWindow(parent), files_(&files), notifier_(notifier), preferences_(preferences) {
    setObjectName(QStringLiteral("TEditForm"));
    // Closing the window also destroys it, so nothing may keep a pointer to it after Closed.
    setAttribute(Qt::WA_DeleteOnClose);
    BuildWindow();
}

TEditForm::~TEditForm() = default;

void TEditForm::UseOwnFiles(std::unique_ptr<ConfigFileAccess> files) {
    // ownFiles_ owns the access and files_ points at it; an access owned before is released here.
    ownFiles_ = std::move(files);
    files_ = ownFiles_.get();
}

void TEditForm::BuildWindow() {
    resize(640, 480);
    auto* file = menuBar()->addMenu(tr("&File"));
    file->setObjectName(QStringLiteral("FileMenu"));
    // A generic lambda, because each handler is a lambda of its own type.
    const auto add = [this](QMenu* menu, const char* name, const QString& caption,
                            const QList<QKeySequence>& keys, auto handler) {
        QAction* action = menu->addAction(caption);
        action->setObjectName(QString::fromLatin1(name));
        action->setShortcuts(keys);
        connect(action, &QAction::triggered, this, handler);
        return action;
    };
    add(file, "SaveItem", tr("&Save"),
        {QKeySequence(Qt::CTRL | Qt::Key_S), QKeySequence(Qt::Key_F2)}, [this] { (void)Save(); });
    add(file, "SaveAsItem", tr("Save &As..."), {}, [this] { SaveAsClick(); });
    file->addSeparator();
    add(file, "ExitItem", tr("E&xit"), {QKeySequence(Qt::ALT | Qt::Key_X)}, [this] { close(); });
    auto* edit = menuBar()->addMenu(tr("&Edit"));
    edit->setObjectName(QStringLiteral("EditMenu"));
    add(edit, "FindItem", tr("&Find..."),
        {QKeySequence(Qt::CTRL | Qt::Key_F), QKeySequence(Qt::Key_F3)}, [this] { FindClick(); });

    auto* central = new QWidget(this);
    auto* layout = new QVBoxLayout(central);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    splitter_ = new QSplitter(Qt::Vertical, central);
    splitter_->setObjectName(QStringLiteral("EditorSplitter"));
    text_ = new QPlainTextEdit(splitter_);
    text_->setObjectName(QStringLiteral("Memo"));
    text_->setAccessibleName(tr("File text"));
    text_->setLineWrapMode(QPlainTextEdit::NoWrap);
    // The TypeWriter hint picks a fixed-width font even where no "Monospace" family is installed.
    QFont mono(QStringLiteral("Monospace"));
    mono.setStyleHint(QFont::TypeWriter);
    text_->setFont(mono);

    auto* examplePane = new QWidget(splitter_);
    auto* exampleLayout = new QVBoxLayout(examplePane);
    exampleLayout->setContentsMargins(0, 0, 0, 0);
    exampleLayout->setSpacing(0);
    exampleHeader_ = new QWidget(examplePane);
    exampleHeader_->setObjectName(QStringLiteral("ExampleHeader"));
    auto* headerLayout = new QHBoxLayout(exampleHeader_);
    headerLayout->setContentsMargins(6, 2, 6, 2);
    exampleButton_ = new QToolButton(exampleHeader_);
    exampleButton_->setObjectName(QStringLiteral("ExampleButton"));
    exampleButton_->setText(tr("Example"));
    exampleButton_->setAccessibleName(tr("Example"));
    exampleButton_->setCheckable(true);
    exampleButton_->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
    headerLayout->addWidget(exampleButton_);
    headerLayout->addStretch(1);
    example_ = new QPlainTextEdit(examplePane);
    example_->setObjectName(QStringLiteral("ExampleMemo"));
    example_->setAccessibleName(tr("Example of the file"));
    example_->setReadOnly(true);
    example_->setLineWrapMode(QPlainTextEdit::NoWrap);
    example_->setFont(mono);
    // A different background marks the example as read-only reference text.
    example_->viewport()->setBackgroundRole(QPalette::AlternateBase);
    exampleLayout->addWidget(exampleHeader_);
    exampleLayout->addWidget(example_);
    // The text pane gets three quarters of any extra height and the example pane one quarter.
    splitter_->setStretchFactor(0, 3);
    splitter_->setStretchFactor(1, 1);
    layout->addWidget(splitter_);
    setCentralWidget(central);

    connect(exampleButton_, &QToolButton::toggled, this, [this](bool on) {
        example_->setVisible(on);
        exampleButton_->setArrowType(on ? Qt::DownArrow : Qt::RightArrow);
    });
    connect(text_, &QPlainTextEdit::textChanged, this, [this] {
        // Fills made while loading_ is set are ignored. After the first edit the check returns
        // early, so only that edit updates the title.
        if (loading_ || modified_)
            return;
        modified_ = true;
        UpdateTitle();
    });
}

void TEditForm::Open(const std::string& path, const std::string& displayName,
                     const std::optional<std::string>& example) {
    fileName_ = path;
    displayName_ = displayName;
    // This can only turn maximizing on; a window is never un-maximized here.
    if (preferences_ && preferences_->EditorMaximized())
        setWindowState(windowState() | Qt::WindowMaximized);
    // Example: a saved height of 200 gives sizes {280, 200}; a saved height of 0, or no
    // preferences, gives {320, 160}.
    const int height = preferences_ && preferences_->EditorExampleHeight() > 0
                           ? preferences_->EditorExampleHeight()
                           : DesignExampleHeight;
    splitter_->setSizes({480 - height, height});

    loading_ = true;
    hasExample_ = example.has_value();
    exampleHeader_->setVisible(hasExample_);
    // Without an example its pane takes no room from the text.
    splitter_->widget(1)->setVisible(hasExample_);
    if (hasExample_)
        example_->setPlainText(EditorText(*example));
    // Checked shows the example; a file with content unchecks it again further down.
    exampleButton_->setChecked(hasExample_);
    // Visibility is set directly, because toggled does not fire when the button's state does not
    // change.
    example_->setVisible(hasExample_);
    // A file that cannot be read opens empty, as a new one.
    StoreResult<std::string> bytes = files_->ReadWholeFile(path);
    // A read failure and an empty file both clear the text and leave the example shown.
    if (bytes.ok() && !bytes->empty()) {
        text_->setPlainText(EditorText(*bytes));
        exampleButton_->setChecked(false);
    } else {
        text_->clear();
    }
    // Cleared only after setPlainText or clear, so their textChanged is ignored and the window
    // opens unmodified.
    loading_ = false;
    modified_ = false;
    UpdateTitle();
}

QString TEditForm::Text() const {
    return text_->toPlainText();
}

void TEditForm::SetText(const QString& text) {
    text_->setPlainText(text);
}

bool TEditForm::ExampleShown() const {
    // False whenever there is no example, whatever the button's state.
    return hasExample_ && exampleButton_->isChecked();
}

void TEditForm::ToggleExample() {
    if (hasExample_)
        exampleButton_->toggle();
}

void TEditForm::UpdateTitle() {
    // The name is cut before " *" is added, so the marker is never lost.
    QString title = FromLatin1(displayName_).left(TitleCapacity);
    if (modified_)
        title += QStringLiteral(" *");
    setWindowTitle(title);
}

bool TEditForm::Save() {
    // The lock is taken only for local files with a lock directory. A failed Acquire is ignored
    // and the write still goes ahead.
    DirectoryLock lock;
    if (!lockDirectory_.empty() && !files_->IsRemote())
        (void)DirectoryLock::Acquire(lockDirectory_, lock);
    const Status written = files_->WriteWholeFile(fileName_, FileBytes(text_->toPlainText()));
    // The lock is released before any failure message, so it is not held while the user reads it.
    lock.Release();
    if (!written.ok()) {
        // The text stays in the window, marked as not saved, so nothing is lost.
        ReportFileFailure(notifier_, *files_);
        return false;
    }
    // Only a successful write clears the modified mark.
    modified_ = false;
    UpdateTitle();
    return true;
}

bool TEditForm::SaveAs(const std::string& hostPath) {
    // The temporary file is deleted while files_ and fileName_ still name it. Clearing the flag
    // keeps closeEvent from deleting the new file.
    if (deleteOnClose_) {
        (void)files_->DeleteFile(fileName_);
        deleteOnClose_ = false;
    }
    // From here on every write goes to this machine, journalled with localWrites_.
    ownFiles_ = std::make_unique<LocalConfigFiles>(localWrites_);
    files_ = ownFiles_.get();
    fileName_ = hostPath;
    // The title now shows the host path.
    displayName_ = hostPath;
    return Save();
}

void TEditForm::SaveAsClick() {
    // The current name's suffix is the default, so with "members.txt" a chosen name "new" is saved
    // as "new.txt".
    const QString suffix = QFileInfo(FromLatin1(displayName_)).suffix();
    QFileDialog dialog(this, tr("Save As"), FromLatin1(displayName_));
    dialog.setAcceptMode(QFileDialog::AcceptSave);
    dialog.setDefaultSuffix(suffix);
    // Cancelling or choosing nothing leaves the file, the access and the title unchanged.
    if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty())
        return;
    (void)SaveAs(dialog.selectedFiles().constFirst().toStdString());
}

bool TEditForm::FindNext(const QString& text) {
    // An empty search returns false without moving the cursor.
    if (text.isEmpty())
        return false;
    QTextCursor from = text_->textCursor();
    // Searching from the end of the selection lets a repeated Find move past the current match.
    // There is no wrap-around: past the last match it returns false.
    QTextCursor found = text_->document()->find(text, from.selectionEnd());
    if (found.isNull())
        return false;
    text_->setTextCursor(found);
    text_->ensureCursorVisible();
    return true;
}

void TEditForm::FindClick() {
    bool ok = false;
    const QString text = QInputDialog::getText(this, tr("Find"), tr("Find what:"),
                                               QLineEdit::Normal, QString(), &ok);
    // A cancelled prompt does nothing; a search without a match gives no message either.
    if (ok)
        (void)FindNext(text);
}

void TEditForm::closeEvent(QCloseEvent* event) {
    if (modified_) {
        const Answer answer = notifier_.Ask(NoticeKind::Question, "Save changes to the file?",
                                            AnswerSet::YesNoCancel, Answer::Yes);
        // No closes and discards the text. Cancel keeps the window open, and so does Yes when Save
        // fails, which keeps the unsaved text.
        if (answer == Answer::Cancel || (answer == Answer::Yes && !Save())) {
            event->ignore();
            return;
        }
    }
    // The deletion comes after the question, so a temporary file is deleted even when it was just
    // saved.
    if (deleteOnClose_)
        (void)files_->DeleteFile(fileName_);
    if (preferences_) {
        preferences_->SetEditorMaximized(isMaximized());
        // The height is stored only while the pane is visible, so a hidden pane's zero height
        // never overwrites it.
        if (hasExample_ && example_->isVisible())
            preferences_->SetEditorExampleHeight(splitter_->sizes().value(1));
    }
    // Closed is emitted before the event is accepted; the window is destroyed only afterwards.
    emit Closed();
    event->accept();
}

} // namespace kestrova
