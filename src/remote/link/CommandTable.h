#pragma once
// The commands of the remote link: their codes, the fixed size of each request
// buffer (which is also the number of bytes sent) and what each is for, as one
// table. LinkBuffer is a request or reply buffer with little-endian accessors
// whose reads outside the buffer give zero and whose writes outside it are
// dropped, so a short or hostile reply can never reach past its bytes.

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace kestrova::remote {

enum class LinkCommand : int32_t {
    LogIn = 4096,
    ReadSettings = 4097,
    WriteSettings = 4098,
    WriteDomainConfig = 4099,
    ReadDomainConfig = 4100,
    DeleteDomain = 4101,
    SaveAccount = 4102,
    DeleteAccount = 4104,
    WriteRemoteAccount = 4105,
    ReadRemoteAccount = 4106,
    DeleteRemoteAccount = 4107,
    OpenAccounts = 4109,
    NextAccount = 4110,
    CloseAccounts = 4111,
    SetDomainBindings = 4112,
    GetDomainBindings = 4113,
    CountUserAccounts = 4114,
    ServiceStates = 4115,
    TrafficCounters = 4116,
    ReadFile = 4117,
    WriteFile = 4118,
    FindFreeFileName = 4119,
    ExportUserStatistics = 4121,
    ReadDomainTable = 4123,
    AddDomainToBackend = 4124,
    RenameDomain = 4125,
    MakeDomainPrimary = 4126,
    MailboxPasswordClash = 4127,
    IsAliasFree = 4128,
    ServiceMessage = 4131,
    AntivirusInfo = 4132,
    MakeBackup = 4133,
    DeleteTree = 4134,
    FindAccount = 4135,
    NegotiateCompression = 4137,
    ServerSummary = 4138,
    SpamDatabaseInfo = 4139,
    HistoryList = 4140,
    HistoryShow = 4141,
    HistoryRevert = 4142,
    WriteFileIfUnchanged = 4143,
    WriteSettingsFields = 4144,
    ImapFolders = 4145,
    TraceSearch = 4146,
    TraceNextPage = 4147,
    TraceCancel = 4148,
    TraceSessionLines = 4149,
    AddDomainWhole = 4150,
    TrashList = 4152,
    TrashRestore = 4153,
    TrashPurge = 4154,
    HealthFigures = 4155,
    AccountPageAToZ = 4156,
    MailboxUsage = 4157,
};

struct CommandEntry {
    LinkCommand command;
    // The request buffer's size; commands that carry a file add its bytes.
    uint32_t sentSize;
    // The largest reply the caller takes (0: no limit beyond the link's own).
    uint32_t maxReply;
    std::string_view purpose;
};

// Every command the console sends, in code order.
std::span<const CommandEntry> CommandTable();
// The entry of a code, or nullptr for a code the console never sends.
const CommandEntry* FindCommand(int32_t code);
// The request size of a command of the table.
uint32_t SentSize(LinkCommand command);

// Sizes shared by several commands.
constexpr std::size_t kSettingsHeaderSize = 24;
constexpr std::size_t kVersionCapacity = 19;
constexpr std::size_t kTextCapacity = 255;
// The oldest server version the console works with.
inline constexpr std::string_view kMinimumServerVersion = "5.0.0";

// Where each command's fields lie in its request and reply buffers, counted
// from the start of the buffer (the code or the status word is at 0). The
// client and the server both read and write through these names; fields
// beyond the oldest servers' layouts (record fingerprints, echoed indexes,
// the expected name of a deleted domain) sit in bytes those servers leave
// zero. Texts are ss(255) unless a capacity is given beside them.
namespace layout {
constexpr std::size_t kCode = 0;
constexpr std::size_t kStatus = 0;
namespace LogIn { // 4096
constexpr std::size_t Name = 4, Password = 260, Identification = 516;
// A log-in refused without a look at the password, because this address
// failed too often at this account since it last logged in: BrakedSize
// bytes, the status BrakedStatus and at RetryAfter the seconds until an
// attempt is answered again. A client that knows only status 0 and 1 reads
// it as a refusal, as before.
constexpr int32_t BrakedStatus = 3;
constexpr std::size_t RetryAfter = 4, BrakedSize = 8;
}
namespace Settings { // 4097 (reply), 4098 (request)
constexpr std::size_t Version = 4, Record = kSettingsHeaderSize;
}
namespace DomainConfig { // 4099, 4100
constexpr std::size_t Index = 4, Record = 8;
}
namespace DeleteDomain { // 4101
constexpr std::size_t Index = 4, ExpectedName = 8;
}
namespace SaveAccount { // 4102
constexpr std::size_t Position = 4, DomainIndex = 8, Fingerprint = 12, Record = 16;
constexpr std::size_t ReplyPosition = 4;
// The Fingerprint of an append (Position -1), which has no record to check:
// this value asks the server to append only while no account of the domain
// answers to the record's alias, checked under the writer lock the append
// holds (a taken alias is the stale-record status). Older servers append.
constexpr uint32_t AppendWhileAliasFree = 1;
} // namespace SaveAccount
namespace DeleteAccount { // 4104
constexpr std::size_t Position = 4, DomainIndex = 8, Fingerprint = 12;
}
namespace RemoteAccount { // 4105, 4106, 4107
constexpr std::size_t Index = 4, Fingerprint = 8, Record = 12;
constexpr std::size_t ReplyIndex = 4, ReplyCount = 8, ReplyWritten = 8;
} // namespace RemoteAccount
namespace OpenAccounts { // 4109 (the domain is ss(95))
constexpr std::size_t Skip = 4, Domain = 8, Filter = 104, Option = 360;
constexpr std::size_t ReplyTotal = 4;
} // namespace OpenAccounts
namespace NextAccount { // 4110
constexpr std::size_t Record = 8, Position = 2856, End = 2860;
}
namespace DomainBindings { // 4112, 4113
constexpr std::size_t Index = 4, Bindings = 8;
}
namespace CountUserAccounts { // 4114
constexpr std::size_t Domain = 8, ReplyCount = 4;
}
namespace Files { // 4117, 4118, 4134 (the path is ss(253))
constexpr std::size_t Path = 4, DeleteFlag = 258, BackupFlag = 259, RestoreFlag = 259, Data = 260;
constexpr std::size_t ReplyData = 4;
} // namespace Files
namespace ServiceStates { // 4115 (request and reply)
constexpr std::size_t Set = 4, Smtp = 5, Pop3 = 6, Flags = 7, InstantMessaging = 8;
constexpr uint8_t DirectoryFlag = 1, AntivirusFlag = 2;
constexpr std::size_t ReplySize = 12;
} // namespace ServiceStates
namespace TrafficCounters { // 4116: five 120-byte records
constexpr std::size_t Records = 8, RecordSize = 120, RecordCount = 5, ReplySize = 608;
} // namespace TrafficCounters
namespace ServiceMessage { // 4131
constexpr std::size_t Service = 4, Message = 8, First = 12, Second = 16;
}
namespace FindFreeFileName { // 4119
constexpr std::size_t First = 4, Directory = 8, Suffix = 264;
constexpr std::size_t ReplyPath = 520, ReplyNumber = 776;
} // namespace FindFreeFileName
namespace DomainTable { // 4123
constexpr std::size_t KnownSize = 4;
constexpr std::size_t ReplySize = 4, ReplyCount = 8, ReplyTable = 12;
} // namespace DomainTable
namespace AddDomainToBackend { // 4124
constexpr std::size_t Name = 4;
}
namespace RenameDomain { // 4125
constexpr std::size_t OldName = 4, NewName = 260;
}
namespace MakeDomainPrimary { // 4126
constexpr std::size_t Index = 4;
}
namespace MailboxPasswordClash { // 4127
constexpr std::size_t User = 4, Password = 260, Aliases = 516, DomainIndex = 772;
constexpr std::size_t ReplyClash = 776;
} // namespace MailboxPasswordClash
namespace IsAliasFree { // 4128
constexpr std::size_t Aliases = 4, Domain = 260, ReplyFree = 516;
}
namespace MakeBackup { // 4133
constexpr std::size_t ReplySize = 4;
}
namespace FindAccount { // 4135
constexpr std::size_t Address = 5;
constexpr std::size_t ReplyFound = 4, ReplyDomain = 8, ReplyRecord = 264;
// This service's position of the account plus one (0: not said), in the
// tail of the domain text that no domain name reaches (91 characters at most).
constexpr std::size_t ReplyPosition = 260;
} // namespace FindAccount
namespace AntivirusInfo { // 4132 (version ss(31))
constexpr std::size_t ReplyVersion = 4, ReplyDate = 36, ReplyCount = 40, ReplySize = 44;
constexpr std::size_t VersionCapacity = 31;
} // namespace AntivirusInfo
namespace SpamDatabaseInfo { // 4139 (the console shows ReplySecond's text first)
constexpr std::size_t ReplyFirst = 4, ReplySecond = 260, ReplySize = 516;
}
namespace NegotiateCompression { // 4137
constexpr std::size_t Wanted = 4, ReplyOn = 4;
}
namespace ExportUserStatistics { // 4121: the reply is the status and the text
constexpr std::size_t From = 4, To = 260, Filter = 516;
constexpr std::size_t ReplyText = 4;
} // namespace ExportUserStatistics
namespace ServerSummary { // 4138 (the texts are ss(127))
constexpr std::size_t Domain = 4, Account = 132, TextCapacity = 127;
constexpr std::size_t ReplyRecord = 260, RecordSize = 84, ReplySize = 344;
} // namespace ServerSummary
// The change history (4140-4142). Ids and times are 64-bit, low word first;
// the variable parts after the fixed fields are written by HistoryWire. A
// status of 1 carries the reason as a text right after the reply's head.
namespace HistoryList { // 4140: a page of entries, newest first
constexpr std::size_t Flags = 4, Since = 8, Until = 16, Before = 24, Most = 32, Who = 36,
                      Object = 292, Size = 548;
constexpr uint8_t SinceFlag = 1, UntilFlag = 2;
constexpr std::size_t ReplyCount = 4, ReplyNextBefore = 8, ReplyItems = 16;
} // namespace HistoryList
namespace HistoryShow { // 4141: one entry with its change lines
constexpr std::size_t Id = 4, Size = 12;
constexpr std::size_t ReplyFound = 4, ReplyItem = 8;
} // namespace HistoryShow
namespace HistoryRevert { // 4142: status 0 done, 1 failed, 2 refused (later changes)
constexpr std::size_t Id = 4, Force = 12, Size = 16;
constexpr std::size_t ReplyEntry = 4, ReplyCount = 12, ReplyItems = 16;
constexpr int32_t RefusedStatus = 2;
} // namespace HistoryRevert
// 4143: 4118's header and flags, then the SHA-256 digest of the bytes the
// writer read (a missing file reads as no bytes), then the file's bytes. The
// server writes (or, with the delete flag, deletes) only while the file holds
// exactly those bytes. Every reply of a server that knows the command is
// ReplySize bytes with the code echoed at ReplyKnown; an older server answers
// an unknown code with the status word alone.
namespace WriteFileIfUnchanged {
constexpr std::size_t Path = 4, DeleteFlag = 258, Expected = 260, DigestSize = 32, Data = 296;
constexpr std::size_t ReplyKnown = 4, ReplySize = 8;
// Nothing written: the file no longer holds what the writer read.
constexpr int32_t ChangedStatus = 3;
} // namespace WriteFileIfUnchanged
// 4144: the settings record as the writer read it (4097's record) at +8 and
// the record it wants at +20352. The server lays the fields in which the two
// differ over the record as it is under its lock (the domain table's count
// and form stay its own) and answers ReplySize bytes with the code echoed at
// ReplyKnown and the record as stored at ReplyRecord; status 3 when a field
// of the change was changed to another value meanwhile (nothing stored). An
// older server answers the unknown code with the status word alone.
namespace WriteSettingsFields {
constexpr std::size_t Flags = 4, Read = 8, Wanted = 20352, Size = 40696;
constexpr std::size_t ReplyKnown = 4, ReplyRecord = 8, ReplySize = 20352;
constexpr int32_t StaleStatus = 3;
} // namespace WriteSettingsFields
// 4145: the folders an account's IMAP rules may name, as the server's own
// files hold them (the account's folders, then the shared folders). The
// request names the account by its address; the reply is the status (1: no
// such account, or its mailbox directory is refused), the byte length of the
// names, and the names, each followed by ";". A server that does not know
// the command answers the status word alone.
namespace ImapFolders {
constexpr std::size_t Address = 4, Size = 260;
constexpr std::size_t ReplyLength = 4, ReplyNames = 8;
// The most name bytes a reply carries; a longer list is refused whole.
constexpr std::size_t MaxNames = 1024 * 1024;
} // namespace ImapFolders
// The message trace (4146-4149), searched by the service next to its day
// logs. 4146 runs a search and answers its first page; the service keeps the
// rest for 4147 until the next search, a cancel (4148) or the end of the
// connection. A page: the head, then `ReplyCount` sessions (each a 32-bit
// length and the session's facts as TraceWire writes them), then, on the
// first page only, `ReplyNotes` texts (a 32-bit length and the bytes) naming
// the day logs that were refused. Times are 64-bit seconds, low word first.
// 4149 answers a session's lines, each ending with CR LF, whole lines only.
namespace TraceSearch { // 4146
constexpr std::size_t Flags = 4, Families = 5, Outcome = 6, Since = 8, Until = 16, PageSize = 24,
                      From = 28, To = 284, Ip = 540, Text = 604, Size = 860;
constexpr std::size_t IpCapacity = 63;
constexpr uint8_t SinceFlag = 1, UntilFlag = 2, OutcomeFlag = 4;
constexpr uint8_t SmtpFamily = 1, MailboxFamily = 2;
} // namespace TraceSearch
namespace TracePage { // the replies of 4146 and 4147
constexpr std::size_t ReplyHandle = 4, ReplyTotal = 8, ReplyCount = 12, ReplyRemaining = 16,
                      ReplyNotes = 20, ReplyItems = 24;
// A search the service stopped (it ran past the service's time for one).
constexpr int32_t StoppedStatus = 2;
} // namespace TracePage
namespace TraceNextPage { // 4147
constexpr std::size_t Handle = 4, PageSize = 8, Size = 12;
}
namespace TraceCancel { // 4148: the reply echoes the handle
constexpr std::size_t Handle = 4, Size = 8;
constexpr std::size_t ReplyHandle = 4, ReplySize = 8;
} // namespace TraceCancel
namespace TraceSessionLines { // 4149 (day "yyyymmdd", clock "hh:nn:ss", both ss(15))
constexpr std::size_t Family = 4, Identifier = 8, Day = 12, Clock = 28, Size = 44;
constexpr std::size_t ShortCapacity = 15;
constexpr std::size_t ReplyFound = 4, ReplyCut = 5, ReplyLineCount = 8, ReplyLines = 12;
} // namespace TraceSessionLines
// 4150: a new domain with its settings record (4099's) and binding list in
// one command. The service runs the same transaction as a local `domain add`
// under its lock: the table, domain.cfg and the bindings are all there
// afterwards or none is. Every reply of a server that knows the command is
// ReplySize bytes with the code echoed at ReplyKnown; an older server answers
// the unknown code with the status word alone.
namespace AddDomainWhole {
constexpr std::size_t Name = 4, Record = 260, Bindings = 1160, Size = 1416;
constexpr std::size_t ReplyKnown = 4, ReplySize = 8;
// Nothing added: a domain of that name is in the table already.
constexpr int32_t ExistsStatus = 2;
} // namespace AddDomainWhole
// 4155: what the overview of many servers shows beside the services' states
// and counters, as the Control service reads it on its own machine. Each
// figure has a bit in Present (clear: could not be read, not zero); times
// are Unix seconds. A server that does not know the command answers the
// status word alone.
namespace HealthFigures {
constexpr std::size_t Size = 8;
constexpr std::size_t ReplyKnown = 4, Present = 8, QueueMessages = 16, QueueBytes = 24,
                      DiskFree = 32, DiskSize = 40, LoginFailures = 48, CertificateExpiry = 56,
                      ReplySize = 64;
constexpr uint32_t QueueBit = 1, DiskBit = 2, LoginFailuresBit = 4, CertificateBit = 8;
} // namespace HealthFigures
// 4156: a page of a domain's accounts in the A–Z order of their first
// alias (the order the Accounts tree pages a domain in), taken by the
// service from its own order of the domain's users.cfg. The request: the
// place in that order of the first account wanted (0-based) at First, the
// domain ss(95) at Domain and the most accounts wanted at Count (MaxCount at
// most). Every reply of a server that knows the command begins with
// ReplyItems bytes: the status, the code echoed at ReplyKnown, the domain's
// accounts at ReplyTotal, the place of the first item at ReplyFirst, the
// items at ReplyCount, a 64-bit stamp of the order the page was cut from at
// ReplyStamp (pages of one order carry one stamp; another stamp means the
// file changed in between), and the first and the last item's alias text;
// then ReplyCount items of ItemSize bytes: the record's number in the file
// and the record, as 4110 gives them. NoOrderStatus: the served installation
// keeps its accounts in the account database, which has no A–Z order to
// page through. An older server answers the unknown code with the status
// word alone.
namespace AccountPageAToZ {
constexpr std::size_t First = 4, Domain = 8, Count = 104, Size = 108;
constexpr std::size_t ReplyKnown = 4, ReplyTotal = 8, ReplyFirst = 12, ReplyCount = 16,
                      ReplyStamp = 20, ReplyFirstAlias = 28, ReplyLastAlias = 284,
                      ReplyItems = 540;
constexpr std::size_t ItemPosition = 0, ItemRecord = 4, ItemSize = 2852;
constexpr int32_t MaxCount = 1000;
constexpr int32_t NoOrderStatus = 2;
} // namespace AccountPageAToZ
// 4157: what the mailboxes of named accounts of a domain hold, measured by
// the service on its own machine. The request: the domain ss(95) at Domain,
// the number of names at Count (MaxCount at most), then from Names each
// account's first alias as a length byte and its characters. The service
// walks each User's mailbox directory (never through a link, 16 folders
// deep and 200 000 entries at most) within its own time for one request.
// Every reply of a server that knows the command is ReplyItems bytes (the
// status, the code echoed at ReplyKnown, the items at ReplyCount) and one
// item of ItemSize bytes per name, in the request's order: its state at
// ItemState (Measured, or Unknown: no such User, no mailbox directory it may
// read, too large to walk, or out of time), the files at ItemFiles and the
// bytes at ItemBytes (64-bit, low word first). An older server answers the
// unknown code with the status word alone.
namespace MailboxUsage {
constexpr std::size_t Domain = 4, Count = 100, Names = 104, Size = 104;
constexpr std::size_t ReplyKnown = 4, ReplyCount = 8, ReplyItems = 12;
constexpr std::size_t ItemState = 0, ItemFiles = 4, ItemBytes = 8, ItemSize = 16;
constexpr int32_t MaxCount = 1000;
constexpr uint8_t Measured = 0, Unknown = 1;
} // namespace MailboxUsage
// Names of 4117 that are no files: the open sessions of the SMTP and POP3
// services, and the log of one session (the two bytes and a 144-byte key).
namespace MonitorNames {
constexpr uint8_t Lead = 0x10, Sessions = 0x21, SessionLog = 0x22;
constexpr std::size_t SessionKeySize = 144;
} // namespace MonitorNames
} // namespace layout

class LinkBuffer {
public:
    LinkBuffer() = default;
    explicit LinkBuffer(std::size_t size) : bytes_(size, 0) {}
    explicit LinkBuffer(std::string_view bytes) : bytes_(bytes.begin(), bytes.end()) {}
    // A zero-filled request of the command's size with its code at 0.
    static LinkBuffer Request(LinkCommand command);

    std::size_t Size() const { return bytes_.size(); }
    void Resize(std::size_t size) { bytes_.resize(size, 0); }
    uint8_t* Data() { return bytes_.data(); }
    const uint8_t* Data() const { return bytes_.data(); }
    std::string_view View() const {
        return {reinterpret_cast<const char*>(bytes_.data()), bytes_.size()};
    }
    // Whether [offset, offset + length) lies inside the buffer.
    bool Holds(std::size_t offset, std::size_t length) const {
        return offset <= bytes_.size() && length <= bytes_.size() - offset;
    }

    uint8_t U8(std::size_t offset) const;
    void SetU8(std::size_t offset, uint8_t value);
    int32_t I32(std::size_t offset) const;
    void SetI32(std::size_t offset, int32_t value);
    // A short string of up to `capacity` characters (capacity + 1 bytes).
    std::string Text(std::size_t offset, std::size_t capacity = kTextCapacity) const;
    void SetText(std::size_t offset, std::string_view text, std::size_t capacity = kTextCapacity);
    // Raw bytes; a read that does not fit gives the bytes that do.
    std::string Bytes(std::size_t offset, std::size_t length) const;
    void SetBytes(std::size_t offset, std::span<const uint8_t> bytes);
    void SetBytes(std::size_t offset, std::string_view bytes) {
        SetBytes(offset, std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(bytes.data()),
                                                  bytes.size()));
    }

private:
    std::vector<uint8_t> bytes_;
};

} // namespace kestrova::remote
