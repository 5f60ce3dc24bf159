/*
 * Describes each editable field of the fixed-size domain record by offset, type, range and text
 * capacity, and converts records to and from their stored bytes. DomainConfigFromBytes copies a
 * stored image into a record and runs ScrambleRecord over it in place, and
 * ScrambledDomainConfigBytes runs the same call over a copy on the way out. Callers find a field
 * by name in the constant table, read it with DomainConfigNumber or DomainConfigValueText, and
 * write it with SetDomainConfigValueFromText, which checks the text against the field's capacity
 * or range before anything is stored.
 */
#include "store/domains/DomainConfig.h"

#include "store/settings/FieldText.h"
#include "store/settings/ServerSettings.h"

#include <algorithm>
#include <array>

namespace kestrova {

namespace {

namespace D = DomainConfigOffset;

// Builds one table entry; the helpers below differ only in the type, range and capacity they pass.
constexpr DomainConfigField Field(uint32_t offset, std::string_view name, std::string_view control,
                                  FieldType type, int64_t lo, int64_t hi,
                                  std::string_view meaning) {
    DomainConfigField f;
    f.name = name;
    f.control = control;
    f.offset = offset;
    f.type = type;
    f.minimum = lo;
    f.maximum = hi;
    f.meaning = meaning;
    return f;
}
constexpr DomainConfigField Text(uint32_t offset, std::string_view name, std::string_view control,
                                 uint32_t capacity, std::string_view meaning) {
    // Text fields carry no numeric range; their only limit is the capacity.
    DomainConfigField f = Field(offset, name, control, FieldType::Text, 0, 0, meaning);
    f.capacity = capacity;
    return f;
}
constexpr DomainConfigField Bool(uint32_t offset, std::string_view name, std::string_view control,
                                 std::string_view meaning) {
    // Stored in one byte, but only 0 or 1 is accepted.
    return Field(offset, name, control, FieldType::Bool, 0, 1, meaning);
}
constexpr DomainConfigField Int32(uint32_t offset, std::string_view name, std::string_view control,
                                  std::string_view meaning) {
    // Allows the full 32-bit range, so the only bound is what fits in an int32.
    return Field(offset, name, control, FieldType::Int32, INT32_MIN, INT32_MAX, meaning);
}

// clang-format off
constexpr std::array kFields{
    Text(D::Description, "Description", "DescriptionEdit", 56, "Description of the domain."),
    Int32(D::DiskQuota, "DiskQuota", "DiskQuotaEdit", "Domain disk quota in kB."),
    Bool(D::AntivirusScanning, "AntivirusScanning", "DomainAVScanning", "Scan the domain's mail for viruses."),
    Field(D::AccountLimit, "AccountLimit", "AccountNumberEdit", FieldType::Word, 0, 65535, "Most accounts a domain administrator of this domain may create."),
    Field(D::DomainType, "DomainType", "DomainType", FieldType::Byte, 0, 3, "0 Standard, 1 ETRN/ATRN Queue, 2 Domain Alias, 3 Backup Domain."),
    Text(D::DeliverTo, "DeliverTo", "DomainToEdit", 62, "Target of an ETRN/ATRN queue, alias or backup domain."),
    Text(D::DefaultAlias, "DefaultAlias", "DefaultAlias", 255, "Aliases, separated by \";\", that reach the domain administrator."),
    Text(D::AdminForward, "AdminForward", "AdminForwardEdit", 255, "E-mail address of the domain administrator."),
    Bool(D::ForwardUnknown, "ForwardUnknown", "ForwardRadio", "Mail for unknown users: 0 rejected, 1 forwarded to ForwardUnknownTo."),
    Text(D::ForwardUnknownTo, "ForwardUnknownTo", "ForwardToEdit", 237, "Where mail for unknown users is forwarded."),
    Bool(D::InstantAntiSpam, "InstantAntiSpam", "DomainAntiSpam", "Instant Anti Spam for the domain."),
    Bool(D::DisableLogin, "DisableLogin", "DisableAllUsers", "No account of the domain may log in."),
    Int32(D::UserMailboxSize, "UserMailboxSize", "DomainMailboxSize", "Mailbox size of each of the domain's users in kB."),
    Int32(D::UserMBSendLimit, "UserMBSendLimit", "DomainMBLimit", "Send limit of each user in MB per day."),
    Int32(D::UserNumberSendLimit, "UserNumberSendLimit", "DomainNumberLimit", "Number of messages each user may send per day."),
    Int32(D::UserMaxMessageSize, "UserMaxMessageSize", "DomainMaxMsgLimit", "Largest message of each user in kB."),
    Bool(D::InfoToAdmin, "InfoToAdmin", "InfoToAdminBox", "Tell the administrator about mail for unknown users."),
};
// clang-format on

} // namespace

// Differs from a default-constructed record only in its alias list.
TDomainConfig DefaultDomainConfig() {
    TDomainConfig record;
    record.SetDefaultAlias(DefaultDomainAliases);
    return record;
}

DomainConfigRead DomainConfigFromBytes(std::string_view scrambledBytes, TDomainConfig& record) {
    // A short file is a damaged or half-written record: none of it is taken.
    if (scrambledBytes.size() < DomainConfigSize)
        return DomainConfigRead::Short;
    // Longer input is accepted and only the first DomainConfigSize bytes are used; on Short the
    // record is left exactly as it was.
    std::copy_n(reinterpret_cast<const uint8_t*>(scrambledBytes.data()), DomainConfigSize,
                record.Data());
    ScrambleRecord(record.Data(), DomainConfigSize, 0);
    return DomainConfigRead::Read;
}

std::string ScrambledDomainConfigBytes(const TDomainConfig& record) {
    // Works on a copy, so the caller's record stays readable afterwards.
    std::string out(reinterpret_cast<const char*>(record.Data()), DomainConfigSize);
    ScrambleRecord(reinterpret_cast<uint8_t*>(out.data()), out.size(), 0);
    return out;
}

std::span<const DomainConfigField> DomainConfigFieldTable() {
    // The span refers to the static table, so it stays valid for the program's life.
    return kFields;
}

const DomainConfigField* FindDomainConfigField(std::string_view name) {
    // Finds an exact, case-sensitive match by linear search and returns null when no field has the
    // name.
    for (const DomainConfigField& field : kFields) {
        if (field.name == name)
            return &field;
    }
    return nullptr;
}

int64_t DomainConfigNumber(const TDomainConfig& record, const DomainConfigField& field) {
    // Reads as many bytes as the type takes: one for Bool and Byte, two for Word, four for Int32;
    // a Text field gives 0.
    switch (field.type) {
    case FieldType::Bool:
    case FieldType::Byte:
        return record.U8(field.offset);
    case FieldType::Word:
        return record.U16(field.offset);
    case FieldType::Int32:
        return record.I32(field.offset);
    default:
        return 0;
    }
}

std::string DomainConfigValueText(const TDomainConfig& record, const DomainConfigField& field) {
    if (field.type == FieldType::Text)
        return record.Text(field.offset, field.capacity);
    // Numbers are written in decimal, so a Bool shows as 0 or 1.
    return std::to_string(DomainConfigNumber(record, field));
}

Status SetDomainConfigValueFromText(TDomainConfig& record, const DomainConfigField& field,
                                    std::string_view text) {
    const std::string name(field.name);
    if (field.type == FieldType::Text) {
        // Nothing is written before this check, so a rejected value leaves the record untouched.
        if (Status length = CheckFieldTextLength(field.name, text, field.capacity); !length)
            return length;
        record.SetText(field.offset, field.capacity, text);
        return Status::Ok();
    }
    int64_t value = 0;
    // The value is parsed against the field's own minimum and maximum, e.g. 0 to 65535 for
    // AccountLimit, before the narrowing casts below.
    if (Status number = ParseFieldNumber(field.name, text, field.minimum, field.maximum, value);
        !number)
        return number;
    switch (field.type) {
    case FieldType::Bool:
    case FieldType::Byte:
        record.SetU8(field.offset, static_cast<uint8_t>(value));
        break;
    case FieldType::Word:
        record.SetU16(field.offset, static_cast<uint16_t>(value));
        break;
    case FieldType::Int32:
        record.SetI32(field.offset, static_cast<int32_t>(value));
        break;
    default:
        break;
    }
    return Status::Ok();
}

} // namespace kestrova
