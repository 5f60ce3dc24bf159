#pragma once
// A throwaway directory server for the tests: slapd on a free loopback port
// with an mdb database in a scratch folder, the suffix entry made, and
// ldapsearch/ldapadd/ldapdelete to look at it the way an administrator would.

#include <string>
#include <vector>

namespace kestrova::test {

class SlapdServer {
public:
    static constexpr const char* Suffix = "dc=example,dc=test";
    static constexpr const char* RootDN = "cn=admin,dc=example,dc=test";
    static constexpr const char* RootPassword = "secret";

    // Starts the server; Running() says whether it came up (with the reason
    // in Problem()). With `tls` it also listens for ldaps on SslPort() and
    // offers StartTLS, with a self-signed certificate for localhost
    // (CertificateFile()).
    explicit SlapdServer(bool tls = false);
    ~SlapdServer();
    SlapdServer(const SlapdServer&) = delete;
    SlapdServer& operator=(const SlapdServer&) = delete;

    bool Running() const { return pid_ > 0; }
    const std::string& Problem() const { return problem_; }
    int Port() const { return port_; }
    int SslPort() const { return sslPort_; }
    const std::string& CertificateFile() const { return certificate_; }
    std::string Uri() const;

    // Stops the server (SIGTERM, then waits); Start brings it back on the same
    // port with the same data.
    void Stop();
    bool Start();

    // The entries below the suffix (not the suffix itself) in LDIF, one
    // attribute per line, values decoded; sorted by name.
    std::string Search(const std::string& filter = "(objectClass=inetOrgPerson)") const;
    // Runs an LDAP tool with the root's credentials; its exit code.
    int Tool(const std::string& tool, const std::vector<std::string>& args,
             const std::string& input = {}) const;
    // Removes every entry below the suffix.
    void Clear() const;

    // The slapd.conf text an installation keeps for the console: the server's
    // own lines plus the given extra lines (such as "usersuffix ...").
    std::string InstallationConfig(const std::string& extra = {}) const;

private:
    std::string dir_;
    std::string problem_;
    int port_ = 0;
    int sslPort_ = 0;
    std::string certificate_;
    int pid_ = -1;
};

} // namespace kestrova::test
