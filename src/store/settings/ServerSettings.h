#pragma once
// The global settings record of the suite: 20344 bytes, packed, little-endian,
// stored scrambled in settings.cfg and carried whole over the remote link.

#include "store/settings/SettingsFields.h"
#include "support/ByteRecord.h"

#include <string>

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

    // Frequently used fields.
    std::string HostName() const { return Text(SettingsText::HostNameEdit); }
    void SetHostName(std::string_view name) { SetText(SettingsText::HostNameEdit, name); }
    uint8_t AccountStorageType() const { return U8(SettingsOffset::AccountStorageType); }
    bool MultiThreadODBC() const { return Bool(SettingsOffset::MultiThreadODBC); }
    bool LogODBC() const { return Bool(SettingsOffset::LogODBC); }
    bool DomainIPShielding() const { return Bool(SettingsOffset::DomainIPShielding); }
    uint16_t SessTimeOut() const { return U16(SettingsOffset::SessTimeOut); }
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
