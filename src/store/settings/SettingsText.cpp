/*
 * Converts settings fields between their stored form and text. FieldTypeName labels a field's type
 * and SettingsValueText renders a value. SetSettingsValueFromText validates text and stores it,
 * checking the read-only flag first and then the type's own rules.
 */
#include "store/settings/SettingsText.h"

#include "store/settings/FieldText.h"

namespace kestrova {


std::string_view FieldTypeName(const SettingsField& field) {
    switch (field.type) {
    case FieldType::Byte:
        return "byte";
    case FieldType::Bool:
        return field.inverted ? "bool-inverted" : "bool";
    case FieldType::Word:
        return "word";
    case FieldType::Int32:
        return "int32";
    case FieldType::Text:
        return "text";
    case FieldType::Block:
        return "block";
    }
    // Reached only for a type value outside the listed cases.
    return "";
}

std::string SettingsValueText(const TServerSettings& settings, const SettingsField& field) {
    switch (field.type) {
    case FieldType::Text:
        return settings.TextOf(field);
    case FieldType::Block:
        return FieldBytesToHex(
            std::span<const uint8_t>(settings.Data() + field.offset, field.capacity));
    default:
        // Byte, Bool, Word and Int32 all render in decimal through Number.
        return std::to_string(settings.Number(field));
    }
}

Status SetSettingsValueFromText(TServerSettings& settings, const SettingsField& field,
                                std::string_view text) {
    const std::string name(field.name);
    if (field.readOnly)
        return Status::Failure(name + " is kept by the domain table and cannot be set directly");
    switch (field.type) {
    case FieldType::Text:
        // Length against capacity is checked first, then the host-name rule, and only then is
        // anything written, so a failure returns with the record unchanged.
        if (Status length = CheckFieldTextLength(field.name, text, field.capacity); !length)
            return length;
        if (field.hostName && !IsAcceptableHostName(text))
            return Status::Failure(name + " must be a host name: not empty, without spaces or \";\"");
        settings.SetTextOf(field, text);
        return Status::Ok();
    case FieldType::Block:
        // The hex digits are decoded directly into the field's capacity bytes of the record.
        return FieldBytesFromHex(field.name, text,
                                 std::span<uint8_t>(settings.Data() + field.offset, field.capacity));
    default:
        break;
    }
    int64_t value = 0;
    // Number types are parsed against the field's minimum and maximum before StoreNumber applies
    // the field's store rules.
    if (Status number = ParseFieldNumber(field.name, text, field.minimum, field.maximum, value);
        !number)
        return number;
    settings.StoreNumber(field, value);
    return Status::Ok();
}

} // namespace kestrova
