#include "console/dialogs/ProxyButton.h"

#include "console/accounts/ListFiles.h"
#include "console/accounts/TEditForm.h"
#include "console/services/ConsoleServices.h"
#include "console/settings/SettingsPages.h"
#include "consolecore/SettingsSession.h"
#include "policy/proxy/ProxyFiles.h"
#include "policy/schedule/ScheduleFiles.h"
#include "store/files/ConfigFileAccess.h"
#include "support/DirectoryLock.h"
#include "support/Notifier.h"

namespace kestrova {

ProxyButton::ProxyButton(ConsoleServices& services, QObject* parent)
    : QObject(parent), services_(services) {
    run_ = [](QDialog& dialog) {
        return dialog.exec() == QDialog::Accepted;
    };
}

TProxyForm& ProxyButton::Form() {
    if (!form_) {
        form_ = std::make_unique<TProxyForm>(services_.Messages());
        form_->SetFilterOpener([this](const std::string& file, bool tunnel) {
            // A list file below the configuration directory, titled after the list.
            if (TEditForm* editor = OpenTextEditor(TextEditorsOf(services_), file, {}))
                editor->setWindowTitle(QString::fromStdString(
                    std::string(tunnel ? ProxyTunnelFilterDefault : ProxyFilterDefault)));
        });
    }
    return *form_;
}

ProxyButton::~ProxyButton() = default;

void ProxyButton::ConnectTo(SettingsPages& pages) {
    pages.Provide("ProxySettings", [this] { ProxySettingsClick(); });
}

void ProxyButton::Report(const Status& failure) {
    services_.Messages().Message(NoticeKind::Error, std::string(services_.Files().IsRemote()
                                                                    ? SessionText::RemoteError
                                                                    : SessionText::FileError) +
                                                        "\n\n" + failure.message());
}

void ProxyButton::ProxySettingsClick() {
    ConfigFileAccess& files = services_.Files();
    const InstallPaths& paths = services_.Paths();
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
    form.SetSettings(settings, services_.AntivirusAvailable());
    // OK without a change writes nothing (a missing file stays missing).
    if (!run_ || !run_(form) || form.Settings() == settings)
        return;
    DirectoryLock lock;
    Status written = LockForEdit(files, paths, lock);
    if (written)
        written = WriteProxySettings(files, paths, settings, form.Settings());
    if (!written)
        Report(written);
    services_.SignalServicesReload();
}

} // namespace kestrova
