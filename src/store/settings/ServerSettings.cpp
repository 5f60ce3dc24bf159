/*
 * Implements the settings record: a XOR scrambler for its stored bytes, a constructor that writes
 * the field table's defaults, reads and writes chosen by each field description's type, and three
 * text rules the console applies. Number accessors act only on Byte, Bool, Word and Int32 fields
 * and text accessors only on Text fields, so any other type reads 0 or an empty text and writes
 * nothing.
 */
#include "store/settings/ServerSettings.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <cstring>

namespace kestrova {

namespace {

// ScrambleRecord XORs with these bytes, so only this same table turns a scrambled record back;
// changing it leaves earlier scrambled records unreadable.
constexpr std::array<uint8_t, 16> kScrambleKey{0x3C, 0x91, 0x5E, 0x0A, 0xD7, 0x42, 0xB8, 0x16,
                                               0x6F, 0xE3, 0x29, 0x84, 0x0D, 0x7B, 0xC5, 0x52};

// Every byte up to and including the space counts, so tabs, line ends and NUL are trimmed; bytes
// of 0x80 and above stay, because the char is read unsigned.
bool IsSpaceOrControl(char c) {
    return static_cast<unsigned char>(c) <= ' ';
}

std::string_view TrimView(std::string_view s) {
    while (!s.empty() && IsSpaceOrControl(s.front()))
        s.remove_prefix(1);
    while (!s.empty() && IsSpaceOrControl(s.back()))
        s.remove_suffix(1);
    return s;
}

} // namespace

int32_t ScrambleRecord(uint8_t* buffer, std::size_t length, int32_t phase) {
    // A negative phase wraps the same way a positive one does.
    const std::size_t start = static_cast<std::size_t>(((phase % 16) + 16) % 16);
    // Bytes up to the next key boundary one at a time, then 16 bytes at a time
    // as two machine words (the key rotated to the boundary, read in the host's
    // byte order so the XOR is the same byte for byte), then the rest.
    std::size_t i = 0;
    // Example: phase -3 gives start 13 and lead 3, so bytes 0 to 2 use key bytes 13 to 15 and byte
    // 3 lines up with key byte 0, where the word loop's unrotated key applies; phase 0 gives lead
    // 0.
    const std::size_t lead = std::min(length, (16 - start) % 16);
    for (; i < lead; ++i)
        buffer[i] ^= kScrambleKey[(i + start) % 16];
    uint64_t low = 0;
    uint64_t high = 0;
    std::memcpy(&low, kScrambleKey.data(), 8);
    std::memcpy(&high, kScrambleKey.data() + 8, 8);
    for (; i + 16 <= length; i += 16) {
        uint64_t a = 0;
        uint64_t b = 0;
        std::memcpy(&a, buffer + i, 8);
        std::memcpy(&b, buffer + i + 8, 8);
        a ^= low;
        b ^= high;
        std::memcpy(buffer + i, &a, 8);
        std::memcpy(buffer + i + 8, &b, 8);
    }
    for (; i < length; ++i)
        buffer[i] ^= kScrambleKey[(i + start) % 16];
    return 0;
}

TServerSettings::TServerSettings() {
    for (const SettingsField& field : SettingsFieldTable()) {
        if (field.type == FieldType::Text)
            SetTextOf(field, field.textDefault);
        else if (field.IsNumber())
            SetNumber(field, field.numberDefault);
    }
}

int64_t TServerSettings::Number(const SettingsField& field) const {
    switch (field.type) {
    case FieldType::Byte:
    case FieldType::Bool:
        return U8(field.offset);
    case FieldType::Word:
        return U16(field.offset);
    case FieldType::Int32:
        return I32(field.offset);
    case FieldType::Text:
    case FieldType::Block:
        break;
    }
    return 0;
}

void TServerSettings::SetNumber(const SettingsField& field, int64_t value) {
    // The value's two's-complement bits are cut to the field width: 300 in a Byte stores 44, 70000
    // in a Word stores 4464, and -1 in an Int32 stores -1.
    const auto bits = static_cast<uint64_t>(value);
    switch (field.type) {
    case FieldType::Byte:
    case FieldType::Bool:
        SetU8(field.offset, static_cast<uint8_t>(bits));
        break;
    case FieldType::Word:
        SetU16(field.offset, static_cast<uint16_t>(bits));
        break;
    case FieldType::Int32:
        SetI32(field.offset, static_cast<int32_t>(static_cast<uint32_t>(bits)));
        break;
    case FieldType::Text:
    case FieldType::Block:
        break;
    }
}

std::string TServerSettings::TextOf(const SettingsField& field) const {
    return field.type == FieldType::Text ? Text(field.offset, field.capacity) : std::string();
}

void TServerSettings::SetTextOf(const SettingsField& field, std::string_view text) {
    if (field.type == FieldType::Text)
        SetText(field.offset, field.capacity, text);
}

void TServerSettings::StoreNumber(const SettingsField& field, int64_t value) {
    // Only 0 is replaced; a negative or too large value still goes to SetNumber and is cut, never
    // checked against the field's range.
    if (value == 0 && field.zeroStoresDefault)
        value = field.numberDefault;
    SetNumber(field, value);
}

bool IsAcceptableHostName(std::string_view name) {
    const std::string_view trimmed = TrimView(name);
    return !trimmed.empty() && trimmed.find(' ') == std::string_view::npos &&
           trimmed.find(';') == std::string_view::npos;
}

std::string NormaliseList(std::string_view list) {
    const std::string_view trimmed = TrimView(list);
    std::string out;
    // Example: " a, b ,c " trims to "a, b ,c" and becomes "a;b;c"; a list holding neither
    // character comes back trimmed, with any tabs inside it kept.
    if (trimmed.find_first_of(", ") == std::string_view::npos)
        return std::string(trimmed);
    out.reserve(trimmed.size());
    for (char c : trimmed) {
        if (c == ',')
            out.push_back(';');
        else if (c != ' ')
            out.push_back(c);
    }
    return out;
}

bool IsVersionAtLeast(std::string_view version, std::string_view minimum) {
    // Stops at the first empty, non-numeric, partly numeric or over-65535 field, so that field and
    // later ones stay 0: "5.x.3" gives 5.0.0, "4.10" gives 4.10.0, and text after a third dot is
    // ignored.
    auto parse = [](std::string_view text) {
        std::array<uint16_t, 3> parts{0, 0, 0};
        for (auto& part : parts) {
            const std::size_t dot = text.find('.');
            const std::string_view field = text.substr(0, dot);
            uint16_t value = 0;
            const auto [end, ec] =
                std::from_chars(field.data(), field.data() + field.size(), value);
            if (field.empty() || ec != std::errc() || end != field.data() + field.size())
                break;
            part = value;
            if (dot == std::string_view::npos)
                break;
            text.remove_prefix(dot + 1);
        }
        return parts;
    };
    // std::array compares element by element, so 4.10.0 counts as at least 4.9.9, although "4.10"
    // sorts before "4.9" as text.
    return parse(version) >= parse(minimum);
}

} // namespace kestrova
