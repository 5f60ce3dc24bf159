/*
 * Converts settings fields between their stored form in a TServerSettings and text: a type name
 * for each field, its current value as text, and a checked parse that writes a value back. Text
 * fields are copied as they are, block fields as two lower-case hex digits per byte, and every
 * other type as a whole number. A parse checks the whole input before it changes anything.
 */
#include "store/SettingsText.h"

#include <charconv>

namespace kestrova {

namespace {

constexpr char kHexDigits[] = "0123456789abcdef";

// Gives the value of one hexadecimal digit in either case, or -1 for any other character: 'B'
// gives 11 and 'g' gives -1.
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
    // Reached only for a type value outside the listed enumerators, which then gets an empty name.
    return "";
}

std::string SettingsValueText(const TServerSettings& settings, const SettingsField& field) {
    switch (field.type) {
    case FieldType::Text:
        return settings.TextOf(field);
    case FieldType::Block: {
        std::string hex;
        hex.reserve(field.capacity * 2);
        for (uint32_t i = 0; i < field.capacity; ++i) {
            const uint8_t b = settings.U8(field.offset + i);
            // Each byte is written as its high nibble and then its low nibble, so a byte 0x3A
            // gives "3a", and a capacity of 4 gives 8 characters.
            hex.push_back(kHexDigits[b >> 4]);
            hex.push_back(kHexDigits[b & 15]);
        }
        return hex;
    }
    default:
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
        if (text.size() > field.capacity)
            return Status::Failure(name + " holds at most " + std::to_string(field.capacity) +
                                   " characters, got " + std::to_string(text.size()));
        if (field.hostName && !IsAcceptableHostName(text))
            return Status::Failure(name + " must be a host name: not empty, without spaces or \";\"");
        settings.SetTextOf(field, text);
        return Status::Ok();
    case FieldType::Block: {
        if (text.size() != field.capacity * 2)
            return Status::Failure(name + " takes exactly " + std::to_string(field.capacity * 2) +
                                   " hexadecimal digits, got " + std::to_string(text.size()));
        // Every digit is checked before any byte is written, so one bad digit leaves the whole
        // block as it was.
        for (uint32_t i = 0; i < field.capacity; ++i) {
            const int hi = HexDigit(text[2 * i]);
            const int lo = HexDigit(text[2 * i + 1]);
            if (hi < 0 || lo < 0)
                return Status::Failure(name + " takes hexadecimal digits only");
        }
        for (uint32_t i = 0; i < field.capacity; ++i)
            settings.SetU8(field.offset + i,
                           static_cast<uint8_t>(HexDigit(text[2 * i]) * 16 + HexDigit(text[2 * i + 1])));
        return Status::Ok();
    }
    default:
        break;
    }
    int64_t value = 0;
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    // A value must use every character: "12x" parses 12 but stops short of the end, so it fails.
    // from_chars also rejects a leading '+' or space, and it rejects a value too large for int64.
    if (text.empty() || ec != std::errc() || end != text.data() + text.size())
        return Status::Failure(name + " takes a whole number, got \"" + std::string(text) + "\"");
    // Both bounds are inclusive: with minimum 0 and maximum 255, 255 is stored and 256 fails.
    if (value < field.minimum || value > field.maximum)
        return Status::Failure(name + " must lie between " + std::to_string(field.minimum) +
                               " and " + std::to_string(field.maximum) + ", got " +
                               std::to_string(value));
    settings.StoreNumber(field, value);
    return Status::Ok();
}

} // namespace kestrova
