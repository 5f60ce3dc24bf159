/*
 * Describes every command the console sends in one table of fixed request sizes and reply limits,
 * and implements LinkBuffer, the byte buffer that requests and replies are built and read through.
 * FindCommand looks codes up by binary search, which works only because the table is kept in code
 * order; the static_assert checks that order when the file is compiled. SentSize and
 * LinkBuffer::Request build on that lookup to size a new request and stamp its code at offset 0.
 * Every LinkBuffer accessor checks bounds first, so a read past the end gives zero or a shortened
 * value and a write past it changes nothing.
 */
#include "remote/link/CommandTable.h"

#include "remote/link/TrashWire.h"

#include <algorithm>
#include <array>
#include <stdexcept>

namespace kestrova::remote {

namespace {

using C = LinkCommand;

// Rows must stay in ascending code order, and codes have gaps (4103, 4108, 4120 and others have no
// row). Only ReadSettings sets a reply limit here (20368, the size of WriteSettings' request);
// every other row leaves it at 0.
constexpr std::array kCommands{
    CommandEntry{C::LogIn, 772, 0, "log in"},
    CommandEntry{C::ReadSettings, 4, 20368, "read the global settings"},
    CommandEntry{C::WriteSettings, 20368, 0, "write the global settings"},
    CommandEntry{C::WriteDomainConfig, 908, 0, "write a domain's configuration"},
    CommandEntry{C::ReadDomainConfig, 908, 0, "read a domain's configuration"},
    CommandEntry{C::DeleteDomain, 908, 0, "delete a domain"},
    CommandEntry{C::SaveAccount, 2864, 0, "add or update an account"},
    CommandEntry{C::DeleteAccount, 2864, 0, "delete an account"},
    CommandEntry{C::WriteRemoteAccount, 1840, 0, "write a remote account"},
    CommandEntry{C::ReadRemoteAccount, 1840, 0, "read a remote account and the count"},
    CommandEntry{C::DeleteRemoteAccount, 1840, 0, "delete a remote account"},
    CommandEntry{C::OpenAccounts, 364, 0, "begin enumerating a domain's accounts"},
    CommandEntry{C::NextAccount, 2864, 0, "next account of the enumeration"},
    CommandEntry{C::CloseAccounts, 2864, 0, "end the enumeration"},
    CommandEntry{C::SetDomainBindings, 264, 0, "set a domain's IP binding"},
    CommandEntry{C::GetDomainBindings, 264, 0, "read a domain's IP binding"},
    CommandEntry{C::CountUserAccounts, 264, 0, "count user accounts"},
    CommandEntry{C::ServiceStates, 12, 0, "query or change service states"},
    CommandEntry{C::TrafficCounters, 608, 0, "service traffic counters"},
    CommandEntry{C::ReadFile, 260, 0, "read a remote file"},
    CommandEntry{C::WriteFile, 260, 0, "write or delete a remote file"},
    CommandEntry{C::FindFreeFileName, 780, 0, "find a free numbered file name"},
    CommandEntry{C::ExportUserStatistics, 772, 0, "export user statistics"},
    CommandEntry{C::ReadDomainTable, 12, 0, "read the domain table"},
    CommandEntry{C::AddDomainToBackend, 260, 0, "announce a new domain"},
    CommandEntry{C::RenameDomain, 516, 0, "rename a domain"},
    CommandEntry{C::MakeDomainPrimary, 8, 0, "make a domain the primary domain"},
    CommandEntry{C::MailboxPasswordClash, 780, 0, "login-and-password clash check"},
    CommandEntry{C::IsAliasFree, 520, 0, "alias availability check"},
    CommandEntry{C::ServiceMessage, 20, 0, "relay a control message to a service"},
    CommandEntry{C::AntivirusInfo, 44, 0, "antivirus engine information"},
    CommandEntry{C::MakeBackup, 8, 0, "make a configuration backup"},
    CommandEntry{C::DeleteTree, 260, 0, "delete a remote directory tree"},
    CommandEntry{C::FindAccount, 3112, 0, "look up an account by address"},
    CommandEntry{C::NegotiateCompression, 8, 0, "negotiate compression"},
    CommandEntry{C::ServerSummary, 344, 0, "server summary"},
    CommandEntry{C::SpamDatabaseInfo, 516, 0, "antispam database counters"},
    CommandEntry{C::HistoryList, 548, 0, "list a page of the change history"},
    CommandEntry{C::HistoryShow, 12, 0, "show one change of the history"},
    CommandEntry{C::HistoryRevert, 16, 0, "revert one change of the history"},
    CommandEntry{C::WriteFileIfUnchanged, 296, 0, "write a file unless it changed since read"},
    CommandEntry{C::WriteSettingsFields, 40696, 0,
                 "write the settings fields a writer changed since it read them"},
    CommandEntry{C::ImapFolders, 260, 0, "list an account's IMAP folders"},
    CommandEntry{C::TraceSearch, 860, 0, "search the day logs (message trace), first page"},
    CommandEntry{C::TraceNextPage, 12, 0, "the next page of a message trace"},
    CommandEntry{C::TraceCancel, 8, 0, "drop what is left of a message trace"},
    CommandEntry{C::TraceSessionLines, 44, 0, "the lines of one traced session"},
    CommandEntry{C::AddDomainWhole, 1416, 0, "add a domain with its settings in one step"},
    CommandEntry{C::TrashList, 8, 0, "list the trash of deleted mailboxes"},
    CommandEntry{C::TrashRestore, 260, 0, "put an item of the trash back"},
    CommandEntry{C::TrashPurge, 260, 0, "purge an item of the trash"},
    CommandEntry{C::HealthFigures, 8, 0, "queue, disk, failed log-ins and certificate expiry"},
    CommandEntry{C::AccountPageAToZ, 108, 0, "a page of a domain's accounts in A-Z order"},
    CommandEntry{C::MailboxUsage, 104, 0, "what named accounts' mailboxes hold"},
};

// A row inserted out of order fails the build here instead of making FindCommand miss it at run
// time.
static_assert(std::is_sorted(kCommands.begin(), kCommands.end(),
                             [](const CommandEntry& a, const CommandEntry& b) {
                                 return a.command < b.command;
                             }));

} // namespace

// The span views the static array, so it stays valid for the whole run of the program.
std::span<const CommandEntry> CommandTable() {
    return kCommands;
}

// Binary search comparing a row's command with a bare code. For 4103, lower_bound stops at
// DeleteAccount (4104), the code differs and the result is nullptr. A code above 4157 reaches
// end() and also gives nullptr.
const CommandEntry* FindCommand(int32_t code) {
    const auto it = std::lower_bound(kCommands.begin(), kCommands.end(), code,
                                     [](const CommandEntry& entry, int32_t c) {
                                         return static_cast<int32_t>(entry.command) < c;
                                     });
    if (it == kCommands.end() || static_cast<int32_t>(it->command) != code)
        return nullptr;
    return &*it;
}

// Only an enumerator added to LinkCommand without a matching row can reach the throw, so the error
// marks a table out of step with the enum.
uint32_t SentSize(LinkCommand command) {
    const CommandEntry* entry = FindCommand(static_cast<int32_t>(command));
    if (!entry)
        throw std::logic_error("command missing from the command table");
    return entry->sentSize;
}

// For LogIn this gives 772 zero bytes, with 4096 (0x1000) written little-endian at offset 0 as 00
// 10 00 00.
LinkBuffer LinkBuffer::Request(LinkCommand command) {
    LinkBuffer buffer(SentSize(command));
    buffer.SetI32(0, static_cast<int32_t>(command));
    return buffer;
}

// A byte outside the buffer reads as 0.
uint8_t LinkBuffer::U8(std::size_t offset) const {
    return Holds(offset, 1) ? bytes_[offset] : 0;
}

// A write outside the buffer is dropped without notice.
void LinkBuffer::SetU8(std::size_t offset, uint8_t value) {
    if (Holds(offset, 1))
        bytes_[offset] = value;
}

// The value is built from the highest byte down, so bytes 01 00 00 00 read as 1. If all four bytes
// do not fit, the result is 0, even when some of them do.
int32_t LinkBuffer::I32(std::size_t offset) const {
    if (!Holds(offset, 4))
        return 0;
    uint32_t v = 0;
    for (int i = 3; i >= 0; --i)
        v = (v << 8) | bytes_[offset + static_cast<std::size_t>(i)];
    return static_cast<int32_t>(v);
}

// The least significant byte goes first. A negative value is written in two's complement, so -1
// becomes FF FF FF FF.
void LinkBuffer::SetI32(std::size_t offset, int32_t value) {
    if (!Holds(offset, 4))
        return;
    const auto v = static_cast<uint32_t>(value);
    for (std::size_t i = 0; i < 4; ++i)
        bytes_[offset + i] = static_cast<uint8_t>(v >> (8 * i));
}

// The field is a length byte followed by the characters. The length is clamped to capacity, then
// to the bytes after the length byte: a length byte of 200 with capacity 127 gives 127 characters,
// and only 9 bytes left after it gives 9. The Holds check keeps size - offset - 1 from wrapping.
std::string LinkBuffer::Text(std::size_t offset, std::size_t capacity) const {
    if (!Holds(offset, 1))
        return {};
    std::size_t length = std::min<std::size_t>(bytes_[offset], capacity);
    length = std::min(length, bytes_.size() - offset - 1);
    return std::string(reinterpret_cast<const char*>(bytes_.data() + offset + 1), length);
}

// The whole field (capacity + 1 bytes) must fit, or nothing is written. The length is capped at
// 255 because it has to fit its byte. Bytes after the text are zeroed, so an earlier longer text
// leaves nothing behind: "abc" with capacity 19 gives 03 'a' 'b' 'c' and 16 zero bytes.
void LinkBuffer::SetText(std::size_t offset, std::string_view text, std::size_t capacity) {
    if (!Holds(offset, capacity + 1))
        return;
    const std::size_t length = std::min(text.size(), std::min<std::size_t>(capacity, 255));
    bytes_[offset] = static_cast<uint8_t>(length);
    std::copy_n(text.begin(), length, bytes_.begin() + static_cast<std::ptrdiff_t>(offset + 1));
    std::fill_n(bytes_.begin() + static_cast<std::ptrdiff_t>(offset + 1 + length),
                capacity - length, uint8_t{0});
}

// An offset at or past the end gives an empty string; otherwise the result is cut to the bytes
// that exist.
std::string LinkBuffer::Bytes(std::size_t offset, std::size_t length) const {
    if (offset >= bytes_.size())
        return {};
    length = std::min(length, bytes_.size() - offset);
    return std::string(reinterpret_cast<const char*>(bytes_.data() + offset), length);
}

// The write is all or nothing: a span that does not fit entirely changes no byte.
void LinkBuffer::SetBytes(std::size_t offset, std::span<const uint8_t> bytes) {
    if (!Holds(offset, bytes.size()))
        return;
    std::copy(bytes.begin(), bytes.end(), bytes_.begin() + static_cast<std::ptrdiff_t>(offset));
}

} // namespace kestrova::remote
