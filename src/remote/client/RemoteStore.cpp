#include "remote/client/RemoteStore.h"

#include "store/domains/DomainOperations.h"
#include "store/install/Installation.h"
#include "store/settings/SettingsFields.h"

#include <algorithm>
#include <cstring>

namespace kestrova::remote {

namespace {

using C = LinkCommand;

template <class Record> void CopyOut(const LinkBuffer& reply, std::size_t offset, Record& record) {
    const std::string bytes = reply.Bytes(offset, sizeof(Record));
    std::memcpy(record.Data(), bytes.data(), std::min(bytes.size(), sizeof(Record)));
}

template <class Record> void CopyIn(LinkBuffer& request, std::size_t offset, const Record& record) {
    request.SetBytes(offset, std::span<const uint8_t>(record.Data(), sizeof(Record)));
}

// The listing of a domain's accounts that the server keeps open for this
// connection.
class RemoteListingSource final : public AccountListing::Source {
public:
    explicit RemoteListingSource(TCommUnit& link) : link_(link) {}

    bool Next(TAccountCursor& cursor) override {
        if (!failure_.empty() || ended_)
            return false;
        const auto reply = link_.Exchange(LinkBuffer::Request(C::NextAccount));
        if (!reply || reply->Size() < SentSize(C::NextAccount)) {
            failure_ = reply ? "the server sent a short reply" : link_.LastFailure();
            return false;
        }
        if (reply->I32(layout::kStatus) != 0) {
            failure_ = std::string(kRemoteOperationError);
            return false;
        }
        if (reply->U8(layout::NextAccount::End) != 0) {
            ended_ = true;
            return false;
        }
        TAccountRecord record;
        CopyOut(*reply, layout::NextAccount::Record, record);
        cursor.SetRecord(record);
        cursor.SetPosition(reply->I32(layout::NextAccount::Position));
        return true;
    }

    void Close(TAccountCursor&) override {
        if (link_.LinkIsUp())
            (void)link_.Exchange(LinkBuffer::Request(C::CloseAccounts));
    }

    std::string FailureMessage() const override { return failure_; }

private:
    TCommUnit& link_;
    std::string failure_;
    bool ended_ = false;
};

} // namespace

StoreResult<LinkBuffer> RunCommand(TCommUnit& link, const LinkBuffer& request,
                                   std::size_t replySize, bool checkStatus, std::size_t maxReply) {
    auto reply = link.Exchange(request, maxReply);
    if (!reply)
        return Status::Failure(link.LastFailure().empty() ? "the link to the server broke"
                                                          : link.LastFailure());
    if (reply->Size() < std::max<std::size_t>(replySize, 4))
        return Status::Failure("the server sent a short reply to command " +
                               std::to_string(request.I32(0)));
    if (checkStatus && reply->I32(0) == kStaleRecordStatus) {
        switch (static_cast<C>(request.I32(0))) {
        case C::SaveAccount:
        case C::DeleteAccount:
            return Status::Failure(std::string(StaleAccountMessage));
        case C::WriteRemoteAccount:
        case C::DeleteRemoteAccount:
            return Status::Failure(std::string(StaleRemoteAccountMessage));
        case C::DeleteDomain:
            return Status::Failure(std::string(StaleDomainMessage));
        default:
            break;
        }
    }
    if (checkStatus && reply->I32(0) != 0)
        return Status::Failure(std::string(kRemoteOperationError));
    return std::move(*reply);
}

// --- settings ------------------------------------------------------------------

Status RemoteStore::LoadSettingsRecord() {
    const std::size_t size = kSettingsHeaderSize + ServerSettingsSize;
    auto reply = Run(LinkBuffer::Request(C::ReadSettings), size, true, size);
    if (!reply)
        return reply.status();
    const std::string version = reply->Text(layout::Settings::Version, kVersionCapacity);
    if (!IsVersionAtLeast(version, kMinimumServerVersion))
        return Status::Failure(std::string(kIncompatibleServer));
    serverVersion_ = version;
    // The domain table comes with the settings; its count lives in the record,
    // so the record is only taken once the table has arrived as well.
    TServerSettings& settings = installation_.Settings();
    const TServerSettings previous = settings;
    CopyOut(*reply, layout::Settings::Record, settings);
    if (Status table = RefreshDomainTable(); !table) {
        settings = previous;
        return table;
    }
    return Status::Ok();
}

Status RemoteStore::StoreSettingsRecord() {
    LinkBuffer request = LinkBuffer::Request(C::WriteSettings);
    CopyIn(request, layout::Settings::Record, installation_.Settings());
    return Run(request, 4).status();
}

// --- domains ---------------------------------------------------------------------

Status RemoteStore::RefreshDomainTable() {
    LinkBuffer request = LinkBuffer::Request(C::ReadDomainTable);
    request.SetI32(layout::DomainTable::KnownSize,
                   installation_.Domains().Count() * static_cast<int32_t>(DomainRecordSize));
    auto reply = Run(request, layout::DomainTable::ReplyTable);
    if (!reply)
        return reply.status();
    const int32_t bytes = reply->I32(layout::DomainTable::ReplySize);
    const int32_t count = reply->I32(layout::DomainTable::ReplyCount);
    if (count < 0 || count > MaximumDomainCount ||
        static_cast<int64_t>(bytes) !=
            static_cast<int64_t>(count) * static_cast<int64_t>(DomainRecordSize) ||
        !reply->Holds(layout::DomainTable::ReplyTable, static_cast<std::size_t>(bytes)))
        return Status::Failure("the server sent a domain table that does not add up");
    TServerSettings& settings = installation_.Settings();
    settings.SetValue(SettingsNumber::DomainCount, count);
    settings.SetValue(SettingsNumber::DomainTableFormat, 1);
    installation_.Domains().Load(
        reply->Bytes(layout::DomainTable::ReplyTable, static_cast<std::size_t>(bytes)),
        DomainTableSource::DomainsFile);
    return Status::Ok();
}

Status RemoteStore::AddDomainToBackend(std::string_view name) {
    LinkBuffer request = LinkBuffer::Request(C::AddDomainToBackend);
    request.SetText(layout::AddDomainToBackend::Name, name);
    return Run(request, 4).status();
}

Status RemoteStore::RenameDomain(std::string_view oldName, std::string_view newName) {
    LinkBuffer request = LinkBuffer::Request(C::RenameDomain);
    request.SetText(layout::RenameDomain::OldName, oldName);
    request.SetText(layout::RenameDomain::NewName, newName);
    if (Status renamed = Run(request, 4).status(); !renamed)
        return renamed;
    // The server renamed the directory; here only the entry follows.
    std::string name(oldName);
    const int32_t index = installation_.Domains().FindDomainIndex(name, true);
    if (index >= 0)
        installation_.Domains().SetDomainName(index, newName);
    return Status::Ok();
}

Status RemoteStore::DeleteDomainFiles(int32_t index, std::string_view expectedName) {
    LinkBuffer request = LinkBuffer::Request(C::DeleteDomain);
    request.SetI32(layout::DeleteDomain::Index, index);
    // Zeros to older servers: the name this client sees at the index, so the
    // server deletes nothing when its entry there is another domain by now.
    request.SetText(layout::DeleteDomain::ExpectedName,
                    expectedName.empty() ? installation_.Domains().GetDomainName(index)
                                         : std::string(expectedName));
    return Run(request, 4).status();
}

Status RemoteStore::ReadDomainConfig(int32_t index, TDomainConfig& record) {
    LinkBuffer request = LinkBuffer::Request(C::ReadDomainConfig);
    request.SetI32(layout::DomainConfig::Index, index);
    CopyIn(request, layout::DomainConfig::Record,
           record); // the caller's defaults, for a domain without settings
    auto reply = Run(request, layout::DomainConfig::Record + DomainConfigSize);
    if (!reply)
        return reply.status();
    CopyOut(*reply, layout::DomainConfig::Record, record);
    return Status::Ok();
}

Status RemoteStore::WriteDomainConfig(int32_t index, const TDomainConfig& record) {
    LinkBuffer request = LinkBuffer::Request(C::WriteDomainConfig);
    request.SetI32(layout::DomainConfig::Index, index);
    CopyIn(request, layout::DomainConfig::Record, record);
    return Run(request, 4).status();
}

Status RemoteStore::GetDomainBindings(int32_t index, std::string& bindings) {
    LinkBuffer request = LinkBuffer::Request(C::GetDomainBindings);
    request.SetI32(layout::DomainBindings::Index, index);
    auto reply = Run(request, layout::DomainBindings::Bindings + kTextCapacity + 1);
    if (!reply)
        return reply.status();
    bindings = reply->Text(layout::DomainBindings::Bindings);
    return Status::Ok();
}

Status RemoteStore::SetDomainBindings(int32_t index, std::string_view bindings) {
    LinkBuffer request = LinkBuffer::Request(C::SetDomainBindings);
    request.SetI32(layout::DomainBindings::Index, index);
    request.SetText(layout::DomainBindings::Bindings, bindings);
    if (Status set = Run(request, 4).status(); !set)
        return set;
    // The entry of the table here follows; bind.dat is the server's.
    return kestrova::SetDomainBindings(installation_, index, bindings, true);
}

Status RemoteStore::MakeDomainPrimary(int32_t index) {
    LinkBuffer request = LinkBuffer::Request(C::MakeDomainPrimary);
    request.SetI32(layout::MakeDomainPrimary::Index, index);
    if (Status made = Run(request, 4).status(); !made)
        return made;
    return RefreshDomainTable();
}

// --- accounts ----------------------------------------------------------------------

Status RemoteStore::OpenAccounts(std::string_view domain, AccountListing& listing,
                                 const AccountListingOptions& options) {
    listing.Close();
    LinkBuffer request = LinkBuffer::Request(C::OpenAccounts);
    request.SetI32(layout::OpenAccounts::Skip, options.skip);
    request.SetText(layout::OpenAccounts::Domain, domain, AccountCursorDomainCapacity);
    request.SetText(layout::OpenAccounts::Filter, options.filter);
    request.SetU8(layout::OpenAccounts::Option, options.option);
    auto reply = Run(request, layout::OpenAccounts::ReplyTotal + 4);
    if (!reply)
        return reply.status();
    const int32_t total = std::max(reply->I32(layout::OpenAccounts::ReplyTotal), 0);
    std::string name(domain);
    if (installation_.Domains().FindDomainIndex(name, true) < 0)
        name = std::string(domain);
    const int32_t position = options.skip > 0 ? std::min(options.skip, total) - 1 : -1;
    listing.Start(std::make_unique<RemoteListingSource>(link_), name, total, position,
                  options.option);
    return Status::Ok();
}

StoreResult<std::optional<FoundAccount>> RemoteStore::FindAccount(std::string_view address,
                                                                  bool /*useCache*/) {
    LinkBuffer request = LinkBuffer::Request(C::FindAccount);
    request.SetText(layout::FindAccount::Address, address);
    auto reply = Run(request, layout::FindAccount::ReplyRecord + AccountRecordSize);
    if (!reply)
        return reply.status();
    if (reply->U8(layout::FindAccount::ReplyFound) == 0)
        return std::optional<FoundAccount>{};
    FoundAccount found;
    CopyOut(*reply, layout::FindAccount::ReplyRecord, found.record);
    // This service names the domain it found the account in at +8; without
    // it, the domain of the address as the table here spells it.
    std::string domain = reply->Text(layout::FindAccount::ReplyDomain);
    if (domain.empty() || installation_.Domains().FindDomainIndex(domain, true) < 0) {
        domain = installation_.Domains().DomainOfAddress(address).domain;
        (void)installation_.Domains().FindDomainIndex(domain, true);
    }
    found.domain = domain;
    return std::optional<FoundAccount>(std::move(found));
}

StoreResult<std::optional<int32_t>> RemoteStore::FindAccountPosition(int32_t, std::string_view) {
    // The link has no command for it: a remote save returns the position.
    return Status::Failure("the position of an account cannot be looked up over a remote link");
}

StoreResult<int32_t> RemoteStore::SaveAccount(int32_t domainIndex, const TAccountRecord& record,
                                              int32_t position, uint32_t expected) {
    LinkBuffer request = LinkBuffer::Request(C::SaveAccount);
    request.SetI32(layout::SaveAccount::Position, position);
    request.SetI32(layout::SaveAccount::DomainIndex, domainIndex);
    // Unused by older servers: the fingerprint of the record loaded from there.
    request.SetI32(layout::SaveAccount::Fingerprint, static_cast<int32_t>(expected));
    CopyIn(request, layout::SaveAccount::Record, record);
    auto reply = Run(request, layout::SaveAccount::ReplyPosition + 4);
    if (!reply)
        return reply.status();
    return reply->I32(layout::SaveAccount::ReplyPosition);
}

Status RemoteStore::DeleteAccount(int32_t domainIndex, int32_t position, uint32_t expected) {
    LinkBuffer request = LinkBuffer::Request(C::DeleteAccount);
    request.SetI32(layout::DeleteAccount::Position, position);
    request.SetI32(layout::DeleteAccount::DomainIndex, domainIndex);
    request.SetI32(layout::DeleteAccount::Fingerprint, static_cast<int32_t>(expected));
    return Run(request, 4).status();
}

StoreResult<bool> RemoteStore::IsAliasFree(std::string_view domain, std::string_view aliases) {
    LinkBuffer request = LinkBuffer::Request(C::IsAliasFree);
    request.SetText(layout::IsAliasFree::Aliases, aliases);
    request.SetText(layout::IsAliasFree::Domain, domain);
    auto reply = Run(request, layout::IsAliasFree::ReplyFree + 1);
    if (!reply)
        return reply.status();
    return reply->U8(layout::IsAliasFree::ReplyFree) == 1;
}

StoreResult<bool> RemoteStore::MailboxPasswordClash(std::string_view user,
                                                    std::string_view password,
                                                    std::string_view aliases, int32_t domainIndex) {
    LinkBuffer request = LinkBuffer::Request(C::MailboxPasswordClash);
    request.SetText(layout::MailboxPasswordClash::User, user);
    request.SetText(layout::MailboxPasswordClash::Password, password);
    request.SetText(layout::MailboxPasswordClash::Aliases, aliases);
    request.SetI32(layout::MailboxPasswordClash::DomainIndex, domainIndex);
    auto reply = Run(request, layout::MailboxPasswordClash::ReplyClash + 1);
    if (!reply)
        return reply.status();
    return reply->U8(layout::MailboxPasswordClash::ReplyClash) != 0;
}

StoreResult<int32_t> RemoteStore::CountUserAccounts(std::string_view domain) {
    LinkBuffer request = LinkBuffer::Request(C::CountUserAccounts);
    request.SetText(layout::CountUserAccounts::Domain, domain);
    auto reply = Run(request, layout::CountUserAccounts::ReplyCount + 4);
    if (!reply)
        return reply.status();
    return reply->I32(layout::CountUserAccounts::ReplyCount);
}

// --- remote accounts -------------------------------------------------------------

StoreResult<int32_t> RemoteStore::ReadRemoteAccount(int32_t position,
                                                    TRemoteAccountRecord& record) {
    LinkBuffer request = LinkBuffer::Request(C::ReadRemoteAccount);
    request.SetI32(layout::RemoteAccount::Index, position);
    CopyIn(request, layout::RemoteAccount::Record,
           record); // kept when there is no record at the position
    auto reply = Run(request, layout::RemoteAccount::Record + RemoteAccountRecordSize);
    if (!reply)
        return reply.status();
    const int32_t count = reply->I32(layout::RemoteAccount::ReplyCount);
    if (position >= 0 && position < count)
        CopyOut(*reply, layout::RemoteAccount::Record, record);
    return count;
}

StoreResult<int32_t> RemoteStore::WriteRemoteAccount(const TRemoteAccountRecord& record,
                                                     int32_t position, uint32_t expected) {
    LinkBuffer request = LinkBuffer::Request(C::WriteRemoteAccount);
    request.SetI32(layout::RemoteAccount::Index, position);
    request.SetI32(layout::RemoteAccount::Fingerprint, static_cast<int32_t>(expected));
    CopyIn(request, layout::RemoteAccount::Record, record);
    auto reply = Run(request, 4);
    if (!reply)
        return reply.status();
    if (position >= 0)
        return position;
    // An append: this service answers the position written at +8.
    const int32_t written = reply->I32(layout::RemoteAccount::ReplyWritten);
    if (written < 0)
        return Status::Failure("the server did not say where it appended the remote account");
    return written;
}

Status RemoteStore::DeleteRemoteAccount(int32_t position, uint32_t expected) {
    LinkBuffer request = LinkBuffer::Request(C::DeleteRemoteAccount);
    request.SetI32(layout::RemoteAccount::Index, position);
    request.SetI32(layout::RemoteAccount::Fingerprint, static_cast<int32_t>(expected));
    return Run(request, 4).status();
}

} // namespace kestrova::remote
