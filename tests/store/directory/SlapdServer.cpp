/*
 * Runs a private slapd for the directory tests and drives it through the OpenLDAP command-line
 * tools. The constructor makes a scratch folder under /tmp and picks free loopback ports. With TLS
 * it also makes a self-signed certificate with openssl. It then writes slapd.conf, starts the
 * server and adds the suffix entry, keeping any failure as problem text rather than throwing.
 * Start and Stop manage one child process, and a stopped server starts again on the same folder,
 * port and database. Tool, Search and Clear bind as the root DN through the shell, with their
 * arguments single-quoted.
 */
#include "SlapdServer.h"

#include <arpa/inet.h>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <netinet/in.h>
#include <signal.h>
#include <sstream>
#include <sys/socket.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace kestrova::test {

namespace {

// Binds port 0 on loopback and reads back the port the kernel chose. Returns 0 if bind or
// getsockname fails. The socket is closed before returning so slapd can bind that port.
int FreePort() {
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof addr;
    int port = 0;
    if (::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0 &&
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len) == 0)
        port = ntohs(addr.sin_port);
    ::close(fd);
    return port;
}

// Characters outside the alphabet are skipped, including '=' padding and the space after "::". A
// byte is emitted each time eight bits have built up, and leftover bits are dropped. For "QQ==": Q
// is 16, so after two Qs value is 1040 with 12 bits. The first output byte is (1040>>4)&0xFF = 65,
// 'A'. Unsigned wraparound only loses high bits that were already emitted.
std::string Base64Decode(const std::string& text) {
    static const std::string alphabet =
        "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    int bits = 0;
    unsigned value = 0;
    for (char c : text) {
        const auto at = alphabet.find(c);
        if (at == std::string::npos)
            continue;
        value = (value << 6) | static_cast<unsigned>(at);
        bits += 6;
        if (bits >= 8) {
            bits -= 8;
            out += static_cast<char>((value >> bits) & 0xFF);
        }
    }
    return out;
}

// Wraps the text in single quotes for /bin/sh, turning each ' into '\'' (close, escaped quote,
// reopen). For example, it's becomes 'it'\''s'.
std::string Quote(const std::string& arg) {
    std::string out = "'";
    for (char c : arg)
        out += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return out + "'";
}

} // namespace

// Each early return leaves problem_ set and no server running. If mkdtemp fails, dir_ stays empty,
// so the destructor removes nothing.
SlapdServer::SlapdServer(bool tls) {
    char templ[] = "/tmp/kestrova-slapd-XXXXXX";
    if (!::mkdtemp(templ)) {
        problem_ = "no scratch folder";
        return;
    }
    dir_ = templ;
    std::filesystem::create_directories(dir_ + "/db");
    port_ = FreePort();
    std::string tlsLines;
    if (tls) {
        sslPort_ = FreePort();
        certificate_ = dir_ + "/server.crt";
        const std::string key = dir_ + "/server.key";
        // The client library checks a connection to "localhost" against the
        // machine's own name.
        char host[256] = {};
        (void)::gethostname(host, sizeof host - 1);
        const std::string command =
            "openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes -days 1"
            " -subj /CN=localhost -addext subjectAltName=DNS:localhost,DNS:" +
            std::string(host) +
            ",IP:127.0.0.1"
            " -keyout " +
            key + " -out " + certificate_ + " >/dev/null 2>&1";
        if (std::system(command.c_str()) != 0) {
            problem_ = "no test certificate";
            return;
        }
        tlsLines = "TLSCertificateFile " + certificate_ + "\nTLSCertificateKeyFile " + key + "\n";
    }
    // Global directives go before the database section.
    std::ofstream(dir_ + "/slapd.conf") << tlsLines + InstallationConfig();
    // The suffix entry is added as root once the server answers. Search hides it and Clear deletes
    // only the entries below it.
    if (Start()) {
        const std::string ldif = std::string("dn: ") + Suffix +
                                 "\nobjectClass: dcObject\nobjectClass: organization\n"
                                 "dc: example\no: Example\n";
        if (Tool("ldapadd", {}, ldif) != 0)
            problem_ = "the suffix entry could not be added";
    }
}

// The error_code overload keeps a failed removal from throwing out of the destructor.
SlapdServer::~SlapdServer() {
    Stop();
    if (!dir_.empty()) {
        std::error_code ec;
        std::filesystem::remove_all(dir_, ec);
    }
}

std::string SlapdServer::Uri() const {
    return "ldap://127.0.0.1:" + std::to_string(port_) + "/";
}

// This text serves both as slapd's own configuration, after any TLS lines, and as the
// installation's ldap/slapd.conf that the tests write. extra goes last, after rootpw, so test
// lines such as rootpw wrong override the earlier ones for the installation.
std::string SlapdServer::InstallationConfig(const std::string& extra) const {
    return "include /etc/ldap/schema/core.schema\n"
           "include /etc/ldap/schema/cosine.schema\n"
           "include /etc/ldap/schema/inetorgperson.schema\n"
           "modulepath /usr/lib/ldap\n"
           "moduleload back_mdb\n"
           "pidfile " +
           dir_ +
           "/slapd.pid\n"
           "database mdb\n"
           "suffix \"" +
           std::string(Suffix) +
           "\"\n"
           "rootdn \"" +
           std::string(RootDN) +
           "\"\n"
           "rootpw " +
           std::string(RootPassword) +
           "\n"
           "directory " +
           dir_ + "/db\n" + extra;
}

// Returns true at once while a child is recorded. The child runs slapd with -d, which keeps it in
// the foreground, so pid_ is the server itself and waitpid can watch it. If exec fails, the child
// exits with 127, which the loop below reports as "slapd ended at start".
bool SlapdServer::Start() {
    if (pid_ > 0)
        return true;
    const pid_t child = ::fork();
    if (child == 0) {
        const std::string conf = dir_ + "/slapd.conf";
        std::string url = Uri();
        if (sslPort_ != 0)
            url += " ldaps://127.0.0.1:" + std::to_string(sslPort_) + "/";
        ::execl("/usr/sbin/slapd", "slapd", "-f", conf.c_str(), "-h", url.c_str(), "-d", "0",
                static_cast<char*>(nullptr));
        ::_exit(127);
    }
    pid_ = child;
    // Ready when it answers a search of the root entry.
    for (int i = 0; i < 200; ++i) {
        const std::string command =
            "ldapsearch -x -H " + Uri() + " -s base -b '' namingContexts >/dev/null 2>&1";
        if (std::system(command.c_str()) == 0)
            return true;
        int status = 0;
        if (::waitpid(pid_, &status, WNOHANG) == pid_) {
            pid_ = -1;
            problem_ = "slapd ended at start";
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(25));
    }
    problem_ = "slapd did not answer";
    Stop();
    return false;
}

// Waits for the server to exit, so its port and database are released before a later Start.
void SlapdServer::Stop() {
    if (pid_ <= 0)
        return;
    ::kill(pid_, SIGTERM);
    int status = 0;
    ::waitpid(pid_, &status, 0);
    pid_ = -1;
}

// The tool gets simple authentication as the root DN. Its output is discarded, and input such as
// LDIF for ldapadd is written to its stdin. Returns the tool's exit code, or -1 if popen fails or
// the tool ended by signal.
int SlapdServer::Tool(const std::string& tool, const std::vector<std::string>& args,
                      const std::string& input) const {
    std::string command =
        tool + " -x -H " + Uri() + " -D " + Quote(RootDN) + " -w " + Quote(RootPassword);
    for (const std::string& arg : args)
        command += " " + Quote(arg);
    command += " >/dev/null 2>&1";
    FILE* pipe = ::popen(command.c_str(), "w");
    if (!pipe)
        return -1;
    std::fwrite(input.data(), 1, input.size(), pipe);
    const int status = ::pclose(pipe);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// -LLL drops comments and the version line, and ldif-wrap=no keeps each attribute on one line,
// which the line parsing below needs. The std::map orders entries by name, so the result does not
// depend on the server's order.
std::string SlapdServer::Search(const std::string& filter) const {
    const std::string command = "ldapsearch -LLL -o ldif-wrap=no -x -H " + Uri() + " -D " +
                                Quote(RootDN) + " -w " + Quote(RootPassword) + " -b " +
                                Quote(Suffix) + " " + Quote(filter) + " 2>/dev/null";
    FILE* pipe = ::popen(command.c_str(), "r");
    if (!pipe)
        return {};
    std::string text;
    char buffer[4096];
    for (std::size_t n; (n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0;)
        text.append(buffer, n);
    ::pclose(pipe);
    // Entries by name; within one, lines in the server's order with base64
    // values decoded.
    std::map<std::string, std::string> entries;
    std::istringstream in(text);
    std::string line, name, body;
    // A blank line ends an entry. Lines gathered without a dn line are dropped.
    auto flush = [&] {
        if (!name.empty())
            entries[name] = body;
        name.clear();
        body.clear();
    };
    while (std::getline(in, line)) {
        if (line.empty()) {
            flush();
            continue;
        }
        const auto colon = line.find(':');
        if (colon == std::string::npos)
            continue;
        std::string key = line.substr(0, colon);
        std::string value;
        // A "::" value is base64, decoded so non-ASCII values compare as raw bytes. Otherwise one
        // space after the colon is skipped.
        if (line.compare(colon, 2, "::") == 0)
            value = Base64Decode(line.substr(colon + 2));
        else
            value = line.substr(colon + 1 + (line.size() > colon + 1 && line[colon + 1] == ' '));
        if (key == "dn") {
            name = value;
            continue;
        }
        if (key == "objectClass")
            continue;
        body += key + ": " + value + "\n";
    }
    // The last entry may not be followed by a blank line.
    flush();
    std::string out;
    for (const auto& [dn, attributes] : entries) {
        if (dn == Suffix)
            continue;
        out += "dn: " + dn + "\n" + attributes;
    }
    return out;
}

// Lists only the suffix's direct children (-s one) by name. Each is deleted with -r, so entries
// with children, such as the units UserSuffixPerDomain adds, go too. A name given in base64 (dn::)
// is decoded before deletion.
void SlapdServer::Clear() const {
    const std::string command = "ldapsearch -LLL -o ldif-wrap=no -x -H " + Uri() + " -D " +
                                Quote(RootDN) + " -w " + Quote(RootPassword) + " -b " +
                                Quote(Suffix) + " -s one dn 2>/dev/null";
    FILE* pipe = ::popen(command.c_str(), "r");
    if (!pipe)
        return;
    std::string text;
    char buffer[4096];
    for (std::size_t n; (n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0;)
        text.append(buffer, n);
    ::pclose(pipe);
    std::istringstream in(text);
    std::string line;
    std::vector<std::string> names;
    while (std::getline(in, line)) {
        if (line.rfind("dn:: ", 0) == 0)
            names.push_back(Base64Decode(line.substr(5)));
        else if (line.rfind("dn: ", 0) == 0)
            names.push_back(line.substr(4));
    }
    for (const std::string& dn : names)
        (void)Tool("ldapdelete", {"-r", dn});
}

} // namespace kestrova::test
