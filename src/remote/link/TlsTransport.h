#pragma once
// TLS for the remote link: the console and kestrova-admin talk to
// kestrova-controld through a TLS 1.2+ session, and the link's own frames
// and cipher run unchanged inside it. There is no certificate authority in
// this picture: the client checks the server's certificate by its SHA-256
// fingerprint, pinned on first use (TlsPins).

#include "remote/link/LinkFrame.h"

#include <cstdint>
#include <ctime>
#include <functional>
#include <memory>
#include <optional>
#include <string>

typedef struct ssl_st SSL;
typedef struct ssl_ctx_st SSL_CTX;

namespace kestrova::remote {

// The dates a certificate is valid between (seconds since the epoch, UTC);
// both 0 when they could not be read.
struct CertificateValidity {
    std::int64_t notBefore = 0;
    std::int64_t notAfter = 0;
    bool Known() const { return notBefore != 0 || notAfter != 0; }
    // Whether `now` lies within the dates (an unknown validity is not).
    bool ValidAt(std::int64_t now) const { return Known() && now >= notBefore && now <= notAfter; }
};
// "2026-01-31 12:00 UTC"
std::string CertificateDate(std::int64_t secondsSinceEpoch);
// "valid from 2026-01-31 12:00 UTC until 2027-01-31 12:00 UTC"
std::string DescribeValidity(const CertificateValidity& validity);
// Why a certificate is not valid at `now` ("expired on ...", "not valid
// before ..."); empty when it is.
std::string ValidityProblem(const CertificateValidity& validity, std::int64_t now);

// A TLS session over a connected socket. The socket is switched to
// non-blocking I/O and waited on by the frame reader and writer; the
// descriptor stays its owner's.
class TlsStream final : public LinkStream {
public:
    ~TlsStream() override;
    TlsStream(const TlsStream&) = delete;
    TlsStream& operator=(const TlsStream&) = delete;

    int Fd() const override { return fd_; }
    long Receive(char* data, std::size_t size) override;
    long Send(const char* data, std::size_t size) override;
    bool Buffered() const override;
    short WaitEvents(short wanted) const override;

    // "SHA256:AB:CD:..." of the certificate the other end presented (empty
    // when it presented none).
    const std::string& PeerFingerprint() const { return peerFingerprint_; }
    // The dates of that certificate.
    const CertificateValidity& PeerValidity() const { return peerValidity_; }
    // "TLSv1.3" and the like.
    std::string Protocol() const;

private:
    // The stream's answer for what SSL_read or SSL_write returned: the bytes
    // moved, kWouldBlock (and what to wait for), 0 when the peer closed, -1.
    long Outcome(int result);
    friend class TlsServerContext;
    friend std::unique_ptr<TlsStream> TlsConnect(int, const std::string&, int32_t,
                                                 const std::function<bool()>&, std::string&);
    TlsStream(SSL* ssl, int fd) : ssl_(ssl), fd_(fd) {}
    // Runs the handshake to its end, waiting up to `deadline`.
    bool Handshake(LinkClock::time_point deadline, const std::function<bool()>& stop,
                   std::string& error);

    SSL* ssl_;
    int fd_;
    short want_ = 0;
    std::string peerFingerprint_;
    CertificateValidity peerValidity_;
};

// The server's side: its certificate and key, loaded once.
class TlsServerContext {
public:
    ~TlsServerContext();
    TlsServerContext(const TlsServerContext&) = delete;
    TlsServerContext& operator=(const TlsServerContext&) = delete;

    // Loads a PEM certificate (chain) and its PEM private key; nothing, with
    // `error` set, when they cannot be read or do not belong together.
    static std::unique_ptr<TlsServerContext> Load(const std::string& certificateFile,
                                                  const std::string& keyFile, std::string& error);
    // The server's handshake on an accepted socket, finished by `deadline`.
    std::unique_ptr<TlsStream> Accept(int fd, LinkClock::time_point deadline,
                                      std::string& error) const;
    // The fingerprint clients will see ("SHA256:...").
    const std::string& Fingerprint() const { return fingerprint_; }

private:
    explicit TlsServerContext(SSL_CTX* context) : context_(context) {}
    SSL_CTX* context_;
    std::string fingerprint_;
};

// The client's handshake on a connected socket within `timeoutMs`. The
// server's certificate is not checked here: the caller compares
// PeerFingerprint with its pin.
std::unique_ptr<TlsStream> TlsConnect(int fd, const std::string& host, int32_t timeoutMs,
                                      const std::function<bool()>& stop, std::string& error);

// The fingerprint of the first certificate of a PEM file; empty when none.
std::string PemFileFingerprint(const std::string& certificateFile);

// When the first certificate of a PEM file expires (seconds since the Unix
// epoch); nothing when the file holds no certificate.
std::optional<std::time_t> PemFileNotAfter(const std::string& certificateFile);

} // namespace kestrova::remote
