#include "remote/client/RemoteStore.h"

#include "store/domains/DomainOperations.h"
#include "store/install/Installation.h"
#include "store/settings/SettingsFields.h"
#include "support/Strings.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <utility>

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
// connection. Records are asked for in pipelined runs of NextAccount, each
// run on the wire as a whole: up to the caller's page when it gave one,
// otherwise as many as the listing still holds and one more, so its end comes
// in the same run, in runs that grow from one window while the caller keeps
// reading. The server answers "no more records" to every request past the
// end, and a run stops sending at the first of them. A run that fills the
// caller's page carries the listing's close behind its last request.
class RemoteListingSource final : public AccountListing::Source {
public:
    RemoteListingSource(TCommUnit& link, int32_t remaining, int32_t limit)
        : link_(link), remaining_(std::max(remaining, 0)), limit_(std::max(limit, 0)),
          batch_(link.Window()) {}

    // Each record is handed out as its reply arrives, while the rest of the
    // run is still on its way.
    bool Next(TAccountCursor& cursor) override {
        for (;;) {
            if (run_) {
                std::size_t index = 0;
                LinkBuffer reply;
                if (run_->Next(index, reply)) {
                    if (Take(index, reply, cursor))
                        return true;
                    continue;
                }
                EndRun();
                continue;
            }
            if (!failure_.empty() || ended_ || closed_)
                return false;
            if (!StartRun())
                return false;
        }
    }

    void Close(TAccountCursor&) override {
        if (run_) {
            // What the run still owes is read; its close, when it carries
            // one, is answered with it.
            run_->Stop();
            std::size_t index = 0;
            LinkBuffer reply;
            while (run_->Next(index, reply)) {
                if (index == closing_)
                    closed_ = true;
            }
            EndRun();
        }
        if (!closed_ && link_.LinkIsUp())
            (void)link_.Exchange(LinkBuffer::Request(C::CloseAccounts));
        closed_ = true;
    }

    std::string FailureMessage() const override { return failure_; }

private:
    // Requests of one run at most.
    static constexpr std::size_t kLargestRun = 4096;

    static bool Ends(const LinkBuffer& reply) {
        return reply.Size() < SentSize(C::NextAccount) || reply.I32(layout::kStatus) != 0 ||
               reply.U8(layout::NextAccount::End) != 0;
    }

    bool StartRun() {
        const std::size_t window = link_.Window();
        // One more than the listing holds brings its end in the same run.
        std::size_t wanted = static_cast<std::size_t>(remaining_) + 1;
        bool fillsPage = false;
        if (window <= 1) {
            wanted = 1;
        } else if (limit_ > 0) {
            const auto left = static_cast<std::size_t>(limit_ - handed_);
            fillsPage = left <= std::min(wanted, kLargestRun);
            wanted = std::min({wanted, left, kLargestRun});
        } else {
            wanted = std::min(wanted, batch_);
            // Later runs grow while the caller keeps reading.
            batch_ = std::min(batch_ * 2, kLargestRun);
        }
        std::vector<LinkBuffer> requests(wanted, LinkBuffer::Request(C::NextAccount));
        RunShape shape;
        shape.window = wanted;
        closing_ = static_cast<std::size_t>(-1);
        if (fillsPage) {
            // The caller reads no further: the close goes with the run.
            closing_ = requests.size();
            requests.push_back(LinkBuffer::Request(C::CloseAccounts));
            shape.window = requests.size();
            shape.trailers = 1;
        }
        run_ = link_.StartRun(requests, Ends, 0, shape);
        if (!run_) {
            failure_ = link_.LastFailure();
            return false;
        }
        return true;
    }

    // One reply of the run: true when it gave the cursor a record.
    bool Take(std::size_t index, const LinkBuffer& reply, TAccountCursor& cursor) {
        if (index == closing_) {
            closed_ = true;
            return false;
        }
        if (reply.Size() < SentSize(C::NextAccount))
            failure_ = "the server sent a short reply";
        else if (reply.I32(layout::kStatus) != 0)
            failure_ = std::string(kRemoteOperationError);
        else if (reply.U8(layout::NextAccount::End) != 0)
            ended_ = true;
        if (!failure_.empty() || ended_) {
            run_->Stop();
            return false;
        }
        TAccountRecord record;
        CopyOut(reply, layout::NextAccount::Record, record);
        cursor.SetRecord(record);
        cursor.SetPosition(reply.I32(layout::NextAccount::Position));
        ++handed_;
        if (remaining_ > 0)
            --remaining_;
        if (limit_ > 0 && handed_ >= limit_) {
            // The page is full: nothing more is asked for.
            ended_ = true;
            run_->Stop();
        }
        return true;
    }

    void EndRun() {
        if (!run_->Finish() && failure_.empty())
            failure_ =
                link_.LastFailure().empty() ? "the link to the server broke" : link_.LastFailure();
        run_.reset();
    }

    TCommUnit& link_;
    int32_t remaining_;
    int32_t limit_;
    int32_t handed_ = 0;
    std::size_t batch_;
    std::unique_ptr<TCommUnit::Run> run_;
    std::size_t closing_ = static_cast<std::size_t>(-1); // the index of the run's close
    std::string failure_;
    bool ended_ = false;
    bool closed_ = false; // the server's listing was closed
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
    // The settings and the domain table in one run: the two questions do not
    // depend on each other's answers.
    const std::size_t size = kSettingsHeaderSize + ServerSettingsSize;
    const LinkBuffer requests[2] = {LinkBuffer::Request(C::ReadSettings), DomainTableRequest()};
    std::optional<LinkBuffer> replies[2];
    const bool ok = link_.ExchangeMany(requests, [&replies](std::size_t index, LinkBuffer& reply) {
        replies[index] = std::move(reply);
        return true;
    });
    if (!ok || !replies[0] || !replies[1])
        return Status::Failure(link_.LastFailure().empty() ? "the link to the server broke"
                                                           : link_.LastFailure());
    LinkBuffer& reply = *replies[0];
    if (reply.Size() < size)
        return Status::Failure("the server sent a short reply to command " +
                               std::to_string(static_cast<int32_t>(C::ReadSettings)));
    if (reply.I32(layout::kStatus) != 0)
        return Status::Failure(std::string(kRemoteOperationError));
    reply.Resize(size);
    const std::string version = reply.Text(layout::Settings::Version, kVersionCapacity);
    if (!IsVersionAtLeast(version, kMinimumServerVersion))
        return Status::Failure(std::string(kIncompatibleServer));
    serverVersion_ = version;
    // The domain table comes with the settings; its count lives in the record,
    // so the record is only taken once the table has been taken as well.
    TServerSettings& settings = installation_.Settings();
    const TServerSettings previous = settings;
    CopyOut(reply, layout::Settings::Record, settings);
    const std::string read = reply.Bytes(layout::Settings::Record, ServerSettingsSize);
    if (Status table = TakeDomainTable(*replies[1]); !table) {
        settings = previous;
        return table;
    }
    settingsRead_ = read;
    return Status::Ok();
}

namespace {

// Whether two settings records hold the same values outside the domain
// table's count, form and old in-record table, which are the server's.
bool SameOutsideTheTable(const TServerSettings& a, const TServerSettings& b) {
    TServerSettings aligned = b;
    aligned.SetValue(SettingsNumber::DomainCount, a.Value(SettingsNumber::DomainCount));
    aligned.SetValue(SettingsNumber::DomainTableFormat,
                     a.Value(SettingsNumber::DomainTableFormat));
    std::memcpy(aligned.Data() + SettingsOffset::LegacyDomainTable,
                a.Data() + SettingsOffset::LegacyDomainTable,
                SettingsOffset::LegacyDomainTableEnd - SettingsOffset::LegacyDomainTable);
    return aligned == a;
}

} // namespace

Status RemoteStore::StoreSettingsRecord() {
    namespace L = layout::WriteSettingsFields;
    static_assert(L::Wanted - L::Read == ServerSettingsSize);
    static_assert(L::ReplySize - L::ReplyRecord == ServerSettingsSize);
    if (settingsRead_.size() != ServerSettingsSize)
        return StoreWholeSettingsRecord();
    // Only the fields changed since the read travel as a change: the server
    // lays them over its record as it is then.
    TServerSettings& settings = installation_.Settings();
    LinkBuffer request = LinkBuffer::Request(C::WriteSettingsFields);
    request.SetBytes(L::Read, settingsRead_);
    CopyIn(request, L::Wanted, settings);
    auto reply = Run(request, 4, false);
    if (!reply)
        return reply.status();
    if (reply->Size() >= L::ReplySize &&
        reply->I32(L::ReplyKnown) == static_cast<int32_t>(C::WriteSettingsFields)) {
        const int32_t status = reply->I32(layout::kStatus);
        if (status == L::StaleStatus)
            return Status::Failure(std::string(kStaleSettingsMessage));
        if (status != 0)
            return Status::Failure(std::string(kRemoteOperationError));
        // The record as stored, with what others changed meanwhile; the
        // domain table's count and form stay as this side's table has them.
        TServerSettings stored;
        CopyOut(*reply, L::ReplyRecord, stored);
        settingsRead_ = reply->Bytes(L::ReplyRecord, ServerSettingsSize);
        stored.SetValue(SettingsNumber::DomainCount, settings.Value(SettingsNumber::DomainCount));
        stored.SetValue(SettingsNumber::DomainTableFormat,
                        settings.Value(SettingsNumber::DomainTableFormat));
        settings = stored;
        return Status::Ok();
    }
    // A server from before 4144 (the unknown code's bare status word): the
    // whole record goes over only while the server's is still what was read.
    auto again = Run(LinkBuffer::Request(C::ReadSettings), kSettingsHeaderSize + ServerSettingsSize);
    if (!again)
        return again.status();
    TServerSettings now;
    CopyOut(*again, layout::Settings::Record, now);
    TServerSettings read;
    std::memcpy(read.Data(), settingsRead_.data(), ServerSettingsSize);
    if (!SameOutsideTheTable(read, now))
        return Status::Failure(std::string(kStaleSettingsMessage));
    return StoreWholeSettingsRecord();
}

Status RemoteStore::StoreWholeSettingsRecord() {
    LinkBuffer request = LinkBuffer::Request(C::WriteSettings);
    CopyIn(request, layout::Settings::Record, installation_.Settings());
    if (Status written = Run(request, 4).status(); !written)
        return written;
    settingsRead_.assign(reinterpret_cast<const char*>(installation_.Settings().Data()),
                         ServerSettingsSize);
    return Status::Ok();
}

// --- domains ---------------------------------------------------------------------

Status RemoteStore::RefreshDomainTable() {
    // Nothing was sent since the table arrived and nothing here changed it:
    // it is the server's table as of the last exchange.
    if (tableFresh_ && link_.LinkIsUp() && link_.RequestsSent() == tableMark_ &&
        installation_.Domains().Bytes() == tableBytes_)
        return Status::Ok();
    tableFresh_ = false;
    auto reply = link_.Exchange(DomainTableRequest());
    if (!reply)
        return Status::Failure(link_.LastFailure().empty() ? "the link to the server broke"
                                                           : link_.LastFailure());
    return TakeDomainTable(*reply);
}

LinkBuffer RemoteStore::DomainTableRequest() const {
    LinkBuffer request = LinkBuffer::Request(C::ReadDomainTable);
    request.SetI32(layout::DomainTable::KnownSize,
                   installation_.Domains().Count() * static_cast<int32_t>(DomainRecordSize));
    return request;
}

Status RemoteStore::TakeDomainTable(const LinkBuffer& reply) {
    if (reply.Size() < layout::DomainTable::ReplyTable)
        return Status::Failure("the server sent a short reply to command " +
                               std::to_string(static_cast<int32_t>(C::ReadDomainTable)));
    if (reply.I32(layout::kStatus) != 0)
        return Status::Failure(std::string(kRemoteOperationError));
    const int32_t bytes = reply.I32(layout::DomainTable::ReplySize);
    const int32_t count = reply.I32(layout::DomainTable::ReplyCount);
    if (count < 0 || count > MaximumDomainCount ||
        static_cast<int64_t>(bytes) !=
            static_cast<int64_t>(count) * static_cast<int64_t>(DomainRecordSize) ||
        !reply.Holds(layout::DomainTable::ReplyTable, static_cast<std::size_t>(bytes)))
        return Status::Failure("the server sent a domain table that does not add up");
    TServerSettings& settings = installation_.Settings();
    settings.SetValue(SettingsNumber::DomainCount, count);
    settings.SetValue(SettingsNumber::DomainTableFormat, 1);
    installation_.Domains().Load(
        reply.Bytes(layout::DomainTable::ReplyTable, static_cast<std::size_t>(bytes)),
        DomainTableSource::DomainsFile);
    tableBytes_ = installation_.Domains().Bytes();
    tableMark_ = link_.RequestsSent();
    tableFresh_ = true;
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

Status RemoteStore::AddDomain(std::string_view name, const TDomainConfig& record,
                              std::string_view bindings) {
    // One command: the service runs the whole transaction itself, so a
    // service killed or a link cut half-way leaves no domain without its
    // settings.
    namespace L = layout::AddDomainWhole;
    LinkBuffer request = LinkBuffer::Request(C::AddDomainWhole);
    request.SetText(L::Name, name);
    CopyIn(request, L::Record, record);
    request.SetText(L::Bindings, bindings);
    auto reply = Run(request, 4, false);
    if (!reply)
        return reply.status();
    if (reply->Size() >= L::ReplySize &&
        reply->I32(L::ReplyKnown) == static_cast<int32_t>(C::AddDomainWhole)) {
        const int32_t status = reply->I32(layout::kStatus);
        if (status == L::ExistsStatus)
            return Status::Failure("the domain \"" + std::string(name) + "\" exists already");
        if (status != 0)
            return Status::Failure(std::string(kRemoteOperationError));
        return RefreshDomainTable();
    }
    return AddDomainInSteps(name, record, bindings);
}

Status RemoteStore::AddDomainInSteps(std::string_view name, const TDomainConfig& record,
                                     std::string_view bindings) {
    // A server from before 4150: the service enters the domain in its table;
    // its settings and bindings follow as commands of their own, and a
    // failure of one takes the new domain away again.
    DomainTable& table = installation_.Domains();
    const DomainTable::Snapshot before = table.TakeSnapshot();
    if (Status added = AddDomainToBackend(name); !added)
        return added;
    if (Status read = RefreshDomainTable(); !read) {
        table.Restore(before);
        return read;
    }
    const auto at = table.IndexOf(name);
    if (!at) {
        table.Restore(before);
        return Status::Failure("the new domain is not in the server's table");
    }
    Status stored = WriteDomainConfig(*at, record);
    if (stored && !bindings.empty())
        stored = SetDomainBindings(*at, bindings);
    if (!stored) {
        if (DeleteDomain(*at, name))
            return Status::Failure(stored.message() + "; the domain was not added");
        return Status::Failure(stored.message() +
                               "; the domain stays in the table with default settings");
    }
    return Status::Ok();
}

Status RemoteStore::DeleteDomain(int32_t index, std::string_view expectedName) {
    // The service removes the entry and stores its table with the files.
    const std::string name =
        expectedName.empty() ? installation_.Domains().GetDomainName(index) : std::string(expectedName);
    if (Status deleted = DeleteDomainFiles(index, name); !deleted)
        return deleted;
    DomainTable& table = installation_.Domains();
    if (index >= 0 && index < table.Count() && table.GetDomainName(index) == name)
        (void)table.RemoveDomainEntry(index);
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

Status ReadDomainDetails(StoreAccess& store, std::vector<DomainDetails>& details) {
    if (auto* remote = dynamic_cast<RemoteStore*>(&store))
        return remote->ReadDomainDetails(details);
    for (std::size_t i = 0; i < details.size(); ++i) {
        const auto index = static_cast<int32_t>(i);
        details[i].bindingsRead = store.GetDomainBindings(index, details[i].bindings);
        details[i].configRead = store.ReadDomainConfig(index, details[i].config);
    }
    return Status::Ok();
}

Status RemoteStore::ReadDomainDetails(std::vector<DomainDetails>& details) {
    // Two independent questions per domain, all in one run.
    std::vector<LinkBuffer> requests;
    requests.reserve(details.size() * 2);
    for (std::size_t i = 0; i < details.size(); ++i) {
        LinkBuffer bindings = LinkBuffer::Request(C::GetDomainBindings);
        bindings.SetI32(layout::DomainBindings::Index, static_cast<int32_t>(i));
        requests.push_back(std::move(bindings));
        LinkBuffer config = LinkBuffer::Request(C::ReadDomainConfig);
        config.SetI32(layout::DomainConfig::Index, static_cast<int32_t>(i));
        CopyIn(config, layout::DomainConfig::Record, details[i].config);
        requests.push_back(std::move(config));
    }
    const auto refusal = [](const LinkBuffer& reply, std::size_t size, int32_t code) {
        if (reply.Size() < size)
            return Status::Failure("the server sent a short reply to command " +
                                   std::to_string(code));
        if (reply.I32(layout::kStatus) != 0)
            return Status::Failure(std::string(kRemoteOperationError));
        return Status::Ok();
    };
    const bool ok = link_.ExchangeMany(requests, [&](std::size_t index, LinkBuffer& reply) {
        DomainDetails& entry = details[index / 2];
        if (index % 2 == 0) {
            entry.bindingsRead =
                refusal(reply, layout::DomainBindings::Bindings + kTextCapacity + 1,
                        static_cast<int32_t>(C::GetDomainBindings));
            if (entry.bindingsRead)
                entry.bindings = reply.Text(layout::DomainBindings::Bindings);
        } else {
            entry.configRead = refusal(reply, layout::DomainConfig::Record + DomainConfigSize,
                                       static_cast<int32_t>(C::ReadDomainConfig));
            if (entry.configRead)
                CopyOut(reply, layout::DomainConfig::Record, entry.config);
        }
        return true;
    });
    if (!ok)
        return Status::Failure(link_.LastFailure().empty() ? "the link to the server broke"
                                                           : link_.LastFailure());
    return Status::Ok();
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
    const int32_t remaining = total - std::max(options.skip, 0);
    listing.Start(std::make_unique<RemoteListingSource>(link_, remaining, options.limit), name,
                  total, position, options.option);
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
    hint_.reset();
    if (const int32_t said = reply->I32(layout::FindAccount::ReplyPosition); said > 0)
        hint_ = PositionHint{domain, found.record.Alias(), said - 1, link_.RequestsSent()};
    return std::optional<FoundAccount>(std::move(found));
}

StoreResult<std::optional<int32_t>>
RemoteStore::PositionNear(const std::string& domain, std::string_view aliases, int32_t hint) {
    // The records from a few before the hint to a few after it, opened,
    // read and closed in one run: another program may have added or removed
    // an account in front of it since the server looked.
    constexpr int32_t kAround = 4;
    const int32_t first = std::max(hint - kAround, 0);
    std::vector<LinkBuffer> requests;
    LinkBuffer open = LinkBuffer::Request(C::OpenAccounts);
    open.SetI32(layout::OpenAccounts::Skip, first);
    open.SetText(layout::OpenAccounts::Domain, domain, AccountCursorDomainCapacity);
    requests.push_back(std::move(open));
    for (int32_t i = first; i <= hint + kAround; ++i)
        requests.push_back(LinkBuffer::Request(C::NextAccount));
    requests.push_back(LinkBuffer::Request(C::CloseAccounts));
    std::optional<int32_t> best;
    bool readable = true;
    const std::size_t closing = requests.size() - 1;
    const bool ok = link_.ExchangeMany(requests, [&](std::size_t index, LinkBuffer& reply) {
        if (index == 0 || index == closing) {
            readable = readable && reply.Size() >= 4 && reply.I32(layout::kStatus) == 0;
            return true;
        }
        if (reply.Size() < SentSize(C::NextAccount) || reply.I32(layout::kStatus) != 0 ||
            reply.U8(layout::NextAccount::End) != 0)
            return true; // the close is still owed its place in the run
        TAccountRecord record;
        CopyOut(reply, layout::NextAccount::Record, record);
        const int32_t position = reply.I32(layout::NextAccount::Position);
        if (record.Alias() == aliases &&
            (!best || std::abs(position - hint) < std::abs(*best - hint)))
            best = position;
        return true;
    });
    if (!ok)
        return Status::Failure(link_.LastFailure().empty() ? "the link to the server broke"
                                                           : link_.LastFailure());
    if (!readable)
        return Status::Failure(std::string(kRemoteOperationError));
    return best;
}

StoreResult<std::optional<int32_t>> RemoteStore::FindAccountPosition(int32_t domainIndex,
                                                                     std::string_view aliases) {
    const std::string domain = installation_.Domains().GetDomainName(domainIndex);
    if (domainIndex < 0 || domainIndex >= installation_.Domains().Count() || domain.empty())
        return Status::Failure("there is no domain at index " + std::to_string(domainIndex));
    // The server said where the account it found lies, found as the look
    // here would find it: with nothing asked since, that is the answer;
    // otherwise a look around there.
    if (hint_ && hint_->aliases == aliases && SameText(hint_->domain, domain)) {
        if (link_.LinkIsUp() && link_.RequestsSent() == hint_->mark)
            return std::optional<int32_t>(hint_->position);
        auto near = PositionNear(domain, aliases, hint_->position);
        if (!near || near.value())
            return near;
    }
    // A server that does not say, or an account that moved far: the first
    // account with these aliases in the domain's listing, read in pipelined runs.
    AccountListing listing;
    if (const Status opened = OpenAccounts(domain, listing); !opened)
        return opened;
    while (listing.Next()) {
        if (listing.Record().Alias() == aliases)
            return std::optional<int32_t>(listing.Position());
    }
    if (listing.Failed())
        return Status::Failure(listing.FailureMessage());
    return std::optional<int32_t>();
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

StoreResult<int32_t> RemoteStore::AddAccountWhileAliasFree(int32_t domainIndex,
                                                           const TAccountRecord& record) {
    return SaveAccount(domainIndex, record, -1, layout::SaveAccount::AppendWhileAliasFree);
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
