#pragma once

#include <chrono>
#include <cstddef>
#include <deque>
#include <string>
#include <unordered_map>
#include <utility>

namespace norvane {

// How many messages each key the host does not trust has had accepted in its current window. A
// key at its allowance has its own new messages refused until the window ends, so that one key
// sending fresh ids from every address of a /64 costs the host one signature check for each
// connection (whose first message is then refused and the connection closed) instead of one
// for every frame it sends, and does not fill the queue before the session coordinator. This is
// no replay record: forgetting a count (the oldest first, once `keys` are counted) only lets that
// key have more accepted, and the replay guard still refuses every id it has seen. A key that
// has nothing counted is never refused for the counts of others. Not thread-safe.
class SignalingSenderAllowance {
 public:
  using TimePoint = std::chrono::steady_clock::time_point;

  struct Limits {
    // An offer and its candidates for a few sessions.
    std::size_t perKey = 64;
    std::chrono::seconds window{60};
    // Keys counted at once; about 100 bytes each.
    std::size_t keys = 8192;
  };

  SignalingSenderAllowance();
  explicit SignalingSenderAllowance(Limits limits);

  // Whether a new message of `key` may be accepted at `now`.
  bool allows(const std::string& key, TimePoint now);
  // A message of `key` was accepted at `now`.
  void count(const std::string& key, TimePoint now);

  std::size_t keysCounted() const { return entries_.size(); }
  const Limits& limits() const { return limits_; }

 private:
  struct Entry {
    std::size_t accepted = 0;
    TimePoint since;
  };
  void forget(TimePoint now);

  const Limits limits_;
  std::unordered_map<std::string, Entry> entries_;
  // Each key's window start, in the order they started.
  std::deque<std::pair<std::string, TimePoint>> starts_;
};

}  // namespace norvane
