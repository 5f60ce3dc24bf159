/*
 * Runs OpenSSL sessions over sockets that are already connected, for both ends of the link. A
 * client (TlsConnect) or server (TlsServerContext::Accept) builds an SSL session from a context
 * made by NewContext, attaches the descriptor through a custom BIO that calls send and recv
 * directly, switches the socket to non-blocking, and runs TlsStream::Handshake until done or past
 * its deadline. The handshake records the peer certificate's SHA-256 fingerprint and validity
 * dates on the stream. After that, Receive and Send pass SSL results through Outcome, which stores
 * in want_ the poll event the session needs next, and WaitEvents reports it.
 */
#include "remote/link/TlsTransport.h"

#include <arpa/inet.h>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <ctime>
#include <fcntl.h>
#include <openssl/bio.h>
#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>
#include <poll.h>
#include <sys/socket.h>

namespace kestrova::remote {

namespace {

// Only the first queued error is put in the text, but the whole queue is cleared so a stale entry
// cannot mislead a later SSL_get_error.
std::string OpenSslError(const char* what) {
    std::string text = what;
    if (const unsigned long code = ERR_get_error(); code != 0) {
        char buffer[256];
        ERR_error_string_n(code, buffer, sizeof buffer);
        text += ": ";
        text += buffer;
    }
    ERR_clear_error();
    return text;
}

// A 32-byte SHA-256 digest gives "SHA256:" plus 32 hex pairs joined by 31 colons, 102 characters.
// The result is empty for a null certificate or a failed digest, and TlsConnect reads empty as no
// certificate.
std::string CertificateFingerprint(X509* certificate) {
    if (!certificate)
        return {};
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    if (X509_digest(certificate, EVP_sha256(), digest, &length) != 1)
        return {};
    std::string text = "SHA256:";
    char hex[4];
    for (unsigned int i = 0; i < length; ++i) {
        // hex holds two digits, a colon and the terminator; the last byte is written without a
        // colon.
        std::snprintf(hex, sizeof hex, i + 1 < length ? "%02X:" : "%02X", digest[i]);
        text += hex;
    }
    return text;
}

std::int64_t AsnTimeSeconds(const ASN1_TIME* time) {
    std::tm parts{};
    if (!time || ASN1_TIME_to_tm(time, &parts) != 1)
        return 0;
    // timegm reads the broken-down time as UTC, matching certificate times.
    return static_cast<std::int64_t>(timegm(&parts));
}

CertificateValidity ValidityOf(X509* certificate) {
    if (!certificate)
        return {};
    return {AsnTimeSeconds(X509_get0_notBefore(certificate)),
            AsnTimeSeconds(X509_get0_notAfter(certificate))};
}

bool MakeNonBlocking(int fd) {
    // The existing flags are kept and O_NONBLOCK is added; a failure of either fcntl call gives
    // false.
    const int flags = ::fcntl(fd, F_GETFL);
    return flags >= 0 && ::fcntl(fd, F_SETFL, flags | O_NONBLOCK) == 0;
}

// Waits for `events` until `deadline`: 1 ready, 0 timed out, -1 stopped or
// broken.
int WaitUntil(int fd, short events, LinkClock::time_point deadline,
              const std::function<bool()>& stop) {
    for (;;) {
        if (stop && stop())
            return -1;
        // Rounding up keeps a remainder such as 0.4 ms as 1 ms, so the wait does not end before
        // the deadline is really reached.
        const auto left =
            std::chrono::ceil<std::chrono::milliseconds>(deadline - LinkClock::now()).count();
        if (left <= 0)
            return 0;
        pollfd p{fd, events, 0};
        // With a stop function, each poll lasts at most 20 ms so stop is asked often. For example,
        // 1500 ms left means about 75 slices.
        const int n = ::poll(&p, 1, static_cast<int>(std::min<long long>(left, stop ? 20 : left)));
        if (n > 0)
            return 1; // errors and hang-ups show up in the next TLS call
        // EINTR and a timed-out slice both loop again, and the loop then checks stop and the
        // deadline once more.
        if (n < 0 && errno != EINTR)
            return -1;
    }
}

// The socket under a TLS session, written with MSG_NOSIGNAL: a peer that
// went away must end the write with an error, not the process with SIGPIPE.
int SocketOf(BIO* bio) {
    // AttachSocket stores the descriptor as an integer in the BIO's data pointer.
    return static_cast<int>(reinterpret_cast<intptr_t>(BIO_get_data(bio)));
}

int BioWrite(BIO* bio, const char* data, int size) {
    BIO_clear_retry_flags(bio);
    // Only the would-block and interrupted errors set the retry flag, which makes OpenSSL report
    // WANT_WRITE. Any other error returns -1 without it, and the session treats that as fatal.
    const ssize_t sent = ::send(SocketOf(bio), data, static_cast<std::size_t>(size), MSG_NOSIGNAL);
    if (sent < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR))
        BIO_set_retry_write(bio);
    return static_cast<int>(sent);
}

int BioRead(BIO* bio, char* data, int size) {
    BIO_clear_retry_flags(bio);
    // recv returning 0 means the peer closed the connection, and no retry flag is set.
    const ssize_t got = ::recv(SocketOf(bio), data, static_cast<std::size_t>(size), 0);
    if (got < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR))
        BIO_set_retry_read(bio);
    return static_cast<int>(got);
}

long BioControl(BIO*, int command, long, void*) {
    // send keeps no buffer, so only a flush reports success; every other control is reported as
    // not supported.
    return command == BIO_CTRL_FLUSH ? 1 : 0;
}

int BioCreate(BIO* bio) {
    // The BIO is marked ready here. The descriptor is added later by AttachSocket.
    BIO_set_init(bio, 1);
    return 1;
}

const BIO_METHOD* SocketMethod() {
    // The method table is built on the first call only, through static initialisation, and later
    // calls reuse it.
    static BIO_METHOD* method = [] {
        BIO_METHOD* made =
            BIO_meth_new(BIO_get_new_index() | BIO_TYPE_SOURCE_SINK, "kestrova link socket");
        BIO_meth_set_write(made, BioWrite);
        BIO_meth_set_read(made, BioRead);
        BIO_meth_set_ctrl(made, BioControl);
        BIO_meth_set_create(made, BioCreate);
        return made;
    }();
    return method;
}

// Puts the socket under the session; false when OpenSSL failed.
bool AttachSocket(SSL* ssl, int fd) {
    BIO* bio = BIO_new(SocketMethod());
    if (!bio)
        return false;
    BIO_set_data(bio, reinterpret_cast<void*>(static_cast<intptr_t>(fd)));
    // One BIO serves both directions. SSL_set_bio hands it to the session, so SSL_free releases it
    // with the session.
    SSL_set_bio(ssl, bio, bio);
    return true;
}

SSL_CTX* NewContext(const SSL_METHOD* method) {
    SSL_CTX* context = SSL_CTX_new(method);
    if (!context)
        return nullptr;
    // TLS 1.0 and 1.1 are refused.
    SSL_CTX_set_min_proto_version(context, TLS1_2_VERSION);
    // A partial write lets SSL_write report fewer bytes than asked. A moving buffer lets a retried
    // write pass a different pointer to the same pending data.
    SSL_CTX_set_mode(context, SSL_MODE_ENABLE_PARTIAL_WRITE | SSL_MODE_ACCEPT_MOVING_WRITE_BUFFER);
    return context;
}

} // namespace

std::string CertificateDate(std::int64_t secondsSinceEpoch) {
    const std::time_t when = static_cast<std::time_t>(secondsSinceEpoch);
    std::tm parts{};
    // gmtime_r fails for a time outside the range it can represent, and then "?" is shown.
    if (!gmtime_r(&when, &parts))
        return "?";
    char text[40];
    // The formatted text is 20 characters, well inside 40 bytes.
    std::strftime(text, sizeof text, "%Y-%m-%d %H:%M UTC", &parts);
    return text;
}

std::string DescribeValidity(const CertificateValidity& validity) {
    if (!validity.Known())
        return "with dates that cannot be read";
    return "valid from " + CertificateDate(validity.notBefore) + " until " +
           CertificateDate(validity.notAfter);
}

std::string ValidityProblem(const CertificateValidity& validity, std::int64_t now) {
    if (!validity.Known())
        return "its dates cannot be read";
    // Expiry is checked before the start date. The comparison is strict, so when now equals
    // notAfter the certificate still counts as valid.
    if (now > validity.notAfter)
        return "it expired on " + CertificateDate(validity.notAfter);
    if (now < validity.notBefore)
        return "it is not valid before " + CertificateDate(validity.notBefore);
    return {};
}

// Only the session and its BIO are freed; the descriptor is left open for its owner.
TlsStream::~TlsStream() {
    SSL_free(ssl_);
}

long TlsStream::Receive(char* data, std::size_t size) {
    ERR_clear_error();
    // SSL_read takes an int, so requests are capped at 2^30 bytes; a larger request just moves
    // fewer bytes.
    return Outcome(SSL_read(ssl_, data, static_cast<int>(std::min<std::size_t>(size, 1 << 30))));
}

long TlsStream::Send(const char* data, std::size_t size) {
    ERR_clear_error();
    return Outcome(SSL_write(ssl_, data, static_cast<int>(std::min<std::size_t>(size, 1 << 30))));
}

long TlsStream::Outcome(int result) {
    if (result > 0)
        return result;
    switch (SSL_get_error(ssl_, result)) {
    case SSL_ERROR_WANT_READ:
        want_ = POLLIN;
        return kWouldBlock;
    case SSL_ERROR_WANT_WRITE:
        want_ = POLLOUT;
        return kWouldBlock;
    case SSL_ERROR_ZERO_RETURN:
        // The peer closed the TLS session.
        return 0;
    default:
        ERR_clear_error();
        return -1;
    }
}

// Bytes OpenSSL has already decrypted do not show up in poll on the descriptor, so callers must
// read them before waiting.
bool TlsStream::Buffered() const {
    return SSL_pending(ssl_) > 0;
}

short TlsStream::WaitEvents(short wanted) const {
    // TLS can need to read during a write, or the other way round. Waiting on the session's wish
    // rather than the caller's avoids a wait that never ends.
    return want_ != 0 ? want_ : wanted;
}

std::string TlsStream::Protocol() const {
    return SSL_get_version(ssl_);
}

bool TlsStream::Handshake(LinkClock::time_point deadline, const std::function<bool()>& stop,
                          std::string& error) {
    for (;;) {
        ERR_clear_error();
        // Each want-read or want-write result waits for that socket event and then tries the
        // handshake again; any other error ends it with OpenSSL's message.
        const int result = SSL_do_handshake(ssl_);
        if (result == 1)
            break;
        short events = 0;
        switch (SSL_get_error(ssl_, result)) {
        case SSL_ERROR_WANT_READ:
            events = POLLIN;
            break;
        case SSL_ERROR_WANT_WRITE:
            events = POLLOUT;
            break;
        default:
            error = OpenSslError("the TLS handshake failed");
            return false;
        }
        const int ready = WaitUntil(fd_, events, deadline, stop);
        if (ready == 0) {
            error = "the TLS handshake did not finish in time";
            return false;
        }
        if (ready < 0) {
            error = "the TLS handshake was interrupted";
            return false;
        }
    }
    // get1 adds a reference, hence the X509_free. A missing certificate gives a null pointer, an
    // empty fingerprint and zero dates.
    X509* peer = SSL_get1_peer_certificate(ssl_);
    peerFingerprint_ = CertificateFingerprint(peer);
    peerValidity_ = ValidityOf(peer);
    X509_free(peer);
    return true;
}

TlsServerContext::~TlsServerContext() {
    SSL_CTX_free(context_);
}

std::unique_ptr<TlsServerContext> TlsServerContext::Load(const std::string& certificateFile,
                                                         const std::string& keyFile,
                                                         std::string& error) {
    SSL_CTX* context = NewContext(TLS_server_method());
    if (!context) {
        error = OpenSslError("cannot set up TLS");
        return nullptr;
    }
    // From here the context belongs to the TlsServerContext, so each early return frees it through
    // the destructor.
    std::unique_ptr<TlsServerContext> server(new TlsServerContext(context));
    // The link sends one request and awaits one reply: tickets for session
    // resumption would only be stray bytes to a client that resumes nothing.
    SSL_CTX_set_num_tickets(context, 0);
    // The chain file can carry the leaf certificate and its intermediates.
    if (SSL_CTX_use_certificate_chain_file(context, certificateFile.c_str()) != 1) {
        error = OpenSslError(("cannot read the certificate " + certificateFile).c_str());
        return nullptr;
    }
    if (SSL_CTX_use_PrivateKey_file(context, keyFile.c_str(), SSL_FILETYPE_PEM) != 1) {
        error = OpenSslError(("cannot read the private key " + keyFile).c_str());
        return nullptr;
    }
    if (SSL_CTX_check_private_key(context) != 1) {
        error = OpenSslError("the private key does not belong to the certificate");
        return nullptr;
    }
    // This uses the same fingerprint function as the client, so the printed value matches what
    // clients pin.
    server->fingerprint_ = CertificateFingerprint(SSL_CTX_get0_certificate(context));
    return server;
}

std::unique_ptr<TlsStream> TlsServerContext::Accept(int fd, LinkClock::time_point deadline,
                                                    std::string& error) const {
    if (!MakeNonBlocking(fd)) {
        error = "cannot switch the connection to non-blocking I/O";
        return nullptr;
    }
    SSL* ssl = SSL_new(context_);
    if (!ssl || !AttachSocket(ssl, fd)) {
        // SSL_free accepts null. When AttachSocket fails, no BIO has been handed to the session.
        SSL_free(ssl);
        error = OpenSslError("cannot set up TLS");
        return nullptr;
    }
    // In accept state, SSL_do_handshake plays the server.
    SSL_set_accept_state(ssl);
    std::unique_ptr<TlsStream> stream(new TlsStream(ssl, fd));
    // No stop function is passed, so only the deadline cuts a server handshake short. On failure
    // the stream's destructor frees the session.
    if (!stream->Handshake(deadline, {}, error))
        return nullptr;
    return stream;
}

std::unique_ptr<TlsStream> TlsConnect(int fd, const std::string& host, int32_t timeoutMs,
                                      const std::function<bool()>& stop, std::string& error) {
    // One context per connection: a client opens few, and nothing is shared.
    SSL_CTX* context = NewContext(TLS_client_method());
    if (!context) {
        error = OpenSslError("cannot set up TLS");
        return nullptr;
    }
    SSL* ssl = SSL_new(context);
    // SSL_new took its own reference, so the context lives until the session is freed.
    SSL_CTX_free(context); // the session holds its own reference
    if (!ssl || !AttachSocket(ssl, fd) || !MakeNonBlocking(fd)) {
        SSL_free(ssl);
        error = OpenSslError("cannot set up TLS");
        return nullptr;
    }
    // The name the server may choose its certificate by (not for a dotted
    // address).
    in_addr address{};
    // IPv4 literals are detected with inet_pton and not sent as the server name.
    if (!host.empty() && inet_pton(AF_INET, host.c_str(), &address) != 1)
        SSL_ctrl(ssl, SSL_CTRL_SET_TLSEXT_HOSTNAME, TLSEXT_NAMETYPE_host_name,
                 const_cast<char*>(host.c_str()));
    SSL_set_connect_state(ssl);
    std::unique_ptr<TlsStream> stream(new TlsStream(ssl, fd));
    if (!stream->Handshake(LinkClock::now() + std::chrono::milliseconds(timeoutMs), stop, error))
        return nullptr;
    // Without a fingerprint the caller has nothing to compare with its pin.
    if (stream->PeerFingerprint().empty()) {
        error = "the server presented no certificate";
        return nullptr;
    }
    return stream;
}

std::string PemFileFingerprint(const std::string& certificateFile) {
    std::FILE* file = std::fopen(certificateFile.c_str(), "rb");
    if (!file)
        return {};
    // Only the first certificate is read. A null result leads to an empty fingerprint, and
    // X509_free accepts null.
    X509* certificate = PEM_read_X509(file, nullptr, nullptr, nullptr);
    std::fclose(file);
    std::string text = CertificateFingerprint(certificate);
    X509_free(certificate);
    return text;
}

std::optional<std::time_t> PemFileNotAfter(const std::string& certificateFile) {
    std::FILE* file = std::fopen(certificateFile.c_str(), "rb");
    if (!file)
        return std::nullopt;
    X509* certificate = PEM_read_X509(file, nullptr, nullptr, nullptr);
    std::fclose(file);
    if (!certificate)
        return std::nullopt;
    std::tm when{};
    // Unlike AsnTimeSeconds, an unreadable date gives nullopt here instead of 0.
    const bool read = ASN1_TIME_to_tm(X509_get0_notAfter(certificate), &when) == 1;
    X509_free(certificate);
    if (!read)
        return std::nullopt;
    return timegm(&when);
}

} // namespace kestrova::remote
