#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "shared_protocol/session_status_messages.h"
#include "transport/data_channel_envelope.h"

namespace norvane {

// What the guard made of an envelope or a handshake. A refusal is a normal outcome, never an
// exception: the caller picks the refusal text it owes the log.
enum class ControlChannelVerdict {
  accepted,
  stale,             // the timestamp is outside the freshness window
  badTag,            // the tag does not verify with the token (or is missing); a wrong token
  replayed,          // the counter is not above the mark, or more than maxCounterGap above it
  notAuthenticated,  // no handshake succeeded yet, no token, or another session's handshake
};

const char* text(ControlChannelVerdict verdict);

// The control channel's security for one session: the session token, the mark of the highest
// counter accepted from the client, the counter of what the host signs, and the wall clock the
// freshness window is read on. The coordinator makes one per offer and hands it to the router
// (inbound) and the session manager (outbound), so the token has one owner.
//
// Inbound (acceptHandshake, accept): the router's strand only, one envelope at a time. Outbound
// (sign): any thread; the counter is atomic, so no two envelopes share one. Keeping signed
// envelopes in counter order on the wire is the sender's part (the guard cannot see the queue).
class ControlChannelGuard {
 public:
  using Clock = std::function<Date()>;
  enum class Freshness { required, notChecked };
  struct Signed {
    ControlChannelVerdict verdict;
    std::optional<DataChannelEnvelope> envelope;  // only when accepted
  };

  // Without a token (or with an empty one) no handshake succeeds, nothing verifies and nothing is
  // signed.
  ControlChannelGuard(Uuid sessionID, std::optional<std::string> sessionTokenHex,
                      Clock now = &Date::now);
  ControlChannelGuard(const ControlChannelGuard&) = delete;
  ControlChannelGuard& operator=(const ControlChannelGuard&) = delete;

  const Uuid& sessionID() const { return sessionID_; }

  // accepted when the timestamp is at most 5 s ahead of and 30 s behind the clock (bounds
  // included), else stale.
  ControlChannelVerdict checkFreshness(const DataChannelEnvelope& envelope) const;

  // The client's proof of the token, for this session: accepted binds the channel and lets
  // counters start again from 1; notAuthenticated for another session or when there is no token;
  // badTag when the token bytes differ (compared in constant time). A refusal undoes nothing.
  // Freshness is the caller's rule: the handshake is decoded before it gets here.
  ControlChannelVerdict acceptHandshake(const ControlChannelAuthMessage& handshake);

  // An authenticated envelope from the client, checked in this order: freshness (when required),
  // a bound channel, the tag, the counter. Only accepted raises the mark; a refusal consumes
  // nothing. A counter more than maxCounterGap ahead of the mark is replayed too: the client
  // never skips that far, so it is someone else's sequence.
  ControlChannelVerdict accept(const DataChannelEnvelope& envelope,
                               Freshness freshness = Freshness::required);

  // A signed copy with the next outbound counter (1, 2, ...) and a fresh nonce; notAuthenticated
  // without a token or when no random nonce could be drawn. Any thread.
  Signed sign(const DataChannelEnvelope& envelope);

  // Any thread: whether a handshake succeeded, and the mark.
  bool isAuthenticated() const { return authenticated_.load(); }
  std::uint64_t lastAcceptedCounter() const { return lastAcceptedCounter_.load(); }

 private:
  const Uuid sessionID_;
  const std::optional<std::string> sessionTokenHex_;  // as given: the handshake compares its bytes
  const Clock now_;
  // Written on the router's strand only; atomic so that figures can be read elsewhere.
  std::atomic<bool> authenticated_{false};
  std::atomic<std::uint64_t> lastAcceptedCounter_{0};
  std::atomic<std::uint64_t> outboundCounter_{0};
};

}  // namespace norvane
