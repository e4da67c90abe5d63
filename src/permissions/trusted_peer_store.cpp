/*
 * Keeps the trusted peers in memory and mirrors them to one JSON file. Public operations take the
 * mutex, and all but removeAll() then load the file if that has not happened yet. Lookups scan the
 * list; changes edit it first and then save it whole through persist(). A file that does not
 * decode is renamed rather than lost, and a save after such a load is refused while the rename
 * keeps failing.
 */
#include "permissions/trusted_peer_store.h"

#include <algorithm>
#include <system_error>
#include <thread>

namespace norvane {

namespace fs = std::filesystem;

bool isValidFingerprint(std::string_view fingerprint) {
  // The length test also rejects an empty string, for which all_of alone would be true.
  return fingerprint.size() == 64 &&
         std::all_of(fingerprint.begin(), fingerprint.end(),
                     [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); });
}

const char* TrustedPeerStoreError::description(Case c) {
  switch (c) {
    case Case::invalidFingerprint:
      return "Peer fingerprint must be a 64-character lowercase hex string.";
  }
  // Reached only by a value outside the enum; std::runtime_error needs a non-null string even
  // then.
  return "";
}

PersistentTrustedPeerStore::PersistentTrustedPeerStore(std::optional<fs::path> directory,
                                                       Options options)
    : options_(std::move(options)) {
  if (!directory) directory = defaultDirectory();
  // With no folder at all fileURL_ stays empty: the store then reads as an empty list, and
  // persist() throws.
  if (directory) fileURL_ = *directory / kFileName;
  // Options may be partly filled. Each empty function gets its real counterpart here, because
  // calling an empty std::function later would throw.
  if (!options_.readFile) {
    options_.readFile = [](const fs::path& path) {
      return private_files::readFile(path, kMaxFileSize);
    };
  }
  if (!options_.pause)
    options_.pause = [](std::chrono::milliseconds d) { std::this_thread::sleep_for(d); };
  if (!options_.now) options_.now = &Date::now;
}

std::optional<fs::path> PersistentTrustedPeerStore::defaultDirectory() {
  return private_files::applicationSupportDirectory();
}

// The caller holds mutex_. loaded_ is set once the outcome is settled: no location, no file, a
// decoded list, or an undecodable file. A read that keeps failing throws with loaded_ still false,
// so the next operation tries again; taking it for an empty list would let the next save wipe the
// real one.
void PersistentTrustedPeerStore::loadIfNeeded() {
  if (loaded_) return;
  if (!fileURL_) {
    loaded_ = true;
    return;
  }
  private_files::ReadResult read;
  // Three attempts mean at most two pauses of 150 ms, about 300 ms plus the reads, with the mutex
  // held throughout.
  for (int attempt = 1;; ++attempt) {
    read = options_.readFile(*fileURL_);
    if (read.status != private_files::ReadResult::Status::failed) break;
    if (attempt == kReadAttempts) {
      logger_.error("Trusted peer store read failed after retries: %s", read.description.c_str());
      throw std::system_error(read.error, "cannot read " + fileURL_->string());
    }
    logger_.error("Trusted peer store read attempt %ld failed (will retry): %s",
                  static_cast<long>(attempt), read.description.c_str());
    options_.pause(kReadRetryPause);
  }
  if (read.status == private_files::ReadResult::Status::missing) {
    loaded_ = true;
    return;
  }
  try {
    // Thrown inside the try, so an oversized file takes the same path as one that does not parse:
    // set aside, with an empty list in its place.
    if (read.bytes.size() > kMaxFileSize)
      throw std::length_error("file larger than any trusted-peer list");
    peers_ = json::decodeText<std::vector<TrustedPeer>>(
        std::string_view(reinterpret_cast<const char*>(read.bytes.data()), read.bytes.size()));
  } catch (const std::exception& e) {
    logger_.error("Trusted peer store decode failed; moving aside: %s", e.what());
    peers_.clear();
    // Set before the move, which clears it on success. The result can be ignored here: after a
    // failed move lookups work on the empty list, and persist() tries the move again before it
    // writes.
    corruptFileInPlace_ = true;
    moveCorruptFileAside();
  }
  loaded_ = true;
}

bool PersistentTrustedPeerStore::moveCorruptFileAside() {
  fs::path movedTo;
  const fs::path folder = fileURL_->parent_path();
  auto error = private_files::moveAside(
      *fileURL_,
      [&](int attempt) {
        // Attempt 1 gives "trusted_peers.corrupt.json", attempt 2 "trusted_peers.corrupt-2.json".
        return folder / (attempt == 1
                             ? std::string("trusted_peers.corrupt.json")
                             : "trusted_peers.corrupt-" + std::to_string(attempt) + ".json");
      },
      movedTo);
  // A file that has vanished meanwhile leaves nothing to preserve, so that error counts as success
  // and saving may go on.
  if (error && error != std::errc::no_such_file_or_directory) {
    logger_.error("Trusted peer store could not move %s aside (%s); it will not be overwritten",
                  fileURL_->c_str(), error.message().c_str());
    return false;
  }
  if (!error) logger_.error("Trusted peer store kept the undecodable file as %s", movedTo.c_str());
  corruptFileInPlace_ = false;
  return true;
}

// The caller holds mutex_ and has already changed peers_. A throw from here does not roll that
// change back.
void PersistentTrustedPeerStore::persist() {
  if (!fileURL_)
    throw std::system_error(std::make_error_code(std::errc::no_such_file_or_directory),
                            "no private data folder for the trusted-peer list");
  // Must come before the write, which would replace the undecodable file.
  if (corruptFileInPlace_ && !moveCorruptFileAside()) {
    throw std::system_error(std::make_error_code(std::errc::file_exists),
                            "refusing to overwrite the undecodable " + fileURL_->string() +
                                ", which could not be moved aside");
  }
  if (auto error = private_files::ensurePrivateDirectory(fileURL_->parent_path())) {
    throw std::system_error(error, "cannot create " + fileURL_->parent_path().string());
  }
  const std::string text = json::encodeCompact(peers_);
  // A view into text, which therefore has to outlive the write.
  auto bytes = std::span(reinterpret_cast<const std::uint8_t*>(text.data()), text.size());
  if (auto error = private_files::writeAtomically(*fileURL_, bytes)) {
    throw std::system_error(error, "cannot write " + fileURL_->string());
  }
}

std::vector<TrustedPeer> PersistentTrustedPeerStore::trustedPeers() {
  std::lock_guard guard(mutex_);
  loadIfNeeded();
  std::vector<TrustedPeer> out;
  std::copy_if(peers_.begin(), peers_.end(), std::back_inserter(out),
               [](const auto& p) { return !p.isRevoked; });
  return out;
}

void PersistentTrustedPeerStore::trustPeer(const TrustedPeer& peer) {
  // Checked before locking and loading, so a malformed fingerprint fails without any file access.
  if (!isValidFingerprint(peer.fingerprint))
    throw TrustedPeerStoreError(TrustedPeerStoreError::Case::invalidFingerprint);
  std::lock_guard guard(mutex_);
  loadIfNeeded();
  const Date now = options_.now();
  // By fingerprint only: ids are self-declared, so a new key under a known id is another entry and
  // never evicts the device that id belonged to.
  auto it = std::find_if(peers_.begin(), peers_.end(),
                         [&](const auto& p) { return p.fingerprint == peer.fingerprint; });
  if (it != peers_.end()) {
    *it = peer;
    // Trusting a revoked key again reinstates its entry in place, whatever flag and dates the
    // argument carries.
    it->isRevoked = false;
    it->trustedAt = now;
    it->lastSeenAt = now;
  } else {
    TrustedPeer added = peer;
    // Unlike a replaced entry, a new one keeps the caller's trustedAt.
    added.lastSeenAt = now;
    peers_.push_back(std::move(added));
  }
  persist();
}

// Revoked entries stay in the list, hidden from trustedPeers() but still returned by allPeers().
// An unknown id changes nothing and causes no write.
void PersistentTrustedPeerStore::revokePeer(const Uuid& id) {
  std::lock_guard guard(mutex_);
  loadIfNeeded();
  bool matched = false;
  for (auto& p : peers_) {
    if (p.id != id) continue;
    p.isRevoked = true;
    matched = true;
  }
  if (matched) persist();
}

std::vector<TrustedPeer> PersistentTrustedPeerStore::allPeers() {
  std::lock_guard guard(mutex_);
  loadIfNeeded();
  return peers_;
}

bool PersistentTrustedPeerStore::isTrusted(const Uuid& peerID) {
  std::lock_guard guard(mutex_);
  loadIfNeeded();
  // One active entry is enough: an id with a revoked old key and a trusted new key counts as
  // trusted. isTrustedFingerprint() asks about one key instead.
  return std::any_of(peers_.begin(), peers_.end(),
                     [&](const auto& p) { return p.id == peerID && !p.isRevoked; });
}

bool PersistentTrustedPeerStore::isTrustedFingerprint(const std::string& fingerprint) {
  std::lock_guard guard(mutex_);
  loadIfNeeded();
  return std::any_of(peers_.begin(), peers_.end(),
                     [&](const auto& p) { return p.fingerprint == fingerprint && !p.isRevoked; });
}

// Stamps only the first match in list order, revoked or not, so of several entries sharing an id
// the earliest is updated. A match rewrites the whole file; no match writes nothing.
template <class Match>
void PersistentTrustedPeerStore::touchFirst(Match match) {
  std::lock_guard guard(mutex_);
  loadIfNeeded();
  auto it = std::find_if(peers_.begin(), peers_.end(), match);
  if (it == peers_.end()) return;
  it->lastSeenAt = options_.now();
  persist();
}

void PersistentTrustedPeerStore::updateLastSeen(const Uuid& peerID) {
  touchFirst([&](const TrustedPeer& p) { return p.id == peerID; });
}

void PersistentTrustedPeerStore::updateLastSeen(const std::string& fingerprint) {
  touchFirst([&](const TrustedPeer& p) { return p.fingerprint == fingerprint; });
}

void PersistentTrustedPeerStore::removePeer(const Uuid& id) {
  std::lock_guard guard(mutex_);
  loadIfNeeded();
  // Drops all entries with this id, together with any record that they were revoked. The list is
  // saved even when none matched.
  std::erase_if(peers_, [&](const auto& p) { return p.id == id; });
  persist();
}

void PersistentTrustedPeerStore::removeAll() {
  std::lock_guard guard(mutex_);
  // The old content does not matter for the result, so it is not loaded. If this is the first
  // operation, loaded_ stays false and the next one reads back the saved empty list.
  peers_.clear();
  persist();
}

}  // namespace norvane
