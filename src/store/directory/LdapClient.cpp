/*
 * Wraps an LDAP client library that is loaded at run time. Connect loads the library and resolves
 * every entry point into an Api table of function pointers. It then opens a session (ldap_open for
 * plain connections, ldap_initialize with a URI for LDAPS and StartTLS), sets the protocol version
 * and time-outs, and hands the library, table and session to a new client. Bind, Add, Modify and
 * Delete start asynchronous requests and pass the message id to Wait, which bounds the wait and
 * turns every answer into an LdapOutcome through Failure. Search uses the synchronous search call
 * under the same bound and copies each entry out before the result is freed.
 */
#include "store/directory/LdapClient.h"

#include <cstdlib>
#include <sys/time.h>

namespace kestrova {

namespace {

// The client library's C interface, as RFC 1823 lays it out (the handle and
// messages are opaque).
struct LdapMod {
    int mod_op;
    char* mod_type;
    // A null-terminated array of the attribute's values, which ModList supplies; mod_op carries
    // the LdapChange kind unchanged.
    char** mod_values;
};
struct BerValue {
    // A length in bytes; Search copies exactly this many bytes from bv_val rather than reading up
    // to a terminator.
    unsigned long bv_len;
    char* bv_val;
};

// Codes passed to the bind call, to ldap_set_option and ldap_get_option, and to the search call;
// each name gives its use.
constexpr int AuthSimple = 0x80;
constexpr int OptProtocolVersion = 0x0011;
constexpr int OptTimeout = 0x5002;
constexpr int OptNetworkTimeout = 0x5005;
constexpr int OptResultCode = 0x0031;
constexpr int OptTlsCACertFile = 0x6002;
constexpr int OptTlsRequireCert = 0x6006;
constexpr int OptTlsNewContext = 0x600f;
constexpr int TlsDemand = 2;
constexpr int Version3 = 3;
constexpr int ScopeSubtree = 2;

// Splits a span into whole seconds and microseconds, so 3500 ms gives 3 s and 500000 µs; the
// bounds for connecting, for each wait and for each search are all built here.
timeval ToTimeval(std::chrono::milliseconds span) {
    timeval tv{};
    tv.tv_sec = static_cast<time_t>(span.count() / 1000);
    tv.tv_usec = static_cast<suseconds_t>((span.count() % 1000) * 1000);
    return tv;
}

// Keeps the buffers of one request's modifications alive while it is sent.
class ModList {
public:
    // Every change is copied into held_ before any pointer is taken, because growing held_ can
    // move its strings and would leave earlier pointers dangling.
    explicit ModList(const std::vector<LdapChange>& changes) {
        for (const LdapChange& change : changes) {
            Held held;
            held.type = change.attribute;
            held.values = change.values;
            held_.push_back(std::move(held));
        }
        // held_ no longer grows from here, so pointers into its strings and into each pointers
        // vector stay valid for the ModList's life.
        for (std::size_t i = 0; i < changes.size(); ++i) {
            Held& held = held_[i];
            for (std::string& value : held.values)
                held.pointers.push_back(value.data());
            // The library reads a value list up to a null pointer.
            held.pointers.push_back(nullptr);
            mods_.push_back(LdapMod{changes[i].kind, held.type.data(), held.pointers.data()});
        }
        // Addresses are taken only after mods_ is complete, for the same reason as above; the
        // outer list is null-terminated too.
        for (LdapMod& mod : mods_)
            list_.push_back(&mod);
        list_.push_back(nullptr);
    }
    // The pointers are valid only while this ModList lives; Add and Modify keep it on the stack
    // across the ldap_add or ldap_modify call.
    LdapMod** Get() { return list_.data(); }

private:
    struct Held {
        std::string type;
        std::vector<std::string> values;
        std::vector<char*> pointers;
    };
    std::vector<Held> held_;
    std::vector<LdapMod> mods_;
    std::vector<LdapMod*> list_;
};

} // namespace

// An unset or empty KESTROVA_LDAP_LIBRARY falls back to the default file name.
std::string LdapLibraryFileName() {
    if (const char* file = std::getenv("KESTROVA_LDAP_LIBRARY"); file && *file)
        return file;
    return "libldap-2.5.so.0";
}

// Every pointer stays null until Connect resolves it, and Connect returns no client unless all of
// them were found, so the methods call them without checks.
struct LdapClient::Api {
    using Handle = void*;
    Handle (*ldap_open)(const char*, int) = nullptr;
    int (*ldap_bind)(Handle, const char*, const char*, int) = nullptr;
    int (*ldap_unbind)(Handle) = nullptr;
    int (*ldap_add)(Handle, const char*, LdapMod**) = nullptr;
    int (*ldap_modify)(Handle, const char*, LdapMod**) = nullptr;
    int (*ldap_delete)(Handle, const char*) = nullptr;
    int (*ldap_result)(Handle, int, int, timeval*, void**) = nullptr;
    int (*ldap_result2error)(Handle, void*, int) = nullptr;
    // Beyond RFC 1823, all in the library: the protocol version and time-outs,
    // TLS, the words for a code, and reading entries back.
    int (*ldap_set_option)(Handle, int, const void*) = nullptr;
    int (*ldap_get_option)(Handle, int, void*) = nullptr;
    char* (*ldap_err2string)(int) = nullptr;
    int (*ldap_initialize)(Handle*, const char*) = nullptr;
    int (*ldap_start_tls_s)(Handle, void*, void*) = nullptr;
    int (*ldap_search_ext_s)(Handle, const char*, int, const char*, char**, int, void*, void*,
                             timeval*, int, void**) = nullptr;
    void* (*ldap_first_entry)(Handle, void*) = nullptr;
    void* (*ldap_next_entry)(Handle, void*) = nullptr;
    char* (*ldap_get_dn)(Handle, void*) = nullptr;
    void (*ldap_memfree)(void*) = nullptr;
    BerValue** (*ldap_get_values_len)(Handle, void*, const char*) = nullptr;
    void (*ldap_value_free_len)(BerValue**) = nullptr;
    int (*ldap_msgfree)(void*) = nullptr;
};

std::unique_ptr<LdapClient> LdapClient::Connect(const LdapEndpoint& endpoint, std::string& why,
                                                bool* libraryMissing) {
    // Set first so that every return before the lookup succeeds reports the library as missing; it
    // turns false only afterwards, so a later connection failure reports a present library.
    if (libraryMissing)
        *libraryMissing = true;
    const std::string file = LdapLibraryFileName();
    auto library = platform::SharedLibrary::Open(file, why);
    if (!library)
        return nullptr;
    auto api = std::make_unique<Api>();
    std::string missing;
    // Collects every absent name instead of stopping at the first, so one message lists them all,
    // e.g. "lacks ldap_start_tls_s, ldap_search_ext_s".
    auto find = [&](auto& slot, const char* name) {
        slot = reinterpret_cast<std::remove_reference_t<decltype(slot)>>(library->Symbol(name));
        if (!slot)
            missing += (missing.empty() ? "" : ", ") + std::string(name);
    };
    // In the order the synchronisation has always looked them up.
    find(api->ldap_open, "ldap_open");
    find(api->ldap_bind, "ldap_bind");
    find(api->ldap_unbind, "ldap_unbind");
    find(api->ldap_add, "ldap_add");
    find(api->ldap_modify, "ldap_modify");
    find(api->ldap_delete, "ldap_delete");
    find(api->ldap_result, "ldap_result");
    find(api->ldap_result2error, "ldap_result2error");
    find(api->ldap_set_option, "ldap_set_option");
    find(api->ldap_get_option, "ldap_get_option");
    find(api->ldap_err2string, "ldap_err2string");
    find(api->ldap_initialize, "ldap_initialize");
    find(api->ldap_start_tls_s, "ldap_start_tls_s");
    find(api->ldap_search_ext_s, "ldap_search_ext_s");
    find(api->ldap_first_entry, "ldap_first_entry");
    find(api->ldap_next_entry, "ldap_next_entry");
    find(api->ldap_get_dn, "ldap_get_dn");
    find(api->ldap_memfree, "ldap_memfree");
    find(api->ldap_get_values_len, "ldap_get_values_len");
    find(api->ldap_value_free_len, "ldap_value_free_len");
    find(api->ldap_msgfree, "ldap_msgfree");
    if (!missing.empty()) {
        why = "the LDAP client library " + file + " lacks " + missing;
        return nullptr;
    }
    if (libraryMissing)
        *libraryMissing = false;

    const timeval connectWait = ToTimeval(endpoint.connectTimeout);
    const timeval resultWait = ToTimeval(endpoint.resultTimeout);
    void* session = nullptr;
    if (endpoint.tls == DirectoryTls::None) {
        // ldap_open connects at once: the connect bound is the library's
        // default for new handles.
        (void)api->ldap_set_option(nullptr, OptNetworkTimeout, &connectWait);
        session = api->ldap_open(endpoint.host.c_str(), endpoint.port);
        if (!session) {
            why = "no connection to the directory at " + endpoint.host + ":" +
                  std::to_string(endpoint.port);
            return nullptr;
        }
    } else {
        const std::string host = endpoint.host.find(':') != std::string::npos
                                     ? "[" + endpoint.host + "]"
                                     : endpoint.host;
        const std::string uri = (endpoint.tls == DirectoryTls::Ldaps ? "ldaps://" : "ldap://") +
                                host + ":" + std::to_string(endpoint.port);
        if (api->ldap_initialize(&session, uri.c_str()) != 0 || !session) {
            why = "cannot use the directory address " + uri;
            return nullptr;
        }
        (void)api->ldap_set_option(session, OptNetworkTimeout, &connectWait);
        // The directory's certificate must be good: no silent downgrade.
        const int demand = TlsDemand;
        (void)api->ldap_set_option(session, OptTlsRequireCert, &demand);
        if (!endpoint.caCertificate.empty())
            (void)api->ldap_set_option(session, OptTlsCACertFile, endpoint.caCertificate.c_str());
        // Set only after the certificate options, once every other TLS setting is in place.
        const int server = 0;
        (void)api->ldap_set_option(session, OptTlsNewContext, &server);
    }
    // The handle would speak version 2, which directories refuse.
    (void)api->ldap_set_option(session, OptProtocolVersion, &Version3);
    (void)api->ldap_set_option(session, OptTimeout, &resultWait);
    // StartTLS runs after the version and time-outs have been set on the handle, so it is sent as
    // a version 3 request.
    if (endpoint.tls == DirectoryTls::StartTls) {
        const int code = api->ldap_start_tls_s(session, nullptr, nullptr);
        if (code != 0) {
            // The session is unbound here because no client object owns it yet; the destructor
            // only covers sessions that have been handed to a client.
            const char* text = api->ldap_err2string(code);
            why = "StartTLS with the directory failed: " + std::string(text ? text : "") + " (" +
                  std::to_string(code) + ")";
            (void)api->ldap_unbind(session);
            return nullptr;
        }
    }
    // The library moves into the client together with the table and session, so the function
    // pointers keep their library for the client's life.
    return std::unique_ptr<LdapClient>(
        new LdapClient(std::move(*library), std::move(api), session, endpoint.resultTimeout));
}

LdapClient::LdapClient(platform::SharedLibrary library, std::unique_ptr<Api> api, void* session,
                       std::chrono::milliseconds resultTimeout)
    : library_(std::move(library)), api_(std::move(api)), session_(session),
      resultTimeout_(resultTimeout) {}

// The body runs before any member is destroyed, and library_ is declared first so it is destroyed
// last; the unbind therefore still calls into the library.
LdapClient::~LdapClient() {
    if (session_)
        (void)api_->ldap_unbind(session_);
}

LdapOutcome LdapClient::Failure(int code) const {
    const char* text = api_->ldap_err2string(code);
    // Falls back to the bare code when the library has no words for it, e.g. "result -5".
    return LdapOutcome{code, text ? text : "result " + std::to_string(code)};
}

LdapOutcome LdapClient::Wait(int messageId) {
    // A message id of -1 means the request could not be sent at all; the session's own result code
    // says why, and a 0 there is read as a lost connection.
    if (messageId == -1) {
        int code = LdapResult::ServerDown;
        (void)api_->ldap_get_option(session_, OptResultCode, &code);
        return Failure(code == 0 ? LdapResult::ServerDown : code);
    }
    timeval wait = ToTimeval(resultTimeout_);
    void* result = nullptr;
    // With all set to 0 this takes the first message for this id; a zero return means the bound
    // ran out before any answer came.
    const int got = api_->ldap_result(session_, messageId, 0, &wait, &result);
    if (got == 0)
        return Failure(LdapResult::Timeout);
    if (got == -1 || !result) {
        int code = LdapResult::ServerDown;
        (void)api_->ldap_get_option(session_, OptResultCode, &code);
        return Failure(code == 0 ? LdapResult::ServerDown : code);
    }
    // The non-zero last argument has the library free the result message, so nothing is left to
    // release here.
    const int code = api_->ldap_result2error(session_, result, 1);
    return code == 0 ? LdapOutcome{} : Failure(code);
}

LdapOutcome LdapClient::Bind(const std::string& who, const std::string& password) {
    // Simple authentication; its answer comes back through Wait like every other request.
    return Wait(api_->ldap_bind(session_, who.c_str(), password.c_str(), AuthSimple));
}

LdapOutcome LdapClient::Add(const std::string& name, const std::vector<LdapChange>& attributes) {
    ModList mods(attributes);
    return Wait(api_->ldap_add(session_, name.c_str(), mods.Get()));
}

LdapOutcome LdapClient::Modify(const std::string& name, const std::vector<LdapChange>& changes) {
    ModList mods(changes);
    return Wait(api_->ldap_modify(session_, name.c_str(), mods.Get()));
}

LdapOutcome LdapClient::Delete(const std::string& name) {
    return Wait(api_->ldap_delete(session_, name.c_str()));
}

LdapOutcome LdapClient::Search(const std::string& base, const std::string& filter,
                               const std::vector<std::string>& attributes,
                               std::vector<LdapEntry>& entries) {
    // The call takes mutable char* names, so the attributes are copied first and the list ends
    // with a null pointer.
    std::vector<std::string> names = attributes;
    std::vector<char*> list;
    for (std::string& name : names)
        list.push_back(name.data());
    list.push_back(nullptr);
    timeval wait = ToTimeval(resultTimeout_);
    void* result = nullptr;
    const int code = api_->ldap_search_ext_s(session_, base.c_str(), ScopeSubtree, filter.c_str(),
                                             list.data(), 0, nullptr, nullptr, &wait, 0, &result);
    // A failed search can still return a result message, which is freed before the failure is
    // reported.
    if (code != 0) {
        if (result)
            (void)api_->ldap_msgfree(result);
        return Failure(code);
    }
    for (void* entry = api_->ldap_first_entry(session_, result); entry;
         entry = api_->ldap_next_entry(session_, entry)) {
        LdapEntry read;
        // The name is copied and the library's buffer released at once; an entry without a name
        // keeps an empty one.
        if (char* dn = api_->ldap_get_dn(session_, entry)) {
            read.name = dn;
            api_->ldap_memfree(dn);
        }
        // Values are keyed by the attribute name as it was asked for, and an attribute the entry
        // lacks gets no key at all.
        for (const std::string& attribute : attributes) {
            BerValue** values = api_->ldap_get_values_len(session_, entry, attribute.c_str());
            if (!values)
                continue;
            auto& into = read.attributes[attribute];
            for (BerValue** v = values; *v; ++v)
                into.emplace_back((*v)->bv_val, (*v)->bv_len);
            api_->ldap_value_free_len(values);
        }
        // Entries are appended, so anything already in the vector stays ahead of them.
        entries.push_back(std::move(read));
    }
    (void)api_->ldap_msgfree(result);
    return {};
}

} // namespace kestrova
