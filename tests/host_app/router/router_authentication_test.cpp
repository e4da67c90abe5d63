/*
 * Drives a router through a test harness and checks what it takes for a control channel to become
 * authenticated and stay so. A test arms the router for a session and token, delivers a handshake
 * envelope, then sends input commands signed with a rising counter and reads the effects from the
 * injector, log, event store and transport. That order matters, because input arriving before an
 * accepted handshake is refused. Time moves by hand, so window edges and the watchdog's deadline
 * can be hit exactly.
 */
#include "router_test_support.h"

namespace norvane {
namespace {

using test::RouterHarness;

TEST(RouterAuthentication, FreshnessWindowIncludesBothBounds) {
  struct Case {
    double age;
    bool fresh;
  };
  // Age is how far the timestamp lies behind the host clock, so a negative age is a timestamp from
  // the future. The accepted range is -5 to 30 seconds with both ends included: -5.0 passes and
  // -5.001 fails, 30.0 passes and 30.001 fails.
  const Case cases[] = {{-5.0, true},    {-5.001, false}, {-6, false}, {30.0, true},
                        {30.001, false}, {31, false},     {0, true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.age);
    RouterHarness h;
    h.arm();
    // A handshake outside the window vanishes without a trace.
    h.deliver(h.stamped(DataChannelEnvelope::controlAuth({h.session, h.token}), c.age));
    EXPECT_EQ(h.router->isControlChannelAuthenticated(), c.fresh);
    EXPECT_EQ(h.events("Trust").size(), c.fresh ? 1u : 0u);
    h.handshake();
    // An input command outside the window is refused before its counter is looked at, so the
    // same counter still works on a fresh envelope.
    h.deliver(h.signedWith(h.key(), 1, c.age));
    // Both envelopes carry counter 1, so exactly one can be injected. At age 30 the first is
    // accepted and the second is refused as a replay; at age 31 the first is refused for its
    // timestamp, leaves the counter at 0, and the second is accepted.
    h.deliver(h.signedWith(h.key(), 1));
    EXPECT_EQ(h.input->injected.size(), 1u);
    EXPECT_EQ(h.router->commandsProcessed(), 1u);
    EXPECT_EQ(h.log.rejections(),
              c.fresh ? std::vector<std::string>{"Control channel authentication required"}
                      : std::vector<std::string>{"Timestamp out of acceptable window"});
  }
}

TEST(RouterAuthentication, CounterMustRiseByOneToTenThousand) {
  RouterHarness h;
  h.arm();
  h.handshake();
  h.deliver(h.signedWith(h.key(), 10000));
  EXPECT_EQ(h.router->lastAcceptedAuthCounter(), 10000u);

  // Arming and shaking hands again brings the last counter back to 0. Without that, 10001 would be
  // just one above 10000 and would pass; measured from 0 it is one step too far and is refused.
  h.arm();
  h.handshake();
  h.deliver(h.signedWith(h.key(), 10001));
  EXPECT_EQ(h.router->lastAcceptedAuthCounter(), 0u);
  h.deliver(h.signedWith(h.key(), 7));
  h.deliver(h.signedWith(h.key(), 7));  // replay
  h.deliver(h.signedWith(h.key(), 6));  // lower
  h.deliver(h.signedWith(h.key(), 8));
  EXPECT_EQ(h.router->lastAcceptedAuthCounter(), 8u);
  EXPECT_EQ(h.input->injected.size(), 3u);  // 10000 earlier, 7 and 8 now
  EXPECT_EQ(h.router->commandsRejected(), 3u);

  // A tag made with another token, and no tag at all, are refused and consume nothing.
  auto forged = *h.stamped(h.key()).authenticated(test::randomTokenHex(), 9);
  // The forged envelope uses 9, the next valid counter, so its tag is what gets it refused. Had it
  // been consumed, the genuine 9 below would be a replay.
  h.deliver(forged);
  h.deliver(h.stamped(h.key()));
  EXPECT_EQ(h.router->lastAcceptedAuthCounter(), 8u);
  h.deliver(h.signedWith(h.key(), 9));
  EXPECT_EQ(h.router->lastAcceptedAuthCounter(), 9u);

  // A second handshake lets counters start again from 1.
  h.handshake();
  h.deliver(h.signedWith(h.key(), 1));
  EXPECT_EQ(h.router->lastAcceptedAuthCounter(), 1u);
}

TEST(RouterAuthentication, HandshakeComparesTokenBytesAndPromotesItsConnection) {
  RouterHarness h;
  h.arm();
  std::string upper = h.token;
  // The token is hex text, so its upper-case form stands for the same bytes and must be accepted;
  // a plain string comparison would refuse it.
  std::transform(upper.begin(), upper.end(), upper.begin(), ::toupper);
  // Failures first: another session, a token one byte short, garbage.
  h.deliver(h.stamped(DataChannelEnvelope::controlAuth({Uuid::random(), h.token})));
  // Two hex digits make one byte, so dropping two leaves hex of the wrong length. The next case
  // keeps the length but starts with characters that are not hex digits.
  h.deliver(h.stamped(DataChannelEnvelope::controlAuth({h.session, h.token.substr(2)})));
  h.deliver(h.stamped(DataChannelEnvelope::controlAuth({h.session, "zz" + h.token.substr(2)})));
  EXPECT_FALSE(h.router->isControlChannelAuthenticated());
  EXPECT_TRUE(h.manager->promotions.empty());

  h.deliver(h.stamped(DataChannelEnvelope::controlAuth({h.session, upper})), 7);
  EXPECT_TRUE(h.router->isControlChannelAuthenticated());
  EXPECT_EQ(h.manager->promotions, std::vector<std::uint64_t>{7});

  // A failed handshake afterwards does not undo the success.
  h.deliver(h.stamped(DataChannelEnvelope::controlAuth({h.session, test::randomTokenHex()})));
  EXPECT_TRUE(h.router->isControlChannelAuthenticated());
  EXPECT_EQ(h.events("Trust"),
            (std::vector<std::string>{"warning Rejected invalid control-channel auth handshake",
                                      "warning Rejected invalid control-channel auth handshake",
                                      "warning Rejected invalid control-channel auth handshake",
                                      "info Control channel authentication established",
                                      "warning Rejected invalid control-channel auth handshake"}));
  EXPECT_EQ(h.router->commandsRejected(), 0u);  // handshakes are not counted
}

TEST(RouterAuthentication, WithoutAnExpectedTokenNothingAuthenticates) {
  for (std::optional<std::string> expected :
       {std::optional<std::string>{}, std::optional<std::string>{""}}) {
    RouterHarness h;
    h.arm(expected);
    // When an expected value is set, the client sends the very same one, so the refusal cannot
    // come from a mismatch. When none is set, it sends the harness token.
    h.deliver(h.stamped(DataChannelEnvelope::controlAuth({h.session, expected ? "" : h.token})));
    EXPECT_FALSE(h.router->isControlChannelAuthenticated());
    EXPECT_TRUE(h.manager->promotions.empty());
    h.deliver(h.next(h.key()));
    EXPECT_EQ(h.log.rejections(),
              std::vector<std::string>{"Control channel authentication required"});
  }
}

TEST(RouterAuthentication, WatchdogReportsOnceAfterThirtySecondsUnlessAuthenticatedOrDisarmed) {
  const std::string error = "Control channel not authenticated 30 s after session start";
  const std::string warning =
      "warning Control channel not authenticated 30 s after session start \u2014 possible protocol "
      "mismatch or "
      "unauthenticated client";
  {
    RouterHarness h;
    h.arm();
    h.arm();  // re-arming leaves one watchdog and one loop
    EXPECT_EQ(h.timers.pendingCount(), 1u);
    EXPECT_EQ(h.manager->received.subscriberCount(), 1u);
    h.advance(29.9);
    EXPECT_TRUE(h.log.router(error).empty());
    h.advance(0.1);
    h.advance(60);
    EXPECT_EQ(h.log.router(error).size(), 1u);
    EXPECT_EQ(h.events("Trust"), std::vector<std::string>{warning});
  }
  {
    RouterHarness h;
    h.arm();
    h.advance(29);
    h.handshake();
    h.advance(10);
    EXPECT_TRUE(h.log.router(error).empty());
  }
  {
    RouterHarness h;
    h.arm();
    h.advance(29);
    // Stopping has to cancel the pending timer; otherwise it would report at 30 seconds on a
    // session that has ended.
    h.router->stopListening();
    h.advance(10);
    EXPECT_TRUE(h.log.router(error).empty());
    EXPECT_TRUE(h.events("Trust").empty());
  }
}

TEST(RouterAuthentication, AHandshakeSentAsSoonAsArmingReturnsIsReceived) {
  // The transport does not replay: nothing may run between arming and the client's first message.
  RouterHarness h;
  // The message is sent before the executor runs, so startListening must have subscribed by the
  // time it returns. If the loop subscribed when it first ran in runReady, the handshake would be
  // lost.
  h.router->startListening(h.guard(h.token));
  h.manager->received.send({h.stamped(DataChannelEnvelope::controlAuth({h.session, h.token})), 3});
  h.timers.runReady();
  EXPECT_TRUE(h.router->isControlChannelAuthenticated());
  EXPECT_EQ(h.manager->promotions, std::vector<std::uint64_t>{3});

  // Re-arming for another session: its handshake, sent at once, reaches the new loop only.
  h.session = Uuid::random();
  h.token = test::randomTokenHex();
  h.router->startListening(h.guard(h.token));
  h.manager->received.send({h.stamped(DataChannelEnvelope::controlAuth({h.session, h.token})), 4});
  h.timers.runReady();
  EXPECT_TRUE(h.router->isControlChannelAuthenticated());
  EXPECT_EQ(h.manager->promotions, (std::vector<std::uint64_t>{3, 4}));
  EXPECT_EQ(h.manager->received.subscriberCount(), 1u);
}

TEST(RouterAuthentication, PingIsAnsweredInEveryState) {
  RouterHarness h;
  const Date sentAt = h.wallClock.addingSeconds(-100);  // freshness does not apply
  const Uuid id = Uuid::random();
  h.arm();
  h.deliver(h.stamped(DataChannelEnvelope::ping({id, sentAt, std::nullopt}), 100));
  h.advance(0.25);
  h.deliver(h.stamped(DataChannelEnvelope::ping({id, sentAt, 1500})));
  auto bad = h.stamped(DataChannelEnvelope::ping({id, sentAt, std::nullopt}));
  // A payload that is not complete JSON makes the ping undecodable. It gets no pong, which is why
  // three pings lead to two replies.
  bad.payload = {'{'};
  h.deliver(bad);
  ASSERT_EQ(h.manager->sent.size(), 2u);
  const PongMessage pong = h.manager->sent[1].decodePong();
  EXPECT_EQ(h.manager->sent[1].kind, DataChannelMessageKind::pong);
  EXPECT_FALSE(h.manager->sent[1].authCounter);
  EXPECT_EQ(pong.id, id);
  EXPECT_EQ(pong.sentAt, sentAt);
  EXPECT_EQ(pong.receivedAt, h.wallClock);
  EXPECT_EQ(h.manager->lossReports, std::vector<std::int64_t>{1500});  // the transport clamps it
  // A failing send is ignored.
  h.manager->failSend = true;
  h.deliver(h.stamped(DataChannelEnvelope::ping({id, sentAt, std::nullopt})));
  EXPECT_EQ(h.router->commandsRejected(), 0u);
}

TEST(RouterAuthentication, PingsOfAnUnauthenticatedConnectionAreAnsweredButReportNoLoss) {
  RouterHarness h;
  // Connection 1 is the one that authenticates. A ping from connection 2 is still answered, but
  // its loss figure must not reach the transport, however often it is sent.
  h.manager->authenticatedConnections = std::set<std::uint64_t>{1};
  h.arm();
  h.handshake(1);
  const Date sentAt = h.wallClock;
  for (int i = 0; i < 100; ++i)
    h.deliver(h.stamped(DataChannelEnvelope::ping({Uuid::random(), sentAt, 1000})), 2);
  EXPECT_TRUE(h.manager->lossReports.empty()) << "a stranger steered the bitrate";
  ASSERT_EQ(h.manager->replyGenerations.size(), 100u);
  EXPECT_EQ(h.manager->replyGenerations.back(), 2u)
      << "the pong must go back to the connection that pinged";

  h.deliver(h.stamped(DataChannelEnvelope::ping({Uuid::random(), sentAt, 40})), 1);
  EXPECT_EQ(h.manager->lossReports, std::vector<std::int64_t>{40});
  EXPECT_EQ(h.manager->replyGenerations.back(), 1u);
}

TEST(RouterAuthentication, HostToClientKindsHaveNoEffect) {
  RouterHarness h;
  h.arm();
  h.handshake();
  h.log.clear();
  const auto before = h.store->recentItems(500).size();
  for (auto kind :
       {DataChannelMessageKind::pong, DataChannelMessageKind::hostStatus,
        DataChannelMessageKind::displayLayout, DataChannelMessageKind::displayConfigurationChanged,
        DataChannelMessageKind::cursorState, DataChannelMessageKind::error,
        DataChannelMessageKind::audioFrame, DataChannelMessageKind::terminalOutput}) {
    // The envelope keeps a key command's payload but gets its new kind before next() signs it. Tag
    // and counter are therefore valid, and the kind alone decides that it is dropped.
    DataChannelEnvelope e = h.key();
    e.kind = kind;
    h.deliver(h.next(e));
  }
  EXPECT_TRUE(h.log.lines().empty());
  EXPECT_EQ(h.store->recentItems(500).size(), before);
  EXPECT_EQ(h.router->commandsRejected(), 0u);
  // A counter still at 0 shows that these kinds are dropped before authentication, so they cannot
  // use up numbers the client needs.
  EXPECT_EQ(h.router->lastAcceptedAuthCounter(), 0u);
}

TEST(RouterAuthentication, StartAndStopWriteTheirEventsAndReleaseWhatWasHeld) {
  RouterHarness h;
  int ended = 0;
  h.router->setOnSessionEnded([&] { ++ended; });
  // Stopping a router that was never armed still releases held input, calls the end callback and
  // writes its event.
  h.router->stopListening();        // never armed
  EXPECT_EQ(h.input->releases, 0);  // posted to the injector, not run by the caller
  h.timers.runReady();
  EXPECT_EQ(h.input->releases, 1);
  EXPECT_EQ(ended, 1);
  EXPECT_EQ(h.events("Input"),
            std::vector<std::string>{"info Input router stopped \u2014 0 processed, 0 rejected"});

  h.arm();
  h.handshake();
  // One plain key is processed, and key 12 with command is refused as a dangerous combination,
  // which gives the 1 and 1 in the stop message.
  h.deliver(h.next(h.key()));
  h.deliver(h.next(h.key(12, KeyboardModifierFlags::command)));
  h.router->stopListening();
  EXPECT_EQ(h.log.router("Input router stopped").back(),
            "Input router stopped (processed: 1, rejected: 1)");
  EXPECT_EQ(h.events("Input").back(), "info Input router stopped \u2014 1 processed, 1 rejected");
  EXPECT_EQ(h.events("Input")[1], "info Input router started for session " + h.session.toString());
  // Disarmed: the loop is gone and the channel is unauthenticated.
  h.timers.runReady();
  EXPECT_EQ(h.manager->received.subscriberCount(), 0u);
  EXPECT_FALSE(h.router->isControlChannelAuthenticated());
}

TEST(RouterAuthentication, AnEndedStreamEndsTheLoopUntilTheNextArming) {
  RouterHarness h;
  h.arm();
  // finish() closes the transport's stream. Once runReady lets the loop see that, nothing reads
  // later messages, so even a valid handshake has no effect.
  h.manager->received.finish();
  h.timers.runReady();
  h.deliver(h.stamped(DataChannelEnvelope::controlAuth({h.session, h.token})));
  EXPECT_FALSE(h.router->isControlChannelAuthenticated());
}

}  // namespace
}  // namespace norvane
