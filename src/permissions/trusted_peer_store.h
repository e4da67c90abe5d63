#pragma once

#include <chrono>
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "logging/logger.h"
#include "shared_models/identity_models.h"
#include "shared_utilities/private_files.h"

namespace norvane {

// Exactly 64 characters from "0123456789abcdef"; upper-case digits do not count.
bool isValidFingerprint(std::string_view fingerprint);

class TrustedPeerStoreError : public std::runtime_error {
 public:
  enum class Case { invalidFingerprint };

  explicit TrustedPeerStoreError(Case c) : std::runtime_error(description(c)), case_(c) {}
  Case errorCase() const { return case_; }
  std::string errorDescription() const { return what(); }
  static const char* description(Case c);

  bool operator==(const TrustedPeerStoreError& other) const { return case_ == other.case_; }

 private:
  Case case_;
};

// The devices the host trusts. Calls may block on file I/O; every failure is thrown.
class TrustedPeerStoreProtocol {
 public:
  virtual ~TrustedPeerStoreProtocol() = default;
  virtual std::vector<TrustedPeer> trustedPeers() = 0;
  virtual void trustPeer(const TrustedPeer& peer) = 0;
  virtual void revokePeer(const Uuid& id) = 0;
};

// Trusted client devices kept in "trusted_peers.json". Operations run one at a time (one mutex
// held for the whole operation, file I/O included); the in-memory list is the truth once loaded
// and every change rewrites the whole file atomically.
class PersistentTrustedPeerStore final : public TrustedPeerStoreProtocol {
 public:
  static constexpr const char* kFileName = "trusted_peers.json";
  static constexpr int kReadAttempts = 3;
  static constexpr std::chrono::milliseconds kReadRetryPause{150};
  // A list this size is far beyond any real one; a larger file is not ours.
  static constexpr std::size_t kMaxFileSize = 16 * 1024 * 1024;

  // Seams for tests: how the file is read, how the store pauses between reads, and the clock.
  struct Options {
    std::function<private_files::ReadResult(const std::filesystem::path&)> readFile;
    std::function<void(std::chrono::milliseconds)> pause;
    std::function<Date()> now;
  };

  // No folder: defaultDirectory(). A given folder is used as it is, with no subfolder added.
  explicit PersistentTrustedPeerStore(std::optional<std::filesystem::path> directory = std::nullopt,
                                      Options options = {});

  // The private application folder that also holds the signing key; none when unknown.
  static std::optional<std::filesystem::path> defaultDirectory();

  std::vector<TrustedPeer> trustedPeers() override;
  // Replaces the entry with the peer's fingerprint, else appends: one id may hold several entries.
  void trustPeer(const TrustedPeer& peer) override;
  // Revokes every entry with this id, so that a duplicate entry cannot re-admit the device.
  void revokePeer(const Uuid& id) override;

  std::vector<TrustedPeer> allPeers();
  bool isTrusted(const Uuid& peerID);
  bool isTrustedFingerprint(const std::string& fingerprint);
  void updateLastSeen(const Uuid& peerID);
  void updateLastSeen(const std::string& fingerprint);
  void removePeer(const Uuid& id);
  void removeAll();

  const std::optional<std::filesystem::path>& fileURL() const { return fileURL_; }

 private:
  void loadIfNeeded();
  void persist();
  // Moves an undecodable file out of the way; false when it could not be moved.
  bool moveCorruptFileAside();
  template <class Match>
  void touchFirst(Match match);

  Logger logger_{"com.quellbrook.permissions", "TrustedPeerStore"};
  std::vector<TrustedPeer> peers_;
  std::optional<std::filesystem::path> fileURL_;
  bool loaded_ = false;
  // An undecodable file is still at fileURL_: saving would destroy its only copy.
  bool corruptFileInPlace_ = false;
  Options options_;
  std::mutex mutex_;
};

}  // namespace norvane
