#pragma once
// The antivirus plug-in: a library installed beside the programs whose
// exports show the plug-in's own settings window. It is loaded when the
// administrator first asks for it, not at start-up, and stays loaded.

#include "platform/SharedLibrary.h"

#include <optional>
#include <string>

namespace kestrova::platform {

// The library's file name in the program's directory.
inline constexpr const char* kAntivirusPluginLibrary = "libkestrova_popup.so";

class AntivirusPlugin {
public:
    // What happened to a request for the plug-in's settings.
    enum class Outcome {
        Called,    // the export ran
        NoLibrary, // the library is missing or refused (see Problem)
        NoExport,  // the library lacks the export
    };

    // `fileName`: the library as a host path.
    explicit AntivirusPlugin(std::string fileName) : fileName_(std::move(fileName)) {}

    // The library beside this program.
    static std::string DefaultFile();

    // Loads the library when it is not loaded yet (a library installed
    // after a failed attempt is found on the next one) and calls its export
    // "ConfigPlug" when the integrated engine is available, "PopUp"
    // otherwise, both without arguments.
    Outcome ShowSettings(bool integratedEngineAvailable);

    bool Loaded() const { return library_.has_value(); }
    // Why the library was not loaded at the last attempt.
    const std::string& Problem() const { return problem_; }
    const std::string& FileName() const { return fileName_; }

private:
    bool Load();

    std::string fileName_;
    std::optional<SharedLibrary> library_;
    std::string problem_;
};

} // namespace kestrova::platform
