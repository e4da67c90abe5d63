#include "input_control/input_injection_queue.h"

#include <gtest/gtest.h>

#include <set>

#include <asio/io_context.hpp>
#include <asio/steady_timer.hpp>
#include <asio/use_awaitable.hpp>

#include "input_control/input_injection_error.h"

namespace norvane {
namespace {

InputCommand key(std::uint16_t code) {
  return KeyCommand{code, KeyAction::down, {}};
}

// Writes what reaches it as lines; keys in `failing` fail after being tried, and the key `held`
// suspends (as a layout query does) until the test cancels `gate`.
class ScriptedService : public InputInjectionServiceProtocol {
 public:
  explicit ScriptedService(asio::io_context& context)
      : gate(context, asio::steady_timer::time_point::max()) {}

  std::vector<std::string> calls;
  std::set<std::uint16_t> failing;
  std::optional<std::uint16_t> held;
  asio::steady_timer gate;

  asio::awaitable<void> inject(InputCommand command) override {
    const std::uint16_t code = std::get<KeyCommand>(command).keyCode;
    calls.push_back("key " + std::to_string(code));
    if (held == code) {
      try {
        co_await gate.async_wait(asio::use_awaitable);
      } catch (const std::system_error&) {
      }
      calls.push_back("key " + std::to_string(code) + " resumed");
    }
    if (failing.count(code))
      throw InputInjectionError::platformBridgeFailed("Failed to create key event");
  }
  asio::awaitable<void> perform(ShortcutCommand) override { co_return; }
  void releaseHeldPointerButton() override { calls.push_back("release"); }
};

struct QueueFixture {
  asio::io_context context;
  std::shared_ptr<ScriptedService> service = std::make_shared<ScriptedService>(context);
  std::shared_ptr<InputInjectionQueue> queue =
      InputInjectionQueue::create(service, context.get_executor());
  std::vector<std::string> failures;

  // Runs what is ready; an io_context that ran out of work needs a restart first.
  void poll() {
    context.restart();
    context.poll();
  }

  InputInjectionQueue::Admission submit(std::uint16_t code) {
    return queue->submit(key(code), [this, code](const std::string& reason) {
      failures.push_back(std::to_string(code) + ": " + reason);
    });
  }
};

TEST(InputInjectionQueue, InjectsInOrderOnItsExecutorAndReportsFailures) {
  QueueFixture f;
  f.service->failing = {3};
  for (std::uint16_t code : {1, 2, 3, 4})
    EXPECT_EQ(f.submit(code), InputInjectionQueue::Admission::queued);
  EXPECT_TRUE(f.service->calls.empty());  // nothing runs on the submitting thread
  f.poll();
  EXPECT_EQ(f.service->calls, (std::vector<std::string>{"key 1", "key 2", "key 3", "key 4"}));
  EXPECT_EQ(f.failures, std::vector<std::string>{
                            "3: Platform input bridge failed: Failed to create key event"});

  // An idle queue starts again with the next command.
  f.submit(5);
  f.poll();
  EXPECT_EQ(f.service->calls.back(), "key 5");
}

TEST(InputInjectionQueue, AFullQueueRefusesCommandsButNotARelease) {
  QueueFixture f;
  for (std::size_t i = 0; i < InputInjectionQueue::kMaxQueuedCommands; ++i) {
    ASSERT_EQ(f.submit(1), InputInjectionQueue::Admission::queued) << i;
  }
  EXPECT_EQ(f.submit(2), InputInjectionQueue::Admission::full);
  f.queue->releaseHeldPointerButton();
  f.poll();
  ASSERT_EQ(f.service->calls.size(), InputInjectionQueue::kMaxQueuedCommands + 1);
  EXPECT_EQ(f.service->calls.back(), "release");
  EXPECT_EQ(std::count(f.service->calls.begin(), f.service->calls.end(), "key 2"), 0);
  EXPECT_TRUE(f.failures.empty());  // a refusal is the caller's to report
  EXPECT_EQ(f.submit(2), InputInjectionQueue::Admission::queued);
}

TEST(InputInjectionQueue, DiscardingDropsWhatWaitsAndTheReleaseWaitsForTheRunningCommand) {
  QueueFixture f;
  f.service->held = 1;
  f.service->failing = {1, 4};
  f.submit(1);
  f.poll();  // key 1 is suspended mid-injection
  f.submit(2);
  f.submit(3);
  f.queue->discardPending();
  f.queue->releaseHeldPointerButton();
  f.poll();
  EXPECT_EQ(f.service->calls, std::vector<std::string>{"key 1"});

  f.service->gate.cancel();
  f.poll();
  EXPECT_EQ(f.service->calls, (std::vector<std::string>{"key 1", "key 1 resumed", "release"}));
  EXPECT_TRUE(f.failures.empty());  // key 1 failed after its client's input was discarded

  // Commands queued after the discard are injected and report as usual.
  f.submit(4);
  f.poll();
  EXPECT_EQ(f.service->calls.back(), "key 4");
  EXPECT_EQ(f.failures, std::vector<std::string>{
                            "4: Platform input bridge failed: Failed to create key event"});
}

}  // namespace
}  // namespace norvane
