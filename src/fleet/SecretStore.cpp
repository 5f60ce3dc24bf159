#include "fleet/SecretStore.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <dlfcn.h>
#include <mutex>
#include <sys/stat.h>

namespace kestrova::fleet {

namespace {

// The few types of libsecret and GLib the calls below pass, as the
// libraries' stable interface lays them out.
struct GError {
    std::uint32_t domain;
    int code;
    char* message;
};

enum SecretSchemaFlags { kSchemaNone = 0 };
enum SecretSchemaAttributeType { kAttributeString = 0 };

struct SecretSchemaAttribute {
    const char* name;
    SecretSchemaAttributeType type;
};

struct SecretSchema {
    const char* name;
    SecretSchemaFlags flags;
    SecretSchemaAttribute attributes[32];
    int reserved;
    void* reserved1;
    void* reserved2;
    void* reserved3;
    void* reserved4;
    void* reserved5;
    void* reserved6;
    void* reserved7;
};

using StoreFn = int (*)(const SecretSchema*, const char* collection, const char* label,
                        const char* password, void* cancellable, GError** error, ...);
using LookupFn = char* (*)(const SecretSchema*, void* cancellable, GError** error, ...);
using ClearFn = int (*)(const SecretSchema*, void* cancellable, GError** error, ...);
using FreeFn = void (*)(char*);
using ErrorFreeFn = void (*)(GError*);

struct Library {
    StoreFn store = nullptr;
    LookupFn lookup = nullptr;
    ClearFn clear = nullptr;
    FreeFn free = nullptr;
    ErrorFreeFn errorFree = nullptr;
    std::string why;
    bool Loaded() const { return store && lookup && clear && free && errorFree; }
};

constexpr const char* kLibrary = "libsecret-1.so.0";
constexpr const char* kApplication = "kestrova-admin";

// Loaded once per process and never unloaded (GLib does not unload cleanly).
const Library& Load() {
    static Library library;
    static std::once_flag once;
    std::call_once(once, [] {
        void* handle = ::dlopen(kLibrary, RTLD_NOW | RTLD_LOCAL);
        if (!handle) {
            const char* reason = ::dlerror();
            library.why = std::string("cannot load ") + kLibrary + (reason ? ": " : "") +
                          (reason ? reason : "");
            return;
        }
        // GLib's functions are found through libsecret's own dependencies.
        library.store = reinterpret_cast<StoreFn>(::dlsym(handle, "secret_password_store_sync"));
        library.lookup = reinterpret_cast<LookupFn>(::dlsym(handle, "secret_password_lookup_sync"));
        library.clear = reinterpret_cast<ClearFn>(::dlsym(handle, "secret_password_clear_sync"));
        library.free = reinterpret_cast<FreeFn>(::dlsym(handle, "secret_password_free"));
        library.errorFree = reinterpret_cast<ErrorFreeFn>(::dlsym(handle, "g_error_free"));
        if (!library.Loaded())
            library.why = std::string(kLibrary) + " lacks the password functions";
    });
    return library;
}

const SecretSchema& Schema() {
    static const SecretSchema schema = [] {
        SecretSchema made{};
        made.name = "org.kestrova.Admin.Server";
        made.flags = kSchemaNone;
        made.attributes[0] = {"application", kAttributeString};
        made.attributes[1] = {"server", kAttributeString};
        made.attributes[2] = {"user", kAttributeString};
        made.attributes[3] = {"address", kAttributeString};
        return made;
    }();
    return schema;
}

// The library when a session bus is named and it loads; else `result` says
// why not.
const Library* Ready(SecretResult& result) {
    if (!SessionBusNamed()) {
        result = {SecretOutcome::Unavailable, "no session bus"};
        return nullptr;
    }
    const Library& library = Load();
    if (!library.Loaded()) {
        result = {SecretOutcome::Unavailable, library.why};
        return nullptr;
    }
    return &library;
}

SecretResult FromError(const Library& library, GError* error) {
    SecretResult result{SecretOutcome::Failed, "the secret store failed"};
    if (error) {
        if (error->message)
            result.why = std::string("the secret store: ") + error->message;
        library.errorFree(error);
    }
    return result;
}

} // namespace

bool SessionBusNamed() {
    if (const char* address = std::getenv("DBUS_SESSION_BUS_ADDRESS"); address && *address)
        return true;
    const char* runtime = std::getenv("XDG_RUNTIME_DIR");
    if (!runtime || !*runtime)
        return false;
    struct stat info {};
    return ::stat((std::string(runtime) + "/bus").c_str(), &info) == 0 && S_ISSOCK(info.st_mode);
}

SecretResult StoreServerPassword(const ServerEntry& entry, std::string_view password) {
    SecretResult result;
    const Library* library = Ready(result);
    if (!library)
        return result;
    const std::string secret(password);
    if (secret.find('\0') != std::string::npos)
        return {SecretOutcome::Failed, "a password holds no NUL character"};
    const std::string address = entry.Address();
    const std::string label = "kestrova-admin: " + entry.user + " on " + entry.name + " (" +
                              address + ")";
    GError* error = nullptr;
    // The default collection (the login keyring of a desktop session).
    const int stored = library->store(&Schema(), nullptr, label.c_str(), secret.c_str(), nullptr,
                                      &error, "application", kApplication, "server",
                                      entry.name.c_str(), "user", entry.user.c_str(), "address",
                                      address.c_str(), static_cast<const char*>(nullptr));
    if (!stored || error)
        return FromError(*library, error);
    return {SecretOutcome::Done, {}};
}

SecretResult LookUpServerPassword(const ServerEntry& entry, std::string& password) {
    password.clear();
    SecretResult result;
    const Library* library = Ready(result);
    if (!library)
        return result;
    const std::string address = entry.Address();
    GError* error = nullptr;
    char* found = library->lookup(&Schema(), nullptr, &error, "application", kApplication,
                                  "server", entry.name.c_str(), "user", entry.user.c_str(),
                                  "address", address.c_str(), static_cast<const char*>(nullptr));
    if (error) {
        if (found)
            library->free(found);
        return FromError(*library, error);
    }
    if (!found)
        return {SecretOutcome::NotFound, "no password stored for " + entry.name};
    password.assign(found);
    // secret_password_free overwrites the library's copy before freeing it.
    library->free(found);
    return {SecretOutcome::Done, {}};
}

SecretResult ForgetServerPassword(std::string_view name) {
    SecretResult result;
    const Library* library = Ready(result);
    if (!library)
        return result;
    const std::string server(name);
    GError* error = nullptr;
    library->clear(&Schema(), nullptr, &error, "application", kApplication, "server",
                   server.c_str(), static_cast<const char*>(nullptr));
    if (error)
        return FromError(*library, error);
    return {SecretOutcome::Done, {}};
}

} // namespace kestrova::fleet
