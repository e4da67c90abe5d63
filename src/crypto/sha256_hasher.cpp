/*
 * Wraps one OpenSSL digest context that is initialised on construction, fed by update and read out
 * by finish. Since finish initialises the context again, one object can hash several messages in
 * turn.
 */
#include "crypto/sha256_hasher.h"

#include <openssl/evp.h>

#include <stdexcept>

namespace norvane::crypto {

void Sha256Hasher::Free::operator()(evp_md_ctx_st* context) const {
  EVP_MD_CTX_free(context);
}

Sha256Hasher::Sha256Hasher() : context_(EVP_MD_CTX_new()) {
  if (!context_ || EVP_DigestInit_ex(context_.get(), EVP_sha256(), nullptr) != 1)
    throw std::runtime_error("SHA-256 is not available");
}

Sha256Hasher::~Sha256Hasher() = default;
Sha256Hasher::Sha256Hasher(Sha256Hasher&&) noexcept = default;
Sha256Hasher& Sha256Hasher::operator=(Sha256Hasher&&) noexcept = default;

void Sha256Hasher::update(std::span<const std::uint8_t> data) {
  // SHA-256 updates cannot fail once initialised; an empty span is a valid no-op.
  if (!data.empty()) EVP_DigestUpdate(context_.get(), data.data(), data.size());
}

Sha256Digest Sha256Hasher::finish() {
  Sha256Digest out{};
  unsigned int length = 0;
  EVP_DigestFinal_ex(context_.get(), out.data(), &length);
  // A finalised context takes no more data until it is initialised again, so this step is what
  // makes the next update valid.
  EVP_DigestInit_ex(context_.get(), EVP_sha256(), nullptr);
  return out;
}

}  // namespace norvane::crypto
