/*
 * Finds or makes the P-256 signing key and keeps it in memory and on disk. A lookup tries the
 * memory copy, then the key file, then the fallback store, and generates a key only when all three
 * yield nothing. A key that did not come from the file is then offered to the file, and goes to
 * the store only if the file cannot take it. One mutex covers a whole lookup or deletion, the
 * other just the memory copy; where both are held, the lookup one is taken first.
 */
#include "permissions/crypto_identity_service.h"

#include <openssl/crypto.h>
#include <sys/stat.h>

#include "crypto/crypto.h"
#include "shared_utilities/private_files.h"

namespace norvane {

namespace fs = std::filesystem;

namespace {

// Wipes the private scalar when the buffer goes out of scope.
struct WipedBytes {
  Bytes bytes;
  ~WipedBytes() {
    // A plain memset just before the memory is freed may be optimised away; OPENSSL_cleanse is
    // not.
    if (!bytes.empty()) OPENSSL_cleanse(bytes.data(), bytes.size());
  }
};

// An existing file is kept apart from a failure because it calls for reading that file, not for
// the fallback store.
enum class FileWrite { stored, alreadyExists, failed };

}  // namespace

CryptoIdentityService::CryptoIdentityService(std::string tag)
    : CryptoIdentityService(std::move(tag), private_files::applicationSupportDirectory()) {}

CryptoIdentityService::CryptoIdentityService(std::string tag, std::optional<fs::path> directory,
                                             std::shared_ptr<KeyItemStore> fallbackStore)
    : keychainTag_(std::move(tag)),
      directory_(std::move(directory)),
      fallbackStore_(std::move(fallbackStore)) {
  // Built from the member, since the parameter has been moved from by now.
  if (!fallbackStore_) fallbackStore_ = std::make_shared<FileKeyItemStore>(directory_);
}

std::string CryptoIdentityService::effectiveTag() const {
  return keychainTag_.empty() ? std::string(kDefaultTag) : keychainTag_;
}

std::optional<fs::path> CryptoIdentityService::keyFileURL() const {
  if (!directory_) return std::nullopt;
  return *directory_ / (effectiveTag() + ".key");
}

P256SigningKey CryptoIdentityService::privateKey() const {
  {
    std::lock_guard guard(lock_);
    if (cachedPrivateKey_) return *cachedPrivateKey_;
  }
  std::lock_guard serial(lookupLock_);
  {
    // Another thread may have finished the lookup while this one waited for `lookupLock_`, so the
    // copy is checked again before going to disk.
    std::lock_guard guard(lock_);
    if (cachedPrivateKey_) return *cachedPrivateKey_;
  }
  // If this throws, nothing is cached and the next call looks again.
  P256SigningKey key = lookUpKey();
  std::lock_guard guard(lock_);
  cachedPrivateKey_ = key;
  return key;
}

P256SigningKey CryptoIdentityService::lookUpKey() const {
  const auto path = keyFileURL();
  // A second pass happens only when another process created the key file while we made ours.
  for (int pass = 0;; ++pass) {
    if (path) {
      // The file wins over the store. An unreadable file throws from here, before another key can
      // be loaded or made.
      if (auto key = readKeyFile(*path)) return *key;
    }
    // A key found in the store takes the same path as a new one, so it moves into the key file
    // once that can be written.
    std::optional<P256SigningKey> key = loadFromKeychain();
    if (!key) key = P256SigningKey::generate();

    FileWrite outcome = FileWrite::failed;
    if (path) {
      private_files::ensurePrivateDirectory(*directory_);
      WipedBytes bytes{key->x963Representation()};
      // Never replaces a file: the key is written only where none exists.
      auto error = private_files::createAtomically(*path, bytes.bytes);
      if (!error) {
        ::chmod(path->c_str(), 0600);
        outcome = FileWrite::stored;
      } else if (error == std::errc::file_exists) {
        outcome = FileWrite::alreadyExists;
      }
    }
    if (outcome == FileWrite::stored) return *key;
    // Reading again makes both processes use the key that reached the file first. Only the first
    // pass may repeat, so the loop ends after two at most.
    if (outcome == FileWrite::alreadyExists && pass == 0) continue;
    // Storing may fail too; that is logged, and the key still serves this run.
    saveToKeychain(*key);
    return *key;
  }
}

std::optional<P256SigningKey> CryptoIdentityService::readKeyFile(const fs::path& path) const {
  auto read = private_files::readFile(path, P256SigningKey::kX963PrivateSize);
  // The wiping buffer takes the bytes before the switch, so the returns and throws below wipe them
  // too.
  WipedBytes content{std::move(read.bytes)};
  switch (read.status) {
    case private_files::ReadResult::Status::missing:
      return std::nullopt;
    case private_files::ReadResult::Status::failed:
      // Returning nothing would let the lookup go on with another key and so change the host's
      // identity.
      throw SigningIdentityError(
          "cannot read the signing key file " + read.description +
          "; it was left untouched. Make it readable or move it away, then start again.");
    case private_files::ReadResult::Status::ok:
      break;
  }
  if (auto key = P256SigningKey::fromX963(content.bytes)) return key;

  // Not a key: keep the bytes under another name before anything takes the key file's place.
  const std::string stem = effectiveTag() + ".corrupt";
  fs::path movedTo;
  // For the tag "host", attempt 1 names "host.corrupt.key" and attempt 2 "host.corrupt-2.key",
  // both in the key file's own folder.
  auto error = private_files::moveAside(
      path,
      [&](int attempt) {
        return path.parent_path() /
               (attempt == 1 ? stem + ".key" : stem + "-" + std::to_string(attempt) + ".key");
      },
      movedTo);
  if (error) {
    throw SigningIdentityError("the signing key file " + path.string() +
                               " holds no valid key and cannot be moved aside (" + error.message() +
                               "); it was left untouched.");
  }
  logger_.error("Signing key file %s held no valid key; kept it as %s", path.c_str(),
                movedTo.c_str());
  // The name is free now, so the caller goes on as if there had been no file.
  return std::nullopt;
}

void CryptoIdentityService::saveToKeychain(const P256SigningKey& key) const {
  WipedBytes bytes{key.x963Representation()};
  const std::string tag = effectiveTag();
  KeyItemStatus status = fallbackStore_->add(tag, bytes.bytes);
  // `add` does not replace an item, so one left from earlier is overwritten in this second step.
  if (status == KeyItemStatus::duplicateItem) status = fallbackStore_->update(tag, bytes.bytes);
  if (status != KeyItemStatus::success) {
    logger_.error(
        "Signing key could not be stored; it serves this run only and the next start makes "
        "another");
  }
}

// An item that does not parse as a key counts as no item, and the lookup then generates one.
std::optional<P256SigningKey> CryptoIdentityService::loadFromKeychain() const {
  auto value = fallbackStore_->copyMatching(effectiveTag());
  if (!value) return std::nullopt;
  WipedBytes bytes{std::move(*value)};
  return P256SigningKey::fromX963(bytes.bytes);
}

void CryptoIdentityService::deleteKeyPair() {
  // Held to the end, so a lookup under way finishes first and a new one waits, instead of caching
  // again a key that is being deleted.
  std::lock_guard serial(lookupLock_);
  {
    std::lock_guard guard(lock_);
    cachedPrivateKey_.reset();
  }
  fallbackStore_->remove(effectiveTag());
  if (auto path = keyFileURL()) {
    std::error_code ignored;
    fs::remove(*path, ignored);
  }
}

std::string CryptoIdentityService::fingerprint(std::span<const std::uint8_t> bytes) {
  return crypto::publicKeyFingerprint(bytes);
}

bool CryptoIdentityService::verify(std::span<const std::uint8_t> signature,
                                   std::span<const std::uint8_t> data,
                                   std::span<const std::uint8_t> publicKeyData) {
  return crypto::verifyP256Signature(signature, data, publicKeyData);
}

}  // namespace norvane
