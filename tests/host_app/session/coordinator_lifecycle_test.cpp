// Pipeline start failures, a client that never opens its data connection, the disconnect grace
// period, the liveness watchdog, capture health and the reset for the next client, all in virtual
// time.

#include <gtest/gtest.h>

#include "coordinator_fakes.h"

namespace norvane::test {
namespace {

using Phase = HostSessionCoordinator::SessionPhase;
using namespace std::chrono_literals;

// Counts the lifecycle entries whose text matches exactly. The number matters where a test has to
// show that something happened once and was not repeated, such as a second timer or a second
// restart.
int countMarks(HostSessionCoordinator& coordinator, const std::string& value) {
  int n = 0;
  for (const auto& e : coordinator.connectionDebugger().recentEntries()) {
    if (e.signal == "lifecycle" && e.value == value) ++n;
  }
  return n;
}

// The state that each way of ending a session must leave behind. Nothing of the old client may
// remain, yet signaling must still listen, or the host would be idle and out of reach.
void expectResetToAwaitingClient(CoordinatorHarness& h) {
  EXPECT_EQ(h.coordinator->phase(), Phase::awaitingClient);
  EXPECT_FALSE(h.coordinator->activeSessionID());
  EXPECT_FALSE(h.coordinator->activeClientID());
  EXPECT_FALSE(h.coordinator->connectedClientName());
  EXPECT_FALSE(h.manager->guard);
  EXPECT_FALSE(h.router->listening);
  EXPECT_FALSE(h.capture->capturing);
  EXPECT_FALSE(h.encoder->encoding);
  EXPECT_TRUE(h.signaling->listening);  // the next client can come in
  // At least one, not exactly one: the counters run for the whole life of the harness, and a test
  // may go through more than this one reset.
  EXPECT_GE(h.signaling->drops, 1);
  EXPECT_GE(h.advertisingEnsured, 1);
  // The preset was settled with the client that left, so it must not carry over to the next.
  EXPECT_FALSE(h.performance->activePreset);
}

TEST(CoordinatorPipeline, DisplayChoiceAndPresetCap) {
  {  // No requested display and no primary: the first display of the layout.
    CoordinatorHarness h("first-display");
    h.layout->layout.primaryDisplayID.reset();
    // B is listed first although A comes first by name, so the test tells list order from sorted
    // order.
    h.layout->layout.displays = {display("B"), display("A", 1920)};
    h.startStreamingSession();
    EXPECT_EQ(h.capture->starts, std::vector<std::string>{"B"});
    // Offer "quality" against the profile's "balanced" ceiling.
    EXPECT_EQ(h.encoder->configured.back().preset, StreamQualityPreset::balanced);
    EXPECT_EQ(h.performance->activePreset, StreamQualityPreset::balanced);
    // The ASSERT protects the next line, which reads through the optional.
    ASSERT_TRUE(h.coordinator->activeStreamDisplayRestartKey());
    EXPECT_EQ(h.coordinator->activeStreamDisplayRestartKey()->displayID, "B");
    EXPECT_GE(h.encoder->keyframes, 1);
  }
  {  // A lower offer wins over a higher ceiling.
    CoordinatorHarness h("low-offer");
    h.run(h.coordinator->startSession());
    const Uuid client = Uuid::random();
    h.trustClient(client);
    auto offer = CoordinatorHarness::offer(Uuid::random());
    offer.qualityPreset = StreamQualityPreset::performance;
    // A display named in the offer is used in place of the layout's primary.
    offer.requestedDisplayID = "2";
    h.signaling->deliver(CoordinatorHarness::message(SignalingEvent::offer(offer), client));
    h.settle();
    EXPECT_EQ(h.capture->starts, std::vector<std::string>{"2"});
    // The stream runs at the lower of the two presets: performance from the offer against the
    // balanced ceiling.
    EXPECT_EQ(h.encoder->configured.back().preset, StreamQualityPreset::performance);
  }
}

// One way for the pipeline to fail. The arrange step changes either the fakes or the offer, the
// event message keeps the technical cause, and the user message is what the host shows.
struct PipelineFailureCase {
  const char* name;
  std::function<void(CoordinatorHarness&, SessionOfferMessage&)> arrange;
  std::string eventMessage;
  std::string userMessage;
  // How long the failure takes in virtual time; zero means it comes as soon as the offer is
  // handled.
  SteadyDuration wait;
};

TEST(CoordinatorPipeline, EveryFailureTellsTheClientAndResets) {
  const std::string generic = "Pipeline failed. Waiting for a new client.";
  const PipelineFailureCase cases[] = {
      {"no displays",
       [](CoordinatorHarness& h, SessionOfferMessage&) { h.layout->layout = DisplayLayout{}; },
       "Pipeline failed: Display 'No display available' not found in shareable content.", generic,
       0s},
      {"unknown display",
       [](CoordinatorHarness&, SessionOfferMessage& offer) { offer.requestedDisplayID = "9"; },
       "Pipeline failed: Display 'Display 9 not found in layout' not found in shareable content.",
       generic, 0s},
      {"permission",
       [](CoordinatorHarness& h, SessionOfferMessage&) {
         // The offer names no display of its own, so display 1 is the one the pipeline tries to
         // capture.
         h.capture->failingDisplays.emplace("1", CaptureEngineError::permissionDenied());
       },
       "Pipeline failed: Display access (X server) was denied.",
       "Display access (X server) required. The host must reach the X display and grab it with "
       "MIT-SHM: start it inside your desktop session, where DISPLAY and XAUTHORITY lead to the "
       "display, then ask the client to reconnect.",
       0s},
      {"no first frame",
       [](CoordinatorHarness& h, SessionOfferMessage&) { h.capture->producesFrames = false; },
       "Pipeline failed: Stream error: Timed out waiting for first captured/encoded frame", generic,
       10s},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    CoordinatorHarness h("pipeline-failure");
    h.run(h.coordinator->startSession());
    const Uuid client = Uuid::random();
    const Uuid session = Uuid::random();
    h.trustClient(client);
    auto offer = CoordinatorHarness::offer(session);
    // Has to run before the offer is delivered, because some cases change the offer itself.
    c.arrange(h, offer);
    // The 4 is the signaling connection the offer arrives on. The failure notice has to go back on
    // that same one, which replyOn checks below.
    h.signaling->deliver(CoordinatorHarness::message(SignalingEvent::offer(offer), client), 4);
    h.settle();
    if (c.wait != 0s) {
      // For the 10 s case this stops at 9.9 s, where the pipeline must still be waiting, and the
      // next 100 ms reach the limit. A timeout that came early would be caught here.
      h.advance(c.wait - 100ms);
      EXPECT_EQ(h.coordinator->phase(), Phase::pipelineStarting);
      h.advance(100ms);
    }
    ASSERT_FALSE(h.signaling->sent.empty());
    // The same message kind is used for each failure in the table, not just for denied access.
    EXPECT_EQ(h.signaling->sent.back().message.envelope.kind(),
              SignalingMessageKind::permissionBlocked);
    EXPECT_EQ(h.signaling->sent.back().replyOn, 4u);
    EXPECT_TRUE(h.hasEvent("Session", c.eventMessage));
    EXPECT_TRUE(h.hasEvent("Session", "Pipeline failed; host is listening for a new client"));
    // Only denied access has a text that tells the user what to do; the other cases share the
    // generic one.
    EXPECT_EQ(h.coordinator->errorMessage(), c.userMessage);
    expectResetToAwaitingClient(h);
  }
}

// A session that cannot be announced is given up, unless the client's control channel has
// authenticated: that client has its answer and is connected, and a session ready that cannot go
// out (its signaling connection replaced or closed) is no reason to end its session.
TEST(CoordinatorPipeline, AnUnannouncedSessionIsRetriedThenGivenUpUnlessTheClientAuthenticated) {
  for (const bool authenticated : {false, true}) {
    SCOPED_TRACE(authenticated ? "control channel authenticated" : "nobody authenticated");
    CoordinatorHarness h("ready-fails");
    LogCapture log;
    h.run(h.coordinator->startSession());
    const Uuid client = Uuid::random();
    const Uuid session = Uuid::random();
    h.trustClient(client);
    // Set before the offer comes in, so the very first attempt to announce the session already
    // fails.
    h.signaling->failSends = true;
    // The hook runs at the moment of the answer, which puts the authentication ahead of the
    // announcement. Later on, the session would already be waiting between its attempts.
    h.signaling->onAnswer = [&] {
      if (!authenticated) return;
      h.manager->promoteConnection(1);
      h.manager->setChannel(DataChannelState::open);
    };
    h.signaling->deliver(CoordinatorHarness::message(
        SignalingEvent::offer(CoordinatorHarness::offer(session)), client));
    h.settle();
    // An authenticated client goes on to streaming without any time passing, while the other
    // session stays in pipelineStarting until its retries are used up.
    EXPECT_EQ(h.coordinator->phase(), authenticated ? Phase::streaming : Phase::pipelineStarting);
    // The first attempt is made at once, so a given number of attempts has one delay fewer between
    // them. This advance therefore lands exactly on the last attempt.
    h.advance(HostSessionCoordinator::sessionReadyRetryDelay *
              (HostSessionCoordinator::sessionReadyPublishAttempts - 1));
    if (authenticated) {
      EXPECT_EQ(h.coordinator->phase(), Phase::streaming);
      EXPECT_EQ(h.coordinator->activeSessionID(), session);
      // The display state goes over the data channel, so it reaches the client even though
      // signaling is unable to send.
      EXPECT_TRUE(h.coordinator->hasSentInitialDataChannelState());
      EXPECT_FALSE(h.hasEvent("Session", "Pipeline failed; host is listening for a new client"));
      continue;
    }
    EXPECT_EQ(h.coordinator->phase(), Phase::awaitingClient);
    // The log keeps the cause, while the event only says that the host is listening again.
    EXPECT_TRUE(log.contains("Failed to publish initial session state: "));
    EXPECT_TRUE(h.hasEvent("Session", "Pipeline failed; host is listening for a new client"));
    expectResetToAwaitingClient(h);
  }
}

TEST(CoordinatorPipeline, RetriesTheInitialDisplayStateUntilTheChannelOpens) {
  CoordinatorHarness h("initial-retry");
  h.run(h.coordinator->startSession());
  const Uuid client = Uuid::random();
  h.trustClient(client);
  h.signaling->deliver(CoordinatorHarness::message(
      SignalingEvent::offer(CoordinatorHarness::offer(Uuid::random())), client));
  h.settle();
  // Streaming starts without an open channel, which is why the initial display state can still be
  // owed at this point.
  ASSERT_EQ(h.coordinator->phase(), Phase::streaming);
  // The channel opens without the observer hearing of it (its state stream lags); the retry
  // task's next 250 ms check sends the burst.
  h.manager->connection = ConnectionState::connected;
  // Both fields are written directly, not through the setters used elsewhere, so no report of the
  // change goes out.
  h.manager->channel = DataChannelState::open;
  h.advance(249ms);
  EXPECT_TRUE(h.manager->sent.empty());
  h.advance(1ms);
  // The burst is three messages, and all of them go out in the same check.
  EXPECT_EQ(h.manager->sent.size(), 3u);
  EXPECT_TRUE(h.coordinator->hasSentInitialDataChannelState());
}

TEST(CoordinatorGrace, ClientBackWithinTheGraceKeepsTheSession) {
  CoordinatorHarness h("grace-recover");
  LogCapture log;
  const Uuid session = h.startStreamingSession();
  h.manager->setConnection(ConnectionState::disconnected);
  h.settle();
  EXPECT_TRUE(log.contains("Peer disconnected \u2014 grace period 20.000000s before teardown"));
  h.manager->setConnection(ConnectionState::failed);  // a second report starts no second timer
  h.settle();
  // The failed report came during the grace and must neither restart nor double the timer, which
  // would shift or repeat the teardown.
  EXPECT_EQ(countMarks(*h.coordinator, "disconnect grace timer started (20.0s)"), 1);
  h.advance(5s);
  h.manager->setConnection(ConnectionState::connected);
  h.settle();
  EXPECT_EQ(countMarks(*h.coordinator, "transient disconnect recovered within grace period"), 1);
  // Only 15 s of the grace were left, so a timer that had survived the reconnection would have
  // ended the session well within this minute.
  h.advance(60s);
  EXPECT_EQ(h.coordinator->activeSessionID(), session);
  EXPECT_EQ(h.coordinator->phase(), Phase::streaming);
  EXPECT_FALSE(h.hasEvent("Session", "Client disconnected"));
}

TEST(CoordinatorGrace, ClientGoneForTheWholeGraceIsReset) {
  CoordinatorHarness h("grace-expire");
  FakeAudio audio;
  // The deleter does nothing because the audio object is a local variable of the test, which reads
  // its counter after the reset.
  h.coordinator->setAudioPipeline(std::shared_ptr<FakeAudio>(&audio, [](FakeAudio*) {}));
  h.startStreamingSession();
  // A congested video channel keeps the adaptive loop lowering the bitrate.
  h.manager->buffered = 64u << 20;
  h.advance(2s);
  // Proves that the adaptive loop is running. Without this, an unchanged count after the reset
  // would say nothing about the loop having stopped.
  EXPECT_FALSE(h.encoder->bitrates.empty());
  h.manager->setConnection(ConnectionState::disconnected);
  h.settle();
  // 19.9 s of the 20 s grace: the session has to last until the very end, and the next 100 ms
  // finish it.
  h.advance(19900ms);
  EXPECT_EQ(h.coordinator->phase(), Phase::streaming);
  h.advance(100ms);
  expectResetToAwaitingClient(h);
  // Taken after the reset; the loop must not add to it in the ten seconds that follow.
  const auto bitratesAtReset = h.encoder->bitrates.size();
  const auto resets = h.events("Session");
  ASSERT_FALSE(resets.empty());
  EXPECT_EQ(resets.back().message, "Client disconnected");
  EXPECT_EQ(resets.back().severity, EventSeverity::warning);
  bool reported = false;
  for (const auto& e : h.events("ConnDebug")) {
    if (e.message ==
        "CONNECTION LOST (host): Peer disconnected and did not recover within 20.0s grace period") {
      reported = true;
      // The phase at the time of the loss, so the report has to be put together before the reset
      // changes it to awaitingClient.
      EXPECT_EQ(e.metadata.at("phase"), "streaming");
      EXPECT_TRUE(e.metadata.count("timeline"));
    }
  }
  EXPECT_TRUE(reported);
  // Nothing of the old session keeps running: audio is off and the adaptive loop has stopped.
  EXPECT_EQ(audio.deactivations, 1);
  h.advance(10s);
  EXPECT_EQ(h.encoder->bitrates.size(), bitratesAtReset);
  // A client that leaves is an ordinary end of a session, so unlike a pipeline failure it puts no
  // error message before the user.
  EXPECT_FALSE(h.coordinator->errorMessage());
}

// A trusted client takes its answer and never opens the data connection: 10 s after the answer
// and the 20 s grace the host lets it go; meanwhile another trusted device is busy, after it the
// device is answered. One that comes within that time keeps its session.
TEST(CoordinatorDataConnection, AClientThatNeverConnectsFreesTheHostForTheNext) {
  for (const bool arrivesLate : {false, true}) {
    SCOPED_TRACE(arrivesLate ? "arrives within the grace" : "never arrives");
    CoordinatorHarness h("never-connects");
    h.run(h.coordinator->startSession());
    const Uuid absent = Uuid::random();
    const Uuid session = Uuid::random();
    h.trustClient(absent);
    h.signaling->deliver(CoordinatorHarness::message(
        SignalingEvent::offer(CoordinatorHarness::offer(session)), absent));
    h.settle();
    ASSERT_EQ(h.signaling->answers.size(), 1u);
    // The session counts as streaming although nobody has connected, so the phase alone does not
    // show that the client is missing.
    ASSERT_EQ(h.coordinator->phase(), Phase::streaming);

    const Uuid other = Uuid::random();
    // The same fingerprint is stored as trusted here and sent along with the offer below, so that
    // the second device is turned away for being late and not for being unknown.
    const std::string otherFingerprint(64, 'b');
    h.trustClient(other, otherFingerprint);
    // The connection number differs from call to call, which lets the test tell which offer a
    // reply belongs to.
    const auto offerFromOther = [&](std::uint64_t connection) {
      h.signaling->deliver(
          CoordinatorHarness::message(SignalingEvent::offer(CoordinatorHarness::offer(
                                          Uuid::random(), std::string(64, 'c'))),
                                      other, std::string("Tablet"), otherFingerprint),
          connection);
      h.settle();
    };
    // At 20 s the 10 s allowed for connecting are over and half of the grace has passed, but the
    // host still belongs to the absent client.
    h.advance(20s);
    offerFromOther(2);
    EXPECT_EQ(h.signaling->sentKinds().back(), SignalingMessageKind::hostBusy);
    if (arrivesLate) {
      // Arrives at 25 s, with 5 s of the grace to spare.
      h.advance(5s);
      h.manager->setChannel(DataChannelState::open);
      h.manager->setConnection(ConnectionState::connected);
      h.manager->promoteConnection(1);
      h.settle();
    }
    // Moves to 30 s on the virtual clock, which starts at zero: 10 s more for the client that
    // never arrives, 5 s for the late one. The 30 s are the 10 s allowed for connecting plus the
    // 20 s grace.
    h.advance(30s - h.timers->now().time_since_epoch());
    if (arrivesLate) {
      // Long enough for a timer that was not cancelled on arrival to have fired.
      h.advance(60s);
      EXPECT_EQ(h.coordinator->phase(), Phase::streaming);
      EXPECT_EQ(h.coordinator->activeSessionID(), session);
      EXPECT_TRUE(h.coordinator->hasSentInitialDataChannelState());
      EXPECT_FALSE(h.hasEvent("Session", "Client did not open the data connection"));
      continue;
    }
    EXPECT_TRUE(h.hasEvent("Session", "Client did not open the data connection"));
    bool reported = false;
    for (const auto& e : h.events("ConnDebug")) {
      // The result is gathered over all entries because other connection reports may come before
      // or after this one.
      reported |= e.message ==
                  "CONNECTION LOST (host): Client did not open the data connection within 10.0s "
                  "of the answer and the 20.0s grace period";
    }
    EXPECT_TRUE(reported);
    expectResetToAwaitingClient(h);
    EXPECT_FALSE(h.coordinator->errorMessage());

    // The device that was told the host is busy tries again, on a new connection.
    offerFromOther(3);
    // The first answer went to the absent client and the busy reply was not an answer, so the
    // second is the other device's.
    ASSERT_EQ(h.signaling->answers.size(), 2u);
    EXPECT_EQ(h.signaling->answers.back().replyOn, 3u);
    EXPECT_EQ(h.coordinator->phase(), Phase::streaming);
  }
}

TEST(CoordinatorLiveness, SilenceOfMoreThan30sEndsTheSession) {
  CoordinatorHarness h("liveness");
  LogCapture log;
  h.startStreamingSession();
  // Nothing received yet: the watchdog never fires.
  h.advance(120s);
  EXPECT_EQ(h.coordinator->phase(), Phase::streaming);

  // The first message on the client's own connection is what starts the count of silence.
  h.manager->received.send(ReceivedDataMessage{DataChannelEnvelope::ping(PingMessage{}), 1});
  h.settle();
  h.advance(30s);  // exactly 30 s of silence at the 30 s tick: not yet
  EXPECT_EQ(h.coordinator->phase(), Phase::streaming);
  // The limit must be exceeded, not just reached, so the session ends at the following check, 3 s
  // later. That is why the log speaks of 33 s.
  h.advance(3s);
  EXPECT_EQ(h.coordinator->phase(), Phase::awaitingClient);
  EXPECT_TRUE(log.contains("Client liveness timeout \u2014 no inbound traffic for 33s"));
  EXPECT_TRUE(h.hasEvent("Session", "Client unresponsive \u2014 connection presumed lost"));
  expectResetToAwaitingClient(h);
}

TEST(CoordinatorLiveness, AnUnauthenticatedConnectionsTrafficDoesNotCount) {
  CoordinatorHarness h("liveness-stranger");
  h.startStreamingSession();
  // The client's only sign of life; the silence is measured from here.
  h.manager->received.send(ReceivedDataMessage{DataChannelEnvelope::ping(PingMessage{}), 1});
  h.settle();
  // A stranger on connection 2 keeps pinging while the client is silent.
  for (int second = 0; second < 33; ++second) {
    // Connection 2 was never promoted, so its pings must not renew the time of the last message.
    // If they did, anyone able to connect could keep a dead session alive.
    h.manager->received.send(ReceivedDataMessage{DataChannelEnvelope::ping(PingMessage{}), 2});
    h.settle();
    h.advance(1s);
  }
  // Thirty-three seconds have passed, the same time it takes when no one sends anything.
  EXPECT_EQ(h.coordinator->phase(), Phase::awaitingClient);
  EXPECT_TRUE(h.hasEvent("Session", "Client unresponsive \u2014 connection presumed lost"));
}

TEST(CoordinatorLiveness, OnlyWhileStreamingOverAConnectedTransport) {
  CoordinatorHarness h("liveness-quiet");
  h.startStreamingSession();
  // Needed so that the silence is being counted at all; without it the session would survive for
  // another reason and prove nothing about the transport.
  h.manager->received.send(ReceivedDataMessage{DataChannelEnvelope::ping(PingMessage{}), 1});
  h.settle();
  h.manager->connection = ConnectionState::connecting;  // no report: the observer stays quiet
  // Three times the limit. While the transport is not connected, recovery is left to other timers,
  // and the watchdog must not end the session.
  h.advance(90s);
  EXPECT_EQ(h.coordinator->phase(), Phase::streaming);
}

TEST(CoordinatorCapture, OneRestartAfterAFailure) {
  CoordinatorHarness h("capture-restart");
  h.startStreamingSession();
  // The start of the stream asked for keyframes too, so only the increase counts.
  const int keyframes = h.encoder->keyframes;
  h.capture->report(CaptureState::failed);
  h.settle();
  EXPECT_EQ(countMarks(*h.coordinator, "capture failed \u2014 attempting pipeline restart"), 1);
  // The restart waits for a second after the failure, which gives the capture time to recover by
  // itself.
  h.advance(1s);
  EXPECT_EQ(countMarks(*h.coordinator, "pipeline restarted after capture failure"), 1);
  // The restarted stream needs a fresh keyframe, since the client cannot decode on from the frames
  // before the gap.
  EXPECT_EQ(h.encoder->keyframes, keyframes + 1);
  EXPECT_EQ(h.coordinator->phase(), Phase::streaming);
  // The start of the session and the one restart.
  EXPECT_EQ(h.capture->starts.size(), 2u);

  // The success cleared the flag: a later failure gets its own attempt.
  h.capture->report(CaptureState::failed);
  h.settle();
  h.advance(1s);
  // The count covers both failures, so 2 means that the later one was restarted as well.
  EXPECT_EQ(countMarks(*h.coordinator, "pipeline restarted after capture failure"), 2);
  EXPECT_EQ(h.coordinator->phase(), Phase::streaming);
}

TEST(CoordinatorCapture, RecoveryWithinTheSecondSkipsTheRestart) {
  CoordinatorHarness h("capture-recover");
  h.startStreamingSession();
  h.capture->report(CaptureState::failed);
  h.settle();
  // Written directly, without a report, so the coordinator can learn of the recovery only by
  // checking the state when its second is over.
  h.capture->state = CaptureState::running;
  h.advance(1s);
  EXPECT_EQ(countMarks(*h.coordinator, "capture recovered on its own \u2014 restart skipped"), 1);
  // The only start is the one that opened the session.
  EXPECT_EQ(h.capture->starts.size(), 1u);
}

TEST(CoordinatorCapture, FailedRestartAndRevokedPermissionReset) {
  {
    CoordinatorHarness h("capture-fail");
    h.startStreamingSession();
    // Added after the session has started, so the first start succeeds and only the restart is
    // refused.
    h.capture->failingDisplays.emplace("1", CaptureEngineError::streamFailed("gone"));
    h.capture->report(CaptureState::failed);
    h.settle();
    h.advance(1s);
    // A failed restart is not tried again: the session ends within the same second.
    EXPECT_TRUE(h.hasEvent("Session", "Screen capture failed and could not be restarted"));
    EXPECT_EQ(h.coordinator->errorMessage(),
              std::string("Screen capture failed. Waiting for a new client."));
    expectResetToAwaitingClient(h);
  }
  {
    CoordinatorHarness h("capture-permission");
    h.startStreamingSession();
    // Lost access goes straight to the reset with no second of waiting and no restart, since a new
    // start would need the same access.
    h.capture->report(CaptureState::permissionBlocked);
    h.settle();
    EXPECT_TRUE(h.hasEvent("Session", "Display access (X server) blocked"));
    EXPECT_EQ(h.coordinator->errorMessage(),
              std::string("Display access (X server) was lost: the host can no longer reach the X "
                          "display. Restore its access (DISPLAY and XAUTHORITY) and ask the client "
                          "to reconnect."));
    expectResetToAwaitingClient(h);
    // Outside a session the state is only recorded.
    h.capture->report(CaptureState::stopped);
    h.capture->report(CaptureState::permissionBlocked);
    h.settle();
    EXPECT_EQ(h.events("Session").back().message, "Display access (X server) blocked");
  }
}

TEST(CoordinatorReset, NextClientIsServedAfterAReset) {
  CoordinatorHarness h("next-client");
  h.startStreamingSession();
  h.manager->setConnection(ConnectionState::disconnected);
  h.settle();
  // The full grace, so the host is free again before the second client calls.
  h.advance(20s);
  ASSERT_EQ(h.coordinator->phase(), Phase::awaitingClient);
  // A different client and a new session, so nothing can be carried over by matching IDs.
  const Uuid second = h.startStreamingSession(Uuid::random(), Uuid::random());
  EXPECT_EQ(h.coordinator->activeSessionID(), second);
  EXPECT_EQ(h.coordinator->phase(), Phase::streaming);
  // One answer for each client, counted over the whole life of the harness.
  EXPECT_EQ(h.signaling->answers.size(), 2u);
}

}  // namespace
}  // namespace norvane::test
