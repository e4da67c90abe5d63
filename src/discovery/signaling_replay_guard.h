#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <string_view>
#include <utility>

#include "json/date.h"
#include "json/uuid.h"

namespace norvane {

// The replay and freshness check of incoming signaling messages. A message whose sender clock is
// further than the allowance from ours is refused. An accepted message's envelope id is
// remembered, in a table of its sender's, for as long as its sent time could still pass that check,
// and a second message with it is refused. Each sender's table is bounded, and a sender at its
// bound has its own new messages refused. Senders the host does not trust share one more bound,
// and a full one is shared by source: room is made by forgetting the oldest id of the sender
// holding the most (the oldest id first among equals). So a sender that holds nothing is never
// refused for ids others hold, and a flood can only open its own messages to replay, never push
// out the ids of a sender holding less. A trusted sender's ids count towards no shared bound and
// are never forgotten early. Not thread-safe: the caller serialises.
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
  // it (longer only while our wall clock has been set back), unless the strangers' bound takes it
  // from the sender holding the most.
  struct Limits {
    // Ids of one sender. A client sends an offer and a few candidates for a session.
    std::size_t perSender = 64;
    // Ids that senders accepted while the host did not trust them hold together (at least 1).
    std::size_t untrusted = 4096;
  };

  static constexpr double kClockSkewAllowanceSeconds = 30;

  SignalingReplayGuard();
  explicit SignalingReplayGuard(Limits limits, Clocks clocks = {});
  // A copy goes on on its own, from the same clocks.
  SignalingReplayGuard(const SignalingReplayGuard& other);
  SignalingReplayGuard& operator=(const SignalingReplayGuard&) = delete;

  // `sender` names the sender's key (its key-derived fingerprint; any text that stands for one
  // sender), and `senderTrusted` whether the host trusts it now; a sender trusted now has the ids
  // it sent as a stranger taken out of the strangers' bound too. An id already in the sender's
  // table is a replay whatever its time; an accepted message is remembered, refused ones are not.
  // Costs O(log n) in the ids and senders held, besides the ids it forgets.
  Verdict admit(const std::string& sender, bool senderTrusted, const Uuid& envelopeID, Date sentAt);

  // Forgets the ids whose time has come and whose sent time our wall clock has left behind, as
  // admit() does first.
  void forgetExpired();

  // Fixed at construction; safe to read from any thread.
  const Limits& limits() const { return limits_; }
  // Whether the sender's table holds the id now.
  bool remembers(std::string_view sender, const Uuid& envelopeID) const;
  // Ids remembered now, and the senders they belong to; a sender with none has no table.
  std::size_t rememberedIDs() const { return remembered_.size(); }
  std::size_t senders() const { return senders_.size(); }

 private:
  using TimePoint = std::chrono::steady_clock::time_point;
  // Ids by the order they were accepted in.
  using Sequence = std::uint64_t;
  struct Table {
    std::set<Uuid> ids;
    // Those that count towards the strangers' bound, oldest first.
    std::set<Sequence> strangers;
  };
  using Senders = std::map<std::string, Table, std::less<>>;
  struct Remembered {
    Senders::iterator sender;
    Uuid id;
    Date sentAt;
    TimePoint due;  // when it is looked at again
  };
  using Entries = std::map<Sequence, Remembered>;
  // Senders holding strangers' ids by how many they hold, the most first, then by their oldest
  // (sequences are unique, so each sender has one place).
  struct MostFirst {
    bool operator()(const std::pair<std::size_t, Sequence>& a,
                    const std::pair<std::size_t, Sequence>& b) const {
      return a.first != b.first ? a.first > b.first : a.second < b.second;
    }
  };

  void forgetExpired(TimePoint now, Date wall);
  void forget(Entries::iterator entry);
  // Takes the sender's ids out of the strangers' bound.
  void trust(Table& table);
  // The sender's place among the holders, taken out before its strangers' ids change.
  void unrank(const Table& table);
  void rank(const Table& table);

  const Limits limits_;
  Clocks clocks_;
  Senders senders_;
  Entries remembered_;
  std::set<std::pair<TimePoint, Sequence>> due_;
  std::set<std::pair<std::size_t, Sequence>, MostFirst> holders_;
  std::size_t strangerIDs_ = 0;
  Sequence nextSequence_ = 0;
};

}  // namespace norvane
