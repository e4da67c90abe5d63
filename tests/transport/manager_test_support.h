/*
 * Lets a test drive a WebRTCSessionManager without any network. The fixture gives the manager a
 * provider that builds and keeps a scripted peer connection per call, and that connection builds
 * and keeps its channels. What the manager sends is recorded in the channels; events go the other
 * way when the test calls methods such as `report`, `setState` or `receive`, which call the
 * delegate directly on the test's thread. Coroutines advance only while the test runs `io`, so a
 * session has to be prepared through `run` before there is a connection to script.
 */
#pragma once

// Scripted stand-ins for the peer connection and its channels, a log capture, and helpers to run
// the manager's coroutines from a test thread.

#include <gtest/gtest.h>

#include <asio.hpp>

#include <algorithm>
#include <chrono>
#include <functional>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "../permissions/test_support.h"
#include "async/executors.h"
#include "logging/logger.h"
#include "transport/peer_connection_interfaces.h"
#include "transport/webrtc_session_manager.h"

namespace norvane::manager_test {

using namespace std::chrono_literals;

// Records payloads instead of sending them. Sends are not checked against the state, so a payload
// is taken even while the channel is connecting or closed; refusals come only from `acceptSends`
// and `setConnectionOpen`.
class FakeDataChannel : public DataChannelProtocol {
 public:
  explicit FakeDataChannel(std::string label) : label_(std::move(label)) {}

  std::string label() const override { return label_; }
  DataChannelState readyState() const override {
    std::lock_guard lock(mutex_);
    return state_;
  }
  std::uint64_t bufferedAmount() const override {
    std::lock_guard lock(mutex_);
    return buffered_;
  }
  bool send(Bytes data) override { return take(std::nullopt, std::move(data)); }
  bool sendOnConnection(std::uint64_t generation, Bytes data) override {
    return take(generation, std::move(data));
  }
  // Reports `closed` before returning, and does so again on every further call.
  void close() override {
    ++closeCount;
    setState(DataChannelState::closed);
  }
  void setDelegate(std::weak_ptr<DataChannelDelegate> delegate) override {
    std::lock_guard lock(mutex_);
    delegate_ = std::move(delegate);
  }

  // Reports like the LAN channel: state stored, then the delegate called without a lock.
  void setState(DataChannelState state) {
    // The delegate is locked into a strong pointer under the mutex but called after its release.
    // It may call `send` or `readyState` from the callback, and those take the same non-recursive
    // mutex and would deadlock.
    std::shared_ptr<DataChannelDelegate> delegate;
    {
      std::lock_guard lock(mutex_);
      state_ = state;
      delegate = delegate_.lock();
    }
    if (delegate) delegate->dataChannelDidChangeState(*this, state);
  }
  // Delivers on the calling thread, whatever the channel's state. Without a living delegate the
  // data is dropped.
  void receive(const Bytes& data, std::uint64_t generation = 0) {
    std::shared_ptr<DataChannelDelegate> delegate;
    {
      std::lock_guard lock(mutex_);
      delegate = delegate_.lock();
    }
    if (delegate) delegate->dataChannelDidReceiveFrame(*this, data, generation);
  }
  // Reports the end of one connection only; the channel's own state stays as it was.
  void endConnection(std::uint64_t generation) {
    std::shared_ptr<DataChannelDelegate> delegate;
    {
      std::lock_guard lock(mutex_);
      delegate = delegate_.lock();
    }
    if (delegate) delegate->dataChannelConnectionDidEnd(*this, generation);
  }
  // The amount is whatever the test sets. Sends do not raise it, so backpressure has to be
  // scripted here.
  void setBufferedAmount(std::uint64_t amount) {
    std::lock_guard lock(mutex_);
    buffered_ = amount;
  }
  // -1: take every send; n: take the next n, refuse the rest.
  void acceptSends(int count) {
    // After `acceptSends(2)` two sends return true and the third false; 0 refuses at once.
    std::lock_guard lock(mutex_);
    acceptSends_ = count;
  }
  std::vector<Bytes> sent() const {
    std::lock_guard lock(mutex_);
    return sent_;
  }
  // Per sent payload, the connection it was addressed to (none: the current one).
  std::vector<std::optional<std::uint64_t>> sentTo() const {
    // Entry i belongs to entry i of `sent()`.
    std::lock_guard lock(mutex_);
    return sentTo_;
  }
  // Both lists are cleared together to keep their indexes matched. The number of sends still to be
  // accepted is untouched.
  void clearSent() {
    std::lock_guard lock(mutex_);
    sent_.clear();
    sentTo_.clear();
  }
  // Which connections are open for sends addressed to them (all, unless set).
  void setConnectionOpen(std::function<bool(std::uint64_t generation)> isOpen) {
    // Affects only `sendOnConnection`; a plain `send` names no generation and skips the check.
    std::lock_guard lock(mutex_);
    connectionOpen_ = std::move(isOpen);
  }
  // False also when a delegate was set but has since been destroyed, so tests can see that the
  // manager let go.
  bool hasDelegate() const {
    std::lock_guard lock(mutex_);
    return !delegate_.expired();
  }

  int closeCount = 0;

 private:
  const std::string label_;
  mutable std::mutex mutex_;
  DataChannelState state_ = DataChannelState::connecting;
  std::uint64_t buffered_ = 0;
  bool take(std::optional<std::uint64_t> generation, Bytes data) {
    // The predicate is copied and called without the lock, so it may use the channel itself. A
    // closed connection refuses before the budget is touched: after `acceptSends(1)`, a send to a
    // closed generation returns false and the one send is still available.
    std::function<bool(std::uint64_t)> isOpen;
    {
      std::lock_guard lock(mutex_);
      isOpen = connectionOpen_;
    }
    if (generation && isOpen && !isOpen(*generation)) return false;
    std::lock_guard lock(mutex_);
    // Negative values match neither this test nor the next, which is how -1 stays unlimited.
    if (acceptSends_ == 0) return false;
    if (acceptSends_ > 0) --acceptSends_;
    sent_.push_back(std::move(data));
    sentTo_.push_back(generation);
    return true;
  }

  int acceptSends_ = -1;
  std::vector<Bytes> sent_;
  std::vector<std::optional<std::uint64_t>> sentTo_;
  std::function<bool(std::uint64_t)> connectionOpen_;
  std::weak_ptr<DataChannelDelegate> delegate_;
};

// Every step completes at once and leaves its arguments in public fields. The state getters return
// fixed values and do not follow `report`, so code under test has to rely on the delegate calls.
class FakePeerConnection : public PeerConnectionProtocol {
 public:
  explicit FakePeerConnection(std::weak_ptr<PeerConnectionDelegate> delegate)
      : delegate_(std::move(delegate)) {}

  std::optional<SessionDescription> localDescription() const override { return local; }
  std::optional<SessionDescription> remoteDescription() const override { return remote; }
  PeerConnectionState connectionState() const override { return PeerConnectionState::new_; }
  ICEConnectionState iceConnectionState() const override { return ICEConnectionState::new_; }
  ICEGatheringState iceGatheringState() const override { return ICEGatheringState::complete; }
  asio::awaitable<SessionDescription> createOffer(
      std::optional<MediaConstraints> constraints) override {
    offerConstraints = constraints;
    co_return SessionDescription{SessionDescription::SDPType::offer, "offer-sdp"};
  }
  asio::awaitable<SessionDescription> createAnswer(
      std::optional<MediaConstraints> constraints) override {
    // Stored before the possible throw, so a test can inspect the constraints of a failed answer
    // too.
    answerConstraints = constraints;
    if (failAnswer) throw WebRTCSessionError::peerConnectionFailed("Listener bind failed: in use");
    co_return SessionDescription{SessionDescription::SDPType::answer, "answer-sdp"};
  }
  asio::awaitable<void> setLocalDescription(SessionDescription description) override {
    local = description;
    co_return;
  }
  asio::awaitable<void> setRemoteDescription(SessionDescription description) override {
    remote = description;
    co_return;
  }
  asio::awaitable<void> addICECandidate(ICECandidate candidate) override {
    candidates.push_back(candidate);
    co_return;
  }
  std::shared_ptr<DataChannelProtocol> createDataChannel(
      const DataChannelConfiguration& configuration) override {
    // Noted before the refusal, so refused requests are listed here while `channels` holds only
    // those created.
    createdConfigurations.push_back(configuration);
    if (refuseChannels) return nullptr;
    auto channel = std::make_shared<FakeDataChannel>(configuration.label);
    channels.push_back(channel);
    return channel;
  }
  void addVideoTrack(std::shared_ptr<VideoTrackProtocol>) override {}
  void removeVideoTrack(std::shared_ptr<VideoTrackProtocol>) override {}
  // Tells the delegate but leaves the channels alone; a test that wants them closed has to do that
  // itself.
  void close() override {
    ++closeCount;
    report(PeerConnectionState::closed);
  }

  // Keeps the delegate alive after its owner let go, like a report already on its way.
  void pinDelegate() { pinned_ = delegate_.lock(); }

  void report(PeerConnectionState state) {
    if (auto d = delegate_.lock()) d->peerConnectionDidChangeConnectionState(*this, state);
  }
  void reportCandidate(const ICECandidate& candidate) {
    if (auto d = delegate_.lock()) d->peerConnectionDidGenerateICECandidate(*this, candidate);
  }
  // The channel is not added to `channels`, so `channel()` will not find it; the caller keeps its
  // own pointer.
  void openRemoteChannel(const std::shared_ptr<FakeDataChannel>& channel) {
    if (auto d = delegate_.lock()) d->peerConnectionDidOpenDataChannel(*this, channel);
  }
  // Returns the first match, or null when no channel with that label was created.
  std::shared_ptr<FakeDataChannel> channel(const std::string& label) const {
    for (const auto& c : channels) {
      if (c->label() == label) return c;
    }
    return nullptr;
  }
  // Opens both channels, as the LAN connection does when its TCP connection comes up.
  void connect() {
    // The connection is reported first, then the channels in the order they were created.
    // Delegates must not create channels on this connection from the `open` callback, since that
    // would grow the vector being iterated.
    report(PeerConnectionState::connected);
    for (const auto& c : channels) c->setState(DataChannelState::open);
  }

  std::vector<DataChannelConfiguration> createdConfigurations;
  std::vector<std::shared_ptr<FakeDataChannel>> channels;
  std::vector<ICECandidate> candidates;
  std::optional<MediaConstraints> offerConstraints, answerConstraints;
  std::optional<SessionDescription> local, remote;
  bool refuseChannels = false;
  bool failAnswer = false;
  int closeCount = 0;

 private:
  std::weak_ptr<PeerConnectionDelegate> delegate_;
  std::shared_ptr<PeerConnectionDelegate> pinned_;
};

// A scripted media gate: connections are numbers, promoted by hand.
class FakeMediaGate : public MediaGate {
 public:
  // Replaces any earlier promotion and takes a new epoch each time, even for the same generation:
  // promoting 5 twice gives epochs 1 and 2.
  bool promote(std::uint64_t generation) override {
    std::lock_guard lock(mutex_);
    promoted_ = Promotion{generation, ++epoch_};
    return true;
  }
  // Goes through `currentPromotion`, so it also sets off a pending `afterNextLook` hook. The
  // overload taking a generation does not.
  bool isPromoted() const override { return currentPromotion().has_value(); }
  bool isPromoted(std::uint64_t generation) const override {
    std::lock_guard lock(mutex_);
    return promoted_ && promoted_->generation == generation;
  }
  std::optional<Promotion> currentPromotion() const override {
    std::optional<Promotion> promotion;
    std::function<void()> hook;
    {
      std::lock_guard lock(mutex_);
      promotion = promoted_;
      // Taking the hook out under the lock makes it run once, and calling it after the release
      // lets it promote. The caller still gets the older answer: with 1 promoted and a hook
      // promoting 2, it receives 1 while the gate already holds 2.
      hook = std::exchange(afterNextLook_, nullptr);
    }
    if (hook) hook();
    return promotion;
  }
  void reserveMediaChannel(const std::string& label) override {
    std::lock_guard lock(mutex_);
    reserved.push_back(label);
  }
  // Runs once, right after the next caller read the promotion: what happens between a caller's
  // look and its send.
  void afterNextLook(std::function<void()> hook) {
    std::lock_guard lock(mutex_);
    afterNextLook_ = std::move(hook);
  }

  std::vector<std::string> reserved;

 private:
  mutable std::mutex mutex_;
  std::optional<Promotion> promoted_;
  std::uint64_t epoch_ = 0;
  mutable std::function<void()> afterNextLook_;
};

// Keeps every connection and gate alive, so a test can still examine them after the manager has
// dropped them. The switches are read when a connection is made and have to be set before that.
class FakeProvider : public PeerConnectionProviding {
 public:
  ProvidedPeerConnection makePeerConnection(
      const WebRTCConfiguration& configuration,
      std::weak_ptr<PeerConnectionDelegate> delegate) override {
    // The call and its configuration are recorded before the scripted failure, so failed attempts
    // count as well.
    ++calls;
    lastConfiguration = configuration;
    if (failure) throw std::runtime_error(*failure);
    auto connection = std::make_shared<FakePeerConnection>(std::move(delegate));
    connection->refuseChannels = refuseChannels;
    connections.push_back(connection);
    // Indexes in `gates` match those in `connections` only if `withGate` was on from the first
    // call.
    if (withGate) gates.push_back(std::make_shared<FakeMediaGate>());
    return {connection, withGate ? gates.back() : nullptr};
  }
  std::shared_ptr<FakePeerConnection> last() const {
    return connections.empty() ? nullptr : connections.back();
  }

  int calls = 0;
  std::optional<std::string> failure;
  bool refuseChannels = false;
  // Connections come with a FakeMediaGate.
  bool withGate = false;
  std::optional<WebRTCConfiguration> lastConfiguration;
  std::vector<std::shared_ptr<FakePeerConnection>> connections;
  std::vector<std::shared_ptr<FakeMediaGate>> gates;
};

// The log while alive, with counts of exact lines and of prefixes.
class LogCapture : public test::LogCapture {
 public:
  std::size_t count(const std::string& message) const {
    // Held in one variable so that `begin` and `end` refer to the same snapshot.
    const auto all = lines();
    return static_cast<std::size_t>(
        std::count_if(all.begin(), all.end(), [&](const Line& l) { return l.message == message; }));
  }
  std::size_t countStarting(const std::string& prefix) const { return starting(prefix).size(); }
};

// A frame of `payloadBytes` bytes; keyframes carry parameter sets.
inline VideoFrameData testFrame(std::size_t payloadBytes, bool keyframe, std::uint64_t seq) {
  VideoFrameData frame;
  frame.isKeyframe = keyframe;
  frame.width = 1920;
  frame.height = 1080;
  frame.sequenceNumber = seq;
  // Timestamps advance at 60 frames per second: sequence number 120 gives 2.0.
  frame.presentationTimestamp = static_cast<double>(seq) / 60.0;
  if (keyframe) frame.parameterSets = Bytes{0, 0, 0, 1, 0x67, 0x42, 0, 0, 0, 1, 0x68, 0xce};
  // The fill depends on position and sequence number, so misplaced bytes or another frame's data
  // show up in a comparison. Frame 7 begins 7, 38, 69.
  frame.data.resize(payloadBytes);
  for (std::size_t i = 0; i < payloadBytes; ++i)
    frame.data[i] = static_cast<std::uint8_t>(i * 31 + seq);
  return frame;
}

// A frame without parameter sets whose "VF" packet is `packetBytes` long.
inline VideoFrameData frameOf(std::size_t packetBytes, bool keyframe, std::uint64_t seq = 1) {
  // `packetBytes` must be at least the header size, as the unsigned subtraction would otherwise
  // wrap to a huge length. A packet of header size plus 100 carries 100 data bytes; the parameter
  // sets are removed below because a keyframe's would make the packet longer.
  VideoFrameData frame = testFrame(packetBytes - VideoFrameData::headerSize, keyframe, seq);
  frame.parameterSets.reset();
  return frame;
}

// Everything queued on a subscription right now.
template <class Subscription>
auto drain(Subscription& subscription) {
  // The element type comes from what `tryNext` returns, so this fits any subscription with that
  // method. Items are taken off the queue without waiting, and a second call returns only what
  // arrived since.
  std::vector<typename decltype(subscription.tryNext())::value_type> out;
  while (auto item = subscription.tryNext()) out.push_back(std::move(*item));
  return out;
}

// Runs the coroutine on `io` from the calling thread until it ends; its result or exception is
// taken on this thread too.
template <class T>
T runOn(asio::io_context& io, asio::awaitable<T> op) {
  // The completion handlers write to these locals by reference, which is sound because the
  // function does not return before `done` is set.
  bool done = false;
  std::exception_ptr error;
  // An optional cannot hold void, so bool fills the place for such coroutines and is never read.
  std::optional<std::conditional_t<std::is_void_v<T>, bool, T>> result;
  if constexpr (std::is_void_v<T>) {
    asio::co_spawn(io, std::move(op), [&](std::exception_ptr e) {
      error = e;
      done = true;
    });
  } else {
    asio::co_spawn(io, std::move(op), [&](std::exception_ptr e, T value) {
      error = e;
      if (!e) result.emplace(std::move(value));
      done = true;
    });
  }
  while (!done) {
    // An io_context stops when it runs out of work and then returns immediately until restarted.
    // The 10 ms slice rechecks `done` regularly; there is no overall deadline, so a coroutine that
    // never ends hangs the test. Other handlers queued on `io` run here as well.
    if (io.stopped()) io.restart();
    io.run_one_for(10ms);
  }
  // Has to come before the result is read, which stays empty after an exception.
  if (error) std::rethrow_exception(error);
  if constexpr (!std::is_void_v<T>) return std::move(*result);
}

// A manager over scripted connections; its coroutines and forwarding task run on `io` when the
// test polls it.
struct FakeManagerFixture : ::testing::Test {
  template <class T>
  T run(asio::awaitable<T> op) {
    return runOn(io, std::move(op));
  }
  // Runs what is ready and returns without waiting for timers or later work.
  void poll() {
    if (io.stopped()) io.restart();
    io.poll();
  }
  // Refers to the newest connection, so a session must have been prepared first.
  std::shared_ptr<FakeDataChannel> control() const { return provider->last()->channel("control"); }
  std::shared_ptr<FakeDataChannel> video() const { return provider->last()->channel("video"); }
  // A host session whose channels are open.
  void prepareOpenHostSession() {
    // Preparing creates the connection that `connect` then opens. Work the manager queues on `io`
    // in response waits for the next `poll` or `run`.
    run(manager->prepareSession(sessionID, WebRTCSessionRole::host));
    provider->last()->connect();
  }

  // Declared first because members are destroyed in reverse order: `io` then outlives the manager,
  // which was given its executor.
  asio::io_context io;
  std::shared_ptr<FakeProvider> provider = std::make_shared<FakeProvider>();
  std::shared_ptr<WebRTCSessionManager> manager =
      WebRTCSessionManager::create(provider, WebRTCConfiguration::lanDefault, io.get_executor());
  Uuid sessionID = Uuid::fromString("6F9619FF-8B86-D011-B42D-00C04FC964FF").value();
};

}  // namespace norvane::manager_test
