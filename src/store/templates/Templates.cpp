/*
 * Turns the key=value lines of the template file into a template account record and a template
 * domain config. ParseTemplates cleans each line and matches its upper-cased start against the
 * account keys, then the domain keys. It stores the value by the matched entry's Store rule, and
 * TemplateNumber reads every value as a number. LoadTemplates reads the file with a size cap, and
 * NewAccountRecord builds new accounts from the template when the setting allows.
 * UseDomainTemplates registers DomainTemplateOf as the installation's domain template source.
 */
#include "store/templates/Templates.h"

#include "store/accounts/AccountEditorRules.h"
#include "store/install/Installation.h"
#include "store/settings/CommentRule.h"
#include "store/settings/SettingsFields.h"
#include "support/FileSystem.h"
#include "support/PathForm.h"
#include "support/Strings.h"

#include <algorithm>
#include <array>

namespace kestrova {

namespace {

namespace U = AccountFieldDef::User;
namespace C = AccountFieldDef::Common;

// How a key's value is stored.
enum class Store : uint8_t {
    Number,               // the number, in the field's width
    Flag,                 // 1 when the number is 1, else 0
    Text,                 // the value, cut to the field's capacity
    SpamFilterOn,         // 2 when the number is 1; otherwise unchanged
    MailboxTypeCode,      // 0 POP3, 1 IMAP, 2 IMAP & POP3 → the stored 0, 2, 1
    UserTypeCode,         // 1, 2, 3 set one of the three type flags; none is cleared
    RestrictionWhenOne,   // sets `bit` of Restrictions when the number is 1
    RestrictionUnlessOne, // sets `bit` of Restrictions when the number is not 1
    InactivityDays,       // the number in the high 16 bits of ExpirationDays, low bits 0
};

// One account key: its text, how its value is stored, the account field it writes and, for the two
// restriction rules, the bit to set.
struct AccountKey {
    std::string_view key; // with its "="
    Store store;
    AccountField field;
    uint8_t bit = 0;
};

// In the order they are tested. Three pairs write the same field
// (IMAP4/MailboxType, RespondWith/Responder, AntiSpamIndex/SpamFilter): the
// later line of the file wins.
const std::array<AccountKey, 32> kAccountKeys{{
    {"AntiSpamIndex=", Store::Number, C::AntiSpamFilter},
    {"IMAP4=", Store::Number, U::MailboxType},
    {"AllowSelfConfiguration=", Store::Flag, U::SelfConfigurable},
    {"RespondWith=", Store::Number, U::RespondMode},
    {"ValidityWarningFile=", Store::Text, U::ExpirationNotificationFile},
    {"SpamFilter=", Store::SpamFilterOn, C::AntiSpamFilter},
    {"MailboxType=", Store::MailboxTypeCode, U::MailboxType},
    {"UserType=", Store::UserTypeCode, U::SelfConfigurable},
    {"LimitMailboxSize=", Store::Flag, U::LimitMailbox},
    {"LimitMailboxSizeValue=", Store::Number, U::MailboxLimit},
    {"MegabyteSendLimit=", Store::Number, U::MBSendLimit},
    {"NumberSendLimit=", Store::Number, U::NumberSendLimit},
    {"MaxMessageSize=", Store::Number, U::MaxMessageSize},
    {"LocalMailOnly=", Store::RestrictionWhenOne, U::Restrictions,
     UserRestriction::OnlyLocalDomains},
    {"DeleteMailOlder=", Store::Flag, U::DeleteOlder},
    {"DeleteMailOlderValue=", Store::Number, U::DeleteOlderDays},
    {"IncomingCopy=", Store::Text, U::IncomingCopy},
    {"OutgoingCopy=", Store::Text, U::OutgoingCopy},
    {"Responder=", Store::Number, U::RespondMode},
    {"RespondWithFile=", Store::Text, U::ResponderFile},
    {"ExpiresIfInactive=", Store::InactivityDays, U::ExpirationDays},
    {"DeleteAccountWhenExpired=", Store::Flag, U::DeleteWhenExpired},
    {"XEnvelopeTo=", Store::Flag, U::AddXEnvelopeTo},
    {"NoMailingList=", Store::Flag, U::NoMailingList},
    {"NTPassword=", Store::Flag, U::UseNTPassword},
    {"NTPasswordValue=", Store::Text, U::NTAccount},
    {"ServicesAccessSMTP=", Store::RestrictionUnlessOne, U::Restrictions, UserRestriction::NoSMTP},
    {"ServicesAccessPOP3IMAP=", Store::RestrictionUnlessOne, U::Restrictions,
     UserRestriction::NoPOP3IMAP},
    {"ServicesAccessIM=", Store::RestrictionUnlessOne, U::Restrictions,
     UserRestriction::NoInstantMessaging},
    {"ServicesAccessInstantAntiSpam=", Store::RestrictionUnlessOne, U::Restrictions,
     UserRestriction::NoInstantAntiSpam},
    {"ServicesAccessWebMail=", Store::RestrictionUnlessOne, U::Restrictions,
     UserRestriction::NoWebMail},
    {"SpamFolderMode=", Store::Number, U::SpamFolderMode},
}};

// The domain's fields are plain numbers, flags and texts.
struct DomainKey {
    std::string_view key;
    Store store;
    uint32_t offset;
    uint32_t width; // numbers: bytes; texts: capacity
};

// Every key ends in "=", so a key matches only a line whose name is exactly that key, ignoring
// case. This table is consulted only when no account key matched.
const std::array<DomainKey, 11> kDomainKeys{{
    {"AdministratorAlias=", Store::Text, DomainConfigOffset::DefaultAlias, 255},
    // The key of the administrator's address is spelled with "dd".
    {"AddministratorEmail=", Store::Text, DomainConfigOffset::AdminForward, 255},
    {"InfoToAdmin=", Store::Flag, DomainConfigOffset::InfoToAdmin, 1},
    {"ForwardUnknown=", Store::Flag, DomainConfigOffset::ForwardUnknown, 1},
    {"ForwardUnknownTo=", Store::Text, DomainConfigOffset::ForwardUnknownTo, 237},
    {"DomainAdminLimit=", Store::Number, DomainConfigOffset::AccountLimit, 2},
    {"DomainDiskQuota=", Store::Number, DomainConfigOffset::DiskQuota, 4},
    {"DomainMailboxSize=", Store::Number, DomainConfigOffset::UserMailboxSize, 4},
    {"DomainMBLimit=", Store::Number, DomainConfigOffset::UserMBSendLimit, 4},
    {"DomainNumberLimit=", Store::Number, DomainConfigOffset::UserNumberSendLimit, 4},
    {"DomainMaxMessageSize=", Store::Number, DomainConfigOffset::UserMaxMessageSize, 4},
}};

// `upperLine` must already be upper-cased; the key is upper-cased here, so matching ignores case.
// An empty key never matches.
bool KeyMatches(std::string_view upperLine, std::string_view key) {
    return !key.empty() && upperLine.starts_with(UpperCase(key));
}

void StoreAccountValue(TAccountRecord& r, const AccountKey& k, std::string_view value) {
    // Parsed even for text keys; only the numeric rules use it.
    const int64_t n = TemplateNumber(value);
    switch (k.store) {
    case Store::Number:
        SetFieldNumber(r, k.field, n);
        break;
    case Store::Flag:
        SetFieldNumber(r, k.field, n == 1 ? 1 : 0);
        break;
    case Store::Text:
        SetFieldText(r, k.field, value);
        break;
    case Store::SpamFilterOn:
        // Any other value leaves the field as it was, so a value from another line or the record's
        // own stays.
        if (n == 1)
            SetFieldNumber(r, k.field, 2);
        break;
    case Store::MailboxTypeCode:
        if (n == 0)
            SetFieldNumber(r, k.field, 0);
        else if (n == 1)
            SetFieldNumber(r, k.field, 2);
        else if (n == 2)
            SetFieldNumber(r, k.field, 1);
        break;
    case Store::UserTypeCode:
        if (n == 1)
            r.User().SetSelfConfigurable(true);
        else if (n == 2)
            r.User().SetDomainAdministrator(true);
        else if (n == 3)
            r.User().SetAdministrator(true);
        break;
    case Store::RestrictionWhenOne:
    case Store::RestrictionUnlessOne:
        // One test covers both rules: WhenOne sets the bit when n is 1, UnlessOne when n is not 1,
        // and neither ever clears a bit. Example: ServicesAccessSMTP=0 sets NoSMTP.
        if ((n == 1) == (k.store == Store::RestrictionWhenOne))
            r.User().SetRestrictions(static_cast<uint8_t>(r.User().Restrictions() | k.bit));
        break;
    case Store::InactivityDays:
        // The shift is done on the unsigned bits so it stays defined for any n; e.g. 30 becomes 30
        // << 16 = 1966080, with the low 16 bits zero.
        SetFieldNumber(r, k.field, static_cast<int64_t>(static_cast<uint64_t>(n) << 16));
        break;
    }
}

void StoreDomainValue(TDomainConfig& r, const DomainKey& k, std::string_view value) {
    const int64_t n = TemplateNumber(value);
    // Reinterpreted as unsigned so that the narrowing casts below keep just the low bytes; e.g. -1
    // in a 2-byte field stores 65535.
    const auto bits = static_cast<uint64_t>(n);
    switch (k.store) {
    case Store::Text:
        r.SetText(k.offset, k.width, value);
        break;
    case Store::Flag:
        r.SetU8(k.offset, n == 1 ? 1 : 0);
        break;
    // For a number, the key's width picks a 16-bit or a 32-bit store; every Number entry in the
    // table has width 2 or 4.
    default:
        if (k.width == 2)
            r.SetU16(k.offset, static_cast<uint16_t>(bits));
        else
            r.SetI32(k.offset, static_cast<int32_t>(static_cast<uint32_t>(bits)));
        break;
    }
}

// The bytes every kind lays out alike: kind, spam filter, name, antivirus, aliases.
constexpr std::size_t kSharedPart = AccountFieldDef::User::Username.offset;

// Value of one hex digit in either case, or -1 for any other character, which ends the number in
// TemplateNumber.
int HexDigit(char c) {
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

} // namespace

// Takes an optional sign, then "$" or "0x"/"0X" for hex, then digits up to the first character
// that is not a digit of the base. Trailing text is ignored, and no digits give 0. Example: "-$1F"
// gives -31 and "12ab" gives 12.
int64_t TemplateNumber(std::string_view value) {
    std::size_t i = 0;
    bool negative = false;
    if (i < value.size() && (value[i] == '+' || value[i] == '-')) {
        negative = value[i] == '-';
        ++i;
    }
    unsigned base = 10;
    if (i < value.size() && value[i] == '$') {
        base = 16;
        ++i;
    } else if (i + 1 < value.size() && value[i] == '0' &&
               (value[i + 1] == 'x' || value[i + 1] == 'X')) {
        base = 16;
        i += 2;
    }
    uint64_t n = 0; // wraps: only the field's low bytes are kept
    for (; i < value.size(); ++i) {
        const int d = HexDigit(value[i]);
        if (d < 0 || static_cast<unsigned>(d) >= base)
            break;
        n = n * base + static_cast<unsigned>(d);
    }
    if (negative)
        n = ~n + 1;
    return static_cast<int64_t>(n);
}

Templates ParseTemplates(std::string_view text) {
    Templates t;
    // Set even when no line matches, so a caller can tell a file that was read from the default
    // Templates{} returned on failure.
    t.fileRead = true;
    for (const std::string& raw : SplitTextLines(text)) {
        std::string line = ApplyCommentRule(raw);
        if (line.empty())
            continue;
        if (line.find('=') == std::string::npos)
            continue;
        // Blanks around the first "=" go.
        line = GetFieldCollapsed(line, 0, '=') + "=" + GetFieldCollapsed(line, 1, '=', false, true);
        // A line with a blank value is skipped, so it never overwrites a value that an earlier
        // line set.
        const std::string value = Trim(GetFieldCollapsed(line, 1, '=', false, true));
        if (value.empty())
            continue;
        const std::string upper = UpperCase(line);
        bool matched = false;
        for (const AccountKey& k : kAccountKeys) {
            if (KeyMatches(upper, k.key)) {
                StoreAccountValue(t.account, k, value);
                matched = true;
                break;
            }
        }
        // A line matching an account key never reaches the domain table, and a line matching
        // neither is ignored.
        if (matched)
            continue;
        for (const DomainKey& k : kDomainKeys) {
            if (KeyMatches(upper, k.key)) {
                StoreDomainValue(t.domain, k, value);
                break;
            }
        }
    }
    return t;
}

Templates LoadTemplates(std::string_view directory) {
    const std::string file =
        ToHostPath(IncludeBackslash(directory, true, true) + std::string(TemplateFileName));
    // Asks for one byte past the maximum, so a larger file is detected and rejected whole instead
    // of being parsed cut short. A missing or oversized file yields the default Templates{}.
    const auto bytes = ReadFileBytes(file, TemplateFileMaximum + 1);
    if (!bytes || bytes->size() > TemplateFileMaximum)
        return Templates{};
    return ParseTemplates(*bytes);
}

TAccountRecord NewAccountFromTemplate(AccountKind kind, const TAccountRecord& accountTemplate) {
    TAccountRecord record;
    // A user copies the whole template record. Any other kind copies only the leading bytes that
    // all kinds lay out alike, leaving the rest as a new record has it.
    const std::size_t shared = kind == AccountKind::User ? AccountRecordSize : kSharedPart;
    std::copy_n(accountTemplate.Data(), shared, record.Data());
    // The kind byte is the caller's, whatever the template held.
    SetNewAccountDefaults(record, kind);
    return record;
}

TAccountRecord NewAccountRecord(const Installation& installation, AccountKind kind,
                                bool useTemplate) {
    // The template is read from the program directory on each call, and only when the caller asks
    // for it and UseAccountDefaults is on.
    if (useTemplate && installation.Settings().IsOn(SettingsNumber::UseAccountDefaults))
        return NewAccountFromTemplate(kind, LoadTemplates(installation.Paths().ProgramDir).account);
    TAccountRecord record;
    SetNewAccountDefaults(record, kind);
    return record;
}

std::optional<TDomainConfig> DomainTemplateOf(const Installation& installation) {
    // With no program directory there is nowhere to look, so there is no template; the same holds
    // when the file was missing or too large.
    if (installation.Paths().ProgramDir.empty())
        return std::nullopt;
    Templates t = LoadTemplates(installation.Paths().ProgramDir);
    if (!t.fileRead)
        return std::nullopt;
    return t.domain;
}

void UseDomainTemplates(Installation& installation) {
    // The installation gets DomainTemplateOf rather than a loaded template, so the file is read
    // each time the source is called.
    installation.SetDomainTemplateSource(DomainTemplateOf);
}

} // namespace kestrova
