#include <gtest/gtest.h>

#include "../support/run_command.h"

#include <cstdio>

#include "discovery/connection_security.h"

namespace norvane {
namespace {

using testing::runCommand;

TEST(ConnectionSecurity, KeyDerivationMatchesOpensslHkdf) {
  for (std::string pin : {"123456789012", "4701004d2a5965cef8505de292fc1068fb43d9ef7626d654a03ed42ce095e6c0"}) {
    std::string expected = runCommand("openssl kdf -keylen 32 -kdfopt digest:SHA256 -kdfopt key:" + pin +
                               " -kdfopt salt:" + std::string(ConnectionSecurity::kKeyDerivationSalt) +
                               " -kdfopt info:" + std::string(ConnectionSecurity::kKeyDerivationInfo) + " HKDF");
    std::string ours;
    for (auto b : ConnectionSecurity::deriveKey(pin)) {
      char hex[4];
      std::snprintf(hex, sizeof hex, "%02X:", b);
      ours += hex;
    }
    ours.pop_back();
    while (!expected.empty() && (expected.back() == '\n' || expected.back() == ' ')) expected.pop_back();
    EXPECT_EQ(ours, expected) << pin;
  }
  EXPECT_EQ(ConnectionSecurity::deriveKey("").size(), 32u);
  EXPECT_NE(ConnectionSecurity::deriveKey("abc"), ConnectionSecurity::deriveKey("ABC"));
  EXPECT_EQ(ConnectionSecurity::kKeyDerivationSalt.size(), 29u);
  EXPECT_EQ(ConnectionSecurity::kKeyDerivationInfo.size(), 21u);
  EXPECT_EQ(ConnectionSecurity::tlsPSKIdentity.size(), 13u);
}

TEST(ConnectionSecurity, PinsAndTokens) {
  for (int i = 0; i < 50; ++i) {
    auto pin = ConnectionSecurity::generateConnectionPIN();
    ASSERT_EQ(pin.size(), 12u);
    EXPECT_EQ(pin.find_first_not_of("0123456789"), std::string::npos);
  }
  auto token = ConnectionSecurity::generateSessionToken();
  EXPECT_EQ(token.size(), 32u);
  EXPECT_EQ(ConnectionSecurity::tokenFromHex(ConnectionSecurity::tokenToHex(token)), token);
  EXPECT_EQ(ConnectionSecurity::tokenFromHex(""), Bytes{});
  EXPECT_EQ(ConnectionSecurity::tokenFromHex("ABcd"), (Bytes{0xAB, 0xCD}));
  EXPECT_EQ(ConnectionSecurity::tokenToHex(Bytes{0xAB, 0xCD}), "abcd");
  for (const std::string& bad : std::vector<std::string>{"abc", "zz", "a ", "0g", std::string(63, 'a')}) {
    EXPECT_FALSE(ConnectionSecurity::tokenFromHex(bad)) << bad;
  }
}

TEST(ConnectionRateLimiter, SlidingWindowPerAddress) {
  auto t = std::chrono::system_clock::time_point{} + std::chrono::hours(1000);
  ConnectionSecurity::ConnectionRateLimiter limiter(5, 60, [&] { return t; });
  for (int i = 0; i < 5; ++i) {
    EXPECT_TRUE(limiter.shouldAllow("10.0.0.1")) << i;
    t += std::chrono::seconds(1);
  }
  EXPECT_FALSE(limiter.shouldAllow("10.0.0.1"));
  EXPECT_TRUE(limiter.shouldAllow("10.0.0.2"));  // counted apart
  // Refusals leave no trace: the first attempt (at +0 s) ages out exactly 60 s later.
  t = std::chrono::system_clock::time_point{} + std::chrono::hours(1000) + std::chrono::seconds(59);
  EXPECT_FALSE(limiter.shouldAllow("10.0.0.1"));
  t += std::chrono::seconds(1);
  EXPECT_TRUE(limiter.shouldAllow("10.0.0.1"));
  limiter.reset("10.0.0.1");
  for (int i = 0; i < 5; ++i) EXPECT_TRUE(limiter.shouldAllow("10.0.0.1"));

  ConnectionSecurity::ConnectionRateLimiter none(0, 60, [&] { return t; });
  EXPECT_FALSE(none.shouldAllow("a"));
  ConnectionSecurity::ConnectionRateLimiter zeroWindow(1, 0, [&] { return t; });
  EXPECT_TRUE(zeroWindow.shouldAllow("a"));
  EXPECT_TRUE(zeroWindow.shouldAllow("a"));
}

TEST(ConnectionRateLimiter, AddressesThatStopConnectingAreForgotten) {
  auto t = std::chrono::system_clock::time_point{} + std::chrono::hours(1000);
  ConnectionSecurity::ConnectionRateLimiter limiter(5, 60, [&] { return t; });
  for (int i = 0; i < 1000; ++i) EXPECT_TRUE(limiter.shouldAllow("fd00::" + std::to_string(i)));
  t += std::chrono::seconds(30);
  EXPECT_TRUE(limiter.shouldAllow("fd00::a:1"));
  EXPECT_EQ(limiter.trackedAddressCount(), 1001u);  // all still within the window
  t += std::chrono::seconds(31);
  EXPECT_TRUE(limiter.shouldAllow("fd00::a:2"));
  EXPECT_EQ(limiter.trackedAddressCount(), 2u);
  for (int i = 0; i < 4; ++i) EXPECT_TRUE(limiter.shouldAllow("fd00::a:2"));
  EXPECT_FALSE(limiter.shouldAllow("fd00::a:2"));  // its own count is untouched by the purge
}

}  // namespace
}  // namespace norvane
