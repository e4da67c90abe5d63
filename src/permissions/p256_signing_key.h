#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <span>

#include "json/bytes.h"

typedef struct evp_pkey_st EVP_PKEY;

namespace norvane {

// A P-256 ECDSA private key. Immutable once made, so copies share one OpenSSL key and may sign
// from several threads at once.
class P256SigningKey {
 public:
  static constexpr std::size_t kX963PrivateSize = 97;  // 0x04 || X || Y || d
  static constexpr std::size_t kX963PublicSize = 65;   // 0x04 || X || Y

  // A new random key whose public point also has a compact form (y is the smaller of y and p − y).
  // Throws std::runtime_error when the random source or OpenSSL fails.
  static P256SigningKey generate();
  // The key in X9.63 private form; none unless the scalar is in range and matches the point.
  static std::optional<P256SigningKey> fromX963(std::span<const std::uint8_t> bytes);

  // 97 bytes; the caller should wipe them when done.
  Bytes x963Representation() const;
  Bytes publicKeyX963() const;
  // ECDSA over SHA-256 of the data, DER-encoded. Throws std::runtime_error when OpenSSL fails.
  Bytes sign(std::span<const std::uint8_t> data) const;

  bool operator==(const P256SigningKey& other) const;

 private:
  explicit P256SigningKey(std::shared_ptr<EVP_PKEY> key) : key_(std::move(key)) {}
  std::shared_ptr<EVP_PKEY> key_;
};

}  // namespace norvane
