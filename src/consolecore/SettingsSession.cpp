#include "consolecore/SettingsSession.h"

#include "consolecore/SettingsMerge.h"
#include "platform/SystemDnsServers.h"
#include "store/database/AccountDatabaseLibrary.h"
#include "store/directory/DirectoryConfig.h"
#include "store/install/Installation.h"
#include "store/install/InstallationLock.h"
#include "store/install/StoreAccess.h"
#include "support/FileSystem.h"
#include "support/Notifier.h"
#include "support/PathForm.h"
#include "support/Strings.h"

#include <algorithm>
#include <exception>
#include <sys/stat.h>

namespace kestrova {

namespace {

namespace F = SettingsOffset;

constexpr uint8_t DatabaseStorage = 2; // AccountStorageType of the database back end
constexpr std::size_t DnsServersMaxLength = 127;

int64_t Nanoseconds(const struct timespec& t) {
    return static_cast<int64_t>(t.tv_sec) * 1000000000 + t.tv_nsec;
}

std::string FieldBytes(const TServerSettings& settings, uint32_t offset) {
    const SettingsField* field = FindSettingsFieldAt(offset);
    const uint32_t width = field ? field->Width() : 1;
    return std::string(reinterpret_cast<const char*>(settings.Data() + offset), width);
}

// The bytes of settings.cfg that are settings of their own: the domain
// table's count and form are left out, since every save merges the table
// with the one on disk. The scrambling works byte by byte, so the stored
// bytes compare as the record's would.
std::string ComparableSettingsBytes(std::string bytes) {
    for (const auto& [offset, width] :
         {std::pair<uint32_t, uint32_t>{F::DomainCount, 4}, {F::DomainTableFormat, 1}}) {
        for (uint32_t i = 0; i < width && offset + i < bytes.size(); ++i)
            bytes[offset + i] = 0;
    }
    return bytes;
}

} // namespace

SettingsFileStamp StampOfFile(std::string_view path) {
    SettingsFileStamp stamp;
    struct stat st {};
    if (::stat(ToHostPath(path).c_str(), &st) != 0)
        return stamp;
    stamp.known = true;
    stamp.device = static_cast<uint64_t>(st.st_dev);
    stamp.inode = static_cast<uint64_t>(st.st_ino);
    stamp.size = static_cast<int64_t>(st.st_size);
    stamp.modifiedNs = Nanoseconds(st.st_mtim);
    stamp.changedNs = Nanoseconds(st.st_ctim);
    return stamp;
}

SettingsSession::SettingsSession(Installation& installation, StoreAccess& localStore,
                                 Notifier& notifier, SettingsSessionWindow& window)
    : installation_(installation), localStore_(localStore), notifier_(notifier), window_(window),
      dnsServers_([] { return SystemDnsServers(); }) {}

std::string SettingsSession::SettingsFilePath() const {
    return installation_.Paths().ConfigFile("settings.cfg");
}

Status StoreAccessSettings::LoadSettingsRecord() {
    return store_.LoadSettingsRecord();
}

Status StoreAccessSettings::StoreSettingsRecord() {
    return store_.StoreSettingsRecord();
}

void SettingsSession::BeginRemoteSession(StoreAccess& remoteStore) {
    remoteAccess_.emplace(remoteStore);
    BeginRemoteSession(*remoteAccess_);
}

void SettingsSession::BeginRemoteSession(SettingsRecordStore& remoteSettings) {
    remote_ = &remoteSettings;
    connected_ = true;
}

bool SettingsSession::ConsoleLoginRequired() const {
    return installation_.Settings().Bool(F::RequireAuthenticationToAccessTheSettings) &&
           !RemoteMode() && !consoleLoginDone_;
}

void SettingsSession::ReloadAll() {
    try {
        window_.BeforeReload();
        LoadSettings();
        if (ConsoleLoginRequired()) {
            if (!window_.ConsoleLogin()) {
                programEnded_ = true;
                return;
            }
            consoleLoginDone_ = true;
        }
        window_.SettingsToControls();
        window_.AfterReload();
        // Filling the controls counts as editing them; a fresh load is clean.
        window_.SetApplyEnabled(false);
    } catch (const std::exception&) {
        // The window stays usable with what was loaded so far.
    }
}

void SettingsSession::LoadSettings() {
    stamp_ = SettingsFileStamp{};
    TServerSettings& settings = installation_.Settings();
    if (RemoteMode()) {
        // The remote back end reports a broken link and an incompatible server
        // itself, and copies the record only from a reply with status 0.
        const Status status = remote_->LoadSettingsRecord();
        ReportRemoteError(status.ok() ? 0 : 1);
    } else if (const Status status =
                   [&] {
                       // The record and the stamp are of one and the same file.
                       DirectoryLock lock;
                       (void)LockInstallation(installation_.Paths(), lock);
                       Status loaded = localStore_.LoadSettingsRecord();
                       if (loaded.ok())
                           RememberSettingsFile();
                       return loaded;
                   }();
               status.ok()) {
        // A missing file also loads (the built-in defaults stay) and leaves the
        // stamp unknown, so no change check runs until a save creates it.
        if (Trim(settings.Text(SettingsText::DNSEdit)).empty() && dnsServers_)
            settings.SetText(SettingsText::DNSEdit,
                             JoinDnsServers(dnsServers_(), DnsServersMaxLength));
    } else {
        ReportFileError();
    }
    window_.SettingsLoaded();
}

void SettingsSession::RememberSettingsFile() {
    stamp_ = StampOfFile(SettingsFilePath());
    fileBytes_.clear();
    if (stamp_.known) {
        if (const auto bytes = ReadFileBytes(SettingsFilePath(), ServerSettingsSize + 1))
            fileBytes_ = *bytes;
        else
            stamp_ = SettingsFileStamp{};
    }
}

std::string HostNameRefusal(std::string_view hostName) {
    const std::string prefix = "Mailserver Hostname: ";
    // Trimmed as the check trims: blanks and control characters at both ends.
    const auto kept = [](char c) {
        return static_cast<unsigned char>(c) > ' ';
    };
    const auto first = std::find_if(hostName.begin(), hostName.end(), kept);
    const auto last = std::find_if(hostName.rbegin(), hostName.rend(), kept).base();
    if (first >= last)
        return prefix + "it must be filled.";
    const std::string_view trimmed(&*first, static_cast<std::size_t>(last - first));
    // Positions count in the name as the field shows it.
    const auto lead = static_cast<std::size_t>(first - hostName.begin());
    for (std::size_t i = 0; i < trimmed.size(); ++i) {
        if (trimmed[i] == ' ' || trimmed[i] == ';')
            return prefix + "the character \"" + std::string(1, trimmed[i]) + "\" (position " +
                   std::to_string(lead + i + 1) + ") is not allowed.";
    }
    return prefix + "it is not a host name.";
}

bool SettingsSession::SettingsFileChangedOutside() const {
    if (!stamp_.known || RemoteMode())
        return false;
    if (StampOfFile(SettingsFilePath()) == stamp_)
        return false;
    // Replaced or rewritten: changed only when the settings themselves are.
    const auto now = ReadFileBytes(SettingsFilePath(), ServerSettingsSize + 1);
    if (!now)
        return true;
    return ComparableSettingsBytes(*now) != ComparableSettingsBytes(fileBytes_);
}

ApplyOutcome SettingsSession::ApplySettings(bool force) {
    if (force)
        window_.SetApplyEnabled(true);
    const OutsideChange early = AskAboutOutsideChange();
    if (early == OutsideChange::Stop)
        return ApplyOutcome::NotStored;
    bool overwrite = early == OutsideChange::Overwrite;
    lastOperationFailed_ = false;
    TServerSettings& settings = installation_.Settings();
    const uint8_t storageType = settings.AccountStorageType();
    const std::string connection = FieldBytes(settings, F::ConnectionEdit);

    window_.ControlsToSettings();

    const bool reloadNeeded = settings.AccountStorageType() != storageType ||
                              FieldBytes(settings, F::ConnectionEdit) != connection;
    // A database connection may name only a driver of this system. Remotely
    // the service checks against its own system.
    if (!RemoteMode() && FieldBytes(settings, F::ConnectionEdit) != connection) {
        if (const Status driver =
                CheckDatabaseConnection(installation_, settings.Text(SettingsText::ConnectionEdit));
            !driver) {
            lastOperationFailed_ = true;
            notifier_.Message(NoticeKind::Warning, driver.message());
            return ApplyOutcome::Failed;
        }
    }
    if (!IsAcceptableHostName(settings.HostName())) {
        // The record keeps the new values; nothing is written.
        lastOperationFailed_ = true;
        notifier_.Message(NoticeKind::Warning, SessionText::HostNameWarning);
        window_.FieldRefused("HostNameEdit", HostNameRefusal(settings.HostName()));
        return ApplyOutcome::Failed;
    }
    if (const auto empty = window_.FirstEmptyRequiredControl()) {
        // Nothing is written: an emptied port would be stored as 0.
        lastOperationFailed_ = true;
        notifier_.Message(NoticeKind::Warning, empty->status);
        window_.FieldRefused(empty->control, empty->status);
        return ApplyOutcome::Failed;
    }
    if (RemoteMode()) {
        const Status status = remote_->StoreSettingsRecord();
        ReportRemoteError(status.ok() ? 0 : 1);
    } else {
        // The check and the write are one step for every program that writes
        // settings.cfg; the question is asked without the lock, so nobody
        // waits for an administrator.
        Status status = Status::Ok();
        const std::string tableBefore = installation_.Domains().Bytes();
        while (true) {
            DirectoryLock lock;
            (void)LockInstallation(installation_.Paths(), lock, true);
            if (!overwrite && SettingsFileChangedOutside()) {
                lock.Release();
                const OutsideChange late = AskAboutOutsideChange();
                if (late == OutsideChange::Stop)
                    return ApplyOutcome::NotStored;
                overwrite = late == OutsideChange::Overwrite;
                continue;
            }
            // "No" saves the administrator's changes over the outside change,
            // not the whole record over it: what the other program stored in
            // the fields this console left alone stays.
            const bool merged = overwrite && MergeOutsideChange();
            status = localStore_.StoreSettingsRecord();
            if (status.ok()) {
                RememberSettingsFile();
                if (merged)
                    window_.SettingsToControls();
            }
            break;
        }
        if (!status.ok())
            ReportFileError();
        window_.SignalServicesReload();
        // The save kept what other programs did to the domain table since
        // the load: the window shows the table as it is now.
        if (status.ok() && installation_.Domains().Bytes() != tableBefore)
            window_.AfterReload();
    }
    if (lastOperationFailed_)
        return ApplyOutcome::Failed;
    // The directory synchronisation rereads its configuration after an apply.
    MarkDirectoryConfigStale();
    window_.SetApplyEnabled(false);
    if (reloadNeeded)
        RefreshItemClick();
    window_.SettingsApplied();
    return ApplyOutcome::Stored;
}

bool SettingsSession::MergeOutsideChange() {
    if (!SettingsFileChangedOutside())
        return false;
    const auto now = ReadFileBytes(SettingsFilePath(), ServerSettingsSize + 1);
    if (!now || now->size() != ServerSettingsSize || fileBytes_.size() != ServerSettingsSize)
        return false; // nothing to keep from a file of another form: ours goes whole
    std::string base = fileBytes_;
    std::string theirs = *now;
    for (std::string* bytes : {&base, &theirs})
        ScrambleRecord(reinterpret_cast<uint8_t*>(bytes->data()), bytes->size(), 0);
    TServerSettings& settings = installation_.Settings();
    const std::string ours(reinterpret_cast<const char*>(settings.Data()), ServerSettingsSize);
    const std::string merged = MergeSettingsRecords(base, ours, theirs);
    if (merged.empty())
        return false;
    std::copy(merged.begin(), merged.end(), settings.Data());
    return true;
}

bool SettingsSession::CheckSettingsFileChanged() {
    return AskAboutOutsideChange() != OutsideChange::Stop;
}

SettingsSession::OutsideChange SettingsSession::AskAboutOutsideChange() {
    if (!SettingsFileChangedOutside())
        return OutsideChange::None;
    // The stamp stays as it is: every later save asks again until a load or a
    // successful save takes a new one.
    // Yes drops what the administrator has not applied yet: the question says
    // so before it is answered.
    const bool unapplied = window_.ApplyEnabled() || pendingEdits_;
    switch (notifier_.AskWithDetail(NoticeKind::Warning, SessionText::FileChanged,
                                    unapplied ? SessionText::FileChangedDropsEdits
                                              : SessionText::FileChangedNoEdits,
                                    AnswerSet::YesNoCancel, Answer::Yes)) {
    case Answer::Yes:
        ReloadAll();
        return OutsideChange::Stop;
    case Answer::No:
        return OutsideChange::Overwrite;
    default:
        return OutsideChange::Stop;
    }
}

bool SettingsSession::ConfirmPendingEdits() {
    if (!pendingEdits_)
        return true;
    switch (notifier_.Ask(NoticeKind::Information, SessionText::PendingEdits,
                          AnswerSet::YesNoCancel, Answer::Yes)) {
    case Answer::Yes:
        window_.SavePendingEdits();
        // Still pending: the editor refused to save (its own message said why).
        return !pendingEdits_;
    case Answer::No:
        pendingEdits_ = false;
        return true;
    default:
        return false;
    }
}

bool SettingsSession::CloseQuery() {
    if (!ConfirmPendingEdits())
        return false;
    if (!window_.ApplyEnabled())
        return true;
    switch (notifier_.Ask(NoticeKind::Question, SessionText::SaveChanges, AnswerSet::YesNoCancel,
                          Answer::Yes)) {
    case Answer::Yes:
        if (!CheckSettingsFileChanged())
            return false;
        // A save that failed keeps the window and its edits: its message has
        // told the administrator why, and closing would lose the changes. A
        // save stopped by the second change question goes on closing.
        return ApplySettings(false) != ApplyOutcome::Failed;
    case Answer::No:
        return true;
    default:
        return false;
    }
}

void SettingsSession::RefreshItemClick() {
    if (CloseQuery())
        ReloadAll();
}

void SettingsSession::ReportFileError() {
    lastOperationFailed_ = true;
    std::string text(SessionText::FileError);
    if (installation_.Settings().AccountStorageType() == DatabaseStorage && databaseError_) {
        if (std::string databaseText = databaseError_(); !databaseText.empty())
            text = std::move(databaseText);
    }
    notifier_.Message(NoticeKind::Error, text);
}

void SettingsSession::ReportRemoteError(int32_t status) {
    lastOperationFailed_ = false;
    if (status != 0) {
        lastOperationFailed_ = true;
        // A broken link is not a version mismatch: "User has been
        // disconnected from the server" follows and says what happened.
        if (!window_.RemoteLinkDown())
            notifier_.Message(NoticeKind::Error, SessionText::RemoteError);
    }
}

void SettingsSession::EndRemoteSession() {
    if (!RemoteMode())
        return;
    connected_ = false;
    window_.SetApplyEnabled(false);
    remote_ = nullptr;
    remoteAccess_.reset();
    window_.RemoteSessionEnded();
    notifier_.Message(NoticeKind::Information, SessionText::Disconnected);
    installation_.Settings().SetI32(F::DomainCount, 0);
    ReloadAll();
    window_.ResetServerMonitor();
}

} // namespace kestrova
