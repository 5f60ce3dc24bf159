#pragma once
// A domain's own settings: the 898-byte record of domain.cfg in the domain's
// directory, stored scrambled with phase 0. Its fields are one table (name,
// offset, type, range, the console control that edits it) used by the record's
// text form, `kestrova-admin domain set` and the domain editor.

#include "store/settings/SettingsFields.h"
#include "support/ByteRecord.h"
#include "support/Status.h"

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace kestrova {

constexpr std::size_t DomainConfigSize = 898;

namespace DomainConfigOffset {
enum : uint32_t {
    Description = 0,           // short string [56]
    DiskQuota = 57,            // int32, kB
    AntivirusScanning = 61,    // bool
    AccountLimit = 62,         // word
    DomainType = 64,           // byte, DomainKind
    DeliverTo = 65,            // short string [62]
    DefaultAlias = 128,        // short string [255], ";"-list
    AdminForward = 384,        // short string [255]
    ForwardUnknown = 640,      // bool: 0 reject, 1 forward
    ForwardUnknownTo = 641,    // short string [237]
    InstantAntiSpam = 879,     // bool
    DisableLogin = 880,        // bool
    UserMailboxSize = 881,     // int32, kB
    UserMBSendLimit = 885,     // int32, MB per day
    UserNumberSendLimit = 889, // int32, messages per day
    UserMaxMessageSize = 893,  // int32, kB
    InfoToAdmin = 897,         // bool
};
} // namespace DomainConfigOffset

// The kinds of domain (DomainType).
enum class DomainKind : uint8_t { Standard = 0, EtrnQueue = 1, Alias = 2, Backup = 3 };

// The aliases that reach the administrator of a domain whose domain.cfg
// cannot be read (and of a new domain).
constexpr std::string_view DefaultDomainAliases =
    "postmaster;admin;administrator;supervisor;hostmaster;webmaster";

class TDomainConfig : public ByteRecord<DomainConfigSize> {
public:
    std::string Description() const { return Text(DomainConfigOffset::Description, 56); }
    void SetDescription(std::string_view v) { SetText(DomainConfigOffset::Description, 56, v); }
    int32_t DiskQuota() const { return I32(DomainConfigOffset::DiskQuota); }
    void SetDiskQuota(int32_t v) { SetI32(DomainConfigOffset::DiskQuota, v); }
    bool AntivirusScanning() const { return Bool(DomainConfigOffset::AntivirusScanning); }
    void SetAntivirusScanning(bool v) { SetBool(DomainConfigOffset::AntivirusScanning, v); }
    uint16_t AccountLimit() const { return U16(DomainConfigOffset::AccountLimit); }
    void SetAccountLimit(uint16_t v) { SetU16(DomainConfigOffset::AccountLimit, v); }
    uint8_t DomainType() const { return U8(DomainConfigOffset::DomainType); }
    void SetDomainType(DomainKind v) {
        SetU8(DomainConfigOffset::DomainType, static_cast<uint8_t>(v));
    }
    std::string DeliverTo() const { return Text(DomainConfigOffset::DeliverTo, 62); }
    void SetDeliverTo(std::string_view v) { SetText(DomainConfigOffset::DeliverTo, 62, v); }
    std::string DefaultAlias() const { return Text(DomainConfigOffset::DefaultAlias, 255); }
    void SetDefaultAlias(std::string_view v) { SetText(DomainConfigOffset::DefaultAlias, 255, v); }
    std::string AdminForward() const { return Text(DomainConfigOffset::AdminForward, 255); }
    void SetAdminForward(std::string_view v) { SetText(DomainConfigOffset::AdminForward, 255, v); }
    bool ForwardUnknown() const { return Bool(DomainConfigOffset::ForwardUnknown); }
    void SetForwardUnknown(bool v) { SetBool(DomainConfigOffset::ForwardUnknown, v); }
    std::string ForwardUnknownTo() const { return Text(DomainConfigOffset::ForwardUnknownTo, 237); }
    void SetForwardUnknownTo(std::string_view v) {
        SetText(DomainConfigOffset::ForwardUnknownTo, 237, v);
    }
    bool InstantAntiSpam() const { return Bool(DomainConfigOffset::InstantAntiSpam); }
    void SetInstantAntiSpam(bool v) { SetBool(DomainConfigOffset::InstantAntiSpam, v); }
    bool DisableLogin() const { return Bool(DomainConfigOffset::DisableLogin); }
    void SetDisableLogin(bool v) { SetBool(DomainConfigOffset::DisableLogin, v); }
    int32_t UserMailboxSize() const { return I32(DomainConfigOffset::UserMailboxSize); }
    void SetUserMailboxSize(int32_t v) { SetI32(DomainConfigOffset::UserMailboxSize, v); }
    int32_t UserMBSendLimit() const { return I32(DomainConfigOffset::UserMBSendLimit); }
    void SetUserMBSendLimit(int32_t v) { SetI32(DomainConfigOffset::UserMBSendLimit, v); }
    int32_t UserNumberSendLimit() const { return I32(DomainConfigOffset::UserNumberSendLimit); }
    void SetUserNumberSendLimit(int32_t v) { SetI32(DomainConfigOffset::UserNumberSendLimit, v); }
    int32_t UserMaxMessageSize() const { return I32(DomainConfigOffset::UserMaxMessageSize); }
    void SetUserMaxMessageSize(int32_t v) { SetI32(DomainConfigOffset::UserMaxMessageSize, v); }
    bool InfoToAdmin() const { return Bool(DomainConfigOffset::InfoToAdmin); }
    void SetInfoToAdmin(bool v) { SetBool(DomainConfigOffset::InfoToAdmin, v); }
};
static_assert(sizeof(TDomainConfig) == DomainConfigSize);

// All zero except DefaultAlias: what a domain whose domain.cfg cannot be read
// shows, and what a new domain starts from.
TDomainConfig DefaultDomainConfig();

// --- domain.cfg bytes --------------------------------------------------------

enum class DomainConfigRead {
    Read,       // the record was read
    Missing,    // there is no domain.cfg: the record is as the caller prepared it
    Short,      // domain.cfg holds fewer than 898 bytes: the record is untouched
    Unreadable, // domain.cfg exists but could not be read: the record is untouched
    BadName,    // the domain's name cannot name a directory: nothing was read
};

// Takes the first record of domain.cfg bytes (scrambled as stored). Fewer
// than 898 bytes leave `record` as it was and give Short; bytes after the
// record are ignored.
DomainConfigRead DomainConfigFromBytes(std::string_view scrambledBytes, TDomainConfig& record);

// The record scrambled for domain.cfg.
std::string ScrambledDomainConfigBytes(const TDomainConfig& record);

// --- field table -------------------------------------------------------------

struct DomainConfigField {
    std::string_view name;    // the record's field name ("Description")
    std::string_view control; // the domain editor's control that edits it
    uint32_t offset = 0;
    FieldType type = FieldType::Byte; // Bool, Byte, Word, Int32 or Text
    uint32_t capacity = 0;            // Text: characters after the length byte
    int64_t minimum = 0;
    int64_t maximum = 0;
    std::string_view meaning;
};

// Every field of TDomainConfig, in the order of their offsets.
std::span<const DomainConfigField> DomainConfigFieldTable();

// The field of that name (exactly as DomainConfigField::name), or nullptr.
const DomainConfigField* FindDomainConfigField(std::string_view name);

// Numbers as stored (booleans 0 or 1), texts as the stored Latin-1 bytes.
std::string DomainConfigValueText(const TDomainConfig& record, const DomainConfigField& field);
int64_t DomainConfigNumber(const TDomainConfig& record, const DomainConfigField& field);

// Checks `text` against the field (a whole number in range, or a text that
// fits) and stores it. On failure the record is unchanged and the message
// says what was wrong.
Status SetDomainConfigValueFromText(TDomainConfig& record, const DomainConfigField& field,
                                    std::string_view text);

// --- the one-entry read cache ------------------------------------------------

// The last domain settings read or written, by table index, so that reading
// the same domain again costs no file read or command. Forgotten whenever the
// indexes of the table change.
class DomainConfigCache {
public:
    const TDomainConfig* Find(int32_t index) const {
        return index_ && *index_ == index ? &record_ : nullptr;
    }
    void Remember(int32_t index, const TDomainConfig& record) {
        index_ = index;
        record_ = record;
    }
    void Forget() { index_.reset(); }

private:
    std::optional<int32_t> index_;
    TDomainConfig record_;
};

} // namespace kestrova
