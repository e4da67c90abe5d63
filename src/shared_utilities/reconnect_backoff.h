#pragma once

// How long a viewer waits before each attempt to re-establish a lost connection, and when it
// stops trying: exponential growth from a base delay up to a ceiling, an optional jitter whose
// randomness the caller supplies, and a limit on attempts. A plain value: it counts failures and
// computes delays; it never sleeps, draws random numbers or runs anything.

#include <cstdint>
#include <vector>

namespace norvane {

class ReconnectBackoff {
 public:
  // Stored as given: nothing is validated or clamped.
  struct Configuration {
    double baseDelay = 0;       // seconds before the first attempt
    double maxDelay = 0;        // ceiling of every computed delay, seconds
    double multiplier = 0;      // growth per failed attempt
    double jitterFraction = 0;  // largest relative deviation of delayWithJitter
    std::int64_t maxAttempts = 0;

    bool operator==(const Configuration&) const = default;
  };

  explicit ReconnectBackoff(Configuration configuration) : configuration_(configuration) {}

  // The un-jittered delay before attempt `attempt` (0 for the first): baseDelay × multiplier^n,
  // capped at maxDelay. A negative attempt gives baseDelay without the cap; a product that is
  // not a number passes through.
  double delay(std::int64_t attempt) const;
  // delay(attempt) moved by up to ± jitterFraction of itself: seed 0 gives the lowest, 0.5 the
  // delay itself, 1 the highest. The seed is not limited to 0…1. Never below 0 (NaN gives 0).
  double delayWithJitter(std::int64_t attempt, double randomSeed) const;
  double currentDelay() const { return delay(attempt_); }
  bool isExhausted() const { return attempt_ >= configuration_.maxAttempts; }
  bool hasAttempted() const { return attempt_ > 0; }
  void recordFailure() { ++attempt_; }
  void reset() { attempt_ = 0; }
  // delay(i) for i = 0 … maxAttempts − 1, computed afresh; empty for a limit of 0 or below.
  std::vector<double> allDelays() const;

  // Failed attempts counted so far.
  std::int64_t attempt() const { return attempt_; }
  const Configuration& configuration() const { return configuration_; }

  bool operator==(const ReconnectBackoff&) const = default;

 private:
  std::int64_t attempt_ = 0;
  Configuration configuration_;
};

}  // namespace norvane
