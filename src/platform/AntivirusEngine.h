#pragma once
// The integrated antivirus engine of this machine: ClamAV's libclamav,
// loaded at run time when it is installed. The console and the Control
// service only ask it for its version and for the state of its signature
// databases; without the library the engine is not available.

#include <cstdint>
#include <string>

namespace kestrova::platform {

// The library's file name, as the dynamic loader looks it up.
inline constexpr const char* kAntivirusEngineLibrary = "libclamav.so.12";

struct AntivirusEngineInfo {
    bool available = false; // the library loaded and initialised
    std::string version;    // the library's version text
    // The newest signature database's date as hexadecimal digits DDMMYY
    // (7 May 2012 is 0x070512), so its last six hexadecimal digits read as
    // the date; 0 when there is no database.
    int32_t date = 0;
    int32_t count = 0;     // signatures loaded from the database directory
    std::string databases; // the directory the databases were read from
    std::string problem;   // why the engine is not available
};

// Loads the engine (once per process) and reads the signature databases of
// `databaseDirectory` (host form; empty: the library's own directory). An
// empty `library` means kAntivirusEngineLibrary; the Control service and the
// tests may name another file.
// Whether the engine library loads and initialises (once per process).
bool AntivirusEngineAvailable(const std::string& library = {});

AntivirusEngineInfo QueryAntivirusEngine(const std::string& databaseDirectory,
                                         const std::string& library = {});

} // namespace kestrova::platform
