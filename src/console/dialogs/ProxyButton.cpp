#include "console/dialogs/ProxyButton.h"

#include "console/settings/SettingsPages.h"
#include "consolecore/SettingsSession.h"
#include "policy/proxy/ProxyFiles.h"
#include "policy/schedule/ScheduleFiles.h"
#include "store/files/ConfigFileAccess.h"
#include "support/DirectoryLock.h"
#include "support/Notifier.h"

namespace kestrova {

ProxyButton::ProxyButton(ProxyButtonContext context, QObject* parent)
    : QObject(parent), context_(std::move(context)) {
    run_ = [](QDialog& dialog) {
        return dialog.exec() == QDialog::Accepted;
    };
}

TProxyForm& ProxyButton::Form() {
    if (!form_) {
        form_ = std::make_unique<TProxyForm>(*context_.notifier);
        form_->SetFilterOpener([this](const std::string& file, bool tunnel) {
            if (context_.openTextEditor)
                context_.openTextEditor(
                    file, std::string(tunnel ? ProxyTunnelFilterDefault : ProxyFilterDefault));
        });
    }
    return *form_;
}

ProxyButton::~ProxyButton() = default;

void ProxyButton::ConnectTo(SettingsPages& pages) {
    pages.Provide("ProxySettings", [this] { ProxySettingsClick(); });
}

void ProxyButton::Report(const Status& failure) {
    context_.notifier->Message(NoticeKind::Error,
                               std::string(context_.files().IsRemote() ? SessionText::RemoteError
                                                                       : SessionText::FileError) +
                                   "\n\n" + failure.message());
}

void ProxyButton::ProxySettingsClick() {
    ConfigFileAccess& files = context_.files();
    const InstallPaths& paths = context_.paths();
    // Every showing starts from the defaults: values held from an earlier
    // showing may belong to another installation (the console may have
    // connected elsewhere since), and its user entries must not be written
    // there.
    TProxySettings settings;
    if (const Status read = ReadProxySettings(files, paths, settings); !read) {
        Report(read);
        return;
    }
    TProxyForm& form = Form();
    form.SetSettings(settings, context_.antivirusAvailable && context_.antivirusAvailable());
    // OK without a change writes nothing (a missing file stays missing).
    if (!run_ || !run_(form) || form.Settings() == settings)
        return;
    DirectoryLock lock;
    Status written = LockForEdit(files, paths, lock);
    if (written)
        written = WriteProxySettings(files, paths, settings, form.Settings());
    if (!written)
        Report(written);
    if (context_.signalServicesReload)
        context_.signalServicesReload();
}

} // namespace kestrova
