#pragma once

#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <stdexcept>
#include <string>

#include "json/bytes.h"
#include "logging/logger.h"
#include "permissions/key_item_store.h"
#include "permissions/p256_signing_key.h"

namespace norvane {

// The signing key cannot be used and must not be replaced: the key file exists but cannot be read,
// or holds no key and cannot be moved aside. Start-up stops with this message.
class SigningIdentityError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// The host's persistent P-256 signing identity. The key lives in "<tag>.key" (97 bytes, X9.63,
// mode 0600) in the private application folder; a second store takes it when that file cannot be
// written and gives it back when the file yields nothing.
class CryptoIdentityService {
 public:
  static constexpr const char* kHostTag = "com.quellbrook.host.p256";
  // Stands in for an empty tag everywhere.
  static constexpr const char* kDefaultTag = "com.quellbrook.identity.p256";

  // Uses the default application folder and the file-backed fallback store there. Touches nothing.
  explicit CryptoIdentityService(std::string tag);
  // The key file goes straight into `directory`; `fallbackStore` null means a file store there.
  CryptoIdentityService(std::string tag, std::optional<std::filesystem::path> directory,
                        std::shared_ptr<KeyItemStore> fallbackStore = nullptr);

  const std::string& keychainTag() const { return keychainTag_; }

  // Loads or creates the key on first use, then serves it from memory. Throws SigningIdentityError
  // only in the cases named there, which leave every file as it was.
  P256SigningKey privateKey() const;
  Bytes publicKeyData() const { return privateKey().publicKeyX963(); }
  std::string fingerprint() const { return fingerprint(publicKeyData()); }
  Bytes sign(std::span<const std::uint8_t> data) const { return privateKey().sign(data); }
  void deleteKeyPair();

  static std::string fingerprint(std::span<const std::uint8_t> bytes);
  static bool verify(std::span<const std::uint8_t> signature, std::span<const std::uint8_t> data,
                     std::span<const std::uint8_t> publicKeyData);

  // None when no private data folder is known.
  std::optional<std::filesystem::path> keyFileURL() const;

 private:
  std::string effectiveTag() const;
  P256SigningKey lookUpKey() const;
  std::optional<P256SigningKey> readKeyFile(const std::filesystem::path& path) const;
  // true when the file now holds this key.
  bool saveToFile(const P256SigningKey& key) const;
  void saveToKeychain(const P256SigningKey& key) const;
  std::optional<P256SigningKey> loadFromKeychain() const;

  std::string keychainTag_;
  std::optional<std::filesystem::path> directory_;
  std::shared_ptr<KeyItemStore> fallbackStore_;
  mutable std::mutex lock_;  // guards cachedPrivateKey_ only
  mutable std::optional<P256SigningKey> cachedPrivateKey_;
  // Serialises whole lookups so that two first callers cannot create two keys.
  mutable std::mutex lookupLock_;
  Logger logger_{"com.quellbrook.permissions", "CryptoIdentity"};
};

}  // namespace norvane
