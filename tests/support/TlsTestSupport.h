#pragma once
// Test certificates for the TLS link, made at test time with OpenSSL: a
// fresh P-256 key and a self-signed certificate in PEM files.

#include "TestSupport.h"
#include "remote/link/CommUnit.h"
#include "remote/link/TlsTransport.h"

#include <cstdio>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <string>

namespace kestrova::test {

struct TlsFiles {
    std::string certificate;
    std::string key;
    std::string fingerprint; // "SHA256:..."
};

// Writes scratch/<name>.crt and scratch/<name>.key; the fingerprint is empty
// when OpenSSL failed. The certificate is valid from `validFrom` to
// `validUntil` seconds from now (a minute ago to a day ahead by default).
inline TlsFiles MakeTlsCertificate(const ScratchDir& scratch, const std::string& name,
                                   long validFrom = -60, long validUntil = 86400) {
    TlsFiles files{scratch.Path() + name + ".crt", scratch.Path() + name + ".key", {}};
    EVP_PKEY* key = EVP_PKEY_Q_keygen(nullptr, nullptr, "EC", const_cast<char*>("P-256"));
    X509* certificate = X509_new();
    bool made = key && certificate;
    if (made) {
        static long serial = 1;
        X509_set_version(certificate, 2);
        ASN1_INTEGER_set(X509_get_serialNumber(certificate), serial++);
        X509_gmtime_adj(X509_getm_notBefore(certificate), validFrom);
        X509_gmtime_adj(X509_getm_notAfter(certificate), validUntil);
        X509_set_pubkey(certificate, key);
        X509_NAME* subject = X509_get_subject_name(certificate);
        X509_NAME_add_entry_by_txt(subject, "CN", MBSTRING_ASC,
                                   reinterpret_cast<const unsigned char*>("kestrova-test"), -1, -1,
                                   0);
        X509_set_issuer_name(certificate, subject);
        made = X509_sign(certificate, key, EVP_sha256()) > 0;
    }
    if (made) {
        std::FILE* keyFile = std::fopen(files.key.c_str(), "wb");
        std::FILE* certificateFile = std::fopen(files.certificate.c_str(), "wb");
        made = keyFile && certificateFile &&
               PEM_write_PrivateKey(keyFile, key, nullptr, nullptr, 0, nullptr, nullptr) == 1 &&
               PEM_write_X509(certificateFile, certificate) == 1;
        if (keyFile)
            std::fclose(keyFile);
        if (certificateFile)
            std::fclose(certificateFile);
    }
    X509_free(certificate);
    EVP_PKEY_free(key);
    if (made)
        files.fingerprint = remote::PemFileFingerprint(files.certificate);
    return files;
}

// The daemon's options for serving TLS with these files.
inline std::vector<std::string> TlsOptions(const TlsFiles& files) {
    return {"--tls-cert", files.certificate, "--tls-key", files.key};
}

// A link that runs inside TLS and trusts exactly `fingerprint`.
inline void TrustOnly(remote::TCommUnit& link, const std::string& fingerprint) {
    remote::TCommUnit::TlsSettings settings;
    settings.enabled = true;
    settings.verify = [fingerprint](const std::string&, int, const std::string& presented,
                                    std::string& refusal) {
        if (presented == fingerprint)
            return true;
        refusal = "unexpected certificate " + presented;
        return false;
    };
    link.SetTls(std::move(settings));
}

} // namespace kestrova::test
