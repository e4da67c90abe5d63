// The accepted connections and the strangers' budget's decisions about them: which one is the
// current connection, which is held for its prompt, and which are closed to keep the bounds.

#include "discovery/bonjour_signaling_service.h"

namespace norvane {

std::vector<std::shared_ptr<SignalingConnection>> BonjourSignalingService::trimLocked() {
  std::vector<std::shared_ptr<SignalingConnection>> closed;
  for (const std::uint64_t id : budget_.trim(timers_->now(), currentID_)) {
    if (auto connection = forgetAcceptedLocked(id)) closed.push_back(std::move(connection));
  }
  return closed;
}

void BonjourSignalingService::endOverBudget(
    std::vector<std::shared_ptr<SignalingConnection>> connections) {
  for (auto& connection : connections) {
    const std::string address = shownAddress(connection->remoteAddress());
    connectionLog_.infoFrom(address,
                            "Closed the signaling connection from %s: strangers' connections are "
                            "at their bound",
                            address.c_str());
    connection->end();
  }
}

bool BonjourSignalingService::frameProcessed(std::uint64_t connectionID,
                                             stranger_budget::FrameVerdict verdict) {
  bool closed = false;
  std::vector<std::shared_ptr<SignalingConnection>> overBudget;
  {
    std::lock_guard lock(mutex_);
    // The outgoing connection, or one already gone.
    if (!accepted_.contains(connectionID)) return false;
    if (budget_.frameRead(connectionID, verdict))
      closed = forgetAcceptedLocked(connectionID) != nullptr;
    // Past its chance now, it may be the one beyond the bound.
    overBudget = trimLocked();
  }
  endOverBudget(std::move(overBudget));
  return closed;
}

void BonjourSignalingService::closeIfNotTakenUp(std::uint64_t connectionID) {
  std::shared_ptr<SignalingConnection> closed;
  {
    std::lock_guard lock(mutex_);
    const auto& holdings = budget_.holdings();
    const auto it = holdings.find(connectionID);
    // Its own key, not only its address, spares it: a stranger sharing a known client's address
    // is outside the bounds but not beyond the deadline.
    if (it == holdings.end() || it->second.takenUp || it->second.keyTrusted) return;
    closed = forgetAcceptedLocked(connectionID);
  }
  if (!closed) return;
  const std::string address = shownAddress(closed->remoteAddress());
  connectionLog_.infoFrom(
      address, "Closed signaling connection with %s: no offer taken up within %lld s",
      address.c_str(), static_cast<long long>(SignalingStrangerBudget::kTimeToBeTakenUp.count()));
  closed->end();
}

void BonjourSignalingService::trustedKeyShown(std::uint64_t connectionID) {
  std::optional<ConnectionSecurity::ConnectionRateLimiter::TimePoint> attempt;
  std::string address;
  {
    std::lock_guard lock(mutex_);
    const auto it = accepted_.find(connectionID);
    if (it == accepted_.end()) return;
    it->second.deadline.cancel();
    attempt = std::exchange(it->second.attempt, std::nullopt);
    address = it->second.address;
    budget_.trustedKeyShown(connectionID);
  }
  // A known client's own reconnects cost its address nothing; strangers there keep their count.
  if (attempt) rateLimiter_.giveBack(address, *attempt);
}

void BonjourSignalingService::offerVerified(std::uint64_t connectionID, const SignalingPeer& sender,
                                            bool senderTrusted) {
  std::shared_ptr<SignalingConnection> replaced;
  {
    std::lock_guard lock(mutex_);
    const auto it = accepted_.find(connectionID);
    if (it == accepted_.end()) return;
    auto& accepted = it->second;
    accepted.offered = true;
    accepted.offerKey = sender.publicKeyFingerprint.value_or("");
    accepted.keyTrusted = senderTrusted;
    if (currentID_ == connectionID) return;
    const auto current = currentID_ ? accepted_.find(*currentID_) : accepted_.end();
    if (current == accepted_.end()) {
      currentID_ = connectionID;
      return;
    }
    const offer_precedence::Newcomer newcomer{
        senderTrusted, !accepted.offerKey.empty() && accepted.offerKey == current->second.offerKey,
        false};
    // Otherwise the newcomer stays open beside the current connection, for its own answer.
    if (offer_precedence::decide(newcomer, currentStandingLocked()) ==
        offer_precedence::Verdict::replaces)
      replaced = takePlaceLocked(connectionID, true);
  }
  if (replaced) replaced->end();
}

offer_precedence::Standing BonjourSignalingService::currentStandingLocked() const {
  if (heldID_ && heldID_ == currentID_) return offer_precedence::Standing::promptWaiting;
  const auto current = currentID_ ? accepted_.find(*currentID_) : accepted_.end();
  if (current != accepted_.end() && current->second.keyTrusted)
    return offer_precedence::Standing::trustedClient;
  return offer_precedence::Standing::stranger;
}

std::shared_ptr<SignalingConnection> BonjourSignalingService::takePlaceLocked(
    std::uint64_t connectionID, bool closeReplaced) {
  std::shared_ptr<SignalingConnection> replaced;
  if (currentID_ && *currentID_ != connectionID) {
    if (closeReplaced) {
      replaced = forgetAcceptedLocked(*currentID_);
    } else if (heldID_ == currentID_) {
      heldID_.reset();
    }
  }
  currentID_ = connectionID;
  return replaced;
}

std::shared_ptr<SignalingConnection> BonjourSignalingService::forgetAcceptedLocked(
    std::uint64_t connectionID) {
  const auto it = accepted_.find(connectionID);
  if (it == accepted_.end()) return nullptr;
  auto connection = std::move(it->second.connection);
  it->second.deadline.cancel();
  accepted_.erase(it);
  budget_.forget(connectionID);
  if (heldID_ == connectionID) heldID_.reset();
  if (currentID_ == connectionID) {
    currentID_.reset();
    // The newest connection that stood beside it (a verified offer held back) takes the place.
    for (auto newest = accepted_.rbegin(); newest != accepted_.rend(); ++newest) {
      if (newest->second.offered) {
        currentID_ = newest->first;
        break;
      }
    }
  }
  isConnected_ = !accepted_.empty() || clientConnection_ != nullptr;
  return connection;
}

std::shared_ptr<SignalingConnection> BonjourSignalingService::currentLocked() const {
  if (!currentID_) return nullptr;
  const auto it = accepted_.find(*currentID_);
  return it == accepted_.end() ? nullptr : it->second.connection;
}

ConnectionHold BonjourSignalingService::holdConnection(std::uint64_t connectionID) {
  std::shared_ptr<SignalingConnection> replaced;
  std::vector<std::shared_ptr<SignalingConnection>> overBudget;
  {
    std::lock_guard lock(mutex_);
    const auto it = accepted_.find(connectionID);
    if (it == accepted_.end() || !it->second.offered || !it->second.connection->isReady())
      return ConnectionHold::closed;
    const auto current = currentID_ ? accepted_.find(*currentID_) : accepted_.end();
    if (current != accepted_.end() && current->first != connectionID) {
      const offer_precedence::Newcomer holder{
          it->second.keyTrusted,
          !it->second.offerKey.empty() && it->second.offerKey == current->second.offerKey, true};
      switch (offer_precedence::decide(holder, currentStandingLocked())) {
        case offer_precedence::Verdict::replaces:
          replaced = takePlaceLocked(connectionID, true);
          break;
        case offer_precedence::Verdict::setsAside:
          takePlaceLocked(connectionID, false);
          break;
        case offer_precedence::Verdict::standsBeside:
          return ConnectionHold::placeTaken;
      }
    }
    currentID_ = connectionID;
    heldID_ = connectionID;
    // Taken up: its deadline and the bounds on connections waiting for that no longer apply.
    budget_.takenUp(connectionID);
    it->second.deadline.cancel();
    overBudget = trimLocked();
  }
  if (replaced) replaced->end();
  endOverBudget(std::move(overBudget));
  return ConnectionHold::held;
}

void BonjourSignalingService::releaseConnection(std::uint64_t connectionID) {
  std::lock_guard lock(mutex_);
  if (heldID_ == connectionID) heldID_.reset();
}

// Connections that have not delivered a verified offer stay: one may be the next client.
void BonjourSignalingService::dropCurrentConnection() {
  std::shared_ptr<SignalingConnection> server, client;
  {
    std::lock_guard lock(mutex_);
    client = std::move(clientConnection_);
    if (currentID_) server = forgetAcceptedLocked(*currentID_);
    isConnected_ = false;
  }
  if (server) server->end();
  if (client) client->end();
}

// By id, so that refusing one client's offer never closes a newer client's connection.
void BonjourSignalingService::dropConnection(std::uint64_t connectionID) {
  std::shared_ptr<SignalingConnection> dropped;
  {
    std::lock_guard lock(mutex_);
    dropped = forgetAcceptedLocked(connectionID);
    if (clientConnection_ && clientConnection_->generation() == connectionID)
      dropped = std::exchange(clientConnection_, nullptr);
    isConnected_ = !accepted_.empty() || clientConnection_ != nullptr;
  }
  if (dropped) dropped->end();
}

bool BonjourSignalingService::isConnectionOpen(std::uint64_t connectionID) const {
  std::lock_guard lock(mutex_);
  // An accepted connection counts from its admission, before it has spoken or finished a TLS
  // handshake.
  if (const auto it = accepted_.find(connectionID); it != accepted_.end())
    return it->second.connection->isOpen();
  return clientConnection_ && clientConnection_->generation() == connectionID &&
         clientConnection_->isReady();
}

}  // namespace norvane
