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
    Notifier& n = services_.Messages();
    service_ = std::make_unique<TServiceForm>(n);
    otherOptions_ = std::make_unique<TOtherOptionsForm>(n);
    directories_ = std::make_unique<TDirectoriesForm>(n);
    firewall_ = std::make_unique<TFirewallForm>(n);
    autoArchive_ = std::make_unique<TAutoArchiveForm>(n);
    headerFooter_ = std::make_unique<THeaderFooterForm>(n);
    otherConn_ = std::make_unique<TOtherConnForm>(n);
    odbc_ = std::make_unique<TODBCForm>(n, AccountDatabaseLibrary::Instance());
    digitalCert_ = std::make_unique<TDigitalCertForm>(n);
    for (SettingsDialog* d : std::initializer_list<SettingsDialog*>{
             service_.get(), otherOptions_.get(), directories_.get(), firewall_.get(),
             autoArchive_.get(), headerFooter_.get(), otherConn_.get(), odbc_.get()}) {
        // A list file by its tag, or a file by its name in the configuration
        // directory, in a text editor the dialog owns.
        d->SetListFileOpener([this](int tag, QWidget* owner) {
            (void)OpenListFile(TextEditorsOf(services_, owner), tag);
        });
        d->SetTextFileOpener([this](const std::string& name, QWidget* owner) {
            (void)OpenTextEditor(TextEditorsOf(services_, owner), name, "");
        });
    }
    otherConn_->SetScheduleEditor([this](TScheduleBlock& block, bool dialUp) {
        if (!scheduleForm_)
            return false;
        scheduleForm_->SetBlock(block, dialUp);
        if (!Run(*scheduleForm_))
            return false;
        block = scheduleForm_->Block();
        return true;
    });
    run_ = [](QDialog& dialog) {
        return dialog.exec();
    };
}

SettingsDialogButtons::~SettingsDialogButtons() = default;

bool SettingsDialogButtons::Run(QDialog& dialog) {
    return run_ && run_(dialog) == QDialog::Accepted;
}

void SettingsDialogButtons::ConnectTo(SettingsPages& pages) {
    const auto record = [this](SettingsDialog* dialog) {
        return [this, dialog] {
            RecordDialogClick(*dialog);
        };
    };
    pages.Provide("ServiceSettingsButton", record(service_.get()));
    pages.Provide("OtherOptionsButton", record(otherOptions_.get()));
    pages.Provide("DirectoriesButton", record(directories_.get()));
    pages.Provide("FireWall", record(firewall_.get()));
    pages.Provide("AutoArchiveButton", record(autoArchive_.get()));
    pages.Provide("OtherScheduleButton", record(otherConn_.get()));
    pages.Provide("LogODBCButton", record(odbc_.get()));
    pages.Provide("HeaderFooterButton", [this] { HeaderFooterButtonClick(); });
}

void SettingsDialogButtons::RecordDialogClick(SettingsDialog& dialog) {
    TServerSettings& settings = services_.Settings();
    dialog.Fill(settings);
    const bool accepted = Run(dialog);
    dialog.Closed();
    if (!accepted)
        return;
    // The record changes only now, whole.
    TServerSettings edited = settings;
    dialog.Store(edited);
    settings = edited;
    services_.ApplySettings();
}

void SettingsDialogButtons::ReportFailure(const Status& status) {
    std::string text(services_.Files().IsRemote() ? SessionText::RemoteError
                                                  : SessionText::FileError);
    if (!status.message().empty())
        text += "\n" + status.message();
    services_.Messages().Message(NoticeKind::Error, text);
}

void SettingsDialogButtons::HeaderFooterButtonClick() {
    auto tags = remote::ReadHeaderFooterTags(services_.Files(), services_.Paths());
    if (!tags) {
        ReportFailure(tags.status());
        return;
    }
    headerFooter_->SetDirectionsVisible(true);
    headerFooter_->SetTags(*tags);
    if (!Run(*headerFooter_))
        return;
    const HeaderFooterTags edited = headerFooter_->Tags();
    // Other programs may be rewriting files of the installation: the write
    // waits for its writer lock.
    DirectoryLock lock;
    Status written = LockForEdit(services_.Files(), services_.Paths(), lock);
    if (written)
        written = remote::WriteHeaderFooterTags(services_.Files(), services_.Paths(), edited);
    if (!written)
        ReportFailure(written);
    services_.SignalServicesReload();
}

void SettingsDialogButtons::DigitalCertItemClick() {
    (void)Run(*digitalCert_);
}

} // namespace kestrova
