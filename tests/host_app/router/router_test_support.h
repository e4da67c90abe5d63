/*
 * Runs a real HostInputCommandRouter against a fake transport and a fake injector, in one thread
 * and on virtual time. RouterHarness owns the parts and feeds envelopes into the fake transport's
 * `received` stream. It then runs whatever became ready, so a test can check replies, injected
 * commands and log lines as soon as deliver() returns. Only work given to a separate injection
 * executor may still be going on by then. A session needs arm(), then handshake(), then envelopes
 * from next(), whose counter starts again after either of the first two.
 */
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "../../permissions/test_support.h"
#include "async/executors.h"
#include "async/timer_source.h"
#include "crypto/crypto.h"
#include "diagnostics/in_memory_event_log_store.h"
#include "host_app/router/host_input_command_router.h"
#include "input_control/input_injection_error.h"
#include "json/base64.h"

namespace norvane::test {

// The transport as the router sees it: a stream of received envelopes, the pong it sends, the
// connection state, loss reports and promotions.
class RouterSessionManager : public WebRTCSessionManaging {
 public:
  Broadcaster<ReceivedDataMessage> received;
  // Holds replies as well as plain messages, since sendReply() goes through sendDataMessage(). Its
  // indexes match those of `replyGenerations` only while everything was sent as a reply.
  std::vector<DataChannelEnvelope> sent;
  std::vector<std::int64_t> lossReports;
  std::vector<std::uint64_t> promotions;
  // The connection each reply went to.
  std::vector<std::uint64_t> replyGenerations;
  // The authenticated connections; every one when unset.
  std::optional<std::set<std::uint64_t>> authenticatedConnections;
  // Only what connectionState() returns: setting it publishes nothing on connectionStateUpdates().
  ConnectionState connection = ConnectionState::connected;
  bool failSend = false;

  ConnectionState connectionState() const override { return connection; }
  PeerConnectionState peerConnectionState() const override {
    return PeerConnectionState::connected;
  }
  DataChannelState dataChannelState() const override { return DataChannelState::open; }
  MediaChannelReadiness mediaChannelReadiness() const override { return {}; }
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
  void sendDataMessage(const DataChannelEnvelope& envelope) override {
    if (failSend) throw std::runtime_error("channel closed");
    sent.push_back(envelope);
  }
  // Sends first, so with `failSend` set the exception leaves both `sent` and `replyGenerations` as
  // they were.
  void sendReply(const DataChannelEnvelope& envelope, std::uint64_t generation) override {
    sendDataMessage(envelope);
    replyGenerations.push_back(generation);
  }
  // An unset optional accepts any generation, while an empty set accepts none.
  bool isAuthenticatedConnection(std::uint64_t generation) const override {
    return !authenticatedConnections || authenticatedConnections->contains(generation);
  }
  // Ignored here: the harness hands the guard straight to the router in arm().
  void configureControlChannelGuard(std::shared_ptr<ControlChannelGuard>) override {}
  EventStream<ReceivedDataMessage> receiveDataMessages() override { return received.subscribe(); }
  EventStream<ICECandidateMessage> localICECandidates() override {
    return iceCandidates_.subscribe();
  }
  void attachVideoSource(std::shared_ptr<VideoFrameSource>) override {}
  void sendVideoFrame(const VideoFrameData&) override {}
  EventStream<SharedVideoFrame> receivedVideoFrames() override { return frames_.subscribe(); }
  StreamDiagnostics streamDiagnostics() const override { return {}; }
  std::int64_t videoFrameSubscriberCount() const override { return 0; }
  EventStream<ConnectionState> connectionStateUpdates() override {
    return connections_.subscribe();
  }
  EventStream<DataChannelState> dataChannelStateUpdates() override { return channels_.subscribe(); }
  EventStream<DataChannelState> videoChannelStateUpdates() override {
    return channels_.subscribe();
  }
  void recordClientLossReport(std::int64_t permille) override { lossReports.push_back(permille); }
  // Reports success for any generation and records repeats too, so a test can count the promotions
  // and check their order.
  bool promoteConnection(std::uint64_t generation) override {
    promotions.push_back(generation);
    return true;
  }

 private:
  // Nothing is ever sent on these four; they exist so that the subscribe methods can return a
  // stream, which then stays silent.
  Broadcaster<ICECandidateMessage> iceCandidates_;
  Broadcaster<SharedVideoFrame> frames_;
  Broadcaster<ConnectionState> connections_;
  Broadcaster<DataChannelState> channels_;
};

// Records what reaches it; can be told to fail.
class RecordingInjectionService : public InputInjectionServiceProtocol {
 public:
  std::vector<InputCommand> injected;
  int releases = 0;
  bool fail = false;

  // The failure comes before the recording, so `injected` holds only commands that succeeded. As
  // this is a coroutine, the exception reaches the caller when it awaits the result, not at the
  // call itself.
  asio::awaitable<void> inject(InputCommand command) override {
    if (fail) throw InputInjectionError::platformBridgeFailed("Failed to create key event");
    injected.push_back(std::move(command));
    co_return;
  }
  asio::awaitable<void> perform(ShortcutCommand) override { co_return; }
  void releaseHeldPointerButton() override { ++releases; }
};

// Every log line of every logger while alive, debug included, with the router's lines at hand.
class RouterLogCapture : public LogCapture {
 public:
  // The level is shared by all loggers. The destructor sets it to info whatever it was before, so
  // a second capture ending inside this one would cut off its debug lines.
  RouterLogCapture() { Logger::setMinimumLevel(LogLevel::debug); }
  ~RouterLogCapture() { Logger::setMinimumLevel(LogLevel::info); }

  // Messages of the router's category, optionally only those starting with a prefix.
  std::vector<std::string> router(const std::string& prefix = {}) const {
    std::vector<std::string> out;
    for (const auto& l : starting(prefix)) {
      if (l.category == "InputRouter") out.push_back(l.message);
    }
    return out;
  }
  // The reasons of counted refusals.
  std::vector<std::string> rejections() const {
    std::vector<std::string> out;
    // 16 is the length of "Input rejected: ", so "Input rejected: Injection failed: x" becomes
    // "Injection failed: x".
    for (auto& m : router("Input rejected: ")) out.push_back(m.substr(16));
    return out;
  }
};

// 32 random bytes become 64 hex digits.
inline std::string randomTokenHex() {
  return hexEncode(crypto::randomBytes(32));
}

// A router on a manual executor with virtual time: wall clock and watchdog clock move together.
struct RouterHarness {
  // Commands go to `service` when given, else to the recording `input`; they are injected on
  // `injection` when given, else on the manual executor with everything else.
  explicit RouterHarness(std::shared_ptr<InputInjectionServiceProtocol> service = nullptr,
                         asio::any_io_executor injection = {})
      : router(HostInputCommandRouter::create(
            service ? std::move(service) : input, manager, store, [this] { return mode; },
            HostInputCommandRouter::Environment{
                main.executor(), &timers, [this] { return wallClock; }, std::move(injection)})) {}

  // Members are built in this order and destroyed in reverse. The log comes first, to catch lines
  // from the router's construction to its end; the timers need the executor's context, and the
  // router needs everything above it.
  RouterLogCapture log;
  MainExecutor main{MainExecutor::Mode::manual};
  VirtualTimerSource timers{main.context()};
  // A fixed start keeps results independent of the day the tests run. The router and the guard
  // read it through a callback, so a change shows at their next look.
  Date wallClock{818885164.0};
  std::shared_ptr<RouterSessionManager> manager = std::make_shared<RouterSessionManager>();
  std::shared_ptr<RecordingInjectionService> input = std::make_shared<RecordingInjectionService>();
  std::shared_ptr<InMemoryEventLogStore> store = std::make_shared<InMemoryEventLogStore>(500);
  // Read through a callback as well, so a test can change the mode in the middle of a session.
  SessionControlMode mode = SessionControlMode::fullControl;
  std::shared_ptr<HostInputCommandRouter> router;
  Uuid session = Uuid::random();
  std::string token = randomTokenHex();
  // The last counter handed out by next(); 0 means none yet.
  std::uint64_t counter = 0;

  // Stopping leaves work queued on the manual executor. It is run here, while the clock, the
  // manager and the store it may use still exist.
  ~RouterHarness() {
    router->stopListening();
    timers.runReady();
  }

  void arm() { arm(token); }
  // This session's guard on the harness's wall clock, expecting `expected`.
  std::shared_ptr<ControlChannelGuard> guard(std::optional<std::string> expected) {
    // The guard's clock refers to this harness, so the guard must not be used after the harness is
    // gone.
    return std::make_shared<ControlChannelGuard>(session, std::move(expected),
                                                 [this] { return wallClock; });
  }
  // Running the ready work lets the router begin listening before the first delivery. The new
  // guard has seen no counter, so signing starts again at 1. Passing something other than `token`
  // arms a guard that handshake() does not match.
  void arm(std::optional<std::string> expected) {
    router->startListening(guard(std::move(expected)));
    timers.runReady();
    counter = 0;
  }
  void advance(double seconds) {
    // The wall clock jumps in one step before the timers run: in advance(30), a timer due after 10
    // seconds already reads a wall clock 30 seconds on.
    wallClock = wallClock.addingSeconds(seconds);
    timers.advance(durationFromSeconds(seconds));
  }

  // The envelope as sent `ageSeconds` ago by the client's clock.
  DataChannelEnvelope stamped(DataChannelEnvelope e, double ageSeconds = 0) const {
    e.timestamp = wallClock.addingSeconds(-ageSeconds);
    return e;
  }
  DataChannelEnvelope signedWith(DataChannelEnvelope e, std::uint64_t c,
                                 double ageSeconds = 0) const {
    // The time is set before signing, so the signature is made for the envelope as delivered. The
    // counter is the caller's choice and `counter` stays as it is, which lets a test repeat or
    // skip a number.
    return *stamped(std::move(e), ageSeconds).authenticated(token, c);
  }
  // Signed with the next counter.
  DataChannelEnvelope next(DataChannelEnvelope e, double ageSeconds = 0) {
    // The number is spent even if the envelope is never delivered or is refused: after a handshake
    // the first call signs with 1, the second with 2, whatever became of the first.
    return signedWith(std::move(e), ++counter, ageSeconds);
  }

  void deliver(const DataChannelEnvelope& e, std::uint64_t generation = 1) {
    manager->received.send({e, generation});
    timers.runReady();
  }
  void handshake(std::uint64_t generation = 1) {
    // Stamped but not signed: this message carries the token itself, and signed envelopes count
    // from 1 after it.
    deliver(stamped(DataChannelEnvelope::controlAuth({session, token})), generation);
    counter = 0;
  }

  // A key press without its release, and neither stamped nor signed: pass it through next() or
  // signedWith() before delivery.
  DataChannelEnvelope key(std::uint16_t code = 0, KeyboardModifierFlags modifiers = {}) const {
    return DataChannelEnvelope::inputCommand(
        {session, KeyCommand{code, KeyAction::down, modifiers}});
  }

  std::vector<std::string> events(const std::string& category) const {
    std::vector<std::string> out;
    auto items = store->recentItems(500);
    // Reverses the order recentItems() gives. Each entry reads as severity, a space and the
    // message, and comes from the event store, not from the log capture.
    std::reverse(items.begin(), items.end());
    for (const auto& item : items) {
      if (item.category == category)
        out.push_back(std::string(rawValue(item.severity)) + " " + item.message);
    }
    return out;
  }
};

}  // namespace norvane::test
