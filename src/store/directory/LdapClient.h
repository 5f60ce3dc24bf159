#pragma once
// A connection to the directory through the LDAP client library, loaded by
// file name when the connection is made and unloaded when it is closed. The
// requests are the RFC 1823 calls (ldap_open, ldap_bind, ldap_add,
// ldap_modify, ldap_delete, ldap_result, ldap_result2error, ldap_unbind);
// every wait for an answer is bounded, so a directory that stalls costs a
// caller seconds, not a hang.

#include "platform/SharedLibrary.h"
#include "store/directory/DirectoryConfig.h"

#include <chrono>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace kestrova {

// The library's file; KESTROVA_LDAP_LIBRARY names another one (tests use it to
// stand for a machine without the library).
std::string LdapLibraryFileName();

// LDAP result codes the synchronisation acts on.
namespace LdapResult {
enum : int {
    Success = 0,
    NoSuchObject = 32,
    AlreadyExists = 68,
    // The client library's own codes (negative) for a lost connection or a
    // wait that ran out.
    ServerDown = -1,
    Timeout = -5,
};
}

// One modification: an attribute with its values, added or replacing the
// attribute's values (no values: the attribute goes).
struct LdapChange {
    enum Kind { Add = 0, Replace = 2 } kind;
    std::string attribute;
    std::vector<std::string> values;
};

// An entry as the directory returned it: attribute name (lower case) →
// values.
struct LdapEntry {
    std::string name;
    std::map<std::string, std::vector<std::string>> attributes;
};

// The outcome of one step: the result code and the library's words for it.
struct LdapOutcome {
    int code = LdapResult::Success;
    std::string text;
    bool ok() const { return code == LdapResult::Success; }
};

struct LdapEndpoint {
    std::string host;
    int port = 389;
    DirectoryTls tls = DirectoryTls::None;
    std::string caCertificate;
    std::chrono::milliseconds connectTimeout{3000};
    std::chrono::milliseconds resultTimeout{5000};
};

class LdapClient {
public:
    // Loads the library and connects; nothing (with the reason in `why`)
    // when the library cannot be loaded or lacks a call, or no connection is
    // made. Protocol version 3 is set before anything is sent.
    static std::unique_ptr<LdapClient> Connect(const LdapEndpoint& endpoint, std::string& why,
                                               bool* libraryMissing = nullptr);
    ~LdapClient();
    LdapClient(const LdapClient&) = delete;
    LdapClient& operator=(const LdapClient&) = delete;

    // Simple bind, waiting for its answer.
    LdapOutcome Bind(const std::string& who, const std::string& password);
    LdapOutcome Add(const std::string& name, const std::vector<LdapChange>& attributes);
    LdapOutcome Modify(const std::string& name, const std::vector<LdapChange>& changes);
    LdapOutcome Delete(const std::string& name);
    // The entries below `base` (whole subtree) of the object class, with the
    // attributes asked for.
    LdapOutcome Search(const std::string& base, const std::string& filter,
                       const std::vector<std::string>& attributes, std::vector<LdapEntry>& entries);

    struct Api;

private:
    LdapClient(platform::SharedLibrary library, std::unique_ptr<Api> api, void* session,
               std::chrono::milliseconds resultTimeout);
    LdapOutcome Wait(int messageId);
    LdapOutcome Failure(int code) const;

    platform::SharedLibrary library_;
    std::unique_ptr<Api> api_;
    void* session_ = nullptr;
    std::chrono::milliseconds resultTimeout_;
};

} // namespace kestrova
