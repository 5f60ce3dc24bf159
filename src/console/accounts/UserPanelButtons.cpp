#include "console/accounts/UserPanel.h"
#include "console/dialogs/TCatalogForm.h"
#include "console/dialogs/TScheduleForm.h"
#include "console/filters/AccountConditions.h"
#include "console/widgets/Widgets.h"
#include "console/policies/PolicyButtons.h"
#include "consolecore/RecordBindings.h"
#include "consolecore/SettingsSession.h"
#include "policy/catalog/CatalogFile.h"
#include "policy/content/ContentFilterStore.h"
#include "policy/schedule/ScheduleBlock.h"
#include "policy/schedule/ScheduleFiles.h"
#include "store/files/ConfigFileAccess.h"
#include "store/accounts/AccountFields.h"
#include "store/install/Installation.h"
#include "store/settings/SettingsFields.h"
#include "support/DirectoryLock.h"
#include "support/Notifier.h"
#include "support/Strings.h"

#include <QPushButton>
#include <algorithm>
#include <functional>

// The account editor's buttons that open a window of their own on a part of
// the record: the conditions of a static route or a notification, the
// catalogs of a catalog account, and the schedule of a remote account.

namespace kestrova {

namespace {

// The field that names the conditions file of the editor kind, and the
// file's suffix; nullptr for a kind without one.
const AccountField* ConditionsField(int editorKind, const char*& suffix) {
    if (editorKind == EditorKind::StaticRoute) {
        suffix = StaticRouteConditionsSuffix;
        return &AccountFieldDef::StaticRoute::FilterFile;
    }
    if (editorKind == EditorKind::Notification) {
        suffix = NotificationConditionsSuffix;
        return &AccountFieldDef::Notification::FilterFile;
    }
    // The catalog document a "Catalogs..." press named.
    if (editorKind == EditorKind::Catalog) {
        suffix = CatalogSuffix.data();
        return &AccountFieldDef::Catalog::Catalog;
    }
    return nullptr;
}

} // namespace

void UserPanel::ConditionsButtonClick() {
    const char* suffix = nullptr;
    const AccountField* field = ConditionsField(editorKind_, suffix);
    TUser* user = CurrentUser();
    if (!field || !user || !context_.installation || !context_.files || !context_.notifier)
        return;
    // The name a previous press chose and the save has not stored yet, or
    // the record's.
    std::string fileName =
        conditionsFile_ ? *conditionsFile_ : RecordView(user->Record).Text(FieldOf(*field));
    policy::ContentFilterStore store(*context_.files, context_.installation->Paths().ConfigDir);
    if (!EditAccountConditions(this, store, *context_.notifier, DomainName(), suffix, fileName))
        return;
    // A new conditions file: the account names it once it is saved.
    conditionsFile_ = fileName;
    SetDirty(true);
}

void UserPanel::ApplyConditionsFile(TAccountRecord& record) const {
    const char* suffix = nullptr;
    if (const AccountField* field = ConditionsField(editorKind_, suffix); field && conditionsFile_)
        MutableRecordView(record).SetText(FieldOf(*field), *conditionsFile_);
    if (imapDelivery_ && record.Kind() == AccountKindCode::User)
        record.User().SetIMAPDelivery(*imapDelivery_);
}

void UserPanel::ConnectPolicyButtons() {
    if (!context_.policies)
        return;
    const std::pair<const char*, void (UserPanel::*)()> buttons[] = {
        {"UserAntiSpamButton", &UserPanel::UserAntiSpamButtonClick},
        {"IMAPSettingButton", &UserPanel::IMAPSettingButtonClick},
        {"SharedFoldersButton", &UserPanel::SharedFoldersButtonClick},
    };
    for (const auto& [name, handler] : buttons) {
        auto* button = findChild<QPushButton*>(QString::fromLatin1(name));
        if (!button || !unavailable_.Contains(button))
            continue; // connected by an earlier context
        unavailable_.Remove(button);
        const QString suffix = UnavailableHint(QString());
        QString hint = button->statusTip();
        if (hint.endsWith(suffix))
            hint.chop(suffix.size());
        button->setStatusTip(hint);
        button->setToolTip(hint);
        connect(button, &QPushButton::clicked, this, [this, handler] { (this->*handler)(); });
    }
}

// The record as the editor shows it now: a mailbox path typed but not saved
// yet is where the account's files go.
namespace {
TAccountRecord ShownRecord(const TUser* user, const std::function<void(TAccountRecord&)>& fill) {
    TAccountRecord record = user ? user->Record : TAccountRecord();
    fill(record);
    return record;
}
} // namespace

void UserPanel::UserAntiSpamButtonClick() {
    if (!context_.policies || !CurrentUser())
        return;
    const TAccountRecord record =
        ShownRecord(CurrentUser(), [this](TAccountRecord& r) { ControlsToRecord(r); });
    context_.policies->AccountAntiSpamClick(record);
}

void UserPanel::IMAPSettingButtonClick() {
    if (!context_.policies || !CurrentUser())
        return;
    TAccountRecord record = ShownRecord(CurrentUser(), [this](TAccountRecord& r) {
        ControlsToRecord(r);
        ApplyConditionsFile(r);
    });
    std::string delivery = record.User().IMAPDelivery();
    if (!context_.policies->ImapRulesClick(record, DomainName(), delivery))
        return;
    imapDelivery_ = delivery;
    SetDirty(true);
}

void UserPanel::SharedFoldersButtonClick() {
    if (context_.policies)
        context_.policies->SharedFoldersClick();
}

void UserPanel::CatalogButtonClick() {
    TUser* user = CurrentUser();
    if (editorKind_ != EditorKind::Catalog || !user || !context_.installation || !context_.files ||
        !context_.notifier)
        return;
    ConfigFileAccess& files = *context_.files;
    const InstallPaths& paths = context_.installation->Paths();
    const auto reportFailure = [&](const Status& failure) {
        context_.notifier->Message(
            NoticeKind::Error,
            std::string(files.IsRemote() ? SessionText::RemoteError : SessionText::FileError) +
                "\n\n" + failure.message());
    };
    // The name a previous press chose and the save has not stored yet, or
    // the record's; an account without one gets a free name in its domain's
    // directory, kept only when the window is confirmed.
    std::string fileName =
        conditionsFile_ ? *conditionsFile_
                        : RecordView(user->Record).Text(FieldOf(AccountFieldDef::Catalog::Catalog));
    const bool isNew = Trim(fileName).empty();
    if (isNew) {
        auto name = NewCatalogFileName(files, paths, DomainName());
        if (!name) {
            reportFailure(name.status());
            return;
        }
        fileName = *name;
    }
    auto document = ReadCatalogDocument(files, paths, fileName);
    if (!document) {
        // Nothing is offered to be written over a file that could not be read.
        reportFailure(document.status());
        return;
    }
    TCatalogForm form(*context_.notifier, this);
    form.SetSafeConfirm(context_.installation->Settings().Bool(SettingsOffset::SafeConfirm));
    form.SetDocument(*document);
    if (catalogRunner_ ? !catalogRunner_(form) : form.exec() != QDialog::Accepted)
        return;
    DirectoryLock lock;
    Status written = LockForEdit(files, paths, lock);
    if (written)
        written = WriteCatalogDocument(files, paths, fileName, form.Document());
    if (!written) {
        reportFailure(written);
        return;
    }
    if (isNew) {
        conditionsFile_ = fileName;
        SetDirty(true);
    }
}

void UserPanel::ScheduleButtonClick() {
    if (editorKind_ != EditorKind::RemoteAccount || !context_.notifier)
        return;
    const auto stored = remoteRecord_.Schedule();
    TScheduleForm form(*context_.notifier, this);
    // "Force Dial Connection" means something only when the server dials.
    const bool dialUp =
        context_.installation &&
        (context_.installation->Settings().Bool(SettingsOffset::DialUpConnection) ||
         context_.installation->Settings().Bool(SettingsOffset::DialOnDemandRouter));
    form.SetBlock(TScheduleBlock::FromExactBytes(std::string_view(
                      reinterpret_cast<const char*>(stored.data()), stored.size())),
                  dialUp);
    if (scheduleRunner_ ? !scheduleRunner_(form) : form.exec() != QDialog::Accepted)
        return;
    const std::string edited = form.Block().ToBytes();
    std::array<uint8_t, ScheduleBlockSize> block{};
    std::copy_n(reinterpret_cast<const uint8_t*>(edited.data()),
                std::min(edited.size(), block.size()), block.begin());
    if (block == stored)
        return;
    remoteRecord_.SetSchedule(block);
    SetDirty(true);
}

} // namespace kestrova
