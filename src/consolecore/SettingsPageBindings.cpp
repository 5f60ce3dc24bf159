/*
 * Holds the settings pages' binding table and restore-defaults table as constexpr arrays, plus the
 * conversions the pages apply between a control and the record. Bindings are built by B and its
 * shorthands C, N and T, which reuse the control name as the field name. Sections and group
 * captions come from the constants below. FindSettingsPageBinding and BoundField look up by
 * control and by field name. The log mode, interval, kilobyte and connection-type functions
 * convert in both directions. PrepareSettingsForPages and ShowsConnectionPlaceholder together keep
 * the placeholder connection text from being stored over an empty field.
 */
#include "consolecore/SettingsPageBindings.h"

#include "store/settings/ServerSettings.h"
#include "support/Strings.h"

#include <algorithm>
#include <array>

namespace kestrova {

namespace {

using K = BindingKind;

// Section indices used by both tables, within the 2 to 7 range of the binding's `section`. A
// section's Restore Defaults takes the kDefaults entries carrying its number.
constexpr int System = 2;
constexpr int Professional = 3;
constexpr int Options = 4;
constexpr int Security = 5;
constexpr int Delivery = 6;
constexpr int Messaging = 7;

// The general form, for bindings whose field name differs from the control's or whose kind needs
// `value`. Several Radio bindings share one field and differ only in `value`: RelayCheck stores 0
// and UseDNSCheck stores 1 into UseDNSCheck, while Standard, Professional and ODBC store 1, 0 and
// 2 into account-storage-type. The three Connection radios carry the types 0, 1 and 2, which
// ConnectionFieldsOfType splits into two fields.
constexpr SettingsPageBinding B(int section, std::string_view group, std::string_view control,
                                std::string_view field, BindingKind kind,
                                std::string_view caption = {}, int64_t value = 0) {
    SettingsPageBinding b;
    b.section = section;
    b.group = group;
    b.control = control;
    b.field = field;
    b.kind = kind;
    b.caption = caption;
    b.value = value;
    return b;
}
// A check box named after its field.
constexpr SettingsPageBinding C(int section, std::string_view group, std::string_view control,
                                std::string_view caption) {
    return B(section, group, control, control, K::Check, caption);
}
// A number edit named after its field.
constexpr SettingsPageBinding N(int section, std::string_view group, std::string_view control,
                                std::string_view caption = {}) {
    return B(section, group, control, control, K::Number, caption);
}
// A text edit named after its field.
constexpr SettingsPageBinding T(int section, std::string_view group, std::string_view control,
                                std::string_view caption = {}) {
    return B(section, group, control, control, K::Text, caption);
}
// Takes a binding built by another helper and returns a copy with marksChanged false. The table
// applies it once, to ArchiveDeleteEdit.
constexpr SettingsPageBinding Quiet(SettingsPageBinding b) {
    b.marksChanged = false;
    return b;
}

// Group captions used by more than one binding. Each string is the caption itself, as shown.
constexpr std::string_view ServerGroup = "Server";
constexpr std::string_view Ports = "Ports";
constexpr std::string_view Database = "Data Base Settings";
constexpr std::string_view Logging = "Logging";
constexpr std::string_view DiskMonitor = "Disk Space Monitor";
constexpr std::string_view SecurityGroup = "Security";
constexpr std::string_view Watchdog = "Service Watchdog";
constexpr std::string_view Tarpitting = "Tarpitting";
constexpr std::string_view Relaying = "Anti Relaying && Anti Spam";
constexpr std::string_view DeliveryGroup = "Delivery";
constexpr std::string_view Connection = "Connection";
constexpr std::string_view ImServer = "Instant Messaging Server";
constexpr std::string_view Archiving = "Message Archiving";

// clang-format off
constexpr std::array kBindings{
    // System
    T(System, ServerGroup, "HostNameEdit", "&Mailserver Hostname:"),
    B(System, ServerGroup, "RelayCheck", "UseDNSCheck", K::Radio, "Use &Relay Server:", 0),
    T(System, ServerGroup, "SMTPServerEdit"),
    B(System, ServerGroup, "UseDNSCheck", "UseDNSCheck", K::Radio, "Use &DNS Lookup:", 1),
    T(System, ServerGroup, "DNSEdit"),
    N(System, Ports, "SMTPPortEdit", "SMTP Port:"),
    N(System, Ports, "SMTPMoreEdit"),
    N(System, Ports, "SMTPSSLPortEdit", "SMTP SSL Port:"),
    N(System, Ports, "POP3PortEdit", "POP3 Port:"),
    N(System, Ports, "POP3SSLEdit", "POP3 SSL Port:"),
    N(System, Ports, "IMAP4PortEdit", "IMAP Port:"),
    N(System, Ports, "IMAPSSLEdit", "IMAP SSL Port:"),
    N(System, Ports, "ControlPortEdit", "Control Port:"),
    N(System, Ports, "ControlSSLPortEdit", "Control SSL Port:"),
    N(System, Ports, "IMPort", "IM Port:"),
    N(System, Ports, "IMSSLPort", "IM SSL  Port:"),
    N(System, Ports, "IMServerPort"),
    N(System, Ports, "LDAPPortEdit", "LDAP Port:"),
    N(System, Ports, "LDAPSSLEdit", "LDAP SSL Port:"),
    // Professional
    B(Professional, Database, "Standard", "account-storage-type", K::Radio, "&Standard File System", 1),
    B(Professional, Database, "Professional", "account-storage-type", K::Radio, "&Professional Memory File System", 0),
    N(Professional, Database, "MemoryModeCache", "Memory Mode Cache (MB):"),
    B(Professional, Database, "ODBC", "account-storage-type", K::Radio, "O&DBC", 2),
    T(Professional, Database, "ConnectionEdit", "&Connection:"),
    C(Professional, Database, "ODBCPasswordEncryption", "Use Password Encryption"),
    C(Professional, Database, "MultiThreadODBC", "Use Multi-Threaded ODBC"),
    C(Professional, "ODBC Logging", "LogODBC", "Active"),
    C(Professional, "LDAP", "LDAPCheckBox", "Active"),
    C(Professional, "LDAP", "LDAPSharedAddresbook", "Shared Address Book (LDAP User Synchronization)"),
    C(Professional, "Multi CPU Support", "MultiCPU", "E&nabled"),
    C(Professional, "TCP/IP Tunnel", "TunnelBox", "Active"),
    // Options
    B(Options, Logging, "SMTPBox", "SMTPBox", K::LogCombo, "SMTP:"),
    B(Options, Logging, "POP3Box", "POP3Box", K::LogCombo, "POP3/IMAP:"),
    B(Options, Logging, "IMBox", "IMBox", K::LogCombo, "Inst. Msg:"),
    B(Options, Logging, "ControlBox", "ControlBox", K::LogCombo, "Control:"),
    N(Options, Logging, "DeleteEdit", "&Delete logs older than (Days):"),
    B(Options, Logging, "LogCacheEdit", "log-cache-size", K::KiloBytes, "Logging &Cache (kB):"),
    C(Options, Logging, "OutPutDebug", "Call Out&put Debug String (OutputDebugString API)"),
    C(Options, "User Statistics", "UserStatBox", "Active"),
    C(Options, "Header/Footer", "HeaderActive", "Active"),
    C(Options, DiskMonitor, "ActiveMonitor", "Act&ive"),
    N(Options, DiskMonitor, "MinimalDiskEdit", "&Minimal Disk Space:"),
    T(Options, DiskMonitor, "ReportAddressEdit", "&Report Address:"),
    C(Options, "Auto Archive", "ArchiveActive", "Active"),
    C(Options, "Auto Backup", "BackupActiveBox", "Active"),
    // Security
    C(Security, SecurityGroup, "DenyESMTP", "Disable ESMTP"),
    C(Security, SecurityGroup, "DenyVRFY", "Deny VRFY"),
    C(Security, SecurityGroup, "DenyEXPN", "Deny EXPN"),
    C(Security, SecurityGroup, "DenyTelnet", "Deny Telnet"),
    C(Security, SecurityGroup, "DenyWeb", "Disable Web Admin"),
    C(Security, SecurityGroup, "SecureWebBox", "Secure Web Admin"),
    C(Security, SecurityGroup, "HideIP", "Hide IP Address from Received: header"),
    C(Security, SecurityGroup, "DisableSMTPAuth", "Deny SMTP AUTH"),
    C(Security, SecurityGroup, "DomainAdminMailboxView", "Web Admin mailbox viewing"),
    C(Security, SecurityGroup, "DisableMailFile", "Web Admin message viewing"),
    C(Security, "Content Filter", "ContentFilterActive", "Active"),
    C(Security, Watchdog, "WatchdogSMTP", "SMTP"),
    C(Security, Watchdog, "WatchdogPOP3", "POP3/IMAP"),
    C(Security, Watchdog, "WatchDogIM", "Inst. Msg."),
    B(Security, Watchdog, "IntervalEdit", "watchdog-interval", K::Interval, "Interval:"),
    C(Security, Tarpitting, "TarpittingActive", "Active"),
    N(Security, Tarpitting, "TarCountEdit", "Count:"),
    N(Security, Tarpitting, "TarPeriodEdit", "Period (Min):"),
    C(Security, Tarpitting, "CrossTarpit", "Cross Session Processing"),
    C(Security, Tarpitting, "CloseSessionTarpit", "Close Connection"),
    C(Security, Tarpitting, "BlockIP", "Block IP Addresses That Establish A Number Of Connections In 1 Minute:"),
    N(Security, Tarpitting, "BlockIPEdit"),
    C(Security, "Firewall", "FirewallActive", "Active"),
    C(Security, "Anti Spam Filter", "GlobalAntiSpamBox", "Active"),
    C(Security, "Zeradav Odov Ivod Edizur && Bayesian Filters", "SpamEngineActive", "Active"),
    // Delivery
    C(Delivery, Relaying, "UseDoNotRelayTo", "Re&laying From:"),
    T(Delivery, Relaying, "AllowRelayEdit"),
    C(Delivery, Relaying, "DomainIPShielding", "Use Domain IP Shielding To Relay"),
    C(Delivery, Relaying, "POP3SMTPRelay", "POP Before SMTP:"),
    N(Delivery, Relaying, "POP3SMTPEdit"),
    C(Delivery, Relaying, "RBL", "Use RBL (Realtime Blackhole List)"),
    C(Delivery, Relaying, "CloseRBLConn", "Close connections for RBL sessions"),
    C(Delivery, Relaying, "RejectrDNS", "Reject if sender's IP has no rDNS"),
    C(Delivery, Relaying, "RejectMX", "Reject if originator's domain has no MX"),
    C(Delivery, Relaying, "FromLocalDomain", "Do not relay if originator's domain is not local"),
    C(Delivery, DeliveryGroup, "UseTLSSSL", "&Use TLS/SSL (Secured Delivery)"),
    C(Delivery, DeliveryGroup, "UseSMTP", "Retry with SMTP when ESMTP failed"),
    C(Delivery, DeliveryGroup, "SearchAlias", "&Search for alias in other local domains"),
    C(Delivery, DeliveryGroup, "SendReceipt", "Activate message header functions"),
    C(Delivery, DeliveryGroup, "GreetingRequired", "Re&quire HELO/EHLO"),
    C(Delivery, DeliveryGroup, "DeliverOnce", "Dedupe Email Messages"),
    C(Delivery, DeliveryGroup, "MaxMailSize", "&Max message size (kB):"),
    B(Delivery, DeliveryGroup, "MaxMailSizeEdit", "maximum-message-size", K::KiloBytes),
    T(Delivery, DeliveryGroup, "NoAutoRespondEdit", "&No Auto Responder For:"),
    C(Delivery, "ETRN/ATRN", "UseETRN", "Act&ive"),
    B(Delivery, Connection, "NetworkConnect", "dial-up-connection", K::Connection, "Net&work Connection", 0),
    B(Delivery, Connection, "DialOnDemand", "dial-up-connection", K::Connection, "Dial On Demand &Router", 1),
    B(Delivery, Connection, "RASConnect", "dial-up-connection", K::Connection, "&Dial-Up Connection", 2),
    // Instant Messaging
    C(Messaging, ImServer, "IMActive", "Active"),
    C(Messaging, ImServer, "IMPrimaryDomain", "Redirect Unknown Domain To Local Domain"),
    C(Messaging, ImServer, "IMUntrusted", "Enable Anonymous Server To Server Communication"),
    C(Messaging, ImServer, "IMAccountRegister", "Enable Account Registration"),
    C(Messaging, ImServer, "IMEnabledServerTimeVersion", "Enable Server OS Report"),
    C(Messaging, ImServer, "IMServerTransfer", "Enable Server File Transfer"),
    C(Messaging, Archiving, "MessageArchiving", "Enable Message Archiving"),
    // Editing the archive age does not by itself mark the settings changed.
    Quiet(N(Messaging, Archiving, "ArchiveDeleteEdit", "Delete Message Archives Older Than (Days):")),
};

using D = DefaultKind;
// Select entries need only the control: the default is that radio button being chosen, such as
// UseDNSCheck rather than RelayCheck, Standard for the storage type and NetworkConnect for the
// connection.
constexpr SettingsPageDefault Def(int section, std::string_view control, DefaultKind kind,
                                  int64_t number = 0, std::string_view text = {}) {
    return SettingsPageDefault{section, control, kind, number, text};
}

// Values are given as the control shows them, not as stored. SMTPBox item 3 is a combo item, which
// LogModeStoredOfItem stores as 3. LogCacheEdit 0 is in kB, and AllowRelayEdit's text is what the
// edit receives.
constexpr std::array kDefaults{
    Def(System, "UseDNSCheck", D::Select),
    Def(System, "DNSEdit", D::SystemDnsServers),
    Def(System, "SMTPPortEdit", D::Number, 25),
    Def(System, "SMTPMoreEdit", D::Number, 366),
    Def(System, "SMTPSSLPortEdit", D::Number, 465),
    Def(System, "POP3PortEdit", D::Number, 110),
    Def(System, "POP3SSLEdit", D::Number, 995),
    Def(System, "IMAP4PortEdit", D::Number, 143),
    Def(System, "IMAPSSLEdit", D::Number, 993),
    Def(System, "ControlPortEdit", D::Number, 32000),
    Def(System, "ControlSSLPortEdit", D::Number, 32001),

    Def(Professional, "Standard", D::Select),
    Def(Professional, "LogODBC", D::Check, 0),
    Def(Professional, "LDAPCheckBox", D::Check, 0),

    Def(Options, "DeleteEdit", D::Number, 7),
    Def(Options, "LogCacheEdit", D::Number, 0),
    Def(Options, "OutPutDebug", D::Check, 0),
    Def(Options, "SMTPBox", D::Item, 3),
    Def(Options, "POP3Box", D::Item, 0),
    Def(Options, "IMBox", D::Item, 0),
    Def(Options, "ControlBox", D::Item, 0),
    Def(Options, "UserStatBox", D::Check, 0),
    Def(Options, "HeaderActive", D::Check, 0),
    Def(Options, "ActiveMonitor", D::Check, 0),
    Def(Options, "ArchiveActive", D::Check, 0),
    Def(Options, "BackupActiveBox", D::Check, 0),

    Def(Security, "ContentFilterActive", D::Check, 0),
    Def(Security, "GlobalAntiSpamBox", D::Check, 0),
    Def(Security, "TarpittingActive", D::Check, 0),
    Def(Security, "FirewallActive", D::Check, 0),
    Def(Security, "DenyESMTP", D::Check, 0),
    Def(Security, "DisableSMTPAuth", D::Check, 0),
    Def(Security, "DenyEXPN", D::Check, 0),
    Def(Security, "DenyVRFY", D::Check, 0),
    Def(Security, "DenyTelnet", D::Check, 0),
    Def(Security, "DenyWeb", D::Check, 0),
    Def(Security, "DomainAdminMailboxView", D::Check, 1),
    Def(Security, "DisableMailFile", D::Check, 1),
    Def(Security, "SecureWebBox", D::Check, 1),

    Def(Delivery, "UseDoNotRelayTo", D::Check, 1),
    Def(Delivery, "AllowRelayEdit", D::Text, 0, "127.0.0.1;192.168.*.*;10.*.*.*;172.16-31.*.*"),
    Def(Delivery, "POP3SMTPRelay", D::Check, 1),
    Def(Delivery, "POP3SMTPEdit", D::Number, 45),
    Def(Delivery, "RBL", D::Check, 0),
    Def(Delivery, "RejectrDNS", D::Check, 0),
    Def(Delivery, "RejectMX", D::Check, 0),
    Def(Delivery, "FromLocalDomain", D::Check, 0),
    Def(Delivery, "DomainIPShielding", D::Check, 0),
    Def(Delivery, "SearchAlias", D::Check, 0),
    Def(Delivery, "UseETRN", D::Check, 0),
    Def(Delivery, "UseTLSSSL", D::Check, 1),
    Def(Delivery, "UseSMTP", D::Check, 1),
    Def(Delivery, "NetworkConnect", D::Select),

    Def(Messaging, "IMActive", D::Check, 1),
    Def(Messaging, "IMPrimaryDomain", D::Check, 1),
    Def(Messaging, "IMUntrusted", D::Check, 1),
    Def(Messaging, "IMAccountRegister", D::Check, 0),
    Def(Messaging, "IMEnabledServerTimeVersion", D::Check, 0),
    Def(Messaging, "IMPort", D::Number, 5222),
    Def(Messaging, "IMServerPort", D::Number, 5269),
    Def(Messaging, "IMSSLPort", D::Number, 5223),
};
// clang-format on

constexpr std::array<int64_t, 4> kLogModeStored{0, 2, 1, 3};

} // namespace

std::span<const SettingsPageBinding> SettingsPageBindings() {
    return kBindings;
}

// Linear search returning the first binding with that control name, or null when none matches. The
// pointer points into the static array, so it stays valid.
const SettingsPageBinding* FindSettingsPageBinding(std::string_view control) {
    const auto it = std::find_if(kBindings.begin(), kBindings.end(),
                                 [control](const auto& b) { return b.control == control; });
    return it == kBindings.end() ? nullptr : &*it;
}

// Dereferences the lookup result without a null test, so it relies on every binding's `field`
// naming an entry of the settings field table.
const SettingsField& BoundField(const SettingsPageBinding& binding) {
    // The table is checked by the tests: every binding names a field.
    return *FindSettingsField(binding.field);
}

// The item is the position in {0, 2, 1, 3}. Stored 2 gives item 1 and stored 1 gives item 2, while
// 0 and 3 map to themselves. A stored 7 matches no position and gives -1.
int LogModeItemOfStored(int64_t stored) {
    for (std::size_t i = 0; i < kLogModeStored.size(); ++i) {
        if (kLogModeStored[i] == stored)
            return static_cast<int>(i);
    }
    return -1;
}

// The inverse for items 0 to 3, so item 1 stores 2. Any index outside that range, such as -1 for
// no selection, stores 0.
int64_t LogModeStoredOfItem(int item) {
    if (item < 0 || item >= static_cast<int>(kLogModeStored.size()))
        return 0;
    return kLogModeStored[static_cast<std::size_t>(item)];
}

// Reads the digits left to right into an unsigned total and skips every other character, so "1
// 2x3" gives 123. The total wraps modulo 2^64 rather than overflowing.
int64_t NumberOfText(std::string_view text) {
    uint64_t value = 0;
    bool negative = false;
    bool seenDigit = false;
    for (const char c : text) {
        // A '-' counts only before the first digit: "x-45" gives -45, but "4-5" gives 45 and "--5"
        // gives -5.
        if (c == '-' && !seenDigit)
            negative = true;
        if (c < '0' || c > '9')
            continue;
        seenDigit = true;
        value = value * 10 + static_cast<uint64_t>(c - '0');
    }
    // Two's-complement negation of the unsigned total, which the cast back to int64_t reads as the
    // negative number: 45 becomes -45. A lone "-" stays 0.
    if (negative)
        value = ~value + 1;
    return static_cast<int64_t>(value);
}

// Integer division both chooses the unit and rounds down. 3599 s gives 59 minutes, 3600 s gives 1
// hour, and 5400 s also gives 1 hour, so storing it back gives 3600, not 5400.
IntervalDisplay IntervalOfSeconds(int64_t seconds) {
    if (seconds / 60 < 60)
        return {seconds / 60, false};
    return {seconds / 3600, true};
}

// The number is taken as typed in the chosen unit: {2, hours} gives 7200 and {90, minutes} gives
// 5400.
int64_t SecondsOfInterval(const IntervalDisplay& display) {
    // Wraps like the stored low bytes instead of overflowing.
    return static_cast<int64_t>(static_cast<uint64_t>(display.number) *
                                (display.hours ? 3600u : 60u));
}

// Division truncates toward zero: 1500 bytes shows as 1 kB, and -1500 shows as -1.
int64_t KiloBytesOfBytes(int64_t bytes) {
    return bytes / 1024;
}

// Multiplied in uint64_t: 3 kB stores 3072. A value shown and stored back loses the bytes below a
// kB, so 1500 becomes 1024.
int64_t BytesOfKiloBytes(int64_t kiloBytes) {
    return static_cast<int64_t>(static_cast<uint64_t>(kiloBytes) * 1024u);
}

// Only the two database connection string fields are touched. A field that trims to empty is given
// the placeholder text, so the edit shows the placeholder instead of a blank.
void PrepareSettingsForPages(TServerSettings& settings) {
    for (const uint32_t offset :
         {SettingsOffset::ConnectionEdit, SettingsOffset::LogDatabaseConnectionString}) {
        const SettingsField& field = *FindSettingsFieldAt(offset);
        if (Trim(settings.TextOf(field)).empty())
            settings.SetTextOf(field, ConnectionStringPlaceholder);
    }
}

// True only for those two offsets, and only when the control shows exactly the placeholder while
// the stored field trims to empty. It must get the record as stored, not the prepared copy: there
// the field holds the placeholder, which is not blank, so the result would be false and the
// placeholder would be stored.
bool ShowsConnectionPlaceholder(const TServerSettings& settings, uint32_t offset,
                                std::string_view shown) {
    if (offset != SettingsOffset::ConnectionEdit &&
        offset != SettingsOffset::LogDatabaseConnectionString)
        return false;
    return shown == ConnectionStringPlaceholder &&
           Trim(settings.TextOf(*FindSettingsFieldAt(offset))).empty();
}

// Type 2 sets only dialUp and type 1 only dialOnDemand. Type 0 and every other value clear both,
// so type 3 comes back from ConnectionTypeOfFields as 0.
ConnectionFields ConnectionFieldsOfType(int64_t type) {
    return {type == 2, type == 1};
}

// dialUp is tested first, so a record with both fields set reads as type 2.
int64_t ConnectionTypeOfFields(const ConnectionFields& fields) {
    if (fields.dialUp)
        return 2;
    return fields.dialOnDemand ? 1 : 0;
}

std::span<const SettingsPageDefault> SettingsPageDefaults() {
    return kDefaults;
}

} // namespace kestrova
