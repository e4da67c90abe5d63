/*
 * Runs the wake readiness view model's enable and refresh coroutines on two hand-polled executors
 * and checks the reading, busy flag and message it publishes. The fixture gives the model one
 * callback that returns detected_ and one that returns enableResult_; both count their calls and
 * check that they run on the background executor. A test sets those fields, starts a coroutine on
 * the main executor, then drains both queues with runAll() or polls a single one to stop between
 * steps.
 */
#include "host_app/shell/host_wake_readiness_view_model.h"

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "async/executors.h"
#include "async/recorded_task.h"

namespace norvane {
namespace {

using State = HostWakeReadinessState;

// Both executors are run by hand, so the test sees the state while the enabling command is still
// on the background executor.
class WakeReadinessViewModelTest : public ::testing::Test {
 protected:
  // The callbacks read detected_ and enableResult_ when they run, not when the model is built, so
  // a test may change either field after make(). They capture the fixture, so the model must not
  // outlive it.
  std::unique_ptr<HostWakeReadinessViewModel> make(bool sandboxed = false) {
    return std::make_unique<HostWakeReadinessViewModel>(
        main_.executor(), background_.executor(),
        [this] {
          ++detections_;
          EXPECT_TRUE(background_.runningInThisThread());  // never blocks the main executor
          return HostWakeReadiness{detected_, State::unknown};
        },
        [this] {
          ++enables_;
          EXPECT_TRUE(background_.runningInThisThread());
          return enableResult_;
        },
        sandboxed);
  }
  // Work hops between the executors, and a step on one can queue the next on the other, so the
  // loop goes on until a round runs nothing on either. The sum, unlike ||, polls both queues in
  // every round.
  void runAll() {
    while (main_.poll() + background_.poll() > 0) {
    }
  }
  RecordedTask<void> start(asio::awaitable<void> work) {
    return RecordedTask<void>::start(main_.executor(), std::move(work));
  }

  MainExecutor main_{MainExecutor::Mode::manual};
  MainExecutor background_{MainExecutor::Mode::manual};
  State detected_ = State::unknown;
  bool enableResult_ = false;
  int detections_ = 0;
  int enables_ = 0;
};

TEST_F(WakeReadinessViewModelTest, EnablePublishesTheOutcomeOfTheCommandAndTheNewReading) {
  struct Case {
    const char* name;
    bool ran;
    State after;
    const char* message;
  };
  const std::vector<Case> cases = {
      {"cancelled or failed", false, State::disabled,
       "Authorization was cancelled or the change failed."},
      // Whatever the reading says afterwards, a failed command is reported as failed.
      {"failed although the setting reads on", false, State::enabled,
       "Authorization was cancelled or the change failed."},
      {"ran and the setting reads on", true, State::enabled, "Wake for network access is now on."},
      {"ran but the setting still reads off", true, State::disabled,
       "Ran, but the setting didn\u2019t change."},
      {"ran but the setting cannot be read", true, State::unknown,
       "Ran, but the setting didn\u2019t change."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto model = make();
    enableResult_ = c.ran;
    detected_ = c.after;
    // The fixture lives through the whole loop, so its counters restart here; otherwise the second
    // case would count 2 where 1 is expected.
    enables_ = detections_ = 0;
    auto task = start(model->enable());
    runAll();
    ASSERT_TRUE(task.succeeded());
    EXPECT_EQ(enables_, 1);
    // One reading is taken even when the command failed, so the failure cases publish a new state
    // too.
    EXPECT_EQ(detections_, 1);
    EXPECT_EQ(model->readiness().get(), (HostWakeReadiness{c.after, State::unknown}));
    EXPECT_FALSE(model->isBusy().get());
    EXPECT_EQ(model->lastActionMessage().get(), std::optional<std::string>(c.message));
  }
}

TEST_F(WakeReadinessViewModelTest, IsBusyOnlyWhileEnablingAndClearsTheLastMessageFirst) {
  auto model = make();
  EXPECT_EQ(model->readiness().get(), HostWakeReadiness{});
  EXPECT_FALSE(model->isBusy().get());
  EXPECT_EQ(model->lastActionMessage().get(), std::nullopt);

  auto first = start(model->enable());  // fails: leaves a message
  runAll();
  ASSERT_TRUE(first.succeeded());
  ASSERT_TRUE(model->lastActionMessage().get());

  enableResult_ = true;
  detected_ = State::enabled;
  auto second = start(model->enable());
  main_.poll();  // the command is now queued on the background executor
  EXPECT_TRUE(model->isBusy().get());
  EXPECT_EQ(model->lastActionMessage().get(), std::nullopt);
  // Still the count from the first run: the second command is queued but has not started.
  EXPECT_EQ(enables_, 1);
  background_.poll();  // the command has run; the reading not yet
  EXPECT_EQ(enables_, 2);
  EXPECT_TRUE(model->isBusy().get());
  runAll();
  ASSERT_TRUE(second.succeeded());
  EXPECT_FALSE(model->isBusy().get());
  EXPECT_EQ(model->lastActionMessage().get(), "Wake for network access is now on.");
}

TEST_F(WakeReadinessViewModelTest, RefreshPublishesTheReadingAndKeepsTheMessage) {
  auto model = make();
  // enableResult_ is still false and detected_ still unknown, so this run leaves the failure
  // message that refresh() must keep and an unknown reading that it must replace.
  auto enable = start(model->enable());
  runAll();
  ASSERT_TRUE(enable.succeeded());
  const auto message = model->lastActionMessage().get();

  detected_ = State::enabled;
  auto refresh = start(model->refresh());
  main_.poll();
  EXPECT_EQ(model->readiness().get().wakeOnNetwork, State::unknown);  // still detecting
  runAll();
  ASSERT_TRUE(refresh.succeeded());
  EXPECT_EQ(model->readiness().get(), (HostWakeReadiness{State::enabled, State::unknown}));
  EXPECT_EQ(model->lastActionMessage().get(), message);
  EXPECT_FALSE(model->isBusy().get());
}

TEST_F(WakeReadinessViewModelTest, EnableDoesNothingInTheSandbox) {
  auto model = make(true);
  // Subscribed before enable() starts, so that a short switch to busy and back would show as a
  // change; a look at isBusy() afterwards would miss it.
  auto busy = model->isBusy().subscribe();
  auto task = start(model->enable());
  runAll();
  ASSERT_TRUE(task.succeeded());
  EXPECT_EQ(enables_, 0);
  EXPECT_EQ(detections_, 0);
  EXPECT_EQ(model->lastActionMessage().get(), std::nullopt);
  EXPECT_EQ(busy.tryNext(), false);         // the value at subscription
  EXPECT_EQ(busy.tryNext(), std::nullopt);  // and no change since
}

}  // namespace
}  // namespace norvane
