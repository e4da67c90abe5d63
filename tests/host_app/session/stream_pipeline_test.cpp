// The stream pipeline on a fake engine pair, in virtual time: (re)starts, the first-frame wait,
// the fallback after a failed switch, audio and the adaptive loop.

#include "host_app/session/stream_pipeline.h"

#include <gtest/gtest.h>

#include <asio/io_context.hpp>

#include "async/recorded_task.h"
#include "engine_fakes.h"
#include "session_manager_fake.h"

namespace norvane::test {
namespace {

using namespace std::chrono_literals;

// One pipeline over a fake capture engine and encoder, on one io_context in virtual time.
class PipelineFixture {
 public:
  PipelineFixture() {
    // The controller's spacing rules read the wall clock: it moves with the virtual timers.
    const auto start = timers->now();
    auto clock = [timers = timers, start] {
      return Date{std::chrono::duration<double>(timers->now() - start).count()};
    };
    pipeline = StreamPipeline::create(
        StreamPipeline::Engines{capture, encoder, layout, manager},
        StreamPipeline::Context{io.get_executor(), io.get_executor(), timers, clock});
  }
  ~PipelineFixture() {
    pipeline.reset();
    timers->runReady();
  }
  template <class T>
  RecordedTask<T> run(asio::awaitable<T> work) {
    auto task = RecordedTask<T>::start(io.get_executor(), std::move(work));
    timers->runReady();
    return task;
  }

  asio::io_context io;
  std::shared_ptr<VirtualTimerSource> timers = std::make_shared<VirtualTimerSource>(io);
  std::shared_ptr<FakeCaptureEngine> capture = std::make_shared<FakeCaptureEngine>();
  std::shared_ptr<FakeEncoder> encoder = std::make_shared<FakeEncoder>();
  std::shared_ptr<FakeLayoutProvider> layout = std::make_shared<FakeLayoutProvider>();
  std::shared_ptr<FakeSessionManager> manager = std::make_shared<FakeSessionManager>();
  std::shared_ptr<StreamPipeline> pipeline;
};

TEST(StreamPipeline, ARestartRunsEveryStepAndRecordsTheDisplay) {
  PipelineFixture f;
  auto first = f.run(f.pipeline->restart(display("1"), StreamQualityPreset::balanced));
  ASSERT_TRUE(first.succeeded());
  const int keyframes = f.encoder->keyframes;

  auto second =
      f.run(f.pipeline->restart(display("2", 1920, 2560, 1440), StreamQualityPreset::performance));
  ASSERT_TRUE(second.succeeded());
  EXPECT_EQ(f.capture->stops, 2);  // each restart stops both engines first
  EXPECT_EQ(f.encoder->stops, 2);
  EXPECT_EQ(f.capture->starts, (std::vector<std::string>{"1", "2"}));
  EXPECT_EQ(f.encoder->configured.back().displayID, "2");
  EXPECT_EQ(f.encoder->configured.back().preset, StreamQualityPreset::performance);
  EXPECT_EQ(f.encoder->configured.back().codec, EncodedFrameCodec::h264);
  EXPECT_TRUE(f.encoder->encoding);
  EXPECT_EQ(f.encoder->keyframes, keyframes + 1);
  ASSERT_TRUE(f.pipeline->activeDisplay());
  EXPECT_EQ(*f.pipeline->activeDisplay(),
            (StreamPipeline::DisplayRestartKey{"2", {2560, 1440}, {2560, 1440}, 1, 0}));

  // A failing step leaves the recorded display as it was.
  f.encoder->failStart = true;
  auto failed = f.run(f.pipeline->restart(display("1"), StreamQualityPreset::balanced));
  EXPECT_FALSE(failed.succeeded());
  EXPECT_EQ(f.pipeline->activeDisplay()->displayID, "2");
}

TEST(StreamPipeline, TheFirstFrameWaitGivesUpAfterTenSeconds) {
  PipelineFixture f;
  auto started = f.run(f.pipeline->restart(display("1"), StreamQualityPreset::balanced));
  ASSERT_TRUE(started.succeeded());  // a running fake capture counts a frame at every look

  f.capture->producesFrames = false;
  auto waiting = f.run(f.pipeline->waitForFirstFrame());
  f.timers->advance(StreamPipeline::startupFirstFrameTimeout - 1ms);
  EXPECT_FALSE(waiting.isDone());
  f.timers->advance(1ms);
  ASSERT_TRUE(waiting.isDone());
  try {
    waiting.get();
    ADD_FAILURE() << "the wait did not give up";
  } catch (const CaptureEngineError& e) {
    EXPECT_STREQ(e.what(), "Stream error: Timed out waiting for first captured/encoded frame");
  }

  // A frame that arrives between two looks ends the wait at the next look.
  auto late = f.run(f.pipeline->waitForFirstFrame());
  f.encoder->diag.encodedFrames += 1;
  f.timers->advance(StreamPipeline::firstFramePollInterval);
  EXPECT_TRUE(late.succeeded());
}

TEST(StreamPipeline, FallingBackTriesEveryStepWhateverTheOneBeforeGave) {
  PipelineFixture f;
  f.encoder->failStart = true;
  f.capture->failingDisplays.emplace("1", CaptureEngineError::streamFailed("no"));
  auto fallback = f.run(f.pipeline->fallBackTo(display("1"), StreamQualityPreset::balanced));
  ASSERT_TRUE(fallback.succeeded());
  EXPECT_EQ(f.encoder->configured.back().displayID, "1");
  EXPECT_EQ(f.capture->starts, std::vector<std::string>{"1"});
  EXPECT_EQ(f.encoder->keyframes, 1);
  EXPECT_EQ(f.pipeline->activeDisplay()->displayID, "1");
}

TEST(StreamPipeline, RestartOnTheCapturedDisplayOrTheFirstOne) {
  const struct {
    const char* name;
    std::optional<std::string> captured;
    DisplayLayout layout;
    std::optional<std::string> restartedOn;  // none: throws
  } cases[] = {
      {"captured display", "2", layoutOf({display("1"), display("2", 1920)}, "1"), "2"},
      {"captured display gone", "9", layoutOf({display("3"), display("1", 1920)}, "1"), "3"},
      {"nothing captured", std::nullopt, layoutOf({display("3")}, std::nullopt), "3"},
      {"no display at all", "1", DisplayLayout{}, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    PipelineFixture f;
    f.layout->layout = c.layout;
    f.capture->diag.currentDisplayID = c.captured;
    auto restart = f.run(f.pipeline->restartOnCapturedDisplay(StreamQualityPreset::balanced));
    ASSERT_TRUE(restart.isDone());
    if (c.restartedOn) {
      EXPECT_TRUE(restart.succeeded());
      EXPECT_EQ(f.capture->starts, std::vector<std::string>{*c.restartedOn});
    } else {
      EXPECT_FALSE(restart.succeeded());
      EXPECT_TRUE(f.capture->starts.empty());
    }
  }
}

TEST(StreamPipeline, AudioRunsFromStartUntilTheMediaStops) {
  PipelineFixture f;
  auto audio = std::make_shared<FakeAudio>();
  f.pipeline->setAudioPipeline(audio);
  const Uuid session = Uuid::random();
  auto started = f.run(f.pipeline->start(session, display("1"), StreamQualityPreset::balanced,
                                         /*preferOpus=*/true));
  ASSERT_TRUE(started.succeeded());
  EXPECT_EQ(audio->activations, (std::vector<std::pair<Uuid, bool>>{{session, true}}));
  EXPECT_TRUE(f.capture->audioReceiverSet);
  f.manager->channel = DataChannelState::open;
  audio->send(DataChannelEnvelope::requestKeyframe(session));
  EXPECT_EQ(f.manager->sent.size(), 1u);

  auto stopped = f.run(f.pipeline->stopMedia());
  ASSERT_TRUE(stopped.succeeded());
  EXPECT_EQ(audio->deactivations, 1);
  EXPECT_FALSE(f.capture->audioReceiverSet);
  EXPECT_FALSE(f.capture->capturing);
  EXPECT_FALSE(f.encoder->encoding);
}

TEST(StreamPipeline, TheAdaptiveLoopFollowsCongestionUntilStopped) {
  PipelineFixture f;
  f.pipeline->startAdaptiveLoop(StreamQualityPreset::balanced);  // nothing configured: no loop
  f.manager->buffered = 64u << 20;
  f.timers->advance(2s);
  EXPECT_TRUE(f.encoder->bitrates.empty());

  auto started = f.run(f.pipeline->restart(display("1"), StreamQualityPreset::balanced));
  ASSERT_TRUE(started.succeeded());
  f.timers->advance(2s);
  ASSERT_FALSE(f.encoder->bitrates.empty());
  EXPECT_LT(f.encoder->bitrates.back(), 8000000);

  f.pipeline->stopAdaptiveLoop();
  const auto lowered = f.encoder->bitrates.size();
  f.timers->advance(10s);
  EXPECT_EQ(f.encoder->bitrates.size(), lowered);

  // The next loop (a new session's) starts the encoder at its configured bitrate again, the
  // ceiling the new controller believes it runs at: the lowered figure does not carry over.
  f.manager->buffered = 0;
  f.pipeline->startAdaptiveLoop(StreamQualityPreset::balanced);
  ASSERT_EQ(f.encoder->bitrates.size(), lowered + 1);
  EXPECT_EQ(f.encoder->bitrates.back(), 8000000);
  f.pipeline->stopAdaptiveLoop();
}

// A 60 fps preset drops to 30 under severe loss and comes back once the link is quiet; a 30 fps
// preset never changes its frame rate. A refused change is logged and the loop goes on.
TEST(StreamPipeline, TheAdaptiveLoopCapsAndRestoresTheFrameRateOfSixtyFramePresets) {
  const struct {
    StreamQualityPreset preset;
    std::vector<int> limits;
  } cases[] = {
      {StreamQualityPreset::quality, {30, 60}},
      {StreamQualityPreset::ultra, {30, 60}},
      {StreamQualityPreset::balanced, {}},
      {StreamQualityPreset::performance, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(rawValue(c.preset)));
    for (const bool refused : {false, true}) {
      PipelineFixture f;
      f.capture->failFrameRateLimit = refused;
      auto started = f.run(f.pipeline->restart(display("1"), c.preset));
      ASSERT_TRUE(started.succeeded());
      f.manager->lossPermille = 200;  // severe
      f.timers->advance(3s);
      f.manager->lossPermille = 0;
      f.timers->advance(10s);
      EXPECT_EQ(f.capture->frameRateLimits, c.limits);
      f.pipeline->stopAdaptiveLoop();
    }
  }
}

}  // namespace
}  // namespace norvane::test
