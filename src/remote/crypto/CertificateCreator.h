#pragma once
// The self-signed certificate of the secure services: a new key and an X.509
// certificate whose subject and issuer are the administrator's entries, valid
// from now for a number of days, written as one PEM file (the private key,
// then the certificate).

#include "store/accounts/AccountOperations.h"
#include "support/Status.h"

#include <cstdint>
#include <ctime>
#include <string>
#include <string_view>

namespace kestrova {

enum class CertificateKeyType : uint8_t {
    Rsa2048, // RSA, 2048 bits, public exponent 65537
    P256,    // elliptic curve prime256v1
};

struct CertificateRequest {
    // The subject's entries, Latin-1, in the order they enter the name: C, ST,
    // L, O, OU, CN, emailAddress. An empty entry is left out of the name.
    std::string country;
    std::string state;
    std::string locality;
    std::string organization;
    std::string organizationUnit;
    std::string commonName;
    std::string email;
    int64_t days = 365;
    CertificateKeyType keyType = CertificateKeyType::Rsa2048;
};

// The longest validity accepted: the end date must stay within the years
// certificates can state.
constexpr int64_t MaxCertificateDays = 100000;

// The entry of the "Certificate Validity (Days):" edit: a whole number from 1
// to MaxCertificateDays.
StoreResult<int64_t> ParseCertificateDays(std::string_view text);

// The PEM text of a new key and its certificate, signed with SHA-256, valid
// from `now` to `now` + days x 86400 seconds: the key, CR LF, the
// certificate, CR LF.
StoreResult<std::string> CreateCertificatePem(const CertificateRequest& request, std::time_t now);

// Creates the PEM text and writes it to `hostPath`, readable and writable by
// its owner only. The text goes into a new file beside the target that is
// then renamed over it, so a symbolic link at the target is replaced, never
// followed, and a failure leaves any old file as it was.
Status CreateCertificateFile(const CertificateRequest& request, const std::string& hostPath);

} // namespace kestrova
