#pragma once
// What the settings dialogs share: a modal window that closes on Esc, an
// "&OK" and a "&Cancel" button, one binding table copied between the global
// settings record and the controls by the editors' binder, and the small
// control factories the dialogs are laid out with. The record is only
// changed by the opener, after OK, through Store().

#include "console/widgets/RecordBinder.h"
#include "support/Status.h"

#include <QDialog>
#include <functional>
#include <span>
#include <string>

class QBoxLayout;
class QCheckBox;
class QDialogButtonBox;
class QGroupBox;
class QLineEdit;
class QPushButton;
class QVBoxLayout;

namespace kestrova {

class Notifier;
class TServerSettings;

class SettingsDialog : public QDialog {
    Q_OBJECT
public:
    SettingsDialog(const char* objectName, const QString& caption,
                   std::span<const RecordBinding> bindings, Notifier& notifier,
                   QWidget* parent = nullptr);

    // Shows the record in the controls (and whatever the dialog derives).
    virtual void Fill(const TServerSettings& settings);
    // Stores the controls into the record; every byte no control stands for
    // keeps its value.
    virtual void Store(TServerSettings& settings) const;
    // Checked before OK closes the dialog: a failure is shown and the dialog
    // stays open with nothing stored.
    virtual Status Validate() const { return Status::Ok(); }
    // Called by the opener once the dialog has ended, however it ended.
    virtual void Closed() {}

    void done(int result) override;

    // Opens a list file of the installation by its tag (store/accounts/
    // ListFileTable.h) or by its stored name, with this dialog as the
    // editor's owner.
    using ListFileOpener = std::function<void(int tag, QWidget* owner)>;
    using TextFileOpener = std::function<void(const std::string& name, QWidget* owner)>;
    void SetListFileOpener(ListFileOpener opener) { openListFile_ = std::move(opener); }
    void SetTextFileOpener(TextFileOpener opener) { openTextFile_ = std::move(opener); }
    // Asks for a folder (or, with `folder` clear, a file to open); an empty
    // text when nothing was chosen. QFileDialog unless a test sets another.
    using PathPicker = std::function<QString(QWidget* owner, const QString& current, bool folder)>;
    void SetPathPicker(PathPicker picker) { pickPath_ = std::move(picker); }

protected:
    // The layout the dialog's groups go in, above the buttons.
    QVBoxLayout* Body() const { return body_; }
    QDialogButtonBox* Buttons() const { return buttons_; }
    const RecordBinder& Binder() const { return binder_; }
    Notifier& Notices() const { return notifier_; }

    QGroupBox* Group(const QString& caption, QWidget* parent = nullptr);
    QLineEdit* Edit(const char* name, int maxLength, QWidget* parent = nullptr);
    // A digits-only edit (a spin's edit).
    QLineEdit* NumberEdit(const char* name, QWidget* parent = nullptr);
    QCheckBox* Check(const char* name, const QString& caption, QWidget* parent = nullptr);
    QPushButton* Button(const char* name, const QString& caption, QWidget* parent = nullptr);
    // A ":" button that opens the list file of `tag`.
    QPushButton* ListButton(const char* name, int tag, QWidget* parent = nullptr);
    void OpenTextFile(const std::string& name);
    // A "..." button that picks a folder (`folder`) or a file and writes
    // its stored-form name (a folder with its trailing "\") into `edit`.
    QPushButton* BrowseButton(const char* name, QLineEdit* edit, bool folder,
                              QWidget* parent = nullptr);

private:
    RecordBinder binder_;
    Notifier& notifier_;
    QVBoxLayout* body_ = nullptr;
    QDialogButtonBox* buttons_ = nullptr;
    ListFileOpener openListFile_;
    TextFileOpener openTextFile_;
    PathPicker pickPath_;
};

} // namespace kestrova
