#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <asio/any_io_executor.hpp>
#include <asio/awaitable.hpp>

#include "async/observable.h"
#include "permissions/trusted_peer_store.h"
#include "shared_models/identity_models.h"

namespace norvane {

// The paired-devices page: the devices the host trusts (most recently active first) and those
// whose trust was revoked (most recently trusted first), with revoke, trust again, delete and
// clear-all. Record deletion needs the persistent store; with another store deleting does nothing
// and clearing revokes instead. Store calls block on file I/O, so they run on `storeExecutor`;
// operations are called and their awaitables run on the main executor, whose caller keeps the
// object alive meanwhile. Nothing is thrown to the caller: failures become errorMessage.
class HostPairedDevicesViewModel {
 public:
  static constexpr const char* kRevokeFailedPrefix = "Failed to revoke: ";
  static constexpr const char* kReTrustFailedPrefix = "Failed to re-trust: ";
  static constexpr const char* kRemoveFailedPrefix = "Failed to remove: ";
  static constexpr const char* kClearFailedPrefix = "Failed to clear paired devices: ";

  HostPairedDevicesViewModel(asio::any_io_executor storeExecutor,
                             std::shared_ptr<TrustedPeerStoreProtocol> peerStore);
  HostPairedDevicesViewModel(const HostPairedDevicesViewModel&) = delete;
  HostPairedDevicesViewModel& operator=(const HostPairedDevicesViewModel&) = delete;

  // Published state; readable from any thread, changed on the main executor only.
  Observable<std::vector<TrustedPeer>>& trustedPeers() { return trustedPeers_; }
  Observable<std::vector<TrustedPeer>>& revokedPeers() { return revokedPeers_; }
  Observable<bool>& isLoading() { return isLoading_; }
  Observable<std::optional<std::string>>& errorMessage() { return errorMessage_; }
  // The connected client, whose tile shows as active. Nothing sets it yet (no published value of
  // the session's client to follow), so every tile is inactive until the composition feeds it.
  Observable<std::optional<Uuid>>& activeClientID() { return activeClientID_; }
  void setActiveClientID(std::optional<Uuid> id) { activeClientID_.set(std::move(id)); }

  // Reloads both lists; a failed read keeps them and sets errorMessage to the bare description.
  asio::awaitable<void> refresh();
  // Each ends with a refresh on success; a failure sets errorMessage (with its prefix) and does
  // not refresh.
  asio::awaitable<void> revoke(TrustedPeer peer);
  // Stores the peer exactly as listed; the store makes it trusted again with fresh dates.
  asio::awaitable<void> reTrust(TrustedPeer peer);
  // Persistent store only; otherwise no store call, no refresh and no message.
  asio::awaitable<void> remove(TrustedPeer peer);
  // Persistent store: every record goes. Otherwise the listed trusted peers are revoked in order,
  // stopping at the first failure; revoked records stay.
  asio::awaitable<void> clearAllPaired();

  bool isActive(const TrustedPeer& peer) const;

  // When a peer was last active: last seen, else trusted.
  static Date activityDate(const TrustedPeer& peer) {
    return peer.lastSeenAt ? *peer.lastSeenAt : peer.trustedAt;
  }

 private:
  const asio::any_io_executor storeExecutor_;
  const std::shared_ptr<TrustedPeerStoreProtocol> peerStore_;
  // The same store when it is the persistent one, for reading and deleting every record.
  const std::shared_ptr<PersistentTrustedPeerStore> persistentStore_;

  Observable<std::vector<TrustedPeer>> trustedPeers_;
  Observable<std::vector<TrustedPeer>> revokedPeers_;
  Observable<bool> isLoading_{false};
  Observable<std::optional<std::string>> errorMessage_;
  Observable<std::optional<Uuid>> activeClientID_;
};

}  // namespace norvane
