/*
 * Builds the constant table of the settings record's fields, each with its name, offset, type,
 * default, bounds, meaning text and load or store rules, and proves at compile time that the table
 * fits the record. Small constexpr builders fill a SettingsField by type, and chained
 * SettingsField calls such as LoadDefault, Normalised and ZeroStoresDefault add rules to a row.
 * Static assertions check that rows stay in offset order without sharing bytes or passing
 * ServerSettingsSize. They also check that every listed named text, number and flag constant
 * agrees with its row. Lookups by name scan the table; lookups by offset binary-search it, which
 * relies on the order the first assertion enforces.
 */
#include "store/settings/SettingsFields.h"

#include <algorithm>
#include <array>

namespace kestrova {

namespace {

namespace F = SettingsOffset;

// Every number row goes through here: the name is the key FindSettingsField matches, the offset is
// where TServerSettings reads and writes, def becomes numberDefault, and lo and hi become the
// row's minimum and maximum. Capacity and textDefault are left as a default-constructed
// SettingsField has them, since the number methods never read them.
constexpr SettingsField Number(uint32_t offset, std::string_view name, FieldType type, int64_t def,
                               std::string_view meaning, int64_t lo, int64_t hi) {
    SettingsField f;
    f.name = name;
    f.offset = offset;
    f.type = type;
    // numberDefault is what the TServerSettings constructor writes into a new record, and what
    // StoreNumber writes in place of 0 when the row's zeroStoresDefault is set; MaxHopEdit, for
    // example, gets 20 both ways.
    f.numberDefault = def;
    f.meaning = meaning;
    f.minimum = lo;
    f.maximum = hi;
    return f;
}
// Flags take one byte with bounds 0 and 1. d is the stored byte, not the meaning: IMActive has
// default 0 and its meaning text says instant messaging is active when 0, so a new record has it
// active.
constexpr SettingsField Bool(uint32_t o, std::string_view n, int64_t d, std::string_view m) {
    return Number(o, n, FieldType::Bool, d, m, 0, 1);
}
// One stored byte with bounds 0 to 255; a value given to SetNumber outside this span keeps only
// its low byte, so 300 stores 44.
constexpr SettingsField Byte(uint32_t o, std::string_view n, int64_t d, std::string_view m) {
    return Number(o, n, FieldType::Byte, d, m, 0, 255);
}
// Two stored bytes with bounds 0 to 65535; MaxRecEdit's default of 32768 needs the unsigned span
// that U16 reads back.
constexpr SettingsField Word(uint32_t o, std::string_view n, int64_t d, std::string_view m) {
    return Number(o, n, FieldType::Word, d, m, 0, 65535);
}
// Four stored bytes that Number reads back signed, so the bounds are the whole int32_t span, the
// same span StrictNumber in the service rules accepts from text.
constexpr SettingsField Int32(uint32_t o, std::string_view n, int64_t d, std::string_view m) {
    return Number(o, n, FieldType::Int32, d, m, INT32_MIN, INT32_MAX);
}
// Text rows keep their byte count in capacity, which Text and SetText use to read and to cut what
// is written; textDefault is what the constructor stores into a new record. The table's capacities
// run from 2 (ServiceIDEdit) to 255, and the named-text constants must carry the same figure,
// which the InTable checks below enforce.
constexpr SettingsField Text(uint32_t o, std::string_view n, uint32_t capacity, std::string_view d,
                             std::string_view m) {
    SettingsField f;
    f.name = n;
    f.offset = o;
    f.type = FieldType::Text;
    f.capacity = capacity;
    f.textDefault = d;
    f.meaning = m;
    return f;
}
// A Block is a raw area with its size in capacity and no default. The constructor skips it, TextOf
// returns an empty text for it, and Number and SetNumber ignore it, so only code that knows its
// layout touches its bytes. Example: the ETRN entries take 2048 bytes, 16 slots of 128.
constexpr SettingsField Block(uint32_t o, std::string_view n, uint32_t size, std::string_view m) {
    SettingsField f;
    f.name = n;
    f.offset = o;
    f.type = FieldType::Block;
    f.capacity = size;
    f.meaning = m;
    return f;
}

// clang-format off
constexpr std::array kFields{
    Text(F::HostNameEdit, "HostNameEdit", 127, "mail.domain.com", "Host name of the mail server. Must not be empty and must contain neither \" \" nor \";\" to be saved.").Normalised(127).HostName(),
    Byte(F::AntispamEngineMode, "antispam-engine-mode", 0, "Antispam engine mode. Kept by the antispam engine dialog."),
    Word(F::IMServerPort, "IMServerPort", 5269, "Instant messaging server-to-server port.").LoadDefault(5269),
    Bool(F::NoRetryQueue, "NoRetryQueue", 0, "\"Do Not Use Retry Queue && Message Bouncing\"."),
    Bool(F::CloseRBLConn, "CloseRBLConn", 0, "Close the connection of a client listed by the DNS block list."),
    Word(F::BlockIPEdit, "BlockIPEdit", 0, "Threshold of `BlockIP`."),
    Bool(F::BlockIP, "BlockIP", 0, "Block client addresses."),
    Bool(F::DeliverOnce, "DeliverOnce", 0, "Deliver a message only once."),
    Bool(F::OverrideGlobalLimits, "OverrideGlobalLimits", 0, "Domain limits override the global ones."),
    Word(F::ArchiveDeleteEdit, "ArchiveDeleteEdit", 0, "Days after which archived messages are deleted."),
    Bool(F::MessageArchiving, "MessageArchiving", 0, "Message archiving."),
    Bool(F::ExternalDelivery, "ExternalDelivery", 0, "\"Always Deliver All Messages Externally\"."),
    Bool(F::MXReconnect, "MXReconnect", 0, "\"SMTP - Use next MX records for connections with empty or false results\"."),
    Bool(F::TimeServerProt, "TimeServerProt", 0, "\"Enable Daytime Server (Port 13)\"."),
    Bool(F::MultiThreadODBC, "MultiThreadODBC", 0, "Multi-threaded database back end; when it is set, every call of the console into the account database library is made under store lock 5; when it is clear, no lock is taken."),
    Byte(F::AntivirusUpdateInterval, "antivirus-update-interval", 0, "Antivirus update interval. Hours of the periodic update mode."),
    Bool(F::TunnelBox, "TunnelBox", 0, "Tunnel option of the Control service."),
    Bool(F::ChangePassProt, "ChangePassProt", 0, "\"Enable Change Password Server (Port 106)\"."),
    Bool(F::ODBCPasswordEncryption, "ODBCPasswordEncryption", 0, "Passwords are stored encrypted in the database back end."),
    Bool(F::SpamEngineActive, "SpamEngineActive", 1, "Antispam engine active."),
    Bool(F::SessionMonitoring, "session-monitoring", 0, "Session monitoring. Record session history; switched from the Server Monitor."),
    Bool(F::WatchDogIM, "WatchDogIM", 0, "Watchdog restarts the instant messaging service."),
    Bool(F::RequireAuthenticationToAccessTheSettings, "RequireAuthenticationToAccessTheSettings", 0, "Console login required; a menu item."),
    Bool(F::IMServerTransfer, "IMServerTransfer", 0, "\"Enable Server File Transfer\"."),
    Text(F::ServiceIDEdit, "ServiceIDEdit", 2, "", "\"Service ID (Message Filename Prependix):\"; trimmed on load; part of generated file names."),
    Byte(F::MailboxSizeWarning, "MailboxSizeWarning", 0, "Mailbox size warning threshold in percent."),
    Bool(F::SMTPLFDotLF, "SMTPLFDotLF", 0, "\"SMTP - Enable LF.LF message ending\"."),
    Bool(F::IMActive, "IMActive", 0, "Instant messaging active when 0.").Inverted(),
    Bool(F::LDAPSharedAddresbook, "LDAPSharedAddresbook", 0, "\"Shared Address Book (LDAP User Synchronization)\"; read by the account save and delete operations."),
    Bool(F::IMPrimaryDomain, "IMPrimaryDomain", 0, "\"Redirect Unknown Domain To Local Domain\" when 0.").Inverted(),
    Bool(F::IMAutoStart, "IMAutoStart", 0, "Start the instant messaging service automatically."),
    Bool(F::AntivirusAttachmentsOption, "antivirus-attachments-option", 0, "Antivirus attachments option. `Attachments` of the antivirus dialog."),
    Bool(F::IMUntrusted, "IMUntrusted", 0, "\"Enable Anonymous Server To Server Communication\"."),
    Bool(F::IMAccountRegister, "IMAccountRegister", 0, "\"Enable Account Registration\"."),
    Bool(F::IMEnabledServerTimeVersion, "IMEnabledServerTimeVersion", 0, "\"Enable Server OS Report\"."),
    Int32(F::IMIn, "IMIn", 0, "\"Inst. Msg Server Thread Cache:\".").LoadDefault(40),
    Bool(F::IMTray, "IMTray", 0, "Show the instant messaging service's tray icon."),
    Byte(F::IMBox, "IMBox", 0, "Instant messaging log mode (log mode coding below).").Range(0, 3),
    Word(F::IMPort, "IMPort", 5222, "Instant messaging port.").LoadDefault(5222),
    Word(F::IMSSLPort, "IMSSLPort", 5223, "Instant messaging SSL port.").LoadDefault(5223),
    Bool(F::DomainIPShielding, "DomainIPShielding", 0, "\"Use Domain IP Shielding To Relay\"."),
    Int32(F::MemoryModeCache, "MemoryModeCache", 0, "\"Memory Mode Cache (MB):\" of the professional memory file system. Sizes the account cache.").LoadDefault(10),
    Bool(F::ExternalAV, "ExternalAV", 1, "External antivirus filters used when 0.").Inverted(),
    Bool(F::DNSCache, "DNSCache", 1, "\"DNS Query Smart Cache\"."),
    Byte(F::AntivirusFlags, "antivirus-flags", 0, "Antivirus flags"),
    Word(F::AntivirusLogDeletion, "antivirus-log-deletion", 0, "Antivirus log deletion. (`DeleteEdit` of the antivirus dialog)."),
    Word(F::SessTimeOut, "SessTimeOut", 300, "\"Session Inactivity Timeout (Sec):\". After every load the console sets the remote link's time-out to this value x 1000 milliseconds.").LoadDefaultFromLinkTimeout(),
    Byte(F::ResponseDelayEdit, "ResponseDelayEdit", 0, "\"Protocol Response Delay (ms):\"."),
    Byte(F::AntivirusAction, "antivirus-action", 0, "Antivirus action. 2 = remove infected attachments (`RemoveButton`), 1 = the other choice."),
    Bool(F::AllPartsBox, "AllPartsBox", 1, "\"Scan All Message Parts (Apart From Attachments)\"."),
    Bool(F::UseAVPluginBox, "UseAVPluginBox", 1, "\"Use Integrated Antivirus\"."),
    Word(F::LDAPSSLEdit, "LDAPSSLEdit", 636, "Directory service SSL port.").LoadDefault(636),
    Word(F::LDAPPortEdit, "LDAPPortEdit", 389, "Directory service port.").LoadDefault(389),
    Word(F::SMTPMoreEdit, "SMTPMoreEdit", 366, "Additional SMTP port.").LoadDefault(366),
    Bool(F::HostNameChanged, "host-name-changed", 1, "Host name changed. Set to 1 whenever the host name control differs from the stored name when the controls are copied back; never cleared by the console."),
    Text(F::TemporaryDirectory, "temporary-directory", 255, "temp\\", "Temporary directory. Made absolute at start-up, completed after load."),
    Text(F::MailDirectory, "mail-directory", 255, "mail\\", "Mail directory. As above."),
    Text(F::LogsDirectory, "logs-directory", 255, "logs\\", "Logs directory. As above."),
    Word(F::POP3PortEdit, "POP3PortEdit", 110, "POP3 port."),
    Word(F::POP3SSLEdit, "POP3SSLEdit", 995, "POP3 SSL port.").LoadDefault(995),
    Word(F::SMTPPortEdit, "SMTPPortEdit", 25, "SMTP port."),
    Word(F::IMAPSSLEdit, "IMAPSSLEdit", 993, "IMAP SSL port.").LoadDefault(993),
    Int32(F::TarPeriodEdit, "TarPeriodEdit", 60, "Tarpitting period."),
    Word(F::ControlPortEdit, "ControlPortEdit", 32000, "Control service port."),
    Word(F::IMAP4PortEdit, "IMAP4PortEdit", 143, "IMAP port.").LoadDefault(143),
    Word(F::ControlSSLPortEdit, "ControlSSLPortEdit", 32001, "Control service SSL port.").LoadDefault(32001),
    Word(F::MinOlder, "MinOlder", 0, "Dial-up: connect when a queued message is older than this many minutes."),
    Bool(F::POP3AutoStart, "POP3AutoStart", 0, "Start the POP3/IMAP service automatically."),
    Bool(F::SMTPAutoStart, "SMTPAutoStart", 0, "Start the SMTP service automatically."),
    Bool(F::ControlAutoStart, "ControlAutoStart", 0, "Start the Control service automatically."),
    Byte(F::TarCountEdit, "TarCountEdit", 1, "Tarpitting count."),
    Text(F::SMTPServerEdit, "SMTPServerEdit", 127, "", "Relay server for outgoing mail; normalised on load.").Normalised(127),
    Text(F::BindIP, "BindIP", 127, "", "Address the services bind to; normalised on load.").Normalised(127),
    Text(F::DNSEdit, "DNSEdit", 127, "", "DNS servers, \";\"-separated; normalised on load; filled from the operating system when empty.").Normalised(127),
    Bool(F::UseDNSCheck, "UseDNSCheck", 1, "1 = deliver by DNS lookup, 0 = through the relay server (`RelayCheck`)."),
    Bool(F::DenyESMTP, "DenyESMTP", 0, "\"Disable ESMTP\"."),
    Bool(F::DenyVRFY, "DenyVRFY", 0, "\"Deny VRFY\"."),
    Bool(F::DenyEXPN, "DenyEXPN", 0, "\"Deny EXPN\"."),
    Bool(F::DenyTelnet, "DenyTelnet", 0, "\"Deny Telnet\"."),
    Bool(F::WatchdogSMTP, "WatchdogSMTP", 0, "Watchdog restarts SMTP."),
    Bool(F::WatchdogPOP3, "WatchdogPOP3", 0, "Watchdog restarts POP3/IMAP."),
    Bool(F::RejectrDNS, "RejectrDNS", 0, "\"Reject if sender's IP has no rDNS\"."),
    Int32(F::WatchdogInterval, "watchdog-interval", 0, "Watchdog interval. Seconds; the page shows minutes or hours."),
    Byte(F::AntivirusOption, "antivirus-option", 0, "Antivirus option. ; forced to 0 after load when offset 1464 is set."),
    Bool(F::QuarantineBox, "QuarantineBox", 0, "Antivirus quarantine."),
    Int32(F::DeleteEdit, "DeleteEdit", 7, "Delete log files older than this many days."),
    Bool(F::ActiveMonitor, "ActiveMonitor", 0, "Server monitor logging active."),
    Bool(F::GreetingRequired, "GreetingRequired", 0, "\"Require &HELO/EHLO\"."),
    Bool(F::DenyWeb, "DenyWeb", 0, "\"Disable Web Admin\"."),
    Word(F::MaxConnections, "MaxConnections", 1024, "\"Max &Server Connections:\".").LoadDefault(1024),
    Word(F::MaxRecEdit, "MaxRecEdit", 32768, "\"Max SMTP &Recipients:\".").LoadDefault(32768),
    Bool(F::ShowDomainDescription, "ShowDomainDescription", 0, "Tree shows domain descriptions; a menu item."),
    Word(F::SMTPSSLPortEdit, "SMTPSSLPortEdit", 465, "SMTP SSL port.").LoadDefault(465),
    Bool(F::HeaderActive, "HeaderActive", 0, "Header/footer function active."),
    Bool(F::AntivirusActive, "antivirus-active", 1, "Antivirus active. Set when the integrated or the external antivirus is chosen."),
    Bool(F::RBL, "RBL", 0, "DNS block list active."),
    Bool(F::DomainDiskQuota, "DomainDiskQuota", 0, "\"Use Domain Disk Quota\"."),
    Bool(F::SafeConfirm, "SafeConfirm", 0, "\"&Use Safe Delete Confirmation\"; a menu item."),
    Bool(F::DomainAdminMailboxView, "DomainAdminMailboxView", 0, "\"Web Admin mailbox viewing\" allowed when 0.").Inverted(),
    Bool(F::ControlTray, "ControlTray", 0, "Tray icon of the Control service."),
    Bool(F::SMTPTray, "SMTPTray", 0, "Tray icon of SMTP."),
    Bool(F::POP3Tray, "POP3Tray", 0, "Tray icon of POP3/IMAP."),
    Bool(F::ClockSync, "ClockSync", 1, "\"Atomic Clock Sync (Daytime)\"."),
    Bool(F::UseWelcomeBox, "UseWelcomeBox", 0, "\"Use Welcome Messages\" for new accounts."),
    Bool(F::UseBindIP, "UseBindIP", 0, "\"&Bind to IP:\"."),
    Bool(F::VirusInfoAdmin, "VirusInfoAdmin", 0, "Antivirus notification to the administrator."),
    Byte(F::DNSTimeout, "DNSTimeout", 5, "\"DNS Query Timeout (Sec):\".").LoadDefault(5),
    Text(F::ReportAliasEdit, "ReportAliasEdit", 31, "MAILER-DAEMON", "Sender alias of delivery reports.").LoadDefault(),
    Text(F::ReportNameEdit, "ReportNameEdit", 31, "Mail Delivery Subsystem", "Sender name of delivery reports.").LoadDefault(),
    Bool(F::InfoToRecipient, "InfoToRecipient", 0, "Antivirus notification to the recipient."),
    Bool(F::MultiCPU, "MultiCPU", 1, "Use all processors when 0.").Inverted(),
    Bool(F::UseAccountDefaults, "UseAccountDefaults", 0, "\"&Use Account Defaults\" for new accounts; a menu item."),
    Int32(F::MaxBadEdit, "MaxBadEdit", 8, "\"Max &Protocol bad commands:\". saving 0 stores 8.").LoadDefault(8).ZeroStoresDefault(),
    Int32(F::POP3Out, "POP3Out", 1, "\"POP3 Max Client Channels:\".").LoadDefault(1),
    Int32(F::SMTPOut, "SMTPOut", 256, "\"SMTP Max Client Channels:\".").LoadDefault(256),
    Int32(F::SMTPIn, "SMTPIn", 40, "\"SMTP Server Thread Cache:\".").LoadDefault(40),
    Int32(F::POP3In, "POP3In", 40, "\"POP3 Server Thread Cache:\".").LoadDefault(40),
    Word(F::ControlIn, "ControlIn", 40, "\"Control Server Thread Cache:\".").LoadDefault(40),
    Word(F::BackLog, "BackLog", 5, "\"Listen Back Log:\".").LoadDefault(5),
    Int32(F::MinimalDiskEdit, "MinimalDiskEdit", 0, "Minimal free disk space."),
    Bool(F::MaxMailSize, "MaxMailSize", 0, "\"&Max message size (kB):\" active."),
    Int32(F::MaximumMessageSize, "maximum-message-size", 0, "Maximum message size. Bytes; the page shows kB (value divided by 1024, rounded down) and stores kB x 1024."),
    Bool(F::SearchAlias, "SearchAlias", 0, "\"&Search for alias in other local domains\"."),
    Bool(F::SendReceipt, "SendReceipt", 0, "\"Activate message header functions\"."),
    Text(F::NoAutoRespondEdit, "NoAutoRespondEdit", 255, "", "Addresses that never get automatic replies; normalised on load.").Normalised(255),
    Bool(F::FirewallActive, "FirewallActive", 0, "Firewall active."),
    Bool(F::GrantSMTP, "GrantSMTP", 0, "SMTP list grants (1) or denies (0) (firewall dialog)."),
    Text(F::SMTPFireIP, "SMTPFireIP", 255, "", "SMTP address list of the firewall."),
    Bool(F::GrantPOP3, "GrantPOP3", 0, "As 1841 for POP3."),
    Text(F::POP3IPFire, "POP3IPFire", 255, "", "POP3 address list of the firewall."),
    Bool(F::InfoToSenderBox, "InfoToSenderBox", 0, "Antivirus notification to the sender."),
    Text(F::ConnectionEdit, "ConnectionEdit", 255, "", "Connection string of the database back end; normalised on load; when empty at display time it is set to \"DSN;username;password\".").Normalised(255),
    Bool(F::GrantControl, "GrantControl", 0, "As 1841 for Control."),
    Text(F::ControlIPFire, "ControlIPFire", 255, "", "Control address list of the firewall."),
    Byte(F::SMTPBox, "SMTPBox", 3, "SMTP log mode.").Range(0, 3),
    Int32(F::OutgoingPacketEdit, "OutgoingPacketEdit", 0, "Outgoing packet delay in milliseconds (\"Outgoing/Incoming Packet Delay (ms):\"); values above 1000 become 0 on load.").Range(0, 1000),
    Int32(F::IncomingPacketEdit, "IncomingPacketEdit", 0, "Incoming packet delay in milliseconds; values above 1000 become 0 on load.").Range(0, 1000),
    Int32(F::LogCacheSize, "log-cache-size", 0, "Log cache size. Bytes; the page shows kB (divided by 1024) and stores kB x 1024; values above 5242880 become 0 on load.").Range(0, 5242880),
    Int32(F::MaxOutgoing, "MaxOutgoing", 0, "Dial-up: maximum outgoing messages per connection."),
    Byte(F::POP3Box, "POP3Box", 0, "POP3/IMAP log mode.").Range(0, 3),
    Text(F::BadMailAddrEdit, "BadMailAddrEdit", 127, "", "\"&Bad Mail:\" address."),
    Text(F::LogDatabaseConnectionString, "log-database-connection-string", 125, "", "Log database connection string. Edited by the log database dialog; set to \"DSN;username;password\" when empty at display time."),
    Bool(F::LogODBC, "LogODBC", 0, "Log into the database."),
    Bool(F::LDAPCheckBox, "LDAPCheckBox", 0, "Directory service active."),
    Byte(F::ControlBox, "ControlBox", 0, "Control log mode.").Range(0, 3),
    Bool(F::BackupActiveBox, "BackupActiveBox", 0, "Automatic backup active."),
    Text(F::ArchiveDirectory, "archive-directory", 240, "", "Archive directory. `ArchivePath` of the auto-archive dialog; completed after load."),
    Bool(F::Outgoing, "Outgoing", 0, "\"Archive Outgoing Messages\"."),
    Bool(F::ArchiveActive, "ArchiveActive", 0, "Auto archive active."),
    Bool(F::MessageHeader, "MessageHeader", 0, "Dial-up: \"Connect if a message with this header and value arrives\"."),
    Bool(F::DialOnDemandRouter, "dial-on-demand-router", 0, "Dial on demand router. Connection type."),
    Bool(F::SecureWebBox, "SecureWebBox", 1, "\"Secure Web Admin\"."),
    Bool(F::EmailLogin, "EmailLogin", 0, "\"Login With Email Address\"."),
    Bool(F::UserStatBox, "UserStatBox", 0, "Account statistics active."),
    Byte(F::AccountStorageType, "account-storage-type", 1, "Account storage type. 0 = `Professional` (\"&Professional Memory File System\"), 1 = `Standard` (\"&Standard File System\"), 2 = `ODBC` (database back end).").Range(0, 2),
    Bool(F::DisableSMTPAuth, "DisableSMTPAuth", 1, "1 = SMTP AUTH allowed (\"Deny SMTP AUTH\" cleared).").Inverted(),
    Byte(F::AntivirusLogMode, "antivirus-log-mode", 2, "Antivirus log mode"),
    Bool(F::ContentFilterActive, "ContentFilterActive", 0, "Content filters active."),
    Bool(F::HideIP, "HideIP", 0, "\"Hide IP Address from Received: header\"."),
    Bool(F::ConvertAuth, "ConvertAuth", 0, "\"Convert %/ To @ In Username\"."),
    Bool(F::DisableMailFile, "DisableMailFile", 0, "\"Web Admin message viewing\" allowed when 0.").Inverted(),
    Bool(F::OutPutDebug, "OutPutDebug", 0, "\"Call &Output Debug String (OutputDebugString API)\"."),
    Text(F::ReportAddressEdit, "ReportAddressEdit", 127, "", "Report address; normalised on load.").Normalised(127),
    Text(F::QuarantineEdit, "QuarantineEdit", 127, "", "Antivirus quarantine e-mail or directory."),
    Bool(F::DialUpConnection, "dial-up-connection", 0, "Dial-up connection. Connection type: 3900 = 1 dial-up (`RASConnect`), 3629 = 1 dial on demand router (`DialOnDemand`), both 0 network (`NetworkConnect`)."),
    Text(F::ConnectionList, "ConnectionList", 127, "", "Dial-up connection name."),
    Text(F::LogNameEd, "LogNameEd", 127, "", "Dial-up user name."),
    Text(F::PasswordEd, "PasswordEd", 127, "", "Dial-up password, stored as typed."),
    Int32(F::DisconnectTime, "disconnect-time", 0, "Disconnect time. Dial-up: disconnect after this many seconds idle (minutes or hours on the dialog)."),
    Block(F::DialUpSchedule, "dial-up-schedule", 284, "Dial-up schedule. A schedule block edited by the dial-up options dialog."),
    Bool(F::UseDoNotRelayTo, "UseDoNotRelayTo", 1, "\"Relaying &From:\" list active."),
    Text(F::AllowRelayEdit, "AllowRelayEdit", 255, "127.0.0.1;192.168.*.*;10.*.*.*;172.16-31.*.*", "Addresses allowed to relay; normalised on load.").Normalised(255),
    Bool(F::UseETRN, "UseETRN", 0, "ETRN/ATRN active."),
    Int32(F::EtrnEntryCount, "etrn-entry-count", 0, "ETRN entry count. Number of ETRN/ATRN entries in use, 0 to 16.").Range(0, 16),
    Block(F::EtrnEntries, "etrn-entries", 2048, "ETRN entries. 16 slots of 128 bytes, one `TETRNEntry` each."),
    Bool(F::UseTLSSSL, "UseTLSSSL", 1, "\"Use &TLS/SSL (Secured Delivery)\"."),
    Bool(F::TarpittingActive, "TarpittingActive", 0, "Tarpitting active."),
    Bool(F::UseSMTP, "UseSMTP", 0, "\"Retry with SMTP when ESMTP failed\"."),
    Bool(F::DomainUserLimits, "DomainUserLimits", 0, "\"Use Domain User Limits\"."),
    Bool(F::CrossTarpit, "CrossTarpit", 0, "\"Cross Session Processing\"."),
    Bool(F::CloseSessionTarpit, "CloseSessionTarpit", 0, "Tarpitting closes the connection."),
    Bool(F::CleanPossible, "CleanPossible", 0, "\"Clean Infected Messages If Possible\"."),
    Bool(F::PasswordPolicyActive, "password-policy-active", 0, "Password policy active. Password policy dialog."),
    Byte(F::PasswordMinimumLength, "password-minimum-length", 0, "Password minimum length. Password policy."),
    Byte(F::PasswordSpecialCharacters, "password-special-characters", 0, "Password special characters. Password policy."),
    Bool(F::DomainTableFormat, "domain-table-format", 1, "Domain table format. 1 once `domains.cfg` uses 96-byte entries.").ReadOnly(),
    Bool(F::SSLBugFix, "SSLBugFix", 1, "\"SSL - Enable bug workaround options\"."),
    Bool(F::RejectMX, "RejectMX", 0, "\"Reject if originator's domain has no MX\"."),
    Byte(F::POP3SMTPEdit, "POP3SMTPEdit", 45, "Minutes of \"POP Before SMTP:\"."),
    Bool(F::POP3SMTPRelay, "POP3SMTPRelay", 1, "\"POP Before SMTP:\"."),
    Bool(F::GlobalAntiSpamBox, "GlobalAntiSpamBox", 0, "Antispam filter active."),
    Bool(F::UndelInfoAdmin, "UndelInfoAdmin", 0, "\"&Info To Admin\" about undeliverable mail."),
    Byte(F::MaxHopEdit, "MaxHopEdit", 20, "\"Max SMTP &Hop Count:\". saving 0 stores 20.").LoadDefault(20).ZeroStoresDefault(),
    Bool(F::FromLocalDomain, "FromLocalDomain", 0, "\"Do not relay if originator's domain is not local\"."),
    Int32(F::UndeliverableWarningEdit, "UndeliverableWarningEdit", 8, "\"Undeliverable &Warning After (Hours):\". saving 0 stores 8.").LoadDefault(8).ZeroStoresDefault(),
    Int32(F::UndeliverableAfter, "UndeliverableAfter", 4, "\"&Undeliverable After (Days):\". saving 0 stores 4.").LoadDefault(4).ZeroStoresDefault(),
    Int32(F::DomainCount, "domain-count", 0, "Domain count").ReadOnly(),
    Byte(F::AntivirusUpdateDays, "antivirus-update-days", 0, "Antivirus update days. Bit set = day not selected: bit 0 Sunday to bit 6 Saturday."),
    Byte(F::AntivirusUpdateMode, "antivirus-update-mode", 0, "Antivirus update mode. 0 disabled, 1 once at a time, 2 every N hours.").Range(0, 2),
    Bool(F::ActiveEnable, "ActiveEnable", 0, "Antivirus trigger enabled."),
    Word(F::AntivirusUpdateTime, "antivirus-update-time", 0, "Antivirus update time. Hour x 256 + minute."),
    Text(F::TriggerEdit, "TriggerEdit", 50, "", "Antivirus trigger."),
};
// clang-format on

constexpr bool FieldsAreOrderedAndDisjoint() {
    // Walks the rows in table order; a row fails when it ends past ServerSettingsSize or when it
    // starts before the previous row ends. Passing the second test for every pair keeps the
    // offsets in order, which FindSettingsFieldAt's lower_bound needs, and keeps any two rows from
    // sharing bytes.
    for (std::size_t i = 0; i < kFields.size(); ++i) {
        // Example: a row whose Width() is 2, starting at ServerSettingsSize - 1, ends one byte
        // past the record and fails.
        if (kFields[i].offset + kFields[i].Width() > ServerSettingsSize)
            return false;
        // Example: a row at offset 100 with Width() 4 ends at 104, so the next row may start at
        // 104 or later; starting at 103 would let two fields write the same byte.
        if (i > 0 && kFields[i - 1].offset + kFields[i - 1].Width() > kFields[i].offset)
            return false;
    }
    return true;
}
// The compiler evaluates this, so a slip in the table's offsets or widths stops the build instead
// of letting two settings share bytes at run time.
static_assert(FieldsAreOrderedAndDisjoint(), "settings fields overlap or leave the record");

// A named text field is a text of the table with the same capacity.
constexpr bool InTable(SettingsTextField field) {
    // Matches by offset only, so the first row at that offset decides the answer. A named constant
    // at an offset where no row starts, such as one pointing into the middle of a field, makes the
    // check fail.
    for (const SettingsField& f : kFields)
        if (f.offset == field.offset)
            return f.type == FieldType::Text && f.capacity == field.capacity;
    return false;
}
// Lists the named texts used through TServerSettings::Text and SetText with a SettingsTextField.
// If a constant's capacity differed from its row, those accessors would read or cut to a different
// length than TextOf and SetTextOf, which take the capacity from the table.
static_assert(InTable(SettingsText::HostNameEdit) && InTable(SettingsText::ServiceIDEdit) &&
                  InTable(SettingsText::TemporaryDirectory) &&
                  InTable(SettingsText::MailDirectory) && InTable(SettingsText::LogsDirectory) &&
                  InTable(SettingsText::SMTPServerEdit) && InTable(SettingsText::DNSEdit) &&
                  InTable(SettingsText::ConnectionEdit) && InTable(SettingsText::AllowRelayEdit),
              "a named settings text differs from the field table");

// A named number is a number of the table of the same width; a flag is one of
// its flags.
template <class T> constexpr bool InTable(SettingsNumberField<T> field) {
    // The expected row type comes from sizeof(T): 1 byte means Byte, 2 means Word, and any other
    // size Int32. A one-byte number constant placed on a Bool row therefore fails, since flags
    // must be declared as SettingsFlagField.
    constexpr FieldType type = sizeof(T) == 1   ? FieldType::Byte
                               : sizeof(T) == 2 ? FieldType::Word
                                                : FieldType::Int32;
    for (const SettingsField& f : kFields)
        if (f.offset == field.offset)
            return f.type == type && f.Width() == field.bytes;
    return false;
}
// A flag needs a Bool row of its width; IsOn, SetOn and the raw-byte Value and SetValue for flags
// all work at the constant's offset, so this ties them to the row's byte.
constexpr bool InTable(SettingsFlagField field) {
    for (const SettingsField& f : kFields)
        if (f.offset == field.offset)
            return f.type == FieldType::Bool && f.Width() == field.bytes;
    return false;
}
namespace N = SettingsNumber;
// Each argument picks the number or the flag overload by its type, so one assertion checks both
// kinds. Only the constants listed in these assertions are compared with the table by this file,
// so a new named constant has to be added to one of them to be checked here.
static_assert(InTable(N::ODBCPasswordEncryption) && InTable(N::MultiThreadODBC) &&
                  InTable(N::LDAPSharedAddresbook) && InTable(N::DomainIPShielding) &&
                  InTable(N::MemoryModeCache) && InTable(N::SessTimeOut) &&
                  InTable(N::POP3PortEdit) && InTable(N::SMTPPortEdit) &&
                  InTable(N::ControlPortEdit) && InTable(N::IMAP4PortEdit) &&
                  InTable(N::UseDNSCheck) && InTable(N::AntivirusOption) &&
                  InTable(N::SMTPSSLPortEdit) && InTable(N::AntivirusActive) &&
                  InTable(N::UseWelcomeBox) && InTable(N::MultiCPU) &&
                  InTable(N::UseAccountDefaults) && InTable(N::SearchAlias) &&
                  InTable(N::OutgoingPacketEdit) && InTable(N::IncomingPacketEdit) &&
                  InTable(N::LogCacheSize) && InTable(N::LogODBC) && InTable(N::EmailLogin) &&
                  InTable(N::AccountStorageType) && InTable(N::ConvertAuth) &&
                  InTable(N::PasswordPolicyActive) && InTable(N::PasswordMinimumLength) &&
                  InTable(N::PasswordSpecialCharacters) && InTable(N::DomainTableFormat) &&
                  InTable(N::DomainCount) && InTable(N::UseAVPluginBox) &&
                  InTable(N::LDAPCheckBox) && InTable(N::EtrnEntryCount),
              "a named settings number differs from the field table");

// The antivirus and antispam constants, two texts among them, form a separate assertion so that a
// mismatch there is reported with its own message.
static_assert(InTable(N::AntispamEngineMode) && InTable(N::AntivirusUpdateInterval) &&
                  InTable(N::AntivirusAttachmentsOption) && InTable(N::ExternalAV) &&
                  InTable(N::AntivirusFlags) && InTable(N::AntivirusLogDeletion) &&
                  InTable(N::AntivirusAction) && InTable(N::AllPartsBox) &&
                  InTable(N::QuarantineBox) && InTable(N::VirusInfoAdmin) &&
                  InTable(N::InfoToRecipient) && InTable(N::InfoToSenderBox) &&
                  InTable(N::AntivirusLogMode) && InTable(N::CleanPossible) &&
                  InTable(N::AntivirusUpdateDays) && InTable(N::AntivirusUpdateMode) &&
                  InTable(N::ActiveEnable) && InTable(N::AntivirusUpdateTime) &&
                  InTable(SettingsText::QuarantineEdit) && InTable(SettingsText::TriggerEdit),
              "a named antivirus or antispam field differs from the field table");

} // namespace

// The span views the static constexpr array, so it stays valid for the whole run and is ordered by
// offset as the assertions require; the TServerSettings constructor walks it to write each Text
// and number default.
std::span<const SettingsField> SettingsFieldTable() {
    return kFields;
}

// Linear, exact and case-sensitive match on the name. The table mixes spellings ("HostNameEdit",
// "antivirus-flags"), so callers such as StoreServiceNumbers must pass the name exactly as a row
// has it. With two rows of one name the first is found; no match gives nullptr.
const SettingsField* FindSettingsField(std::string_view name) {
    const auto it = std::find_if(kFields.begin(), kFields.end(),
                                 [name](const SettingsField& f) { return f.name == name; });
    // The pointer refers into the static array, so it stays valid for the whole run.
    return it == kFields.end() ? nullptr : &*it;
}

// lower_bound relies on the rows being sorted by offset, which FieldsAreOrderedAndDisjoint proves;
// it stops at the first row whose offset is not below the one asked for.
const SettingsField* FindSettingsFieldAt(uint32_t offset) {
    const auto it =
        std::lower_bound(kFields.begin(), kFields.end(), offset,
                         [](const SettingsField& f, uint32_t off) { return f.offset < off; });
    // Only a row's start offset finds it. Asking for a Word's offset + 1 lands on the following
    // row, whose offset differs, and gives nullptr, as does any offset past the last row.
    return it != kFields.end() && it->offset == offset ? &*it : nullptr;
}

} // namespace kestrova
