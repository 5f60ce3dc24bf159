#pragma once
// A library loaded at run time by file name (the stand-in for LoadLibrary and
// GetProcAddress): opened by Open, its functions found by Symbol, released
// when the object goes away. A released library stays mapped (RTLD_NODELETE):
// libraries such as the LDAP client keep process-wide state of their own
// (SASL plug-ins, TLS contexts, handlers registered at load) that must not be
// unmapped under the process, and a later Open finds them ready.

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
