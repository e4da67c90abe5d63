#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>

#include <asio/any_io_executor.hpp>
#include <asio/awaitable.hpp>

#include "async/broadcaster.h"
#include "async/timer_source.h"
#include "json/json.h"
#include "shared_protocol/messages.h"

namespace norvane {

// Tells whether the peer at the other end of a session still answers: pings at a fixed pace,
// counts the cycles in which the last pong is older than a time-out, reports "stale" when the
// count reaches a limit and "running" again on the next pong, and answers the peer's own pings.
// How pings and pongs travel is the transport's business; its owner hands in what arrives.
// A client-side service: the host answers pings in its control-channel router.
//
// Operations are serialised by one mutex (never held while the transport runs); the ping loop
// and every send run on the given executor; every pause goes through the TimerSource.
class HeartbeatService : public std::enable_shared_from_this<HeartbeatService> {
 public:
  struct Configuration {
    double pingInterval = 0;  // seconds between cycles
    double pongTimeout = 0;   // age of the last pong beyond which a cycle counts as missed
    std::int64_t maxMissedPongs = 0;
    bool operator==(const Configuration&) const = default;
  };

  enum class HeartbeatState { idle, running, stale, stopped };

  class HeartbeatTransport {
   public:
    virtual ~HeartbeatTransport() = default;
    virtual asio::awaitable<void> sendPing(PingMessage ping) = 0;
    virtual asio::awaitable<void> sendPong(PongMessage pong) = 0;
  };

  static constexpr std::size_t kStateStreamCapacity = 256;

  static std::shared_ptr<HeartbeatService> create(Configuration configuration,
                                                  std::shared_ptr<HeartbeatTransport> transport,
                                                  asio::any_io_executor executor,
                                                  std::shared_ptr<TimerSource> timers,
                                                  std::function<Date()> wallClock = &Date::now);
  ~HeartbeatService();
  HeartbeatService(const HeartbeatService&) = delete;
  HeartbeatService& operator=(const HeartbeatService&) = delete;

  // Begins monitoring; no effect unless idle or stopped.
  void start();
  // Ends monitoring from any state; the counters stay.
  void stop();
  // Any pong counts; its fields are not read.
  void receivedPong(const PongMessage& pong);
  // Answers with a pong echoing the ping's id and send time, in every state.
  asio::awaitable<void> receivedPing(PingMessage ping);

  // The current state at once, then every change. A new call takes over: the previous stream
  // ends.
  Broadcaster<HeartbeatState>::Subscription stateUpdates();

  HeartbeatState currentState() const;
  std::uint64_t pingsSent() const;
  std::uint64_t pongsReceived() const;
  std::int64_t currentMissedPongs() const;
  const Configuration& configuration() const { return configuration_; }

 private:
  HeartbeatService(Configuration configuration, std::shared_ptr<HeartbeatTransport> transport,
                   asio::any_io_executor executor, std::shared_ptr<TimerSource> timers,
                   std::function<Date()> wallClock);
  void setStateLocked(HeartbeatState state);
  void sendPingAndCheck();
  static asio::awaitable<void> pingLoop(std::weak_ptr<HeartbeatService> weak,
                                        std::uint64_t generation);
  static asio::awaitable<void> sendPingTask(std::weak_ptr<HeartbeatService> weak,
                                            std::shared_ptr<HeartbeatTransport> transport,
                                            PingMessage ping);

  const Configuration configuration_;
  const std::shared_ptr<HeartbeatTransport> transport_;
  const asio::any_io_executor executor_;
  const std::shared_ptr<TimerSource> timers_;
  const std::function<Date()> wallClock_;

  mutable std::mutex mutex_;
  HeartbeatState state_ = HeartbeatState::idle;
  // Each start() begins a new generation; a loop of an older one ends at its next step.
  std::uint64_t loopGeneration_ = 0;
  std::optional<TimerSource::TimePoint> lastPongReceivedAt_;
  std::int64_t missedPongCount_ = 0;
  std::uint64_t totalPingsSent_ = 0;
  std::uint64_t totalPongsReceived_ = 0;
  std::shared_ptr<Broadcaster<HeartbeatState>> stateStream_;
};

NORVANE_STRING_ENUM(HeartbeatService::HeartbeatState, idle, running, stale, stopped)

}  // namespace norvane
