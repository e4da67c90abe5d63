/*
 * Lets a test play both ends of the streaming path without real capture, encoding or a connection.
 * A test calls encodeNext, the fake encoder delivers the frame to whichever receiver was
 * registered, and what the code under test then sends arrives in the session manager's
 * sendVideoFrame, to be recorded or refused. Fakes given the same CallLog write into one list,
 * which makes the order of calls across them comparable. Failures are switched on through public
 * fields before the call that should fail, and state changes are broadcast by setters the test
 * calls itself.
 */
#pragma once

// Stand-ins for the encoder, the capture engine and the peer session manager, recording what the
// streaming pieces ask of them.

#include <gtest/gtest.h>

#include <mutex>
#include <string>
#include <vector>

#include "../../transport/manager_test_support.h"
#include "async/broadcaster.h"
#include "capture_engine/capture_engine_protocol.h"
#include "encode_engine/encoder_pipeline.h"
#include "logging/logger.h"
#include "transport/webrtc_session_error.h"
#include "transport/webrtc_session_managing.h"

namespace norvane::streaming_test {

// An ordered record of calls shared by several fakes.
struct CallLog {
  void add(std::string call) {
    std::lock_guard lock(mutex);
    calls.push_back(std::move(call));
  }
  // Returns the entries so far and leaves the list empty under a single lock, so a call logged
  // meanwhile lands either in this result or in the next one, and is never lost.
  std::vector<std::string> take() {
    std::lock_guard lock(mutex);
    return std::exchange(calls, {});
  }
  std::mutex mutex;
  std::vector<std::string> calls;
};

class FakeEncoder : public EncoderPipelineProtocol {
 public:
  // Without a log from the test the encoder gets one of its own, so logging needs no null check.
  explicit FakeEncoder(std::shared_ptr<CallLog> log = std::make_shared<CallLog>())
      : log_(std::move(log)) {}

  bool isEncoding() const override { return state_ == EncoderState::encoding; }
  EncoderState encoderState() const override { return state_; }
  EncoderDiagnostics encoderDiagnostics() const override { return {}; }
  // The overloads without a dynamic range neither log nor fail: code that used them would show up
  // in a test as a missing encoder.configure entry.
  void configure(const DisplayDescriptor&, StreamQualityPreset, EncodedFrameCodec) override {}
  void reconfigure(const DisplayDescriptor&, StreamQualityPreset, EncodedFrameCodec) override {}
  void configure(const DisplayDescriptor& display, StreamQualityPreset preset,
                 EncodedFrameCodec codec, StreamDynamicRange range) override {
    // Logged before the throw, so a failed attempt is on record too. For display-7 at the quality
    // preset the entry begins "encoder.configure display-7 quality", then come the codec and the
    // range.
    log_->add("encoder.configure " + display.id + " " + std::string(rawValue(preset)) + " " +
              std::string(rawValue(codec)) + " " + std::string(rawValue(range)));
    if (failConfigure) throw EncoderError::notConfigured();
  }
  void startEncoding() override {
    log_->add("encoder.start");
    setState(EncoderState::encoding);
  }
  void flush() override {}
  void stopEncoding() override {
    log_->add("encoder.stop");
    setState(EncoderState::idle);
  }
  void setEncodedFrameReceiver(const std::shared_ptr<EncodedFrameReceiver>& receiver) override {
    // A null receiver is logged as a clear, which lets tests tell teardown from setup.
    log_->add(receiver ? "encoder.setReceiver" : "encoder.clearReceiver");
    std::lock_guard lock(mutex_);
    receiver_ = receiver;
  }
  Broadcaster<EncoderState>::Subscription stateChanges() override {
    return states_.subscribeWith(state_);
  }
  void forceKeyframe() override {
    // The count and the pending flag are separate: a test that sets the count back to 0 does not
    // cancel the keyframe already asked for.
    ++keyframeRequests;
    std::lock_guard lock(mutex_);
    keyframePending_ = true;
  }

  void setState(EncoderState state) {
    // Stored before it is sent, so a subscriber that reacts by reading encoderState finds the new
    // value. Tests may call this directly to change the state without a log entry.
    state_ = state;
    states_.send(state);
  }
  std::shared_ptr<EncodedFrameReceiver> receiver() const {
    std::lock_guard lock(mutex_);
    // Hands out an owning pointer, which keeps the receiver alive while a frame is delivered, or
    // null once its owner has let it go.
    return receiver_.lock();
  }
  // Encodes the next frame: a keyframe when one was asked for (or `keyframe`).
  EncodedFrame encodeNext(bool keyframe = false, std::size_t bytes = 1000) {
    EncodedFrame frame;
    {
      // The lock ends with this block: receiver() below takes the same mutex, and so does
      // forceKeyframe, which a receiver may call from inside didEncode. Holding it until then
      // would deadlock.
      std::lock_guard lock(mutex_);
      // With `keyframe` true the exchange is not evaluated, so an earlier request stays pending
      // and makes the next frame a keyframe as well.
      frame.isKeyframe = keyframe || std::exchange(keyframePending_, false);
    }
    // Numbers start at 0 and are used up even when no receiver is there. The counter is not under
    // the mutex, so frames must be encoded from one thread at a time.
    frame.sequenceNumber = nextSequence_++;
    frame.width = 1280;
    frame.height = 720;
    frame.presentationTimestamp =
        MediaTime::of(static_cast<std::int64_t>(frame.sequenceNumber), 60);
    frame.duration = MediaTime::of(1, 60);
    // Every byte is the sequence number's low eight bits, so payloads repeat after 256 frames:
    // frame 257 is filled with 1.
    frame.data.assign(bytes, static_cast<std::uint8_t>(frame.sequenceNumber));
    if (frame.isKeyframe) frame.parameterSets = Bytes{0, 0, 0, 1, 0x67, 0, 0, 0, 1, 0x68};
    if (auto r = receiver()) r->didEncode(frame);
    return frame;
  }

  std::atomic<int> keyframeRequests{0};
  bool failConfigure = false;

 private:
  std::shared_ptr<CallLog> log_;
  std::atomic<EncoderState> state_{EncoderState::idle};
  Broadcaster<EncoderState> states_{kStateStreamCapacity};
  mutable std::mutex mutex_;
  // Weak, so the fake never keeps the receiver alive: a test would notice if the code under test
  // failed to hold on to it.
  std::weak_ptr<EncodedFrameReceiver> receiver_;
  bool keyframePending_ = false;
  std::uint64_t nextSequence_ = 0;
};

// Its state has no lock, unlike the encoder's, so start, stop and receiver changes belong on one
// thread. It never produces a frame.
class FakeCapture : public CaptureEngineProtocol {
 public:
  explicit FakeCapture(std::shared_ptr<CallLog> log) : log_(std::move(log)) {}

  bool isCapturing() const override { return capturing_; }
  CaptureState captureState() const override {
    return capturing_ ? CaptureState::running : CaptureState::stopped;
  }
  CaptureDiagnostics diagnostics() const override { return {}; }
  void startCapture(const std::string& displayID, StreamQualityPreset preset,
                    bool allowsHighResolution) override {
    // Forwards as SDR, so a call without a range is logged and can fail just like the full one.
    startCapture(displayID, preset, allowsHighResolution, StreamDynamicRange::sdr);
  }
  void startCapture(const std::string& displayID, StreamQualityPreset preset,
                    bool allowsHighResolution, StreamDynamicRange range) override {
    log_->add("capture.start " + displayID + " " + std::string(rawValue(preset)) + " highRes=" +
              (allowsHighResolution ? "true" : "false") + " " + std::string(rawValue(range)));
    // Thrown after logging and before the flag changes, so a failed start is on record while
    // isCapturing keeps its earlier value.
    if (failStart) throw CaptureEngineError::displayNotFound(displayID);
    capturing_ = true;
  }
  void stopCapture() override {
    log_->add("capture.stop");
    capturing_ = false;
  }
  void setFrameReceiver(const std::shared_ptr<CaptureFrameReceiver>& receiver) override {
    log_->add(receiver ? "capture.setReceiver" : "capture.clearReceiver");
    receiver_ = receiver;
  }
  void setAudioReceiver(const std::shared_ptr<CaptureAudioReceiver>&) override {}
  // Starting and stopping send nothing to this broadcaster; a test reads the state through
  // captureState instead.
  Broadcaster<CaptureState>::Subscription stateChanges() override { return states_.subscribe(); }

  // Public so that a test can ask whether the receiver has expired, that is, whether the streamer
  // still owns its bridge.
  std::weak_ptr<CaptureFrameReceiver> receiver_;
  bool failStart = false;

 private:
  std::shared_ptr<CallLog> log_;
  bool capturing_ = false;
  Broadcaster<CaptureState> states_;
};

// A session manager without a connection: states are set by the test, frames are recorded, and a
// scripted failure can refuse them.
class FakeSessionManager : public WebRTCSessionManaging {
 public:
  ConnectionState connectionState() const override { return connectionState_; }
  PeerConnectionState peerConnectionState() const override { return PeerConnectionState::new_; }
  DataChannelState dataChannelState() const override { return DataChannelState::closed; }
  MediaChannelReadiness mediaChannelReadiness() const override { return {}; }
  // The session coroutines finish without waiting for anything, and those with a result return a
  // default-constructed message.
  asio::awaitable<void> prepareSession(Uuid, WebRTCSessionRole) override { co_return; }
  asio::awaitable<SessionOfferMessage> createOffer(Uuid, StreamQualityPreset,
                                                   std::optional<std::string>) override {
    co_return SessionOfferMessage{};
  }
  asio::awaitable<SessionAnswerMessage> applyRemoteOffer(SessionOfferMessage) override {
    co_return SessionAnswerMessage{};
  }
  asio::awaitable<void> applyRemoteAnswer(SessionAnswerMessage) override { co_return; }
  asio::awaitable<void> addRemoteCandidate(ICECandidateMessage) override { co_return; }
  asio::awaitable<void> closeSession() override { co_return; }
  asio::awaitable<void> sendInputCommand(InputCommandMessage) override { co_return; }
  void sendDataMessage(const DataChannelEnvelope&) override {}
  void configureControlChannelGuard(std::shared_ptr<ControlChannelGuard>) override {}
  EventStream<ReceivedDataMessage> receiveDataMessages() override { return {}; }
  EventStream<ICECandidateMessage> localICECandidates() override { return {}; }
  void attachVideoSource(std::shared_ptr<VideoFrameSource> source) override {
    std::lock_guard lock(mutex_);
    attachments.push_back(source);
  }
  void sendVideoFrame(const VideoFrameData& frame) override {
    std::lock_guard lock(mutex_);
    // Each call uses up one refusal, oldest first, and the refused frame is not recorded. With two
    // scripted, the first two sends throw and the third is stored.
    if (!refusals.empty()) {
      // Copied out, because erasing the element would leave a reference to it dangling before the
      // throw.
      auto error = refusals.front();
      refusals.erase(refusals.begin());
      throw error;
    }
    sentFrames.push_back(frame);
  }
  EventStream<SharedVideoFrame> receivedVideoFrames() override { return {}; }
  StreamDiagnostics streamDiagnostics() const override {
    std::lock_guard lock(mutex_);
    return diagnostics;
  }
  std::int64_t videoFrameSubscriberCount() const override { return 0; }
  EventStream<ConnectionState> connectionStateUpdates() override {
    return states_.subscribeWith(connectionState_);
  }
  EventStream<DataChannelState> dataChannelStateUpdates() override { return {}; }
  EventStream<DataChannelState> videoChannelStateUpdates() override {
    // The video channel's state is not stored, so a subscription is given `closed` even after
    // setVideoChannelState has sent something else.
    return videoStates_.subscribeWith(DataChannelState::closed);
  }
  EventStream<std::uint64_t> connectionPromotions() override { return promotions_.subscribe(); }

  void setConnectionState(ConnectionState state) {
    // Stored first, so that a subscription made from now on is given the same state that is being
    // sent.
    connectionState_ = state;
    states_.send(state);
  }
  void setVideoChannelState(DataChannelState state) { videoStates_.send(state); }
  void promote(std::uint64_t generation) { promotions_.send(generation); }
  std::shared_ptr<VideoFrameSource> lastAttachment() const {
    std::lock_guard lock(mutex_);
    // Null both when nothing was attached and when the last source attached was null;
    // attachmentCount tells the two apart.
    return attachments.empty() ? nullptr : attachments.back();
  }
  std::size_t attachmentCount() const {
    std::lock_guard lock(mutex_);
    return attachments.size();
  }
  std::vector<VideoFrameData> frames() const {
    std::lock_guard lock(mutex_);
    // A copy made under the lock, so a test can look through it while other threads go on sending.
    return sentFrames;
  }

  // The methods hold this around the four fields below. A test that sets `refusals` or
  // `diagnostics` directly goes past it, and must do so while no other thread is using the
  // manager.
  mutable std::mutex mutex_;
  std::vector<std::shared_ptr<VideoFrameSource>> attachments;
  std::vector<VideoFrameData> sentFrames;
  std::vector<WebRTCSessionError> refusals;
  StreamDiagnostics diagnostics;

 private:
  std::atomic<ConnectionState> connectionState_{ConnectionState::idle};
  Broadcaster<ConnectionState> states_;
  Broadcaster<DataChannelState> videoStates_;
  Broadcaster<std::uint64_t> promotions_;
};

using manager_test::LogCapture;

}  // namespace norvane::streaming_test
