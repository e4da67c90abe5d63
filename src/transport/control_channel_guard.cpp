/*
 * Decides whether control-channel envelopes of one session may be acted on, and signs the outgoing
 * ones. A handshake that proves the session token must succeed before accept lets anything
 * through; after that each envelope needs a valid tag and a counter above the last accepted one.
 * Signing needs only the token and runs on its own outbound counter.
 */
#include "transport/control_channel_guard.h"

#include "crypto/crypto.h"
#include "json/base64.h"

namespace norvane {

const char* text(ControlChannelVerdict verdict) {
  switch (verdict) {
    case ControlChannelVerdict::accepted:
      return "accepted";
    case ControlChannelVerdict::stale:
      return "stale";
    case ControlChannelVerdict::badTag:
      return "badTag";
    case ControlChannelVerdict::replayed:
      return "replayed";
    case ControlChannelVerdict::notAuthenticated:
      return "notAuthenticated";
  }
  return "unknown";
}

ControlChannelGuard::ControlChannelGuard(Uuid sessionID, std::optional<std::string> sessionTokenHex,
                                         Clock now)
    : sessionID_(sessionID), sessionTokenHex_(std::move(sessionTokenHex)), now_(std::move(now)) {}

// Judges the timestamp alone: accepted here says nothing about the tag or the counter.
ControlChannelVerdict ControlChannelGuard::checkFreshness(
    const DataChannelEnvelope& envelope) const {
  return envelope.hasAcceptableTimestamp(now_()) ? ControlChannelVerdict::accepted
                                                 : ControlChannelVerdict::stale;
}

ControlChannelVerdict ControlChannelGuard::acceptHandshake(
    const ControlChannelAuthMessage& handshake) {
  if (handshake.sessionID != sessionID_ || !sessionTokenHex_)
    return ControlChannelVerdict::notAuthenticated;
  // The token text as given, no trimming: the client sends exactly what the offer carried.
  const auto expected = hexDecode(*sessionTokenHex_);
  const auto presented = hexDecode(handshake.sessionToken);
  // An empty expected token would let an empty presented one through: it counts as none.
  if (!expected || expected->empty()) return ControlChannelVerdict::notAuthenticated;
  if (!presented || presented->size() != expected->size() ||
      !crypto::constantTimeEquals(*expected, *presented))
    return ControlChannelVerdict::badTag;
  // Reached only by a matching token; a refused handshake returns earlier and leaves both the flag
  // and the inbound mark as they were.
  authenticated_ = true;
  lastAcceptedCounter_ = 0;
  return ControlChannelVerdict::accepted;
}

ControlChannelVerdict ControlChannelGuard::accept(const DataChannelEnvelope& envelope,
                                                  Freshness freshness) {
  if (freshness == Freshness::required && !envelope.hasAcceptableTimestamp(now_()))
    return ControlChannelVerdict::stale;
  if (!authenticated_ || !sessionTokenHex_) return ControlChannelVerdict::notAuthenticated;
  // The tag is verified before the counter is looked at, so an envelope with a bad tag cannot move
  // the mark.
  if (!envelope.hasValidAuthentication(*sessionTokenHex_)) return ControlChannelVerdict::badTag;
  const std::uint64_t counter = *envelope.authCounter;  // a valid tag implies a counter
  const std::uint64_t mark = lastAcceptedCounter_;
  // With the mark at 7, counters up to 7 are refused, and 8 to 7 + maxCounterGap pass. Skipped
  // numbers are lost: once 10 is accepted, a late 9 is refused. The first test also keeps the
  // subtraction from wrapping.
  if (counter <= mark || counter - mark > DataChannelEnvelope::maxCounterGap)
    return ControlChannelVerdict::replayed;
  lastAcceptedCounter_ = counter;
  return ControlChannelVerdict::accepted;
}

ControlChannelGuard::Signed ControlChannelGuard::sign(const DataChannelEnvelope& envelope) {
  if (!sessionTokenHex_) return {ControlChannelVerdict::notAuthenticated, std::nullopt};
  // Incremented before use, so the first envelope carries 1; hasValidAuthentication rejects 0. A
  // failed signing still uses up its number, leaving a gap but never a repeat.
  auto signedEnvelope = envelope.authenticated(*sessionTokenHex_, ++outboundCounter_);
  if (!signedEnvelope) return {ControlChannelVerdict::notAuthenticated, std::nullopt};
  return {ControlChannelVerdict::accepted, std::move(signedEnvelope)};
}

}  // namespace norvane
