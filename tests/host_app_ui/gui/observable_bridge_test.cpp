/*
 * Tests that a follower on the GUI thread gets the values an Observable sets on the core thread,
 * in order, and gets nothing once it has stopped. Each follower test builds its bridge with
 * followInto, which records deliveries in a Received. Changes go in through onCore;
 * processEventsUntil then runs the GUI side until they arrive, while settleCore waits on the core
 * side only. The last test needs no bridge and checks which thread postToCore uses.
 */
#include "host_app_ui/qt/observable_bridge.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QThread>
#include <atomic>
#include <memory>
#include <thread>
#include <vector>

#include "async/observable.h"
#include "core_and_gui_threads.h"

namespace norvane {
namespace {

using test::onCore;
using test::processEventsUntil;
using test::settleCore;

struct Received {
  std::vector<int> values;
  bool offGuiThread = false;
};

// Both lambdas hold references, so `observable` must be alive when the subscription is made and
// `received` whenever a value is delivered. The tests declare both ahead of the bridge, so the
// bridge is destroyed first.
ObservableBridge followInto(MainExecutor& core, QObject* target, Observable<int>& observable,
                            Received& received) {
  return ObservableBridge::follow(
      core.executor(), target, [&observable] { return observable.subscribe(); },
      [&received](int value) {
        if (QThread::currentThread() != QCoreApplication::instance()->thread())
          received.offGuiThread = true;
        received.values.push_back(value);
      });
}

TEST(ObservableBridgeTest, DeliversTheCurrentValueThenEveryChangeInOrderOnTheGuiThread) {
  MainExecutor core(MainExecutor::Mode::coreThread);
  Observable<int> observable(0);
  QObject target;
  Received received;
  auto bridge = followInto(core, &target, observable, received);
  // Waiting for the initial 0 before changing anything makes it a delivery of its own; the 20
  // changes then bring the total to 21.
  ASSERT_TRUE(processEventsUntil([&] { return received.values.size() == 1; }));
  onCore(core, [&] {
    for (int i = 1; i <= 20; ++i) observable.set(i);
  });
  ASSERT_TRUE(processEventsUntil([&] { return received.values.size() == 21; }));
  std::vector<int> expected;
  for (int i = 0; i <= 20; ++i) expected.push_back(i);
  EXPECT_EQ(received.values, expected);
  EXPECT_FALSE(received.offGuiThread);
  EXPECT_TRUE(bridge.isActive());
}

// Values already posted to the GUI thread but not yet delivered when the follower stops: none of
// them may run, whichever way it stops, and the core lets go of its subscription.
TEST(ObservableBridgeTest, NothingRunsAfterResetOrAfterTheTargetIsDestroyed) {
  for (const bool destroyTarget : {false, true}) {
    SCOPED_TRACE(destroyTarget ? "target destroyed" : "bridge reset");
    MainExecutor core(MainExecutor::Mode::coreThread);
    Observable<int> observable(0);
    auto target = std::make_unique<QObject>();
    Received received;
    auto bridge = followInto(core, target.get(), observable, received);
    onCore(core, [&] {
      for (int i = 1; i <= 5; ++i) observable.set(i);
    });
    settleCore(core);  // the pump has posted them; the GUI thread has not run any yet
    // Shows that the follower really had subscribed; without this, the empty result below would
    // also pass for a bridge that never started.
    ASSERT_EQ(observable.subscriberCount(), 1u);
    if (destroyTarget) {
      target.reset();
    } else {
      bridge.reset();
    }
    EXPECT_FALSE(bridge.isActive());
    // A change made after the stop, so that both values already queued and later ones are covered.
    onCore(core, [&] { observable.set(99); });
    settleCore(core);
    QCoreApplication::sendPostedEvents();  // every value the core posted, before and after the stop
    QCoreApplication::processEvents();
    EXPECT_TRUE(received.values.empty());
    EXPECT_EQ(observable.subscriberCount(), 0u);
  }
}

TEST(ObservableBridgeTest, AnObservableThatEndsStopsTheFollower) {
  MainExecutor core(MainExecutor::Mode::coreThread);
  auto observable = std::make_unique<Observable<int>>(7);
  QObject target;
  Received received;
  auto bridge = followInto(core, &target, *observable, received);
  ASSERT_TRUE(processEventsUntil([&] { return received.values.size() == 1; }));
  onCore(core, [&] { observable.reset(); });
  settleCore(core);
  EXPECT_EQ(received.values, std::vector<int>{7});
  bridge.reset();  // nothing left to cancel; must not touch the gone observable
}

TEST(ObservableBridgeTest, PostToCoreRunsPlainAndCoroutineActionsOnTheCore) {
  MainExecutor core(MainExecutor::Mode::coreThread);
  std::atomic<int> ran{0};
  std::atomic<bool> offCore{false};
  std::thread::id coreId;
  // The id is taken on the core itself and stored before either action is posted, since both
  // compare against it.
  onCore(core, [&] { coreId = std::this_thread::get_id(); });
  postToCore(core.executor(), [&] {
    if (std::this_thread::get_id() != coreId) offCore = true;
    ++ran;
  });
  postToCore(core.executor(), [&]() -> asio::awaitable<void> {
    if (std::this_thread::get_id() != coreId) offCore = true;
    ++ran;
    co_return;
  });
  // Both actions refer to locals of this test, so they have to finish before the counters are read
  // and the locals go away.
  settleCore(core);
  EXPECT_EQ(ran.load(), 2);
  EXPECT_FALSE(offCore.load());
}

}  // namespace
}  // namespace norvane
