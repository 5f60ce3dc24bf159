/*
 * Base of the modal settings dialogs. The constructor puts a body layout above an OK/Cancel button
 * box, and the binder copies one binding table between the record and the controls in Fill and
 * Store. done() gates OK: first the Latin-1 check of the texts, then the subclass's Validate; the
 * dialog closes as accepted only when both pass. The control factories name each control and
 * parent it to the dialog unless a parent is given, so the binder finds it by its object name. The
 * browse and list buttons work through the path picker and the two openers; the openers stay empty
 * until they are set.
 */
#include "console/settingsdialogs/SettingsDialog.h"

#include "console/widgets/ConsoleText.h"
#include "console/widgets/Widgets.h"
#include "store/settings/ServerSettings.h"
#include "support/Notifier.h"
#include "support/PathForm.h"

#include <QCheckBox>
#include <QDialogButtonBox>
#include <QFileDialog>
#include <QGroupBox>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

namespace kestrova {

SettingsDialog::SettingsDialog(const char* objectName, const QString& caption,
                               std::span<const RecordBinding> bindings, Notifier& notifier,
                               QWidget* parent)
    : QDialog(parent), binder_(*this, bindings), notifier_(notifier) {
    setObjectName(QString::fromLatin1(objectName));
    setWindowTitle(caption);
    setModal(true);
    auto* layout = new QVBoxLayout(this);
    body_ = new QVBoxLayout;
    // The stretch factor of 1 gives the body all spare height, so the buttons stay at the bottom.
    layout->addLayout(body_, 1);
    buttons_ = new QDialogButtonBox(this);
    QPushButton* ok = buttons_->addButton(tr("&OK"), QDialogButtonBox::AcceptRole);
    ok->setObjectName(QStringLiteral("OKButton"));
    // As the default button, OK is pressed by Enter.
    ok->setDefault(true);
    buttons_->addButton(tr("&Cancel"), QDialogButtonBox::RejectRole)
        ->setObjectName(QStringLiteral("CancelButton"));
    layout->addWidget(buttons_);
    // QDialog::accept and reject end in done(), so OK passes through the checks of the override
    // below.
    connect(buttons_, &QDialogButtonBox::accepted, this, &QDialog::accept);
    connect(buttons_, &QDialogButtonBox::rejected, this, &QDialog::reject);
    // This default picker uses QFileDialog; SetPathPicker replaces it.
    pickPath_ = [](QWidget* owner, const QString& current, bool folder) {
        return folder
                   ? QFileDialog::getExistingDirectory(owner, tr("Browse for Folder"), current)
                   : QFileDialog::getOpenFileName(owner, tr("Open"), current, tr("All files (*)"));
    };
}

void SettingsDialog::Fill(const TServerSettings& settings) {
    binder_.ToControls(settings);
}

void SettingsDialog::Store(TServerSettings& settings) const {
    binder_.ToRecord(settings);
}

// Cancel and every result other than Accepted close at once, unchecked.
void SettingsDialog::done(int result) {
    if (result == QDialog::Accepted) {
        // The record holds Latin-1: a character it cannot hold is refused,
        // named, and the window stays open.
        if (!binder_.CheckTexts(&notifier_))
            return;
        // Validate runs only after every text has passed the Latin-1 check. Its message is shown
        // as an error and the dialog stays open.
        if (const Status checked = Validate(); !checked) {
            notifier_.Message(NoticeKind::Error, checked.message());
            return;
        }
    }
    QDialog::done(result);
}

QGroupBox* SettingsDialog::Group(const QString& caption, QWidget* parent) {
    auto* group = new QGroupBox(caption, parent ? parent : this);
    return group;
}

QLineEdit* SettingsDialog::Edit(const char* name, int maxLength, QWidget* parent) {
    auto* edit = new QLineEdit(parent ? parent : this);
    edit->setObjectName(QString::fromLatin1(name));
    edit->setMaxLength(maxLength);
    edit->setValidator(Latin1Validator(edit));
    return edit;
}

QLineEdit* SettingsDialog::NumberEdit(const char* name, QWidget* parent) {
    auto* edit = new QLineEdit(parent ? parent : this);
    edit->setObjectName(QString::fromLatin1(name));
    edit->setValidator(DigitsValidator(edit));
    edit->setMinimumWidth(72);
    edit->setMaximumWidth(96);
    return edit;
}

QCheckBox* SettingsDialog::Check(const char* name, const QString& caption, QWidget* parent) {
    auto* box = new QCheckBox(caption, parent ? parent : this);
    box->setObjectName(QString::fromLatin1(name));
    return box;
}

QPushButton* SettingsDialog::Button(const char* name, const QString& caption, QWidget* parent) {
    auto* button = new QPushButton(caption, parent ? parent : this);
    button->setObjectName(QString::fromLatin1(name));
    // The ":" and "..." captions get fixed widths of 28 and 36. The object name is also used as
    // the accessible name, because the caption alone does not describe the button.
    if (caption == QStringLiteral(":") || caption == QStringLiteral("...")) {
        button->setFixedWidth(caption == QStringLiteral(":") ? 28 : 36);
        button->setAccessibleName(QString::fromLatin1(name));
    }
    return button;
}

QPushButton* SettingsDialog::ListButton(const char* name, int tag, QWidget* parent) {
    QPushButton* button = Button(name, QStringLiteral(":"), parent);
    button->setStatusTip(tr("Opens the list file in the text editor"));
    button->setToolTip(button->statusTip());
    // A click does nothing until SetListFileOpener has been called; the opener gets the tag given
    // here.
    connect(button, &QPushButton::clicked, this, [this, tag] {
        if (openListFile_)
            openListFile_(tag, this);
    });
    return button;
}

QPushButton* SettingsDialog::BrowseButton(const char* name, QLineEdit* edit, bool folder,
                                          QWidget* parent) {
    QPushButton* button = Button(name, QStringLiteral("..."), parent);
    button->setStatusTip(folder ? tr("Chooses a folder") : tr("Chooses a file"));
    button->setToolTip(button->statusTip());
    connect(button, &QPushButton::clicked, this, [this, edit, folder] {
        if (!pickPath_)
            return;
        // A text that is not Latin-1 becomes empty, so the picker then opens with an empty
        // starting path.
        const QString current =
            QString::fromStdString(ToHostPath(ToLatin1(edit->text()).value_or(std::string())));
        const QString chosen = pickPath_(this, current, folder);
        // An empty result means nothing was chosen, and the edit keeps its text.
        if (chosen.isEmpty())
            return;
        const auto latin = ToLatin1(chosen);
        // A chosen path outside Latin-1 is reported and not written, because the record could not
        // store it.
        if (!latin) {
            Notices().Message(NoticeKind::Error, "The name holds characters the settings cannot "
                                                 "store.");
            return;
        }
        const std::string stored = ToStoredPath(*latin);
        // The edit gets the stored form of the name; a folder also ends with a backslash.
        edit->setText(FromLatin1(folder ? IncludeBackslash(stored) : stored));
    });
    return button;
}

void SettingsDialog::OpenTextFile(const std::string& name) {
    if (openTextFile_)
        openTextFile_(name, this);
}

} // namespace kestrova
