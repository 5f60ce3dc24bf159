#pragma once
// The field table of the global settings record: every field the console
// knows, written once as data (offset, type, default, load default, inversion,
// normalisation, store rule) and used by the record's defaults, the load, the
// settings pages and `kestrova-admin settings`.

#include <cstdint>
#include <span>
#include <string_view>
#include <type_traits>

namespace kestrova {

constexpr std::size_t ServerSettingsSize = 20344;

// Offsets of the settings fields, named after the control that edits each one
// or, where no control does, after its meaning.
namespace SettingsOffset {
enum : uint32_t {
    HostNameEdit = 0,
    AntispamEngineMode = 166,
    IMServerPort = 167,
    NoRetryQueue = 169,
    CloseRBLConn = 170,
    BlockIPEdit = 171,
    BlockIP = 173,
    DeliverOnce = 174,
    OverrideGlobalLimits = 175,
    ArchiveDeleteEdit = 176,
    MessageArchiving = 178,
    ExternalDelivery = 179,
    MXReconnect = 180,
    TimeServerProt = 181,
    MultiThreadODBC = 182,
    AntivirusUpdateInterval = 183,
    TunnelBox = 184,
    ChangePassProt = 185,
    ODBCPasswordEncryption = 187,
    SpamEngineActive = 196,
    SessionMonitoring = 197,
    WatchDogIM = 198,
    RequireAuthenticationToAccessTheSettings = 199,
    IMServerTransfer = 200,
    ServiceIDEdit = 201,
    MailboxSizeWarning = 204,
    SMTPLFDotLF = 205,
    IMActive = 206,
    LDAPSharedAddresbook = 207,
    IMPrimaryDomain = 208,
    IMAutoStart = 209,
    AntivirusAttachmentsOption = 210,
    IMUntrusted = 211,
    IMAccountRegister = 212,
    IMEnabledServerTimeVersion = 213,
    IMIn = 222,
    IMTray = 226,
    IMBox = 227,
    IMPort = 228,
    IMSSLPort = 230,
    DomainIPShielding = 232,
    MemoryModeCache = 233,
    ExternalAV = 237,
    DNSCache = 238,
    AntivirusFlags = 239,
    AntivirusLogDeletion = 240,
    SessTimeOut = 242,
    ResponseDelayEdit = 244,
    AntivirusAction = 245,
    AllPartsBox = 246,
    UseAVPluginBox = 247,
    LDAPSSLEdit = 248,
    LDAPPortEdit = 250,
    SMTPMoreEdit = 252,
    HostNameChanged = 254,
    TemporaryDirectory = 256,
    MailDirectory = 512,
    LogsDirectory = 768,
    POP3PortEdit = 1024,
    POP3SSLEdit = 1026,
    SMTPPortEdit = 1028,
    IMAPSSLEdit = 1030,
    TarPeriodEdit = 1032,
    ControlPortEdit = 1036,
    IMAP4PortEdit = 1038,
    ControlSSLPortEdit = 1040,
    MinOlder = 1042,
    POP3AutoStart = 1044,
    SMTPAutoStart = 1045,
    ControlAutoStart = 1046,
    TarCountEdit = 1047,
    SMTPServerEdit = 1048,
    BindIP = 1176,
    DNSEdit = 1304,
    UseDNSCheck = 1432,
    DenyESMTP = 1433,
    DenyVRFY = 1434,
    DenyEXPN = 1435,
    DenyTelnet = 1436,
    WatchdogSMTP = 1437,
    WatchdogPOP3 = 1438,
    RejectrDNS = 1439,
    WatchdogInterval = 1440,
    AntivirusOption = 1444,
    QuarantineBox = 1445,
    DeleteEdit = 1448,
    ActiveMonitor = 1452,
    GreetingRequired = 1453,
    DenyWeb = 1454,
    MaxConnections = 1456,
    MaxRecEdit = 1458,
    ShowDomainDescription = 1460,
    SMTPSSLPortEdit = 1461,
    HeaderActive = 1463,
    AntivirusActive = 1464,
    RBL = 1465,
    DomainDiskQuota = 1466,
    SafeConfirm = 1467,
    DomainAdminMailboxView = 1468,
    ControlTray = 1469,
    SMTPTray = 1470,
    POP3Tray = 1471,
    ClockSync = 1472,
    UseWelcomeBox = 1473,
    UseBindIP = 1474,
    VirusInfoAdmin = 1475,
    DNSTimeout = 1476,
    ReportAliasEdit = 1477,
    ReportNameEdit = 1509,
    InfoToRecipient = 1541,
    MultiCPU = 1542,
    UseAccountDefaults = 1543,
    MaxBadEdit = 1544,
    POP3Out = 1548,
    SMTPOut = 1552,
    SMTPIn = 1556,
    POP3In = 1560,
    ControlIn = 1564,
    BackLog = 1566,
    MinimalDiskEdit = 1568,
    MaxMailSize = 1572,
    MaximumMessageSize = 1576,
    SearchAlias = 1580,
    SendReceipt = 1581,
    NoAutoRespondEdit = 1582,
    FirewallActive = 1840,
    GrantSMTP = 1841,
    SMTPFireIP = 1842,
    GrantPOP3 = 2098,
    POP3IPFire = 2099,
    InfoToSenderBox = 2355,
    ConnectionEdit = 2356,
    GrantControl = 2612,
    ControlIPFire = 2613,
    SMTPBox = 2869,
    OutgoingPacketEdit = 2870,
    IncomingPacketEdit = 2874,
    LogCacheSize = 2878,
    MaxOutgoing = 2882,
    POP3Box = 3126,
    BadMailAddrEdit = 3127,
    LogDatabaseConnectionString = 3255,
    LogODBC = 3381,
    LDAPCheckBox = 3382,
    ControlBox = 3383,
    BackupActiveBox = 3384,
    ArchiveDirectory = 3385,
    Outgoing = 3626,
    ArchiveActive = 3627,
    MessageHeader = 3628,
    DialOnDemandRouter = 3629,
    SecureWebBox = 3630,
    EmailLogin = 3631,
    UserStatBox = 3632,
    AccountStorageType = 3633,
    DisableSMTPAuth = 3634,
    AntivirusLogMode = 3635,
    ContentFilterActive = 3636,
    HideIP = 3637,
    ConvertAuth = 3638,
    DisableMailFile = 3639,
    OutPutDebug = 3640,
    ReportAddressEdit = 3641,
    QuarantineEdit = 3769,
    DialUpConnection = 3900,
    ConnectionList = 3901,
    LogNameEd = 4029,
    PasswordEd = 4157,
    DisconnectTime = 4288,
    DialUpSchedule = 4292,
    UseDoNotRelayTo = 4576,
    AllowRelayEdit = 4577,
    UseETRN = 4833,
    EtrnEntryCount = 4836,
    EtrnEntries = 4840,
    UseTLSSSL = 6888,
    TarpittingActive = 6889,
    UseSMTP = 6890,
    DomainUserLimits = 6994,
    CrossTarpit = 6995,
    CloseSessionTarpit = 6996,
    CleanPossible = 6997,
    PasswordPolicyActive = 6998,
    PasswordMinimumLength = 6999,
    PasswordSpecialCharacters = 7000,
    DomainTableFormat = 7001,
    SSLBugFix = 7002,
    RejectMX = 7003,
    POP3SMTPEdit = 7004,
    POP3SMTPRelay = 7005,
    GlobalAntiSpamBox = 7006,
    UndelInfoAdmin = 7007,
    MaxHopEdit = 7008,
    FromLocalDomain = 7009,
    UndeliverableWarningEdit = 7012,
    UndeliverableAfter = 7016,
    DomainCount = 7020,
    AntivirusUpdateDays = 19984,
    AntivirusUpdateMode = 19985,
    ActiveEnable = 19986,
    AntivirusUpdateTime = 19987,
    TriggerEdit = 19989,
};
// Regions that are not fields of their own.
constexpr uint32_t LegacyDomainTable = 7024; // 100 short strings [127]
constexpr uint32_t LegacyDomainTableEnd = 19824;
} // namespace SettingsOffset

enum class FieldType : uint8_t { Byte, Bool, Word, Int32, Text, Block };

struct SettingsField {
    std::string_view name; // control name, or a kebab-case name from the field's meaning
    uint32_t offset = 0;
    FieldType type = FieldType::Byte;
    uint32_t capacity = 0; // Text: characters after the length byte; Block: bytes
    int64_t numberDefault = 0;
    std::string_view textDefault;
    std::string_view meaning;
    bool inverted = false; // 1 means the check box is cleared
    // After a load from a file: a stored 0 becomes `loadDefault`; an empty text
    // becomes `textDefault`.
    bool hasLoadDefault = false;
    int64_t loadDefault = 0;
    bool loadDefaultFromLinkTimeout = false; // a stored 0 becomes the link time-out in seconds
    uint32_t normaliseCut = 0;      // non-zero: a list normalised on load and cut to this length
    bool zeroStoresDefault = false; // storing 0 stores the default instead
    bool hostName = false;          // must be a host name the console accepts
    bool readOnly = false;          // owned by another part of the store
    int64_t minimum = 0;
    int64_t maximum = 0;

    // Bytes the field occupies in the record.
    constexpr uint32_t Width() const {
        switch (type) {
        case FieldType::Byte:
        case FieldType::Bool:
            return 1;
        case FieldType::Word:
            return 2;
        case FieldType::Int32:
            return 4;
        case FieldType::Text:
            return capacity + 1;
        case FieldType::Block:
            return capacity;
        }
        return 0;
    }
    constexpr bool IsNumber() const { return type != FieldType::Text && type != FieldType::Block; }

    constexpr SettingsField Inverted() const {
        auto f = *this;
        f.inverted = true;
        return f;
    }
    constexpr SettingsField LoadDefault(int64_t value) const {
        auto f = *this;
        f.hasLoadDefault = true;
        f.loadDefault = value;
        return f;
    }
    constexpr SettingsField LoadDefault() const {
        auto f = *this;
        f.hasLoadDefault = true;
        return f;
    }
    constexpr SettingsField LoadDefaultFromLinkTimeout() const {
        auto f = *this;
        f.loadDefaultFromLinkTimeout = true;
        return f;
    }
    constexpr SettingsField Normalised(uint32_t cut) const {
        auto f = *this;
        f.normaliseCut = cut;
        return f;
    }
    constexpr SettingsField ZeroStoresDefault() const {
        auto f = *this;
        f.zeroStoresDefault = true;
        return f;
    }
    constexpr SettingsField HostName() const {
        auto f = *this;
        f.hostName = true;
        return f;
    }
    constexpr SettingsField ReadOnly() const {
        auto f = *this;
        f.readOnly = true;
        return f;
    }
    constexpr SettingsField Range(int64_t lo, int64_t hi) const {
        auto f = *this;
        f.minimum = lo;
        f.maximum = hi;
        return f;
    }
};

// Every field, in the order of their offsets.
std::span<const SettingsField> SettingsFieldTable();

// A text field of the record that code reads or writes by name: where it
// lies and how many characters it holds, so that no caller repeats the
// capacity beside the offset. Each one is checked against the table at
// compile time.
struct SettingsTextField {
    uint32_t offset;
    uint32_t capacity;
};
namespace SettingsText {
constexpr SettingsTextField HostNameEdit{SettingsOffset::HostNameEdit, 127};
constexpr SettingsTextField ServiceIDEdit{SettingsOffset::ServiceIDEdit, 2};
constexpr SettingsTextField TemporaryDirectory{SettingsOffset::TemporaryDirectory, 255};
constexpr SettingsTextField MailDirectory{SettingsOffset::MailDirectory, 255};
constexpr SettingsTextField LogsDirectory{SettingsOffset::LogsDirectory, 255};
constexpr SettingsTextField SMTPServerEdit{SettingsOffset::SMTPServerEdit, 127};
constexpr SettingsTextField DNSEdit{SettingsOffset::DNSEdit, 127};
constexpr SettingsTextField ConnectionEdit{SettingsOffset::ConnectionEdit, 255};
constexpr SettingsTextField AllowRelayEdit{SettingsOffset::AllowRelayEdit, 255};
} // namespace SettingsText

// A number field of the record that code reads or writes by name: where it
// lies, and through its type how many bytes it holds and how they read
// (little-endian; 32-bit numbers are signed). Each one is checked against the
// table at compile time.
template <class T> struct SettingsNumberField {
    static_assert(std::is_same_v<T, uint8_t> || std::is_same_v<T, uint16_t> ||
                      std::is_same_v<T, int32_t>,
                  "settings numbers are bytes, words or 32-bit numbers");
    using Value = T;
    static constexpr uint32_t bytes = sizeof(T);
    uint32_t offset;
};
using SettingsByteField = SettingsNumberField<uint8_t>;
using SettingsWordField = SettingsNumberField<uint16_t>;
using SettingsInt32Field = SettingsNumberField<int32_t>;

// A flag of the record: one byte, on when it is not 0 (as stored; a flag the
// console shows inverted is still read as stored).
struct SettingsFlagField {
    static constexpr uint32_t bytes = 1;
    uint32_t offset;
};

namespace SettingsNumber {
namespace O = SettingsOffset;
constexpr SettingsFlagField ODBCPasswordEncryption{O::ODBCPasswordEncryption};
constexpr SettingsFlagField MultiThreadODBC{O::MultiThreadODBC};
constexpr SettingsFlagField LDAPSharedAddresbook{O::LDAPSharedAddresbook};
constexpr SettingsFlagField DomainIPShielding{O::DomainIPShielding};
constexpr SettingsInt32Field MemoryModeCache{O::MemoryModeCache};
constexpr SettingsWordField SessTimeOut{O::SessTimeOut};
constexpr SettingsWordField POP3PortEdit{O::POP3PortEdit};
constexpr SettingsWordField SMTPPortEdit{O::SMTPPortEdit};
constexpr SettingsWordField ControlPortEdit{O::ControlPortEdit};
constexpr SettingsWordField IMAP4PortEdit{O::IMAP4PortEdit};
constexpr SettingsFlagField UseDNSCheck{O::UseDNSCheck};
constexpr SettingsByteField AntivirusOption{O::AntivirusOption};
constexpr SettingsWordField SMTPSSLPortEdit{O::SMTPSSLPortEdit};
constexpr SettingsFlagField AntivirusActive{O::AntivirusActive};
constexpr SettingsFlagField UseWelcomeBox{O::UseWelcomeBox};
constexpr SettingsFlagField MultiCPU{O::MultiCPU}; // the console shows it inverted
constexpr SettingsFlagField UseAccountDefaults{O::UseAccountDefaults};
constexpr SettingsFlagField SearchAlias{O::SearchAlias};
constexpr SettingsInt32Field OutgoingPacketEdit{O::OutgoingPacketEdit};
constexpr SettingsInt32Field IncomingPacketEdit{O::IncomingPacketEdit};
constexpr SettingsInt32Field LogCacheSize{O::LogCacheSize};
constexpr SettingsFlagField LogODBC{O::LogODBC};
constexpr SettingsFlagField EmailLogin{O::EmailLogin};
constexpr SettingsByteField AccountStorageType{O::AccountStorageType};
constexpr SettingsFlagField ConvertAuth{O::ConvertAuth};
constexpr SettingsFlagField PasswordPolicyActive{O::PasswordPolicyActive};
constexpr SettingsByteField PasswordMinimumLength{O::PasswordMinimumLength};
constexpr SettingsByteField PasswordSpecialCharacters{O::PasswordSpecialCharacters};
constexpr SettingsFlagField DomainTableFormat{O::DomainTableFormat};
constexpr SettingsInt32Field DomainCount{O::DomainCount};
constexpr SettingsFlagField UseAVPluginBox{O::UseAVPluginBox};
constexpr SettingsFlagField LDAPCheckBox{O::LDAPCheckBox};
constexpr SettingsInt32Field EtrnEntryCount{O::EtrnEntryCount};
} // namespace SettingsNumber

// The antivirus and antispam fields that the policy windows edit.
namespace SettingsNumber {
constexpr SettingsByteField AntispamEngineMode{O::AntispamEngineMode};
constexpr SettingsByteField AntivirusUpdateInterval{O::AntivirusUpdateInterval};
constexpr SettingsFlagField AntivirusAttachmentsOption{O::AntivirusAttachmentsOption};
constexpr SettingsFlagField ExternalAV{O::ExternalAV}; // 0: external filters in use
constexpr SettingsByteField AntivirusFlags{O::AntivirusFlags};
constexpr SettingsWordField AntivirusLogDeletion{O::AntivirusLogDeletion};
constexpr SettingsByteField AntivirusAction{O::AntivirusAction};
constexpr SettingsFlagField AllPartsBox{O::AllPartsBox};
constexpr SettingsFlagField QuarantineBox{O::QuarantineBox};
constexpr SettingsFlagField VirusInfoAdmin{O::VirusInfoAdmin};
constexpr SettingsFlagField InfoToRecipient{O::InfoToRecipient};
constexpr SettingsFlagField InfoToSenderBox{O::InfoToSenderBox};
constexpr SettingsByteField AntivirusLogMode{O::AntivirusLogMode};
constexpr SettingsFlagField CleanPossible{O::CleanPossible};
constexpr SettingsByteField AntivirusUpdateDays{O::AntivirusUpdateDays};
constexpr SettingsByteField AntivirusUpdateMode{O::AntivirusUpdateMode};
constexpr SettingsFlagField ActiveEnable{O::ActiveEnable};
constexpr SettingsWordField AntivirusUpdateTime{O::AntivirusUpdateTime};
} // namespace SettingsNumber
namespace SettingsText {
constexpr SettingsTextField QuarantineEdit{SettingsOffset::QuarantineEdit, 127};
constexpr SettingsTextField TriggerEdit{SettingsOffset::TriggerEdit, 50};
} // namespace SettingsText

// The field of that name (as `SettingsField::name`), or nullptr.
const SettingsField* FindSettingsField(std::string_view name);

// The field at exactly that offset, or nullptr.
const SettingsField* FindSettingsFieldAt(uint32_t offset);

} // namespace kestrova
