/*
 * Checks when captured system audio flows and where it goes, first on SystemAudioCapture alone and
 * then through a whole ScreenCaptureEngine. A fake source stands at one end and a recording
 * receiver at the other: a test pushes numbered buffers into the source, the capture passes them
 * on through its conduit, and the receiver notes the numbers in arrival order. Delivery happens on
 * another thread, so tests wait for a count before they compare. Both fakes guard their shared
 * state with a mutex.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "../../support/eventually.h"
#include "audio_test_support.h"
#include "capture_engine/screen_capture_engine.h"
#include "capture_engine/system_audio_capture.h"
#include "still_display.h"

namespace norvane {
namespace {

using namespace std::chrono_literals;

// A source the test drives: it records starts and stops and pushes buffers on request.
class FakeAudioSource final : public SystemAudioSource {
 public:
  void start(Deliver deliver, Fail fail) override {
    std::lock_guard lock(mutex);
    ++starts;
    this->deliver = std::move(deliver);
    this->fail = std::move(fail);
  }
  void stop() override {
    std::lock_guard lock(mutex);
    // Only a stop that ends a run counts; stopping an idle source leaves the count alone.
    if (deliver) ++stops;
    deliver = nullptr;
    fail = nullptr;
  }
  bool running() {
    std::lock_guard lock(mutex);
    return deliver != nullptr;
  }
  // Pushes a buffer whose sample count is `id`, so receivers can tell buffers apart.
  void push(std::int64_t id) {
    // The callback is copied under the lock and called outside it, because a callback that led
    // back to stop() on this thread would deadlock on the mutex. After a stop the copy is empty
    // and the push does nothing.
    Deliver d;
    {
      std::lock_guard lock(mutex);
      d = deliver;
    }
    auto buffer = std::make_shared<AudioSampleBuffer>();
    buffer->sampleCount = id;
    if (d) d(buffer);
  }

  std::mutex mutex;
  int starts = 0, stops = 0;
  Deliver deliver;
  Fail fail;
};

// Records the ids it is handed; can hold the first call until released, and checks that no two
// calls overlap.
class RecordingReceiver final : public CaptureAudioReceiver {
 public:
  void didCaptureAudioBuffer(const std::shared_ptr<const AudioSampleBuffer>& buffer) override {
    // exchange returns the previous value, so true means an earlier call has not yet reached its
    // last line. The overlapped flag is never cleared, so one overlap is enough to fail a test.
    if (inside.exchange(true)) overlapped = true;
    std::unique_lock lock(mutex);
    // Recorded before the hold, so waitForCount(1) can return while this call is still stuck. The
    // wait below gives up the mutex, which lets received() and release() in.
    ids.push_back(buffer->sampleCount);
    changed.notify_all();
    if (hold) {
      changed.wait(lock, [&] { return !hold; });
    }
    // onCall runs unlocked so it may take its time or call back into the capture, yet still before
    // inside is cleared, so the overlap check covers it.
    lock.unlock();
    if (onCall) onCall();
    inside = false;
  }
  bool waitForCount(std::size_t n, std::chrono::milliseconds timeout = 60s) {  // a hang guard
    std::unique_lock lock(mutex);
    // Tests the total so far, so buffers that came before this call count too. Returns false on
    // timeout.
    return changed.wait_for(lock, timeout, [&] { return ids.size() >= n; });
  }
  void release() {
    std::lock_guard lock(mutex);
    hold = false;
    changed.notify_all();
  }
  std::vector<std::int64_t> received() {
    std::lock_guard lock(mutex);
    return ids;
  }

  std::mutex mutex;
  std::condition_variable changed;
  std::vector<std::int64_t> ids;
  bool hold = false;
  std::atomic<bool> inside{false}, overlapped{false};
  // Read without the lock, so set it before any buffer can arrive.
  std::function<void()> onCall;
};

class SystemAudioCaptureTest : public ::testing::Test {
 protected:
  // Declared before capture, which is constructed from it.
  std::shared_ptr<FakeAudioSource> source = std::make_shared<FakeAudioSource>();
  SystemAudioCapture capture{source};
  std::shared_ptr<RecordingReceiver> receiver = std::make_shared<RecordingReceiver>();
};

TEST_F(SystemAudioCaptureTest, SourceRunsOnlyWhileCapturingWithAReceiver) {
  capture.start();
  EXPECT_FALSE(source->running()) << "nobody listens: no sound-server connection";
  capture.setReceiver(receiver);
  EXPECT_TRUE(source->running());
  capture.setReceiver(nullptr);
  EXPECT_FALSE(source->running());
  capture.setReceiver(receiver);
  EXPECT_TRUE(source->running());
  capture.stop();
  EXPECT_FALSE(source->running());
  // Setting a receiver while stopped does not start the source; the next start does.
  capture.setReceiver(receiver);
  EXPECT_FALSE(source->running());
  capture.start();
  EXPECT_TRUE(source->running());
  // One start each for the two receivers set while capturing and for the final start().
  EXPECT_EQ(source->starts, 3);
}

TEST_F(SystemAudioCaptureTest, BuffersReachTheReceiverInOrderOneAtATime) {
  // The delay makes pushes outrun deliveries, so a backlog forms and overlapping calls would show.
  receiver->onCall = [] { std::this_thread::sleep_for(1ms); };
  capture.setReceiver(receiver);
  capture.start();
  for (int i = 1; i <= 20; ++i) source->push(i);
  ASSERT_TRUE(receiver->waitForCount(20));
  std::vector<std::int64_t> expected;
  for (int i = 1; i <= 20; ++i) expected.push_back(i);
  EXPECT_EQ(receiver->received(), expected);
  EXPECT_FALSE(receiver->overlapped);
}

TEST_F(SystemAudioCaptureTest, WithoutAReceiverBuffersAreDropped) {
  // Handed straight to the capture, which is never started here: only the receiver decides whether
  // a buffer is kept.
  capture.handleAudioBuffer(std::make_shared<AudioSampleBuffer>());
  // A receiver that is gone counts as none.
  auto shortLived = std::make_shared<RecordingReceiver>();
  capture.setReceiver(shortLived);
  shortLived.reset();
  capture.handleAudioBuffer(std::make_shared<AudioSampleBuffer>());
  capture.setReceiver(receiver);
  auto buffer = std::make_shared<AudioSampleBuffer>();
  buffer->sampleCount = 9;
  capture.handleAudioBuffer(buffer);
  ASSERT_TRUE(receiver->waitForCount(1));
  // Leaves time for a wrongly kept buffer to turn up; its count would be 0, not 9.
  std::this_thread::sleep_for(20ms);
  EXPECT_EQ(receiver->received(), std::vector<std::int64_t>{9});
}

TEST_F(SystemAudioCaptureTest, StalledReceiverLosesTheOldestBuffers) {
  receiver->hold = true;
  capture.setReceiver(receiver);
  capture.start();
  source->push(0);
  // Without this wait buffer 0 could still be queued during the flood and be dropped as the
  // oldest.
  ASSERT_TRUE(receiver->waitForCount(1));  // buffer 0 is in the receiver, which now stalls
  for (int i = 1; i <= 100; ++i) source->push(i);
  receiver->release();
  const std::size_t capacity = SystemAudioCapture::kConduitCapacity;
  ASSERT_TRUE(receiver->waitForCount(1 + capacity));
  std::this_thread::sleep_for(20ms);
  std::vector<std::int64_t> expected{0};
  // With a capacity of 30, for example, 71 to 100 survive, which makes 31 buffers with the one
  // already in the receiver.
  for (int i = 101 - static_cast<int>(capacity); i <= 100; ++i) expected.push_back(i);
  EXPECT_EQ(receiver->received(), expected);
}

TEST_F(SystemAudioCaptureTest, ClearingTheReceiverEndsTheConduitAndANewOneStartsLater) {
  capture.setReceiver(receiver);
  capture.start();
  source->push(1);
  // Buffer 1 must be delivered before the receiver is cleared, so the result does not depend on
  // what happens to queued buffers.
  ASSERT_TRUE(receiver->waitForCount(1));
  capture.setReceiver(nullptr);
  EXPECT_FALSE(source->running());
  capture.handleAudioBuffer(std::make_shared<AudioSampleBuffer>());  // no receiver: dropped
  capture.setReceiver(receiver);
  source->push(2);
  ASSERT_TRUE(receiver->waitForCount(2));
  EXPECT_EQ(receiver->received(), (std::vector<std::int64_t>{1, 2}));
}

TEST_F(SystemAudioCaptureTest, ReceiverMayStopCaptureFromItsOwnCall) {
  // The stop comes from inside a delivery, so it must not wait for that delivery to end.
  receiver->onCall = [this] { capture.stop(); };
  capture.setReceiver(receiver);
  capture.start();
  source->push(1);
  ASSERT_TRUE(receiver->waitForCount(1));
  // Polled, because the count rises before onCall runs.
  EXPECT_TRUE(test::eventually([&] { return !source->running(); }, 60s, 5ms));
}

TEST_F(SystemAudioCaptureTest, SourceFailureIsLoggedNotThrown) {
  std::vector<std::string> lines;
  std::mutex linesMutex;
  Logger::setSink([&](LogLevel level, const std::string&, const std::string& category,
                      const std::string& message) {
    std::lock_guard lock(linesMutex);
    if (level == LogLevel::error && category == "ScreenCaptureEngine") lines.push_back(message);
  });
  capture.setReceiver(receiver);
  capture.start();
  // Copied out under the lock and called after it, as push() does with deliver.
  FakeAudioSource::Fail fail;
  {
    std::lock_guard lock(source->mutex);
    fail = source->fail;
  }
  ASSERT_TRUE(fail);
  fail("Connection refused");
  Logger::setSink(nullptr);
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0], "System audio capture failed: Connection refused");
}

TEST(ScreenCaptureEngineAudio, AudioFollowsStartAndStopOfCapture) {
  auto source = std::make_shared<FakeAudioSource>();
  ScreenCaptureEngine::Options options;
  options.audioSource = source;
  ScreenCaptureEngine engine(std::make_shared<test::StillDisplays>(), options);
  auto receiver = std::make_shared<RecordingReceiver>();
  engine.setAudioReceiver(receiver);
  EXPECT_FALSE(source->running());

  // StillDisplays knows only display "1", so opening "2" fails.
  EXPECT_THROW(engine.startCapture("2", StreamQualityPreset::balanced), CaptureEngineError);
  EXPECT_FALSE(source->running()) << "a failed start captures no audio";

  engine.startCapture("1", StreamQualityPreset::balanced);
  ASSERT_TRUE(source->running());
  source->push(5);
  ASSERT_TRUE(receiver->waitForCount(1));
  engine.stopCapture();
  EXPECT_FALSE(source->running());
  EXPECT_EQ(receiver->received(), std::vector<std::int64_t>{5});

  // The receiver is held weakly: once its owner lets go, buffers are dropped.
  engine.startCapture("1", StreamQualityPreset::balanced);
  // Drops the test's only owning reference while capture runs; the push that follows must simply
  // do no harm.
  receiver.reset();
  source->push(6);
  engine.stopCapture();
}

}  // namespace
}  // namespace norvane
