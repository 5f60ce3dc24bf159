/*
 * Tests an SMTP server's STARTTLS support over one connection. Probe connects, reads the greeting,
 * sends EHLO and looks for STARTTLS among the reply lines. It then asks for STARTTLS, runs a TLS
 * client handshake and copies the certificate's subject, issuer and expiry into the result. Each
 * step records its progress in r_, and the first failure returns that partial result with a
 * reason. The socket, context and session belong to the Probe and are freed with it; ProbeStartTls
 * makes a new Probe for each call.
 */
#include "monitor/diagnostics/StartTlsProbe.h"

#include "monitor/diagnostics/NetAddress.h"
#include "support/Strings.h"

#include <cerrno>
#include <memory>
#include <openssl/asn1.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>
#include <vector>

namespace kestrova::monitor {

namespace {

using Clock = std::chrono::steady_clock;

class Probe {
public:
    Probe(std::chrono::milliseconds timeout, const std::atomic<bool>* cancel)
        : timeout_(timeout), cancel_(cancel) {}
    // Frees the session before the context it came from, then closes the socket the session was
    // attached to.
    ~Probe() {
        if (ssl_)
            SSL_free(ssl_);
        if (ctx_)
            SSL_CTX_free(ctx_);
        if (fd_ >= 0)
            close(fd_);
    }

    // Each step must succeed before the next command is sent; when a later step fails, the
    // connected and offered flags keep the values earlier steps set.
    StartTlsResult Run(const std::string& host, uint16_t port) {
        fd_ = ConnectTcp(host, port, timeout_, cancel_);
        if (fd_ < 0)
            return Failed("no connection to " + host + ":" + std::to_string(port));
        r_.connected = true;
        std::string reply;
        if (ReadReply(reply) != 220)
            return Failed("the greeting was \"" + reply + "\"");
        if (!Send("EHLO diagnostics.kestrova.test\r\n") || ReadReply(reply) != 250)
            return Failed("EHLO was answered with \"" + LastLine(reply) + "\"");
        // Each EHLO line is "250-" or "250 " followed by a keyword, so the text after the first
        // four characters is the keyword and its parameters.
        for (const auto& line : Lines(reply))
            if (line.size() >= 4 && SameText(Trim(line.substr(4)), "STARTTLS"))
                r_.offered = true;
        if (!r_.offered)
            return Failed("STARTTLS is not offered");
        if (!Send("STARTTLS\r\n") || ReadReply(reply) != 220)
            return Failed("STARTTLS was answered with \"" + reply + "\"");
        return Handshake(host);
    }

private:
    // Adds the reason to whatever r_ already holds, so the caller sees both why it stopped and
    // which steps succeeded.
    StartTlsResult Failed(std::string why) {
        r_.failure = std::move(why);
        return r_;
    }

    // Splits on CR LF only; a trailing piece without a break is kept, and an empty text gives no
    // lines.
    static std::vector<std::string> Lines(const std::string& text) {
        std::vector<std::string> lines;
        std::size_t at = 0;
        while (at < text.size()) {
            auto end = text.find("\r\n", at);
            if (end == std::string::npos)
                end = text.size();
            lines.push_back(text.substr(at, end - at));
            at = end + 2;
        }
        return lines;
    }
    static std::string LastLine(const std::string& text) {
        const auto lines = Lines(text);
        return lines.empty() ? std::string() : lines.back();
    }

    // The timeout covers the whole text, not each send call. EAGAIN and EINTR are retried after
    // waiting again. MSG_NOSIGNAL makes a closed peer an error rather than a signal.
    bool Send(const std::string& text) {
        std::size_t sent = 0;
        const auto until = Clock::now() + timeout_;
        while (sent < text.size()) {
            if (!WaitReady(fd_, POLLOUT, until, cancel_))
                return false;
            const ssize_t n = send(fd_, text.data() + sent, text.size() - sent, MSG_NOSIGNAL);
            if (n < 0 && (errno == EAGAIN || errno == EINTR))
                continue;
            if (n <= 0)
                return false;
            sent += static_cast<std::size_t>(n);
        }
        return true;
    }

    // A whole (multi-line) reply; its code, 0 when none came. The reply is
    // read byte by byte up to its last line so that nothing of the TLS
    // handshake that follows is swallowed.
    int ReadReply(std::string& reply) {
        reply.clear();
        const auto until = Clock::now() + timeout_;
        std::string line;
        // A reply longer than 16384 bytes counts as no reply.
        while (reply.size() < 16384) {
            if (!WaitReady(fd_, POLLIN, until, cancel_))
                return 0;
            char c;
            const ssize_t n = recv(fd_, &c, 1, 0);
            if (n < 0 && (errno == EAGAIN || errno == EINTR))
                continue;
            if (n <= 0)
                return 0;
            line.push_back(c);
            if (line.size() >= 2 && line.ends_with("\r\n")) {
                reply += line;
                // A line is the last of the reply unless its fourth character is '-'. Example:
                // "250-mx\r\n250 STARTTLS\r\n" returns 250 with the reply "250-mx\r\n250
                // STARTTLS", the final CR LF removed; a code that is not a number reads as 0.
                const bool last = line.size() < 4 || line[3] != '-';
                const int code = ParseIntOr(line.substr(0, 3), 0);
                line.clear();
                if (last) {
                    reply.resize(reply.size() - 2);
                    return code;
                }
            }
        }
        return 0;
    }

    StartTlsResult Handshake(const std::string& host) {
        ctx_ = SSL_CTX_new(TLS_client_method());
        if (!ctx_)
            return Failed("no TLS context");
        // Without verification, any certificate lets the handshake finish; the result only reports
        // what the server showed.
        SSL_CTX_set_verify(ctx_, SSL_VERIFY_NONE, nullptr);
        ssl_ = SSL_new(ctx_);
        if (!ssl_ || SSL_set_fd(ssl_, fd_) != 1)
            return Failed("no TLS session");
        // The name the certificate is asked for (not for an address).
        if (!ResolveHost(host, 0) || ResolveHost(host, 0)->Text() != host)
            SSL_ctrl(ssl_, SSL_CTRL_SET_TLSEXT_HOSTNAME, TLSEXT_NAMETYPE_host_name,
                     const_cast<char*>(host.c_str()));
        const auto until = Clock::now() + timeout_;
        // When the socket is not ready, SSL_connect asks to wait for reading or writing. The loop
        // waits for that, up to one deadline for the whole handshake, then retries; any other
        // error ends the handshake.
        while (true) {
            ERR_clear_error();
            const int rc = SSL_connect(ssl_);
            if (rc == 1)
                break;
            const int error = SSL_get_error(ssl_, rc);
            const short events = error == SSL_ERROR_WANT_READ    ? POLLIN
                                 : error == SSL_ERROR_WANT_WRITE ? POLLOUT
                                                                 : 0;
            if (events == 0 || !WaitReady(fd_, events, until, cancel_))
                return Failed("the TLS handshake failed");
        }
        // Set before the certificate is read, so a result can show a finished handshake with no
        // certificate.
        r_.handshake = true;
        X509* cert = SSL_get1_peer_certificate(ssl_);
        if (!cert)
            return Failed("the server showed no certificate");
        // SSL_get1_peer_certificate hands over a reference, and this releases it on every return
        // path below.
        const std::unique_ptr<X509, decltype(&X509_free)> owned(cert, X509_free);
        r_.subject = NameText(X509_get_subject_name(cert));
        r_.issuer = NameText(X509_get_issuer_name(cert));
        std::tm expiry{};
        // notAfter stays 0 when the time cannot be converted; timegm reads the fields as UTC.
        if (ASN1_TIME_to_tm(X509_get0_notAfter(cert), &expiry) == 1)
            r_.notAfter = timegm(&expiry);
        // Sends the TLS close notice without waiting for the server's reply.
        SSL_shutdown(ssl_);
        return r_;
    }

    static std::string NameText(X509_NAME* name) {
        if (!name)
            return {};
        // With no buffer given, OpenSSL allocates the text, which is copied here and then freed.
        char* text = X509_NAME_oneline(name, nullptr, 0);
        std::string result = text ? text : "";
        OPENSSL_free(text);
        return result;
    }

    std::chrono::milliseconds timeout_;
    const std::atomic<bool>* cancel_;
    int fd_ = -1;
    SSL_CTX* ctx_ = nullptr;
    SSL* ssl_ = nullptr;
    StartTlsResult r_;
};

} // namespace

// replyTimeout bounds the connect, each send, each reply and the whole handshake.
StartTlsResult ProbeStartTls(const std::string& host, uint16_t port,
                             std::chrono::milliseconds replyTimeout,
                             const std::atomic<bool>* cancel) {
    return Probe(replyTimeout, cancel).Run(host, port);
}

} // namespace kestrova::monitor
