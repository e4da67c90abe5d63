#pragma once

// SHA-256 over data that arrives in pieces, so a large file is digested while it streams and is
// never held or read back whole.

#include <memory>
#include <span>

#include "crypto/crypto.h"

struct evp_md_ctx_st;

namespace norvane::crypto {

class Sha256Hasher {
 public:
  // Throws std::runtime_error when OpenSSL cannot set up the digest.
  Sha256Hasher();
  ~Sha256Hasher();
  Sha256Hasher(Sha256Hasher&&) noexcept;
  Sha256Hasher& operator=(Sha256Hasher&&) noexcept;

  void update(std::span<const std::uint8_t> data);
  // The digest of everything given so far; the hasher then starts afresh.
  Sha256Digest finish();

 private:
  struct Free {
    void operator()(evp_md_ctx_st* context) const;
  };
  std::unique_ptr<evp_md_ctx_st, Free> context_;
};

}  // namespace norvane::crypto
