// The streaming coordinator and the bridge in front of a real host session and a client over
// 127.0.0.1: nothing reaches the client before it authenticates, and its first frame afterwards
// is a keyframe with parameter sets.

#include "../../transport/loopback_support.h"
#include "async/executors.h"
#include "async/timer_source.h"
#include "diagnostics/in_memory_event_log_store.h"
#include "host_app/streaming/host_streaming_coordinator.h"
#include "streaming_test_support.h"

namespace norvane::streaming_test {
namespace {

using namespace std::chrono_literals;

TEST(StreamingLoopbackTest, TheFirstFrameAfterAuthenticationIsAKeyframe) {
  loopback::LoopbackSession session;
  session.connectClient(session.negotiate(true, true));
  auto frames = session.client->receivedVideoFrames();

  MainExecutor main;
  auto encoder = std::make_shared<FakeEncoder>();
  encoder->setState(EncoderState::encoding);
  auto coordinator = HostStreamingCoordinator::create(
      encoder, session.host, std::make_shared<InMemoryEventLogStore>(50), main.executor(),
      std::make_shared<SteadyTimerSource>(main.executor()));
  std::promise<void> started;
  main.post([&] {
    coordinator->startCoordinating();
    started.set_value();
  });
  started.get_future().get();

  // The encoder runs long before the client proves the token: its frames go nowhere.
  for (int i = 0; i < 20; ++i) {
    encoder->encodeNext(false, 60000);
    std::this_thread::sleep_for(2ms);
  }
  EXPECT_FALSE(frames.nextBlocking(100ms));
  EXPECT_EQ(session.host->streamDiagnostics().framesSent, 0u);

  session.authenticateClient();
  std::optional<SharedVideoFrame> first;
  const auto hangGuard = std::chrono::steady_clock::now() + 60s;
  while (!first && std::chrono::steady_clock::now() < hangGuard) {
    encoder->encodeNext(false, 60000);
    first = frames.nextBlocking(5ms);
  }
  ASSERT_TRUE(first) << "no frame after authentication";
  EXPECT_TRUE((*first)->isKeyframe);
  EXPECT_TRUE((*first)->parameterSets);
  EXPECT_GE(encoder->keyframeRequests, 1);

  // Delta frames follow in order.
  std::uint64_t last = (*first)->sequenceNumber;
  for (int i = 0; i < 5; ++i) encoder->encodeNext(false, 60000);
  for (int i = 0; i < 5; ++i) {
    auto next = frames.nextBlocking(60s);
    ASSERT_TRUE(next);
    EXPECT_GT((*next)->sequenceNumber, last);
    last = (*next)->sequenceNumber;
  }

  std::promise<void> stopped;
  main.post([&] {
    coordinator->stopCoordinating();
    stopped.set_value();
  });
  stopped.get_future().get();
}

}  // namespace
}  // namespace norvane::streaming_test
