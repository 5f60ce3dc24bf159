/*
 * Owns one dlopen handle. Open loads the library, Symbol looks names up in it, and the destructor
 * or a move-assignment calls dlclose. Moves leave the source empty, so each handle is closed once.
 */
#include "platform/SharedLibrary.h"

#include <dlfcn.h>
#include <utility>

namespace kestrova::platform {

std::optional<SharedLibrary> SharedLibrary::Open(const std::string& fileName, std::string& why) {
    // RTLD_NOW binds every symbol at load, so unresolved ones fail here rather than at a later
    // call. RTLD_LOCAL keeps the library's symbols out of the global lookup that later loads use.
    void* handle = ::dlopen(fileName.c_str(), RTLD_NOW | RTLD_LOCAL | RTLD_NODELETE);
    if (!handle) {
        const char* reason = ::dlerror();
        // dlerror may return null; in that case a generic message naming the file is used.
        why = reason ? reason : "cannot load " + fileName;
        return std::nullopt;
    }
    return SharedLibrary(handle);
}

SharedLibrary::SharedLibrary(SharedLibrary&& other) noexcept
    : handle_(std::exchange(other.handle_, nullptr)) {}

SharedLibrary& SharedLibrary::operator=(SharedLibrary&& other) noexcept {
    if (this != &other) {
        // The library this object held is closed before it takes over the other's handle.
        if (handle_)
            ::dlclose(handle_);
        handle_ = std::exchange(other.handle_, nullptr);
    }
    return *this;
}

SharedLibrary::~SharedLibrary() {
    if (handle_)
        ::dlclose(handle_);
}

void* SharedLibrary::Symbol(const char* name) const {
    // A moved-from object answers nullptr rather than passing a null handle to dlsym.
    return handle_ ? ::dlsym(handle_, name) : nullptr;
}

} // namespace kestrova::platform
