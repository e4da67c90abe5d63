#pragma once

#include <chrono>
#include <cstddef>
#include <functional>
#include <map>
#include <set>
#include <string>

#include "json/date.h"
#include "json/uuid.h"

namespace norvane {

// The replay and freshness check of incoming signaling messages. A message whose sender clock is
// further than the allowance from ours is refused. An accepted message's envelope id is
// remembered, in a table of its sender's, for as long as its sent time could still pass that check,
// and a second message with it is refused. Nothing is forgotten before then: a full table refuses
// the new message instead, so no flood can push out the id of a message that could still be
// replayed. Each sender's table is bounded, and senders the host does not trust share one more
// bound, so one sender's messages never cost another sender's ids and a stranger's never cost a
// trusted sender anything. Not thread-safe: the caller serialises.
class SignalingReplayGuard {
 public:
  enum class Verdict {
    accepted,
    // The sender's table holds the id.
    replayed,
    // The sent time is further than the allowance from our wall clock, or not a number.
    clockSkew,
    // The sender has Limits::perSender ids remembered; only its own new message is refused.
    senderFull,
    // Senders the host does not trust have Limits::untrusted ids remembered together.
    untrustedFull,
  };

  // The clocks it reads; empty members read the system's. The skew compares the sender's
  // wall-clock time with ours; remembered ids age on the monotonic clock, so setting our wall
  // clock forward cannot shorten their time, and are kept on while our wall clock, set back, could
  // let their sent time pass again.
  struct Clocks {
    std::function<Date()> wall;
    std::function<std::chrono::steady_clock::time_point()> monotonic;
  };

  // What the guard may hold. Every id is remembered for at least the allowance and at most twice
  // it (longer only while our wall clock has been set back), so these bound how many messages a
  // sender gets accepted within a minute or so.
  struct Limits {
    // Ids of one sender. A client sends an offer and a few candidates for a session.
    std::size_t perSender = 64;
    // Ids of all senders the host does not trust, together. A trusted sender's ids count only
    // towards its own table, so strangers filling this bound never refuse it.
    std::size_t untrusted = 4096;
  };

  static constexpr double kClockSkewAllowanceSeconds = 30;

  SignalingReplayGuard();
  explicit SignalingReplayGuard(Limits limits, Clocks clocks = {});

  // `sender` names the sender's key (its key-derived fingerprint; any text that stands for one
  // sender), and `senderTrusted` whether the host trusts it now. An id already in the sender's
  // table is a replay whatever its time; an accepted message is remembered, refused ones are not.
  Verdict admit(const std::string& sender, bool senderTrusted, const Uuid& envelopeID, Date sentAt);

  // Fixed at construction; safe to read from any thread.
  const Limits& limits() const { return limits_; }
  // Ids remembered now, and the senders they belong to; a sender with none has no table.
  std::size_t rememberedIDs() const { return expiries_.size(); }
  std::size_t senders() const { return senders_.size(); }

 private:
  using TimePoint = std::chrono::steady_clock::time_point;
  using Senders = std::map<std::string, std::set<Uuid>, std::less<>>;
  struct Remembered {
    Senders::iterator sender;
    Uuid id;
    Date sentAt;
    bool untrusted;
  };

  // Forgets the ids whose time has come and whose sent time our wall clock has left behind.
  void forgetExpired(TimePoint now, Date wall);

  const Limits limits_;
  Clocks clocks_;
  Senders senders_;
  // Every remembered id by when it is looked at again.
  std::multimap<TimePoint, Remembered> expiries_;
  // Ids remembered for senders that were not trusted when they were accepted.
  std::size_t untrustedIDs_ = 0;
};

}  // namespace norvane
