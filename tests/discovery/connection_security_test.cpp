#include <gtest/gtest.h>

#include "../support/run_command.h"

#include <cstdio>

#include "discovery/connection_security.h"
#include "log_capture.h"

namespace norvane {
namespace {

using testing::runCommand;

TEST(ConnectionSecurity, KeyDerivationMatchesOpensslHkdf) {
  for (std::string pin :
       {"123456789012", "4701004d2a5965cef8505de292fc1068fb43d9ef7626d654a03ed42ce095e6c0"}) {
    std::string expected = runCommand(
        "openssl kdf -keylen 32 -kdfopt digest:SHA256 -kdfopt key:" + pin +
        " -kdfopt salt:" + std::string(ConnectionSecurity::kKeyDerivationSalt) +
        " -kdfopt info:" + std::string(ConnectionSecurity::kKeyDerivationInfo) + " HKDF");
    std::string ours;
    for (auto b : ConnectionSecurity::deriveKey(pin)) {
      char hex[4];
      std::snprintf(hex, sizeof hex, "%02X:", b);
      ours += hex;
    }
    ours.pop_back();
    while (!expected.empty() && (expected.back() == '\n' || expected.back() == ' '))
      expected.pop_back();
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
  for (const std::string& bad :
       std::vector<std::string>{"abc", "zz", "a ", "0g", std::string(63, 'a')}) {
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
  for (int i = 0; i < 1000; ++i)
    EXPECT_TRUE(limiter.shouldAllow("fd00:" + std::to_string(i) + "::1"));
  t += std::chrono::seconds(30);
  EXPECT_TRUE(limiter.shouldAllow("fd01:a::1"));
  EXPECT_EQ(limiter.trackedAddressCount(), 1001u);  // all still within the window
  t += std::chrono::seconds(31);
  EXPECT_TRUE(limiter.shouldAllow("fd01:b::1"));
  EXPECT_EQ(limiter.trackedAddressCount(), 2u);
  for (int i = 0; i < 4; ++i) EXPECT_TRUE(limiter.shouldAllow("fd01:b::1"));
  EXPECT_FALSE(limiter.shouldAllow("fd01:b::1"));  // its own count is untouched by the purge
}

TEST(ConnectionRateLimiter, EveryFormOfAnAddressSharesOneBudget) {
  const struct {
    const char* address;
    const char* key;
  } cases[] = {
      {"127.0.0.1", "127.0.0.1"},
      {"::ffff:127.0.0.1", "127.0.0.1"},  // what a dual-stack listener reports for an IPv4 peer
      {"::FFFF:7f00:1", "127.0.0.1"},
      {"0:0:0:0:0:ffff:192.168.1.20", "192.168.1.20"},
      {"fe80::1%eth0", "fe80::1"},
      {"fe80::1%2", "fe80::1"},
      {"FE80:0:0:0:0:0:0:1%wlan0", "fe80::1"},
      {"2001:DB8:0:0::1", "2001:db8::1"},
      {"2001:db8::1:0", "2001:db8::1:0"},
      {"2001:db8:0:0:ffff:ffff:ffff:ffff", "2001:db8::ffff:ffff:ffff:ffff"},
      {"fd00::1%lo", "fd00::1"},
      {"::1", "::1"},
      {"unknown", "unknown"},
  };
  const auto t = std::chrono::system_clock::time_point{} + std::chrono::hours(1000);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.address);
    EXPECT_EQ(ConnectionSecurity::ConnectionRateLimiter::addressKey(c.address), c.key);
    ConnectionSecurity::ConnectionRateLimiter limiter(5, 60, [&] { return t; });
    for (int i = 0; i < 5; ++i) EXPECT_TRUE(limiter.shouldAllow(c.address));
    EXPECT_FALSE(limiter.shouldAllow(c.key));
    EXPECT_EQ(limiter.trackedAddressCount(), 1u);
  }
}

// Every device of a LAN has an address of the same /64 (SLAAC): one device using up its budget
// must leave its neighbours theirs.
TEST(ConnectionRateLimiter, NeighboursInOneIPv6PrefixHaveBudgetsOfTheirOwn) {
  const struct {
    const char* name;
    const char* device;
    std::vector<std::string> neighbours;
  } cases[] = {
      {"unique local", "fd00::77", {"fd00::a1", "fd00::a2", "fd00::a3", "fd00::a4", "fd00::a5"}},
      {"global",
       "2001:db8:1:2:aaaa:bbbb:cccc:dddd",
       {"2001:db8:1:2::1", "2001:db8:1:2:1234:5678:9abc:def0"}},
      {"link-local", "fe80::77%lo", {"fe80::a1%lo", "fe80::a2%eth0", "fe80::1:a3"}},
  };
  const auto t = std::chrono::system_clock::time_point{} + std::chrono::hours(1000);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ConnectionSecurity::ConnectionRateLimiter limiter(5, 60, [&] { return t; });
    for (int i = 0; i < 5; ++i) ASSERT_TRUE(limiter.shouldAllow(c.device));
    EXPECT_FALSE(limiter.shouldAllow(c.device));
    for (const auto& neighbour : c.neighbours) {
      for (int i = 0; i < 5; ++i) EXPECT_TRUE(limiter.shouldAllow(neighbour)) << neighbour << i;
      EXPECT_FALSE(limiter.shouldAllow(neighbour)) << neighbour;
    }
  }
}

// One peer taking a new address of its /64 for every attempt gets each address's budget and no
// more (a /64 has no budget of its own: its neighbours are never refused for it), and its
// refusals share one line and a count with every other address's.
TEST(ConnectionRateLimiter, RefusalsOfAnIPv6PrefixShareTheirLogLines) {
  test_support::LogCapture log;
  const auto t0 = std::chrono::system_clock::time_point{} + std::chrono::hours(1000);
  auto t = t0;
  ConnectionSecurity::ConnectionRateLimiter limiter(5, 60, [&] { return t; });
  int admitted = 0, refused = 0;
  for (int address = 1; address <= 200; ++address) {
    char text[32];
    std::snprintf(text, sizeof text, "fd00::%x", address);
    for (int i = 0; i < 7; ++i) (limiter.shouldAllow(text) ? admitted : refused)++;
  }
  EXPECT_EQ(admitted, 200 * 5);
  EXPECT_EQ(refused, 200 * 2);
  for (int i = 0; i < 6; ++i) limiter.shouldAllow("fd00:0:0:1::1");
  t = t0 + std::chrono::seconds(61);
  limiter.purgeStaleEntries();
  EXPECT_EQ(limiter.trackedAddressCount(), 0u);
  EXPECT_TRUE(limiter.shouldAllow("fd00::1"));
  EXPECT_EQ(log.lines(),
            (std::vector<std::string>{
                "Rate limited connection from fd00::1: 5 attempts in 60s",
                "\"Rate limited connection from fd00::1: 5 attempts in 60s\" repeated 400 more "
                "times, from 201 addresses in all (connection attempts within 60 s)",
            }));
}

// A peer taking a new address of its /64 for every connection cannot grow the table past its
// bound; an address that keeps trying stays tracked, and so stays refused, meanwhile.
TEST(ConnectionRateLimiter, TheTableOfAddressesStaysWithinItsBound) {
  const auto t = std::chrono::system_clock::time_point{} + std::chrono::hours(1000);
  ConnectionSecurity::ConnectionRateLimiter limiter(5, 60, [&] { return t; });
  for (int i = 0; i < 5; ++i) ASSERT_TRUE(limiter.shouldAllow("192.168.1.50"));
  const std::size_t flood = 3 * ConnectionSecurity::ConnectionRateLimiter::kMaxTrackedAddresses;
  for (std::size_t i = 0; i < flood; ++i) {
    char address[40];
    std::snprintf(address, sizeof address, "fd00::%zx:%zx", i >> 16, i & 0xffff);
    EXPECT_TRUE(limiter.shouldAllow(address));
    if (i % 100 == 0) {
      EXPECT_FALSE(limiter.shouldAllow("192.168.1.50")) << i;
    }
    ASSERT_LE(limiter.trackedAddressCount(),
              ConnectionSecurity::ConnectionRateLimiter::kMaxTrackedAddresses);
  }
  EXPECT_EQ(limiter.trackedAddressCount(),
            ConnectionSecurity::ConnectionRateLimiter::kMaxTrackedAddresses);
  EXPECT_FALSE(limiter.shouldAllow("192.168.1.50"));
}

// The first refusal of a window is written, the later ones (of any address) counted, and the
// count written once the window has passed, when the next attempt of anyone comes.
TEST(ConnectionRateLimiter, RefusalsAreLoggedOnceAWindowThenCounted) {
  test_support::LogCapture log;
  const auto t0 = std::chrono::system_clock::time_point{} + std::chrono::hours(1000);
  auto t = t0;
  ConnectionSecurity::ConnectionRateLimiter limiter(5, 60, [&] { return t; });
  const auto fill = [&](const std::string& address) {
    for (int i = 0; i < 5; ++i) ASSERT_TRUE(limiter.shouldAllow(address));
  };
  fill("10.0.0.1");
  t = t0 + std::chrono::seconds(10);
  for (int i = 0; i < 99; ++i)
    EXPECT_FALSE(limiter.shouldAllow(i % 2 ? "10.0.0.1" : "::ffff:10.0.0.1"));
  t = t0 + std::chrono::seconds(20);
  fill("10.0.0.2");
  for (int i = 0; i < 3; ++i) EXPECT_FALSE(limiter.shouldAllow("10.0.0.2"));
  EXPECT_EQ(log.lines().size(), 1u);
  t = t0 + std::chrono::seconds(70);
  fill("10.0.0.1");
  t = t0 + std::chrono::seconds(71);
  EXPECT_FALSE(limiter.shouldAllow("10.0.0.1"));
  t = t0 + std::chrono::seconds(200);
  EXPECT_TRUE(limiter.shouldAllow("10.0.0.3"));
  EXPECT_EQ(limiter.trackedAddressCount(), 1u);

  EXPECT_EQ(log.lines(),
            (std::vector<std::string>{
                "Rate limited connection from 10.0.0.1: 5 attempts in 60s",
                "\"Rate limited connection from 10.0.0.1: 5 attempts in 60s\" repeated 101 more "
                "times, from 2 addresses in all (connection attempts within 60 s)",
                "Rate limited connection from 10.0.0.1: 5 attempts in 60s",
            }));
}

// An attempt given back (its connection showed a trusted key) no longer counts; the address's
// other attempts still do, and giving one back twice, for another address or after it has left
// the window changes nothing.
TEST(ConnectionRateLimiter, AnAttemptGivenBackNoLongerCounts) {
  const auto t0 = std::chrono::system_clock::time_point{} + std::chrono::hours(1000);
  auto t = t0;
  ConnectionSecurity::ConnectionRateLimiter limiter(5, 60, [&] { return t; });
  std::vector<ConnectionSecurity::ConnectionRateLimiter::TimePoint> admitted;
  for (int i = 0; i < 5; ++i) {
    const auto attempt = limiter.admit("10.0.0.1");
    ASSERT_TRUE(attempt);
    admitted.push_back(*attempt);
    t += std::chrono::seconds(1);
  }
  EXPECT_FALSE(limiter.admit("10.0.0.1"));
  limiter.giveBack("::ffff:10.0.0.1", admitted[2]);
  EXPECT_TRUE(limiter.admit("10.0.0.1"));
  EXPECT_FALSE(limiter.admit("10.0.0.1"));
  limiter.giveBack("10.0.0.1", admitted[2]);
  limiter.giveBack("10.0.0.2", admitted[0]);
  EXPECT_FALSE(limiter.admit("10.0.0.1"));
  t = t0 + std::chrono::seconds(60);
  EXPECT_TRUE(limiter.admit("10.0.0.1")) << "the first attempt has left the window";
  limiter.giveBack("10.0.0.1", admitted[0]);
  EXPECT_FALSE(limiter.admit("10.0.0.1"));
}

// A peer with many addresses cannot flood the log (an IPv4 address is its own network): the
// refusals of every address share one line a window, and its count once the window has passed.
TEST(ConnectionRateLimiter, RefusalsAreFoldedAcrossAddresses) {
  test_support::LogCapture log;
  const auto t0 = std::chrono::system_clock::time_point{} + std::chrono::hours(1000);
  auto t = t0;
  ConnectionSecurity::ConnectionRateLimiter limiter(5, 60, [&] { return t; });
  for (int a = 0; a < 4096; ++a) {
    const std::string address = "10.0." + std::to_string(a / 256) + "." + std::to_string(a % 256);
    for (int i = 0; i < 5; ++i) ASSERT_TRUE(limiter.shouldAllow(address));
    EXPECT_FALSE(limiter.shouldAllow(address));
  }
  t = t0 + std::chrono::seconds(61);
  EXPECT_TRUE(limiter.shouldAllow("10.1.0.1"));
  EXPECT_EQ(log.lines(),
            (std::vector<std::string>{
                "Rate limited connection from 10.0.0.0: 5 attempts in 60s",
                "\"Rate limited connection from 10.0.0.0: 5 attempts in 60s\" repeated 4095 more "
                "times, from more than 1024 addresses in all (connection attempts within 60 s)",
            }));
}

}  // namespace
}  // namespace norvane
