#pragma once

#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>

#include <asio/any_io_executor.hpp>
#include <asio/awaitable.hpp>

#include "async/timer_source.h"
#include "capture_engine/capture_engine_protocol.h"
#include "capture_engine/display_layout_provider.h"
#include "encode_engine/encoder_pipeline.h"
#include "host_app/audio/session_audio_pipeline.h"
#include "host_app/session/session_task.h"
#include "host_app/streaming/secondary_display_streamer.h"
#include "logging/logger.h"
#include "shared_protocol/signaling/capability_negotiation.h"
#include "transport/webrtc_session_managing.h"

namespace norvane {

// The primary display's capture → encode stream of a session, with its audio and its adaptive
// bitrate loop.
// Goals: every blocking engine call runs on the engine executor, never on the main one; each
// (re)start is the same ordered steps (stop both engines, configure, start the encoder, start the
// capture, force a keyframe, restart the adaptive loop, wait for the first frame); nothing of a
// stopped stream keeps capturing, encoding or adapting for nobody.
// Every operation must be called (and every awaitable run) on the main executor. Engine failures
// reach the caller as the engines' exceptions; the adaptive loop logs its own and goes on.
// Test seams: the engines, the session manager and the TimerSource come in through create().
class StreamPipeline : public std::enable_shared_from_this<StreamPipeline> {
 public:
  // A streamer of its own (capture engine, encoder, bridge) for one extra display, sending under
  // `wireDisplayID`; none when this host cannot make one.
  using SecondaryStreamerFactory = std::function<std::shared_ptr<SecondaryDisplayStreamer>(
      std::uint8_t wireDisplayID, const std::string& displayID)>;
  using SecondaryStreamers = std::map<std::string, std::shared_ptr<SecondaryDisplayStreamer>>;

  struct Engines {
    std::shared_ptr<CaptureEngineProtocol> captureEngine;
    std::shared_ptr<EncoderPipelineProtocol> encoderPipeline;
    std::shared_ptr<DisplayLayoutProviding> displayLayoutProvider;
    // The adaptive loop reads its congestion figures; audio envelopes go out through it.
    std::shared_ptr<WebRTCSessionManaging> webRTCSessionManager;
    SecondaryStreamerFactory makeSecondaryStreamer;
  };
  struct Context {
    asio::any_io_executor mainExecutor;
    // Blocking calls: capture and encoder start/stop, layout queries.
    asio::any_io_executor engineExecutor;
    std::shared_ptr<TimerSource> timers;
    std::function<Date()> wallClock = &Date::now;
  };

  // What a restart compares: the display and the geometry the stream was started for.
  struct DisplayRestartKey {
    std::string displayID;
    DesktopSize logicalSize;
    DesktopSize pixelSize;
    double scaleFactor = 1;
    double rotation = 0;
    static DisplayRestartKey of(const DisplayDescriptor& display);
    bool operator==(const DisplayRestartKey&) const = default;
  };

  static constexpr std::chrono::seconds startupFirstFrameTimeout{10};
  static constexpr std::chrono::milliseconds firstFramePollInterval{100};
  static constexpr std::chrono::milliseconds adaptiveSampleInterval{250};

  static std::shared_ptr<StreamPipeline> create(Engines engines, Context context);
  ~StreamPipeline();
  StreamPipeline(const StreamPipeline&) = delete;
  StreamPipeline& operator=(const StreamPipeline&) = delete;

  // The host's capability set (probed once, on first use) and the set assumed for a client that
  // advertises none.
  static HostCapabilityFlags hostCapabilityFlags();
  static HostCapabilityFlags assumedClientCapabilityFlags();

  // What the client's offer asked for; read by the next configure and start.
  void setClientCapabilities(std::optional<HostCapabilityFlags> flags) {
    clientCapabilities_ = flags;
  }
  void setRequestedDynamicRange(StreamDynamicRange range) { requestedDynamicRange_ = range; }
  // The host's set against the client's (or the assumed one); empty when nothing is common.
  std::optional<NegotiatedCapabilities> negotiatedCapabilities() const;
  EncodedFrameCodec negotiatedCodec() const;
  StreamDynamicRange negotiatedDynamicRange() const;
  // High resolution and HDR capture only feed an HEVC encoder.
  bool captureAllowsHighResolution() const;
  StreamDynamicRange captureDynamicRange() const;

  // Set once by the composition root; without one a session has no audio.
  void setAudioPipeline(std::shared_ptr<SessionAudioPipeline> pipeline) {
    audioPipeline_ = std::move(pipeline);
  }

  // The layout, queried on the engine executor; throws what the provider throws.
  asio::awaitable<DisplayLayout> currentDisplayLayout();

  // The steps of every (re)start; each throws what its engine throws.
  asio::awaitable<void> stopEngines();
  asio::awaitable<void> configureEncoder(DisplayDescriptor display, StreamQualityPreset preset);
  asio::awaitable<void> startEncoder();
  // With the high-resolution allowance and dynamic range the configured encoder calls for.
  asio::awaitable<void> startCapture(std::string displayID, StreamQualityPreset preset);
  void forceKeyframe() { engines_.encoderPipeline->forceKeyframe(); }

  // A session's first start on stopped engines: configure, start the encoder, the session's audio
  // (Opus when `preferOpus`), the capture, and a keyframe. The caller then starts the adaptive
  // loop and waits for the first frame.
  asio::awaitable<void> start(Uuid sessionID, DisplayDescriptor display, StreamQualityPreset preset,
                              bool preferOpus);
  // Every step from stopping the engines to the first frame; records the display once it runs.
  asio::awaitable<void> restart(DisplayDescriptor display, StreamQualityPreset preset);
  // restart() on the display the capture runs on (else the layout's first); throws when the
  // layout has none.
  asio::awaitable<void> restartOnCapturedDisplay(StreamQualityPreset preset);
  // Back to a display that ran before, after a failed switch: stops both engines, then tries
  // every step whatever the one before it gave, and records the display. Never throws.
  asio::awaitable<void> fallBackTo(DisplayDescriptor display, StreamQualityPreset preset);
  // Throws CaptureEngineError::streamFailed when neither engine has counted a new frame within
  // `timeout`; looks every firstFramePollInterval.
  asio::awaitable<void> waitForFirstFrame(SteadyDuration timeout = startupFirstFrameTimeout);
  // Replaces the loop; none when the encoder has no configured bitrate. The encoder is first set
  // back to its configured bitrate, which the new controller starts from and takes as its ceiling:
  // a bitrate lowered by an earlier loop must not outlive it.
  void startAdaptiveLoop(StreamQualityPreset preset);
  void stopAdaptiveLoop() { cancelAndClear(adaptiveTask_); }
  // Capture, audio, extra displays and the encoder, in that order.
  asio::awaitable<void> stopMedia();

  // The extra displays streamed beside the primary one, by display ID. Their owner (the
  // coordinator's extra-display handler) replaces the whole map; stopMedia() stops and clears it.
  const SecondaryStreamers& secondaryStreamers() const { return secondaryStreamers_; }
  void replaceSecondaryStreamers(SecondaryStreamers streamers) {
    secondaryStreamers_ = std::move(streamers);
  }
  // Counts the stopMedia() calls: a streamer started across one belongs to no session.
  std::uint64_t mediaGeneration() const { return mediaGeneration_; }
  std::shared_ptr<SecondaryDisplayStreamer> makeSecondaryStreamer(std::uint8_t wireDisplayID,
                                                                  const std::string& displayID);
  // On the engine executor. start() throws what the streamer throws; stop() never throws.
  asio::awaitable<void> startSecondary(std::shared_ptr<SecondaryDisplayStreamer> streamer,
                                       DisplayDescriptor display, StreamQualityPreset preset,
                                       EncodedFrameCodec codec, StreamDynamicRange range);
  asio::awaitable<void> stopSecondary(std::shared_ptr<SecondaryDisplayStreamer> streamer);
  // A keyframe from every encoder of the session (the client's decoder starts afresh).
  void forceKeyframes();

  // The display the stream runs on since its last successful (re)start; none when stopped.
  const std::optional<DisplayRestartKey>& activeDisplay() const { return activeDisplay_; }
  void markRunning(const DisplayDescriptor& display) {
    activeDisplay_ = DisplayRestartKey::of(display);
  }
  void forgetActiveDisplay() { activeDisplay_.reset(); }

 private:
  StreamPipeline(Engines engines, Context context);
  asio::awaitable<void> onEngines(std::function<void()> work);

  const Engines engines_;
  const Context context_;
  const Logger logger_{"com.quellbrook.host", "SessionCoordinator"};

  std::optional<HostCapabilityFlags> clientCapabilities_;  // none: the assumed set
  StreamDynamicRange requestedDynamicRange_ = StreamDynamicRange::sdr;
  std::shared_ptr<SessionAudioPipeline> audioPipeline_;
  SecondaryStreamers secondaryStreamers_;
  std::uint64_t mediaGeneration_ = 0;
  std::shared_ptr<SessionTask> adaptiveTask_;
  std::optional<DisplayRestartKey> activeDisplay_;
};

}  // namespace norvane
