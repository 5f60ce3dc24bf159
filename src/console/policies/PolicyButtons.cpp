#include "console/policies/PolicyButtons.h"

#include "console/accounts/TEditForm.h"
#include "console/policies/TAccessControlListForm.h"
#include "console/policies/TAntiSpamForm.h"
#include "console/policies/TAntivirusForm.h"
#include "console/policies/TAntivirusSettingForm.h"
#include "console/policies/TIMAPSettingForm.h"
#include "console/policies/TServerModeForm.h"
#include "console/policies/TSharedFoldersForm.h"
#include "console/policies/TSpamEngineForm.h"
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

PolicyButtons::PolicyButtons(PolicyButtonsContext context)
    : QObject(context.parent), context_(std::move(context)) {}

int PolicyButtons::Run(QDialog& dialog) {
    return runner_ ? runner_(dialog) : dialog.exec();
}

bool PolicyButtons::Remote() const {
    return context_.link && context_.link() != nullptr;
}

void PolicyButtons::ConnectTo(SettingsPages& pages) {
    pages.Provide("GlobalAntiBut", [this] { GlobalAntiSpamClick(); });
    pages.Provide("SpamEngineButton", [this] { SpamEngineClick(); });
    pages.Provide("VirusButton", [this] { AntivirusSettingsClick(); });
}

bool PolicyButtons::EditTextInEditor(const std::string& title, std::string& text) {
    const InstallPaths& paths = context_.installation->Paths();
    const std::string copy = context_.installation->MakeTempFileName(".dat", TempDir(paths));
    LocalConfigFiles local(context_.installation->Writes());
    if (!local.WriteWholeFile(copy, text)) {
        context_.notifier->Message(NoticeKind::Error, "File I/O operation error. Please, check all "
                                                      "the settings and ensure you have the rights "
                                                      "to read and write.");
        return false;
    }
    TEditForm editor(local, *context_.notifier, nullptr, context_.parent);
    editor.setWindowModality(Qt::ApplicationModal);
    editor.Open(copy, title, std::nullopt);
    QEventLoop loop;
    connect(&editor, &TEditForm::Closed, &loop, &QEventLoop::quit);
    editor.show();
    loop.exec();
    const auto edited = local.ReadWholeFile(copy);
    (void)local.DeleteFile(copy);
    if (!edited || *edited == text)
        return false;
    text = *edited;
    return true;
}

void PolicyButtons::AntiSpamFilterClick(const std::string& path) {
    TAntiSpamForm form(context_.files(), *context_.notifier, context_.parent);
    form.SetEditFile(
        [this](std::string& text) { return EditTextInEditor(std::string(kFilterFileName), text); });
    if (form.Open(path))
        Run(form);
}

void PolicyButtons::GlobalAntiSpamClick() {
    AntiSpamFilterClick(GlobalFilterPath(*context_.installation));
}

void PolicyButtons::DomainAntiSpamClick(const std::string& domain) {
    const auto path = DomainFilterPath(*context_.installation, domain);
    if (!path) {
        context_.notifier->Message(NoticeKind::Error, path.message());
        return;
    }
    AntiSpamFilterClick(*path);
}

void PolicyButtons::AccountAntiSpamClick(const TAccountRecord& record) {
    const auto dir = AccountPolicyDirectory(*context_.installation, record);
    if (!dir) {
        context_.notifier->Message(NoticeKind::Error, dir.message());
        return;
    }
    AntiSpamFilterClick(*dir + std::string(kFilterFileName));
}

bool PolicyButtons::ImapRulesClick(const TAccountRecord& record, const std::string& domain,
                                   std::string& delivery) {
    const auto dir = AccountPolicyDirectory(*context_.installation, record);
    if (!dir) {
        context_.notifier->Message(NoticeKind::Error, dir.message());
        return false;
    }
    const std::string address = Trim(GetField(record.Alias(), 0, ';')) + "@" + domain;
    std::vector<std::string> folders;
    if (!Remote()) {
        // The folders on disk: the account's own, then the shared ones.
        if (auto listed = ImapRuleFolders(*context_.installation, context_.store(), record))
            folders = std::move(*listed);
    } else if (remote::TCommUnit* link = context_.link ? context_.link() : nullptr) {
        // The server's folders; a service that cannot list them leaves
        // "Inbox" alone, and each rule keeps its folder as written.
        if (auto listed = remote::QueryImapFolders(*link, address))
            folders = std::move(*listed);
    }
    const std::string fullName = Trim(GetField(record.NameComment(), 0, ';'));
    const std::string account = fullName + " <" + address + ">";
    TIMAPSettingForm form(context_.files(), *context_.notifier, context_.parent);
    if (!form.Open(*dir + std::string(kImapRulesFileName), account, folders, delivery) ||
        Run(form) != QDialog::Accepted)
        return false;
    if (form.Delivery() == delivery)
        return false;
    delivery = form.Delivery();
    return true;
}

void PolicyButtons::SharedFoldersClick() {
    TSharedFoldersForm form(context_.files(), *context_.notifier, context_.parent);
    form.SetEditAccess([this](const std::string& owner, const std::string& name) {
        AccessControlClick(owner, name);
    });
    if (form.Open(context_.installation->Paths().ConfigFile(kSharedFoldersFileName)))
        Run(form);
}

void PolicyButtons::AccessControlClick(const std::string& owner, const std::string& name) {
    const auto dir = OwnerMailboxDirectory(*context_.installation, context_.store(), owner);
    if (!dir) {
        context_.notifier->Message(NoticeKind::Error, dir.message());
        return;
    }
    TAccessControlListForm form(context_.files(), *context_.notifier, context_.parent);
    if (form.Open(*dir + std::string(kAclFileName), name,
                  context_.installation->Domains().GetDomainName(0)))
        Run(form);
}

void PolicyButtons::SpamEngineClick() {
    TServerSettings& settings = context_.installation->Settings();
    SpamEngineFormContext engine;
    engine.sendServiceMessage = context_.sendServiceMessage;
    engine.editFile = context_.editFile;
    engine.editText = [this](const std::string& title, std::string& text) {
        return EditTextInEditor(title, text);
    };
    engine.editMode = [this](uint8_t& mode) {
        TServerModeForm dialog(context_.parent);
        dialog.SetMode(mode, false);
        if (Run(dialog) != QDialog::Accepted)
            return false;
        mode = dialog.Mode();
        return true;
    };
    TSpamEngineForm form(context_.files(), *context_.notifier, std::move(engine), context_.parent);
    std::string info;
    if (const auto texts = QuerySpamDatabaseTexts(*context_.installation,
                                                  context_.link ? context_.link() : nullptr))
        info = texts->first + "\n" + texts->second;
    const uint8_t mode = settings.Value(SettingsNumber::AntispamEngineMode);
    if (!form.Open(SpamSettingsPath(context_.installation->Paths().ProgramDir), info, mode) ||
        Run(form) != QDialog::Accepted)
        return;
    if (form.Mode() != mode) {
        settings.SetValue(SettingsNumber::AntispamEngineMode, form.Mode());
        if (context_.applySettings)
            context_.applySettings();
    }
    if (context_.signalServicesReload)
        context_.signalServicesReload();
}

void PolicyButtons::ExternalFiltersClick() {
    TAntivirusForm form(context_.files(), *context_.notifier, context_.parent);
    if (form.Open(context_.installation->Paths().ConfigFile(kScanConfigFileName)))
        Run(form);
}

void PolicyButtons::AntivirusSettingsClick() {
    AntivirusSettingFormContext av;
    av.externalFilters = [this] {
        ExternalFiltersClick();
    };
    av.editMode = [this](uint8_t& mode) {
        TServerModeForm dialog(context_.parent);
        dialog.SetMode(mode, true);
        if (Run(dialog) != QDialog::Accepted)
            return false;
        mode = dialog.Mode();
        return true;
    };
    if (context_.editFile)
        av.editConfigFile = [this](const std::string& file, const std::string& example) {
            context_.editFile(context_.installation->Paths().ConfigFile(file), example);
        };
    if (context_.openLogDirectory)
        av.openLogDirectory = [this] {
            context_.openLogDirectory("antivirus\\");
        };
    if (context_.store)
        av.sendEicar = [this] {
            // The dialogue ends within its deadline; the window waits with the busy cursor.
            QApplication::setOverrideCursor(Qt::WaitCursor);
            const monitor::TestMessageResult result = monitor::SendEicarTestMessage(
                *context_.installation, context_.store(),
                context_.remoteHost ? context_.remoteHost() : std::string());
            QApplication::restoreOverrideCursor();
            context_.notifier->Message(result.ok ? NoticeKind::Information : NoticeKind::Warning,
                                       result.reason);
        };
    if (!antivirusPlugin_)
        antivirusPlugin_ =
            std::make_unique<platform::AntivirusPlugin>(platform::AntivirusPlugin::DefaultFile());
    av.plugin = antivirusPlugin_.get();
    TAntivirusSettingForm form(std::move(av), context_.parent);
    const auto engine =
        QueryEngineInformation(*context_.installation, context_.link ? context_.link() : nullptr);
    const bool available = engine && engine->available;
    TServerSettings& settings = context_.installation->Settings();
    form.SetValues(ReadAntivirusSettings(settings), available,
                   engine ? EngineDisplayText(*engine) : std::string(), Remote());
    if (Run(form) != QDialog::Accepted)
        return;
    WriteAntivirusSettings(form.Values(), settings);
    if (context_.applySettings)
        context_.applySettings();
}

} // namespace kestrova
