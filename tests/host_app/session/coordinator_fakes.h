/*
 * Lets a test play everything around the host session coordinator and read what it did from public
 * fields. Calls made by the coordinator land in counters and vectors in call order, while failure
 * flags and sets of connection ids decide how the next call turns out. What a test delivers or
 * changes takes effect once the io_context runs, so tests follow one rhythm: cause something, call
 * settle or advance, then check. The harness shares each service with the coordinator, so a test
 * can inspect or alter it at any point of a session.
 */
#pragma once

// Fakes of the coordinator's services, and a harness that runs a coordinator on one io_context
// in virtual time: every engine call, observer and timer runs when the test drives the context.

#include <gtest/gtest.h>

#include <algorithm>
#include <deque>
#include <filesystem>
#include <functional>
#include <limits>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <asio/io_context.hpp>

#include "async/recorded_task.h"
#include "async/timer_source.h"
#include "diagnostics/in_memory_event_log_store.h"
#include "discovery/bonjour_signaling_service.h"
#include "engine_fakes.h"
#include "host_app/session/host_session_coordinator.h"
#include "logging/logger.h"
#include "session_manager_fake.h"

namespace norvane::test {

// Everything the host needs is granted from the start; a test that wants a refusal edits `states`.
// Refreshing or requesting returns a bare state for the kind and neither reads nor changes that
// list.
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

// Plays the network. The two listen calls record the attempt before they fail, so retries can be
// counted; the two send calls check their flag first, so a failed send leaves no trace in `sent`
// or `answers`.
class FakeSignaling : public SessionCoordinatorSignaling {
 public:
  // As the service's: its intake budget bounds what waits, not the stream.
  static constexpr std::size_t kUnbounded = std::numeric_limits<std::size_t>::max();
  struct Sent {
    VersionedSignalingMessage message;
    std::optional<std::uint64_t> replyOn;
  };
  void setLocalPeer(const SignalingPeer& peer) override { localPeer = peer; }
  std::uint16_t startListening(std::uint16_t port) override {
    listenPorts.push_back(port);
    // As the service reports a port another program holds.
    if (failListen)
      throw SignalingError(SignalingError::Kind::listenerFailed, port,
                           std::make_error_code(std::errc::address_in_use));
    // Reached only when the listen succeeds, so `listening` is never true after a failed first
    // attempt. Starting the TLS listener does not touch it.
    listening = true;
    return port;
  }
  bool supportsTLSListening() const override { return true; }
  std::uint16_t startTLSListening(const std::string& pin, std::uint16_t port) override {
    tlsPins.push_back(pin);
    if (failTLS) throw SignalingError(SignalingError::Kind::tlsConfigurationInvalid);
    return port;
  }
  SignalingMessageStream receiveMessages() override { return stream->subscribe(); }
  void stopListening() override {
    listening = false;
    ++stops;
  }
  // Ends the stream for those reading it and puts a new one in place, so that a later
  // receiveMessages can subscribe again instead of getting the finished stream.
  void disconnect() override {
    stream->finish();
    stream = std::make_shared<Broadcaster<SignalingStreamItem>>(kUnbounded);
  }
  void dropCurrentConnection() override { ++drops; }
  // Counts into `drops` together with dropCurrentConnection, while `dropped` holds only the ids
  // given here. The id also becomes closed, so a later hold on it is refused.
  void dropConnection(std::uint64_t connectionID) override {
    ++drops;
    dropped.push_back(connectionID);
    closed.insert(connectionID);
  }
  // Every id counts as open until it is put in `closed`, including ids that never delivered
  // anything. A test closes a connection from the client's side by inserting its id there.
  bool isConnectionOpen(std::uint64_t connectionID) const override {
    return !closed.contains(connectionID);
  }
  // Closed is checked before a taken place, so an id in both sets reports closed. A refused hold
  // leaves `held` as it was; a granted one replaces it.
  ConnectionHold holdConnection(std::uint64_t connectionID) override {
    if (!isConnectionOpen(connectionID)) return ConnectionHold::closed;
    if (placeTakenFor.contains(connectionID)) return ConnectionHold::placeTaken;
    held = connectionID;
    return ConnectionHold::held;
  }
  // Only the holder can release: with connection 1 held, releasing 2 changes nothing.
  void releaseConnection(std::uint64_t connectionID) override {
    if (held == connectionID) held.reset();
  }
  asio::awaitable<void> sendSignalingMessage(VersionedSignalingMessage message,
                                             std::optional<std::uint64_t> replyOn) override {
    if (failSends) throw SignalingError(SignalingError::Kind::notConnected);
    sent.push_back({std::move(message), replyOn});
    co_return;
  }
  asio::awaitable<void> sendAnswer(const SessionAnswerMessage& answer, const ClientIdentity& to,
                                   std::optional<std::uint64_t> replyOn) override {
    if (failAnswer) throw SignalingError(SignalingError::Kind::notConnected);
    // The answer is recorded before `onAnswer` runs, and the callback runs before the coordinator
    // gets control back. A test can thus act as a client that reacts faster than the host goes on.
    answers.push_back({answer, to, replyOn});
    if (onAnswer) onAnswer();
    co_return;
  }
  // Only queues the message; the coordinator sees it when the context next runs. The default
  // connection 1 is also the one startStreamingSession promotes.
  void deliver(VersionedSignalingMessage message, std::uint64_t connectionID = 1,
               std::string remoteAddress = "192.0.2.1") {
    stream->send(SignalingStreamItem{std::move(message), std::nullopt, connectionID,
                                     std::move(remoteAddress), nullptr});
  }
  // Covers sendSignalingMessage only. Session answers are kept apart in `answers` and do not show
  // up here.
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
      std::make_shared<Broadcaster<SignalingStreamItem>>(kUnbounded);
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
  // The connections dropped by id, in order, and every connection no longer open.
  std::vector<std::uint64_t> dropped;
  std::set<std::uint64_t> closed;
  // The connection whose offer waits for the user.
  std::optional<std::uint64_t> held;
  // Connections whose hold finds another client's connection in the place.
  std::set<std::uint64_t> placeTakenFor;
};

// Whether what the guard signs verifies with the token (it spends one outbound counter).
inline bool signsWith(const std::shared_ptr<ControlChannelGuard>& guard, const std::string& token) {
  // A missing guard counts as not signing, and so does one that returns no envelope for the
  // request.
  if (!guard) return false;
  const auto signedEnvelope = guard->sign(DataChannelEnvelope::requestKeyframe(guard->sessionID()));
  return signedEnvelope.envelope && signedEnvelope.envelope->hasValidAuthentication(token);
}

class FakeRouter : public SessionControlRouter {
 public:
  void startListening(std::shared_ptr<ControlChannelGuard> guard) override {
    // std::move is only a cast here. The pointer is emptied when the pair is built, after
    // sessionID() has been read, whichever argument is evaluated first.
    armed.emplace_back(guard->sessionID(), std::move(guard));
    listening = true;
  }
  void stopListening() override {
    listening = false;
    ++stops;
  }
  // Keeps every arming, also after stopListening, so a test can count them and reach the guard of
  // an earlier session.
  std::vector<std::pair<Uuid, std::shared_ptr<ControlChannelGuard>>> armed;
  bool listening = false;
  int stops = 0;
};

class FakeStreaming : public SessionStreamingControl {
 public:
  void startCoordinating() override { ++starts; }
  void stopCoordinating() override { ++stops; }
  void handleDisplayRestart() override { ++restarts; }
  int starts = 0, stops = 0, restarts = 0;
};

// Captures the system log lines of one test.
class LogCapture {
 public:
  LogCapture() {
    // The sink belongs to the whole process and keeps this object's address. Only one capture may
    // be active at a time, and it has to stay where it was built.
    Logger::setMinimumLevel(LogLevel::debug);
    Logger::setSink([this](LogLevel, const std::string&, const std::string&,
                           const std::string& message) { lines.push_back(message); });
  }
  ~LogCapture() {
    // The sink goes before `lines` does. The level is set to info, not to whatever it was before
    // the capture.
    Logger::setSink(nullptr);
    Logger::setMinimumLevel(LogLevel::info);
  }
  // Matches any part of a line, so a test can leave out the variable parts of a message.
  bool contains(const std::string& text) const {
    for (const auto& l : lines) {
      if (l.find(text) != std::string::npos) return true;
    }
    return false;
  }
  // Counts lines, not occurrences: a line that contains the text twice counts once.
  std::size_t count(const std::string& text) const {
    return static_cast<std::size_t>(std::count_if(
        lines.begin(), lines.end(), [&](auto& l) { return l.find(text) != std::string::npos; }));
  }
  std::vector<std::string> lines;
};

// The reasons of the display-configuration messages sent so far, in order.
inline std::vector<std::string> configurationReasons(const FakeSessionManager& manager) {
  std::vector<std::string> out;
  for (const auto& e : manager.sent) {
    if (e.kind == DataChannelMessageKind::displayConfigurationChanged) {
      // A message without a reason still takes its place in the list, so the order and number of
      // messages stay visible.
      out.push_back(e.decodeDisplayConfigurationChanged().reason.value_or("(none)"));
    }
  }
  return out;
}

inline constexpr const char* kToken =
    "8f3a1c5e7b9d2f4a6c8e0b1d3f5a7c9e2b4d6f8a0c1e3b5d7f9a2c4e6b8d0f1a";
// The default for both trustClient and message, so a client built with the defaults presents the
// very key the store holds for it. Passing another key makes it a stranger.
inline constexpr const char* kClientFingerprint =
    "1f2e3d4c5b6a79880123456789abcdef0123456789abcdef0123456789abcdef";

// One coordinator over the fakes, on one io_context in virtual time.
class CoordinatorHarness {
 public:
  // The coordinator's wall clock (the control-channel guard's freshness window reads it).
  std::function<Date()> wallClock = &Date::now;

  // Builds the control-channel router the coordinator gets instead of the fake one.
  using RouterFactory = std::function<std::shared_ptr<SessionControlRouter>(CoordinatorHarness&)>;

  explicit CoordinatorHarness(const std::string& name, const RouterFactory& makeRouter = nullptr) {
    storeDirectory = std::filesystem::temp_directory_path() /
                     ("norvane-session-test-" + name + "-" + std::to_string(::getpid()));
    // Peers are stored on disk, so a directory left by an earlier run could make a client trusted
    // that the test means to be unknown. The test's name and the process id keep parallel runs
    // apart.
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
    // The factory may use the other members, which exist by now, but not `coordinator`, which is
    // created at the end of this constructor.
    services.inputCommandRouter = makeRouter ? makeRouter(*this) : router;
    services.eventLogStore = eventLog;
    services.signalingService = signaling;
    services.sessionModeController = modeController;
    services.performanceStateController = performance;
    services.ensureDiscoveryAdvertising = [this]() -> asio::awaitable<void> {
      ++advertisingEnsured;
      co_return;
    };
    services.makeSecondaryDisplayStreamer = [this](std::uint8_t wireID,
                                                   const std::string& displayID) {
      ExtraStream made{wireID, displayID, std::make_shared<FakeCaptureEngine>(),
                       std::make_shared<FakeEncoder>()};
      // Copied when the streamer is made, so a test has to fill `failingExtraDisplays` before the
      // coordinator asks for the display. Later, it can still change the copy through `extras`.
      made.capture->failingDisplays = failingExtraDisplays;
      extras.push_back(made);
      return std::make_shared<SecondaryDisplayStreamer>(
          wireID, displayID, manager, made.capture, made.encoder,
          [](const std::shared_ptr<EncoderPipelineProtocol>&) { return nullptr; });
    };
    HostSessionCoordinatorContext context;
    // All three executors are the same context, so engine work, activities and the coordinator's
    // own steps run one after another on the test's thread.
    context.mainExecutor = io.get_executor();
    context.engineExecutor = io.get_executor();
    context.activityExecutor = io.get_executor();
    context.timers = timers;
    // Reads the member at every call, so a test can replace `wallClock` after construction.
    context.wallClock = [this] { return wallClock(); };
    coordinator = HostSessionCoordinator::create(std::move(services), std::move(context));
  }
  ~CoordinatorHarness() {
    // The coordinator goes first, and settle then runs the work it leaves queued while the
    // services are still alive. The directory is removed only when nothing is left that could
    // write to it.
    coordinator.reset();
    settle();
    std::filesystem::remove_all(storeDirectory);
  }

  // Runs what is ready without moving the time; a coroutine that sleeps needs advance.
  void settle() { timers->runReady(); }
  void advance(SteadyDuration d) { timers->advance(d); }

  template <class T>
  RecordedTask<T> run(asio::awaitable<T> work) {
    // The returned task may still be unfinished when the work waits for a timer or a later event.
    // The caller keeps it and checks it after advancing the time.
    auto task = RecordedTask<T>::start(io.get_executor(), std::move(work));
    settle();
    return task;
  }

  void trustClient(const Uuid& clientID, const std::string& fingerprint = kClientFingerprint) {
    trustStore->trustPeer(
        TrustedPeer{clientID, "Client", fingerprint, Date::now(), std::nullopt, false});
  }

  static SessionOfferMessage offer(const Uuid& sessionID,
                                   std::optional<std::string> token = std::string(kToken)) {
    // Asks for the quality preset with a minimal description. Passing nullopt as the token makes
    // the offer of a client that sends none.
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
    // Each call makes a new envelope id, so two offers for one session are still two messages. The
    // sending time is the real clock, not the harness's `wallClock`.
    VersionedSignalingMessage m;
    m.minimumProtocolVersion = 1;
    m.envelope.id = Uuid::random();
    m.envelope.protocolVersion = 1;
    m.envelope.sentAt = Date::now();
    m.envelope.sender = SignalingPeer{senderID, role, std::move(name), std::move(fingerprint)};
    m.envelope.event = std::move(event);
    return m;
  }

  // Starts the host and brings a trusted client to streaming with an open control channel,
  // authenticated on connection 1.
  Uuid startStreamingSession(const Uuid& clientID = Uuid::random(),
                             const Uuid& sessionID = Uuid::random()) {
    run(coordinator->startSession());
    // Has to come before the offer: a client the store does not know would leave the offer waiting
    // for the user's approval instead of being answered.
    trustClient(clientID);
    signaling->deliver(message(SignalingEvent::offer(offer(sessionID)), clientID));
    settle();
    manager->setChannel(DataChannelState::open);
    manager->setConnection(ConnectionState::connected);
    manager->promoteConnection(1);
    settle();
    return sessionID;
  }

  std::vector<EventLogItem> events(const std::string& category) const {
    std::vector<EventLogItem> out;
    // The log gives the newest item first; walking it backwards makes index 0 the oldest event and
    // back() the latest. Asking for 1000 exceeds the store's 500, so nothing it holds is left out.
    auto items = eventLog->recentItems(1000);
    for (auto it = items.rbegin(); it != items.rend(); ++it) {
      if (it->category == category) out.push_back(*it);
    }
    return out;
  }
  // Compares the whole message, unlike LogCapture::contains, which accepts a part.
  bool hasEvent(const std::string& category, const std::string& message) const {
    for (auto& e : events(category)) {
      if (e.message == message) return true;
    }
    return false;
  }

  // Declared first, so it is built before the timers that need it and destroyed after every other
  // member, including those with work bound to it.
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
  // Neither heat nor low power limits the preset at the start, so a throttled profile in a test
  // comes from what that test has set.
  std::shared_ptr<HostPerformanceStateController> performance =
      std::make_shared<HostPerformanceStateController>(AppThermalState::nominal, false);
  int advertisingEnsured = 0;
  // Every extra-display streamer the coordinator had made, in order, with its engines.
  struct ExtraStream {
    std::uint8_t wireID;
    std::string displayID;
    std::shared_ptr<FakeCaptureEngine> capture;
    std::shared_ptr<FakeEncoder> encoder;
  };
  std::vector<ExtraStream> extras;
  std::map<std::string, CaptureEngineError> failingExtraDisplays;
  std::shared_ptr<HostSessionCoordinator> coordinator;
};

// A new session's offer from a client with a key the host does not know.
inline VersionedSignalingMessage strangerOffer(const std::string& key,
                                               const std::string& name = "Stranger") {
  // The client id and the session are new in every call, so two offers with the same key share
  // nothing but that key and the name.
  return CoordinatorHarness::message(
      SignalingEvent::offer(CoordinatorHarness::offer(Uuid::random())), Uuid::random(), name, key);
}

}  // namespace norvane::test
