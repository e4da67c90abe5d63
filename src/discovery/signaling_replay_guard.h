#pragma once

#include <chrono>
#include <cstddef>
#include <functional>
#include <map>

#include "json/date.h"
#include "json/uuid.h"

namespace norvane {

// The replay and freshness check of incoming signaling messages. An envelope id is remembered
// for the replay window and a second message with it is refused; a message whose sender clock is
// further than the allowance from ours is refused. Memory is bounded: ids older than the window
// are forgotten, and past the limit the oldest go first. Not thread-safe: the caller serialises.
class SignalingReplayGuard {
 public:
  enum class Verdict { accepted, replayed, clockSkew };

  // The clocks it reads; empty members read the system's. Remembered ids age on the monotonic
  // clock, and the skew compares the sender's wall-clock time with ours.
  struct Clocks {
    std::function<Date()> wall;
    std::function<std::chrono::steady_clock::time_point()> monotonic;
  };

  static constexpr std::chrono::seconds kReplayWindow{30};
  static constexpr double kClockSkewAllowanceSeconds = 30;
  static constexpr std::size_t kMaxSeenEnvelopeIDs = 500;

  explicit SignalingReplayGuard(Clocks clocks = {});

  // Accepted messages are remembered; refused ones are not.
  Verdict admit(const Uuid& envelopeID, Date sentAt);

 private:
  void forgetExpired(std::chrono::steady_clock::time_point now);

  Clocks clocks_;
  std::map<Uuid, std::chrono::steady_clock::time_point> seen_;
};

}  // namespace norvane
