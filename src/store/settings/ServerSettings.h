#pragma once
// The global settings record of the suite: 20344 bytes, packed, little-endian,
// stored scrambled in settings.cfg and carried whole over the remote link.

#include "store/settings/SettingsFields.h"
#include "support/ByteRecord.h"

#include <string>
#include <type_traits>

namespace kestrova {

// XORs `length` bytes in place with the 16-byte key table, starting at key
// byte `phase` mod 16. Its own inverse. Returns 0.
int32_t ScrambleRecord(uint8_t* buffer, std::size_t length, int32_t phase);

class TServerSettings : public ByteRecord<ServerSettingsSize> {
public:
    // A record holding the built-in defaults of a new installation.
    TServerSettings();

    // Reads and writes by field description: numbers as stored (not inverted),
    // texts as stored bytes.
    int64_t Number(const SettingsField& field) const;
    void SetNumber(const SettingsField& field, int64_t value); // keeps the low bytes
    std::string TextOf(const SettingsField& field) const;
    void SetTextOf(const SettingsField& field, std::string_view text); // cut to capacity

    // Stores a value as the console's controls do: a field whose store rule
    // says "saving 0 stores the default" stores its default for 0.
    void StoreNumber(const SettingsField& field, int64_t value);

    // Named text fields (SettingsText), read and written with their capacity.
    using ByteRecord::SetText;
    using ByteRecord::Text;
    std::string Text(SettingsTextField field) const { return Text(field.offset, field.capacity); }
    void SetText(SettingsTextField field, std::string_view text) {
        SetText(field.offset, field.capacity, text);
    }

    // Named number fields (SettingsNumber), read and written with their
    // width.
    template <class T> T Value(SettingsNumberField<T> field) const {
        if constexpr (sizeof(T) == 1)
            return U8(field.offset);
        else if constexpr (sizeof(T) == 2)
            return U16(field.offset);
        else
            return I32(field.offset);
    }
    template <class T> void SetValue(SettingsNumberField<T> field, std::type_identity_t<T> value) {
        if constexpr (sizeof(T) == 1)
            SetU8(field.offset, value);
        else if constexpr (sizeof(T) == 2)
            SetU16(field.offset, value);
        else
            SetI32(field.offset, value);
    }
    // Named flags: on when the stored byte is not 0; the byte itself for a
    // copy that keeps it as it is.
    bool IsOn(SettingsFlagField field) const { return Bool(field.offset); }
    void SetOn(SettingsFlagField field, bool on) { SetBool(field.offset, on); }
    uint8_t Value(SettingsFlagField field) const { return U8(field.offset); }
    void SetValue(SettingsFlagField field, uint8_t stored) { SetU8(field.offset, stored); }

    // Frequently used fields.
    std::string HostName() const { return Text(SettingsText::HostNameEdit); }
    void SetHostName(std::string_view name) { SetText(SettingsText::HostNameEdit, name); }
    uint8_t AccountStorageType() const { return Value(SettingsNumber::AccountStorageType); }
    bool MultiThreadODBC() const { return IsOn(SettingsNumber::MultiThreadODBC); }
    bool LogODBC() const { return IsOn(SettingsNumber::LogODBC); }
    bool DomainIPShielding() const { return IsOn(SettingsNumber::DomainIPShielding); }
    uint16_t SessTimeOut() const { return Value(SettingsNumber::SessTimeOut); }
};

// The host-name rule of the settings: trimmed, the name must not be empty and
// must hold neither " " nor ";".
bool IsAcceptableHostName(std::string_view name);

// List normalisation of the settings: trim; when the text holds "," or " ",
// every "," becomes ";" and every space is removed.
std::string NormaliseList(std::string_view list);

// Version texts of the form "major.minor.release" compared field by field; a
// missing or non-numeric field and those after it count as 0.
bool IsVersionAtLeast(std::string_view version, std::string_view minimum);

} // namespace kestrova
