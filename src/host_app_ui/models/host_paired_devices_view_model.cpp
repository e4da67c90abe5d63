/*
 * Carries out the paired-devices operations: each store call goes through attempt(), which runs it
 * on the store's executor and hands a failure back as text. A successful change ends in refresh(),
 * the one place that rebuilds the two published lists, so they show what the store holds and not a
 * local guess. A failed change publishes its message and returns before that, leaving the lists as
 * they were.
 */
#include "host_app_ui/models/host_paired_devices_view_model.h"

#include <algorithm>
#include <utility>

#include "async/invoke_on.h"

namespace norvane {

namespace {

// Stable: records with equal dates keep the store's order.
template <class Key>
void sortNewestFirst(std::vector<TrustedPeer>& peers, Key key) {
  // The comparison must stay strict: with >= two equal dates would each precede the other, which
  // std::stable_sort does not allow.
  std::stable_sort(peers.begin(), peers.end(),
                   [&](const TrustedPeer& a, const TrustedPeer& b) { return key(a) > key(b); });
}

// Runs a store call on `executor`; the failure's description, or none.
template <class F>
asio::awaitable<std::optional<std::string>> attempt(const asio::any_io_executor& executor, F call) {
  // The exception is caught inside the function that runs on `executor`, so what comes back to the
  // awaiting coroutine is a plain value. The text is copied because what() points into the
  // exception, which ends with its handler.
  auto guarded = [call = std::move(call)]() -> std::optional<std::string> {
    try {
      call();
      return std::nullopt;
    } catch (const std::exception& e) {
      return std::string(e.what());
    } catch (...) {
      return std::string("Unknown error");
    }
  };
  return runOn(executor, std::move(guarded));
}

}  // namespace

// persistentStore_ is cast from the member, not the parameter, which has been moved from by then;
// peerStore_ must therefore stay declared before it.
HostPairedDevicesViewModel::HostPairedDevicesViewModel(
    asio::any_io_executor storeExecutor, std::shared_ptr<TrustedPeerStoreProtocol> peerStore)
    : storeExecutor_(std::move(storeExecutor)),
      peerStore_(std::move(peerStore)),
      persistentStore_(std::dynamic_pointer_cast<PersistentTrustedPeerStore>(peerStore_)) {}

asio::awaitable<void> HostPairedDevicesViewModel::refresh() {
  isLoading_.set(true);
  // Shared between this coroutine and the store call, which fills it on the other executor; it is
  // read only after the await has returned.
  auto peers = std::make_shared<std::vector<TrustedPeer>>();
  std::optional<std::string> error;
  if (persistentStore_) {
    // Every record, revoked ones included.
    auto call = [store = persistentStore_, peers] { *peers = store->allPeers(); };
    error = co_await attempt(storeExecutor_, std::move(call));
  } else {
    auto call = [store = peerStore_, peers] { *peers = store->trustedPeers(); };
    error = co_await attempt(storeExecutor_, std::move(call));
  }
  // Returns before either list is touched, and lowers isLoading here too, as the line at the end
  // is not reached.
  if (error) {
    errorMessage_.set(std::move(error));
    isLoading_.set(false);
    co_return;
  }
  std::vector<TrustedPeer> trusted, revoked;
  // Moves each record into exactly one list, so `peers` holds only emptied records afterwards.
  for (auto& peer : *peers) (peer.isRevoked ? revoked : trusted).push_back(std::move(peer));
  sortNewestFirst(trusted, &activityDate);
  sortNewestFirst(revoked, [](const TrustedPeer& p) { return p.trustedAt; });
  trustedPeers_.set(std::move(trusted));
  revokedPeers_.set(std::move(revoked));
  // A completed read also clears the message of an earlier failed operation.
  errorMessage_.set(std::nullopt);
  isLoading_.set(false);
}

// `peer` is taken by value so that it lives in the coroutine's frame across the suspension,
// whatever the caller does with its own copy.
asio::awaitable<void> HostPairedDevicesViewModel::revoke(TrustedPeer peer) {
  auto call = [store = peerStore_, id = peer.id] { store->revokePeer(id); };
  if (auto error = co_await attempt(storeExecutor_, std::move(call))) {
    errorMessage_.set(kRevokeFailedPrefix + *error);
    co_return;
  }
  // If this read fails, the message is the bare description without the revoke prefix: the
  // revocation itself has succeeded.
  co_await refresh();
}

asio::awaitable<void> HostPairedDevicesViewModel::reTrust(TrustedPeer peer) {
  auto call = [store = peerStore_, peer = std::move(peer)] { store->trustPeer(peer); };
  if (auto error = co_await attempt(storeExecutor_, std::move(call))) {
    errorMessage_.set(kReTrustFailedPrefix + *error);
    co_return;
  }
  co_await refresh();
}

asio::awaitable<void> HostPairedDevicesViewModel::remove(TrustedPeer peer) {
  // Tested before any store call, since the general store interface is not used to delete.
  if (!persistentStore_) co_return;
  auto call = [store = persistentStore_, id = peer.id] { store->removePeer(id); };
  if (auto error = co_await attempt(storeExecutor_, std::move(call))) {
    errorMessage_.set(kRemoveFailedPrefix + *error);
    co_return;
  }
  co_await refresh();
}

asio::awaitable<void> HostPairedDevicesViewModel::clearAllPaired() {
  if (persistentStore_) {
    auto call = [store = persistentStore_] { store->removeAll(); };
    if (auto error = co_await attempt(storeExecutor_, std::move(call))) {
      errorMessage_.set(kClearFailedPrefix + *error);
      co_return;
    }
  } else {
    // One store call at a time, each awaited before the next, so a failure leaves the remaining
    // peers untouched.
    for (const auto& peer : trustedPeers_.get()) {
      auto call = [store = peerStore_, id = peer.id] { store->revokePeer(id); };
      if (auto error = co_await attempt(storeExecutor_, std::move(call))) {
        errorMessage_.set(kClearFailedPrefix + *error);
        co_return;
      }
    }
  }
  co_await refresh();
}

bool HostPairedDevicesViewModel::isActive(const TrustedPeer& peer) const {
  // Read once, so the test and the comparison see the same value; with no active client the answer
  // is false.
  const auto active = activeClientID_.get();
  return active && *active == peer.id;
}

}  // namespace norvane
