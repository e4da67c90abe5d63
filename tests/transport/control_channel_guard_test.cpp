// The control channel's guard: one verdict per case, read off tables. A counter more than
// 10,000 ahead of the mark is `replayed` (there is no verdict of its own).

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <set>
#include <thread>
#include <vector>

#include "envelope_test_support.h"
#include "transport/control_channel_guard.h"

namespace norvane {
namespace {

using V = ControlChannelVerdict;
using Freshness = ControlChannelGuard::Freshness;
using testing::kSession;
using testing::kToken;

// A whole number of seconds, so that subtracting 30 or adding 5 is exact and the window's edges
// are tested without rounding.
const Date kNow{818885164.0};

// A guard on a clock the test moves, already bound by a handshake.
struct Bound {
  // The guard's clock reads this member through `this`, so a Bound must stay where it was built.
  // It is declared before the guard so that it has its value when the guard is constructed.
  Date now = kNow;
  ControlChannelGuard guard{kSession, kToken, [this] { return now; }};
  // EXPECT and not ASSERT, since GoogleTest's fatal checks return from the function and cannot be
  // used in a constructor.
  Bound() { EXPECT_EQ(guard.acceptHandshake({kSession, kToken}), V::accepted); }
};

// A positive age lies in the past and a negative one in the future. Each call makes a new terminal
// id, so two commands differ in payload even at the same age.
DataChannelEnvelope command(double ageSeconds = 0) {
  DataChannelEnvelope e =
      DataChannelEnvelope::terminalInput({kSession, Uuid::random(), {'l', 's'}});
  e.timestamp = kNow.addingSeconds(-ageSeconds);
  return e;
}

DataChannelEnvelope signedCommand(std::uint64_t counter, double ageSeconds = 0,
                                  const std::string& token = kToken) {
  // The time is set before signing because the tag covers it; changing it afterwards would give
  // badTag.
  return command(ageSeconds).authenticated(token, counter).value();
}

TEST(ControlChannelGuard, VerdictPerTamperedField) {
  // The altered time and counter would pass their own rules: one second ahead is inside the window
  // and counter 2 is a legal first step. Only the tag can refuse them.
  const std::vector<std::pair<const char*, std::function<void(DataChannelEnvelope&)>>> cases = {
      {"untouched", [](auto&) {}},
      {"kind", [](auto& e) { e.kind = DataChannelMessageKind::terminalResize; }},
      {"session dropped", [](auto& e) { e.sessionID.reset(); }},
      {"session changed", [](auto& e) { e.sessionID = Uuid::random(); }},
      {"timestamp, still fresh", [](auto& e) { e.timestamp = e.timestamp.addingSeconds(1); }},
      {"payload byte", [](auto& e) { e.payload[0] ^= 0x01; }},
      {"counter", [](auto& e) { *e.authCounter += 1; }},
      {"nonce byte", [](auto& e) { (*e.authNonce)[0] ^= 0x80; }},
      {"tag byte", [](auto& e) { e.authTag->back() ^= 0x01; }},
      {"no tag", [](auto& e) { e.authTag.reset(); }},
      {"no counter", [](auto& e) { e.authCounter.reset(); }},
      {"signed with another token", [](auto& e) { e = signedCommand(1, 0, std::string(64, 'a')); }},
  };
  for (const auto& [name, tamper] : cases) {
    SCOPED_TRACE(name);
    Bound b;
    DataChannelEnvelope e = signedCommand(1);
    tamper(e);
    const V expected = std::string_view(name) == "untouched" ? V::accepted : V::badTag;
    // The streamed message is evaluated only when the check fails, so a passing case calls accept
    // here just once and the counter is not used twice.
    EXPECT_EQ(b.guard.accept(e), expected) << text(b.guard.accept(e));
    // A refusal consumes nothing: the genuine envelope with the same counter still passes.
    if (expected != V::accepted) {
      EXPECT_EQ(b.guard.accept(signedCommand(1)), V::accepted);
    }
  }
}

TEST(ControlChannelGuard, CounterMustRiseByOneToTenThousand) {
  // The counter is signed correctly in each case, which leaves the counter rule to decide, apart
  // from zero, which fails verification before that rule is reached.
  struct Case {
    const char* name;
    std::uint64_t mark;  // reached through accepted envelopes first (0: none)
    std::uint64_t counter;
    V verdict;
  };
  // From mark 8 the last legal counter is 8 + 10000 = 10008, and 10009 is refused. From the start
  // the mark counts as 0, so 10000 passes and 10001 does not.
  const Case cases[] = {
      {"first", 0, 1, V::accepted},
      {"zero never verifies", 0, 0, V::badTag},
      {"largest step from the start", 0, 10000, V::accepted},
      {"one past the largest step", 0, 10001, V::replayed},
      {"next", 8, 9, V::accepted},
      {"same", 8, 8, V::replayed},
      {"lower", 8, 7, V::replayed},
      {"largest step", 8, 10008, V::accepted},
      {"one past the largest step from the mark", 8, 10009, V::replayed},
      {"far ahead", 8, std::uint64_t{1} << 62, V::replayed},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Bound b;
    // Mark 0 needs no envelope: it is the state right after the handshake, and counter 0 could not
    // be accepted anyway.
    if (c.mark) {
      ASSERT_EQ(b.guard.accept(signedCommand(c.mark)), V::accepted);
    }
    EXPECT_EQ(b.guard.accept(signedCommand(c.counter)), c.verdict);
    // The mark moves only on acceptance. Were a refused 10009 to raise it, the genuine next
    // counter, 9, would then count as replayed.
    EXPECT_EQ(b.guard.lastAcceptedCounter(), c.verdict == V::accepted ? c.counter : c.mark);
  }
}

TEST(ControlChannelGuard, FreshnessWindowIsFiveSecondsAheadToThirtyBehindBoundsIncluded) {
  struct Case {
    double age;
    V verdict;
  };
  // The pairs 30.0 and 30.001, and -5.0 and -5.001, fix both edges as inclusive to within a
  // millisecond.
  const Case cases[] = {{0, V::accepted},       {-5.0, V::accepted}, {-5.001, V::stale},
                        {-3600, V::stale},      {30.0, V::accepted}, {30.001, V::stale},
                        {86400 * 365, V::stale}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.age);
    Bound b;
    // Takes an unsigned envelope, so this check depends on the time alone and can be asked before
    // any tag is looked at.
    EXPECT_EQ(b.guard.checkFreshness(command(c.age)), c.verdict);
    EXPECT_EQ(b.guard.accept(signedCommand(1, c.age)), c.verdict);
    // Kinds that do not ask for freshness take the same envelope.
    Bound unchecked;
    // Leaving out freshness drops that one rule; the command is still signed and numbered like any
    // other.
    EXPECT_EQ(unchecked.guard.accept(signedCommand(1, c.age), Freshness::notChecked), V::accepted);
  }
  // Staleness is decided first, even on a channel that is not bound.
  ControlChannelGuard unbound(kSession, kToken, [] { return kNow; });
  // At age 31 on an unbound guard both stale and notAuthenticated would fit, so the verdict shows
  // which check comes first.
  EXPECT_EQ(unbound.accept(signedCommand(1, 31)), V::stale);
}

TEST(ControlChannelGuard, HandshakeBindsOnlyThisSessionsTokenBytes) {
  std::string upper = kToken;
  std::transform(upper.begin(), upper.end(), upper.begin(), ::toupper);
  struct Case {
    const char* name;
    ControlChannelAuthMessage handshake;
    V verdict;
  };
  // The handshake compares bytes, so capitals pass, but it is stricter than the key parser: a
  // leading space, which the parser trims, is refused here. A wrong session gives
  // notAuthenticated, while a wrong token gives badTag.
  const Case cases[] = {
      {"the token", {kSession, kToken}, V::accepted},
      {"the token in capitals", {kSession, upper}, V::accepted},
      {"another session", {Uuid::random(), kToken}, V::notAuthenticated},
      {"one byte short", {kSession, kToken.substr(2)}, V::badTag},
      {"one byte longer", {kSession, kToken + "00"}, V::badTag},
      {"last byte differs", {kSession, kToken.substr(0, 62) + "f4"}, V::badTag},
      {"not hex", {kSession, "zz" + kToken.substr(2)}, V::badTag},
      {"padded", {kSession, " " + kToken}, V::badTag},
      {"empty", {kSession, ""}, V::badTag},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ControlChannelGuard guard(kSession, kToken, [] { return kNow; });
    EXPECT_EQ(guard.acceptHandshake(c.handshake), c.verdict);
    EXPECT_EQ(guard.isAuthenticated(), c.verdict == V::accepted);
    // A valid signature is not enough by itself: until a handshake has bound the guard, even a
    // correctly signed command is refused.
    EXPECT_EQ(guard.accept(signedCommand(1)),
              c.verdict == V::accepted ? V::accepted : V::notAuthenticated);
  }

  // A failed handshake afterwards undoes nothing; a good one lets counters start again from 1.
  Bound b;
  ASSERT_EQ(b.guard.accept(signedCommand(5)), V::accepted);
  EXPECT_EQ(b.guard.acceptHandshake({kSession, std::string(64, 'a')}), V::badTag);
  EXPECT_TRUE(b.guard.isAuthenticated());
  EXPECT_EQ(b.guard.lastAcceptedCounter(), 5u);
  // The second good handshake moves the mark from 5 back to 0, which is why counter 1 is a legal
  // step again.
  EXPECT_EQ(b.guard.acceptHandshake({kSession, kToken}), V::accepted);
  EXPECT_EQ(b.guard.lastAcceptedCounter(), 0u);
  EXPECT_EQ(b.guard.accept(signedCommand(1)), V::accepted);
}

TEST(ControlChannelGuard, WithoutATokenNothingBindsVerifiesOrSigns) {
  // No token, an empty one and an unreadable one must behave alike: none yields a key.
  for (std::optional<std::string> token :
       {std::optional<std::string>{}, std::optional<std::string>{""},
        std::optional<std::string>{"not hex"}}) {
    SCOPED_TRACE(token.value_or("(none)"));
    ControlChannelGuard guard(kSession, token, [] { return kNow; });
    // Offering the guard its own configured text back does not bind it. The verdict is
    // notAuthenticated and not badTag, because there is no key to compare with.
    EXPECT_EQ(guard.acceptHandshake({kSession, token.value_or("")}), V::notAuthenticated);
    EXPECT_EQ(guard.accept(signedCommand(1)), V::notAuthenticated);
    const auto signedEnvelope = guard.sign(command());
    EXPECT_EQ(signedEnvelope.verdict, V::notAuthenticated);
    EXPECT_FALSE(signedEnvelope.envelope);
  }
}

TEST(ControlChannelGuard, SignsWithRisingCountersTheClientCanVerify) {
  ControlChannelGuard host(kSession, kToken);
  // Its clock stands at kNow, the same time command() stamps, so the host's envelopes are fresh to
  // it.
  Bound client;  // the client's side of the same rule
  for (std::uint64_t expected = 1; expected <= 3; ++expected) {
    SCOPED_TRACE(expected);
    const auto signedEnvelope = host.sign(command());
    ASSERT_EQ(signedEnvelope.verdict, V::accepted);
    EXPECT_EQ(signedEnvelope.envelope->authCounter, expected);
    EXPECT_EQ(client.guard.accept(*signedEnvelope.envelope), V::accepted);
  }
  // Signing reads neither the handshake nor the inbound mark.
  EXPECT_FALSE(host.isAuthenticated());
  EXPECT_EQ(host.lastAcceptedCounter(), 0u);
}

TEST(ControlChannelGuard, SendersOnSeveralThreadsNeverShareACounter) {
  ControlChannelGuard guard(kSession, kToken);
  constexpr int kThreads = 4, kEach = 200;
  // Sized up front, so each thread appends to its own inner vector and no lock is needed around
  // the results.
  std::vector<std::vector<std::uint64_t>> counters(kThreads);
  {
    // The inner block ends the jthreads' lifetime, and their destructors join. Without it the
    // counters would be read while threads still write them.
    std::vector<std::jthread> threads;
    for (int t = 0; t < kThreads; ++t) {
      threads.emplace_back([&, t] {
        for (int i = 0; i < kEach; ++i)
          counters[t].push_back(*guard.sign(command()).envelope->authCounter);
      });
    }
  }
  std::set<std::uint64_t> all;
  for (const auto& c : counters) all.insert(c.begin(), c.end());
  // 800 distinct values with lowest 1 and highest 800 leave no room for a gap or a duplicate.
  EXPECT_EQ(all.size(), std::size_t{kThreads * kEach});
  EXPECT_EQ(*all.begin(), 1u);
  EXPECT_EQ(*all.rbegin(), std::uint64_t{kThreads * kEach});
}

}  // namespace
}  // namespace norvane
