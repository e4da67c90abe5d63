/*
 * Tests drive a coordinator from outside and then look at what it did. Input enters through the
 * fakes (a signaling message, a channel state, a capture state), settle() or advance() on the
 * harness runs the work this queues, and the calls the coordinator made are read from the fakes'
 * public fields. Failure switches such as failStart or failPrepare are read at call time, so a
 * test sets them before the step that should fail. Since one thread drives the single io_context,
 * the fakes share their fields with the test without locks.
 */
#pragma once

// Fakes of the coordinator's services, and a harness that runs a coordinator on one io_context
// in virtual time: every engine call, observer and timer runs when the test drives the context.

#include <gtest/gtest.h>

#include <deque>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <asio/io_context.hpp>

#include "async/recorded_task.h"
#include "async/timer_source.h"
#include "diagnostics/in_memory_event_log_store.h"
#include "host_app/session/host_session_coordinator.h"
#include "logging/logger.h"

namespace norvane::test {

// Pixel size equals frame size because the scale factor is 1. Only x can be placed, y stays 0:
// display("2", 1920) begins exactly where a default 1920-wide display at x = 0 ends.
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

// The given primary replaces whatever computed() chose, so std::nullopt yields a layout with
// displays but no primary one.
inline DisplayLayout layoutOf(std::vector<DisplayDescriptor> displays,
                              std::optional<std::string> primary) {
  DisplayLayout layout = DisplayLayout::computed(displays);
  layout.primaryDisplayID = std::move(primary);
  return layout;
}

// Starting and stopping only flip `capturing`; the published CaptureState changes solely through
// report(). A test can therefore hold isCapturing() and captureState() apart, as when a capture
// breaks down under a running session.
class FakeCaptureEngine : public CaptureEngineProtocol {
 public:
  bool isCapturing() const override { return capturing; }
  CaptureState captureState() const override { return state; }
  // A running capture delivers a frame between any two looks at its counters.
  CaptureDiagnostics diagnostics() const override {
    // Each look adds a frame, which is why `diag` is mutable: a fresh running engine reads 1, then
    // 2. With producesFrames off, the count stands still and the capture looks stalled.
    if (capturing && producesFrames) diag.capturedFrames += 1;
    return diag;
  }
  void startCapture(const std::string& displayID, StreamQualityPreset preset,
                    bool allowsHighResolution) override {
    // Both overloads meet in the four-argument one, so `starts` sees every attempt whichever the
    // coordinator calls.
    startCapture(displayID, preset, allowsHighResolution, StreamDynamicRange::sdr);
  }
  void startCapture(const std::string& displayID, StreamQualityPreset preset, bool,
                    StreamDynamicRange) override {
    // Recorded before the failure check, so `starts` also counts attempts that threw.
    starts.push_back(displayID);
    // The entry stays in the map, so retries on this display fail until the test erases it. The
    // throw comes before any state is touched: a capture that was already running still reads as
    // running, with its old display.
    if (auto it = failingDisplays.find(displayID); it != failingDisplays.end()) throw it->second;
    capturing = true;
    diag.currentDisplayID = displayID;
    diag.qualityPreset = preset;
  }
  void stopCapture() override {
    // Counted even when nothing is being captured, so a test can spot a redundant stop.
    ++stops;
    capturing = false;
    // Display and preset go, but capturedFrames stays, so the next capture counts on from the old
    // total instead of from 0.
    diag.currentDisplayID.reset();
    diag.qualityPreset.reset();
  }
  void setFrameReceiver(const std::shared_ptr<CaptureFrameReceiver>&) override {}
  void setAudioReceiver(const std::shared_ptr<CaptureAudioReceiver>& receiver) override {
    // Only the presence of a receiver is kept, not the receiver itself; passing null reads as
    // audio switched off.
    audioReceiverSet = receiver != nullptr;
  }
  Broadcaster<CaptureState>::Subscription stateChanges() override {
    return states.subscribeWith(state);
  }
  // The field is set before the broadcast, so a subscriber that answers by calling captureState()
  // reads the state it was just told about.
  void report(CaptureState s) {
    state = s;
    states.send(s);
  }

  bool capturing = false;
  bool producesFrames = true;
  bool audioReceiverSet = false;
  CaptureState state = CaptureState::stopped;
  mutable CaptureDiagnostics diag;
  std::vector<std::string> starts;
  int stops = 0;
  // Display ID to the error that startCapture() throws for it.
  std::map<std::string, CaptureEngineError> failingDisplays;
  Broadcaster<CaptureState> states{64};
};

// Encoding is a plain flag, and encoderState() is derived from it, so the two cannot disagree.
// Starting and stopping send nothing on `states`; a test that needs a state change announced sends
// it there itself.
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
    // The dynamic range is not recorded, so tests can't tell an HDR configuration from an SDR one
    // by this list.
    configured.push_back({display.id, preset, codec});
    diag.configuredCodec = codec;
    diag.configuredWidth = static_cast<int>(display.pixelSize.width);
    diag.configuredHeight = static_cast<int>(display.pixelSize.height);
    // The same figure for every preset. setBitrate() only appends to `bitrates` and leaves this
    // value alone, so look there for adaptive changes.
    diag.configuredBitrate = 8000000;
  }
  void reconfigure(const DisplayDescriptor& d, StreamQualityPreset p,
                   EncodedFrameCodec c) override {
    // A reconfiguration adds an entry to `configured` just like a first configuration; its length
    // counts both.
    configure(d, p, c);
  }
  void startEncoding() override {
    // Thrown before the flag is set, so after a failed start the encoder still reports idle if it
    // was idle before.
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

// The layout and the failure switch are read on every call, so a test can unplug a display or
// break the provider in the middle of a session.
class FakeLayoutProvider : public DisplayLayoutProviding {
 public:
  DisplayLayout currentDisplayLayout() override {
    if (fail) throw std::runtime_error("layout unavailable");
    return layout;
  }
  // Two 1920x1080 displays side by side, at x = 0 and x = 1920, with the left one primary.
  DisplayLayout layout = layoutOf({display("1"), display("2", 1920)}, "1");
  bool fail = false;
};

// Only currentStates() reads `states`. Refreshing or requesting a permission answers with a
// PermissionState built from the kind alone, so editing the list does not change those two
// answers.
class FakePermissionService : public PermissionServiceProtocol {
 public:
  asio::awaitable<std::vector<PermissionState>> currentStates() override { co_return states; }
  asio::awaitable<PermissionState> refreshState(PermissionKind kind) override {
    co_return PermissionState{kind};
  }
  asio::awaitable<PermissionState> requestPermission(PermissionKind kind) override {
    co_return PermissionState{kind};
  }
  std::vector<PermissionState> states = {
      {PermissionKind::screenRecording, PermissionAuthorizationState::granted},
      {PermissionKind::accessibility, PermissionAuthorizationState::granted}};
};

// Plays the transport and the remote peer. Tests move it with setConnection() and setChannel(),
// feed incoming messages through `received`, and read `sent` for what went out.
class FakeSessionManager : public WebRTCSessionManaging {
 public:
  ConnectionState connectionState() const override { return connection; }
  PeerConnectionState peerConnectionState() const override { return peer; }
  DataChannelState dataChannelState() const override { return channel; }
  MediaChannelReadiness mediaChannelReadiness() const override { return {}; }
  asio::awaitable<void> prepareSession(Uuid id, WebRTCSessionRole) override {
    // Noted before the failure, so `prepared` also holds sessions whose preparation threw.
    prepared.push_back(id);
    if (failPrepare) throw std::runtime_error("prepare failed");
    co_return;
  }
  asio::awaitable<SessionOfferMessage> createOffer(Uuid, StreamQualityPreset,
                                                   std::optional<std::string>) override {
    co_return SessionOfferMessage{};
  }
  asio::awaitable<SessionAnswerMessage> applyRemoteOffer(SessionOfferMessage offer) override {
    SessionAnswerMessage answer;
    // The answer carries the offer's session ID but a fixed token that differs from kToken, so a
    // test can tell which of the two ended up in use.
    answer.sessionID = offer.sessionID;
    answer.sdp = "{\"dataPort\":9472}";
    answer.sessionToken = "ffff";
    co_return answer;
  }
  asio::awaitable<void> applyRemoteAnswer(SessionAnswerMessage) override { co_return; }
  asio::awaitable<void> addRemoteCandidate(ICECandidateMessage candidate) override {
    candidates.push_back(candidate);
    co_return;
  }
  asio::awaitable<void> closeSession() override {
    // Not idempotent: each call counts and broadcasts idle and closed again, even when the session
    // was closed already.
    ++closes;
    setConnection(ConnectionState::idle);
    setChannel(DataChannelState::closed);
    co_return;
  }
  asio::awaitable<void> sendInputCommand(InputCommandMessage) override { co_return; }
  void sendDataMessage(const DataChannelEnvelope& envelope) override {
    // A refused message is not recorded. failSendAfter is the number of sends that succeed in
    // total: with 2, the third throws; with 0, the first does; unset means no limit. Since the
    // size of `sent` is compared, clearing `sent` grants a new allowance.
    if (channel != DataChannelState::open || (failSendAfter && sent.size() >= *failSendAfter)) {
      throw std::runtime_error("Data channel not open");
    }
    sent.push_back(envelope);
  }
  void configureControlChannelGuard(std::shared_ptr<ControlChannelGuard> configured) override {
    // Null is accepted and clears the guard, which signsWith() then reports as false.
    guard = std::move(configured);
  }
  EventStream<ReceivedDataMessage> receiveDataMessages() override { return received.subscribe(); }
  EventStream<ICECandidateMessage> localICECandidates() override {
    return iceCandidates.subscribe();
  }
  void attachVideoSource(std::shared_ptr<VideoFrameSource>) override {}
  void sendVideoFrame(const VideoFrameData&) override {}
  EventStream<SharedVideoFrame> receivedVideoFrames() override { return videoFrames.subscribe(); }
  StreamDiagnostics streamDiagnostics() const override { return diagnostics; }
  std::int64_t videoFrameSubscriberCount() const override { return 0; }
  EventStream<ConnectionState> connectionStateUpdates() override {
    return connectionStates.subscribeWith(connection);
  }
  EventStream<DataChannelState> dataChannelStateUpdates() override {
    return channelStates.subscribeWith(channel);
  }
  EventStream<DataChannelState> videoChannelStateUpdates() override {
    // Shares the broadcaster of the data channel, so setChannel() is seen by subscribers of both.
    // Unlike the data channel's updates, no current state is passed in at subscription.
    return channelStates.subscribe();
  }
  void configureVideoTransport(bool fragmentation, bool fec) override {
    videoTransport = {fragmentation, fec};
  }
  std::uint64_t videoBufferedAmount() const override { return buffered; }
  bool isAuthenticatedConnection(std::uint64_t generation) const override {
    return generation == authenticatedConnection;
  }
  // Promotion always succeeds and moves the authentication: after promoteConnection(2), generation
  // 2 is authenticated and generation 1 no longer is.
  bool promoteConnection(std::uint64_t generation) override {
    promotions.push_back(generation);
    authenticatedConnection = generation;
    return true;
  }

  // As with setChannel(), the field changes before the broadcast, so a getter called in response
  // agrees with the event.
  void setConnection(ConnectionState state) {
    connection = state;
    connectionStates.send(state);
  }
  void setChannel(DataChannelState state) {
    channel = state;
    channelStates.send(state);
  }
  std::vector<DataChannelMessageKind> sentKinds() const {
    std::vector<DataChannelMessageKind> kinds;
    for (auto& e : sent) kinds.push_back(e.kind);
    return kinds;
  }

  ConnectionState connection = ConnectionState::idle;
  PeerConnectionState peer = PeerConnectionState::new_;
  DataChannelState channel = DataChannelState::closed;
  StreamDiagnostics diagnostics;
  std::uint64_t buffered = 0;
  std::vector<Uuid> prepared;
  std::vector<ICECandidateMessage> candidates;
  std::vector<std::uint64_t> promotions;
  std::vector<DataChannelEnvelope> sent;
  std::optional<std::size_t> failSendAfter;
  // A leftover of an earlier session until the coordinator configures (or clears) it.
  std::shared_ptr<ControlChannelGuard> guard =
      std::make_shared<ControlChannelGuard>(Uuid::random(), "stale");
  std::optional<std::pair<bool, bool>> videoTransport;
  bool failPrepare = false;
  int closes = 0;
  // The one connection that authenticated (the client's); messages of others are a stranger's.
  std::uint64_t authenticatedConnection = 1;
  Broadcaster<ReceivedDataMessage> received{64};
  Broadcaster<ICECandidateMessage> iceCandidates{8};
  Broadcaster<SharedVideoFrame> videoFrames{8};
  Broadcaster<ConnectionState> connectionStates{64};
  Broadcaster<DataChannelState> channelStates{64};
};

// Plays the signaling server. deliver() brings in a client's message, while `sent` and `answers`
// hold what the coordinator replied, each with the connection it was addressed to.
class FakeSignaling : public SessionCoordinatorSignaling {
 public:
  struct Sent {
    VersionedSignalingMessage message;
    std::optional<std::uint64_t> replyOn;
  };
  void setLocalPeer(const SignalingPeer& peer) override { localPeer = peer; }
  std::uint16_t startListening(std::uint16_t port) override {
    // The port is recorded even when listening then fails. The requested port is returned as it
    // is, so 0 comes back as 0 and not as a port chosen by the system.
    listenPorts.push_back(port);
    if (failListen) throw SignalingError(SignalingError::Kind::listenerFailed);
    listening = true;
    return port;
  }
  bool supportsTLSListening() const override { return true; }
  std::uint16_t startTLSListening(const std::string& pin, std::uint16_t port) override {
    // Only the pin is kept. The TLS listener neither adds to listenPorts nor sets `listening`,
    // which describe the plain listener alone.
    tlsPins.push_back(pin);
    if (failTLS) throw SignalingError(SignalingError::Kind::tlsConfigurationInvalid);
    return port;
  }
  SignalingMessageStream receiveMessages() override { return stream->subscribe(); }
  void stopListening() override {
    listening = false;
    ++stops;
  }
  void disconnect() override {
    // Finishing ends the stream for its present readers. A new broadcaster must take its place, or
    // a coordinator that starts again would subscribe to a finished stream; deliver() follows the
    // pointer and reaches the new one.
    stream->finish();
    stream = std::make_shared<Broadcaster<SignalingStreamItem>>(64);
  }
  void dropCurrentConnection() override { ++drops; }
  asio::awaitable<void> sendSignalingMessage(VersionedSignalingMessage message,
                                             std::optional<std::uint64_t> replyOn) override {
    // Failed sends leave no trace in `sent`.
    if (failSends) throw SignalingError(SignalingError::Kind::notConnected);
    sent.push_back({std::move(message), replyOn});
    co_return;
  }
  asio::awaitable<void> sendAnswer(SessionAnswerMessage answer, ClientIdentity to,
                                   std::optional<std::uint64_t> replyOn) override {
    if (failAnswer) throw SignalingError(SignalingError::Kind::notConnected);
    answers.push_back({std::move(answer), std::move(to), replyOn});
    // Runs after the answer is recorded but before sendAnswer() returns, so a test can have the
    // client react, for example by connecting, before the coordinator has got past its co_await.
    if (onAnswer) onAnswer();
    co_return;
  }
  // Goes to the current stream only. Pass another connectionID to make a message arrive from a
  // different connection.
  void deliver(VersionedSignalingMessage message, std::uint64_t connectionID = 1) {
    stream->send(SignalingStreamItem{std::move(message), std::nullopt, connectionID});
  }
  std::vector<SignalingMessageKind> sentKinds() const {
    std::vector<SignalingMessageKind> kinds;
    for (auto& s : sent) kinds.push_back(s.message.envelope.kind());
    return kinds;
  }

  struct Answer {
    SessionAnswerMessage answer;
    ClientIdentity to;
    std::optional<std::uint64_t> replyOn;
  };
  std::shared_ptr<Broadcaster<SignalingStreamItem>> stream =
      std::make_shared<Broadcaster<SignalingStreamItem>>(64);
  std::optional<SignalingPeer> localPeer;
  std::vector<std::uint16_t> listenPorts;
  std::vector<std::string> tlsPins;
  std::vector<Sent> sent;
  std::vector<Answer> answers;
  // What the client does the moment the answer reaches it.
  std::function<void()> onAnswer;
  bool listening = false;
  bool failListen = false;
  bool failTLS = false;
  bool failSends = false;
  bool failAnswer = false;
  int drops = 0;
  int stops = 0;
};

// Whether what the guard signs verifies with the token (it spends one outbound counter).
inline bool signsWith(const std::shared_ptr<ControlChannelGuard>& guard, const std::string& token) {
  // A cleared guard counts as not signing, so callers can pass the manager's guard without a check
  // of their own.
  if (!guard) return false;
  // The probe message uses the guard's own session ID, so a mismatch of sessions cannot be the
  // cause of a false; what is tested is the token.
  const auto signedEnvelope = guard->sign(DataChannelEnvelope::requestKeyframe(guard->sessionID()));
  // When sign() yields no envelope the result is false too.
  return signedEnvelope.envelope && signedEnvelope.envelope->hasValidAuthentication(token);
}

// Takes the hooks the coordinator installs and keeps them callable, so a test plays a client's
// control request by invoking onQualityAdjust, onKeyframeRequest or onSetActiveDisplays directly.
class FakeRouter : public SessionControlRouter {
 public:
  void setLockStateProvider(std::function<HostLockState()> provider) override {
    lockStateProvider = std::move(provider);
  }
  void startListening(std::shared_ptr<ControlChannelGuard> guard) override {
    // The guard must not be null. Reading its session ID beside std::move is fine, as the move is
    // only a cast here and the pointer is taken over inside emplace_back, after both arguments are
    // evaluated. Entries outlive stopListening(), so a guard from an ended session can still be
    // examined.
    armed.emplace_back(guard->sessionID(), std::move(guard));
    listening = true;
  }
  void stopListening() override {
    listening = false;
    ++stops;
  }
  void setOnQualityAdjust(std::function<void(StreamQualityPreset)> hook) override {
    onQualityAdjust = std::move(hook);
  }
  void setOnKeyframeRequest(std::function<void()> hook) override {
    onKeyframeRequest = std::move(hook);
  }
  void setOnSetActiveDisplays(
      std::function<asio::awaitable<void>(SetActiveDisplaysMessage)> hook) override {
    onSetActiveDisplays = std::move(hook);
  }
  std::function<HostLockState()> lockStateProvider;
  std::vector<std::pair<Uuid, std::shared_ptr<ControlChannelGuard>>> armed;
  bool listening = false;
  int stops = 0;
  std::function<void(StreamQualityPreset)> onQualityAdjust;
  std::function<void()> onKeyframeRequest;
  std::function<asio::awaitable<void>(SetActiveDisplaysMessage)> onSetActiveDisplays;
};

// Counts calls and nothing else; starts and stops need not pair up, so a test compares both
// numbers.
class FakeStreaming : public SessionStreamingControl {
 public:
  void startCoordinating() override { ++starts; }
  void stopCoordinating() override { ++stops; }
  void handleDisplayRestart() override { ++restarts; }
  int starts = 0, stops = 0, restarts = 0;
};

// Hands out one non-null receiver for its whole life, which is what makes
// FakeCaptureEngine::audioReceiverSet turn true when the coordinator passes it on.
class FakeAudio : public SessionAudioPipeline {
 public:
  std::shared_ptr<CaptureAudioReceiver> captureReceiver() override { return receiver; }
  asio::awaitable<void> activate(Uuid sessionID, bool preferOpus, Send sendFn) override {
    activations.emplace_back(sessionID, preferOpus);
    // Kept so that a test can send audio the way the pipeline would. deactivate() empties it, so a
    // set `send` means audio is active.
    send = std::move(sendFn);
    co_return;
  }
  asio::awaitable<void> deactivate() override {
    ++deactivations;
    send = nullptr;
    co_return;
  }
  struct Receiver : CaptureAudioReceiver {
    void didCaptureAudioBuffer(const std::shared_ptr<const AudioSampleBuffer>&) override {}
  };
  std::shared_ptr<CaptureAudioReceiver> receiver = std::make_shared<Receiver>();
  std::vector<std::pair<Uuid, bool>> activations;
  Send send;
  int deactivations = 0;
};

// Captures the system log lines of one test.
class LogCapture {
 public:
  // The sink belongs to the whole process and holds `this`, so have just one LogCapture at a time
  // and let it outlive the code whose lines it collects.
  LogCapture() {
    Logger::setMinimumLevel(LogLevel::debug);
    // Level and the two other fields are dropped; only the message text can be searched.
    Logger::setSink([this](LogLevel, const std::string&, const std::string&,
                           const std::string& message) { lines.push_back(message); });
  }
  ~LogCapture() {
    // The sink goes first, since it points into this object. The level returns to info, not to
    // whatever it was before.
    Logger::setSink(nullptr);
    Logger::setMinimumLevel(LogLevel::info);
  }
  // Matches any part of a line, unlike CoordinatorHarness::hasEvent(), which wants the whole
  // message.
  bool contains(const std::string& text) const {
    for (const auto& l : lines) {
      if (l.find(text) != std::string::npos) return true;
    }
    return false;
  }
  std::vector<std::string> lines;
};

// The token offer() uses by default; a guard made for such a session can be checked against it
// with signsWith().
inline constexpr const char* kToken =
    "8f3a1c5e7b9d2f4a6c8e0b1d3f5a7c9e2b4d6f8a0c1e3b5d7f9a2c4e6b8d0f1a";
// Default of both trustClient() and message(), so a trusted client matches its stored fingerprint.
// Pass a different one to either to get a mismatch.
inline constexpr const char* kClientFingerprint =
    "1f2e3d4c5b6a79880123456789abcdef0123456789abcdef0123456789abcdef";

// One coordinator over the fakes, on one io_context in virtual time.
class CoordinatorHarness {
 public:
  // The coordinator's wall clock (the control-channel guard's freshness window reads it).
  std::function<Date()> wallClock = &Date::now;

  // Builds the control-channel router the coordinator gets instead of the fake one.
  using RouterFactory = std::function<std::shared_ptr<SessionControlRouter>(CoordinatorHarness&)>;

  // A router factory runs after the fakes and the trust store exist but before the coordinator
  // does, so it may use those fields and must not touch `coordinator`.
  explicit CoordinatorHarness(const std::string& name, const RouterFactory& makeRouter = nullptr) {
    // Name and process ID keep test programs running side by side out of each other's stores.
    storeDirectory = std::filesystem::temp_directory_path() /
                     ("norvane-session-test-" + name + "-" + std::to_string(::getpid()));
    // Process IDs are reused, so a crashed run may have left a folder of this name. It has to go
    // before the store opens, or the test would start with peers already trusted.
    std::filesystem::remove_all(storeDirectory);
    std::filesystem::create_directories(storeDirectory);
    trustStore = std::make_shared<PersistentTrustedPeerStore>(storeDirectory);
    trustGate = std::make_shared<PeerTrustGate>(trustStore);
    HostSessionCoordinatorServices services;
    services.hostIdentity = HostIdentity{Uuid::random(), "Test Host",          "PC",       "Linux",
                                         "0.1",          std::string(64, 'a'), Date::now()};
    services.captureEngine = capture;
    services.encoderPipeline = encoder;
    services.displayLayoutProvider = layout;
    services.permissionService = permissions;
    services.webRTCSessionManager = manager;
    services.peerTrustGate = trustGate;
    services.streamingCoordinator = streaming;
    services.inputCommandRouter = makeRouter ? makeRouter(*this) : router;
    services.eventLogStore = eventLog;
    services.signalingService = signaling;
    services.sessionModeController = modeController;
    services.performanceStateController = performance;
    services.ensureDiscoveryAdvertising = [this]() -> asio::awaitable<void> {
      ++advertisingEnsured;
      co_return;
    };
    HostSessionCoordinatorContext context;
    // All three roles share one executor, so work never runs in parallel and a test sees the same
    // order on each run.
    context.mainExecutor = io.get_executor();
    context.engineExecutor = io.get_executor();
    context.activityExecutor = io.get_executor();
    context.timers = timers;
    // Reads the member on every call, so a test may replace wallClock after construction.
    // advance() moves only the timers; a test of the freshness window has to move this clock
    // itself.
    context.wallClock = [this] { return wallClock(); };
    coordinator = HostSessionCoordinator::create(std::move(services), std::move(context));
  }
  ~CoordinatorHarness() {
    // The harness lets go of the coordinator first; settle() then runs what its teardown queued
    // while the fakes and the context still exist. The folder is removed last, when that work can
    // no longer write to it.
    coordinator.reset();
    settle();
    std::filesystem::remove_all(storeDirectory);
  }

  // Runs what is ready without moving virtual time; timers that are not yet due need advance().
  void settle() { timers->runReady(); }
  void advance(SteadyDuration d) { timers->advance(d); }

  // Starts the coroutine and settles once. If the work waits for a timer or a later event, the
  // returned task is still unfinished; advance the time or deliver the event, then look at it
  // again.
  template <class T>
  RecordedTask<T> run(asio::awaitable<T> work) {
    auto task = RecordedTask<T>::start(io.get_executor(), std::move(work));
    settle();
    return task;
  }

  void trustClient(const Uuid& clientID, const std::string& fingerprint = kClientFingerprint) {
    trustStore->trustPeer(
        TrustedPeer{clientID, "Client", fingerprint, Date::now(), std::nullopt, false});
  }

  // std::nullopt makes an offer without a token, as from a client that sends none.
  static SessionOfferMessage offer(const Uuid& sessionID,
                                   std::optional<std::string> token = std::string(kToken)) {
    SessionOfferMessage offer;
    offer.sessionID = sessionID;
    offer.sdp = "{}";
    offer.qualityPreset = StreamQualityPreset::quality;
    offer.sessionToken = std::move(token);
    return offer;
  }

  static VersionedSignalingMessage message(
      SignalingEvent event, const Uuid& senderID,
      std::optional<std::string> name = std::string("Laptop"),
      std::optional<std::string> fingerprint = std::string(kClientFingerprint),
      QuellbrookRole role = QuellbrookRole::client) {
    VersionedSignalingMessage m;
    m.minimumProtocolVersion = 1;
    // A new ID each time, so sending the same event twice makes two distinct messages. To test a
    // repeat, build one message and deliver it twice.
    m.envelope.id = Uuid::random();
    m.envelope.protocolVersion = 1;
    m.envelope.sentAt = Date::now();
    m.envelope.sender = SignalingPeer{senderID, role, std::move(name), std::move(fingerprint)};
    m.envelope.event = std::move(event);
    return m;
  }

  // Starts the host and brings a trusted client to streaming with an open control channel.
  Uuid startStreamingSession(const Uuid& clientID = Uuid::random(),
                             const Uuid& sessionID = Uuid::random()) {
    // The order matters: the coordinator has to be started to receive the offer, and the client
    // has to be trusted before the offer is handled.
    run(coordinator->startSession());
    trustClient(clientID);
    signaling->deliver(message(SignalingEvent::offer(offer(sessionID)), clientID));
    settle();
    // No settle() in between, so work queued by the first change already finds the channel open
    // and the connection connected.
    manager->setChannel(DataChannelState::open);
    manager->setConnection(ConnectionState::connected);
    settle();
    return sessionID;
  }

  std::vector<EventLogItem> events(const std::string& category) const {
    std::vector<EventLogItem> out;
    // The limit is above the 500 the store is built with. Walking the result backwards turns
    // newest first into oldest first, so tests can compare events in the order they happened.
    auto items = eventLog->recentItems(1000);
    for (auto it = items.rbegin(); it != items.rend(); ++it) {
      if (it->category == category) out.push_back(*it);
    }
    return out;
  }
  bool hasEvent(const std::string& category, const std::string& message) const {
    for (auto& e : events(category)) {
      if (e.message == message) return true;
    }
    return false;
  }

  // Declared ahead of the timers, which are built on it, and so destroyed after them.
  asio::io_context io;
  std::shared_ptr<VirtualTimerSource> timers = std::make_shared<VirtualTimerSource>(io);
  std::filesystem::path storeDirectory;
  std::shared_ptr<PersistentTrustedPeerStore> trustStore;
  std::shared_ptr<PeerTrustGate> trustGate;
  std::shared_ptr<FakeCaptureEngine> capture = std::make_shared<FakeCaptureEngine>();
  std::shared_ptr<FakeEncoder> encoder = std::make_shared<FakeEncoder>();
  std::shared_ptr<FakeLayoutProvider> layout = std::make_shared<FakeLayoutProvider>();
  std::shared_ptr<FakePermissionService> permissions = std::make_shared<FakePermissionService>();
  std::shared_ptr<FakeSessionManager> manager = std::make_shared<FakeSessionManager>();
  std::shared_ptr<FakeSignaling> signaling = std::make_shared<FakeSignaling>();
  std::shared_ptr<FakeRouter> router = std::make_shared<FakeRouter>();
  std::shared_ptr<FakeStreaming> streaming = std::make_shared<FakeStreaming>();
  std::shared_ptr<InMemoryEventLogStore> eventLog = std::make_shared<InMemoryEventLogStore>(500);
  std::shared_ptr<HostSessionModeController> modeController =
      std::make_shared<HostSessionModeController>(SessionControlMode::fullControl);
  std::shared_ptr<HostPerformanceStateController> performance =
      std::make_shared<HostPerformanceStateController>(AppThermalState::nominal, false);
  int advertisingEnsured = 0;
  std::shared_ptr<HostSessionCoordinator> coordinator;
};

}  // namespace norvane::test
