#include "platform/AntivirusPlugin.h"

#include "platform/Host.h"

#include <sys/stat.h>

namespace kestrova::platform {

std::string AntivirusPlugin::DefaultFile() {
    return ExecutableDirectory() + kAntivirusPluginLibrary;
}

bool AntivirusPlugin::Load() {
    if (library_)
        return true;
    // Code runs with the administrator's rights: a library that others
    // than its owner may replace is not loaded, and neither is anything
    // that is not a plain file.
    struct stat st {};
    if (::stat(fileName_.c_str(), &st) != 0) {
        problem_ = "the plug-in library is not installed: " + fileName_;
        return false;
    }
    if (!S_ISREG(st.st_mode)) {
        problem_ = "the plug-in library is not a file: " + fileName_;
        return false;
    }
    if ((st.st_mode & (S_IWGRP | S_IWOTH)) != 0) {
        problem_ = "the plug-in library is writable by others and is not loaded: " + fileName_;
        return false;
    }
    // Loaded by its name, not through the descriptor: the loader knows a
    // library by the name it was opened with, and "/proc/self/fd/N" names
    // a different file each time the number is reused.
    std::string why;
    library_ = SharedLibrary::Open(fileName_, why);
    if (!library_) {
        problem_ = why;
        return false;
    }
    problem_.clear();
    return true;
}

AntivirusPlugin::Outcome AntivirusPlugin::ShowSettings(bool integratedEngineAvailable) {
    if (!Load())
        return Outcome::NoLibrary;
    using Entry = void (*)();
    const char* name = integratedEngineAvailable ? "ConfigPlug" : "PopUp";
    auto entry = reinterpret_cast<Entry>(library_->Symbol(name));
    if (!entry)
        return Outcome::NoExport;
    entry();
    return Outcome::Called;
}

} // namespace kestrova::platform
