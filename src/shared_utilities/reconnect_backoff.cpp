/*
 * Computes the reconnect delays in seconds; the jittered delay and the full list both build on
 * delay().
 */
#include "shared_utilities/reconnect_backoff.h"

#include <cmath>

namespace norvane {

double ReconnectBackoff::delay(std::int64_t attempt) const {
  if (attempt < 0) return configuration_.baseDelay;
  // With base 1, multiplier 2 and ceiling 30, attempt 3 gives 8 and attempt 5 gives 30 instead of
  // 32.
  const double product =
      configuration_.baseDelay * std::pow(configuration_.multiplier, static_cast<double>(attempt));
  // Written so that NaN fails the comparison and passes through.
  return configuration_.maxDelay < product ? configuration_.maxDelay : product;
}

double ReconnectBackoff::delayWithJitter(std::int64_t attempt, double randomSeed) const {
  const double d = delay(attempt);
  // Seeds 0…1 map to -1…1: a delay of 8 with fraction 0.25 and seed 0.75 gives 8 + 0.5 × 2 = 9.
  const double jitter = ((randomSeed + randomSeed) - 1) * (d * configuration_.jitterFraction);
  const double result = d + jitter;
  return result >= 0 ? result : 0;
}

std::vector<double> ReconnectBackoff::allDelays() const {
  std::vector<double> out;
  for (std::int64_t i = 0; i < configuration_.maxAttempts; ++i) out.push_back(delay(i));
  return out;
}

}  // namespace norvane
