// The heartbeat service in virtual time: pacing, the stale rule, recovery and pongs to pings.

#include "transport/heartbeat_service.h"

#include <gtest/gtest.h>

#include <asio/io_context.hpp>

#include "async/recorded_task.h"

namespace norvane {
namespace {

using namespace std::chrono_literals;
using State = HeartbeatService::HeartbeatState;

// Stands in for the real connection and keeps what was sent. The failure check comes before the
// push, so the vectors hold successful sends only. Both methods are coroutines, so the exception
// reaches whoever awaits them.
class RecordingTransport : public HeartbeatService::HeartbeatTransport {
 public:
  asio::awaitable<void> sendPing(PingMessage ping) override {
    if (failSends) throw std::runtime_error("send failed");
    pings.push_back(ping);
    co_return;
  }
  asio::awaitable<void> sendPong(PongMessage pong) override {
    if (failSends) throw std::runtime_error("send failed");
    pongs.push_back(pong);
    co_return;
  }
  bool failSends = false;
  std::vector<PingMessage> pings;
  std::vector<PongMessage> pongs;
};

// Runs the service on virtual timers with a wall clock fixed at 100. Since that clock never moves,
// the ageing of the last pong in these tests comes from advancing the timers.
class HeartbeatTest : public ::testing::Test {
 protected:
  // Interval 5 s, time-out 12 s, stale at 2 misses.
  std::shared_ptr<HeartbeatService> make(HeartbeatService::Configuration c = {5, 12, 2}) {
    return HeartbeatService::create(c, transport, io.get_executor(), timers,
                                    [] { return Date{100}; });
  }
  // Takes what is already queued without waiting. Each call empties the queue, so the next one
  // shows only the states published since.
  std::vector<State> drain(Broadcaster<State>::Subscription& s) {
    std::vector<State> out;
    while (auto v = s.tryNext()) out.push_back(*v);
    return out;
  }
  // Declared before timers because members are initialised in order and the timer source is built
  // from io.
  asio::io_context io;
  std::shared_ptr<VirtualTimerSource> timers = std::make_shared<VirtualTimerSource>(io);
  std::shared_ptr<RecordingTransport> transport = std::make_shared<RecordingTransport>();
};

TEST_F(HeartbeatTest, PingsAtItsPaceAndTurnsStaleWithoutPongs) {
  auto service = make();
  auto states = service->stateUpdates();
  // A new subscriber receives the current state at once, before anything has changed.
  EXPECT_EQ(drain(states), std::vector<State>{State::idle});
  service->start();
  timers->runReady();
  EXPECT_EQ(transport->pings.size(), 1u);  // the first cycle runs at once
  EXPECT_EQ(service->pingsSent(), 1u);
  service->start();  // already running: nothing
  EXPECT_EQ(drain(states), std::vector<State>{State::running});

  // Misses count only once the last pong (start) is more than 12 s old: cycles at 15 s and 20 s.
  timers->advance(10s);
  EXPECT_EQ(service->currentMissedPongs(), 0);
  timers->advance(5s);
  EXPECT_EQ(service->currentMissedPongs(), 1);
  EXPECT_EQ(service->currentState(), State::running);
  // The second miss, at 20 s, reaches the configured limit of 2.
  timers->advance(5s);
  EXPECT_EQ(service->currentState(), State::stale);
  EXPECT_EQ(drain(states), std::vector<State>{State::stale});
  timers->advance(5s);  // still pinging and counting while stale
  EXPECT_EQ(service->currentMissedPongs(), 3);
  // One ping each at 0, 5, 10, 15, 20 and 25 s.
  EXPECT_EQ(transport->pings.size(), 6u);

  service->receivedPong(PongMessage{Uuid::random(), Date{1}, Date{2}});  // any pong counts
  EXPECT_EQ(service->currentState(), State::running);
  EXPECT_EQ(service->currentMissedPongs(), 0);
  EXPECT_EQ(drain(states), std::vector<State>{State::running});
}

TEST_F(HeartbeatTest, StopEndsTheLoopAndARestartKeepsTheTotals) {
  auto service = make();
  auto states = service->stateUpdates();
  service->stop();  // from idle
  // Stopping a service that never ran still publishes the change.
  EXPECT_EQ(drain(states), (std::vector<State>{State::idle, State::stopped}));
  service->start();
  timers->runReady();
  timers->advance(12s);
  service->stop();
  // With cycles at 0, 5 and 10 s this is 3. The next 60 s would add more if the loop were still
  // alive.
  const auto sent = transport->pings.size();
  timers->advance(60s);
  EXPECT_EQ(transport->pings.size(), sent);
  service->receivedPong(PongMessage{});  // counted, state stays stopped
  EXPECT_EQ(service->pongsReceived(), 1u);
  EXPECT_EQ(service->currentState(), State::stopped);

  service->start();
  timers->runReady();
  EXPECT_EQ(service->currentMissedPongs(), 0);
  // The restart pings at once and adds to the old total, giving 3 + 1 = 4.
  EXPECT_EQ(service->pingsSent(), sent + 1);
}

// With interval 1 s, time-out 2 s and a limit of one miss, the last pong is exactly 2 s old at the
// second cycle, which is not yet late. At 3 s it is, and that single miss makes the service stale.
// This also shows that a throwing send does not end the loop.
TEST_F(HeartbeatTest, FailedSendsAreNotCountedButStalenessStillComes) {
  transport->failSends = true;
  auto service = make({1, 2, 1});
  service->start();
  timers->runReady();
  timers->advance(3s);
  EXPECT_EQ(service->pingsSent(), 0u);
  EXPECT_EQ(service->currentState(), State::stale);
}

TEST_F(HeartbeatTest, AnswersPingsInEveryState) {
  auto service = make();
  const PingMessage ping{Uuid::random(), Date{42.5}, std::int64_t{3}};
  // receivedPing returns a coroutine, so it is started on the executor, and the pong is checked
  // only after runReady has driven it.
  auto answered = RecordedTask<void>::start(io.get_executor(), service->receivedPing(ping));
  timers->runReady();
  ASSERT_TRUE(answered.succeeded());
  ASSERT_EQ(transport->pongs.size(), 1u);
  EXPECT_EQ(transport->pongs[0].id, ping.id);
  EXPECT_EQ(transport->pongs[0].sentAt, ping.sentAt);
  // The pong echoes the ping's id and send time, while its receive time comes from the injected
  // clock.
  EXPECT_EQ(transport->pongs[0].receivedAt, Date{100});
  // The service was never started, and answering a ping must not start it.
  EXPECT_EQ(service->currentState(), State::idle);
}

TEST_F(HeartbeatTest, ANewSubscriberTakesOverTheStream) {
  auto service = make();
  auto first = service->stateUpdates();
  auto second = service->stateUpdates();
  service->start();
  timers->runReady();
  // The first stream still hands out the idle state queued before the takeover, but not the
  // running state that follows.
  EXPECT_EQ(drain(first), std::vector<State>{State::idle});
  EXPECT_TRUE(first.isEnded());
  EXPECT_EQ(drain(second), (std::vector<State>{State::idle, State::running}));
}

}  // namespace
}  // namespace norvane
