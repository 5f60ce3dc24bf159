#pragma once
// The numbers of the "Service Settings" dialog and how they are stored. The
// performance numbers must be whole decimal numbers; the others read an empty
// entry as 0. Every entry is checked before anything is stored, so a refused
// entry leaves the whole record as it was and names its field.

#include "support/Status.h"

#include <span>
#include <string_view>

namespace kestrova {

class TServerSettings;

// One number entry of the dialog: the field's name (`SettingsField::name`)
// and the text of its edit.
struct ServiceEntry {
    std::string_view field;
    std::string_view text;
};

// Whether the field is one of the performance numbers, which have no empty
// reading.
bool IsPerformanceNumber(std::string_view field);

// The label the dialog shows beside the field ("SMTP Max Client Channels:").
std::string_view ServiceEntryLabel(std::string_view field);

// Checks every entry; the first that is not a number it may hold fails with
// a message naming its field, and nothing is stored. Otherwise every entry is
// stored with the field's store rule (0 stores the default where the field
// says so; the low bytes that fit the field are kept).
Status StoreServiceNumbers(TServerSettings& settings, std::span<const ServiceEntry> entries);

} // namespace kestrova
