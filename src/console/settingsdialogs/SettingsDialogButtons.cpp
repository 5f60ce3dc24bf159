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
    run_ = [](QDialog& dialog) {
        return dialog.exec();
    };
}

SettingsDialogButtons::~SettingsDialogButtons() = default;

template <typename Form> Form& SettingsDialogButtons::Made(std::unique_ptr<Form>& form) {
    if (!form) {
        form = std::make_unique<Form>(*context_.notifier);
        form->SetListFileOpener(context_.openListFile);
        form->SetTextFileOpener(context_.openTextFile);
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

TOtherConnForm& SettingsDialogButtons::OtherConnForm() {
    if (!otherConn_) {
        Made(otherConn_).SetScheduleEditor([this](TScheduleBlock& block, bool dialUp) {
            if (!context_.scheduleForm)
                return false;
            context_.scheduleForm->SetBlock(block, dialUp);
            if (!Run(*context_.scheduleForm))
                return false;
            block = context_.scheduleForm->Block();
            return true;
        });
    }
    return *otherConn_;
}

TODBCForm& SettingsDialogButtons::ODBCForm() {
    if (!odbc_) {
        odbc_ = std::make_unique<TODBCForm>(
            *context_.notifier, context_.databaseLibrary ? *context_.databaseLibrary
                                                         : AccountDatabaseLibrary::Instance());
        odbc_->SetListFileOpener(context_.openListFile);
        odbc_->SetTextFileOpener(context_.openTextFile);
    }
    return *odbc_;
}

TDigitalCertForm& SettingsDialogButtons::DigitalCertForm() {
    if (!digitalCert_)
        digitalCert_ = std::make_unique<TDigitalCertForm>(*context_.notifier);
    return *digitalCert_;
}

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
    THeaderFooterForm& form = HeaderFooterForm();
    form.SetDirectionsVisible(true);
    form.SetTags(*tags);
    if (!Run(form))
        return;
    const HeaderFooterTags edited = form.Tags();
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
    (void)Run(DigitalCertForm());
}

} // namespace kestrova
