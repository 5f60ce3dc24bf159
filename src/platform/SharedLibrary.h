#pragma once
// A library loaded at run time by file name (the stand-in for LoadLibrary and
// GetProcAddress): opened by Open, its functions found by Symbol, unloaded
// when the object goes away.

#include <optional>
#include <string>
#include <string_view>

namespace kestrova::platform {

class SharedLibrary {
public:
    // Loads the library; nothing when it cannot be loaded, with the loader's
    // reason in `why`.
    static std::optional<SharedLibrary> Open(const std::string& fileName, std::string& why);

    SharedLibrary(SharedLibrary&& other) noexcept;
    SharedLibrary& operator=(SharedLibrary&& other) noexcept;
    SharedLibrary(const SharedLibrary&) = delete;
    SharedLibrary& operator=(const SharedLibrary&) = delete;
    ~SharedLibrary();

    // The address of the exported name; nullptr when the library lacks it.
    void* Symbol(const char* name) const;

private:
    explicit SharedLibrary(void* handle) : handle_(handle) {}
    void* handle_ = nullptr;
};

} // namespace kestrova::platform
