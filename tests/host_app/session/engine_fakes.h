/*
 * In-memory doubles for driving session code without real media. Calls made by the code under test
 * are mostly logged in public counters and vectors, while public switches set by a test decide
 * which calls throw and what the getters report. State changes and layout changes reach
 * subscribers only when a test pushes them through the broadcasters; starting or stopping an
 * engine sends nothing by itself.
 */
#pragma once

// A fake capture engine and encoder (the engine pair every stream start drives), a layout
// provider, a session audio pipeline, and helpers to build displays and layouts.

#include <map>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "async/broadcaster.h"
#include "capture_engine/capture_engine_protocol.h"
#include "capture_engine/display_layout_provider.h"
#include "encode_engine/encoder_pipeline.h"
#include "host_app/audio/session_audio_pipeline.h"

namespace norvane::test {

// The top edge is always 0, so displays differ in position only by x. Scale factor 1 keeps
// pixelSize equal to the frame size.
inline DisplayDescriptor display(const std::string& id, double x = 0, double width = 1920,
                                 double height = 1080) {
  DisplayDescriptor d;
  d.id = id;
  d.name = "Display " + id;
  d.frame = DesktopRect{{x, 0}, {width, height}};
  d.pixelSize = DesktopSize{width, height};
  d.scaleFactor = 1;
  d.isActive = true;
  return d;
}

// The primary chosen by the caller replaces whatever computed() set, so nullopt gives a layout
// with no primary. The ID is not checked against the list.
inline DisplayLayout layoutOf(std::vector<DisplayDescriptor> displays,
                              std::optional<std::string> primary) {
  DisplayLayout layout = DisplayLayout::computed(displays);
  layout.primaryDisplayID = std::move(primary);
  return layout;
}

class FakeCaptureEngine : public CaptureEngineProtocol {
 public:
  bool isCapturing() const override { return capturing; }
  CaptureState captureState() const override { return state; }
  // A running capture delivers a frame between any two looks at its counters.
  CaptureDiagnostics diagnostics() const override {
    // Reading has a side effect: from a fresh start the first call returns 1 captured frame and
    // the second returns 2. Clearing producesFrames freezes the count while isCapturing() stays
    // true, which imitates a stalled capture.
    if (capturing && producesFrames) diag.capturedFrames += 1;
    return diag;
  }
  void startCapture(const std::string& displayID, StreamQualityPreset preset,
                    bool allowsHighResolution) override {
    startCapture(displayID, preset, allowsHighResolution, StreamDynamicRange::sdr);
  }
  void startCapture(const std::string& displayID, StreamQualityPreset preset, bool,
                    StreamDynamicRange) override {
    // Logged before the failure lookup, so starts also counts refused attempts. A throw leaves
    // capturing and diag as they were, and the entry stays in the map, so retries on that display
    // fail until the test erases it.
    starts.push_back(displayID);
    if (auto it = failingDisplays.find(displayID); it != failingDisplays.end()) throw it->second;
    capturing = true;
    diag.currentDisplayID = displayID;
    diag.qualityPreset = preset;
  }
  void stopCapture() override {
    // Counts every call, even when nothing is capturing. capturedFrames is not reset, so a later
    // start continues from the old total.
    ++stops;
    capturing = false;
    diag.currentDisplayID.reset();
    diag.qualityPreset.reset();
  }
  void setFrameReceiver(const std::shared_ptr<CaptureFrameReceiver>&) override {}
  void updateFrameRateLimit(int framesPerSecond) override {
    // The requested limit is logged even when the call then throws.
    frameRateLimits.push_back(framesPerSecond);
    if (failFrameRateLimit) throw CaptureEngineError::streamFailed("frame rate refused");
  }
  void setAudioReceiver(const std::shared_ptr<CaptureAudioReceiver>& receiver) override {
    audioReceiverSet = receiver != nullptr;
  }
  Broadcaster<CaptureState>::Subscription stateChanges() override {
    return states.subscribeWith(state);
  }
  // Stores the state before sending it, so a subscriber that reacts by calling captureState()
  // reads the new value. startCapture and stopCapture never touch state.
  void report(CaptureState s) {
    state = s;
    states.send(s);
  }

  bool capturing = false;
  bool producesFrames = true;
  bool audioReceiverSet = false;
  CaptureState state = CaptureState::stopped;
  // Mutable because the const diagnostics() advances the frame count.
  mutable CaptureDiagnostics diag;
  std::vector<std::string> starts;
  int stops = 0;
  std::map<std::string, CaptureEngineError> failingDisplays;
  std::vector<int> frameRateLimits;
  bool failFrameRateLimit = false;
  Broadcaster<CaptureState> states{64};
};

class FakeEncoder : public EncoderPipelineProtocol {
 public:
  bool isEncoding() const override { return encoding; }
  EncoderState encoderState() const override {
    return encoding ? EncoderState::encoding : EncoderState::idle;
  }
  EncoderDiagnostics encoderDiagnostics() const override { return diag; }
  void configure(const DisplayDescriptor& display, StreamQualityPreset preset,
                 EncodedFrameCodec codec) override {
    configure(display, preset, codec, StreamDynamicRange::sdr);
  }
  void configure(const DisplayDescriptor& display, StreamQualityPreset preset,
                 EncodedFrameCodec codec, StreamDynamicRange) override {
    // Each configure or reconfigure adds one entry here, since the other overloads all forward to
    // this one. The dynamic range is not recorded.
    configured.push_back({display.id, preset, codec});
    diag.configuredCodec = codec;
    diag.configuredWidth = static_cast<int>(display.pixelSize.width);
    diag.configuredHeight = static_cast<int>(display.pixelSize.height);
    // Fixed whatever the preset; setBitrate logs its value without changing this one.
    diag.configuredBitrate = 8000000;
  }
  void reconfigure(const DisplayDescriptor& d, StreamQualityPreset p,
                   EncodedFrameCodec c) override {
    configure(d, p, c);
  }
  void startEncoding() override {
    // Throws before encoding is set, so a failed start still reports idle.
    if (failStart) throw EncoderError::notConfigured();
    encoding = true;
  }
  void flush() override {}
  void stopEncoding() override {
    ++stops;
    encoding = false;
  }
  void setEncodedFrameReceiver(const std::shared_ptr<EncodedFrameReceiver>&) override {}
  Broadcaster<EncoderState>::Subscription stateChanges() override { return states.subscribe(); }
  void forceKeyframe() override { ++keyframes; }
  void setBitrate(int bitrate) override { bitrates.push_back(bitrate); }

  struct Configured {
    std::string displayID;
    StreamQualityPreset preset;
    EncodedFrameCodec codec;
  };
  bool encoding = false;
  bool failStart = false;
  EncoderDiagnostics diag;
  std::vector<Configured> configured;
  int stops = 0;
  int keyframes = 0;
  std::vector<int> bitrates;
  Broadcaster<EncoderState> states{8};
};

class FakeLayoutProvider : public DisplayLayoutObserving {
 public:
  DisplayLayout currentDisplayLayout() override {
    // Only this query fails; latestDisplayLayout() and the change stream keep working.
    if (fail) throw std::runtime_error("layout unavailable");
    return layout;
  }
  Broadcaster<DisplayLayout>::Subscription layoutChanges() override { return changes.subscribe(); }
  DisplayLayout latestDisplayLayout() const override { return layout; }
  // The display arrangement changes to `next`.
  void change(DisplayLayout next) {
    // Copied first because the send below moves from next; subscribers that query the provider
    // then already see the new layout.
    layout = next;
    changes.send(std::move(next));
  }
  // Two displays side by side: "1" spans x 0 to 1920 and "2" spans 1920 to 3840, with "1" as
  // primary.
  DisplayLayout layout = layoutOf({display("1"), display("2", 1920)}, "1");
  bool fail = false;
  Broadcaster<DisplayLayout> changes{kLayoutStreamCapacity};
};

class FakeAudio : public SessionAudioPipeline {
 public:
  void didCaptureAudioBuffer(const std::shared_ptr<const AudioSampleBuffer>&) override {}
  void activate(const Uuid& sessionID, bool preferOpus, SendEnvelope sendFn) override {
    activations.emplace_back(sessionID, preferOpus);
    // Kept so a test can call it as the pipeline would; a second activate replaces it, and
    // deactivate clears it along with anything it captured.
    send = std::move(sendFn);
  }
  void deactivate() override {
    ++deactivations;
    send = nullptr;
  }
  std::vector<std::pair<Uuid, bool>> activations;
  SendEnvelope send;
  int deactivations = 0;
};

}  // namespace norvane::test
