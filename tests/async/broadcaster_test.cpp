/*
 * Checks what the subscribers of a Broadcaster receive, each from its own bounded queue, whether
 * they poll with tryNext, block a thread in nextBlocking or await next() in a coroutine. The
 * AwaitingSubscriber tests run their coroutines by hand through a virtual timer source, so a sent
 * item reaches the coroutine only at the next runReady or advance. Where other threads send or
 * consume broadcast items, finish() is what ends the consumer's loop. The Observable tests apply
 * the same subscriptions to a value whose current state comes first in the queue.
 */
#include "async/broadcaster.h"

#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <asio/experimental/awaitable_operators.hpp>
#include <asio/io_context.hpp>

#include "async/executors.h"
#include "async/observable.h"
#include "async/recorded_task.h"
#include "async/timer_source.h"

namespace norvane {
namespace {

using namespace std::chrono_literals;

// Takes what is queued without waiting; an empty queue and an ended subscription stop it alike. T
// has to be named at the call, because it cannot be deduced from the nested Subscription type.
template <class T>
std::vector<T> drain(typename Broadcaster<T>::Subscription& s) {
  std::vector<T> out;
  while (auto v = s.tryNext()) out.push_back(*v);
  return out;
}

TEST(Broadcaster, EverySubscriberGetsEachItemFromSubscriptionOnInOrder) {
  Broadcaster<int> b;
  auto early = b.subscribe();
  b.send(1);
  auto late = b.subscribe();
  b.send(2);
  b.send(3);
  EXPECT_EQ(drain<int>(early), (std::vector<int>{1, 2, 3}));
  EXPECT_EQ(drain<int>(late), (std::vector<int>{2, 3}));
}

TEST(Broadcaster, FullQueueDropsItsOldestItems) {
  // With capacity 3 and 5 sent, item 4 pushes out 1 and item 5 pushes out 2, which leaves 3, 4, 5
  // and a drop count of 2. The last case fills the queue exactly and drops nothing.
  const struct {
    std::size_t capacity;
    int sent;
    std::vector<int> kept;
    std::size_t dropped;
  } cases[] = {
      {3, 5, {3, 4, 5}, 2},
      {1, 4, {4}, 3},
      {5, 5, {1, 2, 3, 4, 5}, 0},
  };
  for (const auto& c : cases) {
    Broadcaster<int> b;
    auto s = b.subscribe(c.capacity);
    for (int i = 1; i <= c.sent; ++i) b.send(i);
    EXPECT_EQ(s.queuedCount(), c.kept.size()) << c.capacity;
    EXPECT_EQ(s.droppedCount(), c.dropped) << c.capacity;
    EXPECT_EQ(drain<int>(s), c.kept) << c.capacity;
  }
}

TEST(Broadcaster, ZeroCapacityTakesTheBroadcastersDefault) {
  Broadcaster<int> b(2);
  auto s = b.subscribe(0);
  for (int i = 1; i <= 4; ++i) b.send(i);
  EXPECT_EQ(drain<int>(s), (std::vector<int>{3, 4}));
  // A default of 0 still gives a queue of one: 8 replaces 7.
  Broadcaster<int> atLeastOne(0);
  auto t = atLeastOne.subscribe();
  atLeastOne.send(7);
  atLeastOne.send(8);
  EXPECT_EQ(drain<int>(t), std::vector<int>{8});
}

TEST(Broadcaster, SlowSubscriberDoesNotHoldBackOthers) {
  Broadcaster<int> b;
  auto slow = b.subscribe(2);
  auto fast = b.subscribe(100);
  // Nobody reads during these sends, so the loop gets through only because a full queue drops
  // items instead of making send wait.
  for (int i = 0; i < 50; ++i) b.send(i);
  EXPECT_EQ(fast.queuedCount(), 50u);
  EXPECT_EQ(slow.queuedCount(), 2u);
}

TEST(Broadcaster, EndedSubscriptionsLeaveTheTable) {
  Broadcaster<int> b;
  auto kept = b.subscribe();
  {
    auto scoped = b.subscribe();
    auto cancelled = b.subscribe();
    EXPECT_EQ(b.subscriberCount(), 3u);
    b.send(1);
    cancelled.cancel();
    EXPECT_EQ(b.subscriberCount(), 2u);
    EXPECT_TRUE(cancelled.isEnded());
    EXPECT_EQ(cancelled.tryNext(), std::nullopt);  // queued items go with the cancel
    cancelled.cancel();                            // idempotent
  }
  // The scoped subscription left through its destructor; the cancelled one had already left and is
  // not counted off twice.
  EXPECT_EQ(b.subscriberCount(), 1u);

  auto moved = b.subscribe();
  auto target = b.subscribe();
  target = std::move(moved);  // the overwritten subscription ends
  // These are kept and target, which now holds the subscription that moved gave up.
  EXPECT_EQ(b.subscriberCount(), 2u);
  b.send(2);
  EXPECT_EQ(drain<int>(kept), (std::vector<int>{1, 2}));
  EXPECT_EQ(drain<int>(target), std::vector<int>{2});
}

TEST(Broadcaster, FinishEndsStreamsAfterTheirQueuedItems) {
  Broadcaster<std::string> b;
  auto s = b.subscribe();
  b.send("last");
  b.finish();
  b.send("ignored");
  EXPECT_TRUE(b.isFinished());
  // finish() empties the table at once, but s counts as ended only after its queued item has been
  // read.
  EXPECT_EQ(b.subscriberCount(), 0u);
  EXPECT_FALSE(s.isEnded());
  EXPECT_EQ(s.nextBlocking(), "last");
  EXPECT_EQ(s.nextBlocking(), std::nullopt);
  EXPECT_TRUE(s.isEnded());

  auto afterwards = b.subscribe();
  EXPECT_TRUE(afterwards.isEnded());
  // Without a time limit this would hang if a subscription made after finish() were not already
  // ended.
  EXPECT_EQ(afterwards.nextBlocking(), std::nullopt);
}

TEST(Broadcaster, SubscriptionOutlivingItsBroadcasterEnds) {
  std::optional<Broadcaster<int>::Subscription> s;
  {
    Broadcaster<int> b;
    s = b.subscribe();
    b.send(9);
  }
  // The queued item outlives the broadcaster, and the subscription ends once it is taken.
  EXPECT_EQ(s->tryNext(), 9);
  EXPECT_TRUE(s->isEnded());
  s.reset();  // cancelling against a destroyed broadcaster is harmless
}

TEST(Broadcaster, BlockingConsumerOnAnotherThreadSeesEverythingInOrder) {
  Broadcaster<int> b;
  // Room for more than the 5000 items sent, so a slow consumer thread cannot cause drops.
  auto s = b.subscribe(10000);
  std::vector<int> got;
  std::thread consumer([&] {
    while (auto v = s.nextBlocking()) got.push_back(*v);
  });
  for (int i = 0; i < 5000; ++i) b.send(i);
  b.finish();
  consumer.join();
  ASSERT_EQ(got.size(), 5000u);
  for (int i = 0; i < 5000; ++i) ASSERT_EQ(got[i], i);
  EXPECT_EQ(s.nextBlocking(10ms), std::nullopt);
}

TEST(Broadcaster, BlockingWithTimeoutGivesNothingWhenNothingCame) {
  Broadcaster<int> b;
  auto s = b.subscribe();
  const auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(s.nextBlocking(20ms), std::nullopt);
  EXPECT_GE(std::chrono::steady_clock::now() - start, 20ms);
  // An empty result alone does not mean the end: after a time-out isEnded() is still false.
  EXPECT_FALSE(s.isEnded());
}

class AwaitingSubscriber : public ::testing::Test {
 protected:
  asio::io_context context;
  VirtualTimerSource timers{context};
  Broadcaster<int> b;
};

TEST_F(AwaitingSubscriber, WakesForEachItemAndForTheEnd) {
  auto s = b.subscribe();
  std::vector<int> got;
  // The lambda needs a name that outlives the coroutine, which reaches s and got through the
  // lambda's captures.
  auto consume = [&]() -> asio::awaitable<void> {
    while (auto v = co_await s.next()) got.push_back(*v);
  };
  auto task = RecordedTask<void>::start(context.get_executor(), consume());
  // Brings the coroutine to its first wait, so that the send below has to wake it rather than find
  // it not yet started.
  timers.runReady();
  EXPECT_FALSE(task.isDone());
  b.send(1);
  timers.runReady();
  EXPECT_EQ(got, std::vector<int>{1});
  b.send(2);
  b.send(3);
  // Both items and the end are in place before the coroutine runs again, so it must take 2 and 3
  // before it sees the end.
  b.finish();
  timers.runReady();
  EXPECT_EQ(got, (std::vector<int>{1, 2, 3}));
  EXPECT_TRUE(task.succeeded());
}

TEST_F(AwaitingSubscriber, CancelledWaitLeavesItemsForTheNextOne) {
  using namespace asio::experimental::awaitable_operators;
  auto s = b.subscribe();
  // next() raced against a 1 s limit: the limit wins, next() is cancelled.
  auto race = RecordedTask<std::variant<std::optional<int>, std::monostate>>::start(
      context.get_executor(), s.next() || timers.sleep(1s));
  timers.advance(1s);
  ASSERT_TRUE(race.succeeded());
  // Index 1 is the sleep's side of the race.
  EXPECT_EQ(race.get().index(), 1u);

  b.send(5);
  // The cancelled wait must have given up its place as well, or this one would be rejected as a
  // second concurrent waiter.
  auto again = RecordedTask<std::optional<int>>::start(context.get_executor(), s.next());
  timers.runReady();
  EXPECT_EQ(again.get(), 5);
}

TEST_F(AwaitingSubscriber, DirectCancellationThrowsAborted) {
  auto s = b.subscribe();
  auto task = RecordedTask<std::optional<int>>::start(context.get_executor(), s.next());
  timers.runReady();
  task.cancel();
  timers.runReady();
  ASSERT_TRUE(task.isDone());
  // Cancelling the task throws inside the wait, whereas cancelling the subscription makes next()
  // return nothing.
  EXPECT_TRUE(task.endedAborted());
}

TEST_F(AwaitingSubscriber, EndingTheSubscriptionWakesTheWaiterWithNothing) {
  auto s = b.subscribe();
  auto task = RecordedTask<std::optional<int>>::start(context.get_executor(), s.next());
  timers.runReady();
  s.cancel();
  timers.runReady();
  EXPECT_EQ(task.get(), std::nullopt);
  EXPECT_EQ(b.subscriberCount(), 0u);
}

TEST_F(AwaitingSubscriber, SecondConcurrentWaiterIsRejected) {
  auto s = b.subscribe();
  auto first = RecordedTask<std::optional<int>>::start(context.get_executor(), s.next());
  timers.runReady();
  auto second = RecordedTask<std::optional<int>>::start(context.get_executor(), s.next());
  timers.runReady();
  EXPECT_THROW(second.get(), std::logic_error);
  // The rejected second waiter must leave the first one's wake-up intact.
  b.send(4);
  timers.runReady();
  EXPECT_EQ(first.get(), 4);
}

TEST(AwaitingSubscriberLifetime, DestroyedContextReleasesAWaiterThatOwnsItsSubscription) {
  // The coroutine owns the subscription and the subscription's stream holds the coroutine's
  // wake-up: only the context's shutdown can break that cycle (the sanitizer build checks it).
  Broadcaster<int> b;
  // Declared outside the context's scope, like b, because the coroutine frame still uses both
  // while the context is being destroyed.
  bool frameDestroyed = false;
  struct Flag {
    bool* flag;
    ~Flag() { *flag = true; }
  };
  {
    asio::io_context context;
    auto consume = [&]() -> asio::awaitable<void> {
      Flag f{&frameDestroyed};
      auto s = b.subscribe();
      while (co_await s.next()) {
      }
    };
    auto task = RecordedTask<void>::start(context.get_executor(), consume());
    // Runs the coroutine up to its wait without blocking; nothing is ever sent, so it stays
    // suspended there.
    context.poll();
    EXPECT_EQ(b.subscriberCount(), 1u);
  }
  EXPECT_TRUE(frameDestroyed);
  EXPECT_EQ(b.subscriberCount(), 0u);
}

TEST(AwaitingSubscriberThreads, ItemsSentFromOtherThreadsReachACoroutineOnTheMainExecutor) {
  MainExecutor main;
  Broadcaster<int> b;
  // Holds all 400 items, so the total does not depend on how fast the coroutine reads.
  auto s = b.subscribe(1000);
  auto add = [&]() -> asio::awaitable<long> {
    long total = 0;
    while (auto v = co_await s.next()) {
      EXPECT_TRUE(main.runningInThisThread());
      total += *v;
    }
    co_return total;
  };
  auto sum = main.spawn(add());
  std::vector<std::thread> senders;
  for (int t = 0; t < 4; ++t) {
    senders.emplace_back([&] {
      for (int i = 1; i <= 100; ++i) b.send(i);
    });
  }
  for (auto& t : senders) t.join();
  // Only after the joins, since items sent after finish() are ignored and would be missing from
  // the sum.
  b.finish();
  // Each of the four threads sends 1 to 100, which adds up to 5050.
  EXPECT_EQ(sum.get(), 4 * 5050);
}

TEST(Observable, SubscribersStartFromTheCurrentValueThenSeeEverySet) {
  Observable<std::string> state("idle");
  EXPECT_EQ(state.get(), "idle");
  state.set("connecting");
  auto s = state.subscribe();
  state.set("connected");
  state.set("connected");  // equal values are published too
  EXPECT_EQ(state.get(), "connected");
  EXPECT_EQ(drain<std::string>(s),
            (std::vector<std::string>{"connecting", "connected", "connected"}));
  EXPECT_EQ(state.subscriberCount(), 1u);
}

TEST(Observable, SmallQueueKeepsTheLatestValue) {
  Observable<int> level(0);
  // The starting value 0 takes the only place, and each set then replaces what is there.
  auto s = level.subscribe(1);
  for (int i = 1; i <= 10; ++i) level.set(i);
  EXPECT_EQ(drain<int>(s), std::vector<int>{10});
}

TEST(Observable, NoSetIsMissedBetweenReadingAndSubscribing) {
  Observable<int> counter(0);
  std::atomic<bool> stop{false};
  std::thread writer([&] {
    for (int i = 1; !stop; ++i) counter.set(i);
  });
  for (int round = 0; round < 200; ++round) {
    // The writer never pauses, so the queue is made very large: a dropped item would look like a
    // missed set.
    auto s = counter.subscribe(1000000);
    auto first = s.tryNext();
    ASSERT_TRUE(first.has_value());
    int previous = *first;
    for (int k = 0; k < 5; ++k) {
      auto v = s.nextBlocking(5s);
      ASSERT_TRUE(v.has_value());
      // Reading the current value and joining the subscribers must be one step. A set falling
      // between them would show here as a gap or a repeat.
      ASSERT_EQ(*v, previous + 1);  // consecutive: nothing skipped, nothing repeated
      previous = *v;
    }
  }
  stop = true;
  writer.join();
}

}  // namespace
}  // namespace norvane
