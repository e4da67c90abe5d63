/*
 * Decides whether a peer is admitted, from the stored peers first and from the user second.
 * evaluate gives a verdict without asking; evaluateAndAsk acts on it, claims the single prompt
 * slot, awaits the handler and stores an approval. The mutex guards the slot, the handler and a
 * generation counter, and is not held while the handler or the store runs. The counter ties an
 * answer to its prompt, so that a cancelled prompt can neither admit a peer nor free a newer
 * prompt's slot.
 */
#include "permissions/peer_trust_gate.h"

#include <algorithm>

#include <asio/this_coro.hpp>

namespace norvane {

// Hashes the same four fields that the defaulted equality compares, so equal values have equal
// hashes.
std::size_t hashValue(const TrustEvaluation& value) noexcept {
  return hashFields(static_cast<int>(value.kind), value.peerID, value.displayName,
                    value.fingerprint);
}

PeerTrustGate::PeerTrustGate(std::shared_ptr<PersistentTrustedPeerStore> store,
                             std::function<Date()> now)
    : store_(std::move(store)), now_(std::move(now)) {}

void PeerTrustGate::setApprovalHandler(std::optional<ApprovalHandler> handler) {
  std::lock_guard guard(mutex_);
  approvalHandler_ = std::move(handler);
}

// Returns a copy taken under the lock, so a later setApprovalHandler does not affect it.
std::optional<PeerTrustGate::ApprovalHandler> PeerTrustGate::approvalHandler() const {
  std::lock_guard guard(mutex_);
  return approvalHandler_;
}

std::optional<Uuid> PeerTrustGate::pendingPromptPeerID() const {
  std::lock_guard guard(mutex_);
  return pendingPromptPeerID_;
}

// The checks run from the most specific to the least: this id with this key, then this id with
// another key, then this key under another id. Failures on the way fall back to asking the user,
// not to trust.
TrustEvaluation PeerTrustGate::evaluate(const Uuid& peerID, const std::string& displayName,
                                        const std::string& fingerprint) {
  const auto approval = TrustEvaluation::requiresApproval(peerID, displayName, fingerprint);
  if (!isValidFingerprint(fingerprint)) {
    logger_.error("evaluate: malformed fingerprint from peer %s — requires approval",
                  peerID.toString().c_str());
    return approval;
  }
  std::vector<TrustedPeer> peers;
  try {
    peers = store_->allPeers();
  } catch (const std::exception&) {
    return approval;
  }

  // One id may hold several keys; the entry with this one decides.
  auto exact = std::find_if(peers.begin(), peers.end(), [&](const auto& p) {
    return p.id == peerID && p.fingerprint == fingerprint;
  });
  if (exact != peers.end()) {
    // Tested before updateLastSeen, so a revoked entry is not marked as seen.
    if (exact->isRevoked) return TrustEvaluation::revoked(peerID);
    try {
      store_->updateLastSeen(fingerprint);
    } catch (const std::exception&) {
      return approval;
    }
    return TrustEvaluation::trusted();
  }
  // A new key under a known id is asked about, unless the id was revoked.
  bool knownID = false;
  // One revoked entry is enough: if the id holds key A in good standing and key B revoked, a new
  // key C is revoked without a prompt, while A was already accepted by the exact match above.
  for (const auto& p : peers) {
    if (p.id != peerID) continue;
    if (p.isRevoked) return TrustEvaluation::revoked(peerID);
    knownID = true;
  }
  if (knownID) return approval;

  auto byFingerprint = std::find_if(peers.begin(), peers.end(),
                                    [&](const auto& p) { return p.fingerprint == fingerprint; });
  if (byFingerprint == peers.end()) return approval;
  if (byFingerprint->isRevoked) return TrustEvaluation::revoked(byFingerprint->id);

  logger_.info("Trusted peer rebind: fingerprint matches existing peer %s under new id %s name=%s",
               byFingerprint->id.toString().c_str(), peerID.toString().c_str(),
               displayName.c_str());
  try {
    // The entry under the new id keeps the date of the original trust; only the last time is taken
    // from the clock.
    store_->trustPeer(
        TrustedPeer{peerID, displayName, fingerprint, byFingerprint->trustedAt, now_(), false});
  } catch (const std::exception&) {
    return approval;
  }
  return TrustEvaluation::trusted();
}

asio::awaitable<bool> PeerTrustGate::evaluateAndPrompt(Uuid peerID, std::string displayName,
                                                       std::string fingerprint,
                                                       Duration answerWithin) {
  co_return admits(co_await evaluateAndAsk(std::move(peerID), std::move(displayName),
                                           std::move(fingerprint), answerWithin));
}

asio::awaitable<TrustAnswer> PeerTrustGate::evaluateAndAsk(Uuid peerID, std::string displayName,
                                                           std::string fingerprint,
                                                           Duration answerWithin) {
  const TrustEvaluation evaluation = evaluate(peerID, displayName, fingerprint);
  if (evaluation.kind == TrustEvaluation::Case::trusted) co_return TrustAnswer::trusted;
  if (evaluation.kind == TrustEvaluation::Case::revoked) co_return TrustAnswer::refused;

  std::optional<ApprovalHandler> handler;
  std::uint64_t generation = 0;
  {
    std::lock_guard guard(mutex_);
    // A second request is refused at once and not queued. The test and the claim share one lock,
    // so two requests cannot both take the slot.
    if (pendingPromptPeerID_) co_return TrustAnswer::refused;
    pendingPromptPeerID_ = evaluation.peerID;
    generation = ++promptGeneration_;
    // Copied under the lock and awaited without it, so the handler can be replaced or the prompt
    // cancelled while it is open.
    handler = approvalHandler_;
  }
  if (!handler) {
    logger_.error("evaluateAndPrompt: approvalHandler is nil — peer %s rejected silently",
                  evaluation.peerID.toString().c_str());
    finishPrompt(generation);
    co_return TrustAnswer::refused;
  }

  bool approved = false;
  try {
    approved = co_await (*handler)(evaluation.peerID, evaluation.displayName,
                                   evaluation.fingerprint, answerWithin);
  } catch (const std::exception&) {
    approved = false;  // a handler torn down by cancellation answers no
  }

  const auto cancellation = co_await asio::this_coro::cancellation_state;
  bool overtaken = cancellation.cancelled() != asio::cancellation_type::none;
  {
    std::lock_guard guard(mutex_);
    // If this prompt took generation 5 and cancelPendingPrompt raised it to 6, the numbers differ
    // and a late yes is dropped.
    overtaken = overtaken || promptGeneration_ != generation;
  }
  if (approved && overtaken) {
    logger_.info("Approval for peer %s came after its prompt was cancelled; not remembered",
                 evaluation.peerID.toString().c_str());
    approved = false;
  }
  if (approved) {
    try {
      store_->trustPeer(TrustedPeer{evaluation.peerID, evaluation.displayName,
                                    evaluation.fingerprint, now_(), std::nullopt, false});
    } catch (const std::exception& e) {
      // The approval still stands for this call when the store throws; what fails is remembering
      // it.
      logger_.error("Failed to persist approved peer %s: %s", evaluation.peerID.toString().c_str(),
                    e.what());
    }
  }
  // Has no effect after a cancellation, because the generation has moved on and the slot may
  // belong to another prompt.
  finishPrompt(generation);
  co_return approved ? TrustAnswer::approved : TrustAnswer::declined;
}

void PeerTrustGate::finishPrompt(std::uint64_t generation) {
  std::lock_guard guard(mutex_);
  if (promptGeneration_ == generation) pendingPromptPeerID_.reset();
}

// Frees the slot at once, so a new request can prompt while the old handler is still winding down.
// The handler itself is not stopped here.
void PeerTrustGate::cancelPendingPrompt() {
  std::lock_guard guard(mutex_);
  pendingPromptPeerID_.reset();
  ++promptGeneration_;
}

// A plain lookup: unlike evaluate it does not prompt, rebind the key or update the last seen time.
// A store failure reads as false.
bool PeerTrustGate::evaluateFingerprint(const std::string& fingerprint, const Uuid& peerID) {
  std::vector<TrustedPeer> peers;
  try {
    peers = store_->allPeers();
  } catch (const std::exception&) {
    return false;
  }
  return std::any_of(peers.begin(), peers.end(), [&](const auto& p) {
    return p.id == peerID && p.fingerprint == fingerprint && !p.isRevoked;
  });
}

}  // namespace norvane
