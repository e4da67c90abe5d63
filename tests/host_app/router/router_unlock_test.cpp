/*
 * Checks the gate that a remote unlock password passes before it reaches its handler. The Unlock
 * fixture installs a lock state, a setting and a handler that keeps what it receives, then arms
 * the router and completes the handshake. Tests change those values, send passwords and compare
 * `handedOn` with the router's log lines, whose attempt numbers show what was counted. Time moves
 * only through advance(), so the limits are met to the second.
 */
#include "router_test_support.h"

namespace norvane {
namespace {

using test::RouterHarness;

struct Unlock : RouterHarness {
  HostLockState lock = HostLockState::lockedOrLoginWindow;
  bool enabled = true;
  std::vector<std::string> handedOn;

  Unlock() {
    // The callbacks read the members at each call, so a test changes the host's state by assigning
    // to `lock` or `enabled` between sends.
    router->setLockStateProvider([this] { return lock; });
    router->setRemoteUnlockEnabled([this] { return enabled; });
    router->handle(control_routes::unlockPassword,
                   [this](const UnlockPasswordMessage& m) -> asio::awaitable<void> {
                     handedOn.push_back(m.password);
                     co_return;
                   });
    arm();
    handshake();
  }
  // Without `forSession` the password is for the harness's own session; `age` is in seconds and
  // dates the envelope back. Each call uses up one counter.
  void send(const std::string& password, std::optional<Uuid> forSession = {}, double age = 0) {
    deliver(
        next(DataChannelEnvelope::unlockPassword({forSession.value_or(session), password}), age));
  }
  // Lines such as "... attempt 2/5". An attempt that does not decode takes a number but writes no
  // such line.
  std::vector<std::string> processed() const {
    return log.router("Processing remote unlock attempt ");
  }
};

const std::string kPassword = "correct horse battery staple";

TEST(RouterUnlockGate, FiveAttemptsPerThirtyQuietSeconds) {
  Unlock u;
  // Attempts fall at 0, 1, 2, 3, 4 and 5 seconds; the sixth is one too many.
  for (int i = 0; i < 6; ++i) {
    if (i > 0) u.advance(1);
    u.send(kPassword);
  }
  EXPECT_EQ(u.handedOn, std::vector<std::string>(5, kPassword));
  EXPECT_EQ(u.processed(),
            (std::vector<std::string>{
                "Processing remote unlock attempt 1/5", "Processing remote unlock attempt 2/5",
                "Processing remote unlock attempt 3/5", "Processing remote unlock attempt 4/5",
                "Processing remote unlock attempt 5/5"}));
  // Now at 34 seconds: 34 after the first attempt but only 29 after the last. A window measured
  // from the first attempt would have let this one through.
  u.advance(29);
  u.send(kPassword);  // every attempt moves the window: still refused
  EXPECT_EQ(
      u.log.router("Remote unlock attempt "),
      (std::vector<std::string>{"Remote unlock attempt 6 exceeds 30-second limit \u2014 ignored",
                                "Remote unlock attempt 7 exceeds 30-second limit \u2014 ignored"}));
  // Exactly 30 seconds after the refused seventh attempt, which is enough to start again at 1.
  u.advance(30);
  u.send(kPassword);
  EXPECT_EQ(u.processed().back(), "Processing remote unlock attempt 1/5");
  EXPECT_EQ(u.handedOn.size(), 6u);

  // Disarming and re-arming gives five fresh attempts.
  for (int i = 0; i < 4; ++i) u.send(kPassword);
  // No time has passed since the fifth attempt of this window, so without arming again the next
  // password would be the sixth and refused.
  u.arm();
  u.handshake();
  u.send(kPassword);
  EXPECT_EQ(u.processed().back(), "Processing remote unlock attempt 1/5");
}

TEST(RouterUnlockGate, WhatCountsAnAttemptAndWhatPasses) {
  Unlock u;
  std::string longest;
  // The limit is in characters: one counted in bytes would refuse this password at half its
  // length.
  for (int i = 0; i < 256; ++i) longest += "\xC3\xA9";  // 256 characters, 512 bytes
  // Neither a disabled setting nor an unlocked host uses up an attempt. If these two sends
  // counted, the limit would be reached two passwords earlier below.
  u.enabled = false;
  u.send(kPassword);
  u.enabled = true;
  u.lock = HostLockState::unlockedActiveSession;
  u.send(kPassword);
  u.lock = HostLockState::lockedOrLoginWindow;
  EXPECT_EQ(u.log.router("Remote unlock is disabled"),
            std::vector<std::string>{"Remote unlock is disabled in host settings \u2014 ignoring"});
  EXPECT_EQ(u.log.router("Ignoring unlock password"),
            std::vector<std::string>{"Ignoring unlock password \u2014 host is not locked"});

  u.send(longest);                    // attempt 1: passes
  u.send(longest + "a");              // attempt 2: 257 characters
  u.send("");                         // attempt 3: empty
  u.send(kPassword, Uuid::random());  // attempt 4: another session
  auto malformed = DataChannelEnvelope::unlockPassword({u.session, kPassword});
  // Valid JSON, but an array where a message is expected. It is signed after the change, so it
  // passes authentication and fails only at decoding.
  malformed.payload = {'[', ']'};
  u.deliver(u.next(malformed));         // attempt 5: does not decode
  u.send(kPassword, std::nullopt, 31);  // stale: not an attempt, counter not used
  u.deliver(u.stamped(
      DataChannelEnvelope::unlockPassword({u.session, kPassword})));  // unsigned: not an attempt
  // Signed with 9, while the last envelope to count was the malformed one with 7: the gap left by
  // the stale one does no harm.
  u.send(kPassword);                                                  // attempt 6: refused
  EXPECT_EQ(u.handedOn, std::vector<std::string>{longest});
  // A single refusal, numbered 6, shows that exactly five of the sends above were counted.
  EXPECT_EQ(
      u.log.router("Remote unlock attempt "),
      std::vector<std::string>{"Remote unlock attempt 6 exceeds 30-second limit \u2014 ignored"});
  EXPECT_EQ(u.router->commandsRejected(), 0u);  // the gate never goes through the rejection path
}

TEST(RouterUnlockGate, AnEmptyPayloadLeavesNothingToWipe) {
  Unlock u;
  auto empty = DataChannelEnvelope::unlockPassword({u.session, kPassword});
  empty.payload.clear();
  // Arming again undoes the fixture's handshake, so the next envelope arrives on a connection that
  // has not authenticated.
  u.arm();
  u.deliver(u.stamped(empty));  // before the handshake: refused, and its payload still wiped
  u.handshake();
  u.deliver(u.next(empty));  // authenticated: an attempt that does not decode
  u.send(kPassword);
  EXPECT_EQ(u.handedOn, std::vector<std::string>{kPassword});
  // Number 2 shows that the empty payload after the handshake was counted and the one before it
  // was not.
  EXPECT_EQ(u.processed(), std::vector<std::string>{"Processing remote unlock attempt 2/5"});
}

TEST(RouterUnlockGate, MissingSequenceIsLogged) {
  Unlock u;
  // Replaces the fixture's handler with none: the password passes the gate and finds nobody to
  // take it.
  u.router->handle(control_routes::unlockPassword, nullptr);
  u.send(kPassword);
  EXPECT_EQ(u.log.router("Remote unlock handler"),
            std::vector<std::string>{"Remote unlock handler unavailable"});
}

TEST(RouterUnlockGate, ThePasswordIsNeverLoggedNorKept) {
  // The checks look for the fragment "Pa55", so a shortened password is caught too, as is one
  // whose accented letters were escaped.
  const std::string password = "Pa55-w0rd=\xC3\xA9t\xC3\xA9";
  Unlock u;
  // Five are handed on and two meet the limit, so both paths get a chance to log the password.
  for (int i = 0; i < 7; ++i) u.send(password);
  u.send(password, Uuid::random());
  u.router->handle(control_routes::unlockPassword, nullptr);
  // Longer than the quiet time, so the next password gets past the limit and reaches the missing
  // handler; the one after it meets an unlocked host.
  u.advance(31);
  u.send(password);
  u.lock = HostLockState::unlockedActiveSession;
  u.send(password);
  u.router->stopListening();
  ASSERT_EQ(u.handedOn.size(), 5u);
  std::size_t lines = 0;
  for (const auto& line : u.log.lines()) {
    ++lines;
    EXPECT_EQ(line.message.find("Pa55"), std::string::npos) << line.message;
  }
  // Without enough lines the search above would pass while proving nothing.
  EXPECT_GT(lines, 10u);
  for (const auto& item : u.store->recentItems(500)) {
    EXPECT_EQ(item.message.find("Pa55"), std::string::npos);
    // Metadata values are searched as well as messages, since a password could be stored there
    // without showing in the text.
    for (const auto& [key, value] : item.metadata) EXPECT_EQ(value.find("Pa55"), std::string::npos);
  }
}

}  // namespace
}  // namespace norvane
