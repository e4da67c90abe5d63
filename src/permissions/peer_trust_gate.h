#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include <asio/awaitable.hpp>

#include "logging/logger.h"
#include "permissions/trusted_peer_store.h"
#include "shared_utilities/quellbrook_constants.h"

namespace norvane {

struct TrustEvaluation {
  enum class Case { trusted, requiresApproval, revoked };

  Case kind = Case::trusted;
  Uuid peerID;              // requiresApproval, revoked
  std::string displayName;  // requiresApproval
  std::string fingerprint;  // requiresApproval

  static TrustEvaluation trusted() { return {}; }
  static TrustEvaluation requiresApproval(const Uuid& peerID, std::string displayName,
                                          std::string fingerprint) {
    return {Case::requiresApproval, peerID, std::move(displayName), std::move(fingerprint)};
  }
  static TrustEvaluation revoked(const Uuid& peerID) { return {Case::revoked, peerID, {}, {}}; }

  bool operator==(const TrustEvaluation&) const = default;
};

std::size_t hashValue(const TrustEvaluation& value) noexcept;

// What became of a client's request at the gate.
enum class TrustAnswer {
  trusted,   // its key is known: admitted without asking
  approved,  // the user was asked and approved it; it is remembered
  declined,  // the user was asked and did not approve it (no, or the prompt ended unanswered)
  refused,   // nobody was asked: the key is revoked, no handler is set, or another request waits
};
inline bool admits(TrustAnswer answer) {
  return answer == TrustAnswer::trusted || answer == TrustAnswer::approved;
}

// Decides whether a client may have a session: trusted, revoked, or put to the user through the
// approval handler, one prompt at a time. Store calls block briefly on file I/O.
class PeerTrustGate {
 public:
  using Duration = std::chrono::steady_clock::duration;
  // Asks the user about (peer id, display name, fingerprint), for at most the given time, which
  // the prompt shows as its end; true approves. It should answer false promptly when its
  // coroutine is cancelled.
  using ApprovalHandler =
      std::function<asio::awaitable<bool>(Uuid, std::string, std::string, Duration)>;
  // A prompt's whole time: what a caller that does not say waits for.
  static constexpr Duration kWholePromptTime = std::chrono::duration_cast<Duration>(
      std::chrono::duration<double>(QuellbrookConstants::trustPromptTimeout));

  explicit PeerTrustGate(std::shared_ptr<PersistentTrustedPeerStore> store,
                         std::function<Date()> now = &Date::now);

  void setApprovalHandler(std::optional<ApprovalHandler> handler);
  std::optional<ApprovalHandler> approvalHandler() const;

  // Never throws; a store failure reads as requiresApproval.
  TrustEvaluation evaluate(const Uuid& peerID, const std::string& displayName,
                           const std::string& fingerprint);

  // true admits the client. When the call is cancelled (the caller's time-out, which
  // `answerWithin` tells the prompt) or cancelPendingPrompt() runs while the handler is open, a
  // later "yes" is neither remembered nor honoured: the call answers false.
  asio::awaitable<bool> evaluateAndPrompt(Uuid peerID, std::string displayName,
                                          std::string fingerprint,
                                          Duration answerWithin = kWholePromptTime);
  // The same, saying whether the user was asked.
  asio::awaitable<TrustAnswer> evaluateAndAsk(Uuid peerID, std::string displayName,
                                              std::string fingerprint,
                                              Duration answerWithin = kWholePromptTime);

  void cancelPendingPrompt();

  // Whether an unrevoked entry of this id carries this fingerprint.
  bool evaluateFingerprint(const std::string& fingerprint, const Uuid& peerID);

  std::optional<Uuid> pendingPromptPeerID() const;

 private:
  // Clears the marker unless a newer prompt has taken it over.
  void finishPrompt(std::uint64_t generation);

  std::shared_ptr<PersistentTrustedPeerStore> store_;
  std::function<Date()> now_;
  Logger logger_{"com.quellbrook.permissions", "TrustGate"};
  mutable std::mutex mutex_;  // guards the three fields below
  std::optional<Uuid> pendingPromptPeerID_;
  std::optional<ApprovalHandler> approvalHandler_;
  // Raised by every new prompt and every cancellation, so an answer can tell it was overtaken.
  std::uint64_t promptGeneration_ = 0;
};

}  // namespace norvane
