#pragma once
// The product's key as the core reads it: the string value "InstallDir" that
// the installer records, kept in the same INI file the console keeps its own
// values in (the user's "Brenmoral/Kestrova MailServer.ini" below the
// configuration directory, or the file KESTROVA_CONSOLE_SETTINGS names).

#include <string>

namespace kestrova::platform {

// The host path of the key's file.
std::string ProductKeyFile();

// The value "InstallDir"; empty when the file or the value is missing.
std::string ProductInstallDir();

} // namespace kestrova::platform
