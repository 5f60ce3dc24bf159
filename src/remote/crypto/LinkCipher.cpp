/*
 * Makes a CAST-256 cipher keyed from the shared pass phrase, with the default initial vector.
 */
#include "remote/crypto/LinkCipher.h"

namespace kestrova::remote {

std::unique_ptr<TCipher_Cast256> CreateLinkCipher() {
    auto cipher = std::make_unique<TCipher_Cast256>();
    cipher->InitKey(kLinkPassPhrase, nullptr);
    return cipher;
}

} // namespace kestrova::remote
