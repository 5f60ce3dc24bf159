/*
 * Answers the store commands of the remote administration link. It checks the login and the
 * request's size, hands groups of commands to their own servers (services, monitor, policy info,
 * trace, history, trash, account pages), and otherwise takes the locks and dispatches to
 * LocalStore calls on the shared Installation. Each reply's first word is a status, with 0 meaning
 * success. Session carries the login state, the journal write context, the open account listing
 * and a pending backup file across requests. A backup must therefore be made before it is sent,
 * and accounts are read only after OpenAccounts. An exception from any handler becomes a failure
 * reply.
 */
#include "remote/server/StoreServer.h"

#include "remote/client/RemoteFiles.h"
#include "remote/client/RemoteStore.h"
#include "remote/server/AccountPagesServer.h"
#include "remote/server/AccountPositionAnswer.h"
#include "remote/server/ConditionalWriteServer.h"
#include "remote/server/HistoryServer.h"
#include "remote/server/TrashServer.h"
#include "remote/server/PolicyInfoServer.h"
#include "remote/server/ReadCommands.h"
#include "store/accounts/AccountOperations.h"
#include "store/accounts/LoginKey.h"
#include "store/accounts/MailboxUsage.h"
#include "store/backup/Backup.h"
#include "store/database/AccountDatabaseLibrary.h"
#include "store/domains/DomainNames.h"
#include "store/domains/DomainOperations.h"
#include "store/history/StoreJournal.h"
#include "store/install/InstallPaths.h"
#include "store/install/Installation.h"
#include "store/install/InstallationLock.h"
#include "store/settings/SettingsFields.h"
#include "store/settings/SettingsMerge.h"
#include "support/FileSystem.h"
#include "support/LockTable.h"
#include "support/PathForm.h"

#include <cstring>
#include <filesystem>
#include <system_error>

namespace kestrova::remote {

namespace {

using C = LinkCommand;

constexpr int32_t kFailed = 1;

template <class Record> Record RecordAt(const LinkBuffer& buffer, std::size_t offset) {
    // When the request is shorter than the record, only the bytes present are copied, and the rest
    // stay as the record was constructed.
    Record record;
    const std::string bytes = buffer.Bytes(offset, sizeof(Record));
    std::memcpy(record.Data(), bytes.data(), std::min(bytes.size(), sizeof(Record)));
    return record;
}

template <class Record> void PutRecord(LinkBuffer& buffer, std::size_t offset, const Record& r) {
    // Writes all sizeof(Record) raw bytes of the record at the offset.
    buffer.SetBytes(offset, std::span<const uint8_t>(r.Data(), sizeof(Record)));
}

// A reply of the command's own size, status 0 unless `ok` is false.
LinkBuffer Reply(C command, bool ok = true) {
    LinkBuffer reply(SentSize(command));
    reply.SetI32(0, ok ? 0 : kFailed);
    return reply;
}

// The status of a write's outcome: a position that no longer holds the
// client's record has its own status, so the client can say so and reload.
int32_t StatusOf(const Status& status) {
    if (status.ok())
        return 0;
    // A stale-record refusal keeps its own status so the client can reload; every other failure is
    // 1.
    return IsStaleRecordRefusal(status) ? kStaleRecordStatus : kFailed;
}

LinkBuffer Reply(C command, const Status& status) {
    LinkBuffer reply(SentSize(command));
    reply.SetI32(0, StatusOf(status));
    return reply;
}

// A failed answer as the command's client tells it from an older server's
// refusal of an unknown code: 4144 and 4150 always answer their full size
// with the code echoed.
LinkBuffer FailedReply(int32_t code) {
    if (code == static_cast<int32_t>(C::WriteSettingsFields)) {
        LinkBuffer failed(layout::WriteSettingsFields::ReplySize);
        failed.SetI32(0, kFailed);
        failed.SetI32(layout::WriteSettingsFields::ReplyKnown, code);
        return failed;
    }
    if (code == static_cast<int32_t>(C::AddDomainWhole)) {
        LinkBuffer failed(layout::AddDomainWhole::ReplySize);
        failed.SetI32(0, kFailed);
        failed.SetI32(layout::AddDomainWhole::ReplyKnown, code);
        return failed;
    }
    // Both paging commands share the echo offset, as the static_assert checks, so one SetI32
    // serves either; only the reply length differs.
    if (code == static_cast<int32_t>(C::AccountPageAToZ) ||
        code == static_cast<int32_t>(C::MailboxUsage)) {
        static_assert(layout::AccountPageAToZ::ReplyKnown == layout::MailboxUsage::ReplyKnown);
        LinkBuffer failed(code == static_cast<int32_t>(C::MailboxUsage)
                              ? layout::MailboxUsage::ReplyItems
                              : layout::AccountPageAToZ::ReplyItems);
        failed.SetI32(0, kFailed);
        failed.SetI32(layout::MailboxUsage::ReplyKnown, code);
        return failed;
    }
    // Other codes fail at their table size, or with four bytes for a code not in the table.
    const CommandEntry* entry = FindCommand(code);
    LinkBuffer failed(entry ? entry->sentSize : 4);
    failed.SetI32(0, kFailed);
    return failed;
}

// These asserts tie the layout's read span, wanted span and reply record span to exactly one
// settings record each, which RecordAt and PutRecord rely on.
static_assert(layout::WriteSettingsFields::Wanted - layout::WriteSettingsFields::Read ==
              ServerSettingsSize);
static_assert(layout::WriteSettingsFields::Size - layout::WriteSettingsFields::Wanted ==
              ServerSettingsSize);
static_assert(layout::WriteSettingsFields::ReplySize - layout::WriteSettingsFields::ReplyRecord ==
              ServerSettingsSize);

uint32_t FingerprintAt(const LinkBuffer& request, std::size_t offset) {
    // Fingerprints travel as signed words and are reinterpreted bit for bit as unsigned, so -1
    // arrives as 0xFFFFFFFF.
    return static_cast<uint32_t>(request.I32(offset));
}

} // namespace

// Each server owns a LocalStore and a file server bound to the installation. It also holds a
// mailbox usage cache that it shares with every AccountPagesServer it creates.
StoreServer::StoreServer(Installation& installation)
    : installation_(installation), store_(installation), files_(installation),
      usage_(std::make_shared<MailboxUsageCache>()) {}

StoreServer::~StoreServer() = default;

std::optional<LinkBuffer> StoreServer::Answer(Session& session, const LinkBuffer& request) {
    // The failed-login delay is reset on every request; only a failed LogIn sets it again.
    session.delay = std::chrono::milliseconds(0);
    // A request too short to hold a code gets no reply at all. So does any request made before
    // login, other than LogIn or NegotiateCompression.
    if (request.Size() < 4)
        return std::nullopt;
    const int32_t code = request.I32(0);
    if (!session.loggedIn && code != static_cast<int32_t>(C::LogIn) &&
        code != static_cast<int32_t>(C::NegotiateCompression))
        return std::nullopt;
    const CommandEntry* entry = FindCommand(code);
    // Unknown codes, and requests shorter than their command's sent size, are refused with a bare
    // four-byte failure before any lock is taken.
    if (!entry || request.Size() < entry->sentSize) {
        LinkBuffer refused(4);
        refused.SetI32(0, kFailed);
        return refused;
    }
    if (code == static_cast<int32_t>(C::NegotiateCompression)) {
        LinkBuffer reply = Reply(C::NegotiateCompression);
        // Compression is switched on only when the client asks with exactly 1; any other value
        // answers off.
        reply.SetU8(layout::NegotiateCompression::ReplyOn,
                    request.I32(layout::NegotiateCompression::Wanted) == 1 ? 1 : 0);
        return reply;
    }
    try {
        if (code == static_cast<int32_t>(C::LogIn))
            return LogIn(session, request);
        // Service commands are answered before any lock is taken, through the ServiceHost the
        // daemon supplies.
        if (code == static_cast<int32_t>(C::ServiceStates) ||
            code == static_cast<int32_t>(C::TrafficCounters) ||
            code == static_cast<int32_t>(C::ServiceMessage))
            return AnswerServices(code, request);
        // The monitor check reads the request itself, because file reads share one code with the
        // file commands and only some paths belong to the monitor.
        if (MonitorServer::Handles(request))
            return monitor_.Answer(request);
        if (PolicyInfoServer::Handles(static_cast<C>(code)))
            return PolicyInfoServer(installation_).Answer(static_cast<C>(code), request);
        if (TraceServer::Handles(static_cast<C>(code)))
            return TraceServer(trace_).Answer(static_cast<C>(code), request, session.trace);
        if (HistoryServer::Handles(static_cast<C>(code)))
            return HistoryServer(installation_, session.writes)
                .Answer(static_cast<C>(code), request);
        if (TrashServer::Handles(static_cast<C>(code)))
            return TrashServer(installation_, session.writes).Answer(static_cast<C>(code), request);
        if (AccountPagesServer::Handles(static_cast<C>(code)))
            return AccountPagesServer(installation_, usage_).Answer(static_cast<C>(code), request);
        // The installation's lock before the process's own, in this order
        // everywhere: each command's read-modify-write is one step for every
        // program that writes these files too. Reads take no writer lock.
        DirectoryLock installationLock;
        // Read-only commands skip the installation lock, but every command still takes the store
        // lock below.
        if (!ReadsOnly(static_cast<C>(code)) &&
            !LockInstallation(installation_.Paths(), installationLock))
            return FailedReply(code);
        auto lock = TakeStoreLock(StoreLock::InstallationCopy);
        // An installed extra handler sees the command first, under both locks. When it gives an
        // answer, that answer replaces the normal dispatch and skips the journal check.
        if (extra_) {
            if (std::optional<LinkBuffer> answered = extra_(static_cast<C>(code), request))
                return std::move(*answered);
        }
        // A change the change history could not record is answered as a
        // failure, as kestrova-admin fails such a command.
        const uint64_t failures = JournalAppendFailures();
        LinkBuffer reply = Dispatch(session, code, request);
        if (JournalAppendFailures() != failures)
            return FailedReply(code);
        return reply;
    } catch (const std::exception&) {
        // An exception gets the same full-size failure as these codes' other failures; every other
        // code gets four bytes.
        if (code == static_cast<int32_t>(C::WriteSettingsFields) ||
            code == static_cast<int32_t>(C::AddDomainWhole) ||
            code == static_cast<int32_t>(C::AccountPageAToZ) ||
            code == static_cast<int32_t>(C::MailboxUsage))
            return FailedReply(code);
        LinkBuffer failed(4);
        failed.SetI32(0, kFailed);
        return failed;
    }
}

LinkBuffer StoreServer::AnswerServices(int32_t code, const LinkBuffer& request) {
    const auto command = static_cast<C>(code);
    // Without a service host, every service command fails at its sent size.
    if (!services_) {
        LinkBuffer refused(SentSize(command));
        refused.SetI32(0, kFailed);
        return refused;
    }
    if (command == C::ServiceStates) {
        namespace L = layout::ServiceStates;
        LinkBuffer reply(L::ReplySize);
        // Set 1 applies the three wanted states first. A failed change only marks the status, and
        // the states reported next are read back after the attempt.
        if (request.U8(L::Set) == 1 &&
            !services_->SetStates(request.U8(L::Smtp) != 0, request.U8(L::Pop3) != 0,
                                  request.U8(L::InstantMessaging) != 0))
            reply.SetI32(0, kFailed);
        const ServiceHost::States states = services_->QueryStates();
        reply.SetU8(L::Smtp, states.smtp ? 1 : 0);
        reply.SetU8(L::Pop3, states.pop3 ? 1 : 0);
        reply.SetU8(L::InstantMessaging, states.instantMessaging ? 1 : 0);
        // The directory service and antivirus states share one flags byte; for example, both
        // running gives DirectoryFlag | AntivirusFlag.
        reply.SetU8(L::Flags,
                    static_cast<uint8_t>((states.directoryService ? L::DirectoryFlag : 0) |
                                         (states.antivirusEngine ? L::AntivirusFlag : 0)));
        return reply;
    }
    if (command == C::TrafficCounters) {
        namespace L = layout::TrafficCounters;
        LinkBuffer reply(L::ReplySize);
        const auto records = services_->Counters();
        reply.SetBytes(L::Records, std::span<const uint8_t>(records.data(), records.size()));
        return reply;
    }
    namespace L = layout::ServiceMessage;
    LinkBuffer reply(4);
    const uint8_t index = request.U8(L::Service);
    // Service indexes above 3 fail without reaching the host. Indexes 0 to 3 return the host's
    // relay status: 0 taken, 1 not taken, 2 refused.
    reply.SetI32(0, index > 3 ? kFailed
                              : services_->RelayMessage(index, request.I32(L::Message),
                                                        request.I32(L::First),
                                                        request.I32(L::Second)));
    return reply;
}

std::string StoreServer::LoginAccountKey(std::string_view login) const {
    // These helpers each take the store lock only for their own short read, since they are called
    // outside Answer.
    auto lock = TakeStoreLock(StoreLock::InstallationCopy);
    return kestrova::LoginAccountKey(installation_, login);
}

bool StoreServer::AccountStillAllowed(Session& session, std::string& why) {
    auto lock = TakeStoreLock(StoreLock::InstallationCopy);
    return session.account.StillAdministrator(installation_, why);
}

int32_t StoreServer::LinkTimeoutMs() const {
    auto lock = TakeStoreLock(StoreLock::InstallationCopy);
    return installation_.LinkTimeoutMs();
}

LinkBuffer StoreServer::LogIn(Session& session, const LinkBuffer& request) {
    AuthenticationContext context;
    context.login = request.Text(layout::LogIn::Name);
    context.password = request.Text(layout::LogIn::Password);
    context.connectingAddress = session.peer;
    // The delay is spent by this connection alone, outside the store lock.
    context.delayOnFailure = false;
    std::optional<AuthenticatedAccount> account;
    {
        // Authentication runs under the store lock in its own scope, so the lock is released
        // before the reply is built and before the delay is spent.
        auto lock = TakeStoreLock(StoreLock::InstallationCopy);
        account = AuthenticateAccount(installation_, context);
    }
    LinkBuffer reply = Reply(C::LogIn);
    // A valid login that is not an administrator fails the same way as a wrong password, and with
    // the same delay.
    if (!account || account->record.User().Type() != UserType::Administrator) {
        session.loggedIn = false;
        session.delay = installation_.FailedLoginDelay();
        reply.SetI32(0, kFailed);
        return reply;
    }
    session.loggedIn = true;
    session.user = context.login;
    // The authenticated account is kept on the session so that AccountStillAllowed can later check
    // whether it is still an administrator.
    session.account.Take(installation_, *account);
    reply.SetText(layout::LogIn::Identification, kServerIdentification);
    return reply;
}

StoreServer::Session::~Session() {
    // A backup made but never downloaded is deleted when the session ends; removal errors are
    // ignored.
    if (!backupFile.empty()) {
        std::error_code ec;
        std::filesystem::remove(backupFile, ec);
    }
}

LinkBuffer StoreServer::MakeBackup(Session& session) {
    // A backup of this session not yet sent is deleted first, so each session holds at most one
    // archive.
    if (!session.backupFile.empty()) {
        std::error_code ec;
        std::filesystem::remove(session.backupFile, ec);
        session.backupFile.clear();
    }
    // Made in the temporary directory, never inside the configuration it packs.
    const std::string file =
        ToHostPath(installation_.MakeTempFileName(".mcb", TempDir(installation_.Paths())));
    LinkBuffer reply = Reply(C::MakeBackup);
    // A failed backup removes any partial file and leaves the session with no backup.
    if (!CreateBackup(installation_.Paths(), file)) {
        std::error_code ec;
        std::filesystem::remove(file, ec);
        reply.SetI32(0, kFailed);
        return reply;
    }
    // The file is kept even when it is too large. The reply then still reports its size, and the
    // session removes the file later.
    session.backupFile = file;
    const int32_t size = FileSizeOf(file);
    // An archive too large for one transfer is refused here rather than after
    // the client has agreed to download it.
    if (static_cast<std::size_t>(size) > kMaxRemoteFileSize)
        reply.SetI32(0, kFailed);
    reply.SetI32(layout::MakeBackup::ReplySize, size);
    return reply;
}

LinkBuffer StoreServer::SendBackup(Session& session) {
    // Sending needs a MakeBackup earlier in the same session.
    if (session.backupFile.empty())
        return Reply(C::ReadFile, false);
    // Reads one byte past the limit so that an oversized file is detected. The archive is removed
    // whether or not the send succeeds, so each backup can be fetched once.
    const auto bytes = ReadFileBytes(session.backupFile, kMaxRemoteFileSize + 1);
    std::error_code ec;
    std::filesystem::remove(session.backupFile, ec);
    session.backupFile.clear();
    if (!bytes || bytes->size() > kMaxRemoteFileSize)
        return Reply(C::ReadFile, false);
    LinkBuffer reply(4 + bytes->size());
    reply.SetBytes(layout::Files::ReplyData, *bytes);
    return reply;
}

LinkBuffer StoreServer::RestoreBackup(const Session& session, const LinkBuffer& request) {
    const std::size_t header = SentSize(C::WriteFile);
    // The archive is every byte after the WriteFile header.
    const std::string archive = request.Bytes(header, request.Size() - header);
    // The restore is journalled under the session's write context.
    if (!kestrova::RestoreBackup(installation_.Paths(), session.writes, archive))
        return Reply(C::WriteFile, false);
    // The service goes on with the restored configuration.
    installation_.AccountCache().Clear();
    // The settings are reloaded before the domain table. A failure of either reports the restore
    // as failed, even though the files were already restored.
    const bool reloaded = store_.LoadSettingsRecord() && store_.RefreshDomainTable();
    return Reply(C::WriteFile, reloaded);
}

bool StoreServer::ReloadTable() {
    // Merges in the table as it is on disk, then refreshes the in-memory copy from it.
    MergeDomainTable(installation_);
    return static_cast<bool>(store_.RefreshDomainTable());
}

bool StoreServer::SaveTable(const Session& session) {
    // Stores the in-memory domain table through a LocalStore that journals as the session's
    // administrator.
    return static_cast<bool>(LocalStore(installation_, session.writes).StoreDomainTable());
}

LinkBuffer StoreServer::Dispatch(Session& session, int32_t code, const LinkBuffer& request) {
    const auto command = static_cast<C>(code);
    // What the command changes is the session's administrator's.
    LocalStore store(installation_, session.writes);
    if (command == C::MakeBackup)
        return MakeBackup(session);
    // The backup and restore flags are checked only when the request reaches their offset, so a
    // shorter file request goes on to the file server.
    if (command == C::ReadFile && request.Size() > layout::Files::BackupFlag &&
        request.U8(layout::Files::BackupFlag) != 0)
        return SendBackup(session);
    if (command == C::WriteFile && request.Size() > layout::Files::RestoreFlag &&
        request.U8(layout::Files::RestoreFlag) != 0)
        return RestoreBackup(session, request);
    // Other file commands go to the file server, then conditional writes, before the store switch.
    if (FileServer::Handles(command))
        return files_.Answer(command, request, session.writes);
    if (ConditionalWriteServer::Handles(command))
        return ConditionalWriteServer(files_).Answer(request, session.writes);
    // The table is the installation's shared one, so a change made here is seen by every later
    // request.
    DomainTable& table = installation_.Domains();
    switch (command) {
    case C::ReadSettings: {
        // The reply always carries the server version; the settings record is filled in only when
        // loading succeeded.
        LinkBuffer reply(kSettingsHeaderSize + ServerSettingsSize);
        const bool ok = static_cast<bool>(store.LoadSettingsRecord());
        reply.SetI32(0, ok ? 0 : kFailed);
        reply.SetText(layout::Settings::Version, kServerVersion, kVersionCapacity);
        if (ok)
            PutRecord(reply, layout::Settings::Record, installation_.Settings());
        return reply;
    }
    case C::WriteSettings: {
        TServerSettings& settings = installation_.Settings();
        const TServerSettings previous = settings;
        // The whole record comes from the client, but the domain count and the table form are then
        // put back from the server's copy.
        settings = RecordAt<TServerSettings>(request, layout::Settings::Record);
        // The table is the server's: its count and form stay as they are.
        settings.SetValue(SettingsNumber::DomainCount, previous.Value(SettingsNumber::DomainCount));
        settings.SetValue(SettingsNumber::DomainTableFormat,
                          previous.Value(SettingsNumber::DomainTableFormat));
        // A database connection may name only a driver of this system: a
        // remote administrator never makes the service load other code.
        const std::string connection = settings.Text(SettingsText::ConnectionEdit);
        // The connection is checked only when it changed. On any failure the in-memory settings
        // are put back so they match the disk.
        const bool ok = (connection == previous.Text(SettingsText::ConnectionEdit) ||
                         CheckDatabaseConnection(installation_, connection).ok()) &&
                        static_cast<bool>(store.StoreSettingsRecord());
        if (!ok)
            settings = previous;
        return Reply(C::WriteSettings, ok);
    }
    case C::WriteSettingsFields: {
        // The writer's change, laid over the record as it is now, under the
        // installation's lock: a field another program changed since the
        // writer read the record keeps that change.
        namespace L = layout::WriteSettingsFields;
        LinkBuffer reply(L::ReplySize);
        reply.SetI32(L::ReplyKnown, code);
        reply.SetI32(0, kFailed);
        TServerSettings& settings = installation_.Settings();
        // Loads the record from disk first, so the merge works on the current state rather than
        // this service's older copy.
        if (!store.LoadSettingsRecord())
            return reply;
        const TServerSettings current = settings;
        const auto read = RecordAt<TServerSettings>(request, L::Read);
        const auto wanted = RecordAt<TServerSettings>(request, L::Wanted);
        // When the merge reports stale, nothing is written, and the current record is returned so
        // the client sees the other program's change.
        if (MergeSettingsChange(read, wanted, settings) == SettingsMergeOutcome::Stale) {
            reply.SetI32(0, L::StaleStatus);
            PutRecord(reply, L::ReplyRecord, settings);
            return reply;
        }
        const std::string connection = settings.Text(SettingsText::ConnectionEdit);
        // A merge that changes nothing succeeds without writing.
        const bool ok =
            settings == current || ((connection == current.Text(SettingsText::ConnectionEdit) ||
                                     CheckDatabaseConnection(installation_, connection).ok()) &&
                                    static_cast<bool>(store.StoreSettingsRecord()));
        if (!ok) {
            settings = current;
            return reply;
        }
        reply.SetI32(0, 0);
        PutRecord(reply, L::ReplyRecord, settings);
        return reply;
    }
    case C::ReadDomainTable: {
        if (!store.LoadSettingsRecord() || !store.RefreshDomainTable()) {
            // A failure keeps the 12-byte header size of a success reply.
            LinkBuffer failed(12);
            failed.SetI32(0, kFailed);
            return failed;
        }
        const std::string bytes = table.Bytes();
        LinkBuffer reply(12 + bytes.size());
        reply.SetI32(layout::DomainTable::ReplySize, static_cast<int32_t>(bytes.size()));
        reply.SetI32(layout::DomainTable::ReplyCount, table.Count());
        reply.SetBytes(layout::DomainTable::ReplyTable, bytes);
        return reply;
    }
    case C::AddDomainToBackend: {
        const std::string name = request.Text(layout::AddDomainToBackend::Name);
        // The domain is appended and saved only when it is not already in the table. On failure
        // the table returns to its snapshot, so memory matches disk.
        if (!table.IndexOf(name)) {
            const auto snapshot = table.TakeSnapshot();
            if (!table.AppendDomain(name) || !SaveTable(session)) {
                table.Restore(snapshot);
                return Reply(command, false);
            }
        }
        return Reply(command, static_cast<bool>(store.AddDomainToBackend(name)));
    }
    case C::AddDomainWhole: {
        // The local transaction itself, under this service's lock and
        // journalled as the logged-in administrator: the domain is whole
        // or not there, whatever happens to the service or the link.
        namespace L = layout::AddDomainWhole;
        static_assert(L::Bindings - L::Record >= DomainConfigSize);
        LinkBuffer reply(L::ReplySize);
        reply.SetI32(L::ReplyKnown, code);
        reply.SetI32(0, kFailed);
        const std::string name = request.Text(L::Name);
        // The name is checked and the table reloaded from disk before the existence check, so a
        // domain another program added is answered with ExistsStatus.
        if (!CheckDomainName(name) || !ReloadTable())
            return reply;
        if (table.IndexOf(name)) {
            reply.SetI32(0, L::ExistsStatus);
            return reply;
        }
        if (store.AddDomain(name, RecordAt<TDomainConfig>(request, L::Record),
                            request.Text(L::Bindings)))
            reply.SetI32(0, 0);
        return reply;
    }
    case C::RenameDomain: {
        // The snapshot lets a failed rename or a failed save roll the in-memory table back.
        const auto snapshot = table.TakeSnapshot();
        const bool ok = store.RenameDomain(request.Text(layout::RenameDomain::OldName),
                                           request.Text(layout::RenameDomain::NewName)) &&
                        SaveTable(session);
        if (!ok)
            table.Restore(snapshot);
        return Reply(command, ok);
    }
    case C::DeleteDomain: {
        const int32_t index = request.I32(layout::DeleteDomain::Index);
        // The table as it is on disk now: another program may have changed
        // it since this service last read it.
        if (!ReloadTable())
            return Reply(command, false);
        // An index out of range after the reload is answered with a failure built from
        // StaleDomainMessage, which StatusOf maps through IsStaleRecordRefusal.
        if (index < 0 || index >= table.Count())
            return Reply(command, Status::Failure(std::string(StaleDomainMessage)));
        // The entry, the table and the files go together or not at all.
        return Reply(command,
                     store.DeleteDomain(index, request.Text(layout::DeleteDomain::ExpectedName)));
    }
    case C::MakeDomainPrimary: {
        const auto snapshot = table.TakeSnapshot();
        const bool ok = store.MakeDomainPrimary(request.I32(layout::MakeDomainPrimary::Index)) &&
                        SaveTable(session);
        if (!ok)
            table.Restore(snapshot);
        return Reply(command, ok);
    }
    case C::ReadDomainConfig: {
        // The request's record is the starting point that ReadDomainConfig fills. The reply echoes
        // the index and the record whether or not the read succeeded.
        auto record = RecordAt<TDomainConfig>(request, layout::DomainConfig::Record);
        LinkBuffer reply = Reply(command, static_cast<bool>(store.ReadDomainConfig(
                                              request.I32(layout::DomainConfig::Index), record)));
        reply.SetI32(layout::DomainConfig::Index, request.I32(layout::DomainConfig::Index));
        PutRecord(reply, layout::DomainConfig::Record, record);
        return reply;
    }
    case C::WriteDomainConfig:
        return Reply(command, static_cast<bool>(store.WriteDomainConfig(
                                  request.I32(layout::DomainConfig::Index),
                                  RecordAt<TDomainConfig>(request, layout::DomainConfig::Record))));
    case C::GetDomainBindings: {
        std::string bindings;
        LinkBuffer reply =
            Reply(command, static_cast<bool>(store.GetDomainBindings(
                               request.I32(layout::DomainBindings::Index), bindings)));
        // The index is echoed, and the bindings text is set even when the read failed and left it
        // empty.
        reply.SetI32(layout::DomainBindings::Index, request.I32(layout::DomainBindings::Index));
        reply.SetText(layout::DomainBindings::Bindings, bindings);
        return reply;
    }
    case C::SetDomainBindings: {
        const auto snapshot = table.TakeSnapshot();
        const bool ok = store.SetDomainBindings(request.I32(layout::DomainBindings::Index),
                                                request.Text(layout::DomainBindings::Bindings)) &&
                        SaveTable(session);
        if (!ok)
            table.Restore(snapshot);
        return Reply(command, ok);
    }
    case C::OpenAccounts: {
        // Any listing already open on the session is closed before a new one starts.
        session.listing.Close();
        AccountListingOptions options;
        options.skip = request.I32(layout::OpenAccounts::Skip);
        options.filter = request.Text(layout::OpenAccounts::Filter);
        options.option = request.U8(layout::OpenAccounts::Option);
        const Status opened = store.OpenAccounts(
            request.Text(layout::OpenAccounts::Domain, AccountCursorDomainCapacity),
            session.listing, options);
        LinkBuffer reply = Reply(command, opened.ok());
        // The total is sent only when the listing opened; otherwise it is zero.
        reply.SetI32(layout::OpenAccounts::ReplyTotal, opened ? session.listing.Total() : 0);
        return reply;
    }
    case C::NextAccount: {
        LinkBuffer reply = Reply(command);
        // Each call advances the session's cursor by one record. The end is marked with End, and a
        // listing that stopped on an error also sets the failure status.
        if (session.listing.Next()) {
            PutRecord(reply, layout::NextAccount::Record, session.listing.Record());
            reply.SetI32(layout::NextAccount::Position, session.listing.Position());
        } else {
            reply.SetU8(layout::NextAccount::End, 1);
            if (session.listing.Failed())
                reply.SetI32(0, kFailed);
        }
        return reply;
    }
    case C::CloseAccounts:
        session.listing.Close();
        return Reply(command);
    case C::SaveAccount: {
        const int32_t domainIndex = request.I32(layout::SaveAccount::DomainIndex);
        const auto record = RecordAt<TAccountRecord>(request, layout::SaveAccount::Record);
        const int32_t position = request.I32(layout::SaveAccount::Position);
        const uint32_t fingerprint = FingerprintAt(request, layout::SaveAccount::Fingerprint);
        // An append asked to find its alias free: the check and the append
        // under the one writer lock this command holds, so no other program
        // adds the same address in between.
        Status free = Status::Ok();
        // Only an append (position -1) carrying the special fingerprint checks the alias. The
        // fingerprint is then passed as 0, as it is for every append.
        if (position == -1 && fingerprint == layout::SaveAccount::AppendWhileAliasFree) {
            const bool known = domainIndex >= 0 && domainIndex < installation_.Domains().Count();
            const auto isFree =
                known ? store.IsAliasFree(installation_.Domains().GetDomainName(domainIndex),
                                           record.Alias())
                      : StoreResult<bool>(Status::Failure("no such domain"));
            // There are three outcomes: the check itself failed, the alias is free, or the alias
            // is taken, which fails with StaleAccountMessage.
            free = !isFree   ? isFree.status()
                   : *isFree ? Status::Ok()
                             : Status::Failure(std::string(StaleAccountMessage));
        }
        auto saved = free ? store.SaveAccount(domainIndex, record, position,
                                               position == -1 ? 0 : fingerprint)
                          : StoreResult<int32_t>(free);
        LinkBuffer reply = Reply(command, saved.status());
        // On failure the client's own position is echoed back unchanged.
        reply.SetI32(layout::SaveAccount::ReplyPosition,
                     saved ? *saved : request.I32(layout::SaveAccount::Position));
        return reply;
    }
    case C::DeleteAccount:
        return Reply(command, store.DeleteAccount(
                                  request.I32(layout::DeleteAccount::DomainIndex),
                                  request.I32(layout::DeleteAccount::Position),
                                  FingerprintAt(request, layout::DeleteAccount::Fingerprint)));
    case C::IsAliasFree: {
        auto free = store.IsAliasFree(request.Text(layout::IsAliasFree::Domain),
                                      request.Text(layout::IsAliasFree::Aliases));
        LinkBuffer reply = Reply(command, free.ok());
        // The free byte is 1 only when the check succeeded and found the alias free.
        reply.SetU8(layout::IsAliasFree::ReplyFree, free && *free ? 1 : 0);
        return reply;
    }
    case C::MailboxPasswordClash: {
        auto clash =
            store.MailboxPasswordClash(request.Text(layout::MailboxPasswordClash::User),
                                       request.Text(layout::MailboxPasswordClash::Password),
                                       request.Text(layout::MailboxPasswordClash::Aliases),
                                       request.I32(layout::MailboxPasswordClash::DomainIndex));
        LinkBuffer reply = Reply(command, clash.ok());
        reply.SetU8(layout::MailboxPasswordClash::ReplyClash, clash && *clash ? 1 : 0);
        return reply;
    }
    case C::CountUserAccounts: {
        auto count = store.CountUserAccounts(request.Text(layout::CountUserAccounts::Domain));
        LinkBuffer reply = Reply(command, count.ok());
        reply.SetI32(layout::CountUserAccounts::ReplyCount, count ? *count : 0);
        return reply;
    }
    case C::FindAccount: {
        auto found = store.FindAccount(request.Text(layout::FindAccount::Address));
        LinkBuffer reply = Reply(command, found.ok());
        if (found && found->has_value()) {
            reply.SetU8(layout::FindAccount::ReplyFound, 1);
            // Not read by every client: the domain the account was found in.
            reply.SetText(layout::FindAccount::ReplyDomain, (*found)->domain);
            PutRecord(reply, layout::FindAccount::ReplyRecord, (*found)->record);
            // Adds where the account sits, worked out from the server's own store and domain
            // table.
            AddAccountPosition(store_, table, **found, reply);
        }
        return reply;
    }
    case C::ReadRemoteAccount: {
        // The request's record is the starting point for the read, and it is echoed back whether
        // or not the read succeeded.
        auto record = RecordAt<TRemoteAccountRecord>(request, layout::RemoteAccount::Record);
        auto count = store.ReadRemoteAccount(request.I32(layout::RemoteAccount::Index), record);
        LinkBuffer reply = Reply(command, count.ok());
        reply.SetI32(layout::RemoteAccount::ReplyIndex, request.I32(layout::RemoteAccount::Index));
        reply.SetI32(layout::RemoteAccount::ReplyCount, count ? *count : 0);
        PutRecord(reply, layout::RemoteAccount::Record, record);
        return reply;
    }
    case C::WriteRemoteAccount: {
        auto written = store.WriteRemoteAccount(
            RecordAt<TRemoteAccountRecord>(request, layout::RemoteAccount::Record),
            request.I32(layout::RemoteAccount::Index),
            FingerprintAt(request, layout::RemoteAccount::Fingerprint));
        LinkBuffer reply = Reply(command, written.status());
        // Not read by every client: the position written.
        reply.SetI32(layout::RemoteAccount::ReplyWritten, written ? *written : -1);
        return reply;
    }
    case C::DeleteRemoteAccount:
        return Reply(command, store.DeleteRemoteAccount(
                                  request.I32(layout::RemoteAccount::Index),
                                  FingerprintAt(request, layout::RemoteAccount::Fingerprint)));
    default: {
        // A command of the link that this service does not carry out yet.
        LinkBuffer refused(SentSize(command));
        refused.SetI32(0, kFailed);
        return refused;
    }
    }
}

} // namespace kestrova::remote
