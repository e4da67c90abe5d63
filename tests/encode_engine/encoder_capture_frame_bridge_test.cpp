/*
 * Checks how the bridge passes captured frames to the encoder on another thread while keeping at
 * most one frame waiting. A fake codec session stands in for the real one and can be held inside
 * submit() by a gate, which makes the encoder busy for as long as a test wants. The usual order is
 * to close the gate, send a frame, wait until the encoding thread is inside, send more, then open
 * it. The fake's record of submitted timestamps shows which frames got through, and the receiver
 * shows which produced output.
 */
#include "encode_engine/encoder_capture_frame_bridge.h"

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <unistd.h>

#include <future>
#include <mutex>
#include <string>
#include <vector>

#include "../support/eventually.h"
#include "encoder_test_support.h"
#include "logging/logger.h"

namespace norvane {
namespace {

using namespace std::chrono_literals;

// A session whose submit() waits while the gate is closed, so frames pile up behind it.
struct GatedSession : CodecSession {
  // Owned jointly by the factory and its sessions, so the record of submitted frames carries on
  // across a stop and a new start. The one condition variable serves both directions: submit()
  // announces that it is inside, and the test announces that the gate has moved.
  struct Shared {
    std::mutex mutex;
    std::condition_variable changed;
    bool open = true;
    bool inside = false;
    int failNext = 0;
    std::vector<std::int64_t> submittedPts;
    int encodingThreadNice = 0;
  };
  std::shared_ptr<Shared> shared;
  explicit GatedSession(std::shared_ptr<Shared> s) : shared(std::move(s)) {}

  int submit(const CapturedFrame& frame, bool, std::int64_t pts,
             const OutputHandler& output) override {
    std::unique_lock lock(shared->mutex);
    shared->inside = true;
    // On Linux the nice value belongs to a thread, and id 0 means the calling one, so this reads
    // the encoding thread's own value.
    shared->encodingThreadNice = getpriority(PRIO_PROCESS, 0);
    shared->changed.notify_all();
    // Waiting releases the mutex, which is what allows setGate() and waitInside() to take it while
    // a frame is held here.
    shared->changed.wait(lock, [&] { return shared->open; });
    shared->inside = false;
    // Recorded only after the gate opens, so a frame still held is not in submitted() yet. A frame
    // that is about to fail is recorded too.
    shared->submittedPts.push_back(frame->presentationTimestamp.value);
    if (shared->failNext > 0) {
      --shared->failNext;
      return -9;
    }
    // The output handler runs without the lock, so a test can use the gate or read the record
    // meanwhile. The packet only points into p, which lives until this call returns.
    lock.unlock();
    const Bytes p = {0, 0, 0, 1, 0x41, 0x9a};
    CodecPacket packet{p.data(), p.size(), false, pts};
    output(0, &packet);
    return 0;
  }
  void completeFrames(const OutputHandler&, bool) override {}
  void setAverageBitrate(int) override {}
  Bytes globalParameterSets() const override { return {}; }
  std::string encoderName() const override { return "gated"; }
};

struct GatedFactory : CodecSessionFactory {
  std::shared_ptr<GatedSession::Shared> shared = std::make_shared<GatedSession::Shared>();
  Result create(const EncoderConfiguration&) override {
    return {std::make_unique<GatedSession>(shared), 0, {}};
  }
};

class BridgeTest : public ::testing::Test {
 protected:
  std::shared_ptr<GatedFactory> factory = std::make_shared<GatedFactory>();
  std::shared_ptr<LibavVideoEncoder> encoder = std::make_shared<LibavVideoEncoder>(factory);
  std::shared_ptr<test::CollectingReceiver> receiver = std::make_shared<test::CollectingReceiver>();
  FrameBufferPool pool{8};
  // Declared last so that it is destroyed first, while the encoder and the pool still exist.
  std::unique_ptr<EncoderCaptureFrameBridge> bridge =
      std::make_unique<EncoderCaptureFrameBridge>(encoder);

  void SetUp() override {
    DisplayDescriptor d;
    d.pixelSize = {64, 64};
    encoder->setEncodedFrameReceiver(receiver);
    encoder->configure(d, StreamQualityPreset::balanced, EncodedFrameCodec::h264);
  }
  // The index comes back as the timestamp value that submit() records, so tests can name frames by
  // number.
  void send(int index) { bridge->didCaptureFrame(test::patternFrame(pool, 64, 64, index), "7"); }
  void setGate(bool open) {
    std::lock_guard lock(factory->shared->mutex);
    factory->shared->open = open;
    factory->shared->changed.notify_all();
  }
  // Without this wait a following frame could replace the first one in the waiting slot instead of
  // queueing behind it.
  void waitInside() {
    std::unique_lock lock(factory->shared->mutex);
    ASSERT_TRUE(
        factory->shared->changed.wait_for(lock, 60s, [&] { return factory->shared->inside; }));
  }
  bool waitForFrames(std::size_t n) {
    return test::eventually([&] { return receiver->snapshot().size() >= n; }, 60s, 5ms);
  }
  // What the encoding thread has submitted so far.
  std::vector<std::int64_t> submitted() {
    std::lock_guard lock(factory->shared->mutex);
    return factory->shared->submittedPts;
  }
};

TEST_F(BridgeTest, LatestFrameWinsWhileTheEncoderIsBusy) {
  std::vector<std::string> mirrored;
  bridge->setMirroringHandler(
      [&](const CapturedFrame&, const std::string& id) { mirrored.push_back(id); });
  // Not encoding yet: nothing reaches the encoder, the mirror still sees the frame.
  send(0);
  EXPECT_EQ(mirrored.size(), 1u);
  encoder->startEncoding();
  setGate(false);
  send(1);
  waitInside();  // frame 1 is being encoded
  send(2);
  send(3);
  send(4);
  setGate(true);
  ASSERT_TRUE(waitForFrames(2));
  // Leaves time for a wrongly kept frame 2 or 3 to be submitted and show up in the record.
  std::this_thread::sleep_for(20ms);
  EXPECT_EQ(submitted(), (std::vector<std::int64_t>{1, 4}));
  // Frame 3 replaced 2 and frame 4 replaced 3, which makes two. Frame 0 came before encoding
  // started and is not counted, though the mirror saw it as one of its five.
  EXPECT_EQ(bridge->coalescedFrames(), 2u);
  EXPECT_EQ(mirrored, std::vector<std::string>(5, "7"));
  // A later frame starts a new drain.
  send(5);
  ASSERT_TRUE(waitForFrames(3));
}

TEST_F(BridgeTest, EncodesOnAThreadAheadOfOrdinaryWork) {
  if (geteuid() != 0) GTEST_SKIP() << "a lower nice value needs root here";
  encoder->startEncoding();
  send(1);
  ASSERT_TRUE(waitForFrames(1));
  std::lock_guard lock(factory->shared->mutex);
  EXPECT_EQ(factory->shared->encodingThreadNice, -10);
}

TEST_F(BridgeTest, EncodeErrorCostsOnlyThatFrame) {
  // Written by the sink on the encoding thread.
  std::mutex errorsMutex;
  std::vector<std::string> errors;
  const auto logged = [&] {
    std::lock_guard lock(errorsMutex);
    return errors.size();
  };
  Logger::setSink(
      [&](LogLevel level, const std::string&, const std::string& category, const std::string& m) {
        std::lock_guard lock(errorsMutex);
        if (level == LogLevel::error) errors.push_back(category + ": " + m);
      });
  encoder->startEncoding();
  // Set before any frame is sent, so the encoding thread is not yet reading it.
  factory->shared->failNext = 1;
  send(1);
  // Frame 1 must have failed before frame 2 is sent, or frame 2 might overtake it in the waiting
  // slot and the error would fall on the wrong frame.
  ASSERT_TRUE(test::eventually([&] { return logged() > 0; }, 60s, 5ms));
  send(2);
  ASSERT_TRUE(waitForFrames(1));
  // The sink refers to locals of this test, so it has to be removed before they go out of scope.
  Logger::setSink(nullptr);
  std::lock_guard lock(errorsMutex);
  ASSERT_EQ(errors.size(), 1u);
  EXPECT_EQ(errors[0],
            "EncoderBridge: Bridge encode error: VideoToolbox encode error (OSStatus -9).");
}

TEST_F(BridgeTest, StoppedEncoderDropsTheWaitingFrameAndReleasingTheBridgeEncodesNothing) {
  encoder->startEncoding();
  setGate(false);
  send(1);
  waitInside();
  send(2);  // waits behind frame 1
  // Called while frame 1 is still held at the gate, so stopping must not wait for the encoding
  // thread. Frame 1 completes afterwards, and frame 2 is discarded.
  encoder->stopEncoding();
  setGate(true);
  std::this_thread::sleep_for(50ms);
  EXPECT_EQ(submitted(), (std::vector<std::int64_t>{1}));

  encoder->configure(DisplayDescriptor{}, StreamQualityPreset::balanced, EncodedFrameCodec::h264);
  encoder->startEncoding();
  setGate(false);
  send(3);
  waitInside();
  // The strong reference below ends with its block, which leaves the bridge holding frame 4. The
  // weak pointer then expires at the moment the bridge lets go.
  std::weak_ptr<const VideoFrame> waiting;
  {
    const CapturedFrame frame = test::patternFrame(pool, 64, 64, 4);
    waiting = frame;
    bridge->didCaptureFrame(frame, "7");
  }
  // Resetting on this thread would hang, since the destructor waits for frame 3 and this thread is
  // the one that opens the gate.
  std::thread release([&] { bridge.reset(); });  // waits for frame 3 to finish; frame 4 is dropped
  // The release lets go of frame 4 before it waits; only then may frame 3 finish.
  EXPECT_TRUE(test::eventually([&] { return waiting.expired(); }, 60s, 1ms));
  setGate(true);
  release.join();
  EXPECT_EQ(submitted(), (std::vector<std::int64_t>{1, 3}));
}

}  // namespace
}  // namespace norvane
