#include "remote/server/AccountPagesServer.h"

#include "store/accounts/AccountFile.h"
#include "store/accounts/AccountOperations.h"
#include "store/accounts/AliasOrderIndex.h"
#include "store/accounts/MailboxUsage.h"
#include "store/database/AccountCursor.h"
#include "store/domains/DomainDatabase.h"
#include "store/install/Installation.h"
#include "store/trash/TrashOperations.h"
#include "support/FileSystem.h"
#include "support/LockTable.h"
#include "support/PathForm.h"

#include <algorithm>
#include <climits>
#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

namespace kestrova::remote {

namespace {

constexpr int32_t kFailed = 1;

// A reply of `size` bytes that says the command is known.
LinkBuffer KnownReply(LinkCommand command, std::size_t size, int32_t status) {
    LinkBuffer reply(size);
    reply.SetI32(layout::kStatus, status);
    reply.SetI32(4, static_cast<int32_t>(command));
    return reply;
}

// One number for the identity and stamp of the file an order was taken
// from: pages cut from one order carry the same.
uint64_t StampNumber(const AccountFileStamp& stamp) {
    uint64_t hash = 14695981039346656037ull;
    const auto mix = [&hash](uint64_t value) {
        for (int i = 0; i < 8; ++i) {
            hash ^= (value >> (8 * i)) & 0xFF;
            hash *= 1099511628211ull;
        }
    };
    mix(stamp.device);
    mix(stamp.inode);
    mix(static_cast<uint64_t>(static_cast<uint32_t>(stamp.size)));
    mix(static_cast<uint64_t>(stamp.modifiedNs));
    mix(static_cast<uint64_t>(stamp.changedNs));
    return hash;
}

void SetU64(LinkBuffer& buffer, std::size_t offset, uint64_t value) {
    buffer.SetI32(offset, static_cast<int32_t>(static_cast<uint32_t>(value)));
    buffer.SetI32(offset + 4, static_cast<int32_t>(static_cast<uint32_t>(value >> 32)));
}

// The real path of a directory; nothing when it is not one.
std::optional<std::string> RealDirectory(const std::string& host) {
    char buffer[PATH_MAX];
    if (!::realpath(host.c_str(), buffer))
        return std::nullopt;
    std::string real(buffer);
    if (real.empty() || real.back() != '/')
        real += '/';
    return real;
}

} // namespace

LinkBuffer AccountPagesServer::Answer(LinkCommand command, const LinkBuffer& request) {
    return command == LinkCommand::AccountPageAToZ ? Page(request) : Usage(request);
}

LinkBuffer AccountPagesServer::Page(const LinkBuffer& request) {
    namespace L = layout::AccountPageAToZ;
    constexpr LinkCommand command = LinkCommand::AccountPageAToZ;
    const int32_t first = std::max(request.I32(L::First), 0);
    const int32_t count = std::clamp(request.I32(L::Count), 0, L::MaxCount);
    std::string domain = request.Text(L::Domain, AccountCursorDomainCapacity);
    std::optional<std::string> path;
    {
        // The settings and the table are this process's copies: read them
        // under its lock; the file itself is read without it.
        auto lock = TakeStoreLock(StoreLock::InstallationCopy);
        if (installation_.Domains().FindDomainIndex(domain, true) < 0)
            return KnownReply(command, L::ReplyItems, kFailed);
        // The account database lists in its own order; it keeps no A–Z one.
        if (UsesAccountDatabase(installation_))
            return KnownReply(command, L::ReplyItems, L::NoOrderStatus);
        path = UsersFilePath(installation_.Paths().ConfigDir, domain);
    }
    if (!path)
        return KnownReply(command, L::ReplyItems, kFailed);
    std::optional<AliasOrderRecords> page;
    if (FileExists(*path)) {
        page = ReadAliasOrderRecords(*path, first, count);
        if (!page)
            return KnownReply(command, L::ReplyItems, kFailed);
    } else {
        // A domain that never had an account: an empty page.
        page.emplace();
    }
    const std::size_t items = page->records.size();
    LinkBuffer reply = KnownReply(command, L::ReplyItems + items * L::ItemSize, 0);
    reply.SetI32(L::ReplyTotal, page->total);
    reply.SetI32(L::ReplyFirst, page->first);
    reply.SetI32(L::ReplyCount, static_cast<int32_t>(items));
    SetU64(reply, L::ReplyStamp,
           page->records.empty() && page->total == 0 ? 0 : StampNumber(page->stamp));
    if (!page->records.empty()) {
        reply.SetText(L::ReplyFirstAlias, page->records.front().record.Alias());
        reply.SetText(L::ReplyLastAlias, page->records.back().record.Alias());
    }
    for (std::size_t i = 0; i < items; ++i) {
        const AliasOrderRecord& item = page->records[i];
        const std::size_t at = L::ReplyItems + i * L::ItemSize;
        reply.SetI32(at + L::ItemPosition, item.position);
        reply.SetBytes(at + L::ItemRecord,
                       std::span<const uint8_t>(item.record.Data(), AccountRecordSize));
    }
    return reply;
}

LinkBuffer AccountPagesServer::Usage(const LinkBuffer& request) {
    namespace L = layout::MailboxUsage;
    constexpr LinkCommand command = LinkCommand::MailboxUsage;
    const auto deadline = MailboxUsageCache::Clock::now() + kUsageTime;
    const int32_t count = request.I32(L::Count);
    if (count < 0 || count > L::MaxCount)
        return KnownReply(command, L::ReplyItems, kFailed);
    // The names: a length byte and the characters each, all inside the request.
    std::vector<std::string> names;
    names.reserve(static_cast<std::size_t>(count));
    std::size_t at = L::Names;
    for (int32_t i = 0; i < count; ++i) {
        if (!request.Holds(at, 1) || !request.Holds(at + 1, request.U8(at)))
            return KnownReply(command, L::ReplyItems, kFailed);
        names.push_back(request.Bytes(at + 1, request.U8(at)));
        at += 1 + request.U8(at);
    }
    std::string domain = request.Text(L::Domain, AccountCursorDomainCapacity);
    // Which directory to walk for each name (empty: none), found under the
    // process's lock; the walks run without it.
    std::vector<std::string> directories(names.size());
    {
        auto lock = TakeStoreLock(StoreLock::InstallationCopy);
        if (installation_.Domains().FindDomainIndex(domain, true) < 0)
            return KnownReply(command, L::ReplyItems, kFailed);
        const auto mail = MailDirectoryOnHost(installation_);
        const std::optional<std::string> realMail =
            mail ? RealDirectory(*mail) : std::optional<std::string>();
        for (std::size_t i = 0; realMail && i < names.size(); ++i) {
            // A name is one alias: a list or a domain in it names nothing.
            if (names[i].empty() || names[i].find_first_of(";@") != std::string::npos)
                continue;
            const auto found = FindAccount(installation_, names[i] + "@" + domain, true);
            if (!found || !found.value() || found.value()->record.Kind() != AccountKindCode::User)
                continue;
            const auto directory = MailboxDirectory(installation_, found.value()->record);
            if (!directory)
                continue;
            // Only a mailbox inside the mail directory, as it resolves: a
            // record naming another place shows no size.
            const auto real = RealDirectory(ToHostPath(*directory));
            if (real && real->size() > realMail->size() &&
                real->compare(0, realMail->size(), *realMail) == 0)
                directories[i] = *real;
        }
    }
    LinkBuffer reply = KnownReply(command, L::ReplyItems + names.size() * L::ItemSize, 0);
    reply.SetI32(L::ReplyCount, static_cast<int32_t>(names.size()));
    for (std::size_t i = 0; i < names.size(); ++i) {
        const std::size_t item = L::ReplyItems + i * L::ItemSize;
        std::optional<MailboxUsage> usage;
        if (!directories[i].empty() && MailboxUsageCache::Clock::now() < deadline)
            usage = usage_->Measure(directories[i], deadline);
        reply.SetU8(item + L::ItemState, usage ? L::Measured : L::Unknown);
        if (usage) {
            reply.SetI32(item + L::ItemFiles,
                         static_cast<int32_t>(std::min<uint64_t>(usage->files, INT32_MAX)));
            SetU64(reply, item + L::ItemBytes, usage->bytes);
        }
    }
    return reply;
}

} // namespace kestrova::remote
