#pragma once
// The text form of settings values, for the command-line tool and for tests:
// numbers in decimal (booleans as the stored byte, not inverted), texts as the
// stored Latin-1 bytes, blocks as hexadecimal digits.

#include "store/settings/ServerSettings.h"
#include "support/Status.h"

#include <string>
#include <string_view>

namespace kestrova {

std::string_view FieldTypeName(const SettingsField& field);

std::string SettingsValueText(const TServerSettings& settings, const SettingsField& field);

// Checks `text` against the field (type, range, capacity, the host-name rule)
// and stores it with the store rules the console applies. On failure the record
// is unchanged and the message says what was wrong.
Status SetSettingsValueFromText(TServerSettings& settings, const SettingsField& field,
                                std::string_view text);

} // namespace kestrova
