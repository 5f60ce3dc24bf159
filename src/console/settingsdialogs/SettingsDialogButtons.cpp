#include "console/settingsdialogs/SettingsDialogButtons.h"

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

SettingsDialogButtons::SettingsDialogButtons(SettingsDialogButtonsContext context)
    : QObject(context.parent), context_(std::move(context)) {
    Notifier& n = *context_.notifier;
    service_ = std::make_unique<TServiceForm>(n);
    otherOptions_ = std::make_unique<TOtherOptionsForm>(n);
    directories_ = std::make_unique<TDirectoriesForm>(n);
    firewall_ = std::make_unique<TFirewallForm>(n);
    autoArchive_ = std::make_unique<TAutoArchiveForm>(n);
    headerFooter_ = std::make_unique<THeaderFooterForm>(n);
    otherConn_ = std::make_unique<TOtherConnForm>(n);
    odbc_ = std::make_unique<TODBCForm>(n, context_.databaseLibrary
                                               ? *context_.databaseLibrary
                                               : AccountDatabaseLibrary::Instance());
    digitalCert_ = std::make_unique<TDigitalCertForm>(n);
    for (SettingsDialog* d : std::initializer_list<SettingsDialog*>{
             service_.get(), otherOptions_.get(), directories_.get(), firewall_.get(),
             autoArchive_.get(), headerFooter_.get(), otherConn_.get(), odbc_.get()}) {
        d->SetListFileOpener(context_.openListFile);
        d->SetTextFileOpener(context_.openTextFile);
    }
    otherConn_->SetScheduleEditor([this](TScheduleBlock& block, bool dialUp) {
        if (!context_.scheduleForm)
            return false;
        context_.scheduleForm->SetBlock(block, dialUp);
        if (!Run(*context_.scheduleForm))
            return false;
        block = context_.scheduleForm->Block();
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
    TServerSettings& settings = context_.settings();
    dialog.Fill(settings);
    const bool accepted = Run(dialog);
    dialog.Closed();
    if (!accepted)
        return;
    // The record changes only now, whole.
    TServerSettings edited = settings;
    dialog.Store(edited);
    settings = edited;
    if (context_.applySettingsForced)
        context_.applySettingsForced();
}

void SettingsDialogButtons::ReportFailure(const Status& status) {
    std::string text(context_.files().IsRemote() ? SessionText::RemoteError
                                                 : SessionText::FileError);
    if (!status.message().empty())
        text += "\n" + status.message();
    context_.notifier->Message(NoticeKind::Error, text);
}

void SettingsDialogButtons::HeaderFooterButtonClick() {
    auto tags = remote::ReadHeaderFooterTags(context_.files(), context_.paths());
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
    Status written = LockForEdit(context_.files(), context_.paths(), lock);
    if (written)
        written = remote::WriteHeaderFooterTags(context_.files(), context_.paths(), edited);
    if (!written)
        ReportFailure(written);
    if (context_.signalServicesReload)
        context_.signalServicesReload();
}

void SettingsDialogButtons::DigitalCertItemClick() {
    (void)Run(*digitalCert_);
}

} // namespace kestrova
