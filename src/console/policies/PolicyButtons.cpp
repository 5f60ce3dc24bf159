/*
 * Opens the policy windows for the installation that ConsoleServices administers, and carries
 * their results back. Each handler first resolves its file or directory through the current
 * installation. If that fails, it reports the message and stops; otherwise it opens the form and
 * runs it through Run. Tests can replace Run with SetDialogRunner. The spam engine and antivirus
 * handlers give their forms callback contexts that lead back into this object (text editor, mode
 * dialog, external filters). On OK they write the settings and call ApplySettings.
 */
#include "console/policies/PolicyButtons.h"

#include "console/accounts/ListFiles.h"
#include "console/accounts/TEditForm.h"
#include "console/policies/TAccessControlListForm.h"
#include "console/policies/TAntiSpamForm.h"
#include "console/policies/TAntivirusForm.h"
#include "console/policies/TAntivirusSettingForm.h"
#include "console/policies/TIMAPSettingForm.h"
#include "console/policies/TServerModeForm.h"
#include "console/policies/TSharedFoldersForm.h"
#include "console/policies/TSpamEngineForm.h"
#include "console/services/ConsoleServices.h"
#include "console/settings/SettingsPages.h"
#include "monitor/diagnostics/EicarTest.h"
#include "policy/antispam/SpamSettings.h"
#include "policy/antivirus/IntegratedEngine.h"
#include "policy/antivirus/ScanConfig.h"
#include "policy/imap/SharedFolders.h"
#include "policy/rules/RuleFiles.h"
#include "store/files/ConfigFileAccess.h"
#include "remote/client/PolicyInfoClient.h"
#include "store/accounts/AccountRecord.h"
#include "store/install/InstallPaths.h"
#include "store/install/Installation.h"
#include "store/install/StoreAccess.h"
#include "store/settings/ServerSettings.h"
#include "support/Notifier.h"
#include "support/PathForm.h"
#include "support/Strings.h"

#include <QApplication>
#include <QEventLoop>

namespace kestrova {

using namespace kestrova::policy;

PolicyButtons::PolicyButtons(ConsoleServices& services, QObject* parent)
    : QObject(parent), services_(services) {}

int PolicyButtons::Run(QDialog& dialog) {
    // The result is what handlers compare with QDialog::Accepted, so a test runner must return the
    // same codes as exec().
    return runner_ ? runner_(dialog) : dialog.exec();
}

bool PolicyButtons::Remote() const {
    // A Control service link means remote administration; this decides where IMAP folders come
    // from and is passed to the antivirus form.
    return services_.Link() != nullptr;
}

void PolicyButtons::EditFile(const std::string& path, const std::string& example) {
    (void)OpenTextEditor(TextEditorsOf(services_), path, example);
}

// Each lambda captures this, so the pages may call back only while this object is alive.
void PolicyButtons::ConnectTo(SettingsPages& pages) {
    pages.Provide("GlobalAntiBut", [this] { GlobalAntiSpamClick(); });
    pages.Provide("SpamEngineButton", [this] { SpamEngineClick(); });
    pages.Provide("VirusButton", [this] { AntivirusSettingsClick(); });
}

bool PolicyButtons::EditTextInEditor(const std::string& title, std::string& text) {
    const InstallPaths& paths = services_.CurrentInstallation().Paths();
    // The working copy is a fresh .dat name in the installation's temporary directory, never the
    // edited file itself.
    const std::string copy =
        services_.CurrentInstallation().MakeTempFileName(".dat", TempDir(paths));
    LocalConfigFiles local(services_.CurrentInstallation().Writes());
    // On a failed write the text is left untouched and false tells the caller nothing changed.
    if (!local.WriteWholeFile(copy, text)) {
        services_.Messages().Message(NoticeKind::Error,
                                     "File I/O operation error. Please, check all "
                                     "the settings and ensure you have the rights "
                                     "to read and write.");
        return false;
    }
    TEditForm editor(local, services_.Messages(), nullptr, services_.DialogOwner());
    editor.setWindowModality(Qt::ApplicationModal);
    editor.Open(copy, title, std::nullopt);
    // TEditForm is shown rather than exec'd, so a local event loop blocks here until Closed; the
    // copy is read only after editing ends.
    QEventLoop loop;
    // Connected before show() so that a Closed signal cannot be missed.
    connect(&editor, &TEditForm::Closed, &loop, &QEventLoop::quit);
    editor.show();
    loop.exec();
    const auto edited = local.ReadWholeFile(copy);
    (void)local.DeleteFile(copy);
    // An unreadable copy and unchanged text both return false with text intact; only a real change
    // returns true.
    if (!edited || *edited == text)
        return false;
    text = *edited;
    return true;
}

void PolicyButtons::AntiSpamFilterClick(const std::string& path) {
    TAntiSpamForm form(services_.Files(), services_.Messages(), services_.DialogOwner());
    // The filter form hands its text to the shared editor path, titled with the filter file's
    // name.
    form.SetEditFile(
        [this](std::string& text) { return EditTextInEditor(std::string(kFilterFileName), text); });
    // The window runs only when Open succeeded.
    if (form.Open(path))
        Run(form);
}

void PolicyButtons::GlobalAntiSpamClick() {
    AntiSpamFilterClick(GlobalFilterPath(services_.CurrentInstallation()));
}

void PolicyButtons::DomainAntiSpamClick(const std::string& domain) {
    // An unresolvable domain shows the returned message and no window opens.
    const auto path = DomainFilterPath(services_.CurrentInstallation(), domain);
    if (!path) {
        services_.Messages().Message(NoticeKind::Error, path.message());
        return;
    }
    AntiSpamFilterClick(*path);
}

void PolicyButtons::AccountAntiSpamClick(const TAccountRecord& record) {
    const auto dir = AccountPolicyDirectory(services_.CurrentInstallation(), record);
    if (!dir) {
        services_.Messages().Message(NoticeKind::Error, dir.message());
        return;
    }
    // An account's own filter is kFilterFileName inside its policy directory.
    AntiSpamFilterClick(*dir + std::string(kFilterFileName));
}

bool PolicyButtons::ImapRulesClick(const TAccountRecord& record, const std::string& domain,
                                   std::string& delivery) {
    const auto dir = AccountPolicyDirectory(services_.CurrentInstallation(), record);
    if (!dir) {
        services_.Messages().Message(NoticeKind::Error, dir.message());
        return false;
    }
    // The address is field 0 of the alias (split on ';', trimmed) joined to the given domain with
    // '@'.
    const std::string address = Trim(GetField(record.Alias(), 0, ';')) + "@" + domain;
    std::vector<std::string> folders;
    // Locally the folders come from disk; remotely they are asked of the service. A failed listing
    // leaves the list empty.
    if (!Remote()) {
        // The folders on disk: the account's own, then the shared ones.
        if (auto listed =
                ImapRuleFolders(services_.CurrentInstallation(), services_.Store(), record))
            folders = std::move(*listed);
    } else if (remote::TCommUnit* link = services_.Link()) {
        // The server's folders; a service that cannot list them leaves
        // "Inbox" alone, and each rule keeps its folder as written.
        if (auto listed = remote::QueryImapFolders(*link, address))
            folders = std::move(*listed);
    }
    const std::string fullName = Trim(GetField(record.NameComment(), 0, ';'));
    // The caption shows the account as "Name <address>", the name taken from field 0 of the name
    // comment.
    const std::string account = fullName + " <" + address + ">";
    TIMAPSettingForm form(services_.Files(), services_.Messages(), services_.DialogOwner());
    // A failed Open or a Cancel returns false and leaves delivery unchanged.
    if (!form.Open(*dir + std::string(kImapRulesFileName), account, folders, delivery) ||
        Run(form) != QDialog::Accepted)
        return false;
    // OK without a changed delivery also returns false, so the caller saves only a real change.
    if (form.Delivery() == delivery)
        return false;
    delivery = form.Delivery();
    return true;
}

void PolicyButtons::SharedFoldersClick() {
    TSharedFoldersForm form(services_.Files(), services_.Messages(), services_.DialogOwner());
    // The shared folders window calls back into AccessControlClick, so the ACL window opens on top
    // of it.
    form.SetEditAccess([this](const std::string& owner, const std::string& name) {
        AccessControlClick(owner, name);
    });
    if (form.Open(services_.CurrentInstallation().Paths().ConfigFile(kSharedFoldersFileName)))
        Run(form);
}

void PolicyButtons::AccessControlClick(const std::string& owner, const std::string& name) {
    const auto dir =
        OwnerMailboxDirectory(services_.CurrentInstallation(), services_.Store(), owner);
    if (!dir) {
        services_.Messages().Message(NoticeKind::Error, dir.message());
        return;
    }
    TAccessControlListForm form(services_.Files(), services_.Messages(), services_.DialogOwner());
    // Domain 0 of the installation is passed as the primary domain that completes bare user names.
    if (form.Open(*dir + std::string(kAclFileName), name,
                  services_.CurrentInstallation().Domains().GetDomainName(0)))
        Run(form);
}

void PolicyButtons::SpamEngineClick() {
    TServerSettings& settings = services_.CurrentInstallation().Settings();
    SpamEngineFormContext engine;
    // Service messages go through ConsoleServices, so the form needs no knowledge of local or
    // remote mode.
    engine.sendServiceMessage = [this](int service, int message, int first, int second) {
        return services_.SendToService(service, message, first, second);
    };
    engine.editFile = [this](const std::string& path, const std::string& example) {
        EditFile(path, example);
    };
    engine.editText = [this](const std::string& title, std::string& text) {
        return EditTextInEditor(title, text);
    };
    // The engine mode is edited in a nested mode dialog; false from Cancel leaves mode unchanged.
    engine.editMode = [this](uint8_t& mode) {
        TServerModeForm dialog(services_.DialogOwner());
        dialog.SetMode(mode, false);
        if (Run(dialog) != QDialog::Accepted)
            return false;
        mode = dialog.Mode();
        return true;
    };
    TSpamEngineForm form(services_.Files(), services_.Messages(), std::move(engine),
                         services_.DialogOwner());
    std::string info;
    // A failed query leaves info empty; otherwise the two texts are joined with a newline.
    if (const auto texts =
            QuerySpamDatabaseTexts(services_.CurrentInstallation(), services_.Link()))
        info = texts->first + "\n" + texts->second;
    const uint8_t mode = settings.Value(SettingsNumber::AntispamEngineMode);
    if (!form.Open(SpamSettingsPath(services_.CurrentInstallation().Paths().ProgramDir), info,
                   mode) ||
        Run(form) != QDialog::Accepted)
        return;
    // The setting is written and applied only when OK brought a different mode.
    if (form.Mode() != mode) {
        settings.SetValue(SettingsNumber::AntispamEngineMode, form.Mode());
        services_.ApplySettings();
    }
    // The services are told to reload after every OK, whether or not the mode changed.
    services_.SignalServicesReload();
}

void PolicyButtons::ExternalFiltersClick() {
    TAntivirusForm form(services_.Files(), services_.Messages(), services_.DialogOwner());
    if (form.Open(services_.CurrentInstallation().Paths().ConfigFile(kScanConfigFileName)))
        Run(form);
}

void PolicyButtons::AntivirusSettingsClick() {
    AntivirusSettingFormContext av;
    av.externalFilters = [this] {
        ExternalFiltersClick();
    };
    // Same mode dialog as the spam engine uses, opened with true as its second argument.
    av.editMode = [this](uint8_t& mode) {
        TServerModeForm dialog(services_.DialogOwner());
        dialog.SetMode(mode, true);
        if (Run(dialog) != QDialog::Accepted)
            return false;
        mode = dialog.Mode();
        return true;
    };
    av.editConfigFile = [this](const std::string& file, const std::string& example) {
        EditFile(services_.Paths().ConfigFile(file), example);
    };
    av.openLogDirectory = [this] {
        services_.OpenLogDirectory("antivirus\\");
    };
    av.sendEicar = [this] {
        // The dialogue ends within its deadline; the window waits with the busy cursor.
        QApplication::setOverrideCursor(Qt::WaitCursor);
        const monitor::TestMessageResult result = monitor::SendEicarTestMessage(
            services_.CurrentInstallation(), services_.Store(), services_.RemoteHost());
        QApplication::restoreOverrideCursor();
        services_.Messages().Message(result.ok ? NoticeKind::Information : NoticeKind::Warning,
                                     result.reason);
    };
    // The plugin is loaded on the first visit and reused; the form receives a raw pointer that
    // this object owns.
    if (!antivirusPlugin_)
        antivirusPlugin_ =
            std::make_unique<platform::AntivirusPlugin>(platform::AntivirusPlugin::DefaultFile());
    av.plugin = antivirusPlugin_.get();
    TAntivirusSettingForm form(std::move(av), services_.DialogOwner());
    const auto engine = QueryEngineInformation(services_.CurrentInstallation(), services_.Link());
    // The engine counts as unavailable when the query fails or reports it unavailable; the display
    // text is then empty only for a failed query.
    const bool available = engine && engine->available;
    TServerSettings& settings = services_.CurrentInstallation().Settings();
    form.SetValues(ReadAntivirusSettings(settings), available,
                   engine ? EngineDisplayText(*engine) : std::string(), Remote());
    if (Run(form) != QDialog::Accepted)
        return;
    // Settings change only on OK, then ApplySettings makes them take effect.
    WriteAntivirusSettings(form.Values(), settings);
    services_.ApplySettings();
}

} // namespace kestrova
