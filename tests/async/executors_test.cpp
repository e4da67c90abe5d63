#include "async/executors.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <future>
#include <mutex>
#include <stdexcept>
#include <system_error>
#include <thread>
#include <vector>

#include <asio/bind_cancellation_slot.hpp>
#include <asio/cancellation_signal.hpp>
#include <asio/co_spawn.hpp>
#include <asio/post.hpp>
#include <asio/this_coro.hpp>
#include <asio/use_awaitable.hpp>

#include "../support/call_on.h"
#include "../support/eventually.h"
#include "async/invoke_on.h"
#include "async/serial_queue.h"

namespace norvane {
namespace {

using namespace std::chrono_literals;

TEST(MainExecutor, RunsPostedWorkAndCoroutinesOnItsCoreThread) {
  MainExecutor main;
  EXPECT_FALSE(main.runningInThisThread());

  std::promise<std::pair<std::thread::id, bool>> seen;
  main.post([&] { seen.set_value({std::this_thread::get_id(), main.runningInThisThread()}); });
  auto [coreId, onCore] = seen.get_future().get();
  EXPECT_NE(coreId, std::this_thread::get_id());
  EXPECT_TRUE(onCore);

  auto value = main.spawn(
      []() -> asio::awaitable<std::thread::id> { co_return std::this_thread::get_id(); }());
  EXPECT_EQ(value.get(), coreId);

  auto failing = main.spawn([]() -> asio::awaitable<int> {
    throw std::runtime_error("boom");
    co_return 0;
  }());
  EXPECT_THROW(failing.get(), std::runtime_error);
}

TEST(MainExecutor, DispatchRunsInlineOnlyOnTheCoreThread) {
  MainExecutor main;
  std::promise<std::vector<int>> inlineOrder;
  main.post([&] {
    std::vector<int> order;
    main.dispatch([&] { order.push_back(1); });
    order.push_back(2);
    inlineOrder.set_value(order);
  });
  EXPECT_EQ(inlineOrder.get_future().get(), (std::vector<int>{1, 2}));

  std::promise<bool> fromOutside;
  main.dispatch([&] { fromOutside.set_value(main.runningInThisThread()); });
  EXPECT_TRUE(fromOutside.get_future().get());
}

TEST(MainExecutor, SurvivesExceptionsEscapingHandlersAndDetachedTasks) {
  MainExecutor main;
  main.post([] { throw std::runtime_error("escaped handler"); });
  main.spawnDetached(
      []() -> asio::awaitable<void> {
        throw std::runtime_error("escaped task");
        co_return;
      }(),
      "test");
  std::promise<void> stillRunning;
  main.post([&] { stillRunning.set_value(); });
  EXPECT_EQ(stillRunning.get_future().wait_for(5s), std::future_status::ready);
}

TEST(MainExecutor, StopJoinsAndDropsQueuedWork) {
  auto main = std::make_unique<MainExecutor>();
  std::promise<void> release;
  auto releaseFuture = release.get_future().share();
  std::atomic<bool> laterRan{false};
  main->post([releaseFuture] { releaseFuture.wait(); });
  main->post([&] { laterRan = true; });
  std::thread stopper([&] { main->stop(); });
  // The blocked handler may end only after the stop, or the queued one would rightly run.
  EXPECT_TRUE(test::eventually([&] { return main->context().stopped(); }, 60s, 1ms));
  release.set_value();
  stopper.join();
  main.reset();
  EXPECT_FALSE(laterRan);
}

TEST(MainExecutor, ManualModeRunsOnlyWhenPolled) {
  MainExecutor main(MainExecutor::Mode::manual);
  std::vector<int> ran;
  main.post([&] {
    ran.push_back(1);
    main.post([&] { ran.push_back(2); });
  });
  EXPECT_TRUE(ran.empty());
  EXPECT_EQ(main.poll(), 2u);
  EXPECT_EQ(ran, (std::vector<int>{1, 2}));
  EXPECT_EQ(main.poll(), 0u);
  main.post([&] { ran.push_back(3); });
  EXPECT_EQ(main.poll(), 1u);  // a context that ran dry is restarted
}

TEST(IoPool, ServesWorkPostedFromOutsideOnSeveralThreadsAtOnce) {
  // The stream's frames come from outside the network pool: they must not wait behind a handler
  // that is busy, though what that handler posts stays on its own thread.
  constexpr int kThreads = 3;
  IoPool pool(kThreads);
  std::mutex mutex;
  std::condition_variable allIn;
  int inside = 0;
  std::atomic<int> followUps{0};
  std::atomic<bool> metTheOthers{true};
  for (int i = 0; i < kThreads; ++i) {
    asio::post(pool.executor(), [&] {
      asio::post(pool.executor(), [&] { ++followUps; });
      std::unique_lock lock(mutex);
      ++inside;
      allIn.notify_all();
      // A guard against a hang, not a time the work must keep.
      if (!allIn.wait_for(lock, 60s, [&] { return inside == kThreads; })) metTheOthers = false;
    });
  }
  EXPECT_TRUE(test::eventually([&] { return followUps == kThreads; }, 60s));
  EXPECT_TRUE(metTheOthers);
}

// A call handed to a worker runs to its end even when its caller is cancelled before the worker
// took it up; the caller then ends at its next suspension. The cancellation stays on the caller's
// thread: it reaches nothing of the coroutine that runs on the worker (the thread sanitizer build
// sees that).
TEST(RunOn, TheCallRunsToItsEndWhenItsCallerIsCancelledMeanwhile) {
  MainExecutor main;
  IoPool worker(1);
  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
  // The worker is busy, so the call waits in its queue. A hang guard only.
  asio::post(worker.executor(), [released] { released.wait_for(60s); });

  std::atomic<bool> called{false};
  std::atomic<bool> resumedWithTheResult{false};
  const auto caller = [&]() -> asio::awaitable<void> {
    const auto call = [&] {
      called = true;
      return 7;
    };
    const int result = co_await runOn(worker.executor(), call);
    resumedWithTheResult = result == 7;
    co_await asio::post(asio::use_awaitable);
  };
  asio::cancellation_signal cancel;
  std::promise<std::exception_ptr> ended;
  asio::co_spawn(main.executor(), caller(),
                 asio::bind_cancellation_slot(
                     cancel.slot(), [&](std::exception_ptr error) { ended.set_value(error); }));
  // Queued after the caller's first step, which hands the call to the worker.
  test::callOn(main, [] {});
  test::callOn(main, [&] { cancel.emit(asio::cancellation_type::terminal); });
  release.set_value();

  auto end = ended.get_future();
  ASSERT_EQ(end.wait_for(60s), std::future_status::ready);
  const std::exception_ptr error = end.get();
  EXPECT_TRUE(called);
  EXPECT_TRUE(resumedWithTheResult);
  ASSERT_TRUE(error);
  try {
    std::rethrow_exception(error);
  } catch (const std::system_error& e) {
    EXPECT_EQ(e.code(), asio::error::operation_aborted);
  }
}

TEST(SerialQueue, RunsTasksOneAtATimeInSubmissionOrder) {
  IoPool pool(4);
  SerialQueue queue(pool.executor());
  constexpr int kSubmitters = 4, kPerSubmitter = 500;
  std::atomic<int> inside{0};
  std::atomic<bool> overlapped{false};
  std::vector<std::vector<int>> seen(kSubmitters);  // guarded by the queue itself
  std::atomic<int> finished{0};
  std::promise<void> allDone;

  std::vector<std::thread> submitters;
  for (int s = 0; s < kSubmitters; ++s) {
    submitters.emplace_back([&, s] {
      for (int i = 0; i < kPerSubmitter; ++i) {
        queue.post([&, s, i] {
          if (inside.fetch_add(1) != 0) overlapped = true;
          seen[s].push_back(i);
          EXPECT_TRUE(queue.runningInThisThread());
          inside.fetch_sub(1);
          if (finished.fetch_add(1) + 1 == kSubmitters * kPerSubmitter) allDone.set_value();
        });
      }
    });
  }
  for (auto& t : submitters) t.join();
  ASSERT_EQ(allDone.get_future().wait_for(10s), std::future_status::ready);
  EXPECT_FALSE(overlapped);
  for (const auto& perSubmitter : seen) {
    ASSERT_EQ(perSubmitter.size(), static_cast<std::size_t>(kPerSubmitter));
    for (int i = 0; i < kPerSubmitter; ++i) EXPECT_EQ(perSubmitter[i], i);
  }
}

TEST(SerialQueue, CoroutinesOnTheQueueInterleaveOnlyAtSuspensionPoints) {
  IoPool pool(4);
  SerialQueue queue(pool.executor());
  std::atomic<int> inside{0};
  std::atomic<bool> overlapped{false};
  auto worker = [&]() -> asio::awaitable<int> {
    int steps = 0;
    for (int i = 0; i < 200; ++i) {
      if (inside.fetch_add(1) != 0) overlapped = true;
      ++steps;
      inside.fetch_sub(1);
      co_await asio::post(co_await asio::this_coro::executor, asio::use_awaitable);
    }
    co_return steps;
  };
  std::vector<std::future<int>> results;
  for (int i = 0; i < 8; ++i) results.push_back(queue.spawn(worker()));
  for (auto& r : results) EXPECT_EQ(r.get(), 200);
  EXPECT_FALSE(overlapped);
}

}  // namespace
}  // namespace norvane
