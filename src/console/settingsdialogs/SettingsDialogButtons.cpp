/*
 * Owns the settings windows opened from the pages' buttons, making each one on first request and
 * reusing it for later clicks. ConnectTo gives the pages one click step per button. The record
 * dialogs go through RecordDialogClick: the window is filled from the live settings record, run,
 * and on OK stored into a copy that then replaces the record before the settings are applied.
 * Header/Footer instead reads the tags through the file access, edits them in its own form and
 * writes them back under the directory lock. Every window, the schedule editor included, is run
 * through Run, so a runner set with SetDialogRunner drives all of them.
 */
#include "console/settingsdialogs/SettingsDialogButtons.h"

#include "console/accounts/ListFiles.h"
#include "console/services/ConsoleServices.h"
#include "console/dialogs/TScheduleForm.h"
#include "console/settings/SettingsPages.h"
#include "consolecore/SettingsSession.h"
#include "policy/schedule/ScheduleFiles.h"
#include "store/files/ConfigFileAccess.h"
#include "remote/client/HeaderFooterFile.h"
#include "store/database/AccountDatabaseLibrary.h"
#include "store/settings/ServerSettings.h"
#include "support/DirectoryLock.h"
#include "support/Notifier.h"

namespace kestrova {

SettingsDialogButtons::SettingsDialogButtons(ConsoleServices& services, TScheduleForm* scheduleForm,
                                             QObject* parent)
    : QObject(parent), services_(services), scheduleForm_(scheduleForm) {
    // By default a window runs modally with exec.
    run_ = [](QDialog& dialog) {
        return dialog.exec();
    };
}

SettingsDialogButtons::~SettingsDialogButtons() = default;

void SettingsDialogButtons::ConnectFileOpeners(SettingsDialog& dialog) {
    // A list file by its tag, or a file by its name in the configuration
    // directory, in a text editor the dialog owns.
    dialog.SetListFileOpener([this](int tag, QWidget* owner) {
        (void)OpenListFile(TextEditorsOf(services_, owner), tag);
    });
    dialog.SetTextFileOpener([this](const std::string& name, QWidget* owner) {
        (void)OpenTextEditor(TextEditorsOf(services_, owner), name, "");
    });
}

// The window is built with the services' notifier and gets its file openers once. Later calls
// return the same object.
template <typename Form> Form& SettingsDialogButtons::Made(std::unique_ptr<Form>& form) {
    if (!form) {
        form = std::make_unique<Form>(services_.Messages());
        ConnectFileOpeners(*form);
    }
    return *form;
}

TServiceForm& SettingsDialogButtons::ServiceForm() {
    return Made(service_);
}

TOtherOptionsForm& SettingsDialogButtons::OtherOptionsForm() {
    return Made(otherOptions_);
}

TDirectoriesForm& SettingsDialogButtons::DirectoriesForm() {
    return Made(directories_);
}

TFirewallForm& SettingsDialogButtons::FirewallForm() {
    return Made(firewall_);
}

TAutoArchiveForm& SettingsDialogButtons::AutoArchiveForm() {
    return Made(autoArchive_);
}

THeaderFooterForm& SettingsDialogButtons::HeaderFooterForm() {
    return Made(headerFooter_);
}

// The schedule editor is installed only once, when the window is made. It fills the schedule
// window from the block and writes the block back only on OK. Without a schedule form, or on
// Cancel, it returns false and the block is left as it was.
TOtherConnForm& SettingsDialogButtons::OtherConnForm() {
    if (!otherConn_) {
        Made(otherConn_).SetScheduleEditor([this](TScheduleBlock& block, bool dialUp) {
            if (!scheduleForm_)
                return false;
            scheduleForm_->SetBlock(block, dialUp);
            if (!Run(*scheduleForm_))
                return false;
            block = scheduleForm_->Block();
            return true;
        });
    }
    return *otherConn_;
}

// This window is built directly because its constructor also takes the database library; it still
// gets the file openers.
TODBCForm& SettingsDialogButtons::ODBCForm() {
    if (!odbc_) {
        odbc_ =
            std::make_unique<TODBCForm>(services_.Messages(), AccountDatabaseLibrary::Instance());
        ConnectFileOpeners(*odbc_);
    }
    return *odbc_;
}

// This window is made without file openers.
TDigitalCertForm& SettingsDialogButtons::DigitalCertForm() {
    if (!digitalCert_)
        digitalCert_ = std::make_unique<TDigitalCertForm>(services_.Messages());
    return *digitalCert_;
}

// With no runner set this is false. Otherwise it is true only when the window ended as Accepted.
bool SettingsDialogButtons::Run(QDialog& dialog) {
    return run_ && run_(dialog) == QDialog::Accepted;
}

void SettingsDialogButtons::ConnectTo(SettingsPages& pages) {
    // Each window is made when its button is first pressed.
    const auto record = [this](auto form) {
        return [this, form] {
            RecordDialogClick((this->*form)());
        };
    };
    using B = SettingsDialogButtons;
    pages.Provide("ServiceSettingsButton", record(&B::ServiceForm));
    pages.Provide("OtherOptionsButton", record(&B::OtherOptionsForm));
    pages.Provide("DirectoriesButton", record(&B::DirectoriesForm));
    pages.Provide("FireWall", record(&B::FirewallForm));
    pages.Provide("AutoArchiveButton", record(&B::AutoArchiveForm));
    pages.Provide("OtherScheduleButton", record(&B::OtherConnForm));
    pages.Provide("LogODBCButton", record(&B::ODBCForm));
    // This button bypasses RecordDialogClick because it edits a file, not the record.
    pages.Provide("HeaderFooterButton", [this] { HeaderFooterButtonClick(); });
}

void SettingsDialogButtons::RecordDialogClick(SettingsDialog& dialog) {
    TServerSettings& settings = services_.Settings();
    dialog.Fill(settings);
    const bool accepted = Run(dialog);
    // Closed runs however the window ended, and before anything is stored.
    dialog.Closed();
    if (!accepted)
        return;
    // The record changes only now, whole.
    TServerSettings edited = settings;
    dialog.Store(edited);
    settings = edited;
    // Applying happens only after OK, once the record has been replaced.
    services_.ApplySettings();
}

void SettingsDialogButtons::ReportFailure(const Status& status) {
    // The text reads differently for a remote installation and a local one. The status message,
    // when there is one, follows on a new line.
    std::string text(services_.Files().IsRemote() ? SessionText::RemoteError
                                                  : SessionText::FileError);
    if (!status.message().empty())
        text += "\n" + status.message();
    services_.Messages().Message(NoticeKind::Error, text);
}

void SettingsDialogButtons::HeaderFooterButtonClick() {
    auto tags = remote::ReadHeaderFooterTags(services_.Files(), services_.Paths());
    // When reading fails the form is never shown.
    if (!tags) {
        ReportFailure(tags.status());
        return;
    }
    THeaderFooterForm& form = HeaderFooterForm();
    form.SetDirectionsVisible(true);
    form.SetTags(*tags);
    // Cancel leaves the file untouched and signals no reload.
    if (!Run(form))
        return;
    const HeaderFooterTags edited = form.Tags();
    // Other programs may be rewriting files of the installation: the write
    // waits for its writer lock.
    DirectoryLock lock;
    // The write runs only once the lock is held. A failure of either step is reported with the
    // same text.
    Status written = LockForEdit(services_.Files(), services_.Paths(), lock);
    if (written)
        written = remote::WriteHeaderFooterTags(services_.Files(), services_.Paths(), edited);
    if (!written)
        ReportFailure(written);
    // This is reached after every OK, whatever the write's outcome.
    services_.SignalServicesReload();
}

// Only the window is run; nothing is stored afterwards.
void SettingsDialogButtons::DigitalCertItemClick() {
    (void)Run(DigitalCertForm());
}

} // namespace kestrova
