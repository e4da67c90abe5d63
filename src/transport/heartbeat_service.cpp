/*
 * Watches a peer through a detached coroutine: start spawns pingLoop, and each cycle spawns one
 * send and then compares the last pong's age with the time-out. receivedPong resets the count
 * those cycles raise. The detached coroutines hold weak references, so a sleeping loop does not
 * keep the service alive. A generation number, changed by start and stop, retires old loops; the
 * mutex guards it together with the state, counters and stream.
 */
#include "transport/heartbeat_service.h"

#include <chrono>
#include <utility>

#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>

namespace norvane {

// Shared ownership is required, since start relies on weak_from_this. The private constructor is
// out of make_shared's reach, hence the plain new.
std::shared_ptr<HeartbeatService> HeartbeatService::create(
    Configuration configuration, std::shared_ptr<HeartbeatTransport> transport,
    asio::any_io_executor executor, std::shared_ptr<TimerSource> timers,
    std::function<Date()> wallClock) {
  return std::shared_ptr<HeartbeatService>(
      new HeartbeatService(configuration, std::move(transport), std::move(executor),
                           std::move(timers), std::move(wallClock)));
}

HeartbeatService::HeartbeatService(Configuration configuration,
                                   std::shared_ptr<HeartbeatTransport> transport,
                                   asio::any_io_executor executor,
                                   std::shared_ptr<TimerSource> timers,
                                   std::function<Date()> wallClock)
    : configuration_(configuration),
      transport_(std::move(transport)),
      executor_(std::move(executor)),
      timers_(std::move(timers)),
      wallClock_(wallClock ? std::move(wallClock) : std::function<Date()>(&Date::now)) {}

HeartbeatService::~HeartbeatService() {
  if (stateStream_) stateStream_->finish();
}

// The caller holds mutex_, which is not recursive.
void HeartbeatService::setStateLocked(HeartbeatState state) {
  state_ = state;
  if (stateStream_) stateStream_->send(state);
}

void HeartbeatService::start() {
  std::uint64_t generation;
  {
    std::lock_guard lock(mutex_);
    // Stale is refused too: its loop still runs, and a second one would double the pings.
    if (state_ != HeartbeatState::idle && state_ != HeartbeatState::stopped) return;
    missedPongCount_ = 0;
    // Counting from the start gives the peer a full time-out before the first miss.
    lastPongReceivedAt_ = timers_->now();
    setStateLocked(HeartbeatState::running);
    generation = ++loopGeneration_;
  }
  asio::co_spawn(executor_, pingLoop(weak_from_this(), generation), asio::detached);
}

void HeartbeatService::stop() {
  std::lock_guard lock(mutex_);
  ++loopGeneration_;  // the running loop ends before its next cycle
  setStateLocked(HeartbeatState::stopped);
}

asio::awaitable<void> HeartbeatService::pingLoop(std::weak_ptr<HeartbeatService> weak,
                                                 std::uint64_t generation) {
  for (;;) {
    // Timer and pause are copied out so that self is released before the sleep; holding it would
    // keep the service alive for as long as the loop runs.
    std::shared_ptr<TimerSource> timers;
    SteadyDuration pause;
    {
      auto self = weak.lock();
      if (!self) co_return;
      {
        std::lock_guard lock(self->mutex_);
        // Start, stop, start gives generations 1, 2, 3: the first loop wakes, sees 3 instead of 1
        // and ends.
        if (self->loopGeneration_ != generation) co_return;
      }
      self->sendPingAndCheck();
      timers = self->timers_;
      pause = durationFromSeconds(self->configuration_.pingInterval);
    }
    co_await timers->sleep(pause);
  }
}

// With interval 5, time-out 12, limit 2 and the last pong at 0, the cycles at 5 and 10 pass, 15
// counts one miss and 20 the second, which makes it stale.
void HeartbeatService::sendPingAndCheck() {
  PingMessage ping{Uuid::random(), wallClock_(), std::nullopt};
  asio::co_spawn(executor_, sendPingTask(weak_from_this(), transport_, ping), asio::detached);
  std::lock_guard lock(mutex_);
  if (!lastPongReceivedAt_) return;
  const double elapsed =
      std::chrono::duration<double>(timers_->now() - *lastPongReceivedAt_).count();
  if (!(elapsed > configuration_.pongTimeout)) return;
  ++missedPongCount_;
  if (missedPongCount_ >= configuration_.maxMissedPongs && state_ != HeartbeatState::stale) {
    setStateLocked(HeartbeatState::stale);
  }
}

// Owns the transport, so a send can outlive the service; the ping is then not counted.
asio::awaitable<void> HeartbeatService::sendPingTask(std::weak_ptr<HeartbeatService> weak,
                                                     std::shared_ptr<HeartbeatTransport> transport,
                                                     PingMessage ping) {
  bool sent = false;
  try {
    co_await transport->sendPing(ping);
    sent = true;
  } catch (const std::exception&) {
    // A failed send is not counted and does not touch the state.
  }
  if (!sent) co_return;
  if (auto self = weak.lock()) {
    std::lock_guard lock(self->mutex_);
    ++self->totalPingsSent_;
  }
}

void HeartbeatService::receivedPong(const PongMessage&) {
  std::lock_guard lock(mutex_);
  lastPongReceivedAt_ = timers_->now();
  missedPongCount_ = 0;
  ++totalPongsReceived_;
  // A late pong is counted after stop too, but does not revive a stopped service.
  if (state_ == HeartbeatState::stale) setStateLocked(HeartbeatState::running);
}

asio::awaitable<void> HeartbeatService::receivedPing(PingMessage ping) {
  const PongMessage pong{ping.id, ping.sentAt, wallClock_()};
  try {
    co_await transport_->sendPong(pong);
  } catch (const std::exception&) {
    // Dropped, like a lost pong.
  }
}

Broadcaster<HeartbeatService::HeartbeatState>::Subscription HeartbeatService::stateUpdates() {
  std::lock_guard lock(mutex_);
  // Replacing and subscribing under one lock lets no state change slip between the first value and
  // the later ones.
  if (stateStream_) stateStream_->finish();
  stateStream_ = std::make_shared<Broadcaster<HeartbeatState>>(kStateStreamCapacity);
  return stateStream_->subscribeWith(state_);
}

HeartbeatService::HeartbeatState HeartbeatService::currentState() const {
  std::lock_guard lock(mutex_);
  return state_;
}

std::uint64_t HeartbeatService::pingsSent() const {
  std::lock_guard lock(mutex_);
  return totalPingsSent_;
}

std::uint64_t HeartbeatService::pongsReceived() const {
  std::lock_guard lock(mutex_);
  return totalPongsReceived_;
}

std::int64_t HeartbeatService::currentMissedPongs() const {
  std::lock_guard lock(mutex_);
  return missedPongCount_;
}

}  // namespace norvane
