/*
 * Describes every field of the two account record layouts as constexpr AccountField values: a
 * name, a byte offset, a type that fixes the width, a capacity, a range for new numbers and a
 * meaning text. Small factory functions fill in the per-type defaults, and Range narrows a
 * number's bounds afterwards. The descriptions are grouped by account kind because kinds reuse the
 * same bytes for different fields. The tables in AccountFields.cpp assemble them per kind and
 * check their offsets at compile time, and AccountKind selects among those tables.
 */
#pragma once
// The fields of the account records, written once as data: every field of
// TAccountRecord (per account kind) and of TRemoteAccountRecord with its
// offset, type, capacity, range and meaning. The typed accessors of the records,
// the text form used by the command-line tool and the console's editor bindings
// all read these descriptions, so an offset is written in exactly one place.

#include <cstdint>
#include <span>
#include <string_view>

namespace kestrova {

// Bytes in one TAccountRecord; the compile-time checks in AccountFields.cpp require every kind's
// fields to end at or before this.
constexpr std::size_t AccountRecordSize = 2848;
// Bytes in one TRemoteAccountRecord; Remote::DomainIndex, four bytes at 1824, ends exactly here.
constexpr std::size_t RemoteAccountRecordSize = 1828;
// Equals the 284-byte capacity given to Remote::Schedule.
constexpr std::size_t ScheduleBlockSize = 284;

enum class AccountFieldType : uint8_t {
    Byte,  // unsigned 8-bit number
    Bool,  // one byte, 0 or 1 (other stored values are kept and shown as they are)
    Word,  // unsigned 16-bit
    Int32, // signed 32-bit
    Dword, // unsigned 32-bit
    Date,  // double: days since 1899-12-30, local time; 0 = none
    Text,  // length byte + `capacity` characters
    Flags, // `capacity` consecutive Booleans
    Block, // `capacity` opaque bytes
};

// One field's place and rules within a record; every member is a plain value, so descriptions are
// built and copied in constant expressions.
struct AccountField {
    std::string_view name; // the record field's name (Alias, Username, MailboxLimit, ...)
    // For a Text field this is the position of the length byte; the characters follow it.
    uint32_t offset = 0;
    AccountFieldType type = AccountFieldType::Byte;
    uint32_t capacity = 0; // Text: characters after the length byte; Flags: count; Block: bytes
    int64_t minimum = 0;   // numbers: the range a new value must lie in
    // Inclusive upper bound; the Date, Text and Block factories leave both bounds at 0.
    int64_t maximum = 0;
    std::string_view meaning;

    // Bytes the field occupies in the record.
    constexpr uint32_t Width() const {
        // Text adds one for its length byte, so Alias with capacity 255 takes 256 bytes. Flags and
        // Block take exactly capacity bytes, so a capacity of 0 gives width 0, which WellFormed
        // and Fits both refuse.
        switch (type) {
        case AccountFieldType::Byte:
        case AccountFieldType::Bool:
            return 1;
        case AccountFieldType::Word:
            return 2;
        case AccountFieldType::Int32:
        case AccountFieldType::Dword:
            return 4;
        case AccountFieldType::Date:
            return 8;
        case AccountFieldType::Text:
            return capacity + 1;
        case AccountFieldType::Flags:
        case AccountFieldType::Block:
            return capacity;
        }
        // Reached only for a value outside the enumerators; the zero width then fails the same
        // checks.
        return 0;
    }
    // True for the five integer types, whose text is decimal and whose input is range-checked;
    // Date, though stored as a number, is excluded.
    constexpr bool IsNumber() const {
        return type == AccountFieldType::Byte || type == AccountFieldType::Bool ||
               type == AccountFieldType::Word || type == AccountFieldType::Int32 ||
               type == AccountFieldType::Dword;
    }
    // Returns a changed copy, so it chains onto a factory call in a constant expression: Byte(...)
    // gives 0..255 and .Range(0, 5) narrows Kind to 0..5.
    constexpr AccountField Range(int64_t lo, int64_t hi) const {
        auto f = *this;
        f.minimum = lo;
        f.maximum = hi;
        return f;
    }
};

namespace account_field_detail {
// The one place that sets every member; the helpers below differ only in the type, capacity and
// default range they pass.
constexpr AccountField Make(std::string_view name, uint32_t offset, AccountFieldType type,
                            uint32_t capacity, int64_t lo, int64_t hi, std::string_view meaning) {
    AccountField f;
    f.name = name;
    f.offset = offset;
    f.type = type;
    f.capacity = capacity;
    f.minimum = lo;
    f.maximum = hi;
    f.meaning = meaning;
    return f;
}
// Each number factory starts from the full range of its stored width, 0..255 here; Range narrows
// it where only some values have a meaning.
constexpr AccountField Byte(std::string_view n, uint32_t o, std::string_view m) {
    return Make(n, o, AccountFieldType::Byte, 0, 0, 255, m);
}
constexpr AccountField Bool(std::string_view n, uint32_t o, std::string_view m) {
    return Make(n, o, AccountFieldType::Bool, 0, 0, 1, m);
}
constexpr AccountField Word(std::string_view n, uint32_t o, std::string_view m) {
    return Make(n, o, AccountFieldType::Word, 0, 0, 65535, m);
}
constexpr AccountField Int32(std::string_view n, uint32_t o, std::string_view m) {
    // INT32_MIN..INT32_MAX is every value four signed bytes hold, so the range adds no limit
    // beyond the width.
    return Make(n, o, AccountFieldType::Int32, 0, INT32_MIN, INT32_MAX, m);
}
constexpr AccountField Dword(std::string_view n, uint32_t o, std::string_view m) {
    return Make(n, o, AccountFieldType::Dword, 0, 0, UINT32_MAX, m);
}
constexpr AccountField Date(std::string_view n, uint32_t o, std::string_view m) {
    // A zero range: dates are checked by their own parser, not by minimum and maximum.
    return Make(n, o, AccountFieldType::Date, 0, 0, 0, m);
}
constexpr AccountField Text(std::string_view n, uint32_t o, uint32_t capacity, std::string_view m) {
    return Make(n, o, AccountFieldType::Text, capacity, 0, 0, m);
}
constexpr AccountField Flags(std::string_view n, uint32_t o, uint32_t count, std::string_view m) {
    // The 0..1 range marks each flag as a Boolean; text input compares every item with "0" and "1"
    // directly.
    return Make(n, o, AccountFieldType::Flags, count, 0, 1, m);
}
constexpr AccountField Block(std::string_view n, uint32_t o, uint32_t size, std::string_view m) {
    // Blocks carry no range; their bytes are opaque to these descriptions.
    return Make(n, o, AccountFieldType::Block, size, 0, 0, m);
}
} // namespace account_field_detail

// The field descriptions, grouped by the account kind whose layout they belong
// to. The typed accessors of AccountRecord.h and RemoteAccountRecord.h use
// exactly these.
// clang-format off
namespace AccountFieldDef {
using namespace account_field_detail;

// The first 516 bytes, the same for every kind.
namespace Common {
// Range(0, 5) refuses a new kind byte outside the six listed; these stored values are not the
// AccountKind enumerators, where ListServer takes 2.
inline constexpr AccountField Kind = Byte("Kind", 0, "Account kind: 0 User, 1 Mailing List (also List Server), 2 Executable, 3 Notification, 4 Static Route, 5 Catalog.").Range(0, 5);
// A Word, so any value from 1 to 65535 reads as on.
inline constexpr AccountField AntiSpamFilter = Word("AntiSpamFilter", 2, "0 = the account's own spam filter is off; any other value = on.");
// 254 characters plus the length byte span bytes 4..258, ending right before AntivirusScanning at
// 259; byte 1 belongs to no common field.
inline constexpr AccountField NameComment = Text("NameComment", 4, 254, "Display name (User) or description, then \";\", then the account's comment (may hold line breaks).");
inline constexpr AccountField AntivirusScanning = Bool("AntivirusScanning", 259, "Antivirus scanning of the account's mail.");
// Ends at 516 (260 + 256), the size of the common part; every kind's own fields start there.
inline constexpr AccountField Alias = Text("Alias", 260, 255, "The account's addresses (local parts), separated by \";\"; an item \"[name]\" names a group of groups.dat.");
} // namespace Common

namespace User {
// The first User field; with 127 characters it ends at 644, where State begins.
inline constexpr AccountField Username = Text("Username", 516, 127, "Mailbox (login) name.");
inline constexpr AccountField State = Byte("State", 644, "0 Enabled, 1 Disabled (Login), 2 Disabled (Login, Receive), 3 Disabled (Tarpitting).").Range(0, 3);
inline constexpr AccountField ExpiresEnabled = Bool("ExpiresEnabled", 645, "The account expires on ExpiresOn.");
// Eight bytes at 648..655; bytes 646 and 647 after ExpiresEnabled belong to no field.
inline constexpr AccountField ExpiresOn = Date("ExpiresOn", 648, "Expiry date; 0 when none.");
inline constexpr AccountField AddXEnvelopeTo = Bool("AddXEnvelopeTo", 656, "Add an X-Envelope-To: header to all messages.");
inline constexpr AccountField SelfConfigurable = Bool("SelfConfigurable", 657, "User type Self Configurable User.");
inline constexpr AccountField NotifyBeforeExpiration = Bool("NotifyBeforeExpiration", 658, "Notify the user before the account expires.");
// Two counts in one Dword: 30 * 65536 + 7 = 1966087 means 7 days of notice and 30 days of
// inactivity.
inline constexpr AccountField ExpirationDays = Dword("ExpirationDays", 660, "Low 16 bits: days of notice before expiration; high 16 bits: days of inactivity after which the account expires.");
inline constexpr AccountField UseNTPassword = Bool("UseNTPassword", 664, "Check the password against the system's accounts.");
inline constexpr AccountField MailboxType = Byte("MailboxType", 665, "0 POP3, 1 IMAP & POP3, 2 IMAP.").Range(0, 2);
// 91 characters plus the length byte end at 758, leaving 758 and 759 unused before the four-byte
// MaxMessageSize at 760.
inline constexpr AccountField IMAPDelivery = Text("IMAPDelivery", 666, 91, "Default SMTP delivery mailbox, optionally \";\" and option characters; \"1\" among them allows direct mailbox delivery.");
inline constexpr AccountField MaxMessageSize = Int32("MaxMessageSize", 760, "Largest message, kB.");
inline constexpr AccountField SpamAdministrator = Bool("SpamAdministrator", 764, "Spam administrator.");
inline constexpr AccountField NoMailingList = Bool("NoMailingList", 765, "Exclude the account from mailing lists.");
inline constexpr AccountField SpamFolderMode = Byte("SpamFolderMode", 766, "0 Default, 1 Do Not Use Spam Folder, 2 Use Spam Folder.").Range(0, 2);
inline constexpr AccountField AnyPassword = Bool("AnyPassword", 768, "Any password is accepted.");
inline constexpr AccountField ETRNAccount = Bool("ETRNAccount", 769, "ETRN/ATRN account.");
inline constexpr AccountField DeleteWhenExpired = Bool("DeleteWhenExpired", 770, "Delete the account when it expires.");
inline constexpr AccountField NullAccount = Bool("NullAccount", 771, "Null account: mail to it is discarded.");
// Ends at 900, where NTAccount starts; NTAccount's 118 characters end at 1019, leaving bytes
// 1019..1021 before DomainAdministrator.
inline constexpr AccountField Password = Text("Password", 772, 127, "Password, stored in plain text.");
inline constexpr AccountField NTAccount = Text("NTAccount", 900, 118, "Windows domain, optionally \";\" and a Windows user name.");
inline constexpr AccountField DomainAdministrator = Bool("DomainAdministrator", 1022, "User type Domain Administrator.");
inline constexpr AccountField NumberSendLimit = Word("NumberSendLimit", 1024, "Messages per day.");
inline constexpr AccountField MBSendLimit = Word("MBSendLimit", 1026, "MB per day.");
// Ends at 1284, the byte of Administrator.
inline constexpr AccountField MailboxPath = Text("MailboxPath", 1028, 255, "Mailbox directory; a path without \":\" is relative to the mail directory.");
inline constexpr AccountField Administrator = Bool("Administrator", 1284, "User type Administrator.");
inline constexpr AccountField LimitMailbox = Bool("LimitMailbox", 1285, "The mailbox size is limited to MailboxLimit.");
inline constexpr AccountField MailboxLimit = Int32("MailboxLimit", 1288, "Mailbox size limit, kB.");
inline constexpr AccountField ReplyOnlyIfToMe = Bool("ReplyOnlyIfToMe", 1292, "The responder answers only mail addressed to the account.");
inline constexpr AccountField RespondMode = Byte("RespondMode", 1293, "0 Do Not Respond, 1 Respond Always, 2 Respond Once.").Range(0, 2);
// Keeps the full 0..255 range, so bits 6 and 7 are accepted on input though unnamed; 5 (bits 0 and
// 2) means local domains only and no POP3/IMAP.
inline constexpr AccountField Restrictions = Byte("Restrictions", 1294, "Bit 0 may send only to local domains; bit 1 no SMTP; bit 2 no POP3/IMAP; bit 3 no Instant Messaging; bit 4 no Web Mail; bit 5 no Instant Anti Spam.");
inline constexpr AccountField RemoteAddressMode = Byte("RemoteAddressMode", 1295, "0 = mail goes to the mailbox at MailboxPath; 1 = the account stands for RemoteAddress.").Range(0, 1);
inline constexpr AccountField ForwardTo = Text("ForwardTo", 1296, 255, "Forward mail to these addresses.");
inline constexpr AccountField ResponderFile = Text("ResponderFile", 1552, 127, "Auto-responder message file.");
inline constexpr AccountField ReplyFrom = Text("ReplyFrom", 1680, 63, "Sender address of the responder's replies.");
inline constexpr AccountField IncomingCopy = Text("IncomingCopy", 1808, 127, "Address that receives a copy of incoming mail.");
inline constexpr AccountField OutgoingCopy = Text("OutgoingCopy", 1936, 127, "Address that receives a copy of outgoing mail.");
inline constexpr AccountField ExpirationNotificationFile = Text("ExpirationNotificationFile", 2064, 255, "Message file sent before the account expires.");
inline constexpr AccountField DeleteOlder = Bool("DeleteOlder", 2320, "Delete messages older than DeleteOlderDays.");
inline constexpr AccountField DeleteOlderDays = Int32("DeleteOlderDays", 2324, "Age in days after which messages are deleted.");
inline constexpr AccountField ForwardOlder = Bool("ForwardOlder", 2328, "Forward messages older than ForwardOlderDays.");
inline constexpr AccountField ForwardOlderDays = Int32("ForwardOlderDays", 2332, "Age in days after which messages are forwarded.");
inline constexpr AccountField ForwardOlderTo = Text("ForwardOlderTo", 2336, 255, "Address that receives the old messages.");
// Last User field: 2592 + 128 ends at 2720, the value pinned by a static_assert in
// AccountFields.cpp.
inline constexpr AccountField RemoteAddress = Text("RemoteAddress", 2592, 127, "Address the account stands for when RemoteAddressMode is 1.");
} // namespace User

namespace MailingList {
// Mailing List fields reuse the bytes from 516 on with meanings of their own; Owner ends at 772,
// where CopyToOwner begins.
inline constexpr AccountField Owner = Text("Owner", 516, 255, "Owner's address.");
inline constexpr AccountField CopyToOwner = Bool("CopyToOwner", 772, "Forward a copy to the owner.");
inline constexpr AccountField Digest = Bool("Digest", 773, "Digest mailing list.");
inline constexpr AccountField Members = Text("Members", 774, 255, "List-file source: member list file \";\" Allow Subscribers file. ODBC source: the first three \";\"-fields of the ODBC connection text and the SQL query joined by \",\", then \";\" and the Allow Subscribers file.");
// This byte tells apart the two kinds stored under kind 1, so ListServer::ListServerFlag sits at
// the same 1030.
inline constexpr AccountField ListServerFlag = Byte("ListServerFlag", 1030, "0 Mailing List, 1 List Server.").Range(0, 1);
inline constexpr AccountField SendToSender = Bool("SendToSender", 1031, "Send the message to its sender too.");
inline constexpr AccountField JoinLeaveFiles = Text("JoinLeaveFiles", 1032, 255, "Join file \";\" leave file.");
inline constexpr AccountField Source = Byte("Source", 1288, "0 Users From List File, 1 Users From Domain, 2 All Users, 3 All Domain Administrators, 4 All Administrators, 5 Users From ODBC.").Range(0, 5);
inline constexpr AccountField HeaderFile = Text("HeaderFile", 1289, 255, "File whose text is put before each message.");
inline constexpr AccountField FooterFile = Text("FooterFile", 1545, 255, "File whose text is put after each message.");
inline constexpr AccountField Moderated = Bool("Moderated", 1801, "Moderated (password protected).");
inline constexpr AccountField ModeratorPassword = Text("ModeratorPassword", 1802, 127, "Moderator password, stored in plain text.");
inline constexpr AccountField DenyEXPN = Bool("DenyEXPN", 1930, "Refuse EXPN for the list.");
inline constexpr AccountField LimitMailSize = Bool("LimitMailSize", 1931, "Messages are limited to MaxMailSize.");
inline constexpr AccountField MaxMailSize = Int32("MaxMailSize", 1932, "Largest message, kB.");
inline constexpr AccountField HeaderValueSet = Bool("HeaderValueSet", 1936, "One header is set to HeaderValue (which one: HeaderSelector).");
// Ends at 2065; the Mailing List table leaves 2065..2320 unused, and the List Server's HelpFile
// occupies exactly those bytes.
inline constexpr AccountField HeaderValue = Text("HeaderValue", 1937, 127, "Value of the header chosen by HeaderSelector.");
inline constexpr AccountField MembersOnly = Bool("MembersOnly", 2321, "Only members can post new messages.");
inline constexpr AccountField HeaderSenderSet = Bool("HeaderSenderSet", 2322, "One header is set to the sender (which one: HeaderSelector).");
// By this meaning text, HeaderSenderSet and HeaderValueSet set different headers for either value:
// 0 gives Reply-To: and From:, 1 gives From: and Reply-To:.
inline constexpr AccountField HeaderSelector = Byte("HeaderSelector", 2323, "0: HeaderSenderSet sets Reply-To:, HeaderValueSet sets From:; 1: HeaderSenderSet sets From:, HeaderValueSet sets Reply-To:.").Range(0, 1);
// Ends at 2452; in a List Server record the five AllowedCommands flags fill 2452..2456.
inline constexpr AccountField AddToSubject = Text("AddToSubject", 2324, 127, "Text added to the subject.");
inline constexpr AccountField ProcessVariables = Bool("ProcessVariables", 2457, "Process variables in messages.");
inline constexpr AccountField Originator = Byte("Originator", 2458, "0 \"Empty Mail From:<>\", 1 Sender, 2 Owner.").Range(0, 2);
inline constexpr AccountField RecipientToTo = Bool("RecipientToTo", 2459, "Set the recipient into the To: header.");
inline constexpr AccountField ServerModerated = Bool("ServerModerated", 2460, "Messages are kept on the server.");
// Range 0..3 allows exactly the two named bits; 3 notifies the owner on both join and leave.
inline constexpr AccountField NotifyOwner = Byte("NotifyOwner", 2461, "Bit 0: notify the owner on join; bit 1: on leave.").Range(0, 3);
inline constexpr AccountField RemoveDead = Bool("RemoveDead", 2462, "Remove dead addresses.");
// Four bytes at 2464..2467, after an unused byte at 2463.
inline constexpr AccountField MaxPerMinute = Int32("MaxPerMinute", 2464, "Most messages sent out in one minute.");
inline constexpr AccountField Personalized = Bool("Personalized", 2468, "Personalised mailing list with variable fields.");
} // namespace MailingList

namespace ListServer {
// The List Server layout keeps the Mailing List offsets where the fields match: Owner,
// ListServerFlag, Moderated, the password at 1802 and Originator at 2458.
inline constexpr AccountField Owner = Text("Owner", 516, 255, "Owner's address.");
inline constexpr AccountField ConfirmedSubscription = Bool("ConfirmedSubscription", 773, "Subscriptions must be confirmed.");
inline constexpr AccountField ListFile = Text("ListFile", 774, 255, "File of the lists the server offers.");
inline constexpr AccountField ListServerFlag = Byte("ListServerFlag", 1030, "0 Mailing List, 1 List Server.").Range(0, 1);
inline constexpr AccountField Moderated = Bool("Moderated", 1801, "Moderated list server.");
inline constexpr AccountField Password = Text("Password", 1802, 127, "List server password, stored in plain text.");
inline constexpr AccountField HelpFile = Text("HelpFile", 2065, 255, "Help file sent on request.");
// Five Booleans at 2452..2456, one per command in the order named, so "1,1,0,0,1" allows Join,
// Leave and Review.
inline constexpr AccountField AllowedCommands = Flags("AllowedCommands", 2452, 5, "Allowed commands: Join, Leave, Lists, Which, Review.");
inline constexpr AccountField CommandInSubject = Bool("CommandInSubject", 2457, "Commands may be given in the subject.");
inline constexpr AccountField Originator = Byte("Originator", 2458, "0 \"Empty Mail From:<>\", 1 Sender, 2 Owner.").Range(0, 2);
} // namespace ListServer

namespace Executable {
// Executable, Notification, Static Route and Catalog fields likewise start at 516, after the
// common part.
inline constexpr AccountField Application = Text("Application", 516, 255, "Program or library that receives the mail.");
inline constexpr AccountField Parameters = Text("Parameters", 772, 255, "Parameters (may hold variables).");
inline constexpr AccountField ForwardTo = Text("ForwardTo", 1028, 255, "Forward a copy to these addresses.");
// Numbered 1 StdCall, 2 Cdecl, 0 Executable, unlike StaticRoute::CallType (0 StdCall, 1 Cdecl, 2
// Executable); a stored value means different things in the two kinds.
inline constexpr AccountField CallType = Byte("CallType", 1284, "1 StdCall, 2 Cdecl, 0 Executable.").Range(0, 2);
inline constexpr AccountField ExecPassword = Text("ExecPassword", 1285, 255, "Password, stored in plain text.");
} // namespace Executable

namespace Notification {
inline constexpr AccountField NotifyTo = Text("NotifyTo", 516, 255, "Address that receives the notification.");
inline constexpr AccountField IntoSubject = Bool("IntoSubject", 772, "Put the notification into the subject.");
// Four bytes at 776..779; bytes 773..775 after IntoSubject belong to no field.
inline constexpr AccountField MaxSize = Int32("MaxSize", 776, "Largest notification, bytes.");
// Five Booleans at 780..784 in the order To, From, Subject, Body, Date/Time; "1,1,1,0,0" inserts
// the first three.
inline constexpr AccountField Insert = Flags("Insert", 780, 5, "Insert into the notification: To, From, Subject, Body, Date/Time.");
inline constexpr AccountField FilterMode = Byte("FilterMode", 785, "0 All, 1 None, 2 Filter.").Range(0, 2);
inline constexpr AccountField Send = Bool("Send", 786, "Send when the condition file matches.");
// Starts at 1045 after unused bytes 787..1044 and ends at 1301, leaving byte 1301 unused before
// Originator.
inline constexpr AccountField ForwardTo = Text("ForwardTo", 1045, 255, "Forward the message to these addresses.");
inline constexpr AccountField Originator = Byte("Originator", 1302, "0 \"Empty Mail From:<>\", 1 Sender, 2 From.").Range(0, 2);
// Keeps the full 0..255 range, so 0 can be stored even though it is read as 1.
inline constexpr AccountField Count = Byte("Count", 1303, "Count; a stored 0 is read as 1.");
// From here the texts follow back to back, 256 bytes each, at 1304, 1560, 1816, 2072 and 2328,
// with From ending at 2584.
inline constexpr AccountField FilterFile = Text("FilterFile", 1304, 255, "Condition file relative to the configuration directory: domain, \"\\\", five digits, \".sms\".");
inline constexpr AccountField Subject = Text("Subject", 1560, 255, "Subject of the notification.");
inline constexpr AccountField Body = Text("Body", 1816, 255, "Body of the notification.");
inline constexpr AccountField TextFile = Text("TextFile", 2072, 255, "File whose text is the notification.");
inline constexpr AccountField From = Text("From", 2328, 255, "Sender address of the notification.");
} // namespace Notification

namespace StaticRoute {
// Range 0..4 covers the five listed actions.
inline constexpr AccountField Action = Byte("Action", 516, "0 Forward To Address, 1 Forward To Domain, 2 Forward To Host, 3 Delete, 4 Deliver To This Domain.").Range(0, 4);
inline constexpr AccountField Value = Text("Value", 517, 255, "Address, domain or host of the action.");
inline constexpr AccountField FilterFile = Text("FilterFile", 773, 255, "Condition file relative to the configuration directory: domain, \"\\\", five digits, \".sr\".");
// Numbered 0 Filter, 1 External, 2 All, unlike Notification::FilterMode (0 All, 1 None, 2 Filter).
inline constexpr AccountField FilterMode = Byte("FilterMode", 1029, "0 Filter, 1 External, 2 All.").Range(0, 2);
inline constexpr AccountField ExternalFilter = Text("ExternalFilter", 1030, 255, "External filter program or library.");
inline constexpr AccountField Forward = Bool("Forward", 1286, "Forward to an external domain.");
inline constexpr AccountField ForwardTo = Text("ForwardTo", 1287, 255, "Forward a copy to these addresses.");
// Ends at 1544, the last Static Route byte.
inline constexpr AccountField CallType = Byte("CallType", 1543, "0 StdCall, 1 Cdecl, 2 Executable.").Range(0, 2);
} // namespace StaticRoute

namespace Catalog {
inline constexpr AccountField Catalog = Text("Catalog", 516, 255, "Catalog file the account serves.");
inline constexpr AccountField Originator = Byte("Originator", 772, "0 \"Empty Mail From:<>\", 1 Sender, 2 Owner.").Range(0, 2);
// Three Booleans at 773..775 for Get, Dir and Command In Subject, so CatalogPassword starts at
// 776.
inline constexpr AccountField AllowedCommands = Flags("AllowedCommands", 773, 3, "Allowed commands: Get, Dir, Command In Subject.");
inline constexpr AccountField CatalogPassword = Text("CatalogPassword", 776, 127, "Catalog password, stored in plain text.");
// At 904, right after CatalogPassword's 128 bytes; the last Catalog field.
inline constexpr AccountField SendTo = Bool("SendTo", 904, "SendTo command allowed.");
} // namespace Catalog

namespace Remote {
// Remote fields start at 0 because this record has no common part; Name's 64 bytes end where
// ForwardTo begins.
inline constexpr AccountField Name = Text("Name", 0, 63, "Name of the remote account.");
inline constexpr AccountField ForwardTo = Text("ForwardTo", 64, 191, "Addresses that receive the collected mail.");
// 284 opaque bytes at 256..539, given as hexadecimal text; the size matches ScheduleBlockSize.
inline constexpr AccountField Schedule = Block("Schedule", 256, 284, "Weekly schedule block.");
inline constexpr AccountField Server = Text("Server", 540, 255, "Server to collect from.");
inline constexpr AccountField Username = Text("Username", 796, 127, "Login name on the server.");
inline constexpr AccountField DomainPOP = Bool("DomainPOP", 924, "Domain POP: distribute by recipient.");
inline constexpr AccountField ForwardExtraCopy = Text("ForwardExtraCopy", 925, 63, "Address that receives an extra copy.");
// 61 characters, so IfEmail ends at 1051, where NoReceived starts.
inline constexpr AccountField IfEmail = Text("IfEmail", 989, 61, "Only addresses matching this are delivered.");
inline constexpr AccountField NoReceived = Bool("NoReceived", 1051, "Do not process Received: headers.");
inline constexpr AccountField ParseHeaders = Bool("ParseHeaders", 1052, "Parse the headers listed in the \".hdr\" file.");
inline constexpr AccountField NoRealNameMatching = Bool("NoRealNameMatching", 1053, "The inverse of \"Real Name Address Matching\".");
inline constexpr AccountField Password = Text("Password", 1054, 127, "Password on the server, stored in plain text.");
// Ends at 1246; bytes 1246..1268 belong to no field before DirectSSL.
inline constexpr AccountField Domain = Text("Domain", 1182, 63, "Domain the remote account belongs to.");
inline constexpr AccountField DirectSSL = Bool("DirectSSL", 1269, "Connect with SSL directly.");
inline constexpr AccountField StopParsingReceived = Bool("StopParsingReceived", 1270, "Stop parsing at the first Received: header.");
inline constexpr AccountField ConvertDomainNames = Bool("ConvertDomainNames", 1271, "Convert domain names by the \".dom\" file.");
inline constexpr AccountField AddressRouting = Bool("AddressRouting", 1272, "Route addresses by the \".rt\" file.");
inline constexpr AccountField Dedupe = Bool("Dedupe", 1273, "Drop duplicate messages.");
inline constexpr AccountField DeleteOlderDays = Word("DeleteOlderDays", 1274, "Delete messages left on the server after this many days.");
// Word at 1276..1277; bytes 1278..1309 are left unused before APOP.
inline constexpr AccountField DeleteMoreThan = Word("DeleteMoreThan", 1276, "Delete messages on the server beyond this many.");
inline constexpr AccountField APOP = Bool("APOP", 1310, "Log in with APOP.");
inline constexpr AccountField LeaveOnServer = Bool("LeaveOnServer", 1311, "Leave messages on the server.");
// FileBase and Folder each take 256 bytes, ending at 1824, where DomainIndex starts.
inline constexpr AccountField FileBase = Text("FileBase", 1312, 255, "Data file relative to the configuration directory: domain, \"\\\", \"remote.<name>.dat\".");
inline constexpr AccountField Folder = Text("Folder", 1568, 255, "Directory, with a trailing backslash when not empty.");
// The record's last four bytes, 1824..1827; a static_assert in AccountFields.cpp ties its end to
// RemoteAccountRecordSize.
inline constexpr AccountField DomainIndex = Int32("DomainIndex", 1824, "Index of Domain in the domain table when saved.");
} // namespace Remote
} // namespace AccountFieldDef
// clang-format on

// What a TAccountRecord holds, as the editors distinguish it: the stored kind
// byte, and for kind 1 the ListServerFlag.
enum class AccountKind : uint8_t {
    // The enumerator order is the index into the table array in AccountFieldTable, so a new kind
    // needs the same position in both, with Unknown kept last.
    User,
    MailingList,
    ListServer,
    Executable,
    Notification,
    StaticRoute,
    Catalog,
    Unknown, // a kind byte this program does not know; only the common fields apply
};

// The fields of a record of that kind, common fields first, then the kind's
// own in the order of their offsets.
std::span<const AccountField> AccountFieldTable(AccountKind kind);
// The remote account fields in offset order; this record has no kind to choose.
std::span<const AccountField> RemoteAccountFieldTable();

// The field of that exact name in the kind's table, or nullptr.
const AccountField* FindAccountField(AccountKind kind, std::string_view name);
const AccountField* FindRemoteAccountField(std::string_view name);

std::string_view AccountKindName(AccountKind kind);
// Lowercase type names such as "int32"; an empty view for a value outside the enumerators.
std::string_view AccountFieldTypeName(AccountFieldType type);

} // namespace kestrova
