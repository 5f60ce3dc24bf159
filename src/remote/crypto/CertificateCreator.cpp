/*
 * Makes a self-signed X.509 v3 certificate with OpenSSL and writes it together with its key.
 * CreateCertificatePem checks the validity, generates an RSA or P-256 key, and sets a random
 * serial, the validity window, a subject that is also the issuer, and CA extensions. It then signs
 * with SHA-256 and renders the key and certificate as CR LF PEM text. CreateCertificateFile writes
 * that text to a temporary file, syncs it and renames it over the target. The unique_ptr aliases
 * free each OpenSSL object on every early return.
 */
#include "remote/crypto/CertificateCreator.h"

#include "support/FlushBatch.h"
#include "support/Strings.h"

#include <cerrno>
#include <charconv>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <functional>
#include <memory>
#include <openssl/bio.h>
#include <openssl/bn.h>
#include <openssl/ec.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/rand.h>
#include <openssl/rsa.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>
#include <sys/stat.h>
#include <unistd.h>

namespace kestrova {

namespace {

template <class T, void (*Free)(T*)> struct Deleter {
    void operator()(T* p) const { Free(p); }
};
using PKey = std::unique_ptr<EVP_PKEY, Deleter<EVP_PKEY, EVP_PKEY_free>>;
using PKeyCtx = std::unique_ptr<EVP_PKEY_CTX, Deleter<EVP_PKEY_CTX, EVP_PKEY_CTX_free>>;
using Cert = std::unique_ptr<X509, Deleter<X509, X509_free>>;
using Bio = std::unique_ptr<BIO, Deleter<BIO, BIO_free_all>>;
using Bn = std::unique_ptr<BIGNUM, Deleter<BIGNUM, BN_free>>;
using Ext = std::unique_ptr<X509_EXTENSION, Deleter<X509_EXTENSION, X509_EXTENSION_free>>;

// Only the oldest queued OpenSSL error goes into the message. The whole queue is then cleared so
// that a later failure does not report a stale cause.
Status Failed(std::string_view what) {
    std::string message = "Certificate could not be created: " + std::string(what);
    if (const unsigned long code = ERR_get_error(); code != 0) {
        char text[256];
        ERR_error_string_n(code, text, sizeof text);
        message += " (";
        message += text;
        message += ")";
    }
    ERR_clear_error();
    return Status::Failure(message + ".");
}

// Every failing step returns null, and the caller turns that into Failed, which picks up the
// queued OpenSSL error. Named-curve encoding makes the key refer to prime256v1 by name instead of
// carrying explicit curve parameters.
PKey NewKey(CertificateKeyType type) {
    PKeyCtx ctx(EVP_PKEY_CTX_new_id(type == CertificateKeyType::P256 ? EVP_PKEY_EC : EVP_PKEY_RSA,
                                    nullptr));
    if (!ctx || EVP_PKEY_keygen_init(ctx.get()) <= 0)
        return nullptr;
    if (type == CertificateKeyType::P256) {
        if (EVP_PKEY_CTX_set_ec_paramgen_curve_nid(ctx.get(), NID_X9_62_prime256v1) <= 0 ||
            EVP_PKEY_CTX_set_ec_param_enc(ctx.get(), OPENSSL_EC_NAMED_CURVE) <= 0)
            return nullptr;
    } else if (EVP_PKEY_CTX_set_rsa_keygen_bits(ctx.get(), 2048) <= 0) {
        return nullptr; // the exponent is 65537 unless set otherwise
    }
    EVP_PKEY* key = nullptr;
    if (EVP_PKEY_keygen(ctx.get(), &key) <= 0)
        return nullptr;
    return PKey(key);
}

bool AddExtension(X509* cert, int nid, const char* value) {
    X509V3_CTX ctx;
    X509V3_set_ctx_nodb(&ctx);
    // The certificate is both issuer and subject, because it is self-signed. The authority key
    // identifier is taken from the issuer's subject key identifier, so that extension must already
    // be present.
    X509V3_set_ctx(&ctx, cert, cert, nullptr, nullptr, 0);
    Ext ext(X509V3_EXT_conf_nid(nullptr, &ctx, nid, value));
    return ext && X509_add_ext(cert, ext.get(), -1) == 1;
}

// An empty result means the write failed or produced nothing, and callers treat it as failure.
std::string PemOf(const std::function<int(BIO*)>& write) {
    Bio bio(BIO_new(BIO_s_mem()));
    if (!bio || write(bio.get()) != 1)
        return {};
    char* data = nullptr;
    const long size = BIO_get_mem_data(bio.get(), &data);
    return size > 0 ? std::string(data, static_cast<std::size_t>(size)) : std::string();
}

// PEM lines end in LF; the file's lines end in CR LF like the suite's others.
std::string WithCrLf(std::string_view pem) {
    std::string out;
    for (const char c : pem) {
        // A CR is added only before an LF that lacks one, so "A\nB\r\n" becomes "A\r\nB\r\n".
        if (c == '\n' && (out.empty() || out.back() != '\r'))
            out += '\r';
        out += c;
    }
    return out;
}

} // namespace

StoreResult<int64_t> ParseCertificateDays(std::string_view text) {
    // Trimming lets " 365 " parse. "12x" fails the end check, "+5" fails from_chars, and "0", "-5"
    // and overflowing values fail the range or the error code.
    const std::string trimmed = Trim(text);
    int64_t days = 0;
    const auto [end, error] =
        std::from_chars(trimmed.data(), trimmed.data() + trimmed.size(), days);
    if (trimmed.empty() || error != std::errc() || end != trimmed.data() + trimmed.size() ||
        days < 1 || days > MaxCertificateDays)
        return Status::Failure(
            "\"Certificate Validity (Days):\" must be a whole number from 1 to " +
            std::to_string(MaxCertificateDays) + ".");
    return days;
}

StoreResult<std::string> CreateCertificatePem(const CertificateRequest& request, std::time_t now) {
    // The range is checked again because a request need not come from ParseCertificateDays. It
    // also bounds days * 86400: 100000 days gives 8,640,000,000 seconds, which fits in 64 bits.
    if (request.days < 1 || request.days > MaxCertificateDays)
        return Status::Failure("Certificate could not be created: the validity must be from 1 to " +
                               std::to_string(MaxCertificateDays) + " days.");
    PKey key = NewKey(request.keyType);
    if (!key)
        return Failed("no key was generated");
    Cert cert(X509_new());
    // Version numbers are zero-based, so 2 means X.509 v3.
    if (!cert || X509_set_version(cert.get(), 2) != 1)
        return Failed("no certificate");

    // A random positive serial number of 64 bits.
    unsigned char serialBytes[8];
    if (RAND_bytes(serialBytes, sizeof serialBytes) != 1)
        return Failed("no random serial number");
    // Clearing the top bit keeps the DER integer positive. Setting the low bit makes the first
    // byte non-zero, so the serial is never zero and always spans 8 bytes. For example, 0xFF
    // becomes 0x7F and 0x00 becomes 0x01.
    serialBytes[0] &= 0x7F;
    serialBytes[0] |= 0x01;
    Bn serial(BN_bin2bn(serialBytes, sizeof serialBytes, nullptr));
    if (!serial || !BN_to_ASN1_INTEGER(serial.get(), X509_get_serialNumber(cert.get())))
        return Failed("no serial number");

    // For 365 days, notAfter is now + 31,536,000 seconds.
    if (!ASN1_TIME_set(X509_getm_notBefore(cert.get()), now) ||
        !ASN1_TIME_set(X509_getm_notAfter(cert.get()),
                       now + static_cast<std::time_t>(request.days * 86400)))
        return Failed("no validity");

    X509_NAME* name = X509_get_subject_name(cert.get());
    const std::pair<const char*, const std::string*> entries[] = {
        {"C", &request.country},           {"ST", &request.state},
        {"L", &request.locality},          {"O", &request.organization},
        {"OU", &request.organizationUnit}, {"CN", &request.commonName},
        {"emailAddress", &request.email},
    };
    for (const auto& [field, value] : entries) {
        if (value->empty())
            continue;
        // Entries are held as Latin-1, while the name is given UTF-8 bytes, so each value is
        // converted first. Passing -1 and 0 appends every entry as its own RDN, in the order of
        // the table.
        const std::string utf8 = Latin1ToUtf8(*value);
        if (X509_NAME_add_entry_by_txt(name, field, MBSTRING_UTF8,
                                       reinterpret_cast<const unsigned char*>(utf8.data()),
                                       static_cast<int>(utf8.size()), -1, 0) != 1)
            return Failed(std::string("the entry ") + field + " \"" + *value +
                          "\" cannot stand in a certificate");
    }
    // Copying the subject into the issuer is what makes the certificate self-issued.
    if (X509_set_issuer_name(cert.get(), name) != 1 || X509_set_pubkey(cert.get(), key.get()) != 1)
        return Failed("no issuer or public key");
    // The subject key identifier must be added before the authority key identifier, because
    // keyid:always reads it from this same certificate.
    if (!AddExtension(cert.get(), NID_basic_constraints, "critical,CA:TRUE") ||
        !AddExtension(cert.get(), NID_subject_key_identifier, "hash") ||
        !AddExtension(cert.get(), NID_authority_key_identifier, "keyid:always"))
        return Failed("no extensions");
    // X509_sign returns the signature length, so any value of zero or less is a failure.
    if (X509_sign(cert.get(), key.get(), EVP_sha256()) <= 0)
        return Failed("not signed");

    const std::string keyPem = PemOf([&](BIO* bio) {
        // Traditional format writes a PKCS#1 or SEC1 key rather than PKCS#8, and passing no cipher
        // leaves it unencrypted.
        return PEM_write_bio_PrivateKey_traditional(bio, key.get(), nullptr, nullptr, 0, nullptr,
                                                    nullptr);
    });
    const std::string certPem =
        PemOf([&](BIO* bio) { return PEM_write_bio_X509(bio, cert.get()); });
    if (keyPem.empty() || certPem.empty())
        return Failed("no PEM text");
    return WithCrLf(keyPem) + "\r\n" + WithCrLf(certPem) + "\r\n";
}

Status CreateCertificateFile(const CertificateRequest& request, const std::string& hostPath) {
    auto pem = CreateCertificatePem(request, std::time(nullptr));
    if (!pem)
        return pem.status();
    namespace fs = std::filesystem;
    const fs::path target(hostPath);
    fs::path dir = target.parent_path();
    // For a bare file name the temporary file goes in the working directory, beside the target, so
    // that the rename stays within one directory.
    if (dir.empty())
        dir = ".";
    std::string temp = (dir / (target.filename().string() + ".XXXXXX")).string();
    // mkstemp makes the file with mode 0600 and never follows a link.
    const int fd = mkstemp(temp.data());
    if (fd < 0)
        return Status::Failure("Certificate could not be created: cannot write in " + dir.string() +
                               ": " + std::strerror(errno) + ".");
    bool written = fchmod(fd, S_IRUSR | S_IWUSR) == 0;
    std::size_t done = 0;
    // The loop resumes after partial writes and retries on EINTR. A zero-byte write counts as
    // failure so the loop cannot spin forever.
    while (written && done < pem->size()) {
        const ssize_t n = ::write(fd, pem->data() + done, pem->size() - done);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            written = false;
        else
            done += static_cast<std::size_t>(n);
    }
    written = written && ::fsync(fd) == 0;
    // errno is saved before close can overwrite it. close comes first in the expression, so the
    // descriptor is closed even after a failed write.
    const int saved = errno;
    written = (::close(fd) == 0) && written;
    if (!written || std::rename(temp.c_str(), hostPath.c_str()) != 0) {
        // If every write succeeded, errno comes from the failed rename. Otherwise the errno saved
        // after the writes and fsync is used.
        const int cause = written ? errno : saved;
        ::unlink(temp.c_str());
        return Status::Failure("Certificate could not be created: cannot write " + hostPath + ": " +
                               std::strerror(cause) + ".");
    }
    // The new name lasts as long as the bytes do.
    (void)SyncParentDirectory(hostPath);
    return Status::Ok();
}

} // namespace kestrova
