/*
 * Pins the protocol constants and the error texts to literal values, so that a change to either
 * has to be made here as well. Types are checked at compile time by static assertions, and values
 * at run time by the first test. The error tests build each kind through its factory function and
 * check kind, text and equality, then catch one through its std::exception base.
 */
#include "shared_utilities/quellbrook_constants.h"

#include <gtest/gtest.h>

#include <string>
#include <type_traits>

namespace norvane {
namespace {

using C = QuellbrookConstants;

// Types are part of the agreement with the clients (ports are 16-bit, counts 64-bit).
static_assert(std::is_same_v<decltype(C::protocolVersion), const std::int64_t>);
// is_same_v allows no conversion, so a port widened to 64 bits stops the build although it would
// still compare equal to 9471 below. The const is part of the match because decltype of a
// constant's name keeps it.
static_assert(std::is_same_v<decltype(C::defaultSignalingPort), const std::uint16_t>);
static_assert(std::is_same_v<decltype(C::defaultDataPort), const std::uint16_t>);
static_assert(std::is_same_v<decltype(C::defaultTLSSignalingPort), const std::uint16_t>);
static_assert(std::is_same_v<decltype(C::eventLogLimit), const std::int64_t>);
static_assert(std::is_same_v<decltype(C::trustPromptTimeout), const double>);
static_assert(std::is_same_v<decltype(C::reconnectMaxAttempts), const std::int64_t>);

TEST(QuellbrookConstants, AgreedValues) {
  EXPECT_EQ(C::protocolVersion, 1);
  EXPECT_EQ(C::bonjourServiceType, "_orlendo._tcp.");
  EXPECT_EQ(C::defaultSignalingPort, 9471);
  EXPECT_EQ(C::defaultDataPort, 9472);
  EXPECT_EQ(C::defaultTLSSignalingPort, 9473);
  EXPECT_EQ(C::eventLogLimit, 500);
  EXPECT_EQ(C::reconnectMaxAttempts, 5);
  EXPECT_EQ(C::targetFrameRate, 30);
  EXPECT_EQ(C::maxBitrateKbps, 8000);

  // Durations are doubles in seconds. The expected whole numbers are exact in a double, so plain
  // equality is enough, and the name tells which entry failed.
  const struct {
    const char* name;
    double value;
    double expected;
  } seconds[] = {
      {"signalingConnectTimeout", C::signalingConnectTimeout, 10},
      {"manualSignalingConnectTimeout", C::manualSignalingConnectTimeout, 30},
      {"negotiationTimeout", C::negotiationTimeout, 65},
      {"reconnectNegotiationTimeout", C::reconnectNegotiationTimeout, 15},
      {"trustPromptTimeout", C::trustPromptTimeout, 60},
      {"stallDetectionInterval", C::stallDetectionInterval, 3},
      {"heartbeatInterval", C::heartbeatInterval, 5},
  };
  for (const auto& s : seconds) EXPECT_EQ(s.value, s.expected) << s.name;
}

// The detail is appended untouched: " padded " gives two blanks after the colon, one from the
// prefix and one from the detail. errorDescription() and what() must both give the same text.
TEST(QuellbrookError, DescriptionIsThePrefixFollowedByTheDetail) {
  using K = QuellbrookError::Kind;
  const struct {
    QuellbrookError error;
    K kind;
    const char* description;
  } cases[] = {
      {QuellbrookError::timeout("Operation timed out after 1s"), K::timeout,
       "Timeout: Operation timed out after 1s"},
      {QuellbrookError::connectionFailed("refused"), K::connectionFailed,
       "Connection failed: refused"},
      {QuellbrookError::signalingFailed("bad frame"), K::signalingFailed,
       "Signaling failed: bad frame"},
      {QuellbrookError::negotiationFailed("no codec"), K::negotiationFailed,
       "Negotiation failed: no codec"},
      {QuellbrookError::pipelineFailed("encoder"), K::pipelineFailed, "Pipeline failed: encoder"},
      {QuellbrookError::pipelineFailed(""), K::pipelineFailed,
       "Pipeline failed: "},  // trailing blank kept
      {QuellbrookError::signalingFailed(" padded "), K::signalingFailed,
       "Signaling failed:  padded "},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(c.error.kind(), c.kind);
    EXPECT_EQ(c.error.errorDescription(), c.description);
    // what() returns a C string, so the characters are compared; EXPECT_EQ would compare two
    // pointers.
    EXPECT_STREQ(c.error.what(), c.description);
  }
  EXPECT_EQ(QuellbrookError::pipelineFailed("x"), QuellbrookError::pipelineFailed("x"));
  // The same detail under another kind is a different error.
  EXPECT_FALSE(QuellbrookError::pipelineFailed("x") == QuellbrookError::connectionFailed("x"));
}

TEST(QuellbrookError, CaughtAsAStandardException) {
  // Catching by reference to the base keeps the object whole, so what() still gives the full text.
  // Were the type not derived from std::exception, it would escape and fail the test.
  try {
    throw QuellbrookError::connectionFailed("host unreachable");
  } catch (const std::exception& e) {
    EXPECT_STREQ(e.what(), "Connection failed: host unreachable");
  }
}

}  // namespace
}  // namespace norvane
