/*
 * Keeps server passwords in the desktop secret store through libsecret, loaded with dlopen on
 * first use and kept for the process. Each public call first asks Ready for a session bus and a
 * loaded library. It then hands the library call to WithDeadline, which runs it on a detached
 * thread and waits at most Deadline() for its answer. The function table and the schema are
 * function-local statics built once and shared by every call and its thread. FromError turns a
 * library error into a SecretResult and frees it.
 */
#include "fleet/SecretStore.h"

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <dlfcn.h>
#include <functional>
#include <memory>
#include <mutex>
#include <sys/stat.h>
#include <thread>

namespace kestrova::fleet {

namespace {

// The few types of libsecret and GLib the calls below pass, as the
// libraries' stable interface lays them out.
struct GError {
    std::uint32_t domain;
    int code;
    // FromError reads this text; the whole GError is freed through errorFree.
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
    // Schema fills four entries; the rest stay zero from value-initialization.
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
using CancellableNewFn = void* (*)();
using CancelFn = void (*)(void*);
using UnrefFn = void (*)(void*);

// One table of entry points found by name, plus `why`, the text of the first loading failure.
struct Library {
    StoreFn store = nullptr;
    LookupFn lookup = nullptr;
    ClearFn clear = nullptr;
    FreeFn free = nullptr;
    ErrorFreeFn errorFree = nullptr;
    // GLib's cancellation, to end a call that outlived its deadline (the
    // deadline holds without them).
    CancellableNewFn cancellableNew = nullptr;
    CancelFn cancel = nullptr;
    UnrefFn unref = nullptr;
    std::string why;
    // Only the five calls that store, find, delete and free are required; the three cancellation
    // functions may be missing.
    bool Loaded() const { return store && lookup && clear && free && errorFree; }
};

constexpr const char* kLibrary = "libsecret-1.so.0";
// Every item carries this value as its "application" attribute, and store, lookup and clear all
// match on it.
constexpr const char* kApplication = "kestrova-admin";

// Loaded once per process and never unloaded (GLib does not unload cleanly).
const Library& Load() {
    static Library library;
    static std::once_flag once;
    // call_once makes concurrent first calls load once; a failed load is remembered in `why` and
    // never retried.
    std::call_once(once, [] {
        // RTLD_NOW resolves every symbol at load time, and RTLD_LOCAL keeps them out of the
        // process's global symbol scope.
        void* handle = ::dlopen(kLibrary, RTLD_NOW | RTLD_LOCAL);
        if (!handle) {
            const char* reason = ::dlerror();
            // Gives "cannot load libsecret-1.so.0: " followed by the dlerror text, or just "cannot
            // load libsecret-1.so.0" when there is none.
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
        library.cancellableNew =
            reinterpret_cast<CancellableNewFn>(::dlsym(handle, "g_cancellable_new"));
        library.cancel = reinterpret_cast<CancelFn>(::dlsym(handle, "g_cancellable_cancel"));
        library.unref = reinterpret_cast<UnrefFn>(::dlsym(handle, "g_object_unref"));
        if (!library.Loaded())
            library.why = std::string(kLibrary) + " lacks the password functions";
    });
    return library;
}

const SecretSchema& Schema() {
    // Built once through the lambda; `made{}` zeroes every field the lines below do not set.
    static const SecretSchema schema = [] {
        SecretSchema made{};
        made.name = "org.kestrova.Admin.Server";
        made.flags = kSchemaNone;
        // Store and lookup pass all four attributes; clear passes only application and server.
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
    // The bus is checked before Load, so the library is never loaded on a machine with no bus to
    // ask.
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
    // The generic text stands when the library failed without a GError or the error has no
    // message.
    SecretResult result{SecretOutcome::Failed, "the secret store failed"};
    if (error) {
        if (error->message)
            result.why = std::string("the secret store: ") + error->message;
        // The error is freed here, so no caller may touch it after this call.
        library.errorFree(error);
    }
    return result;
}

// How long a call may take: the secret store is a service on the session
// bus, and a bus or service that never answers must not hold the caller (a
// command, the console's window) for longer than this.
std::chrono::milliseconds Deadline() {
    // "2500" gives 2500 ms; "0", "700000", "abc" and "10ms" (strtol stops at 'm') all fall back to
    // the default.
    if (const char* text = std::getenv("KESTROVA_SECRET_STORE_DEADLINE_MS"); text && *text) {
        char* end = nullptr;
        const long value = std::strtol(text, &end, 10);
        if (end && *end == '\0' && value > 0 && value <= 600000)
            return std::chrono::milliseconds(value);
    }
    return std::chrono::milliseconds(DefaultSecretStoreDeadlineMs);
}

// `password` is filled only by a successful lookup; the other calls leave it empty.
struct CallResult {
    SecretResult result;
    std::string password;
};

// Runs one call of the library on a thread of its own and waits for it until
// the deadline. A call still running then is cancelled and left to end on its
// own; its thread keeps what it needs (the arguments are copied in `call`).
SecretResult WithDeadline(const Library& library, std::function<CallResult(void* cancellable)> call,
                          std::string* password = nullptr) {
    // The waiter and the call's thread both hold this through shared_ptr, so it outlives whichever
    // of them ends last.
    struct Shared {
        std::mutex mutex;
        std::condition_variable ended;
        bool done = false;
        CallResult answer;
    };
    auto shared = std::make_shared<Shared>();
    // A cancellable is made only when all three cancellation functions loaded; otherwise the call
    // gets nullptr and cannot be cancelled.
    void* cancellable = library.cancellableNew && library.cancel && library.unref
                            ? library.cancellableNew()
                            : nullptr;
    try {
        // `library` is captured by reference because it is a function-local static that lives for
        // the whole process.
        std::thread([shared, cancellable, &library, call = std::move(call)] {
            CallResult answer = call(cancellable);
            {
                const std::lock_guard<std::mutex> hold(shared->mutex);
                shared->answer = std::move(answer);
                shared->done = true;
            }
            shared->ended.notify_all();
            // The unref comes only after this thread has taken the lock once, so it cannot come
            // before a cancel the waiter makes while holding the lock.
            if (cancellable)
                library.unref(cancellable);
        }).detach();
    } catch (const std::system_error&) {
        // Starting the thread threw, so no thread owns the cancellable and it is released here.
        if (cancellable)
            library.unref(cancellable);
        return {SecretOutcome::Failed, "the secret store: cannot start a thread for the call"};
    }
    const std::chrono::milliseconds deadline = Deadline();
    std::unique_lock<std::mutex> hold(shared->mutex);
    // The predicate guards against spurious wakeups; false means `done` was still unset when the
    // deadline passed.
    if (!shared->ended.wait_for(hold, deadline, [&] { return shared->done; })) {
        // Under the lock: the call's thread releases the cancellable only
        // once it has ended, after this.
        if (cancellable)
            library.cancel(cancellable);
        // With the default this reads "did not answer within 5000 ms"; the call may still finish
        // later, and its answer goes unread.
        return {SecretOutcome::Failed, "the secret store did not answer within " +
                                           std::to_string(deadline.count()) + " ms"};
    }
    // The password is moved out only when the call ended in time.
    if (password)
        *password = std::move(shared->answer.password);
    return shared->answer.result;
}

} // namespace

// A non-empty DBUS_SESSION_BUS_ADDRESS is taken as it stands; otherwise $XDG_RUNTIME_DIR/bus must
// exist and be a socket.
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
    std::string secret(password);
    // The library takes a C string that would end at the first NUL, so such a password is rejected
    // rather than stored cut short.
    if (secret.find('\0') != std::string::npos)
        return {SecretOutcome::Failed, "a password holds no NUL character"};
    std::string address = entry.Address();
    // This is the item's visible label, for example "kestrova-admin: USER on NAME (HOST:PORT)".
    std::string label =
        "kestrova-admin: " + entry.user + " on " + entry.name + " (" + address + ")";
    // Every argument is captured by value, so the detached thread still owns them if the deadline
    // passes first.
    return WithDeadline(*library, [library, secret = std::move(secret),
                                   address = std::move(address), label = std::move(label),
                                   name = entry.name, user = entry.user](void* cancellable) {
        GError* error = nullptr;
        // The default collection (the login keyring of a desktop session).
        const int stored = library->store(&Schema(), nullptr, label.c_str(), secret.c_str(),
                                          cancellable, &error, "application", kApplication,
                                          "server", name.c_str(), "user", user.c_str(), "address",
                                          address.c_str(), static_cast<const char*>(nullptr));
        // Either a zero return or a set error counts as failure.
        if (!stored || error)
            return CallResult{FromError(*library, error), {}};
        return CallResult{{SecretOutcome::Done, {}}, {}};
    });
}

SecretResult LookUpServerPassword(const ServerEntry& entry, std::string& password) {
    // Cleared first, so every path other than Done leaves `password` empty; WithDeadline writes it
    // only when the call ends in time.
    password.clear();
    SecretResult result;
    const Library* library = Ready(result);
    if (!library)
        return result;
    return WithDeadline(
        *library,
        [library, address = entry.Address(), name = entry.name,
         user = entry.user](void* cancellable) {
            GError* error = nullptr;
            char* found =
                library->lookup(&Schema(), cancellable, &error, "application", kApplication,
                                "server", name.c_str(), "user", user.c_str(), "address",
                                address.c_str(), static_cast<const char*>(nullptr));
            if (error) {
                // A result returned alongside an error is freed before the error is reported.
                if (found)
                    library->free(found);
                return CallResult{FromError(*library, error), {}};
            }
            // A null result with no error means no item matched all four attributes.
            if (!found)
                return CallResult{{SecretOutcome::NotFound, "no password stored for " + name}, {}};
            // The text is copied before it is freed.
            CallResult answer{{SecretOutcome::Done, {}}, std::string(found)};
            // secret_password_free overwrites the library's copy before freeing it.
            library->free(found);
            return answer;
        },
        &password);
}

SecretResult ForgetServerPassword(std::string_view name) {
    SecretResult result;
    const Library* library = Ready(result);
    if (!library)
        return result;
    // Only application and server are matched, so items under any user or address are removed
    // together.
    return WithDeadline(*library, [library, server = std::string(name)](void* cancellable) {
        GError* error = nullptr;
        // The return value is not checked; only a GError makes this fail, so deleting nothing is
        // still Done.
        library->clear(&Schema(), cancellable, &error, "application", kApplication, "server",
                       server.c_str(), static_cast<const char*>(nullptr));
        if (error)
            return CallResult{FromError(*library, error), {}};
        return CallResult{{SecretOutcome::Done, {}}, {}};
    });
}

} // namespace kestrova::fleet
