#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string_view>

#include "crypto/crypto.h"
#include "json/date.h"
#include "json/uuid.h"

namespace norvane {

// The replay and freshness check of incoming signaling messages. A message whose sender clock is
// further than the allowance from ours is refused. An accepted message's envelope id is
// remembered, with its sender, for at least as long as its sent time could still pass that check,
// whoever sent it and whatever else arrives, and a second message with it is refused.
//
// Remembering is a Bloom filter over a keyed hash of (sender, id), in two generations: the current
// one takes new ids, a lookup asks both, and the older one is dropped only once no id in it can
// pass the check any more. So memory is fixed whatever strangers send, nothing is forgotten to
// make room, and nobody is refused for the ids of others, except by a false positive: a new id
// taken for a remembered one. Without the key, drawn at random for each guard, nobody can choose
// ids that land on bits of their choice. Each id sets 12 bits of one 512-bit block.
//
// At the default size a generation is 16 MiB, 32 MiB for both at most, of which only the pages
// ids were written to are resident (4 KiB an id at most). The host verifies at most about 11,000
// signed messages a second (bench_signaling_verify: 4 threads of the network pool); at that rate
// sustained, a new message is refused for a false positive with a chance of about 2e-11, and
// still of about 2e-4 at 100,000 a second. Such a refusal costs a client one try: a refused first
// message closes its connection (from a known client's address it is only left unanswered), and
// the client offers again with a new id.
// Not thread-safe: the caller serialises.
class SignalingReplayGuard {
 public:
  enum class Verdict {
    accepted,
    // The id of this sender is remembered (or, rarely, a new one is taken for one).
    replayed,
    // The sent time is further than the allowance from our wall clock, or not a number.
    clockSkew,
  };

  // The clocks it reads; empty members read the system's. The skew compares the sender's
  // wall-clock time with ours; remembered ids age on the monotonic clock, so setting our wall
  // clock forward cannot shorten their time, and are kept on while our wall clock, set back, could
  // let their sent time pass again.
  struct Clocks {
    std::function<Date()> wall;
    std::function<std::chrono::steady_clock::time_point()> monotonic;
  };

  // Each generation's filter. Tests may fix the key and take a smaller size.
  struct Filter {
    // Bits of each generation, rounded up to a power of two of at least one block: 16 MiB.
    std::size_t bits = std::size_t{1} << 27;
    // Bits set for each id, in its block.
    int hashes = 12;
    // Drawn from the secure random source when none is given.
    std::optional<crypto::SipHashKey> key;
  };

  static constexpr double kClockSkewAllowanceSeconds = 30;
  // How long a generation takes new ids: as long as an id can pass the check, the allowance and
  // as much again for a sender clock ahead, so that each generation holds one window of ids.
  static constexpr std::chrono::seconds kGenerationTime{60};

  SignalingReplayGuard();
  explicit SignalingReplayGuard(Filter filter, Clocks clocks = {});
  SignalingReplayGuard(const SignalingReplayGuard&) = delete;
  SignalingReplayGuard& operator=(const SignalingReplayGuard&) = delete;
  ~SignalingReplayGuard();

  // `sender` names the sender's key (its key-derived fingerprint; any text that stands for one
  // sender). An id remembered for the sender is a replay whatever its time; an accepted message
  // is remembered, refused ones are not. Costs one keyed hash and a few memory reads and writes.
  Verdict admit(std::string_view sender, const Uuid& envelopeID, Date sentAt);

  // Drops the older generation once none of its ids can pass the check any more, and turns the
  // generations when the current one is a window old, as admit() does first.
  void forgetExpired();

  // Whether admit() would take the id of the sender for a replay, as of its last look.
  bool remembers(std::string_view sender, const Uuid& envelopeID) const;

  // Bits of each generation, as rounded.
  std::size_t bitsPerGeneration() const { return (blockMask_ + 1) * 512; }

 private:
  using TimePoint = std::chrono::steady_clock::time_point;
  using Hash = crypto::SipHash128;

  struct Unmap {
    std::size_t bytes;  // no initialiser, so that it counts as default-constructible here
    void operator()(std::uint64_t* words) const;
  };
  struct Generation {
    // None until its first id.
    std::unique_ptr<std::uint64_t[], Unmap> words;
    std::size_t ids = 0;
    TimePoint started;
    // What its ids need: none is dropped before the monotonic clock has passed `keptUntil`,
    // nor while `latestSentAt` could pass the check.
    TimePoint keptUntil;
    Date latestSentAt;
  };

  Hash hash(std::string_view sender, const Uuid& envelopeID) const;
  bool holds(const Generation& generation, const Hash& hash) const;
  void insert(Generation& generation, const Hash& hash);
  void forgetExpired(TimePoint now, Date wall);

  // Blocks of 512 bits, a power of two of them.
  const std::size_t blockMask_;
  const int hashes_;
  const crypto::SipHashKey key_;
  Clocks clocks_;
  Generation current_, older_;
};

}  // namespace norvane
