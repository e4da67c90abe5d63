/*
 * Drives the streaming coordinator through encoder, connection, video channel and display changes
 * and checks its phase, the attached bridge, the forced keyframes and the event log. The fakes
 * report state changes, the coordinator reacts on a main executor that the test polls by hand, and
 * time moves when a test advances it. So a test changes a fake, calls settle() and then looks;
 * leaving settle() out keeps a report queued, which the stop test uses. history() empties the
 * event store, so each call covers what happened since the one before.
 */
#include "host_app/streaming/host_streaming_coordinator.h"

#include "async/executors.h"
#include "async/timer_source.h"
#include "diagnostics/in_memory_event_log_store.h"
#include "streaming_test_support.h"

namespace norvane::streaming_test {
namespace {

using Phase = HostStreamingCoordinator::StreamingPhase;
using namespace std::chrono_literals;

// The coordinator on a manual main executor with virtual time.
struct CoordinatorFixture : ::testing::Test {
  // Polls until a pass runs nothing, so work that handlers post in turn is also done before the
  // checks.
  void settle() {
    while (main.poll() > 0) {
    }
  }
  std::vector<std::string> history() {
    settle();
    std::vector<std::string> out;
    auto items = store->recentItems(100);
    // The store gives the newest item first; walking it backwards puts the messages in the order
    // they were recorded.
    for (auto it = items.rbegin(); it != items.rend(); ++it) {
      EXPECT_EQ(it->category, "Streaming");
      EXPECT_EQ(it->severity, EventSeverity::info);
      EXPECT_TRUE(it->metadata.empty());
      out.push_back(it->message);
    }
    store->removeAll();
    return out;
  }
  std::shared_ptr<VideoFrameSource> attached() const { return manager->lastAttachment(); }
  void start() {
    coordinator->startCoordinating();
    settle();
  }

  // The order of these members matters: the timers run on this executor's context and the
  // coordinator is built from all the members above it, so main must be built first and destroyed
  // last.
  MainExecutor main{MainExecutor::Mode::manual};
  std::shared_ptr<VirtualTimerSource> timers = std::make_shared<VirtualTimerSource>(main.context());
  std::shared_ptr<FakeEncoder> encoder = std::make_shared<FakeEncoder>();
  std::shared_ptr<FakeSessionManager> manager = std::make_shared<FakeSessionManager>();
  std::shared_ptr<InMemoryEventLogStore> store = std::make_shared<InMemoryEventLogStore>(100);
  std::shared_ptr<HostStreamingCoordinator> coordinator =
      HostStreamingCoordinator::create(encoder, manager, store, main.executor(), timers);
};

TEST_F(CoordinatorFixture, StartingWhileTheEncoderRunsActivatesTheBridgeAtOnce) {
  LogCapture log;
  // As in a session: prepared (connecting), encoder started before the client connects.
  manager->setConnectionState(ConnectionState::connecting);
  encoder->setState(EncoderState::encoding);
  start();
  // Active although the client is still connecting: a running encoder is enough to attach the
  // bridge.
  EXPECT_EQ(coordinator->phase(), Phase::bridgeActive);
  auto bridge = coordinator->transportBridge();
  ASSERT_TRUE(bridge);
  EXPECT_EQ(bridge->sourceID(), "encoder-transport-bridge");
  EXPECT_TRUE(bridge->isActive());
  EXPECT_EQ(attached(), bridge);
  EXPECT_EQ(encoder->receiver(), bridge);
  EXPECT_EQ(history(), (std::vector<std::string>{"Transport bridge activated",
                                                 "Streaming coordinator started"}));
  EXPECT_EQ(log.count("Transport bridge activated — frames flowing"), 1u);
  // The encoder's own `encoding` report that follows changes nothing.
  EXPECT_EQ(manager->attachmentCount(), 1u);
}

TEST_F(CoordinatorFixture, StartingTwiceStopsTheFirstRunFirst) {
  start();
  auto first = coordinator->transportBridge();
  auto firstFrames = first->videoFrames();
  start();
  auto second = coordinator->transportBridge();
  EXPECT_NE(first, second);
  // Readers of the first bridge must see an end, or they would wait on a bridge that is no longer
  // fed.
  EXPECT_TRUE(firstFrames.isEnded());
  EXPECT_EQ(history(), (std::vector<std::string>{"Streaming coordinator started",
                                                 "Streaming coordinator stopped",
                                                 "Streaming coordinator started"}));
  // Only the second run's observers act.
  encoder->setState(EncoderState::encoding);
  settle();
  EXPECT_EQ(manager->attachmentCount(), 2u);  // the stop's detachment, then one activation
  EXPECT_EQ(attached(), second);
}

TEST_F(CoordinatorFixture, ConnectionUpWithTheBridgeActiveOnlyForcesAKeyframe) {
  LogCapture log;
  encoder->setState(EncoderState::encoding);
  start();
  const auto attachments = manager->attachmentCount();
  manager->setConnectionState(ConnectionState::connected);
  settle();
  // The bridge was attached before the client connected, so the new client needs a keyframe to
  // start decoding from, but no second attachment.
  EXPECT_EQ(encoder->keyframeRequests, 1);
  EXPECT_EQ(log.count("TCP connected with bridge already active — forcing keyframe"), 1u);
  EXPECT_EQ(manager->attachmentCount(), attachments);

  // The connection dropping detaches and waits for the next one.
  manager->setConnectionState(ConnectionState::disconnected);
  settle();
  EXPECT_EQ(coordinator->phase(), Phase::awaitingConnection);
  EXPECT_EQ(attached(), nullptr);
  EXPECT_FALSE(coordinator->transportBridge()->isActive());
  manager->setConnectionState(ConnectionState::connected);
  settle();
  EXPECT_EQ(coordinator->phase(), Phase::bridgeActive);
  EXPECT_EQ(attached(), coordinator->transportBridge());
}

TEST_F(CoordinatorFixture, AVideoChannelOpenedBeforeTheEncoderGetsItsKeyframeAtEncoderStart) {
  LogCapture log;
  start();
  manager->setVideoChannelState(DataChannelState::open);
  settle();
  EXPECT_EQ(
      log.count(
          "Video channel opened but encoder not running — keyframe deferred to encoder start"),
      1u);
  // The request is held back, not lost: it is made once the encoder reports encoding, hence the
  // count of 1 further down.
  EXPECT_EQ(encoder->keyframeRequests, 0);
  EXPECT_EQ(coordinator->phase(), Phase::awaitingConnection);

  encoder->setState(EncoderState::encoding);
  settle();
  EXPECT_EQ(coordinator->phase(), Phase::bridgeActive);
  EXPECT_EQ(encoder->keyframeRequests, 1);
  EXPECT_EQ(log.count("Encoder started with video channel already open — forcing keyframe"), 1u);

  manager->setVideoChannelState(DataChannelState::open);
  settle();
  // Reporting open again counts as a new opening, so the total goes from 1 to 2.
  EXPECT_EQ(encoder->keyframeRequests, 2);
  EXPECT_EQ(log.count("Video channel opened — forcing keyframe for reliable decoder init"), 1u);
}

TEST_F(CoordinatorFixture, AnAuthenticatedConnectionGetsAKeyframeWhileEncoding) {
  start();
  manager->promote(1);
  settle();
  EXPECT_EQ(encoder->keyframeRequests, 0);  // nothing to force before the encoder runs
  encoder->setState(EncoderState::encoding);
  settle();
  manager->promote(2);
  settle();
  // The total of 1 comes from the second promotion alone. Unlike an open video channel, a
  // promotion made before the encoder ran is not made up for when it starts.
  EXPECT_EQ(encoder->keyframeRequests, 1);
}

TEST_F(CoordinatorFixture, EncoderStopsLeadToIdleOrAwaitingByConnection) {
  struct Case {
    ConnectionState connection;
    EncoderState encoderState;
    Phase phase;
  };
  // Each case starts the coordinator with the encoder running and then stops the encoder. The
  // connection picks the phase: connected gives awaitingConnection, disconnected or idle gives
  // idle, whichever non-encoding state the encoder reports.
  for (const auto& c :
       {Case{ConnectionState::connected, EncoderState::failed, Phase::awaitingConnection},
        Case{ConnectionState::disconnected, EncoderState::failed, Phase::idle},
        Case{ConnectionState::connected, EncoderState::idle, Phase::awaitingConnection},
        Case{ConnectionState::idle, EncoderState::configured, Phase::idle}}) {
    encoder->setState(EncoderState::encoding);
    manager->setConnectionState(c.connection);
    start();
    ASSERT_EQ(coordinator->phase(), Phase::bridgeActive);
    encoder->setState(c.encoderState);
    settle();
    EXPECT_EQ(coordinator->phase(), c.phase)
        << rawValue(c.connection) << " " << rawValue(c.encoderState);
    EXPECT_EQ(attached(), nullptr);
    // Ends this case's observers, so the state changes that set up the next case reach no running
    // coordinator.
    coordinator->stopCoordinating();
    settle();
  }
}

TEST_F(CoordinatorFixture, StartingAgainAfterTheEncoderStoppedOfflineStopsTheFirstRun) {
  // The encoder stopping while no client is connected leaves the phase idle with the observers
  // still running; a new start must not add a second set.
  encoder->setState(EncoderState::encoding);
  manager->setConnectionState(ConnectionState::disconnected);
  start();
  encoder->setState(EncoderState::failed);
  settle();
  ASSERT_EQ(coordinator->phase(), Phase::idle);
  // Discards the messages of the first run, so the next check sees the restart alone.
  history();
  start();
  EXPECT_EQ(history(), (std::vector<std::string>{"Streaming coordinator stopped",
                                                 "Streaming coordinator started"}));
  EXPECT_EQ(timers->pendingCount(), 1u);  // one diagnostics task

  encoder->setState(EncoderState::encoding);
  settle();
  // Taken after the encoder start, so the promotion's effect stands alone; a leftover second set
  // of observers would add 2, not 1.
  const int keyframes = encoder->keyframeRequests;
  manager->promote(1);
  settle();
  EXPECT_EQ(encoder->keyframeRequests, keyframes + 1);
}

TEST_F(CoordinatorFixture, DisplayRestartPausesOnlyAnActiveBridgeAndCountsSurviveRefreshes) {
  start();
  // While a connection is awaited there is no active bridge to pause, so the call leaves both
  // phase and count as they were.
  coordinator->handleDisplayRestart();
  EXPECT_EQ(coordinator->phase(), Phase::awaitingConnection);
  EXPECT_EQ(coordinator->streamDiagnostics().restartCount, 0);

  encoder->setState(EncoderState::encoding);
  settle();
  history();
  coordinator->handleDisplayRestart();
  EXPECT_EQ(coordinator->phase(), Phase::paused);
  EXPECT_EQ(attached(), nullptr);
  EXPECT_EQ(coordinator->streamDiagnostics().restartCount, 1);
  EXPECT_EQ(history(), std::vector<std::string>{"Display restart: bridge paused (restart #1)"});

  // The restarted encoder resumes streaming with a keyframe when the channel is open.
  manager->setVideoChannelState(DataChannelState::open);
  settle();
  // An encoder going idle normally moves the phase to awaitingConnection or idle. While paused it
  // is ignored, and the next encoding report leads back to bridgeActive.
  encoder->setState(EncoderState::idle);
  settle();
  EXPECT_EQ(coordinator->phase(), Phase::paused);
  encoder->setState(EncoderState::encoding);
  settle();
  EXPECT_EQ(coordinator->phase(), Phase::bridgeActive);

  // The manager's counters replace the published copy every 0.5 s; the restart count stays.
  manager->diagnostics.framesSent = 42;
  // Virtual time has stood still since start(), so 400 ms falls short of the first refresh and 100
  // ms more reaches it exactly.
  timers->advance(400ms);
  settle();
  EXPECT_EQ(coordinator->streamDiagnostics().framesSent, 0u);
  timers->advance(100ms);
  settle();
  EXPECT_EQ(coordinator->streamDiagnostics().framesSent, 42u);
  EXPECT_EQ(coordinator->streamDiagnostics().restartCount, 1);
}

TEST_F(CoordinatorFixture, StoppingClearsEverythingAndLaterReportsChangeNothing) {
  encoder->setState(EncoderState::encoding);
  start();
  auto bridge = coordinator->transportBridge();
  // A report already queued when stopping must not act afterwards.
  manager->setConnectionState(ConnectionState::disconnected);
  coordinator->stopCoordinating();
  settle();
  EXPECT_EQ(coordinator->phase(), Phase::idle);
  EXPECT_FALSE(coordinator->errorMessage());
  EXPECT_FALSE(bridge->isActive());
  EXPECT_EQ(attached(), nullptr);
  EXPECT_EQ(encoder->receiver(), nullptr);
  EXPECT_EQ(coordinator->transportBridge(), nullptr);
  manager->setConnectionState(ConnectionState::connected);
  encoder->setState(EncoderState::failed);
  // Two seconds would cover four refreshes of 0.5 s if the diagnostics task were still running.
  timers->advance(2s);
  settle();
  EXPECT_EQ(coordinator->phase(), Phase::idle);
  EXPECT_EQ(timers->pendingCount(), 0u);

  // Releasing a running coordinator ends its observers.
  start();
  // Neither the observers nor the diagnostics wait may keep the coordinator alive: dropping the
  // reference, without stopCoordinating(), must leave no timer pending.
  coordinator.reset();
  settle();
  EXPECT_EQ(timers->pendingCount(), 0u);
}

// Each phase goes through its raw value and back, so two cases sharing a name, or a name that does
// not parse, would fail. Matching is case-sensitive: "Idle" finds no case.
TEST(StreamingPhaseTest, RawValuesAreTheCaseNames) {
  for (auto phase : allCases<Phase>()) EXPECT_EQ(enumFromRawValue<Phase>(rawValue(phase)), phase);
  EXPECT_EQ(rawValue(Phase::awaitingConnection), "awaitingConnection");
  EXPECT_FALSE(enumFromRawValue<Phase>("Idle"));
}

}  // namespace
}  // namespace norvane::streaming_test
