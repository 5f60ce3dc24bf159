/*
 * Computes SHA-1 through a libcrypto EVP digest context, kept behind an opaque Context that frees
 * it on destruction. The constructor starts the first message, and Finish writes the digest and
 * starts a new one, so Update can follow without a separate Reset.
 */
#include "remote/crypto/Hash.h"

#include <new>
#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <stdexcept>
#include <string>

namespace kestrova::remote {

struct THash_SHA1::Context {
    EVP_MD_CTX* md = nullptr;
    ~Context() { EVP_MD_CTX_free(md); }
};

namespace {

// Turns any libcrypto status other than 1 into a runtime_error naming the failed step.
void Check(int result, const char* what) {
    if (result != 1)
        throw std::runtime_error(std::string("SHA-1: ") + what + " failed");
}

} // namespace

THash_SHA1::THash_SHA1() : context_(std::make_unique<Context>()) {
    context_->md = EVP_MD_CTX_new();
    if (!context_->md)
        throw std::bad_alloc();
    Reset();
}

THash_SHA1::~THash_SHA1() {
    OPENSSL_cleanse(digest_, sizeof digest_);
}

void THash_SHA1::Reset() {
    Check(EVP_DigestInit_ex(context_->md, EVP_sha1(), nullptr), "init");
}

void THash_SHA1::Update(const void* data, std::size_t length) {
    if (length == 0)
        return;
    Check(EVP_DigestUpdate(context_->md, data, length), "update");
}

void THash_SHA1::Finish() {
    unsigned int size = 0;
    Check(EVP_DigestFinal_ex(context_->md, digest_, &size), "final");
    Reset();
}

} // namespace kestrova::remote
